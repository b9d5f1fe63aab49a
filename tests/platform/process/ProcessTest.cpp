/*
 * Tests the program runner. A program text is split into arguments the way a shell splits them,
 * but only quotes and backslashes are honoured: no expansion, redirection or command lists. A
 * non-empty file name is appended as one last argument. A recorder script writes the argv it
 * receives to a file, and Recorded reads that file back as NUL-terminated strings, so each case
 * compares what was parsed with what the child really got. Further tests cover start failures and
 * their reasons, exit statuses and signals, the child's descriptors and environment, late programs
 * either left running or killed with their children, and reaping that leaves other children alone.
 */
#include "platform/process/ChildReaper.h"
#include "platform/process/Process.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for the direct posix_spawn call in the reaper test, which hands the child the test's
// own environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mv {
namespace {

// kData ends in a slash, so it serves both as a prefix for script names and, quoted alone, as the
// folder in the directory start-failure case.
const std::string kData = std::string(MV_TEST_DATA_DIR) + "/process/";

class ProcessTest : public ::testing::Test {
protected:

    // Program text that runs the argv recorder, writing into FDir/argv.
    std::string Recorder() const {
        // Both paths are single-quoted so that blanks in the data or temp folder survive
        // splitting. The trailing blank separates the recorder's own arguments from the text each
        // case appends.
        return "'" + kData + "write_argv.sh' '" + FDir.File("argv") + "' ";
    }
    // The arguments the recorder received.
    std::vector<std::string> Recorded() const {
        const std::string all = test::ReadFile(FDir.File("argv"));
        std::vector<std::string> args;
        std::string::size_type start = 0;
        // Each argument ends with a NUL byte. Text after the last NUL is ignored, so an empty or
        // missing-content file gives no arguments.
        for (auto nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
            args.push_back(all.substr(start, nul - start));
            start = nul + 1;
        }
        return args;
    }

    // GoogleTest builds a new fixture for each test, so each test works in its own temporary
    // folder.
    test::TTempDir FDir{"mv-process"};
};

using Args = std::vector<std::string>;

// Inside double quotes, a backslash here escapes a double quote, a backslash or a dollar sign,
// while \n stays two characters. Inside single quotes every character is kept.
TEST_F(ProcessTest, ProgramTextIsSplitLikeAShellButNothingIsExpanded) {
    const struct {
        const char* Label;
        const char* Text;
        Args Expected;
    } kCases[] = {
        {"blanks and tabs separate", "a  b\tc", {"a", "b", "c"}},
        {"single quotes keep blanks", "'a b' c", {"a b", "c"}},
        {"double quotes keep blanks", "\"a b\" c", {"a b", "c"}},
        {"backslash keeps a blank", R"(a\ b)", {"a b"}},
        {"backslash before a quote", R"(it\'s)", {"it's"}},
        {"escapes inside double quotes", R"("say \"hi\" \\ \$x \n")", {R"(say "hi" \ $x \n)"}},
        {"single quotes keep backslashes", R"('a\b\')", {R"(a\b\)"}},
        {"adjacent pieces join", R"(a'b c'"d e"f)", {"ab cd ef"}},
        {"empty quotes are empty arguments", R"('' "")", {"", ""}},
        {"no variables, globs or substitution", "$HOME * ~ `id` $(id)",
         {"$HOME", "*", "~", "`id`", "$(id)"}},
        {"no redirection or command lists", "x>y ; a|b && c",
         {"x>y", ";", "a|b", "&&", "c"}},
        {"trailing backslash stays", R"(a\)", {R"(a\)"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(SplitProgramText(c.Text), c.Expected);
        // What the program really receives, through the recorder script.
        fs::remove(FDir.File("argv"));
        // The argv file was removed first, so a run that records nothing cannot pass with the
        // previous case's list.
        const auto out = RunProgram(Recorder() + c.Text, "", 5s);
        ASSERT_TRUE(out.Started) << out.StartError;
        ASSERT_TRUE(out.Finished);
        EXPECT_FALSE(out.Failed()) << out.Describe();
        EXPECT_EQ(Recorded(), c.Expected);
    }
}

// The last text ends in a double quote escaped by a backslash, so that quote is still open.
// RunProgram reports the split error as a result that never started, with a reason mentioning
// "unmatched", instead of throwing.
TEST_F(ProcessTest, UnmatchedQuotesAreRejected) {
    for (const char* text : {"mail 'to", "mail \"to", R"(mail "to\")"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SplitProgramText(text), EProcessError);
        const auto out = RunProgram(text, "report.pdf", 1s);
        EXPECT_FALSE(out.Started);
        EXPECT_TRUE(out.Failed());
        EXPECT_NE(out.StartError.find("unmatched"), std::string::npos) << out.StartError;
    }
}

// The file name is added after splitting, so blanks, quotes, backslashes, dollar signs and
// semicolons in it reach the program unchanged as a single argument. Meanwhile 'Daily report' in
// the program text is unquoted as usual.
TEST_F(ProcessTest, FileArgumentArrivesAsOneArgumentVerbatim) {
    const char* kNames[] = {
        "/data/out/Daily report 03-10-2024.pdf",
        "  leading and trailing blanks  ",
        "it's \"quoted\" \\ $HOME `id` *.pdf; touch x | y",
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        fs::remove(FDir.File("argv"));
        const auto out = RunProgram(Recorder() + "-s 'Daily report'", name, 5s);
        ASSERT_TRUE(out.Started) << out.StartError;
        EXPECT_EQ(Recorded(), (Args{"-s", "Daily report", name}));
    }
    // A printed report hands over no file: no extra argument, not an empty one.
    fs::remove(FDir.File("argv"));
    ASSERT_TRUE(RunProgram(Recorder() + "only", "", 5s).Started);
    EXPECT_EQ(Recorded(), (Args{"only"}));
}

// Semicolons and && are ordinary characters to the splitter, so they arrive as arguments, "hi;"
// stays one word, and no touch ever runs.
TEST_F(ProcessTest, ShellMetacharactersRunNothing) {
    const std::string marker = FDir.File("touched");
    const auto out = RunProgram(Recorder() + "hi; touch " + marker + " && touch " + marker, "", 5s);
    ASSERT_TRUE(out.Started) << out.StartError;
    EXPECT_TRUE(out.Finished);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(Recorded(), (Args{"hi;", "touch", marker, "&&", "touch", marker}));
}

// StartError carries the system's message. A hint is appended for a bare name not found on PATH
// and for a folder. Describe returns the same text for a program that never started.
TEST_F(ProcessTest, StartFailuresCarryTheSystemReason) {
    const struct {
        const char* Label;
        std::string Text;
        const char* Reason;
    } kCases[] = {
        {"missing path", "/nonexistent/dir/mailer", "No such file or directory"},
        {"name not on PATH", "mv-no-such-program-4711",
         "No such file or directory (no program of that name on the search path PATH)"},
        {"no execute permission", "'" + kData + "not_executable.sh'", "Permission denied"},
        {"a directory", "'" + kData + "'", "Permission denied (it is a folder, not a program)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const auto out = RunProgram(c.Text, "report.pdf", 1s);
        EXPECT_FALSE(out.Started);
        EXPECT_TRUE(out.Failed());
        EXPECT_EQ(out.StartError, c.Reason);
        EXPECT_EQ(out.Describe(), c.Reason);
    }
}

TEST_F(ProcessTest, ATextWithoutAProgramNeverRunsTheFile) {
    // The file exists and is executable; it must not be run as the program.
    const auto out = RunProgram("   ", kData + "write_argv.sh", 1s);
    EXPECT_FALSE(out.Started);
    EXPECT_TRUE(out.Failed());
    EXPECT_FALSE(out.StartError.empty());
    // An empty argument list does not start anything either.
    EXPECT_FALSE(RunProgram(Args{}, 1s).Started);
}

// Failed is false only for exit status 0, and then the description is empty. Otherwise the
// description names the exit status, or the signal number and its name. In the killed case the
// shell sends SIGKILL to itself through $$.
TEST_F(ProcessTest, ExitStatusOfAProgramThatEndsInTime) {
    const struct {
        const char* Label;
        const char* Text;
        bool Failed;
        const char* Reason;
    } kCases[] = {
        {"success", "/bin/sh -c 'exit 0'", false, ""},
        {"exit status", "/bin/sh -c 'exit 3'", true, "exit status 3"},
        {"killed", "/bin/sh -c 'kill -KILL $$'", true, "killed by signal 9 (SIGKILL)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const auto out = RunProgram(c.Text, "", 5s);
        ASSERT_TRUE(out.Started) << out.StartError;
        EXPECT_TRUE(out.Finished);
        EXPECT_EQ(out.Failed(), c.Failed);
        EXPECT_EQ(out.Describe(), c.Reason);
    }
}

TEST_F(ProcessTest, ChildGetsNullInputAndNoneOfOurDescriptors) {
    // Opened without close-on-exec, so only the spawn setup keeps it from the child.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child gets anyway, so a lower number
    // would prove nothing.
    ASSERT_GE(fd, 3);
    // In the child shell, $$ is its own pid. The script succeeds only if the extra descriptor
    // number is absent from its fd list and its standard input links to /dev/null.
    const std::string script = "[ ! -e /proc/$$/fd/" + std::to_string(fd) +
                               " ] && [ \"$(readlink /proc/$$/fd/0)\" = /dev/null ]";
    const auto out = RunProgram(Args{"/bin/sh", "-c", script}, 5s);
    ::close(fd);
    ASSERT_TRUE(out.Started) << out.StartError;
    EXPECT_TRUE(out.Finished);
    EXPECT_FALSE(out.Failed()) << out.Describe();
}

// Signal 0 only tests whether the pid exists. ESRCH means it does not, and any other error, such
// as EPERM, counts as not gone.
bool IsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// With a wait shorter than the program, RunProgram returns after about the wait with Finished and
// Failed both false and the child still running. The loop then gives it up to three seconds to end
// and be reaped.
TEST_F(ProcessTest, ProgramOutlivingTheWaitRunsOnAndIsReapedLater) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunProgram("sleep 0.3", "", 100ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(out.Started) << out.StartError;
    EXPECT_FALSE(out.Finished);
    EXPECT_FALSE(out.Failed());
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 900ms);
    EXPECT_FALSE(IsGone(out.Pid)) << "should still be running";

    // A zombie still answers kill(pid, 0); only a reaped child is gone.
    const auto limit = std::chrono::steady_clock::now() + 3s;
    while (!IsGone(out.Pid) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(IsGone(out.Pid)) << "left as a zombie";
}

// A notice program gets variables of its own on top of ours (a name we
// have is replaced, not doubled), and one that outlives its wait is killed
// together with what it started, reaped at once.
TEST_F(ProcessTest, OptionsAddVariablesAndKillALateProgramWithItsChildren) {
    ::setenv("MV_PROCESS_TEST_KEPT", "kept", 1);
    ::setenv("MV_PROCESS_TEST_REPLACED", "old", 1);
    TRunOptions options;
    // The values hold a semicolon, $(id) and a newline. They must arrive as data: the printed text
    // shows them unchanged.
    options.Environment = {{"MV_PROCESS_TEST_REPLACED", "new; $(id)"}, {"MV_PROCESS_TEST_ADDED", "a\nb"}};
    // The script writes the three variables separated by | into the file given as $0, then appends
    // how many MV_PROCESS_TEST_REPLACED entries env lists. A count of 1 shows the override
    // replaced our value rather than adding a second entry.
    const std::string script =
        "printf '%s|%s|%s|' \"$MV_PROCESS_TEST_KEPT\" \"$MV_PROCESS_TEST_REPLACED\" \"$MV_PROCESS_TEST_ADDED\" > \"$0\";"
        " env | grep -c '^MV_PROCESS_TEST_REPLACED=' >> \"$0\"";
    auto out = RunProgram(Args{"/bin/sh", "-c", script, FDir.File("env")}, 5s, options);
    ::unsetenv("MV_PROCESS_TEST_KEPT");
    ::unsetenv("MV_PROCESS_TEST_REPLACED");
    EXPECT_FALSE(out.Failed()) << out.Describe();
    EXPECT_EQ(test::ReadFile(FDir.File("env")), "kept|new; $(id)|a\nb|1\n");

    // Reset so the first run's extra variables do not carry into the second.
    options = {};
    // With KillWhenLate, the late program is killed and reaped before RunProgram returns, so both
    // Finished and TimedOut are true and the pid is already gone.
    options.KillWhenLate = true;
    const auto start = std::chrono::steady_clock::now();
    // Two seconds: on a loaded machine the shell must have written its child's pid first.
    out = RunProgram(Args{"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", FDir.File("child")}, 2s, options);
    // This bound only checks that RunProgram did not wait for the 30-second sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(out.Finished);
    EXPECT_TRUE(out.TimedOut);
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(out.Describe(), "did not end within its time and was killed");
    EXPECT_TRUE(IsGone(out.Pid)) << "not reaped";
    // The grandchild was killed too (its parent, now init, may leave it a
    // zombie). The signal to the group is sent, not waited for: on a loaded
    // machine the grandchild may still be running for a moment.
    const std::string child = test::ReadFile(FDir.File("child"));
    ASSERT_FALSE(child.empty());
    // stoi reads the pid the shell echoed and stops at the trailing newline.
    const std::string statFile = "/proc/" + std::to_string(std::stoi(child)) + "/stat";
    std::string stat = test::ReadFile(statFile);
    const auto killLimit = std::chrono::steady_clock::now() + 3s;
    // In /proc/PID/stat the state letter follows the closing parenthesis of the command name, so
    // ") Z " marks a zombie. An empty read is taken as the process being gone, and both count as
    // killed.
    while (!stat.empty() && stat.find(") Z ") == std::string::npos && std::chrono::steady_clock::now() < killLimit) {
        std::this_thread::sleep_for(10ms);
        stat = test::ReadFile(statFile);
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// The test's own child, spawned outside RunProgram, exits with 7 at once. RunProgram then leaves a
// sleep to be reaped later. Once that sleep is gone, our child's status must still be there for
// waitpid, which a reaper that collected any child would have taken.
TEST_F(ProcessTest, ReaperLeavesOtherChildrenToTheirOwner) {
    pid_t own = -1;
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("exit 7"), nullptr};
    ASSERT_EQ(::posix_spawn(&own, "/bin/sh", nullptr, nullptr, argv, environ), 0);

    // Keep the reaper busy with a child of its own until well after ours ended.
    const auto out = RunProgram("sleep 0.25", "", 0ms);
    ASSERT_TRUE(out.Started);
    ASSERT_FALSE(out.Finished);
    const auto limit = std::chrono::steady_clock::now() + 3s;
    while (!IsGone(out.Pid) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(IsGone(out.Pid));

    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own) << "the reaper took our child's status";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace mv
