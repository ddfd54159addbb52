/*
 * Trains a maximum likelihood classifier by folding the training samples into sums, inverting
 * those into class statistics and writing them to a definition file. Run writes that file twice:
 * first with a rate of 0, so that the training samples can be classified with it, then again with
 * the rate this gave. Segment samples are held in a RandomSampler, while cells are streamed
 * through TrainingBlocks, once for the sums and once for the rate.
 */
#include "GPZUFunctions/classification/train/TrainerTools.h"

#include "GPZUFunctions/classification/mlc/MlcStats.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include <algorithm>
#include <cstdio>

namespace ZuClassify {

namespace {

// Below this many samples (cells, or segments) a class's statistics are
// unreliable.
constexpr int32_t kFewSamples = 20;

// The smallest count decides: 500, 40 and 19 give true, while a smallest count of exactly 20 gives
// false. The empty test must come first, since front() needs an element.
bool FewSamples(const MlcAccumulators& acc) {
  if (acc.bands.empty()) return true;
  int32_t fewest = acc.bands.front().count;
  for (const auto& b : acc.bands) fewest = std::min(fewest, b.count);
  return fewest < kFewSamples;
}

}  // namespace

std::span<const ParamRow> GPTrainMaximumLikelihoodClassifier::Parameters() const {
  // Static because the returned span only points at the rows; a local vector would be gone when
  // the caller reads them.
  static const std::vector<ParamRow> rows = SupervisedParameters({});
  return rows;
}

HRESULT GPTrainMaximumLikelihoodClassifier::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  TrainingRun run;
  HRESULT hr = OpenTrainingRun(values, env, 2, &run);
  if (FAILED(hr)) return hr;
  const TrainingClasses& classes = run.classes;
  if (classes.values.empty()) return Fail(E_FAIL, L"The training features hold no class.");

  // The samples: every training cell, or one per training segment (whose
  // rate is then that of the segments). Both are folded into the same sums.
  std::wstring why;
  MlcAccumulators acc;
  std::vector<BandRange> ranges;
  RandomSampler sampler;
  TrainingBlocks blocks;
  if (run.segmented) {
    std::vector<int32_t> counts;
    hr = CollectTrainingSamples(tracker, run, 0, &blocks, &counts, &sampler, &why);
    // CollectTrainingSamples does not look at the tracker when it works on segments, so a cancel
    // during that step is first noticed here.
    if (SUCCEEDED(hr) && IsVariantFalseProperty(tracker)) hr = E_ABORT;
    if (hr == E_ABORT) return Fail(hr, kCancelled);
    if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
    // For segments FeatureRanges has already reported its failure, so only the code is passed on.
    // The cell branch leaves ranges empty.
    if (FAILED(hr = FeatureRanges(tracker, run, &ranges))) return hr;
    if (FAILED(MlcStats::Accumulate(sampler.samples(), sampler.classIndices(), classes.values, &acc)))
      return Fail(E_FAIL, kCannotComputeStatistics);
  } else {
    if (FAILED(hr = blocks.Open(run.raster1.get(), run.raster2.get(), run.features.get(), blockSize, &why)))
      return why.empty() ? hr : Fail(hr, why);
    // The sums are sized by the band count, which is known only once the blocks are open.
    MlcStats::Reset(classes.values, static_cast<size_t>(blocks.Bands()), &acc);
    hr = blocks.ForEach(tracker, [&](IPixelBlock* data, IPixelBlock* classBlock, LONG, LONG) {
      return GatherClassPixels(data, classBlock, classes.indexByValue, &acc);
    });
    if (hr == E_ABORT) return Fail(hr, kCancelled);
    if (FAILED(hr)) return hr;
  }

  std::vector<pixmere::MlcClassStats> stats;
  if (!MlcStats::Invert(acc, classes.values.size(), &stats)) return Fail(E_FAIL, kCannotComputeStatistics);
  std::wstring written;
  hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, ranges, 0.0, &written, &why);
  // Comes before the test of hr, so the user gets the warning even when the definition could not
  // be written.
  if (FewSamples(acc)) ReportWarning(kFewTrainingSamples);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);

  // The rate reads the file just written, by the name it was written under.
  double rate = 0.0;
  hr = run.segmented ? SampleRate(sampler, written, &rate, &why)
                     : ResubstitutionRate(tracker, blocks, classes.indexByValue, written, &rate, &why);
  if (hr == E_ABORT) return Fail(hr, kCancelled);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
  wchar_t text[64];
  std::swprintf(text, 64, L"cross validation rate = %.4f ", static_cast<double>(static_cast<float>(rate)));
  ReportText(0, text);
  hr = WriteMaximumLikelihoodDefinition(run.common, classes.table, stats, ranges, rate, &written, &why);
  if (FAILED(hr)) return why.empty() ? hr : Fail(hr, why);
  return S_OK;
}

}  // namespace ZuClassify
