// The zonal histogram operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class ZonalHistogramOpObj final : public ComObject<IZonalHistogramOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT ZonalHistogram(IGeoDataset*, IGeoDataset*, IUnknown*, BSTR*, ITable** out) override {
    return Refuse("Zonal histogram", out);
  }
};

}  // namespace

bool RegisterZonalHistogramOps() {
  static const bool done = RegisterHostClass(CLSID_RasterZonalHistogramOp, Creator<ZonalHistogramOpObj>());
  return done;
}

}  // namespace quor::raster
