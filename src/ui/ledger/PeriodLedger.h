#pragma once
// "Period Ledger": the window of Process > "Period &Ledger...". It shows the
// period ledger (core/ledger/LedgerStore.h) for a filter (group, state,
// dates): the counts per state, a coverage strip of the last weeks per
// group, and the periods in a table that reads the store a page at a time.
// From it the operator runs periods again, opens a delivered file or its
// folder, and forgets a delivered file that is gone on purpose. "Audit"
// holds the ledger against the disk and the schedule (core/ledger/Audit.h)
// and shows what it found in place of the table; "Repair Selected" runs the
// periods of the selected findings again.
//
// Not modal. Main thread only. The runtime and the groups belong to the
// main window, which deletes this window before either goes. The store is
// asked for again (IRuntime::Ledger) at each refresh.
//
// The audit runs on a thread of its own over a copy of the groups, so the
// window stays usable and may be closed meanwhile: the result comes back
// queued to the main thread and is dropped when the window has gone. The
// store must outlive the audit: whoever destroys it calls WaitForAudits()
// first.

#include "core/ledger/Audit.h"
#include "core/ledger/LedgerStore.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QUrl;

namespace mv {
class IRuntime;
class TVidUduzadevGroups;
}  // namespace mv

namespace mv::ui {

class TCoverageStrip;
class TLedgerTableModel;
class TAuditFindingsModel;
struct TAuditRun;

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
    // The findings of the last audit, oldest first, and those selected.
    const std::vector<TAuditFinding>& Findings() const { return FFindings; }
    std::vector<TAuditFinding> SelectedFindings() const;
    bool AuditRunning() const { return FAudit != nullptr; }
    // Returns once no audit of any window is running (their results may
    // still wait in the event queue).
    static void WaitForAudits();

    // Opens a local file or folder; QDesktopServices::openUrl unless a test sets it.
    std::function<bool(const QUrl&)> OpenUrl;

    // Handlers, public for tests.
    void FilterChange();
    void btnRunAgainClick();
    void btnOpenFileClick();
    void btnOpenFolderClick();
    void btnForgetClick();
    void btnRefreshClick() { Refresh(); }
    void btnAuditClick();
    void btnRepairClick();
    void btnBackClick();

    // Controls, for tests.
    QLabel* lblNotOpen = nullptr;
    QLabel* lblCounts = nullptr;
    QLabel* lblRole = nullptr;
    QLabel* lblMissing = nullptr;  // "Missing: N" after an audit; empty before one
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
    QPushButton* btnAudit = nullptr;
    // The findings page, shown in place of the table after an audit.
    QStackedWidget* stkPages = nullptr;
    QLabel* lblAudit = nullptr;  // "Audit: N missing, N changed, N gaps"
    QTableView* grdFindings = nullptr;
    TAuditFindingsModel* FFindingsModel = nullptr;
    QPushButton* btnRepair = nullptr;
    QPushButton* btnBack = nullptr;

private:
    void CreateControls();
    void FillGroups();
    void RefreshStrip();
    void ShowCounts();
    void ShowInfo(const QString& text);  // hidden when empty
    // False after saying so when more than kMaxLedgerSelection rows are selected.
    bool SelectionWithinLimit(const QTableView& grid, const QString& action);
    void UpdateButtons();
    void AuditDone(const std::shared_ptr<TAuditRun>& run);
    void ShowFindings();
    // The one selected row with a file, or null after saying why not.
    const TLedgerRow* SingleFileRow(std::vector<TLedgerRow>& selected, const QString& action);

    IRuntime& FRuntime;
    const TVidUduzadevGroups& FGroups;
    std::function<QString()> FNotOpenReason;
    ILedgerStore* FStore = nullptr;
    std::shared_ptr<TAuditRun> FAudit;  // the audit under way, if any
    std::vector<TAuditFinding> FFindings;
};

}  // namespace mv::ui
