// The notifier's streaks, outbox and program channel, with the real
// recording program (tests/data/notify/record_notice.sh) and no mail.
#include "NotifyTestSupport.h"

#include "core/ledger/SqliteLedger.h"
#include "core/notify/NoticeChannels.h"
#include "core/timing/Clock.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::Outcome;
using test::RecordedNotices;
using test::kNoticeWait;

const TDateTime kP1 = EncodeDateTime(2026, 12, 1, 0, 0, 0, 0);
const TDateTime kP2 = EncodeDateTime(2026, 12, 2, 0, 0, 0, 0);
const TDateTime kP3 = EncodeDateTime(2026, 12, 3, 0, 0, 0, 0);
const std::string kG1 = "0123456789abcdef0123456789abcdef";
const std::string kG2 = "fedcba9876543210fedcba9876543210";

class NotifierTest : public ::testing::Test {
protected:
    TNotifySettings Recording() const {
        TNotifySettings s;
        s.Program = test::RecorderProgram(FFile);
        return s;
    }
    std::unique_ptr<TNotifier> Make(TNotifySettings settings, std::shared_ptr<ILedgerStore> ledger = nullptr) {
        return std::make_unique<TNotifier>(std::move(settings), std::move(ledger), FPosted.Poster(),
                                           [this] { return FClock.Now(); });
    }
    std::vector<std::vector<std::string>> Notices() const { return RecordedNotices(FFile); }

    test::TTempDir FDir{"mv-notify"};
    std::string FFile = FDir.File("notices");
    TSimulatedClock FClock{EncodeDateTime(2026, 12, 3, 8, 0, 0, 0)};
    test::TPosted FPosted;
};

// Failures of a group are one streak: its first failure is told (with the
// first failed period, the error and the periods owed), the retries and
// later periods are not, its next delivery is told once and ends it. A
// second group has its own streak; a delivery without a streak says nothing.
TEST_F(NotifierTest, OneNoticePerStreakAndOneWhenTheGroupDeliversAgain) {
    auto n = Make(Recording());
    n->PeriodDelivered(Outcome(kG2, 7, kP1));
    n->PeriodFailed(Outcome(kG1, 3, kP1, "Error 1601: the database refused the query.", 2));
    n->PeriodFailed(Outcome(kG1, 3, kP1, "Error 1601: again", 2));
    n->PeriodFailed(Outcome(kG1, 3, kP2, "Error 1601: and again", 3));
    n->PeriodFailed(Outcome(kG2, 7, kP2, "Error 2: disk full", 1));
    n->PeriodDelivered(Outcome(kG1, 3, kP1, "", 2));
    n->PeriodDelivered(Outcome(kG1, 3, kP2, "", 1));
    n->PeriodFailed(Outcome(kG1, 3, kP3, "Error 1601: a new streak", 1));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));

    using L = std::vector<std::string>;
    const std::vector<L> expected{
        L{"arg=failed", "arg=3", "arg=Daily summary", "arg=12/01/2026 00:00:00",
          "arg=Error 1601: the database refused the query.", "arg=2", "MV_NOTICE=failed", "MV_GROUP=3",
          "MV_GROUP_ID=" + kG1, "MV_REPORT_TITLE=Daily summary", "MV_FIRST_FAILED=12/01/2026 00:00:00",
          "MV_ERROR=Error 1601: the database refused the query.", "MV_PERIODS_OWED=2"},
        L{"arg=failed", "arg=7", "arg=Daily summary", "arg=12/02/2026 00:00:00", "arg=Error 2: disk full", "arg=1",
          "MV_NOTICE=failed", "MV_GROUP=7", "MV_GROUP_ID=" + kG2, "MV_REPORT_TITLE=Daily summary",
          "MV_FIRST_FAILED=12/02/2026 00:00:00", "MV_ERROR=Error 2: disk full", "MV_PERIODS_OWED=1"},
        L{"arg=recovered", "arg=3", "arg=Daily summary", "arg=12/01/2026 00:00:00", "arg=Error 1601: and again",
          "arg=2", "MV_NOTICE=recovered", "MV_GROUP=3", "MV_GROUP_ID=" + kG1, "MV_REPORT_TITLE=Daily summary",
          "MV_FIRST_FAILED=12/01/2026 00:00:00", "MV_ERROR=Error 1601: and again", "MV_PERIODS_OWED=2"},
        L{"arg=failed", "arg=3", "arg=Daily summary", "arg=12/03/2026 00:00:00", "arg=Error 1601: a new streak",
          "arg=1", "MV_NOTICE=failed", "MV_GROUP=3", "MV_GROUP_ID=" + kG1, "MV_REPORT_TITLE=Daily summary",
          "MV_FIRST_FAILED=12/03/2026 00:00:00", "MV_ERROR=Error 1601: a new streak", "MV_PERIODS_OWED=1"},
    };
    EXPECT_EQ(Notices(), expected);
    EXPECT_EQ(FPosted.Lines(), (std::vector<std::string>{
                                   "The failure notice about group 3 went out to the notice program.",
                                   "The failure notice about group 7 went out to the notice program.",
                                   "The recovery notice about group 3 went out to the notice program.",
                                   "The failure notice about group 3 went out to the notice program.",
                               }));
}

// What comes from outside reaches the program as single arguments, exactly:
// blanks, quotes, shell characters and line breaks run nothing.
TEST_F(NotifierTest, HostileTextsArriveAsSingleArguments) {
    auto n = Make(Recording());
    TGroupOutcome o = Outcome(kG1, 12, kP1, "it's \"bad\"; rm -rf / $(id) `id`\nsecond line", 5);
    o.ReportTitle = "Tür & Tor's \"daily\" | report";
    n->PeriodFailed(o);
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    const std::vector<std::string>& v = notices[0];
    // The recorder writes one line per argument: the error's line break
    // makes its second half a line of its own.
    EXPECT_EQ(v.at(2), "arg=Tür & Tor's \"daily\" | report");
    EXPECT_EQ(v.at(4), "arg=it's \"bad\"; rm -rf / $(id) `id`");
    EXPECT_EQ(v.at(5), "second line");
    EXPECT_EQ(v.at(6), "arg=5");
}

// A program that fails keeps the notice: said in the status (what failed,
// what to do), kept in the outbox, and sent once the program works.
TEST_F(NotifierTest, ANoticeThatCannotBeSentWaitsInTheOutboxUntilItCan) {
    TNotifySettings broken;
    broken.Program = "/bin/sh -c 'exit 3'";
    auto n = Make(broken);
    n->PeriodFailed(Outcome(kG1, 3, kP1, "Error 1601: refused", 2));
    n->PeriodFailed(Outcome(kG1, 3, kP2, "Error 1601: refused", 3));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    EXPECT_EQ(FPosted.Lines(),
              (std::vector<std::string>{
                  "The failure notice about group 3 \"Daily summary\" could not be sent to the notice program: exit "
                  "status 3. It is kept and sent again in 2 minutes and whenever a later notice goes out; check the "
                  "program in Options > Notifications... (it must exist, be executable and end with status 0)."}));
    EXPECT_TRUE(Notices().empty());
    FPosted.Clear();

    n->SetSettings(Recording());
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0].at(0), "arg=failed");
    EXPECT_EQ(Notices()[0].at(3), "arg=12/01/2026 00:00:00");
    EXPECT_EQ(FPosted.Lines(), (std::vector<std::string>{"1 notice that had waited in the outbox was sent."}));

    // Sent is gone: a later look at the outbox sends nothing again.
    n->RetryOutboxNow();
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    EXPECT_EQ(Notices().size(), 1u);
}

// A program that cannot be started is said with the system's reason.
TEST_F(NotifierTest, AMissingProgramIsSaidWithTheReason) {
    TNotifySettings missing;
    missing.Program = FDir.File("no-such-program");
    auto n = Make(missing);
    n->PeriodFailed(Outcome(kG1, 3, kP1, "x"));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    ASSERT_EQ(FPosted.Lines().size(), 1u);
    EXPECT_NE(FPosted.Lines()[0].find("could not be sent to the notice program: No such file or directory."),
              std::string::npos)
        << FPosted.Lines()[0];
}

// A streak that began while no channel was set is told once a channel is,
// at the group's next failure; a streak never told ends without a notice.
TEST_F(NotifierTest, AStreakBegunWithoutAChannelIsToldOnceOneIsSet) {
    auto n = Make({});
    n->PeriodFailed(Outcome(kG1, 3, kP1, "first", 1));
    n->PeriodFailed(Outcome(kG2, 7, kP1, "other", 1));
    n->PeriodDelivered(Outcome(kG2, 7, kP2));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    n->SetSettings(Recording());
    n->PeriodFailed(Outcome(kG1, 3, kP2, "second", 2));
    n->PeriodFailed(Outcome(kG1, 3, kP3, "third", 3));
    n->PeriodDelivered(Outcome(kG2, 7, kP3));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(1), "arg=3");
    EXPECT_EQ(notices[0].at(3), "arg=12/01/2026 00:00:00");  // the streak's first failed period
    EXPECT_EQ(notices[0].at(4), "arg=second");
}

// The streaks and the outbox live in the ledger: a notifier made anew on
// the same ledger (a restart in the middle of a streak) sends nothing
// again, and begins by sending what the last one left in the outbox.
TEST_F(NotifierTest, StreaksAndOutboxOutliveTheNotifierInTheLedger) {
    auto ledger = std::make_shared<TSqliteLedger>(FDir.File("MVLedger.db"));
    ASSERT_TRUE(ledger->Open(FClock.Now()).Open);
    {
        auto n = Make(Recording(), ledger);
        n->PeriodFailed(Outcome(kG1, 3, kP1, "first", 1));
        ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    }
    TFailureStreak streak;
    ASSERT_TRUE(ledger->FindStreak(kG1, streak).Ok());
    EXPECT_TRUE(streak.Notified);
    EXPECT_EQ(streak.FirstFailedPeriod, kP1);
    EXPECT_EQ(streak.LastError, "first");
    {
        TNotifySettings broken;
        broken.Program = "/bin/sh -c 'exit 4'";
        auto n = Make(broken, ledger);
        n->PeriodFailed(Outcome(kG1, 3, kP2, "second", 2));  // the same streak: nothing
        n->PeriodDelivered(Outcome(kG1, 3, kP1, "", 1));     // its end: told, but the program fails
        ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    }
    EXPECT_EQ(Notices().size(), 1u);
    EXPECT_EQ(ledger->FindStreak(kG1, streak).Code, TLedgerStatus::TCode::NotFound);
    std::vector<TOutboxEntry> outbox;
    ASSERT_TRUE(ledger->Outbox(outbox).Ok());
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].Channel, "program");
    EXPECT_EQ(outbox[0].Notice.Kind, "recovered");
    EXPECT_EQ(outbox[0].Notice.Error, "second");
    EXPECT_EQ(outbox[0].Attempts, 1);
    EXPECT_EQ(outbox[0].LastError, "exit status 4");
    {
        // Its channel not set (a value mistyped by hand turns it off): the
        // notice waits for it rather than being lost.
        auto n = Make({}, ledger);
        ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    }
    outbox.clear();
    ASSERT_TRUE(ledger->Outbox(outbox).Ok());
    EXPECT_EQ(outbox.size(), 1u);
    {
        auto n = Make(Recording(), ledger);
        ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    }
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].at(0), "arg=recovered");
    EXPECT_EQ(notices[1].at(3), "arg=12/01/2026 00:00:00");
    outbox.clear();
    ASSERT_TRUE(ledger->Outbox(outbox).Ok());
    EXPECT_TRUE(outbox.empty());
}

// "Send Test Notice" with the dialog's settings: the program gets a notice
// of kind "test"; without a channel nothing is sent and that is said.
TEST_F(NotifierTest, TestNoticeUsesTheGivenSettingsAndSaysTheResult) {
    auto n = Make({});
    struct {
        std::mutex Lock;
        std::vector<std::pair<bool, std::string>> Results;
    } done;
    const auto record = [&done](bool ok, const std::string& text) {
        std::lock_guard guard(done.Lock);
        done.Results.emplace_back(ok, text);
    };
    n->SendTest(Recording(), record);
    n->SendTest({}, record);
    TNotifySettings bad = Recording();
    bad.Program = "'unclosed";
    n->SendTest(bad, record);
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].at(0), "arg=test");
    EXPECT_EQ(notices[0].at(3), "arg=12/03/2026 08:00:00");
    std::lock_guard guard(done.Lock);
    ASSERT_EQ(done.Results.size(), 3u);
    EXPECT_EQ(done.Results[0], std::make_pair(true, std::string("The test notice went out to the notice program.")));
    EXPECT_EQ(done.Results[1],
              std::make_pair(false, std::string("No test notice was sent: neither a program nor mail recipients are set.")));
    EXPECT_FALSE(done.Results[2].first);
    EXPECT_NE(done.Results[2].second.find("\"NotifyProgram\""), std::string::npos) << done.Results[2].second;
    EXPECT_EQ(FPosted.Lines().size(), 3u);
    // The test leaves no streak: a real failure afterwards is told.
    n->SetSettings(Recording());
    n->PeriodFailed(Outcome(kG1, 3, kP1, "x"));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    EXPECT_EQ(Notices().size(), 2u);
}

// Stop() returns within its bound while a notice program hangs; the
// notice it was sending is kept, and nothing is posted after it.
TEST_F(NotifierTest, StopIsBoundedWhileAProgramHangs) {
    TNotifySettings hanging;
    hanging.Program = "/bin/sh -c 'sleep 20'";
    auto n = Make(hanging);
    n->PeriodFailed(Outcome(kG1, 3, kP1, "x"));
    const auto start = std::chrono::steady_clock::now();
    n->Stop(std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    const std::size_t posted = FPosted.Lines().size();
    n.reset();
    EXPECT_EQ(FPosted.Lines().size(), posted);
}

}  // namespace
}  // namespace mv
