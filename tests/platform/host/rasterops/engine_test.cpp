/*
 * Checks what the block engine promises to every operation, by running ordinary operations on
 * small rasters: inputs must share a grid, results must not depend on threads or block size, and a
 * refused or cancelled run must leave no output behind. RunOptions carries the thread count, the
 * rows in a block, the grid for operations without a raster input, and the progress and cancel
 * callbacks. Failures arrive as OpError, whose code and message the tests inspect. Several tests
 * look at the folder itself as well as the cells, because leftover or stale files count as
 * failures too.
 */
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/local_ops.h"
#include "platform/host/rasterops/make_ops.h"
#include "platform/host/rasterops/math_ops.h"

#include "raster_fixture.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace quor::raster::testing {
namespace {

using P = PixelType;

class EngineTest : public RasterTest {};

TEST_F(EngineTest, RefusesRastersOnDifferentGridsAndLeavesNoOutput) {
  std::string a = Make("a.tif", P::F32, 3, 2, {1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    int cols, rows;
    std::array<double, 6> gt;
    const char* epsg;
    const char* expect;
  };
  // Each case departs from a's grid in one respect. size.tif has 2 x 3 cells against 3 x 2, the
  // same six in all, so comparing cell counts would not be enough.
  const Case cases[] = {
      {"size.tif", 2, 3, {100, 10, 0, 200, 0, -10}, "EPSG:32616", "size"},
      {"origin.tif", 3, 2, {105, 10, 0, 200, 0, -10}, "EPSG:32616", "origin or cell size"},
      {"cell.tif", 3, 2, {100, 20, 0, 200, 0, -20}, "EPSG:32616", "origin or cell size"},
      {"srs.tif", 3, 2, {100, 10, 0, 200, 0, -10}, "EPSG:4326", "spatial reference"},
      {"nosrs.tif", 3, 2, {100, 10, 0, 200, 0, -10}, nullptr, "spatial reference"},
  };
  for (const Case& c : cases) {
    std::string b = Make(c.name, P::F32, c.cols, c.rows, std::vector<double>(6, 1.0), std::nullopt, c.gt, c.epsg);
    const Operand ops[] = {Operand::Raster(a), Operand::Raster(b)};
    try {
      MathOp(1, ops, Out(), {});
      // Reached only when MathOp returned without throwing.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const OpError& e) {
      EXPECT_EQ(e.hr(), E_INVALIDARG);
      // The message must give both the reason and the name of the raster that does not fit.
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
  }
}

TEST_F(EngineTest, SameCellsWhateverTheThreadCountAndBlockSize) {
  const int cols = 37, rows = 53;
  RunOptions make;
  // 53 rows do not divide by the 7 rows a block used below: seven full blocks leave a last one of
  // 4 rows.
  make.grid = Grid{cols, rows, {0, 1, 0, 0, 0, -1}, ""};
  CreateRandom(7.0, Out("a.tif"), make);
  CreateNormal(8.0, Out("b.tif"), make);
  const Operand ops[] = {Operand::Raster(Path("a.tif")), Operand::Raster(Path("b.tif"))};
  std::vector<double> first;
  for (int threads : {1, 3, 8}) {
    for (int blockRows : {1, 7, 0}) {
      RunOptions opt;
      opt.threads = threads;
      opt.blockRows = blockRows;
      MathOp(5, ops, Out(), opt);
      std::vector<double> cells = Read(Path("out.tif")).cells;
      // The first run, one thread with one row a block, is the reference for the others. The test
      // is about equal results, not about which values are right.
      if (first.empty()) first = cells;
      else EXPECT_EQ(cells, first) << threads << " threads, " << blockRows << " rows a block";
    }
  }
}

TEST_F(EngineTest, ProgressRisesToOneAndCancellationLeavesNoOutput) {
  RunOptions opt;
  opt.grid = Grid{10, 40, {0, 1, 0, 0, 0, -1}, ""};
  // 40 rows at 2 a block make 20 blocks, which is the most progress steps there can be.
  opt.blockRows = 2;
  opt.threads = 4;
  std::vector<double> seen;
  std::mutex m;
  // The callback may be called from different workers, so the list needs the lock.
  opt.progress = [&](double p) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(p);
  };
  CreateConstant(3, true, Out("ok.tif"), opt);
  // A step a block, published only when it raises what was shown: a worker
  // that finishes block 5 after another finished block 6 shows nothing.
  ASSERT_FALSE(seen.empty());
  ASSERT_LE(seen.size(), 20u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);

  std::atomic<int> asked{0};
  opt.progress = nullptr;
  // The first five calls let the run go on and the sixth and later ones stop it. The counter is
  // atomic because workers may ask at the same time.
  opt.cancelled = [&] { return ++asked > 5; };
  try {
    CreateConstant(3, true, Out("cancelled.tif"), opt);
    ADD_FAILURE() << "not cancelled";
  } catch (const OpError& e) {
    // Cancelling has an error code of its own, by which a caller can tell it from a real failure.
    EXPECT_EQ(e.hr(), E_ABORT);
  }
  // The finished output carries its statistics beside it.
  EXPECT_EQ(Files(), (std::vector<std::string>{"ok.tif", "ok.tif.aux.xml"}));
}

TEST_F(EngineTest, ReplacesAnExistingOutputAndItsStaleSideFile) {
  std::string a = Row("a.tif", P::S16, {1, 2});
  std::ofstream(Path("out.tif")) << "old";
  // GDAL reads a side file of this name along with the raster, so one left from the old output
  // would be taken as describing the new one.
  std::ofstream(Path("out.tif.aux.xml")) << "<PAMDataset/>";
  const Operand ops[] = {Operand::Raster(a)};
  MathOp(53, ops, Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{1, 4}));
  // The side file beside it now is the new output's own.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.tif", "out.tif", "out.tif.aux.xml"}));
  std::ifstream side(Path("out.tif.aux.xml"));
  std::string text((std::istreambuf_iterator<char>(side)), std::istreambuf_iterator<char>());
  // The old side file had no such entry, so finding it shows that the file was written anew.
  EXPECT_NE(text.find("STATISTICS_MAXIMUM"), std::string::npos) << text;
}

TEST_F(EngineTest, UnreadableInputIsAClearError) {
  std::ofstream(Path("junk.tif")) << "not a raster";
  const Operand ops[] = {Operand::Raster(Path("junk.tif"))};
  try {
    MathOp(4, ops, Out(), {});
    ADD_FAILURE();
  } catch (const OpError& e) {
    EXPECT_NE(std::string(e.what()).find("junk.tif"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
}

// If each of the 15 workers opened all 300 inputs for itself, that would take 4500 files, far over
// the limit of 1024 set here.
TEST_F(EngineTest, ManyInputsOnManyThreadsStayWithinTheOpenFileLimit) {
  std::vector<Operand> ops;
  for (int i = 0; i < 300; ++i) ops.push_back(Operand::Raster(Make("s" + std::to_string(i) + ".tif", P::U8, 1, 40, std::vector<double>(40, 1.0))));
  RunOptions opt;
  opt.threads = 15;
  opt.blockRows = 1;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit usual = saved;
  // Only the soft limit is lowered, and never above what it was. The hard limit stays, which is
  // what allows the old value to be put back.
  usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);  // the common default
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  // A throw is recorded without leaving the test, so the next line still restores the limit for
  // the whole process.
  EXPECT_NO_THROW(CellStatistics(ops, 9, true, Out(), opt));
  setrlimit(RLIMIT_NOFILE, &saved);
  // 300 inputs of 1 add up to 300 in each of the 40 rows.
  EXPECT_EQ(Read(Path("out.tif")).cells, std::vector<double>(40, 300.0));
}

TEST_F(EngineTest, AMaskBandMarksNoDataCells) {
  // No NoData value is given here, so the mask alone can hide the middle cell.
  std::string a = Row("masked.tif", P::S16, {1, 2, 3});
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(a.c_str(), GA_Update));
  ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
  // 0 hides a cell and 255 shows it: 1 + 10 and 3 + 10 come through as 11 and 13, and the 2
  // becomes NoData.
  uint8_t mask[3] = {255, 0, 255};
  ASSERT_EQ(ds->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, 3, 1, mask, 3, 1, GDT_Byte, 0, 0), CE_None);
  // The mask must be written out before MathOp opens the file again.
  GDALClose(ds);
  const Operand ops[] = {Operand::Raster(a), Operand::FromText("10")};
  MathOp(1, ops, Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{11, ND, 13}));
}

TEST_F(EngineTest, ConstantsAloneNeedAGrid) {
  // Text constants have no size or position, and the empty options give no grid either, so there
  // is nothing to lay the output on.
  const Operand ops[] = {Operand::FromText("1"), Operand::FromText("2")};
  EXPECT_THROW(MathOp(1, ops, Out(), {}), OpError);
}

TEST_F(EngineTest, KeepsTheGridReferenceAndFileModeOfTheInputs) {
  std::string a = Make("a.tif", P::U8, 2, 2, {1, 2, 3, 4});
  const Operand ops[] = {Operand::Raster(a)};
  MathOp(32, ops, Out(), {});
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(Path("out.tif").c_str(), GA_ReadOnly));
  ASSERT_NE(ds, nullptr);
  double gt[6];
  ds->GetGeoTransform(gt);
  EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{100, 10, 0, 200, 0, -10}));
  // The reference belongs to the dataset, so it is examined before the dataset is closed.
  ASSERT_NE(ds->GetSpatialRef(), nullptr);
  EXPECT_STREQ(ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32616");
  GDALClose(ds);
  // The temporary name must not leave the output readable by its owner only.
  EXPECT_EQ(std::filesystem::status(Path("out.tif")).permissions(), std::filesystem::status(a).permissions());
}

}  // namespace
}  // namespace quor::raster::testing
