/*
 * Makes the host service objects that tools create by class ID and carries raster progress to
 * whoever listens. A static object registers the classes as the program starts. The utilities
 * object validates parameter values and writes messages, queueing reports made without a sink
 * until a later add brings one. The helper object turns keywords into list positions and collects
 * a raster's distinct values from a table or from its cells. Connectors add sinks to one
 * mutex-guarded subscription list; the Publish functions work on a copy of it and fall back on the
 * run tracker's progressor when no IRasterStatusEvent sink is subscribed.
 */
#include "platform/host/gp/services.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/reclass_values.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/package_lock.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quor::host {


namespace {

BString Text(const std::wstring& s) { return BString(std::wstring_view(s)); }

// Takes the display name, or the plain name where the display name is empty. A null parameter
// gives an empty string.
std::wstring Label(IGPParameter* p) {
  BString n;
  if (p) p->get_DisplayName(n.put());
  if (n.IsEmpty() && p) p->get_Name(n.put());
  return std::wstring(n.view());
}

// ---------------------------------------------------------------- utilities

class UtilitiesImpl : public Object<UtilitiesImpl, IGPUtilities, IGPMessageService, IGPApplicationAccess> {
 public:
  HRESULT FindLayer(BSTR name, IUnknown** layer) override {
    if (!layer) return E_POINTER;
    *layer = nullptr;
    ComPtr<IGPLayerDisplay> display;
    // Having no display is an ordinary answer, S_FALSE with a null layer, so callers must test the
    // pointer and not just FAILED.
    if (FAILED(CreateByClass(CLSID_GPLayerDisplay, &display)) || !display) return S_FALSE;
    return display->FindLayer(name, layer);
  }
  HRESULT get_LayerDisplay(IUnknown** display) override {
    if (!display) return E_POINTER;
    *display = nullptr;
    ComPtr<IGPLayerDisplay> d;
    if (FAILED(CreateByClass(CLSID_GPLayerDisplay, &d)) || !d) return S_FALSE;
    *display = ComPtr<IUnknown>(d.get()).Detach();
    return S_OK;
  }
  HRESULT InternalValidate(IArray* paramInfo, IArray* values, VARIANT_BOOL update, VARIANT_BOOL checkOutputs,
                           IGPEnvironmentManager* env, IGPMessages** messages) override {
    if (!paramInfo || !values || !messages) return E_POINTER;
    *messages = nullptr;
    auto out = MakeMessages();
    int32_t n = 0, nv = 0;
    paramInfo->get_Count(&n);
    values->get_Count(&nv);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> d, e;
      paramInfo->get_Element(i, d.put());
      // A values array shorter than the definitions is accepted: with 3 definitions and 2 values,
      // the third element stays null, unpacks to a null value, and Check treats it as empty.
      if (i < nv) values->get_Element(i, e.put());
      auto def = As<IGPParameter>(d.get());
      ComPtr<IGPValue> value;
      UnpackGPValue(e.get(), value.put());
      // A message is added for passing parameters too, so message i belongs to parameter i.
      // AddParameterMessage and ReplaceMessage use such an index to overwrite an entry; skipping
      // the passing ones would shift it.
      out->Add(Check(def.get(), value.get(), checkOutputs != VARIANT_FALSE).get());
    }
    *messages = out.Detach();
    return S_OK;
  }
  HRESULT UnpackGPValue(IUnknown* param, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!param) return S_FALSE;
    // A parameter object answers with the value it holds; an object that is itself a value comes
    // back with its own reference, handed over by Detach. Anything else is E_INVALIDARG, while
    // null input is S_FALSE.
    if (auto p = As<IGPParameter>(param)) return p->get_Value(value);
    if (auto v = As<IGPValue>(param)) {
      *value = v.Detach();
      return S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT PackGPValue(IGPValue* value, IGPParameter* param) override {
    auto edit = As<IGPParameterEdit>(param);
    if (!edit) return E_INVALIDARG;
    return edit->put_Value(value);
  }
  HRESULT GetEnvironment(IGPEnvironmentManager* env, BSTR name, IGPEnvironment** setting) override {
    if (!setting) return E_POINTER;
    *setting = nullptr;
    if (!env) return S_FALSE;
    return env->FindEnvironment(name, setting);
  }

  // IGPMessageService
  HRESULT GetMessageText(int32_t code, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = Text(HostMessage(code)).Detach();
    return S_OK;
  }
  HRESULT ReportMessage(int32_t type, int32_t code) override {
    // Queues the report until Put next runs with a sink. The text is looked up at that time, so
    // just the type and code are kept.
    std::lock_guard lock(pendingMu_);
    pending_.push_back({type, code});
    return S_OK;
  }
  HRESULT AddMessage(int32_t type, int32_t code, IGPMessages* sink) override {
    return Put(sink, type, code, HostMessage(code));
  }
  HRESULT AddResultMessage(int32_t type, HRESULT hr, IGPMessages* sink) override {
    wchar_t buf[32];
    // The cast to unsigned keeps the usual eight hex digits for a negative HRESULT: E_FAIL prints
    // as 0x80004005, ten characters, well inside the buffer.
    std::swprintf(buf, 32, L"0x%08X", static_cast<uint32_t>(hr));
    return Put(sink, type, 999999, HostMessage(999999) + L" (" + buf + L")");
  }
  HRESULT AddMessage2(int32_t type, int32_t code, BSTR t1, BSTR t2, IGPMessages* sink) override {
    return Put(sink, type, code, HostMessage(code, {Str(t1), Str(t2)}));
  }
  HRESULT AddMessage1(int32_t type, int32_t code, BSTR t, IGPMessages* sink) override {
    return Put(sink, type, code, HostMessage(code, {Str(t)}));
  }
  HRESULT AddTextMessage(int32_t type, int32_t code, BSTR t, IGPMessages* sink) override {
    return Put(sink, type, code, Str(t));
  }
  HRESULT ReplaceMessage(int32_t index, int32_t type, int32_t code, BSTR text, IGPMessages* sink) override {
    if (!sink) return E_POINTER;
    // Null or empty text falls back on the standard text of the code, so a caller can replace a
    // message by code alone.
    std::wstring t = text && SysStringLen(text) ? Str(text) : HostMessage(code);
    auto m = MakeMessage(type, code, t.c_str());
    int32_t n = 0;
    sink->get_Count(&n);
    // Replaces when the index lies in 0..n-1 and appends otherwise, a negative index included.
    // With 3 messages, index 2 replaces the last and index 3 adds a fourth.
    return index >= 0 && index < n ? sink->Replace(index, m.get()) : sink->Add(m.get());
  }
  HRESULT FormatMessageText(int32_t code, BSTR insertion, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = Text(HostMessage(code, {Str(insertion)})).Detach();
    return S_OK;
  }
  HRESULT AddParameterMessage(int32_t type, int32_t code, BSTR text, int32_t index, IGPMessages* sink) override {
    if (!sink) return E_POINTER;
    auto m = MakeMessage(type, code, HostMessage(code, {Str(text)}).c_str());
    int32_t n = 0;
    sink->get_Count(&n);
    return index >= 0 && index < n ? sink->Replace(index, m.get()) : sink->Add(m.get());
  }

 private:
  // Uses the stored BSTR length, not the first null character, so text with embedded nulls is
  // copied whole; a null BSTR becomes an empty string.
  static std::wstring Str(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
  HRESULT Put(IGPMessages* sink, int32_t type, int32_t code, const std::wstring& text) {
    // Leaves before the queue is touched, so a call without a sink loses none of the waiting
    // reports.
    if (!sink) return E_POINTER;
    {
      // Reports made without a sink reach the first sink that comes.
      std::lock_guard lock(pendingMu_);
      // Waiting reports go in before the new message, which keeps the sink in the order things
      // were reported. The queue is cleared under the same lock, so two threads can't deliver a
      // report twice.
      for (auto& p : pending_) sink->Add(MakeMessage(p.type, p.code, HostMessage(p.code).c_str()).get());
      pending_.clear();
    }
    return sink->Add(MakeMessage(type, code, text.c_str()).get());
  }

  // Runs the checks from cheapest assumption to most specific: emptiness, data type, domain, then
  // existence. The first failure decides the message, and later checks may rely on a non-empty
  // value. A pass gives an informative message with code 0 and no text.
  ComPtr<IGPMessage> Check(IGPParameter* def, IGPValue* value, bool checkOutputs) {
    auto good = MakeMessage(quorGPMessageTypeInformative, 0, L"");
    if (!def) return good;
    int32_t kind = 0, direction = 0;
    VARIANT_BOOL enabled = VARIANT_TRUE, empty = VARIANT_TRUE;
    def->get_ParameterType(&kind);
    def->get_Direction(&direction);
    def->get_Enabled(&enabled);
    // The flag starts as true, so a null value counts as empty without a case of its own.
    if (value) value->IsEmpty(&empty);
    std::wstring label = Label(def);
    if (empty) {
      // An empty value is an error just for an enabled parameter of kind 0; a disabled one, or one
      // of another kind, passes and skips the remaining checks.
      if (kind == 0 && enabled) return MakeMessage(quorGPMessageTypeError, 663, (label + L": " + HostMessage(663)).c_str());
      return good;
    }
    // Parameters of kind 2 pass here whatever they hold: neither type, domain nor existence is
    // checked for them.
    if (kind == 2) return good;
    ComPtr<IGPDataType> type;
    def->get_DataType(type.put());
    if (type) {
      ComPtr<IGPMessage> m;
      // Compares with S_OK rather than using FAILED, because S_FALSE also means the value was not
      // accepted. The domain check below does the same.
      if (type->ValidateValue(value, m.put()) != S_OK) {
        BString tn;
        type->get_DisplayName(tn.put());
        return MakeMessage(quorGPMessageTypeError, 0,
                           (label + L": the value '" + ValueText(value).str() + L"' is not a " +
                            std::wstring(tn.view()) + L" value.").c_str());
      }
    }
    ComPtr<IGPDomain> domain;
    def->get_Domain(domain.put());
    if (domain) {
      ComPtr<IGPMessage> m;
      if (domain->MemberOf(value, m.put()) != S_OK) {
        BString d;
        // The domain's own explanation becomes the text after the label; without a message the
        // part after the colon stays blank.
        if (m) m->get_Description(d.put());
        return MakeMessage(quorGPMessageTypeError, 0, (label + L": " + std::wstring(d.view())).c_str());
      }
    }
    // Existence is asked of data elements with direction 0 alone, since an output need not exist
    // before the run. The flag starts as false, so an element that can't answer is reported as
    // missing.
    if (auto de = As<IDataElement>(value); de && direction == 0) {
      VARIANT_BOOL exists = VARIANT_FALSE;
      de->get_Exists(&exists);
      BString path;
      de->get_CatalogPath(path.put());
      if (!exists) return MakeMessage(quorGPMessageTypeError, 110, HostMessage(110, {std::wstring(path.view())}).c_str());
    }
    (void)checkOutputs;
    return good;
  }

  struct Pending {
    int32_t type, code;
  };
  // Guards pending_, which ReportMessage fills and Put drains.
  std::mutex pendingMu_;
  std::vector<Pending> pending_;
};

// ---------------------------------------------------------------- keyword helper

// The keyword lists behind each conversion; a keyword's code is its 1-based
// place in its list.
constexpr const wchar_t* kSplineTypes = L"REGULARIZED,TENSION";
constexpr const wchar_t* kRegressionTypes = L"LINEAR,LOGISTIC";
constexpr const wchar_t* kDistanceMethods = L"PLANAR,GEODESIC";
constexpr const wchar_t* kSlopeMeasurements = L"DEGREE,PERCENT_RISE";
// The order of the words is the contract, here as in the other lists: ACRES is fourth and so has
// code 4. Inserting or moving a word changes the codes of those after it.
constexpr const wchar_t* kAreaUnits =
    L"SQUARE_MAP_UNITS,SQUARE_MILES,SQUARE_KILOMETERS,ACRES,HECTARES,SQUARE_METERS,SQUARE_YARDS,SQUARE_FEET,"
    L"SQUARE_INCHES,SQUARE_CENTIMETERS,SQUARE_MILLIMETERS";
constexpr const wchar_t* kFilterTypes = L"LOW,HIGH";
// MEAN is 3: the readers' default.
constexpr const wchar_t* kStatisticsTypes =
    L"MAJORITY,MAXIMUM,MEAN,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY,MIN_MAX,MEAN_STD,ALL,PERCENTILE";
// What the focal, block and point statistics tools offer, on integer and
// floating input alike.
constexpr const wchar_t* kNeighborhoodStatistics = L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY";
// This list and the neighborhood list fill domains with choices and give no codes. StatisticsType
// converts against kStatisticsTypes, so MEAN stands first here yet has code 3 there.
constexpr const wchar_t* kWeightStatistics = L"MEAN,STD,SUM";
constexpr const wchar_t* kNeighborhoodTypes = L"RECTANGLE,CIRCLE,ANNULUS,WEDGE,IRREGULAR,WEIGHT";
constexpr const wchar_t* kStreamOrders = L"STRAHLER,SHREVE";
constexpr const wchar_t* kExpandShrink = L"EXPAND,SHRINK";
constexpr const wchar_t* kSortTypes = L"NO_SORT,DESCEND,ASCEND";
constexpr const wchar_t* kZonalGeometry = L"AREA,PERIMETER,THICKNESS,CENTROID";
constexpr const wchar_t* kAPriori = L"EQUAL,SAMPLE,FILE";

// Walks the list comma by comma, comparing trimmed words without regard to case, and returns the
// 1-based place or 0 for no match. With "LOW,HIGH" and " high " the first word fails, the second
// matches, and the result is 2.
int32_t PositionIn(const wchar_t* list, const wchar_t* keyword) {
  String k(keyword ? keyword : L"");
  k.Trim();
  String l(list ? list : L"");
  int32_t pos = 1;
  size_t start = 0;
  const std::wstring& s = l.str();
  // The last word has no comma after it, so p becomes the list's size and start then passes it,
  // ending the loop. For "LOW,HIGH" start goes 0, 4, 9 against a size of 8.
  while (start <= s.size()) {
    size_t p = s.find(L',', start);
    if (p == std::wstring::npos) p = s.size();
    String w(s.substr(start, p - start));
    w.Trim();
    // Empty pieces still take up a place, so B is 3 in "A,,B". The emptiness test keeps a blank
    // keyword from matching such a piece.
    if (!k.IsEmpty() && w.CompareNoCase(k.c_str()) == 0) return pos;
    ++pos;
    start = p + 1;
  }
  return 0;
}

HRESULT Convert(const wchar_t* list, BSTR keyword, int32_t* code) {
  if (!code) return E_POINTER;
  int32_t p = PositionIn(list, keyword);
  if (p == 0) return E_INVALIDARG;
  *code = p;
  return S_OK;
}

// ---------------------------------------------------------------- unique values

// Above this many distinct values a remap classifies them into ranges.
constexpr size_t kMaxListedValues = 1024;

// The values of a raster's first band with their cell counts: the rows of
// its attribute table (the field named, "Value" by default; counts from a
// "Count" field, else one per row), else the values its cells hold. A
// floating-point band without a table gives the centres of 256 ranges and
// asks for ranges.
class UniqueValuesImpl : public Object<UniqueValuesImpl, IUniqueValues> {
 public:
  // Picks the source in order: the table handed in, the first band's attribute table, then the
  // cells themselves. The field name matters just for a table.
  HRESULT Collect(IUnknown* raster, IUnknown* tableIn, BSTR fieldName, bool* ranges) {
    auto bands = As<IRasterBandCollection>(raster);
    ComPtr<IRasterBand> band;
    if (!bands || FAILED(bands->Item(0, band.put())) || !band) return E_INVALIDARG;
    ComPtr<ITable> table = As<ITable>(tableIn);
    if (!table) band->get_AttributeTable(table.put());
    if (table) return FromTable(table.get(), fieldName, ranges);
    return FromCells(raster, ranges);
  }

  HRESULT get_Count(int32_t* count) override { return OutCount(count, values_); }
  HRESULT get_Value(int32_t index, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    // The bound is tested on the signed index, before the cast to size_t would turn a negative one
    // into a huge position. values_ and counts_ grow together, so one index fits both.
    if (index < 0 || index >= static_cast<int32_t>(values_.size())) return E_INVALIDARG;
    return VariantCopy(value, &values_[static_cast<size_t>(index)]);
  }
  HRESULT get_ValueCount(int32_t index, int32_t* count) override {
    if (!count) return E_POINTER;
    if (index < 0 || index >= static_cast<int32_t>(counts_.size())) return E_INVALIDARG;
    *count = counts_[static_cast<size_t>(index)];
    return S_OK;
  }

 private:
  HRESULT FromTable(ITable* table, BSTR fieldName, bool* ranges) {
    BString name(fieldName && *fieldName ? fieldName : L"Value");
    // -1 marks a field that was not found. A missing value field fails the call, while a missing
    // count field makes each row count as 1.
    LONG valueAt = -1, countAt = -1;
    table->FindField(name, &valueAt);
    table->FindField(BString(L"Count"), &countAt);
    if (valueAt < 0) return E_INVALIDARG;
    ComPtr<ICursor> cursor;
    HRESULT hr = table->Search(nullptr, VARIANT_FALSE, cursor.put());
    if (FAILED(hr) || !cursor) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IRow> row;
    // NextRow signals the end with a success code other than S_OK, so testing with SUCCEEDED would
    // not end the loop there.
    while (cursor->NextRow(row.put()) == S_OK && row) {
      Variant v, c;
      row->get_Value(valueAt, &v);
      if (countAt >= 0) row->get_Value(countAt, &c);
      if (v.vt != VT_EMPTY && v.vt != VT_NULL) Add(v, countAt >= 0 ? c.AsDouble() : 1.0);
      // Lets go of this row before the cursor is asked to fill the pointer again.
      row = nullptr;
    }
    *ranges = values_.size() > kMaxListedValues;
    return S_OK;
  }
  // Reads the first band's cells (never its statistics, which the data
  // library would store beside the dataset). Up to kMaxListedValues
  // distinct values of an integer band are listed in ascending order;
  // otherwise 256 equal ranges between the extremes stand for them.
  HRESULT FromCells(IUnknown* rasterIn, bool* ranges) {
    auto raster = As<IRaster>(rasterIn);
    auto props = As<IRasterProps>(rasterIn);
    LONG w = 0, h = 0;
    rstPixelType type{};
    if (!raster || !props || FAILED(props->get_Width(&w)) || FAILED(props->get_Height(&h)) ||
        FAILED(props->get_PixelType(&type)) || w <= 0 || h <= 0)
      return E_INVALIDARG;
    // The map's ordering is what gives the listed values their ascending order.
    std::map<double, double> distinct;
    bool listed = data::IsIntegerPixelType(type);
    double lo = 0.0, hi = 0.0;
    bool any = false;
    std::vector<double> bins;
    // Runs over the raster once or twice. The first pass finds the extremes and, for integer
    // bands, the distinct values; the binning pass needs the final lo and hi, so it can't be
    // merged into the first.
    auto pass = [&](bool binning) -> HRESULT {
      // Reading 256 rows at a time bounds the memory by the raster's width, not its height. A
      // raster of 600 rows is read as strips of 256, 256 and 88.
      const LONG strip = 256;
      for (LONG y = 0; y < h; y += strip) {
        const LONG rows = std::min(strip, h - y);
        ComPtr<IPnt> size, at;
        ComPtr<IPixelBlock> block;
        data::CreatePnt(static_cast<double>(w), static_cast<double>(rows), size.put());
        data::CreatePnt(0.0, static_cast<double>(y), at.put());
        HRESULT hr = raster->CreatePixelBlock(size.get(), block.put());
        if (SUCCEEDED(hr)) hr = raster->Read(at.get(), block.get());
        if (FAILED(hr)) return hr;
        const void* cells = data::PixelData(block.get(), 0);
        const uint8_t* mask = data::PixelMask(block.get(), 0);
        if (!cells || !mask) return E_FAIL;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(rows);
        data::DispatchPixelType(type, [&](auto t) {
          using T = decltype(t);
          const T* c = static_cast<const T*>(cells);
          for (size_t i = 0; i < n; ++i) {
            // Cells the mask doesn't mark as valid are left out of the extremes, the list and the
            // bins alike; NaN cells are dropped just after.
            if (!data::MaskGet(mask, i)) continue;
            const double v = static_cast<double>(c[i]);
            if (std::isnan(v)) continue;
            if (binning) {
              // Scales the value to a bin number. With lo 0 and hi 512, a cell of 100 falls in bin
              // 50. The highest value itself scales to 256, so the next line caps it at 255.
              size_t b = hi > lo ? static_cast<size_t>((v - lo) / (hi - lo) * 256.0) : 0;
              bins[std::min<size_t>(b, 255)] += 1.0;
              continue;
            }
            // The first valid cell sets both extremes. Starting from the initial zeros instead
            // would stretch a raster of 5 to 9 down to 0.
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
            // The comma expression counts the cell first and then tests the size, so the 1025th
            // distinct value ends the listing and frees the map. With listed false the map is not
            // touched again, while the extremes go on being gathered.
            if (listed && (distinct[v] += 1.0, distinct.size() > kMaxListedValues)) {
              listed = false;
              distinct.clear();
            }
          }
        });
      }
      return S_OK;
    };
    HRESULT hr = pass(false);
    if (FAILED(hr)) return hr;
    // A raster without a valid cell succeeds with an empty list and leaves *ranges as the caller
    // set it.
    if (!any) return S_OK;
    if (listed) {
      for (const auto& [v, c] : distinct) {
        values_.push_back(Variant(v));
        counts_.push_back(Clamp(c));
      }
      *ranges = false;
      return S_OK;
    }
    bins.assign(256, 0.0);
    if (FAILED(hr = pass(true))) return hr;
    const double width = hi > lo ? (hi - lo) / 256.0 : 1.0;
    for (size_t b = 0; b < bins.size(); ++b)
      if (bins[b] > 0.0) {
        // The centre of the bin stands for its range: with lo 0 and hi 512 the width is 2, and bin
        // 50 gives 101. Bins without cells are left out, so fewer than 256 values may result.
        values_.push_back(Variant(lo + (static_cast<double>(b) + 0.5) * width));
        counts_.push_back(Clamp(bins[b]));
      }
    *ranges = true;
    return S_OK;
  }

  // Rows of one value are counted together, in the order first seen.
  void Add(const Variant& v, double count) {
    // NaN compares false with every number, which would break the ordering that the numbers_ map
    // depends on.
    if (v.vt != VT_BSTR && std::isnan(v.AsDouble())) return;
    // Indexing inserts 0 for a key not seen before, and since places are 1-based, 0 can only mean
    // new. Text and numbers have separate maps, so the text "5" and the number 5 stay two values.
    size_t& at = v.vt == VT_BSTR ? texts_[v.AsString().str()] : numbers_[v.AsDouble()];
    if (at == 0) {
      values_.push_back(v);
      counts_.push_back(0);
      at = values_.size();
    }
    // Two rows of value 7 with counts 10 and 5 end as one entry of 15. The sum is formed as a
    // double, so it can't overflow before Clamp limits it.
    counts_[at - 1] = Clamp(static_cast<double>(counts_[at - 1]) + count);
  }
  static int32_t Clamp(double c) {
    // Written as a negation so that NaN gives 0 along with zero and negative counts. The upper
    // bound is tested before the cast, since converting a double beyond the int32 range is
    // undefined; 3e9 becomes 2147483647.
    if (!(c > 0.0)) return 0;
    return c >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(c);
  }
  std::vector<Variant> values_;
  std::vector<int32_t> counts_;
  // 1-based places in values_.
  std::map<std::wstring, size_t> texts_;
  std::map<double, size_t> numbers_;
};

class HelperImpl : public Object<HelperImpl, IGPKeywordConverter, IGPHelperAux> {
 public:
  HRESULT KeywordPosition(BSTR list, BSTR keyword, int32_t* code) override { return Convert(list, keyword, code); }
  HRESULT SplineType(BSTR k, int32_t* c) override { return Convert(kSplineTypes, k, c); }
  HRESULT RegressionType(BSTR k, int32_t* c) override { return Convert(kRegressionTypes, k, c); }
  HRESULT DistanceMethod(BSTR k, int32_t* c) override { return Convert(kDistanceMethods, k, c); }
  HRESULT SlopeMeasurement(BSTR k, int32_t* c) override { return Convert(kSlopeMeasurements, k, c); }
  HRESULT AreaUnits(BSTR k, int32_t* c) override { return Convert(kAreaUnits, k, c); }
  HRESULT FilterType(BSTR k, int32_t* c) override { return Convert(kFilterTypes, k, c); }
  HRESULT StatisticsType(BSTR k, VARIANT_BOOL, int32_t* c) override { return Convert(kStatisticsTypes, k, c); }
  HRESULT NeighborhoodType(BSTR k, int32_t* c) override { return Convert(kNeighborhoodTypes, k, c); }
  HRESULT StreamOrderMethod(BSTR k, int32_t* c) override { return Convert(kStreamOrders, k, c); }
  HRESULT ExpandShrink(BSTR k, int32_t* c) override { return Convert(kExpandShrink, k, c); }
  HRESULT SortType(BSTR k, int32_t* c) override { return Convert(kSortTypes, k, c); }
  HRESULT ZonalGeometryType(BSTR k, int32_t* c) override { return Convert(kZonalGeometry, k, c); }
  HRESULT APrioriWeighting(BSTR k, int32_t* c) override { return Convert(kAPriori, k, c); }

  // The domain is emptied after the tool name has matched, so an S_FALSE answer leaves its earlier
  // contents in place. The name is compared without regard to case.
  HRESULT FillStatisticsDomainForTool(BSTR toolName, IGPCodedValueDomain* domain) override {
    if (!domain) return E_POINTER;
    String t(toolName ? toolName : L"");
    if (t.CompareNoCase(L"FocalStatistics") != 0 && t.CompareNoCase(L"BlockStatistics") != 0) return S_FALSE;
    domain->Empty();
    BString list(kWeightStatistics);
    return domain->AddCodesFromList(list, list, nullptr);
  }
  HRESULT FillStatisticsDomain(VARIANT_BOOL, IGPCodedValueDomain* domain) override {
    if (!domain) return E_POINTER;
    domain->Empty();
    BString list(kNeighborhoodStatistics);
    return domain->AddCodesFromList(list, list, nullptr);
  }
  HRESULT GetUniqueValues(IGPEnvironmentManager*, IUnknown* raster, IUnknown* table, BSTR field,
                          IUnknown** uniqueValues, VARIANT_BOOL* classify) override {
    if (!uniqueValues || !classify) return E_POINTER;
    *uniqueValues = nullptr;
    *classify = VARIANT_FALSE;
    auto found = UniqueValuesImpl::Make();
    // Must start as false: Collect doesn't write it for a raster without valid cells.
    bool ranges = false;
    HRESULT hr = found->Collect(raster, table, field, &ranges);
    // On failure the outputs keep the null and false set above, and the partly filled object is
    // released with its holder.
    if (FAILED(hr)) return hr;
    *classify = ranges ? VARIANT_TRUE : VARIANT_FALSE;
    *uniqueValues = static_cast<IUnknown*>(static_cast<IUniqueValues*>(found.Detach()));
    return S_OK;
  }
  // The new values a remap value gives, in its own text; nothing (S_FALSE)
  // for a remap without entries.
  HRESULT DescribeRemap(IUnknown* remap, BSTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    auto entries = As<IGPRemapEntries>(remap);
    auto value = As<IGPValue>(remap);
    if (!entries || !value) return E_INVALIDARG;
    int32_t count = 0;
    VARIANT_BOOL noData = VARIANT_FALSE, unused = VARIANT_FALSE;
    entries->get_EntryCount(&count);
    entries->HasNoData(&noData, &unused);
    // A remap that has nothing but a NoData entry still counts as having content and is described.
    if (count <= 0 && noData == VARIANT_FALSE) return S_FALSE;
    return OutText(description, ValueText(value.get()).str());
  }
};

// ---------------------------------------------------------------- raster status

struct Subscription {
  // Holds the pointer that QueryInterface returned for iid, stored as IUnknown. The Publish
  // functions cast it straight back to that interface, which is valid just because Advise fills
  // both fields together.
  ComPtr<IUnknown> sink;
  IID iid;
};
std::mutex g_subsMu;
// A function-local static is built on first use, so the list exists whichever static initializer
// asks for it first. Callers hold g_subsMu while they use the reference.
std::vector<Subscription>& Subscriptions() {
  static std::vector<Subscription> subs;
  return subs;
}

// Sinks are called from this copy with the mutex released, so a sink may advise or unadvise during
// a callback without deadlocking. The copy holds references, so its sinks stay alive; one removed
// meanwhile can still get the call in progress.
std::vector<Subscription> Snapshot() {
  std::lock_guard lock(g_subsMu);
  return Subscriptions();
}

class BroadcasterImpl : public Object<BroadcasterImpl, IRasterStatusSource> {
 public:
  HRESULT get_SinkCount(int32_t* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(g_subsMu);
    *count = static_cast<int32_t>(Subscriptions().size());
    return S_OK;
  }
};

// One connector carries one subscription.
class ConnectorImpl : public Object<ConnectorImpl, IEventConnector> {
 public:
  // Ends the subscription with the connector; otherwise the list would keep the sink referenced
  // and go on calling it.
  ~ConnectorImpl() override { Unadvise(nullptr); }
  HRESULT Advise(IUnknown* sink, REFIID iid, IUnknown* source) override {
    if (!sink) return E_POINTER;
    if (iid != uuidof<IRasterStatusEvent>() && iid != uuidof<IRasterStatusEvent2>()) return E_NOINTERFACE;
    ComPtr<IUnknown> s;
    if (FAILED(sink->QueryInterface(iid, s.put_void()))) return E_NOINTERFACE;
    // Has to come before the lock: Unadvise takes the same non-recursive mutex. It runs after the
    // interface checks, so a refused sink leaves the connector's earlier subscription standing.
    Unadvise(source);
    std::lock_guard lock(g_subsMu);
    Subscriptions().push_back({s, iid});
    sink_ = s.get();
    return S_OK;
  }
  HRESULT Unadvise(IUnknown*) override {
    // Without a subscription this is a harmless S_FALSE, which lets Advise and the destructor call
    // it unconditionally.
    if (!sink_) return S_FALSE;
    std::lock_guard lock(g_subsMu);
    auto& subs = Subscriptions();
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const Subscription& s) { return s.sink.get() == sink_; }),
               subs.end());
    sink_ = nullptr;
    return S_OK;
  }

 private:
  IUnknown* sink_ = nullptr;  // identity only; the subscription holds the reference
};

// The constructor ties each class ID to a factory function. Both connector IDs make the same
// class.
struct Registrations {
  Registrations() {
    RegisterHostClass(CLSID_GPUtilities, &UtilitiesImpl::Create);
    RegisterHostClass(CLSID_GPHelper, &HelperImpl::Create);
    RegisterHostClass(CLSID_RasterStatusBroadcaster, &BroadcasterImpl::Create);
    RegisterHostClass(CLSID_RasterStatusConnector, &ConnectorImpl::Create);
    RegisterHostClass(CLSID_RasterStatusConnector2, &ConnectorImpl::Create);
  }
};
// Exists for its constructor, which runs during static initialization and so registers the classes
// without an explicit call.
const Registrations registrations;

}  // namespace

namespace {
// A plain pointer without a reference of its own: the tracker must outlive its stay here, and
// SetRunCancelTracker(nullptr) has to come before it is released.
std::atomic<ITrackCancel*> g_runTracker{nullptr};

// The host shows the engine's status on the run's own progressor when no
// sink of the tool carries it there.
bool OnRunProgressor(const std::vector<Subscription>& subs, const std::function<void(IStepProgressor*)>& step) {
  // One IRasterStatusEvent sink is enough to keep the host off the progressor, or progress would
  // be shown twice. Sinks of IRasterStatusEvent2 don't count, as they receive no steps.
  for (auto& s : subs)
    if (s.iid == uuidof<IRasterStatusEvent>()) return false;
  // Loaded once, so the null test and the call use the same pointer even if the tracker is changed
  // in between.
  ITrackCancel* t = g_runTracker.load();
  ComPtr<IStepProgressor> progressor;
  if (!t || FAILED(t->get_Progressor(progressor.put())) || !progressor) return false;
  step(progressor.get());
  return true;
}
}  // namespace

void PublishStepRange(int32_t first, int32_t second) {
  const auto subs = Snapshot();
  if (OnRunProgressor(subs, [&](IStepProgressor* p) {
        p->put_MinRange(first);
        p->put_MaxRange(second);
        // An empty or reversed range hides the progressor: 0 to 100 shows it, 0 to 0 hides it.
        if (first < second) p->Show();
        else p->Hide();
      }))
    return;
  for (auto& s : subs)
    if (s.iid == uuidof<IRasterStatusEvent>()) static_cast<IRasterStatusEvent*>(s.sink.get())->OnStepRange(first, second);
}

bool PublishStepPosition(int32_t position) {
  const auto subs = Snapshot();
  // Setting a position on the progressor gives no verdict, so the stop answer is taken from the
  // tracker and the IRasterStatusEvent2 sinks.
  if (OnRunProgressor(subs, [&](IStepProgressor* p) { p->put_Position(position); })) return PublishContinueQuery();
  bool stop = false;
  // The call stands to the left of ||, so each sink hears the position even after another has
  // asked to stop. Answers of 1 and then 0 still give true.
  for (auto& s : subs)
    if (s.iid == uuidof<IRasterStatusEvent>())
      stop = static_cast<IRasterStatusEvent*>(s.sink.get())->OnStepPosition(position) == 1 || stop;
  return stop;
}

void PublishStepsDone() {
  const auto subs = Snapshot();
  if (OnRunProgressor(subs, [](IStepProgressor* p) { p->Hide(); })) return;
  for (auto& s : subs)
    if (s.iid == uuidof<IRasterStatusEvent>()) static_cast<IRasterStatusEvent*>(s.sink.get())->OnStepsDone();
}

void SetRunCancelTracker(ITrackCancel* tracker) {
  g_runTracker.store(tracker);
  // A run waiting for another's package write stops when cancelled.
  data::SetPackageWaitStopQuery(tracker ? &PublishContinueQuery : nullptr);
}

namespace {
// -1 stands for no run in progress.
std::atomic<int> g_runOverwrite{-1};
}  // namespace

void SetRunOverwrite(int overwrite) {
  // The full value is kept for RunOverwrite, while the data library gets a yes or no: 1 turns
  // replacing on, and both 0 and -1 turn it off.
  g_runOverwrite.store(overwrite);
  // Tables and feature classes are replaced as rasters are.
  data::SetReplaceExistingLayers(overwrite > 0);
}
int RunOverwrite() { return g_runOverwrite.load(); }

bool PublishContinueQuery() {
  bool stop = false;
  if (ITrackCancel* t = g_runTracker.load()) {
    // Starts as true here and for the sinks below, so a callee that fails without writing an
    // answer doesn't stop the run.
    VARIANT_BOOL goOn = VARIANT_TRUE;
    t->Continue(&goOn);
    stop = goOn == VARIANT_FALSE;
  }
  // Sinks are asked even when the tracker has already said stop, and a single VARIANT_FALSE from
  // any of them is enough to stop.
  for (auto& s : Snapshot())
    if (s.iid == uuidof<IRasterStatusEvent2>()) {
      VARIANT_BOOL goOn = VARIANT_TRUE;
      static_cast<IRasterStatusEvent2*>(s.sink.get())->Continue(&goOn);
      stop = stop || goOn == VARIANT_FALSE;
    }
  return stop;
}

}  // namespace quor::host
