// The run's environment settings reach every tool that stands on the tool
// base: extent, snap raster (with the cell size), output coordinate system
// and mask give the grid and cells asked for, and a setting that cannot be
// used fails the run with its reason. Runs go through the host's tool
// runner, as `gpzu run` does.
#include "GPZUFunctions/mapalgebra/ConditionalTools.h"
#include "GPZUFunctions/mapalgebra/CreationTools.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using gpzu::test::Grid;
using gpzu::test::MakeTool;
using gpzu::test::ReadGrid;
using gpzu::test::RunResult;
using gpzu::test::RunTool;

constexpr double kNo = -9999.0;  // a NoData cell in the tables below

class EnvironmentSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A one-band raster in UTM 33N with its top left at (left, top); kNo
  // cells are NoData when a NoData value is given.
  std::string Write(const std::string& name, GDALDataType type, int cols, int rows, double left, double top,
                    double cell, const std::vector<double>& cells, std::optional<double> noData = std::nullopt) {
    GDALAllRegister();
    std::string path = Path(name);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, 1, type, nullptr);
    EXPECT_NE(ds, nullptr);
    if (!ds) return path;
    double gt[6] = {left, cell, 0, top, 0, -cell};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(sr, 32633);
    GDALSetSpatialRef(ds, sr);
    OSRDestroySpatialReference(sr);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<double> c(cells);
    if (noData) {
      GDALSetRasterNoDataValue(band, *noData);
      for (double& v : c)
        if (v == kNo) v = *noData;
    }
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, cols, rows, c.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
    GDALClose(ds);
    return path;
  }

  // 3 x 2 float cells of 20 without a NoData value, from (500, 840) to (560, 800).
  std::string Input() { return Write("in.tif", GDT_Float32, 3, 2, 500, 840, 20, {1, 2, 3, 4, 5, 6}); }

  // The cells of band 1, kNo where NoData.
  static std::vector<double> Cells(const Grid& g) {
    std::vector<double> out;
    for (size_t i = 0; i < g.cells.size(); ++i) out.push_back(g.valid[i] ? g.cells[i] : kNo);
    return out;
  }

  static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& env) {
    for (const auto& e : env) {
      args.push_back("--env");
      args.push_back(e);
    }
    return args;
  }

  RunResult Plus(const std::string& in, const std::string& out, const std::vector<std::string>& env) {
    return RunTool<GPZUPlus>(With({"in_raster_or_constant1=" + in, "in_raster_or_constant2=10", "out_raster=" + out}, env));
  }
  RunResult Con(const std::string& in, const std::string& out, const std::vector<std::string>& env) {
    return RunTool<GPZUCon>(With({"in_conditional_raster=" + in, "in_true_raster_or_constant=" + in,
                                  "in_false_raster_or_constant=0", "out_raster=" + out},
                                 env));
  }
  // Plus adds 10; Con gives its input where it is true.
  RunResult Run(const std::string& tool, const std::string& in, const std::string& out,
                const std::vector<std::string>& env) {
    return tool == "Plus" ? Plus(in, out, env) : Con(in, out, env);
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-envset"};
  fs::path dir_;
};

// The extent grows to whole cells of the snap raster; the input's cells
// keep their values and the cells it does not cover have no data, though
// the input has no NoData value.
TEST_F(EnvironmentSettings, ExtentSnapsToTheSnapRasterAndCellsOutsideTheInputHaveNoData) {
  std::string in = Input();
  const std::vector<std::string> env = {"extent=510 790 580 850", "snapRaster=" + in};
  struct Case {
    std::string tool;
    double add;
  };
  for (const Case& c : {Case{"Plus", 10}, Case{"Con", 0}}) {
    SCOPED_TRACE(c.tool);
    std::string out = Path(c.tool + ".tif");
    RunResult r = Run(c.tool, in, out, env);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    Grid g = ReadGrid(out);
    ASSERT_EQ(g.cols, 4);
    ASSERT_EQ(g.rows, 4);
    EXPECT_EQ(g.gt[0], 500);
    EXPECT_EQ(g.gt[3], 860);
    EXPECT_EQ(g.gt[1], 20);
    const double a = c.add;
    EXPECT_EQ(Cells(g), (std::vector<double>{kNo, kNo, kNo, kNo,  //
                                             1 + a, 2 + a, 3 + a, kNo, 4 + a, 5 + a, 6 + a, kNo,  //
                                             kNo, kNo, kNo, kNo}));
  }
}

// A cell size with a snap raster: the extent snaps to the snap raster's
// origin, the cells have the size asked for.
TEST_F(EnvironmentSettings, CellSizeWithSnapRaster) {
  std::string in = Input();
  // Its grid is offset by 5 from the input's.
  std::string snap = Write("snap.tif", GDT_Byte, 2, 2, 495, 845, 10, {1, 1, 1, 1});
  std::string out = Path("plus.tif");
  RunResult r = Plus(in, out, {"cellSize=10", "snapRaster=" + snap});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  Grid g = ReadGrid(out);
  EXPECT_EQ(g.gt[1], 10);
  EXPECT_EQ(g.gt[0], 495);
  EXPECT_EQ(g.gt[3], 845);
  EXPECT_EQ(g.cols, 7);  // 495 to 565 covers 500 to 560
  EXPECT_EQ(g.rows, 5);  // 845 to 795 covers 840 to 800
}

// The output coordinate system: the output is in it.
TEST_F(EnvironmentSettings, OutputCoordinateSystem) {
  std::string in = Write("in.tif", GDT_Float32, 3, 2, 500000, 5000040, 20, {1, 2, 3, 4, 5, 6});
  for (std::string tool : {"Plus", "Con"}) {
    SCOPED_TRACE(tool);
    std::string out = Path(tool + ".tif");
    RunResult r = Run(tool, in, out, {"outputCoordinateSystem=EPSG:32632"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReferenceH want = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(want, 32632);
    EXPECT_TRUE(OSRIsSame(GDALGetSpatialRef(ds), want));
    OSRDestroySpatialReference(want);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    GDALClose(ds);
    // Zone 32 lies west: the input's eastings grow by hundreds of
    // kilometres, and its cells, turned there, are a little larger.
    EXPECT_GT(gt[0], 800000);
    EXPECT_GT(gt[1], 20);
    EXPECT_LT(gt[1], 25);
  }
}

// The mask takes the cells away where it has no data.
TEST_F(EnvironmentSettings, MaskClearsCellsWhereItHasNoData) {
  std::string in = Input();
  std::string mask = Write("mask.tif", GDT_Int16, 3, 2, 500, 840, 20, {1, kNo, 1, 1, 1, kNo}, -1.0);
  std::string out = Path("plus.tif");
  RunResult r = Plus(in, out, {"mask=" + mask});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Cells(ReadGrid(out)), (std::vector<double>{11, kNo, 13, 14, 15, kNo}));
}

// One tool object run twice: the second run takes only its own settings.
TEST_F(EnvironmentSettings, ARunKeepsNoSettingOfTheRunBefore) {
  std::string in = Input();
  std::string mask = Write("mask.tif", GDT_Int16, 3, 2, 500, 840, 20, {1, kNo, 1, 1, 1, kNo}, -1.0);
  std::string snap = Write("snap.tif", GDT_Float32, 1, 1, 495, 845, 10, {1});
  auto tool = MakeTool<GPZUPlus>();
  const std::vector<std::string> words = {"in_raster_or_constant1=" + in, "in_raster_or_constant2=10"};
  RunResult r = gpzu::test::RunTool(tool.get(), With({words[0], words[1], "out_raster=" + Path("first.tif")},
                                                     {"mask=" + mask, "snapRaster=" + snap}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  r = gpzu::test::RunTool(tool.get(), {words[0], words[1], "out_raster=" + Path("second.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Grid second = ReadGrid(Path("second.tif"));
  EXPECT_EQ(second.cols, 3);
  EXPECT_EQ(second.rows, 2);
  EXPECT_EQ(second.gt[0], 500.0);
  EXPECT_EQ(Cells(second), (std::vector<double>{11, 12, 13, 14, 15, 16}));
}

// A setting that cannot be used fails the run, saying which and why, and
// leaves no output.
TEST_F(EnvironmentSettings, UnusableSettingFailsTheRunWithItsReason) {
  std::string in = Input();
  struct Case {
    std::string setting;
    std::string says;
  };
  const Case cases[] = {
      {"snapRaster=" + Path("missing.tif"), "The snapRaster setting"},
      {"mask=" + Path("missing.tif"), "The mask setting"},
      {"outputCoordinateSystem=no such system", "The outputCoordinateSystem setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string out = Path("out.tif");
    RunResult r = Plus(in, out, {c.setting});
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A raster-creating tool takes the extent setting for its empty extent
// parameter, and snaps it.
TEST_F(EnvironmentSettings, CreationToolTakesTheExtentSetting) {
  std::string in = Input();
  std::string out = Path("constant.tif");
  RunResult r = RunTool<GPZUCreateConstantRaster>(
      With({"out_raster=" + out, "constant_value=5", "cell_size=20"}, {"extent=510 790 580 850", "snapRaster=" + in}));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  Grid g = ReadGrid(out);
  EXPECT_EQ(g.cols, 4);
  EXPECT_EQ(g.rows, 4);
  EXPECT_EQ(g.gt[0], 500);
  EXPECT_EQ(g.gt[3], 860);
}

}  // namespace
