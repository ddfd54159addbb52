/*
 * Writes a copy of a raster in which the cells that fail a selection become NoData. The three
 * extractions differ in their kernel: KeepingSpec sets up the pass with the raster as input 0, the
 * kernel copies that input's values and decides validity, and EvaluateBlocks runs it. The shape
 * functions build the CellTest that ExtractCells asks about valid cells. Blocks run on several
 * threads, so the data a test captures is built beforehand and then only read.
 */
#include "platform/host/rasterops/extraction/extraction.h"

#include "platform/host/rasterops/where_clause.h"

#include <gdal.h>

#include <cmath>
#include <memory>
#include <unordered_set>

namespace quor::raster {

namespace {

// The pass over the inputs (the raster first) that writes the raster's own
// type and NoData value.
EvaluateSpec KeepingSpec(std::vector<Operand> inputs, const OutputTarget& out, OutType* t) {
  EvaluateSpec spec;
  // Described before inputs is moved into the spec below. The span covers the raster alone, so a
  // mask in second place has no say in the output type.
  auto typed = DescribeAll(std::span(&inputs[0], 1));
  *t = ValueSelecting(typed);
  spec.inputs = std::move(inputs);
  spec.outType = t->type;
  spec.outNoData = t->noData;
  spec.output = out;
  return spec;
}

}  // namespace

OpResult ExtractCells(const Operand& raster, const CellTest& test, bool inside, const OutputTarget& out,
                      const RunOptions& options) {
  if (!raster.IsRaster()) throw OpError(E_INVALIDARG, "Extraction needs a raster input.");
  OutType t;
  EvaluateSpec spec = KeepingSpec({raster}, out, &t);
  const Grid grid = ResolveGrid(spec.inputs, options);
  const auto gt = grid.geotransform;
  spec.kernel = [test, inside, gt](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    for (int32_t r = 0; r < w.rows; ++r) {
      // r counts within the block and indexes the buffers; the test and the centre need the row in
      // the whole grid. With row0 = 256, r = 3 is row 259.
      const int32_t row = w.row0 + r;
      for (int32_t c = 0; c < w.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(w.cols) + static_cast<size_t>(c);
        o.values[i] = in[0].values[i];
        // NoData stays NoData whatever inside says, so the outside result is not the full
        // complement of the inside one.
        if (!in[0].valid[i]) {
          o.valid[i] = 0;
          continue;
        }
        // The half steps lead from the cell's corner to its centre. With gt = {100, 10, 0, 200, 0,
        // -10}, row 0 and column 2 give x = 100 + 2.5 * 10 = 125 and y = 200 - 0.5 * 10 = 195.
        const double x = gt[0] + (c + 0.5) * gt[1] + (row + 0.5) * gt[2];
        const double y = gt[3] + (c + 0.5) * gt[4] + (row + 0.5) * gt[5];
        o.valid[i] = test(row, c, x, y) == inside ? 1 : 0;
      }
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

OpResult ExtractWhere(const Operand& raster, std::string_view clause, const OutputTarget& out,
                      const RunOptions& options) {
  if (!raster.IsRaster()) throw OpError(E_INVALIDARG, "Extraction by attributes needs a raster input.");
  if (clause.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw OpError(E_INVALIDARG, "Extraction by attributes needs a where clause.");
  // Parsed and bound to the attribute table here, before any block is read.
  auto cond = std::make_shared<CellCondition>(raster, clause, "");
  OutType t;
  EvaluateSpec spec = KeepingSpec({raster}, out, &t);
  spec.kernel = [cond](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      o.values[i] = in[0].values[i];
      // Validity is tested first, so the stored value of a NoData cell does not reach the clause.
      o.valid[i] = in[0].valid[i] && cond->Holds(in[0].values[i]) ? 1 : 0;
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

OpResult ExtractByMaskCells(const Operand& raster, const Operand& mask, const OutputTarget& out,
                            const RunOptions& options) {
  if (!raster.IsRaster() || !mask.IsRaster()) throw OpError(E_INVALIDARG, "Extraction by mask needs two rasters.");
  OutType t;
  EvaluateSpec spec = KeepingSpec({raster, mask}, out, &t);
  spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      o.values[i] = in[0].values[i];
      // The mask counts by its validity, not its value: a mask cell holding 0 still keeps the
      // raster's cell.
      o.valid[i] = in[0].valid[i] && in[1].valid[i] ? 1 : 0;
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

CellTest CircleTest(double cx, double cy, double radius) {
  const double r2 = radius * radius;
  return [=](int32_t, int32_t, double x, double y) {
    // Comparing squares saves the root, and the rim is inside: offsets 3 and 4 with radius 5 give
    // 25 <= 25.
    const double dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r2;
  };
}

CellTest BoxTest(double xmin, double ymin, double xmax, double ymax) {
  return [=](int32_t, int32_t, double x, double y) { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; };
}

CellTest RingsTest(std::vector<std::vector<std::pair<double, double>>> rings) {
  auto shared = std::make_shared<const std::vector<std::vector<std::pair<double, double>>>>(std::move(rings));
  return [shared](int32_t, int32_t, double x, double y) {
    bool in = false;
    for (const auto& ring : *shared) {
      const size_t n = ring.size();
      // j trails i and starts at the last point, which closes an open ring; a repeated first point
      // adds an edge of no height, which is not counted. For an empty ring n - 1 wraps, but n > 0
      // stops the loop before j is used.
      for (size_t i = 0, j = n - 1; n > 0 && i < n; j = i++) {
        const auto [xi, yi] = ring[i];
        const auto [xj, yj] = ring[j];
        // The strict comparison on both ends counts a shared vertex once and skips horizontal
        // edges, so yj - yi is not zero in the division. For the edge (0,0) to (4,8) and y = 2 the
        // crossing is at x = 1: a centre at 0.5 toggles, one at 2 does not.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
      }
    }
    return in;
  };
}

CellTest PointCellsTest(const Grid& grid, const std::vector<std::pair<double, double>>& points) {
  double inverse[6];
  double gt[6];
  std::copy(grid.geotransform.begin(), grid.geotransform.end(), gt);
  if (!GDALInvGeoTransform(gt, inverse)) throw OpError(E_INVALIDARG, "The analysis grid cannot be inverted.");
  auto cells = std::make_shared<std::unordered_set<int64_t>>();
  for (auto [x, y] : points) {
    // floor, not a cast: a point at column -0.2 must become -1 and be dropped, where truncation
    // would put it in column 0.
    const double col = std::floor(inverse[0] + x * inverse[1] + y * inverse[2]);
    const double row = std::floor(inverse[3] + x * inverse[4] + y * inverse[5]);
    // Written as a negated range so that NaN is dropped too, and done before the casts, which need
    // values in range.
    if (!(col >= 0 && col < grid.cols && row >= 0 && row < grid.rows)) continue;
    // Several points in one cell collapse into one key; with 100 columns, row 2 and column 3 give
    // 203. The returned test must build its key the same way.
    cells->insert(static_cast<int64_t>(row) * grid.cols + static_cast<int64_t>(col));
  }
  const int64_t cols = grid.cols;
  return [cells, cols](int32_t row, int32_t col, double, double) {
    return cells->count(static_cast<int64_t>(row) * cols + col) != 0;
  };
}

}  // namespace quor::raster
