// Post-and-wait overhead and throughput of the module's thread pool, side
// by side with TBB's task_group on the same number of threads.
//
//   bench_threadpool [--benchmark_filter=...]
//
// Both run on the process pool's size (the processors, at most 16, or
// GPZU_MAX_THREADS). The pool's poster only posts and waits; TBB's waiting
// thread joins the work, so its arena has that many threads in all.
#include "GPZUFunctions/framework/TaskGroup.h"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <chrono>

namespace {

constexpr int kBatch = 32;
constexpr int kThroughputTasks = 256;

// Busy for the given time on the calling thread, as a task of that length.
void Spin(int micros) {
  if (micros <= 0) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < end) {
  }
}

struct SpinRecord {
  int micros = 0;
  int32_t Run(CancelCellPointer*) {
    Spin(micros);
    return 0;
  }
};

int PoolThreads() { return static_cast<int>(static_thread_pool::ThreadCount()); }

void PoolBatch(benchmark::State& state, int tasks, int micros) {
  TaskGroup<SpinRecord> group;
  for (auto _ : state) {
    for (int t = 0; t < tasks; ++t) group.Post([micros](SpinRecord& r) noexcept { r.micros = micros; });
    benchmark::DoNotOptimize(group.Wait());
  }
  state.counters["threads"] = group.ThreadCount();
  state.SetItemsProcessed(state.iterations() * tasks);
}

void TbbBatch(benchmark::State& state, int tasks, int micros) {
  tbb::task_arena arena(PoolThreads());
  arena.execute([&] {
    tbb::task_group group;
    for (auto _ : state) {
      for (int t = 0; t < tasks; ++t) group.run([micros] { Spin(micros); });
      group.wait();
    }
  });
  state.counters["threads"] = PoolThreads();
  state.SetItemsProcessed(state.iterations() * tasks);
}

void BM_Pool_PostWait32Empty(benchmark::State& state) { PoolBatch(state, kBatch, 0); }
void BM_Tbb_PostWait32Empty(benchmark::State& state) { TbbBatch(state, kBatch, 0); }
void BM_Pool_Throughput(benchmark::State& state) { PoolBatch(state, kThroughputTasks, int(state.range(0))); }
void BM_Tbb_Throughput(benchmark::State& state) { TbbBatch(state, kThroughputTasks, int(state.range(0))); }

BENCHMARK(BM_Pool_PostWait32Empty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tbb_PostWait32Empty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pool_Throughput)->Arg(10)->Arg(30)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tbb_Throughput)->Arg(10)->Arg(30)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
