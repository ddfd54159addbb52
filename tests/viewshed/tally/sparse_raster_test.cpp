/*
 * Checks a sparse raster that keeps its cells in 4 x 4 tiles made on demand, with 16-bit and
 * 32-bit cell indexes. Batched updates (counts, masks, observer bits, minima, intervals) write
 * cells, and the tests read them back through GetCell, ForEachTile, a cursor's blocks or a
 * directly filled PixelBuffer. Larger tests compare one reading path with another, or with a
 * std::map built alongside. Presence is tested apart from value, since a cell can be present and
 * hold 0. Each test builds its own rasters, so no state passes between tests.
 */
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using Zu::AglInterval;
using Zu::CellPos;
using Zu::SparseRaster;

// One map unit per cell with the lower left corner at (0, 0), so the top left corner is (0, rows).
// The cursor tests pass that corner as the origin, and block positions then agree with the
// raster's own cell positions.
WKSEnvelope Extent(int32_t columns, int32_t rows) {
  WKSEnvelope e;
  e.XMin = 0;
  e.YMin = 0;
  e.XMax = columns;
  e.YMax = rows;
  return e;
}

// Carries nothing but the index type: each TYPED_TEST runs once with uint16_t and once with
// int32_t, which it reads as TypeParam.
template <class IdxT>
class SparseRasterTest : public ::testing::Test {};
using IndexWidths = ::testing::Types<uint16_t, int32_t>;
TYPED_TEST_SUITE(SparseRasterTest, IndexWidths);

// One cell, updated twice in one batch (first absent, then present), per
// rule and cell width.
TYPED_TEST(SparseRasterTest, IntegerRulesOnAbsentAndPresentCells) {
  using IdxT = TypeParam;
  struct Case {
    const char* op;
    uint32_t first, second, expected;
  };
  // Observer numbers are taken modulo 32 and the resulting bit is then cut to the cell width. So
  // 32 acts as 0, and 32 then 1 gives 1 | 2 = 3; 8 and 40 both mean bit 8, which an 8-bit cell
  // lacks, so they add nothing. Counts wrap instead of saturating: 255 + 1 gives 0.
  const Case cases8[] = {
      {"AddCounts", 3, 4, 7},       {"AddCounts", 255, 1, 0},      {"OrMasks", 0x0F, 0xF0, 0xFF},
      {"OrMasks", 0, 0, 0},         {"OrObserverBit", 3, 0, 9},    {"OrObserverBit", 8, 0, 1},
      {"OrObserverBit", 32, 1, 3},  {"OrObserverBit", 7, 40, 128 | 0},
  };
  for (const Case& c : cases8) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.first) + "," + std::to_string(c.second));
    SparseRaster<uint8_t, IdxT> r(Extent(16, 16), {16, 16});
    const CellPos<IdxT> cells[2] = {{5, 6}, {5, 6}};
    const uint8_t v[2] = {static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.second)};
    if (std::string(c.op) == "AddCounts") r.AddCounts(2, cells, v);
    if (std::string(c.op) == "OrMasks") r.OrMasks(2, cells, v);
    if (std::string(c.op) == "OrObserverBit") r.OrObserverBit(2, cells, v);
    uint8_t got = 0;
    // Presence does not depend on the value: OrMasks with 0 and 0 must still leave a present cell,
    // holding 0.
    ASSERT_TRUE(r.GetCell(5, 6, &got));
    EXPECT_EQ(got, c.expected);
  }

  // Wider cells: the width decides the wrap and which bits exist.
  SparseRaster<uint16_t, IdxT> r16(Extent(16, 16), {16, 16});
  const CellPos<IdxT> a[2] = {{1, 1}, {1, 1}};
  const uint16_t add16[2] = {65535, 1};
  r16.AddCounts(2, a, add16);
  // Starts at 1 so that the expected 0 has to come from GetCell and not from the initial value.
  uint16_t v16 = 1;
  ASSERT_TRUE(r16.GetCell(1, 1, &v16));
  EXPECT_EQ(v16, 0);
  const CellPos<IdxT> b[1] = {{2, 2}};
  const uint16_t bit12[1] = {12};
  r16.OrObserverBit(1, b, bit12);
  ASSERT_TRUE(r16.GetCell(2, 2, &v16));
  EXPECT_EQ(v16, 1u << 12);
  // Bit 16 is one past a 16-bit cell: 1 << 16 is cut to 0, so the cell must still hold just bit
  // 12.
  const uint16_t bit16[1] = {16};
  r16.OrObserverBit(1, b, bit16);
  ASSERT_TRUE(r16.GetCell(2, 2, &v16));
  EXPECT_EQ(v16, 1u << 12);

  SparseRaster<uint32_t, IdxT> r32(Extent(16, 16), {16, 16});
  const uint32_t bit31[1] = {31};
  r32.OrObserverBit(1, b, bit31);
  uint32_t v32 = 0;
  ASSERT_TRUE(r32.GetCell(2, 2, &v32));
  EXPECT_EQ(v32, 0x80000000u);
  // 0xFFFFFFFF + 2 is 2^32 + 1, which leaves 1 in 32 bits.
  const uint32_t add32[2] = {0xFFFFFFFFu, 2};
  r32.AddCounts(2, a, add32);
  ASSERT_TRUE(r32.GetCell(1, 1, &v32));
  EXPECT_EQ(v32, 1u);
}

TYPED_TEST(SparseRasterTest, IncrementCellsCountsEveryListedCell) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(64, 64), {64, 64});
  // Repeats within one batch count separately, also when they are not next to each other: (0, 0)
  // is listed three times and must reach 3.
  std::vector<CellPos<IdxT>> cells = {{0, 0}, {0, 0}, {63, 63}, {0, 0}};
  // 255 repeats bring (9, 9) to the highest 8-bit value, so the single increment further down is
  // the one that wraps.
  for (int i = 0; i < 255; ++i) cells.push_back({9, 9});
  r.IncrementCells(static_cast<uint32_t>(cells.size()), cells.data());
  uint8_t v = 0;
  ASSERT_TRUE(r.GetCell(0, 0, &v));
  EXPECT_EQ(v, 3);
  ASSERT_TRUE(r.GetCell(63, 63, &v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(r.GetCell(9, 9, &v));
  EXPECT_EQ(v, 255);
  r.IncrementCells(1, &cells.back());
  ASSERT_TRUE(r.GetCell(9, 9, &v));
  EXPECT_EQ(v, 0);  // wraps in the cell width
}

TYPED_TEST(SparseRasterTest, MinimumAndIntervalRules) {
  using IdxT = TypeParam;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float old, v, expected;
  };
  // A value replaces the old one just when it compares less. Comparisons with NaN are false, so a
  // NaN does not displace 2.0, and a NaN that came first is not displaced by 1.0.
  const Case cases[] = {{2.0f, 1.5f, 1.5f}, {2.0f, 2.5f, 2.0f}, {2.0f, 2.0f, 2.0f}, {2.0f, nan, 2.0f}, {nan, 1.0f, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.old << " then " << c.v);
    SparseRaster<float, IdxT> r(Extent(8, 8), {8, 8});
    const CellPos<IdxT> cells[2] = {{3, 4}, {3, 4}};
    const float values[2] = {c.old, c.v};
    // The first entry meets an absent cell and is stored without a comparison, which is how the
    // NaN of the last case gets in; the second entry then meets a present cell.
    r.SetCellsMin(2, cells, values);
    float got = 0;
    ASSERT_TRUE(r.GetCell(3, 4, &got));
    // NaN is not equal to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(got));
    else
      EXPECT_EQ(got, c.expected);
  }

  SparseRaster<AglInterval, IdxT> r(Extent(8, 8), {8, 8});
  const CellPos<IdxT> cells[3] = {{1, 1}, {1, 1}, {1, 1}};
  // Equal meanAgl keeps the old interval whole; a smaller one replaces it whole.
  const AglInterval values[3] = {{2.0f, 1.0f, 3.0f}, {2.0f, 0.0f, 9.0f}, {1.0f, 0.5f, 1.5f}};
  // The first two values tie at meanAgl 2, so the trial bounds must stay 1 and 3 and not become 0
  // and 9. The third value is held back for a separate call so that the tie can be checked first.
  r.SetCells(2, cells, values);
  AglInterval got;
  ASSERT_TRUE(r.GetCell(1, 1, &got));
  EXPECT_EQ(got.minTrialAgl, 1.0f);
  EXPECT_EQ(got.maxTrialAgl, 3.0f);
  r.SetCells(1, cells + 2, values + 2);
  ASSERT_TRUE(r.GetCell(1, 1, &got));
  EXPECT_EQ(got.meanAgl, 1.0f);
  EXPECT_EQ(got.minTrialAgl, 0.5f);
  EXPECT_EQ(got.maxTrialAgl, 1.5f);
}

TYPED_TEST(SparseRasterTest, TilesAreMadeOnFirstTouchOnly) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(64, 64), {64, 64});
  // An empty batch must neither read its null arrays nor make a tile.
  r.AddCounts(0, nullptr, nullptr);
  EXPECT_EQ(r.TileCount(), 0u);
  const CellPos<IdxT> cells[2] = {{4, 8}, {7, 11}};  // one tile, opposite corners
  const uint8_t v[2] = {1, 2};
  r.AddCounts(2, cells, v);
  EXPECT_EQ(r.TileCount(), 1u);
  // With a null output GetCell answers presence alone. The tile covers columns 4 to 7 and rows 8
  // to 11; its other 14 cells have storage but must still report absent.
  for (int row = 8; row < 12; ++row)
    for (int col = 4; col < 8; ++col)
      EXPECT_EQ(r.GetCell(col, row, nullptr), (col == 4 && row == 8) || (col == 7 && row == 11));

  // Many tiles: the map grows, keeping at most eight tiles per bucket.
  SparseRaster<uint16_t, IdxT> big(Extent(4000, 4000), {4000, 4000});
  std::vector<CellPos<IdxT>> many;
  // Steps of 4 put each cell in a tile of its own: 1000 tile rows by 100 tile columns make 100,000
  // tiles, so the tile count must equal the number of cells.
  for (int row = 0; row < 4000; row += 4)
    for (int col = 0; col < 400; col += 4) many.push_back({static_cast<IdxT>(col), static_cast<IdxT>(row)});
  std::vector<uint16_t> ones(many.size(), 1);
  big.AddCounts(static_cast<uint32_t>(many.size()), many.data(), ones.data());
  EXPECT_EQ(big.TileCount(), many.size());
  // With 100,000 tiles this needs at least 12,500 buckets, so it fails if the map stops growing.
  EXPECT_LE(big.TileCount(), big.BucketCount() * 8);
  for (const auto& c : many) ASSERT_TRUE(big.GetCell(c.column, c.row, nullptr));
  // Clear drops the grown bucket table too, going back to 8 buckets and not just to empty ones.
  big.Clear();
  EXPECT_EQ(big.TileCount(), 0u);
  EXPECT_EQ(big.BucketCount(), 8u);
  EXPECT_FALSE(big.GetCell(0, 0, nullptr));
}

TYPED_TEST(SparseRasterTest, ConcurrentBatchesLoseNoCount) {
  using IdxT = TypeParam;
  SparseRaster<uint32_t, IdxT> r(Extent(256, 256), {256, 256});
  constexpr int kThreads = 8, kBatches = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, t] {
      // A generator per thread, seeded with the thread's number, leaves the raster as the one
      // object the threads share and change.
      std::mt19937 rng(t);
      for (int b = 0; b < kBatches; ++b) {
        // Columns and rows are multiples of 31 from 0 to 217, which fall in 64 different tiles. A
        // batch may list the same cell more than once, and each listing counts.
        CellPos<IdxT> cells[10];
        uint32_t values[10];
        for (int i = 0; i < 10; ++i) {
          // Every thread touches the same 64 cells, so tiles are made and
          // found concurrently.
          cells[i] = {static_cast<IdxT>(rng() % 8 * 31), static_cast<IdxT>(rng() % 8 * 31)};
          values[i] = 1;
        }
        r.AddCounts(10, cells, values);
      }
    });
  }
  for (auto& th : threads) th.join();
  uint64_t total = 0;
  // Read after all the joins, when no batch is running any more. The mask test matters because a
  // tile's absent cells are not part of the count.
  r.ForEachTile([&](const auto& tile) {
    for (uint32_t k = 0; k < 16; ++k)
      if (tile.Has(k)) total += tile.values[k];
  });
  // 8 threads x 2000 batches x 10 cells is 160,000; a lost update or a tile made twice and dropped
  // would lower the sum.
  EXPECT_EQ(total, uint64_t{kThreads} * kBatches * 10);
}

TYPED_TEST(SparseRasterTest, OccupiedBoundsCoverWholeTiles) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(100, 50), {100, 50});
  // Bounds are 64-bit whatever the index type, because the exclusive upper bound can lie past the
  // highest index.
  CellPos<int64_t> lo, hi;
  // With no tiles the bounds come back inverted, lo at the raster size and hi at 0, ready for a
  // minimum and maximum search. GetOccupiedSize must turn that into 0 x 0, not a negative size.
  r.GetOccupiedBounds(lo, hi);
  EXPECT_EQ(lo, (CellPos<int64_t>{100, 50}));
  EXPECT_EQ(hi, (CellPos<int64_t>{0, 0}));
  EXPECT_EQ(r.GetOccupiedSize(), (CellPos<int64_t>{0, 0}));

  const CellPos<IdxT> cells[2] = {{1, 9}, {6, 10}};  // tile keys (0, 2) and (1, 2)
  const uint8_t v[2] = {1, 1};
  r.AddCounts(2, cells, v);
  // Tile keys 0 and 1 span columns 0 to 7, and key 2 spans rows 8 to 11. The upper bounds are
  // exclusive, hence 8 and 12.
  r.GetOccupiedBounds(lo, hi);
  EXPECT_EQ(lo, (CellPos<int64_t>{0, 8}));
  EXPECT_EQ(hi, (CellPos<int64_t>{8, 12}));
  EXPECT_EQ(r.GetOccupiedSize(), (CellPos<int64_t>{8, 4}));

  // The bound past the highest 16-bit tile is exact.
  SparseRaster<uint8_t, IdxT> edge(Extent(65534, 65534), {65534, 65534});
  // 65533 / 4 gives key 16383, whose tile starts at 65532 and ends before 65536. That end would
  // wrap to 0 in 16 bits.
  const CellPos<IdxT> last[1] = {{65533, 65533}};
  edge.AddCounts(1, last, v);
  edge.GetOccupiedBounds(lo, hi);
  EXPECT_EQ(lo, (CellPos<int64_t>{65532, 65532}));
  EXPECT_EQ(hi, (CellPos<int64_t>{65536, 65536}));
}

TEST(SparseRasterKeys, NegativePositionsOfSignedIndexesKeepTheirOwnTiles) {
  SparseRaster<uint8_t, int32_t> r(Extent(8, 8), {8, 8});
  // Keys must round down, not toward zero: -1 belongs to key -1, covering -4 to -1. Rounding
  // toward zero would give key 0 and put both cells in one tile.
  const CellPos<int32_t> cells[2] = {{-1, -1}, {0, 0}};
  const uint8_t v[2] = {1, 2};
  r.AddCounts(2, cells, v);
  EXPECT_EQ(r.TileCount(), 2u);
  uint8_t got = 0;
  ASSERT_TRUE(r.GetCell(-1, -1, &got));
  EXPECT_EQ(got, 1);
  CellPos<int64_t> lo, hi;
  r.GetOccupiedBounds(lo, hi);
  EXPECT_EQ(lo, (CellPos<int64_t>{-4, -4}));
  EXPECT_EQ(hi, (CellPos<int64_t>{4, 4}));
}

TEST(SparseRasterKeys, HashIsFnv1aOverTheKeyWord) {
  // 32-bit FNV-1a of eight zero bytes.
  EXPECT_EQ((Zu::TileMap<uint8_t, uint16_t>::Hash({0, 0})), 0x9BE17165u);
  // The column takes the low half of the word and the row the high half.
  EXPECT_EQ((Zu::TileMap<uint8_t, uint16_t>::KeyWord({0x1234, 0xABCD})), 0xABCD1234u);
  // The column is widened without its sign: -1 fills the low 32 bits and must not spread ones into
  // the row's half, which holds 2.
  EXPECT_EQ((Zu::TileMap<uint8_t, int32_t>::KeyWord({-1, 2})), 0x00000002FFFFFFFFull);
}

TEST(SparseRasterFactory, PixelTypeChoosesTheCellWidth) {
  // Signed types share the unsigned cell of the same width, and PT_U1 gets 8-bit cells.
  // GetPixelType therefore reports the cell's type, which may differ from the code asked for.
  const struct {
    int32_t code, expected;
  } cases[] = {{PT_U1, PT_UCHAR}, {PT_UCHAR, PT_UCHAR}, {PT_CHAR, PT_UCHAR}, {PT_USHORT, PT_USHORT},
               {PT_SHORT, PT_USHORT}, {PT_ULONG, PT_ULONG}, {PT_LONG, PT_ULONG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r16 = Zu::s_MakeSparseRaster<uint16_t>(c.code, Extent(10, 10), {10, 10});
    auto r32 = Zu::s_MakeSparseRaster<int32_t>(c.code, Extent(10, 10), {10, 10});
    EXPECT_EQ(r16->GetPixelType(), c.expected);
    EXPECT_EQ(r32->GetPixelType(), c.expected);
    // The factory hands back a general interface; callers reach the operations that depend on the
    // index width through this cast, so it must succeed for the width asked for.
    EXPECT_NE(dynamic_cast<Zu::ISparseRasterImpl<uint16_t>*>(r16.get()), nullptr);
    EXPECT_NE(dynamic_cast<Zu::ISparseRasterImpl<int32_t>*>(r32.get()), nullptr);
    EXPECT_EQ(r32->GetSize(), (CellPos<int32_t>{10, 10}));
  }
  auto r = Zu::s_MakeSparseRaster<int32_t>(PT_LONG, Extent(10, 10), {10, 10});
  EXPECT_NE((dynamic_cast<SparseRaster<uint32_t, int32_t>*>(r.get())), nullptr);
  // The factory makes integer rasters alone. Float and interval rasters exist as well, but are
  // built directly, as the two lines at the end of this test do.
  EXPECT_THROW(Zu::s_MakeSparseRaster<uint16_t>(PT_FLOAT, Extent(1, 1), {1, 1}), std::invalid_argument);
  EXPECT_THROW(Zu::s_MakeSparseRaster<uint16_t>(42, Extent(1, 1), {1, 1}), std::invalid_argument);
  EXPECT_EQ((SparseRaster<float, int32_t>(Extent(1, 1), {1, 1}).GetPixelType()), PT_FLOAT);
  EXPECT_EQ((SparseRaster<AglInterval, int32_t>(Extent(1, 1), {1, 1}).GetPixelType()), PT_FLOAT);
}

// ---- The cursor ----

template <class R>
struct Visit {
  // (column, row) of every valid block cell in the raster's grid -> value.
  std::map<std::pair<int64_t, int64_t>, typename R::Value> cells;
  // Block positions in the order visited, including blocks without a valid cell.
  std::vector<CellPos<int64_t>> blocks;
};

// Runs a cursor to its end and collects what it shows. The alignment comes before the origin here,
// while CreateCursor takes the origin first. A cell that turns up in two blocks is reported as a
// failure.
template <class V, class IdxT>
Visit<SparseRaster<V, IdxT>> Walk(SparseRaster<V, IdxT>& r, CellPos<IdxT> block, CellPos<IdxT> align,
                                  WKSPoint origin) {
  Visit<SparseRaster<V, IdxT>> out;
  auto cursor = r.CreateCursor(block, origin, align);
  while (cursor->IsValid()) {
    Zu::PixelBuffer& b = cursor->GetPixelBlock();
    const CellPos<int64_t> at = cursor->GetPosition();
    out.blocks.push_back(at);
    for (int32_t y = 0; y < b.Height(); ++y) {
      for (int32_t x = 0; x < b.Width(); ++x) {
        if (!b.IsValid(0, x, y)) continue;
        const auto key = std::make_pair(at.column + x, at.row + y);
        EXPECT_EQ(out.cells.count(key), 0u) << "cell visited twice";
        // An interval cell is spread over three float bands, mean, minimum and maximum in that
        // order. Band 0's mask decides whether the cell exists, and the other two masks must agree
        // with it.
        if constexpr (std::is_same_v<V, AglInterval>) {
          const size_t i = static_cast<size_t>(y) * b.Width() + x;
          EXPECT_TRUE(b.IsValid(1, x, y) && b.IsValid(2, x, y));
          out.cells[key] = {b.template ValuesAs<float>(0)[i], b.template ValuesAs<float>(1)[i],
                            b.template ValuesAs<float>(2)[i]};
        } else {
          out.cells[key] = b.template ValuesAs<V>(0)[static_cast<size_t>(y) * b.Width() + x];
        }
      }
    }
    cursor->Next();
  }
  return out;
}

TYPED_TEST(SparseRasterTest, CursorVisitsEveryPresentCellOnce) {
  using IdxT = TypeParam;
  constexpr int32_t kCols = 301, kRows = 207;
  SparseRaster<uint16_t, IdxT> r(Extent(kCols, kRows), {kCols, kRows});
  std::mt19937 rng(7);
  std::map<std::pair<int64_t, int64_t>, uint16_t> expected;
  for (int i = 0; i < 3000; ++i) {
    // Columns 20 to 269 and rows 13 to 192 leave empty margins on all sides, so the walk cannot
    // rely on data starting at (0, 0).
    const CellPos<IdxT> c{static_cast<IdxT>(20 + rng() % 250), static_cast<IdxT>(13 + rng() % 180)};
    const uint16_t v = static_cast<uint16_t>(1 + rng() % 1000);
    r.AddCounts(1, &c, &v);
    // The sum is stored as uint16_t, so it would wrap just as the raster's cells do.
    expected[{c.column, c.row}] += v;
  }
  // Block sizes that are and are not multiples of 4 and of the grid.
  const CellPos<IdxT> shapes[][2] = {{{64, 64}, {64, 64}}, {{250, 100}, {256, 128}}, {{5, 7}, {3, 9}}, {{1, 1}, {1, 1}}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(::testing::Message() << s[0].column << "x" << s[0].row);
    const auto visit = Walk(r, s[0], s[1], WKSPoint{0, kRows});
    // Equal sizes plus finding each expected cell below prove the two sets are the same, with no
    // extra cells.
    EXPECT_EQ(visit.cells.size(), expected.size());
    for (const auto& [cell, value] : expected) {
      auto it = visit.cells.find(cell);
      ASSERT_NE(it, visit.cells.end());
      EXPECT_EQ(it->second, value);
    }
    // Blocks go top to bottom and left to right and do not overlap.
    for (size_t i = 1; i < visit.blocks.size(); ++i)
      EXPECT_TRUE(visit.blocks[i].row > visit.blocks[i - 1].row ||
                  (visit.blocks[i].row == visit.blocks[i - 1].row && visit.blocks[i].column > visit.blocks[i - 1].column));
  }
}

TYPED_TEST(SparseRasterTest, CursorStepAndBlockRowStarts) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(1000, 1000), {1000, 1000});
  // Tiles from column 300 to 899, rows 40 to 403.
  const CellPos<IdxT> cells[2] = {{301, 41}, {898, 402}};
  const uint8_t v[2] = {1, 2};
  r.AddCounts(2, cells, v);
  // The width 250 is raised to 252, the next multiple of 4, so that steps across a row move by
  // whole tiles; 100 is a multiple already.
  auto cursor = r.CreateCursor({250, 100}, WKSPoint{0, 1000}, {256, 64});
  EXPECT_EQ(cursor->GetBlockSize(), (CellPos<int32_t>{252, 100}));
  EXPECT_EQ(cursor->GetPixelBlock().Width(), 252);
  EXPECT_EQ(cursor->GetPixelBlock().Height(), 100);
  std::vector<CellPos<int64_t>> at;
  for (; cursor->IsValid(); cursor->Next()) at.push_back(cursor->GetPosition());
  // The first block row starts on the grid (256, 0); later rows at the
  // occupied minimum column 300 itself.
  ASSERT_GE(at.size(), 4u);
  EXPECT_EQ(at.front(), (CellPos<int64_t>{256, 0}));
  EXPECT_EQ(at[1], (CellPos<int64_t>{508, 0}));
  EXPECT_EQ(at[2], (CellPos<int64_t>{760, 0}));
  EXPECT_EQ(at[3], (CellPos<int64_t>{300, 100}));
  EXPECT_EQ(at.back(), (CellPos<int64_t>{804, 400}));
  // The occupied area is columns 300 to 900 and rows 40 to 404, ends excluded. Row 0 takes 3
  // blocks from 256, and rows 100, 200, 300 and 400 take 3 each from 300, making 15. Blocks
  // between the two tiles are visited although they hold no cell.
  EXPECT_EQ(at.size(), 3u + 4u * 3u);
}

TYPED_TEST(SparseRasterTest, CursorOnEmptyRasterAndBadShapes) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(100, 100), {100, 100});
  // Having no data is not an error: the cursor is made, but is at its end from the start.
  auto cursor = r.CreateCursor({64, 64}, WKSPoint{0, 100}, {64, 64});
  EXPECT_FALSE(cursor->IsValid());
  // A zero in either the block size or the alignment must be refused when the cursor is made.
  EXPECT_THROW(r.CreateCursor({0, 64}, WKSPoint{0, 100}, {64, 64}), quor::ResultError);
  EXPECT_THROW(r.CreateCursor({64, 64}, WKSPoint{0, 100}, {64, 0}), quor::ResultError);
}

TYPED_TEST(SparseRasterTest, IntervalBlocksHaveThreeBandsWithOneMask) {
  using IdxT = TypeParam;
  SparseRaster<AglInterval, IdxT> r(Extent(16, 16), {16, 16});
  // The two cells touch at a corner but lie in different tiles, (0, 0) and (1, 1), so one 8 x 8
  // block has to join two tiles.
  const CellPos<IdxT> cells[2] = {{3, 3}, {4, 4}};
  const AglInterval v[2] = {{1, 2, 3}, {4, 5, 6}};
  r.SetCells(2, cells, v);
  const auto visit = Walk(r, CellPos<IdxT>{8, 8}, CellPos<IdxT>{8, 8}, WKSPoint{0, 16});
  ASSERT_EQ(visit.cells.size(), 2u);
  const AglInterval got = visit.cells.at({4, 4});
  EXPECT_EQ(got.meanAgl, 4);
  EXPECT_EQ(got.minTrialAgl, 5);
  EXPECT_EQ(got.maxTrialAgl, 6);
}

// n random counts in a side x side raster.
template <class V, class IdxT>
void AddRandomCounts(SparseRaster<V, IdxT>& r, uint32_t side, int n, unsigned seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < n; ++i) {
    // A braced list is evaluated left to right, so the column takes the first draw and a seed
    // gives the same cells with every compiler.
    const CellPos<IdxT> c{static_cast<IdxT>(rng() % side), static_cast<IdxT>(rng() % side)};
    const V v = static_cast<V>(rng());
    r.AddCounts(1, &c, &v);
  }
}

// The fill looks tiles up by key, or through the row index a cursor makes
// (and more tiles put out of date); walking the whole tile list, as a
// simple reference, must give the same blocks in each of those states.
TYPED_TEST(SparseRasterTest, FillByKeyMatchesAWalkOverAllTiles) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> r(Extent(200, 200), {200, 200});
  // The raster has 50 x 50 = 2500 tiles, and 2000 counts can make at most 2000 of them. That
  // leaves room for state 2 to add tiles an existing index does not know.
  AddRandomCounts(r, 200, 2000, 3);
  for (int state = 0; state < 4; ++state) {
  SCOPED_TRACE(state);
  // 0: by key; 1: indexed; 2: more tiles since; 3: indexed again.
  if (state == 1 || state == 3) r.CreateCursor({64, 64}, WKSPoint{0, 200}, {64, 64});
  if (state == 2) AddRandomCounts(r, 200, 500, 4);
  // The offsets cover a block on the raster's corner, one off the tile grid, one running past the
  // end (190 + 37 > 200) and one wholly outside, whose last column is -4 and must come back empty.
  for (const CellPos<int64_t> at : {CellPos<int64_t>{0, 0}, CellPos<int64_t>{-3, 5}, CellPos<int64_t>{101, 97},
                                    CellPos<int64_t>{190, 190}, CellPos<int64_t>{-40, -40}}) {
    // 37 x 29 is a multiple of neither the tile side nor 8, so tiles are cut at the edges and mask
    // rows begin inside a byte.
    Zu::PixelBuffer got(1, 37, 29, PT_UCHAR);
    ASSERT_EQ(r.FillPixelBlock(at, got), S_OK);
    Zu::PixelBuffer want(1, 37, 29, PT_UCHAR);
    r.ForEachTile([&](const auto& tile) {
      for (uint32_t k = 0; k < 16; ++k) {
        if (!tile.Has(k)) continue;
        // Cell k sits in column k & 3 and row k >> 2 of its tile: k = 6 is column 2, row 1. The
        // 64-bit product keeps the subtraction signed for 16-bit keys as well.
        const int64_t x = 4 * int64_t{tile.key.column} + (k & 3) - at.column;
        const int64_t y = 4 * int64_t{tile.key.row} + (k >> 2) - at.row;
        if (x < 0 || y < 0 || x >= 37 || y >= 29) continue;
        want.ValuesAs<uint8_t>(0)[y * 37 + x] = tile.values[k];
        want.SetValid(0, static_cast<int32_t>(x), static_cast<int32_t>(y), true);
      }
    });
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        // Validity is compared first, and values just where the cell is valid, since the content
        // of an invalid cell carries no meaning.
        ASSERT_EQ(got.IsValid(0, x, y), want.IsValid(0, x, y)) << x << "," << y;
        if (want.IsValid(0, x, y)) {
          EXPECT_EQ(got.ValuesAs<uint8_t>(0)[y * 37 + x], want.ValuesAs<uint8_t>(0)[y * 37 + x]);
        }
      }
  }
  }
}

// Bands of a block filled one by one, in any order, give the whole
// block's fill; a band leaves the other rows (values and validity) as
// they were, and one that does not start or end on a whole mask byte is
// refused.
TYPED_TEST(SparseRasterTest, BandsFillTheirRowsAlone) {
  using IdxT = TypeParam;
  SparseRaster<uint16_t, IdxT> r(Extent(300, 300), {300, 300});
  AddRandomCounts(r, 300, 20000, 5);
  struct Case {
    int32_t w, h;
    CellPos<int64_t> at;
    std::vector<int64_t> cuts;  // band ends, the last the height
  };
  // The width 37 is odd, so its cuts are multiples of 8 rows. Widths 64 and 40 are whole bytes, so
  // any row will do as a cut there. The last block runs past the raster, to row 303 of 300.
  for (const Case& k : {Case{37, 40, {-3, 5}, {16, 8, 40, 24}}, Case{64, 70, {101, 97}, {1, 69, 70}},
                        Case{40, 33, {250, 270}, {33, 5, 10}}}) {
    SCOPED_TRACE(k.w);
    Zu::PixelBuffer whole(1, k.w, k.h, PT_USHORT);
    ASSERT_EQ(r.FillPixelBlock(k.at, whole), S_OK);
    Zu::PixelBuffer bands(1, k.w, k.h, PT_USHORT);
    // Rows no band has reached yet hold marks that must survive.
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) {
        // A recognisable value and a striped mask, so that a band writing or clearing outside its
        // rows shows up.
        bands.ValuesAs<uint16_t>(0)[y * k.w + x] = 7;
        bands.SetValid(0, x, y, (x + y) % 3 == 0);
      }
    std::vector<bool> filled(static_cast<size_t>(k.h), false);
    for (int64_t end : k.cuts) {
      // A band starts at the nearest cut below its end, so the bands tile the block in whatever
      // order they run: with cuts 16, 8, 40, 24 the first band is rows 8 to 16.
      int64_t first = 0;
      for (int64_t e : k.cuts)
        if (e < end) first = std::max(first, e);
      // The mask has one bit per cell and runs on from row to row without padding, so row y begins
      // at bit y * w. For width 37, row 8 begins at bit 296, a whole byte, but row 3 at bit 111. A
      // band that ends with the block may end inside a byte, as no later row shares it.
      const bool aligned = (first * k.w) % 8 == 0 && (end == k.h || (end * k.w) % 8 == 0);
      const HRESULT hr = r.FillPixelRows(k.at, bands, first, end);
      if (!aligned) {
        EXPECT_EQ(hr, E_INVALIDARG) << first << ".." << end;
        continue;
      }
      ASSERT_EQ(hr, S_OK) << first << ".." << end;
      for (int64_t y = first; y < end; ++y) filled[static_cast<size_t>(y)] = true;
      // The whole block is checked after each band, so damage to earlier bands is seen as well as
      // damage to rows still waiting.
      for (int32_t y = 0; y < k.h; ++y)
        for (int32_t x = 0; x < k.w; ++x) {
          const size_t i = static_cast<size_t>(y * k.w + x);
          if (filled[static_cast<size_t>(y)]) {
            ASSERT_EQ(bands.IsValid(0, x, y), whole.IsValid(0, x, y)) << x << "," << y;
            if (whole.IsValid(0, x, y)) {
              ASSERT_EQ(bands.ValuesAs<uint16_t>(0)[i], whole.ValuesAs<uint16_t>(0)[i]) << x << "," << y;
            }
          } else {
            ASSERT_EQ(bands.IsValid(0, x, y), (x + y) % 3 == 0) << x << "," << y;
            ASSERT_EQ(bands.ValuesAs<uint16_t>(0)[i], 7) << x << "," << y;
          }
        }
    }
  }
  Zu::PixelBuffer odd(1, 37, 8, PT_USHORT);
  EXPECT_EQ(r.FillPixelRows({0, 0}, odd, 0, 3), E_INVALIDARG);  // 111 cells: mid-byte
  EXPECT_EQ(r.FillPixelRows({0, 0}, odd, 3, 8), E_INVALIDARG);
  EXPECT_EQ(r.FillPixelRows({0, 0}, odd, 0, 8), S_OK);
  // At 8 cells per row each row is one mask byte, so alignment cannot be the reason for the
  // refusals below: they come from a reversed range, an end past the height and a negative start.
  Zu::PixelBuffer b(1, 8, 8, PT_USHORT);
  EXPECT_EQ(r.FillPixelRows({0, 0}, b, 4, 2), E_INVALIDARG);
  EXPECT_EQ(r.FillPixelRows({0, 0}, b, 0, 9), E_INVALIDARG);
  EXPECT_EQ(r.FillPixelRows({0, 0}, b, -1, 8), E_INVALIDARG);
}

}  // namespace
