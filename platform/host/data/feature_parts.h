#pragma once
// Internal: the pieces the feature code's files share (fields, filters,
// open stores, value conversions) and what the workspaces ask of the
// tables. Not for use outside platform/host/data.
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/object.h"
#include "platform/host/data/package_lock.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace quor::data::feature_parts {

inline BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }
inline std::string Utf8(BSTR b) {
  if (!b) return {};
  auto s = WideToUtf8(b);
  return s ? *s : std::string();
}
inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

inline void EnsureGdal() {
  static bool once = [] {
    GDALAllRegister();
    return true;
  }();
  (void)once;
}

// ---------------------------------------------------------------- fields

class GeometryDefImpl final : public ComObject<IGeometryDef, IGeometryDefEdit> {
 public:
  HRESULT get_GeometryType(int32_t* t) override { return t ? (*t = type_, S_OK) : E_POINTER; }
  HRESULT get_HasZ(VARIANT_BOOL* h) override { return h ? (*h = z_, S_OK) : E_POINTER; }
  HRESULT get_HasM(VARIANT_BOOL* h) override { return h ? (*h = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT put_GeometryType(int32_t t) override {
    if (t < quorGeometryPoint || t > quorGeometryPolygon) return E_INVALIDARG;
    return type_ = t, S_OK;
  }
  HRESULT put_HasZ(VARIANT_BOOL h) override { return z_ = h ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_HasM(VARIANT_BOOL h) override { return h ? E_NOTIMPL : S_OK; }
  HRESULT putref_SpatialReference(ISpatialReference* sr) override { return sr_ = sr, S_OK; }

 private:
  int32_t type_ = quorGeometryNull;
  VARIANT_BOOL z_ = VARIANT_FALSE;
  ComPtr<ISpatialReference> sr_;
};

class FieldImpl final : public ComObject<IFieldEdit> {
 public:
  FieldImpl() { VariantInit(&default_); }
  ~FieldImpl() override { VariantClear(&default_); }
  HRESULT get_Name(BSTR* n) override { return n ? (*n = Bstr(name_), S_OK) : E_POINTER; }
  HRESULT get_AliasName(BSTR* n) override { return n ? (*n = Bstr(alias_.empty() ? name_ : alias_), S_OK) : E_POINTER; }
  HRESULT get_Type(int32_t* t) override { return t ? (*t = type_, S_OK) : E_POINTER; }
  HRESULT get_Length(LONG* v) override { return v ? (*v = length_, S_OK) : E_POINTER; }
  HRESULT get_Precision(LONG* v) override { return v ? (*v = precision_, S_OK) : E_POINTER; }
  HRESULT get_Scale(LONG* v) override { return v ? (*v = scale_, S_OK) : E_POINTER; }
  HRESULT get_IsNullable(VARIANT_BOOL* v) override { return v ? (*v = nullable_, S_OK) : E_POINTER; }
  HRESULT get_Editable(VARIANT_BOOL* v) override {
    return v ? (*v = type_ == quorFieldTypeOID ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER;
  }
  HRESULT get_Required(VARIANT_BOOL* v) override {
    return v ? (*v = (required_ || type_ == quorFieldTypeOID || type_ == quorFieldTypeGeometry) ? VARIANT_TRUE : VARIANT_FALSE, S_OK)
             : E_POINTER;
  }
  HRESULT get_DefaultValue(VARIANT* v) override { return v ? VariantCopy(v, &default_) : E_POINTER; }
  HRESULT get_GeometryDef(IGeometryDef** d) override {
    if (!d) return E_POINTER;
    *d = def_.get();
    if (*d) (*d)->AddRef();
    return S_OK;
  }
  HRESULT get_Domain(IUnknown** d) override { return d ? (*d = nullptr, S_OK) : E_POINTER; }
  HRESULT get_DomainFixed(VARIANT_BOOL* f) override { return f ? (*f = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT CheckValue(VARIANT v, VARIANT_BOOL* ok) override;
  HRESULT get_VarType(VARTYPE* vt) override;
  HRESULT put_Name(BSTR n) override {
    auto s = n ? WideToUtf8(n) : std::optional<std::string>();
    if (!s || s->empty()) return Fail(E_INVALIDARG, "A field name must be non-empty text");
    return name_ = *s, S_OK;
  }
  HRESULT put_AliasName(BSTR n) override { return alias_ = Utf8(n), S_OK; }
  HRESULT put_Length(LONG v) override { return v < 0 ? E_INVALIDARG : (length_ = v, S_OK); }
  HRESULT put_Precision(LONG v) override { return v < 0 ? E_INVALIDARG : (precision_ = v, S_OK); }
  HRESULT put_Type(int32_t t) override {
    if (t < quorFieldTypeSmallInteger || t > quorFieldTypeBlob) return Fail(E_INVALIDARG, "Unknown field type " + std::to_string(t));
    return type_ = t, S_OK;
  }
  HRESULT put_Scale(LONG v) override { return v < 0 ? E_INVALIDARG : (scale_ = v, S_OK); }
  HRESULT put_IsNullable(VARIANT_BOOL v) override { return nullable_ = v ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT put_DefaultValue(VARIANT v) override { return VariantCopy(&default_, &v); }
  HRESULT putref_GeometryDef(IGeometryDef* d) override { return def_ = d, S_OK; }
  HRESULT put_Required(VARIANT_BOOL v) override { return required_ = v != 0, S_OK; }

  std::string name_, alias_;
  int32_t type_ = quorFieldTypeString;
  LONG length_ = 0, precision_ = 0, scale_ = 0;
  VARIANT_BOOL nullable_ = VARIANT_TRUE;
  bool required_ = false;
  VARIANT default_;
  ComPtr<IGeometryDef> def_;
};

class FieldsImpl final : public ComObject<IFieldsEdit> {
 public:
  HRESULT get_FieldCount(LONG* n) override { return n ? (*n = static_cast<LONG>(fields_.size()), S_OK) : E_POINTER; }
  HRESULT get_Field(LONG i, IField** f) override {
    if (!f) return E_POINTER;
    *f = nullptr;
    if (i < 0 || static_cast<size_t>(i) >= fields_.size()) return E_INVALIDARG;
    *f = fields_[i].get();
    (*f)->AddRef();
    return S_OK;
  }
  HRESULT FindField(BSTR name, LONG* index) override { return Find(name, index, false); }
  HRESULT FindFieldByAliasName(BSTR name, LONG* index) override { return Find(name, index, true); }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT AddField(IField* f) override {
    if (!f) return E_POINTER;
    fields_.emplace_back(f);
    return S_OK;
  }
  HRESULT DeleteField(IField* f) override {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](auto& p) { return p.get() == f; });
    if (it == fields_.end()) return E_INVALIDARG;
    fields_.erase(it);
    return S_OK;
  }
  std::vector<ComPtr<IField>> fields_;

 private:
  HRESULT Find(BSTR name, LONG* index, bool alias) {
    if (!index) return E_POINTER;
    *index = -1;
    std::string n = Lower(Utf8(name));
    for (size_t i = 0; i < fields_.size(); ++i) {
      BSTR b = nullptr;
      alias ? fields_[i]->get_AliasName(&b) : fields_[i]->get_Name(&b);
      bool same = Lower(Utf8(b)) == n;
      SysFreeString(b);
      if (same) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    }
    return S_FALSE;
  }
};

FieldImpl* MakeField(const std::string& name, int32_t type);

std::string FieldName(IField* f);
int32_t FieldType(IField* f);

// ---------------------------------------------------------------- filters

class FilterImpl final : public ComObject<ISpatialFilter> {
 public:
  explicit FilterImpl(bool spatial) : spatial_(spatial) {}
  HRESULT get_SubFields(BSTR* f) override { return f ? (*f = Bstr(sub_), S_OK) : E_POINTER; }
  HRESULT put_SubFields(BSTR f) override { return sub_ = Utf8(f), S_OK; }
  HRESULT AddField(BSTR f) override {
    std::string n = Utf8(f);
    if (sub_ == "*" || sub_.empty()) sub_ = n;
    else sub_ += "," + n;
    return S_OK;
  }
  HRESULT get_WhereClause(BSTR* w) override { return w ? (*w = Bstr(where_), S_OK) : E_POINTER; }
  HRESULT put_WhereClause(BSTR w) override {
    auto s = w ? WideToUtf8(w) : std::optional<std::string>(std::string());
    if (!s) return Fail(E_INVALIDARG, "The where clause is not valid text");
    return where_ = *s, S_OK;
  }
  HRESULT get_OutputSpatialReference(BSTR, ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = out_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT putref_OutputSpatialReference(BSTR, ISpatialReference* sr) override { return out_ = sr, S_OK; }
  HRESULT get_Geometry(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = geom_.get();
    if (*g) (*g)->AddRef();
    return S_OK;
  }
  HRESULT putref_Geometry(IGeometry* g) override { return geom_ = g, S_OK; }
  HRESULT get_GeometryField(BSTR* n) override { return n ? (*n = Bstr(geomField_), S_OK) : E_POINTER; }
  HRESULT put_GeometryField(BSTR n) override { return geomField_ = Utf8(n), S_OK; }
  HRESULT get_SpatialRel(int32_t* r) override { return r ? (*r = rel_, S_OK) : E_POINTER; }
  HRESULT put_SpatialRel(int32_t r) override {
    if (r != quorSpatialRelUndefined && r != quorSpatialRelIntersects && r != quorSpatialRelEnvelopeIntersects &&
        r != quorSpatialRelContains && r != quorSpatialRelWithin)
      return Fail(E_NOTIMPL, "Spatial relation " + std::to_string(r) + " is not available on this platform");
    return rel_ = r, S_OK;
  }

 protected:
  bool Declines(REFIID riid) override { return !spatial_ && riid == uuidof<ISpatialFilter>(); }

 private:
  bool spatial_;
  std::string sub_ = "*", where_, geomField_;
  ComPtr<ISpatialReference> out_;
  ComPtr<IGeometry> geom_;
  int32_t rel_ = quorSpatialRelIntersects;
};

// What a filter asks of OGR, read once.
struct Query {
  std::string where;
  std::unique_ptr<OGRGeometry> geometry;  // in the layer's reference
  int32_t rel = quorSpatialRelIntersects;
  ComPtr<ISpatialReference> outputSr;
};

// ---------------------------------------------------------------- stores

struct OgrStore;
// Closes the file of a store made as an output, checking the close; a file
// whose writes failed is removed (see OgrStore::made).
HRESULT CloseMadeStore(OgrStore& store);
// The failure of a made store that closed when no caller could be told:
// the run fails with it.
void DeferStoreFailure(const OgrStore& store);

// One open OGR dataset, shared by its tables and cursors. OGR datasets are
// not thread-safe, so every call goes through the lock.
struct OgrStore {
  std::string path;       // the file; empty for the memory workspace
  std::string workspace;  // folder, .gpkg path, or empty for memory
  CLSID kind{};           // the workspace factory class
  GDALDataset* ds = nullptr;
  bool update = false;
  std::recursive_mutex mu;
  std::map<std::string, GIntBig> nextFid;  // memory layers: ids from 1, as elsewhere
  // A file of a folder made here as an output (shown: its name for the
  // user): when a write to it fails, or its close does, nothing of it is
  // left, and failure says why.
  bool made = false, toldFailure = false, failedOnClose = false;
  std::string shown, failure;
  // Taken at the first write into a package, given back once it is closed.
  PackageWriteLock writeLock;
  ~OgrStore() {
    if (FAILED(Close()) && failedOnClose) DeferStoreFailure(*this);
  }
  HRESULT TakeWriteLock() {
    return kind == CLSID_GeoPackageWorkspaceFactory && !path.empty() ? writeLock.Take(path) : S_OK;
  }
  HRESULT Close() {
    HRESULT hr = S_OK;
    if (ds && ds != MemoryDataset()) hr = made ? CloseMadeStore(*this) : (GDALClose(ds), S_OK);
    ds = nullptr;
    writeLock.Release();
    return hr;
  }
  static GDALDataset* MemoryDataset() {
    static GDALDataset* mem = [] {
      EnsureGdal();
      GDALDriver* d = GetGDALDriverManager()->GetDriverByName("Memory");
      return d ? d->Create("memory", 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    }();
    return mem;
  }
};

std::shared_ptr<OgrStore> MemoryStore();

// Opens (or finds open) the OGR dataset of a file; for update when it can.
HRESULT OpenStore(const std::string& path, const CLSID& kind, const std::string& workspace,
                  std::shared_ptr<OgrStore>* out);

// Keeps a store made here open for the path's later openings, or lets it go.
void RememberStore(const std::string& path, const std::shared_ptr<OgrStore>& store);
void ForgetStore(const std::string& path);

// Moves a geometry between two references, x east and y north in both.
OGRErr ProjectOgr(OGRGeometry* g, const OGRSpatialReference* from, const OGRSpatialReference* to);

// ---------------------------------------------------------------- values

// OLE dates count days from 1899-12-30.
double ToOleDate(int y, int mo, int d, int h, int mi, float s);
void FromOleDate(double v, int* y, int* mo, int* d, int* h, int* mi, float* s);

int32_t HostTypeOf(const OGRFieldDefn* f);

HRESULT OgrFieldOf(IField* f, OGRFieldDefn* out);

OGRwkbGeometryType OgrShapeType(int32_t type, bool z);

int32_t HostShapeType(OGRwkbGeometryType t);

HRESULT VariantToOgr(OGRFeature* f, int i, const VARIANT& v, const std::string& what);

HRESULT OgrToVariant(const OGRFeature* f, int i, VARIANT* v);

// What the workspaces ask of the tables: a table of a store's layer (null
// and an error when `fc` asks for a feature class and the layer has no
// shapes; `what` names it in that message), a new layer made from a field
// collection, a store's layer as a read-only attribute table, and the
// GeoPackage workspace of a store.
HRESULT OpenStoreLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, bool fc,
                       const std::string& what, REFIID riid, void** out);
HRESULT CreateLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, IFields* fields,
                    bool featureClass, const std::string& shapeField, const std::string& what, REFIID riid,
                    void** out);
HRESULT AttributeTableOf(const std::shared_ptr<OgrStore>& store, const std::string& layerName, ITable** out);
HRESULT GeoPackageWorkspaceOf(const std::shared_ptr<OgrStore>& store, IWorkspace** out);

}  // namespace quor::data::feature_parts
