#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using gridtest::MakePoint;
using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
using T32 = ZuGP::TaggedDatumPoint<int32_t>;

// The header and trailer words of every frame: what a rewrite must keep.
template <class Store>
std::vector<int32_t> FrameWords(const Store& s) {
  std::vector<int32_t> words;
  const auto& idx = s.SnapshotIndex();
  for (size_t k = 0; k + 1 < idx.size(); ++k) {
    for (uint64_t at = idx[k].offset; at < idx[k + 1].offset;) {
      int32_t head[2], tail[2];
      s.File().ReadAt(at, head, 8);
      s.File().ReadAt(at + 8 + static_cast<uint64_t>(head[1]), tail, 8);
      words.insert(words.end(), {head[0], head[1], tail[0], tail[1]});
      at += 16 + static_cast<uint64_t>(head[1]);
    }
  }
  return words;
}

template <class Point>
class TagWriteBack : public ::testing::TestWithParam<int> {
 protected:
  using Store = Zu::HashedRowCollection<typename Point::Index, Point>;
  using Cursor = typename Store::Cursor;
  static constexpr int kRows = 6;

  // 18 points over 6 rows; capacity 7 spills 3 snapshots, 100 none until
  // the writing ends (or never, for the store left in memory).
  std::unique_ptr<Store> MakeStore(int snapshots) {
    auto s = std::make_unique<Store>(kRows, snapshots == 3 ? 7 : 100, true);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < r % 3 + 2; ++c) s->Insert(MakePoint<Point>(c, r, static_cast<float>(r * 10 + c)));
    if (snapshots > 0) s->FinishWriting();
    EXPECT_EQ(s->SnapshotIndex().size(), snapshots ? static_cast<size_t>(snapshots + 1) : 0u);
    return s;
  }

  // Rows read forward, each point's value mapped to its first two tags.
  static std::map<float, std::pair<float, float>> Tags(Store& s) {
    std::map<float, std::pair<float, float>> m;
    for (auto c = s.BeginCursor(); c->row() < kRows; c->StepForward())
      for (const Point& p : c->GetRowData()->points) {
        EXPECT_EQ(p.key.row, c->row());
        m[p.datum.value] = {p.tags.t[0], p.tags.t[1]};
      }
    return m;
  }

  void Run(int snapshots) {
    auto store = MakeStore(snapshots);
    const auto frames = store->HasSnapshots() ? FrameWords(*store) : std::vector<int32_t>{};

    // Forward, two rows a batch, the write-back cursor copied at a batch's first row.
    std::unique_ptr<Cursor> w;
    std::vector<typename Store::RowPtr> batch;
    for (auto r = store->BeginCursor(); r->row() < kRows; r->StepForward()) {
      if (batch.empty()) w = std::make_unique<Cursor>(*r);
      auto row = r->GetRowData();
      for (Point& p : row->points) p.tags.t[0] = p.datum.value + 1000;
      batch.push_back(row);
      if (batch.size() == 2) {
        const int32_t at = w->row();
        store->UpdateRows(*w, batch.begin(), batch.end());
        EXPECT_EQ(w->row(), at + 2);
        batch.clear();
      }
    }
    // Backward, three rows a batch.
    for (auto r = store->ReverseBeginCursor(); r->row() >= 0; r->StepBackward()) {
      if (batch.empty()) w = std::make_unique<Cursor>(*r);
      auto row = r->GetRowData();
      for (Point& p : row->points) p.tags.t[1] = p.datum.value + 2000;
      batch.push_back(row);
      if (batch.size() == 3) {
        store->Update(*w, batch.begin(), batch.end());
        batch.clear();
      }
    }
    const auto tags = Tags(*store);
    ASSERT_EQ(tags.size(), 18u);
    for (const auto& [value, t] : tags) {
      EXPECT_EQ(t.first, value + 1000) << snapshots << " snapshots";
      EXPECT_EQ(t.second, value + 2000) << snapshots << " snapshots";
    }
    if (store->HasSnapshots()) {
      EXPECT_EQ(FrameWords(*store), frames);
    }
  }
};

using TagWriteBack16 = TagWriteBack<T16>;
using TagWriteBack32 = TagWriteBack<T32>;
TEST_P(TagWriteBack16, ReachesEveryPointInMemoryOrFile) { Run(GetParam()); }
TEST_P(TagWriteBack32, ReachesEveryPointInMemoryOrFile) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Snapshots, TagWriteBack16, ::testing::Values(0, 1, 3));
INSTANTIATE_TEST_SUITE_P(Snapshots, TagWriteBack32, ::testing::Values(0, 1, 3));

// Points in columns 0 to columns(r) - 1 of every row r, of value
// 10 r + column, and the writing ended; how many.
template <class Store, class Columns>
size_t LoadEveryRow(Store& store, Columns&& columns) {
  using Point = typename Store::PointType;
  size_t points = 0;
  for (int r = 0; r < store.RowCount(); ++r)
    for (int c = 0; c < columns(r); ++c, ++points) store.Insert(MakePoint<Point>(c, r, static_cast<float>(r * 10 + c)));
  store.FinishWriting();
  return points;
}

// One walk over every row of the store, forward or backward, set(point,
// row) changing each point, then the rows written back in one call.
template <class Store, class Set>
void RewriteEveryRow(Store& store, bool backward, Set&& set) {
  std::vector<typename Store::RowPtr> rows;
  auto r = backward ? store.ReverseBeginCursor() : store.BeginCursor();
  auto w = std::make_unique<typename Store::Cursor>(*r);
  for (; r->row() >= 0 && r->row() < store.RowCount(); backward ? r->StepBackward() : r->StepForward()) {
    auto row = r->GetRowData();
    for (auto& p : row->points) set(p, r->row());
    rows.push_back(row);
  }
  if (backward)
    store.Update(*w, rows.begin(), rows.end());
  else
    store.UpdateRows(*w, rows.begin(), rows.end());
}

// Tags kept apart from the scratch records: loading zero tags writes no
// tag at all (the file holds 16 bytes a frame and key and payload a
// point), and each rewrite reads back as written, both ways, whether it
// sets tags, clears them all again (the next group's start) or sets some
// rows only.
TEST(TagWriteBack, TagsApartFromTheRecordsReadBackAsLastWritten) {
  using Store = Zu::HashedRowCollection<uint16_t, T16>;
  constexpr int kRows = 6;
  Store store(kRows, 7, true);
  const size_t points = LoadEveryRow(store, [](int r) { return r % 3 + 2; });
  ASSERT_GT(store.SnapshotIndex().size(), 2u);
  size_t frames = 0;
  {
    const auto& idx = store.SnapshotIndex();
    for (size_t k = 0; k + 1 < idx.size(); ++k)
      for (uint64_t at = idx[k].offset; at < idx[k + 1].offset; ++frames) {
        int32_t head[2];
        store.File().ReadAt(at, head, 8);
        at += 16 + static_cast<uint64_t>(head[1]);
      }
  }
  EXPECT_EQ(store.File().Size(), 16 * frames + (4 + 48) * points);
  EXPECT_FALSE(store.TagFile().IsOpen());

  // tag(value, row): the tag a rewrite gives each point (0: none).
  struct Case {
    const char* what;
    bool backward;
    float (*tag)(float value, int row);
  };
  const Case cases[] = {
      {"every point, forward", false, [](float v, int) { return v + 1000.f; }},
      {"cleared, backward", true, [](float, int) { return 0.f; }},
      {"odd rows only, backward", true, [](float v, int r) { return r % 2 ? v + 3000.f : 0.f; }},
      {"even rows only, forward", false, [](float v, int r) { return r % 2 ? 0.f : v + 4000.f; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RewriteEveryRow(store, k.backward, [&](T16& p, int row) { p.tags.t[7] = k.tag(p.datum.value, row); });
    for (bool backward : {false, true}) {
      size_t seen = 0;
      auto r = backward ? store.ReverseBeginCursor() : store.BeginCursor();
      for (; r->row() >= 0 && r->row() < kRows; backward ? r->StepBackward() : r->StepForward())
        for (const T16& p : r->GetRowData()->points) {
          ++seen;
          EXPECT_EQ(p.tags.t[7], k.tag(p.datum.value, r->row())) << "row " << r->row();
          for (int i = 0; i < 24; ++i)
            if (i != 7) EXPECT_EQ(p.tags.t[i], 0.f);
        }
      EXPECT_EQ(seen, points);
    }
  }
  EXPECT_TRUE(store.TagFile().IsOpen());
}

// Every byte of the records' file, frames and records alike.
template <class Store>
std::vector<unsigned char> RecordBytes(const Store& s) {
  std::vector<unsigned char> bytes(s.File().Size());
  if (!bytes.empty()) s.File().ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

// Rewrites that need more tag lanes than a frame's region holds, fewer, or
// none, each walked forward or backward over rows read from several
// snapshots, and a clearing of every tag between them: each point reads
// back, both ways, the whole tag block last written (lanes it never set
// zero), and the records' file is the one the load wrote.
TEST(TagWriteBack, RegionsThatGrowShrinkOrClearReadBackAsLastWritten) {
  using Store = Zu::HashedRowCollection<int32_t, T32>;
  constexpr int kRows = 7;
  Store store(kRows, 5, true);
  const size_t points = LoadEveryRow(store, [](int r) { return (r * 5) % 4 + 1; });
  ASSERT_GT(store.SnapshotIndex().size(), 3u);
  const std::vector<unsigned char> records = RecordBytes(store);

  // Float i of the block a rewrite gives a point of value v (0: left zero).
  using TagOf = float (*)(float v, int i);
  struct Case {
    const char* what;
    bool backward;
    TagOf tag;  // null: every tag cleared without a write
  };
  const Case cases[] = {
      {"first lane", false, [](float v, int i) { return i < 2 ? v + 1.f + i : 0.f; }},
      {"every lane", true, [](float v, int i) { return v * 100.f + i + 1.f; }},
      {"third lane alone", false, [](float v, int i) { return i == 5 ? -v - 1.f : 0.f; }},
      {"odd values only, last lane", true,
       [](float v, int i) { return static_cast<int>(v) % 2 && i == 23 ? v + 0.5f : 0.f; }},
      {"cleared", false, nullptr},
      {"after the clearing, two lanes", true, [](float v, int i) { return i < 4 ? v + 7.f * i : 0.f; }},
  };
  TagOf last = nullptr;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (!k.tag) {
      store.ClearTags();
    } else {
      RewriteEveryRow(store, k.backward, [&](T32& p, int) {
        for (int i = 0; i < 24; ++i) p.tags.t[i] = k.tag(p.datum.value, i);
      });
    }
    last = k.tag;
    for (bool backward : {false, true}) {
      size_t seen = 0;
      auto r = backward ? store.ReverseBeginCursor() : store.BeginCursor();
      for (; r->row() >= 0 && r->row() < kRows; backward ? r->StepBackward() : r->StepForward())
        for (const T32& p : r->GetRowData()->points) {
          ++seen;
          for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(p.tags.t[i], last ? last(p.datum.value, i) : 0.f) << "value " << p.datum.value << " float " << i;
          }
        }
      EXPECT_EQ(seen, points);
    }
    EXPECT_EQ(RecordBytes(store), records);
  }
}

TEST(TagWriteBack, RowThatDoesNotMatchItsFramesIsRefused) {
  Zu::HashedRowCollection<uint16_t, T16> store(2, 10, true);
  store.Insert(MakePoint<T16>(0, 0, 1.f));
  store.Insert(MakePoint<T16>(1, 0, 2.f));
  store.FinishWriting();
  auto c = store.BeginCursor();
  auto w = std::make_unique<Zu::HashedRowCollection<uint16_t, T16>::Cursor>(*c);
  auto shorter = Zu::HashedRowCollection<uint16_t, T16>::MakeRow(0, 1);
  std::vector rows{shorter};
  EXPECT_THROW(store.UpdateRows(*w, rows.begin(), rows.end()), std::runtime_error);
}

// The index's walks over a 4 x 4 grid with points in rows 0, 1 and 3.
class IndexWalk : public ::testing::Test {
 protected:
  using Index = ZuGP::OrientedGridIndex<uint16_t, T16>;
  IndexWalk() {
    earth = gridtest::EarthOf(gridtest::Epsg(4326).get());
    WKSPointZ v;
    orbis_curv_to_cart(1.0, earth.e2, 0.6, -1.4, 0.0, &v.X, &v.Y, &v.Z);
    const WKSPointZ vs[3] = {v, v, v};
    index = std::make_unique<Index>(true, nullptr, WKSEnvelope{}, 3, vs, earth, WKSPointZ{0, 0, 1}, 90.0, 2.5);
    index->CreateRowCollection();
    for (auto [c, r] : {std::pair{0, 0}, {2, 1}, {1, 1}, {3, 3}})
      index->RowCollection()->Insert(MakePoint<T16>(c, r, static_cast<float>(10 * r + c)));
    index->FinishLoad();
  }
  EarthModel earth;
  std::unique_ptr<Index> index;
};

TEST_F(IndexWalk, WalksBothWaysAndEndsAtTheMarkers) {
  ASSERT_EQ(index->RowCount(), 4);
  std::vector<size_t> counts;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance()) counts.push_back(it.GetRow()->data->points.size());
  EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 0, 1}));
  counts.clear();
  auto rit = index->ReverseBeginRows();
  for (; !(rit == index->ReverseEndRows()); rit.Retreat()) counts.push_back(rit.GetRow()->data->points.size());
  EXPECT_EQ(counts, (std::vector<size_t>{1, 0, 2, 1}));
  EXPECT_EQ(rit.RowNumber(), -1);
  EXPECT_EQ(rit.GetCursor(), nullptr);
  EXPECT_EQ(rit.GetRow(), nullptr);
}

TEST_F(IndexWalk, RowsOutliveStepsAndCopiesWalkOnTheirOwn) {
  auto it = index->BeginRows();
  it.Advance();  // row 1
  auto held = it.GetRow();
  Index::RowIterator copy(it);
  it.Advance();
  ASSERT_EQ(held->data->points.size(), 2u);
  EXPECT_EQ(held->data->points[0].datum.value, 11.f);  // sorted by column
  EXPECT_EQ(copy.GetRow(), held);
  copy.Advance();
  EXPECT_EQ(copy.RowNumber(), 2);
  EXPECT_EQ(copy.GetRow()->data->row, it.GetRow()->data->row);

  // Copies of markers carry no cursor; assignment makes or drops one.
  Index::RowIterator unplaced(index.get(), false);
  EXPECT_EQ(Index::RowIterator(unplaced).GetCursor(), nullptr);
  EXPECT_EQ(Index::RowIterator(index->EndRows()).GetCursor(), nullptr);
  unplaced = it;
  EXPECT_NE(unplaced.GetCursor(), nullptr);
  EXPECT_EQ(unplaced.RowNumber(), 2);
  unplaced.Advance();
  EXPECT_EQ(unplaced.GetRow()->data->points.size(), 1u);
  unplaced = index->EndRows();
  EXPECT_EQ(unplaced.GetCursor(), nullptr);
}

TEST_F(IndexWalk, UpdateRowsWritesTagsAndMovesTheIterator) {
  auto read = index->BeginRows();
  auto back = index->BeginRows();
  std::vector<Index::RowPtr> rows;
  for (int i = 0; i < 3; ++i, read.Advance()) {
    auto row = read.GetRow();
    for (auto& p : row->data->points) p.tags.t[5] = 7.f;
    rows.push_back(row);
  }
  auto kept = back.GetRow();
  index->UpdateRows(back, rows.begin(), rows.end());
  EXPECT_EQ(back.RowNumber(), 3);
  EXPECT_EQ(back.GetRow(), kept);
  index->UpdateRows(back, rows.end(), rows.end());
  EXPECT_EQ(back.RowNumber(), 3);
  int tagged = 0;
  for (auto it = index->BeginRows(); !(it == index->EndRows()); it.Advance())
    for (const auto& p : it.GetRow()->data->points) tagged += p.tags.t[5] == 7.f;
  EXPECT_EQ(tagged, 3);
}

// An index keeps at most its budget of points in memory, however much
// memory is free: the rest of its rows wait in the snapshots file. A
// tagged index holds its points while loading without their tags, as a
// plain one holds its own: its budget is as large.
TEST_F(IndexWalk, RowsBeyondTheirBudgetWaitInTheSnapshots) {
  EXPECT_LE(index->RowCollection()->Capacity(), ZuGP::kTaggedPointsInMemory);
  EXPECT_EQ(sizeof(Index::Collection::Stored), sizeof(ZuGP::DatumPoint<uint16_t>));
  EXPECT_LE(uint64_t{ZuGP::kTaggedPointsInMemory} * sizeof(Index::Collection::Stored), uint64_t{32} << 20);
  using Plain = ZuGP::OrientedGridIndex<uint16_t, ZuGP::DatumPoint<uint16_t>>;
  WKSPointZ v;
  orbis_curv_to_cart(1.0, earth.e2, 0.6, -1.4, 0.0, &v.X, &v.Y, &v.Z);
  const WKSPointZ vs[3] = {v, v, v};
  Plain plain(false, nullptr, WKSEnvelope{}, 3, vs, earth, WKSPointZ{0, 0, 1}, 90.0, 2.5);
  plain.CreateRowCollection();
  EXPECT_GE(plain.RowCollection()->Capacity(), index->RowCollection()->Capacity());
  EXPECT_LE(plain.RowCollection()->Capacity(), ZuGP::kPlainPointsInMemory);
  EXPECT_LE(uint64_t{ZuGP::kPlainPointsInMemory} * sizeof(ZuGP::DatumPoint<uint16_t>), uint64_t{256} << 20);
}

}  // namespace
