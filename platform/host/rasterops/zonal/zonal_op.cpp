// A stand-in for the zonal operator class, answering E_NOTIMPL with "... is not
// available on this platform." The engine library (platform/tessel), which
// builds on this one, replaces it with the real class when it loads.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class ZonalOpObj final : public ComObject<IZonalOp, IZonalTableOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ZonalStatistics(IGeoDataset*, IGeoDataset*, LONG, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Zonal statistics", out);
  }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT ZonalGeometry(IGeoDataset*, LONG, IGeoDataset** out) override { return Refuse("Zonal geometry", out); }
  HRESULT ZonalGeometryAsTable(IGeoDataset*, ITable** out) override { return Refuse("Zonal geometry as table", out); }
  HRESULT ZonalFill(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override { return Refuse("Zonal fill", out); }
  HRESULT TabulateArea(IGeoDataset*, IGeoDataset*, ITable** out) override { return Refuse("Tabulate area", out); }
  HRESULT ZonalStatisticsAsTable(IGeoDataset*, IGeoDataset*, VARIANT_BOOL, BSTR, ITable** out) override {
    return Refuse("Zonal statistics as table", out);
  }
};

}  // namespace

bool RegisterZonalOps() {
  static const bool done = RegisterHostClass(CLSID_RasterZonalOp, Creator<ZonalOpObj>());
  return done;
}

}  // namespace quor::raster
