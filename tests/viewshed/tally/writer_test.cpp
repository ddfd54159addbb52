#include "GPZUFunctions/viewshed/tally/SparseRasterWriter.h"

#include "tests/viewshed/tally/block_sinks.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

using tally_test::Describe;
using tally_test::FailingSink;
using tally_test::MemorySink;
using Zu::AglInterval;
using Zu::CellPos;
using Zu::SparseRaster;

WKSEnvelope Extent(double xmin, double ymin, double xmax, double ymax) {
  WKSEnvelope e;
  e.XMin = xmin;
  e.YMin = ymin;
  e.XMax = xmax;
  e.YMax = ymax;
  return e;
}

template <class IdxT>
class WriterTest : public ::testing::Test {
 protected:
  static constexpr int32_t kCols = 200, kRows = 150;

  // Random cells with their values, all inside the output.
  template <class V>
  std::map<std::pair<int, int>, V> Scatter(SparseRaster<V, IdxT>& r, unsigned seed, int n, int maxValue) {
    std::mt19937 rng(seed);
    std::map<std::pair<int, int>, V> cells;
    for (int i = 0; i < n; ++i) {
      const CellPos<IdxT> c{static_cast<IdxT>(rng() % kCols), static_cast<IdxT>(rng() % kRows)};
      const V v = static_cast<V>(1 + rng() % maxValue);
      r.AddCounts(1, &c, &v);
      cells[{c.column, c.row}] += v;
    }
    return cells;
  }
  static WKSEnvelope Full() { return Extent(0, 0, kCols, kRows); }
  // The output holds exactly the cells, with their values.
  template <class V>
  static void ExpectCells(const MemorySink& out, const std::map<std::pair<int, int>, V>& cells) {
    EXPECT_EQ(out.ValidCount(), cells.size());
    for (const auto& [at, v] : cells) {
      ASSERT_TRUE(out.Valid(0, at.first, at.second));
      EXPECT_EQ(out.template Value<V>(0, at.first, at.second), v);
    }
  }
};
using IndexWidths = ::testing::Types<uint16_t, int32_t>;
TYPED_TEST_SUITE(WriterTest, IndexWidths);

// One group: the writer puts exactly the raster's cells into the output.
TYPED_TEST(WriterTest, OneGroupWrittenAndReadBack) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
  const auto cells = this->Scatter(counts, 1, 500, 9);
  MemorySink out(Describe(PT_UCHAR, this->kCols, this->kRows, 1, 50, 64));
  ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
  this->ExpectCells(out, cells);
  EXPECT_GT(out.writes, 1);
}

// Many small blocks, more than are filled ahead at once: every block is
// written once, in the walk's order (rows of blocks top down, each left to
// right), and the output holds exactly the raster's cells, for a write and
// for a merge over an earlier group.
TYPED_TEST(WriterTest, ManyBlocksWrittenOnceInOrder) {
  using IdxT = TypeParam;
  class Recording : public MemorySink {
   public:
    using MemorySink::MemorySink;
    HRESULT WriteBlock(int64_t column, int64_t row, const Zu::PixelBuffer& block) override {
      at.push_back({row, column});
      return MemorySink::WriteBlock(column, row, block);
    }
    std::vector<std::pair<int64_t, int64_t>> at;
  };
  // The run's thread count: one processor's worth each, this thread alone,
  // and a few.
  for (const uint32_t lanes : {0u, 1u, 3u}) {
    SCOPED_TRACE(lanes);
    SparseRaster<uint16_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
    counts.SetFillLanes(lanes);
    auto total = this->Scatter(counts, 7, 6000, 40);
    Recording out(Describe(PT_USHORT, this->kCols, this->kRows, 1, 8, 8));
    ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
    ASSERT_GT(out.at.size(), 300u);
    for (size_t k = 1; k < out.at.size(); ++k) ASSERT_LT(out.at[k - 1], out.at[k]) << k;
    counts.Clear();
    for (const auto& [at, v] : this->Scatter(counts, 8, 6000, 40)) total[at] += v;
    ASSERT_EQ(Zu::MergeCountRaster<IdxT>(counts, out), S_OK);
    EXPECT_EQ(out.ValidCount(), total.size());
    for (const auto& [at, v] : total) {
      ASSERT_TRUE(out.Valid(0, at.first, at.second));
      EXPECT_EQ(out.template Value<uint16_t>(0, at.first, at.second), v);
    }
  }

  // Blocks tall enough to be filled in bands, by every lane at once, on
  // an output of odd width: the same cells.
  for (const uint32_t lanes : {0u, 1u, 4u, 9u}) {
    SCOPED_TRACE(lanes);
    SparseRaster<uint16_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
    counts.SetFillLanes(lanes);
    const auto total = this->Scatter(counts, 5, 9000, 40);
    MemorySink out(Describe(PT_USHORT, this->kCols, this->kRows, 1, 141, 3));
    ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
    this->ExpectCells(out, total);
  }

  // Three planes in blocks of their own size.
  SparseRaster<AglInterval, IdxT> intervals(this->Full(), {this->kCols, this->kRows});
  std::map<std::pair<int, int>, AglInterval> kept;
  std::mt19937 rng(9);
  for (int i = 0; i < 3000; ++i) {
    const CellPos<IdxT> c{static_cast<IdxT>(rng() % this->kCols), static_cast<IdxT>(rng() % this->kRows)};
    const AglInterval v{static_cast<float>(rng() % 100), static_cast<float>(rng() % 7), static_cast<float>(rng() % 9)};
    intervals.SetCells(1, &c, &v);
    auto [it, fresh] = kept.try_emplace({c.column, c.row}, v);
    if (!fresh && it->second.meanAgl > v.meanAgl) it->second = v;
  }
  MemorySink three(Describe(PT_FLOAT, this->kCols, this->kRows, 3, 12, 4));
  ASSERT_EQ(Zu::WriteSecondResultRasterThreePlane<IdxT>(intervals, three), S_OK);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(three.ValidCount(p), kept.size());
  for (const auto& [at, v] : kept) {
    EXPECT_EQ(three.template Value<float>(0, at.first, at.second), v.meanAgl);
    EXPECT_EQ(three.template Value<float>(1, at.first, at.second), v.minTrialAgl);
    EXPECT_EQ(three.template Value<float>(2, at.first, at.second), v.maxTrialAgl);
  }
}

// Two groups: each merges into what the one before left.
TYPED_TEST(WriterTest, TwoGroupsMerged) {
  using IdxT = TypeParam;
  SparseRaster<uint16_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
  MemorySink out(Describe(PT_USHORT, this->kCols, this->kRows));
  auto total = this->Scatter(counts, 2, 800, 5);
  ASSERT_EQ(Zu::MergeCountRaster<IdxT>(counts, out), S_OK);
  counts.Clear();
  for (const auto& [at, v] : this->Scatter(counts, 3, 800, 5)) total[at] += v;
  ASSERT_EQ(Zu::MergeCountRaster<IdxT>(counts, out), S_OK);
  EXPECT_EQ(out.ValidCount(), total.size());
  for (const auto& [at, v] : total) EXPECT_EQ(out.template Value<uint16_t>(0, at.first, at.second), v);

  // Observer bits are ORed across groups.
  SparseRaster<uint8_t, IdxT> bits(this->Full(), {this->kCols, this->kRows});
  MemorySink obs(Describe(PT_UCHAR, this->kCols, this->kRows));
  const CellPos<IdxT> c[2] = {{10, 10}, {11, 10}};
  const uint8_t group1[2] = {0, 1}, group2[2] = {2, 1};
  bits.OrObserverBit(2, c, group1);
  ASSERT_EQ(Zu::MergeObserverRaster<IdxT>(bits, obs), S_OK);
  bits.Clear();
  bits.OrObserverBit(2, c, group2);
  ASSERT_EQ(Zu::MergeObserverRaster<IdxT>(bits, obs), S_OK);
  EXPECT_EQ(obs.template Value<uint8_t>(0, 10, 10), 0b101);
  EXPECT_EQ(obs.template Value<uint8_t>(0, 11, 10), 0b010);
  EXPECT_EQ(obs.ValidCount(), 2u);

  // Heights keep the minimum, intervals the smaller meanAgl whole.
  SparseRaster<float, IdxT> agl(this->Full(), {this->kCols, this->kRows});
  MemorySink heights(Describe(PT_FLOAT, this->kCols, this->kRows));
  const float h1[2] = {3.0f, 1.0f}, h2[2] = {2.0f, 4.0f};
  agl.SetCellsMin(2, c, h1);
  ASSERT_EQ((Zu::MergeAglRaster<IdxT, float>(agl, heights)), S_OK);
  agl.Clear();
  agl.SetCellsMin(2, c, h2);
  ASSERT_EQ((Zu::MergeAglRaster<IdxT, float>(agl, heights)), S_OK);
  EXPECT_EQ(heights.template Value<float>(0, 10, 10), 2.0f);
  EXPECT_EQ(heights.template Value<float>(0, 11, 10), 1.0f);

  SparseRaster<AglInterval, IdxT> intervals(this->Full(), {this->kCols, this->kRows});
  MemorySink three(Describe(PT_FLOAT, this->kCols, this->kRows, 3));
  const AglInterval i1[2] = {{3, 1, 5}, {1, 0, 2}}, i2[2] = {{2, 2, 2}, {1, 9, 9}};
  intervals.SetCells(2, c, i1);
  ASSERT_EQ((Zu::MergeAglRaster<IdxT, AglInterval>(intervals, three)), S_OK);
  intervals.Clear();
  intervals.SetCells(2, c, i2);
  ASSERT_EQ((Zu::MergeAglRaster<IdxT, AglInterval>(intervals, three)), S_OK);
  const float kept[3] = {1, 0, 2};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(three.template Value<float>(p, 10, 10), 2.0f);
    EXPECT_EQ(three.template Value<float>(p, 11, 10), kept[p]);
    EXPECT_EQ(three.ValidCount(p), 2u);
  }

  // Trials become observers: five trials per observer.
  SparseRaster<uint8_t, IdxT> trials(this->Full(), {this->kCols, this->kRows});
  MemorySink scaled(Describe(PT_FLOAT, this->kCols, this->kRows));
  const uint8_t t1[2] = {5, 1}, t2[2] = {10, 4};
  trials.AddCounts(2, c, t1);
  ASSERT_EQ(Zu::MergeCountRasterScaled<IdxT>(trials, scaled, 0.2f), S_OK);
  trials.Clear();
  trials.AddCounts(2, c, t2);
  ASSERT_EQ(Zu::MergeCountRasterScaled<IdxT>(trials, scaled, 0.2f), S_OK);
  EXPECT_EQ(scaled.template Value<float>(0, 10, 10), 3.0f);
  EXPECT_EQ(scaled.template Value<float>(0, 11, 10), 0.2f + 0.8f);
}

TYPED_TEST(WriterTest, ScaledAndSecondOutputWriters) {
  using IdxT = TypeParam;
  const CellPos<IdxT> c[2] = {{0, 0}, {199, 149}};
  SparseRaster<uint8_t, IdxT> trials(this->Full(), {this->kCols, this->kRows});
  const uint8_t t[2] = {5, 1};
  trials.AddCounts(2, c, t);
  MemorySink first(Describe(PT_FLOAT, this->kCols, this->kRows));
  ASSERT_EQ(Zu::WriteResultRasterScaled<IdxT>(trials, first, 0.2f), S_OK);
  EXPECT_EQ(first.template Value<float>(0, 0, 0), 1.0f);
  EXPECT_EQ(first.template Value<float>(0, 199, 149), 0.2f);
  EXPECT_EQ(first.ValidCount(), 2u);

  SparseRaster<float, IdxT> agl(this->Full(), {this->kCols, this->kRows});
  const float h[2] = {0.0f, 12.5f};
  agl.SetCellsMin(2, c, h);
  MemorySink second(Describe(PT_FLOAT, this->kCols, this->kRows));
  ASSERT_EQ(Zu::WriteSecondResultRaster<IdxT>(agl, second), S_OK);
  EXPECT_EQ(second.template Value<float>(0, 199, 149), 12.5f);
  EXPECT_EQ(second.ValidCount(), 2u);

  SparseRaster<AglInterval, IdxT> intervals(this->Full(), {this->kCols, this->kRows});
  const AglInterval iv[2] = {{1, 2, 3}, {4, 5, 6}};
  intervals.SetCells(2, c, iv);
  MemorySink three(Describe(PT_FLOAT, this->kCols, this->kRows, 3));
  ASSERT_EQ(Zu::WriteSecondResultRasterThreePlane<IdxT>(intervals, three), S_OK);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(three.template Value<float>(p, 199, 149), 4.0f + p);
  // A one-band output cannot take intervals.
  MemorySink oneBand(Describe(PT_FLOAT, this->kCols, this->kRows, 1));
  EXPECT_EQ(Zu::WriteSecondResultRasterThreePlane<IdxT>(intervals, oneBand), E_INVALIDARG);
}

TYPED_TEST(WriterTest, EmptyRasterWritesNothing) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
  MemorySink out(Describe(PT_UCHAR, this->kCols, this->kRows));
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
  EXPECT_EQ(Zu::MergeCountRaster<IdxT>(counts, out), S_OK);
  EXPECT_EQ(out.writes, 0);
  EXPECT_EQ(out.reads, 0);
}

TYPED_TEST(WriterTest, FailuresStopAtTheFirstAndAreReported) {
  using IdxT = TypeParam;
  SparseRaster<uint8_t, IdxT> counts(this->Full(), {this->kCols, this->kRows});
  std::vector<CellPos<IdxT>> cells;
  for (int col = 0; col < this->kCols; ++col) cells.push_back({static_cast<IdxT>(col), 5});
  std::vector<uint8_t> ones(cells.size(), 1);
  counts.AddCounts(static_cast<uint32_t>(cells.size()), cells.data(), ones.data());

  // Blocks of 64 columns: four blocks in the one block row.
  MemorySink out(Describe(PT_UCHAR, this->kCols, this->kRows, 1, 64, 64));
  FailingSink third(out, 3, 0, E_ACCESSDENIED);
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(counts, third), E_ACCESSDENIED);
  EXPECT_EQ(out.writes, 2);
  EXPECT_EQ(out.ValidCount(), 128u);

  MemorySink merged(Describe(PT_UCHAR, this->kCols, this->kRows, 1, 64, 64));
  FailingSink badRead(merged, 0, 2);
  EXPECT_EQ(Zu::MergeCountRaster<IdxT>(counts, badRead), E_FAIL);
  EXPECT_EQ(merged.writes, 1);

  // A pixel type the typed routine does not handle is an error, and the
  // block is not written.
  MemorySink floats(Describe(PT_FLOAT, this->kCols, this->kRows));
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(counts, floats), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Zu::MergeObserverRaster<IdxT>(counts, floats), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(floats.writes, 0);

  // A raster of the other index width, and block sizes the width cannot
  // hold or that are empty.
  SparseRaster<uint8_t, std::conditional_t<std::is_same_v<IdxT, uint16_t>, int32_t, uint16_t>> other(
      this->Full(), {this->kCols, this->kRows});
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(other, out), E_NOINTERFACE);
  MemorySink noBlock(Describe(PT_UCHAR, this->kCols, this->kRows, 1, 0, 64));
  EXPECT_EQ(Zu::WriteResultRaster<IdxT>(counts, noBlock), E_INVALIDARG);
  if constexpr (std::is_same_v<IdxT, uint16_t>) {
    MemorySink huge(Describe(PT_UCHAR, this->kCols, this->kRows, 1, 70000, 64));
    EXPECT_EQ(Zu::WriteResultRaster<IdxT>(counts, huge), E_INVALIDARG);
  }
}

// A sparse raster over part of the output lands at its own offset.
TYPED_TEST(WriterTest, SparseRasterInsideALargerOutput) {
  using IdxT = TypeParam;
  // 40 x 30 cells, 25 columns right of and 10 rows below the output's
  // top-left corner (cells of 2 map units).
  SparseRaster<uint8_t, IdxT> counts(Extent(50, 100, 130, 160), {40, 30});
  const CellPos<IdxT> c[2] = {{0, 0}, {39, 29}};
  const uint8_t v[2] = {7, 9};
  counts.AddCounts(2, c, v);
  Zu::OutputDescription d = Describe(PT_UCHAR, 100, 90, 1, 16, 16);
  d.extent = Extent(0, 0, 200, 180);
  MemorySink out(d);
  ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
  EXPECT_EQ(out.ValidCount(), 2u);
  EXPECT_EQ(out.template Value<uint8_t>(0, 25, 10), 7);
  EXPECT_EQ(out.template Value<uint8_t>(0, 64, 39), 9);
}

// Corners made from the lower left on a geographic lattice divide to a hair
// below whole cell counts (24.999999999996 for 25): the raster must still
// land on its own cells, not one column or row off.
TYPED_TEST(WriterTest, OffsetsOnOneLatticeAreWholeCells) {
  using IdxT = TypeParam;
  const double cell = 1.0 / 1200.0;
  const double xmin = -84.5, ymax = 36.75, ymin = ymax - 90 * cell;
  const double sparseXMin = xmin + 25 * cell, sparseYMin = ymin + 50 * cell;
  ASSERT_LT((sparseXMin - xmin) / ((xmin + 100 * cell - xmin) / 100.0), 25.0);  // the case at hand
  SparseRaster<uint8_t, IdxT> counts(Extent(sparseXMin, sparseYMin, sparseXMin + 40 * cell, sparseYMin + 30 * cell),
                                     {40, 30});
  const CellPos<IdxT> c[2] = {{0, 0}, {39, 29}};
  const uint8_t v[2] = {7, 9};
  counts.AddCounts(2, c, v);
  Zu::OutputDescription d = Describe(PT_UCHAR, 100, 90, 1, 16, 16);
  d.extent = Extent(xmin, ymin, xmin + 100 * cell, ymax);
  MemorySink out(d);
  ASSERT_EQ(Zu::WriteResultRaster<IdxT>(counts, out), S_OK);
  EXPECT_EQ(out.ValidCount(), 2u);
  EXPECT_EQ(out.template Value<uint8_t>(0, 25, 10), 7);
  EXPECT_EQ(out.template Value<uint8_t>(0, 64, 39), 9);
}

}  // namespace
