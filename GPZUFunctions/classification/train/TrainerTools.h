#pragma once
// The classifier trainers: each learns from a raster (and an additional
// raster read on its grid) and writes a classifier definition file.
#include "GPZUFunctions/classification/train/TrainerTool.h"

namespace ZuClassify {

class GPTrainMaximumLikelihoodClassifier final : public TrainerTool {
 public:
  explicit GPTrainMaximumLikelihoodClassifier(IUnknown* outer)
      : TrainerTool(outer, ToolId::TrainMaximumLikelihoodClassifier) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  bool ValidatesTwice() const override { return true; }
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPTrainIsoClusterClassifier final : public TrainerTool {
 public:
  explicit GPTrainIsoClusterClassifier(IUnknown* outer) : TrainerTool(outer, ToolId::TrainIsoClusterClassifier) {}

 protected:
  bool Supervised() const override { return false; }
  std::span<const ParamRow> Parameters() const override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  bool ValidatesTwice() const override { return true; }
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

}  // namespace ZuClassify
