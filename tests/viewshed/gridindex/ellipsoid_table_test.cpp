#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using gridtest::ComPtr;
using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
constexpr double kDegree = 3.141592653589793 / 180.0;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The row and column parts give the per-cell call's doubles bit for bit:
// the poles, the equator, the antimeridian from both sides and beyond it,
// and angles a step of a second off all of them, on the ellipsoid and the
// sphere.
TEST(EllipsoidTable, RowAndColumnPartsGiveThePerCellPoint) {
  std::vector<double> latitudes = {-90.0, 90.0, 0.0, -0.0, 45.0, -33.3};
  std::vector<double> longitudes = {-180.0, 180.0, 0.0, 90.0, -90.0, 360.0, 540.0, -540.0, 179.9, -179.9};
  const double step = 1.0 / 3600.0;
  for (int k = 1; k <= 40; ++k) {
    latitudes.push_back(90.0 - (k - 0.5) * step);
    latitudes.push_back(-90.0 + (k - 0.5) * step);
    longitudes.push_back(180.0 - (k - 0.5) * step);
    longitudes.push_back(180.0 + (k - 0.5) * step);
    longitudes.push_back(-180.0 + (k - 0.5) * step);
    longitudes.push_back(-180.0 - (k - 0.5) * step);
  }
  for (const double e2 : {0.0066943799901413165, 0.0}) {
    size_t checked = 0;
    for (const double lat : latitudes) {
      const ZuGP::EllipsoidRow row(lat * kDegree, e2);
      for (const double lon : longitudes) {
        const ZuGP::EllipsoidColumn column(lon * kDegree);
        WKSPointZ want;
        orbis_curv_to_cart(1.0, e2, lat * kDegree, lon * kDegree, 0.0, &want.X, &want.Y, &want.Z);
        const WKSPointZ got = ZuGP::EllipsoidPoint(row, column);
        ASSERT_TRUE(SameBits(got.X, want.X) && SameBits(got.Y, want.Y) && SameBits(got.Z, want.Z))
            << "latitude " << lat << " longitude " << lon << " e2 " << e2;
        ++checked;
      }
    }
    EXPECT_EQ(checked, latitudes.size() * longitudes.size());
  }
}

// A loaded geographic grid next to the north pole and across the
// antimeridian: every point's ground position and grid place are those of
// the per-cell call on its own radians.
TEST(EllipsoidTable, LoadedPointsSitWhereThePerCellCallPutsThem) {
  const double cell = 1.0 / 3600.0, x0 = 180.0 - 20 * cell, top = 90.0;
  const int w = 40, h = 30;
  auto dem = gridtest::MemoryDem<float>(w, h, x0, top, cell, [](int c, int r) { return 10.0f * c + r; },
                                        [](int c, int r) { return (c + r) % 7 != 0; });
  gridtest::Load l(dem, 4326);
  l.area.rings = {gridtest::Box(x0, top - h * cell, x0 + w * cell, top)};
  l.in.cellSize = 30.0;
  l.in.stripes = 3;
  l.in.blockColumns = 16;
  l.in.blockRows = 8;
  const EarthModel& earth = l.earth;
  auto index = ZuGP::BuildGridIndexByPixelType<uint16_t, T16>(l.in, PT_FLOAT);
  ASSERT_TRUE(index);
  index->FinishLoad();
  const ZuGP::GridFrame& f = index->Frame();
  size_t points = 0;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance())
    for (const auto& p : it.GetRow()->data->points) {
      // The point's radians are its cell centre's.
      EXPECT_NEAR(p.datum.longitude / kDegree, x0 + (p.datum.demColumn + 0.5) * cell, 1e-9);
      EXPECT_NEAR(p.datum.latitude / kDegree, top - (p.datum.demRow + 0.5) * cell, 1e-9);
      WKSPointZ g;
      orbis_curv_to_cart(1.0, earth.e2, p.datum.latitude, p.datum.longitude, 0.0, &g.X, &g.Y, &g.Z);
      const WKSPointZ rel = g - f.origin;
      float column = 0, row = 0;
      f.Place(g, &column, &row);
      EXPECT_TRUE(SameBits(p.datum.ground[0], static_cast<float>(rel.X)) &&
                  SameBits(p.datum.ground[1], static_cast<float>(rel.Y)) &&
                  SameBits(p.datum.ground[2], static_cast<float>(rel.Z)))
          << "cell " << p.datum.demColumn << ", " << p.datum.demRow;
      EXPECT_TRUE(SameBits(p.datum.column, column) && SameBits(p.datum.row, row));
      ++points;
    }
  size_t usable = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) usable += (c + r) % 7 != 0;
  EXPECT_EQ(points, usable);
}

}  // namespace
