/*
 * Each handle points to a SyncObject whose atomic count stands for the state of events and
 * semaphores alike, so taking one is a compare-and-swap without a lock. Calls turn the handle into
 * a Ref with Use, then test or change the count; the object's mutex serves sleeping, waking and
 * taking several objects together. A single wait sleeps on the object's own condition variable,
 * while a wait on several puts one MultiWaiter on each object's list and sleeps on that.
 * Signalling calls store the new count first and call Wake afterwards. Locks are taken in the
 * order object mutex, then MultiWaiter mutex.
 */
#include "platform/win/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLiveMagic = 0x4B4F424Au;
// Tries before a waiter blocks: a hand-over between two busy threads
// usually completes within this, and blocking costs far more.
constexpr int kSpinTries = 1000;

// A waiter on several objects; each object it waits on keeps a pointer to
// it while it waits and wakes it through `woken`.
struct MultiWaiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
};

enum class Kind { Event, Semaphore };

struct SyncObject {
  uint32_t magic = kLiveMagic;
  Kind kind;
  bool manualReset = false;
  LONG maximum = 1;
  // Event: 1 set, 0 not set. Semaphore: free units.
  std::atomic<LONG> count{0};
  std::atomic<int32_t> refs{1};
  // Threads blocked (or about to block) on this object, single or multi;
  // a signal that sees none skips the lock.
  std::atomic<int32_t> waiters{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<MultiWaiter*> multi;  // guarded by m

  SyncObject(Kind k, bool manual, LONG initial, LONG max) : kind(k), manualReset(manual), maximum(max) {
    count.store(initial, std::memory_order_relaxed);
  }
};

// Holds one reference for the length of a call.
class Ref {
 public:
  explicit Ref(SyncObject* o = nullptr) : o_(o) {}
  // Leaves r empty, so its destructor drops nothing and the reference is counted once.
  Ref(Ref&& r) noexcept : o_(std::exchange(r.o_, nullptr)) {}
  Ref& operator=(Ref&& r) noexcept {
    std::swap(o_, r.o_);
    return *this;
  }
  ~Ref() { Drop(o_); }
  SyncObject* get() const { return o_; }
  SyncObject* operator->() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }

  static void Drop(SyncObject* o) {
    if (o && o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      o->magic = 0;
      delete o;
    }
  }

 private:
  SyncObject* o_;
};

Ref Use(HANDLE h) {
  auto* o = static_cast<SyncObject*>(h);
  // Null and the all-ones handle are turned away before magic is read, as neither can be
  // dereferenced.
  if (!o || h == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) || o->magic != kLiveMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Ref();
  }
  o->refs.fetch_add(1, std::memory_order_relaxed);
  return Ref(o);
}

// Takes the object without blocking: resets an auto-reset event, takes one
// unit of a semaphore; a manual-reset event is only tested.
bool TryTake(SyncObject* o) {
  if (o->kind == Kind::Event && o->manualReset) return o->count.load() != 0;
  LONG c = o->count.load();
  // A failed exchange reloads c, so the loop tests the new count. With count 1 and two takers, one
  // swaps 1 to 0 and the other then sees 0 and gets false.
  while (c > 0) {
    if (o->count.compare_exchange_weak(c, c - 1)) return true;
  }
  return false;
}

bool Available(SyncObject* o) { return o->count.load() > 0; }

// Wakes everyone who may be waiting for o; the caller holds o->m.
void WakeLocked(SyncObject* o) {
  o->cv.notify_all();
  for (MultiWaiter* w : o->multi) {
    // Setting woken under w->m keeps it from falling between the waiter's test of the flag and its
    // sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lk(w->m);
    w->woken = true;
    w->cv.notify_one();
  }
}

// After the state of o was changed so that a waiter may proceed. The state
// is stored before `waiters` is read and a waiter counts itself before it
// tests the state, so one of the two sees the other.
void Wake(SyncObject* o) {
  if (o->waiters.load() == 0) return;
  std::lock_guard<std::mutex> lk(o->m);
  WakeLocked(o);
}

bool Spin(SyncObject* o) {
  for (int i = 0; i < kSpinTries; ++i) {
    if (Available(o) && TryTake(o)) return true;
    YieldProcessor();
  }
  return false;
}

Clock::time_point DeadlineFor(DWORD ms) { return Clock::now() + std::chrono::milliseconds(ms); }

SyncObject* Create(Kind kind, bool manual, LONG initial, LONG maximum) {
  try {
    return new SyncObject(kind, manual, initial, maximum);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HANDLE CreateEventImpl(BOOL manual, BOOL initial, bool named) {
  if (named) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An auto-reset event is held like a semaphore of one unit, which lets TryTake treat both the
  // same way.
  return Create(Kind::Event, manual != FALSE, initial ? 1 : 0, 1);
}

HANDLE CreateSemaphoreImpl(LONG initial, LONG maximum, bool named) {
  if (named || maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Create(Kind::Semaphore, false, initial, maximum);
}

// Gives back what TryTake took; the caller holds o->m.
void UndoTakeLocked(SyncObject* o) {
  if (o->kind == Kind::Event && o->manualReset) return;
  o->count.fetch_add(1);
  // Another thread may have found the unit missing in the meantime and gone to sleep; without this
  // wake it would sleep on although the unit is free.
  WakeLocked(o);
}

// All objects at once or none; the caller has sorted them by address.
bool TryTakeAll(const std::vector<SyncObject*>& sorted) {
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(sorted.size());
  // The common address order keeps two overlapping wait-alls from each holding a lock the other
  // needs.
  for (SyncObject* o : sorted) locks.emplace_back(o->m);
  for (SyncObject* o : sorted) {
    if (!Available(o)) return false;
  }
  // Lock-free takers may still race us; give back on a lost race.
  for (size_t i = 0; i < sorted.size(); ++i) {
    // If the third object fails, i is 2 and the first two are given back; their mutexes are still
    // held, as UndoTakeLocked requires.
    if (!TryTake(sorted[i])) {
      for (size_t j = 0; j < i; ++j) UndoTakeLocked(sorted[j]);
      return false;
    }
  }
  return true;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return CreateEventImpl(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return CreateEventImpl(bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent) {
  Ref o = Use(hEvent);
  if (!o) return FALSE;
  if (o->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A store, not an add: two calls with no wait between them leave 1, so an auto-reset event then
  // releases one waiter, not two.
  o->count.store(1);
  Wake(o.get());
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  Ref o = Use(hEvent);
  if (!o) return FALSE;
  if (o->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  o->count.store(0);
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  return CreateSemaphoreImpl(lInitialCount, lMaximumCount, lpName != nullptr);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  return CreateSemaphoreImpl(lInitialCount, lMaximumCount, lpName != nullptr);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  Ref o = Use(hSemaphore);
  if (!o) return FALSE;
  if (o->kind != Kind::Semaphore) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG c = o->count.load();
  do {
    // Compared by subtraction because c + lReleaseCount could overflow, while the difference of
    // two positive numbers cannot. With maximum 5, count 4 and a release of 2, 4 > 3 fails the
    // call.
    if (c > o->maximum - lReleaseCount) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
  } while (!o->count.compare_exchange_weak(c, c + lReleaseCount));
  if (lpPreviousCount) *lpPreviousCount = c;
  Wake(o.get());
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  Ref o = Use(hHandle);
  if (!o) return WAIT_FAILED;
  if (TryTake(o.get())) return WAIT_OBJECT_0;
  if (dwMilliseconds == 0) return WAIT_TIMEOUT;
  if (Spin(o.get())) return WAIT_OBJECT_0;

  const bool forever = dwMilliseconds == INFINITE;
  const auto deadline = forever ? Clock::time_point::max() : DeadlineFor(dwMilliseconds);
  // Declared after o, so the mutex is unlocked before the reference is dropped and the object
  // possibly deleted with it.
  std::unique_lock<std::mutex> lk(o->m);
  o->waiters.fetch_add(1);
  DWORD result = WAIT_OBJECT_0;
  // The test runs with the mutex held and the wait releases it atomically, so a Wake cannot slip
  // in between test and sleep.
  while (!TryTake(o.get())) {
    if (forever) {
      o->cv.wait(lk);
    } else if (o->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
      // One last try, because a signal may have come together with the time-out.
      if (!TryTake(o.get())) result = WAIT_TIMEOUT;
      break;
    }
  }
  o->waiters.fetch_sub(1);
  return result;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<Ref> refs;
  std::vector<SyncObject*> objs;
  try {
    refs.reserve(nCount);
    objs.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
      Ref r = Use(lpHandles[i]);
      if (!r) return WAIT_FAILED;
      objs.push_back(r.get());
      refs.push_back(std::move(r));
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }

  std::vector<SyncObject*> sorted;
  if (bWaitAll) {
    sorted = objs;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal pointers together. A duplicate would make TryTakeAll lock the same
    // mutex twice.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  // The index taken, or -1.
  auto attempt = [&]() -> int {
    if (bWaitAll) return TryTakeAll(sorted) ? 0 : -1;
    for (DWORD i = 0; i < nCount; ++i) {
      if (TryTake(objs[i])) return static_cast<int>(i);
    }
    return -1;
  };

  int taken = attempt();
  if (taken >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(taken);
  if (dwMilliseconds == 0) return WAIT_TIMEOUT;

  const bool forever = dwMilliseconds == INFINITE;
  const auto deadline = forever ? Clock::time_point::max() : DeadlineFor(dwMilliseconds);
  MultiWaiter w;
  // The number of leading objects that hold &w, so unregister undoes exactly those. If push_back
  // throws for the third, this is 2 and the third is not yet counted in waiters.
  size_t registered = 0;
  auto unregister = [&]() {
    for (size_t i = 0; i < registered; ++i) {
      SyncObject* o = objs[i];
      std::lock_guard<std::mutex> lk(o->m);
      o->multi.erase(std::find(o->multi.begin(), o->multi.end(), &w));
      o->waiters.fetch_sub(1);
    }
  };
  try {
    for (; registered < nCount; ++registered) {
      SyncObject* o = objs[registered];
      std::lock_guard<std::mutex> lk(o->m);
      o->multi.push_back(&w);
      o->waiters.fetch_add(1);
    }
  } catch (const std::bad_alloc&) {
    unregister();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(w.m);
      // Cleared before the attempt: a signal that comes later sets it again and the wait below
      // returns at once. Cleared after the attempt, it could wipe out such a signal.
      w.woken = false;
    }
    taken = attempt();
    if (taken >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(taken);
      break;
    }
    std::unique_lock<std::mutex> lk(w.m);
    if (forever) {
      w.cv.wait(lk, [&] { return w.woken; });
    } else if (!w.cv.wait_until(lk, deadline, [&] { return w.woken; })) {
      // The attempt may lock object mutexes and, through UndoTakeLocked, w.m itself, so w.m must
      // not be held here.
      lk.unlock();
      taken = attempt();
      if (taken >= 0) result = WAIT_OBJECT_0 + static_cast<DWORD>(taken);
      break;
    }
  }
  // w lives on this stack, so the objects must forget it before the return. Signallers touch it
  // under the object's mutex, so none can still be using it afterwards.
  unregister();
  return result;
}

BOOL CloseHandle(HANDLE hObject) {
  auto* o = static_cast<SyncObject*>(hObject);
  if (!o || hObject == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) || o->magic != kLiveMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives up the reference counted at creation. With one wait still running refs goes from 2 to 1,
  // and the end of that wait deletes the object.
  Ref::Drop(o);
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->SpinCount = 0; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  cs->SpinCount = dwSpinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  for (DWORD i = 0; i < cs->SpinCount; ++i) {
    if (cs->mutex.try_lock()) return;
    YieldProcessor();
  }
  cs->mutex.lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex.unlock(); }

// Nothing to release here: the mutex is destroyed with the struct that contains it.
void DeleteCriticalSection(LPCRITICAL_SECTION) {}
