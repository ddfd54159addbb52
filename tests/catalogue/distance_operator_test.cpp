// The distance passes against references of their own: every source tried
// for the Euclidean distance, Bellman-Ford relaxation over the eight
// neighbours for accumulated cost, and a 5 x 5 path-distance fixture worked
// out by hand.
#include "platform/host/rasterops/distance/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

using namespace quor::raster;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kDc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};

std::vector<uint8_t> RandomSources(size_t n, double share, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution pick(share);
  std::vector<uint8_t> s(n);
  for (auto& v : s) v = pick(gen) ? 1 : 0;
  return s;
}

TEST(EuclideanTransform, EqualsTheNearestOfAllSources) {
  struct Case {
    const char* name;
    int cols, rows;
    double dx, dy;
    double share;
    std::optional<double> maximum;
  };
  const Case cases[] = {
      {"square cells", 23, 17, 1, 1, 0.03, std::nullopt},
      {"wide cells", 19, 21, 30, 10, 0.02, std::nullopt},
      {"tall cells", 31, 9, 2.5, 7, 0.05, std::nullopt},
      {"one source", 40, 30, 1, 1, 0.0, std::nullopt},
      {"maximum distance", 25, 25, 10, 10, 0.01, 55.0},
      {"one row", 50, 1, 1, 1, 0.05, std::nullopt},
      {"dense", 12, 12, 1, 1, 0.5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistanceGrid g{c.cols, c.rows, c.dx, c.dy};
    auto src = RandomSources(g.Cells(), c.share, 7);
    if (c.share == 0) src[g.Cells() / 3] = 1;
    const auto out = EuclideanTransform(g, src, c.maximum);
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col) {
        const size_t i = static_cast<size_t>(r) * c.cols + col;
        double best = kInf;
        for (size_t s = 0; s < src.size(); ++s)
          if (src[s]) best = std::min(best, std::hypot((col - int(s % c.cols)) * c.dx, (r - int(s / c.cols)) * c.dy));
        if (c.maximum && best > *c.maximum) {
          EXPECT_TRUE(std::isnan(out.distance[i])) << col << "," << r;
          EXPECT_EQ(out.nearest[i], kNoSource);
          continue;
        }
        ASSERT_NEAR(out.distance[i], best, 1e-9 * std::max(1.0, best)) << col << "," << r;
        // The nearest source named is a source at that distance, and the
        // direction points at it.
        const int64_t s = out.nearest[i];
        ASSERT_GE(s, 0);
        EXPECT_TRUE(src[s]);
        const double east = (s % c.cols - col) * c.dx, north = (r - s / c.cols) * c.dy;
        EXPECT_NEAR(std::hypot(east, north), best, 1e-9 * std::max(1.0, best));
        if (best == 0) {
          EXPECT_EQ(out.direction[i], 0.0);
        } else {
          const double a = out.direction[i] * std::numbers::pi / 180.0;
          EXPECT_GT(out.direction[i], 0.0);
          EXPECT_LE(out.direction[i], 360.0);
          EXPECT_NEAR(std::sin(a) * best, east, 1e-6 * best);
          EXPECT_NEAR(std::cos(a) * best, north, 1e-6 * best);
        }
      }
  }
}

TEST(EuclideanTransform, CompassDirectionsAndNoSources) {
  // One source in the middle of a 3 x 3 grid: the eight directions.
  const DistanceGrid g{3, 3, 1, 1};
  std::vector<uint8_t> src(9, 0);
  src[4] = 1;
  const auto out = EuclideanTransform(g, src, std::nullopt);
  const double expected[9] = {135, 180, 225, 90, 0, 270, 45, 360, 315};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.direction[i], expected[i], 1e-9) << i;
  const auto none = EuclideanTransform(g, std::vector<uint8_t>(9, 0), std::nullopt);
  for (double d : none.distance) EXPECT_TRUE(std::isnan(d));
  EXPECT_THROW(EuclideanTransform(g, src, -1.0), OpError);
}

// Bellman-Ford over the eight neighbours: the least cost of reaching each
// cell from any source, with every step's cost from step(from, to, k).
std::vector<double> Relaxed(const DistanceGrid& g, const std::vector<uint8_t>& src, double start,
                            const std::function<double(int64_t, int64_t, int, double)>& step) {
  std::vector<double> d(g.Cells(), kInf);
  for (size_t i = 0; i < d.size(); ++i)
    if (src[i]) d[i] = start;
  for (bool changed = true; changed;) {
    changed = false;
    for (int64_t i = 0; i < static_cast<int64_t>(d.size()); ++i) {
      if (d[i] == kInf) continue;
      for (int k = 0; k < 8; ++k) {
        const int c = int(i % g.cols) + kDc[k], r = int(i / g.cols) + kDr[k];
        if (c < 0 || r < 0 || c >= g.cols || r >= g.rows) continue;
        const int64_t j = int64_t(r) * g.cols + c;
        const double len = (k & 1) ? std::hypot(g.dx, g.dy) : (k % 4 == 0 ? g.dx : g.dy);
        const double s = step(i, j, k, len);
        if (s == kInf || std::isnan(s)) continue;
        if (d[i] + s < d[j] - 1e-12) {
          d[j] = d[i] + s;
          changed = true;
        }
      }
    }
  }
  return d;
}

std::vector<double> RandomCosts(size_t n, unsigned seed, double barrierShare) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> cost(0.5, 9.0);
  std::bernoulli_distribution barrier(barrierShare);
  std::vector<double> c(n);
  for (auto& v : c) v = barrier(gen) ? kNaN : cost(gen);
  return c;
}

TEST(CostSpread, EqualsTheShortestPathAndItsBackLinksFollowOne) {
  struct Case {
    const char* name;
    int cols, rows;
    double dx, dy;
    SourceTravel travel;
    std::optional<double> maximum;
  };
  SourceTravel scaled;
  scaled.multiplier = 2.5;
  scaled.startCost = 7;
  SourceTravel capped;
  capped.capacity = 60;
  const Case cases[] = {
      {"square cells", 14, 11, 1, 1, {}, std::nullopt},
      {"rectangular cells", 9, 13, 30, 10, {}, std::nullopt},
      {"multiplier and start cost", 12, 12, 10, 10, scaled, std::nullopt},
      {"capacity", 15, 10, 5, 5, capped, std::nullopt},
      {"maximum distance", 15, 10, 5, 5, {}, 80.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistanceGrid g{c.cols, c.rows, c.dx, c.dy};
    const auto costs = RandomCosts(g.Cells(), 11, 0.12);
    auto src = RandomSources(g.Cells(), 0.03, 5);
    src[0] = 1;
    const auto out = CostSpread(g, src, CostRasterStep(costs), c.travel, c.maximum);
    // The reference: the cost raster's step, mean of the two cells times
    // the length, scaled by the multiplier.
    const auto ref = Relaxed(g, src, c.travel.startCost, [&](int64_t a, int64_t b, int, double len) {
      if (std::isnan(costs[a]) || std::isnan(costs[b])) return kInf;
      return (costs[a] + costs[b]) / 2 * len * c.travel.multiplier;
    });
    double limit = kInf;
    if (c.maximum) limit = *c.maximum;
    if (c.travel.capacity) limit = std::min(limit, *c.travel.capacity);
    int reached = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      if (ref[i] == kInf || ref[i] > limit) {
        EXPECT_TRUE(std::isnan(out.distance[i])) << i;
        EXPECT_EQ(out.backLink[i], 255) << i;
        continue;
      }
      ++reached;
      ASSERT_NEAR(out.distance[i], ref[i], 1e-9 * std::max(1.0, ref[i])) << i;
      if (src[i]) {
        EXPECT_EQ(out.backLink[i], 0);
        EXPECT_EQ(out.source[i], static_cast<int64_t>(i));
        continue;
      }
      // The back link names a neighbour from which the cell is reached at
      // its least cost, and following the links ends at its source.
      const int code = out.backLink[i];
      ASSERT_GE(code, 1);
      ASSERT_LE(code, 8);
      const int k = code - 1;
      const int64_t j = int64_t(i / g.cols + kDr[k]) * g.cols + int64_t(i % g.cols) + kDc[k];
      const double len = (k & 1) ? std::hypot(g.dx, g.dy) : (k % 4 == 0 ? g.dx : g.dy);
      EXPECT_NEAR(ref[j] + (costs[i] + costs[j]) / 2 * len * c.travel.multiplier, ref[i], 1e-9 * ref[i]) << i;
      int64_t at = static_cast<int64_t>(i);
      for (int steps = 0; out.backLink[at] != 0 && steps < c.cols * c.rows; ++steps) {
        const int kk = out.backLink[at] - 1;
        at = (at / g.cols + kDr[kk]) * g.cols + at % g.cols + kDc[kk];
      }
      EXPECT_EQ(at, out.source[i]) << i;
    }
    EXPECT_GT(reached, 10);
  }
}

TEST(CostSpread, ResistanceRateGrowsEachStepWithTheCostSoFar) {
  // A row of cells of cost 1 and width 1, the source at the west end: with
  // rate r each step of 1 costs exp(r * a) where a is the cost so far, so
  // a(n+1) = a(n) + exp(r * a(n)).
  const DistanceGrid g{5, 1, 1, 1};
  std::vector<uint8_t> src{1, 0, 0, 0, 0};
  const std::vector<double> costs(5, 1.0);
  SourceTravel t;
  t.resistance = 0.1;
  const auto out = CostSpread(g, src, CostRasterStep(costs), t, std::nullopt);
  double a = 0;
  for (int i = 1; i < 5; ++i) {
    a += std::exp(0.1 * a);
    EXPECT_NEAR(out.distance[i], a, 1e-12) << i;
  }
}

TEST(CostSpread, RefusesCharacteristicsOutOfRange) {
  const DistanceGrid g{2, 2, 1, 1};
  const std::vector<uint8_t> src{1, 0, 0, 0};
  const std::vector<double> costs(4, 1.0);
  SourceTravel zeroMultiplier, negativeStart, zeroCapacity, negativeRate;
  zeroMultiplier.multiplier = 0;
  negativeStart.startCost = -0.5;
  zeroCapacity.capacity = 0.0;
  negativeRate.resistance = -1;
  for (const SourceTravel& t : {zeroMultiplier, negativeStart, zeroCapacity, negativeRate})
    EXPECT_THROW(CostSpread(g, src, CostRasterStep(costs), t, std::nullopt), OpError);
}

// 5 x 5 cells of 1 m, cost 1, the vertical raster rising 1 m per column
// eastwards, the source in the middle (2, 2). A step east rises at 45
// degrees, one west falls at 45, north and south are level and a diagonal
// step rises or falls at atan(1 / sqrt 2) = 35.26 degrees.
TEST(PathStep, VerticalFactorsOnAFiveByFiveRise) {
  const DistanceGrid g{5, 5, 1, 1};
  std::vector<uint8_t> src(25, 0);
  src[12] = 1;
  PathInputs in;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) in.vertical.push_back(c);
  auto cell = [](int c, int r) { return static_cast<size_t>(r) * 5 + c; };
  const double s2 = std::sqrt(2.0);
  const double diag = std::atan(1 / s2) * 180 / std::numbers::pi;  // 35.26

  // BINARY 1 -30 30: only the level steps north and south are allowed, so
  // the middle column alone is reached, at 1 and 2.
  in.verticalFactor = ParseVerticalFactor("BINARY 1 -30 30");
  auto binary = CostSpread(g, src, PathStep(g, in), SourceTravel{}, std::nullopt);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      if (c == 2)
        EXPECT_DOUBLE_EQ(binary.distance[cell(c, r)], std::abs(r - 2)) << c << "," << r;
      else
        EXPECT_TRUE(std::isnan(binary.distance[cell(c, r)])) << c << "," << r;
    }

  // LINEAR 1 -90 90 1/90: east steps cost 1.5, west 0.5, level 1, diagonal
  // east sqrt2 (1 + 35.26/90), diagonal west sqrt2 (1 - 35.26/90).
  in.verticalFactor = ParseVerticalFactor("LINEAR 1 -90 90 0.011111111111111112");
  const double east = 1.5, west = 0.5, dEast = s2 * (1 + diag / 90), dWest = s2 * (1 - diag / 90);
  SourceTravel from;
  from.fromSource = true;
  auto away = CostSpread(g, src, PathStep(g, in), from, std::nullopt);
  // Worked out: two steps east 3; two west 1; one north 1; two diagonal
  // north-west 2 dWest (1.72, less than west, west, north, north = 3); the
  // north-east corner two diagonals 2 dEast (3.94) beats east, east,
  // north, north (5); (4, 1): east, diagonal north-east 1.5 + 1.97 = 3.47
  // beats diagonal then east (the same) and the level detours.
  const struct {
    int c, r;
    double d;
  } fromSource[] = {
      {4, 2, 2 * east}, {0, 2, 2 * west}, {2, 1, 1.0},         {0, 0, 2 * dWest},
      {4, 0, 2 * dEast}, {4, 1, east + dEast}, {3, 3, dEast},   {1, 3, dWest},
      {0, 4, 2 * dWest}, {1, 0, dWest + 1},
  };
  for (const auto& f : fromSource) EXPECT_NEAR(away.distance[cell(f.c, f.r)], f.d, 1e-12) << f.c << "," << f.r;
  // Towards the source each step is taken the other way: the west side
  // climbs back, so its costs and the east side's swap.
  auto towards = CostSpread(g, src, PathStep(g, in), SourceTravel{}, std::nullopt);
  for (const auto& f : fromSource)
    EXPECT_NEAR(towards.distance[cell(4 - f.c, f.r)], f.d, 1e-12) << 4 - f.c << "," << f.r;
}

TEST(PathStep, SurfaceLengthAndHorizontalFactor) {
  // A row of three cells of 3 m rising 4 m each: a step's surface length
  // is 5. A horizontal factor BINARY 1 45 with the wind blowing east (90)
  // stops every step that is not within 45 degrees of east.
  const DistanceGrid g{3, 1, 3, 3};
  PathInputs in;
  in.surface = {0, 4, 8};
  const auto out = CostSpread(g, {1, 0, 0}, PathStep(g, in), SourceTravel{}, std::nullopt);
  EXPECT_DOUBLE_EQ(out.distance[1], 5);
  EXPECT_DOUBLE_EQ(out.distance[2], 10);
  in.horizontal = {90, 90, 90};
  in.horizontalFactor = ParseHorizontalFactor("BINARY 1 45");
  SourceTravel from;
  from.fromSource = true;
  EXPECT_DOUBLE_EQ(CostSpread(g, {1, 0, 0}, PathStep(g, in), from, std::nullopt).distance[2], 10);
  EXPECT_TRUE(std::isnan(CostSpread(g, {0, 0, 1}, PathStep(g, in), from, std::nullopt).distance[0]));
}

TEST(TravelFactor, TextsThatNameNoFactorAreRefused) {
  for (const char* bad : {"", "STEEP 1", "LINEAR 1 x", "BINARY 1 30 -30", "LINEAR 1 2 3 4 5"})
    EXPECT_THROW(ParseVerticalFactor(bad), OpError) << bad;
  for (const char* bad : {"SIDEWAYS", "BINARY 1 45 0 0", "FORWARD nan"})
    EXPECT_THROW(ParseHorizontalFactor(bad), OpError) << bad;
  EXPECT_EQ(ParseVerticalFactor("sym_linear").kind, TravelFactor::SymLinear);
}

TEST(TracePaths, FollowsTheBackLinksFromEachDestination) {
  // Back links on a 4 x 3 grid, all leading to the source at (0, 0):
  //   0 5 5 5
  //   7 6 5 6
  //   7 6 6 6
  const DistanceGrid g{4, 3, 1, 1};
  const std::vector<double> links{0, 5, 5, 5, 7, 6, 5, 6, 7, 6, 6, 6};
  const std::vector<double> dist{0, 1, 2, 3, 1, 1.4, 2.4, 3.4, 2, 2.4, 2.8, 3.8};
  std::vector<double> dest(12, kNaN);
  dest[11] = 4;  // (3, 2)
  dest[2] = 9;   // (2, 0)
  dest[9] = 4;   // (1, 2), the same zone as (3, 2) and nearer
  struct Case {
    int type;
    std::vector<double> expected;
  };
  const double N = kNaN;
  const Case cases[] = {
      // Each cell: paths numbered in scan order of their destination; where
      // they meet the first keeps the cell.
      {1, {1, 1, 1, N, 2, 3, 3, N, N, 2, N, 3}},
      // Each zone: zone 9 from (2, 0), zone 4 from its nearer cell (1, 2).
      {2, {9, 9, 9, N, 4, N, N, N, N, 4, N, N}},
      // Best single: the destination of least cost distance, (2, 0).
      {3, {1, 1, 1, N, N, N, N, N, N, N, N, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto out = TracePaths(g, dest, dist, links, c.type);
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::isnan(c.expected[i]))
        EXPECT_TRUE(std::isnan(out[i])) << i;
      else
        EXPECT_EQ(out[i], c.expected[i]) << i;
    }
  }
  EXPECT_THROW(TracePaths(g, dest, dist, links, 4), OpError);
}

}  // namespace
