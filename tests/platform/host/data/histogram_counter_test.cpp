// The default histogram's counter puts each counted cell in the bin its
// value falls in, cells beyond the range in the end bins, whatever the
// width of the range: one narrower than its scale can hold (a scale of
// infinity) must still count every cell once, in a bin of the histogram.
#include "platform/host/data/band_statistics.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

namespace quor::data {
namespace {

TEST(HistogramCounter, EveryCountedCellLandsInOneBinOfTheRange) {
  const double tiny = 1e-320;  // a subnormal: 256 / tiny is infinite
  struct Case {
    const char* name;
    HistogramBins bins;
    std::vector<double> cells;
    std::vector<std::pair<size_t, uint64_t>> expected;  // bin, count
  };
  const Case cases[] = {
      // Bins of a quarter: edges belong to the bin above, the top to the last.
      {"quarters", {0, 1, 4}, {0, 0.25, 0.5, 0.74, 1, -3, 7}, {{0, 2}, {1, 1}, {2, 2}, {3, 2}}},
      {"integers", {-0.5, 2.5, 3}, {0, 1, 1, 2}, {{0, 1}, {1, 2}, {2, 1}}},
      {"infinite scale", {0, tiny, 256}, {0, tiny, tiny}, {{0, 1}, {255, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistogramCounter counter(c.bins);
    counter.Add(c.cells.data(), c.cells.size(), std::nullopt);
    const auto& counts = counter.Counts();
    ASSERT_EQ(counts.size(), static_cast<size_t>(c.bins.count));
    std::vector<uint64_t> want(counts.size(), 0);
    for (const auto& [bin, n] : c.expected) want[bin] = n;
    EXPECT_EQ(counts, want);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), c.cells.size());
  }
}

}  // namespace
}  // namespace quor::data
