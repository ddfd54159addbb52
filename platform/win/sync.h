#pragma once
// Synchronisation objects under their Win32 names, on std primitives:
// unnamed events (manual and auto reset), counting semaphores, the waits on
// them with time-outs, critical sections and the Interlocked family.
//
// A HANDLE here is a pointer to a counted object. Each call that works on
// an object holds its own reference while it runs, so CloseHandle while
// another thread is still inside SetEvent or a wait on the same object
// (a waiter woken by SetEvent that closes the event at once) is safe, as on
// the original platform; the object goes when the last user lets go. Using
// a handle after it was closed is a caller error; a handle that is not one
// of these objects is reported as ERROR_INVALID_HANDLE when it is seen.
//
// Named objects are not supported: a non-null name fails with
// ERROR_INVALID_PARAMETER.
#include "platform/win/types.h"

#include <cstdint>
#include <mutex>

using LONG64 = int64_t;
using LONGLONG = int64_t;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr LONG ERROR_TOO_MANY_POSTS = 298;

// --- events ----------------------------------------------------------------

// bManualReset: a set event stays set and releases every waiter until
// ResetEvent; otherwise the one waiter it releases resets it.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// --- semaphores ------------------------------------------------------------

// Fails (ERROR_INVALID_PARAMETER) unless 0 <= lInitialCount <= lMaximumCount
// and lMaximumCount > 0.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName);
// Adds lReleaseCount (> 0) units. When that would pass the maximum nothing
// is added and the call fails with ERROR_TOO_MANY_POSTS. The count before
// the call goes to lpPreviousCount when it is not null.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// --- waits -----------------------------------------------------------------

// dwMilliseconds INFINITE waits without end; 0 only tests. A successful wait
// on an auto-reset event resets it and on a semaphore takes one unit.
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the error set.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// nCount in 1..MAXIMUM_WAIT_OBJECTS. bWaitAll false: returns WAIT_OBJECT_0
// + i for the lowest i whose object it took. bWaitAll true: takes all of
// them at once or none (a handle given twice fails with
// ERROR_INVALID_PARAMETER) and returns WAIT_OBJECT_0.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

BOOL CloseHandle(HANDLE hObject);

// --- critical sections -----------------------------------------------------

// Recursive, as on the original platform: the owning thread may enter again
// and must leave as often as it entered. EnterCriticalSection tries the lock
// SpinCount times before it blocks.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
  DWORD SpinCount = 0;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// --- interlocked operations --------------------------------------------------
// Each is a full barrier. The results are those of the original platform:
// Increment, Decrement and Add return the new value; Exchange, ExchangeAdd
// and CompareExchange the old one.

inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAdd(LONG volatile* p, LONG v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }

inline LONG64 InterlockedIncrement64(LONG64 volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedDecrement64(LONG64 volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedAdd64(LONG64 volatile* p, LONG64 v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* p, LONG64 v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* p, LONG64 v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* p, LONG64 exchange, LONG64 comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

inline void* InterlockedExchangePointer(void* volatile* p, void* v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Plain reads and writes of cells that other threads change with the
// functions above.
inline LONG ReadAcquire(LONG const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WriteRelease(LONG volatile* p, LONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline LONG64 ReadAcquire64(LONG64 const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WriteRelease64(LONG64 volatile* p, LONG64 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// The processor's spin-wait hint.
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
