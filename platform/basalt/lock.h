#pragma once
// Basalt's critical section: recursive, so a thread that holds it may take
// it again (each Enter needs its Leave), and its scoped holder.
#include <mutex>

class BsCriticalSection {
 public:
  BsCriticalSection() = default;
  BsCriticalSection(const BsCriticalSection&) = delete;
  BsCriticalSection& operator=(const BsCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // So std::lock_guard and std::unique_lock work as well.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// Takes the section in its constructor and leaves it in its destructor.
class BsAutoLock {
 public:
  explicit BsAutoLock(BsCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  explicit BsAutoLock(BsCriticalSection* cs) : BsAutoLock(*cs) {}
  ~BsAutoLock() { cs_.Leave(); }
  BsAutoLock(const BsAutoLock&) = delete;
  BsAutoLock& operator=(const BsAutoLock&) = delete;

 private:
  BsCriticalSection& cs_;
};
