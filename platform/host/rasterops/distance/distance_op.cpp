// The distance operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class DistanceOpObj final
    : public ComObject<IRasterDistanceOp, IRasterCostDistanceOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT EuclideanDistance(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*,
                            IUnknown** out) override {
    return Refuse("Euclidean distance", out);
  }
  HRESULT Corridor(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override { return Refuse("Corridor", out); }
  HRESULT CostPath(IGeoDataset*, IGeoDataset*, IGeoDataset*, LONG, IGeoDataset** out) override {
    return Refuse("Cost path", out);
  }
  HRESULT CostDistance(IGeoDataset*, IGeoDataset*, IUnknown*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*,
                       VARIANT*, IRasterDataset** distance, IRasterDataset** backLink,
                       IRasterDataset** allocation) override {
    return Refuse("Cost distance", distance, backLink, allocation);
  }
  HRESULT PathDistance(IGeoDataset*, VARIANT*, IUnknown*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*,
                       VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, IRasterDataset** distance,
                       IRasterDataset** backLink, IRasterDataset** allocation) override {
    return Refuse("Path distance", distance, backLink, allocation);
  }
  HRESULT get_EngineAvailable(VARIANT_BOOL*) override { return Refuse(" engine available"); }
  HRESULT CostConnectivity(IGeoDataset*, IGeoDataset*, ITable*, IGeoDataset*, IGeoDataset*, IGeoDataset*,
                           IUnknown** network, IUnknown** connections) override {
    return Refuse("Cost connectivity", network, connections);
  }
  HRESULT get_SourceRaster(IGeoDataset** raster) override { return Refuse(" source raster"); }
  HRESULT put_Setting(LONG) override { return Refuse(" setting"); }
};

}  // namespace

bool RegisterDistanceOps() {
  static const bool done = RegisterHostClass(CLSID_RasterDistanceOp, Creator<DistanceOpObj>());
  return done;
}

}  // namespace quor::raster
