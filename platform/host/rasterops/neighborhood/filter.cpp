/*
 * Computes the high pass and focal flow from a band read whole, so a cell can look at its eight
 * neighbours by index; the low pass is handed to FocalStatistics instead. Both loops walk the
 * shared kDx and kDy tables, skip neighbours beyond the raster and return NaN where the centre has
 * no value. The output type is settled before writing, and the result returned at the end is built
 * from that same type.
 */
#include "platform/host/rasterops/neighborhood/filter.h"

#include "platform/host/rasterops/neighborhood/focal.h"
#include "platform/host/rasterops/whole_band.h"

#include <cmath>
#include <limits>
#include <span>
#include <string>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The eight neighbours clockwise from the east, with their flow bits.
constexpr int32_t kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

double HighPassWeight(int32_t dx, int32_t dy) { return dx != 0 && dy != 0 ? 0.7 : 1.0; }

}  // namespace

OpResult Filter(const Operand& input, int32_t filter, bool ignoreNoData, const OutputTarget& out,
                const RunOptions& options) {
  if (filter != static_cast<int32_t>(FilterKind::Low) && filter != static_cast<int32_t>(FilterKind::High))
    throw OpError(E_INVALIDARG, "The filter type " + std::to_string(filter) + " is not LOW (1) or HIGH (2).");
  if (filter == static_cast<int32_t>(FilterKind::Low)) {
    // The low pass is the focal mean of a 3 x 3 rectangle.
    return FocalStatistics(input, Neighborhood{}, static_cast<int32_t>(CellStatistic::Mean), ignoreNoData, out,
                           options);
  }
  const WholeBand b = ReadWhole(input, options);
  const OutType type{FloatType(std::span(&b.type, 1)), std::nullopt};
  WriteCells(b.grid, type, out, options, {1, 2}, [&](int32_t c, int32_t r, Gathered&) {
    const size_t centre = b.At(c, r);
    // Tested whatever ignoreNoData says, because the centre's own value enters the result.
    if (!b.valid[centre]) return kNaN;
    double sum = 0, weights = 0;
    for (int k = 0; k < 8; ++k) {
      const int32_t x = c + kDx[k], y = r + kDy[k];
      if (x < 0 || y < 0 || x >= b.grid.cols || y >= b.grid.rows) continue;
      const size_t i = b.At(x, y);
      if (!b.valid[i]) {
        if (!ignoreNoData) return kNaN;
        continue;
      }
      const double w = HighPassWeight(kDx[k], kDy[k]);
      sum -= w * b.values[i];
      weights += w;
    }
    // A raster corner has three neighbours, so weights is 1 + 1 + 0.7 = 2.7; on a flat surface of
    // 10 this gives -27 + 27 = 0.
    return sum + weights * b.values[centre];
  });
  return ResultOf(type);
}

OpResult FocalFlow(const Operand& surface, double threshold, const OutputTarget& out, const RunOptions& options) {
  // The negated comparison also refuses NaN, which fails every comparison.
  if (!(threshold >= 0) || !std::isfinite(threshold))
    throw OpError(E_INVALIDARG, "The threshold value must be a number of at least 0.");
  const WholeBand b = ReadWhole(surface, options);
  // U16: all eight bits (255) must not read as U8's NoData.
  const OutType type{PixelType::U16, std::nullopt};
  WriteCells(b.grid, type, out, options, {1, 2}, [&](int32_t c, int32_t r, Gathered&) {
    const size_t centre = b.At(c, r);
    if (!b.valid[centre]) return kNaN;
    int32_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      const int32_t x = c + kDx[k], y = r + kDy[k];
      if (x < 0 || y < 0 || x >= b.grid.cols || y >= b.grid.rows) continue;
      const size_t i = b.At(x, y);
      // The bit number is the table index: k = 2 is the southern neighbour and sets 4. The
      // comparison is strict, so at threshold 0 a neighbour of equal height does not flow in.
      if (b.valid[i] && b.values[i] - b.values[centre] > threshold) bits |= 1 << k;
    }
    return static_cast<double>(bits);
  });
  return ResultOf(type);
}

}  // namespace quor::raster
