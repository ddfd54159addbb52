#pragma once
// The accuracy assessment tools: random reference points over a classified
// raster or class polygons, their update from class data, and the
// confusion matrix of points assessed both ways.
#include "GPZUFunctions/classification/ClassificationTool.h"

namespace ZuClassify {

class GPComputeConfusionMatrix final : public ClassificationTool {
 public:
  explicit GPComputeConfusionMatrix(IUnknown* outer) : ClassificationTool(outer, ToolId::ComputeConfusionMatrix) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPCreateAccuracyAssessmentPoints final : public ClassificationTool {
 public:
  explicit GPCreateAccuracyAssessmentPoints(IUnknown* outer)
      : ClassificationTool(outer, ToolId::CreateAccuracyAssessmentPoints) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPUpdateAccuracyAssessmentPoints final : public ClassificationTool {
 public:
  explicit GPUpdateAccuracyAssessmentPoints(IUnknown* outer)
      : ClassificationTool(outer, ToolId::UpdateAccuracyAssessmentPoints) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

}  // namespace ZuClassify
