#include "platform/appdir/FolderLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mv::platform {

TFolderLock::~TFolderLock() { Release(); }

TFolderLock::TResult TFolderLock::Take(const std::string& folder) {
    Release();
    FError.clear();
    // O_DIRECTORY: a path that is not a folder is refused, not locked.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FError = "\"" + folder + "\" cannot be opened: " + std::strerror(errno);
        return TResult::Failed;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return TResult::HeldElsewhere;
        FError = "\"" + folder + "\" cannot be locked: " + std::strerror(e);
        return TResult::Failed;
    }
    FFd = fd;
    return TResult::Taken;
}

void TFolderLock::Release() {
    if (FFd >= 0) ::close(FFd);  // closing the descriptor drops the lock
    FFd = -1;
}

}  // namespace mv::platform
