/*
 * Implements the SQL-backed period ledger: the schema steps, typed reads from loosely typed SQL
 * values, positional parameter lists, and the operations of TLedgerSqlStore. Each operation runs
 * its statements inside WithWriter, WithRecord or WithReader with a session and returns a
 * TLedgerStatus. State changes are guarded in the statement's WHERE clause; when an UPDATE changes
 * no row, WhyUnchanged reads the row back to answer NotFound or Refused with the row's current
 * state. Times are rounded to the millisecond before binding, so keys computed by period
 * arithmetic match stored ones. Every full row is selected with kLedgerRowColumns and read by
 * ReadLedgerRow.
 */
#include "core/ledger/LedgerSql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace mv {

namespace {

// Periods is keyed by (GroupId, PeriodStart), where PeriodStart is a REAL date-time that every
// writer here rounds to the millisecond. Each AfterRunStatus row points at its period through a
// foreign key with ON DELETE CASCADE.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE Periods (
    GroupId       TEXT    NOT NULL,
    PeriodStart   REAL    NOT NULL,
    GroupNumber   INTEGER NOT NULL,
    ReportKey     TEXT    NOT NULL,
    ReportTitle   TEXT    NOT NULL,
    DataStart     REAL    NOT NULL,
    DataEnd       REAL    NOT NULL,
    State         TEXT    NOT NULL,
    Attempts      INTEGER NOT NULL DEFAULT 0,
    FirstAttempt  REAL,
    LastAttempt   REAL,
    OutputPath    TEXT    NOT NULL DEFAULT '',
    OutputSize    INTEGER,
    OutputSha256  TEXT    NOT NULL DEFAULT '',
    DataRows      INTEGER,
    Printer       TEXT    NOT NULL DEFAULT '',
    Copies        INTEGER,
    LastError     TEXT    NOT NULL DEFAULT '',
    AfterRunStarted INTEGER NOT NULL DEFAULT 0,
    Forgotten     INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (GroupId, PeriodStart)
);
CREATE INDEX PeriodsByStart ON Periods (PeriodStart);
CREATE INDEX PeriodsByNumber ON Periods (GroupNumber, PeriodStart);
CREATE INDEX PeriodsByState ON Periods (State, PeriodStart);
CREATE TABLE AfterRunStatus (
    GroupId     TEXT    NOT NULL,
    PeriodStart REAL    NOT NULL,
    ProgramIndex INTEGER NOT NULL,
    Program     TEXT    NOT NULL,
    ExitCode    INTEGER,
    Outcome     TEXT    NOT NULL,
    PRIMARY KEY (GroupId, PeriodStart, ProgramIndex),
    FOREIGN KEY (GroupId, PeriodStart) REFERENCES Periods (GroupId, PeriodStart) ON DELETE CASCADE
);
)sql";

// The window's filters of one group by state, and its counts per state of
// one group, read this index alone instead of every row of the group.
constexpr const char* kSchemaV2 = R"sql(
CREATE INDEX PeriodsByGroupState ON Periods (GroupId, State, PeriodStart);
)sql";

// Failure notices, retry and waiting for data: why a period waits, how
// complete a period delivered at its data deadline was, a failed period's
// next attempt; small named values (the clock guard's last tick); each
// group's failure streak; the notices not sent yet.
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE Periods ADD COLUMN WaitReason TEXT NOT NULL DEFAULT '';
ALTER TABLE Periods ADD COLUMN Completeness REAL;
ALTER TABLE Periods ADD COLUMN RetryAt REAL;
CREATE TABLE LedgerValues (
    Name  TEXT NOT NULL PRIMARY KEY,
    Value TEXT NOT NULL
);
CREATE TABLE FailureStreaks (
    GroupId           TEXT    NOT NULL PRIMARY KEY,
    GroupNumber       INTEGER NOT NULL,
    ReportTitle       TEXT    NOT NULL,
    FirstFailedPeriod REAL    NOT NULL,
    Since             REAL    NOT NULL,
    LastError         TEXT    NOT NULL,
    Notified          INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE Outbox (
    Id                INTEGER PRIMARY KEY,
    Channel           TEXT    NOT NULL,
    Kind              TEXT    NOT NULL,
    GroupId           TEXT    NOT NULL,
    GroupNumber       INTEGER NOT NULL,
    ReportTitle       TEXT    NOT NULL,
    FirstFailedPeriod REAL    NOT NULL,
    Error             TEXT    NOT NULL,
    PeriodsOwed       INTEGER NOT NULL,
    At                REAL    NOT NULL,
    Attempts          INTEGER NOT NULL DEFAULT 0,
    LastError         TEXT    NOT NULL DEFAULT ''
);
)sql";

// Several instances on one site: who delivered a period and who claimed it
// last, and (a server's store only) the instances with their liveness locks,
// roles and last poll (the server's clock, seconds since 1970).
constexpr const char* kSchemaV4 = R"sql(
ALTER TABLE Periods ADD COLUMN DeliveredBy TEXT NOT NULL DEFAULT '';
ALTER TABLE Periods ADD COLUMN ClaimedBy TEXT NOT NULL DEFAULT '';
CREATE TABLE SiteInstances (
    Instance TEXT    NOT NULL PRIMARY KEY,
    LockKey  INTEGER NOT NULL,
    Role     TEXT    NOT NULL,
    SeenAt   REAL    NOT NULL
);
)sql";

}  // namespace

// The steps are in schema order, and each later step builds on the earlier ones (V3 and V4 add
// columns to the Periods table that V1 creates). New steps therefore go at the end, without
// reordering the existing ones.
const std::vector<TLedgerMigration>& LedgerMigrations()
{
    static const std::vector<TLedgerMigration> kSteps = {{kSchemaV1}, {kSchemaV2}, {kSchemaV3}, {kSchemaV4}};
    return kSteps;
}

// The column order is the contract with ReadLedgerRow, which reads by position 0..24; a column
// added here must go at the same index there.
const char* const kLedgerRowColumns =
    "GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, DataEnd, State, Attempts, "
    "FirstAttempt, LastAttempt, OutputPath, OutputSize, OutputSha256, DataRows, Printer, Copies, LastError, "
    "AfterRunStarted, Forgotten, WaitReason, Completeness, RetryAt, DeliveredBy, ClaimedBy";

// An index past the end of the row counts as NULL; the other accessors return their empty value
// for it.
bool TSqlRow::IsNull(std::size_t i) const
{
    return i >= Values.size() || std::holds_alternative<std::monostate>(Values[i]);
}

std::string TSqlRow::Text(std::size_t i) const
{
    if (i >= Values.size())
        return {};
    const TSqlValue& v = Values[i];
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    // %.17g prints enough digits for any double to read back as the same value.
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    return {};
}

// Moves a string value out instead of copying it. The value left behind is moved-from, so each
// column should be taken at most once.
std::string TSqlRow::TakeText(std::size_t i)
{
    if (i < Values.size())
        if (auto* s = std::get_if<std::string>(&Values[i]))
            return std::move(*s);
    // For a value that is not a string, returns the same converted text that Text gives.
    return Text(i);
}

double TSqlRow::Real(std::size_t i) const
{
    if (i >= Values.size())
        return 0;
    const TSqlValue& v = Values[i];
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*n);
    // Text that does not start with a number reads as 0, as NULL does.
    if (const auto* s = std::get_if<std::string>(&v))
        return std::strtod(s->c_str(), nullptr);
    return 0;
}

std::int64_t TSqlRow::Int(std::size_t i) const
{
    if (i >= Values.size())
        return 0;
    const TSqlValue& v = Values[i];
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return *n;
    // A double is truncated toward zero: 2.9 reads as 2, and -2.9 as -2.
    if (const auto* d = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v))
        return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

std::optional<double> TSqlRow::OptReal(std::size_t i) const
{
    // Only the Opt forms tell NULL apart from a stored 0.
    return IsNull(i) ? std::nullopt : std::optional(Real(i));
}

std::optional<std::int64_t> TSqlRow::OptInt(std::size_t i) const
{
    return IsNull(i) ? std::nullopt : std::optional(Int(i));
}

namespace {

void Add(TSqlParams& p, std::string_view v) { p.emplace_back(std::string(v)); }
void Add(TSqlParams& p, const std::string& v) { p.emplace_back(v); }
void Add(TSqlParams& p, double v) { p.emplace_back(v); }
void Add(TSqlParams& p, std::int64_t v) { p.emplace_back(v); }
// An int is widened, so every integer binds as a 64-bit value.
void Add(TSqlParams& p, int v) { p.emplace_back(static_cast<std::int64_t>(v)); }
// A key adds two values, GroupId and then the rounded start, matching each "GroupId = ? AND
// PeriodStart = ?" pair below.
void Add(TSqlParams& p, const TPeriodKey& key) { AddKeyParams(p, key); }
template <class T>
void Add(TSqlParams& p, const std::optional<T>& v)
{
    // An empty optional binds as NULL (monostate).
    if (v)
        Add(p, *v);
    else
        p.emplace_back(std::monostate{});
}

// Values are added left to right, which must be the order of the statement's ? placeholders. The
// extra reserved slot covers the second value of one key.
template <class... T>
TSqlParams Params(const T&... values)
{
    TSqlParams p;
    p.reserve(sizeof...(T) + 1);
    (Add(p, values), ...);
    return p;
}

TLedgerStatus NoRecord(const TPeriodKey& key)
{
    return {TLedgerStatus::TCode::NotFound, "The period ledger has no record of " + LedgerKeyText(key) + "."};
}

// After an UPDATE of `key` that changed nothing: NotFound, or Refused
// naming the state the row is in.
TLedgerStatus WhyUnchanged(ILedgerSession& s, const TPeriodKey& key, std::string_view what, std::string_view needs)
{
    // Reads the row's state after the failed update to choose the message. For example,
    // RecordFailed on a delivered row gives "The period ledger cannot record as failed the period
    // of … of group "g": it is delivered, and only a running period can fail."
    const TSqlResult r = s.Query("SELECT State, AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?",
                                 Params(key));
    if (r.Rows.empty())
        return NoRecord(key);
    return {TLedgerStatus::TCode::Refused, "The period ledger cannot " + std::string(what) + " " + LedgerKeyText(key) +
                                               ": it is " + r.Rows[0].Text(0) + ", and only " + std::string(needs) + "."};
}

// " WHERE ..." of a filter, its values added to `params` in order.
std::string WhereOf(const TPeriodFilter& f, TSqlParams& params)
{
    // A condition that always holds, so each filter below can begin with AND and an empty filter
    // selects every row.
    std::string sql = " WHERE 1 = 1";
    if (f.GroupId) {
        sql += " AND GroupId = ?";
        Add(params, *f.GroupId);
    }
    if (f.GroupNumber) {
        sql += " AND GroupNumber = ?";
        Add(params, *f.GroupNumber);
    }
    if (f.State) {
        sql += " AND State = ?";
        Add(params, LedgerStateName(*f.State));
    }
    if (f.From) {
        sql += " AND PeriodStart >= ?";
        // Bounds are rounded like stored starts, so From includes a period that starts exactly at
        // it.
        Add(params, RoundToMillisecond(*f.From));
    }
    if (f.Before) {
        sql += " AND PeriodStart < ?";
        Add(params, RoundToMillisecond(*f.Before));
    }
    // The listing's order is PeriodStart (either way), then GroupId upwards.
    if (f.After) {
        // Keyset paging. Oldest first with After = (10:00, "b") keeps later starts, plus starts at
        // 10:00 whose GroupId is above "b". Newest first keeps earlier starts, with ties still
        // taken by GroupId upwards, as the listing's ORDER BY sorts them.
        sql += f.OldestFirst ? " AND (PeriodStart > ? OR (PeriodStart = ? AND GroupId > ?))"
                             : " AND (PeriodStart < ? OR (PeriodStart = ? AND GroupId > ?))";
        const TDateTime start = RoundToMillisecond(f.After->PeriodStart);
        Add(params, start);
        Add(params, start);
        Add(params, f.After->GroupId);
    }
    return sql;
}

}  // namespace

// Builds a row by the positions of kLedgerRowColumns; it takes an rvalue because text columns are
// moved out of s.
TLedgerRow ReadLedgerRow(TSqlRow&& s)
{
    TLedgerRow r;
    r.Key.GroupId = s.TakeText(0);
    r.Key.PeriodStart = s.Real(1);
    r.Attempt.GroupNumber = static_cast<int>(s.Int(2));
    r.Attempt.ReportKey = s.TakeText(3);
    r.Attempt.ReportTitle = s.TakeText(4);
    r.Attempt.DataStart = s.Real(5);
    r.Attempt.DataEnd = s.Real(6);
    // A state this program does not know can only come from damage (a newer
    // schema is refused at open): it shows as failed, with its text kept.
    const std::string state = s.TakeText(7);
    // A state name this program does not know becomes Failed, so such a row never passes as
    // delivered.
    const auto known = LedgerStateFromName(state);
    r.State = known.value_or(TLedgerState::Failed);
    r.Attempts = static_cast<int>(s.Int(8));
    r.FirstAttempt = s.OptReal(9);
    r.LastAttempt = s.OptReal(10);
    r.Output.OutputPath = s.TakeText(11);
    r.Output.OutputSize = s.OptInt(12);
    r.Output.OutputSha256 = s.TakeText(13);
    r.Output.DataRows = s.OptInt(14);
    r.Output.Printer = s.TakeText(15);
    // Copies keeps its default when the column is NULL.
    if (const auto copies = s.OptInt(16))
        r.Output.Copies = static_cast<int>(*copies);
    r.LastError = s.TakeText(17);
    // The unknown state's text goes in front of the stored error, so it shows wherever the error
    // is shown.
    if (!known)
        r.LastError = "unknown state \"" + state + "\" in the ledger; " + r.LastError;
    // Stored as integers; any non-zero value reads as true.
    r.AfterRunStarted = s.Int(18) != 0;
    r.Forgotten = s.Int(19) != 0;
    r.WaitReason = s.TakeText(20);
    r.Output.Completeness = s.OptReal(21);
    r.RetryAt = s.OptReal(22);
    r.DeliveredBy = s.TakeText(23);
    r.ClaimedBy = s.TakeText(24);
    return r;
}

std::string LedgerKeyText(const TPeriodKey& key)
{
    return "the period of " + DateTimeToStr(RoundToMillisecond(key.PeriodStart)) + " of group \"" + key.GroupId + "\"";
}

// Rounds the start the way every writer does, so a key from period arithmetic finds the stored
// row.
void AddKeyParams(TSqlParams& params, const TPeriodKey& key)
{
    params.emplace_back(key.GroupId);
    params.emplace_back(RoundToMillisecond(key.PeriodStart));
}

// Capped like other stored text; RecordDelivered writes it into DeliveredBy.
void TLedgerSqlStore::SetInstanceName(std::string_view name) { FInstance = CapLedgerText(name, kMaxLedgerText); }

TLedgerStatus TLedgerSqlStore::MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason)
{
    return WithWriter("record a waiting period", [&](ILedgerSession& s) -> TLedgerStatus {
        // Upsert: a new period is inserted as waiting, and an existing one becomes waiting only
        // from waiting, failed or empty. For a running, delivered or incomplete row the DO
        // UPDATE's WHERE fails, nothing changes, and Changed is 0. Attempts, output columns and
        // RetryAt are left untouched.
        const TSqlResult r = s.Query(
            "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
            "DataEnd, State, WaitReason) VALUES (?, ?, ?, ?, ?, ?, ?, 'waiting', ?) "
            "ON CONFLICT (GroupId, PeriodStart) DO UPDATE SET GroupNumber = excluded.GroupNumber, "
            "ReportKey = excluded.ReportKey, ReportTitle = excluded.ReportTitle, "
            "DataStart = excluded.DataStart, DataEnd = excluded.DataEnd, State = 'waiting', "
            "WaitReason = excluded.WaitReason "
            "WHERE Periods.State IN ('waiting', 'failed', 'empty')",
            Params(key, info.GroupNumber, CapLedgerText(info.ReportKey, kMaxLedgerText),
                   CapLedgerText(info.ReportTitle, kMaxLedgerText), RoundToMillisecond(info.DataStart),
                   RoundToMillisecond(info.DataEnd), CapLedgerText(reason, kMaxLedgerText)));
        // Changed is 0 only when the existing row's state refused the wait; WhyUnchanged names
        // that state.
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "mark as waiting", "a waiting, failed or empty period can wait again");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::BeginAttempt(const TPeriodKey& key, const TAttemptInfo& info, TDateTime now)
{
    return WithWriter("record the start of a report", [&](ILedgerSession& s) {
        const TDateTime at = RoundToMillisecond(now);
        // Unconditional upsert: any existing row becomes running with Attempts + 1, while a new
        // row starts at 1. COALESCE keeps the first attempt's time across retries. WaitReason and
        // RetryAt are cleared, but output columns and LastError are not touched here.
        s.Query("INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                "DataEnd, State, Attempts, FirstAttempt, LastAttempt) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 'running', 1, ?, ?) "
                "ON CONFLICT (GroupId, PeriodStart) DO UPDATE SET GroupNumber = excluded.GroupNumber, "
                "ReportKey = excluded.ReportKey, ReportTitle = excluded.ReportTitle, "
                "DataStart = excluded.DataStart, DataEnd = excluded.DataEnd, State = 'running', "
                "Attempts = Periods.Attempts + 1, "
                "FirstAttempt = COALESCE(Periods.FirstAttempt, excluded.FirstAttempt), "
                "LastAttempt = excluded.LastAttempt, WaitReason = '', RetryAt = NULL",
                Params(key, info.GroupNumber, CapLedgerText(info.ReportKey, kMaxLedgerText),
                       CapLedgerText(info.ReportTitle, kMaxLedgerText), RoundToMillisecond(info.DataStart),
                       RoundToMillisecond(info.DataEnd), at, at));
        // An upsert always writes one row, so there is no Changed check.
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::RecordDelivered(const TPeriodKey& key, const TDeliveredOutput& output)
{
    return WithRecord("record a delivered report", [&](ILedgerSession& s) {
        // On disk before the caller saves the schedule file: whatever the
        // schedule says was delivered, the ledger holds too.
        s.Durable(true);
        // The guard's destructor sets Durable back to false on every way out of the lambda, a
        // thrown error included.
        struct TRestore {
            ILedgerSession& S;
            ~TRestore() { S.Durable(false); }
        } restore{s};
        // A completeness outside 0..100 (or not a number) is the caller's
        // slip; stored clamped, so the window never shows 140 %.
        std::optional<double> completeness = output.Completeness;
        // NaN becomes 0, and 140 becomes 100. With no completeness at all, the column is NULL and
        // the state is delivered rather than incomplete.
        if (completeness)
            completeness = std::isnan(*completeness) ? 0.0 : std::clamp(*completeness, 0.0, 100.0);
        // Only a running row can be delivered. Forgotten is cleared, so a new delivery brings its
        // file back under the audit's file checks. The digest is capped at 64 characters, the
        // length of a hex SHA-256.
        const TSqlResult r = s.Query(
            "UPDATE Periods SET State = ?, OutputPath = ?, OutputSize = ?, OutputSha256 = ?, "
            "DataRows = ?, Printer = ?, Copies = ?, Forgotten = 0, Completeness = ?, DeliveredBy = ? "
            "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'",
            Params(LedgerStateName(completeness ? TLedgerState::Incomplete : TLedgerState::Delivered),
                   CapLedgerText(output.OutputPath, kMaxLedgerText), output.OutputSize,
                   CapLedgerText(output.OutputSha256, 64), output.DataRows,
                   CapLedgerText(output.Printer, kMaxLedgerText), output.Copies, completeness, FInstance, key));
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "record as delivered", "a running period can be delivered");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::RecordFailed(const TPeriodKey& key, std::string_view error)
{
    return WithRecord("record a failed report", [&](ILedgerSession& s) {
        // The error gets the longer error cap; Attempts and RetryAt are left as BeginAttempt and
        // SetRetryAt set them.
        const TSqlResult r = s.Query("UPDATE Periods SET State = 'failed', LastError = ? "
                                     "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'",
                                     Params(CapLedgerText(error, kMaxLedgerErrorText), key));
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "record as failed", "a running period can fail");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::RecordEmpty(const TPeriodKey& key, std::optional<std::int64_t> dataRows)
{
    return WithRecord("record an empty report", [&](ILedgerSession& s) {
        // DataRows binds as NULL when the caller has no row count.
        const TSqlResult r = s.Query("UPDATE Periods SET State = 'empty', DataRows = ? "
                                     "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'",
                                     Params(dataRows, key));
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "record as empty", "a running period can be empty");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::MarkAfterRunStarted(const TPeriodKey& key)
{
    return WithWriter("record that the after-run programs start", [&](ILedgerSession& s) -> TLedgerStatus {
        // The AfterRunStarted = 0 condition makes this a one-time claim: of two calls for one
        // period, only the first changes the row.
        const TSqlResult r = s.Query("UPDATE Periods SET AfterRunStarted = 1 WHERE GroupId = ? AND PeriodStart = ? "
                                     "AND State IN ('running', 'delivered', 'incomplete') AND AfterRunStarted = 0",
                                     Params(key));
        if (r.Changed == 1)
            return TLedgerStatus::Success();
        // Nothing changed: a set flag means the programs were started before, which is told apart
        // here from a missing row or a wrong state.
        const TSqlResult q = s.Query("SELECT AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?",
                                     Params(key));
        if (!q.Rows.empty() && q.Rows[0].Int(0) != 0)
            return {TLedgerStatus::TCode::Refused, "The after-run programs of " + LedgerKeyText(key) +
                                                       " were started before; they are not started again."};
        return WhyUnchanged(s, key, "start the after-run programs of",
                            "a running or delivered period starts its after-run programs");
    });
}

TLedgerStatus TLedgerSqlStore::RecordAfterRunStatus(const TPeriodKey& key, const TAfterRunStatus& status)
{
    return WithWriter("record an after-run program's status", [&](ILedgerSession& s) -> TLedgerStatus {
        // The flag check and the insert run in one transaction, so a status is stored only while
        // the period's programs are marked as started.
        TSqlTransaction t(s);
        const TSqlResult q = s.Query("SELECT AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?",
                                     Params(key));
        if (q.Rows.empty())
            return NoRecord(key);
        if (q.Rows[0].Int(0) == 0)
            return {TLedgerStatus::TCode::Refused, "The period ledger cannot record an after-run status of " +
                                                       LedgerKeyText(key) + ": its after-run programs were not started."};
        // One row per program index, so a second status for the same index replaces the first.
        s.Query("INSERT INTO AfterRunStatus (GroupId, PeriodStart, ProgramIndex, Program, ExitCode, Outcome) "
                "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (GroupId, PeriodStart, ProgramIndex) DO UPDATE SET "
                "Program = excluded.Program, ExitCode = excluded.ExitCode, Outcome = excluded.Outcome",
                Params(key, status.Index, CapLedgerText(status.Program, kMaxLedgerText), status.ExitCode,
                       CapLedgerText(status.Outcome, kMaxLedgerErrorText)));
        t.Commit();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::Forget(const TPeriodKey& key)
{
    return WithWriter("record a forgotten file", [&](ILedgerSession& s) {
        // Only a delivered or incomplete row has a file to forget. A forgotten row is skipped by
        // the audit's file checks until RecordDelivered clears the flag again.
        const TSqlResult r = s.Query("UPDATE Periods SET Forgotten = 1 WHERE GroupId = ? AND PeriodStart = ? "
                                     "AND State IN ('delivered', 'incomplete')",
                                     Params(key));
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "forget the file of", "a delivered period has a file to forget");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::Find(const TPeriodKey& key, TLedgerRow& row)
{
    return WithReader("read a period", [&](ILedgerSession& s) -> TLedgerStatus {
        // An exact key match; the start is rounded by AddKeyParams through Params(key).
        TSqlResult r = s.Query(std::string("SELECT ") + kLedgerRowColumns +
                                         " FROM Periods WHERE GroupId = ? AND PeriodStart = ?",
                                     Params(key));
        if (r.Rows.empty())
            return NoRecord(key);
        row = ReadLedgerRow(std::move(r.Rows[0]));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::Periods(const TPeriodFilter& filter, std::vector<TLedgerRow>& rows)
{
    // Cleared first, so a failed read leaves no rows from an earlier call.
    rows.clear();
    return WithReader("list periods", [&](ILedgerSession& s) {
        TSqlParams params;
        const std::string where = WhereOf(filter, params);
        // LIMIT and OFFSET values are appended after the WHERE values, matching where their
        // placeholders sit. A Limit above kMaxPageRows is cut to it, and a negative Limit or
        // Offset binds as 0.
        Add(params, std::clamp<std::int64_t>(filter.Limit, 0, kMaxPageRows));
        Add(params, std::max<std::int64_t>(filter.Offset, 0));
        // GroupId goes upwards in both directions, which is the order WhereOf's After condition
        // assumes.
        TSqlResult r =
            s.Query(std::string("SELECT ") + kLedgerRowColumns + " FROM Periods" + where +
                        (filter.OldestFirst ? " ORDER BY PeriodStart, GroupId" : " ORDER BY PeriodStart DESC, GroupId") +
                        " LIMIT ? OFFSET ?",
                    params);
        rows.reserve(r.Rows.size());
        for (TSqlRow& row : r.Rows)
            rows.push_back(ReadLedgerRow(std::move(row)));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::CountByState(const TPeriodFilter& filter, TStateCounts& counts)
{
    // Zeroed first, so a state with no rows counts 0. State names this program does not know are
    // skipped, not counted.
    counts.fill(0);
    return WithReader("count periods", [&](ILedgerSession& s) {
        TSqlParams params;
        const std::string where = WhereOf(filter, params);
        const TSqlResult r = s.Query("SELECT State, COUNT(*) FROM Periods" + where + " GROUP BY State", params);
        for (const TSqlRow& row : r.Rows)
            if (const auto state = LedgerStateFromName(row.Text(0)))
                counts[static_cast<std::size_t>(*state)] = row.Int(1);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::LastDelivered(std::string_view groupId, TLedgerRow& row)
{
    return WithReader("read the last delivered period", [&](ILedgerSession& s) -> TLedgerStatus {
        // Incomplete deliveries count as delivered here; the row with the newest start is
        // returned.
        TSqlResult r = s.Query(std::string("SELECT ") + kLedgerRowColumns +
                                         " FROM Periods WHERE GroupId = ? AND State IN ('delivered', 'incomplete') "
                                         "ORDER BY PeriodStart DESC LIMIT 1",
                                     Params(groupId));
        if (r.Rows.empty())
            return {TLedgerStatus::TCode::NotFound,
                    "The period ledger has no delivered period of group \"" + std::string(groupId) + "\"."};
        row = ReadLedgerRow(std::move(r.Rows[0]));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::RunningPeriods(std::vector<TLedgerRow>& rows)
{
    rows.clear();
    return WithReader("list running periods", [&](ILedgerSession& s) {
        TSqlParams params;
        // The condition text and its values both come from RunningCondition, which appends to
        // params.
        const std::string condition = RunningCondition(params);
        TSqlResult r = s.Query(std::string("SELECT ") + kLedgerRowColumns + " FROM Periods WHERE " + condition +
                                         " ORDER BY PeriodStart, GroupId",
                                     params);
        for (TSqlRow& row : r.Rows)
            rows.push_back(ReadLedgerRow(std::move(row)));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::AfterRunStatuses(const TPeriodKey& key, std::vector<TAfterRunStatus>& statuses)
{
    statuses.clear();
    return WithReader("read after-run statuses", [&](ILedgerSession& s) {
        const TSqlResult r = s.Query("SELECT ProgramIndex, Program, ExitCode, Outcome FROM AfterRunStatus "
                                     "WHERE GroupId = ? AND PeriodStart = ? ORDER BY ProgramIndex",
                                     Params(key));
        for (const TSqlRow& row : r.Rows) {
            TAfterRunStatus a;
            a.Index = static_cast<int>(row.Int(0));
            a.Program = row.Text(1);
            // ExitCode stays unset when the column is NULL.
            if (const auto code = row.OptInt(2))
                a.ExitCode = static_cast<int>(*code);
            a.Outcome = row.Text(3);
            statuses.push_back(std::move(a));
        }
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::SetRetryAt(const TPeriodKey& key, std::optional<TDateTime> at)
{
    return WithWriter("record a retry time", [&](ILedgerSession& s) {
        // An empty optional clears RetryAt to NULL; only a failed row takes a retry time.
        TSqlResult r =
            s.Query("UPDATE Periods SET RetryAt = ? WHERE GroupId = ? AND PeriodStart = ? AND State = 'failed'",
                    Params(at ? std::optional<double>(RoundToMillisecond(*at)) : std::nullopt, key));
        if (r.Changed == 0)
            return WhyUnchanged(s, key, "record a retry time of", "a failed period is tried again");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::ReadValue(std::string_view name, std::string& value)
{
    return WithReader("read a stored value", [&](ILedgerSession& s) -> TLedgerStatus {
        // The name is capped the way WriteValue caps it, so an over-long name finds the value
        // stored under its capped form.
        TSqlResult r =
            s.Query("SELECT Value FROM LedgerValues WHERE Name = ?", Params(CapLedgerText(name, kMaxLedgerText)));
        if (r.Rows.empty())
            return {TLedgerStatus::TCode::NotFound, "The period ledger holds no value \"" + std::string(name) + "\"."};
        value = r.Rows[0].Text(0);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::WriteValue(std::string_view name, std::string_view value)
{
    return WithWriter("store a value", [&](ILedgerSession& s) {
        s.Query("INSERT INTO LedgerValues (Name, Value) VALUES (?, ?) "
                "ON CONFLICT (Name) DO UPDATE SET Value = excluded.Value",
                Params(CapLedgerText(name, kMaxLedgerText), CapLedgerText(value, kMaxLedgerText)));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::FindStreak(std::string_view groupId, TFailureStreak& streak)
{
    return WithReader("read a failure streak", [&](ILedgerSession& s) -> TLedgerStatus {
        const TSqlResult r = s.Query("SELECT GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, Since, LastError, "
                                     "Notified FROM FailureStreaks WHERE GroupId = ?",
                                     Params(groupId));
        if (r.Rows.empty())
            return {TLedgerStatus::TCode::NotFound,
                    "Group \"" + std::string(groupId) + "\" has no failure streak in the period ledger."};
        const TSqlRow& row = r.Rows[0];
        streak.GroupId = row.Text(0);
        streak.GroupNumber = static_cast<int>(row.Int(1));
        streak.ReportTitle = row.Text(2);
        streak.FirstFailedPeriod = row.Real(3);
        streak.Since = row.Real(4);
        streak.LastError = row.Text(5);
        streak.Notified = row.Int(6) != 0;
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::SaveStreak(const TFailureStreak& streak)
{
    return WithWriter("record a failure streak", [&](ILedgerSession& s) {
        // Upsert that replaces every field: a group has at most one streak, keyed by GroupId.
        // Notified is stored as 1 or 0.
        s.Query("INSERT INTO FailureStreaks (GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, Since, "
                "LastError, Notified) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (GroupId) DO UPDATE SET "
                "GroupNumber = excluded.GroupNumber, ReportTitle = excluded.ReportTitle, "
                "FirstFailedPeriod = excluded.FirstFailedPeriod, Since = excluded.Since, "
                "LastError = excluded.LastError, Notified = excluded.Notified",
                Params(CapLedgerText(streak.GroupId, kMaxLedgerText), streak.GroupNumber,
                       CapLedgerText(streak.ReportTitle, kMaxLedgerText), RoundToMillisecond(streak.FirstFailedPeriod),
                       RoundToMillisecond(streak.Since), CapLedgerText(streak.LastError, kMaxLedgerErrorText),
                       streak.Notified ? 1 : 0));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::EndStreak(std::string_view groupId)
{
    return WithWriter("end a failure streak", [&](ILedgerSession& s) {
        // Deleting a streak that is not there still returns Success.
        s.Query("DELETE FROM FailureStreaks WHERE GroupId = ?", Params(groupId));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::AddToOutbox(std::string_view channel, const TNotice& notice, std::int64_t& id)
{
    return WithWriter("keep a notice to send later", [&](ILedgerSession& s) -> TLedgerStatus {
        // Count and insert run in one transaction, so the cap is checked against the same outbox
        // the insert adds to.
        TSqlTransaction t(s);
        const TSqlResult n = s.Query("SELECT COUNT(*) FROM Outbox", {});
        // Once the outbox holds kMaxOutboxEntries notices, a new one is refused and not stored.
        if (!n.Rows.empty() && n.Rows[0].Int(0) >= kMaxOutboxEntries)
            return {TLedgerStatus::TCode::Refused,
                    "The outbox of the period ledger holds " + std::to_string(kMaxOutboxEntries) +
                        " notices that could not be sent; this one is not kept. Check the notification "
                        "settings (Options > Notifications)."};
        // RETURNING Id hands the new row's number back to the caller through id.
        const TSqlResult r = s.Query(
            "INSERT INTO Outbox (Channel, Kind, GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, "
            "Error, PeriodsOwed, At) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING Id",
            Params(CapLedgerText(channel, 64), CapLedgerText(notice.Kind, 64),
                   CapLedgerText(notice.GroupId, kMaxLedgerText), notice.GroupNumber,
                   CapLedgerText(notice.ReportTitle, kMaxLedgerText), RoundToMillisecond(notice.FirstFailedPeriod),
                   CapLedgerText(notice.Error, kMaxLedgerErrorText), notice.PeriodsOwed, RoundToMillisecond(notice.At)));
        // A missing Id is thrown as ELedgerSql rather than returned as a status.
        if (r.Rows.empty())
            throw ELedgerSql(0, "the new notice was given no number");
        id = r.Rows[0].Int(0);
        t.Commit();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::Outbox(std::vector<TOutboxEntry>& entries)
{
    entries.clear();
    return WithReader("read the outbox", [&](ILedgerSession& s) {
        // Oldest first by Id, at most kMaxPageRows in one read.
        const TSqlResult r = s.Query("SELECT Id, Channel, Kind, GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, "
                                     "Error, PeriodsOwed, At, Attempts, LastError FROM Outbox ORDER BY Id LIMIT ?",
                                     Params(kMaxPageRows));
        for (const TSqlRow& row : r.Rows) {
            TOutboxEntry e;
            e.Id = row.Int(0);
            e.Channel = row.Text(1);
            e.Notice.Kind = row.Text(2);
            e.Notice.GroupId = row.Text(3);
            e.Notice.GroupNumber = static_cast<int>(row.Int(4));
            e.Notice.ReportTitle = row.Text(5);
            e.Notice.FirstFailedPeriod = row.Real(6);
            e.Notice.Error = row.Text(7);
            e.Notice.PeriodsOwed = row.Int(8);
            e.Notice.At = row.Real(9);
            e.Attempts = static_cast<int>(row.Int(10));
            e.LastError = row.Text(11);
            entries.push_back(std::move(e));
        }
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::OutboxAttemptFailed(std::int64_t id, std::string_view error)
{
    return WithWriter("record a notice that could not be sent", [&](ILedgerSession& s) -> TLedgerStatus {
        // Attempts counts failed sends; an id that is no longer in the outbox gives NotFound.
        const TSqlResult r = s.Query("UPDATE Outbox SET Attempts = Attempts + 1, LastError = ? WHERE Id = ?",
                                     Params(CapLedgerText(error, kMaxLedgerErrorText), id));
        if (r.Changed == 0)
            return {TLedgerStatus::TCode::NotFound, "The outbox holds no notice " + std::to_string(id) + "."};
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TLedgerSqlStore::RemoveFromOutbox(std::int64_t id)
{
    return WithWriter("remove a sent notice from the outbox", [&](ILedgerSession& s) {
        // No Changed check: removing an id that is already gone still returns Success.
        s.Query("DELETE FROM Outbox WHERE Id = ?", Params(id));
        return TLedgerStatus::Success();
    });
}

}  // namespace mv
