/*
 * Checks the ellipsoid record behind the ground measures, the measures themselves, an azimuth
 * function and the memory report. Spheroid facts enter through SetSpheroid or InitEarthModel,
 * which fill in axes, unit factors and reciprocals; MeanCellEdgeLength and CellSideLengths then
 * read that record and are compared with geodesics from GeographicLib. Refraction comes last,
 * because its terms are built from the axes already in the record. CrossProductAngle needs no
 * record and works on Cartesian points, which the tests place on a unit sphere. NaN has two parts
 * here: it stands for a vertical unit that is not known, and it is the answer for geometry without
 * a direction.
 */
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/framework/MemoryStatus.h"

#include "platform/orbis/orbis.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double kDeg = 0.017453292519943295;  // pi / 180
constexpr double kPi = 3.141592653589793;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A coordinate-system object that only counts its references.
struct CountedSystem : IUnknown {
  // Starts at 1 for the test's own reference, so a count of 2 means that one model holds the
  // system.
  std::atomic<ULONG> refs{1};
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes, because the tests keep these objects on the stack and read the count after the
  // last model has gone.
  ULONG Release() override { return --refs; }
};

GeographicSystemFacts Wgs84(IUnknown* system = nullptr) {
  // The smart pointer adds a reference of its own and gives it back when the temporary dies, so
  // after the calling statement only the model's reference is left. The order is flattening, then
  // the long axis, then the short one.
  return {quor::ComPtr<IUnknown>(system), kWgs84F, kWgs84A, kWgs84A * (1.0 - kWgs84F)};
}

EarthModel Wgs84Degrees() {
  SpatialReferenceFacts sr;
  sr.geographic = Wgs84();
  sr.radiansPerAngularUnit = kDeg;
  EarthModel m;
  // No vertical unit is given, so the vertical factor becomes the NaN passed here; the horizontal
  // measures work without it.
  InitEarthModel(m, sr, kNaN);
  return m;
}

TEST(EarthModel, SetSpheroidDerivesTheFields) {
  EarthModel m;
  m.SetSpheroid(Wgs84(), 0.3048, kDeg);
  const double b = kWgs84A * (1.0 - kWgs84F);
  EXPECT_EQ(m.a, kWgs84A);
  EXPECT_EQ(m.b, b);
  EXPECT_EQ(m.f, kWgs84F);
  // Values copied into the record are compared exactly. Derived ones get the few units in the last
  // place that EXPECT_DOUBLE_EQ allows, since the order of operations may round differently.
  EXPECT_DOUBLE_EQ(m.e2, 0.0066943799901413165);
  EXPECT_EQ(m.angularFactor, kDeg);
  EXPECT_EQ(m.verticalFactor, 0.3048);
  EXPECT_DOUBLE_EQ(m.inverseVerticalFactor, 1.0 / 0.3048);
  EXPECT_DOUBLE_EQ(m.inverseA, 1.0 / kWgs84A);
  EXPECT_DOUBLE_EQ(m.inverseB, 1.0 / b);
  EXPECT_DOUBLE_EQ(m.a2OverB2, (kWgs84A * kWgs84A) / (b * b));

  // A sphere.
  m.SetSpheroid({nullptr, 0.0, 6367444.65, 6367444.65}, kNaN, kDeg);
  // Exact on purpose: with equal axes and no flattening no rounding may creep in. The same record
  // held WGS84 before, so this also shows that the terms are computed anew.
  EXPECT_EQ(m.e2, 0.0);
  EXPECT_EQ(m.a2OverB2, 1.0);
  // No vertical unit: the NaN default carries into the reciprocal.
  EXPECT_TRUE(std::isnan(m.verticalFactor));
  EXPECT_TRUE(std::isnan(m.inverseVerticalFactor));
}

TEST(EarthModel, InitFromGeographicAndProjectedReferences) {
  struct Case {
    const char* name;
    bool projected;
    // Only read for projected references. The geographic cases give 0 and must still end with a
    // linear factor of 1.
    double linearUnit;
    bool hasVertical;
    double verticalUnit;
    double angular;
    double expectLinear;
    double expectVertical;  // NaN: the default
  };
  const Case cases[] = {
      {"geographic degrees", false, 0.0, false, 0.0, kDeg, 1.0, kNaN},
      {"geographic grads, metres up", false, 0.0, true, 1.0, kPi / 200.0, 1.0, 1.0},
      {"projected feet", true, 0.3048, false, 0.0, kDeg, 0.3048, kNaN},
      {"projected metres, feet up", true, 1.0, true, 0.3048006096012192, kDeg, 1.0, 0.3048006096012192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpatialReferenceFacts sr;
    sr.geographic = Wgs84();
    sr.radiansPerAngularUnit = c.angular;
    sr.projected = c.projected;
    sr.metresPerLinearUnit = c.linearUnit;
    sr.hasVerticalUnit = c.hasVertical;
    sr.verticalUnitFactor = c.verticalUnit;
    EarthModel m;
    // A geographic reference has no linear unit to copy, so the factor has to be reset to 1
    // explicitly or this 99 would survive.
    m.linearFactor = 99.0;  // left from an earlier reference
    InitEarthModel(m, sr, kNaN);
    EXPECT_EQ(m.linearFactor, c.expectLinear);
    EXPECT_EQ(m.angularFactor, c.angular);
    // NaN is unequal even to itself, so an expected NaN can't be checked with EXPECT_EQ.
    if (std::isnan(c.expectVertical)) {
      EXPECT_TRUE(std::isnan(m.verticalFactor));
    } else {
      EXPECT_EQ(m.verticalFactor, c.expectVertical);
    }
    EXPECT_EQ(m.a, kWgs84A);
  }
}

TEST(EarthModel, HoldsOneReferenceOnItsCoordinateSystem) {
  CountedSystem first, second;
  {
    EarthModel m;
    m.SetSpheroid(Wgs84(&first), 1.0, kDeg);
    EXPECT_EQ(first.refs.load(), 2u);
    m.SetSpheroid(Wgs84(&first), 1.0, kDeg);  // the same system: still one
    EXPECT_EQ(first.refs.load(), 2u);
    {
      EarthModel copy = m;  // a grid index's copy
      EXPECT_EQ(first.refs.load(), 3u);
      // The copy gives up its own reference to the first system and takes one on the second; the
      // original keeps what it holds, so first falls from 3 to 2 and not to 1.
      copy.SetSpheroid(Wgs84(&second), 1.0, kDeg);
      EXPECT_EQ(first.refs.load(), 2u);
      EXPECT_EQ(second.refs.load(), 2u);
    }
    // The end of the copy releases the second system and leaves the first untouched.
    EXPECT_EQ(second.refs.load(), 1u);
  }
  EXPECT_EQ(first.refs.load(), 1u);
}

TEST(EarthModel, RefractionTermsAreAlwaysSet) {
  EarthModel m;
  m.SetSpheroid(Wgs84(), 1.0, kDeg);
  // The earth radius used for refraction is the mean of the two axes, about 6367 km. With 0.13 the
  // ray radius becomes about 48980 km.
  const double r = (m.a + m.b) * 0.5;
  EXPECT_EQ(m.refraction, 0.0);  // off when the record is made
  EXPECT_EQ(m.rayRadius, 0.0);
  EXPECT_EQ(m.inverseRefraction, 0.0);

  m.SetRefraction(0.13);
  EXPECT_EQ(m.refraction, 0.13);
  EXPECT_DOUBLE_EQ(m.rayRadius, r / 0.13);
  EXPECT_DOUBLE_EQ(m.curvature, 0.13 / (2.0 * r));
  EXPECT_DOUBLE_EQ(m.inverseRefraction, 1.0 / 0.13);
  EXPECT_DOUBLE_EQ(m.halfRefraction, 0.065);

  // Off again (the threshold itself is off): nothing stale, nothing infinite.
  for (double k : {0.0001, 0.00005, 0.0, -0.5, kNaN}) {
    // Switched on before each value, so that a term the second call forgot to clear would show up
    // as nonzero. NaN is in the list because it fails every comparison and has to land on the
    // "off" side as well.
    m.SetRefraction(0.13);
    m.SetRefraction(k);
    EXPECT_EQ(m.refraction, 0.0) << k;
    EXPECT_EQ(m.rayRadius, 0.0) << k;
    EXPECT_EQ(m.curvature, 0.0) << k;
    EXPECT_EQ(m.inverseRefraction, 0.0) << k;
    EXPECT_EQ(m.halfRefraction, 0.0) << k;
  }
}

// Ground distance on WGS84 along the ellipsoid, for comparison.
double Geodesic(double lat1, double lon1, double lat2, double lon2) {
  double s12 = 0;
  // Takes latitude before longitude, in degrees, and returns metres.
  GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12);
  return s12;
}

// The measures are chords; for the steps below (at most 0.01 degree, about
// 1.1 km) a chord is shorter than the geodesic by less than 1e-8 of it.
constexpr double kChordTolerance = 1e-8;

TEST(EarthModelMeasures, CellLengthsMatchGeodesicsOnSmallCells) {
  const EarthModel m = Wgs84Degrees();
  struct Cell {
    double lat, lon, step;
  };
  // Besides plain places the list has a step across the 180th meridian, one that ends exactly on
  // it and one close to the pole, where an east-west step shrinks to a few metres at most.
  const Cell cells[] = {
      {0, 0, 1.0 / 3600},      {0, 179.995, 0.01}, {45, -120, 0.01},    {60, 10, 1.0 / 3600},
      {-33.9, 18.4, 0.001},    {89.98, 0, 0.01},   {-75, -179.999, 0.001},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon << " step " << c.step);
    const double d = c.step;
    // Points are x, y and so longitude first, the reverse of Geodesic and CellSideLengths. The
    // centre comes first, then the neighbours to the north, east, south and west.
    const WKSPoint pts[5] = {{c.lon, c.lat}, {c.lon, c.lat + d}, {c.lon + d, c.lat}, {c.lon, c.lat - d},
                             {c.lon - d, c.lat}};
    const double mean = 0.25 * (Geodesic(c.lat, c.lon, c.lat + d, c.lon) + Geodesic(c.lat, c.lon, c.lat, c.lon + d) +
                                Geodesic(c.lat, c.lon, c.lat - d, c.lon) + Geodesic(c.lat, c.lon, c.lat, c.lon - d));
    EXPECT_NEAR(MeanCellEdgeLength(m, pts), mean, mean * kChordTolerance);

    // Half the sum of one step in x and one in y, which is the mean edge when both are present.
    const double sides = 0.5 * (Geodesic(c.lat, c.lon, c.lat, c.lon + d) + Geodesic(c.lat, c.lon, c.lat + d, c.lon));
    EXPECT_NEAR(CellSideLengths(m, c.lat, c.lon, d, d), sides, sides * kChordTolerance);

    // Without a y step only half the x step's length remains.
    const double x = Geodesic(c.lat, c.lon, c.lat, c.lon + d);
    EXPECT_NEAR(CellSideLengths(m, c.lat, c.lon, d, 0.0), 0.5 * x, x * kChordTolerance);
  }
}

TEST(EarthModelMeasures, SphereAndDegenerateCells) {
  const double r = 6367444.65;
  EarthModel m;
  m.SetSpheroid({nullptr, 0.0, r, r}, kNaN, kDeg);
  const WKSPoint degree[5] = {{0, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  // Four chords of one degree on the equator and the meridian.
  EXPECT_NEAR(MeanCellEdgeLength(m, degree), 2.0 * r * std::sin(kDeg / 2.0), 1e-6);
  // A chord of one degree falls short of its arc by about 1.27e-5 of the length, some 1.4 m in 111
  // km. The tolerance of 1.3e-5 just covers that, so the result is tied to the arc as well as to
  // the exact chord.
  EXPECT_NEAR(MeanCellEdgeLength(m, degree), r * kDeg, r * kDeg * 1.3e-5);

  const WKSPoint same[5] = {{12, 34}, {12, 34}, {12, 34}, {12, 34}, {12, 34}};
  EXPECT_EQ(MeanCellEdgeLength(m, same), 0.0);
  EXPECT_EQ(CellSideLengths(m, 34, 12, 0.0, 0.0), 0.0);

  const WKSPoint withNaN[5] = {{0, 0}, {0, kNaN}, {1, 0}, {0, -1}, {-1, 0}};
  // One bad neighbour spoils the whole mean; it is not left out and averaged over the other three.
  EXPECT_TRUE(std::isnan(MeanCellEdgeLength(m, withNaN)));
  EXPECT_TRUE(std::isnan(CellSideLengths(m, kNaN, 0.0, 1.0, 1.0)));
}

WKSPointZ OnUnitSphere(double latDeg, double lonDeg) {
  WKSPointZ p;
  // Angles go in as radians. At radius 1 a distance along the surface is itself an angle in
  // radians.
  orbis_curv_to_cart(1.0, 0.0, latDeg * kDeg, lonDeg * kDeg, 0.0, &p.X, &p.Y, &p.Z);
  return p;
}

// Angular distance between two angles in [0, 2 pi).
double CircularGap(double a, double b) {
  // The shorter way round: 359.9 and 0.1 degrees are 0.2 apart, not 359.8.
  const double d = std::fabs(a - b);
  return std::min(d, 2.0 * kPi - d);
}

TEST(CrossProductAngle, IsTheAzimuthOnASphere) {
  const GeographicLib::Geodesic sphere(1.0, 0.0);
  for (double lat : {0.0, 45.0, -60.0, 80.0}) {
    for (double azimuth : {0.0, 30.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0, 359.9}) {
      for (double distance : {1.6e-4, 1.6e-2}) {  // about 1 km and 100 km on the earth
        double lat2, lon2;
        // Gives the true target for a start, an azimuth in degrees and a distance, so the expected
        // angle does not depend on the code under test.
        sphere.Direct(lat, 20.0, azimuth, distance, lat2, lon2);
        const WKSPointZ o = OnUnitSphere(lat, 20.0);
        const WKSPointZ t = OnUnitSphere(lat2, lon2);
        // The origin is passed twice, the second time as the upward direction, because on a sphere
        // centred at zero a point's position is also its outward normal.
        const double angle = CrossProductAngle(o, o, t);
        SCOPED_TRACE(testing::Message() << "lat " << lat << " azimuth " << azimuth << " distance " << distance);
        ASSERT_FALSE(std::isnan(angle));
        EXPECT_GE(angle, 0.0);
        EXPECT_LT(angle, 2.0 * kPi);
        // For azimuth 0 rounding may give an angle just below 2 pi, which is right but far from 0
        // by plain difference.
        EXPECT_LT(CircularGap(angle, azimuth * kDeg), 1e-7);
        // Looking from below, the sense turns round.
        EXPECT_LT(CircularGap(CrossProductAngle(o, o * -1.0, t), std::fmod(2.0 * kPi - azimuth * kDeg, 2.0 * kPi)),
                  1e-7);
      }
    }
  }
}

TEST(CrossProductAngle, DueNorthAndSouthGiveAnAngleNotNaN) {
  // Points where rounding puts the cosine of the two planes just outside
  // [-1, 1] (found by search; 1.0000000000000002 and -1.0000000000000002).
  struct Case {
    double lat, lon, dlat, expected;
  };
  const Case cases[] = {
      {47.313292960922425, -2.0479384636061866, 0.01, 0.0},
      {-0.89493909880594913, 82.330649437194154, 0.01, 0.0},
      {-28.518543689986473, -139.25733069126758, -0.01, kPi},
      {65.802010091315168, 27.514991088349916, -0.01, kPi},
  };
  for (const Case& c : cases) {
    const WKSPointZ o = OnUnitSphere(c.lat, c.lon);
    // Only the latitude changes, so the target lies in the meridian plane of the origin and the
    // angle is 0 or pi. There the cosine is at the edge of what acos accepts, and a value just
    // past 1 would give NaN if passed on as it is.
    const WKSPointZ t = OnUnitSphere(c.lat + c.dlat, c.lon);
    const double angle = CrossProductAngle(o, o, t);
    ASSERT_FALSE(std::isnan(angle)) << c.lat << " " << c.lon;
    EXPECT_LT(CircularGap(angle, c.expected), 1e-7) << c.lat << " " << c.lon;
  }
}

TEST(CrossProductAngle, DegenerateGeometryIsNaN) {
  const WKSPointZ o = OnUnitSphere(10, 10);
  EXPECT_TRUE(std::isnan(CrossProductAngle(o, o, o)));  // target at the origin
  const WKSPointZ pole{0.0, 0.0, 1.0};
  // At the pole all meridians meet, so there is no north to measure the angle from.
  EXPECT_TRUE(std::isnan(CrossProductAngle(pole, pole, OnUnitSphere(80, 0))));  // origin on the axis
  EXPECT_TRUE(std::isnan(CrossProductAngle(o, o, {kNaN, 0.0, 0.0})));
}

TEST(MemoryStatus, FillsTheExtendedRecordWithTheBudget) {
  MEMORYSTATUSEX status;
  // A pattern that is neither zero nor a plausible size, so a field the call must write can't pass
  // by chance.
  std::memset(&status, 0xAB, sizeof status);
  const char* old = std::getenv("GPZU_MEMORY_LIMIT_MB");
  // Copied at once, since the text getenv points to may change or vanish with the setenv that
  // follows.
  const std::string saved = old ? old : "";
  setenv("GPZU_MEMORY_LIMIT_MB", "64", 1);
  const BOOL ok = GetMemoryStatus(&status);
  // An absent variable is removed again and not set to empty text, so that later tests find the
  // environment as it was.
  if (old) {
    setenv("GPZU_MEMORY_LIMIT_MB", saved.c_str(), 1);
  } else {
    unsetenv("GPZU_MEMORY_LIMIT_MB");
  }
  EXPECT_NE(ok, 0);
  // The size of the record in bytes: two 4-byte and seven 8-byte fields. That it equals the limit
  // in megabytes is chance.
  EXPECT_EQ(status.dwLength, 64u);
  EXPECT_GT(status.ullAvailVirtual, 0u);
  // 64 MiB is an upper limit and not the expected value, as the memory available may be less.
  EXPECT_LE(status.ullAvailVirtual, DWORDLONG{64} << 20);
  EXPECT_EQ(status.ullAvailExtendedVirtual, 0u);
  EXPECT_EQ(GetMemoryStatus(nullptr), 0);
}

}  // namespace
