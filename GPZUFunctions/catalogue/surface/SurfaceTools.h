#pragma once
// The surface tools over the host's surface operator: aspect, slope,
// curvature (with profile and plan curvature when asked), hill shade and
// cut/fill. Each is its row and its Run.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

class GPZUAspect final : public GPZUCatalogueTool {
 public:
  explicit GPZUAspect(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUSlope final : public GPZUCatalogueTool {
 public:
  explicit GPZUSlope(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUCurvature final : public GPZUCatalogueTool {
 public:
  explicit GPZUCurvature(IUnknown* outer);

 protected:
  HRESULT Run() override;

 private:
  quor::ComPtr<IDataElement> OptionalOutput(int32_t index);
};

class GPZUHillShade final : public GPZUCatalogueTool {
 public:
  explicit GPZUHillShade(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUCutFill final : public GPZUCatalogueTool {
 public:
  explicit GPZUCutFill(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
