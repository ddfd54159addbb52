// Contour and contour list end to end: lines of a plane where the plane
// says they lie, the z factor and the listed levels, the total length of
// each level beside gdal_contour on the Jacksboro DEM, and the failures that
// leave no feature class behind.
#include "GPZUFunctions/catalogue/surface/ContourTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

using gpzu::test::RunTool;
using quor::raster::PixelType;
using quor::raster::testing::ND;

// Level -> (lines, total length) of a line layer; field: the level's field.
std::map<double, std::pair<int, double>> Levels(const std::string& path, const char* layerName, const char* field) {
  // Lines are grouped by the exact double in the level field. The map also sorts the levels, and
  // the plane tests rely on walking them upwards.
  std::map<double, std::pair<int, double>> levels;
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  EXPECT_NE(ds, nullptr) << path;
  // ASSERT macros cannot be used in a function that returns a value, so a failed open is recorded
  // by the EXPECT above and left through this return with an empty map.
  if (!ds) return levels;
  // A GeoPackage layer is asked for by name; the shapefile callers pass null and get the first
  // layer.
  OGRLayer* layer = layerName ? ds->GetLayerByName(layerName) : ds->GetLayer(0);
  EXPECT_NE(layer, nullptr);
  for (auto& f : *layer) {
    // The first line of a level creates its entry with a count and length of zero.
    auto& e = levels[f->GetFieldAsDouble(field)];
    ++e.first;
    // A feature without geometry still counts as a line but adds no length. The cast expects
    // simple line strings, not multi-part ones.
    if (auto* g = f->GetGeometryRef()) e.second += g->toLineString()->get_Length();
  }
  GDALClose(ds);
  return levels;
}

// Each test works on files in the fixture's own folder, reached through Path and dir_.
class Contours : public quor::raster::testing::RasterTest {
 protected:
  // z = x of the cell centre (map units) on a 20 x 10 grid of 10 m cells
  // from x = 100: values 105 .. 295.
  std::string Plane() {
    // Every row holds the same 20 values, so contours of this surface must be vertical. Column c
    // has its centre at x = 105 + 10 c, which is also its value: column 2 holds 125 at x = 125.
    std::vector<double> z;
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 20; ++c) z.push_back(105 + 10 * c);
    return Make("plane.tif", PixelType::F32, 20, 10, z, ND);
  }
};

TEST_F(Contours, APlaneGivesStraightLinesAtTheirLevel) {
  const std::string in = Plane();
  // The last part of the path names a layer inside the GeoPackage, not a file in a folder.
  const std::string out = Path("lines.gpkg/contours");
  // Levels are 25 + 50 k. Of these 75 lies below the lowest value 105 and 325 above the highest
  // 295, which leaves four.
  auto run = RunTool<GPZUContour>({"in_raster=" + in, "out_polyline_features=" + out, "contour_interval=50",
                                   "base_contour=25"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // Levels 125, 175, 225, 275: each one vertical line x = level, spanning
  // at least the rows' centres (y 105 .. 195) and at most the raster.
  const auto levels = Levels(Path("lines.gpkg"), "contours", "Contour");
  ASSERT_EQ(levels.size(), 4u);
  double expected = 125;
  for (const auto& [level, e] : levels) {
    // Exact comparison works because these whole numbers are held exactly in a double.
    EXPECT_EQ(level, expected);
    EXPECT_EQ(e.first, 1);
    EXPECT_GE(e.second, 90.0 - 1e-9);
    EXPECT_LE(e.second, 100.0 + 1e-9);
    expected += 50;
  }
  // Opened a second time because Levels keeps counts and lengths only, while the field order and
  // the position of each line are checked here.
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(Path("lines.gpkg").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  ASSERT_NE(ds, nullptr);
  OGRLayer* layer = ds->GetLayerByName("contours");
  ASSERT_NE(layer, nullptr);
  // GetFieldIndex gives -1 for a missing field, so these two lines check both presence and order.
  EXPECT_EQ(layer->GetLayerDefn()->GetFieldIndex("Id"), 0);
  EXPECT_EQ(layer->GetLayerDefn()->GetFieldIndex("Contour"), 1);
  for (auto& f : *layer) {
    OGREnvelope env;
    f->GetGeometryRef()->getEnvelope(&env);
    // When the west and east bounds both equal the level, the line is vertical and stands where
    // the plane has that value.
    EXPECT_NEAR(env.MinX, f->GetFieldAsDouble("Contour"), 1e-5);
    EXPECT_NEAR(env.MaxX, f->GetFieldAsDouble("Contour"), 1e-5);
    // The first pair demands that the line reach the outermost row centres, the second that it
    // stay within the raster.
    EXPECT_LE(env.MinY, 105.0);
    EXPECT_GE(env.MaxY, 195.0);
    EXPECT_GE(env.MinY, 100.0);
    EXPECT_LE(env.MaxY, 200.0);
  }
  GDALClose(ds);
}

TEST_F(Contours, TheZFactorScalesTheSurfaceAndAListGivesItsLevels) {
  const std::string in = Plane();
  // Twice the surface at 100: the surface's own 50s, written as 2z.
  auto run = RunTool<GPZUContour>({"in_raster=" + in, "out_polyline_features=" + Path("z.shp"),
                                   "contour_interval=100", "z_factor=2"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  auto levels = Levels(Path("z.shp"), nullptr, "Contour");
  ASSERT_EQ(levels.size(), 3u);  // 2z runs 210 .. 590: 300, 400, 500
  // x is where the unscaled plane has the value: the contour 300 of the doubled surface lies at x
  // = 150, and the field holds 300, not 150.
  double x = 150;
  for (const auto& [level, e] : levels) {
    EXPECT_EQ(level, 2 * x);
    EXPECT_EQ(e.first, 1);
    x += 50;
  }
  // Listed levels need no common step. 131.5 also checks that a fraction survives on its way to
  // the field.
  run = RunTool<GPZUContourList>({"in_raster=" + in, "out_polyline_features=" + Path("list.shp"),
                                  "contour_values=130;131.5;290;400"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  levels = Levels(Path("list.shp"), nullptr, "Contour");
  ASSERT_EQ(levels.size(), 3u);  // 400 lies above the surface
  // Each count is 0 or 1, so a sum of 3 shows that all of the three are there.
  EXPECT_EQ(levels.count(130.0) + levels.count(131.5) + levels.count(290.0), 3u);
}

TEST_F(Contours, LevelsMatchGdalContourOnTheJacksboroDem) {
  const std::string tool = gpzu::test::OnPath("gdal_contour");
  // The peer program is optional on a machine, so without it the test is skipped, not failed.
  if (tool.empty()) GTEST_SKIP() << "gdal_contour is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  auto run = RunTool<GPZUContour>({"in_raster=" + dem, "out_polyline_features=" + Path("ours.shp"),
                                   "contour_interval=20", "base_contour=5"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // The interval 20 and offset 5 match the arguments above, so both programs aim at levels such as
  // 5, 25 and 45. The peer writes its level to a field named elev, hence the different name when
  // it is read.
  auto peer = gpzu::test::RunProgram(tool, {"-q", "-i", "20", "-off", "5", "-a", "elev", dem, Path("peer.shp")}, {},
                                     dir_);
  ASSERT_EQ(peer.exit, 0) << peer.err;
  const auto ours = Levels(Path("ours.shp"), nullptr, "Contour");
  const auto theirs = Levels(Path("peer.shp"), nullptr, "elev");
  ASSERT_EQ(ours.size(), theirs.size());
  // Guards against two empty or nearly empty results agreeing with each other.
  ASSERT_GT(ours.size(), 5u);
  for (const auto& [level, e] : theirs) {
    SCOPED_TRACE(level);
    // The level is looked up by its exact double, and at() below would throw if it were absent.
    ASSERT_EQ(ours.count(level), 1u);
    EXPECT_EQ(ours.at(level).first, e.first);
    // One part in a million: a level with 10,000 m of line may differ by 1 cm.
    EXPECT_NEAR(ours.at(level).second, e.second, 1e-6 * e.second);
  }
}

TEST_F(Contours, AFailedRunLeavesNoFeatureClass) {
  const std::string in = Plane();
  // Each case breaks one argument. The interval 1e-9 is positive, but over the plane's range of
  // 190 it would ask for about 1.9e11 levels.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    // Chooses between the list tool and the interval tool below.
    bool list;
  } cases[] = {
      {"interval 0", {"contour_interval=0"}, Path("zero.shp"), false},
      {"interval below 0", {"contour_interval=-5"}, Path("neg.shp"), false},
      {"too many levels", {"contour_interval=1e-9"}, Path("many.shp"), false},
      {"a word in the list", {"contour_values=130;high"}, Path("word.shp"), true},
      {"not a feature file", {"contour_interval=10"}, Path("lines.xyz"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"in_raster=" + in, "out_polyline_features=" + c.out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = c.list ? RunTool<GPZUContourList>(args) : RunTool<GPZUContour>(args);
    EXPECT_NE(run.exit, 0);
    EXPECT_FALSE(std::filesystem::exists(c.out));
    // A shapefile is several files, so the attribute table is looked for as well; a table left
    // alone would also be a remnant of the failed run.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.out).replace_extension(".dbf")));
  }
  // A folder named like a shapefile holds a GeoPackage output: the file's
  // own extension decides.
  std::filesystem::create_directory(Path("maps.shp"));
  // The path contains .shp before .gpkg, so a search for the first known extension would take the
  // folder for the output.
  const std::string out = Path("maps.shp/lines.gpkg");
  auto run = RunTool<GPZUContour>({"in_raster=" + in, "out_polyline_features=" + out, "contour_interval=50"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(out.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  ASSERT_NE(ds, nullptr);
  // The driver shows which format was really written, which the name of the file alone would not.
  EXPECT_STREQ(ds->GetDriver()->GetDescription(), "GPKG");
  GDALClose(ds);
}

}  // namespace
