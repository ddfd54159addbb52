// Growing and selecting regions on small grids, checked against what the
// grids make plain: a blob of high values is found whole, excluded cells
// never join, a pure-shape growth is a disk, and the statistics describe
// the chosen cells' own values.
#include "GPZUFunctions/regions/GrowRegions.h"
#include "tests/regions/grid_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace {

using namespace regions;
using regions::test::GridFixture;

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

LocateRegionsSettings Settings(int32_t n, double area) {
  LocateRegionsSettings s;
  s.numberOfRegions = n;
  s.areaPerRegion = area;
  s.shape = 1;
  s.shapeTradeoff = 0;
  s.evaluationMethod = kHighestAverage;
  s.regionSeeds = 4;
  s.regionResolution = 4;
  s.noIslands = true;
  return s;
}

struct Grown {
  int32_t result = 0;
  uint32_t status = 0;
  std::vector<RegionStatistic> stats;
  std::map<int, std::set<std::pair<int, int>>> regions;  // number -> cells
};

Grown Grow(GridFixture& g, LocateRegionsSettings s, const std::vector<BoundaryCell>& existing = {}) {
  Grown out;
  Grid grid = g.grid();
  bool cancelled = false;
  out.result = GrowRegions(grid, 1.0, 1.0, s, existing, nullptr, &cancelled, &out.status, out.stats);
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.columns; ++c) {
      const RegionCell& cell = g.At(c, r);
      if (cell.state() == 1 && !cell.noData()) out.regions[cell.regionNumber].insert({c, r});
    }
  return out;
}

double Stat(const Grown& g, int method, int region) {
  for (const RegionStatistic& s : g.stats)
    if (s.method == method && s.region == region) return s.value;
  return std::nan("");
}

std::vector<double> Background(int32_t columns, int32_t rows) {
  std::vector<double> v;
  for (int i = 0; i < columns * rows; ++i) v.push_back(1.0 + (i * 37 % 11) * 0.1);
  return v;
}

TEST(Growing, ConstantValuesFail) {
  GridFixture g(8, 8, std::vector<double>(64, 5.0));
  const Grown out = Grow(g, Settings(1, 4));
  EXPECT_EQ(out.result, kFail);
  EXPECT_TRUE(out.status & ConstantValues);
}

TEST(Growing, TwoHighBlobsAreFoundWholeWithTheirStatistics) {
  const int32_t C = 24, R = 20;
  std::vector<double> v = Background(C, R);
  std::set<std::pair<int, int>> blobA, blobB;
  for (int r = 3; r < 7; ++r)
    for (int c = 2; c < 6; ++c) v[r * C + c] = 50 + r + c, blobA.insert({c, r});
  for (int r = 12; r < 16; ++r)
    for (int c = 16; c < 20; ++c) v[r * C + c] = 40 + r - c, blobB.insert({c, r});
  GridFixture g(C, R, v);
  LocateRegionsSettings s = Settings(2, 16);
  s.minimumDistance = 2;
  const Grown out = Grow(g, s);
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(out.regions.size(), 2u);
  // The better average first.
  EXPECT_EQ(out.regions.at(1), blobA);
  EXPECT_EQ(out.regions.at(2), blobB);
  for (int n : {1, 2}) {
    const auto& blob = n == 1 ? blobA : blobB;
    std::vector<double> vals;
    for (auto [c, r] : blob) vals.push_back(v[r * C + c]);
    std::sort(vals.begin(), vals.end());
    double sum = 0;
    for (double x : vals) sum += x;
    EXPECT_NEAR(Stat(out, 2, n), sum, 1e-9);
    EXPECT_NEAR(Stat(out, 1, n), sum / 16, 1e-9);
    EXPECT_NEAR(Stat(out, 3, n), (vals[7] + vals[8]) / 2, 1e-9);
    EXPECT_NEAR(Stat(out, 4, n), vals.back(), 1e-9);
    EXPECT_NEAR(Stat(out, 5, n), vals.front(), 1e-9);
    EXPECT_EQ(Stat(out, 6, n), 4.0);  // the 2 x 2 inside of a 4 x 4 block
  }
  // Values come back as they were.
  EXPECT_NEAR(+g.At(0, 0).value, v[0], 1e-12);
}

TEST(Growing, ExcludedCellsNeverJoinARegion) {
  const int32_t C = 16, R = 16;
  std::vector<double> v = Background(C, R);
  for (int r = 4; r < 9; ++r)
    for (int c = 4; c < 9; ++c) v[r * C + c] = 90;
  v[6 * C + 6] = std::nan("");  // a hole of NoData in the blob
  GridFixture g(C, R, v);
  g.At(5, 5).setState(4);  // existing land use nearby
  g.Touch(5, 5);
  const Grown out = Grow(g, Settings(1, 20));
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(out.regions.size(), 1u);
  const auto& cells = out.regions.begin()->second;
  EXPECT_FALSE(cells.count({6, 6}));
  EXPECT_FALSE(cells.count({5, 5}));
  EXPECT_TRUE(g.At(6, 6).noData());
}

TEST(Growing, PureShapeGrowthIsADiskAroundTheSeed) {
  const int32_t C = 31, R = 31;
  GridFixture g(C, R, Background(C, R));
  Grid grid = g.grid();
  GrowContext ctx{grid, {}, 0, 0, 0, 1.0, 1.0};
  LocateRegionsSettings s = Settings(1, 45);
  s.noIslands = false;
  // Values normalised as the engine leaves them (0 to 100).
  CandidateList out;
  RegionExtent e;
  const int64_t seed = 15 * C + 15;
  GrowFromSeed(ctx, s, seed, {45}, 0, 0, &e, out, 1.0, 0.0);
  ASSERT_EQ(out.size(), 1u);
  double inside = 0, outside = 1e9;
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      const double d = std::hypot(c - 15.0, r - 15.0);
      if (g.At(c, r).state() == 1) inside = std::max(inside, d);
      else outside = std::min(outside, d);
    }
  EXPECT_EQ(out[0]->cellCount, 45u);
  // Cells are taken nearest first: none left out is nearer than one taken.
  EXPECT_GE(outside, inside);
}

TEST(Growing, ShapedDistanceOfCircleAndEllipse) {
  GridFixture g(9, 9, Background(9, 9));
  RegionCell seed = g.At(4, 4), north = g.At(4, 1), east = g.At(7, 4);
  GrowthShape circle;
  circle.Init(1);
  EXPECT_NEAR(ShapedDistance(circle, 1, seed, north), 3.0, 1e-6);
  EXPECT_NEAR(ShapedDistance(circle, 1, seed, east), 3.0, 1e-6);
  GrowthShape ellipse;
  ellipse.Init(2);
  ellipse.angle = 0.0;
  // Along the orientation (north at angle 0) distances count phi times.
  EXPECT_NEAR(ShapedDistance(ellipse, 2, seed, north), 3.0 * std::numbers::phi, 1e-5);
  EXPECT_NEAR(ShapedDistance(ellipse, 2, seed, east), 3.0, 1e-5);
  GrowthShape square;
  square.Init(4);
  EXPECT_NEAR(square.outer, std::numbers::sqrt2, 1e-6);
}

// With islands not allowed a pocket of free cells is filled only when the
// region itself closes it: a pocket between the region and a NoData border
// stays outside, a hole inside a ring is taken.
TEST(Growing, OnlyPocketsTheRegionClosesAreFilledAsHoles) {
  const int32_t C = 20, R = 20;
  const double nd = std::nan("");
  struct Case {
    const char* name;
    std::set<std::pair<int, int>> high, noData, pocket;
    size_t cells;  // of the chosen region
    bool pocketTaken;
  };
  std::vector<Case> cases;
  {
    // A comb of NoData on the left: a solid band with teeth every four rows;
    // the high cells run along the top, the bottom and the teeth's tips, so
    // region and NoData together close the bays between the teeth.
    Case c{"bays of a NoData border", {}, {}, {}, 32, false};
    for (int x = 0; x <= 6; ++x) c.high.insert({x, 0}), c.high.insert({x, 19});
    for (int y = 1; y < 19; ++y) c.high.insert({6, y});
    for (int y = 1; y < 19; ++y)
      for (int x = 0; x <= 5; ++x) {
        if (x <= 2 || y % 4 == 0) c.noData.insert({x, y});
        else c.pocket.insert({x, y});
      }
    cases.push_back(c);
  }
  {
    // A ring of high cells around nine low ones, clear of every border.
    Case c{"hole inside a ring", {}, {}, {}, 25, true};
    for (int y = 8; y <= 12; ++y)
      for (int x = 10; x <= 14; ++x) {
        if (y == 8 || y == 12 || x == 10 || x == 14) c.high.insert({x, y});
        else c.pocket.insert({x, y});
      }
    cases.push_back(c);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> v = Background(C, R);
    for (auto [x, y] : k.high) v[y * C + x] = 100;
    for (auto [x, y] : k.noData) v[y * C + x] = nd;
    GridFixture g(C, R, v);
    LocateRegionsSettings s = Settings(1, static_cast<double>(k.high.size()));
    s.evaluationMethod = kHighestSum;
    const Grown out = Grow(g, s);
    ASSERT_EQ(out.result, 0);
    ASSERT_EQ(out.regions.size(), 1u);
    const auto& cells = out.regions.begin()->second;
    EXPECT_EQ(cells.size(), k.cells);
    size_t inPocket = 0;
    for (const auto& p : k.pocket) inPocket += cells.count(p);
    EXPECT_EQ(inPocket, k.pocketTaken ? k.pocket.size() : 0u);
  }
}

// MAXIMUM seeds are every cell with data while there are at most
// kMaximumSeeds of them; past that as many are drawn, so that the growth
// and the search stay bounded whatever the input's size.
TEST(Growing, SeedsOfEachDensity) {
  struct Case {
    int32_t columns, rows, density;
    size_t seeds;
    bool everyCell;
  };
  const Case cases[] = {
      {10, 10, 4, 97, true},                  // every cell but the three NoData ones
      {100, 80, 4, kMaximumSeeds, false},     // 7,997 cells with data
      {300, 300, 4, kMaximumSeeds, false},    // 89,997
      {100, 80, 1, 799, false},               // SMALL: a tenth
      {300, 300, 1, 1600, false},             // SMALL's bound
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.columns << " x " << k.rows << " density " << k.density);
    std::vector<double> v = Background(k.columns, k.rows);
    for (int i : {0, 5, 17}) v[static_cast<size_t>(i)] = std::nan("");
    GridFixture g(k.columns, k.rows, v);
    Grid grid = g.grid();
    const std::vector<int64_t> seeds = DrawSeeds(grid, k.density, int64_t{k.columns} * k.rows - 3);
    EXPECT_EQ(seeds.size(), k.seeds);
    std::set<int64_t> distinct(seeds.begin(), seeds.end());
    EXPECT_FALSE(distinct.count(0) || distinct.count(5) || distinct.count(17));
    if (k.everyCell) {
      EXPECT_EQ(distinct.size(), k.seeds);
    }
  }
}

TEST(Growing, TooManyRegionsForTheGridFail) {
  GridFixture g(10, 10, Background(10, 10));
  const Grown out = Grow(g, Settings(30, 40));
  EXPECT_EQ(out.result, kFail);
}

}  // namespace
