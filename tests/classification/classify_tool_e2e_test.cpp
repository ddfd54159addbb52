// The classify raster tool through the gpzu program: statistics gathered on
// a generated 4-band image of three polygon classes, a definition file
// written from them, the image classified, and the result checked against
// the largest log-likelihood computed here and against the known classes.
#include "GPZUFunctions/classification/mlc/MlcStats.h"
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"
#include "platform/host/data/pixel_type.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
namespace data = quor::data;

// The image has 70 * 50 = 3500 cells. Row 0 is NoData, so 3430 of them take part in the checks.
constexpr int kW = 70, kH = 50, kBands = 4;
// The position in this list is the class index: stats, the records and the rows of the attribute
// table follow the same order, so kValues[c] turns an index into the class value of the output.
const std::vector<int32_t> kValues = {2, 6, 9};

class ClassifyRasterTool : public ::testing::Test {
 protected:
  // Runs before each test. The drivers must be registered before Generate asks for GTiff by name.
  void SetUp() override {
    GDALAllRegister();
    Generate();
  }

  // Runs the built program as a separate process in the scratch folder. Its registry and temporary
  // folder point there too, so tests share no state through them.
  gpzu::test::ProgramResult Gpzu(const std::vector<std::string>& words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", dir_ / "registry.json"},
                                              {"TMPDIR", dir_.path().string()}};
    return gpzu::test::RunProgram(fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words, env, dir_.path());
  }

  // Three bands of class-dependent means and spreads over three regions
  // (left strip, upper right, lower right); row 0 is NoData in band 2.
  void Generate() {
    // The fixed seed makes the image, and so the counts checked later, repeatable between runs.
    std::mt19937 gen(5);
    std::normal_distribution<double> z(0, 1);
    cls_.assign(kW * kH, 0);
    cells_.assign(kW * kH * kBands, 0);
    const double means[3][kBands] = {{60, 80, 100, 40}, {90, 70, 60, 120}, {70, 110, 80, 80}};
    for (int i = 0; i < kW * kH; ++i) {
      const int x = i % kW, y = i / kW;
      // The border between the right-hand regions steps down one row every five columns: at x = 25
      // class 1 covers y < 25, at x = 69 it covers y < 25 + 44 / 5 = 33.
      const int c = x < 25 ? 0 : (y < kH / 2 + (x - 25) / 5 ? 1 : 2);
      cls_[i] = kValues[c];
      // One draw shared by the four bands of a cell, added to odd bands and subtracted from even
      // ones. It correlates the bands, so the off-diagonal terms of the inverse covariance matter
      // to the result.
      const double a = z(gen);
      // Values stop at 250, so that 255 occurs only where the next statement puts it and no other
      // cell turns into NoData by chance.
      for (int b = 0; b < kBands; ++b)
        cells_[i * kBands + b] = std::clamp(std::round(means[c][b] + 7 * z(gen) + 4 * a * (b % 2 ? 1 : -1)), 0.0, 250.0);
      if (y == 0) cells_[i * kBands + 2] = 255;
    }
    auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create((dir_ / "image.tif").c_str(), kW, kH, kBands, GDT_Byte, nullptr);
    // North-up grid of 30-unit cells: the row step is negative because y falls from the top row
    // down.
    double gt[6] = {500000, 30, 0, 4000000, 0, -30};
    ds->SetGeoTransform(gt);
    for (int b = 0; b < kBands; ++b) {
      std::vector<uint8_t> band(kW * kH);
      for (int i = 0; i < kW * kH; ++i) band[i] = static_cast<uint8_t>(cells_[i * kBands + b]);
      ds->GetRasterBand(b + 1)->SetNoDataValue(255);
      EXPECT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, kW, kH, band.data(), kW, kH, GDT_Byte, 0, 0),
                CE_None);
    }
    // Closing writes out what GDAL still buffers; the program, another process, reads the file
    // afterwards.
    GDALClose(ds);
  }

  // The statistics of every valid cell of each class, as a trainer gathers them.
  std::string WriteDefinition(std::vector<pixmere::MlcClassStats>* stats) {
    // The same cells as in image.tif, held in memory as one block of band values and one of class
    // values, cell i matching in both.
    ComPtr<IPixelBlock3> block, classes;
    EXPECT_EQ(data::CreatePixelBlock(kBands, kW, kH, PT_UCHAR, block.put()), S_OK);
    EXPECT_EQ(data::CreatePixelBlock(1, kW, kH, PT_LONG, classes.put()), S_OK);
    for (int i = 0; i < kW * kH; ++i) {
      for (int b = 0; b < kBands; ++b) static_cast<uint8_t*>(data::PixelData(block.get(), b))[i] = static_cast<uint8_t>(cells_[i * kBands + b]);
      // Row 0 (i < 70) is marked invalid, which keeps its 255 in band 2 out of the class
      // statistics.
      data::MaskSet(data::PixelMask(block.get(), 0), i, i >= kW);
      static_cast<int32_t*>(data::PixelData(classes.get(), 0))[i] = cls_[i];
      data::MaskSet(data::PixelMask(classes.get(), 0), i, true);
    }
    ZuClassify::MlcAccumulators acc;
    // Order matters: Reset sizes the accumulators for the classes and bands, GatherClassPixels
    // adds the cells to them, and Invert turns the sums into the means, inverse covariance and
    // determinant logarithm used by the test.
    ZuClassify::MlcStats::Reset(kValues, kBands, &acc);
    // Class value to accumulator position; it has to agree with the order of kValues given to
    // Reset.
    ZuClassify::ClassIndexByValue index{{2, 0}, {6, 1}, {9, 2}};
    EXPECT_EQ(ZuClassify::GatherClassPixels(block.get(), classes.get(), index, &acc), S_OK);
    EXPECT_TRUE(ZuClassify::MlcStats::Invert(acc, 3, stats));
    ZuClassify::DefinitionCommon common;
    common.path = (dir_.path() / "model.qcd").wstring();
    std::vector<pixmere::ClassifierClassRecord> records;
    // Colours of -1 stand for a class without colour. Only the first record gets a name and a
    // colour, so the tests see both kinds.
    for (int32_t v : kValues) records.push_back({v, L"", -1, -1, -1});
    records[0] = {2, L"water", 0, 10, 255};
    std::wstring written, error;
    EXPECT_EQ(ZuClassify::WriteMaximumLikelihoodDefinition(common, records, *stats, {}, 0, &written, &error), S_OK);
    // The path reported by the writer is returned, not the one asked for, since the writer may add
    // an extension.
    return fs::path(written).string();
  }

  gpzu::test::ScratchFolder dir_;
  // Known class of each cell as a class value (2, 6 or 9), not an index.
  std::vector<int32_t> cls_;
  // Cell values interleaved by cell: band b of cell i is at i * kBands + b.
  std::vector<double> cells_;
};

TEST_F(ClassifyRasterTool, ClassifiesEveryCellToItsLargestLikelihoodAndRecoversTheClasses) {
  std::vector<pixmere::MlcClassStats> stats;
  const std::string qcd = WriteDefinition(&stats);
  const std::string out = dir_ / "classes.tif";
  auto r = Gpzu({"run", "ClassifyRaster", "in_raster=" + (dir_ / "image.tif"), "in_classifier_definition=" + qcd,
                 "out_raster_dataset=" + out});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto grid = gpzu::test::ReadGrid(out);
  ASSERT_EQ(grid.cells.size(), static_cast<size_t>(kW * kH));
  EXPECT_EQ(grid.type, GDT_Byte);
  EXPECT_TRUE(grid.hasNoData);
  EXPECT_EQ(grid.noData, 255);
  int agree = 0, counted = 0;
  std::map<int32_t, int> perClass;
  for (int i = 0; i < kW * kH; ++i) {
    // The first kW cells are row 0. One NoData band out of four is enough to leave the cell
    // without a class.
    if (i < kW) {
      EXPECT_FALSE(grid.valid[i]) << "a NoData band leaves cell " << i << " unclassified";
      continue;
    }
    // The quadratic form from the inverse the file holds, recomputed here.
    double best = -INFINITY;
    int32_t want = -1;
    for (size_t c = 0; c < 3; ++c) {
      double q = 0;
      for (int j = 0; j < kBands; ++j)
        for (int m = 0; m < kBands; ++m)
          q += (cells_[i * kBands + j] - stats[c].means[j]) * stats[c].invCovar[j * kBands + m] *
               (cells_[i * kBands + m] - stats[c].means[m]);
      // Gaussian log-likelihood without the term -(kBands / 2) * ln(2 * pi), which is the same for
      // each class and cannot change the order. No class weights enter.
      const double g = -0.5 * stats[c].lnDet - 0.5 * q;
      // The strict comparison gives a tie to the class that comes first.
      if (g > best) best = g, want = kValues[c];
    }
    ASSERT_TRUE(grid.valid[i]) << i;
    // Two separate checks: this one demands exact agreement with the likelihood computed here,
    // while agree below counts matches with the generated classes, where some overlap is allowed.
    ASSERT_EQ(grid.cells[i], want) << "cell " << i;
    ++counted;
    ++perClass[want];
    agree += grid.cells[i] == cls_[i];
  }
  // With 3430 counted cells the bound is 3430 * 95 / 100 = 3258, so at least 3259 must match.
  EXPECT_GT(agree, counted * 95 / 100) << "the known classes are recovered";

  // One row per class in file order: its name, colour and classified cells.
  auto* ds = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
  ASSERT_NE(ds, nullptr);
  // The table belongs to the dataset, so the checks on it have to come before GDALClose.
  const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(rat, nullptr);
  ASSERT_EQ(rat->GetRowCount(), 3);
  std::vector<std::string> names;
  for (int c = 0; c < rat->GetColumnCount(); ++c) names.push_back(rat->GetNameOfCol(c));
  // The order is checked exactly because the reads below address columns by number: 1 is the name,
  // 2 to 4 the colour, 5 the count.
  EXPECT_EQ(names, (std::vector<std::string>{"Value", "Classname", "Red", "Green", "Blue", "Count"}));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(rat->GetValueAsInt(row, 0), kValues[static_cast<size_t>(row)]);
    // Count covers classified cells only; the 70 cells of row 0 belong to no class.
    EXPECT_EQ(rat->GetValueAsInt(row, 5), perClass[kValues[static_cast<size_t>(row)]]) << "row " << row;
    for (int band = 2; band <= 4; ++band) {
      EXPECT_GE(rat->GetValueAsInt(row, band), 0) << "a class without colour takes one of the palette";
      EXPECT_LE(rat->GetValueAsInt(row, band), 255);
    }
  }
  EXPECT_STREQ(rat->GetValueAsString(0, 1), "water");
  // Column 3 is green, the 10 of the "water" record: a given colour is kept and not replaced from
  // the palette.
  EXPECT_EQ(rat->GetValueAsInt(0, 3), 10);
  EXPECT_STREQ(rat->GetValueAsString(1, 1), "");
  GDALClose(ds);
}

TEST_F(ClassifyRasterTool, RefusesAMissingDefinitionOrAnotherBandCountAndLeavesNoOutput) {
  std::vector<pixmere::MlcClassStats> stats;
  const std::string qcd = WriteDefinition(&stats);
  // Three bands of the four.
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen((dir_ / "image.tif").c_str(), GA_ReadOnly));
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* three = drv->Create((dir_ / "three.tif").c_str(), kW, kH, 3, GDT_Byte, nullptr);
  double gt[6];
  src->GetGeoTransform(gt);
  three->SetGeoTransform(gt);
  std::vector<uint8_t> band(kW * kH);
  for (int b = 1; b <= 3; ++b) {
    ASSERT_EQ(src->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, kW, kH, band.data(), kW, kH, GDT_Byte, 0, 0), CE_None);
    ASSERT_EQ(three->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, kW, kH, band.data(), kW, kH, GDT_Byte, 0, 0), CE_None);
  }
  // Closed before the runs below, so that the program finds three.tif complete.
  GDALClose(three);
  GDALClose(src);
  struct Case {
    const char* name;
    // says is a piece of text the refusal must contain: the name of the missing file, or the band
    // count found.
    std::string raster, definition, says;
  } cases[] = {
      {"missing definition", dir_ / "image.tif", dir_ / "none.qcd", "none.qcd"},
      {"three bands for four", dir_ / "three.tif", qcd, "3 bands"},
  };
  for (const auto& cs : cases) {
    // Each case has its own output name, so a file left by one cannot affect the check of the
    // other.
    const std::string out = dir_ / (std::string("out-") + cs.name + ".tif");
    auto r = Gpzu({"run", "ClassifyRaster", "in_raster=" + cs.raster, "in_classifier_definition=" + cs.definition,
                   "out_raster_dataset=" + out});
    EXPECT_NE(r.exit, 0) << cs.name;
    EXPECT_NE((r.out + r.err).find(cs.says), std::string::npos) << cs.name << ": " << r.out << r.err;
    EXPECT_FALSE(fs::exists(out)) << cs.name;
  }
}

// An existing output is kept unless the run may overwrite it; then the new
// raster replaces it whole and nothing of the run is left beside it.
TEST_F(ClassifyRasterTool, ReplacesAnExistingOutputOnlyWhenOverwriting) {
  std::vector<pixmere::MlcClassStats> stats;
  const std::string qcd = WriteDefinition(&stats);
  const std::string out = dir_ / "classes.tif";
  // The old output has a single cell and a new one 3500, so the cell count tells which file is
  // there.
  ASSERT_TRUE(gpzu::test::WriteGrid(out, 1, 1, GDT_Byte, {7}));
  const std::vector<std::string> run = {"run", "ClassifyRaster", "in_raster=" + (dir_ / "image.tif"),
                                        "in_classifier_definition=" + qcd, "out_raster_dataset=" + out};
  auto r = Gpzu(run);
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("already exists"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(gpzu::test::ReadGrid(out).cells.size(), 1u) << "the refused run left the old output";
  // Both ways of allowing the overwrite are tried, the option and the environment setting. The
  // second run replaces the output of the first.
  for (const std::vector<std::string>& on : {std::vector<std::string>{"--overwrite"},
                                             std::vector<std::string>{"--env", "overwriteOutput=true"}}) {
    // A fresh copy each time, so the second run does not inherit --overwrite from the first.
    std::vector<std::string> words = run;
    words.insert(words.end(), on.begin(), on.end());
    r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(gpzu::test::ReadGrid(out).cells.size(), static_cast<size_t>(kW * kH));
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
