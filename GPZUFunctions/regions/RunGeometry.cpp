/*
 * Fits a run's analysis grid to a target cell count and relates it to the output raster.
 * ChooseWorkingGrid settles the working size, OutputToWorking takes an output cell back to the
 * working cell under it, and MeasureOutputCore works on output cells alone. The functions share no
 * state.
 */
#include "GPZUFunctions/regions/RunGeometry.h"

#include <algorithm>
#include <cmath>

namespace regions {

int64_t ResolutionTarget(int32_t resolution) {
  switch (resolution) {
    case 1: return 147456;
    case 2: return 262144;
    case 3: return 589824;
    default: return 0;
  }
}

WorkingGrid ChooseWorkingGrid(int32_t columns, int32_t rows, double cw, double ch, double areaPerRegion,
                              int32_t resolution, int32_t shape) {
  WorkingGrid g{false, columns, rows, cw, ch};
  const int64_t N = static_cast<int64_t>(columns) * rows, T = ResolutionTarget(resolution);
  // Shape 8, codes without a target and grids already within the target keep the input size.
  if (shape == 8 || resolution == 4 || T == 0 || N <= T) return g;
  auto apply = [&](double f) {
    g.columns = static_cast<int32_t>(std::floor(f * columns + 0.5));
    g.rows = static_cast<int32_t>(std::floor(f * rows + 0.5));
    g.cellWidth = cw / f, g.cellHeight = ch / f;
  };
  double f = std::sqrt(static_cast<double>(T) / static_cast<double>(N));
  apply(f);
  g.resampled = true;
  static const double kLow[4] = {0, 1800, 3200, 7200}, kHigh[4] = {0, 5400, 9600, 21600};
  // Cells per region after the first scaling; outside the band, f is redone so that a region gets
  // b cells. For 1000 x 1000 unit cells at code 1, f is 0.384; an area of 100000 gives a ratio of
  // about 14746, above 5400, so f drops to about 0.232 and the grid to 232 x 232.
  const double ratio = areaPerRegion / (g.cellWidth * g.cellHeight);
  double b = 0;
  if (ratio > kHigh[resolution]) b = kHigh[resolution];
  else if (ratio < kLow[resolution]) b = kLow[resolution];
  if (b != 0 && b / ratio > 0) {
    f = std::sqrt((b / ratio) * (static_cast<double>(T) / static_cast<double>(N)));
    // A ratio far below the band would ask for more cells than the input has, so f stops at 1 and
    // the input grid is used.
    if (f > 1) f = 1, g.resampled = false;
    apply(f);
  }
  return g;
}

int64_t OutputToWorking(uint32_t R, uint32_t C, uint32_t rows, uint32_t columns, uint32_t outRows,
                        uint32_t outColumns) {
  // 64-bit products: a 32-bit R x rows wraps on grids past 65,536 rows.
  const uint64_t row = static_cast<uint64_t>(R) * rows / outRows;
  const uint64_t column = static_cast<uint64_t>(C) * columns / outColumns;
  const uint64_t total = static_cast<uint64_t>(columns) * rows;
  const uint64_t index = row * columns + column;
  return static_cast<int64_t>(index >= total ? total - 1 : index);
}

double MeasureOutputCore(const std::vector<OutputCell>& cells, uint32_t W, bool countOnly) {
  if (cells.empty()) return 0.0;
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const OutputCell& c : cells) {
    const uint32_t r = c.index / W, k = c.index % W;
    r0 = std::min(r0, r), r1 = std::max(r1, r), c0 = std::min(c0, k), c1 = std::max(c1, k);
  }
  // A margin of one empty cell on each side lets the neighbour test run without bounds checks. A
  // full 3 x 3 block gives a 5 x 5 array and one core cell.
  const size_t h = r1 - r0 + 3, w = c1 - c0 + 3;
  std::vector<uint8_t> present(h * w, 0);
  std::vector<double> value(h * w, 0.0);
  for (const OutputCell& c : cells) {
    const size_t at = (c.index / W - r0 + 1) * w + (c.index % W - c0 + 1);
    present[at] = 1, value[at] = c.value;
  }
  double result = 0.0;
  for (size_t r = 1; r + 1 < h; ++r)
    for (size_t c = 1; c + 1 < w; ++c) {
      bool core = true;
      for (int dr = -1; dr <= 1 && core; ++dr)
        for (int dc = -1; dc <= 1 && core; ++dc) core = present[(r + dr) * w + (c + dc)];
      if (core) result += countOnly ? 1.0 : value[r * w + c];
    }
  return result;
}

}  // namespace regions
