#pragma once
// A task group: the one way work reaches the module's thread pool. A thread
// posts a batch of tasks to the group, then waits for the batch; the first
// failing task's result is the batch's result, and once a task has failed
// the group refuses the rest of the batch. A wait ends the batch and leaves
// the group ready for the next one.
//
// The group keeps one task record per worker number and a posted task
// lives in the record of the worker that runs it, so posting allocates
// nothing and no two running tasks share a record. A record type provides
//
//     int32_t Run(CancelCellPointer* cancelCell);   // 0: success
//
// and whatever the task needs; Post hands a filler that copies the task
// into the worker's record. There is no queue: Post blocks while every
// worker is busy.
//
// One thread posts a batch and waits for it. Groups are independent; many
// may post to one pool at a time.
#include "GPZUFunctions/framework/ThreadPool.h"

#include "platform/com/types.h"

#include <type_traits>

// What Post returns, and Wait then reports, when the pool has no worker
// running (or the group could not make its event): nothing would run the
// task.
constexpr int32_t kTaskGroupNoWorkers = E_FAIL;

// The leading fields of every task group.
struct TaskGroupHeader {
  int32_t threadCount = 0;  // what the pool's Init returned
  TaskCell pending{1};      // 1 (the owner's share) + tasks not yet ended
  HANDLE doneEvent = nullptr;  // manual reset; set when pending reaches 0
  TaskCell firstError{0};
  int32_t cancelledResult = 1;  // reported when cancelled without an error
  CancelCellPointer cancelCell{nullptr};  // the cell that cancels the batch
  TaskCell ownCancelCell{0};              // set when a task of the batch fails
};

template <class Record>
class TaskGroup {
 public:
  explicit TaskGroup(ThreadPool& pool = static_thread_pool::Pool()) : pool_(&pool) {
    header_.threadCount = pool.Init();
    header_.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    header_.cancelCell.store(&header_.ownCancelCell);
  }

  // Waits for tasks still out (an owner that left between posting and
  // waiting, by an exception): they write into this group.
  ~TaskGroup() {
    if (header_.pending.load() != 1) Wait();
    if (header_.doneEvent) CloseHandle(header_.doneEvent);
  }

  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Posts one task: fill(Record&) copies it into the record of the worker
  // that will run it, and must not throw (a claimed worker would be lost).
  // Returns 0 when the task was handed to a worker. Once a task of the
  // batch has failed, or the cancel cell is set, nothing is posted and the
  // result is the first error, else the cancelled result.
  template <class Fill>
  int32_t Post(Fill&& fill) {
    static_assert(std::is_nothrow_invocable_v<Fill&, Record&>, "the filler must be noexcept");
    HANDLE idle = pool_->IdleSemaphore();
    if (header_.threadCount <= 0 || !header_.doneEvent || !idle) {
      int32_t none = 0;
      header_.firstError.compare_exchange_strong(none, kTaskGroupNoWorkers);
      return header_.firstError.load();
    }
    WaitForSingleObject(idle, INFINITE);
    const int32_t error = header_.firstError.load();
    if (error != 0 || header_.cancelCell.load()->load() != 0) {
      ReleaseSemaphore(idle, 1, nullptr);
      return error != 0 ? error : header_.cancelledResult;
    }
    ThreadPool::WorkerSlot* w = pool_->AcquireIdleWorker();
    Record& record = records_[w->index];
    fill(record);
    w->failedCell = &header_.ownCancelCell;
    w->cancelCell = &header_.cancelCell;
    w->firstError = &header_.firstError;
    w->function = &Trampoline;
    w->argument = &record;
    w->pending = &header_.pending;
    w->doneEvent = header_.doneEvent;
    header_.pending.fetch_add(1);
    SetEvent(w->wakeEvent);
    return 0;
  }

  // Returns when every task posted since the last wait has ended: the first
  // error, else the cancelled result when the cancel cell is set, else 0.
  // Clears both for the next batch.
  int32_t Wait() {
    if (header_.pending.fetch_sub(1) != 1) {
      WaitForSingleObject(header_.doneEvent, INFINITE);
      ResetEvent(header_.doneEvent);
    }
    header_.pending.fetch_add(1);
    const int32_t error = header_.firstError.load();
    const int32_t result = error != 0 ? error : header_.cancelCell.load()->load() != 0 ? header_.cancelledResult : 0;
    header_.ownCancelCell.store(0);
    header_.cancelCell.store(&header_.ownCancelCell);
    header_.firstError.store(0);
    return result;
  }

  const TaskGroupHeader& Header() const { return header_; }
  int32_t ThreadCount() const { return header_.threadCount; }
  // Record k belongs to worker k; read it only between batches.
  Record& RecordAt(uint32_t k) { return records_[k]; }

 private:
  static int32_t Trampoline(void* record, CancelCellPointer* cancelCell) {
    return static_cast<Record*>(record)->Run(cancelCell);
  }

  TaskGroupHeader header_;
  Record records_[kMaxPoolThreads];
  ThreadPool* pool_;
};
