#pragma once
// GPZUFuncBase: the base of the module's raster tools. It joins the module's
// COM object base, the imported raster tool base and the property-set face,
// and adds what every tool relies on: its parameter records become host
// parameters (with keyword domains and the shared defaults), Validate runs
// the per-parameter updates and checks in one fixed order, and readers,
// parsers and unit helpers serve the tools' Execute.
//
// A tool class adds its class name, class ID, constructor and Execute:
//
//   class GPZUSlope final : public GPZUFuncBase {
//    public:
//     explicit GPZUSlope(IUnknown* outer) : GPZUFuncBase(outer) {
//       Create(BString(GPZUFuncCons::c_Slope), kGPZUToolGuid, 3, nullptr);
//       GPZUFuncBase::SetParamRecords(3, kRecords);
//       SetRasterDomain(&records_[0], VARIANT_FALSE, VARIANT_FALSE);
//     }
//     const wchar_t* GetClassName() const override { return L"GPZUSlope"; }
//     HRESULT GetCLSID(CLSID* clsid) override;
//     HRESULT Execute(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages*) override;
//   };
#include "GPZUFunctions/framework/HeapArray.h"
#include "platform/host/gp/tool_values.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/raster_func_base.h"

#include <cstdint>
#include <vector>

// The GUID every tool of the module hands to Create.
inline constexpr GUID kGPZUToolGuid = quor::MakeGuid("{31A8ACA0-8C54-404A-A1F9-3F17CD670E24}");

namespace GPZUFunc {

// Identifiers the records carry and the tool base acts on.
inline constexpr CLSID CLSID_CompositeInputType = quor::MakeGuid("{1ECB7EA1-271A-4DAD-861C-DA32D045F913}");
inline constexpr CLSID CLSID_SourceCharacteristicType = quor::MakeGuid("{69E51B7D-0E6E-4EF6-8BE8-275EB9281E13}");
inline constexpr CLSID CLSID_SourceCharacteristicDomain = quor::MakeGuid("{F9AE1125-48EF-412D-AB8C-AD917F3D5F8E}");
inline constexpr CLSID CLSID_CodedValueDomain = quor::MakeGuid("{A11E0871-6607-4BD4-87D0-35E0189AEE59}");
inline constexpr CLSID CLSID_SpatialReferenceType = quor::MakeGuid("{B58872AC-834D-443C-B05A-E4CBDEA4E3A1}");
inline constexpr CLSID CLSID_AnalysisCellSizeType = quor::MakeGuid("{380B3870-C00B-45D1-98B5-7878E42F37B7}");
inline constexpr CLSID CLSID_ExtentType = quor::MakeGuid("{A523C978-BE34-4E9E-9439-71F483F4538F}");
inline constexpr CLSID CLSID_EnvelopeType = quor::MakeGuid("{537CE430-2F16-4E6B-862E-72304F451499}");
inline constexpr CLSID CLSID_FieldType = quor::MakeGuid("{B44EF553-FA9F-4987-804C-FCAA537024ED}");
inline constexpr CLSID CLSID_NeighborhoodType = quor::MakeGuid("{009FB022-B5C1-47B4-8ADE-1BDC47F8C073}");
inline constexpr CLSID CLSID_InterpolationRadiusType = quor::MakeGuid("{60F09680-48BC-4923-9AD6-373C45515036}");
inline constexpr CLSID CLSID_SemivariogramType = quor::MakeGuid("{9FD796FE-A1BF-4AF4-9A82-4707525FA0C4}");
inline constexpr CLSID CLSID_RemapType = quor::MakeGuid("{E4AA9C0F-A21C-4934-AAFB-9C434322E9A8}");
inline constexpr CLSID CLSID_TimeConfigurationType = quor::MakeGuid("{5DBF339A-FC96-4418-9774-FF71809E9F1F}");
inline constexpr CLSID CLSID_MayStayEmptyType = quor::MakeGuid("{46EE5B40-1292-4C56-B27C-A1F6DFBC0287}");
inline constexpr IID IID_RemapKind = quor::MakeGuid("{37BED9C5-C45E-4979-895B-161EB65C596E}");
inline constexpr IID IID_TableViewKind = quor::MakeGuid("{8210D3A5-AB1D-4038-A5EC-4B8EC02DEFD3}");
// Dialog controls.
inline constexpr CLSID CLSID_MdWhereClauseCtrl = quor::MakeGuid("{5A3C64E1-7F4B-4C5B-9D2E-0B6F1C2A8E11}");
inline constexpr CLSID CLSID_MdMapAlgebraCtrl = quor::MakeGuid("{2EA08168-7750-4B8D-B16E-996977C2782B}");
inline constexpr CLSID CLSID_MdExtent2Ctrl = quor::MakeGuid("{5A3C64E2-7F4B-4C5B-9D2E-0B6F1C2A8E11}");
inline constexpr CLSID CLSID_MdCompositeCtrl = quor::MakeGuid("{5A3C64E3-7F4B-4C5B-9D2E-0B6F1C2A8E11}");

inline constexpr uint32_t kSourceCharacteristicsCategory = 3498;

// What Validate does for one parameter, in the order it does it. A step
// may end the parameter's work (Validate then goes on with the next one).
enum class ValidationStep : int32_t {
  UpdateSpatialReference,
  UpdateAnalysisCellSize,
  UpdateDefaultOutputName,
  UpdateExtent,
  UpdateField,
  // Rule updates by label, category or data type (at most one runs).
  UpdateDependentParameter,
  UpdateLineSearchRadius,
  UpdateNeighborhoodTypes,
  UpdateNumberOfBands,
  UpdateMaximumThickness,
  UpdateDensityDefaults,
  UpdateAreaUnits,
  UpdateCurvatureCorrection,
  UpdateRefractivityCoefficient,
  UpdatePathFactorEnabled,
  UpdateReclassTableFields,
  UpdateZFactor,
  UpdateSolarLocation,
  UpdateDayIntervalEnabled,
  UpdateEachIntervalEnabled,
  UpdateSurfaceKeywords,
  UpdateUniqueIdField,
  CheckMultidimensionalInputs,
  UpdateSourceFieldValue,
  UpdateMaximumDistanceEnabled,
  // Updates that run in turn when values are updated.
  UpdateInterpolationSearchRadius,
  UpdateStepLength,
  UpdateSemivariogramDefaults,
  UpdateRemapParameter,
  UpdateDependentParameter2,
  // After the updates.
  UpdateOutputAsInputValue,
  UpdateAPrioriFileEnabled,
  ValidateSpecial,
  CheckEmptyParameter,
  CheckParameterType,
  ValidateExistence,
  CheckNeighborhoodValue,
  CheckTimeConfiguration,
  ValidateDomain,
  CheckNeighborhoodText,
  Finish,
};

const wchar_t* ValidationStepName(ValidationStep step);

// How the imported base describes one output before a run.
struct OutputParamExtra {
  int32_t outputIndex = 0;
  // 0: from the inputs and the listed parameters; 1 integer; 2 floating
  // point; 3 integer; 4 from the inputs alone.
  int32_t kind = 0;
  // Less one, the input whose datasets decide; above 0 the list is not read.
  int32_t inputNumber = 0;
  double listWorking = 0.0;
  // Decimal digits name 1-based parameters: 0.23 lists 2 and 3.
  double list = 0.0;
  String toolName;
  // Fields (IField) the output table gets after the value and count fields.
  quor::ComPtr<IArray> fields;
};

// The steps a record selects, in order. update: the update argument was -1.
std::vector<ValidationStep> PlanValidation(const ParamRecord& record, bool update);

// The input as a geodataset, seen through the where clause when there is
// one (the first utility object's geodataset-with-clause operation).
HRESULT GeoDatasetWithClause(IUnknown* input, const wchar_t* clause, IGeoDataset** out);

// A null value, one that cannot say, or an empty one.
bool IsEmptyValue(IGPValue* value);

// Stores the value into parameter index of the array: through the
// parameter object when the array holds one, else as the array's element.
HRESULT StoreParamValue(GPRasterFuncBase& tool, IGPValue* value, IArray* values, int32_t index);

// A raster operator for the run: made by class ID, told the output's names
// and handed the run's environment (PrepareExecute, whose failure is the
// answer).
template <class I>
HRESULT MakeOperator(GPRasterFuncBase& tool, REFCLSID clsid, IDataElement* output, quor::ComPtr<I>* op) {
  HRESULT hr = quor::host::CreateByClass(clsid, op);
  if (FAILED(hr)) return hr;
  tool.SendOutputNamesToOp(op->get(), output);
  return tool.PrepareExecute(op->get());
}

}  // namespace GPZUFunc

class GPZUFuncBase : public Unknown, public GPRasterFuncBase, public IGPFunctionPS {
 public:
  // Throws E_FAIL (an HRESULT) when the host's helper object cannot be made.
  explicit GPZUFuncBase(IUnknown* outer);
  ~GPZUFuncBase() override;

  GPZU_DELEGATING_IUNKNOWN()

  // ---- Unknown table
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override;
  // The keyword list of a label id (text unchanged for an id without one).
  virtual void GetKeywordList(uint32_t labelId, BString& text);
  // The statistics-type hook: refills the keyword domain for the input.
  virtual void UpdateDependentParameter(int32_t index, IArray* values);
  // Validate calls it for the parameter labelled 3458; does nothing.
  virtual void UpdateDependentParameter2(int32_t index, IArray* values);
  virtual HRESULT NotImplementedHook();

  // ---- IGPFunction
  HRESULT get_HelpFile(BSTR* file) override;
  HRESULT get_HelpContext(int32_t* context) override;
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override;
  // The symbology of one output after a run. S_FALSE for tools without a
  // category and held-back outputs; a builder's failure is passed on.
  HRESULT GetRenderer(IGPParameter* param, IUnknown** renderer) override;
  // 0 to 8 by the tool's name.
  static int32_t GetRendererCategory(IGPName* name);

  // ---- the tool base's table
  HRESULT SetParamRecords(int32_t count, const GPZUFunc::ParamRecord* table) override;
  HRESULT MakeParameterControls(IGPParameterEdit* param, GPZUFunc::ParamRecord* record) override;
  HRESULT GetGPVariant(IGPValue* value, Variant* out) override;
  HRESULT UpdateExtent(int32_t index, IArray* values) override;
  // The source field (label 3298) goes to UpdateFieldDomains, any other
  // field to the tool base.
  HRESULT UpdateField(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages) override;
  // The allocation tools' source field: off while source characteristics
  // are given, else the field of the source data it names or a default one.
  HRESULT UpdateFieldDomains(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages);
  HRESULT ValidateEnvironment(IGPEnvironmentManager* env, IGPMessages* messages, String* workspace) override;
  HRESULT CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages) override;
  HRESULT CheckParameterType(int32_t index, IGPValue* value, IGPMessages* messages) override;
  HRESULT GetSnapCellSizeVariant(int32_t index, VARIANT* value) override;
  // extra is a GPZUFunc::OutputParamExtra.
  HRESULT IsOutputInteger(void* extra, IArray* values, VARIANT_BOOL* integer) override;
  // The fields of an output table (an IDETable; extra a
  // GPZUFunc::OutputParamExtra): named "VALUE", the value and count fields,
  // then Combine's or Reclassify's fields, or the description's and the
  // inputs' fields for any other tool.
  HRESULT SetOutputTableFields(IUnknown* table, void* extra, IArray* values) override;
  // One field of type 1 per band of Combine's input rasters; S_OK always.
  HRESULT AddCombineFields(IUnknown* table, IArray* values);
  // Reclassify's "Value" field takes the remap's description; E_FAIL
  // without fields, without "Value" or without a description.
  HRESULT SetReclassifyValueField(IUnknown* table, IArray* values);
  // The field input `index` gives an output table: a text field as it is,
  // or a new "LINK" field when the link option is set; none otherwise.
  HRESULT GetOutputField(int32_t index, IArray* values, IUnknown** field) override;

  // The remap of the raster and field, from their unique values; changed is
  // set when the field value was set.
  HRESULT BuildRemapFromRenderer(IGPEnvironmentManager* env, IGPValue* raster, IGPValue* field,
                                 VARIANT_BOOL fieldAltered, uint8_t* changed, IGPValue* remap);

  // ---- IGPFunctionPS
  HRESULT SetPSIdList(const wchar_t* text) override;
  HRESULT SetPSString(const wchar_t* text) override;
  HRESULT SetPSLong(int32_t value) override;

  // ---- parameter records
  HRESULT CopyNeighborhoodDimensions(IUnknown* value);
  // Source characteristics of the cost tools (category 3498), by name: 1
  // multiplier, 2 start cost, 3 resistance rate, 4 capacity, 5 direction.
  static int32_t GetSourceCharacteristicCode(const wchar_t* name);
  HRESULT SetSourceCharacteristicDataType(const wchar_t* name, IGPDataType* type);
  HRESULT SetSourceCharacteristicDomain(const wchar_t* name, IGPDomain* domain);
  HRESULT ValidateSourceCharacteristic(int32_t index, const wchar_t* name, IGPValue* value, IGPMessages* messages);

  // ---- checks
  // The range check of the path tools' horizontal (5) and vertical (7) factors.
  HRESULT ValidateParameterValue(int32_t index, IArray* values, IGPMessages* messages);

  // ---- readers (E_POINTER for a null out pointer; S_FALSE when the
  // parameter has no value)
  HRESULT GetRasterOrConstantInput(int32_t index, IUnknown** out);
  HRESULT GetConFalseInput(VARIANT* out);
  HRESULT GetSearchRadiusParam(IUnknown** out);
  HRESULT GetNeighborhoodParam(int32_t index, IUnknown** out);
  HRESULT GetSemivariogramParam(IUnknown** out);
  HRESULT GetRemapValue(IUnknown** out);
  HRESULT IsContourDataType(VARIANT_BOOL* contour);
  HRESULT GetMapAlgebraExpressionText(int32_t flag, BSTR* out);
  HRESULT GetStatisticsTypeParam(int32_t index, int32_t* code);
  HRESULT GetSortTypeParam(int32_t* code);
  HRESULT GetOutGraphParam(IUnknown** out);
  HRESULT GetDefaultOutputWorkspace(const wchar_t* path, BSTR* out);
  HRESULT GetSlopeAspectInputType(int32_t index, int32_t* code);
  HRESULT GetDiffuseModelType(int32_t index, int32_t* code);
  // Parameter index's raster seen through the where clause of parameter
  // clauseIndex (an empty clause: the raster alone).
  HRESULT GetGeoDatasetAndWhereClause(int32_t index, int32_t clauseIndex, IGeoDataset** out);
  // A list parameter read as rasters only: an array of the rasters (a
  // constant among them fails the read).
  HRESULT GetMultiRaster(int32_t index, IUnknown** out);
  // The data-type keyword: "FLOAT" false, "INTEGER" or no choice true
  // (S_FALSE then).
  HRESULT GetOutDatatypeBool(int32_t index, VARIANT_BOOL* integer);

  // ---- table outputs
  // Connects a table the tool made to its output element: nothing to do
  // for a table at the element's path, else the rows are copied there.
  HRESULT ConnectOutTableToDETable(ITable* table, IDataElement* output);

  // ---- area and linear units
  HRESULT FillAreaUnitDomain(GPZUFunc::ParamRecord* record);
  HRESULT GetAreaUnitScaleFactor(IUnknown* dataElement, VARIANT* out);
  HRESULT GetAreaUnitScaleFactorEx(IUnknown* dataElement, VARIANT* out);
  HRESULT AreaUnitScaleFactorFromValue(IUnknown* dataElement, IGPValue* area, VARIANT* out);
  HRESULT AreaUnitScaleFactorFromValueGeodesic(IUnknown* dataElement, IGPValue* area, VARIANT* out);
  // quorUnits code of the analysis: the analysis environment's output
  // spatial reference, else the data element's; 0 when unknown.
  int32_t GetAnalysisLinearUnit(IUnknown* dataElement);
  int32_t ConvertAreaKeyword(IUnknown* dataElement, const wchar_t* keyword, double* side);
  int32_t ConvertAreaKeywordGeodesic(IUnknown* dataElement, const wchar_t* keyword, double* side);

  // ---- state the tools and tests read
  IGPKeywordConverter* helper() const { return helper_.get(); }
  IGPHelperAux* helperAux() const { return helperAux_.get(); }
  IGPMessageService* errorReporter() const { return errorReporter_.get(); }
  IRasterAnalysisEnvironment* analysisEnvironment() const { return analysisEnvironment_.get(); }
  IRasterAnalysisEnvironment* RunAnalysisEnvironment() const override { return analysisEnvironment_.get(); }
  IRasterAnalysisEnvironment* outputEnvironment() const { return outputEnvironment_.get(); }
  IArray* environmentDatasets() const { return environmentDatasets_.get(); }
  const HeapArray<int32_t>& helpContextIds() const { return helpIds_; }

  int32_t rendererKind = 1;
  int32_t rendererFlag = 0;

 protected:
  // The opening of a tool's Execute: no parameter array is E_POINTER, a
  // tool base without its utility object E_FAIL, then the dialog start and
  // the validation of this call's values. The tool ends a failure through
  // FinishExecute.
  HRESULT StartExecute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages);

  // ---- the per-parameter updates of Validate that come with their tools;
  // a value or host object they need and cannot have ends them quietly.
  void UpdateLineSearchRadius(int32_t index, IArray* values);
  void UpdateNeighborhoodTypes(int32_t index, IArray* values);
  void UpdateMaximumThickness(int32_t index, IArray* values);
  void UpdateDensityDefaults(int32_t index, IArray* values);
  void UpdateAreaUnits(int32_t index, IArray* values);
  void UpdateCurvatureCorrection(int32_t index, IArray* values);
  void UpdateRefractivityCoefficient(int32_t index, IArray* values);
  void UpdatePathFactorEnabled(int32_t index, IArray* values);
  void UpdateReclassTableFields(int32_t index, IArray* values, GPZUFunc::ParamRecord* record);
  // 1 when the input has no z units (Validate then warns).
  int32_t UpdateZFactor(int32_t index, IArray* values, bool contour);
  void UpdateSolarLocation(int32_t index, IArray* values);
  void UpdateDayIntervalEnabled(int32_t index, IArray* values);
  void UpdateEachIntervalEnabled(int32_t index, IArray* values);
  void UpdateSurfaceKeywords(int32_t index, IArray* values);
  void UpdateUniqueIdField(int32_t index, IArray* values);
  void CheckMultidimensionalInputs(int32_t index, IArray* values, GPZUFunc::ParamRecord* record, IGPMessages* m);
  void UpdateSourceFieldValue(int32_t index, IArray* values, IGPMessages* messages);
  void UpdateMaximumDistanceEnabled(int32_t index, IArray* values);
  void UpdateInterpolationSearchRadius(int32_t index, IArray* values);
  void UpdateStepLength(int32_t index, IArray* values);
  void UpdateSemivariogramDefaults(int32_t index, IArray* values);
  // False fails the parameter.
  bool UpdateRemapParameter(int32_t index, IArray* values, IGPEnvironmentManager* env, IGPMessages* messages);
  void UpdateAPrioriFileEnabled(int32_t index, IArray* values);
  // A derived output takes the value of input `input`, as a value of its own
  // data type (empty while the input is).
  void UpdateOutputAsInputValue(IArray* values, int32_t index, int32_t input);
  HRESULT CheckNeighborhoodValue(int32_t index, IGPValue* value, IGPMessages* messages);
  HRESULT CheckTimeConfiguration(int32_t index, IGPValue* value, IGPMessages* messages);

  // The builder of a renderer category (S_FALSE for 0).
  HRESULT BuildRendererOfCategory(int32_t category, IUnknown* raster, const String& tool, const String& label,
                                  IUnknown** out);
  // The input's datasets combine to an integer cell type.
  HRESULT CombinedInputsInteger(IArray* values, int32_t index, VARIANT_BOOL* integer);

  // Copies one environment setting (0 cell size, 1 mask) into the analysis
  // environment; env null changes nothing.
  HRESULT ApplyEnvironmentSetting(int32_t which, IGPEnvironment* env);
  // Element i of the validated values, else record i's value.
  quor::ComPtr<IGPValue> ValueAt(int32_t index);
  // The snap raster's cell size (0 when there is none).
  double GetSnapCellSize();

 private:
  HRESULT RunRuleUpdate(GPZUFunc::ValidationStep step, int32_t index, IArray* values, VARIANT_BOOL update,
                        IGPEnvironmentManager* env, IGPMessages* messages, bool* good);
  void FreeRecords();

  quor::ComPtr<IGPHelperAux> helperAux_;
  quor::ComPtr<IGPKeywordConverter> helper_;
  quor::ComPtr<IGPMessageService> errorReporter_;
  quor::ComPtr<IRasterAnalysisEnvironment> analysisEnvironment_;
  quor::ComPtr<IRasterAnalysisEnvironment> outputEnvironment_;
  quor::ComPtr<IArray> environmentDatasets_;
  quor::ComPtr<IUnknown> cacheSlot_;
  quor::ComPtr<IArray> scratch_;
  // The values of the last validation run from Execute, for the readers.
  quor::ComPtr<IArray> validatedValues_;
  HeapArray<int32_t> helpIds_;
  String helpIdText_;
  String psText_;
  int32_t psValue_ = 0;
  String defaultWorkspaceText_;
  double defaultWorkspaceNumber_ = 0.0;
};
