/*
 * Spreads the weights of points and lines over a grid and returns densities per area unit, as one
 * row-major array of doubles. Each of the four public functions checks its arguments, works out a
 * constant scale, then adds every feature's share to the cells near it, so overlapping features
 * sum up and untouched cells stay 0. The line functions share ForCellsNearSegment, which does the
 * geometry and leaves the formula to a callback.
 */
#include "platform/host/rasterops/density/density.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor::raster {

namespace {

// The comparisons are negated so that NaN is refused along with zero and negative numbers.
void CheckArguments(const DensityGrid& g, double areaScale) {
  if (g.cols <= 0 || g.rows <= 0 || !(g.cell > 0) || !std::isfinite(g.cell))
    throw OpError(E_INVALIDARG, "The output grid has no cells.");
  if (!(areaScale > 0) || !std::isfinite(areaScale))
    throw OpError(E_INVALIDARG, "The area unit scale factor must be a number above 0.");
}

void CheckRadius(double radius) {
  if (!(radius > 0) || !std::isfinite(radius)) throw OpError(E_INVALIDARG, "The search radius must be above 0.");
}

// The quartic kernel's constant 3 / (pi r^2), per area unit.
double KernelScale(const DensityGrid& g, double radius, double areaScale) {
  // The checks run before the division by the squared radius. The scale factor is a length, hence
  // squared for an area: with radius 1000 and factor 1000, a point of weight 1 peaks at 3 / pi,
  // about 0.955.
  CheckArguments(g, areaScale);
  CheckRadius(radius);
  return 3.0 / (std::numbers::pi * radius * radius) * areaScale * areaScale;
}

// Widens both factors before multiplying, since 50,000 by 50,000 cells overflows 32 bits. Call it
// after CheckArguments, as a negative size would turn into a huge one.
std::vector<double> Cells(const DensityGrid& g) {
  return std::vector<double>(static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows), 0.0);
}

// Columns and rows whose centres may lie within r of the box.
struct Span {
  int32_t c0, c1, r0, r1;
  bool Empty() const { return c0 > c1 || r0 > r1; }
};
// Inverts the cell centre formula, rounding inwards at both ends. With left 0, cell size 10, x =
// 22 and r = 10, the columns are 1 to 2, with centres 15 and 25. Rows are counted down from the
// top, so ymax gives the first row. The clamp keeps one step outside the grid on either side, so a
// box wholly off the grid yields an empty span.
Span CellsNear(const DensityGrid& g, double xmin, double ymin, double xmax, double ymax, double r) {
  // Clamped as doubles first: a far point must not overflow the cast.
  auto index = [](double v, int32_t n) { return static_cast<int32_t>(std::clamp(v, -1.0, static_cast<double>(n))); };
  return {std::max(0, index(std::ceil((xmin - r - g.left) / g.cell - 0.5), g.cols)),
          std::min(g.cols - 1, index(std::floor((xmax + r - g.left) / g.cell - 0.5), g.cols)),
          std::max(0, index(std::ceil((g.top - ymax - r) / g.cell - 0.5), g.rows)),
          std::min(g.rows - 1, index(std::floor((g.top - ymin + r) / g.cell - 0.5), g.rows))};
}

// Calls f(index, u0, u1, h2) for every cell whose centre lies within r of
// the segment: u0..u1 the stretch of the segment (along it, measured from
// the foot of the centre's perpendicular) within r, h2 the squared
// distance of the centre from the segment's line.
template <class F>
void ForCellsNearSegment(const DensityGrid& g, double x1, double y1, double x2, double y2, double r, F&& f) {
  const double len = std::hypot(x2 - x1, y2 - y1);
  // A segment without length has no direction to divide by and adds nothing.
  if (!(len > 0) || !std::isfinite(len)) return;
  const double ux = (x2 - x1) / len, uy = (y2 - y1) / len;
  const Span s = CellsNear(g, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), r);
  if (s.Empty()) return;
  const double r2 = r * r;
  for (int32_t row = s.r0; row <= s.r1; ++row) {
    const double vy = g.CenterY(row) - y1;
    for (int32_t col = s.c0; col <= s.c1; ++col) {
      const double vx = g.CenterX(col) - x1;
      // t0 is how far along the segment the perpendicular from the centre meets its line. Since
      // the direction has length 1, cross is the signed distance from that line.
      const double t0 = vx * ux + vy * uy;
      const double cross = vx * uy - vy * ux;
      const double h2 = cross * cross;
      if (h2 >= r2) continue;
      const double w = std::sqrt(r2 - h2);
      // Cuts the chord inside the circle to the segment's ends. For a segment from (0,0) to
      // (10,0), centre (8,3) and r = 5: t0 = 8 and w = 4, so a = -4 and b = 2, a stretch of 6.
      const double a = std::max(-t0, -w), b = std::min(len - t0, w);
      if (a >= b) continue;
      f(static_cast<size_t>(row) * static_cast<size_t>(g.cols) + static_cast<size_t>(col), a, b, h2);
    }
  }
}

}  // namespace

std::vector<double> KernelDensityOfPoints(const std::vector<DensityPoint>& points, const DensityGrid& g, double radius,
                                          double areaScale, Progress* progress) {
  const double scale = KernelScale(g, radius, areaScale);
  std::vector<double> out = Cells(g);
  const double r2 = radius * radius;
  if (progress) progress->SetSteps(static_cast<int64_t>(points.size()));
  for (const DensityPoint& p : points) {
    if (progress) progress->Step();
    const Span s = CellsNear(g, p.x, p.y, p.x, p.y, radius);
    if (s.Empty()) continue;
    for (int32_t row = s.r0; row <= s.r1; ++row) {
      const double dy = g.CenterY(row) - p.y;
      for (int32_t col = s.c0; col <= s.c1; ++col) {
        const double dx = g.CenterX(col) - p.x;
        const double q = 1.0 - (dx * dx + dy * dy) / r2;
        // The span is a rectangle, so its corners can lie beyond the radius. Without this test,
        // squaring a negative q would add density there. At half the radius q is 0.75 and the
        // factor 0.5625.
        if (q <= 0) continue;
        out[static_cast<size_t>(row) * static_cast<size_t>(g.cols) + static_cast<size_t>(col)] +=
            p.weight * scale * q * q;
      }
    }
  }
  return out;
}

std::vector<double> KernelDensityOfLines(const std::vector<DensityLine>& lines, const DensityGrid& g, double radius,
                                         double areaScale, Progress* progress) {
  const double scale = KernelScale(g, radius, areaScale);
  std::vector<double> out = Cells(g);
  const double r2 = radius * radius;
  if (progress) progress->SetSteps(static_cast<int64_t>(lines.size()));
  for (const DensityLine& line : lines) {
    if (progress) progress->Step();
    // Coordinates lie flat as x, y pairs, and i points at the x of a segment's end vertex. A line
    // of fewer than two vertices adds nothing.
    for (size_t i = 2; i + 1 < line.xy.size(); i += 2) {
      ForCellsNearSegment(g, line.xy[i - 2], line.xy[i - 1], line.xy[i], line.xy[i + 1], radius,
                          [&](size_t cell, double a, double b, double h2) {
                            // The integral of (A - u^2 / r^2)^2 over a..b, A = 1 - h^2 / r^2.
                            const double A = 1.0 - h2 / r2;
                            // The antiderivative gives the exact integral along the stretch, with
                            // no sampling. For a line through the centre that crosses the whole
                            // circle, A = 1 and F(r) = 8r / 15, so the integral is 16r / 15.
                            auto F = [&](double u) {
                              const double u2 = u * u;
                              return u * (A * A - 2.0 * A * u2 / (3.0 * r2) + u2 * u2 / (5.0 * r2 * r2));
                            };
                            out[cell] += line.weight * scale * (F(b) - F(a));
                          });
    }
  }
  return out;
}

std::vector<double> PointDensity(const std::vector<DensityPoint>& points, const DensityGrid& g, const Neighborhood& n,
                                 double areaScale, Progress* progress) {
  CheckArguments(g, areaScale);
  const Kernel k = BuildKernel(n, g.cell, g.cell);
  // Sums the weights, or counts the cells if the kernel has none, to get the neighborhood's area
  // in cells. A 3 by 3 kernel with cell size 10 covers 900, so with factor 1000 a point of weight
  // 1 adds about 1111.1 to each cell it reaches.
  double covered = 0;
  for (size_t i = 0; i < k.Size(); ++i) covered += k.weighted ? k.weight[i] : 1.0;
  if (!(covered > 0)) throw OpError(E_INVALIDARG, "The neighborhood covers no area.");
  const double scale = areaScale * areaScale / (covered * g.cell * g.cell);
  std::vector<double> out = Cells(g);
  if (progress) progress->SetSteps(static_cast<int64_t>(points.size()));
  for (const DensityPoint& p : points) {
    if (progress) progress->Step();
    ForEachCellReached(p, g, k, [&](size_t cell, size_t i) {
      out[cell] += p.weight * (k.weighted ? k.weight[i] : 1.0) * scale;
    });
  }
  return out;
}

// Adds the length of line inside the circle around each centre, times the line's weight, without
// any falloff by distance. With radius 1000 and factor 1000, a line of weight 1 straight through a
// centre has 2000 inside and gives 2 / pi, about 0.637.
std::vector<double> LineDensity(const std::vector<DensityLine>& lines, const DensityGrid& g, double radius,
                                double areaScale, Progress* progress) {
  CheckArguments(g, areaScale);
  CheckRadius(radius);
  std::vector<double> out = Cells(g);
  // Length in the area unit's side over area in area units.
  const double scale = areaScale / (std::numbers::pi * radius * radius);
  if (progress) progress->SetSteps(static_cast<int64_t>(lines.size()));
  for (const DensityLine& line : lines) {
    if (progress) progress->Step();
    for (size_t i = 2; i + 1 < line.xy.size(); i += 2)
      ForCellsNearSegment(g, line.xy[i - 2], line.xy[i - 1], line.xy[i], line.xy[i + 1], radius,
                          [&](size_t cell, double a, double b, double) { out[cell] += line.weight * (b - a) * scale; });
  }
  return out;
}

}  // namespace quor::raster
