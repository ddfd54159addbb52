// A kept block's step to the block beside it, over small grids of points
// placed by hand: a DEM tilted against the grid, two and a half DEM cells
// to a grid cell, each point jittered off its place (some far enough that
// the step must give up), holes of no data, and both pass directions. The
// reference looks each new corner up among all points by its DEM cell.
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace ZuGP::Sight;

template <class IdxT>
struct PointGrid {
  using Point = ZuGP::DatumPoint<IdxT>;
  struct Row {
    std::vector<Point> points;
    std::vector<IdxT> starts;
    std::vector<ZuGP::PointTerrain> terrain;  // the points' packed copies
  };
  std::map<int64_t, Row> rows;
  // The spans carry the rows' packed terrain, which the steps then read
  // in place of the points.
  bool packed = false;
  std::map<std::pair<int32_t, int32_t>, Point> byCell;  // by DEM column, row

  // DEM cells (c, r) of a w x h DEM at `angle` to the grid; hole(c, r)
  // leaves a cell out. The points carry DEM cells (c + offset, r + offset);
  // shuffled, a grid cell holds its points in no particular order.
  template <class Hole>
  PointGrid(int32_t w, int32_t h, double angle, Hole&& hole, uint32_t seed = 12345, int32_t offset = 0,
            bool shuffled = false) {
    constexpr double kCellsPerGridCell = 2.5;
    const double cs = std::cos(angle) / kCellsPerGridCell, sn = std::sin(angle) / kCellsPerGridCell;
    auto jitter = [&seed](double reach) {
      seed = seed * 1664525u + 1013904223u;
      return reach * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    };
    // The DEM's corners set the shift that keeps the grid positions at or
    // just above 0.
    double minX = 0.0, minY = 0.0;
    for (const int32_t c : {0, w - 1})
      for (const int32_t r : {0, h - 1}) minX = std::min(minX, c * cs - r * sn), minY = std::min(minY, c * sn + r * cs);
    int64_t columns = 0;
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        // One point in seven lies up to a tenth of a grid cell off.
        const double reach = (c * 5 + r * 3) % 7 == 0 ? 0.1 : 0.02;
        const double x = 0.03 - minX + c * cs - r * sn + jitter(reach);
        const double y = 0.03 - minY + c * sn + r * cs + jitter(reach);
        if (hole(c, r) || x < 0.0 || y < 0.0) continue;
        Point p{};
        p.datum.column = static_cast<float>(x);
        p.datum.row = static_cast<float>(y);
        p.datum.value = static_cast<float>(100.0 + 3.0 * c - 2.0 * r);
        p.datum.ground[0] = static_cast<float>(1e-6 * x);
        p.datum.ground[1] = static_cast<float>(1e-6 * y);
        p.datum.ground[2] = static_cast<float>(1e-9 * (c + r));
        p.datum.demColumn = static_cast<IdxT>(c + offset);
        p.datum.demRow = static_cast<IdxT>(r + offset);
        p.key.column = static_cast<IdxT>(std::floor(p.datum.column));
        p.key.row = static_cast<IdxT>(std::floor(p.datum.row));
        columns = std::max<int64_t>(columns, p.key.column + 1);
        rows[p.key.row].points.push_back(p);
        byCell[{c, r}] = p;
      }
    }
    for (auto& [number, row] : rows) {
      if (shuffled)
        for (size_t k = row.points.size(); k > 1; --k) {
          seed = seed * 1664525u + 1013904223u;
          std::swap(row.points[k - 1], row.points[(seed >> 8) % k]);
        }
      std::stable_sort(row.points.begin(), row.points.end(),
                       [](const Point& a, const Point& b) { return a.key.column < b.key.column; });
      row.starts.assign(static_cast<size_t>(columns + 1), 0);
      for (int64_t c = 0, k = 0; c <= columns; ++c) {
        while (k < static_cast<int64_t>(row.points.size()) && row.points[static_cast<size_t>(k)].key.column < c) ++k;
        row.starts[static_cast<size_t>(c)] = static_cast<IdxT>(k);
      }
      for (const Point& p : row.points) row.terrain.push_back(ZuGP::TerrainOf(p.datum));
    }
  }

  RowSpan<Point> Span(int64_t number) const {
    RowSpan<Point> s;
    const auto it = rows.find(number);
    if (it == rows.end()) return s;
    s.points = it->second.points.data();
    s.pointCount = static_cast<uint32_t>(it->second.points.size());
    s.starts = it->second.starts.data();
    s.startCount = static_cast<uint32_t>(it->second.starts.size());
    if (packed) s.terrain = it->second.terrain.data();
    return s;
  }

  const Point* At(int64_t c, int64_t r) const {
    const auto it = byCell.find({static_cast<int32_t>(c), static_cast<int32_t>(r)});
    return it == byCell.end() ? nullptr : &it->second;
  }

  // The point of DEM cell (c, r) (before the offset) by a look at every
  // point of every row; the row's own copy, as the step finds it.
  const Point* Find(int64_t c, int64_t r) const {
    const Point* at = At(c, r);
    if (!at) return nullptr;
    const Point* found = nullptr;
    for (const auto& [number, row] : rows)
      for (const Point& p : row.points)
        if (p.datum.demColumn == at->datum.demColumn && p.datum.demRow == at->datum.demRow) {
          EXPECT_EQ(found, nullptr) << "two points of DEM cell " << c << "," << r;
          found = &p;
        }
    return found;
  }
};

void ExpectSameBlock(const TerrainBlock& a, const TerrainBlock& b, double tolerance) {
  ASSERT_EQ(a.valid, b.valid);
  EXPECT_EQ(a.demColumn, b.demColumn);
  EXPECT_EQ(a.demRow, b.demRow);
  const double fa[] = {a.x0, a.y0, a.e1x, a.e1y, a.e2x, a.e2y, a.e3x, a.e3y};
  const double fb[] = {b.x0, b.y0, b.e1x, b.e1y, b.e2x, b.e2y, b.e3x, b.e3y};
  for (int32_t j = 0; j < 8; ++j) EXPECT_NEAR(fa[j], fb[j], tolerance) << "field " << j;
  for (int32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(a.value[j], b.value[j]);
    for (int32_t m = 0; m < 3; ++m) EXPECT_EQ(a.ground[j][m], b.ground[j][m]);
  }
  // The corners' records, and their terrain as the records hold it.
  ASSERT_EQ(a.recorded, b.recorded);
  for (int32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(a.record[j], b.record[j]) << "corner " << j;
    EXPECT_EQ(std::memcmp(&a.corner[j], &b.corner[j], sizeof a.corner[j]), 0) << "corner " << j;
  }
}

struct StepCounts {
  int64_t stepped = 0, refused = 0;
};

// From every block of four points, a step to each of its eight
// neighbours, the position half a block beyond the edge or corner. The
// step must take the neighbour when each corner it adds is a point of the
// three rows whose grid cell lies within 0.05 of where the block's map
// carries on to it, and must leave the block as it was otherwise. With a
// memo, the corners found by earlier steps (from other blocks, rows and
// positions) are offered first.
template <bool kDescending, class IdxT>
void CheckSteps(const PointGrid<IdxT>& grid, int32_t w, int32_t h, StepCounts* counts,
                CornerMemo<ZuGP::DatumPoint<IdxT>>* memo = nullptr) {
  using Point = ZuGP::DatumPoint<IdxT>;
  for (int32_t r = 0; r + 1 < h; ++r) {
    for (int32_t c = 0; c + 1 < w; ++c) {
      // The rows' own records: the block's records are compared.
      const Point* corners[4] = {grid.Find(c, r), grid.Find(c + 1, r), grid.Find(c, r + 1), grid.Find(c + 1, r + 1)};
      if (!corners[0] || !corners[1] || !corners[2] || !corners[3]) continue;
      double px[4], py[4];
      for (int32_t j = 0; j < 4; ++j) px[j] = corners[j]->datum.column, py[j] = corners[j]->datum.row;
      auto map = [&](double s, double t, double* x, double* y) {
        *x = px[0] + s * (px[1] - px[0]) + t * (px[2] - px[0]) + s * t * (px[3] - px[1] - px[2] + px[0]);
        *y = py[0] + s * (py[1] - py[0]) + t * (py[2] - py[0]) + s * t * (py[3] - py[1] - py[2] + py[0]);
      };
      TerrainBlock kept;
      kept.Keep(corners, 1e-20f);
      for (int32_t dt = -1; dt <= 1; ++dt) {
        for (int32_t ds = -1; ds <= 1; ++ds) {
          if (ds == 0 && dt == 0) continue;
          double sx = 0.0, sy = 0.0;
          map(0.5 + ds, 0.5 + dt, &sx, &sy);
          const float x = static_cast<float>(sx), y = static_cast<float>(sy);
          // The step goes by the block's parallelogram: a block bent so far
          // that the position lies beside another neighbour there is left out.
          const double e1x = px[1] - px[0], e1y = py[1] - py[0], e2x = px[2] - px[0], e2y = py[2] - py[0];
          const double cross = e1x * e2y - e2x * e1y;
          const double u = ((x - px[0]) * e2y - (y - py[0]) * e2x) / cross;
          const double v = ((y - py[0]) * e1x - (x - px[0]) * e1y) / cross;
          auto side = [](double s) { return s < 0.0 ? -1 : (s >= 1.0 ? 1 : 0); };
          if (side(u) != ds || side(v) != dt || !(u > -1.0 && u < 2.0 && v > -1.0 && v < 2.0)) continue;
          const int64_t r0 = static_cast<int64_t>(std::floor(y));
          const RowSpan<Point> before = grid.Span(kDescending ? r0 + 1 : r0 - 1);
          const RowSpan<Point> at = grid.Span(r0);
          const RowSpan<Point> after = grid.Span(kDescending ? r0 - 1 : r0 + 1);
          const Point* want[4];
          bool reachable = true;
          for (int32_t j = 0; j < 4; ++j) {
            const int32_t a = ds + (j & 1), b = dt + (j >> 1);
            want[j] = grid.Find(c + a, r + b);
            if (a >= 0 && a <= 1 && b >= 0 && b <= 1) continue;  // shared with the block
            double ex = 0.0, ey = 0.0;
            map(a, b, &ex, &ey);
            const Point* q = want[j];
            reachable = reachable && q && std::abs(static_cast<int64_t>(q->key.row) - r0) <= 1 &&
                        q->key.column >= std::floor(ex - 0.05) && q->key.column <= std::floor(ex + 0.05) &&
                        q->key.row >= std::floor(ey - 0.05) && q->key.row <= std::floor(ey + 0.05);
          }
          TerrainBlock block = kept;
          const bool stepped = block.StepTo<kDescending>(x, y, before, at, after, memo);
          ASSERT_EQ(stepped, reachable) << "block " << c << "," << r << " towards " << ds << "," << dt;
          if (stepped) {
            TerrainBlock expected;
            expected.Keep(want, 1e-20f);
            ExpectSameBlock(block, expected, 0.0);
            ++counts->stepped;
          } else {
            ExpectSameBlock(block, kept, 0.0);
            ++counts->refused;
          }
        }
      }
    }
  }
}

// Walks of many steps along straight paths from a kept block: each block
// the walk steps to must be the one a fresh Keep of its DEM cells gives,
// bit for bit (a step carries the shared corners over from the block
// before, so an error would add up along the walk). A walk ends where a
// step is refused or the grid ends. *longest: the most steps of a walk.
template <bool kDescending, class IdxT>
void CheckWalks(const PointGrid<IdxT>& grid, int32_t w, int32_t h, int64_t* longest,
                CornerMemo<ZuGP::DatumPoint<IdxT>>* memo = nullptr) {
  using Point = ZuGP::DatumPoint<IdxT>;
  *longest = 0;
  for (const double heading : {0.1, 0.9, 1.7, 2.6, 3.5, 4.4, 5.3, 6.0}) {
    SCOPED_TRACE(heading);
    const int32_t c = w / 2, r = h / 2;
    const Point* corners[4] = {grid.Find(c, r), grid.Find(c + 1, r), grid.Find(c, r + 1), grid.Find(c + 1, r + 1)};
    ASSERT_TRUE(corners[0] && corners[1] && corners[2] && corners[3]);
    TerrainBlock block;
    block.Keep(corners, 1e-20f);
    // From the block's middle, a tenth of a grid cell a move: the next
    // block is never skipped.
    double x = 0.0, y = 0.0;
    for (const Point* q : corners) x += 0.25 * q->datum.column, y += 0.25 * q->datum.row;
    int64_t steps = 0;
    for (int32_t k = 0; k < 400; ++k) {
      x += 0.1 * std::cos(heading);
      y += 0.1 * std::sin(heading);
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      if (!block.PlainlyOutside(fx, fy)) continue;
      const int64_t r0 = static_cast<int64_t>(std::floor(fy));
      const RowSpan<Point> before = grid.Span(kDescending ? r0 + 1 : r0 - 1);
      const RowSpan<Point> at = grid.Span(r0);
      const RowSpan<Point> after = grid.Span(kDescending ? r0 - 1 : r0 + 1);
      if (!block.StepTo<kDescending>(fx, fy, before, at, after, memo)) break;
      const int64_t bc = block.demColumn, br = block.demRow;
      const Point* want[4] = {grid.Find(bc, br), grid.Find(bc + 1, br), grid.Find(bc, br + 1),
                              grid.Find(bc + 1, br + 1)};
      ASSERT_TRUE(want[0] && want[1] && want[2] && want[3]) << "step " << steps;
      TerrainBlock expected;
      expected.Keep(want, 1e-20f);
      ExpectSameBlock(block, expected, 0.0);
      EXPECT_EQ(block.inverseD0, expected.inverseD0);
      EXPECT_EQ(block.bendSq, expected.bendSq);
      EXPECT_EQ(block.edgeUSq, expected.edgeUSq);
      EXPECT_EQ(block.edgeVSq, expected.edgeVSq);
      EXPECT_EQ(block.settled, expected.settled);
      ++steps;
    }
    *longest = std::max(*longest, steps);
  }
}

template <class IdxT>
void CheckGrid(double angle, bool holes) {
  constexpr int32_t w = 34, h = 26;
  const PointGrid<IdxT> grid(w, h, angle, [holes](int32_t c, int32_t r) {
    return holes && ((c % 11 == 5 && r % 3 != 0) || (r == 13 && c > 20));
  });
  StepCounts counts;
  CheckSteps<false>(grid, w, h, &counts);
  CheckSteps<true>(grid, w, h, &counts);
  // Most steps land; the far-off points and the holes refuse some.
  EXPECT_GT(counts.stepped, 3 * counts.refused);
  EXPECT_GT(counts.refused, 100);
}

TEST(BlockStep, TakesTheNeighbourWhoseNewCornersAreWhereTheBlockCarriesOn) {
  for (const double angle : {0.0, 0.35, -0.8}) {
    SCOPED_TRACE(angle);
    CheckGrid<uint16_t>(angle, false);
    CheckGrid<int32_t>(angle, false);
  }
}

TEST(BlockStep, AWalkOfStepsKeepsTheBlockAFreshKeepGives) {
  constexpr int32_t w = 60, h = 50;
  for (const double angle : {0.0, 0.35, -0.8}) {
    SCOPED_TRACE(angle);
    const PointGrid<uint16_t> narrow(w, h, angle, [](int32_t, int32_t) { return false; });
    const PointGrid<int32_t> wide(w, h, angle, [](int32_t, int32_t) { return false; });
    // The far-off points end some walks early; others cross many blocks.
    int64_t longest[4] = {};
    CheckWalks<false>(narrow, w, h, &longest[0]);
    CheckWalks<true>(narrow, w, h, &longest[1]);
    CheckWalks<false>(wide, w, h, &longest[2]);
    CheckWalks<true>(wide, w, h, &longest[3]);
    for (const int64_t n : longest) EXPECT_GT(n, 30);
    // The same walks with one memo each way: all start from one block.
    CornerMemo<ZuGP::DatumPoint<uint16_t>> narrowMemo;
    CornerMemo<ZuGP::DatumPoint<int32_t>> wideMemo;
    narrowMemo.NextBatch();
    wideMemo.NextBatch();
    CheckWalks<false>(narrow, w, h, &longest[0], &narrowMemo);
    CheckWalks<true>(narrow, w, h, &longest[1], &narrowMemo);
    CheckWalks<false>(wide, w, h, &longest[2], &wideMemo);
    CheckWalks<true>(wide, w, h, &longest[3], &wideMemo);
    for (const int64_t n : longest) EXPECT_GT(n, 30);
  }
}

// Random jitter and holes, the points of a grid cell in random order, and
// DEM cells far from 0 (for the 16-bit index near its top), over several
// seeds: each step must take the
// neighbour that a look at every point finds, read from the points or
// from the rows' packed terrain.
TEST(BlockStep, FindsTheNeighbourOfRandomGridsAsALookAtEveryPoint) {
  constexpr int32_t w = 30, h = 24;
  for (const uint32_t seed : {7u, 1234567u, 99991u, 31337u}) {
    SCOPED_TRACE(seed);
    const double angle = 0.2 + 0.37 * (seed % 5);
    uint32_t holeSeed = seed ^ 0x5bd1e995u;
    std::map<std::pair<int32_t, int32_t>, bool> holes;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        holeSeed = holeSeed * 1664525u + 1013904223u;
        holes[{c, r}] = (holeSeed >> 8) % 10 == 0;
      }
    const auto hole = [&holes](int32_t c, int32_t r) { return holes.at({c, r}); };
    PointGrid<uint16_t> narrow(w, h, angle, hole, seed, 65400, true);
    PointGrid<int32_t> wide(w, h, angle, hole, seed, 100000, true);
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(packed ? "packed terrain" : "points");
      narrow.packed = wide.packed = packed;
      StepCounts counts;
      CheckSteps<false>(narrow, w, h, &counts);
      CheckSteps<true>(narrow, w, h, &counts);
      CheckSteps<false>(wide, w, h, &counts);
      CheckSteps<true>(wide, w, h, &counts);
      // Both ways of the step are met.
      EXPECT_GT(counts.stepped, 0);
      EXPECT_GT(counts.refused, 0);
    }
  }
}

// A memo shared by every step over a grid answers as the scan does: a
// corner found from one block is refused to a step whose scan would not
// reach it. A new batch forgets the grid before (the next seed's grid,
// whose points stand elsewhere). The same over the rows' packed terrain,
// where the memo keeps the corner's grid cell itself.
TEST(BlockStep, AMemoOfFoundCornersStepsAsTheScanDoes) {
  constexpr int32_t w = 30, h = 24;
  CornerMemo<ZuGP::DatumPoint<uint16_t>> narrowMemo;
  CornerMemo<ZuGP::DatumPoint<int32_t>> wideMemo;
  for (const uint32_t seed : {7u, 1234567u, 99991u}) {
    SCOPED_TRACE(seed);
    const double angle = 0.2 + 0.37 * (seed % 5);
    const auto hole = [seed](int32_t c, int32_t r) { return (c * 7 + r * 13 + static_cast<int32_t>(seed)) % 10 == 0; };
    PointGrid<uint16_t> narrow(w, h, angle, hole, seed, 65400, true);
    PointGrid<int32_t> wide(w, h, angle, hole, seed, 100000, true);
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(packed ? "packed terrain" : "points");
      narrow.packed = wide.packed = packed;
      narrowMemo.NextBatch();
      wideMemo.NextBatch();
      StepCounts counts;
      for (int32_t pass = 0; pass < 2; ++pass) {
        CheckSteps<false>(narrow, w, h, &counts, &narrowMemo);
        CheckSteps<true>(narrow, w, h, &counts, &narrowMemo);
        CheckSteps<false>(wide, w, h, &counts, &wideMemo);
        CheckSteps<true>(wide, w, h, &counts, &wideMemo);
      }
      EXPECT_GT(counts.stepped, 0);
      EXPECT_GT(counts.refused, 0);
    }
  }
}

TEST(BlockStep, RefusesANeighbourWithACornerOfNoData) {
  for (const double angle : {0.0, 0.35}) {
    SCOPED_TRACE(angle);
    CheckGrid<uint16_t>(angle, true);
    CheckGrid<int32_t>(angle, true);
  }
}

}  // namespace
