#pragma once
// The distance tools over the host's distance operator: the Euclidean
// tools (one raster result whose bands are the wanted outputs), corridor
// and cost path on its first interface; the cost and path tools (separate
// raster datasets, with the source characteristics as a property set) on
// its second.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

struct IDataElement;

class GPZUDistanceTool : public GPZUCatalogueTool {
 protected:
  using GPZUCatalogueTool::GPZUCatalogueTool;
  // The output element of a record, or null when the optional output was
  // left empty (its element then has no path).
  quor::ComPtr<IDataElement> WantedOutput(int32_t index);
  // The five source characteristics from the first record's index as a
  // host property set: a number gives VT_R8, a field the field object, a
  // text true when it is FROM_SOURCE (in any case). Empty ones are left out.
  quor::ComPtr<IUnknown> BuildSourceCharacteristics(int32_t first);
};

// The Euclidean tools share one body; they differ in their records.
class GPZUEuclideanTool : public GPZUDistanceTool {
 protected:
  using GPZUDistanceTool::GPZUDistanceTool;
  HRESULT Run() override;
};

// The cost and path tools share one body: their reads by record index.
class GPZUCostTool : public GPZUDistanceTool {
 protected:
  using GPZUDistanceTool::GPZUDistanceTool;
  HRESULT Run() override;
  // The path tools check their two factor records through the tool base.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;
};

#define GPZU_DISTANCE_TOOL(Name, Base) \
  class Name final : public Base {     \
   public:                             \
    explicit Name(IUnknown* outer);    \
  };
GPZU_DISTANCE_TOOL(GPZUEucDistance, GPZUEuclideanTool)
GPZU_DISTANCE_TOOL(GPZUEucDirection, GPZUEuclideanTool)
GPZU_DISTANCE_TOOL(GPZUEucAllocation, GPZUEuclideanTool)
GPZU_DISTANCE_TOOL(GPZUCostDistance, GPZUCostTool)
GPZU_DISTANCE_TOOL(GPZUCostBackLink, GPZUCostTool)
GPZU_DISTANCE_TOOL(GPZUCostAllocation, GPZUCostTool)
GPZU_DISTANCE_TOOL(GPZUPathDistance, GPZUCostTool)
GPZU_DISTANCE_TOOL(GPZUPathBackLink, GPZUCostTool)
GPZU_DISTANCE_TOOL(GPZUPathAllocation, GPZUCostTool)
#undef GPZU_DISTANCE_TOOL

class GPZUCorridor final : public GPZUDistanceTool {
 public:
  explicit GPZUCorridor(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUCostPath final : public GPZUDistanceTool {
 public:
  explicit GPZUCostPath(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// Cost connectivity: the cost allocation of the regions, the regions as
// polygons (one kept per region), the table of neighbouring regions, and
// the operator's least-cost network over them. Its temporary datasets
// ("t_t..." in the analysis workspace folder) are removed with all their
// companion files on every path.
class GPZUCostConnectivity final : public GPZUDistanceTool {
 public:
  explicit GPZUCostConnectivity(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
