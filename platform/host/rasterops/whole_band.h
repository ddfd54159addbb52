#pragma once
// One band read whole, and a raster written cell by cell from a function of
// the cell: the operations whose cells reach into any block (neighbourhoods,
// flow paths, regions) share these.
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/type_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace quor::raster {

struct WholeBand {
  Grid grid;
  TypedInput type;
  std::vector<double> values;
  std::vector<uint8_t> valid;
  size_t At(int32_t col, int32_t row) const { return static_cast<size_t>(row) * grid.cols + col; }
  size_t Cells() const { return values.size(); }
};

inline WholeBand ReadWhole(const Operand& input, const RunOptions& options, PassProgress pass = {0, 2}) {
  if (!input.IsRaster()) throw OpError(E_INVALIDARG, "This operation takes a raster, not a constant.");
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
      options, pass);
  return b;
}

// Only where the raster has data (1) or NoData (0), at a ninth of a whole
// band's memory.
inline std::vector<uint8_t> ReadValidity(const Operand& input, const RunOptions& options, PassProgress pass = {0, 2}) {
  if (!input.IsRaster()) throw OpError(E_INVALIDARG, "This operation takes a raster, not a constant.");
  const Grid grid = ResolveGrid(std::span(&input, 1), options);
  std::vector<uint8_t> valid(static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows));
  ScanBlocks(
      std::span(&input, 1),
      [&](int, const BlockWindow& w, std::span<const InputBlock> in) {
        std::copy_n(in[0].valid, w.Count(), valid.begin() + w.firstCell);
      },
      options, pass);
  return valid;
}

// Scratch lists of one block's worker.
struct Gathered {
  std::vector<double> values, weights;
};

// The pass of both writers below: an output of t on the grid, a step of
// progress a row, kernel(window, block, progress) filling each block.
template <class K>
void WriteBlocks(const Grid& grid, const OutType& t, const OutputTarget& out, RunOptions o, PassProgress pass,
                 K kernel) {
  o.grid = grid;
  Progress progress(o, pass);
  progress.SetSteps(grid.rows);
  EvaluateSpec spec;
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  spec.progress = &progress;
  spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock b) { kernel(w, b, progress); };
  EvaluateBlocks(spec, o, pass);
}

// Writes cell by cell what value(col, row, scratch) gives (NaN: NoData) on
// the grid; blocks run in parallel, each with scratch of its own. A step
// of progress is a row; cancel is polled each row, and every cellsPerPoll
// cells too when that is above 0 (where one cell gathers millions, as a
// large neighbourhood does).
template <class F>
void WriteCells(const Grid& grid, const OutType& t, const OutputTarget& out, const RunOptions& options,
                PassProgress pass, F value, int32_t cellsPerPoll = 0) {
  WriteBlocks(grid, t, out, options, pass, [&](const BlockWindow& w, OutputBlock o, Progress& progress) {
    Gathered g;
    for (int32_t r = 0; r < w.rows; ++r, progress.Advance()) {
      progress.ThrowIfPolledCancelled();
      int32_t untilPoll = cellsPerPoll;
      for (int32_t c = 0; c < w.cols; ++c) {
        // Never 0 again when cellsPerPoll is 0.
        if (--untilPoll == 0) {
          progress.ThrowIfPolledCancelled();
          untilPoll = cellsPerPoll;
        }
        const size_t i = static_cast<size_t>(r) * w.cols + c;
        const double v = value(c, w.row0 + r, g);
        o.values[i] = v;
        o.valid[i] = std::isnan(v) ? 0 : 1;
      }
    }
  });
}

// Writes a row at a time what row(r, cells) puts in the row's grid.cols
// cells (NaN: NoData), blocks of rowsPerBlock rows in parallel: small
// blocks keep the workers' buffers small where the values come from
// elsewhere than the pass's inputs. A step of progress is a row; cancel is
// polled each row.
template <class F>
void WriteRows(const Grid& grid, const OutType& t, const OutputTarget& out, const RunOptions& options,
               PassProgress pass, F row, int32_t rowsPerBlock = 16) {
  RunOptions o = options;
  if (o.blockRows <= 0) o.blockRows = rowsPerBlock;
  WriteBlocks(grid, t, out, o, pass, [&](const BlockWindow& w, OutputBlock b, Progress& progress) {
    for (int32_t r = 0; r < w.rows; ++r, progress.Advance()) {
      progress.ThrowIfPolledCancelled();
      const size_t at = static_cast<size_t>(r) * w.cols;
      row(w.row0 + r, b.values + at);
      for (int32_t c = 0; c < w.cols; ++c) b.valid[at + c] = std::isnan(b.values[at + c]) ? 0 : 1;
    }
  });
}

// A whole grid of values (NaN: NoData) written as it is.
inline void WriteWhole(const Grid& grid, const OutType& t, const std::vector<double>& cells, const OutputTarget& out,
                       const RunOptions& options, PassProgress pass = {1, 2}) {
  WriteCells(grid, t, out, options, pass,
             [&](int32_t c, int32_t r, Gathered&) { return cells[static_cast<size_t>(r) * grid.cols + c]; });
}

// The band's cells, NaN where NoData.
inline std::vector<double> CellsOf(const WholeBand& b) {
  std::vector<double> cells(b.Cells());
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i] = b.valid[i] ? b.values[i] : std::numeric_limits<double>::quiet_NaN();
  return cells;
}

// Writes cells (NaN: NoData) on the band's grid in the type that keeps the
// band's own values, for results that take their values from the band.
inline OpResult WriteLike(const WholeBand& b, const Grid& grid, const std::vector<double>& cells,
                          const OutputTarget& out, const RunOptions& options, PassProgress pass = {1, 2}) {
  const OutType t = ValueSelecting(std::span(&b.type, 1));
  WriteWhole(grid, t, cells, out, options, pass);
  return ResultOf(t);
}

// Labels the connected groups of cells where member(cell, from) holds (from:
// the neighbour it is reached from, or the cell itself at a group's start),
// 1.. in scan order of each group's first cell; 0 elsewhere. eight: the
// diagonal neighbours connect too.
template <class Member>
std::vector<int32_t> LabelGroups(const Grid& g, Member member, bool eight = true) {
  static constexpr int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  const size_t n = static_cast<size_t>(g.cols) * g.rows;
  std::vector<int32_t> label(n, 0);
  int32_t next = 0;
  std::vector<int64_t> stack;
  for (size_t s = 0; s < n; ++s) {
    if (label[s] || !member(static_cast<int64_t>(s), static_cast<int64_t>(s))) continue;
    label[s] = ++next;
    stack.assign(1, static_cast<int64_t>(s));
    while (!stack.empty()) {
      const int64_t i = stack.back();
      stack.pop_back();
      for (int k = 0; k < 8; ++k) {
        if (!eight && (k & 1)) continue;  // odd: the diagonals
        const int64_t c = i % g.cols + dx[k], r = i / g.cols + dy[k];
        if (c < 0 || r < 0 || c >= g.cols || r >= g.rows) continue;
        const int64_t j = r * g.cols + c;
        if (label[j] || !member(j, i)) continue;
        label[j] = next;
        stack.push_back(j);
      }
    }
  }
  return label;
}

}  // namespace quor::raster
