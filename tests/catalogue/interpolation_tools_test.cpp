// The interpolation tools run as a user runs them: point features with a
// z field in, rasters and files out, and inverse distance beside
// gdal_grid on the same points and grid.
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"
#include "GPZUFunctions/catalogue/interpolation/TopoParameterFile.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "tests/support/read_grid.h"
#include "tests/support/recording_operator.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <random>

namespace {

using gpzu::test::ReadGrid;
using gpzu::test::RunTool;

// A first-order surface, which a linear trend reproduces exactly. It takes metres from the corner
// of the test square, not UTM coordinates.
double Plane(double x, double y) { return 3 + 2 * x - 0.5 * y; }

// googletest builds a new fixture for each test, so every test works in a scratch folder object of
// its own and file names need to differ only within a test.
class InterpolationTools : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir_{"interpolation-tools"};
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Scattered points in a 100 m square of UTM zone 16, z in the field POP.
  std::string Points(const std::string& name, size_t n, double (*z)(double, double), uint32_t seed = 3) {
    // The fixed seed repeats the same points from run to run. z is a plain function pointer, so a
    // lambda passed here must not capture anything.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<std::string> wkts;
    std::vector<double> values;
    for (size_t i = 0; i < n; ++i) {
      const double x = 500000 + u(gen), y = 4000000 + u(gen);
      char w[96];
      // Seventeen significant digits carry a double through text unchanged, so the point read from
      // the WKT is the one z was computed for.
      std::snprintf(w, sizeof w, "POINT (%.17g %.17g)", x, y);
      wkts.push_back(w);
      // z is evaluated after the large offset has been added and taken off again, so the value
      // belongs to the coordinate as stored, including its rounding.
      values.push_back(z(x - 500000, y - 4000000));
    }
    const std::string path = Path(name + ".shp");
    gpzu::test::WriteFeatures(path, wkbPoint, 32616, wkts, values);
    return path;
  }
};

// FIXED cases are set against invdist with a circle of the same radius, and the VARIABLE one
// against invdistnn with the same 8 neighbours within 40. Our tool runs first and its grid is then
// imposed on gdal_grid, so cells can be compared one by one.
TEST_F(InterpolationTools, IdwMatchesGdalGridWithTheSamePowerAndRadius) {
  if (gpzu::test::OnPath("gdal_grid").empty()) GTEST_SKIP() << "gdal_grid is not installed";
  const std::string pts = Points("idw", 60, [](double x, double y) { return std::sin(x / 13) * 30 + y; });
  struct Case {
    const char* radius;
    std::string algorithm;
  } cases[] = {
      {"FIXED 30 0", "invdist:power=2:smoothing=0:radius1=30:radius2=30:angle=0:max_points=0:min_points=0:nodata=-9999"},
      {"FIXED 18 0", "invdist:power=3:smoothing=0:radius1=18:radius2=18:angle=0:max_points=0:min_points=0:nodata=-9999"},
      {"VARIABLE 8 40", "invdistnn:power=2:smoothing=0:radius=40:max_points=8:min_points=0:nodata=-9999"},
  };
  int k = 0;
  for (const Case& c : cases) {
    // The power is taken from the gdal_grid text, so both programs get the same one. A case with a
    // power other than 2 or 3 needs this line changed.
    const std::string power = c.algorithm.find("power=3") != std::string::npos ? "3" : "2";
    const std::string ours = Path("idw" + std::to_string(k) + ".tif"), theirs = Path("grid" + std::to_string(k) + ".tif");
    ++k;
    auto run = RunTool<GPZUIdw>({"in_point_features=" + pts, "z_field=POP", "out_raster=" + ours, "power=" + power,
                                 std::string("search_radius=") + c.radius, "--env", "cellSize=4"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto a = ReadGrid(ours);
    // gdal_grid on the same cells: our grid's corners and size.
    const double x0 = a.gt[0], y1 = a.gt[3], x1 = x0 + a.cols * a.gt[1], y0 = y1 + a.rows * a.gt[5];
    char ext[200];
    // The corners are printed with seventeen digits and split into separate arguments, as
    // std::to_string would keep just six decimals. The top edge comes before the bottom one, so
    // -tye runs from north to south and the rows match ours; the gt[3] check below holds that.
    std::snprintf(ext, sizeof ext, "%.17g %.17g %.17g %.17g", x0, x1, y1, y0);
    std::istringstream words(ext);
    std::string tx0, tx1, ty0, ty1;
    words >> tx0 >> tx1 >> ty0 >> ty1;
    auto g = gpzu::test::RunProgram(gpzu::test::OnPath("gdal_grid"),
                                    {"-q", "-zfield", "POP", "-a", c.algorithm, "-txe", tx0, tx1, "-tye", ty0, ty1,
                                     "-outsize", std::to_string(a.cols), std::to_string(a.rows), "-ot", "Float64",
                                     pts, theirs},
                                    {}, dir_.path());
    ASSERT_EQ(g.exit, 0) << g.err;
    const auto b = ReadGrid(theirs);
    ASSERT_EQ(b.cols, a.cols);
    ASSERT_EQ(b.rows, a.rows);
    ASSERT_NEAR(b.gt[0], a.gt[0], 1e-6);
    ASSERT_NEAR(b.gt[3], a.gt[3], 1e-6) << "north-up from the top edge";
    size_t compared = 0;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      // The data lie between -30 and 130, and inverse distance gives a weighted mean of them, so
      // -9999 cannot be a real result. Cells without a value have to agree as well, which tests
      // the search radius itself.
      const bool theirsValid = b.cells[i] != -9999;
      ASSERT_EQ(a.valid[i], theirsValid) << c.radius << " cell " << i;
      if (!theirsValid) continue;
      ++compared;
      // The tolerance is relative above 1 and absolute below it: a value of 80 may differ by
      // 0.008, a value of 0.5 by 0.0001.
      EXPECT_NEAR(a.cells[i], b.cells[i], 1e-4 * std::max(1.0, std::fabs(b.cells[i]))) << c.radius << " cell " << i;
    }
    // Without this a run where both grids are nearly empty would pass, having compared next to
    // nothing.
    EXPECT_GT(compared, a.cells.size() / 2) << c.radius;
  }
}

// The points lie on a plane, so the true value is known at every cell. The plane runs from -47 to
// 203 over the square. Five cases must follow it closely, while the tension spline is allowed 40,
// which rules out a wild surface but does not show a good fit.
TEST_F(InterpolationTools, EachPointToolMakesItsSurface) {
  const std::string pts = Points("plane", 80, Plane);
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    double tolerance;  // to the plane, where the cell has a value
  } cases[] = {
      {"NaturalNeighbor", {}, 1e-3},
      {"Trend", {"order=1"}, 1e-3},
      {"Trend", {"order=3", "regression_type=LINEAR"}, 1e-3},
      {"Spline", {"spline_type=REGULARIZED", "weight=0.1", "number_points=12"}, 1e-2},
      {"Spline", {"spline_type=TENSION", "weight=0.5", "number_points=10"}, 40},
      {"Kriging", {"semiVariogram_props=LINEARDRIFT # 60 100 0"}, 1e-2},
  };
  int k = 0;
  for (const Case& c : cases) {
    // The counter keeps the two Trend and two Spline runs from sharing an output file.
    const std::string out = Path(c.tool + std::to_string(k++) + ".tif");
    // Kriging names its output parameter differently from the other tools.
    std::vector<std::string> args = {"in_point_features=" + pts, "z_field=POP",
                                     (c.tool == "Kriging" ? "out_surface_raster=" : "out_raster=") + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--env", "cellSize=5"});
    gpzu::test::RunResult run;
    // The tool is a template argument and has to be fixed at compile time, hence one line for each
    // name. A new tool in the table needs its own line here.
    if (c.tool == "NaturalNeighbor") run = RunTool<GPZUNaturalNeighbor>(args);
    if (c.tool == "Trend") run = RunTool<GPZUTrend>(args);
    if (c.tool == "Spline") run = RunTool<GPZUSpline>(args);
    if (c.tool == "Kriging") run = RunTool<GPZUKriging>(args);
    ASSERT_EQ(run.exit, 0) << c.tool << run.err;
    const auto g = ReadGrid(out);
    size_t valued = 0;
    for (int r = 0; r < g.rows; ++r)
      for (int col = 0; col < g.cols; ++col) {
        const size_t i = static_cast<size_t>(r * g.cols + col);
        if (!g.valid[i]) continue;
        ++valued;
        // The centre of the cell, moved to the plane's own coordinates. With 5 m cells, column 0
        // lies 2.5 m right of the left edge; rows go down from the top because gt[5] is negative.
        const double x = g.gt[0] + (col + 0.5) * g.gt[1] - 500000, y = g.gt[3] + (r + 0.5) * g.gt[5] - 4000000;
        EXPECT_NEAR(g.cells[i], Plane(x, y), c.tolerance) << c.tool << " " << x << " " << y;
      }
    // Cells without a value are skipped above, so an empty raster would otherwise pass.
    EXPECT_GT(valued, g.cells.size() / 2) << c.tool;
  }
}

// A bowl cannot be fitted by a first-order trend, so the RMS error has to be clearly above zero.
// Finding "RMS error: 0.0000" would mean an error that vanishes at four decimals.
TEST_F(InterpolationTools, TrendWritesItsRmsFileOnlyWhenAsked) {
  const std::string pts = Points("bowl", 50, [](double x, double y) { return (x - 50) * (x - 50) / 10 + y; });
  auto run = RunTool<GPZUTrend>({"in_point_features=" + pts, "z_field=POP", "out_raster=" + Path("t1.tif"),
                                 "order=1", "out_rms_file=" + Path("rms.txt"), "--env", "cellSize=10"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string rms = gpzu::test::ReadWholeFile(Path("rms.txt"));
  EXPECT_NE(rms.find("RMS error: "), std::string::npos) << rms;
  EXPECT_EQ(rms.find("RMS error: 0.0000"), std::string::npos) << "a plane through a parabola leaves residuals";
  run = RunTool<GPZUTrend>({"in_point_features=" + pts, "z_field=POP", "out_raster=" + Path("t2.tif"), "order=2",
                            "--env", "cellSize=10"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(Path("t2.txt")));
  // The order runs up to 12 and no further.
  run = RunTool<GPZUTrend>({"in_point_features=" + pts, "z_field=POP", "out_raster=" + Path("t13.tif"), "order=13",
                            "--env", "cellSize=10"});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("t13.tif")));
}

// The cases mix a model alone, # for skipped numbers, a lag alone and a nugget alone. EXPONENTIAL
// is run without a variance output, to show that none appears unasked.
TEST_F(InterpolationTools, KrigingSplitsPredictionAndVariance) {
  const std::string pts = Points("field", 40, [](double x, double y) { return std::cos(x / 20) * 50 + y / 2; });
  struct Case {
    std::string semivariogram;
    bool variance;
  } cases[] = {{"SPHERICAL", true}, {"GAUSSIAN # 50 400 0", true}, {"EXPONENTIAL 10", false}, {"CIRCULAR 8 # # 1", true}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("k" + std::to_string(k) + ".tif"), var = Path("v" + std::to_string(k) + ".tif");
    ++k;
    std::vector<std::string> args = {"in_point_features=" + pts, "z_field=POP", "out_surface_raster=" + out,
                                     "semiVariogram_props=" + c.semivariogram, "search_radius=VARIABLE 12"};
    if (c.variance) args.push_back("out_variance_prediction_raster=" + var);
    args.insert(args.end(), {"--env", "cellSize=5"});
    auto run = RunTool<GPZUKriging>(args);
    ASSERT_EQ(run.exit, 0) << c.semivariogram << run.err;
    const auto p = ReadGrid(out);
    // The prediction raster keeps a single band even when the variance is asked for: that goes to
    // its own file.
    EXPECT_EQ(p.bands, 1);
    EXPECT_EQ(std::filesystem::exists(var), c.variance);
    if (!c.variance) continue;
    const auto v = ReadGrid(var);
    ASSERT_EQ(v.cells.size(), p.cells.size());
    // A variance cannot be negative. Cells without a value are let through, as their stored number
    // means nothing.
    for (size_t i = 0; i < v.cells.size(); ++i) EXPECT_TRUE(!v.valid[i] || v.cells[i] >= 0) << c.semivariogram;
  }
}

// Leaving the parameter out must fail with its name in the messages, and an unknown model word
// must fail too. In both cases no raster may be left behind.
TEST_F(InterpolationTools, KrigingWithoutASemivariogramFailsSayingSo) {
  const std::string pts = Points("few", 10, Plane);
  const std::string out = Path("none.tif");
  auto run = RunTool<GPZUKriging>({"in_point_features=" + pts, "z_field=POP", "out_surface_raster=" + out});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("semiVariogram_props")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  run = RunTool<GPZUKriging>({"in_point_features=" + pts, "z_field=POP", "out_surface_raster=" + out,
                              "semiVariogram_props=WIGGLY 3"});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(InterpolationTools, IdwBarriersComeFromTheirFeatures) {
  // Two points either side of a wall; with the wall each side takes its
  // own point's value.
  const std::string pts = Path("two.shp"), wall = Path("wall.shp");
  gpzu::test::WriteFeatures(pts, wkbPoint, 32616, {"POINT (500010 4000050)", "POINT (500090 4000050)"}, {10, 90});
  // The wall reaches about 1 km beyond the points to north and south, so no cell near them can see
  // round its ends.
  gpzu::test::WriteFeatures(wall, wkbLineString, 32616, {"LINESTRING (500050 3999000, 500050 4001000)"});
  auto run = RunTool<GPZUIdw>({"in_point_features=" + pts, "z_field=POP", "out_raster=" + Path("walled.tif"),
                               "in_barrier_polyline_features=" + wall, "--env", "cellSize=10"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto g = ReadGrid(Path("walled.tif"));
  ASSERT_GT(g.cols, 2);
  for (int c = 0; c < g.cols; ++c) {
    const double x = g.gt[0] + (c + 0.5) * g.gt[1];
    // Indexing by the column alone reads the first row. Without the wall the values would mix: at
    // power 2, a place 20 m from the first point and 60 m from the second gets weights 9 to 1, so
    // (9 * 10 + 90) / 10 = 18 instead of 10.
    EXPECT_NEAR(g.cells[static_cast<size_t>(c)], x < 500050 ? 10 : 90, 1e-4) << x;
  }
}

// The first two texts fail in the parser, with the same messages as in the parser's own tests. The
// other three parse and fail at their data: a path that does not open, heights without a field,
// and points given as lakes.
TEST_F(InterpolationTools, TopoToRasterByFileRefusesAFileItCannotTakeAndInputsNotProvided) {
  const std::string pts = Points("byfile", 5, Plane);
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"CONTOUR /d/c.shp ELEV\nENFORCE MAYBE\n", "line 2: ENFORCE"},
      {"", "no input features"},
      {"CONTOUR /d/c.shp ELEV\nENFORCE ON\nCELL_SIZE 10.00000000000\n", "/d/c.shp cannot be opened"},
      {"POINTELEVATION " + pts + "\nCELL_SIZE 10.00000000000\n", "names no field of heights"},
      {"POINTELEVATION " + pts + " POP\nLAKE " + pts + " \nCELL_SIZE 10.00000000000\n", "are not polygons"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string file = Path("p" + std::to_string(k) + ".txt"), out = Path("s" + std::to_string(k) + ".tif");
    ++k;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool opens the file.
    std::ofstream(file) << c.text;
    auto run = RunTool<GPZUTopoToRasterByFile>({"in_parameter_file=" + file, "out_surface_raster=" + out});
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << c.text << "\n" << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The operator method each tool calls and what it hands over, with a
// recording operator in the interpolation operator's place.
TEST_F(InterpolationTools, EachToolCallsItsMethodWithItsArguments) {
  const std::string pts = Points("rec", 5, Plane);
  const std::string wall = Path("wall2.shp");
  gpzu::test::WriteFeatures(wall, wkbLineString, 32616, {"LINESTRING (500050 3999000, 500050 4001000)"});
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    const char* method;
    // Arguments as the recorder words them, in call order. In the Trend cases the regression type
    // comes before the order, so LOGISTIC with order 12 reads 2, 12. A search radius left out is
    // null and one given is an object. GAUSSIAN 10 20 has no sill, so its numbers are dropped and
    // the code 4 goes alone.
    std::vector<std::string> expected;
  } cases[] = {
      {"Idw", {}, "Idw", {"features POP", "2", "null", "empty"}},
      {"Idw", {"power=3", "search_radius=FIXED 40 2", "in_barrier_polyline_features=" + wall}, "Idw",
       {"features POP", "3", "object", "raster"}},  // the barriers: their feature class
      {"Spline", {}, "Spline", {"features POP", "1", "0.1", "12"}},
      {"Spline", {"spline_type=TENSION", "weight=5", "number_points=7"}, "Spline", {"features POP", "2", "5", "7"}},
      {"Trend", {}, "Trend", {"features POP", "1", "1"}},
      {"Trend", {"order=12", "regression_type=LOGISTIC", "out_rms_file=" + Path("r.txt")}, "TrendWithRms",
       {"features POP", "2", "12", Path("r.txt")}},
      {"NaturalNeighbor", {}, "NaturalNeighbor", {"features POP"}},
      // The model code alone unless the nugget, or lag, range and sill
      // together, are given.
      {"Kriging", {"semiVariogram_props=SPHERICAL"}, "Kriging", {"features POP", "1", "null", "false", "empty"}},
      {"Kriging", {"semiVariogram_props=GAUSSIAN 10 20"}, "Kriging", {"features POP", "4", "null", "false", "empty"}},
      {"Kriging", {"semiVariogram_props=CIRCULAR 10 20 30"}, "KrigingWithSemivariogram",
       {"features POP", "object", "null", "false", "empty"}},
      {"Kriging", {"semiVariogram_props=LINEARDRIFT # # # 0", "search_radius=VARIABLE 6",
                   "out_variance_prediction_raster=" + Path("var.tif")},
       "KrigingWithSemivariogram", {"features POP", "object", "object", "true", "empty"}},
  };
  gpzu::test::RecordingOperators rec({CLSID_RasterInterpolationOp});
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(k));
    // Calls pile up in the recorder, so it is emptied for the check below to count this case's
    // call alone.
    rec.Clear();
    const std::string out = Path("rec" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {"in_point_features=" + pts, "z_field=POP",
                                     (c.tool == "Kriging" ? "out_surface_raster=" : "out_raster=") + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    gpzu::test::RunResult run;
    if (c.tool == "Idw") run = RunTool<GPZUIdw>(args);
    if (c.tool == "NaturalNeighbor") run = RunTool<GPZUNaturalNeighbor>(args);
    if (c.tool == "Trend") run = RunTool<GPZUTrend>(args);
    if (c.tool == "Spline") run = RunTool<GPZUSpline>(args);
    if (c.tool == "Kriging") run = RunTool<GPZUKriging>(args);
    // The failure is expected: the recorder hands back no raster. The call has been recorded by
    // then, and that is what the checks below look at.
    EXPECT_NE(run.exit, 0) << "the recording operator makes no raster";
    // Exactly one call, so a tool that tries a second method is caught, and calls()[0] below is
    // known to exist.
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, c.method);
    // Compares the whole list, so an extra or missing argument fails as well as a wrong one.
    EXPECT_EQ(rec.calls()[0].args, c.expected);
    EXPECT_EQ(rec.calls()[0].output, out);
  }
}

}  // namespace
