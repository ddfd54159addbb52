// The solar radiation operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class SolarRadiationOpObj final : public ComObject<ISolarRadiationOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT SolarRadiation(IGeoDataset*, IUnknown*, IUnknown*, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
                         IUnknown** out) override {
    return Refuse("Solar radiation", out);
  }
};

}  // namespace

bool RegisterSolarRadiationOps() {
  static const bool done = RegisterHostClass(CLSID_RasterSolarRadiationOp, Creator<SolarRadiationOpObj>());
  return done;
}

}  // namespace quor::raster
