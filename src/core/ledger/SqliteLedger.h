#pragma once
// The period ledger in an SQLite file of the program's own, MVLedger.db
// beside the schedule file, through libsqlite3.
//
// Threads. Any thread may call any member once Open() has returned; Open()
// and the destructor run on the owner's thread (the main thread) while no
// other call is under way. Report jobs write (BeginAttempt, RecordDelivered,
// ...) from their own threads, the window reads and forgets from the main
// thread. There are two connections, each behind its own mutex: one that
// writes and one that only reads (opened read-only, query_only). One
// connection per thread would leave connections behind with job threads that
// outlive their job; one connection for all would make the window wait for a
// job's synced commit. With the file in WAL mode a reader never waits for
// the writer, and SQLite admits one writer at a time anyway, so the write
// mutex costs nothing that the file would not cost.
//
// Faults. Open() never throws, nor does any operation (but std::bad_alloc):
//  - a path that is a folder, a FIFO, a device or a socket is refused, not
//    opened, and nothing is moved;
//  - a file that is not an SQLite database, fails "PRAGMA quick_check" or
//    carries a schema version newer than this program's is moved aside with
//    its -wal and -shm files as "MVLedger.db.yyyymmdd-hhnnss.bad" (and
//    "...bad-wal", "...bad-shm", so the sqlite3 shell opens the set with its
//    journal; a second one in the same second gets "...-2.bad"), and a new
//    ledger is started; Open() succeeds and its message says what was set
//    aside and why, for the caller to post. An existing file is looked at
//    through a read-only connection first, so it is moved exactly as found;
//  - a file that cannot be created or written (a read-only folder, a full
//    disk) makes Open() or the operation fail with a message; the store
//    stays usable for what still works, and Open() may be called again.
// Operations on a store that is not open fail with the last open message.
//
// Schema. "PRAGMA user_version" is the schema version. Open() runs each
// migration step from the file's version up to kLedgerSchemaVersion, each in
// one transaction with its version bump, so a step that fails leaves the
// file at the version before it. The operations are the shared ones of
// LedgerSql.h, in SQL that PostgreSQL also reads (INSERT ... ON CONFLICT,
// LIMIT ... OFFSET, RETURNING, no INSERT OR REPLACE); SQLite's own
// statements (PRAGMA, BEGIN IMMEDIATE) stay in SqliteLedger.cpp. One instance
// writes this file (under the program folder's lock), so every ClaimPeriod
// is Claimed; DeliveredBy records the instance name all the same. Text is bound
// with its length, so a NUL or bytes that are not UTF-8 round-trip here; a
// PostgreSQL store refuses both and must say so in its status.
//
// Times are stored as REAL days, the program's TDateTime exactly (rounded to
// the millisecond): a job's period start compares equal to the stored key
// without parsing, range filters are numeric, and PostgreSQL's DOUBLE
// PRECISION holds the same value. To read one in the sqlite3 shell:
// datetime(PeriodStart + 2415018.5) (2415018.5 is the Julian day of
// 12/30/1899, the TDateTime epoch).
//
// After-run statuses go into a child table (AfterRunStatus, keyed by the
// period and the program's index): each program's status is written alone
// as it ends, with bound values, and needs no JSON dialect of either
// database to write or to query.

#include "core/ledger/LedgerSql.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr const char* kLedgerFileName = "MVLedger.db";

// The ledger's path beside the schedule file `scheduleFile`.
std::string LedgerPathFor(const std::string& scheduleFile);

class TSqliteLedger final : public TLedgerSqlStore {
public:
    // Nothing is opened before Open(). `migrations` replaces the program's
    // own list (tests of the migration mechanism); its length is the
    // version this store writes.
    explicit TSqliteLedger(std::string path);
    TSqliteLedger(std::string path, std::vector<TLedgerMigration> migrations);
    ~TSqliteLedger() override;
    TSqliteLedger(const TSqliteLedger&) = delete;
    TSqliteLedger& operator=(const TSqliteLedger&) = delete;

    // Opens (creating, migrating or setting aside as described above) at
    // `now`, which names a file set aside. Ok when the store is open; the
    // message is then empty, or says which file was set aside and why.
    struct TOpenResult {
        bool Open = false;
        std::string Message;
        std::string SetAsidePath;  // the damaged file's new name, when one was moved
        bool Absent = false;       // OpenReadOnly: there is no file at the path
    };
    TOpenResult Open(TDateTime now);
    // Opens an existing ledger for reading only, for the command line:
    // nothing is created, migrated or set aside. Fails with a message when
    // there is no file (Absent), when it is not a regular file, not a ledger,
    // or of another schema version. Without a "-wal" file beside it no
    // program is writing it (a writer keeps its log while it has the file
    // open), so it is read as it lies and SQLite creates no "-wal" or "-shm"
    // either. Only the reading members work then; the others fail saying the
    // ledger is open for reading only.
    TOpenResult OpenReadOnly();
    bool IsOpen() const;
    const std::string& Path() const { return FPath; }
    // The schema version the store writes.
    int SchemaVersion() const { return static_cast<int>(FMigrations.size()); }

    class TConnection;  // one sqlite3 handle (SqliteLedger.cpp)

protected:
    // A store not open, or an SQLite error `body` throws, becomes a Failed
    // status naming `what`.
    TLedgerStatus WithWriter(std::string_view what, const TBody& body) override;
    TLedgerStatus WithReader(std::string_view what, const TBody& body) override;

private:
    TOpenResult OpenLocked(TDateTime now);

    const std::string FPath;
    const std::vector<TLedgerMigration> FMigrations;
    mutable std::mutex FWriteLock;  // FWriter and FOpenMessage
    std::unique_ptr<TConnection> FWriter;
    std::string FOpenMessage;       // why the last Open() failed
    mutable std::mutex FReadLock;   // FReader
    std::unique_ptr<TConnection> FReader;
};

}  // namespace mv
