// The membership and transformation-function values and their data types.
// One value class serves both; it answers the interfaces of its own kind.
#include "platform/host/gp/fuzzy_values.h"

#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"
#include "platform/host/gp/value_words.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace quor::host {
namespace {

constexpr int32_t kFuzzyTypes = 7;
constexpr int32_t kRescaleTypes = 13;
// Half the largest single-precision value: the outputs are 32-bit floats.
constexpr double kRescaleLimit = 1.7014117331926443e+38;

// The 1-based place of the keyword in the comma-separated list, or 0.
int32_t KeywordCode(const wchar_t* list, const String& word) {
  int32_t code = 1;
  std::wstring_view l(list);
  size_t start = 0;
  while (start <= l.size()) {
    size_t comma = l.find(L',', start);
    if (comma == std::wstring_view::npos) comma = l.size();
    if (word.CompareNoCase(std::wstring(l.substr(start, comma - start)).c_str()) == 0) return code;
    ++code;
    start = comma + 1;
  }
  return 0;
}

std::wstring KeywordOf(const wchar_t* list, int32_t code) {
  std::wstring_view l(list);
  size_t start = 0;
  for (int32_t i = 1; start <= l.size(); ++i) {
    size_t comma = l.find(L',', start);
    if (comma == std::wstring_view::npos) comma = l.size();
    if (i == code) return std::wstring(l.substr(start, comma - start));
    start = comma + 1;
  }
  return {};
}

struct Number {
  bool given = false;  // false: follows its default
  bool known = false;  // a number is at hand (given, or a computed default)
  double value = 0.0;
};

// A replacement value: not given, a number, or NoData.
struct Replacement {
  enum Kind { kNone, kNumber, kNoData } kind = kNone;
  double value = 0.0;
};

struct InputStatistics {
  double min = 0, max = 0, mean = 0, std = 0;
};

// Band 1 statistics of the raster a value names.
bool ReadStatistics(IGPValue* raster, InputStatistics* s) {
  if (!raster) return false;
  String path = ValueText(raster);
  auto utf8 = WideToUtf8(path.str());
  if (!utf8 || utf8->empty()) return false;
  ComPtr<IRasterDataset> ds;
  if (FAILED(data::OpenRasterDataset(*utf8, false, ds.put()))) return false;
  auto bands = As<IRasterBandCollection>(ds.get());
  if (!bands) {
    ComPtr<IRaster> r;
    if (FAILED(ds->CreateDefaultRaster(r.put()))) return false;
    bands = As<IRasterBandCollection>(r.get());
  }
  ComPtr<IRasterBand> band;
  if (!bands || FAILED(bands->Item(0, band.put())) || !band) return false;
  ComPtr<IRasterStatistics> st;
  if (FAILED(band->get_Statistics(st.put())) || !st) return false;
  st->get_Minimum(&s->min);
  st->get_Maximum(&s->max);
  st->get_Mean(&s->mean);
  st->get_StandardDeviation(&s->std);
  return std::isfinite(s->min) && std::isfinite(s->max);
}

// The defaults a function takes over the input's statistics.
void FuzzyDefaults(int32_t type, const InputStatistics& s, double* p1, double* p2) {
  const double mid = (s.min + s.max) / 2.0;
  switch (type) {
    case 2:
    case 3: *p1 = mid, *p2 = 5.0; break;
    case 5:
    case 6: *p1 = 1.0, *p2 = 1.0; break;
    case 7: *p1 = s.min, *p2 = s.max; break;
    default: *p1 = mid, *p2 = 0.1; break;  // GAUSSIAN, NEAR
  }
}

void RescaleDefaults(int32_t type, const InputStatistics& s, double* p) {
  if (type <= kFuzzyTypes) {
    FuzzyDefaults(type, s, &p[0], &p[1]);
    p[2] = 0.0;
    return;
  }
  switch (type) {
    case 8: p[0] = s.min, p[1] = s.max, p[2] = 0.0; break;
    case 9: p[0] = s.min, p[1] = s.max > s.min ? std::log(10.0) / (s.max - s.min) : 1.0, p[2] = 0.0; break;
    case 10: p[0] = s.min - 1.0, p[1] = 1.0, p[2] = 0.0; break;
    case 11: p[0] = s.min, p[1] = 2.0, p[2] = 0.0; break;
    default: p[0] = s.min, p[1] = s.max, p[2] = 1.0; break;  // logistic growth and decay
  }
}

class FunctionDataType;

class FunctionValue final
    : public Object<FunctionValue, IGPValue, IdentityClone, IGPFuzzyFunction, IGPFuzzyParameters,
                    IGPTransformationFunctionValue, IGPTransformationFunction> {
 public:
  FunctionValue(bool rescale, IGPDataType* type) : rescale_(rescale), type_(type) {}

  bool Offers(REFIID riid) const {
    if (riid == uuidof<IGPFuzzyFunction>() || riid == uuidof<IGPFuzzyParameters>()) return !rescale_;
    if (riid == uuidof<IGPTransformationFunctionValue>() || riid == uuidof<IGPTransformationFunction>())
      return rescale_;
    return true;
  }

  // ---- IGPValue
  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    type = 0;
    for (auto& p : params) p = Number();
    lower = upper = Number();
    below = above = Replacement();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, type == 0); }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(Text().c_str());
    return *text || Text().empty() ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetAsText(BSTR text) override { return Parse(String(text ? text : L"")); }

  // ---- IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(rescale_, type_.get());
    c->type = type;
    for (int i = 0; i < 3; ++i) c->params[i] = params[i];
    c->lower = lower, c->upper = upper, c->below = below, c->above = above;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- IGPFuzzyFunction
  HRESULT get_FunctionType(int32_t* t) override {
    if (!t) return E_POINTER;
    *t = type;
    return S_OK;
  }
  HRESULT Initialize() override {
    if (type != 0) return S_OK;
    Empty();
    type = rescale_ ? 7 : 1;
    return S_OK;
  }

  // ---- IGPFuzzyParameters
  HRESULT GetParameterValues(IGPValue** t, IGPValue** p1, IGPValue** p2) override {
    if (!t || !p1 || !p2) return E_POINTER;
    *t = MakeLongValue(type).Detach();
    *p1 = NumberValue(params[0]).Detach();
    *p2 = NumberValue(params[1]).Detach();
    return S_OK;
  }
  HRESULT PutParameterValues(IGPValue* t, IGPValue* p1, IGPValue* p2) override {
    int32_t code = 0;
    if (t && SUCCEEDED(ValueVariant(t).ToInt32(&code)) && code >= 1 && code <= kFuzzyTypes) type = code;
    PutBack(p1, &params[0]);
    PutBack(p2, &params[1]);
    return S_OK;
  }
  HRESULT GetParameters(int32_t* t, double* p1, double* p2) override {
    if (!t || !p1 || !p2) return E_POINTER;
    *t = type;
    *p1 = params[0].value;
    *p2 = params[1].value;
    return type != 0 && params[0].known && params[1].known ? S_OK : E_FAIL;
  }
  HRESULT GetDefaultParameters(int32_t t, IGPValue* raster, IGPValue** p1, IGPValue** p2) override {
    if (!p1 || !p2) return E_POINTER;
    InputStatistics s;
    if (!ReadStatistics(raster, &s)) return E_FAIL;
    double a = 0, b = 0;
    FuzzyDefaults(t, s, &a, &b);
    if (*p1) (*p1)->Release();
    if (*p2) (*p2)->Release();
    *p1 = MakeDoubleValue(a).Detach();
    *p2 = MakeDoubleValue(b).Detach();
    return S_OK;
  }
  HRESULT GetFollowsDefault(VARIANT_BOOL* f1, VARIANT_BOOL* f2) override {
    if (!f1 || !f2) return E_POINTER;
    *f1 = params[0].given ? VARIANT_FALSE : VARIANT_TRUE;
    *f2 = params[1].given ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }

  // ---- IGPTransformationFunction
  HRESULT Validate(IGPValue* raster, IGPValue*, IGPValue*, VARIANT_BOOL, IUnknown*, IGPMessage** message) override {
    if (!message) return E_POINTER;
    *message = nullptr;
    std::wstring problem = Check(raster);
    *message = problem.empty() ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                               : MakeMessage(quorGPMessageTypeError, 0, problem.c_str()).Detach();
    return problem.empty() ? S_OK : E_FAIL;
  }
  HRESULT GetFunction(int32_t* t, double* lo, VARIANT* bl, double* up, VARIANT* ab, double* p1, double* p2,
                      double* p3, BSTR* text) override {
    if (!t || !lo || !bl || !up || !ab || !p1 || !p2 || !p3) return E_POINTER;
    *t = type;
    *lo = lower.value;
    *up = upper.value;
    *p1 = params[0].value;
    *p2 = params[1].value;
    *p3 = params[2].value;
    VariantInit(bl);
    VariantInit(ab);
    ReplacementVariant(below).Detach(bl);
    ReplacementVariant(above).Detach(ab);
    if (text) *text = SysAllocString(Text().c_str());
    return S_OK;
  }
  HRESULT GetFollowsDefault(VARIANT_BOOL* lo, VARIANT_BOOL* bl, VARIANT_BOOL* up, VARIANT_BOOL* ab, VARIANT_BOOL* r1,
                            VARIANT_BOOL* r2, VARIANT_BOOL* r3, VARIANT_BOOL* r4) override {
    auto put = [](VARIANT_BOOL* out, bool followsDefault) {
      if (out) *out = followsDefault ? VARIANT_TRUE : VARIANT_FALSE;
    };
    put(lo, !lower.given);
    put(bl, below.kind == Replacement::kNone);
    put(up, !upper.given);
    put(ab, above.kind == Replacement::kNone);
    put(r1, !params[0].given);
    put(r2, !params[1].given);
    put(r3, !params[2].given);
    put(r4, false);
    return S_OK;
  }
  HRESULT get_StatisticsRaster(IUnknown** raster) override {
    if (!raster) return E_POINTER;
    *raster = nullptr;
    return S_FALSE;
  }
  HRESULT GetLimit(double, double, double, double, int32_t, double* limit) override {
    if (!limit) return E_POINTER;
    *limit = kRescaleLimit;
    return S_OK;
  }

  int32_t type = 0;
  Number params[3];
  Number lower, upper;
  Replacement below, above;

 private:
  const wchar_t* List() const { return rescale_ ? kTransformationKeywords : kFuzzyFunctionKeywords; }

  static ComPtr<IGPValue> NumberValue(const Number& n) {
    if (n.known) return MakeDoubleValue(n.value);
    auto v = MakeDoubleValue(0.0);
    if (v) v->Empty();
    return v;
  }

  // A parameter value put back: an empty value leaves it to its default.
  void PutBack(IGPValue* v, Number* n) {
    if (!v) return;
    VARIANT_BOOL empty = VARIANT_TRUE;
    v->IsEmpty(&empty);
    double d = 0;
    if (empty || FAILED(ValueVariant(v).ToDouble(&d))) {
      n->known = false;
      return;
    }
    n->value = d;
    n->known = true;
  }

  static Variant ReplacementVariant(const Replacement& r) {
    if (r.kind == Replacement::kNumber) return Variant(r.value);
    if (r.kind == Replacement::kNoData) return Variant(L"NODATA");
    return Variant();
  }

  // Defaults filled from the raster's statistics, then the checks that keep
  // the formulas meaningful; empty when the function can be used.
  std::wstring Check(IGPValue* raster) {
    if (type < 1 || type > kRescaleTypes) return L"The transformation function is not known.";
    if (!params[0].given || !params[1].given || !params[2].given) {
      InputStatistics s;
      if (ReadStatistics(raster, &s)) {
        double d[3];
        RescaleDefaults(type, s, d);
        for (int i = 0; i < 3; ++i)
          if (!params[i].given) params[i].value = d[i], params[i].known = true;
      }
    }
    for (const auto& p : params)
      if (!p.known || !std::isfinite(p.value)) return L"The parameters of the transformation function are not set.";
    const double p1 = params[0].value, p2 = params[1].value, p3 = params[2].value;
    if ((type == 2 || type == 3) && p1 == 0.0) return L"The midpoint must not be 0.";
    if (type <= 4 && p2 < 0.0) return L"The spread must not be negative.";
    if ((type == 5 || type == 6) && p1 <= 0.0) return L"The mean multiplier must be greater than 0.";
    if ((type == 7 || type == 8 || type == 12 || type == 13) && p1 == p2)
      return L"The minimum must not equal the maximum.";
    if ((type == 12 || type == 13) && !(p3 > 0.0 && p3 < 100.0))
      return L"The y-intercept percent must lie between 0 and 100.";
    if (lower.given && upper.given && lower.value > upper.value)
      return L"The lower threshold must not exceed the upper threshold.";
    return {};
  }

  std::wstring Text() const {
    if (type == 0) return {};
    std::vector<std::wstring> words{KeywordOf(List(), type)};
    auto num = [](const Number& n) { return n.given ? RoundTripText(n.value) : std::wstring(L"#"); };
    auto rep = [](const Replacement& r) {
      return r.kind == Replacement::kNumber ? RoundTripText(r.value)
             : r.kind == Replacement::kNoData ? std::wstring(L"NODATA")
                                              : std::wstring(L"#");
    };
    words.push_back(num(params[0]));
    words.push_back(num(params[1]));
    if (rescale_) {
      words.push_back(num(params[2]));
      words.push_back(num(lower));
      words.push_back(rep(below));
      words.push_back(num(upper));
      words.push_back(rep(above));
    }
    while (words.size() > 1 && words.back() == L"#") words.pop_back();
    std::wstring t;
    for (auto& w : words) t += (t.empty() ? L"" : L" ") + w;
    return t;
  }

  HRESULT Parse(const String& text) {
    std::vector<String> w = BlankSeparatedWords(text.str());
    if (w.empty() || (w.size() == 1 && w[0] == L"#")) return Empty();
    const size_t most = rescale_ ? 8 : 3;
    if (w.size() > most) return DISP_E_TYPEMISMATCH;
    int32_t code = KeywordCode(List(), w[0]);
    if (code == 0) return DISP_E_TYPEMISMATCH;
    Number p[3], lo, up;
    Replacement bl, ab;
    auto number = [](const String& s, Number* n) {
      if (s == L"#") return true;
      if (!s.IsDouble()) return false;
      n->value = s.AsDouble();
      n->given = n->known = std::isfinite(n->value);
      return n->given;
    };
    auto replacement = [](const String& s, Replacement* r) {
      if (s == L"#") return true;
      if (s.CompareNoCase(L"NODATA") == 0) return r->kind = Replacement::kNoData, true;
      if (!s.IsDouble() || !std::isfinite(s.AsDouble())) return false;
      r->kind = Replacement::kNumber;
      r->value = s.AsDouble();
      return true;
    };
    for (size_t i = 1; i < w.size(); ++i) {
      bool ok = true;
      switch (i) {
        case 1: ok = number(w[i], &p[0]); break;
        case 2: ok = number(w[i], &p[1]); break;
        case 3: ok = number(w[i], &p[2]); break;
        case 4: ok = number(w[i], &lo); break;
        case 5: ok = replacement(w[i], &bl); break;
        case 6: ok = number(w[i], &up); break;
        case 7: ok = replacement(w[i], &ab); break;
      }
      if (!ok) return DISP_E_TYPEMISMATCH;
    }
    // A replacement belongs to its threshold.
    if ((bl.kind != Replacement::kNone && !lo.given) || (ab.kind != Replacement::kNone && !up.given))
      return DISP_E_TYPEMISMATCH;
    type = code;
    for (int i = 0; i < 3; ++i) params[i] = p[i];
    lower = lo, upper = up, below = bl, above = ab;
    return S_OK;
  }

  bool rescale_;
  ComPtr<IGPDataType> type_;
};

const ValueTypeFacts kFuzzyType{
    CLSID_GPFuzzyFunctionType,
    L"GPFuzzyFunction",
    L"Fuzzy function",
    [](IGPDataType* type, BSTR text, IGPValue** value) {
      return ValueFromText(FunctionValue::Make(false, type), text, value);
    },
    [](IGPValue* value) { return static_cast<bool>(As<IGPFuzzyParameters>(value)); },
    kNotOfTheDataType,
};
const ValueTypeFacts kTransformationType{
    CLSID_GPTransformationFunctionType,
    L"GPTransformationFunction",
    L"Transformation function",
    [](IGPDataType* type, BSTR text, IGPValue** value) {
      return ValueFromText(FunctionValue::Make(true, type), text, value);
    },
    [](IGPValue* value) { return static_cast<bool>(As<IGPTransformationFunction>(value)); },
    kNotOfTheDataType,
};

}  // namespace

ComPtr<IGPDataType> MakeFuzzyDataType(REFCLSID clsid) {
  if (clsid == kFuzzyType.clsid) return MakeValueDataType<IGPFuzzyFunctionType>(kFuzzyType);
  if (clsid == kTransformationType.clsid) return MakeValueDataType<IGPTransformationFunctionType>(kTransformationType);
  return nullptr;
}

bool RegisterFuzzyValueClasses() {
  static const bool done = [] {
    const bool fuzzy = RegisterValueDataType<IGPFuzzyFunctionType>(kFuzzyType);
    const bool transformation = RegisterValueDataType<IGPTransformationFunctionType>(kTransformationType);
    return fuzzy && transformation;
  }();
  return done;
}

namespace {
const bool kRegistered = RegisterFuzzyValueClasses();
}  // namespace

}  // namespace quor::host
