/*
 * Turns the text of weighted overlay and weighted sum tables into rows of cell values and back,
 * and gives the host the data types that make such tables. SplitRows cuts a text into rows of
 * words, and each table's SetAsText checks the words and builds the cells in local storage before
 * it replaces its own rows. A data type's CreateValue reaches the same parser through CreateTable,
 * and a table's get_DataType makes a new type object for each call. RegisterWeightedTableTypes has
 * to run before the host can create the types by class ID.
 */
#include "GPZUFunctions/mapalgebra/WeightedTableValues.h"

#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/object.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"

#include <array>
#include <cwctype>
#include <mutex>
#include <optional>

using quor::ComPtr;

namespace {

// Words of one row: quoted texts, bare words and one parenthesised group.
struct Word {
  // Holds the content only: the outer quotes or parentheses are gone, so callers tell a group from
  // a plain word by the flag alone.
  std::wstring text;
  bool group = false;  // the text between '(' and its ')'
};

// Splits at semicolons into rows and within a row into words; empty rows are dropped, so "a 1;; b
// 2;" gives two rows. Returns false for an unclosed quote, an unclosed group or a stray ')'. Rows
// found before the error stay in *rows, so the result counts only when true comes back.
bool SplitRows(const std::wstring& t, std::vector<std::vector<Word>>* rows) {
  std::vector<Word> row;
  size_t i = 0;
  auto flush = [&] {
    if (!row.empty()) rows->push_back(std::move(row));
    // A moved-from vector has no guaranteed content; clearing it makes it usable for the next row.
    row.clear();
  };
  while (i < t.size()) {
    wchar_t c = t[i];
    if (std::iswspace(c)) {
      ++i;
    } else if (c == L';') {
      flush();
      ++i;
    } else if (c == L'"') {
      Word w;
      ++i;
      for (;;) {
        if (i >= t.size()) return false;
        if (t[i] == L'"') {
          // A doubled quote stands for one quote character and does not end the word: "a""b" reads
          // as a"b. Quote writes this same form.
          if (i + 1 < t.size() && t[i + 1] == L'"') {
            w.text += L'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        w.text += t[i++];
      }
      row.push_back(std::move(w));
    } else if (c == L'(') {
      Word w{L"", true};
      ++i;
      bool quoted = false;
      for (;;) {
        if (i >= t.size()) return false;
        // Quotes inside a group stay in its text, since the remap parser gets that text as
        // written. They are tracked only so that a ')' between them does not close the group:
        // ("a)b"=1) yields "a)b"=1. A doubled quote flips the flag twice and so changes nothing.
        if (t[i] == L'"') quoted = !quoted;
        if (!quoted && t[i] == L')') break;
        w.text += t[i++];
      }
      ++i;
      row.push_back(std::move(w));
    } else if (c == L')') {
      return false;
    } else {
      // A bare word also ends at a parenthesis, so VALUE(1=2) gives the word VALUE and the group
      // 1=2 without a space between them.
      Word w;
      while (i < t.size() && !std::iswspace(t[i]) && t[i] != L';' && t[i] != L'(' && t[i] != L')') w.text += t[i++];
      row.push_back(std::move(w));
    }
  }
  // The last row needs no semicolon after it.
  flush();
  return true;
}

// The whole text has to be a number: "12" gives 12, while "12x" and the empty text give nothing.
// The forms wcstod takes, such as 1e3, count as numbers.
std::optional<double> Number(const std::wstring& s) {
  wchar_t* end = nullptr;
  double v = std::wcstod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::wstring Quote(const std::wstring& s) {
  std::wstring q = L"\"";
  for (wchar_t c : s) q += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
  return q + L"\"";
}

// Falls back to a plain string value when the host makes no raster layer value from the path, so
// the path text is kept either way.
ComPtr<IGPValue> RasterCell(const std::wstring& path) {
  auto v = quor::host::MakeValue(quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType).get(), path.c_str());
  return v ? v : quor::host::MakeStringValue(path.c_str());
}
// Has no fallback, unlike RasterCell: a null result is left for SetAsText to refuse.
ComPtr<IGPValue> DoubleCell(const std::wstring& text) {
  auto v = quor::host::MakeValue(quor::host::MakeDataType(quor::host::CLSID_GPDoubleType).get(), text.c_str());
  return v;
}
std::wstring Text(IGPValue* v) { return v ? std::wstring(quor::host::ValueText(v).c_str()) : std::wstring(); }
// A null value, or one whose IsEmpty call fails, counts as empty.
bool IsEmptyValue(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  return !v || FAILED(v->IsEmpty(&e)) || e == VARIANT_TRUE;
}

// One data type class for both tables. Kind is the marker interface that tells them apart:
// validation and equality ask only whether the other object offers Kind, never comparing names or
// class IDs. The name pointers are kept without a copy, so they must outlive the object; the
// string literals passed below do.
template <class Kind>
class TableType final : public quor::data::ComObject<IGPDataType, Kind, IClone> {
 public:
  TableType(const wchar_t* name, const wchar_t* display, CLSID clsid,
            HRESULT (*make)(const wchar_t*, IGPValue**))
      : name_(name), display_(display), clsid_(clsid), make_(make) {}
  HRESULT get_Name(BSTR* n) override { return n ? (*n = SysAllocString(name_), S_OK) : E_POINTER; }
  HRESULT get_DisplayName(BSTR* n) override { return n ? (*n = SysAllocString(display_), S_OK) : E_POINTER; }
  HRESULT CreateValue(BSTR text, IGPValue** value) override {
    HRESULT hr = make_(text ? text : L"", value);
    // Text the parser refuses is reported as a type mismatch; other failures pass through
    // unchanged.
    return hr == E_INVALIDARG ? DISP_E_TYPEMISMATCH : hr;
  }
  HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) override {
    if (message) *message = nullptr;
    // S_FALSE is a success code, so a caller has to compare with S_OK to see a mismatch.
    return other && ComPtr<IGPDataType>(other).As<Kind>() ? S_OK : S_FALSE;
  }
  HRESULT ValidateValue(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    ComPtr<IGPDataType> t;
    if (value) value->get_DataType(t.put());
    return t && t.As<Kind>() ? S_OK : S_FALSE;
  }
  HRESULT get_ValueKind(int32_t* kind) override { return kind ? (*kind = 0, S_OK) : E_POINTER; }
  HRESULT GetClassID(CLSID* clsid) override { return clsid ? (*clsid = clsid_, S_OK) : E_POINTER; }
  // IClone: the type holds nothing that a copy could change.
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    *copy = quor::data::NewObject<TableType>(name_, display_, clsid_, make_);
    return S_OK;
  }
  // Nothing to take over, as the members are fixed at construction.
  HRESULT Assign(IClone*) override { return S_OK; }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    *equal = other && ComPtr<IClone>(other).As<Kind>() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    if (!identical) return E_POINTER;
    *identical = other == static_cast<IClone*>(this) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  const wchar_t* name_;
  const wchar_t* display_;
  CLSID clsid_;
  HRESULT (*make_)(const wchar_t*, IGPValue**);
};

ComPtr<IGPDataType> OverlayType() {
  return ComPtr<IGPDataType>::Attach(quor::data::NewObject<TableType<IGPWeightedOverlayTableType>>(
      L"GPWeightedOverlayTable", L"Weighted Overlay Table", CLSID_GPWeightedOverlayTableType,
      &CreateWeightedOverlayTable));
}
ComPtr<IGPDataType> SumType() {
  return ComPtr<IGPDataType>::Attach(quor::data::NewObject<TableType<IGPWeightedSumTableType>>(
      L"GPWeightedSumTable", L"Weighted Sum Table", CLSID_GPWeightedSumTableType, &CreateWeightedSumTable));
}

// Each row holds raster, weight, field and remap, in that order, and no cell is null, because
// SetAsText refuses a row with a null cell. The scale belongs to the table as a whole.
class OverlayTable final : public quor::data::ComObject<IGPValue, IGPWeightedOverlayTable, IGPWeightedTableCheck> {
 public:
  // IGPValue
  HRESULT get_DataType(IGPDataType** type) override {
    if (!type) return E_POINTER;
    *type = OverlayType().Detach();
    return S_OK;
  }
  // Only the rows go; the evaluation scale stays and is still written by GetAsText.
  HRESULT Empty() override {
    rows_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    return empty ? (*empty = rows_.empty() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring s;
    for (const auto& r : rows_) {
      BString remap;
      r[3]->GetAsText(remap.put());
      s += Quote(Text(r[0].get())) + L" " + Text(r[1].get()) + L" " + Text(r[2].get()) + L" (" + remap.c_str() +
           L"); ";
    }
    // 17 significant digits bring a double back unchanged when read again. Each number takes at
    // most 24 characters, so the line needs about 80 of the 128.
    wchar_t scale[128];
    std::swprintf(scale, 128, L"SCALE %.17g %.17g %.17g", from_, to_, exclusion_);
    s += scale;
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  // Reads rows such as "slope" 60 VALUE (1=3); SCALE 1 9 0. The members are assigned only after
  // the whole text has passed, so a refused text leaves the table as it was. Null or empty text
  // clears the rows and keeps the present scale.
  HRESULT SetAsText(BSTR text) override {
    std::vector<std::vector<Word>> rows;
    if (!SplitRows(text ? text : L"", &rows)) return E_INVALIDARG;
    std::vector<std::array<ComPtr<IGPValue>, 4>> cells;
    std::optional<std::array<double, 3>> scale;
    for (const auto& r : rows) {
      if (!r.empty() && !r[0].group && String(r[0].text.c_str()).CompareNoCase(L"SCALE") == 0) {
        // The scale row may stand anywhere among the rows, but only once, and needs exactly three
        // numbers.
        if (r.size() != 4 || scale) return E_INVALIDARG;
        auto a = Number(r[1].text), b = Number(r[2].text), c = Number(r[3].text);
        if (!a || !b || !c) return E_INVALIDARG;
        scale = std::array<double, 3>{*a, *b, *c};
        continue;
      }
      if (r.size() != 4 || r[0].group || r[1].group || r[2].group || !r[3].group) return E_INVALIDARG;
      if (!Number(r[1].text)) return E_INVALIDARG;
      ComPtr<IUnknown> remap;
      if (FAILED(CreateTextRemap(r[3].text.c_str(), remap.put()))) return E_INVALIDARG;
      cells.push_back({RasterCell(r[0].text), DoubleCell(r[1].text), quor::host::MakeStringValue(r[2].text.c_str()),
                       remap.As<IGPValue>()});
      // Covers cells the host could not make as well as a remap without IGPValue; the other
      // methods use the cells without a null check.
      for (auto& c : cells.back())
        if (!c) return E_INVALIDARG;
    }
    if (!cells.empty() && !scale) return E_INVALIDARG;  // rows need their scale
    rows_ = std::move(cells);
    if (scale) from_ = (*scale)[0], to_ = (*scale)[1], exclusion_ = (*scale)[2];
    return S_OK;
  }

  // IGPWeightedOverlayTable
  HRESULT get_RowCount(LONG* rows) override {
    return rows ? (*rows = static_cast<LONG>(rows_.size()), S_OK) : E_POINTER;
  }
  // Hands out the cell itself with a reference for the caller to release, so a change made through
  // it shows in the table.
  HRESULT GetValue(LONG row, LONG column, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column > 3) return E_INVALIDARG;
    *value = ComPtr<IGPValue>(rows_[static_cast<size_t>(row)][static_cast<size_t>(column)]).Detach();
    return S_OK;
  }
  HRESULT GetEvaluationScale(double* from, double* to, double* exclusion) override {
    if (!from || !to || !exclusion) return E_POINTER;
    *from = from_, *to = to_, *exclusion = exclusion_;
    return S_OK;
  }

  // IGPWeightedTableCheck: every raster opens and every remap has entries.
  HRESULT ValidateTable(IGPValue*, IGPMessages* messages) override {
    if (!messages) return E_POINTER;
    // SetAsText accepts any order of the ends, so "SCALE 9 1 0" is stopped here. The negated form
    // also catches NaN, for which every comparison is false.
    if (!(from_ <= to_)) return Error(messages, L"The evaluation scale runs from a higher to a lower value");
    for (const auto& r : rows_) {
      // Stops at the first bad row, so one call adds at most one error. A path that does not
      // convert to UTF-8 is reported like a raster that does not open.
      auto utf8 = quor::WideToUtf8(Text(r[0].get()));
      ComPtr<IRasterDataset> ds;
      if (!utf8 || FAILED(quor::data::OpenRasterDataset(*utf8, false, ds.put())))
        return Error(messages, (L"The input raster " + Text(r[0].get()) + L" cannot be opened").c_str());
      if (IsEmptyValue(r[3].get()))
        return Error(messages, (L"The remap of " + Text(r[0].get()) + L" has no entries").c_str());
    }
    return S_OK;
  }

 private:
  static HRESULT Error(IGPMessages* messages, const wchar_t* text) {
    messages->AddError(static_cast<int32_t>(E_FAIL), BString(text));
    return E_FAIL;
  }
  std::vector<std::array<ComPtr<IGPValue>, 4>> rows_;
  double from_ = 1, to_ = 9, exclusion_ = 0;
};

// Each row holds raster, field and weight. Field and weight may be empty, which the text form
// shows as "#".
class SumTable final : public quor::data::ComObject<IGPValue, IGPWeightedSumTable> {
 public:
  HRESULT get_DataType(IGPDataType** type) override {
    if (!type) return E_POINTER;
    *type = SumType().Detach();
    return S_OK;
  }
  HRESULT Empty() override {
    rows_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    return empty ? (*empty = rows_.empty() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring s;
    for (const auto& r : rows_) {
      if (!s.empty()) s += L"; ";
      // The "#" holds the place of an empty field; without it the weight after it would be read
      // back as the field.
      auto orHash = [](IGPValue* v) { return IsEmptyValue(v) ? std::wstring(L"#") : Text(v); };
      s += Quote(Text(r[0].get())) + L" " + orHash(r[1].get()) + L" " + orHash(r[2].get());
    }
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT SetAsText(BSTR text) override {
    std::vector<std::vector<Word>> rows;
    if (!SplitRows(text ? text : L"", &rows)) return E_INVALIDARG;
    std::vector<std::array<ComPtr<IGPValue>, 3>> cells;
    for (const auto& r : rows) {
      if (r.empty() || r.size() > 3) return E_INVALIDARG;
      for (const auto& w : r)
        if (w.group) return E_INVALIDARG;
      // A missing word and "#" both mean empty: "dem" alone leaves field and weight empty, and
      // "dem # 2" sets only the weight, to 2.
      std::wstring field = r.size() > 1 && r[1].text != L"#" ? r[1].text : L"";
      std::wstring weight = r.size() > 2 && r[2].text != L"#" ? r[2].text : L"";
      if (!weight.empty() && !Number(weight)) return E_INVALIDARG;
      cells.push_back({RasterCell(r[0].text), quor::host::MakeStringValue(field.c_str()), DoubleCell(weight)});
      for (auto& c : cells.back())
        if (!c) return E_INVALIDARG;
    }
    rows_ = std::move(cells);
    return S_OK;
  }
  HRESULT get_RowCount(LONG* rows) override {
    return rows ? (*rows = static_cast<LONG>(rows_.size()), S_OK) : E_POINTER;
  }
  HRESULT GetValue(LONG row, LONG column, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column > 2) return E_INVALIDARG;
    *value = ComPtr<IGPValue>(rows_[static_cast<size_t>(row)][static_cast<size_t>(column)]).Detach();
    return S_OK;
  }
  // Replaces one cell with the caller's object without checking its type; null is refused, so
  // cells stay non-null.
  HRESULT SetValue(LONG row, LONG column, IGPValue* value) override {
    if (!value) return E_POINTER;
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column > 2) return E_INVALIDARG;
    rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = value;
    return S_OK;
  }

 private:
  std::vector<std::array<ComPtr<IGPValue>, 3>> rows_;
};

// Null or empty text gives a new table without rows. When the text is refused, the half-made table
// is released with v and *out stays null.
template <class T>
HRESULT CreateTable(const wchar_t* text, IGPValue** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IGPValue> v;
  HRESULT hr = quor::data::MakeObject<T>(v.put());
  if (FAILED(hr)) return hr;
  if (text && *text) {
    hr = v->SetAsText(BString(text));
    if (FAILED(hr)) return hr;
  }
  *out = v.Detach();
  return S_OK;
}

}  // namespace

HRESULT CreateWeightedOverlayTable(const wchar_t* text, IGPValue** out) { return CreateTable<OverlayTable>(text, out); }
HRESULT CreateWeightedSumTable(const wchar_t* text, IGPValue** out) { return CreateTable<SumTable>(text, out); }

void RegisterWeightedTableTypes() {
  // Repeated or concurrent calls register the classes once.
  static std::once_flag once;
  std::call_once(once, [] {
    auto make = [](ComPtr<IGPDataType> (*type)()) {
      // The factory captures the function pointer by value, so it stays valid after this function
      // returns.
      return [type](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The temporary pointer drops its reference at the end of the statement; the object then
        // lives on through the one in *ppv, or is destroyed if the interface is not offered.
        return type()->QueryInterface(riid, ppv);
      };
    };
    quor::RegisterHostClass(CLSID_GPWeightedOverlayTableType, make(&OverlayType));
    quor::RegisterHostClass(CLSID_GPWeightedSumTableType, make(&SumType));
  });
}
