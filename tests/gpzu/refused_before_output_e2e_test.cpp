// Values that validation refuses, through the gpzu program: the run exits
// non-zero with the parameter's message, and no output is made.
#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

// Each test gets a scratch folder of its own, and Gpzu points both the registry and the temporary
// folder into it, so a run here shares no state with another test.
class GpzuRefusedValues : public testing::Test {
 protected:
  GpzuRefusedValues() {
    // EXPECT, since the ASSERT macros return from the function and a constructor cannot do that.
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  gpzu::test::ProgramResult Gpzu(const std::vector<std::string>& words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", dir_.string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }

  // Classes 1 to 3 over 6 x 4 cells, with an attribute table of a number
  // and a text per class.
  std::string Classes() {
    // Drivers must be registered first, or the lookup of GTiff below gives null.
    GDALAllRegister();
    const std::string path = (dir_ / "classes.tif").string();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 6, 4, 1, GDT_Int16, nullptr);
    double gt[6] = {0, 10, 0, 40, 0, -10};
    GDALSetGeoTransform(ds, gt);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<int16_t> cells(24);
    // With six columns every row reads 1 2 3 1 2 3, so each class has eight cells.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int16_t>(1 + i % 3);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 6, 4, cells.data(), 6, 4, GDT_Int16, 0, 0), CE_None);
    GDALRasterAttributeTableH rat = GDALCreateRasterAttributeTable();
    // GFU_MinMax makes this one column both ends of a class's range: a row stands for exactly one
    // cell value.
    GDALRATCreateColumn(rat, "Value", GFT_Integer, GFU_MinMax);
    GDALRATCreateColumn(rat, "Score", GFT_Real, GFU_Generic);
    GDALRATCreateColumn(rat, "Name", GFT_String, GFU_Name);
    // Class v sits in row v - 1, as rows count from 0; the scores are 0.5, 1 and 1.5.
    for (int v = 1; v <= 3; ++v) {
      GDALRATSetValueAsInt(rat, v - 1, 0, v);
      GDALRATSetValueAsDouble(rat, v - 1, 1, v * 0.5);
      GDALRATSetValueAsString(rat, v - 1, 2, "class");
    }
    GDALSetDefaultRAT(band, rat);
    GDALDestroyRasterAttributeTable(rat);
    // Closing writes out what GDAL still holds; the program, a separate process, reads the file
    // only after this.
    GDALClose(ds);
    return path;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-refused"};
  fs::path dir_;
};

TEST_F(GpzuRefusedValues, RefusedValuesMakeNoOutput) {
  const std::string classes = Classes();
  const std::string out = (dir_ / "out.tif").string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {"a weighted sum of a text field", {"run", "WeightedSum", "in_rasters=" + classes + " Name 1"}, "Field Name"},
      {"a weighted sum of a missing field", {"run", "WeightedSum", "in_rasters=" + classes + " Area 1"}, "Field Area"},
      {"an infinite weight", {"run", "WeightedSum", "in_rasters=" + classes + " Score inf"}, "not a finite number"},
      {"a negative from-scale",
       {"run", "RescaleByFunction", "in_raster=" + classes, "from_scale=-2", "to_scale=5"},
       "from_scale"},
  };
  for (const auto& c : cases) {
    auto words = c.words;
    // All cases name the same output, which works because none of them may create it.
    words.push_back("out_raster=" + out);
    auto r = Gpzu(words);
    EXPECT_NE(r.exit, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // The same sum of a number field runs.
  auto r = Gpzu({"run", "WeightedSum", "in_rasters=" + classes + " Score 2", "out_raster=" + out});
  // Only the field and weight differ from the refused sums, so this shows that the raster, its
  // table and the output path were usable all along.
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
