/*
 * Turns a data source's raw value texts into the text a report shows, and builds page header and
 * footer lines whose page number and page count are filled in per page. AppendDisplay applies a
 * column's number or date format only when the value parses as that kind, and otherwise keeps the
 * raw text. TPageLine's helpers group a line's texts by alignment and tell a writer whether the
 * page count is needed.
 */
#include "ReportSink.h"

#include <algorithm>

namespace mv::rpe {

// A null appends nothing. Each formatted case returns at once, so any value whose parse fails, or
// whose format is absent or default, falls through to the raw text appended at the end.
void AppendDisplay(std::string& out, std::string_view raw, bool isNull, TFieldType type, const TValueFormat* format) {
  if (isNull) return;
  switch (type) {
    case TFieldType::Number:
    case TFieldType::Integer:
      if (format && !format->Number.IsDefault()) {
        if (auto d = ParseDouble(raw)) {
          format->Number.Append(out, *d);
          return;
        }
      }
      break;
    case TFieldType::Date:
    case TFieldType::DateTime:
      // A date or date-time that parses but has no format is still rewritten in ISO form, date
      // only for Date columns.
      if (auto t = ParseCivilTime(raw, false)) {
        if (format && !format->Date.IsDefault())
          format->Date.Append(out, *t);
        else if (type == TFieldType::Date)
          out += IsoDate(*t);
        else
          out += IsoDateTime(*t);
        return;
      }
      break;
    case TFieldType::Time:
      if (format && !format->Date.IsDefault()) {
        // A time format is tried on the value read as a time first, then on the value read as a
        // civil time.
        if (auto v = ParseValueText(raw, TParamType::Time)) {
          format->Date.Append(out, v->Time);
          return;
        }
        if (auto t = ParseCivilTime(raw, true)) {
          format->Date.Append(out, *t);
          return;
        }
      }
      break;
    case TFieldType::Text:
    case TFieldType::Auto:
      // Text columns of a dynamically typed data source (SQLite) often hold
      // date-times or numbers: a format applies when the value reads as one.
      if (format) {
        // The date format is tried before the number format, so a text that parses as both is
        // shown as a date.
        if (!format->Date.IsDefault()) {
          if (auto t = ParseCivilTime(raw, false)) {
            format->Date.Append(out, *t);
            return;
          }
        }
        if (!format->Number.IsDefault()) {
          if (auto d = ParseDouble(raw)) {
            format->Number.Append(out, *d);
            return;
          }
        }
      }
      break;
  }
  out += raw;
}

std::string TPageLine::Resolve(const std::vector<TPart>& parts, long page, long pageCount) {
  std::string s;
  for (const TPart& p : parts) {
    switch (p.Kind) {
      case TPart::TKind::Literal: s += p.Text; break;
      case TPart::TKind::PageNumber: s += std::to_string(page); break;
      case TPart::TKind::PageCount: s += std::to_string(pageCount); break;
    }
  }
  return s;
}

// Parts come first, then each Beside text in order. Example: Parts "A" left, Beside "B" left and
// "C" right gives slot 0 = A, " ", B and slot 2 = C, with slot 1 empty.
std::array<std::vector<TPageLine::TPart>, 3> TPageLine::Slots() const {
  std::array<std::vector<TPart>, 3> out;
  auto add = [&](TAlign a, const std::vector<TPart>& parts) {
    std::vector<TPart>& slot = out[AlignSlot(a)];
    if (!slot.empty()) slot.push_back({TPart::TKind::Literal, " "});
    slot.insert(slot.end(), parts.begin(), parts.end());
  };
  add(Align, Parts);
  for (const TBesideText& b : Beside) add(b.Align, b.Parts);
  return out;
}

// True when Parts or any Beside text holds a PageCount part.
bool TPageLine::UsesPageCount() const {
  auto uses = [](const std::vector<TPart>& parts) {
    return std::any_of(parts.begin(), parts.end(), [](const TPart& p) { return p.Kind == TPart::TKind::PageCount; });
  };
  return uses(Parts) || std::any_of(Beside.begin(), Beside.end(), [&](const TBesideText& b) { return uses(b.Parts); });
}

}  // namespace mv::rpe
