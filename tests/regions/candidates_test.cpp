// Candidates: the run-length cell lists, the overlap test against a plain
// set intersection, the eight evaluation methods against sums, sorts and
// counts done here, and the candidate order.
#include "GPZUFunctions/regions/Candidates.h"
#include "tests/regions/grid_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>

namespace {

using namespace regions;
using regions::test::GridFixture;

// The cells must be ascending, as the run encoding and the expected results rely on that order.
// The stored cell count is taken from the list so that Expand's result can be compared with it.
RegionCandidate WithCells(const std::vector<int64_t>& cells) {
  RegionCandidate c(0, 0, static_cast<uint32_t>(cells.size()), 0);
  c.cells = cells;
  return c;
}

TEST(RunLength, CompressAndExpandByTable) {
  struct Case {
    // A run entry that is not negative is a cell index; a negative entry -k stands for the k cells
    // that follow it. So 5, -3, 10 means 5, 6, 7, 8 and 10. A lone cell has no second entry, which
    // is why index 0 stays unambiguous.
    std::vector<int64_t> cells, runs;
  };
  const Case cases[] = {
      {{5, 6, 7, 8, 10}, {5, -3, 10}},
      {{7}, {7}},
      {{0, 1}, {0, -1}},
      {{3, 5, 7}, {3, 5, 7}},
      {{1, 2, 3, 10, 11}, {1, -2, 10, -1}},
      {{}, {}},
  };
  for (const Case& k : cases) {
    RegionCandidate c = WithCells(k.cells);
    c.Compress();
    EXPECT_EQ(c.runs, k.runs);
    EXPECT_FALSE(c.hasCells);
    EXPECT_EQ(c.Expand(), k.cells.size());
    EXPECT_EQ(c.cells, k.cells);
    // A second call must return the count without appending the cells again.
    EXPECT_EQ(c.Expand(), c.cellCount);  // already expanded
    EXPECT_EQ(c.runs, k.runs);           // runs are kept
  }
}

TEST(RunLength, OverlapsAgreesWithSetIntersectionInBothForms) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    // Builds an ascending list of 0 to 11 cells that starts at 0 to 19. Two steps in three go to
    // the next index, which gives runs; the others move on by 1 to 6, which can leave gaps. Both
    // the empty list and lists that do not meet do occur.
    auto make = [&] {
      std::set<int64_t> s;
      const int n = static_cast<int>(rng() % 12);
      int64_t at = rng() % 20;
      for (int i = 0; i < n; ++i) {
        s.insert(at);
        at += (rng() % 3 == 0) ? 1 + rng() % 6 : 1;
      }
      return std::vector<int64_t>(s.begin(), s.end());
    };
    const std::vector<int64_t> a = make(), b = make();
    std::vector<int64_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    const bool expected = !both.empty();
    RegionCandidate ca = WithCells(a), cb = WithCells(b);
    // The plain form is tested before Compress, then the run form in both argument orders, since
    // the answer must not depend on which list comes first.
    EXPECT_EQ(RegionCandidate::Overlaps(ca, cb), expected);
    ca.Compress();
    cb.Compress();
    EXPECT_EQ(RegionCandidate::Overlaps(ca, cb), expected) << trial;
    EXPECT_EQ(RegionCandidate::Overlaps(cb, ca), expected) << trial;
  }
  // Sharing only the last cell of each, and a run against a single index.
  RegionCandidate x = WithCells({1, 2, 3, 9}), y = WithCells({5, 9});
  // The runs are 1, -2, 9 and 5, 9, so the common cell is the last entry of both and neither list
  // may be left early.
  x.Compress(), y.Compress();
  EXPECT_TRUE(RegionCandidate::Overlaps(x, y));
  RegionCandidate run = WithCells({10, 11, 12, 13}), single = WithCells({12});
  // The run becomes 10, -3, so cell 12 is not written in it anywhere; comparing the entries alone
  // would miss the overlap.
  run.Compress(), single.Compress();
  EXPECT_TRUE(RegionCandidate::Overlaps(single, run));
}

// The region: the cells of state 1 in a 5 x 4 grid, values by position.
struct RegionFixture {
  GridFixture g;
  std::vector<std::pair<int, int>> cells;
  RegionFixture(const std::vector<std::pair<int, int>>& in, int32_t columns = 5, int32_t rows = 4)
      : g(columns, rows, Values(columns, rows)), cells(in) {
    for (auto [c, r] : cells) {
      g.At(c, r).setState(1);
      g.Touch(c, r);
    }
  }
  // Index i runs along the rows. As 7 and 11 share no factor, eleven cells in a row have eleven
  // different values, in a scrambled order. ValueAt repeats the formula, so the two must change
  // together: cell (2, 1) has index 7, and 49 % 11 + 0.5 is 5.5.
  static std::vector<double> Values(int32_t columns, int32_t rows) {
    std::vector<double> v;
    for (int i = 0; i < columns * rows; ++i) v.push_back(static_cast<double>((i * 7) % 11) + 0.5);
    return v;
  }
  double ValueAt(int c, int r) const { return static_cast<double>(((r * g.columns + c) * 7) % 11) + 0.5; }
  RegionExtent Extent() const {
    // Starts inverted so that the first cell replaces all four bounds; this needs columns and rows
    // below 1000.
    RegionExtent e{1000, 1000, -1, -1};
    for (auto [c, r] : cells)
      e = {std::min(e.minColumn, c), std::min(e.minRow, r), std::max(e.maxColumn, c), std::max(e.maxRow, r)};
    return e;
  }
  // Positions outside the grid are simply not in the list, so callers can probe the neighbours of
  // an edge cell without a range check.
  bool In(int c, int r) const { return std::find(cells.begin(), cells.end(), std::make_pair(c, r)) != cells.end(); }
  // Uses a new candidate for each method, so no score or cell list carries over from the previous
  // one.
  double Score(int32_t method) {
    RegionCandidate cand(0, 0, static_cast<uint32_t>(cells.size()), 0);
    Grid grid = g.grid();
    EvaluateRegion(cand, grid, Extent(), method, 1.0, 1.0);
    return cand.score;
  }
};

TEST(Evaluation, EachMethodMatchesItsDefinition) {
  // The shapes are a single cell, a pair, a 3 x 3 block with exactly one core cell, and 13 cells
  // of uneven outline with two core cells, (2, 1) and (3, 1). Even and odd counts cover both forms
  // of the median.
  const std::vector<std::vector<std::pair<int, int>>> regions = {
      {{2, 1}},
      {{0, 0}, {1, 0}},
      {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}},
      {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {2, 3}},
  };
  for (const auto& cells : regions) {
    RegionFixture f(cells);
    std::vector<double> v;
    for (auto [c, r] : cells) v.push_back(f.ValueAt(c, r));
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    // Core: all eight neighbours in the region; edge: perimeter by open
    // sides over the circumference of the circle of equal area.
    double core = 0, coreSum = 0, perimeter = 0;
    // Indexed by the number of open sides, 0 to 4. A lone cell has four, so its perimeter is
    // sqrt(8) = 2.828; the circle of area 1 has circumference 3.545, which gives 0.798.
    const double kSide[5] = {0, 1, std::numbers::sqrt2, 2, std::sqrt(8.0)};
    for (auto [c, r] : cells) {
      bool all = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) all = all && f.In(c + dc, r + dr);
      if (all) core += 1, coreSum += f.ValueAt(c, r);
      // Sides on the grid's edge count as open, because In is false out there.
      perimeter += kSide[!f.In(c - 1, r) + !f.In(c + 1, r) + !f.In(c, r - 1) + !f.In(c, r + 1)];
    }
    const double n = static_cast<double>(cells.size());
    const double edge = perimeter / (2 * std::sqrt(n / std::numbers::pi) * std::numbers::pi);
    // Entry 0 is a filler so that the method number is the index. The order is average, sum,
    // median, highest, lowest, core count, core sum and edge; highest and lowest rely on v being
    // sorted.
    const double expected[9] = {0, sum / n, sum, median, v.back(), v.front(), core, coreSum, edge};
    for (int32_t m = 1; m <= 8; ++m) EXPECT_NEAR(f.Score(m), expected[m], 1e-12) << "method " << m << " n " << n;
  }
}

TEST(Evaluation, GeometryOfOneCellAndOfARowAcrossTheGrid) {
  RegionFixture one({{2, 1}});
  RegionCandidate c(0, 0, 1, 0);
  Grid grid = one.g.grid();
  EvaluateRegion(c, grid, one.Extent(), kHighestAverage, 30.0, 30.0);
  ASSERT_EQ(c.boundaryCells.size(), 1u);
  // The centre lies on the only boundary cell, so the distance to it is 0 even with cells 30 units
  // wide.
  EXPECT_EQ(c.radius, 0.0);
  EXPECT_NEAR(one.Score(kGreatestEdge), std::sqrt(8.0) / (2 * std::sqrt(1 / std::numbers::pi) * std::numbers::pi),
              1e-12);
  EXPECT_NEAR(one.Score(kGreatestEdge), 0.798, 5e-4);

  // A full row: every cell is a boundary cell (no neighbours across the
  // grid's edge), the radius is the half width in map units.
  RegionFixture row({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}});
  RegionCandidate r(0, 0, 5, 0);
  Grid g2 = row.g.grid();
  EvaluateRegion(r, g2, row.Extent(), kHighestAverage, 10.0, 20.0);
  EXPECT_EQ(r.boundaryCells.size(), 5u);
  EXPECT_EQ(r.centreColumn, 2.0);
  // From centre column 2 to column 0 are two cells of width 10. The cell height of 20 plays no
  // part, as all the cells share a row.
  EXPECT_EQ(r.radius, 20.0);
  EXPECT_EQ(r.cells, (std::vector<int64_t>{5, 6, 7, 8, 9}));
}

TEST(Evaluation, ExcludedCellsAreNeitherRegionNorCore) {
  RegionFixture f({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
  // The middle is the only core cell of the block. Excluding it also takes a neighbour from each
  // of the other eight, so no core is left.
  f.g.At(1, 1).set(RegionCell::kNoData, true);
  f.g.Touch(1, 1);
  EXPECT_EQ(f.Score(kGreatestCoreArea), 0.0);
  // Eight, not nine: the excluded cell is not part of the expected count.
  RegionCandidate c(0, 0, 8, 0);
  Grid grid = f.g.grid();
  EvaluateRegion(c, grid, f.Extent(), kHighestSum, 1, 1);
  EXPECT_EQ(c.cells.size(), 8u);
}

TEST(Evaluation, CandidateOrderIsAStrictWeakOrdering) {
  // Equal scores and sums from different seeds: the specified order leaves
  // them unordered both ways, which sorting cannot take; seed decides.
  std::vector<RegionCandidate> v;
  // Only 5 seeds, 3 passes, 3 scores and 2 sums for 60 candidates, so ties at each level of the
  // order are likely.
  std::mt19937 rng(3);
  for (int i = 0; i < 60; ++i) {
    RegionCandidate c(static_cast<int32_t>(rng() % 5), static_cast<int32_t>(rng() % 3), 1, 0);
    c.score = static_cast<double>(rng() % 3);
    c.sum = static_cast<double>(rng() % 2);
    v.push_back(c);
  }
  for (const auto& a : v) {
    // The loops check what std::sort demands over all pairs and triples: nothing precedes itself,
    // no pair precedes both ways, and the order is transitive.
    EXPECT_FALSE(CompareCandidates(a, a));
    for (const auto& b : v) {
      if (CompareCandidates(a, b)) {
        EXPECT_FALSE(CompareCandidates(b, a));
      }
      for (const auto& c : v) {
        if (CompareCandidates(a, b) && CompareCandidates(b, c)) {
          EXPECT_TRUE(CompareCandidates(a, c));
        }
      }
      // Unordered both ways is allowed only when score, sum, seed and pass all agree, so the order
      // leaves no tie between different keys.
      if (!CompareCandidates(a, b) && !CompareCandidates(b, a)) {
        EXPECT_TRUE(a.score == b.score && a.sum == b.sum && a.seed == b.seed && a.orientationPass == b.orientationPass);
      }
    }
  }
  RegionCandidate hi(9, 0, 1, 0), lo(1, 0, 1, 0);
  hi.score = 2, lo.score = 1;
  EXPECT_TRUE(CompareCandidates(hi, lo));  // the higher score first, whatever the seed
  lo.score = 2, lo.sum = 1;
  EXPECT_TRUE(CompareCandidates(lo, hi));  // then the higher sum
}

}  // namespace
