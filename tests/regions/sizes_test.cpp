// The figures that shape a run: target region sizes, the coarsened
// working grid, the working cell behind an output cell, and core cells on
// the output raster.
#include "GPZUFunctions/regions/GrowRegions.h"
#include "GPZUFunctions/regions/RunGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace regions;

TEST(RegionSizes, ByTable) {
  struct Case {
    int32_t n;
    double A, a, b, cell;
    std::vector<int32_t> sizes;
    int32_t first;
  };
  const Case cases[] = {
      // Two regions of 100 cells between 50 and 150.
      {2, 100, 50, 150, 1, {50, 67, 83, 100, 117, 133, 150}, -3},
      // Three of 100, at least 80 (maximum open: the whole total).
      {3, 100, 80, 0, 1, {80, 90, 100, 110, 120, 130, 140}, -2},
      // One region, or no bounds: the average alone.
      {1, 250, 100, 400, 10, {25}, 0},
      {4, 1000, 0, 0, 3, {333}, 0},
      // A minimum above the average cannot be met.
      {2, 100, 120, 300, 1, {}, 0},
  };
  for (const Case& k : cases) {
    int32_t first = 0;
    const std::vector<int32_t> sizes = ComputeRegionSizes(k.n, &first, 1.0, k.A, k.a, k.b, k.cell);
    EXPECT_EQ(sizes, k.sizes) << k.n << " " << k.A;
    if (!k.sizes.empty()) {
      EXPECT_EQ(first, k.first);
      // The class-0 size is the average region size.
      EXPECT_EQ(sizes[static_cast<size_t>(-first)], static_cast<int32_t>(std::floor(k.A / k.cell + 0.5)));
    }
  }
}

TEST(WorkingGrid, CoarseningByTable) {
  const double cellOf384 = 1.0 / 0.384;
  struct Case {
    int32_t columns, rows;
    double area;
    int32_t resolution, shape;
    bool resampled;
    int32_t outColumns;
  };
  const Case cases[] = {
      {1000, 1000, 3000 * cellOf384 * cellOf384, 1, 1, true, 384},  // a region of 3,000 coarse cells
      {1000, 1000, 900 * cellOf384 * cellOf384, 1, 1, true, 543},   // too few: finer, to 1,800
      {1000, 1000, 3000, 4, 1, false, 1000},                        // MAXIMUM
      {1000, 1000, 3000, 1, 8, false, 1000},                        // CELLS
      {384, 384, 3000, 1, 1, false, 384},                           // not more than the target
      {400, 400, 1.0, 1, 1, false, 400},                            // the bound asks for f above 1
      {2000, 2000, 5000 * 16.0, 2, 1, true, 512},                   // MEDIUM: 512, ratio within bounds
  };
  for (const Case& k : cases) {
    const WorkingGrid g = ChooseWorkingGrid(k.columns, k.rows, 1.0, 1.0, k.area, k.resolution, k.shape);
    EXPECT_EQ(g.resampled, k.resampled) << k.columns << " " << k.area;
    EXPECT_EQ(g.columns, k.outColumns) << k.columns << " " << k.area;
    EXPECT_EQ(g.rows, k.outColumns);
    if (k.resampled) {
      EXPECT_NEAR(g.cellWidth * g.columns, k.columns, 2.0 * g.cellWidth);
    }
  }
  const WorkingGrid g = ChooseWorkingGrid(1000, 1000, 1.0, 1.0, 3000 * cellOf384 * cellOf384, 1, 1);
  EXPECT_NEAR(g.cellWidth, cellOf384, 1e-12);
}

TEST(WorkingGrid, OutputCellsMapToTheirWorkingCells) {
  // Same grids: the same cell.
  for (uint32_t r : {0u, 5u, 9u})
    for (uint32_t c : {0u, 3u, 7u}) EXPECT_EQ(OutputToWorking(r, c, 10, 8, 10, 8), r * 8 + c);
  // 384 working cells under 1,000 output cells.
  EXPECT_EQ(OutputToWorking(999, 999, 384, 384, 1000, 1000), 383 * 384 + 383);
  EXPECT_EQ(OutputToWorking(2, 2, 384, 384, 1000, 1000), 0);
  // Rows past 65,536 do not wrap the product.
  EXPECT_EQ(OutputToWorking(99999, 0, 100000, 1, 100000, 1), 99999);
}

TEST(OutputCore, ByTable) {
  std::vector<OutputCell> block;
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 4; ++c) block.push_back({r * 10 + c + 21, 2.0});
  EXPECT_EQ(MeasureOutputCore(block, 10, true), 2.0);
  EXPECT_EQ(MeasureOutputCore(block, 10, false), 4.0);
  EXPECT_EQ(MeasureOutputCore({{5, 3.0}}, 10, true), 0.0);
  EXPECT_EQ(MeasureOutputCore({{5, 1.0}, {6, 1.0}, {7, 1.0}, {8, 1.0}}, 10, false), 0.0);
  EXPECT_EQ(MeasureOutputCore({}, 10, true), 0.0);
  // A row wraps at the row width: cells 8, 9 and 10 are not a line.
  std::vector<OutputCell> wrap;
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c : {8u, 9u, 10u}) wrap.push_back({r * 10 + c, 1.0});
  EXPECT_EQ(MeasureOutputCore(wrap, 10, true), 0.0);
}

}  // namespace
