// Start-now on 999 due groups: how long the main thread is held by the
// start itself, by the run timer's tick and by the longest single call on
// the main loop while the jobs run (each job's end saves the schedule file),
// and how many job threads were alive at most. Run once with the job bound
// as large as the number of groups (every group at once, as before the
// bound) and once with the default bound.
//
//   bench_runtime_startnow [--groups 999] [--bound N]...
//
// The jobs fail at once (their report file does not exist), so what is
// measured is the scheduler's own work, not the engine's.
#include "BenchLoop.h"
#include "core/runtime/RunTimes.h"
#include "core/runtime/Scheduler.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

double Ms(TSteady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using TLoop = mv::bench::TLoop;

struct TMissingReports : mv::IReportLookup {
    void FindReport(const std::string& key, mv::TReportItem& item) const override {
        item = mv::TReportItem{};
        item.Key = key;
        item.Title = key;
        item.FileName = "/no/such/report.xml";
        item.TimeRange = true;
    }
};

struct TResult {
    double Save = 0, StartNow = 0, Tick = 0, LongestCall = 0, Total = 0;
    int MostThreads = 0, MostJobs = 0, Ran = 0, TickWaiting = 0;
};

TResult Run(int groupCount, int bound) {
    using namespace mv;
    TSimulatedClock clock(EncodeDateTime(2024, 3, 10, 5, 0, 0, 0));
    TScopedClock scope(clock);
    char tmpl[] = "/tmp/mv-bench-startnow-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    TResult r;
    {
        TStatusLog log;
        TLoop loop;
        loop.Log = &log;
        log.Attach(nullptr, &loop);
        TVidUduzadevGroups groups;
        TMissingReports reports;
        TScheduleFile file(dir + "/" + TScheduleFile::kFileName, groups, reports, {});
        file.Open();
        for (int i = 1; i <= groupCount; ++i) {
            auto g = std::make_unique<TVidUduzadevGroupItem>();
            g->RGIndex = i;
            g->GroupName = "RptSchGroup:" + std::to_string(i);
            g->Enabled = true;
            reports.FindReport("Report" + std::to_string(i), g->Report);
            g->BaseTime = EncodeTime(6, 0, 0, 0) + (i % 60) / 1440.0;
            g->IntType = TIntervalKind::Daily;
            g->StartFrom = "Today";
            g->Output = TOutputKind::File;
            g->OutputDir = dir;
            g->OutputName = "report yyyy-mm-dd";
            g->Stations = {"ST001", "ST002", "ST003"};
            groups.Add(std::move(g));
        }
        file.SaveScheduleFile();
        for (int i = 0; i < 5; ++i) {
            const auto t = TSteady::now();
            file.SaveScheduleFile();
            r.Save = std::max(r.Save, Ms(TSteady::now() - t));
        }
        TConnectionValues connection;
        TScheduler s(groups, &file, log, connection, loop, nullptr, TSchedulerOptions{dir + "/", false, 100ms, bound});
        s.RebuildRunQueue();

        struct TDialog : IStartNowDialog {
            int Count = 0;
            std::optional<std::vector<int>> Execute(const std::vector<std::string>&) override {
                std::vector<int> all(Count);
                for (int i = 0; i < Count; ++i) all[i] = i;
                return all;
            }
        } dialog;
        dialog.Count = groupCount;
        const auto begin = TSteady::now();
        s.StartProcessNow(dialog);
        r.StartNow = Ms(TSteady::now() - begin);
        const auto look = [&] {
            r.MostThreads = std::max(r.MostThreads, s.LiveThreads());
            r.MostJobs = std::max(r.MostJobs, s.RunningJobCount());
        };
        look();
        loop.RunUntil([&] { return s.RunningJobCount() == 0 && s.Waiting().Count() == 0; }, look);
        r.Total = Ms(TSteady::now() - begin);
        r.LongestCall = Ms(loop.Longest);
        for (int i = 0; i < groups.Count(); ++i) r.Ran += groups.Items(i).StartFrom != "Today";

        // Every group due again: the tick with all of them waiting.
        // (A failed group catches up at its next grid time after the rebuild.)
        clock.Set(EncodeDateTime(2024, 3, 13, 5, 0, 0, 0));
        s.StopProcess();
        s.RebuildRunQueue();
        clock.Set(EncodeDateTime(2024, 3, 13, 7, 0, 0, 0));
        for (int i = 0; i < 50; ++i) {
            const auto t = TSteady::now();
            s.tmrRunReportTimer();
            r.Tick = std::max(r.Tick, Ms(TSteady::now() - t));
        }
        r.TickWaiting = s.Waiting().Count();
        s.StopProcess();
        s.Shutdown(30s);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int groups = 999;
    std::vector<int> bounds;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--groups")) groups = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bound")) bounds.push_back(std::atoi(argv[i + 1]));
    }
    if (bounds.empty()) bounds = {groups, mv::kDefaultMaxJobs};
    std::printf("%d groups, all chosen in start-now. save: one save of the schedule file; StartNow: the\n"
                "start-now call; tick: the longest of 50 run-timer ticks with every group due (loop not turning),\n"
                "waiting: groups left waiting after them; longest call: the longest call on the main loop while\n"
                "the jobs ran; all ran: start-now until the last job ended.\n\n",
                groups);
    std::printf("%6s %8s %12s %8s %8s %13s %10s %9s %9s %5s\n", "bound", "save ms", "StartNow ms", "tick ms", "waiting",
                "longest call", "all ran ms", "threads", "jobs", "ran");
    for (int bound : bounds) {
        const TResult r = Run(groups, bound);
        std::printf("%6d %8.1f %12.1f %8.1f %8d %10.1f ms %10.0f %9d %9d %5d\n", bound, r.Save, r.StartNow, r.Tick,
                    r.TickWaiting, r.LongestCall, r.Total, r.MostThreads, r.MostJobs, r.Ran);
    }
    return 0;
}
