#pragma once
// The period ledger: per schedule group and period, what became of that
// period (running, delivered, empty, failed, waiting), with the output it
// left (file, size, SHA-256, or printer and copies), its attempts and the
// exit status of each after-run program.
//
// ILedgerStore is the storage seam. TSqliteLedger (SqliteLedger.h) keeps the
// table in a file of the program's own beside the schedule file; a store on
// a shared server for sites with several machines implements the same
// interface. Nothing here names a database library.
//
// A period is keyed by its group's identity (a text id that stays with the
// group, unlike its number, which the editor gives to a new group once the
// old one is deleted) and its start. Times are TDateTime (days, see
// core/timing/DateTime.h), rounded to the whole millisecond on the way in
// (RoundToMillisecond), so the start a job computes again for the same
// period finds the same row.
//
// Errors: no member throws (but std::bad_alloc). Each operation returns a
// TLedgerStatus whose Message says what went wrong and what to do; a job
// posts it and goes on delivering, because the ledger records deliveries
// and never decides them (the schedule file's StartFrom does).
//
// Threads: see the implementation's header for who may call what.

#include "core/timing/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// What became of a period. Stored as the text of LedgerStateName, so the
// table reads plainly and a new state needs no renumbering.
enum class TLedgerState : std::uint8_t {
    Waiting = 0,   // due, not yet started (waiting for a job slot or for its data)
    Running = 1,   // an attempt has begun and not ended (after a crash: ended unrecorded)
    Delivered = 2, // the report was written or printed
    Empty = 3,     // the report ran and found nothing to report; nothing was delivered
    Failed = 4,    // the last attempt failed; LastError says why
    Incomplete = 5, // delivered at its data deadline before its data were complete (Completeness says how far)
};
inline constexpr std::size_t kLedgerStateCount = 6;

// Delivered or Incomplete: the period left its output.
inline bool IsDeliveredState(TLedgerState state) {
    return state == TLedgerState::Delivered || state == TLedgerState::Incomplete;
}

// "waiting", "running", "delivered", "empty", "failed", "incomplete".
std::string_view LedgerStateName(TLedgerState state);
// The state of a stored name; nullopt for any other text.
std::optional<TLedgerState> LedgerStateFromName(std::string_view name);

// Text that comes from outside (a report title, an error text, a file name,
// a printer, a program) is stored cut to these sizes, at a UTF-8 character
// boundary, so a runaway message cannot swell the file.
inline constexpr std::size_t kMaxLedgerErrorText = 4096;  // bytes, LastError and after-run outcomes
inline constexpr std::size_t kMaxLedgerText = 4096;       // bytes, every other text (PATH_MAX)

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence
// (bytes that are not UTF-8 are taken as single characters).
std::string CapLedgerText(std::string_view text, std::size_t maxBytes);

// `t` rounded to the nearest whole millisecond, as every stored time is.
TDateTime RoundToMillisecond(TDateTime t);

// Which period a row is about.
struct TPeriodKey {
    std::string GroupId;     // the group's stable identity; never empty
    TDateTime PeriodStart = 0;
    bool operator==(const TPeriodKey&) const = default;
};

// What a job knows when it begins an attempt: who the group is now and the
// data range the period resolved to. Written on every attempt, so a row
// shows the group's number and title as of its last attempt.
struct TAttemptInfo {
    int GroupNumber = 0;     // RGIndex at the time, 1..999
    std::string ReportKey;   // the catalog entry's key
    std::string ReportTitle;
    TDateTime DataStart = 0; // the report's StartTime as resolved
    TDateTime DataEnd = 0;   // the report's EndTime as resolved
};

// What a delivered period left. A file: OutputPath, OutputSize and
// OutputSha256 (see FileDigest.h). A print: Printer and Copies, the path empty.
struct TDeliveredOutput {
    std::string OutputPath;
    std::optional<std::int64_t> OutputSize;  // bytes
    std::string OutputSha256;                // 64 lower-case hex digits; empty for a print
    std::optional<std::int64_t> DataRows;    // rows the report read; nullopt when the engine does not say
    std::string Printer;
    std::optional<int> Copies;
    // Percent of the period's data present (0..100) when it was delivered at
    // its data deadline before its data were complete: the row becomes
    // Incomplete. nullopt: complete, or the report does not say.
    std::optional<double> Completeness;
};

// One after-run program's end, in the order the group lists them.
struct TAfterRunStatus {
    int Index = 0;                // 0-based position in the group's after-run field
    std::string Program;          // the program text as started
    std::optional<int> ExitCode;  // 0..255 when it exited; nullopt when it did not (yet)
    std::string Outcome;          // "exit status 3", "killed by signal 9", "still running", "not started: ..."
    bool operator==(const TAfterRunStatus&) const = default;
};

// One stored row.
struct TLedgerRow {
    TPeriodKey Key;
    TAttemptInfo Attempt;
    TLedgerState State = TLedgerState::Waiting;
    int Attempts = 0;
    std::optional<TDateTime> FirstAttempt;  // nullopt while waiting
    std::optional<TDateTime> LastAttempt;
    TDeliveredOutput Output;                // filled when delivered
    std::string LastError;                  // the last failure's text; kept after a later success
    bool AfterRunStarted = false;           // the after-run programs were started (at most once per period)
    bool Forgotten = false;                 // an operator removed the delivered file deliberately
    std::string WaitReason;                 // while waiting: why ("data", "clock jump"); empty: a job slot
    std::optional<TDateTime> RetryAt;       // a failed period's next automatic attempt
    std::string DeliveredBy;                // the instance that last delivered it (InstanceName)
    std::string ClaimedBy;                  // the instance that last claimed it (several instances on one site)
};

// Which rows a listing shows. Rows come newest period first (then by group
// identity), `Offset` rows skipped, at most `Limit` (capped at kMaxPageRows).
// A reader of the whole table pages by `After` instead of `Offset`: each page
// starts after the last row of the one before, so a page costs the same
// however deep it lies, and rows recorded meanwhile shift nothing.
struct TPeriodFilter {
    std::optional<std::string> GroupId;
    std::optional<int> GroupNumber;
    std::optional<TLedgerState> State;
    std::optional<TDateTime> From;   // PeriodStart >= From
    std::optional<TDateTime> Before; // PeriodStart < Before
    std::int64_t Offset = 0;
    std::int64_t Limit = 100;
    bool OldestFirst = false;           // oldest period first (then by group identity)
    std::optional<TPeriodKey> After;    // only rows after this key in the listing's order
};
inline constexpr std::int64_t kMaxPageRows = 10000;

using TStateCounts = std::array<std::int64_t, kLedgerStateCount>;  // indexed by TLedgerState

// A group's run of failures, from its first failed period until it delivers
// again: the failure notice is sent once per streak.
struct TFailureStreak {
    std::string GroupId;
    int GroupNumber = 0;
    std::string ReportTitle;
    TDateTime FirstFailedPeriod = 0;  // the first period of the streak that failed
    TDateTime Since = 0;              // when it first failed (wall clock)
    std::string LastError;
    bool Notified = false;            // the failure notice went out (or into the outbox)
};

// A notice about one group, as the notifier words it for each channel.
struct TNotice {
    std::string Kind;          // "failed" or "recovered"
    std::string GroupId;
    int GroupNumber = 0;
    std::string ReportTitle;
    TDateTime FirstFailedPeriod = 0;
    std::string Error;         // "failed": the error text
    std::int64_t PeriodsOwed = 0;
    TDateTime At = 0;          // when it happened
};

// A notice that could not be sent yet, waiting in the ledger's outbox.
struct TOutboxEntry {
    std::int64_t Id = 0;       // the outbox's own key
    std::string Channel;       // "mail" or "program": the channel it failed on
    TNotice Notice;
    int Attempts = 0;          // sending attempts so far
    std::string LastError;
};

// The outcome of an operation.
struct TLedgerStatus {
    enum class TCode : std::uint8_t {
        Ok,
        NotFound,  // no row for the key
        Refused,   // the row's state does not allow the operation (Message says which)
        Failed,    // the store could not be read or written (Message says why and what to do)
    };
    TCode Code = TCode::Ok;
    std::string Message;  // empty when Ok

    bool Ok() const { return Code == TCode::Ok; }
    static TLedgerStatus Success() { return {}; }
};

// Several instances on one site (a ledger on a shared server): before a
// period's attempt begins, the instance claims it under its key, in one
// transaction, so that no two instances make it.
enum class TClaimOutcome : std::uint8_t {
    Claimed,        // this instance makes it now (a shared store marks the row running under its name; BeginAttempt follows)
    Made,           // delivered or found empty already (by any instance): the group moves on
    HeldElsewhere,  // another instance is making it (alive, or gone less than the grace): leave it for now
    NotActive,      // this instance is a standby that does not share work: it makes nothing
};
struct TClaim {
    TClaimOutcome Outcome = TClaimOutcome::Claimed;
    std::string Holder;  // Made: who delivered it; HeldElsewhere: who holds it
    // Claimed: the row was left running by another instance that is gone;
    // LastAttempt is that attempt's start, so the job can look whether the
    // gone instance had written the file already.
    bool TookOver = false;
    std::optional<TDateTime> LastAttempt;
};

// A row's state as the window and the command line show it: the state's
// name, then what it waits for ("waiting: clock jump"), how complete it was
// ("incomplete (83 %)"), " (forgotten)".
std::string LedgerRowStateText(const TLedgerRow& row);

// The operations a job and the window need. Rules of each state change:
//   MarkWaiting       new row, or a waiting/failed/empty one   -> waiting, WaitReason
//   BeginAttempt      new row or any state                     -> running, Attempts + 1
//   RecordDelivered   running                                  -> delivered (synced to disk before it returns),
//                                                                 or incomplete with a Completeness
//   RecordFailed      running                                  -> failed, LastError
//   RecordEmpty       running                                  -> empty
//   MarkAfterRunStarted  running or delivered, flag not yet set: sets it;
//                     already set: Refused (the programs must not run again)
//   RecordAfterRunStatus  after MarkAfterRunStarted
//   Forget            delivered                                -> delivered, Forgotten
// A state change from another state is Refused and changes nothing. A new
// attempt at a delivered period (the operator asked for it again) keeps the
// earlier output, the after-run flag and the forgotten flag until it is
// delivered again; RecordDelivered then clears Forgotten. AfterRunStarted is
// never cleared: the programs of a period run at most once.
class ILedgerStore {
public:
    virtual ~ILedgerStore() = default;

    // `reason` (stored capped) says what the period waits for; empty: a job slot.
    virtual TLedgerStatus MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason) = 0;
    TLedgerStatus MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info) { return MarkWaiting(key, info, {}); }
    // Attempt times are `now`; the first attempt's time is kept.
    virtual TLedgerStatus BeginAttempt(const TPeriodKey& key, const TAttemptInfo& info, TDateTime now) = 0;
    virtual TLedgerStatus RecordDelivered(const TPeriodKey& key, const TDeliveredOutput& output) = 0;
    virtual TLedgerStatus RecordFailed(const TPeriodKey& key, std::string_view error) = 0;
    virtual TLedgerStatus RecordEmpty(const TPeriodKey& key, std::optional<std::int64_t> dataRows) = 0;
    // Called before the first program starts; Ok means "start them now".
    virtual TLedgerStatus MarkAfterRunStarted(const TPeriodKey& key) = 0;
    // Replaces the status of program `status.Index`.
    virtual TLedgerStatus RecordAfterRunStatus(const TPeriodKey& key, const TAfterRunStatus& status) = 0;
    virtual TLedgerStatus Forget(const TPeriodKey& key) = 0;
    // A failed period's next automatic attempt (nullopt clears it); Refused
    // unless the row is failed. BeginAttempt clears it.
    virtual TLedgerStatus SetRetryAt(const TPeriodKey& key, std::optional<TDateTime> at) = 0;

    // Takes the period for this instance (see TClaimOutcome); `again`: the
    // operator's "Run Again", which may make a made period once more. A
    // store that only one instance writes (the local file, under the
    // program folder's lock) claims every period.
    virtual TLedgerStatus ClaimPeriod(const TPeriodKey& key, const TAttemptInfo& info, bool again, TClaim& claim) {
        (void)key, (void)info, (void)again;
        claim = TClaim{};
        return TLedgerStatus::Success();
    }
    // The name recorded as DeliveredBy and ClaimedBy; set once, before any
    // other call.
    virtual void SetInstanceName(std::string_view name) { (void)name; }

    // Small named values of the program's own (the clock guard's last tick,
    // a confirmation asked from the command line). Names and values are
    // capped at kMaxLedgerText; ReadValue gives NotFound for a name never written.
    virtual TLedgerStatus ReadValue(std::string_view name, std::string& value) = 0;
    virtual TLedgerStatus WriteValue(std::string_view name, std::string_view value) = 0;

    // The failure streak of a group identity; NotFound when it has none.
    virtual TLedgerStatus FindStreak(std::string_view groupId, TFailureStreak& streak) = 0;
    // Inserts or replaces the streak of streak.GroupId.
    virtual TLedgerStatus SaveStreak(const TFailureStreak& streak) = 0;
    // The group delivered again: its streak ends (Ok when it had none).
    virtual TLedgerStatus EndStreak(std::string_view groupId) = 0;

    // The outbox: notices to send again. AddToOutbox gives the entry's Id.
    virtual TLedgerStatus AddToOutbox(std::string_view channel, const TNotice& notice, std::int64_t& id) = 0;
    // Oldest first, at most kMaxPageRows.
    virtual TLedgerStatus Outbox(std::vector<TOutboxEntry>& entries) = 0;
    // One more attempt failed with `error` (Attempts + 1).
    virtual TLedgerStatus OutboxAttemptFailed(std::int64_t id, std::string_view error) = 0;
    // Sent: the entry goes (Ok when it was gone already).
    virtual TLedgerStatus RemoveFromOutbox(std::int64_t id) = 0;

    virtual TLedgerStatus Find(const TPeriodKey& key, TLedgerRow& row) = 0;  // NotFound when absent
    virtual TLedgerStatus Periods(const TPeriodFilter& filter, std::vector<TLedgerRow>& rows) = 0;
    // Rows per state among those the filter selects (Offset and Limit ignored).
    virtual TLedgerStatus CountByState(const TPeriodFilter& filter, TStateCounts& counts) = 0;
    // The newest delivered period of a group identity; NotFound when none.
    virtual TLedgerStatus LastDelivered(std::string_view groupId, TLedgerRow& row) = 0;
    // Rows left running: at start-up, attempts a crash or a kill cut short.
    virtual TLedgerStatus RunningPeriods(std::vector<TLedgerRow>& rows) = 0;
    // The after-run programs' statuses of a period, by Index.
    virtual TLedgerStatus AfterRunStatuses(const TPeriodKey& key, std::vector<TAfterRunStatus>& statuses) = 0;
};

}  // namespace mv
