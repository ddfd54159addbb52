/*
 * Starts, feeds and stops a fixed set of worker threads, each tied to one slot for its whole life.
 * Init sizes the pool, creates the idle semaphore and starts the threads. Each thread then loops
 * in ThreadFunc: it marks itself idle, sleeps on its wake event, runs the task its slot describes
 * and reports through the slot's pointers. A poster must take a semaphore unit before
 * AcquireIdleWorker, which claims a slot by clearing its mask bit. stopped_ decides between Init
 * and Stop, and a woken worker reads it to tell a stop from a task.
 */
#include "GPZUFunctions/framework/ThreadPool.h"

#include "platform/win/debug.h"
#include "platform/win/sysinfo.h"

#include <bit>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace {

constexpr DWORD kPoolLockSpin = 1024;

void FreeProcessPoolAtExit() { static_thread_pool::free(); }

// Init calls this after Pool() has built its static object. Exit handlers run in reverse order of
// registration, so the workers are stopped before the pool's destructor runs, and its own Stop
// then finds nothing to do.
void RegisterProcessPoolExit() { std::atexit(&FreeProcessPoolAtExit); }

}  // namespace

ThreadPool& static_thread_pool::Pool() {
  static ThreadPool pool(0, &ThreadPool::StartWorkerThread, &RegisterProcessPoolExit);
  return pool;
}

ThreadPool::ThreadPool(uint32_t size, ThreadStarter starter, void (*onFirstStart)())
    : starter_(starter ? starter : &StartWorkerThread), onFirstStart_(onFirstStart) {
  InitializeCriticalSectionAndSpinCount(&lock_, kPoolLockSpin);
  if (size != 0) threadCount_.store(size < kMaxPoolThreads ? size : kMaxPoolThreads);
  for (uint32_t k = 0; k < kMaxPoolThreads; ++k) slots_[k].pool = this;
}

ThreadPool::~ThreadPool() {
  Stop();
  DeleteCriticalSection(&lock_);
}

uint32_t ThreadPool::SizeFor(uint32_t processors, std::optional<int32_t> limit) {
  // A limit of -1 becomes 4294967295, so 12 processors stay 12; a limit of 0 makes the minimum 0,
  // which is raised to 1 below.
  const uint32_t n = limit ? static_cast<uint32_t>(*limit) : kDefaultThreadLimit;
  uint32_t c = processors < n ? processors : n;
  if (c <= 1) c = 1;
  if (c > kMaxPoolThreads) c = kMaxPoolThreads;
  return c;
}

int32_t ThreadPool::ParseThreadLimit(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Stopping here keeps v far from overflow: "3000000000" ends as INT32_MAX, or as INT32_MIN
    // with a minus sign. The + 1 lets -2147483648 through unchanged.
    if (v > static_cast<long long>(INT32_MAX) + 1) break;  // held below, not wrapped
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void ThreadPool::SetThreadLimit(int32_t limit) {
  EnterCriticalSection(&lock_);
  limit_ = limit;
  LeaveCriticalSection(&lock_);
}

uint32_t ThreadPool::ThreadCount() {
  EnterCriticalSection(&lock_);
  uint32_t c = threadCount_.load();
  // Zero means not sized yet. Stop does not reset the count, so a restarted pool keeps its first
  // size.
  if (c == 0) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    std::optional<int32_t> limit = limit_;
    if (!limit) {
      // Read here once, under the lock, when the pool is sized.
      if (const char* text = std::getenv("GPZU_MAX_THREADS")) limit = ParseThreadLimit(text);
    }
    c = SizeFor(si.dwNumberOfProcessors, limit);
    threadCount_.exchange(c);
  }
  LeaveCriticalSection(&lock_);
  return c;
}

bool ThreadPool::StartWorkerThread(ThreadPool&, WorkerSlot& slot) {
  try {
    slot.thread = std::thread(&ThreadPool::ThreadFunc, &slot);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int32_t ThreadPool::Init() {
  EnterCriticalSection(&lock_);
  int32_t expected = 1;
  // A running pool skips the whole start. Callers that arrive during a start wait on lock_ and
  // then read the final worker count.
  if (stopped_.compare_exchange_strong(expected, 0)) {
    if (!startedOnce_) {
      startedOnce_ = true;
      if (onFirstStart_) onFirstStart_();
    }
    // ThreadCount enters lock_ again, which a critical section allows on the thread that already
    // owns it.
    const uint32_t n = ThreadCount();
    // The count begins at 0 because each worker adds its own unit when it becomes idle. The handle
    // must be stored before any thread starts, since ThreadFunc loads it at once.
    HANDLE idle = CreateSemaphoreW(nullptr, 0, static_cast<LONG>(n), nullptr);
    idle_.store(idle, std::memory_order_release);
    for (WorkerSlot& s : slots_) {
      // Assigning over a joinable std::thread terminates the process, so an earlier run's threads
      // must be joined or detached by now.
      s.thread = std::thread();
      s.wakeEvent = nullptr;
      s.pending = nullptr;
      s.doneEvent = nullptr;
      s.function = nullptr;
      s.argument = nullptr;
      s.failedCell = nullptr;
      s.cancelCell = nullptr;
      s.firstError = nullptr;
    }
    for (uint32_t k = 0; idle && k < n; ++k) {
      WorkerSlot& s = slots_[k];
      s.index = k;
      s.wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      // Leaving the loop at the first failure keeps the started workers in slots 0 to started_ -
      // 1, the range Stop walks. If the sixth of eight fails, the pool runs with five.
      if (!s.wakeEvent) break;
      if (!starter_(*this, s)) {
        CloseHandle(s.wakeEvent);
        s.wakeEvent = nullptr;
        break;
      }
      started_.fetch_add(1);
    }
    if (started_.load() == 0) {
      // Without a worker every post would wait for ever: the start fails
      // and the next Init tries again.
      if (idle) CloseHandle(idle);
      idle_.store(nullptr);
      stopped_.store(1);
    }
  }
  const int32_t started = started_.load();
  LeaveCriticalSection(&lock_);
  return started;
}

void ThreadPool::ThreadFunc(WorkerSlot* slot) {
  ThreadPool& pool = *slot->pool;
  const uint32_t bit = 1u << slot->index;
  for (;;) {
    // The bit goes up before the unit, so a holder of a unit finds a bit.
    pool.idleMask_.fetch_or(bit);
    ReleaseSemaphore(pool.idle_.load(std::memory_order_acquire), 1, nullptr);
    WaitForSingleObject(slot->wakeEvent, INFINITE);
    if (pool.stopped_.load() != 0) break;

    const int32_t r = slot->function(slot->argument, slot->cancelCell);
    if (r != 0) {
      int32_t none = 0;
      slot->firstError->compare_exchange_strong(none, r);  // the first failure wins
      // The group's own cell is set before the pointer is turned to it, so whoever follows the new
      // pointer finds a non-zero value, even if the batch was watching another cell.
      slot->failedCell->exchange(1);
      slot->cancelCell->exchange(slot->failedCell);
    }
    // After the decrement the group may be gone: only the copied handle.
    HANDLE done = slot->doneEvent;
    // The owner holds one share of pending, so a worker sees 1 here only after Wait has given that
    // share up. If the tasks end earlier, Wait sees 1 itself and needs no event.
    if (slot->pending->fetch_sub(1) == 1) SetEvent(done);
  }
  OutputDebugStringA("exit static_thread_pool::ThreadFunc()\n");
}

ThreadPool::WorkerSlot* ThreadPool::AcquireIdleWorker() {
  for (;;) {
    uint32_t mask = idleMask_.load();
    if (mask == 0) {
      OutputDebugStringA("BAD: static_thread_pool::\n");
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(std::countr_zero(mask));
    // With mask 1100 binary, k is 2 and the mask becomes 1000. A poster that loses the race, or a
    // spurious failure of the weak exchange, goes round again with a fresh mask.
    if (idleMask_.compare_exchange_weak(mask, mask & ~(1u << k))) return &slots_[k];
    YieldProcessor();
  }
}

void ThreadPool::Stop() {
  int32_t running = 0;
  if (!stopped_.compare_exchange_strong(running, 1)) return;
  OutputDebugStringA("static_thread_pool::free()\n");
  const int32_t started = started_.load();
  for (int32_t k = 0; k < started; ++k) {
    WorkerSlot& s = slots_[k];
    // The event stays signalled until a wait consumes it, so a worker still inside a task finds it
    // at its next wait.
    SetEvent(s.wakeEvent);
    if (s.thread.joinable()) {
      // exit() called from a task runs this on a worker; it cannot join itself.
      if (s.thread.get_id() == std::this_thread::get_id()) {
        s.thread.detach();
      } else {
        s.thread.join();
      }
    }
    CloseHandle(s.wakeEvent);
    s.wakeEvent = nullptr;
  }
  // Closed only after the joins, because a worker finishing a task releases a unit on this handle
  // before it sees the stop.
  if (HANDLE idle = idle_.exchange(nullptr)) CloseHandle(idle);
  started_.exchange(0);
}
