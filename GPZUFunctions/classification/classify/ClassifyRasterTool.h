#pragma once
// The classify raster tool: a raster classified with a definition file
// that a trainer wrote, saved as a one-band raster dataset.
#include "GPZUFunctions/classification/ClassificationTool.h"

namespace ZuClassify {

class GPClassifyRaster final : public ClassificationTool {
 public:
  explicit GPClassifyRaster(IUnknown* outer) : ClassificationTool(outer, ToolId::ClassifyRaster) {}

 protected:
  std::span<const ParamRow> Parameters() const override;
  void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) override;
};

}  // namespace ZuClassify
