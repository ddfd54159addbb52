#include "GPZUFunctions/viewshed/gridindex/SnapshotFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Zu {

SnapshotFile::~SnapshotFile() { Close(); }

void SnapshotFile::Create(const std::string& folder) {
  Close();
  std::string dir = folder;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  if (dir.back() != '/') dir += '/';
  std::string name = dir + "_vs_XXXXXX.tmp";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), 4);
  path_ = buf.data();
  if (fd < 0) throw std::runtime_error("cannot create HashedRowCollection snapshots file: " + path_);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  unlink(buf.data());
  fd_ = fd;
}

void SnapshotFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t SnapshotFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("read failure: " + path_);
  return static_cast<uint64_t>(st.st_size);
}

void SnapshotFile::Resize(uint64_t size) {
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) throw std::runtime_error("write failure: " + path_);
}

void SnapshotFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = fd_ < 0 ? -1 : pwrite(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failure: " + path_);
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void SnapshotFile::ReadAt(uint64_t offset, void* data, size_t bytes) const {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = fd_ < 0 ? -1 : pread(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("read failure: " + path_);
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace Zu
