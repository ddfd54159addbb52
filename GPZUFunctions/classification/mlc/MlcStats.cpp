/*
 * Turns training samples into per-class means, inverse covariances and determinants in two stages.
 * Reset sizes and zeroes the sums, Accumulate or GatherClassPixels folds samples into them through
 * AddSample, and Invert divides the sums by the counts and inverts the result. The accumulators
 * store no band count; it is recovered from the array sizes, so all steps must agree on the
 * classes and bands given to Reset.
 */
#include "GPZUFunctions/classification/mlc/MlcStats.h"

#include "platform/host/data/pixel_type.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZuClassify {

namespace data = quor::data;

namespace {

constexpr size_t kMaxPlanes = 32;

void AddSample(const double* x, size_t c, size_t n, MlcAccumulators* acc) {
  for (size_t j = 0; j < n; ++j) {
    MlcBandAccumulator& r = acc->bands[c * n + j];
    ++r.count;
    r.sum += x[j];
    // Row j of the n x n block of class c. Starting m at j fills the upper triangle alone; Invert
    // mirrors it.
    double* row = &acc->crossProducts[(c * n + j) * n];
    for (size_t m = j; m < n; ++m) row[m] += x[m] * x[j];
  }
}

}  // namespace

void MlcStats::Reset(const std::vector<int32_t>& classValues, size_t n, MlcAccumulators* acc) {
  const size_t k = classValues.size();
  acc->bands.assign(k * n, {});
  for (size_t c = 0; c < k; ++c)
    for (size_t j = 0; j < n; ++j) acc->bands[c * n + j].classValue = classValues[c];
  acc->crossProducts.assign(k * n * n, 0.0);
}

HRESULT MlcStats::Accumulate(const std::vector<std::vector<double>>& samples, const std::vector<int32_t>& classIndices,
                             const std::vector<int32_t>& classValues, MlcAccumulators* acc) {
  const size_t n = samples.empty() ? 0 : samples.front().size();
  // Resetting before the checks means a failed call never leaves sums of an earlier run behind.
  Reset(classValues, n, acc);
  if (classIndices.size() != samples.size()) return E_INVALIDARG;
  for (size_t s = 0; s < samples.size(); ++s) {
    const int32_t c = classIndices[s];
    if (samples[s].size() != n || c < 0 || static_cast<size_t>(c) >= classValues.size()) return E_INVALIDARG;
    AddSample(samples[s].data(), static_cast<size_t>(c), n, acc);
  }
  return S_OK;
}

HRESULT GatherClassPixels(IPixelBlock* dataBlock, IPixelBlock* classBlock, const ClassIndexByValue& classIndex,
                          MlcAccumulators* acc) {
  if (!classBlock || !dataBlock) return E_POINTER;
  LONG planes = 0;
  dataBlock->get_Planes(&planes);
  const size_t n = static_cast<size_t>(planes);
  const size_t k = n ? acc->bands.size() / n : 0;
  const auto* classes = static_cast<const int32_t*>(data::PixelData(classBlock, 0));
  return ForEachTrainingCell(dataBlock, classBlock, classIndex, [&](size_t i, int32_t c, const double* x) {
    // Comparing the value stored by Reset with the cell's own makes an index map in another class
    // order fail instead of adding to the wrong class.
    if (c < 0 || static_cast<size_t>(c) >= k || acc->bands[static_cast<size_t>(c) * n].classValue != classes[i])
      return E_FAIL;
    AddSample(x, static_cast<size_t>(c), n, acc);
    return S_OK;
  });
}

bool MlcStats::Invert(const MlcAccumulators& acc, size_t k, std::vector<pixmere::MlcClassStats>* stats) {
  stats->clear();
  const size_t n = k > 0 ? acc.bands.size() / k : 0;
  if (k * n < 1) return true;
  for (size_t c = 0; c < k; ++c) {
    const int32_t count = acc.bands[c * n].count;
    if (count <= 0) return false;
    const double N = count;
    pixmere::MlcClassStats s;
    s.count = count;
    s.means.resize(n);
    for (size_t j = 0; j < n; ++j) s.means[j] = acc.bands[c * n + j].sum / N;
    std::vector<double> cov(n * n), meanSquares(n);
    for (size_t j = 0; j < n; ++j) {
      meanSquares[j] = acc.crossProducts[(c * n + j) * n + j] / N;
      // Samples 1 and 3 in one band give a sum of 4 and a product sum of 10: mean 2, covariance 10
      // / 2 - 2 * 2 = 1.
      for (size_t m = j; m < n; ++m)
        cov[j * n + m] = cov[m * n + j] = acc.crossProducts[(c * n + j) * n + m] / N - s.means[j] * s.means[m];
    }
    // The covariance is a difference of sums: what lies below their rounding
    // is not inverted.
    if (!InvertCovariance(std::move(cov), n, &s, CovarianceResolution(meanSquares))) return false;
    stats->push_back(std::move(s));
  }
  return true;
}

}  // namespace ZuClassify
