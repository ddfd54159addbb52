#include "platform/host/data/package_lock.h"

#include "platform/host/data/error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quor::data {
namespace {

// One descriptor a package for the life of the process. Closing a
// descriptor of a file drops every POSIX lock this process holds on it,
// SQLite's among them, so a lock is given back with LOCK_UN and the
// descriptor kept; only a package removed since is closed.
struct PackageFd {
  int fd = -1;
  int holders = 0;
};
std::mutex g_mu;
std::map<std::pair<dev_t, ino_t>, PackageFd> g_held;
std::atomic<bool (*)()> g_stop{nullptr};

bool Stopped() {
  bool (*stop)() = g_stop.load();
  return stop && stop();
}

}  // namespace

void SetPackageWaitStopQuery(bool (*stop)()) { g_stop.store(stop); }

HRESULT PackageWriteLock::Take(const std::string& path) {
  if (held_) return S_OK;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return S_OK;
  // Held while waiting: another thread of this process taking the same
  // package must find it taken, not lock a second descriptor against it.
  std::lock_guard lock(g_mu);
  const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
  PackageFd& h = g_held[key];
  if (h.holders == 0) {
    if (h.fd < 0) h.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h.fd < 0) {
      g_held.erase(key);
      return S_OK;
    }
    for (;;) {
      if (::flock(h.fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // A file system without such locks: written as before.
        h.holders = -1;
        break;
      }
      if (Stopped()) return Fail(E_ABORT, "The run was cancelled while another run wrote '" + path + "'.");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (h.holders < 0) {
      h.holders = 0;
      return S_OK;
    }
  }
  ++h.holders;
  dev_ = st.st_dev, ino_ = st.st_ino, held_ = true;
  return S_OK;
}

void PackageWriteLock::Release() {
  if (!held_) return;
  held_ = false;
  std::lock_guard lock(g_mu);
  auto it = g_held.find({dev_, ino_});
  if (it == g_held.end() || --it->second.holders > 0) return;
  ::flock(it->second.fd, LOCK_UN);
  struct stat st {};
  if (::fstat(it->second.fd, &st) == 0 && st.st_nlink == 0) {
    ::close(it->second.fd);
    g_held.erase(it);
  }
}

}  // namespace quor::data
