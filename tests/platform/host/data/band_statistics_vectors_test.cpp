// The statistics and histogram a writer gathers are the same to the bit
// whether its blocks run on vectors or a cell at a time, whatever the cells
// (NaN, infinities, signed zeros, the NoData value and values just beside
// it) and wherever a block ends within a group of lanes; on cells whose
// sums are exact they are the exact mean and deviation, and on cells placed
// in known bins the counts are those bins'.
#include "platform/host/data/band_statistics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace quor::data {
namespace {

template <class T>
std::vector<T> Cells(size_t n, unsigned seed, std::optional<double> noData) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1000.0, 1000.0);
  const T inf = std::numeric_limits<T>::infinity();
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), inf, -inf, T(0), -T(0), std::numeric_limits<T>::max(),
                        std::numeric_limits<T>::lowest(), std::numeric_limits<T>::denorm_min(), T(1e30)};
  std::vector<T> cells(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t pick = rng() % 16;
    if (pick < 9) cells[i] = static_cast<T>(u(rng));
    else if (pick < 11) cells[i] = specials[rng() % std::size(specials)];
    else if (noData && pick < 13) cells[i] = static_cast<T>(*noData);
    // Beside the NoData value: within float's tolerance or just outside it.
    else if (noData && std::isfinite(*noData)) cells[i] = std::nextafter(static_cast<T>(*noData), T(0));
    else cells[i] = static_cast<T>(u(rng) * 1e-3);
  }
  return cells;
}

void ExpectSameBits(const BandStatistics& a, const BandStatistics& b) {
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(std::bit_cast<uint64_t>(a.minimum), std::bit_cast<uint64_t>(b.minimum));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.maximum), std::bit_cast<uint64_t>(b.maximum));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.mean), std::bit_cast<uint64_t>(b.mean));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.m2), std::bit_cast<uint64_t>(b.m2));
}

template <class T>
void CompareOnCases() {
  struct Case {
    const char* name;
    std::optional<double> noData;
    bool specials;  // NaN and infinities among the cells
  };
  const Case cases[] = {
      {"no NoData", std::nullopt, false},
      {"lowest float NoData", static_cast<double>(std::numeric_limits<float>::lowest()), false},
      {"NoData -9999", -9999.0, false},
      {"NoData 0", 0.0, false},
      {"NaN NoData", std::numeric_limits<double>::quiet_NaN(), false},
      {"NoData past the float range", 1e300, false},
      {"specials, NoData 5", 5.0, true},
      {"specials, no NoData", std::nullopt, true},
  };
  // Lengths around the groups of four lanes, and blocks of real size.
  const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 1001, 30003};
  for (const Case& c : cases)
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " cells");
      std::vector<T> cells = Cells<T>(n, static_cast<unsigned>(n * 31 + 7), c.noData);
      if (!c.specials)
        for (T& v : cells)
          if (!std::isfinite(v)) v = T(3.5);
      // Two blocks in turn, the second meeting the first's minimum and sums.
      BandStatistics vectors, plain;
      vectors.Add(cells.data(), n, c.noData);
      plain.AddPlain(cells.data(), n, c.noData);
      ExpectSameBits(vectors, plain);
      vectors.Add(cells.data() + n / 3, n - n / 3, c.noData);
      plain.AddPlain(cells.data() + n / 3, n - n / 3, c.noData);
      ExpectSameBits(vectors, plain);
    }
}

TEST(BandStatisticsVectors, FloatCellsGiveThePlainLoopsBits) { CompareOnCases<float>(); }
TEST(BandStatisticsVectors, DoubleCellsGiveThePlainLoopsBits) { CompareOnCases<double>(); }

TEST(BandStatisticsVectors, ExactSumsGiveTheExactMeanAndDeviation) {
  // The cells 1..n (n odd), some blocks with NoData cells between them:
  // mean (n + 1) / 2, squared deviations n (n^2 - 1) / 12, all exact.
  for (size_t n : {size_t{1}, size_t{5}, size_t{1001}, size_t{40001}}) {
    SCOPED_TRACE(n);
    std::vector<float> cells;
    for (size_t i = 1; i <= n; ++i) {
      cells.push_back(static_cast<float>(i));
      if (i % 7 == 0) cells.push_back(-1.0f);  // NoData
    }
    BandStatistics s;
    s.Add(cells.data(), cells.size(), -1.0);
    const double nd = static_cast<double>(n);
    EXPECT_EQ(s.count, n);
    EXPECT_EQ(s.cells, cells.size());
    EXPECT_EQ(s.minimum, 1.0);
    EXPECT_EQ(s.maximum, nd);
    EXPECT_EQ(s.mean, (nd + 1) / 2);
    EXPECT_EQ(s.m2, nd * (nd * nd - 1) / 12);
  }
}

template <class T>
void CompareHistograms() {
  const double tiny = 1e-320;
  struct Case {
    const char* name;
    HistogramBins bins;
    std::optional<double> noData;
  };
  const Case cases[] = {
      {"256 over the cells' range", {-1000, 1000, 256}, std::nullopt},
      {"a narrow range, cells beyond it", {-10, 10, 256}, -9999.0},
      {"integer bins", {-0.5, 99.5, 100}, 0.0},
      {"one bin", {0, 1, 1}, std::numeric_limits<double>::quiet_NaN()},
      {"an infinite scale", {0, tiny, 256}, std::nullopt},
      {"the widest range", {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 256}, 5.0},
  };
  const size_t lengths[] = {0, 1, 3, 4, 5, 7, 9, 1001, 30003};
  for (const Case& c : cases)
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " cells");
      const std::vector<T> cells = Cells<T>(n, static_cast<unsigned>(n * 17 + 3), c.noData);
      HistogramCounter vectors(c.bins), plain(c.bins);
      vectors.Add(cells.data(), n, c.noData);
      plain.AddPlain(cells.data(), n, c.noData);
      EXPECT_EQ(vectors.Counts(), plain.Counts());
    }
}

TEST(HistogramCounterVectors, FloatCellsLandInThePlainLoopsBins) { CompareHistograms<float>(); }
TEST(HistogramCounterVectors, DoubleCellsLandInThePlainLoopsBins) { CompareHistograms<double>(); }

TEST(HistogramCounterVectors, CellsAtKnownPlacesLandInTheirBins) {
  // Ten bins of width 1 over [0, 10): the cell k + 0.5 in bin k, edges in
  // the bin above, the top and beyond in the last, below in the first;
  // NoData and NaN nowhere.
  std::vector<float> cells;
  std::vector<uint64_t> want(10, 0);
  for (int k = 0; k < 10; ++k)
    for (int r = 0; r <= k; ++r) cells.push_back(static_cast<float>(k) + 0.5f), ++want[static_cast<size_t>(k)];
  for (float edge : {1.0f, 2.0f, 9.0f}) cells.push_back(edge), ++want[static_cast<size_t>(edge)];
  for (float top : {10.0f, 1e30f, std::numeric_limits<float>::infinity()}) cells.push_back(top), ++want[9];
  for (float below : {-0.25f, -1e30f, -std::numeric_limits<float>::infinity()}) cells.push_back(below), ++want[0];
  cells.push_back(-7.0f);
  cells.push_back(std::numeric_limits<float>::quiet_NaN());
  HistogramCounter counter({0, 10, 10});
  counter.Add(cells.data(), cells.size(), -7.0);
  EXPECT_EQ(counter.Counts(), want);
}

}  // namespace
}  // namespace quor::data
