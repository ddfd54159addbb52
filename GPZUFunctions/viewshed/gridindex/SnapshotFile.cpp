/*
 * Spreads one logical run of bytes over several unlinked temporary files and copies between it and
 * memory. PlaceOf maps an offset to a file, and WriteAt, ReadAt and Drop walk a region through it
 * one segment piece at a time. Resize computes the same split in closed form, so the two must
 * change together. Writers share one lock per file and an atomic size that readers check first.
 * Create must come before any access; once Close or Release has set the descriptors to -1, reads
 * and resizes throw and Drop does nothing.
 */
#include "GPZUFunctions/viewshed/gridindex/SnapshotFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace Zu {

namespace {

// Where a byte of the whole lies: its file and the offset in it.
struct Place {
  int file;
  uint64_t offset;
  uint64_t left;  // bytes to the end of its segment
};
// Segments go round the files in turn. Offset 9 MiB + 5 is segment 9, so file 1, at 1 MiB + 5
// there, with 1 MiB - 5 bytes left.
Place PlaceOf(uint64_t offset) {
  const uint64_t segment = offset / SnapshotFile::kSegment, within = offset % SnapshotFile::kSegment;
  return {static_cast<int>(segment % SnapshotFile::kFiles),
          segment / SnapshotFile::kFiles * SnapshotFile::kSegment + within, SnapshotFile::kSegment - within};
}

}  // namespace

SnapshotFile::~SnapshotFile() { Close(); }

void SnapshotFile::Create(const std::string& folder) {
  Close();
  std::string dir = folder;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  if (dir.back() != '/') dir += '/';
  for (int i = 0; i < kFiles; ++i) {
    std::string name = dir + "_vs_XXXXXX.tmp";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // The 4 is the length of ".tmp"; mkstemps rewrites the X's in place, hence the writable,
    // null-ended copy.
    const int fd = mkstemps(buf.data(), 4);
    if (i == 0) path_ = buf.data();
    if (fd < 0) {
      // Closes the files already made, so a failed Create leaves nothing open.
      Close();
      throw std::runtime_error("cannot create HashedRowCollection snapshots file: " + std::string(buf.data()));
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    unlink(buf.data());
    fds_[i] = fd;
  }
  size_ = 0;
}

// The threads join when closers goes out of scope, so every descriptor is closed on return. The
// last file is closed on the calling thread.
void SnapshotFile::Close() {
  releasing_.clear();
  // The last close of an unlinked file drops its cached pages, about a
  // second for a few GB on one thread: each file is dropped on its own.
  std::vector<std::jthread> closers;
  for (int& fd : fds_) {
    if (fd < 0) continue;
    const int held = std::exchange(fd, -1);
    try {
      if (&fd != &fds_[kFiles - 1]) {
        closers.emplace_back([held] { ::close(held); });
        continue;
      }
    } catch (const std::system_error&) {
      // No thread: closed here.
    }
    ::close(held);
  }
}

void SnapshotFile::Release() {
  releasing_.clear();
  for (int& fd : fds_) {
    if (fd < 0) continue;
    const int held = std::exchange(fd, -1);
    try {
      releasing_.emplace_back([held] { ::close(held); });
    } catch (const std::system_error&) {
      ::close(held);  // no thread: closed here
    }
  }
}

uint64_t SnapshotFile::Size() const {
  if (!IsOpen()) throw std::runtime_error("read failure: " + path_);
  return size_.load();
}

void SnapshotFile::Resize(uint64_t size) {
  if (!IsOpen()) throw std::runtime_error("write failure: " + path_);
  const uint64_t whole = size / kSegment, rest = size % kSegment;
  for (int i = 0; i < kFiles; ++i) {
    // For 10 MiB + 100 bytes, whole is 10: files 0 and 1 get 2 MiB, file 2 gets 1 MiB + 100, the
    // rest 1 MiB.
    uint64_t length = (whole / kFiles + (static_cast<uint64_t>(i) < whole % kFiles ? 1 : 0)) * kSegment;
    if (static_cast<uint64_t>(i) == whole % kFiles) length += rest;
    if (ftruncate(fds_[i], static_cast<off_t>(length)) != 0) throw std::runtime_error("write failure: " + path_);
  }
  size_ = size;
}

void SnapshotFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  const uint64_t end = offset + bytes;
  while (bytes > 0) {
    const Place at = PlaceOf(offset);
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, at.left));
    {
      // Held for one segment's piece only, so a write that crosses segments is not atomic as a
      // whole.
      std::lock_guard lock(writing_[at.file]);
      uint64_t o = at.offset;
      while (n > 0) {
        const ssize_t k = fds_[at.file] < 0 ? -1 : pwrite(fds_[at.file], p, n, static_cast<off_t>(o));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw std::runtime_error("write failure: " + path_);
        p += k;
        n -= static_cast<size_t>(k);
        bytes -= static_cast<size_t>(k);
        offset += static_cast<uint64_t>(k);
        o += static_cast<uint64_t>(k);
      }
    }
  }
  // Only ever raises the size: a failed exchange reloads s, and the loop ends once another writer
  // has gone further. Lower regions may still be unwritten then.
  uint64_t s = size_.load();
  while (s < end && !size_.compare_exchange_weak(s, end)) {
  }
}

void SnapshotFile::ReadAt(uint64_t offset, void* data, size_t bytes) const {
  // The last test catches a sum that wraps past 64 bits and would pass as small.
  if (!IsOpen() || offset + bytes > size_.load() || offset + bytes < offset)
    throw std::runtime_error("read failure: " + path_);
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const Place at = PlaceOf(offset);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, at.left));
    const ssize_t k = pread(fds_[at.file], p, n, static_cast<off_t>(at.offset));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw std::runtime_error("read failure: " + path_);
    // Within the size, a file that ends early ends in a hole: zeros.
    const size_t got = k == 0 ? n : static_cast<size_t>(k);
    if (k == 0) std::memset(p, 0, n);
    p += got;
    bytes -= got;
    offset += got;
  }
}

void SnapshotFile::Drop(uint64_t offset, uint64_t bytes) {
  if (!IsOpen() || bytes == 0) return;
  // A file's pieces of one region are contiguous in it: one hole a file.
  uint64_t lo[kFiles], hi[kFiles];
  // Files the region misses keep hi below lo and are skipped. 2 MiB from 7 MiB on touches file 7
  // at 0 and file 0 at 1 MiB.
  std::fill(lo, lo + kFiles, UINT64_MAX);
  std::fill(hi, hi + kFiles, uint64_t{0});
  while (bytes > 0) {
    const Place at = PlaceOf(offset);
    const uint64_t n = std::min<uint64_t>(bytes, at.left);
    lo[at.file] = std::min(lo[at.file], at.offset);
    hi[at.file] = std::max(hi[at.file], at.offset + n);
    offset += n;
    bytes -= n;
  }
  for (int i = 0; i < kFiles; ++i)
    if (hi[i] > lo[i])
      fallocate(fds_[i], FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(lo[i]),
                static_cast<off_t>(hi[i] - lo[i]));
}

}  // namespace Zu
