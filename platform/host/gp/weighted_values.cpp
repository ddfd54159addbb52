// The weighted overlay and weighted sum table values and their data types.
#include "platform/host/gp/weighted_values.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace quor::host {
namespace {

// Words of one row: quoted texts, bare words and one parenthesised group.
struct Word {
  // Quotes are already stripped and doubled quotes already joined, so a reader cannot tell a
  // quoted word from a bare one.
  std::wstring text;
  bool group = false;  // the text between '(' and its ')'
};

bool SplitRows(const std::wstring& t, std::vector<std::vector<Word>>* rows) {
  std::vector<Word> row;
  size_t i = 0;
  auto flush = [&] {
    // Rows without words are skipped, so a trailing ';' or ';;' adds nothing and callers never get
    // an empty row. The clear that follows puts the moved-from vector back into a known state.
    if (!row.empty()) rows->push_back(std::move(row));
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
          // A doubled quote stands for one quote inside the word, and a single one ends it: "a""b"
          // reads as a"b. Quote writes the same form.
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
      // A ')' inside quotes belongs to the group text, so (1=1, "a)b"=2) is one group. The quotes
      // stay in the text because the remap object parses it later. A doubled quote flips the flag
      // twice and so changes nothing. Nested '(' are not counted: the first unquoted ')' closes
      // the group.
      bool quoted = false;
      for (;;) {
        if (i >= t.size()) return false;
        if (t[i] == L'"') quoted = !quoted;
        if (!quoted && t[i] == L')') break;
        w.text += t[i++];
      }
      ++i;
      row.push_back(std::move(w));
    } else if (c == L')') {
      return false;
    } else {
      // The character here is none of those that stop the loop below, so at least one is consumed
      // and the outer loop moves on. A path with a space would split into two words here, which is
      // why paths are written quoted.
      Word w;
      while (i < t.size() && !std::iswspace(t[i]) && t[i] != L';' && t[i] != L'(' && t[i] != L')') w.text += t[i++];
      row.push_back(std::move(w));
    }
  }
  flush();
  return true;
}

// Reads a number only when the whole text is one: 0.6 gives a value, 0.6x and empty text give
// none. Overflow still gives a value, infinity, so a caller that needs a finite number has to test
// for it.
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

// A word as the rows read it back: quoted when it is empty or holds what
// ends a bare word.
std::wstring BareOrQuoted(const std::wstring& s) {
  const bool bare = !s.empty() && std::none_of(s.begin(), s.end(), [](wchar_t c) {
    return std::iswspace(c) || c == L';' || c == L'(' || c == L')' || c == L'"';
  });
  return bare ? s : Quote(s);
}

// Falls back to a plain string value when no raster layer value can be made from the path, so the
// row can still be kept and written back. Whether the raster opens is left to ValidateTable.
ComPtr<IGPValue> RasterCell(const std::wstring& path) {
  auto v = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), path.c_str());
  return v ? v : MakeStringValue(path.c_str());
}
ComPtr<IGPValue> DoubleCell(const std::wstring& text) {
  auto v = MakeValue(MakeDataType(CLSID_GPDoubleType).get(), text.c_str());
  return v;
}
std::wstring Text(IGPValue* v) { return v ? std::wstring(ValueText(v).c_str()) : std::wstring(); }
// A null value and a failing IsEmpty call both count as empty.
bool IsEmptyValue(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  return !v || FAILED(v->IsEmpty(&e)) || e == VARIANT_TRUE;
}

// A row's remap: a text remap object given the row's remap text.
HRESULT RowRemap(const std::wstring& text, ComPtr<IGPValue>* remap) {
  ComPtr<IGPValue> r;
  HRESULT hr = CreateByClass(CLSID_TextRemap, &r);
  if (FAILED(hr)) return hr;
  hr = r->SetAsText(BString(text.c_str()));
  if (FAILED(hr)) return hr;
  *remap = r;
  return S_OK;
}

// A value of the table kinds is one whose data type answers the kind.
template <class Kind>
bool OfKind(IGPValue* value) {
  ComPtr<IGPDataType> t;
  value->get_DataType(t.put());
  return static_cast<bool>(t.As<Kind>());
}

// A text the table does not read is a type mismatch for the data type.
template <HRESULT (*Make)(const wchar_t*, IGPValue**)>
HRESULT TableFromText(IGPDataType*, BSTR text, IGPValue** value) {
  // A null BSTR is the usual COM form of an empty string, so it is read as empty text. Failures
  // other than E_INVALIDARG pass through unchanged.
  HRESULT hr = Make(text ? text : L"", value);
  return hr == E_INVALIDARG ? DISP_E_TYPEMISMATCH : hr;
}

const ValueTypeFacts kOverlayType{
    CLSID_GPWeightedOverlayTableType,
    L"GPWeightedOverlayTable",
    L"Weighted Overlay Table",
    &TableFromText<&CreateWeightedOverlayTable>,
    &OfKind<IGPWeightedOverlayTableType>,
    L"The value is not a weighted overlay table: give rows 'raster influence field (old=new, ...)' separated by "
    L"';' and a last row 'SCALE from to step', such as "
    L"\"a.tif 0.6 VALUE (1=1, 2=5, 3=NODATA); b.tif 0.4 VALUE (1=9, 2=3, 3=1); SCALE 1 9 1\".",
};
const ValueTypeFacts kSumType{
    CLSID_GPWeightedSumTableType,
    L"GPWeightedSumTable",
    L"Weighted Sum Table",
    &TableFromText<&CreateWeightedSumTable>,
    &OfKind<IGPWeightedSumTableType>,
    L"The value is not a weighted sum table: give rows 'raster [field [weight]]' separated by ';', '#' for a "
    L"field or weight left out, such as \"a.tif VALUE 0.6; b.tif VALUE 0.4\".",
};

// What both table values share: rows of Columns cells, and the parts of
// the value and of the row access that only read or clear them. Derived
// gives its data type as Type().
template <class Derived, class Table, size_t Columns, class... More>
class TableValue : public Object<Derived, IGPValue, Table, More...> {
 public:
  using Row = std::array<ComPtr<IGPValue>, Columns>;

  // IGPValue
  HRESULT get_DataType(IGPDataType** type) override {
    // The caller receives its own reference to the type and has to release it.
    if (!type) return E_POINTER;
    *type = Derived::Type().Detach();
    return S_OK;
  }
  HRESULT Empty() override {
    // Only the rows go; the scale bounds that the overlay table keeps beside them stay as they
    // were.
    rows_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    return empty ? (*empty = rows_.empty() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }

  // the table's rows
  HRESULT get_RowCount(LONG* rows) override {
    return rows ? (*rows = static_cast<LONG>(rows_.size()), S_OK) : E_POINTER;
  }
  HRESULT GetValue(LONG row, LONG column, IGPValue** value) override {
    // The caller gets a reference to the stored cell, not a copy, so a change made through it
    // shows in the table.
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!Holds(row, column)) return E_INVALIDARG;
    *value = ComPtr<IGPValue>(rows_[static_cast<size_t>(row)][static_cast<size_t>(column)]).Detach();
    return S_OK;
  }

 protected:
  // Bounds test for GetValue and SetValue before they index rows_. The sign is tested before the
  // cast to size_t, and an empty table holds no cell.
  bool Holds(LONG row, LONG column) const {
    return row >= 0 && static_cast<size_t>(row) < rows_.size() && column >= 0 && static_cast<size_t>(column) < Columns;
  }

  // Cell order is raster, influence, field, remap in the overlay table and raster, field, weight
  // in the sum table. No cell is null: SetAsText rejects a row with one and SetValue refuses a
  // null value. GetAsText and ValidateTable rely on this when they call a cell directly.
  std::vector<Row> rows_;
};

class OverlayTable final : public TableValue<OverlayTable, IGPWeightedOverlayTable, 4, IGPWeightedTableCheck> {
 public:
  static ComPtr<IGPDataType> Type() { return MakeValueDataType<IGPWeightedOverlayTableType>(kOverlayType); }

  // IGPValue
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring s;
    for (const auto& r : rows_) {
      BString remap;
      r[3]->GetAsText(remap.put());
      // The raster is quoted in every row, while the field is quoted only when needed. The remap's
      // own text goes between the parentheses that SplitRows reads back as a group.
      s += Quote(Text(r[0].get())) + L" " + Text(r[1].get()) + L" " + BareOrQuoted(Text(r[2].get())) + L" (" + remap.c_str() +
           L"); ";
    }
    wchar_t scale[128];
    // Seventeen significant digits bring a double back exactly. Each number takes at most 24
    // characters, so the line needs no more than 81 with its terminator and fits the buffer.
    std::swprintf(scale, 128, L"SCALE %.17g %.17g %.17g", from_, to_, exclusion_);
    s += scale;
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT SetAsText(BSTR text) override {
    std::vector<std::vector<Word>> rows;
    if (!SplitRows(text ? text : L"", &rows)) return E_INVALIDARG;
    // Rows and scale are collected in locals and stored only after the whole text has been
    // accepted, so a failing text leaves the table unchanged.
    std::vector<std::array<ComPtr<IGPValue>, 4>> cells;
    std::optional<std::array<double, 3>> scale;
    for (const auto& r : rows) {
      if (!r.empty() && !r[0].group && String(r[0].text.c_str()).CompareNoCase(L"SCALE") == 0) {
        // The scale row may stand anywhere among the rows, in upper or lower case, but only once
        // and with exactly three numbers.
        if (r.size() != 4 || scale) return E_INVALIDARG;
        auto a = Number(r[1].text), b = Number(r[2].text), c = Number(r[3].text);
        // 1e400 reads as infinity: no bound a scale can take.
        if (!a || !b || !c || !std::isfinite(*a) || !std::isfinite(*b) || !std::isfinite(*c)) return E_INVALIDARG;
        scale = std::array<double, 3>{*a, *b, *c};
        continue;
      }
      // A data row is three plain words and then the group: a.tif 0.6 VALUE (1=1) passes, and the
      // same row without its group fails.
      if (r.size() != 4 || r[0].group || r[1].group || r[2].group || !r[3].group) return E_INVALIDARG;
      if (!Number(r[1].text)) return E_INVALIDARG;
      ComPtr<IGPValue> remap;
      if (FAILED(RowRemap(r[3].text, &remap))) return E_INVALIDARG;
      cells.push_back({RasterCell(r[0].text), DoubleCell(r[1].text), MakeStringValue(r[2].text.c_str()), remap});
      for (auto& c : cells.back())
        if (!c) return E_INVALIDARG;
    }
    if (!cells.empty() && !scale) return E_INVALIDARG;  // rows need their scale
    rows_ = std::move(cells);
    // Text with neither rows nor a scale empties the table but keeps the earlier bounds.
    if (scale) from_ = (*scale)[0], to_ = (*scale)[1], exclusion_ = (*scale)[2];
    return S_OK;
  }

  // IGPWeightedOverlayTable
  HRESULT GetEvaluationScale(double* from, double* to, double* exclusion) override {
    if (!from || !to || !exclusion) return E_POINTER;
    *from = from_, *to = to_, *exclusion = exclusion_;
    return S_OK;
  }

  // IGPWeightedTableCheck: every raster opens and every remap has entries.
  HRESULT ValidateTable(IGPValue*, IGPMessages* messages) override {
    // Stops at the first problem, adds one message for it and returns E_FAIL. An empty table
    // passes if its bounds are in order.
    if (!messages) return E_POINTER;
    // Equal bounds pass.
    if (!(from_ <= to_)) return Error(messages, L"The evaluation scale runs from a higher to a lower value");
    for (const auto& r : rows_) {
      auto utf8 = quor::WideToUtf8(Text(r[0].get()));
      ComPtr<IRasterDataset> ds;
      ComPtr<IFeatureClass> features;  // rasterized by the tool
      // An input that does not open as a raster dataset is tried as a feature class, and the row
      // fails only when neither opens or the path has no UTF-8 form.
      if (!utf8 || (FAILED(quor::data::OpenRasterDataset(*utf8, false, ds.put())) &&
                    FAILED(quor::data::OpenFeatureClass(*utf8, features.put()))))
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
  // The scale of a new table until a text sets another.
  double from_ = 1, to_ = 9, exclusion_ = 0;
};

class SumTable final : public TableValue<SumTable, IGPWeightedSumTable, 3> {
 public:
  static ComPtr<IGPDataType> Type() { return MakeValueDataType<IGPWeightedSumTableType>(kSumType); }

  // IGPValue
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring s;
    for (const auto& r : rows_) {
      if (!s.empty()) s += L"; ";
      // '#' stands for an empty field or weight.
      auto orHash = [](IGPValue* v) { return IsEmptyValue(v) || Text(v).empty() ? std::wstring(L"#") : BareOrQuoted(Text(v)); };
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
      // Field and weight may be left out from the end, so a.tif alone is a full row whose other
      // two cells are made from empty text.
      if (r.empty() || r.size() > 3) return E_INVALIDARG;
      for (const auto& w : r)
        if (w.group) return E_INVALIDARG;
      std::wstring field = r.size() > 1 && r[1].text != L"#" ? r[1].text : L"";
      std::wstring weight = r.size() > 2 && r[2].text != L"#" ? r[2].text : L"";
      // An absent weight is allowed, but one that is given has to read fully as a number.
      if (!weight.empty() && !Number(weight)) return E_INVALIDARG;
      cells.push_back({RasterCell(r[0].text), MakeStringValue(field.c_str()), DoubleCell(weight)});
      for (auto& c : cells.back())
        if (!c) return E_INVALIDARG;
    }
    rows_ = std::move(cells);
    return S_OK;
  }

  // IGPWeightedSumTable
  HRESULT SetValue(LONG row, LONG column, IGPValue* value) override {
    if (!value) return E_POINTER;
    if (!Holds(row, column)) return E_INVALIDARG;
    // Stores the caller's object itself, so later changes to that object show in the table.
    rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = value;
    return S_OK;
  }
};

// Makes a table and fills it from the text; null or empty text gives a new table without rows. If
// the text is rejected, the table is released and out stays null.
template <class T>
HRESULT CreateTable(const wchar_t* text, IGPValue** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IGPValue> v(static_cast<IGPValue*>(T::Make().get()));
  if (text && *text) {
    HRESULT hr = v->SetAsText(BString(text));
    if (FAILED(hr)) return hr;
  }
  *out = v.Detach();
  return S_OK;
}

}  // namespace

HRESULT CreateWeightedOverlayTable(const wchar_t* text, IGPValue** out) { return CreateTable<OverlayTable>(text, out); }
HRESULT CreateWeightedSumTable(const wchar_t* text, IGPValue** out) { return CreateTable<SumTable>(text, out); }

bool RegisterWeightedValueClasses() {
  // The static local runs the registration once, on the first call, and later calls return the
  // stored result.
  static const bool done = [] {
    // Both results are stored before they are combined, so a failure of the first registration
    // does not skip the second.
    const bool overlay = RegisterValueDataType<IGPWeightedOverlayTableType>(kOverlayType);
    const bool sum = RegisterValueDataType<IGPWeightedSumTableType>(kSumType);
    return overlay && sum;
  }();
  return done;
}

namespace {
// Registers both types during static initialization. It stands below the two type descriptions
// because variables in one source file are initialized in order of definition.
const bool kRegistered = RegisterWeightedValueClasses();
}  // namespace

}  // namespace quor::host
