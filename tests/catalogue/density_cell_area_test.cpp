// Cell areas on the sphere against GeographicLib's polygon area (geodesics
// on a sphere are its great circles), and the corner cache.
#include "GPZUFunctions/catalogue/density/CellArea.h"
#include "platform/host/data/spatial_reference.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using GPZUFunc::GeodesicCellAreas;
// Passed both to the code under test and to the reference sphere; areas grow with its square, so
// the two must be the same.
constexpr double kR = 6371008.8;
constexpr double kDeg = std::numbers::pi / 180.0;

// Reference area of a four-cornered cell whose sides are great circles. Callers list the corners
// clockwise from the north-west.
double PolygonArea(const double (&lon)[4], const double (&lat)[4]) {
  // A flattening of zero turns the spheroid into a sphere.
  const GeographicLib::Geodesic sphere(kR, 0.0);
  GeographicLib::PolygonArea poly(sphere);
  // GeographicLib takes the latitude first, the reverse of this function's own argument order.
  for (int i = 0; i < 4; ++i) poly.AddPoint(lat[i], lon[i]);
  double perimeter = 0, area = 0;
  // The second flag asks for a signed area, which is negative for a clockwise ring; that is why
  // the callers take the absolute value.
  poly.Compute(false, true, perimeter, area);
  return area;
}

TEST(GeodesicCellArea, GeographicCellsMatchThePolygonArea) {
  // x and y are the cell's centre. The antimeridian case runs from 179.25 to 180.25 degrees, and
  // the polar one ends at 89.25 + 0.75 = 90, where its two northern corners fall together.
  struct Case {
    const char* name;
    double x, y, cw, ch;
  } cases[] = {
      {"equator, one degree", 10.5, 0.5, 1, 1},
      {"mid latitude, small", -73.9, 40.7, 0.01, 0.01},
      {"across the antimeridian", 179.75, -20.0, 1.0, 0.5},
      {"next to the pole", 30.0, 89.25, 2.0, 1.5},
      {"rectangular", 5.0, 60.0, 0.2, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without spatial references the coordinates are taken as geographic, here in degrees through
    // kDeg.
    GeodesicCellAreas areas(kR, kDeg, nullptr, nullptr);
    const double lon[4] = {c.x - c.cw / 2, c.x + c.cw / 2, c.x + c.cw / 2, c.x - c.cw / 2};
    const double lat[4] = {c.y + c.ch / 2, c.y + c.ch / 2, c.y - c.ch / 2, c.y - c.ch / 2};
    const double want = std::fabs(PolygonArea(lon, lat));
    // Indices of -1 bypass the corner cache and 3, 4 go through it. Both ways must give the same
    // area.
    EXPECT_NEAR(areas.Area(-1, -1, c.x, c.y, c.cw, c.ch), want, 1e-7 * want);
    EXPECT_NEAR(areas.Area(3, 4, c.x, c.y, c.cw, c.ch), want, 1e-7 * want);
  }
}

TEST(GeodesicCellArea, ProjectedCellsMatchThePolygonOfTheirGeographicCorners) {
  quor::ComPtr<ISpatialReference> utm, wgs;
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(32616, utm.put()), S_OK);
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(4326, wgs.put()), S_OK);
  OGRSpatialReference from, to;
  from.importFromEPSG(32616);
  to.importFromEPSG(4326);
  // Without this GDAL would return EPSG:4326 coordinates latitude first, and lon and lat below
  // would be swapped.
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
  ASSERT_TRUE(ct);
  GeodesicCellAreas areas(kR, kDeg, utm.get(), wgs.get());
  for (double cell : {30.0, 1000.0}) {
    const double x = 612345, y = 3987654;
    // The arrays start out with projected metres and are overwritten by Transform with degrees.
    double lon[4] = {x - cell / 2, x + cell / 2, x + cell / 2, x - cell / 2};
    double lat[4] = {y + cell / 2, y + cell / 2, y - cell / 2, y - cell / 2};
    ASSERT_TRUE(ct->Transform(4, lon, lat));
    const double want = std::fabs(PolygonArea(lon, lat));
    EXPECT_NEAR(areas.Area(-1, -1, x, y, cell, cell), want, 1e-7 * want) << cell;
  }
}

TEST(GeodesicCellArea, ACornerIsConvertedOnceAndLeavesAfterItsFourthCell) {
  GeodesicCellAreas areas(kR, kDeg, nullptr, nullptr);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) areas.Area(c, r, 0.5 + c, 50.0 - 0.5 - r, 1, 1);
  // Without sharing, nine cells would convert 36 corners.
  EXPECT_EQ(areas.Conversions(), 16u);  // the 4 x 4 corners of 3 x 3 cells
  EXPECT_EQ(areas.CachedCorners(), 12u);  // the four inner corners had their four cells
  // Indices of -1 convert four more corners, 16 + 4 = 20, but store none of them.
  areas.Area(-1, -1, 10.5, 10.5, 1, 1);
  EXPECT_EQ(areas.CachedCorners(), 12u);
  EXPECT_EQ(areas.Conversions(), 20u);
}

TEST(GeodesicCellArea, CornersBeyondSixteenBitsOfColumnsKeepTheirPlace) {
  // Corner (65536, 0) and corner (0, 1) share a key of 16 bits per index.
  GeodesicCellAreas cached(kR, kDeg, nullptr, nullptr), plain(kR, kDeg, nullptr, nullptr);
  // Puts corner (0, 1), near 50 degrees north, into the cache. With 16 bits per index its key is 1
  // * 65536 + 0, the same as 0 * 65536 + 65536 for the corner asked for next, and the second cell
  // would get a corner from another hemisphere.
  cached.Area(0, 1, 0.005, 50.0, 0.01, 0.01);
  const double far = cached.Area(65536, 0, 120.0, -30.0, 0.01, 0.01);
  EXPECT_NEAR(far, plain.Area(-1, -1, 120.0, -30.0, 0.01, 0.01), 1e-9 * far);
}

TEST(GeodesicCellArea, ACornerTheProjectionCannotTakeGivesFourHalfCells) {
  // An orthographic view ends at the sphere's rim, R from its centre.
  quor::ComPtr<ISpatialReference> ortho, wgs;
  ASSERT_EQ(quor::data::CreateSpatialReference("+proj=ortho +lat_0=0 +lon_0=0 +R=6371000 +units=m +no_defs",
                                               ortho.put()),
            S_OK);
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(4326, wgs.put()), S_OK);
  GeodesicCellAreas areas(kR, kDeg, ortho.get(), wgs.get());
  // The east corners lie 40 km outside the rim. At a quarter of the cell from the centre they lie
  // about 10 km inside it, so the smaller cell can be measured.
  const double cell = 200000, x = 6371000 - 0.3 * cell, y = 0;  // the east corners lie beyond the rim
  const double area = areas.Area(-1, -1, x, y, cell, cell);
  // Half the width and half the height make a quarter of the area, hence the factor of four.
  EXPECT_NEAR(area, 4 * areas.Area(-1, -1, x, y, cell, cell, 0.25), 1e-9 * area);
  // Two zero areas would pass the comparison above, so this rules them out.
  EXPECT_GT(area, 0);
}

}  // namespace
