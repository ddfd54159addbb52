#include "GPZUFunctions/classification/train/TrainerTools.h"

#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/pixmere/learners.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

namespace ZuClassify {

namespace {

// The per-class cap of the coarse grid's sample.
constexpr int32_t kGridSamplesPerClass = 1000;
constexpr double kMaxC = 32768.0, kMaxGamma = 32.0;

// The samples of the sampler scaled by the feature ranges, not clamped.
pixmere::SvmSamples Scaled(const RandomSampler& sampler, const std::vector<BandRange>& ranges) {
  pixmere::SvmSamples s;
  s.x = sampler.samples();
  s.y = sampler.classIndices();
  for (auto& x : s.x)
    for (size_t j = 0; j < x.size() && j < ranges.size(); ++j) {
      const double width = ranges[j].maximum - ranges[j].minimum;
      x[j] = width > 0 ? (x[j] - ranges[j].minimum) / width : 0.0;
    }
  return s;
}

}  // namespace

std::span<const ParamRow> GPTrainSupportVectorClassifier::Parameters() const {
  static const std::vector<ParamRow> rows = SupervisedParameters({
      {L"max_samples_per_class", 3476, 0, 1, ParamKind::Long, L"500"},
  });
  return rows;
}

// Cross validation at every point of the grid: every fold of every point
// is a task of its own, taken by the threads from one list, the largest C
// first (its trainings take longest). The folds are made once with the
// generator seeded with 1, so the rates, and so the choice, are the same
// whatever the thread count. The best rate wins, a tie the point nearest
// the grid's centre.
bool GPTrainSupportVectorClassifier::GridSearch(ITrackCancel* tracker, int32_t stage, const pixmere::SvmSamples& s,
                                                const std::vector<int32_t>& counts, int32_t threads,
                                                GridResultRecord* result) {
  std::vector<double> cs, gammas;
  if (stage == 0) {
    for (int e = -5; e <= 15; e += 2) cs.push_back(std::ldexp(1.0, e));
    for (int e = -15; e <= 5; e += 2) gammas.push_back(std::ldexp(1.0, e));
  } else if (stage == 1) {
    for (double k : {-1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5}) {
      if (result->C * std::pow(2.0, k) <= kMaxC) cs.push_back(result->C * std::pow(2.0, k));
      if (result->gamma * std::pow(2.0, k) <= kMaxGamma) gammas.push_back(result->gamma * std::pow(2.0, k));
    }
  } else {
    return false;
  }
  const int32_t nFolds = std::max(3, std::min(5, *std::min_element(counts.begin(), counts.end())));
  const size_t nC = cs.size(), nG = gammas.size();
  result->rate = 0;
  const pixmere::SvmFolds folds(s, nFolds);
  const size_t perPoint = static_cast<size_t>(folds.Count());
  const size_t tasks = nC * nG * perPoint;
  std::vector<size_t> right(tasks, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  // Task t: the C and gamma indices of its point; its fold is t % perPoint.
  const auto point = [&](size_t t) { return std::pair{nC - 1 - t / (nG * perPoint), t / perPoint % nG}; };
  const auto work = [&](bool asks) {
    for (size_t t; !stop && (t = next++) < tasks;) {
      const auto [c, g] = point(t);
      right[t] = folds.Right(static_cast<int32_t>(t % perPoint), cs[c], gammas[g]);
      if (asks && IsVariantFalseProperty(tracker)) stop = true;
    }
  };
  std::vector<std::thread> workers;
  for (int32_t w = 1; w < std::max(1, threads) && static_cast<size_t>(w) < tasks; ++w) workers.emplace_back(work, false);
  work(true);
  for (auto& w : workers) w.join();
  if (stop || IsVariantFalseProperty(tracker)) return false;
  std::vector<double> rates(nC * nG, 0.0);
  for (size_t t = 0; t < tasks && folds.Samples() > 0; ++t) {
    const auto [c, g] = point(t);
    rates[c * nG + g] += static_cast<double>(right[t]);
  }
  for (double& r : rates) r = folds.Samples() > 0 ? r / static_cast<double>(folds.Samples()) : 0.0;
  double best = static_cast<double>(nG * nG + nC * nC);
  for (size_t c = 0; c < nC; ++c)
    for (size_t g = 0; g < nG; ++g) {
      const double dg = static_cast<double>(g) - static_cast<double>(nG / 2);
      const double dc = static_cast<double>(c) - static_cast<double>(nC / 2);
      const double d = dg * dg + dc * dc;
      const double r = rates[c * nG + g];
      if (r > result->rate || (r == result->rate && d < best)) {
        result->C = cs[c], result->gamma = gammas[g], result->rate = r;
        best = d;
      }
    }
  return true;
}

HRESULT GPTrainSupportVectorClassifier::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  const int32_t threads = ParallelThreadCount(env);
  if (threads < 1) return E_FAIL;
  TrainingRun run;
  HRESULT hr = OpenTrainingRun(values, env, 2, &run);
  if (FAILED(hr)) return hr;
  // The feature ranges: from statistics, else scanned.
  std::vector<BandRange> ranges;
  if (FAILED(hr = FeatureRanges(tracker, run, &ranges))) return hr;
  const int32_t maxPerClass = std::max(-1, LongValue(values, 4, 500));

  // A coarse grid on a sample of at most 1000 per class, a fine grid and
  // the training on the sample the user asked for.
  const int32_t coarseCap = maxPerClass > 0 ? std::min(maxPerClass, kGridSamplesPerClass) : kGridSamplesPerClass;
  std::vector<int32_t> counts;
  RandomSampler sampler;
  TrainingBlocks blocks;
  std::wstring why;
  hr = CollectTrainingSamples(tracker, run, coarseCap, &blocks, &counts, &sampler, &why);
  if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);
  if (static_cast<size_t>(sampler.featureCount()) != ranges.size()) return E_FAIL;
  pixmere::SvmSamples samples = Scaled(sampler, ranges);
  GridResultRecord grid;
  if (!GridSearch(tracker, 0, samples, counts, threads, &grid)) return FinishTraining(E_ABORT, tracker, counts, why);
  if ((maxPerClass <= 0 || maxPerClass > kGridSamplesPerClass) &&
      *std::max_element(counts.begin(), counts.end()) > kGridSamplesPerClass) {
    RandomSampler full;
    hr = CollectTrainingSamples(tracker, run, maxPerClass, &blocks, &counts, &full, &why);
    if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);
    samples = Scaled(full, ranges);
  }
  sampler.Clear();
  if (!GridSearch(tracker, 1, samples, counts, threads, &grid)) return FinishTraining(E_ABORT, tracker, counts, why);
  pixmere::SvmModelRecord model;
  hr = pixmere::TrainSupportVector(samples, grid.C, grid.gamma, &model, &why);
  if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);
  std::wstring written;
  hr = WriteSupportVectorDefinition(run.common, run.classes.table, ranges, maxPerClass, grid.rate, model, &written, &why);
  wchar_t text[64];
  std::swprintf(text, 64, L"cross validation rate = %.4f ", static_cast<double>(static_cast<float>(grid.rate)));
  ReportText(quorGPMessageTypeInformative, text);
  return FinishTraining(hr, tracker, counts, why);
}

}  // namespace ZuClassify
