// Report jobs run by the scheduler against the real engine and the demo
// database, on a simulated clock: catch-up runs, failures that keep their
// period, "Stop &Process", after-run programs and the end of the program.
#include "JobTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {
namespace {

using test::At;
using test::Jobs;
using test::ReadFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Three days behind: three files, oldest first, each with its own day's
// data and date, and the next period on disk as soon as the job has ended.
TEST_F(Jobs, CatchUpThreeDaysOldestFirst) {
    FClock.Set(At(2024, 3, 7, 5, 59, 58));
    FGroups.Add(DailyGroup(3, "03/05/2024 00:00:00"));
    TScheduleFile& file = OpenScheduleFile();
    auto s = MakeScheduler(&file);
    s->RebuildRunQueue();
    EXPECT_EQ(FView.Group, "3 - Period counts");
    EXPECT_EQ(FView.Time, "03/07/2024 06:00:00");

    s->tmrRunReportTimer();
    EXPECT_EQ(s->RunningJobCount(), 0);  // not due yet
    FClock.AdvanceSeconds(2);
    s->tmrRunReportTimer();
    ASSERT_EQ(s->RunningJobCount(), 1);
    EXPECT_TRUE(FGroups.Items(0).Running);
    EXPECT_EQ(FView.Group, "Disabled");
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; }, [&] { s->tmrRunReportTimer(); }))
        << FMemo.All();

    const std::vector<std::string> days = {"2024-03-05", "2024-03-06", "2024-03-07"};
    std::vector<std::string> expectedNames;
    for (const auto& d : days) expectedNames.push_back(FOut + "rain " + d + ".CSV");
    EXPECT_EQ(FileNamesPosted(), expectedNames) << FMemo.All();
    for (size_t i = 0; i < days.size(); ++i) {
        SCOPED_TRACE(expectedNames[i]);
        const auto rows = test::CsvDataRows(ReadFile(expectedNames[i]));
        ASSERT_EQ(rows.size(), 1u) << ReadFile(expectedNames[i]);
        ASSERT_EQ(rows[0].size(), 4u);
        EXPECT_EQ(rows[0][0].substr(0, 10), days[i]);  // pReportTime
        EXPECT_EQ(rows[0][1], days[i] + " 00:00:00");
        EXPECT_EQ(rows[0][2], days[i] + " 23:45:00");
        EXPECT_EQ(rows[0][3], "96");
    }
    EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-08.CSV"));
    for (const char* m : {"Error"}) EXPECT_FALSE(FMemo.HasPrefix(m)) << FMemo.All();

    const TVidUduzadevGroupItem& g = FGroups.Items(0);
    EXPECT_FALSE(g.Running);
    EXPECT_EQ(g.StartFrom, "03/08/2024 00:00:00");
    EXPECT_EQ(FormatDateTime("mm/dd/yyyy hh:nn:ss", g.NextRun), "03/08/2024 06:00:00");
    EXPECT_EQ(FView.Time, "03/08/2024 06:00:00");
    EXPECT_NE(ReadFile(file.FileName()).find("StartFrom=03/08/2024 00:00:00"), std::string::npos);
    EXPECT_TRUE(FMemo.Has("Thread freed.  Group: 3 Report Name: Period counts"));
}

// The default export, PDF, with "/debug": each period's query is posted
// before its report runs, and each period's file holds that period's data.
// In a catch-up each delivered period is saved before the next report, so
// a power cut in the middle delivers none of the earlier reports again.
// Every report is followed by a short after-run program, which leaves time
// to see each save on disk.
TEST_F(Jobs, EachDeliveredPeriodIsOnDiskBeforeTheNext) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    TVidUduzadevGroupItem& g = FGroups.Add(DailyGroup(3, "03/05/2024 00:00:00"));
    g.AfterRun = "/bin/sleep 0.2";
    TScheduleFile& file = OpenScheduleFile();
    auto s = ScheduleAndTickAfter(file, 2);
    ASSERT_EQ(s->RunningJobCount(), 1);
    std::vector<std::string> seen;
    auto look = [&] {
        const std::string text = ReadFile(file.FileName());
        const std::size_t at = text.find("StartFrom=");
        const std::string value = at == std::string::npos ? "" : text.substr(at + 10, 19);
        if (!value.empty() && (seen.empty() || seen.back() != value)) seen.push_back(value);
    };
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; }, look)) << FMemo.All();
    look();
    EXPECT_EQ(seen, (std::vector<std::string>{"03/06/2024 00:00:00", "03/07/2024 00:00:00", "03/08/2024 00:00:00"}))
        << FMemo.All();
    EXPECT_EQ(FileNamesPosted().size(), 3u);
}

TEST_F(Jobs, PdfExportWithDebugPostsEachQuery) {
#if defined(__SANITIZE_THREAD__)
    // Drawing a PDF runs through glib, fontconfig and pango, which are not
    // instrumented: ThreadSanitizer cannot see their locks and atomics and
    // reports races inside them. The other job tests cover the threads.
    GTEST_SKIP() << "PDF drawing is not checked under ThreadSanitizer";
#endif
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    auto g = DailyGroup(3, "03/06/2024 00:00:00");
    g->OutputFormat = TOutputFormat::PDF;
    auto job = RunHere(*g, {"MVDEMO", "", ""}, true);
    EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
    EXPECT_EQ(job->Group().StartFrom, "03/08/2024 00:00:00");

    int queries = 0;
    for (const auto& l : FMemo.FLines)
        if (l.rfind("SQL = ", 0) == 0) ++queries;
    EXPECT_EQ(queries, 2) << FMemo.All();
    EXPECT_NE(FMemo.All().find("FROM MV_DATA1"), std::string::npos) << FMemo.All();

    for (const char* day : {"2024-03-06", "2024-03-07"}) {
        SCOPED_TRACE(day);
        const std::string pdf = FOut + "rain " + day + ".PDF";
        ASSERT_TRUE(fs::exists(pdf)) << FMemo.All();
        EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
        const std::string text = test::CommandOutput("pdftotext -layout '" + pdf + "' -");
        EXPECT_NE(text.find(std::string(day) + " 00:00:00"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(day) + " 23:45:00"), std::string::npos) << text;
        EXPECT_NE(text.find("96"), std::string::npos) << text;
    }
}

// A killed run leaves its partial export in the group's folder. The next job
// of the group removes those of its own names that no writer holds (one an
// engine is writing is locked), once, and says so; other files stay.
TEST_F(Jobs, AJobRemovesThePartialExportsOfAKilledRun) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    const std::time_t old = std::time(nullptr) - 600;
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    for (const char* name : {".rain 2024-03-01.CSV.Ab3xYz", ".rain 2024-03-02.CSV.Lk9mNo", ".notes.CSV.backup"}) {
        std::ofstream(FOut + name) << "partial";
        ::utimensat(AT_FDCWD, (FOut + name).c_str(), times, 0);
    }
    const int writer = ::open((FOut + ".rain 2024-03-02.CSV.Lk9mNo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

    auto g = DailyGroup(3, "03/06/2024 00:00:00");
    RunHere(*g, {"MVDEMO", "", ""});
    ::close(writer);
    EXPECT_FALSE(fs::exists(FOut + ".rain 2024-03-01.CSV.Ab3xYz"));
    EXPECT_TRUE(fs::exists(FOut + ".rain 2024-03-02.CSV.Lk9mNo"));
    EXPECT_TRUE(fs::exists(FOut + ".notes.CSV.backup"));
    int said = 0;
    for (const auto& l : FMemo.FLines)
        said += l == "Group 3: Removed 1 temporary file that an ended run left in \"" + FOut + "\".";
    EXPECT_EQ(said, 1) << FMemo.All();
    EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-06.CSV")) << FMemo.All();
    EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
}

// A failure posts its message and leaves the period where it was, so that
// the group's next job reports it again; the job's Failure() names both.
TEST_F(Jobs, FailuresKeepThePeriod) {
    FClock.Set(At(2024, 3, 7, 6));
    const auto& services = test::TServices::Get();
    const std::string secret = "Wrong-Secret-77";
    struct Case {
        const char* name;
        std::function<void(TVidUduzadevGroupItem&, TConnectionSettings&)> change;
        std::string message;  // a line starting with this is posted
    };
    const Case cases[] = {
        {"missing report file", [](auto& g, auto&) { g.Report.FileName = "no_such_report.xml"; },
         "Error 1201: Report file does not exist."},
        {"database down", [](auto&, auto& c) { c.DataSource = "MVDEMO_GONE"; }, "Error 1700: Error:"},
        {"wrong password", [&](auto&, auto& c) { c = {"MVDEMO_PG", services["MV_PG_USER"], secret}; },
         "Error 1700: Error:"},
        {"unwritable output folder", [](auto& g, auto&) { g.OutputDir = "/proc/no-such-folder"; },
         "Error 1700: "},
        {"ordinary parameter without a value", [](auto& g, auto&) { g.OtherParams.clear(); },
         "Error 1704: Param not defined.  Check setup again."},
        {"no output chosen", [](auto& g, auto&) { g.Output = TOutputKind::None; }, "Error 1700: Group 3 has no output chosen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FMemo.FLines.clear();
        auto g = DailyGroup(3, "03/06/2024 00:00:00");
        TConnectionSettings logon{"MVDEMO", "", ""};
        c.change(*g, logon);
        auto job = RunHere(*g, logon);
        EXPECT_TRUE(FMemo.HasPrefix(c.message)) << FMemo.All();
        EXPECT_EQ(job->Group().StartFrom, "03/06/2024 00:00:00");
        EXPECT_DOUBLE_EQ(job->Group().PeriodStart, At(2024, 3, 6));
        EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-06.CSV"));
        EXPECT_EQ(FMemo.All().find(secret), std::string::npos) << FMemo.All();
        // The job says which period failed and why, in the words it posted.
        ASSERT_TRUE(job->Failure()) << FMemo.All();
        EXPECT_DOUBLE_EQ(job->Failure()->Period, At(2024, 3, 6));
        EXPECT_EQ(job->Failure()->Error.rfind(c.message, 0), 0u) << job->Failure()->Error;
        EXPECT_TRUE(FMemo.Has(test::AsShown(job->Failure()->Error))) << FMemo.All();
        EXPECT_EQ(job->Failure()->Error.find(secret), std::string::npos);
        EXPECT_FALSE(job->Hold());
    }
}

// The password is kept out of messages where a driver's text is read, not
// by rewriting ours: with a password that is also a group number, a year or
// a digit, every line reads as it does with no password at all.
TEST_F(Jobs, PasswordLeavesOurOwnMessagesAlone) {
    FClock.Set(At(2024, 3, 7, 6));
    const auto run = [&](const std::string& password) {
        FMemo.FLines.clear();
        auto g = DailyGroup(3, "03/06/2024 00:00:00");
        RunHere(*g, {"MVDEMO", "", password});
        fs::remove(FOut + "rain 2024-03-06.CSV");
        return FMemo.FLines;
    };
    const auto plain = run("");
    ASSERT_TRUE(FMemo.HasPrefix("Thread started.  Group: 3 ")) << FMemo.All();
    ASSERT_TRUE(FMemo.Has("File Name: " + FOut + "rain 2024-03-06.CSV")) << FMemo.All();
    for (const char* password : {"3", "1", "2024", "rain", "Period"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(run(password), plain);
    }
}

// A Boolean parameter of the group reaches the report as the operator set
// it (it takes no list of values); a report that suppresses itself when
// empty delivers nothing, says so, and runs no after-run program, which
// would otherwise be handed a file that was not written this time.
TEST_F(Jobs, BooleanParametersAndEmptyReports) {
    FClock.Set(At(2024, 3, 7, 6));
    const std::string marker = FDir.Dir() + "after-run-ran";
    struct Case {
        const char* wet;
        const char* sensor;
        const char* expected;  // the CSV's data line, empty: no file
    };
    for (const Case& c : {Case{"False", "RAIN", "0,96"}, Case{"True", "RAIN", "1,96"}, Case{"True", "NO_SUCH", ""}}) {
        SCOPED_TRACE(std::string(c.wet) + " " + c.sensor);
        FMemo.FLines.clear();
        fs::remove(marker);
        const std::string out = FOut + "rain 2024-03-06.CSV";
        std::ofstream(out) << "yesterday's file\n";
        auto g = DailyGroup(3, "03/06/2024 00:00:00");
        g->Report.FileName = MV_TEST_DATA_DIR "/runtime/wet_flag.xml";
        g->OtherParams = {std::string("Wet=") + c.wet, std::string("Sensor=") + c.sensor};
        g->AfterRun = "/usr/bin/touch " + marker;
        auto job = RunHere(*g, {"MVDEMO", "", ""});
        EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
        EXPECT_EQ(job->Group().StartFrom, "03/08/2024 00:00:00");  // two periods, 6 and 7 March
        if (*c.expected) {
            const std::string csv = ReadFile(out);
            EXPECT_NE(csv.find(std::string("\r\n") + c.expected + "\r\n"), std::string::npos) << csv;
            EXPECT_TRUE(fs::exists(marker));
        } else {
            EXPECT_EQ(ReadFile(out), "yesterday's file\n");
            EXPECT_FALSE(fs::exists(marker));
            EXPECT_TRUE(FMemo.Has("No report produced (no rows, or cancelled); after-run programs not run.  Group: 3 "
                                  "Report Name: Period counts"))
                << FMemo.All();
        }
    }
}

// What a successful run leaves in the status at each detail level: "Medium"
// (the default) one line per delivered file, naming group, period and file;
// "Low" nothing; "High" its progress lines, which name the files already.
TEST_F(Jobs, MediumDetailNamesEachDeliveredFile) {
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    const std::string delivered = "Group 3 (Period counts): period ";
    const struct {
        int Level;
        std::vector<std::string> Delivered;
        bool Progress;
    } kCases[] = {
        {dlLow, {}, false},
        {dlMedium,
         {delivered + "2024-03-06 00:00 written to " + FOut + "rain 2024-03-06.CSV.",
          delivered + "2024-03-07 00:00 written to " + FOut + "rain 2024-03-07.CSV."},
         false},
        {dlHigh, {}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(kDetailLevelNames[c.Level]);
        FMemo.FLines.clear();
        FLog.SetDetailLevel(c.Level);
        RunHere(*DailyGroup(3, "03/06/2024 00:00:00"), {"MVDEMO", "", ""});
        std::vector<std::string> lines;
        for (const std::string& l : FMemo.FLines)
            if (l.rfind(delivered, 0) == 0) lines.push_back(l);
        EXPECT_EQ(lines, c.Delivered) << FMemo.All();
        EXPECT_EQ(FileNamesPosted().size(), c.Progress ? 2u : 0u) << FMemo.All();
        EXPECT_FALSE(FMemo.HasPrefix("Error")) << FMemo.All();
    }
    // A printed report names its printer (a queue of the test print server).
    FMemo.FLines.clear();
    FLog.SetDetailLevel(dlMedium);
    auto printed = DailyGroup(3, "03/07/2024 00:00:00");
    printed->Output = TOutputKind::Printer;
    printed->Printer = "RuntimePDF";
    RunHere(*printed, {"MVDEMO", "", ""});
    EXPECT_EQ(FMemo.FLines, std::vector<std::string>{delivered + "2024-03-07 00:00 printed on RuntimePDF."});
}

// A job started with no period begun yet makes nothing: it says until when,
// at every level, between the progress lines that stay as they were.
TEST_F(Jobs, AJobWithNothingDueSaysWhenTheNextPeriodIsOwed) {
    FClock.Set(At(2024, 3, 7, 13, 0, 0));
    for (const int level : {dlLow, dlHigh}) {
        SCOPED_TRACE(kDetailLevelNames[level]);
        FMemo.FLines.clear();
        FLog.SetDetailLevel(level);
        auto job = RunHere(*DailyGroup(3, "03/08/2024 00:00:00"), {"MVDEMO", "", ""});
        const std::string nothing = "Group 3: nothing owed before 2024-03-08 00:00.";
        if (level == dlLow)
            EXPECT_EQ(FMemo.FLines, std::vector<std::string>{nothing});
        else
            EXPECT_EQ(FMemo.FLines, (std::vector<std::string>{"Thread started.  Group: 3 Report Name: Period counts",
                                                              "Open report files.  Group: 3 Report Name: Period counts",
                                                              "Output to file.  Group: 3 Report Name: Period counts",
                                                              nothing,
                                                              "Thread stopped.  Group: 3 Report Name: Period counts"}));
        EXPECT_EQ(job->Group().StartFrom, "03/08/2024 00:00:00");
        EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-08.CSV"));
    }
}

// The saves at a job's periods and end write "LogMessage" as logging is at
// that moment, not as the file object last heard of it.
TEST_F(Jobs, SavesOfAJobWriteTheLoggingOfTheMoment) {
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "logging" : "not logging");
        FClock.Set(At(2024, 3, 7, 5, 59, 58));
        FGroups.Clear();
        fs::remove(FDir.Dir() + TScheduleFile::kFileName);
        FGroups.Add(DailyGroup(3, "03/06/2024 00:00:00"));
        TScheduleFile& file = OpenScheduleFile();
        file.SetLogging(!logging);  // what the window last handed over
        if (logging) FLog.OpenLogFile(FDir.Dir() + "status.log");
        auto s = ScheduleAndTickAfter(file, 3);
        ASSERT_EQ(s->RunningJobCount(), 1);
        ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();
        FLog.StopLogging();
        const std::string text = ReadFile(file.FileName());
        EXPECT_NE(text.find("StartFrom=03/08/2024 00:00:00"), std::string::npos) << text;
        EXPECT_NE(text.find(logging ? "LogMessage=1" : "LogMessage=0"), std::string::npos) << text;
    }
}

// "Stop &Process" while the first of three periods runs: that report is
// finished, the next is not started.
TEST_F(Jobs, StopProcessFinishesTheCurrentReport) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    FGroups.Add(DailyGroup(4, "03/05/2024 00:00:00"));
    auto s = MakeScheduler(nullptr);
    FMemo.OnLine = [&](const std::string& line) {
        if (line == "Finish the report.") s->StopProcess();
    };
    s->RebuildRunQueue();
    ASSERT_EQ(s->NextGroup(), &FGroups.Items(0));
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    s->tmrRunReportTimer();
    ASSERT_EQ(s->RunningJobCount(), 1);
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();
    EXPECT_EQ(std::count(FMemo.FLines.begin(), FMemo.FLines.end(), "Now ready to run the report."), 1)
        << FMemo.All();
    EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-05.CSV"));
    EXPECT_FALSE(fs::exists(FOut + "rain 2024-03-06.CSV"));
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/06/2024 00:00:00");
    FMemo.OnLine = nullptr;
}

// The editor deletes a group whose job is running and numbers a new group
// like it: the job's end touches neither the deleted group nor the new one.
TEST_F(Jobs, JobOfADeletedGroupHandsItsRunStateToNoGroup) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    auto g = DailyGroup(3, "03/06/2024 00:00:00");
    g->AfterRun = "/bin/sh -c 'sleep 1' \"" + FOut + "rain 2024-03-06.CSV\"";
    FGroups.Add(std::move(g));
    auto s = MakeScheduler(nullptr);
    s->RebuildRunQueue();
    FClock.Set(At(2024, 3, 7, 6, 0, 1));
    s->tmrRunReportTimer();
    ASSERT_EQ(s->RunningJobCount(), 1);
    ASSERT_TRUE(FLoop.RunUntil([&] { return FMemo.Has("Now ready to run the report."); }));

    s->RemoveGroup(FGroups.Items(0));
    FGroups.Delete(0);
    auto fresh = DailyGroup(3, "03/01/2024 00:00:00");
    fresh->Enabled = false;  // kept out of the queue, so only a wrong hand-over could move it
    FGroups.Add(std::move(fresh));
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();

    EXPECT_TRUE(fs::exists(FOut + "rain 2024-03-07.CSV")) << FMemo.All();
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/01/2024 00:00:00");
    EXPECT_EQ(s->RunQueue().Count(), 0);
    EXPECT_EQ(s->NextGroup(), nullptr);
}

// A group renumbered while its job delivers, and another group given its
// old number: each delivered period, and the job's end, still go to the
// job's own group, and the schedule file has them under its new section.
TEST_F(Jobs, DeliveredPeriodsGoToTheJobsOwnGroupWhateverItsNumber) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    TVidUduzadevGroupItem& other = FGroups.Add(DailyGroup(2, "03/01/2024 00:00:00"));
    other.Enabled = false;  // kept out of the queue, so only a wrong hand-over could move it
    TVidUduzadevGroupItem& own = FGroups.Add(DailyGroup(3, "03/05/2024 00:00:00"));
    own.AfterRun = "/bin/sleep 0.2";
    TScheduleFile& file = OpenScheduleFile();
    auto s = ScheduleAndTickAfter(file, 2);
    ASSERT_EQ(s->RunningJobCount(), 1);
    ASSERT_TRUE(FLoop.RunUntil([&] { return FMemo.Has("Now ready to run the report."); }));
    // As Renumber in the editor does it: the number and the section name.
    own.RGIndex = 7;
    own.GroupName = "RptSchGroup:7";
    other.RGIndex = 3;
    other.GroupName = "RptSchGroup:3";
    ASSERT_TRUE(FLoop.RunUntil([&] { return s->RunningJobCount() == 0; })) << FMemo.All();

    EXPECT_EQ(FileNamesPosted().size(), 3u) << FMemo.All();
    EXPECT_FALSE(own.Running);
    EXPECT_EQ(own.StartFrom, "03/08/2024 00:00:00");
    EXPECT_EQ(other.StartFrom, "03/01/2024 00:00:00");
    TIniFile saved(file.FileName());
    EXPECT_EQ(saved.ReadString("RptSchGroup:7", "StartFrom", ""), "03/08/2024 00:00:00");
    EXPECT_EQ(saved.ReadString("RptSchGroup:3", "StartFrom", ""), "03/01/2024 00:00:00");
}

// At exit the jobs are asked to stop: one that ends within the wait has its
// period saved; one that does not is left behind and ends harmlessly after
// the scheduler, its status log and its loop are gone.
TEST_F(Jobs, ShutdownWaitsABoundedTime) {
    FClock.Set(At(2024, 3, 7, 5, 59, 59));
    auto g = DailyGroup(5, "03/05/2024 00:00:00");
    g->AfterRun = "/bin/sh -c 'sleep 1' \"" + FOut + "rain 2024-03-05.CSV\"";
    FGroups.Add(std::move(g));
    TScheduleFile& file = OpenScheduleFile();
    {
        auto s = std::make_unique<TScheduler>(FGroups, &file, FLog, FConnection, FLoop, &FView,
                                              TSchedulerOptions{FDir.Dir(), false, 5000ms});
        s->RebuildRunQueue();
        FClock.Set(At(2024, 3, 7, 6, 0, 1));
        s->tmrRunReportTimer();
        ASSERT_EQ(s->RunningJobCount(), 1);
        // Stopped while its first report runs (its after-run program sleeps).
        ASSERT_TRUE(FLoop.RunUntil([&] { return FMemo.Has("Now ready to run the report."); }));
        EXPECT_TRUE(s->Shutdown(10s));
        EXPECT_EQ(s->LiveThreads(), 0);
    }
    EXPECT_EQ(FGroups.Items(0).StartFrom, "03/06/2024 00:00:00");
    EXPECT_NE(ReadFile(file.FileName()).find("StartFrom=03/06/2024 00:00:00"), std::string::npos);

    std::shared_ptr<TJobHost> host;
    {
        auto log = std::make_unique<TStatusLog>();
        TStatusLog* logPtr = log.get();
        auto loop = std::make_unique<test::TTestLoop>(logPtr);
        test::TTestMemo memo;
        log->Attach(&memo, loop.get());
        log->SetDetailLevel(dlHigh);
        TVidUduzadevGroups groups;
        auto late = DailyGroup(6, "03/06/2024 00:00:00");
        late->AfterRun = "/bin/sh -c 'sleep 1' \"" + FOut + "rain 2024-03-06.CSV\"";
        groups.Add(std::move(late));
        auto s = std::make_unique<TScheduler>(groups, nullptr, *log, FConnection, *loop, nullptr,
                                              TSchedulerOptions{FDir.Dir(), false, 5000ms});
        FClock.Set(At(2024, 3, 7, 5, 59, 59));
        s->RebuildRunQueue();
        FClock.Set(At(2024, 3, 7, 6, 0, 1));
        s->tmrRunReportTimer();
        ASSERT_EQ(s->RunningJobCount(), 1);
        ASSERT_TRUE(loop->RunUntil([&] { return memo.Has("Now ready to run the report."); }));
        EXPECT_FALSE(s->Shutdown(100ms));
        host = s->Host();
        s.reset();
        log.reset();
        loop.reset();
    }
    EXPECT_TRUE(host->WaitForThreads(30s));
}

}  // namespace
}  // namespace mv
