// Data types and the values they make. One value class serves every kind;
// it answers the typed interface of its kind only.
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_words.h"
#include "platform/host/gp/table_description.h"
#include "platform/host/data/dataset_checks.h"
#include "platform/host/data/feature.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"

#include <cmath>
#include <filesystem>

namespace quor::host {

namespace {

// Every data type the host knows by class ID: what it is called and what
// kind of value it makes. Element types name what a data element holds.
struct DataTypeInfo {
  CLSID clsid;
  // Not unique: both composite rows are called GPComposite, so lookups go by class ID.
  const wchar_t* name;
  const wchar_t* displayName;
  // Decides which parser, text form and interfaces a value gets. Several rows may share a kind;
  // GPString and GPSQLExpression, for instance, make values that behave alike.
  int32_t kind;
  // Null for plain kinds, which GPValueImpl stores as an empty string. The text "Table" is
  // compared literally in GPValueImpl::Offers, so renaming it there or here takes IDETable away
  // from table values.
  const wchar_t* elementType;  // data elements only
  bool composite;
};

// Data types and the registered factories keep pointers into this table, so it must have static
// storage. Row 2, GPString, is also the default of DataTypeImpl's constructor; inserting a row
// above it changes that default.
constexpr DataTypeInfo kDataTypes[] = {
    {CLSID_GPDoubleType, L"GPDouble", L"Double", quorGPValueDouble, nullptr, false},
    {CLSID_GPLongType, L"GPLong", L"Long", quorGPValueLong, nullptr, false},
    {CLSID_GPStringType, L"GPString", L"String", quorGPValueString, nullptr, false},
    {CLSID_GPBooleanType, L"GPBoolean", L"Boolean", quorGPValueBoolean, nullptr, false},
    {CLSID_GPVariantType, L"GPVariant", L"Variant", quorGPValueVariant, nullptr, false},
    {CLSID_GPSQLExpressionType, L"GPSQLExpression", L"SQL Expression", quorGPValueString, nullptr, false},
    {CLSID_FieldType, L"Field", L"Field", quorGPValueField, nullptr, false},
    {CLSID_GPMultiValueType, L"GPMultiValue", L"Multiple Value", quorGPValueMultiValue, nullptr, false},
    {CLSID_GPExtentType, L"GPExtent", L"Extent", quorGPValueEnvelope, nullptr, false},
    {CLSID_GPExtentType2, L"GPEnvelope", L"Envelope", quorGPValueEnvelope, nullptr, false},
    {CLSID_GPPointType, L"GPPoint", L"Point", quorGPValuePoint, nullptr, false},
    {CLSID_GPLinearUnitType, L"GPLinearUnit", L"Linear Unit", quorGPValueLinearUnit, nullptr, false},
    {CLSID_AnalysisCellSizeType, L"AnalysisCellSize", L"Analysis Cell Size", quorGPValueCellSize, nullptr, false},
    {CLSID_GPSpatialReferenceType, L"GPSpatialReference", L"Spatial Reference", quorGPValueSpatialReference,
     nullptr, false},
    {CLSID_GPSANeighborhoodType, L"GPSANeighborhood", L"Neighborhood", quorGPValueString, nullptr, false},
    {CLSID_DERasterDatasetType, L"DERasterDataset", L"Raster Dataset", quorGPValueDataElement, L"RasterDataset",
     false},
    {CLSID_GPRasterLayerType, L"GPRasterLayer", L"Raster Layer", quorGPValueDataElement, L"RasterDataset", false},
    {CLSID_GPRasterDataLayerType, L"GPRasterDataLayer", L"Raster Dataset", quorGPValueDataElement,
     L"RasterDataset", false},
    {CLSID_DEFeatureClassType, L"DEFeatureClass", L"Feature Class", quorGPValueDataElement, L"FeatureClass",
     false},
    {CLSID_GPFeatureLayerOrTableType, L"GPTableView", L"Feature Layer or Table", quorGPValueDataElement, L"Table",
     false},
    {CLSID_DETableType, L"DETable", L"Table", quorGPValueDataElement, L"Table", false},
    {CLSID_DEFileType, L"DEFile", L"File", quorGPValueDataElement, L"File", false},
    {CLSID_DEWorkspaceType, L"DEWorkspace", L"Workspace", quorGPValueDataElement, L"Workspace", false},
    {CLSID_DEFolderType, L"DEFolder", L"Folder", quorGPValueDataElement, L"Folder", false},
    {CLSID_GPCompositeInputType, L"GPComposite", L"Raster or Feature Input", quorGPValueDataElement, L"",
     true},
    {CLSID_GPCompositeDataType, L"GPComposite", L"Composite", quorGPValueDataElement, L"", true},
};

// Returns a pointer into the static table, which the caller may keep, or null for an unknown class
// ID.
const DataTypeInfo* FindType(REFCLSID clsid) {
  for (const auto& t : kDataTypes)
    if (t.clsid == clsid) return &t;
  return nullptr;
}

// Case does not matter: "YES" and "-1" give true, "No" gives false. A word such as "2" is in
// neither list, so the function returns false and leaves *out untouched; callers must test the
// result before reading it.
bool ParseBool(const String& t, bool* out) {
  static const wchar_t* yes[] = {L"true", L"yes", L"1", L"-1"};
  static const wchar_t* no[] = {L"false", L"no", L"0"};
  for (auto w : yes)
    if (t.CompareNoCase(w) == 0) return *out = true, true;
  for (auto w : no)
    if (t.CompareNoCase(w) == 0) return *out = false, true;
  return false;
}

// Empty words are kept, so "a;;b" gives "a", "" and "b", and an empty text gives one empty word.
// Callers that treat repeated separators as one must drop the empties themselves.
std::vector<String> SplitWords(const String& t, wchar_t sep) {
  std::vector<String> out;
  size_t start = 0;
  const std::wstring& s = t.str();
  // The test is <= so that a text ending in the separator still yields its last, empty word; start
  // then becomes size + 1 and the loop ends.
  while (start <= s.size()) {
    size_t p = s.find(sep, start);
    if (p == std::wstring::npos) p = s.size();
    String w(s.substr(start, p - start));
    w.Trim();
    out.push_back(w);
    start = p + 1;
  }
  return out;
}

// Blank-separated finite doubles (coordinates), exactly n of them.
bool ParseDoubles(const String& t, size_t n, double* out) {
  // Splitting on one blank leaves an empty word for each extra blank, so "1  2" must lose its
  // middle word before the count is compared with n.
  std::vector<String> words;
  for (auto& w : SplitWords(t, L' '))
    if (!w.IsEmpty()) words.push_back(w);
  if (words.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!words[i].IsDouble()) return false;
    out[i] = words[i].AsDouble();
    // A word that converts to infinity or NaN fails the whole list. Elements before it have
    // already been written to out, so out counts only when the result is true.
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------- data type

class DataTypeImpl : public Object<DataTypeImpl, IGPDataType, IGPCompositeDataType2, IGPMultiValueType, IClone> {
 public:
  explicit DataTypeImpl(const DataTypeInfo* info = &kDataTypes[2]) : info_(info) {}

  // Narrows the interfaces of the one class to those that make sense for its row: the composite
  // pair for composite rows, the multi-value one for the multi-value kind, the rest for all.
  bool Offers(REFIID riid) const {
    if (riid == uuidof<IGPCompositeDataType>() || riid == uuidof<IGPCompositeDataType2>()) return info_->composite;
    if (riid == uuidof<IGPMultiValueType>()) return info_->kind == quorGPValueMultiValue;
    return true;
  }
  // IGPCompositeDataType is reached as the base of IGPCompositeDataType2, because only the latter
  // is in the class's interface list. The pointer is set here without adding a reference.
  bool QueryExtra(REFIID riid, void** ppv) {
    if (riid == uuidof<IGPCompositeDataType>() && info_->composite) {
      *ppv = static_cast<IGPCompositeDataType*>(static_cast<IGPCompositeDataType2*>(this));
      return true;
    }
    return false;
  }

  // IGPDataType
  HRESULT get_Name(BSTR* name) override { return Out(name, info_->name); }
  // Types that hold others are named after them: a composite of raster dataset and feature class
  // reads "Raster Dataset; Feature Class", and a multi-value of doubles "Multiple Value of
  // Double". Until members are set, the table's name is used.
  HRESULT get_DisplayName(BSTR* name) override {
    if (!name) return E_POINTER;
    if (info_->composite && !members_.empty()) {
      std::wstring joined;
      for (auto& m : members_) {
        BString n;
        m->get_DisplayName(n.put());
        if (!joined.empty()) joined += L"; ";
        joined += n.c_str();
      }
      *name = SysAllocString(joined.c_str());
      return S_OK;
    }
    if (info_->kind == quorGPValueMultiValue && member_) {
      BString n;
      member_->get_DisplayName(n.put());
      *name = SysAllocString((std::wstring(L"Multiple Value of ") + n.c_str()).c_str());
      return S_OK;
    }
    return Out(name, info_->displayName);
  }
  HRESULT CreateValue(BSTR text, IGPValue** value) override;
  HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!other) return E_POINTER;
    // Kinds are compared, not class IDs, so a GPString type accepts a GPSQLExpression type. A
    // mismatch is S_FALSE, which SUCCEEDED also accepts; callers must compare with S_OK.
    int32_t k = 0;
    other->get_ValueKind(&k);
    return k == info_->kind ? S_OK : S_FALSE;
  }
  HRESULT ValidateValue(IGPValue* value, IGPMessage** message) override;
  HRESULT get_ValueKind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = info_->kind;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = info_->clsid;
    return S_OK;
  }

  // IGPCompositeDataType
  HRESULT AddDataType(IGPDataType* type) override {
    if (!type) return E_POINTER;
    // Order matters: CreateValue tries the members in the order they were added and stops at the
    // first that takes the text.
    members_.emplace_back(type);
    return S_OK;
  }
  HRESULT put_Domain(IGPDomain* domain) override {
    domain_ = domain;
    return S_OK;
  }
  HRESULT get_Count(int32_t* count) override { return OutCount(count, members_); }
  HRESULT get_DataType(int32_t index, IGPDataType** type) override { return OutItem(type, members_, index); }

  // IGPMultiValueType
  HRESULT put_MemberDataType(IGPDataType* type) override {
    member_ = type;
    return S_OK;
  }
  HRESULT get_MemberDataType(IGPDataType** type) override { return OutRef(type, member_); }

  // IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    // The copy gets its own member list, but the member types and the domain in it are the same
    // objects as the original's. Adding a member to the copy leaves the original alone; changing a
    // member itself shows in both.
    auto c = Make(info_);
    c->members_ = members_;
    c->member_ = member_;
    c->domain_ = domain_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    auto t = As<IGPDataType>(other);
    // Class ID decides alone; members, member type and domain are not compared.
    CLSID c{};
    *equal = (t && SUCCEEDED(t->GetClassID(&c)) && c == info_->clsid) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) override {
    return OutBool(same, other == static_cast<IClone*>(this));
  }

  const DataTypeInfo* info() const { return info_; }
  // Gives the caller a newly allocated BSTR, which the caller must free.
  static HRESULT Out(BSTR* b, const wchar_t* s) {
    if (!b) return E_POINTER;
    *b = SysAllocString(s);
    return S_OK;
  }

 private:
  // Points into kDataTypes and is not owned.
  const DataTypeInfo* info_;
  std::vector<ComPtr<IGPDataType>> members_;
  // The type of a list's elements; null until set, in which case GPValueImpl::MemberType falls
  // back to strings.
  ComPtr<IGPDataType> member_;
  ComPtr<IGPDomain> domain_;
};

// ---------------------------------------------------------------- value

class GPValueImpl : public Object<GPValueImpl, IGPValue, IClone, IGPValueAccess, IGPMultiValue, IDataElement,
                                  IGPEnvelopeValue, IGPPointValue, IGPLinearUnitValue, IDETable> {
 public:
  GPValueImpl() = default;
  GPValueImpl(int32_t kind, IGPDataType* type, const wchar_t* elementType)
      : kind_(kind), type_(type), elementType_(elementType ? elementType : L"") {}

  // The answer can change during a value's life. A cell size is a data element only while it holds
  // a path: after the text "30" a query for IDataElement is refused, after a raster's path it is
  // granted. Callers should ask again after setting a new text rather than remember the result.
  bool Offers(REFIID riid) const {
    if (riid == uuidof<IGPMultiValue>()) return kind_ == quorGPValueMultiValue;
    if (riid == uuidof<IDataElement>()) return kind_ == quorGPValueDataElement || (kind_ == quorGPValueCellSize && !path_.empty());
    if (riid == uuidof<IGPEnvelopeValue>()) return kind_ == quorGPValueEnvelope;
    if (riid == uuidof<IGPPointValue>()) return kind_ == quorGPValuePoint;
    if (riid == uuidof<IGPLinearUnitValue>()) return kind_ == quorGPValueLinearUnit || kind_ == quorGPValueCellSize;
    // A table element carries the fields a tool declares for it.
    if (riid == uuidof<IDETable>()) return kind_ == quorGPValueDataElement && elementType_ == L"Table";
    return true;
  }

  // IGPValue
  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  // envelope_ and point_ keep their old numbers, so empty_ must be looked at before either is
  // used. The declared fields_ also survive; a table element emptied and given a new path still
  // has them.
  HRESULT Empty() override {
    empty_ = true;
    scalar_.Clear();
    path_.clear();
    members_.clear();
    units_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, empty_); }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(Text().c_str());
    return S_OK;
  }
  // A null text counts as a blank one and empties the value.
  HRESULT SetAsText(BSTR text) override { return Parse(String(text ? text : L"")); }

  // IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    // The data type and the fields collection are shared with the original, so a change to the
    // collection shows in both. List members are cloned one by one below.
    auto c = Make(kind_, type_.get(), elementType_.c_str());
    c->empty_ = empty_;
    c->scalar_ = scalar_;
    c->path_ = path_;
    c->envelope_ = envelope_;
    c->point_ = point_;
    c->units_ = units_;
    c->fields_ = fields_;
    for (auto& m : members_) {
      ComPtr<IClone> mc;
      // Members are copied deeply so that editing one in the clone leaves the original list as it
      // was. A member that cannot be cloned is left out of the copy.
      if (auto cl = As<IClone>(m.get()); cl && SUCCEEDED(cl->Clone(mc.put()))) c->members_.push_back(As<IGPValue>(mc.get()));
    }
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    // Equality needs the same text and the same kind: a long 5 and a double 5 both read "5" but
    // are not equal. The data types' class IDs do not matter.
    auto v = As<IGPValue>(other);
    *equal = (v && ValueText(v.get()) == Text() && ValueKind(v.get()) == kind_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) override {
    return OutBool(same, other == static_cast<IClone*>(this));
  }

  // IGPValueAccess
  HRESULT get_Kind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT GetAsVariant(VARIANT* value) override {
    if (!value) return E_POINTER;
    // VariantInit overwrites without freeing, so the caller must pass a variant that owns nothing.
    // An empty value then returns S_OK with VT_EMPTY.
    VariantInit(value);
    if (empty_) return S_OK;
    switch (kind_) {
      case quorGPValueDouble:
      case quorGPValueLong:
      case quorGPValueString:
      case quorGPValueBoolean:
      case quorGPValueVariant:
      case quorGPValueField:
      case quorGPValueSpatialReference: return VariantCopy(value, &scalar_);
      case quorGPValueCellSize:
      case quorGPValueLinearUnit:
        // Only the number is handed out: "500 Meters" gives 500, and the unit must be read through
        // get_Units. A cell size that holds a path has no scalar and falls through to its text.
        if (path_.empty() && scalar_.vt != VT_EMPTY) return VariantCopy(value, &scalar_);
        break;
      default: break;
    }
    Variant t(Text());
    // Detach passes ownership of the string to the caller.
    return t.Detach(value);
  }
  HRESULT SetAsVariant(const VARIANT& value) override {
    // Conversion works on a copy, so the caller's variant is not changed and a failed conversion
    // leaves this value as it was.
    Variant v(value);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) return Empty();
    switch (kind_) {
      case quorGPValueDouble: {
        // A string is refused even when it spells a number: a VT_BSTR "5" fails here, while
        // SetAsText takes "5". The conversion also guarantees the VT_R8 that Text reads straight
        // from dblVal; the long and boolean cases do the same for lVal and boolVal.
        if (v.vt == VT_BSTR || FAILED(v.ChangeType(VT_R8))) return DISP_E_TYPEMISMATCH;
        break;
      }
      case quorGPValueLong: {
        if (v.vt == VT_BSTR || FAILED(v.ChangeType(VT_I4))) return DISP_E_TYPEMISMATCH;
        break;
      }
      case quorGPValueBoolean: {
        if (v.vt == VT_BSTR || FAILED(v.ChangeType(VT_BOOL))) return DISP_E_TYPEMISMATCH;
        break;
      }
      case quorGPValueString:
      case quorGPValueField:
      case quorGPValueSpatialReference:
        if (FAILED(v.ChangeType(VT_BSTR))) return DISP_E_TYPEMISMATCH;
        break;
      // The variant is kept with the type it came with. A VT_BSTR "5" stays a string here, whereas
      // Parse turns the text "5" into a double.
      case quorGPValueVariant: break;
      // Data elements, envelopes, points, cell sizes, linear units and lists keep their state
      // outside scalar_ or need checks on it, so they go through the text parser.
      default: return Parse(v.AsString());
    }
    scalar_ = v;
    empty_ = false;
    return S_OK;
  }

  // IGPMultiValue
  HRESULT get_Count(int32_t* count) override { return OutCount(count, members_); }
  HRESULT get_Value(int32_t index, IGPValue** value) override { return OutItem(value, members_, index); }
  HRESULT AddValue(IGPValue* value) override {
    if (!value) return E_POINTER;
    // The list holds the caller's object, not a copy, so later changes to it show in the list's
    // text. Its type is not compared with the member type.
    members_.emplace_back(value);
    empty_ = false;
    return S_OK;
  }
  HRESULT Clear() override { return Empty(); }
  HRESULT get_MemberDataType(IGPDataType** type) override {
    if (!type) return E_POINTER;
    *type = MemberType().Detach();
    return S_OK;
  }

  // IDataElement
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(quor::WideOfPath(quor::PathOfWide(path_).filename()).c_str());
    return S_OK;
  }
  HRESULT put_Name(BSTR name) override {
    std::filesystem::path p = quor::PathOfWide(path_);
    // Only the last part of the path is replaced: "C:\data\a.tif" with the name "b.tif" becomes
    // "C:\data\b.tif". An empty path becomes the bare name.
    p.replace_filename(quor::PathOfWide(name ? name : L""));
    path_ = quor::WideOfPath(p);
    empty_ = path_.empty();
    return S_OK;
  }
  HRESULT get_Type(BSTR* type) override {
    if (!type) return E_POINTER;
    *type = SysAllocString(elementType_.c_str());
    return S_OK;
  }
  HRESULT get_Extension(BSTR* ext) override {
    if (!ext) return E_POINTER;
    std::wstring e = quor::WideOfPath(quor::PathOfWide(path_).extension());
    // filesystem gives the extension with its dot; callers get "tif", not ".tif".
    if (!e.empty() && e[0] == L'.') e.erase(0, 1);
    *ext = SysAllocString(e.c_str());
    return S_OK;
  }
  HRESULT get_CatalogPath(BSTR* path) override {
    if (!path) return E_POINTER;
    *path = SysAllocString(path_.c_str());
    return S_OK;
  }
  HRESULT put_CatalogPath(BSTR path) override {
    // Taken as it is, without Parse: blanks are not trimmed and "#" is an ordinary path here.
    path_ = path ? path : L"";
    empty_ = path_.empty();
    return S_OK;
  }
  HRESULT get_Exists(VARIANT_BOOL* exists) override {
    if (!exists) return E_POINTER;
    // A path that cannot be converted to UTF-8 is reported as not existing rather than as an
    // error.
    auto utf8 = WideToUtf8(path_);
    *exists = utf8 && quor::data::InputExists(*utf8) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // IDETable (its name is the element's)
  HRESULT get_Fields(IFields** fields) override {
    return HandOutFields(fields_, fields);
  }
  HRESULT putref_Fields(IFields* fields) override {
    fields_ = fields;
    return S_OK;
  }

  // IGPEnvelopeValue
  HRESULT GetEnvelope(WKSEnvelope* e) override {
    if (!e) return E_POINTER;
    *e = envelope_;
    // Coordinates are written even for an empty value and may be left over from before Empty.
    // S_FALSE says to ignore them, and since SUCCEEDED accepts it, callers must compare with S_OK.
    return empty_ ? S_FALSE : S_OK;
  }
  HRESULT SetEnvelope(const WKSEnvelope& e) override {
    envelope_ = e;
    // An empty envelope makes the value empty and succeeds; the same envelope given as text is
    // refused by Parse.
    empty_ = e.IsEmpty();
    return S_OK;
  }

  // IGPPointValue
  HRESULT GetPoint(WKSPoint* p) override {
    if (!p) return E_POINTER;
    *p = point_;
    return empty_ ? S_FALSE : S_OK;
  }
  HRESULT SetPoint(const WKSPoint& p) override {
    point_ = p;
    empty_ = false;
    return S_OK;
  }

  // IGPLinearUnitValue
  HRESULT get_Value(double* v) override {
    if (!v) return E_POINTER;
    *v = scalar_.AsDouble();
    // S_FALSE marks a number that must not be used, because the value is unset or is a cell size
    // taken from a raster's path.
    return empty_ || !path_.empty() ? S_FALSE : S_OK;
  }
  HRESULT put_Value(double v) override {
    scalar_ = Variant(v);
    // Text and GetAsVariant prefer a path over the number, so an old path would hide the new one.
    // The unit is kept: "500 Meters" set to 20 reads "20 Meters".
    path_.clear();
    empty_ = false;
    return S_OK;
  }
  HRESULT get_Units(BSTR* units) override {
    if (!units) return E_POINTER;
    *units = SysAllocString(units_.c_str());
    return S_OK;
  }
  HRESULT put_Units(BSTR units) override {
    // Stored as given; only Parse turns a unit word into its canonical name.
    units_ = units ? units : L"";
    return S_OK;
  }

  int32_t kind() const { return kind_; }

 private:
  ComPtr<IGPDataType> MemberType() {
    ComPtr<IGPDataType> m;
    // Asked of the data type at each call, so a member type set after the value was made still
    // applies to the next text parsed.
    if (auto mt = As<IGPMultiValueType>(type_.get())) mt->get_MemberDataType(m.put());
    if (!m) m = MakeDataType(CLSID_GPStringType);
    return m;
  }

  // Writes what Parse can read back into the same value; a change to one form must be made in
  // both. Numbers use the shortest text that reads back exactly, which may have an exponent: an
  // x-min of 500000 is written 5e+05.
  std::wstring Text() const {
    if (empty_) return {};
    switch (kind_) {
      case quorGPValueDouble: return RoundTripText(scalar_.dblVal);
      case quorGPValueLong: return std::to_wstring(scalar_.lVal);
      case quorGPValueBoolean: return scalar_.boolVal ? L"true" : L"false";
      case quorGPValueDataElement: return path_;
      case quorGPValueEnvelope:
        return RoundTripText(envelope_.XMin) + L" " + RoundTripText(envelope_.YMin) + L" " +
               RoundTripText(envelope_.XMax) + L" " + RoundTripText(envelope_.YMax);
      case quorGPValuePoint: return RoundTripText(point_.X) + L" " + RoundTripText(point_.Y);
      case quorGPValueCellSize:
      case quorGPValueLinearUnit: {
        // Same precedence as the three forms Parse accepts for a cell size: a path, then a keyword
        // kept as a string, then a number with its unit if there is one.
        if (!path_.empty()) return path_;
        if (scalar_.vt == VT_BSTR) return scalar_.AsString().str();
        std::wstring t = RoundTripText(scalar_.AsDouble());
        if (!units_.empty()) t += L" " + units_;
        return t;
      }
      case quorGPValueMultiValue: {
        std::wstring t;
        for (size_t i = 0; i < members_.size(); ++i) {
          if (i) t += L";";
          // A member in quotes keeps them by one more pair: reading strips one.
          const std::wstring m = ValueText(members_[i].get()).str();
          const bool quoted = m.size() >= 2 && m.front() == L'\'' && m.back() == L'\'';
          t += quoted ? L"'" + m + L"'" : m;
        }
        return t;
      }
      default: {
        // A variant's double needs the round-trip form too, or digits could be lost between Text
        // and Parse.
        if (scalar_.vt == VT_R8) return RoundTripText(scalar_.dblVal);
        return scalar_.AsString().str();
      }
    }
  }

  // Each case checks its text before it touches a member, so a refused text leaves the value
  // exactly as it was. Blank text and "#" are not errors: both empty the value, whatever its kind.
  HRESULT Parse(String t) {
    t.Trim();
    if (t.IsEmpty() || t == L"#") return Empty();
    switch (kind_) {
      case quorGPValueDouble:
        if (!t.IsDouble()) return DISP_E_TYPEMISMATCH;
        scalar_ = Variant(t.AsDouble());
        break;
      case quorGPValueLong:
        if (!t.IsLong()) return DISP_E_TYPEMISMATCH;
        scalar_ = Variant(t.AsLong());
        break;
      case quorGPValueBoolean: {
        bool b;
        if (!ParseBool(t, &b)) return DISP_E_TYPEMISMATCH;
        scalar_ = Variant(b);
        break;
      }
      case quorGPValueVariant:
        // Text that reads as a number becomes a double: "12" is held as VT_R8 and "abc" as a
        // string.
        scalar_ = t.IsDouble() ? Variant(t.AsDouble()) : Variant(t);
        break;
      case quorGPValueDataElement:
        // The text is taken as a path without looking for it on disk; get_Exists does that when
        // asked.
        path_ = t.str();
        break;
      case quorGPValueEnvelope: {
        double d[4];
        if (!ParseDoubles(t, 4, d)) return DISP_E_TYPEMISMATCH;
        WKSEnvelope e{d[0], d[1], d[2], d[3]};
        if (e.IsEmpty()) return DISP_E_TYPEMISMATCH;
        envelope_ = e;
        break;
      }
      case quorGPValuePoint: {
        double d[2];
        if (!ParseDoubles(t, 2, d)) return DISP_E_TYPEMISMATCH;
        point_ = {d[0], d[1]};
        break;
      }
      case quorGPValueCellSize:
        // The order of tests gives a text its meaning: "30" is a number, "maxof" becomes the
        // keyword "MAXOF", and anything else is the path of a raster. Each branch clears the other
        // member, so path_ and scalar_ are never both set by a text.
        if (t.IsDouble()) {
          scalar_ = Variant(t.AsDouble());
          path_.clear();
        } else if (t.CompareNoCase(L"MAXOF") == 0 || t.CompareNoCase(L"MINOF") == 0) {
          t.MakeUpper();
          scalar_ = Variant(t);
          path_.clear();
        } else {
          path_ = t.str();
          scalar_.Clear();
        }
        break;
      case quorGPValueLinearUnit: {
        std::vector<String> words;
        for (auto& w : SplitWords(t, L' '))
          if (!w.IsEmpty()) words.push_back(w);
        // Accepts a number with at most one word after it: "500" and "2.5 km" pass, "5 km north"
        // and "km" do not.
        if (words.empty() || words.size() > 2 || !words[0].IsDouble()) return DISP_E_TYPEMISMATCH;
        scalar_ = Variant(words[0].AsDouble());
        // Without a second word the old unit is dropped, so "10 Meters" followed by "20" leaves a
        // plain 20.
        units_ = words.size() == 2 ? words[1].str() : L"";
        // "km" and "Kilometers" are one unit to whoever reads it; a word
        // that names none is kept for the tool to refuse by name.
        if (std::wstring unit = CanonicalLinearUnit(units_); !unit.empty()) units_ = unit;
        break;
      }
      case quorGPValueMultiValue: {
        auto type = MemberType();
        // Collected apart from members_ so that one bad member refuses the whole text and keeps
        // the old list.
        std::vector<ComPtr<IGPValue>> parsed;
        // Traced for a list of strings, "'a b';#;c" splits into three words: the first loses its
        // quotes and becomes "a b", the second makes an empty value and is skipped, the third
        // stays "c". Two members remain.
        for (auto& w : SplitWords(t, L';')) {
          if (w.IsEmpty()) continue;
          // A member may be quoted to carry blanks.
          if (w.Length() >= 2 && w.GetAt(0) == L'\'' && w.GetAt(w.Length() - 1) == L'\'') w = w.Mid(1, w.Length() - 2);
          auto v = MakeValue(type.get(), w.c_str());
          if (!v) return DISP_E_TYPEMISMATCH;
          // An empty member ('' or '#') is left out, as an empty word is:
          // the list's text could not say it.
          VARIANT_BOOL empty = VARIANT_FALSE;
          if (SUCCEEDED(v->IsEmpty(&empty)) && empty) continue;
          parsed.push_back(v);
        }
        members_ = std::move(parsed);
        break;
      }
      default:
        scalar_ = Variant(t);
        break;
    }
    empty_ = false;
    return S_OK;
  }

  int32_t kind_ = quorGPValueString;
  ComPtr<IGPDataType> type_;
  std::wstring elementType_;
  // Says whether the other members mean anything. Every setter that stores content must clear it,
  // or Text keeps returning nothing.
  bool empty_ = true;
  // Holds the number, boolean or string of the scalar kinds, the number of a linear unit, and the
  // number or keyword of a cell size.
  Variant scalar_;
  std::wstring path_;
  WKSEnvelope envelope_;
  WKSPoint point_;
  std::wstring units_;
  std::vector<ComPtr<IGPValue>> members_;
  // Null until get_Fields first asks for it or putref_Fields sets it.
  ComPtr<IFields> fields_;
};

// With members Double and then raster dataset, "12" becomes a double, while "dem.tif" is refused
// by the first and becomes a raster element. A data element takes any text, so members placed
// after one are not reached. If no member takes the text, the composite makes a data element of no
// particular type itself. A value made by a member has that member as its data type.
HRESULT DataTypeImpl::CreateValue(BSTR text, IGPValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  const wchar_t* element = info_->elementType;
  if (info_->composite) {
    // The first member whose value takes the text.
    for (auto& m : members_) {
      if (SUCCEEDED(m->CreateValue(text, value))) return S_OK;
    }
    element = L"";
  }
  auto v = GPValueImpl::Make(info_->kind, static_cast<IGPDataType*>(this), element);
  HRESULT hr = v->SetAsText(text);
  if (FAILED(hr)) return hr;
  *value = static_cast<IGPValue*>(v.Detach());
  return S_OK;
}

// What a value of the kind looks like, for the one who typed another.
const wchar_t* MismatchText(int32_t kind) {
  switch (kind) {
    case quorGPValueEnvelope:
      return L"The value is not an extent: give four numbers, x-min y-min x-max y-max, in the coordinates of the "
             L"data, such as \"500000 4000000 510000 4010000\".";
    case quorGPValuePoint: return L"The value is not a point: give two numbers, x y, such as \"500100 4000200\".";
    case quorGPValueLinearUnit:
      return L"The value is not a distance: give a number in map units, or a number and its unit, such as "
             L"\"500\", \"500 Meters\", \"2.5 km\" or \"300 ft\".";
    default: return kNotOfTheDataType;
  }
}

HRESULT DataTypeImpl::ValidateValue(IGPValue* value, IGPMessage** message) {
  if (message) *message = nullptr;
  if (!value) return E_POINTER;
  bool fits = false;
  if (info_->composite && !members_.empty()) {
    for (auto& m : members_) {
      // Each member's own message is dropped; the caller gets a single one for the composite.
      ComPtr<IGPMessage> ignored;
      if (m->ValidateValue(value, ignored.put()) == S_OK) fits = true;
    }
  } else {
    int32_t k = ValueKind(value);
    // Besides the same kind, a few wider matches hold: a variant type takes any value, a cell size
    // takes a double or a long, and a double takes a long but not the reverse. A composite without
    // members takes any data element.
    fits = k == info_->kind || info_->kind == quorGPValueVariant ||
           (info_->kind == quorGPValueCellSize && (k == quorGPValueDouble || k == quorGPValueLong)) ||
           (info_->kind == quorGPValueDouble && k == quorGPValueLong) ||
           (info_->composite && k == quorGPValueDataElement);
  }
  if (message) {
    *message = fits ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                    : MakeMessage(quorGPMessageTypeError, 0, MismatchText(info_->kind)).Detach();
  }
  return fits ? S_OK : S_FALSE;
}

}  // namespace

// Null for a class ID that is not in the table. The returned pointer takes its own reference
// before the temporary made here lets go of its one.
ComPtr<IGPDataType> MakeDataType(REFCLSID clsid) {
  const DataTypeInfo* info = FindType(clsid);
  if (!info) return nullptr;
  return ComPtr<IGPDataType>(static_cast<IGPDataType*>(DataTypeImpl::Make(info).get()));
}

// Null means either no type or a text the type refused; a blank text is neither and gives an empty
// value.
ComPtr<IGPValue> MakeValue(IGPDataType* type, const wchar_t* text) {
  if (!type) return nullptr;
  BString t(text ? text : L"");
  ComPtr<IGPValue> v;
  if (FAILED(type->CreateValue(t, v.put()))) return nullptr;
  return v;
}

namespace {
ComPtr<IGPValue> PlainValue(REFCLSID type, const VARIANT& v) {
  auto t = MakeDataType(type);
  auto value = MakeValue(t.get(), L"");
  // Setting the variant bypasses Parse, so the content is kept literally: MakeStringValue with "#"
  // holds "#", where SetAsText would have emptied the value.
  if (auto a = As<IGPValueAccess>(value.get())) a->SetAsVariant(v);
  return value;
}
}  // namespace

ComPtr<IGPValue> MakeStringValue(const wchar_t* text) { return PlainValue(CLSID_GPStringType, Variant(text)); }
ComPtr<IGPValue> MakeDoubleValue(double v) { return PlainValue(CLSID_GPDoubleType, Variant(v)); }
ComPtr<IGPValue> MakeLongValue(int32_t v) { return PlainValue(CLSID_GPLongType, Variant(v)); }
ComPtr<IGPValue> MakeBooleanValue(bool v) { return PlainValue(CLSID_GPBooleanType, Variant(v)); }

String ValueText(IGPValue* value) {
  if (!value) return String();
  BString t;
  value->GetAsText(t.put());
  return String(t);
}

// A value without IGPValueAccess gives an empty variant, the same as a value that is unset.
Variant ValueVariant(IGPValue* value) {
  Variant v;
  if (auto a = As<IGPValueAccess>(value)) a->GetAsVariant(&v);
  return v;
}

// Stays 0 for a value that does not offer IGPValueAccess.
int32_t ValueKind(IGPValue* value) {
  int32_t k = 0;
  if (auto a = As<IGPValueAccess>(value)) a->get_Kind(&k);
  return k;
}

namespace {

// A value class made by class ID: an empty value of its data type.
HRESULT CreateValueOf(REFCLSID type, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  auto v = MakeValue(MakeDataType(type).get(), L"");
  if (!v) return E_FAIL;
  // QueryInterface gives the caller a reference of its own. When the interface is refused, v holds
  // the last one and the new value is destroyed on return.
  return v->QueryInterface(riid, ppv);
}

struct Registrations {
  Registrations() {
    for (const auto& t : kDataTypes) {
      // The factory outlives the loop, so it captures the address of the static table row by
      // value.
      const DataTypeInfo* info = &t;
      RegisterHostClass(t.clsid, [info](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return DataTypeImpl::Make(info)->QueryInterface(riid, ppv);
      });
    }
    struct ValueClass {
      CLSID value;
      CLSID type;
    };
    // Pairs a value's class ID with the data type that makes it. Creating CLSID_DEFileValue, for
    // example, gives an empty data element whose element type is "File".
    static constexpr ValueClass kValueClasses[] = {
        {CLSID_GPRasterInputValue, CLSID_GPRasterLayerType},
        {CLSID_DERasterDatasetValue, CLSID_DERasterDatasetType},
        {CLSID_DEFileValue, CLSID_DEFileType},
        {CLSID_GPStringValue, CLSID_GPStringType},
    };
    for (const auto& c : kValueClasses) {
      CLSID type = c.type;
      RegisterHostClass(c.value, [type](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateValueOf(type, riid, ppv);
      });
    }
  }
};
// Constructing this object does the registering during static initialization. kDataTypes is
// constexpr and therefore ready by then, whatever the order of the other static objects.
const Registrations registrations;

}  // namespace

}  // namespace quor::host
