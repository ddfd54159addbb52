#pragma once
// The two map algebra tools. The multi-output tool hands its text of
// statements to the host's map-algebra engine unchanged; the single-output
// tool takes one expression of the older grid language, has the expression
// preprocessor check it and write its statement, puts quoted dataset paths
// in place of the input placeholders and runs "[oouutt] = statement".
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"

#include <memory>

inline constexpr CLSID CLSID_GPZUSingleOutputMapAlgebra = gpzu::clsid::GPZUSingleOutputMapAlgebra;
inline constexpr CLSID CLSID_GPZUMultiOutputMapAlgebra = gpzu::clsid::GPZUMultiOutputMapAlgebra;

class GPZUMultiOutputMapAlgebra final : public GPZUFuncBase {
 public:
  explicit GPZUMultiOutputMapAlgebra(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUMultiOutputMapAlgebra"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

class GPZUSingleOutputMapAlgebra final : public GPZUFuncBase {
 public:
  explicit GPZUSingleOutputMapAlgebra(IUnknown* outer);
  ~GPZUSingleOutputMapAlgebra() override;
  const wchar_t* GetClassName() const override { return L"GPZUSingleOutputMapAlgebra"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  // The preprocessor's entry: 0 when the expression parsed, 1 when it did
  // not (its error is in the message sink).
  int32_t ParseExpression(IArray* values, int16_t prepareOutput);
  const ExpressionPreprocessor& preprocessor() const { return *preprocessor_; }

 private:
  class Host;
  // Dataset paths in place of the placeholders.
  HRESULT PrepareStatementInputs(std::wstring* statement);
  void ReportExpressionMessages();

  std::unique_ptr<Host> host_;
  std::unique_ptr<ExpressionPreprocessor> preprocessor_;
  quor::ComPtr<IGPMessages> sink_;
  quor::ComPtr<IGPEnvironmentManager> env_;
  quor::ComPtr<IUnknown> engine_;  // the engine the checks ask for usage texts
  int32_t updateFlag_ = 0;
};
