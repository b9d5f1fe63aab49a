#pragma once
// The ledger's operations written once in SQL that both SQLite and
// PostgreSQL read, over a small session interface that each database
// implements (SqliteLedger.cpp, PgLedger.cpp).
//
// A store derives from TLedgerSqlStore and supplies the connection an
// operation runs on (WithWriter, WithReader): it takes its lock, turns an
// ELedgerSql thrown by the session into a Failed status with its own
// advice, and retries where its database calls for it. The operations
// here decide what each state change may do and word the refusals, so the
// two stores answer alike.
//
// Parameters are written as `?` and bound in order from TSqlValue; no value
// is ever put into the SQL text.

#include "core/ledger/LedgerStore.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mv {

// The schema version this program writes: the number of migration steps.
inline constexpr int kLedgerSchemaVersion = 4;

// One step of the schema: takes a store from version N to N+1 (the step at
// index N of the list). Sql is run as one script; a server's store reads it
// through its dialect (PgLedger.h).
struct TLedgerMigration {
    std::string Sql;
};
// The steps of this program's schema, kLedgerSchemaVersion of them.
const std::vector<TLedgerMigration>& LedgerMigrations();

// NULL, an integer, a double or a text.
using TSqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using TSqlParams = std::vector<TSqlValue>;

// A database failure inside a session; the store that catches it knows what
// Code means (SQLite's primary result code; for PostgreSQL see PgLedger.cpp).
class ELedgerSql : public std::runtime_error {
public:
    ELedgerSql(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
    int Code;
};

// One result row; the readers convert as SQLite's column readers do.
struct TSqlRow {
    std::vector<TSqlValue> Values;

    bool IsNull(std::size_t i) const;
    std::string Text(std::size_t i) const;
    // Text(i), moved out of the row (which keeps an empty text there).
    std::string TakeText(std::size_t i);
    double Real(std::size_t i) const;
    std::int64_t Int(std::size_t i) const;
    std::optional<double> OptReal(std::size_t i) const;
    std::optional<std::int64_t> OptInt(std::size_t i) const;
};

struct TSqlResult {
    std::vector<TSqlRow> Rows;
    std::int64_t Changed = 0;  // rows an INSERT, UPDATE or DELETE changed
};

// One connection of a store. Every member may throw ELedgerSql (and
// std::bad_alloc); Rollback never throws.
class ILedgerSession {
public:
    virtual ~ILedgerSession() = default;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Runs one statement with `params` bound to its `?` in order.
    virtual TSqlResult Query(std::string_view sql, const TSqlParams& params) = 0;
    // Between On(true) and On(false) a commit is on disk before it returns
    // (SQLite's synchronous=FULL for a delivery's record); a server that
    // always syncs its commits does nothing. On(false) never throws.
    virtual void Durable(bool on) { (void)on; }
};

// A transaction that rolls back unless committed.
class TSqlTransaction {
public:
    explicit TSqlTransaction(ILedgerSession& s) : FSession(s) { s.Begin(); }
    ~TSqlTransaction()
    {
        if (!FDone)
            FSession.Rollback();
    }
    TSqlTransaction(const TSqlTransaction&) = delete;
    TSqlTransaction& operator=(const TSqlTransaction&) = delete;
    void Commit()
    {
        FSession.Commit();
        FDone = true;
    }

private:
    ILedgerSession& FSession;
    bool FDone = false;
};

// The columns a TLedgerRow is read from, in ReadLedgerRow's order.
extern const char* const kLedgerRowColumns;
TLedgerRow ReadLedgerRow(TSqlRow&& row);  // its texts are moved out
// "the period of 12/12/2026 06:00:00 of group "g-7"".
std::string LedgerKeyText(const TPeriodKey& key);
// The key's two parameters (the start rounded to the millisecond).
void AddKeyParams(TSqlParams& params, const TPeriodKey& key);

// A notifier that cannot reach its server for months must not fill the store:
// past this many waiting notices a new one is refused (and posted).
inline constexpr std::int64_t kMaxOutboxEntries = 10000;

// The store's operations over the sessions a derived store lends them.
class TLedgerSqlStore : public ILedgerStore {
public:
    using ILedgerStore::MarkWaiting;
    TLedgerStatus MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason) override;
    TLedgerStatus BeginAttempt(const TPeriodKey& key, const TAttemptInfo& info, TDateTime now) override;
    TLedgerStatus RecordDelivered(const TPeriodKey& key, const TDeliveredOutput& output) override;
    TLedgerStatus RecordFailed(const TPeriodKey& key, std::string_view error) override;
    TLedgerStatus RecordEmpty(const TPeriodKey& key, std::optional<std::int64_t> dataRows) override;
    TLedgerStatus MarkAfterRunStarted(const TPeriodKey& key) override;
    TLedgerStatus RecordAfterRunStatus(const TPeriodKey& key, const TAfterRunStatus& status) override;
    TLedgerStatus Forget(const TPeriodKey& key) override;
    TLedgerStatus SetRetryAt(const TPeriodKey& key, std::optional<TDateTime> at) override;
    void SetInstanceName(std::string_view name) override;
    TLedgerStatus ReadValue(std::string_view name, std::string& value) override;
    TLedgerStatus WriteValue(std::string_view name, std::string_view value) override;
    TLedgerStatus FindStreak(std::string_view groupId, TFailureStreak& streak) override;
    TLedgerStatus SaveStreak(const TFailureStreak& streak) override;
    TLedgerStatus EndStreak(std::string_view groupId) override;
    TLedgerStatus AddToOutbox(std::string_view channel, const TNotice& notice, std::int64_t& id) override;
    TLedgerStatus Outbox(std::vector<TOutboxEntry>& entries) override;
    TLedgerStatus OutboxAttemptFailed(std::int64_t id, std::string_view error) override;
    TLedgerStatus RemoveFromOutbox(std::int64_t id) override;
    TLedgerStatus Find(const TPeriodKey& key, TLedgerRow& row) override;
    TLedgerStatus Periods(const TPeriodFilter& filter, std::vector<TLedgerRow>& rows) override;
    TLedgerStatus CountByState(const TPeriodFilter& filter, TStateCounts& counts) override;
    TLedgerStatus LastDelivered(std::string_view groupId, TLedgerRow& row) override;
    TLedgerStatus RunningPeriods(std::vector<TLedgerRow>& rows) override;
    TLedgerStatus AfterRunStatuses(const TPeriodKey& key, std::vector<TAfterRunStatus>& statuses) override;

    // The name SetInstanceName gave (empty by default).
    const std::string& InstanceName() const { return FInstance; }

protected:
    using TBody = std::function<TLedgerStatus(ILedgerSession&)>;
    // Runs `body` on the writing session under its lock; `what` names the
    // operation in a failure's message ("record a waiting period").
    virtual TLedgerStatus WithWriter(std::string_view what, const TBody& body) = 0;
    // The same on the reading session (read-only).
    virtual TLedgerStatus WithReader(std::string_view what, const TBody& body) = 0;
    // The end of an attempt (delivered, failed, empty): a store whose other
    // instances would make the period again if it went unrecorded keeps
    // trying longer. By default WithWriter.
    virtual TLedgerStatus WithRecord(std::string_view what, const TBody& body) { return WithWriter(what, body); }
    // The condition (after WHERE) and its parameters of the rows
    // RunningPeriods gives; by default every running row.
    virtual std::string RunningCondition(TSqlParams& params) const
    {
        (void)params;
        return "State = 'running'";
    }

private:
    std::string FInstance;
};

}  // namespace mv
