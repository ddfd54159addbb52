/*
 * Turns a device description into a lock file path and takes an exclusive flock on that file by
 * polling. The constructor only opens the file; Wait takes the lock, and Release gives it up but
 * keeps the descriptor, so the two can be repeated. A failed open surfaces as Failed from Wait.
 */
#include "GPZUFunctions/viewshed/gpu/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ZuGP {

std::string DeviceLock::FileName(const std::string& description) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  std::string name = "gpzu-gpu-";
  for (unsigned char ch : description) {
    hash = (hash ^ ch) * 1099511628211ull;
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                      ch == '-' || ch == '_';
    // The cap leaves room for 87 description characters after the 9-character prefix; the hash
    // still takes in the rest.
    if (name.size() < 96) name += keep ? static_cast<char>(ch) : '_';
  }
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%016llx.lock", static_cast<unsigned long long>(hash));
  return name + tail;
}

std::string DeviceLock::RuntimeFolder() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    struct stat st{};
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return x;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/gpzu-runtime-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Only a folder of our own, that nobody else can write, is trusted.
  struct stat st{};
  // lstat does not follow a symbolic link, so a link fails the directory test. Mode 0750 is
  // refused too, as 0750 & 0077 leaves 0050.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077))
    return {};
  return folder;
}

DeviceLock::DeviceLock(const std::string& description) {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return;
  path_ = folder + "/" + FileName(description);
  // Without O_CLOEXEC a program started by exec could inherit the descriptor and keep the lock
  // alive.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

DeviceLock::~DeviceLock() {
  Release();
  if (fd_ >= 0) ::close(fd_);
}

DeviceLock::WaitResult DeviceLock::Wait(uint32_t milliseconds) {
  if (fd_ < 0) return WaitResult::Failed;
  if (held_) return WaitResult::Obtained;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return WaitResult::Obtained;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return WaitResult::Failed;
    // Checked after an attempt, so a wait of 0 still tries once; a wait of 50 tries at about 0,
    // 20, 40 and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DeviceLock::Release() {
  if (held_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace ZuGP
