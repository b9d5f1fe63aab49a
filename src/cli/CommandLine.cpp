/*
 * Turns the program's arguments into one of several one-shot commands run against a site folder,
 * or returns nullopt so that the scheduler starts instead. RunCommandLine finds the command named
 * by the first argument in the Commands() table. It parses each following option through the
 * Options() table into a TParsed, then hands both, with a TContext holding the folder and two
 * streams, to the command's Run function. The reading commands open the schedule file and the
 * period ledger (a local SQLite file, or a server ledger when the site settings say it is shared)
 * and print tab-separated lines. --repair and --run-due take the folder lock first and drive
 * report jobs on the calling thread through a queue loop, and --confirm-clock writes a value into
 * the ledger. Each command returns an exit code; a std::exception other than bad_alloc that
 * escapes one becomes kExitUnreadable.
 */
#include "cli/CommandLine.h"

#include "core/catalog/ReportCatalog.h"
#include "core/ledger/Audit.h"
#include "core/ledger/PgLedger.h"
#include "core/ledger/SqliteLedger.h"
#include "core/runtime/ClockGuard.h"
#include "core/runtime/NextRuns.h"
#include "core/db/DatabaseConnection.h"
#include "core/runtime/RunTimes.h"
#include "core/runtime/SiteSettings.h"
#include "core/runtime/Runtime.h"
#include "core/runtime/StatusLog.h"
#include "core/runtime/WorkThread.h"
#include "platform/appdir/FolderLock.h"
#include "core/schedule/ScheduleFile.h"
#include "core/timing/Clock.h"
#include "core/timing/DateTime.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace mv::cli {

namespace {

// Shown in usage lines and the help text; ParseDate accepts exactly these three forms.
constexpr std::string_view kDateForm = "YYYY-MM-DD[ hh:nn[:ss]]";
// Pattern given to FormatDateTime by Time() for every timestamp printed or written as a ledger
// value, so printed times and the clock-confirm value share one form.
constexpr std::string_view kTimePattern = "yyyy-mm-dd hh:nn:ss";
// Runs per group that --next prints when --count is not given.
constexpr int kDefaultNextRuns = 5;

// --- what the arguments say ---------------------------------------------------

// "--state missing": not a stored state but the audit's Missing findings.
struct TStateChoice {
    // RunLedger tells the two cases apart with p.State && !p.State->State before it builds any
    // ledger filter.
    std::optional<TLedgerState> State;  // nullopt: missing
};

// Values of the options given after a command. Each field stays empty when its option was not
// given, and since RunCommandLine refuses an option given twice, each field is set at most once.
struct TParsed {
    std::optional<int> Group;
    std::optional<TStateChoice> State;
    std::optional<TDateTime> Since;
    // Read only by --next; its Take bounds it to 1..kMaxNextRuns.
    std::optional<int> Count;
};

// A text as one field of one line: control characters and the backslash
// escaped; other bytes (UTF-8 included) as they are.
std::string Escaped(std::string_view text)
{
    // Lowercase hex digits for the \xHH form of a control byte; e.g. byte 0x1B takes high nibble 1
    // and low nibble 0xB and becomes \x1b.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    // Reserving the input size is only a lower bound: each escape makes the result longer, and the
    // string grows past it as needed.
    s.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // The switch uses the char, but the range test below uses the unsigned byte, so bytes 0x80
        // and up (UTF-8 sequences) never fall into the control range, even where char is signed.
        switch (ch) {
        case '\\': s += "\\\\"; break;
        case '\t': s += "\\t"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        default:
            // Tab, newline and carriage return get their short escapes above; any other byte below
            // 0x20, and DEL, become \x with two hex digits, so no field can hold a tab or line
            // break that would split a row.
            if (b < 0x20 || b == 0x7F) {
                s += "\\x";
                s += kHex[b >> 4];
                s += kHex[b & 0xF];
            } else {
                s += ch;
            }
        }
    }
    return s;
}

// `n` digits at `text[at]`; nullopt when they are not all there.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n)
{
    // Checked before any read, so a text too short for the requested digits yields nullopt instead
    // of reading past its end.
    if (at + n > text.size())
        return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        // Any non-digit, a sign or a space included, rejects the whole run.
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // Accumulates left to right: '0','4','2' gives 0, then 4, then 42. The callers here read
        // at most four digits, so the int stays small.
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:nn" or "YYYY-MM-DD hh:nn:ss", each number
// in range.
std::optional<TDateTime> ParseDate(std::string_view text)
{
    // Only three lengths pass: 10 for a date, 16 with hours and minutes, 19 with seconds. The
    // separators are then checked at fixed positions.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19)
        return std::nullopt;
    const auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    // Years before 1900 are refused, and the day is bounded by DaysInMonth for that year and
    // month, so a day past the month's end is refused.
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-' || *y < 1900 || *mo < 1 || *mo > 12 || *d < 1 ||
        *d > DaysInMonth(*y, *mo))
        return std::nullopt;
    // A date alone means midnight: hour, minute and second stay 0.
    int h = 0, mi = 0, s = 0;
    if (text.size() > 10) {
        const auto hh = Digits(text, 11, 2), nn = Digits(text, 14, 2);
        // Position 10 must be a space and 13 a colon; e.g. "2024-05-01 07:30" gives hour 7, minute
        // 30 and second 0.
        if (text[10] != ' ' || text[13] != ':' || !hh || !nn || *hh > 23 || *nn > 59)
            return std::nullopt;
        h = *hh;
        mi = *nn;
        if (text.size() == 19) {
            const auto ss = Digits(text, 17, 2);
            if (text[16] != ':' || !ss || *ss > 59)
                return std::nullopt;
            s = *ss;
        }
    }
    // The trailing 0 is the milliseconds; the result is taken as local time, as the help text
    // says.
    return EncodeDateTime(*y, *mo, *d, h, mi, s, 0);
}

// One option that takes a value: its name, the value's form in the usage
// line, what a good value looks like, and how it is taken.
struct TOption {
    std::string_view Name;
    // Form appears in the usage lines built by UsageLine; Expected is quoted in the error when the
    // value is missing or bad.
    std::string_view Form;
    std::string_view Expected;
    std::function<bool(std::string_view, TParsed&)> Take;  // false: the value is bad
};

// Built once, on first call, as a function-local static; this is the one list from which every
// command's option names are drawn.
const std::vector<TOption>& Options()
{
    static const std::vector<TOption> kOptions = {
        {"--group", "N", "a group number from 1 to 999",
         [](std::string_view v, TParsed& p) {
             // Only lengths 1 to 3 reach Digits, so "007" is taken as 7, while an empty value or
             // "1000" is refused before parsing.
             const auto n = v.size() >= 1 && v.size() <= 3 ? Digits(v, 0, v.size()) : std::nullopt;
             // Zero and anything above kMaxGroupNumber are refused.
             if (!n || *n < 1 || *n > kMaxGroupNumber)
                 return false;
             p.Group = *n;
             return true;
         }},
        {"--state", "waiting|running|delivered|empty|failed|incomplete|missing",
         "one of waiting, running, delivered, empty, failed, missing",
         [](std::string_view v, TParsed& p) {
             // "missing" is tested before the ledger state names, so it selects the audit path
             // with an empty inner state.
             if (v == "missing") {
                 p.State = TStateChoice{};
                 return true;
             }
             // Any other name must be one LedgerStateFromName knows; an unknown name leaves
             // p.State untouched, and the caller reports the bad value.
             const auto state = LedgerStateFromName(v);
             if (!state)
                 return false;
             p.State = TStateChoice{state};
             return true;
         }},
        {"--count", "N", "a number of runs from 1 to 1000",
         [](std::string_view v, TParsed& p) {
             // Up to four digits, then capped by kMaxNextRuns; e.g. "0010" parses to 10.
             const auto n = v.size() >= 1 && v.size() <= 4 ? Digits(v, 0, v.size()) : std::nullopt;
             if (!n || *n < 1 || *n > kMaxNextRuns)
                 return false;
             p.Count = *n;
             return true;
         }},
        {"--since", kDateForm, "a date as YYYY-MM-DD, or a date and time as \"YYYY-MM-DD hh:nn\" or \"YYYY-MM-DD hh:nn:ss\"",
         [](std::string_view v, TParsed& p) {
             // Assigned even when parsing fails; the caller then stops with a usage error, so the
             // empty value is never used.
             p.Since = ParseDate(v);
             return p.Since.has_value();
         }},
    };
    return kOptions;
}

// Exact-name linear search. RunCommandLine passes the argument up to any '=', so "--group=5" finds
// "--group".
const TOption* FindOption(std::string_view name)
{
    for (const TOption& o : Options())
        if (o.Name == name)
            return &o;
    // Null when no option has that name. RunCommandLine dereferences it only after the command's
    // own option list has accepted the name.
    return nullptr;
}

// --- the commands -----------------------------------------------------------------

struct TContext {
    // The schedule file name is appended to this directly, with no separator added.
    std::string AppDir;
    std::string Program;  // the program's name, for usage lines
    // References to the caller's streams, which must outlive the context. Out carries the
    // tab-separated data; Err carries messages and summaries.
    std::ostream& Out;
    std::ostream& Err;
    std::string ScheduleFile() const { return AppDir + TScheduleFile::kFileName; }
    // Derived from the schedule file's path by LedgerPathFor.
    std::string LedgerFile() const { return LedgerPathFor(ScheduleFile()); }
};

// A command: its first argument, the options it takes, a line of help, and
// what it does with arguments that were checked.
struct TCommand {
    std::string_view Name;
    // Each name must also be in Options(); RunCommandLine refuses any other option for this
    // command.
    std::vector<std::string_view> Options;
    std::string_view Help;
    // Called only after every given option has parsed; its return value becomes the exit code.
    std::function<int(const TContext&, const TParsed&)> Run;
};

const std::vector<TCommand>& Commands();

std::string UsageLine(const TContext& c, const TCommand& command)
{
    // E.g. for --next: "prog --next [--group N] [--count N]".
    std::string line = c.Program + " " + std::string(command.Name);
    for (const std::string_view name : command.Options) {
        const TOption* o = FindOption(name);
        line += " [" + std::string(name) + " " + std::string(o->Form) + "]";
    }
    return line;
}

std::string Time(TDateTime t) { return FormatDateTime(kTimePattern, t); }

template <class T>
std::string Optional(const std::optional<T>& v)
{
    // An absent value prints as an empty field, so a row's column count does not change.
    return v ? std::to_string(*v) : std::string();
}

void PrintRow(std::ostream& out, const TLedgerRow& r)
{
    // The printed state comes from LedgerRowStateText of the whole row, not from the stored state
    // alone.
    const std::string state = LedgerRowStateText(r);
    // One column holds the output file, or the printer when the row has no file path.
    const std::string& where = r.Output.OutputPath.empty() ? r.Output.Printer : r.Output.OutputPath;
    // Twelve tab-separated fields, in the order of the header RunLedger prints. The free-text
    // fields (sha256, file or printer, error) are escaped so they cannot break the line, and a
    // missing last attempt, row count or size leaves its field empty.
    out << r.Attempt.GroupNumber << '\t' << Time(r.Key.PeriodStart) << '\t' << state << '\t'
        << Time(r.Attempt.DataStart) << '\t' << Time(r.Attempt.DataEnd) << '\t' << r.Attempts << '\t'
        << (r.LastAttempt ? Time(*r.LastAttempt) : std::string()) << '\t' << Optional(r.Output.DataRows) << '\t'
        << Optional(r.Output.OutputSize) << '\t' << Escaped(r.Output.OutputSha256) << '\t' << Escaped(where) << '\t'
        << Escaped(r.LastError) << '\n';
}

// The site's keys as its schedule file has them (`file`: as read already);
// a file that cannot be read is a site of one here (the command that needs
// the file says why).
TSiteSettings SiteOf(const TContext& c, TScheduleFile* file = nullptr)
{
    // A schedule that ReadSchedule has already opened is used as it is, without reading the file a
    // second time.
    if (file && file->IsOpen())
        return ReadSiteSettings(file->Ini(), c.AppDir).Effective;
    try {
        // Otherwise the file is read afresh; any std::exception while reading or parsing falls to
        // the default settings below.
        const TIniFile ini(c.ScheduleFile());
        return ReadSiteSettings(ini, c.AppDir).Effective;
    } catch (const std::exception&) {
        return {};
    }
}

// The ledger of a site whose schedule file names its server, opened; the
// exit code when it cannot be.
std::optional<int> OpenServerLedger(const TContext& c, const TSiteSettings& site, std::shared_ptr<TPgLedger>& ledger)
{
    // The options come straight from the site settings: the server, this instance's name, whether
    // the work is shared, and the standby poll interval.
    ledger = std::make_shared<TPgLedger>(
        TPgLedgerOptions{site.LedgerServer, site.InstanceName, site.ShareWork, site.StandbyPollSeconds});
    // When Open is false, the result carries the message printed to Err. The pointer stays set
    // either way, so callers must check the returned code before using it.
    const auto r = ledger->Open();
    if (r.Open)
        return std::nullopt;
    c.Err << r.Message << '\n';
    return kExitUnreadable;
}

// Opens the site's ledger for reading: the local file read-only, or the
// site's server when the schedule file names one. The exit code when it
// cannot be read (`absentCode` when there is no file yet).
std::optional<int> OpenLedger(const TContext& c, std::shared_ptr<ILedgerStore>& ledger, int absentCode,
                              TScheduleFile* schedule = nullptr)
{
    // Shared() decides the store: true means the server ledger, false the local SQLite file.
    if (const TSiteSettings site = SiteOf(c, schedule); site.Shared()) {
        std::shared_ptr<TPgLedger> server;
        const auto code = OpenServerLedger(c, site, server);
        // Assigned even when opening failed; the returned code tells the caller not to use it.
        ledger = server;
        return code;
    }
    auto local = std::make_shared<TSqliteLedger>(c.LedgerFile());
    ledger = local;
    // Opened read-only, so listing and auditing do not change the file; the result tells an absent
    // file apart from an unreadable one.
    const auto r = local->OpenReadOnly();
    if (r.Open)
        return std::nullopt;
    c.Err << r.Message << '\n';
    // --ledger passes kExitOk here, so a site with no ledger yet prints the message and exits 0
    // with no rows; --audit passes kExitUnreadable.
    return r.Absent ? absentCode : kExitUnreadable;
}

// Common ending for a ledger call that returned a bad status: its message goes to Err and the
// unreadable exit code is returned.
int Failed(const TContext& c, const TLedgerStatus& s)
{
    c.Err << s.Message << '\n';
    return kExitUnreadable;
}

int RunLedger(const TContext& c, const TParsed& p)
{
    std::shared_ptr<ILedgerStore> store;
    if (const auto code = OpenLedger(c, store, kExitOk))
        return *code;
    ILedgerStore& ledger = *store;
    // Printed once, before any row, matching PrintRow's twelve fields.
    c.Out << "group\tperiod start\tstate\tdata from\tdata to\tattempts\tlast attempt\trows\tsize\tsha256\t"
             "file or printer\terror\n";
    // State given but with an empty inner state: the "missing" choice, answered by an audit rather
    // than a ledger query.
    if (p.State && !p.State->State) {
        // The audit's Missing findings, newest first.
        TVidUduzadevGroups none;
        TAuditOptions options;
        options.Since = p.Since;
        options.Contents = false;
        options.Gaps = false;
        std::vector<TAuditFinding> findings;
        if (const auto s = AuditLedger(ledger, none, options, CurrentClock().Now(), findings); !s.Ok())
            return Failed(c, s);
        // Walked in reverse so the listing is newest first, as the findings come oldest first.
        for (auto f = findings.rbegin(); f != findings.rend(); ++f) {
            TLedgerRow row;
            // A finding carries only a key, so the full row is fetched. A failed fetch ends the
            // listing with the unreadable code, after the rows already printed.
            if (const auto s = ledger.Find(f->Key, row); !s.Ok())
                return Failed(c, s);
            // The group filter is applied here, after the audit, to the group number recorded in
            // the row.
            if (!p.Group || row.Attempt.GroupNumber == *p.Group)
                PrintRow(c.Out, row);
        }
        return kExitOk;
    }
    TPeriodFilter filter;
    filter.GroupNumber = p.Group;
    if (p.State)
        filter.State = p.State->State;
    filter.From = p.Since;
    // Rows come in pages of at most kMaxPageRows.
    filter.Limit = kMaxPageRows;
    std::vector<TLedgerRow> page;
    do {
        if (const auto s = ledger.Periods(filter, page); !s.Ok())
            return Failed(c, s);
        for (const TLedgerRow& row : page)
            PrintRow(c.Out, row);
        if (!page.empty())
            filter.After = page.back().Key;
    } while (page.size() == static_cast<std::size_t>(kMaxPageRows));
    return kExitOk;
}

// A catalog that could not be read: the schedule's groups are still read
// (held, with their keys and starts), which is all the audit needs.
class TUnreadableCatalog final : public IReportLookup {
public:
    explicit TUnreadableCatalog(std::string why) : FWhy(std::move(why)) {}
    // Throws with the saved reason, so whatever needs a report fails with the catalog's own error.
    void FindReport(const std::string&, TReportItem&) const override { throw std::runtime_error(FWhy); }

private:
    std::string FWhy;
};

// Reads the schedule file's groups into `groups`; the exit code when it
// cannot be read. `what` ends the message: who needs the file and what to do.
// The schedule file with its groups; kept whole for a command that also
// needs its database settings. Not movable: the file refers to the others.
struct TSchedule {
    TVidUduzadevGroups Groups;
    std::unique_ptr<IReportLookup> Lookup;
    // Declared after Groups and Lookup, so it is destroyed before them; the schedule file refers
    // to both.
    std::unique_ptr<TScheduleFile> File;
};

std::optional<int> ReadSchedule(const TContext& c, TSchedule& into, std::string_view what)
{
    TVidUduzadevGroups& groups = into.Groups;
    const std::string scheduleFile = c.ScheduleFile();
    // The path is checked with stat first, so a missing path or a directory gets this message
    // rather than an error from the ini reader.
    struct stat st {};
    if (::stat(scheduleFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        c.Err << "The schedule file \"" << scheduleFile
              << "\" cannot be read: it does not exist or is not a regular file. " << what << '\n';
        return kExitUnreadable;
    }
    std::unique_ptr<IReportLookup>& lookup = into.Lookup;
    try {
        // A catalog that fails to build does not stop the command; its error is kept in a
        // TUnreadableCatalog.
        lookup = std::make_unique<TReportCatalog>(c.AppDir);
    } catch (const std::exception& e) {
        lookup = std::make_unique<TUnreadableCatalog>(e.what());
    }
    // The schedule file reports through this callback. The routine startup message is dropped, and
    // any other message goes, escaped, to Err.
    into.File = std::make_unique<TScheduleFile>(scheduleFile, groups, *lookup, [&c](const std::string& message) {
        if (message != "Startup parameters loaded.")
            c.Err << Escaped(message) << '\n';
    });
    TScheduleFile& schedule = *into.File;
    try {
        // An exception from Open ends the command; the partly filled TSchedule is left for the
        // caller to destroy.
        schedule.Open();
    } catch (const std::exception& e) {
        c.Err << e.what() << '\n';
        return kExitUnreadable;
    }
    schedule.LoadStartupSettings();  // gives every group its ledger identity
    return std::nullopt;
}

int RunAudit(const TContext& c, const TParsed& p)
{
    TSchedule schedule;
    // A reference taken before ReadSchedule fills the groups; it stays valid because the TSchedule
    // is never moved.
    const TVidUduzadevGroups& groups = schedule.Groups;
    if (const auto code = ReadSchedule(c, schedule, "The audit needs it for the groups' periods; run the audit in the folder "
                                                    "of the program that keeps the ledger."))
        return *code;
    std::shared_ptr<ILedgerStore> store;
    // The opened schedule is passed so the site settings come from the file just read. With no
    // ledger file yet, the audit exits as unreadable.
    if (const auto code = OpenLedger(c, store, kExitUnreadable, schedule.File.get()))
        return *code;
    ILedgerStore& ledger = *store;
    TAuditOptions options;
    options.Since = p.Since;
    std::vector<TAuditFinding> findings;
    // The audit is stamped with the current time; options.Since, when given, limits it to periods
    // from that date.
    if (const auto s = AuditLedger(ledger, groups, options, CurrentClock().Now(), findings); !s.Ok())
        return Failed(c, s);

    // One count per finding kind, indexed by the kind's value; the summary reads index 0 as
    // missing, 1 as changed and 2 as gaps.
    std::array<int, 3> counts{};
    c.Out << "group\tperiod start\tkind\tdetail\tfile\n";
    for (const TAuditFinding& f : findings) {
        ++counts[static_cast<std::size_t>(f.Kind)];
        c.Out << f.GroupNumber << '\t' << Time(f.Key.PeriodStart) << '\t' << AuditKindName(f.Kind) << '\t'
              << Escaped(f.Detail) << '\t' << Escaped(f.OutputPath) << '\n';
    }
    // The summary goes to Err so that Out holds only the header and the findings; "gap" takes its
    // plural except for exactly one.
    c.Err << counts[0] << " missing, " << counts[1] << " changed, " << counts[2] << (counts[2] == 1 ? " gap" : " gaps")
          << '\n';
    // kExitFindings whenever any finding was printed, whatever its kind.
    return findings.empty() ? kExitOk : kExitFindings;
}

int RunNext(const TContext& c, const TParsed& p)
{
    TSchedule schedule;
    const TVidUduzadevGroups& groups = schedule.Groups;
    if (const auto code = ReadSchedule(c, schedule, "The next runs are those of its groups; run the command in the folder of "
                                                    "the program that keeps the schedule."))
        return *code;
    const TDateTime now = CurrentClock().Now();
    bool found = false;
    // FormatNextRuns with no runs yields only its header. Each group's output below has its header
    // line cut off, so the header appears once.
    c.Out << FormatNextRuns({}, 0);  // the header line
    for (int i = 0; i < groups.Count(); ++i) {
        const TVidUduzadevGroupItem& g = groups.Items(i);
        // The group number is matched against RGIndex; found is set for a matching group whether
        // or not it is enabled.
        if (p.Group && g.RGIndex != *p.Group)
            continue;
        found = true;
        // A disabled group prints no runs; this is said on Err only when the group was asked for
        // by number.
        if (!g.Enabled) {
            if (p.Group)
                c.Err << "Group " << g.RGIndex << " is not enabled: it has no next runs.\n";
            continue;
        }
        try {
            // NextRuns computes up to Count runs from now. A throw for one group is reported on
            // Err, and the other groups still print.
            const std::string lines = FormatNextRuns(NextRuns(g, now, p.Count.value_or(kDefaultNextRuns)), g.RGIndex);
            // Keeps everything after the first newline; e.g. "header\nrow1\nrow2\n" leaves
            // "row1\nrow2\n". With no newline, find gives npos, npos + 1 wraps to 0, and the whole
            // text is kept.
            c.Out << lines.substr(lines.find('\n') + 1);  // without its header line
        } catch (const std::exception& e) {
            c.Err << "Group " << g.RGIndex << ": " << Escaped(e.what()) << '\n';
        }
    }
    // A number that matched no group is a usage error, reported after the header was printed.
    if (p.Group && !found) {
        c.Err << "The schedule has no group " << *p.Group << ".\n";
        return kExitUsage;
    }
    return kExitOk;
}

// --- --repair -------------------------------------------------------------------

// Runs queued calls when asked, on the one thread a repair has.
class TQueueLoop final : public IMainLoop, public IStatusWaker {
public:
    // Must be set before a drain is requested, since the queued drain call dereferences it.
    TStatusLog* Log = nullptr;
    // Callable from any thread: the call is queued under the lock, and the notify, made after the
    // lock is released, wakes a WaitForCalls.
    void Post(std::function<void()> call) override
    {
        {
            std::lock_guard lock(FLock);
            FCalls.push_back(std::move(call));
        }
        FPosted.notify_one();
    }
    // A drain request becomes an ordinary queued call, so the status log is drained on the thread
    // that runs RunQueued.
    void RequestDrain() override { Post([this] { Log->DrainStatus(); }); }
    // Returns when a call was posted, or after `most`.
    void WaitForCalls(std::chrono::milliseconds most)
    {
        std::unique_lock lock(FLock);
        // The predicate guards against spurious wake-ups and returns at once when calls are
        // already waiting.
        FPosted.wait_for(lock, most, [this] { return !FCalls.empty(); });
    }
    // Runs calls until the queue is empty, including calls posted by the calls themselves.
    void RunQueued()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(FLock);
                if (FCalls.empty())
                    return;
                // Each call is taken out under the lock but run after the lock is released, so a
                // call may Post without blocking on FLock.
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            call();
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FPosted;
    std::deque<std::function<void()>> FCalls;
};

// Status lines as the window's status memo would show them, on the error stream.
class TErrMemo final : public IStatusMemo {
public:
    explicit TErrMemo(std::ostream& err) : FErr(err) {}
    // Reports no lines held and ignores deletes: each line is written out as it arrives, not kept.
    int LineCount() const override { return 0; }
    void DeleteLastLines(int) override {}
    // Each status line is escaped and written as one line to Err.
    void InsertFirstLine(const std::string& line) override { FErr << Escaped(line) << '\n'; }
    void ShowFirstLine() override {}

private:
    std::ostream& FErr;
};

// Takes the folder for a command that makes reports; the exit code when it
// cannot: `busy` when another program holds it.
std::optional<int> TakeFolder(const TContext& c, platform::TFolderLock& folder, const std::string& busy,
                              std::string_view folderName)
{
    // Taken lets the command go on; HeldElsewhere prints the busy text and returns kExitBusy;
    // Failed falls through to the message below.
    switch (folder.Take(c.AppDir)) {
    case platform::TFolderLock::TResult::Taken:
        return std::nullopt;
    case platform::TFolderLock::TResult::HeldElsewhere:
        c.Err << busy << '\n';
        return kExitBusy;
    case platform::TFolderLock::TResult::Failed:
        break;
    }
    // folderName starts the message and the lock's own error follows, e.g. "The program folder "
    // then the error text, then ".".
    c.Err << folderName << folder.Error() << ".\n";
    return kExitUnreadable;
}

// Remakes each period the audit finds, running one report job per group to completion on this
// thread, then reads each period's ledger row to report repaired or failed. The order is: folder
// lock, schedule, refusal of a shared ledger, local ledger opened for writing, audit, database
// connection, then the jobs.
int RunRepair(const TContext& c, const TParsed& p)
{
    // The scheduler holds the folder while it runs: two programs must not
    // make the same period at once.
    platform::TFolderLock folder;
    if (const auto code = TakeFolder(c, folder, "The scheduler (or another repair) is running from " + c.AppDir +
                                                    ". Stop it first, or use Audit and Repair Selected in its Period "
                                                    "Ledger window.",
                                     "The program folder "))
        return *code;
    TSchedule schedule;
    if (const auto code = ReadSchedule(c, schedule, "The repair needs it for the groups' reports and the database; "
                                                    "run the repair in the folder of the program that keeps the ledger."))
        return *code;
    // Several machines: periods are made by the active instance, which
    // claims each one; a repair beside it would be a second maker.
    if (SiteOf(c, schedule.File.get()).Shared()) {
        c.Err << "This site keeps its ledger on a server shared by several instances: repair it from the Period "
                 "Ledger window of the active instance (Audit, then Repair Selected). Nothing was made.\n";
        return kExitUsage;
    }
    // This one time stamps the audit and the ledger open, and later decides success: only a row
    // attempted at or after it counts as repaired.
    const TDateTime started = CurrentClock().Now();
    auto ledger = std::make_shared<TSqliteLedger>(c.LedgerFile());
    // Opened for writing; a message that comes with a successful open is still shown.
    if (const auto opened = ledger->Open(started); !opened.Open) {
        c.Err << opened.Message << '\n';
        return kExitUnreadable;
    } else if (!opened.Message.empty()) {
        c.Err << opened.Message << '\n';
    }
    TAuditOptions options;
    options.Since = p.Since;
    std::vector<TAuditFinding> findings;
    if (const auto s = AuditLedger(*ledger, schedule.Groups, options, started, findings); !s.Ok())
        return Failed(c, s);
    c.Out << "group\tperiod start\tkind\tresult\n";
    // With nothing found, the database is never contacted and the command exits kExitOk.
    if (findings.empty()) {
        c.Err << "Nothing to repair: 0 repaired, 0 failed\n";
        return kExitOk;
    }

    // The status log writes to Err through TErrMemo and drains through the queue loop; loop.Log is
    // set before Attach, so any drain request finds the log.
    TStatusLog log;
    TQueueLoop loop;
    loop.Log = &log;
    TErrMemo memo(c.Err);
    log.Attach(&memo, &loop);
    TConnectionValues values;
    // Connection messages go to the status log; values receives the connection settings that each
    // job's settings take below.
    TDatabaseConnection database(values, [&log](const std::string& text) { log.PostStatus(text); });
    const bool connected = database.StartupConnection(*schedule.File);
    // Drained here so the connection messages appear before any failure text that follows.
    log.DrainStatus();
    if (!connected) {
        c.Err << "The repair needs the database of the schedule's connection settings; connect once in the "
                 "scheduler's window (Database, Connect) so that they are stored, then repair again.\n";
        return kExitUnreadable;
    }

    // One job per group, its periods oldest first (the findings' order).
    std::vector<std::pair<std::string, std::vector<const TAuditFinding*>>> byGroup;
    for (const TAuditFinding& f : findings) {
        // A linear search over the groups seen so far keeps the first-seen order of the jobs.
        auto it = std::find_if(byGroup.begin(), byGroup.end(), [&](const auto& e) { return e.first == f.Key.GroupId; });
        if (it == byGroup.end())
            it = byGroup.insert(byGroup.end(), {f.Key.GroupId, {}});
        // Pointers into findings, which is not changed while they are in use.
        it->second.push_back(&f);
    }
    int repaired = 0, failed = 0;
    // One host is shared by every job and detached once after all of them have run.
    auto host = std::make_shared<TJobHost>(log, loop, nullptr);
    for (const auto& [id, periods] : byGroup) {
        const TVidUduzadevGroupItem* group = nullptr;
        // The group is looked up by its id in the schedule as it reads now; a finding whose group
        // is gone is marked failed without running anything.
        for (int i = 0; i < schedule.Groups.Count() && !group; ++i)
            if (schedule.Groups.Items(i).GroupId == id)
                group = &schedule.Groups.Items(i);
        std::vector<std::string> results(periods.size());
        if (!group) {
            for (std::string& r : results)
                r = "failed: the group is no longer in the schedule";
        } else {
            // Each job gets the writable ledger and, in OnlyPeriods, just the period starts the
            // audit found for this group.
            TJobSettings settings{c.AppDir, values.Get(), false, kProgramWait};
            settings.Ledger = ledger;
            for (const TAuditFinding* f : periods)
                settings.OnlyPeriods.push_back(f->Key.PeriodStart);
            auto job = std::make_shared<TWorkThread>(host, std::move(settings));
            // The job works on its own group, assigned from the schedule's item.
            job->Group().Assign(*group);
            try {
                // Execute runs on this thread. A throw from it or from EvaluateStartFrom becomes a
                // status line, and the ledger check below still decides each period's result.
                EvaluateStartFrom(job->Group(), started);
                job->Execute();
            } catch (const std::exception& e) {
                log.PostStatus("Group " + std::to_string(group->RGIndex) + ": " + e.what());
            }
            // Calls the job posted, and its status lines, are flushed before the rows are read
            // back.
            loop.RunQueued();
            log.DrainStatus();
            for (std::size_t i = 0; i < periods.size(); ++i) {
                TLedgerRow row;
                const TLedgerStatus s = ledger->Find(periods[i]->Key, row);
                // Made means the row was read, its last attempt is no earlier than the start
                // rounded to the millisecond, and it is delivered or empty. A row delivered before
                // this repair began therefore still counts as failed.
                const bool made = s.Ok() && row.LastAttempt && *row.LastAttempt >= RoundToMillisecond(started) &&
                                  (IsDeliveredState(row.State) || row.State == TLedgerState::Empty);
                results[i] = made ? std::string(row.State == TLedgerState::Empty ? "repaired (empty)" : "repaired")
                                  : "failed: " + (s.Ok() ? row.LastError : s.Message);
            }
        }
        for (std::size_t i = 0; i < periods.size(); ++i) {
            const TAuditFinding& f = *periods[i];
            (results[i].rfind("repaired", 0) == 0 ? repaired : failed) += 1;
            c.Out << f.GroupNumber << '\t' << Time(f.Key.PeriodStart) << '\t' << AuditKindName(f.Kind) << '\t'
                  << Escaped(results[i]) << '\n';
        }
    }
    host->Detach();
    c.Err << repaired << " repaired, " << failed << " failed\n";
    return failed == 0 ? kExitOk : kExitFindings;
}

// --- --run-due ------------------------------------------------------------------

// SIGTERM or SIGINT during a one-shot run: the jobs are asked to stop and
// the schedule is saved, as the resident scheduler does.
volatile std::sig_atomic_t gStopRequested = 0;
// Only stores to the sig_atomic_t flag; the loop in RunRunDue polls it after each tick.
extern "C" void RequestStop(int) { gStopRequested = 1; }

// Counts what became of the periods the run made.
class TOutcomeCount final : public IGroupOutcomeListener {
public:
    // Told by the runtime through context.AlsoTell; the counts feed the summary and the exit code.
    void PeriodFailed(const TGroupOutcome&) override { ++Failed; }
    void PeriodDelivered(const TGroupOutcome&) override { ++Delivered; }
    int Failed = 0, Delivered = 0;
};

// Shows nothing: a one-shot run has no window to show the next group in.
class TQuietView final : public ISchedulerView {
public:
    void ShowNextGroup(std::string_view, std::string_view) override {}
};

// Runs the scheduler's runtime once on this thread: everything due at the start is made, and the
// command exits when nothing is due, running or waiting, or when a signal arrives.
int RunRunDue(const TContext& c, const TParsed& p)
{
    // The resident scheduler and another one-shot run make the same
    // periods: one program at a time per site folder.
    platform::TFolderLock folder;
    if (const auto code = TakeFolder(c, folder, "The scheduler, a repair or another --run-due is running from " +
                                                    c.AppDir + "; this run made nothing. The one running makes what "
                                                    "is owed; the next run catches up the rest.",
                                     "The site folder "))
        return *code;
    TSchedule schedule;
    if (const auto code = ReadSchedule(c, schedule, "A run needs the site's schedule file; name the site folder "
                                                    "with --dir."))
        return *code;
    // A --group number is checked against the schedule before any connection is made.
    if (p.Group) {
        bool found = false;
        for (int i = 0; i < schedule.Groups.Count() && !found; ++i)
            found = schedule.Groups.Items(i).RGIndex == *p.Group;
        if (!found) {
            c.Err << "The schedule has no group " << *p.Group << "; \"--next\" lists its groups.\n";
            return kExitUsage;
        }
    }

    TStatusLog log;
    TQueueLoop loop;
    loop.Log = &log;
    TErrMemo memo(c.Err);
    log.Attach(&memo, &loop);
    TQuietView view;
    auto outcomes = std::make_shared<TOutcomeCount>();
    // The runtime refers to the schedule, log, view and loop of this frame; they outlive it
    // because runtime is declared after them.
    TRuntimeContext context{schedule.Groups, schedule.File.get(), log, view, loop, c.AppDir};
    // 0 when no --group was given.
    context.OnlyGroup = p.Group.value_or(0);
    context.AlsoTell = outcomes;
    context.CatchUpAtOnce = true;
    TRuntime runtime(context);
    // When the connection fails, an empty data source means no settings are stored; otherwise the
    // named source could not be reached.
    if (!runtime.StartupConnect()) {
        log.DrainStatus();
        const std::string source = runtime.DataSource();
        if (source.empty())
            c.Err << "The run needs the database of the schedule's connection settings, and none are stored; "
                     "connect once in the scheduler's window (Database, Connect) so that they are, then run again.\n";
        else
            c.Err << "The run could not connect to the data source \"" << Escaped(source)
                  << "\": check that it is defined where this program looks (odbc.ini; ODBCINI and ODBCSYSINI, "
                     "which a service takes from the site's service.env) and that the database is up, then run "
                     "again. Nothing was made; the next run catches up.\n";
        return kExitUnreadable;
    }

    // A site of several instances: only the active one (or a standby that
    // shares the work) makes periods; the others would only wait.
    if (!runtime.MayStartJobs()) {
        // Shut down before printing, so the runtime's last status lines are drained first.
        runtime.Shutdown();
        log.DrainStatus();
        // A role text ending in ": unreachable" separates a server that cannot be reached
        // (kExitUnreadable) from an instance that is not the one making periods (kExitBusy).
        const bool unreachable = runtime.SiteRoleText().ends_with(": unreachable");
        c.Err << "This run made nothing: instance " << runtime.SiteRoleText()
              << (unreachable ? ". Check the ledger server (\"LedgerServer\" in the schedule file) and the network, "
                                "then run again.\n"
                              : ". The active instance makes what is owed.\n");
        return unreachable ? kExitUnreadable : kExitBusy;
    }

    // Reset before the handlers go in, so a flag left over from an earlier call does not stop this
    // run.
    gStopRequested = 0;
    // The previous handlers are kept and restored after shutdown, so signals outside this window
    // get their prior handling.
    struct sigaction stop {}, oldTerm {}, oldInt {};
    stop.sa_handler = RequestStop;
    ::sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, &oldTerm);
    ::sigaction(SIGINT, &stop, &oldInt);

    // What is due at the start is made, catch-ups included; a retry or a
    // wait for data set for later is left to the next run.
    runtime.RebuildRunQueue();
    // Taken after the queue is rebuilt; only groups whose due time is at or before it are made in
    // this run.
    const TDateTime started = CurrentClock().Now();
    const TScheduler& scheduler = runtime.Scheduler();
    for (;;) {
        // Each pass makes one tick, then runs the posted calls and drains the status lines on this
        // thread before checking the flag.
        runtime.RunTimerTick();
        loop.RunQueued();
        log.DrainStatus();
        if (gStopRequested) break;
        const TVidUduzadevGroupItem* next = scheduler.NextGroup();
        // Due means a next group with a set next run whose due time is not later than the start; a
        // retry set for later fails this test.
        const bool due = next && next->NextRun > 0 && DueTime(*next) <= started;
        // The loop ends once nothing is due, no job is running and no group is waiting. While jobs
        // run, it sleeps until a call is posted or 200 ms pass.
        if (!due && scheduler.RunningJobCount() == 0 && scheduler.Waiting().Items().empty()) break;
        if (!due) loop.WaitForCalls(std::chrono::milliseconds(200));
    }
    // After shutdown, the last calls and status lines are flushed before the handlers are restored
    // and the schedule is saved.
    runtime.Shutdown();
    loop.RunQueued();
    log.DrainStatus();
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    // Saved even after a signal, so the groups' progress is kept.
    const bool saved = schedule.File->SaveScheduleFile();
    if (!saved)
        c.Err << "The schedule file could not be saved: " << schedule.File->LastSaveError()
              << " The ledger holds what was delivered; the next run moves the groups on past it.\n";
    c.Err << outcomes->Delivered << " delivered, " << outcomes->Failed << " failed"
          << (gStopRequested ? " (stopped by a signal)" : "") << '\n';
    // A signal takes precedence over failures for the exit code.
    if (gStopRequested) return kExitStopped;
    return outcomes->Failed == 0 ? kExitOk : kExitFindings;
}

// --- --confirm-clock ------------------------------------------------------------

// The running scheduler holds the folder (FolderLock.h) and reads the ledger
// value at each tick while its clock guard holds catch-ups: the folder is
// not taken here.
int RunConfirmClock(const TContext& c, const TParsed&)
{
    // One timestamp is both written and printed.
    const TDateTime confirmed = CurrentClock().Now();
    // The confirmation printed on success by either branch.
    const auto said = [&] {
        c.Out << "The clock (" << Time(confirmed) << ") is confirmed for the scheduler running from " << c.AppDir
              << ": at its next tick, within a second, it ends the hold of its clock guard and the held groups make "
                 "the periods they owe. A scheduler that holds nothing ignores it.\n";
        return kExitOk;
    };
    // Several machines: the value is this instance's, on the site's server.
    if (const TSiteSettings site = SiteOf(c); site.Shared()) {
        std::shared_ptr<TPgLedger> server;
        if (const auto code = OpenServerLedger(c, site, server))
            return *code;
        // On a shared site the value is written to the server ledger under kClockConfirmValue.
        if (const auto s = server->WriteValue(kClockConfirmValue, Time(confirmed)); !s.Ok())
            return Failed(c, s);
        return said();
    }
    const std::string path = c.LedgerFile();
    struct stat st {};
    // The local ledger file is checked with stat first, so an absent ledger gets its own message
    // before any open is tried.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        c.Err << "There is no period ledger \"" << path << "\" to leave the confirmation in: the scheduler has not run "
                 "from " << c.AppDir << ". Run the command in the folder of the running scheduler.\n";
        return kExitUnreadable;
    }
    TSqliteLedger ledger(path);
    // Opened for writing with the confirmation time; a message that comes with a successful open
    // is still printed.
    if (const auto opened = ledger.Open(confirmed); !opened.Open) {
        c.Err << opened.Message << '\n';
        return kExitUnreadable;
    } else if (!opened.Message.empty()) {
        c.Err << opened.Message << '\n';
    }
    if (const auto s = ledger.WriteValue(kClockConfirmValue, Time(confirmed)); !s.Ok())
        return Failed(c, s);
    return said();
}

// Declared before the table so Commands() can list it; it is defined after the table because it
// walks it.
int RunHelp(const TContext& c, const TParsed&);

// New commands go here; each names the options it takes from Options().
const std::vector<TCommand>& Commands()
{
    // The order here is the order of the usage lines and help entries; the first argument is
    // matched against Name exactly.
    static const std::vector<TCommand> kCommands = {
        {"--ledger", {"--group", "--state", "--since"},
         "Prints the periods of the period ledger, newest first, one per line with tab-separated fields under a "
         "header line. --group: periods recorded under that group number; --state: periods in that state, "
         "\"missing\" for delivered files that are no longer there; --since: periods starting at or after then.",
         RunLedger},
        {"--audit", {"--since"},
         "Checks the ledger against the disk and the schedule: delivered files missing or changed, and periods the "
         "groups moved past without a delivery. Prints each finding and a summary on the error stream; exits 1 "
         "when something was found.",
         RunAudit},
        {"--repair", {"--since"},
         "Makes again, oldest first, each period the audit finds (a missing or changed file, a period never "
         "delivered), each with its own data range and file name, and records them in the ledger; the groups' "
         "Start From does not move. Prints each period's result and a summary on the error stream; exits 1 when "
         "a period failed, 4 when the scheduler runs from this folder (stop it, or use its Period Ledger window).",
         RunRepair},
        {"--next", {"--group", "--count"},
         "Prints the next runs of each enabled group, as the scheduler will make them from now: when each runs, "
         "the period it reports and the data range of that period. --count: runs per group (5 when not given).",
         RunNext},
        {"--run-due", {"--group"},
         "Runs once what the site owes now and exits: every period due (catch-ups included), each saved as it is "
         "delivered, as the running scheduler would make them; --group: only that group. For cron, systemd timers "
         "and other schedulers that fire the runs instead of the resident program. Exits 0 when every period was "
         "delivered (or nothing was due), 1 when a period failed, 3 when the schedule, the ledger or the database "
         "cannot be used, 4 when the scheduler or another run holds the site folder (this run then makes nothing), "
         "5 when stopped by SIGTERM or SIGINT (the schedule is saved first).",
         RunRunDue},
        {"--help", {}, "Prints this text.", RunHelp},
        {"--confirm-clock", {},
         "Tells the scheduler running from this folder that the clock is right after it jumped forward: the "
         "groups it held (catch-ups of more than one period, \"waiting: clock jump\") make the periods they owe. "
         "The same as answering Yes to its question in the window, or sending it SIGUSR1. Set the clock right "
         "instead when it is wrong: the hold then ends by itself.",
         RunConfirmClock},
    };
    return kCommands;
}

// Prints the usage lines built from the command table, a general text naming the site folder, each
// command's help, then the date form, signals and exit codes.
int RunHelp(const TContext& c, const TParsed&)
{
    c.Out << "Usage: " << c.Program << " [--dir DIR] [/debug]\n";
    for (const TCommand& command : Commands())
        c.Out << "       " << UsageLine(c, command) << '\n';
    c.Out << "\nWithout a command the scheduler starts; with /debug as its first argument its report jobs show the SQL of "
             "each report.\n"
             "--dir DIR, with the scheduler or any command, names the site folder, which holds the schedule file, "
             "its catalogs and its period ledger; without it the site folder is the program's own. One installed "
             "program serves any number of sites this way.\n"
             "The commands read the schedule file and the period ledger in the site folder (" << c.AppDir
          << ") and change nothing, but --repair and --run-due, which make reports, and --confirm-clock, which leaves a word for "
             "the running scheduler in the ledger.\n\n";
    for (const TCommand& command : Commands())
        c.Out << command.Name << "\n    " << command.Help << '\n';
    c.Out << "\nDates: " << kDateForm << ", local time.\n"
          << "Signals to the running scheduler: SIGTERM and SIGINT end it in order (the schedule is saved first); "
             "SIGUSR1 confirms its clock, as --confirm-clock does.\n"
          << "Exit codes: 0 done (--audit: nothing found), 1 --audit found something (--repair, --run-due: a period "
             "failed), 2 bad arguments, 3 the ledger or the schedule file cannot be read, 4 --repair, --run-due: the "
             "scheduler (or another run) holds the folder, 5 --run-due: stopped by a signal.\n";
    return kExitOk;
}

int Usage(const TContext& c, const TCommand* command, const std::string& message)
{
    // The message, then the command's usage line when a command is known, then a pointer to
    // --help; the result is kExitUsage.
    c.Err << c.Program << ": " << message << '\n';
    if (command)
        c.Err << "Usage: " << UsageLine(c, *command) << '\n';
    c.Err << "Run \"" << c.Program << " --help\" for every command.\n";
    return kExitUsage;
}

std::string ProgramName(const char* argv0)
{
    // Falls back to a fixed name when argv[0] is null or empty.
    std::string name = argv0 && *argv0 ? argv0 : "mvscheduler";
    // Only the part after the last '/' is kept; e.g. "/usr/bin/sched" gives "sched". A name ending
    // in '/' leaves an empty string, and the fixed name is used.
    if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    return Escaped(name.empty() ? "mvscheduler" : name);
}

}  // namespace

std::optional<int> RunCommandLine(int argc, char** argv, const std::string& appDir, std::ostream& out,
                                  std::ostream& err)
{
    // With no command, nullopt tells the caller to start the scheduler.
    if (argc < 2 || !argv || !argv[1])
        return std::nullopt;
    const TContext c{appDir, ProgramName(argv[0]), out, err};
    const std::string_view first = argv[1];
    const auto command = std::find_if(Commands().begin(), Commands().end(),
                                      [&](const TCommand& k) { return k.Name == first; });
    if (command == Commands().end()) {
        // An option given without a command (e.g. "--group=5" first) is a usage error; any other
        // unknown first argument returns nullopt and is left to the caller.
        if (FindOption(first.substr(0, first.find('='))))
            return Usage(c, nullptr, std::string(first.substr(0, first.find('='))) +
                                         " needs a command before it: --ledger, --audit or --next.");
        return std::nullopt;
    }

    TParsed parsed;
    std::vector<std::string_view> given;
    // Arguments from index 2 on: each must be an option this command takes, given at most once and
    // with a value.
    for (int i = 2; i < argc; ++i) {
        // A null argv entry is read as an empty argument, which then fails the option check.
        const std::string_view arg = argv[i] ? argv[i] : "";
        // "--name value" or "--name=value".
        const auto eq = arg.find('=');
        // Without '=', eq is npos and the whole argument is the name.
        const std::string_view name = arg.substr(0, eq);
        const bool takes = std::find(command->Options.begin(), command->Options.end(), name) != command->Options.end();
        if (!takes)
            return Usage(c, &*command, "Unknown argument \"" + Escaped(arg) + "\" for " + std::string(command->Name) + ".");
        const TOption& option = *FindOption(name);
        // A second occurrence is refused even when both values would agree.
        if (std::find(given.begin(), given.end(), name) != given.end())
            return Usage(c, &*command, std::string(name) + " is given twice.");
        given.push_back(name);
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc && argv[i + 1]) {
            value = argv[++i];
        } else {
            return Usage(c, &*command, std::string(name) + " needs a value: " + std::string(option.Expected) + ".");
        }
        // Take fills its field in parsed; false ends with a usage error naming the value and what
        // was expected.
        if (!option.Take(value, parsed))
            return Usage(c, &*command, "Bad value \"" + Escaped(value) + "\" for " + std::string(name) + ": expected " +
                                           std::string(option.Expected) + ".");
    }
    // bad_alloc is rethrown to the caller; any other std::exception from a command prints its text
    // and exits as unreadable.
    try {
        return command->Run(c, parsed);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return kExitUnreadable;
    }
}

}  // namespace mv::cli
