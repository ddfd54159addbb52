// One statement of five operators, ([a] + [b]) * 0.5 - [a] / ([b] + 1), over
// two 10000 x 10000 float rasters, by the map-algebra engine and by
// gdal_calc.py on the same files in the same run. The inputs are made once
// into a temporary folder (or $MAPALGEBRA_BENCH_DIR, kept) before the first
// benchmark; compare_gdal_calc.sh prints the ratio.
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/host/rasterops/make_ops.h"
#include "bench/support/bench_folder.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// Times the same arithmetic as a statement run in process and as a child process, reporting output
// cells per second for both. Each benchmark gets its rasters through Data(), whose first call
// builds them ahead of the timed loop. The engine receives the paths quoted inside its statement
// text, the script as separate arguments, and each side writes its own output file next to the
// inputs.
constexpr int kSize = 10000;

// A quote inside the path is doubled, so a"b.tif becomes "a""b.tif" and cannot end the quoted name
// early.
std::wstring Quoted(const std::string& path) {
  std::wstring q = L"\"";
  for (wchar_t c : quor::FromUtf8Lossy(path)) {
    if (c == L'"') q += L'"';
    q += c;
  }
  return q + L"\"";
}

// Members are initialised in declaration order: folder must come before dir, which refers to its
// path, and both before the constructor body calls Make.
struct Inputs {
  gpzu::bench::BenchFolder folder{"MAPALGEBRA_BENCH_DIR", "mapalgebra-bench"};
  const fs::path& dir = folder.path();
  std::string a, b;

  Inputs() {
    GDALAllRegister();
    quor::raster::RunOptions opt;
    opt.threads = 0;
    opt.grid = quor::raster::Grid{kSize, kSize, {500000, 10, 0, 4000000, 0, -10}, ""};
    a = Make("a.tif", 1, opt);
    b = Make("b.tif", 2, opt);
  }
  std::string Make(const std::string& name, double seed, const quor::raster::RunOptions& opt) {
    std::string p = (dir / name).string();
    // A file already in a kept folder is reused by name alone, so a changed kSize or seed takes
    // effect only after the old file is removed.
    if (!fs::exists(p)) quor::raster::CreateRandom(seed, {p, "GTiff", {}}, opt);
    return p;
  }
  std::string Out(const char* name) const { return (dir / name).string(); }
};

Inputs& Data() {
  static Inputs inputs;
  return inputs;
}

bool Run(const std::vector<std::string>& args) { return gpzu::bench::RunProgram(args); }

void BM_EngineFiveOps(benchmark::State& state) {
  Inputs& d = Data();
  quor::mapalgebra::RegisterMapAlgebraClasses();
  const std::wstring a = Quoted(d.a), b = Quoted(d.b);
  const std::wstring expression = L"(" + a + L" + " + b + L") * 0.5 - " + a + L" / (" + b + L" + 1)";
  for (auto _ : state) {
    // Declared inside the loop, so creating and releasing the engine object is part of the
    // measured time.
    ComPtr<IUnknown> unk;
    if (BsCreateInstance(CLSID_MapAlgebraOp, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void()) != S_OK) {
      state.SkipWithError("no engine");
      break;
    }
    ComPtr<IMapAlgebraOp> op;
    ComPtr<IMapAlgebraBinding> bind;
    ComPtr<IRasterAnalysisPrivate> priv;
    unk->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
    unk->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void());
    unk->QueryInterface(uuidof<IRasterAnalysisPrivate>(), priv.put_void());
    priv->put_ThreadCount(static_cast<LONG>(state.range(0)));
    BString ref;
    bind->OutputReference(BString(quor::FromUtf8Lossy(d.Out("engine.tif")).c_str()), ref.put());
    const std::wstring statement = std::wstring(ref.c_str()) + L" = " + expression;
    // Run is reached only if Statement returned exactly S_OK; any other code, even a success code,
    // ends the benchmark.
    if (op->Statement(BString(statement.c_str())) != S_OK || op->Run() != S_OK) {
      state.SkipWithError("the statement did not run");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void BM_GdalCalcFiveOps(benchmark::State& state) {
  Inputs& d = Data();
  // Starting the script's process is timed too, and --overwrite lets later iterations replace
  // calc.tif.
  for (auto _ : state)
    if (!Run({"gdal_calc.py", "--quiet", "--overwrite", "-A", d.a, "-B", d.b, "--outfile=" + d.Out("calc.tif"),
              "--type=Float32", "--calc=(A+B)*0.5-A/(B+1)"})) {
      state.SkipWithError("gdal_calc.py did not run");
      break;
    }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the argument a
// valid thread count.
const int kAll = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_EngineFiveOps)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GdalCalcFiveOps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
