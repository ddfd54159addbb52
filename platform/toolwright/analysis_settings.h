#pragma once
// The run's settings that every raster tool honours through the tool base's
// analysis environment, beside the cell size and mask that the module's own
// base copies: the output coordinate system, the extent, the snap raster,
// and a mask that opens as a raster.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/gp/host.h"

#include <string>

namespace quor::toolwright {

// Applies the settings to the analysis environment by the rules of the
// host's run environment. E_INVALIDARG with the reason for a setting that
// cannot be used (a snap raster that does not open, say), and then the
// environment is left as it was. A mask that names a feature class is left
// to the tools that rasterize it.
HRESULT ApplyAnalysisSettings(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment* analysis,
                              std::wstring* error);

// Gives an empty extent value the extent that the environment's settings
// give; true when it did.
bool FillExtentFromSettings(IRasterAnalysisEnvironment* analysis, IGPValue* value);

}  // namespace quor::toolwright
