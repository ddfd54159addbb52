// Cell-update throughput of the sparse raster and the cost of writing a
// large output from it, into memory and into a GeoTIFF.
#include "GPZUFunctions/viewshed/tally/HostRasterSink.h"
#include "GPZUFunctions/viewshed/tally/SparseRasterWriter.h"
#include "platform/host/data/workspace.h"
#include "tests/viewshed/tally/block_sinks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Raster8 = Zu::SparseRaster<uint8_t, uint16_t>;
using Cell = Zu::CellPos<uint16_t>;

WKSEnvelope Extent(int32_t columns, int32_t rows) {
  WKSEnvelope e;
  e.XMin = 0;
  e.YMin = 0;
  e.XMax = columns;
  e.YMax = rows;
  return e;
}

// Cells as sight lines report them: runs along random directions, so
// consecutive cells mostly share a tile, inside a 4096 x 4096 area.
std::vector<Cell> SightLineCells(unsigned seed, size_t n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Cell> cells;
  cells.reserve(n);
  while (cells.size() < n) {
    const double a = u(rng) * 6.283185307179586, x0 = 2048 + 1500 * (u(rng) - 0.5), y0 = 2048 + 1500 * (u(rng) - 0.5);
    for (int s = 0; s < 500 && cells.size() < n; ++s)
      cells.push_back({static_cast<uint16_t>(x0 + s * std::cos(a)), static_cast<uint16_t>(y0 + s * std::sin(a))});
  }
  return cells;
}

Raster8& SharedCountRaster() {
  static Raster8 raster(Extent(20000, 20000), {20000, 20000});
  return raster;
}

// Batches of 10, as the CPU sight-line tests flush them; every thread
// updates the one shared raster under its lock.
void BM_AddCounts(benchmark::State& state) {
  const std::vector<Cell> cells = SightLineCells(static_cast<unsigned>(state.thread_index()) + 1, 1 << 20);
  const std::vector<uint8_t> ones(10, 1);
  Raster8& raster = SharedCountRaster();
  size_t at = 0;
  for (auto _ : state) {
    raster.AddCounts(10, cells.data() + at, ones.data());
    at = at + 20 > cells.size() ? 0 : at + 10;
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_AddCounts)->Threads(1)->UseRealTime();
BENCHMARK(BM_AddCounts)->Threads(static_cast<int>(std::thread::hardware_concurrency()))->UseRealTime();

// A 20000 x 20000 count raster whose cells inside a centred disc are all
// present: the disc covers the given percentage of the output.
Raster8& DiscRaster(int percent) {
  static std::map<int, std::unique_ptr<Raster8>> made;
  auto& r = made[percent];
  if (r) return *r;
  constexpr int N = 20000;
  r = std::make_unique<Raster8>(Extent(N, N), Zu::CellPos<int32_t>{N, N});
  const double radius = std::sqrt(percent / 100.0 * N * N / 3.141592653589793);
  std::vector<Cell> row;
  std::vector<uint8_t> values;
  for (int y = 0; y < N; ++y) {
    const double dy = y + 0.5 - N / 2.0;
    if (std::fabs(dy) >= radius) continue;
    const double half = std::sqrt(radius * radius - dy * dy);
    const int x0 = std::max(0, static_cast<int>(std::ceil(N / 2.0 - half - 0.5)));
    const int x1 = std::min(N - 1, static_cast<int>(std::floor(N / 2.0 + half - 0.5)));
    row.clear();
    values.clear();
    for (int x = x0; x <= x1; ++x) {
      row.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
      values.push_back(static_cast<uint8_t>(1 + (x + y) % 7));
    }
    r->AddCounts(static_cast<uint32_t>(row.size()), row.data(), values.data());
  }
  return *r;
}

template <class Sink>
void BM_WriteOutput(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  Raster8& raster = DiscRaster(percent);
  const Zu::OutputDescription d = tally_test::Describe(PT_UCHAR, 20000, 20000, 1, 256, 256);
  auto sink = std::make_unique<Sink>(d);
  for (auto _ : state) {
    const HRESULT hr = Zu::WriteResultRaster<uint16_t>(raster, *sink);
    if (FAILED(hr)) state.SkipWithError("write failed");
  }
  state.counters["tiles"] = static_cast<double>(raster.TileCount());
  state.counters["cells/s"] = benchmark::Counter(20000.0 * 20000.0 * percent / 100.0 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteOutput<tally_test::NullSink>)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteOutput<tally_test::MemorySink>)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same into a GeoTIFF made as the tool makes its first output (tiled,
// NoData 255), in a scratch folder under $TMPDIR. Timed: the writer and the
// closing of the dataset, which puts the cached blocks on disk; the file's
// creation and removal are not.
void BM_WriteGeoTiff(benchmark::State& state) {
  namespace fs = std::filesystem;
  const int percent = static_cast<int>(state.range(0));
  Raster8& raster = DiscRaster(percent);
  std::string folder;
  if (FAILED(quor::data::MakeTempFolder("", "tally_bench_", &folder))) {
    state.SkipWithError("no scratch folder");
    return;
  }
  quor::data::RasterCreateOptions o;
  o.columns = o.rows = 20000;
  o.pixelType = PT_UCHAR;
  o.hasNoData = true;
  o.noData = 255;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = folder + "/out" + std::to_string(n++) + ".tif";
    quor::ComPtr<IRasterDataset> ds;
    quor::ComPtr<IRaster> out;
    if (FAILED(quor::data::CreateRasterDataset(path, o, ds.put())) || FAILED(ds->CreateDefaultRaster(out.put()))) {
      state.SkipWithError("cannot create the output");
      break;
    }
    state.ResumeTiming();
    const HRESULT hr = Zu::WriteResultRaster<uint16_t>(raster, ds.get(), out.get());
    out = nullptr;
    ds = nullptr;
    state.PauseTiming();
    if (FAILED(hr)) state.SkipWithError("write failed");
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    fs::remove(path);
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  state.counters["cells/s"] = benchmark::Counter(20000.0 * 20000.0 * percent / 100.0 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteGeoTiff)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
