// The multivariate operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class MultivariateOpObj final : public ComObject<IMultivariateOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ClassProbability(IUnknown*, BSTR, LONG, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Class probability", out);
  }
  HRESULT CreateSignatures(IUnknown*, IGeoDataset*, BSTR, VARIANT_BOOL) override { return Refuse("Create signatures"); }
  HRESULT Dendrogram(BSTR, BSTR, VARIANT_BOOL, VARIANT*) override { return Refuse("Dendrogram"); }
  HRESULT EditSignatures(IUnknown*, BSTR, BSTR, BSTR, VARIANT*) override { return Refuse("Edit signatures"); }
  HRESULT IsoCluster(IUnknown*, BSTR, LONG, VARIANT*, VARIANT*, VARIANT*) override { return Refuse("Iso cluster"); }
  HRESULT MLClassify(IUnknown*, BSTR, VARIANT_BOOL, LONG, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Maximum likelihood classification", out);
  }
  HRESULT PrincipalComponents(IUnknown*, BSTR, VARIANT*, IGeoDataset** out) override {
    return Refuse("Principal components", out);
  }
  HRESULT BandCollectionStats(IUnknown*, BSTR, VARIANT_BOOL) override { return Refuse("Band collection stats"); }
};

}  // namespace

bool RegisterMultivariateOps() {
  static const bool done = RegisterHostClass(CLSID_RasterMultivariateOp, Creator<MultivariateOpObj>());
  return done;
}

}  // namespace quor::raster
