/*
 * Checks the geographic and numeric GEOUTIL helpers: z factors, extent centres, row and column
 * counts, variant and text conversion, pixel types and spatial references. Expected positions and
 * degree lengths come from GeographicLib, so the code under test is not measured against itself.
 * Most tests walk a table of cases and then try null, empty or unusable input, where the HRESULT
 * and LastErrorMessage both matter. S_FALSE marks a fallback answer, as opposed to a failure.
 */
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

using quor::ComPtr;
using namespace quor::data;

namespace {

// A definition that cannot be read is recorded as a failure here, with its text; the test itself
// goes on with whatever pointer came back.
ComPtr<ISpatialReference> Sr(const std::string& def) {
  ComPtr<ISpatialReference> sr;
  EXPECT_EQ(CreateSpatialReference(def, sr.put()), S_OK) << def << ": " << LastErrorMessage();
  return sr;
}

// Corners are given as lower left, then upper right. A null reference is allowed and gives an
// extent without a coordinate system; the tests make an empty extent with Box{} instead.
ComPtr<IEnvelope> Env(double x0, double y0, double x1, double y1, ISpatialReference* sr) {
  ComPtr<IEnvelope> e;
  CreateEnvelope(Box{x0, y0, x1, y1, false}, sr, e.put());
  return e;
}

// Frees the string after copying it, so the caller must not use it again.
std::string Take(BSTR b) {
  std::string s = quor::ToUtf8Lossy(b ? b : L"");
  SysFreeString(b);
  return s;
}

// Metres per degree of latitude and of longitude at lat on WGS 84, measured
// by GeographicLib over a small span.
void DegreeLengths(double lat, double* ns, double* ew) {
  const auto& g = GeographicLib::Geodesic::WGS84();
  // The span is 0.0001 degrees, about 11 m, centred on the point, so the length barely changes
  // across it. Longitude 10 is arbitrary, as WGS 84 is the same all the way round.
  double d = 1e-4, s = 0;
  g.Inverse(lat - d / 2, 10, lat + d / 2, 10, s);
  *ns = s / d;
  g.Inverse(lat, 10 - d / 2, lat, 10 + d / 2, s);
  *ew = s / d;
}

// Projected references: the ratio of the vertical to the linear unit;
// geographic ones: z in metres over the length of a degree where the
// extent lies, and no known z unit.
TEST(ZFactor, ProjectedAndGeographic) {
  struct Case {
    const char* sr;
    double zFactor, metersPerZ;
  } projected[] = {
      {"EPSG:32614", 1, 1},                                    // UTM, metres, no vertical system
      {"EPSG:2227", 1, 1200.0 / 3937},                         // US survey feet, z in feet too
      {"EPSG:32614+6360", 1200.0 / 3937, 1200.0 / 3937},       // metres with heights in US feet
      {"EPSG:2227+5703", 3937.0 / 1200, 1},                    // feet with heights in metres
  };
  // The factor is metres per z unit over metres per horizontal unit. For EPSG:2227+5703 that is 1
  // / (1200 / 3937), about 3.28; for EPSG:32614+6360 it is 1200 / 3937, about 0.305.
  for (auto& c : projected) {
    SCOPED_TRACE(c.sr);
    ComPtr<ISpatialReference> sr = Sr(c.sr);
    double z = 0;
    ASSERT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(sr.get(), nullptr, &z), S_OK) << LastErrorMessage();
    EXPECT_NEAR(z, c.zFactor, 1e-12);
    EXPECT_NEAR(GEOUTIL_ComputeMetersPerZUnit(sr.get()), c.metersPerZ, 1e-12);
  }

  ComPtr<ISpatialReference> geo = Sr("EPSG:4326");
  // A negative result means that no z unit is known, so callers must test the sign before using
  // it.
  EXPECT_LT(GEOUTIL_ComputeMetersPerZUnit(geo.get()), 0);
  // Covers the equator, both hemispheres and a latitude where a degree of longitude is about half
  // as long.
  for (double lat : {0.0, 36.5, 60.0, -45.0}) {
    SCOPED_TRACE(lat);
    double z = 0, ns, ew;
    ComPtr<IEnvelope> e = Env(-100, lat - 0.5, -99, lat + 0.5, geo.get());
    ASSERT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(geo.get(), e.get(), &z), S_OK) << LastErrorMessage();
    DegreeLengths(lat, &ns, &ew);
    // The factor is one over the geometric mean of the two degree lengths. At the equator these
    // are about 110574 m and 111320 m, which gives roughly 0.000009. Multiplying back and
    // comparing with 1 makes the tolerance relative.
    EXPECT_NEAR(z * std::sqrt(ns * ew), 1.0, 1e-6);
  }
  // The extent may be in another reference: its centre is placed first.
  double zUtm = 0, zGeo = 0;
  ComPtr<ISpatialReference> utm = Sr("EPSG:32614");
  // The centre of this extent is 500000, 4000000, the point that Reverse turns into degrees below.
  GEOUTIL_ComputeSpatialReferenceZFactor(geo.get(), Env(490000, 3990000, 510000, 4010000, utm.get()).get(), &zUtm);
  double lat, lon;
  GeographicLib::UTMUPS::Reverse(14, true, 500000, 4000000, lat, lon);
  // The same centre, now given in degrees, has to lead to the same factor. The two extents differ
  // in size, which does not matter because the centre decides.
  GEOUTIL_ComputeSpatialReferenceZFactor(geo.get(), Env(lon - 0.1, lat - 0.1, lon + 0.1, lat + 0.1, geo.get()).get(), &zGeo);
  EXPECT_NEAR(zUtm / zGeo, 1.0, 1e-6);
  // Without a place: the equator's, said by S_FALSE.
  double z = 0, ns, ew;
  // The return code is not S_OK, yet z is still filled in and usable.
  EXPECT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(geo.get(), nullptr, &z), S_FALSE);
  DegreeLengths(0, &ns, &ew);
  EXPECT_NEAR(z * std::sqrt(ns * ew), 1.0, 1e-6);

  ComPtr<ISpatialReference> unknown;
  CreateUnknownSpatialReference(unknown.put());
  // With no usable units the factor falls back to 1, and S_FALSE tells the caller that it was not
  // worked out.
  EXPECT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(unknown.get(), nullptr, &z), S_FALSE);
  EXPECT_EQ(z, 1);
  EXPECT_LT(GEOUTIL_ComputeMetersPerZUnit(unknown.get()), 0);
  EXPECT_LT(GEOUTIL_ComputeMetersPerZUnit(nullptr), 0);
  EXPECT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(nullptr, nullptr, &z), S_FALSE);
}

// The centre of an extent in degrees, checked against GeographicLib's
// UTM; an extent that cannot be placed fails, saying why.
TEST(ExtentLatitudeLongitude, CentresOnTheEarth) {
  ComPtr<ISpatialReference> utm = Sr("EPSG:32614");
  // The points are on the equator, in middle latitudes, and far north and 200 km west of the
  // central meridian, where an error in the projection would show most.
  struct Case {
    double e, n;
  } cases[] = {{500000, 0}, {500000, 4000000}, {300000, 6500000}};
  for (auto& c : cases) {
    double lat = 0, lon = 0, wantLat, wantLon;
    // A square of 2 km around the point, so its centre is the point itself.
    ASSERT_EQ(GEOUTIL_GetExtentLatitudeLogitude(Env(c.e - 1000, c.n - 1000, c.e + 1000, c.n + 1000, utm.get()).get(), &lat, &lon),
              S_OK)
        << LastErrorMessage();
    GeographicLib::UTMUPS::Reverse(14, true, c.e, c.n, wantLat, wantLon);
    // 1e-8 degrees is about a millimetre on the ground.
    EXPECT_NEAR(lat, wantLat, 1e-8) << c.e << " " << c.n;
    EXPECT_NEAR(lon, wantLon, 1e-8) << c.e << " " << c.n;
  }
  double lat = 0, lon = 0;
  ComPtr<ISpatialReference> geo = Sr("EPSG:4326");
  ASSERT_EQ(GEOUTIL_GetExtentLatitudeLogitude(Env(-120, 40, -118, 44, geo.get()).get(), &lat, &lon), S_OK);
  // Degrees need no projection: the centre is the plain mean, (40 + 44) / 2 = 42 and (-120 - 118)
  // / 2 = -119.
  EXPECT_DOUBLE_EQ(lat, 42);
  EXPECT_DOUBLE_EQ(lon, -119);

  // Without a coordinate system the numbers cannot be placed on the earth, and the message has to
  // say so.
  EXPECT_EQ(GEOUTIL_GetExtentLatitudeLogitude(Env(0, 0, 10, 10, nullptr).get(), &lat, &lon), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("coordinate system"), std::string::npos) << LastErrorMessage();
  ComPtr<IEnvelope> empty;
  CreateEnvelope(Box{}, utm.get(), empty.put());
  EXPECT_EQ(GEOUTIL_GetExtentLatitudeLogitude(empty.get(), &lat, &lon), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("empty"), std::string::npos) << LastErrorMessage();
  EXPECT_EQ(GEOUTIL_GetExtentLatitudeLogitude(nullptr, &lat, &lon), E_INVALIDARG);
}

// Counts round half up at the edges, are at least 1, and fit 32 bits.
TEST(RowColCount, ExtentEdges) {
  struct Case {
    double width, height, cx, cy;
    LONG rows, cols;
  } cases[] = {
      {300, 90, 30, 30, 3, 10},    {314.99, 104.99, 30, 30, 3, 10}, {315, 105, 30, 30, 4, 11},
      {1, 1, 30, 30, 1, 1},        {100, 50, 10, 25, 2, 10},        {0.3, 0.1, 0.1, 0.1, 1, 3},
  };
  // Width gives the columns and height the rows. 314.99 / 30 is just under 10.5 and gives 10,
  // while 315 / 30 is 10.5 and gives 11. 1 / 30 would round to 0 and is raised to 1. The 0.3 wide
  // case gives 3 although the division is not exact in binary.
  for (auto& c : cases) {
    LONG rows = -1, cols = -1;
    // The extent starts away from zero, so the counts must come from its size and not from its
    // coordinates.
    ASSERT_EQ(GEOUTIL_GetRowColCountFromExtentCellSize(Env(1000, 2000, 1000 + c.width, 2000 + c.height, nullptr).get(), c.cx,
                                                       c.cy, &rows, &cols),
              S_OK)
        << c.width;
    EXPECT_EQ(rows, c.rows) << c.width << "x" << c.height;
    EXPECT_EQ(cols, c.cols) << c.width << "x" << c.height;
  }
  LONG rows, cols;
  struct Bad {
    double w, cell;
    const char* says;
  } bad[] = {{100, 0, "positive"}, {100, -1, "positive"}, {100, NAN, "positive"}, {1e12, 1e-3, "2147483647"}};
  // The last row asks for 1e12 / 1e-3 = 1e15 columns, too many for a 32-bit count. NaN is neither
  // above nor below zero, so it tests that the check asks for a positive size.
  for (auto& b : bad) {
    EXPECT_EQ(GEOUTIL_GetRowColCountFromExtentCellSize(Env(0, 0, b.w, 10, nullptr).get(), b.cell, b.cell, &rows, &cols),
              E_INVALIDARG);
    EXPECT_NE(LastErrorMessage().find(b.says), std::string::npos) << LastErrorMessage();
  }
  ComPtr<IEnvelope> empty;
  CreateEnvelope(Box{}, nullptr, empty.put());
  EXPECT_EQ(GEOUTIL_GetRowColCountFromExtentCellSize(empty.get(), 1, 1, &rows, &cols), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("empty"), std::string::npos);
}

TEST(Values, VariantsToNumbersAndObjects) {
  // Spaces, a sign and an exponent are accepted in text. Trailing words, empty text, booleans and
  // variants without a value are refused.
  struct Case {
    VARTYPE vt;
    double number;
    const wchar_t* text;
    bool ok;
    double want;
  } cases[] = {
      {VT_I2, -3, nullptr, true, -3},          {VT_R4, 0.5, nullptr, true, 0.5},
      {VT_R8, 1e300, nullptr, true, 1e300},    {VT_BSTR, 0, L"12.5", true, 12.5},
      {VT_BSTR, 0, L" -3e2 ", true, -300},     {VT_BSTR, 0, L"+7", true, 7},
      {VT_BSTR, 0, L"NODATA", false, 0},       {VT_BSTR, 0, L"12 m", false, 0},
      {VT_BSTR, 0, L"", false, 0},             {VT_EMPTY, 0, nullptr, false, 0},
      {VT_NULL, 0, nullptr, false, 0},         {VT_BOOL, 0, nullptr, false, 0},
  };
  for (auto& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    // The value members share one union, so just the one that belongs to the type is filled.
    if (c.vt == VT_I2) v.iVal = static_cast<int16_t>(c.number);
    if (c.vt == VT_R4) v.fltVal = static_cast<float>(c.number);
    if (c.vt == VT_R8) v.dblVal = c.number;
    if (c.vt == VT_BSTR) v.bstrVal = SysAllocString(c.text);
    double d = -1;
    HRESULT hr = GEOUTIL_GetVariantDouble(v, &d);
    if (c.ok) {
      EXPECT_EQ(hr, S_OK) << c.vt;
      EXPECT_EQ(d, c.want) << c.vt;
    } else {
      EXPECT_EQ(hr, E_INVALIDARG) << c.vt;
      EXPECT_FALSE(LastErrorMessage().empty());
    }
    VariantClear(&v);
  }
  VARIANT t;
  VariantInit(&t);
  t.vt = VT_BSTR, t.bstrVal = SysAllocString(L"NODATA");
  GEOUTIL_GetVariantDouble(t, nullptr);
  double d;
  GEOUTIL_GetVariantDouble(t, &d);
  EXPECT_NE(LastErrorMessage().find("'NODATA' is not a number"), std::string::npos) << LastErrorMessage();
  VariantClear(&t);

  ComPtr<IEnvelope> e;
  CreateEnvelope(Box{0, 0, 1, 1, false}, nullptr, e.put());
  VARIANT u;
  VariantInit(&u);
  // Borrows the pointer without adding a reference; e remains the owner, so this variant must not
  // be cleared.
  u.vt = VT_UNKNOWN, u.punkVal = e.get();
  ComPtr<IUnknown> got;
  ASSERT_EQ(GEOUTIL_GetVariantUnknown(u, got.put()), S_OK);
  EXPECT_TRUE(GEOUTIL_IsSameUnknown(got.get(), e.get()));
  IUnknown* raw = e.get();
  VARIANT byref;
  VariantInit(&byref);
  // By reference the variant holds the address of the pointer, so raw has to stay in scope during
  // the call.
  byref.vt = VT_UNKNOWN | VT_BYREF, byref.byref = &raw;
  ASSERT_EQ(GEOUTIL_GetVariantUnknown(byref, got.put()), S_OK);
  EXPECT_TRUE(GEOUTIL_IsSameUnknown(got.get(), e.get()));
  // Emptied first, so the check in the loop shows that a failed call leaves nothing behind.
  got = nullptr;
  // Three ways to have no object: no value at all, an object type with a null pointer, and a
  // number.
  for (VARTYPE vt : {VT_EMPTY, VT_UNKNOWN, VT_R8}) {
    VARIANT n;
    VariantInit(&n);
    n.vt = vt, n.punkVal = nullptr;
    EXPECT_EQ(GEOUTIL_GetVariantUnknown(n, got.put()), E_INVALIDARG);
    EXPECT_NE(LastErrorMessage().find("no object"), std::string::npos);
    EXPECT_FALSE(got);
  }
}

// The text reads back as the same number, in the C locale's form.
TEST(Values, DoubleToString) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0.25, "0.25"}, {-2, "-2"}, {1e-7, "1e-07"}, {0, "0"}, {1.0 / 3, "0.3333333333333333"}, {123456789012.0, "123456789012"}};
  for (auto& c : cases) {
    BSTR b = nullptr;
    ASSERT_EQ(GEOUTIL_DoubleToString(c.v, &b), S_OK);
    std::string s = Take(b);
    EXPECT_EQ(s, c.text);
    // Exact equality is meant: 0.3333333333333333 has just enough digits to read back as the same
    // double as 1.0 / 3.
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), c.v);
  }
  BSTR b = nullptr;
  EXPECT_EQ(GEOUTIL_DoubleToString(NAN, &b), E_INVALIDARG);
  EXPECT_EQ(GEOUTIL_DoubleToString(INFINITY, &b), E_INVALIDARG);
  // Neither failed call made a string, so there is nothing to free.
  EXPECT_EQ(b, nullptr);
}

// Tokens start with the two texts, hold only lowercase hex after them and
// do not repeat.
TEST(Values, UniqueTokens) {
  std::set<std::wstring> seen;
  BSTR prefix = SysAllocString(L"zsdb"), second = SysAllocString(L"");
  for (int i = 0; i < 200; ++i) {
    BSTR t = nullptr;
    ASSERT_EQ(GEOUTIL_CreateSimpleUniqueToken(prefix, second, &t), S_OK);
    std::wstring s(t);
    SysFreeString(t);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    ASSERT_EQ(s.rfind(L"zsdb", 0), 0u);
    EXPECT_EQ(s.size(), 4u + 32u);
    // Starts after the prefix, whose z and s are not hex digits.
    EXPECT_EQ(s.find_first_not_of(L"0123456789abcdef", 4), std::wstring::npos) << quor::ToUtf8Lossy(s);
    // Inserting reports false when the token is already in the set, which would mean a repeat.
    EXPECT_TRUE(seen.insert(s).second);
  }
  BSTR t = nullptr;
  ASSERT_EQ(GEOUTIL_CreateSimpleUniqueToken(nullptr, nullptr, &t), S_OK);
  // Null texts count as empty, which leaves the 32 hex digits.
  EXPECT_EQ(SysStringLen(t), 32u);
  SysFreeString(t);
  SysFreeString(prefix), SysFreeString(second);
}

// The type holds the range and keeps its NoData out of it.
TEST(PixelTypes, ChoiceWithNoData) {
  struct Case {
    double lo, hi;
    LONG integer;
    rstPixelType type;
    VARTYPE vt;
    double noData;
  } cases[] = {
      {0, 16, -1, PT_UCHAR, VT_I4, 255},        {1, 9, -1, PT_UCHAR, VT_I4, 255},
      {0, 255, -1, PT_USHORT, VT_I4, 65535},    {-128, 0, -1, PT_SHORT, VT_I4, -32768},
      {-5, 5, -1, PT_CHAR, VT_I4, -128},        {0, 70000, -1, PT_ULONG, VT_UI4, 4294967295.0},
      {0.5, 2, 0, PT_FLOAT, VT_R4, -3.4028234663852886e38},
  };
  // NoData needs a value of its own. 0 to 16 fits 8 bits and leaves 255 free, but 0 to 255 uses
  // them all, so the type grows to 16 bits with 65535. In the same way -128 to 0 takes up the
  // lowest signed byte and moves on to PT_SHORT.
  for (auto& c : cases) {
    VARIANT nd;
    rstPixelType t = GEOUTIL_GetPixelTypeFromMinMax2(c.lo, c.hi, c.integer, &nd, -1);
    EXPECT_EQ(t, c.type) << c.lo << " " << c.hi;
    EXPECT_EQ(nd.vt, c.vt) << c.lo << " " << c.hi;
    double got = 0;
    GEOUTIL_GetVariantDouble(nd, &got);
    // Compared as float, because the floating-point case returns its NoData as VT_R4.
    EXPECT_EQ(static_cast<float>(got), static_cast<float>(c.noData)) << c.lo << " " << c.hi;
    // The rule behind the table: whatever the type, NoData lies outside the range of the data.
    EXPECT_TRUE(got < c.lo || got > c.hi);
  }
  // A signed 16-bit type already holds 0 to 255, so merging the two needs nothing wider.
  EXPECT_EQ(GEOUTIL_Merge2PixelTypes(PT_SHORT, PT_UCHAR, nullptr), PT_SHORT);
}

// References: sameness, compatibility and the adjusted copy.
TEST(References, SameCompatibleAndAdjusted) {
  // Two separate objects are made from the same code, so equal content and object identity can be
  // told apart below.
  ComPtr<ISpatialReference> a = Sr("EPSG:32614"), b = Sr("EPSG:32614"), c = Sr("EPSG:4326");
  ComPtr<ISpatialReference> unknown;
  CreateUnknownSpatialReference(unknown.put());
  EXPECT_EQ(GEOUTIL_IsSameSpatialReference(a.get(), b.get()), 1);
  EXPECT_EQ(GEOUTIL_IsSameSpatialReference(a.get(), c.get()), 0);
  EXPECT_EQ(GEOUTIL_IsSameSpatialReference(a.get(), nullptr), 0);
  EXPECT_EQ(GEOUTIL_IsSpatialRefCompatiable(a.get(), b.get()), 1);
  EXPECT_EQ(GEOUTIL_IsSpatialRefCompatiable(a.get(), c.get()), 0);
  // Compatible is looser than same: an unknown reference does not conflict with a known one.
  EXPECT_EQ(GEOUTIL_IsSpatialRefCompatiable(a.get(), unknown.get()), 1);
  EXPECT_EQ(GEOUTIL_IsSameUnknown(a.get(), b.get()), 0);
  EXPECT_EQ(GEOUTIL_IsSameUnknown(a.get(), a.get()), 1);

  ComPtr<ISpatialReference> adj;
  ASSERT_EQ(GEOUTIL_GetPrecisionAdjustedSR(nullptr, a.get(), nullptr, adj.put()), S_OK);
  // The result is a new object that describes the same system, so changing it would leave the
  // input alone.
  EXPECT_NE(adj.get(), a.get());
  EXPECT_TRUE(SameSpatialReference(adj.get(), a.get()));
  // With nothing to work from the call still succeeds, but the reference it gives is not a valid
  // one, so success alone does not prove a usable result.
  ASSERT_EQ(GEOUTIL_GetPrecisionAdjustedSR(nullptr, nullptr, nullptr, adj.put()), S_OK);
  EXPECT_EQ(GEOUTIL_IsValidSpatialReference(adj.get()), 0);
}

}  // namespace
