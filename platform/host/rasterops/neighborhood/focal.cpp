/*
 * Computes one statistic per window of cells and writes it in the type StatisticType picks. Focal
 * and block statistics both start from a NeighborhoodRun, which reads the band whole and lays the
 * kernel on its grid; its At gathers one window and leaves the calculation to
 * NeighborhoodStatistic, except for unweighted sums and means well inside the raster. Aggregate
 * gathers its square tiles itself and shares the type rule and the statistic. The statistic code
 * is checked before the band is read.
 */
#include "platform/host/rasterops/neighborhood/focal.h"

#include "platform/host/rasterops/whole_band.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Chooses the type by what the statistic can yield: those that divide get the float type, a count
// gets S32, and those that return one of the input values fall out of the switch to the
// value-selecting rule.
OutType StatisticType(CellStatistic s, const TypedInput& in, bool weighted) {
  std::span<const TypedInput> one(&in, 1);
  switch (s) {
    case CellStatistic::Mean:
    case CellStatistic::Median:
    case CellStatistic::Std: return {FloatType(one), std::nullopt};
    case CellStatistic::Sum:
      // Weights may be fractions, so even a sum of integers can leave the integers.
      if (weighted) return {FloatType(one), std::nullopt};
      return {IntegerOrFloat(one), std::nullopt};
    case CellStatistic::Range: return {IntegerOrFloat(one), std::nullopt};
    case CellStatistic::Variety: return {PixelType::S32, std::nullopt};
    case CellStatistic::Majority:
    case CellStatistic::Maximum:
    case CellStatistic::Minimum:
    case CellStatistic::Minority: break;
  }
  return ValueSelecting(one);
}

// The range test comes before the cast, so the switches on the enum meet known codes only.
CellStatistic CheckStatistic(int32_t statistic) {
  if (statistic < 1 || statistic > 10)
    throw OpError(E_INVALIDARG, "The statistics type " + std::to_string(statistic) + " is not known.");
  return static_cast<CellStatistic>(statistic);
}

// Elements 1 and 5 of the geotransform are the cell width and height. The height may be negative
// on a north-up grid; BuildKernel takes absolute values.
Kernel KernelOn(const Neighborhood& n, const Grid& g) {
  return BuildKernel(n, g.geotransform[1], g.geotransform[5]);
}

// The runs of equal values of a sorted list, by count: the most (or least)
// frequent, ties to the smallest value.
double ByCount(const std::vector<double>& sorted, bool most) {
  double best = kNaN;
  size_t bestCount = 0;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    const size_t count = j - i;
    // The strict comparisons keep the earlier, smaller value on a tie: for 1 1 2 2 3 the most
    // frequent is 1 and the least frequent 3. The test for 0 lets the first run in; without it the
    // search for the least frequent would never start, as no count is below 0.
    if (bestCount == 0 || (most ? count > bestCount : count < bestCount)) {
      best = sorted[i];
      bestCount = count;
    }
    i = j;
  }
  return best;
}

}  // namespace

// Weights are paired with values by index. The branches that reorder v are those that ignore
// weights, so the pairing holds wherever it is used.
double NeighborhoodStatistic(CellStatistic s, std::vector<double>& v, const std::vector<double>* weights) {
  if (v.empty()) return kNaN;
  const bool weighed = weights && (s == CellStatistic::Mean || s == CellStatistic::Std || s == CellStatistic::Sum);
  auto w = [&](size_t i) { return weighed ? (*weights)[i] : 1.0; };
  switch (s) {
    case CellStatistic::Maximum: return *std::max_element(v.begin(), v.end());
    case CellStatistic::Minimum: return *std::min_element(v.begin(), v.end());
    case CellStatistic::Range: {
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      return *hi - *lo;
    }
    case CellStatistic::Sum:
    case CellStatistic::Mean:
    case CellStatistic::Std: {
      double sum = 0, total = 0;
      for (size_t i = 0; i < v.size(); ++i) {
        sum += w(i) * v[i];
        total += w(i);
      }
      // Returned ahead of the zero test: a sum exists even when the weights cancel out, while a
      // mean would divide by 0.
      if (s == CellStatistic::Sum) return sum;
      if (total == 0) return kNaN;
      const double mean = sum / total;
      if (s == CellStatistic::Mean) return mean;
      double ss = 0;
      for (size_t i = 0; i < v.size(); ++i) ss += w(i) * (v[i] - mean) * (v[i] - mean);
      // Divides by the total weight, not by one less: 2 and 4 have mean 3, squares summing to 2,
      // and so a deviation of 1. Negative weights can push the quotient below 0, which the max
      // keeps away from the square root.
      return std::sqrt(std::max(0.0, ss / total));
    }
    case CellStatistic::Median: {
      const size_t m = v.size() / 2;
      // A partial sort is enough: everything before position m is then no larger than v[m], so for
      // an even count the lower middle value is the maximum of the front part. 4 1 3 2 gives m =
      // 2, upper 3, lower 2 and a median of 2.5.
      std::nth_element(v.begin(), v.begin() + m, v.end());
      const double upper = v[m];
      if (v.size() % 2) return upper;
      return (*std::max_element(v.begin(), v.begin() + m) + upper) / 2.0;
    }
    case CellStatistic::Majority:
    case CellStatistic::Minority:
    case CellStatistic::Variety: {
      // Both followers need equal values side by side: ByCount measures runs, and unique drops
      // only adjacent repeats.
      std::sort(v.begin(), v.end());
      if (s != CellStatistic::Variety) return ByCount(v, s == CellStatistic::Majority);
      return static_cast<double>(std::unique(v.begin(), v.end()) - v.begin());
    }
  }
  return kNaN;
}

namespace {

// What focal and block statistics start from: the statistic, the band, the
// kernel on its grid and the output type.
struct NeighborhoodRun {
  // Members are initialised in the order declared here, and each of the first four may use those
  // before it: the kernel needs the band's grid, the type needs the statistic, band and kernel.
  // Reordering them would read uninitialised members.
  CellStatistic statistic;
  WholeBand band;
  Kernel kernel;
  OutType type;
  std::vector<int64_t> step;  // each kernel cell's offset in the band's cell list

  NeighborhoodRun(const Operand& input, const Neighborhood& n, int32_t code, const RunOptions& options)
      : statistic(CheckStatistic(code)),
        band(ReadWhole(input, options)),
        kernel(KernelOn(n, band.grid)),
        type(StatisticType(statistic, band.type, kernel.weighted)) {
    // On a band 100 columns wide, the cell one row down and one column left (dx -1, dy 1) has the
    // offset 99.
    for (size_t j = 0; j < kernel.Size(); ++j) step.push_back(int64_t{kernel.dy[j]} * band.grid.cols + kernel.dx[j]);
  }

  // The statistic of the kernel's cells around (col, row), which need not
  // lie inside the raster.
  double At(int32_t col, int32_t row, bool ignoreNoData, Gathered& g) const {
    // Tests the kernel's bounding box, not its single cells. With a box 3 wide and left = 1, col
    // must run from 1 to the column count less 2.
    const bool inside = col >= kernel.left && row >= kernel.top &&
                        col - kernel.left + kernel.cols <= band.grid.cols &&
                        row - kernel.top + kernel.rows <= band.grid.rows;
    if (inside && !kernel.weighted) {
      // The usual case, without edge tests; sums and extremes need no list.
      const int64_t centre = int64_t{row} * band.grid.cols + col;
      if (statistic == CellStatistic::Mean || statistic == CellStatistic::Sum) {
        double sum = 0;
        size_t count = 0;
        for (int64_t d : step) {
          const size_t i = static_cast<size_t>(centre + d);
          if (!band.valid[i]) {
            if (!ignoreNoData) return kNaN;
            continue;
          }
          sum += band.values[i];
          ++count;
        }
        if (count == 0) return kNaN;
        return statistic == CellStatistic::Sum ? sum : sum / static_cast<double>(count);
      }
      // Clearing keeps the capacity, so a Gathered passed in again for the next cell needs no new
      // allocation.
      g.values.clear();
      for (int64_t d : step) {
        const size_t i = static_cast<size_t>(centre + d);
        if (!band.valid[i]) {
          if (!ignoreNoData) return kNaN;
          continue;
        }
        g.values.push_back(band.values[i]);
      }
      return NeighborhoodStatistic(statistic, g.values, nullptr);
    }
    g.values.clear();
    g.weights.clear();
    for (size_t j = 0; j < kernel.Size(); ++j) {
      const int32_t x = col + kernel.dx[j], y = row + kernel.dy[j];
      // Cells beyond the raster are left out whatever ignoreNoData says; only NoData inside the
      // raster can turn the result into NaN.
      if (x < 0 || y < 0 || x >= band.grid.cols || y >= band.grid.rows) continue;
      const size_t i = band.At(x, y);
      if (!band.valid[i]) {
        if (!ignoreNoData) return kNaN;
        continue;
      }
      g.values.push_back(band.values[i]);
      g.weights.push_back(kernel.weight[j]);
    }
    return NeighborhoodStatistic(statistic, g.values, kernel.weighted ? &g.weights : nullptr);
  }
};

}  // namespace

OpResult FocalStatistics(const Operand& input, const Neighborhood& n, int32_t statistic, bool ignoreNoData,
                         const OutputTarget& out, const RunOptions& options) {
  const NeighborhoodRun run(input, n, statistic, options);
  // A cell gathers its whole kernel: a large one is polled about every 10^5 cells gathered.
  const size_t gathered = run.kernel.Size();
  // Kernels under 4096 cells pass 0. Above that, 10,000 cells give 10, and 4,000,000 would divide
  // down to 0, which the max lifts to 1.
  const auto perPoll = gathered < 4096 ? 0 : static_cast<int32_t>(std::max<size_t>(1, 100000 / gathered));
  WriteCells(
      run.band.grid, run.type, out, options, {1, 2},
      [&](int32_t c, int32_t r, Gathered& g) { return run.At(c, r, ignoreNoData, g); }, perPoll);
  return ResultOf(run.type);
}

// Calculates each tile once up front, then lets every output cell look up its tile, so the cost
// does not grow with the number of cells sharing a value.
OpResult BlockStatistics(const Operand& input, const Neighborhood& n, int32_t statistic, bool ignoreNoData,
                         const OutputTarget& out, const RunOptions& options) {
  const NeighborhoodRun run(input, n, statistic, options);
  const Kernel& k = run.kernel;
  const int32_t cols = run.band.grid.cols, rows = run.band.grid.rows;
  // Rounds up so that a partial tile at the east or south edge counts: 10 columns in tiles of 3
  // make (10 + 2) / 3 = 4.
  const int32_t tilesX = (cols + k.cols - 1) / k.cols, tilesY = (rows + k.rows - 1) / k.rows;
  // Each tile is the kernel's bounding box, its top left on the tile's.
  std::vector<double> tile(static_cast<size_t>(tilesX) * tilesY);
  Gathered g;
  // Adding left and top moves from the tile's corner to the kernel's centre cell. In the 10-column
  // example the fourth tile is centred on column 10, already outside, and At uses just column 9 of
  // its columns 9 to 11.
  for (int32_t ty = 0; ty < tilesY; ++ty)
    for (int32_t tx = 0; tx < tilesX; ++tx)
      tile[static_cast<size_t>(ty) * tilesX + tx] = run.At(tx * k.cols + k.left, ty * k.rows + k.top, ignoreNoData, g);
  WriteCells(run.band.grid, run.type, out, options, {1, 2}, [&](int32_t c, int32_t r, Gathered&) {
    return tile[static_cast<size_t>(r / k.rows) * tilesX + c / k.cols];
  });
  return ResultOf(run.type);
}

OpResult Aggregate(const Operand& input, int32_t factor, int32_t statistic, bool expand, bool ignoreNoData,
                   const OutputTarget& out, const RunOptions& options) {
  const CellStatistic s = CheckStatistic(statistic);
  if (s != CellStatistic::Sum && s != CellStatistic::Maximum && s != CellStatistic::Mean &&
      s != CellStatistic::Median && s != CellStatistic::Minimum)
    throw OpError(E_INVALIDARG, "Aggregate takes SUM, MAXIMUM, MEAN, MEDIAN or MINIMUM.");
  if (factor < 1) throw OpError(E_INVALIDARG, "The cell factor must be a whole number above 0.");
  WholeBand b = ReadWhole(input, options);
  const int32_t cols = b.grid.cols, rows = b.grid.rows;
  Grid coarse = b.grid;
  // 64-bit: a factor near the 32-bit limit must not wrap.
  auto cells = [&](int32_t n) {
    // 10 cells at a factor of 4 make 3 with expand and 2 without.
    return static_cast<int32_t>(expand ? (int64_t{n} + factor - 1) / factor : int64_t{n} / factor);
  };
  coarse.cols = cells(cols);
  coarse.rows = cells(rows);
  // Without expand, a factor larger than either side divides down to 0 cells.
  if (coarse.cols < 1 || coarse.rows < 1)
    throw OpError(E_INVALIDARG, "The cell factor " + std::to_string(factor) + " exceeds the raster's " +
                                    std::to_string(cols) + " x " + std::to_string(rows) + " cells.");
  // Scales the cell size and rotation terms only. Elements 0 and 3, the origin, stay, so the
  // coarse grid keeps the same top left corner.
  for (int i : {1, 2, 4, 5}) coarse.geotransform[i] *= factor;
  const OutType t = StatisticType(s, b.type, false);
  RunOptions o = options;
  o.mask.reset();  // applied to the input already; the output is on another grid
  WriteCells(coarse, t, out, o, {1, 2}, [&](int32_t c, int32_t r, Gathered& g) {
    auto& values = g.values;
    values.clear();
    const int64_t y0 = int64_t{r} * factor, x0 = int64_t{c} * factor;
    // The min cuts a partial edge tile off at the raster, so its statistic covers the cells that
    // exist.
    for (int64_t y = y0; y < std::min<int64_t>(rows, y0 + factor); ++y)
      for (int64_t x = x0; x < std::min<int64_t>(cols, x0 + factor); ++x) {
        const size_t i = b.At(static_cast<int32_t>(x), static_cast<int32_t>(y));
        if (b.valid[i]) values.push_back(b.values[i]);
        else if (!ignoreNoData) return kNaN;
      }
    // A tile whose cells are all NoData arrives here empty when NoData is ignored, and the
    // statistic of an empty list is NaN.
    return NeighborhoodStatistic(s, values, nullptr);
  });
  return ResultOf(t);
}

}  // namespace quor::raster
