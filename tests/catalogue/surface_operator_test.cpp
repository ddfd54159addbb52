// The surface tools computing for real: on planes and quadratic surfaces
// whose slope, aspect, shading and curvatures are known in closed form, on
// a wall that casts a known shadow, cut/fill on changes worked out by hand,
// and beside gdaldem on the shared DEM.
#include "GPZUFunctions/catalogue/surface/SurfaceTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

using gpzu::test::ReadGrid;
using quor::raster::PixelType;

constexpr double kDeg = std::numbers::pi / 180.0;

class SurfaceOperator : public quor::raster::testing::RasterTest {
 protected:
  // A cols x rows surface of 10 m cells, z(x, y) at cell centres (x east,
  // y north, from the raster's centre).
  std::string Surface(const std::string& name, int cols, int rows, const std::function<double(double, double)>& z) {
    std::vector<double> cells;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) cells.push_back(z((c - (cols - 1) / 2.0) * 10.0, ((rows - 1) / 2.0 - r) * 10.0));
    return Make(name, PixelType::F64, cols, rows, cells, -9999.0);
  }
  template <class Tool>
  gpzu::test::Grid Run(const std::string& in, std::vector<std::string> args, const char* outName = "out_raster") {
    const std::string out = Path("out" + std::to_string(++runs_) + ".tif");
    args.insert(args.begin(), {"in_raster=" + in, std::string(outName) + "=" + out});
    auto run = gpzu::test::RunTool<Tool>(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    return ReadGrid(out);
  }
  int runs_ = 0;
};

TEST_F(SurfaceOperator, PlanesHaveTheirSlopeAspectAndShade) {
  struct Plane {
    double east, north;  // rise per metre
    double aspect;       // downslope, clockwise from north
  };
  const Plane planes[] = {{1, 0, 270}, {0, 1, 180}, {-1, 0, 90}, {0, -1, 0}, {0.5, 0.5, 225}, {-0.2, 0.3, 146.3099}};
  for (const Plane& p : planes) {
    SCOPED_TRACE(std::to_string(p.east) + " " + std::to_string(p.north));
    const std::string in =
        Surface("plane.tif", 5, 4, [&](double x, double y) { return 100 + p.east * x + p.north * y; });
    const double rise = std::hypot(p.east, p.north);
    const auto degrees = Run<GPZUSlope>(in, {});
    const auto percent = Run<GPZUSlope>(in, {"output_measurement=PERCENT_RISE", "z_factor=2"});
    const auto aspect = Run<GPZUAspect>(in, {});
    const auto shade = Run<GPZUHillShade>(in, {"azimuth=315", "altitude=45"});
    // The normal (-east, -north, 1) against the light from the north-west.
    const double lx = -std::sin(45 * kDeg) * std::cos(45 * kDeg), ly = std::cos(45 * kDeg) * std::cos(45 * kDeg);
    const double lit = (-p.east * lx - p.north * ly + std::sin(45 * kDeg)) / std::sqrt(1 + rise * rise);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 5; ++c) {
        const size_t i = static_cast<size_t>(r) * 5 + c;
        const bool inner = r > 0 && r < 3 && c > 0 && c < 4;
        ASSERT_EQ(degrees.valid[i], inner) << c << "," << r;
        if (!inner) continue;
        EXPECT_NEAR(degrees.cells[i], std::atan(rise) / kDeg, 1e-4);
        EXPECT_NEAR(percent.cells[i], 200 * rise, 1e-3);
        EXPECT_NEAR(std::fmod(aspect.cells[i], 360.0), p.aspect, 1e-3);
        EXPECT_NEAR(shade.cells[i], std::round(255 * std::max(0.0, lit)), 0.5);
      }
  }
  const std::string flat = Surface("flat.tif", 3, 3, [](double, double) { return 7; });
  EXPECT_EQ(Run<GPZUAspect>(flat, {}).cells[4], -1);
  EXPECT_EQ(Run<GPZUSlope>(flat, {}).cells[4], 0);
  EXPECT_EQ(Run<GPZUHillShade>(flat, {"altitude=30"}).cells[4], std::round(255 * std::sin(30 * kDeg)));
  // Fully lit ground keeps a value: 255 is the output's NoData.
  const auto noon = Run<GPZUHillShade>(flat, {"altitude=90"});
  ASSERT_TRUE(noon.valid[4]);
  EXPECT_EQ(noon.cells[4], 254);
}

TEST_F(SurfaceOperator, CurvatureOfAParaboloidIsItsLaplacian) {
  // z = a x^2 + b y^2 + c x y: second differences are exact on it, and the
  // curvature, convex upwards positive, is -(z_xx + z_yy) * 100.
  const struct {
    double a, b, c, zFactor;
  } cases[] = {{-0.01, -0.01, 0, 1}, {0.02, -0.005, 0.003, 1}, {0.004, 0.004, -0.01, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.a) + " " + std::to_string(k.b));
    const std::string in =
        Surface("bowl.tif", 7, 6, [&](double x, double y) { return 500 + k.a * x * x + k.b * y * y + k.c * x * y; });
    const auto total = Run<GPZUCurvature>(in, {"z_factor=" + std::to_string(k.zFactor)}, "out_curvature_raster");
    int inner = 0;
    for (size_t i = 0; i < total.cells.size(); ++i)
      if (total.valid[i]) {
        ++inner;
        EXPECT_NEAR(total.cells[i], -(2 * k.a + 2 * k.b) * k.zFactor * 100, 1e-3);
      }
    EXPECT_EQ(inner, 5 * 4);
  }
}

TEST_F(SurfaceOperator, ProfileAndPlanCurvatureAreTheSecondDerivativesAlongAndAcrossTheSlope) {
  // z = a x^2 + b y^2 + c x y + g x + h y, whose Hessian is constant and
  // whose gradient is known at every cell centre. Profile: the second
  // derivative along the gradient, upwardly concave positive; plan: minus
  // the second derivative along the contour, sidewardly convex positive;
  // the total: minus the Laplacian. All in hundredths.
  const struct {
    const char* name;
    double a, b, c, g, h, zFactor;
  } cases[] = {
      {"round hill on a tilt", -0.01, -0.01, 0, 0.3, -0.2, 1},
      {"bowl on a tilt", 0.02, 0.005, 0.003, -0.4, 0.1, 1},
      {"saddle", 0.01, -0.01, 0, 0.25, 0.15, 1},
      {"twisted saddle, z factor", 0, 0, 0.01, 0.2, 0.3, 2.5},
  };
  struct Wanted {
    bool profile, plan;
  };
  for (const auto& k : cases)
    for (const Wanted want : {Wanted{true, true}, Wanted{true, false}, Wanted{false, true}}) {
      SCOPED_TRACE(std::string(k.name) + (want.profile ? " profile" : "") + (want.plan ? " plan" : ""));
      auto z = [&](double x, double y) { return 500 + k.a * x * x + k.b * y * y + k.c * x * y + k.g * x + k.h * y; };
      const std::string in = Surface("quadric.tif", 7, 6, z);
      const std::string profileOut = Path("profile" + std::to_string(++runs_) + ".tif");
      const std::string planOut = Path("plan" + std::to_string(runs_) + ".tif");
      std::vector<std::string> args{"z_factor=" + std::to_string(k.zFactor)};
      if (want.profile) args.push_back("out_profile_curve_raster=" + profileOut);
      if (want.plan) args.push_back("out_plan_curve_raster=" + planOut);
      const auto total = Run<GPZUCurvature>(in, args, "out_curvature_raster");
      const auto profile = want.profile ? ReadGrid(profileOut) : gpzu::test::Grid{};
      const auto plan = want.plan ? ReadGrid(planOut) : gpzu::test::Grid{};
      const double zz = k.zFactor;
      const double hxx = 2 * k.a * zz, hyy = 2 * k.b * zz, hxy = k.c * zz;
      int inner = 0;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
          const size_t i = static_cast<size_t>(r) * 7 + c;
          if (!total.valid[i]) continue;
          ++inner;
          const double x = (c - 3) * 10.0, y = (2.5 - r) * 10.0;
          const double p = (2 * k.a * x + k.c * y + k.g) * zz, q = (2 * k.b * y + k.c * x + k.h) * zz;
          const double n = std::hypot(p, q);
          ASSERT_GT(n, 0.0);
          const double ux = p / n, uy = q / n;  // up the slope
          const double along = hxx * ux * ux + 2 * hxy * ux * uy + hyy * uy * uy;
          const double across = hxx * uy * uy - 2 * hxy * ux * uy + hyy * ux * ux;
          EXPECT_NEAR(total.cells[i], -100 * (hxx + hyy), 1e-3);
          if (want.profile) {
            ASSERT_TRUE(profile.valid[i]);
            EXPECT_NEAR(profile.cells[i], 100 * along, 1e-3) << c << "," << r;
          }
          if (want.plan) {
            ASSERT_TRUE(plan.valid[i]);
            EXPECT_NEAR(plan.cells[i], -100 * across, 1e-3) << c << "," << r;
          }
          if (want.profile && want.plan) {
            EXPECT_NEAR(total.cells[i], plan.cells[i] - profile.cells[i], 1e-3);
          }
        }
      EXPECT_EQ(inner, 5 * 4);
    }
  // Flat ground has no direction, so neither curvature along nor across it.
  const std::string flat = Surface("flat.tif", 3, 3, [](double, double) { return 7; });
  const std::string profileOut = Path("flat_profile.tif"), planOut = Path("flat_plan.tif");
  Run<GPZUCurvature>(flat, {"out_profile_curve_raster=" + profileOut, "out_plan_curve_raster=" + planOut},
                     "out_curvature_raster");
  EXPECT_EQ(ReadGrid(profileOut).cells[4], 0);
  EXPECT_EQ(ReadGrid(planOut).cells[4], 0);
}

TEST_F(SurfaceOperator, CutFillGroupsTheChangeIntoRegionsWithTheirVolumeAndArea) {
  // 6 x 5 cells of 2 m (4 m2); before flat at 10. Two cells dug out side by
  // side (3 m and 2 m), one dug 1 m touching them only at a corner, one
  // raised 2 m, one cell NoData after; the rest unchanged.
  const int cols = 6, rows = 5;
  std::vector<double> before(cols * rows, 10.0), after(cols * rows, 10.0);
  auto at = [&](int c, int r) { return static_cast<size_t>(r) * cols + c; };
  after[at(1, 1)] = 7;
  after[at(2, 1)] = 8;
  after[at(3, 2)] = 9;
  after[at(4, 3)] = 12;
  after[at(0, 4)] = -9999;
  const std::array<double, 6> gt{0, 2, 0, 10, 0, -2};
  const std::string a = Make("before.tif", PixelType::F64, cols, rows, before, -9999.0, gt);
  const std::string b = Make("after.tif", PixelType::F64, cols, rows, after, -9999.0, gt);
  struct Region {
    std::vector<std::pair<int, int>> cells;
    double volume;  // height lost times area, before the z factor
  };
  const std::vector<Region> regions = {
      {{{1, 1}, {2, 1}}, (3 + 2) * 4.0}, {{{3, 2}}, 1 * 4.0}, {{{4, 3}}, -2 * 4.0}};
  for (const double zFactor : {1.0, 0.5}) {
    SCOPED_TRACE(zFactor);
    const std::string out = Path("cutfill" + std::to_string(++runs_) + ".tif");
    auto run = gpzu::test::RunTool<GPZUCutFill>({"in_before_surface=" + a, "in_after_surface=" + b,
                                                 "out_raster=" + out, "z_factor=" + std::to_string(zFactor)});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto grid = ReadGrid(out);
    ASSERT_EQ(grid.cells.size(), before.size());
    EXPECT_FALSE(grid.valid[at(0, 4)]);
    GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
    ASSERT_NE(rat, nullptr);
    auto column = [&](const char* name) {
      for (int k = 0; k < rat->GetColumnCount(); ++k)
        if (EQUAL(rat->GetNameOfCol(k), name)) return k;
      return -1;
    };
    const int value = column("Value"), volume = column("VOLUME"), area = column("AREA");
    ASSERT_GE(value, 0);
    ASSERT_GE(volume, 0);
    ASSERT_GE(area, 0);
    // Every cell's region as the table tells it.
    auto row = [&](size_t cell) {
      for (int k = 0; k < rat->GetRowCount(); ++k)
        if (rat->GetValueAsDouble(k, value) == grid.cells[cell]) return k;
      return -1;
    };
    EXPECT_EQ(rat->GetRowCount(), 4);  // the three changes and the unchanged rest
    std::vector<bool> changed(before.size(), false);
    for (const Region& g : regions) {
      const int first = row(at(g.cells[0].first, g.cells[0].second));
      ASSERT_GE(first, 0);
      for (const auto& [c, r] : g.cells) {
        changed[at(c, r)] = true;
        EXPECT_EQ(grid.cells[at(c, r)], grid.cells[at(g.cells[0].first, g.cells[0].second)]);
      }
      EXPECT_NEAR(rat->GetValueAsDouble(first, volume), g.volume * zFactor, 1e-9);
      EXPECT_NEAR(rat->GetValueAsDouble(first, area), 4.0 * g.cells.size(), 1e-9);
    }
    const int rest = row(at(0, 0));
    ASSERT_GE(rest, 0);
    EXPECT_EQ(rat->GetValueAsDouble(rest, volume), 0.0);
    EXPECT_NEAR(rat->GetValueAsDouble(rest, area), 4.0 * (cols * rows - 4 - 1), 1e-9);
    for (size_t i = 0; i < before.size(); ++i)
      if (!changed[i] && grid.valid[i]) {
        EXPECT_EQ(grid.cells[i], grid.cells[at(0, 0)]) << i;
      }
    GDALClose(ds);
  }
}

// A cut/fill output's table: per region its count, VOLUME and AREA, and the
// region's sign of change (1 lost height, -1 gained, 0 kept) from the
// volume.
struct CutFillRow {
  double count, volume, area;
};
std::vector<CutFillRow> CutFillTable(const std::string& path) {
  std::vector<CutFillRow> rows;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  EXPECT_NE(ds, nullptr) << path;
  if (!ds) return rows;
  const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
  EXPECT_NE(rat, nullptr);
  auto column = [&](const char* name) {
    for (int k = 0; rat && k < rat->GetColumnCount(); ++k)
      if (EQUAL(rat->GetNameOfCol(k), name)) return k;
    ADD_FAILURE() << "no column " << name;
    return 0;
  };
  if (rat) {
    const int count = column("Count"), volume = column("VOLUME"), area = column("AREA");
    for (int k = 0; k < rat->GetRowCount(); ++k)
      rows.push_back({rat->GetValueAsDouble(k, count), rat->GetValueAsDouble(k, volume),
                      rat->GetValueAsDouble(k, area)});
  }
  GDALClose(ds);
  return rows;
}

TEST_F(SurfaceOperator, CutFillOnAGeographicGridMeasuresAreasInSquareMetresOnTheEllipsoid) {
  // WGS 84 cells of one degree, 2 columns, from the equator to 80 N: dug 1 m
  // south of 60 N and raised 2 m north of it. The reference is the area of
  // an ellipsoidal zone in closed form (through the authalic latitude
  // function), so it is independent of the per-row cell sizes under test;
  // the middle-latitude rule of a one-degree row errs by about
  // (1 degree)^2 / 24 = 1.3e-5 of the area, hence the 1e-4 bound. One cell
  // area for all rows (that of the middle row) would be off by a tenth or more.
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  const double e = std::sqrt(e2);
  auto zone = [&](double southDeg, double northDeg, double lonDeg) {
    auto q = [&](double phiDeg) {
      const double s = std::sin(phiDeg * kDeg);
      return s / (1 - e2 * s * s) + std::log((1 + e * s) / (1 - e * s)) / (2 * e);
    };
    return a * a * (1 - e2) / 2 * (q(northDeg) - q(southDeg)) * lonDeg * kDeg;
  };
  const int cols = 2, rows = 80;
  std::vector<double> before(cols * rows, 10.0), after;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) after.push_back(r < 20 ? 12.0 : 9.0);  // row 0 is 79..80 N
  const std::array<double, 6> gt{10, 1, 0, 80, 0, -1};
  const std::string was = Make("geo_before.tif", PixelType::F64, cols, rows, before, -9999.0, gt, "EPSG:4326");
  const std::string now = Make("geo_after.tif", PixelType::F64, cols, rows, after, -9999.0, gt, "EPSG:4326");
  const std::string out = Path("geo_cutfill.tif");
  auto run = gpzu::test::RunTool<GPZUCutFill>({"in_before_surface=" + was, "in_after_surface=" + now,
                                               "out_raster=" + out});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const std::vector<CutFillRow> table = CutFillTable(out);
  ASSERT_EQ(table.size(), 2u);
  // Region 1 is the first in scan order: the raised north.
  const struct {
    double south, north, change, cells;
  } expected[] = {{60, 80, -2, 40}, {0, 60, 1, 120}};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const double area = zone(expected[k].south, expected[k].north, cols);
    EXPECT_EQ(table[k].count, expected[k].cells);
    EXPECT_NEAR(table[k].area / area, 1.0, 1e-4) << table[k].area << " beside " << area;
    EXPECT_NEAR(table[k].volume / (expected[k].change * area), 1.0, 1e-4);
  }
}

TEST_F(SurfaceOperator, CutFillOnAGeographicDemAgreesWithItsProjectedWarp) {
  // The shared geographic DEM and its warp to UTM 31 N (nearest neighbour,
  // 250 m cells) against a flat 300 m after surface: the ground above it is
  // cut, below it filled, and each kind's area is the same ground on both.
  // The bound of 1 %: UTM's scale 3 degrees off its central meridian at 50 N
  // makes its areas about 4e-4 larger, and the warp's cells along the
  // country's outline and the 300 m contour (a few thousand cells of
  // 0.0625 km2 against some 2600 km2) fall in or out at random, which moves
  // each total by a few tenths of a percent at most.
  const std::string gdalwarp = gpzu::test::OnPath("gdalwarp");
  if (gdalwarp.empty()) GTEST_SKIP() << "gdalwarp (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("luxembourg_elev.tif");
  const std::string utm = Path("cutfill_utm.tif");
  auto g = gpzu::test::RunProgram(
      gdalwarp, {"-t_srs", "EPSG:32631", "-tr", "250", "250", "-r", "near", "-ot", "Float32", dem, utm}, {}, dir_);
  ASSERT_EQ(g.exit, 0) << g.out << g.err;
  // Cut and fill area, m2, of the DEM against a flat 300 m surface on its grid.
  auto areas = [&](const std::string& in, const std::string& name) {
    GDALDataset* ds = GDALDataset::Open(in.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    EXPECT_NE(ds, nullptr);
    std::array<double, 6> gt{};
    ds->GetGeoTransform(gt.data());
    const int cols = ds->GetRasterXSize(), rows = ds->GetRasterYSize();
    const char* wkt = ds->GetProjectionRef();
    OGRSpatialReference sr(wkt);
    const std::string epsg = std::string("EPSG:") + sr.GetAuthorityCode(nullptr);
    GDALClose(ds);
    const std::string flat = Make(name + "_flat.tif", PixelType::F32, cols, rows,
                                  std::vector<double>(static_cast<size_t>(cols) * rows, 300.0), -9999.0, gt,
                                  epsg.c_str());
    const std::string out = Path(name + "_cutfill.tif");
    auto run = gpzu::test::RunTool<GPZUCutFill>({"in_before_surface=" + in, "in_after_surface=" + flat,
                                                 "out_raster=" + out});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    std::array<double, 2> cutFill{0, 0};
    for (const CutFillRow& row : CutFillTable(out)) {
      if (row.volume > 0) cutFill[0] += row.area;
      if (row.volume < 0) cutFill[1] += row.area;
    }
    return cutFill;
  };
  const auto geo = areas(dem, "geo"), projected = areas(utm, "utm");
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "cut" : "fill");
    ASSERT_GT(projected[k], 1e8);  // some hundreds of km2 at least
    EXPECT_NEAR(geo[k] / projected[k], 1.0, 0.01) << geo[k] << " m2 beside " << projected[k] << " m2";
  }
}

// The cells of a WGS 84 grid of cols x rows cells of `cell` degrees centred
// on (lon0, latitude), row by row from the north, whose ground is z(x, y)
// in metres east (N(phi) cos(phi) (lambda - lambda0)) and north
// (M(latitude) (phi - phi0)) of the centre.
std::vector<double> GroundOnWgs84(double latitude, double lon0, int cols, int rows, double cell,
                                  double (*meridian)(double), double (*normal)(double),
                                  const std::function<double(double, double)>& z) {
  const double phi0 = latitude * kDeg;
  std::vector<double> cells;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double phi = (latitude - (r - (rows - 1) / 2.0) * cell) * kDeg, dl = (c - (cols - 1) / 2.0) * cell * kDeg;
      cells.push_back(z(normal(phi) * std::cos(phi) * dl, meridian(phi0) * (phi - phi0)));
    }
  return cells;
}

TEST_F(SurfaceOperator, SlopeOnAGeographicGridIsMeasuredOnTheEllipsoid) {
  // WGS 84 cells of 0.001 degree; the ground a plane tilted se metres per
  // metre east and sn per metre north, written in longitude and latitude:
  // z = 100 + sn M0 (phi - phi0) + se N(phi) cos(phi) (lambda - lambda0),
  // so the rise is se to the east and sn M0 / M(phi) - se (lambda -
  // lambda0) sin(phi) to the north (d(N cos phi)/d phi = -M sin phi). The
  // z factor is left to its default.
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  auto meridian = +[](double phi) { return a * (1 - e2) / std::pow(1 - e2 * std::sin(phi) * std::sin(phi), 1.5); };
  auto normal = +[](double phi) { return a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi)); };
  const struct {
    double latitude, east, north;
  } cases[] = {{60, 0.1, 0}, {60, 0, 0.1}, {60, 0.08, -0.06}, {36.6, 0.05, 0.12}, {-45, -0.2, 0.03}};
  const int cols = 12, rows = 10;
  const double cell = 0.001, lon0 = -84.3;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.latitude) + " " + std::to_string(k.east) + " " + std::to_string(k.north));
    const double phi0 = k.latitude * kDeg, m0 = meridian(phi0);
    auto lonOf = [&](int c) { return lon0 + (c - (cols - 1) / 2.0) * cell; };
    auto latOf = [&](int r) { return k.latitude - (r - (rows - 1) / 2.0) * cell; };
    const std::vector<double> cells =
        GroundOnWgs84(k.latitude, lon0, cols, rows, cell, meridian, normal,
                      [&](double x, double y) { return 100 + k.north * y + k.east * x; });
    const std::array<double, 6> gt{lon0 - cols / 2.0 * cell, cell, 0, k.latitude + rows / 2.0 * cell, 0, -cell};
    const std::string in = Make("geographic.tif", PixelType::F64, cols, rows, cells, -9999.0, gt, "EPSG:4326");
    const auto degrees = Run<GPZUSlope>(in, {});
    const auto percent = Run<GPZUSlope>(in, {"output_measurement=PERCENT_RISE"});
    int inner = 0;
    for (int r = 1; r < rows - 1; ++r)
      for (int c = 1; c < cols - 1; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        ASSERT_TRUE(degrees.valid[i]) << c << "," << r;
        ++inner;
        const double phi = latOf(r) * kDeg, dl = (lonOf(c) - lon0) * kDeg;
        const double rise = std::hypot(k.east, k.north * m0 / meridian(phi) - k.east * dl * std::sin(phi));
        EXPECT_NEAR(degrees.cells[i], std::atan(rise) / kDeg, 1e-3) << c << "," << r;
        EXPECT_NEAR(percent.cells[i], 100 * rise, 1e-3) << c << "," << r;
      }
    EXPECT_EQ(inner, (cols - 2) * (rows - 2));
  }
}

TEST_F(SurfaceOperator, AspectShadeAndCurvatureOnAGeographicGridAreMeasuredOnTheEllipsoid) {
  // WGS 84 cells of 0.001 degree holding ground whose form is known in
  // metres (x east, y north of the grid's centre): tilted planes and a
  // paraboloid. The reference applies Horn's differences and the quadratic
  // fit to each window with the row's cell in metres (N cos phi and M times
  // the cell's angle); a plane's aspect is also known exactly.
  constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  auto meridian = +[](double phi) { return a * (1 - e2) / std::pow(1 - e2 * std::sin(phi) * std::sin(phi), 1.5); };
  auto normal = +[](double phi) { return a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi)); };
  const struct {
    const char* name;
    double latitude;
    std::function<double(double, double)> z;
    double aspect;  // downslope of a plane; NaN for curved ground
  } cases[] = {
      {"plane east 60", 60, [](double x, double) { return 100 + 0.1 * x; }, 270},
      {"plane north-east 60", 60, [](double x, double y) { return 100 + 0.08 * x + 0.08 * y; }, 225},
      {"plane 36.6", 36.6, [](double x, double y) { return 100 + 0.05 * x - 0.12 * y; }, 337.3801},
      {"plane south -45", -45, [](double x, double y) { return 100 - 0.2 * x + 0.03 * y; }, 98.5308},
      {"paraboloid 50", 50, [](double x, double y) { return 100 + 2e-4 * (x * x + 3 * y * y) + 0.01 * x; }, NAN},
  };
  const int cols = 12, rows = 10;
  const double cell = 0.001, lon0 = 6.1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto latOf = [&](int r) { return k.latitude - (r - (rows - 1) / 2.0) * cell; };
    const std::vector<double> cells = GroundOnWgs84(k.latitude, lon0, cols, rows, cell, meridian, normal, k.z);
    const std::array<double, 6> gt{lon0 - cols / 2.0 * cell, cell, 0, k.latitude + rows / 2.0 * cell, 0, -cell};
    const std::string in = Make("geographic.tif", PixelType::F64, cols, rows, cells, -9999.0, gt, "EPSG:4326");
    const auto aspect = Run<GPZUAspect>(in, {});
    const auto shade = Run<GPZUHillShade>(in, {"azimuth=300", "altitude=35"});
    const std::string profile = Path(std::string(k.name) + " profile.tif");
    const std::string plan = Path(std::string(k.name) + " plan.tif");
    const auto total = Run<GPZUCurvature>(
        in, {"out_profile_curve_raster=" + profile, "out_plan_curve_raster=" + plan}, "out_curvature_raster");
    const auto profiles = ReadGrid(profile), plans = ReadGrid(plan);
    for (const auto* g : {&aspect, &shade, &total, &profiles, &plans}) ASSERT_EQ(g->cells.size(), cells.size());
    const double lx = std::sin(300 * kDeg) * std::cos(35 * kDeg), ly = std::cos(300 * kDeg) * std::cos(35 * kDeg);
    int inner = 0;
    for (int r = 1; r < rows - 1; ++r)
      for (int c = 1; c < cols - 1; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        ASSERT_TRUE(aspect.valid[i] && shade.valid[i] && total.valid[i]) << c << "," << r;
        ++inner;
        const double phi = latOf(r) * kDeg;
        const double dx = cell * kDeg * normal(phi) * std::cos(phi), dy = cell * kDeg * meridian(phi);
        auto z = [&](int i2, int j2) { return cells[static_cast<size_t>(r + j2) * cols + c + i2]; };
        const double p = ((z(1, -1) + 2 * z(1, 0) + z(1, 1)) - (z(-1, -1) + 2 * z(-1, 0) + z(-1, 1))) / (8 * dx);
        const double q = ((z(-1, -1) + 2 * z(0, -1) + z(1, -1)) - (z(-1, 1) + 2 * z(0, 1) + z(1, 1))) / (8 * dy);
        double down = std::atan2(-p, -q) / kDeg;
        if (down < 0) down += 360;
        auto turn = [](double x, double y) { const double d = std::abs(x - y); return std::min(d, 360 - d); };
        EXPECT_LT(turn(aspect.cells[i], down), 1e-3) << c << "," << r << ": " << aspect.cells[i] << " " << down;
        if (!std::isnan(k.aspect)) {
          EXPECT_LT(turn(aspect.cells[i], k.aspect), 0.05) << c << "," << r;
        }
        const double lit = (-p * lx - q * ly + std::sin(35 * kDeg)) / std::sqrt(1 + p * p + q * q);
        EXPECT_NEAR(shade.cells[i], std::round(255 * std::max(0.0, lit)), 0.5) << c << "," << r;
        const double D = ((z(-1, 0) + z(1, 0)) / 2 - z(0, 0)) / (dx * dx);
        const double E = ((z(0, -1) + z(0, 1)) / 2 - z(0, 0)) / (dy * dy);
        const double F = (-z(-1, -1) + z(1, -1) + z(-1, 1) - z(1, 1)) / (4 * dx * dy);
        const double G = (z(1, 0) - z(-1, 0)) / (2 * dx), H = (z(0, -1) - z(0, 1)) / (2 * dy);
        const double g2 = G * G + H * H;
        const double want[] = {-200 * (D + E), 200 * (D * G * G + E * H * H + F * G * H) / g2,
                               -200 * (D * H * H + E * G * G - F * G * H) / g2};
        const double got[] = {total.cells[i], profiles.cells[i], plans.cells[i]};
        for (int n = 0; n < 3; ++n)
          EXPECT_NEAR(got[n], want[n], 1e-4 + 1e-3 * std::abs(want[n])) << n << " " << c << "," << r;
        // The paraboloid's total curvature in metres: -2 (2e-4 + 6e-4) x 100.
        if (std::isnan(k.aspect)) {
          EXPECT_NEAR(total.cells[i], -0.16, 0.002) << c << "," << r;
        }
      }
    EXPECT_EQ(inner, (cols - 2) * (rows - 2));
  }
}

TEST_F(SurfaceOperator, AGeographicDemAgreesWithItsProjectedWarp) {
  // The shared geographic DEM and its warp to UTM 31 N: the same ground, so
  // aspect (turned from grid to true north by the meridians' convergence),
  // hill shade and the size of the curvature agree at the same places.
  const std::string gdalwarp = gpzu::test::OnPath("gdalwarp");
  if (gdalwarp.empty()) GTEST_SKIP() << "gdalwarp (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("luxembourg_elev.tif");
  const std::string geo = Path("geo.tif"), utm = Path("utm.tif");
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"-tr", "0.002", "0.002", "-r", "cubicspline", "-ot", "Float32", dem, geo},
           {"-t_srs", "EPSG:32631", "-tr", "150", "150", "-r", "cubicspline", "-ot", "Float32", dem, utm}}) {
    auto g = gpzu::test::RunProgram(gdalwarp, words, {}, dir_);
    ASSERT_EQ(g.exit, 0) << g.out << g.err;
  }
  struct Pair {
    gpzu::test::Grid geo, utm;
  };
  auto both = [&](auto run) { return Pair{run(geo), run(utm)}; };
  const Pair aspect = both([&](const std::string& in) { return Run<GPZUAspect>(in, {}); });
  const Pair shade = both([&](const std::string& in) { return Run<GPZUHillShade>(in, {}); });
  const Pair slope = both([&](const std::string& in) { return Run<GPZUSlope>(in, {}); });
  const Pair curvature =
      both([&](const std::string& in) { return Run<GPZUCurvature>(in, {}, "out_curvature_raster"); });
  ASSERT_FALSE(aspect.geo.cells.empty());
  ASSERT_FALSE(aspect.utm.cells.empty());

  OGRSpatialReference from, to;
  from.importFromEPSG(32631);
  to.importFromEPSG(4326);
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> toGeo(OGRCreateCoordinateTransformation(&from, &to));
  ASSERT_TRUE(toGeo);
  // Compared where the ground slopes by more than 5 degrees: on gentler
  // ground the resampled terraces of the integer heights turn the aspect.
  std::vector<double> turns, shades, curvesGeo, curvesUtm;
  const auto& u = aspect.utm;
  const auto& e = aspect.geo;
  for (int r = 1; r < u.rows - 1; ++r)
    for (int c = 1; c < u.cols - 1; ++c) {
      const size_t i = static_cast<size_t>(r) * u.cols + c;
      double x[2] = {u.gt[0] + (c + 0.5) * u.gt[1], 0}, y[2] = {u.gt[3] + (r + 0.5) * u.gt[5], 0};
      x[1] = x[0], y[1] = y[0] + 100;  // a step to grid north
      if (!toGeo->Transform(2, x, y)) continue;
      const int gc = static_cast<int>(std::floor((x[0] - e.gt[0]) / e.gt[1]));
      const int gr = static_cast<int>(std::floor((y[0] - e.gt[3]) / e.gt[5]));
      if (gc < 0 || gr < 0 || gc >= e.cols || gr >= e.rows) continue;
      const size_t j = static_cast<size_t>(gr) * e.cols + gc;
      if (!u.valid[i] || !e.valid[j] || !slope.utm.valid[i] || slope.utm.cells[i] <= 5) continue;
      if (curvature.utm.valid[i] && curvature.geo.valid[j]) {
        curvesUtm.push_back(std::abs(curvature.utm.cells[i]));
        curvesGeo.push_back(std::abs(curvature.geo.cells[j]));
      }
      shades.push_back(std::abs(shade.utm.cells[i] - shade.geo.cells[j]));
      // Grid north's bearing from true north.
      const double gridNorth = std::atan2((x[1] - x[0]) * std::cos(y[0] * kDeg), y[1] - y[0]) / kDeg;
      const double d = std::fmod(u.cells[i] + gridNorth - e.cells[j] + 720, 360.0);
      turns.push_back(std::min(d, 360 - d));
    }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  auto mean = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t / v.size();
  };
  ASSERT_GT(turns.size(), 1000u);
  ASSERT_GT(curvesGeo.size(), 1000u);
  const double ratio = median(curvesGeo) / median(curvesUtm);
  EXPECT_LT(median(turns), 1.5);
  EXPECT_LT(mean(shades), 1.0);
  EXPECT_GT(ratio, 0.8);
  EXPECT_LT(ratio, 1.25);
}

TEST_F(SurfaceOperator, AWallShadowsTheCellsItHidesFromALowSun) {
  // Flat ground and a wall 95 m high at column 15; the sun in the east at
  // 45 degrees: a cell is hidden when it lies less than 95 m west of it.
  const std::string in = Surface("wall.tif", 20, 5, [](double x, double) { return std::abs(x - 55) < 1 ? 95 : 0; });
  const auto lit = Run<GPZUHillShade>(in, {"azimuth=90", "altitude=45"});
  const auto shaded = Run<GPZUHillShade>(in, {"azimuth=90", "altitude=45", "model_shadows=SHADOWS"});
  const double flat = std::round(255 * std::sin(45 * kDeg));
  for (int c = 1; c <= 13; ++c) {
    const size_t i = 2 * 20 + c;
    EXPECT_EQ(lit.cells[i], flat) << c;
    EXPECT_EQ(shaded.cells[i], (15 - c) * 10 < 95 ? 0 : flat) << c;
  }
}

TEST_F(SurfaceOperator, AgreesWithGdaldemOnTheSharedDem) {
  const std::string gdaldem = gpzu::test::OnPath("gdaldem");
  if (gdaldem.empty()) GTEST_SKIP() << "gdaldem (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  struct Case {
    const char* name;
    std::vector<std::string> gdal;
    std::function<gpzu::test::Grid()> ours;
    std::function<double(double)> fromGdal;  // gdaldem's value in our terms; NaN: not compared
    double tolerance;
  };
  const Case cases[] = {
      {"slope degrees", {"slope"}, [&] { return Run<GPZUSlope>(dem, {}); }, [](double v) { return v; }, 1e-3},
      {"slope percent z 2", {"slope", "-p", "-s", "0.5"},
       [&] { return Run<GPZUSlope>(dem, {"output_measurement=PERCENT_RISE", "z_factor=2"}); },
       [](double v) { return v; }, 1e-2},
      {"aspect", {"aspect"}, [&] { return Run<GPZUAspect>(dem, {}); }, [](double v) { return v; }, 1e-3},
      // gdaldem shades 1 to 255 with 1 for unlit; we shade 0 to 255.
      {"hill shade", {"hillshade", "-az", "300", "-alt", "35"},
       [&] { return Run<GPZUHillShade>(dem, {"azimuth=300", "altitude=35"}); },
       [](double v) { return v <= 1 ? 0 : std::round((v - 1) / 254 * 255); }, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs = Path(std::string(c.name) + "_gdal.tif");
    std::vector<std::string> words = c.gdal;
    words.insert(words.begin() + 1, {dem, theirs});
    auto g = gpzu::test::RunProgram(gdaldem, words, {}, dir_);
    ASSERT_EQ(g.exit, 0) << g.out << g.err;
    const auto a = c.ours();
    const auto b = ReadGrid(theirs);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    ASSERT_FALSE(a.cells.empty());
    int differ = 0, compared = 0;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const bool flatAspect = std::string(c.name) == "aspect" && a.valid[i] && a.cells[i] == -1;
      if (flatAspect) {
        // gdaldem writes NoData where the ground is flat.
        if (b.valid[i] && ++differ <= 3) ADD_FAILURE() << "cell " << i << " flat beside " << b.cells[i];
        continue;
      }
      bool same = a.valid[i] == b.valid[i];
      if (same && a.valid[i]) {
        ++compared;
        double d = std::abs(a.cells[i] - c.fromGdal(b.cells[i]));
        if (std::string(c.name) == "aspect") d = std::min(d, 360 - d);
        same = d <= c.tolerance * std::max(1.0, std::abs(b.cells[i]) * (c.tolerance < 1 ? 1 : 0));
      }
      if (!same && ++differ <= 3)
        ADD_FAILURE() << "cell " << i % a.cols << "," << i / a.cols << ": " << a.cells[i] << " beside " << b.cells[i];
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(compared, static_cast<int>(a.cells.size() / 2));
  }
}

}  // namespace

namespace {

TEST_F(SurfaceOperator, HillShadeAndGdaldemDifferOnlyByTheirGreyScales) {
  // Both shade the same cosine c of the angle between the surface normal
  // and the light: ours as round(255 c) on 0..255, gdaldem as
  // round(1 + 254 c) on 1..255 (0 its NoData). So gdaldem's level g holds
  // the cosines [(g - 1.5) / 254, (g - 0.5) / 254] and ours must be 255
  // times one of them, rounded (at most 254): where c is near 1 the two
  // agree, elsewhere ours is one level lower. The rows check the defaults (azimuth 315,
  // altitude 45, z factor 1 on both), other angles and a z factor.
  const std::string gdaldem = gpzu::test::OnPath("gdaldem");
  if (gdaldem.empty()) GTEST_SKIP() << "gdaldem (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  const struct {
    const char* name;
    std::vector<std::string> ours, gdal;
  } cases[] = {
      {"defaults", {}, {}},
      {"azimuth 120 altitude 60", {"azimuth=120", "altitude=60"}, {"-az", "120", "-alt", "60"}},
      {"z factor 3", {"z_factor=3"}, {"-z", "3"}},
      {"low sun", {"azimuth=10", "altitude=5"}, {"-az", "10", "-alt", "5"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string theirs = Path(std::string("shade_") + std::to_string(++runs_) + "_gdal.tif");
    std::vector<std::string> words{"hillshade", dem, theirs};
    words.insert(words.end(), k.gdal.begin(), k.gdal.end());
    auto g = gpzu::test::RunProgram(gdaldem, words, {}, dir_);
    ASSERT_EQ(g.exit, 0) << g.out << g.err;
    const auto a = Run<GPZUHillShade>(dem, k.ours);
    const auto b = ReadGrid(theirs);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    int compared = 0, same = 0, broken = 0;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      // gdaldem's edge and NoData-bordered cells are its NoData 0, as ours
      // are NoData.
      const bool theirsShaded = b.valid[i] && b.cells[i] > 0;
      if (a.valid[i] != theirsShaded) {
        if (++broken <= 3) ADD_FAILURE() << "cell " << i << ": shaded here " << a.valid[i] << ", there " << theirsShaded;
        continue;
      }
      if (!a.valid[i]) continue;
      ++compared;
      const double level = b.cells[i];
      const double lo = std::max(0.0, (level - 1.5) / 254), hi = std::min(1.0, (level - 0.5) / 254);
      // A hair for gdaldem's single-precision arithmetic.
      // Ours stops at 254: 255 is its NoData.
      const double least = std::min(254.0, std::floor(255 * lo - 1e-4 + 0.5)),
                   most = std::min(254.0, std::floor(255 * hi + 1e-4 + 0.5));
      if (a.cells[i] == level) ++same;
      if ((a.cells[i] < least || a.cells[i] > most) && ++broken <= 3)
        ADD_FAILURE() << "cell " << i << ": " << a.cells[i] << " beside gdaldem's " << level;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_GT(compared, static_cast<int>(a.cells.size() / 2));
    EXPECT_GT(same, 0);
  }
}

}  // namespace
