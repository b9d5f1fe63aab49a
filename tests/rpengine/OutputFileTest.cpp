// An export's temporary file is locked while it is written, so that the
// scheduler's clean-up at start can tell a run in progress from one that was
// killed: the first is left alone, the second's file removed.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OutputFile.h"
#include "platform/tempfiles/StaleTemporaries.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::RemoveStaleExportTemporaries;
using mv::rpe::TOutputFile;

void MakeOld(const std::string& path) {
  const std::time_t then = std::time(nullptr) - 10 * mv::platform::kExportMinAge.count();
  struct timespec t[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

bool AnyName(std::string_view) { return true; }

TEST(OutputFile, APartialExportIsLockedUntilItIsInPlace) {
  const mv::test::TTempDir dir("rpeng-partial");
  const std::string final = (dir.Path() / "daily 2024-05-17.PDF").string();
  TOutputFile file(final);
  file.Write("%PDF-");
  file.Flush();
  const std::string temp = file.TempPath();
  EXPECT_EQ(fs::path(temp).filename().string().rfind(".daily 2024-05-17.PDF.", 0), 0u) << temp;
  MakeOld(temp);  // a long run: its file has not changed for a while

  const int other = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(RemoveStaleExportTemporaries(dir.Path().string(), AnyName, std::time(nullptr)).Removed, 0);
  ASSERT_TRUE(fs::exists(temp));

  file.Commit();
  EXPECT_TRUE(fs::exists(final));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(OutputFile, AKilledWritersPartialExportIsRemoved) {
  const mv::test::TTempDir dir("rpeng-partial");
  const std::string final = (dir.Path() / "hourly 2024-05-17 0600.CSV").string();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    auto* file = new TOutputFile(final);
    file->Write("Station,Value\r\n");
    file->Flush();
    (void)!::write(pipeFds[1], file->TempPath().data(), file->TempPath().size());
    ::raise(SIGKILL);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(n, 0);
  const std::string temp(buf, static_cast<std::size_t>(n));
  ASSERT_TRUE(fs::exists(temp));

  // Not yet: a file this young may be one whose writer is about to lock it.
  EXPECT_EQ(RemoveStaleExportTemporaries(dir.Path().string(), AnyName, std::time(nullptr)).Removed, 0);
  MakeOld(temp);
  EXPECT_EQ(RemoveStaleExportTemporaries(dir.Path().string(), AnyName, std::time(nullptr)).Removed, 1);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(final));
}

}  // namespace
