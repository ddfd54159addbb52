// Helpers of the raster tool base for tools that read feature inputs and
// write raster outputs: field domains, z-awareness of features, the
// datastore of an output raster.
#include "platform/toolwright/raster_func_base.h"

#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"

#include <filesystem>
#include <system_error>

using quor::ComPtr;
using quor::host::As;

namespace {

// The failure of a path that does not lead anywhere.
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003);

// Fails when the value is no data element, or when its path is empty or does not convert to UTF-8.
// *path is written only on success.
bool PathOfValue(IGPValue* value, std::string* path) {
  auto de = As<IDataElement>(value);
  if (!de) return false;
  BString p;
  if (FAILED(de->get_CatalogPath(p.put()))) return false;
  auto utf8 = quor::WideToUtf8(p.view());
  if (!utf8 || utf8->empty()) return false;
  *path = *utf8;
  return true;
}

}  // namespace

HRESULT GPRasterFuncBase::SetFieldDomainImpl(IGPFieldDomain* domain, VARIANT_BOOL withText) {
  if (!domain) return E_POINTER;
  // Types left from an earlier call are cleared first, so the outcome depends on withText alone.
  // If an AddType fails, the domain stays partly filled.
  HRESULT hr = domain->RemoveAllTypes();
  if (FAILED(hr)) return hr;
  for (int32_t type : {quorFieldTypeSmallInteger, quorFieldTypeInteger, quorFieldTypeSingle, quorFieldTypeDouble})
    if (FAILED(hr = domain->AddType(type))) return hr;
  return withText ? domain->AddType(quorFieldTypeString) : S_OK;
}

HRESULT GPRasterFuncBase::HasZs(IGPValue* value, VARIANT_BOOL* hasZ) {
  if (!hasZ) return E_POINTER;
  *hasZ = VARIANT_FALSE;
  std::string path;
  if (!PathOfValue(value, &path)) return E_INVALIDARG;
  ComPtr<IFeatureClass> fc;
  HRESULT hr = quor::data::OpenFeatureClass(path, fc.put());
  if (FAILED(hr)) return hr;
  BString shapeName;
  LONG index = -1;
  ComPtr<IFields> fields;
  ComPtr<IField> shape;
  ComPtr<IGeometryDef> def;
  if (FAILED(hr = fc->get_ShapeFieldName(shapeName.put())) || FAILED(hr = fc->get_Fields(fields.put())) ||
      FAILED(hr = fields->FindField(shapeName, &index)))
    return hr;
  if (index < 0) return E_FAIL;
  if (FAILED(hr = fields->get_Field(index, shape.put())) || FAILED(hr = shape->get_GeometryDef(def.put()))) return hr;
  if (!def) return E_FAIL;
  // Read into a local, so *hasZ stays VARIANT_FALSE on every failure and any nonzero answer
  // becomes exactly VARIANT_TRUE.
  VARIANT_BOOL z = VARIANT_FALSE;
  if (FAILED(hr = def->get_HasZ(&z))) return hr;
  *hasZ = z ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT GPRasterFuncBase::ValidateRasterDatastoreExistence(int32_t index, IGPValue* value, BSTR* note) {
  if (!note) return E_POINTER;
  *note = nullptr;
  // S_FALSE means there was nothing to check. The range test has to come before records_ is
  // indexed.
  if (index < 0 || index >= recordCount_ || records_[index].direction != 1) return S_FALSE;
  std::string path;
  if (!PathOfValue(value, &path)) return S_FALSE;
  if (path.rfind("memory/", 0) == 0) return S_OK;
  // "<file>.gpkg/<layer>" goes into the GeoPackage, which lies in a folder.
  std::string store = path;
  // Lower-casing ASCII byte by byte keeps the length, so an offset found here also fits path. For
  // "/data/Out.GPKG/roads" the match is at 9, store becomes the first 14 characters,
  // "/data/Out.GPKG", and the folder is "/data".
  std::string lower;
  for (char c : path) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (size_t at = lower.find(".gpkg/"); at != std::string::npos) store = path.substr(0, at + 5);
  std::filesystem::path folder = std::filesystem::path(store).parent_path();
  // A bare name such as "out.tif" has no parent, so the current directory is tested.
  if (folder.empty()) folder = ".";
  // With an error_code the test does not throw; a folder that cannot be examined counts as not
  // found.
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) ? S_OK : kPathNotFound;
}
