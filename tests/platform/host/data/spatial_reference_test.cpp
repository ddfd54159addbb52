/*
 * Checks coordinate systems created from EPSG codes or text against two independent sources: PROJ
 * for the spheroid values and GeographicLib for WGS 84 constants and UTM positions. Sr turns a
 * definition into a reference that the tests then query through its other interfaces, so which
 * interface answers is itself part of what is checked. The table test covers units and spheroids;
 * the later ones cover vertical units, equality, errors, projection of points and envelopes, and
 * projecting on a worker thread. Each test builds its own references.
 */
#include "platform/host/data/error.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/spatial_reference.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <thread>

using quor::ComPtr;
using namespace quor::data;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so can't be used here. A
// failed creation is recorded with the definition and last error, and the test carries on with
// whatever sr holds.
ComPtr<ISpatialReference> Sr(const char* def) {
  ComPtr<ISpatialReference> sr;
  EXPECT_EQ(CreateSpatialReference(def, sr.put()), S_OK) << def << ": " << LastErrorMessage();
  return sr;
}

// The spheroid PROJ gives for a CRS, the reference for ours.
void ProjEllipsoid(const char* def, double* a, double* b, double* invf) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* crs = proj_create(ctx, def);
  PJ* ell = proj_get_ellipsoid(ctx, crs);
  int computed = 0;
  proj_ellipsoid_get_parameters(ctx, ell, a, b, &computed, invf);
  // Objects go before the context they were created in.
  proj_destroy(ell), proj_destroy(crs), proj_context_destroy(ctx);
}

struct UnitCase {
  const char* def;
  SpatialReferenceKind kind;
  double linear;  // metres per unit, projected only
  LONG linearCode;
  double angular;  // radians per unit of the geographic part
  LONG angularCode;
};

TEST(SpatialReference, KindsUnitsAndSpheroids) {
  const UnitCase cases[] = {
      {"EPSG:32616", SpatialReferenceKind::Projected, 1.0, 9001, M_PI / 180, 9102},
      {"EPSG:2264", SpatialReferenceKind::Projected, 1200.0 / 3937.0, 9003, M_PI / 180, 9102},
      {"EPSG:4326", SpatialReferenceKind::Geographic, 0, 0, M_PI / 180, 9102},
      {"EPSG:4267", SpatialReferenceKind::Geographic, 0, 0, M_PI / 180, 9102},
  };
  for (const auto& c : cases) {
    ComPtr<ISpatialReference> sr = Sr(c.def);
    EXPECT_EQ(KindOf(sr.get()), c.kind) << c.def;
    LONG code = 0;
    sr->get_FactoryCode(&code);
    // Skips the five characters of "EPSG:", so "EPSG:32616" must report 32616.
    EXPECT_EQ(code, std::atoi(c.def + 5)) << c.def;
    ComPtr<IGeographicCoordinateSystem> gcs;
    if (c.kind == SpatialReferenceKind::Projected) {
      ComPtr<IProjectedCoordinateSystem> pcs = sr.As<IProjectedCoordinateSystem>();
      ASSERT_TRUE(pcs) << c.def;
      EXPECT_FALSE(sr.As<IGeographicCoordinateSystem>()) << c.def;
      ComPtr<ILinearUnit> u;
      ASSERT_EQ(pcs->get_CoordinateUnit(u.put()), S_OK);
      double f;
      u->get_MetersPerUnit(&f);
      // For EPSG:2264, 1200/3937 is about 0.3048006, some 6e-7 away from 0.3048, so this tolerance
      // tells the two foot lengths apart.
      EXPECT_NEAR(f, c.linear, 1e-15) << c.def;
      u->get_FactoryCode(&code);
      EXPECT_EQ(code, c.linearCode) << c.def;
      ASSERT_EQ(pcs->get_GeographicCoordinateSystem(gcs.put()), S_OK);
    } else {
      gcs = sr.As<IGeographicCoordinateSystem>();
      ASSERT_TRUE(gcs) << c.def;
      EXPECT_FALSE(sr.As<IProjectedCoordinateSystem>()) << c.def;
    }
    ComPtr<IAngularUnit> au;
    ASSERT_EQ(gcs->get_CoordinateUnit(au.put()), S_OK);
    double r;
    au->get_RadiansPerUnit(&r);
    // Doubles near 0.01745 lie about 3.5e-18 apart, so this allows a difference of two steps at
    // most.
    EXPECT_NEAR(r, c.angular, 1e-17) << c.def;
    au->get_FactoryCode(&code);
    EXPECT_EQ(code, c.angularCode) << c.def;

    ComPtr<IDatum> datum;
    ComPtr<ISpheroid> sph;
    ASSERT_EQ(gcs->get_Datum(datum.put()), S_OK);
    ASSERT_EQ(datum->get_Spheroid(sph.put()), S_OK);
    double a, b, f, pa, pb, pinvf;
    sph->get_SemiMajorAxis(&a), sph->get_SemiMinorAxis(&b), sph->get_Flattening(&f);
    ProjEllipsoid(c.def, &pa, &pb, &pinvf);
    EXPECT_DOUBLE_EQ(a, pa) << c.def;
    EXPECT_NEAR(b, pb, 1e-6) << c.def;
    // PROJ reports the inverse flattening, hence the reciprocal.
    EXPECT_NEAR(f, 1 / pinvf, 1e-15) << c.def;
    // Wrapping the literal in std::string compares text; two bare char pointers would compare
    // addresses.
    if (c.def == std::string("EPSG:4326") || c.def == std::string("EPSG:32616")) {
      EXPECT_EQ(a, GeographicLib::Constants::WGS84_a());
      EXPECT_NEAR(f, GeographicLib::Constants::WGS84_f(), 1e-18);
      EXPECT_NEAR(b, a * (1 - GeographicLib::Constants::WGS84_f()), 1e-8);
    }
  }
}

TEST(SpatialReference, UnknownVerticalAndEquality) {
  ComPtr<ISpatialReference> unknown;
  ASSERT_EQ(CreateUnknownSpatialReference(unknown.put()), S_OK);
  EXPECT_TRUE(unknown.As<IUnknownCoordinateSystem>());
  EXPECT_FALSE(unknown.As<IProjectedCoordinateSystem>());

  ComPtr<ISpatialReference> compound = Sr("EPSG:4326+5773");  // WGS 84 + EGM96 height, metres
  VARIANT_BOOL has = VARIANT_FALSE;
  compound.As<ISpatialReferenceVertical>()->get_HasVerticalCoordinateSystem(&has);
  EXPECT_TRUE(has);
  ComPtr<ILinearUnit> vu;
  ASSERT_EQ(compound.As<ISpatialReferenceVertical>()->get_VerticalUnit(vu.put()), S_OK);
  double f;
  vu->get_MetersPerUnit(&f);
  EXPECT_EQ(f, 1.0);
  // S_FALSE passes SUCCEEDED, so a caller has to compare the exact code to learn that there is no
  // vertical unit.
  EXPECT_EQ(Sr("EPSG:4326").As<ISpatialReferenceVertical>()->get_VerticalUnit(vu.put()), S_FALSE);

  // The same system from a code and from its text is equal; another is not.
  BSTR wkt = nullptr;
  Sr("EPSG:32616")->ExportToWkt(&wkt);
  std::string text;
  // Narrowing each character keeps the text intact only while it is ASCII. The copy has to be
  // finished before the BSTR is freed.
  for (const wchar_t* p = wkt; *p; ++p) text += static_cast<char>(*p);
  SysFreeString(wkt);
  EXPECT_TRUE(SameSpatialReference(Sr("EPSG:32616").get(), Sr(text.c_str()).get()));
  EXPECT_FALSE(SameSpatialReference(Sr("EPSG:32616").get(), Sr("EPSG:32617").get()));
  EXPECT_FALSE(SameSpatialReference(Sr("EPSG:4326").get(), unknown.get()));
  // Starts as true so that an IsEqual that never wrote its result would fail the test.
  VARIANT_BOOL eq = VARIANT_TRUE;
  Sr("EPSG:4326").As<IClone>()->IsEqual(Sr("EPSG:4267").As<IClone>().get(), &eq);
  EXPECT_FALSE(eq);

  EXPECT_EQ(CreateSpatialReference("no such thing", unknown.put()), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("no such thing"), std::string::npos);
}

// Points and envelopes go to UTM as GeographicLib puts them (x east, y
// north, degrees for the geographic side), and back.
TEST(SpatialReference, ProjectsPointsAndEnvelopes) {
  double x[] = {-84.41375, -84.1}, y[] = {36.7329167, 36.45};
  double ex[2], ey[2];
  for (int i = 0; i < 2; ++i) {
    int zone;
    bool north;
    // GeographicLib takes latitude first, so y comes before x. The last argument fixes zone 16 to
    // match EPSG:32616.
    GeographicLib::UTMUPS::Forward(y[i], x[i], zone, north, ex[i], ey[i], 16);
  }
  // Coordinates are overwritten in place: x and y now hold metres, which the call back to
  // EPSG:4326 takes as its input.
  ASSERT_EQ(ProjectPoints(Sr("EPSG:4326").get(), Sr("EPSG:32616").get(), 2, x, y), S_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(x[i], ex[i], 1e-3);
    EXPECT_NEAR(y[i], ey[i], 1e-3);
  }
  ASSERT_EQ(ProjectPoints(Sr("EPSG:32616").get(), Sr("EPSG:4326").get(), 2, x, y), S_OK);
  EXPECT_NEAR(x[0], -84.41375, 1e-9);
  EXPECT_NEAR(y[0], 36.7329167, 1e-9);

  ComPtr<IEnvelope> env;
  CreateEnvelope(Box{-84.41375, 36.45, -84.1, 36.7329167, false}, Sr("EPSG:4326").get(), env.put());
  ASSERT_EQ(env->Project(Sr("EPSG:32616").get()), S_OK);
  Box b = BoxOf(env.get());
  // The two points are the north-west and south-east corners of this box. The bounds are one-sided
  // because a projected box may reach beyond them: east of the zone's central meridian, the
  // north-east corner lies further north than the north-west one.
  EXPECT_LE(b.xmin, std::min(ex[0], ex[1]) + 1e-6);
  EXPECT_GE(b.ymax, std::max(ey[0], ey[1]) - 1e-6);

  ComPtr<ISpatialReference> unknown;
  CreateUnknownSpatialReference(unknown.put());
  EXPECT_EQ(ProjectPoints(unknown.get(), Sr("EPSG:4326").get(), 2, x, y), QUOR_E_NO_SPATIAL_REFERENCE);
}

// A worker thread that projects and then ends frees what it kept for
// projecting; the leak check of the sanitizer build holds this test to it.
TEST(SpatialReference, AThreadThatProjectedLeavesNothingBehind) {
  ComPtr<ISpatialReference> geographic = Sr("EPSG:4326"), utm = Sr("EPSG:32616");
  // Starts as a failure, so S_OK can only come from the worker. The join must precede the reads of
  // hr and x, which the worker writes by reference.
  HRESULT hr = E_FAIL;
  double x = -84.41375, y = 36.7329167;
  std::thread worker([&] { hr = ProjectPoints(geographic.get(), utm.get(), 1, &x, &y); });
  worker.join();
  EXPECT_EQ(hr, S_OK);
  // The input was about -84 degrees, so a value this large shows that x was really replaced by an
  // easting in metres.
  EXPECT_GT(x, 100000);
}

}  // namespace
