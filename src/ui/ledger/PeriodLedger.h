#pragma once
// "Period Ledger": the window of Process > "Period &Ledger...". It shows the
// period ledger (core/ledger/LedgerStore.h) for a filter (group, state,
// dates): the counts per state, a coverage strip of the last weeks per
// group, and the periods in a table that reads the store a page at a time.
// From it the operator runs periods again, opens a delivered file or its
// folder, and forgets a delivered file that is gone on purpose.
//
// Not modal. Main thread only. The runtime and the groups belong to the
// main window, which deletes this window before either goes. The store is
// asked for again (IRuntime::Ledger) at each refresh.

#include "core/ledger/LedgerStore.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QUrl;

namespace mv {
class IRuntime;
class TVidUduzadevGroups;
}  // namespace mv

namespace mv::ui {

class TCoverageStrip;
class TLedgerTableModel;

inline constexpr const char* kLedgerCaption = "Period Ledger";
inline constexpr const char* kLedgerNotOpen = "The period ledger is not open.";
// At most this many periods are run again or forgotten at once.
inline constexpr int kMaxLedgerSelection = 1000;

class TfrmPeriodLedger : public QWidget {
    Q_OBJECT
public:
    // `notOpenReason`: the status line that says why the ledger is not open
    // (empty when there is none to show).
    TfrmPeriodLedger(IRuntime& runtime, const TVidUduzadevGroups& groups, QWidget* parent = nullptr,
                     std::function<QString()> notOpenReason = {});
    ~TfrmPeriodLedger() override;

    // Reads the groups, the counts, the strip and the table again.
    void Refresh();
    // Shows the period of `groupId` starting at `start` in the table and
    // selects it (the strip's click): the filter becomes that group, every
    // state, no dates. False when the ledger has no row for it.
    bool SelectPeriod(const std::string& groupId, TDateTime start);
    // The filter the controls say.
    TPeriodFilter FilterOfControls() const;
    // The periods of the selected rows, in table order.
    std::vector<TLedgerRow> SelectedRows() const;

    // Opens a local file or folder; QDesktopServices::openUrl unless a test sets it.
    std::function<bool(const QUrl&)> OpenUrl;

    // Handlers, public for tests.
    void FilterChange();
    void btnRunAgainClick();
    void btnOpenFileClick();
    void btnOpenFolderClick();
    void btnForgetClick();
    void btnRefreshClick() { Refresh(); }

    // Controls, for tests.
    QLabel* lblNotOpen = nullptr;
    QLabel* lblCounts = nullptr;
    QLabel* lblMissing = nullptr;  // "Missing: N" once the audit is wired; empty until then
    QLabel* lblInfo = nullptr;     // the last read error, or what a strip click found
    QComboBox* cmbGroup = nullptr;
    QComboBox* cmbState = nullptr;
    QCheckBox* chkFrom = nullptr;
    QDateEdit* dtpFrom = nullptr;
    QCheckBox* chkTo = nullptr;
    QDateEdit* dtpTo = nullptr;
    TCoverageStrip* stripCoverage = nullptr;
    QScrollArea* scrStrip = nullptr;
    QTableView* grdPeriods = nullptr;
    TLedgerTableModel* FModel = nullptr;
    QPushButton* btnRunAgain = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QPushButton* btnOpenFolder = nullptr;
    QPushButton* btnForget = nullptr;
    QPushButton* btnRefresh = nullptr;

private:
    void CreateControls();
    void FillGroups();
    void RefreshStrip();
    void ShowCounts();
    void ShowInfo(const QString& text);  // hidden when empty
    // False after saying so when more than kMaxLedgerSelection rows are selected.
    bool SelectionWithinLimit(const QString& action);
    void UpdateButtons();
    // The one selected row with a file, or null after saying why not.
    const TLedgerRow* SingleFileRow(std::vector<TLedgerRow>& selected, const QString& action);

    IRuntime& FRuntime;
    const TVidUduzadevGroups& FGroups;
    std::function<QString()> FNotOpenReason;
    ILedgerStore* FStore = nullptr;
};

}  // namespace mv::ui
