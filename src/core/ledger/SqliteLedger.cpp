/*
 * Keeps the period ledger in one SQLite file, through a writer handle and a separate read-only
 * reader handle, each guarded by its own mutex. Open checks an existing file read-only first,
 * moves a damaged file, or one of a newer program, aside under a dated name and starts a new one,
 * then applies the migration steps one transaction at a time, counting them in user_version.
 * OpenReadOnly opens only a reader, on a file it never changes. WithWriter and WithReader run the
 * shared operations on those handles and turn SQLite errors into failed statuses with advice;
 * before a successful open they return the open's message.
 */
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

// An SQLite failure inside this file, with SQLite's primary result code;
// never leaves it (WithWriter and WithReader turn it into a status).
class ESqlite : public ELedgerSql {
public:
    using ELedgerSql::ELedgerSql;
};

// A file lock held by another program: wait this long before giving up.
constexpr int kBusyTimeoutMs = 5000;

// "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".", the folder the file sits in.
std::string DirName(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Only these two codes lead OpenLocked to move the file aside; every other code is reported and
// leaves the file where it is.
bool IsDamage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// What the operator can do about a failure of this kind.
std::string Advice(int code, const std::string& path)
{
    // `code` is a primary result code: extended codes are switched off and every thrown code is
    // masked with 0xFF, so IOERR_READ arrives here as IOERR.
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

// One sqlite3 handle; closed with the object. It is the session the shared
// operations (LedgerSql.h) run on.
class TSqliteLedger::TConnection final : public ILedgerSession {
public:
    TConnection(const std::string& path, int flags)
    {
        // Each handle is only used under FWriteLock or FReadLock (Guarded, Open, OpenReadOnly), so
        // SQLite's own per-connection mutex is switched off.
        const int rc = sqlite3_open_v2(path.c_str(), &FDb, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open may still yield a handle, whose message is more specific than the
            // code's generic text; that handle is closed before throwing.
            const std::string msg = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
            sqlite3_close_v2(FDb);
            FDb = nullptr;
            throw ESqlite(rc & 0xFF, msg);
        }
        sqlite3_extended_result_codes(FDb, 0);
        // A lock held by another process makes calls wait up to 5 s before they fail with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
    }
    ~TConnection() override { sqlite3_close_v2(FDb); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    sqlite3* Db() const { return FDb; }
    // The message is the handle's most recent error, so this must be called right after the
    // failing call.
    [[noreturn]] void Throw(int rc) const { throw ESqlite(rc & 0xFF, sqlite3_errmsg(FDb)); }
    // Runs statements without results (no outside values in them).
    void Exec(const char* sql) const
    {
        const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            Throw(rc);
    }
    int Changes() const { return sqlite3_changes(FDb); }

    // IMMEDIATE takes the write lock when the transaction begins, so waiting for another writer
    // happens there, under the busy timeout, and not halfway through the transaction's statements.
    void Begin() override { Exec("BEGIN IMMEDIATE"); }
    void Commit() override { Exec("COMMIT"); }
    // Errors are ignored so that it can run while an exception is already unwinding.
    void Rollback() noexcept override { sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr); }
    TSqlResult Query(std::string_view sql, const TSqlParams& params) override;
    void Durable(bool on) override
    {
        // Switching to FULL throws when it fails; the switch back to NORMAL ignores failures.
        if (on)
            Exec("PRAGMA synchronous = FULL");
        else
            sqlite3_exec(FDb, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }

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
        // The length is passed, so `sql` need not end in a NUL; with no tail pointer, any text
        // after the first statement is not run.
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
    // Each Bind fills the next placeholder, so the Bind calls must follow the placeholders' order.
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
    // A key fills two placeholders, GroupId then the start rounded to the millisecond, so that it
    // compares equal to the rounded start stored in the row.
    TStatement& Bind(const TPeriodKey& key) { return Bind(key.GroupId).Bind(RoundToMillisecond(key.PeriodStart)); }

    // True while a row is there.
    bool Step()
    {
        // SQLITE_ROW and SQLITE_DONE are the only non-error results; BUSY after the timeout, or
        // any other code, throws.
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            FConn.Throw(rc);
        return false;
    }

    std::string Text(int i) const
    {
        // The text is fetched before its byte count, and the count gives the length, so a NUL
        // inside the value is kept; a NULL column reads as an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, i))) : std::string();
    }
    double Real(int i) const { return sqlite3_column_double(FStmt, i); }
    std::int64_t Int(int i) const { return sqlite3_column_int64(FStmt, i); }
    bool IsNull(int i) const { return sqlite3_column_type(FStmt, i) == SQLITE_NULL; }
    sqlite3_stmt* Handle() const { return FStmt; }
    std::optional<double> OptReal(int i) const { return IsNull(i) ? std::nullopt : std::optional(Real(i)); }
    std::optional<std::int64_t> OptInt(int i) const { return IsNull(i) ? std::nullopt : std::optional(Int(i)); }

private:
    TStatement& Check(int rc)
    {
        if (rc != SQLITE_OK)
            FConn.Throw(rc);
        return *this;
    }

    // A reference: a statement must not outlive the connection it was prepared on.
    const TConnection& FConn;
    sqlite3_stmt* FStmt = nullptr;
    // Starts at 0 and each Bind increments it first, so the first value goes to placeholder 1.
    int FIndex = 0;
};

}  // namespace

// Binds each parameter by the type it holds; any other kind binds NULL. Column values keep the
// type SQLite reports for each value, so one column may mix types across rows; BLOBs are read as
// text.
TSqlResult TSqliteLedger::TConnection::Query(std::string_view sql, const TSqlParams& params)
{
    TStatement s(*this, sql);
    for (const TSqlValue& v : params) {
        if (const auto* text = std::get_if<std::string>(&v))
            s.Bind(*text);
        else if (const auto* n = std::get_if<std::int64_t>(&v))
            s.Bind(*n);
        else if (const auto* d = std::get_if<double>(&v))
            s.Bind(*d);
        else
            s.Bind(std::optional<std::int64_t>());
    }
    TSqlResult r;
    while (s.Step()) {
        TSqlRow& row = r.Rows.emplace_back();
        const int n = sqlite3_column_count(s.Handle());
        row.Values.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(s.Handle(), i)) {
            case SQLITE_INTEGER: row.Values.emplace_back(s.Int(i)); break;
            case SQLITE_FLOAT: row.Values.emplace_back(s.Real(i)); break;
            case SQLITE_NULL: row.Values.emplace_back(std::monostate{}); break;
            default: row.Values.emplace_back(s.Text(i)); break;
            }
        }
    }
    // sqlite3_changes keeps the count of the last writing statement, so a read-only statement
    // reports 0: a SELECT after an UPDATE of 3 rows would otherwise report 3.
    r.Changed = sqlite3_stmt_readonly(s.Handle()) ? 0 : Changes();
    return r;
}

namespace {

// A transaction that rolls back unless committed.
class TTransaction {
public:
    // The transaction starts in the constructor; a statement that throws before Commit leaves it
    // to the destructor's rollback.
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
        // FDone is set only after COMMIT succeeds, so a failed COMMIT is still followed by a
        // rollback.
        FConn.Exec("COMMIT");
        FDone = true;
    }

private:
    const TConnection& FConn;
    bool FDone = false;
};

// n = 1 gives path + "." + the time stamp + ".bad"; n = 3 gives the same with "-3" before ".bad".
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
    // lstat: a symbolic link at the name counts as taken even when it points nowhere.
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves the ledger and its -wal and -shm files aside under one free dated
// name; the new name of the ledger, or an error text.
bool SetAside(const std::string& path, TDateTime now, std::string& newName, std::string& error)
{
    // Up to 99 names per second; a name is used only if it and its -wal and -shm names are all
    // free, so the three files move together under one name.
    for (int n = 1; n < 100; ++n) {
        const std::string name = SetAsideName(path, now, n);
        if (Exists(name) || Exists(name + "-wal") || Exists(name + "-shm"))
            continue;
        if (::rename(path.c_str(), name.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        // The ledger is moved first; its -wal and -shm files follow only when they exist.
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
    // A missing or empty file reports version 0, so every migration step is applied to it.
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0)
        return 0;  // new, or created empty: nothing to look at
    TConnection c(path, SQLITE_OPEN_READONLY);
    {
        TStatement s(c, "PRAGMA quick_check");
        const std::string result = s.Step() ? s.Text(0) : std::string();
        // quick_check's first row is "ok" only for a sound file; anything else, an empty result
        // included, sets the file aside.
        if (result != "ok")
            throw TSetAside{"it fails the database check (" + CapLedgerText(result, 200) + ")"};
    }
    TStatement s(c, "PRAGMA user_version");
    const int version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
    // With 5 steps known, a file at version 6, or a negative version, is set aside rather than
    // changed.
    if (version > target || version < 0)
        throw TSetAside{"it was written by a newer version of the program (ledger version " + std::to_string(version) +
                        ", this program knows up to " + std::to_string(target) + ")"};
    return version;
}

std::unique_ptr<TConnection> OpenWriter(const std::string& path, const std::vector<TLedgerMigration>& steps)
{
    // Version n means steps 0 to n-1 have been applied.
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
    // Each step commits with its own version bump: from version 2 of 4, steps[2] commits with
    // version 3, then steps[3] with 4. A failing step rolls back alone, and the next Open resumes
    // from the last committed step.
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
    // Write-ahead logging lets this handle read while the writer writes; query_only makes it
    // refuse any change.
    auto c = std::make_unique<TConnection>(path, SQLITE_OPEN_READONLY);
    c->Exec("PRAGMA query_only = ON");
    return c;
}

}  // namespace

// A schedule file with no folder in its name gives "./" followed by kLedgerFileName.
std::string LedgerPathFor(const std::string& scheduleFile) { return DirName(scheduleFile) + "/" + kLedgerFileName; }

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
    // A store opened by OpenReadOnly has no writer, so it does not count as open.
    std::lock_guard lock(FWriteLock);
    return FWriter != nullptr;
}

TSqliteLedger::TOpenResult TSqliteLedger::Open(TDateTime now)
{
    // Writer lock first, then reader lock, the same order as in OpenReadOnly. Exceptions other
    // than the SQLite ones become the message too; after any failure both handles are dropped and
    // the message is kept for later calls.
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

// At most two attempts: a damaged file, or one of a newer program, is moved aside once and a new
// file tried; a second failure of that kind ends the open. Any other SQLite error returns at once
// with the file untouched.
TSqliteLedger::TOpenResult TSqliteLedger::OpenLocked(TDateTime now)
{
    FReader.reset();
    FWriter.reset();
    TOpenResult r;
    const std::string cannot = "The period ledger \"" + FPath + "\" cannot be opened: ";
    const std::string noRecord = " Reports are still delivered, but no period is recorded until it opens.";

    struct stat st {};
    // A folder or other non-file at the path is reported and never moved; a path that does not
    // exist goes on, and the writer creates the file.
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
            // For example SQLITE_FULL returns at once, with the advice to free disk space.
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
    // Reached after the second attempt fails as well; r.SetAsidePath still names the file moved
    // aside.
    r.Message = cannot + reason + "." + noRecord;
    r.Open = false;
    return r;
}

namespace {

// `path` as an SQLite URI file name: the characters that URIs give a meaning
// escaped, every other byte as it is.
std::string FileUri(const std::string& path, const char* query)
{
    // "/data/a?b" gives "file:/data/a%3Fb" followed by `query`, so the path's own characters are
    // not read as query or fragment.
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

// Only a reader is opened and no file is created or migrated; IsOpen stays false, and writing
// operations fail with the message set at the end.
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
            // Absent tells a ledger that was never created apart from one that cannot be read.
            r.Absent = true;
            r.Message = "No period ledger at " + FPath + ": nothing has been recorded yet.";
        } else {
            r.Message = cannot + std::strerror(errno) + ".";
        }
    } else if (!S_ISREG(st.st_mode)) {
        r.Message = cannot + "it is " + FileKindText(st.st_mode) + ", not a regular file.";
    } else {
        try {
            // Without a -wal file the file is opened as immutable, so SQLite takes no locks and
            // creates no -wal or -shm file; with a log present, it is read in normal read-only
            // mode so the log's commits are seen.
            const bool logged = Exists(FPath + "-wal");
            auto c = std::make_unique<TConnection>(FileUri(FPath, logged ? "?mode=ro" : "?mode=ro&immutable=1"),
                                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
            c->Exec("PRAGMA query_only = ON");
            TStatement s(*c, "PRAGMA user_version");
            const int version = s.Step() ? static_cast<int>(s.Int(0)) : 0;
            // Only the exact current version is accepted: a read-only open never migrates, so an
            // older file is refused too.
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
                      const std::function<TLedgerStatus(ILedgerSession&)>& body)
{
    // The lock is held for the whole body, so one operation runs per connection at a time; only
    // ELedgerSql is caught. With `what` "record the delivery", a full disk gives "...cannot record
    // the delivery: <SQLite's message>. Free space on the disk that holds it." followed by
    // `after`.
    std::lock_guard guard(lock);
    if (!conn)
        return {TLedgerStatus::TCode::Failed, openMessage};
    try {
        return body(*conn);
    } catch (const ELedgerSql& e) {
        return {TLedgerStatus::TCode::Failed, "The period ledger \"" + path + "\" cannot " + std::string(what) + ": " +
                                                  e.what() + ". " + Advice(e.Code, path) + std::string(after)};
    }
}

}  // namespace

TLedgerStatus TSqliteLedger::WithWriter(std::string_view what, const TBody& body)
{
    // A failed write tells the operator that the delivery itself went ahead.
    return Guarded(FWriteLock, FWriter, FOpenMessage, FPath, what,
                   " Reports are still delivered; this record is missing.", body);
}

TLedgerStatus TSqliteLedger::WithReader(std::string_view what, const TBody& body)
{
    // A failed read adds no sentence after the advice.
    return Guarded(FReadLock, FReader, FOpenMessage, FPath, what, "", body);
}

}  // namespace mv
