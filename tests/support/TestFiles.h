#pragma once
// The test kit's file and process helpers: a private temporary folder, whole
// files read and written as bytes, shell commands, and code run in a child
// process (unprivileged, or killed after a time).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::test {

// A fresh folder under the system's temporary folder, named `prefix-XXXXXX`,
// removed with its content (also where a test took away its permissions).
class TTempDir {
public:
    explicit TTempDir(const std::string& prefix = "mvtest")
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        FPath = tmpl;
    }
    ~TTempDir()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove_all(FPath, ec);
        if (!ec)
            return;
        // A folder made read-only keeps its entries: give the owner back its
        // rights down the tree, then remove again.
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // The folder's path with a trailing slash, as the program's folder settings hold it.
    std::string Dir() const { return FPath.string() + "/"; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }
    // A folder `name` inside, made with its parents; its path.
    std::string Sub(const std::string& name) const
    {
        std::filesystem::create_directories(FPath / name);
        return File(name);
    }

private:
    std::filesystem::path FPath;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `bytes` as the whole file, replacing what it held.
inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file's permission bits (0 when it cannot be looked at).
inline unsigned FileMode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// What `command` writes to standard output and standard error; its exit
// status in `status` when given (-1 when it could not be started).
inline std::string CommandOutput(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// CommandOutput of a command that must succeed: a failure to start it or a
// non-zero exit fails the test, with the command and its output.
inline std::string Shell(const std::string& command)
{
    int status = 0;
    std::string out = CommandOutput(command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Runs `body` in a forked child after `prepare` and gives back the text the
// body wrote and the child's wait status; nullopt when no child could run.
struct TChildResult {
    std::string Text;
    int Status = 0;
};
inline std::optional<TChildResult> RunChild(const std::function<void()>& prepare,
                                            const std::function<std::string()>& body)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(pipeFd[0]);
        prepare();
        const std::string result = body();
        (void)!::write(pipeFd[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    TChildResult r;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        r.Text.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFd[0]);
    ::waitpid(pid, &r.Status, 0);
    return r;
}

// Runs `body` in a child process as the unprivileged user 65534 when the
// test runs as root (who may write anywhere, so a folder's permissions would
// prove nothing), and returns the text it gives back; "<not run unprivileged>"
// when the privileges could not be dropped.
inline std::string RunUnprivileged(const std::function<std::string()>& body)
{
    const auto r = RunChild(
        [] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
        },
        body);
    if (!r || !WIFEXITED(r->Status) || WEXITSTATUS(r->Status) != 0)
        return "<not run unprivileged>";
    return r->Text;
}

// Runs `body` in a child process that is killed after `seconds`, and returns
// the text it gives back; "<hung>" when it was killed (a read that blocks or
// never ends), "<failed>" when it could not run. A test of something that
// may block thus fails instead of hanging.
inline std::string RunInChildWithin(unsigned seconds, const std::function<std::string()>& body)
{
    const auto r = RunChild([seconds] { ::alarm(seconds); }, body);  // SIGALRM's default ends the child
    if (!r)
        return "<failed>";
    if (WIFSIGNALED(r->Status))
        return "<hung>";
    if (!WIFEXITED(r->Status) || WEXITSTATUS(r->Status) != 0)
        return "<failed>";
    return r->Text;
}

}  // namespace mv::test
