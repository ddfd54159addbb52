#include "platform/toolwright/analysis_settings.h"

#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/toolwright/constants.h"

#include <vector>

namespace quor::toolwright {

namespace {

// The settings manager seen through the names the run environment is to
// take here: the cell size and mask go their own way.
class SettingsView final : public host::Object<SettingsView, IGPEnvironmentManager> {
 public:
  explicit SettingsView(IGPEnvironmentManager* all) {
    for (const wchar_t* name :
         {GPEnvConstants::c_outputCoordinateSystem, GPEnvConstants::c_extent, GPEnvConstants::c_snapRaster}) {
      ComPtr<IGPEnvironment> e;
      if (all->FindEnvironment(BString(name), e.put()) == S_OK && e) kept_.push_back(e);
    }
  }
  HRESULT FindEnvironment(BSTR name, IGPEnvironment** env) override {
    if (!env) return E_POINTER;
    *env = nullptr;
    for (auto& e : kept_) {
      BString n;
      e->get_Name(n.put());
      if (n.CompareNoCase(name) == 0) {
        *env = ComPtr<IGPEnvironment>(e).Detach();
        return S_OK;
      }
    }
    return S_FALSE;
  }
  HRESULT get_Count(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(kept_.size());
    return S_OK;
  }
  HRESULT GetEnvironment(int32_t index, IGPEnvironment** env) override {
    if (!env) return E_POINTER;
    *env = nullptr;
    if (index < 0 || index >= static_cast<int32_t>(kept_.size())) return E_INVALIDARG;
    *env = ComPtr<IGPEnvironment>(kept_[index]).Detach();
    return S_OK;
  }
  HRESULT get_OverwriteOutput(VARIANT_BOOL* o) override { return o ? (*o = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_OverwriteOutput(VARIANT_BOOL) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<IGPEnvironment>> kept_;
};

// The mask setting's text, empty when it is not set.
String MaskText(IGPEnvironmentManager* settings) {
  ComPtr<IGPEnvironment> e;
  if (settings->FindEnvironment(BString(GPEnvConstants::c_mask), e.put()) != S_OK || !e) return String();
  ComPtr<IGPValue> v;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(e->get_Value(v.put())) || !v || FAILED(v->IsEmpty(&empty)) || empty) return String();
  String text = host::ValueText(v.get());
  text.Trim();
  return text;
}

HRESULT Refuse(std::wstring* error, const std::wstring& why) {
  if (error) *error = why;
  return E_INVALIDARG;
}

}  // namespace

HRESULT ApplyAnalysisSettings(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment* analysis,
                              std::wstring* error) {
  if (!analysis) return E_POINTER;
  if (!settings) return S_OK;
  // Every setting is read before any is applied, so a refused one leaves
  // the environment as it was.
  ComPtr<IRasterAnalysisEnvironment> run;
  std::wstring why;
  HRESULT hr = host::AnalysisEnvironmentOf(SettingsView::Make(settings).get(), run.put(), &why);
  if (FAILED(hr) || !run) return Refuse(error, why.empty() ? L"The environment settings cannot be applied." : why);

  ComPtr<IRasterDataset> mask;
  String maskText = MaskText(settings);
  if (!maskText.IsEmpty()) {
    auto utf8 = maskText.ToUtf8();
    ComPtr<IFeatureClass> features;
    if (!utf8 || (FAILED(data::OpenRasterDataset(*utf8, false, mask.put())) &&
                  FAILED(data::OpenFeatureClass(*utf8, features.put()))))
      return Refuse(error, L"The mask setting " + maskText.str() + L" does not open as a raster or feature class.");
  }

  ComPtr<ISpatialReference> sr;
  run->get_OutSpatialReference(sr.put());
  if (sr && FAILED(hr = analysis->putref_OutSpatialReference(sr.get()))) return hr;
  LONG type = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent;
  if (SUCCEEDED(run->GetExtent(&type, extent.put())) && type == quorRasterEnvValue && extent) {
    Variant given(static_cast<IUnknown*>(extent.get()));
    Variant noSnap;
    if (FAILED(hr = analysis->SetExtent(quorRasterEnvValue, &given, &noSnap))) return hr;
  }
  ComPtr<IUnknown> snap;
  run->get_SnapRaster(snap.put());
  if (snap && FAILED(hr = analysis->putref_SnapRaster(snap.get()))) return hr;
  if (mask && FAILED(hr = analysis->putref_Mask(mask.get()))) return hr;
  return S_OK;
}

bool FillExtentFromSettings(IRasterAnalysisEnvironment* analysis, IGPValue* value) {
  auto envelope = host::As<IGPEnvelopeValue>(value);
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (!analysis || !envelope || FAILED(value->IsEmpty(&empty)) || !empty) return false;
  LONG type = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent;
  if (FAILED(analysis->GetExtent(&type, extent.put())) || type != quorRasterEnvValue || !extent) return false;
  data::Box b = data::BoxOf(extent.get());
  if (b.empty) return false;
  return SUCCEEDED(envelope->SetEnvelope(WKSEnvelope{b.xmin, b.ymin, b.xmax, b.ymax}));
}

}  // namespace quor::toolwright
