#include "core/runtime/Runtime.h"

#include "core/runtime/StatusLog.h"
#include "core/schedule/ScheduleFile.h"

namespace mv {

namespace {

TSchedulerOptions SchedulerOptions(const TRuntimeContext& c) {
    TSchedulerOptions options{c.AppDir, c.Debug};
    if (c.ScheduleFile) options.MaxJobs = c.ScheduleFile->MaxJobs();
    return options;
}

}  // namespace

TRuntime::TRuntime(const TRuntimeContext& c)
    : FScheduleFile(c.ScheduleFile),
      FLog(c.Log),
      FConnection(FValues, [log = &c.Log](const std::string& text) { log->PostStatus(text); }),
      FScheduler(c.Groups, c.ScheduleFile, c.Log, FValues, c.Loop, &c.View, SchedulerOptions(c)) {}

TRuntime::~TRuntime() = default;

bool TRuntime::StartupConnect() {
    if (!FScheduleFile) {
        FLog.PostStatus("Database NOT connected.");
        return false;
    }
    return FConnection.StartupConnection(*FScheduleFile);
}

bool TRuntime::Connect(ILoginDialog& dialog) {
    if (!FScheduleFile) return false;
    return FConnection.ConnectAction(*FScheduleFile, dialog);
}

odbc::TConnection* TRuntime::Connection() {
    return FConnection.IsDatabaseConnected() ? &FConnection.Database() : nullptr;
}

}  // namespace mv
