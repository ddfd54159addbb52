/*
 * Implements two raster functions, a weighted overlay of remapped inputs and a weighted sum, with
 * the argument objects that feed them. An argument object is filled by its setters or from JSON
 * and handed to BindArguments, which checks the inputs, sets up a reduction task and fixes one
 * output grid. ReadPixelBlock then reads a block per input on that grid and lets the task combine
 * them, so a successful bind must come before a read. Failures in the input helpers travel as
 * WeightedFailure up to BindWeighted, which turns them back into an HRESULT.
 */
#include "GPZUFunctions/mapalgebra/WeightedFunctions.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/string.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

using quor::ComPtr;
using gpzu::module::ModuleText;

namespace {

bool Is(REFIID riid, REFIID a) { return riid == a; }

// Casting to the interface before storing picks the right base pointer in a class with several
// interfaces. The reference added here belongs to the caller.
template <class I, class T>
HRESULT Answer(T* self, void** ppv) {
  *ppv = static_cast<I*>(self);
  static_cast<I*>(self)->AddRef();
  return S_OK;
}

// Meant for code that runs under BindWeighted's try block; raised elsewhere, the exception would
// leave a COM method.
[[noreturn]] void Raise(HRESULT hr) { throw WeightedFailure{static_cast<int32_t>(hr)}; }
void Check(HRESULT hr) {
  if (FAILED(hr)) Raise(hr);
}

bool IsValueName(const std::wstring& s) { return String(s.c_str()).CompareNoCase(L"VALUE") == 0; }

// A null array counts as 0, so the length checks in the PrepareInputs functions reject a missing
// array and a short one alike.
LONG CountOf(IArray* a) {
  int32_t n = 0;
  if (a) a->get_Count(&n);
  return n;
}
LONG CountOf(IDoubleArray* a) {
  LONG n = 0;
  if (a) a->get_Count(&n);
  return n;
}
LONG CountOf(IStringArray* a) {
  LONG n = 0;
  if (a) a->get_Count(&n);
  return n;
}

// Opens input i and checks it has exactly one band.
ComPtr<IRaster> OpenInput(IArray* rasters, LONG i) {
  ComPtr<IUnknown> element;
  Check(rasters->get_Element(i, element.put()));
  ComPtr<IRaster> raster;
  Check(OpenRasterArgument(element.get(), raster.put()));
  // A raster without IRaster2, or one whose band count cannot be read, is refused as well, so
  // callers can use the result's IRaster2 without another test.
  auto r2 = raster.As<IRaster2>();
  LONG bands = 0;
  if (!r2 || FAILED(r2->get_BandCount(&bands)) || bands != 1) Raise(E_INVALIDARG);
  return raster;
}

std::wstring StringAt(IStringArray* a, LONG i) {
  BString s;
  Check(a->get_Element(i, s.put()));
  return s.c_str();
}
double DoubleAt(IDoubleArray* a, LONG i) {
  double d = 0;
  Check(a->get_Element(i, &d));
  return d;
}

}  // namespace

// ---------------------------------------------------------------- arguments

HRESULT WeightedArgumentsBase::PutObject(const wchar_t* key, IUnknown* object) {
  if (!object) return E_POINTER;
  Variant v(object);
  // A value the base cannot keep is reported, not answered with S_OK.
  return PutValue(BString(key), v);
}

HRESULT WeightedArgumentsBase::PutInteger(const wchar_t* key, LONG value) {
  return PutValue(BString(key), Variant(static_cast<int32_t>(value)));
}

template <class I>
HRESULT WeightedArgumentsBase::GetObject(const wchar_t* key, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> object;
  ReadObject(key, object.put());
  // A value that is absent or lacks the interface leaves the output null and still answers S_OK,
  // so callers must test the pointer and not the result.
  if (object) object->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
  return S_OK;
}

HRESULT WeightedArgumentsBase::GetInteger(const wchar_t* key, int32_t dflt, LONG* out) {
  if (!out) return E_POINTER;
  int32_t v = dflt;
  ReadInteger(key, dflt, &v);
  *out = v;
  return S_OK;
}

// A missing key is no error and leaves the stored value as it was. Elements are gathered in a new
// array that is stored only after the last one was read, so a bad element cannot leave a
// half-filled list behind.
HRESULT WeightedArgumentsBase::UpdateStrings(IJSONObject* json, const wchar_t* key) {
  ComPtr<IJSONArray> array;
  VARIANT_BOOL found = VARIANT_FALSE;
  if (json->QueryArray(BString(key), array.put(), &found) != S_OK || !found || !array) return S_OK;
  ComPtr<IStringArray> strings;
  HRESULT hr = CreateStringArray(strings.put());
  if (FAILED(hr)) return hr;
  LONG n = 0;
  array->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    BString s;
    VARIANT_BOOL ok = VARIANT_FALSE;
    array->GetString(i, s.put(), &ok);
    if (!ok) return E_FAIL;
    strings->Add(s);
  }
  PutObject(key, strings.get());
  return S_OK;
}

// Follows the same rule as UpdateStrings: an element that GetNumber cannot deliver ends the update
// with E_FAIL before the stored array is replaced.
HRESULT WeightedArgumentsBase::UpdateNumbers(IJSONObject* json, const wchar_t* key) {
  ComPtr<IJSONArray> array;
  VARIANT_BOOL found = VARIANT_FALSE;
  if (json->QueryArray(BString(key), array.put(), &found) != S_OK || !found || !array) return S_OK;
  ComPtr<IDoubleArray> numbers;
  HRESULT hr = CreateDoubleArray(numbers.put());
  if (FAILED(hr)) return hr;
  LONG n = 0;
  array->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    double d = 0;
    VARIANT_BOOL ok = VARIANT_FALSE;
    array->GetNumber(i, &d, &ok);
    if (!ok) return E_FAIL;
    numbers->Add(d);
  }
  PutObject(key, numbers.get());
  return S_OK;
}

// An absent or unreadable value is passed over, so the integer already stored, or the reader's
// default, stays in force.
HRESULT WeightedArgumentsBase::UpdateInteger(IJSONObject* json, const wchar_t* key) {
  LONG v = 0;
  VARIANT_BOOL found = VARIANT_FALSE;
  if (json->QueryInteger(BString(key), &v, &found) == S_OK && found) PutInteger(key, v);
  return S_OK;
}

// The function-specific interface is a base of the concrete class, which is why self is passed
// beside this; the persistence interfaces come from this class itself.
template <class Specific, class Derived>
HRESULT WeightedArgumentsBase::QueryArguments(Derived* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Is(riid, uuidof<IRasterFunctionArguments>())) return Answer<IRasterFunctionArguments>(self, ppv);
  if (Is(riid, uuidof<Specific>())) return Answer<Specific>(self, ppv);
  // IPersistStream derives from IPersist, so one pointer answers both.
  if (Is(riid, uuidof<IPersistStream>()) || Is(riid, uuidof<IPersist>())) return Answer<IPersistStream>(this, ppv);
  if (Is(riid, uuidof<IXMLSerialize>())) return Answer<IXMLSerialize>(this, ppv);
  return Unknown::InternalQueryInterface(riid, ppv);
}

HRESULT WeightedArgumentsBase::UpdateTables(IJSONObject* json, IUnknown* mapper,
                                            std::initializer_list<const wchar_t*> strings,
                                            const wchar_t* numbers) {
  if (!json) return E_INVALIDARG;
  HRESULT hr = UpdateRasterValue(L"Rasters", json, mapper, 0, 1, 0);
  // Anything but plain S_OK stops here, other success codes included. The keys are applied in
  // turn, so a failure further down leaves the earlier ones already updated.
  if (hr != S_OK) return hr;
  for (const wchar_t* key : strings)
    if (FAILED(hr = UpdateStrings(json, key))) return hr;
  if (FAILED(hr = UpdateNumbers(json, numbers))) return hr;
  UpdateInteger(json, L"ExtentType");
  UpdateInteger(json, L"CellsizeType");
  return S_OK;
}

HRESULT WeightedOverlayFunctionArguments::InternalQueryInterface(REFIID riid, void** ppv) {
  return QueryArguments<IWeightedOverlayFunctionArguments>(this, riid, ppv);
}

HRESULT WeightedOverlayFunctionArguments::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WeightedOverlayFunctionArguments;
  return S_OK;
}

HRESULT WeightedOverlayFunctionArguments::UpdateFromJSON(IJSONObject* json, IUnknown* mapper) {
  // The tables run parallel to the rasters, one entry per input. Their lengths are checked when
  // the function is bound, not here.
  return UpdateTables(json, mapper, {L"Fields", L"Remaps"}, L"Influences");
}

HRESULT WeightedSumFunctionArguments::InternalQueryInterface(REFIID riid, void** ppv) {
  return QueryArguments<IWeightedSumFunctionArguments>(this, riid, ppv);
}

HRESULT WeightedSumFunctionArguments::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WeightedSumFunctionArguments;
  return S_OK;
}

HRESULT WeightedSumFunctionArguments::UpdateFromJSON(IJSONObject* json, IUnknown* mapper) {
  return UpdateTables(json, mapper, {L"Fields"}, L"Weights");
}

// ---------------------------------------------------------------- function base

HRESULT WeightedFunctionBase::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (Is(riid, uuidof<IRasterFunction>())) return Answer<IRasterFunction>(this, ppv);
  if (Is(riid, uuidof<IRasterFunction3>())) return Answer<IRasterFunction3>(this, ppv);
  if (Is(riid, uuidof<IPersistStream>()) || Is(riid, uuidof<IPersist>())) return Answer<IPersistStream>(this, ppv);
  if (Is(riid, uuidof<IXMLSerialize>())) return Answer<IXMLSerialize>(this, ppv);
  return Unknown::InternalQueryInterface(riid, ppv);
}

HRESULT WeightedFunctionBase::get_SupportsTiling(VARIANT_BOOL* supports) {
  if (!supports) return E_POINTER;
  *supports = VARIANT_FALSE;
  return S_OK;
}

namespace {
// An entry of -1 stands for no format to write; Save accepts nothing below 1 and refuses it.
constexpr int16_t kSaveVersions[8] = {-1, -1, -1, -1, -1, -1, -1, 1};
}

// Writes the base function's state and then a two-byte version, low byte first: version 1 goes out
// as 01 00. Load reads in the same order, so a change to one needs the matching change in the
// other.
HRESULT WeightedFunctionBase::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  const int16_t version = BsStreamGetSaveVersion(BsStreamGetDocumentVersion(stream), 8, kSaveVersions);
  if (version < 1) return E_FAIL;  // before anything is written
  HRESULT hr = BasicFunction::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  const uint8_t bytes[2] = {static_cast<uint8_t>(version & 0xFF), static_cast<uint8_t>((version >> 8) & 0xFF)};
  return BsStreamWrite(stream, bytes, 2);
}

HRESULT WeightedFunctionBase::Load(IStream* stream) {
  HRESULT hr = BasicFunction::Load(stream);
  if (FAILED(hr)) return hr;
  uint8_t bytes[2] = {0, 0};
  hr = BsStreamRead(stream, bytes, 2);
  if (FAILED(hr)) return hr;
  const int16_t version = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
  // A higher version may carry data this code cannot read, so it is refused.
  return version > 1 ? E_FAIL : S_OK;
}

// After this, ReadBound answers E_UNEXPECTED until another bind succeeds.
void WeightedFunctionBase::Unbind() {
  bound_ = 0;
  HelperBind(nullptr);
}

// Gives all inputs one grid. The spatial reference is worked out first because both the extent and
// the cell size are computed in it. Width and height are then rounded to whole cells and the
// helper is bound to the result.
HRESULT WeightedFunctionBase::BindGrid(const std::vector<ComPtr<IRaster2>>& rasters, int32_t extentType,
                                       int32_t cellsizeType, rstPixelType type, const Variant& noData,
                                       IUnknown* arguments) {
  if (rasters.empty()) return E_INVALIDARG;
  std::vector<IRaster*> list;
  for (const auto& r : rasters) list.push_back(r.get());
  ComPtr<ISpatialReference> sr;
  ComPtr<IEnvelope> extent;
  double cx = 0, cy = 0;
  HRESULT hr = ComputeSpatialReference(list, sr.put());
  if (SUCCEEDED(hr)) hr = ComputeExtent(list, sr.get(), extentType, extent.put());
  if (SUCCEEDED(hr)) hr = ComputeCellsize(list, sr.get(), cellsizeType, &cx, &cy);
  if (FAILED(hr)) return hr;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  // Whole cells from the upper-left corner.
  const double fc = std::trunc((xmax - xmin) / cx + 0.5), fr = std::trunc((ymax - ymin) / cy + 0.5);
  // Written as a negated condition so that a NaN or an infinity, as a cell size of 0 produces,
  // fails too. It has to precede the casts, which are undefined for values out of range.
  if (!(fc >= 1 && fr >= 1 && fc <= std::numeric_limits<int32_t>::max() && fr <= std::numeric_limits<int32_t>::max()))
    return E_INVALIDARG;
  // Counts round to the nearest cell: a width of 104 with cells of 10 gives 10 columns, one of 105
  // gives 11.
  const LONG columns = static_cast<LONG>(fc), rows = static_cast<LONG>(fr);
  // The extent is rebuilt from the counts so that it agrees with them. The upper-left corner
  // stays, and the right and lower edges move by half a cell at most.
  quor::data::Box snapped{xmin, ymax - rows * cy, xmin + columns * cx, ymax, false};
  ComPtr<IEnvelope> grid;
  hr = quor::data::CreateEnvelope(snapped, sr.get(), grid.put());
  if (FAILED(hr)) return hr;
  // The first input carries the output grid: its spatial reference, size and extent are
  // overwritten before the helper is bound to it.
  auto props = ComPtr<IRaster2>(rasters[0]).As<IRasterProps>();
  if (!props) return E_NOINTERFACE;
  if (sr) props->putref_SpatialReference(sr.get());
  props->put_Width(columns);
  props->put_Height(rows);
  hr = props->put_Extent(grid.get());
  if (FAILED(hr)) return hr;
  HelperSettings(-1, 12);
  hr = HelperBind(rasters[0].get());
  if (FAILED(hr)) return hr;
  // Set only once the helper is bound, so a failed bind leaves the flag as Unbind set it.
  outputType_ = type;
  outputNoData_ = noData;
  bound_ = 1;
  boundArguments_ = arguments;
  return hr;
}

// Each input block gets the output block's width and height, whatever the input's own size, so the
// task can pair cells by position.
HRESULT WeightedFunctionBase::ReadBlocks(IPnt* topLeft, IRaster* output, IPixelBlock* block,
                                         const std::vector<ComPtr<IRaster2>>& rasters, Zu::IPBReduceTask* task,
                                         std::vector<Zu::IPBReduceTask*>& list) {
  if (!topLeft || !block) return E_POINTER;
  LONG w = 0, h = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  ComPtr<IPnt> size;
  HRESULT hr = quor::data::CreatePnt(w, h, size.put());
  if (FAILED(hr)) return hr;
  // held owns the blocks for the length of the call; blocks only lends their pointers to the task.
  std::vector<ComPtr<IPixelBlock>> held(rasters.size());
  std::vector<IPixelBlock*> blocks(rasters.size());
  for (size_t i = 0; i < rasters.size(); ++i) {
    hr = rasters[i]->CreatePixelBlock(size.get(), held[i].put());
    if (FAILED(hr)) return hr;
    blocks[i] = held[i].get();
  }
  for (size_t i = 0; i < rasters.size(); ++i) {
    hr = HelperRead(topLeft, rasters[i].get(), output, blocks[i]);
    if (FAILED(hr)) return hr;
  }
  // EndBlock follows only a successful BeginBlock and Run, and gets the same one-entry list that
  // BeginBlock got.
  hr = task->BeginBlock(1, list.data(), nullptr, blocks, block, nullptr);
  if (SUCCEEDED(hr)) hr = task->Run(nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return task->EndBlock(1, list.data());
}

// ---------------------------------------------------------------- weighted overlay

WeightedOverlayFunction::WeightedOverlayFunction(IUnknown* outer) : WeightedFunctionBase(outer) {
  name_ = ModuleText(3506).c_str();
  description_ = ModuleText(3507).c_str();
}

HRESULT WeightedOverlayFunction::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WeightedOverlayFunction;
  return S_OK;
}

HRESULT WeightedOverlayFunction::CreateArguments(IUnknown** arguments) {
  if (!arguments) return E_POINTER;
  // The nothrow form reports a failed allocation as null, which becomes E_OUTOFMEMORY rather than
  // an exception through the COM interface.
  auto* a = new (std::nothrow) WeightedOverlayFunctionArguments(nullptr);
  if (!a) return E_OUTOFMEMORY;
  *arguments = a->NonDelegatingUnknown();  // the one reference of a new object
  return S_OK;
}

// Fills parallel vectors in which index i is the same input in rasters, weights and filters. The
// getters' results are not looked at, because a missing array shows up as null or as a count of 0.
// It runs inside BindWeighted, so failures are raised and not returned.
void WeightedOverlayFunction::PrepareInputs(IWeightedOverlayFunctionArguments* args, WeightedOverlayInputs* in) {
  ComPtr<IArray> rasters;
  ComPtr<IDoubleArray> influences;
  ComPtr<IStringArray> fields, remaps;
  LONG from = 0, to = 0;
  args->get_Rasters(rasters.put());
  args->get_Influences(influences.put());
  args->get_Fields(fields.put());
  args->get_Remaps(remaps.put());
  args->get_EvalFrom(&from);
  args->get_EvalTo(&to);
  if (!rasters) Raise(E_INVALIDARG);
  const LONG n = CountOf(rasters.get());
  // Every input needs its influence, field and remap.
  if (n <= 0 || CountOf(influences.get()) < n || CountOf(fields.get()) < n || CountOf(remaps.get()) < n)
    Raise(E_INVALIDARG);
  // The subtraction below would overflow at the smallest 32-bit value.
  if (from == std::numeric_limits<int32_t>::min()) Raise(E_INVALIDARG);
  in->rasters.assign(static_cast<size_t>(n), nullptr);
  in->weights.assign(static_cast<size_t>(n), 0.0);
  in->filters.assign(static_cast<size_t>(n), nullptr);
  // One below the scale, so it cannot collide with a scale value: a scale of 1 to 9 excludes with
  // 0. The output type is then chosen from this value and the end of the scale.
  in->exclusionValue = from - 1;
  in->pixelType = WeightedOverlayOutputType(in->exclusionValue, to, &in->noData);
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IRaster> raster = OpenInput(rasters.get(), i);
    const std::wstring fieldName = StringAt(fields.get(), i);
    in->weights[static_cast<size_t>(i)] = DoubleAt(influences.get(), i);
    const std::wstring remapText = StringAt(remaps.get(), i);
    ComPtr<IField> field;
    int32_t fieldType = -1;
    // This also yields fieldType, which the reading of the remap below depends on, so the field
    // has to be resolved first.
    if (FAILED(ResolveRasterField(raster.get(), fieldName, field.put(), &fieldType))) Raise(E_FAIL);
    ComPtr<IUnknown> tableRemap;
    if (FAILED(CreateTextRemap(remapText.c_str(), tableRemap.put()))) Raise(E_FAIL);
    ComPtr<IUnknown> remap;
    Check(ReadWeightedOverlayRemap(tableRemap.get(), fieldType, remap.put()));
    double mn = 0, mx = 0;
    VARIANT_BOOL integer = VARIANT_FALSE, hasNoData = VARIANT_FALSE;
    Check(GEOUTIL_GetRasterGDSInfo(raster.get(), 1, &mn, &mx, &integer, &hasNoData, nullptr, nullptr));
    Variant nd;
    // The range covers the input's own values and the scale: values of 3 to 5 with a scale of 1 to
    // 9 ask for 1 to 9, values of 0 to 100 for 0 to 100.
    rstPixelType t = GEOUTIL_GetPixelTypeFromMinMax2(std::min<double>(mn, from), std::max<double>(mx, to), integer,
                                                     &nd, -1);
    // The view's type only: its NoData is its dataset's.
    Check(raster.As<IRasterProps>()->put_PixelType(t));
    in->rasters[static_cast<size_t>(i)] = raster.As<IRaster2>();
    auto filter = std::make_shared<RasterTableFilter>();
    // The raster's pixel type has been changed by now, so the filter is bound to the widened view.
    // The remap must be in place before InitFilter.
    Check(filter->Bind(raster.get(), field.get()));
    Check(filter->SetRemap(remap.get(), VARIANT_TRUE));
    Check(filter->InitFilter());
    in->filters[static_cast<size_t>(i)] = std::move(filter);
  }
}

// Both functions bind through here: prepare fills the inputs, start readies the task and names the
// output type and NoData, and BindGrid fixes the grid. The state is built aside and enters the
// slot only when all of that has succeeded.
template <class Args, class Inputs, class Task, class Start>
HRESULT WeightedFunctionBase::BindWeighted(IUnknown* arguments, std::unique_ptr<WeightedBindState<Inputs, Task>>& slot,
                                           void (*prepare)(Args*, Inputs*), Start start) {
  ComPtr<Args> args;
  if (!arguments || FAILED(arguments->QueryInterface(uuidof<Args>(), args.put_void())) || !args) return E_INVALIDARG;
  // The old binding is dropped before the new one is tried, so after a failure the function is
  // unbound and does not go on serving old inputs. Arguments of the wrong kind are refused earlier
  // and leave the old binding in place.
  slot.reset();
  Unbind();
  std::unique_ptr<WeightedBindState<Inputs, Task>> state;
  try {
    state = std::make_unique<WeightedBindState<Inputs, Task>>();
    prepare(args.get(), &state->inputs);
  } catch (const WeightedFailure& f) {
    return f.hr;
  } catch (...) {
    return E_FAIL;
  }
  const auto [type, noData] = start(*state);
  // The list points into the state object. That holds because the state lives on the heap: moving
  // the unique_ptr into the slot does not move the task.
  state->list = {&state->task};
  LONG extentType = 0, cellsizeType = 1;
  args->get_ExtentType(&extentType);
  args->get_CellsizeType(&cellsizeType);
  HRESULT hr = BindGrid(state->inputs.rasters, extentType, cellsizeType, type, noData, arguments);
  if (FAILED(hr)) {
    Unbind();
    return hr;
  }
  slot = std::move(state);
  return hr;
}

template <class Inputs, class Task>
HRESULT WeightedFunctionBase::ReadBound(WeightedBindState<Inputs, Task>* state, IPnt* topLeft, IRaster* output,
                                        IPixelBlock* block) {
  // Covers a read before the first bind as well as one after a failed bind.
  if (!state || !bound_) return E_UNEXPECTED;
  return ReadBlocks(topLeft, output, block, state->inputs.rasters, &state->task, state->list);
}

HRESULT WeightedOverlayFunction::BindArguments(IUnknown* arguments) {
  // The task and the bound grid get the same pixel type and NoData, so what the task writes agrees
  // with what the output declares.
  return BindWeighted(arguments, state_, &PrepareInputs, [](auto& state) {
    auto& in = state.inputs;
    state.task.Init(0, 1, in.exclusionValue, in.noData, in.pixelType, in.weights, in.filters);
    return std::pair<rstPixelType, Variant>(in.pixelType, in.noData);
  });
}

HRESULT WeightedOverlayFunction::ReadPixelBlock(IPnt* topLeft, IRaster* output, IPixelBlock* block) {
  return ReadBound(state_.get(), topLeft, output, block);
}

// ---------------------------------------------------------------- weighted sum

WeightedSumFunction::WeightedSumFunction(IUnknown* outer) : WeightedFunctionBase(outer) {
  name_ = ModuleText(3504).c_str();
  description_ = ModuleText(3505).c_str();
  // The sum comes out in single precision whatever the inputs' types are, matching the type
  // BindArguments hands to the task.
  pixelType_ = PT_FLOAT;
}

HRESULT WeightedSumFunction::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WeightedSumFunction;
  return S_OK;
}

// The pattern is the smallest positive normal single-precision number, 2^-126 or about 1.18e-38,
// not a large negative one. Building it from its bits avoids decimal rounding, and memcpy is a
// defined way to reinterpret them.
Variant WeightedSumFunction::NoData() {
  const uint32_t bits = 0x00800000u;
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return Variant(f);
}

HRESULT WeightedSumFunction::CreateArguments(IUnknown** arguments) {
  if (!arguments) return E_POINTER;
  auto* a = new (std::nothrow) WeightedSumFunctionArguments(nullptr);
  if (!a) return E_OUTOFMEMORY;
  *arguments = a->NonDelegatingUnknown();
  return S_OK;
}

void WeightedSumFunction::PrepareInputs(IWeightedSumFunctionArguments* args, WeightedSumInputs* in) {
  ComPtr<IArray> rasters;
  ComPtr<IStringArray> fields;
  ComPtr<IDoubleArray> weights;
  args->get_Rasters(rasters.put());
  args->get_Fields(fields.put());
  args->get_Weights(weights.put());
  if (!rasters) Raise(E_INVALIDARG);
  const LONG n = CountOf(rasters.get());
  // Lists longer than the raster count are accepted and their surplus entries ignored.
  if (n <= 0 || CountOf(fields.get()) < n || CountOf(weights.get()) < n) Raise(E_INVALIDARG);
  in->rasters.assign(static_cast<size_t>(n), nullptr);
  in->weights.assign(static_cast<size_t>(n), 0.0);
  in->filters.assign(static_cast<size_t>(n), nullptr);
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IRaster> raster = OpenInput(rasters.get(), i);
    const std::wstring fieldName = StringAt(fields.get(), i);
    in->weights[static_cast<size_t>(i)] = DoubleAt(weights.get(), i);
    in->rasters[static_cast<size_t>(i)] = raster.As<IRaster2>();
    // The VALUE field means the cell's own value, so no table filter is made and the slot stays
    // null. Raster and weight are stored above this line so that the vectors keep in step.
    if (IsValueName(fieldName)) continue;
    ComPtr<IField> field;
    int32_t type = -1;
    if (FAILED(ResolveRasterField(raster.get(), fieldName, field.put(), &type))) Raise(E_FAIL);
    auto filter = std::make_shared<RasterTableFilter>();
    Check(filter->Bind(raster.get(), field.get()));
    Check(filter->InitFilter());
    // Works with the initialised filter, so it stays behind InitFilter. The overlay widens its
    // view by the scale instead, and does so before binding the filter.
    Check(WidenToFieldRange(raster.get(), filter.get()));
    in->filters[static_cast<size_t>(i)] = std::move(filter);
  }
}

HRESULT WeightedSumFunction::BindArguments(IUnknown* arguments) {
  // Unlike the overlay there is no exclusion value and the type is fixed, so only the weights and
  // filters are taken from the inputs.
  return BindWeighted(arguments, state_, &PrepareInputs, [](auto& state) {
    const Variant nd = NoData();
    state.task.Init(0, 1, nd, PT_FLOAT, state.inputs.weights, state.inputs.filters);
    return std::pair<rstPixelType, Variant>(PT_FLOAT, nd);
  });
}

HRESULT WeightedSumFunction::ReadPixelBlock(IPnt* topLeft, IRaster* output, IPixelBlock* block) {
  return ReadBound(state_.get(), topLeft, output, block);
}
