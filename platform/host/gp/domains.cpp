// Domains: what a parameter admits (keyword lists, numeric ranges, dataset
// kinds, field types, file extensions).
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_words.h"

#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::host {

namespace {

// Turns a yes or no into the domains' shared reply: S_OK admits, S_FALSE refuses. Both are success
// codes, so a caller must compare with S_OK, as AnyMember does; SUCCEEDED would take a refusal for
// a pass. The message is optional, and when asked for its reference passes to the caller through
// Detach.
HRESULT Verdict(bool ok, const std::wstring& why, IGPMessage** message) {
  if (message)
    *message = ok ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                  : MakeMessage(quorGPMessageTypeError, 0, why.c_str()).Detach();
  return ok ? S_OK : S_FALSE;
}

// Cuts a comma-separated list into trimmed words. Null or blank text gives no words at all, but an
// empty place between commas is kept as an empty word: "a, ,b" gives "a", "" and "b", and "a,"
// gives "a" and "". AddCodesFromList pairs two lists by position, so dropping empty words would
// shift the later pairs.
std::vector<String> SplitList(const wchar_t* text) {
  std::vector<String> out;
  String s(text ? text : L"");
  s.Trim();
  if (s.IsEmpty()) return out;
  size_t start = 0;
  const std::wstring& w = s.str();
  while (true) {
    size_t p = w.find(L',', start);
    String word(w.substr(start, p == std::wstring::npos ? std::wstring::npos : p - start));
    word.Trim();
    out.push_back(word);
    // The last word has no comma after it, so the loop ends here, after the push; testing earlier
    // would lose that word.
    if (p == std::wstring::npos) break;
    start = p + 1;
  }
  return out;
}

// ---------------------------------------------------------------- coded values

class CodedValueDomainImpl : public Object<CodedValueDomainImpl, IGPDomain, IGPCodedValueDomain, IdentityClone> {
 public:
  // A value matches by its text or by a code's name, ignoring case: with value "1" named "One",
  // both "1" and "ONE" pass. With no codes nothing matches, so an empty list refuses every value,
  // unlike the field and file domains, where an empty list admits all.
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    String text = ValueText(value);
    for (auto& c : codes_)
      if (ValueText(c.value.get()).CompareNoCase(text) == 0 || c.name.CompareNoCase(text) == 0)
        return Verdict(true, L"", message);
    return Verdict(false, L"The value is not a member of " + Names() + L".", message);
  }
  HRESULT get_Description(BSTR* text) override { return OutText(text, Names()); }

  HRESULT AddCode(IGPValue* value, BSTR name) override {
    if (!value) return E_POINTER;
    // The code keeps a reference to the caller's value object, not a copy, so a later change to
    // that object changes what this domain admits.
    codes_.push_back({ComPtr<IGPValue>(value), String(name ? name : L"")});
    return S_OK;
  }
  HRESULT AddStringCode(BSTR value, BSTR name) override {
    codes_.push_back({MakeStringValue(value ? value : L""), String(name ? name : L"")});
    return S_OK;
  }
  HRESULT get_CodeCount(int32_t* count) override { return OutCount(count, codes_); }
  // The output is cleared before the index is checked, so a bad index leaves null rather than an
  // old pointer. Valid indexes run from 0 to the code count less one.
  HRESULT get_Name(int32_t index, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (index < 0 || index >= static_cast<int32_t>(codes_.size())) return E_INVALIDARG;
    return OutText(name, codes_[index].name.str());
  }
  HRESULT get_Value(int32_t index, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (index < 0 || index >= static_cast<int32_t>(codes_.size())) return E_INVALIDARG;
    *value = ComPtr<IGPValue>(codes_[index].value).Detach();
    return S_OK;
  }
  // Adds to the codes already there and does not clear them. Values "1,2" with names "One,Two"
  // give the codes 1/One and 2/Two.
  HRESULT AddCodesFromList(BSTR values, BSTR names, IGPDataType* type) override {
    auto v = SplitList(values), n = SplitList(names);
    // Pairs as far as both lists go; a longer list's rest is not paired.
    size_t count = std::min(v.size(), n.size());
    for (size_t i = 0; i < count; ++i) {
      // Without a type, or when the type yields no value for the word, the word is stored as a
      // string value, so each pair still becomes a code and names stay beside their values.
      ComPtr<IGPValue> value = type ? MakeValue(type, v[i].c_str()) : nullptr;
      if (!value) value = MakeStringValue(v[i].c_str());
      codes_.push_back({value, n[i]});
    }
    return S_OK;
  }
  // Searches names, not value texts, and returns the first match in the order added. S_FALSE with
  // a null value means no such name; where two codes share a name, the later one is not reached.
  HRESULT FindName(BSTR name, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    for (auto& c : codes_)
      if (c.name.CompareNoCase(name) == 0) {
        *value = ComPtr<IGPValue>(c.value).Detach();
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT Empty() override {
    codes_.clear();
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    // The list is copied but the value objects in it are shared. Adding or clearing codes in one
    // domain leaves the other as it was.
    c->codes_ = codes_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  std::wstring Names() const {
    std::wstring t;
    for (auto& c : codes_) t += (t.empty() ? L"" : L", ") + c.name.str();
    return t;
  }
  struct Code {
    ComPtr<IGPValue> value;
    String name;
  };
  std::vector<Code> codes_;
};

// ---------------------------------------------------------------- numeric range

class NumericDomainImpl : public Object<NumericDomainImpl, IGPDomain, IGPRangeDomain, IGPNumericDomain, IdentityClone> {
 public:
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    double d = ValueVariant(value).AsDouble();
    // NaN needs its own test: without bounds neither comparison below runs, and the value would
    // pass.
    if (std::isnan(d)) return Verdict(false, HostMessage(893), message);
    bool ok = true;
    // Each bound is tested when it is set, strictly or not by its own flag. With a lower bound of
    // 0 exclusive and an upper bound of 10 inclusive, 0 is refused, 10 is admitted and 10.5 is
    // refused.
    if (hasLo_) ok = ok && (loIn_ ? d >= lo_ : d > lo_);
    if (hasHi_) ok = ok && (hiIn_ ? d <= hi_ : d < hi_);
    return Verdict(ok, HostMessage(892), message);
  }
  HRESULT get_Description(BSTR* text) override {
    std::wstring t;
    // The short form "lo to hi" is kept for two inclusive bounds. Other cases spell out each side,
    // such as "> lo and <= hi", or "< hi" alone. No bounds give empty text.
    if (hasLo_ && hasHi_ && loIn_ && hiIn_) {
      t = RoundTripText(lo_) + L" to " + RoundTripText(hi_);
    } else {
      if (hasLo_) t = (loIn_ ? L">= " : L"> ") + RoundTripText(lo_);
      // The wstring around the second literal is required: both conditional expressions are plain
      // pointers, which cannot be added.
      if (hasHi_) t += (t.empty() ? L"" : L" and ") + std::wstring(hiIn_ ? L"<= " : L"< ") + RoundTripText(hi_);
    }
    return OutText(text, t);
  }
  HRESULT put_MinValue(IGPValue* v) override { return SetFrom(v, &lo_, &hasLo_, &loIn_); }
  HRESULT put_MaxValue(IGPValue* v) override { return SetFrom(v, &hi_, &hasHi_, &hiIn_); }
  HRESULT get_MinValue(IGPValue** v) override { return Get(v, lo_, hasLo_); }
  HRESULT get_MaxValue(IGPValue** v) override { return Get(v, hi_, hasHi_); }
  HRESULT SetLowerBound(double v, VARIANT_BOOL inclusive) override {
    lo_ = v;
    hasLo_ = true;
    loIn_ = inclusive != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetUpperBound(double v, VARIANT_BOOL inclusive) override {
    hi_ = v;
    hasHi_ = true;
    hiIn_ = inclusive != VARIANT_FALSE;
    return S_OK;
  }
  // Drops the flags and leaves the old numbers and inclusive settings in place; they have no
  // effect until a setter overwrites them.
  HRESULT ClearBounds() override {
    hasLo_ = hasHi_ = false;
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    c->lo_ = lo_, c->hi_ = hi_, c->hasLo_ = hasLo_, c->hasHi_ = hasHi_, c->loIn_ = loIn_, c->hiIn_ = hiIn_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  // Shared by put_MinValue and put_MaxValue. Null removes the bound; a number sets it as
  // inclusive, even where SetLowerBound or SetUpperBound had made it exclusive. A value that reads
  // as NaN fails before anything is written, so the earlier bound stays in force.
  static HRESULT SetFrom(IGPValue* v, double* bound, bool* has, bool* inclusive) {
    if (!v) {
      *has = false;
      return S_OK;
    }
    double d = ValueVariant(v).AsDouble();
    if (std::isnan(d)) return DISP_E_TYPEMISMATCH;
    *bound = d;
    *has = true;
    *inclusive = true;
    return S_OK;
  }
  // A missing bound gives null and S_FALSE, which is a success code, so callers must look at the
  // pointer or compare with S_OK. Whether the bound is inclusive is not reported.
  static HRESULT Get(IGPValue** v, double bound, bool has) {
    if (!v) return E_POINTER;
    *v = has ? MakeDoubleValue(bound).Detach() : nullptr;
    return has ? S_OK : S_FALSE;
  }
  // lo_ and hi_ have meaning while their has flag is true; otherwise the 0 is just a filler and
  // not a limit.
  double lo_ = 0, hi_ = 0;
  bool hasLo_ = false, hasHi_ = false, loIn_ = true, hiIn_ = true;
};

// ---------------------------------------------------------------- geodata / composite

class CompositeDomainImpl
    : public Object<CompositeDomainImpl, IGPDomain, IGPCompositeDomain2, IGPGeoDataDomain, IdentityClone> {
 public:
  // The class lists the derived IGPCompositeDomain2, so a request for its base interface is
  // answered here. The inner cast picks the path to the base through that derived interface.
  bool QueryExtra(REFIID riid, void** ppv) {
    if (riid != uuidof<IGPCompositeDomain>()) return false;
    *ppv = static_cast<IGPCompositeDomain*>(static_cast<IGPCompositeDomain2*>(this));
    return true;
  }
  // Element types are tried first and member domains second; one match in either is enough. With
  // neither types nor members, every value passes.
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    if (!types_.empty()) {
      auto de = As<IDataElement>(value);
      BString type;
      if (de) de->get_Type(type.put());
      bool ok = false;
      // A data element that reports no type matches any entry, as its kind cannot be told. A value
      // that is no data element fails every entry and depends on the members below.
      for (auto& t : types_) ok = ok || (de && (type.IsEmpty() || t.CompareNoCase(type.c_str()) == 0));
      // A constant is admitted where the members admit numbers.
      if (!ok && !members_.empty()) ok = AnyMember(value);
      return Verdict(ok, L"The value is not a " + TypesText() + L".", message);
    }
    if (!members_.empty()) return Verdict(AnyMember(value), L"The value is not admitted.", message);
    return Verdict(true, L"", message);
  }
  HRESULT get_Description(BSTR* text) override {
    std::wstring t = TypesText();
    for (auto& m : members_) {
      BString d;
      m->get_Description(d.put());
      // Members with no text are skipped so that no stray "; " appears between the parts.
      if (!d.IsEmpty()) t += (t.empty() ? L"" : L"; ") + std::wstring(d.view());
    }
    return OutText(text, t);
  }
  HRESULT AddDomain(IGPDomain* domain) override {
    if (!domain) return E_POINTER;
    members_.emplace_back(domain);
    return S_OK;
  }
  HRESULT get_Count(int32_t* count) override { return OutCount(count, members_); }
  HRESULT get_Domain(int32_t index, IGPDomain** domain) override { return OutItem(domain, members_, index); }
  HRESULT SetFlags(VARIANT_BOOL first, VARIANT_BOOL second) override {
    rasters_ = first != VARIANT_FALSE;
    integers_ = second != VARIANT_FALSE;
    // The default type is added only to an empty list, so order matters: after AddElementType the
    // list stays as given, while before it RasterDataset remains as one more admitted type.
    if (rasters_ && types_.empty()) types_.push_back(L"RasterDataset");
    return S_OK;
  }
  HRESULT AddElementType(BSTR type) override {
    types_.emplace_back(type ? type : L"");
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    // The copy gets its own list but shares the member domains, so changing the bounds of a member
    // affects both composites.
    c->members_ = members_;
    c->types_ = types_;
    c->rasters_ = rasters_;
    c->integers_ = integers_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  bool AnyMember(IGPValue* value) {
    for (auto& m : members_) {
      ComPtr<IGPMessage> ignored;
      // The comparison with S_OK is needed because a refusal, S_FALSE, is a success code. A member
      // that fails outright counts as not admitting, and the members' own messages are dropped in
      // favour of the one MemberOf gives.
      if (m->MemberOf(value, ignored.put()) == S_OK) return true;
    }
    return false;
  }
  std::wstring TypesText() const {
    std::wstring t;
    for (auto& x : types_) t += (t.empty() ? L"" : L" or ") + x.str();
    // Two types A and B read as "A or B", or "integer A or B" with the flag. Without types the
    // flag adds nothing, so the text stays empty.
    if (integers_ && !t.empty()) t = L"integer " + t;
    return t;
  }
  std::vector<ComPtr<IGPDomain>> members_;
  std::vector<String> types_;
  bool rasters_ = false, integers_ = false;
};

// ---------------------------------------------------------------- field and file

// The fields of the dataset a value names, with their types: a table, a
// feature class or the attribute table of a raster's first band. Empty when
// it cannot be opened.
struct NamedFieldType {
  String name;
  int32_t type;
};
std::vector<NamedFieldType> FieldTypesOf(IGPValue* source) {
  std::vector<NamedFieldType> out;
  ComPtr<IFields> fields;
  // A value that is itself a class gives its fields directly, and nothing is opened.
  if (auto c = As<IClass>(source)) {
    c->get_Fields(fields.put());
  } else {
    BString path;
    if (auto de = As<IDataElement>(source)) de->get_CatalogPath(path.put());
    // The catalog path is preferred; the value's text is used when there is no data element or its
    // path is empty.
    String text = path.Length() > 0 ? String(path) : ValueText(source);
    auto utf8 = WideToUtf8(text.str());
    if (!utf8 || utf8->empty()) return out;
    ComPtr<ITable> table;
    ComPtr<IFeatureClass> fc;
    ComPtr<IRasterDataset> rds;
    // The openers run in turn and the first that yields an object decides, even if that object
    // then gives no fields. Both the result code and the pointer are checked.
    if (SUCCEEDED(data::OpenTable(*utf8, table.put())) && table) {
      table->get_Fields(fields.put());
    } else if (SUCCEEDED(data::OpenFeatureClass(*utf8, fc.put())) && fc) {
      if (auto c = As<IClass>(fc.get())) c->get_Fields(fields.put());
    } else if (SUCCEEDED(data::OpenRasterDataset(*utf8, false, rds.put())) && rds) {
      ComPtr<IRaster> raster;
      ComPtr<IRasterBand> band;
      ComPtr<ITable> rat;
      if (SUCCEEDED(rds->CreateDefaultRaster(raster.put())) && raster)
        if (auto bands = As<IRasterBandCollection>(raster.get()); bands && SUCCEEDED(bands->Item(0, band.put())) && band)
          if (SUCCEEDED(band->get_AttributeTable(rat.put())) && rat) rat->get_Fields(fields.put());
    }
  }
  LONG n = 0;
  if (!fields || FAILED(fields->get_FieldCount(&n))) return out;
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IField> f;
    if (FAILED(fields->get_Field(i, f.put())) || !f) continue;
    BString name;
    // -1 stands for an unknown type; FieldDomainImpl::MemberOf admits any negative type without
    // looking at its list.
    int32_t type = -1;
    f->get_Name(name.put());
    f->get_Type(&type);
    out.push_back({String(name), type});
  }
  return out;
}

class FieldDomainImpl : public Object<FieldDomainImpl, IGPDomain, IGPFieldDomain2, IdentityClone> {
 public:
  bool QueryExtra(REFIID riid, void** ppv) {
    if (riid != uuidof<IGPFieldDomain>()) return false;
    *ppv = static_cast<IGPFieldDomain*>(static_cast<IGPFieldDomain2*>(this));
    return true;
  }
  // A field object is judged by its own type, a field named only by the
  // type of the source's field of that name. A field whose type cannot be
  // known (no source, or a name the source lacks) is left to the check that
  // opens its table; no list of types admits every type.
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    int32_t type = -1;
    if (auto f = As<IField>(value)) {
      f->get_Type(&type);
    } else if (source_) {
      // Reading the source may open a dataset, so it is done once per source, at the first value
      // that needs it. The flag, not an empty list, records the reading: a source that could not
      // be opened is not tried again for each value.
      if (!sourceRead_) {
        sourceFields_ = FieldTypesOf(source_.get());
        sourceRead_ = true;
      }
      String name = ValueText(value);
      for (const auto& f : sourceFields_)
        if (f.name.CompareNoCase(name.c_str()) == 0) {
          type = f.type;
          break;
        }
    }
    if (type < 0 || types_.empty()) return Verdict(true, L"", message);
    const bool ok = std::find(types_.begin(), types_.end(), type) != types_.end();
    return Verdict(ok, L"The field's type is not one of the " + Types() + L".", message);
  }
  HRESULT get_Description(BSTR* text) override { return OutText(text, Types()); }
  HRESULT AddType(int32_t fieldType) override {
    // Keeping each type once lets RemoveType erase a single entry and be sure the type is gone.
    if (std::find(types_.begin(), types_.end(), fieldType) == types_.end()) types_.push_back(fieldType);
    return S_OK;
  }
  HRESULT RemoveAllTypes() override {
    types_.clear();
    return S_OK;
  }
  // S_FALSE tells that the type was not listed. Removing the last type leaves an empty list, which
  // admits every type rather than none.
  HRESULT RemoveType(int32_t fieldType) override {
    auto at = std::find(types_.begin(), types_.end(), fieldType);
    if (at == types_.end()) return S_FALSE;
    types_.erase(at);
    return S_OK;
  }
  HRESULT putref_Source(IGPValue* source) override {
    source_ = source;
    // The cached fields belong to the previous source and must go with it, or names would be
    // judged by the wrong dataset. Setting the same source again also forces a new reading.
    sourceFields_.clear();
    sourceRead_ = false;
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    // The cached fields are not copied; the clone reads the shared source itself when it first
    // needs them.
    c->types_ = types_;
    c->source_ = source_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  std::wstring Types() const {
    std::wstring t;
    // The first entry brings the words "field types": the types 1 and 4 give "field types 1, 4",
    // which also completes the refusal sentence in MemberOf.
    for (auto c : types_) t += (t.empty() ? L"field types " : L", ") + std::to_wstring(c);
    return t;
  }
  std::vector<int32_t> types_;
  ComPtr<IGPValue> source_;
  std::vector<NamedFieldType> sourceFields_;
  bool sourceRead_ = false;
};

class FileDomainImpl : public Object<FileDomainImpl, IGPDomain, IGPFileDomain, IdentityClone> {
 public:
  HRESULT MemberOf(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    if (exts_.empty()) return Verdict(true, L"", message);
    // A value that is no data element keeps an empty extension and is refused, unless an empty
    // extension was itself added to the list.
    BString ext;
    if (auto de = As<IDataElement>(value)) de->get_Extension(ext.put());
    for (auto& e : exts_)
      if (e.CompareNoCase(ext.c_str()) == 0) return Verdict(true, L"", message);
    return Verdict(false, L"The file must have one of the extensions " + List() + L".", message);
  }
  HRESULT get_Description(BSTR* text) override { return OutText(text, exts_.empty() ? L"" : L"files: " + List()); }
  HRESULT AddType(BSTR ext) override {
    String e(ext ? ext : L"");
    // One leading dot is dropped, so ".txt" and "txt" are stored alike; inner dots stay, as in
    // "aux.xml". MemberOf compares the stored text with the element's extension as it is, ignoring
    // case.
    if (e.GetAt(0) == L'.') e = e.Mid(1);
    exts_.push_back(e);
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    c->exts_ = exts_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  std::wstring List() const {
    std::wstring t;
    for (auto& e : exts_) t += (t.empty() ? L"" : L", ") + e.str();
    return t;
  }
  std::vector<String> exts_;
};

// Ties class IDs to the Create functions. Several IDs share one implementation: range and numeric
// domains are the same class, as are geodata, composite and neighborhood domains, so a change to
// either class reaches all its IDs.
struct Registrations {
  Registrations() {
    RegisterHostClass(CLSID_GPCodedValueDomain, &CodedValueDomainImpl::Create);
    RegisterHostClass(CLSID_GPRangeDomain, &NumericDomainImpl::Create);
    RegisterHostClass(CLSID_GPNumericDomain, &NumericDomainImpl::Create);
    RegisterHostClass(CLSID_GPGeoDataDomain, &CompositeDomainImpl::Create);
    RegisterHostClass(CLSID_GPCompositeDomain, &CompositeDomainImpl::Create);
    RegisterHostClass(CLSID_GPNeighborhoodDomain, &CompositeDomainImpl::Create);
    RegisterHostClass(CLSID_GPFieldDomain, &FieldDomainImpl::Create);
    RegisterHostClass(CLSID_GPFieldDomain2, &FieldDomainImpl::Create);
    RegisterHostClass(CLSID_GPFileDomain, &FileDomainImpl::Create);
  }
};
// Constructing this object does the registering, during static initialization. C++ leaves the
// order between source files open, so the constructor must not depend on another file's global
// objects being ready.
const Registrations registrations;

}  // namespace

// Gives empty text for a null domain as well as for one that describes nothing, so callers cannot
// tell the two apart.
String DomainText(IGPDomain* domain) {
  if (!domain) return String();
  BString t;
  domain->get_Description(t.put());
  return String(t);
}

std::vector<std::wstring> CodedValueNames(IGPDomain* domain) {
  std::vector<std::wstring> names;
  auto coded = As<IGPCodedValueDomain>(domain);
  int32_t n = 0;
  if (!coded || FAILED(coded->get_CodeCount(&n))) return names;
  for (int32_t i = 0; i < n; ++i) {
    BString name;
    // The result code is not looked at: a name that cannot be read is added as empty text, which
    // keeps position i in the list equal to code index i.
    coded->get_Name(i, name.put());
    names.emplace_back(name.view());
  }
  return names;
}

}  // namespace quor::host
