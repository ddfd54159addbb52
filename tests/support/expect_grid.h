#pragma once
// A raster checked against the grid a case expects: its size, origin, cell
// and values.
#include "tests/support/read_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace gpzu::test {

// NaN values stand for NoData.
struct ExpectedGrid {
  int columns = 0, rows = 0;
  double x0 = 0, y0 = 0, cell = 0;
  std::vector<double> v;
};

// Failures name the case n; a count of cells other than expected is fatal
// (call it under ASSERT_NO_FATAL_FAILURE).
inline void ExpectGrid(const std::filesystem::path& path, const ExpectedGrid& expected, int n) {
  const Grid g = ReadGrid(path.string());
  EXPECT_EQ(g.cols, expected.columns) << n;
  EXPECT_EQ(g.rows, expected.rows) << n;
  EXPECT_EQ(g.gt[0], expected.x0) << n;
  EXPECT_EQ(g.gt[3], expected.y0) << n;
  EXPECT_EQ(g.gt[1], expected.cell) << n;
  ASSERT_EQ(g.cells.size(), expected.v.size()) << n;
  for (size_t i = 0; i < g.cells.size(); ++i) {
    const double got = g.valid[i] ? g.cells[i] : std::nan("");
    if (std::isnan(expected.v[i]))
      EXPECT_TRUE(std::isnan(got)) << n << " cell " << i << ": " << got;
    else
      EXPECT_EQ(got, expected.v[i]) << n << " cell " << i;
  }
}

}  // namespace gpzu::test
