#pragma once
// GPZUMathBase: the base of the tools that apply one cell function of the
// host's math operator to one or two rasters or constants. A tool of this
// kind is only a constructor naming its tool, its operation code and its
// operand count; the records and Execute are the base's.
//
// Beside it, what the map algebra tools share when they read rasters,
// constants and lists of them: the record set-up that lets a text be a
// number or a raster, a list domain that checks each member, and the
// operator thread count.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include <cstdint>

// Tag of the second constructor (the combinatorial tools').
struct GPZUMathBase_Named {};

class GPZUMathBase : public GPZUFuncBase {
 public:
  // binaryFlag: -1 two inputs, 0 one. Builds the tool base without an
  // outer unknown.
  GPZUMathBase(const wchar_t* toolName, int32_t operationCode, int16_t binaryFlag, double outputNumber,
               int32_t createCode);
  // Two inputs, Create code 1, no operation code; the word is kept for the
  // tool's own Execute.
  GPZUMathBase(GPZUMathBase_Named, const wchar_t* toolName, const wchar_t* operatorWord, IUnknown* outer,
               double outputNumber);
  ~GPZUMathBase() override;

  const wchar_t* GetClassName() const override { return L"GPZUMathBase"; }
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  int16_t operandSelector() const { return operandSelector_; }
  int32_t operationCode() const { return operationCode_; }
  const BString& operatorWord() const { return operatorWord_; }

 protected:
  // For a tool that installs records of its own (IsNull) and then sets the
  // code and the selector.
  explicit GPZUMathBase(IUnknown* outer);
  void SetOperation(int32_t code, int16_t selector) {
    operationCode_ = code;
    operandSelector_ = selector;
  }

 private:
  void InstallRecords(double outputNumber);

  int16_t operandSelector_ = 0;  // 0xFFFF (-1): two operands
  int32_t operationCode_ = 0;
  BString operatorWord_;
};

namespace GPZUFunc {

// Class and kind IDs of the records of these tools.
inline constexpr CLSID CLSID_MultiValueType = quor::MakeGuid("{E798AAA9-F35B-48A1-8380-83165F8B1CB8}");
inline constexpr CLSID CLSID_OutRasterType = quor::MakeGuid("{71414275-578C-466D-B0BE-699747D0D502}");
inline constexpr IID IID_OutRasterKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
inline constexpr CLSID CLSID_GeoDataDomain = quor::MakeGuid("{616F905F-756D-46C1-A5E9-A77076C8C740}");
inline constexpr CLSID CLSID_StringType = quor::MakeGuid("{33292DAC-A6C4-40E3-89FA-F20FC4EC6EB9}");
inline constexpr CLSID CLSID_BooleanType = quor::MakeGuid("{2C90766B-5023-4672-853C-54D4A658AFFE}");
inline constexpr CLSID CLSID_DoubleType = quor::MakeGuid("{2F418EF4-0FB4-40DB-9780-B5EE3926143E}");
inline constexpr IID IID_DoubleKind = quor::MakeGuid("{076229BA-A6F2-4CD6-8487-59DF289C3791}");
inline constexpr CLSID CLSID_NumericDomain = quor::MakeGuid("{ADDDE180-3922-48F7-87C8-342FFAE41161}");
inline constexpr CLSID CLSID_WhereClauseType = quor::MakeGuid("{BA73590F-5F77-47AF-AA9D-69A1489F5020}");
inline constexpr IID IID_WhereClauseKind = quor::MakeGuid("{7EF0F425-14C2-4F4A-A8B9-34932A376081}");
inline constexpr IID IID_CellSizeKind = quor::MakeGuid("{9C1CC19E-910A-49BF-B74B-38896D343B0D}");
inline constexpr IID IID_ExtentKind = quor::MakeGuid("{30B15674-DF53-43CF-B2E4-1419E13CB31B}");

// Records of the map algebra tools: enabled, no category; kind 0
// required, 1 optional; number: the record's number.
constexpr ParamRecord RasterOrConstantRecord(const wchar_t* name, uint32_t label, int32_t kind = 0,
                                             double number = 0.0) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_CompositeInputType, &uuidof<IGPCompositeDataType>(),
          &CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr, nullptr, 0, number, 0};
}
constexpr ParamRecord ListRecord(const wchar_t* name, uint32_t label, int32_t kind = 0, double number = 0.0) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_MultiValueType, &uuidof<IGPMultiValueType>(),
          &CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr, nullptr, 0, number, 0};
}
constexpr ParamRecord OutRasterRecord(double number) {
  return {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &CLSID_OutRasterType, &IID_OutRasterKind, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, 0, number, 0};
}
constexpr ParamRecord WhereClauseRecord(const wchar_t* name, uint32_t label, int32_t kind, double number,
                                        uint32_t dependencies) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_WhereClauseType, &IID_WhereClauseKind, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, dependencies, number, 0};
}
constexpr ParamRecord KeywordRecord(const wchar_t* name, uint32_t label, const Variant* def,
                                    uint32_t dependencies = 0) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &CLSID_StringType, &kKeywordKind, &CLSID_CodedValueDomain,
          &uuidof<IGPCodedValueDomain>(), def, nullptr, nullptr, nullptr, dependencies, 0.0, 0};
}
constexpr ParamRecord BooleanRecord(const wchar_t* name, uint32_t label, const Variant* def) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &CLSID_BooleanType, &kBooleanKind, &CLSID_CodedValueDomain,
          &uuidof<IGPCodedValueDomain>(), def, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord DoubleRecord(const wchar_t* name, uint32_t label, int32_t kind, bool numericDomain) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, &CLSID_DoubleType, &IID_DoubleKind,
          numericDomain ? &CLSID_NumericDomain : nullptr, numericDomain ? &uuidof<IGPNumericDomain>() : nullptr,
          nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord CellSizeRecord() {
  return {L"cell_size", 3203, nullptr, 0, 1, VARIANT_TRUE, &CLSID_AnalysisCellSizeType, &IID_CellSizeKind,
          &CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord ExtentRecord() {
  return {L"extent", 3219, nullptr, 0, 1, VARIANT_TRUE, &CLSID_ExtentType, &IID_ExtentKind, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}

// A raster-or-constant record (after SetParamRecords and its domain call):
// with constants, a text is first read as a whole number, then as a
// number, else as a raster, and the domain admits numbers beside rasters;
// without, only a raster is taken.
HRESULT AdmitRasterOrConstant(ParamRecord* record, bool constants);
// A list record: its members are read as above, and its domain checks
// each member (and that a named raster exists) instead of the whole list.
HRESULT AdmitListOf(ParamRecord* record, bool constants);

// The operator's thread count: the processors this thread may use, as the
// parallel processing factor adjusts them. Answers what the operator did.
HRESULT SetOperatorThreadCount(GPRasterFuncBase& tool, IUnknown* op);

}  // namespace GPZUFunc
