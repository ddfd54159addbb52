#pragma once
// The host's script engine as the raster calculator uses it, with the
// context object that carries a run's tracker, values, settings and sink,
// the result value object, the text preparer and the calculator's
// expression data type and value.
//
// The engine is a stand-in: it takes only scripts of the calculator's form
//   def rcexec(): ... result = <expression> ... result.save(<path>) ...
// and translates the expression (raster references, numbers, arithmetic,
// comparison and Boolean operators, the map-algebra functions) onto the
// map-algebra engine. It runs no other code; its parser is our own.
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/host/gp/interfaces.h"

#include <functional>
#include <optional>
#include <string>

inline constexpr CLSID CLSID_ScriptEngine = quor::MakeGuid("{05FD67F4-A441-41D9-82AF-CE68E3DAFF74}");
inline constexpr CLSID CLSID_ScriptHostContext = quor::MakeGuid("{602B0005-0AD2-41F1-A831-C640D8586CAD}");
inline constexpr CLSID CLSID_ScriptResultValue = quor::MakeGuid("{5B82FF5E-3115-40E4-BAC8-E62105CA2811}");
inline constexpr CLSID CLSID_ScriptTextPreparer = quor::MakeGuid("{A0BD1DD1-D912-41AF-BA32-A11ABF3A4EC9}");
inline constexpr CLSID CLSID_RasterCalcExpressionType = quor::MakeGuid("{177400FB-4D51-4DE3-AD0E-99FCF55515B6}");
inline constexpr CLSID CLSID_RasterCalcExpressionValue = quor::MakeGuid("{F745D0A1-22A2-4AEE-893E-01EAB8603BB8}");

struct IScriptEngine : IUnknown {
  QUOR_IID("{AABE7068-13DD-4DA4-960E-DCBE9977A554}");
  // The random number generator setting's value, or null.
  virtual HRESULT Initialize(IUnknown* randomGenerator) = 0;
  virtual HRESULT Prepare() = 0;
  // S_OK when the expression is of the language; E_FAIL with the reason.
  virtual HRESULT CheckSyntax(BSTR expression, BSTR* error) = 0;
  // Defines the script's function; E_FAIL with the syntax-check message for
  // a script of any other form.
  virtual HRESULT RunScript(BSTR script, BSTR* error) = 0;
  // Calls a defined function ("rcexec()"); its return value comes back.
  virtual HRESULT Call(BSTR call, VARIANT* result, BSTR* error) = 0;
  // The last call of a run: the engine lets go of the run's context.
  virtual HRESULT Finish(IUnknown* session) = 0;

 protected:
  ~IScriptEngine() = default;
};

// The host context object: it gives the session the script engine runs in.
struct IScriptHostContext : IUnknown {
  QUOR_IID("{1DA73E06-4C74-403C-BEAA-56C42D37A7CA}");
  virtual HRESULT get_Session(IUnknown** session) = 0;

 protected:
  ~IScriptHostContext() = default;
};

// The session of the current thread: a stop flag and a run's context.
struct IScriptSession : IUnknown {
  QUOR_IID("{E4D91FF8-3C26-4452-969A-59B66FFD5B18}");
  virtual HRESULT get_StopRequested(VARIANT_BOOL* stop) = 0;
  virtual HRESULT put_StopRequested(VARIANT_BOOL stop) = 0;
  virtual HRESULT SetRunContext(ITrackCancel* tracker, IArray* values, IUnknown* reserved,
                                IGPEnvironmentManager* env, IGPMessages* messages) = 0;
  virtual HRESULT get_Messages(IGPMessages** messages) = 0;
  virtual HRESULT get_Tracker(ITrackCancel** tracker) = 0;
  virtual HRESULT ClearRunContext() = 0;
  // The run's environment manager, or null.
  virtual HRESULT get_Environment(IGPEnvironmentManager** env) = 0;

 protected:
  ~IScriptSession() = default;
};

struct IScriptResultValue : IUnknown {
  QUOR_IID("{C872280B-FD3D-497F-931A-BF13ACAED8FD}");
  virtual HRESULT put_Value(const VARIANT& value) = 0;
  virtual HRESULT get_Value(VARIANT* value) = 0;

 protected:
  ~IScriptResultValue() = default;
};

// Prepares an expression text before it is checked (inline settings would
// be filled in here; the host has none, so the text passes unchanged).
struct IScriptTextPreparer : IUnknown {
  QUOR_IID("{CAAFCC67-8CD1-4EFC-B226-CAD47311A8CC}");
  virtual HRESULT PrepareText(BSTR text, IUnknown* environment, BSTR* prepared) = 0;

 protected:
  ~IScriptTextPreparer() = default;
};

// The calculator's expression value: its text, the names of layers that it
// refers to by name, and the datasets that the expression uses.
struct IRasterCalcExpression : IUnknown {
  QUOR_IID("{1AC0728D-8DA6-4592-BCF9-7C3027F51F38}");
  virtual HRESULT get_NameCount(int32_t* count) = 0;
  virtual HRESULT get_Name(int32_t index, BSTR* name) = 0;
  virtual HRESULT putref_ReferencedValues(IArray* values) = 0;
  virtual HRESULT get_ReferencedValues(IArray** values) = 0;

 protected:
  ~IRasterCalcExpression() = default;
};

namespace quor::scripting {

// Registers the classes above (done at load as well).
bool RegisterScriptingClasses();

// Whether the map-algebra engine provides a function (upper-case name).
using FunctionProbe = std::function<bool(const std::wstring& name)>;
// Asks the engine through its usage interface.
bool EngineProvides(const std::wstring& name);

// The expression translated into a map-algebra expression; nullopt with the
// syntax-check message when it is outside the language the engine takes.
// forRun: string literals stand only inside Raster(...) (a syntax check
// admits them anywhere, as the language does). % and // and CellStatistics
// ignoring NoData need engine functions that the probe is asked for.
std::optional<std::wstring> TranslateExpression(std::wstring_view expression, bool forRun, std::wstring* error,
                                               const FunctionProbe& provides = EngineProvides);

// A text as a string literal of the language that reads back exactly: a raw
// literal r"..." when one can hold it, else an escaped one.
std::wstring QuoteLiteral(std::wstring_view text, wchar_t quote = L'"');

// The parts of a script of the calculator's form; nullopt (with the message)
// for any other script.
struct CalculatorScript {
  std::wstring expression;
  std::wstring outputPath;
};
std::optional<CalculatorScript> ParseCalculatorScript(std::wstring_view script, std::wstring* error);

}  // namespace quor::scripting
