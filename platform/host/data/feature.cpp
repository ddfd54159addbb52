#include "platform/host/data/feature.h"

#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/data/ogr_store.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

namespace quor::data {

namespace fs = std::filesystem;

namespace {

BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }
std::string Utf8(BSTR b) {
  if (!b) return {};
  auto s = WideToUtf8(b);
  return s ? *s : std::string();
}
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void EnsureGdal() {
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

HRESULT FieldImpl::get_VarType(VARTYPE* vt) {
  if (!vt) return E_POINTER;
  switch (type_) {
    case quorFieldTypeSmallInteger: *vt = VT_I2; break;
    case quorFieldTypeInteger: case quorFieldTypeOID: *vt = VT_I4; break;
    case quorFieldTypeSingle: *vt = VT_R4; break;
    case quorFieldTypeDouble: *vt = VT_R8; break;
    case quorFieldTypeString: *vt = VT_BSTR; break;
    case quorFieldTypeDate: *vt = VT_DATE; break;
    case quorFieldTypeGeometry: *vt = VT_UNKNOWN; break;
    default: *vt = VT_ARRAY | VT_UI1; break;
  }
  return S_OK;
}

HRESULT FieldImpl::CheckValue(VARIANT v, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_FALSE;
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    *ok = nullable_;
    return S_OK;
  }
  VARTYPE want;
  get_VarType(&want);
  if (want == VT_UNKNOWN) {
    *ok = v.vt == VT_UNKNOWN ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  VARIANT c;
  VariantInit(&c);
  if (SUCCEEDED(VariantChangeType(&c, &v, 0, want))) *ok = VARIANT_TRUE;
  VariantClear(&c);
  return S_OK;
}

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

FieldImpl* MakeField(const std::string& name, int32_t type) {
  auto* f = NewObject<FieldImpl>();
  f->name_ = name;
  f->type_ = type;
  return f;
}

std::string FieldName(IField* f) {
  BSTR b = nullptr;
  f->get_Name(&b);
  std::string s = Utf8(b);
  SysFreeString(b);
  return s;
}
int32_t FieldType(IField* f) {
  int32_t t = -1;
  f->get_Type(&t);
  return t;
}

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
  ~OgrStore() { Close(); }
  void Close() {
    if (ds && ds != MemoryDataset()) GDALClose(ds);
    ds = nullptr;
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

std::mutex g_storesMu;
std::map<std::string, std::weak_ptr<OgrStore>> g_stores;

std::shared_ptr<OgrStore> MemoryStore() {
  static auto s = [] {
    auto st = std::make_shared<OgrStore>();
    st->ds = OgrStore::MemoryDataset();
    st->update = true;
    st->kind = CLSID_InMemoryWorkspaceFactory;
    return st;
  }();
  return s;
}

// Opens (or finds open) the OGR dataset of a file; for update when it can.
HRESULT OpenStore(const std::string& path, const CLSID& kind, const std::string& workspace,
                  std::shared_ptr<OgrStore>* out) {
  EnsureGdal();
  std::lock_guard lock(g_storesMu);
  auto it = g_stores.find(path);
  if (it != g_stores.end())
    if (auto s = it->second.lock()) {
      *out = s;
      return S_OK;
    }
  std::error_code ec;
  if (!fs::exists(path, ec)) return Fail(QUOR_E_FILE_NOT_FOUND, "The dataset '" + path + "' does not exist");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  auto s = std::make_shared<OgrStore>();
  s->path = path;
  s->workspace = workspace;
  s->kind = kind;
  s->ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  s->update = s->ds != nullptr;
  if (!s->ds) s->ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!s->ds)
    return Fail(QUOR_E_BAD_FORMAT, "Cannot open '" + path + "' as a table: " + GdalErrorText("not a format OGR can read"));
  g_stores[path] = s;
  *out = s;
  return S_OK;
}

void ForgetStore(const std::string& path) {
  std::lock_guard lock(g_storesMu);
  g_stores.erase(path);
}

// Moves a geometry between two references, x east and y north in both.
OGRErr ProjectOgr(OGRGeometry* g, const OGRSpatialReference* from, const OGRSpatialReference* to) {
  OGRSpatialReference* f = from->Clone();
  OGRSpatialReference* t = to->Clone();
  f->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  t->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  g->assignSpatialReference(f);
  OGRErr e = g->transformTo(t);
  g->assignSpatialReference(nullptr);
  f->Release();
  t->Release();
  return e;
}

// ---------------------------------------------------------------- values

// OLE dates count days from 1899-12-30.
double ToOleDate(int y, int mo, int d, int h, int mi, float s) {
  auto days = [](int y, int m, int d) {
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
  };
  return days(y, mo, d) + 25569.0 + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}
void FromOleDate(double v, int* y, int* mo, int* d, int* h, int* mi, float* s) {
  double whole = std::floor(v);
  long z = static_cast<long>(whole) - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long yy = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*mo <= 2));
  double secs = std::round((v - whole) * 86400.0 * 1000.0) / 1000.0;
  *h = static_cast<int>(secs / 3600);
  *mi = static_cast<int>((secs - *h * 3600) / 60);
  *s = static_cast<float>(secs - *h * 3600 - *mi * 60);
}

int32_t HostTypeOf(const OGRFieldDefn* f) {
  switch (f->GetType()) {
    case OFTInteger: return f->GetSubType() == OFSTInt16 ? quorFieldTypeSmallInteger : quorFieldTypeInteger;
    case OFTInteger64: return quorFieldTypeDouble;  // no 64-bit integer type among the host's codes
    case OFTReal: return f->GetSubType() == OFSTFloat32 ? quorFieldTypeSingle : quorFieldTypeDouble;
    case OFTDate: case OFTDateTime: case OFTTime: return quorFieldTypeDate;
    case OFTBinary: return quorFieldTypeBlob;
    default: return quorFieldTypeString;
  }
}

HRESULT OgrFieldOf(IField* f, OGRFieldDefn* out) {
  int32_t t = FieldType(f);
  std::string name = FieldName(f);
  HRESULT hr = CheckObjectName(name, "field");
  if (FAILED(hr)) return hr;
  LONG len = 0, prec = 0, scale = 0;
  f->get_Length(&len);
  f->get_Precision(&prec);
  f->get_Scale(&scale);
  out->SetName(name.c_str());
  switch (t) {
    case quorFieldTypeSmallInteger: out->SetType(OFTInteger); out->SetSubType(OFSTInt16); break;
    case quorFieldTypeInteger: out->SetType(OFTInteger); if (len > 0) out->SetWidth(len); break;
    case quorFieldTypeSingle: out->SetType(OFTReal); out->SetSubType(OFSTFloat32); break;
    case quorFieldTypeDouble: out->SetType(OFTReal); break;
    case quorFieldTypeString: out->SetType(OFTString); out->SetWidth(len > 0 ? len : 254); break;
    case quorFieldTypeDate: out->SetType(OFTDateTime); break;
    case quorFieldTypeBlob: out->SetType(OFTBinary); break;
    default: return Fail(E_INVALIDARG, "Field '" + name + "' has a type that cannot be stored as an attribute");
  }
  if (t == quorFieldTypeDouble && prec > 0) out->SetWidth(prec), out->SetPrecision(scale);
  return S_OK;
}

OGRwkbGeometryType OgrShapeType(int32_t type, bool z) {
  OGRwkbGeometryType t = type == quorGeometryPoint        ? wkbPoint
                         : type == quorGeometryMultipoint ? wkbMultiPoint
                         : type == quorGeometryPolyline   ? wkbMultiLineString
                         : type == quorGeometryPolygon    ? wkbMultiPolygon
                                                          : wkbUnknown;
  return z ? OGR_GT_SetZ(t) : t;
}

int32_t HostShapeType(OGRwkbGeometryType t) {
  switch (wkbFlatten(t)) {
    case wkbPoint: return quorGeometryPoint;
    case wkbMultiPoint: return quorGeometryMultipoint;
    case wkbLineString: case wkbMultiLineString: return quorGeometryPolyline;
    case wkbPolygon: case wkbMultiPolygon: return quorGeometryPolygon;
    default: return quorGeometryNull;
  }
}

HRESULT VariantToOgr(OGRFeature* f, int i, const VARIANT& v, const std::string& what) {
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    f->SetFieldNull(i);
    return S_OK;
  }
  const OGRFieldDefn* d = f->GetFieldDefnRef(i);
  VARIANT c;
  VariantInit(&c);
  auto bad = [&] {
    VariantClear(&c);
    return Fail(DISP_E_TYPEMISMATCH, "The value does not fit field '" + std::string(d->GetNameRef()) + "' of " + what);
  };
  switch (d->GetType()) {
    case OFTInteger:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_I4))) return bad();
      if (d->GetSubType() == OFSTInt16 && (c.lVal < -32768 || c.lVal > 32767)) return bad();
      f->SetField(i, c.lVal);
      break;
    case OFTInteger64:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_I8))) return bad();
      f->SetField(i, static_cast<GIntBig>(c.llVal));
      break;
    case OFTReal:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_R8))) return bad();
      f->SetField(i, c.dblVal);
      break;
    case OFTDate: case OFTDateTime: case OFTTime: {
      if (FAILED(VariantChangeType(&c, &v, 0, VT_DATE))) return bad();
      int y, mo, dd, h, mi;
      float s;
      FromOleDate(c.date, &y, &mo, &dd, &h, &mi, &s);
      f->SetField(i, y, mo, dd, h, mi, s, 0);
      break;
    }
    default: {
      if (FAILED(VariantChangeType(&c, &v, 0, VT_BSTR))) return bad();
      auto s = WideToUtf8(c.bstrVal ? c.bstrVal : L"");
      if (!s) return bad();
      f->SetField(i, s->c_str());
    }
  }
  VariantClear(&c);
  return S_OK;
}

HRESULT OgrToVariant(const OGRFeature* f, int i, VARIANT* v) {
  VariantInit(v);
  if (!f->IsFieldSetAndNotNull(i)) {
    v->vt = VT_NULL;
    return S_OK;
  }
  const OGRFieldDefn* d = f->GetFieldDefnRef(i);
  switch (d->GetType()) {
    case OFTInteger:
      if (d->GetSubType() == OFSTInt16) v->vt = VT_I2, v->iVal = static_cast<int16_t>(f->GetFieldAsInteger(i));
      else v->vt = VT_I4, v->lVal = f->GetFieldAsInteger(i);
      break;
    case OFTInteger64: v->vt = VT_R8, v->dblVal = static_cast<double>(f->GetFieldAsInteger64(i)); break;
    case OFTReal:
      if (d->GetSubType() == OFSTFloat32) v->vt = VT_R4, v->fltVal = static_cast<float>(f->GetFieldAsDouble(i));
      else v->vt = VT_R8, v->dblVal = f->GetFieldAsDouble(i);
      break;
    case OFTDate: case OFTDateTime: case OFTTime: {
      int y = 1899, mo = 12, dd = 30, h = 0, mi = 0, tz = 0;
      float s = 0;
      f->GetFieldAsDateTime(i, &y, &mo, &dd, &h, &mi, &s, &tz);
      v->vt = VT_DATE;
      v->date = d->GetType() == OFTTime ? (h * 3600.0 + mi * 60.0 + s) / 86400.0 : ToOleDate(y, mo, dd, h, mi, s);
      break;
    }
    case OFTBinary: {
      int n = 0;
      const GByte* b = const_cast<OGRFeature*>(f)->GetFieldAsBinary(i, &n);
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
      if (!a) return E_OUTOFMEMORY;
      if (n) std::memcpy(a->pvData, b, n);
      v->vt = VT_ARRAY | VT_UI1, v->parray = a;
      break;
    }
    default:
      v->vt = VT_BSTR;
      v->bstrVal = Bstr(f->GetFieldAsString(i));
  }
  return S_OK;
}

// ---------------------------------------------------------------- tables

class LayerTable;
class RowImpl;

// A column of the host's view: the object id, the shape, or an OGR field.
struct Column {
  enum Kind { Oid, Shape, Attribute } kind;
  int ogr = -1;
};

class LayerTable final : public ComObject<ITable, IFeatureClass, IDataset, IGeoDataset> {
 public:
  LayerTable(std::shared_ptr<OgrStore> store, std::string layer, bool readOnly = false)
      : store_(std::move(store)), layerName_(std::move(layer)), readOnly_(readOnly) {
    Rebuild();
  }

  // Internal
  OGRLayer* Layer() { return store_->ds ? store_->ds->GetLayerByName(layerName_.c_str()) : nullptr; }
  std::recursive_mutex& Mu() { return store_->mu; }
  const std::vector<Column>& Columns() const { return cols_; }
  bool HasShape() const { return hasShape_; }
  ISpatialReference* Sr() const { return sr_.get(); }
  std::string What() const { return "'" + FullPath() + "'"; }
  std::string FullPath() const {
    if (store_->kind == CLSID_InMemoryWorkspaceFactory) return "memory/" + layerName_;
    if (store_->kind == CLSID_GeoPackageWorkspaceFactory) return store_->path + "/" + layerName_;
    return store_->path;
  }
  HRESULT CheckOpen() {
    if (!Layer()) return Fail(E_FAIL, "The table " + What() + " is closed or was deleted");
    return S_OK;
  }
  HRESULT CheckWritable() {
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    if (readOnly_ || !store_->update) return Fail(E_ACCESSDENIED, "The table " + What() + " is read-only");
    return S_OK;
  }
  HRESULT OidOf(GIntBig fid, LONG* oid) const {
    if (fid < std::numeric_limits<LONG>::min() || fid > std::numeric_limits<LONG>::max())
      return Fail(E_FAIL, "Object id " + std::to_string(fid) + " of " + What() + " does not fit in 32 bits");
    *oid = static_cast<LONG>(fid);
    return S_OK;
  }
  HRESULT ReadQuery(IQueryFilter* filter, Query* q);
  // The ids of the rows that pass the query, in layer order.
  HRESULT Select(const Query& q, std::vector<GIntBig>* fids);
  HRESULT MakeRow(std::unique_ptr<OGRFeature> f, ISpatialReference* outSr, RowImpl** out);
  HRESULT WriteFeature(OGRFeature* f, bool create);
  HRESULT MakeCursor(IQueryFilter* filter, bool recycling, int mode, REFIID riid, void** out);
  HRESULT CursorOfIds(VARIANT oids, bool recycling, REFIID riid, void** out);

  // IClass
  HRESULT FindField(BSTR name, LONG* index) override { return fields_->FindField(name, index); }
  HRESULT get_Fields(IFields** f) override {
    if (!f) return E_POINTER;
    *f = fields_.get();
    (*f)->AddRef();
    return S_OK;
  }
  HRESULT get_Indexes(IUnknown**) override { return E_NOTIMPL; }
  HRESULT AddField(IField* field) override {
    if (!field) return E_POINTER;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckWritable();
    if (FAILED(hr)) return hr;
    OGRFieldDefn d("", OFTString);
    hr = OgrFieldOf(field, &d);
    if (FAILED(hr)) return hr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (Layer()->CreateField(&d) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot add field '" + FieldName(field) + "' to " + What() + ": " + GdalErrorText("refused"));
    Rebuild();
    return S_OK;
  }
  HRESULT DeleteField(IField* field) override {
    if (!field) return E_POINTER;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckWritable();
    if (FAILED(hr)) return hr;
    int i = Layer()->GetLayerDefn()->GetFieldIndex(FieldName(field).c_str());
    if (i < 0) return Fail(E_INVALIDARG, "No field '" + FieldName(field) + "' in " + What());
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (Layer()->DeleteField(i) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot delete field '" + FieldName(field) + "' of " + What() + ": " + GdalErrorText("refused"));
    Rebuild();
    return S_OK;
  }
  HRESULT AddIndex(IUnknown*) override { return E_NOTIMPL; }
  HRESULT DeleteIndex(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_HasOID(VARIANT_BOOL* h) override { return h ? (*h = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_OIDFieldName(BSTR* n) override { return n ? (*n = Bstr(oidName_), S_OK) : E_POINTER; }
  HRESULT get_CLSID(CLSID* c) override { return c ? (*c = CLSID{}, S_OK) : E_POINTER; }
  HRESULT get_EXTCLSID(CLSID* c) override { return c ? (*c = CLSID{}, S_OK) : E_POINTER; }
  HRESULT get_Extension(IUnknown** e) override { return e ? (*e = nullptr, S_OK) : E_POINTER; }
  HRESULT get_ExtensionProperties(IUnknown** e) override { return e ? (*e = nullptr, S_OK) : E_POINTER; }

  // ITable
  HRESULT CreateRow(IRow** row) override;
  HRESULT GetRow(LONG oid, IRow** row) override;
  HRESULT GetRows(VARIANT oids, VARIANT_BOOL recycling, ICursor** c) override {
    return CursorOfIds(oids, recycling != 0, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT CreateRowBuffer(IRowBuffer** b) override;
  HRESULT UpdateSearchedRows(IQueryFilter* filter, IRowBuffer* values) override;
  HRESULT DeleteSearchedRows(IQueryFilter* filter) override;
  HRESULT RowCount(IQueryFilter* filter, LONG* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    Query q;
    hr = ReadQuery(filter, &q);
    if (FAILED(hr)) return hr;
    if (q.where.empty() && !q.geometry) {
      GIntBig c = Layer()->GetFeatureCount(TRUE);
      if (c > std::numeric_limits<LONG>::max()) return Fail(E_FAIL, "The row count of " + What() + " does not fit in 32 bits");
      *n = static_cast<LONG>(c);
      return S_OK;
    }
    std::vector<GIntBig> fids;
    hr = Select(q, &fids);
    if (FAILED(hr)) return hr;
    if (fids.size() > static_cast<size_t>(std::numeric_limits<LONG>::max()))
      return Fail(E_FAIL, "The row count of " + What() + " does not fit in 32 bits");
    *n = static_cast<LONG>(fids.size());
    return S_OK;
  }
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL recycling, ICursor** c) override {
    return MakeCursor(f, recycling != 0, 0, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL recycling, ICursor** c) override {
    return MakeCursor(f, recycling != 0, 1, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Insert(VARIANT_BOOL buffering, ICursor** c) override {
    return MakeCursor(nullptr, buffering != 0, 2, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }

  // IObjectClass
  HRESULT get_ObjectClassID(LONG* id) override { return id ? (*id = -1, S_OK) : E_POINTER; }
  HRESULT get_RelationshipClasses(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_AliasName(BSTR* n) override { return get_Name(n); }

  // IFeatureClass
  HRESULT get_ShapeType(int32_t* t) override { return t ? (*t = shapeType_, S_OK) : E_POINTER; }
  HRESULT get_FeatureType(int32_t* t) override { return t ? (*t = quorFTSimple, S_OK) : E_POINTER; }
  HRESULT get_ShapeFieldName(BSTR* n) override { return n ? (*n = Bstr(shapeName_), S_OK) : E_POINTER; }
  HRESULT get_AreaField(IField** f) override { return f ? (*f = nullptr, S_OK) : E_POINTER; }
  HRESULT get_LengthField(IField** f) override { return f ? (*f = nullptr, S_OK) : E_POINTER; }
  HRESULT get_FeatureDataset(IUnknown** d) override { return d ? (*d = nullptr, S_OK) : E_POINTER; }
  HRESULT CreateFeature(IFeature** f) override;
  HRESULT GetFeature(LONG oid, IFeature** f) override;
  HRESULT GetFeatures(VARIANT oids, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return CursorOfIds(oids, recycling != 0, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT CreateFeatureBuffer(IFeatureBuffer** b) override;
  HRESULT FeatureCount(IQueryFilter* f, LONG* n) override { return RowCount(f, n); }
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return MakeCursor(f, recycling != 0, 0, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return MakeCursor(f, recycling != 0, 1, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Insert(VARIANT_BOOL buffering, IFeatureCursor** c) override {
    return MakeCursor(nullptr, buffering != 0, 2, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }

  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    std::lock_guard lock(Mu());
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    OGREnvelope env;
    Box b;
    if (Layer()->GetFeatureCount(FALSE) != 0 && Layer()->GetExtent(&env, TRUE) == OGRERR_NONE)
      b = Box{env.MinX, env.MinY, env.MaxX, env.MaxY, false};
    return CreateEnvelope(b, sr_.get(), e);
  }

  // IDataset
  HRESULT get_Name(BSTR* n) override {
    if (!n) return E_POINTER;
    *n = Bstr(store_->kind == CLSID_ShapefileWorkspaceFactory ? fs::path(store_->path).stem().string() : layerName_);
    return S_OK;
  }
  HRESULT get_FullName(IName** n) override { return CreateDatasetName(FullPath(), hasShape_ ? quorDTFeatureClass : quorDTTable, n); }
  HRESULT get_BrowseName(BSTR* n) override { return get_Name(n); }
  HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = hasShape_ ? quorDTFeatureClass : quorDTTable, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* c) override {
    if (!c) return E_POINTER;
    std::string drv = store_->ds ? store_->ds->GetDriverName() : "";
    *c = Bstr(drv + (hasShape_ ? " Feature Class" : " Table"));
    return S_OK;
  }
  HRESULT get_Path(BSTR* p) override { return p ? (*p = Bstr(FullPath()), S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** ws) override;
  HRESULT CanCopy(VARIANT_BOOL* c) override { return c ? (*c = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT Copy(BSTR name, IWorkspace* ws, IDataset** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    auto n = WideToUtf8(name ? name : L"");
    if (!n || n->empty()) return Fail(E_INVALIDARG, "The copy of " + What() + " needs a valid name");
    return CopyTable(this, *n, ws, copy);
  }
  HRESULT CanDelete(VARIANT_BOOL* c) override { return c ? (*c = store_->update && !readOnly_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT CanRename(VARIANT_BOOL* c) override { return CanDelete(c); }
  HRESULT Delete() override;
  HRESULT Rename(BSTR name) override;

 protected:
  bool Declines(REFIID riid) override {
    return !hasShape_ && (riid == uuidof<IFeatureClass>() || riid == uuidof<IObjectClass>() || riid == uuidof<IGeoDataset>());
  }

 private:
  void Rebuild();

  std::shared_ptr<OgrStore> store_;
  std::string layerName_;
  bool readOnly_;
  ComPtr<FieldsImpl> fields_;
  std::vector<Column> cols_;
  bool hasShape_ = false;
  int32_t shapeType_ = quorGeometryNull;
  std::string oidName_, shapeName_;
  ComPtr<ISpatialReference> sr_;
};

void LayerTable::Rebuild() {
  fields_ = ComPtr<FieldsImpl>::Attach(NewObject<FieldsImpl>());
  cols_.clear();
  std::lock_guard lock(Mu());
  OGRLayer* l = Layer();
  if (!l) return;
  OGRFeatureDefn* d = l->GetLayerDefn();
  oidName_ = *l->GetFIDColumn() ? l->GetFIDColumn() : "FID";
  fields_->fields_.emplace_back(ComPtr<IField>::Attach(MakeField(oidName_, quorFieldTypeOID)));
  cols_.push_back({Column::Oid});
  hasShape_ = d->GetGeomFieldCount() > 0;
  if (hasShape_) {
    OGRGeomFieldDefn* g = d->GetGeomFieldDefn(0);
    shapeName_ = *g->GetNameRef() ? g->GetNameRef() : "Shape";
    shapeType_ = HostShapeType(g->GetType());
    CreateSpatialReferenceFromOgr(g->GetSpatialRef(), sr_.put());
    auto* def = NewObject<GeometryDefImpl>();
    def->put_GeometryType(shapeType_ == quorGeometryNull ? quorGeometryPolygon : shapeType_);
    def->put_HasZ(OGR_GT_HasZ(g->GetType()) ? VARIANT_TRUE : VARIANT_FALSE);
    def->putref_SpatialReference(sr_.get());
    FieldImpl* f = MakeField(shapeName_, quorFieldTypeGeometry);
    f->def_ = ComPtr<IGeometryDef>::Attach(def);
    fields_->fields_.emplace_back(ComPtr<IField>::Attach(f));
    cols_.push_back({Column::Shape});
  }
  for (int i = 0; i < d->GetFieldCount(); ++i) {
    const OGRFieldDefn* fd = d->GetFieldDefn(i);
    FieldImpl* f = MakeField(fd->GetNameRef(), HostTypeOf(fd));
    f->length_ = fd->GetWidth();
    f->scale_ = fd->GetPrecision();
    f->nullable_ = fd->IsNullable() ? VARIANT_TRUE : VARIANT_FALSE;
    fields_->fields_.emplace_back(ComPtr<IField>::Attach(f));
    cols_.push_back({Column::Attribute, i});
  }
}

HRESULT LayerTable::ReadQuery(IQueryFilter* filter, Query* q) {
  if (!filter) return S_OK;
  BSTR w = nullptr;
  filter->get_WhereClause(&w);
  auto where = WideToUtf8(w ? w : L"");
  SysFreeString(w);
  if (!where) return Fail(E_INVALIDARG, "The where clause is not valid text");
  q->where = *where;
  filter->get_OutputSpatialReference(nullptr, q->outputSr.put());
  ComPtr<ISpatialFilter> sf;
  if (FAILED(filter->QueryInterface(uuidof<ISpatialFilter>(), sf.put_void()))) return S_OK;
  ComPtr<IGeometry> g;
  sf->get_Geometry(g.put());
  sf->get_SpatialRel(&q->rel);
  if (!g || q->rel == quorSpatialRelUndefined) return S_OK;
  if (!hasShape_) return Fail(E_INVALIDARG, "The table " + What() + " has no shapes to filter by");
  q->geometry = GeometryToOgr(g.get());
  if (!q->geometry) return Fail(E_INVALIDARG, "The filter geometry cannot be used: " + LastErrorMessage());
  ComPtr<ISpatialReference> gsr;
  g->get_SpatialReference(gsr.put());
  const OGRSpatialReference* from = OgrOf(gsr.get());
  const OGRSpatialReference* to = OgrOf(sr_.get());
  if (from && to && !from->IsEmpty() && !to->IsEmpty() && !SameSpatialReference(gsr.get(), sr_.get())) {
    if (ProjectOgr(q->geometry.get(), from, to) != OGRERR_NONE)
      return Fail(E_FAIL, "The filter geometry cannot be projected into the reference of " + What());
  }
  return S_OK;
}

bool Passes(const Query& q, const OGRGeometry* g) {
  if (!q.geometry) return true;
  if (!g || g->IsEmpty()) return false;
  if (q.rel == quorSpatialRelEnvelopeIntersects) {
    OGREnvelope a, b;
    q.geometry->getEnvelope(&a);
    g->getEnvelope(&b);
    return a.Intersects(b);
  }
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (q.rel == quorSpatialRelContains) return q.geometry->Contains(g);
  if (q.rel == quorSpatialRelWithin) return g->Contains(q.geometry.get());
  return q.geometry->Intersects(g);
}

HRESULT LayerTable::Select(const Query& q, std::vector<GIntBig>* fids) {
  std::lock_guard lock(Mu());
  OGRLayer* l = Layer();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // Some drivers hand the filter to their database as text; OGR's own
  // parser first makes sure it is one expression over this table's fields.
  auto bad = [&](const char* why) {
    return Fail(E_INVALIDARG, "The where clause '" + q.where + "' is not valid for " + What() + ": " + GdalErrorText(why));
  };
  if (!q.where.empty()) {
    OGRFeatureQuery check;
    if (check.Compile(l->GetLayerDefn(), q.where.c_str(), TRUE, nullptr) != OGRERR_NONE) return bad("syntax error");
  }
  if (l->SetAttributeFilter(q.where.empty() ? nullptr : q.where.c_str()) != OGRERR_NONE) {
    l->SetAttributeFilter(nullptr);
    return bad("syntax error");
  }
  l->SetSpatialFilter(q.geometry ? q.geometry.get() : nullptr);
  l->ResetReading();
  HRESULT hr = S_OK;
  while (OGRFeature* f = l->GetNextFeature()) {
    if (Passes(q, f->GetGeometryRef())) fids->push_back(f->GetFID());
    OGRFeature::DestroyFeature(f);
  }
  if (CPLGetLastErrorType() == CE_Failure) hr = Fail(E_FAIL, "Cannot read " + What() + ": " + GdalErrorText("read failed"));
  l->SetAttributeFilter(nullptr);
  l->SetSpatialFilter(nullptr);
  l->ResetReading();
  return hr;
}

HRESULT LayerTable::WriteFeature(OGRFeature* f, bool create) {
  std::lock_guard lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (create && store_->kind == CLSID_InMemoryWorkspaceFactory && f->GetFID() == OGRNullFID) {
    auto it = store_->nextFid.find(layerName_);
    if (it == store_->nextFid.end()) {
      GIntBig top = 0;
      Layer()->ResetReading();
      while (OGRFeature* g = Layer()->GetNextFeature()) {
        top = std::max(top, g->GetFID());
        OGRFeature::DestroyFeature(g);
      }
      it = store_->nextFid.emplace(layerName_, top + 1).first;
    }
    f->SetFID(it->second++);
  }
  OGRErr e = create ? Layer()->CreateFeature(f) : Layer()->SetFeature(f);
  if (e != OGRERR_NONE)
    return Fail(QUOR_E_WRITE_FAULT, std::string(create ? "Cannot add a row to " : "Cannot update a row of ") + What() +
                                        ": " + GdalErrorText("refused"));
  return S_OK;
}

// ---------------------------------------------------------------- rows

class RowImpl final : public ComObject<IFeature, IFeatureBuffer> {
 public:
  RowImpl(LayerTable* t, std::unique_ptr<OGRFeature> f, ISpatialReference* outSr)
      : table_(t), f_(std::move(f)), outSr_(outSr) {}
  OGRFeature* Feature() { return f_.get(); }
  void Reset(std::unique_ptr<OGRFeature> f) { f_ = std::move(f), shape_ = nullptr; }
  bool IsNew() const { return f_->GetFID() == OGRNullFID; }

  HRESULT get_Value(LONG i, VARIANT* v) override {
    if (!v) return E_POINTER;
    VariantInit(v);
    const auto& cols = table_->Columns();
    if (i < 0 || static_cast<size_t>(i) >= cols.size()) return Fail(E_INVALIDARG, "No field " + std::to_string(i) + " in " + table_->What());
    switch (cols[i].kind) {
      case Column::Oid: {
        if (IsNew()) return v->vt = VT_NULL, S_OK;
        LONG oid;
        HRESULT hr = table_->OidOf(f_->GetFID(), &oid);
        if (FAILED(hr)) return hr;
        v->vt = VT_I4, v->lVal = oid;
        return S_OK;
      }
      case Column::Shape: {
        ComPtr<IGeometry> g;
        HRESULT hr = get_Shape(g.put());
        if (FAILED(hr)) return hr;
        if (!g) return v->vt = VT_NULL, S_OK;
        v->vt = VT_UNKNOWN, v->punkVal = g.Detach();
        return S_OK;
      }
      default: return OgrToVariant(f_.get(), cols[i].ogr, v);
    }
  }
  HRESULT put_Value(LONG i, VARIANT v) override {
    const auto& cols = table_->Columns();
    if (i < 0 || static_cast<size_t>(i) >= cols.size()) return Fail(E_INVALIDARG, "No field " + std::to_string(i) + " in " + table_->What());
    switch (cols[i].kind) {
      case Column::Oid: return Fail(E_ACCESSDENIED, "The object id of a row cannot be set");
      case Column::Shape: {
        if (v.vt == VT_NULL || v.vt == VT_EMPTY) return putref_Shape(nullptr);
        ComPtr<IGeometry> g;
        if (v.vt != VT_UNKNOWN || !v.punkVal || FAILED(v.punkVal->QueryInterface(uuidof<IGeometry>(), g.put_void())))
          return Fail(DISP_E_TYPEMISMATCH, "The shape field of " + table_->What() + " takes a geometry");
        return putref_Shape(g.get());
      }
      default: return VariantToOgr(f_.get(), cols[i].ogr, v, table_->What());
    }
  }
  HRESULT get_Fields(IFields** f) override { return table_->get_Fields(f); }
  HRESULT get_HasOID(VARIANT_BOOL* h) override { return h ? (*h = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_OID(LONG* oid) override {
    if (!oid) return E_POINTER;
    *oid = -1;
    if (IsNew()) return S_FALSE;
    return table_->OidOf(f_->GetFID(), oid);
  }
  HRESULT get_Table(ITable** t) override {
    if (!t) return E_POINTER;
    *t = table_.get();
    (*t)->AddRef();
    return S_OK;
  }
  HRESULT Store() override { return table_->WriteFeature(f_.get(), IsNew()); }
  HRESULT Delete() override {
    if (IsNew()) return Fail(E_FAIL, "The row was never stored");
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckWritable();
    if (FAILED(hr)) return hr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (table_->Layer()->DeleteFeature(f_->GetFID()) != OGRERR_NONE)
      return Fail(QUOR_E_WRITE_FAULT, "Cannot delete a row of " + table_->What() + ": " + GdalErrorText("refused"));
    f_->SetFID(OGRNullFID);
    return S_OK;
  }
  HRESULT get_Shape(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = nullptr;
    if (!table_->HasShape()) return Fail(E_FAIL, "The table " + table_->What() + " has no shapes");
    if (!shape_) {
      const OGRGeometry* og = f_->GetGeometryRef();
      if (!og) return S_OK;
      HRESULT hr = GeometryFromOgr(og, table_->Sr(), shape_.put());
      if (FAILED(hr)) return hr;
      if (outSr_ && !SameSpatialReference(outSr_.get(), table_->Sr())) {
        hr = shape_->Project(outSr_.get());
        if (FAILED(hr)) return hr;
      }
    }
    *g = shape_.get();
    (*g)->AddRef();
    return S_OK;
  }
  HRESULT putref_Shape(IGeometry* g) override {
    if (!table_->HasShape()) return Fail(E_FAIL, "The table " + table_->What() + " has no shapes");
    shape_ = nullptr;
    if (!g) {
      f_->SetGeometryDirectly(nullptr);
      return S_OK;
    }
    auto og = GeometryToOgr(g);
    if (!og) return Fail(E_INVALIDARG, "Cannot store the shape: " + LastErrorMessage());
    ComPtr<ISpatialReference> gsr;
    g->get_SpatialReference(gsr.put());
    const OGRSpatialReference* from = OgrOf(gsr.get());
    const OGRSpatialReference* to = OgrOf(table_->Sr());
    if (from && to && !from->IsEmpty() && !to->IsEmpty() && !SameSpatialReference(gsr.get(), table_->Sr())) {
      if (ProjectOgr(og.get(), from, to) != OGRERR_NONE) return Fail(E_FAIL, "The shape cannot be projected into " + table_->What());
    }
    int32_t want = 0;
    table_->get_ShapeType(&want);
    int32_t have = HostShapeType(og->getGeometryType());
    if (want != quorGeometryNull && have != want)
      return Fail(E_INVALIDARG, "The shape is not of the shape type of " + table_->What());
    f_->SetGeometryDirectly(og.release());
    return S_OK;
  }
  HRESULT get_ShapeCopy(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = nullptr;
    const OGRGeometry* og = f_->GetGeometryRef();
    if (!og) return S_OK;
    HRESULT hr = GeometryFromOgr(og, table_->Sr(), g);
    // A copy comes in the cursor's output reference, as the shape does.
    if (SUCCEEDED(hr) && *g && outSr_ && !SameSpatialReference(outSr_.get(), table_->Sr())) {
      hr = (*g)->Project(outSr_.get());
      if (FAILED(hr)) (*g)->Release(), *g = nullptr;
    }
    return hr;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    ComPtr<IGeometry> g;
    HRESULT hr = get_Shape(g.put());
    if (FAILED(hr)) return hr;
    if (!g) return CreateEnvelope(Box{}, table_->Sr(), e);
    return g->get_Envelope(e);
  }

 protected:
  bool Declines(REFIID riid) override {
    return !table_->HasShape() && (riid == uuidof<IFeature>() || riid == uuidof<IFeatureBuffer>());
  }

 private:
  ComPtr<LayerTable> table_;
  std::unique_ptr<OGRFeature> f_;
  ComPtr<ISpatialReference> outSr_;
  ComPtr<IGeometry> shape_;
};

RowImpl* RowOf(IUnknown* u) {
  ComPtr<IRowBuffer> b;
  if (!u || FAILED(u->QueryInterface(uuidof<IRowBuffer>(), b.put_void()))) return nullptr;
  return dynamic_cast<RowImpl*>(b.get());
}

HRESULT LayerTable::MakeRow(std::unique_ptr<OGRFeature> f, ISpatialReference* outSr, RowImpl** out) {
  *out = NewObject<RowImpl>(this, std::move(f), outSr);
  return S_OK;
}

HRESULT LayerTable::CreateRow(IRow** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  std::lock_guard lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  RowImpl* r;
  MakeRow(std::make_unique<OGRFeature>(Layer()->GetLayerDefn()), nullptr, &r);
  *row = r;
  return S_OK;
}
HRESULT LayerTable::CreateRowBuffer(IRowBuffer** b) {
  if (!b) return E_POINTER;
  *b = nullptr;
  std::lock_guard lock(Mu());
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  RowImpl* r;
  MakeRow(std::make_unique<OGRFeature>(Layer()->GetLayerDefn()), nullptr, &r);
  *b = static_cast<IFeature*>(r);
  return S_OK;
}
HRESULT LayerTable::CreateFeatureBuffer(IFeatureBuffer** b) {
  if (!b) return E_POINTER;
  ComPtr<IRowBuffer> rb;
  HRESULT hr = CreateRowBuffer(rb.put());
  if (FAILED(hr)) return hr;
  return rb->QueryInterface(uuidof<IFeatureBuffer>(), reinterpret_cast<void**>(b));
}
HRESULT LayerTable::CreateFeature(IFeature** f) {
  if (!f) return E_POINTER;
  ComPtr<IRow> r;
  HRESULT hr = CreateRow(r.put());
  if (FAILED(hr)) return hr;
  return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
}
HRESULT LayerTable::GetRow(LONG oid, IRow** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  std::lock_guard lock(Mu());
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  std::unique_ptr<OGRFeature> f(Layer()->GetFeature(oid));
  if (!f) return Fail(E_INVALIDARG, "No row with object id " + std::to_string(oid) + " in " + What());
  RowImpl* r;
  MakeRow(std::move(f), nullptr, &r);
  *row = r;
  return S_OK;
}
HRESULT LayerTable::GetFeature(LONG oid, IFeature** f) {
  if (!f) return E_POINTER;
  ComPtr<IRow> r;
  HRESULT hr = GetRow(oid, r.put());
  if (FAILED(hr)) return hr;
  return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
}

// ---------------------------------------------------------------- cursors

class CursorImpl final : public ComObject<ICursor, IFeatureCursor> {
 public:
  // mode 0 search, 1 update, 2 insert
  CursorImpl(LayerTable* t, int mode, bool flag, std::vector<GIntBig> fids, ComPtr<ISpatialReference> outSr)
      : table_(t), mode_(mode), flag_(flag), fids_(std::move(fids)), outSr_(std::move(outSr)) {}
  ~CursorImpl() override { Flush(); }

  HRESULT get_Fields(IFields** f) override { return table_->get_Fields(f); }
  HRESULT FindField(BSTR n, LONG* i) override { return table_->FindField(n, i); }
  HRESULT NextRow(IRow** row) override {
    if (!row) return E_POINTER;
    *row = nullptr;
    if (mode_ == 2) return Fail(E_FAIL, "An insert cursor yields no rows");
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckOpen();
    if (FAILED(hr)) return hr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    while (pos_ < fids_.size()) {
      GIntBig fid = fids_[pos_++];
      std::unique_ptr<OGRFeature> f(table_->Layer()->GetFeature(fid));
      if (!f) continue;  // deleted since the search began
      LONG oid;
      hr = table_->OidOf(fid, &oid);
      if (FAILED(hr)) return hr;
      // A recycling cursor reuses its row unless the caller still holds it.
      if (flag_ && current_ && Refs(static_cast<IFeature*>(current_.get())) == 1) {
        current_->Reset(std::move(f));
      } else {
        RowImpl* r;
        table_->MakeRow(std::move(f), outSr_.get(), &r);
        current_ = ComPtr<RowImpl>::Attach(r);
      }
      *row = static_cast<IFeature*>(current_.get());
      (*row)->AddRef();
      return S_OK;
    }
    current_ = nullptr;
    return S_FALSE;
  }
  HRESULT UpdateRow(IRow* row) override {
    if (mode_ != 1) return Fail(E_FAIL, "Only an update cursor updates rows");
    RowImpl* r = RowOf(row);
    if (!r) return E_INVALIDARG;
    return table_->WriteFeature(r->Feature(), false);
  }
  HRESULT DeleteRow() override {
    if (mode_ != 1) return Fail(E_FAIL, "Only an update cursor deletes rows");
    if (!current_) return Fail(E_FAIL, "The cursor stands on no row");
    return current_->Delete();
  }
  HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) override {
    if (mode_ != 2) return Fail(E_FAIL, "Only an insert cursor inserts rows");
    RowImpl* r = RowOf(buffer);
    if (!r) return E_INVALIDARG;
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckWritable();
    if (FAILED(hr)) return hr;
    GDALDataset* ds = table_->Layer()->GetDataset();
    if (flag_ && !inTransaction_ && ds && ds->TestCapability(ODsCTransactions))
      inTransaction_ = ds->StartTransaction() == OGRERR_NONE;
    // The buffer may be inserted again; each insert makes a new row.
    std::unique_ptr<OGRFeature> f(r->Feature()->Clone());
    f->SetFID(OGRNullFID);
    hr = table_->WriteFeature(f.get(), true);
    if (FAILED(hr)) return hr;
    if (oid) {
      VariantInit(oid);
      LONG id;
      hr = table_->OidOf(f->GetFID(), &id);
      if (FAILED(hr)) return hr;
      oid->vt = VT_I4, oid->lVal = id;
    }
    return S_OK;
  }
  HRESULT Flush() override {
    if (!inTransaction_) return S_OK;
    std::lock_guard lock(table_->Mu());
    inTransaction_ = false;
    OGRLayer* l = table_->Layer();
    GDALDataset* ds = l ? l->GetDataset() : nullptr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (!ds || ds->CommitTransaction() != OGRERR_NONE)
      return Fail(QUOR_E_WRITE_FAULT, "Cannot commit the rows inserted into " + table_->What() + ": " + GdalErrorText("commit failed"));
    return S_OK;
  }
  HRESULT NextFeature(IFeature** f) override {
    if (!f) return E_POINTER;
    ComPtr<IRow> r;
    HRESULT hr = NextRow(r.put());
    *f = nullptr;
    if (hr != S_OK) return hr;
    return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
  }
  HRESULT UpdateFeature(IFeature* f) override { return UpdateRow(f); }
  HRESULT DeleteFeature() override { return DeleteRow(); }
  HRESULT InsertFeature(IFeatureBuffer* b, VARIANT* oid) override { return InsertRow(b, oid); }

 private:
  static ULONG Refs(IUnknown* u) {
    u->AddRef();
    return u->Release();
  }
  ComPtr<LayerTable> table_;
  int mode_;
  bool flag_;  // recycling (search, update) or buffering (insert)
  std::vector<GIntBig> fids_;
  size_t pos_ = 0;
  ComPtr<ISpatialReference> outSr_;
  ComPtr<RowImpl> current_;
  bool inTransaction_ = false;
};

HRESULT LayerTable::MakeCursor(IQueryFilter* filter, bool flag, int mode, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard lock(Mu());
  HRESULT hr = mode == 0 ? CheckOpen() : CheckWritable();
  if (FAILED(hr)) return hr;
  Query q;
  std::vector<GIntBig> fids;
  if (mode != 2) {
    hr = ReadQuery(filter, &q);
    if (SUCCEEDED(hr)) hr = Select(q, &fids);
    if (FAILED(hr)) return hr;
  }
  ComPtr<CursorImpl> c = ComPtr<CursorImpl>::Attach(NewObject<CursorImpl>(this, mode, flag, std::move(fids), q.outputSr));
  return c->QueryInterface(riid, out);
}

HRESULT LayerTable::CursorOfIds(VARIANT oids, bool recycling, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(oids.vt & VT_ARRAY) || !oids.parray) return E_INVALIDARG;
  SAFEARRAY* a = oids.parray;
  std::vector<GIntBig> fids;
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
    VARTYPE vt = a->vt;
    if (vt == VT_I4) fids.push_back(static_cast<const LONG*>(a->pvData)[i]);
    else if (vt == VT_VARIANT) {
      double d;
      if (!VariantToDouble(static_cast<const VARIANT*>(a->pvData)[i], &d)) return E_INVALIDARG;
      fids.push_back(static_cast<GIntBig>(d));
    } else return E_INVALIDARG;
  }
  std::lock_guard lock(Mu());
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  ComPtr<CursorImpl> c = ComPtr<CursorImpl>::Attach(NewObject<CursorImpl>(this, 0, recycling, std::move(fids), nullptr));
  return c->QueryInterface(riid, out);
}

HRESULT LayerTable::UpdateSearchedRows(IQueryFilter* filter, IRowBuffer* values) {
  RowImpl* v = RowOf(values);
  if (!v) return E_INVALIDARG;
  ComPtr<ICursor> c;
  HRESULT hr = Update(filter, VARIANT_FALSE, c.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> r;
  while ((hr = c->NextRow(r.put())) == S_OK) {
    RowImpl* row = RowOf(r.get());
    OGRFeature* src = v->Feature();
    for (int i = 0; i < src->GetFieldCount(); ++i)
      if (src->IsFieldSet(i)) row->Feature()->SetField(i, src->GetRawFieldRef(i));
    if (src->GetGeometryRef()) row->Feature()->SetGeometry(src->GetGeometryRef());
    hr = c->UpdateRow(r.get());
    if (FAILED(hr)) return hr;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT LayerTable::DeleteSearchedRows(IQueryFilter* filter) {
  ComPtr<ICursor> c;
  HRESULT hr = Update(filter, VARIANT_FALSE, c.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> r;
  while ((hr = c->NextRow(r.put())) == S_OK) {
    hr = c->DeleteRow();
    if (FAILED(hr)) return hr;
  }
  return FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------- datasets

HRESULT LayerTable::Delete() {
  std::unique_lock lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store_->kind == CLSID_ShapefileWorkspaceFactory) {
    std::string path = store_->path;
    store_->Close();
    ForgetStore(path);
    return DeleteDatasetFiles(path);
  }
  GDALDataset* ds = store_->ds;
  for (int i = 0; i < ds->GetLayerCount(); ++i)
    if (ds->GetLayer(i)->GetName() == layerName_) {
      if (ds->DeleteLayer(i) != OGRERR_NONE) return Fail(E_FAIL, "Cannot delete " + What() + ": " + GdalErrorText("refused"));
      return S_OK;
    }
  return Fail(E_FAIL, "The table " + What() + " is gone");
}

HRESULT LayerTable::Rename(BSTR name) {
  auto n = name ? WideToUtf8(name) : std::optional<std::string>();
  if (!n) return E_INVALIDARG;
  HRESULT hr = CheckObjectName(*n, "table");
  if (FAILED(hr)) return hr;
  // A shapefile's rename puts a new store in place: the lock belongs to the
  // old one, which must outlive it.
  const std::shared_ptr<OgrStore> locked = store_;
  std::lock_guard lock(locked->mu);
  hr = CheckWritable();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store_->kind == CLSID_ShapefileWorkspaceFactory) {
    fs::path from(store_->path);
    std::string to = (from.parent_path() / (*n + from.extension().string())).string();
    std::string old = store_->path;
    store_->Close();
    ForgetStore(old);
    hr = RenameDatasetFiles(old, to);
    std::string now = SUCCEEDED(hr) ? to : old;
    std::shared_ptr<OgrStore> s;
    HRESULT hr2 = OpenStore(now, store_->kind, store_->workspace, &s);
    if (SUCCEEDED(hr2)) {
      store_ = s;
      layerName_ = s->ds->GetLayer(0)->GetName();
      Rebuild();
    }
    return FAILED(hr) ? hr : hr2;
  }
  OGRLayer* l = Layer();
  if (store_->ds->GetLayerByName(n->c_str()))
    return Fail(QUOR_E_ALREADY_EXISTS, "Cannot rename " + What() + ": '" + *n + "' exists already");
  if (l->Rename(n->c_str()) != OGRERR_NONE) return Fail(E_FAIL, "Cannot rename " + What() + ": " + GdalErrorText("refused"));
  layerName_ = *n;
  return S_OK;
}

// ---------------------------------------------------------------- GeoPackage workspace

HRESULT CreateLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, IFields* fields,
                    bool featureClass, const std::string& shapeField, const std::string& what, ComPtr<LayerTable>* out);

class ClassIdentity final : public ComObject<IClassIdentity> {
 public:
  explicit ClassIdentity(const CLSID& c) : c_(c) {}
  HRESULT get_Text(BSTR* t) override { return t ? (*t = Bstr(quor::FormatGuid(c_)), S_OK) : E_POINTER; }
  HRESULT GetClassID(CLSID* c, LONG) override { return c ? (*c = c_, S_OK) : E_POINTER; }

 private:
  CLSID c_;
};

HRESULT MakeFactory(const CLSID& kind, IWorkspaceFactory** out);

class GpkgWorkspace final : public ComObject<IWorkspace, IFeatureWorkspace> {
 public:
  explicit GpkgWorkspace(std::shared_ptr<OgrStore> s) : s_(std::move(s)) {}
  HRESULT get_ConnectionProperties(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** f) override { return MakeFactory(CLSID_GeoPackageWorkspaceFactory, f); }
  HRESULT get_Datasets(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNames(LONG type, VARIANT* names) override {
    if (!names) return E_POINTER;
    VariantInit(names);
    std::vector<std::string> found;
    {
      std::lock_guard lock(s_->mu);
      for (int i = 0; s_->ds && i < s_->ds->GetLayerCount(); ++i) {
        OGRLayer* l = s_->ds->GetLayer(i);
        bool geo = l->GetLayerDefn()->GetGeomFieldCount() > 0;
        if (type == quorDTAny || (type == quorDTFeatureClass && geo) || (type == quorDTTable && !geo)) found.push_back(l->GetName());
      }
    }
    std::sort(found.begin(), found.end());
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(found.size()));
    if (!a) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); ++i) static_cast<BSTR*>(a->pvData)[i] = Bstr(found[i]);
    names->vt = VT_ARRAY | VT_BSTR, names->parray = a;
    return S_OK;
  }
  HRESULT get_PathName(BSTR* p) override { return p ? (*p = Bstr(s_->path), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = quorLocalDatabaseWorkspace, S_OK) : E_POINTER; }
  HRESULT get_IsDirectory(VARIANT_BOOL* d) override { return d ? (*d = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT Exists(VARIANT_BOOL* e) override {
    std::error_code ec;
    return e ? (*e = fs::exists(s_->path, ec) ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT OpenTable(BSTR name, ITable** t) override { return Open(name, false, uuidof<ITable>(), reinterpret_cast<void**>(t)); }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** f) override {
    return Open(name, true, uuidof<IFeatureClass>(), reinterpret_cast<void**>(f));
  }
  HRESULT CreateTable(BSTR name, IFields* fields, const CLSID*, const CLSID*, BSTR, ITable** t) override {
    return Create(name, fields, false, nullptr, uuidof<ITable>(), reinterpret_cast<void**>(t));
  }
  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, int32_t, BSTR shapeField, BSTR,
                             IFeatureClass** f) override {
    return Create(name, fields, true, shapeField, uuidof<IFeatureClass>(), reinterpret_cast<void**>(f));
  }

 private:
  HRESULT Open(BSTR name, bool fc, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string n = Utf8(name);
    std::lock_guard lock(s_->mu);
    if (!s_->ds || !s_->ds->GetLayerByName(n.c_str()))
      return Fail(QUOR_E_FILE_NOT_FOUND, "The table '" + s_->path + "/" + n + "' does not exist");
    auto t = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(s_, n));
    if (fc && !t->HasShape()) return Fail(E_INVALIDARG, "'" + s_->path + "/" + n + "' is a table, not a feature class");
    return t->QueryInterface(riid, out);
  }
  HRESULT Create(BSTR name, IFields* fields, bool fc, BSTR shapeField, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string n = Utf8(name);
    ComPtr<LayerTable> t;
    HRESULT hr = CreateLayer(s_, n, fields, fc, Utf8(shapeField), "'" + s_->path + "/" + n + "'", &t);
    if (FAILED(hr)) return hr;
    return t->QueryInterface(riid, out);
  }
  std::shared_ptr<OgrStore> s_;
};

// A factory of one workspace kind.
class FactoryImpl final : public ComObject<IWorkspaceFactory> {
 public:
  explicit FactoryImpl(const CLSID& kind) : kind_(kind) {}
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* is) override {
    if (!is) return E_POINTER;
    std::string p = Utf8(path);
    std::error_code ec;
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) *is = fs::is_regular_file(p, ec) && Lower(fs::path(p).extension().string()) == ".gpkg";
    else if (kind_ == CLSID_InMemoryWorkspaceFactory) *is = VARIANT_TRUE;
    else *is = fs::is_directory(p, ec);
    *is = *is ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OpenFromFile(BSTR path, LONG, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    auto p = path ? WideToUtf8(path) : std::optional<std::string>(std::string());
    if (!p) return Fail(E_INVALIDARG, "The workspace path is not valid text");
    if (kind_ == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) return OpenGeoPackageWorkspace(*p, false, ws);
    // A folder factory also opens a GeoPackage file, so a path is enough.
    std::error_code ec;
    if (fs::is_regular_file(*p, ec) && Lower(fs::path(*p).extension().string()) == ".gpkg")
      return OpenGeoPackageWorkspace(*p, false, ws);
    return OpenFolderWorkspace(*p, ws);
  }
  HRESULT Create(BSTR parent, BSTR name, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    *ws = nullptr;
    std::string dir = Utf8(parent), n = Utf8(name);
    HRESULT hr = CheckObjectName(n, "workspace");
    if (FAILED(hr)) return hr;
    if (kind_ == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
    hr = CheckWritableFolder(dir);
    if (FAILED(hr)) return hr;
    std::string path = (fs::path(dir) / n).string();
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) {
      if (Lower(fs::path(path).extension().string()) != ".gpkg") path += ".gpkg";
      return OpenGeoPackageWorkspace(path, true, ws);
    }
    std::error_code ec;
    if (fs::exists(path, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot make the folder '" + path + "': it exists already");
    if (!fs::create_directory(path, ec)) return Fail(E_ACCESSDENIED, "Cannot make the folder '" + path + "': " + ec.message());
    return OpenFolderWorkspace(path, ws);
  }
  HRESULT get_WorkspaceType(LONG* t) override {
    if (!t) return E_POINTER;
    *t = kind_ == CLSID_GeoPackageWorkspaceFactory ? quorLocalDatabaseWorkspace
         : kind_ == CLSID_InMemoryWorkspaceFactory ? quorMemoryWorkspace
                                                   : quorFileSystemWorkspace;
    return S_OK;
  }
  HRESULT get_WorkspaceDescription(BSTR* t) override {
    if (!t) return E_POINTER;
    *t = Bstr(kind_ == CLSID_GeoPackageWorkspaceFactory ? "GeoPackage" : kind_ == CLSID_InMemoryWorkspaceFactory ? "In-memory workspace" : "Folder");
    return S_OK;
  }
  HRESULT get_ClassIdentity(IClassIdentity** id) override { return CreateClassIdentity(kind_, id); }

 private:
  CLSID kind_;
};

HRESULT MakeFactory(const CLSID& kind, IWorkspaceFactory** out) { return MakeObject<FactoryImpl>(out, kind); }

HRESULT FactoryCreator(const CLSID& kind, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IWorkspaceFactory> f;
  HRESULT hr = MakeFactory(kind, f.put());
  return FAILED(hr) ? hr : f->QueryInterface(riid, ppv);
}

// Reads the schema from a field collection and makes the layer.
HRESULT CreateLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, IFields* fields,
                    bool featureClass, const std::string& shapeFieldName, const std::string& what,
                    ComPtr<LayerTable>* out) {
  if (!fields) return Fail(E_POINTER, "No fields given for " + what);
  HRESULT hr = CheckObjectName(layerName, featureClass ? "feature class" : "table");
  if (FAILED(hr)) return hr;
  LONG n = 0;
  fields->get_FieldCount(&n);
  std::string oidName, shapeName;
  int32_t shapeType = quorGeometryNull;
  VARIANT_BOOL hasZ = VARIANT_FALSE;
  ComPtr<ISpatialReference> sr;
  std::vector<ComPtr<IField>> attrs;
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IField> f;
    fields->get_Field(i, f.put());
    if (!f) continue;
    int32_t t = FieldType(f.get());
    if (t == quorFieldTypeOID) {
      oidName = FieldName(f.get());
    } else if (t == quorFieldTypeGeometry) {
      if (!shapeName.empty()) return Fail(E_INVALIDARG, what + " can hold one geometry field only");
      shapeName = FieldName(f.get());
      ComPtr<IGeometryDef> def;
      f->get_GeometryDef(def.put());
      if (!def) return Fail(E_INVALIDARG, "The geometry field '" + shapeName + "' of " + what + " has no geometry definition");
      def->get_GeometryType(&shapeType);
      def->get_HasZ(&hasZ);
      def->get_SpatialReference(sr.put());
    } else {
      attrs.push_back(f);
    }
  }
  if (featureClass && shapeName.empty()) return Fail(E_INVALIDARG, what + " needs a geometry field");
  if (!featureClass && !shapeName.empty()) return Fail(E_INVALIDARG, "A table cannot hold the geometry field '" + shapeName + "'");
  if (featureClass && (shapeType < quorGeometryPoint || shapeType > quorGeometryPolygon))
    return Fail(E_INVALIDARG, "The geometry field of " + what + " has no shape type");
  if (!shapeFieldName.empty()) shapeName = shapeFieldName;
  for (const std::string& nm : {oidName, shapeName})
    if (!nm.empty() && FAILED(hr = CheckObjectName(nm, "field"))) return hr;

  std::lock_guard lock(store->mu);
  if (!store->update) return Fail(E_ACCESSDENIED, "Cannot create " + what + ": the workspace is read-only");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store->ds->GetLayerByName(layerName.c_str())) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create " + what + ": it exists already");
  std::vector<std::string> opts;
  bool gpkg = store->kind == CLSID_GeoPackageWorkspaceFactory;
  if (gpkg && !oidName.empty()) opts.push_back("FID=" + oidName);
  if (gpkg && !shapeName.empty()) opts.push_back("GEOMETRY_NAME=" + shapeName);
  if (gpkg) opts.push_back("SPATIAL_INDEX=YES");
  std::vector<const char*> copts;
  for (auto& o : opts) copts.push_back(o.c_str());
  copts.push_back(nullptr);
  OGRSpatialReference* osr = nullptr;
  if (const OGRSpatialReference* o = OgrOf(sr.get()); o && !o->IsEmpty()) {
    osr = o->Clone();
    osr->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  OGRLayer* l = store->ds->CreateLayer(layerName.c_str(), osr, featureClass ? OgrShapeType(shapeType, hasZ != 0) : wkbNone,
                                       const_cast<char**>(copts.data()));
  if (osr) osr->Release();
  if (!l) return Fail(E_FAIL, "Cannot create " + what + ": " + GdalErrorText("refused"));
  for (auto& f : attrs) {
    OGRFieldDefn d("", OFTString);
    hr = OgrFieldOf(f.get(), &d);
    if (SUCCEEDED(hr) && l->CreateField(&d) != OGRERR_NONE)
      hr = Fail(E_FAIL, "Cannot add field '" + FieldName(f.get()) + "' to " + what + ": " + GdalErrorText("refused"));
    if (FAILED(hr)) {
      // Leave nothing half made behind.
      std::string err = LastErrorMessage();
      for (int i = 0; i < store->ds->GetLayerCount(); ++i)
        if (store->ds->GetLayer(i) == l) store->ds->DeleteLayer(i);
      return Fail(hr, err);
    }
  }
  *out = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(store, layerName));
  return S_OK;
}

std::string WithExtension(const std::string& name, bool featureClass) {
  std::string ext = Lower(fs::path(name).extension().string());
  if (ext == ".shp" || ext == ".dbf") return name;
  return name + (featureClass ? ".shp" : ".dbf");
}

HRESULT OpenFileLayer(const std::string& path, bool fc, REFIID riid, void** out) {
  std::shared_ptr<OgrStore> s;
  HRESULT hr = OpenStore(path, CLSID_ShapefileWorkspaceFactory, fs::path(path).parent_path().string(), &s);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(s->mu);
  if (s->ds->GetLayerCount() < 1) return Fail(QUOR_E_BAD_FORMAT, "'" + path + "' holds no table");
  auto t = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(s, s->ds->GetLayer(0)->GetName()));
  if (fc && !t->HasShape()) return Fail(E_INVALIDARG, "'" + path + "' is a table, not a feature class");
  return t->QueryInterface(riid, out);
}

}  // namespace

HRESULT LayerTable::get_Workspace(IWorkspace** ws) {
  if (!ws) return E_POINTER;
  *ws = nullptr;
  if (store_->kind == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
  if (store_->kind == CLSID_GeoPackageWorkspaceFactory) return MakeObject<GpkgWorkspace>(ws, store_);
  return OpenFolderWorkspace(store_->workspace, ws);
}

HRESULT CheckObjectName(const std::string& name, const char* what) {
  bool ok = !name.empty() && name.size() <= 160 && name != "." && name != "..";
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == '"' || c == '\'' || c == '`' || c == ';') ok = false;
  if (!ok) return Fail(E_INVALIDARG, std::string("Not a valid ") + what + " name: '" + name + "'");
  return S_OK;
}

HRESULT CreateClassIdentity(REFCLSID clsid, IClassIdentity** out) { return MakeObject<ClassIdentity>(out, clsid); }

HRESULT CreateFolderWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_ShapefileWorkspaceFactory, outer, riid, ppv);
}
HRESULT CreateGeoPackageWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_GeoPackageWorkspaceFactory, outer, riid, ppv);
}
HRESULT CreateMemoryWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_InMemoryWorkspaceFactory, outer, riid, ppv);
}

HRESULT OpenLayerInFolder(const std::string& folder, const std::string& name, bool fc, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = CheckObjectName(name, fc ? "feature class" : "table");
  if (FAILED(hr)) return hr;
  if (folder.empty()) {
    auto s = MemoryStore();
    std::lock_guard lock(s->mu);
    if (!s->ds || !s->ds->GetLayerByName(name.c_str()))
      return Fail(QUOR_E_FILE_NOT_FOUND, "The table 'memory/" + name + "' does not exist");
    auto t = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(s, name));
    if (fc && !t->HasShape()) return Fail(E_INVALIDARG, "'memory/" + name + "' is a table, not a feature class");
    return t->QueryInterface(riid, out);
  }
  std::string path = (fs::path(folder) / name).string();
  std::error_code ec;
  // A table of a Shapefile is its .dbf; open the .shp when it is there.
  if (!fc && fs::path(name).extension().empty()) {
    std::string shp = path + ".shp";
    path = fs::exists(shp, ec) ? shp : path + ".dbf";
  } else {
    path = (fs::path(folder) / WithExtension(name, fc)).string();
  }
  return OpenFileLayer(path, fc, riid, out);
}

HRESULT CreateLayerInFolder(const std::string& folder, const std::string& name, IFields* fields, bool fc,
                            const std::string& shapeField, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = CheckObjectName(name, fc ? "feature class" : "table");
  if (FAILED(hr)) return hr;
  ComPtr<LayerTable> t;
  if (folder.empty()) {
    hr = CreateLayer(MemoryStore(), name, fields, fc, shapeField, "'memory/" + name + "'", &t);
    return FAILED(hr) ? hr : t->QueryInterface(riid, out);
  }
  hr = CheckWritableFolder(folder);
  if (FAILED(hr)) return hr;
  std::string path = (fs::path(folder) / WithExtension(name, fc)).string();
  std::string what = "'" + path + "'";
  std::error_code ec;
  if (fs::exists(path, ec) || (fc && fs::exists(fs::path(path).replace_extension(".dbf"), ec)))
    return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create " + what + ": it exists already");
  EnsureGdal();
  GDALDriver* d = VectorDriverFor("shp");
  if (!d) return Fail(E_FAIL, "Shapefiles cannot be written on this platform");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  auto s = std::make_shared<OgrStore>();
  s->path = path;
  s->workspace = folder;
  s->kind = CLSID_ShapefileWorkspaceFactory;
  s->update = true;
  s->ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) return Fail(E_FAIL, "Cannot create " + what + ": " + GdalErrorText("refused"));
  std::string layer = fs::path(path).stem().string();
  hr = CreateLayer(s, layer, fields, fc, shapeField, what, &t);
  if (FAILED(hr)) {
    std::string err = LastErrorMessage();
    s->Close();
    DeleteDatasetFiles(path);
    fs::remove(path, ec);
    return Fail(hr, err);
  }
  {
    std::lock_guard lock(g_storesMu);
    g_stores[path] = s;
  }
  return t->QueryInterface(riid, out);
}

HRESULT CreateField(const std::string& name, int32_t type, IField** out, LONG length) {
  if (!out) return E_POINTER;
  FieldImpl* f = MakeField(name, type);
  f->length_ = length;
  *out = f;
  return S_OK;
}

HRESULT CreateShapeField(const std::string& name, int32_t geometryType, bool hasZ, ISpatialReference* sr, IField** out) {
  if (!out) return E_POINTER;
  auto* def = NewObject<GeometryDefImpl>();
  HRESULT hr = def->put_GeometryType(geometryType);
  def->put_HasZ(hasZ ? VARIANT_TRUE : VARIANT_FALSE);
  def->putref_SpatialReference(sr);
  FieldImpl* f = MakeField(name, quorFieldTypeGeometry);
  f->def_ = ComPtr<IGeometryDef>::Attach(def);
  *out = f;
  return hr;
}

HRESULT CreateFields(IFieldsEdit** out) { return MakeObject<FieldsImpl>(out); }
HRESULT CreateGeometryDef(IGeometryDefEdit** out) { return MakeObject<GeometryDefImpl>(out); }

HRESULT CreateQueryFilter(const std::string& where, IQueryFilter** out) {
  if (!out) return E_POINTER;
  auto* f = NewObject<FilterImpl>(false);
  BSTR w = Bstr(where);
  f->put_WhereClause(w);
  SysFreeString(w);
  *out = f;
  return S_OK;
}

HRESULT CreateSpatialFilter(IGeometry* geometry, int32_t rel, ISpatialFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto f = ComPtr<FilterImpl>::Attach(NewObject<FilterImpl>(true));
  f->putref_Geometry(geometry);
  HRESULT hr = f->put_SpatialRel(rel);
  if (FAILED(hr)) return hr;
  *out = f.Detach();
  return S_OK;
}

HRESULT OpenGeoPackageWorkspace(const std::string& path, bool create, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<OgrStore> s;
  if (!create) {
    HRESULT hr = OpenStore(path, CLSID_GeoPackageWorkspaceFactory, path, &s);
    if (FAILED(hr)) return hr;
    return MakeObject<GpkgWorkspace>(out, s);
  }
  std::string folder = fs::path(path).parent_path().string();
  HRESULT hr = CheckWritableFolder(folder.empty() ? "." : folder);
  if (FAILED(hr)) return hr;
  std::error_code ec;
  if (fs::exists(path, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create '" + path + "': it exists already");
  EnsureGdal();
  GDALDriver* d = VectorDriverFor("gpkg");
  if (!d) return Fail(E_FAIL, "GeoPackages cannot be written on this platform");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  s = std::make_shared<OgrStore>();
  s->path = path, s->workspace = path, s->kind = CLSID_GeoPackageWorkspaceFactory, s->update = true;
  s->ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) {
    fs::remove(path, ec);
    return Fail(E_FAIL, "Cannot create '" + path + "': " + GdalErrorText("refused"));
  }
  {
    std::lock_guard lock(g_storesMu);
    g_stores[path] = s;
  }
  return MakeObject<GpkgWorkspace>(out, s);
}

HRESULT OpenWorkspaceOfPath(const std::string& path, IWorkspace** ws, std::string* name) {
  if (!ws || !name) return E_POINTER;
  *ws = nullptr;
  if (path.rfind("memory/", 0) == 0) {
    *name = path.substr(7);
    return MemoryWorkspace(ws);
  }
  // "<file>.gpkg/<layer>"
  std::string lower = Lower(path);
  size_t at = lower.find(".gpkg/");
  if (at != std::string::npos) {
    *name = path.substr(at + 6);
    return OpenGeoPackageWorkspace(path.substr(0, at + 5), false, ws);
  }
  // "<file>.gpkg": its only layer, as GDAL's tools take a one-layer file.
  std::error_code ec;
  if (lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".gpkg") == 0 && fs::is_regular_file(path, ec)) {
    std::shared_ptr<OgrStore> s;
    HRESULT hr = OpenStore(path, CLSID_GeoPackageWorkspaceFactory, path, &s);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard lock(s->mu);
      const int layers = s->ds ? s->ds->GetLayerCount() : 0;
      if (layers != 1)
        return Fail(QUOR_E_FILE_NOT_FOUND, "The GeoPackage '" + path + "' holds " + std::to_string(layers) +
                                               " layers: name one as '" + path + "/<layer>'");
      *name = s->ds->GetLayer(0)->GetName();
    }
    return MakeObject<GpkgWorkspace>(ws, s);
  }
  fs::path p(path);
  *name = p.filename().string();
  std::string folder = p.parent_path().string();
  return OpenFolderWorkspace(folder.empty() ? "." : folder, ws);
}

HRESULT OpenTable(const std::string& path, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> ws;
  std::string name;
  HRESULT hr = OpenWorkspaceOfPath(path, ws.put(), &name);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> fw;
  if (FAILED(ws->QueryInterface(uuidof<IFeatureWorkspace>(), fw.put_void()))) return E_NOINTERFACE;
  BSTR b = Bstr(name);
  hr = fw->OpenTable(b, out);
  SysFreeString(b);
  return hr;
}

HRESULT OpenFeatureClass(const std::string& path, IFeatureClass** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> ws;
  std::string name;
  HRESULT hr = OpenWorkspaceOfPath(path, ws.put(), &name);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> fw;
  if (FAILED(ws->QueryInterface(uuidof<IFeatureWorkspace>(), fw.put_void()))) return E_NOINTERFACE;
  BSTR b = Bstr(name);
  hr = fw->OpenFeatureClass(b, out);
  SysFreeString(b);
  return hr;
}

HRESULT CopyAttributeTable(const GDALRasterAttributeTable* rat, const std::string& name, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!rat) return S_FALSE;
  EnsureGdal();
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName("Memory");
  if (!d) return Fail(E_FAIL, "No in-memory tables on this platform");
  auto s = std::make_shared<OgrStore>();
  s->kind = CLSID_InMemoryWorkspaceFactory;
  s->ds = d->Create(name.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  OGRLayer* l = s->ds->CreateLayer(name.c_str(), nullptr, wkbNone, nullptr);
  if (!l) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  int cols = rat->GetColumnCount();
  for (int c = 0; c < cols; ++c) {
    GDALRATFieldType t = rat->GetTypeOfCol(c);
    OGRFieldDefn f(rat->GetNameOfCol(c), t == GFT_Integer ? OFTInteger : t == GFT_Real ? OFTReal : OFTString);
    l->CreateField(&f);
  }
  for (int r = 0; r < rat->GetRowCount(); ++r) {
    OGRFeature f(l->GetLayerDefn());
    for (int c = 0; c < cols; ++c) {
      switch (rat->GetTypeOfCol(c)) {
        case GFT_Integer: f.SetField(c, rat->GetValueAsInt(r, c)); break;
        case GFT_Real: f.SetField(c, rat->GetValueAsDouble(r, c)); break;
        default: f.SetField(c, rat->GetValueAsString(r, c));
      }
    }
    f.SetFID(r);
    // A row that cannot be copied must not go missing quietly.
    if (l->CreateFeature(&f) != OGRERR_NONE) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  }
  auto t = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(s, name, true));
  *out = t.Detach();
  return S_OK;
}

}  // namespace quor::data
