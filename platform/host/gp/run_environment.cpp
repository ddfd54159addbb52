// The analysis environment a run's settings make, and the layer lookup of
// the environment manager.
#include "platform/host/gp/run_environment.h"

#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <filesystem>

namespace quor::host {

namespace {

// The setting's value, or null when it is missing or empty.
ComPtr<IGPValue> SettingValue(IGPEnvironmentManager* settings, const wchar_t* name) {
  ComPtr<IGPEnvironment> e;
  if (!settings || settings->FindEnvironment(BString(name), e.put()) != S_OK || !e) return nullptr;
  ComPtr<IGPValue> v;
  if (FAILED(e->get_Value(v.put())) || !v) return nullptr;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(v->IsEmpty(&empty)) || empty) return nullptr;
  return v;
}

HRESULT Refuse(std::wstring* error, const std::wstring& why) {
  if (error) *error = why;
  return E_INVALIDARG;
}

// A raster setting opened as a dataset.
HRESULT OpenSettingRaster(const wchar_t* name, const String& path, ComPtr<IRasterDataset>* ds, std::wstring* error) {
  auto utf8 = path.ToUtf8();
  if (!utf8 || utf8->empty() || FAILED(data::OpenRasterDataset(*utf8, false, ds->put())) || !*ds)
    return Refuse(error, std::wstring(L"The ") + name + L" setting " + path.str() + L" does not open as a raster.");
  return S_OK;
}

class LayerLookup final : public Object<LayerLookup, IGPLayerLookup> {
 public:
  explicit LayerLookup(IGPEnvironmentManager* settings) : settings_(settings) {}

  HRESULT FindLayer(BSTR name, IUnknown** layer) override {
    if (!layer) return E_POINTER;
    *layer = nullptr;
    String text(name ? std::wstring(name, SysStringLen(name)) : std::wstring());
    text.Trim();
    if (text.IsEmpty()) return S_FALSE;
    std::filesystem::path path(text.str());
    if (path.is_relative()) {
      if (auto ws = SettingValue(settings_.get(), L"workspace"))
        path = std::filesystem::path(ValueText(ws.get()).str()) / path;
    }
    String resolved(path.wstring());
    auto utf8 = resolved.ToUtf8();
    ComPtr<IRasterDataset> ds;
    if (!utf8 || FAILED(data::OpenRasterDataset(*utf8, false, ds.put())) || !ds) return S_FALSE;
    auto value = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), resolved.c_str());
    if (!value) return S_FALSE;
    *layer = value.Detach();
    return S_OK;
  }

 private:
  ComPtr<IGPEnvironmentManager> settings_;
};

}  // namespace

HRESULT AnalysisEnvironmentOf(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment** env,
                              std::wstring* error) {
  if (!env) return E_POINTER;
  *env = nullptr;
  ComPtr<IRasterAnalysisEnvironment> made;
  HRESULT hr = data::CreateAnalysisEnvironment(made.put());
  if (FAILED(hr)) return hr;

  // The output reference first: a given extent is read in it.
  if (auto v = SettingValue(settings, L"outputCoordinateSystem")) {
    String text = ValueText(v.get());
    auto utf8 = text.ToUtf8();
    ComPtr<ISpatialReference> sr;
    if (!utf8 || FAILED(data::CreateSpatialReference(*utf8, sr.put())) || !sr)
      return Refuse(error, L"The outputCoordinateSystem setting " + text.str() + L" is no coordinate system.");
    made->putref_OutSpatialReference(sr.get());
  }

  if (auto v = SettingValue(settings, L"cellSize")) {
    String text = ValueText(v.get());
    text.Trim();
    if (text.CompareNoCase(L"MAXOF") == 0 || text.CompareNoCase(L"MINOF") == 0) {
      hr = made->SetCellSize(text.CompareNoCase(L"MAXOF") == 0 ? quorRasterEnvMaxOf : quorRasterEnvMinOf, nullptr);
    } else if (text.IsDouble()) {
      Variant size(text.AsDouble());
      hr = made->SetCellSize(quorRasterEnvValue, &size);
    } else {
      ComPtr<IRasterDataset> ds;
      if (FAILED(hr = OpenSettingRaster(L"cellSize", text, &ds, error))) return hr;
      Variant source(static_cast<IUnknown*>(ds.get()));
      hr = made->SetCellSize(quorRasterEnvValue, &source);
    }
    if (FAILED(hr)) return Refuse(error, L"The cellSize setting " + text.str() + L" is no cell size.");
  }

  if (auto v = SettingValue(settings, L"extent")) {
    WKSEnvelope e;
    auto envelope = As<IGPEnvelopeValue>(v.get());
    if (!envelope || envelope->GetEnvelope(&e) != S_OK || e.IsEmpty())
      return Refuse(error, L"The extent setting " + ValueText(v.get()).str() + L" is no extent.");
    ComPtr<IEnvelope> box;
    data::Box b{e.XMin, e.YMin, e.XMax, e.YMax, false};
    if (FAILED(hr = data::CreateEnvelope(b, nullptr, box.put()))) return hr;
    Variant given(static_cast<IUnknown*>(box.get()));
    Variant noSnap;
    if (FAILED(made->SetExtent(quorRasterEnvValue, &given, &noSnap)))
      return Refuse(error, L"The extent setting " + ValueText(v.get()).str() + L" is no extent.");
  }

  // Snap raster and mask: a setting that does not open fails the run rather
  // than leaving an output on a grid or with cells the user did not ask for.
  if (auto v = SettingValue(settings, L"snapRaster")) {
    ComPtr<IRasterDataset> ds;
    if (FAILED(hr = OpenSettingRaster(L"snapRaster", ValueText(v.get()), &ds, error))) return hr;
    if (FAILED(made->putref_SnapRaster(ds.get())))
      return Refuse(error, L"The snapRaster setting " + ValueText(v.get()).str() + L" is no raster.");
  }
  if (auto v = SettingValue(settings, L"mask")) {
    ComPtr<IRasterDataset> ds;
    if (FAILED(hr = OpenSettingRaster(L"mask", ValueText(v.get()), &ds, error))) return hr;
    if (FAILED(made->putref_Mask(ds.get())))
      return Refuse(error, L"The mask setting " + ValueText(v.get()).str() + L" is no raster.");
  }
  *env = made.Detach();
  return S_OK;
}

ComPtr<IGPLayerLookup> MakeLayerLookup(IGPEnvironmentManager* settings) {
  return ComPtr<IGPLayerLookup>(static_cast<IGPLayerLookup*>(LayerLookup::Make(settings).get()));
}

}  // namespace quor::host
