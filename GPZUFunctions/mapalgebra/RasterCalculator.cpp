/*
 * Turns a raster expression into a short script, runs it in the host's script engine and has the
 * script save its result. Validate refreshes the list of rasters the expression names, lets the
 * host validate, then adds checks of syntax and output name. Execute wraps quoted raster names in
 * calls, fills the script template, and has RunScript define and call the function. Both paths go
 * through RewriteLayerReferences, validation for its list and execution for its text. The
 * constructor prepares the helpers, template and call text they share. The expression is at index
 * 0 of the values and the output path at index 1.
 */
#include "GPZUFunctions/mapalgebra/RasterCalculator.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/create.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/raster_output_domain.h"
#include "platform/host/gp/run_environment.h"
#include "platform/host/scripting/scripting.h"
#include "platform/toolwright/constants.h"
#include "platform/win/debug.h"

#include <string>
#include <vector>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using gpzu::module::ModuleText;

namespace {

constexpr CLSID CLSID_CommonToolGuid = quor::MakeGuid("{31A8ACA0-8C54-404A-A1F9-3F17CD670E24}");

// A failed creation comes back as null rather than as an error code, so callers test the pointer
// and either fall back to a host-made object or skip the step.
template <class T>
ComPtr<T> Make(REFCLSID clsid) {
  ComPtr<T> out;
  if (FAILED(CreateByClass(clsid, &out))) return nullptr;
  return out;
}

String ParamText(IArray* values, int32_t index) {
  BString b;
  if (!GPFunctionBase::GetBSTRValue(values, index, b.put())) return String();
  return String(std::wstring(b.view()));
}

bool ContainsNoCase(const String& text, const wchar_t* part) {
  String t = text, p = part;
  t.MakeLower();
  p.MakeLower();
  return t.Find(p.c_str()) >= 0;
}

// A missing tracker means the run goes on. The flag starts as true, so a Continue call that leaves
// it alone also counts as permission to go on.
bool CheckTrackCancel(ITrackCancel* tracker, IGPMessages*) {
  if (!tracker) return true;
  VARIANT_BOOL goOn = VARIANT_TRUE;
  tracker->Continue(&goOn);
  return goOn != VARIANT_FALSE;
}

// The run's code, or E_FAIL when the run reported an error but answered success.
HRESULT CheckForErrors(HRESULT hr, IGPMessages* messages) {
  if (FAILED(hr)) return hr;
  int32_t severity = 0;
  if (messages) messages->get_MaxSeverity(&severity);
  // With no message object the severity stays 0. Other success codes are flattened to S_OK here.
  return severity >= quorGPMessageTypeError ? E_FAIL : S_OK;
}

// Null when there is no environment, no such setting or no value in it; RunScript passes that null
// on to the engine's Initialize.
ComPtr<IUnknown> RandomGenerator(IGPEnvironmentManager* env) {
  ComPtr<IGPEnvironment> setting;
  if (!env || env->FindEnvironment(BString(L"randomGenerator"), setting.put()) != S_OK || !setting) return nullptr;
  ComPtr<IGPValue> value;
  setting->get_Value(value.put());
  return ComPtr<IUnknown>(value.get());
}

}  // namespace

GPRasterCalculator::GPRasterCalculator(IUnknown* outer)
    : Unknown(outer), GPFunctionBase(BString(GPZUFuncCons::c_RasterCalculator), CLSID_CommonToolGuid) {
  quor::scripting::RegisterScriptingClasses();
  utilities_ = Make<IGPUtilities>(quor::host::CLSID_GPUtilities);
  preparer_ = Make<IScriptTextPreparer>(CLSID_ScriptTextPreparer);
  rasterType_ = Make<IGPDataType>(quor::host::CLSID_GPCompositeDataType);
  // The composite accepts either of two raster layer types. RewriteLayerReferences validates
  // looked-up names against it, and without rasterType_ it leaves every quoted name as written.
  if (auto composite = As<IGPCompositeDataType2>(rasterType_.get())) {
    for (REFCLSID member : {quor::host::CLSID_GPRasterLayerType, quor::host::CLSID_GPRasterDataLayerType}) {
      auto type = Make<IGPDataType>(member);
      if (!type) type = quor::host::MakeDataType(member);
      composite->AddDataType(type.get());
    }
  }
  // This call must name the function that the template below defines, since RunScript first loads
  // the script and then evaluates this text.
  callText_ = BString(L"rcexec()");
  // The three placeholders take the expression, the output path and the path again, in that order.
  // The lower-case true and false are bound so that expressions may use them. A plain number has
  // no save method, so it goes through ApplyEnvironment first. MakeScript searches for the exact
  // r"%s" spelling, so a change to it here must be matched there.
  scriptTemplate_ = String(
      L"def rcexec():\n"
      L"  from kelpo.zu import *\n"
      L"  true = True\n"
      L"  false = False\n"
      L"  result = %s\n"
      L"  if isinstance(result, (int, long, float, bool)):\n"
      L"    result = ApplyEnvironment(result)\n"
      L"  result.save(r\"%s\")\n"
      L"  return r\"%s\"");
}

GPRasterCalculator::~GPRasterCalculator() {
  rasterType_ = nullptr;
  preparer_ = nullptr;
  utilities_ = nullptr;
}

HRESULT GPRasterCalculator::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<IGPFunction>() || riid == uuidof<IGPFunction2>()) {
    *ppv = static_cast<IGPFunction2*>(this);
    InternalAddRef();
    return S_OK;
  }
  return Unknown::InternalQueryInterface(riid, ppv);
}

HRESULT GPRasterCalculator::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPRasterCalculator;
  return S_OK;
}

String GPRasterCalculator::MessageText(int32_t code) {
  if (auto service = As<IGPMessageService>(utilities_.get())) {
    BString text;
    if (SUCCEEDED(service->GetMessageText(code, text.put())) && !text.view().empty())
      return String(std::wstring(text.view()));
  }
  // Reached when the service is absent, fails or gives an empty text; a code unknown here as well
  // yields an empty string.
  const wchar_t* t = quor::HostMessageText(code);
  return String(t ? t : L"");
}

HRESULT GPRasterCalculator::get_ParameterInfo(IArray** params) {
  if (!params) return E_POINTER;
  *params = nullptr;
  auto array = Make<IArray>(quor::host::CLSID_GPArray);
  if (!array) array = quor::host::MakeArray();
  struct Row {
    const wchar_t* name;
    uint32_t label;
    int32_t direction;
    CLSID type, value;
  };
  // The order of the rows fixes the parameter indexes that the other methods use for reading
  // values and reporting messages.
  const Row rows[] = {
      {L"expression", 3075, 0, CLSID_RasterCalcExpressionType, CLSID_RasterCalcExpressionValue},
      {L"output_raster", 3232, 1, quor::host::CLSID_DERasterDatasetType, quor::host::CLSID_DERasterDatasetValue},
  };
  for (const Row& row : rows) {
    auto edit = Make<IGPParameterEdit>(quor::host::CLSID_GPParameter);
    // The parameter object has no host-made substitute, unlike its type and value. Leaving here
    // keeps the caller's pointer null, because the array is handed over only once all rows are in
    // it.
    if (!edit) return E_FAIL;
    auto type = Make<IGPDataType>(row.type);
    if (!type) type = quor::host::MakeDataType(row.type);
    ComPtr<IGPValue> value = Make<IGPValue>(row.value);
    if (!value && type) value = quor::host::MakeValue(type.get(), L"");
    edit->put_Name(BString(row.name));
    edit->put_DisplayName(BString(ModuleText(row.label).c_str()));
    edit->put_Direction(row.direction);
    edit->put_DataType(type.get());
    edit->put_ParameterType(0);
    edit->put_Value(value.get());
    if (row.direction == 1) {
      // The output must be a raster format the run can write.
      if (auto domain = Make<IGPDomain>(CLSID_GPRasterOutputDomain)) {
        if (auto format = As<IGPRasterOutputFormat>(domain.get())) format->put_CheckFormat(VARIANT_TRUE);
        if (auto bands = As<IGPRasterOutputBands>(domain.get())) bands->put_BandCount(1);
        edit->put_Domain(domain.get());
      }
    }
    array->Add(edit.get());
  }
  *params = array.Detach();
  return S_OK;
}

HRESULT GPRasterCalculator::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                     IGPMessages** messages) {
  if (!messages) return E_POINTER;
  *messages = nullptr;
  if (!values || !utilities_) return E_POINTER;
  // The update comes before the host's validation, so that InternalValidate already sees the
  // refreshed expression value.
  if (update == VARIANT_TRUE) UpdateParameters(values, env);
  HRESULT hr = utilities_->InternalValidate(values, values, update, VARIANT_TRUE, env, messages);
  if (FAILED(hr)) return hr;
  // Last, because it adds to the message object that InternalValidate puts in place.
  return UpdateMessages(values, env, *messages);
}

ComPtr<IGPValue> GPRasterCalculator::LookUpName(const String& name) {
  // The host keeps no map layers: a name is found when it opens as a raster
  // dataset.
  auto utf8 = name.ToUtf8();
  if (!utf8 || utf8->empty()) return nullptr;
  ComPtr<IRasterDataset> dataset;
  // The dataset is opened just to prove that the name resolves and is released on return. The
  // value handed back carries the name as the user typed it.
  if (FAILED(quor::data::OpenRasterDataset(*utf8, false, dataset.put())) || !dataset) return nullptr;
  auto type = quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType);
  return quor::host::MakeValue(type.get(), name.c_str());
}

// Works in two passes over the trimmed text: the scan records the positions of the quote pairs
// that name rasters, and the rebuild copies the text around them. Names are added to the list
// during the scan, before the final balance check.
HRESULT GPRasterCalculator::RewriteLayerReferences(const String& expression, String* out, IArray* referenced) {
  if (!out) return E_POINTER;
  String text = expression;
  text.Trim();
  // The recorded positions index into this string, so text must not change after this point.
  const std::wstring& s = text.str();
  const size_t n = s.size();
  struct Ref {
    size_t open, close;
  };
  std::vector<Ref> refs;
  int64_t depth = 0;
  // -1 means that no quote of that kind is open. At most one of the two is set at a time, because
  // a quote of the other kind is skipped while a pair is open.
  int64_t openSingle = -1, openDouble = -1;
  // Tells whether the quote already stands inside a wrapping call, so that it is not wrapped
  // twice. In Raster(r'dem') the quote is at position 8 and the 8 characters before it match
  // "Raster(r", whatever their case.
  auto prefixed = [&](size_t open) {
    static const wchar_t* const kPrefixes[] = {L"Raster(", L"Raster(r", L"ApplyEnvironment(", L"ApplyEnvironment(r"};
    for (const wchar_t* p : kPrefixes) {
      size_t len = std::wcslen(p);
      if (open >= len && String(s.substr(open - len, len)).CompareNoCase(p) == 0) return true;
    }
    return false;
  };
  // Decides whether a quoted text gets wrapped. An empty text fails the lookup, so the character
  // tests below run on a name of at least one character.
  auto test = [&](size_t open, size_t close) {
    String name(s.substr(open + 1, close - open - 1));
    auto value = LookUpName(name);
    if (!value) return false;
    // Names that begin or end with a percent sign stay off the list, though they can still be
    // wrapped. A name already inside Raster(...) is listed too, since the prefix test comes last.
    if (s[open + 1] != L'%' && s[close - 1] != L'%' && referenced) referenced->Add(value.get());
    ComPtr<IGPMessage> message;
    if (rasterType_) rasterType_->ValidateValue(value.get(), message.put());
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Acceptance needs an informational message from the type; no message at all counts as a
    // refusal.
    if (!message || FAILED(message->IsInformational(&ok)) || !ok) return false;
    return !prefixed(open);
  };
  for (size_t i = 0; i < n; ++i) {
    wchar_t c = s[i];
    if (c == L'\'' || c == L'"') {
      int64_t& open = c == L'\'' ? openSingle : openDouble;
      // A quote of the other kind inside a pair is plain text.
      if ((c == L'\'' ? openDouble : openSingle) >= 0) continue;
      if (open < 0) {
        open = static_cast<int64_t>(i);
      } else {
        // Copied first, because open is a reference to the counter that the next line resets.
        size_t o = static_cast<size_t>(open);
        open = -1;
        // Pairs arrive from left to right and never overlap, which the rebuild relies on when it
        // copies the gaps.
        if (test(o, i)) refs.push_back({o, i});
      }
      continue;
    }
    // Characters inside a pair of either kind are plain text.
    if (openSingle >= 0 || openDouble >= 0) continue;
    if (c == L'(') ++depth;
    if (c == L')') --depth;
  }
  if (depth != 0 || openSingle >= 0 || openDouble >= 0) return E_FAIL;
  // A name goes in as a literal that reads back as the same text: the raw
  // form keeps the user's quotes, the escaped form is for names a raw
  // literal cannot end (a trailing backslash, a line break).
  auto literal = [&](const Ref& r) {
    std::wstring name = s.substr(r.open + 1, r.close - r.open - 1);
    return quor::scripting::QuoteLiteral(name, s[r.open]);
  };
  std::wstring result;
  // For 'dem' the length is 5 and the pair runs from 0 to 4, so the name is the whole expression.
  // For 'a' + 2 the pair ends at 2 while the last position is 6, so it takes the other branch and
  // only the name is wrapped. The trim above keeps outer blanks from defeating this test.
  if (refs.size() == 1 && refs[0].open == 0 && refs[0].close == n - 1) {
    result = L"ApplyEnvironment(" + literal(refs[0]) + L")";
  } else {
    size_t from = 0;
    for (const Ref& r : refs) {
      result += s.substr(from, r.open - from);
      result += L"Raster(" + literal(r) + L")";
      // Continues one past the closing quote, so the user's own quotes drop out and the literal
      // supplies new ones. With no pairs found, the trimmed text passes through unchanged.
      from = r.close + 1;
    }
    result += s.substr(from);
  }
  *out = String(result);
  return S_OK;
}

String GPRasterCalculator::MakeScript(const String& expression, const String& outputPath) const {
  std::wstring line = expression.str();
  for (wchar_t& c : line)
    if (c == L'\n' || c == L'\r') c = L' ';
  std::wstring lit = quor::scripting::QuoteLiteral(outputPath.str(), L'"');
  String script;
  // A leading r shows that a raw literal can hold the path. The template already has the r and the
  // quotes, so the bare path is filled in.
  if (lit.size() >= 2 && lit[0] == L'r') {
    script.Format(scriptTemplate_.c_str(), line.c_str(), outputPath.c_str(), outputPath.c_str());
  } else {
    // No raw literal holds this path: the escaped one takes its place.
    String form = scriptTemplate_;
    // Removes the r and the quotes around both path placeholders, because the escaped literal
    // brings its own quotes. The expression's placeholder has none and is left alone.
    form.Replace(L"r\"%s\"", L"%s");
    script.Format(form.c_str(), line.c_str(), lit.c_str(), lit.c_str());
  }
  return script;
}

// Refreshes the list of rasters held by the expression value. Each early exit answers S_OK: a
// value that cannot be read or rewritten is simply left as it is, without a message.
HRESULT GPRasterCalculator::UpdateParameters(IArray* values, IGPEnvironmentManager* env) {
  if (!values) return S_OK;
  ComPtr<IUnknown> element;
  if (FAILED(values->get_Element(0, element.put()))) return S_OK;
  auto param = As<IGPParameter>(element.get());
  if (!param) return S_OK;
  VARIANT_BOOL validated = VARIANT_FALSE;
  param->get_HasBeenValidated(&validated);
  if (validated) return S_OK;
  ComPtr<IGPValue> value;
  if (UnpackGPValue(values, 0, value.put()) != S_OK || !value) return S_OK;
  auto list = quor::host::MakeArray();
  String rewritten;
  // Called for the list alone; the rewritten text is dropped, so the user's expression stays as
  // typed and Execute rewrites it again.
  if (FAILED(RewriteLayerReferences(ParamText(values, 0), &rewritten, list.get()))) return S_OK;
  auto expression = As<IRasterCalcExpression>(value.get());
  if (!expression) return S_OK;
  // Layers the expression names without quotes, as the environment finds them.
  int32_t names = 0;
  ComPtr<IGPLayerLookup> layers;
  if (auto source = As<IGPEnvironmentLayers>(env)) source->get_Layers(layers.put());
  if (layers && SUCCEEDED(expression->get_NameCount(&names))) {
    for (int32_t i = 0; i < names; ++i) {
      BString name;
      ComPtr<IUnknown> found;
      if (SUCCEEDED(expression->get_Name(i, name.put())) && layers->FindLayer(name.get(), found.put()) == S_OK &&
          found)
        list->Add(found.get());
    }
  }
  expression->putref_ReferencedValues(list.get());
  PackGPValue(value.get(), values, 0);
  return S_OK;
}

HRESULT GPRasterCalculator::UpdateMessages(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) {
  if (!values || !messages) return S_OK;
  auto engine = Make<IScriptEngine>(CLSID_ScriptEngine);
  // Without a working engine the method ends here, which skips the output name check below as
  // well.
  if (!engine || FAILED(engine->Initialize(nullptr))) return S_OK;

  // Starts as the plain text, so the syntax check still has something to read when there is no
  // preparer.
  BString prepared(ParamText(values, 0).c_str());
  if (preparer_) {
    ComPtr<IUnknown> scriptEnv;
    if (env) env->QueryInterface(uuidof<IGPScriptEnvironment>(), scriptEnv.put_void());
    preparer_->PrepareText(BString(ParamText(values, 0).c_str()), scriptEnv.get(), prepared.put());
  }
  String text(std::wstring(prepared.view()));
  text.Trim();
  BString error;
  // Reported only when the engine also gives a reason; a failure without text passes silently.
  if (FAILED(engine->CheckSyntax(BString(text.c_str()), error.put())) && !error.view().empty()) {
    const std::wstring args[] = {std::wstring(error.view())};
    std::wstring formatted = quor::FormatInsertions(MessageText(989).str(), args);
    ReplaceBadParameter(messages, 0, quorGPMessageTypeError, 989, formatted.c_str());
  }

  String path = ParamText(values, 1);
  size_t slash = path.str().find_last_of(L"/\\");
  String file = slash == std::wstring::npos ? path : path.Mid(slash + 1);
  // Names over 13 characters are refused unless a marker shows another format or container.
  // "slope_reclass" has 13 and passes, "slope_of_the_dem" has 16 and does not. The file markers
  // are sought in the last path part, the container markers in the whole path, since a container
  // is usually a parent folder.
  if (file.Length() > 13 && !ContainsNoCase(file, L"%") && !ContainsNoCase(file, L".tif") &&
      !ContainsNoCase(file, L".img") && !ContainsNoCase(path, L".gdb") && !ContainsNoCase(path, L".sde") &&
      !ContainsNoCase(path, L".gds") && !ContainsNoCase(path, L".mdb")) {
    BString display;
    ComPtr<IUnknown> element;
    values->get_Element(1, element.put());
    if (auto p = As<IGPParameter>(element.get())) p->get_DisplayName(display.put());
    // The "13" shown to the user must follow the limit in the condition above.
    const std::wstring args[] = {std::wstring(display.view()), path.str(), L"13"};
    std::wstring formatted = quor::FormatInsertions(MessageText(878).str(), args);
    ReplaceBadParameter(messages, 1, quorGPMessageTypeError, 878, formatted.c_str());
  }
  return S_OK;
}

HRESULT GPRasterCalculator::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                    IGPMessages* messages) {
  HRESULT hr = DialogStartup(tracker, this, messages);
  if (FAILED(hr)) return hr;
  auto service = As<IGPMessageService>(utilities_.get());
  // A stop already requested in the script session ends the run before any work. Without a context
  // or session, stop stays false and the run goes on.
  if (auto context = Make<IScriptHostContext>(CLSID_ScriptHostContext)) {
    ComPtr<IUnknown> object;
    context->get_Session(object.put());
    VARIANT_BOOL stop = VARIANT_FALSE;
    if (auto session = As<IScriptSession>(object.get())) session->get_StopRequested(&stop);
    if (stop) {
      if (messages && service) service->AddMessage(quorGPMessageTypeError, 444, messages);
      return E_FAIL;
    }
  }
  String rewritten;
  // The list is not needed here; the temporary array lives until the end of this statement, which
  // is long enough for the call.
  hr = RewriteLayerReferences(ParamText(values, 0), &rewritten, quor::host::MakeArray().get());
  if (FAILED(hr)) return hr;
  // Shows the user the expression as it will actually run, wrapping calls included.
  if (messages) messages->AddMessage(BString(rewritten.c_str()));
  String script = MakeScript(rewritten, ParamText(values, 1));
  OutputDebugStringW(L"\n\n");
  OutputDebugStringW(script.c_str());
  OutputDebugStringW(L"\n\n");
  if (!CheckTrackCancel(tracker, messages)) return E_ABORT;
  auto result = Make<IScriptResultValue>(CLSID_ScriptResultValue);
  String error;
  hr = RunScript(values, tracker, env, messages, callText_, script, result.get(), &error);
  // This runs before CheckForErrors, which would otherwise lose the engine's error text and return
  // just a code.
  if (FAILED(hr) && service) service->AddMessage1(quorGPMessageTypeError, 539, BString(error.c_str()), messages);
  return CheckForErrors(hr, messages);
}

HRESULT GPRasterCalculator::RunScript(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                      IGPMessages* messages, const BString& call, const String& script,
                                      IScriptResultValue* result, String* error) {
  if (!result) return E_POINTER;
  auto context = Make<IScriptHostContext>(CLSID_ScriptHostContext);
  if (!context) return E_FAIL;
  ComPtr<IUnknown> object;
  context->get_Session(object.put());
  auto session = As<IScriptSession>(object.get());
  if (!session) return E_FAIL;
  // The run context set here has to be ended on the way out, which the Finish or ClearRunContext
  // call at the bottom does.
  session->SetRunContext(tracker, values, nullptr, env, messages);
  // Outputs of the script's own steps do not go to the display.
  auto display = As<IGPOutputDisplay>(env);
  VARIANT_BOOL saved = VARIANT_TRUE;
  // From here to the restoring call below there is no return, so the display flag is put back
  // after a failure too. Keep it so when adding steps.
  if (display) {
    display->get_AddOutputsToDisplay(&saved);
    display->put_AddOutputsToDisplay(VARIANT_FALSE);
  }
  auto engine = Make<IScriptEngine>(CLSID_ScriptEngine);
  HRESULT hr = E_FAIL;
  if (engine) {
    BString err;
    // Each step runs only if the one before succeeded. RunScript merely defines the function; the
    // expression is evaluated, and the raster saved, in Call. The value returned is the output
    // path.
    hr = engine->Initialize(RandomGenerator(env).get());
    if (SUCCEEDED(hr)) hr = engine->Prepare();
    if (SUCCEEDED(hr)) hr = engine->RunScript(BString(script.c_str()), err.put());
    if (SUCCEEDED(hr)) {
      Variant returned;
      hr = engine->Call(BString(call.c_str()), &returned, err.put());
      if (SUCCEEDED(hr)) hr = result->put_Value(returned);
    }
    if (error) *error = String(std::wstring(err.view()));
  }
  if (display) display->put_AddOutputsToDisplay(saved);
  ComPtr<IUnknown> last;
  context->get_Session(last.put());
  if (engine) engine->Finish(last.get());
  else session->ClearRunContext();
  return hr;
}
