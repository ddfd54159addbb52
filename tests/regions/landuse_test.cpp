// Existing land use: its areas, the cells excluded within the minimum
// distance (checked with the haversine formula), and the flood fill.
#include "GPZUFunctions/regions/LandUse.h"
#include "tests/regions/grid_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace {

using namespace regions;
using regions::test::GridFixture;

void PutLandUse(GridFixture& g, int c, int r) {
  g.At(c, r).setState(1);
  g.At(c, r).set(RegionCell::kInLandUse, true);
  g.Touch(c, r);
}

// Takes degrees and returns a length in the unit of R. With a radius of 6367444.65, one row of the
// fixture (0.001 degrees) comes to about 111.1 m.
double Haversine(double lat1, double lon1, double lat2, double lon2, double R) {
  const double k = std::numbers::pi / 180, dp = (lat2 - lat1) * k, dl = (lon2 - lon1) * k;
  const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(lat1 * k) * std::cos(lat2 * k) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * R * std::asin(std::sqrt(h));
}

TEST(LandUse, PatchesTouchingAtACornerAreTwoAreas) {
  GridFixture g(6, 5, std::vector<double>(30, 1.0));
  // The first three cells join by their sides, and so do (2,2) and (3,2). (1,1) meets (2,2) only
  // at a corner, so the sizes are 3, 2 and 1.
  for (auto [c, r] : {std::pair{0, 0}, {1, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 4}}) PutLandUse(g, c, r);
  Grid grid = g.grid();
  std::vector<LandUseArea> areas;
  EXPECT_EQ(FindLandUseAreas(grid, areas), 3u);
  std::multiset<size_t> sizes;
  for (const auto& a : areas) sizes.insert(a.size());
  EXPECT_EQ(sizes, (std::multiset<size_t>{1, 2, 3}));
  for (auto [c, r] : {std::pair{0, 0}, {2, 2}, {5, 4}}) {
    EXPECT_EQ(g.At(c, r).state(), 4);
    EXPECT_TRUE(g.At(c, r).has(RegionCell::kNearLandUse));
  }
}

TEST(LandUse, FreeCellsWithinTheDistanceAreExcluded) {
  // With D at 0 the strict comparison adds nothing to the land cells. 150 m takes in the
  // neighbours by side (111 m) but not the diagonal ones (157 m). 400 m reaches three cells
  // straight on (333 m) and just misses three across and two down (401 m).
  const Sphere earth{6367444.65, std::numbers::pi / 180};
  // Cells a thousandth of a degree apart: about 111 m north-south.
  for (double D : {0.0, 150.0, 400.0}) {
    const double nan = std::nan("");
    std::vector<double> v(12 * 10, 1.0);
    // Column 5, row 0 lies about 351 m from the land cell (4,3), so the NoData rule is put to the
    // test only at 400 m.
    v[5] = nan;  // NoData is never marked
    // Marking changes cell states, so each distance needs a fresh grid.
    GridFixture g(12, 10, v);
    const std::vector<std::pair<int, int>> land = {{3, 3}, {4, 3}, {4, 4}, {9, 8}};
    for (auto [c, r] : land) PutLandUse(g, c, r);
    Grid grid = g.grid();
    UnitVectorCache cache;
    MarkExistingLandUse(grid, cache, D, earth, nullptr);
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 12; ++c) {
        const RegionCell& cell = g.At(c, r);
        bool isLand = false, near = false;
        for (auto [lc, lr] : land) {
          isLand = isLand || (lc == c && lr == r);
          near = near || Haversine(-0.001 * r, 0.001 * c, -0.001 * lr, 0.001 * lc, earth.radius) < D;
        }
        const bool expected = isLand || (near && !cell.noData());
        EXPECT_EQ(cell.state() == 4, expected) << "D " << D << " at " << c << "," << r;
        EXPECT_EQ(cell.has(RegionCell::kNearLandUse), expected);
      }
  }
}

TEST(LandUse, FloodFillReachesWhatIsOpenFromTheCorner) {
  // A ring of 1s encloses the middle; cell 0 holds 1 and is still the start.
  std::vector<uint8_t> g = {1, 0, 0, 0, 0,  //
                            0, 1, 1, 1, 0,  //
                            0, 1, 0, 1, 0,  //
                            0, 1, 1, 1, 0,  //
                            0, 0, 0, 0, 0};
  const std::vector<uint32_t> reached = GridFloodFill(g, 5, 5);
  ASSERT_FALSE(reached.empty());
  EXPECT_EQ(reached.front(), 0u);
  EXPECT_EQ(reached.size(), 1u + 16u - 1u);  // the corner and the open border cells
  // Index 12 is column 2, row 2, the middle of the ring.
  EXPECT_EQ(g[12], 0);                       // the enclosed cell
  for (uint32_t i : reached) EXPECT_EQ(g[i], 2);
}

TEST(LandUse, ABitArrayTooLargeToHaveIsRefusedNotThrown) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer stops the program at such a request";
#endif
  std::unique_ptr<RegionBitArray> bits;
  // Even packed eight to a byte, 2^62 bits would take 2^59 bytes.
  EXPECT_FALSE(RegionBitArray::Create(bits, uint64_t{1} << 62));
  EXPECT_EQ(bits, nullptr);
}

TEST(LandUse, MaskLookupIsBySquareCellsAndFlagsPointsOutside) {
  LandUseMask m;
  ASSERT_TRUE(RegionBitArray::Create(m.bits, 6));
  m.columns = 3, m.rows = 2;
  m.xMin = 0, m.xMax = 30, m.yMin = 0, m.yMax = 20;
  // Bits run row by row, so 2 (column 2, row 0) and 4 (column 1, row 1) stay clear and mean land
  // use.
  for (uint64_t i : {0ull, 1ull, 3ull, 5ull}) m.bits->Set(i);  // set: no land use
  // Starts true so that the first lookup has to clear it.
  bool outside = true;
  // The y coordinate comes before x, and row 0 is the top: y 15 falls in the upper ten units, x 25
  // in the third column.
  EXPECT_TRUE(LandUseAt(m, 15.0, 25.0, &outside));  // column 2, row 0
  EXPECT_FALSE(outside);
  EXPECT_FALSE(LandUseAt(m, 5.0, 5.0, &outside));  // column 0, row 1
  EXPECT_FALSE(LandUseAt(m, 5.0, 35.0, &outside));
  EXPECT_TRUE(outside);
}

}  // namespace
