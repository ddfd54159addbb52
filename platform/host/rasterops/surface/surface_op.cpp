// The surface operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class SurfaceOpObj final : public ComObject<ISurfaceOp, ISurfaceOp2, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT HillShade(IGeoDataset*, double, double, VARIANT_BOOL, VARIANT*, IGeoDataset** out) override {
    return Refuse("Hill shade", out);
  }
  HRESULT Slope(IGeoDataset*, LONG, VARIANT*, IGeoDataset** out) override { return Refuse("Slope", out); }
  HRESULT Aspect(IGeoDataset*, IGeoDataset** out) override { return Refuse("Aspect", out); }
  HRESULT CutFill(IGeoDataset*, IGeoDataset*, VARIANT*, IGeoDataset** out) override { return Refuse("Cut fill", out); }
  HRESULT Contour(IGeoDataset*, double, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Contour", out);
  }
  HRESULT Curvature(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, IGeoDataset** out) override {
    return Refuse("Curvature", out);
  }
  HRESULT ContourList(IGeoDataset*, VARIANT*, IGeoDataset** out) override { return Refuse("Contour list", out); }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Visibility(IGeoDataset*, IGeoDataset*, LONG, VARIANT*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Visibility", out);
  }
  HRESULT Visibility(IGeoDataset*, IGeoDataset*, LONG, VARIANT_BOOL, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                     VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, IGeoDataset** aboveGround,
                     IGeoDataset** out) override {
    return Refuse("Visibility", aboveGround, out);
  }
};

}  // namespace

bool RegisterSurfaceOps() {
  static const bool done = RegisterHostClass(CLSID_RasterSurfaceOp, Creator<SurfaceOpObj>());
  return done;
}

}  // namespace quor::raster
