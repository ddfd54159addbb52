// A stand-in for the zonal operator class, answering E_NOTIMPL with "... is not
// available on this platform." The engine library (platform/tessel), which
// builds on this one, replaces it with the real class when it loads.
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
