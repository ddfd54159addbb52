// The perimeter tallies on the geodesic grid index itself: its row walk, its
// store read back from the snapshot file and its tag write-back.
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "GPZUFunctions/viewshed/tally/PerimeterTally.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"
#include "platform/orbis/orbis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

template <class IdxT>
class OnGridIndex : public ::testing::Test {
 protected:
  using Point = ZuGP::TaggedDatumPoint<IdxT>;
  using Index = ZuGP::OrientedGridIndex<IdxT, Point>;

  // A 4 x 4 grid; points in rows 0, 1 and 3, each with the DEM cell
  // (10 + column, 20 + row) and the given visible slots.
  // snapshot: the first points go to a snapshot of their own, so rows are
  // read from two snapshots.
  std::unique_ptr<Index> Make(bool writeable, bool snapshot = false) {
    InitEarth();
    WKSPointZ v;
    orbis_curv_to_cart(1.0, earth_.e2, 0.6, -1.4, 0.0, &v.X, &v.Y, &v.Z);
    const WKSPointZ vs[3] = {v, v, v};
    auto index =
        std::make_unique<Index>(writeable, nullptr, WKSEnvelope{}, 3, vs, earth_, WKSPointZ{0, 0, 1}, 90.0, 2.5);
    EXPECT_EQ(index->RowCount(), 4);
    index->CreateRowCollection();
    struct Seed {
      int column, row;
      std::vector<uint32_t> visible;
    } seeds[] = {{0, 0, {0, 1, 2}}, {2, 1, {4}}, {1, 1, {}}, {3, 3, {1, 11}}, {0, 3, {0}}};
    int inserted = 0;
    for (const Seed& s : seeds) {
      if (snapshot && inserted++ == 3) index->RowCollection()->Snapshot();
      Point p{};
      p.key.column = static_cast<IdxT>(s.column);
      p.key.row = static_cast<IdxT>(s.row);
      p.datum.demColumn = static_cast<IdxT>(10 + s.column);
      p.datum.demRow = static_cast<IdxT>(20 + s.row);
      for (uint32_t slot : s.visible) ZuGP::PutVisibilitySide(p.tags, slot, ZuGP::TagSide::Left, ZuGP::SideKey(0.5), 1.0f);
      ZuGP::PutVisibilitySide(p.tags, 6, ZuGP::TagSide::Right, ZuGP::SideKey(0.5), -3.0f);  // hidden only
      index->RowCollection()->Insert(p);
    }
    index->FinishLoad();
    return index;
  }

  // WGS 84 with a = 1.
  void InitEarth() {
    quor::ComPtr<ISpatialReference> sr;
    EXPECT_EQ(quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put()), S_OK);
    SpatialReferenceFacts facts;
    EXPECT_EQ(GetSpatialReferenceFacts(sr.get(), &facts), S_OK);
    InitEarthModel(earth_, facts, 1.0);
  }

  static int NonZeroTags(Index& index) {
    int n = 0;
    for (auto it = index.BeginRows(); !(it == index.EndRows()); it.Advance())
      for (const auto& p : it.GetRow()->data->points)
        for (float t : p.tags.t) n += t != 0.0f;
    return n;
  }

  // An index of a small triangle `span` radians wide, with no rows yet.
  std::unique_ptr<Index> Wide(double span) {
    InitEarth();
    WKSPointZ vs[3];
    orbis_curv_to_cart(1.0, earth_.e2, 0.6, -1.4, 0.0, &vs[0].X, &vs[0].Y, &vs[0].Z);
    orbis_curv_to_cart(1.0, earth_.e2, 0.6 + span, -1.4, 0.0, &vs[1].X, &vs[1].Y, &vs[1].Z);
    orbis_curv_to_cart(1.0, earth_.e2, 0.6, -1.4 + span, 0.0, &vs[2].X, &vs[2].Y, &vs[2].Z);
    return std::make_unique<Index>(true, nullptr, WKSEnvelope{}, 3, vs, earth_, WKSPointZ{0, 0, 1}, 90.0, 2.5);
  }

  EarthModel earth_;
};
using IndexWidths = ::testing::Types<uint16_t, int32_t>;
TYPED_TEST_SUITE(OnGridIndex, IndexWidths);

TYPED_TEST(OnGridIndex, CountsAndBitsReachTheDemCellsAndTagsGoBackZeroed) {
  using IdxT = TypeParam;
  WKSEnvelope extent;
  extent.XMin = 0, extent.YMin = 0, extent.XMax = 32, extent.YMax = 32;
  for (uint32_t rowBatch : {1u, 2u, 16u}) {
    SCOPED_TRACE(rowBatch);
    auto index = this->Make(true);
    ASSERT_GT(this->NonZeroTags(*index), 0);
    Zu::SparseRaster<uint8_t, IdxT> counts(extent, {32, 32});
    Zu::TallyVisibleCounts<uint8_t>(counts, rowBatch, *index);
    uint8_t v = 0;
    EXPECT_TRUE(counts.GetCell(10, 20, &v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(counts.GetCell(12, 21, &v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(counts.GetCell(11, 21, nullptr));
    EXPECT_TRUE(counts.GetCell(13, 23, &v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(counts.GetCell(10, 23, &v));
    EXPECT_EQ(v, 1);
    // Read back from the store: every tag block is zero.
    EXPECT_EQ(this->NonZeroTags(*index), 0);
  }
  auto index = this->Make(true);
  Zu::SparseRaster<uint16_t, IdxT> bits(extent, {32, 32});
  const std::vector<uint8_t> ordinals = {0, 1, 1, 2, 5, 5, 5, 5, 5, 5, 5, 9};
  Zu::TallyVisibleObservers<uint16_t>(bits, ordinals, 4, *index);
  uint16_t b = 0;
  EXPECT_TRUE(bits.GetCell(10, 20, &b));
  EXPECT_EQ(b, 0b11);
  EXPECT_TRUE(bits.GetCell(13, 23, &b));
  EXPECT_EQ(b, (1 << 1) | (1 << 9));
  EXPECT_EQ(this->NonZeroTags(*index), 0);
}

// The walk on several lanes, each passing over the rows of the others, over
// a store of one snapshot and one of two: the same counts;
// the tags go back zeroed only when written back, else the store keeps them.
TYPED_TEST(OnGridIndex, LanesAndSkippedWriteBackOnTheStore) {
  using IdxT = TypeParam;
  WKSEnvelope extent;
  extent.XMin = 0, extent.YMin = 0, extent.XMax = 32, extent.YMax = 32;
  struct Case {
    bool snapshot;
    uint32_t lanes;
    uint32_t rowBatch;
    bool writeBack;
  } cases[] = {
      {false, 2, 1, true}, {true, 2, 1, true}, {true, 4, 1, false}, {true, 3, 2, true},
      {true, 1, 16, false}, {false, 4, 1, false}, {true, 16, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.snapshot << " " << k.lanes << " " << k.rowBatch << " " << k.writeBack);
    auto index = this->Make(true, k.snapshot);
    // One snapshot, or two, and the closing entry.
    ASSERT_EQ(index->RowCollection()->SnapshotIndex().size(), k.snapshot ? 3u : 2u);
    const int tagsBefore = this->NonZeroTags(*index);
    ASSERT_GT(tagsBefore, 0);
    Zu::TallyWalk walk;
    walk.lanes = k.lanes;
    walk.writeBack = k.writeBack;
    Zu::SparseRaster<uint8_t, IdxT> counts(extent, {32, 32});
    Zu::TallyVisibleCounts<uint8_t>(counts, k.rowBatch, *index, walk);
    const struct {
      int column, row, count;
    } want[] = {{10, 20, 3}, {12, 21, 1}, {11, 21, 0}, {13, 23, 2}, {10, 23, 1}};
    for (const auto& w : want) {
      uint8_t v = 0;
      EXPECT_EQ(counts.GetCell(w.column, w.row, &v), w.count > 0) << w.column << ", " << w.row;
      EXPECT_EQ(v, w.count) << w.column << ", " << w.row;
    }
    EXPECT_EQ(this->NonZeroTags(*index), k.writeBack ? 0 : tagsBefore);
  }
}

// The last walk gives back the file regions every lane has passed while
// the lanes still read: over many rows in many snapshots, on several
// lanes, the counts are those of a count over the points as made.
TYPED_TEST(OnGridIndex, RegionsGivenBackDuringTheLastWalkLeaveItsCountsAlone) {
  using IdxT = TypeParam;
  using Point = typename TestFixture::Point;
  WKSEnvelope extent;
  extent.XMin = 0, extent.YMin = 0, extent.XMax = 4096, extent.YMax = 4096;
  for (uint32_t lanes : {3u, 8u}) {
    SCOPED_TRACE(lanes);
    auto made = this->Wide(0.002);
    auto& index = *made;
    const int32_t rows = index.RowCount(), columns = std::min(index.ColumnCount(), 6);
    ASSERT_GE(rows, 40);
    ASSERT_LE(rows, 4000);
    index.CreateRowCollection();
    std::map<std::pair<int, int>, int> want;
    uint32_t state = lanes;
    int n = 0;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) {
        state = state * 1103515245u + 12345u;
        if ((state >> 20) % 4 == 0) continue;  // rows and cells left empty
        Point p{};
        p.key.column = static_cast<IdxT>(c);
        p.key.row = static_cast<IdxT>(r);
        p.datum.demColumn = static_cast<IdxT>(c);
        p.datum.demRow = static_cast<IdxT>(r);
        int seen = 0;
        for (uint32_t slot = 0; slot < ZuGP::kVisibilitySlots; ++slot)
          if ((state >> (slot + 4)) & 1) {
            ZuGP::PutVisibilitySide(p.tags, slot, ZuGP::TagSide::Left, ZuGP::SideKey(0.5), 1.0f);
            ++seen;
          }
        if (seen) want[{c, r}] = seen;
        index.RowCollection()->Insert(p);
        if (++n % 7 == 0) index.RowCollection()->Snapshot();
      }
    index.FinishLoad();
    ASSERT_GT(index.RowCollection()->SnapshotIndex().size(), 20u);
    Zu::TallyWalk walk;
    walk.lanes = lanes;
    walk.writeBack = false;
    walk.dropRead = true;
    Zu::SparseRaster<uint8_t, IdxT> counts(extent, {4096, 4096});
    Zu::TallyVisibleCounts<uint8_t>(counts, 1, index, walk);
    size_t cells = 0;
    counts.ForEachTile([&](const auto& tile) {
      for (uint32_t k = 0; k < 16; ++k) cells += tile.Has(k);
    });
    EXPECT_EQ(cells, want.size());
    for (const auto& [at, count] : want) {
      uint8_t v = 0;
      ASSERT_TRUE(counts.GetCell(at.first, at.second, &v)) << at.first << ", " << at.second;
      EXPECT_EQ(v, count) << at.first << ", " << at.second;
    }
  }
}

// The flow of a pass: zero tags loaded into many snapshots, votes of the
// first `slots` slots written back by a walk (rows of several frames,
// frames of one lane, of several or of none), then the tally of those
// slots: the counts are those the votes decided, cell for cell. Written
// back, the tags are all zero and a second tally adds nothing; as the last
// walk, the records are given back and no row can be read again.
TYPED_TEST(OnGridIndex, TallyOfTheSlotsAPassFilledOverItsWrittenBackTags) {
  using IdxT = TypeParam;
  using Point = typename TestFixture::Point;
  using Index = typename TestFixture::Index;
  WKSEnvelope extent;
  extent.XMin = 0, extent.YMin = 0, extent.XMax = 4096, extent.YMax = 4096;
  // Whether slot s of the point of DEM cell (c, r) is seen (1), hidden (-1)
  // or not reached (0).
  auto vote = [](int c, int r, uint32_t s) {
    const uint32_t h = static_cast<uint32_t>(c * 7919 + r * 104729) ^ (s * 2654435761u);
    return (c + r) % 5 == 0 ? 0 : static_cast<int>((h >> 7) % 3) - 1;
  };
  struct Case {
    uint32_t slots, lanes;
    bool writeBack;
  } cases[] = {{1, 1, true}, {1, 4, false}, {3, 3, true}, {12, 2, false}, {5, 8, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.slots << " slots, " << k.lanes << " lanes, " << k.writeBack);
    auto made = this->Wide(0.001);
    auto& index = *made;
    const int32_t rows = index.RowCount(), columns = std::min(index.ColumnCount(), 9);
    ASSERT_GE(rows, 20);
    index.CreateRowCollection();
    int n = 0;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) {
        if ((c * 3 + r) % 7 == 0) continue;
        Point p{};
        p.key.column = static_cast<IdxT>(c);
        p.key.row = static_cast<IdxT>(r);
        p.datum.demColumn = static_cast<IdxT>(c);
        p.datum.demRow = static_cast<IdxT>(r);
        index.RowCollection()->Insert(p);
        if (++n % 11 == 0) index.RowCollection()->Snapshot();
      }
    index.FinishLoad();
    ASSERT_GT(index.RowCollection()->SnapshotIndex().size(), 10u);

    // The pass: every row read, voted on and written back, two at a time.
    std::map<std::pair<int, int>, int> want;
    auto read = index.BeginRows();
    auto back = index.BeginRows();
    std::vector<typename Index::RowPtr> batch;
    for (; !(read == index.EndRows()); read.Advance()) {
      auto row = read.GetRow();
      for (Point& p : row->data->points) {
        const int c = static_cast<int>(p.datum.demColumn), r = static_cast<int>(p.datum.demRow);
        for (uint32_t s = 0; s < k.slots; ++s) {
          const int v = vote(c, r, s);
          if (v == 0) continue;
          ZuGP::PutVisibilitySide(p.tags, s, ZuGP::TagSide::Left, ZuGP::SideKey(0.5), v > 0 ? 1.0f : -1.0f);
          if (v > 0) ++want[{c, r}];
        }
      }
      batch.push_back(row);
      if (batch.size() == 2) {
        index.UpdateRows(back, batch.begin(), batch.end());
        batch.clear();
      }
    }
    index.UpdateRows(back, batch.begin(), batch.end());
    ASSERT_GT(this->NonZeroTags(index), 0);

    Zu::TallyWalk walk;
    walk.lanes = k.lanes;
    walk.writeBack = k.writeBack;
    walk.dropRead = !k.writeBack;
    walk.slots = k.slots;
    Zu::SparseRaster<uint8_t, IdxT> counts(extent, {4096, 4096});
    Zu::TallyVisibleCounts<uint8_t>(counts, 1, index, walk);
    auto check = [&] {
      size_t cells = 0;
      counts.ForEachTile([&](const auto& tile) {
        for (uint32_t i = 0; i < 16; ++i) cells += tile.Has(i);
      });
      EXPECT_EQ(cells, want.size());
      for (const auto& [at, count] : want) {
        uint8_t v = 0;
        ASSERT_TRUE(counts.GetCell(at.first, at.second, &v)) << at.first << ", " << at.second;
        EXPECT_EQ(v, count) << at.first << ", " << at.second;
      }
    };
    check();
    if (k.writeBack) {
      EXPECT_EQ(this->NonZeroTags(index), 0);
      Zu::TallyVisibleCounts<uint8_t>(counts, 1, index, walk);
      check();
    } else {
      EXPECT_THROW(index.BeginRows(), std::logic_error);
    }
  }
}

// A store that takes no write-back fails the tally with its own error.
TYPED_TEST(OnGridIndex, StoreThatIsNotWriteableFails) {
  using IdxT = TypeParam;
  auto index = this->Make(false);
  WKSEnvelope extent;
  extent.XMin = 0, extent.YMin = 0, extent.XMax = 32, extent.YMax = 32;
  Zu::SparseRaster<uint8_t, IdxT> counts(extent, {32, 32});
  using Refused = typename OnGridIndex<IdxT>::Index::Collection::UpdateException;
  EXPECT_THROW(Zu::TallyVisibleCounts<uint8_t>(counts, 2, *index), Refused);
}

}  // namespace
