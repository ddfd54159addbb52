#pragma once
// The row store's scratch file: a private temporary file, made with
// mkstemps in $TMPDIR (else /tmp) as "_vs_XXXXXX.tmp" so no existing file
// is ever replaced, and unlinked as soon as it is open, so it vanishes
// with its descriptor on every path. Every access names its offset, so no
// shared file position is kept; a short or failed read or write throws
// std::runtime_error naming the path instead of leaving a row half read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Zu {

class SnapshotFile {
 public:
  SnapshotFile() = default;
  ~SnapshotFile();
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;

  // Creates the file in folder (empty: $TMPDIR, else /tmp). Throws
  // "cannot create HashedRowCollection snapshots file: <path>".
  void Create(const std::string& folder = {});
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  const std::string& Path() const { return path_; }

  uint64_t Size() const;
  // Sets the size (zero-filled); a failure throws "write failure: <path>".
  void Resize(uint64_t size);
  void WriteAt(uint64_t offset, const void* data, size_t bytes);
  // Exactly `bytes` bytes or "read failure: <path>".
  void ReadAt(uint64_t offset, void* data, size_t bytes) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace Zu
