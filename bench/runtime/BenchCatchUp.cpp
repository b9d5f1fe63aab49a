// What a catch-up costs per period: one group of hourly CSV reports, owed
// for `--periods` hours, caught up by the scheduler as after a weekend off:
// a job on its own thread, the schedule file saved after every period, the
// demo database through ODBC. Prints the wall time and the files written.
//
//   bench_runtime_catchup --periods 720 --end 2024-03-31 --out DIR [--report FILE] [--ledger 0|1]
//
// --ledger 1 (the default) records every period in the period ledger
// (MVLedger.db in DIR) as the program does; 0 runs without one, so the two
// runs side by side give the ledger's cost per period.
//
// Needs the demo data source MVDEMO (ODBCSYSINI/ODBCINI set, see
// bench/runtime/catchup.sh, which also runs the same queries through
// sqlite3 -csv beside it). The clock is simulated at the end of the data,
// so the run does not depend on today's date.
#include "BenchLoop.h"
#include "core/ledger/SqliteLedger.h"
#include "core/runtime/Scheduler.h"
#include "core/runtime/StatusLog.h"
#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TNoCatalog : mv::IReportLookup {
    void FindReport(const std::string& key, mv::TReportItem&) const override {
        throw std::runtime_error("no catalog entry " + key);
    }
};

struct TNoView : mv::ISchedulerView {
    void ShowNextGroup(std::string_view, std::string_view) override {}
};

// Counts error lines; the others are dropped.
struct TMemo : mv::IStatusMemo {
    int Errors = 0;
    int LineCount() const override { return 0; }
    void DeleteLastLines(int) override {}
    void InsertFirstLine(const std::string& line) override {
        const std::size_t at = line.find("    ");
        const std::string text = at == std::string::npos ? line : line.substr(at + 4);
        if (text.rfind("Error", 0) == 0 || text.find("could not") != std::string::npos) {
            ++Errors;
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    void ShowFirstLine() override {}
};

int Usage() {
    std::fprintf(stderr, "usage: bench_runtime_catchup --periods N --end YYYY-MM-DD --out DIR [--report FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int periods = 720;
    std::string end, out, report = MV_SOURCE_DIR "/rpengine/demo/hourly_readings.xml";
    bool withLedger = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--periods") periods = std::atoi(argv[i + 1]);
        else if (a == "--end") end = argv[i + 1];
        else if (a == "--out") out = argv[i + 1];
        else if (a == "--report") report = argv[i + 1];
        else if (a == "--ledger") withLedger = std::string(argv[i + 1]) != "0";
        else return Usage();
    }
    int y = 0, mo = 0, d = 0;
    if (periods <= 0 || out.empty() || std::sscanf(end.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return Usage();
    if (!std::getenv("ODBCSYSINI")) {
        std::fprintf(stderr, "ODBCSYSINI is not set: point it at a folder with the MVDEMO data source\n");
        return 2;
    }
    setenv("MV_RPENG_LIBRARY", RPENG32, 1);
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string dir = fs::absolute(out).string() + "/";

    // Data run to 23:45 of the end day; the last full hour ends at midnight.
    const mv::TDateTime endOfData = mv::EncodeDate(y, mo, d) + 1;
    mv::TSimulatedClock clock;
    clock.Set(endOfData - 1.0 / 86400);
    mv::TScopedClock useClock(clock);

    mv::TStatusLog log;
    mv::bench::TLoop loop;
    loop.Log = &log;
    TMemo memo;
    log.Attach(&memo, &loop);
    log.SetDetailLevel(mv::dlHigh);

    mv::TConnectionValues connection;
    connection.Set({"MVDEMO", "", ""});
    mv::TVidUduzadevGroups groups;
    auto g = std::make_unique<mv::TVidUduzadevGroupItem>();
    g->RGIndex = 1;
    g->GroupName = "RptSchGroup:1";
    g->GroupId = "bench-catchup-group-1";
    g->Enabled = true;
    g->Report.Key = "hourly_readings";
    g->Report.Title = "Hourly readings";
    g->Report.FileName = report;
    g->Report.TimeRange = true;
    g->IntType = mv::TIntervalKind::OneHour;
    g->BaseTime = 0;
    g->StartFrom = mv::FormatDateTime("mm/dd/yyyy hh:nn:ss", endOfData - periods / 24.0);
    g->TimeFrom = "Last Hour";
    g->TimeTo = "This Hour";
    g->SpecialParams = {"pReportTime"};
    g->Output = mv::TOutputKind::File;
    g->OutputFormat = mv::TOutputFormat::CSV;
    g->OutputDir = dir;
    g->OutputName = "hourly yyyymmdd hhmi";
    mv::TVidUduzadevGroupItem& group = *g;
    groups.Add(std::move(g));

    TNoCatalog catalog;
    mv::TScheduleFile file(dir + mv::TScheduleFile::kFileName, groups, catalog, [](const std::string&) {});
    file.Open();
    mv::TSchedulerOptions options{dir, false};
    if (withLedger) {
        auto ledger = std::make_shared<mv::TSqliteLedger>(mv::LedgerPathFor(file.FileName()));
        if (!ledger->Open(mv::Now()).Open) {
            std::fprintf(stderr, "the period ledger cannot be opened in %s\n", dir.c_str());
            return 1;
        }
        options.Ledger = std::move(ledger);
    }
    mv::TScheduler scheduler(groups, &file, log, connection, loop, nullptr, options);
    scheduler.RebuildRunQueue();

    const auto t0 = std::chrono::steady_clock::now();
    scheduler.StartGroupJob(group);
    loop.RunUntil([&] { return scheduler.RunningJobCount() == 0 && scheduler.LiveThreads() == 0; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    log.DrainStatus();

    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".CSV" || e.path().extension() == ".csv") ++files;
    std::printf("periods %d files %d errors %d ledger %d seconds %.3f per_period_ms %.3f\n", periods, files,
                memo.Errors, withLedger ? 1 : 0, seconds, seconds * 1000 / periods);
    return files == periods && memo.Errors == 0 ? 0 : 1;
}
