#pragma once
// The multivariate tools over the host's multivariate operator: each hands
// the bands and its files to one method. Maximum likelihood classification
// takes its classified and confidence rasters out of one result; principal
// components tells the host its output's band count before it runs.
#include "GPZUFunctions/catalogue/CatalogueTool.h"
#include "platform/host/rasterops/catalogue_ops.h"

class GPZUMultivariateTool : public GPZUCatalogueTool {
 protected:
  using GPZUCatalogueTool::GPZUCatalogueTool;
  // The operator told no output (the method writes files), then call(op).
  template <class Call>
  HRESULT RunOnFiles(Call call) {
    quor::ComPtr<IMultivariateOp> op;
    HRESULT hr = MakeOperator(CLSID_RasterMultivariateOp, nullptr, &op);
    return FAILED(hr) ? hr : call(op.get());
  }
  // The same after the bands of parameter 0 are read: call(op, bands).
  template <class Call>
  HRESULT RunOnBands(Call call) {
    quor::ComPtr<IUnknown> bands;
    HRESULT hr = GetMultiRaster(0, bands.put());
    if (FAILED(hr)) return hr;
    return RunOnFiles([&](IMultivariateOp* op) { return call(op, bands.get()); });
  }
};

#define GPZU_MULTIVARIATE_TOOL(Name)  \
  class Name final : public GPZUMultivariateTool { \
   public:                            \
    explicit Name(IUnknown* outer);   \
                                      \
   protected:                         \
    HRESULT Run() override;           \
  };

GPZU_MULTIVARIATE_TOOL(GPZUBandCollectionStats)
GPZU_MULTIVARIATE_TOOL(GPZUClassProbability)
GPZU_MULTIVARIATE_TOOL(GPZUCreateSignatures)
GPZU_MULTIVARIATE_TOOL(GPZUDendrogram)
GPZU_MULTIVARIATE_TOOL(GPZUEditSignatures)
GPZU_MULTIVARIATE_TOOL(GPZUIsoCluster)
GPZU_MULTIVARIATE_TOOL(GPZUMLClassify)

#undef GPZU_MULTIVARIATE_TOOL

class GPZUPrincipalComponents final : public GPZUMultivariateTool {
 public:
  explicit GPZUPrincipalComponents(IUnknown* outer);
  // Output 1 gets the number of components asked for, else one band per
  // input band (1 when the number given is no whole number).
  HRESULT SetOutputParamBandCount(IArray* values) override;

 protected:
  HRESULT Run() override;
};
