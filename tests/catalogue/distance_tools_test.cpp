// The distance tools: what each hands the distance operator (through a
// recording operator), the source characteristics it packs, the engine
// check, and real runs: the Euclidean distance beside gdal_proximity.py on
// generated sources and on the shared DEM, the cost tools' outputs on one
// grid, and the cost path along the back links.
#include "GPZUFunctions/catalogue/distance/DistanceTools.h"
#include "platform/host/rasterops/distance/connectivity.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/recording_operator.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_features.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <gdal_priv.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

namespace {

using gpzu::test::ReadGrid;
using quor::raster::PixelType;

// The raster fixture supplies Make, Path and dir_. RunWith adds a shorthand on top, so the tests
// can write a tool's words with bare file names and leave the test folder's path to be filled in
// at run time.
class DistanceTools : public quor::raster::testing::RasterTest {
 public:
  // Runs the tool with these words ("@in" the input raster, "@name" a file
  // of the test folder); the run's result.
  template <class Tool>
  gpzu::test::RunResult RunWith(std::vector<std::string> args, const std::string& in) {
    // The words are taken by value and rewritten in place. With at on the "=", substr(0, at + 1)
    // keeps the name and the "=", and at + 2 skips the "@": "out_distance_raster=@out.tif" becomes
    // "out_distance_raster=" followed by Path("out.tif"). A word without "=@", such as
    // "maximum_distance=50", passes through unchanged.
    for (std::string& a : args)
      if (auto at = a.find("=@"); at != std::string::npos)
        a = a.substr(0, at + 1) + (a.substr(at + 2) == "in" ? in : Path(a.substr(at + 2)));
    return gpzu::test::RunTool<Tool>(args);
  }
};

// Each tool is a separate type and RunWith is a template, so neither fits in a table as it is. The
// lambda binds the tool type and hides it behind one std::function signature; the fixture comes in
// as an argument because RunWith is a member.
template <class T>
std::function<gpzu::test::RunResult(DistanceTools&, std::vector<std::string>, const std::string&)> Runner() {
  return [](DistanceTools& t, std::vector<std::string> a, const std::string& in) { return t.RunWith<T>(a, in); };
}

// Runs each tool against a recording operator and compares the arguments it passed with the row's
// list. What is tested is the translation from words to arguments: the defaults filled in, the
// flags set and the values packed into the properties.
TEST_F(DistanceTools, ParametersReachTheOperator) {
  const std::string in = Make("in.tif", PixelType::S16, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1.0);
  struct Case {
    const char* name;
    std::function<gpzu::test::RunResult(DistanceTools&, std::vector<std::string>, const std::string&)> run;
    std::vector<std::string> args;
    std::vector<std::string> methods;   // the calls in order
    // One text per argument, as the recorder writes it. An entry that is exactly "@in" stands for
    // the full path of the input and is replaced before the comparison.
    std::vector<std::string> expected;  // the last call's inputs
    bool outputFirst;                   // output 0 is the @out.tif given
  };
  // The three flags of the distance calls ask for distance, direction or back link, and
  // allocation, in that order, so a tool given a single output sets just one of them. A
  // characteristic appears among the properties when its word is given, even at zero:
  // source_start_cost=0 yields "StartCost=0", while a run without such words yields bare
  // "properties". The path type arrives as a number, 1 by default and 3 for best_single, and
  // source_direction is accepted in mixed case.
  const Case cases[] = {
      {"euclidean distance", Runner<GPZUEucDistance>(), {"in_source_data=@in", "out_distance_raster=@out.tif"},
       {"EuclideanDistance"}, {"raster", "true", "false", "false", "empty", "empty"}, true},
      {"euclidean distance with direction", Runner<GPZUEucDistance>(),
       {"in_source_data=@in", "out_distance_raster=@out.tif", "out_direction_raster=@dir.tif",
        "maximum_distance=50"},
       {"EuclideanDistance"}, {"raster", "true", "true", "false", "50", "empty"}, true},
      {"euclidean direction alone", Runner<GPZUEucDirection>(), {"in_source_data=@in", "out_direction_raster=@dir.tif"},
       {"EuclideanDistance"}, {"raster", "false", "true", "false", "empty", "empty"}, false},
      {"euclidean allocation by values", Runner<GPZUEucAllocation>(),
       {"in_source_data=@in", "out_allocation_raster=@alloc.tif", "in_value_raster=@in"}, {"EuclideanDistance"},
       {"raster", "false", "false", "true", "empty", "@in"}, false},
      {"corridor", Runner<GPZUCorridor>(), {"in_distance_raster1=@in", "in_distance_raster2=@in", "out_raster=@out.tif"},
       {"Corridor"}, {"raster", "raster"}, true},
      {"cost path default", Runner<GPZUCostPath>(),
       {"in_destination_data=@in", "in_cost_distance_raster=@in", "in_cost_backlink_raster=@in", "out_raster=@out.tif"},
       {"CostPath"}, {"raster", "raster", "raster", "1"}, true},
      {"cost path best single", Runner<GPZUCostPath>(),
       {"in_destination_data=@in", "in_cost_distance_raster=@in", "in_cost_backlink_raster=@in", "out_raster=@out.tif",
        "path_type=best_single"},
       {"CostPath"}, {"raster", "raster", "raster", "3"}, true},
      {"cost distance no characteristics", Runner<GPZUCostDistance>(),
       {"in_source_data=@in", "in_cost_raster=@in", "out_distance_raster=@out.tif"},
       {"get_EngineAvailable", "CostDistance"},
       {"raster", "raster", "properties", "true", "false", "false", "empty", "empty"}, true},
      {"cost distance characteristics", Runner<GPZUCostDistance>(),
       {"in_source_data=@in", "in_cost_raster=@in", "out_distance_raster=@out.tif", "out_backlink_raster=@bl.tif",
        "maximum_distance=500", "source_cost_multiplier=2", "source_start_cost=0", "source_capacity=900",
        "source_direction=from_Source"},
       {"get_EngineAvailable", "CostDistance"},
       {"raster", "raster", "properties CostMultiplier=2 StartCost=0 Capacity=900 MotionFromSource=true", "true",
        "true", "false", "500", "empty"},
       true},
      {"cost back link to source", Runner<GPZUCostBackLink>(),
       {"in_source_data=@in", "in_cost_raster=@in", "out_backlink_raster=@bl.tif", "source_direction=TO_SOURCE",
        "source_resistance_rate=0.5"},
       {"get_EngineAvailable", "CostDistance"},
       {"raster", "raster", "properties ResistanceRate=0.5 MotionFromSource=false", "false", "true", "false", "empty",
        "empty"},
       false},
      {"cost allocation all outputs", Runner<GPZUCostAllocation>(),
       {"in_source_data=@in", "in_cost_raster=@in", "out_allocation_raster=@alloc.tif", "out_distance_raster=@out.tif",
        "out_backlink_raster=@bl.tif", "in_value_raster=@in", "source_start_cost=3"},
       {"get_EngineAvailable", "CostDistance"},
       {"raster", "raster", "properties StartCost=3", "true", "true", "true", "empty", "@in"}, true},
      {"path distance surface only", Runner<GPZUPathDistance>(),
       {"in_source_data=@in", "out_distance_raster=@out.tif", "in_surface_raster=@in"},
       {"get_EngineAvailable", "PathDistance"},
       {"raster", "empty", "properties", "true", "false", "false", "@in", "empty", "empty", "empty", "empty", "empty",
        "empty"},
       true},
      {"path back link factors", Runner<GPZUPathBackLink>(),
       {"in_source_data=@in", "out_backlink_raster=@bl.tif", "in_cost_raster=@in", "in_vertical_raster=@in",
        "vertical_factor=LINEAR 1 -45 45 0.02", "in_horizontal_raster=@in", "horizontal_factor=BINARY 1 45",
        "maximum_distance=20"},
       {"get_EngineAvailable", "PathDistance"},
       {"raster", "@in", "properties", "false", "true", "false", "empty", "@in", "BINARY 1 45", "@in",
        "LINEAR 1 -45 45 0.02", "20", "empty"},
       false},
      {"path allocation", Runner<GPZUPathAllocation>(),
       {"in_source_data=@in", "out_allocation_raster=@alloc.tif", "in_cost_raster=@in", "in_value_raster=@in",
        "source_capacity=40"},
       {"get_EngineAvailable", "PathDistance"},
       {"raster", "@in", "properties Capacity=40", "false", "false", "true", "empty", "empty", "empty", "empty",
        "empty", "empty", "@in"},
       false},
  };
  // One recorder serves all the rows and has to exist before the first tool runs, since the rows
  // read their calls from it.
  gpzu::test::RecordingOperators rec({CLSID_RasterDistanceOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the calls of earlier rows would be counted with this row's, and the size check
    // below would fail from the second row on.
    rec.Clear();
    auto run = c.run(*this, c.args, in);
    // A nonzero exit is the expected result here: with the recorder in the operator's place the
    // run is not meant to succeed. The row is judged by the recorded calls.
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    // This has to be an ASSERT: the next loop indexes the calls by the row's method list, and
    // back() needs at least one call. Every row lists at least one method, so equal sizes
    // guarantee that too.
    ASSERT_EQ(rec.calls().size(), c.methods.size()) << run.out << run.err;
    for (size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(rec.calls()[i].method, c.methods[i]);
    // The row is const, so the replacement works on a copy. Only whole entries are matched; a
    // longer text such as "properties Capacity=40" is left as it is.
    std::vector<std::string> expected = c.expected;
    for (std::string& e : expected)
      if (e == "@in") e = in;
    EXPECT_EQ(rec.calls().back().args, expected);
    // The output recorded is the distance raster's path for the distance tools, whatever their
    // main output is: the cost allocation run that also asks for a distance records out.tif, not
    // alloc.tif. A run that asks only for a direction, back link or allocation records an empty
    // output.
    EXPECT_EQ(rec.calls().back().output, c.outputFirst ? Path("out.tif") : "");
    // All four names are checked after every row, including those the row did not use, so a file
    // left by one run cannot go unnoticed.
    for (const char* name : {"out.tif", "dir.tif", "alloc.tif", "bl.tif"}) EXPECT_FALSE(std::filesystem::exists(Path(name)));
  }
}

// The engine query gives back both a result code and a flag. The flag means something only if the
// call succeeded, so "not available" must lead to the warning under S_OK and be ignored under
// E_FAIL.
TEST_F(DistanceTools, TheEngineWarningTakesTheAnswerOnlyOfASucceededQuery) {
  const std::string in = Make("in.tif", PixelType::S16, 2, 2, {1, 2, 3, 4}, -1.0);
  gpzu::test::RecordingOperators rec({CLSID_RasterDistanceOp});
  // The flag is false for both cases, which leaves the result code as the only difference between
  // them.
  rec.AnswerFlag(VARIANT_FALSE);
  struct Case {
    HRESULT answer;
    bool warned;
  };
  for (const Case& c : {Case{E_FAIL, false}, Case{S_OK, true}}) {
    SCOPED_TRACE(c.answer);
    rec.Clear();
    rec.Answer(c.answer);
    auto run = RunWith<GPZUCostDistance>({"in_source_data=@in", "in_cost_raster=@in", "out_distance_raster=@o.tif"}, in);
    EXPECT_NE(run.exit, 0);
    EXPECT_EQ(run.Says("incomplete result"), c.warned) << run.out << run.err;
    // Two calls in both cases, the query and then CostDistance: neither a failed query nor a
    // negative answer keeps the tool from going on to the operator.
    ASSERT_EQ(rec.calls().size(), 2u);
  }
}

// Covers two kinds of refusal: numbers outside their range, and a factor text that names no known
// factor. Each must give a nonzero exit and a message that tells the user what is wrong.
TEST_F(DistanceTools, CharacteristicsAndFactorsOutOfRangeAreRefusedAndWriteNothing) {
  const std::string in = Make("in.tif", PixelType::S16, 2, 2, {1, 2, 3, 4}, -1.0);
  const std::string out = Path("o.tif");
  struct Case {
    const char* value;
    const char* says;
  };
  // Multiplier and capacity are tried at 0, the boundary itself, because they must be strictly
  // positive. Start cost, resistance rate and maximum distance are tried with negative values, as
  // their messages rule out only those.
  const Case cases[] = {
      {"source_cost_multiplier=0", "multiplier must be above 0"},
      {"source_start_cost=-0.5", "start cost must not be negative"},
      {"source_capacity=0", "capacity must be above 0"},
      {"source_resistance_rate=-1", "resistance rate must not be negative"},
      {"maximum_distance=-3", "must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto run = RunWith<GPZUCostDistance>(
        {"in_source_data=@in", "in_cost_raster=@in", "out_distance_raster=@o.tif", c.value}, in);
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    // All rows share the one output name. As each run must leave no file there, a leftover is
    // charged to the row that wrote it.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The recorder is created only after the loop, so the five runs above went without it. Here it
  // shows the order of work: the bad factor text has to be refused before the operator receives
  // any call.
  gpzu::test::RecordingOperators rec({CLSID_RasterDistanceOp});
  auto run = RunWith<GPZUPathDistance>({"in_source_data=@in", "out_distance_raster=@o.tif", "in_vertical_raster=@in",
                                        "vertical_factor=STEEP 3"},
                                       in);
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("names no factor")) << run.out << run.err;
  EXPECT_TRUE(rec.calls().empty());
}

// Sources where the cells are not 0 (0 is NoData), on 30 m cells.
std::string WriteSources(const std::string& path, int cols, int rows, const std::vector<double>& cells,
                         std::array<double, 6> gt) {
  // Cell size and origin come entirely from gt, so the callers choose them: 30 m for the scattered
  // sources, the DEM's own for its peaks and 25 m for the row-by-row test.
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* ds = drv->Create(path.c_str(), cols, rows, 1, GDT_Int32, nullptr);
  ds->SetGeoTransform(gt.data());
  OGRSpatialReference sr;
  // EPSG 32616 is UTM zone 16 north, whose unit is the metre, so the distances measured on these
  // rasters are in metres.
  sr.importFromEPSG(32616);
  ds->SetSpatialRef(&sr);
  // The values are converted to int32 first so that the buffer matches the GDT_Int32 given to
  // RasterIO. Fractions would be cut off, but the callers pass whole numbers.
  std::vector<int32_t> v(cells.begin(), cells.end());
  ds->GetRasterBand(1)->SetNoDataValue(0);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns a string.
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Int32, 0, 0),
            CE_None);
  // Closing writes out what GDAL still holds in its cache. It has to happen before the path is
  // returned, since the callers have other code open the file by name.
  GDALClose(ds);
  return path;
}

// Runs the Euclidean distance tool and gdal_proximity.py on the same source rasters and compares
// them cell by cell. The script is an independent reference, and the test is skipped where it
// cannot be found.
TEST_F(DistanceTools, EuclideanDistanceBesideGdalProximity) {
  const std::string proximity = gpzu::test::OnPath("gdal_proximity.py");
  if (proximity.empty()) GTEST_SKIP() << "gdal_proximity.py is not installed";
  // Generated: scattered sources, and the DEM's highest cells.
  std::mt19937 gen(3);
  // With a share of 0.004, about 77 of the 19200 cells become sources. The seed is fixed, so every
  // run sees the same pattern.
  std::bernoulli_distribution pick(0.004);
  std::vector<double> scattered(160 * 120);
  // Adding 1 to i % 7 keeps a source's value between 1 and 7. A plain i % 7 would give 0 for every
  // seventh cell, and WriteSources marks 0 as NoData.
  for (size_t i = 0; i < scattered.size(); ++i) scattered[i] = pick(gen) ? 1 + static_cast<double>(i % 7) : 0;
  const std::string generated = WriteSources(Path("scattered.tif"), 160, 120, scattered, {500000, 30, 0, 4000000, 0, -30});
  const auto dem = ReadGrid(gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif"));
  ASSERT_FALSE(dem.cells.empty());
  // The maximum is taken over valid cells only, so a NoData value cannot become the peak. The
  // highest cell itself passes the "high - 25" test below, which guarantees at least one source.
  double high = -1e300;
  for (size_t i = 0; i < dem.cells.size(); ++i)
    if (dem.valid[i]) high = std::max(high, dem.cells[i]);
  std::vector<double> peaks(dem.cells.size());
  for (size_t i = 0; i < peaks.size(); ++i) peaks[i] = dem.valid[i] && dem.cells[i] > high - 25 ? 1 : 0;
  const std::string demSources = WriteSources(Path("peaks.tif"), dem.cols, dem.rows, peaks,
                                              {dem.gt[0], dem.gt[1], dem.gt[2], dem.gt[3], dem.gt[4], dem.gt[5]});

  for (const std::string& src : {generated, demSources}) {
    SCOPED_TRACE(src);
    const std::string ours = src + ".ours.tif", theirs = src + ".theirs.tif";
    auto run = gpzu::test::RunTool<GPZUEucDistance>({"in_source_data=" + src, "out_distance_raster=" + ours});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // "-distunits GEO" asks for distances in the units of the coordinate system. In the script's
    // default pixel units a neighbour on the 30 m grid would read 1 where the tool gives 30.
    auto g = gpzu::test::RunProgram("/usr/bin/python3",
                                    {proximity, src, theirs, "-distunits", "GEO", "-ot", "Float32", "-q"}, {}, dir_);
    ASSERT_EQ(g.exit, 0) << g.out << g.err;
    const auto a = ReadGrid(ours), b = ReadGrid(theirs);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    double largest = 0;
    size_t compared = 0;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      // No maximum distance is given and there is at least one source, so every cell must have a
      // distance, including cells that are NoData in the source raster.
      ASSERT_TRUE(a.valid[i]) << i;
      ++compared;
      largest = std::max(largest, std::abs(a.cells[i] - b.cells[i]));
    }
    // The exact transform and GDAL's two-pass propagation agree to the
    // float32 rounding of the values.
    EXPECT_LT(largest, 0.05) << "largest difference " << largest;
    EXPECT_EQ(compared, a.cells.size());
  }
}

TEST_F(DistanceTools, EuclideanOutputsWrittenRowByRowEqualTheNearestOfAllSources) {
  // More rows than one block of the writers holds, sources carrying values
  // 1..7 (0 NoData), with and without a maximum distance: distance,
  // direction and allocation through the tools, each cell against every
  // source. (The tools hand the operator square cells; cells wider than
  // tall are the transform's own test.)
  const int cols = 53, rows = 97;
  const double dx = 25, dy = 25;
  // A fixed seed again; about 20 of the 5141 cells are expected to be sources, few enough that
  // many cells lie beyond the 150 m maximum of the second pass.
  std::mt19937 gen(11);
  std::bernoulli_distribution pick(0.004);
  std::vector<double> cells(static_cast<size_t>(cols) * rows);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = pick(gen) ? 1 + static_cast<double>(i % 7) : 0;
  // Cell (7, 5) is set whatever the generator picked, because a grid without sources would have no
  // nearest distance to compare with.
  cells[5 * cols + 7] = 3;  // one source at least
  const std::string src = WriteSources(Path("rows.tif"), cols, rows, cells, {500000, dx, 0, 4000000, 0, -dy});
  for (const std::optional<double> maximum : {std::optional<double>(), std::optional<double>(150.0)}) {
    SCOPED_TRACE(maximum ? "maximum 150" : "no maximum");
    // The tag keeps the two passes' files apart, so the second never reads or overwrites the
    // first's.
    const std::string tag = maximum ? "max" : "all";
    std::vector<std::string> args{"in_source_data=" + src, "out_allocation_raster=" + Path(tag + "_alloc.tif"),
                                  "out_distance_raster=" + Path(tag + "_dist.tif"),
                                  "out_direction_raster=" + Path(tag + "_dir.tif")};
    if (maximum) args.push_back("maximum_distance=" + std::to_string(*maximum));
    auto run = gpzu::test::RunTool<GPZUEucAllocation>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto dist = ReadGrid(Path(tag + "_dist.tif")), dir = ReadGrid(Path(tag + "_dir.tif")),
               alloc = ReadGrid(Path(tag + "_alloc.tif"));
    ASSERT_EQ(dist.cells.size(), cells.size());
    ASSERT_EQ(alloc.cells.size(), cells.size());
    int reached = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + c;
        // The reference is plain search over every source, slow but with no shortcut that could
        // share an error with the transform. The start value is larger than any distance on this
        // grid.
        double best = 1e300;
        for (size_t s = 0; s < cells.size(); ++s)
          if (cells[s] != 0)
            best = std::min(best, std::hypot((static_cast<int>(s % cols) - c) * dx, (r - static_cast<int>(s / cols)) * dy));
        // The limit itself still counts as within reach: a source six cells away in the same row
        // is 6 * 25 = 150 m off, and its cell must be valid. Beyond the limit all three rasters
        // must be NoData together.
        if (maximum && best > *maximum) {
          EXPECT_FALSE(dist.valid[i] || dir.valid[i] || alloc.valid[i]) << c << "," << r;
          continue;
        }
        ++reached;
        ASSERT_TRUE(dist.valid[i] && dir.valid[i] && alloc.valid[i]) << c << "," << r;
        EXPECT_NEAR(dist.cells[i], best, 1e-6 * std::max(1.0, best)) << c << "," << r;
        // The allocation and the direction name one of the nearest sources.
        bool named = false;
        // Two sources can be equally near and carry different values, so no single answer is
        // demanded. The cell passes if one source at the least distance fits both the allocated
        // value and the direction; a value from one and a direction from another would fail.
        for (size_t s = 0; s < cells.size() && !named; ++s) {
          if (cells[s] != alloc.cells[i]) continue;
          // Rows count southwards, so north is the cell's row minus the source's. A source one
          // column right and one row up gives east = north = 25 and best = 35.36; a direction of
          // 45 degrees fits, as 35.36 * sin(45) and 35.36 * cos(45) are both 25.
          const double east = (static_cast<int>(s % cols) - c) * dx, north = (r - static_cast<int>(s / cols)) * dy;
          if (std::abs(std::hypot(east, north) - best) > 1e-9 * std::max(1.0, best)) continue;
          const double a = dir.cells[i] * std::numbers::pi / 180.0;
          // Directions are compass degrees, clockwise from north. At a source there is no
          // direction to compare, so the value must be exactly 0.
          named = best == 0 ? dir.cells[i] == 0
                            : std::abs(std::sin(a) * best - east) < 1e-3 && std::abs(std::cos(a) * best - north) < 1e-3;
        }
        EXPECT_TRUE(named) << c << "," << r << ": " << alloc.cells[i] << " at " << dir.cells[i] << " degrees";
      }
    // Makes sure the checks above ran at all. The next line does the same for the NoData branch:
    // with the maximum set, some cells must have been out of reach.
    EXPECT_GT(reached, 0);
    if (maximum) EXPECT_LT(reached, static_cast<int>(cells.size()));
  }
}

// Chains the tools as a user would: the allocation run writes distance and back links, the cost
// path reads them, and the corridor reads the distance again. Each later step depends on the files
// of the first, so a failed run ends the test.
TEST_F(DistanceTools, CostToolsWriteTheirOutputsOnOneGridAndTheCostPathFollowsThem) {
  // 6 x 5 cells of 10 m, cost 1 but a wall of NoData in column 3 open only
  // in the bottom row; sources at (0, 0) value 5 and (5, 0) value 8.
  const double N = -1;
  const std::string cost = Make("cost.tif", PixelType::F32, 6, 5,
                                {1, 1, 1, N, 1, 1, 1, 1, 1, N, 1, 1, 1, 1, 1, N, 1, 1, 1, 1, 1, N, 1, 1,
                                 1, 1, 1, 1, 1, 1},
                                -1.0);
  // Cells are stored row by row, six to a row: index 0 is (0, 0) and index 5 is (5, 0). The other
  // cells stay NoData and are no sources.
  std::vector<double> s(30, N);
  s[0] = 5;
  s[5] = 8;
  const std::string src = Make("src.tif", PixelType::S32, 6, 5, s, -1.0);
  const std::string dist = Path("dist.tif"), link = Path("link.tif"), alloc = Path("alloc.tif");
  auto run = gpzu::test::RunTool<GPZUCostAllocation>({"in_source_data=" + src, "in_cost_raster=" + cost,
                                                      "out_allocation_raster=" + alloc, "out_distance_raster=" + dist,
                                                      "out_backlink_raster=" + link});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto d = ReadGrid(dist), l = ReadGrid(link), a = ReadGrid(alloc);
  ASSERT_EQ(d.cells.size(), 30u);
  // Column 3 is a wall but for (3, 4); each side belongs to its source.
  for (int r = 0; r < 5; ++r) {
    // The outer columns cannot change sides. Their farthest cells are 40 m from their own source,
    // while the opening at (3, 4) alone is at least 48.28 m from (5, 0), by two diagonal and two
    // straight steps, and at least 52.43 m from (0, 0).
    EXPECT_EQ(a.cells[r * 6 + 0], 5);
    EXPECT_EQ(a.cells[r * 6 + 5], 8);
    EXPECT_EQ(d.valid[r * 6 + 3], r == 4);
  }
  EXPECT_DOUBLE_EQ(d.cells[0], 0);
  // A step costs the mean of its two cells times its length: (1 + 1) / 2 * 10 = 10 here, and 14.14
  // for the diagonal step in the next check.
  EXPECT_DOUBLE_EQ(d.cells[1], 10);
  EXPECT_NEAR(d.cells[6 + 1], 10 * std::sqrt(2.0), 1e-4);
  // Links are numbered 1 to 8 clockwise from east, so 5 is west and 7 is north; 0 marks a source,
  // where the path ends.
  EXPECT_EQ(l.cells[0], 0);
  EXPECT_EQ(l.cells[1], 5);  // west, back to the source

  // The path from (2, 4) back to (0, 0): two diagonal steps north-west,
  // then two north... any least-cost path of four steps; its cells are
  // the destination, the source and three between.
  std::vector<double> dest(30, N);
  dest[4 * 6 + 2] = 1;
  const std::string destination = Make("dest.tif", PixelType::S32, 6, 5, dest, -1.0);
  const std::string path = Path("path.tif");
  run = gpzu::test::RunTool<GPZUCostPath>({"in_destination_data=" + destination, "in_cost_distance_raster=" + dist,
                                           "in_cost_backlink_raster=" + link, "out_raster=" + path});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto p = ReadGrid(path);
  int onPath = 0;
  // Only the number of valid cells is counted, because several routes cost the same and which one
  // the links follow is not fixed.
  for (size_t i = 0; i < p.cells.size(); ++i) onPath += p.valid[i] ? 1 : 0;
  EXPECT_EQ(onPath, 5);
  EXPECT_TRUE(p.valid[0]);
  EXPECT_TRUE(p.valid[4 * 6 + 2]);

  // The corridor of two distances is their sum.
  const std::string corridor = Path("corridor.tif");
  // The same raster is given for both distances, so each sum must be twice the distance, and the
  // wall's NoData cells must stay NoData.
  run = gpzu::test::RunTool<GPZUCorridor>(
      {"in_distance_raster1=" + dist, "in_distance_raster2=" + dist, "out_raster=" + corridor});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto c = ReadGrid(corridor);
  for (size_t i = 0; i < c.cells.size(); ++i) {
    ASSERT_EQ(c.valid[i], d.valid[i]);
    if (d.valid[i]) {
      EXPECT_NEAR(c.cells[i], 2 * d.cells[i], 1e-3);
    }
  }
}

}  // namespace

namespace {

// Region cells of a 20 x 15 grid of 10 m cells (0 none), cost 1 everywhere.
class CostConnectivity : public quor::raster::testing::RasterTest {
 protected:
  // Each triple is column, row, region: {2, 10, 2} puts region 2 at index 10 * 20 + 2 = 202. Cells
  // not listed hold -1, the NoData value.
  std::string Regions(const std::string& name, const std::vector<std::array<int, 3>>& cells) {
    std::vector<double> v(20 * 15, -1);
    for (const auto& [c, r, id] : cells) v[r * 20 + c] = id;
    return Make(name, PixelType::S32, 20, 15, v, -1.0);
  }
  std::string Cost() { return Make("cost.tif", PixelType::F32, 20, 15, std::vector<double>(300, 1.0), -1.0); }
  // The files named "t_t..." in the folder.
  static std::vector<std::string> Temporaries(const std::string& folder) {
    // rfind with position 0 matches only at the start of the name, so it serves as a prefix test.
    // Subfolders are not searched.
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind("t_t", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  // One path of a result shapefile: its cost and the two regions it joins.
  struct Link {
    double cost;
    int from, to;
  };
  // Loads the paths sorted by cost, so a test can address them from the cheapest up whatever order
  // they were written in. Paths of equal cost have no fixed order among themselves; compare them
  // by cost only.
  static std::vector<Link> Read(const std::string& shp) {
    std::vector<Link> out;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(shp.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    EXPECT_NE(ds, nullptr) << shp;
    if (!ds) return out;
    // The fields are copied into Link values, which stay valid after the dataset is closed.
    for (auto& f : *ds->GetLayer(0))
      out.push_back({f->GetFieldAsDouble("PathCost"), f->GetFieldAsInteger("Region1"), f->GetFieldAsInteger("Region2")});
    GDALClose(ds);
    std::sort(out.begin(), out.end(), [](const Link& a, const Link& b) { return a.cost < b.cost; });
    return out;
  }
};

TEST_F(CostConnectivity, TheNetworkJoinsTheRegionsAtLeastCostAndLeavesNoTemporaries) {
  // Region 1 at (2, 2), region 2 at (2, 10), region 3 at (17, 10) and, in
  // a second piece, at (17, 2) and (18, 2) (its longer feature is kept).
  const std::string regions =
      Regions("regions.tif", {{2, 2, 1}, {2, 10, 2}, {17, 10, 3}, {17, 2, 3}, {18, 2, 3}, {18, 10, 3}, {18, 11, 3}});
  const std::string cost = Cost();
  const std::string network = Path("network.shp"), paths = Path("paths.shp");
  // The workspace is set to the test folder, the same one Temporaries searches at the end; with
  // another workspace that last check would look in the wrong place.
  auto run = gpzu::test::RunTool<GPZUCostConnectivity>({"in_regions=" + regions, "in_cost_raster=" + cost,
                                                        "out_feature_class=" + network, "out_neighbor_paths=" + paths,
                                                        "--env", "workspace=" + Path("")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // The regions' allocation zones meet pairwise. The least-cost paths run
  // between the regions' cells (all of them, both pieces of region 3):
  // 1-2 eight steps south (80 m), 1-3 fifteen east along row 2 and 2-3
  // fifteen east along row 10 (150 m each); no diagonal detour is cheaper.
  const auto all = Read(paths), tree = Read(network);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NEAR(all[0].cost, 80, 1e-6);
  EXPECT_NEAR(all[1].cost, 150, 1e-6);
  EXPECT_NEAR(all[2].cost, 150, 1e-6);
  // The network keeps the two cheapest, which join all three.
  ASSERT_EQ(tree.size(), 2u);
  // Three regions need just two links. After 1-2 at 80 m, either 150 m path brings in region 3 and
  // the other would close a loop, so the test fixes the costs and leaves open which of the two is
  // kept.
  EXPECT_NEAR(tree[0].cost, 80, 1e-6);
  EXPECT_NEAR(tree[1].cost, 150, 1e-6);
  EXPECT_TRUE(Temporaries(Path("")).empty());
}

// Both cells carry region 4, so there is no pair to join. The failure must leave neither a network
// file nor temporaries behind.
TEST_F(CostConnectivity, OneRegionFailsWithItsMessageAndLeavesNoTemporaries) {
  const std::string regions = Regions("one.tif", {{2, 2, 4}, {3, 2, 4}});
  const std::string cost = Cost();
  const std::string network = Path("network.shp");
  auto run = gpzu::test::RunTool<GPZUCostConnectivity>(
      {"in_regions=" + regions, "in_cost_raster=" + cost, "out_feature_class=" + network, "--env",
       "workspace=" + Path("")});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("0.0")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(network));
  EXPECT_TRUE(Temporaries(Path("")).empty());
}

}  // namespace

namespace {

TEST(RegionClause, KeepsTheLongestFeatureOfEachRegionAndQuotesTheField) {
  gpzu::test::ScratchFolder folder("region-clause");
  // Region 7 in three pieces of perimeter 40, 120 and 40; region 9 once.
  const std::string shp = (folder.path() / "regions.shp").string();
  // Shapefile features are numbered from 0 in the order written, so the three pieces of region 7
  // are FID 0, 1 and 2, and region 9 is FID 3.
  gpzu::test::WriteFeatures(shp, wkbPolygon, 32616,
                            {"POLYGON ((0 0,10 0,10 10,0 10,0 0))", "POLYGON ((20 0,50 0,50 30,20 30,20 0))",
                             "POLYGON ((60 0,70 0,70 10,60 10,60 0))", "POLYGON ((0 40,10 40,10 50,0 50,0 40))"},
                            {7, 7, 7, 9}, "GRIDCODE");
  const std::string clause = quor::raster::LongestPerRegionClause(shp, 7, 3);
  // The clause excludes the shorter pieces instead of selecting the longest. That way features of
  // other regions pass through untouched, and clauses for several regions could be joined with
  // "and".
  EXPECT_EQ(clause, "\"FID\" <> 0 and \"FID\" <> 2");
  const std::string kept = (folder.path() / "kept.shp").string();
  // Applies the clause to real data as well as comparing its text: FID 1, with perimeter 120, and
  // FID 3 remain, which makes two.
  quor::raster::CopySelection(shp, clause, kept);
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(kept.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 2);
  GDALClose(ds);
  // No feature has the value 8, so there is no longest piece to keep, and the call must throw.
  EXPECT_THROW(quor::raster::LongestPerRegionClause(shp, 8, 2), quor::raster::OpError);
}

}  // namespace
