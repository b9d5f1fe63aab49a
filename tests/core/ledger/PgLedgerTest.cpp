// The period ledger on the test services' PostgreSQL server: the operations
// the SQLite file has (the same behaviours, LedgerBehaviours.h), the schema
// and its refusals, the site's roles, the claims that keep instances apart,
// and what a lost connection or hostile text does. Each test works in a
// schema of its own, so it has a site (and a site lock) of its own.
#include "core/ledger/PgLedger.h"

#include "LedgerBehaviours.h"
#include "platform/odbc/TestServices.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mv {
namespace {

using namespace ::mv::ledgertest;
using test::TServices;

std::string Quoted(const std::string& value)
{
    std::string out = "'";
    for (const char ch : value) {
        if (ch == '\'' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "'";
}

// The test's own connection, for what the program never does (schemas,
// setting the clock back in a row).
class TAdmin {
public:
    explicit TAdmin(const std::string& conninfo) : FConn(PQconnectdb(conninfo.c_str()))
    {
        if (PQstatus(FConn) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(FConn));
        PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
    }
    ~TAdmin() { PQfinish(FConn); }
    TAdmin(const TAdmin&) = delete;
    TAdmin& operator=(const TAdmin&) = delete;

    // The first value of the statement's result ("" when it has none).
    std::string Value(const std::string& sql)
    {
        PGresult* r = PQexec(FConn, sql.c_str());
        const auto status = PQresultStatus(r);
        std::string out;
        if (status == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0)
            out = PQgetvalue(r, 0, 0);
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            throw std::runtime_error(sql + ": " + error);
        return out;
    }

private:
    PGconn* FConn;
};

// Waits for something the server does on its own time (a closed session's
// backend lets its locks go after the client has gone): at most five seconds.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A schema of its own on the test server, dropped at the end.
class PgSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TServices& s = TServices::Get();
        Server = "host=" + Quoted(s["MV_PG_HOST"]) + " port=" + Quoted(s["MV_PG_PORT"]) + " dbname=" +
                 Quoted(s["MV_PG_DATABASE"]) + " user=" + Quoted(s["MV_PG_USER"]) + " password=" +
                 Quoted(s["MV_PG_PASSWORD"]);
        std::random_device device;
        Schema = "t_" + std::to_string(std::mt19937_64(device())() % 1000000000000ULL);
        Admin = std::make_unique<TAdmin>(Server);
        Admin->Value("CREATE SCHEMA " + Schema);
        Admin->Value("SET search_path TO " + Schema);
    }
    void TearDown() override
    {
        if (Admin)
            Admin->Value("DROP SCHEMA " + Schema + " CASCADE");
    }

    std::string Conninfo(const std::string& extra = "") const
    {
        return Server + " options=" + Quoted("-csearch_path=" + Schema) + (extra.empty() ? "" : " " + extra);
    }
    TPgLedgerOptions Options(const std::string& name, bool share = false, int poll = 1) const
    {
        return {Conninfo(), name, share, poll};
    }
    std::unique_ptr<TPgLedger> Opened(const TPgLedgerOptions& options)
    {
        auto l = std::make_unique<TPgLedger>(options);
        const auto r = l->Open();
        EXPECT_TRUE(r.Open) << r.Message;
        EXPECT_EQ(r.Message, "");
        return l;
    }
    std::unique_ptr<TPgLedger> Opened(const std::string& name, bool share = false)
    {
        return Opened(Options(name, share));
    }
    // The server started within the grace: every instance counts as alive
    // until that has passed (a test run right after the server started).
    void PastTheServersStart(int graceSeconds)
    {
        const double age = std::stod(Admin->Value(
            "SELECT extract(epoch FROM clock_timestamp() - pg_postmaster_start_time())::double precision"));
        if (age < graceSeconds + 0.2)
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((graceSeconds + 0.2 - age) * 1000)));
    }

    std::string Server;
    std::string Schema;
    std::unique_ptr<TAdmin> Admin;
};

// The behaviours of the SQLite file, on the server.
class PgLedgerOps : public PgSite {
protected:
    void SetUp() override
    {
        PgSite::SetUp();
        Ledger = Opened("ops");
    }
    std::unique_ptr<TPgLedger> Ledger;
};

TEST_F(PgLedgerOps, StateTransitions) { StateTransitions(*Ledger); }
TEST_F(PgLedgerOps, RefusalsSayWhatAndWhy) { RefusalsSayWhatAndWhy(*Ledger); }
TEST_F(PgLedgerOps, AttemptsOutputAndAfterRun) { AttemptsOutputAndAfterRun(*Ledger); }
TEST_F(PgLedgerOps, PeriodStartMatchesToTheMillisecond) { PeriodStartMatchesToTheMillisecond(*Ledger); }
TEST_F(PgLedgerOps, PagingAndFiltersOnThousandsOfRows) { PagingAndFiltersOnThousandsOfRows(*Ledger); }
TEST_F(PgLedgerOps, WaitingIncompleteRetryValuesStreaksOutbox) { WaitingIncompleteRetryValuesStreaksOutbox(*Ledger); }

// The server refuses NUL bytes and bytes that are not UTF-8 in text; they
// are stored replaced, and the record is never refused for them. Quotes and
// placeholders go in as values.
TEST_F(PgLedgerOps, HostileTextIsStoredNotRefused)
{
    const std::string kReplaced = "\xEF\xBF\xBD";
    const struct {
        const char* Label;
        std::string Text;
        std::string Stored;
    } kCases[] = {
        {"quotes and SQL", "it's \"quoted\"'); DROP TABLE Periods; --", "it's \"quoted\"'); DROP TABLE Periods; --"},
        {"a NUL inside", std::string("before\0after", 12), "before" + kReplaced + "after"},
        {"not UTF-8", "\xff\xfe\xc3(", kReplaced + kReplaced + kReplaced + "("},
        {"UTF-8 and a symbol", "Niederschlag \xc3\xa4 \xe2\x82\xac \xf0\x9f\x8c\xa7",
         "Niederschlag \xc3\xa4 \xe2\x82\xac \xf0\x9f\x8c\xa7"},
        {"percent and placeholders", "%s %n ? $1 :name", "%s %n ? $1 :name"},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        const TPeriodKey key{"id " + c.Text, kNow - ++n};
        TAttemptInfo info = Info();
        info.ReportTitle = c.Text;
        ASSERT_TRUE(Ledger->BeginAttempt(key, info, kNow).Ok());
        const TLedgerStatus failed = Ledger->RecordFailed(key, c.Text);
        ASSERT_TRUE(failed.Ok()) << failed.Message;
        TLedgerRow row;
        ASSERT_TRUE(Ledger->Find(key, row).Ok());
        EXPECT_EQ(row.Key.GroupId, "id " + c.Stored);
        EXPECT_EQ(row.Attempt.ReportTitle, c.Stored);
        EXPECT_EQ(row.LastError, c.Stored);
    }
    EXPECT_EQ(Admin->Value("SELECT COUNT(*) FROM Periods"), std::to_string(n));
}

TEST(PgDialect, TranslatesWholeWordsOutsideQuotes)
{
    const struct {
        const char* Label;
        const char* Sql;
        const char* Expected;
    } kCases[] = {
        {"types", "A REAL NOT NULL, B INTEGER", "A DOUBLE PRECISION NOT NULL, B BIGINT"},
        {"lower case", "a real, b integer", "a DOUBLE PRECISION, b BIGINT"},
        {"identity key", "Id   INTEGER PRIMARY KEY,\n Channel TEXT", "Id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,\n Channel TEXT"},
        {"other integer keys stay keys", "Nr INTEGER PRIMARY KEY", "Nr BIGINT PRIMARY KEY"},
        {"parts of words", "RealTime REALLY INTEGERS Ideal", "RealTime REALLY INTEGERS Ideal"},
        {"quoted text", "DEFAULT 'REAL INTEGER'", "DEFAULT 'REAL INTEGER'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(PgDialect(c.Sql), c.Expected);
    }
    EXPECT_EQ(PgPlaceholders("a = ? AND b IN ('?', ?) AND c = ?"), "a = $1 AND b IN ('?', $2) AND c = $3");
}

TEST(PgDialect, TextIsMadeValidUtf8)
{
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* Label;
        std::string Text;
        std::string Expected;
    } kCases[] = {
        {"plain", "abc", "abc"},
        {"NUL", std::string("a\0b", 3), "a" + r + "b"},
        {"2, 3 and 4 bytes", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x8c\xa7", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x8c\xa7"},
        {"overlong", "\xc0\xaf", r + r},
        {"overlong 3 bytes", "\xe0\x80\xaf", r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"cut sequence at the end", "a\xe2\x82", "a" + r + r},
        {"stray continuation", "\x80z", r + "z"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(PgText(c.Text), c.Expected);
    }
}

// From an empty schema to the program's version, with the server's types;
// a schema of a newer program is refused and left as it is.
TEST_F(PgSite, MigratesFromNothingAndRefusesANewerSchema)
{
    auto ledger = Opened("a");
    EXPECT_EQ(Admin->Value("SELECT Version FROM LedgerSchema"), std::to_string(kLedgerSchemaVersion));
    EXPECT_EQ(Admin->Value("SELECT data_type FROM information_schema.columns WHERE table_schema = '" + Schema +
                           "' AND table_name = 'periods' AND column_name = 'periodstart'"),
              "double precision");
    EXPECT_EQ(Admin->Value("SELECT is_identity FROM information_schema.columns WHERE table_schema = '" + Schema +
                           "' AND table_name = 'outbox' AND column_name = 'id'"),
              "YES");
    ASSERT_TRUE(ledger->BeginAttempt(Key(), Info(), kNow).Ok());
    ledger.reset();

    // Opened again: nothing to do.
    ledger = Opened("a");
    EXPECT_EQ(Admin->Value("SELECT COUNT(*) FROM LedgerSchema"), "1");
    ledger.reset();

    Admin->Value("UPDATE LedgerSchema SET Version = " + std::to_string(kLedgerSchemaVersion + 1));
    TPgLedger newer(Options("a"));
    const auto r = newer.Open();
    EXPECT_FALSE(r.Open);
    const std::string server = TServices::Get()["MV_PG_HOST"] + ":" + TServices::Get()["MV_PG_PORT"] + "/" +
                               TServices::Get()["MV_PG_DATABASE"];
    EXPECT_EQ(r.Message, "The period ledger on the server \"" + server +
                             "\" was written by a newer version of the program (ledger version " +
                             std::to_string(kLedgerSchemaVersion + 1) + ", this program knows up to " +
                             std::to_string(kLedgerSchemaVersion) +
                             "). Use that version of the program. No period is recorded or claimed until it opens.");
    EXPECT_EQ(newer.Find(Key(), *std::make_unique<TLedgerRow>()).Message, r.Message);
    EXPECT_EQ(Admin->Value("SELECT COUNT(*) FROM Periods"), "1");
}

// A step that fails leaves the schema at the version before it; instances
// that start at once migrate once between them.
TEST_F(PgSite, MigrationStepsRunWholeAndOnce)
{
    auto steps = LedgerMigrations();
    steps.push_back({"ALTER TABLE Periods ADD COLUMN Note TEXT NOT NULL DEFAULT 'v5'"});
    steps.push_back({"CREATE TABLE Half (x INTEGER); SELECT nonsense FROM nowhere"});
    {
        TPgLedger failing(Options("a"), steps);
        const auto r = failing.Open();
        EXPECT_FALSE(r.Open);
        EXPECT_NE(r.Message.find("cannot be opened: relation \"nowhere\" does not exist. Check the server's log"),
                  std::string::npos)
            << r.Message;
    }
    EXPECT_EQ(Admin->Value("SELECT Version FROM LedgerSchema"), std::to_string(kLedgerSchemaVersion + 1));
    EXPECT_EQ(Admin->Value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + Schema +
                           "' AND table_name = 'half'"),
              "0");

    steps.pop_back();
    steps.push_back({"CREATE TABLE Once (x INTEGER)"});  // a second run would fail: the table exists
    std::vector<std::unique_ptr<TPgLedger>> ledgers;
    for (int i = 0; i < 4; ++i)
        ledgers.push_back(std::make_unique<TPgLedger>(Options("i" + std::to_string(i)), steps));
    std::vector<TPgLedger::TOpenResult> results(ledgers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ledgers.size(); ++i)
        threads.emplace_back([&, i] { results[i] = ledgers[i]->Open(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(r.Open) << r.Message;
    EXPECT_EQ(Admin->Value("SELECT Version FROM LedgerSchema"), std::to_string(kLedgerSchemaVersion + 2));
}

TEST_F(PgSite, BadConnectionStringsSayWhatIsWrong)
{
    const struct {
        const char* Label;
        std::string Conninfo;
        std::string Expected;
    } kCases[] = {
        {"not key=value", "host=db.example nonsense",
         "The connection string of the ledger server (LedgerServer in the schedule file) cannot be read: missing "
         "\"=\" after \"nonsense\" in connection info string. Write it as libpq's key=value pairs (host=... "
         "dbname=... user=...) or as a postgresql:// URI. No period is recorded or claimed until it opens."},
        {"unknown key", "hots=db.example",
         "The connection string of the ledger server (LedgerServer in the schedule file) cannot be read: invalid "
         "connection option \"hots\". Write it as libpq's key=value pairs (host=... dbname=... user=...) or as a "
         "postgresql:// URI. No period is recorded or claimed until it opens."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TPgLedger ledger({c.Conninfo, "a"});
        const auto r = ledger.Open();
        EXPECT_FALSE(r.Open);
        EXPECT_EQ(r.Message, c.Expected);
    }

    // No server there: the message names it (never the password) and says what to do.
    TPgLedger nobody({"host=127.0.0.1 port=1 dbname=site user=u password=s3cret-pw", "a"});
    const auto r = nobody.Open();
    EXPECT_FALSE(r.Open);
    EXPECT_EQ(r.Message.rfind("The period ledger on the server \"127.0.0.1:1/site\" cannot be opened: ", 0), 0u)
        << r.Message;
    EXPECT_NE(r.Message.find("Check that the server runs and that this machine reaches it"), std::string::npos);
    EXPECT_EQ(r.Message.find("s3cret"), std::string::npos);
    EXPECT_EQ(nobody.PollRole().Role, TSiteRole::Unreachable);
    TClaim claim;
    ASSERT_TRUE(nobody.ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::NotActive);
}

// One instance is active; the other takes over at its next poll when the
// first resigns, and when the first's session just ends.
TEST_F(PgSite, OneActiveAndATakeOverWithinOnePoll)
{
    auto a = Opened("a");
    auto b = Opened("b");
    TRolePoll pa = a->PollRole();
    EXPECT_EQ(pa.Role, TSiteRole::Active) << pa.Message;
    EXPECT_EQ(pa.ActiveInstance, "a");
    TRolePoll pb = b->PollRole();
    EXPECT_EQ(pb.Role, TSiteRole::Standby) << pb.Message;
    EXPECT_EQ(pb.ActiveInstance, "a");
    EXPECT_EQ(a->PollRole().Role, TSiteRole::Active);
    EXPECT_EQ(b->Role(), TSiteRole::Standby);

    a->Resign();
    pb = b->PollRole();
    EXPECT_EQ(pb.Role, TSiteRole::Active);
    EXPECT_EQ(pb.ActiveInstance, "b");
    EXPECT_EQ(Admin->Value("SELECT Role FROM SiteInstances WHERE Instance = 'a'"), "stopped");

    // A plain end (a crash, a lost network): the session's lock goes with it.
    auto c = Opened("c");
    EXPECT_EQ(c->PollRole().Role, TSiteRole::Standby);
    b.reset();
    ASSERT_TRUE(Eventually([&] { return c->PollRole().Role == TSiteRole::Active; }));
    EXPECT_EQ(c->PollRole().ActiveInstance, "c");

    // Another schema is another site: its first instance is active too.
    PGconn* other = PQconnectdb(Server.c_str());
    PQclear(PQexec(other, ("CREATE SCHEMA " + Schema + "_2").c_str()));
    {
        TPgLedger elsewhere({Server + " options=" + Quoted("-csearch_path=" + Schema + "_2"), "d", false, 1});
        ASSERT_TRUE(elsewhere.Open().Open);
        EXPECT_EQ(elsewhere.PollRole().Role, TSiteRole::Active);
    }
    PQclear(PQexec(other, ("DROP SCHEMA " + Schema + "_2 CASCADE").c_str()));
    PQfinish(other);
}

// Claims: the active instance makes a period, a sharing standby finds it
// held while it runs and made after; a standby that does not share makes
// nothing; a failed period may be taken by another live instance.
TEST_F(PgSite, ClaimsKeepInstancesApart)
{
    auto a = Opened("a");
    auto b = Opened("b", /*share=*/true);
    auto c = Opened("c");
    ASSERT_EQ(a->PollRole().Role, TSiteRole::Active);
    ASSERT_EQ(b->PollRole().Role, TSiteRole::Standby);
    ASSERT_EQ(c->PollRole().Role, TSiteRole::Standby);

    TClaim claim;
    ASSERT_TRUE(c->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::NotActive);
    ASSERT_TRUE(a->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Claimed);
    EXPECT_FALSE(claim.TookOver);
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::HeldElsewhere);
    EXPECT_EQ(claim.Holder, "a");
    ASSERT_TRUE(a->BeginAttempt(Key(), Info(), kNow).Ok());
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), true, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::HeldElsewhere);  // even asked again: it runs
    ASSERT_TRUE(a->RecordDelivered(Key(), FileOutput()).Ok());
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Made);
    EXPECT_EQ(claim.Holder, "a");
    TLedgerRow row;
    ASSERT_TRUE(b->Find(Key(), row).Ok());
    EXPECT_EQ(row.DeliveredBy, "a");
    EXPECT_EQ(row.ClaimedBy, "a");
    EXPECT_EQ(row.Attempts, 1);
    // "Run Again" makes a made period once more.
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), true, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Claimed);
    ASSERT_TRUE(b->Find(Key(), row).Ok());
    EXPECT_EQ(row.ClaimedBy, "b");

    // A failed period of a live instance may be made by another.
    const TPeriodKey failed = Key("g-8");
    ASSERT_TRUE(a->ClaimPeriod(failed, Info(8), false, claim).Ok());
    ASSERT_TRUE(a->BeginAttempt(failed, Info(8), kNow).Ok());
    ASSERT_TRUE(a->RecordFailed(failed, "no data").Ok());
    ASSERT_TRUE(b->ClaimPeriod(failed, Info(8), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Claimed);
    EXPECT_FALSE(claim.TookOver);

    // Start-up leaves another live instance's running rows alone.
    std::vector<TLedgerRow> running;
    ASSERT_TRUE(a->RunningPeriods(running).Ok());
    EXPECT_TRUE(running.empty());
    ASSERT_TRUE(b->RunningPeriods(running).Ok());
    EXPECT_EQ(running.size(), 2u);
}

// Two instances claim the same periods at the same moment: each period
// goes to exactly one of them.
TEST_F(PgSite, ConcurrentClaimsGiveExactlyOneClaimed)
{
    auto a = Opened("a");
    auto b = Opened("b", /*share=*/true);
    ASSERT_EQ(a->PollRole().Role, TSiteRole::Active);
    ASSERT_EQ(b->PollRole().Role, TSiteRole::Standby);
    constexpr int kPeriods = 40;
    std::vector<TClaimOutcome> outcomes[2];
    std::atomic<int> ready{0};
    const auto claimAll = [&](TPgLedger& ledger, std::vector<TClaimOutcome>& out) {
        ++ready;
        while (ready < 2) {
        }
        for (int i = 0; i < kPeriods; ++i) {
            TClaim claim;
            const TLedgerStatus st = ledger.ClaimPeriod(Key("g-7", kNow - i * kHour), Info(), false, claim);
            out.push_back(st.Ok() ? claim.Outcome : TClaimOutcome::NotActive);
        }
    };
    std::thread ta([&] { claimAll(*a, outcomes[0]); });
    std::thread tb([&] { claimAll(*b, outcomes[1]); });
    ta.join();
    tb.join();
    ASSERT_EQ(outcomes[0].size(), static_cast<std::size_t>(kPeriods));
    ASSERT_EQ(outcomes[1].size(), static_cast<std::size_t>(kPeriods));
    for (int i = 0; i < kPeriods; ++i) {
        SCOPED_TRACE("period " + std::to_string(i));
        const int claimed = (outcomes[0][i] == TClaimOutcome::Claimed) + (outcomes[1][i] == TClaimOutcome::Claimed);
        const int held = (outcomes[0][i] == TClaimOutcome::HeldElsewhere) +
                         (outcomes[1][i] == TClaimOutcome::HeldElsewhere);
        EXPECT_EQ(claimed, 1);
        EXPECT_EQ(held, 1);
    }
}

// An instance that is gone (its session ended, its last poll older than the
// grace) leaves a running period: another instance takes it over and learns
// when that attempt began. Within the grace it is still held.
TEST_F(PgSite, AGoneInstancesRunningPeriodIsTakenOver)
{
    auto a = Opened("a");
    auto b = Opened("b", /*share=*/true);
    ASSERT_EQ(a->PollRole().Role, TSiteRole::Active);
    ASSERT_EQ(b->PollRole().Role, TSiteRole::Standby);
    TClaim claim;
    ASSERT_TRUE(a->ClaimPeriod(Key(), Info(), false, claim).Ok());
    ASSERT_TRUE(a->BeginAttempt(Key(), Info(), kNow - kHour).Ok());
    a.reset();  // no Resign: as after a crash

    // Its last poll is recent: held for the grace.
    ASSERT_TRUE(Eventually([&] { return b->PollRole().Role == TSiteRole::Active; }));
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::HeldElsewhere);
    EXPECT_EQ(claim.Holder, "a");
    std::vector<TLedgerRow> running;
    ASSERT_TRUE(b->RunningPeriods(running).Ok());
    EXPECT_TRUE(running.empty());

    // Its last poll set back past the grace.
    PastTheServersStart(b->GraceSeconds());
    Admin->Value("UPDATE SiteInstances SET SeenAt = SeenAt - 60 WHERE Instance = 'a'");
    ASSERT_TRUE(b->RunningPeriods(running).Ok());
    ASSERT_EQ(running.size(), 1u);
    ASSERT_TRUE(b->ClaimPeriod(Key(), Info(), false, claim).Ok());
    EXPECT_EQ(claim.Outcome, TClaimOutcome::Claimed);
    EXPECT_TRUE(claim.TookOver);
    EXPECT_EQ(claim.Holder, "a");
    EXPECT_EQ(claim.LastAttempt, RoundToMillisecond(kNow - kHour));
    TLedgerRow row;
    ASSERT_TRUE(b->Find(Key(), row).Ok());
    EXPECT_EQ(row.ClaimedBy, "b");
}

// The server ends the program's sessions (a restart, an administrator): an
// operation resets its connection and goes on; the site's role is lost with
// the session and taken again at the next poll.
TEST_F(PgSite, ALostConnectionIsResetAndTheRoleTakenAgain)
{
    const std::string app = "mv_" + Schema;
    auto a = std::make_unique<TPgLedger>(TPgLedgerOptions{Conninfo("application_name=" + app), "a", false, 1});
    ASSERT_TRUE(a->Open().Open);
    ASSERT_EQ(a->PollRole().Role, TSiteRole::Active);
    ASSERT_TRUE(a->BeginAttempt(Key(), Info(), kNow).Ok());
    EXPECT_EQ(Admin->Value("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = '" + app + "'"), "3");
    Admin->Value("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app + "'");
    ASSERT_TRUE(Eventually([&] {
        return Admin->Value("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = '" + app + "'") == "0";
    }));

    const TLedgerStatus delivered = a->RecordDelivered(Key(), FileOutput());
    EXPECT_TRUE(delivered.Ok()) << delivered.Message;
    TLedgerRow row;
    const TLedgerStatus found = a->Find(Key(), row);
    ASSERT_TRUE(found.Ok()) << found.Message;
    EXPECT_EQ(row.State, TLedgerState::Delivered);
    EXPECT_EQ(row.DeliveredBy, "a");

    const TRolePoll lost = a->PollRole();
    EXPECT_EQ(lost.Role, TSiteRole::Unreachable);
    EXPECT_NE(lost.Message.find("cannot be reached for the site's roles"), std::string::npos) << lost.Message;
    EXPECT_EQ(a->Role(), TSiteRole::Unreachable);
    EXPECT_EQ(a->PollRole().Role, TSiteRole::Active);
}

}  // namespace
}  // namespace mv
