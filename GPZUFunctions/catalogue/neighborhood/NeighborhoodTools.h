#pragma once
// The neighbourhood tools over the host's neighbourhood operator: focal and
// block statistics of a raster over a neighbourhood, the low and high pass
// filter and focal flow. Each is its row and its Run.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

// Focal and block statistics share their records and their reads; they
// differ in the operator's method.
class GPZUNeighborhoodStatisticsTool : public GPZUCatalogueTool {
 public:
  enum class Method { Block, Focal };
  GPZUNeighborhoodStatisticsTool(const GPZUFunc::CatalogueRow& row, Method method, IUnknown* outer);

 protected:
  HRESULT Run() override;

 private:
  Method method_;
};

class GPZUFocalStatistics final : public GPZUNeighborhoodStatisticsTool {
 public:
  explicit GPZUFocalStatistics(IUnknown* outer);
};

class GPZUBlockStatistics final : public GPZUNeighborhoodStatisticsTool {
 public:
  explicit GPZUBlockStatistics(IUnknown* outer);
};

class GPZUFilter final : public GPZUCatalogueTool {
 public:
  explicit GPZUFilter(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUFocalFlow final : public GPZUCatalogueTool {
 public:
  explicit GPZUFocalFlow(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
