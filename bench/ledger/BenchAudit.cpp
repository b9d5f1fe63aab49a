// The audit of a ledger whose delivered files are all unchanged: each file
// is looked at (its size) and read whole (its SHA-256), and each group's
// periods walked for gaps. Makes the files and their ledger rows in a fresh
// temporary folder, then times AuditLedger three times.
//
//   bench_ledger_audit [--files 100000] [--groups 10]
//
// The files were just written, so they are read from the page cache, as on
// a server that audits the folder it delivers to. Goal: 100,000 files in
// under 10 s on two cores.
#include "core/ledger/Audit.h"
#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"
#include "core/timing/Clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace mv;

// Ends the process with status 2 on any SQLite result other than OK, DONE or ROW, printing the
// step's name and SQLite's message. A finished insert step returns DONE, so it passes.
void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 100000, groupCount = 10;
    // Arguments are read in pairs. Unknown flags are skipped, and a trailing flag without a value
    // is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--groups") == 0)
            groupCount = std::atoi(argv[i + 1]);
    }
    // atoi gives 0 for text that is not a number, so both counts are kept in range here. Groups
    // are kept at most at the file count, so the round-robin below gives every group at least one
    // file.
    files = std::max(files, 1);
    groupCount = std::clamp(groupCount, 1, files);
    // Ceiling division gives the most periods any group gets. For example, 7 files in 3 groups
    // gives 3, and 100,000 in 10 gives 10,000.
    const int perGroup = (files + groupCount - 1) / groupCount;

    std::string tmpl = (fs::temp_directory_path() / "mvbenchaudit-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the string's buffer, so tmpl names the folder it
    // made.
    if (!::mkdtemp(tmpl.data()))
        return 2;
    const fs::path dir = tmpl;
    const std::string ledgerPath = (dir / kLedgerFileName).string();

    // Hourly periods from 01/01/2010; the clock after the last one.
    const TDateTime first = EncodeDateTime(2010, 1, 1, 0, 0, 0, 0);
    const TDateTime hour = 1.0 / 24;
    // Periods are hours as fractions of a day. owed is the start just past each group's last
    // period, rounded the same way as each row's start below.
    const TDateTime owed = RoundToMillisecond(first + perGroup * hour);
    TSimulatedClock clock(owed + 1);
    TScopedClock useClock(clock);
    {
        // The ledger is opened once through its own class and closed again at the block's end,
        // before the file is opened directly with sqlite3.
        TSqliteLedger schema(ledgerPath);
        if (!schema.Open(clock.Now()).Open)
            return 2;
    }

    const auto made = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    Check(sqlite3_open(ledgerPath.c_str(), &db), db, "open");
    // One transaction around all inserts; without it, SQLite would commit each row on its own.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, ReportTitle, DataStart, "
                             "DataEnd, State, Attempts, OutputPath, OutputSize, OutputSha256) "
                             "VALUES (?, ?, ?, 'RPT', 'Report', ?, ?, 'delivered', 1, ?, ?, ?)",
                             -1, &insert, nullptr),
          db, "prepare");
    std::int64_t totalBytes = 0;
    for (int n = 0; n < files; ++n) {
        // Files are dealt round-robin. With 10 groups, file 23 becomes period 2 of group 3.
        const int g = n % groupCount, p = n / groupCount;
        const fs::path sub = dir / ("g" + std::to_string(g)) / std::to_string(p / 1000);
        // Each group's period numbers start at 0 and rise by one, so a subfolder is made at the
        // first of its 1,000 files.
        if (p % 1000 == 0)
            fs::create_directories(sub);
        const std::string path = (sub / ("report-" + std::to_string(p) + ".csv")).string();
        {
            // 200 to 1,800 bytes, each file its own.
            std::ofstream out(path, std::ios::binary);
            const std::string line = "station " + std::to_string(n) + ";rain;" + std::to_string(n % 97) + "\n";
            // Between 8 and 71 copies of a line that names n, so the files differ in both size and
            // content.
            for (int k = 0; k < 8 + n % 64; ++k)
                out << line;
        }
        // The digest is taken after the block has closed the stream, so the row holds what the
        // audit will recompute from the disk.
        const TFileDigest d = DigestFile(path);
        totalBytes += d.Size;
        const TDateTime start = RoundToMillisecond(first + p * hour);
        const std::string id = "group-" + std::to_string(g);
        // The statement is reset before rebinding. SQLITE_TRANSIENT makes SQLite copy id and path,
        // which end with this iteration.
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, start);
        sqlite3_bind_int(insert, 3, g + 1);
        // The data run from one day before the period's start to the start itself.
        sqlite3_bind_double(insert, 4, start - 1);
        sqlite3_bind_double(insert, 5, start);
        sqlite3_bind_text(insert, 6, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, d.Size);
        sqlite3_bind_text(insert, 8, d.Sha256.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db, "insert");
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    std::printf("made %d files (%lld bytes in all, %.1f MB) and their rows in %d groups in %.1f s\n", files,
                static_cast<long long>(totalBytes), totalBytes / 1e6, groupCount,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

    TVidUduzadevGroups groups;
    for (int g = 0; g < groupCount; ++g) {
        // Each group matches its rows: the same GroupId text, RGIndex equal to the GroupNumber
        // bound above, and hourly periods ending at owed.
        auto group = std::make_unique<TVidUduzadevGroupItem>(clock.Now());
        group->GroupId = "group-" + std::to_string(g);
        group->RGIndex = g + 1;
        group->IntType = TIntervalKind::OneHour;
        group->BaseTime = 0;
        group->StartFrom = FormatDateTime("mm/dd/yyyy hh:nn:ss", owed);
        groups.Add(std::move(group));
    }

    TSqliteLedger ledger(ledgerPath);
    if (!ledger.OpenReadOnly().Open)
        return 2;
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) {
        std::vector<TAuditFinding> findings;
        const auto t0 = std::chrono::steady_clock::now();
        const TLedgerStatus status = AuditLedger(ledger, groups, {}, clock.Now(), findings);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds.push_back(s);
        std::printf("run %d: %.3f s, %zu findings%s%s\n", run + 1, s, findings.size(), status.Ok() ? "" : ": ",
                    status.Message.c_str());
        // Every file was left as written, so any finding or a bad status ends the run with status
        // 1.
        if (!status.Ok() || !findings.empty())
            return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    // After sorting three times, seconds[1] is the median.
    std::printf("audit of %d unchanged files (%.1f MB) on %u threads: median of 3 %.3f s\n", files, totalBytes / 1e6,
                std::max(1u, std::thread::hardware_concurrency()), seconds[1]);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at the end.
    fs::remove_all(dir, ec);
    return 0;
}
