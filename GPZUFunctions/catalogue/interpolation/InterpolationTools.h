#pragma once
// The interpolation tools over the host's interpolation operator: surfaces
// from point features with a z field (inverse distance, kriging, spline,
// trend, natural neighbour), and topo to raster from a parameter file.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

struct IPointInterpolationOp;

// The point tools share their first reads and their last steps.
class GPZUPointInterpolationTool : public GPZUCatalogueTool {
 protected:
  using GPZUCatalogueTool::GPZUCatalogueTool;
  // The points with the z field of record 1, the output of record 2 and
  // the cell size of record cellSize (read, not passed on).
  HRESULT ReadPoints(quor::ComPtr<IGeoDataset>* points, quor::ComPtr<IDataElement>* output, int32_t cellSize);
  // The operator made, told of the output and prepared; call(op, out)
  // runs the method, whose result is connected to the output.
  template <class Call>
  HRESULT Interpolate(IDataElement* output, Call&& call);
};

class GPZUIdw final : public GPZUPointInterpolationTool {
 public:
  explicit GPZUIdw(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUKriging final : public GPZUPointInterpolationTool {
 public:
  explicit GPZUKriging(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUSpline final : public GPZUPointInterpolationTool {
 public:
  explicit GPZUSpline(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUTrend final : public GPZUPointInterpolationTool {
 public:
  explicit GPZUTrend(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUNaturalNeighbor final : public GPZUPointInterpolationTool {
 public:
  explicit GPZUNaturalNeighbor(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

struct ITopoInterpolationOp;

// The two topo tools share their outputs and their operator.
class GPZUTopoTool : public GPZUCatalogueTool {
 protected:
  using GPZUCatalogueTool::GPZUCatalogueTool;
  // The operator made, told of the surface and the five feature outputs
  // (null when not wanted) and prepared.
  HRESULT TopoOperator(IDataElement* surface, const quor::ComPtr<IDataElement> (&outputs)[5],
                       quor::ComPtr<ITopoInterpolationOp>* op);
};

class GPZUTopoToRasterByFile final : public GPZUTopoTool {
 public:
  explicit GPZUTopoToRasterByFile(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// Topo to raster from its input features and settings. Its run writes the
// parameter file of the run when one is named.
class GPZUTopoToRaster final : public GPZUTopoTool {
 public:
  explicit GPZUTopoToRaster(IUnknown* outer);
  // Fills in the rows of the input features (parameter 0) and the
  // tolerances (13 and 14); S_FALSE for every other parameter.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

 protected:
  HRESULT Run() override;

 private:
  HRESULT ValidateTopoFeatures(IArray* values, IGPMessages* messages);
  HRESULT ValidateTolerance(int32_t index, IArray* values, IGPMessages* messages);
};
