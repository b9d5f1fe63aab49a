#pragma once
// "&Connect": the dialog "MVReport Database Login", in which the operator
// picks an ODBC data source and gives a user name and password.

#include "core/db/DatabaseConnection.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace mv::ui {

class TMyLoginForm : public QDialog, public ILoginDialog {
    Q_OBJECT
public:
    // `dataSources` fills the list once.
    TMyLoginForm(QWidget* parent, const QStringList& dataSources);

    // Every data source name the ODBC driver manager knows; empty when it
    // cannot list them.
    static QStringList DataSourceNames();

    // Shows `handedIn` and runs modally; on OK the selected data source,
    // the user name and the password (the rest as handed in), nullopt on
    // Cancel.
    std::optional<TConnectionSettings> Execute(const TConnectionSettings& handedIn) override;
    // Hands in the values shown the next time the dialog becomes active.
    void SetValues(const TConnectionSettings& values) { FIn = values; }
    // The results of OK.
    const TConnectionSettings& Results() const { return FOut; }

    void btnOKClick();

    QComboBox* cboDBAlias = nullptr;
    QLineEdit* edtDBUserName = nullptr;
    QLineEdit* edtDBPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TConnectionSettings FIn;
    TConnectionSettings FOut;
};

}  // namespace mv::ui
