/*
 * Routes every message box through one process-wide handler slot: ShowMessage returns the
 * handler's answer when one is installed, otherwise it runs a modal QMessageBox.
 */
#include "ui/common/MessageBoxes.h"

#include <QApplication>
#include <QWidget>

#include <utility>

namespace mv::ui {

namespace {

TMessageHandler& Handler() {
    // A function-local static, created on first use and shared by all callers, with no locking.
    static TMessageHandler handler;
    return handler;
}

QMessageBox::Icon IconOf(TMessageKind kind) {
    switch (kind) {
    case TMessageKind::Information: return QMessageBox::Information;
    case TMessageKind::Warning: return QMessageBox::Warning;
    case TMessageKind::Error: return QMessageBox::Critical;
    case TMessageKind::Question: return QMessageBox::Question;
    }
    // Reached only for a TMessageKind value outside the enumerators.
    return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const TMessageRequest& request) {
    if (Handler()) return Handler()(request);
    // An empty title falls back to the application's display name.
    QMessageBox box(IconOf(request.Kind),
                    request.Title.isEmpty() ? QApplication::applicationDisplayName() : request.Title,
                    request.Text, request.Buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, TMessageKind kind, const QString& title,
                                        const QString& text) {
    // The short form always offers just the OK button.
    return ShowMessage(parent, TMessageRequest{kind, title, text, QMessageBox::Ok});
}

TMessageHandler SetMessageHandler(TMessageHandler handler) {
    return std::exchange(Handler(), std::move(handler));
}

}  // namespace mv::ui
