#include "GPZUFunctions/viewshed/tally/PerimeterTally.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"

#include "tests/viewshed/tally/fake_grid_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using tally_test::FakeGridIndex;
using Zu::CellPos;
using Zu::SparseRaster;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

WKSEnvelope Extent(double columns, double rows) {
  WKSEnvelope e;
  e.XMin = 0;
  e.YMin = 0;
  e.XMax = columns;
  e.YMax = rows;
  return e;
}

// Margins (the point's nadir angle less the horizon) left by the nearest
// line on either side of slots, both lines a cell away; the rest empty.
template <class Point>
void SetWeights(Point& p, std::initializer_list<std::pair<uint32_t, std::pair<float, float>>> slots) {
  for (const auto& [slot, m] : slots) {
    ZuGP::PutVisibilitySide(p.tags, slot, ZuGP::TagSide::Left, ZuGP::SideKey(1.0), m.first);
    ZuGP::PutVisibilitySide(p.tags, slot, ZuGP::TagSide::Right, ZuGP::SideKey(1.0), m.second);
  }
}

template <class Index>
bool AllTagsZero(Index& index) {
  for (int32_t r = 0; r < index.RowCount(); ++r)
    for (const auto& p : index.Stored(r))
      for (float t : p.tags.t)
        if (t != 0.0f || std::signbit(t)) return false;
  return true;
}

template <class V, class IdxT>
size_t PresentCells(const SparseRaster<V, IdxT>& r) {
  size_t n = 0;
  r.ForEachTile([&](const auto& tile) {
    for (uint32_t k = 0; k < 16; ++k) n += tile.Has(k);
  });
  return n;
}

template <class IdxT>
class PerimeterTallyTest : public ::testing::Test {
 protected:
  // Points of a typical pass over five rows; row 2 has none.
  static void Fill(FakeGridIndex<IdxT>& index) {
    auto& all = index.Add(0, 3, 40);
    for (uint32_t i = 0; i < 12; ++i) SetWeights(all, {{i, {1.0f, 0.5f}}});
    SetWeights(index.Add(0, 9, 41), {{3, {0.5f, -1.5f}}});         // hidden on the whole: no entry
    index.Add(1, 11, 42);                                            // all zero: no entry
    SetWeights(index.Add(1, 12, 43), {{0, {kNaN, 0.0f}}, {1, {0.0f, kNaN}}, {2, {0.25f, 0.0f}}});
    SetWeights(index.Add(3, 200, 44), {{0, {1, 0}}, {5, {3, 1}}, {7, {1, -2}}});
    SetWeights(index.Add(4, 7, 45), {{11, {0.5f, 0.0f}}});
  }
};
using IndexWidths = ::testing::Types<uint16_t, int32_t>;
TYPED_TEST_SUITE(PerimeterTallyTest, IndexWidths);

// Counts of seeing slots reach the DEM cells of the points in every width;
// every tag block is zeroed and written back, rows without points too; a
// second sub-group's counts add up.
TYPED_TEST(PerimeterTallyTest, CountsOfSeeingSlots) {
  using IdxT = TypeParam;
  auto check = [](auto zero) {
    using T = decltype(zero);
    SCOPED_TRACE(sizeof(T));
    FakeGridIndex<IdxT> index(5);
    TestFixture::Fill(index);
    SparseRaster<T, IdxT> counts(Extent(300, 60), {300, 60});
    Zu::TallyVisibleCounts<T>(counts, 16, index);
    T v = 0;
    EXPECT_TRUE(counts.GetCell(3, 40, &v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(counts.GetCell(12, 43, &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(counts.GetCell(200, 44, &v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(counts.GetCell(7, 45, &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(PresentCells(counts), 4u);
    EXPECT_TRUE(AllTagsZero(index));
    EXPECT_EQ(index.runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 5}}));

    // The next sub-group's pass over the same points.
    for (uint32_t i = 0; i < 3; ++i) SetWeights(index.Stored(0)[0], {{i, {1.0f, 0.0f}}});
    SetWeights(index.Stored(1)[0], {{4, {1.0f, 0.0f}}});
    Zu::TallyVisibleCounts<T>(counts, 2, index);
    EXPECT_TRUE(counts.GetCell(3, 40, &v));
    EXPECT_EQ(v, 15);
    EXPECT_TRUE(counts.GetCell(11, 42, &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(PresentCells(counts), 5u);
    EXPECT_TRUE(AllTagsZero(index));
  };
  check(uint8_t{});
  check(uint16_t{});
  check(uint32_t{});
}

// Observer bits: bit (ordinal mod 32) of the observer of each seeing slot,
// cut to the width; ORed over sub-groups; slots past the sub-group never
// count.
TYPED_TEST(PerimeterTallyTest, ObserverBits) {
  using IdxT = TypeParam;
  // Slots 1 and 2 are two points of one polyline observer.
  const std::vector<uint8_t> ordinals = {0, 3, 3, 7, 8, 31, 32};
  auto fill = [](FakeGridIndex<IdxT>& index) {
    SetWeights(index.Add(0, 1, 1), {{1, {1, 0}}, {2, {1, 0}}, {3, {1, 0}}});  // 3 | 7
    SetWeights(index.Add(0, 2, 1), {{4, {1, 0}}});                            // 8
    SetWeights(index.Add(1, 3, 1), {{5, {1, 0}}});                            // 31
    SetWeights(index.Add(1, 4, 1), {{6, {1, 0}}, {3, {-1, 0}}});              // 32 = 0
    SetWeights(index.Add(2, 5, 1), {{11, {1, 0}}, {9, {5, 0}}});              // no such slots
  };
  struct Case {
    int width;
    uint32_t expected[4];  // cells (1..4, 1)
  } cases[] = {
      {8, {0x88, 0x00, 0x00, 0x01}},
      {16, {0x88, 0x100, 0x0000, 0x01}},
      {32, {0x88, 0x100, 0x80000000u, 0x01}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    auto run = [&](auto zero) {
      using T = decltype(zero);
      FakeGridIndex<IdxT> index(3);
      fill(index);
      SparseRaster<T, IdxT> bits(Extent(10, 10), {10, 10});
      Zu::TallyVisibleObservers<T>(bits, ordinals, 1, index);
      for (int c = 0; c < 4; ++c) {
        T v = 0;
        // A cell seen only by observers past the width is present with 0.
        ASSERT_TRUE(bits.GetCell(c + 1, 1, &v)) << c;
        EXPECT_EQ(v, static_cast<T>(k.expected[c])) << c;
      }
      EXPECT_FALSE(bits.GetCell(5, 1, nullptr));
      EXPECT_TRUE(AllTagsZero(index));
      EXPECT_EQ(index.runs.size(), 3u);

      // A second sub-group ORs its bits in.
      SetWeights(index.Stored(0)[0], {{0, {1, 0}}});
      Zu::TallyVisibleObservers<T>(bits, ordinals, 1, index);
      T v = 0;
      bits.GetCell(1, 1, &v);
      EXPECT_EQ(v, static_cast<T>(0x89));
    };
    if (k.width == 8) run(uint8_t{});
    if (k.width == 16) run(uint16_t{});
    if (k.width == 32) run(uint32_t{});
  }
}

// Cells reach the raster in batches of ten, the last one before the last
// rows go back; rows go back in runs of the row batch, never more held.
TYPED_TEST(PerimeterTallyTest, BatchesAndRuns) {
  using IdxT = TypeParam;
  for (uint32_t rowBatch : {1u, 16u}) {
    SCOPED_TRACE(rowBatch);
    FakeGridIndex<IdxT> index(2);
    for (int i = 0; i < 25; ++i) SetWeights(index.Add(0, static_cast<IdxT>(i), 0), {{0, {1, 0}}});
    SparseRaster<uint8_t, IdxT> counts(Extent(32, 4), {32, 4});
    std::vector<size_t> seen;
    index.onUpdate = [&] { seen.push_back(PresentCells(counts)); };
    Zu::TallyVisibleCounts<uint8_t>(counts, rowBatch, index);
    // Two batches of 10 during the walk; the last 5 after the last row,
    // before the rows still pending go back.
    EXPECT_EQ(seen, (rowBatch == 1 ? std::vector<size_t>{20, 20} : std::vector<size_t>{25}));
    EXPECT_EQ(PresentCells(counts), 25u);
  }
  struct Case {
    uint32_t rowBatch;
    int32_t rows;
    std::vector<std::pair<int32_t, int32_t>> runs;
  } cases[] = {
      {16, 40, {{0, 16}, {16, 16}, {32, 8}}},
      {1, 3, {{0, 1}, {1, 1}, {2, 1}}},
      {4, 4, {{0, 4}}},
      {5, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.rowBatch << " x " << k.rows);
    FakeGridIndex<IdxT> index(k.rows);
    for (int32_t r = 0; r < k.rows; r += 3) SetWeights(index.Add(r, 1, static_cast<IdxT>(r)), {{2, {1, 0}}});
    SparseRaster<uint16_t, IdxT> counts(Extent(8, 64), {8, 64});
    Zu::TallyVisibleCounts<uint16_t>(counts, k.rowBatch, index);
    EXPECT_EQ(index.runs, k.runs);
    EXPECT_EQ(PresentCells(counts), static_cast<size_t>((k.rows + 2) / 3));
    // The pending rows, and the first-row iterator's until it moves on.
    EXPECT_LE(index.mostLiveRows, static_cast<int>(k.rowBatch) + 1);
    EXPECT_EQ(index.loads, k.rows);
    EXPECT_TRUE(AllTagsZero(index));
  }
}

// A failing write-back leaves the tally with its error; what was handed to
// the raster before stays, the rows not written back keep their weights.
// The choice by pixel type runs the tally of the raster's width or none.
TYPED_TEST(PerimeterTallyTest, FailuresAndTheChoiceOfTally) {
  using IdxT = TypeParam;
  {
    FakeGridIndex<IdxT> index(6);
    for (int32_t r = 0; r < 6; ++r)
      for (int i = 0; i < 4; ++i) SetWeights(index.Add(r, static_cast<IdxT>(i), static_cast<IdxT>(r)), {{0, {1, 0}}});
    index.failAfterRuns = 1;
    SparseRaster<uint8_t, IdxT> counts(Extent(8, 8), {8, 8});
    try {
      Zu::TallyVisibleCounts<uint8_t>(counts, 2, index);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "row collection not writeable");
    }
    // Rows 0 to 3 were walked: 16 cells, one batch of 10 handed over.
    EXPECT_EQ(PresentCells(counts), 10u);
    EXPECT_EQ(index.runs.size(), 1u);
    EXPECT_FALSE(ZuGP::PerimeterSlotReached(index.Stored(1)[0].tags, 0));
    EXPECT_TRUE(ZuGP::PerimeterSlotReached(index.Stored(2)[0].tags, 0));
    EXPECT_THROW(Zu::TallyVisibleCounts<uint8_t>(counts, 0, index), std::invalid_argument);
  }

  const std::vector<uint8_t> ordinals = {9, 1};
  struct Case {
    int32_t pixelType;
    bool frequency;
    bool tallied;
    uint32_t value;
  } cases[] = {
      {PT_UCHAR, true, true, 2}, {PT_CHAR, false, true, 0x02},    {PT_USHORT, false, true, 0x202},
      {PT_SHORT, true, true, 2}, {PT_ULONG, false, true, 0x202},  {PT_LONG, true, true, 2},
      {PT_FLOAT, true, false, 0}, {PT_U4, true, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pixelType);
    FakeGridIndex<IdxT> index(1);
    SetWeights(index.Add(0, 2, 3), {{0, {1, 0}}, {1, {1, 0}}});
    const int32_t rasterType = k.tallied ? k.pixelType : PT_UCHAR;
    auto raster = Zu::s_MakeSparseRaster<IdxT>(rasterType, Extent(8, 8), {8, 8});
    Zu::TallyPerimeter(*raster, k.pixelType, k.frequency, ordinals, 16, index);
    EXPECT_EQ(AllTagsZero(index), k.tallied);
    uint32_t got = 0;
    bool present = false;
    if (auto* r8 = dynamic_cast<SparseRaster<uint8_t, IdxT>*>(raster.get())) {
      uint8_t v = 0;
      present = r8->GetCell(2, 3, &v);
      got = v;
    } else if (auto* r16 = dynamic_cast<SparseRaster<uint16_t, IdxT>*>(raster.get())) {
      uint16_t v = 0;
      present = r16->GetCell(2, 3, &v);
      got = v;
    } else if (auto* r32 = dynamic_cast<SparseRaster<uint32_t, IdxT>*>(raster.get())) {
      present = r32->GetCell(2, 3, &got);
    }
    EXPECT_EQ(present, k.tallied);
    EXPECT_EQ(got, k.value);
  }
  // A count raster of another width than the output's is refused.
  FakeGridIndex<IdxT> index(1);
  auto wrong = Zu::s_MakeSparseRaster<IdxT>(PT_USHORT, Extent(8, 8), {8, 8});
  EXPECT_THROW(Zu::TallyPerimeter(*wrong, PT_UCHAR, true, ordinals, 16, index), std::invalid_argument);
}

// A scene of random points over many rows, several points to a DEM cell,
// each slot of a point seen, hidden or never reached as the test decides;
// the reference sums (and ORs) per cell what was decided.
struct SceneReference {
  std::map<std::pair<int, int>, uint32_t> counts;  // seeing slots, summed
  std::map<std::pair<int, int>, uint32_t> masks;   // observer bits of the slots below `slots`
};

template <class IdxT>
SceneReference FillScene(FakeGridIndex<IdxT>& index, uint32_t seed, const std::vector<uint8_t>& ordinals) {
  SceneReference ref;
  std::mt19937 rng(seed);
  for (int32_t r = 0; r < index.RowCount(); ++r) {
    const int n = static_cast<int>(rng() % 6);  // some rows empty
    for (int i = 0; i < n; ++i) {
      const int column = static_cast<int>(rng() % 6), row = static_cast<int>(rng() % 5);
      auto& p = index.Add(r, static_cast<IdxT>(column), static_cast<IdxT>(row));
      uint32_t seen = 0, mask = 0;
      bool any = false;
      for (uint32_t slot = 0; slot < Zu::kVisibilitySlots; ++slot) {
        switch (rng() % 3) {
          case 0: break;  // no line reached it
          case 1:
            SetWeights(p, {{slot, {1.0f, 0.5f}}});
            ++seen;
            if (slot < ordinals.size()) {
              any = true;
              mask |= uint32_t{1} << (ordinals[slot] & 31u);
            }
            break;
          default: SetWeights(p, {{slot, {-1.0f, -0.5f}}}); break;
        }
      }
      if (seen) ref.counts[{column, row}] += seen;
      if (any) ref.masks[{column, row}] |= mask;
    }
  }
  return ref;
}

template <class IdxT>
std::vector<std::vector<ZuGP::TagBlock>> StoredTags(FakeGridIndex<IdxT>& index) {
  std::vector<std::vector<ZuGP::TagBlock>> all;
  for (int32_t r = 0; r < index.RowCount(); ++r) {
    all.emplace_back();
    for (const auto& p : index.Stored(r)) all.back().push_back(p.tags);
  }
  return all;
}

bool SameTags(const std::vector<std::vector<ZuGP::TagBlock>>& a, const std::vector<std::vector<ZuGP::TagBlock>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (size_t i = 0; i < a[r].size(); ++i)
      if (std::memcmp(&a[r][i], &b[r][i], sizeof(ZuGP::TagBlock)) != 0) return false;
  }
  return true;
}

// Every row written back exactly once, in runs of at most rowBatch rows.
bool RowsWrittenOnce(std::vector<std::pair<int32_t, int32_t>> runs, int32_t rows, uint32_t rowBatch) {
  std::sort(runs.begin(), runs.end());
  int32_t next = 0;
  for (const auto& [first, n] : runs) {
    if (first != next || n < 1 || n > static_cast<int32_t>(rowBatch)) return false;
    next = first + n;
  }
  return next == rows;
}

struct WalkCase {
  int32_t rows;
  uint32_t lanes;
  uint32_t rowBatch;
  bool writeBack;
};
constexpr WalkCase kWalkCases[] = {
    {0, 4, 16, true},    {1, 4, 16, true},  {7, 3, 2, true},     {7, 3, 2, false},   {200, 1, 16, false},
    {200, 5, 16, true},  {200, 16, 1, false}, {333, 7, 4, true}, {333, 15, 16, false}, {64, 64, 3, true},
};

// Counts and observer bits of a walk on one thread or several, writing the
// rows back or not, are those the scene decided, cell for cell. Skipping
// the write-back leaves the store as it was; writing back zeroes every tag
// block, so a following pass over the same index adds nothing.
TYPED_TEST(PerimeterTallyTest, WalksOnSeveralLanesWithOrWithoutWriteBack) {
  using IdxT = TypeParam;
  const std::vector<uint8_t> ordinals = {0, 3, 3, 7, 9, 12, 15, 31, 33, 2};
  uint32_t seed = 1;
  for (const WalkCase& k : kWalkCases) {
    SCOPED_TRACE(::testing::Message() << k.rows << " rows, " << k.lanes << " lanes, batch " << k.rowBatch
                                      << (k.writeBack ? ", write-back" : ", no write-back"));
    Zu::TallyWalk walk;
    walk.lanes = k.lanes;
    walk.writeBack = k.writeBack;
    {
      FakeGridIndex<IdxT> index(k.rows);
      const SceneReference ref = FillScene(index, seed++, ordinals);
      const auto before = StoredTags(index);
      SparseRaster<uint16_t, IdxT> counts(Extent(8, 8), {8, 8});
      Zu::TallyVisibleCounts<uint16_t>(counts, k.rowBatch, index, walk);
      EXPECT_EQ(PresentCells(counts), ref.counts.size());
      for (const auto& [cell, want] : ref.counts) {
        uint16_t v = 0;
        EXPECT_TRUE(counts.GetCell(cell.first, cell.second, &v));
        EXPECT_EQ(v, static_cast<uint16_t>(want)) << cell.first << ", " << cell.second;
      }
      if (k.writeBack) {
        EXPECT_TRUE(AllTagsZero(index));
        EXPECT_TRUE(RowsWrittenOnce(index.runs, k.rows, k.rowBatch));
        // The next batch's pass starts from zero weights: nothing more.
        Zu::TallyVisibleCounts<uint16_t>(counts, k.rowBatch, index, walk);
        EXPECT_EQ(PresentCells(counts), ref.counts.size());
        for (const auto& [cell, want] : ref.counts) {
          uint16_t v = 0;
          counts.GetCell(cell.first, cell.second, &v);
          EXPECT_EQ(v, static_cast<uint16_t>(want));
        }
      } else {
        EXPECT_TRUE(index.runs.empty());
        EXPECT_TRUE(SameTags(StoredTags(index), before));
      }
    }
    {
      FakeGridIndex<IdxT> index(k.rows);
      const SceneReference ref = FillScene(index, seed++, ordinals);
      SparseRaster<uint32_t, IdxT> bits(Extent(8, 8), {8, 8});
      Zu::TallyVisibleObservers<uint32_t>(bits, ordinals, k.rowBatch, index, walk);
      EXPECT_EQ(PresentCells(bits), ref.masks.size());
      for (const auto& [cell, want] : ref.masks) {
        uint32_t v = 0;
        EXPECT_TRUE(bits.GetCell(cell.first, cell.second, &v));
        EXPECT_EQ(v, want) << cell.first << ", " << cell.second;
      }
      if (k.writeBack) {
        EXPECT_TRUE(AllTagsZero(index));
      }
    }
  }
}

// A write-back that fails on one lane fails the whole tally with its error,
// whichever lane met it; the others stop.
TYPED_TEST(PerimeterTallyTest, FailureOnOneLanePassesOut) {
  using IdxT = TypeParam;
  for (uint32_t lanes : {2u, 5u, 16u}) {
    SCOPED_TRACE(lanes);
    FakeGridIndex<IdxT> index(120);
    for (int32_t r = 0; r < 120; ++r) SetWeights(index.Add(r, 1, 1), {{0, {1, 0}}});
    index.failAfterRuns = 3;
    SparseRaster<uint8_t, IdxT> counts(Extent(8, 8), {8, 8});
    Zu::TallyWalk walk;
    walk.lanes = lanes;
    try {
      Zu::TallyVisibleCounts<uint8_t>(counts, 2, index, walk);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "row collection not writeable");
    }
    EXPECT_EQ(index.runs.size(), 3u);
  }
}

// A slot is decided by the nearest line on either side, their margins
// weighted by the other line's distance: the point's own horizon lies
// between theirs as its azimuth lies between their azimuths. The nearer
// line replaces a farther one on its side whatever the order; at equal
// distance the lower margin holds. Margins keep their sign in the block.
TEST(PerimeterSlotRule, TheNearestLineOnEitherSideDecides) {
  struct Side {
    double distance;  // cells; below 0: no line
    float margin;
  };
  struct Case {
    const char* what;
    std::vector<Side> left, right;  // lines in the order they arrive
    bool seen;
  } cases[] = {
      {"no line", {}, {}, false},
      {"one side seen", {{0.5, 1e-3f}}, {}, true},
      {"one side hidden", {}, {{0.5, -1e-3f}}, false},
      {"exactly at the horizon", {{0.2, 0.0f}}, {}, true},
      {"equal distances, the larger margin", {{1.0, 2e-3f}}, {{1.0, -1e-3f}}, true},
      {"the near hidden line outweighs", {{0.25, -1e-3f}}, {{0.75, 2e-3f}}, false},  // -0.75e-3 + 0.5e-3
      {"the near seen line outweighs", {{0.25, 1e-3f}}, {{0.75, -2e-3f}}, true},     // 0.75e-3 - 0.5e-3
      {"a nearer line replaces a farther one", {{1.2, -5e-3f}, {0.1, 1e-3f}}, {{0.9, -1e-3f}}, true},
      {"a farther line leaves the nearer", {{0.1, 1e-3f}, {1.2, -5e-3f}}, {{0.9, -1e-3f}}, true},
      {"a tie keeps the lower", {{0.3, 1e-3f}, {0.3, -1e-3f}}, {}, false},
      {"a tie keeps the lower, either order", {{0.3, -1e-3f}, {0.3, 1e-3f}}, {}, false},
      {"a line on the point itself decides alone", {{0.0, 1e-6f}}, {{0.5, -1.0f}}, true},
      {"a tiny margin keeps its sign", {{0.5, -1e-30f}}, {}, false},
      {"NaN is not seen", {{0.5, std::numeric_limits<float>::quiet_NaN()}}, {}, false},
  };
  // The plain update and the one the lanes share decide alike.
  for (auto put : {&ZuGP::PutVisibilitySide, &ZuGP::PutVisibilitySideShared})
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      ZuGP::TagBlock b;
      for (uint32_t slot : {0u, 11u}) {
        for (const Side& s : k.left) put(b, slot, ZuGP::TagSide::Left, ZuGP::SideKey(s.distance), s.margin);
        for (const Side& s : k.right) put(b, slot, ZuGP::TagSide::Right, ZuGP::SideKey(s.distance), s.margin);
        EXPECT_EQ(ZuGP::PerimeterSlotSees(b, slot), k.seen) << slot;
        EXPECT_EQ(ZuGP::PerimeterSlotReached(b, slot), !k.left.empty() || !k.right.empty()) << slot;
      }
      // The slots between are untouched.
      for (uint32_t slot = 1; slot < 11; ++slot) EXPECT_FALSE(ZuGP::PerimeterSlotReached(b, slot)) << slot;
    }
}

// Lanes that update the same blocks at once, without a lock, leave in each
// side the nearest line, the lowest stored margin among the nearest: the
// same as the smallest (distance, margin) of all updates taken one by one,
// and nothing of a neighbouring side or slot is lost to a race.
TEST(PerimeterSlotRule, LanesUpdatingAtOnceLeaveTheNearestLine) {
  struct Vote {
    uint32_t block, slot, side;
    uint16_t key;
    float margin;
  };
  constexpr uint32_t kBlocks = 3, kThreads = 8, kVotes = 20000;
  std::vector<std::vector<Vote>> votes(kThreads);
  std::mt19937 random(7);
  // Few distinct keys, so that many votes tie on distance.
  std::uniform_int_distribution<uint32_t> block(0, kBlocks - 1), slot(0, ZuGP::kVisibilitySlots - 1), side(0, 1),
      key(1, 40);
  std::uniform_real_distribution<float> margin(-1e-2f, 1e-2f);
  for (auto& list : votes)
    for (uint32_t i = 0; i < kVotes; ++i)
      list.push_back({block(random), slot(random), side(random), static_cast<uint16_t>(key(random)), margin(random)});

  std::vector<ZuGP::TagBlock> blocks(kBlocks);
  {
    std::vector<std::thread> lanes;
    for (const auto& list : votes)
      lanes.emplace_back([&blocks, &list] {
        for (const Vote& v : list)
          ZuGP::PutVisibilitySideShared(blocks[v.block], v.slot, static_cast<ZuGP::TagSide>(v.side), v.key, v.margin);
      });
    for (auto& t : lanes) t.join();
  }
  // Brute force: the least (key, stored margin) of every side.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint16_t, float>> least;
  for (const auto& list : votes)
    for (const Vote& v : list) {
      const std::pair<uint16_t, float> mine{v.key, ZuGP::FromHalf(ZuGP::HalfOf(v.margin))};
      auto [it, added] = least.try_emplace({v.block, v.slot, v.side}, mine);
      if (!added && mine < it->second) it->second = mine;
    }
  for (uint32_t b = 0; b < kBlocks; ++b)
    for (uint32_t k = 0; k < ZuGP::kVisibilitySlots; ++k) {
      const ZuGP::SlotSides held = ZuGP::VisibilitySides(blocks[b], k);
      for (uint32_t s = 0; s < 2; ++s) {
        const auto it = least.find({b, k, s});
        if (it == least.end()) {
          EXPECT_EQ(held.key[s], 0) << b << " " << k << " " << s;
          continue;
        }
        EXPECT_EQ(held.key[s], it->second.first) << b << " " << k << " " << s;
        EXPECT_EQ(held.value[s], it->second.second) << b << " " << k << " " << s;
      }
    }
}

// Above ground level: the largest nadir angle in front of the point, by the
// same nearness, kept in full precision.
TEST(PerimeterSlotRule, TheNadirAngleInFrontIsInterpolatedTheSameWay) {
  struct Case {
    double left, right;  // distances; below 0: no line
    float leftNadir, rightNadir;
    bool reached;
    double want;
  } cases[] = {
      {-1, -1, 0, 0, false, 0},
      {0.5, -1, 1.6f, 0, true, 1.6f},
      {-1, 0.5, 0, 1.7f, true, 1.7f},
      {0.25, 0.75, 1.6f, 2.0f, true, 0.75 * 1.6f + 0.25 * 2.0f},
      {1.0, 1.0, 1.58f, 1.59f, true, 0.5 * 1.58f + 0.5 * 1.59f},
  };
  for (const Case& k : cases) {
    ZuGP::TagBlock b;
    for (uint32_t slot = 0; slot < ZuGP::kAglSlots; slot += 7) {
      if (k.left >= 0) ZuGP::PutAglSide(b, slot, ZuGP::TagSide::Left, ZuGP::SideKey(k.left), k.leftNadir);
      if (k.right >= 0) ZuGP::PutAglSide(b, slot, ZuGP::TagSide::Right, ZuGP::SideKey(k.right), k.rightNadir);
      double m = -1;
      ASSERT_EQ(ZuGP::PerimeterSlotNadir(b, slot, &m), k.reached) << k.left << " " << k.right;
      if (k.reached) {
        EXPECT_NEAR(m, k.want, 1e-6) << k.left << " " << k.right;
      }
    }
    // A larger angle wins a tie: the higher obstruction holds.
    if (k.left >= 0) {
      ZuGP::PutAglSide(b, 3, ZuGP::TagSide::Left, ZuGP::SideKey(k.left), 1.0f);
      ZuGP::PutAglSide(b, 3, ZuGP::TagSide::Left, ZuGP::SideKey(k.left), 2.5f);
      ZuGP::PutAglSide(b, 3, ZuGP::TagSide::Left, ZuGP::SideKey(k.left), 1.5f);
      EXPECT_EQ(ZuGP::AglSides(b, 3).value[0], 2.5f);
    }
  }
}

// A pass's table of slot words holds what a block's slots hold: made from
// a block some lines reached, voted on and put back, it leaves the block
// the plain updates leave, for both layouts, every slot and side, ties and
// NaN included; a slot put back alone leaves the block's other bytes; the
// keys read from the words are the block's. Lanes voting on the words at
// once leave what one lane leaves.
TEST(PerimeterSlotRule, SlotWordsTakeVotesAsTheTagBlockDoes) {
  struct Vote {
    uint32_t slot, side;
    uint16_t key;
    float value;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 random(11);
  for (const bool agl : {false, true}) {
    SCOPED_TRACE(agl ? "above ground level" : "visibility");
    const ZuGP::SlotWordLayout& layout = agl ? ZuGP::kAglSlotWords : ZuGP::kVisibilitySlotWords;
    const uint32_t slots = agl ? ZuGP::kAglSlots : ZuGP::kVisibilitySlots, w = layout.words;
    std::uniform_int_distribution<uint32_t> slot(0, slots - 1), side(0, 1), key(1, 30);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const auto votes = [&](size_t n, bool withNaN) {
      std::vector<Vote> out;
      for (size_t i = 0; i < n; ++i)
        out.push_back({slot(random), side(random), static_cast<uint16_t>(key(random)),
                       withNaN && i % 97 == 0 ? nan : value(random)});
      return out;
    };
    const auto plain = [&](ZuGP::TagBlock& b, const Vote& v) {
      if (agl)
        ZuGP::PutAglSide(b, v.slot, static_cast<ZuGP::TagSide>(v.side), v.key, v.value);
      else
        ZuGP::PutVisibilitySide(b, v.slot, static_cast<ZuGP::TagSide>(v.side), v.key, v.value);
    };
    const auto onWords = [&](uint64_t* words, const Vote& v) {
      if (agl)
        ZuGP::PutAglSideAt(words + w * v.slot + v.side, v.key, v.value);
      else
        ZuGP::PutVisibilitySideAt(words + w * v.slot, static_cast<ZuGP::TagSide>(v.side), v.key, v.value);
    };
    ZuGP::TagBlock start;
    for (const Vote& v : votes(40, false)) plain(start, v);
    const std::vector<Vote> later = votes(4000, true);
    ZuGP::TagBlock want = start;
    for (const Vote& v : later) plain(want, v);
    std::vector<uint64_t> words(w * slots);
    for (uint32_t k = 0; k < slots; ++k) layout.load(start, k, words.data() + w * k);
    for (const Vote& v : later) onWords(words.data(), v);
    ZuGP::TagBlock got;
    std::memset(got.t, 0xA5, sizeof got.t);
    for (uint32_t k = 0; k < slots; ++k) layout.store(got, k, words.data() + w * k);
    EXPECT_EQ(std::memcmp(got.t, want.t, sizeof got.t), 0);
    for (uint32_t k = 0; k < slots; ++k) {
      const ZuGP::SlotSides s = agl ? ZuGP::AglSides(want, k) : ZuGP::VisibilitySides(want, k);
      for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(agl ? ZuGP::AglWordKey(words[w * k + i]) : ZuGP::VisibilityWordKey(words[w * k], ZuGP::TagSide(i)),
                  s.key[i])
            << k << " " << i;
    }
    // One slot alone: the bytes of the slot's part of the block change, no
    // other (visibility 8 bytes at 8 k; above ground level 12 at 12 k).
    const uint32_t k = 3, bytes = agl ? 12 : 8;
    ZuGP::TagBlock one;
    std::memset(one.t, 0xA5, sizeof one.t);
    layout.store(one, k, words.data() + w * k);
    const auto* o = reinterpret_cast<const unsigned char*>(one.t);
    const auto* x = reinterpret_cast<const unsigned char*>(want.t);
    for (uint32_t i = 0; i < sizeof one.t; ++i) {
      if (i >= bytes * k && i < bytes * (k + 1))
        EXPECT_EQ(o[i], x[i]) << i;
      else
        EXPECT_EQ(o[i], 0xA5) << i;
    }
    // Lanes at once (no NaN: a NaN tie goes to the first come).
    constexpr uint32_t kLanes = 6;
    std::vector<std::vector<Vote>> lists;
    for (uint32_t i = 0; i < kLanes; ++i) lists.push_back(votes(20000, false));
    std::vector<uint64_t> one_lane(w * slots, 0), lanes(w * slots, 0);
    for (const auto& list : lists)
      for (const Vote& v : list) onWords(one_lane.data(), v);
    {
      std::vector<std::thread> threads;
      for (const auto& list : lists)
        threads.emplace_back([&, &list = list] {
          for (const Vote& v : list) onWords(lanes.data(), v);
        });
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(lanes, one_lane);
  }
}

}  // namespace
