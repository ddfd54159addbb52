#include "GPZUFunctions/classification/train/TrainerTools.h"

#include "GPZUFunctions/classification/mlc/MlcStats.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include <cstdio>

namespace ZuClassify {

namespace {

// Below this many samples a class's statistics are unreliable.
constexpr int32_t kFewSamples = 20;

}  // namespace

std::span<const ParamRow> GPTrainMaximumLikelihoodClassifier::Parameters() const {
  static const std::vector<ParamRow> rows = SupervisedParameters({});
  return rows;
}

HRESULT GPTrainMaximumLikelihoodClassifier::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  TrainingRun run;
  HRESULT hr = OpenTrainingRun(values, env, 2, &run);
  if (FAILED(hr)) return hr;
  const TrainingClasses& classes = run.classes;
  if (classes.values.empty()) return Fail(E_FAIL, L"The training features hold no class.");

  std::wstring why;
  if (run.segmented) {
    // One sample per segment; the rate is that of the segments.
    std::vector<int32_t> counts;
    RandomSampler sampler;
    TrainingBlocks unused;
    hr = CollectTrainingSamples(tracker, run, 0, &unused, &counts, &sampler, &why);
    if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);
    std::vector<BandRange> ranges;
    if (FAILED(hr = FeatureRanges(tracker, run, &ranges))) return hr;
    MlcAccumulators acc;
    std::vector<pixmere::MlcClassStats> stats;
    if (FAILED(MlcStats::Accumulate(sampler.samples(), sampler.classIndices(), classes.values, &acc)) ||
        !MlcStats::Invert(acc, classes.values.size(), &stats))
      return Fail(E_FAIL, kCannotComputeStatistics);
    std::wstring written;
    double rate = 0.0;
    hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, ranges, 0.0, &written, &why);
    if (SUCCEEDED(hr)) hr = SampleRate(sampler, written, &rate, &why);
    if (SUCCEEDED(hr)) {
      wchar_t text[64];
      std::swprintf(text, 64, L"cross validation rate = %.4f ", static_cast<double>(static_cast<float>(rate)));
      ReportText(0, text);
      hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, ranges, rate, &written, &why);
    }
    return FinishTraining(hr, tracker, counts, why);
  }
  TrainingBlocks blocks;
  if (FAILED(hr = blocks.Open(run.raster1.get(), run.raster2.get(), run.features.get(), blockSize, &why)))
    return why.empty() ? hr : Fail(hr, why);
  MlcAccumulators acc;
  MlcStats::Reset(classes.values, static_cast<size_t>(blocks.Bands()), &acc);
  hr = blocks.ForEach(tracker, [&](IPixelBlock* data, IPixelBlock* classBlock, LONG, LONG) {
    return GatherClassPixels(data, classBlock, classes.indexByValue, &acc);
  });
  if (hr == E_ABORT) return Fail(hr, kCancelled);
  if (FAILED(hr)) return hr;

  std::vector<pixmere::MlcClassStats> stats;
  if (!MlcStats::Invert(acc, classes.values.size(), &stats)) return Fail(E_FAIL, kCannotComputeStatistics);
  std::wstring written;
  hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, {}, 0.0, &written, &why);
  int32_t fewest = acc.bands.empty() ? 0 : acc.bands.front().count;
  for (const auto& b : acc.bands) fewest = std::min(fewest, b.count);
  if (acc.bands.empty() || fewest < kFewSamples) ReportWarning(kFewTrainingSamples);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);

  // The rate reads the file just written, by the name it was written under.
  double rate = 0.0;
  hr = ResubstitutionRate(tracker, blocks, classes.indexByValue, written, &rate, &why);
  if (hr == E_ABORT) return Fail(hr, kCancelled);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
  wchar_t text[64];
  std::swprintf(text, 64, L"cross validation rate = %.4f ", static_cast<double>(static_cast<float>(rate)));
  ReportText(0, text);
  hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, {}, rate, &written, &why);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
  return S_OK;
}

}  // namespace ZuClassify
