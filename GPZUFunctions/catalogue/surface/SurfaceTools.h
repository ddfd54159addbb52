#pragma once
// The surface tools over the host's surface operator: aspect, slope,
// curvature (with profile and plan curvature when asked), hill shade and
// cut/fill. Each is its row and its Run.
#include "GPZUFunctions/catalogue/surface/SurfaceTool.h"

class GPZUAspect final : public GPZUSurfaceTool {
 public:
  explicit GPZUAspect(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUSlope final : public GPZUSurfaceTool {
 public:
  explicit GPZUSlope(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUCurvature final : public GPZUSurfaceTool {
 public:
  explicit GPZUCurvature(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUHillShade final : public GPZUSurfaceTool {
 public:
  explicit GPZUHillShade(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUCutFill final : public GPZUSurfaceTool {
 public:
  explicit GPZUCutFill(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
