// Failure notices by e-mail, through a real SMTP server on the loopback
// address (aiosmtpd, started by each test on a port of its own).
#include "NotifyTestSupport.h"

#include "core/notify/NoticeChannels.h"
#include "core/timing/Clock.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::Outcome;
using test::kNoticeWait;

const TDateTime kP1 = EncodeDateTime(2026, 12, 1, 0, 0, 0, 0);
const TDateTime kP2 = EncodeDateTime(2026, 12, 2, 0, 0, 0, 0);
const std::string kG1 = "0123456789abcdef0123456789abcdef";
constexpr const char* kUser = "scheduler";
// ExpectNoPassword searches every message and status line for this exact text.
constexpr const char* kPassword = "pa:ss w0rd longer than thirty bytes!";

// The value of header `name` in `message` (unfolded), empty when absent.
std::string Header(const std::string& message, const std::string& name) {
    // The header block is everything before the first blank line, or the whole text when there is
    // none.
    const std::string head = message.substr(0, message.find("\n\n"));
    // The leading "\n" lets a header on the very first line match. The found index is then the
    // start of the name inside head: for head "From: x\nTo: y" and name "To", at is 8, where 'T'
    // is.
    const std::size_t at = ("\n" + head).find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    std::size_t end = head.find('\n', at);
    // A line that starts with a space or a tab continues the header, so end moves past each such
    // line.
    while (end != std::string::npos && end + 1 < head.size() && (head[end + 1] == ' ' || head[end + 1] == '\t'))
        end = head.find('\n', end + 1);
    // The value starts just after "name: " (name.size() + 2 bytes) and runs to end, or to the end
    // of head for the last header. Carriage returns are then removed from it.
    std::string value = head.substr(at + name.size() + 2, end == std::string::npos ? std::string::npos
                                                                                     : end - at - name.size() - 2);
    std::erase(value, '\r');
    return value;
}

std::string Body(const std::string& message) {
    // The body is what follows the first blank line, and is empty when there is none.
    const std::size_t at = message.find("\n\n");
    return at == std::string::npos ? std::string() : message.substr(at + 2);
}

class MailNoticeTest : public ::testing::Test {
protected:
    TNotifySettings Mail(int port) const {
        TNotifySettings s;
        // Two recipients separated by "; ". The To header is expected to list them joined by ", ".
        s.MailTo = "ops@example.org; night@example.org";
        s.MailFrom = "scheduler@example.org";
        s.SmtpHost = "127.0.0.1";
        s.SmtpPort = port;
        return s;
    }
    std::unique_ptr<TNotifier> Make(TNotifySettings settings) {
        // Status lines go to FPosted, and the time comes from FClock, so the Date header follows
        // the simulated clock and not the wall clock.
        return std::make_unique<TNotifier>(std::move(settings), nullptr, FPosted.Poster(),
                                           [this] { return FClock.Now(); });
    }
    void ExpectNoPassword(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
    }

    test::TTempDir FDir{"mv-mail"};
    // Members are set up in the order they are declared, so FDir and FPort exist before FServer is
    // built with them.
    int FPort = test::FreePort();
    test::TSmtpServer FServer{FPort, FDir.File("maildir")};  // made by the server
    TSimulatedClock FClock{EncodeDateTime(2026, 12, 3, 8, 0, 0, 0)};
    test::TPosted FPosted;
};

// A streak of failures is one message, its end another; both plain UTF-8
// text with the headers a mail reader expects. With a login the server
// demands, and the password in no message and no status line.
TEST_F(MailNoticeTest, OneMessagePerStreakAndOneWhenItDeliversAgain) {
    ASSERT_NO_FATAL_FAILURE(FServer.Start(kUser, kPassword));
    TNotifySettings s = Mail(FPort);
    s.SmtpUser = kUser;
    s.SmtpPassword = kPassword;
    auto n = Make(s);
    // The body checks below expect group 3, first failed period kP1, this error text and "Periods
    // owed now: 2", all taken from this outcome.
    TGroupOutcome failed = Outcome(kG1, 3, kP1, "Error 1601: the database refused the query.", 2);
    failed.ReportTitle = "Tagesübersicht";
    n->PeriodFailed(failed);
    // Three failures in a row, the last two for the same period, still make one streak and so one
    // message. The delivery after them ends the streak and sends the second message.
    failed.Period = kP2;
    n->PeriodFailed(failed);
    n->PeriodFailed(failed);
    TGroupOutcome delivered = Outcome(kG1, 3, kP1, "", 1);
    delivered.ReportTitle = "Tagesübersicht";
    n->PeriodDelivered(delivered);
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));

    const std::vector<std::string> messages = FServer.Messages();
    // When the count is wrong, the last status line is printed to show why.
    ASSERT_EQ(messages.size(), 2u) << (FPosted.Lines().empty() ? "" : FPosted.Lines().back());
    const std::string& m = messages[0];
    EXPECT_EQ(Header(m, "From"), "MV report scheduler <scheduler@example.org>");
    EXPECT_EQ(Header(m, "To"), "ops@example.org, night@example.org");
    EXPECT_EQ(Header(m, "Content-Type"), "text/plain; charset=UTF-8");
    // The title holds a non-ASCII letter, so the Subject must come as an encoded word.
    EXPECT_NE(Header(m, "Subject").find("=?UTF-8?B?"), std::string::npos) << Header(m, "Subject");
    EXPECT_NE(Header(m, "Date").find("Thu, 03 Dec 2026 08:00:00 "), std::string::npos) << Header(m, "Date");
    EXPECT_NE(Header(m, "Message-ID").find("@example.org>"), std::string::npos);
    // Each message has a Message-ID of its own.
    EXPECT_NE(Header(messages[1], "Message-ID"), Header(m, "Message-ID"));
    const std::string body = Body(m);
    for (const char* part : {"could not deliver group 3 \"Tagesübersicht\".",
                             "(id 0123456789abcdef0123456789abcdef)", "First failed period:  12/01/2026 00:00:00",
                             "Error:                Error 1601: the database refused the query.",
                             "Periods owed now:     2"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    EXPECT_NE(Body(messages[1]).find("delivers group 3 \"Tagesübersicht\" again."), std::string::npos)
        << Body(messages[1]);
    EXPECT_NE(Body(messages[1]).find("Failing since period: 12/01/2026 00:00:00"), std::string::npos);
    ExpectNoPassword(messages);
    ExpectNoPassword(FPosted.Lines());
    // Exactly one status line for each notice sent, and neither one holds the password.
    EXPECT_EQ(FPosted.Lines(), (std::vector<std::string>{"The failure notice about group 3 went out by e-mail.",
                                                         "The recovery notice about group 3 went out by e-mail."}));
}

// The server down: the notice is said and kept in the outbox; once the
// server is up, the next look at the outbox sends it, once.
TEST_F(MailNoticeTest, NoticeWaitsInTheOutboxWhileTheServerIsDown) {
    auto n = Make(Mail(FPort));
    // The server is not started yet, so nothing listens on FPort and the send fails.
    n->PeriodFailed(Outcome(kG1, 3, kP1, "Error 1601: refused", 2));
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    ASSERT_EQ(FPosted.Lines().size(), 1u);
    // rfind with position 0 returning 0 means the line starts with this text. "Daily summary" is
    // the title Outcome gives when none is set.
    EXPECT_EQ(FPosted.Lines()[0].rfind("The failure notice about group 3 \"Daily summary\" could not be sent by "
                                       "e-mail: ",
                                       0),
              0u)
        << FPosted.Lines()[0];
    EXPECT_NE(FPosted.Lines()[0].find(". It is kept and sent again in 2 minutes and whenever a later notice goes "
                                      "out; check the mail server, port, addresses and login in Options > "
                                      "Notifications... and that the server can be reached."),
              std::string::npos)
        << FPosted.Lines()[0];
    FPosted.Clear();

    // Started with no arguments, the server asks for no login.
    ASSERT_NO_FATAL_FAILURE(FServer.Start());
    // RetryOutboxNow skips the two-minute wait the status line announced.
    n->RetryOutboxNow();
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    ASSERT_EQ(FServer.Messages().size(), 1u);
    EXPECT_NE(Body(FServer.Messages()[0]).find("First failed period:  12/01/2026 00:00:00"), std::string::npos);
    EXPECT_EQ(FPosted.Lines(), (std::vector<std::string>{"1 notice that had waited in the outbox was sent."}));
    // A second look at the outbox finds it empty, so the server still holds just one message.
    n->RetryOutboxNow();
    ASSERT_TRUE(n->WaitIdle(kNoticeWait));
    EXPECT_EQ(FServer.Messages().size(), 1u);
}

// A wrong password, and STARTTLS asked of a server that offers none: the
// mail is not sent (never in clear), the status says why, without the
// password.
TEST_F(MailNoticeTest, RefusedLoginAndMissingStartTlsAreSaidWithoutThePassword) {
    // The server accepts only a different password. The STARTTLS case instead asks for a command
    // this server does not offer.
    ASSERT_NO_FATAL_FAILURE(FServer.Start(kUser, "the right one"));
    const struct {
        const char* Label;
        bool StartTls;
        const char* Reason;  // in the status line
    } kCases[] = {
        {"wrong password", false, "Login denied"},
        {"STARTTLS", true, "STARTTLS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        FPosted.Clear();
        TNotifySettings s = Mail(FPort);
        s.SmtpUser = kUser;
        s.SmtpPassword = kPassword;
        s.SmtpStartTls = c.StartTls;
        bool ok = true;
        std::string text;
        // The callback may run on the notifier's thread, so ok and text are written and read under
        // this lock, and read only after WaitIdle.
        std::mutex lock;
        // Empty settings are enough here, because SendTest is handed s directly.
        auto n = Make({});
        n->SendTest(s, [&](bool good, const std::string& t) {
            std::lock_guard guard(lock);
            ok = good;
            text = t;
        });
        ASSERT_TRUE(n->WaitIdle(kNoticeWait));
        std::lock_guard guard(lock);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text.rfind("The test notice could not be sent by e-mail: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
        ExpectNoPassword(FPosted.Lines());
        // Nothing reaches the server in either case.
        EXPECT_TRUE(FServer.Messages().empty());
    }
}

// The message itself: CR LF line ends, header values on one line whatever
// the title holds, no line over 998 bytes.
TEST(MailMessage, HeadersCannotBeInjectedAndLinesStayShort) {
    TNotifySettings s;
    s.MailTo = "ops@example.org";
    s.MailFrom = "scheduler@example.org";
    TNotice n;
    n.Kind = "failed";
    n.GroupNumber = 4;
    // A title with CR LF tries to start a Bcc header of its own. The check below requires that no
    // line of the message begins with "Bcc:".
    n.ReportTitle = "Hourly\r\nBcc: victim@example.org";
    // 3000 bytes on one line is longer than a mail line may be, and the text also mixes bare LF
    // with CR LF endings.
    n.Error = std::string(3000, 'e') + "\nline two\r\n.\n";
    const std::string m = MailMessage(n, s, EncodeDateTime(2026, 12, 3, 8, 0, 0, 0));
    EXPECT_EQ(m.find("\nBcc:"), std::string::npos);
    std::size_t pos = 0;
    // Walks the lines one by one. Each must end in LF, must not be empty, must have CR before the
    // LF, and may be at most 1000 bytes counting CR LF, which is 998 bytes of text. A missing
    // final LF fails the ASSERT.
    while (pos < m.size()) {
        const std::size_t end = m.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        ASSERT_GT(end, pos);
        EXPECT_EQ(m[end - 1], '\r') << "line at " << pos;
        EXPECT_LE(end - pos + 1, 1000u);
        pos = end + 1;
    }
}

}  // namespace
}  // namespace mv
