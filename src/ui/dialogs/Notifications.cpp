/*
 * Edits the notification settings and the retry-failed flag in a dialog. Settings() reads the
 * widgets back, trimming spaces around the program, recipients, sender and host. OK accepts only
 * when CheckNotifySettings finds no problems. The test button hands the current settings to a
 * sender supplied through SetSendTest. Because that sender's callback may arrive on any thread, it
 * reaches the dialog through a shared TResultTarget. TResultTarget holds a mutex and a
 * back-pointer, and the destructor clears that pointer.
 */
#include "ui/dialogs/Notifications.h"

#include "ui/common/HelpViewer.h"
#include "ui/common/MessageBoxes.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mutex>

namespace mv::ui {

// The dialog owns this object, and a pending test callback holds it only weakly. Dialog is cleared
// under Lock by the destructor, so a callback either sees null or posts while the dialog still
// exists.
struct TfrmNotifications::TResultTarget {
    std::mutex Lock;
    TfrmNotifications* Dialog = nullptr;
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

TfrmNotifications::TfrmNotifications(QWidget* parent, const TNotifySettings& settings, bool retryFailed)
    : QDialog(parent), FTarget(std::make_shared<TResultTarget>()) {
    // Set before any test can start, so a callback always finds the dialog or null.
    FTarget->Dialog = this;
    setWindowTitle(tr("Notifications"));
    setFont(QFont(QStringLiteral("Arial"), 8));
    auto* layout = new QVBoxLayout(this);

    auto* program = new QGroupBox(tr("Program"), this);
    auto* programLayout = new QHBoxLayout(program);
    edtProgram = new QLineEdit(Q(settings.Program), program);
    edtProgram->setObjectName(QStringLiteral("edtProgram"));
    edtProgram->setToolTip(tr("Program started for each notice, with the notice as arguments and MV_* variables; "
                              "empty: none"));
    btnProgram = new QPushButton(tr("..."), program);
    btnProgram->setToolTip(tr("Choose the program"));
    btnProgram->setFixedWidth(28);
    programLayout->addWidget(edtProgram, 1);
    programLayout->addWidget(btnProgram);
    layout->addWidget(program);

    auto* mail = new QGroupBox(tr("E-mail"), this);
    auto* form = new QFormLayout(mail);
    edtMailTo = new QLineEdit(Q(settings.MailTo), mail);
    edtMailTo->setToolTip(tr("Recipients, separated by \",\" or \";\"; empty: no e-mail"));
    edtMailFrom = new QLineEdit(Q(settings.MailFrom), mail);
    edtSmtpHost = new QLineEdit(Q(settings.SmtpHost), mail);
    spnSmtpPort = new QSpinBox(mail);
    spnSmtpPort->setRange(1, 65535);
    // A stored port outside 1..65535, such as 0 or 70000, is replaced by kDefaultSmtpPort.
    spnSmtpPort->setValue(settings.SmtpPort >= 1 && settings.SmtpPort <= 65535 ? settings.SmtpPort
                                                                                : kDefaultSmtpPort);
    chkStartTls = new QCheckBox(tr("Require STARTTLS (never send in clear)"), mail);
    chkStartTls->setChecked(settings.SmtpStartTls);
    edtSmtpUser = new QLineEdit(Q(settings.SmtpUser), mail);
    edtSmtpUser->setToolTip(tr("Empty: the server takes mail without a login"));
    edtSmtpPassword = new QLineEdit(Q(settings.SmtpPassword), mail);
    edtSmtpPassword->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Mail &to:"), edtMailTo);
    form->addRow(tr("Mail &from:"), edtMailFrom);
    form->addRow(tr("SMTP &host:"), edtSmtpHost);
    form->addRow(tr("&Port:"), spnSmtpPort);
    form->addRow(QString(), chkStartTls);
    form->addRow(tr("&User:"), edtSmtpUser);
    form->addRow(tr("Pass&word:"), edtSmtpPassword);
    layout->addWidget(mail);

    chkRetryFailed = new QCheckBox(tr("&Retry failed periods"), this);
    chkRetryFailed->setToolTip(tr("Failed periods are tried again by themselves, at growing intervals"));
    chkRetryFailed->setChecked(retryFailed);
    layout->addWidget(chkRetryFailed);

    lblTestResult = new QLabel(this);
    lblTestResult->setWordWrap(true);
    lblTestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblTestResult);

    auto* buttons = new QHBoxLayout;
    btnTest = new QPushButton(tr("Send &Test Notice"), this);
    // Stays disabled until SetSendTest supplies a sender.
    btnTest->setEnabled(false);
    buttons->addWidget(btnTest);
    buttons->addStretch(1);
    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnHelp = new QPushButton(tr("&Help"), this);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TfrmNotifications::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnProgram, &QPushButton::clicked, this, &TfrmNotifications::btnProgramClick);
    connect(btnTest, &QPushButton::clicked, this, &TfrmNotifications::btnTestClick);
    const auto help = [this] {
        // Shared by the Help button and F1; does nothing while OnHelp is unset.
        if (OnHelp) OnHelp(kHelpTopicNotifications);
    };
    connect(btnHelp, &QPushButton::clicked, this, help);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, help);
    // The width is fixed at 420; the height comes from the layout's preferred size.
    resize(420, sizeHint().height());
}

TfrmNotifications::~TfrmNotifications() {
    // Taking the lock waits for a callback that is posting right now. Every later callback finds
    // Dialog null and returns.
    std::lock_guard guard(FTarget->Lock);
    FTarget->Dialog = nullptr;
}

TNotifySettings TfrmNotifications::Settings() const {
    TNotifySettings s;
    s.Program = S(edtProgram);
    s.MailTo = S(edtMailTo);
    s.MailFrom = S(edtMailFrom);
    s.SmtpHost = S(edtSmtpHost);
    s.SmtpPort = spnSmtpPort->value();
    s.SmtpStartTls = chkStartTls->isChecked();
    s.SmtpUser = S(edtSmtpUser);
    s.SmtpPassword = S(edtSmtpPassword);
    // Blanks around a value are never meant (and reading would drop them).
    for (std::string* v : {&s.Program, &s.MailTo, &s.MailFrom, &s.SmtpHost}) {
        // Only spaces are trimmed, not tabs. Example: "  host  " becomes "host", and a value of
        // only spaces becomes empty. User and password are kept as typed.
        const auto first = v->find_first_not_of(' ');
        *v = first == std::string::npos ? std::string() : v->substr(first, v->find_last_not_of(' ') - first + 1);
    }
    return s;
}

bool TfrmNotifications::RetryFailed() const { return chkRetryFailed->isChecked(); }

void TfrmNotifications::SetSendTest(TSendTest sendTest) {
    FSendTest = std::move(sendTest);
    // Passing an empty function disables the test button again.
    btnTest->setEnabled(static_cast<bool>(FSendTest));
}

void TfrmNotifications::btnOKClick() {
    const std::vector<TNotifyProblem> problems = CheckNotifySettings(Settings());
    if (problems.empty()) {
        accept();
        return;
    }
    QString text;
    // All problems are joined with blank lines into one warning, and the dialog stays open.
    for (const TNotifyProblem& p : problems) text += (text.isEmpty() ? "" : "\n\n") + Q(p.Message);
    ShowMessage(this, TMessageKind::Warning, tr("Notifications"), text);
}

void TfrmNotifications::btnProgramClick() {
    const QString file = QFileDialog::getOpenFileName(this, tr("Notice Program"), edtProgram->text());
    if (file.isEmpty()) return;
    // One argument however the path is spelled: quoted when it holds
    // blanks or quotes (a single quote inside is closed, escaped, reopened).
    const bool plain = !file.contains(QRegularExpression(QStringLiteral("[\\s'\"\\\\]")));
    edtProgram->setText(plain ? file : "'" + QString(file).replace("'", "'\\''") + "'");
}

void TfrmNotifications::btnTestClick() {
    if (!FSendTest) return;
    // Disabled until TestDone runs, so only one test runs at a time.
    btnTest->setEnabled(false);
    lblTestResult->setText(tr("Sending a test notice..."));
    // The lambda keeps only a weak reference, so it does not keep TResultTarget alive after the
    // dialog is destroyed.
    std::weak_ptr<TResultTarget> target = FTarget;
    FSendTest(Settings(), [target](bool ok, const std::string& text) {
        const auto t = target.lock();
        if (!t) return;
        std::lock_guard guard(t->Lock);
        if (!t->Dialog) return;
        // Queued onto the main thread; dropped by Qt if the dialog goes first.
        QMetaObject::invokeMethod(
            t->Dialog, [d = t->Dialog, ok, q = QString::fromStdString(text)] { d->TestDone(ok, q); },
            Qt::QueuedConnection);
    });
}

// The success flag is ignored; the text is shown either way. The button comes back only if a
// sender is still set.
void TfrmNotifications::TestDone(bool, const QString& text) {
    lblTestResult->setText(text);
    btnTest->setEnabled(static_cast<bool>(FSendTest));
}

}  // namespace mv::ui
