#include "ui/ledger/PeriodLedger.h"

#include "core/runtime/Runtime.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "ui/common/MessageBoxes.h"
#include "ui/ledger/CoverageStrip.h"
#include "ui/ledger/LedgerTableModel.h"

#include <QCheckBox>
#include <QComboBox>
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
#include <QScrollArea>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mv::ui {

namespace {

// The length of a group's period from its interval, for a strip row with
// too few periods read to tell.
TDateTime IntervalDays(const TVidUduzadevGroupItem& g) {
    switch (g.IntType) {
    case TIntervalKind::OneHour: return 1.0 / 24;
    case TIntervalKind::SixHours: return 0.25;
    case TIntervalKind::TwelveHours: return 0.5;
    case TIntervalKind::Daily: return 1;
    case TIntervalKind::Weekly: return 7;
    case TIntervalKind::Monthly: return 30;
    case TIntervalKind::AsEntered: return g.Interval > 0 ? g.Interval : 1;
    }
    return 1;
}

QString GroupLabel(const TVidUduzadevGroupItem& g) {
    return QString::number(g.RGIndex) + QStringLiteral(" - ") + Utf8Text(g.Report.Title);
}

QString PeriodText(const TLedgerRow& row) {
    return QStringLiteral("the period %1 of group %2")
        .arg(LedgerTimeText(row.Key.PeriodStart))
        .arg(row.Attempt.GroupNumber);
}

TDateTime DayOf(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

constexpr const char* kStateItems[] = {"All states", "failed", "waiting", "running", "delivered", "empty"};

}  // namespace

TfrmPeriodLedger::TfrmPeriodLedger(IRuntime& runtime, const TVidUduzadevGroups& groups, QWidget* parent,
                                   std::function<QString()> notOpenReason)
    : QWidget(parent, Qt::Window), FRuntime(runtime), FGroups(groups), FNotOpenReason(std::move(notOpenReason)) {
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    CreateControls();
    connect(cmbGroup, &QComboBox::currentIndexChanged, this, &TfrmPeriodLedger::FilterChange);
    connect(cmbState, &QComboBox::currentIndexChanged, this, &TfrmPeriodLedger::FilterChange);
    connect(chkFrom, &QCheckBox::toggled, this, &TfrmPeriodLedger::FilterChange);
    connect(chkTo, &QCheckBox::toggled, this, &TfrmPeriodLedger::FilterChange);
    connect(dtpFrom, &QDateEdit::dateChanged, this, [this] { if (chkFrom->isChecked()) FilterChange(); });
    connect(dtpTo, &QDateEdit::dateChanged, this, [this] { if (chkTo->isChecked()) FilterChange(); });
    connect(btnRunAgain, &QPushButton::clicked, this, &TfrmPeriodLedger::btnRunAgainClick);
    connect(btnOpenFile, &QPushButton::clicked, this, &TfrmPeriodLedger::btnOpenFileClick);
    connect(btnOpenFolder, &QPushButton::clicked, this, &TfrmPeriodLedger::btnOpenFolderClick);
    connect(btnForget, &QPushButton::clicked, this, &TfrmPeriodLedger::btnForgetClick);
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmPeriodLedger::btnRefreshClick);
    connect(stripCoverage, &TCoverageStrip::PeriodClicked, this,
            [this](const std::string& groupId, double start) { SelectPeriod(groupId, start); });
    connect(grdPeriods->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmPeriodLedger::UpdateButtons);
    connect(grdPeriods->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmPeriodLedger::UpdateButtons);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TfrmPeriodLedger::UpdateButtons);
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

    stripCoverage = new TCoverageStrip(this);
    scrStrip = new QScrollArea(this);
    scrStrip->setWidget(stripCoverage);
    scrStrip->setWidgetResizable(true);
    scrStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrStrip->setFrameShape(QFrame::NoFrame);
    scrStrip->setMaximumHeight(180);
    layout->addWidget(scrStrip);

    FModel = new TLedgerTableModel(this);
    grdPeriods = new QTableView(this);
    grdPeriods->setObjectName(QStringLiteral("grdPeriods"));
    grdPeriods->setModel(FModel);
    grdPeriods->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPeriods->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdPeriods->setWordWrap(false);
    grdPeriods->verticalHeader()->hide();
    // Fixed row heights and column widths: measuring contents would read
    // every row of the ledger.
    grdPeriods->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdPeriods->verticalHeader()->setDefaultSectionSize(grdPeriods->fontMetrics().height() + 4);
    grdPeriods->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdPeriods->horizontalHeader()->setStretchLastSection(true);
    const int time = grdPeriods->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 12;
    const int widths[] = {50, time, 130, time, time, 220, 50, 70, 70, time, 200};
    for (int c = 0; c < TLedgerTableModel::kColumnCount; ++c) grdPeriods->setColumnWidth(c, widths[c]);
    layout->addWidget(grdPeriods, 1);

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
    btnRunAgain->setToolTip(tr("Make the selected periods again, each with its own data range and file name"));
    btnForget->setToolTip(tr("Record that the file of a delivered period is gone on purpose"));
    for (QPushButton* b : {btnRunAgain, btnOpenFile, btnOpenFolder, btnForget}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnRefresh);
    layout->addLayout(buttons);
}

void TfrmPeriodLedger::FillGroups() {
    const QString current = cmbGroup->currentData().toString();
    const QSignalBlocker block(cmbGroup);
    cmbGroup->clear();
    cmbGroup->addItem(tr("All groups"), QString());
    for (int i = 0; i < FGroups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = FGroups.Items(i);
        if (!g.GroupId.empty()) cmbGroup->addItem(GroupLabel(g), Utf8Text(g.GroupId));
    }
    const int again = cmbGroup->findData(current);
    cmbGroup->setCurrentIndex(again < 0 ? 0 : again);
}

TPeriodFilter TfrmPeriodLedger::FilterOfControls() const {
    TPeriodFilter f;
    if (const QString id = cmbGroup->currentData().toString(); !id.isEmpty()) f.GroupId = id.toStdString();
    if (cmbState->currentIndex() > 0)
        f.State = LedgerStateFromName(cmbState->currentText().toStdString());
    if (chkFrom->isChecked()) f.From = DayOf(dtpFrom->date());
    if (chkTo->isChecked()) f.Before = DayOf(dtpTo->date()) + 1;  // the whole "To" day
    return f;
}

void TfrmPeriodLedger::Refresh() {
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
    for (QWidget* w : std::initializer_list<QWidget*>{cmbGroup, cmbState, chkFrom, chkTo, btnRefresh})
        w->setEnabled(open);
    FillGroups();
    FModel->SetStore(FStore);
    FilterChange();
    RefreshStrip();
}

void TfrmPeriodLedger::FilterChange() {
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
    const auto count = [&n](TLedgerState s) { return QLocale::c().toString(static_cast<qlonglong>(n[static_cast<std::size_t>(s)])); };
    lblCounts->setText(FStore ? tr("Failed: %1   Waiting: %2   Running: %3   Delivered: %4")
                                    .arg(count(TLedgerState::Failed), count(TLedgerState::Waiting),
                                         count(TLedgerState::Running), count(TLedgerState::Delivered))
                              : QString());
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
            f.From = now - kCoverageSpanDays - IntervalDays(g);
            f.Limit = kMaxPageRows;
            std::vector<TLedgerRow> periods;
            if (const TLedgerStatus s = FStore->Periods(f, periods); !s.Ok()) {
                ShowInfo(Utf8Text(s.Message));
                break;
            }
            rows.push_back(MakeCoverageRow(g.GroupId, GroupLabel(g), IntervalDays(g), periods, now));
        }
    }
    stripCoverage->SetRows(std::move(rows));
    scrStrip->setVisible(FStore != nullptr);
    scrStrip->setMinimumHeight(std::min(scrStrip->maximumHeight(), stripCoverage->sizeHint().height()));
}

bool TfrmPeriodLedger::SelectPeriod(const std::string& groupId, TDateTime start) {
    if (!FStore) return false;
    {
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
    newer.From = RoundToMillisecond(start) + 1 / kMSecsPerDay;  // keys are whole milliseconds
    TStateCounts counts{};
    std::int64_t before = 0;
    if (FStore->CountByState(newer, counts).Ok())
        for (const std::int64_t n : counts) before += n;
    const TLedgerRow* row = before < FModel->rowCount() ? FModel->RowAt(static_cast<int>(before)) : nullptr;
    // The same millisecond: a start computed from a cell may differ in its last bits.
    const bool found = row && row->Key.GroupId == groupId &&
                       std::abs(row->Key.PeriodStart - start) * kMSecsPerDay < 0.5;
    if (!found) {
        grdPeriods->clearSelection();
        ShowInfo(tr("The period ledger has no record of the period %1 of this group.").arg(LedgerTimeText(start)));
        return false;
    }
    const QModelIndex index = FModel->index(static_cast<int>(before), 0);
    grdPeriods->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grdPeriods->scrollTo(index, QAbstractItemView::PositionAtCenter);
    ShowInfo({});
    return true;
}

std::vector<TLedgerRow> TfrmPeriodLedger::SelectedRows() const {
    std::vector<TLedgerRow> rows;
    QModelIndexList selected = grdPeriods->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : selected)
        if (const TLedgerRow* row = FModel->RowAt(i.row())) rows.push_back(*row);
    return rows;
}

void TfrmPeriodLedger::UpdateButtons() {
    const bool any = FStore && grdPeriods->selectionModel()->hasSelection();
    // The strip outlines the period of the current row.
    const QModelIndex current = grdPeriods->selectionModel()->currentIndex();
    const TLedgerRow* row = any && current.isValid() ? FModel->RowAt(current.row()) : nullptr;
    if (row) stripCoverage->SetMarked(row->Key.GroupId, row->Key.PeriodStart);
    else stripCoverage->SetMarked({}, 0);
    for (QPushButton* b : {btnRunAgain, btnOpenFile, btnOpenFolder, btnForget}) b->setEnabled(any);
}

bool TfrmPeriodLedger::SelectionWithinLimit(const QString& action) {
    const auto count = grdPeriods->selectionModel()->selectedRows().size();
    if (count <= kMaxLedgerSelection) return true;
    ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                tr("%1 periods are selected. Select at most %2 periods to %3 at once.")
                    .arg(count)
                    .arg(kMaxLedgerSelection)
                    .arg(action));
    return false;
}

void TfrmPeriodLedger::btnRunAgainClick() {
    if (!FStore || !SelectionWithinLimit(tr("run again"))) return;
    const std::vector<TLedgerRow> rows = SelectedRows();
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
    for (const TLedgerRow& r : rows) keys.push_back(r.Key);
    FRuntime.RunPeriodsAgain(keys);
    Refresh();
}

const TLedgerRow* TfrmPeriodLedger::SingleFileRow(std::vector<TLedgerRow>& selected, const QString& action) {
    selected = SelectedRows();
    if (selected.size() != 1) {
        ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                    tr("Select one period to %1.").arg(action));
        return nullptr;
    }
    const TLedgerRow& row = selected.front();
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
    if (!QFileInfo(path).isFile()) {
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("The file \"%1\" of %2 does not exist any more. It was moved or deleted after it was "
                       "delivered; \"Run Again\" makes it again.")
                        .arg(path, PeriodText(*row)));
        return;
    }
    if (!OpenUrl(QUrl::fromLocalFile(path)))
        ShowMessage(this, TMessageKind::Warning, tr(kLedgerCaption),
                    tr("No program opened \"%1\". Check that the desktop has a program for files of its type.")
                        .arg(path));
}

void TfrmPeriodLedger::btnOpenFolderClick() {
    std::vector<TLedgerRow> selected;
    const TLedgerRow* row = SingleFileRow(selected, tr("open its folder"));
    if (!row) return;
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
    if (!FStore || !SelectionWithinLimit(tr("forget"))) return;
    const std::vector<TLedgerRow> rows = SelectedRows();
    if (rows.empty()) return;
    // Only a delivered file that is really gone: forgetting one that exists
    // would hide it from the audit while it is still there.
    for (const TLedgerRow& row : rows) {
        if (row.State != TLedgerState::Delivered || row.Output.OutputPath.empty()) {
            ShowMessage(this, TMessageKind::Information, tr(kLedgerCaption),
                        tr("Only the file of a delivered period can be forgotten; %1 is %2%3. Nothing was changed.")
                            .arg(PeriodText(row), LedgerStateText(row),
                                 row.State == TLedgerState::Delivered ? tr(" and left no file") : QString()));
            return;
        }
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
    QStringList failures;
    for (const TLedgerRow& row : rows)
        if (const TLedgerStatus s = FStore->Forget(row.Key); !s.Ok()) failures << Utf8Text(s.Message);
    Refresh();
    if (!failures.isEmpty())
        ShowMessage(this, TMessageKind::Error, tr(kLedgerCaption), failures.join(QLatin1Char('\n')));
}

}  // namespace mv::ui
