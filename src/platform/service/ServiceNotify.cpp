/*
 * Wraps systemd's notify and journal calls. Status text is flattened to one line and sent with
 * sd_notify. A watchdog spaces its keep-alive pings against the interval the manager gave.
 * Status-log lines become journal entries with a priority guessed from keywords, plus group and
 * period fields. JournalEntryOf builds an entry and SendToJournal writes it. StdErrIsJournal lets
 * a caller tell whether standard error already reaches the journal. TWatchdog keeps its own
 * last-ping time, so each instance paces only the pings sent through it.
 */
#include "platform/service/ServiceNotify.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <ctime>
#include <string>

namespace mv::platform {
namespace {

// A status line is one line: a newline would start another assignment.
std::string OneLine(std::string_view text)
{
    // Caps the text at 1024 characters before flattening. A shorter view is taken whole, and an
    // empty status gives an empty STATUS= value.
    std::string s(text.substr(0, 1024));
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

void Send(const std::string& message)
{
    // unset_environment=0: the report jobs' helper processes never inherit
    // a socket they should not write to because they never call this.
    (void)sd_notify(0, message.c_str());
}

}  // namespace

void NotifyReady(std::string_view status)
{
    // Both assignments travel in one message, so the manager sees the status together with
    // readiness.
    Send("READY=1\nSTATUS=" + OneLine(status));
}

void NotifyStatus(std::string_view status)
{
    Send("STATUS=" + OneLine(status));
}

void NotifyStopping()
{
    Send("STOPPING=1\nSTATUS=Stopping: saving the schedule");
}

TWatchdog::TWatchdog()
{
    uint64_t usec = 0;
    // sd_watchdog_enabled is positive only when the manager set WATCHDOG_USEC for this process.
    // Otherwise the interval stays 0 and Enabled() is false, so Ping never sends.
    if (sd_watchdog_enabled(0, &usec) > 0)
        FIntervalUs = usec;
}

bool TWatchdog::Ping(std::uint64_t nowUs)
{
    if (!Enabled()) return false;
    // The first ping always goes out. After that, with an interval of 20000000 us, a ping is sent
    // only once 5000000 us have passed since the last one sent. Calls at 0, 3 s and 6 s therefore
    // send at 0 and 6 s.
    if (FPinged && nowUs - FLastUs < FIntervalUs / 4) return false;
    FPinged = true;
    // The time is recorded only when a ping is sent, so skipped calls do not push the next ping
    // back.
    FLastUs = nowUs;
    Send("WATCHDOG=1");
    return true;
}

bool TWatchdog::Ping()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Converts to microseconds: tv_sec 12 with tv_nsec 345678000 gives 12345678.
    return Ping(static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` at `at` has `shape` ('d' a digit, anything else itself).
bool HasShapeAt(std::string_view s, std::size_t at, std::string_view shape)
{
    if (at + shape.size() > s.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !IsDigit(s[at + i]) : s[at + i] != shape[i]) return false;
    return true;
}

// "mm/dd/yyyy hh:nn:ss", the status log's stamps and periods.
bool IsDateTimeAt(std::string_view s, std::size_t at) { return HasShapeAt(s, at, "dd/dd/dddd dd:dd:dd"); }
// "yyyy-mm-dd hh:nn", the delivery lines' periods.
bool IsIsoMinuteAt(std::string_view s, std::size_t at) { return HasShapeAt(s, at, "dddd-dd-dd dd:dd"); }

bool ContainsWord(const std::string& lower, std::string_view word)
{
    // A plain substring search: 'held' also matches inside 'withheld', and phrases such as 'could
    // not' need their exact spacing.
    return lower.find(word) != std::string::npos;
}

}  // namespace

TJournalEntry JournalEntryOf(std::string_view line, bool progress)
{
    TJournalEntry e;
    // The status log's "mm/dd/yyyy hh:nn:ss    " in front.
    if (IsDateTimeAt(line, 0)) {
        // Drops the 19-character stamp and the blanks after it.
        line.remove_prefix(19);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    e.Message = std::string(line);
    std::string lower = e.Message;
    // tolower maps byte to byte, so positions found in lower are valid in line.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

    for (std::size_t at = lower.find("group"); at != std::string::npos && e.Group.empty();
         at = lower.find("group", at + 1)) {
        // Skips matches inside a longer word such as 'subgroup'. The loop ends at the first match
        // that yields digits.
        if (at > 0 && std::isalpha(static_cast<unsigned char>(lower[at - 1]))) continue;
        std::size_t begin = at + 5;
        // Accepts 'Group 3' and 'Group: 3'. Exactly one blank must follow, so 'Groups', 'Group3'
        // and 'Group  3' give no group.
        if (begin < line.size() && line[begin] == ':') ++begin;
        if (begin >= line.size() || line[begin] != ' ') continue;
        ++begin;
        std::size_t end = begin;
        while (end < line.size() && IsDigit(line[end])) ++end;
        // 'Group 12a' gives '12'. A blank followed by no digit leaves Group empty, and the search
        // moves to the next 'group'.
        if (end > begin) e.Group = std::string(line.substr(begin, end - begin));
    }
    // Takes the first date from the left. At each position the 19-character shape is tried before
    // the 16-character one, and HasShapeAt rejects a shape running past the end.
    for (std::size_t at = 0; at + 16 <= line.size() && e.Period.empty(); ++at) {
        if (IsDateTimeAt(line, at))
            e.Period = std::string(line.substr(at, 19));
        else if (IsIsoMinuteAt(line, at))
            e.Period = std::string(line.substr(at, 16));
    }

    static constexpr std::array<std::string_view, 8> kErrors = {
        "error", "failed", "cannot", "could not", "not connected", "damaged", "refused", "lost"};
    static constexpr std::array<std::string_view, 6> kWarnings = {
        "waiting", "tried again", "held", "is missing", "jumped", "set back"};
    // Progress outranks keywords, and errors outrank warnings: 'waiting failed' gets priority 3.
    if (progress)
        e.Priority = 7;
    else if (std::any_of(kErrors.begin(), kErrors.end(), [&](std::string_view w) { return ContainsWord(lower, w); }))
        e.Priority = 3;
    else if (std::any_of(kWarnings.begin(), kWarnings.end(), [&](std::string_view w) { return ContainsWord(lower, w); }))
        e.Priority = 4;
    else
        e.Priority = 6;
    return e;
}

bool StdErrIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    if (::fstat(2, &st) != 0) return false;
    // Descriptor 2 must still be the stream the manager recorded, so a standard error redirected
    // elsewhere gives false.
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

bool SendToJournal(const TJournalEntry& e)
{
    const std::string message = "MESSAGE=" + e.Message;
    const std::string priority = "PRIORITY=" + std::to_string(e.Priority);
    const std::string group = "MV_GROUP=" + e.Group;
    const std::string period = "MV_PERIOD=" + e.Period;
    iovec fields[4];
    int n = 0;
    for (const std::string* f : {&message, &priority, &group, &period}) {
        // Empty group or period fields are left out rather than sent with empty values, so at most
        // four iovecs are used.
        if (f == &group && e.Group.empty()) continue;
        if (f == &period && e.Period.empty()) continue;
        // The iovecs point into the local strings, which live until sd_journal_sendv returns.
        fields[n].iov_base = const_cast<char*>(f->data());
        fields[n].iov_len = f->size();
        ++n;
    }
    return sd_journal_sendv(fields, n) >= 0;
}

}  // namespace mv::platform
