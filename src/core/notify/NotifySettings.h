#pragma once
// Where failure notices go: a program of the operator's and e-mail through
// an SMTP server. Kept in the schedule file's main section ("VidUduzadevr")
// under the keys below, written only when the operator saves the
// notifications dialog, so a file without them stays without them and
// sends nothing.
//
// Values come from a file anyone may edit by hand: each is checked
// (CheckNotifySettings) before it is used, and a channel with a bad value
// is turned off with a status message that names the key and says what to
// do. Pure functions of their arguments; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace mv {

class TIniFile;

struct TNotifySettings {
    // The program text: a program and perhaps fixed arguments, cut like an
    // after-run program's (platform/process SplitProgramText); the notice
    // follows as further arguments. Empty: no program channel.
    std::string Program;
    // Recipients, separated by "," or ";". Empty: no e-mail channel.
    std::string MailTo;
    std::string MailFrom;      // the sender address (envelope and "From:")
    std::string SmtpHost;      // a host name or address; an IPv6 address with or without brackets
    int SmtpPort = 25;         // 1..65535
    bool SmtpStartTls = false; // STARTTLS required: the mail is never sent in clear
    std::string SmtpUser;      // empty: no login
    std::string SmtpPassword;  // in clear, in memory only; never put into a message

    bool ProgramOn() const { return !Program.empty(); }
    bool MailOn() const { return !MailTo.empty(); }
    bool operator==(const TNotifySettings&) const = default;
};

// The schedule file's keys, in the order they are written.
namespace notifykey {
inline constexpr const char* Program = "NotifyProgram";
inline constexpr const char* MailTo = "NotifyMailTo";
inline constexpr const char* MailFrom = "NotifyMailFrom";
inline constexpr const char* SmtpHost = "NotifySmtpHost";
inline constexpr const char* SmtpPort = "NotifySmtpPort";
inline constexpr const char* SmtpStartTls = "NotifySmtpStartTls";
inline constexpr const char* SmtpUser = "NotifySmtpUser";
inline constexpr const char* SmtpPassword = "NotifySmtpPassword";
}  // namespace notifykey

// Size caps of the values, in bytes.
inline constexpr std::size_t kMaxNotifyProgram = 4096;   // PATH_MAX
inline constexpr std::size_t kMaxNotifyAddress = 254;    // one address (RFC 5321's path limit)
inline constexpr std::size_t kMaxNotifyRecipients = 50;
inline constexpr std::size_t kMaxNotifyHost = 253;       // a DNS name
inline constexpr std::size_t kMaxNotifyLogin = 256;      // user name, and password
inline constexpr int kDefaultSmtpPort = 25;

// One value that cannot be used.
struct TNotifyProblem {
    enum class TChannel { Program, Mail };
    TChannel Channel;
    std::string Key;      // the schedule file's key
    std::string Message;  // for the status window: the key, what is wrong, what to do
};

// The values of `s` that cannot be used, each with its message; empty when
// every channel that is set can be used. The dialog refuses to save them;
// at reading, their channel is turned off.
std::vector<TNotifyProblem> CheckNotifySettings(const TNotifySettings& s);

// `s` with every channel that has a problem turned off (its Program or
// MailTo emptied).
TNotifySettings WithoutBadChannels(TNotifySettings s, const std::vector<TNotifyProblem>& problems);

// The addresses of a MailTo value: cut at "," and ";", blanks around each
// removed, empty ones dropped.
std::vector<std::string> SplitMailAddresses(std::string_view mailTo);

struct TNotifySettingsRead {
    TNotifySettings Settings;               // as stored, for the dialog (a bad port reads as the default)
    TNotifySettings Effective;              // what the notifier may use: Settings less the bad channels
    std::vector<TNotifyProblem> Problems;   // one per bad value
};

// Reads the keys from the main section. A missing key reads as empty (the
// port as 25, STARTTLS as off).
TNotifySettingsRead ReadNotifySettings(const TIniFile& ini);

// Writes every key into the main section (in memory; the caller flushes).
// A key the section lacks goes at its end, in the order above.
void WriteNotifySettings(TIniFile& ini, const TNotifySettings& s);

// The stored form of the password: the family's key stream over all its
// bytes (core/db TEncrypt), then Base64. Empty stays empty.
std::string ScramblePassword(std::string_view password);
// Back again; throws EBase64Error when the text is not Base64.
std::string UnscramblePassword(std::string_view stored);

}  // namespace mv
