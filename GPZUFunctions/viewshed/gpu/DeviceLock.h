#pragma once
// The per-device lock: one device serves one viewshed operator at a time,
// across every process of the user. It is an exclusive flock on a file
// named after the device's description in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private folder of the user under the
// temporary folder); a process that ends lets it go with its descriptor.
#include <cstdint>
#include <string>

namespace ZuGP {

class DeviceLock {
 public:
  enum class WaitResult { Obtained, TimedOut, Failed };

  explicit DeviceLock(const std::string& description);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // The lock file could be opened.
  bool Opened() const { return fd_ >= 0; }
  bool Held() const { return held_; }
  // Waits up to the time for the lock.
  WaitResult Wait(uint32_t milliseconds);
  void Release();
  const std::string& Path() const { return path_; }

  // The file for a description: characters other than letters, digits,
  // '.', '-' and '_' become '_', and a hash of the whole text keeps
  // descriptions apart that differ only there.
  static std::string FileName(const std::string& description);
  // The runtime folder, created private when missing; empty when none can
  // be had safely.
  static std::string RuntimeFolder();

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string path_;
};

}  // namespace ZuGP
