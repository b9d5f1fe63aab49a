/*
 * Keeps the period ledger on a PostgreSQL server through libpq, for a site where several instances
 * share one store. Open connects a writer session, brings the schema up to date one migration per
 * transaction, and then connects a read-only reader session. Each operation runs through
 * WithWriter, WithReader or WithRecord, which serialise on their mutexes and reconnect once when
 * the connection is lost. A third session, kept by PollRole, holds a random liveness advisory lock
 * and tries for the site's advisory lock: the holder is Active, the others Standby. ClaimPeriod
 * uses that session so that only one instance makes a period. Inside, failures are thrown as
 * ELedgerSql and returned as TLedgerStatus messages that carry advice for the operator.
 */
#include "core/ledger/PgLedger.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace mv {

namespace {

// ELedgerSql codes of this file.
constexpr int kLost = 1;   // the connection broke (or the server is going away)
// Run reconnects and tries again only for kLost; Advice picks its advice by the same code, so a
// refused statement is never repeated.
constexpr int kError = 2;  // the server refused the statement

// The site's lock: one per database and schema, so that two sites may share
// a server in two schemas. The schema's migrations take a lock of their own.
constexpr const char* kSiteKeySql =
    "SELECT ('x' || substr(md5('mvscheduler site ' || current_database() || '.' || current_schema()), 1, 16))"
    "::bit(64)::bigint";
// Taken with pg_advisory_xact_lock in Migrate, so instances that start together migrate one at a
// time. Its text differs from the site key's, so migrating never waits on the active instance's
// site lock.
constexpr const char* kMigrationKeySql =
    "('x' || substr(md5('mvscheduler ledger schema ' || current_database() || '.' || current_schema()), 1, 16))"
    "::bit(64)::bigint";

// The connection settings the program needs unless the operator set them:
// a dead server or network is noticed in seconds.
const std::pair<const char*, const char*> kDefaults[] = {
    {"connect_timeout", "5"},   {"keepalives", "1"},        {"keepalives_idle", "5"},
    {"keepalives_interval", "2"}, {"keepalives_count", "2"}, {"tcp_user_timeout", "10000"},
    {"application_name", "mvscheduler"}, {"client_encoding", "UTF8"},
};

// An instance is alive (the instance named by the SQL expression `who`): its
// liveness lock is granted, or it polled (or the server started) within the
// grace, the one `?` of the fragment. Advisory locks on a bigint show its
// high 32 bits as classid, its low ones as objid, and objsubid 1.
std::string AliveSql(const std::string& who)
{
    // The fragment takes exactly one parameter, the grace in seconds. `who` is pasted in as SQL,
    // so callers pass a column such as Periods.ClaimedBy. GREATEST with the server's start time
    // counts every instance alive for a grace after a server restart, which drops all advisory
    // locks, so each has time to reconnect.
    return "EXISTS (SELECT 1 FROM SiteInstances i WHERE i.Instance = " + who +
           " AND (EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted "
           "AND l.objsubid = 1 AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
           "AND l.classid::bigint = (i.LockKey >> 32) AND l.objid::bigint = (i.LockKey & 4294967295)) "
           "OR GREATEST(i.SeenAt, extract(epoch FROM pg_postmaster_start_time())::double precision) > "
           "extract(epoch FROM clock_timestamp())::double precision - ?::double precision))";
}

// libpq's message on one line, without its closing full stop (the caller
// goes on with its own sentence).
std::string Trimmed(const std::string& text)
{
    // Runs of whitespace become one space and leading whitespace goes, e.g. "could not
    // connect\n\tto server.\n" gives "could not connect to server".
    std::string out;
    for (const char ch : text) {
        const bool space = ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ';
        if (!space)
            out += ch;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    // Trailing spaces and full stops go together, so "text. " and "text.." both end at "text".
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

bool IsWordChar(char ch)
{
    // Only ASCII letters, digits and underscore; every other byte separates words in PgDialect.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
}

bool SameWord(std::string_view a, std::string_view b)
{
    // Folds ASCII case only, so "integer" matches "INTEGER"; words of different lengths never
    // match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    // A NUL byte is not in this range and so counts as malformed: PgText replaces it, because a
    // libpq text parameter is a C string and a NUL would end it early.
    if (c >= 0x01 && c <= 0x7F)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall through to the final else and give 0.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong form
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed, so PgText replaces its bytes one at
    // a time.
    if (i + len > text.size())
        return 0;
    // Only the second byte gets the narrowed lo..hi range; the later bytes need only be
    // continuation bytes.
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return len;
}

}  // namespace

// Keeps each well-formed UTF-8 sequence and replaces each other byte with U+FFFD, so the server
// accepts the text in the UTF8 client encoding the defaults set.
std::string PgText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8Length(text, i);
        // Each bad byte is replaced on its own, e.g. the cut-off pair E2 82 at the end of a text
        // gives two U+FFFD characters.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Numbers the placeholders in order, e.g. "SELECT ? WHERE a = '?' AND b = ?" gives "SELECT $1
// WHERE a = '?' AND b = $2".
std::string PgPlaceholders(std::string_view sql)
{
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    bool quoted = false;
    for (const char ch : sql) {
        // A doubled quote inside a literal flips the flag twice, so the literal stays quoted.
        if (ch == '\'')
            quoted = !quoted;
        if (ch == '?' && !quoted)
            out += "$" + std::to_string(++n);
        else
            out += ch;
    }
    return out;
}

// Turns the migrations' column types into PostgreSQL ones, word by word and outside quoted text,
// keeping the case of the words it leaves unchanged.
std::string PgDialect(std::string_view sql)
{
    // Split into words and what lies between; quoted text is left alone.
    std::vector<std::string> parts;
    std::vector<bool> isWord;
    for (std::size_t i = 0; i < sql.size();) {
        std::size_t j = i;
        // An unclosed quote runs to the end of the text, which is then copied unchanged.
        if (sql[i] == '\'') {
            j = sql.find('\'', i + 1);
            j = j == std::string_view::npos ? sql.size() : j + 1;
            parts.emplace_back(sql.substr(i, j - i));
            isWord.push_back(false);
        } else if (IsWordChar(sql[i])) {
            while (j < sql.size() && IsWordChar(sql[j]))
                ++j;
            parts.emplace_back(sql.substr(i, j - i));
            isWord.push_back(true);
        } else {
            while (j < sql.size() && !IsWordChar(sql[j]) && sql[j] != '\'')
                ++j;
            parts.emplace_back(sql.substr(i, j - i));
            isWord.push_back(false);
        }
        i = j;
    }
    // The index of the word after part k (skipping what lies between), if any.
    const auto nextWord = [&](std::size_t k) -> std::size_t {
        // Only whitespace may lie between the two words; a comma or a bracket ends the match.
        if (k + 2 < parts.size() && isWord[k + 2] && !isWord[k + 1] &&
            parts[k + 1].find_first_not_of(" \t\r\n") == std::string::npos)
            return k + 2;
        return parts.size();
    };
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (!isWord[k]) {
            out += parts[k];
            continue;
        }
        if (SameWord(parts[k], "Id")) {
            const std::size_t a = nextWord(k), b = a < parts.size() ? nextWord(a) : parts.size(),
                              c = b < parts.size() ? nextWord(b) : parts.size();
            // "Id INTEGER PRIMARY KEY" becomes "Id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY
            // KEY", and k jumps past KEY so INTEGER is not rewritten a second time.
            if (c < parts.size() && SameWord(parts[a], "INTEGER") && SameWord(parts[b], "PRIMARY") &&
                SameWord(parts[c], "KEY")) {
                out += parts[k] + " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
                k = c;
                continue;
            }
        }
        // Any other INTEGER becomes BIGINT and REAL becomes DOUBLE PRECISION, matching the int64
        // and double values Query hands back.
        if (SameWord(parts[k], "REAL"))
            out += "DOUBLE PRECISION";
        else if (SameWord(parts[k], "INTEGER"))
            out += "BIGINT";
        else
            out += parts[k];
    }
    return out;
}

// One libpq connection; closed with the object.
class TPgLedger::TConnection final : public ILedgerSession {
public:
    // Connects; `setup` runs on every new session (after a reset too).
    // Throws ELedgerSql(kLost) when it cannot; `server` is filled either way.
    TConnection(const std::vector<std::pair<std::string, std::string>>& params, std::vector<std::string> setup,
                std::string& server)
        : FSetup(std::move(setup))
    {
        // libpq wants keyword and value arrays ended by a null entry; the pointers stay valid
        // because `params` outlives the call.
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : params) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        FConn = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!FConn)
            throw ELedgerSql(kLost, "libpq cannot allocate a connection");
        // Filled before the status check, so the caller's error message can name the server even
        // when connecting failed.
        server = Server();
        // Notices ("relation already exists, skipping") are not for the
        // operator; libpq would print them on standard error.
        PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
        // The destructor does not run for an object whose constructor throws, so the connection is
        // finished here before each throw.
        if (PQstatus(FConn) != CONNECTION_OK) {
            const std::string message = Trimmed(PQerrorMessage(FConn));
            PQfinish(FConn);
            FConn = nullptr;
            throw ELedgerSql(kLost, message);
        }
        try {
            RunSetup();
        } catch (...) {
            PQfinish(FConn);
            FConn = nullptr;
            throw;
        }
    }
    ~TConnection() override { PQfinish(FConn); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // FBroken catches a loss that Check classified from an error code while libpq still reports
    // the connection as open.
    bool Healthy() const { return PQstatus(FConn) == CONNECTION_OK && !FBroken; }
    // host:port/database, never the password.
    std::string Server() const
    {
        const char* host = PQhost(FConn);
        const char* port = PQport(FConn);
        const char* db = PQdb(FConn);
        return std::string(host && *host ? host : "localhost") + ":" + (port && *port ? port : "5432") + "/" +
               (db ? db : "");
    }
    // PQreset reconnects with the same parameters. Session settings go with the old session, so
    // the setup statements (the reader's read-only mode) run again.
    void Reset()
    {
        PQreset(FConn);
        FBroken = false;
        if (PQstatus(FConn) != CONNECTION_OK)
            throw ELedgerSql(kLost, Trimmed(PQerrorMessage(FConn)));
        RunSetup();
    }

    // Statements without values (migration scripts may hold several).
    void Exec(const std::string& sql) { Check(PQexec(FConn, sql.c_str())); }

    void Begin() override { Exec("BEGIN"); }
    void Commit() override { Exec("COMMIT"); }
    // Does nothing when the connection is down, so it can be called while handling a lost
    // connection without throwing again.
    void Rollback() noexcept override
    {
        if (PQstatus(FConn) == CONNECTION_OK)
            PQclear(PQexec(FConn, "ROLLBACK"));
    }
    TSqlResult Query(std::string_view sql, const TSqlParams& params) override
    {
        // Every parameter gets a slot in `texts`, so texts[i] stays aligned with params[i].
        std::vector<std::string> texts;
        texts.reserve(params.size());
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const TSqlValue& v : params) {
            if (const auto* text = std::get_if<std::string>(&v)) {
                texts.push_back(PgText(*text));
            } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
                texts.push_back(std::to_string(*n));
            } else if (const auto* d = std::get_if<double>(&v)) {
                char buf[40];
                // 17 significant digits are enough for a double to read back as the same value.
                std::snprintf(buf, sizeof buf, "%.17g", *d);
                texts.emplace_back(buf);
            } else {
                // An empty placeholder keeps the positions aligned; the pointer loop below sends
                // SQL NULL for it.
                texts.emplace_back();
            }
        }
        for (std::size_t i = 0; i < params.size(); ++i)
            values.push_back(std::holds_alternative<std::monostate>(params[i]) ? nullptr : texts[i].c_str());
        const std::string text = PgPlaceholders(sql);
        PGresult* r = PQexecParams(FConn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0);
        // Check leaves a good result alive so its rows can be read; on failure it frees it and
        // throws.
        Check(r, false);
        TSqlResult out;
        const int rows = PQntuples(r), cols = PQnfields(r);
        out.Rows.resize(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            auto& row = out.Rows[static_cast<std::size_t>(i)].Values;
            row.reserve(static_cast<std::size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(r, i, c)) {
                    row.emplace_back(std::monostate{});
                    continue;
                }
                const char* value = PQgetvalue(r, i, c);
                // Type OIDs with no case here, such as text, come back as the raw bytes with their
                // length, so embedded bytes are kept.
                switch (PQftype(r, c)) {
                case 16:  // bool
                    row.emplace_back(std::int64_t{value[0] == 't' ? 1 : 0});
                    break;
                case 20: case 21: case 23: case 26:  // int8, int2, int4, oid
                    row.emplace_back(static_cast<std::int64_t>(std::strtoll(value, nullptr, 10)));
                    break;
                case 700: case 701: case 1700:  // float4, float8, numeric
                    row.emplace_back(std::strtod(value, nullptr));
                    break;
                default:
                    row.emplace_back(std::string(value, static_cast<std::size_t>(PQgetlength(r, i, c))));
                }
            }
        }
        // PQcmdTuples gives an empty string for a command without a count, which strtoll reads as
        // 0; ClaimPeriod relies on this count being 1 for a new row.
        out.Changed = std::strtoll(PQcmdTuples(r), nullptr, 10);
        PQclear(r);
        return out;
    }

private:
    // The setup statements run in order; the first that fails throws and leaves the rest unrun.
    void RunSetup()
    {
        for (const std::string& sql : FSetup)
            Exec(sql);
    }
    // Throws for a failed result (and frees it); `clear`: free it when good.
    void Check(PGresult* r, bool clear = true)
    {
        // A null result counts as a fatal error, and the message then comes from the connection.
        const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (clear)
                PQclear(r);
            return;
        }
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string sqlstate = state ? state : "";
        const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string message = Trimmed(primary ? primary : PQerrorMessage(FConn));
        if (message.empty())
            message = "the server gave no answer";
        PQclear(r);
        // Connection-class SQLSTATEs (08...) and 57P01..57P03, where the server is going away,
        // count as lost, as does a closed connection; everything else is kError and is not
        // repeated.
        const bool lost = PQstatus(FConn) != CONNECTION_OK || sqlstate.rfind("08", 0) == 0 ||
                          sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
        if (lost)
            FBroken = true;
        throw ELedgerSql(lost ? kLost : kError, message);
    }

    PGconn* FConn = nullptr;
    const std::vector<std::string> FSetup;
    bool FBroken = false;
};

namespace {

using TConnection = TPgLedger::TConnection;

// The advice follows the error's message in every failure text of this file.
std::string Advice(int code)
{
    if (code == kLost)
        return "Check that the server runs and that this machine reaches it (network, firewall, the server's "
               "pg_hba.conf), and the setting LedgerServer of the schedule file.";
    return "Check the server's log, and that the ledger's user may read and write the tables of its schema.";
}

std::string ServerText(const std::string& server) { return "The period ledger on the server \"" + server + "\""; }

}  // namespace

// Runs with the program's full migration list; the other constructor takes any list.
TPgLedger::TPgLedger(TPgLedgerOptions options) : TPgLedger(std::move(options), LedgerMigrations()) {}

TPgLedger::TPgLedger(TPgLedgerOptions options, std::vector<TLedgerMigration> migrations)
    : FOptions(std::move(options)), FMigrations(std::move(migrations)),
      FOpenMessage("The period ledger on the server has not been opened.")
{
    TLedgerSqlStore::SetInstanceName(FOptions.Instance);
    // Keeps the grace at least 2 seconds and the retry deadlines at least 4.
    if (FOptions.PollSeconds < 1)
        FOptions.PollSeconds = 1;
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(FOptions.Conninfo.c_str(), &error);
    // The parse error is only remembered here; Open reports it, so construction itself never
    // fails.
    if (!parsed) {
        FParseError = error ? Trimmed(error) : "libpq cannot read it";
        PQfreemem(error);
        return;
    }
    // Only the options the connection string sets are kept, so the defaults below can tell which
    // options the operator left unset.
    for (const PQconninfoOption* o = parsed; o->keyword; ++o)
        if (o->val)
            FParams.emplace_back(o->keyword, o->val);
    PQconninfoFree(parsed);
    // E.g. "host=db connect_timeout=30" keeps its 30 and gets the other defaults, among them
    // keepalives and tcp_user_timeout.
    for (const auto& [key, value] : kDefaults) {
        bool set = false;
        for (const auto& p : FParams)
            set = set || p.first == key;
        if (!set)
            FParams.emplace_back(key, value);
    }
}

TPgLedger::~TPgLedger()
{
    // Closing the session lets the site's lock and the liveness lock go: a
    // standby takes over at its next poll.
    FSession.reset();
    FReader.reset();
    FWriter.reset();
}

void TPgLedger::SetInstanceName(std::string_view name)
{
    // Capped here as well because this copy names the instance in claims, in SiteInstances and in
    // the value names.
    FOptions.Instance = CapLedgerText(name, kMaxLedgerText);
    TLedgerSqlStore::SetInstanceName(name);
}

// E.g. PollSeconds 5 gives a grace of 10 s: an instance whose liveness lock is gone counts as dead
// 10 s after it last polled.
int TPgLedger::GraceSeconds() const { return 2 * FOptions.PollSeconds; }

bool TPgLedger::IsOpen() const
{
    // FWriter is set and cleared by Open under this lock.
    std::lock_guard lock(FWriteLock);
    return FWriter != nullptr;
}

namespace {

// A schema newer than the program.
struct TNewerSchema {
    int Version;
};

// Applies one migration per transaction and loops until the stored version equals the number of
// steps. E.g. three steps and a stored version of 1 run steps[1] and then steps[2], committing
// after each.
void Migrate(TConnection& c, const std::vector<TLedgerMigration>& steps)
{
    const int target = static_cast<int>(steps.size());
    for (;;) {
        TSqlTransaction t(c);
        // Each round waits here for any other instance's migration of the same schema, and the
        // lock is held until that round's commit.
        c.Query(std::string("SELECT pg_advisory_xact_lock(") + kMigrationKeySql + ")", {});
        c.Exec("CREATE TABLE IF NOT EXISTS LedgerSchema (Version INTEGER NOT NULL)");
        const TSqlResult r = c.Query("SELECT Version FROM LedgerSchema", {});
        int version = 0;
        // A new table holds no row yet; version 0 is inserted so later rounds can UPDATE it.
        if (r.Rows.empty())
            c.Query("INSERT INTO LedgerSchema (Version) VALUES (0)", {});
        else
            version = static_cast<int>(r.Rows[0].Int(0));
        // A version above the step count, or below zero, stops the open without touching the
        // schema.
        if (version > target || version < 0)
            throw TNewerSchema{version};
        if (version == target) {
            t.Commit();
            return;
        }
        // Step number `version` (0-based) takes the schema from `version` to `version + 1`.
        c.Exec(PgDialect(steps[static_cast<std::size_t>(version)].Sql));
        c.Query("UPDATE LedgerSchema SET Version = ?", {TSqlValue(std::int64_t{version + 1})});
        t.Commit();
    }
}

}  // namespace

TPgLedger::TOpenResult TPgLedger::Open()
{
    // Both locks are held so no operation can use a connection while it is replaced.
    std::lock_guard writeLock(FWriteLock);
    std::lock_guard readLock(FReadLock);
    FReader.reset();
    FWriter.reset();
    TOpenResult r;
    const std::string noRecord = " No period is recorded or claimed until it opens.";
    if (!FParseError.empty()) {
        r.Message = "The connection string of the ledger server (LedgerServer in the schedule file) cannot be read: " +
                    FParseError + ". Write it as libpq's key=value pairs (host=... dbname=... user=...) or as a "
                    "postgresql:// URI." + noRecord;
        FOpenMessage = r.Message;
        return r;
    }
    std::string server = "(not connected)";
    try {
        // The writer is connected and migrated first, so the reader never sees a schema older than
        // the program's.
        FWriter = std::make_unique<TConnection>(FParams, std::vector<std::string>{}, server);
        Migrate(*FWriter, FMigrations);
        FReader = std::make_unique<TConnection>(
            FParams, std::vector<std::string>{"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"}, server);
        r.Open = true;
        return r;
    } catch (const TNewerSchema& n) {
        r.Message = ServerText(server) + " was written by a newer version of the program (ledger version " +
                    std::to_string(n.Version) + ", this program knows up to " + std::to_string(SchemaVersion()) +
                    "). Use that version of the program." + noRecord;
    } catch (const ELedgerSql& e) {
        r.Message = ServerText(server) + " cannot be opened: " + e.what() + ". " + Advice(e.Code) + noRecord;
    }
    // On any failure both connections go and the message is kept, so every later operation returns
    // it until an open succeeds.
    FReader.reset();
    FWriter.reset();
    FOpenMessage = r.Message;
    return r;
}

// Makes at most two attempts. A lost connection on the first one makes the second reconnect
// through Reset, because Healthy is false; a second loss, or a failed Reset, returns Failed.
// `lost` tells the caller whether the last attempt lost the connection.
TLedgerStatus TPgLedger::Run(TConnection* conn, std::string_view what, std::string_view after, const TBody& body,
                             bool& lost)
{
    lost = false;
    for (int attempt = 0;; ++attempt) {
        try {
            if (!conn->Healthy())
                conn->Reset();
            TLedgerStatus st = body(*conn);
            lost = false;  // an earlier attempt's loss is mended
            return st;
        } catch (const ELedgerSql& e) {
            lost = e.Code == kLost;
            // A kError is never repeated, since the server would refuse the same statement again.
            if (lost && attempt == 0)
                continue;
            return {TLedgerStatus::TCode::Failed, ServerText(conn->Server()) + " cannot " + std::string(what) + ": " +
                                                      e.what() + ". " + Advice(e.Code) + std::string(after)};
        }
    }
}

// One attempt with one reconnect, holding the write lock throughout; the message tells the
// operator that delivery goes on without this record.
TLedgerStatus TPgLedger::WithWriter(std::string_view what, const TBody& body)
{
    std::lock_guard lock(FWriteLock);
    if (!FWriter)
        return {TLedgerStatus::TCode::Failed, FOpenMessage};
    bool lost = false;
    return Run(FWriter.get(), what, " Reports are still delivered; this record is missing.", body, lost);
}

// The read lock is dropped before the write lock is taken, so this method never holds both locks.
TLedgerStatus TPgLedger::WithReader(std::string_view what, const TBody& body)
{
    {
        std::lock_guard lock(FReadLock);
        bool lost = false;
        if (FReader)
            return Run(FReader.get(), what, "", body, lost);
    }
    // FOpenMessage is written under the write lock, so it is read under it too.
    std::lock_guard lock(FWriteLock);
    return {TLedgerStatus::TCode::Failed, FOpenMessage};
}

// Keeps retrying for twice the grace while the connection stays lost, a second apart, releasing
// the write lock between tries. E.g. PollSeconds 5 gives a 20 s deadline; a kError ends it at
// once.
TLedgerStatus TPgLedger::WithRecord(std::string_view what, const TBody& body)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2 * GraceSeconds());
    for (;;) {
        TLedgerStatus st;
        bool lost = false;
        {
            std::lock_guard lock(FWriteLock);
            if (!FWriter)
                return {TLedgerStatus::TCode::Failed, FOpenMessage};
            st = Run(FWriter.get(), what, " Reports are still delivered; this record is missing.", body, lost);
        }
        if (!lost || std::chrono::steady_clock::now() >= deadline)
            return st;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Appends two parameters, the instance name and then the grace, so the fragment must sit where
// those two ? come in the statement's order. It matches running rows this instance claimed, rows
// nobody claimed, and rows whose claimer is not alive.
std::string TPgLedger::RunningCondition(TSqlParams& params) const
{
    params.emplace_back(FOptions.Instance);
    params.emplace_back(static_cast<double>(GraceSeconds()));
    return "State = 'running' AND (ClaimedBy = ? OR ClaimedBy = '' OR NOT " + AliveSql("Periods.ClaimedBy") + ")";
}

// Closing the session releases its advisory locks on the server, so the site lock is no longer
// held.
void TPgLedger::DropSession()
{
    FSession.reset();
    FHoldsSite = false;
}

// Connects the role session and holds a fresh liveness lock on it; the site lock is not taken here
// but by PollRole.
void TPgLedger::ConnectSession()
{
    std::string server;
    FSession = std::make_unique<TConnection>(FParams, std::vector<std::string>{}, server);
    FHoldsSite = false;
    // This session's own lock: while it is granted, the instance is alive.
    std::random_device device;
    std::mt19937_64 random(device());
    for (int tries = 0;; ++tries) {
        // Shifting out the top bit keeps the key non-negative.
        const auto key = static_cast<std::int64_t>(random() >> 1);
        const TSqlResult r = FSession->Query("SELECT pg_try_advisory_lock(?::bigint)", {TSqlValue(key)});
        if (!r.Rows.empty() && r.Rows[0].Int(0) != 0) {
            FLivenessKey = key;
            break;
        }
        // Gives up after 12 keys that are all held already.
        if (tries > 10)
            throw ELedgerSql(kError, "no free key for this instance's lock");
    }
    const TSqlResult site = FSession->Query(kSiteKeySql, {});
    // The key comes out null when current_schema() is null, which the message reports.
    if (site.Rows.empty() || site.Rows[0].IsNull(0))
        throw ELedgerSql(kError, "the site's key cannot be computed (no schema is selected)");
    FSiteKey = site.Rows[0].Int(0);
}

TRolePoll TPgLedger::PollRole()
{
    // A server that could not be reached (or written) when the program
    // started is opened, its schema brought up to date, once it answers:
    // the instance must not stay out of the site until it is restarted.
    if (!IsOpen()) {
        // FResigned is read under the session lock, but Open runs without it, since Open takes the
        // write and read locks itself.
        bool resigned = false;
        {
            std::lock_guard lock(FSessionLock);
            resigned = FResigned;
        }
        if (!resigned)
            Open();
    }
    std::lock_guard lock(FSessionLock);
    TRolePoll poll;
    if (FResigned) {
        poll.Role = TSiteRole::Standby;
        FRole = poll.Role;
        return poll;
    }
    {
        // Without a writer the instance has no usable ledger and keeps the role None-like default
        // with the open message.
        std::lock_guard w(FWriteLock);
        if (!FWriter) {
            poll.Message = FOpenMessage;
            FRole = poll.Role;
            return poll;
        }
    }
    try {
        // A broken session may have lost its locks, so it is replaced entirely, and the site lock
        // is tried again below.
        if (!FSession || !FSession->Healthy()) {
            DropSession();
            ConnectSession();
        }
        // The lock is session-level: once granted it stays until it is unlocked or the session
        // closes, so it is tried only while not held.
        if (!FHoldsSite) {
            const TSqlResult r = FSession->Query("SELECT pg_try_advisory_lock(?::bigint)", {TSqlValue(FSiteKey)});
            FHoldsSite = !r.Rows.empty() && r.Rows[0].Int(0) != 0;
        }
        poll.Role = FHoldsSite ? TSiteRole::Active : TSiteRole::Standby;
        // The heartbeat: records this instance's role, its liveness key and the time, which
        // AliveSql reads for the grace.
        FSession->Query("INSERT INTO SiteInstances (Instance, LockKey, Role, SeenAt) "
                        "VALUES (?, ?, ?, extract(epoch FROM clock_timestamp())) ON CONFLICT (Instance) DO UPDATE SET "
                        "LockKey = excluded.LockKey, Role = excluded.Role, SeenAt = excluded.SeenAt",
                        {TSqlValue(FOptions.Instance), TSqlValue(FLivenessKey),
                         TSqlValue(std::string(SiteRoleName(poll.Role)))});
        // Counts only an active row whose liveness lock is granted, so a dead instance's stale row
        // does not name the active one.
        const TSqlResult active = FSession->Query(
            "SELECT Instance FROM SiteInstances s WHERE Role = 'active' AND EXISTS (SELECT 1 FROM pg_locks l "
            "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
            "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
            "AND l.classid::bigint = (s.LockKey >> 32) AND l.objid::bigint = (s.LockKey & 4294967295)) "
            "ORDER BY SeenAt DESC LIMIT 1",
            {});
        if (!active.Rows.empty())
            poll.ActiveInstance = active.Rows[0].Text(0);
    } catch (const ELedgerSql& e) {
        // Dropping the session gives up the site lock, so another instance can become active at
        // its next poll.
        const std::string server = FSession ? FSession->Server() : std::string();
        DropSession();
        poll = TRolePoll{};
        poll.Role = TSiteRole::Unreachable;
        poll.Message = (server.empty() ? std::string("The ledger server") : ServerText(server)) +
                       " cannot be reached for the site's roles: " + e.what() + ". " + Advice(e.Code) +
                       " This instance makes no period until it can.";
    }
    FRole = poll.Role;
    return poll;
}

// Once resigned, PollRole returns Standby and ClaimPeriod returns NotActive, and PollRole no
// longer reopens the ledger.
void TPgLedger::Resign()
{
    std::lock_guard lock(FSessionLock);
    FResigned = true;
    if (FSession && FSession->Healthy()) {
        try {
            if (FHoldsSite)
                FSession->Query("SELECT pg_advisory_unlock(?::bigint)", {TSqlValue(FSiteKey)});
            // Gone at once: its claims need not wait for the grace.
            FSession->Query("UPDATE SiteInstances SET Role = 'stopped', SeenAt = 0 WHERE Instance = ?",
                            {TSqlValue(FOptions.Instance)});
        } catch (const ELedgerSql&) {
            // Closing the session below lets the locks go all the same.
        }
    }
    DropSession();
    FRole = TSiteRole::Standby;
}

// Any running claim this instance holds on the row goes back to waiting first, because the state
// rules of ILedgerStore refuse MarkWaiting on a running row. A row another instance holds is left
// as it is.
TLedgerStatus TPgLedger::MarkWaiting(const TPeriodKey& key, const TAttemptInfo& info, std::string_view reason)
{
    const TLedgerStatus released = WithWriter("record a waiting period", [&](ILedgerSession& s) {
        TSqlParams params;
        AddKeyParams(params, key);
        params.emplace_back(FOptions.Instance);
        s.Query("UPDATE Periods SET State = 'waiting' WHERE GroupId = ? AND PeriodStart = ? AND State = 'running' "
                "AND ClaimedBy = ?",
                params);
        return TLedgerStatus::Success();
    });
    if (!released.Ok())
        return released;
    return TLedgerSqlStore::MarkWaiting(key, info, reason);
}

// Each instance keeps its own values on the shared server, e.g. the name "tick" of instance "a" is
// stored as "a/tick".
TLedgerStatus TPgLedger::ReadValue(std::string_view name, std::string& value)
{
    return TLedgerSqlStore::ReadValue(FOptions.Instance + "/" + std::string(name), value);
}

TLedgerStatus TPgLedger::WriteValue(std::string_view name, std::string_view value)
{
    return TLedgerSqlStore::WriteValue(FOptions.Instance + "/" + std::string(name), value);
}

// Runs in one transaction on the role session, so the row lock and the liveness locks belong to
// the same session.
TLedgerStatus TPgLedger::ClaimPeriod(const TPeriodKey& key, const TAttemptInfo& info, bool again, TClaim& claim)
{
    claim = TClaim{};
    std::lock_guard lock(FSessionLock);
    // A standby that does not share work claims nothing; with ShareWork, every instance that has
    // not resigned may claim.
    if (FResigned || (!FOptions.ShareWork && !FHoldsSite)) {
        claim.Outcome = TClaimOutcome::NotActive;
        return TLedgerStatus::Success();
    }
    // The role session exists only after a successful poll, so nothing is claimed before it
    // connects.
    if (!FSession)
        return {TLedgerStatus::TCode::Failed, "The period ledger cannot claim " + LedgerKeyText(key) +
                                                  ": this instance is not connected to the ledger server; its next "
                                                  "poll connects it. The period is not made meanwhile."};
    const std::string& me = FOptions.Instance;
    try {
        TSqlTransaction t(*FSession);
        TSqlParams insert;
        AddKeyParams(insert, key);
        insert.emplace_back(std::int64_t{info.GroupNumber});
        insert.emplace_back(CapLedgerText(info.ReportKey, kMaxLedgerText));
        insert.emplace_back(CapLedgerText(info.ReportTitle, kMaxLedgerText));
        insert.emplace_back(RoundToMillisecond(info.DataStart));
        insert.emplace_back(RoundToMillisecond(info.DataEnd));
        insert.emplace_back(me);
        // A new row is inserted already running and claimed by this instance; ON CONFLICT leaves
        // an existing row to the steps below.
        const TSqlResult made = FSession->Query(
            "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, DataEnd, "
            "State, ClaimedBy) VALUES (?, ?, ?, ?, ?, ?, ?, 'running', ?) "
            "ON CONFLICT (GroupId, PeriodStart) DO NOTHING",
            insert);
        // Exactly one inserted row means nobody had the period: it is this instance's.
        if (made.Changed == 1) {
            t.Commit();
            return TLedgerStatus::Success();
        }
        // The row is there (a concurrent insert has committed by now): lock it
        // and look at who holds it.
        TSqlParams look{TSqlValue(static_cast<double>(GraceSeconds()))};
        // The grace goes first because AliveSql's ? comes in the select list, before the two of
        // the WHERE clause.
        AddKeyParams(look, key);
        const TSqlResult r = FSession->Query("SELECT State, ClaimedBy, DeliveredBy, LastAttempt, " +
                                                 AliveSql("Periods.ClaimedBy") +
                                                 " FROM Periods WHERE GroupId = ? AND PeriodStart = ? FOR UPDATE",
                                             look);
        if (r.Rows.empty())
            throw ELedgerSql(kError, "the period's row went while it was claimed");
        const TSqlRow& row = r.Rows[0];
        const std::string state = row.Text(0), holder = row.Text(1);
        // An empty period counts as made just as a delivered one does, so the group moves on
        // without making it again.
        const bool isMade = state == "delivered" || state == "incomplete" || state == "empty";
        const bool alive = row.Int(4) != 0;
        // With `again`, a made period falls through and is claimed once more.
        if (isMade && !again) {
            t.Commit();
            claim.Outcome = TClaimOutcome::Made;
            claim.Holder = row.Text(2);
            return TLedgerStatus::Success();
        }
        // A holder counts as alive while its liveness lock is granted or it polled within the
        // grace.
        if (state == "running" && holder != me && alive) {
            t.Commit();
            claim.Outcome = TClaimOutcome::HeldElsewhere;
            claim.Holder = holder;
            return TLedgerStatus::Success();
        }
        // The holder is gone: this instance takes the row over and reports the gone attempt's
        // start so the job can check for its file.
        if (state == "running" && holder != me) {
            claim.TookOver = true;
            claim.Holder = holder;
            claim.LastAttempt = row.OptReal(3);
        }
        // Reached for a new claim on a waiting, failed, own running, gone holder's or re-run made
        // row, each set to running under this instance.
        TSqlParams take{TSqlValue(me)};
        AddKeyParams(take, key);
        FSession->Query("UPDATE Periods SET State = 'running', ClaimedBy = ? WHERE GroupId = ? AND PeriodStart = ?",
                        take);
        t.Commit();
        return TLedgerStatus::Success();
    } catch (const ELedgerSql& e) {
        const std::string server = FSession->Server();
        // After a lost connection the site and liveness locks are gone, so the role becomes
        // Unreachable until the next poll connects again.
        if (e.Code == kLost) {
            // The locks went with the session: this instance is nobody until
            // its next poll connects again.
            DropSession();
            FRole = TSiteRole::Unreachable;
        }
        claim = TClaim{};
        return {TLedgerStatus::TCode::Failed, ServerText(server) + " cannot claim " + LedgerKeyText(key) + ": " +
                                                  e.what() + ". " + Advice(e.Code) + " The period is not made now."};
    }
}

}  // namespace mv
