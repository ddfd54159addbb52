#pragma once
// The hydrology tools over the host's hydrology operator: each reads its
// rasters and keywords and calls one method; flow direction also connects
// the drop raster, flow accumulation picks the integer interface on demand.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

// The stream tools: a stream raster (index 0) with its flow directions
// (index 1), then their output.
class GPZUStreamTool : public GPZUCatalogueTool {
 protected:
  GPZUStreamTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer);
  // The failure of either input read.
  HRESULT ReadStreamInputs(quor::ComPtr<IGeoDataset>* stream, quor::ComPtr<IGeoDataset>* direction);
};

#define GPZU_HYDROLOGY_TOOL_ON(Name, Base) \
  class Name final : public Base {        \
   public:                                \
    explicit Name(IUnknown* outer);       \
                                          \
   protected:                             \
    HRESULT Run() override;               \
  };
#define GPZU_HYDROLOGY_TOOL(Name) GPZU_HYDROLOGY_TOOL_ON(Name, GPZUCatalogueTool)

GPZU_HYDROLOGY_TOOL(GPZUFill)
GPZU_HYDROLOGY_TOOL(GPZUFlowDirection)
GPZU_HYDROLOGY_TOOL(GPZUFlowAccumulation)
GPZU_HYDROLOGY_TOOL(GPZUFlowLength)
GPZU_HYDROLOGY_TOOL(GPZUSink)
GPZU_HYDROLOGY_TOOL(GPZUBasin)
GPZU_HYDROLOGY_TOOL_ON(GPZUStreamLink, GPZUStreamTool)
GPZU_HYDROLOGY_TOOL_ON(GPZUStreamOrder, GPZUStreamTool)
GPZU_HYDROLOGY_TOOL(GPZUWatershed)
GPZU_HYDROLOGY_TOOL(GPZUSnapPourPoint)
// Polylines, not a raster: the operator writes the feature class itself.
GPZU_HYDROLOGY_TOOL_ON(GPZUStreamToFeature, GPZUStreamTool)

#undef GPZU_HYDROLOGY_TOOL
#undef GPZU_HYDROLOGY_TOOL_ON
