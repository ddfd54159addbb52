/*
 * Implements the tool base's default answers and the static helpers that tools call on the host's
 * value array. The helpers that unpack a value share UnpackGPValue, which hides whether a slot
 * holds a parameter or a bare value; run settings are read through Setting. For an output, a tool
 * can have GenerateDefaultOutputPath fill an empty path, QualifyOutputDataElement make it
 * absolute, DeleteOutput clear the way and SaveRasterAsRasterDataset write the raster. The helpers
 * keep no state between calls, and failed deletes and saves can also add a host message.
 */
#include "platform/toolwright/function_base.h"

#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/name.h"

#include <cctype>
#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;

namespace {

// Null covers a missing array, a bad position and a slot that holds a bare value. The altered flag
// therefore works only for parameter objects: otherwise GetAltered gives false and PutAltered
// E_INVALIDARG.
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

// Starts from true, so a null value and an IsEmpty call that fails without writing both count as
// empty.
bool Empty(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  if (v) v->IsEmpty(&e);
  return e != VARIANT_FALSE;
}

// The folder of the first output parameter other than skip that names a
// path; empty when none does.
std::filesystem::path FirstOutputFolder(IArray* values, int32_t skip) {
  int32_t count = 0;
  if (!values || FAILED(values->get_Count(&count))) return {};
  for (int32_t i = 0; i < count; ++i) {
    auto p = ParamAt(values, i);
    int32_t direction = 0;
    // The parameter being filled is skipped by position, and one whose direction cannot be read is
    // passed over without ending the search.
    if (i == skip || !p || FAILED(p->get_Direction(&direction)) || direction != 1) continue;
    ComPtr<IGPValue> v;
    p->get_Value(v.put());
    if (Empty(v.get())) continue;
    const std::filesystem::path path = quor::PathOfWide(quor::host::ValueText(v.get()).str());
    if (!path.empty()) return path.parent_path();
  }
  return {};
}

}  // namespace

// The name object is built once and shared: get_FullName hands each caller its own reference to
// it.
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

// S_OK guarantees a non-null value, which callers rely on when they use it unchecked. It does not
// mean that the value is filled in: a parameter holding a blank value gives S_OK with the flag at
// VARIANT_FALSE.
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
  // S_FALSE would pass a FAILED test with no element to use, so it becomes E_INVALIDARG; success
  // here comes with an element.
  if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
  auto de = As<IDataElement>(v.get());
  if (!de) return E_NOINTERFACE;
  *element = de.Detach();
  return S_OK;
}

// On true the caller owns the text and frees it with SysFreeString. False means a missing value or
// a failed read.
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
  // A parameter object stays in its slot and takes the new value; a slot of any other kind is
  // itself replaced by the value.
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
  // Without a manager overwriting is off, so DeleteOutput called with this result refuses to
  // remove an existing output.
  VARIANT_BOOL o = VARIANT_FALSE;
  if (env) env->get_OverwriteOutput(&o);
  return o;
}

// Sorts the path into three cases: one layer in a GeoPackage, a whole GeoPackage, and any other
// file. An output that does not exist gives S_OK, so a tool can call this without checking first.
// With overwrite off, an existing output gives E_FAIL with message 258 and nothing is deleted.
HRESULT GPFunctionBase::DeleteOutput(IDataElement* output, VARIANT_BOOL overwrite, IGPUtilities*,
                                     IGPMessages* messages) {
  if (!output) return E_POINTER;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8) return E_INVALIDARG;
  auto fail = [&](const std::string& why) {
    if (messages) {
      std::wstring text = quor::host::HostMessage(258);
      if (!why.empty()) text += L" " + quor::FromUtf8Lossy(why);
      messages->AddError(258, BString(text.c_str()));
    }
    return E_FAIL;
  };
  std::error_code ec;
  std::string lower = *utf8;
  // Lowering byte by byte keeps the length, so offsets found in the copy also hold in the original
  // path. The unsigned char cast is needed because tolower is undefined for negative values, which
  // UTF-8 bytes above 127 can become.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Only the output goes: a layer of a GeoPackage alone, never the file with
  // the user's other layers; a dataset with the files GDAL lists for it (a
  // shapefile's companions, a raster's statistics, overviews and world
  // file), never another file that merely shares its name.
  const size_t layerAt = lower.rfind(".gpkg/");
  const bool wholeGeoPackage = layerAt == std::string::npos && lower.size() > 5 &&
                               lower.compare(lower.size() - 5, 5, ".gpkg") == 0;
  if (layerAt != std::string::npos || wholeGeoPackage) {
    // For d/a.gpkg/roads layerAt is 3, and the first 3 + 5 = 8 characters, d/a.gpkg, are the file.
    const std::string file = layerAt == std::string::npos ? *utf8 : utf8->substr(0, layerAt + 5);
    if (!std::filesystem::is_regular_file(file, ec)) return S_OK;
    ComPtr<IWorkspace> ws;
    std::string name;
    // A GeoPackage named whole is the output only while it holds one layer.
    if (FAILED(quor::data::OpenWorkspaceOfPath(*utf8, ws.put(), &name)) || !ws)
      return wholeGeoPackage ? fail(quor::data::LastErrorMessage()) : S_OK;
    if (wholeGeoPackage) {
      // The workspace was opened only as a check; it is released here so that it does not hold the
      // file open during the delete.
      ws = nullptr;
      if (!overwrite) return fail("");
      return FAILED(quor::data::DeleteDatasetFiles(file)) ? fail(quor::data::LastErrorMessage()) : S_OK;
    }
    ComPtr<IFeatureWorkspace> features = As<IFeatureWorkspace>(ws.get());
    ComPtr<ITable> table;
    if (!features || FAILED(features->OpenTable(BString(quor::FromUtf8Lossy(name).c_str()), table.put())) || !table)
      return S_OK;  // no such layer: nothing to remove
    if (!overwrite) return fail("");
    auto dataset = As<IDataset>(table.get());
    if (!dataset || FAILED(dataset->Delete())) return fail(quor::data::LastErrorMessage());
    return S_OK;
  }
  std::filesystem::path p(*utf8);
  if (!std::filesystem::exists(p, ec)) return S_OK;
  if (!overwrite) return fail("");
  if (!std::filesystem::is_regular_file(p, ec)) return fail("It is not a file.");
  // Whether the output is a raster must be found out while the file still exists. The inner scope
  // releases the dataset again before the files are deleted.
  bool raster = false;
  {
    ComPtr<IRasterDataset> opened;
    raster = SUCCEEDED(quor::data::OpenRasterDataset(*utf8, false, opened.put())) && opened;
  }
  if (FAILED(quor::data::DeleteDatasetFiles(*utf8))) return fail(quor::data::LastErrorMessage());
  // A raster's world file, which GDAL lists only when it reads from it.
  const std::string ext = p.extension().string();
  // The extension includes its dot, so .tif gives the candidates .tfw, .tifw and .wld. The length
  // test asks for at least two characters after the dot. A candidate that does not exist is no
  // error.
  if (raster && ext.size() >= 3)
    for (const std::string& world : {std::string(".") + ext[1] + ext.back() + "w", ext + "w", std::string(".wld")}) {
      std::filesystem::path w = p;
      w.replace_extension(world);
      if (w != p) std::filesystem::remove(w, ec);
    }
  // A file that is still there counts as a failure even when the delete reported success.
  return std::filesystem::exists(p, ec) ? fail("") : S_OK;
}

// Asks the tracker once whether to go on; without a tracker the start cannot be cancelled here.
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
  const std::filesystem::path p = quor::PathOfWide(path.view());
  // Empty and absolute paths are left alone. With the workspace C:/work, out.tif becomes out.tif
  // inside C:/work; with no workspace text the process's current folder is the base.
  if (p.empty() || p.is_absolute()) return S_OK;
  String ws = quor::host::ValueText(Setting(env, GPEnvConstants::c_workspace).get());
  std::filesystem::path base = ws.IsEmpty() ? std::filesystem::current_path() : quor::PathOfWide(ws.str());
  return de->put_CatalogPath(BString(quor::WideOfPath(base / p).c_str()));
}

HRESULT GPFunctionBase::ReplaceBadParameter(IGPMessages* messages, int32_t position, int32_t type, int32_t code,
                                            const wchar_t* text) {
  if (!messages) return E_POINTER;
  std::wstring t = text && *text ? text : quor::host::HostMessage(code);
  auto m = quor::host::MakeMessage(type, code, t.c_str());
  int32_t n = 0;
  messages->get_Count(&n);
  // Messages are taken to line up with the parameters by position. With 3 messages, positions 0 to
  // 2 are replaced, while 3 or -1 adds the message at the end.
  return position >= 0 && position < n ? messages->Replace(position, m.get()) : messages->Add(m.get());
}

HRESULT GPFunctionBase::DecodeTableView(IGPValue* value, IGPUtilities*, IUnknown** table, IUnknown** filter) {
  if (!table) return E_POINTER;
  *table = nullptr;
  if (filter) *filter = nullptr;
  if (!value) return E_POINTER;
  // A value that holds a table object is that table.
  if (auto held = As<ITable>(value)) {
    *table = ComPtr<IUnknown>(held.get()).Detach();
    return S_OK;
  }
  // Otherwise the table at its path: a shapefile or dBASE file, a layer of
  // a GeoPackage ("<file>.gpkg/<layer>") or a GeoPackage of one layer.
  std::wstring path;
  // The catalog path is preferred; the value's text is used only when there is no data element or
  // its path is empty.
  if (auto element = As<IDataElement>(value)) {
    BString p;
    element->get_CatalogPath(p.put());
    path = std::wstring(p.view());
  }
  if (path.empty()) path = quor::host::ValueText(value).str();
  auto utf8 = quor::WideToUtf8(path);
  if (!utf8 || utf8->empty()) return quor::data::Fail(E_INVALIDARG, "The value names no table");
  // Kept local until the filter exists too, so a failure in either step hands out neither object.
  ComPtr<ITable> opened;
  HRESULT hr = quor::data::OpenTable(*utf8, opened.put());
  if (FAILED(hr)) return hr;
  // Values here carry no selection and no definition query: the view is
  // the whole table, and the filter handed out (when asked for) selects
  // every row.
  if (filter) {
    ComPtr<IQueryFilter> all;
    hr = quor::data::CreateQueryFilter("", all.put());
    if (FAILED(hr)) return hr;
    *filter = ComPtr<IUnknown>(all.get()).Detach();
  }
  *table = ComPtr<IUnknown>(opened.get()).Detach();
  return S_OK;
}

// An output that is already named, or an input not yet given, is no error: S_FALSE says that
// nothing was written.
HRESULT GPFunctionBase::GenerateDefaultOutputPath(IGPEnvironmentManager* env, IGPFunction* tool, IArray* values,
                                                  IArray*, IGPMessages*, int32_t outputPosition, int32_t inputPosition,
                                                  const wchar_t* extension, int32_t) {
  ComPtr<IGPValue> out, in;
  if (UnpackGPValue(values, outputPosition, out.put()) != S_OK || !Empty(out.get())) return S_FALSE;
  if (UnpackGPValue(values, inputPosition, in.put()) != S_OK || Empty(in.get())) return S_FALSE;
  BString toolName;
  if (tool) tool->get_Name(toolName.put());
  // A default output goes to the workspace setting, else beside the tool's
  // first named output, else where relative names lead; never beside an
  // input, whose folder may be read-only or shared.
  String ws = quor::host::ValueText(Setting(env, GPEnvConstants::c_workspace).get());
  const std::filesystem::path inPath = quor::PathOfWide(quor::host::ValueText(in.get()).str());
  std::filesystem::path dir = ws.IsEmpty() ? FirstOutputFolder(values, outputPosition) : quor::PathOfWide(ws.str());
  // Without an extension a table output is a dBASE file, anything else a GeoTIFF.
  BString elementType;
  if (auto element = As<IDataElement>(out.get())) element->get_Type(elementType.put());
  const wchar_t* byKind = String(elementType.c_str()).CompareNoCase(L"Table") == 0 ? L".dbf" : L".tif";
  std::wstring ext = extension && *extension ? std::wstring(L".") + extension : byKind;
  std::error_code ec;
  // Takes the first free number. For the input dem.tif, a tool named Slope and the extension .tif
  // this is dem_Slope1.tif, or dem_Slope2.tif when the first exists. If all numbers up to 9999 are
  // taken, the output stays empty and the call fails.
  for (int n = 1; n < 10000; ++n) {
    const auto candidate =
        dir / quor::PathOfWide(quor::WideOfPath(inPath.stem()) + L"_" + toolName.c_str() + std::to_wstring(n) + ext);
    if (!std::filesystem::exists(candidate, ec)) return out->SetAsText(BString(quor::WideOfPath(candidate).c_str()));
  }
  return E_FAIL;
}

// The extent, spatial reference, snap raster, no-data and flag arguments are not used here, so a
// tool must have applied such settings to the raster before the call.
HRESULT GPFunctionBase::SaveRasterAsRasterDataset(IGPUtilities*, IGPEnvironmentManager*, IDataElement* output,
                                                  IUnknown* raster, const WKSEnvelope*, IUnknown*, IUnknown*,
                                                  const wchar_t*, int32_t, IGPMessages* messages, ITrackCancel* tracker) {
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
  // The callback turns the tracker's answer round: it gives true once Continue writes
  // VARIANT_FALSE, and stays false without a tracker.
  HRESULT hr = quor::data::SaveRaster(r.get(), *utf8, "", saved.put(), [tracker] {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    if (tracker) tracker->Continue(&goOn);
    return goOn == VARIANT_FALSE;
  });
  // A cancelled save returns without an error message; other failures add message 229 with the
  // path.
  if (hr == E_ABORT) return hr;
  if (FAILED(hr) && messages)
    messages->AddError(229, BString(quor::host::HostMessage(229, {std::wstring(path.view())}).c_str()));
  return hr;
}
