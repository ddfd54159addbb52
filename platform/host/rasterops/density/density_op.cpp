// The density operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class DensityOpObj final : public ComObject<IDensityOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT PointDensity(IGeoDataset*, IUnknown*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Point density", out);
  }
  HRESULT LineDensity(IGeoDataset*, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Line density", out);
  }
  HRESULT KernelDensity(IGeoDataset*, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Kernel density", out);
  }
};

}  // namespace

bool RegisterDensityOps() {
  static const bool done = RegisterHostClass(CLSID_RasterDensityOp, Creator<DensityOpObj>());
  return done;
}

}  // namespace quor::raster
