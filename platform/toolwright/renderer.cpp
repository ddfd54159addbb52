/*
 * Builds objects that record how a raster is to be drawn. Each factory makes a Symbology of one
 * kind, and the GPRARenderer methods also fill it through Set and hand its reference to the
 * caller. Nothing is drawn here: the choices are stored, read back, edited class by class and
 * summarised by Describe. The class count sizes the labels, colours and breaks together, so it
 * must be set before any of them is written. Unique-value symbology takes its count and labels
 * from the raster.
 */
#include "platform/toolwright/renderer.h"

#include "platform/basalt/variant.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"
#include "platform/host/gp/tool_values.h"

#include <cstdio>
#include <map>
#include <vector>

using quor::ComPtr;

namespace {

// One class serves every kind, and kind_ does not change after construction. Once put_ClassCount
// has run, labels_ and colours_ hold one entry per class and breaks_ one more, so 5 classes have 6
// breaks.
class Symbology : public quor::host::Object<Symbology, IRasterSymbology, IMultiBandSymbology> {
 public:
  Symbology(int32_t kind, const wchar_t* ramp) : kind_(kind), ramp_(ramp ? ramp : L"") {}
  // False only for IMultiBandSymbology on another kind, although the class derives from that
  // interface whatever its kind.
  bool Offers(REFIID riid) const { return riid != uuidof<IMultiBandSymbology>() || kind_ == quorSymbologyMultiBand; }
  void Set(bool flag, int32_t classes, GUID method, const wchar_t* field, int32_t stretch) {
    flag_ = flag;
    method_ = method;
    field_ = field ? field : L"";
    stretch_ = stretch;
    // Callers pass zero or a count already checked as positive, so the refusal of negative counts
    // does not arise here.
    put_ClassCount(classes);
  }

  HRESULT get_Kind(int32_t* k) override { return Out(k, kind_); }
  HRESULT get_Ramp(BSTR* r) override { return OutText(r, ramp_); }
  HRESULT get_Method(CLSID* m) override { return Out(m, method_); }
  HRESULT get_Flag(VARIANT_BOOL* f) override { return Out(f, static_cast<VARIANT_BOOL>(flag_ ? VARIANT_TRUE : VARIANT_FALSE)); }
  HRESULT get_StretchType(int32_t* t) override { return Out(t, stretch_); }
  HRESULT put_StretchType(int32_t t) override {
    stretch_ = t;
    return S_OK;
  }
  HRESULT get_Field(BSTR* f) override { return OutText(f, field_); }
  HRESULT put_Field(BSTR f) override {
    field_ = f ? f : L"";
    return S_OK;
  }
  HRESULT get_ClassCount(int32_t* c) override { return Out(c, static_cast<int32_t>(labels_.size())); }
  HRESULT put_ClassCount(int32_t c) override {
    if (c < 0) return E_INVALIDARG;
    // Entries that fit the new count are kept and the tail is dropped when it shrinks. Going from
    // 3 to 5 classes adds two empty labels, two unset colours and two breaks of 0.0.
    labels_.resize(static_cast<size_t>(c));
    colours_.resize(static_cast<size_t>(c), kUnset);
    breaks_.resize(static_cast<size_t>(c) + 1, 0.0);
    return S_OK;
  }
  HRESULT get_Break(int32_t i, double* v) override {
    if (!v) return E_POINTER;
    // The last valid index equals the class count, one beyond that of labels and colours.
    if (i < 0 || static_cast<size_t>(i) >= breaks_.size()) return E_INVALIDARG;
    *v = breaks_[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT put_Break(int32_t i, double v) override {
    if (i < 0 || static_cast<size_t>(i) >= breaks_.size()) return E_INVALIDARG;
    breaks_[static_cast<size_t>(i)] = v;
    return S_OK;
  }
  HRESULT get_Label(int32_t i, BSTR* l) override {
    if (!l) return E_POINTER;
    if (i < 0 || static_cast<size_t>(i) >= labels_.size()) return E_INVALIDARG;
    return OutText(l, labels_[static_cast<size_t>(i)]);
  }
  HRESULT put_Label(int32_t i, BSTR l) override {
    if (i < 0 || static_cast<size_t>(i) >= labels_.size()) return E_INVALIDARG;
    labels_[static_cast<size_t>(i)] = l ? l : L"";
    return S_OK;
  }
  HRESULT get_Colour(int32_t i, uint32_t* c) override {
    if (!c) return E_POINTER;
    if (i < 0 || static_cast<size_t>(i) >= colours_.size()) return E_INVALIDARG;
    *c = colours_[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT put_Colour(int32_t i, uint32_t c) override {
    if (i < 0 || static_cast<size_t>(i) >= colours_.size()) return E_INVALIDARG;
    colours_[static_cast<size_t>(i)] = c;
    return S_OK;
  }
  // Parts are added only where they apply. A classified symbology with ramp "Greens", 5 classes
  // and one colour put reads: classified "Greens", 5 classes, 1 fixed colours.
  HRESULT Describe(BSTR* text) override {
    if (!text) return E_POINTER;
    static const wchar_t* kKinds[] = {L"none", L"classified", L"unique values", L"stretched", L"multi-band"};
    // MakeRasterSymbology accepts any number as the kind, hence the range test. The names must
    // stay in the order of quorSymbologyKind.
    std::wstring s = kind_ >= 0 && kind_ <= 4 ? kKinds[kind_] : L"?";
    if (!ramp_.empty()) s += L" \"" + ramp_ + L"\"";
    if (kind_ == quorSymbologyClassified) s += L", " + std::to_wstring(labels_.size()) + L" classes";
    if (kind_ == quorSymbologyUnique && !labels_.empty()) s += L", " + std::to_wstring(labels_.size()) + L" values";
    if (kind_ == quorSymbologyStretched || kind_ == quorSymbologyMultiBand)
      s += L", stretch type " + std::to_wstring(stretch_);
    if (!settings_.empty()) s += L", " + std::to_wstring(settings_.size()) + L" display settings";
    if (!field_.empty()) s += L", field " + field_;
    size_t fixed = 0;
    for (auto c : colours_) fixed += c != kUnset;
    if (fixed) s += L", " + std::to_wstring(fixed) + L" fixed colours";
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT put_Setting(BSTR name, VARIANT value) override {
    if (!name || !*name) return E_INVALIDARG;
    // A repeated name replaces the earlier value; names are matched exactly, including case.
    settings_[name] = Variant(value);
    return S_OK;
  }
  HRESULT get_Setting(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    // Emptied before the lookup, so an unknown name gives S_FALSE with VT_EMPTY. A null name is
    // looked up as the empty one, which put_Setting refuses to store.
    VariantInit(value);
    auto at = settings_.find(name ? name : L"");
    return at == settings_.end() ? S_FALSE : VariantCopy(value, &at->second);
  }
  // IMultiBandSymbology
  HRESULT Update(IUnknown* raster) override {
    if (!raster) return E_POINTER;
    raster_ = raster;
    return S_OK;
  }
  // One class per value, labelled with it.
  void ListValues(IUnknown* raster) {
    quor::ComPtr<IGPHelperAux> helper;
    quor::ComPtr<IUnknown> found;
    VARIANT_BOOL ranges = VARIANT_FALSE;
    // A failed call, or an answer in ranges instead of single values, leaves the symbology with no
    // classes. GetUniqueSymbology still succeeds then.
    if (FAILED(quor::host::CreateByClass(quor::host::CLSID_GPHelper, &helper)) ||
        FAILED(helper->GetUniqueValues(nullptr, raster, nullptr, nullptr, found.put(), &ranges)) || ranges)
      return;
    auto unique = quor::host::As<IUniqueValues>(found.get());
    int32_t n = 0;
    if (!unique || FAILED(unique->get_Count(&n)) || n <= 0) return;
    // Sizes labels_ before the loop writes to it by index.
    put_ClassCount(n);
    for (int32_t i = 0; i < n; ++i) {
      Variant v;
      unique->get_Value(i, &v);
      labels_[static_cast<size_t>(i)] = v.AsString().str();
    }
  }

 private:
  // Marks a colour nobody has put. Colours are 0x00BBGGRR with a zero top byte, so a real one does
  // not collide with it.
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;
  template <class T>
  static HRESULT Out(T* p, const T& v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  // Each call allocates a new BSTR, which the caller must free with SysFreeString.
  static HRESULT OutText(BSTR* p, const std::wstring& v) {
    if (!p) return E_POINTER;
    *p = SysAllocString(v.c_str());
    return S_OK;
  }

  int32_t kind_;
  std::wstring ramp_;
  bool flag_ = false;
  GUID method_{};
  std::wstring field_;
  int32_t stretch_ = 0;
  std::vector<std::wstring> labels_;
  std::vector<uint32_t> colours_;
  std::vector<double> breaks_;
  std::map<std::wstring, Variant> settings_;
  quor::ComPtr<IUnknown> raster_;
};

// Detach gives up the reference without releasing it, so it passes to the caller. The cast goes
// through IRasterSymbology because Symbology has two IUnknown bases and a direct cast would be
// ambiguous.
HRESULT Hand(ComPtr<Symbology> s, IUnknown** out) {
  *out = static_cast<IUnknown*>(static_cast<IRasterSymbology*>(s.Detach()));
  return S_OK;
}

}  // namespace

HRESULT GPRARenderer::GetClassifiedSymbology(IUnknown* raster, const wchar_t* ramp, bool flag, int32_t classes,
                                             GUID method, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!raster) return E_POINTER;
  // At least one class is required. The breaks all start at 0.0, since the raster's data is not
  // read here; a builder puts them afterwards.
  if (classes <= 0) return E_INVALIDARG;
  auto s = Symbology::Make(quorSymbologyClassified, ramp);
  s->Set(flag, classes, method, nullptr, 0);
  return Hand(s, out);
}

HRESULT GPRARenderer::GetUniqueSymbology(IUnknown* raster, const wchar_t* ramp, bool flag, const wchar_t* field,
                                         IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!raster) return E_POINTER;
  auto s = Symbology::Make(quorSymbologyUnique, ramp);
  // Must come before ListValues: Set applies a class count of zero, which would wipe the labels
  // just listed.
  s->Set(flag, 0, GUID{}, field, 0);
  s->ListValues(raster);
  return Hand(s, out);
}

HRESULT GPRARenderer::GetStretchSymbology(IUnknown* raster, const wchar_t* ramp, int32_t stretchType, bool flag,
                                          IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!raster) return E_POINTER;
  auto s = Symbology::Make(quorSymbologyStretched, ramp);
  s->Set(flag, 0, GUID{}, nullptr, stretchType);
  return Hand(s, out);
}

// No class count is set, so there are no breaks at all until put_ClassCount is called, even with
// zero.
ComPtr<IRasterSymbology> MakeRasterSymbology(int32_t kind, const wchar_t* ramp) {
  auto s = Symbology::Make(kind, ramp);
  return ComPtr<IRasterSymbology>(static_cast<IRasterSymbology*>(s.get()));
}

quor::ComPtr<IMultiBandSymbology> MakeMultiBandSymbology() {
  auto s = Symbology::Make(quorSymbologyMultiBand, L"");
  return quor::ComPtr<IMultiBandSymbology>(static_cast<IMultiBandSymbology*>(s.get()));
}
