/*
 * Picks cells in one pass without storing the raster. An Init call sets each stratum's target and
 * cell count, then OfferCell decides on each cell as it arrives, using the counts still to pick
 * and still to come. The counts given to Init must therefore match the cells offered afterwards.
 */
#include "GPZUFunctions/classification/accuracy/AccuracySampler.h"

#include "platform/win/crt_rand.h"

#include <algorithm>
#include <cmath>

namespace ZuClassify {

bool TruncatedValue(double value, int64_t* out) {
  // The limit lies just under 2^63, about 9.22e18, so the cast below cannot overflow.
  if (!(std::fabs(value) < 9.2e18)) return false;  // NaN too
  *out = static_cast<int64_t>(value);
  return true;
}

int32_t ClassStrata::StratumOf(double value) const {
  int64_t v = 0;
  if (!TruncatedValue(value, &v)) return -1;
  auto it = ValueToStratum.find(v);
  return it == ValueToStratum.end() ? -1 : it->second;
}

void AccuracySampler::Reset() {
  targets_.clear();
  cellCounts_.clear();
  selected_.clear();
  remaining_.clear();
  strata_ = ClassStrata{};
  cells_.clear();
  values_.clear();
}

bool AccuracySampler::InitRandom(int32_t n, double cellCount) {
  if (!(cellCount > 0)) return false;
  const double m = std::max<double>(MinPerStratum, n);
  Reset();
  targets_ = {std::min(cellCount, m)};
  cellCounts_ = {cellCount};
  remaining_ = {cellCount};
  selected_ = {0.0};
  return true;
}

bool AccuracySampler::InitEqualized(const std::vector<double>& counts, const ClassStrata& strata, int32_t n) {
  if (counts.empty()) return false;
  const double k = static_cast<double>(counts.size());
  // With n = 100 and 3 classes, 33.83 truncates to 33; a class of 20 cells gets 20.
  const double t = std::max<double>(MinPerStratum, std::trunc(n / k + 0.5));
  Reset();
  strata_ = strata;
  targets_ = counts;
  cellCounts_ = counts;
  remaining_ = counts;
  selected_.assign(counts.size(), 0.0);
  for (size_t i = 0; i < counts.size(); ++i) targets_[i] = t > counts[i] ? counts[i] : t;
  return true;
}

bool AccuracySampler::InitStratified(const std::vector<double>& counts, const ClassStrata& strata, int32_t n) {
  // Sets up the shared state; only the targets are replaced below.
  if (!InitEqualized(counts, strata, n)) return false;
  double total = 0;
  for (double c : counts) total += c;
  for (size_t i = 0; i < counts.size(); ++i) {
    // Counts 900 and 100 with n = 50 give 45 and 5, the latter raised to 10, so targets can add up
    // to more than n.
    const double q = counts[i] * n / total + 0.5;
    const double t = std::isfinite(q) ? std::max<double>(MinPerStratum, std::trunc(q)) : MinPerStratum;
    // A class smaller than the minimum gives all its cells: a target beyond
    // its cells could never be reached and would fail the whole run.
    targets_[i] = std::min(t, counts[i]);
  }
  return true;
}

bool AccuracySampler::OfferCell(int32_t row, int32_t column, double value) {
  if (targets_.empty()) return false;
  int32_t s = 0;
  // With a single target the value is not looked up.
  if (targets_.size() > 1) {
    s = strata_.StratumOf(value);
    if (s < 0 || static_cast<size_t>(s) >= targets_.size()) return false;
  }
  const double needed = targets_[s] - selected_[s];
  const double rem = remaining_[s];
  const double seen = cellCounts_[s] - rem;
  // Lowered before the exits below, so passed-over cells still count as seen.
  remaining_[s] = rem - 1;
  if (needed < 0 || needed > rem) return false;
  if (needed == 0) return true;
  // Behind the stratum's fill rate: pass over, keep the spread even.
  if (seen > 0 && targets_[s] / cellCounts_[s] < selected_[s] / seen) return true;
  // When needed equals rem the ratio is 1, which u cannot exceed, so the remaining cells are all
  // taken.
  const double u = quor::crt_rand() * 0.000030517578125;
  if (u > needed / rem) return true;
  cells_.push_back({row, column});
  values_.push_back(value);
  selected_[s] += 1;
  return true;
}

// Advances the generator OfferCell draws from, so a call between offers changes later picks.
double RandomFraction() { return (quor::crt_rand() % 10000) * 0.0001; }

}  // namespace ZuClassify
