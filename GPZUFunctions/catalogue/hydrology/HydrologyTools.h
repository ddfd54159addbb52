#pragma once
// The hydrology tools over the host's hydrology operator: each reads its
// rasters and keywords and calls one method; flow direction also connects
// the drop raster, flow accumulation picks the integer interface on demand.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

#define GPZU_HYDROLOGY_TOOL(Name)            \
  class Name final : public GPZUCatalogueTool { \
   public:                                      \
    explicit Name(IUnknown* outer);             \
                                                \
   protected:                                   \
    HRESULT Run() override;                     \
  };

GPZU_HYDROLOGY_TOOL(GPZUFill)
GPZU_HYDROLOGY_TOOL(GPZUFlowDirection)
GPZU_HYDROLOGY_TOOL(GPZUFlowAccumulation)
GPZU_HYDROLOGY_TOOL(GPZUFlowLength)
GPZU_HYDROLOGY_TOOL(GPZUSink)
GPZU_HYDROLOGY_TOOL(GPZUBasin)
GPZU_HYDROLOGY_TOOL(GPZUStreamLink)
GPZU_HYDROLOGY_TOOL(GPZUStreamOrder)
GPZU_HYDROLOGY_TOOL(GPZUWatershed)

#undef GPZU_HYDROLOGY_TOOL
