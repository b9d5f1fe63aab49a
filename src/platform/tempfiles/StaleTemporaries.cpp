/*
 * Finds and deletes temporary files that ended runs left beside an INI file or in an export
 * folder. An INI temporary is named '.<base>.tmp<pid>-<counter>'. It is removed when its pid is
 * gone, is a zombie, runs another executable, or started after the file last changed. An export
 * temporary is named '.<name>.<six alphanumerics>'. It is removed only when old enough and
 * unlocked, with repeated inode checks. Both scans use a directory descriptor with *at calls and
 * collect counts and error texts, which StaleRemovalMessages turns into log lines.
 */
#include "platform/tempfiles/StaleTemporaries.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::platform {

namespace {

struct TDirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

struct TFd {
    // Closes on scope exit, so every continue in the export scan releases the opened file.
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

TDir OpenFolder(const std::string& folder) {
    // An empty folder means the working directory. O_DIRECTORY makes open fail unless the path is
    // a directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    // fdopendir owns the descriptor only on success, so a failure closes it here.
    if (!d) ::close(fd);
    return TDir(d);
}

// Digits of a number as std::to_string writes it (no sign, no leading zero).
bool ParseCount(std::string_view s, long& value) {
    // Rejects empty text, more than 10 digits and a leading zero, so both '0' and '007' fail.
    if (s.empty() || s.size() > 10 || s[0] == '0') return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name of a process's executable, without " (deleted)" (a program
// replaced on disk while it runs); empty when it cannot be read.
std::string ExecutableName(const std::string& procDir) {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from n. A vanished process or denied
    // access gives an empty name.
    const ssize_t n = ::readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, keeping the whole path.
    return path.substr(path.rfind('/') + 1);
}

// Seconds since the epoch at which the system started; 0 when unknown.
long long BootTime() {
    std::istringstream in(Slurp("/proc/stat"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("btime ", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

struct TProcessStart {
    bool Known = false;
    bool Zombie = false;  // ended, not yet collected by its parent
    double Start = 0;     // seconds since the epoch
};

TProcessStart StartOf(const std::string& procDir) {
    TProcessStart r;
    const std::string stat = Slurp(procDir + "/stat");
    // The command name in parentheses may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return r;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    r.Zombie = state == "Z" || state == "X";
    std::string field;
    // The state was field 3, so counting resumes at 4. Field 22 is the start time in clock ticks
    // since boot.
    for (int i = 4; i <= 22 && fields >> field; ++i) {
        if (i != 22) continue;
        static const long long boot = BootTime();
        const long ticks = ::sysconf(_SC_CLK_TCK);
        if (boot <= 0 || ticks <= 0) return r;
        // Boot 1000000000 and start 12345 ticks at 100 per second give 1000000123.45.
        r.Start = static_cast<double>(boot) + std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
        r.Known = true;
    }
    return r;
}

// Whether no running program can own an INI temporary of process `pid` last
// changed at `changed`.
bool OwnerGone(long pid, const struct timespec& changed) {
    // Signal 0 only probes existence. ESRCH means no such process, while EPERM falls through to
    // the /proc checks. A pid above INT_MAX cannot be a pid_t.
    if (pid > INT_MAX || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return true;
    const std::string procDir = "/proc/" + std::to_string(pid);
    const TProcessStart start = StartOf(procDir);
    if (start.Zombie) return true;
    static const std::string self = ExecutableName("/proc/self");
    const std::string exe = ExecutableName(procDir);
    // An unreadable exe link on either side is not taken as a different program, so the start-time
    // test decides.
    if (!exe.empty() && !self.empty() && exe != self) return true;
    // Start times are known to a clock tick and the boot time to a second:
    // a margin keeps a file written just after its writer started.
    const double fileTime = static_cast<double>(changed.tv_sec) + changed.tv_nsec / 1e9;
    // Removes the file only when its process started more than 2 s after the file last changed. A
    // file at 100.0 is kept for a start at 101.5 and removed for one at 102.5. An unknown start
    // keeps it.
    return start.Known && start.Start > fileTime + 2.0;
}

std::string Joined(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

void Remove(int dirFd, const std::string& folder, const char* name, TStaleRemoval& result) {
    // ENOENT means someone removed it first, which is not reported.
    if (::unlinkat(dirFd, name, 0) == 0)
        ++result.Removed;
    else if (errno != ENOENT)
        result.Errors.push_back("\"" + Joined(folder, name) + "\": " + std::strerror(errno));
}

}  // namespace

bool IsIniTemporaryName(std::string_view name, std::string_view base, long& pid) {
    // Needs at least '.' + base + '.tmp'. The pid, dash and counter are checked below.
    if (base.empty() || name.size() < base.size() + 5 || name[0] != '.' || name.substr(1, base.size()) != base)
        return false;
    std::string_view rest = name.substr(1 + base.size());
    if (rest.substr(0, 4) != ".tmp") return false;
    rest.remove_prefix(4);
    const std::size_t dash = rest.find('-');
    long n = 0;
    // The pid must be a positive number without a leading zero: '.app.ini.tmp4242-17' gives pid
    // 4242.
    if (dash == std::string_view::npos || !ParseCount(rest.substr(0, dash), pid)) return false;
    // The counter starts at 0, the only number written with a leading zero.
    const std::string_view counter = rest.substr(dash + 1);
    return counter == "0" || ParseCount(counter, n);
}

bool IsExportTemporaryName(std::string_view name, std::string_view& exportName) {
    // Needs at least 9 characters: a dot, one name character, a dot and six alphanumerics.
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return false;
    for (char c : name.substr(name.size() - 6))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    // '.a.csv.Ab12Cd' gives the export name 'a.csv'.
    exportName = name.substr(1, name.size() - 8);
    return true;
}

TStaleRemoval RemoveStaleIniTemporaries(const std::string& fileName) {
    TStaleRemoval result;
    std::string target = fileName;
    // Temporaries are sought beside the file a symlink resolves to. When realpath fails, the name
    // is used as given.
    if (char* real = ::realpath(fileName.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const std::size_t slash = target.rfind('/');
    // '/etc/app.ini' gives folder '/etc' and base 'app.ini'. '/app.ini' gives '/', and a bare
    // 'app.ini' gives an empty folder, read as '.'.
    const std::string folder = slash == std::string::npos ? std::string() : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TDir dir = OpenFolder(folder);
    if (!dir) return result;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
        long pid = 0;
        if (!IsIniTemporaryName(e->d_name, base, pid)) continue;
        struct stat st {};
        // Symlinks and other non-regular entries are skipped, so a link is never followed to its
        // target.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (OwnerGone(pid, st.st_mtim)) Remove(dirFd, folder, e->d_name, result);
    }
    return result;
}

TStaleRemoval RemoveStaleExportTemporaries(const std::string& folder,
                                           const std::function<bool(std::string_view)>& isExportName,
                                           std::time_t now) {
    TStaleRemoval result;
    TDir dir = OpenFolder(folder);
    if (!dir) return result;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view exportName;
        if (!IsExportTemporaryName(e->d_name, exportName) || !isExportName(exportName)) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Keeps recently changed files. With a count of 3600 and now 10000, only files changed at
        // 6400 or earlier go on.
        if (st.st_mtim.tv_sec > now - kExportMinAge.count()) continue;
        // Non-blocking: a FIFO put in its place between the two looks must not hang us.
        TFd file{::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat opened {};
        // The opened file must be the same regular file that was seen by name. Otherwise a swap
        // between the two looks leaves it alone.
        if (file.Fd < 0 || ::fstat(file.Fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino)
            continue;
        // Held by a writer (or a file system without locks): not ours to judge.
        if (::flock(file.Fd, LOCK_EX | LOCK_NB) != 0) continue;
        // After locking, the name must still lead to the locked inode, so the unlinked entry is
        // the one checked. The lock goes when file closes.
        struct stat now_ {};
        if (::fstatat(dirFd, e->d_name, &now_, AT_SYMLINK_NOFOLLOW) != 0 || now_.st_dev != st.st_dev ||
            now_.st_ino != st.st_ino)
            continue;
        Remove(dirFd, folder, e->d_name, result);
    }
    return result;
}

std::vector<std::string> StaleRemovalMessages(const TStaleRemoval& removal, std::string_view where) {
    std::vector<std::string> lines;
    // Writes 'file' for one and 'files' for more. When nothing was removed and no error occurred,
    // no line is produced.
    if (removal.Removed > 0)
        lines.push_back("Removed " + std::to_string(removal.Removed) + " temporary file" +
                        (removal.Removed == 1 ? "" : "s") + " that an ended run left " + std::string(where) + ".");
    for (const std::string& e : removal.Errors)
        lines.push_back("Cannot remove the temporary file " + e +
                        "; it was left by an ended run: remove it by hand.");
    return lines;
}

}  // namespace mv::platform
