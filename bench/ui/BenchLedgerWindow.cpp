// The "Period Ledger" window over a ledger of 1,000,000 periods (4 groups,
// hourly, a mix of states with gaps), on Qt's offscreen platform:
//  - first paint: the window made, shown, and the event loop run until its
//    table has painted;
//  - filter change: a filter control changed until the table has painted again.
// Medians of several runs. Goal: under 0.5 s each.
//
//   bench_ui_ledger [--runs 5] [--rows 1000000] [--shots DIR]
//
// --shots DIR also saves pictures of the window (whole, filtered to failed
// periods, a strip cell clicked, after an audit, and without a ledger) as
// PNG files in DIR. The audit finds every delivered file missing (the
// ledger names files that were never written): take it with a few thousand
// --rows.
//
// The ledger is made by the store (its schema), then filled in one
// transaction straight through libsqlite3: a million calls of the store's
// own would measure its commits, not the window.
#include "core/ledger/SqliteLedger.h"
#include "core/runtime/Runtime.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "ui/ledger/PeriodLedger.h"
#include "ui/ledger/LedgerTableModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QPushButton>
#include <QTableView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace mv;

constexpr int kGroups = 4;

// The runtime as far as the window asks it.
struct TBenchRuntime final : IRuntime {
    ILedgerStore* Store = nullptr;
    void RebuildRunQueue() override {}
    void RunTimerTick() override {}
    void StartProcessNow(IStartNowDialog&) override {}
    void StopProcess() override {}
    void RemoveGroup(const TVidUduzadevGroupItem&) override {}
    void Shutdown() override {}
    bool IsDatabaseConnected() const override { return false; }
    bool StartupConnect() override { return false; }
    bool Connect(ILoginDialog&) override { return false; }
    void Disconnect() override {}
    std::string DataSource() const override { return {}; }
    odbc::TConnection* Connection() override { return nullptr; }
    ILedgerStore* Ledger() override { return Store; }
    void RunPeriodsAgain(const std::vector<TPeriodKey>&) override {}
    void ConfirmClock(std::string_view) override {}
};

bool Check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// `rows` hourly periods over kGroups groups, newest ending an hour before
// `now`: 1 in 50 failed, 1 in 97 empty, 1 in 200 missing (a gap), the
// newest two of each group waiting and running, the rest delivered.
bool Fill(const std::string& path, std::int64_t rows, TDateTime now) {
    sqlite3* db = nullptr;
    if (!Check(sqlite3_open(path.c_str(), &db), db, "open")) return false;
    bool ok = Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* s = nullptr;
    ok = ok && Check(sqlite3_prepare_v2(db,
                                        "INSERT INTO Periods (GroupId, PeriodStart, GroupNumber, ReportKey, "
                                        "ReportTitle, DataStart, DataEnd, State, Attempts, FirstAttempt, LastAttempt, "
                                        "OutputPath, OutputSize, DataRows, LastError) "
                                        "VALUES (?, ?, ?, 'R', 'Rain', ?, ?, ?, 1, ?, ?, ?, ?, ?, ?)",
                                        -1, &s, nullptr),
                     db, "prepare");
    const TDateTime hour = 1.0 / 24;
    const TDateTime newest = std::floor(now * 24) / 24 - hour;
    const std::int64_t perGroup = rows / kGroups;
    for (int g = 0; ok && g < kGroups; ++g) {
        const std::string id = "bench-group-" + std::to_string(g + 1);
        for (std::int64_t i = 0; ok && i < perGroup; ++i) {
            if (i % 200 == 7) continue;
            const TDateTime start = RoundToMillisecond(newest - static_cast<double>(i) * hour);
            const char* state = i == 0 ? "running" : i == 1 ? "waiting" : i % 50 == 3 ? "failed"
                              : i % 97 == 5 ? "empty" : "delivered";
            const bool delivered = std::string(state) == "delivered";
            const std::string file = "/srv/reports/g" + std::to_string(g + 1) + "/" + std::to_string(i) + ".pdf";
            sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 2, start);
            sqlite3_bind_int(s, 3, g + 1);
            sqlite3_bind_double(s, 4, start);
            sqlite3_bind_double(s, 5, start + hour);
            sqlite3_bind_text(s, 6, state, -1, SQLITE_STATIC);
            sqlite3_bind_double(s, 7, start + hour);
            sqlite3_bind_double(s, 8, start + hour);
            sqlite3_bind_text(s, 9, delivered ? file.c_str() : "", -1, SQLITE_TRANSIENT);
            if (delivered) sqlite3_bind_int64(s, 10, 20000 + i % 1000);
            else sqlite3_bind_null(s, 10);
            sqlite3_bind_int64(s, 11, 96 + i % 7);
            sqlite3_bind_text(s, 12, std::string(state) == "failed" ? "Error 1204: no answer" : "", -1, SQLITE_STATIC);
            ok = Check(sqlite3_step(s), db, "insert");
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    ok = ok && Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return ok;
}

// Runs `step`, then the event loop until the table's viewport has painted;
// milliseconds from the start of `step`.
double UntilPainted(QWidget* viewport, const std::function<void()>& step) {
    struct TPainted : QObject {
        QWidget* Target = nullptr;
        bool Seen = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == Target && e->type() == QEvent::Paint) Seen = true;
            return false;
        }
    } filter;
    filter.Target = viewport;
    qApp->installEventFilter(&filter);
    const auto started = Clock::now();
    step();
    while (!filter.Seen) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    qApp->removeEventFilter(&filter);
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::int64_t rows = 1000000;
    std::string shots;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--shots") shots = argv[i + 1];
        else if (a == "--rows") rows = std::max<std::int64_t>(kGroups, std::atoll(argv[i + 1]));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    char tmpl[] = "/tmp/mv-bench-ledger-XXXXXX";
    const std::string dir = std::string(mkdtemp(tmpl)) + "/";
    const std::string path = dir + kLedgerFileName;
    const TDateTime now = CurrentClock().Now();
    {
        TSqliteLedger schema(path);
        if (!schema.Open(now).Open) return 1;
    }
    const auto fillStarted = Clock::now();
    if (!Fill(path, rows, now)) return 1;
    std::printf("filled %lld periods in %.1f s\n", static_cast<long long>(rows),
                std::chrono::duration<double>(Clock::now() - fillStarted).count());

    TSqliteLedger ledger(path);
    const auto opened = ledger.Open(now);
    if (!opened.Open) {
        std::fprintf(stderr, "%s\n", opened.Message.c_str());
        return 1;
    }
    TBenchRuntime runtime;
    runtime.Store = &ledger;
    TVidUduzadevGroups groups;
    for (int g = 0; g < kGroups; ++g) {
        auto item = std::make_unique<TVidUduzadevGroupItem>(now);
        item->RGIndex = g + 1;
        item->GroupId = "bench-group-" + std::to_string(g + 1);
        item->IntType = TIntervalKind::OneHour;
        item->Report.Title = "Rain " + std::to_string(g + 1);
        groups.Add(std::move(item));
    }

    std::vector<double> firstPaint;
    for (int r = 0; r < runs; ++r) {
        std::unique_ptr<ui::TfrmPeriodLedger> w;
        // The viewport is made in the constructor: watch for any paint of the
        // window's table, found once it exists.
        struct TAnyTablePaint : QObject {
            bool Seen = false;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Paint && o->parent() && qobject_cast<QTableView*>(o->parent())) Seen = true;
                return false;
            }
        } filter;
        app.installEventFilter(&filter);
        const auto started = Clock::now();
        w = std::make_unique<ui::TfrmPeriodLedger>(runtime, groups);
        w->resize(1100, 700);
        w->show();
        while (!filter.Seen) QApplication::processEvents(QEventLoop::AllEvents, 50);
        firstPaint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        app.removeEventFilter(&filter);
        std::printf("run %d: first paint %.0f ms (%lld rows, %d pages read)\n", r + 1, firstPaint.back(),
                    static_cast<long long>(w->FModel->Total()), w->FModel->PagesRead());
    }

    // Filter changes on one window, each followed by its repaint.
    auto w = std::make_unique<ui::TfrmPeriodLedger>(runtime, groups);
    w->resize(1100, 700);
    w->show();
    QApplication::processEvents();
    QWidget* viewport = w->grdPeriods->viewport();
    struct TChange {
        const char* Label;
        std::function<void(ui::TfrmPeriodLedger&)> Set;
        std::function<void(ui::TfrmPeriodLedger&)> Reset;
    };
    const TChange changes[] = {
        {"state failed", [](ui::TfrmPeriodLedger& x) { x.cmbState->setCurrentText("failed"); },
         [](ui::TfrmPeriodLedger& x) { x.cmbState->setCurrentIndex(0); }},
        {"group 3", [](ui::TfrmPeriodLedger& x) { x.cmbGroup->setCurrentIndex(3); },
         [](ui::TfrmPeriodLedger& x) { x.cmbGroup->setCurrentIndex(0); }},
        {"group 3, state empty",
         [](ui::TfrmPeriodLedger& x) {
             x.cmbGroup->setCurrentIndex(3);
             x.cmbState->setCurrentText("empty");
         },
         [](ui::TfrmPeriodLedger& x) {
             x.cmbGroup->setCurrentIndex(0);
             x.cmbState->setCurrentIndex(0);
         }},
        {"from a year ago",
         [](ui::TfrmPeriodLedger& x) {
             x.dtpFrom->setDate(QDate::currentDate().addYears(-1));
             x.chkFrom->setChecked(true);
         },
         [](ui::TfrmPeriodLedger& x) { x.chkFrom->setChecked(false); }},
    };
    bool met = Median(firstPaint) < 500;
    std::printf("first paint: median %.0f ms, goal < 500 ms: %s\n", Median(firstPaint),
                Median(firstPaint) < 500 ? "met" : "MISSED");
    for (const TChange& c : changes) {
        std::vector<double> times;
        std::int64_t shown = 0;
        for (int r = 0; r < runs; ++r) {
            times.push_back(UntilPainted(viewport, [&] { c.Set(*w); }));
            shown = w->FModel->Total();
            c.Reset(*w);
            QApplication::processEvents();
        }
        const double median = Median(times);
        met = met && median < 500;
        std::printf("filter %-22s median %.0f ms (%lld rows), goal < 500 ms: %s\n", c.Label, median,
                    static_cast<long long>(shown), median < 500 ? "met" : "MISSED");
    }
    if (!shots.empty()) {
        std::filesystem::create_directories(shots);
        const auto save = [&shots](QWidget& x, const char* name) {
            QApplication::processEvents();
            x.grab().save(QString::fromStdString(shots + "/" + name));
        };
        save(*w, "ledger-all.png");
        w->cmbState->setCurrentText("failed");
        save(*w, "ledger-failed.png");
        w->cmbState->setCurrentIndex(0);
        // A failed period of group 2, as a click on the strip finds it.
        const TDateTime hour = 1.0 / 24;
        const TDateTime newest = std::floor(now * 24) / 24 - hour;
        w->SelectPeriod("bench-group-2", RoundToMillisecond(newest - 53 * hour));
        save(*w, "ledger-strip-click.png");
        w->btnAuditClick();
        while (w->AuditRunning()) QApplication::processEvents(QEventLoop::AllEvents, 50);
        w->grdFindings->selectRow(1);
        save(*w, "audit.png");
        w->btnBackClick();
        runtime.Store = nullptr;
        ui::TfrmPeriodLedger none(runtime, groups);
        none.resize(700, 300);
        none.show();
        save(none, "ledger-not-open.png");
        std::printf("pictures in %s\n", shots.c_str());
    }
    w.reset();
    std::filesystem::remove_all(dir);
    return met ? 0 : 1;
}
