#pragma once
// Fuzzy membership, fuzzy overlay and rescale by function. Each writes one
// map-algebra statement (FuzzyStatements.h, RescaleStatement.h) and has the
// host's engine compute and store the output.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/mapalgebra/RescaleStatement.h"

#include <vector>

struct IGPFuzzyParameters;
struct IGPTransformationFunction;
struct IMapAlgebraOp;

inline constexpr CLSID CLSID_GPZUFuzzification = gpzu::clsid::GPZUFuzzification;
inline constexpr CLSID CLSID_GPZUFuzzyOverlay = gpzu::clsid::GPZUFuzzyOverlay;
inline constexpr CLSID CLSID_GPZURescaleByFunction = gpzu::clsid::GPZURescaleByFunction;

namespace GPZUFunc {

// A new engine of the fuzzy and rescale tools, its failure in hr.
quor::ComPtr<IMapAlgebraOp> CreateFuzzyEngine(HRESULT* hr);
// Hands the statement to the engine and runs it.
HRESULT RunEngineStatement(IMapAlgebraOp* engine, const String& statement);
// The input's reference text in the engine.
HRESULT BindEngineInput(IMapAlgebraOp* engine, IUnknown* input, String* reference);

}  // namespace GPZUFunc

class GPZUFuzzyOverlay final : public GPZUFuncBase {
 public:
  explicit GPZUFuzzyOverlay(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUFuzzyOverlay"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  // The tool base's gamma hook.
  void UpdateDependentParameter2(int32_t index, IArray* values) override { UpdateGamma(index, values); }
  // GAMMA enables gamma (0.9 when empty); every other type disables it.
  void UpdateGamma(int32_t index, IArray* values);
  int32_t GetOverlayType();
  // inputs: the input bands in order.
  HRESULT BuildOverlayExpression(IMapAlgebraOp* engine, const std::vector<quor::ComPtr<IUnknown>>& inputs,
                                 const String& output, int32_t type, String* statement, double gamma);
};

class GPZUFuzzification final : public GPZUFuncBase {
 public:
  explicit GPZUFuzzification(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUFuzzification"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  // Lets the membership value recompute the parameters that follow their
  // defaults for the current input raster.
  HRESULT UpdateMembershipDefaults(int32_t index, IArray* values);
  HRESULT GetMembershipFunction(IGPFuzzyParameters** value);
  int32_t GetHedge();
  HRESULT GetInputStatistics(IUnknown* input, IRasterStatistics** stats, VARIANT_BOOL* integer);
  HRESULT BuildMembershipExpression(IMapAlgebraOp* engine, IUnknown* input, const String& output,
                                    IGPFuzzyParameters* value, int32_t hedge, String* statement);

 private:
  HRESULT AcceptValue(int32_t index, IArray* values, IGPMessages* messages);
};

class GPZURescaleByFunction final : public GPZUFuncBase {
 public:
  explicit GPZURescaleByFunction(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZURescaleByFunction"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  HRESULT UpdateTransformationFunction(int32_t index, IArray* values, IGPMessages* messages);
  HRESULT CheckToScale(int32_t index, IArray* values, IGPMessages* messages);
  HRESULT GetTransformationFunction(IGPTransformationFunction** value);
  HRESULT GetInputStatistics(IUnknown* input, IGPTransformationFunction* function, IRasterStatistics** stats,
                             VARIANT_BOOL* integer);
  // The whole statement "output = expression"; runs the log when asked.
  HRESULT BuildTransformExpression(IMapAlgebraOp* engine, IUnknown* input, const String& output,
                                   IGPTransformationFunction* function, String* statement, double fromScale,
                                   double toScale);
  // Tabulates the function on a second engine over [min, max] and writes
  // the log and table; S_OK or E_FAIL, which changes nothing of the run.
  static HRESULT RunExpression(IMapAlgebraOp* engine, const String& header, const String& scaling,
                               const String& input, const String& output, const String& expression,
                               const String& unscaled, double min, double max);

 private:
  HRESULT AcceptValue(int32_t index, IArray* values, IGPMessages* messages);
};
