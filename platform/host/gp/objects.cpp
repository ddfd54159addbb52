// The host's plain objects: arrays, messages, UIDs, environment settings and
// the cancel tracker with its progressor.
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"

#include <atomic>
#include <initializer_list>
#include <mutex>

namespace quor::host {

namespace {

// ---------------------------------------------------------------- array

class ArrayImpl : public Object<ArrayImpl, IArray, IdentityClone> {
 public:
  HRESULT get_Count(int32_t* count) override { return OutCount(count, items_); }
  HRESULT get_Element(int32_t index, IUnknown** element) override { return OutItem(element, items_, index); }
  HRESULT Add(IUnknown* element) override {
    items_.emplace_back(element);
    return S_OK;
  }
  // An index equal to the size is accepted here and appends, unlike in Remove and Replace: with
  // three elements, Insert takes 0 to 3 while the other two take 0 to 2.
  HRESULT Insert(int32_t index, IUnknown* element) override {
    if (index < 0 || index > static_cast<int32_t>(items_.size())) return E_INVALIDARG;
    items_.insert(items_.begin() + index, ComPtr<IUnknown>(element));
    return S_OK;
  }
  HRESULT Remove(int32_t index) override {
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT RemoveAll() override {
    items_.clear();
    return S_OK;
  }
  HRESULT Replace(int32_t index, IUnknown* element) override {
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return E_INVALIDARG;
    items_[index] = element;
    return S_OK;
  }
  // A shallow copy: the elements are shared.
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make();
    // The copy gets its own vector, so adding to or removing from one array leaves the other
    // alone, although both hold references to the same elements.
    c->items_ = items_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

 private:
  std::vector<ComPtr<IUnknown>> items_;
};

// ---------------------------------------------------------------- messages

class MessageImpl : public Object<MessageImpl, IGPMessage, IClone> {
 public:
  MessageImpl() = default;
  MessageImpl(int32_t type, int32_t code, std::wstring text) : type_(type), code_(code), text_(std::move(text)) {}
  HRESULT get_Type(int32_t* t) override { return t ? (*t = type_, S_OK) : E_POINTER; }
  // The comma operator stores the value first and then yields S_OK as the result; the other
  // one-line accessors use the same form.
  HRESULT put_Type(int32_t t) override { return type_ = t, S_OK; }
  HRESULT get_ErrorCode(int32_t* c) override { return c ? (*c = code_, S_OK) : E_POINTER; }
  HRESULT put_ErrorCode(int32_t c) override { return code_ = c, S_OK; }
  HRESULT get_Description(BSTR* t) override { return OutText(t, text_); }
  HRESULT put_Description(BSTR t) override {
    // Null stands for an empty BSTR, so it clears the text. Otherwise the length comes from the
    // BSTR itself, not from a search for a terminator.
    text_ = t ? std::wstring(t, SysStringLen(t)) : std::wstring();
    return S_OK;
  }
  // put_Type stores any number, so a message whose type is none of the three constants answers
  // VARIANT_FALSE to all three tests.
  HRESULT IsError(VARIANT_BOOL* b) override { return Flag(b, type_ == quorGPMessageTypeError); }
  HRESULT IsWarning(VARIANT_BOOL* b) override { return Flag(b, type_ == quorGPMessageTypeWarning); }
  HRESULT IsInformational(VARIANT_BOOL* b) override { return Flag(b, type_ == quorGPMessageTypeInformative); }
  // The copy is built from the three current values, so a later change to either message does not
  // show in the other.
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    *copy = static_cast<IClone*>(Make(type_, code_, text_).Detach());
    return S_OK;
  }
  // Equality is by type, code and exact text, read through IGPMessage so that another
  // implementation can be compared too. An object without that interface is simply unequal: the
  // result is VARIANT_FALSE with S_OK, not an error.
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    auto m = As<IGPMessage>(other);
    int32_t t = -1, c = -1;
    BString d;
    if (m) {
      m->get_Type(&t);
      m->get_ErrorCode(&c);
      m->get_Description(d.put());
    }
    *equal = (m && t == type_ && c == code_ && d.view() == text_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  // Identity is by address, so a fresh clone is equal but not identical. The cast matters because
  // an object with several interface bases has a different address for each of them.
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) override {
    return OutBool(same, other == static_cast<IClone*>(this));
  }

 private:
  static HRESULT Flag(VARIANT_BOOL* b, bool v) {
    if (!b) return E_POINTER;
    *b = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  int32_t type_ = quorGPMessageTypeInformative;
  int32_t code_ = 0;
  std::wstring text_;
};

// Flattens a message into plain values that can outlive the object. A null message gives type 0,
// code 0 and empty text.
MessageEvent EventOf(IGPMessage* m) {
  MessageEvent e{0, 0, {}};
  if (!m) return e;
  m->get_Type(&e.type);
  m->get_ErrorCode(&e.code);
  BString d;
  m->get_Description(d.put());
  e.text = std::wstring(d.view());
  return e;
}

// A message list that can be filled from several threads and passes new messages on to an optional
// listener. mu_ guards the list alone; the messages in it have no lock of their own here.
class MessagesImpl : public Object<MessagesImpl, IGPMessages> {
 public:
  MessagesImpl() = default;
  explicit MessagesImpl(MessageListener l) : listener_(std::move(l)) {}

  HRESULT get_Count(int32_t* count) override {
    std::lock_guard lock(mu_);
    return OutCount(count, items_);
  }
  HRESULT GetMessage(int32_t index, IGPMessage** message) override {
    std::lock_guard lock(mu_);
    return OutItem(message, items_, index);
  }
  HRESULT Add(IGPMessage* message) override {
    if (!message) return E_POINTER;
    {
      std::lock_guard lock(mu_);
      items_.emplace_back(message);
    }
    // The listener runs after the lock is released, so it may call back into this list without
    // deadlocking on mu_. The price is that with two threads adding at once, the listener may hear
    // of the messages in another order than the list holds them.
    if (listener_) listener_(EventOf(message));
    return S_OK;
  }
  HRESULT AddMessage(BSTR text) override { return AddNew(quorGPMessageTypeInformative, 0, text); }
  HRESULT AddWarning(BSTR text) override { return AddNew(quorGPMessageTypeWarning, 0, text); }
  HRESULT AddError(int32_t code, BSTR text) override { return AddNew(quorGPMessageTypeError, code, text); }
  // The listener hears of a replacement exactly as it hears of an added message, without the
  // index. Remove and Clear tell it nothing, so a listener's own record can differ from the list.
  HRESULT Replace(int32_t index, IGPMessage* message) override {
    if (!message) return E_POINTER;
    {
      std::lock_guard lock(mu_);
      if (index < 0 || index >= static_cast<int32_t>(items_.size())) return E_INVALIDARG;
      items_[index] = message;
    }
    if (listener_) listener_(EventOf(message));
    return S_OK;
  }
  HRESULT Remove(int32_t index) override {
    std::lock_guard lock(mu_);
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT Clear() override {
    std::lock_guard lock(mu_);
    items_.clear();
    return S_OK;
  }
  HRESULT get_MaxSeverity(int32_t* type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mu_);
    // Stays 0 when the list is empty or holds neither warnings nor errors; informative messages do
    // not raise it. Between warnings and errors the numerically larger type constant wins.
    int32_t worst = 0;
    for (auto& m : items_) {
      int32_t t = 0;
      m->get_Type(&t);
      if (t == quorGPMessageTypeError || t == quorGPMessageTypeWarning) worst = std::max(worst, t);
    }
    *type = worst;
    return S_OK;
  }

 private:
  // The shared route of AddMessage, AddWarning and AddError. It ends in Add, so these messages
  // reach the listener too; a null text becomes an empty description.
  HRESULT AddNew(int32_t type, int32_t code, BSTR text) {
    auto m = MakeMessage(type, code, text ? std::wstring(text, SysStringLen(text)).c_str() : L"");
    return Add(m.get());
  }
  // Tools may report from worker threads.
  std::mutex mu_;
  std::vector<ComPtr<IGPMessage>> items_;
  // Set at construction and not changed afterwards, which is why it is read without mu_. It is
  // empty after default construction, hence the test before each call.
  MessageListener listener_;
};

// ---------------------------------------------------------------- UID

class UIDImpl : public Object<UIDImpl, IUID, IUIDSet> {
 public:
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    Variant v(FormatGuidW(clsid_).c_str());
    return v.Detach(value);
  }
  // Takes only a non-null BSTR variant holding a GUID that parses. The parsed value is stored
  // last, so a refused input leaves the earlier class ID in place.
  HRESULT put_Value(const VARIANT& value) override {
    if (value.vt != VT_BSTR || !value.bstrVal) return E_INVALIDARG;
    auto g = ParseGuidW(value.bstrVal);
    if (!g) return E_INVALIDARG;
    clsid_ = *g;
    return S_OK;
  }
  HRESULT SetClassID(REFCLSID clsid, int32_t subType) override {
    clsid_ = clsid;
    subType_ = subType;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }

 private:
  CLSID clsid_ = GUID_NULL;
  int32_t subType_ = 0;
};

// ---------------------------------------------------------------- environment

// The settings a run may carry, with their data types. The names are those
// the tools look up.
struct EnvironmentInfo {
  const wchar_t* name;
  const wchar_t* displayName;
  const CLSID* type;
};
// The order here is the order in which a new manager holds its settings, and so the order of
// EnvironmentNames and of the choices in an error text. The entries must stay in static storage,
// because each EnvironmentImpl keeps a pointer to its own.
const EnvironmentInfo kEnvironments[] = {
    {L"extent", L"Processing Extent", &CLSID_GPExtentType},
    {L"cellSize", L"Cell Size", &CLSID_AnalysisCellSizeType},
    {L"mask", L"Mask", &CLSID_GPRasterLayerType},
    {L"snapRaster", L"Snap Raster", &CLSID_GPRasterLayerType},
    {L"workspace", L"Current Workspace", &CLSID_DEWorkspaceType},
    {L"scratchWorkspace", L"Scratch Workspace", &CLSID_DEWorkspaceType},
    {L"outputCoordinateSystem", L"Output Coordinate System", &CLSID_GPSpatialReferenceType},
    {L"parallelProcessingFactor", L"Parallel Processing Factor", &CLSID_GPStringType},
    {L"pyramid", L"Pyramid", &CLSID_GPStringType},
    {L"compression", L"Compression", &CLSID_GPStringType},
    {L"randomGenerator", L"Random Number Generator", &CLSID_GPStringType},
    {L"overwriteOutput", L"Overwrite Outputs", &CLSID_GPBooleanType},
};

// One setting: a fixed name and type from the table and a replaceable value. Callers of get_Value
// and get_DataType get the held objects themselves, not copies.
class EnvironmentImpl : public Object<EnvironmentImpl, IGPEnvironment> {
 public:
  explicit EnvironmentImpl(const EnvironmentInfo* info) : info_(info), type_(MakeDataType(*info->type)) {
    // The starting value is made from empty text by the setting's own data type, so type_ has to
    // be set first; the initializer list does that before this body runs.
    value_ = MakeValue(type_.get(), L"");
  }
  HRESULT get_Name(BSTR* name) override { return OutText(name, info_->name); }
  HRESULT get_DisplayName(BSTR* name) override { return OutText(name, info_->displayName); }
  HRESULT get_DataType(IGPDataType** type) override { return OutRef(type, type_); }
  HRESULT get_Value(IGPValue** value) override { return OutRef(value, value_); }
  // Stores what it is given without checking it against the data type, null included.
  // SetEnvironmentText is the route that first builds a value of the right type.
  HRESULT put_Value(IGPValue* value) override {
    value_ = value;
    return S_OK;
  }

 private:
  const EnvironmentInfo* info_;
  ComPtr<IGPDataType> type_;
  ComPtr<IGPValue> value_;
};

// The settings of a manager as a list, looked up by name without regard to
// case; shared by the run's manager and the views made of it.
template <class Derived, class... More>
class EnvironmentList : public Object<Derived, IGPEnvironmentManager, More...> {
 public:
  // Returns S_FALSE with a null result when no name matches. S_FALSE is a success code, so callers
  // must compare with S_OK; SUCCEEDED would let a null setting through. On a match the caller
  // receives its own reference.
  HRESULT FindEnvironment(BSTR name, IGPEnvironment** env) override {
    if (!env) return E_POINTER;
    *env = nullptr;
    for (auto& e : envs_) {
      BString n;
      e->get_Name(n.put());
      if (n.CompareNoCase(name) == 0) {
        *env = ComPtr<IGPEnvironment>(e).Detach();
        return S_OK;
      }
    }
    return S_FALSE;
  }
  HRESULT get_Count(int32_t* count) override { return OutCount(count, envs_); }
  HRESULT GetEnvironment(int32_t index, IGPEnvironment** env) override { return OutItem(env, envs_, index); }

 protected:
  std::vector<ComPtr<IGPEnvironment>> envs_;
};

// Some settings of a manager, the same objects; overwriting stays off.
class EnvironmentView final : public EnvironmentList<EnvironmentView> {
 public:
  EnvironmentView(IGPEnvironmentManager* all, std::initializer_list<const wchar_t*> names) {
    // The view keeps the order of the given names and silently leaves out those the manager lacks,
    // so its count can be lower than the number of names. It holds references to the settings but
    // not to the manager. A value put through the view is seen by the manager, since the setting
    // is shared.
    for (const wchar_t* name : names) {
      ComPtr<IGPEnvironment> e;
      if (all && all->FindEnvironment(BString(name), e.put()) == S_OK && e) envs_.push_back(e);
    }
  }
  // The answer is VARIANT_FALSE even when the view includes the overwriteOutput setting and its
  // value is true.
  HRESULT get_OverwriteOutput(VARIANT_BOOL* o) override { return o ? (*o = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_OverwriteOutput(VARIANT_BOOL) override { return E_NOTIMPL; }
};

// The run's full set of settings, one object per table entry. The same object also answers the
// other interfaces a script run needs, so those answers are worked out from the settings held
// here.
class EnvironmentManagerImpl : public EnvironmentList<EnvironmentManagerImpl, IGPEnvironmentLayers,
                                                      IGPOutputDisplay, IGPScriptEnvironment> {
 public:
  EnvironmentManagerImpl() {
    for (const auto& e : kEnvironments) envs_.push_back(ComPtr<IGPEnvironment>(EnvironmentImpl::Make(&e).get()));
  }
  // The flag is the overwriteOutput setting, so `--env overwriteOutput=true`
  // and the flag's own setter agree.
  HRESULT get_OverwriteOutput(VARIANT_BOOL* o) override {
    if (!o) return E_POINTER;
    ComPtr<IGPEnvironment> e;
    ComPtr<IGPValue> v;
    // A setting without a value leaves v null, which reads as false below. Any text other than
    // "true", compared without regard to case, is false as well.
    if (FindEnvironment(BString(L"overwriteOutput"), e.put()) == S_OK && e) e->get_Value(v.put());
    *o = v && ValueText(v.get()).CompareNoCase(L"true") == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_OverwriteOutput(VARIANT_BOOL o) override {
    std::wstring error;
    // Any non-zero flag becomes the text "true", which then takes the same route as a setting
    // given by name. The error text is dropped; the caller sees only E_FAIL.
    return SetEnvironmentText(this, L"overwriteOutput", o ? L"true" : L"false", &error) ? S_OK : E_FAIL;
  }

  // The faces a script run reads (run_environment.h).
  HRESULT get_Layers(IGPLayerLookup** layers) override {
    if (!layers) return E_POINTER;
    *layers = MakeLayerLookup(this).Detach();
    return S_OK;
  }
  HRESULT get_AddOutputsToDisplay(VARIANT_BOOL* add) override { return add ? (*add = addOutputs_, S_OK) : E_POINTER; }
  HRESULT put_AddOutputsToDisplay(VARIANT_BOOL add) override {
    return addOutputs_ = add ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
  }
  HRESULT GetAnalysisEnvironment(IRasterAnalysisEnvironment** env, BSTR* error) override {
    std::wstring why;
    HRESULT hr = AnalysisEnvironmentOf(this, env, &why);
    // A caller that passes error gets it written either way: null on success, or on failure a new
    // BSTR that the caller must release with SysFreeString.
    if (error) *error = FAILED(hr) ? SysAllocString(why.c_str()) : nullptr;
    return hr;
  }

 private:
  VARIANT_BOOL addOutputs_ = VARIANT_TRUE;
};

// ---------------------------------------------------------------- cancel tracker

class CancelTrackerImpl
    : public Object<CancelTrackerImpl, ITrackCancel, IStepProgressor, IProgressStatus, ICancelState> {
 public:
  // One object is both the cancel tracker and its own progressor. The cancel flag stands apart
  // from the progress state: Cancel and Reset send no event, and work stops only when it polls
  // Continue or IsCancelled.
  CancelTrackerImpl() = default;
  explicit CancelTrackerImpl(ProgressListener l) : listener_(std::move(l)) {}

  // ITrackCancel
  HRESULT Cancel() override {
    // Just an atomic store, with no lock taken, so cancelling does not wait even while another
    // thread holds mu_ inside a listener call.
    cancelled_ = true;
    return S_OK;
  }
  HRESULT Reset() override {
    cancelled_ = false;
    return S_OK;
  }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    if (!goOn) return E_POINTER;
    *goOn = cancelled_ ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_Progressor(IStepProgressor** p) override {
    if (!p) return E_POINTER;
    *p = static_cast<IStepProgressor*>(this);
    // The caller gets a counted reference to this same object, so a progressor that is still held
    // keeps the tracker alive.
    AddRef();
    return S_OK;
  }

  // IStepProgressor
  HRESULT put_Message(BSTR text) override {
    std::lock_guard lock(mu_);
    message_ = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    Tell(ProgressEvent::kMessage);
    return S_OK;
  }
  // Each end of the range is set on its own and reported at once with the other as it stands. From
  // the initial 0 to 100, setting the minimum to 10 and then the maximum to 50 sends 10 to 100 and
  // then 10 to 50.
  HRESULT put_MinRange(int32_t v) override { return SetRange(v, max_); }
  HRESULT put_MaxRange(int32_t v) override { return SetRange(min_, v); }
  // Sends no event, since the step size is not part of ProgressEvent; it shows only in the next
  // Step.
  HRESULT put_StepValue(int32_t v) override {
    std::lock_guard lock(mu_);
    step_ = v;
    return S_OK;
  }
  HRESULT put_Position(int32_t v) override {
    std::lock_guard lock(mu_);
    position_ = v;
    Tell(ProgressEvent::kPosition);
    return S_OK;
  }
  HRESULT get_Position(int32_t* v) override {
    if (!v) return E_POINTER;
    std::lock_guard lock(mu_);
    *v = position_;
    return S_OK;
  }
  HRESULT Step() override {
    std::lock_guard lock(mu_);
    // The position is not held to the range: with the initial step of 1 and maximum of 100, the
    // 101st Step reports 101. A listener that draws a bar has to allow for that.
    position_ += step_;
    Tell(ProgressEvent::kPosition);
    return S_OK;
  }
  HRESULT Show() override {
    std::lock_guard lock(mu_);
    Tell(ProgressEvent::kShow);
    return S_OK;
  }
  HRESULT Hide() override {
    std::lock_guard lock(mu_);
    Tell(ProgressEvent::kHide);
    return S_OK;
  }

  // IProgressStatus
  HRESULT SetStatus(int32_t) override { return S_OK; }

  // ICancelState
  HRESULT IsCancelled(VARIANT_BOOL* c) override { return OutBool(c, cancelled_); }

 private:
  HRESULT SetRange(int32_t lo, int32_t hi) {
    std::lock_guard lock(mu_);
    min_ = lo;
    max_ = hi;
    Tell(ProgressEvent::kRange);
    return S_OK;
  }
  // Must be called with mu_ held. Each event carries the whole state, not just what changed, and
  // holding the lock makes events arrive in the order of the changes. The listener therefore must
  // not call back into methods that take mu_, because std::mutex is not recursive; Cancel and
  // Continue take no lock and remain usable.
  void Tell(ProgressEvent::Kind kind) {
    if (!listener_) return;
    ProgressEvent e{kind, min_, max_, position_, message_};
    listener_(e);
  }

  // Cancel comes from a signal handler's thread or another thread.
  std::atomic<bool> cancelled_{false};
  // Guards the range, step, position and message below, but not cancelled_.
  std::mutex mu_;
  int32_t min_ = 0, max_ = 100, step_ = 1, position_ = 0;
  std::wstring message_;
  ProgressListener listener_;
};

// The constructor enters these classes under their CLSIDs, so that they can be created by class ID
// as well as through the Make functions below.
struct Registrations {
  Registrations() {
    RegisterHostClass(CLSID_GPArray, &ArrayImpl::Create);
    RegisterHostClass(CLSID_GPMessages, &MessagesImpl::Create);
    RegisterHostClass(CLSID_GPMessage, &MessageImpl::Create);
    RegisterHostClass(CLSID_UID, &UIDImpl::Create);
    RegisterHostClass(CLSID_GPEnvironmentManager, &EnvironmentManagerImpl::Create);
    RegisterHostClass(CLSID_CancelTracker, &CancelTrackerImpl::Create);
  }
};
// Runs during static initialization. The language fixes no order between source files at that
// time, so RegisterHostClass must not depend on another file's static having been built already.
const Registrations registrations;

}  // namespace

ComPtr<IArray> MakeArray() {
  ComPtr<IArray> a;
  // Creation goes by class ID first, so whichever class is registered for CLSID_GPArray is used.
  // ArrayImpl is made directly only if that fails, for instance before the registration has run.
  if (FAILED(BsCreateInstance(CLSID_GPArray, nullptr, CLSCTX_INPROC_SERVER, uuidof<IArray>(), a.put_void())))
    return ComPtr<IArray>(static_cast<IArray*>(ArrayImpl::Make().get()));
  return a;
}

ComPtr<IGPMessage> MakeMessage(int32_t type, int32_t code, const wchar_t* text) {
  // Make's temporary pointer keeps the object alive to the end of the statement, by which time the
  // returned pointer holds its own reference. The other Make functions here rely on the same
  // order.
  return ComPtr<IGPMessage>(static_cast<IGPMessage*>(MessageImpl::Make(type, code, text ? text : L"").get()));
}

ComPtr<IGPMessages> MakeMessages(MessageListener listener) {
  return ComPtr<IGPMessages>(static_cast<IGPMessages*>(MessagesImpl::Make(std::move(listener)).get()));
}

// The count is read once and the messages are then fetched one by one, so this is not a locked
// snapshot. If the list shrinks meanwhile, fetches that fail are skipped and the result is shorter
// than the count.
std::vector<MessageEvent> ReadMessages(IGPMessages* messages) {
  std::vector<MessageEvent> out;
  int32_t n = 0;
  if (!messages || FAILED(messages->get_Count(&n))) return out;
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPMessage> m;
    if (SUCCEEDED(messages->GetMessage(i, m.put()))) out.push_back(EventOf(m.get()));
  }
  return out;
}

ComPtr<ITrackCancel> MakeCancelTracker(ProgressListener listener) {
  return ComPtr<ITrackCancel>(static_cast<ITrackCancel*>(CancelTrackerImpl::Make(std::move(listener)).get()));
}

ComPtr<IGPEnvironmentManager> MakeEnvironmentView(IGPEnvironmentManager* all,
                                                  std::initializer_list<const wchar_t*> names) {
  return ComPtr<IGPEnvironmentManager>(EnvironmentView::Make(all, names).get());
}

ComPtr<IGPEnvironmentManager> MakeEnvironmentManager() {
  return ComPtr<IGPEnvironmentManager>(
      static_cast<IGPEnvironmentManager*>(EnvironmentManagerImpl::Make().get()));
}

// A null manager gives an empty list, which SetEnvironmentText relies on when it builds its error
// text without a manager.
std::vector<std::wstring> EnvironmentNames(IGPEnvironmentManager* env) {
  std::vector<std::wstring> names;
  int32_t n = 0;
  if (!env || FAILED(env->get_Count(&n))) return names;
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPEnvironment> e;
    BString name;
    if (SUCCEEDED(env->GetEnvironment(i, e.put())) && SUCCEEDED(e->get_Name(name.put())))
      names.emplace_back(name.view());
  }
  return names;
}

bool SetEnvironmentText(IGPEnvironmentManager* env, const wchar_t* name, const wchar_t* text,
                        std::wstring* error) {
  ComPtr<IGPEnvironment> e;
  // The comparison with S_OK is needed because FindEnvironment reports an unknown name as S_FALSE,
  // with e left null.
  if (!env || env->FindEnvironment(BString(name), e.put()) != S_OK) {
    if (error) {
      std::wstring choices;
      // The separator goes before each name except the first, so the list reads "extent, cellSize,
      // mask" with no trailing comma.
      for (auto& n : EnvironmentNames(env)) choices += (choices.empty() ? L"" : L", ") + n;
      *error = L"unknown environment setting '" + std::wstring(name ? name : L"") + L"' (choices: " + choices + L")";
    }
    return false;
  }
  ComPtr<IGPDataType> type;
  e->get_DataType(type.put());
  // The setting's own data type turns the text into a value. This happens before anything is
  // stored, so text the type refuses returns false and leaves the old value in place.
  auto value = MakeValue(type.get(), text);
  if (!value) {
    if (error) {
      BString tn;
      if (type) type->get_DisplayName(tn.put());
      *error = L"environment setting '" + std::wstring(name) + L"': '" + std::wstring(text ? text : L"") +
               L"' is not a " + std::wstring(tn.view()) + L" value";
    }
    return false;
  }
  e->put_Value(value.get());
  return true;
}

std::wstring HostMessage(int32_t code, std::initializer_list<std::wstring> insertions) {
  std::vector<std::wstring> ins(insertions);
  std::wstring text = FormatHostMessage(code, ins);
  // An empty result would leave the user with a blank message, so the code is shown instead: 12
  // gives "Host message 12."
  if (text.empty()) text = L"Host message " + std::to_wstring(code) + L".";
  return text;
}

}  // namespace quor::host
