/*
 * Builds and runs the database login dialog. Execute copies the handed-in settings into FIn and
 * FOut and runs the dialog modally. showEvent refills the alias, user and password fields from FIn
 * each time the dialog is shown. btnOKClick refuses to close without a selected alias; otherwise
 * it writes the three fields into FOut and accepts, and Execute then returns FOut.
 */
#include "ui/db/MyLogin.h"

#include "platform/odbc/Odbc.h"
#include "ui/common/MessageBoxes.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace mv::ui {

TMyLoginForm::TMyLoginForm(QWidget* parent, const QStringList& dataSources) : QDialog(parent) {
    setWindowTitle(tr("MVReport Database Login"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Arial"), 8));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    cboDBAlias = new QComboBox(this);
    cboDBAlias->setObjectName(QStringLiteral("cboDBAlias"));
    cboDBAlias->addItems(dataSources);
    // Starts with nothing selected; showEvent sets the real selection.
    cboDBAlias->setCurrentIndex(-1);
    edtDBUserName = new QLineEdit(this);
    edtDBUserName->setObjectName(QStringLiteral("edtDBUserName"));
    edtDBPassword = new QLineEdit(this);
    edtDBPassword->setObjectName(QStringLiteral("edtDBPassword"));
    edtDBPassword->setEchoMode(QLineEdit::Password);

    const auto addRow = [&](int row, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        // Making the field the label's buddy lets the & mnemonic in the caption move focus to that
        // field.
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
    };
    addRow(0, tr("&Database Alias:"), cboDBAlias);
    addRow(1, tr("&User Name:"), edtDBUserName);
    addRow(2, tr("&Password:"), edtDBPassword);
    grid->setColumnStretch(1, 1);

    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);

    setTabOrder(cboDBAlias, edtDBUserName);
    setTabOrder(edtDBUserName, edtDBPassword);
    setTabOrder(edtDBPassword, btnCancel);
    // Tab moves from the password to Cancel before OK.
    setTabOrder(btnCancel, btnOK);

    connect(btnOK, &QPushButton::clicked, this, &TMyLoginForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(303, 125);
}

QStringList TMyLoginForm::DataSourceNames() {
    QStringList names;
    try {
        // An exception while listing stops the loop; any names gathered before it are still
        // returned.
        for (const auto& ds : odbc::DataSources()) names << QString::fromStdString(ds.Name);
    } catch (...) {
    }
    return names;
}

std::optional<TConnectionSettings> TMyLoginForm::Execute(const TConnectionSettings& handedIn) {
    FIn = handedIn;
    // FOut starts as a copy of handedIn, so settings the dialog does not edit come back unchanged
    // on OK.
    FOut = handedIn;
    // Cancel, or closing the window, yields nullopt.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return FOut;
}

void TMyLoginForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Each showing starts from the handed-in values: the first entry equal
    // to the data source ignoring case, or none.
    const QString wanted = QString::fromStdString(FIn.DataSource);
    int found = -1;
    // Example: a wanted "Sales" selects an entry "SALES". When nothing matches, found stays -1,
    // the combo is cleared and OK will refuse.
    for (int i = 0; i < cboDBAlias->count(); ++i) {
        if (cboDBAlias->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    cboDBAlias->setCurrentIndex(found);
    edtDBUserName->setText(QString::fromStdString(FIn.UserName));
    edtDBPassword->setText(QString::fromStdString(FIn.Password));
    cboDBAlias->setFocus();
}

void TMyLoginForm::btnOKClick() {
    // Without a selected alias, the dialog stays open with focus back on the list.
    if (cboDBAlias->currentIndex() < 0) {
        ShowMessage(this, TMessageKind::Warning, windowTitle(), tr("Please select ODBC connection string"));
        cboDBAlias->setFocus();
        return;
    }
    FOut.DataSource = cboDBAlias->currentText().toStdString();
    FOut.UserName = edtDBUserName->text().toStdString();
    FOut.Password = edtDBPassword->text().toStdString();
    accept();
}

}  // namespace mv::ui
