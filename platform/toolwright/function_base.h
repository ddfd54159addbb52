#pragma once
// GPFunctionBase: the plainer tool base. It answers the parts of the host's
// tool interface a tool does not (name, display name, help, renderer,
// UpdateParameters, UpdateMessages) and gives tools static helpers over the
// host's value array. A tool supplies get_ParameterInfo, Validate, Execute
// and IUnknown.
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/function_defaults.h"

#include <vector>

struct IFields;
struct IName;
struct ITable;
struct IGPRandomNumberGenerator;

class GPFunctionBase : public GPFunctionDefaults<IGPFunction2> {
 public:
  GPFunctionBase(const BString& toolName, REFGUID toolGuid);
  GPFunctionBase(const GPFunctionBase&) = delete;
  GPFunctionBase& operator=(const GPFunctionBase&) = delete;

  // ---- the base's share of IGPFunction2 (beside GPFunctionDefaults')
  // The display name is the tool's name.
  HRESULT get_DisplayName(BSTR* name) override;
  HRESULT get_FullName(IGPName** name) override;
  HRESULT UpdateParameters(IArray* values, IGPEnvironmentManager* env) override;
  HRESULT UpdateMessages(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) override;

  // ---- static helpers
  // The value at the position; the flag is -1 when the parameter's value is
  // not empty. S_FALSE with a null value for an empty slot.
  static HRESULT UnpackGPValue(IArray* values, int32_t position, IGPValue** value, VARIANT_BOOL* flag = nullptr);
  // The value as a data element (IDataElement); E_NOINTERFACE when it is none.
  static HRESULT UnpackDataElement(IArray* values, int32_t position, IDataElement** element);
  static bool GetBSTRValue(IArray* values, int32_t position, BSTR* text);
  static HRESULT PackGPValue(IGPValue* value, IArray* values, int32_t position);
  static bool GetAltered(IArray* values, int32_t position);
  static HRESULT PutAltered(IArray* values, int32_t position, bool altered);
  static VARIANT_BOOL GetOverwriteOutputs(IGPEnvironmentManager* env);
  // Removes an existing output file (and its companions with the same stem)
  // when the setting allows; error 258 when it exists and may not be removed.
  static HRESULT DeleteOutput(IDataElement* output, VARIANT_BOOL overwrite, IGPUtilities* utilities,
                              IGPMessages* messages);
  static HRESULT DialogStartup(ITrackCancel* tracker, IGPFunction* tool, IGPMessages* messages);
  // The extent setting; false when it is not set.
  static bool GetAOI(IGPEnvironmentManager* env, IUnknown* spatialReference, WKSEnvelope* extent);
  // The output coordinate system setting as text (WKT or code); empty when unset.
  static String GetOutputSpatialRef(IGPEnvironmentManager* env, bool flag = false);
  // The snap raster setting's path; empty when unset.
  static String GetOutputSnapRaster(IGPEnvironmentManager* env);
  // Makes a relative output path absolute in the workspace setting.
  static HRESULT QualifyOutputDataElement(IGPUtilities* utilities, int32_t position, IArray* values,
                                          IGPEnvironmentManager* env = nullptr);
  // Replaces the position's message by the host message.
  static HRESULT ReplaceBadParameter(IGPMessages* messages, int32_t position, int32_t type, int32_t code,
                                     const wchar_t* text);
  // The table behind a table or feature value (a table object, or the
  // table at its path) and, when filter is given, the query filter of the
  // view: this host's values carry no selection or definition query, so it
  // selects every row. Fails with the data layer's reason.
  static HRESULT DecodeTableView(IGPValue* value, IGPUtilities* utilities, IUnknown** table, IUnknown** filter);
  // A default output path "<workspace>/<input stem>_<tool><n><extension>"
  // written into the output parameter when it is empty.
  static HRESULT GenerateDefaultOutputPath(IGPEnvironmentManager* env, IGPFunction* tool, IArray* values,
                                           IArray* values2, IGPMessages* messages, int32_t outputPosition,
                                           int32_t inputPosition, const wchar_t* extension, int32_t code);
  // Saves the raster (IRaster or IRasterDataset) at the output's path.
  static HRESULT SaveRasterAsRasterDataset(IGPUtilities* utilities, IGPEnvironmentManager* env, IDataElement* output,
                                           IUnknown* raster, const WKSEnvelope* extent, IUnknown* spatialReference,
                                           IUnknown* snapRaster, const wchar_t* noData, int32_t flag,
                                           IGPMessages* messages, ITrackCancel* tracker);
  // A coded-value domain of the two booleans, true first, by their keywords.
  static HRESULT MakeBooleanDomain(const wchar_t* trueKeyword, const wchar_t* falseKeyword, IGPDomain** domain);
  // A new table at the name's path (a folder's .dbf, a GeoPackage layer, a
  // memory table) with the fields; it must not exist yet. fieldMap (may be
  // null) gets, per given field, its index in the new table (-1 for none,
  // as for a field the format renamed). The keyword is the storage's and
  // unused here.
  static HRESULT CreateTableFromName(IFields* fields, IName* tableName, ITable** table, IGPEnvironmentManager* env,
                                     std::vector<int32_t>* fieldMap, const wchar_t* keyword);
  // The run's random-number generator from the "randomGenerator" setting;
  // the default one when it is empty or there is no such setting.
  // E_INVALIDARG (and null) for a setting that is no generator.
  static HRESULT GetRandomNumberGenerator(IGPEnvironmentManager* env, IGPRandomNumberGenerator** generator);

  virtual ~GPFunctionBase();

 protected:
  GUID toolGuid_;
  quor::ComPtr<IGPName> name_;
};
