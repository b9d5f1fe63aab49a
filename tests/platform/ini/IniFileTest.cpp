#include "platform/ini/IniFile.h"

#include <csignal>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestFiles.h"

namespace mv {
namespace {

using namespace test;  // the test kit: temporary folders, whole files, child processes

const std::string kData = MV_TEST_DATA_DIR "/ini/";

TEST(IniFileRead, ProfileRules)
{
    TIniFile ini(kData + "profile_rules_mixed.ini");
    constexpr struct {
        const char* Label;
        const char* Section;
        const char* Key;
        const char* Expected;
    } kCases[] = {
        {"blanks around key and value removed", "Main", "Name", "Plain Value"},
        {"section and key ignore letter case", "MAIN", "name", "Plain Value"},
        {"double quotes stripped, inner blanks kept", "Main", "Quoted", "  kept blanks  "},
        {"single quotes stripped", "Main", "Single", "single"},
        {"unmatched quote kept", "Main", "Mismatch", "\"open"},
        {"empty value", "Main", "Empty", ""},
        {"only one pair of quotes stripped", "Main", "DoubleQuoted", "\"inner\""},
        {"first of duplicate keys wins", "Main", "Dup", "first"},
        {"comment line is no key", "Main", ";Commented", "<default>"},
        {"section name trimmed", "Spaced Section", "Key", "spaced"},
        {"keys before any section belong to none", "", "orphan", "<default>"},
        {"missing key", "Main", "Absent", "<default>"},
        {"missing section", "Nowhere", "Name", "<default>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
    }
    EXPECT_EQ(ini.ReadSection("main"), (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatch", "Empty",
                                                                  "DoubleQuoted", "dup", "DUP"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Spaced Section", "main"}));
    EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("main", "Absent"));
    EXPECT_TRUE(ini.Existed());
}

TEST(IniFileRead, IntegersAndBooleans)
{
    constexpr struct {
        const char* Value;
        int Integer; // with default -99
        int Bool;    // 0, 1, or 2 for "the default (true) was returned"
    } kCases[] = {
        {"12", 12, 1},           {"-5", -5, 1},        {"+7", 7, 1},         {" 3 ", 3, 1},
        {"0", 0, 0},             {"abc", -99, 2},      {"12abc", -99, 2},    {"", -99, 2},
        {"2147483647", 2147483647, 1}, {"-2147483648", -2147483647 - 1, 1}, {"2147483648", -99, 2},
        {"0x10", -99, 2},        {"1.5", -99, 2},      {"-", -99, 2},        {"\"4\"", 4, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("value '") + c.Value + "'");
        TIniFile ini;
        ini.Parse(std::string("[S]\nK=") + c.Value + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", -99), c.Integer);
        EXPECT_EQ(ini.ReadBool("S", "K", true), c.Bool != 0);
        EXPECT_EQ(ini.ReadBool("S", "K", false), c.Bool == 1);
    }
}

TEST(IniFileRead, LongValueIsReadWhole)
{
    const std::string longValue(100000, 'x');
    TIniFile ini;
    ini.Parse("[S]\nK=" + longValue + "\n");
    EXPECT_EQ(ini.ReadString("S", "K", ""), longValue);
}

TEST(IniFileRead, MissingFileIsEmptyAndUnreadableThrows)
{
    TTempDir dir;
    TIniFile missing(dir.File("none.ini"));
    EXPECT_FALSE(missing.Existed());
    EXPECT_EQ(missing.ReadString("S", "K", "d"), "d");
    EXPECT_TRUE(missing.ReadSections().empty());

    try {
        TIniFile folder(dir.Path().string());
        FAIL() << "a folder read as a profile";
    } catch (const EIniError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read \"" + dir.Path().string() + "\": Is a directory");
    }
}

// A schedule file that is a link to /dev/zero filled memory, and a FIFO hung
// the start: what is not a regular file once links are followed, and a file
// larger than any profile, are refused before anything is read. Each read
// runs in a child killed after a few seconds, so that a read that blocks or
// never ends fails the test instead of hanging it.
TEST(IniFileRead, WhatIsNoRegularFileOrTooLargeIsRefusedUnread)
{
    TTempDir dir;
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.File("big.ini");
    {
        // Sparse: one byte past the limit costs no disk.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxProfileFileSize + 1)), 0);
        ::close(fd);
    }
    std::filesystem::create_directory(dir.File("folder"));
    const struct {
        const char* Label;
        std::string Target; // what the link "<label>.ini" points at; empty: read `Path` itself
        std::string Path;
        std::string Reason; // after "Cannot read "<path>": "
    } kCases[] = {
        {"link to /dev/zero", "/dev/zero", "",
         "it is a symbolic link to \"/dev/zero\", which is a character device, not a regular file. Put the file "
         "itself in its place, or remove it."},
        {"FIFO", "", fifo,
         "it is a named pipe (FIFO), not a regular file. Put the file itself in its place, or remove it."},
        {"link to a FIFO", fifo, "",
         "it is a symbolic link to \"" + fifo + "\", which is a named pipe (FIFO), not a regular file. Put the "
         "file itself in its place, or remove it."},
        {"file over the limit", "", big,
         "it is larger than 64 MB; it is not a profile file of this program. Put the right file in its place."},
        {"link to a folder", dir.File("folder"), "", "Is a directory"},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        std::string path = c.Path;
        if (path.empty()) {
            path = dir.File("link" + std::to_string(++n) + ".ini");
            std::filesystem::create_symlink(c.Target, path);
        }
        const std::string message = test::RunInChildWithin(5, [&] {
            try {
                TIniFile ini(path);
                return std::string("read");
            } catch (const EIniError& e) {
                return std::string(e.what());
            }
        });
        EXPECT_EQ(message, "Cannot read \"" + path + "\": " + c.Reason);
    }
    EXPECT_EQ(std::string(kMaxProfileFileSizeText), std::to_string(kMaxProfileFileSize >> 20) + " MB");
}

// What the writer never produces is found and placed, one entry per kind,
// while the file is still read as well as it can be.
TEST(IniFileRead, DamageIsFoundWithItsLineAndSection)
{
    using K = TIniDamage::TKind;
    struct TFound {
        K Kind;
        std::size_t Line;
        const char* Section; // nullptr: before the first section
        std::size_t Count;
    };
    const struct {
        const char* Label;
        std::string Text;
        std::vector<TFound> Found;
    } kCases[] = {
        {"sound file", "; note\n\n[A]\nk=v\n  x = 1\n[B]\n", {}},
        {"sound with CR LF, tab and UTF-8", "[A]\r\nPrinter=B\xC3\xBCro\tLaser\r\n", {}},
        {"last line without its end", "[A]\nk=v\nm=cut", {{K::NoFinalLineBreak, 3, "A", 1}}},
        {"key name cut", "[A]\nk=v\nOutpu", {{K::NoFinalLineBreak, 3, "A", 1}, {K::UnreadableLine, 3, "A", 1}}},
        {"section header cut", "[A]\nk=v\n[Rpt", {{K::NoFinalLineBreak, 3, "A", 1}, {K::UnreadableLine, 3, "A", 1}}},
        {"lines that are nothing", "junk\n[A]\nk=v\nmore junk\n[B]\nstill\n",
         {{K::UnreadableLine, 1, nullptr, 3}}},
        {"NUL byte", std::string("[A]\nk=v\nx=a\0b\n", 14), {{K::NotText, 3, "A", 1}}},
        {"control byte", "[A]\nk=\x01\n", {{K::NotText, 2, "A", 1}}},
        {"Latin-1 byte", "[A]\nPrinter=B\xFCro\n[B]\nq=\xFF\n", {{K::NotText, 2, "A", 2}}},
        {"overlong UTF-8", "[A]\nk=\xC0\xAF\n", {{K::NotText, 2, "A", 1}}},
        {"UTF-8 surrogate", "[A]\nk=\xED\xA0\x80\n", {{K::NotText, 2, "A", 1}}},
        {"UTF-8 character cut at the end", "[A]\nk=\xC3", {{K::NoFinalLineBreak, 2, "A", 1}, {K::NotText, 2, "A", 1}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TIniFile ini;
        ini.Parse(c.Text);
        ASSERT_EQ(ini.Damage().size(), c.Found.size());
        for (std::size_t i = 0; i < c.Found.size(); ++i) {
            SCOPED_TRACE(i);
            const TIniDamage& d = ini.Damage()[i];
            EXPECT_EQ(d.Kind, c.Found[i].Kind);
            EXPECT_EQ(d.Line, c.Found[i].Line);
            EXPECT_EQ(d.BeforeAnySection, c.Found[i].Section == nullptr);
            EXPECT_EQ(d.Section, c.Found[i].Section ? c.Found[i].Section : "");
            EXPECT_EQ(d.Count, c.Found[i].Count);
        }
    }
    // Read as before: a cut value is the value, and the lines are kept.
    TIniFile cut;
    cut.Parse("[A]\nk=v\nm=cut");
    EXPECT_EQ(cut.ReadString("A", "m", ""), "cut");
    cut.Parse("[A]\nk=v\nOutpu");
    EXPECT_EQ(cut.ReadSection("A"), std::vector<std::string>{"k"});
    EXPECT_EQ(cut.ToText(), "[A]\nk=v\nOutpu\n");
}

TEST(IniFileWrite, ReplacesInPlaceAppendsToSectionAndFile)
{
    TIniFile ini;
    ini.Parse("; header comment\n[A]\nx = 1\n; keep me\ny=2\n\n[B]\nz=3\n");
    ini.WriteString("a", "X", "10");       // in place, spelling and blanks of the key kept
    ini.WriteString("A", "new", "n");      // end of its section, before the blank line
    ini.WriteString("C", "c", "created");  // new section at the end of the file
    ini.WriteInteger("B", "z", -4);
    ini.WriteBool("B", "flag", true);
    EXPECT_EQ(ini.ToText(), "; header comment\n[A]\nx =10\n; keep me\ny=2\nnew=n\n\n[B]\nz=-4\nflag=1\n[C]\nc=created\n");
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(ini.ReadString("A", "x", ""), "10");
    EXPECT_EQ(ini.ReadString("c", "C", ""), "created");
}

TEST(IniFileWrite, WriteAfterPlacesMissingKeyBehindAnother)
{
    TIniFile ini;
    ini.Parse("[G]\nInterval=06:00:00\nStartFrom=Now\n");
    ini.WriteStringAfter("G", "IntervalDays", "1", "Interval");
    ini.WriteStringAfter("G", "IntervalDays", "2", "Interval"); // now present: replaced in place
    ini.WriteStringAfter("G", "Other", "o", "NoSuchKey");       // anchor missing: end of section
    EXPECT_EQ(ini.ToText(), "[G]\nInterval=06:00:00\nIntervalDays=2\nStartFrom=Now\nOther=o\n");
    EXPECT_EQ(ini.ReadString("G", "StartFrom", ""), "Now");
}

TEST(IniFileWrite, ValueCannotInjectLinesAndBadNamesAreRefused)
{
    TIniFile ini;
    ini.WriteString("S", "K", "first\r\n[Evil]\nkey=1");
    EXPECT_EQ(ini.ToText(), "[S]\nK=first\n");
    EXPECT_FALSE(ini.SectionExists("Evil"));

    constexpr struct { const char* Section; const char* Key; } kBad[] = {
        {"a]b", "k"}, {"a\nb", "k"}, {"S", "a=b"}, {"S", "a\nb"}, {"S", "[k"}, {"S", ";k"},
    };
    for (const auto& b : kBad) {
        SCOPED_TRACE(std::string(b.Section) + " / " + b.Key);
        EXPECT_THROW(ini.WriteString(b.Section, b.Key, "v"), EIniError);
    }
    EXPECT_EQ(ini.ToText(), "[S]\nK=first\n");
}

TEST(IniFileWrite, UntouchedFileWritesBackByteForByte)
{
    for (const char* name : {"profile_rules_mixed.ini", "profile_crlf_line_breaks.ini"}) {
        SCOPED_TRACE(name);
        TIniFile ini(kData + name);
        EXPECT_EQ(ini.ToText(), ReadFile(kData + name));
    }
    TIniFile crlf(kData + "profile_crlf_line_breaks.ini");
    crlf.WriteString("Other", "D", "4");
    EXPECT_EQ(crlf.ToText(), "[Section]\r\nA=1\r\nB=two\r\n\r\n[Other]\r\nC=3\r\nD=4\r\n");
}

// A file saved as UTF-8 by a Windows editor starts with a byte order mark.
// Its first section must be found, written in place rather than added a
// second time, and the mark must go back to the file.
TEST(IniFileWrite, ByteOrderMarkHidesNothingAndIsKept)
{
    const std::string bom = "\xEF\xBB\xBF";
    constexpr struct {
        const char* Label;
        const char* Text;     // after the mark
        const char* Expected; // after the mark, once K=new and N=1 are written to [Main]
    } kCases[] = {
        {"section first", "[Main]\r\nK=old\r\n[Other]\r\nX=1\r\n",
         "[Main]\r\nK=new\r\nN=1\r\n[Other]\r\nX=1\r\n"},
        {"blanks before the section", "  [Main]\nK=old\n", "  [Main]\nK=new\nN=1\n"},
        {"comment first", "; note\n[Main]\nK=old\n", "; note\n[Main]\nK=new\nN=1\n"},
        {"nothing but the mark", "", "[Main]\nK=new\nN=1\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TIniFile ini;
        ini.Parse(bom + c.Text);
        EXPECT_EQ(ini.ToText(), bom + c.Text);
        if (*c.Text != '\0') {
            EXPECT_EQ(ini.ReadString("Main", "K", ""), "old");
            EXPECT_EQ(ini.ReadSections().front(), "Main");
        }
        ini.WriteString("Main", "K", "new");
        ini.WriteInteger("Main", "N", 1);
        EXPECT_EQ(ini.ToText(), bom + c.Expected);
    }

    // Only a mark at the very start is one; a file without it gets none.
    TIniFile plain;
    plain.Parse("[Main]\nK=" + bom + "\n");
    EXPECT_EQ(plain.ReadString("Main", "K", ""), bom);
    EXPECT_EQ(plain.ToText(), "[Main]\nK=" + bom + "\n");
}

TEST(IniFileUpdate, NewFileGetsItsModeAndASaveKeepsTheExistingMode)
{
    TTempDir dir;
    const std::string path = dir.File("settings.ini");
    mode_t oldMask = ::umask(0);
    {
        TIniFile ini(path);
        ini.SetNewFileMode(0600);
        ini.WriteString("S", "Secret", "x");
        ini.UpdateFile();
    }
    ::umask(oldMask);
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_EQ(ReadFile(path), "[S]\nSecret=x\n");

    ::chmod(path.c_str(), 0640);
    TIniFile again(path);
    again.SetNewFileMode(0600);
    again.WriteString("S", "Secret", "y");
    again.UpdateFile();
    EXPECT_EQ(FileMode(path), 0640u);
    EXPECT_EQ(TIniFile(path).ReadString("S", "Secret", ""), "y");
    EXPECT_FALSE(again.Modified());
    // Nothing is left behind but the file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(IniFileUpdate, SymbolicLinkKeepsPointingAtTheWrittenFile)
{
    TTempDir dir;
    const std::string real = dir.File("real.ini");
    const std::string link = dir.File("link.ini");
    WriteFile(real, "[S]\nK=old\n");
    std::filesystem::create_symlink(real, link);
    TIniFile ini(link);
    ini.WriteString("S", "K", "new");
    ini.UpdateFile();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "[S]\nK=new\n");
}

// The atomic replace writes the file a link points at: a link that leads
// nowhere yet is followed too, and the file is created where it leads.
TEST(IniFileUpdate, DanglingLinkIsFollowedAndTheFileCreatedWhereItLeads)
{
    TTempDir dir;
    std::filesystem::create_directory(dir.File("data"));
    const struct {
        const char* Label;
        std::string Link;
        std::string Target; // as written in the link
        std::string Created;
    } kCases[] = {
        {"absolute", dir.File("abs.ini"), dir.File("data/abs.ini"), dir.File("data/abs.ini")},
        {"relative", dir.File("rel.ini"), "data/rel.ini", dir.File("data/rel.ini")},
        {"link to a link", dir.File("two.ini"), "one.ini", dir.File("data/one.ini")},
    };
    std::filesystem::create_symlink("data/one.ini", dir.File("one.ini"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        std::filesystem::create_symlink(c.Target, c.Link);
        TIniFile ini(c.Link);
        EXPECT_FALSE(ini.Existed());
        EXPECT_EQ(ini.DanglingLinkTarget(), c.Created);
        ini.SetNewFileMode(0600);
        ini.WriteString("S", "K", "v");
        ini.UpdateFile();
        EXPECT_TRUE(std::filesystem::is_symlink(c.Link));
        EXPECT_EQ(ReadFile(c.Created), "[S]\nK=v\n");
        EXPECT_EQ(FileMode(c.Created), 0600u);
        EXPECT_TRUE(TIniFile(c.Link).DanglingLinkTarget().empty());
    }
}

// A write that fails half-way (the file size limit is hit) leaves the old
// file exactly as it was and no temporary file behind.
TEST(IniFileUpdate, FailedWriteLeavesOldFileIntact)
{
    TTempDir dir;
    const std::string path = dir.File("big.ini");
    const std::string original = "[S]\nK=old\n";
    WriteFile(path, original);

    TIniFile ini(path);
    ini.WriteString("S", "K", std::string(64 * 1024, 'n'));

    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        ini.UpdateFile();
    } catch (const EIniError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Cannot write \"" + path + "\": File too large");
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_TRUE(ini.Modified());
}

// When the folder will not take the new file, the save fails and the file
// stays, even though the file itself is writable; the message names the
// folder, since that is what the operator has to change.
TEST(IniFileUpdate, FolderThatRefusesTheNewFileLeavesOldFileIntact)
{
    constexpr struct {
        const char* Label;
        mode_t FolderMode;
        const char* Reason; // after "Cannot write "<file>": ", with <dir> for the folder
        bool FileOfRoot;    // needs a file the unprivileged user does not own
    } kCases[] = {
        {"read-only folder", 0555,
         "cannot create a temporary file in the folder \"<dir>\" (Permission denied); the program needs write "
         "access to that folder.", false},
        {"sticky folder, file of another user", 01777,
         "cannot replace it in the folder \"<dir>\" (Operation not permitted).", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        if (c.FileOfRoot && ::geteuid() != 0)
            continue;
        TTempDir dir;
        const std::string path = dir.File("MVVidUduzadev.MVF");
        const std::string original = "[VidUduzadevr]\nGroupNames=RptSchGroup:1\n";
        WriteFile(path, original);
        ::chmod(path.c_str(), 0666);
        ::chmod(dir.Path().c_str(), c.FolderMode);

        const std::string message = test::RunUnprivileged([&] {
            try {
                TIniFile ini(path);
                ini.WriteString("VidUduzadevr", "GroupNames", "");
                ini.UpdateFile();
                return std::string("saved");
            } catch (const EIniError& e) {
                return std::string(e.what());
            }
        });

        std::string reason = c.Reason;
        reason.replace(reason.find("<dir>"), 5, dir.Path().string());
        EXPECT_EQ(message, "Cannot write \"" + path + "\": " + reason);
        EXPECT_EQ(ReadFile(path), original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1); // no temporary file left
    }
}

} // namespace
} // namespace mv
