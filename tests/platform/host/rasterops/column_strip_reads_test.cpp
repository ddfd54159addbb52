// Rasters of tiles are read by all the workers together, a strip of whole
// tiles each, before their blocks are evaluated, a few rows of tiles held
// at once: every cell must reach the kernel as it is in the file, with its
// mask, once, on more workers than the rows of tiles and on many rows of
// tiles passing through the few held; a failed read anywhere fails the
// pass without leaving a worker waiting.
#include "raster_fixture.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace quor::raster::testing {
namespace {

class ColumnStripReadsTest : public RasterTest {
 protected:
  // A tiled F32 raster whose cells follow the pattern; the mask (when
  // masked) hides every cell that masks says.
  std::string MakeTiled(const std::string& name, int cols, int rows, int tileCols, int tileRows, double scale,
                        bool masked) {
    const std::string path = Path(name);
    CPLStringList co;
    co.SetNameValue("TILED", "YES");
    co.SetNameValue("BLOCKXSIZE", std::to_string(tileCols).c_str());
    co.SetNameValue("BLOCKYSIZE", std::to_string(tileRows).c_str());
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), cols, rows, 1, GDT_Float32, co.List());
    EXPECT_NE(ds, nullptr);
    const std::array<double, 6> gt{500000, 30, 0, 4000000, 0, -30};
    ds->SetGeoTransform(const_cast<double*>(gt.data()));
    std::vector<float> v(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    std::vector<uint8_t> m(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = static_cast<float>(Pattern(i, scale));
      m[i] = Hidden(i) ? 0 : 255;
    }
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float32, 0, 0), CE_None);
    if (masked) {
      EXPECT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
      EXPECT_EQ(band->GetMaskBand()->RasterIO(GF_Write, 0, 0, cols, rows, m.data(), cols, rows, GDT_Byte, 0, 0),
                CE_None);
    }
    GDALClose(ds);
    return path;
  }
  static double Pattern(size_t i, double scale) { return std::fmod(static_cast<double>(i) * 0.731, 977.0) * scale; }
  static bool Hidden(size_t i) { return i % 13 == 5; }
  // Cells of a block that differ from the two inputs' patterns (the second
  // hides every 13th cell when masked).
  static size_t WrongCells(const BlockWindow& w, std::span<const InputBlock> in, bool masked) {
    size_t bad = 0;
    for (size_t i = 0; i < w.Count(); ++i) {
      const size_t cell = static_cast<size_t>(w.firstCell) + i;
      const bool valid = !(masked && Hidden(cell));
      bad += in[0].values[i] != static_cast<double>(static_cast<float>(Pattern(cell, 1.0))) || !in[0].valid[i];
      bad += in[1].valid[i] != valid ||
             (valid && in[1].values[i] != static_cast<double>(static_cast<float>(Pattern(cell, -0.5))));
    }
    return bad;
  }
};

TEST_F(ColumnStripReadsTest, FewRowsOfTilesReachEveryWorkerCellForCell) {
  // Two rows of tiles of 32 rows; blocks of about 800 thousand cells are
  // seven rows of 100000: the pass has ten blocks but two reads.
  const int cols = 100000, rows = 64;
  struct Case {
    const char* name;
    int tileCols[2];
    int tileRows[2];
    bool masked;
  };
  const Case cases[] = {
      {"one tiling", {256, 256}, {32, 32}, false},
      {"two tilings, a mask", {256, 512}, {32, 16}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    const std::vector<Operand> inputs = {
        Operand::Raster(MakeTiled("a" + tag + ".tif", cols, rows, c.tileCols[0], c.tileRows[0], 1.0, false)),
        Operand::Raster(MakeTiled("b" + tag + ".tif", cols, rows, c.tileCols[1], c.tileRows[1], -0.5, c.masked))};
    RunOptions options;
    options.threads = 4;
    std::mutex mu;
    std::set<int> workers;
    std::vector<int> seen(static_cast<size_t>(cols) * rows, 0);
    size_t wrong = 0;
    ScanBlocks(
        inputs,
        [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
          const size_t bad = WrongCells(w, in, c.masked);
          std::lock_guard lock(mu);
          workers.insert(worker);
          wrong += bad;
          for (size_t i = 0; i < w.Count(); ++i) ++seen[static_cast<size_t>(w.firstCell) + i];
        },
        options);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(seen.size()));
    EXPECT_GT(workers.size(), 2u);
  }
}

TEST_F(ColumnStripReadsTest, AFailedReadFailsThePassWithoutHangingTheWorkers) {
  // A read that fails in one strip: the others still meet, and the error
  // is the pass's.
  const int cols = 100000, rows = 64;
  const std::string a = MakeTiled("a.tif", cols, rows, 256, 32, 1.0, false);
  const std::string b = MakeTiled("b.tif", cols, rows, 256, 32, 1.0, false);
  // Cut b short: its last tiles are gone.
  std::filesystem::resize_file(b, std::filesystem::file_size(b) / 2);
  RunOptions options;
  options.threads = 4;
  const std::vector<Operand> inputs = {Operand::Raster(a), Operand::Raster(b)};
  EXPECT_THROW(ScanBlocks(inputs, [](int, const BlockWindow&, std::span<const InputBlock>) {}, options), OpError);
}

TEST_F(ColumnStripReadsTest, ManyRowsOfTilesReachTheKernelOnceEachOnManyWorkers) {
  // Twenty rows of tiles of 32 rows, through the few held at once, and
  // blocks that do not fall in with the tiles (the last ones short).
  const int cols = 2000, rows = 630;
  struct Case {
    const char* name;
    int threads;
    bool masked;
  };
  const Case cases[] = {{"15 workers", 15, false}, {"15 workers, a mask", 15, true}, {"2 workers", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    const std::vector<Operand> inputs = {
        Operand::Raster(MakeTiled("a" + tag + ".tif", cols, rows, 64, 32, 1.0, false)),
        Operand::Raster(MakeTiled("b" + tag + ".tif", cols, rows, 128, 32, -0.5, c.masked))};
    RunOptions options;
    options.threads = c.threads;
    std::mutex mu;
    std::vector<int> seen(static_cast<size_t>(cols) * rows, 0);
    size_t wrong = 0;
    ScanBlocks(
        inputs,
        [&](int, const BlockWindow& w, std::span<const InputBlock> in) {
          const size_t bad = WrongCells(w, in, c.masked);
          std::lock_guard lock(mu);
          wrong += bad;
          for (size_t i = 0; i < w.Count(); ++i) ++seen[static_cast<size_t>(w.firstCell) + i];
        },
        options);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(seen.size()));
  }
}

TEST_F(ColumnStripReadsTest, AnOutputOfManyRowsOfTilesHoldsEveryCellWhateverTheWorkers) {
  // The sum of two tiled rasters written by 1, 4 and 15 workers: each cell
  // the sum of the two floats the pattern gives, as a float.
  const int cols = 1500, rows = 700;
  const std::vector<Operand> inputs = {Operand::Raster(MakeTiled("a.tif", cols, rows, 64, 32, 1.0, false)),
                                       Operand::Raster(MakeTiled("b.tif", cols, rows, 128, 64, -0.5, false))};
  for (int threads : {1, 4, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    const std::string name = "sum" + std::to_string(threads) + ".tif";
    RunOptions options;
    options.threads = threads;
    EvaluateSpec spec;
    spec.inputs = inputs;
    spec.outType = PixelType::F32;
    spec.output = Out(name);
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = in[0].values[i] + in[1].values[i];
    };
    EvaluateBlocks(spec, options);
    const ReadBack r = Read(Path(name));
    ASSERT_EQ(r.cells.size(), static_cast<size_t>(cols) * rows);
    size_t wrong = 0;
    for (size_t i = 0; i < r.cells.size(); ++i) {
      const double a = static_cast<float>(Pattern(i, 1.0)), b = static_cast<float>(Pattern(i, -0.5));
      wrong += r.cells[i] != static_cast<double>(static_cast<float>(a + b));
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(ColumnStripReadsTest, AFailedReadInALaterRowOfTilesFailsThePassOnManyWorkers) {
  // The file ends in its last rows of tiles: the rows before are read and
  // evaluated, the failure stops every worker, and no output is left.
  const int cols = 2000, rows = 640;
  const std::string a = MakeTiled("a.tif", cols, rows, 64, 32, 1.0, false);
  const std::string b = MakeTiled("b.tif", cols, rows, 64, 32, 1.0, false);
  std::filesystem::resize_file(b, std::filesystem::file_size(b) * 3 / 4);
  for (int threads : {3, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    RunOptions options;
    options.threads = threads;
    EvaluateSpec spec;
    spec.inputs = {Operand::Raster(a), Operand::Raster(b)};
    spec.output = Out("out.tif");
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = in[0].values[i] + in[1].values[i];
    };
    EXPECT_THROW(EvaluateBlocks(spec, options), OpError);
    EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
  }
}

}  // namespace
}  // namespace quor::raster::testing
