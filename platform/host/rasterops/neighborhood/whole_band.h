#pragma once
// A band read whole and an output written cell by cell, for operations whose
// cell value looks at neighbours that may lie in any block.
#include "platform/host/rasterops/local_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quor::raster {

// One band read whole: the neighbourhood of a cell may reach into any block.
struct WholeBand {
  Grid grid;
  TypedInput type;
  std::vector<double> values;
  std::vector<uint8_t> valid;
  size_t At(int32_t col, int32_t row) const { return static_cast<size_t>(row) * grid.cols + col; }
};

inline WholeBand ReadWhole(const Operand& input, const RunOptions& options) {
  if (!input.IsRaster()) throw OpError(E_INVALIDARG, "A neighborhood operation takes a raster, not a constant.");
  WholeBand b;
  b.grid = ResolveGrid(std::span(&input, 1), options);
  b.type = DescribeAll(std::span(&input, 1))[0];
  const size_t cells = static_cast<size_t>(b.grid.cols) * static_cast<size_t>(b.grid.rows);
  b.values.resize(cells);
  b.valid.resize(cells);
  ScanBlocks(
      std::span(&input, 1),
      [&](int, const BlockWindow& w, std::span<const InputBlock> in) {
        std::copy_n(in[0].values, w.Count(), b.values.begin() + w.firstCell);
        std::copy_n(in[0].valid, w.Count(), b.valid.begin() + w.firstCell);
      },
      options, {0, 2});
  return b;
}

// Scratch lists of one block's worker.
struct Gathered {
  std::vector<double> values, weights;
};

// Writes cell by cell what value(col, row, scratch) gives (NaN: NoData) on
// the grid; blocks run in parallel, each with scratch of its own.
template <class F>
void WriteCells(const Grid& grid, const OutType& t, const OutputTarget& out, const RunOptions& options,
                PassProgress pass, F value) {
  EvaluateSpec spec;
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock o) {
    Gathered g;
    for (int32_t r = 0; r < w.rows; ++r)
      for (int32_t c = 0; c < w.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * w.cols + c;
        const double v = value(c, w.row0 + r, g);
        o.values[i] = v;
        o.valid[i] = std::isnan(v) ? 0 : 1;
      }
  };
  RunOptions o = options;
  o.grid = grid;
  EvaluateBlocks(spec, o, pass);
}

}  // namespace quor::raster
