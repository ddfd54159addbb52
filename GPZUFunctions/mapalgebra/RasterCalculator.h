#pragma once
// The raster calculator: a raster expression in the host's scripting
// language, whose quoted layer names become Raster(...) calls, placed in a
// small script that the host's script engine runs and calls.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/basalt/string.h"
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/function_base.h"

struct IScriptTextPreparer;
struct IScriptResultValue;

inline constexpr CLSID CLSID_GPRasterCalculator = gpzu::clsid::GPRasterCalculator;

class GPRasterCalculator final : public Unknown, public GPFunctionBase {
 public:
  explicit GPRasterCalculator(IUnknown* outer);
  ~GPRasterCalculator() override;

  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"GPRasterCalculator"; }
  HRESULT GetCLSID(CLSID* clsid) override;

  HRESULT get_ParameterInfo(IArray** params) override;
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT UpdateParameters(IArray* values, IGPEnvironmentManager* env) override;
  HRESULT UpdateMessages(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;

  // Wraps each quoted name that resolves to a raster into Raster(r'...')
  // (the whole expression being one such name: ApplyEnvironment(r'...'));
  // resolved names go to the list. E_FAIL for unbalanced parentheses or an
  // unclosed quote, with nothing written.
  HRESULT RewriteLayerReferences(const String& expression, String* out, IArray* referenced);
  HRESULT RunScript(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages,
                    const BString& call, const String& script, IScriptResultValue* result, String* error);
  // The template filled with the expression and the output path; the path
  // is written as a literal that reads back exactly, and line breaks of the
  // expression become blanks so that it stays on its line.
  String MakeScript(const String& expression, const String& outputPath) const;

 private:
  quor::ComPtr<IGPValue> LookUpName(const String& name);
  String MessageText(int32_t code);

  quor::ComPtr<IGPUtilities> utilities_;
  quor::ComPtr<IScriptTextPreparer> preparer_;
  quor::ComPtr<IGPDataType> rasterType_;
  BString callText_;
  String scriptTemplate_;
};
