// How the engine stores an output: its blocks are compressed once each,
// whatever rows it evaluates at a time, so a file written a few rows at a
// time is no larger than one written a tile row at a time; its pyramid
// levels, taken from the cells it wrote, are GDAL's nearest ones.
#include "raster_fixture.h"

#include "platform/host/data/raster_output.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace quor::raster::testing {
namespace {

class OutputStorageTest : public RasterTest {};

TEST_F(OutputStorageTest, BlocksAreCompressedOnceWhateverTheRowsEvaluated) {
  const std::vector<std::string> tiled = {"TILED=YES", "COMPRESS=DEFLATE"};
  auto write = [&](const std::string& name, int32_t blockRows, int threads) {
    EvaluateSpec spec;
    spec.outType = PixelType::F32;
    spec.output = {Path(name), "GTiff", tiled};
    spec.output.keepStatistics = false;
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const double k = static_cast<double>(w.firstCell + static_cast<int64_t>(i));
        out.values[i] = std::floor(std::sin(k * 0.37) * 1000.0) + std::fmod(k, 13.0) * 0.25;
      }
    };
    RunOptions options = OptionsOnGrid(700, 600, threads, blockRows);
    EvaluateBlocks(spec, options);
    return std::filesystem::file_size(Path(name));
  };
  const auto whole = write("whole.tif", 256, 1);
  struct Case {
    const char* name;
    int32_t rows;
    int threads;
  } cases[] = {{"seven rows", 7, 1}, {"seven rows, four threads", 7, 4}, {"one row", 1, 2}, {"300 rows", 300, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = write(std::string(c.name) + ".tif", c.rows, c.threads);
    EXPECT_LE(static_cast<double>(size), static_cast<double>(whole) * 1.02) << whole;
    EXPECT_EQ(Read(Path(std::string(c.name) + ".tif")).cells, Read(Path("whole.tif")).cells);
  }
}

// With the whole output held for its statistics, whole rows of blocks go
// to the file as they are done, by one worker at a time while the others
// evaluate: every block is stored once, with its cells, in the file's order
// of rows and columns, whatever the threads and rows evaluated at a time.
TEST_F(OutputStorageTest, HeldOutputsStoreEveryBlockOnceInOrder) {
  auto value = [](int64_t k) { return static_cast<float>(std::fmod(static_cast<double>(k) * 0.61, 977.0) - 300.0); };
  auto write = [&](const std::string& name, const std::vector<std::string>& co, int32_t blockRows, int threads) {
    EvaluateSpec spec;
    spec.outType = PixelType::F32;
    spec.output = {Path(name), "GTiff", co};
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = value(w.firstCell + static_cast<int64_t>(i));
    };
    RunOptions options = OptionsOnGrid(700, 1100, threads, blockRows);
    EvaluateBlocks(spec, options);
  };
  std::vector<double> expected(700 * 1100);
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = value(static_cast<int64_t>(k));
  const std::vector<std::string> raw = {"TILED=YES", "COMPRESS=NONE"}, deflate = {"TILED=YES", "COMPRESS=DEFLATE"};
  struct Case {
    const char* name;
    const std::vector<std::string>* co;
    int32_t rows;
    int threads;
  } cases[] = {{"raw, one thread", &raw, 256, 1},        {"raw, three rows, eight threads", &raw, 3, 8},
               {"raw, one row, four threads", &raw, 1, 4}, {"deflate, seven rows, six threads", &deflate, 7, 6},
               {"deflate, 300 rows, three threads", &deflate, 300, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".tif");
    write(std::string(c.name) + ".tif", *c.co, c.rows, c.threads);
    EXPECT_EQ(Read(path).cells, expected);
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    int bw = 0, bh = 0;
    band->GetBlockSize(&bw, &bh);
    long long last = -1;
    for (int by = 0; by * bh < 1100; ++by)
      for (int bx = 0; bx * bw < 700; ++bx) {
        const char* at = band->GetMetadataItem(CPLSPrintf("BLOCK_OFFSET_%d_%d", bx, by), "TIFF");
        ASSERT_NE(at, nullptr) << bx << " " << by;
        const long long offset = std::atoll(at);
        EXPECT_GT(offset, last) << "block " << bx << " " << by << " is stored before the one ahead of it";
        last = offset;
      }
    GDALClose(ds);
  }
}

// Reads a band's cells as doubles.
std::vector<double> CellsOf(GDALRasterBand& band) {
  std::vector<double> v(static_cast<size_t>(band.GetXSize()) * static_cast<size_t>(band.GetYSize()));
  EXPECT_EQ(band.RasterIO(GF_Read, 0, 0, band.GetXSize(), band.GetYSize(), v.data(), band.GetXSize(), band.GetYSize(),
                          GDT_Float64, 0, 0),
            CE_None);
  return v;
}

// The levels of every cell type, odd sizes (levels that do not halve
// evenly), NoData cells, uncompressed and compressed: each level cell is the
// very base cell GDAL's nearest resampling picks (shown by GDAL's levels of
// a raster of cell numbers on the same grid), and for the types GDAL
// resamples without rounding, the levels are GDAL's own on a copy of the
// output. GDAL carries 32- and 64-bit cells through 32-bit floats, so its
// levels of those show values the raster does not hold (123456789 as
// 123456792, a NoData of the lowest double as -inf); the levels here hold
// the picked cells as they are.
TEST_F(OutputStorageTest, PyramidLevelsAreTheBaseCellsGdalsNearestPicks) {
  struct Case {
    const char* name;
    int32_t cols, rows;
    PixelType type;
    const char* compression;
    const char* pyramid;
    bool gdalExact;  // GDAL's own levels keep every value of the type
  } cases[] = {{"F32 613 x 387", 613, 387, PixelType::F32, "DEFLATE", "PYRAMIDS 5", true},
               {"U8 1000 x 37", 1000, 37, PixelType::U8, "NONE", "PYRAMIDS -1", true},
               {"S16 301 x 301", 301, 301, PixelType::S16, "LZW", "PYRAMIDS 4 NEAREST", true},
               {"S8 777 x 5", 777, 5, PixelType::S8, "DEFLATE", "PYRAMIDS 3", true},
               {"F64 9 x 700", 9, 700, PixelType::F64, "DEFLATE", "", false},
               {"S32 515 x 259", 515, 259, PixelType::S32, "NONE", "PYRAMIDS 6", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::RasterOutputSettings settings;
    settings.compression = c.compression;
    settings.pyramid = c.pyramid;
    data::SetRunRasterOutputSettings(settings);
    EvaluateSpec spec;
    spec.outType = c.type;
    spec.output = Out(std::string(c.name) + ".tif");
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const int64_t k = w.firstCell + static_cast<int64_t>(i);
        out.values[i] = static_cast<double>((k * 7919) % 251) - 100 + (k % 3 == 0 ? 123456789.125 : 0);
        out.valid[i] = k % 11 != 4;
      }
    };
    RunOptions options = OptionsOnGrid(c.cols, c.rows, 3);
    EvaluateBlocks(spec, options);
    data::SetRunRasterOutputSettings({});

    const std::vector<int> factors = data::OverviewFactors(c.cols, c.rows, *data::ParsePyramidSetting(c.pyramid));
    ASSERT_FALSE(factors.empty());
    // GDAL's nearest levels of the cell numbers, and of a copy of the output.
    const std::string numbers = Path(std::string(c.name) + " numbers.tif");
    GDALDataset* index = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(numbers.c_str(), c.cols, c.rows, 1,
                                                                                 GDT_Float32, nullptr);
    ASSERT_NE(index, nullptr);
    std::vector<float> k(static_cast<size_t>(c.cols) * static_cast<size_t>(c.rows));
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<float>(i);
    ASSERT_EQ(index->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, c.cols, c.rows, k.data(), c.cols, c.rows, GDT_Float32,
                                                0, 0),
              CE_None);
    std::vector<int> f = factors;
    ASSERT_EQ(index->BuildOverviews("NEAREST", static_cast<int>(f.size()), f.data(), 0, nullptr, nullptr, nullptr),
              CE_None);
    const std::string theirs = Path(std::string(c.name) + " by GDAL.tif");
    std::filesystem::copy_file(spec.output.path, theirs);
    GDALDataset* ref = static_cast<GDALDataset*>(GDALOpen(theirs.c_str(), GA_Update));
    GDALDataset* got = static_cast<GDALDataset*>(GDALOpen(spec.output.path.c_str(), GA_ReadOnly));
    ASSERT_TRUE(ref && got);
    ASSERT_EQ(ref->BuildOverviews("NONE", 0, nullptr, 0, nullptr, nullptr, nullptr), CE_None);
    ASSERT_EQ(ref->BuildOverviews("NEAREST", static_cast<int>(f.size()), f.data(), 0, nullptr, nullptr, nullptr),
              CE_None);
    GDALRasterBand* gb = got->GetRasterBand(1);
    ASSERT_EQ(gb->GetOverviewCount(), static_cast<int>(factors.size()));
    const std::vector<double> base = CellsOf(*gb);
    for (int i = 0; i < gb->GetOverviewCount(); ++i) {
      const std::vector<double> ours = CellsOf(*gb->GetOverview(i));
      const std::vector<double> picks = CellsOf(*index->GetRasterBand(1)->GetOverview(i));
      ASSERT_EQ(ours.size(), picks.size()) << "level " << i;
      for (size_t j = 0; j < ours.size(); ++j)
        ASSERT_EQ(ours[j], base[static_cast<size_t>(picks[j])]) << "level " << i << " cell " << j;
      if (c.gdalExact) {
        EXPECT_EQ(ours, CellsOf(*ref->GetRasterBand(1)->GetOverview(i))) << "level " << i;
      }
    }
    GDALClose(index);
    GDALClose(ref);
    GDALClose(got);
  }
}

}  // namespace
}  // namespace quor::raster::testing
