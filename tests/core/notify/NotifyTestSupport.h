#pragma once
// The notice tests' kit: the status messages a notifier posts, the notices
// the recording program was given, and a real SMTP server on the loopback
// address (tests/core/notify/smtp_server.py on Debian's aiosmtpd) that
// stores what it takes in a maildir.

#include "core/notify/GroupOutcome.h"
#include "core/notify/Notifier.h"
#include "core/timing/DateTime.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mv::test {

// Generous: it only ends early, and matters only for a failing test.
inline constexpr std::chrono::milliseconds kNoticeWait{20000};

const std::string kNotifyData = std::string(MV_TEST_DATA_DIR) + "/notify/";

// What a notifier posted, from its worker thread.
class TPosted {
public:
    TNotifier::TPoster Poster() {
        return [this](std::string text) {
            std::lock_guard guard(FLock);
            FLines.push_back(std::move(text));
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(FLock);
        return FLines;
    }
    void Clear() {
        std::lock_guard guard(FLock);
        FLines.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

// A group's outcome as the scheduler reports it.
inline TGroupOutcome Outcome(const std::string& groupId, int number, TDateTime period, const std::string& error = {},
                             std::int64_t owed = 1) {
    TGroupOutcome o;
    o.GroupId = groupId;
    o.GroupNumber = number;
    o.ReportTitle = "Daily summary";
    o.Period = period;
    o.Error = error;
    o.PeriodsOwed = owed;
    o.At = period + 1.0 / 24;
    return o;
}

// The notices record_notice.sh wrote, each its lines ("arg=...", "MV_...=...").
inline std::vector<std::vector<std::string>> RecordedNotices(const std::string& file) {
    std::vector<std::vector<std::string>> notices(1);
    const std::string all = ReadFile(file);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(pos, end - pos);
        if (line == "--") notices.emplace_back();
        else notices.back().push_back(line);
        pos = end + 1;
    }
    notices.pop_back();
    return notices;
}

// The program text that records each notice into `file`.
inline std::string RecorderProgram(const std::string& file) {
    return "'" + kNotifyData + "record_notice.sh' '" + file + "'";
}

// A port on 127.0.0.1 that nobody listens on now: the kernel's pick of a
// free one, so that tests running at once never pick the same.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// The mail server. Start() returns once it accepts connections (a bounded
// wait on its port); the destructor stops it.
class TSmtpServer {
public:
    TSmtpServer(int port, std::string maildir) : FPort(port), FMaildir(std::move(maildir)) {}
    ~TSmtpServer() { Stop(); }
    TSmtpServer(const TSmtpServer&) = delete;
    TSmtpServer& operator=(const TSmtpServer&) = delete;

    // With a user, the server asks for that login and refuses mail without it.
    void Start(const std::string& user = {}, const std::string& password = {}) {
        std::vector<std::string> args{MV_PYTHON3, std::string(MV_SOURCE_DIR) + "/tests/core/notify/smtp_server.py",
                                      "--port", std::to_string(FPort), "--maildir", FMaildir};
        if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << MV_PYTHON3;
        const auto limit = std::chrono::steady_clock::now() + kNoticeWait;
        while (!Accepts(FPort)) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                FAIL() << "the mail server ended at once (is python3-aiosmtpd installed?); status " << status;
            }
            if (std::chrono::steady_clock::now() > limit) FAIL() << "the mail server never listened on " << FPort;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void Stop() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
    }
    int Port() const { return FPort; }

    // The messages it took, oldest first.
    std::vector<std::string> Messages() const {
        namespace fs = std::filesystem;
        std::vector<std::pair<fs::file_time_type, std::string>> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(FMaildir + "/new", ec))
            files.emplace_back(e.last_write_time(), e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(ReadFile(f.second));
        return out;
    }

private:
    int FPort;
    std::string FMaildir;
    pid_t FPid = -1;
};

}  // namespace mv::test
