#pragma once
// The segmentation tools: segment mean shift (imagery into segments of one
// colour), the removal of segment tiling artifacts (segments cut apart by
// tile seams joined again) and compute segment attributes (an index raster
// of the segments with a table of their attributes).
#include "GPZUFunctions/classification/ClassificationTool.h"

namespace ZuClassify {

class GPSegmentMeanShift final : public ClassificationTool {
 public:
  explicit GPSegmentMeanShift(IUnknown* outer) : ClassificationTool(outer, ToolId::SegmentMeanShift) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  void PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;

 private:
  bool bandIndexesValid_ = true;
};

class GPRemoveRasterSegmentTilingArtifacts final : public ClassificationTool {
 public:
  explicit GPRemoveRasterSegmentTilingArtifacts(IUnknown* outer)
      : ClassificationTool(outer, ToolId::RemoveRasterSegmentTilingArtifacts) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  void PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

class GPComputeSegmentAttributes final : public ClassificationTool {
 public:
  explicit GPComputeSegmentAttributes(IUnknown* outer) : ClassificationTool(outer, ToolId::ComputeSegmentAttributes) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  void PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  bool ValidatesTwice() const override { return true; }
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

}  // namespace ZuClassify
