#pragma once
// The accuracy assessment tools: random reference points over a classified
// raster or class polygons, their update from class data, and the
// confusion matrix of points assessed both ways.
#include "GPZUFunctions/classification/ClassificationTool.h"

namespace ZuClassify {

class ReplacedOutput;

// What the three tools share: their output is made aside and put in place
// of an existing one only when complete.
class AccuracyTool : public ClassificationTool {
 public:
  using ClassificationTool::ClassificationTool;

 protected:
  // The output's workspace, refused (error 258) when the output exists and
  // outputs are not to be overwritten. Failures are reported.
  // table: the output is a table, not a feature class.
  HRESULT OpenOutput(const std::wstring& path, IGPEnvironmentManager* env, ReplacedOutput* out, bool table = false);
  // The end of a run: a stop request (error 571), else the created dataset
  // put in place when the run succeeded; why is reported on failure. The
  // caller's last hold on the dataset is given up here, so its file can
  // be closed before it is put in place.
  HRESULT Finish(HRESULT hr, ITrackCancel* tracker, ReplacedOutput& out, quor::ComPtr<IUnknown> created,
                 std::wstring why);
};

class GPComputeConfusionMatrix final : public AccuracyTool {
 public:
  explicit GPComputeConfusionMatrix(IUnknown* outer) : AccuracyTool(outer, ToolId::ComputeConfusionMatrix) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPCreateAccuracyAssessmentPoints final : public AccuracyTool {
 public:
  explicit GPCreateAccuracyAssessmentPoints(IUnknown* outer) : AccuracyTool(outer, ToolId::CreateAccuracyAssessmentPoints) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPUpdateAccuracyAssessmentPoints final : public AccuracyTool {
 public:
  explicit GPUpdateAccuracyAssessmentPoints(IUnknown* outer) : AccuracyTool(outer, ToolId::UpdateAccuracyAssessmentPoints) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

}  // namespace ZuClassify
