// The seen cells of the geodesic viewshed against an exact line of sight
// of the tests' own (the earth-centred chord over the terrain bilinear
// between cell centres): on the shared DEMs from a hilltop and from a
// slope, on a cone that is in plain view, and on a level plane that is
// seen to the horizon.
#include "tests/viewshed/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <ostream>

namespace {

using namespace vse2e;
using gpzu::test::ExactSight;

constexpr const char* kMethods[] = {"ALL_SIGHTLINES", "PERIMETER_SIGHTLINES"};

// Seen-cell overlap (intersection over union) of the tool and the exact
// line of sight over every cell within the reach of one observer.
struct Overlap {
  int both = 0, either = 0, exact = 0;
  double Figure() const { return either ? static_cast<double>(both) / either : 1.0; }
};

Overlap Compare(const Grid& dem, const GeodesicSight& sight, const ExactSight& chord, const Grid& out, XY observer,
                double height, double reach, double k, std::vector<signed char>* exactCache) {
  const auto o = chord.At(observer.first, observer.second, height);
  const bool fill = exactCache->empty();
  if (fill) exactCache->assign(dem.cells.size(), -1);
  Overlap ov;
  for (int r = 0; r < dem.rows; ++r)
    for (int c = 0; c < dem.cols; ++c) {
      const size_t i = dem.Index(c, r);
      if (!dem.valid[i]) continue;
      const XY p{dem.X(c), dem.Y(r)};
      if (fill) (*exactCache)[i] = Distance(sight, observer, p) > reach ? -1 : chord.Sees(o, p.first, p.second, 0.0, k);
      if ((*exactCache)[i] < 0) continue;
      const bool exact = (*exactCache)[i] == 1, tool = out.Seen(p.first, p.second);
      ov.exact += exact;
      ov.both += exact && tool;
      ov.either += exact || tool;
    }
  return ov;
}

struct DemCase {
  const char* file;
  int epsg;
  double radius;  // metres
  // Overlap bars, all sight lines then perimeter: each run, and the mean.
  double allWorst, allMean, perimeterWorst, perimeterMean;
};
std::ostream& operator<<(std::ostream& os, const DemCase& d) { return os << d.file; }

// The highest cell and the steepest one at least a radius from the edges.
std::pair<XY, XY> HilltopAndSlope(const Grid& dem, int margin) {
  int hc = -1, hr = -1, sc = -1, sr = -1;
  double top = -1e300, steepest = -1;
  for (int r = margin; r < dem.rows - margin; ++r)
    for (int c = margin; c < dem.cols - margin; ++c) {
      auto v = [&](int cc, int rr) { return dem.cells[dem.Index(cc, rr)]; };
      bool ok = true;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) ok = ok && dem.valid[dem.Index(c + i, r + j)];
      if (!ok) continue;
      if (v(c, r) > top) top = v(c, r), hc = c, hr = r;
      const double g = std::hypot(v(c + 1, r) - v(c - 1, r), v(c, r + 1) - v(c, r - 1));
      if (g > steepest) steepest = g, sc = c, sr = r;
    }
  // The slope's observer off its cell centre, where interpolation counts.
  return {{dem.X(hc), dem.Y(hr)}, {dem.X(sc) + 0.3 * dem.dx, dem.Y(sr) - 0.2 * dem.dy}};
}

class SightTruth : public ::testing::TestWithParam<DemCase> {};

// Both methods, a hilltop and a slope, offsets of 1 m and 10 m,
// refraction 0 and 0.13. The cells within a cell of the outer radius are
// left out: the tool and the reference measure that distance differently.
// The perimeter method judges a cell against the horizon interpolated
// between the nearest line on either side, which parts from the cell's own
// on the edges of sight; on the 30 arc-second DEM, whose cells are half
// again as tall as wide, its grid holds about one and a half cells to a
// point, and it lands lowest there.
TEST_P(SightTruth, SeenCellsOverlapTheExactLineOfSight) {
  const DemCase& d = GetParam();
  gpzu::test::ScratchFolder folder;
  const std::string demPath = gpzu::test::CopyOfSharedData(d.file);
  const Grid dem = ReadGrid(demPath);
  const GeodesicSight sight(dem);
  const ExactSight chord(dem);
  const int margin = static_cast<int>(std::ceil(d.radius / sight.CellMetres())) + 2;
  const auto [hilltop, slope] = HilltopAndSlope(dem, margin);
  double worst[2] = {1.0, 1.0}, sum[2] = {0.0, 0.0};
  int runs = 0;
  for (const auto& [name, at] : {std::pair{"hilltop", hilltop}, std::pair{"slope", slope}}) {
    const std::string obs = MakeObservers(folder, name, d.epsg, {at});
    for (double offset : {1.0, 10.0})
      for (double k : {0.0, 0.13}) {
        std::vector<signed char> exact;
        const double height = sight.Terrain(at.first, at.second) + offset;
        ++runs;
        for (int m = 0; m < 2; ++m) {
          const std::string what = std::string(d.file) + " " + name + " offset " + std::to_string(offset) + " k " +
                                   std::to_string(k) + " " + kMethods[m];
          const ToolRun run = RunTool(demPath, obs, folder / ("vs" + std::to_string(runs) + kMethods[m] + ".tif"),
                                  {"observer_offset=" + std::to_string(offset) + " Meters",
                                   "outer_radius=" + std::to_string(d.radius) + " Meters",
                                   "refractivity_coefficient=" + std::to_string(k),
                                   std::string("analysis_method=") + kMethods[m]});
          ASSERT_EQ(run.rc, 0) << what << ": " << run.text;
          const Overlap ov =
              Compare(dem, sight, chord, run.out, at, height, d.radius - sight.CellMetres(), k, &exact);
          std::printf("%s: exact sees %d, overlap %.4f\n", what.c_str(), ov.exact, ov.Figure());
          ASSERT_GT(ov.exact, 50) << what;
          worst[m] = std::min(worst[m], ov.Figure());
          sum[m] += ov.Figure();
          EXPECT_GE(ov.Figure(), m == 0 ? d.allWorst : d.perimeterWorst) << what;
        }
      }
  }
  for (int m = 0; m < 2; ++m)
    std::printf("%s %s: mean overlap %.4f, worst %.4f\n", d.file, kMethods[m], sum[m] / runs, worst[m]);
  EXPECT_GE(sum[0] / runs, d.allMean) << d.file;
  EXPECT_GE(sum[1] / runs, d.perimeterMean) << d.file;
}

INSTANTIATE_TEST_SUITE_P(SharedDems, SightTruth,
                         ::testing::Values(DemCase{"jacksboro_dem.tif", 4326, 5000, 0.97, 0.98, 0.96, 0.97},
                                           DemCase{"jacksboro_dem_utm16n.tif", 32616, 5000, 0.98, 0.985, 0.97, 0.975},
                                           DemCase{"luxembourg_elev.tif", 4326, 20000, 0.92, 0.94, 0.91, 0.93}),
                         [](const auto& info) { return std::to_string(info.index); });

// A geographic DEM of 3 arc-second cells around (lon, lat), heights from
// the geodesic distance to the centre cell's centre.
std::string MakeRadialDem(const gpzu::test::ScratchFolder& folder, const std::string& name, int half,
                          double (*height)(double metres)) {
  GDALAllRegister();
  const double cell = 3.0 / 3600.0, lon = -84.0, lat = 36.0;
  const int n = 2 * half + 1;
  const std::string path = folder / (name + ".tif");
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), n, n, 1, GDT_Float32, nullptr);
  double gt[6] = {lon - (half + 0.5) * cell, cell, 0, lat + (half + 0.5) * cell, 0, -cell};
  ds->SetGeoTransform(gt);
  OGRSpatialReference sr;
  sr.importFromEPSG(4326);
  ds->SetSpatialRef(&sr);
  std::vector<float> v(static_cast<size_t>(n) * n);
  const GeographicLib::Geodesic& geo = GeographicLib::Geodesic::WGS84();
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double s = 0;
      geo.Inverse(lat, lon, lat + (half - r) * cell, lon + (c - half) * cell, s);
      v[static_cast<size_t>(r) * n + c] = static_cast<float>(height(s));
    }
  if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, n, v.data(), n, n, GDT_Float32, 0, 0) != CE_None)
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
  GDALClose(ds);
  return path;
}

// A cone rising 10 % away from the observer, 10 m up, no refraction: the
// sight line clears the slope everywhere within 11 km, curvature included.
TEST(SightTruthShapes, EveryCellOfAConeIsSeen) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = MakeRadialDem(folder, "cone", 130, [](double s) { return 0.1 * s; });
  const std::string obs = MakeObservers(folder, "apex", 4326, {{-84.0, 36.0}});
  const Grid grid = ReadGrid(dem);
  const GeodesicSight sight(grid);
  const ExactSight chord(grid);
  for (const char* method : kMethods) {
    const ToolRun run = RunTool(dem, obs, folder / (std::string("cone_") + method + ".tif"),
                            {"observer_offset=10 Meters", "outer_radius=9500 Meters", "refractivity_coefficient=0",
                             std::string("analysis_method=") + method});
    ASSERT_EQ(run.rc, 0) << method << ": " << run.text;
    int within = 0, seen = 0, exactSeen = 0;
    const auto o = chord.At(-84.0, 36.0, 10.0);
    for (int r = 0; r < grid.rows; r += 2)
      for (int c = 0; c < grid.cols; c += 2) {
        const XY p{grid.X(c), grid.Y(r)};
        if (Distance(sight, {-84.0, 36.0}, p) > 9400) continue;
        ++within;
        seen += run.out.Seen(p.first, p.second);
        exactSeen += chord.Sees(o, p.first, p.second, 0.0, 0.0);
      }
    std::printf("cone %s: %d of %d cells within 9.4 km seen (exact: %d)\n", method, seen, within, exactSeen);
    ASSERT_GT(within, 2000);
    EXPECT_EQ(exactSeen, within);
    EXPECT_GE(seen, within * 99 / 100) << method;
  }
}

// A level plane seen from 1 m: every cell nearer than the horizon
// sqrt(2 R h) is seen and none beyond it, R the radius of curvature in
// the cell's azimuth; the cell on either side of the horizon may go
// either way.
TEST(SightTruthShapes, ALevelPlaneIsSeenToTheHorizon) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = MakeRadialDem(folder, "plane", 60, [](double) { return 100.0; });
  const std::string obs = MakeObservers(folder, "middle", 4326, {{-84.0, 36.0}});
  const Grid grid = ReadGrid(dem);
  const GeodesicSight sight(grid);
  const GeographicLib::Geodesic& geo = GeographicLib::Geodesic::WGS84();
  const double a = geo.EquatorialRadius(), e2 = geo.Flattening() * (2 - geo.Flattening());
  const double lat = 36.0 * M_PI / 180, w = 1 - e2 * std::sin(lat) * std::sin(lat);
  const double meridian = a * (1 - e2) / std::pow(w, 1.5), normal = a / std::sqrt(w);
  for (const char* method : kMethods) {
    const ToolRun run = RunTool(dem, obs, folder / (std::string("plane_") + method + ".tif"),
                            {"observer_offset=1 Meters", "outer_radius=5500 Meters", "refractivity_coefficient=0",
                             std::string("analysis_method=") + method});
    ASSERT_EQ(run.rc, 0) << method << ": " << run.text;
    int nearSeen = 0, nearCells = 0, farSeen = 0, farCells = 0;
    for (int r = 0; r < grid.rows; ++r)
      for (int c = 0; c < grid.cols; ++c) {
        const XY p{grid.X(c), grid.Y(r)};
        double s = 0, azi1 = 0, azi2 = 0;
        geo.Inverse(36.0, -84.0, p.second, p.first, s, azi1, azi2);
        const double az = azi1 * M_PI / 180;
        const double R = 1 / (std::cos(az) * std::cos(az) / meridian + std::sin(az) * std::sin(az) / normal);
        const double horizon = std::sqrt(2 * R * 1.0 + 1.0);
        const double slack = std::hypot(grid.dx * normal * std::cos(lat), grid.dy * meridian) * M_PI / 180;
        const bool seen = run.out.Seen(p.first, p.second);
        if (s < horizon - slack) ++nearCells, nearSeen += seen;
        if (s > horizon + slack && s < 5400) ++farCells, farSeen += seen;
      }
    std::printf("plane %s: %d of %d nearer than the horizon seen, %d of %d beyond\n", method, nearSeen, nearCells,
                farSeen, farCells);
    ASSERT_GT(nearCells, 3000);
    ASSERT_GT(farCells, 1000);
    EXPECT_EQ(nearSeen, nearCells) << method;
    EXPECT_EQ(farSeen, 0) << method;
  }
}

}  // namespace
