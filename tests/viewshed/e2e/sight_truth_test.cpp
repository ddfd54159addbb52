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

// Seen-cell overlap (intersection over union) of two judgements of the
// cells within the reach of one observer.
struct Overlap {
  int both = 0, either = 0, exact = 0;
  double Figure() const { return either ? static_cast<double>(both) / either : 1.0; }
};

// The exact line of sight's judgement of every cell: 1 seen, 0 not, -1
// beyond the reach or NoData.
std::vector<signed char> ExactSeen(const Grid& dem, const GeodesicSight& sight, const ExactSight& chord, XY observer,
                                   double height, double reach, double k) {
  const auto o = chord.At(observer.first, observer.second, height);
  std::vector<signed char> seen(dem.cells.size(), -1);
  for (int r = 0; r < dem.rows; ++r)
    for (int c = 0; c < dem.cols; ++c) {
      const size_t i = dem.Index(c, r);
      const XY p{dem.X(c), dem.Y(r)};
      if (dem.valid[i] && Distance(sight, observer, p) <= reach) seen[i] = chord.Sees(o, p.first, p.second, 0.0, k);
    }
  return seen;
}

// The overlap of another judgement with the exact one, over the cells the
// exact one judges.
template <class Judge>
Overlap CompareBy(const Grid& dem, const std::vector<signed char>& exactSeen, Judge&& seen) {
  Overlap ov;
  for (int r = 0; r < dem.rows; ++r)
    for (int c = 0; c < dem.cols; ++c) {
      const size_t i = dem.Index(c, r);
      if (exactSeen[i] < 0) continue;
      const bool exact = exactSeen[i] == 1, other = seen(c, r, i);
      ov.exact += exact;
      ov.both += exact && other;
      ov.either += exact || other;
    }
  return ov;
}

Overlap Compare(const Grid& dem, const std::vector<signed char>& exactSeen, const Grid& out) {
  return CompareBy(dem, exactSeen, [&](int c, int r, size_t) { return out.Seen(dem.X(c), dem.Y(r)); });
}

Overlap Compare(const Grid& dem, const std::vector<signed char>& exactSeen, const std::vector<signed char>& other) {
  return CompareBy(dem, exactSeen, [&](int, int, size_t i) { return other[i] == 1; });
}

struct DemCase {
  const char* file;
  int epsg;
  double radius;  // metres
  // Overlap bars, all sight lines then perimeter: each run, and the mean.
  double allWorst, allMean, perimeterWorst, perimeterMean;
  bool middle = true;  // a third observer in the middle
};
std::ostream& operator<<(std::ostream& os, const DemCase& d) { return os << d.file; }

// Observers at least a radius from the edges: the highest cell, the
// steepest one (off its cell centre, where interpolation counts) and the
// one nearest the middle of the DEM.
std::vector<std::pair<const char*, XY>> Observers(const Grid& dem, int margin, bool middle = true) {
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
  std::vector<std::pair<const char*, XY>> at = {{"hilltop", {dem.X(hc), dem.Y(hr)}},
                                                {"slope", {dem.X(sc) + 0.3 * dem.dx, dem.Y(sr) - 0.2 * dem.dy}}};
  if (middle) at.push_back({"middle", {dem.X(dem.cols / 2) - 0.25 * dem.dx, dem.Y(dem.rows / 2) + 0.1 * dem.dy}});
  return at;
}

class SightTruth : public ::testing::TestWithParam<DemCase> {};

// Both methods, two or three observers, offsets of 1 m and 10 m,
// refraction 0 and 0.13. The cells within a cell of the outer radius are
// left out: the tool and the reference measure that distance differently.
// The perimeter method judges a cell by the horizon of the nearest line on
// either side, sampled a third of a cell apart and where it crosses the rows
// and columns of cell centres, and by the ground just in front of it on its
// own chord; the lines' horizons part from the cell's own on the edges of
// sight, and on the 30 arc-second DEM, where a few hundred cells are seen,
// it lands lowest.
TEST_P(SightTruth, SeenCellsOverlapTheExactLineOfSight) {
  const DemCase& d = GetParam();
  gpzu::test::ScratchFolder folder;
  const std::string demPath = gpzu::test::CopyOfSharedData(d.file);
  const Grid dem = ReadGrid(demPath);
  const GeodesicSight sight(dem);
  const ExactSight chord(dem);
  const int margin = static_cast<int>(std::ceil(d.radius / sight.CellMetres())) + 2;
  double worst[2] = {1.0, 1.0}, sum[2] = {0.0, 0.0};
  int runs = 0;
  for (const auto& [name, at] : Observers(dem, margin, d.middle)) {
    const std::string obs = MakeObservers(folder, name, d.epsg, {at});
    for (double offset : {1.0, 10.0})
      for (double k : {0.0, 0.13}) {
        const double height = sight.Terrain(at.first, at.second) + offset;
        const auto exact = ExactSeen(dem, sight, chord, at, height, d.radius - chord.CellMetres(), k);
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
          const Overlap ov = Compare(dem, exact, run.out);
          std::printf("%s: exact sees %d, the tool %d, overlap %.4f\n", what.c_str(), ov.exact,
                      ov.either - ov.exact + ov.both, ov.Figure());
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
                         ::testing::Values(DemCase{"jacksboro_dem.tif", 4326, 5000, 0.98, 0.99, 0.98, 0.99},
                                           DemCase{"jacksboro_dem_utm16n.tif", 32616, 5000, 0.995, 0.997, 0.985,
                                                   0.988, false},
                                           DemCase{"luxembourg_elev.tif", 4326, 20000, 0.955, 0.975, 0.955, 0.98}),
                         [](const auto& info) { return std::to_string(info.index); });

class SightTruthReference : public ::testing::TestWithParam<DemCase> {};

// The exact line of sight the tool is held to has converged: halving its
// sample spacing moves no run's seen cells by more than 0.3 %. Its end
// rule counts: a reference that leaves out the terrain of a whole cell at
// the target sees markedly more (5 % on 3 arc-second cells, 10 % on 30
// arc-second ones), the error of a trace whose samples start a cell out.
TEST_P(SightTruthReference, HasConvergedAndItsEndRuleCounts) {
  const DemCase& d = GetParam();
  const Grid dem = ReadGrid(gpzu::test::CopyOfSharedData(d.file));
  const GeodesicSight sight(dem);
  const ExactSight chord(dem);
  gpzu::test::ExactSightRule fine = chord.Rule(), skip = chord.Rule();
  fine.spacing /= 2;
  skip.targetEnd = 1.0;
  const ExactSight finer(dem, fine), skipping(dem, skip);
  const int margin = static_cast<int>(std::ceil(d.radius / sight.CellMetres())) + 2;
  double worstFine = 1.0, sumSkip = 0.0;
  int runs = 0;
  for (const auto& [name, at] : Observers(dem, margin))
    for (double offset : {1.0, 10.0}) {
      const double height = sight.Terrain(at.first, at.second) + offset, reach = d.radius - chord.CellMetres();
      const auto exact = ExactSeen(dem, sight, chord, at, height, reach, 0.13);
      const double f = Compare(dem, exact, ExactSeen(dem, sight, finer, at, height, reach, 0.13)).Figure();
      const Overlap s = Compare(dem, exact, ExactSeen(dem, sight, skipping, at, height, reach, 0.13));
      std::printf("%s %s offset %.0f: exact sees %d; finer %.4f, skipping a cell %.4f\n", d.file, name, offset,
                  s.exact, f, s.Figure());
      EXPECT_GE(f, 0.997) << d.file << " " << name << " offset " << offset;
      worstFine = std::min(worstFine, f);
      sumSkip += s.Figure();
      ++runs;
    }
  std::printf("%s: worst finer %.4f, mean skipping a cell %.4f\n", d.file, worstFine, sumSkip / runs);
  EXPECT_LE(sumSkip / runs, 0.95) << d.file;
}

INSTANTIATE_TEST_SUITE_P(SharedDems, SightTruthReference,
                         ::testing::Values(DemCase{"jacksboro_dem.tif", 4326, 5000, 0, 0, 0, 0},
                                           DemCase{"luxembourg_elev.tif", 4326, 20000, 0, 0, 0, 0}),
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
