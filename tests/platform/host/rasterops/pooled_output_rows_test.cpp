// An uncompressed output without levels is written a row of stored blocks
// at a time from buffers reused across rows: every cell must land where it
// belongs whatever the blocks, the workers and the evaluated rows, the parts
// of edge blocks outside the grid must hold NoData (not what a reused buffer
// held before), the stored statistics must be GDAL's own count of the file,
// and a pass that fails or is cancelled part way must leave nothing behind.
#include "raster_fixture.h"
#include "tests/support/stored_statistics.h"

#include "platform/host/data/raster_output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/resource.h>

namespace quor::raster::testing {
namespace {

using P = PixelType;

class PooledOutputRowsTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    data::RasterOutputSettings settings;
    settings.compression = "NONE";
    settings.pyramid = "NONE";
    data::SetRunRasterOutputSettings(settings);
  }
  void TearDown() override { data::SetRunRasterOutputSettings({}); }
};

// The cell k of a grid: NoData at every eleventh, else a value that the
// type holds exactly, distinct from its neighbours.
double CellValue(P type, int64_t k) {
  switch (type) {
    case P::U8: return static_cast<double>(k * 37 % 250);
    case P::S8: return static_cast<double>(k * 37 % 250) - 125;
    case P::S16: return static_cast<double>(k * 7919 % 60000) - 30000;
    case P::F32: return static_cast<double>(static_cast<float>(std::sin(static_cast<double>(k) * 0.37) * 1e4 + 1e-3 * k));
    default: return std::sin(static_cast<double>(k) * 0.37) * 1e4 + 1e-7 * static_cast<double>(k);
  }
}
bool CellValid(int64_t k) { return k % 11 != 3; }

TEST_F(PooledOutputRowsTest, EveryCellLandsInItsPlaceAndEdgeBlocksArePaddedWithNoData) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    P type;
    int cols, rows, threads, blockRows;
  };
  const Case cases[] = {
      // Evaluated blocks of 3 rows cross the tiles' rows; tiles cut at both edges.
      {"tiles cut at both edges", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F32, 45, 50, 4, 3},
      // An evaluated block spans five stored rows.
      {"strips of one row", {"TILED=NO", "BLOCKYSIZE=1"}, P::S16, 37, 29, 8, 5},
      {"strips of four rows", {"TILED=NO", "BLOCKYSIZE=4"}, P::U8, 30, 31, 3, 7},
      {"whole tiles only", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F64, 64, 48, 8, 16},
      {"one worker", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::S8, 33, 17, 1, 2},
      // Many more rows of tiles than are held at once: the buffers are
      // reused, and a reused one must not carry its cells into the next row.
      {"many rows of tiles", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F32, 70, 900, 8, 5},
      {"the default blocks", {}, P::F32, 700, 1100, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".tif");
    EvaluateSpec spec;
    spec.outType = c.type;
    spec.outNoData = c.type == P::S8 ? -128.0 : c.type == P::U8 ? 255.0 : -32768.0;
    spec.output = {path, "GTiff", c.options};
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const int64_t k = w.firstCell + static_cast<int64_t>(i);
        out.valid[i] = CellValid(k);
        out.values[i] = CellValue(c.type, k);
      }
    };
    RunOptions options = OptionsOnGrid(c.cols, c.rows, c.threads, c.blockRows);
    EvaluateBlocks(spec, options);

    const ReadBack r = Read(path);
    ASSERT_EQ(r.cells.size(), static_cast<size_t>(c.cols) * static_cast<size_t>(c.rows));
    ASSERT_TRUE(r.noData.has_value());
    size_t wrong = 0;
    for (size_t k = 0; k < r.cells.size(); ++k) {
      const double want = CellValid(static_cast<int64_t>(k)) ? CellValue(c.type, static_cast<int64_t>(k)) : ND;
      if (r.cells[k] != want && ++wrong <= 3) ADD_FAILURE() << "cell " << k << ": " << r.cells[k] << " not " << want;
    }
    EXPECT_EQ(wrong, 0u);

    // The stored blocks at the right edge, beside the grid (the rows below
    // the grid GDAL fills itself).
    auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand& band = *ds->GetRasterBand(1);
    int bw = 0, bh = 0;
    band.GetBlockSize(&bw, &bh);
    if (bw < c.cols) {
      const int bx = (c.cols - 1) / bw, down = (c.rows + bh - 1) / bh;
      std::vector<double> block(static_cast<size_t>(bw) * static_cast<size_t>(bh));
      std::vector<std::byte> raw(block.size() * static_cast<size_t>(GDALGetDataTypeSizeBytes(GdalType(c.type))));
      size_t unpadded = 0;
      for (int by = 0; by < down; ++by) {
        ASSERT_EQ(band.ReadBlock(bx, by, raw.data()), CE_None);
        GDALCopyWords64(raw.data(), GdalType(c.type), GDALGetDataTypeSizeBytes(GdalType(c.type)), block.data(),
                        GDT_Float64, 8, static_cast<GPtrDiff_t>(block.size()));
        for (int y = 0; y < bh && by * bh + y < c.rows; ++y)
          for (int x = c.cols - bx * bw; x < bw; ++x) {
            double v = block[static_cast<size_t>(y) * bw + x];
            // Signed bytes travel as bytes.
            if (c.type == P::S8) v = static_cast<int8_t>(static_cast<uint8_t>(v));
            if (v != *r.noData && ++unpadded <= 3) ADD_FAILURE() << "block " << by << ", row " << y << ": " << v;
          }
      }
      EXPECT_EQ(unpadded, 0u);
    }
    GDALClose(ds);
    gpzu::test::ExpectGdalsStoredStatistics(path);
  }
}

TEST_F(PooledOutputRowsTest, AFailedOrCancelledPassLeavesNoOutputBehind) {
  struct Case {
    const char* name;
    int failAtRow;    // the kernel throws from this row on; -1: never
    int cancelAfter;  // the run is cancelled after this many asks; -1: never
    bool cutInput;    // the input file is cut short: a later read fails
    HRESULT hr;
    int threads;
  };
  const Case cases[] = {
      {"kernel fails on many workers", 600, -1, false, E_FAIL, 8},
      {"kernel fails on one worker", 600, -1, false, E_FAIL, 1},
      {"cancelled part way on many workers", -1, 40, false, E_ABORT, 8},
      {"cancelled part way on one worker", -1, 40, false, E_ABORT, 1},
      {"a later read fails", -1, -1, true, E_FAIL, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files()) std::filesystem::remove_all(dir_ / f);
    const int cols = 90, rows = 1000;
    std::vector<double> cells(static_cast<size_t>(cols) * rows, 2.0);
    const std::string in = Make("in.tif", P::F32, cols, rows, cells);
    if (c.cutInput) std::filesystem::resize_file(in, std::filesystem::file_size(in) * 2 / 3);
    EvaluateSpec spec;
    spec.inputs = {Operand::Raster(in)};
    spec.outType = P::F32;
    spec.output = {Path("out.tif"), "GTiff", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock> ins, OutputBlock out) {
      if (c.failAtRow >= 0 && w.row0 + w.rows > c.failAtRow) throw OpError(E_FAIL, "the kernel failed");
      for (size_t i = 0; i < w.Count(); ++i) {
        out.values[i] = ins[0].values[i] + 1;
        out.valid[i] = ins[0].valid[i];
      }
    };
    std::atomic<int> asks{0};
    RunOptions options;
    options.threads = c.threads;
    options.blockRows = 4;
    if (c.cancelAfter >= 0) options.cancelled = [&] { return ++asks > c.cancelAfter; };
    try {
      EvaluateBlocks(spec, options);
      ADD_FAILURE() << "the pass succeeded";
    } catch (const OpError& e) {
      EXPECT_EQ(e.hr(), c.hr) << e.what();
    }
    // Only the input is left: no output, no temporary, no side file.
    EXPECT_EQ(Files(), std::vector<std::string>{"in.tif"});
  }
}

}  // namespace
}  // namespace quor::raster::testing

namespace quor::raster::testing {
namespace {

TEST_F(PooledOutputRowsTest, BlocksWaitingForRoomLeaveWhenThePassFails) {
  // The first block holds up the first row while the other workers run far
  // ahead and wait for room in the pool; it then fails: the pass must end
  // with its error, not wait for ever, and leave nothing behind.
  const int cols = 90, rows = 1000, threads = 8;
  const std::string in = Make("in.tif", P::F32, cols, rows, std::vector<double>(size_t{cols} * rows, 1.0));
  std::mutex m;
  std::condition_variable changed;
  int farDone = 0;
  EvaluateSpec spec;
  spec.inputs = {Operand::Raster(in)};
  spec.outType = P::F32;
  spec.output = {Path("out.tif"), "GTiff", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
  spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
    if (w.row0 == 0) {
      std::unique_lock lock(m);
      // Bounded, so that an engine that never lets them go ahead still ends.
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return farDone >= threads - 1; });
      throw OpError(E_FAIL, "the first block failed");
    }
    for (size_t i = 0; i < w.Count(); ++i) out.values[i] = 1, out.valid[i] = 1;
    // Eight rows of blocks on: as far as the pool holds while the first row
    // is not written, where a block waits.
    if (w.row0 >= 8 * 16) {
      std::lock_guard lock(m);
      ++farDone;
      changed.notify_all();
    }
  };
  RunOptions options;
  options.threads = threads;
  options.blockRows = 4;
  try {
    EvaluateBlocks(spec, options);
    ADD_FAILURE() << "the pass succeeded";
  } catch (const OpError& e) {
    EXPECT_EQ(e.hr(), E_FAIL);
    EXPECT_STREQ(e.what(), "the first block failed");
  }
  EXPECT_GE(farDone, threads - 1) << "the workers did not run ahead";
  EXPECT_EQ(Files(), std::vector<std::string>{"in.tif"});
}

}  // namespace
}  // namespace quor::raster::testing

namespace quor::raster::testing {
namespace {

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file GDAL itself makes of the same cells: created with the options
// the engine gives it, its tiles written one after another in order, those
// beside and below the grid padded with NoData.
std::string WrittenByGdal(const std::string& path, P type, int cols, int rows, double noData,
                          const std::vector<std::string>& options) {
  std::vector<std::string> given = options;
  if (type == P::S8) given.push_back("PIXELTYPE=SIGNEDBYTE");
  CPLStringList co(data::RasterCreationOptionList("GTiff", GdalType(type), 0, given), TRUE);
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), cols, rows, 1,
                                                                             GdalType(type), co.List());
  EXPECT_NE(ds, nullptr);
  if (!ds) return path;
  const std::array<double, 6> gt = {500000, 30, 0, 4000000, 0, -30};
  ds->SetGeoTransform(const_cast<double*>(gt.data()));
  GDALRasterBand& band = *ds->GetRasterBand(1);
  band.SetNoDataValue(noData);
  int bw = 0, bh = 0;
  band.GetBlockSize(&bw, &bh);
  std::vector<double> tile(static_cast<size_t>(bw) * static_cast<size_t>(bh));
  std::vector<std::byte> stored(tile.size() * static_cast<size_t>(GDALGetDataTypeSizeBytes(GdalType(type))));
  for (int by = 0; by * bh < rows; ++by)
    for (int bx = 0; bx * bw < cols; ++bx) {
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
          const int c = bx * bw + x, r = by * bh + y;
          const int64_t k = int64_t{r} * cols + c;
          double v = c < cols && r < rows && CellValid(k) ? CellValue(type, k) : noData;
          // Signed bytes travel as their bits.
          if (type == P::S8) v = static_cast<uint8_t>(static_cast<int8_t>(v));
          tile[static_cast<size_t>(y) * bw + x] = v;
        }
      GDALCopyWords64(tile.data(), GDT_Float64, 8, stored.data(), GdalType(type),
                      GDALGetDataTypeSizeBytes(GdalType(type)), static_cast<GPtrDiff_t>(tile.size()));
      EXPECT_EQ(band.WriteBlock(bx, by, stored.data()), CE_None);
    }
  GDALClose(ds);
  return path;
}

TEST_F(PooledOutputRowsTest, TheFileIsByteForByteTheOneGdalWritesOfItsTilesInOrder) {
  // The workers write whole rows of tiles themselves, in any order: the
  // file must still be the one GDAL makes writing the tiles in order, and
  // its statistics GDAL's own count of it.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    P type;
    double noData;
    int cols, rows, threads, blockRows;
  };
  const Case cases[] = {
      {"tiles cut at both edges", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F32, -3.4e38, 45, 50, 4, 3},
      {"many rows of tiles on many workers", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F64, -1e300, 70, 900, 8, 5},
      {"one worker", {"BLOCKXSIZE=32", "BLOCKYSIZE=16"}, P::S16, -32768, 100, 70, 1, 0},
      // NoData 1: the first tile GDAL is given to place the others must
      // hold some other cell, or a sparse file would leave it out.
      {"bytes whose NoData is 1", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::U8, 1, 40, 40, 3, 2},
      {"signed bytes", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::S8, -128, 33, 35, 6, 4},
      {"one row of tiles", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}, P::F32, -3.4e38, 64, 10, 4, 1},
      {"a single tile", {"BLOCKXSIZE=64", "BLOCKYSIZE=64"}, P::F32, -3.4e38, 20, 20, 4, 3},
      {"the default tiles", {}, P::F32, -3.4e38, 700, 1100, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".tif");
    EvaluateSpec spec;
    spec.outType = c.type;
    spec.outNoData = c.noData;
    spec.output = {path, "GTiff", c.options};
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) {
        const int64_t k = w.firstCell + static_cast<int64_t>(i);
        // The type's NoData stands for itself, not as a value.
        const double v = CellValue(c.type, k);
        out.valid[i] = CellValid(k) && v != c.noData;
        out.values[i] = v;
      }
    };
    EvaluateBlocks(spec, OptionsOnGrid(c.cols, c.rows, c.threads, c.blockRows));
    const std::string reference =
        WrittenByGdal(Path(std::string(c.name) + " by GDAL.tif"), c.type, c.cols, c.rows, c.noData, c.options);
    const std::vector<char> ours = Bytes(path), gdals = Bytes(reference);
    ASSERT_EQ(ours.size(), gdals.size());
    size_t first = 0;
    while (first < ours.size() && ours[first] == gdals[first]) ++first;
    EXPECT_EQ(first, ours.size()) << "the files differ from byte " << first;
    gpzu::test::ExpectGdalsStoredStatistics(path);
  }
}

TEST_F(PooledOutputRowsTest, AWriteThatFailsPartWayLeavesNoOutputBehind) {
  // Files may grow only so far: GDAL's first writes fit, the workers' rows
  // of tiles stop fitting at some point; the run must fail with the cause
  // and leave nothing at the output's name, nor its temporary.
  const int cols = 64, rows = 640;  // 40 rows of four 16 x 16 tiles of 4 bytes: 4 KiB a tile
  struct Case {
    const char* name;
    rlim_t limit;
  };
  const Case cases[] = {
      {"the first tile does not fit", 2000},
      {"a few rows fit", 40000},
      {"all but the last row fit", 160000},
  };
  struct sigaction ignore {}, was {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &was), 0);
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files()) std::filesystem::remove_all(dir_ / f);
    EvaluateSpec spec;
    spec.outType = P::F32;
    spec.output = {Path("out.tif"), "GTiff", {"BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
    spec.kernel = [&](const BlockWindow& w, std::span<const InputBlock>, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = static_cast<double>(w.firstCell + i), out.valid[i] = 1;
    };
    rlimit limit = old;
    limit.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    HRESULT hr = S_OK;
    std::string what;
    try {
      EvaluateBlocks(spec, OptionsOnGrid(cols, rows, 6, 3));
    } catch (const OpError& e) {
      hr = e.hr();
      what = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(FAILED(hr)) << "the run succeeded";
    EXPECT_NE(what.find("out.tif"), std::string::npos) << what;
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
  sigaction(SIGXFSZ, &was, nullptr);
}

}  // namespace
}  // namespace quor::raster::testing
