#pragma once
// The runtime's main loop on Qt's event loop: calls posted from any thread
// run later on the thread this object lives on (the main thread). Calls
// still queued when it goes are dropped by Qt with their context object.

#include "core/runtime/MainLoop.h"

#include <QObject>

#include <functional>
#include <utility>

namespace mv::ui {

class TQtMainLoop final : public IMainLoop {
public:
    void Post(std::function<void()> call) override {
        QMetaObject::invokeMethod(&FContext, std::move(call), Qt::QueuedConnection);
    }

private:
    QObject FContext;
};

}  // namespace mv::ui
