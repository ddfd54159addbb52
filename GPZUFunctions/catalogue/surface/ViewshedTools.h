#pragma once
// The viewshed and observer points tools over the host's surface operator:
// which cells of a surface the observers see, as a count of observers or as
// the observers' bits. One Run, the visibility type apart.
#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"

class GPZUSightTool : public GPZUSurfaceTool {
 public:
  // frequency: count the observers (else record which see a cell).
  GPZUSightTool(const GPZUFunc::CatalogueRow& row, bool frequency, IUnknown* outer);

 protected:
  HRESULT Run() override;

 private:
  bool frequency_;
};

// Registered as GPZUViewshed; the module's geodesic viewshed has that namespace.
class GPZUViewshedTool final : public GPZUSightTool {
 public:
  explicit GPZUViewshedTool(IUnknown* outer);
};

class GPZUObserverPoints final : public GPZUSightTool {
 public:
  explicit GPZUObserverPoints(IUnknown* outer);
};

namespace GPZUFunc {

// The observer checks the sight tools make before their operator runs:
// multipoint observers are refused (10428), and curvature correction without
// a projected coordinate system (10425). S_OK or E_FAIL, the message added.
HRESULT CheckObservers(GPZUCatalogueTool& tool, IUnknown* surface, IUnknown* observers, bool curvature);
// The observers of parameter index: features (the usual case) or a raster of them.
HRESULT ObserversInput(GPZUCatalogueTool& tool, int32_t index, IUnknown** out);

}  // namespace GPZUFunc
