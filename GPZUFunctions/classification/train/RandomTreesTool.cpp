/*
 * Trains a random trees classifier from a capped sample per class and writes its definition file.
 * Run clamps the user's settings, draws the samples, merges in defaults from an optional parameter
 * file and derives the smallest node size before training. Once sampling has begun, each way out
 * goes through FinishTraining, which settles cancellation, the warning on small classes and the
 * error text.
 */
#include "GPZUFunctions/classification/train/TrainerTools.h"

#include "platform/com/text.h"
#include "platform/pixmere/learners.h"

#include <algorithm>
#include <cstdio>

namespace ZuClassify {

namespace {

}  // namespace

std::span<const ParamRow> GPTrainRandomTreesClassifier::Parameters() const {
  // SupervisedParameters puts four common rows in front, so these three sit at positions 4, 5 and
  // 6, the numbers Run reads them by. Reordering them means changing Run too.
  static const std::vector<ParamRow> rows = SupervisedParameters({
      {L"max_num_trees", 3491, 0, 1, ParamKind::Long, L"50"},
      {L"max_tree_depth", 3492, 0, 1, ParamKind::Long, L"30"},
      {L"max_samples_per_class", 3476, 0, 1, ParamKind::Long, L"1000"},
  });
  return rows;
}

HRESULT GPTrainRandomTreesClassifier::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  if (ParallelThreadCount(env) < 1) return E_FAIL;
  TrainingRun run;
  HRESULT hr = OpenTrainingRun(values, env, 2, &run);
  if (FAILED(hr)) return hr;
  pixmere::RandomTreesParams settings;
  // The fallbacks repeat the defaults of the parameter rows. Values that are too low are raised,
  // not refused: 0 trees become 1, a depth of 3 becomes 5, and a cap of -7 becomes -1.
  settings.MaxNumTrees = std::max(1, LongValue(values, 4, 50));
  settings.MaxTreeDepth = std::max(5, LongValue(values, 5, 30));
  settings.MaxNumSamplesPerClass = std::max(-1, LongValue(values, 6, 1000));

  std::vector<int32_t> counts;
  RandomSampler sampler;
  TrainingBlocks blocks;
  std::wstring why;
  hr = CollectTrainingSamples(tracker, run, settings.MaxNumSamplesPerClass, &blocks, &counts, &sampler, &why);
  if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);

  pixmere::ForestDefaults defaults;
  const std::wstring parameterPath = ModuleSettingText(L"RandomTreesParamsPath");
  std::vector<std::wstring> warnings;
  // The file is optional: without a path, defaults keeps its initial values. Remarks from reading
  // it are shown as warnings and do not stop the training.
  if (!parameterPath.empty())
    pixmere::ReadForestParameterFile(quor::ToUtf8Lossy(parameterPath), &defaults, &warnings);
  for (const auto& w : warnings) ReportText(quorGPMessageTypeWarning, w);
  const int32_t n = sampler.count();
  pixmere::ForestSettings forest;
  forest.maxDepth = settings.MaxTreeDepth;
  forest.maxTrees = settings.MaxNumTrees;
  forest.maxCategories = defaults.maxCategories;
  forest.forestAccuracy = defaults.forestAccuracy;
  // Without a positive value in the defaults, a thousandth of the samples is used, but at least
  // 10: 25000 samples give 25, 4000 give 10.
  const int32_t base = defaults.baseMinSampleCount > 0 ? defaults.baseMinSampleCount : std::max(n / 1000, 10);
  // The smallest class caps the value, so with a base of 25 and a class of 6 samples the result is
  // 6. The counts are not empty here, because CollectTrainingSamples fails when there is no class.
  forest.minSampleCount = std::min(base, *std::min_element(counts.begin(), counts.end()));
  pixmere::TrainedForest trained;
  const int32_t features = sampler.featureCount();
  hr = pixmere::TrainRandomTrees(sampler.samples(), sampler.classIndices(), sampler.featureCount(), forest, &trained,
                                 &why);
  // Frees the samples before the definition is written; the feature count was saved above because
  // it is still needed there.
  sampler.Clear();
  if (FAILED(hr)) return FinishTraining(hr, tracker, counts, why);

  std::vector<double> importances;
  std::wstring written;
  hr = WriteRandomTreesDefinition(run.common, features, run.classes.table, settings, trained.trainAccuracy,
                                  trained.treeCount, trained.importances, trained.model, &importances, &written, &why);
  wchar_t text[64];
  std::swprintf(text, 64, L"train accuracy = %.4f ", static_cast<double>(static_cast<float>(trained.trainAccuracy)));
  ReportText(quorGPMessageTypeInformative, text);
  if (!importances.empty()) {
    std::wstring line = L"variable importance = ";
    for (double v : importances) {
      std::swprintf(text, 64, L"%.4f ", static_cast<double>(static_cast<float>(v)));
      line += text;
    }
    ReportText(quorGPMessageTypeInformative, line);
  }
  return FinishTraining(hr, tracker, counts, why);
}

}  // namespace ZuClassify
