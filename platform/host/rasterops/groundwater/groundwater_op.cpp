// The groundwater operator (both of its classes) as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class GroundwaterOpObj final : public ComObject<IGroundwaterOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT DarcyFlow(IGeoDataset*, IGeoDataset*, IGeoDataset*, IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL,
                    IUnknown** out) override {
    return Refuse("Darcy flow", out);
  }
  HRESULT DarcyVelocity(IGeoDataset*, IGeoDataset*, IGeoDataset*, IGeoDataset*, IUnknown** out) override {
    return Refuse("Darcy velocity", out);
  }
  HRESULT ParticleTrack(IGeoDataset*, IGeoDataset*, IUnknown*, BSTR, VARIANT, VARIANT, IGeoDataset** out) override {
    return Refuse("Particle track", out);
  }
  HRESULT PorousPuff(BSTR, IGeoDataset*, IGeoDataset*, double, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT,
                     IGeoDataset** out) override {
    return Refuse("Porous puff", out);
  }
};

}  // namespace

bool RegisterGroundwaterOps() {
  static const bool done = RegisterHostClass(CLSID_RasterGroundwaterOp, Creator<GroundwaterOpObj>()) &&
                           RegisterHostClass(CLSID_RasterGroundwaterOp2, Creator<GroundwaterOpObj>());
  return done;
}

}  // namespace quor::raster
