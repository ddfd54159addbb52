// The search radius and semivariogram values and their data types.
#include "platform/host/gp/interpolation_values.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"
#include "platform/host/gp/value_words.h"
#include "platform/host/gp/weighted_values.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <limits>
#include <string>
#include <array>
#include <vector>

namespace quor::host {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::wstring> Words(const wchar_t* text) {
  std::vector<std::wstring> out;
  std::wstring w;
  for (const wchar_t* p = text ? text : L""; ; ++p) {
    if (*p == 0 || std::iswspace(*p)) {
      if (!w.empty()) out.push_back(w), w.clear();
      if (*p == 0) break;
    } else {
      w += static_cast<wchar_t>(std::towupper(*p));
    }
  }
  return out;
}

// A number word, or '#' (NaN) when hash is allowed.
bool NumberWord(const std::wstring& w, double* v, bool hash) {
  if (hash && w == L"#") return *v = kNaN, true;
  std::string n;
  for (wchar_t c : w) {
    if (c > 0x7f) return false;
    n += static_cast<char>(c);
  }
  auto r = std::from_chars(n.data(), n.data() + n.size(), *v);
  return r.ec == std::errc() && r.ptr == n.data() + n.size() && std::isfinite(*v);
}

std::wstring NumberText(double v) { return std::isnan(v) ? L"#" : RoundTripText(v); }

class RadiusValue final : public Object<RadiusValue, IGPValue, IdentityClone, IGPSearchRadiusValue, IGPSearchRadius,
                                        IInterpolationRadius> {
 public:
  explicit RadiusValue(IGPDataType* type) : type_(type) {}

  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    set_ = false, variable_ = true, distance_ = 0, count_ = 12;
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    if (!empty) return E_POINTER;
    *empty = set_ ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetAsText(BSTR* text) override {
    if (!set_) return OutText(text, L"");
    std::wstring t = variable_ ? L"VARIABLE " + std::to_wstring(count_)
                               : L"FIXED " + NumberText(distance_) + L" " + std::to_wstring(count_);
    if (variable_ && distance_ > 0) t += L" " + NumberText(distance_);
    return OutText(text, t);
  }
  HRESULT SetAsText(BSTR text) override {
    const auto w = Words(text);
    if (w.empty()) return Empty();
    if (w.size() > 3 || (w[0] != L"VARIABLE" && w[0] != L"FIXED")) return E_INVALIDARG;
    const bool variable = w[0] == L"VARIABLE";
    double first = variable ? 12 : 0, second = 0;
    if (w.size() > 1 && !NumberWord(w[1], &first, false)) return E_INVALIDARG;
    if (w.size() > 2 && !NumberWord(w[2], &second, false)) return E_INVALIDARG;
    const double count = variable ? first : second, distance = variable ? second : first;
    if (count < 0 || count > 1e6 || count != std::floor(count) || distance < 0) return E_INVALIDARG;
    if (variable && count < 1) return E_INVALIDARG;
    set_ = true, variable_ = variable, count_ = static_cast<int32_t>(count), distance_ = distance;
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    c->set_ = set_, c->variable_ = variable_, c->distance_ = distance_, c->count_ = count_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- IGPSearchRadiusValue: the value is its own radius object.
  HRESULT get_SearchRadius(IUnknown** radius) override {
    if (!radius) return E_POINTER;
    *radius = nullptr;
    if (!set_) return S_FALSE;
    *radius = static_cast<IInterpolationRadius*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT Read(int32_t, double* distance, int32_t* count) override {
    if (distance) *distance = distance_;
    if (count) *count = count_;
    return S_OK;
  }
  // ---- IGPSearchRadius: kind 1 fixed, 2 variable.
  HRESULT get_Kind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = variable_ ? 2 : 1;
    return S_OK;
  }
  HRESULT Set(double distance, VARIANT count) override {
    if (!(distance >= 0)) return E_INVALIDARG;
    distance_ = distance;
    if (count.vt == VT_I4 && count.lVal >= 0) count_ = count.lVal;
    set_ = true;
    return S_OK;
  }
  // ---- IInterpolationRadius
  HRESULT get_Variable(VARIANT_BOOL* v) override { return OutBool(v, variable_); }
  HRESULT get_Distance(double* d) override {
    if (!d) return E_POINTER;
    *d = distance_;
    return S_OK;
  }
  HRESULT get_Count(int32_t* c) override {
    if (!c) return E_POINTER;
    *c = count_;
    return S_OK;
  }

 private:
  ComPtr<IGPDataType> type_;
  bool set_ = false, variable_ = true;
  double distance_ = 0;
  int32_t count_ = 12;
};

constexpr const wchar_t* kModels[] = {L"SPHERICAL", L"CIRCULAR", L"EXPONENTIAL", L"GAUSSIAN",
                                      L"LINEAR",    L"LINEARDRIFT", L"QUADRATICDRIFT"};

class SemivariogramValue final
    : public Object<SemivariogramValue, IGPValue, IdentityClone, IGPSemivariogramValue, ISemivariogramCellSize,
                    ISemivariogramModel> {
 public:
  explicit SemivariogramValue(IGPDataType* type) : type_(type) {}

  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    model_ = 0;
    for (double& n : numbers_) n = kNaN;
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, model_ == 0); }
  HRESULT GetAsText(BSTR* text) override { return OutText(text, Text()); }
  HRESULT SetAsText(BSTR text) override {
    const auto w = Words(text);
    if (w.empty()) return Empty();
    if (w.size() > 5) return E_INVALIDARG;
    int32_t model = 0;
    for (int32_t i = 0; i < 7; ++i)
      if (w[0] == kModels[i]) model = i + 1;
    if (model == 0) return E_INVALIDARG;
    double n[4] = {kNaN, kNaN, kNaN, kNaN};
    for (size_t i = 1; i < w.size(); ++i)
      if (!NumberWord(w[i], &n[i - 1], true) || n[i - 1] < 0 || (i <= 2 && n[i - 1] == 0)) return E_INVALIDARG;
    model_ = model;
    for (int i = 0; i < 4; ++i) numbers_[i] = n[i];
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    c->model_ = model_, c->cellSize_ = cellSize_;
    for (int i = 0; i < 4; ++i) c->numbers_[i] = numbers_[i];
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  HRESULT get_Semivariogram(IUnknown** s) override {
    if (!s) return E_POINTER;
    *s = nullptr;
    if (model_ == 0) return S_FALSE;
    *s = static_cast<ISemivariogramModel*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT put_CellSize(double size) override {
    cellSize_ = size;
    return S_OK;
  }
  HRESULT get_Text(BSTR* text) override { return OutText(text, Text()); }
  HRESULT get_CellSize(double* size) override { return Out(size, cellSize_); }
  HRESULT get_ModelCode(int32_t* code) override {
    if (!code) return E_POINTER;
    *code = model_;
    return S_OK;
  }
  HRESULT get_LagSize(double* v) override { return Out(v, numbers_[0]); }
  HRESULT get_Range(double* v) override { return Out(v, numbers_[1]); }
  HRESULT get_PartialSill(double* v) override { return Out(v, numbers_[2]); }
  HRESULT get_LagCount(int32_t* lags) override {
    if (!lags) return E_POINTER;
    *lags = 12;
    return S_OK;
  }
  HRESULT get_Nugget(double* v) override { return Out(v, numbers_[3]); }

 private:
  static HRESULT Out(double* out, double v) {
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
  }
  std::wstring Text() const {
    if (model_ == 0) return L"";
    std::wstring t = kModels[model_ - 1];
    size_t last = 4;
    while (last > 0 && std::isnan(numbers_[last - 1])) --last;
    for (size_t i = 0; i < last; ++i) t += L" " + NumberText(numbers_[i]);
    return t;
  }
  ComPtr<IGPDataType> type_;
  int32_t model_ = 0;
  double numbers_[4] = {kNaN, kNaN, kNaN, kNaN};  // lag, range, partial sill, nugget
  double cellSize_ = 0;
};

const ValueTypeFacts kRadiusType{
    CLSID_GPInterpolationRadiusType,
    L"GPSARadius",
    L"Radius",
    [](IGPDataType* type, BSTR text, IGPValue** value) { return ValueFromText(RadiusValue::Make(type), text, value); },
    [](IGPValue* value) { return static_cast<bool>(As<IInterpolationRadius>(value)); },
    L"The value is not a search radius: give 'VARIABLE count [maximum_distance]' or 'FIXED distance "
    L"[minimum_count]', such as \"VARIABLE 12\" or \"FIXED 500 3\".",
};
const ValueTypeFacts kSemivariogramType{
    CLSID_GPSemivariogramType,
    L"GPSASemiVariogram",
    L"Semivariogram",
    [](IGPDataType* type, BSTR text, IGPValue** value) {
      return ValueFromText(SemivariogramValue::Make(type), text, value);
    },
    [](IGPValue* value) { return static_cast<bool>(As<ISemivariogramModel>(value)); },
    L"The value is not a semivariogram: give 'MODEL [lag [range [partial_sill [nugget]]]]' with '#' for a number "
    L"to fit (models SPHERICAL, CIRCULAR, EXPONENTIAL, GAUSSIAN, LINEAR, LINEARDRIFT, QUADRATICDRIFT), such as "
    L"\"SPHERICAL # 800 # 0\".",
};


// ---- topo features

// The rows' words: a word is bare or quoted ("" inside for a quote).
bool TopoRows(const wchar_t* text, std::vector<std::vector<std::wstring>>* rows) {
  std::vector<std::wstring> row;
  const wchar_t* p = text ? text : L"";
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == 0 || *p == L';') {
      if (!row.empty()) rows->push_back(std::move(row)), row.clear();
      if (*p == 0) return true;
      ++p;
      continue;
    }
    std::wstring w;
    if (*p == L'"') {
      for (++p;; ++p) {
        if (*p == 0) return false;
        if (*p == L'"') {
          if (p[1] != L'"') break;
          ++p;
        }
        w += *p;
      }
      ++p;
    } else {
      while (*p && *p != L' ' && *p != L'\t' && *p != L';') w += *p++;
    }
    if (row.size() == 3) return false;
    row.push_back(std::move(w));
  }
}

std::wstring QuoteIfNeeded(const std::wstring& w) {
  if (!w.empty() && w.find_first_of(L" \t;\"") == std::wstring::npos) return w;
  std::wstring q = L"\"";
  for (wchar_t c : w) q += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
  return q + L"\"";
}

std::wstring TextOf(IGPValue* v) {
  BString t;
  if (v) v->GetAsText(t.put());
  return t.c_str();
}

int32_t TypeNumber(const std::wstring& type) {
  for (int32_t i = 0; i < 9; ++i) {
    const std::wstring k = kTopoTypeKeywords[i];
    if (k.size() == type.size() &&
        std::equal(k.begin(), k.end(), type.begin(), [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }))
      return i + 1;
  }
  return 0;
}

class TopoFeatures final
    : public Object<TopoFeatures, IGPValue, IdentityClone, IGPWeightedSumTable, ITopoFeatureValue> {
 public:
  explicit TopoFeatures(IGPDataType* type) : type_(type) {}

  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    rows_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, rows_.empty()); }
  HRESULT GetAsText(BSTR* text) override {
    std::wstring s;
    for (const auto& r : rows_) {
      if (!s.empty()) s += L"; ";
      const std::wstring field = TextOf(r[1].get()), type = TextOf(r[2].get());
      s += QuoteIfNeeded(TextOf(r[0].get())) + L" " + (field.empty() ? L"#" : QuoteIfNeeded(field));
      if (!type.empty()) s += L" " + type;
    }
    return OutText(text, s);
  }
  HRESULT SetAsText(BSTR text) override {
    std::vector<std::vector<std::wstring>> rows;
    if (!TopoRows(text, &rows)) return E_INVALIDARG;
    std::vector<Row> cells;
    for (const auto& r : rows) {
      const std::wstring field = r.size() > 1 && r[1] != L"#" ? r[1] : L"";
      const std::wstring type = r.size() > 2 ? r[2] : L"";
      if (r[0].empty() || (!type.empty() && TypeNumber(type) == 0)) return E_INVALIDARG;
      cells.push_back({MakeStringValue(r[0].c_str()), MakeStringValue(field.c_str()),
                       MakeStringValue(type.empty() ? L"" : kTopoTypeKeywords[TypeNumber(type) - 1])});
      for (const auto& c : cells.back())
        if (!c) return E_OUTOFMEMORY;
    }
    rows_ = std::move(cells);
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    for (const auto& r : rows_) {
      Row copied;
      for (size_t i = 0; i < 3; ++i) copied[i] = MakeStringValue(TextOf(r[i].get()).c_str());
      c->rows_.push_back(copied);
    }
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- the value table
  HRESULT get_RowCount(LONG* rows) override {
    if (!rows) return E_POINTER;
    *rows = static_cast<LONG>(rows_.size());
    return S_OK;
  }
  HRESULT GetValue(LONG row, LONG column, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!Holds(row, column)) return E_INVALIDARG;
    *value = ComPtr<IGPValue>(rows_[static_cast<size_t>(row)][static_cast<size_t>(column)]).Detach();
    return S_OK;
  }
  HRESULT SetValue(LONG row, LONG column, IGPValue* value) override {
    if (!value) return E_POINTER;
    if (!Holds(row, column)) return E_INVALIDARG;
    rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = value;
    return S_OK;
  }

  // ---- ITopoFeatureValue
  HRESULT GetInputs(int32_t typeNumber, IUnknown** inputs) override {
    if (!inputs) return E_POINTER;
    *inputs = nullptr;
    if (typeNumber < 1 || typeNumber > 9) return E_INVALIDARG;
    auto of = Make(type_.get());
    for (const auto& r : rows_)
      if (TypeNumber(TextOf(r[2].get())) == typeNumber) of->rows_.push_back(r);
    if (!of->rows_.empty()) *inputs = static_cast<IGPValue*>(of.Detach());
    return S_OK;
  }
  HRESULT GetRow(int32_t row, BSTR* dataset, BSTR* type, BSTR* field) override {
    if (!dataset || !type || !field) return E_POINTER;
    if (!Holds(row, 0)) return E_INVALIDARG;
    const auto& r = rows_[static_cast<size_t>(row)];
    OutText(dataset, TextOf(r[0].get()));
    OutText(type, TextOf(r[2].get()));
    return OutText(field, TextOf(r[1].get()));
  }

 private:
  using Row = std::array<ComPtr<IGPValue>, 3>;
  bool Holds(LONG row, LONG column) const {
    return row >= 0 && static_cast<size_t>(row) < rows_.size() && column >= 0 && column < 3;
  }
  ComPtr<IGPDataType> type_;
  std::vector<Row> rows_;
};

const ValueTypeFacts kTopoFeaturesType{
    CLSID_GPTopoFeaturesType,
    L"GPTopoFeatures",
    L"Topo Features",
    [](IGPDataType* type, BSTR text, IGPValue** value) { return ValueFromText(TopoFeatures::Make(type), text, value); },
    [](IGPValue* value) { return static_cast<bool>(As<ITopoFeatureValue>(value)); },
    L"The value is not a table of topo features: give rows 'dataset [field [type]]' separated by ';', such as "
    L"\"points.shp height PointElevation;streams.shp # Stream\".",
};

}  // namespace

bool RegisterInterpolationValueClasses() {
  static const bool done = [] {
    const bool radius = RegisterValueDataType<IGPInterpolationRadiusType>(kRadiusType);
    const bool semivariogram = RegisterValueDataType<IGPSemivariogramType>(kSemivariogramType);
    const bool topo = RegisterValueDataType<IGPTopoFeaturesType>(kTopoFeaturesType);
    return radius && semivariogram && topo;
  }();
  return done;
}

HRESULT CreateTopoFeatures(const wchar_t* text, IGPValue** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto type = MakeValueDataType<IGPTopoFeaturesType>(kTopoFeaturesType);
  return type->CreateValue(BString(text ? text : L""), out);
}

namespace {
const bool kRegistered = RegisterInterpolationValueClasses();
}  // namespace

}  // namespace quor::host
