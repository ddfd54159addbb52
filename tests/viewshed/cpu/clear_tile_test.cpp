// The window's clear tiles and their sub-tiles on rough random DEMs: a
// tile or sub-tile that says a line passes above it holds no sample the
// search finds at or over the line; a line steps over such a tile to its
// first sample outside it; and lines traced with the tiles end as they end
// without them, by holes and edges of the DEM too. Likewise for the
// above-ground lines: a tile said to lie below a line's largest nadir
// angle holds no sample that raises it, and those lines end with the same
// angle and obstruction.
#include "terrain_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <string>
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
  bool ridges = false;  // every sixth row raised 700 m: crests one row wide
};

const Rough kRough[] = {
    {"gentle", 11u, 5.0, false},
    {"rough", 12u, 150.0, false},
    {"rough with holes", 13u, 150.0, true},
    {"spiky with holes", 14u, 600.0, true},
    {"ridged", 15u, 40.0, false, true},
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
  for (int32_t i = 0; i < dem.w * dem.h; ++i)
    heights->push_back(400.0 + k.spread * u(gen) + (k.ridges && (i / dem.w) % 6 == 3 ? 700.0 : 0.0));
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
  line->startColumn = x0;
  line->startRow = y0;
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
  WindowView<P16> whole;    // with its tiles but not their sub-tiles
  ClearTileSummary<P16> summary;
  double top = -1e300;  // the DEM's highest elevation

  Tiled(const Rough& k, double refraction)
      : t(RoughDem(k), refraction), g(GridGeometryOf(*t.index)), window(SecondBatch<kDescending>(t)),
        view(window.View()), without(view) {
    view.clearTiles = summary.Build(view, g, view.FirstRow<kDescending>(), view.LastBatchRow<kDescending>());
    whole = view;
    whole.clearTiles.subCount = 0;
    for (const P16& p : t.points) top = std::max(top, static_cast<double>(p.datum.value));
  }

  // The row at fraction r of the batch rows the tiles cover.
  float BatchRow(double r) const {
    return static_cast<float>(view.clearTiles.yLow + (view.clearTiles.yHigh - view.clearTiles.yLow) * r);
  }
};

// Every position inside tile j a third of a cell apart, its edges
// included, searched afresh and raised by raise: at(x, y, T). Only the
// rows [y0, y1) when given (a sub-tile's).
template <bool kDescending, class At>
void ForEachInside(const WindowView<P16>& view, int32_t j, const GridGeometry& g, IDWAccumulator<P16>& acc,
                   double raise, At&& at, double y0 = NAN, double y1 = NAN) {
  const ClearTiles& tiles = view.clearTiles;
  if (std::isnan(y0)) y0 = tiles.yLow, y1 = tiles.yHigh;
  for (int32_t a = 0; a <= 3 * kClearTileColumns; ++a)
    for (int32_t b = 0; b <= 3 * static_cast<int32_t>(y1 - y0); ++b) {
      const float x = std::min(static_cast<float>(kW * j + a / 3.0), std::nextafter(static_cast<float>(kW * (j + 1)), 0.0f));
      const float y = std::min(static_cast<float>(y0 + b / 3.0), std::nextafter(static_cast<float>(y1), -1e9f));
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
    // within six of the DEM's side) is not used; one more than six
    // columns from any hole is (between, the places of the points around
    // it inside their cells decide). A hole lies between the points left
    // and right of it in its row.
    const double left = kW * j, right = kW * (j + 1);
    const bool nearSide = left - 6.0 < 2.0 || right + 6.0 > static_cast<double>(g.columns) - 2.0;
    double gap = 1e300;
    if (k.holes) {
      // The two holes' rows, and the DEM columns left and right of them.
      const int32_t rows[2] = {22, 24}, before[2] = {19, 62}, after[2] = {21, 65};
      for (int32_t h = 0; h < 2; ++h) {
        double xl = NAN, xr = NAN;
        for (const P16& p : t.points) {
          if (p.datum.demRow != rows[h]) continue;
          if (p.datum.demColumn == before[h]) xl = p.datum.column;
          if (p.datum.demColumn == after[h]) xr = p.datum.column;
        }
        ASSERT_FALSE(std::isnan(xl) || std::isnan(xr)) << k.what;
        gap = std::min(gap, std::max({0.0, xl - right, left - xr}));
      }
    }
    if (nearSide || gap < 4.0) {
      EXPECT_FALSE(tile.usable) << k.what << " tile " << j;
      continue;
    }
    if (gap <= 6.0) continue;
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

// The lowest and highest elevation of the DEM within `reach` grid columns
// of tile k and within `reach` rows of [y0, y1) (by the points' own
// positions).
std::pair<double, double> ElevationsNear(const Terrain<uint16_t>& t, int32_t k, double reach, double y0, double y1) {
  double low = 1e300, top = -1e300;
  for (const P16& p : t.points)
    if (p.datum.column >= kW * k - reach && p.datum.column < kW * (k + 1) + reach && p.datum.row >= y0 - reach &&
        p.datum.row < y1 + reach) {
      low = std::min(low, static_cast<double>(p.datum.value));
      top = std::max(top, static_cast<double>(p.datum.value));
    }
  return {low, top};
}

// Tries every usable sub-tile of w's window `tries` times: attempt(j, s,
// y0, y1, low, top, n) gets sub-tile s of tile j (rows [y0, y1), the
// elevations near it [low, top]) and returns 0 when the sub-tile refuses,
// else 1, or 2 when its tile refuses (it checks the claim itself). Both
// answers come, and on the rougher DEMs claims where the tile refuses
// (the gentle DEM's tiles are nearly as tight as their sub-tiles).
template <bool kDescending, class Attempt>
void TrySubTiles(const Rough& k, const Tiled<kDescending>& w, int32_t tries, Attempt&& attempt) {
  const ClearTiles& tiles = w.view.clearTiles;
  ASSERT_GT(tiles.subCount, 1) << k.what;
  int64_t counts[3] = {0, 0, 0};
  for (int32_t j = 0; j < tiles.count; ++j)
    for (int32_t s = 0; s < tiles.subCount; ++s) {
      if (!tiles.subTiles[j * tiles.subCount + s].usable) continue;
      const double y0 = tiles.SubY(s), y1 = tiles.SubY(s + 1);
      // From the sub-tile's lowest ground to over its highest: a crest
      // beside it is met too.
      const auto [low, top] = ElevationsNear(w.t, j, 1.5, y0, y1);
      for (int32_t n = 0; n < tries; ++n) ++counts[attempt(j, s, y0, y1, low, top, n)];
    }
  EXPECT_GT(counts[0], 0) << k.what;
  EXPECT_GT(counts[1] + counts[2], 0) << k.what;
  if (k.spread > 100.0 || k.ridges) {
    EXPECT_GT(counts[2], 0) << k.what;
  }
}

// Sub-tiles say clear only where every sample position inside them,
// searched afresh and raised by the largest raise, lies below the line;
// they cover the batch rows in order, are used exactly where their tile
// is, and pass lines their tile does not.
template <bool kDescending>
void CheckSubBound(const Rough& k) {
  const Tiled<kDescending> w(k, 0.0);
  const GridGeometry& g = w.g;
  const ClearTiles& tiles = w.view.clearTiles;
  ASSERT_GT(tiles.subCount, 1) << k.what;
  EXPECT_EQ(tiles.SubY(0), tiles.yLow) << k.what;
  EXPECT_EQ(tiles.SubY(tiles.subCount), tiles.yHigh) << k.what;
  for (int32_t s = 0; s < tiles.subCount; ++s) {
    const double y0 = tiles.SubY(s), y1 = tiles.SubY(s + 1);
    EXPECT_LT(y0, y1) << k.what << " sub-tile " << s;
    EXPECT_EQ(tiles.SubTileOf(static_cast<float>(y0)), s) << k.what;
    EXPECT_EQ(tiles.SubTileOf(std::nextafter(static_cast<float>(y1), -1e9f)), s) << k.what;
    for (int32_t j = 0; j < tiles.count; ++j)
      EXPECT_EQ(tiles.subTiles[j * tiles.subCount + s].usable, tiles.tiles[j].usable) << k.what << " tile " << j;
  }
  std::mt19937 gen(k.seed * 29u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  TrySubTiles(k, w, 8, [&](int32_t j, int32_t s, double y0, double y1, double low, double top, int32_t n) {
    const float x0 = static_cast<float>(kW * (j + u(gen)));
    const float ys = static_cast<float>(y0 + (y1 - y0) * u(gen));
    const float x1 = static_cast<float>(u(gen) * g.columns), ye = static_cast<float>(u(gen) * g.rows);
    SightLine<uint16_t> line;
    const double h = low + (top + 30.0 - low) * u(gen);
    if (!MakeLine(g, x0, ys, h - 10.0 + 20.0 * u(gen), x1, ye, h - 10.0 + 20.0 * u(gen), &line)) return 0;
    const ClearanceTest test = TestOf(line, g);
    const double normF = std::sqrt(Dot(test.F, test.F));
    const double raise = n % 3 == 0 ? 0.0 : 8.0 * u(gen);
    if (!tiles.SubClear(j, s, test, normF, raise, g.inverseA)) return 0;
    const double FF = Dot(test.F, test.F);
    ForEachInside<kDescending>(
        w.view, j, g, acc, raise,
        [&](float x, float y, const Vec3& T) {
          EXPECT_LE(Dot(T, test.F), FF) << k.what << " tile " << j << " sub-tile " << s << " at " << x << "," << y;
        },
        y0, y1);
    return tiles.Clear(j, test, normF, raise, g.inverseA) ? 1 : 2;
  });
}

TEST(ClearTiles, ASubTileSaysClearOnlyWhereEverySampleInsideIsBelowTheLine) {
  for (const Rough& k : kRough) {
    CheckSubBound<false>(k);
    CheckSubBound<true>(k);
  }
}

// A tile or sub-tile that passes every line (its height far below the
// ground), the others passing none, with the terrain over every line:
// each line's first sample traced is the first outside it, where it is
// blocked, or the line leaves the batch or ends unblocked there.
// sub: -1 the whole tile, else the sub-tile.
template <bool kDescending>
void CheckExit(const Terrain<uint16_t>& t, int32_t sub) {
  const GridGeometry g = GridGeometryOf(*t.index);
  Window window = SecondBatch<kDescending>(t);
  WindowView<P16> view = window.View();
  ClearTileSummary<P16> summary;
  view.clearTiles = summary.Build(view, g, view.FirstRow<kDescending>(), view.LastBatchRow<kDescending>());
  ASSERT_GT(view.clearTiles.count, 2);
  ASSERT_GT(view.clearTiles.subCount, sub);
  constexpr int32_t kTile = 40 / kClearTileColumns;
  std::vector<ClearTile> fake(static_cast<size_t>(view.clearTiles.count));
  std::vector<ClearTile> fakeSubs(static_cast<size_t>(view.clearTiles.count * view.clearTiles.subCount));
  (sub < 0 ? fake[kTile] : fakeSubs[kTile * view.clearTiles.subCount + sub]) = ClearTile{-1e7, 0.0, true};
  view.clearTiles.tiles = fake.data();
  view.clearTiles.subTiles = fakeSubs.data();
  const double yLow = sub < 0 ? view.clearTiles.yLow : view.clearTiles.SubY(sub);
  const double yHigh = sub < 0 ? view.clearTiles.yHigh : view.clearTiles.SubY(sub + 1);
  const std::string what = sub < 0 ? "tile" : "sub-tile " + std::to_string(sub);
  const float left = static_cast<float>(kW * kTile), right = static_cast<float>(kW * (kTile + 1));
  const float mid = static_cast<float>((yLow + yHigh) / 2);
  struct Case {
    const char* what;
    float x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"across to the right", left + 0.3f, mid, right + 30.0f, mid + 1.5f},
      {"across to the left", right - 0.2f, mid - 0.5f, left - 25.0f, mid + 3.0f},
      {"along the tile's left edge", left, static_cast<float>(yLow) + 0.5f, left, static_cast<float>(yHigh) + 20.0f},
      {"grazing its right edge", right - 0.01f, mid, right - 0.009f, static_cast<float>(yLow) - 20.0f},
      {"out through its lower row bound", left + 8.0f, mid, left + 9.0f, static_cast<float>(yHigh) + 40.0f},
      {"out its upper row bound", left + 8.0f, mid, left + 7.0f, static_cast<float>(yLow) - 40.0f},
      {"ending inside the tile", left + 1.0f, mid, left + 7.0f, mid + 0.4f},
      {"steep through a corner", right - 0.5f, static_cast<float>(yHigh) - 0.6f, right + 2.0f,
       static_cast<float>(yHigh) + 4.0f},
      {"starting beside the tile", right + 2.0f, mid, left - 10.0f, mid},
  };
  for (const Case& c : cases) {
    SightLine<uint16_t> line;
    // Under the terrain (400 m and more) and over the ellipsoid: every
    // sample traced blocks it, and the tile's ground passes it.
    ASSERT_TRUE(MakeLine(g, c.x0, c.y0, 100.0, c.x1, c.y1, 100.0, &line)) << what << ": " << c.what;
    // The samples' positions, each the nearest float to the exact point
    // of its step on the straight line.
    int32_t want = line.stepIndex;
    auto exactAt = [&](float start, float step, int32_t k) {
      return static_cast<float>(static_cast<long double>(start) + static_cast<long double>(k) * step);
    };
    float x = line.sampleColumn, y = line.sampleRow;
    auto inTile = [&](float px, float py) {
      return std::floor(px / static_cast<float>(kW)) == kTile && static_cast<double>(py) >= yLow && static_cast<double>(py) < yHigh;
    };
    while (want < line.lastStep && inTile(x, y) && view.RelativeIndex<kDescending>(y) >= 0) {
      ++want;
      x = exactAt(c.x0, line.columnStep, want);
      y = exactAt(c.y0, line.rowStep, want);
    }
    const bool stillIn = want < line.lastStep && view.RelativeIndex<kDescending>(y) >= 0;
    RandomGenerator random(1, 1);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceSightLine<kDescending>(line, view, random, acc, g, 0.0, view.Bound<kDescending>());
    EXPECT_EQ(line.stepIndex, want) << what << ": " << c.what;
    EXPECT_EQ(line.sampleColumn, x) << what << ": " << c.what;
    EXPECT_EQ(line.sampleRow, y) << what << ": " << c.what;
    EXPECT_EQ((line.flags & kVisibleBit) == 0, stillIn) << what << ": " << c.what;
  }
}

TEST(ClearTiles, ALineStepsOverAClearTileOrSubTileToItsFirstSampleOutside) {
  Terrain<uint16_t> t(RoughDem(kRough[1]));
  // The whole tile; sub-tiles at the batch's top, inside it and at its
  // bottom (16 rows: 8 sub-tiles).
  for (const int32_t sub : {-1, 0, 3, 7}) {
    CheckExit<false>(t, sub);
    CheckExit<true>(t, sub);
  }
}

// A run of steps over a box, however it is taken, ends where the steps one
// at a time end, at the positions and angle of that step itself: the
// nearest floats to the exact points of the straight line and the angle of
// the step's index. Cases at the binades' edges, both ways, with tiny and
// large steps, and the step count, box and batch bound each ending the
// run.
struct ChainCase {
  const char* what;
  float x, dx, y, dy;
  double theta, dTheta;
};

std::vector<ChainCase> ChainCases() {
  const float half = std::ldexp(1.0f, -15);  // half a unit of [512, 1024)
  return {
      {"ordinary", 100.3f, 0.0371f, 40.2f, 0.113f, 0.012, 1.7e-6},
      {"left, up", 1000.9f, -0.0413f, 50.7f, -0.0917f, 0.03, 2.3e-6},
      {"steep", 3001.1f, 0.0007f, 10.05f, 0.333f, 0.2, 1.1e-5},
      {"flat", 40.01f, 0.331f, 20.5f, 0.00001f, 0.001, 4e-7},
      {"x across a binade", 63.5f, 0.0619f, 70.0f, 0.01f, 0.5, 3e-6},
      {"y across a binade", 200.5f, 0.001f, 62.7f, 0.0811f, 0.02, 2e-6},
      {"tile 0", 0.3f, 0.0457f, 5.0f, 0.0721f, 0.004, 1e-6},
      {"x halfway", 600.0f, 5 * half, 30.0f, 0.05f, 0.01, 1e-6},
      {"y halfway", 30.0f, 0.05f, 700.0f, -3 * half, 0.01, 1e-6},
      {"theta halfway", 30.0f, 0.05f, 40.0f, 0.07f, 0.01, std::ldexp(1000.5, -59)},
      {"theta across a binade", 30.0f, 0.05f, 40.0f, 0.07f, std::ldexp(1.0, -7) + 3e-5, 1e-6},
      {"no x move", 77.7f, 0.0f, 40.0f, 0.07f, 0.01, 1e-6},
      {"tiny steps", 8191.99f, 1e-6f, 3.3f, -1e-6f, 0.3, 1e-9},
      {"large steps", 512.5f, 0.7f, 33.3f, 0.9f, 0.01, 1e-4},
      {"x through zero", 3.1f, -0.0213f, 40.0f, 0.07f, 0.01, 1e-6},
  };
}

// The nearest float to start + k step, from the exact sum (long double
// holds it: a 24-bit start and a 16-bit k times a 24-bit step).
float ExactStep(float start, float step, int64_t k) {
  return static_cast<float>(static_cast<long double>(start) + static_cast<long double>(k) * step);
}

TEST(ClearTiles, ARunOfStepsOverABoxEndsWhereTheStepsOneByOneEnd) {
  using Case = ChainCase;
  const std::vector<Case> cases = ChainCases();
  std::mt19937 gen(4242u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t longRuns = 0;
  for (const Case& c : cases) {
    for (int32_t n = 0; n < 200; ++n) {
      // The box around the line's first sample: whole tiles, batch rows,
      // sometimes cut by the bound, and a step count that sometimes ends
      // the run first. (c.x, c.y) is the line's step 0.
      const uint16_t first = static_cast<uint16_t>(1 + n % 7);
      const float fx = ExactStep(c.x, c.dx, first), fy = ExactStep(c.y, c.dy, first);
      const double k = std::floor(fx / kW);
      const float left = static_cast<float>(k * kW), right = static_cast<float>((k + 1 + n % 3) * kW);
      const double yTop = std::floor(fy) - static_cast<double>(n % 4), yEnd = std::floor(fy) + 1.0 + n % 16;
      const double bound = n % 5 == 0 ? std::floor(fy) + (n % 10 == 0 ? 0.0 : 1.0) : (n % 2 ? 1e9 : -1e9);
      const uint16_t last = static_cast<uint16_t>(first + 1 + static_cast<int32_t>(u(gen) * (n % 2 ? 60000 : 400)));
      const double stepAngle = c.dTheta * kStepsPerCell;
      uint16_t i = first, j = first;
      float x = fx, y = fy, x1 = fx, y1 = fy;
      double theta = c.theta - first * c.dTheta;
      if (!(x >= left && x < right)) continue;
      StepOverBox<false>(left, right, yTop, yEnd, bound, i, last, x, y, c.x, c.y, c.dx, c.dy, theta, c.theta,
                         stepAngle);
      const double top = yTop, end = bound < yEnd ? bound : yEnd;
      do {
        ++j;
        x1 = ExactStep(c.x, c.dx, j);
        y1 = ExactStep(c.y, c.dy, j);
      } while (j < last && x1 >= left && x1 < right && static_cast<double>(y1) >= top &&
               static_cast<double>(y1) < end);
      ASSERT_EQ(i, j) << c.what << " " << n;
      ASSERT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(x1)) << c.what << " " << n;
      ASSERT_EQ(std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(y1)) << c.what << " " << n;
      ASSERT_NEAR(theta, c.theta - static_cast<double>(j) * c.dTheta, 1e-15 * (1.0 + std::fabs(c.theta)))
          << c.what << " " << n;
      longRuns += j - first > 50;
    }
  }
  EXPECT_GT(longRuns, 100);
}

// A step's position is the nearest float to the exact point of the
// straight line, however far along the line: no drift from summing.
TEST(ClearTiles, AStepsPositionIsTheNearestFloatToItsExactPoint) {
  std::mt19937 gen(777u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const ChainCase& c : ChainCases()) {
    std::vector<int64_t> checks = {0, 1, 65535};
    for (int32_t n = 0; n < 60; ++n) checks.push_back(static_cast<int64_t>(u(gen) * (n % 2 ? 60000 : 300)));
    for (const int64_t at : checks) {
      ASSERT_EQ(std::bit_cast<uint32_t>(StepPosition(c.x, c.dx, at)), std::bit_cast<uint32_t>(ExactStep(c.x, c.dx, at)))
          << c.what << " " << at;
      ASSERT_EQ(std::bit_cast<uint32_t>(StepPosition(c.y, c.dy, at)), std::bit_cast<uint32_t>(ExactStep(c.y, c.dy, at)))
          << c.what << " " << at;
    }
  }
}

// Random lines through the batch, grazing the terrain or above it, end in
// the same state with the tiles and their sub-tiles, with the tiles alone
// and without either.
template <bool kDescending>
void CheckSameEnds(const Rough& k, int64_t* skipped, int64_t* subSkipped) {
  const Tiled<kDescending> w(k, 0.0);
  const GridGeometry& g = w.g;
  const WindowView<P16>& with = w.view;
  const WindowView<P16>& without = w.without;
  const WindowView<P16>& whole = w.whole;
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
    SightLine<uint16_t> b = a, c = a;
    const SightLine<uint16_t> start = a;
    RandomGenerator random(1, 1);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceSightLine<kDescending>(a, with, random, acc, g, 0.0, with.Bound<kDescending>());
    TraceSightLine<kDescending>(b, without, random, acc, g, 0.0, without.Bound<kDescending>());
    TraceSightLine<kDescending>(c, whole, random, acc, g, 0.0, whole.Bound<kDescending>());
    for (const SightLine<uint16_t>* other : {&b, &c}) {
      EXPECT_EQ(a.flags, other->flags) << k.what << " line " << n;
      EXPECT_EQ(a.stepIndex, other->stepIndex) << k.what << " line " << n;
      EXPECT_EQ(a.sampleColumn, other->sampleColumn) << k.what << " line " << n;
      EXPECT_EQ(a.sampleRow, other->sampleRow) << k.what << " line " << n;
    }
    ++((a.flags & kVisibleBit) ? visible : blocked);
    // The line's first tile, when clear, is stepped over; else its first
    // sub-tile, when clear.
    const int32_t tile = with.clearTiles.TileOf(start.sampleColumn, start.sampleRow);
    if (tile >= 0) {
      const ClearanceTest test = TestOf(start, g);
      const double normF = std::sqrt(Dot(test.F, test.F));
      if (with.clearTiles.Clear(tile, test, normF, 0.0, g.inverseA))
        ++*skipped;
      else
        *subSkipped += with.clearTiles.SubClear(tile, with.clearTiles.SubTileOf(start.sampleRow), test, normF, 0.0,
                                                g.inverseA);
    }
  }
  EXPECT_GT(visible, 0) << k.what;
  EXPECT_GT(blocked, 0) << k.what;
}

TEST(ClearTiles, LinesEndAsTheyEndWithoutTheTilesOrTheirSubTiles) {
  int64_t skipped = 0, subSkipped = 0;
  for (const Rough& k : kRough) {
    CheckSameEnds<false>(k, &skipped, &subSkipped);
    CheckSameEnds<true>(k, &skipped, &subSkipped);
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GT(subSkipped, 0);
}

// A hint that some sample blocks a line: lines traced with one end as they
// end without it. The hints are the pass's own (where the last line was
// blocked), anywhere on the grid, and on the line's own path before its
// next sample, past its end and beyond the batch: a sample there must not
// be taken. A refraction far above the air's makes the raise differ
// between samples by metres. Every other line on the pass's hint is the
// neighbour of the one before it (the next target over, to the same far
// end, as the pass meets them): its first test then often falls in the
// DEM block the hint kept from that line's.
template <bool kDescending>
void CheckHintedEnds(const Rough& k, double refraction, int64_t* ended) {
  const Tiled<kDescending> w(k, refraction);
  const GridGeometry& g = w.g;
  const WindowView<P16>& view = w.view;
  std::mt19937 gen(k.seed * 17u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  ShadowHint passHint;
  int64_t blocked = 0;
  struct Ends {
    float x0, y0, x1, y1;
    double h0, h1;
  } last{};
  bool lastMade = false;
  for (int32_t n = 0; n < 600; ++n) {
    Ends e;
    e.x0 = static_cast<float>(u(gen) * g.columns);
    e.y0 = w.BatchRow(u(gen));
    // Mostly short lines: their ends fall inside the batch too.
    const double reach = n % 2 ? 1.0 : 0.15;
    e.x1 = static_cast<float>(std::clamp(e.x0 + (u(gen) - 0.5) * 2.0 * reach * g.columns, 0.0, g.columns - 1.0));
    e.y1 = static_cast<float>(std::clamp(e.y0 + (u(gen) - 0.5) * 2.0 * reach * g.rows, 0.0, g.rows - 1.0));
    e.h0 = w.top - 300.0 + 400.0 * u(gen);
    e.h1 = w.top - 300.0 + 400.0 * u(gen);
    if (n % 6 == 3 && lastMade && last.x0 + 1.0f < static_cast<float>(g.columns - 1)) {
      e = last;
      e.x0 += 1.0f;
    }
    SightLine<uint16_t> plain;
    const bool made = MakeLine(g, e.x0, e.y0, e.h0, e.x1, e.y1, e.h1, &plain);
    if (n % 3 == 0) {
      last = e;
      lastMade = made;
    }
    if (!made) continue;
    SightLine<uint16_t> hinted = plain;
    RandomGenerator random(1, 1);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    ShadowHint own;
    ShadowHint* hint = &passHint;
    if (n % 3 != 0) {
      hint = &own;
      own.valid = true;
      if (n % 3 == 1) {
        own.column = static_cast<float>(u(gen) * g.columns);
        own.row = static_cast<float>(u(gen) * g.rows);
      } else {
        const double at = -20.0 + (plain.lastStep + 40.0) * u(gen);
        own.column = static_cast<float>(plain.sampleColumn + at * plain.columnStep);
        own.row = static_cast<float>(plain.sampleRow + at * plain.rowStep);
      }
    }
    TraceSightLine<kDescending>(plain, view, random, acc, g, 0.0, view.Bound<kDescending>());
    TraceSightLine<kDescending>(hinted, view, random, acc, g, 0.0, view.Bound<kDescending>(), hint);
    ASSERT_EQ(plain.flags, hinted.flags) << k.what << " " << refraction << " line " << n;
    if (plain.flags & kVisibleBit) {
      EXPECT_EQ(plain.stepIndex, hinted.stepIndex) << k.what << " " << refraction << " line " << n;
      EXPECT_EQ(plain.sampleColumn, hinted.sampleColumn) << k.what << " " << refraction << " line " << n;
      EXPECT_EQ(plain.sampleRow, hinted.sampleRow) << k.what << " " << refraction << " line " << n;
    } else {
      ++blocked;
      // Ended by its hint before the trace reached the sample that blocks.
      *ended += hinted.stepIndex < plain.stepIndex;
    }
  }
  EXPECT_GT(blocked, 0) << k.what << " " << refraction;
}

TEST(ClearTiles, AHintEndsOnlyTheLinesThatTheirOwnSamplesEnd) {
  int64_t ended = 0;
  for (const Rough& k : kRough)
    for (const double refraction : {0.13, 4000.0}) {
      CheckHintedEnds<false>(k, refraction, &ended);
      CheckHintedEnds<true>(k, refraction, &ended);
    }
  EXPECT_GT(ended, 100);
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

// Sub-tiles likewise: below the kept angle only where every sample
// position inside them gives no larger angle, and below it for lines
// their tile is not.
template <bool kDescending>
void CheckSubNadirBound(const Rough& k) {
  const Tiled<kDescending> w(k, 0.13);
  const GridGeometry& g = w.g;
  const ClearTiles& tiles = w.view.clearTiles;
  std::mt19937 gen(k.seed * 31u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  TrySubTiles(k, w, 6, [&](int32_t j, int32_t s, double y0, double y1, double low, double top, int32_t n) {
    const float ox = static_cast<float>(u(gen) * g.columns), oy = static_cast<float>(u(gen) * g.rows);
    const ObserverPointView obs = ObserverAt(g, ox, oy, top - 200.0 + 400.0 * u(gen));
    const Vec3 up = UnitVectorOrFallback(obs.position);
    const float tx = static_cast<float>(u(gen) * g.columns), ty = static_cast<float>(u(gen) * g.rows);
    NadirTest test = NadirTestOf(obs.position, up, SurfaceFrameAt(g, tx, ty).S);
    const SurfaceFrame over =
        SurfaceFrameAt(g, static_cast<float>(kW * (j + u(gen))), static_cast<float>(y0 + (y1 - y0) * u(gen)));
    const float kept = static_cast<float>(
        NadirAngle(obs.position, up, over.S + ((low + (top + 100.0 - low) * u(gen)) * g.inverseA) * over.N));
    test.SetAngle(kept);
    const double raise = n % 3 == 0 ? 0.0 : 80.0 * u(gen);
    if (!tiles.SubBelowNadir(j, s, test, raise, g.inverseA, g.a2OverB2)) return 0;
    for (const double r : {0.0, raise})
      ForEachInside<kDescending>(
          w.view, j, g, acc, r,
          [&](float x, float y, const Vec3& T) {
            EXPECT_LE(static_cast<float>(NadirAngle(obs.position, up, T)), kept)
                << k.what << " tile " << j << " sub-tile " << s << " at " << x << "," << y;
          },
          y0, y1);
    return tiles.BelowNadir(j, test, raise, g.inverseA, g.a2OverB2) ? 1 : 2;
  });
}

TEST(ClearTiles, ASubTileSaysBelowTheLargestNadirOnlyWhereNoSampleInsideRisesAboveIt) {
  for (const Rough& k : kRough) {
    CheckSubNadirBound<false>(k);
    CheckSubNadirBound<true>(k);
  }
}

// Random above-ground lines through the batch, some with a kept angle
// from an earlier batch, end in the same state with the tiles as without
// them.
template <bool kDescending>
void CheckSameAglEnds(const Rough& k, int64_t* skipped, int64_t* subSkipped) {
  const Tiled<kDescending> w(k, 0.13);
  const GridGeometry& g = w.g;
  const WindowView<P16>& with = w.view;
  const WindowView<P16>& without = w.without;
  const WindowView<P16>& whole = w.whole;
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
    AglSightLine<uint16_t> b = a, d = a;
    const AglSightLine<uint16_t> start = a;
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TraceAglSightLine<kDescending>(a, with, acc, g, with.Bound<kDescending>());
    TraceAglSightLine<kDescending>(b, without, acc, g, without.Bound<kDescending>());
    TraceAglSightLine<kDescending>(d, whole, acc, g, whole.Bound<kDescending>());
    for (const AglSightLine<uint16_t>* other : {&b, &d}) {
      EXPECT_EQ(a.maxNadir, other->maxNadir) << k.what << " line " << n;
      for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(a.obstruction[c], other->obstruction[c]) << k.what << " line " << n;
      EXPECT_EQ(a.visible, other->visible) << k.what << " line " << n;
      EXPECT_EQ(a.stepIndex, other->stepIndex) << k.what << " line " << n;
      EXPECT_EQ(a.position[0], other->position[0]) << k.what << " line " << n;
      EXPECT_EQ(a.position[1], other->position[1]) << k.what << " line " << n;
    }
    raised += a.maxNadir != start.maxNadir;
    hidden += a.visible == 0;
    // The line's first tile, when below its kept angle, is stepped over;
    // else its first sub-tile, when below.
    const int32_t tile = with.clearTiles.TileOf(start.position[0], start.position[1]);
    if (tile >= 0) {
      NadirTest test = NadirTestOf(observers[n].position, up, FromFloats(start.target) + g.origin);
      test.SetAngle(start.maxNadir);
      if (with.clearTiles.BelowNadir(tile, test, 0.0, g.inverseA, g.a2OverB2))
        ++*skipped;
      else
        *subSkipped += with.clearTiles.SubBelowNadir(tile, with.clearTiles.SubTileOf(start.position[1]), test, 0.0,
                                                     g.inverseA, g.a2OverB2);
    }
  }
  EXPECT_GT(raised, 0) << k.what;
  EXPECT_GT(hidden, 0) << k.what;
}

TEST(ClearTiles, AboveGroundLinesEndAsTheyEndWithoutTheTilesOrTheirSubTiles) {
  int64_t skipped = 0, subSkipped = 0;
  for (const Rough& k : kRough) {
    CheckSameAglEnds<false>(k, &skipped, &subSkipped);
    CheckSameAglEnds<true>(k, &skipped, &subSkipped);
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GT(subSkipped, 0);
}

}  // namespace
