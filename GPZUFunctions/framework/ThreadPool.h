#pragma once
// The module's worker pool: a fixed set of at most 32 threads with no queue.
// A poster takes one unit of the idle semaphore (one unit per idle worker),
// claims the lowest idle worker from the idle mask, fills the worker's slot
// and sets its wake event; the worker runs the one task and reports to the
// poster's task group (TaskGroup.h), the only way work reaches the pool.
//
// `static_thread_pool` is the process's pool, started by its first user and
// stopped at process exit. Its size is fixed when it starts: the processors
// this process may run on, capped by the thread limit (16 when none is
// given), kept within 1..32. The limit is the one given to SetThreadLimit
// before the start, else the environment variable "GPZU_MAX_THREADS" read
// once at the start. Callers set the limit through SetThreadLimit rather
// than the process environment: changing the environment while other
// threads read it is a data race.
//
// ThreadPool itself can also be made with a size of its own (tests,
// benchmarks); such a pool starts on Init and stops when destroyed.
#include "platform/win/sync.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

// A 32-bit cell of a task group that workers change atomically.
using TaskCell = std::atomic<int32_t>;
// The group's pointer to the cell whose non-zero value cancels its batch.
using CancelCellPointer = std::atomic<TaskCell*>;
// A task: (argument, address of the group's cancel-cell pointer) -> 0 for
// success, anything else for failure.
using TaskFunction = int32_t (*)(void* argument, CancelCellPointer* cancelCell);

constexpr uint32_t kMaxPoolThreads = 32;
constexpr uint32_t kDefaultThreadLimit = 16;

class ThreadPool {
 public:
  struct WorkerSlot {
    // Set when the pool starts.
    uint32_t index = 0;  // worker number 0..31, its bit in the idle mask
    std::thread thread;
    HANDLE wakeEvent = nullptr;  // auto-reset
    ThreadPool* pool = nullptr;
    // Filled by the poster that claimed the worker before it sets the wake
    // event; read by the worker alone while it runs the task.
    TaskCell* pending = nullptr;
    HANDLE doneEvent = nullptr;
    TaskFunction function = nullptr;
    void* argument = nullptr;
    TaskCell* failedCell = nullptr;
    CancelCellPointer* cancelCell = nullptr;
    TaskCell* firstError = nullptr;
  };

  // Starts slot's worker thread on ThreadFunc; false when it cannot.
  using ThreadStarter = bool (*)(ThreadPool& pool, WorkerSlot& slot);
  static bool StartWorkerThread(ThreadPool& pool, WorkerSlot& slot);

  // size 0: computed when the pool starts (see above); otherwise kept
  // within 1..32. onFirstStart runs once, under the pool lock, when the
  // pool first starts.
  explicit ThreadPool(uint32_t size = 0, ThreadStarter starter = &StartWorkerThread,
                      void (*onFirstStart)() = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts the pool when it is not running and returns the number of
  // workers running. A start that gets no worker running fails: it
  // returns 0 and leaves the pool stopped, so the next call tries again.
  int32_t Init();
  // The pool size, computed once.
  uint32_t ThreadCount();
  // The limit the size is computed with, in place of "GPZU_MAX_THREADS";
  // no effect once the size is computed.
  void SetThreadLimit(int32_t limit);

  // The slot of an idle worker, now claimed. Only for a caller that holds
  // one unit of IdleSemaphore().
  WorkerSlot* AcquireIdleWorker();
  // One unit per idle, unclaimed worker; null while the pool is stopped.
  HANDLE IdleSemaphore() const { return idle_.load(std::memory_order_acquire); }

  // Wakes every worker and joins it; a worker inside a task finishes the
  // task first. No effect unless the pool is running.
  void Stop();
  bool Running() const { return stopped_.load() == 0; }
  int32_t StartedCount() const { return started_.load(); }

  // The sizing rule: the smaller of processors and limit (limit taken as
  // unsigned, so a negative one limits nothing; no limit: 16), then 0 and
  // 1 give 1 and more than 32 gives 32.
  static uint32_t SizeFor(uint32_t processors, std::optional<int32_t> limit);
  // The leading decimal number of the text after blanks, with its sign,
  // as C's atoi reads it (0 when there is none), held within 32 bits.
  static int32_t ParseThreadLimit(const char* text);

 private:
  static void ThreadFunc(WorkerSlot* slot);

  CRITICAL_SECTION lock_;  // guards starting and sizing
  std::atomic<int32_t> stopped_{1};
  std::atomic<uint32_t> threadCount_{0};
  std::atomic<uint32_t> idleMask_{0};
  std::atomic<HANDLE> idle_{nullptr};
  std::atomic<int32_t> started_{0};
  std::optional<int32_t> limit_;  // guarded by lock_
  ThreadStarter starter_;
  void (*onFirstStart_)();
  bool startedOnce_ = false;  // guarded by lock_
  WorkerSlot slots_[kMaxPoolThreads];
};

// The process's pool.
struct static_thread_pool {
  using WorkerSlot = ThreadPool::WorkerSlot;
  static ThreadPool& Pool();
  // Starts the pool on the first call of the process (registering free to
  // run at exit) and returns the number of workers running.
  static int32_t Init() { return Pool().Init(); }
  static uint32_t ThreadCount() { return Pool().ThreadCount(); }
  static WorkerSlot* AcquireIdleWorker() { return Pool().AcquireIdleWorker(); }
  static void SetThreadLimit(int32_t limit) { Pool().SetThreadLimit(limit); }
  static void free() { Pool().Stop(); }
};
