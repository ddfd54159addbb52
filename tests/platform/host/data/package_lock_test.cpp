// The lock runs take while they write into a GeoPackage: holders of one
// process share it, another process waits until the last holder gives it
// back, a cancelled wait ends, and giving it back keeps the POSIX locks
// this process holds on the file (SQLite's) in place.
#include "platform/host/data/package_lock.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using quor::data::PackageWriteLock;

class PackageLock : public testing::Test {
 protected:
  void SetUp() override {
    path_ = (scratch_.path() / "p.gpkg").string();
    std::ofstream(path_) << "package";
  }
  void TearDown() override { quor::data::SetPackageWaitStopQuery(nullptr); }

  // A process that takes the file's lock as another run would and writes a
  // byte to the pipe once it has it.
  pid_t StartOtherRun(int pipeOut) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      const char x = 'x';
      ::_exit(::write(pipeOut, &x, 1) == 1 ? 0 : 3);
    }
    return pid;
  }

  // Whether a byte arrives on fd within ms milliseconds.
  static bool Arrives(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-package-lock"};
  std::string path_;
};

TEST_F(PackageLock, AnotherProcessWaitsUntilTheLastHolderHereGivesItBack) {
  PackageWriteLock a, b;
  ASSERT_EQ(a.Take(path_), S_OK);
  // A second holder in this process does not wait for the first.
  ASSERT_EQ(b.Take(path_), S_OK);
  EXPECT_TRUE(a.Held() && b.Held());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t other = StartOtherRun(fds[1]);
  ASSERT_GT(other, 0);
  EXPECT_FALSE(Arrives(fds[0], 300)) << "the other process wrote while two holders had the package";
  a.Release();
  EXPECT_FALSE(Arrives(fds[0], 300)) << "the other process wrote while one holder still had the package";
  b.Release();
  EXPECT_TRUE(Arrives(fds[0], 5000)) << "the other process still waits after the last holder gave it back";
  EXPECT_EQ(Wait(other), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(PackageLock, AWaitEndsWhenTheRunIsCancelled) {
  int fds[2], held[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::pipe(held), 0);
  // Another process holds the package until told to let go.
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    const char x = 'x';
    if (::write(held[1], &x, 1) != 1) ::_exit(3);
    char c;
    ::_exit(::read(fds[0], &c, 1) == 1 ? 0 : 4);
  }
  ASSERT_GT(other, 0);
  ASSERT_TRUE(Arrives(held[0], 5000));
  static std::chrono::steady_clock::time_point stopAt;
  stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  quor::data::SetPackageWaitStopQuery([] { return std::chrono::steady_clock::now() >= stopAt; });
  PackageWriteLock lock;
  EXPECT_EQ(lock.Take(path_), E_ABORT);
  EXPECT_FALSE(lock.Held());
  const char x = 'x';
  ASSERT_EQ(::write(fds[1], &x, 1), 1);
  EXPECT_EQ(Wait(other), 0);
  for (int fd : {fds[0], fds[1], held[0], held[1]}) ::close(fd);
}

TEST_F(PackageLock, GivingItBackKeepsThisProcesssRecordLocksOnTheFile) {
  // SQLite locks its file with POSIX record locks, which closing any
  // descriptor of the file in this process would drop.
  const int db = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(db, 0);
  struct flock record {};
  record.l_type = F_WRLCK, record.l_whence = SEEK_SET, record.l_start = 0, record.l_len = 1;
  ASSERT_EQ(::fcntl(db, F_SETLK, &record), 0);
  {
    PackageWriteLock lock;
    ASSERT_EQ(lock.Take(path_), S_OK);
  }
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK, probe.l_whence = SEEK_SET, probe.l_start = 0, probe.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  ASSERT_GT(other, 0);
  EXPECT_EQ(Wait(other), 0) << "the record lock of this process went with the package lock";
  ::close(db);
}

}  // namespace
