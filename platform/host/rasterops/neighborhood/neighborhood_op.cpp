// The neighbourhood operator and the neighbourhood object as host classes.
// Focal and block statistics are real; filter, focal flow and the point and
// line statistics are not provided yet.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/neighborhood/focal.h"
#include "platform/host/rasterops/op_base.h"

namespace quor::raster {

Neighborhood NeighborhoodOfObject(IUnknown* object) {
  if (!object) return Neighborhood{};  // a 3 x 3 rectangle
  auto n = ComPtr<IUnknown>(object).As<IRasterNeighborhood>();
  if (!n) throw OpError(E_INVALIDARG, "The neighborhood argument is not a neighborhood.");
  BSTR text = nullptr;
  n->get_Text(&text);
  std::string utf8;
  try {
    utf8 = ops::Narrow(text);
  } catch (...) {
    SysFreeString(text);
    throw;
  }
  SysFreeString(text);
  return Neighborhood::Parse(utf8);
}

namespace {

using namespace ops;

class RasterNeighborhoodObj final : public ComObject<IRasterNeighborhood> {
 public:
  HRESULT put_Text(BSTR text) override {
    text_ = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    try {
      type_ = static_cast<LONG>(Neighborhood::Parse(Narrow(text)).kind);
      return S_OK;
    } catch (const OpError& e) {
      type_ = 0;
      data::Fail(e.hr(), e.what());
      return e.hr();
    }
  }
  HRESULT get_Text(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(text_.c_str());
    return S_OK;
  }
  HRESULT get_Type(LONG* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }

 private:
  std::wstring text_ = L"Rectangle 3 3 CELL";
  LONG type_ = 1;
};

class NeighborhoodOpObj final : public ComObject<INeighborhoodOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT BlockStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood, VARIANT_BOOL ignoreNoData,
                          IGeoDataset** out) override {
    return Statistics(&raster::BlockStatistics, raster, statistic, neighborhood, ignoreNoData, out);
  }
  HRESULT Filter(IGeoDataset*, LONG, VARIANT_BOOL, IGeoDataset** out) override { return Refuse("Filter", out); }
  HRESULT FocalStatistics(IGeoDataset* raster, LONG statistic, IUnknown* neighborhood, VARIANT_BOOL ignoreNoData,
                          IGeoDataset** out) override {
    return Statistics(&raster::FocalStatistics, raster, statistic, neighborhood, ignoreNoData, out);
  }
  HRESULT FocalFlow(IGeoDataset*, VARIANT*, IGeoDataset** out) override { return Refuse("Focal flow", out); }
  HRESULT PointStatistics(IUnknown*, LONG, IUnknown*, IGeoDataset** out) override {
    return Refuse("Point statistics", out);
  }
  HRESULT LineStatistics(IUnknown*, LONG, double, IGeoDataset** out) override {
    return Refuse("Line statistics", out);
  }

 private:
  using Operation = OpResult (*)(const Operand&, const Neighborhood&, int32_t, bool, const OutputTarget&,
                                 const RunOptions&);
  HRESULT Statistics(Operation operation, IGeoDataset* raster, LONG statistic, IUnknown* neighborhood,
                     VARIANT_BOOL ignoreNoData, IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      const Neighborhood n = NeighborhoodOfObject(neighborhood);
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      operation(ops[0], n, statistic, ignoreNoData != VARIANT_FALSE, t, o);
    });
  }
};

}  // namespace

bool RegisterNeighborhoodOps() {
  static const bool done = RegisterHostClass(CLSID_RasterNeighborhoodOp, Creator<NeighborhoodOpObj>()) &&
                           RegisterHostClass(CLSID_RasterNeighborhood, Creator<RasterNeighborhoodObj>());
  return done;
}

bool RegisterCatalogueOpClasses() {
  static const bool done = RegisterNeighborhoodOps() && RegisterNeighborhoodValueType() && RegisterGeneralizeOps() &&
                           RegisterHydrologyOps() && RegisterPendingFamilyOps();
  return done;
}

namespace {
const bool kRegistered = RegisterCatalogueOpClasses();
}  // namespace

}  // namespace quor::raster
