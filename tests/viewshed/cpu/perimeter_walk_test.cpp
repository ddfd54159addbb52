// The perimeter pass's walk, which writes a batch back while it traces the
// next and deals its lines to many small sets, against a serial walk of
// the same lines (every batch built, traced on one thread and written back
// whole before the next is read): bit-equal tags at any batch size and
// lane count, in memory and in snapshots; a cancel or a failing read
// mid-walk leaves no lane running.
#include "terrain_fixture.h"
#include "tests/viewshed/gridindex/support.h"

#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::TaggedDatumPoint<uint16_t>;
using TT = Terrain<uint16_t, P16>;
using TagMap = std::map<std::pair<int, int>, ZuGP::TagBlock>;

ThreadPool& Pool() {
  static ThreadPool pool(3);
  return pool;
}

// Hills and a wall: lines are hidden and seen again along their way.
Dem Hills(int32_t size) {
  Dem d;
  d.w = d.h = size;
  d.height = [](int32_t c, int32_t r) {
    return 25.0 * std::sin(0.31 * c) * std::cos(0.23 * r) + (c >= 20 && c <= 22 ? 60.0 : 0.0);
  };
  return d;
}

SightLinePassSettings Settings(int32_t lanes) {
  SightLinePassSettings s;
  s.laneCount = lanes;
  s.pool = &Pool();
  s.cellWidth = s.cellHeight = 0.001;
  return s;
}

using gridtest::ScopedEnv;

template <class T>
TagMap Tags(T& t) {
  TagMap out;
  for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
    for (const auto& p : it.GetRow()->data->points) out[{p.datum.demColumn, p.datum.demRow}] = p.tags;
  return out;
}

bool SameBits(const ZuGP::TagBlock& a, const ZuGP::TagBlock& b) { return std::memcmp(a.t, b.t, sizeof a.t) == 0; }

void ExpectBitEqual(const TagMap& got, const TagMap& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [cell, b] : want)
    ASSERT_TRUE(SameBits(got.at(cell), b)) << "cell " << cell.first << "," << cell.second;
}

// Observers by DEM cell, outer radius in cells (0: beyond the DEM).
struct Spot {
  int32_t column, row;
  double radiusCells;
};

template <class T>
PassObserverGroup Group(const T& t, const std::vector<Spot>& spots) {
  PassObserverGroup g;
  for (const Spot& s : spots) {
    PassObserver o = t.ObserverAt(s.column, s.row, 2.0);
    o.outerRadius = s.radiusCells > 0 ? s.radiusCells * t.dem.cellDeg * ZuGP::kPi / 180.0 : 20000.0 / t.earth.a;
    g.observers.push_back(o);
  }
  g.Prepare();
  return g;
}

template <PerimeterFlavour F, class IdxT = uint16_t>
TagMap PassTags(const Dem& dem, const std::vector<Spot>& spots, int32_t batch, int32_t lanes) {
  Terrain<IdxT, ZuGP::TaggedDatumPoint<IdxT>> t(dem);
  PassObserverGroup g = Group(t, spots);
  PerimeterTaskGroup group(Pool());
  const PassResult r = ConstructPerimeterSightLinesCPU<IdxT, F>(Settings(lanes), group, batch, g, *t.index);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(group.Header().pending.load(), 1);
  return Tags(t);
}

// The serial walk, both ways; `forwardBatches` gets the tags the store
// holds after each forward batch's write-back.
// Its window keeps no table of slot words: the lanes vote on the tags.
template <PerimeterFlavour F, class IdxT = uint16_t>
TagMap SerialTags(const Dem& dem, const std::vector<Spot>& spots, int32_t batch,
                  std::vector<TagMap>* forwardBatches = nullptr) {
  using P = ZuGP::TaggedDatumPoint<IdxT>;
  using Win = RowWindow<IdxT, P>;
  Terrain<IdxT, P> t(dem);
  PassObserverGroup g = Group(t, spots);
  PoolBudget budget(uint64_t{1} << 30);
  ConstructPerimeterSightLinesTaskCPU<IdxT> task(Settings(1), 1, g, *t.index, budget);
  const auto walk = [&]<bool kDescending>() {
    Win w = kDescending ? Win::InitReverse(batch, t.index.get()) : Win::InitForward(batch, t.index.get());
    w.Commit();
    w.Advance();
    for (;;) {
      const WindowView<P> view = w.View();
      task.template Build<kDescending>(view);
      EXPECT_EQ((ConstructPerimeterSightLinesTaskCPU<IdxT>::template Trace<kDescending, F>(&task, 0, &view)), 0);
      w.WriteBack();
      if (forwardBatches && !kDescending) forwardBatches->push_back(Tags(t));
      if (w.AtEnd() && !w.RowAfterIsIndexRow()) break;
      w.Commit();
      w.Advance();
    }
    task.ClearSightLines();
  };
  walk.template operator()<false>();
  walk.template operator()<true>();
  return Tags(t);
}

TEST(PerimeterWalk, OverlappedWriteBackAndSmallSetsGiveTheSerialWalksTags) {
  // Two circles past the DEM's border and one that ends inside it (its
  // walks end early); the wall between them.
  const std::vector<Spot> spots = {{8, 20, 0.0}, {40, 44, 0.0}, {30, 30, 12.0}};
  const Dem dem = Hills(56);
  for (const char* limit : {"", "1"}) {
    std::optional<ScopedEnv> env;
    if (*limit) env.emplace("GPZU_MEMORY_LIMIT_MB", limit);  // the rows in snapshots
    for (int32_t batch : {1, 3, 16}) {
      const TagMap want = SerialTags<PerimeterFlavour::Visibility>(dem, spots, batch);
      for (int32_t lanes : {1, 3, 8}) {
        SCOPED_TRACE(std::string("limit ") + limit + " batch " + std::to_string(batch) + " lanes " +
                     std::to_string(lanes));
        ExpectBitEqual(PassTags<PerimeterFlavour::Visibility>(dem, spots, batch, lanes), want);
      }
    }
    SCOPED_TRACE(std::string("above ground level, limit ") + limit);
    ExpectBitEqual(PassTags<PerimeterFlavour::Agl>(dem, spots, 5, 3), SerialTags<PerimeterFlavour::Agl>(dem, spots, 5));
    SCOPED_TRACE("32-bit cell indexes");
    ExpectBitEqual((PassTags<PerimeterFlavour::Visibility, int32_t>(dem, spots, 5, 3)),
                   (SerialTags<PerimeterFlavour::Visibility, int32_t>(dem, spots, 5)));
    ExpectBitEqual((PassTags<PerimeterFlavour::Agl, int32_t>(dem, spots, 5, 3)),
                   (SerialTags<PerimeterFlavour::Agl, int32_t>(dem, spots, 5)));
  }
}

// A cancel mid-walk ends the pass with no lane out, and the store holds
// every vote of the batches traced, the last batch's last row too: the
// tags the serial walk leaves after one of its forward batches.
TEST(PerimeterWalk, ACancelMidWalkLeavesTheTracedBatchesWrittenAndNoLaneOut) {
  const std::vector<Spot> spots = {{8, 4, 0.0}};
  const Dem dem = Hills(48);
  const int32_t batch = 3;
  std::vector<TagMap> forward;
  SerialTags<PerimeterFlavour::Visibility>(dem, spots, batch, &forward);
  for (int stopAfter : {2, 5, 9}) {
    SCOPED_TRACE(stopAfter);
    TT t(dem);
    PassObserverGroup g = Group(t, spots);
    PerimeterTaskGroup group(Pool());
    quor::ComPtr<gridtest::StopAfter> tracker;
    tracker = new gridtest::StopAfter(stopAfter);
    SightLinePassSettings s = Settings(3);
    s.progressTicks = 16;
    s.progress.cancel = tracker.get();
    const PassResult r = ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(s, group, batch, g,
                                                                                                *t.index);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(group.Header().pending.load(), 1);
    const TagMap got = Tags(t);
    size_t match = forward.size();
    for (size_t k = 0; k < forward.size() && match == forward.size(); ++k) {
      bool same = got.size() == forward[k].size();
      for (auto a = got.cbegin(), b = forward[k].cbegin(); same && a != got.end(); ++a, ++b)
        same = a->first == b->first && SameBits(a->second, b->second);
      if (same) match = k;
    }
    // Some batches traced, not the whole forward walk.
    ASSERT_LT(match, forward.size() - 1);
    EXPECT_GT(match, 0u);
  }
}

// A row whose stored frame is corrupt fails the read of it, while the
// lanes trace the batch before or between batches: the pass throws the
// read's error once no lane is out, and the group serves the next pass.
TEST(PerimeterWalk, AFailingReadMidWalkThrowsWithNoLaneOut) {
  const Dem dem = Hills(130);  // more points than 1 MB of memory rows hold
  ScopedEnv limit("GPZU_MEMORY_LIMIT_MB", "1");
  PerimeterTaskGroup group(Pool());
  for (int32_t batch : {1, 4, 16}) {
    SCOPED_TRACE(batch);
    TT t(dem);
    auto* store = t.index->RowCollection();
    const auto& snapshots = store->SnapshotIndex();
    ASSERT_GE(snapshots.size(), 3u);
    // The first frame of the second snapshot: its row number stays, its
    // length runs past the file.
    const Zu::SnapshotRecord bad = snapshots[1];
    ASSERT_GT(bad.firstRow, 2 * batch);
    const int32_t huge = 0x7ffffff0;
    const_cast<Zu::SnapshotFile&>(store->File()).WriteAt(bad.offset + 4, &huge, sizeof huge);
    PassObserverGroup g = Group(t, {{8, 1, 0.0}});
    EXPECT_THROW((ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(3), group, batch,
                                                                                         g, *t.index)),
                 std::runtime_error);
    EXPECT_EQ(group.Header().pending.load(), 1);
  }
  TT t(Hills(40));
  PassObserverGroup g = Group(t, {{8, 20, 0.0}});
  const PassResult r =
      ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(3), group, 4, g, *t.index);
  EXPECT_FALSE(r.cancelled);
}

}  // namespace
