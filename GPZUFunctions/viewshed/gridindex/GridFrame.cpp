/*
 * Fits a plane to an area's vertices and lays a square grid on it. The mean direction gives the
 * normal, the mean position the origin, and the reference direction the axes. The vertices are
 * then projected onto the plane for the extent, which ends as whole cells.
 */
#include "GPZUFunctions/viewshed/gridindex/GridFrame.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ZuGP {

namespace {

WKSPointZ UnitOrTiny(const WKSPointZ& p) {
  const double len = p.Norm(2);
  if (len > 0.0) return p / len;
  // A vertex at the centre has no direction; it must not divide by 0.
  const double m = std::numeric_limits<double>::denorm_min();
  return {m, m, m};
}

// Rounds to the nearest count: a span of 10.4 cells gives 10. The negated test also rejects NaN.
int32_t CellCount(float span, float s) {
  const float q = span / s + 0.5f;
  if (!(q >= 0.0f && q < 2147483520.0f)) throw std::length_error("grid index too large");
  return static_cast<int32_t>(q);
}

}  // namespace

GridFrame BuildGridFrame(const WKSPointZ* vertices, int32_t count, const WKSPointZ& reference, double cellAngle,
                         double loadingFactor) {
  if (count < 1 || !vertices) throw std::invalid_argument("grid index needs at least one area vertex");
  GridFrame f;
  f.cellAngle = cellAngle;
  f.cellsPerRadian = 1.0 / cellAngle;

  WKSPointZ directions, positions;
  for (int32_t i = 0; i < count; ++i) {
    directions += UnitOrTiny(vertices[i]);
    positions += vertices[i];
  }
  f.normal = directions / directions.Norm(2);
  f.origin = positions / static_cast<double>(count);

  const WKSPointZ u = reference % f.normal;
  const WKSPointZ v = f.normal % u;
  f.xAxis = u / u.Norm(2);
  f.yAxis = v / v.Norm(2);

  f.distance = f.origin * f.normal;
  // At d = 1 the plane only touches the unit sphere and c below would be 0; beyond it, NaN. One
  // vertex on the equator gives d = 1.
  if (f.distance >= 1.0) {
    f.origin = f.origin * 0.99;
    f.distance = f.origin * f.normal;
  }

  f.xAxisF[0] = static_cast<float>(f.xAxis.X);
  f.xAxisF[1] = static_cast<float>(f.xAxis.Y);
  f.xAxisF[2] = static_cast<float>(f.xAxis.Z);
  f.yAxisF[0] = static_cast<float>(f.yAxis.X);
  f.yAxisF[1] = static_cast<float>(f.yAxis.Y);
  f.yAxisF[2] = static_cast<float>(f.yAxis.Z);
  f.xAxis = {f.xAxisF[0], f.xAxisF[1], f.xAxisF[2]};
  f.yAxis = {f.yAxisF[0], f.yAxisF[1], f.yAxisF[2]};

  WKSEnvelope env;
  for (int32_t i = 0; i < count; ++i) {
    const WKSPointZ& p = vertices[i];
    const WKSPointZ delta = p * (f.distance / (f.normal * p)) - f.origin;
    env.AddPoint(delta * f.xAxis, delta * f.yAxis);
  }

  const double c = std::sqrt(1.0 - f.distance * f.distance);
  const double alpha = std::asin(c);
  // c is the radius of the circle where the plane cuts the unit sphere; the difference is one cell
  // angle's length just inside that rim. For d = 0.6, c is 0.8 and a small angle gives about 1.67
  // times itself.
  f.cellSize = static_cast<float>((c - f.distance * std::tan(alpha - cellAngle)) * loadingFactor);
  if (!(f.cellSize > 0.0f) || !std::isfinite(f.cellSize)) throw std::invalid_argument("grid index cell size not positive");

  env.Expand(2.0 * f.cellSize, 2.0 * f.cellSize);
  if (env.IsEmpty()) throw std::invalid_argument("grid index area has no extent on its plane");
  f.left = static_cast<float>(env.XMin);
  f.bottom = static_cast<float>(env.YMin);
  f.right = static_cast<float>(env.XMax);
  f.top = static_cast<float>(env.YMax);

  f.columns = CellCount(f.right - f.left, f.cellSize);
  f.rows = CellCount(f.top - f.bottom, f.cellSize);
  // The edges move to whole cells; Place measures rows from this adjusted top.
  f.right = static_cast<float>(f.columns) * f.cellSize + f.left;
  f.top = static_cast<float>(f.rows) * f.cellSize + f.bottom;
  return f;
}

}  // namespace ZuGP
