/*
 * Tests the conversion of latitude, longitude and height on a spheroid to x, y, z, and the angle
 * helpers declared beside it. The reference values come from GeographicLib where a whole table is
 * compared, and from closed forms at the poles, on the equator and on a sphere. Most tests go
 * through Convert, which takes degrees and a flattening; the test of NaN and infinity calls
 * orbis_curv_to_cart directly. Exact comparison is kept for results that must carry no rounding at
 * all, and a tolerance is used elsewhere.
 */
#include "platform/orbis/orbis.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kDeg = ORBIS_PI / 180.0;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Xyz {
  double x, y, z;
};

// The function under test wants radians and the squared eccentricity, which is (2 - f) * f: 0 for
// a sphere, about 0.00669438 for WGS84. Callers that leave rc null do not look at the return code.
Xyz Convert(double a, double f, double latDeg, double lonDeg, double h, int* rc = nullptr) {
  Xyz p{};
  const int r = orbis_curv_to_cart(a, (2.0 - f) * f, latDeg * kDeg, lonDeg * kDeg, h, &p.x, &p.y, &p.z);
  if (rc) *rc = r;
  return p;
}

TEST(OrbisCurvToCart, AgreesWithGeographicLibWithinAMicrometre) {
  struct Spheroid {
    const char* name;
    double a, f;
  };
  const Spheroid spheroids[] = {
      {"WGS84", kWgs84A, kWgs84F},
      {"Clarke 1866", 6378206.4, 1.0 / 294.978698214},
      {"sphere", 6371000.0, 0.0},
  };
  struct Point {
    double lat, lon, h;
  };
  // Besides ordinary places, the table has poles with a longitude that must not matter, both sides
  // of the 180 degree meridian, longitudes beyond one turn (370, -725), and heights from below the
  // surface up to 1e7.
  const Point points[] = {
      {90, 0, 0},         {-90, 0, 0},       {90, 137, 5000},   {-90, -45, -300},  {0, 0, 0},
      {0, 90, 0},         {0, 180, 0},       {0, -180, 0},      {0, 179.9999, 10}, {0, -179.9999, 10},
      {45, 180, 100},     {-45, -180, 100},  {89.9999, 60, 0},  {-89.9999, -120, 0},
      {27.988, 86.925, 8848.86}, {-33.9, 18.4, 1e5}, {51.5, -0.13, -430}, {10, 370, 0},
      {-10, -725, 20},    {60, 45, 1e7},     {12.3456789, 98.7654321, 1234.5678},
  };
  for (const Spheroid& s : spheroids) {
    const GeographicLib::Geocentric reference(s.a, s.f);
    for (const Point& p : points) {
      double x, y, z;
      reference.Forward(p.lat, p.lon, p.h, x, y, z);
      // Starts at a value other than 0, so the 0 expected below has to come from the call.
      int rc = -1;
      const Xyz got = Convert(s.a, s.f, p.lat, p.lon, p.h, &rc);
      SCOPED_TRACE(testing::Message() << s.name << " lat " << p.lat << " lon " << p.lon << " h " << p.h);
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(got.x, x, 1e-6);
      EXPECT_NEAR(got.y, y, 1e-6);
      EXPECT_NEAR(got.z, z, 1e-6);
    }
  }
}

TEST(OrbisCurvToCart, ExactOnPolesEquatorAndMeridiansFromDegrees) {
  // Degrees times pi/180, as the earth model passes them.
  const Xyz north = Convert(kWgs84A, kWgs84F, 90, 33, 0);
  // Exact on purpose: the library cosine of 90 * kDeg is about 6e-17, which times the radius would
  // leave roughly 4e-10 here instead of 0.
  EXPECT_EQ(north.x, 0.0);
  EXPECT_EQ(north.y, 0.0);
  // The polar radius: at the pole the normal's length times (1 - e2) comes to a * (1 - f), about
  // 6356752.314.
  const double b = kWgs84A * (1.0 - kWgs84F);
  EXPECT_NEAR(north.z, b, 1e-6);
  const Xyz south = Convert(kWgs84A, kWgs84F, -90, 0, 10);
  // Height points away from the centre, so 10 above the south pole makes z more negative.
  EXPECT_NEAR(south.z, -(b + 10), 1e-6);

  const Xyz dateline = Convert(kWgs84A, kWgs84F, 0, 180, 0);
  EXPECT_EQ(dateline.x, -kWgs84A);
  EXPECT_EQ(dateline.y, 0.0);
  EXPECT_EQ(dateline.z, 0.0);
  const Xyz east = Convert(kWgs84A, kWgs84F, 0, 90, 0);
  EXPECT_EQ(east.x, 0.0);
  EXPECT_EQ(east.y, kWgs84A);
  const Xyz west = Convert(kWgs84A, kWgs84F, 0, -90, 0);
  EXPECT_EQ(west.y, -kWgs84A);

  // A sphere: N is the radius at every latitude.
  const double r = 6367444.65;
  const Xyz p = Convert(r, 0.0, 30, 60, 0);
  EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), r, 1e-8);
  EXPECT_NEAR(p.z, r * 0.5, 1e-8);
}

TEST(OrbisCurvToCart, LongitudeIsTakenModuloTwoPi) {
  for (double lon : {-170.0, -1.0, 0.5, 90.0, 179.0}) {
    const Xyz base = Convert(kWgs84A, kWgs84F, 40, lon, 0);
    // Near, not equal: adding whole turns before the conversion to radians rounds differently from
    // the base angle.
    for (int turns : {-3, -1, 1, 2, 7}) {
      const Xyz turned = Convert(kWgs84A, kWgs84F, 40, lon + 360.0 * turns, 0);
      EXPECT_NEAR(turned.x, base.x, 1e-6) << lon << " + " << turns << " turns";
      EXPECT_NEAR(turned.y, base.y, 1e-6) << lon << " + " << turns << " turns";
    }
  }
}

TEST(OrbisCurvToCart, NaNAndInfiniteInputReportAndPropagate) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double lat, lon, h;
  };
  const Case cases[] = {{kNaN, 0, 0}, {0, kNaN, 0}, {0, 0, kNaN}, {0, inf, 0}, {inf, 0, 0}, {0, 0, inf}};
  for (const Case& c : cases) {
    double x = 0, y = 0, z = 0;
    EXPECT_EQ(orbis_curv_to_cart(kWgs84A, 0.006694379990141317, c.lat, c.lon, c.h, &x, &y, &z), 1)
        << c.lat << " " << c.lon << " " << c.h;
    // The outputs start at 0, so a call that reported 1 but left them untouched would fail here.
    EXPECT_TRUE(std::isnan(x) || std::isnan(y) || std::isnan(z) || std::isinf(x) || std::isinf(y) ||
                std::isinf(z));
  }
}

TEST(OrbisHelpers, ReductionAndExactQuadrants) {
  struct Reduce {
    double in, out;
  };
  // Both ends, pi and -pi, stay as they are; beyond them one turn is taken off or added, so 4.0
  // becomes about -2.283 and -4.0 about 2.283.
  const Reduce reductions[] = {
      {0.0, 0.0}, {ORBIS_PI, ORBIS_PI}, {-ORBIS_PI, -ORBIS_PI}, {7.0, 7.0 - ORBIS_TWO_PI},
      {-7.0, -7.0 + ORBIS_TWO_PI}, {4.0, 4.0 - ORBIS_TWO_PI}, {-4.0, -4.0 + ORBIS_TWO_PI},
  };
  for (const Reduce& r : reductions) EXPECT_NEAR(orbis_delta(r.in), r.out, 1e-15) << r.in;
  EXPECT_TRUE(std::isnan(orbis_delta(kNaN)));

  struct Exact {
    double angle, sin, cos;
  };
  // The angles need not be bit-exact multiples: the last row is one representable step above half
  // pi and must still give exactly 1 and 0.
  const Exact exact[] = {
      {0.0, 0.0, 1.0},           {ORBIS_HALF_PI, 1.0, 0.0},     {ORBIS_PI, 0.0, -1.0},
      {-ORBIS_HALF_PI, -1.0, 0.0}, {3 * ORBIS_HALF_PI, -1.0, 0.0}, {90 * kDeg, 1.0, 0.0},
      {-90 * kDeg, -1.0, 0.0},   {180 * kDeg, 0.0, -1.0},       {std::nextafter(ORBIS_HALF_PI, 2.0), 1.0, 0.0},
  };
  for (const Exact& e : exact) {
    EXPECT_EQ(orbis_sin(e.angle), e.sin) << e.angle;
    EXPECT_EQ(orbis_cos(e.angle), e.cos) << e.angle;
  }
  // Away from the multiples the functions are the library's own.
  for (double a : {1e-10, 0.5, ORBIS_HALF_PI - 1e-9, 2.0, -3.0}) {
    EXPECT_EQ(orbis_sin(a), std::sin(a)) << a;
    EXPECT_EQ(orbis_cos(a), std::cos(a)) << a;
  }

  EXPECT_EQ(orbis_zabs(3.0, -4.0), 5.0);
  EXPECT_EQ(orbis_zabs(0.0, 0.0), 0.0);
  EXPECT_NEAR(orbis_zabs(1e300, 1e300) / 1e300, std::sqrt(2.0), 1e-15);  // no overflow
  EXPECT_NEAR(orbis_zabs(3e-300, 4e-300) / 1e-300, 5.0, 1e-14);        // no underflow

  const double e2 = (2.0 - kWgs84F) * kWgs84F;
  // The last argument is the sine of the latitude: 0 gives the equatorial radius, 1 gives the
  // pole's a / sqrt(1 - e2), about 6399593.6.
  EXPECT_EQ(orbis_nd(kWgs84A, e2, 0.0), kWgs84A);
  EXPECT_NEAR(orbis_nd(kWgs84A, e2, 1.0), kWgs84A / std::sqrt(1.0 - e2), 1e-8);
}

}  // namespace
