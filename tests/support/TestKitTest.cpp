// The test kit itself: what other tests take for granted of it.
#include "support/TestFiles.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace mv::test {
namespace {

namespace fs = std::filesystem;

// A test that runs as root sees the body run as the unprivileged user, so a
// folder's permissions hold for it; any other user runs it as itself.
TEST(TestKit, RunUnprivilegedDropsRootOnly)
{
    const std::string ids = RunUnprivileged([] {
        return std::to_string(::geteuid()) + " " + std::to_string(::getegid());
    });
    if (::geteuid() == 0)
        EXPECT_EQ(ids, "65534 65534");
    else
        EXPECT_EQ(ids, std::to_string(::geteuid()) + " " + std::to_string(::getegid()));
}

TEST(TestKit, RunUnprivilegedSaysWhenTheBodyDidNotEnd)
{
    EXPECT_EQ(RunUnprivileged([]() -> std::string { ::_exit(7); }), "<not run unprivileged>");
}

// The folder goes with everything in it, also where a test took away the
// write permission of a folder inside (the owner cannot remove its entries
// then, unless it is root: so the unprivileged user makes and drops it).
TEST(TestKit, TempDirIsRemovedEvenWithAReadOnlyFolderInside)
{
    const std::string said = RunUnprivileged([] {
        std::string path;
        {
            TTempDir dir("mv-testkit");
            path = dir.Path().string();
            WriteFile(dir.Sub("locked") + "/file", "x");
            ::chmod(dir.File("locked").c_str(), 0555);
            ::chmod(path.c_str(), 0555);
        }
        return fs::exists(path) ? "left behind: " + path : std::string("removed");
    });
    EXPECT_EQ(said, "removed");
}

TEST(TestKit, TempDirFilesAndWholeFileBytes)
{
    TTempDir dir("mv-testkit");
    EXPECT_EQ(dir.Path().filename().string().rfind("mv-testkit-", 0), 0u) << dir.Path();
    EXPECT_EQ(dir.Dir(), dir.Path().string() + "/");
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteFile(dir.File("f"), bytes);
    EXPECT_EQ(ReadFile(dir.File("f")), bytes);
    WriteFile(dir.File("f"), "c");
    EXPECT_EQ(ReadFile(dir.File("f")), "c");  // replaced, not appended to
    EXPECT_EQ(ReadFile(dir.File("missing")), "");
    ::chmod(dir.File("f").c_str(), 0640);
    EXPECT_EQ(FileMode(dir.File("f")), 0640u);
}

TEST(TestKit, CsvDataRows)
{
    using TRows = std::vector<std::vector<std::string>>;
    const struct {
        const char* Label;
        std::string Text;
        TRows Rows;
    } kCases[] = {
        {"captions only", "A,B\r\n", {}},
        {"CR LF and LF", "A,B\r\n1,2\r\n3,4\n", {{"1", "2"}, {"3", "4"}}},
        {"empty lines left out", "A\n\n1\n\r\n2", {{"1"}, {"2"}}},
        {"quoted comma", "A,B\n\"x, y\",z\n", {{"x, y", "z"}}},
        {"empty cells", "A,B,C\n,,\n", {{"", "", ""}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(CsvDataRows(c.Text), c.Rows);
    }
}

}  // namespace
}  // namespace mv::test
