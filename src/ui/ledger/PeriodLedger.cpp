/*
 * The Period Ledger window shows the recorded periods of the schedule's groups in three places: a
 * paged table filtered by group, state and day range; a coverage strip with one row per group; and
 * a findings page filled by a background audit. Refresh takes the store from the runtime and
 * rebuilds the group list, the table and the strip. Each filter control feeds FilterChange, which
 * gives the model a new filter and updates the counts line. Buttons act on the selected rows: run
 * again through the runtime, open the file or its folder, or forget missing files. An audit copies
 * the groups into a shared run record, works on a detached thread and posts its result back, where
 * AuditDone accepts only the window's current run; a process-wide counter lets WaitForAudits block
 * until every worker has finished.
 */
#include "ui/ledger/PeriodLedger.h"

#include "core/runtime/Runtime.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "ui/common/MessageBoxes.h"
#include "ui/ledger/CoverageStrip.h"
#include "ui/ledger/LedgerTableModel.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace mv::ui {

namespace {

// The length of a group's period from its interval, for a strip row with
// too few periods read to tell.
TDateTime IntervalDays(const TVidUduzadevGroupItem& g) {
    // Each fixed kind maps to a number of days: OneHour is 1/24 (about 0.0417), SixHours 0.25, and
    // Monthly is taken as 30 days whatever the month. AsEntered uses the group's own Interval when
    // it is positive, and one day otherwise.
    switch (g.IntType) {
    case TIntervalKind::OneHour: return 1.0 / 24;
    case TIntervalKind::SixHours: return 0.25;
    case TIntervalKind::TwelveHours: return 0.5;
    case TIntervalKind::Daily: return 1;
    case TIntervalKind::Weekly: return 7;
    case TIntervalKind::Monthly: return 30;
    case TIntervalKind::AsEntered: return g.Interval > 0 ? g.Interval : 1;
    }
    // Reached only for a kind value outside the cases above; one day is the fallback.
    return 1;
}

// The label is the group number, a dash and the report title, e.g. "3 - Sales". It serves both as
// the group combo's text and as the strip row's label.
QString GroupLabel(const TVidUduzadevGroupItem& g) {
    return QString::number(g.RGIndex) + QStringLiteral(" - ") + Utf8Text(g.Report.Title);
}

// Gives the start time first, then the group number taken from the row's attempt. Every message
// that names a single period uses this text.
QString PeriodText(const TLedgerRow& row) {
    return QStringLiteral("the period %1 of group %2")
        .arg(LedgerTimeText(row.Key.PeriodStart))
        .arg(row.Attempt.GroupNumber);
}

// Returns midnight at the start of the day as a TDateTime; FilterOfControls adds 1 to it to get an
// exclusive end.
TDateTime DayOf(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

// Audits under way in any window, for WaitForAudits.
std::mutex RunningMutex;
std::condition_variable RunningDone;
// Raised on the main thread before a worker starts and lowered by that worker when it is done,
// both under RunningMutex. RunningDone wakes the waiters when it reaches zero.
int Running = 0;

// A table of whole rows, several selectable. Fixed row heights and column
// widths: measuring contents would read every row of the ledger.
QTableView* MakeGrid(QWidget* parent, const QString& name, QAbstractItemModel* model) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 4 pixels. It is fixed so the view never asks the model
    // for contents in order to size rows.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// Index 0 means no state filter. FilterOfControls reads the other entries by their text, so their
// order matters only to the combo.
constexpr const char* kStateItems[] = {"All states", "failed", "waiting", "running", "delivered", "empty", "incomplete"};

}  // namespace

// The findings of the last audit as a table; an audit of a large ledger
// may find a great many.
class TAuditFindingsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // The model does not own the findings; the window keeps the vector. A reset around the swap
    // makes views drop anything they read through the old pointer.
    void SetFindings(const std::vector<TAuditFinding>* findings) {
        beginResetModel();
        F = findings;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // Null findings give an empty table.
        return parent.isValid() || !F ? 0 : static_cast<int>(F->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only the display and tooltip roles are answered. The row check guards against a view
        // index left over from before a reset.
        if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const TAuditFinding& f = (*F)[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        // The first three columns are short and give no tooltip. Detail and File return their text
        // for both roles, so a cut-off cell can be read in full.
        case 0: return role == Qt::DisplayRole ? QVariant(QString::number(f.GroupNumber)) : QVariant();
        case 1: return role == Qt::DisplayRole ? QVariant(LedgerTimeText(f.Key.PeriodStart)) : QVariant();
        case 2: return role == Qt::DisplayRole ? QVariant(QString::fromLatin1(AuditKindName(f.Kind))) : QVariant();
        case 3: return Utf8Text(f.Detail);
        case 4: return Utf8Text(f.OutputPath);
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kHeaders[] = {"Group", "Period start", "Kind", "Detail", "File"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5) return {};
        // Translated in the window's context, the same one CreateControls uses.
        return TfrmPeriodLedger::tr(kHeaders[section]);
    }

private:
    const std::vector<TAuditFinding>* F = nullptr;
};

// One audit: what the worker reads and fills. The worker owns a copy of the
// groups (the schedule may change while it runs); the window is looked at
// only on the main thread, through Window, which is null once it has gone.
struct TAuditRun {
    ILedgerStore* Store = nullptr;
    TVidUduzadevGroups Groups;
    TDateTime Now = 0;
    QPointer<TfrmPeriodLedger> Window;
    std::vector<TAuditFinding> Findings;
    TLedgerStatus Status;
};

TfrmPeriodLedger::TfrmPeriodLedger(IRuntime& runtime, const TVidUduzadevGroups& groups, QWidget* parent,
                                   std::function<QString()> notOpenReason)
    : QWidget(parent, Qt::Window), FRuntime(runtime), FGroups(groups), FNotOpenReason(std::move(notOpenReason)) {
    // OpenUrl is a member so that another opener can be set. By default the desktop's handler
    // opens the URL, and the returned bool says whether any handler did.
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The widgets must exist before the connections below are made.
    CreateControls();
    connect(cmbGroup, &QComboBox::currentIndexChanged, this, &TfrmPeriodLedger::FilterChange);
    connect(cmbState, &QComboBox::currentIndexChanged, this, &TfrmPeriodLedger::FilterChange);
    connect(chkFrom, &QCheckBox::toggled, this, &TfrmPeriodLedger::FilterChange);
    connect(chkTo, &QCheckBox::toggled, this, &TfrmPeriodLedger::FilterChange);
    // A date change matters only while its checkbox is ticked; otherwise that bound is not part of
    // the filter.
    connect(dtpFrom, &QDateEdit::dateChanged, this, [this] { if (chkFrom->isChecked()) FilterChange(); });
    connect(dtpTo, &QDateEdit::dateChanged, this, [this] { if (chkTo->isChecked()) FilterChange(); });
    connect(btnRunAgain, &QPushButton::clicked, this, &TfrmPeriodLedger::btnRunAgainClick);
    connect(btnOpenFile, &QPushButton::clicked, this, &TfrmPeriodLedger::btnOpenFileClick);
    connect(btnOpenFolder, &QPushButton::clicked, this, &TfrmPeriodLedger::btnOpenFolderClick);
    connect(btnForget, &QPushButton::clicked, this, &TfrmPeriodLedger::btnForgetClick);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmPeriodLedger::btnRefreshClick);
    connect(btnAudit, &QPushButton::clicked, this, &TfrmPeriodLedger::btnAuditClick);
    connect(btnRepair, &QPushButton::clicked, this, &TfrmPeriodLedger::btnRepairClick);
    connect(btnBack, &QPushButton::clicked, this, &TfrmPeriodLedger::btnBackClick);
    connect(grdFindings->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmPeriodLedger::UpdateButtons);
    connect(stripCoverage, &TCoverageStrip::PeriodClicked, this,
            [this](const std::string& groupId, double start) { SelectPeriod(groupId, start); });
    connect(grdPeriods->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmPeriodLedger::UpdateButtons);
    connect(grdPeriods->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmPeriodLedger::UpdateButtons);
    // After a reset the selected indexes refer to other rows, so the button states and the strip
    // mark are worked out again.
    connect(FModel, &QAbstractItemModel::modelReset, this, &TfrmPeriodLedger::UpdateButtons);
    // Fills the group list, the table and the strip from the runtime's store.
    Refresh();
}

TfrmPeriodLedger::~TfrmPeriodLedger() = default;

void TfrmPeriodLedger::CreateControls() {
    setObjectName(QStringLiteral("frmPeriodLedger"));
    setWindowTitle(tr(kLedgerCaption));
    resize(1100, 640);
    auto* layout = new QVBoxLayout(this);

    lblNotOpen = new QLabel(this);
    lblNotOpen->setObjectName(QStringLiteral("lblNotOpen"));
    lblNotOpen->setWordWrap(true);
    lblNotOpen->hide();
    layout->addWidget(lblNotOpen);

    auto* counts = new QHBoxLayout;
    lblCounts = new QLabel(this);
    lblCounts->setObjectName(QStringLiteral("lblCounts"));
    lblMissing = new QLabel(this);
    lblMissing->setObjectName(QStringLiteral("lblMissing"));
    counts->addWidget(lblCounts);
    counts->addSpacing(12);
    counts->addWidget(lblMissing);
    counts->addStretch(1);
    // Several instances on one site: which one this is, and its role.
    lblRole = new QLabel(this);
    lblRole->setObjectName(QStringLiteral("lblRole"));
    counts->addWidget(lblRole);
    layout->addLayout(counts);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("Group:"), this));
    cmbGroup = new QComboBox(this);
    cmbGroup->setObjectName(QStringLiteral("cmbGroup"));
    cmbGroup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbGroup->setMinimumContentsLength(24);
    filters->addWidget(cmbGroup);
    filters->addWidget(new QLabel(tr("State:"), this));
    cmbState = new QComboBox(this);
    cmbState->setObjectName(QStringLiteral("cmbState"));
    for (const char* s : kStateItems) cmbState->addItem(tr(s));
    filters->addWidget(cmbState);
    const QDate today = QDate::currentDate();
    chkFrom = new QCheckBox(tr("From:"), this);
    // The pickers start at the last four weeks and stay disabled until their checkbox is ticked
    // (see the connections below).
    dtpFrom = new QDateEdit(today.addDays(-28), this);
    chkTo = new QCheckBox(tr("To:"), this);
    dtpTo = new QDateEdit(today, this);
    for (QDateEdit* d : {dtpFrom, dtpTo}) {
        d->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
        d->setCalendarPopup(true);
        d->setEnabled(false);
    }
    connect(chkFrom, &QCheckBox::toggled, dtpFrom, &QWidget::setEnabled);
    connect(chkTo, &QCheckBox::toggled, dtpTo, &QWidget::setEnabled);
    filters->addWidget(chkFrom);
    filters->addWidget(dtpFrom);
    filters->addWidget(chkTo);
    filters->addWidget(dtpTo);
    filters->addStretch(1);
    layout->addLayout(filters);

    // The strip sits in a scroll area that scrolls only vertically; RefreshStrip sets its height,
    // up to the 180 pixel maximum.
    stripCoverage = new TCoverageStrip(this);
    scrStrip = new QScrollArea(this);
    scrStrip->setWidget(stripCoverage);
    scrStrip->setWidgetResizable(true);
    scrStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrStrip->setFrameShape(QFrame::NoFrame);
    scrStrip->setMaximumHeight(180);
    layout->addWidget(scrStrip);

    FModel = new TLedgerTableModel(this);
    grdPeriods = MakeGrid(this, QStringLiteral("grdPeriods"), FModel);
    const int time = grdPeriods->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 12;
    // One width per TColumn, in TColumn order, kColumnCount entries in all. Each time column fits
    // a full timestamp plus 12 pixels.
    const int widths[TLedgerTableModel::kColumnCount] = {50, time, 130, time, time, 220, 50, 70, 70, time, 200, 160};
    for (int c = 0; c < TLedgerTableModel::kColumnCount; ++c) grdPeriods->setColumnWidth(c, widths[c]);
    // Page 0 is the ledger table and page 1 the audit findings; UpdateButtons, ShowFindings and
    // btnBackClick rely on these indexes.
    stkPages = new QStackedWidget(this);
    stkPages->addWidget(grdPeriods);
    auto* findings = new QWidget(this);
    auto* findingsLayout = new QVBoxLayout(findings);
    findingsLayout->setContentsMargins(0, 0, 0, 0);
    auto* findingsBar = new QHBoxLayout;
    lblAudit = new QLabel(findings);
    lblAudit->setObjectName(QStringLiteral("lblAudit"));
    btnRepair = new QPushButton(tr("Repair Selected"), findings);
    btnRepair->setToolTip(tr("Make the periods of the selected findings again"));
    btnBack = new QPushButton(tr("Back to the ledger"), findings);
    findingsBar->addWidget(lblAudit);
    findingsBar->addStretch(1);
    findingsBar->addWidget(btnRepair);
    findingsBar->addWidget(btnBack);
    findingsLayout->addLayout(findingsBar);
    FFindingsModel = new TAuditFindingsModel(this);
    grdFindings = MakeGrid(findings, QStringLiteral("grdFindings"), FFindingsModel);
    // Widths for the first four finding columns; the File column stretches to the edge.
    const int findingWidths[] = {50, time, 70, 420};
    for (int c = 0; c < 4; ++c) grdFindings->setColumnWidth(c, findingWidths[c]);
    findingsLayout->addWidget(grdFindings, 1);
    stkPages->addWidget(findings);
    layout->addWidget(stkPages, 1);

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);
    lblInfo->hide();
    layout->addWidget(lblInfo);

    auto* buttons = new QHBoxLayout;
    btnRunAgain = new QPushButton(tr("Run Again"), this);
    btnOpenFile = new QPushButton(tr("Open File"), this);
    btnOpenFolder = new QPushButton(tr("Open Folder"), this);
    btnForget = new QPushButton(tr("Forget"), this);
    btnRefresh = new QPushButton(tr("Refresh"), this);
    btnAudit = new QPushButton(tr("Audit"), this);
    btnAudit->setToolTip(tr("Look for delivered files that are missing or changed, and periods never delivered"));
    btnRunAgain->setToolTip(tr("Make the selected periods again, each with its own data range and file name"));
    btnForget->setToolTip(tr("Record that the file of a delivered period is gone on purpose"));
    // Refresh is added after the stretch, so it sits apart on the right.
    for (QPushButton* b : {btnRunAgain, btnOpenFile, btnOpenFolder, btnForget, btnAudit}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnRefresh);
    layout->addLayout(buttons);
}

void TfrmPeriodLedger::FillGroups() {
    // The selected group is remembered by its id, not its index, because the list is rebuilt and
    // groups may have been added or removed since.
    const QString current = cmbGroup->currentData().toString();
    // Signals are blocked so clearing and refilling the combo do not run FilterChange at each
    // step; the caller filters once afterwards.
    const QSignalBlocker block(cmbGroup);
    cmbGroup->clear();
    cmbGroup->addItem(tr("All groups"), QString());
    for (int i = 0; i < FGroups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = FGroups.Items(i);
        // A group without an id cannot be filtered on, so it gets no entry.
        if (!g.GroupId.empty()) cmbGroup->addItem(GroupLabel(g), Utf8Text(g.GroupId));
    }
    const int again = cmbGroup->findData(current);
    // A group that is no longer there falls back to All groups.
    cmbGroup->setCurrentIndex(again < 0 ? 0 : again);
}

TPeriodFilter TfrmPeriodLedger::FilterOfControls() const {
    TPeriodFilter f;
    // An empty id belongs to the All groups entry and leaves GroupId unset.
    if (const QString id = cmbGroup->currentData().toString(); !id.isEmpty()) f.GroupId = id.toStdString();
    if (cmbState->currentIndex() > 0)
        f.State = LedgerStateFromName(cmbState->currentText().toStdString());
    if (chkFrom->isChecked()) f.From = DayOf(dtpFrom->date());
    if (chkTo->isChecked()) f.Before = DayOf(dtpTo->date()) + 1;  // the whole "To" day
    return f;
}

void TfrmPeriodLedger::Refresh() {
    const std::string role = FRuntime.SiteRoleText();
    lblRole->setText(role.empty() ? QString() : tr("Instance %1").arg(Utf8Text(role)));
    lblRole->setVisible(!role.empty());
    // The store is fetched anew each time, since the runtime may have opened or closed the ledger
    // since the last refresh.
    FStore = FRuntime.Ledger();
    const bool open = FStore != nullptr;
    lblNotOpen->setVisible(!open);
    if (!open) {
        const QString reason = FNotOpenReason ? FNotOpenReason() : QString();
        lblNotOpen->setText(tr(kLedgerNotOpen) + QLatin1Char('\n') +
                            (reason.isEmpty() ? tr("The status messages of the main window say why; the ledger is "
                                                   "opened with the schedule file, beside it.")
                                              : reason));
    }
    // Without a store the filters and Refresh have nothing to act on.
    for (QWidget* w : std::initializer_list<QWidget*>{cmbGroup, cmbState, chkFrom, chkTo, btnRefresh})
        w->setEnabled(open);
    // The Audit button stays disabled while an audit runs; AuditDone enables it again.
    btnAudit->setEnabled(open && !FAudit);
    FillGroups();
    // SetStore must come before FilterChange, so that the new filter is counted against this
    // store.
    FModel->SetStore(FStore);
    FilterChange();
    RefreshStrip();
}

void TfrmPeriodLedger::FilterChange() {
    // The model reads the counts again and drops the pages it held. A failed read shows the
    // store's message under the table; the message clears on the next successful read.
    const TLedgerStatus status = FModel->SetFilter(FilterOfControls());
    ShowInfo(status.Ok() ? QString() : Utf8Text(status.Message));
    ShowCounts();
}

void TfrmPeriodLedger::ShowInfo(const QString& text) {
    lblInfo->setText(text);
    lblInfo->setVisible(!text.isEmpty());
}

void TfrmPeriodLedger::ShowCounts() {
    const TStateCounts& n = FModel->Counts();
    // The C locale gives plain digits without group separators, e.g. 12345.
    const auto count = [&n](TLedgerState s) { return QLocale::c().toString(static_cast<qlonglong>(n[static_cast<std::size_t>(s)])); };
    // Without a store the counts line is empty.
    QString text = FStore ? tr("Failed: %1   Waiting: %2   Running: %3   Delivered: %4")
                                .arg(count(TLedgerState::Failed), count(TLedgerState::Waiting),
                                     count(TLedgerState::Running), count(TLedgerState::Delivered))
                          : QString();
    // Only a site that waits for its data has periods delivered incomplete.
    if (FStore && n[static_cast<std::size_t>(TLedgerState::Incomplete)] > 0)
        text += tr("   Incomplete: %1").arg(count(TLedgerState::Incomplete));
    lblCounts->setText(text);
}

void TfrmPeriodLedger::RefreshStrip() {
    std::vector<TCoverageRow> rows;
    if (FStore) {
        const TDateTime now = CurrentClock().Now();
        for (int i = 0; i < FGroups.Count(); ++i) {
            const TVidUduzadevGroupItem& g = FGroups.Items(i);
            if (g.GroupId.empty()) continue;
            TPeriodFilter f;
            f.GroupId = g.GroupId;
            // From goes back one interval beyond the span, so a period that began before the span
            // but runs into it is read too. For a daily group with a span of N days, reading
            // starts at now − N − 1.
            f.From = now - kCoverageSpanDays - IntervalDays(g);
            // One read per group, capped at kMaxPageRows rows.
            f.Limit = kMaxPageRows;
            std::vector<TLedgerRow> periods;
            if (const TLedgerStatus s = FStore->Periods(f, periods); !s.Ok()) {
                ShowInfo(Utf8Text(s.Message));
                // A store error stops the loop; the groups already read still go to the strip.
                break;
            }
            TCoverageRow row = MakeCoverageRow(g.GroupId, GroupLabel(g), IntervalDays(g), periods, now);
            // A second read, oldest first and limited to one row, gives the first period ever
            // recorded for the group, even when it lies outside the span.
            TPeriodFilter oldest;
            oldest.GroupId = g.GroupId;
            oldest.OldestFirst = true;
            oldest.Limit = 1;
            std::vector<TLedgerRow> first;
            if (const TLedgerStatus s = FStore->Periods(oldest, first); !s.Ok()) {
                ShowInfo(Utf8Text(s.Message));
                break;
            }
            if (!first.empty()) row.FirstRecorded = first.front().Key.PeriodStart;
            rows.push_back(std::move(row));
        }
    }
    stripCoverage->SetRows(std::move(rows));
    scrStrip->setVisible(FStore != nullptr);
    // The area is made tall enough for all rows up to its maximum height; beyond that it scrolls.
    scrStrip->setMinimumHeight(std::min(scrStrip->maximumHeight(), stripCoverage->sizeHint().height()));
}

bool TfrmPeriodLedger::SelectPeriod(const std::string& groupId, TDateTime start) {
    if (!FStore) return false;
    {
        // Signals are blocked so the four resets below cause one FilterChange instead of up to
        // four. Blocking the checkboxes also stops their toggled-to-setEnabled connections, which
        // is why the pickers are disabled by hand.
        const QSignalBlocker b1(cmbGroup), b2(cmbState), b3(chkFrom), b4(chkTo);
        const int index = cmbGroup->findData(Utf8Text(groupId));
        cmbGroup->setCurrentIndex(index < 0 ? 0 : index);
        cmbState->setCurrentIndex(0);
        chkFrom->setChecked(false);
        chkTo->setChecked(false);
        dtpFrom->setEnabled(false);
        dtpTo->setEnabled(false);
    }
    FilterChange();
    // Its row is the one after every newer period of the filter.
    TPeriodFilter newer = FModel->Filter();
    // Only periods starting at least one millisecond after start count as newer, so the period
    // itself is not counted. The filter keeps just the group, with no state or dates, so the count
    // is the period's row index: 3 newer periods put it at row 3.
    newer.From = RoundToMillisecond(start) + 1 / kMSecsPerDay;  // keys are whole milliseconds
    TStateCounts counts{};
    std::int64_t before = 0;
    // If the count fails, before stays 0 and the check below decides whether the period was found.
    if (FStore->CountByState(newer, counts).Ok())
        for (const std::int64_t n : counts) before += n;
    // RowAt may read a page from the store. A count at or past the end of the table means there is
    // no such row.
    const TLedgerRow* row = before < FModel->rowCount() ? FModel->RowAt(static_cast<int>(before)) : nullptr;
    // The same millisecond: a start computed from a cell may differ in its last bits.
    const bool found = row && row->Key.GroupId == groupId &&
                       std::abs(row->Key.PeriodStart - start) * kMSecsPerDay < 0.5;
    // A group missing from the combo leaves All groups selected, so the row found there belongs to
    // another group and the period counts as not found.
    if (!found) {
        grdPeriods->clearSelection();
        ShowInfo(tr("The period ledger has no record of the period %1 of this group.").arg(LedgerTimeText(start)));
        return false;
    }
    const QModelIndex index = FModel->index(static_cast<int>(before), 0);
    // Making the row current fires the selection signals, so UpdateButtons marks the period on the
    // strip.
    grdPeriods->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grdPeriods->scrollTo(index, QAbstractItemView::PositionAtCenter);
    ShowInfo({});
    return true;
}

std::vector<TLedgerRow> TfrmPeriodLedger::SelectedRows() const {
    std::vector<TLedgerRow> rows;
    QModelIndexList selected = grdPeriods->selectionModel()->selectedRows();
    // The selection keeps the order of the clicks; sorting restores table order, newest first.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : selected)
        if (const TLedgerRow* row = FModel->RowAt(i.row())) rows.push_back(*row);
    return rows;
}

void TfrmPeriodLedger::UpdateButtons() {
    // The period buttons act on the table, not on the findings shown in its place.
    const bool any = FStore && stkPages->currentIndex() == 0 && grdPeriods->selectionModel()->hasSelection();
    // The strip outlines the period of the current row.
    const QModelIndex current = grdPeriods->selectionModel()->currentIndex();
    // The strip mark is cleared when nothing is selected or when the findings page is shown.
    const TLedgerRow* row = any && current.isValid() ? FModel->RowAt(current.row()) : nullptr;
    if (row) stripCoverage->SetMarked(row->Key.GroupId, row->Key.PeriodStart);
    else stripCoverage->SetMarked({}, 0);
    for (QPushButton* b : {btnRunAgain, btnOpenFile, btnOpenFolder, btnForget}) b->setEnabled(any);
    // Repair depends only on the findings selection.
    btnRepair->setEnabled(!grdFindings->selectionModel()->selectedRows().isEmpty());
}

bool TfrmPeriodLedger::SelectionWithinLimit(const QTableView& grid, const QString& action) {
    const auto count = grid.selectionModel()->selectedRows().size();
    // Exactly kMaxLedgerSelection rows still go ahead; one more row refuses the action with a
    // message.
    if (count <= kMaxLedgerSelection) return true;
    ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                tr("%1 periods are selected. Select at most %2 periods to %3 at once.")
                    .arg(count)
                    .arg(kMaxLedgerSelection)
                    .arg(action));
    return false;
}

void TfrmPeriodLedger::btnRunAgainClick() {
    // The limit is checked before any row is read through the model.
    if (!FStore || !SelectionWithinLimit(*grdPeriods, tr("run again"))) return;
    const std::vector<TLedgerRow> rows = SelectedRows();
    // Empty when none of the selected rows could be read.
    if (rows.empty()) return;
    const QString question =
        rows.size() == 1
            ? tr("Run %1 again?").arg(PeriodText(rows.front()))
            : tr("Run %1 periods again?").arg(rows.size());
    TMessageRequest ask{TMessageKind::Question, tr(kLedgerCaption),
                        question + QStringLiteral("\n\n") +
                            tr("Each period is made again with its own data range and output file name; "
                               "its group's next period stays as it is."),
                        QMessageBox::Yes | QMessageBox::No};
    if (ShowMessage(this, ask) != QMessageBox::Yes) return;
    std::vector<TPeriodKey> keys;
    keys.reserve(rows.size());
    // Only the keys go to the runtime, which makes each period again with its own data range and
    // file name.
    for (const TLedgerRow& r : rows) keys.push_back(r.Key);
    FRuntime.RunPeriodsAgain(keys);
    // Refresh shows the new states and counts.
    Refresh();
}

// Returns a pointer into the caller's `selected`, so the result is valid only while that vector
// lives; this is why the caller owns the vector.
const TLedgerRow* TfrmPeriodLedger::SingleFileRow(std::vector<TLedgerRow>& selected, const QString& action) {
    selected = SelectedRows();
    // No selected row and several selected rows both get the same message.
    if (selected.size() != 1) {
        ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                    tr("Select one period to %1.").arg(action));
        return nullptr;
    }
    const TLedgerRow& row = selected.front();
    // With no path the period was either printed, and the message names the printer, or it never
    // made a file, and the message names its state.
    if (row.Output.OutputPath.empty()) {
        ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                    row.Output.Printer.empty()
                        ? tr("The ledger records no file for %1 (it is %2).").arg(PeriodText(row), LedgerStateText(row))
                        : tr("%1 was printed on \"%2\"; there is no file to open.")
                              .arg(PeriodText(row), Utf8Text(row.Output.Printer)));
        return nullptr;
    }
    return &row;
}

void TfrmPeriodLedger::btnOpenFileClick() {
    std::vector<TLedgerRow> selected;
    const TLedgerRow* row = SingleFileRow(selected, tr("open its file"));
    if (!row) return;
    const QString path = Utf8Text(row->Output.OutputPath);
    // The file is checked first so the user gets a clearer message than the desktop handler would
    // give.
    if (!QFileInfo(path).isFile()) {
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("The file \"%1\" of %2 does not exist any more. It was moved or deleted after it was "
                       "delivered; \"Run Again\" makes it again.")
                        .arg(path, PeriodText(*row)));
        return;
    }
    // OpenUrl returns false when no program took the file.
    if (!OpenUrl(QUrl::fromLocalFile(path)))
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("No program opened \"%1\". Check that the desktop has a program for files of its type.")
                        .arg(path));
}

void TfrmPeriodLedger::btnOpenFolderClick() {
    std::vector<TLedgerRow> selected;
    const TLedgerRow* row = SingleFileRow(selected, tr("open its folder"));
    if (!row) return;
    // The folder is derived from the recorded path even when the file itself is gone.
    const QString folder = QFileInfo(Utf8Text(row->Output.OutputPath)).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("The folder \"%1\" of %2 does not exist any more.").arg(folder, PeriodText(*row)));
        return;
    }
    if (!OpenUrl(QUrl::fromLocalFile(folder)))
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("No program opened the folder \"%1\". Check that the desktop has a file manager.").arg(folder));
}

void TfrmPeriodLedger::btnForgetClick() {
    if (!FStore || !SelectionWithinLimit(*grdPeriods, tr("forget"))) return;
    const std::vector<TLedgerRow> rows = SelectedRows();
    if (rows.empty()) return;
    // Only a delivered file that is really gone: forgetting one that exists
    // would hide it from the audit while it is still there.
    for (const TLedgerRow& row : rows) {
        // The first row that fails a check stops everything, before any row has been changed. A
        // row that is not delivered, or delivered without a path, is refused; the message adds
        // "and left no file" only in the second case.
        if (!IsDeliveredState(row.State) || row.Output.OutputPath.empty()) {
            ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                        tr("Only the file of a delivered period can be forgotten; %1 is %2%3. Nothing was changed.")
                            .arg(PeriodText(row), LedgerStateText(row),
                                 IsDeliveredState(row.State) ? tr(" and left no file") : QString()));
            return;
        }
        // exists is true for any existing entry at that path, a folder included.
        if (QFileInfo::exists(Utf8Text(row.Output.OutputPath))) {
            ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                        tr("The file \"%1\" of %2 still exists. Forget is for a delivered file that was removed on "
                           "purpose; remove the file first if it is not to be kept. Nothing was changed.")
                            .arg(Utf8Text(row.Output.OutputPath), PeriodText(row)));
            return;
        }
    }
    TMessageRequest ask{TMessageKind::Question, tr(kLedgerCaption),
                        (rows.size() == 1 ? tr("Forget the missing file of %1?").arg(PeriodText(rows.front()))
                                          : tr("Forget the missing files of %1 periods?").arg(rows.size())) +
                            QStringLiteral("\n\n") +
                            tr("The periods stay delivered; the ledger records that their files were removed on "
                               "purpose, so they are no longer reported missing. No file is deleted."),
                        QMessageBox::Yes | QMessageBox::No};
    if (ShowMessage(this, ask) != QMessageBox::Yes) return;
    // Each key is forgotten on its own, and a failure does not stop the rest. All failures are
    // shown together after the refresh.
    QStringList failures;
    for (const TLedgerRow& row : rows)
        if (const TLedgerStatus s = FStore->Forget(row.Key); !s.Ok()) failures << Utf8Text(s.Message);
    Refresh();
    if (!failures.isEmpty())
        ShowMessage(this, TMessageKind::Error, tr(kLedgerCaption), failures.join(QLatin1Char('\n')));
}

// Blocks the calling thread until the audit worker of every window has posted its result and
// decremented Running; returns at once when none is running.
void TfrmPeriodLedger::WaitForAudits() {
    std::unique_lock lock(RunningMutex);
    RunningDone.wait(lock, [] { return Running == 0; });
}

void TfrmPeriodLedger::btnAuditClick() {
    // Only one audit per window at a time.
    if (!FStore || FAudit) return;
    auto run = std::make_shared<TAuditRun>();
    run->Store = FStore;
    for (int i = 0; i < FGroups.Count(); ++i) {
        // Each group is deep-copied through Assign, so the worker never reads the live schedule.
        auto copy = std::make_unique<TVidUduzadevGroupItem>();
        copy->Assign(FGroups.Items(i));
        run->Groups.Add(std::move(copy));
    }
    run->Now = CurrentClock().Now();
    // The QPointer becomes null when the window is destroyed.
    run->Window = this;
    // FAudit marks the current run; AuditDone ignores any other.
    FAudit = run;
    btnAudit->setText(tr("Auditing..."));
    btnAudit->setEnabled(false);
    {
        const std::lock_guard lock(RunningMutex);
        // Counted before the thread starts, so WaitForAudits cannot miss this audit.
        ++Running;
    }
    // The lambda holds a share of run, which keeps it alive on the worker and later in the posted
    // call.
    std::thread([run] {
        try {
            run->Status = AuditLedger(*run->Store, run->Groups, TAuditOptions{}, run->Now, run->Findings);
        } catch (const std::bad_alloc&) {
            run->Findings.clear();
            run->Status = {TLedgerStatus::TCode::Failed,
                           "There was not enough memory for the audit. Close other programs and try again."};
        }
        // qApp, not the window, as the receiver: the window may be deleted
        // on the main thread at any moment; Window says whether it still is.
        QMetaObject::invokeMethod(
            qApp, [run] { if (run->Window) run->Window->AuditDone(run); }, Qt::QueuedConnection);
        // Decremented after posting, so a waiter woken here knows the result is already queued.
        const std::lock_guard lock(RunningMutex);
        if (--Running == 0) RunningDone.notify_all();
    }).detach();
}

void TfrmPeriodLedger::AuditDone(const std::shared_ptr<TAuditRun>& run) {
    // A run that is no longer current is dropped.
    if (run != FAudit) return;
    FAudit.reset();
    btnAudit->setText(tr("Audit"));
    btnAudit->setEnabled(FStore != nullptr);
    // A failed audit leaves the previous findings and the shown page as they were.
    if (!run->Status.Ok()) {
        ShowMessage(this, TMessageKind::Error, tr(kLedgerCaption),
                    tr("The audit could not read the period ledger, so it found nothing:\n%1\n\nPress \"Audit\" "
                       "to try again once the ledger can be read.")
                        .arg(Utf8Text(run->Status.Message)));
        return;
    }
    // The model stops reading FFindings before its contents are replaced; ShowFindings then hands
    // them back with a fresh reset.
    FFindingsModel->SetFindings(nullptr);
    FFindings = std::move(run->Findings);
    ShowFindings();
}

void TfrmPeriodLedger::ShowFindings() {
    // Three slots indexed by finding kind, read at Missing, Changed and Gap.
    int count[3] = {};
    for (const TAuditFinding& f : FFindings) ++count[static_cast<int>(f.Kind)];
    using K = TAuditFinding::TKind;
    // The missing count also goes to the counts line, so it stays in view after Back.
    lblMissing->setText(tr("Missing: %1").arg(count[static_cast<int>(K::Missing)]));
    lblAudit->setText(tr("Audit: %1 missing, %2 changed, %3 gaps")
                          .arg(count[static_cast<int>(K::Missing)])
                          .arg(count[static_cast<int>(K::Changed)])
                          .arg(count[static_cast<int>(K::Gap)]));
    FFindingsModel->SetFindings(&FFindings);
    // Switches to the findings page, after which UpdateButtons disables the period buttons.
    stkPages->setCurrentIndex(1);
    UpdateButtons();
}

std::vector<TAuditFinding> TfrmPeriodLedger::SelectedFindings() const {
    std::vector<int> rows;
    for (const QModelIndex& i : grdFindings->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    std::vector<TAuditFinding> selected;
    for (const int r : rows)
        if (r < static_cast<int>(FFindings.size())) selected.push_back(FFindings[static_cast<std::size_t>(r)]);
    return selected;
}

void TfrmPeriodLedger::btnRepairClick() {
    if (!SelectionWithinLimit(*grdFindings, tr("repair"))) return;
    const std::vector<TAuditFinding> selected = SelectedFindings();
    // The findings are oldest first; a period is made once.
    std::vector<TPeriodKey> keys;
    // Several findings may share a period, so each key is kept once, at its first place. The
    // search is linear, bounded by the selection limit.
    for (const TAuditFinding& f : selected)
        if (std::find(keys.begin(), keys.end(), f.Key) == keys.end()) keys.push_back(f.Key);
    // With nothing selected, no question is asked.
    if (keys.empty()) return;
    TMessageRequest ask{TMessageKind::Question, tr(kLedgerCaption),
                        (keys.size() == 1 ? tr("Make 1 period again?") : tr("Make %1 periods again?").arg(keys.size())) +
                            QStringLiteral("\n\n") +
                            tr("A missing or changed file is made again; a gap makes the period that was never "
                               "delivered. Each period gets its own data range and output file name."),
                        QMessageBox::Yes | QMessageBox::No};
    if (ShowMessage(this, ask) != QMessageBox::Yes) return;
    FRuntime.RunPeriodsAgain(keys);
    Refresh();
}

void TfrmPeriodLedger::btnBackClick() {
    // FFindings is kept as it is. The period buttons come back if rows are selected in the table.
    stkPages->setCurrentIndex(0);
    UpdateButtons();
}

}  // namespace mv::ui
