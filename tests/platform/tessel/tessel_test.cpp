/*
 * Tests the parallel reduction of rasters block by block, the sharing of a block's rows among
 * tasks, and the filter that remaps cell values. SumTask is the toy task: BeginBlock hands every
 * task the same blocks, Run fills a task's rows and its private validity bits, and EndBlock merges
 * those bits into the output mask. The ReduceTest fixture supplies small input rasters in a
 * scratch folder. The reduction tests vary how tasks divide the work and who runs the threads,
 * then check the cells written or the code returned.
 */
#include "platform/tessel/tessel.h"

#include "platform/host/data/geometry.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "tests/support/stored_statistics.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace {

using quor::ComPtr;
namespace data = quor::data;

TEST(TaskRowRange, SharesAreContiguousDisjointAndCoverTheBlock) {
  // The sizes include more tasks than rows: with 1 row and 8 tasks, seven shares are empty and
  // must still start where the previous one ended.
  for (uint32_t h : {1u, 5u, 7u, 64u})
    for (uint32_t n : {1u, 2u, 3u, 8u}) {
      uint32_t next = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = 3;
        // One bit per cell, rounded up to bytes: 7 rows of 3 cells need 21 bits, so 3 bytes. All
        // bits start set, so the call has to clear those of the rows that belong to other tasks.
        std::vector<uint8_t> bits((h * w + 7) / 8, 0xFF);
        // 99 lies beyond the largest height, 64, so an output left unwritten cannot pass for a
        // correct one.
        uint32_t first = 99, count = 99;
        Zu::PBTaskWithPBResult::s_TaskRowRange(h, w, i, n, &first, &count, bits.data());
        EXPECT_EQ(first, next) << h << " rows, task " << i << " of " << n;
        next = first + count;
        for (uint32_t c = 0; c < h * w; ++c) {
          bool set = bits[c / 8] & Zu::s_Bit[c % 8];
          EXPECT_EQ(set, c / w >= first && c / w < first + count) << "cell " << c;
        }
      }
      // Each share began where the last one ended, so ending at h proves that no row is missed or
      // taken twice.
      EXPECT_EQ(next, h);
    }
}

// Adds the inputs of its rows into a float output; a cell is valid where
// every input is. Each task keeps its own validity, joined at the end.
class SumTask : public Zu::PBTaskWithPBResult, public Zu::IPBReduceTask {
 public:
  HRESULT BeginBlock(int32_t n, Zu::IPBReduceTask** tasks, void*, const std::vector<IPixelBlock*>& inputs,
                     IPixelBlock* out, IPixelBlock* mask) override {
    for (int32_t i = 0; i < n; ++i) {
      // The list must hold SumTask objects only, as the result of the cast is used directly.
      auto* t = dynamic_cast<SumTask*>(tasks[i]);
      t->SetNextBlock(out, mask);
      // Plain pointers without a reference of their own, so the input blocks must stay alive until
      // every Run on this block has finished.
      t->inputs_ = inputs;
    }
    return S_OK;
  }
  HRESULT Run(void*, void*) override {
    {
      // The set is shared by all tasks, and their Run calls may overlap.
      std::lock_guard lock(threadsMu);
      threads.insert(std::this_thread::get_id());
    }
    if (FAILED(failWith)) return failWith;
    const uint32_t w = m_blockWidth, h = m_blockHeight;
    valid_.assign((w * h + 7) / 8, 0xFF);
    uint32_t first = 0, count = 0;
    // Besides the row range, this clears the bits of the other tasks' rows in valid_, which
    // EndBlock depends on.
    s_TaskRowRange(h, w, m_taskIndex, m_taskCount, &first, &count, valid_.data());
    auto* out = static_cast<float*>(data::PixelData(m_outputBlock.get(), 0));
    // Cells are numbered row by row: with width 2, first 1 and count 1 cover cells 2 and 3. Row
    // tasks write separate cells of the output, so this needs no lock.
    for (uint32_t c = first * w; c < (first + count) * w; ++c) {
      double sum = 0;
      for (IPixelBlock* in : inputs_) {
        if (!data::MaskGet(data::PixelMask(in, 0), c)) valid_[c / 8] &= static_cast<uint8_t>(~Zu::s_Bit[c % 8]);
        else sum += static_cast<const int16_t*>(data::PixelData(in, 0))[c];
      }
      out[c] = static_cast<float>(sum);
    }
    return S_OK;
  }
  HRESULT EndBlock(int32_t n, Zu::IPBReduceTask** tasks) override {
    uint8_t* mask = data::PixelMask(m_outputBlock.get(), 0);
    // The mask is cleared first because the loop below only adds bits. Each task has zeros outside
    // its own rows, so joining them with OR keeps a cell invalid when its own task found it so.
    std::fill(mask, mask + (m_blockWidth * m_blockHeight + 7) / 8, uint8_t{0});
    for (int32_t i = 0; i < n; ++i) {
      auto* t = dynamic_cast<SumTask*>(tasks[i]);
      for (size_t b = 0; b < t->valid_.size(); ++b) mask[b] |= t->valid_[b];
    }
    return S_OK;
  }

  HRESULT failWith = S_OK;  // what Run answers when it is a failure
  static inline std::mutex threadsMu;
  // Gathers the ids of the threads that ran any task. It outlives a single run, so a test that
  // counts them has to clear it first.
  static inline std::set<std::thread::id> threads;

 private:
  std::vector<IPixelBlock*> inputs_;
  // Kept per task because rows can share a byte: at width 5, cells 4 and 5 lie in different rows
  // but both in byte 0, and two threads changing that byte in the block's mask would race.
  std::vector<uint8_t> valid_;
};

class ReduceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  // Makes a raster of 5 columns by 3 rows from cells listed row by row. A value of -1 is the
  // NoData value and is also marked invalid in the block's mask.
  ComPtr<IRaster> Input(const std::string& name, const std::vector<int16_t>& cells) {
    data::RasterCreateOptions o;
    o.columns = 5, o.rows = 3, o.pixelType = PT_SHORT, o.hasNoData = true, o.noData = -1, o.cellX = o.cellY = 10;
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(data::CreateRasterDataset((dir_ / name).string(), o, ds.put()), S_OK);
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    ComPtr<IPnt> size, tl;
    data::CreatePnt(5, 3, size.put());
    data::CreatePnt(0, 0, tl.put());
    ComPtr<IPixelBlock> b;
    r->CreatePixelBlock(size.get(), b.put());
    auto* v = static_cast<int16_t*>(data::PixelData(b.get(), 0));
    for (size_t i = 0; i < cells.size(); ++i) {
      v[i] = cells[i];
      data::MaskSet(data::PixelMask(b.get(), 0), i, cells[i] != -1);
    }
    EXPECT_EQ(r.As<IRasterEdit>()->Write(tl.get(), b.get()), S_OK);
    r.As<IRasterEdit>()->Refresh();
    return r;
  }

  gpzu::test::ScratchFolder scratch_{"tessel-test"};
  std::filesystem::path dir_;
};

TEST_F(ReduceTest, ToyTaskSumsEveryBlockWithAtMostTheGivenTasks) {
  // Cell 7 is invalid in the first input and cell 10 in the second, so the sum must be NoData at
  // both, though the other input has a value there.
  auto a = Input("a.tif", {1, 2, 3, 4, 5, 6, 7, -1, 9, 10, 11, 12, 13, 14, 15});
  auto b = Input("b.tif", {10, 10, 10, 10, 10, 20, 20, 20, 20, 20, -1, 30, 30, 30, 30});
  data::RasterCreateOptions o;
  o.columns = 5, o.rows = 3, o.pixelType = PT_FLOAT, o.hasNoData = true, o.noData = -1e30, o.cellX = o.cellY = 10;
  // Tasks that share each block by rows, and tasks that take whole blocks
  // each (index 0 of 1), on threads of their own or on a caller's runner.
  struct Mode {
    int tasksWanted;
    bool wholeBlocks;
    bool runner;
  } modes[] = {{1, false, false}, {3, false, false}, {3, false, true},
               {1, true, false},  {3, true, false},  {3, true, true}};
  for (const auto& m : modes) {
    const int tasksWanted = m.tasksWanted;
    const std::string tag = std::to_string(tasksWanted) + (m.wholeBlocks ? " whole-block" : " row") + " tasks" +
                            (m.runner ? " on a runner" : "");
    std::string path = (dir_ / ("out" + std::to_string(&m - modes) + ".tif")).string();
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(data::CreateRasterDataset(path, o, ds.put()), S_OK);
    ComPtr<IRaster> out;
    ds->CreateDefaultRaster(out.put());
    // Sized once and never grown, since list keeps pointers to its elements.
    std::vector<SumTask> tasks(static_cast<size_t>(tasksWanted));
    std::vector<Zu::IPBReduceTask*> list;
    Variant nd(-1e30);
    for (int i = 0; i < tasksWanted; ++i) {
      // Index 0 of 1 makes the row range of every task span the whole block, so the tasks divide
      // the raster by blocks instead of rows.
      if (m.wholeBlocks)
        tasks[static_cast<size_t>(i)].Init(0, 1, PT_FLOAT, nd);
      else
        tasks[static_cast<size_t>(i)].Init(static_cast<uint32_t>(i), static_cast<uint32_t>(tasksWanted), PT_FLOAT, nd);
      list.push_back(&tasks[static_cast<size_t>(i)]);
    }
    ComPtr<IPnt> block;
    data::CreatePnt(2, 2, block.put());  // edge blocks are smaller
    SumTask::threads.clear();
    Zu::ReduceOptions options;
    int runs = 0;
    if (m.runner)
      options.runner = [&runs](int32_t count, const std::function<HRESULT(int32_t)>& job) {
        ++runs;
        std::vector<std::thread> threads;
        // One slot for each job, so the threads store their results without a lock; they are read
        // only after all threads are joined.
        std::vector<HRESULT> results(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = job(i); });
        for (auto& t : threads) t.join();
        for (HRESULT r : results)
          if (FAILED(r)) return r;
        return S_OK;
      };
    int checks = 0;
    // The comma counts the call and then answers false, which lets the run go on.
    options.beforeBlock = [&checks] { return ++checks, false; };
    ASSERT_EQ(Zu::ParallelReduceRasters({a.get(), b.get()}, out.get(), nullptr, ds.get(), 1, block.get(), list,
                                        options),
              S_OK)
        << tag;
    EXPECT_LE(SumTask::threads.size(), static_cast<size_t>(tasksWanted)) << tag;
    // Five columns in steps of 2 make 3 blocks across, and three rows make 2 down: 3 * 2 = 6, with
    // narrower or lower blocks at the edges.
    EXPECT_EQ(checks, 6) << tag << ": one check per block of 2 x 2 over 5 x 3";
    if (m.runner) {
      // In row mode the runner is called once for each block. In whole-block mode it is called
      // once for the run, and the jobs take blocks until none are left.
      EXPECT_EQ(runs, m.wholeBlocks ? 1 : 6) << tag;
    }
    // Both references are dropped before GDAL opens the path, so the comparison is with what
    // reached the file.
    out = nullptr;
    ds = nullptr;
    auto* g = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(g, nullptr);
    std::vector<float> cells(15);
    ASSERT_EQ(g->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 5, 3, cells.data(), 5, 3, GDT_Float32, 0, 0), CE_None);
    GDALClose(g);
    // Cell 0 is 1 + 10 and cell 11 is 12 + 30; cells 7 and 10 hold the NoData value.
    EXPECT_EQ(cells, (std::vector<float>{11, 12, 13, 14, 15, 26, 27, -1e30f, 29, 30, -1e30f, 42, 43, 44, 45}))
        << tag;
    // The output's statistics and histogram went with it, as GDAL finds them.
    gpzu::test::ExpectGdalsStoredStatistics(path);
  }
}

// A check that says stop before a block, and a task that fails, end the
// run with their codes in either mode.
TEST_F(ReduceTest, AStopOrAFailureEndsTheRun) {
  auto a = Input("a.tif", {1, 2, 3, 4, 5, 6, 7, -1, 9, 10, 11, 12, 13, 14, 15});
  data::RasterCreateOptions o;
  o.columns = 5, o.rows = 3, o.pixelType = PT_FLOAT, o.hasNoData = true, o.noData = -1e30, o.cellX = o.cellY = 10;
  for (bool wholeBlocks : {false, true}) {
    for (bool fail : {false, true}) {
      ComPtr<IRasterDataset> ds;
      // Each of the four combinations gets its own file: a stop in whole-block mode is 1 * 2 + 0,
      // so stop2.tif.
      const std::string path = (dir_ / ("stop" + std::to_string(wholeBlocks * 2 + fail) + ".tif")).string();
      ASSERT_EQ(data::CreateRasterDataset(path, o, ds.put()), S_OK);
      ComPtr<IRaster> out;
      ds->CreateDefaultRaster(out.put());
      std::vector<SumTask> tasks(2);
      std::vector<Zu::IPBReduceTask*> list;
      Variant nd(-1e30);
      for (uint32_t i = 0; i < 2; ++i) {
        tasks[i].Init(wholeBlocks ? 0 : i, wholeBlocks ? 1 : 2, PT_FLOAT, nd);
        list.push_back(&tasks[i]);
      }
      // Every row task runs on every block; a whole-block task may find no
      // block left, so both fail there.
      if (fail) tasks[1].failWith = E_OUTOFMEMORY;
      if (fail && wholeBlocks) tasks[0].failWith = E_OUTOFMEMORY;
      ComPtr<IPnt> block;
      data::CreatePnt(2, 2, block.put());
      Zu::ReduceOptions options;
      int checks = 0;
      // Answers true at the third check, so two blocks are let through and the run must end with
      // E_ABORT.
      if (!fail) options.beforeBlock = [&checks] { return ++checks == 3; };
      // A failing task's own code must come back unchanged; in row mode that holds even though the
      // other task succeeds.
      EXPECT_EQ(Zu::ParallelReduceRasters({a.get()}, out.get(), nullptr, ds.get(), 1, block.get(), list, options),
                fail ? E_OUTOFMEMORY : E_ABORT)
          << wholeBlocks << fail;
      if (!fail) {
        EXPECT_EQ(checks, 3) << "not asked again after the stop";
      }
    }
  }
}

TEST_F(ReduceTest, FilterRemapsCellValuesAndDropsUnmappedOnes) {
  auto a = Input("a.tif", {1, 2, 3, 4, 5, 6, 7, -1, 9, 10, 11, 12, 13, 14, 15});
  RasterTableFilter f;
  ASSERT_EQ(f.BindByName(a.get(), L"value"), S_OK);
  ComPtr<IRemap> remap;
  ASSERT_EQ(quor::raster::MakeNumberRemap(remap.put()), S_OK);
  // Values 1 to 5 become 100 and 6 becomes NoData; anything else, such as 7 or 9, has no entry.
  remap.As<INumberRemap>()->MapRange(1, 5, 100);
  remap.As<INumberRemap>()->MapRangeToNoData(6, 6);
  ASSERT_EQ(f.SetRemap(remap.get(), VARIANT_TRUE), S_OK);
  ASSERT_EQ(f.InitFilter(), S_OK);
  ComPtr<IPnt> size, tl;
  data::CreatePnt(5, 3, size.put());
  data::CreatePnt(0, 0, tl.put());
  ComPtr<IPixelBlock> b;
  a->CreatePixelBlock(size.get(), b.put());
  ASSERT_EQ(a->Read(tl.get(), b.get()), S_OK);
  // Two bytes hold the 15 cells, all set at first, so every cleared bit below is the filter's
  // work.
  std::vector<uint8_t> bits(2, 0xFF);
  ASSERT_EQ(f.FilterRowRange(0, 2, b.get(), bits.data()), S_OK);  // rows 0 and 1 only
  auto* v = static_cast<int16_t*>(data::PixelData(b.get(), 0));
  for (int c = 0; c < 5; ++c) EXPECT_EQ(v[c], 100);
  // These cells held 6, 7, an invalid cell, 9 and 10: the first is mapped to NoData, and 7, 9 and
  // 10 lie outside the mapped ranges.
  for (int c = 5; c < 10; ++c) EXPECT_FALSE(bits[c / 8] & Zu::s_Bit[c % 8]) << c;  // NoData, no entry, or invalid
  for (int c = 10; c < 15; ++c) EXPECT_EQ(v[c], c + 1) << "row 2 is not the filter's";
}

}  // namespace
