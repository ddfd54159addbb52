#pragma once
// Contour lines into a polyline feature class: at an interval from a base
// contour, or at a list of values. The surface operator writes the lines
// into the output it is named.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

class GPZUContour final : public GPZUCatalogueTool {
 public:
  explicit GPZUContour(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUContourList final : public GPZUCatalogueTool {
 public:
  explicit GPZUContourList(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
