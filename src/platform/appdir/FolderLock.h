#pragma once
// Which program owns a program folder's schedule and period ledger: the
// scheduler holds the folder for its whole run, and a command that makes
// reports (--repair) takes it for its own, so the two never make the same
// period at once. An advisory lock (flock) on the folder itself: no file is
// added, and the lock goes with the process however it ends (a kill, a
// power cut), so a stale lock cannot keep the scheduler out.

#include <string>

namespace mv::platform {

class TFolderLock {
public:
    TFolderLock() = default;
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    enum class TResult { Taken, HeldElsewhere, Failed };
    // Takes the lock on `folder` without waiting. HeldElsewhere: another
    // open of the folder (another process, or another TFolderLock here)
    // holds it. Failed: the folder cannot be opened (Error() says why).
    TResult Take(const std::string& folder);
    void Release();
    bool Held() const { return FFd >= 0; }
    const std::string& Error() const { return FError; }

private:
    int FFd = -1;
    std::string FError;
};

}  // namespace mv::platform
