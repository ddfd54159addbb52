#pragma once
// Observer points in the frame of a group's grid index: one record per
// vertex of an observer's shape, with its earth-centred position (units of
// a, ellipsoid scaled to a = 1), the radial and normal unit vectors at its
// foot, its radians and its fractional grid cell, placed exactly as a DEM
// point at the same place would be. A degenerate foot (length 0) gives NaN
// unit vectors.
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "platform/basalt/wks.h"
#include "platform/com/ptr.h"
#include "platform/host/data/geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

class Observer;  // the viewshed operator's; records point back to it

namespace ZuGP {

struct ObserverPointRecord {
  WKSPointZ position;  // at the vertex's elevation
  WKSPointZ radial;    // centre to foot, unit
  WKSPointZ normal;    // ellipsoid normal at the foot, unit
  WKSPoint geographic;  // longitude, latitude, radians
  float column = 0.0f, row = 0.0f;
  float elevation = 0.0f;  // the vertex's z (metres)
  int32_t groupIndex = -1;  // set when the group indexes its points
  Observer* observer = nullptr;  // not owned
  quor::ComPtr<IGeometry> perimeter;  // set by the perimeter pass
};

// The record of a vertex (x, y in the earth model's angular unit, z in
// metres) in the index's frame.
template <class Index>
ObserverPointRecord MakeObserverPointRecord(const Index& index, double x, double y, double z, Observer* owner) {
  const EarthModel& m = index.Earth();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ObserverPointRecord r;
  r.geographic = {x * m.angularFactor, y * m.angularFactor};
  WKSPointZ g;
  orbis_curv_to_cart(1.0, m.e2, r.geographic.Y, r.geographic.X, 0.0, &g.X, &g.Y, &g.Z);
  const WKSPointZ n{g.X, g.Y, g.Z * m.a2OverB2};
  const double nl = n.Norm(2), gl = g.Norm(2);
  r.normal = nl > 0.0 ? n / nl : WKSPointZ{nan, nan, nan};
  r.radial = gl > 0.0 ? g / gl : WKSPointZ{nan, nan, nan};
  r.elevation = static_cast<float>(z);
  if (r.elevation == 0.0f) {
    r.position = g;
  } else {
    orbis_curv_to_cart(1.0, m.e2, r.geographic.Y, r.geographic.X, static_cast<double>(r.elevation) * m.inverseA,
                       &r.position.X, &r.position.Y, &r.position.Z);
  }
  index.Frame().Place(g, &r.column, &r.row);
  r.observer = owner;
  return r;
}

// The records of a shape's vertices, in order.
template <class Index>
std::vector<ObserverPointRecord> BuildObserverRecords(const Index& index, const std::vector<WKSPointZ>& vertices,
                                                      Observer* owner) {
  std::vector<ObserverPointRecord> records;
  records.reserve(vertices.size());
  for (const WKSPointZ& v : vertices) records.push_back(MakeObserverPointRecord(index, v.X, v.Y, v.Z, owner));
  return records;
}

}  // namespace ZuGP
