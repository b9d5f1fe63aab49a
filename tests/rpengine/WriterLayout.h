// Pieces of a report layout that the writer tests feed to writers directly.
#pragma once

#include <cstddef>
#include <string>

#include "ReportSink.h"

namespace mv::rpe::test {

// A detail column that shows value `source` of each row.
inline TColumn Column(std::string name, std::string caption, TFieldType type, int width, std::size_t source,
                      TAlign align = TAlign::Left) {
  TColumn c;
  c.Name = std::move(name);
  c.Caption = std::move(caption);
  c.Type = type;
  c.Width = width;
  c.Align = align;
  c.Source = source;
  return c;
}

// A page footer "Page N of M".
inline TPageLine PageOfPagesFooter(TAlign align = TAlign::Right) {
  TPageLine footer;
  footer.Align = align;
  footer.Parts = {{TPageLine::TPart::TKind::Literal, "Page "}, {TPageLine::TPart::TKind::PageNumber, ""},
                  {TPageLine::TPart::TKind::Literal, " of "}, {TPageLine::TPart::TKind::PageCount, ""}};
  return footer;
}

}  // namespace mv::rpe::test
