// Weighted overlay of five 10000 x 10000 class rasters by the tool with 1,
// 2 and 4 tasks, the weighted sum tool on the same rasters, and the same
// weighted sum by gdal_calc.py, in one run. The inputs are made once into
// a temporary folder (or $WEIGHTED_BENCH_DIR, kept).
#include "GPZUFunctions/mapalgebra/WeightedTools.h"
#include "platform/host/gp/runner.h"
#include "bench/support/bench_folder.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

constexpr int kSize = 10000;
constexpr int kInputs = 5;
// Widened before the multiplication, so this product and the item counts built on it are formed in
// 64 bits: 10000 * 10000 = 100000000 cells for each iteration.
constexpr int64_t kCells = int64_t{kSize} * kSize;

struct Inputs {
  // The order of these members matters: dir refers into folder, so folder has to be built first,
  // and the constructor body needs both to fill rasters. A copied Inputs would have a dir that
  // still refers to the folder of the source object.
  gpzu::bench::BenchFolder folder{"WEIGHTED_BENCH_DIR", "weighted-bench"};
  const fs::path& dir = folder.path();
  std::vector<std::string> rasters;

  Inputs() {
    // The drivers have to be registered before Make asks for GTiff by name.
    GDALAllRegister();
    for (int i = 0; i < kInputs; ++i) rasters.push_back(Make(i));
  }
  // Classes 1 to 9 in patches that differ per input; tiled like the
  // outputs so neither side pays for strips.
  std::string Make(int index) {
    std::string p = (dir / ("class" + std::to_string(index) + ".tif")).string();
    // An existing file is taken as it is, so a change to kSize or to the pattern takes effect only
    // once the kept files are deleted.
    if (fs::exists(p)) return p;
    const char* options[] = {"TILED=YES", nullptr};
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(p.c_str(), kSize, kSize, 1, GDT_Byte,
                                                                                const_cast<char**>(options));
    // North-up cells of 10 units from the upper left corner (500000, 4000000); 10000 cells a side
    // reach x = 600000 and y = 3900000.
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    // The pattern gives 1 to 9, so no cell of an input is NoData.
    ds->GetRasterBand(1)->SetNoDataValue(0);
    std::vector<uint8_t> row(kSize);
    for (int y = 0; y < kSize; ++y) {
      // The integer divisions hold the class constant over patches of 7 + index columns by 5 +
      // index rows. For index 0, x = 14 and y = 5 the sum is 2 * 3 + 1 * 5 + 0 = 11, and 1 + 11 %
      // 9 gives class 3.
      for (int x = 0; x < kSize; ++x)
        row[static_cast<size_t>(x)] = static_cast<uint8_t>(1 + ((x / (7 + index)) * 3 + (y / (5 + index)) * 5 + index) % 9);
      if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 0, 0) != CE_None)
        std::abort();
    }
    GDALClose(ds);
    return p;
  }
  std::string Out(const std::string& name) const { return (dir / name).string(); }
};

Inputs& Data() {
  // Built on the first call and shared by the benchmarks after it. Each benchmark calls Data()
  // ahead of its loop, so making the rasters is not timed.
  static Inputs inputs;
  return inputs;
}

bool Spawn(const std::vector<std::string>& args) { return gpzu::bench::RunProgram(args); }

template <class Tool>
bool RunTool(const std::vector<std::string>& args) {
  auto* tool = new Tool(nullptr);
  ComPtr<IGPFunction> fn;
  // The query comes before the release: fn has to hold its own reference when the one from
  // creation is dropped, or the tool would be gone before it runs.
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  FILE* sink = std::fopen("/dev/null", "w");
  quor::host::ToolRunner runner(fn.get(), sink, sink);
  runner.set_terminal(false);
  const bool ok = runner.Run(args) == quor::host::ToolRunner::kOk;
  std::fclose(sink);
  return ok;
}

void RemoveOutput(const std::string& path) {
  // With an error code, a file that is not there does not throw, as on the first iteration.
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + ".aux.xml", ec);
}

void BM_WeightedOverlay(benchmark::State& state) {
  Inputs& d = Data();
  std::string table;
  // Every class maps to itself and the five weights of 0.2 add up to 1, so the remap changes no
  // value but its work is still done.
  for (const auto& r : d.rasters) table += "\"" + r + "\" 0.2 VALUE (1=1, 2=2, 3=3, 4=4, 5=5, 6=6, 7=7, 8=8, 9=9); ";
  table += "SCALE 1 9 0";
  const std::string out = d.Out("overlay.tif");
  for (auto _ : state) {
    // Deleting the last output stays out of the measured time.
    state.PauseTiming();
    RemoveOutput(out);
    state.ResumeTiming();
    if (!RunTool<GPWeightedOverlay>({"in_weighted_overlay_table=" + table, "out_raster=" + out, "--env",
                                     "parallelProcessingFactor=" + std::to_string(state.range(0))})) {
      state.SkipWithError("the weighted overlay tool failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  // Counts the cells of one raster, not of all five inputs, so the rates of the three benchmarks
  // compare directly.
  state.SetItemsProcessed(state.iterations() * kCells);
}

void BM_WeightedSum(benchmark::State& state) {
  Inputs& d = Data();
  std::string table;
  for (const auto& r : d.rasters) table += (table.empty() ? "\"" : "; \"") + r + "\" VALUE 0.2";
  const std::string out = d.Out("sum.tif");
  for (auto _ : state) {
    state.PauseTiming();
    RemoveOutput(out);
    state.ResumeTiming();
    if (!RunTool<GPWeightedSum>({"in_rasters=" + table, "out_raster=" + out, "--env",
                                 "parallelProcessingFactor=" + std::to_string(state.range(0))})) {
      state.SkipWithError("the weighted sum tool failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}

void BM_GdalCalcWeightedSum(benchmark::State& state) {
  Inputs& d = Data();
  std::vector<std::string> args = {"gdal_calc.py", "--quiet", "--overwrite", "--outfile=" + d.Out("calc.tif"),
                                   "--type=Float32", "--co=TILED=YES"};
  std::string sum;
  for (int i = 0; i < kInputs; ++i) {
    // Inputs 0 to 4 become the letters A to E, each passed as its own option and used in the sum
    // "0.2*A+0.2*B+...".
    std::string letter(1, static_cast<char>('A' + i));
    args.push_back("-" + letter);
    args.push_back(d.rasters[static_cast<size_t>(i)]);
    sum += (i ? "+" : "") + std::string("0.2*") + letter;
  }
  args.push_back("--calc=" + sum);
  for (auto _ : state)
    if (!Spawn(args)) {
      state.SkipWithError("gdal_calc.py did not run");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kCells);
}

// The argument is the parallelProcessingFactor handed to the tool. Real time is used because CPU
// time of the main thread would leave out worker threads and the gdal_calc.py process.
BENCHMARK(BM_WeightedOverlay)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WeightedSum)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GdalCalcWeightedSum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
