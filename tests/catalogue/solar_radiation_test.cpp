// Area and points solar radiation against the clear-sky totals worked out
// here from the solar geometry: the sun's path over the day(s) integrated in
// steps of seconds, transmittivity^(air mass) beam radiation on the surface
// and the diffuse share spread over the sky, whose integral over the visible
// hemisphere is taken in closed form (1/2 of the diffuse flux for a uniform
// sky on a level surface, 7/12 for the standard overcast sky, (1 + cos S)/4
// for a uniform sky on a plane of slope S); and the sky graphics against a
// wall whose elevation angle is known.
#include "GPZUFunctions/catalogue/solar/SolarTools.h"
#include "platform/host/rasterops/solar/solar.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/make_features.h"
#include "tests/support/read_features.h"
#include "tests/support/read_grid.h"
#include "tests/support/tool_runs.h"

#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

using quor::raster::PixelType;
constexpr double kPi = std::numbers::pi;

struct Totals {
  double global = 0, direct = 0, diffuse = 0, duration = 0;
};

// The clear-sky totals (Wh/m2, hours) on a plane of slope and aspect
// (degrees) at elevation z (m) over the days, from hour h0 to h1 (solar time).
Totals ClearSky(double latitudeDeg, const std::vector<int>& days, double h0, double h1, double beta, double p,
                double skyShare, double z, double slopeDeg = 0, double aspectDeg = 0) {
  const double phi = latitudeDeg * kPi / 180, s = slopeDeg * kPi / 180, a = aspectDeg * kPi / 180;
  const double normal[3] = {std::sin(s) * std::sin(a), std::sin(s) * std::cos(a), std::cos(s)};
  const double dt = 1.0 / 600.0;  // hours
  Totals t;
  for (int day : days) {
    const double delta = 23.45 * kPi / 180 * std::sin(2 * kPi * (284 + day) / 365.0);
    for (double h = h0 + dt / 2; h < h1; h += dt) {
      const double w = (h - 12.0) * 15.0 * kPi / 180;
      const double east = -std::cos(delta) * std::sin(w);
      const double north = std::sin(delta) * std::cos(phi) - std::cos(delta) * std::cos(w) * std::sin(phi);
      const double up = std::sin(delta) * std::sin(phi) + std::cos(delta) * std::cos(w) * std::cos(phi);
      if (up <= 0) continue;
      const double m = std::exp(-0.000118 * z - 1.638e-9 * z * z) / up;
      const double beam = 1367.0 * std::pow(beta, m);
      t.diffuse += beam * p / (1 - p) * skyShare * dt;
      const double incidence = normal[0] * east + normal[1] * north + normal[2] * up;
      if (incidence <= 0) continue;
      t.direct += beam * incidence * dt;
      t.duration += dt;
    }
  }
  t.global = t.direct + t.diffuse;
  return t;
}

class SolarRadiation : public quor::raster::testing::RasterTest {
 protected:
  // A plane of cols x rows cells of 30 m, rising northward by `rise` per
  // metre (0: level), at elevation z in its middle.
  std::string Plane(const std::string& name, int n, double z, double rise) {
    std::vector<double> cells(static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) cells[static_cast<size_t>(r) * n + c] = z + rise * 30.0 * ((n - 1) / 2.0 - r);
    return Make(name, PixelType::F32, n, n, cells, -9999.0, {500000, 30, 0, 4000000, 0, -30});
  }
};

TEST_F(SolarRadiation, AreaRadiationOnPlanesIsTheClearSkyTotal) {
  struct Case {
    const char* name;
    double latitude;
    const char* time;
    std::vector<int> days;
    double h0, h1;
    double beta, p;
    const char* model;
    double skyShare;  // the diffuse flux's share on the plane
    double z;
    double slopeDeg;  // south-facing
    double tolerance;  // relative, of the sampled sky and sun steps
  };
  const double s30 = 30.0;
  const Case cases[] = {
      {"level, summer solstice", 36.0, "WithinDay 2025 172 0 24", {172}, 0, 24, 0.5, 0.3, "UNIFORM_SKY", 0.5, 0, 0,
       0.003},
      {"level, mountain, spring days, overcast sky", 60.0, "MultipleDays 2025 100 102", {100, 101, 102}, 0, 24, 0.7,
       0.2, "STANDARD_OVERCAST_SKY", 7.0 / 12.0, 1500, 0, 0.003},
      {"level, southern winter afternoon", -20.0, "WithinDay 2025 355 12 18", {355}, 12, 18, 0.6, 0.45, "UNIFORM_SKY",
       0.5, 500, 0, 0.003},
      {"south slope, winter solstice", 36.0, "WithinDay 2025 355 0 24", {355}, 0, 24, 0.5, 0.3, "UNIFORM_SKY",
       (1 + std::cos(s30 * kPi / 180)) / 4, 200, s30, 0.01},
      {"south slope, summer solstice", 36.0, "WithinDay 2025 172 0 24", {172}, 0, 24, 0.65, 0.3, "UNIFORM_SKY",
       (1 + std::cos(s30 * kPi / 180)) / 4, 200, s30, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    const int n = 21;
    const std::string in = Plane("plane" + tag + ".tif", n, c.z, std::tan(c.slopeDeg * kPi / 180));
    const std::string out[4] = {Path("glb" + tag + ".tif"), Path("dir" + tag + ".tif"), Path("dif" + tag + ".tif"),
                                Path("dur" + tag + ".tif")};
    char latitude[32];
    std::snprintf(latitude, sizeof latitude, "%.17g", c.latitude);
    auto run = gpzu::test::RunTool<GPZUAreaSolarRadiation>(
        {"in_surface_raster=" + in, "out_global_radiation_raster=" + out[0], std::string("latitude=") + latitude,
         std::string("time_configuration=") + c.time, "day_interval=1", "hour_interval=0.05",
         std::string("diffuse_model_type=") + c.model, "transmittivity=" + std::to_string(c.beta),
         "diffuse_proportion=" + std::to_string(c.p), "out_direct_radiation_raster=" + out[1],
         "out_diffuse_radiation_raster=" + out[2], "out_direct_duration_raster=" + out[3]});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const Totals want = ClearSky(c.latitude, c.days, c.h0, c.h1, c.beta, c.p, c.skyShare, c.z, c.slopeDeg, 180.0);
    const double expected[4] = {want.global, want.direct, want.diffuse, want.duration};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(out[k]);
      const auto g = gpzu::test::ReadGrid(out[k]);
      ASSERT_EQ(g.cols, n);
      // The middle cell; on a level plane every cell sees the same sky.
      const double got = g.cells[static_cast<size_t>(n / 2) * n + n / 2];
      if (k == 3)
        EXPECT_NEAR(got, expected[k], 0.06 * c.days.size()) << "hours";
      else
        EXPECT_NEAR(got, expected[k], c.tolerance * want.global) << expected[k];
      if (c.slopeDeg != 0) continue;
      for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col)
          EXPECT_NEAR(g.cells[static_cast<size_t>(r) * n + col], got, 1e-4 * want.global + 1e-6) << r << " " << col;
    }
  }
}

TEST_F(SolarRadiation, PointsRadiationIsTheClearSkyTotalAndLeavesNoTemporaryTable) {
  const std::string in = Plane("level.tif", 11, 100, 0);
  const std::string points =
      gpzu::test::MakePointFeatures(dir_, "points", {{500100, 3999900}, {500200, 3999800}}, 32616);
  ASSERT_FALSE(points.empty());
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().extension() == ".txt") ++n;
    return n;
  };
  const std::string out = Path("glb.shp"), dur = Path("dur.shp");
  auto run = gpzu::test::RunTool<GPZUPointsSolarRadiation>(
      {"in_surface_raster=" + in, "in_points_feature_or_table=" + points, "out_global_radiation_features=" + out,
       "latitude=45", "time_configuration=WithinDay 2025 80 0 24", "hour_interval=0.05",
       "out_direct_duration_features=" + dur});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const Totals want = ClearSky(45, {80}, 0, 24, 0.5, 0.3, 0.5, 100);
  const auto rows = gpzu::test::ReadFeatureRows(out);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_NEAR(std::stod(row.at("T0")), want.global, 0.003 * want.global);
  const auto hours = gpzu::test::ReadFeatureRows(dur);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_NEAR(std::stod(hours[0].at("T0")), want.duration, 0.06);
  EXPECT_EQ(leftovers(), 0);

  // A run the operator refuses (no hours to step through) leaves no table and no output.
  const std::string failed = Path("failed.shp");
  run = gpzu::test::RunTool<GPZUPointsSolarRadiation>(
      {"in_surface_raster=" + in, "in_points_feature_or_table=" + points, "out_global_radiation_features=" + failed,
       "time_configuration=WithinDay 2025 80 0 24", "hour_interval=0", "out_direct_radiation_features=" + Path("d.shp")});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("hour interval")) << run.out << run.err;
  EXPECT_EQ(leftovers(), 0);
  EXPECT_FALSE(std::filesystem::exists(failed));
}

}  // namespace

namespace {

// The sky grid's cell (col, row) in direction azimuth (degrees from north)
// at zenith angle zenith (degrees): north up, the zenith in the middle, the
// horizon on the circle.
std::pair<int, int> SkyCell(int size, double azimuth, double zenith) {
  const double rho = zenith / 90.0 * size / 2.0, a = azimuth * kPi / 180;
  return {static_cast<int>(std::floor(size / 2.0 + rho * std::sin(a))),
          static_cast<int>(std::floor(size / 2.0 - rho * std::cos(a)))};
}

TEST_F(SolarRadiation, TheSkyViewshedHidesWhatAWallRisesOver) {
  // Level ground at 0 with a wall 300 m high along the northern five rows
  // (their centres 15 to 135 m from the top); the point stands at row 25's
  // centre, 765 m from the top: the wall rises to atan(300 / 630) = 25.5
  // degrees due north.
  const int n = 41;
  std::vector<double> cells(static_cast<size_t>(n) * n, 0.0);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < n; ++c) cells[static_cast<size_t>(r) * n + c] = 300.0;
  const std::string in = Make("wall.tif", PixelType::F32, n, n, cells, -9999.0, {500000, 30, 0, 4000000, 0, -30});
  const double x = 500000 + 30 * 20.5, y = 4000000 - 30 * 25.5;
  const std::string points = gpzu::test::MakePointFeatures(dir_, "site", {{x, y}}, 32616);
  ASSERT_FALSE(points.empty());
  const std::string view = Path("view.tif"), sky = Path("sky.tif"), sun = Path("sun.tif");
  const int size = 200;
  auto run = gpzu::test::RunTool<GPZUSolarRadiationGraphics>(
      {"in_surface_raster=" + in, "out_viewshed_raster=" + view, "in_points_feature_or_table=" + points,
       "sky_size=200", "calculation_directions=64", "latitude=36", "time_configuration=WithinDay 2025 172 0 24",
       "out_sunmap_raster=" + sun, "out_skymap_raster=" + sky});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const double wall = std::atan(300.0 / 630.0) * 180 / kPi;  // the wall's elevation angle, degrees
  const auto g = gpzu::test::ReadGrid(view);
  ASSERT_EQ(g.cols, size);
  auto at = [&](const gpzu::test::Grid& grid, std::pair<int, int> cr) {
    return grid.cells[static_cast<size_t>(cr.second) * size + cr.first];
  };
  struct Look {
    double azimuth, elevation;
    double seen;
  };
  const Look looks[] = {
      {0, wall - 4, 0}, {0, wall + 4, 1}, {180, 3, 1}, {90, 3, 1}, {270, 3, 1}, {0, 80, 1}, {15, wall - 5, 0},
  };
  for (const Look& l : looks)
    EXPECT_EQ(at(g, SkyCell(size, l.azimuth, 90 - l.elevation)), l.seen) << l.azimuth << " " << l.elevation;
  EXPECT_FALSE(g.valid[0]) << "outside the hemisphere";

  // The sky map: 8 rings of 8 sectors, numbered from the zenith and from north.
  const auto s = gpzu::test::ReadGrid(sky);
  EXPECT_EQ(at(s, SkyCell(size, 22.5, 5)), 1);
  EXPECT_EQ(at(s, SkyCell(size, 100, 5)), 3);
  EXPECT_EQ(at(s, SkyCell(size, 22.5, 85)), 57);
  // The sun map: the noon sun of the summer solstice at 36 N stands at
  // zenith 36 - 23.44 due south; midnight's sector is below the horizon.
  const auto m = gpzu::test::ReadGrid(sun);
  EXPECT_GT(at(m, SkyCell(size, 180, 36 - 23.44)), 0);
  EXPECT_EQ(at(m, SkyCell(size, 0, 60)), 0) << "no sun in the north at 30 degrees";
}

}  // namespace

namespace {

// Values the tools' domains let through but that name no computation: a
// diffuse proportion of 1 (all radiation diffuse would divide by nothing),
// no hours to step through, a period that is no time configuration.
TEST_F(SolarRadiation, ValuesThatNameNoComputationAreRefusedAndLeaveNoOutput) {
  const std::string in = Plane("refused.tif", 5, 0, 0);
  struct Case {
    std::string arg;
    const char* says;
  };
  const Case cases[] = {
      {"diffuse_proportion=1", "diffuse proportion"},
      {"hour_interval=0", "hour interval"},
      // A text that names no period stays a text, which the tool's check refuses.
      {"time_configuration=MultipleDays 2025 10", "not a time configuration"},
      {"time_configuration=WithinDay 2025 10 14 9", "not a time configuration"},
      {"time_configuration=MultipleDays 2025 366 2", "not a time configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::string out = Path("refused" + std::to_string(&c - cases) + ".tif");
    auto run = gpzu::test::RunTool<GPZUAreaSolarRadiation>(
        {"in_surface_raster=" + in, "out_global_radiation_raster=" + out, c.arg});
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace

// The horizon due north of a cell on level ground, with a hill and a tower
// of known heights on cell centres north of it: the angle is the steeper of
// atan(height / distance), whichever is nearer, and a hole in the surface
// between them changes nothing. The search ends early only where no cell
// could rise above what it has found.
TEST(SolarHorizon, TheSteeperOfANearHillAndAFarTowerWhicheverIsHigher) {
  struct Case {
    const char* name;
    double towerHeight;  // in cells of distance, at 30 cells north
    double expectedTan;
  };
  const Case cases[] = {
      {"a far tower above the hill's angle", 18.0, 0.6},
      {"a far tower below the hill's angle", 12.0, 0.5},
      {"a far tower level with the hill's angle", 15.0, 0.5},
  };
  for (const Case& k : cases) {
    const int n = 41;
    const double cell = 30.0;
    quor::raster::solar::Terrain t;
    t.cols = t.rows = n;
    t.cellX = t.cellY = cell;
    t.z.assign(static_cast<size_t>(n) * n, 0.0);
    t.valid.assign(t.z.size(), 1);
    const int col = 20, row = 40;
    auto at = [&](int r, int c) -> size_t { return static_cast<size_t>(r) * n + c; };
    t.z[at(row - 5, col)] = 2.5 * cell;  // tan 0.5 at 5 cells
    t.z[at(row - 30, col)] = k.towerHeight * cell;
    t.valid[at(row - 12, col)] = 0;  // no value on the way
    const std::vector<double> h = quor::raster::solar::HorizonAngles(t, col, row, 0.0, 32);
    ASSERT_EQ(h.size(), 32u);
    EXPECT_NEAR(h[0], std::atan(k.expectedTan), 1e-12) << k.name;
    // Looking south from the edge: nothing.
    EXPECT_EQ(h[16], 0.0) << k.name;
    // From above every cell, nothing rises anywhere.
    for (double angle : quor::raster::solar::HorizonAngles(t, col, row, 1000.0 * cell, 32))
      EXPECT_EQ(angle, 0.0) << k.name;
  }
}
