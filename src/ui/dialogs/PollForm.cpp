/*
 * Builds the fixed-size "Groups" dialog, where the operator picks one or more groups from a
 * multi-select list, and the chooser the runtime calls. TPollChooser::Execute makes a new dialog
 * on each call, hands on the help callback, fills the list with SetLines and runs it modally. On
 * OK it returns the selected indexes; on Cancel or close it returns nullopt. The indexes are
 * positions in the vector passed in, so the caller maps them back to its own groups.
 */
#include "ui/dialogs/PollForm.h"

#include "ui/common/HelpViewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace mv::ui {

TfrmPoll::TfrmPoll(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Groups"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Arial"), 8));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* label = new QLabel(tr("Select Groups:"), this);
    layout->addWidget(label);
    lbxPollGroups = new QListWidget(this);
    lbxPollGroups->setObjectName(QStringLiteral("lbxPollGroups"));
    // ExtendedSelection lets Ctrl- and Shift-clicks pick several groups, and SelectedIndexes
    // collects all of them.
    lbxPollGroups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbxPollGroups->setToolTip(tr("You can select more than 1 poll group for export."));
    label->setBuddy(lbxPollGroups);
    layout->addWidget(lbxPollGroups, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOK = new QPushButton(tr("OK"), this);
    BtnOK->setDefault(true);
    BtnOK->setToolTip(tr("This will export data for the Poll group/s selected."));
    BtnCancel = new QPushButton(tr("Cancel"), this);
    BtnCancel->setToolTip(tr("This will close the form without exporting data."));
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);

    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    // Without OnHelp set, F1 does nothing.
    connect(f1, &QShortcut::activated, this, [this] {
        if (OnHelp) OnHelp(kHelpTopicStartNow);
    });
    setFixedSize(232, 134);
}

void TfrmPoll::SetLines(const std::vector<std::string>& lines) {
    lbxPollGroups->clear();
    for (const auto& line : lines) lbxPollGroups->addItem(QString::fromStdString(line));
}

// Walks the items in list order, so the indexes come out ascending and match positions in the
// vector given to SetLines.
std::vector<int> TfrmPoll::SelectedIndexes() const {
    std::vector<int> out;
    for (int i = 0; i < lbxPollGroups->count(); ++i)
        if (lbxPollGroups->item(i)->isSelected()) out.push_back(i);
    return out;
}

std::optional<std::vector<int>> TPollChooser::Execute(const std::vector<std::string>& lines) {
    TfrmPoll dialog(FParent);
    dialog.OnHelp = FOnHelp;
    dialog.SetLines(lines);
    // nullopt marks a cancel, while OK with nothing selected returns an empty vector, so the
    // caller can tell the two apart.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.SelectedIndexes();
}

}  // namespace mv::ui
