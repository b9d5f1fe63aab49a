#pragma once
// The period ledger on a PostgreSQL server, shared by the instances of one
// site (each with its own copy of the site folder), through libpq. It is
// also how those instances find their roles (SiteCoordination.h): the
// active one holds the site's advisory lock in a session of its own.
//
// One site per database schema: the tables and the site's lock belong to
// the schema the connection works in (its search_path), so two sites may
// share a database in two schemas.
//
// Threads. Any thread may call any member once Open() has returned; Open()
// and the destructor run on the owner's thread while no other call is under
// way. There are three connections, each behind its own mutex: the writer
// (the jobs' state changes), the reader (the window's listings; its
// transactions are read-only), and the session that holds the site's lock
// and this instance's liveness lock and makes the claims (PollRole,
// ClaimPeriod, Resign). A claim must run where the locks are: the locks tell
// the other instances whether this one is alive.
//
// Connections. The operator's connection string (libpq's key=value or URI
// form) is checked with PQconninfoParse, whose error is shown as is. Unless
// the string sets them, every connection gets connect_timeout=5,
// keepalives=1, keepalives_idle=5, keepalives_interval=2, keepalives_count=2,
// tcp_user_timeout=10000 (a dead server or network is noticed within about
// ten seconds, not the system's two hours), application_name=mvscheduler and
// client_encoding=UTF8. An operation that finds its connection broken resets
// it and tries once more. RecordDelivered, RecordFailed and RecordEmpty keep
// trying once a second for twice the grace (see below) before they give up:
// a delivery the ledger misses would be made again by another instance.
// Messages name the server as host:port/database, never the password.
//
// Text. PostgreSQL stores neither a NUL byte nor bytes that are not UTF-8 in
// a text column: each such byte is stored as U+FFFD (the replacement
// character), after the size cap. A delivery is never refused for its text.
//
// Values are always bound (PQexecParams, text format); doubles go as %.17g
// and come back exactly, so a stored time compares equal to what a job
// computes (RoundToMillisecond).
//
// Schema. The same migration steps as the SQLite file (LedgerMigrations),
// read through PgDialect; the version is the one row of LedgerSchema. Each
// step runs in one transaction with its version bump, under a transaction
// advisory lock, so instances starting at once do not both migrate. A
// schema newer than this program is refused (nothing is dropped or moved).
//
// Liveness. Each session takes a lock of its own (a random key, stored with
// the instance's row in SiteInstances) and stamps the row with the server's
// clock at every poll. An instance is alive while that lock is held, or for
// the grace (2 * PollSeconds) after its last stamp or after the server
// started, whichever is later: after a server restart every instance gets the
// grace again to reconnect, and keeps its claims.
//
// Claims. ClaimPeriod takes a period for this instance in one transaction on
// the session: a new row, or a waiting, failed (or, with `again`, made) row,
// becomes running under this instance's name (ClaimedBy), so that from the
// claim on no other instance makes it; BeginAttempt follows. A running row of
// another live instance is HeldElsewhere; a running row of a gone instance is
// taken over (TClaim::TookOver, with that attempt's start).

#include "core/ledger/LedgerSql.h"
#include "core/ledger/SiteCoordination.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv {

struct TPgLedgerOptions {
    std::string Conninfo;      // libpq connection string (may hold a password: never shown)
    std::string Instance;      // this instance's name (ClaimedBy, DeliveredBy, SiteInstances)
    bool ShareWork = false;    // a standby also claims and makes periods
    int PollSeconds = 10;      // the role poller's period; the grace is twice this
};

// A migration step's SQLite text as PostgreSQL reads it, on whole words
// outside quoted text: "Id INTEGER PRIMARY KEY" becomes an identity column,
// INTEGER becomes BIGINT, REAL becomes DOUBLE PRECISION.
std::string PgDialect(std::string_view sql);
// `?` placeholders (outside quoted text) numbered $1, $2, ... in order.
std::string PgPlaceholders(std::string_view sql);
// `text` as PostgreSQL takes it: each NUL byte and each byte that is not part
// of a well-formed UTF-8 sequence becomes U+FFFD.
std::string PgText(std::string_view text);

class TPgLedger final : public TLedgerSqlStore, public ISiteCoordination {
public:
    // Nothing is connected before Open(). `migrations` replaces the
    // program's own list (tests of the migration mechanism).
    explicit TPgLedger(TPgLedgerOptions options);
    TPgLedger(TPgLedgerOptions options, std::vector<TLedgerMigration> migrations);
    ~TPgLedger() override;
    TPgLedger(const TPgLedger&) = delete;
    TPgLedger& operator=(const TPgLedger&) = delete;

    struct TOpenResult {
        bool Open = false;
        std::string Message;  // why it did not open, and what to do
    };
    // Connects the writer and the reader and brings the schema up to date.
    // May be called again after a failure.
    TOpenResult Open();
    bool IsOpen() const;
    int SchemaVersion() const { return static_cast<int>(FMigrations.size()); }
    // The grace after which a silent instance is gone: 2 * PollSeconds.
    int GraceSeconds() const;

    // Before Open() only.
    void SetInstanceName(std::string_view name) override;
    TLedgerStatus ClaimPeriod(const TPeriodKey& key, const TAttemptInfo& info, bool again, TClaim& claim) override;

    // A period this instance claimed (running from the claim on, so that no
    // other instance takes it) and then found short of its data waits: it
    // is not being made. Waiting rows are anyone's to claim again.
    using TLedgerSqlStore::MarkWaiting;
    TLedgerStatus MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason) override;
    // Ledger values are the program's own state (the clock guard's last
    // tick, a confirmation): each instance keeps its own, under its name.
    TLedgerStatus ReadValue(std::string_view name, std::string& value) override;
    TLedgerStatus WriteValue(std::string_view name, std::string_view value) override;

    // Opens the store first when it is not open (a server out of reach at
    // start); Unreachable with the open's message while that fails.
    TRolePoll PollRole() override;
    TSiteRole Role() const override { return FRole.load(); }
    void Resign() override;

    class TConnection;  // one libpq connection (PgLedger.cpp)

protected:
    TLedgerStatus WithWriter(std::string_view what, const TBody& body) override;
    TLedgerStatus WithReader(std::string_view what, const TBody& body) override;
    TLedgerStatus WithRecord(std::string_view what, const TBody& body) override;
    std::string RunningCondition(TSqlParams& params) const override;

private:
    // `body` on `conn` (its mutex held by the caller); a broken connection is
    // reset and `body` tried once more. `lost`: it failed for the connection.
    TLedgerStatus Run(TConnection* conn, std::string_view what, std::string_view after, const TBody& body,
                      bool& lost);
    // Connects the session and takes this instance's liveness lock; caller
    // holds FSessionLock. Throws ELedgerSql.
    void ConnectSession();
    void DropSession();

    TPgLedgerOptions FOptions;
    const std::vector<TLedgerMigration> FMigrations;
    std::vector<std::pair<std::string, std::string>> FParams;  // libpq's keywords and values
    std::string FParseError;        // the connection string's error, when it has one

    mutable std::mutex FWriteLock;  // FWriter, FOpenMessage
    std::unique_ptr<TConnection> FWriter;
    std::string FOpenMessage;
    mutable std::mutex FReadLock;   // FReader
    std::unique_ptr<TConnection> FReader;
    mutable std::mutex FSessionLock;  // FSession, FHoldsSite, FSiteKey, FResigned
    std::unique_ptr<TConnection> FSession;
    bool FHoldsSite = false;
    std::int64_t FSiteKey = 0;
    std::int64_t FLivenessKey = 0;
    bool FResigned = false;
    std::atomic<TSiteRole> FRole{TSiteRole::Unreachable};
};

}  // namespace mv
