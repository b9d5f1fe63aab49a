#include "KeepTogether.h"

namespace mv::rpe {

double BlockHeight(const std::vector<THeldEvent>& block, std::size_t count, int depth, bool tableOpen,
                   const TBlockMetrics& m) {
  double h = 0;
  // Rows, totals and subreports of the main report go into its table,
  // which starts with its captions.
  auto inTable = [&] {
    if (depth == 0 && !tableOpen) h += m.CaptionsHeight();
    tableOpen = true;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const THeldEvent& e = block[i];
    switch (e.Kind) {
      case THeldEvent::TKind::Text: h += m.TextHeight(e.Text); break;
      case THeldEvent::TKind::Totals:
        inTable();
        h += m.TotalsHeight(e.Totals);
        break;
      case THeldEvent::TKind::Row:
        inTable();
        h += m.RowHeight();
        break;
      case THeldEvent::TKind::BeginSubreport:
        inTable();
        h += m.SubreportStartHeight();
        ++depth;
        break;
      case THeldEvent::TKind::EndSubreport: --depth; break;
      case THeldEvent::TKind::BeginSection:
      case THeldEvent::TKind::EndSection: break;
    }
  }
  return h;
}

void TKeepTogether::Begin(const TReportInfo& info) {
  FRowsHaveSubreports = info.File && !info.File->Main.Detail.Items.empty();
  FNext->Begin(info);
}

THeldEvent& TKeepTogether::Put(THeldEvent::TKind kind) {
  if (FCount == FHeld.size()) FHeld.emplace_back();
  THeldEvent& e = FHeld[FCount++];
  e.Kind = kind;
  return e;
}

void TKeepTogether::Release() {
  FHolding = false;
  FNeed[0] = FNeed[1] = 0;
  FAwait = TAwait::Nothing;
  std::size_t n = FCount;
  FCount = 0;
  if (n == 0) return;
  FNext->KeepTogether(FHeld, n);
  for (std::size_t i = 0; i < n; ++i) {
    THeldEvent& e = FHeld[i];
    switch (e.Kind) {
      case THeldEvent::TKind::BeginSection: FNext->BeginSection(e.Section); break;
      case THeldEvent::TKind::Text: FNext->Text(e.Text); break;
      case THeldEvent::TKind::Totals: FNext->Totals(e.Totals); break;
      case THeldEvent::TKind::EndSection: FNext->EndSection(); break;
      case THeldEvent::TKind::BeginSubreport: FNext->BeginSubreport(e.Subreport); break;
      case THeldEvent::TKind::EndSubreport: FNext->EndSubreport(); break;
      case THeldEvent::TKind::Row:
        FViews.assign(e.Values.begin(), e.Values.end());
        FNext->Row(TRowView(FViews.data(), e.Nulls.data(), FViews.size()));
        break;
    }
  }
}

void TKeepTogether::BeginSection(const TSectionEvent& s) {
  if (FAwait == TAwait::Detail) FAwait = s.Kind == TSectionKind::Detail && s.Depth == 0 ? TAwait::Subreport : TAwait::Nothing;
  const int depth = s.Depth > 0 ? 1 : 0;
  // A group or report that ends with fewer rows than asked for.
  if (s.Kind == TSectionKind::GroupFooter || s.Kind == TSectionKind::ReportFooter) FNeed[depth] = 0;
  ReleaseIfDone();
  if (s.Kind == TSectionKind::GroupHeader && !s.Empty) {
    Start();
    FNeed[depth] = 2;
  }
  if (!FHolding) return FNext->BeginSection(s);
  Put(THeldEvent::TKind::BeginSection).Section = s;
  ReleaseIfFull();
}

void TKeepTogether::Text(const TTextLine& line) {
  if (FAwait == TAwait::Detail) FAwait = TAwait::Nothing;
  ReleaseIfDone();
  if (!FHolding) return FNext->Text(line);
  Put(THeldEvent::TKind::Text).Text = line;
  ReleaseIfFull();
}

void TKeepTogether::Totals(const TTotalsLine& totals) {
  if (FAwait == TAwait::Detail) FAwait = TAwait::Nothing;
  ReleaseIfDone();
  if (!FHolding) return FNext->Totals(totals);
  Put(THeldEvent::TKind::Totals).Totals = totals;
  ReleaseIfFull();
}

void TKeepTogether::EndSection() {
  // A detail section that ended without a subreport.
  if (FAwait != TAwait::Nothing) FAwait = TAwait::Nothing;
  ReleaseIfDone();
  if (!FHolding) return FNext->EndSection();
  Put(THeldEvent::TKind::EndSection);
  ReleaseIfFull();
}

void TKeepTogether::Chart(const TChartData& chart) {
  // Charts stand in footers, after what a block waits for.
  Release();
  FNext->Chart(chart);
}

void TKeepTogether::BeginSubreport(const TSubreportInfo& subreport) {
  // The subreport of a held row joins its block; any other starts one.
  const bool ofHeldRow = FAwait == TAwait::Subreport;
  FAwait = TAwait::Nothing;
  if (!ofHeldRow) ReleaseIfDone();
  Start();
  FNeed[1] = 2;
  FSubRows = 0;
  ++FDepth;
  Put(THeldEvent::TKind::BeginSubreport).Subreport = subreport;
  ReleaseIfFull();
}

void TKeepTogether::EndSubreport() {
  --FDepth;
  // A subreport with fewer rows than asked for; a group heading above it
  // has company enough when it had any.
  FNeed[1] = 0;
  if (FSubRows > 0) FNeed[0] = 0;
  if (!FHolding) return FNext->EndSubreport();
  Put(THeldEvent::TKind::EndSubreport);
  ReleaseIfFull();
}

void TKeepTogether::Row(const TRowView& row) {
  if (FAwait == TAwait::Detail) FAwait = TAwait::Nothing;  // the row before had no subreport
  ReleaseIfDone();
  if (FDepth == 0 && FRowsHaveSubreports) {
    Start();
    FAwait = TAwait::Detail;
  }
  if (!FHolding) return FNext->Row(row);
  const int depth = FDepth > 0 ? 1 : 0;
  if (FNeed[depth] > 0) --FNeed[depth];
  if (depth == 1) {
    ++FSubRows;
    // A group heading keeps with its first row and the start of that
    // row's subreport as it would with two rows.
    if (FNeed[1] == 0) FNeed[0] = 0;
  }
  THeldEvent& e = Put(THeldEvent::TKind::Row);
  e.Values.resize(row.Size());
  e.Nulls.resize(row.Size());
  for (std::size_t i = 0; i < row.Size(); ++i) {
    e.Values[i].assign(row.Text(i));
    e.Nulls[i] = row.IsNull(i) ? 1 : 0;
  }
  ReleaseIfFull();
}

void TKeepTogether::End() {
  Release();
  FNext->End();
}

}  // namespace mv::rpe
