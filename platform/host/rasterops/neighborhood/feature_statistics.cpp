/*
 * Computes, for each cell of a grid, a statistic of the values of nearby points or lines. Both
 * entry points work in two passes: they first collect into a list per cell what reaches it, then
 * reduce each list to one number. Points contribute their bare value through a neighbourhood
 * kernel, while lines contribute a value with the length that falls inside a circle around the
 * cell centre. All lists are held at once, so memory grows with the number of cells and with how
 * many features reach each.
 */
#include "platform/host/rasterops/neighborhood/feature_statistics.h"

#include "platform/host/rasterops/neighborhood/focal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void CheckGrid(const DensityGrid& g) {
  // Written as !(cell > 0) so that a NaN cell size is refused too.
  if (g.cols <= 0 || g.rows <= 0 || !(g.cell > 0) || !std::isfinite(g.cell))
    throw OpError(E_INVALIDARG, "The output grid has no cells.");
}

size_t CellIndex(const DensityGrid& g, int64_t c, int64_t r) {
  return static_cast<size_t>(r) * static_cast<size_t>(g.cols) + static_cast<size_t>(c);
}

// A value and the length of its line near one cell.
struct Piece {
  double value, length;
};

// The statistic of a cell's pieces.
double LineStatistic(int32_t statistic, std::vector<Piece>& pieces) {
  double total = 0;
  for (const Piece& p : pieces) total += p.length;
  // Answered before the empty test, so a cell without lines gets length 0 where the other
  // statistics give NaN.
  if (statistic == kLineLengthStatistic) return total;
  if (pieces.empty() || !(total > 0)) return kNaN;
  // Reorders the caller's list. The extremes, the range and the median below rely on this
  // ascending order.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.value < b.value; });
  switch (statistic) {
    case 3: {
      double sum = 0;
      for (const Piece& p : pieces) sum += p.value * p.length;
      return sum / total;
    }
    case 2: return pieces.back().value;
    case 5: return pieces.front().value;
    case 7: return pieces.back().value - pieces.front().value;
    case 4: {
      // Walks up the values until half the length is covered. With lengths 2, 3 and 1 for values
      // 1, 5 and 9, half is 3; the sum goes 2, then 5, so the median is 5.
      double below = 0;
      for (const Piece& p : pieces) {
        below += p.length;
        if (below >= total / 2) return p.value;
      }
      return pieces.back().value;
    }
    case 1:
    case 6:
    case 10: {
      // Lengths are merged by value, so lines sharing a value count together: value 4 with lengths
      // 2 and 2 beats value 7 with length 3 as the majority. The map runs upward and the
      // comparison is strict, so a tie stays with the smaller value.
      std::map<double, double> byValue;
      for (const Piece& p : pieces) byValue[p.value] += p.length;
      if (statistic == 10) return static_cast<double>(byValue.size());
      double best = kNaN, bestLength = 0;
      for (auto [v, l] : byValue)
        if (std::isnan(best) || (statistic == 1 ? l > bestLength : l < bestLength)) best = v, bestLength = l;
      return best;
    }
    default: break;
  }
  throw OpError(E_INVALIDARG, "The line statistics type " + std::to_string(statistic) + " is not known.");
}

}  // namespace

double LengthWithin(double cx, double cy, double r, double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  const double len = std::hypot(dx, dy);
  if (!(len > 0) || !(r > 0)) return 0.0;
  // Along the segment from its start: the circle covers t0 +- half chord.
  const double t0 = ((cx - x1) * dx + (cy - y1) * dy) / len;
  // The distance from the centre to the segment's infinite line, signed; only its square is used.
  const double across = ((cx - x1) * dy - (cy - y1) * dx) / len;
  const double h2 = r * r - across * across;
  // The line misses the circle or just touches it.
  if (h2 <= 0) return 0.0;
  const double half = std::sqrt(h2);
  // Clips the chord to the segment; the outer max gives 0 when the chord lies beyond either end.
  // For radius 5 at (0, 0) and the segment (-10, 3) to (2, 3), t0 is 10 and half is 4, so 6..14 is
  // cut to 6..12 and the length is 6.
  return std::max(0.0, std::min(len, t0 + half) - std::max(0.0, t0 - half));
}

std::vector<double> PointStatistics(const std::vector<DensityPoint>& points, const DensityGrid& g,
                                    const Neighborhood& n, int32_t statistic) {
  CheckGrid(g);
  // Code 11 needs line lengths, so it is refused here.
  if (statistic < 1 || statistic > 10)
    throw OpError(E_INVALIDARG, "The statistics type " + std::to_string(statistic) + " is not known.");
  const Kernel k = BuildKernel(n, g.cell, g.cell);
  // The values that reach each cell, then each cell's statistic.
  std::vector<std::vector<double>> near(static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows));
  for (const DensityPoint& p : points)
    ForEachCellReached(p, g, k, [&](size_t cell, size_t) { near[cell].push_back(p.weight); });
  std::vector<double> out(near.size(), kNaN);
  for (size_t i = 0; i < near.size(); ++i)
    out[i] = NeighborhoodStatistic(static_cast<CellStatistic>(statistic), near[i], nullptr);
  return out;
}

std::vector<double> LineStatistics(const std::vector<DensityLine>& lines, const DensityGrid& g, double radius,
                                   int32_t statistic) {
  CheckGrid(g);
  if (!(radius > 0) || !std::isfinite(radius)) throw OpError(E_INVALIDARG, "The search radius must be above 0.");
  std::vector<Piece> probe;
  LineStatistic(statistic, probe);  // refuses an unknown code before the work
  std::vector<std::vector<Piece>> near(static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows));
  for (const DensityLine& line : lines) {
    double xmin = line.xy[0], xmax = xmin, ymin = line.xy[1], ymax = ymin;
    for (size_t i = 0; i + 1 < line.xy.size(); i += 2) {
      xmin = std::min(xmin, line.xy[i]), xmax = std::max(xmax, line.xy[i]);
      ymin = std::min(ymin, line.xy[i + 1]), ymax = std::max(ymax, line.xy[i + 1]);
    }
    // Columns and rows whose centres may lie within radius of the line.
    auto clampIndex = [](double v, int32_t count) {
      // Clamped while still a double, as converting one outside the integer's range is undefined.
      // The limits lie one step off the grid, so a line wholly to the left gives c1 = -1 and one
      // wholly to the right gives c0 = cols; either way the loop is empty.
      return static_cast<int64_t>(std::clamp(v, -1.0, static_cast<double>(count)));
    };
    const int64_t c0 = std::max<int64_t>(0, clampIndex(std::floor((xmin - radius - g.left) / g.cell), g.cols));
    const int64_t c1 = std::min<int64_t>(g.cols - 1, clampIndex(std::floor((xmax + radius - g.left) / g.cell), g.cols));
    // Rows count downward from the top, so the largest y gives the first row.
    const int64_t r0 = std::max<int64_t>(0, clampIndex(std::floor((g.top - ymax - radius) / g.cell), g.rows));
    const int64_t r1 = std::min<int64_t>(g.rows - 1, clampIndex(std::floor((g.top - ymin + radius) / g.cell), g.rows));
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) {
        const double cx = g.CenterX(static_cast<int32_t>(c)), cy = g.CenterY(static_cast<int32_t>(r));
        double length = 0;
        for (size_t i = 2; i + 1 < line.xy.size(); i += 2)
          length += LengthWithin(cx, cy, radius, line.xy[i - 2], line.xy[i - 1], line.xy[i], line.xy[i + 1]);
        // One piece per line and cell, its segments summed. Cells in the box that the circle test
        // rules out get nothing.
        if (length > 0) near[CellIndex(g, c, r)].push_back({line.weight, length});
      }
  }
  std::vector<double> out(near.size(), kNaN);
  for (size_t i = 0; i < near.size(); ++i) out[i] = LineStatistic(statistic, near[i]);
  return out;
}

}  // namespace quor::raster
