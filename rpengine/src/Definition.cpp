/*
 * Maps the definition's enums to lowercase names (FieldTypeName is matched against a detail
 * field's type attribute), answers whether a text template refers to row fields or page numbers,
 * finds a parameter by name, and lists a report's sections in print order with the codes the C
 * interface uses.
 */
#include "Definition.h"

#include <algorithm>

namespace mv::rpe {

const char* AggFunctionName(TAggFunction f) {
  switch (f) {
    case TAggFunction::Count: return "count";
    case TAggFunction::Sum: return "sum";
    case TAggFunction::Avg: return "avg";
    case TAggFunction::Min: return "min";
    case TAggFunction::Max: return "max";
  }
  // Reached only for a value outside the listed enumerators; aggregates then read "?", while the
  // other name functions fall back to their default name.
  return "?";
}

const char* TextStyleName(TTextStyle s) {
  switch (s) {
    case TTextStyle::Normal: return "normal";
    case TTextStyle::Title: return "title";
    case TTextStyle::Heading: return "heading";
    case TTextStyle::Small: return "small";
  }
  return "normal";
}

const char* AlignName(TAlign a) {
  switch (a) {
    case TAlign::Left: return "left";
    case TAlign::Center: return "center";
    case TAlign::Right: return "right";
  }
  return "left";
}

const char* FieldTypeName(TFieldType t) {
  switch (t) {
    case TFieldType::Auto: return "auto";
    case TFieldType::Text: return "text";
    case TFieldType::Number: return "number";
    case TFieldType::Integer: return "integer";
    case TFieldType::Date: return "date";
    case TFieldType::DateTime: return "datetime";
    case TFieldType::Time: return "time";
  }
  return "auto";
}

bool TTextTemplate::UsesFields() const {
  return std::any_of(Parts.begin(), Parts.end(), [](const TTextPart& p) { return p.Kind == TTextPart::TKind::Field; });
}

bool TTextTemplate::UsesPageNumbers() const {
  return std::any_of(Parts.begin(), Parts.end(), [](const TTextPart& p) {
    return p.Kind == TTextPart::TKind::PageNumber || p.Kind == TTextPart::TKind::PageCount;
  });
}

// Linear search returning the first match's index, or -1 when no parameter has that name; the
// reader rejects duplicate names, so there is at most one match.
int TReportDef::FindParam(const std::string& name) const {
  for (std::size_t i = 0; i < Params.size(); ++i)
    if (Params[i].Name == name) return static_cast<int>(i);
  return -1;
}

// Each code is kind * 1000 + index, e.g. the footer of the second group is 5 * 1000 + 1 = 5001.
// Group headers run outermost first and group footers innermost first. Page header and footer
// appear only for the main report (PlacedInSection 0). The pointers refer to this definition's
// members and stay valid only while it lives.
std::vector<std::pair<int, const TSectionDef*>> TReportDef::Sections() const {
  std::vector<std::pair<int, const TSectionDef*>> out;
  auto code = [](TSectionKind k, std::size_t i) { return static_cast<int>(k) * 1000 + static_cast<int>(i); };
  bool main = PlacedInSection == 0;
  out.emplace_back(code(TSectionKind::ReportHeader, 0), &ReportHeader);
  if (main) out.emplace_back(code(TSectionKind::PageHeader, 0), &PageHeader);
  for (std::size_t i = 0; i < Groups.size(); ++i) out.emplace_back(code(TSectionKind::GroupHeader, i), &Groups[i].Header);
  out.emplace_back(code(TSectionKind::Detail, 0), &Detail);
  // Counts down from Groups.size() - 1 to 0; testing i-- > 0 before the body keeps the unsigned
  // index from wrapping below zero.
  for (std::size_t i = Groups.size(); i-- > 0;) out.emplace_back(code(TSectionKind::GroupFooter, i), &Groups[i].Footer);
  if (main) out.emplace_back(code(TSectionKind::PageFooter, 0), &PageFooter);
  out.emplace_back(code(TSectionKind::ReportFooter, 0), &ReportFooter);
  return out;
}

}  // namespace mv::rpe
