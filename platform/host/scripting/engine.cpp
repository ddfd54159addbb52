// The script engine stand-in and the host objects around it.
#include "platform/basalt/create.h"
#include "platform/basalt/variant.h"
#include "platform/com/bstr.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/host/scripting/scripting.h"

#include <map>
#include <string>

namespace quor::scripting {
namespace {

using host::As;
using host::Object;

// Takes the length from the BSTR rather than looking for a terminator, so embedded nulls survive.
// A null BSTR is the empty string.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// The caller owns the new string and frees it. Callers that do not want the text may pass null.
void PutError(BSTR* out, const std::wstring& text) {
  if (out) *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// ---- the session: one per thread, so that runs on other threads keep apart

class Session final : public Object<Session, IScriptSession> {
 public:
  HRESULT get_StopRequested(VARIANT_BOOL* stop) override {
    if (!stop) return E_POINTER;
    *stop = stop_;
    return S_OK;
  }
  HRESULT put_StopRequested(VARIANT_BOOL stop) override {
    // Any nonzero input is stored as VARIANT_TRUE (-1), so a caller that passes 1 reads back the
    // proper COM value.
    stop_ = stop ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Replaces the whole context at once; what is passed as null is dropped. stop_ is not part of
  // it, so a stop request outlives both this call and ClearRunContext.
  HRESULT SetRunContext(ITrackCancel* tracker, IArray* values, IUnknown*, IGPEnvironmentManager* env,
                        IGPMessages* messages) override {
    tracker_ = ComPtr<ITrackCancel>(tracker);
    values_ = ComPtr<IArray>(values);
    env_ = ComPtr<IGPEnvironmentManager>(env);
    messages_ = ComPtr<IGPMessages>(messages);
    return S_OK;
  }
  // Detaching a temporary copy hands the caller a reference of its own while the session keeps its
  // one. Outside a run the result is null with S_OK, so callers must test the pointer. The tracker
  // and environment getters work the same way.
  HRESULT get_Messages(IGPMessages** messages) override {
    if (!messages) return E_POINTER;
    *messages = ComPtr<IGPMessages>(messages_).Detach();
    return S_OK;
  }
  HRESULT get_Tracker(ITrackCancel** tracker) override {
    if (!tracker) return E_POINTER;
    *tracker = ComPtr<ITrackCancel>(tracker_).Detach();
    return S_OK;
  }
  HRESULT ClearRunContext() override { return SetRunContext(nullptr, nullptr, nullptr, nullptr, nullptr); }
  HRESULT get_Environment(IGPEnvironmentManager** env) override {
    if (!env) return E_POINTER;
    *env = ComPtr<IGPEnvironmentManager>(env_).Detach();
    return S_OK;
  }

 private:
  VARIANT_BOOL stop_ = VARIANT_FALSE;
  ComPtr<ITrackCancel> tracker_;
  ComPtr<IArray> values_;
  ComPtr<IGPEnvironmentManager> env_;
  ComPtr<IGPMessages> messages_;
};

// Made on a thread's first call and kept until the thread ends. The pointer is borrowed: a caller
// that hands it on adds a reference, as get_Session does. Engine::Call reads this session, so the
// run context must be set on the same thread that makes the call.
Session* ThreadSession() {
  thread_local ComPtr<Session> session = Session::Make();
  return session.get();
}

class HostContext final : public Object<HostContext, IScriptHostContext> {
 public:
  HRESULT get_Session(IUnknown** session) override {
    if (!session) return E_POINTER;
    *session = static_cast<IScriptSession*>(ThreadSession());
    (*session)->AddRef();
    return S_OK;
  }
};

class ResultValue final : public Object<ResultValue, IScriptResultValue> {
 public:
  HRESULT put_Value(const VARIANT& value) override {
    value_ = Variant(value);
    return S_OK;
  }
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    // VariantCopy clears its destination first, so an out parameter that holds garbage has to be
    // initialised before it.
    VariantInit(value);
    return VariantCopy(value, &value_);
  }

 private:
  Variant value_;
};

class TextPreparer final : public Object<TextPreparer, IScriptTextPreparer> {
 public:
  // The text comes back unchanged, as a new string the caller owns. *prepared is freed first, so
  // it must be null or a valid BSTR on entry, not uninitialised.
  HRESULT PrepareText(BSTR text, IUnknown*, BSTR* prepared) override {
    if (!prepared) return E_POINTER;
    SysFreeString(*prepared);
    *prepared = SysAllocStringLen(text, text ? SysStringLen(text) : 0);
    return S_OK;
  }
};

// ---- the engine

HRESULT ApplyRunEnvironment(IMapAlgebraOp* op, std::wstring* error) {
  ComPtr<IGPEnvironmentManager> env;
  ThreadSession()->get_Environment(env.put());
  // With no environment in the session the op keeps its own settings, which is no error.
  if (!env) return S_OK;
  ComPtr<IRasterAnalysisEnvironment> analysis;
  HRESULT hr;
  // A script environment builds the analysis settings itself and explains a failure in why; any
  // other manager goes through the host's helper, which writes to error directly.
  if (auto script = As<IGPScriptEnvironment>(env.get())) {
    BString why;
    hr = script->GetAnalysisEnvironment(analysis.put(), why.put());
    if (FAILED(hr)) *error = std::wstring(why.view());
  } else {
    hr = host::AnalysisEnvironmentOf(env.get(), analysis.put(), error);
  }
  if (FAILED(hr)) {
    // Makes sure that a failure never reaches the caller with an empty message.
    if (error->empty()) *error = L"the environment settings cannot be applied";
    return hr;
  }
  auto target = As<IRasterAnalysisPrivate>(op);
  // An op that does not take an environment, or an environment that yields no analysis settings,
  // also counts as success and the run goes on without them.
  if (!target || !analysis) return S_OK;
  hr = target->putref_Environment(analysis.get());
  if (FAILED(hr)) *error = L"the map-algebra engine does not take the environment settings";
  return hr;
}

// Runs calculator scripts without a general interpreter. RunScript parses a script and keeps its
// output path and expression, Call translates the expression and hands it to the map-algebra op,
// and Finish forgets both the script and the run context.
class Engine final : public Object<Engine, IScriptEngine> {
 public:
  HRESULT Initialize(IUnknown*) override { return S_OK; }
  HRESULT Prepare() override { return S_OK; }

  HRESULT CheckSyntax(BSTR expression, BSTR* error) override {
    std::wstring e;
    // Only translates and throws the result away; nothing is computed and functions_ does not
    // change.
    if (TranslateExpression(Text(expression), false, &e)) return S_OK;
    PutError(error, e);
    return E_FAIL;
  }

  HRESULT RunScript(BSTR script, BSTR* error) override {
    std::wstring e;
    auto parsed = ParseCalculatorScript(Text(script), &e);
    // The expression is tried here so that a bad one fails when the script is loaded rather than
    // at Call. Resetting parsed sends both kinds of failure through the one error path below.
    if (parsed && !TranslateExpression(parsed->expression, false, &e)) parsed.reset();
    if (!parsed) {
      PutError(error, e);
      return E_FAIL;
    }
    // The key is fixed, so a second script replaces the first and Call can find only rcexec.
    functions_[L"rcexec"] = *parsed;
    return S_OK;
  }

  HRESULT Call(BSTR call, VARIANT* result, BSTR* error) override {
    if (!result) return E_POINTER;
    // Set before anything can fail, so the caller may clear the result after an error too.
    VariantInit(result);
    std::wstring c = Text(call);
    // Only a bare name with empty parentheses is understood: "rcexec()" has 8 characters, and
    // dropping the last 2 leaves the key "rcexec". "rcexec", "rcexec(1)" and "()" all end in the
    // "not defined" error.
    auto it = c.size() > 2 && c.compare(c.size() - 2, 2, L"()") == 0 ? functions_.find(c.substr(0, c.size() - 2))
                                                                     : functions_.end();
    if (it == functions_.end()) {
      PutError(error, L"name \"" + c + L"\" is not defined");
      return E_FAIL;
    }
    std::wstring e;
    // functions_ holds the expression as the script gave it, so it is translated again here, this
    // time with true where the checks pass false.
    auto expression = TranslateExpression(it->second.expression, true, &e);
    if (!expression) {
      PutError(error, e);
      return E_FAIL;
    }
    mapalgebra::RegisterMapAlgebraClasses();
    ComPtr<IMapAlgebraOp> op;
    HRESULT hr = host::CreateByClass(CLSID_MapAlgebraOp, &op);
    if (FAILED(hr)) {
      PutError(error, L"the map-algebra engine is not available");
      return hr;
    }
    ComPtr<IGPMessages> sink;
    // The sink is attached before the environment and the statement, so that it is in place for
    // whatever they report. It is null when the session has no run context.
    ThreadSession()->get_Messages(sink.put());
    auto messages = As<IMapAlgebraMessages>(op.get());
    if (messages) messages->putref_Messages(sink.get());
    // The run's settings put every raster of the expression on their grid
    // and mask it, as ApplyEnvironment would.
    std::wstring why;
    hr = ApplyRunEnvironment(op.get(), &why);
    if (FAILED(hr)) {
      PutError(error, why);
      return hr;
    }
    // The output path goes in as a quoted operand ("" for ").
    std::wstring target = L"\"";
    for (wchar_t ch : it->second.outputPath) target += ch == L'"' ? std::wstring(L"\"\"") : std::wstring(1, ch);
    target += L"\"";
    // For the output path out.tif and the expression e the op receives "out.tif" = e. Run is tried
    // only when the statement was accepted, and a failure of either is reported from the op's last
    // error below.
    hr = op->Statement(BString((target + L" = " + *expression).c_str()));
    if (SUCCEEDED(hr)) hr = op->Run();
    if (FAILED(hr)) {
      BString last;
      if (messages) messages->get_LastError(last.put());
      PutError(error, last.view().empty() ? std::wstring(L"the expression could not be computed")
                                          : std::wstring(last.view()));
      return hr;
    }
    // The result is the path of the output, not a raster object. The caller owns the string
    // through the VARIANT.
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(it->second.outputPath.c_str());
    return S_OK;
  }

  HRESULT Finish(IUnknown* session) override {
    // Clears the session it is given, which need not be the one of the calling thread.
    if (auto s = As<IScriptSession>(session)) s->ClearRunContext();
    // After this, Call fails until RunScript has stored a script again.
    functions_.clear();
    return S_OK;
  }

 private:
  std::map<std::wstring, CalculatorScript> functions_;
};

// ---- the calculator's expression data type and value

class ExpressionType;

// Holds the expression as plain text and does not check it; a wrong expression is accepted here
// and found only by the engine. The referenced values are kept beside the text and just handed
// back: neither Empty nor a new text changes them.
class ExpressionValue final : public Object<ExpressionValue, IGPValue, IGPValueAccess, IRasterCalcExpression> {
 public:
  // Defined below, where ExpressionType is complete.
  HRESULT get_DataType(IGPDataType** type) override;
  HRESULT Empty() override {
    text_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    if (!empty) return E_POINTER;
    *empty = text_.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetAsText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(text_.c_str());
    return S_OK;
  }
  HRESULT SetAsText(BSTR text) override {
    text_ = Text(text);
    return S_OK;
  }
  HRESULT get_Kind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = quorGPValueString;
    return S_OK;
  }
  HRESULT GetAsVariant(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    // Empty text travels as VT_EMPTY, which SetAsVariant turns back into empty text, so a round
    // trip keeps the value.
    if (text_.empty()) return S_OK;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text_.c_str());
    return S_OK;
  }
  HRESULT SetAsVariant(const VARIANT& value) override {
    if (value.vt == VT_EMPTY) return Empty();
    // No conversion is tried: a number, or a string passed by reference, is refused and the old
    // text stays.
    if (value.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    text_ = Text(value.bstrVal);
    return S_OK;
  }
  // The host keeps no map layers, so no expression names one.
  HRESULT get_NameCount(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT get_Name(int32_t, BSTR* name) override {
    if (name) *name = nullptr;
    // Every index is out of range, to match the count of 0.
    return E_INVALIDARG;
  }
  HRESULT putref_ReferencedValues(IArray* values) override {
    referenced_ = ComPtr<IArray>(values);
    return S_OK;
  }
  HRESULT get_ReferencedValues(IArray** values) override {
    if (!values) return E_POINTER;
    *values = ComPtr<IArray>(referenced_).Detach();
    return S_OK;
  }

 private:
  std::wstring text_;
  ComPtr<IArray> referenced_;
};

// Carries no state, and get_DataType makes a new object on each call. Two types are therefore the
// same when their class ids match, not when their pointers do.
class ExpressionType final : public Object<ExpressionType, IGPDataType> {
 public:
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(L"GPRasterCalculatorExpression");
    return S_OK;
  }
  HRESULT get_DisplayName(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(L"Raster Calculator Expression");
    return S_OK;
  }
  HRESULT CreateValue(BSTR text, IGPValue** value) override {
    if (!value) return E_POINTER;
    auto v = ExpressionValue::Make();
    // A null text gives an empty expression.
    v->SetAsText(text);
    *value = static_cast<IGPValue*>(v.Detach());
    return S_OK;
  }
  HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) override {
    if (message) *message = nullptr;
    CLSID c{};
    if (other) other->GetClassID(&c);
    if (c == CLSID_RasterCalcExpressionType) return S_OK;
    if (message) *message = host::MakeMessage(quorGPMessageTypeError, 0, L"The data type is not accepted.").Detach();
    // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would take a refused
    // type as accepted. ValidateValue answers in the same way.
    return S_FALSE;
  }
  HRESULT ValidateValue(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    // What counts is the interface and not the content: an empty expression fits, and so does any
    // other value class that offers IRasterCalcExpression.
    bool fits = static_cast<bool>(As<IRasterCalcExpression>(value));
    // A value that fits also gets a message, an informative one with no text, whereas
    // ValidateDataType leaves null for a type it accepts.
    if (message)
      *message = fits ? host::MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                      : host::MakeMessage(quorGPMessageTypeError, 0,
                                          L"The value is not of the parameter's data type.").Detach();
    return fits ? S_OK : S_FALSE;
  }
  HRESULT get_ValueKind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = quorGPValueString;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_RasterCalcExpressionType;
    return S_OK;
  }
};

HRESULT ExpressionValue::get_DataType(IGPDataType** type) {
  if (!type) return E_POINTER;
  *type = static_cast<IGPDataType*>(ExpressionType::Make().Detach());
  return S_OK;
}

// Lists the same pairs of class id and creator as the registrars below; a class added to one list
// belongs in the other too.
bool RegisterAll() {
  RegisterHostClass(CLSID_ScriptEngine, &Engine::Create);
  RegisterHostClass(CLSID_ScriptHostContext, &HostContext::Create);
  RegisterHostClass(CLSID_ScriptResultValue, &ResultValue::Create);
  RegisterHostClass(CLSID_ScriptTextPreparer, &TextPreparer::Create);
  RegisterHostClass(CLSID_RasterCalcExpressionType, &ExpressionType::Create);
  RegisterHostClass(CLSID_RasterCalcExpressionValue, &ExpressionValue::Create);
  return true;
}

// Namespace-scope constants, constructed during static initialisation. The order relative to other
// source files is not defined, so their construction must not depend on objects set up elsewhere.
const HostClassRegistrar kEngine(CLSID_ScriptEngine, &Engine::Create);
const HostClassRegistrar kContext(CLSID_ScriptHostContext, &HostContext::Create);
const HostClassRegistrar kResult(CLSID_ScriptResultValue, &ResultValue::Create);
const HostClassRegistrar kPreparer(CLSID_ScriptTextPreparer, &TextPreparer::Create);
const HostClassRegistrar kType(CLSID_RasterCalcExpressionType, &ExpressionType::Create);
const HostClassRegistrar kValue(CLSID_RasterCalcExpressionValue, &ExpressionValue::Create);

}  // namespace

bool RegisterScriptingClasses() { return RegisterAll(); }

// Finds out by asking: creates a map-algebra op and requests the usage text for name, which is
// then thrown away. The answer is also false when the op cannot be created, so false does not
// prove that the name is unknown. Each call creates a new op.
bool EngineProvides(const std::wstring& name) {
  mapalgebra::RegisterMapAlgebraClasses();
  ComPtr<IMapAlgebraUsage> usage;
  if (FAILED(host::CreateByClass(CLSID_MapAlgebraOp, &usage))) return false;
  BString text;
  return SUCCEEDED(usage->Usage(BString(name.c_str()), 1, 0, text.put()));
}

}  // namespace quor::scripting
