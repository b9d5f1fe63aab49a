// Our own temporaries left by a killed run, removed at start-up: real files
// in a scratch folder, with owners that live, have ended, or are another
// program; names that only resemble the patterns and links stay.
#include "platform/tempfiles/StaleTemporaries.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

// The kit's temporary folder, with files of a given age.
class TFolder : public test::TTempDir {
public:
    TFolder() : TTempDir("mvstale") {}
    // A regular file, last changed `age` seconds ago.
    void Write(const std::string& name, long age = 0) const {
        std::ofstream(File(name)) << "partial";
        if (age) SetAge(name, age);
    }
    void SetAge(const std::string& name, long age) const {
        struct timespec t[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        ::utimensat(AT_FDCWD, File(name).c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
    bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(File(name))); }
};

// Checks that each case's file is gone exactly when the case says so; the
// number of those that should be.
template <class TCases>
int ExpectRemoved(const TFolder& dir, const TCases& cases) {
    int removed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(dir.Has(c.Name), !c.Removed);
        removed += c.Removed;
    }
    return removed;
}

// A process that has ended and been collected: its pid is free.
pid_t EndedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Another program, alive while the object lives.
class TOtherProgram {
public:
    TOtherProgram() {
        FPid = ::fork();
        if (FPid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Its executable is "sleep" once exec is done; /proc shows it then.
        for (int i = 0; i < 5000 && Exe() != "/usr/bin/sleep" && Exe() != "/bin/sleep"; ++i) ::usleep(1000);
    }
    ~TOtherProgram() {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    pid_t Pid() const { return FPid; }

private:
    std::string Exe() const {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe", ec).string();
    }
    pid_t FPid;
};

constexpr const char* kProfile = "MVVidUduzadev.MVF";

std::string IniTemp(long pid, int n) { return "." + std::string(kProfile) + ".tmp" + std::to_string(pid) + "-" + std::to_string(n); }

TEST(StaleTemporaries, IniTemporariesGoOnlyWhenTheirOwnerHasEnded) {
    TFolder dir;
    dir.Write(kProfile);
    const pid_t ended = EndedPid();
    TOtherProgram other;
    // A child that has ended but is not collected yet (a zombie).
    const pid_t zombie = ::fork();
    if (zombie == 0) _exit(0);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);

    const struct {
        const char* Label;
        std::string Name;
        long Age;  // seconds since its last change
        bool Removed;
    } kCases[] = {
        {"owner ended", IniTemp(ended, 0), 0, true},
        {"owner ended, later counter", IniTemp(ended, 17), 0, true},
        {"owner a zombie", IniTemp(zombie, 0), 0, true},
        {"pid now another program's", IniTemp(other.Pid(), 0), 0, true},
        {"this program, writing now", IniTemp(::getpid(), 1), 0, false},
        {"this program's pid, file older than the process", IniTemp(::getpid(), 2), 10L * 24 * 3600, true},
        // Names that only resemble the pattern.
        {"no counter", "." + std::string(kProfile) + ".tmp" + std::to_string(ended), 0, false},
        {"empty counter", "." + std::string(kProfile) + ".tmp" + std::to_string(ended) + "-", 0, false},
        {"counter not a number", IniTemp(ended, 1) + "x", 0, false},
        {"leading zero", "." + std::string(kProfile) + ".tmp0" + std::to_string(ended) + "-0", 0, false},
        {"no leading dot", IniTemp(ended, 3).substr(1), 0, false},
        {"another profile", ".MVReports.MVF.tmp" + std::to_string(ended) + "-0", 0, false},
        {"a backup", "." + std::string(kProfile) + ".bak", 0, false},
    };
    for (const auto& c : kCases) dir.Write(c.Name, c.Age);
    // A link and a folder of the pattern stay, and so does what the link points at.
    dir.Write("target");
    fs::create_symlink(dir.File("target"), dir.File(IniTemp(ended, 5)));
    fs::create_directory(dir.File(IniTemp(ended, 6)));

    const TStaleRemoval r = RemoveStaleIniTemporaries(dir.File(kProfile));
    EXPECT_EQ(r.Removed, ExpectRemoved(dir, kCases));
    EXPECT_TRUE(r.Errors.empty());
    EXPECT_TRUE(dir.Has(IniTemp(ended, 5)));
    EXPECT_TRUE(dir.Has(IniTemp(ended, 6)));
    EXPECT_TRUE(dir.Has("target"));
    EXPECT_TRUE(dir.Has(kProfile));
    ::waitpid(zombie, nullptr, 0);
}

TEST(StaleTemporaries, IniTemporariesAreLookedForBesideTheFileALinkNames) {
    TFolder real, links;
    real.Write(kProfile);
    fs::create_symlink(real.File(kProfile), links.File(kProfile));
    const pid_t ended = EndedPid();
    real.Write(IniTemp(ended, 0));
    const TStaleRemoval r = RemoveStaleIniTemporaries(links.File(kProfile));
    EXPECT_EQ(r.Removed, 1);
    EXPECT_FALSE(real.Has(IniTemp(ended, 0)));
}

TEST(StaleTemporaries, ExportTemporariesGoWhenUnlockedAndOld) {
    TFolder dir;
    const std::string final = "daily 2024-05-17.PDF";
    auto isOurs = [&](std::string_view name) { return name == final; };
    const long old = 2 * kExportMinAge.count();
    const struct {
        const char* Label;
        std::string Name;
        long Age;
        bool Removed;
    } kCases[] = {
        {"killed writer", "." + final + ".Ab3xYz", old, true},
        {"killed writer, digits", "." + final + ".012345", old, true},
        {"young: its writer may not hold the lock yet", "." + final + ".Qw7eRt", 1, false},
        {"locked by a writer", "." + final + ".Lk9mNo", old, false},
        // Names that only resemble the pattern.
        {"five characters", "." + final + ".Ab3xY", old, false},
        {"seven characters", "." + final + ".Ab3xYzZ", old, false},
        {"not a letter or digit", "." + final + ".Ab3x-z", old, false},
        {"no leading dot", final + ".Ab3xYz", old, false},
        {"another file's", ".notes.PDF.backup", old, false},
        {"the export itself", final, old, false},
    };
    for (const auto& c : kCases) dir.Write(c.Name, c.Age);
    const int writer = ::open(dir.File("." + final + ".Lk9mNo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    dir.Write("target", old);
    fs::create_symlink(dir.File("target"), dir.File("." + final + ".Ln1kAb"));

    const TStaleRemoval r = RemoveStaleExportTemporaries(dir.Path(), isOurs, std::time(nullptr));
    EXPECT_EQ(r.Removed, ExpectRemoved(dir, kCases));
    EXPECT_TRUE(dir.Has("." + final + ".Ln1kAb"));
    EXPECT_TRUE(dir.Has("target"));
    ::close(writer);
}

TEST(StaleTemporaries, MessagesSayHowManyAndWhatCouldNotGo) {
    using V = std::vector<std::string>;
    EXPECT_EQ(StaleRemovalMessages({}, "beside \"/x/MVVidUduzadev.MVF\""), V{});
    EXPECT_EQ(StaleRemovalMessages({1, {}}, "beside \"/x/MVVidUduzadev.MVF\""),
              V{"Removed 1 temporary file that an ended run left beside \"/x/MVVidUduzadev.MVF\"."});
    EXPECT_EQ(StaleRemovalMessages({3, {"\"/out/.a.PDF.Ab3xYz\": Permission denied"}}, "in \"/out/\""),
              (V{"Removed 3 temporary files that an ended run left in \"/out/\".",
                 "Cannot remove the temporary file \"/out/.a.PDF.Ab3xYz\": Permission denied; it was left by an "
                 "ended run: remove it by hand."}));
}

}  // namespace
}  // namespace mv::platform
