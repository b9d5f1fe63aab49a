#include "ui/ScheduleMain.h"

#include "core/runtime/StatusMessages.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/schedule/ScheduleFile.h"
#include "platform/tempfiles/StaleTemporaries.h"
#include "ui/dialogs/PollForm.h"
#include "ui/common/HelpViewer.h"
#include "ui/common/MessageBoxes.h"
#include "ui/common/QtMainLoop.h"
#include "ui/db/MyLogin.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/dialogs/ExitConfirm.h"
#include "ui/dialogs/Notifications.h"
#include "ui/ledger/PeriodLedger.h"
#include "ui/select/SelectReports.h"
#include "ui/setup/ScheduleSetup.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <QToolBar>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>
#include <utility>

namespace mv::ui {

QString LongHint(const QString& hint) {
    const auto bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.mid(bar + 1);
}

QString ShortHint(const QString& hint) {
    const auto bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.left(bar);
}

namespace {

// The icon of "&Log Status Messages": the plain icon while not logging, the
// same with a green tick in its lower right corner while logging.
QIcon LogMessagesIcon(const QIcon& plain) {
    QIcon icon;
    for (const int size : {16, 24, 32}) {
        const QPixmap off = plain.pixmap(size, size);
        QPixmap on = off;
        QPainter p(&on);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0x10, 0x90, 0x20), std::max(2.0, size / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const double s = size;
        const QPointF tick[] = {{s * 0.45, s * 0.70}, {s * 0.62, s * 0.88}, {s * 0.95, s * 0.45}};
        p.drawPolyline(tick, 3);
        p.end();
        icon.addPixmap(off, QIcon::Normal, QIcon::Off);
        icon.addPixmap(on, QIcon::Normal, QIcon::On);
    }
    return icon;
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs `body`; an exception becomes the status message "Error 1700: ...".
template <class F>
void GuardStatus(TStatusLog& log, F&& body) {
    try {
        body();
    } catch (const std::exception& ex) {
        log.PostStatus(std::string("Error 1700: ") + ex.what());
    } catch (...) {
        log.PostStatus("Error 1700: unknown error");
    }
}

}  // namespace

// Status messages posted on other threads are drained by a queued call on
// the window's event loop; posting never waits here.
class TfrmVidUduzadevrMain::TWaker final : public IStatusWaker {
public:
    explicit TWaker(TfrmVidUduzadevrMain* window) : FWindow(window) {}
    void RequestDrain() override {
        QMetaObject::invokeMethod(
            FWindow, [w = FWindow] { w->FStatusLog->DrainStatus(); }, Qt::QueuedConnection);
    }

private:
    TfrmVidUduzadevrMain* FWindow;
};

// The file-save dialog of "&Log Status Messages"; lives with the window so
// that it remembers its folder between uses.
class TfrmVidUduzadevrMain::TLogDialog final : public ILogFileDialog {
public:
    explicit TLogDialog(QWidget* parent) : FParent(parent) {}
    std::string InitialDir() const override { return FInitialDir; }
    void SetInitialDir(const std::string& dir) override { FInitialDir = dir; }
    std::optional<std::string> Execute(std::string_view title, std::string_view filter,
                                       std::string_view defaultExt) override {
        QFileDialog dialog(FParent, Q(title), Q(FLastDir.empty() ? FInitialDir : FLastDir));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(QtFileFilters(filter));
        dialog.setDefaultSuffix(Q(defaultExt));
        dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the log is appended to
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        FLastDir = dialog.directory().absolutePath().toStdString();
        return dialog.selectedFiles().first().toStdString();
    }

private:
    QWidget* FParent;
    std::string FInitialDir;
    std::string FLastDir;
};

QStringList QtFileFilters(std::string_view filter) {
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out;
}

TfrmVidUduzadevrMain::TfrmVidUduzadevrMain(TMainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), FOptions(std::move(options)) {
    // Controls with their design values; the timers tick once the event
    // loop runs.
    CreateControls();
    // The database is connected at the first showing (FirstShow), not here.
    FFirstShow = true;
    // The status log, with the memo and the waker.
    FStatusLog = std::make_shared<TStatusLog>();
    FWaker = std::make_unique<TWaker>(this);
    FStatusLog->Attach(this, FWaker.get());
    if (FOptions.Headless && platform::StdErrIsJournal()) {
        // Run by the service manager: lines go to the journal with a
        // priority and the group and period as fields.
        FStatusLog->SetEcho([](const std::string& line) {
            const auto at = line.find("    ");
            const std::string_view text = at == std::string::npos ? std::string_view(line) : std::string_view(line).substr(at + 4);
            if (!platform::SendToJournal(platform::JournalEntryOf(line, IsProgressMessage(text))))
                TStatusLog::StdErrEcho()(line);
        });
    } else if (FOptions.Headless) {
        FStatusLog->SetEcho(TStatusLog::StdErrEcho());
    }
    // (Hints go to the status bar through event().)
    // The files beside the executable.
    FAppDir = FOptions.AppDir;
    if (FAppDir.empty()) FAppDir = QCoreApplication::applicationDirPath().toStdString();
    if (FAppDir.back() != '/') FAppDir += '/';
    FScheduleFileName = FAppDir + TScheduleFile::kFileName;
    FHelpFile = (FOptions.DataDir.empty() ? FAppDir : FOptions.DataDir) + kHelpFileName;
    FLogDialog = std::make_unique<TLogDialog>(this);
    // The report selection window, hidden, with the report catalog, and
    // the report engine of its bindings. An engine that cannot be opened
    // is shown; the scheduler still starts, because every report job opens
    // its own engine binding and reports the failure for its group while
    // keeping the period. Nothing is missing then: the selection window
    // and its catalog exist, only its bindings are closed and try again
    // when they are used (report properties then show error 1216).
    FSelectReports = std::make_unique<TfrmSelectReports>(FAppDir, this);
    if (!FSelectReports->CatalogError().empty())
        FStatusLog->PostStatus("Error 1700: " + FSelectReports->CatalogError());
    FSelectReports->SetOnViewStyleTaken([this](int style) {
        if (FScheduleFile) FScheduleFile->SetListViewStyle(style);
    });
    if (FOptions.OpenReportEngine) {
        try {
            FOptions.OpenReportEngine(FSelectReports->rpeMain);
            FOptions.OpenReportEngine(FSelectReports->rpeViewer);
        } catch (const std::exception& ex) {
            FStartupError = ex.what();
            ShowMessage(this, TMessageKind::Error, QString(), QString::fromStdString(FStartupError));
        }
    }
    // The schedule file, the runtime and the detail level; then the menu
    // and timer handlers, which need them.
    LoadStartup();
    ConnectHandlers();
    UpdateActions();
}

TfrmVidUduzadevrMain::~TfrmVidUduzadevrMain() {
    if (!FClosed) FinishClose();
}

void TfrmVidUduzadevrMain::CreateControls() {
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setFont(QFont(QStringLiteral("Arial"), 8));
    move(kDefaultLeft, kDefaultTop);
    resize(kDefaultWidth, kDefaultHeight);

    CreateActions();

    auto* fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(actExit);
    auto* dbMenu = menuBar()->addMenu(tr("Database"));
    dbMenu->addAction(actConnect);
    dbMenu->addAction(actDisconnect);
    auto* processMenu = menuBar()->addMenu(tr("Process"));
    processMenu->addAction(actStartProcessNow);
    processMenu->addAction(actStopProcess);
    processMenu->addSeparator();
    processMenu->addAction(actPeriodLedger);
    auto* optionsMenu = menuBar()->addMenu(tr("&Options"));
    optionsMenu->addAction(actSetup);
    optionsMenu->addAction(actNotifications);
    optionsMenu->addSeparator();
    optionsMenu->addAction(actClearMessages);
    optionsMenu->addAction(actLogMessages);
    auto* helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(actHelp);
    helpMenu->addAction(actContents);
    helpMenu->addSeparator();
    helpMenu->addAction(actAbout);

    tbrMain = addToolBar(tr("Tools"));
    tbrMain->setObjectName(QStringLiteral("tbrMain"));
    tbrMain->setMovable(false);
    tbrMain->setIconSize(QSize(16, 16));
    for (QAction* a : {actStartProcessNow, actStopProcess, actSetup}) tbrMain->addAction(a);
    tbrMain->addSeparator();
    for (QAction* a : {actClearMessages, actLogMessages, actHelp}) tbrMain->addAction(a);
    for (QAction* a : tbrMain->actions()) {
        if (QWidget* button = tbrMain->widgetForAction(a); button && !a->isSeparator()) {
            button->setFixedWidth(28);
            // Tool buttons show their hints in the status bar only.
            button->setToolTip(QString());
            button->installEventFilter(this);
        }
    }

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* pnlTop = new QFrame(central);
    pnlTop->setFrameShape(QFrame::StyledPanel);
    pnlTop->setFrameShadow(QFrame::Raised);
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(6, 3, 6, 3);
    top->addWidget(new QLabel(tr("Status"), pnlTop));
    top->addSpacing(24);
    top->addWidget(new QLabel(tr("Data Source:"), pnlTop));
    lblDataSource = new QLabel(pnlTop);
    lblDataSource->setObjectName(QStringLiteral("lblDataSource"));
    top->addWidget(lblDataSource, 1);
    layout->addWidget(pnlTop);

    memoStatus = new QPlainTextEdit(central);
    memoStatus->setObjectName(QStringLiteral("memoStatus"));
    memoStatus->setReadOnly(true);
    memoStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoStatus->setUndoRedoEnabled(false);
    layout->addWidget(memoStatus, 1);

    auto* pnlBottom = new QFrame(central);
    pnlBottom->setFrameShape(QFrame::StyledPanel);
    pnlBottom->setFrameShadow(QFrame::Raised);
    auto* bottom = new QGridLayout(pnlBottom);
    bottom->setContentsMargins(8, 4, 8, 4);
    bottom->setHorizontalSpacing(16);
    bottom->setVerticalSpacing(2);
    bottom->addWidget(new QLabel(tr("Next Group:"), pnlBottom), 0, 0);
    bottom->addWidget(new QLabel(tr("Next Time: "), pnlBottom), 0, 1);
    const QString groupHint = tr("The group that is processed next.");
    const QString timeHint = tr("Next process time");
    lblPollGroup = new QLabel(tr("Disabled"), pnlBottom);
    lblPollGroup->setObjectName(QStringLiteral("lblPollGroup"));
    lblPollGroup->setToolTip(groupHint);
    lblPollGroup->setStatusTip(groupHint);
    lblPollTime = new QLabel(tr("Disabled"), pnlBottom);
    lblPollTime->setObjectName(QStringLiteral("lblPollTime"));
    lblPollTime->setToolTip(timeHint);
    lblPollTime->setStatusTip(timeHint);
    FNextTime = lblPollTime->text();
    lblPollTime->setMinimumWidth(QFontMetrics(QFont(QStringLiteral("Arial"), 8))
                                     .horizontalAdvance(QStringLiteral("00/00/0000 00:00:00 ")));
    bottom->addWidget(lblPollGroup, 1, 0);
    bottom->addWidget(lblPollTime, 1, 1);

    radDetail = new QGroupBox(tr("Detail Level"), pnlBottom);
    radDetail->setObjectName(QStringLiteral("radDetail"));
    const QString detailHint = tr("Detail level of status messages.");
    radDetail->setToolTip(detailHint);
    radDetail->setStatusTip(detailHint);
    auto* radios = new QHBoxLayout(radDetail);
    radios->setContentsMargins(6, 2, 6, 2);
    FDetailButtons = new QButtonGroup(radDetail);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(Q(kDetailLevelNames[i]), radDetail);
        b->setStatusTip(detailHint);
        FDetailButtons->addButton(b, i);
        radios->addWidget(b);
    }
    FDetailButtons->button(dlMedium)->setChecked(true);
    bottom->addWidget(radDetail, 0, 2, 2, 1, Qt::AlignRight);
    bottom->setColumnStretch(2, 1);
    layout->addWidget(pnlBottom);
    setCentralWidget(central);

    pnlStatus0 = new QLabel(this);
    pnlStatus0->setFixedWidth(120);
    pnlStatus0->setFrameShape(QFrame::Panel);
    pnlStatus0->setFrameShadow(QFrame::Sunken);
    pnlStatus1 = new QLabel(this);
    pnlStatus1->setMinimumWidth(100);
    pnlStatus1->setFrameShape(QFrame::Panel);
    pnlStatus1->setFrameShadow(QFrame::Sunken);
    statusBar()->addWidget(pnlStatus0);
    statusBar()->addWidget(pnlStatus1, 1);

    tmrRunReport = new QTimer(this);
    tmrRunReport->setInterval(kRunTimerInterval);
    tmrINISaver = new QTimer(this);
    tmrINISaver->setInterval(kSaveTimerInterval);
    tmrRunReport->start();
    tmrINISaver->start();
}

void TfrmVidUduzadevrMain::CreateActions() {
    const auto make = [this](const QString& text, const QString& hint, QStyle::StandardPixmap icon) {
        auto* a = new QAction(text, this);
        a->setStatusTip(hint);
        a->setToolTip(ShortHint(hint));
        if (icon != QStyle::SP_CustomBase) a->setIcon(style()->standardIcon(icon));
        return a;
    };
    actExit = make(tr("E&xit"), tr("Exit|Quits the application"), QStyle::SP_DialogCloseButton);
    actConnect = make(tr("&Connect"), tr("Connect to database"), QStyle::SP_CustomBase);
    actDisconnect = make(tr("&Disconnect"), tr("Disconnect from database."), QStyle::SP_CustomBase);
    actStartProcessNow = make(tr("&Start Process Now..."), tr("Will process the groups immediately"),
                              QStyle::SP_MediaPlay);
    actStopProcess = make(tr("Stop &Process"), tr("Stop process  now"), QStyle::SP_MediaStop);
    actPeriodLedger = make(tr("Period &Ledger..."),
                           tr("Period ledger|What became of each group's periods: delivered, failed, waiting."),
                           QStyle::SP_CustomBase);
    actSetup = make(tr("Edit &Setup Parameters"), tr("Edit setup parameters|Edit setup parameters."),
                    QStyle::SP_FileDialogDetailedView);
    actNotifications = make(tr("&Notifications..."),
                            tr("Failure notices|Where failure notices go (a program, e-mail) and whether failed "
                               "periods are retried."),
                            QStyle::SP_CustomBase);
    actClearMessages = make(tr("Clear Status &Messages"), tr("Clear messages|Clear status messages."),
                            QStyle::SP_LineEditClearButton);
    actLogMessages = make(tr("&Log Status Messages"),
                          tr("Log all status and error messages|Log status and error messages to disk."),
                          QStyle::SP_DialogSaveButton);
    actLogMessages->setCheckable(true);
    // A check mark while logging, in both places: the menu shows its own
    // check box (an icon there would take its place and show only a frame),
    // the tool button an icon with a tick.
    actLogMessages->setIconVisibleInMenu(false);
    actLogMessages->setIcon(LogMessagesIcon(style()->standardIcon(QStyle::SP_DialogSaveButton)));
    actHelp = make(tr("&Help"), QString(), QStyle::SP_MessageBoxQuestion);
    actContents = make(tr("&Contents"), QString(), QStyle::SP_CustomBase);
    actAbout = make(tr("About..."), QString(), QStyle::SP_CustomBase);
}

void TfrmVidUduzadevrMain::ConnectHandlers() {
    connect(actExit, &QAction::triggered, this, &TfrmVidUduzadevrMain::actExitExecute);
    connect(actConnect, &QAction::triggered, this, &TfrmVidUduzadevrMain::actConnectExecute);
    connect(actDisconnect, &QAction::triggered, this, &TfrmVidUduzadevrMain::actDisconnectExecute);
    connect(actStartProcessNow, &QAction::triggered, this, &TfrmVidUduzadevrMain::actStartProcessNowExecute);
    connect(actStopProcess, &QAction::triggered, this, &TfrmVidUduzadevrMain::actStopProcessExecute);
    connect(actPeriodLedger, &QAction::triggered, this, &TfrmVidUduzadevrMain::actPeriodLedgerExecute);
    connect(actSetup, &QAction::triggered, this, &TfrmVidUduzadevrMain::actSetupExecute);
    connect(actNotifications, &QAction::triggered, this, &TfrmVidUduzadevrMain::actNotificationsExecute);
    connect(actClearMessages, &QAction::triggered, this, &TfrmVidUduzadevrMain::actClearMessagesExecute);
    connect(actLogMessages, &QAction::triggered, this, &TfrmVidUduzadevrMain::actLogMessagesExecute);
    connect(actHelp, &QAction::triggered, this, &TfrmVidUduzadevrMain::actHelpExecute);
    connect(actContents, &QAction::triggered, this, &TfrmVidUduzadevrMain::actContentsExecute);
    connect(actAbout, &QAction::triggered, this, &TfrmVidUduzadevrMain::actAboutExecute);
    connect(FDetailButtons, &QButtonGroup::idClicked, this, &TfrmVidUduzadevrMain::radDetailClick);
    connect(tmrRunReport, &QTimer::timeout, this, &TfrmVidUduzadevrMain::tmrRunReportTimer);
    connect(tmrINISaver, &QTimer::timeout, this, &TfrmVidUduzadevrMain::tmrINISaverTimer);
}

void TfrmVidUduzadevrMain::LoadStartup() {
    FScheduleGroups = std::make_unique<TVidUduzadevGroups>();
    // The schedule file and the window's place. A file that cannot be read
    // leaves the groups read so far and the design position and size.
    FScheduleFile = std::make_unique<TScheduleFile>(
        FScheduleFileName, *FScheduleGroups, *FSelectReports,
        [log = FStatusLog](const std::string& text) { log->PostStatus(text); });
    try {
        FScheduleFile->Open();
        FScheduleFile->LoadStartupSettings();
        TIniFile& ini = FScheduleFile->Ini();
        const char* s = TScheduleFile::kWindowSection;
        const int left = ini.ReadInteger(s, "Left", x());
        const int top = ini.ReadInteger(s, "Top", y());
        const int width = ini.ReadInteger(s, "Width", this->width());
        const int height = ini.ReadInteger(s, "Height", this->height());
        move(left, top);
        resize(width, height);
    } catch (...) {
        // Said at once: the groups are missing until the file can be read.
        if (!FScheduleFile->IsOpen()) FStatusLog->PostStatus("Error 1700: " + FScheduleFile->NotOpenReason());
    }
    // Replace temporaries of the schedule file that a killed run left.
    for (const std::string& line : platform::StaleRemovalMessages(
             platform::RemoveStaleIniTemporaries(FScheduleFileName), "beside \"" + FScheduleFileName + "\""))
        FStatusLog->PostStatus(line);
    // The schedule file keeps the list view style; the selection window
    // gives it back at OK.
    FSelectReports->SetViewStyle(FScheduleFile->ListViewStyle());
    // The runtime: run queue, jobs and database connection. The queue is
    // built at once and its head shown as next group.
    FLoop = std::make_unique<TQtMainLoop>();
    const TRuntimeContext context{*FScheduleGroups, FScheduleFile.get(), *FStatusLog,
                                  static_cast<ISchedulerView&>(*this), *FLoop, FAppDir, FOptions.Debug};
    FRuntime = FOptions.MakeRuntime ? FOptions.MakeRuntime(context) : std::make_unique<TRuntime>(context);
    GuardStatus(*FStatusLog, [this] { FRuntime->RebuildRunQueue(); });
    // The detail level of the status memo, as the file has it.
    const int level = FScheduleFile->DetailLevel();
    FStatusLog->SetDetailLevel(level);
    // A level above High (a hand-edited file) counts as High, and shows so.
    if (QAbstractButton* b = FDetailButtons->button(std::clamp(level, 0, 2))) b->setChecked(true);
}

void TfrmVidUduzadevrMain::UpdateActions() {
    const bool connected = FRuntime && FRuntime->IsDatabaseConnected();
    actConnect->setEnabled(!connected);
    actDisconnect->setEnabled(connected);
    actSetup->setEnabled(connected);
    actLogMessages->setChecked(FStatusLog && FStatusLog->Logging());
}

bool TfrmVidUduzadevrMain::event(QEvent* e) {
    if (e->type() == QEvent::StatusTip) {
        pnlStatus1->setText(LongHint(static_cast<QStatusTipEvent*>(e)->tip()));
        return true;
    }
    return QMainWindow::event(e);
}

bool TfrmVidUduzadevrMain::eventFilter(QObject* watched, QEvent* e) {
    // Tool buttons show their hints in the status bar only, never as tooltips.
    if (e->type() == QEvent::ToolTip) return true;
    return QMainWindow::eventFilter(watched, e);
}

void TfrmVidUduzadevrMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!FFirstShow) return;
    FFirstShow = false;
    // Let the window paint before the connection attempt, which may take a
    // while when the database does not answer.
    QTimer::singleShot(0, this, &TfrmVidUduzadevrMain::FirstShow);
}

void TfrmVidUduzadevrMain::FirstShow() {
    if (FClosed) return;
    GuardStatus(*FStatusLog, [this] {
        if (FRuntime->StartupConnect()) lblDataSource->setText(QString::fromStdString(FRuntime->DataSource()));
    });
    UpdateActions();
    // The first due check now rather than a timer interval later: a group
    // owed since before the start begins at once.
    tmrRunReportTimer();
    // The schedule is read, checked once and the run timer runs: a service
    // manager may count the start as done.
    platform::NotifyReady("Running " + std::to_string(FScheduleGroups->Count()) + " groups from " + FAppDir);
}

void TfrmVidUduzadevrMain::closeEvent(QCloseEvent* e) {
    if (!FClosed && !FForceClose) {
        // A shutdown from outside may end the question while it is open; it
        // sets FForceClose, and the window then closes without an answer.
        if (!ConfirmExit(FOptions.ExitConfirmTimeout) && !FForceClose) {
            e->ignore();
            return;
        }
        if (!FForceClose && !SavedBeforeExit()) {
            e->ignore();
            return;
        }
    }
    if (!FClosed) FinishClose();
    e->accept();
}

bool TfrmVidUduzadevrMain::SavedBeforeExit() {
    // The operator is there (they just answered OK): a schedule that cannot
    // be saved is said before anything is lost, while the jobs still run.
    if (!FScheduleFile || !FScheduleFile->IsOpen()) return true;
    FScheduleFile->SetLogging(FStatusLog->Logging());
    if (FScheduleFile->SaveScheduleFile() || FScheduleFile->LastSaveError().empty()) return true;
    const QString text =
        tr("The schedule could not be saved:\n%1\n\nIf the program ends now, the changes since the last save "
           "are lost. Free disk space or make the folder writable, then exit again.\n\nExit anyway?")
            .arg(QString::fromStdString(FScheduleFile->LastSaveError()));
    return ShowMessage(this, {TMessageKind::Warning, tr("Exit"), text, QMessageBox::Yes | QMessageBox::No}) ==
           QMessageBox::Yes;
}

void TfrmVidUduzadevrMain::FinishClose() {
    FClosed = true;
    platform::NotifyStopping();
    tmrRunReport->stop();
    tmrINISaver->stop();
    // The jobs are asked to stop and given a bounded time; their run state
    // is kept, then the schedule file is written.
    try {
        if (FRuntime) FRuntime->Shutdown();
    } catch (...) {
    }
    if (FScheduleFile) {
        FScheduleFile->SetLogging(FStatusLog->Logging());
        FScheduleFile->SaveScheduleFile();
        try {
            TIniFile& ini = FScheduleFile->Ini();
            const char* s = TScheduleFile::kWindowSection;
            // Left and Top are the frame's corner (start-up restores them with
            // move()); the normal geometry of a maximized or minimized window
            // is its client area, one frame's width and title bar further in.
            const QPoint frame = geometry().topLeft() - pos();
            const QRect g = isMaximized() || isMinimized()
                                ? QRect(normalGeometry().topLeft() - frame, normalGeometry().size())
                                : QRect(pos(), size());
            ini.WriteInteger(s, "Left", g.x());
            ini.WriteInteger(s, "Top", g.y());
            ini.WriteInteger(s, "Width", g.width());
            ini.WriteInteger(s, "Height", g.height());
            FScheduleFile->Flush();
        } catch (...) {
        }
    }
    delete FLedgerWindow;  // it reads the runtime's ledger
    TfrmPeriodLedger::WaitForAudits();  // so does an audit it started
    try {
        FRuntime.reset();  // closes an open connection
    } catch (...) {
    }
    FStatusLog->StopLogging();
    FStatusLog->Detach();
}

void TfrmVidUduzadevrMain::ShutdownNow() {
    if (FClosed) return;
    FForceClose = true;
    AbortExitConfirm();
    if (FScheduleFile) {
        FScheduleFile->SetLogging(FStatusLog->Logging());
        FScheduleFile->SaveScheduleFile();
    }
    close();
}

void TfrmVidUduzadevrMain::RestoreAndRaise() {
    // Back to what it was before it was minimized (maximized stays maximized).
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

IReportChooser* TfrmVidUduzadevrMain::ReportChooser() { return FSelectReports.get(); }

void TfrmVidUduzadevrMain::BeginGroupEdit() {
    FGroupEditOpen = true;
    lblPollTime->setText(tr(kPausedWhileEditing));
}

void TfrmVidUduzadevrMain::EndGroupEdit(bool groupsChanged) {
    FGroupEditOpen = false;
    lblPollTime->setText(FNextTime);
    if (!groupsChanged || FClosed) return;
    if (FLedgerWindow) FLedgerWindow->Refresh();  // its group list and strip
    GuardStatus(*FStatusLog, [this] {
        FRuntime->StopProcess();
        FRuntime->RebuildRunQueue();
    });
}

void TfrmVidUduzadevrMain::tmrRunReportTimer() {
    // The loop is alive, also while the editor holds the schedule.
    FWatchdog.Ping();
    UpdateActions();
    // A repeated error that has stopped coming gets its count shown.
    FStatusLog->EndQuietRepeat();
    if (FGroupEditOpen || FClosed) return;
    GuardStatus(*FStatusLog, [this] { FRuntime->RunTimerTick(); });
}

void TfrmVidUduzadevrMain::tmrINISaverTimer() {
    if (FSaving || FClosed || !FScheduleFile) return;
    FSaving = true;
    try {
        FScheduleFile->SetLogging(FStatusLog->Logging());
        FScheduleFile->SaveScheduleFile();
    } catch (...) {
    }
    FSaving = false;
}

void TfrmVidUduzadevrMain::actExitExecute() { close(); }

void TfrmVidUduzadevrMain::actConnectExecute() {
    GuardStatus(*FStatusLog, [this] {
        if (!FLoginForm) FLoginForm = new TMyLoginForm(this, TMyLoginForm::DataSourceNames());
        const bool connected = FRuntime->Connect(*FLoginForm);
        // After OK the dialog goes: the next one lists the data sources anew
        // (one added meanwhile is there without a restart).
        if (FLoginForm->result() == QDialog::Accepted) {
            delete FLoginForm;
            FLoginForm = nullptr;
        }
        if (connected) lblDataSource->setText(QString::fromStdString(FRuntime->DataSource()));
    });
    UpdateActions();
}

void TfrmVidUduzadevrMain::actDisconnectExecute() {
    GuardStatus(*FStatusLog, [this] { FRuntime->Disconnect(); });
    UpdateActions();
}

void TfrmVidUduzadevrMain::ShowHelpTopic(int topic) {
    if (FOptions.ShowHelp) FOptions.ShowHelp(FHelpFile, topic);
    else OpenHelp(FHelpFile, topic, FStatusLog);
}

void TfrmVidUduzadevrMain::actStartProcessNowExecute() {
    GuardStatus(*FStatusLog, [this] {
        TPollChooser chooser(this, [this](int topic) { ShowHelpTopic(topic); });
        FRuntime->StartProcessNow(chooser);
    });
}

void TfrmVidUduzadevrMain::actStopProcessExecute() {
    GuardStatus(*FStatusLog, [this] { FRuntime->StopProcess(); });
}

TfrmPeriodLedger* TfrmVidUduzadevrMain::LedgerWindow() { return FLedgerWindow.data(); }

void TfrmVidUduzadevrMain::actPeriodLedgerExecute() {
    if (FClosed || !FRuntime) return;
    GuardStatus(*FStatusLog, [this] {
        if (FLedgerWindow) {
            FLedgerWindow->Refresh();
        } else {
            // Why a ledger is not open: the newest status line about it.
            const auto reason = [this] {
                const QStringList lines = memoStatus->toPlainText().split(QLatin1Char('\n'));
                for (const QString& line : lines)
                    if (line.contains(QLatin1String("period ledger"), Qt::CaseInsensitive)) return line.trimmed();
                return QString();
            };
            FLedgerWindow = new TfrmPeriodLedger(*FRuntime, *FScheduleGroups, this, reason);
            FLedgerWindow->setAttribute(Qt::WA_DeleteOnClose);
        }
        if (FLedgerWindow->isMinimized())
            FLedgerWindow->setWindowState(FLedgerWindow->windowState() & ~Qt::WindowMinimized);
        FLedgerWindow->show();
        FLedgerWindow->raise();
        FLedgerWindow->activateWindow();
    });
}

void TfrmVidUduzadevrMain::actSetupExecute() {
    BeginGroupEdit();
    bool changed = false;
    GuardStatus(*FStatusLog, [this, &changed] {
        IReportChooser* chooser = ReportChooser();
        if (!chooser) throw std::runtime_error("The report selection window is not available.");
        TfrmOptionSetup editor(
            this, *FScheduleGroups, *chooser,
            [this](int topic) { ShowHelpTopic(topic); },
            FRuntime ? FRuntime->Connection() : nullptr);
        editor.SetAppDir(FAppDir);
        // A job ending while the editor is open must not find a deleted group.
        editor.OnGroupDeleting = [this](const TVidUduzadevGroupItem& group) {
            if (FRuntime) FRuntime->RemoveGroup(group);
        };
        // Whatever happens from here on, the groups may have changed.
        changed = true;
        editor.exec();
        changed = editor.FGroupsChanged;
    });
    EndGroupEdit(changed);
}

void TfrmVidUduzadevrMain::actNotificationsExecute() {
    if (FClosed || !FRuntime) return;
    GuardStatus(*FStatusLog, [this] {
        if (!FScheduleFile) return;
        if (!FScheduleFile->IsOpen())
            throw std::runtime_error("The notifications cannot be changed: " + FScheduleFile->NotOpenReason());
        TfrmNotifications dialog(this, ReadNotifySettings(FScheduleFile->Ini()).Settings, FScheduleFile->RetryFailed());
        dialog.OnHelp = [this](int topic) { ShowHelpTopic(topic); };
        dialog.SetSendTest([this](const TNotifySettings& settings, TNotifier::TTestDone done) {
            FRuntime->SendTestNotice(settings, std::move(done));
        });
        if (dialog.exec() != QDialog::Accepted || FClosed || !FRuntime) return;
        // Written at once, with the rest of the schedule, and used at once.
        FScheduleFile->SetRetryFailed(dialog.RetryFailed());
        WriteNotifySettings(FScheduleFile->Ini(), dialog.Settings());
        FScheduleFile->SaveScheduleFile();
        FRuntime->SetNotifySettings(dialog.Settings());
        FRuntime->SetRetryFailed(dialog.RetryFailed());
    });
}

void TfrmVidUduzadevrMain::actClearMessagesExecute() { memoStatus->clear(); }

void TfrmVidUduzadevrMain::actLogMessagesExecute() {
    FStatusLog->ToggleLogging(*FLogDialog, FAppDir);
    UpdateActions();
}

void TfrmVidUduzadevrMain::actHelpExecute() {
    ShowHelpTopic(kHelpTableOfContents);
}

void TfrmVidUduzadevrMain::actContentsExecute() {
    ShowHelpTopic(kHelpIndex);
}

void TfrmVidUduzadevrMain::actAboutExecute() {
    TfmAbout box(this, QCoreApplication::applicationFilePath().toStdString());
    box.OnHelp = [this](int topic) { ShowHelpTopic(topic); };
    box.exec();
}

void TfrmVidUduzadevrMain::radDetailClick(int index) { FStatusLog->SetDetailLevel(index); }

// --- IStatusMemo -------------------------------------------------------------

int TfrmVidUduzadevrMain::LineCount() const { return memoStatus->document()->blockCount(); }

void TfrmVidUduzadevrMain::DeleteLastLines(int count) {
    QTextDocument* doc = memoStatus->document();
    const int total = doc->blockCount();
    if (count <= 0) return;
    if (count >= total) {
        memoStatus->clear();
        return;
    }
    // From the end of the last kept line to the end of the text.
    QTextCursor cursor(doc->findBlockByNumber(total - count - 1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TfrmVidUduzadevrMain::InsertFirstLine(const std::string& line) {
    QTextCursor cursor(memoStatus->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())) + QLatin1Char('\n'));
}

void TfrmVidUduzadevrMain::ShowFirstLine() {
    QTextCursor cursor(memoStatus->document());
    cursor.movePosition(QTextCursor::Start);
    memoStatus->setTextCursor(cursor);
    memoStatus->ensureCursorVisible();
    memoStatus->horizontalScrollBar()->setValue(0);
}

void TfrmVidUduzadevrMain::ShowNextGroup(std::string_view group, std::string_view time) {
    lblPollGroup->setText(Q(group));
    FNextTime = Q(time);
    // Jobs that end while the editor is open show the next group; the time
    // stays paused until the editor closes.
    lblPollTime->setText(FGroupEditOpen ? tr(kPausedWhileEditing) : FNextTime);
}

void TfrmVidUduzadevrMain::AskClockConfirmation(std::string_view question) {
    // Headless nobody answers: the status message says how to confirm from a shell.
    if (FOptions.Headless) return;
    EndClockQuestion();
    auto* box = new QMessageBox(QMessageBox::Question, tr("Clock"), Q(question), QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result == QMessageBox::Yes && FRuntime && !FClosed) FRuntime->ConfirmClock(kConfirmedInWindow);
    });
    FClockQuestion = box;
    box->show();
}

void TfrmVidUduzadevrMain::EndClockQuestion() {
    if (!FClockQuestion) return;
    QMessageBox* box = FClockQuestion;
    FClockQuestion = nullptr;
    box->disconnect(this);
    box->close();
}

void TfrmVidUduzadevrMain::ConfirmClockBySignal() {
    if (FRuntime && !FClosed) GuardStatus(*FStatusLog, [this] { FRuntime->ConfirmClock(kConfirmedBySignal); });
}

}  // namespace mv::ui
