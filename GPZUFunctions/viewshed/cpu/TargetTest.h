#pragma once
// The target test of the all-sight-lines construction: whether a grid
// point gets a sight line to an observer point, with the raised target and
// the central angle between them (the rule itself is TargetRule.h, shared
// with the device kernels).
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/viewshed/cpu/PassSettings.h"
#include "GPZUFunctions/viewshed/cpu/TargetRule.h"
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"

namespace ZuGP::Sight {

template <class Point>
bool TestSightLineTarget(const Point& p, const PassObserver& o, const ObserverPointView& r, const GridGeometry& g,
                         Vec3* raised, double* angle) {
  return TargetRule(p.datum, o, r, g, raised, angle);
}

// The same with the point's place made before (TargetPlaceOf).
template <class Point>
bool TestSightLineTarget(const TargetPlace& place, const Point& p, const PassObserver& o, const ObserverPointView& r,
                         const GridGeometry& g, Vec3* raised, double* angle) {
  return TargetRuleAt(place, p.datum, o, r, g, raised, angle);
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
  g.inverseVertical = !IsNaN(m.inverseVerticalFactor) ? m.inverseVerticalFactor : 1.0;
  return g;
}

}  // namespace ZuGP::Sight
