#pragma once
// The target rule of the all-sight-lines construction, for the CPU tasks
// and the device kernels alike: the raised target of a grid point, its
// central angle to an observer point and whether the observer's limits
// admit it. Limits is any record with the observer's settings
// (surfaceOffset, innerRadius/inner3D, outerRadius/outer3D, horizontal
// start and end, vertical upper and lower; NaN for unset).
//
// The target stands at its terrain height plus the observer's surface
// offset, raised by tan(angle)^2 (k/2) a for refraction (metres, then units
// of a). Radii: a central angle, or with the 3D flag the straight distance
// from the observer point to the raised target. A NaN in a radius test
// rejects; in an angle test it never rejects.
#include "GPZUFunctions/viewshed/cpu/SightLineRecords.h"
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"

#include <cmath>

namespace ZuGP::Sight {

// The horizontal angle of t about the observer point o (earth-centred), in
// [0, 2 pi): 0 due north, growing clockwise seen from above when up is the
// upward direction at o. At a pole, where north has no direction, the
// meridian of longitude 0 stands for it (the frame of the x axis), so an
// observer there still has usable horizontal limits. NaN when t is o or
// for NaN input.
GPZU_HOST_DEVICE inline double HorizontalAngle(const Vec3& o, const Vec3& up, const Vec3& t) {
  Vec3 pole{0.0, 0.0, 1.0};
  Vec3 v = UnitVectorOrFallback(Cross(o, pole));
  if (IsNaN(v.x)) {
    // On the polar axis: 0 towards the prime meridian, the plane through o
    // and the x axis.
    pole = Vec3{1.0, 0.0, 0.0};
    v = UnitVectorOrFallback(Cross(o, pole));
  }
  const Vec3 u = UnitVectorOrFallback(Cross(o, t));
  // Rounding can carry |u . v| just past 1 for a target due north or south.
  const double c = Dot(u, v);
  double theta = std::acos(IsNaN(c) ? c : (c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c)));
  const Vec3 w = UnitVectorOrFallback(pole - o);
  const double s = Dot(Cross(t - o, w), up);
  if (s < 0.0) theta = -theta;
  if (theta < 0.0) theta += kTwoPi;
  return theta;
}

// The parts of the rule that depend on the grid point alone: its
// geodetic trigonometry and the unit vector of its ellipsoid point. A
// construction over several observer points makes them once a point.
struct TargetPlace {
  double sinPhi = 0.0, cosPhi = 0.0, n = 0.0, cosLam = 0.0, sinLam = 0.0;
  Vec3 u;

  // orbis_curv_to_cart at height h (units of a): the same operations on
  // the same values.
  GPZU_HOST_DEVICE Vec3 At(double h, double e2) const {
    const double radius = (n + h) * cosPhi;
    return Vec3{radius * cosLam, radius * sinLam, (n * (1.0 - e2) + h) * sinPhi};
  }
};

template <class Payload>
GPZU_HOST_DEVICE inline TargetPlace TargetPlaceOf(const Payload& p, const GridGeometry& g) {
  TargetPlace place;
  const double lam = orbis_delta(p.longitude);
  place.sinPhi = orbis_sin(p.latitude);
  place.cosPhi = orbis_cos(p.latitude);
  place.n = orbis_nd(1.0, g.e2, place.sinPhi);
  place.cosLam = orbis_cos(lam);
  place.sinLam = orbis_sin(lam);
  place.u = UnitVectorOrFallback(place.At(0.0, g.e2));
  return place;
}

// The rule with the point's place made before. A radius by central angle
// refuses before the raise is worked out.
template <class Payload, class Limits>
GPZU_HOST_DEVICE inline bool TargetRuleAt(const TargetPlace& place, const Payload& p, const Limits& o,
                                          const ObserverPointView& r, const GridGeometry& g, Vec3* raised,
                                          double* angle) {
  const double t = CentralAngle(place.u, r.radial);
  *angle = t;
  const bool outer = !IsNaN(o.outerRadius), inner = !IsNaN(o.innerRadius);
  if (outer && !o.outer3D && !(o.outerRadius >= t)) return false;
  if (inner && !o.inner3D && !(t >= o.innerRadius)) return false;
  const double tn = std::tan(t);
  const double H = (tn * tn * g.halfRefraction * g.a + (static_cast<double>(p.value) + o.surfaceOffset)) * g.inverseA;
  const Vec3 T = place.At(H, g.e2);
  *raised = T;
  if ((outer && o.outer3D) || (inner && o.inner3D)) {
    const double dist = Norm(T - r.position);
    if (outer && o.outer3D && !(o.outerRadius >= dist)) return false;
    if (inner && o.inner3D && !(dist >= o.innerRadius)) return false;
  }
  if (!IsNaN(o.horizontalStart)) {
    double a = HorizontalAngle(r.position, r.up, T);
    if (a < o.horizontalStart) a += kTwoPi;
    if (a > o.horizontalEnd) return false;
  }
  if (!IsNaN(o.verticalUpper)) {
    const double b = ElevationAngle(r.position, r.up, T);
    if (b > o.verticalUpper) return false;
    if (o.verticalLower > b) return false;
  }
  return true;
}

template <class Payload, class Limits>
GPZU_HOST_DEVICE inline bool TargetRule(const Payload& p, const Limits& o, const ObserverPointView& r,
                                        const GridGeometry& g, Vec3* raised, double* angle) {
  return TargetRuleAt(TargetPlaceOf(p, g), p, o, r, g, raised, angle);
}

}  // namespace ZuGP::Sight
