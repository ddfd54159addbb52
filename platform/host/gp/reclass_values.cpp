// The remap value and its data type. The value keeps its entries itself and
// hands out a number remap of the raster operators (made by class ID) that
// holds them, so that the remap's own check and the operator agree.
#include "platform/host/gp/reclass_values.h"

#include "platform/basalt/string.h"
#include "platform/basalt/variant.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"
#include "platform/host/gp/value_words.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace quor::host {
namespace {

// One row of the remap. A single value is kept as low equal to high, so "25 3" becomes low 25,
// high 25, to 3.
struct Entry {
  double low = 0.0;
  double high = 0.0;
  std::optional<int32_t> to;  // none: NoData
};

bool IsNoData(const String& w) { return w.CompareNoCase(L"NODATA") == 0; }

// *d is written before the finite test, so after a false answer it may hold an infinity or NaN and
// must not be used.
bool ReadNumber(const String& w, double* d) {
  if (!w.IsDouble()) return false;
  *d = w.AsDouble();
  return std::isfinite(*d);
}

// A new value: a whole number that fits 32 bits, or NODATA.
bool ReadNewValue(const String& w, std::optional<int32_t>* to) {
  if (IsNoData(w)) {
    to->reset();
    return true;
  }
  double d = 0.0;
  // The range is tested before the cast, because converting a double outside int32_t is undefined.
  // "3.0" gives 3, while "3.5" differs from its truncation and is refused.
  if (!ReadNumber(w, &d) || d != std::trunc(d) || d < -2147483648.0 || d > 2147483647.0) return false;
  *to = static_cast<int32_t>(d);
  return true;
}

// entries_ keeps the rows in the order given and noData_ the number of a "NODATA new" row.
// Overlapping or reversed ranges are accepted into entries_ without complaint.
class RemapValue final
    : public Object<RemapValue, IGPValue, IdentityClone, IGPRemapValue, IGPRemapEntries> {
 public:
  explicit RemapValue(IGPDataType* type) : type_(type) {}

  // ---- IGPValue (Empty serves IGPRemapEntries too)
  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT Empty() override {
    entries_.clear();
    noData_.reset();
    return S_OK;
  }
  // A value with just a NODATA row is not empty, since it still changes cells.
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return OutBool(empty, entries_.empty() && !noData_); }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring t = Text();
    *text = SysAllocString(t.c_str());
    // A null BSTR stands for an empty string, so a null result is an allocation failure only when
    // there was text to copy.
    return *text || t.empty() ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetAsText(BSTR text) override { return Parse(text ? std::wstring(text) : std::wstring()); }

  // ---- IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    // The copy shares the data type object but owns its rows, so later edits of either value do
    // not reach the other.
    auto c = Make(type_.get());
    c->entries_ = entries_;
    c->noData_ = noData_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- IGPRemapValue
  HRESULT get_Remap(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IRemap> remap;
    HRESULT hr = CreateByClass(CLSID_NumberRemap, &remap);
    if (FAILED(hr)) return hr;
    auto numbers = As<INumberRemap>(remap.get());
    if (!numbers) return E_NOINTERFACE;
    // The rows go in one by one, in order. The first one the remap refuses ends the call with its
    // HRESULT, *out still null and the half-filled remap released.
    for (const Entry& e : entries_) {
      hr = e.to ? numbers->MapRange(e.low, e.high, *e.to) : numbers->MapRangeToNoData(e.low, e.high);
      if (FAILED(hr)) return hr;
    }
    if (noData_) {
      hr = remap->put_NoDataValue(Variant(*noData_));
      if (FAILED(hr)) return hr;
    }
    *out = As<IUnknown>(remap.get()).Detach();
    return S_OK;
  }

  // ---- IGPRemapEntries
  HRESULT get_EntryCount(int32_t* count) override { return OutCount(count, entries_); }
  HRESULT HasNoData(VARIANT_BOOL* has, VARIANT_BOOL* unused) override {
    if (!has) return E_POINTER;
    *has = noData_ ? VARIANT_TRUE : VARIANT_FALSE;
    if (unused) *unused = VARIANT_FALSE;
    return S_OK;
  }
  // The old rows are dropped before the object is looked at, so an object that is no number remap,
  // or a range that cannot be read, leaves an empty value rather than the previous one.
  HRESULT SetRemap(IUnknown* object) override {
    Empty();
    auto remap = As<IRemap>(object);
    auto numbers = As<INumberRemap>(object);
    if (!remap || !numbers) return S_OK;
    LONG n = 0;
    remap->get_Count(&n);
    // Rows are gathered aside, so a failing QueryRange cannot leave part of the list in entries_.
    std::vector<Entry> read;
    for (LONG i = 0; i < n; ++i) {
      Entry e;
      LONG value = 0;
      VARIANT_BOOL toNoData = VARIANT_FALSE;
      HRESULT hr = numbers->QueryRange(i, &e.low, &e.high, &value, &toNoData);
      if (FAILED(hr)) return hr;
      if (!toNoData) e.to = static_cast<int32_t>(value);
      read.push_back(e);
    }
    Variant nd;
    remap->get_NoDataValue(&nd);
    int32_t ndValue = 0;
    // An empty or null variant means that NoData cells are not mapped, and a value that does not
    // convert to a 32-bit integer is treated the same way.
    if (nd.vt != VT_EMPTY && nd.vt != VT_NULL && SUCCEEDED(nd.ToInt32(&ndValue))) noData_ = ndValue;
    entries_ = std::move(read);
    return S_OK;
  }

 private:
  // The inverse of Parse. A row with equal ends is written in the short form, and the NODATA row
  // comes last wherever the parsed text had it.
  std::wstring Text() const {
    std::wstring t;
    auto to = [](const std::optional<int32_t>& v) { return v ? std::to_wstring(*v) : std::wstring(L"NODATA"); };
    for (const Entry& e : entries_) {
      if (!t.empty()) t += L";";
      t += RoundTripText(e.low);
      if (e.high != e.low) t += L" " + RoundTripText(e.high);
      t += L" " + to(e.to);
    }
    if (noData_) t += std::wstring(t.empty() ? L"" : L";") + L"NODATA " + std::to_wstring(*noData_);
    return t;
  }

  // All or nothing: a text that is not a remap leaves the value unchanged.
  HRESULT Parse(const std::wstring& text) {
    // The trimmed copy serves this test alone; the rows below are cut from the original text.
    // Blank text and "#" both clear the value.
    String trimmed(text);
    trimmed.Trim();
    if (trimmed.IsEmpty() || trimmed == L"#") return Empty();
    std::vector<Entry> entries;
    std::optional<int32_t> noData;
    size_t start = 0;
    // The last piece has no ';', so semi becomes text.size() and start moves one past it, which
    // ends the loop. For "25 3;" the second piece is empty and is skipped.
    while (start <= text.size()) {
      size_t semi = text.find(L';', start);
      if (semi == std::wstring::npos) semi = text.size();
      std::vector<String> w = BlankSeparatedWords(text.substr(start, semi - start));
      start = semi + 1;
      if (w.empty()) continue;
      Entry e;
      // This must come before the "value new" form, where NODATA would fail as a number. A second
      // NODATA row is refused, and so is "NODATA NODATA", which reads well but gives no number.
      if (w.size() == 2 && IsNoData(w[0])) {
        std::optional<int32_t> v;
        if (noData || !ReadNewValue(w[1], &v) || !v) return DISP_E_TYPEMISMATCH;
        noData = v;
        continue;
      }
      if (w.size() == 2) {
        if (!ReadNumber(w[0], &e.low) || !ReadNewValue(w[1], &e.to)) return DISP_E_TYPEMISMATCH;
        e.high = e.low;
      } else if (w.size() == 3) {
        if (!ReadNumber(w[0], &e.low) || !ReadNumber(w[1], &e.high) || !ReadNewValue(w[2], &e.to))
          return DISP_E_TYPEMISMATCH;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      entries.push_back(e);
    }
    // Separators alone are no remap; taken as empty it would be rebuilt and
    // the run would copy its input.
    if (entries.empty() && !noData) return DISP_E_TYPEMISMATCH;
    // The members are assigned once every row has been read, which keeps the earlier returns free
    // of side effects.
    entries_ = std::move(entries);
    noData_ = noData;
    return S_OK;
  }

  ComPtr<IGPDataType> type_;
  std::vector<Entry> entries_;
  std::optional<int32_t> noData_;
};

// A value counts as a remap when it answers IGPRemapValue, whatever class implements it.
const ValueTypeFacts kRemapType{
    CLSID_GPRemapType,
    L"GPRemap",
    L"Remap",
    [](IGPDataType* type, BSTR text, IGPValue** value) { return ValueFromText(RemapValue::Make(type), text, value); },
    [](IGPValue* value) { return static_cast<bool>(As<IGPRemapValue>(value)); },
    L"The value is not a remap: give rows 'from to new' (or 'value new') separated by ';', with NODATA as a new "
    L"value, and 'NODATA new' for the NoData cells, such as \"0 10 1;10 20 2;NODATA 0\".",
};

}  // namespace

ComPtr<IGPDataType> MakeRemapDataType() { return MakeValueDataType<IGPRemapType>(kRemapType); }

// The function-local static makes registration run once, however often this is called; later calls
// return the first result.
bool RegisterRemapValueClasses() {
  static const bool done = RegisterValueDataType<IGPRemapType>(kRemapType);
  return done;
}

namespace {
// Initializing this constant performs the registration at load. It stands after kRemapType because
// variables of one source file are initialized in order of definition.
const bool kRegistered = RegisterRemapValueClasses();
}  // namespace

}  // namespace quor::host
