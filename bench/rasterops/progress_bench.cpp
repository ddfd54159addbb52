// What the progress and cancel object costs an inner loop: a cancel poll
// and a counted step, against the same loop summing cells without them.
// The whole-band writers poll every few cells and count a step a row.
#include "platform/host/rasterops/progress.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using quor::raster::Progress;
using quor::raster::RunOptions;

constexpr size_t kCells = 1 << 20;

RunOptions Quiet() {
  RunOptions o;
  o.progress = [](double) {};
  o.cancelled = [] { return false; };
  return o;
}

void BM_SumCells(benchmark::State& state) {
  std::vector<double> cells(kCells, 1.5);
  for (auto _ : state) {
    double sum = 0;
    for (size_t i = 0; i < kCells; ++i) sum += cells[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells));
}

// Arg: cells per poll.
void BM_SumCellsPolling(benchmark::State& state) {
  std::vector<double> cells(kCells, 1.5);
  const RunOptions o = Quiet();
  Progress progress(o);
  const auto every = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    double sum = 0;
    int32_t untilPoll = 0;
    for (size_t i = 0; i < kCells; ++i) {
      if (--untilPoll <= 0) {
        if (progress.Poll()) break;
        untilPoll = every;
      }
      sum += cells[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells));
}

void BM_AdvancePerRow(benchmark::State& state) {
  const RunOptions o = Quiet();
  Progress progress(o);
  progress.SetSteps(int64_t{1} << 40);
  for (auto _ : state) progress.Advance();
}

}  // namespace

BENCHMARK(BM_SumCells);
BENCHMARK(BM_SumCellsPolling)->Arg(1)->Arg(16);
BENCHMARK(BM_AdvancePerRow)->Threads(1)->Threads(8);
BENCHMARK_MAIN();
