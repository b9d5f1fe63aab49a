// What a period costs the ledger from its claim to its record: ClaimPeriod,
// BeginAttempt and RecordDelivered of a new period, on the local SQLite file
// and on a PostgreSQL server (the site's shared ledger), one period after
// the other as one instance makes them.
//
//   MV_PG_CONNINFO='host=... dbname=... user=... password=...' bench_ledger_claim
//
// The server's store works in a schema of its own, made for the run and
// dropped after it. Without MV_PG_CONNINFO only the SQLite file is timed.
#include "core/ledger/PgLedger.h"
#include "core/ledger/SqliteLedger.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace mv;

const TDateTime kStart = EncodeDateTime(2026, 1, 1, 0, 0, 0, 0);

void MakePeriods(benchmark::State& state, ILedgerStore& ledger)
{
    const TAttemptInfo info{7, "RPT-RAIN", "Daily rain", kStart, kStart + 1};
    TDeliveredOutput out;
    out.OutputPath = "/out/rain.PDF";
    out.OutputSize = 1234;
    out.OutputSha256 = std::string(64, 'a');
    long n = 0;
    for (auto _ : state) {
        const TPeriodKey key{"g-7", kStart + static_cast<double>(++n) / 1440};
        TClaim claim;
        if (!ledger.ClaimPeriod(key, info, false, claim).Ok() || claim.Outcome != TClaimOutcome::Claimed) {
            state.SkipWithError("the claim failed");
            break;
        }
        if (!ledger.BeginAttempt(key, info, kStart).Ok() || !ledger.RecordDelivered(key, out).Ok()) {
            state.SkipWithError("the record failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteClaimBeginDeliver(benchmark::State& state)
{
    const fs::path dir = fs::temp_directory_path() / ("mv-bench-claim-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        TSqliteLedger ledger((dir / kLedgerFileName).string());
        if (!ledger.Open(kStart).Open) {
            state.SkipWithError("the ledger file does not open");
            return;
        }
        MakePeriods(state, ledger);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SqliteClaimBeginDeliver)->Unit(benchmark::kMicrosecond);

void BM_PostgresClaimBeginDeliver(benchmark::State& state)
{
    const char* conninfo = std::getenv("MV_PG_CONNINFO");
    if (!conninfo || !*conninfo) {
        state.SkipWithError("MV_PG_CONNINFO is not set: the server's store is not timed");
        return;
    }
    const std::string schema = "bench_claim_" + std::to_string(::getpid());
    PGconn* admin = PQconnectdb(conninfo);
    if (PQstatus(admin) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(admin));
        PQfinish(admin);
        return;
    }
    PQsetNoticeProcessor(admin, [](void*, const char*) {}, nullptr);
    PQclear(PQexec(admin, ("CREATE SCHEMA " + schema).c_str()));
    {
        TPgLedger ledger({std::string(conninfo) + " options='-csearch_path=" + schema + "'", "bench", false, 10});
        const auto opened = ledger.Open();
        if (!opened.Open) {
            state.SkipWithError(opened.Message.c_str());
        } else if (ledger.PollRole().Role != TSiteRole::Active) {
            state.SkipWithError("the bench instance is not active on its own site");
        } else {
            MakePeriods(state, ledger);
        }
    }
    PQclear(PQexec(admin, ("DROP SCHEMA " + schema + " CASCADE").c_str()));
    PQfinish(admin);
}
BENCHMARK(BM_PostgresClaimBeginDeliver)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
