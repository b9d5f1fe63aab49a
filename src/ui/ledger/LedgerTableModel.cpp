/*
 * Shows the ledger periods that match a filter as a virtual table and reads rows from the store
 * only when a view asks for them. SetFilter resets the model and asks the store for counts per
 * state; their sum sets the row count, so the view knows its length before any row is read. RowAt
 * reads pages of kLedgerPageRows rows into a cache of at most kLedgerCachedPages pages and evicts
 * the least recently used one. Store errors are kept in FLastError, not thrown; a page that fails
 * to load shows blank cells and is retried on the next access.
 */
#include "ui/ledger/LedgerTableModel.h"

#include "core/runtime/RunTimes.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace mv::ui {

namespace {

// The first line of an error text, for the cell; the whole text is its tool tip.
QString FirstLine(const std::string& text) {
    // With no newline, find returns npos, and substr(0, npos) keeps the whole text.
    const auto end = text.find('\n');
    return Utf8Text(std::string_view(text).substr(0, end));
}

}  // namespace

QString Utf8Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString LedgerTimeText(TDateTime t) { return Utf8Text(FormatDateTime(kStartFromPattern, t)); }

QString LedgerStateText(const TLedgerRow& row) {
    return Utf8Text(LedgerRowStateText(row));
}

TLedgerTableModel::TLedgerTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TLedgerTableModel::SetStore(ILedgerStore* store) {
    FStore = store;
}

TLedgerStatus TLedgerTableModel::SetFilter(const TPeriodFilter& filter) {
    beginResetModel();
    FFilter = filter;
    // Any offset or limit from the caller is replaced; paging happens in RowAt.
    FFilter.Offset = 0;
    FFilter.Limit = kLedgerPageRows;
    // Drops every cached page so no row from the old filter can show.
    FPages.clear();
    FUse.clear();
    FPagesRead = 0;
    FLastError.clear();
    FCounts.fill(0);
    FTotal = 0;
    TLedgerStatus status;
    if (FStore) {
        status = FStore->CountByState(FFilter, FCounts);
        // Zeroing again keeps partly filled counts from sizing the table; a failed count gives an
        // empty table.
        if (!status.Ok()) {
            FCounts.fill(0);
            FLastError = status.Message;
        }
        for (const std::int64_t n : FCounts) FTotal += n;
    }
    endResetModel();
    return status;
}

const TLedgerRow* TLedgerTableModel::RowAt(int row) const {
    if (row < 0 || row >= rowCount() || !FStore) return nullptr;
    // Example, with 500 rows a page: row 1234 is in page 2, read at offset 1000, entry 234.
    const std::int64_t page = row / kLedgerPageRows;
    auto it = FPages.find(page);
    if (it == FPages.end()) {
        TPeriodFilter f = FFilter;
        f.Offset = page * kLedgerPageRows;
        f.Limit = kLedgerPageRows;
        std::vector<TLedgerRow> rows;
        // Counts every store read, including those that fail.
        ++FPagesRead;
        if (const TLedgerStatus status = FStore->Periods(f, rows); !status.Ok()) {
            FLastError = status.Message;
            // A failed page is not cached, so the next access to any of its rows tries the store
            // again.
            return nullptr;
        }
        // The back of FUse is the least recently used page.
        if (static_cast<int>(FPages.size()) >= kLedgerCachedPages) {
            FPages.erase(FUse.back());
            FUse.pop_back();
        }
        it = FPages.emplace(page, std::move(rows)).first;
        FUse.push_front(page);
    } else if (FUse.front() != page) {
        FUse.remove(page);
        FUse.push_front(page);
    }
    const auto inPage = static_cast<std::size_t>(row % kLedgerPageRows);
    // The ledger may have lost rows since they were counted: those show blank.
    return inPage < it->second.size() ? &it->second[inPage] : nullptr;
}

int TLedgerTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Clamps to int because Qt row counts are int.
    return static_cast<int>(std::min<std::int64_t>(FTotal, std::numeric_limits<int>::max()));
}

int TLedgerTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TLedgerTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole))
        return {};
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        // Alignment is answered without reading a row, so it never triggers a page load.
        const bool number = column == colGroup || column == colRows || column == colSize || column == colAttempts;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    const TLedgerRow* row = RowAt(index.row());
    if (!row) return {};
    const QLocale c = QLocale::c();
    switch (column) {
    case colGroup:
        // The group cell shows the number, and its tool tip shows the report title.
        if (role == Qt::ToolTipRole) return Utf8Text(row->Attempt.ReportTitle);
        return QString::number(row->Attempt.GroupNumber);
    case colPeriodStart: return LedgerTimeText(row->Key.PeriodStart);
    case colState: return LedgerStateText(*row);
    case colDataFrom: return LedgerTimeText(row->Attempt.DataStart);
    case colDataTo: return LedgerTimeText(row->Attempt.DataEnd);
    case colFile:
        // Shows the output path, else the printer, else nothing.
        if (!row->Output.OutputPath.empty()) return Utf8Text(row->Output.OutputPath);
        if (!row->Output.Printer.empty()) return QStringLiteral("printer: ") + Utf8Text(row->Output.Printer);
        return {};
    // Uses the C locale so numbers do not depend on the user's locale. A missing value gives an
    // empty cell, not 0.
    case colRows: return row->Output.DataRows ? c.toString(static_cast<qlonglong>(*row->Output.DataRows)) : QVariant();
    case colSize:
        return row->Output.OutputSize ? c.toString(static_cast<qlonglong>(*row->Output.OutputSize)) : QVariant();
    case colAttempts: return row->Attempts;
    case colLastAttempt: return row->LastAttempt ? LedgerTimeText(*row->LastAttempt) : QVariant();
    // The cell shows the first line of the error and its tool tip the whole text.
    case colError: return role == Qt::ToolTipRole ? Utf8Text(row->LastError) : FirstLine(row->LastError);
    case colDeliveredBy: return Utf8Text(row->DeliveredBy);
    default: return {};
    }
}

QVariant TLedgerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and other roles fall back to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const kTitles[kColumnCount] = {"Group", "Period Start", "State",    "Data From",
                                                      "Data To", "File",        "Rows",     "Size",
                                                      "Attempts", "Last Attempt", "Error",
                                                      "Delivered By"};
    // Titles go through tr; a section out of range gives an empty variant.
    return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

}  // namespace mv::ui
