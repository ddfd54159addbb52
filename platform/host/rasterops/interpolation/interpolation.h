#pragma once
// Surfaces from scattered points with z values: inverse distance
// weighting, natural neighbour (Sibson), polynomial trend, regularised and
// tension splines, and ordinary and universal kriging. Cells a method
// cannot value are NaN (NoData). Formulas: docs/raster-operators.md,
// "Interpolation operator". A surface counts a step of progress (when
// given) per row and stops when it is cancelled.
#include "platform/host/rasterops/density/density.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::raster {

struct InterpPoint {
  double x = 0, y = 0, z = 0;
};

// Which points a cell uses. Variable: the count nearest, none farther than
// distance when distance > 0. Fixed: every point within distance, and the
// count nearest when fewer lie within it.
struct SearchRadius {
  bool variable = true;
  int32_t count = 12;
  double distance = 0;
};

// Points on one spot become one, at their mean z: the splines, kriging
// and the triangulation need distinct points.
std::vector<InterpPoint> MergeCoincident(const std::vector<InterpPoint>& points);

// Points by bucket, for the nearest points of a spot.
class PointIndex {
 public:
  explicit PointIndex(const std::vector<InterpPoint>& points);
  // Indexes of the points the radius takes for (x, y), nearest first.
  void Select(double x, double y, const SearchRadius& r, std::vector<int32_t>* out) const;
  // The count nearest within maxDistance (0: any), nearest first.
  void Nearest(double x, double y, size_t count, double maxDistance, std::vector<int32_t>* out) const;
  // Every point within distance, nearest first.
  void Within(double x, double y, double distance, std::vector<int32_t>* out) const;

 private:
  const std::vector<InterpPoint>& points_;
  double x0_ = 0, y0_ = 0, size_ = 1;
  int32_t cols_ = 1, rows_ = 1;
  std::vector<std::vector<int32_t>> buckets_;
};

// sum w_i z_i / sum w_i with w_i = d_i^-power over the points the radius
// takes and that no barrier line hides from the cell; a point on the cell
// centre gives its z.
std::vector<double> InverseDistance(const std::vector<InterpPoint>& points, const DensityGrid& grid, double power,
                                    const SearchRadius& radius, const std::vector<DensityLine>& barriers,
                                    Progress* progress = nullptr);

// Sibson's coordinates over the Delaunay triangulation; NaN outside the
// points' convex hull.
std::vector<double> NaturalNeighbour(const std::vector<InterpPoint>& points, const DensityGrid& grid,
                                     Progress* progress = nullptr);

// Least-squares polynomial of the given order (1 to 12) in x and y; a
// logistic trend fits log(p / (1 - p)) to z values of 0 and 1 and gives p.
// rms receives the root mean square of the residuals at the points.
std::vector<double> TrendSurface(const std::vector<InterpPoint>& points, const DensityGrid& grid, int32_t order,
                                 bool logistic, double* rms, Progress* progress = nullptr);

// The regularised (tension false) or tension spline through the count
// nearest points of each cell, with the weight tau^2 or phi^2.
std::vector<double> SplineSurface(const std::vector<InterpPoint>& points, const DensityGrid& grid, bool tension,
                                  double weight, int32_t count, Progress* progress = nullptr);

enum class VariogramModel : int32_t {
  Spherical = 1, Circular, Exponential, Gaussian, Linear, LinearDrift, QuadraticDrift
};
// gamma(h) = nugget + partialSill * g(h / range) for h > 0, gamma(0) = 0.
struct Semivariogram {
  VariogramModel model = VariogramModel::Spherical;
  double nugget = 0, partialSill = 1, range = 1;
  double Gamma(double h) const;
  // The drift terms universal kriging adds: 0 (ordinary), 2 or 5.
  int32_t DriftTerms() const;
};
// What a fit may take as given: a NaN number is fitted.
struct SemivariogramFit {
  VariogramModel model = VariogramModel::Spherical;
  double lag = std::numeric_limits<double>::quiet_NaN();
  double range = std::numeric_limits<double>::quiet_NaN();
  double partialSill = std::numeric_limits<double>::quiet_NaN();
  double nugget = std::numeric_limits<double>::quiet_NaN();
  int32_t lags = 12;
};
// The model fitted to the empirical semivariogram of the points by
// pair-count weighted least squares.
Semivariogram FitSemivariogram(const std::vector<InterpPoint>& points, const SemivariogramFit& fit,
                               Progress* progress = nullptr);

struct KrigingSurface {
  std::vector<double> prediction, variance;  // variance empty unless asked for
};
KrigingSurface Krige(const std::vector<InterpPoint>& points, const DensityGrid& grid, const Semivariogram& model,
                     const SearchRadius& radius, bool variance, Progress* progress = nullptr);

// Solves a x = b in place by Gaussian elimination with partial pivoting
// (a is n x n, row-major); false when a is singular.
bool SolveDense(std::vector<double>& a, std::vector<double>& b, size_t n);

}  // namespace quor::raster
