#pragma once
// Held while a run writes into a GeoPackage that exists already. SQLite lets
// two writers of one file fail each other ("database is locked") when both
// read before they write, as OGR's transactions do, so runs of any process
// write one package one at a time and a second run waits for the first.
#include "platform/com/types.h"

#include <string>
#include <sys/types.h>

namespace quor::data {

class PackageWriteLock {
 public:
  PackageWriteLock() = default;
  ~PackageWriteLock() { Release(); }
  PackageWriteLock(const PackageWriteLock&) = delete;
  PackageWriteLock& operator=(const PackageWriteLock&) = delete;

  // Waits until no other process writes the package at path. Within this
  // process any number of holders share it. E_ABORT when the run is
  // cancelled while waiting; S_OK without a lock where the file cannot be
  // opened or locked (the write then fails or succeeds as it would).
  HRESULT Take(const std::string& path);
  void Release();
  bool Held() const { return held_; }

 private:
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Asked while a lock is waited for: true stops the wait (the run is
// cancelled). Null: never.
void SetPackageWaitStopQuery(bool (*stop)());

}  // namespace quor::data
