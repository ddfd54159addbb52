#pragma once
// Geodetic to earth-centred coordinates on an ellipsoid, for the CPU and
// for CUDA kernels alike: every function is inline and marked with
// GPZU_HOST_DEVICE, which is __host__ __device__ under nvcc and empty for
// the host compiler. No state, no allocation, no exceptions.
//
// Conversion: the closed form
//   N = a / sqrt(1 - e2 sin^2(phi))
//   X = (N + h) cos(phi) cos(lambda)
//   Y = (N + h) cos(phi) sin(lambda)
//   Z = (N (1 - e2) + h) sin(phi)
// with lambda first reduced into [-pi, pi]. Sines and cosines of angles at
// (or within a few ulps of) a multiple of pi/2 are exactly 0 or +-1, so a
// point on a pole has X = Y = 0 and a point on the equator Z = 0.
//
// Accuracy: within 1e-6 m of the exact conversion on the WGS84 ellipsoid
// for |phi| <= pi/2, any lambda and |h| up to 1e7 m (checked against an
// independent implementation in the tests); the error is a few ulps of a.
#include "platform/com/host_device.h"

#include <cmath>

// 2 pi, pi and pi / 2 as the nearest doubles.
#define ORBIS_TWO_PI 6.283185307179586
#define ORBIS_PI 3.141592653589793
#define ORBIS_HALF_PI 1.5707963267948966

// The angle reduced into [-pi, pi]: the remainder of its division by 2 pi,
// then one correction by 2 pi. NaN and infinities give NaN.
GPZU_HOST_DEVICE inline double orbis_delta(double angle) {
  double d = std::fmod(angle, ORBIS_TWO_PI);
  if (d > ORBIS_PI) {
    d -= ORBIS_TWO_PI;
  } else if (d < -ORBIS_PI) {
    d += ORBIS_TWO_PI;
  }
  return d;
}

// The quadrant (0..3) of the multiple of pi / 2 that x lies on, within
// 2^-48 (1 + (|x| + |m|) / 2) for the multiple m, or -1 when it lies on none.
GPZU_HOST_DEVICE inline int orbis_quadrant(double x) {
  if (!(std::fabs(x) < 1.0e15)) return -1;  // NaN, infinite, or too large to place
  const double m = std::rint(x / ORBIS_HALF_PI);
  const double tolerance = 0x1p-48 * (1.0 + (std::fabs(x) + std::fabs(m)) * 0.5);
  if (std::fabs(x - m * ORBIS_HALF_PI) > tolerance) return -1;
  return static_cast<int>(static_cast<long long>(m) & 3);
}

// sin(x), exactly 0 or +-1 on the multiples of pi / 2.
GPZU_HOST_DEVICE inline double orbis_sin(double x) {
  switch (orbis_quadrant(x)) {
    case 0:
    case 2:
      return 0.0;
    case 1:
      return 1.0;
    case 3:
      return -1.0;
    default:
      return std::sin(x);
  }
}

// cos(x), exactly 0 or +-1 on the multiples of pi / 2.
GPZU_HOST_DEVICE inline double orbis_cos(double x) {
  switch (orbis_quadrant(x)) {
    case 0:
      return 1.0;
    case 2:
      return -1.0;
    case 1:
    case 3:
      return 0.0;
    default:
      return std::cos(x);
  }
}

// N, the radius of curvature in the prime vertical, from the sine of the
// latitude: a / sqrt(1 - e2 sin^2(phi)).
GPZU_HOST_DEVICE inline double orbis_nd(double a, double e2, double sin_phi) {
  return a / std::sqrt(1.0 - e2 * sin_phi * sin_phi);
}

// sqrt(x^2 + y^2) without overflow or underflow of the squares: the larger
// magnitude times sqrt(1 + q^2), q the smaller over the larger; 0 for (0, 0).
GPZU_HOST_DEVICE inline double orbis_zabs(double x, double y) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  const double big = ax > ay ? ax : ay;
  const double small = ax > ay ? ay : ax;
  if (big == 0.0) return 0.0;
  const double q = small / big;
  return big * std::sqrt(1.0 + q * q);
}

// Geodetic latitude phi and longitude lambda (radians) and ellipsoidal
// height h (units of a) on the ellipsoid with semi-major axis a and squared
// first eccentricity e2 (0 <= e2 < 1; 0 for a sphere) to earth-centred X,
// Y, Z (units of a): X towards lambda = 0 on the equator, Z towards the
// north pole. Any lambda is taken; phi outside [-pi/2, pi/2] gives the
// formula's values. Returns 0 when X, Y and Z are finite, else 1 (a NaN or
// infinite input); the outputs are written in either case.
GPZU_HOST_DEVICE inline int orbis_curv_to_cart(double a, double e2, double phi, double lambda, double h, double* x,
                                               double* y, double* z) {
  const double lam = orbis_delta(lambda);
  const double sin_phi = orbis_sin(phi);
  const double cos_phi = orbis_cos(phi);
  const double n = orbis_nd(a, e2, sin_phi);
  const double r = (n + h) * cos_phi;
  *x = r * orbis_cos(lam);
  *y = r * orbis_sin(lam);
  *z = (n * (1.0 - e2) + h) * sin_phi;
  return std::isfinite(*x) && std::isfinite(*y) && std::isfinite(*z) ? 0 : 1;
}
