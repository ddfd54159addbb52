#pragma once
// The row store's scratch file: private temporary files, made with
// mkstemps in $TMPDIR (else /tmp) as "_vs_XXXXXX.tmp" so no existing file
// is ever replaced, and unlinked as soon as they are open, so they vanish
// with their descriptors on every path. One file to its users, it is laid
// in segments of 1 MiB dealt in turn to kFiles files: a file takes one
// buffered write at a time, so writers of neighbouring regions write at
// once. Every access names its offset, so no shared file position is
// kept; a short or failed read or write throws std::runtime_error naming
// the path instead of leaving a row half read. Writes and reads may come
// from several threads at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zu {

class SnapshotFile {
 public:
  // Closing drops each file's cached pages on a thread of its own: eight
  // files drop 2.3 GB in half the time four take (sixteen gain nothing).
  static constexpr int kFiles = 8;
  static constexpr uint64_t kSegment = uint64_t{1} << 20;

  SnapshotFile() = default;
  ~SnapshotFile();
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;

  // Creates the file in folder (empty: $TMPDIR, else /tmp). Throws
  // "cannot create HashedRowCollection snapshots file: <path>".
  void Create(const std::string& folder = {});
  bool IsOpen() const { return fds_[0] >= 0; }
  // Waits for a Release's closing, then closes what is open.
  void Close();
  // Closes the files on threads of their own and returns at once, for a
  // file no one reads again: the kernel drops its pages while the caller
  // goes on. Close, Create and the destructor wait for them.
  void Release();
  // The path of the first of its files.
  const std::string& Path() const { return path_; }

  uint64_t Size() const;
  // Sets the size (zero-filled); a failure throws "write failure: <path>".
  void Resize(uint64_t size);
  void WriteAt(uint64_t offset, const void* data, size_t bytes);
  // Exactly `bytes` bytes or "read failure: <path>".
  void ReadAt(uint64_t offset, void* data, size_t bytes) const;
  // Gives back the pages and disk blocks of a region no one reads again,
  // so that closing has less to drop; the region then reads as zeros and
  // the size stays. A file system that cannot punch holes keeps them.
  void Drop(uint64_t offset, uint64_t bytes);

 private:
  int fds_[kFiles] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::string path_;
  std::atomic<uint64_t> size_{0};
  std::mutex writing_[kFiles];
  std::vector<std::jthread> releasing_;
};

}  // namespace Zu
