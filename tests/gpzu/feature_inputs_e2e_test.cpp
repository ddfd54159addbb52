// Features where a tool takes "raster or feature" data, through the gpzu
// program: sources, pour points and masks made with ogr2ogr (shapefiles and
// GeoPackages) give what the same tool gives on a raster of the same
// features that the test burns itself, the Euclidean distance to points is
// the exact distance to their cells' centres, and the burnt rasters leave
// nothing behind, beside the input or in the temporary folder.
#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives a gpzu tool the same sources twice, once as vector features written by ogr2ogr and once as
// a raster of them, and compares the two output grids cell by cell. The fixture owns a scratch
// folder with two watched subfolders, one for the feature inputs and one that the program gets as
// its temporary folder. CSV files, burnt rasters and outputs go to the scratch root, outside both.
// A case must make its features first, then list the input folder, then run the tools, because the
// closing check compares against that listing. One case instead expects the run to fail, and
// checks that it leaves nothing either.
const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

using gpzu::test::Grid;
using gpzu::test::ReadGrid;

// The analysis grid of every case: 12 x 10 cells of 10 m from (0, 100).
constexpr int kCols = 12, kRows = 10;
// Rows count downwards from kTop. It equals kRows * kCell, so the bottom edge of the grid lies at
// y = 0.
constexpr double kCell = 10, kTop = 100;
// Given both to ogr2ogr and to WriteGrid, so that features and rasters share one coordinate
// system.
const char* const kSrs = "EPSG:32616";
// The same grid as text: 12 * 10 = 120 wide and 10 * 10 = 100 high. It has to change together with
// the constants above and with the -te and -tr words in GdalRasterize.
const std::vector<std::string> kGridSettings = {"--env", "extent=0 0 120 100", "--env", "cellSize=10"};

// Column 0 gives 5 and column 11 gives 115.
double CentreX(int c) { return (c + 0.5) * kCell; }
// Row 0 gives 95 and row 9 gives 5, since y falls as the row number grows.
double CentreY(int r) { return kTop - (r + 0.5) * kCell; }

struct Point {
  // Map units, not cell indexes. Points passed to BurnPoints need x from 0 to below 120 and y from
  // above 0 to 100, because it turns them straight into an index into the cell vector.
  double x, y;
  int code;  // the CODE field
};

// Googletest builds a new fixture object for each test, so every test has its own ScratchFolder
// and tests can reuse names such as fd.tif.
class FeatureInputs : public testing::Test {
 protected:
  FeatureInputs() {
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow.
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    tmp_ = dir_ / "tmp";
    // Both subfolders must exist before a case starts, since Listing iterates over them and
    // directory_iterator throws on a missing folder.
    fs::create_directories(tmp_);
    fs::create_directories(dir_ / "in");
  }

  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    // TMPDIR points at the folder ExpectNothingLeft inspects, so a temporary file left there by
    // the program fails the test. The registry path is in the scratch root, where it does not
    // disturb either listing.
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", tmp_.string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }
  // gpzu run Tool words..., with the grid settings when asked; the run must succeed.
  Grid Run(const std::string& tool, std::vector<std::string> words, const std::string& out, bool gridSettings = true) {
    // The final order is run, the tool, the caller's words, then the grid settings.
    words.insert(words.begin(), {"run", tool});
    if (gridSettings) words.insert(words.end(), kGridSettings.begin(), kGridSettings.end());
    auto r = Gpzu(words);
    // ASSERT cannot be used in a function that returns a value, so a failed run is recorded here
    // and the reading still goes ahead.
    EXPECT_EQ(r.exit, 0) << tool << "\n" << r.out << r.err;
    return ReadGrid(out);
  }

  // The watched input folder: a file a run adds beside the features shows up in the next listing.
  std::string In(const std::string& name) const { return (dir_ / "in" / name).string(); }
  // The scratch root, which is not watched, so outputs do not count as leftovers.
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }

  // Features from well-known texts with an integer field CODE, written by
  // ogr2ogr from a CSV file into the format the name's extension says.
  std::string Features(const std::string& name, const std::vector<std::pair<std::string, int>>& rows) {
    // Named by the stem alone, so sources.shp and sources.gpkg write the same sources.csv one
    // after the other. It stays out of the input folder.
    const std::string csv = (dir_ / (fs::path(name).stem().string() + ".csv")).string();
    {
      // The enclosing block closes the stream, so the whole text is on disk before ogr2ogr reads
      // it.
      std::ofstream f(csv);
      f << "WKT,CODE\n";
      // The geometry is quoted because the commas between its vertices would otherwise split it
      // into several columns.
      for (const auto& [wkt, code] : rows) f << '"' << wkt << "\"," << code << "\n";
    }
    const std::string ogr2ogr = gpzu::test::OnPath("ogr2ogr");
    EXPECT_FALSE(ogr2ogr.empty());
    const std::string path = In(name);
    // ogr2ogr takes the destination before the source. The open options make the WKT column the
    // geometry, drop its text from the attributes and turn CODE into an integer instead of text.
    // The layer is named after the file's stem, which GdalRasterize relies on.
    auto r = gpzu::test::RunProgram(ogr2ogr,
                                    {path, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                                     "-oo", "KEEP_GEOM_COLUMNS=NO", "-oo", "AUTODETECT_TYPE=YES", "-a_srs", kSrs,
                                     "-nln", fs::path(name).stem().string()},
                                    {}, dir_);
    EXPECT_EQ(r.exit, 0) << r.err;
    return path;
  }
  std::string PointFeatures(const std::string& name, const std::vector<Point>& points) {
    std::vector<std::pair<std::string, int>> rows;
    // Rows keep the order of the points, and the case that expects object ids matches them to
    // points by that order.
    for (const Point& p : points) rows.push_back({"POINT (" + Num(p.x) + " " + Num(p.y) + ")", p.code});
    return Features(name, rows);
  }

  // The cells as the test burns them: a point's value in the cell it falls
  // in, NoData elsewhere.
  std::string BurnPoints(const std::string& name, const std::vector<Point>& points, const std::vector<int>& values) {
    // Must differ from every burnt value. 0 would not do, because the ids of a shapefile start
    // there and 0 is then a real pour point.
    const double noData = -9999;
    std::vector<double> cells(kCols * kRows, noData);
    // The point (23.7, 71.2) falls in column floor(2.37) = 2 and row floor(28.8 / 10) = 2, so its
    // value goes to index 2 * 12 + 2 = 26. There must be a value for each point, and a later point
    // in the same cell would replace an earlier one.
    for (size_t i = 0; i < points.size(); ++i) {
      const int c = static_cast<int>(std::floor(points[i].x / kCell));
      const int r = static_cast<int>(std::floor((kTop - points[i].y) / kCell));
      cells[r * kCols + c] = values[i];
    }
    const std::string path = Out(name);
    // The origin is the top left corner and the row height is negative, matching cells stored from
    // the top row down.
    EXPECT_TRUE(gpzu::test::WriteGrid(path, kCols, kRows, GDT_Int32, cells,
                                      gpzu::test::GridPlace({0, kCell, 0, kTop, 0, -kCell}, noData, kSrs)));
    return path;
  }
  // The features burnt by gdal_rasterize on the grid, every cell a line
  // crosses when allTouched.
  std::string GdalRasterize(const std::string& features, const std::string& name, bool allTouched) {
    const std::string path = Out(name);
    // Cells start at 0 and 0 is also NoData, so just the burnt cells, all holding 1, are valid.
    // The extent and cell size repeat the analysis grid.
    std::vector<std::string> words = {"-burn", "1", "-ot", "Int32", "-a_nodata", "0", "-init", "0", "-te", "0", "0",
                                      "120", "100", "-tr", "10", "10"};
    // Without -at a polygon burns the cells whose centres it contains. With it, a line also burns
    // cells it merely clips at a corner.
    if (allTouched) words.push_back("-at");
    // The layer name is the file's stem, as Features set it.
    words.insert(words.end(), {"-l", fs::path(features).stem().string(), features, path});
    auto r = gpzu::test::RunProgram(gpzu::test::OnPath("gdal_rasterize"), words, {}, dir_);
    EXPECT_EQ(r.exit, 0) << r.err;
    return path;
  }

  // A valley running south down the middle column, its sides falling to it.
  std::string Dem() {
    std::vector<double> z;
    // Each column away from column 6 adds 3 and each row down takes off 1. Column 6 runs from 20
    // at the top to 11 at the bottom, while column 0 in the bottom row is 18 - 9 + 20 = 29.
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) z.push_back(std::abs(c - 6) * 3.0 + r * -1.0 + 20);
    const std::string path = Out("dem.tif");
    EXPECT_TRUE(gpzu::test::WriteGrid(path, kCols, kRows, GDT_Float32, z,
                                      gpzu::test::GridPlace({0, kCell, 0, kTop, 0, -kCell}, -9999.0, kSrs)));
    return path;
  }

  // What the runs left: the input folder as it was, no temporary behind.
  void ExpectNothingLeft(const std::set<std::string>& inputsBefore) {
    // Names are compared, not contents: a new side file is noticed, a rewritten input is not.
    EXPECT_EQ(Listing(dir_ / "in"), inputsBefore);
    EXPECT_EQ(Listing(tmp_), std::set<std::string>{});
  }
  // Looks at one level of the folder. The set makes the result independent of the order in which
  // the system returns the entries.
  static std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  static std::string Num(double v) {
    char b[40];
    // Seventeen significant digits bring a double back unchanged from text, so a coordinate cannot
    // slip into a neighbouring cell on its way through the CSV.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-features"};
  fs::path dir_, tmp_;
};

// The ASSERTs end this function but not the test that called it, so a case goes on to its
// remaining checks after a mismatch.
void ExpectSameCells(const Grid& got, const Grid& want, double tolerance = 0) {
  ASSERT_EQ(got.cols, want.cols);
  ASSERT_EQ(got.rows, want.rows);
  // Two empty grids would otherwise pass as equal without one cell being compared.
  ASSERT_FALSE(got.cells.empty());
  for (size_t i = 0; i < got.cells.size(); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    // NoData has to fall on the same cells in both grids; the numbers stored under it are not
    // compared.
    ASSERT_EQ(got.valid[i], want.valid[i]);
    if (got.valid[i]) {
      // With the default tolerance of 0 the values must be exactly equal.
      EXPECT_NEAR(got.cells[i], want.cells[i], tolerance);
    }
  }
}

// None lies on a cell centre, so distances from the points themselves differ from distances from
// their cells. The cells are column 2 row 2, column 10 row 8 and column 6 row 5, with centres (25,
// 75), (105, 15) and (65, 45).
const std::vector<Point> kSources = {{23.7, 71.2, 5}, {101.0, 18.5, 8}, {64.9, 44.4, 3}};

TEST_F(FeatureInputs, EuclideanDistanceToPointsIsTheExactDistanceToTheirCells) {
  // Every source burns 1 here; the CODE values play no part in a distance.
  const std::string raster = BurnPoints("sources.tif", kSources, {1, 1, 1});
  const Grid fromRaster = Run("EucDistance", {"in_source_data=" + raster, "out_distance_raster=" + Out("r.tif")},
                              Out("r.tif"));
  for (const char* name : {"sources.shp", "sources.gpkg"}) {
    SCOPED_TRACE(name);
    const std::string features = PointFeatures(name, kSources);
    // Taken after the features are written, so that the several files of a shapefile count as
    // inputs. The second pass also lists those of the first.
    const auto before = Listing(dir_ / "in");
    const std::string out = Out(std::string("d-") + name + ".tif");
    const Grid d = Run("EucDistance", {"in_source_data=" + features, "out_distance_raster=" + out, "cell_size=10"}, out);
    ASSERT_EQ(d.cols, kCols);
    ASSERT_EQ(d.rows, kRows);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        // A brute-force reference: the nearest of all source cells. For row 2, column 5, centred
        // on (55, 75), the sources are 30, about 78.1 and about 31.6 away, so 30 is expected.
        double best = std::numeric_limits<double>::infinity();
        for (const Point& p : kSources) {
          // The cast truncates, which equals floor because neither quotient is negative.
          const double sx = CentreX(static_cast<int>(p.x / kCell)), sy = CentreY(static_cast<int>((kTop - p.y) / kCell));
          best = std::min(best, std::hypot(CentreX(c) - sx, CentreY(r) - sy));
        }
        ASSERT_TRUE(d.valid[r * kCols + c]);
        // The tolerance covers rounding and no more: the first point lies 1.3 m west of its cell's
        // centre, so measuring from the point itself would fail.
        EXPECT_NEAR(d.cells[r * kCols + c], best, 1e-4) << "row " << r << " column " << c;
      }
    ExpectSameCells(d, fromRaster);
    ExpectNothingLeft(before);
  }
}

TEST_F(FeatureInputs, SourcesOfEveryShapeGiveWhatTheirRasterGives) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> rows;
    bool allTouched;  // lines: every cell they cross
  };
  // The first polygon holds the centres at x 15, 25, 35, 45 and y 15, 25, 35, so it burns 12
  // cells. The second number of each row is its CODE, which the burnt raster ignores by holding 1
  // throughout.
  const Case cases[] = {
      {"polygon.shp", {{"POLYGON ((12 12,47 12,47 39,12 39,12 12))", 1}}, false},
      {"polygons.gpkg", {{"POLYGON ((12 12,47 12,47 39,12 39,12 12))", 1}, {"POLYGON ((80 60,118 60,99 97,80 60))", 2}},
       false},
      // A diagonal that cuts the corners of the cells it crosses.
      {"line.shp", {{"LINESTRING (3 5,118 71)", 1}}, true},
      {"lines.gpkg", {{"LINESTRING (3 95,60 52,71 8)", 1}, {"LINESTRING (90 90,90 20)", 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string features = Features(c.name, c.rows);
    // Burnt before the listing below, so that whatever gdal_rasterize itself might leave beside
    // the features is not blamed on gpzu.
    const std::string raster = GdalRasterize(features, std::string("burnt-") + c.name + ".tif", c.allTouched);
    const auto before = Listing(dir_ / "in");
    const std::string a = Out(std::string("f-") + c.name + ".tif"), b = Out(std::string("r-") + c.name + ".tif");
    // C++ does not fix which of the two runs goes first, so they write to different files.
    ExpectSameCells(Run("EucDistance", {"in_source_data=" + features, "out_distance_raster=" + a}, a),
                    Run("EucDistance", {"in_source_data=" + raster, "out_distance_raster=" + b}, b));
    ExpectNothingLeft(before);
  }
}

TEST_F(FeatureInputs, CostDistanceFromFeatureSourcesGivesWhatTheirRasterGives) {
  // Costs that rise to the east, with a wall of NoData cells down column 8
  // but for its top row.
  std::vector<double> cost;
  // Costs go from 1 in column 0 to 6.5 in column 11. The wall fills rows 1 to 9 of column 8, so a
  // path to the east side has to pass through row 0.
  for (int r = 0; r < kRows; ++r)
    for (int col = 0; col < kCols; ++col) cost.push_back(col == 8 && r > 0 ? -1 : 1 + col * 0.5);
  const std::string costs = Out("cost.tif");
  ASSERT_TRUE(gpzu::test::WriteGrid(costs, kCols, kRows, GDT_Float32, cost,
                                    gpzu::test::GridPlace({0, kCell, 0, kTop, 0, -kCell}, -1.0, kSrs)));
  struct Case {
    const char* name;
    std::string raster;  // the same sources burnt
    std::string features;
  };
  // Columns 2 and 6, both west of the wall, so the cells beyond it are reached through the gap at
  // the top.
  const std::vector<Point> sources = {{23.7, 71.2, 5}, {64.9, 44.4, 3}};
  // All the features are written here, before the loop, so both listings see the same inputs. The
  // line has no raster yet, which its empty string marks.
  const Case cases[] = {
      {"points", BurnPoints("cost-sources.tif", sources, {1, 1}), PointFeatures("cost-sources.shp", sources)},
      {"line", "", Features("cost-line.gpkg", {{"LINESTRING (5 95,45 30)", 4}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raster =
        c.raster.empty() ? GdalRasterize(c.features, std::string("cost-") + c.name + ".tif", true) : c.raster;
    const auto before = Listing(dir_ / "in");
    const std::string a = Out(std::string("cf-") + c.name + ".tif"), b = Out(std::string("cr-") + c.name + ".tif");
    // No grid settings: the cost raster gives the grid.
    ExpectSameCells(
        Run("CostDistance", {"in_source_data=" + c.features, "in_cost_raster=" + costs, "out_distance_raster=" + a}, a,
            false),
        Run("CostDistance", {"in_source_data=" + raster, "in_cost_raster=" + costs, "out_distance_raster=" + b}, b,
            false),
        1e-9);
    ExpectNothingLeft(before);
  }
}

TEST_F(FeatureInputs, PourPointsBurnTheirFieldOrTheirObjectIds) {
  const std::string dem = Dem();
  const std::string direction = Out("fd.tif"), accumulation = Out("acc.tif");
  // The returned grid is not needed, but the file is: the accumulation and the watersheds below
  // read it.
  Run("FlowDirection", {"in_surface_raster=" + dem, "out_flow_direction_raster=" + direction}, direction, false);
  Run("FlowAccumulation", {"in_flow_direction_raster=" + direction, "out_accumulation_raster=" + accumulation},
      accumulation, false);
  // Two points beside the valley and one in it, upstream.
  const std::vector<Point> points = {{44.0, 33.0, 7}, {81.0, 55.0, 9}, {66.0, 76.0, 4}};
  struct Case {
    const char* name;
    const char* field;           // pour_point_field, or none
    std::vector<int> burnt;      // what each point must burn
  };
  const Case cases[] = {
      {"pour.shp", "CODE", {7, 9, 4}},
      {"pour.gpkg", "CODE", {7, 9, 4}},
      {"ids.shp", nullptr, {0, 1, 2}},   // a shapefile counts its features from 0
      {"ids.gpkg", nullptr, {1, 2, 3}},  // a GeoPackage from 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string features = PointFeatures(c.name, points);
    // Burnt with the values expected of the features, so equal outputs show that the tool picked
    // the right field or ids.
    const std::string raster = BurnPoints(std::string("pour-") + c.name + ".tif", points, c.burnt);
    const auto before = Listing(dir_ / "in");
    std::vector<std::string> field;
    // With no field the parameter is left out altogether, and the tool falls back on object ids.
    if (c.field) field.push_back(std::string("pour_point_field=") + c.field);
    const std::string n = c.name;

    // The cells of the two points beside the valley are centred on x 45 and 85, each 20 m from the
    // valley column's centre at 65, so a snap distance of 25 reaches it.
    std::vector<std::string> snapFeatures = {"in_pour_point_data=" + features, "in_accumulation_raster=" + accumulation,
                                             "out_raster=" + Out("sf-" + n + ".tif"), "snap_distance=25"};
    snapFeatures.insert(snapFeatures.end(), field.begin(), field.end());
    const Grid snapped = Run("SnapPourPoint", snapFeatures, Out("sf-" + n + ".tif"), false);
    ExpectSameCells(snapped, Run("SnapPourPoint",
                                 {"in_pour_point_data=" + raster, "in_accumulation_raster=" + accumulation,
                                  "out_raster=" + Out("sr-" + n + ".tif"), "snap_distance=25"},
                                 Out("sr-" + n + ".tif"), false));
    // The points moved into the valley keep their values.
    std::multiset<double> values;
    for (size_t i = 0; i < snapped.cells.size(); ++i)
      if (snapped.valid[i]) values.insert(snapped.cells[i]);
    // Catches a point that was lost, or two that ended in one cell, which comparing the two
    // outputs alone would miss if both did the same.
    EXPECT_EQ(values, std::multiset<double>(c.burnt.begin(), c.burnt.end()));

    // Uses the points where they were made, not the snapped ones.
    std::vector<std::string> shedFeatures = {"in_flow_direction_raster=" + direction,
                                             "in_pour_point_data=" + features, "out_raster=" + Out("wf-" + n + ".tif")};
    shedFeatures.insert(shedFeatures.end(), field.begin(), field.end());
    ExpectSameCells(Run("Watershed", shedFeatures, Out("wf-" + n + ".tif"), false),
                    Run("Watershed",
                        {"in_flow_direction_raster=" + direction, "in_pour_point_data=" + raster,
                         "out_raster=" + Out("wr-" + n + ".tif")},
                        Out("wr-" + n + ".tif"), false));
    ExpectNothingLeft(before);
  }
}

TEST_F(FeatureInputs, AFieldTheFeaturesLackFailsTheRunAndLeavesNothing) {
  const std::string dem = Dem();
  const std::string direction = Out("fd.tif");
  Run("FlowDirection", {"in_surface_raster=" + dem, "out_flow_direction_raster=" + direction}, direction, false);
  const std::string features = PointFeatures("pour.shp", {{44.0, 33.0, 7}});
  const auto before = Listing(dir_ / "in");
  // Calls Gpzu directly because Run expects an exit code of 0.
  auto r = Gpzu({"run", "Watershed", "in_flow_direction_raster=" + direction, "in_pour_point_data=" + features,
                 "out_raster=" + Out("w.tif"), "pour_point_field=NOPE"});
  EXPECT_NE(r.exit, 0);
  // The message must name the missing field; either output stream will do.
  EXPECT_NE((r.out + r.err).find("NOPE"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Out("w.tif")));
  ExpectNothingLeft(before);
}

TEST_F(FeatureInputs, AMaskOfFeaturesKeepsWhatItsRasterKeeps) {
  const std::string dem = Dem();
  // Holds the centres at x 15 to 75 and y 15 to 65, so 7 * 6 = 42 of the 120 cells.
  const std::string mask = Features("mask.gpkg", {{"POLYGON ((12 12,77 12,77 69,12 69,12 12))", 1}});
  const std::string raster = GdalRasterize(mask, "mask.tif", false);
  const auto before = Listing(dir_ / "in");
  struct Case {
    const char* tool;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Plus", {"in_raster_or_constant1=" + dem, "in_raster_or_constant2=1"}},
      {"FlowDirection", {"in_surface_raster=" + dem}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // The two tools name their output parameter differently.
    const std::string output = std::string(c.tool) == "Plus" ? "out_raster=" : "out_flow_direction_raster=";
    // Copies the case's words, so the run with the features and the run with the raster differ
    // just in mask and output path.
    auto run = [&](const std::string& m, const std::string& out) {
      std::vector<std::string> words = c.words;
      words.push_back(output + out);
      words.insert(words.end(), {"--env", "mask=" + m});
      return Run(c.tool, words, out, false);
    };
    const Grid byFeatures = run(mask, Out(std::string("mf-") + c.tool + ".tif"));
    const Grid byRaster = run(raster, Out(std::string("mr-") + c.tool + ".tif"));
    ExpectSameCells(byFeatures, byRaster);
    // If both runs ignored the mask they would agree with each other, so some cells must be
    // NoData.
    EXPECT_LT(std::count(byFeatures.valid.begin(), byFeatures.valid.end(), true), kCols * kRows);
  }
  // One check after all four runs, as the mask is the single input they share in that folder.
  ExpectNothingLeft(before);
}

}  // namespace
