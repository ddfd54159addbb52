// The window's clear tiles on rough random DEMs: a tile that says a line
// passes above it holds no sample the search finds at or over the line;
// a line steps over such a tile to its first sample outside it; and lines
// traced with the tiles end as they end without them, by holes and edges
// of the DEM too. Likewise for the above-ground lines: a tile said to lie
// below a line's largest nadir angle holds no sample that raises it, and
// those lines end with the same angle and obstruction.
#include "terrain_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::DatumPoint<uint16_t>;
using Window = RowWindow<uint16_t, P16>;
constexpr double kW = kClearTileColumns;

struct Rough {
  const char* what;
  uint32_t seed;
  double spread;  // metres of random relief a cell
  bool holes;     // NoData cells in the middle
};

const Rough kRough[] = {
    {"gentle", 11u, 5.0, false},
    {"rough", 12u, 150.0, false},
    {"rough with holes", 13u, 150.0, true},
    {"spiky with holes", 14u, 600.0, true},
};

// The NoData cells of a DEM with holes.
bool Hole(int32_t c, int32_t r) { return (c == 20 && r == 22) || (c >= 63 && c <= 64 && r >= 24 && r <= 25); }

Dem RoughDem(const Rough& k) {
  Dem dem;
  dem.w = 104;
  dem.h = 48;
  auto heights = std::make_shared<std::vector<double>>();
  std::mt19937 gen(k.seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t i = 0; i < dem.w * dem.h; ++i) heights->push_back(400.0 + k.spread * u(gen));
  const bool holes = k.holes;
  const int32_t w = dem.w;
  dem.height = [heights, holes, w](int32_t c, int32_t r) {
    if (holes && Hole(c, r)) return std::nan("");
    return (*heights)[static_cast<size_t>(r * w + c)];
  };
  return dem;
}

// The window at its second batch (rows inside the DEM), either way.
template <bool kDescending>
Window SecondBatch(const Terrain<uint16_t>& t) {
  Window w = kDescending ? Window::InitReverse(16, t.index.get()) : Window::InitForward(16, t.index.get());
  w.Advance();
  w.Advance();
  return w;
}

// A visibility line from (x0, y0) h0 metres over the ellipsoid to (x1, y1)
// at h1, made as the pass makes its lines; false when it has no sample.
bool MakeLine(const GridGeometry& g, float x0, float y0, double h0, float x1, float y1, double h1,
              SightLine<uint16_t>* line) {
  const SurfaceFrame f0 = SurfaceFrameAt(g, x0, y0), f1 = SurfaceFrameAt(g, x1, y1);
  const Vec3 P = f0.S + (h0 * g.inverseA) * f0.N, O = f1.S + (h1 * g.inverseA) * f1.N;
  const double angle = CentralAngle(UnitVectorOrFallback(P), UnitVectorOrFallback(O));
  const int64_t n = StepCountOf(angle, g.cellsPerRadian, kStepsPerCell);
  if (n < 3) return false;
  *line = SightLine<uint16_t>{};
  line->centralAngle = angle;
  ToFloats(UnitVectorOrFallback(O - P), line->direction);
  ToFloats(P - g.origin, line->targetOffset);
  line->lastStep = static_cast<uint16_t>(n);
  line->columnStep = (x1 - x0) / static_cast<float>(n);
  line->rowStep = (y1 - y0) / static_cast<float>(n);
  line->sampleColumn = x0 + line->columnStep;
  line->sampleRow = y0 + line->rowStep;
  line->stepIndex = 1;
  line->flags = kVisibleBit;
  line->observerValue = 1;
  return true;
}

// The line's clearance test as its trace makes it.
ClearanceTest TestOf(const SightLine<uint16_t>& line, const GridGeometry& g) {
  const Vec3 P = g.origin + FromFloats(line.targetOffset), D = FromFloats(line.direction);
  const Vec3 F = P - D * (Dot(D, P) / Dot(D, D));
  return ClearanceTest{F, Dot(F, F) - 1e-13};
}

// The highest elevation of the DEM within `reach` grid columns of tile k
// (by the points' own columns), over every row.
double HighestNear(const Terrain<uint16_t>& t, int32_t k, double reach) {
  double top = -1e300;
  for (const P16& p : t.points)
    if (p.datum.column >= kW * k - reach && p.datum.column < kW * (k + 1) + reach)
      top = std::max(top, static_cast<double>(p.datum.value));
  return top;
}

// A rough DEM's window at its second batch with its tiles made.
template <bool kDescending>
struct Tiled {
  Terrain<uint16_t> t;
  GridGeometry g;
  Window window;
  WindowView<P16> view;
  WindowView<P16> without;  // the same window without its tiles
  ClearTileSummary<P16> summary;
  double top = -1e300;  // the DEM's highest elevation

  Tiled(const Rough& k, double refraction)
      : t(RoughDem(k), refraction), g(GridGeometryOf(*t.index)), window(SecondBatch<kDescending>(t)),
        view(window.View()), without(view) {
    view.clearTiles = summary.Build(view, g, view.FirstRow<kDescending>(), view.LastBatchRow<kDescending>());
    for (const P16& p : t.points) top = std::max(top, static_cast<double>(p.datum.value));
  }

  // The row at fraction r of the batch rows the tiles cover.
  float BatchRow(double r) const {
    return static_cast<float>(view.clearTiles.yLow + (view.clearTiles.yHigh - view.clearTiles.yLow) * r);
  }
};

// Every position inside tile j a third of a cell apart, its edges
// included, searched afresh and raised by raise: at(x, y, T).
template <bool kDescending, class At>
void ForEachInside(const WindowView<P16>& view, int32_t j, const GridGeometry& g, IDWAccumulator<P16>& acc,
                   double raise, At&& at) {
  const ClearTiles& tiles = view.clearTiles;
  for (int32_t a = 0; a <= 3 * kClearTileColumns; ++a)
    for (int32_t b = 0; b <= 3 * static_cast<int32_t>(tiles.yHigh - tiles.yLow); ++b) {
      const float x = std::min(static_cast<float>(kW * j + a / 3.0), std::nextafter(static_cast<float>(kW * (j + 1)), 0.0f));
      const float y = std::min(static_cast<float>(tiles.yLow + b / 3.0),
                               std::nextafter(static_cast<float>(tiles.yHigh), -1e9f));
      const int32_t i = view.RelativeIndex<kDescending>(y);
      if (i < 0) continue;
      TerrainBlock fresh;
      at(x, y, TraceSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], acc, g, fresh,
                                              raise));
    }
}

// Tiles say clear only where every sample position inside them, searched
// afresh and raised by the largest raise, lies below the line; a tile is
// not used within four columns of a hole, and the whole ones are used.
template <bool kDescending>
void CheckBound(const Rough& k) {
  const Tiled<kDescending> w(k, 0.0);
  const Terrain<uint16_t>& t = w.t;
  const GridGeometry& g = w.g;
  const ClearTiles& tiles = w.view.clearTiles;
  ASSERT_GT(tiles.count, 0) << k.what;
  std::mt19937 gen(k.seed * 7u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t usable = 0, claims = 0, refusals = 0;
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  for (int32_t j = 0; j < tiles.count; ++j) {
    const ClearTile& tile = tiles.tiles[j];
    // A hole's points are missing: a tile within four columns of one (or
    // of the DEM's side) is not used.
    bool nearGap = kW * j - 6.0 < 2.0 || kW * (j + 1) + 6.0 > static_cast<double>(g.columns) - 2.0;
    if (k.holes)
      for (const P16& p : t.points)
        if ((p.datum.demColumn == 21 && p.datum.demRow == 22) || (p.datum.demColumn == 65 && p.datum.demRow == 24))
          nearGap |= p.datum.column > kW * j - 5.0 && p.datum.column < kW * (j + 1) + 5.0;
    if (nearGap) {
      EXPECT_FALSE(tile.usable) << k.what << " tile " << j;
      continue;
    }
    const double top = HighestNear(t, j, 1.5);
    EXPECT_TRUE(tile.usable) << k.what << " tile " << j;
    if (!tile.usable) continue;
    ++usable;
    for (int32_t n = 0; n < 24; ++n) {
      // Lines across the tile from somewhere in the batch to far off, at
      // heights about the tile's top.
      const float x0 = static_cast<float>(kW * (j + u(gen)));
      const float y0 = static_cast<float>(tiles.yLow + (tiles.yHigh - tiles.yLow) * u(gen));
      const float x1 = static_cast<float>(u(gen) * g.columns), y1 = static_cast<float>(u(gen) * g.rows);
      SightLine<uint16_t> line;
      if (!MakeLine(g, x0, y0, top - 10.0 + 40.0 * u(gen), x1, y1, top - 10.0 + 40.0 * u(gen), &line)) continue;
      const ClearanceTest test = TestOf(line, g);
      const double raise = n % 3 == 0 ? 0.0 : 8.0 * u(gen);
      if (!tiles.Clear(j, test, std::sqrt(Dot(test.F, test.F)), raise, g.inverseA)) {
        ++refusals;
        continue;
      }
      ++claims;
      const double FF = Dot(test.F, test.F);
      ForEachInside<kDescending>(w.view, j, g, acc, raise, [&](float x, float y, const Vec3& T) {
        EXPECT_LE(Dot(T, test.F), FF) << k.what << " tile " << j << " at " << x << "," << y;
      });
    }
  }
  EXPECT_GT(usable, 0) << k.what;
  EXPECT_GT(claims, 0) << k.what;
  EXPECT_GT(refusals, 0) << k.what;
}

TEST(ClearTiles, ATileSaysClearOnlyWhereEverySampleInsideIsBelowTheLine) {
  for (const Rough& k : kRough) {
    CheckBound<false>(k);
    CheckBound<true>(k);
  }
}

// A tile that passes every line (its height far below the ground) with
// the terrain over every line: each line's first sample traced is the
// first outside the tile, where it is blocked, or the line leaves the
// batch or ends unblocked there.
template <bool kDescending>
void CheckExit(const Terrain<uint16_t>& t) {
  const GridGeometry g = GridGeometryOf(*t.index);
  Window window = SecondBatch<kDescending>(t);
  WindowView<P16> view = window.View();
  ClearTileSummary<P16> summary;
  view.clearTiles = summary.Build(view, g, view.FirstRow<kDescending>(), view.LastBatchRow<kDescending>());
  ASSERT_GT(view.clearTiles.count, 2);
  constexpr int32_t kTile = 40 / kClearTileColumns;
  std::vector<ClearTile> fake(static_cast<size_t>(view.clearTiles.count));
  fake[kTile] = ClearTile{-1e7, 0.0, true};
  view.clearTiles.tiles = fake.data();
  const double yLow = view.clearTiles.yLow, yHigh = view.clearTiles.yHigh;
  const float left = static_cast<float>(kW * kTile), right = static_cast<float>(kW * (kTile + 1));
  const float mid = static_cast<float>((yLow + yHigh) / 2);
  struct Case {
    const char* what;
    float x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"across to the right", left + 0.3f, mid, right + 30.0f, mid + 1.5f},
      {"across to the left", right - 0.2f, mid - 2.0f, left - 25.0f, mid + 3.0f},
      {"along the tile's left edge", left, static_cast<float>(yLow) + 0.5f, left, static_cast<float>(yHigh) + 20.0f},
      {"grazing its right edge", right - 0.01f, mid, right - 0.009f, static_cast<float>(yLow) - 20.0f},
      {"out through the batch's row bound", left + 8.0f, mid, left + 9.0f, static_cast<float>(yHigh) + 40.0f},
      {"out the other row bound", left + 8.0f, mid, left + 7.0f, static_cast<float>(yLow) - 40.0f},
      {"ending inside the tile", left + 1.0f, mid, left + 9.0f, mid + 1.0f},
      {"steep through a corner", right - 0.5f, static_cast<float>(yHigh) - 0.6f, right + 2.0f,
       static_cast<float>(yHigh) + 4.0f},
      {"starting beside the tile", right + 2.0f, mid, left - 10.0f, mid},
  };
  for (const Case& c : cases) {
    SightLine<uint16_t> line;
    // Under the terrain (400 m and more) and over the ellipsoid: every
    // sample traced blocks it, and the tile's ground passes it.
    ASSERT_TRUE(MakeLine(g, c.x0, c.y0, 100.0, c.x1, c.y1, 100.0, &line)) << c.what;
    // The samples' positions as the line's own steps give them.
    int32_t want = line.stepIndex;
    float x = line.sampleColumn, y = line.sampleRow;
    auto inTile = [&](float px, float py) {
      return std::floor(px / static_cast<float>(kW)) == kTile && static_cast<double>(py) >= yLow && static_cast<double>(py) < yHigh;
    };
    while (want < line.lastStep && inTile(x, y) && view.RelativeIndex<kDescending>(y) >= 0) {
      ++want;
      x += line.columnStep;
      y += line.rowStep;
    }
    const bool stillIn = want < line.lastStep && view.RelativeIndex<kDescending>(y) >= 0;
    RandomGenerator random(1, 1);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceSightLine<kDescending>(line, view, random, acc, g, 0.0, view.Bound<kDescending>());
    EXPECT_EQ(line.stepIndex, want) << c.what;
    EXPECT_EQ(line.sampleColumn, x) << c.what;
    EXPECT_EQ(line.sampleRow, y) << c.what;
    EXPECT_EQ((line.flags & kVisibleBit) == 0, stillIn) << c.what;
  }
}

TEST(ClearTiles, ALineStepsOverAClearTileToItsFirstSampleOutside) {
  Terrain<uint16_t> t(RoughDem(kRough[1]));
  CheckExit<false>(t);
  CheckExit<true>(t);
}

// Random lines through the batch, grazing the terrain or above it, end in
// the same state with the tiles as without them.
template <bool kDescending>
void CheckSameEnds(const Rough& k, int64_t* skipped) {
  const Tiled<kDescending> w(k, 0.0);
  const GridGeometry& g = w.g;
  const WindowView<P16>& with = w.view;
  const WindowView<P16>& without = w.without;
  const double top = w.top;
  std::mt19937 gen(k.seed * 13u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t visible = 0, blocked = 0;
  for (int32_t n = 0; n < 400; ++n) {
    const float x0 = static_cast<float>(u(gen) * g.columns);
    const float y0 = w.BatchRow(u(gen));
    const float x1 = static_cast<float>(u(gen) * g.columns), y1 = static_cast<float>(u(gen) * g.rows);
    SightLine<uint16_t> a;
    if (!MakeLine(g, x0, y0, top - 300.0 + 400.0 * u(gen), x1, y1, top - 300.0 + 400.0 * u(gen), &a)) continue;
    SightLine<uint16_t> b = a;
    const SightLine<uint16_t> start = a;
    RandomGenerator random(1, 1);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceSightLine<kDescending>(a, with, random, acc, g, 0.0, with.Bound<kDescending>());
    TraceSightLine<kDescending>(b, without, random, acc, g, 0.0, without.Bound<kDescending>());
    EXPECT_EQ(a.flags, b.flags) << k.what << " line " << n;
    EXPECT_EQ(a.stepIndex, b.stepIndex) << k.what << " line " << n;
    EXPECT_EQ(a.sampleColumn, b.sampleColumn) << k.what << " line " << n;
    EXPECT_EQ(a.sampleRow, b.sampleRow) << k.what << " line " << n;
    ++((a.flags & kVisibleBit) ? visible : blocked);
    // The line's first tile, when clear, is stepped over.
    const int32_t tile = with.clearTiles.TileOf(start.sampleColumn, start.sampleRow);
    if (tile >= 0) {
      const ClearanceTest test = TestOf(start, g);
      *skipped += with.clearTiles.Clear(tile, test, std::sqrt(Dot(test.F, test.F)), 0.0, g.inverseA);
    }
  }
  EXPECT_GT(visible, 0) << k.what;
  EXPECT_GT(blocked, 0) << k.what;
}

TEST(ClearTiles, LinesEndAsTheyEndWithoutTheTiles) {
  int64_t skipped = 0;
  for (const Rough& k : kRough) {
    CheckSameEnds<false>(k, &skipped);
    CheckSameEnds<true>(k, &skipped);
  }
  EXPECT_GT(skipped, 0);
}

// An above-ground line from a target at (x0, y0) h0 metres over the
// ellipsoid to the observer point obs, made as the pass makes its lines;
// false when it has no sample.
bool MakeAglLine(const GridGeometry& g, float x0, float y0, double h0, const ObserverPointView& obs,
                 AglSightLine<uint16_t>* line) {
  const SurfaceFrame f0 = SurfaceFrameAt(g, x0, y0);
  const Vec3 T = f0.S + (h0 * g.inverseA) * f0.N;
  const double angle = CentralAngle(UnitVectorOrFallback(T), UnitVectorOrFallback(obs.position));
  P16 p{};
  p.datum.column = x0;
  p.datum.row = y0;
  *line = AglSightLine<uint16_t>{};
  InitAglSightLine(*line, p, T, obs, angle, g.origin, g.cellsPerRadian);
  return line->stepCount >= 3;
}

ObserverPointView ObserverAt(const GridGeometry& g, float x, float y, double h) {
  const SurfaceFrame f = SurfaceFrameAt(g, x, y);
  ObserverPointView obs;
  obs.position = f.S + (h * g.inverseA) * f.N;
  obs.radial = UnitVectorOrFallback(f.S);
  obs.up = f.N;
  obs.column = x;
  obs.row = y;
  return obs;
}

// Tiles say a line's samples there stay at or below its largest nadir
// angle only where every sample position inside them, searched afresh and
// raised by nothing or the largest raise, gives a float angle from the
// observer point not above the kept one.
template <bool kDescending>
void CheckNadirBound(const Rough& k) {
  const Tiled<kDescending> w(k, 0.13);
  const Terrain<uint16_t>& t = w.t;
  const GridGeometry& g = w.g;
  const ClearTiles& tiles = w.view.clearTiles;
  ASSERT_GT(tiles.count, 0) << k.what;
  std::mt19937 gen(k.seed * 5u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t claims = 0, refusals = 0, level = 0;
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  for (int32_t j = 0; j < tiles.count; ++j) {
    if (!tiles.tiles[j].usable) continue;
    const double top = HighestNear(t, j, 1.5);
    for (int32_t n = 0; n < 24; ++n) {
      // An observer point near or far, below or above the tile's top, and
      // a kept angle about that of a point over the tile.
      const float ox = static_cast<float>(u(gen) * g.columns), oy = static_cast<float>(u(gen) * g.rows);
      const ObserverPointView obs = ObserverAt(g, ox, oy, top - 200.0 + 400.0 * u(gen));
      const Vec3 up = UnitVectorOrFallback(obs.position);
      const float tx = static_cast<float>(u(gen) * g.columns), ty = static_cast<float>(u(gen) * g.rows);
      NadirTest test = NadirTestOf(obs.position, up, SurfaceFrameAt(g, tx, ty).S);
      const SurfaceFrame over = SurfaceFrameAt(g, static_cast<float>(kW * (j + u(gen))),
                                               static_cast<float>(tiles.yLow + (tiles.yHigh - tiles.yLow) * u(gen)));
      const float kept = static_cast<float>(
          NadirAngle(obs.position, up, over.S + ((top - 20.0 + 120.0 * u(gen)) * g.inverseA) * over.N));
      test.SetAngle(kept);
      const double raise = n % 3 == 0 ? 0.0 : 80.0 * u(gen);
      if (!tiles.BelowNadir(j, test, raise, g.inverseA, g.a2OverB2)) {
        ++refusals;
        continue;
      }
      ++claims;
      level += test.cosM < 0.0;
      for (const double r : {0.0, raise})
        ForEachInside<kDescending>(w.view, j, g, acc, r, [&](float x, float y, const Vec3& T) {
          EXPECT_LE(static_cast<float>(NadirAngle(obs.position, up, T)), kept)
              << k.what << " tile " << j << " at " << x << "," << y;
        });
    }
  }
  EXPECT_GT(claims, 0) << k.what;
  EXPECT_GT(refusals, 0) << k.what;
  EXPECT_GT(level, 0) << k.what;  // kept angles above the level met too
}

TEST(ClearTiles, ATileSaysBelowTheLargestNadirOnlyWhereNoSampleInsideRisesAboveIt) {
  for (const Rough& k : kRough) {
    CheckNadirBound<false>(k);
    CheckNadirBound<true>(k);
  }
}

// Random above-ground lines through the batch, some with a kept angle
// from an earlier batch, end in the same state with the tiles as without
// them.
template <bool kDescending>
void CheckSameAglEnds(const Rough& k, int64_t* skipped) {
  const Tiled<kDescending> w(k, 0.13);
  const GridGeometry& g = w.g;
  const WindowView<P16>& with = w.view;
  const WindowView<P16>& without = w.without;
  const double top = w.top;
  std::mt19937 gen(k.seed * 17u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t raised = 0, hidden = 0;
  std::vector<ObserverPointView> observers(400);
  for (int32_t n = 0; n < 400; ++n) {
    const float x0 = static_cast<float>(u(gen) * g.columns);
    const float y0 = w.BatchRow(u(gen));
    observers[n] = ObserverAt(g, static_cast<float>(u(gen) * g.columns), static_cast<float>(u(gen) * g.rows),
                              top - 300.0 + 400.0 * u(gen));
    AglSightLine<uint16_t> a;
    if (!MakeAglLine(g, x0, y0, 400.0 + k.spread * u(gen), observers[n], &a)) continue;
    const Vec3 up = UnitVectorOrFallback(observers[n].position);
    if (n % 2 == 0) {
      // An angle kept from a point about the terrain's top somewhere.
      const SurfaceFrame f = SurfaceFrameAt(g, static_cast<float>(u(gen) * g.columns), static_cast<float>(u(gen) * g.rows));
      a.maxNadir = static_cast<float>(NadirAngle(observers[n].position, up, f.S + ((top - 100.0 * u(gen)) * g.inverseA) * f.N));
    }
    AglSightLine<uint16_t> b = a;
    const AglSightLine<uint16_t> start = a;
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceAglSightLine<kDescending>(a, with, acc, g, with.Bound<kDescending>());
    TraceAglSightLine<kDescending>(b, without, acc, g, without.Bound<kDescending>());
    EXPECT_EQ(a.maxNadir, b.maxNadir) << k.what << " line " << n;
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(a.obstruction[c], b.obstruction[c]) << k.what << " line " << n;
    EXPECT_EQ(a.visible, b.visible) << k.what << " line " << n;
    EXPECT_EQ(a.stepIndex, b.stepIndex) << k.what << " line " << n;
    EXPECT_EQ(a.position[0], b.position[0]) << k.what << " line " << n;
    EXPECT_EQ(a.position[1], b.position[1]) << k.what << " line " << n;
    raised += a.maxNadir != start.maxNadir;
    hidden += a.visible == 0;
    // The line's first tile, when below its kept angle, is stepped over.
    const int32_t tile = with.clearTiles.TileOf(start.position[0], start.position[1]);
    if (tile >= 0) {
      NadirTest test = NadirTestOf(observers[n].position, up, FromFloats(start.target) + g.origin);
      test.SetAngle(start.maxNadir);
      *skipped += with.clearTiles.BelowNadir(tile, test, 0.0, g.inverseA, g.a2OverB2);
    }
  }
  EXPECT_GT(raised, 0) << k.what;
  EXPECT_GT(hidden, 0) << k.what;
}

TEST(ClearTiles, AboveGroundLinesEndAsTheyEndWithoutTheTiles) {
  int64_t skipped = 0;
  for (const Rough& k : kRough) {
    CheckSameAglEnds<false>(k, &skipped);
    CheckSameAglEnds<true>(k, &skipped);
  }
  EXPECT_GT(skipped, 0);
}

}  // namespace
