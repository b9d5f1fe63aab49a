#pragma once
// "&Start Process Now...": the dialog "Groups", in which the operator picks
// the groups to run at once.

#include "core/runtime/Scheduler.h"

#include <QDialog>

#include <functional>

class QListWidget;
class QPushButton;

namespace mv::ui {

class TfrmPoll : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPoll(QWidget* parent = nullptr);

    // One line per group, in container order.
    void SetLines(const std::vector<std::string>& lines);
    // The indexes of the selected lines, ascending.
    std::vector<int> SelectedIndexes() const;

    QListWidget* lbxPollGroups = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    // F1: called with the dialog's help topic (kHelpTopicStartNow).
    std::function<void(int topic)> OnHelp;
};

// The start-now dialog as the runtime sees it: shown modally over `parent`.
class TPollChooser final : public IStartNowDialog {
public:
    explicit TPollChooser(QWidget* parent, std::function<void(int topic)> onHelp = {})
        : FParent(parent), FOnHelp(std::move(onHelp)) {}
    std::optional<std::vector<int>> Execute(const std::vector<std::string>& lines) override;

private:
    QWidget* FParent;
    std::function<void(int topic)> FOnHelp;
};

}  // namespace mv::ui
