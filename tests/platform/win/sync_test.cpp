/*
 * Drives the Win32-style events, semaphores, waits, critical sections and interlocked operations
 * declared by sync.h, from single calls up to several competing threads. State is mostly read by
 * waiting with a time-out of 0, and such a wait is not passive: when it succeeds it takes an
 * auto-reset signal or a semaphore unit, so the order of the checks within a test matters. Thread
 * results travel through atomics, or through data read after the join. Objects live in a scoped
 * owner, except where closing the handle is itself under test.
 */
#include "platform/win/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Closes the handle at the end of a test, whatever happens.
struct Handle {
  // Null when creation failed; the destructor then has nothing to close. The struct owns the
  // handle, so it must not be copied: both copies would close it.
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  // Lets an owner be passed straight to the API calls and listed in HANDLE arrays. Ownership stays
  // here, so such an array must not outlive the owner.
  operator HANDLE() const { return h; }
};

TEST(SyncEvent, ManualAndAutoReset) {
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first;   // wait(0) right after creation
    // This is where the two kinds differ: a successful wait clears an auto-reset event, so the
    // next poll times out, while a manual one stays set.
    DWORD second;  // wait(0) after SetEvent and one successful wait
  };
  const Case cases[] = {
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_OBJECT_0},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    Handle e(CreateEventW(nullptr, c.manual, c.initial, nullptr));
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    // Needed in every row: an auto-reset event that started set was already cleared by the first
    // poll. For the manual event that is still set, setting it again must succeed too.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    // In the auto-reset rows the event is already clear here, so this also checks that resetting a
    // clear event succeeds.
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST(SyncEvent, AutoResetReleasesOneWaiterPerSetManualReleasesAll) {
  for (BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    Handle e(CreateEventW(nullptr, manual, FALSE, nullptr));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) through.fetch_add(1);
      });
    }
    if (manual) {
      // One set is enough for all four: the event stays set, so a thread that starts waiting only
      // later passes as well.
      SetEvent(e);
    } else {
      // Sets do not add up on an auto-reset event. A second SetEvent before a waiter has taken the
      // first would be lost, and a thread would then block forever in the join, so each round
      // waits until the count reaches its own number. A waiter raises the count after its wait
      // returned, so the poll that follows cannot steal its signal.
      for (int released = 1; released <= 4; ++released) {
        SetEvent(e);
        while (through.load() < released) std::this_thread::yield();
        // The one set let exactly one waiter through and reset the event.
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
      }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through.load(), 4);
  }
}

TEST(SyncSemaphore, CreationLimits) {
  struct Case {
    LONG initial, maximum;
    bool ok;
  };
  // A semaphore needs a maximum above 0 and an initial count from 0 to that maximum: 3/3 is the
  // upper edge, 5/4 is one past it, and 0/0 fails on the maximum alone.
  const Case cases[] = {{0, 1, true}, {3, 3, true}, {0, 0, false}, {-1, 4, false}, {5, 4, false}, {0, -2, false}};
  for (const Case& c : cases) {
    // Clears the code left by the previous row, which could otherwise satisfy the check on a
    // failing row.
    SetLastError(0);
    Handle s(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr));
    EXPECT_EQ(s.h != nullptr, c.ok) << c.initial << "/" << c.maximum;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
  }
  // Named objects are refused even though the other arguments are valid, for semaphores and events
  // alike.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"named"), nullptr);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(SyncSemaphore, UnitsAreCountedAndCapped) {
  Handle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  // The count goes from 1 to the maximum of 3; the value handed back is the count before the
  // release, hence 1.
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  // Past the maximum nothing is added.
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  // Releasing zero units is an error, not a query of the count.
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  // Draining the semaphore shows its true count: 3 means the two refused releases neither added
  // nor removed a unit.
  int taken = 0;
  while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0) ++taken;
  EXPECT_EQ(taken, 3);
  // The loop left the count at 0, which is now the previous value reported.
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(SyncSemaphore, BlockedWaiterTakesAReleasedUnit) {
  Handle s(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  // Starts as a failure code, so a thread that never stores its result cannot look like a success.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread t([&] { result = WaitForSingleObject(s, INFINITE); });
  // The thread may not be waiting yet. The unit stays in the count until it is taken, so either
  // order ends the wait.
  ReleaseSemaphore(s, 1, nullptr);
  t.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A timed wait that nothing ends reports the time-out.
  EXPECT_EQ(WaitForSingleObject(s, 30), WAIT_TIMEOUT);
}

TEST(SyncWaitMultiple, AnyTakesTheLowestReadyObject) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateSemaphoreW(nullptr, 0, 2, nullptr));
  Handle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The position in this array decides the result: a wait for any object returns WAIT_OBJECT_0
  // plus the index of the one it took.
  const HANDLE hs[] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
  // The event at index 2 is signalled before the semaphore at index 1, yet the first wait must
  // return 1: position counts, not the order of signalling. That wait takes the only unit, which
  // leaves index 2 for the next ones.
  SetEvent(c);
  ReleaseSemaphore(b, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);  // manual: stays set
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  // Without this the manual event would end the thread's wait at once, perhaps with index 2
  // instead of 0.
  ResetEvent(c);

  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread t([&] { result = WaitForMultipleObjects(3, hs, FALSE, INFINITE); });
  SetEvent(a);
  t.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // auto reset by the wait
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 20), WAIT_TIMEOUT);
}

TEST(SyncWaitMultiple, AllTakesEverythingOrNothing) {
  Handle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle b(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  const HANDLE hs[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_TIMEOUT);
  // The ready event was not taken by the failed wait.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread t([&] { result = WaitForMultipleObjects(2, hs, TRUE, INFINITE); });
  ReleaseSemaphore(b, 1, nullptr);
  // Gives the thread time to be waiting while only the semaphore is ready, which must not end the
  // wait. The expected results do not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SetEvent(a);
  t.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  // Both polls time out because the one successful wait took the signal and the unit together.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);

  // The same handle twice in a wait for all is refused outright, whatever the state of the event.
  const HANDLE twice[] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(SyncHandles, InvalidHandlesAndCounts) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(nullptr));
  // An empty list is an error rather than a wait that succeeds or times out at once.
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  Handle s(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  EXPECT_FALSE(SetEvent(s));  // not an event
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));  // not a semaphore
}

// A waiter woken by SetEvent closes the event at once, while the setter
// may still be inside SetEvent (the task group's done event at its end).
TEST(SyncHandles, CloseRightAfterTheWakeIsSafe) {
  // The overlap of close and set depends on thread timing, so many rounds are run to make it
  // likely to occur.
  for (int i = 0; i < 2000; ++i) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The handle is captured by value, and the join comes after CloseHandle on purpose: joining
    // first would end SetEvent before the close and remove the overlap being tested.
    std::thread setter([e] { SetEvent(e); });
    WaitForSingleObject(e, INFINITE);
    CloseHandle(e);
    setter.join();
  }
}

TEST(SyncCriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 1024));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again
  LeaveCriticalSection(&cs);
  // Starts as TRUE, so only a refusal stored by the thread can make the check pass.
  std::atomic<BOOL> other{TRUE};
  // Another thread has to try, since the owner would simply enter again. One of the owner's two
  // entries is still open here, so the section must be held.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other.load());
  // Balances the first entry. Each enter needs its own leave; with this one absent the threads
  // below would never get in.
  LeaveCriticalSection(&cs);

  // A plain long, so two increments at the same time could lose one. The exact total of 4 * 20000
  // = 80000 therefore depends on the section excluding the other threads.
  long counter = 0;  // guarded by cs only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  // Only after the joins, when no thread can still be using the section.
  DeleteCriticalSection(&cs);
}

TEST(SyncInterlocked, ResultsAndWidths) {
  // Increment, decrement and InterlockedAdd return the new value, the others the old one. So v
  // goes 5, 6, 5, then 15 while the exchange-add returns 5, then 16, then -1 while the exchange
  // returns 16.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
  EXPECT_EQ(InterlockedAdd(&v, 1), 16);
  EXPECT_EQ(InterlockedExchange(&v, -1), 16);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 0), -1);  // no match: unchanged
  EXPECT_EQ(v, -1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, -1), -1);
  EXPECT_EQ(v, 7);
  // 7 | 8 gives 15 and returns 7; 15 & 3 gives 3 and returns 15.
  EXPECT_EQ(InterlockedOr(&v, 8), 7);
  EXPECT_EQ(InterlockedAnd(&v, 3), 15);
  EXPECT_EQ(ReadAcquire(&v), 3);
  LONG top = INT32_MAX;
  EXPECT_EQ(InterlockedIncrement(&top), INT32_MIN);  // 32-bit wrap, as there

  // A value beyond 32 bits, so any step that narrowed it would show. The exchange-add of -1
  // returns the old value and brings w back to exactly 1 << 40, which the compare-exchange then
  // matches.
  LONG64 w = INT64_C(1) << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (INT64_C(1) << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), (INT64_C(1) << 40) + 1);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 3, INT64_C(1) << 40), INT64_C(1) << 40);
  EXPECT_EQ(ReadAcquire64(&w), 3);

  int x = 0, y = 0;
  void* p = &x;
  // The comparand &y does not match the stored &x, so p keeps its value; the exchange on the next
  // line still finds &x.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &y), &x);
  EXPECT_EQ(InterlockedExchangePointer(&p, &y), &x);
  EXPECT_EQ(p, &y);

  LONG shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // No lock here: 4 * 10000 increments reach 40000 only if none is lost.
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ReadAcquire(&shared), 40000);
}

}  // namespace
