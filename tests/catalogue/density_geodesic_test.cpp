// The geodesic kernel density against a brute-force sum on the sphere:
// every point against every cell centre, the haversine distance on the mean
// sphere and the quartic kernel 3 / (pi r^2) (1 - d^2 / r^2)^2 written out
// here. Tiled (chosen and forced tile sides) and cell-by-cell evaluation
// must both agree with it.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "GPZUFunctions/catalogue/density/Geodesic.h"
#include "GPZUFunctions/framework/EarthModel.h"
#include "platform/host/gp/host.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace GPZUFunc;

constexpr double kDeg = std::numbers::pi / 180.0;
// The mean of the two semi-axes of the WGS 84 spheroid.
constexpr double kR = (6378137.0 + 6356752.314245179) / 2.0;
// Densities per square kilometre.
constexpr double kAreaSide = 1000.0;

// Position in degrees and the point's weight.
struct LonLat {
  double lon, lat, w;
};

double Haversine(double lon1, double lat1, double lon2, double lat2) {
  const double p1 = lat1 * kDeg, p2 = lat2 * kDeg, dl = (lon2 - lon1) * kDeg;
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  // Rounding can lift the root slightly above 1 for nearly opposite points, and asin would then
  // return NaN.
  return 2.0 * kR * std::asin(std::min(1.0, std::sqrt(h)));
}

// Reference densities per square kilometre, in row order from the north-west cell. The cost is
// points times cells, so the fields below are kept small.
std::vector<double> BruteForce(const std::vector<LonLat>& pts, const GeodesicGrid& g, double r) {
  std::vector<double> out(static_cast<size_t>(g.rows) * g.columns, 0.0);
  const double cw = g.width / g.columns, ch = g.height / g.rows;
  for (int32_t row = 0; row < g.rows; ++row)
    for (int32_t col = 0; col < g.columns; ++col) {
      const double lon = g.xmin + (col + 0.5) * cw, lat = g.ymax - (row + 0.5) * ch;
      double sum = 0;
      for (const LonLat& p : pts) {
        const double d = Haversine(lon, lat, p.lon, p.lat);
        // Needed, not just a shortcut: beyond the radius t is negative, and its square would add
        // weight again.
        if (d >= r) continue;
        // At half the radius t is 0.75, so the point contributes 0.5625 of its peak.
        const double t = 1.0 - d * d / (r * r);
        sum += p.w * 3.0 / (std::numbers::pi * r * r) * t * t;
      }
      // The sum is per square metre; multiplying by 1000 * 1000 makes it per square kilometre.
      out[static_cast<size_t>(row) * g.columns + col] = sum * kAreaSide * kAreaSide;
    }
  return out;
}

// A test field. The points come from a function, so the test that uses it decides the seed.
struct Field {
  std::string name;
  GeodesicGrid grid;
  double radius;  // metres
  std::function<std::vector<LonLat>(std::mt19937&)> points;
};

// Mind the order of the last two arguments: rows before columns. The corner given is the
// north-west one, in degrees.
GeodesicGrid Grid(double xmin, double ymax, double width, double height, int32_t rows, int32_t cols) {
  GeodesicGrid g;
  g.xmin = xmin, g.ymax = ymax, g.width = width, g.height = height, g.rows = rows, g.columns = cols;
  g.radiansPerUnit = kDeg;
  return g;
}

// Inside braces the three draws happen from left to right, so a given seed always assigns them to
// longitude, latitude and weight in the same way.
std::vector<LonLat> Uniform(std::mt19937& rng, int n, double lon0, double lon1, double lat0, double lat1) {
  std::uniform_real_distribution<double> lon(lon0, lon1), lat(lat0, lat1), w(0.5, 3.0);
  std::vector<LonLat> v;
  for (int i = 0; i < n; ++i) v.push_back({lon(rng), lat(rng), w(rng)});
  return v;
}

std::vector<Field> Fields() {
  return {
      {"uniform_short_radius", Grid(10, 47, 2, 2, 60, 60), 30000.0,
       [](std::mt19937& rng) { return Uniform(rng, 60, 9.8, 12.2, 44.8, 47.2); }},
      {"clustered_series_radius", Grid(-5, 10, 10, 10, 50, 50), 300000.0,
       [](std::mt19937& rng) {
         // Three clusters of 150 points with a spread of 0.4 degrees leave large empty parts
         // between and around them.
         std::normal_distribution<double> spread(0.0, 0.4);
         std::vector<LonLat> v;
         const double centres[3][2] = {{-3, 8}, {1, 4}, {3.5, 1}};
         for (const auto& c : centres)
           for (int i = 0; i < 150; ++i) v.push_back({c[0] + spread(rng), c[1] + spread(rng), 1.0});
         return v;
       }},
      // Points given on both sides of +-180; the grid runs on past 180.
      {"across_antimeridian", Grid(176, 2, 8, 4, 40, 80), 80000.0,
       [](std::mt19937& rng) {
         // Longitudes drawn above 180 are wrapped, so 183 becomes -177, while the grid counts on
         // from 176 to 184. The evaluation must see the two as the same place.
         auto v = Uniform(rng, 60, 175, 185, -2.5, 2.5);
         for (LonLat& p : v)
           if (p.lon > 180) p.lon -= 360;
         return v;
       }},
      {"near_pole", Grid(-180, 90, 360, 10, 20, 72), 200000.0,
       [](std::mt19937& rng) { return Uniform(rng, 40, -180, 180, 86, 89.99); }},
      // Beyond 1000 km the tiles measure with the selection distance.
      {"continental_radius", Grid(-40, 60, 80, 60, 24, 32), 1500000.0,
       [](std::mt19937& rng) { return Uniform(rng, 30, -20, 20, 20, 50); }},
  };
}

// Converts the points to the record form that the code under test works on, keeping their order
// and weights.
GeodesicRecords Records(const std::vector<LonLat>& pts) {
  GeodesicRecords v;
  for (const LonLat& p : pts) v.push_back(UnitRecord(p.lon, p.lat, kDeg, p.w));
  return v;
}

// Compares a band of floats with the reference and reports at most five cells, so a general
// failure does not flood the log. The ASSERT leaves just this function, not the calling test.
void ExpectAgrees(const std::vector<float>& got, const std::vector<double>& want, double peak, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (size_t i = 0; i < got.size() && bad < 5; ++i) {
    // Relative to the cell's value, or to one point's peak for cells that
    // only the rim of a kernel reaches.
    const double tol = 1e-5 * std::max(want[i], peak);
    // For a cell whose expected value is 0 the tolerance is 1e-5 of the highest peak a single
    // point can have.
    if (std::fabs(got[i] - want[i]) > tol) {
      ++bad;
      ADD_FAILURE() << what << " cell " << i << ": " << got[i] << " vs " << want[i];
    }
  }
}

TEST(GeodesicKernelDensity, TiledUntiledAndBruteForceAgree) {
  for (const Field& f : Fields()) {
    SCOPED_TRACE(f.name);
    // The same seed for each field keeps failures repeatable.
    std::mt19937 rng(37);
    const std::vector<LonLat> pts = f.points(rng);
    const GeodesicRecords records = Records(pts);
    const std::vector<double> want = BruteForce(pts, f.grid, f.radius);
    double wmax = 0;
    for (const LonLat& p : pts) wmax = std::max(wmax, p.w);
    // The kernel's value at distance zero for the heaviest point, 3 w / (pi r^2), scaled to square
    // kilometres.
    const double peak = wmax * 3.0 / (std::numbers::pi * f.radius * f.radius) * kAreaSide * kAreaSide;
    // These two guards make sure the field has both reached and empty cells; without them a
    // comparison could pass with little to compare.
    ASSERT_GT(*std::max_element(want.begin(), want.end()), 0.0);
    ASSERT_GT(std::count(want.begin(), want.end(), 0.0), 0) << "the field should have empty cells too";

    const GeodesicSettings st = MakeGeodesicSettings(records, f.grid, f.radius, kR, false, kAreaSide, nullptr);
    const size_t cells = static_cast<size_t>(f.grid.rows) * f.grid.columns;
    double score = 0;
    // The chosen side is merely one of those tried below, so the tenth of the radius passed as
    // cell size affects which tiling is tested, not the expected values. The choice may be -1,
    // which the loop raises to 2.
    const int32_t chosen = ChooseGeodesicTileSize(records.size(), f.radius, f.radius / 10, f.grid.rows,
                                                  f.grid.columns, &score);
    // 7 leaves clipped tiles on the right and bottom edges of every field.
    for (const int32_t s : {std::max(chosen, 2), 7, 64}) {
      // A density here is never negative, so a cell that was skipped shows up as -1.
      std::vector<float> band(cells, -1.0f);
      GeodesicRowState none;
      // The tiled path is run with an empty list of caps and a fresh row state.
      EvaluateGeodesicBand(st, s, {}, &none, 0, f.grid.rows, band.data());
      ExpectAgrees(band, want, peak, "tiled s=" + std::to_string(s));
    }
    GeodesicRecords caps;
    // The cell-by-cell path, chosen by the side -1, gets caps that mark areas no point can reach.
    // They must be built with the same radius and sphere as the settings.
    BuildEmptyCaps(f.grid, records, &caps, f.radius, kR);
    std::vector<float> band(cells, -1.0f);
    GeodesicRowState state;
    EvaluateGeodesicBand(st, -1, caps, &state, 0, f.grid.rows, band.data());
    ExpectAgrees(band, want, peak, "untiled");
  }
}

// Caps only spare work: every cell inside one holds exactly the zero the
// brute force gives, and cells the caps claim are truly out of reach.
TEST(GeodesicKernelDensity, EmptyCapsHoldNoPointWithinTheRadius) {
  std::mt19937 rng(5);
  const std::vector<LonLat> pts = Uniform(rng, 40, 0, 1, 0, 1);
  const GeodesicRecords records = Records(pts);
  // The points fill one square degree in the middle of a 7 x 7 degree grid, which leaves three
  // empty degrees on each side for caps to cover.
  const GeodesicGrid g = Grid(-3, 4, 7, 7, 70, 70);
  const double r = 20000.0;
  GeodesicRecords caps;
  BuildEmptyCaps(g, records, &caps, r, kR);
  ASSERT_FALSE(caps.empty());
  const std::vector<double> want = BruteForce(pts, g, r);
  int inside = 0;
  for (int32_t row = 0; row < g.rows; ++row)
    for (int32_t col = 0; col < g.columns; ++col) {
      const double lon = g.xmin + (col + 0.5) * 0.1, lat = g.ymax - (row + 0.5) * 0.1;
      // Starts at -1 for each cell, so no remembered cap is carried over from the cell before.
      int32_t cached = -1;
      // The limit is the cosine of the search radius as an angle, 20000 / 6367445 or about 0.00314
      // radians.
      if (!FindContainingCap(UnitRecord(lon, lat, kDeg), caps, &cached, false, {}, std::cos(r / kR))) continue;
      ++inside;
      EXPECT_EQ(want[static_cast<size_t>(row) * g.columns + col], 0.0) << row << "," << col;
      // Tests the claim itself, beyond the zero density: each point is farther away than the
      // radius.
      for (const LonLat& p : pts) ASSERT_GT(Haversine(lon, lat, p.lon, p.lat), r);
    }
  // Without a cell inside a cap the loop would have checked nothing.
  EXPECT_GT(inside, 0);
}

TEST(GeodesicKernelDensity, NoPointGivesZeroEverywhereAndTheCellByCellPath) {
  const GeodesicRecords none;
  const GeodesicGrid g = Grid(0, 10, 10, 10, 9, 11);
  double score = 0;
  // With no points there is nothing to gain from tiles: the side is -1 and the score 0.
  EXPECT_EQ(ChooseGeodesicTileSize(0, 5000.0, 1000.0, g.rows, g.columns, &score), -1);
  EXPECT_EQ(score, 0.0);
  const GeodesicSettings st = MakeGeodesicSettings(none, g, 5000.0, kR, false, 1.0, nullptr);
  // The tiled path is forced as well, since it too must write zeros over the -1 in all 9 * 11 = 99
  // cells.
  for (const int32_t s : {-1, 4}) {
    std::vector<float> band(99, -1.0f);
    GeodesicRecords caps;
    BuildEmptyCaps(g, none, &caps, 5000.0, kR);
    GeodesicRowState state;
    EvaluateGeodesicBand(st, s, caps, &state, 0, g.rows, band.data());
    for (const float v : band) EXPECT_EQ(v, 0.0f) << "s=" << s;
  }
}

TEST(GeodesicKernelDensity, TileSideIsTwoToSixtyFourOrUntiled) {
  struct Case {
    size_t n;
    double rM, cell;
    int32_t rows, cols;
  };
  // From many points on a large grid down to a single cell, so that both extremes of the choice
  // are tried.
  const Case cases[] = {{100000, 5000, 100, 2000, 2000},  {1, 5000, 100, 2000, 2000}, {10, 1e6, 10, 5, 5},
                        {1000000, 10, 1000, 4000, 4000}, {50, 100, 100, 1, 1}};
  for (const Case& c : cases) {
    double score = 0;
    const int32_t s = ChooseGeodesicTileSize(c.n, c.rM, c.cell, c.rows, c.cols, &score);
    EXPECT_TRUE(s == -1 || (s >= 2 && s <= 64)) << s;
    // The score and the choice must agree: a score below 1 goes with the untiled path, and 1 or
    // more with a tile side.
    EXPECT_EQ(s == -1, score < 1) << s << " " << score;
  }
}

// Selection: strict at the radius in metres, inclusive at the cosine bound.
TEST(GeodesicKernelDensity, SelectionAndNearestDistance) {
  const GeodesicPointRecord q = UnitRecord(0, 0, kDeg);
  // All three lie on the meridian of q, so their distances are simply 0.5, 1 and 2 times the
  // length of a degree.
  GeodesicRecords pts = {UnitRecord(0, 0.5, kDeg), UnitRecord(0, 1, kDeg), UnitRecord(0, 2, kDeg)};
  // About 111,133 m on the mean sphere.
  const double oneDegree = kR * kDeg;
  GeodesicRecords out;
  // Both limits stand for 1.5 degrees here, which admits the first two points and leaves out the
  // third. The selected records also carry their distance from q.
  SelectPointsInCap(pts, &out, q, oneDegree * 1.5, std::cos(1.5 * kDeg), kR);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].distance, oneDegree / 2, 1e-6);
  EXPECT_NEAR(out[1].distance, oneDegree, 1e-6);
  // The cosine limit of the farthest point itself admits it.
  SelectPointsInCap(pts, &out, q, -1, pts[2].x * q.x + pts[2].y * q.y + pts[2].z * q.z - 1e-15, kR);
  // The list from the first selection is replaced, not extended; otherwise there would be five
  // records.
  EXPECT_EQ(out.size(), 3u);
  double d = 0;
  // Seen from one degree south, the nearest point is 1.5 degrees away. That is more than the one
  // degree asked for, so the call succeeds and reports the distance.
  EXPECT_TRUE(MinDistanceToPoints(UnitRecord(0, -1, kDeg), pts, &d, oneDegree, kR));
  EXPECT_NEAR(d, 1.5 * oneDegree, 1e-6);
  // Now a point lies within the two degrees, so the answer is false and the distance is set to -1.
  EXPECT_FALSE(MinDistanceToPoints(UnitRecord(0, -1, kDeg), pts, &d, 2 * oneDegree, kR));
  EXPECT_EQ(d, -1);
  // With no points the answer is true but the distance is still -1, so a true result alone does
  // not mean that the distance can be used.
  EXPECT_TRUE(MinDistanceToPoints(q, {}, &d, 1.0, kR));
  EXPECT_EQ(d, -1);
  WKSPointZ c;
  const double cap = ComputeBoundingCap(pts, 3, kR, &c);
  // The centre is the normalised mean, near 7/6 degrees north: the
  // farthest point lies 5/6 degrees from it.
  EXPECT_NEAR(c.Y, 0.0, 1e-12);
  EXPECT_NEAR(cap, 5.0 / 6.0 * oneDegree, 20.0);
}

// ---- the tool end to end

class GeodesicDensityTool : public quor::raster::testing::RasterTest {};

TEST_F(GeodesicDensityTool, GeographicOutputMatchesTheSumOnTheSphere) {
  std::mt19937 rng(11);
  const std::vector<LonLat> pts = Uniform(rng, 25, 10.2, 11.8, 45.2, 46.8);
  std::vector<std::string> wkt;
  std::vector<double> pop;
  for (const LonLat& p : pts) wkt.push_back("POINT (" + std::to_string(p.lon) + " " + std::to_string(p.lat) + ")"),
                              pop.push_back(p.w);
  // The reference takes the positions as written to the file.
  std::vector<LonLat> written;
  // Six decimals can move a point by up to 0.0000005 degrees, about 5.5 cm of latitude, so the
  // reference must use the rounded positions, not the drawn ones.
  for (size_t i = 0; i < pts.size(); ++i)
    written.push_back({std::stod(std::to_string(pts[i].lon)), std::stod(std::to_string(pts[i].lat)), pts[i].w});
  const std::string in = Path("geo.shp");
  gpzu::test::WriteFeatures(in, wkbPoint, 4326, wkt, pop);
  const double r = 30000.0;
  // Must describe the same grid as the tool's environment: 2 degrees at 0.05 per cell are 40 rows
  // and columns.
  const GeodesicGrid g = Grid(10, 47, 2, 2, 40, 40);
  const std::vector<double> want = BruteForce(written, g, r);
  double wmax = 0;
  for (const LonLat& p : pts) wmax = std::max(wmax, p.w);
  const double peak = wmax * 3.0 / (std::numbers::pi * r * r) * kAreaSide * kAreaSide;

  const std::string out = Path("geo.tif");
  auto run = gpzu::test::RunTool<GPZUKernelDensity>(
      {"in_features=" + in, "population_field=POP", "out_raster=" + out, "search_radius=30000",
       "area_unit_scale_factor=SQUARE_KILOMETERS", "out_cell_values=DENSITIES", "method=GEODESIC", "--env",
       "extent=10 45 12 47", "--env", "cellSize=0.05"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto grid = gpzu::test::ReadGrid(out);
  ASSERT_EQ(grid.cols, 40);
  ASSERT_EQ(grid.rows, 40);
  // ExpectAgrees takes floats, so the cells read back are converted first.
  std::vector<float> got(grid.cells.begin(), grid.cells.end());
  ExpectAgrees(got, want, peak, "tool");
}

// On a projected output the expected counts add up to the population, as
// the kernel integrates to one over its disc.
TEST_F(GeodesicDensityTool, ExpectedCountsHoldThePopulationAndAnEmptyRadiusIsReported) {
  const std::string in = Path("utm.shp");
  // Populations of 2 and 5 should add up to 7. Both discs of 2000 m lie wholly inside the extent;
  // a disc cut by the edge would lose part of its count.
  gpzu::test::WriteFeatures(in, wkbPoint, 32616, {"POINT (500000 4000000)", "POINT (503000 4001000)"}, {2, 5});
  const std::string out = Path("utm.tif");
  auto run = gpzu::test::RunTool<GPZUKernelDensity>(
      {"in_features=" + in, "population_field=POP", "out_raster=" + out, "search_radius=2000",
       "out_cell_values=EXPECTED_COUNTS", "method=GEODESIC", "--env", "extent=495000 3995000 508000 4006000", "--env",
       "cellSize=50"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto grid = gpzu::test::ReadGrid(out);
  double total = 0;
  for (double v : grid.cells) total += v;
  // Grid and projection scale (about 0.9996 here) keep it from exactness.
  EXPECT_NEAR(total, 7.0, 7.0 * 3e-3);

  const std::string out2 = Path("utm_default.tif");
  // No search radius is given, so the tool has to work one out and tell the user.
  run = gpzu::test::RunTool<GPZUKernelDensity>({"in_features=" + in, "population_field=NONE", "out_raster=" + out2,
                                                "method=GEODESIC", "--env", "extent=495000 3995000 508000 4006000",
                                                "--env", "cellSize=100"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(run.Says("Default search radius")) << run.out << run.err;
}

TEST_F(GeodesicDensityTool, RequestsTheSphereCannotServeAreRefusedWithoutOutput) {
  const std::string pts = Path("p.shp"), lines = Path("l.shp");
  gpzu::test::WriteFeatures(pts, wkbPoint, 4326, {"POINT (10 45)", "POINT (11 46)"});
  gpzu::test::WriteFeatures(lines, wkbLineString, 4326, {"LINESTRING (10 45, 11 46)"});
  // Each case is sound except for one thing, and the message must name that one. The radius of
  // 20,100,000 m lies just above half the circumference of the mean sphere.
  struct Case {
    const char* name;
    std::string in;
    const char* radius;
    const char* units;
    const char* says;
  } cases[] = {
      {"square map units on degrees", pts, "search_radius=30000", "area_unit_scale_factor=SQUARE_MAP_UNITS",
       "needs an area unit other than square map units"},
      {"radius beyond half the circumference", pts, "search_radius=20100000",
       "area_unit_scale_factor=SQUARE_KILOMETERS", "at most half the earth's circumference"},
      {"polylines", lines, "search_radius=30000", "area_unit_scale_factor=SQUARE_KILOMETERS",
       "needs point or multipoint features"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("refused" + std::to_string(i++) + ".tif");
    auto run = gpzu::test::RunTool<GPZUKernelDensity>({"in_features=" + c.in, "population_field=NONE",
                                                       "out_raster=" + out, c.radius, c.units, "method=GEODESIC",
                                                       "--env", "extent=9 44 12 47", "--env", "cellSize=0.1"});
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    // The refusal has to come before an output file is made.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The mean cell side against the ground lengths of every cell's two sides,
// measured on the spheroid by GeographicLib: the sample of centres stands
// for the whole grid.
TEST(GeodesicKernelDensity, SampledCellSizeIsTheMeanGroundLengthOfTheCellSides) {
  // A WGS 84 model filled in by hand. The semi-minor axis and the squared eccentricity follow from
  // a and f, so a change to either must go through all four lines.
  EarthModel earth;
  earth.a = 6378137.0;
  earth.f = 1 / 298.257223563;
  earth.b = earth.a * (1 - earth.f);
  earth.e2 = earth.f * (2 - earth.f);
  earth.angularFactor = kDeg;
  const GeographicLib::Geodesic wgs84(earth.a, earth.f);
  struct Case {
    const char* name;
    GeodesicGrid grid;
  } cases[] = {
      {"mid latitudes", Grid(10, 47, 2, 2, 80, 80)},
      {"wide and flat", Grid(-20, 61, 40, 1, 10, 400)},
      {"towards the pole", Grid(0, 85, 10, 10, 50, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GeodesicGrid& g = c.grid;
    const double cw = g.CellWidth(), ch = g.CellHeight();
    double sum = 0;
    for (int32_t row = 0; row < g.rows; ++row)
      for (int32_t col = 0; col < g.columns; ++col) {
        const double x = g.xmin + (col + 0.5) * cw, y = g.ymax - (row + 0.5) * ch;
        double east = 0, north = 0;
        // Inverse takes latitude before longitude. The first call steps one cell width along the
        // parallel, the second one cell height along the meridian.
        wgs84.Inverse(y, x, y, x + cw, east);
        wgs84.Inverse(y, x, y + ch, x, north);
        sum += (east + north) / 2;
      }
    const double want = sum / (static_cast<double>(g.rows) * g.columns);
    // Half a percent is allowed, because the code under test measures a sample of cells while the
    // reference measures each one.
    EXPECT_NEAR(SampleGeodesicCellSizes(g, earth), want, 5e-3 * want);
  }
  // A grid without rows and columns gives 0 instead of a division by zero.
  EXPECT_EQ(SampleGeodesicCellSizes(Grid(0, 1, 1, 1, 0, 0), earth), 0.0);
}

// Positions as written to the file, for references: the text keeps six decimals.
std::vector<LonLat> WritePoints(const std::string& path, const std::vector<LonLat>& pts) {
  // Writes the points and returns them as a reader of the file will see them. References must be
  // built from the returned list, not from the one passed in.
  std::vector<std::string> wkt;
  std::vector<double> pop;
  std::vector<LonLat> written;
  for (const LonLat& p : pts) {
    wkt.push_back("POINT (" + std::to_string(p.lon) + " " + std::to_string(p.lat) + ")");
    pop.push_back(p.w);
    written.push_back({std::stod(std::to_string(p.lon)), std::stod(std::to_string(p.lat)), p.w});
  }
  gpzu::test::WriteFeatures(path, wkbPoint, 4326, wkt, pop);
  return written;
}

// Highest density that a single point can cause, used as the floor of the tolerance. For a weight
// of 1 and a radius of 30 km it is about 0.00106 per square kilometre.
double Peak(const std::vector<LonLat>& pts, double r) {
  double wmax = 0;
  for (const LonLat& p : pts) wmax = std::max(wmax, p.w);
  return wmax * 3.0 / (std::numbers::pi * r * r) * kAreaSide * kAreaSide;
}

// Shared words of the runs below. The references there use a radius of 30000 as well, so the two
// have to be changed together.
const std::vector<std::string> kGeodesicWords{"population_field=POP", "search_radius=30000",
                                              "area_unit_scale_factor=SQUARE_KILOMETERS", "out_cell_values=DENSITIES",
                                              "method=GEODESIC"};

// Large enough to be written in bands when little memory is left, and
// then in more than one band of 64 rows.
TEST_F(GeodesicDensityTool, OneBlockOrBandsGiveTheSumOnTheSphere) {
  std::mt19937 rng(5);
  const std::string in = Path("bands.shp");
  const auto written = WritePoints(in, Uniform(rng, 12, 10.2, 11.8, 45.2, 46.8));
  // 2 degrees at 0.005 per cell make 400 rows, which fill more than six bands of 64.
  const GeodesicGrid g = Grid(10, 47, 2, 2, 400, 400);
  const std::vector<double> want = BruteForce(written, g, 30000.0);
  struct Case {
    const char* name;
    const char* memoryLimitMb;  // null: as the machine has
  } cases[] = {{"whole raster", nullptr}, {"bands", "1"}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is set in this process's environment just for the run.
    if (c.memoryLimitMb) setenv("GPZU_MEMORY_LIMIT_MB", c.memoryLimitMb, 1);
    const std::string out = Path("bands" + std::to_string(k++) + ".tif");
    std::vector<std::string> args{"in_features=" + in, "out_raster=" + out};
    args.insert(args.end(), kGeodesicWords.begin(), kGeodesicWords.end());
    for (const char* w : {"--env", "extent=10 45 12 47", "--env", "cellSize=0.005"}) args.push_back(w);
    auto run = gpzu::test::RunTool<GPZUKernelDensity>(args);
    // Removed before the first ASSERT, which could leave the test early and let the limit reach
    // later tests.
    unsetenv("GPZU_MEMORY_LIMIT_MB");
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto grid = gpzu::test::ReadGrid(out);
    ASSERT_EQ(grid.rows, 400);
    // Both cases are held to the same reference, so a seam between bands would show as wrong
    // cells.
    ExpectAgrees(std::vector<float>(grid.cells.begin(), grid.cells.end()), want, Peak(written, 30000.0), c.name);
  }
}

// A mask whose right half is NoData: NoData there, the sum elsewhere.
TEST_F(GeodesicDensityTool, TheAnalysisMaskLeavesNoDataWhereItHasNone) {
  std::mt19937 rng(7);
  const std::string in = Path("masked.shp"), mask = Path("mask.tif");
  const auto written = WritePoints(in, Uniform(rng, 20, 10.2, 11.8, 45.2, 46.8));
  // Columns 0 to 19 get 1 and the rest stay 0, which the raster declares as its NoData value.
  std::vector<double> cells(40 * 40, 0);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 20; ++c) cells[r * 40 + c] = 1;
  // The mask has the origin and cell size of the output, so cell (r, c) of one is cell (r, c) of
  // the other.
  Make("mask.tif", quor::raster::PixelType::U8, 40, 40, cells, 0.0, {10, 0.05, 0, 47, 0, -0.05}, "EPSG:4326");
  const std::string out = Path("masked.tif");
  std::vector<std::string> args{"in_features=" + in, "out_raster=" + out};
  args.insert(args.end(), kGeodesicWords.begin(), kGeodesicWords.end());
  for (std::string w : {"--env", "extent=10 45 12 47", "--env", "cellSize=0.05", "--env"}) args.push_back(w);
  // Completes the pair begun by the last --env above; nothing may be added between the two.
  args.push_back("mask=" + mask);
  auto run = gpzu::test::RunTool<GPZUKernelDensity>(args);
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto grid = gpzu::test::ReadGrid(out);
  ASSERT_EQ(grid.cols, 40);
  ASSERT_EQ(grid.rows, 40);
  // Computed for the whole grid as if there were no mask; the right half is simply not looked at.
  const std::vector<double> want = BruteForce(written, Grid(10, 47, 2, 2, 40, 40), 30000.0);
  const double peak = Peak(written, 30000.0);
  int bad = 0;
  // After five bad cells the inner loop ends at once for the remaining rows, which keeps the log
  // short.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40 && bad < 5; ++c) {
      const size_t i = static_cast<size_t>(r * 40 + c);
      if (c >= 20) {
        bad += grid.valid[i] ? 1 : 0;
        EXPECT_FALSE(grid.valid[i]) << r << " " << c;
      } else if (!grid.valid[i] || std::fabs(grid.cells[i] - want[i]) > 1e-5 * std::max(want[i], peak)) {
        ++bad;
        ADD_FAILURE() << r << " " << c << ": " << grid.cells[i] << " vs " << want[i];
      }
    }
}

// The run shows its progress and stops between rows when cancelled,
// leaving no output.
TEST_F(GeodesicDensityTool, ACancelBetweenRowsStopsTheRunAndLeavesNoOutput) {
  std::mt19937 rng(9);
  const std::string in = Path("cancel.shp");
  WritePoints(in, Uniform(rng, 20, 10.2, 11.8, 45.2, 46.8));
  auto env = quor::host::MakeEnvironmentManager();
  std::wstring why;
  ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"extent", L"10 45 12 47", &why));
  // 2 degrees at 0.02 per cell are 100 rows, the upper bound used for the progress range below.
  ASSERT_TRUE(quor::host::SetEnvironmentText(env.get(), L"cellSize", L"0.02", &why));
  struct Case {
    const char* name;
    int cancelAtStep;  // 0: never
  } cases[] = {{"runs to its end", 0}, {"cancelled at the third step", 3}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("cancel" + std::to_string(k++) + ".tif");
    gpzu::test::ToolSession session(gpzu::test::MakeTool<GPZUKernelDensity>().get());
    ASSERT_TRUE(session.Set(L"in_features", in));
    ASSERT_TRUE(session.Set(L"out_raster", out));
    for (const char* w : {"population_field=POP", "search_radius=30000", "area_unit_scale_factor=SQUARE_KILOMETERS",
                          "method=GEODESIC"}) {
      const std::string word = w;
      // Splits a word at its first equals sign: method=GEODESIC becomes the name method and the
      // value GEODESIC.
      const size_t eq = word.find('=');
      ASSERT_TRUE(session.Set(quor::FromUtf8Lossy(word.substr(0, eq)), word.substr(eq + 1)));
    }
    std::vector<quor::host::ProgressEvent> events;
    int steps = 0;
    // Declared on a line of its own because the callback below refers to it and cancels through it
    // while the tool is running.
    quor::ComPtr<ITrackCancel> tracker;
    tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) {
      events.push_back(e);
      // Counts just the position events above zero. The count is at least 1 when compared, so a
      // cancelAtStep of 0 never matches and that run goes to its end.
      if (e.kind == quor::host::ProgressEvent::kPosition && e.position > 0 && ++steps == c.cancelAtStep)
        tracker->Cancel();
    });
    const bool ran = session.Execute(env.get(), tracker.get());
    tracker = nullptr;
    bool message = false, range = false;
    for (const auto& e : events) {
      // Its text comes from the module's string table, which this program does not attach.
      message = message || e.kind == quor::host::ProgressEvent::kMessage;
      // 100 rows: untiled, one step a row; tiled, one a tile row and one more.
      range = range || (e.kind == quor::host::ProgressEvent::kRange && e.max > 1 && e.max <= 100);
    }
    EXPECT_TRUE(message);
    EXPECT_TRUE(range);
    if (c.cancelAtStep == 0) {
      EXPECT_TRUE(ran) << session.Errors();
      EXPECT_TRUE(std::filesystem::exists(out));
    } else {
      EXPECT_FALSE(ran);
      // No further step may be reported after the cancel: the run stops at the third, not some
      // rows later.
      EXPECT_EQ(steps, c.cancelAtStep);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// Editing-time checks: what the sphere cannot serve is named, and the area
// units follow the method and the output values.
TEST_F(GeodesicDensityTool, ValidationNamesWhatTheSphereCannotServeAndKeepsTheAreaUnitsFitting) {
  // Four inputs for four situations: points in degrees, points in metres, lines, and points
  // written with the code 0 for no coordinate system.
  const std::string geo = Path("vgeo.shp"), utm = Path("vutm.shp"), lines = Path("vl.shp"), bare = Path("vbare.shp");
  gpzu::test::WriteFeatures(geo, wkbPoint, 4326, {"POINT (10 45)", "POINT (11 46)"});
  gpzu::test::WriteFeatures(utm, wkbPoint, 32616, {"POINT (500000 4000000)", "POINT (501000 4000500)"});
  gpzu::test::WriteFeatures(lines, wkbLineString, 4326, {"LINESTRING (10 45, 11 46)"});
  gpzu::test::WriteFeatures(bare, wkbPoint, 0, {"POINT (10 45)", "POINT (11 46)"});
  struct Case {
    const char* name;
    std::string in;
    // A list, not a map, because the order counts. Setting the square map units first and the
    // method afterwards checks that the switch to GEODESIC replaces a unit already chosen.
    std::vector<std::pair<std::wstring, std::string>> set;
    const char* says;        // null: validates
    const char* areaUnits;   // the area unit afterwards (null: not checked)
    int offered;             // codes the area units offer afterwards (0: not checked)
    int enabled;             // -1: not checked
  } cases[] = {
      {"a radius of 0", geo, {{L"search_radius", "0"}, {L"method", "GEODESIC"}},
       "must be greater than 0 and at most half", nullptr, 0, -1},
      // Half the circumference of the mean sphere is 20,003,917 m.
      {"a radius beyond half the circumference", geo, {{L"search_radius", "20100000"}, {L"method", "GEODESIC"}},
       "must be greater than 0 and at most half", nullptr, 0, -1},
      {"a radius within it", geo, {{L"search_radius", "20000000"}, {L"method", "GEODESIC"},
                                   {L"area_unit_scale_factor", "SQUARE_KILOMETERS"}},
       nullptr, nullptr, 0, -1},
      {"polylines", lines, {{L"method", "GEODESIC"}}, "needs point or multipoint features", nullptr, 0, -1},
      {"no coordinate system", bare, {{L"method", "GEODESIC"}, {L"search_radius", "100"}},
       "needs a known coordinate system", nullptr, 0, -1},
      {"geodesic on degrees with square map units", geo,
       {{L"area_unit_scale_factor", "SQUARE_MAP_UNITS"}, {L"method", "GEODESIC"}}, nullptr, "SQUARE_KILOMETERS", 10, 1},
      {"geodesic on degrees keeps a unit it offers", geo,
       {{L"area_unit_scale_factor", "HECTARES"}, {L"method", "GEODESIC"}}, nullptr, "HECTARES", 10, 1},
      {"geodesic on metres offers every unit", utm, {{L"method", "GEODESIC"}}, nullptr, nullptr, 11, 1},
      {"planar on degrees", geo, {{L"method", "PLANAR"}}, nullptr, nullptr, 0, 0},
      {"expected counts", utm, {{L"out_cell_values", "EXPECTED_COUNTS"}, {L"method", "GEODESIC"}}, nullptr, nullptr, 0, 0},
      {"densities", utm, {{L"out_cell_values", "DENSITIES"}, {L"method", "PLANAR"}}, nullptr, nullptr, 0, 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpzu::test::ToolSession session(gpzu::test::MakeTool<GPZUKernelDensity>().get());
    ASSERT_TRUE(session.Set(L"in_features", c.in));
    ASSERT_TRUE(session.Set(L"population_field", "NONE"));
    ASSERT_TRUE(session.Set(L"out_raster", Path("v" + std::to_string(k++) + ".tif")));
    for (const auto& [name, value] : c.set) ASSERT_TRUE(session.Set(name, value)) << session.Errors();
    auto env = quor::host::MakeEnvironmentManager();
    const bool valid = session.Validate(env.get());
    // The message may arrive as output or as an error, so both are searched.
    const std::string said = session.Out() + session.Errors();
    if (c.says) {
      EXPECT_FALSE(valid);
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      // The state of the area unit is checked only for cases that validate.
      continue;
    }
    EXPECT_TRUE(valid) << said;
    // Position 5 is the area unit; a change to the order of the tool's parameters has to be
    // followed here.
    auto units = session.Param(5);
    ASSERT_TRUE(units);
    if (c.areaUnits) {
      quor::ComPtr<IGPValue> v;
      units->get_Value(v.put());
      EXPECT_EQ(quor::host::ValueText(v.get()).str(), quor::FromUtf8Lossy(c.areaUnits));
    }
    // On metres 11 units are offered, on degrees 10, where square map units are left out.
    if (c.offered) {
      quor::ComPtr<IGPDomain> d;
      units->get_Domain(d.put());
      auto coded = d.As<IGPCodedValueDomain>();
      ASSERT_TRUE(coded);
      int32_t n = 0;
      coded->get_CodeCount(&n);
      EXPECT_EQ(n, c.offered);
    }
    if (c.enabled >= 0) {
      VARIANT_BOOL on = VARIANT_FALSE;
      units->get_Enabled(&on);
      // VARIANT_TRUE is -1, not 1, so the flag is compared with VARIANT_FALSE before it is matched
      // with the expected 1 or 0.
      EXPECT_EQ(on != VARIANT_FALSE, c.enabled == 1);
    }
  }
}

// Expected counts take no area unit: on degrees the unit left at square
// map units does not refuse them.
TEST_F(GeodesicDensityTool, ExpectedCountsOnDegreesRunWithSquareMapUnits) {
  const std::string in = Path("ecgeo.shp"), out = Path("ecgeo.tif");
  // The radius of 20 km is about 0.18 degrees of latitude and 0.26 of longitude here, so both
  // discs fit in the extent and the full 2 + 3 should be found.
  gpzu::test::WriteFeatures(in, wkbPoint, 4326, {"POINT (10.5 45.5)", "POINT (11 46)"}, {2, 3});
  auto run = gpzu::test::RunTool<GPZUKernelDensity>(
      {"in_features=" + in, "population_field=POP", "out_raster=" + out, "search_radius=20000",
       "area_unit_scale_factor=SQUARE_MAP_UNITS", "out_cell_values=EXPECTED_COUNTS", "method=GEODESIC", "--env",
       "extent=10 45 12 47", "--env", "cellSize=0.01"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  double total = 0;
  // The loop keeps the temporary grid alive, since cells is a data member of it.
  for (double v : gpzu::test::ReadGrid(out).cells) total += v;
  // Allows 0.3 percent, or 0.015 of the 5, as the sum over cell centres only approximates the
  // integral of the kernel.
  EXPECT_NEAR(total, 5.0, 5.0 * 3e-3);
}

}  // namespace
