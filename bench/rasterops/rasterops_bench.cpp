// Plus of two 10000 x 10000 float rasters and the MEAN of ten 5000 x 5000
// float rasters, by the host raster engine and by gdal_calc.py on the same
// files in the same run. The inputs are made once into a temporary folder
// (or $RASTEROPS_BENCH_DIR, kept) before the first benchmark.
#include "platform/host/rasterops/local_ops.h"
#include "platform/host/rasterops/make_ops.h"
#include "platform/host/rasterops/math_ops.h"
#include "bench/support/bench_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quor::raster;

// Measures two raster workloads, one wide and one deep, each with an engine benchmark and a
// gdal_calc.py counterpart that reads the same files and counts items the same way, so their rates
// compare directly. The shared inputs come from Data(), built on its first call and reused by the
// later benchmarks. Operand lists and script arguments are prepared before the loops, leaving the
// operation itself, with its output writing, as the timed part.
constexpr int kPlusSize = 10000;
constexpr int kMeanSize = 5000;
constexpr int kMeanInputs = 10;

struct Inputs {
  gpzu::bench::BenchFolder folder{"RASTEROPS_BENCH_DIR", "rasterops-bench"};
  const fs::path& dir = folder.path();
  std::string a, b;
  std::vector<std::string> stack;

  Inputs() {
    RunOptions opt;
    opt.threads = 0;
    opt.grid = Grid{kPlusSize, kPlusSize, {500000, 10, 0, 4000000, 0, -10}, ""};
    a = Make("a.tif", 1, opt);
    b = Make("b.tif", 2, opt);
    // The grid is replaced before the stack is made, so a and b keep 10000 cells a side while
    // s0.tif to s9.tif get 5000. Their seeds, 10 to 19, stay clear of the 1 and 2 used above.
    opt.grid = Grid{kMeanSize, kMeanSize, {500000, 10, 0, 4000000, 0, -10}, ""};
    for (int i = 0; i < kMeanInputs; ++i) stack.push_back(Make("s" + std::to_string(i) + ".tif", 10 + i, opt));
  }
  std::string Make(const std::string& name, double seed, const RunOptions& opt) {
    std::string p = (dir / name).string();
    // Only the name is checked: after a change to a size or seed, a kept folder still supplies the
    // old raster until it is deleted.
    if (!fs::exists(p)) CreateRandom(seed, {p, "GTiff", {}}, opt);
    return p;
  }
  std::string Out(const char* name) const { return (dir / name).string(); }
};

// The function-local static is built once and destroyed at program exit, which is when a temporary
// folder is removed.
Inputs& Data() {
  static Inputs inputs;
  return inputs;
}

bool Run(const std::vector<std::string>& args) { return gpzu::bench::RunProgram(args); }

void BM_EnginePlus(benchmark::State& state) {
  Inputs& d = Data();
  RunOptions opt;
  opt.threads = static_cast<int>(state.range(0));
  const Operand ops[] = {Operand::Raster(d.a), Operand::Raster(d.b)};
  for (auto _ : state) MathOp(1, ops, {d.Out("engine_plus.tif"), "GTiff", {}}, opt);
  state.SetItemsProcessed(state.iterations() * int64_t{kPlusSize} * kPlusSize);
}

void BM_GdalCalcPlus(benchmark::State& state) {
  Inputs& d = Data();
  for (auto _ : state)
    if (!Run({"gdal_calc.py", "--quiet", "--overwrite", "-A", d.a, "-B", d.b, "--outfile=" + d.Out("calc_plus.tif"),
              "--type=Float32", "--calc=A+B"})) {
      state.SkipWithError("gdal_calc.py did not run");
      break;
    }
  state.SetItemsProcessed(state.iterations() * int64_t{kPlusSize} * kPlusSize);
}

void BM_EngineMean10(benchmark::State& state) {
  Inputs& d = Data();
  RunOptions opt;
  opt.threads = static_cast<int>(state.range(0));
  std::vector<Operand> ops;
  for (const std::string& s : d.stack) ops.push_back(Operand::Raster(s));
  for (auto _ : state)
    CellStatistics(ops, static_cast<int32_t>(CellStatistic::Mean), false, {d.Out("engine_mean.tif"), "GTiff", {}}, opt);
  // Counts input cells, unlike the Plus pair: 5000 x 5000 x 10 gives 250 million an iteration,
  // against 100 million output cells there.
  state.SetItemsProcessed(state.iterations() * int64_t{kMeanSize} * kMeanSize * kMeanInputs);
}

void BM_GdalCalcMean10(benchmark::State& state) {
  Inputs& d = Data();
  std::vector<std::string> args = {"gdal_calc.py", "--quiet", "--overwrite", "--outfile=" + d.Out("calc_mean.tif"),
                                   "--type=Float32"};
  std::string sum;
  for (int i = 0; i < kMeanInputs; ++i) {
    // Inputs take the letters A to J for i from 0 to 9; more than 26 inputs would run past Z.
    std::string letter(1, static_cast<char>('A' + i));
    args.push_back("-" + letter);
    args.push_back(d.stack[static_cast<size_t>(i)]);
    sum += (i ? "+" : "") + letter;
  }
  // With ten inputs the expression reads (A+B+C+D+E+F+G+H+I+J)/10; the brackets make the division
  // apply to the whole sum.
  args.push_back("--calc=(" + sum + ")/" + std::to_string(kMeanInputs));
  for (auto _ : state)
    if (!Run(args)) {
      state.SkipWithError("gdal_calc.py did not run");
      break;
    }
  state.SetItemsProcessed(state.iterations() * int64_t{kMeanSize} * kMeanSize * kMeanInputs);
}

const int kAll = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// Wall-clock time is used because the calling thread's CPU time would miss work done on other
// threads or in the child process.
BENCHMARK(BM_EnginePlus)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GdalCalcPlus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EngineMean10)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GdalCalcMean10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
