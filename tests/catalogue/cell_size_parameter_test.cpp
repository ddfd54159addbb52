// The output cell size of the density, interpolation, distance and feature
// statistics tools given as their own cell_size parameter, through the gpzu
// program: a number or a raster sets the output's cells, an empty one leaves
// the environment's, and a size that cannot be one is refused before any
// output is made.
#include "tests/support/write_features.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program runs as its own process from the build folder, so it has to be built before these
// tests start.
const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// The environment's extent is 600 m square: a cell size c gives 600 / c
// columns and rows.
const std::vector<std::string> kEnvironment{"--env", "extent=500000 4000000 500600 4000600", "--env",
                                            "cellSize=1.2"};

// Picks the scratch file that Run puts in place of {IN}: pts.shp, lines.shp or sources.tif.
enum class Input { Points, Lines, SourceRaster };

// One tool under test. Its args are templates: Run copies each word and fills the placeholders, so
// the same entry serves many runs with different outputs.
struct Tool {
  std::string name;
  // {IN} the input, {OUT} the output.
  std::vector<std::string> args;
  // Entries of kTools that read points leave this out; the line tools and the distance tool name
  // their own kind.
  Input input = Input::Points;
};

// No entry may carry a cell_size of its own, since the tests append that word. A new tool added
// here is picked up by both tests, and its input must be one of the files the constructor writes.
const Tool kTools[] = {
    {"KernelDensity", {"in_features={IN}", "population_field=NONE", "out_raster={OUT}", "search_radius=100"}},
    {"PointDensity", {"in_point_features={IN}", "population_field=NONE", "out_raster={OUT}"}},
    {"LineDensity", {"in_polyline_features={IN}", "population_field=NONE", "out_raster={OUT}", "search_radius=100"},
     Input::Lines},
    {"Idw", {"in_point_features={IN}", "z_field=POP", "out_raster={OUT}"}},
    {"Spline", {"in_point_features={IN}", "z_field=POP", "out_raster={OUT}"}},
    {"EucDistance", {"in_source_data={IN}", "out_distance_raster={OUT}"}, Input::SourceRaster},
    {"PointStatistics", {"in_point_features={IN}", "field=POP", "out_raster={OUT}"}},
    {"LineStatistics", {"in_polyline_features={IN}", "field=POP", "out_raster={OUT}", "search_radius=100"},
     Input::Lines},
};

class CellSizeParameter : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the inputs are written afresh each time.
  // scratch_ is declared further down but is already initialised when this body runs.
  CellSizeParameter() {
    std::vector<std::string> points;
    std::vector<double> values;
    // Sixteen points 150 m apart, from 500075 to 500525 eastward, which leaves 75 m to the edge of
    // the 600 m extent. The values 10 i + j * j run from 0 to 39, so the surfaces and statistics
    // have something to vary over.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        points.push_back("POINT (" + std::to_string(500075 + 150 * i) + " " + std::to_string(4000075 + 150 * j) + ")");
        values.push_back(10.0 * i + j * j);
      }
    gpzu::test::WriteFeatures(scratch_ / "pts.shp", wkbPoint, 32616, points, values);
    // One line crosses the extent nearly west to east, the other nearly south to north.
    gpzu::test::WriteFeatures(scratch_ / "lines.shp", wkbLineString, 32616,
                              {"LINESTRING (500000 4000300, 500600 4000310)", "LINESTRING (500300 4000000, 500290 4000600)"});
    // One source cell in the middle of the extent, 100 m cells.
    std::vector<double> cells(36, 255.0);
    // Index 14 is row 2, column 2 of the 6 x 6 grid (2 * 6 + 2). The other cells keep 255, which
    // is also the NoData value, so this is the one source cell. Its 100 m size matches none of the
    // sizes expected below.
    cells[14] = 1.0;
    gpzu::test::WriteGrid(scratch_ / "sources.tif", 6, 6, GDT_Byte, cells,
                          {{500000, 100, 0, 4000600, 0, -100}, 255.0, "EPSG:32616"});
  }

  // A raster of 25 m cells, whose cell size the parameter may name.
  std::string CellRaster() {
    const std::string path = scratch_ / "cells25.tif";
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 4, 1, GDT_Float32, nullptr);
    // Just the cell size matters here, so no pixels are written. The raster spans 100 m of the 600
    // m extent; an output that took its extent as well as its cells would have 4 columns instead
    // of 24.
    double gt[6] = {500000, 25, 0, 4000600, 0, -25};
    GDALSetGeoTransform(ds, gt);
    // Closing flushes the file to disk, which has to happen before the separate program opens it.
    GDALClose(ds);
    return path;
  }

  // Fills the tool's template words, appends the caller's words and runs the program inside the
  // scratch folder. The result carries the exit code and both output streams, and the callers
  // judge them.
  gpzu::test::ProgramResult Run(const Tool& tool, const std::string& out, const std::vector<std::string>& more) {
    std::vector<std::string> words{"run", tool.name};
    // Taken by value because the placeholders are replaced in place; the entry in kTools stays as
    // it is for the next run.
    for (std::string a : tool.args) {
      if (auto at = a.find("{IN}"); at != std::string::npos)
        a.replace(at, 4, scratch_ / (tool.input == Input::Lines          ? "lines.shp"
                                     : tool.input == Input::SourceRaster ? "sources.tif"
                                                                         : "pts.shp"));
      if (auto at = a.find("{OUT}"); at != std::string::npos) a.replace(at, 5, out);
      words.push_back(a);
    }
    words.insert(words.end(), more.begin(), more.end());
    // Both variables point into the scratch folder, so runs of different tests do not share these
    // paths.
    std::map<std::string, std::string> env{{"QUOR_REGISTRY", scratch_ / "registry.json"},
                                           {"TMPDIR", scratch_.path().string()}};
    return gpzu::test::RunProgram(kGpzu, words, env, scratch_.path());
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-cellsize"};
};

TEST_F(CellSizeParameter, AGivenSizeSetsTheOutputCells) {
  struct Case {
    std::string label;
    std::vector<std::string> words;  // beyond the tool's own
    double cell;
  };
  const std::string raster = CellRaster();
  // The environment's size of 1.2 would give 500 columns, the parameter's 30 gives 20, so a
  // parameter that is ignored cannot pass unnoticed.
  std::vector<std::string> given = {"cell_size=30"};
  given.insert(given.end(), kEnvironment.begin(), kEnvironment.end());
  std::vector<std::string> ofRaster = {"cell_size=" + raster};
  ofRaster.insert(ofRaster.end(), kEnvironment.begin(), kEnvironment.end());
  const Case cases[] = {
      {"a number over the environment's", given, 30.0},
      {"a raster's cells", ofRaster, 25.0},
      {"left out: the environment's", {"--env", "extent=500000 4000000 500600 4000600", "--env", "cellSize=20"}, 20.0},
      {"empty: the environment's",
       {"cell_size=", "--env", "extent=500000 4000000 500600 4000600", "--env", "cellSize=40"},
       40.0},
  };
  // Counts across both loops, which gives each of the 32 runs an output name of its own.
  int k = 0;
  for (const Tool& tool : kTools)
    for (const Case& c : cases) {
      SCOPED_TRACE(tool.name + ": " + c.label);
      const std::string out = scratch_ / ("out" + std::to_string(k++) + ".tif");
      auto run = Run(tool, out, c.words);
      // Stops the test here, as the checks below need a raster to read.
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto g = gpzu::test::ReadGrid(out);
      // In a GDAL geotransform element 1 is the cell width and element 5 the row step, negative
      // when rows run from north to south.
      EXPECT_DOUBLE_EQ(g.gt[1], c.cell);
      EXPECT_DOUBLE_EQ(g.gt[5], -c.cell);
      // The sizes 30, 25, 20 and 40 divide 600 into 20, 24, 30 and 15 cells, so the cast to int
      // cuts nothing off.
      EXPECT_EQ(g.cols, static_cast<int>(600 / c.cell));
      EXPECT_EQ(g.rows, static_cast<int>(600 / c.cell));
    }
}

TEST_F(CellSizeParameter, ASizeThatIsNoSizeIsRefusedAndNothingIsWritten) {
  int k = 0;
  for (const Tool& tool : kTools)
    for (const char* size : {"0", "-5", "MAXOF"}) {
      SCOPED_TRACE(tool.name + " cell_size=" + size);
      const std::string out = scratch_ / ("bad" + std::to_string(k++) + ".tif");
      // The environment still offers a usable 1.2. A tool that fell back to it instead of refusing
      // would succeed and write a file, and the checks below would catch that.
      std::vector<std::string> words = {std::string("cell_size=") + size};
      words.insert(words.end(), kEnvironment.begin(), kEnvironment.end());
      auto run = Run(tool, out, words);
      EXPECT_NE(run.exit, 0);
      // The streams are joined because the test does not care which of them carries the message.
      EXPECT_NE((run.out + run.err).find("is not a positive number"), std::string::npos) << run.out << run.err;
      EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
