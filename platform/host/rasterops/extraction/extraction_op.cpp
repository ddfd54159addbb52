// The extraction operator as a host class: declared with every method its tools call,
// none of which this platform computes yet; each answers E_NOTIMPL with
// "... is not available on this platform."
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

namespace {

using namespace ops;

class ExtractionOpObj final
    : public ComObject<IExtractionOp, IExtractionPointsOp, IExtractionSampleOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ExtractByAttributes(IUnknown*, IGeoDataset** out) override { return Refuse("Extract by attributes", out); }
  HRESULT ExtractByCircle(IGeoDataset*, IUnknown*, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Extract by circle", out);
  }
  HRESULT ExtractByMask(IGeoDataset*, IGeoDataset*, IGeoDataset** out) override {
    return Refuse("Extract by mask", out);
  }
  HRESULT ExtractByPoints(IGeoDataset*, IUnknown*, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Extract by points", out);
  }
  HRESULT ExtractByPolygon(IGeoDataset*, IUnknown*, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Extract by polygon", out);
  }
  HRESULT ExtractByRectangle(IGeoDataset*, IUnknown*, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Extract by rectangle", out);
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT ExtractValuesToPoints(IGeoDataset*, IGeoDataset*, VARIANT_BOOL, VARIANT_BOOL, IGeoDataset** out) override {
    return Refuse("Extract values to points", out);
  }
  HRESULT Sample(IGeoDataset*, IGeoDataset*, LONG, IUnknown*, VARIANT_BOOL, ITable** out) override {
    return Refuse("Sample", out);
  }
  HRESULT SampleWithProperties(IGeoDataset*, IGeoDataset*, LONG, IUnknown*, VARIANT_BOOL, IUnknown*,
                               ITable** out) override {
    return Refuse("Sample with properties", out);
  }
  HRESULT ExtractMultiValuesToPoints(IUnknown*, IUnknown*, IUnknown*, IArray*, IArray*, VARIANT_BOOL,
                                     IUnknown** out) override {
    return Refuse("Extract multi values to points", out);
  }
};

}  // namespace

bool RegisterExtractionOps() {
  static const bool done = RegisterHostClass(CLSID_RasterExtractionOp, Creator<ExtractionOpObj>());
  return done;
}

}  // namespace quor::raster
