#pragma once
// The two ways a notice leaves the program, and its wording. Used by the
// notifier's worker thread; each call blocks until the notice went out or
// failed (bounded by the channel's time-out). No member throws but
// std::bad_alloc.

#include "core/ledger/LedgerStore.h"
#include "core/notify/NotifySettings.h"
#include "core/timing/DateTime.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv {

// The channel names the outbox stores.
inline constexpr const char* kMailChannel = "mail";
inline constexpr const char* kProgramChannel = "program";

// The kind of a test notice (the ledger's kinds are "failed" and "recovered").
inline constexpr const char* kTestNotice = "test";

// "mm/dd/yyyy hh:nn:ss", as the notice shows times.
std::string NoticeTime(TDateTime t);

// The mail's subject and plain text, and the program's arguments and
// environment variables for `notice`.
std::string NoticeSubject(const TNotice& notice);
std::string NoticeBody(const TNotice& notice);
std::vector<std::string> NoticeArguments(const TNotice& notice);
std::vector<std::pair<std::string, std::string>> NoticeEnvironment(const TNotice& notice);

// The whole message as it goes to the server: headers (Date from `now` and
// the machine's offset to UTC, From, To, Subject, Message-ID, MIME), a blank
// line and the body, CR LF line ends, no line longer than 998 bytes.
std::string MailMessage(const TNotice& notice, const TNotifySettings& settings, TDateTime now);

// Sends `notice` by e-mail; empty when the server took it, else why not
// (libcurl's reason and the server's answer, never the password).
// `cancel` set breaks off a transfer in progress.
std::string SendByMail(const TNotice& notice, const TNotifySettings& settings, TDateTime now,
                       const std::atomic<bool>& cancel);

// Starts the program with the notice as arguments and environment, waits
// for it at most `timeout` (then kills it); empty when it ended with status
// 0, else why not. `cancel` set kills it at once.
std::string SendToProgram(const TNotice& notice, const TNotifySettings& settings,
                          std::chrono::milliseconds timeout, const std::atomic<bool>& cancel);

// `text` with every occurrence of `secret` (3 bytes or more) replaced by
// "***": a last guard on what goes into a status message.
std::string WithoutSecret(std::string text, std::string_view secret);

}  // namespace mv
