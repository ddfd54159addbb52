/*
 * Turns the rows of a weighted overlay or weighted sum table into parallel lists of rasters,
 * weights and filters that a block computation can read. Each preparation first opens the rows,
 * burns feature classes into temporary rasters and has them all brought onto one grid; it then
 * walks the rows again to resolve fields, remaps and pixel types. The text remap object defined
 * here is both the form of a table's remap cell and the lookup for string fields. Internal helpers
 * report failure by throwing WeightedFailure, while the functions that return an HRESULT hand back
 * a code. Temporary rasters live in a WeightedScratch folder, which must outlast their use.
 */
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/object.h"
#include "platform/host/data/error.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/feature_raster.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <limits>
#include <optional>

using quor::ComPtr;
using gpzu::module::ModuleText;

namespace {

// Used for the words NODATA and VALUE, which are accepted in any case. Other keys are compared
// exactly.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) { return String(a.c_str()).CompareNoCase(b) == 0; }

// The whole text as a number; nullopt when anything but blanks follows it.
std::optional<double> StrictNumber(const std::wstring& text) {
  // wcstod skips leading blanks and the loop below skips trailing ones, so " 12 " gives 12 while
  // "12a" and an empty text give nullopt. It also reads inf and nan, so a caller that needs a
  // finite number has to test for it.
  const wchar_t* s = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  double v = std::wcstod(s, &end);
  if (end == s) return std::nullopt;
  while (*end && std::iswspace(*end)) ++end;
  if (*end) return std::nullopt;
  return v;
}

// When toNoData is set, to carries no meaning and is left at 0.
struct RemapEntry {
  std::wstring from;
  LONG to = 0;
  bool toNoData = false;
};

// A text remap: entries by from-text, the NoData mapping, and the lookups a
// filter makes. A table's remap cell is one of these too.
class TextRemapObj final : public quor::data::ComObject<ITextRemap, IRemap, IRemapLookup, IGPValue> {
 public:
  // ITextRemap
  HRESULT QueryEntry(LONG index, BSTR* from, LONG* to, VARIANT_BOOL* toNoData) override {
    // All three outputs are required and stay untouched on failure. On success the caller owns the
    // string and must free it.
    if (!from || !to || !toNoData) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return E_INVALIDARG;
    const RemapEntry& e = entries_[static_cast<size_t>(index)];
    *from = SysAllocString(e.from.c_str());
    *to = e.to;
    *toNoData = e.toNoData ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Entries are appended without a search for duplicates, and the lookups stop at the first match.
  // After a=1 and then a=2, the text a maps to 1.
  HRESULT MapText(BSTR from, LONG to) override { return Add(from, to, false); }
  HRESULT MapTextToNoData(BSTR from) override { return Add(from, 0, true); }

  // IRemap
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(entries_.size());
    return S_OK;
  }
  HRESULT IsValid(VARIANT_BOOL* valid, BSTR* message) override {
    // Either output may be null when the caller wants only the other. A remap without entries
    // counts as invalid, though it can still be created and filled.
    if (valid) *valid = entries_.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    if (message) *message = SysAllocString(entries_.empty() ? L"The remap has no entries" : L"");
    return S_OK;
  }
  HRESULT ClearRemap() override {
    entries_.clear();
    noData_.reset();
    return S_OK;
  }
  HRESULT put_NoDataValue(VARIANT value) override {
    double d = 0;
    // An empty variant removes the mapping, mirroring get_NoDataValue, which returns an empty
    // variant when there is none.
    if (value.vt == VT_EMPTY) {
      noData_.reset();
      return S_OK;
    }
    if (!quor::data::VariantToDouble(value, &d)) return E_INVALIDARG;
    // The cast drops the fraction, so 2.7 is stored as 2.
    noData_ = static_cast<LONG>(d);
    return S_OK;
  }
  HRESULT get_NoDataValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (noData_) {
      value->vt = VT_I4;
      value->lVal = *noData_;
    }
    return S_OK;
  }

  // IRemapLookup
  HRESULT LookupNumber(double key, LONG* value, VARIANT_BOOL* toNoData) override {
    for (const auto& e : entries_) {
      // A NODATA entry describes cells without a value, so it must never match a key; its effect
      // travels through the NoData mapping instead.
      if (EqualsNoCase(e.from, L"NODATA")) continue;
      // Keys are kept as text and parsed at each lookup, so the entries "1" and "1.0" both match
      // the key 1. Entries that are no number are passed over, and the comparison is exact,
      // without a tolerance.
      auto n = StrictNumber(e.from);
      if (n && *n == key) return Answer(e, value, toNoData);
    }
    // No match is S_FALSE, which is a success code: FAILED does not detect it, and the outputs
    // keep what the caller had in them.
    return S_FALSE;
  }
  HRESULT LookupText(BSTR key, LONG* value, VARIANT_BOOL* toNoData) override {
    // The length comes from the BSTR, so a null character inside the key does not cut it short. A
    // null key is looked up as empty text.
    std::wstring k(key ? key : L"", key ? SysStringLen(key) : 0);
    for (const auto& e : entries_)
      if (!EqualsNoCase(e.from, L"NODATA") && e.from == k) return Answer(e, value, toNoData);
    return S_FALSE;
  }

  // IGPValue
  HRESULT get_DataType(IGPDataType** type) override {
    if (type) *type = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Empty() override { return ClearRemap(); }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    if (!empty) return E_POINTER;
    *empty = entries_.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Writes a form that Parse reads back. Each from-text is quoted, so commas, semicolons and
  // equals signs inside it do not split the entry, and quotes are doubled: the key a"b mapped to 3
  // becomes "a""b"=3.
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    std::wstring s;
    for (const auto& e : entries_) {
      if (!s.empty()) s += L", ";
      s += L"\"";
      for (wchar_t c : e.from) s += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
      s += L"\"=" + (e.toNoData ? std::wstring(L"NODATA") : std::to_wstring(e.to));
    }
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT SetAsText(BSTR text) override {
    std::vector<RemapEntry> parsed;
    std::optional<LONG> noData;
    size_t at = 0;
    // Parses into locals and moves them in only after success, so a bad text leaves the present
    // entries and NoData mapping as they were. Null or empty text is accepted and gives an empty
    // remap.
    if (!Parse(text ? text : L"", &parsed, &noData, &at)) return E_INVALIDARG;
    entries_ = std::move(parsed);
    noData_ = noData;
    return S_OK;
  }

  // "from=to" entries separated by ',' or ';'; a from-text may be quoted
  // ("" for a quote); to is a whole number or NODATA. A NODATA from-text
  // also gives the NoData mapping.
  static bool Parse(const std::wstring& t, std::vector<RemapEntry>* out, std::optional<LONG>* noData, size_t* at) {
    // On failure *at receives the index where parsing stopped, and out may already hold the
    // entries read before it. For 1=5; "a,b"=NODATA the result is two entries: 1 to 5, and a,b to
    // NoData.
    size_t i = 0;
    auto skip = [&] {
      while (i < t.size() && std::iswspace(t[i])) ++i;
    };
    skip();
    while (i < t.size()) {
      RemapEntry e;
      if (t[i] == L'"') {
        ++i;
        for (;;) {
          // The text ended inside a quoted key, so the position reported is the length of the
          // text.
          if (i >= t.size()) return *at = i, false;
          if (t[i] == L'"') {
            // A doubled quote is one literal quote and the key goes on; a single one ends the key.
            // The test of i + 1 keeps a closing quote at the very end of the text from reading
            // past it.
            if (i + 1 < t.size() && t[i + 1] == L'"') {
              e.from += L'"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          e.from += t[i++];
        }
      } else {
        while (i < t.size() && t[i] != L'=' && t[i] != L',' && t[i] != L';') e.from += t[i++];
        while (!e.from.empty() && std::iswspace(e.from.back())) e.from.pop_back();
      }
      skip();
      // An empty key is refused even when written as a pair of quotes. This also rejects two
      // separators in a row, as the second one is met where a key should start.
      if (e.from.empty() || i >= t.size() || t[i] != L'=') return *at = i, false;
      ++i;
      skip();
      // Collects up to the next separator, so the right side cannot be quoted. If it is empty,
      // StrictNumber refuses it below.
      std::wstring to;
      while (i < t.size() && t[i] != L',' && t[i] != L';') to += t[i++];
      while (!to.empty() && std::iswspace(to.back())) to.pop_back();
      if (EqualsNoCase(to, L"NODATA")) {
        e.toNoData = true;
      } else {
        auto n = StrictNumber(to);
        // Refuses fractions and values beyond 32 bits before the cast. nan fails because it is
        // unequal to its own truncation, and infinity fails the range test.
        if (!n || *n != std::trunc(*n) || *n < std::numeric_limits<int32_t>::min() ||
            *n > std::numeric_limits<int32_t>::max())
          return *at = i, false;
        e.to = static_cast<LONG>(*n);
      }
      // NODATA=5 sets the mapping to 5, and a later such entry replaces it; NODATA=NODATA leaves
      // the mapping alone. The entry itself is still kept in the list, which is why the lookups
      // have to skip it.
      if (EqualsNoCase(e.from, L"NODATA") && !e.toNoData) *noData = e.to;
      out->push_back(std::move(e));
      // Steps over one separator, and a text may end with it: "1=2," is read as a single entry.
      if (i < t.size()) ++i;  // the separator
      skip();
    }
    return true;
  }

 private:
  HRESULT Add(BSTR from, LONG to, bool toNoData) {
    if (!from) return E_POINTER;
    // No C++ exception may leave a COM method, so a failed allocation is turned into a result code
    // here.
    try {
      entries_.push_back({std::wstring(from, SysStringLen(from)), to, toNoData});
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  static HRESULT Answer(const RemapEntry& e, LONG* value, VARIANT_BOOL* toNoData) {
    if (value) *value = e.to;
    if (toNoData) *toNoData = e.toNoData ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  std::vector<RemapEntry> entries_;
  std::optional<LONG> noData_;
};

// Lets the host create the remap by its class id, always without entries and never as part of an
// aggregate. The local reference ends with the lambda, so if the requested interface is missing
// the object is destroyed and only the error remains.
const quor::HostClassRegistrar kTextRemapClass(CLSID_TextRemap, [](IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IUnknown> r;
  HRESULT hr = CreateTextRemap(L"", r.put());
  return FAILED(hr) ? hr : r->QueryInterface(riid, ppv);
});

// Carries an HRESULT through the helpers as an exception. Code that calls them from a function
// returning HRESULT has to catch WeightedFailure, as PrepareWeightedMask does.
[[noreturn]] void Raise(HRESULT hr) { throw WeightedFailure{static_cast<int32_t>(hr)}; }
// Only failure codes throw. S_FALSE passes, so where it matters the caller must look at the
// outputs as well.
void Check(HRESULT hr) {
  if (FAILED(hr)) Raise(hr);
}

// sum must state which kind of table is passed, since it selects the interface the cell is read
// through. A cell that reads successfully but is null becomes E_INVALIDARG, so callers get a
// usable pointer.
ComPtr<IGPValue> Cell(IUnknown* table, LONG row, LONG column, bool sum) {
  ComPtr<IGPValue> v;
  HRESULT hr = sum ? ComPtr<IUnknown>(table).As<IGPWeightedSumTable>()->GetValue(row, column, v.put())
                   : ComPtr<IUnknown>(table).As<IGPWeightedOverlayTable>()->GetValue(row, column, v.put());
  Check(hr);
  if (!v) Raise(E_INVALIDARG);
  return v;
}

std::wstring CellText(IGPValue* v) { return quor::host::ValueText(v).c_str(); }

double CellNumber(IGPValue* v) {
  double d = 0;
  // A weight must be a number, and a finite one: inf or nan would spoil
  // every cell of the output.
  if (!WeightedCellNumber(v, &d) || !std::isfinite(d)) Raise(E_INVALIDARG);
  return d;
}

// The features burnt into a raster of object ids with their fields as its
// attribute table, on the grid of the environment and the rasters, opened.
ComPtr<IRasterDataset> RasterizeInto(WeightedScratch* scratch, IFeatureClass* features,
                                     IRasterAnalysisEnvironment* env, const std::vector<IUnknown*>& rasters,
                                     bool attributeTable) {
  // The raster is a file in the scratch folder, and the dataset returned reads from that file, so
  // the scratch must be kept for as long as the dataset is used.
  std::string path;
  Check(quor::data::MakeTempName(scratch->Folder(), "features", ".tif", &path));
  Check(quor::raster::RasterizeFeatures(features, env, rasters, path, attributeTable));
  ComPtr<IRasterDataset> ds;
  Check(quor::data::OpenRasterDataset(path, false, ds.put()));
  return ds;
}

// The path a raster cell names.
std::string CellPath(IGPValue* v) {
  // A data element is asked for its catalog path, and other values give their text. A path that is
  // empty or cannot be written as UTF-8 stops the preparation.
  std::wstring path;
  if (auto de = ComPtr<IGPValue>(v).As<IDataElement>()) {
    BString p;
    de->get_CatalogPath(p.put());
    path = p.c_str();
  } else {
    path = CellText(v);
  }
  auto utf8 = quor::WideToUtf8(path);
  if (!utf8 || utf8->empty()) Raise(E_INVALIDARG);
  return *utf8;
}

// Rows naming feature classes are rasterized onto the grid the raster rows
// and the environment give, with message 3011 while it lasts when a
// tracker is given.
ComPtr<IArray> PrepareRasters(IUnknown* table, LONG rows, bool sum, IRasterAnalysisEnvironment* env,
                              WeightedScratch* scratch, ITrackCancel* tracker, ComPtr<IUnknown>* preparer,
                              ComPtr<IRasterAnalysisEnvironment>* used) {
  Check(BsCreateInstance(CLSID_RasterPreparer, nullptr, 0x17, uuidof<IUnknown>(), preparer->put_void()));
  auto p2 = preparer->As<IRasterPreparer2>();
  if (!p2) Raise(E_NOINTERFACE);
  // One slot for each row, filled at the row's own index so that table order survives the mix of
  // rasters and features. It also owns the datasets that the plain pointers in rasters refer to.
  std::vector<ComPtr<IUnknown>> opened(static_cast<size_t>(rows));
  std::vector<IUnknown*> rasters;
  bool anyFeatures = false;
  for (LONG r = 0; r < rows; ++r) {
    const std::string path = CellPath(Cell(table, r, 0, sum).get());
    ComPtr<IRasterDataset> ds;
    HRESULT hr = quor::data::OpenRasterDataset(path, false, ds.put());
    if (SUCCEEDED(hr)) {
      rasters.push_back(ds.get());
      opened[static_cast<size_t>(r)] = ds.As<IUnknown>();
      continue;
    }
    // Not a raster: a feature class, or the raster's own failure says what
    // is wrong.
    const std::string why = quor::data::LastErrorMessage();
    // The raster's message was copied before this second attempt, so if the path is no feature
    // class either, the user is told why the raster could not be opened.
    ComPtr<IFeatureClass> features;
    if (FAILED(quor::data::OpenFeatureClass(path, features.put())) || !features) Raise(quor::data::Fail(hr, why));
    opened[static_cast<size_t>(r)] = features.As<IUnknown>();
    anyFeatures = true;
  }
  // Waits until all rows have been opened, because the grid depends on the complete list of
  // rasters. With a feature class in row 0 and a raster in row 1, burning inside the loop would
  // have run before the raster was known.
  if (anyFeatures) {
    GEOUTIL_AutoMsg shown(ModuleText(3011).c_str(), tracker, tracker != nullptr);
    // Raster rows do not answer IFeatureClass and stay as they are; feature rows are replaced in
    // place by their rasters, with attribute tables so that their fields can still be found by
    // name.
    for (auto& item : opened)
      if (auto features = item.As<IFeatureClass>())
        item = RasterizeInto(scratch, features.get(), env, rasters, true).As<IUnknown>();
  }
  auto datasets = quor::host::MakeArray();
  for (auto& item : opened) datasets->Add(item.get());
  ComPtr<IArray> prepared;
  *used = nullptr;
  // All rows go in together so that they come back on a common grid, and used receives the
  // environment that belongs to it.
  Check(p2->PrepareInputs(env, datasets.get(), prepared.put(), used->put(), VARIANT_TRUE, BString(L""), 0,
                          VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE));
  // Callers pair element i of the result with row i of the table. With any other count, weights
  // and remaps would be applied to the wrong raster, so it is refused.
  int32_t n = 0;
  if (!prepared || FAILED(prepared->get_Count(&n)) || n != rows) Raise(E_FAIL);
  return prepared;
}

ComPtr<IRaster> PreparedRaster(IArray* prepared, LONG i) {
  ComPtr<IUnknown> e;
  Check(prepared->get_Element(i, e.put()));
  auto r = e.As<IRaster>();
  if (!r) Raise(E_NOINTERFACE);
  return r;
}

}  // namespace

// Parses the text here first because SetAsText reports only E_INVALIDARG, whereas this function
// can also give the position of the error. errorAt is optional and is written only when the text
// is refused. Null or empty text gives a remap without entries.
HRESULT CreateTextRemap(const wchar_t* text, IUnknown** out, size_t* errorAt) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IGPValue> r;
  HRESULT hr = quor::data::MakeObject<TextRemapObj>(r.put());
  if (FAILED(hr)) return hr;
  if (text && *text) {
    std::vector<RemapEntry> parsed;
    std::optional<LONG> noData;
    size_t at = 0;
    if (!TextRemapObj::Parse(text, &parsed, &noData, &at)) {
      if (errorAt) *errorAt = at;
      return E_INVALIDARG;
    }
    r->SetAsText(BString(text));
  }
  *out = r.As<IUnknown>().Detach();
  return S_OK;
}

// Converts the text remap of a table cell into the kind that suits the field: a number remap for
// the two integer types, a text remap for strings. Any other field type is E_FAIL. *out is set
// only at the end, so a failure halfway through leaves it null.
HRESULT ReadWeightedOverlayRemap(IUnknown* tableRemap, int32_t fieldType, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!tableRemap) return E_POINTER;
  const bool numeric = fieldType == quorFieldTypeSmallInteger || fieldType == quorFieldTypeInteger;
  if (!numeric && fieldType != quorFieldTypeString) return E_FAIL;
  // Two views of one object: IRemap gives the count and the NoData mapping, ITextRemap the
  // entries, so both are needed.
  auto generic = ComPtr<IUnknown>(tableRemap).As<IRemap>();
  auto entries = ComPtr<IUnknown>(tableRemap).As<ITextRemap>();
  if (!generic || !entries) return E_FAIL;

  ComPtr<IRemap> result;
  ComPtr<INumberRemap> numbers;
  ComPtr<ITextRemap> texts;
  HRESULT hr;
  if (numeric) {
    hr = quor::raster::MakeNumberRemap(result.put());
    if (FAILED(hr)) return hr;
    numbers = result.As<INumberRemap>();
    if (!numbers) return E_NOINTERFACE;
  } else {
    ComPtr<IUnknown> t;
    hr = CreateTextRemap(L"", t.put());
    if (FAILED(hr)) return hr;
    result = t.As<IRemap>();
    texts = t.As<ITextRemap>();
  }
  LONG count = 0;
  generic->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    BString from;
    LONG to = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    hr = entries->QueryEntry(i, from.put(), &to, &toNoData);
    if (FAILED(hr)) return hr;
    std::wstring key = from.c_str();
    // The NODATA entry is no key of the field; its target is carried over by the NoData value
    // after the loop.
    if (EqualsNoCase(key, L"NODATA")) continue;
    if (numeric) {
      // A key that is no number would silently become 0 and remap the
      // wrong cells.
      auto k = StrictNumber(key);
      if (!k) return E_INVALIDARG;
      // A single key becomes a range with equal ends: the entry 3=7 is passed as MapRange(3, 3,
      // 7).
      hr = toNoData == VARIANT_TRUE ? numbers->MapRangeToNoData(*k, *k) : numbers->MapRange(*k, *k, to);
    } else {
      hr = toNoData == VARIANT_TRUE ? texts->MapTextToNoData(from) : texts->MapText(from, to);
    }
    if (FAILED(hr)) return hr;
  }
  Variant nd;
  // Copied only if the source has a mapping. An empty variant means none, and the result then
  // keeps its own state.
  if (SUCCEEDED(generic->get_NoDataValue(&nd)) && nd.vt != VT_EMPTY) result->put_NoDataValue(nd);
  *out = result.As<IUnknown>().Detach();
  return S_OK;
}

// Finds the field in the attribute table of the first band. A raster without a table has just its
// cell values, so the name VALUE gets a newly made integer field and any other name fails. On
// success the caller owns the field.
HRESULT ResolveRasterField(IRaster* raster, const std::wstring& name, IField** field, int32_t* type) {
  if (!raster || !field || !type) return E_POINTER;
  *field = nullptr;
  *type = -1;
  auto bands = ComPtr<IRaster>(raster).As<IRasterBandCollection>();
  ComPtr<IRasterBand> band;
  if (!bands || FAILED(bands->Item(0, band.put())) || !band) return E_INVALIDARG;
  ComPtr<ITable> table;
  band->get_AttributeTable(table.put());
  if (!table) {
    if (!EqualsNoCase(name, L"VALUE")) return E_FAIL;
    HRESULT hr = quor::data::CreateField("VALUE", quorFieldTypeInteger, field);
    if (FAILED(hr)) return hr;
    *type = quorFieldTypeInteger;
    return S_OK;
  }
  ComPtr<IFields> fields;
  table->get_Fields(fields.put());
  // Starts at -1 so that a search that succeeds without finding the name is still recognised as a
  // miss.
  LONG index = -1;
  if (!fields || FAILED(fields->FindField(BString(name.c_str()), &index)) || index < 0) return E_FAIL;
  HRESULT hr = fields->get_Field(index, field);
  if (FAILED(hr) || !*field) return FAILED(hr) ? hr : E_FAIL;
  (*field)->get_Type(type);
  return S_OK;
}

// Chooses the type from the exclusion value and the upper end of the scale. With exclusion 0 and
// upper 9 the range 0 to 16 is used, the same for each such small scale; with exclusion -1 and
// upper 9 the range is -1 to 9, so that the negative value fits. noData may be null if only the
// type is wanted.
rstPixelType WeightedOverlayOutputType(int32_t exclusionValue, double upper, Variant* noData) {
  Variant nd;
  rstPixelType t = exclusionValue >= 0 && upper < 16.0
                       ? GEOUTIL_GetPixelTypeFromMinMax2(0.0, 16.0, -1, &nd, -1)
                       : GEOUTIL_GetPixelTypeFromMinMax2(exclusionValue, upper, -1, &nd, -1);
  if (noData) *noData = nd;
  return t;
}

// Table columns are 0 raster, 1 influence, 2 field and 3 remap. Throws WeightedFailure, possibly
// with in partly filled, so after a failure the inputs must be dropped.
void PrepareWeightedOverlayInputs(IGPWeightedOverlayTable* table, IRasterAnalysisEnvironment* env,
                                  WeightedOverlayInputs* in, ITrackCancel* tracker) {
  if (!table || !in) Raise(E_POINTER);
  LONG rows = 0;
  Check(table->get_RowCount(&rows));
  if (rows <= 0) Raise(E_INVALIDARG);  // nothing to overlay
  double from = 0, to = 0, exclusion = 0;
  Check(table->GetEvaluationScale(&from, &to, &exclusion));
  // Written as a negated comparison so that nan is refused too. The limit is 2 to the power of 31,
  // which keeps the cast below within 32 bits; the truncation turns -1.9 into -1.
  if (!(std::fabs(exclusion) < 2147483648.0)) Raise(E_INVALIDARG);
  in->exclusionValue = static_cast<int32_t>(std::trunc(exclusion));
  in->pixelType = WeightedOverlayOutputType(in->exclusionValue, to, &in->noData);

  ComPtr<IArray> prepared =
      PrepareRasters(table, rows, false, env, in->scratch.get(), tracker, &in->preparer, &in->environment);
  // The three lists are sized together and indexed by row, so entry i of each belongs to the same
  // input.
  in->rasters.assign(static_cast<size_t>(rows), nullptr);
  in->weights.assign(static_cast<size_t>(rows), 0.0);
  in->filters.assign(static_cast<size_t>(rows), nullptr);
  for (LONG i = 0; i < rows; ++i) {
    const std::wstring fieldName = CellText(Cell(table, i, 2, false).get());
    in->weights[static_cast<size_t>(i)] = CellNumber(Cell(table, i, 1, false).get());
    ComPtr<IGPValue> remapCell = Cell(table, i, 3, false);
    ComPtr<IRaster> raster = PreparedRaster(prepared.get(), i);

    ComPtr<IField> field;
    int32_t fieldType = -1;
    // The field comes before the remap because its type decides whether the remap's keys are read
    // as numbers or as text.
    Check(ResolveRasterField(raster.get(), fieldName, field.put(), &fieldType));
    ComPtr<IUnknown> remap;
    Check(ReadWeightedOverlayRemap(remapCell.get(), fieldType, remap.put()));

    auto bands = raster.As<IRasterBandCollection>();
    ComPtr<IRasterStatistics> stats;
    {
      GEOUTIL_AutoMsg shown(ModuleText(3010).c_str(), tracker, true);
      Check(GEOUTIL_GetRasterStatistics(bands.get(), 0, stats.put(), nullptr, false, true));
    }
    double mn = 0, mx = 0;
    VARIANT_BOOL integer = VARIANT_FALSE, hasNoData = VARIANT_FALSE;
    Check(GEOUTIL_GetRasterGDSInfo(raster.get(), 1, &mn, &mx, &integer, &hasNoData, nullptr, nullptr));
    // The remap writes scale values into the input's own blocks: the input
    // must hold the whole scale and the exclusion value (which may lie
    // outside it, -1 on a scale of 1 to 9). Only the view's type changes;
    // its NoData stays the dataset's (setting it would rewrite the input
    // file), and the blocks carry NoData in their masks anyway.
    Variant nd;
    const double excluded = in->exclusionValue;
    // For cells from 1 to 5, a scale of 1 to 9 and exclusion -1, the range asked for is min(1, 1,
    // -1) = -1 to max(5, 9, -1) = 9.
    rstPixelType t = GEOUTIL_GetPixelTypeFromMinMax2(std::min({mn, from, excluded}), std::max({mx, to, excluded}),
                                                     integer, &nd, -1);
    auto props = raster.As<IRasterProps>();
    if (!props) Raise(E_NOINTERFACE);
    Check(props->put_PixelType(t));

    in->rasters[static_cast<size_t>(i)] = raster.As<IRaster2>();
    if (!in->rasters[static_cast<size_t>(i)]) Raise(E_NOINTERFACE);
    // The filter is bound, given its remap and only then initialised, and it enters the list after
    // all three have succeeded. A filter found there is therefore ready for lookups.
    auto filter = std::make_shared<RasterTableFilter>();
    Check(filter->Bind(raster.get(), field.get()));
    Check(filter->SetRemap(remap.get(), VARIANT_TRUE));
    Check(filter->InitFilter());
    in->filters[static_cast<size_t>(i)] = std::move(filter);
  }
}

// Removes the folder with everything in it, if one was ever made. The error_code form is used
// because a destructor must not throw, so a file that cannot be deleted is left behind silently.
WeightedScratch::~WeightedScratch() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

// Makes the folder on first use, so a run without features or a feature mask creates nothing on
// disk. Throws WeightedFailure if it cannot be made; later calls return the same path.
const std::string& WeightedScratch::Folder() {
  if (folder_.empty()) Check(quor::data::MakeTempFolder(quor::data::TempDirectory(), "weighted_", &folder_));
  return folder_;
}

// Success with a null *mask means there is no mask to apply, so callers must test the pointer and
// not just the result.
HRESULT PrepareWeightedMask(IRasterAnalysisEnvironment* env, IGPEnvironmentManager* settings, IUnknown* preparer,
                            WeightedScratch* scratch, ITrackCancel* tracker, IRaster** mask) {
  if (!mask) return E_POINTER;
  *mask = nullptr;
  if (!env) return S_OK;
  ComPtr<IUnknown> given;
  env->get_Mask(given.put());
  // The environment holds raster masks; a feature mask is only named by
  // the setting.
  ComPtr<IFeatureClass> features;
  // The setting is read only if the environment has no mask of its own, so a raster mask takes
  // precedence.
  if (!given && settings) {
    ComPtr<IGPEnvironment> setting;
    ComPtr<IGPValue> value;
    if (settings->FindEnvironment(BString(GPEnvConstants::c_mask), setting.put()) == S_OK && setting)
      setting->get_Value(value.put());
    String text = quor::host::ValueText(value.get());
    text.Trim();
    auto utf8 = text.ToUtf8();
    // If the text names no feature class, features stays null and the function ends below with no
    // mask.
    if (utf8 && !utf8->empty() && FAILED(quor::data::OpenFeatureClass(*utf8, features.put()))) features = nullptr;
  }
  if (!given && !features) return S_OK;
  // The preparer and the scratch are needed only from here on, so without a mask both may be null.
  auto p2 = ComPtr<IUnknown>(preparer).As<IRasterPreparer2>();
  if (!p2 || !scratch) return E_NOINTERFACE;
  if (features) {
    // RasterizeInto reports by exception while this function promises an HRESULT, so the code is
    // taken out of the exception here.
    try {
      GEOUTIL_AutoMsg shown(ModuleText(3012).c_str(), tracker, tracker != nullptr);
      // No input rasters are passed, so the grid comes from the environment alone. A mask only
      // needs to tell covered cells from uncovered ones, so no attribute table is made.
      given = RasterizeInto(scratch, features.get(), env, {}, false).As<IUnknown>();
    } catch (const WeightedFailure& f) {
      return f.hr;
    }
  }
  return p2->PrepareMask(env, given.get(), mask, 0, VARIANT_TRUE);
}

// Changes the raster's pixel type so that field values fit where cell values were. Cells of 1 to 3
// fit in 8 bits, but a field holding 70000 for one of them does not. The filter must be
// initialised first, as its value range is read here.
HRESULT WidenToFieldRange(IRaster* raster, RasterTableFilter* filter) {
  if (!raster || !filter) return E_POINTER;
  double mn = 0, mx = 0;
  VARIANT_BOOL integer = VARIANT_FALSE;
  HRESULT hr = filter->GetValueRange(0, &mn, &mx, &integer, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // Receives the NoData suggested along with the type. It is not used, so the raster's own NoData
  // stays.
  Variant scratch;
  rstPixelType a = GEOUTIL_GetPixelTypeFromMinMax2(mn, mx, integer, &scratch, 0);
  auto props = ComPtr<IRaster>(raster).As<IRasterProps>();
  if (!props) return E_NOINTERFACE;
  rstPixelType b = PT_UNKNOWN;
  props->get_PixelType(&b);
  BString format;
  GEOUTIL_GetRasterDataFormat(raster, format.put());
  // The old type takes part in the merge, so the result accounts for the original cells as well as
  // the field. The larger enum value is always passed first, whichever side it came from.
  return props->put_PixelType(GEOUTIL_Merge2PixelTypes(std::max(a, b), std::min(a, b), format));
}

// Columns here are 0 raster, 1 field and 2 weight, unlike the overlay table, where the number
// stands before the field. No tracker is passed, so burning features shows no message.
void PrepareWeightedSumInputs(IGPWeightedSumTable* table, IRasterAnalysisEnvironment* env, WeightedSumInputs* in) {
  if (!table || !in) Raise(E_POINTER);
  LONG rows = 0;
  Check(table->get_RowCount(&rows));
  if (rows <= 0) Raise(E_INVALIDARG);
  ComPtr<IArray> prepared =
      PrepareRasters(table, rows, true, env, in->scratch.get(), nullptr, &in->preparer, &in->environment);
  in->rasters.assign(static_cast<size_t>(rows), nullptr);
  in->weights.assign(static_cast<size_t>(rows), 0.0);
  in->filters.assign(static_cast<size_t>(rows), nullptr);
  for (LONG i = 0; i < rows; ++i) {
    in->weights[static_cast<size_t>(i)] = CellNumber(Cell(table, i, 2, true).get());
    const std::wstring fieldName = CellText(Cell(table, i, 1, true).get());
    ComPtr<IRaster> raster = PreparedRaster(prepared.get(), i);
    in->rasters[static_cast<size_t>(i)] = raster.As<IRaster2>();
    if (!in->rasters[static_cast<size_t>(i)]) Raise(E_NOINTERFACE);
    // A null filter is a valid entry and means that cells are summed as they are. The weight and
    // raster are stored before this point so that skipping the rest still leaves a complete row.
    if (fieldName.empty() || EqualsNoCase(fieldName, L"VALUE")) continue;  // the cell values themselves
    ComPtr<IField> field;
    int32_t type = -1;
    Check(ResolveRasterField(raster.get(), fieldName, field.put(), &type));
    auto filter = std::make_shared<RasterTableFilter>();
    Check(filter->Bind(raster.get(), field.get()));
    Check(filter->InitFilter());
    Check(WidenToFieldRange(raster.get(), filter.get()));
    in->filters[static_cast<size_t>(i)] = std::move(filter);
  }
}

// Tries the value itself first and then its text, so a cell holding the text "25 " still counts as
// 25. False means no number could be read. Infinity is not refused here; CellNumber adds that
// test.
bool WeightedCellNumber(IGPValue* cell, double* number) {
  if (!cell || !number) return false;
  Variant var = quor::host::ValueVariant(cell);
  if (quor::data::VariantToDouble(var, number)) return true;
  auto n = StrictNumber(CellText(cell));
  if (!n) return false;
  *number = *n;
  return true;
}

// Gives at least one worker and no more than the pool has threads: 8 processors and 4 threads give
// 4, 0 and 4 give 1, 8 and 0 give 1. The inner max keeps the upper bound from falling below the
// lower one, which std::clamp does not allow.
int32_t WeightedWorkerCount(int32_t processors, int32_t poolThreads) {
  return std::clamp(processors, 1, std::max(poolThreads, 1));
}
