/*
 * Turns ledger rows into per-group rows of evenly spaced period cells and paints them, with a
 * legend, in one widget. MakeCoverageRow derives a row's period length, the start of its newest
 * cell and its cell count. CoverageCellStart, CoverageCellOf and CoverageHitAt map between cell
 * indexes, period starts and pixels through TCoverageGeometry, which the widget rebuilds from its
 * font and width for every paint, tool tip and click. Times are compared as whole milliseconds, so
 * period starts held as fractional days match the States keys exactly. SetRows and SetMarked only
 * store state and schedule a repaint.
 */
#include "ui/ledger/CoverageStrip.h"

#include "ui/ledger/LedgerTableModel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace mv::ui {

namespace {

// Rounds to the nearest whole millisecond, so two doubles that differ by a rounding error give the
// same key; Days turns it back into days.
std::int64_t Ms(TDateTime t) { return std::llround(t * kMSecsPerDay); }
TDateTime Days(std::int64_t ms) { return static_cast<double>(ms) / kMSecsPerDay; }

constexpr int kLegendHeight = 18;  // pixels below the rows

// Colours told apart also with red-green colour blindness (a blue/orange
// scheme: no state differs from another by red against green alone); a
// failed cell carries a hatch besides, so it reads in grey as well.
struct TStateLook {
    QColor Fill;
    bool Hatched;
    const char* Legend;
};
// nullopt means the ledger has no row for the period. The return after the switch covers a value
// outside the listed states.
TStateLook LookOf(std::optional<TLedgerState> state) {
    if (!state) return {QColor(Qt::white), false, "no record"};
    switch (*state) {
    case TLedgerState::Delivered: return {QColor(0, 158, 115), false, "delivered"};   // bluish green
    case TLedgerState::Incomplete: return {QColor(0, 114, 178), true, "incomplete"};  // blue, hatched
    case TLedgerState::Empty: return {QColor(190, 210, 195), false, "empty"};         // grey-green
    case TLedgerState::Failed: return {QColor(213, 94, 0), true, "failed"};           // vermilion, hatched
    case TLedgerState::Waiting: return {QColor(240, 200, 60), false, "waiting"};      // amber
    case TLedgerState::Running: return {QColor(86, 160, 233), false, "running"};      // sky blue
    }
    return {QColor(Qt::white), false, "no record"};
}

// A period from before the ledger's first record of its group: a thin line
// marks the time axis, with nothing that reads as a gap.
void PaintUnrecorded(QPainter& p, const QRect& r) {
    // Spans the whole cell, including the spare gap pixel, so a run of unrecorded cells joins into
    // one unbroken line.
    p.fillRect(QRect(r.left(), r.center().y(), r.width(), 1), QColor(190, 190, 190));
}

void PaintCell(QPainter& p, const QRect& r, std::optional<TLedgerState> state) {
    const TStateLook look = LookOf(state);
    p.fillRect(r, look.Fill);
    if (look.Hatched) p.fillRect(r, QBrush(QColor(60, 20, 0), Qt::BDiagPattern));
    // Only a missing row gets a border, so a white gap cell still shows against a light window
    // background.
    if (!state) {
        p.setPen(QColor(150, 150, 150));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

}  // namespace

// Keys are whole milliseconds; two rows with the same start keep the state of the later one in
// `rows`.
TCoverageRow MakeCoverageRow(std::string groupId, QString label, TDateTime fallbackLength,
                             const std::vector<TLedgerRow>& rows, TDateTime now) {
    TCoverageRow row;
    row.GroupId = std::move(groupId);
    row.Label = std::move(label);
    std::vector<std::int64_t> starts;
    starts.reserve(rows.size());
    for (const TLedgerRow& r : rows) {
        starts.push_back(Ms(r.Key.PeriodStart));
        row.States[Ms(r.Key.PeriodStart)] = r.State;
    }
    // Sorting and removing duplicates leaves only positive gaps. Example: starts at 0:00, 1:00 and
    // 3:00 give gaps of 1 h and 2 h, so the length is 1 h; a missing period never widens it.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::int64_t length = 0;
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (const auto gap = starts[i] - starts[i - 1]; gap > 0 && (length == 0 || gap < length)) length = gap;
    if (length <= 0) length = Ms(fallbackLength);
    length = std::max<std::int64_t>(length, 60'000);  // a minute at least: a bad interval must not make millions of cells
    row.Length = Days(length);

    // The newest period that has ended by `now`, on the grid of the newest
    // period read; a newer row (running now) moves it on to that row.
    const std::int64_t nowMs = Ms(now);
    // Integer division truncates toward zero, so the next line turns it into a floor for negative
    // differences. Example, 1-hour periods: anchor 10:00, now 13:30 gives 2.5 h, so 2 steps and
    // Last 12:00 (ended at 13:00). The 13:00 period has not ended. Anchor 13:00 (a running row)
    // gives -0.5 h, so the floor is -1, clamped to 0, and Last stays 13:00.
    const std::int64_t anchor = starts.empty() ? nowMs - length : starts.back();
    std::int64_t steps = (nowMs - length - anchor) / length;
    if (nowMs - length - anchor < 0 && (nowMs - length - anchor) % length != 0) --steps;  // floor
    const std::int64_t last = anchor + std::max<std::int64_t>(steps, 0) * length;
    row.Last = Days(last);
    // Example: 28 days of 1-hour periods give 672 cells. A length longer than the span still gives
    // one cell.
    row.Cells = static_cast<int>(std::max<std::int64_t>(1, Ms(kCoverageSpanDays) / length));
    return row;
}

// Cell shown-1 starts at Last, and each earlier cell goes back one Length. Example: with 10 shown,
// cell 7 starts two lengths before Last.
TDateTime CoverageCellStart(const TCoverageRow& row, int shown, int cell) {
    return Days(Ms(row.Last) - static_cast<std::int64_t>(shown - 1 - cell) * Ms(row.Length));
}

// The inverse of CoverageCellStart. The early return is needed because integer division of a
// negative `back` would truncate toward zero and place a start up to a whole length after Last on
// the newest cell.
int CoverageCellOf(const TCoverageRow& row, int shown, TDateTime start) {
    const std::int64_t length = Ms(row.Length);
    const std::int64_t back = Ms(row.Last) - Ms(start);
    if (back < -length / 2) return -1;
    // Example: length 60 min, Last 12:00, 5 shown, start 09:50 gives back 130 min, plus 30 is 160,
    // divided by 60 is 2 steps, so cell 2 (10:00).
    const std::int64_t steps = (back + length / 2) / length;  // nearest cell: a start a little off the grid still finds it
    const std::int64_t cell = shown - 1 - steps;
    return cell < 0 ? -1 : static_cast<int>(cell);
}

std::optional<TLedgerState> CoverageState(const TCoverageRow& row, TDateTime start) {
    const auto it = row.States.find(Ms(start));
    if (it == row.States.end()) return std::nullopt;
    return it->second;
}

// A row with no FirstRecorded counts every period as before the record, so none of its cells reads
// as a gap.
bool CoverageBeforeRecord(const TCoverageRow& row, TDateTime start) {
    return !row.FirstRecorded || Ms(start) < Ms(*row.FirstRecorded);
}

int TCoverageGeometry::Shown(const TCoverageRow& row) const {
    // Example: width 600 and label 120 give room for 96 cells of 5 pixels. A 672-cell row then
    // shows its 96 newest, because cells count back from Last.
    const int room = std::max(1, (Width - LabelWidth) / kCoverageMinCellWidth);
    return std::max(1, std::min(row.Cells, room));
}

int TCoverageGeometry::CellLeft(const TCoverageRow& row, int cell) const {
    const int shown = Shown(row);
    const int avail = std::max(1, Width - LabelWidth - 1);
    // Multiplies in 64 bits before dividing, so cells spread evenly and their widths differ by at
    // most one pixel. CellLeft(shown) is the right edge of the last cell.
    return LabelWidth + static_cast<int>(static_cast<std::int64_t>(cell) * avail / shown);
}

std::optional<TCoverageHit> CoverageHitAt(const std::vector<TCoverageRow>& rows, const TCoverageGeometry& g, int x,
                                          int y) {
    // Rejects the label column and negative y, and RowHeight <= 0 guards the divisions below.
    if (x < g.LabelWidth || y < 0 || g.RowHeight <= 0) return std::nullopt;
    const int index = y / g.RowHeight;
    // The last two pixels of each row are the gap between rows and hit nothing.
    if (index >= static_cast<int>(rows.size()) || y % g.RowHeight >= g.RowHeight - 2) return std::nullopt;
    const TCoverageRow& row = rows[static_cast<std::size_t>(index)];
    const int shown = g.Shown(row);
    // The last cell whose left edge is at or before x.
    int lo = 0, hi = shown - 1;
    // A binary search, valid because CellLeft rises with the cell index. mid rounds up so that `lo
    // = mid` always advances.
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (g.CellLeft(row, mid) <= x) lo = mid;
        else hi = mid - 1;
    }
    // Past the right edge of the last cell.
    if (x >= g.CellLeft(row, shown)) return std::nullopt;
    return TCoverageHit{index, CoverageCellStart(row, shown, lo)};
}

TCoverageStrip::TCoverageStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stripCoverage"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TCoverageStrip::SetRows(std::vector<TCoverageRow> rows) {
    FRows = std::move(rows);
    // sizeHint depends on the number of rows, so the layout has to ask again.
    updateGeometry();
    update();
}

void TCoverageStrip::SetMarked(const std::string& groupId, TDateTime start) {
    // Skips the repaint when nothing changed. The exact double comparison relies on callers
    // passing the same start.
    if (groupId == FMarkedGroup && start == FMarkedStart) return;
    FMarkedGroup = groupId;
    FMarkedStart = start;
    update();
}

TCoverageGeometry TCoverageStrip::Geometry() const {
    TCoverageGeometry g;
    const QFontMetrics fm(font());
    // Leaves a 2-pixel gap under each row's text, with a floor of 14 pixels.
    g.RowHeight = std::max(14, fm.height() + 2);
    int label = 60;
    for (const TCoverageRow& row : FRows) label = std::max(label, fm.horizontalAdvance(row.Label) + 8);
    // Fits the widest label plus 8, but never more than a third of the width (at least 60); longer
    // labels are elided when painted.
    g.LabelWidth = std::min(label, std::max(60, width() / 3));
    g.Width = width();
    return g;
}

int TCoverageStrip::LegendTop() const { return static_cast<int>(FRows.size()) * Geometry().RowHeight + 2; }

QSize TCoverageStrip::sizeHint() const { return {600, LegendTop() + kLegendHeight}; }
QSize TCoverageStrip::minimumSizeHint() const { return {200, LegendTop() + kLegendHeight}; }

void TCoverageStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const TCoverageGeometry g = Geometry();
    const QFontMetrics fm(font());
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        const TCoverageRow& row = FRows[i];
        const int top = static_cast<int>(i) * g.RowHeight;
        const int h = g.RowHeight - 2;
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(2, top, g.LabelWidth - 6, h), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(row.Label, Qt::ElideRight, g.LabelWidth - 6));
        const int shown = g.Shown(row);
        for (int c = 0; c < shown; ++c) {
            const int left = g.CellLeft(row, c);
            const int right = g.CellLeft(row, c + 1);
            // A one-pixel gap between cells wide enough to spare it.
            const int w = std::max(1, right - left - (right - left >= 4 ? 1 : 0));
            const TDateTime start = CoverageCellStart(row, shown, c);
            const std::optional<TLedgerState> state = CoverageState(row, start);
            // A missing row before the first record is a thin line; any other missing row is a
            // white bordered cell, a gap.
            if (!state && CoverageBeforeRecord(row, start))
                PaintUnrecorded(p, QRect(left, top, right - left, h));
            else
                PaintCell(p, QRect(left, top, w, h), state);
        }
        // Outlines the marked cell only when it is among the cells shown. The width is at least 3
        // so a one-pixel cell's outline shows, and the 2-pixel pen is drawn one pixel outside the
        // cell.
        if (!FMarkedGroup.empty() && row.GroupId == FMarkedGroup)
            if (const int c = CoverageCellOf(row, shown, FMarkedStart); c >= 0) {
                const int left = g.CellLeft(row, c);
                const int w = std::max(3, g.CellLeft(row, c + 1) - left);
                p.setPen(QPen(palette().color(QPalette::WindowText), 2));
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRect(left - 1, top - 1, w + 1, h + 1));
            }
    }
    // The legend: a swatch and a word per state.
    int x = 2;
    const int top = LegendTop() + 2;
    // nullopt comes last and is drawn as the white bordered "no record" swatch.
    const std::optional<TLedgerState> legend[] = {TLedgerState::Delivered, TLedgerState::Incomplete,
                                                  TLedgerState::Empty,     TLedgerState::Failed,
                                                  TLedgerState::Waiting,   TLedgerState::Running,
                                                  std::nullopt};
    for (const auto& state : legend) {
        PaintCell(p, QRect(x, top + 2, 12, 10), state);
        x += 16;
        const QString word = QString::fromLatin1(LookOf(state).Legend);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(x, top, fm.horizontalAdvance(word) + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, word);
        x += fm.horizontalAdvance(word) + 14;
    }
}

bool TCoverageStrip::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // The tip shows the label, the period start and the state, and tells apart a missing row
        // before the first record from a real gap.
        if (const auto hit = CoverageHitAt(FRows, Geometry(), help->pos().x(), help->pos().y())) {
            const TCoverageRow& row = FRows[static_cast<std::size_t>(hit->Row)];
            const auto state = CoverageState(row, hit->Start);
            const QString text = row.Label + QLatin1Char('\n') +
                                 LedgerTimeText(hit->Start) +
                                 QStringLiteral(": ") +
                                 (state ? Utf8Text(LedgerStateName(*state))
                                  : CoverageBeforeRecord(row, hit->Start)
                                      ? QStringLiteral("before the ledger's first record of this group")
                                      : QStringLiteral("no record"));
            QToolTip::showText(help->globalPos(), text, this);
        } else {
            // Hides any tip left from a cell when the pointer is over a label, the legend or empty
            // space.
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    return QWidget::event(e);
}

void TCoverageStrip::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        if (const auto hit = CoverageHitAt(FRows, Geometry(), pos.x(), pos.y())) {
            // A left click on a cell emits its group and period start and stops there; other
            // clicks go to QWidget.
            emit PeriodClicked(FRows[static_cast<std::size_t>(hit->Row)].GroupId, hit->Start);
            return;
        }
    }
    QWidget::mousePressEvent(e);
}

}  // namespace mv::ui
