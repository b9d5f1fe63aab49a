#pragma once
// The Period Ledger window's coverage strip: per group one row of cells, one
// cell per period over the last weeks, coloured by what the ledger says of
// that period; a period with no row at all is a white cell with a border,
// so a gap stands out. Periods from before the ledger's first record of the
// group are left blank: they are not gaps, the ledger did not exist yet. Painted in one widget (a million cells would be a
// million widgets otherwise).
//
// The mapping between cells and periods is plain functions, so it can be
// checked without painting. Main thread only.

#include "core/ledger/LedgerStore.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mv::ui {

inline constexpr TDateTime kCoverageSpanDays = 28;  // how far back the strip reaches
inline constexpr int kCoverageMinCellWidth = 5;     // pixels; fewer, older cells are left out below this

// One group's row of the strip.
struct TCoverageRow {
    std::string GroupId;
    QString Label;                 // "N - title"
    TDateTime Length = 1;          // days per period, > 0
    TDateTime Last = 0;            // start of the newest cell: the newest period that has ended (or has a row)
    int Cells = 1;                 // cells over kCoverageSpanDays; the strip may show fewer
    std::map<std::int64_t, TLedgerState> States;  // by period start in whole milliseconds
    // The start of the group's oldest period in the ledger: cells before it
    // are from before the ledger recorded the group, not gaps. nullopt:
    // the ledger holds nothing of the group.
    std::optional<TDateTime> FirstRecorded;
};

// The row of group `groupId` from its ledger rows of the last weeks (any
// order). The period length is the smallest gap between two periods read,
// or `fallbackLength` (the group's interval) with fewer than two; the cells
// are laid on the newest period read (on `now` without one), up to the
// newest period that has ended by `now`.
TCoverageRow MakeCoverageRow(std::string groupId, QString label, TDateTime fallbackLength,
                             const std::vector<TLedgerRow>& rows, TDateTime now);

// Start of cell `cell` (0 = oldest) when `shown` cells of `row` are drawn.
TDateTime CoverageCellStart(const TCoverageRow& row, int shown, int cell);
// The cell (0 = oldest of `shown`) of the period starting at `start`; -1
// when it lies outside the cells shown.
int CoverageCellOf(const TCoverageRow& row, int shown, TDateTime start);
// The state of the period starting at `start`; nullopt when the ledger has no row.
std::optional<TLedgerState> CoverageState(const TCoverageRow& row, TDateTime start);
// Whether the period starting at `start` lies before the group's first
// recorded period (or the group has none): no row there is no gap.
bool CoverageBeforeRecord(const TCoverageRow& row, TDateTime start);

// Where the strip draws: a label column, then the cells, one row each.
struct TCoverageGeometry {
    int LabelWidth = 120;  // pixels
    int RowHeight = 14;    // pixels, including a 2-pixel gap below
    int Width = 600;       // the widget's width
    // How many cells of `row` fit (at most row.Cells, at least 1).
    int Shown(const TCoverageRow& row) const;
    int CellLeft(const TCoverageRow& row, int cell) const;  // x of cell's left edge
};
struct TCoverageHit {
    int Row = -1;           // index into the rows
    TDateTime Start = 0;    // the period's start
};
// The period under `x`, `y`; nullopt over a label, the legend or nothing.
std::optional<TCoverageHit> CoverageHitAt(const std::vector<TCoverageRow>& rows, const TCoverageGeometry& g, int x,
                                          int y);

class TCoverageStrip : public QWidget {
    Q_OBJECT
public:
    explicit TCoverageStrip(QWidget* parent = nullptr);

    void SetRows(std::vector<TCoverageRow> rows);
    // Outlines the cell of the period of `groupId` starting at `start` (the
    // table's current row); an empty id outlines nothing.
    void SetMarked(const std::string& groupId, TDateTime start);
    const std::vector<TCoverageRow>& Rows() const { return FRows; }
    TCoverageGeometry Geometry() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A cell was clicked: the period of group `groupId` starting at `start`.
    void PeriodClicked(const std::string& groupId, double start);

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    int LegendTop() const;

    std::vector<TCoverageRow> FRows;
    std::string FMarkedGroup;
    TDateTime FMarkedStart = 0;
};

}  // namespace mv::ui
