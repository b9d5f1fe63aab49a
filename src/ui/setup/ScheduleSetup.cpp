/*
 * Setup window for the schedule's report groups: a selector of groups, and the shown group's
 * report, timing, output, time range, filter, stations and custom parameters on two pages, with
 * live previews of the next runs and the next output file. FShownIndex is the selector row being
 * shown, or -1 for the new group held in FPendingGroup. FSaved tells whether the controls still
 * match that group, and FReport is the report being edited. ShowGroup copies a group into the
 * controls. Each edit goes through OnChange, which clears FSaved and refreshes the previews.
 * SaveGroup writes the controls back after ValidateControls and OutputFolderReady, and
 * ConfirmLeaveGroup guards every move away from unsaved edits. The capabilities of the chosen
 * report decide which parts of the Params page are enabled.
 */
#include "ui/setup/ScheduleSetup.h"

#include "core/runtime/NextRuns.h"
#include "core/runtime/RunTimes.h"
#include "core/runtime/StatusMessages.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"
#include "core/timing/OutputFileName.h"
#include "core/timing/TimeExpression.h"
#include "core/timing/TimeKeywords.h"
#include "core/timing/TimeScale.h"
#include "engine/TRpePrinterList.h"
#include "platform/text/Text.h"
#include "ui/common/MessageBoxes.h"
#include "ui/setup/FilterSelect.h"
#include "ui/common/ReportChooser.h"
#include "ui/setup/SitesSensorsFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

namespace mv::ui {

namespace {

// A group's schedule-file section name is this prefix plus its number; for example, group 7 is
// saved as "RptSchGroup:7".
constexpr const char* kGroupNamePrefix = "RptSchGroup:";

// Section names compare as the schedule file compares them: trimmed, without letter case.
std::string SameNameText(std::string_view name) {
    // For example, " RptSchGroup:7 " and "rptschgroup:7" both become "rptschgroup:7" and count as
    // the same section.
    return text::ToLowerAscii(text::TrimBlanks(name));
}

// Name of the dynamic property that holds a widget's help topic; the F1 shortcut looks for it on
// the focused widget and its parents.
constexpr const char* kHelpTopicProperty = "helpTopic";
constexpr int kMaxDayCount = 365;         // the up/down buttons wrap 365 <-> 0
constexpr const char* kTimeOfDayFormat = "hh:nn:ss";
constexpr int kNextRunsShown = 5;  // rows of the "Next runs" list

// The interval list, in its order.
struct TIntervalChoice {
    // One entry of the interval list: the kind stored in the group and the caption shown.
    TIntervalKind Kind;
    const char* Caption;
};
// The array order is the cbxInterval order: StoreTimingControls reads the kind at the combo's
// current index, and IntervalIndex maps a kind back to a row.
constexpr TIntervalChoice kIntervalKinds[] = {
    {TIntervalKind::OneHour, "1 Hour"}, {TIntervalKind::SixHours, "6 Hours"}, {TIntervalKind::TwelveHours, "12 Hours"},
    {TIntervalKind::Daily, "Daily"},    {TIntervalKind::Weekly, "Weekly"},    {TIntervalKind::Monthly, "Monthly"},
    {TIntervalKind::AsEntered, "As Entered:"}};

// Where `kind` is in the interval list; -1 for a kind outside it.
int IntervalIndex(TIntervalKind kind) {
    // A linear search over the seven entries.
    for (std::size_t i = 0; i < std::size(kIntervalKinds); ++i)
        if (kIntervalKinds[i].Kind == kind) return static_cast<int>(i);
    return -1;
}

// The captions in array order, so each combo row lines up with its entry in kIntervalKinds.
QStringList IntervalCaptions() {
    QStringList captions;
    for (const TIntervalChoice& c : kIntervalKinds) captions << QString::fromLatin1(c.Caption);
    return captions;
}

// Each text is converted with its length, because a string_view need not end in a null character.
QStringList QtList(const std::vector<std::string_view>& texts) {
    QStringList list;
    for (std::string_view t : texts) list << QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    return list;
}

// The formats in kOutputFormats order; SaveGroup and UpdateNextFile index kOutputFormats with
// cboFormat's current row.
QStringList FormatCaptions() {
    std::vector<std::string_view> captions;
    for (const TOutputFormatInfo& f : kOutputFormats) captions.push_back(f.Caption);
    return QtList(captions);
}

// The items of the Start From list; the list is editable, so a date and time can also be typed in.
const QStringList kStartFromKeywords = QtList(StartFromCaptions());
// Item 0 is kAsEnteredBelow; the pickers below the list then hold the value.
const QStringList kRangeKeywords = QtList({kAsEnteredBelow}) + QtList(RangeCaptions());

// Set by SetApplicationPrinter. While it is empty, the system's default printer is used. It is a
// function-local static, so it is built on first use.
std::optional<std::string>& ApplicationPrinterOverride() {
    static std::optional<std::string> name;  // main thread only
    return name;
}

std::string ApplicationPrinterIn(const std::vector<TRpeInstalledPrinter>& printers) {
    // An override wins even when no installed printer has that name; otherwise the default printer
    // is used, and the result is empty when no printer is marked default.
    if (ApplicationPrinterOverride()) return *ApplicationPrinterOverride();
    for (const TRpeInstalledPrinter& p : printers)
        if (p.IsDefault) return p.Name;
    return {};
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Only the calendar date of the TDateTime is used.
QDate ToQDate(TDateTime t) {
    int y = 0, m = 0, d = 0;
    DecodeDate(t, y, m, d);
    return QDate(y, m, d);
}

// Milliseconds are dropped, because the time pickers show whole seconds.
QTime ToQTime(TDateTime t) {
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(t, h, n, s, ms);
    return QTime(h, n, s);
}

// A date and time pair back to one TDateTime, with milliseconds set to zero.
TDateTime FromPickers(const QDateEdit* date, const QTimeEdit* time) {
    const QDate d = date->date();
    const QTime t = time->time();
    return EncodeDate(d.year(), d.month(), d.day()) + EncodeTime(t.hour(), t.minute(), t.second(), 0);
}

// Blanks are trimmed first: " 12 " gives 12, while "", "abc" and "1.5" give no value.
std::optional<int> ReadInteger(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Index of the item whose text equals `text` without regard to case; -1 when none.
int FindItemNoCase(const QComboBox* list, const std::string& text) {
    // The first matching row wins. The -1 result also reaches setCurrentIndex, which then leaves
    // the combo with no current item.
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i).compare(Q(text), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Stored as a dynamic property named by kHelpTopicProperty.
void SetHelpTopic(QWidget* w, int topic) { w->setProperty(kHelpTopicProperty, topic); }

// A label whose mnemonic moves the focus to `buddy`.
QLabel* MakeLabel(const QString& text, QWidget* buddy, const QString& hint = {}) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    if (!hint.isEmpty()) label->setToolTip(hint);
    return label;
}

}  // namespace

// The installed printers are read again on each call.
std::string ApplicationPrinter() { return ApplicationPrinterIn(TRpeCupsPrinters().Printers()); }

// An empty name removes the override, so the system default is used again.
void SetApplicationPrinter(const std::string& name) {
    if (name.empty()) ApplicationPrinterOverride().reset();
    else ApplicationPrinterOverride() = name;
}

// --- Construction --------------------------------------------------------------

TfrmOptionSetup::TfrmOptionSetup(QWidget* owner, TVidUduzadevGroups& groups, IReportChooser& chooser,
                                 THelpHandler showHelp, odbc::TConnection* database)
    : QDialog(owner), FGroups(groups), FChooser(chooser), FShowHelp(std::move(showHelp)), FDatabase(database),
      FAppDir(S(QCoreApplication::applicationDirPath()) + "/") {
    // Nothing has been edited yet, so there is nothing to save or report as changed.
    FSaved = true;
    FGroupsChanged = false;
    setWindowTitle(tr("Setup"));
    // A fixed border with the system menu only: no minimize, maximize or resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The order matters: the group bar's buttons bind to the actions, the handlers need the
    // controls, and Open fills the controls last.
    CreateActions();
    CreateControls();
    ConnectHandlers();
    Open();
}

TfrmOptionSetup::~TfrmOptionSetup() = default;

// The actions hold the enabled state that UpdateActions sets, and the buttons follow them. The
// context menu offers five of the six actions; Copy is only on its button.
void TfrmOptionSetup::CreateActions() {
    auto make = [this](const QString& caption, const QString& hint) {
        auto* a = new QAction(caption, this);
        a->setToolTip(hint);
        return a;
    };
    actNew = make(tr("&New"), tr("Create a new Report Group."));
    actDelete = make(tr("&Delete"), tr("Delete the Report Group."));
    actDeleteAll = make(tr("Delete &All"), {});
    actSave = make(tr("&Save"), tr("Save the current settings."));
    actCopy = make(tr("&Copy"), tr("Copy the current Report Group to a new group."));
    actRenumber = make(tr("&Renumber..."), tr("Give the current Report Group another number."));
    mnuPopup = new QMenu(this);
    for (QAction* a : {actNew, actSave, actDelete, actDeleteAll, actRenumber}) mnuPopup->addAction(a);
}

// The Schedule and Params pages are made after CreateGroupDetails, because they go into its tab
// widget and take their "..." button width from btnBrowseReport. NameControls comes last, when
// every named control exists.
void TfrmOptionSetup::CreateControls() {
    auto* root = new QVBoxLayout(this);
    // The dialog keeps its layout's size and cannot be resized.
    root->setSizeConstraint(QLayout::SetFixedSize);
    CreateGroupBar(root);
    CreateGroupDetails(root);
    CreateSchedulePage();
    CreateParamsPage();
    root->addLayout(CreateCloseButtons());
    NameControls();

    // Enter in a text box must not press a button of the window.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

    // Right clicks on the dialog and the group selector raise customContextMenuRequested, which
    // ConnectHandlers uses to show mnuPopup.
    setContextMenuPolicy(Qt::CustomContextMenu);
    cbxGroup->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Groups: selector and the action buttons, and the line that says a group is held.
void TfrmOptionSetup::CreateGroupBar(QVBoxLayout* root) {
    auto* top = new QHBoxLayout;
    cbxGroup = new QComboBox;
    cbxGroup->setToolTip(tr("List of Report Groups created."));
    // Room for the number and the start of the report title.
    cbxGroup->setMinimumContentsLength(22);
    cbxGroup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(MakeLabel(tr("&Groups:"), cbxGroup, cbxGroup->toolTip()));
    top->addWidget(cbxGroup);
    top->addSpacing(12);
    // Each button copies its action's text, tooltip and enabled state, triggers the action when
    // clicked, and follows the action's later enabled changes. UpdateActions therefore only needs
    // to change the actions.
    auto bind = [top](QAction* action) {
        auto* b = new QPushButton(action->text());
        b->setToolTip(action->toolTip());
        b->setEnabled(action->isEnabled());
        QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
        QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
        top->addWidget(b);
        return b;
    };
    btnNew = bind(actNew);
    btnDelete = bind(actDelete);
    btnDeleteAll = bind(actDeleteAll);
    btnSave = bind(actSave);
    btnCopy = bind(actCopy);
    btnRenumber = bind(actRenumber);
    top->addStretch(1);
    root->addLayout(top);
    // Hidden until UpdateActions finds another group with the same number holding this one.
    lblHeld = new QLabel;
    lblHeld->setWordWrap(true);
    lblHeld->setStyleSheet(QStringLiteral("color: #a00000;"));
    lblHeld->hide();
    root->addWidget(lblHeld);
}

// Group Details: the report, and the tabs that hold the two pages.
void TfrmOptionSetup::CreateGroupDetails(QVBoxLayout* root) {
    grpDetails = new QGroupBox(tr("Group Details"));
    auto* details = new QVBoxLayout(grpDetails);
    auto* reportRow = new QHBoxLayout;
    edtReportName = new QLineEdit;
    // Read-only: the report changes only through the chooser, and the event filter installed below
    // turns a double click into Browse.
    edtReportName->setReadOnly(true);
    edtReportName->setMaxLength(8192);
    edtReportName->setToolTip(tr("Select report name by clicking ... on the right."));
    edtReportName->installEventFilter(this);
    btnBrowseReport = new QPushButton(tr("..."));
    btnBrowseReport->setToolTip(tr("Select a report file from the Dialog box."));
    // Just wide enough for "..." with 24 pixels of margin. The fixed width is what the other "..."
    // buttons copy.
    btnBrowseReport->setFixedWidth(btnBrowseReport->fontMetrics().horizontalAdvance("...") + 24);
    chkEnable = new QCheckBox(tr("Enable"));
    chkEnable->setToolTip(tr("If checked, the Report Group will be run on schedule."));
    SetHelpTopic(chkEnable, kHelpTopicSetup);
    reportRow->addWidget(MakeLabel(tr("&Report:"), edtReportName, edtReportName->toolTip()));
    reportRow->addWidget(edtReportName, 1);
    reportRow->addWidget(btnBrowseReport);
    reportRow->addSpacing(8);
    reportRow->addWidget(chkEnable);
    details->addLayout(reportRow);

    // Empty here; CreateSchedulePage and CreateParamsPage add the two pages after this returns.
    pgcPages = new QTabWidget;
    details->addWidget(pgcPages);
    // Below the pages: it follows the schedule (first page) and the time
    // range (second page) alike.
    details->addWidget(CreateNextRunsFrame());
    root->addWidget(grpDetails);
}

QGroupBox* TfrmOptionSetup::CreateNextRunsFrame() {
    grpNextRuns = new QGroupBox(tr("Next runs"));
    grpNextRuns->setToolTip(tr("When the group will run next and which data range each run reports, "
                               "as the schedule and time range above stand (saved or not)."));
    SetHelpTopic(grpNextRuns, kHelpTopicSetup);
    auto* box = new QVBoxLayout(grpNextRuns);
    lvNextRuns = new QTreeWidget;
    lvNextRuns->setColumnCount(3);
    lvNextRuns->setHeaderLabels({tr("Run at"), tr("Data from"), tr("Data to")});
    lvNextRuns->setRootIsDecorated(false);
    lvNextRuns->setSelectionMode(QAbstractItemView::NoSelection);
    // Shown, never edited or entered: Tab passes it by.
    lvNextRuns->setFocusPolicy(Qt::NoFocus);
    // Each column fits a sample date and time with 28 pixels to spare.
    const int column = lvNextRuns->fontMetrics().horizontalAdvance("00/00/0000 00:00:00") + 28;
    for (int c = 0; c < 3; ++c) lvNextRuns->setColumnWidth(c, column);
    const int row = lvNextRuns->fontMetrics().height() + 2;
    // The list is as tall as its header plus kNextRunsShown (5) rows of one text line and 2 pixels
    // each, with 6 pixels more.
    lvNextRuns->setFixedHeight(lvNextRuns->header()->sizeHint().height() + kNextRunsShown * row + 6);
    // Holds the reason the run list is empty or limited; UpdateNextRuns shows it only when there
    // is a reason.
    lblNextRuns = new QLabel;
    lblNextRuns->setWordWrap(true);
    lblNextRuns->hide();
    box->addWidget(lvNextRuns);
    box->addWidget(lblNextRuns);
    return grpNextRuns;
}

void TfrmOptionSetup::CreateSchedulePage() {
    tabSchedule = new QWidget;
    auto* schedulePage = new QVBoxLayout(tabSchedule);
    schedulePage->addWidget(CreateScheduleFrame());
    schedulePage->addWidget(CreateOutputFrame());
    schedulePage->addStretch(1);
    pgcPages->addTab(tabSchedule, tr("Schedule"));
}

// Base time, interval and the programs run after each report.
QGroupBox* TfrmOptionSetup::CreateScheduleFrame() {
    grpSchedule = new QGroupBox(tr("Schedule"));
    auto* sched = new QGridLayout(grpSchedule);
    // The mask requires six digits in hh:mm:ss form; a value that still does not parse as a time
    // leaves the group's base time unchanged when stored.
    edtBase = new QLineEdit;
    edtBase->setInputMask("99:99:99");
    edtBase->setToolTip(tr("Base Time or Start time for each report group."));
    SetHelpTopic(edtBase, kHelpTopicSetup);
    // Shared with edtInterval, so the two time boxes line up.
    const int timeWidth = edtBase->fontMetrics().horizontalAdvance("00:00:00") + 20;
    edtBase->setFixedWidth(timeWidth);
    cbxInterval = new QComboBox;
    cbxInterval->addItems(IntervalCaptions());
    // The day part of an As Entered interval; it has no mask, and ReadInteger parses it.
    edtIntervalDay = new QLineEdit;
    edtIntervalDay->setFixedWidth(edtIntervalDay->fontMetrics().horizontalAdvance("0000") + 16);
    edtIntervalDay->setAlignment(Qt::AlignRight);
    // Holds the up and down arrows that step the day count, wrapping between 0 and 365.
    spnbtnNoChangeInterval = new QWidget;
    auto* spin = new QVBoxLayout(spnbtnNoChangeInterval);
    spin->setContentsMargins(0, 0, 0, 0);
    spin->setSpacing(0);
    spnbtnUp = new QToolButton;
    spnbtnUp->setArrowType(Qt::UpArrow);
    spnbtnDown = new QToolButton;
    spnbtnDown->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {spnbtnUp, spnbtnDown}) {
        b->setFixedSize(18, 12);
        // Not focusable, so Tab moves straight past them to the next box.
        b->setFocusPolicy(Qt::NoFocus);
        spin->addWidget(b);
    }
    lblDays = new QLabel(tr("day(s)"));
    edtInterval = new QLineEdit;
    edtInterval->setInputMask("99:99:99");
    edtInterval->setToolTip(tr("Intervals"));
    edtInterval->setFixedWidth(timeWidth);
    SetHelpTopic(edtInterval, kHelpTopicSetup);
    edtAfterRun = new QLineEdit;
    edtAfterRun->setToolTip(tr("The program to run after complete the report."));
    SetHelpTopic(edtAfterRun, kHelpTopicAfterRun);
    sched->addWidget(MakeLabel(tr("&Base Time: "), edtBase, edtBase->toolTip()), 0, 0);
    sched->addWidget(edtBase, 0, 1, Qt::AlignLeft);
    sched->addWidget(MakeLabel(tr("&Interval:"), cbxInterval, tr("Report running interval")), 1, 0);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(cbxInterval);
    intervalRow->addSpacing(8);
    intervalRow->addWidget(edtIntervalDay);
    intervalRow->addWidget(spnbtnNoChangeInterval);
    intervalRow->addWidget(lblDays);
    intervalRow->addSpacing(8);
    intervalRow->addWidget(edtInterval);
    intervalRow->addStretch(1);
    sched->addLayout(intervalRow, 1, 1);
    sched->addWidget(MakeLabel(tr("R&un:"), edtAfterRun, edtAfterRun->toolTip()), 2, 0);
    sched->addWidget(edtAfterRun, 2, 1);
    // Waiting for late data: a report whose definition can tell how complete
    // its data are is held until they are, or until the deadline.
    chkWaitForData = new QCheckBox(tr("&Wait for data"));
    chkWaitForData->setToolTip(tr("Make each period's report only once its data are complete, as the report's "
                                  "readiness query tells; at the deadline it is made all the same and marked "
                                  "incomplete."));
    SetHelpTopic(chkWaitForData, kHelpTopicWaitForData);
    // Enabled only while "Wait for data" is ticked; the toggled handler, ShowGroup and
    // ClearControls all keep this.
    spnDataDeadline = new QSpinBox;
    spnDataDeadline->setRange(kMinDataDeadlineHours, kMaxDataDeadlineHours);
    spnDataDeadline->setPrefix(tr("at most "));
    spnDataDeadline->setSuffix(tr(" hours after the period's end"));
    spnDataDeadline->setToolTip(tr("The latest the report waits for its data, in hours after the end of the "
                                   "period's data range (1 to 720)."));
    SetHelpTopic(spnDataDeadline, kHelpTopicWaitForData);
    auto* waitRow = new QHBoxLayout;
    waitRow->addWidget(chkWaitForData);
    waitRow->addSpacing(8);
    waitRow->addWidget(spnDataDeadline);
    waitRow->addStretch(1);
    sched->addLayout(waitRow, 3, 1);
    sched->setColumnStretch(1, 1);
    return grpSchedule;
}

// Printer or file, and the file's folder, name and format.
QGroupBox* TfrmOptionSetup::CreateOutputFrame() {
    // The two radio buttons share the group box as parent, so Qt makes them exclusive.
    grpOutput = new QGroupBox(tr("Output"));
    auto* out = new QGridLayout(grpOutput);
    rdoOutputPrinter = new QRadioButton(tr("&Printer"));
    rdoOutputPrinter->setToolTip(tr("Output to printer"));
    rdoOutputFile = new QRadioButton(tr("&File"));
    rdoOutputFile->setToolTip(tr("Output to files"));
    auto* printTo = new QLabel(tr("Print To:"));
    printTo->setToolTip(tr("Output destination"));
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(rdoOutputPrinter);
    kindRow->addSpacing(12);
    kindRow->addWidget(rdoOutputFile);
    kindRow->addStretch(1);
    cboPrinters = new QComboBox;
    cboPrinters->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboPrinters->setMinimumContentsLength(24);
    btnSetupPrinter = new QPushButton(tr("&Setup..."));
    auto* printerRow = new QHBoxLayout;
    printerRow->addWidget(cboPrinters, 1);
    printerRow->addWidget(btnSetupPrinter);
    edtOutputDir = new QLineEdit;
    edtOutputDir->setToolTip(tr("Specify direcotry where the report will be stored."));
    SetHelpTopic(edtOutputDir, kHelpTopicOutputFile);
    btnOutput = new QPushButton(tr("..."));
    btnOutput->setToolTip(tr("Create an Output file from the Dialog box."));
    // Copies btnBrowseReport's fixed width, which is why CreateGroupDetails must run before this.
    btnOutput->setFixedWidth(btnBrowseReport->width());
    SetHelpTopic(btnOutput, kHelpTopicOutputFile);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(edtOutputDir, 1);
    dirRow->addWidget(btnOutput);
    edtFileName = new QLineEdit;
    edtFileName->setToolTip(tr("Report file name"));
    SetHelpTopic(edtFileName, kHelpTopicOutputFile);
    cboFormat = new QComboBox;
    cboFormat->addItems(FormatCaptions());
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(edtFileName, 1);
    nameRow->addSpacing(8);
    nameRow->addWidget(MakeLabel(tr("Forma&t:"), cboFormat, tr("Output file format")));
    nameRow->addWidget(cboFormat);
    out->addWidget(printTo, 0, 0);
    out->addLayout(kindRow, 0, 1);
    out->addWidget(MakeLabel(tr("Print&er:"), cboPrinters, tr("Printer name")), 1, 0);
    out->addLayout(printerRow, 1, 1);
    out->addWidget(MakeLabel(tr("&Output Dir:"), edtOutputDir, edtOutputDir->toolTip()), 2, 0);
    out->addLayout(dirRow, 2, 1);
    out->addWidget(MakeLabel(tr("Na&me:"), edtFileName, edtFileName->toolTip()), 3, 0);
    out->addLayout(nameRow, 3, 1);
    // What the pattern gives, before a run finds out: date letters inside a
    // word ("Summary") are tokens too.
    lblNextFile = new QLabel;
    // Selectable, so the previewed file name can be copied.
    lblNextFile->setWordWrap(true);
    lblNextFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblNextFile->setToolTip(tr("The file the group's next period is written to, as the name stands. yyyy, yy, mm, "
                               "dd, hh and mi are the period's date and time, also inside words; text in double "
                               "quotes is written as it stands."));
    SetHelpTopic(lblNextFile, kHelpTopicOutputFile);
    out->addWidget(lblNextFile, 4, 1);
    // Shows why the folder check at Save failed; it is hidden again at the next check and at any
    // edit of the folder.
    lblOutputDir = new QLabel;
    lblOutputDir->setWordWrap(true);
    lblOutputDir->setStyleSheet(QStringLiteral("color: #a00000;"));
    lblOutputDir->hide();
    out->addWidget(lblOutputDir, 5, 1);
    out->setColumnStretch(1, 1);
    return grpOutput;
}

void TfrmOptionSetup::CreateParamsPage() {
    tabParams = new QWidget;
    auto* params = new QVBoxLayout(tabParams);
    params->addLayout(CreateStartFromRow());
    params->addWidget(CreateTimeRangeFrame());
    params->addLayout(CreateFilterRow());
    params->addLayout(CreateSelectionFrames(), 1);
    pgcPages->addTab(tabParams, tr("Params"));
}

QLayout* TfrmOptionSetup::CreateStartFromRow() {
    cbxDateFrom = new QComboBox;
    // Editable with NoInsert: a typed date does not join the list. Nineteen characters fit
    // "mm/dd/yyyy HH:MM:SS" (10 + 1 + 8).
    cbxDateFrom->setEditable(true);
    cbxDateFrom->setInsertPolicy(QComboBox::NoInsert);
    cbxDateFrom->addItems(kStartFromKeywords);
    cbxDateFrom->lineEdit()->setMaxLength(19);
    cbxDateFrom->setMinimumContentsLength(19);
    cbxDateFrom->setToolTip(tr("Start Date/Time for processin.  The time can be picked from the list or should "
                               "be in the form mm/dd/yyyy HH:MM:SS"));
    SetHelpTopic(cbxDateFrom, kHelpTopicSetup);
    lblDateFrom = MakeLabel(tr("S&tart From:"), cbxDateFrom, cbxDateFrom->toolTip());
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(lblDateFrom);
    startRow->addWidget(cbxDateFrom);
    startRow->addStretch(1);
    return startRow;
}

// The two ends of the data range: a keyword list over a date and a time picker each.
QGroupBox* TfrmOptionSetup::CreateTimeRangeFrame() {
    // Each end takes a label and list column and a picker column: From uses columns 0 and 1, To
    // uses 3 and 4, and column 2 is a 16-pixel gap.
    grpTimeRange = new QGroupBox(tr("Time Range"));
    auto* range = new QGridLayout(grpTimeRange);
    auto makeEnd = [&](QComboBox*& list, QDateEdit*& date, QTimeEdit*& time, const QString& caption,
                       const QString& hint, int column) {
        list = new QComboBox;
        // Row 0 is the "as entered below" item, which alone enables the date and time pickers (see
        // PreviewTimeKeyword).
        list->addItems(kRangeKeywords);
        date = new QDateEdit;
        date->setDisplayFormat("MM/dd/yyyy");
        date->setCalendarPopup(true);
        time = new QTimeEdit;
        time->setDisplayFormat("HH:mm:ss");
        auto* pickers = new QHBoxLayout;
        pickers->addWidget(date);
        pickers->addWidget(time);
        range->addWidget(MakeLabel(caption, list, hint), 0, column);
        range->addWidget(list, 0, column + 1);
        range->addLayout(pickers, 1, column + 1);
    };
    makeEnd(cboSinceTime, tpPeriodStartsDate, tpPeriodStartsTime, tr("Fro&m:"), tr("Select start time"), 0);
    range->setColumnMinimumWidth(2, 16);
    makeEnd(cboUntilTime, tpPeriodEndsDate, tpPeriodEndsTime, tr("T&o:"), tr("Select end time"), 3);
    range->setColumnStretch(1, 1);
    range->setColumnStretch(4, 1);
    return grpTimeRange;
}

QLayout* TfrmOptionSetup::CreateFilterRow() {
    // The filter file narrows the stations the sites and sensors frame lists; it is enabled only
    // for reports that take a filter.
    edtFilterFile = new QLineEdit;
    edtFilterFile->setToolTip(tr("Select filter file to narrow down the station, sensor lists."));
    SetHelpTopic(edtFilterFile, kHelpTopicSetup);
    btnFilter = new QPushButton(tr("..."));
    btnFilter->setToolTip(tr("Select a Filter file from the Dialog box."));
    // The same fixed width as btnBrowseReport, set earlier in CreateGroupDetails.
    btnFilter->setFixedWidth(btnBrowseReport->width());
    auto* filterRow = new QHBoxLayout;
    lblFilterFile = MakeLabel(tr("F&ilter File:"), edtFilterFile, edtFilterFile->toolTip());
    filterRow->addWidget(lblFilterFile);
    filterRow->addWidget(edtFilterFile, 1);
    filterRow->addWidget(btnFilter);
    return filterRow;
}

// The station and sensor selection beside the report's own parameters.
QLayout* TfrmOptionSetup::CreateSelectionFrames() {
    auto* lower = new QHBoxLayout;
    // The station and sensor selection fills this frame.
    grpSitesSensors = new QGroupBox(tr("Sites and Sensors"));
    grpSitesSensors->setMinimumSize(360, 180);
    frmSitesSensors = new TSitesSensorsFrame;
    frmSitesSensors->setObjectName("frmSitesSensors");
    frmSitesSensors->SetConnection(FDatabase);
    (new QVBoxLayout(grpSitesSensors))->addWidget(frmSitesSensors);
    grpCustomParams = new QGroupBox(tr("Custom Params"));
    auto* custom = new QVBoxLayout(grpCustomParams);
    // Column 0 holds the parameter name, which FillParamGrid makes read-only, and column 1 holds
    // its editable value.
    vlOtherParams = new QTableWidget(0, 2);
    vlOtherParams->setHorizontalHeaderLabels({tr("Param"), tr("Value")});
    vlOtherParams->verticalHeader()->hide();
    vlOtherParams->horizontalHeader()->setStretchLastSection(true);
    vlOtherParams->setSelectionMode(QAbstractItemView::SingleSelection);
    vlOtherParams->setTabKeyNavigation(false);  // Tab leaves the grid; arrows move in it
    vlOtherParams->setMinimumWidth(220);
    custom->addWidget(vlOtherParams);
    // The stations frame and the parameter grid share the row 3 to 2.
    lower->addWidget(grpSitesSensors, 3);
    lower->addWidget(grpCustomParams, 2);
    return lower;
}

// Close and Help.
QLayout* TfrmOptionSetup::CreateCloseButtons() {
    auto* bottom = new QHBoxLayout;
    btnClose = new QPushButton(tr("Close"));
    btnClose->setToolTip(tr("Closes the setup dialog."));
    btnClose->setAutoDefault(false);
    btnHelp = new QPushButton(tr("Help"));
    btnHelp->setToolTip(tr("Help"));
    btnHelp->setAutoDefault(false);
    SetHelpTopic(btnHelp, kHelpTopicSetup);
    bottom->addStretch(1);
    bottom->addWidget(btnClose);
    bottom->addWidget(btnHelp);
    return bottom;
}

// Object names as the members, for tests and style sheets.
void TfrmOptionSetup::NameControls() {
    // Each control listed must already exist, so this runs at the end of CreateControls.
    const std::pair<QObject*, const char*> names[] = {
        {cbxGroup, "cbxGroup"}, {btnNew, "btnNew"}, {btnDelete, "btnDelete"}, {btnDeleteAll, "btnDeleteAll"},
        {btnSave, "btnSave"}, {btnCopy, "btnCopy"}, {btnRenumber, "btnRenumber"}, {lblHeld, "lblHeld"}, {grpDetails, "grpDetails"}, {edtReportName, "edtReportName"},
        {btnBrowseReport, "btnBrowseReport"}, {chkEnable, "chkEnable"}, {pgcPages, "pgcPages"}, {tabSchedule, "tabSchedule"},
        {tabParams, "tabParams"}, {grpSchedule, "grpSchedule"}, {edtBase, "edtBase"}, {cbxInterval, "cbxInterval"},
        {edtIntervalDay, "edtIntervalDay"}, {spnbtnNoChangeInterval, "spnbtnNoChangeInterval"}, {lblDays, "lblDays"}, {edtInterval, "edtInterval"},
        {edtAfterRun, "edtAfterRun"}, {chkWaitForData, "chkWaitForData"}, {spnDataDeadline, "spnDataDeadline"},
        {grpOutput, "grpOutput"}, {rdoOutputPrinter, "rdoOutputPrinter"}, {rdoOutputFile, "rdoOutputFile"},
        {cboPrinters, "cboPrinters"}, {btnSetupPrinter, "btnSetupPrinter"}, {edtOutputDir, "edtOutputDir"}, {btnOutput, "btnOutput"},
        {edtFileName, "edtFileName"}, {cboFormat, "cboFormat"}, {lblNextFile, "lblNextFile"}, {lblOutputDir, "lblOutputDir"}, {lblDateFrom, "lblDateFrom"}, {cbxDateFrom, "cbxDateFrom"},
        {grpTimeRange, "grpTimeRange"}, {cboSinceTime, "cboSinceTime"}, {tpPeriodStartsDate, "tpPeriodStartsDate"}, {tpPeriodStartsTime, "tpPeriodStartsTime"},
        {cboUntilTime, "cboUntilTime"}, {tpPeriodEndsDate, "tpPeriodEndsDate"}, {tpPeriodEndsTime, "tpPeriodEndsTime"}, {lblFilterFile, "lblFilterFile"},
        {edtFilterFile, "edtFilterFile"}, {btnFilter, "btnFilter"}, {grpSitesSensors, "grpSitesSensors"}, {grpCustomParams, "grpCustomParams"},
        {vlOtherParams, "vlOtherParams"}, {grpNextRuns, "grpNextRuns"}, {lvNextRuns, "lvNextRuns"}, {lblNextRuns, "lblNextRuns"},
        {btnClose, "btnClose"}, {btnHelp, "btnHelp"},
    };
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
}

void TfrmOptionSetup::ConnectHandlers() {
    connect(actNew, &QAction::triggered, this, &TfrmOptionSetup::actNewExecute);
    connect(actDelete, &QAction::triggered, this, &TfrmOptionSetup::actDeleteExecute);
    connect(actDeleteAll, &QAction::triggered, this, &TfrmOptionSetup::actDeleteAllExecute);
    connect(actSave, &QAction::triggered, this, &TfrmOptionSetup::actSaveExecute);
    connect(actCopy, &QAction::triggered, this, &TfrmOptionSetup::actCopyExecute);
    connect(actRenumber, &QAction::triggered, this, &TfrmOptionSetup::actRenumberExecute);
    // The menu opens where the right click was, mapped from the widget to screen coordinates.
    auto popup = [this](QWidget* w) {
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& p) { mnuPopup->popup(w->mapToGlobal(p)); });
    };
    popup(this);
    popup(cbxGroup);

    // Re-picking the shown group is no change of group.
    connect(cbxGroup, &QComboBox::activated, this, [this](int index) {
        // activated fires even when the operator picks the row already shown, so it is compared
        // against FShownIndex first.
        if (index != FShownIndex) cbxGroupChange();
    });
    connect(btnBrowseReport, &QPushButton::clicked, this, &TfrmOptionSetup::btnBrowseReportClick);
    // Marks the group unsaved and refreshes the actions and the run preview, but unlike OnChange
    // it leaves FGroupsChanged as it was.
    connect(chkEnable, &QCheckBox::toggled, this, [this] {
        FSaved = false;
        UpdateActions();
        UpdateNextRuns();
    });
    // The As Entered boxes are enabled or disabled first, so the preview that OnChange starts
    // reads the new state.
    connect(cbxInterval, &QComboBox::currentIndexChanged, this, [this] {
        UpdateIntervalControls();
        OnChange();
    });
    connect(chkWaitForData, &QCheckBox::toggled, this, [this](bool on) {
        spnDataDeadline->setEnabled(on);
        OnChange();
    });
    connect(spnDataDeadline, &QSpinBox::valueChanged, this, &TfrmOptionSetup::OnChange);
    connect(spnbtnUp, &QToolButton::clicked, this, [this] { spnbtnNoChangeIntervalClick(true); });
    connect(spnbtnDown, &QToolButton::clicked, this, [this] { spnbtnNoChangeIntervalClick(false); });
    connect(rdoOutputPrinter, &QRadioButton::clicked, this, &TfrmOptionSetup::rdoOutputClick);
    connect(rdoOutputFile, &QRadioButton::clicked, this, &TfrmOptionSetup::rdoOutputClick);
    connect(btnSetupPrinter, &QPushButton::clicked, this, &TfrmOptionSetup::btnSetupPrinterClick);
    connect(btnOutput, &QPushButton::clicked, this, &TfrmOptionSetup::btnOutputClick);
    connect(btnFilter, &QPushButton::clicked, this, &TfrmOptionSetup::btnFilterClick);
    // An edit of the station and sensor selection counts like any other edit.
    connect(frmSitesSensors, &TSitesSensorsFrame::Changed, this, &TfrmOptionSetup::OnChange);
    // Leaving the filter box with another file name in it, or the same name
    // of a file changed since, loads the stations anew.
    connect(edtFilterFile, &QLineEdit::editingFinished, this, [this] { StationsRefreshIfStale(); });
    // A keyword shows its time in the pickers and disables them; only row 0 leaves the pickers
    // editable.
    connect(cboSinceTime, &QComboBox::currentIndexChanged, this, [this] {
        PreviewTimeKeyword(cboSinceTime, tpPeriodStartsDate, tpPeriodStartsTime);
        OnChange();
    });
    connect(cboUntilTime, &QComboBox::currentIndexChanged, this, [this] {
        PreviewTimeKeyword(cboUntilTime, tpPeriodEndsDate, tpPeriodEndsTime);
        OnChange();
    });
    // edtFilterFile is connected both here and to editingFinished above: each keystroke counts as
    // an edit, while the stations reload only when the box is left.
    for (QLineEdit* e : {edtBase, edtIntervalDay, edtInterval, edtAfterRun, edtOutputDir, edtFileName, edtFilterFile})
        connect(e, &QLineEdit::textChanged, this, &TfrmOptionSetup::OnChange);
    // A new folder name hides the previous folder error at once.
    connect(edtOutputDir, &QLineEdit::textChanged, lblOutputDir, &QLabel::hide);
    connect(cbxDateFrom, &QComboBox::currentTextChanged, this, &TfrmOptionSetup::OnChange);
    connect(cboPrinters, &QComboBox::currentIndexChanged, this, &TfrmOptionSetup::OnChange);
    connect(cboFormat, &QComboBox::currentIndexChanged, this, &TfrmOptionSetup::OnChange);
    for (QDateEdit* d : {tpPeriodStartsDate, tpPeriodEndsDate})
        connect(d, &QDateEdit::dateChanged, this, &TfrmOptionSetup::OnChange);
    for (QTimeEdit* t : {tpPeriodStartsTime, tpPeriodEndsTime})
        connect(t, &QTimeEdit::timeChanged, this, &TfrmOptionSetup::OnChange);
    // FillParamGrid blocks the grid's signals, so filling it does not count as an edit; only the
    // operator's changes do.
    connect(vlOtherParams, &QTableWidget::itemChanged, this, &TfrmOptionSetup::OnChange);
    // QDialog's close handling goes through reject(), which is overridden below to ask about
    // unsaved edits.
    connect(btnClose, &QPushButton::clicked, this, &TfrmOptionSetup::close);
    connect(btnHelp, &QPushButton::clicked, this, &TfrmOptionSetup::btnHelpClick);
    // F1 walks from the focused widget up through its parents to the first one with a help topic.
    // For example, the deadline box gives the wait-for-data topic, and a widget with no topic on
    // the way gives the setup topic.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] {
        for (QWidget* w = QApplication::focusWidget(); w && w != this; w = w->parentWidget()) {
            const QVariant topic = w->property(kHelpTopicProperty);
            if (topic.isValid()) return ShowHelpTopic(topic.toInt());
        }
        ShowHelpTopic(kHelpTopicSetup);
    });
}

void TfrmOptionSetup::Open() {
    // The destructor of the local below restores the cursor on every way out of Open, exceptions
    // included.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestoreCursor {
        ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    // Always opens on the Schedule page.
    pgcPages->setCurrentWidget(tabSchedule);
    // Stations and printers are loaded before any group is shown, so ShowGroup can select the
    // group's printer and rows.
    StationsRefreshCache();
    FillPrinters();
    // With no groups, a new, unnumbered pending group is shown and the selector stays empty.
    if (FGroups.Count() == 0) {
        FPendingGroup = std::make_unique<TVidUduzadevGroupItem>();
        ShowGroup(-1);
    } else {
        for (int i = 0; i < FGroups.Count(); ++i)
            cbxGroup->addItem(SelectorCaption(FGroups.Items(i)), FGroups.Items(i).RGIndex);
        cbxGroup->setCurrentIndex(0);
        ShowGroup(0);
    }
    UpdateActions();
    cbxGroup->setFocus();
}

// --- Operations -------------------------------------------------------------

void TfrmOptionSetup::OnChange() {
    // FGroupsChanged stays set from here on; FSaved returns to true only at a save or when another
    // group is shown.
    FSaved = false;
    FGroupsChanged = true;
    UpdateActions();
    UpdateNextRuns();
}

// Works on a copy built from the shown group with the current timing controls laid over it, so
// unsaved edits are previewed and the group itself is left alone. Up to kNextRunsShown runs are
// listed; a run fills the data columns only when it has a data range. The first reason that
// applies is shown under the list.
void TfrmOptionSetup::UpdateNextRuns() {
    lvNextRuns->clear();
    const TVidUduzadevGroupItem* shown = ShownGroup();
    QString why;
    if (!shown) {
        why = tr("No group is shown.");
    } else {
        const TDateTime now = Now();
        TVidUduzadevGroupItem g(now);
        // The copy starts as the shown group, and StoreTimingControls then overwrites what the
        // timing controls set.
        g.Assign(*shown);
        StoreTimingControls(g);
        try {
            const std::vector<TNextRun> runs = NextRuns(g, now, kNextRunsShown);
            for (const TNextRun& r : runs) {
                auto* item = new QTreeWidgetItem(lvNextRuns);
                item->setText(0, Q(FormatDateTime(kStartFromPattern, r.RunAt)));
                if (r.HasDataRange) {
                    item->setText(1, Q(FormatDateTime(kStartFromPattern, r.DataStart)));
                    item->setText(2, Q(FormatDateTime(kStartFromPattern, r.DataEnd)));
                }
            }
            if (!g.Enabled)
                why = tr("Not enabled: the group does not run. Tick \"Enable\" to see when it would.");
            else if (runs.empty())
                why = tr("No run times: the interval gives no schedule. Choose an interval, or enter one above zero.");
            else if (!g.Report.TimeRange)
                why = tr("The report takes no time range: each run reports what it reads when it runs.");
        } catch (const std::exception& e) {
            // NextRuns fails, for example, on a Start From outside the time scale; its message is
            // shown in place of the runs.
            why = tr("No run times: %1. Enter a Start From date and time between 1985 and 2053.").arg(Q(e.what()));
        }
    }
    lblNextRuns->setText(why);
    lblNextRuns->setVisible(!why.isEmpty());
    // The file preview is refreshed on every run refresh, so both previews follow each edit.
    UpdateNextFile();
}

// Shown only for file output. The next file name is built from the period that the copied group
// owes next, formatted with the folder, name pattern and format in the controls.
void TfrmOptionSetup::UpdateNextFile() {
    const TVidUduzadevGroupItem* shown = ShownGroup();
    if (!shown || !rdoOutputFile->isChecked()) {
        lblNextFile->clear();
        lblNextFile->hide();
        return;
    }
    const TDateTime now = Now();
    TVidUduzadevGroupItem g(now);
    g.Assign(*shown);
    StoreTimingControls(g);
    // The period the group owes next, evaluated as the scheduler does, from
    // no stale run state.
    g.Period = 0;
    g.NextRun = 0;
    g.CatchUpRun = 0;
    QString text;
    try {
        EvaluateStartFrom(g, now);
        // With no current format (-1), the first format is used: std::max(0, -1) is 0.
        const int format = std::max(0, cboFormat->currentIndex());
        const TOutputFileSpec spec{S(edtOutputDir->text()), S(edtFileName->text()),
                                   kOutputFormats[static_cast<std::size_t>(format)].Format, g.PeriodStart};
        // FAppDir is passed as the folder to fall back on, for example when the output folder box
        // is empty.
        text = tr("Next file: %1").arg(Q(BuildOutputFileName(spec, FAppDir)));
    } catch (const std::exception& e) {
        text = tr("Next file: not known (%1).").arg(Q(e.what()));
    }
    lblNextFile->setText(text);
    lblNextFile->show();
}

// Adds a trailing '/' when one is missing: "/opt/mv" becomes "/opt/mv/", while an empty directory
// stays empty. The file preview is then refreshed.
void TfrmOptionSetup::SetAppDir(const std::string& appDir) {
    FAppDir = appDir;
    if (!FAppDir.empty() && FAppDir.back() != '/') FAppDir += '/';
    UpdateNextFile();
}

// True for printer output, an empty folder or an existing directory. A path that exists but is not
// a directory gives an error and false. A missing folder is made only if the operator agrees and
// creating it succeeds; otherwise the reason stays shown under the folder box.
bool TfrmOptionSetup::OutputFolderReady() {
    lblOutputDir->hide();
    if (!rdoOutputFile->isChecked()) return true;
    const std::string folder(text::TrimControls(S(edtOutputDir->text())));
    if (folder.empty()) return true;  // the program's own folder
    namespace fs = std::filesystem;
    // The error_code overloads report filesystem errors through `ec` instead of throwing.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    const QString shown = Q(folder);
    if (fs::exists(folder, ec)) {
        lblOutputDir->setText(tr("\"%1\" is not a folder: the group is not saved. Choose a folder.").arg(shown));
        lblOutputDir->show();
        ShowMessage(this, TMessageKind::Error, tr("Output folder"), lblOutputDir->text());
        return false;
    }
    const auto answer = ShowMessage(
        this, {TMessageKind::Question, tr("Output folder"),
               tr("The output folder \"%1\" does not exist, so no report of this group could be written.\n\n"
                  "Create it now?")
                   .arg(shown),
               QMessageBox::Yes | QMessageBox::No});
    // No, Escape or closing the question all count as not agreeing.
    if (answer != QMessageBox::Yes) {
        lblOutputDir->setText(tr("The output folder \"%1\" does not exist: the group is not saved. Save again to "
                                 "create it, or choose another folder.")
                                  .arg(shown));
        lblOutputDir->show();
        return false;
    }
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        lblOutputDir->setText(tr("The output folder \"%1\" does not exist and cannot be made (%2): the group is not "
                                 "saved. Choose another folder, or one this program may write to.")
                                  .arg(shown, Q(ec ? ec.message() : std::string("not made"))));
        lblOutputDir->show();
        ShowMessage(this, TMessageKind::Error, tr("Output folder"), lblOutputDir->text());
        return false;
    }
    return true;
}

// The selector text built from the group's number and report title.
QString TfrmOptionSetup::SelectorCaption(const TVidUduzadevGroupItem& group) {
    return Q(GroupCaption(group.RGIndex, group.Report.Title));
}

// Delete and Delete All need at least one group. Save needs unsaved edits and a group shown,
// counting a pending one. Copy and Renumber need a group from the selector. The held line names
// the other group that holds this one's number, with both section names.
void TfrmOptionSetup::UpdateActions() {
    const bool any = FGroups.Count() > 0;
    const bool groupShown = (any && cbxGroup->currentIndex() >= 0) || FPendingGroup != nullptr;
    actDelete->setEnabled(any);
    actDeleteAll->setEnabled(any);
    actSave->setEnabled(!FSaved && groupShown);
    actCopy->setEnabled(FShownIndex >= 0);
    actRenumber->setEnabled(FShownIndex >= 0);
    const TVidUduzadevGroupItem* shown = FShownIndex >= 0 ? ShownGroup() : nullptr;
    const TVidUduzadevGroupItem* first = shown ? HeldByNumber(FGroups, *shown) : nullptr;
    // The first arg fills %1 with the number, and the two-string arg fills %2 and %3; for example,
    // group 3 of section "RptSchGroup:3" and this group's section "rptschgroup:3 ".
    if (first)
        lblHeld->setText(tr("Held: group %1 of section \"%2\" has this number too, so this group (section \"%3\") "
                            "does not run. Renumber it to run it.")
                             .arg(first->RGIndex)
                             .arg(Q(first->GroupName), Q(shown->GroupName)));
    lblHeld->setVisible(first != nullptr);
}

// Only the As Entered interval takes a day count and a time. For other kinds the boxes keep their
// text but are disabled.
void TfrmOptionSetup::UpdateIntervalControls() {
    const bool asEntered = cbxInterval->currentIndex() == IntervalIndex(TIntervalKind::AsEntered);
    edtIntervalDay->setEnabled(asEntered);
    spnbtnNoChangeInterval->setEnabled(asEntered);
    edtInterval->setEnabled(asEntered);
}

// Row 0 leaves the pickers enabled with their own values. Any other row evaluates the keyword and
// shows its time in the disabled pickers. A keyword outside the time scale, or no current row
// (-1), leaves the pickers showing what they had, and -1 also disables them.
void TfrmOptionSetup::PreviewTimeKeyword(QComboBox* list, QDateEdit* date, QTimeEdit* time) {
    const int index = list->currentIndex();
    if (index > 0) {
        try {
            const TDateTime value =
                EpochSecondsToDateTime(EvalTimeExpression(S(list->currentText()), EpochSeconds(0)));
            date->setDate(ToQDate(DateOf(value)));
            time->setTime(ToQTime(value));
        } catch (const std::exception&) {
            // Beyond the time scale: the pickers keep what they show.
        }
    }
    date->setEnabled(index == 0);
    time->setEnabled(index == 0);
}

// Puts every control at the default of an empty group: no report, disabled, base time 00:00:00,
// Daily, printer output, and a time range, filter, stations and parameters all disabled. The
// setters fire OnChange through their signals, so callers set FSaved afterwards.
void TfrmOptionSetup::ClearControls() {
    edtReportName->clear();
    chkEnable->setChecked(false);
    edtBase->setText("00:00:00");
    cbxInterval->setCurrentIndex(IntervalIndex(TIntervalKind::Daily));
    // Called directly because the index-changed signal does not fire when Daily is already the
    // current interval.
    UpdateIntervalControls();
    edtIntervalDay->setText("0");
    edtInterval->setText("00:00:00");
    edtAfterRun->clear();
    chkWaitForData->setChecked(false);
    spnDataDeadline->setValue(kDefaultDataDeadlineHours);
    spnDataDeadline->setEnabled(false);
    cbxDateFrom->setCurrentText("Now");
    rdoOutputPrinter->setChecked(true);
    // Called directly because setChecked does not emit clicked, so the printer and file controls
    // would otherwise keep their old enabled state.
    rdoOutputClick();
    SelectApplicationPrinter();
    edtOutputDir->clear();
    edtFileName->clear();
    grpTimeRange->setEnabled(false);
    cboSinceTime->setCurrentIndex(kRangeKeywords.indexOf("Yesterday"));
    cboUntilTime->setCurrentIndex(kRangeKeywords.indexOf("Today"));
    PreviewTimeKeyword(cboSinceTime, tpPeriodStartsDate, tpPeriodStartsTime);
    PreviewTimeKeyword(cboUntilTime, tpPeriodEndsDate, tpPeriodEndsTime);
    cboSinceTime->setEnabled(false);
    cboUntilTime->setEnabled(false);
    StationsClearSelected();
    StationsSetEnabled(false);
    SetFilterEnabled(false);
    FillParamGrid({});
    SetParamGridEnabled(false);
}

// An index outside the selector shows the pending group. When there is none, the controls are left
// as they are, but the shown index, FSaved, the actions and the previews are still updated.
// FReport is set first, because the capability checks below read it.
void TfrmOptionSetup::ShowGroup(int index) {
    TVidUduzadevGroupItem* g =
        index >= 0 && index < cbxGroup->count() ? &FGroups.Items(index) : FPendingGroup.get();
    if (g) {
        FReport.Assign(g->Report);
        ClearControls();
        edtReportName->setText(Q(FReport.Title));
        chkEnable->setChecked(g->Enabled);
        edtBase->setText(Q(FormatDateTime(kTimeOfDayFormat, g->BaseTime)));
        // A kind outside the list shows as Daily.
        const int interval = IntervalIndex(g->IntType);
        cbxInterval->setCurrentIndex(interval >= 0 ? interval : IntervalIndex(TIntervalKind::Daily));
        UpdateIntervalControls();
        // The stored interval is split into a whole day count and a time of day for the two boxes.
        const TIntervalParts parts = SplitInterval(g->Interval);
        edtIntervalDay->setText(QString::number(parts.Days));
        edtInterval->setText(Q(FormatDateTime(kTimeOfDayFormat, parts.TimeOfDay)));
        edtAfterRun->setText(Q(g->AfterRun));
        chkWaitForData->setChecked(g->WaitForData);
        spnDataDeadline->setValue(g->DataDeadlineHours);
        spnDataDeadline->setEnabled(g->WaitForData);
        cbxDateFrom->setCurrentText(Q(g->StartFrom));
        // Remembers the text as the combo shows it, so that StoreTimingControls writes StartFrom
        // back only when the operator has changed it.
        FShownStartFrom = cbxDateFrom->currentText();
        // Output kinds other than File show as Printer, which ClearControls has already checked.
        if (g->Output == TOutputKind::None || g->Output == TOutputKind::Printer) rdoOutputPrinter->setChecked(true);
        else if (g->Output == TOutputKind::File) rdoOutputFile->setChecked(true);
        rdoOutputClick();
        // The group's printer when it is installed, matched without case; otherwise the
        // application printer.
        if (!SelectPrinter(Q(g->Printer))) SelectApplicationPrinter();
        edtOutputDir->setText(Q(g->OutputDir));
        edtFileName->setText(Q(g->OutputName));
        // A format outside the list exports as PDF.
        const int format = OutputFormatIndex(g->OutputFormat);
        cboFormat->setCurrentIndex(format >= 0 ? format : 0);
        // Without a time range, the range controls keep ClearControls' defaults and stay disabled.
        if (FReport.TimeRange) {
            grpTimeRange->setEnabled(true);
            cboSinceTime->setEnabled(true);
            cboUntilTime->setEnabled(true);
            // A stored keyword missing from the list leaves no current row, and PreviewTimeKeyword
            // then disables the pickers.
            cboSinceTime->setCurrentIndex(FindItemNoCase(cboSinceTime, g->TimeFrom));
            cboUntilTime->setCurrentIndex(FindItemNoCase(cboUntilTime, g->TimeTo));
            // The pickers get the absolute times first; the preview below then replaces them for a
            // keyword and keeps them for row 0.
            tpPeriodStartsDate->setDate(ToQDate(g->AbsTimeFrom));
            tpPeriodStartsTime->setTime(ToQTime(g->AbsTimeFrom));
            tpPeriodEndsDate->setDate(ToQDate(g->AbsTimeTo));
            tpPeriodEndsTime->setTime(ToQTime(g->AbsTimeTo));
            PreviewTimeKeyword(cboSinceTime, tpPeriodStartsDate, tpPeriodStartsTime);
            PreviewTimeKeyword(cboUntilTime, tpPeriodEndsDate, tpPeriodEndsTime);
        }
        if (FReport.Filter) {
            SetFilterEnabled(true);
            // The text is set only when it differs, so no textChanged, and so no OnChange, fires
            // for an unchanged name. For a report without a filter, the box is emptied.
            if (edtFilterFile->text() != Q(g->Filter)) edtFilterFile->setText(Q(g->Filter));
        } else if (!edtFilterFile->text().isEmpty()) {
            edtFilterFile->clear();
        }
        // The station cache is reloaded only when the filter in the box is not the one already
        // loaded, or its file has changed.
        StationsRefreshIfStale();
        if (FReport.SiteLists || FReport.SensorLists) {
            StationsSetEnabled(true);
            StationsRebuildTree();
        }
        StationsFillFromGroup(*g);
        // The report file decides which parameters are offered; the group's
        // own lists change only when the operator saves, so that opening a
        // group whose report file is out of reach drops none of its values.
        std::vector<std::string> params = g->OtherParams;
        std::vector<std::string> special = g->SpecialParams;
        FChooser.DiscoverReportParameters(g->Report, params, special);
        FillParamGrid(params);
        SetParamGridEnabled(!params.empty());
        // FSpecialParams comes from the discovery, so a save stores the report's current special
        // parameters.
        FSpecialParams = special;
        ApplyStartFromCapability(FSpecialParams);
    }
    // -1 when the pending group is shown.
    FShownIndex = cbxGroup->currentIndex();
    // Set after filling, because the setters above went through OnChange.
    FSaved = true;
    UpdateActions();
    UpdateNextRuns();
}

// Throws ESetupError; the callers catch it and show it through ShowSetupError.
void TfrmOptionSetup::ValidateControls() const {
    if (edtReportName->text().trimmed().isEmpty()) throw ESetupError("Please select a report.");
    if (!rdoOutputPrinter->isChecked() && !rdoOutputFile->isChecked())
        throw ESetupError("Please select printer or file output.");
}

// Writes the controls into the shown group. Stations and parameters are cleared and then taken
// from the frame and the grid. A pending group gets the lowest free number, its section name and a
// new id, and then joins FGroups and the selector. When no number is free, it stays pending.
void TfrmOptionSetup::SaveGroup() {
    ValidateControls();
    TVidUduzadevGroupItem* target = ShownGroup();
    if (!target) return;
    TVidUduzadevGroupItem& g = *target;
    StoreTimingControls(g);
    g.AfterRun = S(edtAfterRun->text());
    g.WaitForData = chkWaitForData->isChecked();
    g.DataDeadlineHours = spnDataDeadline->value();
    if (cbxDateFrom->currentText() == FShownStartFrom) {
        // Unchanged since the group's value was put in: that value may have
        // moved on meanwhile (a job ended), and writing the old text back
        // would run delivered periods again. Show the current one instead.
        const QSignalBlocker quiet(cbxDateFrom);
        cbxDateFrom->setCurrentText(Q(g.StartFrom));
    }
    FShownStartFrom = cbxDateFrom->currentText();
    // ValidateControls has already made sure that one of the two radio buttons is checked.
    g.Output = rdoOutputPrinter->isChecked() ? TOutputKind::Printer
               : rdoOutputFile->isChecked()  ? TOutputKind::File
                                              : TOutputKind::None;
    g.Printer = S(cboPrinters->currentText());
    g.OutputDir = S(edtOutputDir->text());
    g.OutputName = S(edtFileName->text());
    g.OutputFormat = kOutputFormats[static_cast<std::size_t>(cboFormat->currentIndex())].Format;
    g.Filter = S(edtFilterFile->text());
    g.Stations.clear();
    g.Sensors.clear();
    g.OtherParams.clear();
    g.SpecialParams.clear();
    StationsStoreIntoGroup(g);
    g.OtherParams = ParamGridLines();
    g.SpecialParams = FSpecialParams;
    if (FShownIndex == -1) {
        if (const int n = FreeGroupNumber(SelectorTexts())) {
            g.RGIndex = n;
            g.GroupName = kGroupNamePrefix + std::to_string(n);
            g.GroupId = NewGroupId();
            // `g` refers to the object FPendingGroup owned; moving the unique_ptr into FGroups
            // keeps the object at the same address, so `g` stays valid below.
            FGroups.Add(std::move(FPendingGroup));
            cbxGroup->addItem(SelectorCaption(g), n);
            cbxGroup->setCurrentIndex(cbxGroup->count() - 1);
            FShownIndex = cbxGroup->currentIndex();
        }
    }
    // The report may be another one now.
    if (FShownIndex >= 0) cbxGroup->setItemText(FShownIndex, SelectorCaption(g));
    FSaved = true;
    UpdateActions();
}

// Shared by SaveGroup and both previews. Base time and Start From are written only when they parse
// or have changed, and the time range only when the report takes one. JoinInterval takes the
// current interval together with whichever of the day count and time parse.
void TfrmOptionSetup::StoreTimingControls(TVidUduzadevGroupItem& g) const {
    g.Report.Assign(FReport);
    g.Enabled = chkEnable->isChecked();
    if (const auto base = TryStrToTime(S(edtBase->text()))) g.BaseTime = *base;
    // Both lists always have a current item.
    g.IntType = kIntervalKinds[static_cast<std::size_t>(cbxInterval->currentIndex())].Kind;
    g.Interval = JoinInterval(g.Interval, ReadInteger(edtIntervalDay->text()), TryStrToTime(S(edtInterval->text())));
    if (cbxDateFrom->currentText() != FShownStartFrom) g.StartFrom = S(cbxDateFrom->currentText());
    if (FReport.TimeRange) {
        g.TimeFrom = S(cboSinceTime->currentText());
        g.TimeTo = S(cboUntilTime->currentText());
        g.AbsTimeFrom = FromPickers(tpPeriodStartsDate, tpPeriodStartsTime);
        g.AbsTimeTo = FromPickers(tpPeriodEndsDate, tpPeriodEndsTime);
    }
    g.SpecialParams = FSpecialParams;
}

// Runs after a different report is chosen. It enables the range, filter, stations and grid for
// what the new report takes, and clears the station selection. Parameters are found from empty
// lists, so values kept for the old report are dropped. The special parameters are kept only if
// Start From stays enabled.
void TfrmOptionSetup::ApplyReportCapabilities() {
    grpTimeRange->setEnabled(FReport.TimeRange);
    cboSinceTime->setEnabled(FReport.TimeRange);
    cboUntilTime->setEnabled(FReport.TimeRange);
    PreviewTimeKeyword(cboSinceTime, tpPeriodStartsDate, tpPeriodStartsTime);
    PreviewTimeKeyword(cboUntilTime, tpPeriodEndsDate, tpPeriodEndsTime);
    SetFilterEnabled(FReport.Filter);
    const bool stations = FReport.SiteLists || FReport.SensorLists;
    StationsSetEnabled(stations);
    StationsClearSelected();
    if (stations) StationsRebuildTree();
    std::vector<std::string> params, special;
    FChooser.DiscoverReportParameters(FReport, params, special);
    FillParamGrid(params);
    SetParamGridEnabled(!params.empty());
    FSpecialParams.clear();
    ApplyStartFromCapability(special);
    if (cbxDateFrom->isEnabled()) FSpecialParams = special;
    // The title as it reads: its own letters must not be taken for date tokens.
    if (edtFileName->text().trimmed().isEmpty()) edtFileName->setText(Q(LiteralNamePart(FReport.Title)) + " yy-mm-dd");
    OnChange();
}

// --- Actions ----------------------------------------------------------------

void TfrmOptionSetup::actNewExecute() {
    // A new numbered group is added to FGroups and the selector at once, replacing any pending
    // group, and shown with default controls. With no free number (0), nothing happens.
    if (!ConfirmLeaveGroup()) return;
    const int n = FreeGroupNumber(SelectorTexts());
    if (n == 0) return;
    AppendNumberedGroup(n);
    FPendingGroup.reset();
    ClearControls();
    cbxGroup->setCurrentIndex(cbxGroup->count() - 1);
    ShowGroup(cbxGroup->currentIndex());
    FSaved = true;
    UpdateActions();
}

void TfrmOptionSetup::actCopyExecute() {
    // The source row is taken before ConfirmLeaveGroup, which may save the shown group first.
    const int source = FShownIndex;
    if (!ConfirmLeaveGroup()) return;
    const int n = FreeGroupNumber(SelectorTexts());
    if (n == 0) return;
    TVidUduzadevGroupItem& copy = AppendNumberedGroup(n);
    FPendingGroup.reset();
    ClearControls();
    cbxGroup->setCurrentIndex(cbxGroup->count() - 1);
    // The copy takes all of the source's settings, then its own number, section name and id.
    if (source >= 0) {
        copy.Assign(FGroups.Items(source));
        copy.GroupName = kGroupNamePrefix + std::to_string(n);
        copy.RGIndex = n;
        // A copy is another group: the period ledger must not count the
        // source's periods as its own.
        copy.GroupId = NewGroupId();
    }
    ShowGroup(cbxGroup->currentIndex());
    FSaved = false;  // offer Save: the copy is what the operator works on next
    UpdateActions();
}

void TfrmOptionSetup::actRenumberExecute() {
    // AskGroupNumber, when set, replaces the input box, for example in tests. Otherwise the box
    // offers the suggested free number, or the current one when none is free, within 1 to
    // kMaxGroupNumber. Cancelling changes nothing, and a rejected number is shown as an error.
    if (FShownIndex < 0 || FShownIndex >= FGroups.Count()) return;
    const TVidUduzadevGroupItem& g = FGroups.Items(FShownIndex);
    const int suggested = FreeNumberFor(g);
    std::optional<int> number;
    if (AskGroupNumber) {
        number = AskGroupNumber(g.RGIndex, suggested);
    } else {
        bool ok = false;
        const int n = QInputDialog::getInt(this, tr("Renumber"),
                                           tr("New number of group %1 (1 to 999, not used by another group):")
                                               .arg(g.RGIndex),
                                           suggested > 0 ? suggested : g.RGIndex, 1, kMaxGroupNumber, 1, &ok);
        if (ok) number = n;
    }
    if (!number) return;
    try {
        RenumberShownGroup(*number);
    } catch (const std::exception& e) {
        ShowSetupError(e);
    }
}

// The lowest number from 1 to kMaxGroupNumber that no other group uses as its number or in its
// section name. The group itself is skipped, so it may be offered its own number. For example,
// with groups 1, 2 and 4, group 4 is offered 3; with no free number the result is 0.
int TfrmOptionSetup::FreeNumberFor(const TVidUduzadevGroupItem& group) const {
    for (int n = 1; n <= kMaxGroupNumber; ++n) {
        const std::string name = SameNameText(kGroupNamePrefix + std::to_string(n));
        bool taken = false;
        for (int i = 0; i < FGroups.Count() && !taken; ++i) {
            const TVidUduzadevGroupItem& other = FGroups.Items(i);
            taken = &other != &group && (other.RGIndex == n || SameNameText(other.GroupName) == name);
        }
        if (!taken) return n;
    }
    return 0;
}

// Checks the range, then every other group's number and section name, compared trimmed and without
// case. Only then are the number, section name, selector text and item data changed. FSaved is
// left alone, while FGroupsChanged is set.
void TfrmOptionSetup::RenumberShownGroup(int number) {
    if (FShownIndex < 0 || FShownIndex >= FGroups.Count()) throw ESetupError("Please select a group to renumber.");
    TVidUduzadevGroupItem& g = FGroups.Items(FShownIndex);
    if (number < 1 || number > kMaxGroupNumber)
        throw ESetupError("Group numbers run from 1 to " + std::to_string(kMaxGroupNumber) + ".");
    const std::string name = kGroupNamePrefix + std::to_string(number);
    for (int i = 0; i < FGroups.Count(); ++i) {
        const TVidUduzadevGroupItem& other = FGroups.Items(i);
        if (&other == &g) continue;
        if (other.RGIndex == number)
            throw ESetupError("Group number " + std::to_string(number) +
                              " is taken by another group. Choose a free number.");
        // The number names the section the group is saved in.
        if (SameNameText(other.GroupName) == SameNameText(name))
            throw ESetupError("The section name \"" + name + "\" belongs to group " + std::to_string(other.RGIndex) +
                              ". Choose another number.");
    }
    g.RGIndex = number;
    g.GroupName = name;
    cbxGroup->setItemText(FShownIndex, SelectorCaption(g));
    cbxGroup->setItemData(FShownIndex, number);
    FGroupsChanged = true;
    UpdateActions();
}

void TfrmOptionSetup::actDeleteExecute() {
    const int i = cbxGroup->currentIndex();
    if (i < 0) return;
    // The group by number and report, as the selector shows it: the operator
    // may not be looking at the selector when pressing Delete.
    const TVidUduzadevGroupItem& doomed = FGroups.Items(i);
    // The message names the group by number and title, as the selector does.
    const QString which = tr("Group %1").arg(Q(GroupWithTitle(doomed.RGIndex, doomed.Report.Title)));
    if (ShowMessage(this, {TMessageKind::Question, tr("Confirm"),
                           tr("Are you sure you want to delete this Group?") + "\n\n" + which,
                           QMessageBox::Ok | QMessageBox::Cancel}) != QMessageBox::Ok)
        return;
    const int count = cbxGroup->count();
    cbxGroup->removeItem(i);
    // The hook sees the group before FGroups.Delete removes it.
    if (OnGroupDeleting) OnGroupDeleting(FGroups.Items(i));
    FGroups.Delete(i);
    // The same row is selected unless the last row was removed. For example, removing row 1 of 3
    // selects row 1 (formerly row 2), and removing row 2 of 3 selects the new last row, 1.
    cbxGroup->setCurrentIndex(i < count - 1 ? i : cbxGroup->count() - 1);
    // Set so that cbxGroupChange does not offer to save edits of the deleted group.
    FSaved = true;
    cbxGroupChange();
}

void TfrmOptionSetup::actDeleteAllExecute() {
    if (ShowMessage(this, {TMessageKind::Question, tr("Confirm"), tr("Are you sure you want to delete all the Groups?"),
                           QMessageBox::Ok | QMessageBox::Cancel}) != QMessageBox::Ok)
        return;
    // Backwards, so the indexes still to be removed stay valid in both the selector and FGroups.
    for (int i = cbxGroup->count() - 1; i >= 0; --i) {
        cbxGroup->removeItem(i);
        if (OnGroupDeleting) OnGroupDeleting(FGroups.Items(i));
        FGroups.Delete(i);
    }
    FSaved = true;
    // With no row selected, cbxGroupChange shows a new pending group.
    cbxGroup->setCurrentIndex(-1);
    cbxGroupChange();
}

// Validation, folder and save errors are shown, and Save stays enabled for another try.
void TfrmOptionSetup::actSaveExecute() {
    try {
        ValidateControls();
        if (!OutputFolderReady()) return;
        SaveGroup();
    } catch (const std::exception& e) {
        ShowSetupError(e);
    }
    UpdateActions();
}

// The wanted row is read before ConfirmLeaveGroup, because saving a pending group there appends a
// row and selects it. When the operator cancels, the selector goes back to the row shown.
void TfrmOptionSetup::cbxGroupChange() {
    const int wanted = cbxGroup->currentIndex();
    if (!ConfirmLeaveGroup()) {
        cbxGroup->setCurrentIndex(FShownIndex);
        return;
    }
    // Saving a pending group adds it to the selector: go to the entry picked.
    if (wanted < cbxGroup->count()) cbxGroup->setCurrentIndex(wanted);
    // After No, the edits are dropped by showing the new group.
    FSaved = true;
    FShownIndex = cbxGroup->currentIndex();
    if (FShownIndex < 0) {
        FPendingGroup = std::make_unique<TVidUduzadevGroupItem>();
        ShowGroup(-1);
    } else {
        FPendingGroup.reset();
        ShowGroup(FShownIndex);
    }
}

// The chooser's answer counts only when it is another report (another Key), so picking the same
// report again keeps the parameters, stations and range.
void TfrmOptionSetup::btnBrowseReportClick() {
    if (!FChooser.ChooseReport()) return;
    const TReportItem& picked = FChooser.SelectedReport();
    if (picked.Key == FReport.Key) return;
    FReport.Assign(picked);
    edtReportName->setText(Q(FReport.Title));
    ApplyReportCapabilities();
    OnChange();
}

// A count that is not a whole number is refused with an error. Up from 365 wraps to 0, down from 0
// wraps to 365, and 10 goes to 11 or 9.
void TfrmOptionSetup::spnbtnNoChangeIntervalClick(bool up) {
    const std::optional<int> count = ReadInteger(edtIntervalDay->text());
    if (!count) {
        ShowMessage(this, TMessageKind::Error, tr("Error"), tr("Error 1504: Invalid day value"));
        return;
    }
    int next = 0;
    if (up) next = *count == kMaxDayCount ? 0 : *count + 1;
    else next = *count == 0 ? kMaxDayCount : *count - 1;
    edtIntervalDay->setText(QString::number(next));
    OnChange();
}

// Enables either the printer controls or the file controls. It is also called directly after
// setChecked, which does not emit clicked.
void TfrmOptionSetup::rdoOutputClick() {
    const bool printer = rdoOutputPrinter->isChecked();
    cboPrinters->setEnabled(printer);
    btnSetupPrinter->setEnabled(printer);
    edtOutputDir->setEnabled(!printer);
    btnOutput->setEnabled(!printer);
    edtFileName->setEnabled(!printer);
    cboFormat->setEnabled(!printer);
    OnChange();
}

// Opens the print dialog on the application printer, and an accepted choice becomes the
// application printer. The list is filled again; accepting selects the new printer, while
// cancelling keeps the printer chosen before unless it is gone.
void TfrmOptionSetup::btnSetupPrinterClick() {
    const QString before = cboPrinters->currentText();
    QPrinter printer;
    const std::string current = ApplicationPrinter();
    if (!current.empty()) printer.setPrinterName(Q(current));
    QPrintDialog dialog(&printer, this);
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted && !printer.printerName().isEmpty()) SetApplicationPrinter(S(printer.printerName()));
    FillPrinters();
    // A cancelled dialog leaves the group's printer as it was chosen.
    if (accepted || !SelectPrinter(before)) SelectApplicationPrinter();
    OnChange();
}

// Starts in the folder from the box when it exists. The choice is converted to native separators,
// and a folder equal to the current one, ignoring case, changes nothing.
void TfrmOptionSetup::btnOutputClick() {
    const QString preset = edtOutputDir->text();
    QFileDialog dialog(this, tr("Output Dir"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!preset.isEmpty() && QDir(preset).exists()) dialog.setDirectory(preset);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString picked = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    if (picked.compare(preset, Qt::CaseInsensitive) == 0) return;
    edtOutputDir->setText(picked);
    OnChange();
}

// The filter name is taken only when the dialog closed with OK and its text is saved.
void TfrmOptionSetup::btnFilterClick() {
    TfrmFilterSelect window(this, FDatabase);
    if (window.exec() != QDialog::Accepted) return;
    QString name;
    if (!window.GetFilterFileName(name)) return;
    edtFilterFile->setText(name);
    StationsRefreshIfStale();  // the file may have been saved anew under the same name
}

void TfrmOptionSetup::btnHelpClick() { ShowHelpTopic(kHelpTopicSetup); }

// Escape and Close both come here; when the operator cancels the save question, the window stays
// open.
void TfrmOptionSetup::reject() {
    if (!ConfirmLeaveGroup()) return;
    QDialog::reject();
}

// A double click on the read-only report box works as Browse while Browse is enabled, and the
// event goes no further.
bool TfrmOptionSetup::eventFilter(QObject* watched, QEvent* e) {
    if (watched == edtReportName && e->type() == QEvent::MouseButtonDblClick && btnBrowseReport->isEnabled()) {
        btnBrowseReportClick();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// --- Helpers ------------------------------------------------------------------

bool TfrmOptionSetup::ConfirmLeaveGroup() {
    // Yes saves, and returns false if validation, the folder or the save fails, so the caller
    // stays on this group. No returns true and the caller drops the edits. Cancel or closing the
    // question returns false.
    if (FSaved) return true;
    switch (ShowMessage(this, {TMessageKind::Information, tr("Information"), tr("Save all current parameters?"),
                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel})) {
    case QMessageBox::Yes:
        try {
            ValidateControls();
            if (!OutputFolderReady()) return false;
            SaveGroup();
            return true;
        } catch (const std::exception& e) {
            ShowSetupError(e);
            return false;
        }
    case QMessageBox::No: return true;
    default: return false;
    }
}

void TfrmOptionSetup::ShowSetupError(const std::exception& e) {
    ShowMessage(this, TMessageKind::Error, tr("Error"), tr("Error 1700: ") + QString::fromUtf8(e.what()));
}

// A selector row beyond FGroups gives null; -1 gives the pending group, which may be null too.
TVidUduzadevGroupItem* TfrmOptionSetup::ShownGroup() const {
    if (FShownIndex >= 0) return FShownIndex < FGroups.Count() ? &FGroups.Items(FShownIndex) : nullptr;
    return FPendingGroup.get();
}

// The group numbers from the selector's item data, for example {"1", "2", "5"}, from which
// FreeGroupNumber chooses.
std::vector<std::string> TfrmOptionSetup::SelectorTexts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < cbxGroup->count(); ++i) texts.push_back(std::to_string(cbxGroup->itemData(i).toInt()));
    return texts;
}

// The group is added at the end of both FGroups and the selector, so the two stay in the same
// order.
TVidUduzadevGroupItem& TfrmOptionSetup::AppendNumberedGroup(int number) {
    auto group = std::make_unique<TVidUduzadevGroupItem>();
    group->RGIndex = number;
    group->GroupName = kGroupNamePrefix + std::to_string(number);
    group->GroupId = NewGroupId();
    TVidUduzadevGroupItem& added = FGroups.Add(std::move(group));
    cbxGroup->addItem(SelectorCaption(added), number);
    return added;
}

// The list is rebuilt from the installed printers, and the application printer is selected again.
void TfrmOptionSetup::FillPrinters() {
    cboPrinters->clear();
    for (const TRpeInstalledPrinter& p : TRpeCupsPrinters().Printers()) cboPrinters->addItem(Q(p.Name));
    SelectApplicationPrinter();
}

// An empty list is left alone. Otherwise the application printer is selected, or the first row
// when it is not listed.
void TfrmOptionSetup::SelectApplicationPrinter() {
    if (cboPrinters->count() == 0) return;
    if (!SelectPrinter(Q(ApplicationPrinter()))) cboPrinters->setCurrentIndex(0);
}

// Matched without case; an empty name is never found.
bool TfrmOptionSetup::SelectPrinter(const QString& name) {
    if (name.isEmpty()) return false;
    for (int i = 0; i < cboPrinters->count(); ++i) {
        if (cboPrinters->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            cboPrinters->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// Each line is split at its first '=': "pSite=12" gives "pSite" and "12", "pExpr=a=b" gives
// "pExpr" and "a=b", and a line without '=' becomes a name with an empty value.
void TfrmOptionSetup::FillParamGrid(const std::vector<std::string>& lines) {
    const QSignalBlocker block(vlOtherParams);
    vlOtherParams->setRowCount(0);
    for (const std::string& line : lines) {
        const auto eq = line.find('=');
        auto* name = new QTableWidgetItem(Q(line.substr(0, eq)));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* value = new QTableWidgetItem(eq == std::string::npos ? QString() : Q(line.substr(eq + 1)));
        const int row = vlOtherParams->rowCount();
        vlOtherParams->insertRow(row);
        vlOtherParams->setItem(row, 0, name);
        vlOtherParams->setItem(row, 1, value);
    }
    vlOtherParams->resizeColumnToContents(0);
}

// The reverse of FillParamGrid: each row becomes "name=value", so an empty value gives "pSite=".
std::vector<std::string> TfrmOptionSetup::ParamGridLines() const {
    std::vector<std::string> lines;
    for (int row = 0; row < vlOtherParams->rowCount(); ++row) {
        const QTableWidgetItem* name = vlOtherParams->item(row, 0);
        const QTableWidgetItem* value = vlOtherParams->item(row, 1);
        lines.push_back(S(name ? name->text() : QString()) + "=" + S(value ? value->text() : QString()));
    }
    return lines;
}

// When Start From is disabled, it is also set to "Now"; ApplyReportCapabilities then keeps no
// special parameters.
void TfrmOptionSetup::ApplyStartFromCapability(const std::vector<std::string>& special) {
    // Without a time range and without "pReportTime" the report has no
    // period of its own: it always starts from now.
    const bool takesTime = FReport.TimeRange || std::find(special.begin(), special.end(), kReportTimeParam) !=
                                                    special.end();
    if (!takesTime) cbxDateFrom->setCurrentText("Now");
    cbxDateFrom->setEnabled(takesTime);
    lblDateFrom->setEnabled(takesTime);
}

void TfrmOptionSetup::SetFilterEnabled(bool enabled) {
    lblFilterFile->setEnabled(enabled);
    edtFilterFile->setEnabled(enabled);
    btnFilter->setEnabled(enabled);
}

void TfrmOptionSetup::SetParamGridEnabled(bool enabled) {
    grpCustomParams->setEnabled(enabled);
    vlOtherParams->setEnabled(enabled);
}

void TfrmOptionSetup::ShowHelpTopic(int topic) {
    if (FShowHelp) FShowHelp(topic);
}

// --- Station frame ------------------------------------------------------------

void TfrmOptionSetup::StationsRefreshCache() {
    // FLoadedFilter records which filter the frame actually loaded.
    frmSitesSensors->RefreshSites(edtFilterFile->text());
    FLoadedFilter = S(frmSitesSensors->LoadedFilter());
}

// The frame decides whether its cache is stale for this name.
void TfrmOptionSetup::StationsRefreshIfStale() {
    if (!frmSitesSensors->IsFilterLoaded(edtFilterFile->text())) StationsRefreshCache();
}

void TfrmOptionSetup::StationsRebuildTree() { frmSitesSensors->RebuildTree(); }

void TfrmOptionSetup::StationsClearSelected() {
    // The report's lists are passed first, so the frame knows which lists the report takes before
    // its selection is cleared.
    frmSitesSensors->SetReportLists(FReport.SiteLists, FReport.SensorLists);
    frmSitesSensors->ClearSelectedList();
}

void TfrmOptionSetup::StationsFillFromGroup(const TVidUduzadevGroupItem& group) {
    // The report's lists are passed first, so the frame fills the rows for the lists this report
    // takes.
    frmSitesSensors->SetReportLists(FReport.SiteLists, FReport.SensorLists);
    frmSitesSensors->FillRows(group);
}

void TfrmOptionSetup::StationsStoreIntoGroup(TVidUduzadevGroupItem& group) const { frmSitesSensors->StoreRows(group); }

void TfrmOptionSetup::StationsSetEnabled(bool enabled) { grpSitesSensors->setEnabled(enabled); }

}  // namespace mv::ui
