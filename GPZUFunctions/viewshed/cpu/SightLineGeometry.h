#pragma once
// Small vector geometry of the sight lines, for the CPU and the CUDA
// kernels alike (GPZU_HOST_DEVICE, no allocation, no exceptions).
//
// Units: earth-centred cartesian points in units of the semi-major axis a
// (the earth's radius is about 1); angles in radians. A vector of length 0
// (or NaN) has the unit vector (NaN, NaN, NaN), so every comparison that
// depends on it is false.
//
// Accuracy: angles whose cosine is 0.9 or more in size are taken from the
// chord (2 asin(|u - v| / 2)) instead of acos, which keeps them to a few
// ulps where acos loses half its digits.
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"
#include "platform/orbis/orbis.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ZuGP::Sight {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

GPZU_HOST_DEVICE inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GPZU_HOST_DEVICE inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GPZU_HOST_DEVICE inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
GPZU_HOST_DEVICE inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
GPZU_HOST_DEVICE inline Vec3 operator*(double s, const Vec3& a) { return {a.x * s, a.y * s, a.z * s}; }
GPZU_HOST_DEVICE inline Vec3 operator/(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
GPZU_HOST_DEVICE inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GPZU_HOST_DEVICE inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
GPZU_HOST_DEVICE inline double Norm(const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
GPZU_HOST_DEVICE inline double QuietNaN() { return std::numeric_limits<double>::quiet_NaN(); }
GPZU_HOST_DEVICE inline Vec3 NaNVector() { return {QuietNaN(), QuietNaN(), QuietNaN()}; }

// The vector divided by its length; the NaN vector when the length is not
// greater than 0.
GPZU_HOST_DEVICE inline Vec3 UnitVectorOrFallback(const Vec3& v) {
  const double n = Norm(v);
  return n > 0.0 ? v / n : NaNVector();
}

// A float triple (records keep points as floats relative to an origin).
GPZU_HOST_DEVICE inline Vec3 FromFloats(const float f[3]) {
  return {static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2])};
}
GPZU_HOST_DEVICE inline void ToFloats(const Vec3& v, float f[3]) {
  f[0] = static_cast<float>(v.x);
  f[1] = static_cast<float>(v.y);
  f[2] = static_cast<float>(v.z);
}

// The central angle between the target's unit direction u and the
// observer point's unit direction r: acos(u . r) while |u . r| < 0.9, else
// 2 asin(|r - u| / 2) (also for NaN), as the target test and the perimeter
// construction take it. Both vectors point to the same hemisphere in use,
// so the chord form is only met near 0.
GPZU_HOST_DEVICE inline double CentralAngle(const Vec3& u, const Vec3& r) {
  const double c = Dot(u, r);
  if (std::fabs(c) < 0.9) return std::acos(c);
  return 2.0 * std::asin(Norm(r - u) / 2.0);
}

// The angle between the direction from o to p and the downward direction
// -up: 0 straight down, pi/2 level, pi straight up. NaN when p is o.
// d: the unit direction from o to p, for callers that have it already.
GPZU_HOST_DEVICE inline double NadirAngleAlong(const Vec3& d, const Vec3& up) {
  const Vec3 down = -up;
  const double c = Dot(d, down);
  if (std::fabs(c) < 0.9) return std::acos(c);
  return 2.0 * std::asin(Norm(down - d) / 2.0);
}
GPZU_HOST_DEVICE inline double NadirAngle(const Vec3& o, const Vec3& up, const Vec3& p) {
  return NadirAngleAlong(UnitVectorOrFallback(p - o), up);
}

// The angle of t above the plane normal to up at o (radians, -pi/2..pi/2).
GPZU_HOST_DEVICE inline double ElevationAngle(const Vec3& o, const Vec3& up, const Vec3& t) {
  const Vec3 d = UnitVectorOrFallback(t - o);
  const double c = Dot(up, d);
  const double a = std::fabs(c) < 0.9 ? std::acos(c) : 2.0 * std::asin(Norm(up - d) / 2.0);
  return ORBIS_HALF_PI - a;
}

// The point of the line through p along the unit direction d that lies on
// the ray from the earth's centre through t (law of sines in the triangle
// p, t, q). NaN when t or p - t has no length.
GPZU_HOST_DEVICE inline Vec3 ConstructPoint(const Vec3& p, const Vec3& d, const Vec3& t) {
  const Vec3 tu = UnitVectorOrFallback(t);
  const Vec3 w = p - t;
  const Vec3 wu = UnitVectorOrFallback(w);
  const double ca = Dot(wu, tu);
  const double cb = Dot(d, tu);
  const double w2 = Dot(w, w);
  const double s = std::sqrt(w2 / ((1.0 - cb) * (1.0 + cb)) * (1.0 - ca) * (1.0 + ca));
  return p + s * d;
}

// The height above the target t at which a ray from the observer o, with
// nadir angle alpha, crosses t's vertical, in the surface's vertical unit:
// (a h + s) / z with h = |t - o| sin(delta) / sin(gamma). s is the
// observer's surface offset (metres), a the semi-major axis (metres),
// inverseVertical 1 / z. A ray that never reaches the vertical (sin(gamma)
// not positive) gives +infinity: the target cannot be seen from any height.
GPZU_HOST_DEVICE inline double AglHeightAtTarget(const Vec3& t, const Vec3& o, double s, double a,
                                                 double inverseVertical, double alpha) {
  const double delta = alpha - NadirAngle(o, UnitVectorOrFallback(o), t);
  const double beta = NadirAngle(t, UnitVectorOrFallback(t), o);
  const double gamma = beta - delta;
  const double sg = std::sin(gamma);
  if (!(sg > 0.0)) {
    if (IsNaN(sg)) return QuietNaN();
    return std::numeric_limits<double>::infinity();
  }
  const double h = Norm(t - o) * std::sin(delta) / sg;
  return (a * h + s) * inverseVertical;
}

}  // namespace ZuGP::Sight
