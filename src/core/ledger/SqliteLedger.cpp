#include "core/ledger/SqliteLedger.h"

#include "core/ledger/FileDigest.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace mv {

namespace {

// An SQLite failure inside this file; never leaves it (Write and Read turn
// it into a status).
class ESqlite : public std::runtime_error {
public:
    ESqlite(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
    int Code;  // primary result code
};

// A file lock held by another program: wait this long before giving up.
constexpr int kBusyTimeoutMs = 5000;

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

// A notifier that cannot reach its server for months must not fill the disk:
// past this many waiting notices a new one is refused (and posted).
constexpr std::int64_t kMaxOutboxEntries = 10000;

constexpr const char* kRowColumns =
    "GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, DataEnd, State, Attempts, "
    "FirstAttempt, LastAttempt, OutputPath, OutputSize, OutputSha256, DataRows, Printer, Copies, LastError, "
    "AfterRunStarted, Forgotten, WaitReason, Completeness, RetryAt";

std::string DirName(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDamage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// What the operator can do about a failure of this kind.
std::string Advice(int code, const std::string& path)
{
    switch (code) {
    case SQLITE_FULL:
        return "Free space on the disk that holds it.";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "The program needs write access to the file and to the folder \"" + DirName(path) + "\".";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "Another program holds it locked; close that program.";
    case SQLITE_IOERR:
        return "Check that the disk holding it has free space and works.";
    default:
        return "Check the disk and the file.";
    }
}

}  // namespace

// One sqlite3 handle; closed with the object.
class TSqliteLedger::TConnection {
public:
    TConnection(const std::string& path, int flags)
    {
        const int rc = sqlite3_open_v2(path.c_str(), &FDb, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const std::string msg = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
            sqlite3_close_v2(FDb);
            FDb = nullptr;
            throw ESqlite(rc & 0xFF, msg);
        }
        sqlite3_extended_result_codes(FDb, 0);
        sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
    }
    ~TConnection() { sqlite3_close_v2(FDb); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    sqlite3* Db() const { return FDb; }
    [[noreturn]] void Throw(int rc) const { throw ESqlite(rc & 0xFF, sqlite3_errmsg(FDb)); }
    // Runs statements without results (no outside values in them).
    void Exec(const char* sql) const
    {
        const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            Throw(rc);
    }
    int Changes() const { return sqlite3_changes(FDb); }

private:
    sqlite3* FDb = nullptr;
};

namespace {

using TConnection = TSqliteLedger::TConnection;

// A prepared statement; every outside value goes in through a Bind call.
class TStatement {
public:
    TStatement(const TConnection& c, std::string_view sql) : FConn(c)
    {
        const int rc = sqlite3_prepare_v2(c.Db(), sql.data(), static_cast<int>(sql.size()), &FStmt, nullptr);
        if (rc != SQLITE_OK)
            c.Throw(rc);
    }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(std::string_view v)
    {
        // The text's own length: a NUL inside it is kept, not taken as its end.
        // A view without data is bound as '' (a null pointer would bind NULL).
        return Check(sqlite3_bind_text64(FStmt, ++FIndex, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8));
    }
    TStatement& Bind(const std::string& v) { return Bind(std::string_view(v)); }
    TStatement& Bind(const char* v) { return Bind(std::string_view(v)); }
    TStatement& Bind(double v) { return Check(sqlite3_bind_double(FStmt, ++FIndex, v)); }
    TStatement& Bind(std::int64_t v) { return Check(sqlite3_bind_int64(FStmt, ++FIndex, v)); }
    TStatement& Bind(int v) { return Bind(static_cast<std::int64_t>(v)); }
    template <class T>
    TStatement& Bind(const std::optional<T>& v)
    {
        if (v)
            return Bind(*v);
        return Check(sqlite3_bind_null(FStmt, ++FIndex));
    }
    TStatement& Bind(const TPeriodKey& key) { return Bind(key.GroupId).Bind(RoundToMillisecond(key.PeriodStart)); }

    // True while a row is there.
    bool Step()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            FConn.Throw(rc);
        return false;
    }

    std::string Text(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, i))) : std::string();
    }
    double Real(int i) const { return sqlite3_column_double(FStmt, i); }
    std::int64_t Int(int i) const { return sqlite3_column_int64(FStmt, i); }
    bool IsNull(int i) const { return sqlite3_column_type(FStmt, i) == SQLITE_NULL; }
    std::optional<double> OptReal(int i) const { return IsNull(i) ? std::nullopt : std::optional(Real(i)); }
    std::optional<std::int64_t> OptInt(int i) const { return IsNull(i) ? std::nullopt : std::optional(Int(i)); }

private:
    TStatement& Check(int rc)
    {
        if (rc != SQLITE_OK)
            FConn.Throw(rc);
        return *this;
    }

    const TConnection& FConn;
    sqlite3_stmt* FStmt = nullptr;
    int FIndex = 0;
};

// A transaction that rolls back unless committed.
class TTransaction {
public:
    explicit TTransaction(const TConnection& c) : FConn(c) { c.Exec("BEGIN IMMEDIATE"); }
    ~TTransaction()
    {
        if (!FDone)
            sqlite3_exec(FConn.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit()
    {
        FConn.Exec("COMMIT");
        FDone = true;
    }

private:
    const TConnection& FConn;
    bool FDone = false;
};

TLedgerRow ReadRow(const TStatement& s)
{
    TLedgerRow r;
    r.Key.GroupId = s.Text(0);
    r.Key.PeriodStart = s.Real(1);
    r.Attempt.GroupNumber = static_cast<int>(s.Int(2));
    r.Attempt.ReportKey = s.Text(3);
    r.Attempt.ReportTitle = s.Text(4);
    r.Attempt.DataStart = s.Real(5);
    r.Attempt.DataEnd = s.Real(6);
    // A state this program does not know can only come from damage (a newer
    // schema is set aside at open): it shows as failed, with its text kept.
    const std::string state = s.Text(7);
    const auto known = LedgerStateFromName(state);
    r.State = known.value_or(TLedgerState::Failed);
    r.Attempts = static_cast<int>(s.Int(8));
    r.FirstAttempt = s.OptReal(9);
    r.LastAttempt = s.OptReal(10);
    r.Output.OutputPath = s.Text(11);
    r.Output.OutputSize = s.OptInt(12);
    r.Output.OutputSha256 = s.Text(13);
    r.Output.DataRows = s.OptInt(14);
    r.Output.Printer = s.Text(15);
    if (const auto copies = s.OptInt(16))
        r.Output.Copies = static_cast<int>(*copies);
    r.LastError = s.Text(17);
    if (!known)
        r.LastError = "unknown state \"" + state + "\" in the ledger; " + r.LastError;
    r.AfterRunStarted = s.Int(18) != 0;
    r.Forgotten = s.Int(19) != 0;
    r.WaitReason = s.Text(20);
    r.Output.Completeness = s.OptReal(21);
    r.RetryAt = s.OptReal(22);
    return r;
}

std::string KeyText(const TPeriodKey& key)
{
    return "the period of " + DateTimeToStr(RoundToMillisecond(key.PeriodStart)) + " of group \"" + key.GroupId + "\"";
}

// After an UPDATE of `key` that changed nothing: NotFound, or Refused
// naming the state the row is in.
TLedgerStatus WhyUnchanged(const TConnection& c, const TPeriodKey& key, std::string_view what,
                           std::string_view needs)
{
    TStatement s(c, "SELECT State, AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?");
    s.Bind(key);
    if (!s.Step())
        return {TLedgerStatus::TCode::NotFound, "The period ledger has no record of " + KeyText(key) + "."};
    return {TLedgerStatus::TCode::Refused, "The period ledger cannot " + std::string(what) + " " + KeyText(key) +
                                               ": it is " + s.Text(0) + ", and only " + std::string(needs) + "."};
}

// Appends " AND ..." for each filter value and binds them in order later.
struct TWhere {
    std::string Sql = " WHERE 1 = 1";
    std::function<void(TStatement&)> Bind;
};
TWhere WhereOf(const TPeriodFilter& f)
{
    TWhere w;
    if (f.GroupId)
        w.Sql += " AND GroupId = ?";
    if (f.GroupNumber)
        w.Sql += " AND GroupNumber = ?";
    if (f.State)
        w.Sql += " AND State = ?";
    if (f.From)
        w.Sql += " AND PeriodStart >= ?";
    if (f.Before)
        w.Sql += " AND PeriodStart < ?";
    // The listing's order is PeriodStart (either way), then GroupId upwards.
    if (f.After)
        w.Sql += f.OldestFirst ? " AND (PeriodStart > ? OR (PeriodStart = ? AND GroupId > ?))"
                               : " AND (PeriodStart < ? OR (PeriodStart = ? AND GroupId > ?))";
    w.Bind = [f](TStatement& s) {
        if (f.GroupId)
            s.Bind(*f.GroupId);
        if (f.GroupNumber)
            s.Bind(*f.GroupNumber);
        if (f.State)
            s.Bind(LedgerStateName(*f.State));
        if (f.From)
            s.Bind(RoundToMillisecond(*f.From));
        if (f.Before)
            s.Bind(RoundToMillisecond(*f.Before));
        if (f.After) {
            const TDateTime start = RoundToMillisecond(f.After->PeriodStart);
            s.Bind(start).Bind(start).Bind(f.After->GroupId);
        }
    };
    return w;
}

std::string SetAsideName(const std::string& path, TDateTime now, int n)
{
    std::string name = path + "." + FormatDateTime("yyyymmdd-hhnnss", now);
    if (n > 1)
        name += "-" + std::to_string(n);
    return name + ".bad";
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves the ledger and its -wal and -shm files aside under one free dated
// name; the new name of the ledger, or an error text.
bool SetAside(const std::string& path, TDateTime now, std::string& newName, std::string& error)
{
    for (int n = 1; n < 100; ++n) {
        const std::string name = SetAsideName(path, now, n);
        if (Exists(name) || Exists(name + "-wal") || Exists(name + "-shm"))
            continue;
        if (::rename(path.c_str(), name.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        for (const char* suffix : {"-wal", "-shm"})
            if (Exists(path + suffix) && ::rename((path + suffix).c_str(), (name + suffix).c_str()) != 0) {
                error = std::string(std::strerror(errno)) + " (its " + suffix + " file)";
                return false;
            }
        newName = name;
        return true;
    }
    error = "every dated name for it is taken";
    return false;
}

// Why a file was set aside.
struct TSetAside {
    std::string Reason;
};

// The schema version of an existing file, looked at read-only first, so
// that a file about to be set aside is moved exactly as it was found: a
// writing connection would switch its journal or check its log first.
// Throws TSetAside for a damaged file or one of a newer program.
int CheckExisting(const std::string& path, int target)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0)
        return 0;  // new, or created empty: nothing to look at
    TConnection c(path, SQLITE_OPEN_READONLY);
    {
        TStatement s(c, "PRAGMA quick_check");
        const std::string result = s.Step() ? s.Text(0) : std::string();
        if (result != "ok")
            throw TSetAside{"it fails the database check (" + CapLedgerText(result, 200) + ")"};
    }
    TStatement s(c, "PRAGMA user_version");
    const int version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
    if (version > target || version < 0)
        throw TSetAside{"it was written by a newer version of the program (ledger version " + std::to_string(version) +
                        ", this program knows up to " + std::to_string(target) + ")"};
    return version;
}

std::unique_ptr<TConnection> OpenWriter(const std::string& path, const std::vector<TLedgerMigration>& steps)
{
    const int target = static_cast<int>(steps.size());
    int version = CheckExisting(path, target);
    auto c = std::make_unique<TConnection>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    {
        TStatement s(*c, "PRAGMA journal_mode = WAL");
        if (!s.Step() || s.Text(0) != "wal")
            throw ESqlite(SQLITE_CANTOPEN, "the file cannot be switched to write-ahead logging");
    }
    {
        // Another program may have changed it between the two looks.
        TStatement s(*c, "PRAGMA user_version");
        version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
        if (version > target || version < 0)
            throw TSetAside{"it was written by a newer version of the program (ledger version " +
                            std::to_string(version) + ", this program knows up to " + std::to_string(target) + ")"};
    }
    for (; version < target; ++version) {
        TTransaction t(*c);
        c->Exec(steps[static_cast<std::size_t>(version)].Sql.c_str());
        c->Exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        t.Commit();
    }
    // NORMAL keeps the file sound in WAL mode; a crash may lose the last
    // commits. RecordDelivered switches to FULL for its own commit.
    c->Exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    return c;
}

std::unique_ptr<TConnection> OpenReader(const std::string& path)
{
    auto c = std::make_unique<TConnection>(path, SQLITE_OPEN_READONLY);
    c->Exec("PRAGMA query_only = ON");
    return c;
}

}  // namespace

std::string LedgerPathFor(const std::string& scheduleFile) { return DirName(scheduleFile) + "/" + kLedgerFileName; }

const std::vector<TLedgerMigration>& LedgerMigrations()
{
    static const std::vector<TLedgerMigration> kSteps = {{kSchemaV1}, {kSchemaV2}, {kSchemaV3}};
    return kSteps;
}

TSqliteLedger::TSqliteLedger(std::string path) : TSqliteLedger(std::move(path), LedgerMigrations()) {}

TSqliteLedger::TSqliteLedger(std::string path, std::vector<TLedgerMigration> migrations)
    : FPath(std::move(path)), FMigrations(std::move(migrations)), FOpenMessage("The period ledger \"" + FPath +
                                                                                "\" has not been opened.")
{
}

TSqliteLedger::~TSqliteLedger()
{
    FReader.reset();  // the writer last: closing it checkpoints the log into the file
    FWriter.reset();
}

bool TSqliteLedger::IsOpen() const
{
    std::lock_guard lock(FWriteLock);
    return FWriter != nullptr;
}

TSqliteLedger::TOpenResult TSqliteLedger::Open(TDateTime now)
{
    std::lock_guard writeLock(FWriteLock);
    std::lock_guard readLock(FReadLock);
    TOpenResult r;
    try {
        r = OpenLocked(now);
    } catch (const std::exception& e) {
        r.Open = false;
        r.Message = "The period ledger \"" + FPath + "\" cannot be opened: " + e.what();
    }
    if (!r.Open) {
        FReader.reset();
        FWriter.reset();
        FOpenMessage = r.Message;
    }
    return r;
}

TSqliteLedger::TOpenResult TSqliteLedger::OpenLocked(TDateTime now)
{
    FReader.reset();
    FWriter.reset();
    TOpenResult r;
    const std::string cannot = "The period ledger \"" + FPath + "\" cannot be opened: ";
    const std::string noRecord = " Reports are still delivered, but no period is recorded until it opens.";

    struct stat st {};
    if (::stat(FPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        r.Message = cannot + "it is " + FileKindText(st.st_mode) +
                    ", not a regular file. Remove it, or put the ledger file in its place." + noRecord;
        return r;
    }

    std::string reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FWriter = OpenWriter(FPath, FMigrations);
            FReader = OpenReader(FPath);
            r.Open = true;
            return r;
        } catch (const TSetAside& s) {
            reason = s.Reason;
        } catch (const ESqlite& e) {
            if (!IsDamage(e.Code)) {
                FReader.reset();
                FWriter.reset();
                // After a file was set aside, that is said first: the new file failed.
                r.Message = (r.Message.empty() ? "" : r.Message + " ") + cannot + e.what() + ". " +
                            Advice(e.Code, FPath) + noRecord;
                return r;
            }
            reason = "it is not a ledger database or is damaged (" + std::string(e.what()) + ")";
        }
        FReader.reset();
        FWriter.reset();
        if (attempt > 0)
            break;
        std::string error;
        if (!SetAside(FPath, now, r.SetAsidePath, error)) {
            r.Message = cannot + reason + ", and it cannot be moved aside: " + error +
                        ". Move it away by hand; the program needs write access to the folder \"" + DirName(FPath) +
                        "\"." + noRecord;
            return r;
        }
        r.Message = "The period ledger \"" + FPath + "\" was moved aside as \"" + r.SetAsidePath + "\": " + reason +
                    ". A new ledger has been started; the periods recorded before are in the file set aside.";
    }
    r.Message = cannot + reason + "." + noRecord;
    r.Open = false;
    return r;
}

namespace {

// `path` as an SQLite URI file name: the characters that URIs give a meaning
// escaped, every other byte as it is.
std::string FileUri(const std::string& path, const char* query)
{
    std::string uri = "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '?' || ch == '#' || ch == '%' || b < 0x20 || b == 0x7F) {
            uri += '%';
            uri += kHex[b >> 4];
            uri += kHex[b & 0xF];
        } else {
            uri += ch;
        }
    }
    return uri + query;
}

}  // namespace

TSqliteLedger::TOpenResult TSqliteLedger::OpenReadOnly()
{
    std::lock_guard writeLock(FWriteLock);
    std::lock_guard readLock(FReadLock);
    FReader.reset();
    FWriter.reset();
    TOpenResult r;
    const std::string cannot = "The period ledger \"" + FPath + "\" cannot be read: ";
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            r.Absent = true;
            r.Message = "No period ledger at " + FPath + ": nothing has been recorded yet.";
        } else {
            r.Message = cannot + std::strerror(errno) + ".";
        }
    } else if (!S_ISREG(st.st_mode)) {
        r.Message = cannot + "it is " + FileKindText(st.st_mode) + ", not a regular file.";
    } else {
        try {
            const bool logged = Exists(FPath + "-wal");
            auto c = std::make_unique<TConnection>(FileUri(FPath, logged ? "?mode=ro" : "?mode=ro&immutable=1"),
                                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            c->Exec("PRAGMA query_only = ON");
            TStatement s(*c, "PRAGMA user_version");
            const int version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
            if (version == SchemaVersion())
                FReader = std::move(c);
            else if (version <= 0)
                r.Message = cannot + "it is not a period ledger (it has no ledger version).";
            else if (version > SchemaVersion())
                r.Message = cannot + "it was written by a newer version of the program (ledger version " +
                            std::to_string(version) + ", this program reads version " +
                            std::to_string(SchemaVersion()) + "). Use that version of the program.";
            else
                r.Message = cannot + "it was written by an older version of the program (ledger version " +
                            std::to_string(version) + "). Start the scheduler once to bring it up to date.";
        } catch (const ESqlite& e) {
            r.Message = cannot + e.what() + ". " +
                        (IsDamage(e.Code) ? "It is not a ledger database or is damaged."
                                          : "Check that the file and its folder can be read.");
        }
    }
    r.Open = FReader != nullptr;
    FOpenMessage = r.Open ? "The period ledger \"" + FPath + "\" is open for reading only." : r.Message;
    return r;
}

namespace {

// `body` on `conn` under `lock`; a store not open gives the open's message,
// an SQLite error a message naming `what`, followed by `after`.
TLedgerStatus Guarded(std::mutex& lock, const std::unique_ptr<TConnection>& conn, const std::string& openMessage,
                      const std::string& path, std::string_view what, std::string_view after,
                      const std::function<TLedgerStatus(TConnection&)>& body)
{
    std::lock_guard guard(lock);
    if (!conn)
        return {TLedgerStatus::TCode::Failed, openMessage};
    try {
        return body(*conn);
    } catch (const ESqlite& e) {
        return {TLedgerStatus::TCode::Failed, "The period ledger \"" + path + "\" cannot " + std::string(what) + ": " +
                                                  e.what() + ". " + Advice(e.Code, path) + std::string(after)};
    }
}

}  // namespace

TLedgerStatus TSqliteLedger::Write(std::string_view what, const std::function<TLedgerStatus(TConnection&)>& body)
{
    return Guarded(FWriteLock, FWriter, FOpenMessage, FPath, what,
                   " Reports are still delivered; this record is missing.", body);
}

TLedgerStatus TSqliteLedger::Read(std::string_view what, const std::function<TLedgerStatus(TConnection&)>& body)
{
    return Guarded(FReadLock, FReader, FOpenMessage, FPath, what, "", body);
}

TLedgerStatus TSqliteLedger::MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason)
{
    return Write("record a waiting period", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                        "DataEnd, State, WaitReason) VALUES (?, ?, ?, ?, ?, ?, ?, 'waiting', ?) "
                        "ON CONFLICT (GroupId, PeriodStart) DO UPDATE SET GroupNumber = excluded.GroupNumber, "
                        "ReportKey = excluded.ReportKey, ReportTitle = excluded.ReportTitle, "
                        "DataStart = excluded.DataStart, DataEnd = excluded.DataEnd, State = 'waiting', "
                        "WaitReason = excluded.WaitReason "
                        "WHERE Periods.State IN ('waiting', 'failed', 'empty')");
        s.Bind(key).Bind(info.GroupNumber).Bind(CapLedgerText(info.ReportKey, kMaxLedgerText))
            .Bind(CapLedgerText(info.ReportTitle, kMaxLedgerText)).Bind(RoundToMillisecond(info.DataStart))
            .Bind(RoundToMillisecond(info.DataEnd)).Bind(CapLedgerText(reason, kMaxLedgerText));
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "mark as waiting", "a waiting, failed or empty period can wait again");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::BeginAttempt(const TPeriodKey& key, const TAttemptInfo& info, TDateTime now)
{
    return Write("record the start of a report", [&](TConnection& c) {
        TStatement s(c, "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                        "DataEnd, State, Attempts, FirstAttempt, LastAttempt) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, 'running', 1, ?, ?) "
                        "ON CONFLICT (GroupId, PeriodStart) DO UPDATE SET GroupNumber = excluded.GroupNumber, "
                        "ReportKey = excluded.ReportKey, ReportTitle = excluded.ReportTitle, "
                        "DataStart = excluded.DataStart, DataEnd = excluded.DataEnd, State = 'running', "
                        "Attempts = Periods.Attempts + 1, "
                        "FirstAttempt = COALESCE(Periods.FirstAttempt, excluded.FirstAttempt), "
                        "LastAttempt = excluded.LastAttempt, WaitReason = '', RetryAt = NULL");
        const TDateTime at = RoundToMillisecond(now);
        s.Bind(key).Bind(info.GroupNumber).Bind(CapLedgerText(info.ReportKey, kMaxLedgerText))
            .Bind(CapLedgerText(info.ReportTitle, kMaxLedgerText)).Bind(RoundToMillisecond(info.DataStart))
            .Bind(RoundToMillisecond(info.DataEnd)).Bind(at).Bind(at);
        s.Step();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::RecordDelivered(const TPeriodKey& key, const TDeliveredOutput& output)
{
    return Write("record a delivered report", [&](TConnection& c) {
        // On disk before the caller saves the schedule file: whatever the
        // schedule says was delivered, the ledger holds too.
        c.Exec("PRAGMA synchronous = FULL");
        struct TRestore {
            const TConnection& C;
            ~TRestore() { sqlite3_exec(C.Db(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr); }
        } restore{c};
        TStatement s(c, "UPDATE Periods SET State = ?, OutputPath = ?, OutputSize = ?, OutputSha256 = ?, "
                        "DataRows = ?, Printer = ?, Copies = ?, Forgotten = 0, Completeness = ? "
                        "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'");
        // A completeness outside 0..100 (or not a number) is the caller's
        // slip; stored clamped, so the window never shows 140 %.
        std::optional<double> completeness = output.Completeness;
        if (completeness)
            completeness = std::isnan(*completeness) ? 0.0 : std::clamp(*completeness, 0.0, 100.0);
        s.Bind(LedgerStateName(completeness ? TLedgerState::Incomplete : TLedgerState::Delivered))
            .Bind(CapLedgerText(output.OutputPath, kMaxLedgerText)).Bind(output.OutputSize)
            .Bind(CapLedgerText(output.OutputSha256, 64)).Bind(output.DataRows)
            .Bind(CapLedgerText(output.Printer, kMaxLedgerText)).Bind(output.Copies).Bind(completeness).Bind(key);
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "record as delivered", "a running period can be delivered");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::RecordFailed(const TPeriodKey& key, std::string_view error)
{
    return Write("record a failed report", [&](TConnection& c) {
        TStatement s(c, "UPDATE Periods SET State = 'failed', LastError = ? "
                        "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'");
        s.Bind(CapLedgerText(error, kMaxLedgerErrorText)).Bind(key);
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "record as failed", "a running period can fail");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::RecordEmpty(const TPeriodKey& key, std::optional<std::int64_t> dataRows)
{
    return Write("record an empty report", [&](TConnection& c) {
        TStatement s(c, "UPDATE Periods SET State = 'empty', DataRows = ? "
                        "WHERE GroupId = ? AND PeriodStart = ? AND State = 'running'");
        s.Bind(dataRows).Bind(key);
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "record as empty", "a running period can be empty");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::MarkAfterRunStarted(const TPeriodKey& key)
{
    return Write("record that the after-run programs start", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, "UPDATE Periods SET AfterRunStarted = 1 WHERE GroupId = ? AND PeriodStart = ? "
                        "AND State IN ('running', 'delivered', 'incomplete') AND AfterRunStarted = 0");
        s.Bind(key);
        s.Step();
        if (c.Changes() == 1)
            return TLedgerStatus::Success();
        TStatement q(c, "SELECT AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?");
        q.Bind(key);
        if (q.Step() && q.Int(0) != 0)
            return {TLedgerStatus::TCode::Refused, "The after-run programs of " + KeyText(key) +
                                                       " were started before; they are not started again."};
        return WhyUnchanged(c, key, "start the after-run programs of",
                            "a running or delivered period starts its after-run programs");
    });
}

TLedgerStatus TSqliteLedger::RecordAfterRunStatus(const TPeriodKey& key, const TAfterRunStatus& status)
{
    return Write("record an after-run program's status", [&](TConnection& c) -> TLedgerStatus {
        TTransaction t(c);
        {
            TStatement q(c, "SELECT AfterRunStarted FROM Periods WHERE GroupId = ? AND PeriodStart = ?");
            q.Bind(key);
            if (!q.Step())
                return {TLedgerStatus::TCode::NotFound, "The period ledger has no record of " + KeyText(key) + "."};
            if (q.Int(0) == 0)
                return {TLedgerStatus::TCode::Refused, "The period ledger cannot record an after-run status of " +
                                                           KeyText(key) + ": its after-run programs were not started."};
        }
        TStatement s(c, "INSERT INTO AfterRunStatus (GroupId, PeriodStart, ProgramIndex, Program, ExitCode, Outcome) "
                        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (GroupId, PeriodStart, ProgramIndex) DO UPDATE SET "
                        "Program = excluded.Program, ExitCode = excluded.ExitCode, Outcome = excluded.Outcome");
        s.Bind(key).Bind(status.Index).Bind(CapLedgerText(status.Program, kMaxLedgerText)).Bind(status.ExitCode)
            .Bind(CapLedgerText(status.Outcome, kMaxLedgerErrorText));
        s.Step();
        t.Commit();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::Forget(const TPeriodKey& key)
{
    return Write("record a forgotten file", [&](TConnection& c) {
        TStatement s(c, "UPDATE Periods SET Forgotten = 1 WHERE GroupId = ? AND PeriodStart = ? "
                        "AND State IN ('delivered', 'incomplete')");
        s.Bind(key);
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "forget the file of", "a delivered period has a file to forget");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::Find(const TPeriodKey& key, TLedgerRow& row)
{
    return Read("read a period", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, std::string("SELECT ") + kRowColumns + " FROM Periods WHERE GroupId = ? AND PeriodStart = ?");
        s.Bind(key);
        if (!s.Step())
            return {TLedgerStatus::TCode::NotFound, "The period ledger has no record of " + KeyText(key) + "."};
        row = ReadRow(s);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::Periods(const TPeriodFilter& filter, std::vector<TLedgerRow>& rows)
{
    rows.clear();
    return Read("list periods", [&](TConnection& c) {
        const TWhere w = WhereOf(filter);
        TStatement s(c, std::string("SELECT ") + kRowColumns + " FROM Periods" + w.Sql +
                            (filter.OldestFirst ? " ORDER BY PeriodStart, GroupId" : " ORDER BY PeriodStart DESC, GroupId") +
                            " LIMIT ? OFFSET ?");
        w.Bind(s);
        s.Bind(std::clamp<std::int64_t>(filter.Limit, 0, kMaxPageRows)).Bind(std::max<std::int64_t>(filter.Offset, 0));
        while (s.Step())
            rows.push_back(ReadRow(s));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::CountByState(const TPeriodFilter& filter, TStateCounts& counts)
{
    counts.fill(0);
    return Read("count periods", [&](TConnection& c) {
        const TWhere w = WhereOf(filter);
        TStatement s(c, "SELECT State, COUNT(*) FROM Periods" + w.Sql + " GROUP BY State");
        w.Bind(s);
        while (s.Step())
            if (const auto state = LedgerStateFromName(s.Text(0)))
                counts[static_cast<std::size_t>(*state)] = s.Int(1);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::LastDelivered(std::string_view groupId, TLedgerRow& row)
{
    return Read("read the last delivered period", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, std::string("SELECT ") + kRowColumns +
                            " FROM Periods WHERE GroupId = ? AND State IN ('delivered', 'incomplete') "
                            "ORDER BY PeriodStart DESC LIMIT 1");
        s.Bind(groupId);
        if (!s.Step())
            return {TLedgerStatus::TCode::NotFound,
                    "The period ledger has no delivered period of group \"" + std::string(groupId) + "\"."};
        row = ReadRow(s);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::RunningPeriods(std::vector<TLedgerRow>& rows)
{
    rows.clear();
    return Read("list running periods", [&](TConnection& c) {
        TStatement s(c, std::string("SELECT ") + kRowColumns +
                            " FROM Periods WHERE State = 'running' ORDER BY PeriodStart, GroupId");
        while (s.Step())
            rows.push_back(ReadRow(s));
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::AfterRunStatuses(const TPeriodKey& key, std::vector<TAfterRunStatus>& statuses)
{
    statuses.clear();
    return Read("read after-run statuses", [&](TConnection& c) {
        TStatement s(c, "SELECT ProgramIndex, Program, ExitCode, Outcome FROM AfterRunStatus "
                        "WHERE GroupId = ? AND PeriodStart = ? ORDER BY ProgramIndex");
        s.Bind(key);
        while (s.Step()) {
            TAfterRunStatus a;
            a.Index = static_cast<int>(s.Int(0));
            a.Program = s.Text(1);
            if (const auto code = s.OptInt(2))
                a.ExitCode = static_cast<int>(*code);
            a.Outcome = s.Text(3);
            statuses.push_back(std::move(a));
        }
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::SetRetryAt(const TPeriodKey& key, std::optional<TDateTime> at)
{
    return Write("record a retry time", [&](TConnection& c) {
        TStatement s(c, "UPDATE Periods SET RetryAt = ? WHERE GroupId = ? AND PeriodStart = ? AND State = 'failed'");
        s.Bind(at ? std::optional<double>(RoundToMillisecond(*at)) : std::nullopt).Bind(key);
        s.Step();
        if (c.Changes() == 0)
            return WhyUnchanged(c, key, "record a retry time of", "a failed period is tried again");
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::ReadValue(std::string_view name, std::string& value)
{
    return Read("read a stored value", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, "SELECT Value FROM LedgerValues WHERE Name = ?");
        s.Bind(CapLedgerText(name, kMaxLedgerText));
        if (!s.Step())
            return {TLedgerStatus::TCode::NotFound, "The period ledger holds no value \"" + std::string(name) + "\"."};
        value = s.Text(0);
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::WriteValue(std::string_view name, std::string_view value)
{
    return Write("store a value", [&](TConnection& c) {
        TStatement s(c, "INSERT INTO LedgerValues (Name, Value) VALUES (?, ?) "
                        "ON CONFLICT (Name) DO UPDATE SET Value = excluded.Value");
        s.Bind(CapLedgerText(name, kMaxLedgerText)).Bind(CapLedgerText(value, kMaxLedgerText));
        s.Step();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::FindStreak(std::string_view groupId, TFailureStreak& streak)
{
    return Read("read a failure streak", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, "SELECT GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, Since, LastError, Notified "
                        "FROM FailureStreaks WHERE GroupId = ?");
        s.Bind(groupId);
        if (!s.Step())
            return {TLedgerStatus::TCode::NotFound,
                    "Group \"" + std::string(groupId) + "\" has no failure streak in the period ledger."};
        streak.GroupId = s.Text(0);
        streak.GroupNumber = static_cast<int>(s.Int(1));
        streak.ReportTitle = s.Text(2);
        streak.FirstFailedPeriod = s.Real(3);
        streak.Since = s.Real(4);
        streak.LastError = s.Text(5);
        streak.Notified = s.Int(6) != 0;
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::SaveStreak(const TFailureStreak& streak)
{
    return Write("record a failure streak", [&](TConnection& c) {
        TStatement s(c, "INSERT INTO FailureStreaks (GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, Since, "
                        "LastError, Notified) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (GroupId) DO UPDATE SET "
                        "GroupNumber = excluded.GroupNumber, ReportTitle = excluded.ReportTitle, "
                        "FirstFailedPeriod = excluded.FirstFailedPeriod, Since = excluded.Since, "
                        "LastError = excluded.LastError, Notified = excluded.Notified");
        s.Bind(CapLedgerText(streak.GroupId, kMaxLedgerText)).Bind(streak.GroupNumber)
            .Bind(CapLedgerText(streak.ReportTitle, kMaxLedgerText)).Bind(RoundToMillisecond(streak.FirstFailedPeriod))
            .Bind(RoundToMillisecond(streak.Since)).Bind(CapLedgerText(streak.LastError, kMaxLedgerErrorText))
            .Bind(streak.Notified ? 1 : 0);
        s.Step();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::EndStreak(std::string_view groupId)
{
    return Write("end a failure streak", [&](TConnection& c) {
        TStatement s(c, "DELETE FROM FailureStreaks WHERE GroupId = ?");
        s.Bind(groupId);
        s.Step();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::AddToOutbox(std::string_view channel, const TNotice& notice, std::int64_t& id)
{
    return Write("keep a notice to send later", [&](TConnection& c) -> TLedgerStatus {
        TTransaction t(c);
        {
            TStatement n(c, "SELECT COUNT(*) FROM Outbox");
            if (n.Step() && n.Int(0) >= kMaxOutboxEntries)
                return {TLedgerStatus::TCode::Refused,
                        "The outbox of the period ledger holds " + std::to_string(kMaxOutboxEntries) +
                            " notices that could not be sent; this one is not kept. Check the notification "
                            "settings (Options > Notifications)."};
        }
        TStatement s(c, "INSERT INTO Outbox (Channel, Kind, GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, "
                        "Error, PeriodsOwed, At) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.Bind(CapLedgerText(channel, 64)).Bind(CapLedgerText(notice.Kind, 64))
            .Bind(CapLedgerText(notice.GroupId, kMaxLedgerText)).Bind(notice.GroupNumber)
            .Bind(CapLedgerText(notice.ReportTitle, kMaxLedgerText))
            .Bind(RoundToMillisecond(notice.FirstFailedPeriod)).Bind(CapLedgerText(notice.Error, kMaxLedgerErrorText))
            .Bind(notice.PeriodsOwed).Bind(RoundToMillisecond(notice.At));
        s.Step();
        id = sqlite3_last_insert_rowid(c.Db());
        t.Commit();
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::Outbox(std::vector<TOutboxEntry>& entries)
{
    entries.clear();
    return Read("read the outbox", [&](TConnection& c) {
        TStatement s(c, "SELECT Id, Channel, Kind, GroupId, GroupNumber, ReportTitle, FirstFailedPeriod, Error, "
                        "PeriodsOwed, At, Attempts, LastError FROM Outbox ORDER BY Id LIMIT ?");
        s.Bind(kMaxPageRows);
        while (s.Step()) {
            TOutboxEntry e;
            e.Id = s.Int(0);
            e.Channel = s.Text(1);
            e.Notice.Kind = s.Text(2);
            e.Notice.GroupId = s.Text(3);
            e.Notice.GroupNumber = static_cast<int>(s.Int(4));
            e.Notice.ReportTitle = s.Text(5);
            e.Notice.FirstFailedPeriod = s.Real(6);
            e.Notice.Error = s.Text(7);
            e.Notice.PeriodsOwed = s.Int(8);
            e.Notice.At = s.Real(9);
            e.Attempts = static_cast<int>(s.Int(10));
            e.LastError = s.Text(11);
            entries.push_back(std::move(e));
        }
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::OutboxAttemptFailed(std::int64_t id, std::string_view error)
{
    return Write("record a notice that could not be sent", [&](TConnection& c) -> TLedgerStatus {
        TStatement s(c, "UPDATE Outbox SET Attempts = Attempts + 1, LastError = ? WHERE Id = ?");
        s.Bind(CapLedgerText(error, kMaxLedgerErrorText)).Bind(id);
        s.Step();
        if (c.Changes() == 0)
            return {TLedgerStatus::TCode::NotFound, "The outbox holds no notice " + std::to_string(id) + "."};
        return TLedgerStatus::Success();
    });
}

TLedgerStatus TSqliteLedger::RemoveFromOutbox(std::int64_t id)
{
    return Write("remove a sent notice from the outbox", [&](TConnection& c) {
        TStatement s(c, "DELETE FROM Outbox WHERE Id = ?");
        s.Bind(id);
        s.Step();
        return TLedgerStatus::Success();
    });
}

}  // namespace mv
