// The all-sight-lines and perimeter passes on a generated cone of n x n
// cells of 0.001 degrees (about 110 m), observers 2 m over the terrain;
// the terrain lookup alone, as the perimeter trace makes it, with and
// without the rows' packed terrain, and the perimeter trace alone (ns a
// sample each).
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/cpu/AllSightLinesPass.h"
#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"
#include "GPZUFunctions/viewshed/cpu/RowWindow.h"
#include "platform/host/data/spatial_reference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace ZuGP::Sight;

double Height(int32_t c, int32_t r, int32_t n) {
  return 80.0 * std::max(0.0, 1.0 - std::hypot(c - n * 0.6, r - n * 0.55) / (n * 0.25));
}

template <class Point>
struct Terrain {
  using Index = ZuGP::OrientedGridIndex<uint16_t, Point>;
  int32_t n;
  EarthModel earth;
  std::shared_ptr<Index> index;
  static constexpr double kLon0 = 20.0, kLatTop = 10.0, kCell = 0.001;

  explicit Terrain(int32_t size) : n(size) {
    quor::ComPtr<ISpatialReference> sr;
    quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put());
    SpatialReferenceFacts facts;
    GetSpatialReferenceFacts(sr.get(), &facts);
    InitEarthModel(earth, facts, 1.0);
    earth.SetRefraction(0.13);
    const double f = earth.angularFactor;
    auto cart = [&](double lon, double lat) {
      WKSPointZ g;
      orbis_curv_to_cart(1.0, earth.e2, lat * f, lon * f, 0.0, &g.X, &g.Y, &g.Z);
      return g;
    };
    const double x1 = kLon0 + n * kCell, y0 = kLatTop - n * kCell;
    std::vector<WKSPointZ> corners = {cart(kLon0, y0), cart(x1, y0), cart(x1, kLatTop), cart(kLon0, kLatTop)};
    const WKSPointZ c = cart((kLon0 + x1) / 2, (y0 + kLatTop) / 2), up = cart((kLon0 + x1) / 2, kLatTop);
    WKSEnvelope e;
    e.XMin = kLon0, e.XMax = x1, e.YMin = y0, e.YMax = kLatTop;
    index = std::make_shared<Index>(Point::kTagged, nullptr, e, 4, corners.data(), earth, (up - c).Unit(),
                                    kCell * f * earth.a, 1.0);
    index->CreateRowCollection();
    const ZuGP::GridFrame& fr = index->Frame();
    for (int32_t r = 0; r < n; ++r)
      for (int32_t col = 0; col < n; ++col) {
        Point p{};
        p.datum.longitude = Lon(col) * f;
        p.datum.latitude = Lat(r) * f;
        WKSPointZ g;
        orbis_curv_to_cart(1.0, earth.e2, p.datum.latitude, p.datum.longitude, 0.0, &g.X, &g.Y, &g.Z);
        fr.Place(g, &p.datum.column, &p.datum.row);
        ToFloats(Vec3{g.X - fr.origin.X, g.Y - fr.origin.Y, g.Z - fr.origin.Z}, p.datum.ground);
        p.datum.value = static_cast<float>(Height(col, r, n));
        p.datum.demColumn = static_cast<uint16_t>(col);
        p.datum.demRow = static_cast<uint16_t>(r);
        if (!fr.Inside(p.datum.column, p.datum.row)) continue;
        p.key.column = static_cast<uint16_t>(p.datum.column);
        p.key.row = static_cast<uint16_t>(p.datum.row);
        index->RowCollection()->Insert(p);
      }
    index->FinishLoad();
  }
  double Lon(double c) const { return kLon0 + (c + 0.5) * kCell; }
  double Lat(double r) const { return kLatTop - (r + 0.5) * kCell; }
  PassObserverGroup Observers(int32_t count) const {
    PassObserverGroup g;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t c = n / 5 + k * 3, r = n / 4 + k * 2;
      PassObserver o;
      o.records = ZuGP::BuildObserverRecords(*index, {WKSPointZ{Lon(c), Lat(r), Height(c, r, n) + 2.0}}, nullptr);
      o.outerRadius = 1.0e5 / earth.a;
      g.observers.push_back(std::move(o));
    }
    g.Prepare();
    return g;
  }
};

void AllSightLines(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0)), observers = static_cast<int32_t>(state.range(1));
  Terrain<ZuGP::DatumPoint<uint16_t>> t(n);
  const PassObserverGroup g = t.Observers(observers);
  SightLinePassSettings s;
  s.taskCount = 5 * static_cast<int32_t>(static_thread_pool::Init());
  WKSEnvelope e;
  e.XMin = 0, e.XMax = n, e.YMin = 0, e.YMax = n;
  for (auto _ : state) {
    Zu::SparseRaster<uint8_t, uint16_t> raster(e, {n, n});
    ConstructSightLinesCPU<uint16_t, uint8_t, Analysis::Frequency>(s, 16, g, *t.index, raster);
    benchmark::DoNotOptimize(raster.TileCount());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(n) * n * observers, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(AllSightLines)->Args({200, 1})->Args({200, 8})->Args({400, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

void Perimeter(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0)), observers = static_cast<int32_t>(state.range(1));
  Terrain<ZuGP::TaggedDatumPoint<uint16_t>> t(n);
  PassObserverGroup g = t.Observers(observers);
  SightLinePassSettings s;
  s.laneCount = static_cast<int32_t>(static_thread_pool::Init());
  s.cellWidth = s.cellHeight = Terrain<ZuGP::TaggedDatumPoint<uint16_t>>::kCell;
  PerimeterTaskGroup group;
  for (auto _ : state) ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(s, group, 16, g, *t.index);
}
BENCHMARK(Perimeter)->Args({400, 1})->Args({400, 12})->Unit(benchmark::kMillisecond)->UseRealTime();

// Samples three a cell along lines across the first full batch of 16
// rows, each looked up as a perimeter line's sample is (the points and the
// elevation from the kept block's corners, the block stepped with the
// lane's corner memo, or the search where it does not hold the sample; a
// cut that spares none). Arg 0: the points read themselves where the
// search or a step reads them; 1: the rows' packed terrain; 2: that through the
// trace's own entry, the AVX2 copy where the CPU has AVX2 (1 and 2 are
// then the plain and the AVX2 build of one lookup); 3: as 2, the lines in
// sets of 8 neighbours half a cell apart, as a lane traces a set (a line
// then meets the blocks the line before it found, and the memo holds
// them).
void TerrainLookup(benchmark::State& state) {
  using Point = ZuGP::TaggedDatumPoint<uint16_t>;
  const int32_t n = 1000;
  Terrain<Point> t(n);
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = RowWindow<uint16_t, Point>::InitForward(16, t.index.get());
  for (int32_t k = 0; k < 20; ++k) {
    window.Commit();
    window.Advance();
  }
  WindowView<Point> view = window.View();
  if (state.range(0) == 0)
    for (auto& row : view.rows) row.terrain = nullptr;
  const double first = view.FirstRow<false>(), bound = view.Bound<false>();
  int64_t samples = 0;
  // A perimeter lane's corner memo, emptied each batch.
  auto memo = std::make_unique<CornerMemo<Point>>();
  const double never = std::numeric_limits<double>::quiet_NaN();
  const PerimeterCut cut{Vec3{}, Vec3{0, 0, 1}, Vec3{0, 0, 1}, never, never, 0.0, &g};
  for (auto _ : state) {
    double sum = 0.0;
    memo->NextBatch();
    for (int32_t line = 0; line < 200; ++line) {
      IDWAccumulator<Point> acc;
      PrepareSampler(acc, g.stepAngle);
      acc.cornerMemo = memo.get();
      TerrainBlock block;
      // Lines fanned out over the batch, from steep to shallow.
      const bool sets = state.range(0) == 3;
      const double angle = sets ? 0.3 + 1.2 * (line / 8) / 25.0 : 0.3 + 1.2 * line / 200.0;
      const float dx = static_cast<float>(std::cos(angle) / 3.0), dy = static_cast<float>(std::sin(angle) / 3.0);
      const double start = sets ? 100.0 + 32.0 * (line / 8) + 0.5 * (line % 8) : 100.0 + 4.0 * line;
      float x = static_cast<float>(start), y = static_cast<float>(first + 0.01);
      while (y < bound && x < n - 2) {
        const int32_t p = view.RelativeIndex<false>(y);
        Vec3 T;
        double u = 0.0, v = 0.0;
        SampleInBlock(block, x, y, &u, &v);
        const bool taken =
            state.range(0) >= 2
                ? PerimeterSample<false>(x, y, u, v, view.rows[p], view.rows[p + 1], view.rows[p + 2], acc, g, block,
                                         cut, &T)
                : PerimeterSurfacePointUnlessLow<false>(x, y, u, v, view.rows[p], view.rows[p + 1], view.rows[p + 2],
                                                        acc, g, block, cut, &T);
        sum += (taken ? T.z : 0.0) + acc.count;
        ++samples;
        x += dx;
        y += dy;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Seconds over samples times 1e-9: nanoseconds a sample.
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(samples) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TerrainLookup)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Perimeter lines traced through one batch of 16 rows alone, as a lane
// traces them (the terrain lookup, the running angles and the band's votes
// included, the pass's lanes, tag writes and row moves not): ns a sample.
// The lines fan out from an observer point above the batch towards
// vertices half a cell apart, each set to the step where it enters the
// batch. No tag block holds a nearer line, so every vote takes its angle:
// the figure is the trace's cost before the pass's refusals.
void PerimeterTrace(benchmark::State& state) {
  using Point = ZuGP::TaggedDatumPoint<uint16_t>;
  using Line = PerimeterSightLine<uint16_t>;
  const int32_t n = 1000;
  Terrain<Point> t(n);
  const GridGeometry g = GridGeometryOf(*t.index);
  const PassObserverGroup group = t.Observers(1);
  const ObserverPointView& obs = group.observers[0].views[0];
  auto window = RowWindow<uint16_t, Point>::InitForward(16, t.index.get());
  for (int32_t k = 0; k < 20; ++k) {
    window.Commit();
    window.Advance();
  }
  const WindowView<Point> view = window.View();
  const double first = view.FirstRow<false>(), bound = view.Bound<false>();
  // Vertices on a row far below the batch, half a cell apart.
  std::vector<Line> lines;
  const float far = static_cast<float>(first + 600.0);
  for (float x = obs.column - 300.0f; x <= obs.column + 300.0f; x += 0.5f) {
    Line l{};
    const double cells = std::hypot(static_cast<double>(x - obs.column), static_cast<double>(far - obs.row));
    SightLineStepper(l, x, far, obs, cells / g.cellsPerRadian, g.cellsPerRadian);
    if (l.stepCount == 0 || !(l.step[1] > 0.0f)) continue;
    // The first step inside the batch, placed as the trace places it.
    l.stepIndex = static_cast<uint16_t>(std::ceil((first - obs.row) / l.step[1]));
    l.position[0] = static_cast<float>(obs.column + static_cast<double>(l.stepIndex) * l.step[0]);
    l.position[1] = static_cast<float>(obs.row + static_cast<double>(l.stepIndex) * l.step[1]);
    if (view.RelativeIndex<false>(l.position[1]) < 0) ++l.stepIndex;
    l.position[0] = static_cast<float>(obs.column + static_cast<double>(l.stepIndex) * l.step[0]);
    l.position[1] = static_cast<float>(obs.row + static_cast<double>(l.stepIndex) * l.step[1]);
    lines.push_back(l);
  }
  int64_t samples = 0;
  std::vector<Line> work;
  for (auto _ : state) {
    work = lines;
    IDWAccumulator<Point> acc;
    PrepareSampler(acc, g.stepAngle);
    double sum = 0.0;
    const auto put = [&](const PerimeterTagUpdate<Point>& u) { sum += u.margin; };
    for (Line& l : work) {
      const uint16_t from = l.stepIndex;
      TracePerimeterSightLine<false>(l, put, view, acc, g, bound);
      samples += l.stepIndex - from;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(samples) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["samples"] = static_cast<double>(samples) / static_cast<double>(state.iterations());
}
BENCHMARK(PerimeterTrace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
