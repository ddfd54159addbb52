#include "platform/toolwright/function_base.h"

#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/name.h"

#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;

namespace {

ComPtr<IGPParameter> ParamAt(IArray* values, int32_t index) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put()))) return nullptr;
  return As<IGPParameter>(e.get());
}

ComPtr<IGPValue> Setting(IGPEnvironmentManager* env, const wchar_t* name) {
  ComPtr<IGPEnvironment> e;
  if (!env || env->FindEnvironment(BString(name), e.put()) != S_OK) return nullptr;
  ComPtr<IGPValue> v;
  e->get_Value(v.put());
  return v;
}

bool Empty(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  if (v) v->IsEmpty(&e);
  return e != VARIANT_FALSE;
}

}  // namespace

GPFunctionBase::GPFunctionBase(const BString& toolName, REFGUID toolGuid)
    : GPFunctionDefaults(toolName), toolGuid_(toolGuid), name_(MakeToolName(toolName.c_str(), toolName.c_str())) {}

GPFunctionBase::~GPFunctionBase() = default;

HRESULT GPFunctionBase::get_DisplayName(BSTR* name) { return get_Name(name); }
HRESULT GPFunctionBase::get_FullName(IGPName** name) {
  if (!name) return E_POINTER;
  *name = ComPtr<IGPName>(name_).Detach();
  return S_OK;
}
HRESULT GPFunctionBase::UpdateParameters(IArray*, IGPEnvironmentManager*) { return S_OK; }
HRESULT GPFunctionBase::UpdateMessages(IArray*, IGPEnvironmentManager*, IGPMessages*) { return S_OK; }

HRESULT GPFunctionBase::UnpackGPValue(IArray* values, int32_t position, IGPValue** value, VARIANT_BOOL* flag) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (flag) *flag = VARIANT_FALSE;
  if (!values) return E_POINTER;
  ComPtr<IUnknown> e;
  HRESULT hr = values->get_Element(position, e.put());
  if (FAILED(hr)) return hr;
  if (!e) return S_FALSE;
  if (auto p = As<IGPParameter>(e.get())) {
    hr = p->get_Value(value);
  } else if (auto v = As<IGPValue>(e.get())) {
    *value = v.Detach();
    hr = S_OK;
  } else {
    return E_INVALIDARG;
  }
  if (flag) *flag = Empty(*value) ? VARIANT_FALSE : VARIANT_TRUE;
  return *value ? hr : S_FALSE;
}

HRESULT GPFunctionBase::UnpackDataElement(IArray* values, int32_t position, IDataElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  ComPtr<IGPValue> v;
  HRESULT hr = UnpackGPValue(values, position, v.put());
  if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
  auto de = As<IDataElement>(v.get());
  if (!de) return E_NOINTERFACE;
  *element = de.Detach();
  return S_OK;
}

bool GPFunctionBase::GetBSTRValue(IArray* values, int32_t position, BSTR* text) {
  if (!text) return false;
  *text = nullptr;
  ComPtr<IGPValue> v;
  if (UnpackGPValue(values, position, v.put()) != S_OK) return false;
  return SUCCEEDED(v->GetAsText(text));
}

HRESULT GPFunctionBase::PackGPValue(IGPValue* value, IArray* values, int32_t position) {
  if (!values) return E_POINTER;
  ComPtr<IUnknown> e;
  HRESULT hr = values->get_Element(position, e.put());
  if (FAILED(hr)) return hr;
  if (auto edit = As<IGPParameterEdit>(e.get())) return edit->put_Value(value);
  return values->Replace(position, value);
}

bool GPFunctionBase::GetAltered(IArray* values, int32_t position) {
  auto p = ParamAt(values, position);
  VARIANT_BOOL a = VARIANT_FALSE;
  if (p) p->get_Altered(&a);
  return a != VARIANT_FALSE;
}

HRESULT GPFunctionBase::PutAltered(IArray* values, int32_t position, bool altered) {
  auto p = ParamAt(values, position);
  if (!p) return E_INVALIDARG;
  return p->put_Altered(altered ? VARIANT_TRUE : VARIANT_FALSE);
}

VARIANT_BOOL GPFunctionBase::GetOverwriteOutputs(IGPEnvironmentManager* env) {
  VARIANT_BOOL o = VARIANT_FALSE;
  if (env) env->get_OverwriteOutput(&o);
  return o;
}

HRESULT GPFunctionBase::DeleteOutput(IDataElement* output, VARIANT_BOOL overwrite, IGPUtilities*,
                                     IGPMessages* messages) {
  if (!output) return E_POINTER;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8) return E_INVALIDARG;
  std::error_code ec;
  std::filesystem::path p(*utf8);
  if (!std::filesystem::exists(p, ec)) return S_OK;
  auto fail = [&] {
    if (messages) messages->AddError(258, BString(quor::host::HostMessage(258).c_str()));
    return E_FAIL;
  };
  if (!overwrite) return fail();
  // Companion files share the stem (world files, auxiliary statistics).
  std::filesystem::path dir = p.parent_path().empty() ? "." : p.parent_path();
  std::string stem = p.stem().string();
  for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name == p.filename().string() || (name.rfind(p.filename().string() + ".", 0) == 0) ||
        (entry.path().stem().string() == stem && entry.path().extension() != p.extension() &&
         (entry.path().extension() == ".tfw" || entry.path().extension() == ".aux" ||
          entry.path().extension() == ".xml" || entry.path().extension() == ".ovr")))
      std::filesystem::remove(entry.path(), ec);
  }
  return std::filesystem::exists(p, ec) ? fail() : S_OK;
}

HRESULT GPFunctionBase::DialogStartup(ITrackCancel* tracker, IGPFunction* tool, IGPMessages*) {
  if (!tool) return E_POINTER;
  if (tracker) {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    tracker->Continue(&goOn);
    if (!goOn) return E_ABORT;
  }
  return S_OK;
}

bool GPFunctionBase::GetAOI(IGPEnvironmentManager* env, IUnknown*, WKSEnvelope* extent) {
  if (!extent) return false;
  auto e = As<IGPEnvelopeValue>(Setting(env, GPEnvConstants::c_extent).get());
  if (!e) return false;
  return e->GetEnvelope(extent) == S_OK;
}

String GPFunctionBase::GetOutputSpatialRef(IGPEnvironmentManager* env, bool) {
  return quor::host::ValueText(Setting(env, GPEnvConstants::c_outputCoordinateSystem).get());
}

String GPFunctionBase::GetOutputSnapRaster(IGPEnvironmentManager* env) {
  return quor::host::ValueText(Setting(env, GPEnvConstants::c_snapRaster).get());
}

HRESULT GPFunctionBase::QualifyOutputDataElement(IGPUtilities*, int32_t position, IArray* values,
                                                 IGPEnvironmentManager* env) {
  ComPtr<IDataElement> de;
  HRESULT hr = UnpackDataElement(values, position, de.put());
  if (FAILED(hr)) return hr;
  BString path;
  de->get_CatalogPath(path.put());
  std::filesystem::path p(std::wstring(path.view()));
  if (p.empty() || p.is_absolute()) return S_OK;
  String ws = quor::host::ValueText(Setting(env, GPEnvConstants::c_workspace).get());
  std::filesystem::path base = ws.IsEmpty() ? std::filesystem::current_path() : std::filesystem::path(ws.str());
  return de->put_CatalogPath(BString((base / p).wstring().c_str()));
}

HRESULT GPFunctionBase::ReplaceBadParameter(IGPMessages* messages, int32_t position, int32_t type, int32_t code,
                                            const wchar_t* text) {
  if (!messages) return E_POINTER;
  std::wstring t = text && *text ? text : quor::host::HostMessage(code);
  auto m = quor::host::MakeMessage(type, code, t.c_str());
  int32_t n = 0;
  messages->get_Count(&n);
  return position >= 0 && position < n ? messages->Replace(position, m.get()) : messages->Add(m.get());
}

HRESULT GPFunctionBase::DecodeTableView(IGPValue*, IGPUtilities*, IUnknown** table, IUnknown** filter) {
  if (table) *table = nullptr;
  if (filter) *filter = nullptr;
  return E_NOTIMPL;
}

HRESULT GPFunctionBase::GenerateDefaultOutputPath(IGPEnvironmentManager* env, IGPFunction* tool, IArray* values,
                                                  IArray*, IGPMessages*, int32_t outputPosition, int32_t inputPosition,
                                                  const wchar_t* extension, int32_t) {
  ComPtr<IGPValue> out, in;
  if (UnpackGPValue(values, outputPosition, out.put()) != S_OK || !Empty(out.get())) return S_FALSE;
  if (UnpackGPValue(values, inputPosition, in.put()) != S_OK || Empty(in.get())) return S_FALSE;
  BString toolName;
  if (tool) tool->get_Name(toolName.put());
  String ws = quor::host::ValueText(Setting(env, GPEnvConstants::c_workspace).get());
  std::filesystem::path inPath(quor::host::ValueText(in.get()).str());
  std::filesystem::path dir = ws.IsEmpty() ? inPath.parent_path() : std::filesystem::path(ws.str());
  // Without an extension a table output is a dBASE file, anything else a GeoTIFF.
  BString elementType;
  if (auto element = As<IDataElement>(out.get())) element->get_Type(elementType.put());
  const wchar_t* byKind = String(elementType.c_str()).CompareNoCase(L"Table") == 0 ? L".dbf" : L".tif";
  std::wstring ext = extension && *extension ? std::wstring(L".") + extension : byKind;
  std::error_code ec;
  for (int n = 1; n < 10000; ++n) {
    auto candidate = dir / (inPath.stem().wstring() + L"_" + std::wstring(toolName.c_str()) + std::to_wstring(n) + ext);
    if (!std::filesystem::exists(candidate, ec)) return out->SetAsText(BString(candidate.wstring().c_str()));
  }
  return E_FAIL;
}

HRESULT GPFunctionBase::SaveRasterAsRasterDataset(IGPUtilities*, IGPEnvironmentManager*, IDataElement* output,
                                                  IUnknown* raster, const WKSEnvelope*, IUnknown*, IUnknown*,
                                                  const wchar_t*, int32_t, IGPMessages* messages, ITrackCancel*) {
  if (!output || !raster) return E_POINTER;
  ComPtr<IRaster> r = As<IRaster>(raster);
  if (!r) {
    if (auto rds = As<IRasterDataset>(raster)) rds->CreateDefaultRaster(r.put());
  }
  if (!r) return E_NOINTERFACE;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8 || utf8->empty()) return E_INVALIDARG;
  ComPtr<IRasterDataset> saved;
  HRESULT hr = quor::data::SaveRaster(r.get(), *utf8, "", saved.put());
  if (FAILED(hr) && messages)
    messages->AddError(229, BString(quor::host::HostMessage(229, {std::wstring(path.view())}).c_str()));
  return hr;
}
