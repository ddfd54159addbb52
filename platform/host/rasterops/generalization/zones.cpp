/*
 * Labels connected regions and fills masked-out cells from their nearest source cell. Both
 * operations read their bands whole, compute a vector of doubles parallel to the grid in which NaN
 * stands for NoData, and write it in one call at the end.
 */
#include "platform/host/rasterops/generalization/zones.h"

#include "platform/host/rasterops/whole_band.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::raster {

OpResult RegionGroups(const Operand& input, bool eight, bool within, std::optional<int64_t> excluded,
                      const OutputTarget& out, const RunOptions& options) {
  WholeBand b = ReadWhole(input, options);
  if (!b.type.integer) throw OpError(E_INVALIDARG, "Region group takes an integer raster.");
  // LabelGroups asks this whether cell j joins the region reached from cell from. Without within,
  // the value of from plays no part.
  auto member = [&](int64_t j, int64_t from) {
    if (!b.valid[j] || (excluded && b.values[j] == static_cast<double>(*excluded))) return false;
    return !within || b.values[j] == b.values[from];
  };
  const auto labels = LabelGroups(b.grid, member, eight);
  std::vector<double> cells(labels.size());
  // Labels alone cannot tell NoData from an excluded cell, so validity is tested again here.
  for (size_t i = 0; i < labels.size(); ++i) cells[i] = !b.valid[i] ? std::numeric_limits<double>::quiet_NaN() : labels[i];
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(b.grid, t, cells, out, options);
  return ResultOf(t);
}

OpResult NibbleCells(const Operand& input, const Operand& mask, bool allValues, const OutputTarget& out,
                     const RunOptions& options) {
  WholeBand b = ReadWhole(input, options);
  WholeBand m = ReadWhole(mask, options);
  const Grid& g = b.grid;
  if (m.grid.cols != g.cols || m.grid.rows != g.rows)
    throw OpError(E_INVALIDARG, "The mask raster is not on the input raster's grid.");
  const double w = std::abs(g.geotransform[1]), h = std::abs(g.geotransform[5]);
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto source = [&](size_t j) { return m.valid[j] && (allValues || b.valid[j]); };
  bool any = false;
  // Without a single source the ring search would cross the whole grid for each masked cell and
  // find nothing.
  for (size_t j = 0; j < b.Cells() && !any; ++j) any = source(j);
  std::vector<double> cells(b.Cells());
  for (int64_t r = 0; r < g.rows; ++r)
    for (int64_t c = 0; c < g.cols; ++c) {
      const size_t i = b.At(static_cast<int32_t>(c), static_cast<int32_t>(r));
      if (m.valid[i]) {
        cells[i] = b.valid[i] ? b.values[i] : kNaN;
        continue;
      }
      cells[i] = kNaN;
      if (!any) continue;
      // Rings outwards until no nearer cell can be left beyond the ring.
      double best = std::numeric_limits<double>::infinity();
      size_t bestCell = 0;
      for (int64_t k = 1;; ++k) {
        // With cells 10 wide and 30 high, a source directly above lies at 30 in ring 1, yet one
        // two columns east lies at 20 in ring 2. The search therefore goes on until 10 * (k - 1)
        // exceeds 30, at ring 5.
        if (std::min(w, h) * static_cast<double>(k - 1) > best) break;
        if (k > std::max<int64_t>(g.cols, g.rows)) break;
        for (int64_t y = std::max<int64_t>(0, r - k); y <= std::min<int64_t>(g.rows - 1, r + k); ++y)
          for (int64_t x = std::max<int64_t>(0, c - k); x <= std::min<int64_t>(g.cols - 1, c + k); ++x) {
            if (std::max(std::abs(x - c), std::abs(y - r)) != k) continue;
            const size_t j = b.At(static_cast<int32_t>(x), static_cast<int32_t>(y));
            if (!source(j)) continue;
            const double d = std::hypot((x - c) * w, (y - r) * h);
            // Rings do not visit cells in scan order, so equal distances are settled by the lower
            // index.
            if (d < best || (d == best && j < bestCell)) best = d, bestCell = j;
          }
      }
      if (best < std::numeric_limits<double>::infinity()) cells[i] = b.valid[bestCell] ? b.values[bestCell] : kNaN;
    }
  return WriteLike(b, g, cells, out, options);
}

}  // namespace quor::raster
