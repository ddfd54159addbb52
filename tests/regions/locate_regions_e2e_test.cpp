// LocateRegions through the gpzu program on the shared DEMs (projected and
// geographic) and on generated suitability rasters: the regions, their
// table checked against the input's own cells, existing regions kept clear,
// and nothing left in the temporary folder.
#include "platform/host/data/drivers.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <thread>

#include <csignal>

namespace {

namespace fs = std::filesystem;
using gpzu::test::Grid;
using gpzu::test::ReadGrid;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

class LocateRegionsE2E : public testing::Test {
 protected:
  LocateRegionsE2E() : dir_(folder_.path()) { fs::create_directories(dir_ / "tmp"); }
  gpzu::test::ProgramResult Run(std::vector<std::string> words) {
    words.insert(words.begin(), {"run", "LocateRegions"});
    return gpzu::test::RunProgram(kBin / "gpzu", words,
                                  {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                   {"TMPDIR", (dir_ / "tmp").string()}},
                                  dir_);
  }
  std::string Copy(const std::string& name) {
    const fs::path from = fs::path(GPZU_SHARED_DATA_DIR) / name, to = dir_ / name;
    if (!fs::exists(from)) return {};
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    return to.string();
  }
  bool TempEmpty() const { return fs::is_empty(dir_ / "tmp"); }
  gpzu::test::ScratchFolder folder_{"gpzu-regions"};
  fs::path dir_;
};

// A float raster with the grid and reference of gt and wkt.
void WriteRaster(const std::string& path, int cols, int rows, const double* gt, const std::string& wkt,
                 const std::vector<float>& v, std::optional<double> noData = std::nullopt) {
  ASSERT_TRUE(gpzu::test::WriteGrid(path, cols, rows, GDT_Float32, std::vector<double>(v.begin(), v.end()),
                                    {{gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]}, noData, wkt}));
}

struct Table {
  std::map<int, std::map<std::string, double>> rows;  // value -> field -> number
};

Table ReadTable(const std::string& path) {
  Table t;
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  if (!ds) return t;
  if (const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT())
    for (int r = 0; r < rat->GetRowCount(); ++r)
      for (int c = 0; c < rat->GetColumnCount(); ++c)
        t.rows[rat->GetValueAsInt(r, 0)][rat->GetNameOfCol(c)] = rat->GetValueAsDouble(r, c);
  GDALClose(ds);
  return t;
}

// Each region's cells as read from the output.
std::map<int, std::vector<size_t>> RegionCells(const Grid& out) {
  std::map<int, std::vector<size_t>> m;
  for (size_t i = 0; i < out.cells.size(); ++i)
    if (out.valid[i] && out.cells[i] > 0) m[static_cast<int>(out.cells[i])].push_back(i);
  return m;
}

// What every run must show: n regions, none empty, each near its share of
// the area, and a table whose statistics are those of the input's cells.
void CheckRegionsAndTable(const std::string& inPath, const std::string& outPath, int n, double cellsPerRegion,
                          bool sameGrid) {
  const Grid in = ReadGrid(inPath), out = ReadGrid(outPath);
  ASSERT_EQ(out.cols, in.cols);
  ASSERT_EQ(out.rows, in.rows);
  const auto regions = RegionCells(out);
  ASSERT_EQ(static_cast<int>(regions.size()), n);
  const Table table = ReadTable(outPath);
  for (const auto& [k, cells] : regions) {
    EXPECT_NEAR(static_cast<double>(cells.size()), cellsPerRegion, 0.15 * cellsPerRegion) << "region " << k;
    double sum = 0, hi = -1e300, lo = 1e300;
    for (size_t i : cells) {
      ASSERT_TRUE(in.valid[i]);
      sum += in.cells[i], hi = std::max(hi, in.cells[i]), lo = std::min(lo, in.cells[i]);
    }
    ASSERT_TRUE(table.rows.count(k)) << "no table row for region " << k;
    const auto& row = table.rows.at(k);
    EXPECT_EQ(row.at("Count"), static_cast<double>(cells.size()));
    if (sameGrid) {
      // Measured on the output cells; on the working grid's values when no
      // coarsening came between.
      EXPECT_NEAR(row.at("Total"), sum, 1e-6 * std::fabs(sum) + 1e-6);
      EXPECT_NEAR(row.at("Average"), sum / static_cast<double>(cells.size()), 1e-6 * std::fabs(sum));
      EXPECT_NEAR(row.at("Highest"), hi, 1e-6 * std::fabs(hi) + 1e-6);
      EXPECT_NEAR(row.at("Lowest"), lo, 1e-6 * std::fabs(lo) + 1e-6);
    }
    for (const char* f : {"Median", "CoreArea", "CoreSum", "Edge"}) EXPECT_TRUE(row.count(f)) << f;
  }
}

TEST_F(LocateRegionsE2E, ProjectedDemThreeRegions) {
  const std::string dem = Copy("jacksboro_dem_utm16n.tif");
  if (dem.empty()) GTEST_SKIP() << "no shared DEM";
  const std::string out = (dir_ / "regions.tif").string();
  // 10 square kilometres (the unit validation picks for a metre grid) in
  // three regions of 90 m cells.
  const auto r = Run({"in_raster=" + dem, "out_raster=" + out, "total_area=10", "number_of_regions=3",
                      "minimum_distance=0.5"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  CheckRegionsAndTable(dem, out, 3, 10e6 / 3 / (90.0 * 90.0), true);
  // Regions keep the minimum distance (0.5 km) between their cells.
  const Grid g = ReadGrid(out);
  const auto regions = RegionCells(g);
  for (const auto& [a, ca] : regions)
    for (const auto& [b, cb] : regions) {
      if (a >= b) continue;
      double best = 1e300;
      for (size_t i : ca)
        for (size_t j : cb) {
          const double dx = static_cast<double>(i % g.cols) - static_cast<double>(j % g.cols);
          const double dy = static_cast<double>(i / g.cols) - static_cast<double>(j / g.cols);
          best = std::min(best, std::hypot(dx, dy) * 90.0);
        }
      EXPECT_GE(best, 500.0) << a << " " << b;
    }
  EXPECT_TRUE(TempEmpty());
}

TEST_F(LocateRegionsE2E, GeographicDemKeepsClearOfExistingRegions) {
  const std::string dem = Copy("jacksboro_dem.tif");
  if (dem.empty()) GTEST_SKIP() << "no shared DEM";
  const Grid in = ReadGrid(dem);
  // Existing land use: a block of cells on the highest ground, where the
  // regions would go without it (NoData elsewhere).
  std::vector<float> existing(in.cells.size(), -9999.0f);
  const size_t peak = static_cast<size_t>(std::max_element(in.cells.begin(), in.cells.end()) - in.cells.begin());
  const int pc = std::clamp(static_cast<int>(peak % in.cols), 10, in.cols - 10);
  const int pr = std::clamp(static_cast<int>(peak / in.cols), 10, in.rows - 10);
  const int c0 = pc - 10, c1 = pc + 10, r0 = pr - 10, r1 = pr + 10;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) existing[static_cast<size_t>(r) * in.cols + c] = 1.0f;
  const std::string existingPath = (dir_ / "existing.tif").string();
  WriteRaster(existingPath, in.cols, in.rows, in.gt, in.wkt, existing, -9999.0);
  const std::string out = (dir_ / "regions.tif").string();
  // Degrees: two regions of 0.0015 square degrees (2,160 cells), kept
  // 0.02 degrees (about 2 km) from the existing block.
  const auto r = Run({"in_raster=" + dem, "out_raster=" + out, "total_area=0.003", "number_of_regions=2",
                      "minimum_distance=0.02", "in_existing_regions=" + existingPath,
                      "evaluation_method=HIGHEST_SUM", "no_islands=ISLANDS_ALLOWED"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  CheckRegionsAndTable(dem, out, 2, 0.0015 / (in.gt[1] * in.gt[1]), true);
  const Grid g = ReadGrid(out);
  // Great-circle distance from every region cell to the block, by the
  // haversine formula on the spheroid's mean radius.
  const double R = (6378137.0 + 6356752.314245) / 2, k = std::numbers::pi / 180;
  auto lonOf = [&](size_t i) { return in.gt[0] + (static_cast<double>(i % g.cols) + 0.5) * in.gt[1]; };
  auto latOf = [&](size_t i) { return in.gt[3] + (static_cast<double>(i / g.cols) + 0.5) * in.gt[5]; };
  double nearest = 1e300;
  for (const auto& [n, cells] : RegionCells(g))
    for (size_t i : cells)
      for (int rr : {r0, r1 - 1})
        for (int cc = c0; cc < c1; ++cc) {
          const size_t j = static_cast<size_t>(rr) * g.cols + cc;
          const double dp = (latOf(j) - latOf(i)) * k, dl = (lonOf(j) - lonOf(i)) * k;
          const double h = std::sin(dp / 2) * std::sin(dp / 2) +
                           std::cos(latOf(i) * k) * std::cos(latOf(j) * k) * std::sin(dl / 2) * std::sin(dl / 2);
          nearest = std::min(nearest, 2 * R * std::asin(std::sqrt(h)));
        }
  // 0.02 degrees on the sphere, less the half cell the block's edge lies off.
  EXPECT_GE(nearest, 0.02 * k * R - 100.0);
  // The block and its surroundings are written 0, not NoData.
  EXPECT_EQ(g.cells[static_cast<size_t>(pr) * g.cols + pc], 0.0);
  EXPECT_TRUE(g.valid[static_cast<size_t>(pr) * g.cols + pc]);
  EXPECT_TRUE(TempEmpty());
}

TEST_F(LocateRegionsE2E, ExistingRegionsAsFeaturesAreBurntInAFolderOfTheRunsOwn) {
  const std::string dem = Copy("jacksboro_dem_utm16n.tif");
  if (dem.empty()) GTEST_SKIP() << "no shared DEM";
  const Grid in = ReadGrid(dem);
  // A square polygon over the highest ground, 30 cells a side.
  const size_t peak = static_cast<size_t>(std::max_element(in.cells.begin(), in.cells.end()) - in.cells.begin());
  const double px = in.gt[0] + (static_cast<double>(peak % in.cols) + 0.5) * in.gt[1];
  const double py = in.gt[3] + (static_cast<double>(peak / in.cols) + 0.5) * in.gt[5];
  const std::string shp = (dir_ / "existing.shp").string();
  {
    GDALDataset* ds = quor::data::VectorDriverForPath(shp)->Create(shp.c_str(), 0, 0, 0,
                                                                                       GDT_Unknown, nullptr);
    OGRSpatialReference sr;
    sr.importFromWkt(in.wkt.c_str());
    OGRLayer* layer = ds->CreateLayer("existing", &sr, wkbPolygon, nullptr);
    OGRFeature f(layer->GetLayerDefn());
    OGRLinearRing ring;
    const double h = 15 * 90.0;
    ring.addPoint(px - h, py - h), ring.addPoint(px + h, py - h), ring.addPoint(px + h, py + h);
    ring.addPoint(px - h, py + h), ring.addPoint(px - h, py - h);
    OGRPolygon poly;
    poly.addRing(&ring);
    f.SetGeometry(&poly);
    EXPECT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    GDALClose(ds);
  }
  const std::string out = (dir_ / "regions.tif").string();
  const auto r = Run({"in_raster=" + dem, "out_raster=" + out, "total_area=10", "number_of_regions=2",
                      "in_existing_regions=" + shp, "evaluation_method=HIGHEST_VALUE"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Grid g = ReadGrid(out);
  // The highest cell lies under the polygon: no region takes it.
  EXPECT_EQ(g.cells[peak], 0.0);
  for (const auto& [n, cells] : RegionCells(g))
    for (size_t i : cells) {
      const double x = in.gt[0] + (static_cast<double>(i % g.cols) + 0.5) * in.gt[1];
      const double y = in.gt[3] + (static_cast<double>(i / g.cols) + 0.5) * in.gt[5];
      EXPECT_FALSE(std::fabs(x - px) < 15 * 90.0 - 45 && std::fabs(y - py) < 15 * 90.0 - 45) << n;
    }
  EXPECT_TRUE(TempEmpty());
  EXPECT_TRUE(fs::exists(shp));
}

TEST_F(LocateRegionsE2E, CoarsenedSuitabilityFindsTheHill) {
  // 1,000 x 1,000 cells of 10 m: more than 500,000 cells, so the run
  // coarsens to LOW resolution; one hill of suitability.
  const int n = 1000;
  std::vector<float> v(static_cast<size_t>(n) * n);
  const int hx = 700, hy = 300;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      v[static_cast<size_t>(r) * n + c] =
          static_cast<float>(100.0 * std::exp(-((c - hx) * (c - hx) + (r - hy) * (r - hy)) / (2.0 * 120.0 * 120.0)));
  OGRSpatialReference utm;
  utm.importFromEPSG(32616);
  char* wkt = nullptr;
  utm.exportToWkt(&wkt);
  const double gt[6] = {700000, 10, 0, 4050000, 0, -10};
  const std::string in = (dir_ / "suitability.tif").string(), out = (dir_ / "regions.tif").string();
  WriteRaster(in, n, n, gt, wkt, v);
  CPLFree(wkt);
  // 0.5 square kilometres: 5,000 cells.
  const auto r = Run({"in_raster=" + in, "out_raster=" + out, "total_area=0.5", "area_units=SQUARE_KILOMETERS"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  CheckRegionsAndTable(in, out, 1, 5000, false);
  const Grid g = ReadGrid(out);
  const auto regions = RegionCells(g);
  ASSERT_EQ(regions.size(), 1u);
  double cx = 0, cy = 0;
  for (size_t i : regions.begin()->second) cx += static_cast<double>(i % n), cy += static_cast<double>(i / n);
  cx /= static_cast<double>(regions.begin()->second.size());
  cy /= static_cast<double>(regions.begin()->second.size());
  EXPECT_NEAR(cx, hx, 10.0);
  EXPECT_NEAR(cy, hy, 10.0);
  EXPECT_TRUE(TempEmpty());
}

TEST_F(LocateRegionsE2E, FailuresLeaveNoOutputBehind) {
  const std::string dem = Copy("jacksboro_dem_utm16n.tif");
  if (dem.empty()) GTEST_SKIP() << "no shared DEM";
  struct Case {
    std::vector<std::string> words;
    const char* says;
  };
  const Case cases[] = {
      // More than half the raster's area (about 1,000 square kilometres).
      {{"total_area=600", "number_of_regions=1"}, "half"},
      // A flat raster cannot be told apart.
      {{"total_area=10", "number_of_regions=2", "minimum_distance=100", "distance_units=KILOMETERS"}, "diagonal"},
  };
  for (const Case& k : cases) {
    const std::string out = (dir_ / "regions.tif").string();
    std::vector<std::string> words = {"in_raster=" + dem, "out_raster=" + out};
    words.insert(words.end(), k.words.begin(), k.words.end());
    const auto r = Run(words);
    EXPECT_NE(r.exit, 0) << r.out;
    EXPECT_NE((r.out + r.err).find(k.says), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(TempEmpty());
  }
  // Tile files go to the scratch workspace; where no file can be made the
  // run reports the lack of room and removes its output.
  {
    const std::string out = (dir_ / "scratch_regions.tif").string();
    const auto r = Run({"in_raster=" + dem, "out_raster=" + out, "total_area=10", "--env", "scratchWorkspace=/proc"});
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find("Need more space on disk"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // Constant values: the run fails after it made the output; it is removed.
  const Grid in = ReadGrid(dem);
  const std::string flat = (dir_ / "flat.tif").string(), out = (dir_ / "flat_regions.tif").string();
  WriteRaster(flat, in.cols, in.rows, in.gt, in.wkt, std::vector<float>(in.cells.size(), 7.0f));
  const auto r = Run({"in_raster=" + flat, "out_raster=" + out, "total_area=10"});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("constant"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(TempEmpty());
}

// A UTM raster of n x n cells of `cell` metres with one hill of suitability.
std::string WriteHill(const fs::path& dir, const std::string& name, int n, double cell) {
  std::vector<float> v(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double dx = c - 0.7 * n, dy = r - 0.3 * n, s = 0.12 * n;
      v[static_cast<size_t>(r) * n + c] = static_cast<float>(100.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * s * s)));
    }
  OGRSpatialReference utm;
  utm.importFromEPSG(32616);
  char* wkt = nullptr;
  utm.exportToWkt(&wkt);
  const double gt[6] = {700000, cell, 0, 4050000, 0, -cell};
  const std::string path = (dir / name).string();
  WriteRaster(path, n, n, gt, wkt, v);
  CPLFree(wkt);
  return path;
}

// The same hill on a geographic grid of n x n cells of `cell` degrees
// from (-84.4, 36.7) down to the south-east.
std::string WriteGeographicHill(const fs::path& dir, const std::string& name, int n, double cell) {
  std::vector<float> v(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double dx = c - 0.7 * n, dy = r - 0.3 * n, s = 0.12 * n;
      v[static_cast<size_t>(r) * n + c] = static_cast<float>(100.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * s * s)));
    }
  OGRSpatialReference wgs;
  wgs.importFromEPSG(4326);
  char* wkt = nullptr;
  wgs.exportToWkt(&wkt);
  const double gt[6] = {-84.4, cell, 0, 36.7, 0, -cell};
  const std::string path = (dir / name).string();
  WriteRaster(path, n, n, gt, wkt, v);
  CPLFree(wkt);
  return path;
}

bool NoTemporariesIn(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return false;
  return true;
}

// An existing output is kept unless the run may overwrite it; a run killed
// while it writes leaves nothing at the output's name, and the next run
// clears its temporary.
TEST_F(LocateRegionsE2E, OutputsAreReplacedOnlyWhenOverwritingAndKilledRunsLeaveNothing) {
  const std::string small = WriteHill(dir_, "small.tif", 40, 100);
  const fs::path outDir = dir_ / "out";
  fs::create_directories(outDir);
  const std::string out = (outDir / "regions.tif").string();
  ASSERT_TRUE(gpzu::test::WriteGrid(out, 1, 1, GDT_Int32, {5}));
  const std::vector<std::string> words = {"in_raster=" + small, "out_raster=" + out, "total_area=0.5",
                                          "area_units=SQUARE_KILOMETERS"};
  auto r = Run(words);
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("already exists"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(ReadGrid(out).cols, 1) << "the refused run left the old output";
  for (const std::vector<std::string>& on : {std::vector<std::string>{"--overwrite"},
                                             std::vector<std::string>{"--env", "overwriteOutput=true"}}) {
    std::vector<std::string> again = words;
    again.insert(again.end(), on.begin(), on.end());
    r = Run(again);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    CheckRegionsAndTable(small, out, 1, 50, true);
    EXPECT_TRUE(NoTemporariesIn(outDir));
  }

  // Killed once it has begun to write its output.
  fs::remove(out);
  fs::remove(out + ".aux.xml");
  const std::string big = WriteHill(dir_, "big.tif", 1000, 10);
  const pid_t pid = gpzu::test::StartProgram(
      kBin / "gpzu", {"run", "LocateRegions", "in_raster=" + big, "out_raster=" + out, "total_area=0.5"},
      {{"QUOR_REGISTRY", (dir_ / "registry.json").string()}, {"TMPDIR", (dir_ / "tmp").string()}},
      dir_ / "killed.out", dir_ / "killed.err");
  ASSERT_GT(pid, 0);
  bool started = false;
  for (int i = 0; i < 60000 && !started; ++i) {
    started = !fs::is_empty(outDir);
    if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGKILL);
  gpzu::test::WaitProgram(pid);
  ASSERT_TRUE(started);
  EXPECT_FALSE(fs::exists(out)) << "a killed run left a file at the output's name";
  r = Run(words);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  CheckRegionsAndTable(small, out, 1, 50, true);
  EXPECT_TRUE(NoTemporariesIn(outDir));
}

// What the user types as the total area is taken as typed: a negative or
// undefined area is refused, a word is quoted back; and on a geographic
// input kilometres and their squares are measured on the earth, not read
// as degrees.
TEST_F(LocateRegionsE2E, TotalAreasAndUnitsAreTakenAsTyped) {
  const std::string projected = WriteHill(dir_, "hill.tif", 40, 100);
  struct Refused {
    const char* area;
    const char* says;
  } refused[] = {{"-10", "outside its valid range"}, {"nan", "outside its valid range"}, {"ten", "'ten'"}};
  for (const Refused& c : refused) {
    const std::string out = (dir_ / "refused.tif").string();
    const auto r = Run({"in_raster=" + projected, "out_raster=" + out, std::string("total_area=") + c.area});
    EXPECT_NE(r.exit, 0) << c.area << ": " << r.out;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.area << ": " << r.out << r.err;
    EXPECT_FALSE(fs::exists(out));
  }

  // 0.005 degree cells near 36.6 N: about 446 m by 556 m.
  const int n = 60;
  const double cell = 0.005;
  const std::string geographic = WriteGeographicHill(dir_, "geo.tif", n, cell);
  const double kmPerDegree = 6371.0 * std::numbers::pi / 180.0;
  const double cellKm2 = cell * kmPerDegree * std::cos(36.55 * std::numbers::pi / 180.0) * cell * kmPerDegree;
  struct Case {
    std::vector<std::string> words;
    int regions;
    double km2;  // in all
  } cases[] = {
      {{"total_area=5", "area_units=SQUARE_KILOMETERS"}, 1, 5},
      {{"total_area=1200", "area_units=HECTARES"}, 1, 12},
      // Two regions 3 km apart: 3 degrees would be beyond the raster.
      {{"total_area=4", "area_units=SQUARE_KILOMETERS", "number_of_regions=2", "minimum_distance=3",
        "distance_units=KILOMETERS"},
       2,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const std::string out = (dir_ / "geo_regions.tif").string();
    std::vector<std::string> words = {"in_raster=" + geographic, "out_raster=" + out, "--overwrite"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = Run(words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto regions = RegionCells(ReadGrid(out));
    ASSERT_EQ(static_cast<int>(regions.size()), c.regions);
    size_t cells = 0;
    for (const auto& [k, list] : regions) cells += list.size();
    EXPECT_NEAR(static_cast<double>(cells) * cellKm2, c.km2, 0.15 * c.km2);
  }
}

}  // namespace
