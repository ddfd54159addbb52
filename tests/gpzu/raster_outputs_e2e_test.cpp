// How raster outputs are stored, through the gpzu program and read back
// with GDAL: tiled and compressed by default with the predictor of the cell
// type, the compression setting's words, the pyramid setting's levels and
// resampling, and formats the host does not write refused before the run.
// The host's types first: GDAL defines TRUE and FALSE.
#include "platform/host/data/drivers.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_features.h"
#include "tests/support/write_grid.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

// What GDAL says of a written raster.
struct Stored {
  bool opened = false;
  std::string compression, predictor;
  int blockX = 0, blockY = 0;
  std::vector<int> overviewWidths;
  std::vector<double> firstOverview;  // its cells, row by row
};

Stored ReadStored(const fs::path& file) {
  Stored s;
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (!ds) return s;
  s.opened = true;
  const char* c = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
  s.compression = c ? c : "";
  const char* p = ds->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE");
  s.predictor = p ? p : "";
  GDALRasterBand* band = ds->GetRasterBand(1);
  band->GetBlockSize(&s.blockX, &s.blockY);
  for (int i = 0; i < band->GetOverviewCount(); ++i) s.overviewWidths.push_back(band->GetOverview(i)->GetXSize());
  if (band->GetOverviewCount() > 0) {
    GDALRasterBand* o = band->GetOverview(0);
    s.firstOverview.resize(static_cast<size_t>(o->GetXSize()) * o->GetYSize());
    if (o->RasterIO(GF_Read, 0, 0, o->GetXSize(), o->GetYSize(), s.firstOverview.data(), o->GetXSize(),
                    o->GetYSize(), GDT_Float64, 0, 0, nullptr) != CE_None)
      s.firstOverview.clear();
  }
  GDALClose(ds);
  return s;
}

class GpzuRasterOutputs : public testing::Test {
 protected:
  GpzuRasterOutputs() {
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    fs::create_directories(dir_ / "tmp");
    // A checkerboard of 0 and 10 on 600 x 600 cells: large enough for two
    // default pyramid levels (300 and 150 across), and one whose nearest
    // and bilinear overviews differ; and a small integer ramp.
    const gpzu::test::GridPlace place({0, 10, 0, 6000, 0, -10}, std::nullopt, "EPSG:32616");
    std::vector<double> board(600 * 600), ramp(100);
    for (int r = 0; r < 600; ++r)
      for (int c = 0; c < 600; ++c) board[static_cast<size_t>(r) * 600 + c] = (r + c) % 2 ? 10 : 0;
    for (int i = 0; i < 100; ++i) ramp[i] = i;
    EXPECT_TRUE(gpzu::test::WriteGrid(P("board.tif"), 600, 600, GDT_Int32, board, place));
    EXPECT_TRUE(gpzu::test::WriteGrid(P("ramp.tif"), 10, 10, GDT_Int32, ramp, place));
  }
  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", (dir_ / "tmp").string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }
  // Plus of the board and a constant, with these settings.
  gpzu::test::ProgramResult Plus(const std::string& out, const std::string& constant,
                                 const std::vector<std::string>& settings = {}) {
    std::vector<std::string> words = {"run", "Plus", "in_raster_or_constant1=" + P("board.tif"),
                                      "in_raster_or_constant2=" + constant, "out_raster=" + P(out)};
    for (const std::string& s : settings) words.insert(words.end(), {"--env", s});
    return Gpzu(words);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  std::set<std::string> Outputs() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (!std::set<std::string>{"registry.json", "registry.json.lock", "stdout", "stderr", "tmp", "board.tif", "ramp.tif"}.count(n))
        names.insert(n);
    }
    return names;
  }

  gpzu::test::ScratchFolder scratch_;
  fs::path dir_;
};

// With no setting an output is tiled, DEFLATE-compressed with the predictor
// of its cells (horizontal differencing for integers, floating point for
// floats) and has the default pyramids; the statistics stay beside it.
TEST_F(GpzuRasterOutputs, DefaultOutputIsTiledCompressedWithPyramids) {
  struct Case {
    const char* constant;
    const char* predictor;
  } cases[] = {{"1", "2"}, {"1.5", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constant);
    const std::string out = std::string("plus_") + c.predictor + ".tif";
    auto r = Plus(out, c.constant);
    ASSERT_EQ(r.exit, 0) << r.err;
    const Stored s = ReadStored(dir_ / out);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.compression, "DEFLATE");
    EXPECT_EQ(s.predictor, c.predictor);
    EXPECT_EQ(s.blockX, 256);
    EXPECT_EQ(s.blockY, 256);
    EXPECT_EQ(s.overviewWidths, (std::vector<int>{300, 150}));
    EXPECT_TRUE(fs::exists(dir_ / (out + ".aux.xml")));
  }
}

// Each word of the compression setting gives its codec; NONE none.
TEST_F(GpzuRasterOutputs, CompressionSettingChoosesTheCodec) {
  struct Case {
    const char* word;
    const char* stored;
  } cases[] = {{"NONE", ""}, {"LZW", "LZW"}, {"DEFLATE", "DEFLATE"}, {"zstd", "ZSTD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string out = std::string("c_") + c.word + ".tif";
    auto r = Plus(out, "1", {std::string("compression=") + c.word});
    ASSERT_EQ(r.exit, 0) << r.err;
    const Stored s = ReadStored(dir_ / out);
    EXPECT_EQ(s.compression, c.stored);
    EXPECT_EQ(s.blockX, 256);
  }
}

// A word the setting does not take ends the command before the run, with
// the words it takes.
TEST_F(GpzuRasterOutputs, BadSettingWordsAreRefusedBeforeTheRun) {
  const char* settings[] = {"compression=JPEG2000", "pyramid=PYRAMIDS FAST", "pyramid=SOME"};
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    auto r = Plus("bad.tif", "1", {setting});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.tif"));
  }
  auto r = Plus("bad.tif", "1", {"compression=JPEG2000"});
  EXPECT_NE(r.err.find("DEFLATE (the default), ZSTD, LZW or NONE"), std::string::npos) << r.err;
}

// The pyramid setting: none, a count of levels, the first skipped, and the
// resampling it names (nearest keeps the board's 0 and 10, bilinear mixes
// them).
TEST_F(GpzuRasterOutputs, PyramidSettingBuildsTheLevelsItSays) {
  struct Case {
    const char* setting;
    std::vector<int> widths;
    bool mixed;
  } cases[] = {
      {"pyramid=NONE", {}, false},
      {"pyramid=PYRAMIDS 0", {}, false},
      {"pyramid=PYRAMIDS 1", {300}, false},
      {"pyramid=PYRAMIDS 3 NEAREST", {300, 150, 75}, false},
      {"pyramid=PYRAMIDS -1 NEAREST DEFAULT 75 SKIP_FIRST", {150}, false},
      {"pyramid=PYRAMIDS -1 BILINEAR", {300, 150}, true},
      {"pyramid=pyramids -1 cubic lz77", {300, 150}, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string out = "p" + std::to_string(k++) + ".tif";
    auto r = Plus(out, "0", {c.setting});
    ASSERT_EQ(r.exit, 0) << r.err;
    const Stored s = ReadStored(dir_ / out);
    EXPECT_EQ(s.overviewWidths, c.widths);
    if (c.widths.empty()) continue;
    ASSERT_FALSE(s.firstOverview.empty());
    bool mixed = false;
    for (double v : s.firstOverview) mixed = mixed || (v != 0 && v != 10);
    EXPECT_EQ(mixed, c.mixed);
  }
}

// An output made through the data model (the viewshed's, put in place by
// its own commit) is stored and given pyramids as the engine's are.
TEST_F(GpzuRasterOutputs, DataModelOutputsFollowTheSettingsToo) {
  gpzu::test::WriteFeatures(P("tower.shp"), wkbPoint, 32616, {"POINT (3005 3005)"});
  struct Case {
    std::vector<std::string> settings;
    const char* compression;
    std::vector<int> widths;
  } cases[] = {
      {{}, "DEFLATE", {300, 150}},
      {{"--env", "pyramid=NONE", "--env", "compression=ZSTD"}, "ZSTD", {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "seen" + std::to_string(k++) + ".tif";
    SCOPED_TRACE(out);
    std::vector<std::string> words = {"run", "Viewshed2", "in_raster=" + P("board.tif"),
                                      "in_observer_features=" + P("tower.shp"), "out_raster=" + P(out)};
    words.insert(words.end(), c.settings.begin(), c.settings.end());
    auto r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.err;
    const Stored s = ReadStored(dir_ / out);
    EXPECT_EQ(s.compression, c.compression);
    EXPECT_EQ(s.blockX, 256);
    EXPECT_EQ(s.overviewWidths, c.widths);
  }
}

// A raster no larger than a pyramid tile gets none by default.
TEST_F(GpzuRasterOutputs, SmallRasterGetsNoPyramids) {
  auto r = Gpzu({"run", "Plus", "in_raster_or_constant1=" + P("ramp.tif"), "in_raster_or_constant2=1",
                 "out_raster=" + P("small.tif")});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Stored s = ReadStored(dir_ / "small.tif");
  EXPECT_EQ(s.compression, "DEFLATE");
  EXPECT_TRUE(s.overviewWidths.empty());
}

// A format GDAL writes only as a copy of a finished raster is written
// through one, with its side files in place and nothing left beside it; a
// cell type the format cannot hold is refused with what to write instead.
TEST_F(GpzuRasterOutputs, FormatsWrittenByCopyGoThroughOne) {
  struct Case {
    const char* tool;
    const char* out;
    const char* driver;
    std::set<std::string> files;
  } cases[] = {
      {"Plus", "out.asc", "AAIGrid", {"out.asc", "out.prj", "out.asc.aux.xml"}},
      {"GreaterThan", "out.png", "PNG", {"out.png", "out.png.aux.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = Gpzu({"run", c.tool, "in_raster_or_constant1=" + P("ramp.tif"), "in_raster_or_constant2=50",
                   "out_raster=" + P(c.out)});
    ASSERT_EQ(r.exit, 0) << r.err;
    GDALDataset* ds = GDALDataset::Open(P(c.out).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetDriver()->GetDescription(), c.driver);
    double cells[100];
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 10, 10, cells, 10, 10, GDT_Float64, 0, 0, nullptr), CE_None);
    GDALClose(ds);
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(cells[i], std::string(c.tool) == "Plus" ? i + 50 : (i > 50 ? 1 : 0)) << i;
    EXPECT_EQ(Outputs(), c.files);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    for (const std::string& f : c.files) fs::remove(dir_ / f);
  }
  auto r = Gpzu({"run", "Plus", "in_raster_or_constant1=" + P("ramp.tif"), "in_raster_or_constant2=1",
                 "out_raster=" + P("int.png")});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("PNG does not hold"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".tif"), std::string::npos) << r.err;
  EXPECT_EQ(Outputs(), std::set<std::string>{});
}

// A GeoPackage raster is refused before the run with what to write
// instead, not with GDAL's complaint halfway; nothing is left.
TEST_F(GpzuRasterOutputs, GeoPackageRasterIsRefusedBeforeTheRun) {
  auto r = Gpzu({"run", "Plus", "in_raster_or_constant1=" + P("ramp.tif"), "in_raster_or_constant2=1",
                 "out_raster=" + P("out.gpkg")});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("parameter out_raster"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gdal_translate -of GPKG"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("progress"), std::string::npos) << r.err;
  EXPECT_EQ(Outputs(), std::set<std::string>{});
}


// Every pyramid level's cells, row by row, level after level.
std::vector<std::vector<double>> LevelCells(GDALRasterBand& band) {
  std::vector<std::vector<double>> levels;
  for (int i = 0; i < band.GetOverviewCount(); ++i) {
    GDALRasterBand* o = band.GetOverview(i);
    std::vector<double> cells(static_cast<size_t>(o->GetXSize()) * o->GetYSize());
    if (o->RasterIO(GF_Read, 0, 0, o->GetXSize(), o->GetYSize(), cells.data(), o->GetXSize(), o->GetYSize(),
                    GDT_Float64, 0, 0, nullptr) != CE_None)
      cells.clear();
    levels.push_back(std::move(cells));
  }
  return levels;
}

// A data-model output whose statistics the tool gathers (the weighted sum's)
// has the pyramids and statistics GDAL makes of its written cells, for the
// nearest levels taken from the cells read for the statistics and for the
// other resamplings built from the file alike.
TEST_F(GpzuRasterOutputs, DataModelPyramidsAndStatisticsAreGdalsOfTheWrittenCells) {
  struct Case {
    const char* setting;  // nullptr: the default
    const char* resampling;
    std::vector<int> factors;
  } cases[] = {
      {nullptr, "NEAREST", {2, 4}},
      {"pyramid=PYRAMIDS 1 NEAREST", "NEAREST", {2}},
      {"pyramid=PYRAMIDS -1 BILINEAR", "BILINEAR", {2, 4}},
      {"pyramid=NONE", "NEAREST", {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "sum" + std::to_string(k++) + ".tif";
    SCOPED_TRACE(c.setting ? c.setting : "default");
    std::vector<std::string> words = {"run", "WeightedSum", "in_rasters=" + P("board.tif") + " VALUE 0.5",
                                      "out_raster=" + P(out)};
    if (c.setting) words.insert(words.end(), {"--env", c.setting});
    auto r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.err;

    GDALDataset* ds = GDALDataset::Open(P(out).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    const auto levels = LevelCells(*band);
    double stored[4] = {};
    const bool hasStats = band->GetStatistics(FALSE, FALSE, &stored[0], &stored[1], &stored[2], &stored[3]) == CE_None;
    // The reference: a copy of the base cells without levels, given GDAL's
    // own levels and exact statistics.
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* copy = tiff->CreateCopy(P("ref_" + out).c_str(), ds, FALSE, nullptr, nullptr, nullptr);
    GDALClose(ds);
    ASSERT_NE(copy, nullptr);
    std::vector<int> factors = c.factors;
    if (!factors.empty())
      ASSERT_EQ(copy->BuildOverviews(c.resampling, static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                                     nullptr, nullptr),
                CE_None);
    GDALRasterBand* ref = copy->GetRasterBand(1);
    double exact[4] = {};
    ASSERT_EQ(ref->ComputeStatistics(FALSE, &exact[0], &exact[1], &exact[2], &exact[3], nullptr, nullptr), CE_None);
    EXPECT_EQ(levels, LevelCells(*ref));
    ASSERT_TRUE(hasStats);
    EXPECT_DOUBLE_EQ(stored[0], exact[0]);
    EXPECT_DOUBLE_EQ(stored[1], exact[1]);
    EXPECT_NEAR(stored[2], exact[2], 1e-9);
    EXPECT_NEAR(stored[3], exact[3], 1e-9);
    GDALClose(copy);
  }
}

}  // namespace
