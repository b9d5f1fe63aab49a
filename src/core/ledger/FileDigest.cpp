/*
 * Computes a file's SHA-256 and byte count by reading it in 64 KiB chunks through OpenSSL's EVP
 * interface, and reads a file's modification or status-change time as a local TDateTime. RAII
 * holders close the descriptor and free the digest context on every return path, including each
 * early Fail. DigestFile opens the file first and checks its type on the open descriptor, so the
 * file it hashes is the one whose type it checked.
 */
#include "core/ledger/FileDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv {

namespace {

// Closes the descriptor when the holder leaves scope; a failed open (-1) is left alone.
struct TFdCloser {
    int Fd;
    ~TFdCloser()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

struct TMdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A !Ok digest whose Error names the path and the reason; Size and Sha256 stay empty.
TFileDigest Fail(const std::string& path, const std::string& why)
{
    TFileDigest d;
    d.Error = "Cannot compute the checksum of \"" + path + "\": " + why;
    return d;
}

}  // namespace

TFileDigest DigestFile(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it next.
    TFdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (fd.Fd < 0)
        return Fail(path, std::strerror(errno));
    struct stat st {};
    // fstat on the open descriptor, not the path, so renaming or replacing the path after open
    // cannot change what is checked.
    if (::fstat(fd.Fd, &st) != 0)
        return Fail(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(path, "it is not a regular file");

    std::unique_ptr<EVP_MD_CTX, TMdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return Fail(path, "the SHA-256 digest is not available");
    TFileDigest d;
    // 64 KiB on the stack, so each thread in the audit's pool has its own buffer.
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported as an error.
            if (errno == EINTR)
                continue;
            return Fail(path, std::strerror(errno));
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1)
            return Fail(path, "the SHA-256 digest failed");
        // Size counts the bytes actually hashed, which can differ from an earlier stat if the file
        // changes.
        d.Size += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return Fail(path, "the SHA-256 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    d.Sha256.reserve(2 * len);
    // Two lower-case hex digits per byte, high nibble first, so 32 digest bytes give 64
    // characters.
    for (unsigned int i = 0; i < len; ++i) {
        d.Sha256 += kHex[md[i] >> 4];
        d.Sha256 += kHex[md[i] & 0xF];
    }
    d.Ok = true;
    return d;
}

std::optional<TDateTime> LastWritten(const std::string& path, bool changed)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const struct timespec& t = changed ? st.st_ctim : st.st_mtim;
    std::tm local{};
    ::localtime_r(&t.tv_sec, &local);
    // tm_sec can be 60 on a leap second, so it is clamped to 59; nanoseconds are truncated to
    // whole milliseconds.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), static_cast<int>(t.tv_nsec / 1000000));
}

}  // namespace mv
