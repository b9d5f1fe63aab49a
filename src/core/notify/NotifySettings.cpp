/*
 * Reads, checks and writes the failure-notice settings in the schedule file's main section.
 * ReadNotifySettings parses the INI values and collects problems from reading (port, password). It
 * adds the problems CheckNotifySettings finds, and derives Effective by clearing the field of each
 * channel that has a problem. Checks run only for the channels that are on. Each problem is worded
 * by Problem as one sentence naming the key, the section, the consequence and what to do. The mail
 * password is stored encrypted and Base64-encoded, and decoded on reading.
 */
#include "core/notify/NotifySettings.h"

#include "core/db/Base64.h"
#include "core/db/Encrypt.h"
#include "core/schedule/ScheduleFile.h"
#include "platform/ini/IniFile.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <charconv>

namespace mv {

namespace {

using TChannel = TNotifyProblem::TChannel;

constexpr const char* kSection = TScheduleFile::kMainSection;

using text::HasControl;

TNotifyProblem Problem(TChannel channel, const char* key, const std::string& what, const std::string& todo) {
    const char* off = channel == TChannel::Mail ? "failure notices are not sent by e-mail"
                                                : "failure notices are not given to a program";
    return {channel, key,
            std::string("The value of \"") + key + "\" in section \"" + kSection + "\" " + what + ": " + off + ". " +
                todo + " in Options > Notifications."};
}

// The address must be 3 to kMaxNotifyAddress bytes, with no space, control, DEL or listed special
// character, and exactly one '@' that is not first. The domain must be non-empty, with no leading
// or trailing '.' and no "..". Bytes of 0x80 and up pass. For example, "a@b" passes, while "@b.c"
// and "a@.b" fail.
bool IsMailAddress(std::string_view a) {
    if (a.size() < 3 || a.size() > kMaxNotifyAddress) return false;
    for (char c : a) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || std::string_view("<>()[],;:\\\"").find(c) != std::string_view::npos)
            return false;
    }
    const std::size_t at = a.find('@');
    if (at == 0 || at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = a.substr(at + 1);
    return !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
           domain.find("..") == std::string_view::npos;
}

// Brackets are stripped first. Any ':' switches the check to hex digits, ':' and '.' only, so
// "[::1]" and "::1" pass, while "mail:25" fails on 'm'. Otherwise only characters text::IsWordChar
// accepts other than '_', plus '-' and '.', may appear, and the name must not start with '-' or
// '.'.
bool IsHostName(std::string_view h) {
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || h.size() > kMaxNotifyHost || h.front() == '-' || h.front() == '.') return false;
    const bool ipv6 = h.find(':') != std::string_view::npos;
    return std::all_of(h.begin(), h.end(), [ipv6](char c) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (ipv6) return hex || c == ':' || c == '.';
        return text::IsWordChar(c) ? c != '_' : (c == '-' || c == '.');
    });
}

// The size limit allows each recipient its address plus a separator and a space, and it bounds the
// split that follows. Only the first bad address is reported. MailFrom and SmtpHost are checked
// trimmed but quoted as stored.
void CheckMail(const TNotifySettings& s, std::vector<TNotifyProblem>& out) {
    if (HasControl(s.MailTo) || s.MailTo.size() > kMaxNotifyRecipients * (kMaxNotifyAddress + 2)) {
        out.push_back(Problem(TChannel::Mail, notifykey::MailTo,
                              "holds a line break or another control character, or is too long",
                              "Enter the addresses again"));
    } else {
        const std::vector<std::string> to = SplitMailAddresses(s.MailTo);
        if (to.size() > kMaxNotifyRecipients)
            out.push_back(Problem(TChannel::Mail, notifykey::MailTo,
                                  "names " + std::to_string(to.size()) + " addresses, more than " +
                                      std::to_string(kMaxNotifyRecipients),
                                  "Name fewer addresses (a mailing list counts as one)"));
        for (const std::string& a : to)
            if (!IsMailAddress(a)) {
                out.push_back(Problem(TChannel::Mail, notifykey::MailTo,
                                      "holds \"" + a.substr(0, kMaxNotifyAddress) +
                                          "\", which is not an e-mail address (name@domain)",
                                      "Correct it"));
                break;
            }
    }
    if (HasControl(s.MailFrom) || !IsMailAddress(text::TrimSpaces(s.MailFrom)))
        out.push_back(Problem(TChannel::Mail, notifykey::MailFrom,
                              s.MailFrom.empty() || HasControl(s.MailFrom)
                                  ? std::string(s.MailFrom.empty() ? "is empty" : "holds a control character")
                                  : "is \"" + s.MailFrom.substr(0, kMaxNotifyAddress) +
                                        "\", not an e-mail address (name@domain)",
                              "Enter the sender address"));
    if (HasControl(s.SmtpHost) || !IsHostName(text::TrimSpaces(s.SmtpHost)))
        out.push_back(Problem(TChannel::Mail, notifykey::SmtpHost,
                              s.SmtpHost.empty() || HasControl(s.SmtpHost)
                                  ? std::string(s.SmtpHost.empty() ? "is empty" : "holds a control character")
                                  : "is \"" + s.SmtpHost.substr(0, kMaxNotifyHost) +
                                        "\", not a host name or address",
                              "Enter the mail server's name"));
    if (s.SmtpPort < 1 || s.SmtpPort > 65535)
        out.push_back(Problem(TChannel::Mail, notifykey::SmtpPort,
                              "is " + std::to_string(s.SmtpPort) + ", not a port number from 1 to 65535",
                              "Enter the mail server's port (25, or 587 for submission)"));
    if (HasControl(s.SmtpUser) || s.SmtpUser.size() > kMaxNotifyLogin)
        out.push_back(Problem(TChannel::Mail, notifykey::SmtpUser,
                              "holds a control character or is longer than " + std::to_string(kMaxNotifyLogin) +
                                  " bytes",
                              "Enter the user name again"));
    if (HasControl(s.SmtpPassword) || s.SmtpPassword.size() > kMaxNotifyLogin)
        out.push_back(Problem(TChannel::Mail, notifykey::SmtpPassword,
                              "holds a control character or is longer than " + std::to_string(kMaxNotifyLogin) +
                                  " bytes",
                              "Enter the password again"));
}

// Stops at the first problem. SplitProgramText throws EProcessError on an unclosed quote.
void CheckProgram(const TNotifySettings& s, std::vector<TNotifyProblem>& out) {
    if (s.Program.size() > kMaxNotifyProgram) {
        out.push_back(Problem(TChannel::Program, notifykey::Program,
                              "is longer than " + std::to_string(kMaxNotifyProgram) + " bytes", "Shorten it"));
        return;
    }
    if (HasControl(s.Program)) {
        out.push_back(Problem(TChannel::Program, notifykey::Program,
                              "holds a line break or another control character", "Enter the program again"));
        return;
    }
    try {
        if (SplitProgramText(s.Program).empty())
            out.push_back(Problem(TChannel::Program, notifykey::Program, "names no program", "Enter the program"));
    } catch (const EProcessError&) {
        out.push_back(Problem(TChannel::Program, notifykey::Program, "has a quote that is not closed",
                              "Correct it"));
    }
}

}  // namespace

// Both ',' and ';' separate addresses, and empty pieces are dropped. The loop also runs at pos ==
// size, so the last piece is taken. For example, "a@b, ;c@d" gives a@b and c@d, and "" gives
// nothing.
std::vector<std::string> SplitMailAddresses(std::string_view mailTo) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= mailTo.size()) {
        std::size_t end = mailTo.find_first_of(",;", pos);
        if (end == std::string_view::npos) end = mailTo.size();
        const std::string_view one = text::TrimSpaces(mailTo.substr(pos, end - pos));
        if (!one.empty()) out.emplace_back(one);
        pos = end + 1;
    }
    return out;
}

// The result is empty when neither channel is on.
std::vector<TNotifyProblem> CheckNotifySettings(const TNotifySettings& s) {
    std::vector<TNotifyProblem> out;
    if (s.ProgramOn()) CheckProgram(s, out);
    if (s.MailOn()) CheckMail(s, out);
    return out;
}

// Any program problem clears Program, and any other problem clears MailTo. Repeated problems on
// one channel change nothing further.
TNotifySettings WithoutBadChannels(TNotifySettings s, const std::vector<TNotifyProblem>& problems) {
    for (const TNotifyProblem& p : problems) {
        if (p.Channel == TChannel::Program) s.Program.clear();
        else s.MailTo.clear();
    }
    return s;
}

std::string ScramblePassword(std::string_view password) {
    // Not the 30-byte field of the database password (PackSecretBase64):
    // that field is the secret, ":" and a time stamp cut to 30 bytes, so it
    // reads back only the part before the first ":" and loses a password of
    // 30 bytes or more. Mail passwords may be long and hold any character,
    // so the key stream runs over exactly the password's bytes.
    if (password.empty()) return {};
    // The encrypted bytes may hold any value. Base64 turns them into text an INI line can hold,
    // and UnscramblePassword decodes it after trimming spaces.
    return Base64Encode(TEncrypt().Encrypt(password));
}

// Base64Decode's EBase64Error passes to the caller; ReadNotifySettings catches it.
std::string UnscramblePassword(std::string_view stored) {
    const std::string_view trimmed = text::TrimSpaces(stored);
    if (trimmed.empty()) return {};
    return TEncrypt().Decrypt(Base64Decode(trimmed));
}

// Program, MailFrom and SmtpHost are trimmed on reading; MailTo and SmtpUser are kept as read.
TNotifySettingsRead ReadNotifySettings(const TIniFile& ini) {
    TNotifySettingsRead r;
    TNotifySettings& s = r.Settings;
    s.Program = std::string(text::TrimSpaces(ini.ReadString(kSection, notifykey::Program, "")));
    s.MailTo = ini.ReadString(kSection, notifykey::MailTo, "");
    s.MailFrom = std::string(text::TrimSpaces(ini.ReadString(kSection, notifykey::MailFrom, "")));
    s.SmtpHost = std::string(text::TrimSpaces(ini.ReadString(kSection, notifykey::SmtpHost, "")));
    s.SmtpStartTls = ini.ReadBool(kSection, notifykey::SmtpStartTls, false);
    s.SmtpUser = ini.ReadString(kSection, notifykey::SmtpUser, "");
    std::vector<TNotifyProblem> read;
    const std::string port = ini.ReadString(kSection, notifykey::SmtpPort, "");
    if (!port.empty()) {
        int n = 0;
        const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        // The whole text must parse: "25x", " 25" and "+25" are all rejected. A rejected port
        // leaves s.SmtpPort unchanged, and is reported only when mail is on, echoing at most 20
        // bytes.
        if (ec == std::errc() && p == port.data() + port.size() && n >= 1 && n <= 65535)
            s.SmtpPort = n;
        else if (s.MailOn())
            read.push_back(Problem(TChannel::Mail, notifykey::SmtpPort,
                                   "is \"" + port.substr(0, 20) + "\", not a port number from 1 to 65535",
                                   "Enter the mail server's port (25, or 587 for submission)"));
    }
    try {
        s.SmtpPassword = UnscramblePassword(ini.ReadString(kSection, notifykey::SmtpPassword, ""));
    } catch (const EBase64Error&) {
        if (s.MailOn())
            read.push_back(Problem(TChannel::Mail, notifykey::SmtpPassword,
                                   "is not a password this program stored (it is not Base64)",
                                   "Enter the password again"));
    }
    r.Problems = CheckNotifySettings(s);
    // Reading problems come first, ahead of those found by the check.
    r.Problems.insert(r.Problems.begin(), read.begin(), read.end());
    r.Effective = WithoutBadChannels(s, r.Problems);
    return r;
}

// The port and the TLS flag are written even when mail is off. An empty password is written as an
// empty value.
void WriteNotifySettings(TIniFile& ini, const TNotifySettings& s) {
    // Reading takes one pair of enclosing quotes off a value; a program text
    // that starts and ends with a quote ("/opt/a b/notify" "x") gets a pair
    // of its own, so that it reads back as written.
    const std::string program = s.Program;
    const bool enclosed = program.size() >= 2 && (program.front() == '"' || program.front() == '\'') &&
                          program.back() == program.front();
    ini.WriteString(kSection, notifykey::Program, enclosed ? "\"" + program + "\"" : program);
    ini.WriteString(kSection, notifykey::MailTo, s.MailTo);
    ini.WriteString(kSection, notifykey::MailFrom, s.MailFrom);
    ini.WriteString(kSection, notifykey::SmtpHost, s.SmtpHost);
    ini.WriteInteger(kSection, notifykey::SmtpPort, s.SmtpPort);
    ini.WriteBool(kSection, notifykey::SmtpStartTls, s.SmtpStartTls);
    ini.WriteString(kSection, notifykey::SmtpUser, s.SmtpUser);
    ini.WriteString(kSection, notifykey::SmtpPassword, ScramblePassword(s.SmtpPassword));
}

}  // namespace mv
