/*
 * Builds what the tools share: identity rows, parameter lists with data types, domains and
 * defaults, and the fixed sequence of a validation and of a run. Validate makes the parameter list
 * once from Parameters(), lets PrepareValues alter the values, has the utilities check them and
 * then calls CheckValues on the resulting message set. Execute sets the message sink, calls Run,
 * and adds a general failure message when Run fails without having reported it. The Report methods
 * write into that sink, so before the first Execute they do nothing. Free helpers read values as
 * text or numbers and work out a thread count.
 */
#include "GPZUFunctions/classification/ClassificationTool.h"

#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "GPZUFunctions/framework/RasterStatusSink.h"
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"
#include "platform/win/sysinfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cwchar>
#include <cwctype>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;

namespace ZuClassify {

using gpzu::module::ModuleText;

namespace {

// The GUID every tool of the module hands the base.
constexpr CLSID kToolGuid = quor::MakeGuid("{31A8ACA0-8C54-404A-A1F9-3F17CD670E24}");

// One token yields all four fields: ClassifyRaster gives ToolId::ClassifyRaster,
// L"GPClassifyRaster", gpzu::clsid::GPClassifyRaster and GPZUFuncCons::c_ClassifyRaster.
#define GPZU_TOOL(id) \
  ToolIdentity { ToolId::id, L"GP" #id, gpzu::clsid::GP##id, GPZUFuncCons::c_##id }
// The rows must stand in the order of ToolId, because IdentityOf indexes this array with the
// enum's value. A row too many does not compile, but a missing one leaves a zeroed entry at the
// end.
const std::array<ToolIdentity, kToolCount> kIdentities = {
    GPZU_TOOL(ComputeConfusionMatrix),
    GPZU_TOOL(CreateAccuracyAssessmentPoints),
    GPZU_TOOL(UpdateAccuracyAssessmentPoints),
    GPZU_TOOL(ClassifyRaster),
    GPZU_TOOL(ComputeSegmentAttributes),
    GPZU_TOOL(RemoveRasterSegmentTilingArtifacts),
    GPZU_TOOL(SegmentMeanShift),
    GPZU_TOOL(TrainIsoClusterClassifier),
    GPZU_TOOL(TrainMaximumLikelihoodClassifier),
    GPZU_TOOL(TrainRandomTreesClassifier),
    GPZU_TOOL(TrainSupportVectorClassifier),
};
#undef GPZU_TOOL

// The HRESULT is dropped: a class that cannot be created comes back as null, and callers test for
// that.
template <class T>
ComPtr<T> Make(REFCLSID clsid) {
  ComPtr<T> out;
  if (FAILED(CreateByClass(clsid, &out))) return nullptr;
  return out;
}

ComPtr<IGPDataType> DataType(REFCLSID clsid) {
  auto type = Make<IGPDataType>(clsid);
  return type ? type : quor::host::MakeDataType(clsid);
}

// A value of GUID_NULL means that the kind names no value class, and MakeDefault then makes the
// value from the data type.
struct KindTypes {
  CLSID type, value;
};

// RasterInput and RasterOrFeatures give the same pair; MakeType tells them apart by the members it
// adds to the composite.
KindTypes TypesOf(ParamKind kind) {
  using namespace quor::host;
  switch (kind) {
    case ParamKind::RasterInput: return {CLSID_GPCompositeDataType, CLSID_GPRasterInputValue};
    case ParamKind::OutputRasterDataset: return {CLSID_DERasterDatasetType, CLSID_DERasterDatasetValue};
    case ParamKind::File: return {CLSID_DEFileType, CLSID_DEFileValue};
    case ParamKind::Keyword:
    case ParamKind::String: return {CLSID_GPStringType, CLSID_GPStringValue};
    case ParamKind::Long: return {CLSID_GPLongType, GUID_NULL};
    case ParamKind::Double: return {CLSID_GPDoubleType, GUID_NULL};
    case ParamKind::Boolean: return {CLSID_GPBooleanType, GUID_NULL};
    case ParamKind::FeatureClass: return {CLSID_DEFeatureClassType, GUID_NULL};
    case ParamKind::Table: return {CLSID_GPFeatureLayerOrTableType, GUID_NULL};
    case ParamKind::OutputTable: return {CLSID_DETableType, GUID_NULL};
    case ParamKind::RasterOrFeatures: return {CLSID_GPCompositeDataType, CLSID_GPRasterInputValue};
  }
  // Reached only by a number outside the enum, which is then treated as a string.
  return {CLSID_GPStringType, CLSID_GPStringValue};
}

ComPtr<IGPDataType> MakeType(ParamKind kind) {
  if (kind != ParamKind::RasterInput && kind != ParamKind::RasterOrFeatures) return DataType(TypesOf(kind).type);
  // A raster dataset or a raster layer (or a feature class).
  auto type = DataType(quor::host::CLSID_GPCompositeDataType);
  // A type that does not answer IGPCompositeDataType is returned as it is, without members.
  if (auto composite = As<IGPCompositeDataType>(type.get())) {
    for (REFCLSID member : {quor::host::CLSID_GPRasterDataLayerType, quor::host::CLSID_GPRasterLayerType})
      composite->AddDataType(DataType(member).get());
    if (kind == ParamKind::RasterOrFeatures) composite->AddDataType(DataType(quor::host::CLSID_DEFeatureClassType).get());
  }
  return type;
}

// Tries the kind's own value class first and the data type second. The result can be null when
// neither makes a value.
ComPtr<IGPValue> MakeDefault(ParamKind kind, IGPDataType* type, const wchar_t* text) {
  const CLSID valueClass = TypesOf(kind).value;
  ComPtr<IGPValue> value;
  if (valueClass != GUID_NULL) value = Make<IGPValue>(valueClass);
  if (value) {
    // Null or empty default text leaves the new value untouched instead of setting it to an empty
    // string.
    if (text && *text) value->SetAsText(BString(text));
    return value;
  }
  value = type ? quor::host::MakeValue(type, text ? text : L"") : nullptr;
  // Default text that the type does not take still ends in an empty value of that type, so the
  // parameter is not left without one.
  if (!value && type) value = quor::host::MakeValue(type, L"");
  return value;
}

}  // namespace

std::wstring ValueText(IArray* values, int32_t position) {
  ComPtr<IGPValue> value;
  if (GPFunctionBase::UnpackGPValue(values, position, value.put()) != S_OK || !value) return {};
  BString text;
  value->GetAsText(text.put());
  return std::wstring(text.c_str());
}

// wcstod reads the longest leading number, so "12.5" gives 12.5, while an end pointer still at the
// start means that nothing was read.
std::optional<double> ValueNumber(IArray* values, int32_t position) {
  const std::wstring text = ValueText(values, position);
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  if (text.empty() || end == text.c_str()) return std::nullopt;
  return v;
}

// Returns a row of the static table, so identity_ can stay a reference for the tool's whole life.
const ToolIdentity& IdentityOf(ToolId id) { return kIdentities[static_cast<size_t>(id)]; }
std::span<const ToolIdentity> ToolIdentities() { return kIdentities; }

// The base classes are initialised before the members, so the name passed to GPFunctionBase comes
// from IdentityOf(id) and not from identity_, which is not yet bound at that point.
ClassificationTool::ClassificationTool(IUnknown* outer, ToolId id)
    : Unknown(outer), GPFunctionBase(BString(IdentityOf(id).toolName), kToolGuid), identity_(IdentityOf(id)) {
  // Without the utilities the tool cannot validate or open its inputs;
  // construction goes on and those calls say so.
  gpUtilities_ = Make<IGPUtilities>(quor::host::CLSID_GPUtilities);
}

ClassificationTool::~ClassificationTool() {
  temp_.reset();
  messageSink_ = nullptr;
  parameterInfo_ = nullptr;
  gpUtilities_ = nullptr;
}

HRESULT ClassificationTool::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IGPFunction2 is not offered: the host reaches these tools through
  // IGPFunction and validates them with Validate.
  if (riid == uuidof<IGPFunction>()) {
    *ppv = static_cast<IGPFunction*>(this);
    // The pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  return Unknown::InternalQueryInterface(riid, ppv);
}

// Answers the tool's own class id, not kToolGuid, which is the same for all tools.
HRESULT ClassificationTool::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = identity_.clsid;
  return S_OK;
}

// Turns one table row into a host parameter and appends it to the list. Only a parameter object
// that cannot be made or a failed Add fails the call; a domain or control that cannot be created
// is left off. A row with both keywords and extensions gets the keyword domain alone.
HRESULT ClassificationTool::MakeParameter(const ParamRow& row, int32_t position, IArray* list) {
  auto edit = Make<IGPParameterEdit>(quor::host::CLSID_GPParameter);
  if (!edit) return E_FAIL;
  auto type = MakeType(row.kind);
  edit->put_Name(BString(row.name));
  edit->put_DisplayName(BString(ModuleText(row.label).c_str()));
  edit->put_Direction(row.direction);
  edit->put_DataType(type.get());
  edit->put_ParameterType(row.parameterType);
  if (row.keywords) {
    if (auto domain = Make<IGPCodedValueDomain>(quor::host::CLSID_GPCodedValueDomain)) {
      // The same list serves as codes and as names, so the user sees exactly the keyword that the
      // tool reads.
      domain->AddCodesFromList(BString(row.keywords), BString(row.keywords), nullptr);
      edit->put_Domain(As<IGPDomain>(domain.get()).get());
    }
  } else if (row.extensions) {
    if (auto domain = Make<IGPFileDomain>(quor::host::CLSID_GPFileDomain)) {
      std::wstring list = row.extensions;
      // Splits at commas and skips empty pieces: "tif,,img" adds "tif" and "img". The position
      // moves one past each comma, so after the last piece it is beyond the size and the loop
      // ends.
      for (size_t from = 0; from <= list.size();) {
        size_t comma = list.find(L',', from);
        if (comma == std::wstring::npos) comma = list.size();
        if (comma > from) domain->AddType(BString(list.substr(from, comma - from).c_str()));
        from = comma + 1;
      }
      edit->put_Domain(As<IGPDomain>(domain.get()).get());
    }
  }
  edit->put_Value(MakeDefault(row.kind, type.get(), row.value).get());
  if (row.control) {
    if (auto uid = Make<IUID>(quor::host::CLSID_UID)) {
      if (auto set = As<IUIDSet>(uid.get())) set->SetClassID(*row.control, 0);
      edit->put_ControlCLSID(uid.get());
    }
  }
  edit->put_DisplayOrder(position);
  if (row.category) edit->put_Category(BString(ModuleText(row.category).c_str()));
  return list->Add(edit.get());
}

// Builds a fresh list on each call and hands its reference to the caller. The out pointer stays
// null on failure, and the partly filled list is released.
HRESULT ClassificationTool::get_ParameterInfo(IArray** params) {
  if (!params) return E_POINTER;
  *params = nullptr;
  auto list = Make<IArray>(quor::host::CLSID_GPArray);
  if (!list) list = quor::host::MakeArray();
  int32_t position = 0;
  for (const ParamRow& row : Parameters()) {
    HRESULT hr = MakeParameter(row, position++, list.get());
    if (FAILED(hr)) return hr;
  }
  *params = list.Detach();
  return S_OK;
}

void ClassificationTool::PrepareValues(IArray*, VARIANT_BOOL, IGPEnvironmentManager*) {}
void ClassificationTool::CheckValues(IArray*, IGPEnvironmentManager*, IGPMessages*) {}

HRESULT ClassificationTool::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                     IGPMessages** messages) {
  if (!values || !messages) return E_POINTER;
  // The list is kept for the life of the tool, so later validations check against the same
  // parameter objects.
  if (!parameterInfo_) {
    HRESULT hr = get_ParameterInfo(parameterInfo_.put());
    if (FAILED(hr)) return hr;
  }
  if (!gpUtilities_) return E_POINTER;
  // This has to run before InternalValidate, so that paths and values written here are the ones
  // being checked.
  PrepareValues(values, update, env);
  ComPtr<IGPMessages> set;
  HRESULT hr = gpUtilities_->InternalValidate(parameterInfo_.get(), values, update,
                                              checkOutputs_ ? VARIANT_TRUE : VARIANT_FALSE, env, set.put());
  if (FAILED(hr)) return hr;
  if (ValidatesTwice()) {
    // The tool's own faults go on the set that is handed out.
    ComPtr<IGPMessages> again;
    hr = gpUtilities_->InternalValidate(parameterInfo_.get(), values, update,
                                        checkOutputs_ ? VARIANT_TRUE : VARIANT_FALSE, env, again.put());
    if (FAILED(hr)) return hr;
    // The first pass's messages go away with its set, so a fault found by both passes is reported
    // once.
    set = again;
  }
  // The set is tested for null only after this call, so an override must be ready for a null
  // message set.
  CheckValues(values, env, set.get());
  if (!set) return E_FAIL;
  // QueryInterface gives the caller a reference of its own; the local one is released on return.
  return set->QueryInterface(uuidof<IGPMessages>(), reinterpret_cast<void**>(messages));
}

HRESULT ClassificationTool::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                    IGPMessages* messages) {
  HRESULT hr = DialogStartup(tracker, this, messages);
  if (FAILED(hr)) return hr;
  // Progress and cancel requests of the raster engine reach the tracker
  // for as long as the run lasts; the sink goes last.
  BroadcastRasterStatusEvent status(tracker);
  messageSink_ = ComPtr<IGPMessages>(messages);
  // Cleared on each run, since the same tool object can be executed again after a failure it had
  // reported.
  reported_ = false;
  // A null value array takes the same way out as a failed run, so it too gets the general failure
  // message.
  hr = values ? Run(values, tracker, env) : E_POINTER;
  // The temporary folder is removed after failed and successful runs alike, while the status sink
  // still stands.
  temp_.reset();
  // E_ABORT from a cancelled run is a failure code too, so it adds the general message unless the
  // tool called ReportedFailure.
  if (FAILED(hr) && !reported_) {
    ReportError(kGeneralFailure);
    // An output that could not be written says why (a full disk, say).
    if (hr == QUOR_E_WRITE_FAULT && !quor::data::LastErrorMessage().empty())
      ReportText(quorGPMessageTypeError, quor::FromUtf8Lossy(quor::data::LastErrorMessage()));
  }
  return hr;
}

void ClassificationTool::DefaultOutput(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                       int32_t output, int32_t input, const wchar_t* extension, bool rasterOutput) {
  // Compares with VARIANT_TRUE itself, so another nonzero flag does not generate a path.
  if (update == VARIANT_TRUE)
    GenerateDefaultOutputPath(env, this, values, values, nullptr, output, input, extension ? extension : L"", 28);
  if (!rasterOutput) return;
  ComPtr<IDataElement> element;
  if (UnpackDataElement(values, output, element.put()) == S_OK && element) DefaultOutputRasterPath(element.get());
}

// The service is asked of the utilities object and the message goes to the sink that Execute set.
// Checks made during Validate use the message set passed to CheckValues instead.
void ClassificationTool::ReportError(int32_t code) {
  if (auto service = As<IGPMessageService>(gpUtilities_.get()); service && messageSink_)
    service->AddMessage(quorGPMessageTypeError, code, messageSink_.get());
}

void ClassificationTool::ReportError(int32_t code, const std::wstring& insert) {
  if (auto service = As<IGPMessageService>(gpUtilities_.get()); service && messageSink_)
    service->AddMessage1(quorGPMessageTypeError, code, BString(insert.c_str()), messageSink_.get());
}

void ClassificationTool::ReportWarning(int32_t code) {
  if (auto service = As<IGPMessageService>(gpUtilities_.get()); service && messageSink_)
    service->AddMessage(quorGPMessageTypeWarning, code, messageSink_.get());
}

void ClassificationTool::ReportText(int32_t type, const std::wstring& text) {
  if (auto service = As<IGPMessageService>(gpUtilities_.get()); service && messageSink_)
    service->AddTextMessage(type, 0, BString(text.c_str()), messageSink_.get());
}

bool ClassificationTool::ApartFromInputRaster(IArray* values, int32_t position) {
  ComPtr<IGPValue> raster, other;
  if (!gpUtilities_ || ValueText(values, 0).empty() || ValueText(values, position).empty() ||
      UnpackGPValue(values, 0, raster.put()) != S_OK || !raster ||
      UnpackGPValue(values, position, other.put()) != S_OK || !other)
    return false;
  // Both extents are opened before the comparison. Otherwise an input that cannot be opened would
  // also fail ValidateTrainingInputs and be taken for one that lies apart.
  ComPtr<IEnvelope> extent = InputExtent(gpUtilities_.get(), raster.get());
  if (!extent || !InputExtent(gpUtilities_.get(), other.get())) return false;
  return !ValidateTrainingInputs(gpUtilities_.get(), raster.get(), other.get(), &extent);
}

// The reference holds until the run ends, when Execute resets the folder; the next call after that
// makes a new one.
RunTempFolder& ClassificationTool::TempFolder() {
  if (!temp_) temp_ = std::make_unique<RunTempFolder>();
  return *temp_;
}

int32_t ParallelThreadCount(IGPEnvironmentManager* env) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const double processors = std::max<double>(1, info.dwNumberOfProcessors);
  quor::ComPtr<IGPEnvironment> setting;
  quor::ComPtr<IGPValue> value;
  if (env && env->FindEnvironment(BString(GPEnvConstants::c_parallelProcessingFactor), setting.put()) == S_OK &&
      setting)
    setting->get_Value(value.put());
  BString text;
  if (value) value->GetAsText(text.put());
  std::wstring factor = text.c_str() ? std::wstring(text.c_str()) : std::wstring();
  while (!factor.empty() && std::iswspace(factor.back())) factor.pop_back();
  // On an empty string the search finds nothing and returns npos, which min turns into the size,
  // so the erase stays in range.
  factor.erase(0, std::min(factor.size(), factor.find_first_not_of(L" \t")));
  // With 8 processors an unset factor gives 7 threads; with one it gives 1 rather than 0.
  if (factor.empty()) return static_cast<int32_t>(std::max(1.0, processors - 1));
  const size_t percent = factor.find(L'%');
  // A lone "%" is not taken as a share; the sign stays in the text, the number parse then fails
  // and the result is -1.
  const bool share = percent != std::wstring::npos && percent > 0;
  if (share) factor.resize(percent);
  while (!factor.empty() && std::iswspace(factor.back())) factor.pop_back();
  wchar_t* end = nullptr;
  const double v = std::wcstod(factor.c_str(), &end);
  // Testing *end refuses text after the number, so "4 threads" gives -1 rather than 4.
  if (factor.empty() || end == factor.c_str() || *end || !std::isfinite(v) || v < 0) return -1;
  // With 8 processors "50%" gives 4, "30%" gives 2.4 and so 2, and a plain "2.5" gives 3. "0"
  // rounds to 0 and is raised to 1 below.
  const double count = std::floor((share ? v * processors / 100.0 : v) + 0.5);
  // The upper bound also keeps the cast in range for very large settings: "100000" gives 4096.
  return static_cast<int32_t>(std::clamp(count, 1.0, 4096.0));
}

}  // namespace ZuClassify
