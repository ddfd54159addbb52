// The horizontal angle the target rule (CPU tasks and device kernels)
// measures, against the spherical initial bearing, and at the poles, where
// the prime meridian stands for north so that horizontal limits still
// apply to an observer there.
#include "GPZUFunctions/viewshed/cpu/TargetRule.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ZuGP::Sight::HorizontalAngle;
using ZuGP::Sight::Vec3;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

Vec3 OnSphere(double latDeg, double lonDeg) {
  const double f = latDeg * kDeg, l = lonDeg * kDeg;
  return {std::cos(f) * std::cos(l), std::cos(f) * std::sin(l), std::sin(f)};
}

// Initial great-circle bearing from (lat1, lon1) to (lat2, lon2), clockwise
// from north, in [0, 2 pi).
double Bearing(double lat1, double lon1, double lat2, double lon2) {
  const double f1 = lat1 * kDeg, f2 = lat2 * kDeg, dl = (lon2 - lon1) * kDeg;
  double b = std::atan2(std::sin(dl) * std::cos(f2), std::cos(f1) * std::sin(f2) - std::sin(f1) * std::cos(f2) * std::cos(dl));
  if (b < 0) b += 2 * kPi;
  return b;
}

struct AngleCase {
  double lat1, lon1, lat2, lon2;
};

TEST(TargetRuleAngles, HorizontalAngleIsTheInitialBearing) {
  const AngleCase cases[] = {
      {10, 20, 10.01, 20},     {10, 20, 10, 20.01},       {10, 20, 9.99, 20},       {10, 20, 10, 19.99},
      {36.6, -84.25, 36.61, -84.24}, {-45, 170, -45.2, -179.9}, {0, 0, 0.3, -0.4},  {80, 5, 79, 50},
  };
  for (const AngleCase& c : cases) {
    const Vec3 o = OnSphere(c.lat1, c.lon1);
    const double got = HorizontalAngle(o, o, OnSphere(c.lat2, c.lon2));
    // Due north may come out as 2 pi less a rounding; the angle is an acos,
    // good to about 1e-8 next to 0 and pi.
    EXPECT_NEAR(std::remainder(got - Bearing(c.lat1, c.lon1, c.lat2, c.lon2), 2 * kPi), 0.0, 1e-7)
        << c.lat1 << "," << c.lon1 << " to " << c.lat2 << "," << c.lon2 << ": " << got;
  }
}

// At a pole every direction is south: the angle is measured from the
// prime meridian, clockwise seen from above, so targets spread over the
// longitudes get distinct angles instead of none.
TEST(TargetRuleAngles, AnObserverAtAPoleHasAUsableFrame) {
  struct PoleCase {
    double poleLat, targetLon, want;
  };
  const PoleCase cases[] = {
      {90, 0, 0},         {90, -90, kPi / 2}, {90, 180, kPi}, {90, 90, 3 * kPi / 2},
      {-90, 0, 0},        {-90, 90, kPi / 2}, {-90, 180, kPi}, {-90, -90, 3 * kPi / 2},
  };
  for (const PoleCase& c : cases) {
    const Vec3 o{0, 0, c.poleLat > 0 ? 1.0 : -1.0};
    const Vec3 t = OnSphere(c.poleLat > 0 ? 89.9 : -89.9, c.targetLon);
    const double got = HorizontalAngle(o, o, t);
    ASSERT_TRUE(std::isfinite(got)) << c.poleLat << " " << c.targetLon;
    const double d = std::remainder(got - c.want, 2 * kPi);
    EXPECT_NEAR(d, 0.0, 1e-6) << c.poleLat << " " << c.targetLon << ": " << got;
  }
}

}  // namespace
