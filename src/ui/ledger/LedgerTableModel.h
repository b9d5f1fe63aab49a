#pragma once
// The Period Ledger window's table: the ledger's rows for a filter, newest
// period first, read from the store a page at a time as the view asks for
// them. The row count comes from the store's counts, so the scroll bar is
// right at once and a ledger of a million periods is never read whole: only
// the pages the view shows (and a few kept since) are in memory.
//
// Main thread only. The store must outlive the model or be replaced
// (SetStore) before it goes.

#include "core/ledger/LedgerStore.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mv::ui {

inline constexpr int kLedgerPageRows = 200;    // rows per read
inline constexpr int kLedgerCachedPages = 16;  // pages kept; older ones are read again when needed

class TLedgerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn {
        colGroup, colPeriodStart, colState, colDataFrom, colDataTo, colFile, colRows, colSize, colAttempts,
        colLastAttempt, colError, colDeliveredBy, kColumnCount
    };

    explicit TLedgerTableModel(QObject* parent = nullptr);

    // Replaces the store (null: no rows); SetFilter or Refresh reads it.
    void SetStore(ILedgerStore* store);
    // Shows the rows `filter` selects (its Offset and Limit are the model's
    // own) and counts them; what the store said, Ok or why not.
    TLedgerStatus SetFilter(const TPeriodFilter& filter);
    // Reads the counts again and drops the pages read.
    TLedgerStatus Refresh() { return SetFilter(FFilter); }

    const TPeriodFilter& Filter() const { return FFilter; }
    const TStateCounts& Counts() const { return FCounts; }
    std::int64_t Total() const { return FTotal; }
    // The row at `row`, read with its page when not held; null outside the
    // rows or when the store could not be read (LastError() says why).
    const TLedgerRow* RowAt(int row) const;
    // Pages read from the store since the last filter change.
    int PagesRead() const { return FPagesRead; }
    const std::string& LastError() const { return FLastError; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ILedgerStore* FStore = nullptr;
    TPeriodFilter FFilter;
    TStateCounts FCounts{};
    std::int64_t FTotal = 0;
    // The pages held, by page number, and their use order (front: latest).
    mutable std::map<std::int64_t, std::vector<TLedgerRow>> FPages;
    mutable std::list<std::int64_t> FUse;
    mutable int FPagesRead = 0;
    mutable std::string FLastError;
};

// A ledger text (UTF-8) as Qt's.
QString Utf8Text(std::string_view s);
// "mm/dd/yyyy hh:nn:ss", as the main window shows "Next Time".
QString LedgerTimeText(TDateTime t);
// A state as the window shows it: its name, "delivered (forgotten)" for a
// file forgotten on purpose.
QString LedgerStateText(const TLedgerRow& row);

}  // namespace mv::ui
