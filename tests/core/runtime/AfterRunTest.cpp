// The after-run programs of a report: the field read into its entries, and
// the entries run by a job. Neither needs the report engine or a database.
#include "RuntimeTestSupport.h"

#include "core/runtime/AfterRun.h"
#include "core/runtime/WorkThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using TEntries = std::vector<TAfterRunEntry>;

TAfterRunEntry Alone(std::string program) { return {std::move(program), std::nullopt}; }
TAfterRunEntry WithFile(std::string program, std::string file) { return {std::move(program), std::move(file)}; }

TEST(AfterRun, EntriesAsTheJobRunsThem) {
    const struct {
        const char* Label;
        std::string Text;
        TEntries Expected;
    } kCases[] = {
        {"empty field", "", {}},
        {"blanks only", "   ", {}},
        {"commas only", ", ,,", {}},
        {"one program", "/usr/local/bin/notify", {Alone("/usr/local/bin/notify")}},
        {"program and file", "/bin/cp -t /tmp \"/out/rain and snow.CSV\"",
         {WithFile("/bin/cp -t /tmp ", "/out/rain and snow.CSV")}},
        {"blanks before an entry go, blanks after it stay", "   /bin/true  ,  /bin/false",
         {Alone("/bin/true  "), Alone("/bin/false")}},
        {"only a space is a blank", "\t/bin/true", {Alone("\t/bin/true")}},
        {"empty entries and a trailing comma", "/bin/a,, ,/bin/b,",
         {Alone("/bin/a"), Alone("/bin/b")}},
        {"order kept", "/bin/a \"f1\", /bin/b, /bin/c \"f2\"",
         {WithFile("/bin/a ", "f1"), Alone("/bin/b"), WithFile("/bin/c ", "f2")}},
        {"a comma between quotes still separates", "/bin/cp \"a,b\"", {Alone("/bin/cp "), Alone("b")}},
        {"a comma between single quotes still separates", "/bin/sh -c 'a, b'",
         {Alone("/bin/sh -c 'a"), Alone("b'")}},
        {"a file without a program", "\"/out/x.PDF\"", {WithFile("", "/out/x.PDF")}},
        {"empty quotes name an empty file", "/bin/true \"\"", {WithFile("/bin/true ", "")}},
        {"text after the file is ignored", "/bin/lp \"x.PDF\" -o raw \"y.PDF\"", {WithFile("/bin/lp ", "x.PDF")}},
        {"an unclosed quote: the text before it runs alone", "/bin/echo \"open", {Alone("/bin/echo ")}},
        {"an unclosed quote with nothing before it", "  \"open", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const TEntries got = ParseAfterRun(c.Text);
        ASSERT_EQ(got.size(), c.Expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].Program, c.Expected[i].Program);
            EXPECT_EQ(got[i].File, c.Expected[i].File);
        }
    }
}

// A job with its status log in a memo (every detail), and a folder for the
// files the programs get; no engine and no database.
class AfterRunJob : public test::TSchedulerTest {
protected:
    void SetUp() override {
        TSchedulerTest::SetUp();
        FLog.SetDetailLevel(dlHigh);
        FOut = FDir.Dir() + "out/";
        fs::create_directories(FOut);
    }
    std::string FOut;
};

TEST_F(AfterRunJob, AfterRunPrograms) {
    const std::string copies = FDir.Dir() + "copies";
    fs::create_directories(copies);
    const std::string output = FOut + "rain and snow.CSV";  // blanks in the name
    std::ofstream(output) << "x\n";
    auto host = std::make_shared<TJobHost>(FLog, FLoop, nullptr);
    TWorkThread job(host, TJobSettings{FDir.Dir(), {}, false, 300ms});

    // The file arrives as one argument, however many blanks it holds.
    job.RunAfterPrograms("/bin/cp -t '" + copies + "' \"" + output + "\"", output);
    EXPECT_TRUE(fs::exists(copies + "/rain and snow.CSV")) << FMemo.All();
    EXPECT_TRUE(FMemo.FLines.empty()) << FMemo.All();

    // Every entry is examined: each missing file is said, and the entries
    // after it still run.
    fs::remove(copies + "/rain and snow.CSV");
    FMemo.FLines.clear();
    job.RunAfterPrograms("/bin/true \"/no/such file\", /bin/true \"/no/other\", /bin/cp -t '" + copies + "' \"" +
                             output + "\"",
                         output);
    EXPECT_EQ(FMemo.FLines, (std::vector<std::string>{"Error 1706: Run file /no/such file does not exist.",
                                                      "Error 1706: Run file /no/other does not exist."}));
    EXPECT_TRUE(fs::exists(copies + "/rain and snow.CSV"));

    // A failing program is reported with its reason, and the next entry still runs.
    fs::remove(copies + "/rain and snow.CSV");
    FMemo.FLines.clear();
    job.RunAfterPrograms("/bin/false \"" + output + "\",/bin/cp -t '" + copies + "' \"" + output + "\"", output);
    EXPECT_EQ(FMemo.FLines, std::vector<std::string>{"Error 1707: Error running program /bin/false: exit status 1."});
    EXPECT_TRUE(fs::exists(copies + "/rain and snow.CSV"));

    // A program that outlives the wait goes on by itself.
    FMemo.FLines.clear();
    const auto start = std::chrono::steady_clock::now();
    job.RunAfterPrograms("/bin/sh -c 'sleep 3' \"" + output + "\"", output);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_TRUE(FMemo.FLines.empty()) << FMemo.All();
}

// Error 1707 says why the program failed, so the entry can be mended.
TEST_F(AfterRunJob, AfterRunFailureSaysWhy) {
    auto host = std::make_shared<TJobHost>(FLog, FLoop, nullptr);
    TWorkThread job(host, TJobSettings{FDir.Dir(), {}, false, 2000ms});
    const struct {
        const char* Label;
        std::string Entry;
        std::string Line;
    } kCases[] = {
        {"exit status", "/bin/sh -c 'exit 7'", "Error 1707: Error running program /bin/sh -c 'exit 7': exit status 7."},
        {"signal", "/bin/sh -c 'kill -TERM $$'",
         "Error 1707: Error running program /bin/sh -c 'kill -TERM $$': killed by signal 15 (SIGTERM)."},
        {"not found", "/no/such/mailer",
         "Error 1707: Error running program /no/such/mailer: No such file or directory."},
        {"not on PATH", "mv-no-such-mailer-4711",
         "Error 1707: Error running program mv-no-such-mailer-4711: No such file or directory (no program of that "
         "name on the search path PATH)."},
        {"a folder", FDir.Dir(),
         "Error 1707: Error running program " + FDir.Dir() + ": Permission denied (it is a folder, not a program)."},
        {"unmatched quote", "/bin/echo 'open",
         "Error 1707: Error running program /bin/echo 'open: unmatched single quote in program text "
         "'/bin/echo 'open'."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        FMemo.FLines.clear();
        job.RunAfterPrograms(c.Entry, std::string());
        EXPECT_EQ(FMemo.FLines, std::vector<std::string>{c.Line});
    }
}

}  // namespace
}  // namespace mv
