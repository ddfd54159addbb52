// The hydrology operator as a host class; its methods are not provided yet.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class HydrologyOpObj final : public ComObject<IHydrologyOp2, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Basin(IGeoDataset*, IGeoDataset** out) override { return Refuse("Basin", out); }
  HRESULT Fill(IGeoDataset*, VARIANT*, IGeoDataset** out) override { return Refuse("Fill", out); }
  HRESULT FlowAccumulation(IGeoDataset*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Flow accumulation", out);
  }
  HRESULT FlowDirection(IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Flow direction", out);
  }
  HRESULT FlowLength(IGeoDataset*, VARIANT_BOOL, VARIANT*, IGeoDataset** out) override {
    return Refuse("Flow length", out);
  }
  HRESULT Sink(IGeoDataset*, IGeoDataset** out) override { return Refuse("Sink", out); }
  HRESULT SnapPourPoint(IGeoDataset*, IGeoDataset*, double, IGeoDataset** out) override {
    return Refuse("Snap pour point", out);
  }
  HRESULT StreamLink(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override { return Refuse("Stream link", out); }
  HRESULT StreamOrder(IGeoDataset*, IGeoDataset*, LONG, IGeoDataset** out) override {
    return Refuse("Stream order", out);
  }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Watershed(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override { return Refuse("Watershed", out); }
  HRESULT FlowAccumulationInteger(IGeoDataset*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Flow accumulation", out);
  }
};

}  // namespace

bool RegisterHydrologyOps() {
  static const bool done = RegisterHostClass(CLSID_RasterHydrologyOp, Creator<HydrologyOpObj>());
  return done;
}

bool RegisterPendingFamilyOps() {
  static const bool done = RegisterSurfaceOps() &&
                           RegisterInterpolationOps() &&
                           RegisterExtractionOps() &&
                           RegisterGroundwaterOps() &&
                           RegisterMultivariateOps() &&
                           RegisterZonalOps() &&
                           RegisterZonalHistogramOps() &&
                           RegisterSolarRadiationOps() &&
                           RegisterDensityOps() &&
                           RegisterDistanceOps();
  return done;
}

}  // namespace quor::raster
