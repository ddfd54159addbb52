// The dependent-parameter updates and value checks, driven through Validate
// on tools made of the records each case needs; the parameters are read
// afterwards.
#include "tests/support/module_strings.h"
#include "tests/support/shared_data.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/reclass_values.h"
#include "platform/host/gp/table_description.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/data/pixel_type.h"
#include "platform/com/text.h"
#include "platform/toolwright/renderer.h"
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace quor::host;
using GPZUFunc::ParamRecord;
using quor::ComPtr;

// Copies keep whatever the data library writes away from the shared data.
std::wstring WideCopyOfSharedData(const std::string& name) {
  // Each byte of the path becomes one wide character, so the folder and the file name have to be
  // plain ASCII to come through unchanged.
  const std::string p = gpzu::test::CopyOfSharedData(name);
  return std::wstring(p.begin(), p.end());
}

// Both copies are made once, during static initialisation before the first test runs. The tests
// share them, so a test that changed a file's cells would change what later tests read.
const std::wstring kGeographicDem = WideCopyOfSharedData("jacksboro_dem.tif");
const std::wstring kProjectedDem = WideCopyOfSharedData("jacksboro_dem_utm16n.tif");

// A rebuilt remap reads the raster's cells.
const std::wstring& ProjectedDemCopy() { return kProjectedDem; }

// ---- host values standing in for the ones the host layer lacks

// A COM object over the listed interfaces; held through ComPtr from the start.
template <class... I>
class Fake : public I... {
 public:
  // Only the listed interface types are compared with the requested id. IUnknown is answered
  // through the first one, so each request for it returns the same pointer, as COM requires for
  // comparing identities. The reference is added only after a match, and a failed request leaves
  // the output null.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == uuidof<IUnknown>()) *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    ((riid == uuidof<I>() ? (void)(*ppv = static_cast<I*>(this)) : (void)0), ...);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because the object may be gone after the next line, and
    // reading refs_ then would touch freed memory.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Release deletes through this class, so the destructor has to be virtual for the vectors and
  // strings of the derived fakes to be destroyed.
  virtual ~Fake() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;
  // The count starts at zero, so the first holder brings it to one. A QueryInterface followed by
  // Release on an object that nobody holds yet would go from zero to one and back, and delete it.
  std::atomic<ULONG> refs_{0};
};

// The value part every stand-in shares: empty or not, a text.
template <class... I>
class FakeValue : public Fake<IGPValue, I...> {
 public:
  // The flag and the text are independent: Empty() sets the flag and leaves the text as it was.
  // Tests therefore read this flag to learn whether an update emptied the value.
  bool empty = false;
  std::wstring text = L"given";
  HRESULT get_DataType(IGPDataType** type) override {
    if (type) *type = nullptr;
    // A success code with a null type: the value answers the question but has no data type to
    // offer, so a caller has to look at the pointer as well as the result.
    return S_FALSE;
  }
  HRESULT Empty() override {
    empty = true;
    return S_OK;
  }
  // The one-line getters in these fakes share this form: a null output gives E_POINTER, otherwise
  // the comma expression stores the answer and then yields S_OK.
  HRESULT IsEmpty(VARIANT_BOOL* e) override { return e ? (*e = empty ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT GetAsText(BSTR* t) override {
    if (!t) return E_POINTER;
    *t = BString(text.c_str()).Detach();
    return S_OK;
  }
  // Writing by text is refused, so an update can change one of these values only through its own
  // interface, where the fake records the call.
  HRESULT SetAsText(BSTR) override { return E_NOTIMPL; }
};

// Interfaces with a get_Kind of their own meaning, kept apart.
template <class I>
struct KindOf : I {
  // Two neighborhood interfaces and the value access each declare get_Kind. Overriding it here and
  // forwarding to a function of another name lets one override serve both neighborhood interfaces,
  // while TextAccess keeps its own answer. A get_Kind written directly in Neighborhood would
  // replace all three.
  HRESULT get_Kind(int32_t* k) override { return k ? (*k = NeighborhoodKind(), S_OK) : E_POINTER; }
  virtual int32_t NeighborhoodKind() const = 0;
};
// A value of the host's neighborhood data type, whose values are texts.
struct TextAccess : IGPValueAccess {
  HRESULT get_Kind(int32_t* k) override { return k ? (*k = quorGPValueString, S_OK) : E_POINTER; }
  // The read succeeds but yields an empty variant, so code that asks this value for a number or a
  // string through a variant gets nothing to work with.
  HRESULT GetAsVariant(VARIANT* v) override { return v ? (v->vt = VT_EMPTY, S_OK) : E_POINTER; }
  HRESULT SetAsVariant(const VARIANT&) override { return E_NOTIMPL; }
};

// Part of the fields are answers that a test sets beforehand: kind, the check flag and code, the
// size with its units, and adaptAnswer. The others record what the update did: the cell size with
// its flag, and the calls to Adapt. The size is both, since SetSize overwrites it.
class Neighborhood final : public FakeValue<KindOf<IGPNeighborhoodValue>, KindOf<IGPNeighborhoodShape>, TextAccess> {
 public:
  int32_t kind = 1;
  VARIANT_BOOL checkFlag = VARIANT_FALSE;
  int32_t checkCode = 0;
  double size = 0.0;
  int32_t units = 1;
  // This is what Adapt reports back. The test that leaves it at 0 expects the parameter's altered
  // mark to be cleared.
  int32_t adaptAnswer = 0;
  VARIANT_BOOL cellSizeFlag = VARIANT_FALSE;
  // It starts at -1 so that a cell size of 0 written by the update can be told from no write at
  // all; one case expects exactly 0.
  double cellSize = -1.0;
  struct Adapted {
    double cell;
    bool withExtent;
  };
  // One entry is kept for each call to Adapt, in order, so a test can check how many calls came as
  // well as their arguments.
  std::vector<Adapted> adapted;
  std::vector<double> sizesSet;

  int32_t NeighborhoodKind() const override { return kind; }
  HRESULT get_Neighborhood(IUnknown** n) override { return n ? (*n = nullptr, S_FALSE) : E_POINTER; }
  HRESULT put_Kind(int32_t k) override { return kind = k, S_OK; }
  HRESULT GetDimensions(double* a, double* b, int32_t* u) override {
    if (a) *a = size;
    if (b) *b = size;
    if (u) *u = units;
    return S_OK;
  }
  HRESULT get_CheckFlag(VARIANT_BOOL* f) override { return f ? (*f = checkFlag, S_OK) : E_POINTER; }
  HRESULT get_CheckCode(int32_t* c) override { return c ? (*c = checkCode, S_OK) : E_POINTER; }
  HRESULT ReadSize(double* s, int32_t* u) override {
    if (s) *s = size;
    // The unit is written only when it differs from 1. For unit 1 the caller's variable keeps
    // whatever it held before, so the caller has to preset it.
    if (u && units != 1) *u = units;
    return S_OK;
  }
  HRESULT SetSize(double s, int32_t u) override {
    size = s, units = u;
    sizesSet.push_back(s);
    return S_OK;
  }
  HRESULT put_CellSizeFlag(VARIANT_BOOL f) override { return cellSizeFlag = f, S_OK; }
  HRESULT put_CellSize(double c) override { return cellSize = c, S_OK; }
  HRESULT Adapt(double c, IUnknown* extent, int32_t* result) override {
    // Only the presence of an extent is kept, not its coordinates. That is enough to tell the path
    // that looked at the points' extent from the one that only adapts the cell size.
    adapted.push_back({c, extent != nullptr});
    if (result) *result = adaptAnswer;
    return S_OK;
  }
  // IGPNeighborhoodShape
  HRESULT get_Width(double* w) override { return w ? (*w = size, S_OK) : E_POINTER; }
  HRESULT get_Height(double* h) override { return h ? (*h = size, S_OK) : E_POINTER; }
  HRESULT get_Units(int32_t* u) override { return u ? (*u = units, S_OK) : E_POINTER; }
  HRESULT put_Units(int32_t u) override { return units = u, S_OK; }
  // The second dimension is dropped and the call goes through SetSize, so both ways of setting a
  // size end in the same fields.
  HRESULT SetDimensions(double a, double, int32_t u) override { return SetSize(a, u); }
};

class TimeConfiguration final : public FakeValue<ITimeConfigurationKind, ITimeConfiguration> {
 public:
  int32_t kind = 1;
  bool valid = true;
  // Longitudes are appended rather than overwritten, so an empty list proves that none was set and
  // a longer one shows a repeated call.
  std::vector<double> longitudes;
  HRESULT get_Kind(int32_t* k) override { return k ? (*k = kind, S_OK) : E_POINTER; }
  HRESULT get_IsValid(VARIANT_BOOL* v) override { return v ? (*v = valid ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_Longitude(double l) override { return longitudes.push_back(l), S_OK; }
};

class Semivariogram final : public FakeValue<ISemivariogramCellSize> {
 public:
  // Keeps each cell size received, so a test can tell one delivery from none or from two.
  std::vector<double> received;
  HRESULT put_CellSize(double c) override { return received.push_back(c), S_OK; }
};

class Remap final : public FakeValue<IGPRemapValue, IGPRemapEntries> {
 public:
  // The entry count is what a case uses to make the remap look empty or filled. It is separate
  // from the inherited empty flag, which changes only when the update calls Empty().
  int32_t entries = 0;
  int32_t remapsSet = 0;
  HRESULT get_Remap(IUnknown** r) override { return r ? (*r = nullptr, S_FALSE) : E_POINTER; }
  HRESULT get_EntryCount(int32_t* c) override { return c ? (*c = entries, S_OK) : E_POINTER; }
  HRESULT HasNoData(VARIANT_BOOL* has, VARIANT_BOOL* unused) override {
    if (has) *has = VARIANT_FALSE;
    if (unused) *unused = VARIANT_FALSE;
    return S_OK;
  }
  // The call is counted and the new remap dropped. The entry count stays as the case set it, so a
  // rebuilt remap with no entries still reports none afterwards.
  HRESULT SetRemap(IUnknown*) override { return ++remapsSet, S_OK; }
};

class SearchRadius final : public FakeValue<IGPSearchRadius, IGPSearchRadiusValue> {
 public:
  int32_t kind = 1;
  double distance = 0.0;
  int32_t points = 12;
  struct Setting {
    double distance;
    int32_t points;
  };
  std::vector<Setting> settings;
  HRESULT get_Kind(int32_t* k) override { return k ? (*k = kind, S_OK) : E_POINTER; }
  HRESULT Set(double d, VARIANT count) override {
    // The count arrives as a variant. The -1 is the fallback for one that cannot be read as an
    // integer, so it cannot be taken for the 12 points the tests expect. The distance field is
    // left alone; only the list shows the new setting.
    settings.push_back({d, Variant(count).AsInt32(-1)});
    return S_OK;
  }
  HRESULT get_SearchRadius(IUnknown** r) override { return r ? (*r = nullptr, S_FALSE) : E_POINTER; }
  HRESULT Read(int32_t which, double* d, int32_t* c) override {
    // Only selector 1 is answered. Any other is an invalid argument and leaves both outputs
    // untouched.
    if (which != 1) return E_INVALIDARG;
    if (d) *d = distance;
    if (c) *c = points;
    return S_OK;
  }
};

// The neighborhood domain, noting what it was told.
class NeighborhoodDomain final : public Fake<IGPDomain, IGPNeighborhoodDomain> {
 public:
  std::vector<int32_t> allowed, removed;
  HRESULT MemberOf(IGPValue*, IGPMessage** m) override {
    // Any value is accepted, with an empty informative message whose reference passes to the
    // caller. The domain therefore never causes an error itself, and what a test sees comes from
    // the allow and remove calls.
    if (m) *m = MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach();
    return S_OK;
  }
  HRESULT get_Description(BSTR* t) override { return t ? (*t = BString(L"neighborhoods").Detach(), S_OK) : E_POINTER; }
  HRESULT AllowType(int32_t t) override { return allowed.push_back(t), S_OK; }
  HRESULT RemoveType(int32_t t) override { return removed.push_back(t), S_OK; }
};

template <class T>
struct Held {
  // The raw pointer gives access to the recorded fields and the ComPtr owns the object, so the
  // pointer is good only while value holds it. The order of the two members matters: value is
  // initialised from fake, and members are initialised in the order they are declared.
  T* fake = new T();
  ComPtr<IGPValue> value{static_cast<IGPValue*>(fake)};
  T* operator->() const { return fake; }
};

// ---- a tool of the records a case needs

ParamRecord Rec(uint32_t label, const CLSID* type, uint32_t deps, int32_t kind = 1) {
  // Builds the smallest record a case needs, with the remaining members zero. The label selects
  // the update under test, and the dependency mask has one bit for each parameter index: 0x3 names
  // parameters 0 and 1, 0x7 names 0 to 2. Kind 0 is a required parameter, and 2 is used for
  // derived outputs; the default of 1 lets a value be empty without an error.
  ParamRecord r{};
  r.name = L"p";
  r.labelId = label;
  r.type = kind;
  r.enabled = VARIANT_TRUE;
  r.dataTypeCLSID = type;
  r.dependencies = deps;
  return r;
}
ParamRecord RasterRec() { return Rec(3135, &CLSID_GPRasterLayerType, 0); }
ParamRecord NumberRec(uint32_t label, uint32_t deps) { return Rec(label, &CLSID_GPDoubleType, deps); }

class RecordTool final : public GPZUFuncBase {
 public:
  // The name is a real input of the tool, because several updates decide by it: the point
  // neighborhood defaults, the statistics lists and the output tables all give different results
  // for different names.
  RecordTool(const wchar_t* toolName, const std::vector<ParamRecord>& records) : GPZUFuncBase(nullptr) {
    Create(BString(toolName), kGPZUToolGuid, 3, nullptr);
    GPZUFuncBase::SetParamRecords(static_cast<int32_t>(records.size()), records.data());
  }
  const wchar_t* GetClassName() const override { return L"RecordTool"; }
  HRESULT GetCLSID(CLSID* clsid) override { return clsid ? (*clsid = CLSID{}, S_OK) : E_POINTER; }
  // These tests drive validation and the output descriptions only, so running the tool is not
  // implemented.
  HRESULT Execute(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages*) override { return E_NOTIMPL; }

  // The update argument of each band-count update.
  std::vector<VARIANT_BOOL> bandCountUpdates;
  HRESULT UpdateNumberOfBands(int32_t index, IArray* values, VARIANT_BOOL update) override {
    // The argument is noted before the call is passed on, so the real update still runs and the
    // record exists even when that update fails.
    bandCountUpdates.push_back(update);
    return GPZUFuncBase::UpdateNumberOfBands(index, values, update);
  }

  // Stands for the output coordinate system of the environment settings.
  ComPtr<ISpatialReference> outputSpatialReference;
  HRESULT ValidateEnvironment(IGPEnvironmentManager* env, IGPMessages* m, String* ws) override {
    // The base step runs first and its result is returned unchanged. The test's system is then put
    // over whatever that step left in the analysis environment. Cases that use it call Validate
    // with an environment.
    HRESULT hr = GPZUFuncBase::ValidateEnvironment(env, m, ws);
    if (outputSpatialReference && analysisEnvironment())
      analysisEnvironment()->putref_OutSpatialReference(outputSpatialReference.get());
    return hr;
  }
};

struct Harness {
  // This pointer does not own the tool; fn does. It gives the tests access to members that the
  // function interface does not offer, such as the records and the output environment.
  RecordTool* tool;
  ComPtr<IGPFunction> fn;
  ComPtr<IArray> params;
  ComPtr<IGPMessages> messages;
  HRESULT result = S_OK;

  explicit Harness(std::vector<ParamRecord> records, const wchar_t* toolName = L"Slope")
      : tool(new RecordTool(toolName, records)) {
    // The order matters. The query gives fn its own reference first, and only then is the one from
    // construction released. Released first, the tool would be destroyed before anyone held it.
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
    fn->get_ParameterInfo(params.put());
  }

  ComPtr<IGPParameter> Param(int32_t i) const {
    ComPtr<IUnknown> e;
    params->get_Element(i, e.put());
    return As<IGPParameter>(e.get());
  }
  ComPtr<IGPParameterEdit> Edit(int32_t i) const { return As<IGPParameterEdit>(Param(i).get()); }
  void Set(int32_t i, IGPValue* v, bool altered = false) const {
    // The value goes in before the mark, so the mark ends as the test asked for, whatever storing
    // a value does to it.
    Edit(i)->put_Value(v);
    Param(i)->put_Altered(altered ? VARIANT_TRUE : VARIANT_FALSE);
  }
  void SetText(int32_t i, const std::wstring& text, bool altered = false) const {
    ComPtr<IGPDataType> t;
    // The text is turned into a value of the parameter's own data type, so a path becomes a raster
    // layer or a table according to the record. To give a parameter a value of the wrong type, a
    // test has to call Set instead.
    Param(i)->get_DataType(t.put());
    auto v = MakeValue(t.get(), text.c_str());
    // A fatal assertion in a helper leaves only the helper. The test goes on with the parameter's
    // earlier value, so the failure reported here explains any that follow.
    ASSERT_TRUE(v) << std::string(text.begin(), text.end());
    Set(i, v.get(), altered);
  }
  void SetNumber(int32_t i, double d, bool altered = false) const { Set(i, MakeDoubleValue(d).get(), altered); }
  void SetEnabled(int32_t i, bool on) const { Edit(i)->put_Enabled(on ? VARIANT_TRUE : VARIANT_FALSE); }

  ComPtr<IGPValue> Value(int32_t i) const {
    ComPtr<IGPValue> v;
    Param(i)->get_Value(v.put());
    return v;
  }
  bool IsEmpty(int32_t i) const {
    auto v = Value(i);
    // Preset to true so that doubt counts as empty: a missing value, a failed query and any answer
    // other than VARIANT_FALSE all return true.
    VARIANT_BOOL e = VARIANT_TRUE;
    return !v || FAILED(v->IsEmpty(&e)) || e != VARIANT_FALSE;
  }
  double Number(int32_t i) const { return ValueVariant(Value(i).get()).AsDouble(); }
  bool Enabled(int32_t i) const {
    // Preset to false, so a failed call reads as disabled rather than as an undefined value.
    VARIANT_BOOL e = VARIANT_FALSE;
    Param(i)->get_Enabled(&e);
    return e != VARIANT_FALSE;
  }
  bool Altered(int32_t i) const {
    VARIANT_BOOL a = VARIANT_FALSE;
    Param(i)->get_Altered(&a);
    return a != VARIANT_FALSE;
  }

  // The output environment as an earlier step of the tool base left it.
  void SetOutputCellSize(double c) const {
    // This is written straight into the tool's output environment, so a case needs no environment
    // manager to have a cell size. Cases without a cell size skip the call rather than pass 0.
    Variant v(c);
    tool->outputEnvironment()->SetCellSize(quorRasterEnvValue, &v);
  }
  void SetOutputExtent(double w, double h) const {
    // The box starts at the origin, so its upper corner is also its width and height. The envelope
    // is made without a spatial reference.
    quor::data::Box box{0.0, 0.0, w, h, false};
    ComPtr<IEnvelope> e;
    ASSERT_EQ(quor::data::CreateEnvelope(box, nullptr, e.put()), S_OK);
    Variant extent(static_cast<IUnknown*>(e.get()));
    Variant missing;
    // An error variant holding 0x80020004 is the COM convention for an optional argument that was
    // left out. An empty variant would instead be an argument that was given.
    missing.vt = VT_ERROR;
    missing.scode = static_cast<SCODE>(0x80020004);
    ASSERT_EQ(tool->outputEnvironment()->SetExtent(quorRasterEnvValue, &extent, &missing), S_OK);
  }

  std::vector<MessageEvent> Validate(bool update, bool withEnvironment = false) {
    // Messages of an earlier run are dropped, so a test that validates the same harness twice
    // reads only the latest results.
    messages = nullptr;
    auto env = withEnvironment ? MakeEnvironmentManager() : nullptr;
    result = fn->Validate(params.get(), update ? VARIANT_TRUE : VARIANT_FALSE, env.get(), messages.put());
    // The tests use the list as one message for each parameter, in parameter order: list[1]
    // belongs to parameter 1, and a tool of seven records expects seven messages, good ones
    // included.
    return ReadMessages(messages.get());
  }
};

// NaN can stand for an empty value because zero and negative numbers are real inputs in these
// tables. It never compares equal, not even to itself, so each use has to go through std::isnan.
constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// ---- defaults from the output environment

// The band-count update of a principal-components count receives the
// validation's own update argument.
TEST(ValidateUpdates, BandCountUpdateGetsTheUpdateArgument) {
  // The whole vector is compared, so the test requires exactly one call in each run as well as the
  // right argument.
  for (bool update : {true, false}) {
    Harness h({RasterRec(), Rec(3185, &CLSID_GPLongType, 1)});
    h.SetText(0, L"x.tif");
    h.SetNumber(1, 2);
    h.Validate(update);
    EXPECT_EQ(h.tool->bandCountUpdates, std::vector<VARIANT_BOOL>{update ? VARIANT_TRUE : VARIANT_FALSE}) << update;
  }
}

TEST(ValidateUpdates, StepLengthFollowsHalfTheCellSize) {
  // Half of 30 is 15. A user's step stands only when it is above zero, so 7.5 is kept while 0 and
  // -2 are replaced. Without a cell size the value stays but its altered mark is still cleared, so
  // the mark can change when the number does not.
  struct Case {
    const char* what;
    double cell;  // 0: none
    double value;  // kEmpty: empty
    bool altered, update;
    double want;  // kEmpty: empty
    bool alteredAfter;
  } cases[] = {
      {"empty takes half the cell size", 30, kEmpty, false, true, 15, false},
      {"the user's step stands", 30, 7.5, true, true, 7.5, true},
      {"a user step of 0 is replaced", 30, 0, true, true, 15, false},
      {"a negative user step is replaced", 30, -2, true, true, 15, false},
      {"an unaltered value follows the cell size", 30, 7.5, false, true, 15, false},
      {"no cell size: value kept, mark cleared", 0, 0, true, true, 0, false},
      {"no cell size, empty: stays empty", 0, kEmpty, false, true, kEmpty, false},
      {"not updating: nothing", 30, kEmpty, false, false, kEmpty, false},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), NumberRec(3304, 0x1)});
    // A cell of 0 means that nothing is written to the environment, which is not the same as
    // writing a cell size of 0.
    if (c.cell > 0) h.SetOutputCellSize(c.cell);
    if (std::isnan(c.value))
      h.SetText(1, L"", c.altered);
    else
      h.SetNumber(1, c.value, c.altered);
    h.Validate(c.update);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(h.IsEmpty(1)) << c.what;
    } else {
      EXPECT_FALSE(h.IsEmpty(1)) << c.what;
      EXPECT_EQ(h.Number(1), c.want) << c.what;
    }
    EXPECT_EQ(h.Altered(1), c.alteredAfter) << c.what;
  }
}

TEST(ValidateUpdates, SemivariogramReceivesTheCellSizeWhenUpdating) {
  struct Case {
    const char* what;
    double cell;
    bool update;
    std::vector<double> received;
  } cases[] = {
      {"updating", 30, true, {30}},
      {"no cell size", 0, true, {}},
      {"not updating", 30, false, {}},
  };
  for (const auto& c : cases) {
    // The value sits in a parameter that depends on the first one, but the number it receives
    // comes from the output environment. The first parameter stays without a value in all three
    // cases.
    Harness h({NumberRec(3003, 0), Rec(3305, &GPZUFunc::CLSID_SemivariogramType, 0x1)});
    if (c.cell > 0) h.SetOutputCellSize(c.cell);
    Held<Semivariogram> s;
    // The parameter is marked as altered and the cell size is delivered all the same, so a user's
    // semivariogram does not stop the update and keeps its mark.
    h.Set(1, s.value.get(), true);
    h.Validate(c.update);
    EXPECT_EQ(s->received, c.received) << c.what;
    EXPECT_TRUE(h.Altered(1)) << c.what << ": the mark is not the update's";
  }
}

TEST(ValidateUpdates, MaximumThicknessIsTenCells) {
  // Ten cells of 30 make 300. A user value of 0 counts as unset, while 45 stands. Without an input
  // the value is emptied even though it is marked as altered, so the missing input weighs more
  // than the user's mark.
  struct Case {
    const char* what;
    bool input;
    double value;
    bool altered;
    double want;  // kEmpty: emptied
  } cases[] = {
      {"no user value", true, kEmpty, false, 300},
      {"a user value of 0 is replaced", true, 0, true, 300},
      {"a user value stands", true, 45, true, 45},
      {"removing the input empties the value", false, 45, true, kEmpty},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), NumberRec(3173, 0x1)});
    h.SetOutputCellSize(30);
    if (c.input) h.SetText(0, kProjectedDem);
    if (std::isnan(c.value))
      h.SetText(1, L"", c.altered);
    else
      h.SetNumber(1, c.value, c.altered);
    // The update argument is false and the default is still filled in. This update does not wait
    // for that argument, unlike the step length above.
    h.Validate(false);
    if (std::isnan(c.want))
      EXPECT_TRUE(h.IsEmpty(1)) << c.what;
    else
      EXPECT_EQ(h.Number(1), c.want) << c.what;
  }
}

TEST(ValidateUpdates, LineSearchRadiusIsAThirtiethOfTheExtent) {
  // The shorter side decides: 3000 / 30 = 100, where the longer one would give 200. A user radius
  // of 0 stands here, although the same 0 is replaced in the maximum thickness, so the two rules
  // cannot share one test for an unset value.
  struct Case {
    const char* what;
    bool extent;
    double value;
    bool altered;
    double want;
  } cases[] = {
      {"from the extent", true, kEmpty, false, 100},
      {"a user radius of 0 stands", true, 0, true, 0},
      {"an unaltered radius follows", true, 42, false, 100},
      {"no extent: unchanged", false, 42, false, 42},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), NumberRec(3005, 0x1)});
    if (c.extent) h.SetOutputExtent(6000, 3000);
    if (std::isnan(c.value))
      h.SetText(1, L"", c.altered);
    else
      h.SetNumber(1, c.value, c.altered);
    h.Validate(false);
    EXPECT_EQ(h.Number(1), c.want) << c.what;
  }
}

// ---- enabled states

TEST(ValidateUpdates, MaximumDistanceFollowsTheSourceCapacity) {
  // The same harness is validated twice, so the second run starts from the disabled state the
  // first one left. That shows the update switching the parameter back on, not merely leaving it
  // on.
  Harness h({NumberRec(3501, 0), NumberRec(3171, 0x1)});
  h.SetNumber(0, 5);
  h.SetNumber(1, 1000);
  h.Validate(false);
  EXPECT_FALSE(h.Enabled(1)) << "a capacity is given";
  h.SetText(0, L"");
  h.Validate(false);
  EXPECT_TRUE(h.Enabled(1)) << "the capacity was emptied";

  // Without a dependency the parameter is never switched.
  Harness e({NumberRec(3501, 0), NumberRec(3171, 0)});
  e.SetNumber(1, 1000);
  e.SetEnabled(1, false);
  e.Validate(false);
  EXPECT_FALSE(e.Enabled(1));
}

TEST(ValidateUpdates, APrioriFileFollowsTheWeighting) {
  // The keyword is matched without regard to case. An empty weighting is still a value and
  // disables the file, but a parameter with no value object leaves the state alone, which takes
  // two rows to show: one starting on and one starting off.
  struct Case {
    const wchar_t* weighting;  // null: no value at all
    bool enabledBefore, enabledAfter;
  } cases[] = {
      {L"file", false, true}, {L"FILE", false, true}, {L"EQUAL", true, false},
      {L"", true, false},     {nullptr, true, true},  {nullptr, false, false},
  };
  for (const auto& c : cases) {
    // Neither record names a dependency, so the link between the two does not come from the mask.
    Harness h({Rec(3020, &CLSID_GPStringType, 0), Rec(3021, &CLSID_DEFileType, 0)});
    if (c.weighting)
      h.SetText(0, c.weighting);
    else
      h.Set(0, nullptr);
    h.SetEnabled(1, c.enabledBefore);
    h.Validate(false);
    EXPECT_EQ(h.Enabled(1), c.enabledAfter) << (c.weighting ? std::string(c.weighting, c.weighting + wcslen(c.weighting)) : "none");
  }
}

TEST(ValidateUpdates, PathFactorFollowsItsRaster) {
  // Both labels obey the same rule. Each goes through three runs: no raster, a raster, and the
  // raster emptied again. The text is compared while enabled to show that switching leaves the
  // value alone.
  for (uint32_t label : {3355u, 3357u}) {
    Harness h({RasterRec(), Rec(label, &CLSID_GPStringType, 0x1)});
    h.SetText(1, L"BINARY 1 45");
    h.SetEnabled(1, false);
    h.Validate(false);
    EXPECT_FALSE(h.Enabled(1)) << label;
    h.SetText(0, kProjectedDem);
    h.Validate(false);
    EXPECT_TRUE(h.Enabled(1)) << label;
    EXPECT_EQ(ValueText(h.Value(1).get()), L"BINARY 1 45") << label;
    h.SetText(0, L"");
    h.Validate(false);
    EXPECT_FALSE(h.Enabled(1)) << label;
  }
}

enum class Sr { None, Geographic, Projected, Unknown };

ComPtr<ISpatialReference> MakeSr(Sr kind) {
  // For None the pointer stays null, and the tool then leaves the analysis environment as it is.
  // Unknown is different: an object exists but names no system. Code 4326 is WGS 84 in degrees,
  // and 32616 is UTM zone 16 north in metres.
  ComPtr<ISpatialReference> sr;
  switch (kind) {
    case Sr::None: break;
    case Sr::Geographic: quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put()); break;
    case Sr::Projected: quor::data::CreateSpatialReferenceFromEpsg(32616, sr.put()); break;
    case Sr::Unknown: quor::data::CreateUnknownSpatialReference(sr.put()); break;
  }
  return sr;
}

TEST(ValidateUpdates, CurvatureCorrectionNeedsAProjectedAnalysis) {
  // A known output system decides alone, so a projected output enables the option even over a
  // geographic surface or none. When the output system is absent or unknown the surface's own
  // system decides, and with no surface either the option is off.
  struct Case {
    const char* what;
    const std::wstring* surface;  // null: none
    Sr output;
    bool enabled;
  } cases[] = {
      {"projected surface, no output system", &kProjectedDem, Sr::None, true},
      {"projected surface, unknown output system", &kProjectedDem, Sr::Unknown, true},
      {"projected surface, geographic output", &kProjectedDem, Sr::Geographic, false},
      {"geographic surface, no output system", &kGeographicDem, Sr::None, false},
      {"no surface, no output system", nullptr, Sr::None, false},
      {"geographic surface, projected output", &kGeographicDem, Sr::Projected, true},
      {"no surface, projected output", nullptr, Sr::Projected, true},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), Rec(3016, &CLSID_GPStringType, 0), Rec(3045, &CLSID_GPBooleanType, 0x3)});
    if (c.surface) h.SetText(0, *c.surface);
    h.SetText(2, L"true");
    h.SetEnabled(2, !c.enabled);  // switched either way, back on too
    h.tool->outputSpatialReference = MakeSr(c.output);
    h.Validate(false, true);
    EXPECT_EQ(h.Enabled(2), c.enabled) << c.what;
  }
  // A mask naming other than two parameters leaves the state alone.
  Harness one({RasterRec(), Rec(3045, &CLSID_GPBooleanType, 0x1)});
  one.SetEnabled(1, false);
  one.SetText(0, kProjectedDem);
  one.Validate(false);
  EXPECT_FALSE(one.Enabled(1));
}

TEST(ValidateUpdates, RefractivityFollowsTheCurvatureCorrection) {
  // The third case holds the text "true" in a string value. It still disables the parameter,
  // because the correction has to be a boolean value and not just read like one.
  struct Case {
    const char* what;
    const wchar_t* curvature;  // the value of parameter 2
    bool boolean;
    bool enabled;
  } cases[] = {
      {"curvature on", L"true", true, true},
      {"curvature off", L"false", true, false},
      {"not a boolean", L"true", false, false},
  };
  for (const auto& c : cases) {
    // The mask 0x7 names the three parameters before this one, and the curvature correction is the
    // last of them, at index 2.
    Harness h({RasterRec(), Rec(3016, &CLSID_GPStringType, 0), Rec(3045, &CLSID_GPBooleanType, 0),
               NumberRec(3280, 0x7)});
    if (c.boolean)
      h.SetText(2, c.curvature);
    else
      h.Set(2, MakeStringValue(c.curvature).get());
    h.SetNumber(3, 0.13);
    h.SetEnabled(3, !c.enabled);
    h.Validate(false);
    EXPECT_EQ(h.Enabled(3), c.enabled) << c.what;
  }
}

TEST(ValidateUpdates, SolarIntervalsFollowTheTimeConfiguration) {
  // Kind 2 separates the two labels: it disables the day interval and enables the other one. Kinds
  // 1 and 3 give the same answer for both.
  struct Case {
    uint32_t label;
    int32_t kind;
    bool enabled;
  } cases[] = {
      {3425, 3, true}, {3425, 1, false}, {3425, 2, false},  // day interval: kind 3 only
      {3444, 1, false}, {3444, 2, true}, {3444, 3, true},   // each interval: any kind but 1
  };
  for (const auto& c : cases) {
    Harness h({Rec(3418, &GPZUFunc::CLSID_TimeConfigurationType, 0), Rec(c.label, &CLSID_GPStringType, 0x1)});
    Held<TimeConfiguration> t;
    t->kind = c.kind;
    h.Set(0, t.value.get());
    h.SetText(1, L"x");
    // Starts from the opposite state, so each row has to be switched by the update and cannot pass
    // by being left alone.
    h.SetEnabled(1, !c.enabled);
    h.Validate(false);
    EXPECT_EQ(h.Enabled(1), c.enabled) << c.label << " kind " << c.kind;
  }
  // A value that is no time configuration leaves the state as it was.
  Harness h({Rec(3418, &CLSID_GPStringType, 0), Rec(3425, &CLSID_GPStringType, 0x1)});
  h.SetText(0, L"whole year");
  h.SetEnabled(1, false);
  h.Validate(false);
  EXPECT_FALSE(h.Enabled(1));
}

// ---- z factor

TEST(ValidateUpdates, ZFactorFromTheAnalysisSpatialReference) {
  // The factor the raster-analysis library gives the geographic surface.
  double degreeZ = 0.0;
  {
    // The surface is opened through the tool code's own helper, and its extent and system go to
    // the library. The expected number is thus computed rather than written down, and the bounds
    // below check that it is plausible: a degree between 90 and 112 kilometres long.
    auto v = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), kGeographicDem.c_str());
    ComPtr<IUnknown> raster;
    ASSERT_EQ(GPZUFunc::RasterOfDataElement(v.get(), raster.put()), S_OK);
    auto g = As<IGeoDataset>(raster.get());
    ComPtr<IEnvelope> e;
    ComPtr<ISpatialReference> sr;
    g->get_Extent(e.put());
    g->get_SpatialReference(sr.put());
    ASSERT_EQ(GEOUTIL_ComputeSpatialReferenceZFactor(sr.get(), e.get(), &degreeZ), S_OK);
    // About a metre in degrees at the surface's latitude.
    EXPECT_GT(degreeZ, 1.0 / 112000.0);
    EXPECT_LT(degreeZ, 1.0 / 90000.0);
  }
  // The value is computed when it is not the user's, even if a number is already there: 2.5
  // unaltered becomes 1. The last two rows both stay empty but differ in the mark: contour clears
  // it, while a tool with no system to go by returns before touching it.
  struct Case {
    const char* what;
    uint32_t label;
    const std::wstring* surface;
    Sr output;
    double value;
    bool altered;
    double want;  // kEmpty: stays empty
    bool warning, alteredAfter;
  } cases[] = {
      {"projected surface", 3342, &kProjectedDem, Sr::None, kEmpty, false, 1.0, false, false},
      {"geographic surface without z units warns", 3342, &kGeographicDem, Sr::None, kEmpty, false, degreeZ, true,
       false},
      {"a projected output system decides", 3342, &kGeographicDem, Sr::Projected, kEmpty, false, 1.0, false, false},
      {"the user's z factor stands", 3342, &kGeographicDem, Sr::None, 2.5, true, 2.5, false, true},
      {"an unaltered z factor is recomputed", 3342, &kProjectedDem, Sr::None, 2.5, false, 1.0, false, false},
      {"contour: never computed, mark cleared", 3343, &kGeographicDem, Sr::None, kEmpty, true, kEmpty, false, false},
      {"no surface, no output system: nothing", 3342, nullptr, Sr::None, kEmpty, true, kEmpty, false, true},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), NumberRec(c.label, 0x1)});
    if (c.surface) h.SetText(0, *c.surface);
    if (std::isnan(c.value))
      h.SetText(1, L"", c.altered);
    else
      h.SetNumber(1, c.value, c.altered);
    h.tool->outputSpatialReference = MakeSr(c.output);
    auto list = h.Validate(false, true);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(h.IsEmpty(1)) << c.what;
    } else {
      ASSERT_FALSE(h.IsEmpty(1)) << c.what;
      // The tolerance is relative, because the expected values range from about 0.00001 for
      // degrees to 2.5. A fixed tolerance would be too loose for the small ones.
      EXPECT_NEAR(h.Number(1), c.want, std::abs(c.want) * 1e-12) << c.what;
    }
    // Checked before list[1] is read. The warning belongs to the z factor parameter, and a warning
    // must not turn into an error.
    ASSERT_GE(list.size(), 2u) << c.what;
    EXPECT_EQ(list[1].type == quorGPMessageTypeWarning, c.warning) << c.what;
    EXPECT_NE(list[1].type, quorGPMessageTypeError) << c.what;
    EXPECT_EQ(h.Altered(1), c.alteredAfter) << c.what;
  }
}

// ---- neighborhood defaults and checks

TEST(ValidateUpdates, PointNeighborhoodDefaults) {
  // The points' extent: the projected surface stands for them.
  double side = 0.0;
  {
    auto v = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), kProjectedDem.c_str());
    ComPtr<IUnknown> raster;
    ASSERT_EQ(GPZUFunc::RasterOfDataElement(v.get(), raster.put()), S_OK);
    ComPtr<IEnvelope> e;
    As<IGeoDataset>(raster.get())->get_Extent(e.put());
    auto box = quor::data::BoxOf(e.get());
    // The expected side is a thirtieth of the shorter side of the surface's extent, worked out
    // from the file so that no size has to be written here.
    side = std::min(box.Width(), box.Height()) / 30.0;
  }
  // The size is computed only for PointDensity with kind 2 and a size of 0 in unit 1. A size of 0
  // in unit 3 stays 0 but is still adapted with the extent, and a user size of 250 is not adapted
  // at all. Other tools and kinds adapt without an extent.
  struct Case {
    const char* what;
    const wchar_t* tool;
    int32_t kind;
    double size;
    int32_t units;
    bool altered;
    double cell;  // the cell_size parameter
    double wantSize;
    bool wantFlag;
    std::vector<bool> adaptsWithExtent;
  } cases[] = {
      {"point density, kind 2, no size: a thirtieth of the extent", L"PointDensity", 2, 0, 1, false, 10, side, true,
       {true}},
      {"point density, a user size stands", L"PointDensity", 2, 250, 1, true, 10, 250, true, {}},
      {"point density, a user size of 0 in unit 1 is recomputed", L"PointDensity", 2, 0, 1, true, 10, side, true,
       {true}},
      {"point density, a user size of 0 in another unit stays", L"PointDensity", 2, 0, 3, true, 10, 0, true, {true}},
      {"point density, other kinds only adapt", L"PointDensity", 1, 0, 1, false, 10, 0, true, {false}},
      {"point statistics only adapts", L"PointStatistics", 2, 0, 1, false, 10, 0, true, {false}},
      {"no cell size: flag off", L"PointStatistics", 2, 0, 1, false, 0, 0, false, {false}},
      {"kinds 5 and 6 have no cell-size flag", L"PointStatistics", 5, 0, 1, false, 10, 0, false, {false}},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), Rec(3180, &GPZUFunc::CLSID_NeighborhoodType, 0x1), NumberRec(3004, 0)}, c.tool);
    h.SetText(0, kProjectedDem);
    Held<Neighborhood> n;
    n->kind = c.kind;
    n->size = c.size;
    n->units = c.units;
    n->adaptAnswer = 1;
    h.Set(1, n.value.get(), c.altered);
    // The third parameter supplies the cell size. A cell of 0 is written here as a real number,
    // and the neighborhood is then expected to receive 0 with its flag off.
    h.SetNumber(2, c.cell);
    h.Validate(false);
    // The size is read from the fake itself, so this covers a computed size as well as one that
    // was to be left alone.
    EXPECT_NEAR(n->size, c.wantSize, 1e-9) << c.what;
    EXPECT_EQ(n->cellSizeFlag != VARIANT_FALSE, c.wantFlag) << c.what;
    EXPECT_EQ(n->cellSize, c.cell) << c.what;
    std::vector<bool> adapts;
    for (auto& a : n->adapted) {
      adapts.push_back(a.withExtent);
      EXPECT_EQ(a.cell, c.cell) << c.what;
    }
    EXPECT_EQ(adapts, c.adaptsWithExtent) << c.what;
  }
}

TEST(ValidateUpdates, NeighborhoodAdaptedToTheOutputCellSizeClearsTheMark) {
  // No cell_size parameter: the output environment's cell size is used.
  Harness h({RasterRec(), Rec(3180, &GPZUFunc::CLSID_NeighborhoodType, 0x1)}, L"PointStatistics");
  h.SetOutputCellSize(25);
  Held<Neighborhood> n;
  // With the answer 0 from Adapt the mark set on the next line has to be gone after validation.
  // The value is the same object throughout; only its cell size, flag and mark change.
  n->adaptAnswer = 0;
  h.Set(1, n.value.get(), true);
  h.Validate(false);
  EXPECT_EQ(n->cellSize, 25.0);
  EXPECT_NE(n->cellSizeFlag, VARIANT_FALSE);
  EXPECT_FALSE(h.Altered(1));
}

TEST(ValidateChecks, NeighborhoodValue) {
  // The code counts only while the flag is set: -6 is an error with it and good without it. Codes
  // outside -6 to -1 are good too, so -7 passes.
  struct Case {
    VARIANT_BOOL flag;
    int32_t code;
    int32_t message;  // 0: good
  } cases[] = {
      {VARIANT_TRUE, -6, 10333}, {VARIANT_TRUE, -5, 10308}, {VARIANT_TRUE, -4, 10176}, {VARIANT_TRUE, -3, 10176},
      {VARIANT_TRUE, -2, 10146}, {VARIANT_TRUE, -1, 10143}, {VARIANT_TRUE, 0, 0},      {VARIANT_TRUE, 2, 0},
      {VARIANT_TRUE, -7, 0},     {VARIANT_FALSE, -6, 0},
  };
  for (const auto& c : cases) {
    Harness h({Rec(3180, &GPZUFunc::CLSID_NeighborhoodType, 0)});
    Held<Neighborhood> n;
    n->checkFlag = c.flag;
    n->checkCode = c.code;
    h.Set(0, n.value.get());
    auto list = h.Validate(false);
    ASSERT_EQ(list.size(), 1u);
    if (c.message) {
      EXPECT_EQ(list[0].type, quorGPMessageTypeError) << c.code;
      EXPECT_EQ(list[0].code, c.message) << c.code << std::string(list[0].text.begin(), list[0].text.end());
      // An error in any of these single-parameter tools shows in two places: the message, and
      // S_FALSE as the result of Validate, which is still a success code to SUCCEEDED.
      EXPECT_EQ(h.result, S_FALSE);
    } else {
      EXPECT_NE(list[0].type, quorGPMessageTypeError) << c.code;
      EXPECT_EQ(h.result, S_OK);
    }
  }
  // A value that is no neighborhood at all.
  Harness h({Rec(3180, &GPZUFunc::CLSID_NeighborhoodType, 0)});
  // The text reads like a neighborhood, but the value does not offer the interface. It gets
  // message 10146, the same one as check code -2.
  h.Set(0, MakeStringValue(L"Rectangle 3 3 CELL").get());
  auto list = h.Validate(false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, 10146);
}

TEST(ValidateChecks, TimeConfiguration) {
  // Two different errors: 10390 for a configuration that calls itself invalid, and 10389 for a
  // value that is no configuration. In the last row the valid member plays no part, because the
  // fake is never put into the tool.
  struct Case {
    bool configuration, valid;
    int32_t message;
  } cases[] = {{true, true, 0}, {true, false, 10390}, {false, true, 10389}};
  for (const auto& c : cases) {
    Harness h({Rec(3418, &GPZUFunc::CLSID_TimeConfigurationType, 0)});
    Held<TimeConfiguration> t;
    t->valid = c.valid;
    if (c.configuration)
      h.Set(0, t.value.get());
    else
      h.Set(0, MakeStringValue(L"WithinDay 2024 1 0 24").get());
    auto list = h.Validate(false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type == quorGPMessageTypeError, c.message != 0) << c.message;
    if (c.message) {
      EXPECT_EQ(list[0].code, c.message);
    }
    EXPECT_EQ(h.result, c.message ? S_FALSE : S_OK);
  }
}

// ---- the remap follows its raster and field

TEST(ValidateUpdates, RemapFollowsRasterAndField) {
  // A rebuild caused by the field alone leaves the remap's altered mark set. An altered remap with
  // no entries takes two validations: the first only clears the mark, and the next one then meets
  // the empty, unaltered state of the row below and rebuilds.
  struct Case {
    const char* what;
    bool rasterAltered, fieldAltered, remapAltered;
    int32_t entries;
    bool rebuilt, remapAlteredAfter;
  } cases[] = {
      {"first raster", true, false, false, 0, true, false},
      {"only the field changed after an edit", false, true, true, 3, true, true},
      {"raster and field changed after an edit", true, true, true, 3, false, true},
      {"altered and emptied: mark cleared, not rebuilt yet", false, false, true, 0, false, false},
      {"empty and not altered", false, false, false, 0, true, false},
      {"nothing changed", false, false, false, 3, false, false},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), Rec(3283, &CLSID_GPStringType, 0), Rec(3284, &GPZUFunc::CLSID_RemapType, 0x3)});
    // The raster has to be a real file here, since a rebuild derives its classes from the cells.
    h.SetText(0, ProjectedDemCopy(), c.rasterAltered);
    h.SetText(1, L"Value", c.fieldAltered);
    Held<Remap> m;
    m->entries = c.entries;
    h.Set(2, m.value.get(), c.remapAltered);
    h.Validate(true);
    EXPECT_EQ(m->remapsSet > 0, c.rebuilt) << c.what;
    // The marks of the raster and the field are used up by each validation. If they stayed set,
    // the next run would take the same change for a new one and rebuild again.
    EXPECT_FALSE(h.Altered(0)) << c.what;
    EXPECT_FALSE(h.Altered(1)) << c.what;
    EXPECT_EQ(h.Altered(2), c.remapAlteredAfter) << c.what;
    // Even the rows with no entries must not be emptied by the update; emptying is for a missing
    // raster.
    EXPECT_FALSE(m->empty) << c.what;
  }
}

TEST(ValidateUpdates, RemapWithoutRasterOrWithAFaultyField) {
  // No raster yet: host message 10474, the remap is emptied.
  {
    Harness h({RasterRec(), Rec(3283, &CLSID_GPStringType, 0), Rec(3284, &GPZUFunc::CLSID_RemapType, 0x3)});
    h.SetText(1, L"Value");
    Held<Remap> m;
    h.Set(2, m.value.get());
    auto list = h.Validate(true);
    // Checked before list[2], the remap's own message, is read.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].type, quorGPMessageTypeError);
    EXPECT_EQ(list[2].code, 10474);
    EXPECT_TRUE(m->empty);
    EXPECT_EQ(h.result, S_FALSE);
  }
  // The field is wrong (required and empty): the remap stays as it is.
  {
    // The last argument makes the field required, so its empty text is an error. The update of the
    // remap then stops before it looks at the raster, which is why the raster's mark is still set
    // at the end.
    Harness h({RasterRec(), Rec(3283, &CLSID_GPStringType, 0, 0), Rec(3284, &GPZUFunc::CLSID_RemapType, 0x3)});
    h.SetText(0, kProjectedDem, true);
    h.SetText(1, L"");
    Held<Remap> m;
    h.Set(2, m.value.get());
    auto list = h.Validate(true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].type, quorGPMessageTypeError);
    EXPECT_NE(list[2].type, quorGPMessageTypeError);
    EXPECT_EQ(m->remapsSet, 0);
    EXPECT_FALSE(m->empty);
    EXPECT_TRUE(h.Altered(0)) << "nothing was looked at";
  }
}

// ---- the updates that come with their tools

TEST(ValidateUpdates, AreaUnitsFollowTheInputsLinearUnit) {
  // A missing input resets even units the user chose, while a new projected input respects them.
  // An unchanged input leaves both the keyword and the disabled state alone, so the update acts on
  // the input's altered mark and not on its mere presence.
  struct Case {
    const char* what;
    const std::wstring* input;  // null: none
    bool inputAltered;
    const wchar_t* units;
    bool unitsAltered, enabledBefore;
    const wchar_t* want;
    bool enabled;
  } cases[] = {
      {"no input: reset and disabled", nullptr, false, L"SQUARE_MILES", true, true, L"SQUARE_MAP_UNITS", false},
      {"a new projected input sets the keyword", &kProjectedDem, true, L"SQUARE_MAP_UNITS", false, false,
       L"SQUARE_KILOMETERS", true},
      {"the user's units stand", &kProjectedDem, true, L"SQUARE_MILES", true, false, L"SQUARE_MILES", true},
      {"an unchanged input changes nothing", &kProjectedDem, false, L"SQUARE_MILES", false, false, L"SQUARE_MILES",
       false},
      {"an input without a linear unit disables", &kGeographicDem, true, L"SQUARE_MILES", false, true,
       L"SQUARE_MAP_UNITS", false},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), Rec(3026, &CLSID_GPStringType, 0x1)});
    if (c.input) h.SetText(0, *c.input, c.inputAltered);
    h.SetText(1, c.units, c.unitsAltered);
    h.SetEnabled(1, c.enabledBefore);
    h.Validate(false);
    EXPECT_EQ(ValueText(h.Value(1).get()), c.want) << c.what;
    EXPECT_EQ(h.Enabled(1), c.enabled) << c.what;
  }
}

TEST(ValidateUpdates, InterpolationSearchRadiusIsFiveCells) {
  // Five cells of 10 make 50. Only a radius of kind 1 with a distance of 0 is filled in; a
  // distance of 30 stands, and without a cell size or the update argument nothing is set.
  struct Case {
    const char* what;
    int32_t kind;
    double distance;
    bool cell, update;
    bool set;
  } cases[] = {
      {"unset distance: five cells, count kept", 1, 0, true, true, true},
      {"a distance stands", 1, 30, true, true, false},
      {"kind 2 is never touched", 2, 0, true, true, false},
      {"no cell size", 1, 0, false, true, false},
      {"not updating", 1, 0, true, false, false},
  };
  for (const auto& c : cases) {
    Harness h({Rec(3203, &GPZUFunc::CLSID_AnalysisCellSizeType, 0),
               Rec(3274, &GPZUFunc::CLSID_InterpolationRadiusType, 0x1)});
    // The cell size comes from the first parameter here and not from the output environment, which
    // this test never sets.
    if (c.cell) h.SetText(0, L"10");
    Held<SearchRadius> r;
    r->kind = c.kind;
    r->distance = c.distance;
    h.Set(1, r.value.get());
    h.Validate(c.update);
    // Asserted first, because the checks below read the first setting. The 12 points are the
    // fake's own count, handed back unchanged with the new distance.
    ASSERT_EQ(r->settings.size(), c.set ? 1u : 0u) << c.what;
    if (c.set) {
      EXPECT_EQ(r->settings[0].distance, 50.0) << c.what;
      EXPECT_EQ(r->settings[0].points, 12) << c.what;
    }
  }
}

TEST(ValidateUpdates, NeighborhoodTypesFollowTheStatistic) {
  // The same statistic can go opposite ways in the two tools: MEDIAN removes type 6 in
  // FocalStatistics and allows it in BlockStatistics. The tool name is matched without regard to
  // case.
  struct Case {
    const wchar_t* tool;
    const wchar_t* statistic;
    bool allowed;
  } cases[] = {
      {L"FocalStatistics", L"MEAN", true},     {L"FocalStatistics", L"STD", true},
      {L"FocalStatistics", L"SUM", true},      {L"FocalStatistics", L"MEDIAN", false},
      {L"FocalStatistics", L"MAJORITY", false}, {L"BlockStatistics", L"MEDIAN", true},
      {L"blockstatistics", L"MINORITY", true}, {L"BlockStatistics", L"RANGE", false},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), Rec(3179, &GPZUFunc::CLSID_NeighborhoodType, 0x1), Rec(3303, &CLSID_GPStringType, 0)},
              c.tool);
    auto* domain = new NeighborhoodDomain();
    ComPtr<IGPDomain> held(static_cast<IGPDomain*>(domain));
    auto& record = h.tool->records()[1];
    // The record holds a plain pointer that owns a reference, so the old domain is released before
    // it is replaced. The copy that is detached on the next line gives the record a reference of
    // its own, while held keeps the fake alive for the checks below.
    if (record.domain) record.domain->Release();
    record.domain = ComPtr<IGPDomain>(held).Detach();
    Held<Neighborhood> n;
    h.Set(1, n.value.get());
    h.SetText(2, c.statistic);
    h.Validate(false);
    std::string what = std::string(c.statistic, c.statistic + wcslen(c.statistic));
    // Both lists are compared whole, so exactly one call is expected, of the right sort, and none
    // of the other.
    EXPECT_EQ(domain->allowed, c.allowed ? std::vector<int32_t>{6} : std::vector<int32_t>{}) << what;
    EXPECT_EQ(domain->removed, c.allowed ? std::vector<int32_t>{} : std::vector<int32_t>{6}) << what;
    ComPtr<IGPDomain> set;
    h.Param(1)->get_Domain(set.put());
    // Compares pointers: the parameter has to show the very domain that was changed, or the user
    // would not see the new choice of types.
    EXPECT_EQ(set.get(), static_cast<IGPDomain*>(domain)) << what;
  }
  // No statistics parameter: the domain is not touched.
  Harness h({RasterRec(), Rec(3179, &GPZUFunc::CLSID_NeighborhoodType, 0x1)}, L"FocalStatistics");
  auto* domain = new NeighborhoodDomain();
  ComPtr<IGPDomain> held(static_cast<IGPDomain*>(domain));
  auto& record = h.tool->records()[1];
  if (record.domain) record.domain->Release();
  record.domain = ComPtr<IGPDomain>(held).Detach();
  Held<Neighborhood> n;
  h.Set(1, n.value.get());
  h.Validate(false);
  // The fake starts with both lists empty, so this proves that neither call was made.
  EXPECT_TRUE(domain->allowed.empty() && domain->removed.empty());
}

TEST(ValidateUpdates, DerivedOutputTakesItsInputsValue) {
  ParamRecord out = Rec(3232, &CLSID_DERasterDatasetType, 0, 2);
  // A derived parameter is filled by the tool, and the direction marks it as an output. Both are
  // needed for the record to describe an output that copies its input.
  out.direction = 1;
  Harness h({RasterRec(), out});
  h.SetText(0, kProjectedDem);
  h.Validate(false);
  EXPECT_EQ(ValueText(h.Value(1).get()), kProjectedDem);
  // The input emptied: so is the output.
  h.SetText(0, L"");
  h.Validate(false);
  EXPECT_TRUE(h.IsEmpty(1));
  // A number output cannot take a path: it stays as it was.
  ParamRecord count = Rec(3233, &CLSID_GPDoubleType, 0, 2);
  count.direction = 1;
  Harness n({RasterRec(), count});
  // The path has no reading as a number. The earlier 7 has to survive, so a failed copy must not
  // empty the output first.
  n.SetText(0, kProjectedDem);
  n.SetNumber(1, 7);
  n.Validate(false);
  EXPECT_EQ(n.Number(1), 7.0);
}

// ---- field parameters filled from the table they name a field of

// A memory table of the named integer fields (after its object id field).
std::wstring MemoryTable(const std::string& name, const std::vector<std::string>& fields) {
  ComPtr<ITable> existing;  // made by an earlier repetition of the test
  // A table that already exists is returned without comparing its fields, so each name must go
  // with one list of fields throughout this program.
  if (SUCCEEDED(quor::data::OpenTable("memory/" + name, existing.put())) && existing)
    return L"memory/" + std::wstring(name.begin(), name.end());
  ComPtr<IWorkspace> ws;
  std::string inner;
  EXPECT_EQ(quor::data::OpenWorkspaceOfPath("memory/" + name, ws.put(), &inner), S_OK);
  ComPtr<IFieldsEdit> edit;
  quor::data::CreateFields(edit.put());
  ComPtr<IField> f;
  // Type 6 is the object id and type 1 the integer type used for the named fields. The id goes in
  // first, so it is the first field a search through the table meets.
  quor::data::CreateField("OBJECTID", 6, f.put());
  edit->AddField(f.get());
  for (const auto& n : fields) {
    f = nullptr;
    quor::data::CreateField(n, 1, f.put());
    edit->AddField(f.get());
  }
  ComPtr<ITable> table;
  auto fw = As<IFeatureWorkspace>(ws.get());
  EXPECT_TRUE(fw);
  // The expectation above records a failure but does not stop the helper, so the pointer is tested
  // again before it is used.
  if (fw) {
    EXPECT_EQ(fw->CreateTable(BString(std::wstring(inner.begin(), inner.end()).c_str()), edit.get(), nullptr, nullptr,
                              nullptr, table.put()),
              S_OK);
  }
  return L"memory/" + std::wstring(name.begin(), name.end());
}

// The name the store gave the object id field.
std::wstring OidFieldName(const std::wstring& path) {
  ComPtr<ITable> table;
  EXPECT_EQ(quor::data::OpenTable(std::string(path.begin(), path.end()), table.put()), S_OK);
  // The store is asked for the name because it need not keep the one given at creation. Tests that
  // expect the object id field compare with this answer and not with a fixed text.
  BString name;
  if (table) table->get_OIDFieldName(name.put());
  return std::wstring(name.view());
}

TEST(ValidateUpdates, ReclassTableFieldsPreferTheirNames) {
  const auto full = MemoryTable("remap_full", {"FROM", "TO", "OUT"});
  const auto noTo = MemoryTable("remap_no_to", {"LOW", "FROM", "OUT"});
  // The cases keep only a pointer into this string, so it has to outlive the table below.
  const auto oid = OidFieldName(noTo);
  // The label decides which name is looked for. A value is replaced only if it is not empty and
  // not the user's, hence the starting text "x". A missing table empties an unaltered field, and a
  // table without the name falls back to its first field, here the object id.
  struct Case {
    const char* what;
    const std::wstring* table;  // null: none
    uint32_t label;
    const wchar_t* value;       // the field value before
    bool altered;
    const wchar_t* want;        // empty: emptied
  } cases[] = {
      {"from", &full, 3066, L"x", false, L"FROM"},
      {"to", &full, 3309, L"x", false, L"TO"},
      {"out", &full, 3260, L"x", false, L"OUT"},
      {"no TO: the first field the domain takes", &noTo, 3309, L"x", false, oid.c_str()},
      {"the user's field stands", &full, 3066, L"OUT", true, L"OUT"},
      {"an empty field is left", &full, 3066, L"", false, L""},
      {"no table: emptied", nullptr, 3260, L"OUT", false, L""},
      {"no table, the user's field stands", nullptr, 3260, L"OUT", true, L"OUT"},
  };
  for (const auto& c : cases) {
    Harness h({Rec(3300, &CLSID_DETableType, 0), Rec(c.label, &GPZUFunc::CLSID_FieldType, 0x1)});
    if (c.table) h.SetText(0, *c.table);
    h.SetText(1, c.value, c.altered);
    h.Validate(false);
    if (*c.want)
      EXPECT_EQ(ValueText(h.Value(1).get()), c.want) << c.what;
    else
      EXPECT_TRUE(h.IsEmpty(1)) << c.what;
  }
}

TEST(ValidateUpdates, UniqueIdFieldOfTheLocationData) {
  const auto points = MemoryTable("sample_points", {"ZONE"});
  const auto oid = OidFieldName(points);
  // An empty field is filled in here, unlike in the reclass table above. Without location data the
  // old value stays and only its mark is cleared, while a user's field keeps both.
  struct Case {
    const char* what;
    const std::wstring* location;
    const wchar_t* value;
    bool altered;
    const wchar_t* want;
    bool alteredAfter;
  } cases[] = {
      {"features: the object id field", &points, L"", false, oid.c_str(), false},
      {"a raster: VALUE", &kProjectedDem, L"", false, L"VALUE", false},
      {"the user's field stands", &points, L"ZONE", true, L"ZONE", true},
      {"an unaltered field is derived again", &points, L"ZONE", false, oid.c_str(), false},
      {"no location data: unchanged, mark cleared", nullptr, L"ZONE", false, L"ZONE", false},
  };
  for (const auto& c : cases) {
    Harness h({Rec(3300, &CLSID_DETableType, 0), Rec(3092, &GPZUFunc::CLSID_FieldType, 0x1)});
    if (c.location) h.SetText(0, *c.location);
    h.SetText(1, c.value, c.altered);
    h.Validate(false);
    EXPECT_EQ(ValueText(h.Value(1).get()), c.want) << c.what;
    EXPECT_EQ(h.Altered(1), c.alteredAfter) << c.what;
  }
}

// ---- solar tools and the sample tool

TEST(ValidateUpdates, SolarLocationFromANewSurface) {
  // The centre of the geographic surface.
  double lat = 0.0, lon = 0.0;
  {
    auto v = MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), kGeographicDem.c_str());
    ComPtr<IUnknown> raster;
    ASSERT_EQ(GPZUFunc::RasterOfDataElement(v.get(), raster.put()), S_OK);
    ComPtr<IEnvelope> e;
    As<IGeoDataset>(raster.get())->get_Extent(e.put());
    auto box = quor::data::BoxOf(e.get());
    // The surface is in degrees, so the middle of its extent is directly the latitude and
    // longitude that the update has to produce.
    lat = (box.ymin + box.ymax) / 2.0;
    lon = (box.xmin + box.xmax) / 2.0;
  }
  // The surface counts only when its altered mark is set. Otherwise an empty latitude becomes 45
  // and no longitude is written. The user's latitude of 12 stands, but the longitude is refreshed
  // beside it, as it belongs to the time configuration.
  struct Case {
    const char* what;
    bool surface, surfaceAltered;
    double latitude;  // kEmpty: empty
    bool latitudeAltered;
    double wantLatitude;
    std::vector<double> longitudes;
  } cases[] = {
      {"a new surface places both", true, true, kEmpty, false, lat, {lon}},
      {"no surface: the placeholder latitude, no longitude", false, false, kEmpty, false, 45.0, {}},
      {"a surface not changed now", true, false, kEmpty, false, 45.0, {}},
      {"the user's latitude stands; the longitude is refreshed", true, true, 12.0, true, 12.0, {lon}},
  };
  for (const auto& c : cases) {
    Harness h({RasterRec(), NumberRec(3416, 0x1), Rec(3418, &GPZUFunc::CLSID_TimeConfigurationType, 0x1)});
    if (c.surface) h.SetText(0, kGeographicDem, c.surfaceAltered);
    if (std::isnan(c.latitude))
      h.SetText(1, L"", c.latitudeAltered);
    else
      h.SetNumber(1, c.latitude, c.latitudeAltered);
    Held<TimeConfiguration> t;
    // The configuration starts altered, and each row expects the mark to be cleared, even those
    // where no longitude was set.
    h.Set(2, t.value.get(), true);
    h.Validate(false);
    EXPECT_NEAR(h.Number(1), c.wantLatitude, 1e-9) << c.what;
    ASSERT_EQ(t->longitudes.size(), c.longitudes.size()) << c.what;
    for (size_t i = 0; i < c.longitudes.size(); ++i) EXPECT_NEAR(t->longitudes[i], c.longitudes[i], 1e-9) << c.what;
    EXPECT_FALSE(h.Altered(2)) << c.what;
  }
}

TEST(ValidateUpdates, SlopeAndAspectSourcesFollowThePointsFields) {
  const auto both = MemoryTable("solar_both", {"SLOPE", "ASPECT"});
  const auto slope = MemoryTable("solar_slope", {"SLOPE", "ZONE"});
  const auto aspect = MemoryTable("solar_aspect", {"ASPECT"});
  // The third keyword is offered only when the points have both fields, SLOPE and ASPECT; one of
  // them is not enough.
  const std::vector<std::wstring> two = {L"FROM_DEM", L"FLAT_SURFACE"};
  const std::vector<std::wstring> three = {L"FROM_DEM", L"FLAT_SURFACE", L"FROM_POINTS_TABLE"};
  struct Case {
    const std::wstring* points;
    const std::vector<std::wstring>* keywords;
  } cases[] = {{&both, &three}, {&slope, &two}, {&aspect, &two}, {&both, &three}};
  // The first case is repeated at the end on purpose of order: the two before it shorten the list,
  // and a new tool must still be offered all three keywords.
  for (const auto& c : cases) {
    ParamRecord type = Rec(3445, &CLSID_GPStringType, 0x1);
    // The keyword kind and the coded-value domain class give the parameter a domain whose names
    // can be listed below; a plain string record does not set them.
    type.dataTypeIID = &GPZUFunc::kKeywordKind;
    type.domainCLSID = &CLSID_GPCodedValueDomain;
    Harness h({Rec(3300, &CLSID_DETableType, 0), type});
    h.SetText(0, *c.points);
    h.SetText(1, L"FROM_DEM");
    h.Validate(false);
    ComPtr<IGPDomain> domain;
    h.Param(1)->get_Domain(domain.put());
    EXPECT_EQ(CodedValueNames(domain.get()), *c.keywords) << std::string(c.points->begin(), c.points->end());
  }
}

TEST(ValidateUpdates, MultidimensionalOptionNeedsMultidimensionalRasters) {
  // An error needs both a true option and at least one raster. An empty list with the option set
  // is not reported, since there is nothing yet to judge.
  struct Case {
    const char* what;
    int32_t rasters;
    const wchar_t* option;
    bool reported;
  } cases[] = {
      {"plain rasters with the option", 2, L"true", true},
      {"plain rasters without it", 2, L"false", false},
      {"no rasters", 0, L"true", false},
  };
  for (const auto& c : cases) {
    Harness h({Rec(3093, &CLSID_GPMultiValueType, 0), Rec(3094, &CLSID_GPBooleanType, 0x1)});
    // The list is made empty and then filled through its own interface, so each raster is a
    // separate value and no path has to be quoted inside one text.
    auto list = MakeValue(MakeDataType(CLSID_GPMultiValueType).get(), L"");
    ASSERT_TRUE(list);
    for (int32_t i = 0; i < c.rasters; ++i)
      As<IGPMultiValue>(list.get())
          ->AddValue(MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), kProjectedDem.c_str()).get());
    h.Set(0, list.get());
    h.SetText(1, c.option);
    auto messages = h.Validate(false);
    ASSERT_EQ(messages.size(), 2u) << c.what;
    EXPECT_EQ(messages[1].type == quorGPMessageTypeError, c.reported) << c.what;
  }
}

// ---- what an input gives an output table

TEST(OutputFields, TextFieldsPassAndTheLinkFieldIsMade) {
  Harness h({Rec(3021, &CLSID_GPBooleanType, 0), Rec(3022, &CLSID_GPBooleanType, 0)});
  // The index refers to the array that is passed in, which may hold parameters or fields; both are
  // tried below. A null result with a success code means that this element gives no field.
  auto field = [&](IArray* values, int32_t i) {
    ComPtr<IUnknown> out;
    EXPECT_TRUE(SUCCEEDED(h.tool->GetOutputField(i, values, out.put())));
    return As<IField>(out.get());
  };
  // The link option, set and not set; another boolean gives nothing.
  h.SetText(0, L"true");
  h.SetText(1, L"true");
  auto link = field(h.params.get(), 0);
  ASSERT_TRUE(link);
  BString name;
  int32_t type = -1;
  link->get_Name(name.put());
  link->get_Type(&type);
  EXPECT_EQ(std::wstring(name.view()), L"LINK");
  EXPECT_EQ(type, 1);
  EXPECT_FALSE(field(h.params.get(), 1));
  h.SetText(0, L"false");
  EXPECT_FALSE(field(h.params.get(), 0));
  // A text field is handed on as it is; a number field is not.
  auto fields = MakeArray();
  ComPtr<IField> text, number;
  quor::data::CreateField("NAME", 4, text.put(), 20);
  quor::data::CreateField("ZONE", 1, number.put());
  fields->Add(text.get());
  fields->Add(number.get());
  // The same object is expected back and not a copy, so its name and its length of 20 need no
  // separate check.
  EXPECT_EQ(field(fields.get(), 0).get(), text.get());
  EXPECT_FALSE(field(fields.get(), 1));
  EXPECT_EQ(h.tool->GetOutputField(0, fields.get(), nullptr), E_POINTER);
}

// ---- the allocation tools' source field

// A field domain that refuses the named fields.
class RefusingFieldDomain final : public Fake<IGPDomain> {
 public:
  std::vector<std::wstring> refused;
  HRESULT MemberOf(IGPValue* v, IGPMessage** m) override {
    // Names are compared exactly, case included, against the text of the value. A refusal is given
    // both as an error message and as S_FALSE, so a caller may go by either.
    const bool no = std::find(refused.begin(), refused.end(), std::wstring(ValueText(v).c_str())) != refused.end();
    if (m) *m = MakeMessage(no ? quorGPMessageTypeError : quorGPMessageTypeInformative, 0, L"").Detach();
    return no ? S_FALSE : S_OK;
  }
  HRESULT get_Description(BSTR* t) override { return t ? (*t = BString(L"fields").Detach(), S_OK) : E_POINTER; }
};

// 0 source data, 1 value raster, 2 to 5 source characteristics, 6 source field.
std::vector<ParamRecord> AllocationRecords(bool characteristics) {
  // The mask 0x3F names parameters 0 to 5 and so includes the four characteristics; 0x3 names only
  // the source data and the value raster.
  return {Rec(3296, &CLSID_DETableType, 0), RasterRec(), NumberRec(3499, 0), NumberRec(3500, 0), NumberRec(3501, 0),
          NumberRec(3502, 0), Rec(3298, &GPZUFunc::CLSID_FieldType, characteristics ? 0x3Fu : 0x3u)};
}

TEST(ValidateUpdates, SourceFieldOffWhileSourceCharacteristicsAreGiven) {
  Harness h(AllocationRecords(true));
  h.SetText(0, kProjectedDem);
  h.SetText(6, L"Value");
  // One characteristic is enough: the source field is emptied and disabled, and the value raster
  // is disabled with it. Emptying the characteristic switches both on again.
  h.SetNumber(3, 5);  // a start cost
  h.Validate(true);
  EXPECT_TRUE(h.IsEmpty(6));
  EXPECT_FALSE(h.Enabled(6));
  EXPECT_FALSE(h.Enabled(1));
  h.SetText(3, L"");
  h.Validate(true);
  EXPECT_TRUE(h.Enabled(6));
  EXPECT_TRUE(h.Enabled(1));
  // Without characteristics both stay on.
  Harness e(AllocationRecords(false));
  e.SetText(0, kProjectedDem);
  e.SetNumber(3, 5);
  e.Validate(true);
  EXPECT_TRUE(e.Enabled(6));
  EXPECT_TRUE(e.Enabled(1));
}

TEST(ValidateUpdates, SourceFieldFromTheSourceData) {
  const auto zones = MemoryTable("alloc_zones", {"NAME", "ZONE"});
  const auto oidOnly = MemoryTable("alloc_oid_only", {"NAME"});
  const auto oid = OidFieldName(zones);
  // A user's field stands only while the source has it: ZONE is kept with its mark, but NOPE is
  // replaced by ZONE and loses the mark. The object id field is the last resort, and a raster
  // without a table gets the name Value.
  struct Case {
    const char* what;
    const std::wstring* source;  // null: none
    const wchar_t* value;
    bool altered;
    std::wstring want;           // empty: emptied
    bool alteredAfter;
  } cases[] = {
      {"empty: the first admitted field not an object id", &zones, L"", false, L"ZONE", false},
      {"empty: only the object id field is admitted", &oidOnly, L"", false, oid, false},
      {"a field the source has stands", &zones, L"ZONE", true, L"ZONE", true},
      {"a field the source lacks is replaced", &zones, L"NOPE", true, L"ZONE", false},
      {"a raster without a table: Value", &kProjectedDem, L"", false, L"Value", false},
      {"no source data: emptied", nullptr, L"ZONE", false, L"", false},
  };
  for (const auto& c : cases) {
    Harness h(AllocationRecords(false));
    if (c.source) h.SetText(0, *c.source);
    h.SetText(6, c.value, c.altered);
    auto* domain = new RefusingFieldDomain();
    // NAME comes before ZONE in the table. Refusing it shows that the update asks the domain about
    // each candidate instead of taking the first ordinary field.
    domain->refused = {L"NAME"};
    ComPtr<IGPDomain> held(static_cast<IGPDomain*>(domain));
    // The domain is put on the parameter itself through its edit interface, before validation, so
    // the update and the later value check meet the same one.
    h.Edit(6)->put_Domain(held.get());
    auto list = h.Validate(true);
    if (c.want.empty())
      EXPECT_TRUE(h.IsEmpty(6)) << c.what;
    else
      EXPECT_EQ(std::wstring(ValueText(h.Value(6).get()).c_str()), c.want) << c.what;
    EXPECT_EQ(h.Altered(6), c.alteredAfter) << c.what;
    ASSERT_EQ(list.size(), 7u) << c.what;
    // The replaced field must also pass the check of the same validation, which means that the
    // update has to come before it.
    EXPECT_NE(list[6].type, quorGPMessageTypeError) << c.what;
  }
}

TEST(ValidateUpdates, SourceCharacteristicNamingAField) {
  const auto sources = MemoryTable("cost_sources", {"ZONE", "COST"});
  // The name is matched without regard to case and then rewritten as the source spells it. An
  // unknown name is kept, so that the user can see what the message is about; without source data
  // it is emptied silently.
  struct Case {
    const char* what;
    bool source;
    const wchar_t* value;
    std::wstring want;  // empty: emptied
    int32_t message;    // 0: none
  } cases[] = {
      {"the source's spelling is taken", true, L"zone", L"ZONE", 0},
      {"a field the source lacks is reported and kept", true, L"NOPE", L"NOPE", 10396},
      {"no source data: emptied, nothing reported", false, L"COST", L"", 0},
  };
  for (const auto& c : cases) {
    ParamRecord characteristic = Rec(3499, &GPZUFunc::CLSID_FieldType, 0x1);
    // The category is what makes this field parameter a source characteristic.
    characteristic.categoryId = GPZUFunc::kSourceCharacteristicsCategory;
    Harness h({Rec(3296, &CLSID_DETableType, 0), characteristic});
    if (c.source) h.SetText(0, sources);
    h.SetText(1, c.value);
    auto list = h.Validate(false);
    if (c.want.empty())
      EXPECT_TRUE(h.IsEmpty(1)) << c.what;
    else
      EXPECT_EQ(std::wstring(ValueText(h.Value(1).get()).c_str()), c.want) << c.what;
    ASSERT_EQ(list.size(), 2u) << c.what;
    EXPECT_EQ(list[1].type == quorGPMessageTypeError, c.message != 0) << c.what;
    if (c.message) {
      EXPECT_EQ(list[1].code, c.message) << c.what;
      EXPECT_NE(list[1].text.find(L"NOPE"), std::wstring::npos) << c.what;
    }
  }
}

// ---- field domains that know their source, and the statistics hook

// A raster of the cells given, in a folder of the test's own.
std::wstring SmallRaster(const std::string& name, rstPixelType type, LONG bands, const std::vector<double>& cells) {
  const auto path = (gpzu::test::SharedDataCopyFolder() / name).string();
  // A file left by an earlier run is removed first, so the raster is always created anew with the
  // type and bands asked for.
  std::filesystem::remove(path);
  quor::data::RasterCreateOptions o;
  o.columns = static_cast<LONG>(cells.size());
  o.rows = 1;
  o.bands = bands;
  o.pixelType = type;
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(quor::data::CreateRasterDataset(path, o, ds.put()), S_OK);
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IPnt> size, origin;
  // The block is as large as the whole raster, one row of all the cells, so a single write at the
  // origin fills it.
  quor::data::CreatePnt(static_cast<double>(cells.size()), 1.0, size.put());
  quor::data::CreatePnt(0.0, 0.0, origin.put());
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(size.get(), b.put());
  auto b3 = As<IPixelBlock3>(b.get());
  // Each band gets the same cells. A raster of two bands from {1, 2} therefore holds 1 and 2 in
  // both.
  for (LONG p = 0; p < bands; ++p)
    for (size_t i = 0; i < cells.size(); ++i) {
      VARIANT v;
      // The variant is made in the raster's own pixel type, so 1.5 keeps its fraction only in a
      // floating-point raster.
      quor::data::MakePixelVariant(type, cells[i], &v);
      b3->SetVal(p, static_cast<LONG>(i), 0, v);
    }
  As<IRasterEdit>(r.get())->Write(origin.get(), b.get());
  As<IRasterEdit>(r.get())->Refresh();
  return std::wstring(path.begin(), path.end());
}

TEST(FieldDomain, JudgesNamedFieldsByTheSourcesTypes) {
  const auto source = MemoryTable("domain_source", {"ZONE"});
  const auto oid = OidFieldName(source);
  ComPtr<IGPFieldDomain> d;
  ASSERT_EQ(CreateByClass(CLSID_GPFieldDomain, &d), S_OK);
  // Integer types 1 and 2 are admitted at first, but not type 6, so the object id field is the one
  // to be refused once its type is known.
  d->AddType(1);
  d->AddType(2);
  auto fieldType = MakeDataType(CLSID_FieldType);
  auto member = [&](const std::wstring& name) {
    ComPtr<IGPMessage> m;
    return As<IGPDomain>(d.get())->MemberOf(MakeValue(fieldType.get(), name.c_str()).get(), m.put());
  };
  EXPECT_EQ(member(oid), S_OK) << "without a source a named field's type is unknown";
  As<IGPFieldDomain2>(d.get())->putref_Source(MakeValue(MakeDataType(CLSID_DETableType).get(), source.c_str()).get());
  // Names are found without regard to case. A name the source does not have is accepted, because
  // its type cannot be judged; only a known field of the wrong type is refused.
  struct Case {
    std::wstring name;
    HRESULT want;
  } cases[] = {{L"ZONE", S_OK}, {L"zone", S_OK}, {oid, S_FALSE}, {L"NOPE", S_OK}};
  for (const auto& c : cases) EXPECT_EQ(member(c.name), c.want) << std::string(c.name.begin(), c.name.end());
  d->AddType(6);
  EXPECT_EQ(member(oid), S_OK);
  EXPECT_EQ(d->RemoveType(6), S_OK);
  // Removing a type that is no longer there returns S_FALSE, which is not a failure.
  EXPECT_EQ(d->RemoveType(6), S_FALSE);
  EXPECT_EQ(member(oid), S_FALSE);
}

TEST(ValidateUpdates, SourceFieldTypesFollowTheValueRasterAndTheSource) {
  const auto zones = MemoryTable("alloc_types", {"ZONE"});
  const auto floats = SmallRaster("value_float.tif", PT_FLOAT, 1, {1.5, 2.5});
  struct Case {
    const char* what;
    std::wstring source, valueRaster;
    bool floatFields, objectIds;
  } cases[] = {
      {"integer value raster, table source", zones, ProjectedDemCopy(), true, true},
      {"float value raster, table source", zones, floats, false, true},
      {"raster source", ProjectedDemCopy(), ProjectedDemCopy(), true, false},
  };
  for (const auto& c : cases) {
    Harness h(AllocationRecords(false));
    h.SetText(0, c.source);
    h.SetText(1, c.valueRaster);
    ComPtr<IGPFieldDomain> d;
    ASSERT_EQ(CreateByClass(CLSID_GPFieldDomain, &d), S_OK);
    // Only types 0 and 1 are present at the start, so types 2, 3 and 6 can appear in the
    // description only if the update added them.
    d->AddType(0);
    d->AddType(1);
    h.Edit(6)->put_Domain(As<IGPDomain>(d.get()).get());
    h.Validate(true);
    BString text;
    As<IGPDomain>(d.get())->get_Description(text.put());
    std::wstring t(text.view());
    // The description lists the admitted types as numbers, so the text is searched. An integer
    // value raster admits 2 and 3 and a float one does not; the object id type 6 is missing for a
    // raster source.
    EXPECT_EQ(t.find(L"2, 3") != std::wstring::npos, c.floatFields) << c.what << ": " << std::string(t.begin(), t.end());
    EXPECT_EQ(t.find(L"6") != std::wstring::npos, c.objectIds) << c.what;
  }
}

TEST(ValidateUpdates, StatisticsKeywordsFollowTheInput) {
  const auto floats = SmallRaster("stats_float.tif", PT_FLOAT, 1, {1.5, 2.5});
  // The pixel type makes no difference to the list. The weighted list needs both neighborhood kind
  // 6 and a tool that has such a list; Slope has none and keeps the full one.
  struct Case {
    const char* what;
    const wchar_t* tool;
    std::wstring raster;  // empty: none
    int32_t neighborhoodKind;
    bool majority;        // the full list: counting statistics on integers and floats alike
    bool weights;         // the weighted list of the tool
  } cases[] = {
      {"integer raster", L"FocalStatistics", ProjectedDemCopy(), 1, true, false},
      {"float raster", L"FocalStatistics", floats, 1, true, false},
      {"no input yet: integer", L"FocalStatistics", L"", 1, true, false},
      {"weight neighborhood of a tool with its own list", L"FocalStatistics", floats, 6, false, true},
      {"weight neighborhood of a tool without one", L"Slope", floats, 6, true, false},
  };
  for (const auto& c : cases) {
    ParamRecord stats = Rec(3303, &CLSID_GPStringType, 0x1);
    stats.dataTypeIID = &GPZUFunc::kKeywordKind;
    stats.domainCLSID = &GPZUFunc::CLSID_CodedValueDomain;
    Harness h({RasterRec(), Rec(3179, &GPZUFunc::CLSID_NeighborhoodType, 0), stats}, c.tool);
    if (!c.raster.empty()) h.SetText(0, c.raster);
    Held<Neighborhood> n;
    n->kind = c.neighborhoodKind;
    h.Set(1, n.value.get());
    h.SetText(2, L"MEAN");
    h.Validate(true);
    ComPtr<IGPDomain> shown;
    h.Param(2)->get_Domain(shown.put());
    auto names = CodedValueNames(shown.get());
    auto has = [&](const wchar_t* k) { return std::find(names.begin(), names.end(), k) != names.end(); };
    EXPECT_EQ(has(L"MAJORITY"), c.majority) << c.what;
    // The weighted list is recognised by its length of three names, and MEAN has to be in either
    // list.
    EXPECT_EQ(names.size() == 3, c.weights) << c.what;
    EXPECT_TRUE(has(L"MEAN")) << c.what;
    // Never a keyword these tools do not take.
    EXPECT_FALSE(has(L"MIN_MAX") || has(L"PERCENTILE")) << c.what;
  }
}

// ---- output tables

TEST(OutputTables, CombineReclassifyAndOtherTools) {
  auto table = [] {
    ComPtr<IDETable> t;
    // A raster band description also offers the table interface, and it comes with the fields
    // Value and Count, as the empty Combine below shows.
    EXPECT_EQ(CreateByClass(CLSID_DERasterBand, &t), S_OK);
    return t;
  };
  auto names = [](IDETable* t) {
    ComPtr<IFields> f;
    t->get_Fields(f.put());
    std::vector<std::wstring> out;
    LONG n = 0;
    f->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IField> x;
      BString name;
      f->get_Field(i, x.put());
      x->get_Name(name.put());
      out.emplace_back(name.view());
    }
    return out;
  };
  const auto twoBands = SmallRaster("combine_two.tif", PT_LONG, 2, {1, 2});
  // Combine: one field per band, in input order.
  {
    Harness h({Rec(3135, &CLSID_GPMultiValueType, 0)}, L"Combine");
    auto list = MakeValue(MakeDataType(CLSID_GPMultiValueType).get(), L"");
    auto multi = As<IGPMultiValue>(list.get());
    for (const auto& p : {ProjectedDemCopy(), twoBands})
      multi->AddValue(MakeValue(MakeDataType(CLSID_GPRasterLayerType).get(), p.c_str()).get());
    h.Set(0, list.get());
    GPZUFunc::OutputParamExtra extra;
    // The tool name is given in lower case here, and the Combine rules still apply.
    extra.toolName = L"combine";
    auto t = table();
    EXPECT_EQ(h.tool->SetOutputTableFields(t.get(), &extra, h.params.get()), S_OK);
    BString name;
    t->get_Name(name.put());
    EXPECT_EQ(std::wstring(name.view()), L"VALUE");
    // A raster of one band gives a field named after its file without the extension. With two
    // bands the band names are used instead, so the two inputs add three fields.
    EXPECT_EQ(names(t.get()), (std::vector<std::wstring>{L"Value", L"Count", L"jacksboro_dem_utm16n", L"Band_1",
                                                         L"Band_2"}));
    // An empty input adds nothing.
    Harness e({Rec(3135, &CLSID_GPMultiValueType, 0)}, L"Combine");
    auto u = table();
    EXPECT_EQ(e.tool->SetOutputTableFields(u.get(), &extra, e.params.get()), S_OK);
    EXPECT_EQ(names(u.get()).size(), 2u);
  }
  // Reclassify: the remap must describe the new values.
  for (const wchar_t* remap : {L"1 10 1;10 20 2", L""}) {
    Harness h({RasterRec(), Rec(3283, &CLSID_GPStringType, 0), Rec(3284, &GPZUFunc::CLSID_RemapType, 0x3)},
              L"Reclassify");
    h.SetText(2, remap);
    GPZUFunc::OutputParamExtra extra;
    extra.toolName = L"Reclassify";
    auto t = table();
    // An empty remap cannot tell which new values the output will have, so the call fails instead
    // of leaving a table without them.
    EXPECT_EQ(h.tool->SetOutputTableFields(t.get(), &extra, h.params.get()), *remap ? S_OK : E_FAIL);
  }
  // Any other tool: the description's fields, then what the inputs give.
  {
    Harness h({Rec(3021, &CLSID_GPBooleanType, 0)}, L"RegionGroup");
    h.SetText(0, L"true");
    GPZUFunc::OutputParamExtra extra;
    extra.toolName = L"RegionGroup";
    extra.fields = MakeArray();
    ComPtr<IField> f;
    quor::data::CreateField("PathCost", 3, f.put());
    extra.fields->Add(f.get());
    auto t = table();
    EXPECT_EQ(h.tool->SetOutputTableFields(t.get(), &extra, h.params.get()), S_OK);
    // The order is part of the result: the two standard fields, then PathCost from the
    // description, then the LINK field that the true option adds.
    EXPECT_EQ(names(t.get()), (std::vector<std::wstring>{L"Value", L"Count", L"PathCost", L"LINK"}));
    // An array is no table description, so the call is refused by its missing interface.
    EXPECT_EQ(h.tool->SetOutputTableFields(MakeArray().get(), &extra, h.params.get()), E_NOINTERFACE);
  }
}

// ---- the renderer step

TEST(Renderers, StatisticsFirstThenTheCategorysSymbology) {
  struct Case {
    const char* what;
    const wchar_t* tool;
    uint32_t label;
    std::wstring raster;
    // S_FALSE means that no symbology was made, yet the statistics must have been computed, since
    // the check at the end runs for each case.
    HRESULT result;
    std::wstring want;  // a prefix of the description
  } cases[] = {
      {"no category: statistics only", L"ObserverPoints", 3232, L"dem", S_FALSE, L""},
      {"reclass of an integer raster without a table", L"Reclassify", 3232, L"dem", S_OK, L"classified"},
      {"solar viewshed of one band, two values", L"SolarRadiationGraphics", 3414,
       SmallRaster("solar_one.tif", PT_UCHAR, 1, {0, 1, 1}), S_OK, L"unique values \"Basic Random\", 2 values, 2 fixed"},
      {"sun map of two bands", L"SolarRadiationGraphics", 3408, SmallRaster("solar_two.tif", PT_UCHAR, 2, {0, 1}),
       S_OK, L"multi-band, stretch type 5"},
      {"solar viewshed of two bands", L"SolarRadiationGraphics", 3414,
       SmallRaster("solar_two_v.tif", PT_UCHAR, 2, {0, 1}), S_OK, L"multi-band, stretch type 5, 7 display settings"},
  };
  for (const auto& c : cases) {
    const std::wstring path =
        c.raster == L"dem" ? [] {
          // The side file of the raster is deleted, since statistics kept there from an earlier
          // run would let the last check pass without any being computed now.
          auto p = gpzu::test::CopyOfSharedData("luxembourg_elev.tif");
          std::filesystem::remove(p + ".aux.xml");
          return std::wstring(p.begin(), p.end());
        }()
                           : c.raster;
    ParamRecord out = Rec(c.label, &CLSID_DERasterDatasetType, 0, 2);
    out.direction = 1;
    Harness h({out}, c.tool);
    h.SetText(0, path);
    ComPtr<IUnknown> renderer;
    EXPECT_EQ(h.tool->GetRenderer(h.Param(0).get(), renderer.put()), c.result) << c.what;
    const std::wstring got = DescribeSymbology(renderer.get());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // An empty prefix matches any description, which leaves the first case to its result code.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.what << ": " << std::string(got.begin(), got.end());
    // The band keeps its statistics for the next reader.
    ComPtr<IRasterDataset> again;
    auto utf8 = quor::WideToUtf8(path);
    // The file is opened anew, so the statistics have to be stored with the raster and not only
    // held by the object that computed them.
    ASSERT_EQ(quor::data::OpenRasterDataset(*utf8, false, again.put()), S_OK);
    ComPtr<IRaster> r;
    again->CreateDefaultRaster(r.put());
    ComPtr<IRasterBand> band;
    As<IRasterBandCollection>(r.get())->Item(0, band.put());
    VARIANT_BOOL has = VARIANT_FALSE;
    band->get_HasStatistics(&has);
    EXPECT_NE(has, VARIANT_FALSE) << c.what;
  }
}

}  // namespace
