#pragma once
// GPRasterFuncBase: the raster tool base. It answers the host's tool
// interface from a table of parameter records, keeps the values of the
// current call, and gives tools the frame of their Execute:
//
//   DialogStartup -> ValidateFromExecute -> getters -> PrepareExecute ->
//   (operator) -> a connection of the result -> FinishExecute
//
// The virtual operations after IGPFunction's keep the tool base's table
// order; a tool (or the module's own base) overrides what it changes.
#include "platform/basalt/string.h"
#include "platform/basalt/variant.h"
#include "platform/com/ptr.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/function_defaults.h"
#include "platform/toolwright/param_record.h"

#include <vector>

class GPRasterFuncBase : public GPFunctionDefaults<IGPFunction> {
 public:
  GPRasterFuncBase();
  GPRasterFuncBase(const GPRasterFuncBase&) = delete;
  GPRasterFuncBase& operator=(const GPRasterFuncBase&) = delete;

  // ---- set-up
  // The tool's name, the GUID every tool of a module shares, a code for the
  // base's own use and an optional display text (null: the name).
  HRESULT Create(const BString& name, REFGUID toolGuid, int32_t code, const wchar_t* text);
  // Releases the records' objects and the call's state.
  void ClearGPRasterFuncBase();
  HRESULT SetOutputParamRecords(int32_t index, const wchar_t* toolName, double position);
  // The record's default value object, from its data type and default.
  HRESULT CreateDefaultGPValue(GPZUFunc::ParamRecord* record);

  // ---- IGPFunction (host slots, beside GPFunctionDefaults')
  HRESULT get_DisplayName(BSTR* name) override;
  HRESULT get_ParameterInfo(IArray** params) override;
  HRESULT get_FullName(IGPName** name) override;
  // The standard validation: per parameter, the special check, emptiness,
  // type, existence and domain, one message each.
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override;

  // ---- the tool base's own table, in order
  virtual HRESULT CheckCoclassCtorResult();
  virtual HRESULT SetParamRecords(int32_t count, const GPZUFunc::ParamRecord* table);
  virtual HRESULT MakeParameterControls(IGPParameterEdit* param, GPZUFunc::ParamRecord* record);
  // E_NOTIMPL for value kinds it does not know.
  virtual HRESULT GetGPVariant(IGPValue* value, Variant* out);
  virtual HRESULT UpdateDefaultOutputName(int32_t index, IArray* inputs, IArray* values, const wchar_t* workspace,
                                          IGPEnvironmentManager* env);
  virtual HRESULT IsOutputStack(int32_t index, IArray* values, VARIANT_BOOL* stack);
  virtual void UpdateAnalysisCellSize(int32_t index, IArray* values, IUnknown* spatialReference, IGPMessages* messages);
  virtual HRESULT UpdateExtent(int32_t index, IArray* values);
  virtual HRESULT UpdateField(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages);
  virtual HRESULT UpdateDefaultOutputName2(int32_t index, IArray* inputs, IArray* values, const wchar_t* workspace,
                                           IGPEnvironmentManager* env, const wchar_t* extension);
  // 0 when the settings are usable; the workspace path is filled.
  virtual HRESULT ValidateEnvironment(IGPEnvironmentManager* env, IGPMessages* messages, String* workspace);
  virtual HRESULT MergeEnvrionment(IGPEnvironmentManager* env);
  virtual HRESULT UpdateOutputEnvironment(IArray* inputs);
  // 0: go on; above 0: store the value back and go to the next parameter;
  // below 0: failed (message added).
  virtual HRESULT CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages);
  // 0 when the value fits the record's data type (or is null, or derived).
  virtual HRESULT CheckParameterType(int32_t index, IGPValue* value, IGPMessages* messages);
  virtual HRESULT ValidateDEExtension(int32_t index, IGPValue* value, IGPMessages* messages);
  // 0: go on; above 0: next parameter; below 0: failed.
  virtual HRESULT ValidateExistence(int32_t index, IGPValue* value, IArray* inputs, IArray* values,
                                    IGPMessages* messages, int32_t update, IGPEnvironmentManager* env);
  virtual HRESULT ValidateDomain(int32_t index, IGPValue* value, IArray* values, IGPMessages* messages,
                                 int32_t update);
  // 1 (S_FALSE): go on with the standard checks; 0 or more: settled (the
  // override has put the parameter's message); below 0: failed.
  virtual HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages);
  virtual HRESULT CheckOutputIsSameAsInput(int32_t index, IArray* values, IGPMessages* messages);
  virtual HRESULT CheckAdditionalFileExist(int32_t index, IGPValue* value, IGPMessages* messages);
  virtual HRESULT SetOutputParamBandCount(IArray* values);
  virtual HRESULT SetOutputParamProps(int32_t index, IArray* inputs, IGPMessages* messages);
  virtual HRESULT SetOutputTableFields(IUnknown* table, void* extra, IArray* values);
  virtual VARIANT_BOOL NeedToUseSnapRaster();
  virtual VARIANT_BOOL NeedExpandExtent();
  virtual HRESULT CollectInputDETypeData(IArray* values);
  virtual int32_t GetOutputBandCount(int32_t index, IArray* values);
  virtual HRESULT GetOutputField(int32_t index, IArray* values, IUnknown** field);
  virtual HRESULT IsOutputInteger(void* extra, IArray* values, VARIANT_BOOL* integer);
  virtual HRESULT SetOutDETableProps(int32_t index, IArray* values);
  virtual HRESULT GetSnapCellSizeVariant(int32_t index, VARIANT* value);

  // ---- domain setters on one record (the base's copy)
  HRESULT SetRasterDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL first, VARIANT_BOOL integerOnly);
  HRESULT SetRasterDomain2(GPZUFunc::ParamRecord* record, VARIANT_BOOL first, VARIANT_BOOL integerOnly);
  HRESULT SetRasterPlusFomulatedDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL first, VARIANT_BOOL integerOnly);
  HRESULT SetMultiRasterDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetGeoDataDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL rasters, VARIANT_BOOL features);
  // lower: the bound is a lower one (else upper); inclusive: the bound is admitted.
  // A range domain bounded on one side: below by `bound` when `upper` is 0
  // (the form the tools use: 0 and 0.0 admit no negative value), above when not.
  HRESULT SetNumericDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL upper, double bound, VARIANT_BOOL inclusive);
  HRESULT SetFieldDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL numericOnly);
  HRESULT SetNumericFieldDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetNoFloatFieldDomain(GPZUFunc::ParamRecord* record, VARIANT_BOOL withText);
  HRESULT SetNumericFieldDomain2(GPZUFunc::ParamRecord* record, VARIANT_BOOL withText, VARIANT_BOOL withDate);
  HRESULT SetPointFeatureDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetLineFeatureDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetPointLineFeatureDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetZMFieldDomain(GPZUFunc::ParamRecord* record);
  HRESULT SetSurfaceDomain(GPZUFunc::ParamRecord* record);
  // Fills a field domain: fields of numbers, and text fields too when
  // withText (a distance may be written as text with its unit).
  HRESULT SetFieldDomainImpl(IGPFieldDomain* domain, VARIANT_BOOL withText);

  // ---- values while validating
  // The parameter's value; the flag is -1 when it is not empty.
  HRESULT UnpackGPValue(IArray* values, int32_t index, VARIANT_BOOL* flag, IGPValue** value);
  // True when the parameter may be updated (it exists and is enabled); its
  // value and altered mark come out.
  bool UnpackGPValueForUpdate(IArray* values, int32_t index, IGPValue** value, VARIANT_BOOL* altered = nullptr);
  // A value object from a parameter or value.
  HRESULT GetGPValue(IUnknown* element, IGPValue** value);
  bool IsAltered(IArray* values, int32_t index);
  void ClearParameterAltered(IArray* values, int32_t index);
  // The value of the one record this one depends on (lowest set bit).
  bool GetSingleDependValue(int32_t index, IArray* values, IGPValue** value);
  HRESULT CheckParameterCount(IArray* values, IGPMessages* messages);
  virtual HRESULT UpdateNumberOfBands(int32_t index, IArray* values, VARIANT_BOOL update);
  HRESULT CreateOutputEnvironment(IArray* inputs, IUnknown* reserved);
  // Whether the feature class the value names has z values; fails when it
  // names none (a raster, a missing class).
  HRESULT HasZs(IGPValue* value, VARIANT_BOOL* hasZ);
  // S_OK when the output raster's datastore (its folder, or the GeoPackage
  // it goes into) exists; the note for the run comes out (none here).
  // S_FALSE for an empty value or an input.
  HRESULT ValidateRasterDatastoreExistence(int32_t index, IGPValue* value, BSTR* note);

  // ---- messages (each appends one message and answers the failure code)
  HRESULT AddError(HRESULT hr, int32_t code, const wchar_t* text, IGPMessages* messages);
  HRESULT ReplaceError(int32_t index, HRESULT hr, int32_t code, const wchar_t* text, IGPMessages* messages);
  HRESULT AddGoodErrorCode(IGPMessages* messages);
  HRESULT ReportEmptyParameter(int32_t index, IGPMessages* messages);
  HRESULT ReportBadParameterType(int32_t index, IGPValue* value, IGPMessages* messages);
  HRESULT ReportInvalidParameter(int32_t index, IGPMessages* messages);
  HRESULT ReportInvalidDependent(int32_t index, int32_t dependent, IGPMessages* messages);
  HRESULT ReportBadEnvDomain(const wchar_t* setting, IGPMessages* messages);
  HRESULT ReportNoZunitsWarning(GPZUFunc::ParamRecord* record, IGPMessages* messages);
  // "label: text" for the record.
  String GetParameterErrorString(int32_t code, const GPZUFunc::ParamRecord* record);

  // ---- the Execute frame
  HRESULT DialogStartup(ITrackCancel* tracker, IGPMessages* messages);
  // Runs the tool's validation as the host would and reports its errors to
  // the sink; the getters then serve this call's values.
  HRESULT ValidateFromExecute(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages);
  HRESULT PrepareExecute(IUnknown* analysisPrivate);
  HRESULT SendOutputNamesToOp(IUnknown* op, IUnknown* o1, IUnknown* o2 = nullptr, IUnknown* o3 = nullptr,
                              IUnknown* o4 = nullptr, IUnknown* o5 = nullptr, IUnknown* o6 = nullptr,
                              IUnknown* o7 = nullptr, IUnknown* o8 = nullptr);
  HRESULT SendOutputNameToOp(IUnknown* op, IUnknown* output);
  HRESULT SendF2RCallbackParamsToOp(IUnknown* op);
  // Scales the thread count by the parallel processing factor setting
  // ("50%" halves it, "4" sets it; never below 1).
  void ApplyPPF(int32_t& threads);
  // Ends every Execute: reports a failure or a cancel and clears the call.
  HRESULT FinishExecute(HRESULT hr);

  // ---- getters (after ValidateFromExecute); S_FALSE when the value is empty
  HRESULT GetBSTR(int32_t index, BSTR* out);
  HRESULT GetBool(int32_t index, VARIANT_BOOL* out);
  HRESULT GetDouble(int32_t index, double* out);
  HRESULT GetLong(int32_t index, int32_t* out);
  HRESULT GetLongWithDefault(int32_t index, int32_t* out);
  HRESULT GetVariant(int32_t index, VARIANT* out);
  HRESULT GetParamValueUnknown(int32_t index, IUnknown** out);
  HRESULT GetExtent(int32_t index, WKSEnvelope* out);
  HRESULT GetAnalysisCellSize(int32_t index, double* out);
  // The cell size read as above and, when given, made the run's analysis
  // cell size; call it before PrepareExecute. S_FALSE when left empty.
  HRESULT UseAnalysisCellSize(int32_t index, double* out = nullptr);
  HRESULT GetOutputDatasetName(int32_t index, BSTR* out);
  // The output's data element (IDataElement).
  HRESULT GetDERasterDataset(int32_t index, IDataElement** out);
  // The input opened as a dataset (IGeoDataset of the data-access layer):
  // a raster, else a feature class; the parameter's domain has decided
  // which of them the tool admits.
  HRESULT GetGeoDataset(int32_t index, IUnknown** out);
  // The same, with features bound to the field that parameter fieldIndex
  // names (a feature-class descriptor, the object id without a field); a
  // raster comes as it is.
  HRESULT GetGeoDatasetAndField2(int32_t index, int32_t fieldIndex, IUnknown** out);
  // Saves the result raster (IRaster, IRasterDataset or IGeoDataset) as the
  // output dataset. Takes over the caller's reference to the result.
  HRESULT ConnectOutRasterToDERasterDataset(IUnknown* result, IDataElement* output);
  HRESULT ConnectOutRDSToDERDS(IUnknown* rasterDataset, IDataElement* output);

  // ---- state tools and the module's base read
  GPZUFunc::ParamRecord* records() const { return records_; }
  int32_t recordCount() const { return recordCount_; }
  int32_t requiredCount() const { return requiredCount_; }
  IGPName* nameObject() const { return name_.get(); }
  IGPUtilities* utilities() const { return utilities_.get(); }
  IGPMessageService* messageService() const { return messageService_.get(); }
  IUnknown* serviceObject() const { return service_.get(); }
  IGPEnvironmentManager* environment() const { return env_.get(); }
  IGPMessages* messageSink() const { return messages_.get(); }
  ITrackCancel* cancelTracker() const { return tracker_.get(); }
  bool collecting() const { return collecting_; }
  IArray* collectedValues() const { return collected_.get(); }
  int32_t createCode() const { return createCode_; }
  const std::vector<int32_t>& outputIndexes() const { return outputs_; }

  virtual ~GPRasterFuncBase();

 protected:
  // True when the run is to stop.
  bool Cancelled() const;
  // The analysis environment PrepareExecute hands to an operator; a tool
  // base that keeps one answers it (none here).
  virtual IRasterAnalysisEnvironment* RunAnalysisEnvironment() const { return nullptr; }
  void SetConstructionResult(HRESULT hr) { ctorResult_ = hr; }

  GPZUFunc::ParamRecord* records_ = nullptr;
  int32_t recordCount_ = 0;
  int32_t requiredCount_ = 0;
  bool collecting_ = false;
  quor::ComPtr<IArray> collected_;

 private:
  IGPValue* CallValue(int32_t index) const;
  void ReleaseRecordObjects();

  BString displayName_;
  GUID toolGuid_{};
  int32_t createCode_ = 0;
  HRESULT ctorResult_ = S_OK;
  quor::ComPtr<IGPName> name_;
  quor::ComPtr<IGPUtilities> utilities_;
  quor::ComPtr<IGPMessageService> messageService_;
  quor::ComPtr<IUnknown> service_;
  std::vector<int32_t> outputs_;
  // The current call.
  quor::ComPtr<IGPEnvironmentManager> env_;
  quor::ComPtr<IGPMessages> messages_;
  quor::ComPtr<ITrackCancel> tracker_;
  std::vector<quor::ComPtr<IGPValue>> callValues_;
};
