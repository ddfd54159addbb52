#pragma once
// The two map algebra tools. The multi-output tool hands its text of
// statements to the host's map-algebra engine unchanged; the single-output
// tool takes one expression of the older grid language, has the expression
// preprocessor check it and write its statement, puts quoted dataset paths
// in place of the input placeholders and runs "[oouutt] = statement".
// Feature classes named where a raster is read are burnt onto the analysis
// grid first, those the selection functions read are copied; both are
// deleted once the statement has run. Both tools run under the run's
// settings (extent, snap raster, mask, cell size, output coordinate system).
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"

#include "platform/host/data/pixel_type.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr CLSID CLSID_GPZUSingleOutputMapAlgebra = gpzu::clsid::GPZUSingleOutputMapAlgebra;
inline constexpr CLSID CLSID_GPZUMultiOutputMapAlgebra = gpzu::clsid::GPZUMultiOutputMapAlgebra;

class GPZUMultiOutputMapAlgebra final : public GPZUFuncBase {
 public:
  explicit GPZUMultiOutputMapAlgebra(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUMultiOutputMapAlgebra"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

// What the output raster is described as before it exists: the band's
// integer flag and settings, its table fields, and after a run the result's
// own integer flag and pixel type.
struct MapAlgebraOutputBand {
  bool described = false;      // a description was made for the output
  bool hasBand = false;        // false for a COMBINE root
  VARIANT_BOOL integer = VARIANT_TRUE;
  int32_t bandSetting = 1;     // 1 for an integer band, 99 otherwise
  int32_t secondSetting = 0;
  std::vector<OutputExtraField> tableFields;  // the extra fields of the value table
  quor::ComPtr<IUnknown> table;  // the value table's description (IDETable) of an integer band
  bool connected = false;      // a run connected its result
  VARIANT_BOOL resultInteger = VARIANT_FALSE;
  rstPixelType resultPixelType = PT_UNKNOWN;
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
  const MapAlgebraOutputBand& outputBand() const { return outputBand_; }

 private:
  class Host;
  // Each input opened or converted for the engine, its path in place of its
  // placeholder; the files made for the run are added to temporaries.
  HRESULT PrepareStatementInputs(std::vector<std::string>* temporaries, std::wstring* statement);
  // S_OK, 1 when the output's folder does not exist (a warning), E_FAIL.
  HRESULT PrepareOutputDataset(IDataElement* element);
  void ReportExpressionMessages();

  std::unique_ptr<Host> host_;
  std::unique_ptr<ExpressionPreprocessor> preprocessor_;
  quor::ComPtr<IGPMessages> sink_;
  quor::ComPtr<IGPEnvironmentManager> env_;
  quor::ComPtr<IUnknown> engine_;  // the engine the checks ask for usage texts
  int32_t updateFlag_ = 0;
  MapAlgebraOutputBand outputBand_;
};
