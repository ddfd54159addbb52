#include "GPZUFunctions/viewshed/gridindex/GridLoader.h"
#include "platform/host/data/error.h"
#include "support.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using gridtest::ComPtr;
using P16 = ZuGP::DatumPoint<uint16_t>;
using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
using T32 = ZuGP::TaggedDatumPoint<int32_t>;

ComPtr<IRaster> OpenDem(const char* name) {
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(quor::data::OpenRasterDataset(gpzu::test::CopyOfSharedData(name), false, ds.put()), S_OK);
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  return r;
}

// Usable cells of the whole raster whose centres lie inside the ring.
size_t CellsInside(IRaster* dem, const std::vector<WKSPoint>& ring) {
  auto props = ComPtr<IRaster>(dem).As<IRasterProps>();
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  const WKSEnvelope e = gridtest::ExtentOf(dem);
  const double cx = e.Width() / w, cy = e.Height() / h;
  ComPtr<IPnt> size, at;
  quor::data::CreatePnt(w, h, size.put());
  quor::data::CreatePnt(0, 0, at.put());
  ComPtr<IPixelBlock> b;
  dem->CreatePixelBlock(size.get(), b.put());
  EXPECT_EQ(dem->Read(at.get(), b.get()), S_OK);
  const uint8_t* mask = quor::data::PixelMask(b.get(), 0);
  size_t n = 0;
  for (LONG r = 0; r < h; ++r)
    for (LONG c = 0; c < w; ++c)
      n += quor::data::MaskGet(mask, static_cast<size_t>(r) * w + c) &&
           gridtest::Inside(ring, e.XMin + (c + 0.5) * cx, e.YMax - (r + 0.5) * cy);
  return n;
}


// Every point's record, each row sorted, for comparing loads whose stripes
// inserted in another order.
template <class Index>
std::vector<std::vector<std::vector<unsigned char>>> RowRecords(Index& index, bool backward) {
  using S = Zu::DefaultValueSerializer<typename Index::PointType>;
  std::vector<std::vector<std::vector<unsigned char>>> rows(static_cast<size_t>(index.RowCount()));
  auto take = [&](auto& it) {
    auto& out = rows[static_cast<size_t>(it.RowNumber())];
    for (const auto& p : it.GetRow()->data->points) {
      std::vector<unsigned char> rec(S::kRecordSize);
      S::Write(p, rec.data());
      out.push_back(rec);
    }
    std::sort(out.begin(), out.end());
  };
  if (backward) {
    for (auto it = index.ReverseBeginRows(); !(it == index.ReverseEndRows()); it.Retreat()) take(it);
  } else {
    for (auto it = index.BeginRows(); !(it == index.EndRows()); it.Advance()) take(it);
  }
  return rows;
}

TEST(GridLoader, GeographicDemLoadsEveryUsableCellOfTheArea) {
  gridtest::Load l(OpenDem("jacksboro_dem.tif"), 4326);
  const auto ring = gridtest::Circle(-84.2458, 36.5896, 0.1, 0.08);
  l.area.rings = {ring};
  const size_t want = CellsInside(l.dem.get(), ring);
  ASSERT_GT(want, 20000u);
  auto index = ZuGP::BuildGridIndexByPixelType<uint16_t, P16>(l.in, PT_SHORT);
  ASSERT_TRUE(index);
  index->FinishLoad();
  EXPECT_EQ(index->RowCollection()->PointsInserted(), want);
  size_t walked = 0;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance()) {
    for (const auto& p : it.GetRow()->data->points) {
      EXPECT_EQ(p.key.row, it.RowNumber());
      EXPECT_EQ(p.key.column, static_cast<uint16_t>(p.datum.column));
    }
    walked += it.GetRow()->data->points.size();
  }
  EXPECT_EQ(walked, want);
  // The DEM is left narrowed to the group's window.
  const WKSEnvelope e = gridtest::ExtentOf(l.dem.get());
  EXPECT_LT(e.Width(), l.in.operatorExtent.Width());
}

TEST(GridLoader, ProjectedDemLoadsEveryUsableCellOfTheArea) {
  gridtest::Load l(OpenDem("jacksboro_dem_utm16n.tif"), 4326);
  const WKSEnvelope full = l.in.operatorExtent;
  const WKSPoint c = full.Centre();
  const auto ring = gridtest::Circle(c.X, c.Y, 9000.0, 7000.0);
  l.area.projectedRings = {ring};
  std::vector<double> xs, ys;
  for (const WKSPoint& p : ring) xs.push_back(p.X), ys.push_back(p.Y);
  ASSERT_EQ(quor::data::ProjectPoints(gridtest::Epsg(32616).get(), gridtest::Epsg(4326).get(), xs.size(), xs.data(),
                                      ys.data()),
            S_OK);
  l.area.rings.emplace_back();
  for (size_t i = 0; i < xs.size(); ++i) l.area.rings[0].push_back({xs[i], ys[i]});
  const size_t want = CellsInside(l.dem.get(), ring);
  ASSERT_GT(want, 10000u);
  auto index = ZuGP::BuildGridIndexByPixelType<int32_t, T32>(l.in, PT_SHORT);
  index->FinishLoad();
  EXPECT_EQ(index->RowCollection()->PointsInserted(), want);
  // Points sit at their cells' geographic places.
  auto it = index->BeginRows();
  while (it.GetRow()->data->points.empty()) it.Advance();
  const auto& p = it.GetRow()->data->points[0];
  EXPECT_NEAR(p.datum.longitude * 180 / 3.141592653589793, -84.25, 0.2);
  EXPECT_NEAR(p.datum.latitude * 180 / 3.141592653589793, 36.59, 0.2);
}

// Every point of a projected DEM sits where its own cell's centre projects
// alone, and each cell comes once, whether a stripe's points fill less
// than one projection batch or several (with a partial one at the end).
TEST(GridLoader, ProjectedPointsSitWhereTheirOwnCellCentresProject) {
  struct Case {
    int32_t block, stripes;
  };
  for (const Case k : {Case{128, 4}, Case{512, 2}, Case{512, 1}}) {
    SCOPED_TRACE(testing::Message() << "block " << k.block << ", stripes " << k.stripes);
    gridtest::Load l(OpenDem("jacksboro_dem_utm16n.tif"), 4326);
    l.in.blockColumns = l.in.blockRows = k.block;
    l.in.stripes = k.stripes;
    const WKSEnvelope full = l.in.operatorExtent;
    const WKSPoint c = full.Centre();
    const auto ring = gridtest::Circle(c.X, c.Y, 9000.0, 7000.0);
    l.area.projectedRings = {ring};
    std::vector<double> xs, ys;
    for (const WKSPoint& p : ring) xs.push_back(p.X), ys.push_back(p.Y);
    ASSERT_EQ(quor::data::ProjectPoints(gridtest::Epsg(32616).get(), gridtest::Epsg(4326).get(), xs.size(),
                                        xs.data(), ys.data()),
              S_OK);
    l.area.rings.emplace_back();
    for (size_t i = 0; i < xs.size(); ++i) l.area.rings[0].push_back({xs[i], ys[i]});
    const size_t want = CellsInside(l.dem.get(), ring);
    ASSERT_GT(want, 3u * 4096u);
    auto props = ComPtr<IRaster>(l.dem.get()).As<IRasterProps>();
    LONG w = 0, h = 0;
    props->get_Width(&w);
    props->get_Height(&h);
    const double cx = full.Width() / w, cy = full.Height() / h;
    auto index = ZuGP::BuildGridIndexByPixelType<int32_t, T32>(l.in, PT_SHORT);
    ASSERT_TRUE(index);
    index->FinishLoad();
    std::vector<uint8_t> seen(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    size_t walked = 0, misplaced = 0;
    const auto wgs84 = gridtest::Epsg(4326), utm = gridtest::Epsg(32616);
    for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance())
      for (const auto& p : it.GetRow()->data->points) {
        ++walked;
        ASSERT_GE(p.datum.demColumn, 0);
        ASSERT_GE(p.datum.demRow, 0);
        ASSERT_LT(p.datum.demColumn, w);
        ASSERT_LT(p.datum.demRow, h);
        ++seen[static_cast<size_t>(p.datum.demRow) * static_cast<size_t>(w) + static_cast<size_t>(p.datum.demColumn)];
        double x = full.XMin + (p.datum.demColumn + 0.5) * cx, y = full.YMax - (p.datum.demRow + 0.5) * cy;
        ASSERT_EQ(quor::data::ProjectPoints(utm.get(), wgs84.get(), 1, &x, &y), S_OK);
        const double f = l.earth.angularFactor;
        misplaced += !(std::abs(p.datum.longitude - x * f) <= 1e-12 && std::abs(p.datum.latitude - y * f) <= 1e-12);
      }
    EXPECT_EQ(walked, want);
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](uint8_t n) { return n > 1; }), 0);
  }
}

// A tiny memory budget spills many snapshots; the rows read back, either
// way, are those of a load that kept everything in memory.
TEST(GridLoader, SpilledLoadReadsBackAsAnInMemoryOne) {
  const auto ring = gridtest::Circle(-84.2458, 36.5896, 0.12, 0.1);
  auto load = [&](bool tiny) {
    gridtest::Load l(OpenDem("jacksboro_dem.tif"), 4326);
    l.area.rings = {ring};
    l.in.writeable = true;
    std::unique_ptr<gridtest::ScopedEnv> env;
    if (tiny) env = std::make_unique<gridtest::ScopedEnv>("GPZU_MEMORY_LIMIT_MB", "1");
    auto index = ZuGP::LoadGridIndex<uint16_t, int16_t, T16>(l.in);
    index->FinishLoad();
    return index;
  };
  auto spilled = load(true);
  auto whole = load(false);
  EXPECT_GT(spilled->RowCollection()->SnapshotIndex().size(), 5u);
  EXPECT_EQ(whole->RowCollection()->SnapshotIndex().size(), 2u);
  const auto want = RowRecords(*whole, false);
  EXPECT_EQ(RowRecords(*spilled, false), want);
  EXPECT_EQ(RowRecords(*spilled, true), want);
  EXPECT_EQ(RowRecords(*whole, true), want);
}

// Each row's columns in order, with the records of each column sorted:
// what a walk sees, less the order within a cell, which the loading
// threads' interleaving decides.
template <class Index>
std::vector<std::vector<std::pair<int, std::vector<std::vector<unsigned char>>>>> RowColumns(Index& index) {
  using S = Zu::DefaultValueSerializer<typename Index::PointType>;
  std::vector<std::vector<std::pair<int, std::vector<std::vector<unsigned char>>>>> rows;
  for (auto it = index.BeginRows(); !(it == index.EndRows()); it.Advance()) {
    auto& row = rows.emplace_back();
    const auto& data = *it.GetRow()->data;
    for (const auto& p : data.points) {
      if (row.empty() || row.back().first != p.key.column) row.emplace_back(p.key.column, std::vector<std::vector<unsigned char>>{});
      std::vector<unsigned char> rec(S::kRecordSize);
      S::Write(p, rec.data());
      row.back().second.push_back(rec);
    }
    for (auto& column : row) std::sort(column.second.begin(), column.second.end());
    // The column starts agree with the points they index.
    for (size_t c = 0; c + 1 < data.columnStarts.size(); ++c)
      for (auto k = data.columnStarts[c]; k < data.columnStarts[c + 1]; ++k)
        EXPECT_EQ(static_cast<size_t>(data.points[static_cast<size_t>(k)].key.column), c);
  }
  return rows;
}

// Many threads over many blocks, read ahead while the stripes of the
// blocks before them run, give the index of one thread loading one stripe
// a block: the same rows, points and column order, in memory or spilled.
TEST(GridLoader, LoadOnManyThreadsGivesTheIndexOfOne) {
  const auto ring = gridtest::Circle(-84.2458, 36.5896, 0.12, 0.1);
  auto load = [&](uint32_t threads, int32_t stripes, int32_t block, bool tiny) {
    ThreadPool pool(threads);
    gridtest::Load l(OpenDem("jacksboro_dem.tif"), 4326);
    l.area.rings = {ring};
    l.in.writeable = true;
    l.in.pool = &pool;
    l.in.stripes = stripes;
    l.in.blockColumns = block;
    l.in.blockRows = block;
    std::unique_ptr<gridtest::ScopedEnv> env;
    if (tiny) env = std::make_unique<gridtest::ScopedEnv>("GPZU_MEMORY_LIMIT_MB", "1");
    auto index = ZuGP::LoadGridIndex<uint16_t, int16_t, T16>(l.in);
    index->FinishLoad();
    EXPECT_EQ(index->RowCollection()->SnapshotIndex().size() > 2, tiny);
    return RowColumns(*index);
  };
  // The block size moves the cell centres' last bits: each is its own case.
  for (const int32_t block : {512, 37}) {
    const auto one = load(1, 1, block, false);
    ASSERT_GT(one.size(), 100u);
    EXPECT_TRUE(load(8, 8, block, false) == one) << "block " << block;
    EXPECT_TRUE(load(8, 3, block, false) == one) << "block " << block;
    EXPECT_TRUE(load(8, 16, block, true) == one) << "block " << block;
    EXPECT_TRUE(load(3, 5, block, true) == one) << "block " << block;
  }
}

// Pixel types, NoData, the analysis mask and the area all decide alone.
TEST(GridLoader, OnlyCellsWithValueInsideMaskAndAreaBecomePoints) {
  const double cell = 0.001, x0 = 10.0, top = 45.0;
  // 2^32 - 2: the top value is the fixture's NoData; both round to 2^32 as f32.
  auto dem = gridtest::MemoryDem<uint32_t>(
      20, 12, x0, top, cell, [](int c, int r) { return c == 3 && r == 4 ? 4294967294u : 100u + c; },
      [](int c, int r) { return !(c == 5 && r == 5); });
  auto mask = gridtest::MemoryDem<uint8_t>(20, 12, x0, top, cell, [](int, int) { return 1; },
                                           [](int c, int) { return c != 7; });
  gridtest::Load l(dem, 4326);
  l.in.mask = mask.get();
  l.area.rings = {gridtest::Box(x0 + 2 * cell, top - 10 * cell, x0 + 12 * cell, top - 1 * cell)};
  l.in.blockColumns = 6;
  l.in.blockRows = 5;
  l.in.stripes = 8;  // more stripes than block rows: the last takes them all
  auto index = ZuGP::BuildGridIndexByPixelType<uint16_t, P16>(l.in, PT_ULONG);
  index->FinishLoad();
  // Columns 2..11, rows 1..9: 90 cells, less column 7 (9) and cell (5, 5).
  EXPECT_EQ(index->RowCollection()->PointsInserted(), 80u);
  bool sawBig = false;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance())
    for (const auto& p : it.GetRow()->data->points) {
      EXPECT_NE(p.datum.demColumn, 7);
      if (p.datum.demColumn == 3 && p.datum.demRow == 4) {
        sawBig = true;
        EXPECT_EQ(p.datum.value, 4294967296.0f);
      } else {
        EXPECT_EQ(p.datum.value, 100.0f + p.datum.demColumn);
      }
    }
  EXPECT_TRUE(sawBig);
  EXPECT_EQ((ZuGP::BuildGridIndexByPixelType<uint16_t, P16>(l.in, PT_U4)), nullptr);
  // No stripes: the blocks are read and counted, and nothing is loaded.
  l.in.stripes = 0;
  auto none = ZuGP::BuildGridIndexByPixelType<uint16_t, P16>(l.in, PT_ULONG);
  ASSERT_TRUE(none);
  none->FinishLoad();
  EXPECT_EQ(none->RowCollection()->PointsInserted(), 0u);
}

TEST(GridLoader, AreaWithoutUsableCellsGivesAnEmptyIndex) {
  auto dem = gridtest::MemoryDem<float>(10, 10, 0.0, 1.0, 0.1, [](int, int) { return 1.f; },
                                        [](int, int) { return false; });
  gridtest::Load l(dem, 4326);
  l.area.rings = {gridtest::Box(0.2, 0.2, 0.7, 0.7)};
  auto index = ZuGP::BuildGridIndexByPixelType<uint16_t, T16>(l.in, PT_FLOAT);
  EXPECT_NO_THROW(index->FinishLoad());
  EXPECT_FALSE(index->LoadFailed());
  size_t rows = 0;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance(), ++rows)
    EXPECT_TRUE(it.GetRow()->data->points.empty());
  EXPECT_EQ(rows, static_cast<size_t>(index->RowCount()));
}

TEST(GridLoader, CancelBetweenBlocksReleasesTheRows) {
  auto dem = gridtest::MemoryDem<int16_t>(40, 40, 0.0, 1.0, 0.01, [](int c, int) { return c; },
                                          [](int, int) { return true; });
  gridtest::Load l(dem, 4326);
  l.area.rings = {gridtest::Box(0.0, 0.6, 0.4, 1.0)};
  l.in.blockColumns = l.in.blockRows = 10;
  ComPtr<gridtest::StopAfter> tracker;
  tracker = new gridtest::StopAfter(2);
  l.in.cancel = tracker.get();
  auto index = ZuGP::BuildGridIndexByPixelType<int32_t, ZuGP::DatumPoint<int32_t>>(l.in, PT_SHORT);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->LoadFailed());
  EXPECT_EQ(index->RowCollection(), nullptr);
  EXPECT_EQ(tracker->calls, 3);  // stopped after the third block of 16
}

// A raster that reads through another and records its reads: how many run
// at once and which blocks (numbered row by row) started and ended. The
// test's hook runs at the start of every read, on the reading thread, and
// may hold the read or fail it. Every other interface is the inner
// raster's, so narrowing and refreshing reach it.
class WatchedRaster final : public quor::data::ComObject<IRaster> {
 public:
  struct Reads {
    int inFlight = 0, most = 0;
    std::vector<int> started, ended;
    bool released = false;  // set by the test to let held reads go on
    bool Ended(int block) const { return std::find(ended.begin(), ended.end(), block) != ended.end(); }
  };

  WatchedRaster(ComPtr<IRaster> inner, int blockEdge, int blocksPerRow)
      : inner_(std::move(inner)), edge_(blockEdge), perRow_(blocksPerRow) {}

  std::function<HRESULT(int block)> hook;

  HRESULT Read(IPnt* topLeft, IPixelBlock* block) override {
    double x = 0, y = 0;
    quor::data::ReadPnt(topLeft, &x, &y);
    const int k = static_cast<int>(y) / edge_ * perRow_ + static_cast<int>(x) / edge_;
    Update([&](Reads& s) {
      s.started.push_back(k);
      s.most = std::max(s.most, ++s.inFlight);
    });
    struct Leave {
      WatchedRaster* w;
      int k;
      ~Leave() {
        w->Update([&](Reads& s) {
          --s.inFlight;
          s.ended.push_back(k);
        });
      }
    } leave{this, k};
    const HRESULT hr = hook ? hook(k) : S_OK;
    return FAILED(hr) ? hr : inner_->Read(topLeft, block);
  }
  HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner_->CreatePixelBlock(size, block); }
  HRESULT get_ResampleMethod(rstResamplingTypes* m) override { return inner_->get_ResampleMethod(m); }
  HRESULT put_ResampleMethod(rstResamplingTypes m) override { return inner_->put_ResampleMethod(m); }

  void Update(const std::function<void(Reads&)>& change) {
    std::lock_guard lk(mu_);
    change(reads_);
    changed_.notify_all();
  }
  // Waits until the reads satisfy `done`; gives up after a while, so that a
  // loader that never gets there fails the test instead of hanging it.
  bool WaitUntil(const std::function<bool(const Reads&)>& done) {
    std::unique_lock lk(mu_);
    return changed_.wait_for(lk, std::chrono::seconds(10), [&] { return done(reads_); });
  }
  Reads Now() {
    std::lock_guard lk(mu_);
    return reads_;
  }

 protected:
  HRESULT QueryOther(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

 private:
  ComPtr<IRaster> inner_;
  int edge_, perRow_;
  std::mutex mu_;
  std::condition_variable changed_;
  Reads reads_;
};

// 40 x 40 cells in 16 blocks of 10 x 10; the area covers them all.
constexpr int kSide = 40, kEdge = 10, kBlocks = 16;
ComPtr<IRaster> SmallDem() {
  return gridtest::MemoryDem<int16_t>(kSide, kSide, 0.0, 1.0, 0.01, [](int c, int r) { return c * 7 + r; },
                                      [](int c, int r) { return (c + 2 * r) % 5 != 0; });
}
ComPtr<WatchedRaster> Watched(ComPtr<IRaster> inner) {
  ComPtr<WatchedRaster> w;
  w = new WatchedRaster(std::move(inner), kEdge, kSide / kEdge);
  return w;
}
// Workers beyond the read slots, so that a load could read more at once.
constexpr int kWorkers = ZuGP::kGridLoadSlots + 4;
void ForSmallDem(gridtest::Load& l, ThreadPool& pool) {
  l.area.rings = {gridtest::Box(0.0, 0.6, 0.4, 1.0)};
  l.in.blockColumns = l.in.blockRows = kEdge;
  l.in.pool = &pool;
  l.in.stripes = kWorkers;
}

// The DEM's and the mask's blocks are read on several workers at once, as
// many as there are slots and no more, each once; the index is that of a
// load on one thread.
TEST(GridLoader, BlocksAreReadAtOnceUpToTheSlots) {
  auto maskOf = [] {
    return gridtest::MemoryDem<uint8_t>(kSide, kSide, 0.0, 1.0, 0.01, [](int, int) { return 1; },
                                        [](int c, int) { return c % 3 != 0; });
  };
  ThreadPool one(1);
  gridtest::Load plain(SmallDem(), 4326);
  ForSmallDem(plain, one);
  const ComPtr<IRaster> plainMask = maskOf();
  plain.in.mask = plainMask.get();
  plain.in.stripes = 1;
  auto reference = ZuGP::LoadGridIndex<uint16_t, int16_t, P16>(plain.in);
  reference->FinishLoad();
  const auto want = RowColumns(*reference);
  ASSERT_GT(reference->RowCollection()->PointsInserted(), 500u);

  ThreadPool pool(kWorkers);
  const ComPtr<WatchedRaster> dem = Watched(SmallDem()), mask = Watched(maskOf());
  // Each read waits for as many as the slots allow to have started.
  for (WatchedRaster* w : {dem.get(), mask.get()})
    w->hook = [w](int) {
      w->WaitUntil([](const WatchedRaster::Reads& s) { return s.started.size() >= ZuGP::kGridLoadSlots; });
      return S_OK;
    };
  gridtest::Load l(ComPtr<IRaster>(dem.get()), 4326);
  ForSmallDem(l, pool);
  l.in.mask = mask.get();
  auto index = ZuGP::LoadGridIndex<uint16_t, int16_t, P16>(l.in);
  index->FinishLoad();
  EXPECT_TRUE(RowColumns(*index) == want);
  std::vector<int> every(kBlocks);
  std::iota(every.begin(), every.end(), 0);
  for (WatchedRaster* w : {dem.get(), mask.get()}) {
    WatchedRaster::Reads reads = w->Now();
    EXPECT_EQ(reads.most, ZuGP::kGridLoadSlots);
    EXPECT_EQ(reads.inFlight, 0);
    std::sort(reads.started.begin(), reads.started.end());
    EXPECT_EQ(reads.started, every);
  }
}

// A read failing at block k, while the block before it and blocks after it
// are read beside it, fails the load with its own error once the k blocks
// before it have been counted, and only when no read is left running.
TEST(GridLoader, ReadFailureCountsOnlyTheBlocksBeforeIt) {
  struct Case {
    int block;
    bool throws;  // else an HRESULT with the data layer's words
  };
  for (const Case c : {Case{0, false}, Case{6, false}, Case{6, true}, Case{kBlocks - 1, true}}) {
    SCOPED_TRACE("block " + std::to_string(c.block) + (c.throws ? ", thrown" : ", HRESULT"));
    const std::string words = "block " + std::to_string(c.block) + " is damaged";
    ThreadPool pool(kWorkers);
    const ComPtr<WatchedRaster> dem = Watched(SmallDem());
    // The failing read waits for the next two blocks' reads to end, and the
    // read before it for the failure.
    const int later = std::min(c.block + 2, kBlocks - 1);
    dem->hook = [&, w = dem.get()](int k) -> HRESULT {
      if (k == c.block - 1) w->WaitUntil([&](const WatchedRaster::Reads& s) { return s.Ended(c.block); });
      if (k != c.block) return S_OK;
      w->WaitUntil([&](const WatchedRaster::Reads& s) {
        for (int b = c.block + 1; b <= later; ++b)
          if (!s.Ended(b)) return false;
        return true;
      });
      if (c.throws) throw std::runtime_error(words);
      return quor::data::Fail(QUOR_E_BAD_FORMAT, words);
    };
    gridtest::Load l(ComPtr<IRaster>(dem.get()), 4326);
    ForSmallDem(l, pool);
    ComPtr<gridtest::StopAfter> tracker;
    tracker = new gridtest::StopAfter(kBlocks);
    l.in.cancel = tracker.get();
    quor::data::ClearError();
    std::string failure;
    try {
      ZuGP::LoadGridIndex<uint16_t, int16_t, P16>(l.in);
      failure = "none";
    } catch (int32_t hr) {
      failure = hr == QUOR_E_BAD_FORMAT ? quor::data::LastErrorMessage() : "HRESULT " + std::to_string(hr);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, words);
    EXPECT_EQ(tracker->calls, c.block);
    const WatchedRaster::Reads reads = dem->Now();
    EXPECT_EQ(reads.inFlight, 0);
    for (int b = c.block + 1; b <= later; ++b) EXPECT_TRUE(reads.Ended(b)) << "block " << b;
  }
}

// Cancels at the fourth block while later blocks are being read: the load
// waits for those reads and returns the index without its rows.
TEST(GridLoader, CancelWhileBlocksAreReadWaitsForTheReads) {
  class CancelAt final : public quor::data::ComObject<ITrackCancel> {
   public:
    CancelAt(int call, WatchedRaster* dem) : call_(call), dem_(dem) {}
    HRESULT Cancel() override { return S_OK; }
    HRESULT Reset() override { return S_OK; }
    HRESULT Continue(VARIANT_BOOL* goOn) override {
      *goOn = ++calls < call_ ? VARIANT_TRUE : VARIANT_FALSE;
      if (!*goOn) {
        // A held read (of block 5 on) is running now.
        heldWhenCancelled = dem_->WaitUntil([](const WatchedRaster::Reads& s) {
          for (const int b : s.started)
            if (b >= 5 && !s.Ended(b)) return true;
          return false;
        });
        dem_->Update([](WatchedRaster::Reads& s) { s.released = true; });
      }
      return S_OK;
    }
    HRESULT get_Progressor(IStepProgressor** p) override { return *p = nullptr, E_NOINTERFACE; }
    int calls = 0;
    bool heldWhenCancelled = false;

   private:
    int call_;
    WatchedRaster* dem_;
  };
  ThreadPool pool(kWorkers);
  const ComPtr<WatchedRaster> dem = Watched(SmallDem());
  dem->hook = [w = dem.get()](int k) {
    if (k >= 5) w->WaitUntil([](const WatchedRaster::Reads& s) { return s.released; });
    return S_OK;
  };
  gridtest::Load l(ComPtr<IRaster>(dem.get()), 4326);
  ForSmallDem(l, pool);
  ComPtr<CancelAt> tracker;
  tracker = new CancelAt(4, dem.get());
  l.in.cancel = tracker.get();
  auto index = ZuGP::LoadGridIndex<uint16_t, int16_t, P16>(l.in);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->LoadFailed());
  EXPECT_EQ(index->RowCollection(), nullptr);
  EXPECT_EQ(tracker->calls, 4);
  EXPECT_TRUE(tracker->heldWhenCancelled);
  const WatchedRaster::Reads reads = dem->Now();
  EXPECT_EQ(reads.inFlight, 0);
  EXPECT_EQ(reads.ended.size(), reads.started.size());
}

// A file raster on another grid than its file's is read through the
// resampler, whose reads share the file's one handle: DEM and mask of one
// file, read on many workers, give the index of one.
TEST(GridLoader, ResampledRastersOfOneFileLoadOnManyThreadsAsOnOne) {
  const std::string path = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const auto ring = gridtest::Circle(-84.2458, 36.5896, 0.12, 0.1);
  auto load = [&](uint32_t threads) {
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(quor::data::OpenRasterDataset(path, false, ds.put()), S_OK);
    ComPtr<IRaster> dem, mask;
    ds->CreateDefaultRaster(dem.put());
    ds->CreateDefaultRaster(mask.put());
    for (IRaster* r : {dem.get(), mask.get()}) {
      ComPtr<IPnt> cell;
      quor::data::CreatePnt(0.0008333333333333334 * 1.5, 0.0008333333333333334 * 1.5, cell.put());
      EXPECT_EQ(ComPtr<IRaster>(r).As<IRasterProps>()->put_MeanCellSize(cell.get()), S_OK);
    }
    ThreadPool pool(threads);
    gridtest::Load l(dem, 4326);
    l.area.rings = {ring};
    l.in.mask = mask.get();
    l.in.pool = &pool;
    l.in.stripes = static_cast<int32_t>(threads);
    l.in.blockColumns = l.in.blockRows = 37;
    auto index = ZuGP::LoadGridIndex<uint16_t, int16_t, T16>(l.in);
    index->FinishLoad();
    return RowColumns(*index);
  };
  const auto one = load(1);
  ASSERT_GT(one.size(), 100u);
  EXPECT_TRUE(load(8) == one);
}

TEST(GridLoader, ProgressStepsCarryOverAndNeverLoop) {
  ZuGP::ProgressCounter p(500, 5);  // 100 cells a step
  std::vector<int> steps;
  for (int i = 0; i < 4; ++i) steps.push_back(p.Add(64));
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 0, 1}));
  ZuGP::ProgressCounter small(3, 10);  // fewer cells than steps
  EXPECT_EQ(small.Add(3), 2);
  ZuGP::ProgressCounter none(100, 0);
  EXPECT_EQ(none.Add(100), 0);
}

TEST(GridLoader, WindowCoversTheAreaInWholeCellsOfTheOutputGrid) {
  const WKSEnvelope extent{0, 0, 10, 5};
  const auto w = ZuGP::WindowFor(WKSEnvelope{1.5, 0.2, 3.2, 4.9}, extent, 1.0, 1.0);
  EXPECT_EQ(w.column, 1);
  EXPECT_EQ(w.columns, 3);
  EXPECT_EQ(w.row, 0);
  EXPECT_EQ(w.rows, 5);
  const auto left = ZuGP::WindowFor(WKSEnvelope{-3, -2, 0.5, 0.5}, extent, 1.0, 1.0);  // beyond the corner
  EXPECT_EQ(left.column, 0);
  EXPECT_EQ(left.row, 4);
  EXPECT_EQ(ZuGP::WindowFor(WKSEnvelope{20, 20, 30, 30}, extent, 1.0, 1.0).columns, 0);
}

}  // namespace
