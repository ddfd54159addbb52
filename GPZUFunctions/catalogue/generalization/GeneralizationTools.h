#pragma once
// The generalization tools over the host's generalization operator. Aggregate
// is built; the zone-editing tools come with their operator methods.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

class GPZUAggregate final : public GPZUCatalogueTool {
 public:
  explicit GPZUAggregate(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
