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

// Expand and shrink: the same parameters, one method each.
class GPZUZoneCellsTool : public GPZUCatalogueTool {
 protected:
  GPZUZoneCellsTool(const GPZUFunc::CatalogueRow& row, bool shrink, IUnknown* outer);
  HRESULT Run() final;

 private:
  bool shrink_;
};

class GPZUExpand final : public GPZUZoneCellsTool {
 public:
  explicit GPZUExpand(IUnknown* outer);
};

class GPZUShrink final : public GPZUZoneCellsTool {
 public:
  explicit GPZUShrink(IUnknown* outer);
};

GPZU_GENERALIZATION_TOOL(GPZUNibble)
GPZU_GENERALIZATION_TOOL(GPZUMajorityFilter)
GPZU_GENERALIZATION_TOOL(GPZURegionGroup)
GPZU_GENERALIZATION_TOOL(GPZUThin)
GPZU_GENERALIZATION_TOOL(GPZUBoundaryClean)

#undef GPZU_GENERALIZATION_TOOL
