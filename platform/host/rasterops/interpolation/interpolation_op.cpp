// The interpolation operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class InterpolationOpObj final
    : public ComObject<IPointInterpolationOp, ITopoInterpolationOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Idw(IGeoDataset*, double, IUnknown*, VARIANT*, IGeoDataset** out) override {
    return Refuse("Inverse distance weighted", out);
  }
  HRESULT Kriging(IGeoDataset*, LONG, IUnknown*, VARIANT_BOOL, VARIANT*, IGeoDataset** out) override {
    return Refuse("Kriging", out);
  }
  HRESULT KrigingWithSemivariogram(IGeoDataset*, IUnknown*, IUnknown*, VARIANT_BOOL, VARIANT*,
                                   IGeoDataset** out) override {
    return Refuse("Kriging with semivariogram", out);
  }
  HRESULT Spline(IGeoDataset*, LONG, VARIANT*, VARIANT*, IGeoDataset** out) override { return Refuse("Spline", out); }
  HRESULT Trend(IGeoDataset*, LONG, LONG, IGeoDataset** out) override { return Refuse("Trend", out); }
  HRESULT NaturalNeighbor(IGeoDataset*, IGeoDataset** out) override { return Refuse("Natural neighbor", out); }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT TrendWithRms(IGeoDataset*, LONG, LONG, BSTR, IGeoDataset** out) override {
    return Refuse("Trend with rms", out);
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT TopoToRaster(IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*,
                       IUnknown*, double*, IEnvelope*, LONG, double, double, LONG, VARIANT_BOOL, LONG, double*, double*,
                       double, double, double*, double*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                       VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR, IUnknown** streams, IUnknown** sinks,
                       IUnknown** residuals, IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs,
                       IUnknown** codes) override {
    return Refuse("Topo to raster", streams, sinks, residuals, streamErrors, contourErrors, cliffs, codes);
  }
  HRESULT TopoToRasterByFile(BSTR, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                             VARIANT_BOOL, IUnknown** streams, IUnknown** sinks, IUnknown** residuals,
                             IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs, IUnknown** codes,
                             IRasterDataset** surface) override {
    return Refuse("Topo to raster by file", streams, sinks, residuals, streamErrors, contourErrors, cliffs, codes,
                  surface);
  }
};

}  // namespace

bool RegisterInterpolationOps() {
  static const bool done = RegisterHostClass(CLSID_RasterInterpolationOp, Creator<InterpolationOpObj>());
  return done;
}

}  // namespace quor::raster
