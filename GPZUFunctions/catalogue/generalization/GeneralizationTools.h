#pragma once
// The generalization tools over the host's generalization operator: each
// reads its raster and keywords and calls one method.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

class GPZUAggregate final : public GPZUCatalogueTool {
 public:
  explicit GPZUAggregate(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

#define GPZU_GENERALIZATION_TOOL(Name)          \
  class Name final : public GPZUCatalogueTool { \
   public:                                      \
    explicit Name(IUnknown* outer);             \
                                                \
   protected:                                   \
    HRESULT Run() override;                     \
  };

GPZU_GENERALIZATION_TOOL(GPZUExpand)
GPZU_GENERALIZATION_TOOL(GPZUShrink)
GPZU_GENERALIZATION_TOOL(GPZUNibble)
GPZU_GENERALIZATION_TOOL(GPZUMajorityFilter)
GPZU_GENERALIZATION_TOOL(GPZURegionGroup)
GPZU_GENERALIZATION_TOOL(GPZUThin)
GPZU_GENERALIZATION_TOOL(GPZUBoundaryClean)

#undef GPZU_GENERALIZATION_TOOL
