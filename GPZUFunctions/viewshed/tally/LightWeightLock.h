#pragma once
// A short-hold lock for the tally's cell updates: batches of a few cells
// hold it for well under a microsecond, so a waiter spins briefly and then
// yields instead of sleeping in the kernel.
//
// Stands in for the raster-analysis utility library's light-weight lock
// until that library has one; the tally only needs Enter and Leave.
#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Zu {

class LightWeightLock {
 public:
  LightWeightLock() = default;
  LightWeightLock(const LightWeightLock&) = delete;
  LightWeightLock& operator=(const LightWeightLock&) = delete;

  void Enter() {
    for (;;) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      // Wait on a plain load so waiters do not fight over the cache line.
      for (int spins = 0; held_.load(std::memory_order_relaxed);) {
        if (++spins < kSpins) {
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool TryEnter() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
  void Leave() { held_.store(false, std::memory_order_release); }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  static constexpr int kSpins = 128;
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }

  std::atomic<bool> held_{false};
};

}  // namespace Zu
