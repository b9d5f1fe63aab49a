/*
 * Builds the operator's failure, recovery and test notices and sends each one either as mail over
 * SMTP through libcurl or by running a configured program that gets the notice as arguments and
 * environment variables. NoticeSubject and NoticeBody produce the text. MailMessage wraps that
 * text in headers and CR LF lines, and SendByMail uploads the result through a read callback,
 * while a progress callback lets `cancel` abort the transfer. SendToProgram appends
 * NoticeArguments to the split program text and passes NoticeEnvironment to it. Both senders
 * return an empty string on success and a one-line reason otherwise.
 */
#include "core/notify/NoticeChannels.h"

#include "core/db/Base64.h"
#include "platform/process/Process.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include <unistd.h>

namespace mv {

namespace {

constexpr std::size_t kMaxSubjectTitle = 100;  // bytes of the report title in the subject
constexpr std::size_t kMaxBodyLine = 900;      // bytes; SMTP allows 998 per line

std::string HostName() {
    char name[256] = {};
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the result
    // stays NUL-terminated even when truncated. A failure or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

// A header value or one line: CR, LF and other control characters become blanks.
std::string OneLine(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes at 0x80 and above as they are, so UTF-8 passes
    // unchanged; tabs also become blanks.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// Without NUL bytes, which neither an argument nor a variable can carry.
std::string NoNul(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header value that may hold UTF-8: as it is when ASCII, else as encoded
// words (RFC 2047, Base64), each of whole characters, folded onto lines of
// their own.
std::string EncodeHeaderText(std::string_view value) {
    if (IsAscii(value)) return std::string(value);
    std::string out;
    while (!value.empty()) {
        // 45 bytes encode to 60 Base64 characters. With "=?UTF-8?B?" and "?=" a word is 72
        // characters, under the 75 that RFC 2047 allows.
        const std::string piece = CapLedgerText(value, 45);  // 60 Base64 characters, a word under 75
        // A continuation line that begins with a space folds the header, so all the words read as
        // one Subject value.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(piece) + "?=";
        value.remove_prefix(piece.size());
    }
    return out;
}

std::string GroupText(const TNotice& n) {
    return "group " + std::to_string(n.GroupNumber) + " \"" + OneLine(n.ReportTitle) + "\"";
}

// RFC 5322's date of `now`, in the machine's local time and offset.
std::string MailDate(TDateTime now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    // c_encoding numbers Sunday as 0, which matches the order of kDays.
    const unsigned wd = std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding();
    // The offset is the one in force at the moment of the call, not at `now`.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_gmtoff is in seconds east of UTC. For example, -18000 gives -300 minutes and prints
    // "-0500", and 19800 gives 330 and prints "+0530".
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[wd], d, kMonths[mo - 1], y, h,
                  mi, s, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

std::string MessageId(const TNotifySettings& settings) {
    // The generator is shared by every call, so draws from it are serialized. It is seeded once
    // from random_device.
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::uint64_t r;
    {
        std::lock_guard guard(lock);
        r = random();
    }
    const std::string from = settings.MailFrom;
    const std::size_t at = from.rfind('@');
    const std::string domain = at == std::string::npos ? HostName() : from.substr(at + 1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
    const auto epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The milliseconds since the epoch plus 16 hex digits of randomness keep ids of notices sent
    // in the same millisecond apart.
    return "<" + std::to_string(epoch) + "." + buf + ".mvscheduler@" + OneLine(domain) + ">";
}

// The body's lines with CR LF ends, each at most kMaxBodyLine bytes.
std::string CrLfLines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    // Using `<=` gives one more line after a final '\n'. For example, "a\n" becomes "a\r\n" and
    // then an empty "\r\n".
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // A CR before the LF is dropped, so text that already has CR LF ends does not get doubled
        // CRs.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The do-while emits "\r\n" even for an empty line. A line longer than kMaxBodyLine leaves
        // as several lines.
        do {
            const std::string piece = CapLedgerText(line, kMaxBodyLine);
            out += OneLine(piece) + "\r\n";
            line.remove_prefix(piece.size());
        } while (!line.empty());
        pos = end + 1;
    }
    return out;
}

// Kept as a function-local static in SendByMail, so curl_global_init runs once, at the first send.
struct TCurlGlobal {
    TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Data is the part of the message not yet handed to libcurl; Cancel is polled during the transfer.
struct TUpload {
    std::string_view Data;
    const std::atomic<bool>* Cancel;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<TUpload*>(user);
    // Each call copies at most what libcurl's buffer holds. Returning 0 once Data is empty ends
    // the upload.
    const size_t n = std::min(size * count, up->Data.size());
    std::copy_n(up->Data.data(), n, buffer);
    up->Data.remove_prefix(n);
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer.
    return static_cast<TUpload*>(user)->Cancel->load() ? 1 : 0;
}

}  // namespace

std::string NoticeTime(TDateTime t) { return FormatDateTime("mm/dd/yyyy hh:nn:ss", t); }

std::string NoticeSubject(const TNotice& n) {
    TNotice shortTitle = n;
    // Only the subject's title is flattened and capped at kMaxSubjectTitle bytes; the body shows
    // the full title.
    shortTitle.ReportTitle = CapLedgerText(OneLine(n.ReportTitle), kMaxSubjectTitle);
    const std::string who = "MV report scheduler on " + HostName() + ": ";
    // Any Kind other than the test notice and "recovered" is worded as a failure.
    if (n.Kind == kTestNotice) return who + "test notice";
    if (n.Kind == "recovered") return who + GroupText(shortTitle) + " delivers again";
    return who + GroupText(shortTitle) + " failed";
}

std::string NoticeBody(const TNotice& n) {
    const std::string group = GroupText(n);
    const std::string ident = "Group:                " + std::to_string(n.GroupNumber) + " \"" + OneLine(n.ReportTitle) +
                              "\" (id " + n.GroupId + ")\n";
    if (n.Kind == kTestNotice)
        return "This is a test notice of the MV report scheduler on " + HostName() + ", sent at " + NoticeTime(n.At) +
               ".\nNothing has failed. Failure notices will reach you this way.\n";
    if (n.Kind == "recovered")
        return "The report scheduler on " + HostName() + " delivers " + group + " again.\n\n" + ident +
               "Delivered at:         " + NoticeTime(n.At) + "\n" +
               "Failing since period: " + NoticeTime(n.FirstFailedPeriod) + "\n" +
               "Last error:           " + n.Error + "\n" +
               "Periods owed now:     " + std::to_string(n.PeriodsOwed) + "\n";
    return "The report scheduler on " + HostName() + " could not deliver " + group + ".\n\n" + ident +
           "First failed period:  " + NoticeTime(n.FirstFailedPeriod) + "\n" +
           "Error:                " + n.Error + "\n" +
           "Periods owed now:     " + std::to_string(n.PeriodsOwed) + "\n" +
           "Failed at:            " + NoticeTime(n.At) + "\n\n" +
           "No further notice is sent about this group until it delivers again; then a notice says so.\n"
           "The status window and the period ledger (Process > Period Ledger...) show the details. With\n"
           "\"Retry failed periods\" on (Options > Notifications...), the scheduler tries the failed periods\n"
           "again by itself; otherwise correct the cause and use \"Run Again\" in the period ledger.\n";
}

std::vector<std::string> NoticeArguments(const TNotice& n) {
    // Scripts read the arguments by position: kind, group number, title, first failed period,
    // error, periods owed.
    return {NoNul(n.Kind), std::to_string(n.GroupNumber), NoNul(n.ReportTitle), NoticeTime(n.FirstFailedPeriod),
            NoNul(n.Error), std::to_string(n.PeriodsOwed)};
}

std::vector<std::pair<std::string, std::string>> NoticeEnvironment(const TNotice& n) {
    return {{"MV_NOTICE", NoNul(n.Kind)},
            {"MV_GROUP", std::to_string(n.GroupNumber)},
            {"MV_GROUP_ID", NoNul(n.GroupId)},
            {"MV_REPORT_TITLE", NoNul(n.ReportTitle)},
            {"MV_FIRST_FAILED", NoticeTime(n.FirstFailedPeriod)},
            {"MV_ERROR", NoNul(n.Error)},
            {"MV_PERIODS_OWED", std::to_string(n.PeriodsOwed)}};
}

std::string MailMessage(const TNotice& notice, const TNotifySettings& s, TDateTime now) {
    std::string to;
    // Each address is flattened to one line, so no address can begin a header line of its own.
    for (const std::string& a : SplitMailAddresses(s.MailTo)) to += (to.empty() ? "" : ", ") + OneLine(a);
    std::string m;
    m += "Date: " + MailDate(now) + "\r\n";
    m += "From: MV report scheduler <" + OneLine(s.MailFrom) + ">\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: " + EncodeHeaderText(NoticeSubject(notice)) + "\r\n";
    m += "Message-ID: " + MessageId(s) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    m += CrLfLines(NoticeBody(notice));
    return m;
}

std::string SendByMail(const TNotice& notice, const TNotifySettings& s, TDateTime now,
                       const std::atomic<bool>& cancel) {
    static TCurlGlobal global;
    const std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) return "libcurl could not start a transfer (out of memory?)";
    std::string host = s.SmtpHost;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    const std::string url = "smtp://" + host + ":" + std::to_string(s.SmtpPort);
    const std::string message = MailMessage(notice, s, now);
    const std::string from = "<" + s.MailFrom + ">";
    curl_slist* list = nullptr;
    for (const std::string& a : SplitMailAddresses(s.MailTo)) {
        // The list is not yet owned by a unique_ptr, so an append failure must free what was built
        // so far.
        curl_slist* next = curl_slist_append(list, ("<" + a + ">").c_str());
        if (!next) {
            curl_slist_free_all(list);
            return "out of memory";
        }
        list = next;
    }
    const std::unique_ptr<curl_slist, TCurlDeleter> recipients(list);
    TUpload upload{message, &cancel};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only smtp URLs are allowed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as threaded callers need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // This bounds the whole transfer, not only the connection.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    // Progress reporting has to be on, or the Progress callback is never called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &upload);
    // CURLUSESSL_ALL makes the transfer fail if TLS cannot be set up, rather than falling back to
    // plain text.
    if (s.SmtpStartTls) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!s.SmtpUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.SmtpUser.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.SmtpPassword.c_str());
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    // The error buffer's detail is preferred over libcurl's generic text for the code.
    std::string why = *error ? error : curl_easy_strerror(rc);
    long response = 0;
    // The SMTP reply code is added only when the text does not already contain it. For example,
    // "Login denied" with 535 becomes "Login denied (the server answered 535)".
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response) == CURLE_OK && response != 0 &&
        why.find(std::to_string(response)) == std::string::npos)
        why += " (the server answered " + std::to_string(response) + ")";
    // The password is masked wherever it appears in the reason, since the reason may be shown or
    // logged.
    return WithoutSecret(OneLine(why), s.SmtpPassword);
}

std::string SendToProgram(const TNotice& notice, const TNotifySettings& s, std::chrono::milliseconds timeout,
                          const std::atomic<bool>& cancel) {
    std::vector<std::string> argv;
    try {
        // Malformed program text throws EProcessError, and its message becomes the reason.
        argv = SplitProgramText(s.Program);
    } catch (const EProcessError& e) {
        return e.what();
    }
    if (argv.empty()) return "no program named";
    for (std::string& a : NoticeArguments(notice)) argv.push_back(std::move(a));
    TRunOptions options;
    options.Environment = NoticeEnvironment(notice);
    options.KillWhenLate = true;
    options.Cancel = &cancel;
    const TProgramOutcome out = RunProgram(argv, timeout, options);
    if (!out.Failed()) return {};
    // A timeout while `cancel` is set means the process was ended by cancellation, not by being
    // late.
    if (out.TimedOut && cancel) return "it was stopped because the scheduler was ending";
    if (out.TimedOut)
        return "it did not end within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
               " s and was killed";
    return out.Describe();
}

std::string WithoutSecret(std::string text, std::string_view secret) {
    // Secrets under 3 bytes are left unmasked. The search resumes after the 3-byte "***", so
    // secret "abcd" in "x abcd y abcd" gives "x *** y ***".
    if (secret.size() < 3) return text;
    for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
        text.replace(pos, secret.size(), "***");
    return text;
}

}  // namespace mv
