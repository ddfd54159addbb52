#pragma once
// What the four classifier trainers share: the output definition file's
// default path, the overlap checks of their inputs, and the opening of a
// training run (rasters, training features and their classes, output path,
// analysis extent).
#include "GPZUFunctions/classification/ClassificationTool.h"
#include "GPZUFunctions/classification/segment/SegmentSamples.h"
#include "GPZUFunctions/classification/segment/SegmentSupport.h"
#include "GPZUFunctions/classification/shared/TrainingSamples.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ZuClassify {

// Host message codes of the trainers.
inline constexpr int32_t kCannotReadValue = 271;
inline constexpr int32_t kCannotReadDataset = 229;
inline constexpr int32_t kCancelled = 571;
inline constexpr int32_t kAdditionalRasterApart = 1648;
inline constexpr int32_t kFewTrainingSamples = 1649;
inline constexpr int32_t kTrainingFeaturesApart = 1650;
inline constexpr int32_t kCannotComputeStatistics = 1653;
inline constexpr int32_t kTooFewClasses = 1733;
inline constexpr int32_t kBandWithoutStatistics = 1735;
inline constexpr int32_t kVeryLargeRaster = 1938;
inline constexpr int32_t kSampleGridTooLarge = 1939;

// Rows every trainer's parameter table shares.
extern const ParamRow kInRasterRow, kOutDefinitionRow, kAdditionalRasterRow;
// A supervised trainer's table: in_raster, in_training_features,
// out_classifier_definition, in_additional_raster, its own rows, then
// used_attributes.
std::vector<ParamRow> SupervisedParameters(std::initializer_list<ParamRow> own);

// The rasters and names of one training run.
struct TrainingRun {
  quor::ComPtr<IRaster> raster1, raster2;
  quor::ComPtr<IFeatureClass> features;  // supervised trainers only
  TrainingClasses classes;
  std::wstring output;  // as the parameter gives it
  DefinitionCommon common;  // path, inputs: features, raster 1, raster 2 (file names' sources)
  // A segmented raster 1 (made raster 1 when only raster 2 is): the samples
  // are its segments, their features the attributes used.
  bool segmented = false;
  GdalDataset segmentedRaster, extraRaster;
  mutable pixmere::UsedAttributes used;
  mutable std::shared_ptr<SegmentSamples> segments;  // computed on first use
};

class TrainerTool : public ClassificationTool {
 public:
  using ClassificationTool::ClassificationTool;

 protected:
  // Position of the second raster among the parameters: 3 in all four.
  static constexpr int32_t kAdditionalRaster = 3;
  // Whether the trainer reads training features (position 1).
  virtual bool Supervised() const { return true; }

  void PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  // The position of used_attributes in the tool's parameters.
  int32_t UsedAttributesPosition() const;

  // Opens the rasters (raster 1 fitted to the analysis extent, raster 2 read
  // on its grid), the training features and their classes, and the output
  // path. A failure has been reported.
  HRESULT OpenTrainingRun(IArray* values, IGPEnvironmentManager* env, int32_t outputPosition, TrainingRun* run);

  // Counts the training cells of each class and draws at most maxPerClass
  // of each (every one for 0 or less). A class without a training cell is
  // refused (why says which).
  HRESULT CollectTrainingSamples(ITrackCancel* tracker, const TrainingRun& run, int32_t maxPerClass,
                                 TrainingBlocks* blocks, std::vector<int32_t>* counts, RandomSampler* sampler,
                                 std::wstring* why);
  // The samples of a segmented run, computed once.
  HRESULT EnsureSegmentSamples(const TrainingRun& run, std::wstring* why);
  // Each band's range of raster 1, then raster 2: from statistics, else
  // scanned (with the warning that they are); for a segmented run the
  // ranges of the attributes. Failures are reported.
  HRESULT FeatureRanges(ITrackCancel* tracker, const TrainingRun& run, std::vector<BandRange>* ranges);
  // The end of a sampling trainer's run: a stop overrides the result; a
  // smallest class of fewer than 2 cells is warned of; a failure is reported.
  HRESULT FinishTraining(HRESULT hr, ITrackCancel* tracker, const std::vector<int32_t>& counts,
                         const std::wstring& why);

  // The error as text, marked reported, returned.
  HRESULT Fail(HRESULT hr, const std::wstring& why);
  HRESULT Fail(HRESULT hr, int32_t code);
  // A whole number parameter, fallback when empty or unreadable.
  static int32_t LongValue(IArray* values, int32_t position, int32_t fallback);
  static double DoubleValue(IArray* values, int32_t position, double fallback);
};

// The share of the sampler's samples that the classifier of a definition
// file gives back their class index.
HRESULT SampleRate(const RandomSampler& sampler, const std::wstring& definitionPath, double* rate, std::wstring* why);

// A text setting of the module (the current user's "Software\QUOR" key);
// empty when unset.
std::wstring ModuleSettingText(const wchar_t* name);

// The training cells of each class through the classifier a definition file
// holds: the share whose class index it gives back is the rate. E_FAIL with
// why when no training cell is counted.
HRESULT ResubstitutionRate(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                           const std::wstring& definitionPath, double* rate, std::wstring* why);

}  // namespace ZuClassify
