#include "ReportSink.h"

#include <algorithm>

namespace mv::rpe {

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

std::string TPageLine::Resolve(long page, long pageCount) const {
  std::string s;
  for (const TPart& p : Parts) {
    switch (p.Kind) {
      case TPart::TKind::Literal: s += p.Text; break;
      case TPart::TKind::PageNumber: s += std::to_string(page); break;
      case TPart::TKind::PageCount: s += std::to_string(pageCount); break;
    }
  }
  return s;
}

bool TPageLine::UsesPageCount() const {
  return std::any_of(Parts.begin(), Parts.end(), [](const TPart& p) { return p.Kind == TPart::TKind::PageCount; });
}

}  // namespace mv::rpe
