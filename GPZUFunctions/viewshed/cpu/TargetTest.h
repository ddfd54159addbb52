#pragma once
// The target test of the all-sight-lines construction: whether a grid
// point gets a sight line to an observer point, with the raised target and
// the central angle between them.
//
// The target stands at its terrain height plus the observer's surface
// offset, raised by tan(angle)^2 (k/2) a for refraction (metres, then units
// of a). Radii: a central angle, or with the 3D flag the straight distance
// from the observer point to the raised target. A NaN in a radius test
// rejects; in an angle test it never rejects.
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"

namespace ZuGP::Sight {

template <class Point>
bool TestSightLineTarget(const Point& p, const PassObserver& o, const ObserverPointView& r, const GridGeometry& g,
                         Vec3* raised, double* angle) {
  Vec3 S;
  orbis_curv_to_cart(1.0, g.e2, p.datum.latitude, p.datum.longitude, 0.0, &S.x, &S.y, &S.z);
  const Vec3 u = UnitVectorOrFallback(S);
  const double t = CentralAngle(u, r.radial);
  *angle = t;
  const double tn = std::tan(t);
  const double H = (tn * tn * g.halfRefraction * g.a + (static_cast<double>(p.datum.value) + o.surfaceOffset)) * g.inverseA;
  Vec3 T;
  orbis_curv_to_cart(1.0, g.e2, p.datum.latitude, p.datum.longitude, H, &T.x, &T.y, &T.z);
  *raised = T;
  const double dist = Norm(T - r.position);
  if (o.outerRadius == o.outerRadius) {
    if (!(o.outer3D ? o.outerRadius >= dist : o.outerRadius >= t)) return false;
  }
  if (o.innerRadius == o.innerRadius) {
    if (!(o.inner3D ? dist >= o.innerRadius : t >= o.innerRadius)) return false;
  }
  if (o.horizontalStart == o.horizontalStart) {
    double a = CrossProductAngle(WKSPointZ{r.position.x, r.position.y, r.position.z},
                                 WKSPointZ{r.up.x, r.up.y, r.up.z}, WKSPointZ{T.x, T.y, T.z});
    if (a < o.horizontalStart) a += 6.283185307179586;
    if (a > o.horizontalEnd) return false;
  }
  if (o.verticalUpper == o.verticalUpper) {
    const double b = ElevationAngle(r.position, r.up, T);
    if (b > o.verticalUpper) return false;
    if (o.verticalLower > b) return false;
  }
  return true;
}

// The geometry of an index, copied for the traces.
template <class Index>
GridGeometry GridGeometryOf(const Index& index) {
  const GridFrame& f = index.Frame();
  const EarthModel& m = index.Earth();
  GridGeometry g;
  g.origin = {f.origin.X, f.origin.Y, f.origin.Z};
  g.normal = {f.normal.X, f.normal.Y, f.normal.Z};
  g.distance = f.distance;
  g.uAxis = {f.xAxis.X, f.xAxis.Y, f.xAxis.Z};
  g.vAxis = {f.yAxis.X, f.yAxis.Y, f.yAxis.Z};
  for (int k = 0; k < 3; ++k) {
    g.uAxisF[k] = f.xAxisF[k];
    g.vAxisF[k] = f.yAxisF[k];
  }
  g.cellSize = f.cellSize;
  g.uMin = f.left;
  g.vMax = f.top;
  g.columns = f.columns;
  g.rows = f.rows;
  g.a = m.a;
  g.inverseA = m.inverseA;
  g.a2OverB2 = m.a2OverB2;
  g.e2 = m.e2;
  g.stepAngle = f.cellAngle;
  g.cellsPerRadian = f.cellsPerRadian;
  g.halfRefraction = m.halfRefraction;
  g.inverseVertical = m.inverseVerticalFactor == m.inverseVerticalFactor ? m.inverseVerticalFactor : 1.0;
  return g;
}

}  // namespace ZuGP::Sight
