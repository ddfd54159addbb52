#pragma once
// Planar densities of points and lines on a grid: the quartic kernel of
// points and of lines, the count of points in a neighbourhood, and the length
// of lines within a circle. Values are per area unit: areaScale is the side
// of one area unit in map units. Cell by cell rules: docs/raster-operators.md,
// "Density operator".
#include "platform/host/rasterops/neighborhood/neighborhood.h"
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/types.h"

#include "platform/com/ptr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

struct IGeoDataset;
struct IRasterAnalysisEnvironment;
struct ISpatialReference;

namespace quor::raster {

struct DensityPoint {
  double x = 0, y = 0, weight = 1;
};
// One polyline: its vertices (x, y) in order, every path one after another
// as separate lines.
struct DensityLine {
  std::vector<double> xy;
  double weight = 1;
};

// What features give: their points (each point of a multipoint) or their
// lines (each path), each with its population, in the output reference.
struct DensityFeatures {
  std::vector<DensityPoint> points;
  std::vector<DensityLine> lines;
  double xmin = std::numeric_limits<double>::infinity(), ymin = xmin;
  double xmax = -xmin, ymax = -xmin;
  ComPtr<ISpatialReference> sr;
  void Cover(double x, double y) {
    xmin = std::min(xmin, x), ymin = std::min(ymin, y), xmax = std::max(xmax, x), ymax = std::max(ymax, y);
  }
};
enum class DensityInput { Points, Lines, Either };

// The features of a feature class or of its descriptor (whose field names
// the population: none, "NONE", "Shape", "Shape.Z", "Shape.M" or a field),
// projected into outSr when it is given. A feature without a usable
// position or population is left out. Throws OpError for features of
// another kind than wanted, or that cannot be read.
DensityFeatures ReadDensityFeatures(IGeoDataset* input, ISpatialReference* outSr, DensityInput want);

// A north-up grid: the top-left corner and square cells.
struct DensityGrid {
  int32_t cols = 0, rows = 0;
  double left = 0, top = 0, cell = 1;
  double CenterX(int32_t c) const { return left + (c + 0.5) * cell; }
  double CenterY(int32_t r) const { return top - (r + 0.5) * cell; }
};

// The cells a point counts for: calls reach(cell, i) for each cell of the
// grid (its index, row by row from the top) whose neighbourhood offset i
// holds the point's cell. A point far off the grid reaches none.
template <class Reach>
void ForEachCellReached(const DensityPoint& p, const DensityGrid& g, const Kernel& k, Reach reach) {
  const double fc = std::floor((p.x - g.left) / g.cell), fr = std::floor((g.top - p.y) / g.cell);
  if (!std::isfinite(fc) || !std::isfinite(fr) || std::fabs(fc) > 1e9 || std::fabs(fr) > 1e9) return;
  const int64_t pc = static_cast<int64_t>(fc), pr = static_cast<int64_t>(fr);
  for (size_t i = 0; i < k.Size(); ++i) {
    const int64_t c = pc - k.dx[i], r = pr - k.dy[i];
    if (c < 0 || r < 0 || c >= g.cols || r >= g.rows) continue;
    reach(static_cast<size_t>(r) * static_cast<size_t>(g.cols) + static_cast<size_t>(c), i);
  }
}

// The environment's extent and cell size when given, else the features'
// extent and its shorter side over 250.
DensityGrid GridOf(IRasterAnalysisEnvironment* env, const DensityFeatures& set);
// The cells, row by row from the top, as a 32-bit float raster; NaN cells
// are NoData.
void WriteCells(const std::vector<double>& cells, const DensityGrid& g, ISpatialReference* sr,
                const OutputTarget& target, RunOptions options, PassProgress pass = {});

// Each density below counts a step of progress (when given) per point or
// line and stops when it is cancelled.
//
// The quartic kernel 3 / (pi r^2) (1 - d^2 / r^2)^2 within r of each point,
// times its weight; the surface integrates to the sum of the weights.
std::vector<double> KernelDensityOfPoints(const std::vector<DensityPoint>& points, const DensityGrid& grid,
                                          double radius, double areaScale, Progress* progress = nullptr);
// The points' kernel integrated along each line (times its weight): the
// surface integrates to the sum of weight times length.
std::vector<double> KernelDensityOfLines(const std::vector<DensityLine>& lines, const DensityGrid& grid,
                                         double radius, double areaScale, Progress* progress = nullptr);
// The weights of the points whose cell lies in the neighbourhood of a cell,
// over the area the neighbourhood covers (its cells, weighted by a weight
// kernel's weights).
std::vector<double> PointDensity(const std::vector<DensityPoint>& points, const DensityGrid& grid,
                                 const Neighborhood& n, double areaScale, Progress* progress = nullptr);
// Weight times the length of line within radius of each cell centre, over
// the circle's area.
std::vector<double> LineDensity(const std::vector<DensityLine>& lines, const DensityGrid& grid, double radius,
                                double areaScale, Progress* progress = nullptr);

}  // namespace quor::raster
