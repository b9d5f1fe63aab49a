/*
 * Checks how notice settings pass through a schedule file. WriteNotifySettings puts them as keys
 * in the section, and ReadNotifySettings gives back three things: the raw Settings, the Effective
 * settings that decide which channel is on, and a list of Problems. Full() is a baseline with
 * every field set, and ReadText parses text into a fresh TIniFile before reading it. The cases
 * cover old files without the keys, round trips of awkward passwords and program texts, one bad
 * value at a time, and the splitting of recipient lists.
 */
#include "core/db/Base64.h"
#include "core/db/Encrypt.h"
#include "core/notify/NotifySettings.h"
#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#include <string>

namespace mv {
namespace {

// Every field is set, so both channels are on; the bad-value cases break one key of it at a time
// and expect only that channel to go off.
TNotifySettings Full() {
    TNotifySettings s;
    s.Program = "/usr/local/bin/page-operator --urgent";
    s.MailTo = "ops@example.org; night@example.org";
    s.MailFrom = "scheduler@example.org";
    s.SmtpHost = "mail.example.org";
    s.SmtpPort = 587;
    s.SmtpStartTls = true;
    s.SmtpUser = "scheduler";
    s.SmtpPassword = "s3cret:with a colon, and longer than thirty bytes";
    return s;
}

// A fresh ini per read means the result depends only on the given text, as when the file is read
// again at start-up.
TNotifySettingsRead ReadText(const std::string& text) {
    TIniFile ini;
    ini.Parse(text);
    return ReadNotifySettings(ini);
}

// A schedule file written before notices existed reads as "no channel" and
// nothing is said; the keys appear only when they are written, after the
// keys the section had, in their order.
TEST(NotifySettings, AbsentKeysMeanNoChannelAndAreWrittenAfterTheExistingOnes) {
    // No Notify key is in this text, so the write must append the keys after RetryFailed and
    // before the next section.
    const std::string before = "[VidUduzadevr]\nGroupNames=\nMaxJobs=4\nRetryFailed=1\n[Database Settings]\nODBC Data Source=MVDEMO\n";
    const TNotifySettingsRead read = ReadText(before);
    EXPECT_EQ(read.Settings, TNotifySettings{});
    EXPECT_FALSE(read.Effective.ProgramOn());
    EXPECT_FALSE(read.Effective.MailOn());
    EXPECT_TRUE(read.Problems.empty());

    TIniFile ini;
    ini.Parse(before);
    TNotifySettings s = Full();
    // A short password keeps the expected text to one encrypted value, built below the same way:
    // encrypt, then Base64.
    s.SmtpPassword = "pw";
    WriteNotifySettings(ini, s);
    // The expected value is computed with a new TEncrypt, so this matches only if the same
    // password always encrypts to the same text.
    EXPECT_EQ(ini.ToText(),
              "[VidUduzadevr]\nGroupNames=\nMaxJobs=4\nRetryFailed=1\n"
              "NotifyProgram=/usr/local/bin/page-operator --urgent\n"
              "NotifyMailTo=ops@example.org; night@example.org\n"
              "NotifyMailFrom=scheduler@example.org\n"
              "NotifySmtpHost=mail.example.org\n"
              "NotifySmtpPort=587\n"
              "NotifySmtpStartTls=1\n"
              "NotifySmtpUser=scheduler\n"
              "NotifySmtpPassword=" + Base64Encode(TEncrypt().Encrypt("pw")) + "\n"
              "[Database Settings]\nODBC Data Source=MVDEMO\n");
}

// The password goes through the family's key stream whole: a ":" and more
// than 30 bytes survive (the database's packed field would cut both), and
// the file never holds it in clear.
TEST(NotifySettings, PasswordsAndProgramTextsReadBackAsWritten) {
    // Each case changes both the password and the program; the empty case checks that empty values
    // round trip as well.
    const struct {
        const char* Label;
        const char* Password;
        const char* Program;
    } kCases[] = {
        {"empty", "", ""},
        {"colon and long", "a:b:c and then some more bytes than thirty", "/bin/notify"},
        {"UTF-8 and blanks", " pässwörd ", "\"/opt/my tools/notify\" \"--to=ops\""},
        {"quotes", "\"'quoted'\"", "'/opt/a b/notify'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TNotifySettings s = Full();
        s.SmtpPassword = c.Password;
        s.Program = c.Program;
        TIniFile ini;
        ini.Parse("[VidUduzadevr]\nGroupNames=\n");
        WriteNotifySettings(ini, s);
        const std::string text = ini.ToText();
        // Only for a non-empty password: finding an empty string always succeeds at position 0.
        if (*c.Password) {
            EXPECT_EQ(text.find(c.Password), std::string::npos) << text;
        }
        const TNotifySettingsRead read = ReadText(text);
        EXPECT_EQ(read.Settings, s);
        EXPECT_TRUE(read.Problems.empty()) << read.Problems.front().Message;
        // With no problems, nothing is turned off, so Effective must equal what was written.
        EXPECT_EQ(read.Effective, s);
    }
}

// A bad value turns its channel off with a message that names the key and
// says what to do; the other channel goes on. The message never quotes a
// password.
TEST(NotifySettings, BadValuesTurnTheirChannelOffAndSaySo) {
    // This text marks a mail-side message; every case that leaves the program channel on must
    // contain it.
    constexpr const char* kMailOff = ": failure notices are not sent by e-mail. ";
    // A null Message means only the key, the menu hint and the channel state are checked, not the
    // full wording; a null Line marks the too-long program case.
    const struct {
        const char* Label;
        const char* Line;  // replaces the key's line of Full()
        const char* Key;
        const char* Message;
        bool ProgramOff;
    } kCases[] = {
        {"port not a number", "NotifySmtpPort=twenty-five", "NotifySmtpPort",
         "The value of \"NotifySmtpPort\" in section \"VidUduzadevr\" is \"twenty-five\", not a port number from 1 to "
         "65535: failure notices are not sent by e-mail. Enter the mail server's port (25, or 587 for submission) in "
         "Options > Notifications.",
         false},
        {"port out of range", "NotifySmtpPort=70000", "NotifySmtpPort", nullptr, false},
        {"port zero", "NotifySmtpPort=0", "NotifySmtpPort", nullptr, false},
        {"recipient not an address", "NotifyMailTo=ops@example.org, night shift", "NotifyMailTo",
         "The value of \"NotifyMailTo\" in section \"VidUduzadevr\" holds \"night shift\", which is not an e-mail "
         "address (name@domain): failure notices are not sent by e-mail. Correct it in Options > Notifications.",
         false},
        {"recipient with a header in it", "NotifyMailTo=ops@example.org>Bcc:x@evil.example", "NotifyMailTo", nullptr,
         false},
        {"no sender", "NotifyMailFrom=", "NotifyMailFrom",
         "The value of \"NotifyMailFrom\" in section \"VidUduzadevr\" is empty: failure notices are not sent by "
         "e-mail. Enter the sender address in Options > Notifications.",
         false},
        {"host with a slash", "NotifySmtpHost=mail.example.org/x", "NotifySmtpHost", nullptr, false},
        {"user with a control character", "NotifySmtpUser=a\tb", "NotifySmtpUser", nullptr, false},
        {"password not stored by us", "NotifySmtpPassword=not base64!", "NotifySmtpPassword",
         "The value of \"NotifySmtpPassword\" in section \"VidUduzadevr\" is not a password this program stored (it "
         "is not Base64): failure notices are not sent by e-mail. Enter the password again in Options > "
         "Notifications.",
         false},
        {"program with an open quote", "NotifyProgram='/bin/notify", "NotifyProgram",
         "The value of \"NotifyProgram\" in section \"VidUduzadevr\" has a quote that is not closed: failure notices "
         "are not given to a program. Correct it in Options > Notifications.",
         true},
        {"program too long", nullptr, "NotifyProgram", nullptr, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TIniFile ini;
        ini.Parse("[VidUduzadevr]\n");
        WriteNotifySettings(ini, Full());
        // The key is the text before the first "=" and the value is the rest, so "NotifyMailFrom="
        // writes an empty value.
        if (c.Line) {
            const std::string line = c.Line;
            ini.WriteString("VidUduzadevr", line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
        } else {
            // "/bin/" plus kMaxNotifyProgram x's is five characters longer than kMaxNotifyProgram.
            ini.WriteString("VidUduzadevr", "NotifyProgram", "/bin/" + std::string(kMaxNotifyProgram, 'x'));
        }
        const TNotifySettingsRead read = ReadNotifySettings(ini);
        // Exactly one problem: breaking one key must not bring reports about the others.
        ASSERT_EQ(read.Problems.size(), 1u);
        EXPECT_EQ(read.Problems[0].Key, c.Key);
        if (c.Message) {
            EXPECT_EQ(read.Problems[0].Message, c.Message);
        }
        EXPECT_NE(read.Problems[0].Message.find(c.Key), std::string::npos);
        EXPECT_NE(read.Problems[0].Message.find("in Options > Notifications."), std::string::npos);
        // The search is for Full()'s password in clear, as it was before encryption, so no message
        // may quote it.
        EXPECT_EQ(read.Problems[0].Message.find(Full().SmtpPassword), std::string::npos);
        // Exactly one channel goes off: the program cases keep mail on, and all the others keep
        // the program on.
        EXPECT_EQ(read.Effective.ProgramOn(), !c.ProgramOff);
        EXPECT_EQ(read.Effective.MailOn(), c.ProgramOff);
        if (!c.ProgramOff) {
            EXPECT_NE(read.Problems[0].Message.find(kMailOff), std::string::npos);
        }
    }
}

TEST(NotifySettings, RecipientsAreCutAtCommasAndSemicolons) {
    // Blanks around the addresses are trimmed, and empty pieces, from ";;" or a trailing ";", are
    // dropped.
    EXPECT_EQ(SplitMailAddresses(" a@x.org,b@y.org ;; c@z.org ;"),
              (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org"}));
    EXPECT_TRUE(SplitMailAddresses(" ; , ").empty());
}

}  // namespace
}  // namespace mv
