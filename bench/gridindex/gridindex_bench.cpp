// Loads a generated 4000 x 4000 DEM (geographic, 32-bit float, cells of
// 0.0005 degree) into a 16-bit grid index of DatumPoints with 1, 4 and all
// pool threads. Reports points per second and the process's peak resident
// memory (MiB), which includes the in-memory DEM (61 MiB).
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "platform/host/data/raster.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sys/resource.h>
#include <thread>

namespace {

using quor::ComPtr;
constexpr int kSide = 4000;
// 4000 cells of 0.0005 degree span 2 degrees, so the DEM covers 10 to 12 east and 44 to 46 north.
constexpr double kCell = 0.0005, kX0 = 10.0, kTop = 46.0;

// Built on the first call and shared by all later runs. One block of 500 rows is refilled and
// written eight times, which avoids a second full-size buffer.
ComPtr<IRaster> GeneratedDem() {
  static ComPtr<IRaster> dem = [] {
    quor::data::RasterCreateOptions o;
    o.originX = kX0;
    // The origin is the lower edge, 46 - 2 = 44, while the rows below are filled from the top
    // down.
    o.originY = kTop - kSide * kCell;
    o.columns = o.rows = kSide;
    o.cellX = o.cellY = kCell;
    o.pixelType = PT_FLOAT;
    quor::data::CreateSpatialReferenceFromEpsg(4326, o.spatialReference.put());
    ComPtr<IRasterDataset> ds;
    quor::data::CreateMemoryRasterDataset("dem", o, ds.put());
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    ComPtr<IPnt> size, at;
    quor::data::CreatePnt(kSide, 500, size.put());
    ComPtr<IPixelBlock> b;
    r->CreatePixelBlock(size.get(), b.put());
    float* v = static_cast<float*>(quor::data::PixelData(b.get(), 0));
    uint8_t* m = quor::data::PixelMask(b.get(), 0);
    for (int y0 = 0; y0 < kSide; y0 += 500) {
      for (int k = 0; k < kSide * 500; ++k) {
        // k runs row by row through the block: k = 4001 is column 1 of the block's second row.
        const double x = k % kSide, y = y0 + k / kSide;
        // A few octaves of ridges: terrain enough to vary the values.
        double z = 0;
        for (int o = 1; o <= 4; ++o) z += 400.0 / o * std::sin(x * 0.003 * o + 1.7 * o) * std::cos(y * 0.0027 * o);
        // The four octaves add up to at most 400 * (1 + 1/2 + 1/3 + 1/4), about 833, either way,
        // so heights stay between about -33 and 1633.
        v[k] = static_cast<float>(z + 800.0);
        quor::data::MaskSet(m, static_cast<size_t>(k), true);
      }
      quor::data::CreatePnt(0, y0, at.put());
      r.As<IRasterEdit>()->Write(at.get(), b.get());
    }
    return r;
  }();
  return dem;
}

// The pool, DEM and earth model are set up before the timed loop, so only loading is measured. The
// inputs hold raw pointers to them, and they outlive each pass's index.
void BM_LoadGridIndex(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  ThreadPool pool(static_cast<uint32_t>(threads));
  ComPtr<IRaster> dem = GeneratedDem();
  ComPtr<ISpatialReference> sr;
  quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put());
  SpatialReferenceFacts facts;
  GetSpatialReferenceFacts(sr.get(), &facts);
  EarthModel earth;
  InitEarthModel(earth, facts, 1.0);
  const double span = kSide * kCell;
  ZuGP::GroupArea area;
  // The ring is closed: its fifth point repeats the first.
  area.rings = {{{kX0, kTop - span}, {kX0 + span, kTop - span}, {kX0 + span, kTop}, {kX0, kTop}, {kX0, kTop - span}}};

  uint64_t points = 0;
  for (auto _ : state) {
    ZuGP::GridLoadInputs in;
    in.dem = dem.get();
    in.area = &area;
    in.earth = &earth;
    in.operatorExtent = {kX0, kTop - span, kX0 + span, kTop};
    // Cell width in metres at the middle latitude: 0.0005 * 111320 * cos(45 degrees) is about
    // 39.4.
    in.cellSize = kCell * 111320.0 * std::cos(45.0 * 3.141592653589793 / 180);
    in.stripes = threads;
    in.pool = &pool;
    auto index = ZuGP::LoadGridIndex<uint16_t, float, ZuGP::DatumPoint<uint16_t>>(in);
    index->FinishLoad();
    points += index->RowCollection()->PointsInserted();
    benchmark::DoNotOptimize(index.get());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process so far, so a later run never
  // shows less than an earlier one.
  state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Wall time is used because the work is spread over pool threads, which the main thread's CPU time
// would not show.
BENCHMARK(BM_LoadGridIndex)
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
