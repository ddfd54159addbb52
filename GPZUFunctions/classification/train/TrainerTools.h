/*
 * Declares four final tool classes on top of TrainerTool; each hands its own ToolId to the base
 * constructor and supplies a parameter table and a Run. Three keep the base's Supervised() of
 * true, so training features are read from position 1, while the iso cluster trainer turns that
 * off and overrides CheckValues as well. The support vector trainer adds a grid search in two
 * stages over C and gamma.
 */
#pragma once
// The classifier trainers: each learns from a raster (and an additional
// raster read on its grid) and writes a classifier definition file.
#include "GPZUFunctions/classification/train/TrainerTool.h"
#include "platform/pixmere/learners.h"

namespace ZuClassify {

class GPTrainMaximumLikelihoodClassifier final : public TrainerTool {
 public:
  explicit GPTrainMaximumLikelihoodClassifier(IUnknown* outer)
      : TrainerTool(outer, ToolId::TrainMaximumLikelihoodClassifier) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPTrainIsoClusterClassifier final : public TrainerTool {
 public:
  explicit GPTrainIsoClusterClassifier(IUnknown* outer) : TrainerTool(outer, ToolId::TrainIsoClusterClassifier) {}

 protected:
  // False tells the base that position 1 holds no training features, so TrainingRun::features has
  // no part in this trainer's run.
  bool Supervised() const override { return false; }
  std::span<const ParamRow> Parameters() const override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPTrainRandomTreesClassifier final : public TrainerTool {
 public:
  explicit GPTrainRandomTreesClassifier(IUnknown* outer) : TrainerTool(outer, ToolId::TrainRandomTreesClassifier) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPTrainSupportVectorClassifier final : public TrainerTool {
 public:
  explicit GPTrainSupportVectorClassifier(IUnknown* outer)
      : TrainerTool(outer, ToolId::TrainSupportVectorClassifier) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;

 private:
  struct GridResultRecord {
    // Holds a C and gamma pair with its rate. Stage 1 searches around what stage 0 left here, so
    // both stages need the same record, in that order.
    double C = 0, gamma = 0, rate = 0;
  };
  // Stage 0 the coarse grid, stage 1 the fine one around the result; false
  // when stopped.
  bool GridSearch(ITrackCancel* tracker, int32_t stage, const pixmere::SvmSamples& samples,
                  const std::vector<int32_t>& counts, int32_t threads, GridResultRecord* result);
};

}  // namespace ZuClassify
