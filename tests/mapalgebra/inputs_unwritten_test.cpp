// Runs that read statistics of their inputs leave the inputs' folder as it
// was, byte for byte, whether they succeed or fail: no statistics side
// file appears beside an input, and an input's own side file (holding its
// attribute table) is not rewritten.
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"
#include "GPZUFunctions/mapalgebra/WeightedTools.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using gpzu::test::RunResult;
using gpzu::test::RunTool;

// Keys the content of each entry by its bare file name, so one == between two maps catches a file
// that was added, removed, renamed or changed. Entries are read as whole files and subfolders are
// not descended into, so the folder must stay flat.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = gpzu::test::ReadWholeFile(e.path());
  return files;
}

class InputsUnwritten : public testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    // A fatal check ends SetUp here, before paths are built from an empty root and folders are
    // created relative to the current directory.
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    inputs_ = root_ / "in";
    outputs_ = root_ / "out";
    fs::create_directories(inputs_);
    fs::create_directories(outputs_);
    // Classes 1 to 3 with an attribute table, which GDAL keeps in a side file.
    classes_ = Make("classes.tif", GDT_Int16, [](int x, int y) { return 1.0 + (x + 2 * y) % 3; });
    {
      GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(classes_.c_str(), GA_ReadOnly));
      ASSERT_NE(ds, nullptr);
      GDALDefaultRasterAttributeTable rat;
      rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
      rat.CreateColumn("Score", GFT_Real, GFU_Generic);
      for (int v = 1; v <= 3; ++v) {
        // Rows count from 0 while classes count from 1, hence v - 1: class 2 sits in row 1 with
        // Score 5.0.
        rat.SetValue(v - 1, 0, v);
        rat.SetValue(v - 1, 1, v * 2.5);
      }
      ds->GetRasterBand(1)->SetDefaultRAT(&rat);
      // GDAL writes the side file when the dataset closes, so the existence check below has to
      // come after this call.
      GDALClose(ds);
    }
    // Without a side file at the start, the tests could not notice one being rewritten.
    ASSERT_TRUE(fs::exists(classes_ + ".aux.xml"));
    surface_ = Make("surface.tif", GDT_Float32, [](int x, int y) { return 100.0 + x * 3.5 - y; });
  }

  // Writes a north-up grid of 19 columns by 13 rows with cells of 10 units, calling f with column
  // and row counted from the top left. NoData is -1, which neither formula reaches: classes run
  // from 1 to 3, and the surface from 88 (x 0, y 12) to 163 (x 18, y 0).
  std::string Make(const std::string& name, GDALDataType type, std::function<double(int, int)> f) {
    const std::string path = (inputs_ / name).string();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 19, 13, 1, type, nullptr);
    double gt[6] = {500, 10, 0, 900, 0, -10};
    ds->SetGeoTransform(gt);
    ds->GetRasterBand(1)->SetNoDataValue(-1);
    std::vector<double> v(19 * 13);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 19; ++x) v[static_cast<size_t>(y * 19 + x)] = f(x, y);
    // The buffer holds doubles whatever the band's type; RasterIO converts them on writing, so one
    // function serves both the Int16 and the Float32 raster.
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 19, 13, v.data(), 19, 13, GDT_Float64, 0, 0), CE_None);
    GDALClose(ds);
    return path;
  }

  gpzu::test::ScratchFolder scratch_{"inputs-unwritten"};
  fs::path root_, inputs_, outputs_;
  std::string classes_, surface_;
};

TEST_F(InputsUnwritten, StatisticsOfInputsStayInMemory) {
  // Taken once, after SetUp has closed both rasters. Later listings are compared with this same
  // state, so a file left by one tool also fails the checks of the tools after it.
  const auto before = Listing(inputs_);
  const std::string overlay = "in_weighted_overlay_table=\"" + classes_ + "\" 1 Value (1=1, 2=5, 3=9); SCALE 1 9 0";
  // Score is a column of the attribute table, so this run depends on the side file that must stay
  // unchanged.
  const std::string sum = "in_rasters=\"" + classes_ + "\" Score 0.5; \"" + surface_ + "\" VALUE 2";
  struct Case {
    const char* name;
    // The output path is the one thing a case leaves open, which lets the loop repeat the same run
    // with a good path and a bad one.
    std::function<RunResult(const std::string& out)> run;
  } cases[] = {
      {"weighted overlay",
       [&](const std::string& out) { return RunTool<GPWeightedOverlay>({overlay, "out_raster=" + out}); }},
      {"weighted sum", [&](const std::string& out) { return RunTool<GPWeightedSum>({sum, "out_raster=" + out}); }},
      {"fuzzy membership",
       [&](const std::string& out) {
         return RunTool<GPZUFuzzification>({"in_raster=" + surface_, "out_raster=" + out});
       }},
      {"rescale by function",
       [&](const std::string& out) {
         return RunTool<GPZURescaleByFunction>({"in_raster=" + surface_, "out_raster=" + out});
       }},
  };
  for (const auto& c : cases) {
    // Outputs go to a sibling of the inputs' folder, so a file the run rightly creates does not
    // appear in the listing.
    RunResult ok = c.run((outputs_ / (std::string(c.name) + ".tif")).string());
    EXPECT_EQ(ok.exit, 0) << c.name << "\n" << ok.out << ok.err;
    EXPECT_EQ(Listing(inputs_), before) << c.name << " wrote beside its inputs";
    // A failure after the inputs were read: the output's folder is missing.
    RunResult failed = c.run((root_ / "missing" / "x.tif").string());
    // The failure is checked first: if the run succeeded, the listing below would say nothing
    // about failed runs.
    EXPECT_NE(failed.exit, 0) << c.name;
    EXPECT_EQ(Listing(inputs_), before) << c.name << " wrote beside its inputs on a failed run";
  }
}

}  // namespace
