/*
 * Checks how grid points are grouped by row in memory, spilled to a snapshot file when a point
 * budget is used up, and read back one row at a time. The store tests insert points, call
 * FinishWriting to push out what is still in memory, and then walk the rows with a cursor, forward
 * or backward, that joins the pieces of a row from the snapshots and sorts them by column. Several
 * tests compare against bytes laid out by hand or decoded straight from the file, so the format is
 * checked apart from the store's own reader.
 */
#include "GPZUFunctions/viewshed/gridindex/HashedRowCollection.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

using gridtest::MakePoint;
using P16 = ZuGP::DatumPoint<uint16_t>;
using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
using T32 = ZuGP::TaggedDatumPoint<int32_t>;
using Store16 = Zu::HashedRowCollection<uint16_t, P16>;

// Reads the whole snapshot file in one call. An empty file skips the read, since data() of an
// empty vector may be null.
std::vector<unsigned char> FileBytes(const Zu::SnapshotFile& f) {
  std::vector<unsigned char> b(f.Size());
  if (!b.empty()) f.ReadAt(0, b.data(), b.size());
  return b;
}

// Overwrites sizeof v bytes starting at offset at. The buffer must already be long enough, because
// nothing here grows it.
template <class T>
void PutLE(std::vector<unsigned char>& out, size_t at, T v) {
  unsigned char raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  for (size_t i = 0; i < sizeof v; ++i) out[at + i] = raw[i];  // x86: memory order is little-endian
}

// The 52-byte record written field by field at its documented offsets.
std::vector<unsigned char> Record52(const P16& p) {
  // The fields end at byte 48. The last four bytes keep the zero they get here, so the store has
  // to write zeros there too for the comparison to hold.
  std::vector<unsigned char> r(52, 0);
  PutLE<uint16_t>(r, 0, p.key.column);
  PutLE<uint16_t>(r, 2, p.key.row);
  PutLE(r, 4, p.datum.longitude);
  PutLE(r, 12, p.datum.latitude);
  for (int i = 0; i < 3; ++i) PutLE(r, 20 + 4 * i, p.datum.ground[i]);
  PutLE(r, 32, p.datum.column);
  PutLE(r, 36, p.datum.row);
  PutLE(r, 40, p.datum.value);
  PutLE<uint16_t>(r, 44, p.datum.demColumn);
  PutLE<uint16_t>(r, 46, p.datum.demRow);
  return r;
}

TEST(RowStore, SnapshotOfTwoRowsIsByteExact) {
  Store16 store(10, 100, false);
  const P16 a = MakePoint<P16>(1, 3, 1.5f), b = MakePoint<P16>(4, 3, 2.5f), c = MakePoint<P16>(2, 7, 3.5f);
  store.Insert(a);
  store.Insert(b);
  store.Insert(c);
  store.FinishWriting();
  // A row's frame is its number, the byte count of its records, the records, then the count and
  // the number again, so it can be read from either end. Row 3 takes 16 + 2 * 52 = 120 bytes and
  // row 7 takes 16 + 52 = 68, which makes 188.
  std::vector<unsigned char> want(188, 0);
  PutLE<int32_t>(want, 0, 3);
  PutLE<int32_t>(want, 4, 104);
  // A chunk that is not full lists its newest slot first.
  auto rb = Record52(b), ra = Record52(a), rc = Record52(c);
  std::copy(rb.begin(), rb.end(), want.begin() + 8);
  std::copy(ra.begin(), ra.end(), want.begin() + 60);
  PutLE<int32_t>(want, 112, 104);
  PutLE<int32_t>(want, 116, 3);
  PutLE<int32_t>(want, 120, 7);
  PutLE<int32_t>(want, 124, 52);
  std::copy(rc.begin(), rc.end(), want.begin() + 128);
  PutLE<int32_t>(want, 180, 52);
  PutLE<int32_t>(want, 184, 7);
  EXPECT_EQ(FileBytes(store.File()), want);
  // The index has one entry more than there are snapshots: the closing one carries the end offset
  // of the file, so the length of snapshot k is the offset of entry k + 1 minus that of entry k.
  EXPECT_EQ(store.SnapshotIndex(), (std::vector<Zu::SnapshotRecord>{{0, 3, 7}, {188, 0, 0}}));
}

// With capacity c, snapshots go out when the (c+1)-th, (2c+1)-th ... point
// arrives; the rest is the last snapshot.
TEST(RowStore, SnapshotsWhenTheBudgetIsFull) {
  Store16 store(4, 4, false);
  for (int i = 0; i < 4; ++i) store.Insert(MakePoint<P16>(i, i % 4, 1.0f));
  EXPECT_FALSE(store.HasSnapshots());
  EXPECT_EQ(store.PointsInMemory(), 4u);
  // The fifth point finds four in memory, the full budget, so those four go out first and the new
  // point is left alone in row 0.
  store.Insert(MakePoint<P16>(0, 0, 1.0f));
  EXPECT_TRUE(store.HasSnapshots());
  EXPECT_EQ(store.PointsInMemory(), 1u);
  EXPECT_EQ(store.RowsInMemory(), 1u);
  // Three of these join the point in row 0 and fill the budget again. The fourth pushes out a
  // snapshot of two rows and four records, and the last two points leave with FinishWriting as one
  // row of two records. That gives three snapshots and four index entries.
  for (int i = 0; i < 5; ++i) store.Insert(MakePoint<P16>(i, 1, 1.0f));
  store.FinishWriting();
  EXPECT_EQ(store.PointsInserted(), 10u);
  const auto& idx = store.SnapshotIndex();
  ASSERT_EQ(idx.size(), 4u);
  const uint64_t R = 52;
  EXPECT_EQ(idx[1].offset - idx[0].offset, 4 * 16 + 4 * R);
  EXPECT_EQ(idx[2].offset - idx[1].offset, 2 * 16 + 4 * R);
  EXPECT_EQ(idx[3].offset - idx[2].offset, 1 * 16 + 2 * R);
  EXPECT_EQ(idx[3].offset, store.File().Size());
}

TEST(RowStore, ChunkSizesAndBudget) {
  // The expected chunk size is the capacity shared evenly among the rows, held between 1 and the
  // records that fit in 256 KiB. For example, 26843545 / 60000 gives 447; 26843545 / 1000 would
  // give 26843, so the limit applies: 262144 / 52 = 5041 or 262144 / 56 = 4681. With 3 points for
  // 10 rows the quotient is 0 and is raised to 1.
  struct Case {
    uint32_t capacity;
    int32_t rows;
    int16_t chunk16, chunkTagged32;
  };
  // Tagged points are held as key and payload alone: 256 KiB of 56-byte
  // (32-bit) or 52-byte (16-bit) records, as plain ones.
  for (const Case& c : {Case{26843545, 60000, 447, 447}, Case{26843545, 10000, 2684, 2684},
                        Case{26843545, 1000, 5041, 4681}, Case{8947848, 10000, 894, 894}, Case{3, 10, 1, 1}}) {
    if (c.rows <= 65535) {
      EXPECT_EQ(Store16::ChunkSizeFor(c.capacity, static_cast<uint16_t>(c.rows)), c.chunk16);
    }
    EXPECT_EQ((Zu::HashedRowCollection<int32_t, T32>::ChunkSizeFor(c.capacity, c.rows)), c.chunkTagged32)
        << c.capacity << " / " << c.rows;
  }
  EXPECT_EQ((Zu::HashedRowCollection<uint16_t, T16>::ChunkSizeFor(8947848, 1000)), 5041);
  EXPECT_EQ((Zu::HashedRowCollection<int32_t, ZuGP::DatumPoint<int32_t>>::ChunkSizeFor(26843545, 1000)), 4681);

  const uint64_t twoGiB = uint64_t{2} << 30;
  // These figures match three fifths of the memory divided by the second argument and rounded
  // down: 0.6 * 2147483648 / 48 = 26843545.6. The result is a 32-bit count, so a huge memory size
  // has to stop at the largest value instead of wrapping.
  EXPECT_EQ(ZuGP::RowStoreCapacity(twoGiB, 48), 26843545u);
  EXPECT_EQ(ZuGP::RowStoreCapacity(twoGiB, 144), 8947848u);
  EXPECT_EQ(ZuGP::RowStoreCapacity(0, 48), 1u);  // never 0
  EXPECT_EQ(ZuGP::RowStoreCapacity(~uint64_t{0}, 48), 0xFFFFFFFFu);
}

TEST(RowStore, IndexColumnsIsAStableCountingSort) {
  Store16::Row row;
  // The value of a point is its place in insertion order, which makes the order of the two points
  // in column 2 visible after sorting.
  for (int c : {2, 0, 2, 5}) row.points.push_back(MakePoint<P16>(c, 0, static_cast<float>(row.points.size())));
  row.IndexColumns();
  std::vector<float> order;
  for (const P16& p : row.points) order.push_back(p.datum.value);
  EXPECT_EQ(order, (std::vector<float>{1, 0, 2, 3}));
  // Entry c counts the points with a column below c, so column c occupies the range from entry c
  // up to entry c + 1. Column 2 runs from 1 to 3, and empty column 1 has equal ends. The highest
  // column, 5, needs 5 + 2 = 7 entries.
  EXPECT_EQ(row.columnStarts, (std::vector<uint16_t>{0, 1, 1, 3, 3, 3, 4}));
}

// Rows 1 and 3 have pieces in several snapshots; snapshot 1 covers row 1
// but holds no frame of it.
class SpreadRows : public ::testing::Test {
 protected:
  // With a budget of two points, the five inserts form three snapshots: the first holds rows 1 and
  // 3, the second rows 0 and 3, the third row 1. Row 2 stays empty and row 4 is an empty last row.
  // The last constructor argument makes the store writeable, which UpdateRows needs.
  SpreadRows() : store(5, 2, true) {
    for (auto [c, r, v] : {std::tuple{0, 1, 1.f}, {0, 3, 2.f}, {1, 0, 3.f}, {2, 3, 4.f}, {0, 1, 5.f}})
      store.Insert(MakePoint<T16>(c, r, v));
    store.FinishWriting();
  }
  static std::vector<float> Values(const Zu::HashedRowCollection<uint16_t, T16>::RowPtr& row) {
    std::vector<float> v;
    for (const T16& p : row->points) v.push_back(p.datum.value);
    return v;
  }
  Zu::HashedRowCollection<uint16_t, T16> store;
};

TEST_F(SpreadRows, RowsGatherTheirPiecesInWalkOrder) {
  ASSERT_EQ(store.SnapshotIndex().size(), 4u);
  std::vector<std::vector<float>> forward(5), backward(5);
  auto f = store.BeginCursor();
  for (; f->row() < 5; f->StepForward()) forward[f->row()] = Values(f->GetRowData());
  auto b = store.ReverseBeginCursor();
  for (; b->row() >= 0; b->StepBackward()) backward[b->row()] = Values(b->GetRowData());
  // Both points of row 1 are in column 0, so the stable sort keeps the order in which the pieces
  // were gathered, and that depends on the direction. Row 3 has columns 0 and 2, so its order is
  // the same both ways.
  EXPECT_EQ(forward[1], (std::vector<float>{1, 5}));   // oldest snapshot first
  EXPECT_EQ(backward[1], (std::vector<float>{5, 1}));  // newest first
  EXPECT_EQ(forward[3], (std::vector<float>{2, 4}));   // sorted by column
  EXPECT_EQ(backward[3], (std::vector<float>{2, 4}));
  EXPECT_EQ(forward[0], (std::vector<float>{3}));
  EXPECT_TRUE(forward[2].empty());
  EXPECT_EQ(f->GetRowData(), nullptr);

  const auto& idx = store.SnapshotIndex();
  // A finished walk has used up each snapshot completely: forward it stops where the next one
  // starts, backward it stops at the snapshot's own start.
  for (size_t k = 0; k + 1 < idx.size(); ++k) {
    EXPECT_EQ(f->readPositions()[k].offset, idx[k + 1].offset) << "forward, snapshot " << k;
    EXPECT_EQ(b->readPositions()[k + 1].offset, idx[k].offset) << "backward, snapshot " << k;
  }
}

// Rows a walk steps over unread come as no data; the rows it reads after
// them are the same as in a full walk, both ways, and the tags of a row
// read after skipped ones are written back into its own frames.
TEST_F(SpreadRows, SkippedRowsAreNotReadAndTheRestReadAsInAFullWalk) {
  const std::vector<std::vector<int>> skips = {{}, {0}, {0, 1}, {1, 3}, {2, 3, 4}, {0, 1, 2, 3, 4}};
  for (bool backward : {false, true})
    for (const auto& skip : skips) {
      auto skipped = [&](int r) { return std::find(skip.begin(), skip.end(), r) != skip.end(); };
      auto full = backward ? store.ReverseBeginCursor() : store.BeginCursor();
      auto walk = backward ? store.ReverseBeginCursor() : store.BeginCursor();
      const int start = walk->row();
      for (int k = 0; k < 5; ++k) {
        const int r = backward ? start - k : start + k;
        ASSERT_EQ(walk->row(), r);
        // The first row is read when the cursor is made.
        if (k == 0 || !skipped(r)) {
          ASSERT_NE(walk->GetRowData(), nullptr) << r;
          EXPECT_EQ(Values(walk->GetRowData()), Values(full->GetRowData())) << "row " << r << " backward " << backward;
        } else {
          EXPECT_EQ(walk->GetRowData(), nullptr) << r;
        }
        // Whether a row is read is decided by the step that lands on it, so the choice looks one
        // row ahead. Past either end nothing counts as skipped, and the last step is a plain one.
        const bool nextSkipped = skipped(backward ? r - 1 : r + 1);
        if (backward) {
          full->StepBackward();
          nextSkipped ? walk->StepBackwardSkipping() : walk->StepBackward();
        } else {
          full->StepForward();
          nextSkipped ? walk->StepForwardSkipping() : walk->StepForward();
        }
      }
      // Skipping must still move past the frames of the skipped rows, or later reads would start
      // at the wrong frame.
      EXPECT_EQ(walk->readPositions(), full->readPositions()) << "backward " << backward;
    }

  // Rows 0 to 2 skipped, row 3 read and written back with new tags.
  auto w = store.BeginCursor();
  // The two skipping steps land on rows 1 and 2 without reading them; the plain step then lands on
  // row 3 and reads it.
  w->StepForwardSkipping();
  w->StepForwardSkipping();
  w->StepForward();
  auto row = w->GetRowData();
  for (T16& p : row->points) p.tags.t[0] = p.datum.value + 100.f;
  std::vector<Zu::HashedRowCollection<uint16_t, T16>::RowPtr> rows{row};
  // The cursor is handed over along with the row because it keeps the file positions the row was
  // read from. Here they lie in two snapshots, one point in each.
  store.UpdateRows(*w, rows.begin(), rows.end());
  for (bool backward : {false, true}) {
    std::vector<std::vector<float>> tags(5);
    auto check = backward ? store.ReverseBeginCursor() : store.BeginCursor();
    for (; check->row() >= 0 && check->row() < 5; backward ? check->StepBackward() : check->StepForward())
      for (const T16& p : check->GetRowData()->points) tags[check->row()].push_back(p.tags.t[0]);
    // The tags are the values 2 and 4 plus 100. Rows 1 and 0 below must keep their zeros, which
    // shows that no neighbouring frame was overwritten.
    EXPECT_EQ(tags[3], (std::vector<float>{102, 104})) << "backward " << backward;
    EXPECT_EQ(tags[1], (std::vector<float>(2, 0.f))) << "backward " << backward;
    EXPECT_EQ(tags[0], (std::vector<float>{0.f})) << "backward " << backward;
  }
}

TEST_F(SpreadRows, CursorsKeepWhereTheirRowWasRead) {
  auto f = store.BeginCursor();
  f->StepForward();  // row 1
  // Copied by value, so the comparison does not depend on what the cursor does with its own
  // positions afterwards.
  const auto before = *f->rowPositions();
  auto g = store.BeginCursor();
  g->StepForward();
  EXPECT_EQ(before, *g->rowPositions());
  EXPECT_EQ(before[0].offset, store.SnapshotIndex()[0].offset);  // row 0 had no frame in snapshot 0

  Zu::HashedRowCollection<uint16_t, P16> readOnly(5, 2, false);
  readOnly.Insert(MakePoint<P16>(0, 0, 1.f));
  readOnly.FinishWriting();
  // A store that is not writeable keeps no row positions, since there is no write-back to use
  // them.
  EXPECT_EQ(readOnly.BeginCursor()->rowPositions(), nullptr);
  auto rc = readOnly.BeginCursor();
  std::vector<Zu::HashedRowCollection<uint16_t, P16>::RowPtr> none;
  using ReadOnly = Zu::HashedRowCollection<uint16_t, P16>;
  // The refusal comes from the store's mode and not from the rows: the range passed here is empty.
  EXPECT_THROW(readOnly.UpdateRows(*rc, none.begin(), none.end()), ReadOnly::UpdateException);
  try {
    readOnly.Update(*rc, none.begin(), none.end());
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "row collection not writeable");
  }
}

// Rows read back from many snapshots are the frames of their row as the
// file holds them (decoded at the documented record offsets), in walk
// order, stably sorted by column; empty rows, the first and the last row
// included, both ways, for both record layouts.
// A point whose tags (when it has them) are not all zero.
template <class Point>
Point Made(int32_t column, int32_t row, float value) {
  Point p = MakePoint<Point>(column, row, value);
  // The tags are multiples of the value, such as 2, 4, 6 up to 48 for a value of 2, so a tag that
  // is lost or moved to another slot shows up in a comparison.
  if constexpr (Point::kTagged)
    for (int i = 0; i < 24; ++i) p.tags.t[i] = value * static_cast<float>(i + 1);
  return p;
}

// Fills a store with pseudo-random points, decodes the file by hand into pieces per snapshot and
// row, and builds from them what a cursor should return in either direction. A budget of 5 points
// for 9 rows forces many snapshots, so rows are split across them. The seed fixes the sequence,
// which makes a failure repeatable.
template <class Point>
void CheckSpilledRowsReadBack(uint32_t seed) {
  using IdxT = typename Point::Index;
  using Store = Zu::HashedRowCollection<IdxT, Point>;
  constexpr size_t R = Store::kRecordSize;
  constexpr size_t kKey = 2 * sizeof(IdxT);
  const int32_t rows = 9;
  // Rows 0, 4 and 8 (the last) get points in some cases only.
  for (const std::vector<int32_t>& empty : {std::vector<int32_t>{4}, {0, 4, 8}, {}}) {
    Store store(static_cast<IdxT>(rows), 5, true);
    uint32_t state = seed;
    // Steps a linear congruential generator and returns 15 of its upper bits, as the low bits of
    // such a generator repeat with short periods.
    auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
    float value = 0.f;
    for (int i = 0; i < 60; ++i) {
      const int32_t r = static_cast<int32_t>(next() % rows);
      if (std::find(empty.begin(), empty.end(), r) != empty.end()) continue;
      store.Insert(Made<Point>(static_cast<int32_t>(next() % 6), r, value += 1.f));
    }
    store.FinishWriting();
    ASSERT_GT(store.SnapshotIndex().size(), 4u);

    // (column, value) of each row's records, per snapshot in file order.
    const std::vector<unsigned char> file = FileBytes(store.File());
    const auto& idx = store.SnapshotIndex();
    std::vector<std::vector<std::vector<std::pair<int, float>>>> pieces(idx.size() - 1,
                                                                       std::vector<std::vector<std::pair<int, float>>>(rows));
    for (size_t k = 0; k + 1 < idx.size(); ++k) {
      // Hops from frame to frame: 16 bytes of row numbers and lengths around the records, plus the
      // records themselves. The closing index entry ends the last snapshot.
      for (uint64_t at = idx[k].offset; at < idx[k + 1].offset;) {
        int32_t row, bytes;
        std::memcpy(&row, &file[at], 4);
        std::memcpy(&bytes, &file[at + 4], 4);
        for (int32_t i = 0; i < bytes / static_cast<int32_t>(R); ++i) {
          const unsigned char* rec = &file[at + 8 + static_cast<size_t>(i) * R];
          IdxT column;
          float v;
          std::memcpy(&column, rec, sizeof column);
          // The payload follows the two key fields, so the value sits at 4 + 36 = 40 with 16-bit
          // keys and at 8 + 36 = 44 with 32-bit keys.
          std::memcpy(&v, rec + kKey + 36, sizeof v);
          pieces[k][static_cast<size_t>(row)].push_back({static_cast<int>(column), v});
        }
        at += 16 + static_cast<uint64_t>(bytes);
      }
    }

    for (bool backward : {false, true}) {
      auto c = backward ? store.ReverseBeginCursor() : store.BeginCursor();
      for (int32_t n = 0; n < rows; ++n) {
        const int32_t r = c->row();
        std::vector<std::pair<int, float>> want;
        for (size_t j = 0; j < pieces.size(); ++j) {
          // A backward walk takes the newest snapshot first, but the records inside a piece stay
          // in file order in both directions.
          const auto& p = pieces[backward ? pieces.size() - 1 - j : j][static_cast<size_t>(r)];
          want.insert(want.end(), p.begin(), p.end());
        }
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const auto row = c->GetRowData();
        ASSERT_NE(row, nullptr);
        std::vector<std::pair<int, float>> got;
        for (const Point& p : row->points) {
          got.push_back({static_cast<int>(p.key.column), p.datum.value});
          EXPECT_EQ(p.key.row, static_cast<IdxT>(r));
          // Every field of the point survives, the tags too.
          const Point made = Made<Point>(p.key.column, r, p.datum.value);
          EXPECT_EQ(std::memcmp(&p.datum, &made.datum, sizeof p.datum), 0);
          if constexpr (Point::kTagged) {
            EXPECT_EQ(std::memcmp(&p.tags, &made.tags, sizeof p.tags), 0);
          }
        }
        EXPECT_EQ(got, want) << "row " << r << " backward " << backward;
        int m = 0;
        for (const auto& e : want) m = std::max(m, e.first);
        // An empty row leaves m at 0 and still has two entries, both 0, so a lookup of column 0
        // finds an empty range.
        ASSERT_EQ(row->columnStarts.size(), static_cast<size_t>(m) + 2) << "row " << r;
        for (int col = 0; col <= m + 1; ++col) {
          const auto left = std::count_if(want.begin(), want.end(), [&](const auto& e) { return e.first < col; });
          EXPECT_EQ(row->columnStarts[static_cast<size_t>(col)], static_cast<IdxT>(left)) << "row " << r << " col " << col;
        }
        backward ? c->StepBackward() : c->StepForward();
      }
      EXPECT_EQ(c->GetRowData(), nullptr);
    }
  }
}

TEST(RowStore, SpilledRowsReadBackAsWritten) {
  for (uint32_t seed : {1u, 7u, 2024u}) {
    CheckSpilledRowsReadBack<T16>(seed);
    CheckSpilledRowsReadBack<T32>(seed);
    CheckSpilledRowsReadBack<P16>(seed);
  }
}

// Regions a walk has passed are given back: their bytes read as zeros,
// the rest of the file stays, and the walk reads its later rows as before;
// a drop told to stop gives nothing back.
TEST(RowStore, RegionsAWalkPassedAreGivenBack) {
  using Store = Zu::HashedRowCollection<uint16_t, T16>;
  Store store(9, 5, true);
  uint32_t state = 11;
  for (int i = 0; i < 80; ++i) {
    state = state * 1103515245u + 12345u;
    store.Insert(Made<T16>(static_cast<int>((state >> 16) % 5), static_cast<int>((state >> 8) % 9), 1.f + i));
  }
  store.FinishWriting();
  ASSERT_GT(store.SnapshotIndex().size(), 6u);
  std::vector<std::vector<float>> rows;
  // A complete walk records the expected rows before anything is dropped; afterwards the earlier
  // rows can no longer be read from the file.
  for (auto c = store.BeginCursor(); c->row() < 9; c->StepForward()) {
    rows.emplace_back();
    for (const T16& p : c->GetRowData()->points) rows.back().push_back(p.datum.value);
  }
  const std::vector<unsigned char> before = FileBytes(store.File());

  // The stop flag starts out set, so the first drop must leave the file as it was. Clearing it
  // lets the same call do its work.
  std::atomic<bool> stop{true};
  auto walk = store.BeginCursor();
  for (int r = 0; r < 4; ++r) walk->StepForward();  // rows 0 to 4 read
  store.DropRead(store.SnapshotIndex(), walk->readPositions(), stop);
  EXPECT_TRUE(FileBytes(store.File()) == before);
  stop = false;
  store.DropRead(store.SnapshotIndex(), walk->readPositions(), stop);

  std::vector<unsigned char> want = before;
  const auto& idx = store.SnapshotIndex();
  size_t zeroed = 0;
  for (size_t k = 0; k + 1 < idx.size(); ++k) {
    ASSERT_LE(walk->readPositions()[k].offset, idx[k + 1].offset);
    // In each snapshot the dropped region runs from its start up to the walk's read position, and
    // the frames from there on must survive for rows 5 to 8.
    for (uint64_t at = idx[k].offset; at < walk->readPositions()[k].offset; ++at, ++zeroed) want[at] = 0;
  }
  // Guards against a comparison that passes because nothing was due to be dropped.
  EXPECT_GT(zeroed, 0u);
  EXPECT_TRUE(FileBytes(store.File()) == want);
  for (int r = 5; r < 9; ++r) {
    walk->StepForward();
    std::vector<float> got;
    for (const T16& p : walk->GetRowData()->points) got.push_back(p.datum.value);
    EXPECT_EQ(got, rows[static_cast<size_t>(r)]) << r;
  }
}

// A store that never received a point finishes without a file; every row
// reads as empty.
TEST(RowStore, EmptyStoreFinishesWithEmptyRows) {
  // FinishWriting has nothing to push out here, yet the cursor must still deliver a row object for
  // each of the three rows, with no points in it, and not a null pointer.
  Store16 store(3, 10, false);
  EXPECT_NO_THROW(store.FinishWriting());
  EXPECT_FALSE(store.HasSnapshots());
  auto c = store.BeginCursor();
  int rows = 0;
  for (; c->row() < 3; c->StepForward(), ++rows) EXPECT_TRUE(c->GetRowData()->points.empty());
  EXPECT_EQ(rows, 3);
}

TEST(RowStore, SixteenBitRowOfTooManyPointsIsRefused) {
  // The column starts of a 16-bit store are 16-bit counts, and the last one equals the number of
  // points in the row. 65536 is one more than such a count can hold. The budget of 70000 keeps all
  // points in memory, so LoadRowFromMemory meets the oversized row first; after FinishWriting the
  // cursor meets it in the file as soon as it reads row 0.
  Store16 store(2, 70000, false);
  for (int i = 0; i < 65536; ++i) store.Insert(MakePoint<P16>(i % 1000, 0, 0.f));
  EXPECT_THROW(store.LoadRowFromMemory(0), std::length_error);
  store.FinishWriting();
  EXPECT_THROW(store.BeginCursor(), std::length_error);
}

TEST(RowStore, PointOutsideTheRowsIsRefused) {
  Store16 store(2, 10, false);
  // Two rows means the valid numbers are 0 and 1, so 2 is the first one refused.
  EXPECT_THROW(store.Insert(MakePoint<P16>(0, 2, 0.f)), std::out_of_range);
}

TEST(SnapshotFile, IsPrivateAndFailsLoudly) {
  Zu::SnapshotFile f;
  f.Create("/tmp");
  EXPECT_EQ(f.Path().rfind("/tmp/_vs_", 0), 0u);
  EXPECT_EQ(f.Path().substr(f.Path().size() - 4), ".tmp");
  struct stat st;
  // The name is removed while the file stays open, so the data remains usable through the open
  // file and the system frees the space once it is closed. Path() still returns the old name for
  // use in error messages.
  EXPECT_NE(stat(f.Path().c_str(), &st), 0);  // unlinked while open
  const char data[10] = "snapshots";
  f.WriteAt(0, data, 10);
  char back[10];
  // Ten bytes are in the file, so a read of ten from offset 5 finds five and must throw instead of
  // returning a partly filled buffer.
  EXPECT_THROW(f.ReadAt(5, back, 10), std::runtime_error);  // short read
  try {
    f.ReadAt(20, back, 1);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "read failure: " + f.Path());
  }
  Zu::SnapshotFile missing;
  try {
    missing.Create("/nonexistent-folder");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The rest of the file name is not fixed, so only the beginning of the message is compared.
    EXPECT_EQ(std::string(e.what()).rfind("cannot create HashedRowCollection snapshots file: /nonexistent-folder/_vs_", 0), 0u);
  }
}

}  // namespace
