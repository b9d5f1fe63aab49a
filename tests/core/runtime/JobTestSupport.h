#pragma once
// The fixture of report job tests: the real engine on the demo database,
// the simulated clock, a daily group writing CSV files, the scheduler and
// the schedule file in a scratch folder.
#include "RuntimeTestSupport.h"

#include "core/runtime/RunTimes.h"
#include "core/runtime/Scheduler.h"
#include "core/runtime/WorkThread.h"
#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "platform/ini/IniFile.h"
#include "platform/odbc/TestServices.h"
#include "support/TestFiles.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace mv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kReport = MV_TEST_DATA_DIR "/runtime/period_counts.xml";

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

struct TNoCatalog : IReportLookup {
    void FindReport(const std::string& key, TReportItem&) const override {
        throw std::runtime_error("no catalog entry " + key);
    }
};

struct TView : ISchedulerView {
    void ShowNextGroup(std::string_view group, std::string_view time) override {
        Group = group;
        Time = time;
    }
    std::string Group, Time;
};

class Jobs : public test::TSchedulerTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ODBCSYSINI"), nullptr) << "run through ctest: the services fixture provides MVDEMO";
        setenv("MV_RPENG_LIBRARY", RPENG32, 1);
        TSchedulerTest::SetUp();
        FLog.SetDetailLevel(dlHigh);
        FConnection.Set({"MVDEMO", "", ""});
        FOut = FDir.Dir() + "out/";
        fs::create_directories(FOut);
    }
    void TearDown() override {
        TSchedulerTest::TearDown();
        unsetenv("MV_RPENG_LIBRARY");
    }

    // Daily at 06:00, one station's rain per day, CSV files named by day.
    std::unique_ptr<TVidUduzadevGroupItem> DailyGroup(int index, const std::string& startFrom) {
        auto g = std::make_unique<TVidUduzadevGroupItem>();
        g->RGIndex = index;
        g->GroupName = "RptSchGroup:" + std::to_string(index);
        g->Enabled = true;
        g->Report.Key = "period_counts";
        g->Report.Title = "Period counts";
        g->Report.FileName = kReport;
        g->Report.TimeRange = true;
        g->Report.SiteLists = true;
        g->BaseTime = EncodeTime(6, 0, 0, 0);
        g->IntType = TIntervalKind::Daily;
        g->StartFrom = startFrom;
        g->TimeFrom = "Today";
        g->TimeTo = "Tomorrow";
        g->Stations = {"FTC01"};
        g->OtherParams = {"sensor=RAIN"};
        g->SpecialParams = {"pReportTime"};
        g->Output = TOutputKind::File;
        g->OutputFormat = TOutputFormat::CSV;
        g->OutputDir = FOut;
        g->OutputName = "rain yyyy-mm-dd";
        return g;
    }

    // Runs a job for `group` on this thread, as its own thread would.
    std::shared_ptr<TWorkThread> RunHere(const TVidUduzadevGroupItem& group, TConnectionSettings c,
                                         bool debug = false) {
        auto host = std::make_shared<TJobHost>(FLog, FLoop, nullptr);
        auto job = std::make_shared<TWorkThread>(host, TJobSettings{FDir.Dir(), std::move(c), debug, 300ms});
        job->Group().Assign(group);
        EvaluateStartFrom(job->Group());
        job->Execute();
        return job;
    }

    std::unique_ptr<TScheduler> MakeScheduler(TScheduleFile* file) {
        return std::make_unique<TScheduler>(FGroups, file, FLog, FConnection, FLoop, &FView,
                                            TSchedulerOptions{FDir.Dir(), false, 300ms});
    }

    // The schedule file in the scratch folder, opened; the test owns its
    // groups, so the file's messages are not looked at.
    TScheduleFile& OpenScheduleFile() {
        FFile = std::make_unique<TScheduleFile>(FDir.Dir() + TScheduleFile::kFileName, FGroups, FCatalog,
                                                [](const std::string&) {});
        FFile->Open();
        return *FFile;
    }

    // A scheduler on `file` with its queue built, ticked once `seconds` later.
    std::unique_ptr<TScheduler> ScheduleAndTickAfter(TScheduleFile& file, int seconds) {
        auto s = MakeScheduler(&file);
        s->RebuildRunQueue();
        FClock.AdvanceSeconds(seconds);
        s->tmrRunReportTimer();
        return s;
    }

    std::vector<std::string> FileNamesPosted() const {
        std::vector<std::string> names;
        for (const auto& l : FMemo.FLines)
            if (l.rfind("File Name: ", 0) == 0) names.push_back(l.substr(11));
        return names;
    }

    std::string FOut;
    TNoCatalog FCatalog;
    std::unique_ptr<TScheduleFile> FFile;
    TView FView;
};

}  // namespace mv::test
