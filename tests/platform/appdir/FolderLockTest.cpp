/*
 * Tests that a folder lock admits one holder at a time. A second lock object in the same process
 * is refused until the first releases it or is destroyed. A lock held by a forked child is refused
 * to the parent until the child is killed, and then the parent can take it. A second test shows
 * that Take fails on a plain file or a missing path, with a message and nothing held.
 */
#include "platform/appdir/FolderLock.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace mv::platform {
namespace {

using test::TTempDir;
using TResult = TFolderLock::TResult;

// One holder at a time, in this process as in another; released with the
// holder, also when the holder is killed.
TEST(FolderLock, OneHolderAtATimeUntilItLetsGoOrDies) {
    TTempDir dir("mvfolderlock");
    {
        TFolderLock first, second;
        EXPECT_EQ(first.Take(dir.Dir()), TResult::Taken);
        EXPECT_EQ(second.Take(dir.Dir()), TResult::HeldElsewhere);
        EXPECT_FALSE(second.Held());
        first.Release();
        EXPECT_EQ(second.Take(dir.Dir()), TResult::Taken);
    }
    TFolderLock afterScope;
    EXPECT_EQ(afterScope.Take(dir.Dir()), TResult::Taken);  // the destructor let go
    afterScope.Release();

    // The pipe makes the parent wait until the child has tried to take the lock, so the parent
    // cannot be first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TFolderLock held;
        const char ok = held.Take(dir.Dir()) == TResult::Taken ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The child never exits or releases on its own, so only SIGKILL ends its hold.
        for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ok, '1');
    TFolderLock parent;
    EXPECT_EQ(parent.Take(dir.Dir()), TResult::HeldElsewhere);
    ::kill(child, SIGKILL);
    // waitpid returns only after the child has ended, so the retry below follows its death.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(parent.Take(dir.Dir()), TResult::Taken);
}

TEST(FolderLock, WhatIsNotAFolderIsRefusedWithTheReason) {
    TTempDir dir("mvfolderlock");
    test::WriteFile(dir.File("plain"), "x");
    const struct {
        const char* Label;
        std::string Path;
        std::string Error;
    } kCases[] = {
        {"a file", dir.File("plain"), "\"" + dir.File("plain") + "\" cannot be opened: Not a directory"},
        {"nothing", dir.File("gone"), "\"" + dir.File("gone") + "\" cannot be opened: No such file or directory"},
    };
    // Each expected message is the quoted path followed by the system's text for the error.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        TFolderLock lock;
        EXPECT_EQ(lock.Take(c.Path), TResult::Failed);
        EXPECT_EQ(lock.Error(), c.Error);
        EXPECT_FALSE(lock.Held());
    }
}

}  // namespace
}  // namespace mv::platform
