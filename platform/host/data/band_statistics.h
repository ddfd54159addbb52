#pragma once
// Exact statistics and the default histogram of a band, gathered block by
// block by whoever writes or reads its cells (one accumulator a worker,
// merged), and stored with the dataset as GDAL's exact pass stores them,
// so the next reader finds them instead of reading every cell twice more.
// A cell counts as GDAL's passes count it: not NaN and not equal to the
// NoData value as ARE_REAL_EQUAL compares them in the cell's own type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class GDALRasterBand;

namespace quor::data {

template <class T>
class CountedCells {
 public:
  explicit CountedCells(std::optional<double> noData)
      : has_(noData.has_value()), nd_(has_ ? Convert(*noData) : C{}) {}
  bool HasNoData() const { return has_; }
  auto NoData() const { return nd_; }
  bool operator()(T cell) const {
    const C v = static_cast<C>(cell);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(v)) return false;
    }
    // The tolerance is float's, in the cell's type: integers compare as
    // doubles, and a sum past the type's range leaves every value "equal".
    return !has_ || !(v == nd_ || std::abs(v - nd_) < std::numeric_limits<float>::epsilon() * std::abs(v + nd_) * 2);
  }

 private:
  using C = std::conditional_t<std::is_same_v<T, float>, float, double>;
  static C Convert(double d) {
    if constexpr (std::is_same_v<C, float>) {
      if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
      if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
      if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<C>(d);
  }
  bool has_;
  C nd_;
};

// A sum with the rounding error of its additions carried along.
class Sum {
 public:
  Sum() = default;
  // A sum and its carry as one lane of a vector held them.
  Sum(double sum, double carry) : sum_(sum), carry_(carry) {}
  void Add(double v) {
    const double t = sum_ + v;
    carry_ += std::abs(sum_) >= std::abs(v) ? (sum_ - t) + v : (v - t) + sum_;
    sum_ = t;
  }
  // Adds another sum, its carry with it.
  void Add(const Sum& other) {
    Add(other.sum_);
    carry_ += other.carry_;
  }
  // A sum past the range of a double stays infinite, as a plain one does.
  double Value() const { return std::isfinite(sum_) ? sum_ + carry_ : sum_; }

 private:
  double sum_ = 0, carry_ = 0;
};

struct BandStatistics {
  uint64_t cells = 0;  // every cell seen
  uint64_t count = 0;  // the cells counted
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double mean = 0;
  double m2 = 0;  // sum of squared differences from the mean

  // Adds n cells of a block: two passes over it (sum, then squared
  // deviations), each summed with compensation, so that the mean and
  // deviation are as near exact as a double holds them. Each pass keeps
  // kLanes sums of interleaved cells, combined at its end: one chain of
  // dependent additions would wait on each addition in turn. Float and
  // double cells run on vectors where the processor has them, a lane a
  // sum, to the same bits.
  template <class T>
  void Add(const T* block, size_t n, std::optional<double> noData) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      if (AddOnVectors(block, n, noData)) return;
    }
    AddPlain(block, n, noData);
  }
  // The same one cell at a time.
  template <class T>
  void AddPlain(const T* block, size_t n, std::optional<double> noData) {
    const CountedCells<T> counted(noData);
    uint64_t k = 0;
    Sum sum[kLanes];
    double lo[kLanes], hi[kLanes];
    for (size_t j = 0; j < kLanes; ++j) lo[j] = minimum, hi[j] = maximum;
    auto take = [&](size_t j, T cell) {
      if (!counted(cell)) return;
      const double v = static_cast<double>(cell);
      ++k;
      sum[j].Add(v);
      lo[j] = v < lo[j] ? v : lo[j];
      hi[j] = v > hi[j] ? v : hi[j];
    };
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
      for (size_t j = 0; j < kLanes; ++j) take(j, block[i + j]);
    for (; i < n; ++i) take(0, block[i]);
    cells += n;
    if (k == 0) return;
    for (size_t j = 1; j < kLanes; ++j) {
      sum[0].Add(sum[j]);
      lo[0] = lo[j] < lo[0] ? lo[j] : lo[0];
      hi[0] = hi[j] > hi[0] ? hi[j] : hi[0];
    }
    const double m = sum[0].Value() / static_cast<double>(k);
    Sum d2[kLanes];
    auto deviate = [&](size_t j, T cell) {
      const double d = static_cast<double>(cell) - m;
      d2[j].Add(d * d);
    };
    // When every cell counted, none is tested again.
    auto deviations = [&](auto test) {
      for (i = 0; i + kLanes <= n; i += kLanes)
        for (size_t j = 0; j < kLanes; ++j)
          if (!decltype(test)::value || counted(block[i + j])) deviate(j, block[i + j]);
      for (; i < n; ++i)
        if (!decltype(test)::value || counted(block[i])) deviate(0, block[i]);
    };
    if (k == n)
      deviations(std::false_type{});
    else
      deviations(std::true_type{});
    for (size_t j = 1; j < kLanes; ++j) d2[0].Add(d2[j]);
    minimum = lo[0];
    maximum = hi[0];
    Combine(k, m, d2[0].Value());
  }
  void Merge(const BandStatistics& other);
  double StandardDeviation() const { return count ? std::sqrt(m2 / static_cast<double>(count)) : 0.0; }

 private:
  static constexpr size_t kLanes = 4;
  void Combine(uint64_t k, double m, double d2);
  // False, with nothing added, when the processor has no such vectors.
  template <class T>
  bool AddOnVectors(const T* block, size_t n, std::optional<double> noData);
};

// The bins of the histogram the host asks of a band: one a value for
// integer cells spanning fewer than 65536 values, else 256 over the range.
struct HistogramBins {
  double low = 0;
  double high = 1;
  int count = 256;
};
HistogramBins DefaultHistogramBins(bool integerCells, double minimum, double maximum);

// Counts of cells in bins as GDAL's exact histogram counts them, cells
// outside the range in the end bins.
class HistogramCounter {
 public:
  explicit HistogramCounter(const HistogramBins& bins)
      : low_(bins.low), scale_(bins.count / (bins.high - bins.low)), counts_(static_cast<size_t>(bins.count)) {}
  // Float and double cells find their bins on vectors where the processor
  // has them, by the same operations.
  template <class T>
  void Add(const T* block, size_t n, std::optional<double> noData) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      if (AddOnVectors(block, n, noData)) return;
    }
    AddPlain(block, n, noData);
  }
  template <class T>
  void AddPlain(const T* block, size_t n, std::optional<double> noData) {
    const CountedCells<T> counted(noData);
    const size_t last = counts_.size() - 1;
    const double pastLast = static_cast<double>(counts_.size());
    for (size_t i = 0; i < n; ++i) {
      if (!counted(block[i])) continue;
      // The bin is the floor of x, cells outside in the end bins; between
      // them x is positive and its floor its integer part. A range too
      // narrow for its scale (0 times infinity) counts in the first bin.
      const double x = (static_cast<double>(block[i]) - low_) * scale_;
      ++counts_[!(x >= 1.0) ? 0 : x >= pastLast ? last : static_cast<size_t>(x)];
    }
  }
  void Merge(const HistogramCounter& other) {
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  }
  const std::vector<uint64_t>& Counts() const { return counts_; }

 private:
  // False, with nothing counted, when the processor has no such vectors.
  template <class T>
  bool AddOnVectors(const T* block, size_t n, std::optional<double> noData);
  double low_, scale_;
  std::vector<uint64_t> counts_;
};

// What a gathering pass ended with.
enum class Gathered { Stored, NotStored, Cancelled };

// Whether bytes more stay within an eighth of the memory available and
// cap: what a pass keeps beside its workers' buffers.
bool FitsBeside(uint64_t bytes, uint64_t cap);

// The cells of a band as a gathering read found them, row after row in
// their stored type, kept for the histogram; empty when they did not fit.
struct KeptCells {
  // Whole huge pages, so that first touches fault once every 2 MiB.
  struct Release {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Release> bytes;
  size_t count = 0;
  int32_t pixelType = 0;  // rstPixelType
  std::optional<double> noData;
};
// Counts the default histogram of the kept cells on threads workers.
std::vector<uint64_t> CountHistogram(const KeptCells& cells, const HistogramBins& bins, int threads);

// Passes over band (1-based) of the raster file at path on threads
// workers, each with a handle of its own, in bands of whole rows; asks
// cancelled (when given) before each piece, one call at a time. Empty when
// cancelled or a read failed; how (when given) says which.
// With keep, the cells read stay there when they take at most 2 GiB.
std::optional<BandStatistics> GatherStatistics(const std::string& path, int band, int threads,
                                               const std::function<bool()>& cancelled, Gathered* how = nullptr,
                                               KeptCells* keep = nullptr);
std::optional<std::vector<uint64_t>> CountHistogram(const std::string& path, int band, const HistogramBins& bins,
                                                    int threads, const std::function<bool()>& cancelled,
                                                    Gathered* how = nullptr);
// Stores stats with target (the band at path, flushed, or a read-only
// handle of it), then counts and stores its default histogram over the
// range as stored.
Gathered StoreStatisticsAndHistogram(GDALRasterBand& target, const std::string& path, int band,
                                     const BandStatistics& stats, int threads,
                                     const std::function<bool()>& cancelled);
// The same with the counts made by count over the bins (from cells the
// caller still holds, say), or empty with how it ended.
using HistogramCount = std::function<std::optional<std::vector<uint64_t>>(const HistogramBins&, Gathered* how)>;
Gathered StoreStatisticsAndHistogram(GDALRasterBand& target, const BandStatistics& stats, const HistogramCount& count);
// The default histogram of n cells in memory, counted on threads workers.
template <class T>
std::vector<uint64_t> CountHistogramOfCells(const T* cells, size_t n, const HistogramBins& bins,
                                            std::optional<double> noData, int threads);

// Stores the statistics in the band's metadata as GDAL's exact pass does
// and answers them as a reader reads them back (the texts round them);
// false when the band has no counted cell or cannot keep them.
bool StoreStatistics(GDALRasterBand& band, const BandStatistics& s, BandStatistics* readBack);
// Stores the counts as the band's default histogram over bins.
bool StoreHistogram(GDALRasterBand& band, const HistogramBins& bins, const std::vector<uint64_t>& counts);

}  // namespace quor::data
