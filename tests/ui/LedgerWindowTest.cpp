// The "Period Ledger" window on a real ledger file: the table that pages
// from the store, the filters and counts, the coverage strip's cells, and
// what "Run Again", "Open File" and "Forget" do and refuse, and the audit
// run from the window with "Repair Selected".
#include "UiTestSupport.h"

#include "core/ledger/FileDigest.h"
#include "core/ledger/SqliteLedger.h"
#include "core/schedule/ScheduleDataDef.h"
#include "core/timing/Clock.h"
#include "support/TestFiles.h"
#include "ui/ledger/CoverageStrip.h"
#include "ui/ledger/LedgerTableModel.h"
#include "ui/ledger/PeriodLedger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace mv::ui {
namespace {

using test::TFakeRuntime;
using test::TMessageRecorder;
using mv::test::TTempDir;

// 12/13/2026 13:30:00, the clock of these tests.
const TDateTime kNow = EncodeDateTime(2026, 12, 13, 13, 30, 0, 0);
// TDateTime counts days, so one hour is 1/24 and stepping back n hours from kLastHour is kLastHour
// - n * kHour.
const TDateTime kHour = 1.0 / 24;
// The newest whole hour that has ended.
const TDateTime kLastHour = EncodeDateTime(2026, 12, 13, 12, 0, 0, 0);

// The fake runtime is built on a view; this one ignores every group it is told to show, since no
// test here looks at the scheduler view.
struct TNoView final : ISchedulerView {
    void ShowNextGroup(std::string_view, std::string_view) override {}
};

// Each attempt runs one hour from its start; number 1 gives the code "R1" and the title "Rain 1".
TAttemptInfo Info(int number, TDateTime start) { return {number, "R" + std::to_string(number), "Rain " + std::to_string(number), start, start + kHour}; }

// Every group is hourly and titled "Rain N", which is why the window's combo lists group 2 as "2 -
// Rain 2".
std::unique_ptr<TVidUduzadevGroupItem> Group(int number, const std::string& id) {
    auto g = std::make_unique<TVidUduzadevGroupItem>(kNow);
    g->RGIndex = number;
    g->GroupId = id;
    g->IntType = TIntervalKind::OneHour;
    g->Report.Title = "Rain " + std::to_string(number);
    return g;
}

// A ledger in a temporary folder, filled through the store's own calls,
// with the window's groups and a runtime that hands it out.
class LedgerWindowTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not the order written here, so Dir exists before
    // Ledger takes its file, Clock before Scope, and View before Runtime keeps a reference to it.
    LedgerWindowTest() : Clock(kNow), Scope(Clock), Ledger(Dir.File("MVLedger.db")), Runtime(View) {
        // The store must open here, since every helper below writes through it; the clock passed
        // is the tests' fixed now.
        EXPECT_TRUE(Ledger.Open(kNow).Open);
        // The window gets its ledger only through the runtime, so a test can hand it a gated store
        // or none at all by changing this pointer before MakeWindow.
        Runtime.LedgerStore = &Ledger;
        Groups.Add(Group(1, "g-1"));
        Groups.Add(Group(2, "g-2"));
    }

    // Records a delivery as the real jobs do, attempt first and then the output. The file at path
    // is never created here, so the row can point at a file that does not exist. ASSERT only ends
    // this helper, not the test.
    void Delivered(const std::string& id, int number, TDateTime start, const std::string& path) {
        const TPeriodKey key{id, start};
        ASSERT_TRUE(Ledger.BeginAttempt(key, Info(number, start), kNow).Ok());
        TDeliveredOutput out;
        out.OutputPath = path;
        out.OutputSize = 10;
        ASSERT_TRUE(Ledger.RecordDelivered(key, out).Ok());
    }
    // The error text is stored with the failed period.
    void Failed(const std::string& id, int number, TDateTime start) {
        const TPeriodKey key{id, start};
        ASSERT_TRUE(Ledger.BeginAttempt(key, Info(number, start), kNow).Ok());
        ASSERT_TRUE(Ledger.RecordFailed(key, "Error 1204: the data source did not answer").Ok());
    }
    // A waiting period has no attempt begun, so it counts as waiting and not running.
    void Waiting(const std::string& id, int number, TDateTime start) {
        ASSERT_TRUE(Ledger.MarkWaiting({id, start}, Info(number, start)).Ok());
    }
    // Group 1: delivered 12:00 (file present) and 11:00 (file gone), failed
    // 10:00, nothing at 09:00 (a gap), delivered 08:00. Group 2: waiting 12:00.
    void FillMix() {
        // Only present.pdf is written; gone.pdf and old.pdf never exist.
        std::ofstream(Present()) << "report";
        Delivered("g-1", 1, kLastHour, Present());
        Delivered("g-1", 1, kLastHour - kHour, Dir.File("gone.pdf"));
        Failed("g-1", 1, kLastHour - 2 * kHour);
        Delivered("g-1", 1, kLastHour - 4 * kHour, Dir.File("old.pdf"));
        // Newest first, with g-1 before g-2 at the same start, the table reads: 0 g-1 12:00, 1 g-2
        // 12:00, 2 g-1 11:00, 3 g-1 10:00, 4 g-1 08:00. The tests below pick rows by these
        // numbers.
        Waiting("g-2", 2, kLastHour);
    }
    std::string Present() const { return Dir.File("present.pdf"); }

    // OpenUrl is replaced so nothing is launched; each URL is kept in Opened and reported as
    // opened.
    std::unique_ptr<TfrmPeriodLedger> MakeWindow() {
        auto w = std::make_unique<TfrmPeriodLedger>(Runtime, Groups);
        w->OpenUrl = [this](const QUrl& url) {
            Opened.push_back(url);
            return true;
        };
        return w;
    }
    // Selects the table rows `rows` (and nothing else).
    static void Select(TfrmPeriodLedger& w, std::initializer_list<int> rows) {
        w.grdPeriods->clearSelection();
        for (const int r : rows)
            w.grdPeriods->selectionModel()->select(w.FModel->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Walks every row through RowAt, so the model may read pages from the store as it goes.
    static std::vector<TPeriodKey> KeysShown(TfrmPeriodLedger& w) {
        std::vector<TPeriodKey> keys;
        for (int r = 0; r < w.FModel->rowCount(); ++r) keys.push_back(w.FModel->RowAt(r)->Key);
        return keys;
    }

    // Dir is destroyed last, after Ledger, so the database is closed before its folder goes.
    TTempDir Dir{"mvledgerwin"};
    TSimulatedClock Clock;
    // Built from Clock, so it must be declared after it.
    TScopedClock Scope;
    TSqliteLedger Ledger;
    TNoView View;
    TFakeRuntime Runtime;
    TVidUduzadevGroups Groups;
    std::vector<QUrl> Opened;
};

// 8,000 periods of one group, hourly, newest first: 40 pages, more than the
// model keeps at once.
class LedgerModelPaging : public ::testing::Test {
protected:
    // 8,000 rows in 40 pages makes a page 200 rows.
    static constexpr int kRows = 8000;
    // Filled once for the whole suite; every test reads the same store and none writes to it.
    static void SetUpTestSuite() {
        Dir = new TTempDir("mvledgerpage");
        Store = new TSqliteLedger(Dir->File("MVLedger.db"));
        ASSERT_TRUE(Store->Open(kNow).Open);
        for (int i = 0; i < kRows; ++i) {
            // i = 0 is 12:00 today and i = 7999 is 7,999 hours back, so rows are strictly newest
            // first.
            const TDateTime start = kLastHour - i * kHour;
            ASSERT_TRUE(Store->MarkWaiting({"g-1", start}, Info(1, start)).Ok());
        }
    }
    // The store is deleted before the folder that holds its file.
    static void TearDownTestSuite() {
        delete Store;
        delete Dir;
    }
    static inline TTempDir* Dir = nullptr;
    static inline TSqliteLedger* Store = nullptr;
};

// The empty filter takes every period; the row count comes from a count in the store, so no page
// has been read yet.
TEST_F(LedgerModelPaging, CountsFromTheStoreAndReadsOnlyThePagesAsked) {
    TLedgerTableModel model;
    model.SetStore(Store);
    ASSERT_TRUE(model.SetFilter({}).Ok());
    EXPECT_EQ(model.rowCount(), kRows);
    EXPECT_EQ(model.PagesRead(), 0);

    // With 200 rows a page, row 6789 lies in page 33 (rows 6600 to 6799).
    constexpr int kDeep = 6789;
    const TLedgerRow* row = model.RowAt(kDeep);
    ASSERT_NE(row, nullptr);
    // Keys come back rounded to the millisecond, so the expected start is rounded the same way
    // before comparing.
    EXPECT_EQ(row->Key, (TPeriodKey{"g-1", RoundToMillisecond(kLastHour - kDeep * kHour)}));
    EXPECT_EQ(model.data(model.index(kDeep, TLedgerTableModel::colPeriodStart)).toString(),
              LedgerTimeText(kLastHour - kDeep * kHour));
    EXPECT_EQ(model.data(model.index(kDeep, TLedgerTableModel::colState)).toString(), "waiting");
    // The first row, the last one, and the deep one again from what is held.
    EXPECT_EQ(model.RowAt(0)->Key.PeriodStart, RoundToMillisecond(kLastHour));
    EXPECT_EQ(model.RowAt(kRows - 1)->Key.PeriodStart, RoundToMillisecond(kLastHour - (kRows - 1) * kHour));
    EXPECT_EQ(model.RowAt(kDeep + 1)->Key.PeriodStart, RoundToMillisecond(kLastHour - (kDeep + 1) * kHour));
    // Three pages: 0 for the first row, 39 for the last, and 33, read once and held, for rows 6789
    // and 6790.
    EXPECT_EQ(model.PagesRead(), 3);
    // A row past the end gives null.
    EXPECT_EQ(model.RowAt(kRows), nullptr);
}

// A view over the whole ledger, scrolled to the middle, reads only what it shows.
TEST_F(LedgerModelPaging, AViewScrolledDeepReadsAFewPages) {
    TLedgerTableModel model;
    model.SetStore(Store);
    model.SetFilter({});
    QTableView view;
    view.setModel(&model);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // PositionAtTop puts row 5000 on the view's first line, which the last check confirms.
    view.scrollTo(model.index(5000, 0), QAbstractItemView::PositionAtTop);
    // The scroll and layout are applied first, then the repaint makes the view ask for the data of
    // the rows it shows.
    QCoreApplication::processEvents();
    view.repaint();
    EXPECT_LE(model.PagesRead(), 4);
    EXPECT_EQ(view.indexAt(QPoint(5, 5)).row(), 5000);
}

// Several instances on one site: the window says which instance it is and
// its role, and each period which instance delivered it.
TEST_F(LedgerWindowTest, OnASharedSiteTheRoleAndWhoDelivered) {
    // The name is set before the delivery, so the row records ws-a as the instance that delivered
    // it.
    Ledger.SetInstanceName("ws-a");
    Delivered("g-1", 1, kLastHour, Present());
    // The window shows the runtime's role text after "Instance ".
    Runtime.RoleText = "ws-a: standby (active: ws-b)";
    auto w = MakeWindow();
    w->show();
    EXPECT_FALSE(w->lblRole->isHidden());
    EXPECT_EQ(w->lblRole->text(), "Instance ws-a: standby (active: ws-b)");
    const int column = TLedgerTableModel::colDeliveredBy;
    EXPECT_EQ(w->FModel->headerData(column, Qt::Horizontal).toString(), "Delivered By");
    EXPECT_EQ(w->FModel->data(w->FModel->index(0, column)).toString(), "ws-a");
}

TEST_F(LedgerWindowTest, FiltersRequeryTheTableAndTheCounts) {
    FillMix();
    auto w = MakeWindow();
    EXPECT_EQ(w->windowTitle(), "Period Ledger");
    EXPECT_EQ(w->lblCounts->text(), "Failed: 1   Waiting: 1   Running: 0   Delivered: 3");
    // The missing count comes from an audit, so it is empty in a fresh window.
    EXPECT_EQ(w->lblMissing->text(), "");  // until an audit
    EXPECT_EQ(w->FModel->rowCount(), 5);
    EXPECT_TRUE(w->lblNotOpen->isHidden());
    EXPECT_TRUE(w->lblRole->isHidden());  // a site of one

    // Each case builds its own window, so the filters of one case never add to those of another.
    struct {
        const char* Label;
        std::function<void(TfrmPeriodLedger&)> Set;
        const char* Counts;
        int Rows;
    } const kCases[] = {
        {"group 2", [](TfrmPeriodLedger& x) { x.cmbGroup->setCurrentIndex(x.cmbGroup->findText("2 - Rain 2")); },
         "Failed: 0   Waiting: 1   Running: 0   Delivered: 0", 1},
        {"failed", [](TfrmPeriodLedger& x) { x.cmbState->setCurrentText("failed"); },
         "Failed: 1   Waiting: 0   Running: 0   Delivered: 0", 1},
        {"delivered of group 1",
         [](TfrmPeriodLedger& x) {
             // Index 1 picks group 1, as the label says; together with "delivered" it leaves the
             // three delivered rows of g-1.
             x.cmbGroup->setCurrentIndex(1);
             x.cmbState->setCurrentText("delivered");
         },
         "Failed: 0   Waiting: 0   Running: 0   Delivered: 3", 3},
        // The "To" day is taken whole; "From" the day before shows nothing newer.
        {"to the day before",
         [](TfrmPeriodLedger& x) {
             // Every period is on 12/13, so a range ending on 12/12 shows none.
             x.dtpTo->setDate(QDate(2026, 12, 12));
             x.chkTo->setChecked(true);
         },
         "Failed: 0   Waiting: 0   Running: 0   Delivered: 0", 0},
        {"from and to today",
         [](TfrmPeriodLedger& x) {
             // Both ends on the same day still take that whole day, so all five rows show.
             x.dtpFrom->setDate(QDate(2026, 12, 13));
             x.dtpTo->setDate(QDate(2026, 12, 13));
             x.chkFrom->setChecked(true);
             x.chkTo->setChecked(true);
         },
         "Failed: 1   Waiting: 1   Running: 0   Delivered: 3", 5},
    };
    // The window made before the loop keeps its unfiltered view, which the Refresh check below
    // relies on.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        auto win = MakeWindow();
        c.Set(*win);
        EXPECT_EQ(win->lblCounts->text(), c.Counts);
        EXPECT_EQ(win->FModel->rowCount(), c.Rows);
    }

    // What the jobs write shows at "Refresh".
    Failed("g-2", 2, kLastHour - kHour);
    w->btnRefresh->click();
    EXPECT_EQ(w->lblCounts->text(), "Failed: 2   Waiting: 1   Running: 0   Delivered: 3");
    // Newest first, and g-1 before g-2 at the same start: g-2's new 11:00 row goes between g-1
    // 11:00 and g-1 10:00.
    const std::vector<TPeriodKey> expected = {{"g-1", RoundToMillisecond(kLastHour)},
                                              {"g-2", RoundToMillisecond(kLastHour)},
                                              {"g-1", RoundToMillisecond(kLastHour - kHour)},
                                              {"g-2", RoundToMillisecond(kLastHour - kHour)},
                                              {"g-1", RoundToMillisecond(kLastHour - 2 * kHour)},
                                              {"g-1", RoundToMillisecond(kLastHour - 4 * kHour)}};
    EXPECT_EQ(KeysShown(*w), expected);
}

// With no rows selected Run Again is disabled; rows 0 and 4 are g-1 12:00 and g-1 08:00.
TEST_F(LedgerWindowTest, RunAgainPassesTheSelectedPeriodsOnceConfirmed) {
    FillMix();
    auto w = MakeWindow();
    EXPECT_FALSE(w->btnRunAgain->isEnabled());
    Select(*w, {0, 4});
    EXPECT_TRUE(w->btnRunAgain->isEnabled());

    TMessageRecorder messages;
    // answer is captured by reference, so the same recorder says No to the first question and Yes
    // to the second.
    QMessageBox::StandardButton answer = QMessageBox::No;
    messages.Answer = [&answer](const TMessageRequest&) { return answer; };
    w->btnRunAgainClick();
    ASSERT_EQ(messages.Requests.size(), 1u);
    // Only the first line of the question is compared; the lines under it are not checked.
    EXPECT_EQ(messages.Requests[0].Text.section('\n', 0, 0), "Run 2 periods again?");
    // After No, the runtime has received nothing to run again.
    EXPECT_TRUE(Runtime.RunAgain.empty());

    answer = QMessageBox::Yes;
    w->btnRunAgainClick();
    const std::vector<std::vector<TPeriodKey>> expected = {
        {{"g-1", RoundToMillisecond(kLastHour)}, {"g-1", RoundToMillisecond(kLastHour - 4 * kHour)}}};
    // One call carries both selected keys, in table order.
    EXPECT_EQ(Runtime.RunAgain, expected);
}

TEST_F(LedgerWindowTest, ForgetOnlyADeliveredFileThatIsGone) {
    FillMix();
    struct {
        const char* Label;
        // Row numbers are those of the unfiltered table set out in FillMix.
        int Row;  // in the table: 0 present, 2 gone, 3 failed
        const char* Message;
        bool Forgotten;
    } const kCases[] = {
        {"file present", 0, "still exists", false},
        {"failed period", 3, "Only the file of a delivered period can be forgotten", false},
        {"file gone", 2, "Forget the missing file of the period", true},
    };
    // Each case says Yes, so only the window's own refusal keeps a row from being forgotten. The
    // gone file comes last, so the earlier cases see an unchanged ledger.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        auto w = MakeWindow();
        Select(*w, {c.Row});
        const TPeriodKey key = w->FModel->RowAt(c.Row)->Key;
        TMessageRecorder messages;
        messages.Answer = [](const TMessageRequest&) { return QMessageBox::Yes; };
        w->btnForgetClick();
        ASSERT_EQ(messages.Requests.size(), 1u);
        EXPECT_TRUE(messages.Requests[0].Text.contains(c.Message)) << messages.Requests[0].Text.toStdString();
        TLedgerRow row;
        ASSERT_TRUE(Ledger.Find(key, row).Ok());
        EXPECT_EQ(row.Forgotten, c.Forgotten);
        // Forget marks the row but leaves its state as it was.
        EXPECT_EQ(row.State, c.Row == 3 ? TLedgerState::Failed : TLedgerState::Delivered);
    }
    // The exact refusal for a file still there.
    auto w = MakeWindow();
    Select(*w, {0});
    // The recorder is given no answer: a refusal is a message only and asks nothing.
    TMessageRecorder messages;
    w->btnForgetClick();
    ASSERT_EQ(messages.Requests.size(), 1u);
    EXPECT_EQ(messages.Requests[0].Text,
              QString("The file \"%1\" of the period 12/13/2026 12:00:00 of group 1 still exists. Forget is for a "
                      "delivered file that was removed on purpose; remove the file first if it is not to be kept. "
                      "Nothing was changed.")
                  .arg(QString::fromStdString(Present())));
    EXPECT_EQ(w->FModel->data(w->FModel->index(2, TLedgerTableModel::colState)).toString(), "delivered (forgotten)");
}

// For a present file, Open File opens the file and Open Folder opens its folder, with no message
// at all.
TEST_F(LedgerWindowTest, OpenFileOpensAPresentFileAndSaysWhenItIsGone) {
    FillMix();
    auto w = MakeWindow();
    TMessageRecorder messages;
    Select(*w, {0});
    w->btnOpenFileClick();
    w->btnOpenFolderClick();
    EXPECT_TRUE(messages.Requests.empty());
    EXPECT_EQ(Opened, (std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(Present())),
                                         QUrl::fromLocalFile(QString::fromStdString(Dir.Path().string()))}));

    // Row 2 points at gone.pdf, which was never written.
    Select(*w, {2});
    w->btnOpenFileClick();
    ASSERT_EQ(messages.Requests.size(), 1u);
    EXPECT_EQ(messages.Requests[0].Kind, TMessageKind::Warning);
    EXPECT_EQ(messages.Requests[0].Text,
              QString("The file \"%1/gone.pdf\" of the period 12/13/2026 11:00:00 of group 1 does not exist any "
                      "more. It was moved or deleted after it was delivered; \"Run Again\" makes it again.")
                  .arg(QString::fromStdString(Dir.Path().string())));
    // The missing file adds no URL to the two already opened.
    EXPECT_EQ(Opened.size(), 2u);
    TLedgerRow row;
    // Found by the unrounded start; the store matches it to the rounded key it holds.
    ASSERT_TRUE(Ledger.Find({"g-1", kLastHour - kHour}, row).Ok());
    EXPECT_FALSE(row.Forgotten);  // opening offers nothing that changes the ledger
}

// The ledger's store, whose audit (the one reader of the whole table, oldest
// first) stops until the test releases it, then fails or reads on.
class TGatedStore final : public ILedgerStore {
public:
    explicit TGatedStore(ILedgerStore& store) : S(store) {}
    // The predicate covers both a wakeup with nothing changed and a thread that entered before the
    // test began to wait.
    void WaitEntered() {
        std::unique_lock lock(M);
        Changed.wait(lock, [this] { return Entered; });
    }
    // Answer is stored before Released is set, under the same lock, so the waiting thread sees the
    // answer once it wakes.
    void Release(TLedgerStatus answer) {
        const std::lock_guard lock(M);
        Answer = std::move(answer);
        Released = true;
        Changed.notify_all();
    }
    // Once released, Released stays true, so later full reads pass through without waiting.
    TLedgerStatus Periods(const TPeriodFilter& filter, std::vector<TLedgerRow>& rows) override {
        // The audit's read of the whole ledger, oldest first; the strip's
        // look-up of one group's first period passes.
        if (filter.OldestFirst && !filter.GroupId) {
            std::unique_lock lock(M);
            Entered = true;
            Changed.notify_all();
            Changed.wait(lock, [this] { return Released; });
            if (!Answer.Ok()) return Answer;
        }
        return S.Periods(filter, rows);
    }
    using ILedgerStore::MarkWaiting;
    TLedgerStatus MarkWaiting(const TPeriodKey& k, const TAttemptInfo& i, std::string_view w) override { return S.MarkWaiting(k, i, w); }
    TLedgerStatus BeginAttempt(const TPeriodKey& k, const TAttemptInfo& i, TDateTime n) override { return S.BeginAttempt(k, i, n); }
    TLedgerStatus RecordDelivered(const TPeriodKey& k, const TDeliveredOutput& o) override { return S.RecordDelivered(k, o); }
    TLedgerStatus RecordFailed(const TPeriodKey& k, std::string_view e) override { return S.RecordFailed(k, e); }
    TLedgerStatus RecordEmpty(const TPeriodKey& k, std::optional<std::int64_t> r) override { return S.RecordEmpty(k, r); }
    TLedgerStatus MarkAfterRunStarted(const TPeriodKey& k) override { return S.MarkAfterRunStarted(k); }
    TLedgerStatus RecordAfterRunStatus(const TPeriodKey& k, const TAfterRunStatus& a) override { return S.RecordAfterRunStatus(k, a); }
    TLedgerStatus Forget(const TPeriodKey& k) override { return S.Forget(k); }
    TLedgerStatus Find(const TPeriodKey& k, TLedgerRow& r) override { return S.Find(k, r); }
    TLedgerStatus CountByState(const TPeriodFilter& f, TStateCounts& c) override { return S.CountByState(f, c); }
    TLedgerStatus LastDelivered(std::string_view g, TLedgerRow& r) override { return S.LastDelivered(g, r); }
    TLedgerStatus RunningPeriods(std::vector<TLedgerRow>& r) override { return S.RunningPeriods(r); }
    TLedgerStatus AfterRunStatuses(const TPeriodKey& k, std::vector<TAfterRunStatus>& a) override { return S.AfterRunStatuses(k, a); }
    TLedgerStatus SetRetryAt(const TPeriodKey& k, std::optional<TDateTime> t) override { return S.SetRetryAt(k, t); }
    TLedgerStatus ReadValue(std::string_view n, std::string& v) override { return S.ReadValue(n, v); }
    TLedgerStatus WriteValue(std::string_view n, std::string_view v) override { return S.WriteValue(n, v); }
    TLedgerStatus FindStreak(std::string_view g, TFailureStreak& f) override { return S.FindStreak(g, f); }
    TLedgerStatus SaveStreak(const TFailureStreak& f) override { return S.SaveStreak(f); }
    TLedgerStatus EndStreak(std::string_view g) override { return S.EndStreak(g); }
    TLedgerStatus AddToOutbox(std::string_view c, const TNotice& n, std::int64_t& id) override { return S.AddToOutbox(c, n, id); }
    TLedgerStatus Outbox(std::vector<TOutboxEntry>& e) override { return S.Outbox(e); }
    TLedgerStatus OutboxAttemptFailed(std::int64_t id, std::string_view e) override { return S.OutboxAttemptFailed(id, e); }
    TLedgerStatus RemoveFromOutbox(std::int64_t id) override { return S.RemoveFromOutbox(id); }

private:
    // Held by reference, so the wrapped store must outlive the gate; each test loop pass makes its
    // gate from the fixture's Ledger.
    ILedgerStore& S;
    std::mutex M;
    std::condition_variable Changed;
    bool Entered = false, Released = false;
    TLedgerStatus Answer;
};

// Group 1 owes 13:00. Delivered with their files: 08:00 (then deleted),
// 10:00 (then truncated), 11:00 and 12:00 (intact); 09:00 never ran (a gap).
class LedgerAuditTest : public LedgerWindowTest {
protected:
    // Size and SHA-256 are recorded from each file as written, so the audit has something to
    // compare against. "rain report 10" is 14 bytes, the figure in the changed finding's detail.
    LedgerAuditTest() {
        Groups.Items(0).StartFrom = "12/13/2026 13:00:00";
        for (const int hour : {8, 10, 11, 12}) {
            const TDateTime start = EncodeDateTime(2026, 12, 13, hour, 0, 0, 0);
            const std::string path = Dir.File("rain-" + std::to_string(hour) + ".txt");
            std::ofstream(path) << "rain report " << hour;
            const TFileDigest d = DigestFile(path);
            const TPeriodKey key{"g-1", start};
            EXPECT_TRUE(Ledger.BeginAttempt(key, Info(1, start), kNow).Ok());
            TDeliveredOutput out;
            out.OutputPath = path;
            out.OutputSize = d.Size;
            out.OutputSha256 = d.Sha256;
            EXPECT_TRUE(Ledger.RecordDelivered(key, out).Ok());
        }
        // The file is removed and the other one cut only after both deliveries are recorded: 08:00
        // becomes missing and 10:00 changed, from 14 bytes to 4.
        std::filesystem::remove(Dir.File("rain-8.txt"));
        std::filesystem::resize_file(Dir.File("rain-10.txt"), 4);
    }
    // Rounded like the keys the store returns, so the two compare equal.
    static TPeriodKey At(int hour) { return {"g-1", RoundToMillisecond(EncodeDateTime(2026, 12, 13, hour, 0, 0, 0))}; }
    // Clicks "Audit" and waits until its result is shown.
    static void Audit(TfrmPeriodLedger& w) {
        w.btnAudit->click();
        EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.AuditRunning(); }, 20000));
    }
    static QString Cell(TfrmPeriodLedger& w, int row, int column) { return w.grdFindings->model()->index(row, column).data().toString(); }
    static void SelectFindings(TfrmPeriodLedger& w, std::initializer_list<int> rows) {
        w.grdFindings->clearSelection();
        for (const int r : rows)
            w.grdFindings->selectionModel()->select(w.grdFindings->model()->index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// A row is selected before the audit to show that Run Again goes disabled while the findings are
// shown.
TEST_F(LedgerAuditTest, ShowsTheFindingsOldestFirstWithTheirCounts) {
    auto w = MakeWindow();
    EXPECT_EQ(w->lblMissing->text(), "");
    EXPECT_FALSE(w->grdFindings->isVisible());
    w->show();
    Select(*w, {0});
    Audit(*w);
    // The period buttons would act on the table hidden behind the findings.
    EXPECT_FALSE(w->btnRunAgain->isEnabled());
    // 08:00 missing, 10:00 changed, 09:00 a gap; 11:00 and 12:00 are intact and make no finding.
    EXPECT_EQ(w->lblAudit->text(), "Audit: 1 missing, 1 changed, 1 gaps");
    EXPECT_EQ(w->lblMissing->text(), "Missing: 1");
    EXPECT_TRUE(w->grdFindings->isVisible());
    EXPECT_FALSE(w->grdPeriods->isVisible());
    EXPECT_EQ(w->btnAudit->text(), "Audit");
    EXPECT_TRUE(w->btnAudit->isEnabled());

    const QString dir = QString::fromStdString(Dir.Path().string());
    const struct {
        const char* Start;
        const char* Kind;
        QString Detail;
        QString File;
    } kRows[] = {
        {"12/13/2026 08:00:00", "missing", "the file no longer exists", dir + "/rain-8.txt"},
        {"12/13/2026 09:00:00", "gap", "", ""},
        {"12/13/2026 10:00:00", "changed", "the file has 4 bytes; 14 bytes were delivered", dir + "/rain-10.txt"},
    };
    // Rows run oldest first: 08:00, 09:00, 10:00. Column 0 is the group number, 1 for each.
    ASSERT_EQ(w->grdFindings->model()->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(kRows[r].Kind);
        EXPECT_EQ(Cell(*w, r, 0), "1");
        EXPECT_EQ(Cell(*w, r, 1), kRows[r].Start);
        EXPECT_EQ(Cell(*w, r, 2), kRows[r].Kind);
        if (r != 1) {  // a gap's detail is the audit's own wording
            EXPECT_EQ(Cell(*w, r, 3), kRows[r].Detail);
        }
        EXPECT_EQ(Cell(*w, r, 4), kRows[r].File);
    }
    // Back shows the table again with its selection kept, so Run Again is enabled once more.
    w->btnBack->click();
    EXPECT_TRUE(w->grdPeriods->isVisible());
    EXPECT_TRUE(w->btnRunAgain->isEnabled());
    EXPECT_EQ(w->lblMissing->text(), "Missing: 1");  // the last audit's, until the next one
}

// Repair is disabled until a finding is selected. Rows 2 and 1 are the 10:00 change and the 09:00
// gap.
TEST_F(LedgerAuditTest, RepairSelectedPassesTheSelectedPeriodsOnceConfirmed) {
    auto w = MakeWindow();
    Audit(*w);
    ASSERT_EQ(w->Findings().size(), 3u);
    EXPECT_FALSE(w->btnRepair->isEnabled());
    SelectFindings(*w, {2, 1});
    EXPECT_TRUE(w->btnRepair->isEnabled());

    TMessageRecorder messages;
    QMessageBox::StandardButton answer = QMessageBox::No;
    messages.Answer = [&answer](const TMessageRequest&) { return answer; };
    w->btnRepair->click();
    ASSERT_EQ(messages.Requests.size(), 1u);
    // The question counts the selected periods; only its first line is compared.
    EXPECT_EQ(messages.Requests[0].Text.section('\n', 0, 0), "Make 2 periods again?");
    EXPECT_TRUE(Runtime.RunAgain.empty());

    answer = QMessageBox::Yes;
    w->btnRepair->click();
    // 09:00 comes before 10:00 although row 2 was selected first.
    const std::vector<std::vector<TPeriodKey>> expected = {{At(9), At(10)}};
    EXPECT_EQ(Runtime.RunAgain, expected);
}

// The audit runs on its own thread: the window says so meanwhile, reports a
// store that fails, and drops the result once it has been closed.
TEST_F(LedgerAuditTest, AFailedAuditSaysWhyAndAClosedWindowIgnoresItsResult) {
    // Each pass makes its own gate and window, and points the runtime at the gate before the
    // window is made, so the audit reads through it.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed while auditing" : "left open");
        TGatedStore gate(Ledger);
        Runtime.LedgerStore = &gate;
        TMessageRecorder messages;
        auto w = MakeWindow();
        w->btnAudit->click();
        // The audit thread is now held inside the full read, so the button's state during the
        // audit is checked at a fixed point.
        gate.WaitEntered();
        EXPECT_EQ(w->btnAudit->text(), "Auditing...");
        EXPECT_FALSE(w->btnAudit->isEnabled());
        // The window is destroyed while its audit is still blocked.
        if (close) w.reset();
        // A failed status makes the gated read return it without reading the ledger.
        gate.Release({TLedgerStatus::TCode::Failed, "The ledger file cannot be read: disk I/O error."});
        // Waits for the audit threads; the result they post is handled only by the processEvents
        // that follows.
        TfrmPeriodLedger::WaitForAudits();
        QCoreApplication::processEvents();  // the result, queued to the main thread
        if (close) {
            EXPECT_TRUE(messages.Requests.empty());
            continue;
        }
        ASSERT_EQ(messages.Requests.size(), 1u);
        EXPECT_EQ(messages.Requests[0].Kind, TMessageKind::Error);
        EXPECT_EQ(messages.Requests[0].Text,
                  "The audit could not read the period ledger, so it found nothing:\n"
                  "The ledger file cannot be read: disk I/O error.\n\n"
                  "Press \"Audit\" to try again once the ledger can be read.");
        // A failed audit sets no missing count, and the Audit button is back.
        EXPECT_EQ(w->lblMissing->text(), "");
        EXPECT_EQ(w->btnAudit->text(), "Audit");
        EXPECT_TRUE(w->btnAudit->isEnabled());
    }
}

// Cells and periods map both ways, on the grid the periods read lay down,
// with a gap left blank.
TEST(CoverageStrip, CellsMapToPeriodsAndBack) {
    std::vector<TLedgerRow> rows;
    for (const auto& [back, state] : std::vector<std::pair<int, TLedgerState>>{
             {0, TLedgerState::Delivered}, {1, TLedgerState::Delivered}, {2, TLedgerState::Failed},
             {4, TLedgerState::Delivered}}) {
        TLedgerRow r;
        r.Key = {"g-1", RoundToMillisecond(kLastHour - back * kHour)};
        r.State = state;
        rows.push_back(r);
    }
    // A daily interval as the fallback: the rows say hourly.
    const TCoverageRow row = MakeCoverageRow("g-1", "1 - Rain 1", 1, rows, kNow);
    EXPECT_NEAR(row.Length, kHour, 1e-9);
    // 28 days of hourly cells: 28 * 24 = 672.
    EXPECT_EQ(row.Cells, 28 * 24);
    EXPECT_NEAR(row.Last, kLastHour, 1e-9);  // 13:00 has not ended at 13:30

    constexpr int kShown = 10;
    // With 10 cells shown, cell c starts at 12:00 minus (9 - c) hours, so cell 0 is 03:00; each
    // cell start maps back to its cell.
    for (int c = 0; c < kShown; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(CoverageCellOf(row, kShown, CoverageCellStart(row, kShown, c)), c);
    }
    struct {
        const char* Label;
        TDateTime Start;
        int Cell;
        std::optional<TLedgerState> State;
    } const kCases[] = {
        {"newest", kLastHour, 9, TLedgerState::Delivered},
        {"failed", kLastHour - 2 * kHour, 7, TLedgerState::Failed},
        {"gap", kLastHour - 3 * kHour, 6, std::nullopt},
        {"a minute off the grid", kLastHour - 4 * kHour + 1.0 / 1440, 5, std::nullopt},
        {"not yet ended", kLastHour + kHour, -1, std::nullopt},
        {"older than shown", kLastHour - kShown * kHour, -1, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(CoverageCellOf(row, kShown, c.Start), c.Cell);
        EXPECT_EQ(CoverageState(row, c.Start), c.State);
    }

    // Periods before the group's first record are not gaps; those after are.
    TCoverageRow recorded = row;
    EXPECT_TRUE(CoverageBeforeRecord(recorded, kLastHour));  // nothing recorded: no gaps at all
    recorded.FirstRecorded = RoundToMillisecond(kLastHour - 4 * kHour);
    // 07:00 is before the first record at 08:00, so it is not a gap; 08:00 and the empty 09:00 are
    // on or after it.
    EXPECT_TRUE(CoverageBeforeRecord(recorded, kLastHour - 5 * kHour));
    EXPECT_FALSE(CoverageBeforeRecord(recorded, kLastHour - 4 * kHour));
    EXPECT_FALSE(CoverageBeforeRecord(recorded, kLastHour - 3 * kHour));  // the gap

    // One period read: the group's interval gives the length, and a row with
    // nothing at all still has cells, ending before now.
    const TCoverageRow one = MakeCoverageRow("g-2", "2", 0.25, {rows[2]}, kNow);
    EXPECT_NEAR(one.Length, 0.25, 1e-9);
    EXPECT_NEAR(one.Last, kLastHour - 2 * kHour, 1e-9);  // 10:00 + 6 h has not ended at 13:30
    // With no rows at all, the last cell ends at or before now and the one after it would not have
    // ended: with an hour's length and now 13:30, the row ends between 12:30 and 13:30.
    const TCoverageRow none = MakeCoverageRow("g-3", "3", kHour, {}, kNow);
    EXPECT_LE(none.Last + none.Length, kNow + 1e-9);
    EXPECT_GT(none.Last + 2 * none.Length, kNow);
}

// A click on a cell selects its period in the table.
TEST_F(LedgerWindowTest, AClickOnTheStripSelectsThatPeriod) {
    FillMix();
    auto w = MakeWindow();
    // The window is given a size so the strip is laid out with cells wide enough to click.
    w->resize(900, 500);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    TCoverageStrip& strip = *w->stripCoverage;
    // One strip row per group, two here.
    ASSERT_EQ(strip.Rows().size(), 2u);
    const TCoverageGeometry g = strip.Geometry();
    const TCoverageRow& row = strip.Rows()[0];
    const int shown = g.Shown(row);
    const int cell = CoverageCellOf(row, shown, kLastHour - 2 * kHour);
    ASSERT_GE(cell, 0);
    // The x half way between the cell's left edge and the next one's lands inside the 10:00 cell,
    // and y half a row down lands in the first row.
    const int x = (g.CellLeft(row, cell) + g.CellLeft(row, cell + 1)) / 2;
    const auto hit = CoverageHitAt(strip.Rows(), g, x, g.RowHeight / 2);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->Start, kLastHour - 2 * kHour, 1e-9);

    // The failed 10:00 row is hidden by this filter; the click must clear it to select the period,
    // leaving the state combo at index 0.
    w->cmbState->setCurrentText("delivered");  // the click clears a filter that hides the period
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(x, g.RowHeight / 2));
    const std::vector<TLedgerRow> selected = w->SelectedRows();
    // On failure, the info label and the group shown are printed to say why.
    ASSERT_EQ(selected.size(), 1u) << w->lblInfo->text().toStdString() << " " << w->cmbGroup->currentText().toStdString();
    EXPECT_EQ(selected[0].Key, (TPeriodKey{"g-1", RoundToMillisecond(kLastHour - 2 * kHour)}));
    EXPECT_EQ(w->cmbGroup->currentText(), "1 - Rain 1");
    EXPECT_EQ(w->cmbState->currentIndex(), 0);

    // The gap has no row: nothing is selected, and the window says so.
    EXPECT_FALSE(w->SelectPeriod("g-1", kLastHour - 3 * kHour));
    EXPECT_TRUE(w->SelectedRows().empty());
    EXPECT_EQ(w->lblInfo->text(), "The period ledger has no record of the period 12/13/2026 09:00:00 of this group.");
}

TEST_F(LedgerWindowTest, WithoutALedgerTheWindowSaysSoAndOffersNothing) {
    // With no store, the window is made with nothing to read or change.
    Runtime.LedgerStore = nullptr;
    auto w = MakeWindow();
    w->show();
    EXPECT_TRUE(w->lblNotOpen->isVisible());
    EXPECT_TRUE(w->lblNotOpen->text().startsWith("The period ledger is not open.\n")) << w->lblNotOpen->text().toStdString();
    // Every button that acts on the ledger is disabled, Refresh too.
    for (QPushButton* b : {w->btnRunAgain, w->btnOpenFile, w->btnOpenFolder, w->btnForget, w->btnRefresh}) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_FALSE(b->isEnabled());
    }
    // No rows and no counts, since there is nothing to count from.
    EXPECT_EQ(w->FModel->rowCount(), 0);
    EXPECT_EQ(w->lblCounts->text(), "");
}

}  // namespace
}  // namespace mv::ui
