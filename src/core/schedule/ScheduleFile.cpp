/*
 * Loads the scheduler's profile file into the shared group list and writes it back without losing
 * what could not be read. Open() builds the in-memory profile. LoadStartupSettings() then checks
 * the file for damage and missing keys, reads each section listed in "GroupNames" through
 * ReadGroupSection(), and settles repeated identities and numbers. SaveScheduleFile() writes the
 * groups through WriteGroupSection(), then the main section, then calls Flush(). Three flags set
 * while reading (FReadFailed, FDamaged, FLookupFailed) shape later writes: the first two make
 * Flush() keep a time-stamped copy of the old file, and the third makes held groups go back with
 * their report key and enabled state as on file. Open() and Flush() throw EIniError, while loading
 * and saving post their failures instead.
 */
#include "core/schedule/ScheduleFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/schedule/ReportLookup.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/schedule/StringListCodec.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"

namespace mv {

namespace {

// The keys of a group's section, in the order they are read and written.
namespace key {
// Key names inside a group's section; ReadGroupSection() and WriteGroupSection() use the group's
// name as the section name.
constexpr const char* RGIndex = "RGIndex";
constexpr const char* Enabled = "Enabled";
constexpr const char* ReportKey = "ReportKey";
constexpr const char* BaseTime = "BaseTime";
constexpr const char* IntType = "IntType";
constexpr const char* Interval = "Interval";
// Whole days of Interval, which "Interval" (a time of day) cannot hold.
constexpr const char* IntervalDays = "IntervalDays";
constexpr const char* StartFrom = "StartFrom";
constexpr const char* BeforeRun = "BeforeRun";
constexpr const char* AfterRun = "AfterRun";
constexpr const char* Output = "Output";
constexpr const char* Printer = "Printer";
constexpr const char* OutputDir = "OutputDir";
constexpr const char* OutputName = "OutputName";
constexpr const char* OutputPrefix = "OutputPrefix";
constexpr const char* OutputSuffix = "OutputSuffix";
constexpr const char* OutputFormat = "OutputFormat";
constexpr const char* TimeFrom = "TimeFrom";
constexpr const char* TimeTo = "TimeTo";
constexpr const char* AbsTimeFrom = "AbsTimeFrom";
constexpr const char* AbsTimeTo = "AbsTimeTo";
constexpr const char* Filter = "Filter";
constexpr const char* Stations = "Stations";
constexpr const char* Sensors = "Sensors";
constexpr const char* OtherParams = "OtherParams";
constexpr const char* SpecialParams = "SpecialParams";
// The group's identity in the period ledger; written last, so the keys
// before it keep their order. Files written before it lack it rightly.
constexpr const char* GroupId = "GroupId";
// Waiting for late data, after the identity; files written before them
// lack them rightly, and their groups do not wait.
constexpr const char* WaitForData = "WaitForData";
// Read through std::clamp, so a value outside the allowed hours is pulled to the nearest bound and
// the clamping is posted.
constexpr const char* DataDeadline = "DataDeadline";  // hours after the data range's end
} // namespace key

// The keys WriteGroupSection() writes to every group's section; a section
// read without one of them was cut short or edited by hand. "IntervalDays"
// and "GroupId" are not among them: files written before they existed lack
// them rightly.
constexpr const char* kWrittenGroupKeys[] = {
    key::RGIndex,      key::Enabled,      key::ReportKey,    key::BaseTime,    key::IntType,
    key::Interval,     key::StartFrom,    key::BeforeRun,    key::AfterRun,    key::Output,
    key::Printer,      key::OutputDir,    key::OutputName,   key::OutputPrefix, key::OutputSuffix,
    key::OutputFormat, key::TimeFrom,     key::TimeTo,       key::AbsTimeFrom, key::AbsTimeTo,
    key::Filter,       key::Stations,     key::Sensors,      key::OtherParams, key::SpecialParams,
};

// Keys of kMainSection. LogDetail is only read here; SaveScheduleFile() writes the others except
// GroupNames' siblings it does not own, and CheckFileDamage() expects GroupNames, ListViewStyle
// and LogMessage in every main section.
constexpr const char* kLogDetail = "LogDetail";
constexpr const char* kListViewStyle = "ListViewStyle";
constexpr const char* kGroupNames = "GroupNames";
constexpr const char* kLogMessage = "LogMessage";
constexpr const char* kMaxJobs = "MaxJobs";
constexpr const char* kRetryFailed = "RetryFailed";

// Owns a file descriptor and closes it on every path.
struct TFdCloser {
    // A negative value, from a failed open(), is held but never closed.
    int Fd;
    // Runs while an exception from fail() unwinds as well, so both descriptors are released on
    // every error path of CopyFileExclusive().
    ~TFdCloser()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Copies `from` to the new file `to` with the same permission bits, synced.
void CopyFileExclusive(const std::string& from, const std::string& to)
{
    // Takes errno as an argument because building the message could change errno before strerror()
    // read it.
    auto fail = [&](int err) {
        throw EIniError("Cannot keep a copy of \"" + from + "\" as \"" + to + "\": " + std::strerror(err));
    };
    TFdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.Fd < 0)
        fail(errno);
    struct stat st {};
    if (::fstat(in.Fd, &st) != 0)
        fail(errno);
    // O_EXCL makes the open fail if `to` already exists, so an earlier copy is never overwritten;
    // KeepCopyOfFile() picks a free name first. The mode is still narrowed by the process umask,
    // as open() always does.
    TFdCloser out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777)};
    if (out.Fd < 0)
        throw EIniError("Cannot keep a copy of \"" + from + "\" as \"" + to + "\": " +
                        CannotCreateInFolder("a file", to, errno));
    // A 64 KiB stack buffer; the loop reads until read() returns 0 at end of file.
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.Fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            break;
        // write() may take fewer bytes than asked, so the rest of the chunk is written from `done`
        // until the whole `n` bytes are out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.Fd, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // errno is saved before unlink(), which may overwrite it, and the half-written copy is
            // removed so no partial file is left behind.
            if (w < 0) {
                int err = errno;
                ::unlink(to.c_str());
                fail(err);
            }
            done += w;
        }
    }
    // The copy is flushed to disk before the original is replaced by UpdateFile(), so a crash
    // after the save still leaves a complete copy.
    if (::fsync(out.Fd) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        fail(err);
    }
}

// Uses lstat(), so a dangling symbolic link counts as taken and KeepCopyOfFile() moves on to the
// next name instead of colliding with it.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether there is a file to keep a copy of at `path`, links followed.
bool FileToKeepExists(const std::string& path)
{
    // Uses stat(), so a schedule file that is a link to nothing has nothing to copy, and Flush()
    // skips the copy.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A name read from the file, fit to be shown in a message: what is not text
// becomes "?", and a long name is cut.
std::string Shown(std::string_view name)
{
    // Control bytes and DEL always become "?". Bytes from 0x80 up are kept only when the whole
    // name passes IsProfileText(). At most 80 bytes are shown, followed by "..." when cut.
    std::string out;
    const bool text = IsProfileText(name);
    for (char c : name.substr(0, 80)) {
        const auto b = static_cast<unsigned char>(c);
        out += (b < 0x20 || b == 0x7F || (b >= 0x80 && !text)) ? '?' : c;
    }
    if (name.size() > 80)
        out += "...";
    return "\"" + out + "\"";
}

// "line 7, in section "G"" or "line 1, before the first section".
std::string Where(const TIniDamage& d)
{
    return "line " + std::to_string(d.Line) +
           (d.BeforeAnySection ? ", before the first section" : ", in section " + Shown(d.Section));
}

// Joins up to `most` names with ", "; for seven names and most 5 the result is "a, b, c, d, e and
// 2 more". With `quoted`, each name goes through Shown().
std::string JoinNames(const std::vector<std::string>& names, bool quoted, std::size_t most)
{
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) {
        if (i > 0)
            out += ", ";
        out += quoted ? Shown(names[i]) : names[i];
    }
    if (names.size() > most)
        out += " and " + std::to_string(names.size() - most) + " more";
    return out;
}

} // namespace

// Only stores its arguments; `groups` and `reports` are held by reference, and nothing touches the
// disk until Open().
TScheduleFile::TScheduleFile(std::string fileName, TVidUduzadevGroups& groups, const IReportLookup& reports,
                             TStatusPoster postStatus)
    : FFileName(std::move(fileName)), FGroups(groups), FReports(reports), FPostStatus(std::move(postStatus))
{
}

// All per-read state is cleared first, so a reopen that fails leaves no profile and no stale flags
// from the earlier read.
void TScheduleFile::Open()
{
    FIni.reset();
    FReadFailed = false;
    FDamaged = false;
    FLookupFailed = false;
    FHeldGroups.clear();
    FDuplicates.clear();
    try {
        FIni.emplace(FFileName);
        // A file the profile creates gets mode 0600, read and write for the owner only.
        FIni->SetNewFileMode(0600);
        FOpenError.clear();
    } catch (const EIniError& e) {
        // Kept so that NotOpenReason() can explain later refusals to read or write.
        FOpenError = e.what();
        throw;
    }
}

// For an open failure "Cannot read X", the result is "Cannot read X." followed by the sentence
// about not writing; the full stop is added only when the reader's message lacks one.
std::string TScheduleFile::NotOpenReason() const
{
    if (FIni)
        return {};
    if (FOpenError.empty())
        return "The schedule file \"" + FFileName + "\" is not open.";
    // The reader's messages end with what to do, and then with a full stop.
    return FOpenError + (FOpenError.ends_with('.') ? "" : ".") +
           " The schedule file was not read, so it is not written either; restart the program once it can be read.";
}

// The single way to the profile. Before a successful Open(), every read or write throws EIniError
// carrying NotOpenReason(); SaveScheduleFile() and LoadStartupSettings() catch it and post it.
TIniFile& TScheduleFile::Ini()
{
    if (!FIni)
        throw EIniError(NotOpenReason());
    return *FIni;
}

// With no poster given, messages are dropped.
void TScheduleFile::Post(const std::string& message) const
{
    if (FPostStatus)
        FPostStatus(message);
}

// Text after a CR or LF up to the next comma is skipped. "A,B\r\nC,,D," gives "A", "B", "", "D":
// the "C" before the following comma is lost, the doubled comma gives an empty name, and the
// trailing comma starts no name.
std::vector<std::string> TScheduleFile::SplitGroupNames(std::string_view groupNames)
{
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < groupNames.size()) {
        std::size_t end = groupNames.find_first_of(",\r\n", pos);
        names.emplace_back(groupNames.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        std::size_t comma = groupNames.find(',', pos);
        pos = comma == std::string_view::npos ? groupNames.size() : comma + 1;
    }
    return names;
}

// The order matters. Damage is checked before groups are read, so FDamaged is set before the
// damage message below. Identities are settled before HoldDuplicateGroups() copies groups as read,
// so each copy matches its group. Any exception, including Ini() on a file that is not open, ends
// in a posted message.
void TScheduleFile::LoadStartupSettings()
{
    try {
        TIniFile& ini = Ini();
        CheckFileDamage(ini);
        FDetailLevel = ini.ReadInteger(kMainSection, kLogDetail, 1);
        FListViewStyle = ini.ReadInteger(kMainSection, kListViewStyle, 0);
        bool allRead = true;
        for (const std::string& name : SplitGroupNames(ini.ReadString(kMainSection, kGroupNames, ""))) {
            // One group that cannot be read must not cost the ones after it:
            // the next save would drop them from "GroupNames" for good.
            try {
                ReadGroupSection(name);
                CheckGroupKeys(ini, name);
            } catch (const std::exception& e) {
                allRead = false;
                // Makes the next Flush() keep a copy of the file, since the save would drop this
                // group's section content.
                FReadFailed = true;
                Post(std::string(e.what()) + "; the group was skipped.");
            }
        }
        // With FFileName "/etc/mv/S.MVF", rfind gives the last slash and the name shown is
        // "S.MVF". Without a slash, rfind returns npos, npos + 1 wraps to 0, and the whole name is
        // shown.
        if (FDamaged)
            Post("The schedule file \"" + FFileName + "\" is damaged: before it is next saved, the file as it is "
                 "now is kept beside it as \"" + FFileName.substr(FFileName.rfind('/') + 1) +
                 ".<date>-<time>.bak\".");
        ReadMaxJobs();
        FRetryFailed = ini.ReadBool(kMainSection, kRetryFailed, true);
        GiveDuplicateIdsNewOnes();
        const bool numbersUnique = HoldDuplicateGroups();
        // FReadFailed set only by a bad list in readList() does not block this message; it still
        // leads to a copy at the next Flush().
        if (allRead && !FLookupFailed && numbersUnique)
            Post("Startup parameters loaded.");
    } catch (const std::exception& e) {
        Post(e.what());
    }
}

// Setting FDamaged is what makes Flush() keep the file as read before replacing it.
void TScheduleFile::PostDamage(const std::string& message)
{
    FDamaged = true;
    Post(message);
}

void TScheduleFile::CheckFileDamage(const TIniFile& ini)
{
    // Posted even for a missing file, since the first save will create the file the link names.
    if (!ini.DanglingLinkTarget().empty())
        Post("The schedule file \"" + FFileName + "\" is a symbolic link to \"" + ini.DanglingLinkTarget() +
             "\", which does not exist: the program starts with no groups, and the first save creates that file.");
    // A file that did not exist has no damage to report, and no key checks are run on its empty
    // profile.
    if (!ini.Existed())
        return;
    const std::string file = "the schedule file \"" + FFileName + "\"";
    for (const TIniDamage& d : ini.Damage()) {
        switch (d.Kind) {
        case TIniDamage::TKind::NoFinalLineBreak:
            PostDamage("The last line of " + file + " (" + Where(d) +
                       ") has no line end: the file may have been cut short there.");
            break;
        case TIniDamage::TKind::UnreadableLine:
            // Count tells how many lines had this kind of damage; the message is worded for one or
            // many and names where the first one is.
            PostDamage((d.Count == 1 ? "A line of " + file + " is"
                                     : std::to_string(d.Count) + " lines of " + file + " are") +
                       " neither a section, a key=value nor a comment, and " + (d.Count == 1 ? "is" : "are") +
                       " not read (" + (d.Count == 1 ? "" : "the first is ") + Where(d) +
                       "): a key name may have been cut.");
            break;
        case TIniDamage::TKind::NotText:
            PostDamage(std::string(d.Count == 1 ? "A line" : std::to_string(d.Count) + " lines") + " of " + file +
                       " hold" + (d.Count == 1 ? "s" : "") +
                       " bytes that are not text (a NUL or other control character, or no UTF-8) (" +
                       (d.Count == 1 ? "" : "the first is ") + Where(d) + ").");
            break;
        }
    }

    // The sections the program writes whole: a key missing from one of them
    // was cut off or deleted by hand.
    CheckSectionKeys(ini, kMainSection, {kGroupNames, kListViewStyle, kLogMessage}, [&](bool) {
        return ini.ValueExists(kMainSection, kGroupNames) ? std::string() : std::string(" No groups were read.");
    });
    CheckSectionKeys(ini, kWindowSection, {"Left", "Top", "Width", "Height"}, [](bool) { return std::string(); });
    CheckSectionKeys(ini, kDatabaseSection, {"ODBC Data Source", "ODBC Username", "ODBC Password"}, [](bool one) {
        return std::string(" Connect with Database > Connect to store ") + (one ? "it" : "them") + " again.";
    });
    // From here on the main section is absent, and the remaining sections are sorted by comparing
    // names through IniLower(), so "windows settings" counts as the program's own section.
    if (ini.SectionExists(kMainSection))
        return;
    std::vector<std::string> others;
    bool ownSection = false;
    for (const std::string& section : ini.ReadSections()) {
        const std::string lower = IniLower(section);
        if (lower == IniLower(kWindowSection) || lower == IniLower(kDatabaseSection))
            ownSection = true;
        else
            others.push_back(section);
    }
    // Three outcomes. Foreign sections mean the groups' list was lost. No section at all,
    // including an existing empty file, means damage. Only the window or database sections posts
    // nothing, because such a file is not treated as damaged.
    if (!others.empty())
        PostDamage("The schedule file \"" + FFileName + "\" lacks its section \"" + kMainSection +
                   "\", which lists the groups: no groups were read. The sections " + JoinNames(others, true, 5) +
                   " in it are not read.");
    else if (!ownSection)
        PostDamage("The schedule file \"" + FFileName + "\" holds no section the program writes (\"" +
                   kMainSection + "\", \"" + kWindowSection + "\", \"" + kDatabaseSection +
                   "\"): it is damaged or it is no schedule file, and no groups were read.");
}

void TScheduleFile::CheckGroupKeys(const TIniFile& ini, const std::string& name)
{
    // A listed group without a section still gets read with defaults by ReadGroupSection();
    // CheckSectionKeys() would return early here, so this case gets its own message.
    if (!ini.SectionExists(name)) {
        PostDamage("The schedule file has no section " + Shown(name) +
                   " for the group of that name in \"GroupNames\": the group takes the default of every key and "
                   "is disabled. Restore the section from a copy of the file, or delete the group in Options > Edit "
                   "Setup Parameters.");
        return;
    }
    CheckSectionKeys(ini, name, {std::begin(kWrittenGroupKeys), std::end(kWrittenGroupKeys)},
                     [](bool) { return std::string(" Check the group in Options > Edit Setup Parameters."); });
}

// Does nothing for a missing section and nothing when every key is there. JoinNames() gets the
// full count as its limit, so every missing key is named and no "and N more" is added.
void TScheduleFile::CheckSectionKeys(const TIniFile& ini, const std::string& section,
                                     const std::vector<const char*>& keys,
                                     const std::function<std::string(bool oneKey)>& whatToDo)
{
    if (!ini.SectionExists(section))
        return;
    std::vector<std::string> missing;
    for (const char* k : keys)
        if (!ini.ValueExists(section, k))
            missing.emplace_back(k);
    if (missing.empty())
        return;
    const bool one = missing.size() == 1;
    PostDamage("Section " + Shown(section) + " of the schedule file lacks the key" + (one ? " " : "s ") +
               JoinNames(missing, false, missing.size()) + ", which the program always writes; " +
               (one ? "it takes its default." : "they take their defaults.") + whatToDo(one));
}

// The group is added to FGroups only at the end. Any exception before that, such as a bad time
// from readTime, leaves the unique_ptr to free the half-read group, and the caller skips it.
void TScheduleFile::ReadGroupSection(const std::string& name)
{
    TIniFile& ini = Ini();
    auto group = std::make_unique<TVidUduzadevGroupItem>();
    TVidUduzadevGroupItem& g = *group;
    g.GroupName = name;

    // A missing key reads as "00:00:00". A value StrToTime() cannot parse is thrown again with the
    // key and section named, which makes LoadStartupSettings() skip the whole group.
    auto readTime = [&](const char* k) {
        std::string text = ini.ReadString(name, k, "00:00:00");
        try {
            return StrToTime(text);
        } catch (const EConvertError& e) {
            throw EConvertError(std::string(e.what()) + " in key \"" + k + "\" of section \"" + name + "\"");
        }
    };
    // Unlike readTime, an empty or unparseable value silently takes `defaultValue`, and
    // FReadFailed is not set.
    auto readDateTime = [&](const char* k, TDateTime defaultValue) {
        std::string text = ini.ReadString(name, k, "");
        if (text.empty())
            return defaultValue;
        return TryStrToDateTime(text).value_or(defaultValue);
    };
    auto readList = [&](const char* k, std::vector<std::string>& list) {
        std::size_t bad = std::string::npos;
        // `bad` is a zero-based index; a bad character at index 4 is reported as "position 5", and
        // the list keeps the entries decoded before it.
        list = DecodeHexStringList(ini.ReadString(name, k, ""), &bad);
        if (bad != std::string::npos) {
            FReadFailed = true;
            Post("Key \"" + std::string(k) + "\" of section \"" + name +
                 "\" holds a character that is not a hexadecimal digit at position " + std::to_string(bad + 1) +
                 "; its list was read up to there.");
        }
    };

    g.RGIndex = ini.ReadInteger(name, key::RGIndex, 0);
    g.Enabled = ini.ReadBool(name, key::Enabled, false);
    std::string reportKey = ini.ReadString(name, key::ReportKey, "");
    bool held = false;
    // The lookup runs before any other key, so HoldGroup() sees the Enabled value read from the
    // file.
    try {
        TReportItem found;
        FReports.FindReport(reportKey, found);
        g.Report.Assign(found);
    } catch (const EReportNotFound&) {
        // A report the catalog no longer holds cannot run: the group is kept,
        // disabled, and loses its key and start at the next save, so the file
        // as it was is kept first.
        g.Enabled = false;
        // An empty key is no loss, so only a non-empty unknown key makes the next save keep a copy
        // of the file.
        if (!reportKey.empty())
            FReadFailed = true;
    } catch (const std::exception& e) {
        HoldGroup(g, reportKey, e.what());
        held = true;
    } catch (...) {
        HoldGroup(g, reportKey, "unknown error");
        held = true;
    }
    g.BaseTime = readTime(key::BaseTime);
    // Only the low byte is used, taken as a signed byte. A stored -1 or 255 becomes 0xFF and means
    // Daily; 259 wraps to 3; 128 becomes -128 before the cast to TIntervalKind.
    int intType = ini.ReadInteger(name, key::IntType, 3) & 0xFF;
    g.IntType = intType == 0xFF ? TIntervalKind::Daily
                                : static_cast<TIntervalKind>(static_cast<std::int8_t>(static_cast<std::uint8_t>(intType)));
    g.Interval = readTime(key::Interval);
    // Whole days are added to the time of day from "Interval": "06:00:00" with IntervalDays 2
    // becomes 2 days and 6 hours. Zero or negative days add nothing.
    int days = ini.ReadInteger(name, key::IntervalDays, 0);
    if (days > 0)
        g.Interval += days;
    g.StartFrom = ini.ReadString(name, key::StartFrom, "Now");
    g.BeforeRun = ini.ReadString(name, key::BeforeRun, "");
    g.AfterRun = ini.ReadString(name, key::AfterRun, "");
    g.Output = static_cast<TOutputKind>(ini.ReadInteger(name, key::Output, 0));
    g.Printer = ini.ReadString(name, key::Printer, "");
    g.OutputDir = ini.ReadString(name, key::OutputDir, "");
    g.OutputName = ini.ReadString(name, key::OutputName, "");
    g.OutputPrefix = ini.ReadString(name, key::OutputPrefix, "");
    g.OutputSuffix = ini.ReadString(name, key::OutputSuffix, "");
    g.OutputFormat = static_cast<TOutputFormat>(ini.ReadInteger(name, key::OutputFormat, 0));
    g.TimeFrom = ini.ReadString(name, key::TimeFrom, "Yesterday");
    g.TimeTo = ini.ReadString(name, key::TimeTo, "Today");
    // Now is read once, so both defaults come from the same instant: the start of today for
    // AbsTimeFrom and the present moment for AbsTimeTo.
    const TDateTime now = Now();
    g.AbsTimeFrom = readDateTime(key::AbsTimeFrom, DateOf(now));
    g.AbsTimeTo = readDateTime(key::AbsTimeTo, now);
    g.Filter = ini.ReadString(name, key::Filter, "");
    // A throw from decoding ends the remaining lists, which keep what they had; the group itself
    // is still added.
    try {
        readList(key::Stations, g.Stations);
        readList(key::Sensors, g.Sensors);
        readList(key::OtherParams, g.OtherParams);
        readList(key::SpecialParams, g.SpecialParams);
    } catch (...) {
        // The lists read so far stay; the group is still usable.
    }
    // A group written before identities existed gets one silently; one
    // whose key was mangled by hand gets a new one, said.
    g.GroupId = ini.ReadString(name, key::GroupId, "");
    // An empty GroupId means a file from before identities and gets a new one silently; only a
    // non-empty value that fails IsGroupId() is posted.
    if (!IsGroupId(g.GroupId)) {
        if (!g.GroupId.empty())
            Post("Key \"" + std::string(key::GroupId) + "\" of section " + Shown(name) +
                 " is not a group identity (1 to 64 letters, digits, \"-\" or \"_\"); the group gets a new one, and "
                 "the period ledger counts its earlier periods as another group's.");
        g.GroupId = NewGroupId();
    }
    g.WaitForData = ini.ReadBool(name, key::WaitForData, false);
    const int deadline = ini.ReadInteger(name, key::DataDeadline, kDefaultDataDeadlineHours);
    // For example, a stored 0 is raised to kMinDataDeadlineHours. Because the clamped value
    // differs from the stored one, the message below is posted.
    g.DataDeadlineHours = std::clamp(deadline, kMinDataDeadlineHours, kMaxDataDeadlineHours);
    if (g.DataDeadlineHours != deadline)
        Post("Key \"" + std::string(key::DataDeadline) + "\" of section " + Shown(name) + " holds " +
             std::to_string(deadline) + " hours, outside 1 to 720; the group waits for its data at most " +
             std::to_string(g.DataDeadlineHours) + " hours. Set the deadline in the group editor.");
    // A held group skips ApplyStartFromRule(), so its start stays as on file for the next save.
    if (!held)
        ApplyStartFromRule(g);
    FGroups.Add(std::move(group));
}

// Runs after every group is loaded. The pointers kept in `seen` stay valid because nothing is
// added to FGroups during the loop.
void TScheduleFile::GiveDuplicateIdsNewOnes()
{
    std::map<std::string, const TVidUduzadevGroupItem*> seen;
    for (int i = 0; i < FGroups.Count(); ++i) {
        TVidUduzadevGroupItem& g = FGroups.Items(i);
        // emplace() fails for an identity already seen and then returns the first holder. With
        // sections A, B and C sharing one id, B and C each get a new id and each message names A.
        const auto [it, fresh] = seen.emplace(g.GroupId, &g);
        if (fresh)
            continue;
        const TVidUduzadevGroupItem& first = *it->second;
        g.GroupId = NewGroupId();
        // The new id is recorded too, so a later section cannot take it without being caught.
        seen.emplace(g.GroupId, &g);
        Post("Section " + Shown(g.GroupName) + " (group " + std::to_string(g.RGIndex) +
             ") has the same identity (key \"GroupId\") as section " + Shown(first.GroupName) + " (group " +
             std::to_string(first.RGIndex) + "), as a section copied by hand would: it gets a new identity, so "
             "that the period ledger keeps their periods apart. The next save writes it.");
    }
}

// Called for a lookup failure other than an unknown key. The status message is posted only for the
// first held group, and FLookupFailed then suppresses the rest.
void TScheduleFile::HoldGroup(TVidUduzadevGroupItem& group, const std::string& reportKey, const std::string& why)
{
    // Whether the report still exists is not known: the group keeps its key
    // and start and is written back with the enabled state it has on file,
    // but cannot run without its catalog entry (nor should a failed job
    // reset its start to "Now").
    group.Report.Key = reportKey;
    group.Report.Title = reportKey;
    // Keyed by group name; WriteGroupSection() uses this to write back the enabled state on file
    // while the report key is unchanged.
    FHeldGroups[group.GroupName] = THeldGroup{reportKey, group.Enabled};
    group.Enabled = false;
    if (!FLookupFailed)
        Post("The reports of the schedule groups could not be looked up (" + why +
             "). The groups do not run until the program is restarted with a readable report catalog; the "
             "schedule file keeps them as they are.");
    FLookupFailed = true;
}

// Four cases. A missing key keeps kDefaultMaxJobs silently. 1..kMaxMaxJobs is taken as it is. A
// larger value is cut to kMaxMaxJobs. Anything below 1, or text such as "abc" that reads as 0,
// keeps the default. Both bad cases are posted with the raw text.
void TScheduleFile::ReadMaxJobs()
{
    FMaxJobs = kDefaultMaxJobs;
    const TIniFile& ini = Ini();
    if (!ini.ValueExists(kMainSection, kMaxJobs))
        return;
    const int n = ini.ReadInteger(kMainSection, kMaxJobs, 0);
    if (n >= 1 && n <= kMaxMaxJobs) {
        FMaxJobs = n;
        return;
    }
    if (n > kMaxMaxJobs)
        FMaxJobs = kMaxMaxJobs;
    Post("The value \"" + ini.ReadString(kMainSection, kMaxJobs, "") + "\" of \"" + kMaxJobs + "\" in section \"" +
         kMainSection + "\" is not a number from 1 to " + std::to_string(kMaxMaxJobs) + "; " + std::to_string(FMaxJobs) +
         " report jobs run at once, and the next save writes that number.");
}

// For every group that HeldByNumber() pairs with an earlier one, a copy is kept as read. It is
// keyed by the group's address, so the entry follows that object whatever its name or number later
// becomes.
bool TScheduleFile::HoldDuplicateGroups()
{
    bool unique = true;
    for (int i = 0; i < FGroups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = FGroups.Items(i);
        const TVidUduzadevGroupItem* first = HeldByNumber(FGroups, g);
        if (!first)
            continue;
        unique = false;
        auto copy = std::make_unique<TVidUduzadevGroupItem>();
        copy->Assign(g);
        FDuplicates[&g] = std::move(copy);
        Post(DuplicateNumberMessage(*first, g));
    }
    return unique;
}

// Checked at each save, so the answer changes as the operator edits: an unchanged, still-paired
// group keeps its section on file, and an edited one is written.
bool TScheduleFile::KeepsSectionAsRead(const TVidUduzadevGroupItem& group)
{
    const auto it = FDuplicates.find(&group);
    if (it == FDuplicates.end())
        return false;
    const TVidUduzadevGroupItem* first = HeldByNumber(FGroups, group);
    if (!first) {
        // Renumbered (or the other group deleted): it is an ordinary group now.
        FDuplicates.erase(it);
        return false;
    }
    // Compares the group against its copy as read; any edited field makes them differ.
    if (*it->second == group)
        return true;
    // Edited while still held: written, unless its section is the one the
    // earlier group is read from (the same name listed twice).
    return IniLower(first->GroupName) == IniLower(group.GroupName);
}

void TScheduleFile::WriteGroupSection(const TVidUduzadevGroupItem& group)
{
    TIniFile& ini = Ini();
    const std::string& s = group.GroupName;

    // Interval in whole milliseconds, so that a value a hair below a whole
    // day is written as that day and not as "00:00:00" with the day lost.
    const TDateTime interval = group.Interval;
    // A finite, non-negative interval is split into days and time of day: 2.25 becomes
    // IntervalDays "2" and Interval "06:00:00". A negative interval writes its own time text with
    // 0 days, and a non-finite one writes time 0.
    long long intervalDays = 0;
    std::string intervalTime;
    if (interval >= 0 && std::isfinite(interval)) {
        const TIntervalParts parts = SplitInterval(interval);
        intervalDays = parts.Days;
        intervalTime = TimeToStr(parts.TimeOfDay);
    } else {
        intervalTime = TimeToStr(std::isfinite(interval) ? interval : 0);
    }

    // The enabled state on file is restored only when the held group is still disabled and still
    // has the report key it was read with. Enabling it or picking another report makes the
    // in-memory state win.
    bool enabled = group.Enabled;
    if (auto held = FHeldGroups.find(s);
        !enabled && held != FHeldGroups.end() && held->second.ReportKey == group.Report.Key)
        enabled = held->second.Enabled;

    ini.WriteInteger(s, key::RGIndex, group.RGIndex);
    ini.WriteBool(s, key::Enabled, enabled);
    ini.WriteString(s, key::ReportKey, group.Report.Key);
    ini.WriteString(s, key::BaseTime, TimeToStr(group.BaseTime));
    ini.WriteInteger(s, key::IntType, static_cast<int>(group.IntType));
    ini.WriteString(s, key::Interval, intervalTime);
    // Asks for IntervalDays to sit after Interval, so a section from before that key existed gains
    // it in place and keeps the order.
    ini.WriteStringAfter(s, key::IntervalDays, std::to_string(intervalDays), key::Interval);
    ini.WriteString(s, key::StartFrom, group.StartFrom);
    ini.WriteString(s, key::BeforeRun, group.BeforeRun);
    ini.WriteString(s, key::AfterRun, group.AfterRun);
    ini.WriteInteger(s, key::Output, static_cast<int>(group.Output));
    ini.WriteString(s, key::Printer, group.Printer);
    ini.WriteString(s, key::OutputDir, group.OutputDir);
    ini.WriteString(s, key::OutputName, group.OutputName);
    ini.WriteString(s, key::OutputPrefix, group.OutputPrefix);
    ini.WriteString(s, key::OutputSuffix, group.OutputSuffix);
    ini.WriteInteger(s, key::OutputFormat, static_cast<int>(group.OutputFormat));
    ini.WriteString(s, key::TimeFrom, group.TimeFrom);
    ini.WriteString(s, key::TimeTo, group.TimeTo);
    ini.WriteString(s, key::AbsTimeFrom, DateTimeToStr(group.AbsTimeFrom));
    ini.WriteString(s, key::AbsTimeTo, DateTimeToStr(group.AbsTimeTo));
    ini.WriteString(s, key::Filter, group.Filter);
    // If encoding a list throws, the lists not yet written keep the values already in the profile.
    try {
        ini.WriteString(s, key::Stations, EncodeHexStringList(group.Stations));
        ini.WriteString(s, key::Sensors, EncodeHexStringList(group.Sensors));
        ini.WriteString(s, key::OtherParams, EncodeHexStringList(group.OtherParams));
        ini.WriteString(s, key::SpecialParams, EncodeHexStringList(group.SpecialParams));
    } catch (...) {
        // The group's other keys are written; its lists keep their old values.
    }
    // The last three keys follow every older key, in the order kept by the key namespace above.
    ini.WriteString(s, key::GroupId, group.GroupId);
    ini.WriteBool(s, key::WaitForData, group.WaitForData);
    ini.WriteInteger(s, key::DataDeadline, group.DataDeadlineHours);
}

bool TScheduleFile::SaveScheduleFile()
{
    // A group whose name cannot head a section is left out, and the rest is
    // still saved: otherwise every save would fail, and the starts advanced
    // by the jobs would never reach the disk. Its name stays in "GroupNames"
    // so that the group is still there after a restart for the operator to
    // fix; its section could never have been read under that name anyway.
    std::vector<std::string> unsaved;
    // Becomes true only after Flush() returns, so a throw from the main-section writes or from
    // keeping the copy leaves it false.
    bool written = false;
    try {
        TIniFile& ini = Ini();
        std::string names;
        for (int i = 0; i < FGroups.Count(); ++i) {
            const TVidUduzadevGroupItem& g = FGroups.Items(i);
            try {
                // A held duplicate left as read and a group whose section cannot be written both
                // still have their names added to "names" below, so neither drops out of
                // "GroupNames".
                if (!KeepsSectionAsRead(g))
                    WriteGroupSection(g);
            } catch (const EIniError& e) {
                unsaved.push_back("Group \"" + g.GroupName + "\" cannot be saved: " + e.what());
            }
            if (i > 0)
                names += ',';
            names += g.GroupName;
        }
        // The main section is written after the groups, so its group list matches the order of
        // FGroups at this save.
        ini.WriteString(kMainSection, kGroupNames, names);
        ini.WriteInteger(kMainSection, kListViewStyle, FListViewStyle);
        ini.WriteBool(kMainSection, kLogMessage, FLogging);
        ini.WriteInteger(kMainSection, kMaxJobs, FMaxJobs);
        // Placed after MaxJobs, which the line above has just written, so the two keys stay
        // together.
        ini.WriteStringAfter(kMainSection, kRetryFailed, FRetryFailed ? "1" : "0", kMaxJobs);
        Flush();
        written = true;
        FLastSaveError.clear();
    } catch (const std::exception& e) {
        FLastSaveError = e.what();
        Post(std::string("Error 1700: ") + e.what());
    }
    for (const std::string& why : unsaved)
        Post("Error 1700: " + why + (written ? " The rest of the schedule is saved." : "") +
             " To keep the group, copy it in the group editor (the copy gets a valid name) and delete this one.");
    // One unsaved group makes this false even when the file was written; its message then adds
    // that the rest is saved.
    return written && unsaved.empty();
}

void TScheduleFile::KeepCopyOfFile()
{
    // A copy made in the same second as an earlier one gets "-2", "-3" and so on before ".bak".
    // FileExists() also counts links, so no name in use is reused.
    const std::string stamp = FormatDateTime("yyyymmdd-hhnnss", Now());
    std::string copy = FFileName + "." + stamp + ".bak";
    for (int n = 2; FileExists(copy); ++n)
        copy = FFileName + "." + stamp + "-" + std::to_string(n) + ".bak";
    CopyFileExclusive(FFileName, copy);
    // When both flags are set, the damage wording is used.
    if (FDamaged)
        Post("The schedule file was damaged when it was read; the file as it was is kept in \"" + copy + "\".");
    else
        Post("Parts of the schedule file could not be read and are not saved again; the file as it was is kept "
             "in \"" + copy + "\".");
}

// The copy is taken before UpdateFile() replaces the file, so it holds the disk content as read.
// If keeping the copy throws, the flags stay set and the next Flush() tries again.
void TScheduleFile::Flush()
{
    TIniFile& ini = Ini();
    if ((FReadFailed || FDamaged) && FileToKeepExists(FFileName))
        KeepCopyOfFile();
    // Cleared after the copy so that later Flush() calls, such as from the window or database
    // settings owners, do not make more copies.
    FReadFailed = false;
    FDamaged = false;
    ini.UpdateFile();
}

} // namespace mv
