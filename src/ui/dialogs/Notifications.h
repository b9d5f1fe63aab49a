#pragma once
// "Options > &Notifications...": where failure notices go (a program, and
// e-mail through an SMTP server) and whether failed periods are retried.
// The dialog edits a copy of the settings; the caller stores them when it
// is accepted. Main thread only.

#include "core/notify/NotifySettings.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mv::ui {

class TfrmNotifications : public QDialog {
    Q_OBJECT
public:
    // Sends a test notice with the given settings; calls its second argument
    // with the result, on any thread, at most once.
    using TSendTest =
        std::function<void(const TNotifySettings&, std::function<void(bool ok, const std::string& text)>)>;

    TfrmNotifications(QWidget* parent, const TNotifySettings& settings, bool retryFailed);
    ~TfrmNotifications() override;

    // The settings as the controls hold them now.
    TNotifySettings Settings() const;
    bool RetryFailed() const;

    // "Send Test Notice"; without it the button is disabled.
    void SetSendTest(TSendTest sendTest);
    // F1 and "Help": called with the dialog's help topic (kHelpTopicNotifications).
    std::function<void(int topic)> OnHelp;

    QLineEdit* edtProgram = nullptr;
    QPushButton* btnProgram = nullptr;
    QLineEdit* edtMailTo = nullptr;
    QLineEdit* edtMailFrom = nullptr;
    QLineEdit* edtSmtpHost = nullptr;
    QSpinBox* spnSmtpPort = nullptr;
    QCheckBox* chkStartTls = nullptr;
    QLineEdit* edtSmtpUser = nullptr;
    QLineEdit* edtSmtpPassword = nullptr;
    QCheckBox* chkRetryFailed = nullptr;
    QLabel* lblTestResult = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnHelp = nullptr;

private:
    void btnOKClick();
    void btnProgramClick();
    void btnTestClick();
    void TestDone(bool ok, const QString& text);

    TSendTest FSendTest;
    // Where a test's result goes; emptied when the dialog goes, so a result
    // that comes later finds nobody.
    struct TResultTarget;
    std::shared_ptr<TResultTarget> FTarget;
};

}  // namespace mv::ui
