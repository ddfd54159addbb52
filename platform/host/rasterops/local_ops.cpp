/*
 * Computes an output cell from the stack of input cells at the same position: a statistic, a
 * popularity or rank pick, the position of the extreme, or a count of matches. An entry point
 * rejects an empty input list, settles the output type and gives RunKernel a per-block kernel,
 * which EvaluateBlocks then runs. Popularity, Rank and Frequency put their control operand in
 * front, so their kernels read it as in[0] and the stack from index 1. Scratch lists live inside
 * the kernel call, so calls share no mutable state.
 */
#include "platform/host/rasterops/local_ops.h"

#include <algorithm>
#include <cmath>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs of equal values in a sorted list: (value, count).
void Runs(const std::vector<double>& sorted, std::vector<std::pair<double, int>>& runs) {
  // Equal values must already be adjacent, so callers sort first: 4, 4, 7 gives (4, 2), (7, 1),
  // while 4, 7, 4 would give three runs. Clearing here lets one list serve cell after cell.
  runs.clear();
  for (double v : sorted) {
    if (!runs.empty() && runs.back().first == v) ++runs.back().second;
    else runs.emplace_back(v, 1);
  }
}

// The value whose count is the largest (most) or smallest (!most); NaN on a tie.
double ByCount(const std::vector<std::pair<double, int>>& runs, bool most) {
  double best = kNaN;
  int bestCount = 0;
  bool tie = false;
  for (auto [v, c] : runs) {
    if (bestCount == 0 || (most ? c > bestCount : c < bestCount)) {
      best = v;
      bestCount = c;
      // A new best cancels an earlier tie. With counts 2, 2, 1 and the smallest wanted, the second
      // run sets tie, then the third takes over and its value is returned; with the largest
      // wanted, tie stays set and the answer is NaN.
      tie = false;
    } else if (c == bestCount) {
      tie = true;
    }
  }
  return tie ? kNaN : best;
}

// v must not be empty, since the extremes are dereferenced and the mean divides by n; a true
// answer from Gather guarantees that. The median and the counting statistics sort v in place, so
// the input order is lost afterwards. runs is scratch for the counting statistics.
double Statistic(CellStatistic s, std::vector<double>& v, std::vector<std::pair<double, int>>& runs) {
  const double n = static_cast<double>(v.size());
  switch (s) {
    case CellStatistic::Maximum: return *std::max_element(v.begin(), v.end());
    case CellStatistic::Minimum: return *std::min_element(v.begin(), v.end());
    case CellStatistic::Range: {
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      return *hi - *lo;
    }
    case CellStatistic::Sum: {
      double sum = 0;
      for (double x : v) sum += x;
      return sum;
    }
    case CellStatistic::Mean: {
      double sum = 0;
      for (double x : v) sum += x;
      return sum / n;
    }
    case CellStatistic::Std: {
      double sum = 0;
      for (double x : v) sum += x;
      const double mean = sum / n;
      double ss = 0;
      for (double x : v) ss += (x - mean) * (x - mean);
      // Divides by n, not n - 1, so a single value gives 0 and the values 1 and 3 give sqrt(2 / 2)
      // = 1.
      return std::sqrt(ss / n);
    }
    case CellStatistic::Median: {
      std::sort(v.begin(), v.end());
      size_t m = v.size() / 2;
      // An even count averages the two middle values: 1, 3, 4, 10 has m = 2 and gives (3 + 4) / 2
      // = 3.5. This is why the output type is floating even for integer inputs.
      return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
    }
    case CellStatistic::Majority:
    case CellStatistic::Minority:
    case CellStatistic::Variety:
      std::sort(v.begin(), v.end());
      Runs(v, runs);
      if (s == CellStatistic::Variety) return static_cast<double>(runs.size());
      return ByCount(runs, s == CellStatistic::Majority);
  }
  return kNaN;
}

// Gathers the valid values of cell i; false when one is NoData and NoData
// counts.
bool Gather(std::span<const InputBlock> in, size_t first, size_t i, bool ignoreNoData, std::vector<double>& v) {
  // first skips leading control operands: 0 for plain statistics, 1 where in[0] is the popularity
  // or rank. The answer is also false when NoData is ignored but no input is valid, so a true
  // answer means v holds at least one value.
  v.clear();
  for (size_t k = first; k < in.size(); ++k) {
    if (in[k].valid[i]) v.push_back(in[k].values[i]);
    else if (!ignoreNoData) return false;
  }
  return !v.empty();
}

// Shared last step of the operators here. The blocks a kernel sees are read in the order of
// inputs, which is what lets it treat in[0] as the control operand.
OpResult RunKernel(std::vector<Operand> inputs, OutType t, const OutputTarget& out, const RunOptions& options,
                   BlockKernel kernel) {
  EvaluateSpec spec;
  spec.inputs = std::move(inputs);
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  spec.kernel = std::move(kernel);
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

// Guards the kernels, which divide by the number of inputs or read in[0] without checking.
void NeedInputs(std::span<const Operand> inputs, const char* what) {
  if (inputs.empty()) throw OpError(E_INVALIDARG, std::string(what) + " needs at least one input.");
}

std::vector<Operand> Prepend(const Operand& first, std::span<const Operand> rest) {
  std::vector<Operand> all{first};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace

OpResult CellStatistics(std::span<const Operand> inputs, int32_t statistic, bool ignoreNoData,
                        const OutputTarget& out, const RunOptions& options) {
  NeedInputs(inputs, "Cell statistics");
  // Checked before the cast, so that s is one of the named enumerators and the switches below
  // cover it.
  if (statistic < 1 || statistic > 10)
    throw OpError(E_INVALIDARG, "The statistics type " + std::to_string(statistic) + " is not known.");
  const auto s = static_cast<CellStatistic>(statistic);
  auto typed = DescribeAll(inputs);
  // S32 stands for Variety, which is a count whatever the inputs hold. The other statistics
  // replace it below.
  OutType t{PixelType::S32, std::nullopt};
  switch (s) {
    case CellStatistic::Majority: case CellStatistic::Minority:
    // These four return one of the input values unchanged, so the type is derived from the inputs'
    // own types and NoData.
    case CellStatistic::Maximum: case CellStatistic::Minimum: t = ValueSelecting(typed); break;
    case CellStatistic::Mean: case CellStatistic::Median: case CellStatistic::Std: t = {FloatType(typed), std::nullopt}; break;
    case CellStatistic::Range: case CellStatistic::Sum: t = {IntegerOrFloat(typed), std::nullopt}; break;
    case CellStatistic::Variety: break;
  }
  // The fast path is limited to the case where one NoData input voids the cell. When NoData is
  // ignored, the divisor differs from cell to cell and the values have to be gathered.
  const bool plainMean = s == CellStatistic::Mean;
  return RunKernel({inputs.begin(), inputs.end()}, t, out, options,
                   [s, ignoreNoData, plainMean](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
                     const size_t n = w.Count();
                     if (plainMean && !ignoreNoData) {
                       // The common case, in one pass over each input.
                       std::fill_n(o.values, n, 0.0);
                       for (const InputBlock& b : in)
                         for (size_t i = 0; i < n; ++i) {
                           o.values[i] += b.values[i];
                           // Relies on the valid flags being 1 on entry, as they are narrowed here
                           // and not set. An invalid input still adds its value to the sum, which
                           // does no harm because the cell ends up flagged NoData.
                           o.valid[i] &= b.valid[i];
                         }
                       const double count = static_cast<double>(in.size());
                       for (size_t i = 0; i < n; ++i) o.values[i] /= count;
                       return;
                     }
                     std::vector<double> v;
                     std::vector<std::pair<double, int>> runs;
                     v.reserve(in.size());
                     for (size_t i = 0; i < n; ++i) {
                       // Only the NoData case writes the flag; a cell with values keeps the flag
                       // it came with. A tie in majority or minority is reported through a NaN
                       // value instead.
                       if (!Gather(in, 0, i, ignoreNoData, v)) {
                         o.valid[i] = 0;
                         continue;
                       }
                       o.values[i] = Statistic(s, v, runs);
                     }
                   });
}

OpResult Popularity(const Operand& popularity, std::span<const Operand> inputs, const OutputTarget& out,
                    const RunOptions& options) {
  NeedInputs(inputs, "Popularity");
  auto typed = DescribeAll(inputs);
  // The type comes from the stack alone, as typed leaves out the popularity operand, whose values
  // are never written out.
  return RunKernel(Prepend(popularity, inputs), ValueSelecting(typed), out, options,
                   [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
                     std::vector<double> v;
                     std::vector<std::pair<double, int>> runs;
                     const size_t n = w.Count();
                     for (size_t i = 0; i < n; ++i) {
                       // Starts as NoData, so that each continue below leaves the cell that way;
                       // the flag is set again only after a value is written.
                       o.valid[i] = 0;
                       if (!in[0].valid[i] || !Gather(in, 1, i, false, v)) continue;
                       // The fraction is dropped, so 2.9 asks for the second most frequent value.
                       double p = std::trunc(in[0].values[i]);
                       std::sort(v.begin(), v.end());
                       Runs(v, runs);
                       // p counts distinct values, not inputs: 4, 4, 9 has two runs, so 3 gives
                       // NoData. The negated form also turns away a NaN p before it is cast to an
                       // index.
                       if (!(p >= 1.0 && p <= static_cast<double>(runs.size()))) continue;
                       // Most frequent first; equal counts keep value order.
                       std::stable_sort(runs.begin(), runs.end(),
                                        [](const auto& a, const auto& b) { return a.second > b.second; });
                       size_t k = static_cast<size_t>(p) - 1;
                       // After sorting by count, runs with equal counts are adjacent, so looking
                       // at both neighbours finds any tie. For 4, 4, 7, 7, 9, popularity 1 or 2
                       // gives NoData because two values share the count 2, while 3 gives 9.
                       bool shared = (k > 0 && runs[k - 1].second == runs[k].second) ||
                                     (k + 1 < runs.size() && runs[k + 1].second == runs[k].second);
                       if (shared) continue;
                       o.values[i] = runs[k].first;
                       o.valid[i] = 1;
                     }
                   });
}

OpResult Rank(const Operand& rank, std::span<const Operand> inputs, const OutputTarget& out,
              const RunOptions& options) {
  NeedInputs(inputs, "Rank");
  auto typed = DescribeAll(inputs);
  return RunKernel(Prepend(rank, inputs), ValueSelecting(typed), out, options,
                   [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
                     std::vector<double> v;
                     const size_t n = w.Count();
                     for (size_t i = 0; i < n; ++i) {
                       o.valid[i] = 0;
                       if (!in[0].valid[i] || !Gather(in, 1, i, false, v)) continue;
                       double p = std::trunc(in[0].values[i]);
                       // The limit is the number of inputs, as duplicates keep their own ranks
                       // here, unlike in Popularity.
                       if (!(p >= 1.0 && p <= static_cast<double>(v.size()))) continue;
                       std::sort(v.begin(), v.end());
                       // Rank 1 is the smallest value: for 8, 3, 3, ranks 1 and 2 both give 3 and
                       // rank 3 gives 8.
                       o.values[i] = v[static_cast<size_t>(p) - 1];
                       o.valid[i] = 1;
                     }
                   });
}

namespace {

// Scans the stack once for both directions, with highest choosing the comparison. The output is an
// input number and not a cell value, so it is S32 for any input types.
OpResult Position(std::span<const Operand> inputs, bool highest, const OutputTarget& out, const RunOptions& options) {
  NeedInputs(inputs, highest ? "Highest position" : "Lowest position");
  return RunKernel({inputs.begin(), inputs.end()}, {PixelType::S32, std::nullopt}, out, options,
                   [highest](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
                     const size_t n = w.Count();
                     for (size_t i = 0; i < n; ++i) {
                       size_t best = 0;
                       bool valid = true;
                       for (size_t k = 0; k < in.size() && valid; ++k) {
                         valid = in[k].valid[i];
                         double v = in[k].values[i], b = in[best].values[i];
                         // The strict comparison keeps the earliest input on equal values: for 5,
                         // 9, 9 the highest position is 2 and the lowest is 1.
                         if (highest ? v > b : v < b) best = k;
                       }
                       // One NoData input voids the cell and ends the scan early; the position
                       // written below is then meaningless but masked by this flag.
                       o.valid[i] = valid;
                       o.values[i] = static_cast<double>(best + 1);
                     }
                   });
}

}  // namespace

OpResult HighestPosition(std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options) {
  return Position(inputs, true, out, options);
}

OpResult LowestPosition(std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options) {
  return Position(inputs, false, out, options);
}

OpResult Frequency(FrequencyOp op, const Operand& value, std::span<const Operand> inputs, const OutputTarget& out,
                   const RunOptions& options) {
  NeedInputs(inputs, "Frequency");
  return RunKernel(Prepend(value, inputs), {PixelType::S32, std::nullopt}, out, options,
                   [op](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
                     const size_t n = w.Count();
                     for (size_t i = 0; i < n; ++i) {
                       bool valid = true;
                       int count = 0;
                       const double x = in[0].values[i];
                       for (size_t k = 0; k < in.size() && valid; ++k) {
                         valid = in[k].valid[i];
                         // The value operand takes part in the validity test but is not compared
                         // with itself, which would add one to each EqualTo count.
                         if (k == 0) continue;
                         double v = in[k].values[i];
                         // The input stands on the left of the comparison: with value 5 and inputs
                         // 3, 5, 8, 9, GreaterThan counts 2, LessThan 1 and EqualTo 1.
                         count += op == FrequencyOp::EqualTo ? v == x : (op == FrequencyOp::GreaterThan ? v > x : v < x);
                       }
                       o.valid[i] = valid;
                       o.values[i] = count;
                     }
                   });
}

}  // namespace quor::raster
