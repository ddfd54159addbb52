/*
 * Keeps a tool's parameter records, turns them into the host's parameter objects, validates a
 * call's values against them and carries values and results between the host and a raster
 * operator. SetParamRecords comes first, since parameter building and validation walk the copy it
 * makes. In a run, ValidateFromExecute checks the values and stores them in callValues_, the
 * getters read them from there by parameter index, and FinishExecute drops them with the run's
 * tracker, messages and environment. The domain setters replace the domain held by a record, which
 * ValidateDomain later consults.
 */
#include "platform/toolwright/raster_func_base.h"

#include "platform/host/rasterops/op_interfaces.h"

#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/toolwright/analysis_settings.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"
#include "platform/toolwright/name.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using quor::ComPtr;
using quor::host::As;

namespace {

// Gives null alike for a null array, an index that cannot be read and an element that is no
// parameter, so callers have one case to test.
ComPtr<IGPParameter> ParamAt(IArray* values, int32_t index) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put()))) return nullptr;
  return As<IGPParameter>(e.get());
}

// Gives a separate copy where the object supports IClone and the copying succeeds. Otherwise the
// result is the same object with one more reference, so a change made through it also shows in the
// original.
template <class T>
ComPtr<T> CloneOf(T* p) {
  if (!p) return nullptr;
  ComPtr<IClone> c;
  if (auto cl = As<IClone>(p); cl && SUCCEEDED(cl->Clone(c.put()))) return As<T>(c.get());
  return ComPtr<T>(p);
}

// The flag starts as true, so a null value counts as empty, and so does one whose IsEmpty fails
// without writing an answer.
bool IsEmptyValue(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  if (v) v->IsEmpty(&e);
  return e != VARIANT_FALSE;
}

// Falls back from the loaded label to the record's name and then to empty text. A null record is
// accepted, which lets the Report methods pass null for an index out of range.
std::wstring Label(const GPZUFunc::ParamRecord* r) {
  if (!r) return {};
  if (r->labelText && *r->labelText) return r->labelText;
  return r->name ? r->name : L"";
}

// Moves the reference of p into a raw record field and releases what the field held before. The
// field must therefore be null or hold a live reference; an uninitialised pointer would be
// released as if it were an object.
template <class T>
void Hold(T*& field, ComPtr<T> p) {
  if (field) field->Release();
  field = p.Detach();
}

}  // namespace

// If the utilities object cannot be made, both members stay null and construction still completes;
// the message service is tested for null before it is used.
GPRasterFuncBase::GPRasterFuncBase() {
  ComPtr<IGPUtilities> u;
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPUtilities, &u))) {
    utilities_ = u;
    messageService_ = As<IGPMessageService>(u.get());
  }
}

GPRasterFuncBase::~GPRasterFuncBase() {
  // This walks the records to release their objects, so it has to come before the array is freed.
  ClearGPRasterFuncBase();
  std::free(records_);
  records_ = nullptr;
}

// Without a text the tool's name doubles as its display name. The name object copies both texts
// when it is made, so changing the members later does not change what get_FullName hands out; both
// must be set before MakeToolName is called.
HRESULT GPRasterFuncBase::Create(const BString& name, REFGUID toolGuid, int32_t code, const wchar_t* text) {
  toolName_ = name;
  displayName_ = text ? BString(text) : name;
  toolGuid_ = toolGuid;
  createCode_ = code;
  name_ = MakeToolName(toolName_.c_str(), displayName_.c_str());
  // The service object the library form of the created check looks for.
  service_ = As<IUnknown>(utilities_.get());
  return S_OK;
}

// Each field is nulled after its release, so a second call, such as the one from the destructor
// after an explicit clear, finds nothing left to release.
void GPRasterFuncBase::ReleaseRecordObjects() {
  for (int32_t i = 0; records_ && i < recordCount_; ++i) {
    auto& r = records_[i];
    if (r.dataType) r.dataType->Release();
    if (r.domain) r.domain->Release();
    if (r.value) r.value->Release();
    r.dataType = nullptr;
    r.domain = nullptr;
    r.value = nullptr;
  }
}

// Drops the objects and the run's state but keeps the record array and its count. The array's
// memory is freed by SetParamRecords when it installs a new one, or by the destructor.
void GPRasterFuncBase::ClearGPRasterFuncBase() {
  ReleaseRecordObjects();
  callValues_.clear();
  env_ = nullptr;
  messages_ = nullptr;
  tracker_ = nullptr;
  collected_ = nullptr;
  collecting_ = false;
}

// Remembers which parameters are outputs. An index already listed is accepted and not added twice;
// the name and position arguments are ignored.
HRESULT GPRasterFuncBase::SetOutputParamRecords(int32_t index, const wchar_t*, double) {
  if (index < 0) return E_INVALIDARG;
  for (int32_t i : outputs_)
    if (i == index) return S_OK;
  outputs_.push_back(index);
  return S_OK;
}

// Makes an empty value of the record's data type, applies the record's default to it and stores it
// in the record. The data type must already be in place, otherwise the call fails and the record's
// value is left alone.
HRESULT GPRasterFuncBase::CreateDefaultGPValue(GPZUFunc::ParamRecord* r) {
  if (!r) return E_POINTER;
  if (!r->dataType) return E_FAIL;
  ComPtr<IGPValue> v = quor::host::MakeValue(r->dataType, L"");
  if (!v) return E_FAIL;
  if (r->defaultValue && r->defaultValue->vt != VT_EMPTY) {
    // Booleans, numbers and texts go in as they are; a text that the data
    // type parses (a keyword, a number as text) is parsed.
    auto access = As<IGPValueAccess>(v.get());
    if (!access || FAILED(access->SetAsVariant(*r->defaultValue))) {
      BString t(r->defaultValue->AsString());
      v->SetAsText(t);
    }
  }
  Hold(r->value, v);
  return S_OK;
}

// Replaces the tool's records with an owned copy of the table, and creates the data type, default
// value and domain of each. The new block is allocated before the old records are touched, so
// running out of memory leaves the earlier records in use. The caller's table is only read.
HRESULT GPRasterFuncBase::SetParamRecords(int32_t count, const GPZUFunc::ParamRecord* table) {
  if (count < 0 || (count > 0 && !table)) return E_INVALIDARG;
  // With a count of 0 room for one record is still requested, because malloc(0) may return null
  // and would look like a lack of memory.
  auto* copy = static_cast<GPZUFunc::ParamRecord*>(std::malloc(sizeof(GPZUFunc::ParamRecord) * (count ? count : 1)));
  if (!copy) {
    if (messageService_) messageService_->ReportMessage(quorGPMessageTypeError, 426);
    return E_OUTOFMEMORY;
  }
  // Must run while records_ and recordCount_ still describe the old array, whose objects it
  // releases.
  ClearGPRasterFuncBase();
  std::free(records_);
  if (count) std::memcpy(copy, table, sizeof(GPZUFunc::ParamRecord) * count);
  records_ = copy;
  recordCount_ = count;
  requiredCount_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    auto& r = records_[i];
    // The bytes copied from the table include its pointer fields, for which this copy holds no
    // references. They are nulled before Hold sees them, or Hold would release objects that the
    // copy never owned.
    r.labelText = nullptr;
    r.dataType = nullptr;
    r.domain = nullptr;
    r.value = nullptr;
    if (r.type == 0) ++requiredCount_;
    if (r.direction == 1) SetOutputParamRecords(i, toolName_.c_str(), r.position);
    ComPtr<IGPDataType> dt;
    // A record whose data type cannot be created is kept, but gets neither a default value nor a
    // domain. Its index stays valid, so the parameters after it do not shift.
    if (!r.dataTypeCLSID || FAILED(quor::host::CreateByClass(*r.dataTypeCLSID, &dt))) continue;
    Hold(r.dataType, dt);
    CreateDefaultGPValue(&r);
    if (r.domainCLSID) {
      ComPtr<IGPDomain> d;
      if (SUCCEEDED(quor::host::CreateByClass(*r.domainCLSID, &d))) Hold(r.domain, d);
    }
  }
  return S_OK;
}

// Fills a parameter object from a record. Type, domain and value are passed through CloneOf, so
// that edits to a cloneable object in the parameter do not change the record from which the next
// parameter is built.
HRESULT GPRasterFuncBase::MakeParameterControls(IGPParameterEdit* p, GPZUFunc::ParamRecord* r) {
  if (!p || !r) return E_POINTER;
  p->put_Name(BString(r->name ? r->name : L""));
  p->put_DisplayName(BString(Label(r).c_str()));
  p->put_Direction(r->direction);
  p->put_ParameterType(r->type);
  p->put_Enabled(r->enabled);
  auto type = CloneOf(r->dataType);
  auto domain = CloneOf(r->domain);
  p->put_DataType(type.get());
  if (domain) {
    // A composite data type is handed the same domain clone that the parameter receives below,
    // provided the domain is a composite one too.
    if (auto cd = As<IGPCompositeDataType>(type.get()); cd && As<IGPCompositeDomain>(domain.get()))
      cd->put_Domain(domain.get());
  }
  p->put_Value(CloneOf(r->value).get());
  if (r->domain) p->put_Domain(domain.get());
  p->put_Dependencies(nullptr);
  // Each set bit names a record this one depends on: a mask of 5 (binary 101) adds the names of
  // records 0 and 2. Bits at or beyond the record count are skipped, since there is no record to
  // take a name from.
  for (int32_t bit = 0; bit < 32; ++bit)
    if ((r->dependencies >> bit) & 1u && bit < recordCount_) p->AddDependency(BString(records_[bit].name));
  // Rounds the stored position and takes off the 1 it carries: 3.0 gives 3 - 1 = 2, and 0, meaning
  // none, gives -1.
  p->put_DisplayOrder(static_cast<int32_t>(r->position + 0.5) - 1);
  return S_OK;
}

// Reads the simple kinds listed below as a variant. For another kind the answer is E_NOTIMPL and
// out keeps its content, as it is cleared only once the kind is accepted.
HRESULT GPRasterFuncBase::GetGPVariant(IGPValue* value, Variant* out) {
  if (!out) return E_POINTER;
  if (!value) return E_POINTER;
  auto a = As<IGPValueAccess>(value);
  if (!a) return E_NOTIMPL;
  int32_t kind = 0;
  a->get_Kind(&kind);
  switch (kind) {
    case quorGPValueDouble:
    case quorGPValueLong:
    case quorGPValueString:
    case quorGPValueBoolean:
    case quorGPValueVariant:
    case quorGPValueField:
      out->Clear();
      return a->GetAsVariant(out);
    default: return E_NOTIMPL;
  }
}

// ---- IGPFunction

HRESULT GPRasterFuncBase::get_DisplayName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = displayName_.Copy();
  return S_OK;
}
// Builds new parameter objects on each call. If one cannot be created, the partial list is
// released and the caller's pointer stays null.
HRESULT GPRasterFuncBase::get_ParameterInfo(IArray** params) {
  if (!params) return E_POINTER;
  *params = nullptr;
  auto list = quor::host::MakeArray();
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPParameterEdit> p;
    HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPParameter, &p);
    if (FAILED(hr)) return hr;
    MakeParameterControls(p.get(), &records_[i]);
    list->Add(p.get());
  }
  *params = list.Detach();
  return S_OK;
}
// The temporary copy takes a reference of its own, and Detach passes that one to the caller while
// name_ keeps its own. Before Create has run there is no name object, and the answer is E_FAIL
// with null.
HRESULT GPRasterFuncBase::get_FullName(IGPName** name) {
  if (!name) return E_POINTER;
  *name = ComPtr<IGPName>(name_).Detach();
  return name_ ? S_OK : E_FAIL;
}

// Runs the checks parameter by parameter and carries on after a failure, so one call can report
// several bad parameters. S_FALSE means the values were refused; a failure code comes back for a
// null messages pointer or when a value cannot be unpacked. The message list is handed out before
// the first check, so the caller gets it in those cases as well, apart from the null pointer.
HRESULT GPRasterFuncBase::Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                                   IGPMessages** messages) {
  if (!messages) return E_POINTER;
  auto list = quor::host::MakeMessages();
  // This reference belongs to the caller; the local pointer keeps a separate one for the rest of
  // the method.
  list->AddRef();
  *messages = list.get();
  if (FAILED(CheckParameterCount(values, list.get()))) return S_FALSE;
  bool failed = false;
  if (env) {
    auto scratch = quor::host::MakeMessages();
    String workspace;
    if (ValidateEnvironment(env, scratch.get(), &workspace) != S_OK) failed = true;
  }
  // All values are gathered before any single one is checked, so ValidateExistence can look at
  // parameters that come after its own.
  auto inputs = quor::host::MakeArray();
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPValue> v;
    HRESULT hr = UnpackGPValue(values, i, nullptr, v.put());
    if (FAILED(hr)) return hr;
    inputs->Add(v.get());
  }
  SetOutputParamBandCount(values);
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPValue> v;
    UnpackGPValue(values, i, nullptr, v.put());
    // A negative answer fails the parameter and S_FALSE asks for the standard checks. Any other
    // answer means the parameter is settled: the checks, the collecting and the message for a good
    // parameter below are all skipped.
    HRESULT special = ValidateSpecial(i, values, list.get());
    if (special < 0) {
      failed = true;
      continue;
    }
    if (special != S_FALSE) continue;
    // Fetched again because ValidateSpecial was given the values array and may have put another
    // value there.
    v = nullptr;
    UnpackGPValue(values, i, nullptr, v.put());
    HRESULT hr = CheckEmptyParameter(i, v.get(), list.get());
    if (hr < 0) {
      failed = true;
      continue;
    }
    // A positive answer ends the checks of this parameter without failing it. The check of
    // existence below follows the same convention.
    if (hr > 0) continue;
    if (CheckParameterType(i, v.get(), list.get()) != S_OK) {
      failed = true;
      continue;
    }
    hr = ValidateExistence(i, v.get(), inputs.get(), values, list.get(), update == VARIANT_TRUE ? 1 : 0, env);
    if (hr < 0) {
      failed = true;
      continue;
    }
    if (hr > 0) continue;
    if (records_[i].domain && ValidateDomain(i, v.get(), values, list.get(), update == VARIANT_TRUE ? 1 : 0) != S_OK) {
      failed = true;
      continue;
    }
    // Collecting is switched on only while ValidateFromExecute is running; a plain validation by
    // the host gathers nothing.
    if (collecting_ && collected_) collected_->Add(v.get());
    AddGoodErrorCode(list.get());
  }
  UpdateOutputEnvironment(inputs.get());
  return failed ? S_FALSE : S_OK;
}

// ---- the table's defaults

HRESULT GPRasterFuncBase::CheckCoclassCtorResult() { return ctorResult_; }
HRESULT GPRasterFuncBase::UpdateDefaultOutputName(int32_t index, IArray* inputs, IArray* values,
                                                  const wchar_t* workspace, IGPEnvironmentManager* env) {
  return UpdateDefaultOutputName2(index, inputs, values, workspace, env, L"");
}
HRESULT GPRasterFuncBase::IsOutputStack(int32_t, IArray*, VARIANT_BOOL* stack) {
  if (!stack) return E_POINTER;
  *stack = VARIANT_FALSE;
  return S_OK;
}
void GPRasterFuncBase::UpdateAnalysisCellSize(int32_t, IArray*, IUnknown*, IGPMessages*) {}
// An extent parameter left empty takes the run's extent setting.
HRESULT GPRasterFuncBase::UpdateExtent(int32_t index, IArray* values) {
  // A disabled parameter makes UnpackGPValueForUpdate return false, so its extent is left alone.
  // The value is packed back only if the settings filled it.
  ComPtr<IGPValue> v;
  if (UnpackGPValueForUpdate(values, index, v.put()) &&
      quor::toolwright::FillExtentFromSettings(RunAnalysisEnvironment(), v.get()))
    GPFunctionBase::PackGPValue(v.get(), values, index);
  return S_OK;
}
HRESULT GPRasterFuncBase::UpdateField(int32_t, IArray*, VARIANT_BOOL, IGPMessages*) { return S_OK; }
// Default output names are the user's to give on the command line.
HRESULT GPRasterFuncBase::UpdateDefaultOutputName2(int32_t, IArray*, IArray*, const wchar_t*, IGPEnvironmentManager*,
                                                   const wchar_t*) {
  return S_OK;
}
HRESULT GPRasterFuncBase::ValidateEnvironment(IGPEnvironmentManager* env, IGPMessages* messages, String* workspace) {
  // Emptied first, so that a run without a workspace setting returns empty text and not what the
  // caller's string held before.
  if (workspace) workspace->Empty();
  if (!env) return S_OK;
  ComPtr<IGPEnvironment> ws;
  if (env->FindEnvironment(BString(GPEnvConstants::c_workspace), ws.put()) == S_OK) {
    ComPtr<IGPValue> v;
    ws->get_Value(v.put());
    if (workspace && v) *workspace = quor::host::ValueText(v.get());
  }
  // Extent, snap raster, output coordinate system and mask reach every
  // tool's run; a setting that cannot be used fails it with its reason.
  if (IRasterAnalysisEnvironment* analysis = RunAnalysisEnvironment()) {
    std::wstring why;
    HRESULT hr = quor::toolwright::ApplyAnalysisSettings(env, analysis, &why);
    if (FAILED(hr)) return AddError(hr, 0, why.c_str(), messages);
  }
  return S_OK;
}
HRESULT GPRasterFuncBase::MergeEnvrionment(IGPEnvironmentManager*) { return S_OK; }
HRESULT GPRasterFuncBase::UpdateOutputEnvironment(IArray*) { return S_OK; }
// Only a required parameter that is enabled and empty is reported. An optional, derived or
// disabled one passes with S_OK, which sends it on to the later checks, where empty values are let
// through again.
HRESULT GPRasterFuncBase::CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (index < 0 || index >= recordCount_) return E_FAIL;
  const auto& r = records_[index];
  if (r.type != 0 || !IsEmptyValue(value)) return S_OK;
  if (r.enabled == VARIANT_FALSE) return S_OK;
  return ReportEmptyParameter(index, messages);
}
// Asks the record's data type whether it accepts the value. Empty values pass because
// CheckEmptyParameter has already decided on them, and derived parameters (type 2) pass because
// they are not the user's to fill.
HRESULT GPRasterFuncBase::CheckParameterType(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!value) return S_OK;
  if (index < 0 || index >= recordCount_) return E_FAIL;
  const auto& r = records_[index];
  if (r.type == 2 || IsEmptyValue(value) || !r.dataType) return S_OK;
  ComPtr<IGPMessage> m;
  if (r.dataType->ValidateValue(value, m.put()) == S_OK) return S_OK;
  return ReportBadParameterType(index, value, messages);
}
HRESULT GPRasterFuncBase::ValidateDEExtension(int32_t, IGPValue*, IGPMessages*) { return S_OK; }
// Applies to input parameters whose value is a data element; numbers, keywords and outputs pass
// untouched. The element's own answer is taken first, and a table opener is tried before the input
// is reported as missing.
HRESULT GPRasterFuncBase::ValidateExistence(int32_t index, IGPValue* value, IArray*, IArray*, IGPMessages* messages,
                                            int32_t, IGPEnvironmentManager*) {
  if (index < 0 || index >= recordCount_ || records_[index].direction != 0) return S_OK;
  auto de = As<IDataElement>(value);
  if (!de) return S_OK;
  VARIANT_BOOL exists = VARIANT_FALSE;
  de->get_Exists(&exists);
  if (exists) return S_OK;
  BString path;
  de->get_CatalogPath(path.put());
  // A layer inside a file ("obs.gpkg/observers") is no file of its own.
  if (auto utf8 = quor::WideToUtf8(std::wstring(path.view())); utf8 && !utf8->empty()) {
    ComPtr<ITable> table;
    if (SUCCEEDED(quor::data::OpenTable(*utf8, table.put())) && table) return S_OK;
  }
  // "1e400" is a number too large to hold, not the name of a dataset.
  if (String(std::wstring(path.view()).c_str()).IsOverflowingDouble())
    return AddError(E_FAIL, 892, quor::host::HostMessage(892, {}).c_str(), messages);
  return AddError(E_FAIL, 110, quor::host::HostMessage(110, {std::wstring(path.view())}).c_str(), messages);
}
// A list parameter's domain speaks of its members, so each member is
// checked and the first one refused is named.
HRESULT GPRasterFuncBase::ValidateDomain(int32_t index, IGPValue* value, IArray*, IGPMessages* messages, int32_t) {
  if (index < 0 || index >= recordCount_ || !records_[index].domain || IsEmptyValue(value)) return S_OK;
  IGPDomain* domain = records_[index].domain;
  // A cell size is a number as well as a raster (whose cell size it stands
  // for); the raster domain speaks only of the raster.
  const GUID* type = records_[index].dataTypeCLSID;
  if (type && *type == quor::host::CLSID_AnalysisCellSizeType && !As<IDataElement>(value)) {
    const double size = quor::host::ValueVariant(value).AsDouble();
    // Zero, a negative size, infinity and a not-a-number value all miss this test and end in the
    // message below.
    if (size > 0.0 && std::isfinite(size)) return S_OK;
    const std::wstring text = L"The cell size " + quor::host::ValueText(value).str() + L" is not a positive number.";
    return AddError(E_FAIL, 0, text.c_str(), messages);
  }
  // Joins the parameter's label, the refused member and the domain's reason, as in "Input rasters:
  // slope.tif: reason". A single value passes an empty member, and that part is left out.
  auto refuse = [&](IGPMessage* m, const std::wstring& member) {
    BString why;
    if (m) m->get_Description(why.put());
    std::wstring text = Label(&records_[index]) + L": ";
    if (!member.empty()) text += member + L": ";
    return AddError(E_FAIL, 0, (text + std::wstring(why.view())).c_str(), messages);
  };
  if (auto list = As<IGPMultiValue>(value)) {
    int32_t n = 0;
    list->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IGPValue> member;
      list->get_Value(i, member.put());
      ComPtr<IGPMessage> m;
      // A member that could not be fetched is passed over, as there is nothing to hold against the
      // domain.
      if (!member || domain->MemberOf(member.get(), m.put()) == S_OK) continue;
      return refuse(m.get(), quor::host::ValueText(member.get()).str());
    }
    return S_OK;
  }
  ComPtr<IGPMessage> m;
  if (domain->MemberOf(value, m.put()) == S_OK) return S_OK;
  return refuse(m.get(), L"");
}
// S_FALSE tells Validate that nothing special was done and the standard checks should run. With
// S_OK as the default they would be skipped for every parameter.
HRESULT GPRasterFuncBase::ValidateSpecial(int32_t, IArray*, IGPMessages*) { return S_FALSE; }
HRESULT GPRasterFuncBase::CheckOutputIsSameAsInput(int32_t, IArray*, IGPMessages*) { return S_OK; }
HRESULT GPRasterFuncBase::CheckAdditionalFileExist(int32_t, IGPValue*, IGPMessages*) { return S_OK; }
HRESULT GPRasterFuncBase::SetOutputParamBandCount(IArray*) { return S_OK; }
HRESULT GPRasterFuncBase::SetOutputParamProps(int32_t, IArray*, IGPMessages*) { return S_OK; }
HRESULT GPRasterFuncBase::SetOutputTableFields(IUnknown*, void*, IArray*) { return S_OK; }
VARIANT_BOOL GPRasterFuncBase::NeedToUseSnapRaster() { return VARIANT_TRUE; }
VARIANT_BOOL GPRasterFuncBase::NeedExpandExtent() { return VARIANT_FALSE; }
HRESULT GPRasterFuncBase::CollectInputDETypeData(IArray*) { return S_OK; }
int32_t GPRasterFuncBase::GetOutputBandCount(int32_t, IArray*) { return 1; }
// Null together with S_FALSE says there is no particular output field, which a caller testing only
// for failure would miss.
HRESULT GPRasterFuncBase::GetOutputField(int32_t, IArray*, IUnknown** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  return S_FALSE;
}
HRESULT GPRasterFuncBase::IsOutputInteger(void*, IArray*, VARIANT_BOOL* integer) {
  if (!integer) return E_POINTER;
  *integer = VARIANT_FALSE;
  return S_OK;
}
HRESULT GPRasterFuncBase::SetOutDETableProps(int32_t, IArray*) { return S_OK; }
HRESULT GPRasterFuncBase::GetSnapCellSizeVariant(int32_t index, VARIANT* value) {
  if (!value) return E_POINTER;
  // GetVariant clears its target before writing, which requires an initialised VARIANT, so the
  // caller may pass raw storage. A VARIANT that already owns something has to be cleared by the
  // caller beforehand.
  VariantInit(value);
  return GetVariant(index, value);
}

// ---- domain setters

namespace {

// Builds a fresh domain listing the accepted element types and puts it in place of the record's
// present one. If the domain cannot be created, the record keeps what it had.
HRESULT SetGeoDomain(GPZUFunc::ParamRecord* r, std::initializer_list<const wchar_t*> types, VARIANT_BOOL integerOnly) {
  if (!r) return E_POINTER;
  ComPtr<IGPGeoDataDomain> d;
  HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPGeoDataDomain, &d);
  if (FAILED(hr)) return hr;
  for (auto t : types) d->AddElementType(BString(t));
  if (integerOnly) As<IGPCompositeDomain>(d.get())->SetFlags(VARIANT_FALSE, VARIANT_TRUE);
  // A constant stays admitted where the record's data type takes numbers.
  ComPtr<IGPDomain> domain = As<IGPDomain>(d.get());
  Hold(r->domain, domain);
  return S_OK;
}

// Counterpart of SetGeoDomain for field parameters: a new field domain with the given type codes
// replaces the record's domain, and a failed creation leaves the old one in place.
HRESULT SetFieldTypes(GPZUFunc::ParamRecord* r, std::initializer_list<int32_t> types) {
  if (!r) return E_POINTER;
  ComPtr<IGPFieldDomain> d;
  HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPFieldDomain, &d);
  if (FAILED(hr)) return hr;
  for (auto t : types) d->AddType(t);
  Hold(r->domain, As<IGPDomain>(d.get()));
  return S_OK;
}

}  // namespace

HRESULT GPRasterFuncBase::SetRasterDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL, VARIANT_BOOL integerOnly) {
  return SetGeoDomain(r, {L"RasterDataset"}, integerOnly);
}
HRESULT GPRasterFuncBase::SetRasterDomain2(GPZUFunc::ParamRecord* r, VARIANT_BOOL, VARIANT_BOOL integerOnly) {
  return SetGeoDomain(r, {L"RasterDataset"}, integerOnly);
}
HRESULT GPRasterFuncBase::SetRasterPlusFomulatedDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL,
                                                       VARIANT_BOOL integerOnly) {
  return SetGeoDomain(r, {L"RasterDataset"}, integerOnly);
}
HRESULT GPRasterFuncBase::SetMultiRasterDomain(GPZUFunc::ParamRecord* r) { return SetGeoDomain(r, {L"RasterDataset"}, 0); }
// With neither flag set the domain falls back to rasters; it is never left without an element
// type.
HRESULT GPRasterFuncBase::SetGeoDataDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL rasters, VARIANT_BOOL features) {
  if (rasters && features) return SetGeoDomain(r, {L"RasterDataset", L"FeatureClass"}, 0);
  if (features) return SetGeoDomain(r, {L"FeatureClass"}, 0);
  return SetGeoDomain(r, {L"RasterDataset"}, 0);
}
// Sets one bound, upper or lower, on a new domain. A second call replaces the first domain and
// does not add to it: a lower bound of 0 followed by an upper bound of 100 leaves only the upper
// bound.
HRESULT GPRasterFuncBase::SetNumericDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL upper, double bound,
                                           VARIANT_BOOL inclusive) {
  if (!r) return E_POINTER;
  ComPtr<IGPNumericDomain> d;
  HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPNumericDomain, &d);
  if (FAILED(hr)) return hr;
  if (upper)
    d->SetUpperBound(bound, inclusive);
  else
    d->SetLowerBound(bound, inclusive);
  Hold(r->domain, As<IGPDomain>(d.get()));
  return S_OK;
}
// Field-type codes: 0 short integer, 1 long integer, 2 single, 3 double,
// 4 text, 5 date.
HRESULT GPRasterFuncBase::SetFieldDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL numericOnly) {
  // Without numericOnly, text fields are accepted too; dates are refused in both cases.
  return numericOnly ? SetFieldTypes(r, {0, 1, 2, 3}) : SetFieldTypes(r, {0, 1, 2, 3, 4});
}
HRESULT GPRasterFuncBase::SetNumericFieldDomain(GPZUFunc::ParamRecord* r) { return SetFieldTypes(r, {0, 1, 2, 3}); }
// Leaves out codes 2 and 3, the floating-point types, so only integers and, on request, text
// remain.
HRESULT GPRasterFuncBase::SetNoFloatFieldDomain(GPZUFunc::ParamRecord* r, VARIANT_BOOL withText) {
  return withText ? SetFieldTypes(r, {0, 1, 4}) : SetFieldTypes(r, {0, 1});
}
// The two flags are independent: text adds code 4, dates add code 5, and the four numeric types
// are always included.
HRESULT GPRasterFuncBase::SetNumericFieldDomain2(GPZUFunc::ParamRecord* r, VARIANT_BOOL withText, VARIANT_BOOL withDate) {
  if (withText && withDate) return SetFieldTypes(r, {0, 1, 2, 3, 4, 5});
  if (withText) return SetFieldTypes(r, {0, 1, 2, 3, 4});
  if (withDate) return SetFieldTypes(r, {0, 1, 2, 3, 5});
  return SetFieldTypes(r, {0, 1, 2, 3});
}
HRESULT GPRasterFuncBase::SetPointFeatureDomain(GPZUFunc::ParamRecord* r) { return SetGeoDomain(r, {L"FeatureClass"}, 0); }
HRESULT GPRasterFuncBase::SetLineFeatureDomain(GPZUFunc::ParamRecord* r) { return SetGeoDomain(r, {L"FeatureClass"}, 0); }
HRESULT GPRasterFuncBase::SetPointLineFeatureDomain(GPZUFunc::ParamRecord* r) {
  return SetGeoDomain(r, {L"FeatureClass"}, 0);
}
HRESULT GPRasterFuncBase::SetZMFieldDomain(GPZUFunc::ParamRecord* r) { return SetFieldTypes(r, {0, 1, 2, 3}); }
HRESULT GPRasterFuncBase::SetSurfaceDomain(GPZUFunc::ParamRecord* r) {
  return SetGeoDomain(r, {L"RasterDataset", L"FeatureClass"}, 0);
}

// ---- values

HRESULT GPRasterFuncBase::GetGPValue(IUnknown* element, IGPValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!element) return S_FALSE;
  if (auto p = As<IGPParameter>(element)) return p->get_Value(value);
  if (auto v = As<IGPValue>(element)) {
    *value = v.Detach();
    return S_OK;
  }
  return E_INVALIDARG;
}

// Fetches the value at an index with a reference for the caller; flag becomes true only for a
// value that is not empty. S_FALSE from GetGPValue is turned into S_OK here, so success does not
// promise a value and callers have to test the pointer.
HRESULT GPRasterFuncBase::UnpackGPValue(IArray* values, int32_t index, VARIANT_BOOL* flag, IGPValue** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (flag) *flag = VARIANT_FALSE;
  if (!values) return E_POINTER;
  ComPtr<IUnknown> e;
  HRESULT hr = values->get_Element(index, e.put());
  if (FAILED(hr)) return hr;
  hr = GetGPValue(e.get(), value);
  if (FAILED(hr)) return hr;
  if (flag) *flag = IsEmptyValue(*value) ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

// The return value says whether the parameter exists and is enabled. For a disabled parameter
// value and altered are filled all the same, while an array holding bare values gives false,
// because only a parameter carries these states.
bool GPRasterFuncBase::UnpackGPValueForUpdate(IArray* values, int32_t index, IGPValue** value, VARIANT_BOOL* altered) {
  if (value) *value = nullptr;
  if (altered) *altered = VARIANT_FALSE;
  auto p = ParamAt(values, index);
  if (!p) return false;
  VARIANT_BOOL enabled = VARIANT_TRUE;
  p->get_Enabled(&enabled);
  if (altered) p->get_Altered(altered);
  if (value) p->get_Value(value);
  return enabled != VARIANT_FALSE;
}

bool GPRasterFuncBase::IsAltered(IArray* values, int32_t index) {
  auto p = ParamAt(values, index);
  VARIANT_BOOL a = VARIANT_FALSE;
  if (p) p->get_Altered(&a);
  return a != VARIANT_FALSE;
}

// Does nothing when the element is missing or is not a parameter.
void GPRasterFuncBase::ClearParameterAltered(IArray* values, int32_t index) {
  if (auto p = ParamAt(values, index)) p->put_Altered(VARIANT_FALSE);
}

// Gives the value of the first parameter this one depends on, meaning the lowest set bit: a mask
// of 12 (binary 1100) reads parameter 2 and ignores 3. True is returned only with a value that is
// not empty, and the caller then owns its reference.
bool GPRasterFuncBase::GetSingleDependValue(int32_t index, IArray* values, IGPValue** value) {
  if (!value) return false;
  *value = nullptr;
  // The test for zero also protects the search below, which would find no set bit to stop at.
  if (index < 0 || index >= recordCount_ || records_[index].dependencies == 0) return false;
  uint32_t mask = records_[index].dependencies;
  int32_t dep = 0;
  while (!((mask >> dep) & 1u)) ++dep;
  if (FAILED(UnpackGPValue(values, dep, nullptr, value)) || !*value) return false;
  // The caller is told there is no value and will not release one, so the reference already taken
  // is given back here.
  if (IsEmptyValue(*value)) {
    (*value)->Release();
    *value = nullptr;
    return false;
  }
  return true;
}

HRESULT GPRasterFuncBase::CheckParameterCount(IArray* values, IGPMessages* messages) {
  // Starting from -1 makes a null array a mismatch even for a tool without parameters; the message
  // then shows it as 0.
  int32_t n = -1;
  if (values) values->get_Count(&n);
  if (n == recordCount_) return S_OK;
  std::wstring t = L"The tool takes " + std::to_wstring(recordCount_) + L" parameters; " +
                   std::to_wstring(n < 0 ? 0 : n) + L" were given.";
  if (messages) messages->AddError(0, BString(t.c_str()));
  return E_INVALIDARG;
}

HRESULT GPRasterFuncBase::UpdateNumberOfBands(int32_t, IArray*, VARIANT_BOOL) { return S_OK; }
HRESULT GPRasterFuncBase::CreateOutputEnvironment(IArray*, IUnknown*) { return S_OK; }

// ---- messages

HRESULT GPRasterFuncBase::AddError(HRESULT hr, int32_t code, const wchar_t* text, IGPMessages* messages) {
  if (messages) {
    std::wstring t = text && *text ? text : quor::host::HostMessage(code);
    messages->Add(quor::host::MakeMessage(quorGPMessageTypeError, code, t.c_str()).get());
  }
  return FAILED(hr) ? hr : E_FAIL;
}
// Works like AddError, but puts the message in the place of an existing one. An index outside the
// list appends it, so the error is not lost.
HRESULT GPRasterFuncBase::ReplaceError(int32_t index, HRESULT hr, int32_t code, const wchar_t* text,
                                       IGPMessages* messages) {
  if (messages) {
    std::wstring t = text && *text ? text : quor::host::HostMessage(code);
    auto m = quor::host::MakeMessage(quorGPMessageTypeError, code, t.c_str());
    int32_t n = 0;
    messages->get_Count(&n);
    if (index >= 0 && index < n)
      messages->Replace(index, m.get());
    else
      messages->Add(m.get());
  }
  return FAILED(hr) ? hr : E_FAIL;
}
// Marks a parameter that passed with an informative message, code 0 and no text.
// ValidateFromExecute forwards only errors and warnings, so these marks do not reach the run's
// messages.
HRESULT GPRasterFuncBase::AddGoodErrorCode(IGPMessages* messages) {
  if (!messages) return E_POINTER;
  return messages->Add(quor::host::MakeMessage(quorGPMessageTypeInformative, 0, L"").get());
}
String GPRasterFuncBase::GetParameterErrorString(int32_t code, const GPZUFunc::ParamRecord* r) {
  std::wstring label = Label(r);
  std::wstring text = quor::host::HostMessage(code, {label});
  // The label is put in front only when the host's text does not mention it. An empty label is
  // found in any text, so no stray colon appears.
  if (text.find(label) == std::wstring::npos) text = label + L": " + text;
  return String(text);
}
HRESULT GPRasterFuncBase::ReportEmptyParameter(int32_t index, IGPMessages* messages) {
  // An index out of range gives a null record; the error is still reported, only without a label.
  const auto* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
  return AddError(E_FAIL, 663, GetParameterErrorString(663, r).c_str(), messages);
}
HRESULT GPRasterFuncBase::ReportBadParameterType(int32_t index, IGPValue* value, IGPMessages* messages) {
  const auto* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
  BString type;
  if (r && r->dataType) r->dataType->get_DisplayName(type.put());
  std::wstring t = Label(r) + L": the value '" + quor::host::ValueText(value).str() + L"' is not a " +
                   std::wstring(type.view()) + L" value.";
  return AddError(E_FAIL, 0, t.c_str(), messages);
}
HRESULT GPRasterFuncBase::ReportInvalidParameter(int32_t index, IGPMessages* messages) {
  const auto* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
  return AddError(E_FAIL, 0, (Label(r) + L": the value is not valid.").c_str(), messages);
}
HRESULT GPRasterFuncBase::ReportInvalidDependent(int32_t index, int32_t dependent, IGPMessages* messages) {
  const auto* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
  const auto* d = dependent >= 0 && dependent < recordCount_ ? &records_[dependent] : nullptr;
  return AddError(E_FAIL, 0, (Label(r) + L": the value does not fit " + Label(d) + L".").c_str(), messages);
}
HRESULT GPRasterFuncBase::ReportBadEnvDomain(const wchar_t* setting, IGPMessages* messages) {
  return AddError(E_FAIL, 0,
                  (L"The environment setting " + std::wstring(setting ? setting : L"") + L" is not valid here.").c_str(),
                  messages);
}
// A warning does not fail the run, so this returns the result of adding the message and not a
// failure code as the other Report methods do.
HRESULT GPRasterFuncBase::ReportNoZunitsWarning(GPZUFunc::ParamRecord* r, IGPMessages* messages) {
  if (!messages) return E_POINTER;
  std::wstring t = Label(r) + L": the input has no vertical units; the z factor is taken as given.";
  return messages->Add(quor::host::MakeMessage(quorGPMessageTypeWarning, 0, t.c_str()).get());
}

// ---- Execute frame

HRESULT GPRasterFuncBase::DialogStartup(ITrackCancel* tracker, IGPMessages* messages) {
  tracker_ = tracker;
  messages_ = messages;
  if (Cancelled()) return E_ABORT;
  return S_OK;
}

// Without a tracker a run cannot be cancelled. The flag starts as true, so a tracker that writes
// no answer does not stop the run either.
bool GPRasterFuncBase::Cancelled() const {
  if (!tracker_) return false;
  VARIANT_BOOL goOn = VARIANT_TRUE;
  tracker_->Continue(&goOn);
  return goOn == VARIANT_FALSE;
}

// Validates the values, forwards the errors and warnings to the run's sink and, only if all
// passed, stores the values for the getters. After a failure callValues_ is not refreshed.
HRESULT GPRasterFuncBase::ValidateFromExecute(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) {
  if (!values) return E_POINTER;
  env_ = env;
  // A null sink here keeps the one given to DialogStartup.
  if (messages) messages_ = messages;
  collected_ = quor::host::MakeArray();
  collecting_ = true;
  ComPtr<IGPMessages> result;
  // Through the interface, so the tool's own validation runs.
  HRESULT hr = static_cast<IGPFunction*>(this)->Validate(values, VARIANT_FALSE, env, result.put());
  collecting_ = false;
  bool errors = false;
  for (auto& m : quor::host::ReadMessages(result.get())) {
    if (m.type != quorGPMessageTypeError && m.type != quorGPMessageTypeWarning) continue;
    errors = errors || m.type == quorGPMessageTypeError;
    if (messages_) messages_->Add(quor::host::MakeMessage(m.type, m.code, m.text.c_str()).get());
  }
  if (FAILED(hr)) return hr;
  // Both signs are checked, as a tool's own validation may add an error message and still return
  // S_OK.
  if (errors || hr == S_FALSE) return E_FAIL;
  callValues_.clear();
  for (int32_t i = 0; i < recordCount_; ++i) {
    ComPtr<IGPValue> v;
    UnpackGPValue(values, i, nullptr, v.put());
    // A missing value is stored as null and not skipped, so that position i in callValues_ remains
    // parameter i.
    callValues_.push_back(v);
  }
  return S_OK;
}

// Operators read the analysis environment from the run's settings.
// The operator works under a copy of the run's analysis environment.
HRESULT GPRasterFuncBase::PrepareExecute(IUnknown* analysisPrivate) {
  if (Cancelled()) return E_ABORT;
  IRasterAnalysisEnvironment* env = RunAnalysisEnvironment();
  // An operator without this interface, or a run without an analysis environment, carries on with
  // S_OK; there is then nothing to hand over.
  auto target = As<IRasterAnalysisPrivate>(analysisPrivate);
  if (!target || !env) return S_OK;
  return target->putref_Environment(env);
}

// Output i of the operator is written where element i names it, and the
// operator's own messages go to the run's sink.
HRESULT GPRasterFuncBase::SendOutputNamesToOp(IUnknown* op, IUnknown* o1, IUnknown* o2, IUnknown* o3, IUnknown* o4,
                                              IUnknown* o5, IUnknown* o6, IUnknown* o7, IUnknown* o8) {
  if (!op) return E_POINTER;
  auto base = As<IRasterOpBase>(op);
  if (!base) return S_OK;
  if (messages_) base->putref_Messages(messages_.get());
  IUnknown* outputs[] = {o1, o2, o3, o4, o5, o6, o7, o8};
  // The position of an argument is its output number, and null arguments are passed over without
  // closing the gap: with only o1 and o3 given, elements 0 and 2 are set. The first one refused
  // ends the loop, and earlier ones stay set.
  for (LONG i = 0; i < 8; ++i) {
    if (!outputs[i]) continue;
    HRESULT hr = base->putref_OutputElement(i, outputs[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
HRESULT GPRasterFuncBase::SendOutputNameToOp(IUnknown* op, IUnknown* output) { return SendOutputNamesToOp(op, output); }
HRESULT GPRasterFuncBase::SendF2RCallbackParamsToOp(IUnknown* op) { return op ? S_OK : E_POINTER; }

// The argument is both input and result. It is raised to at least 1, and then kept as it is when
// there is no environment or no parallelProcessingFactor setting; otherwise it serves as the base
// from which the setting's text is worked out.
void GPRasterFuncBase::ApplyPPF(int32_t& threads) {
  if (threads < 1) threads = 1;
  if (!env_) return;
  ComPtr<IGPEnvironment> e;
  if (env_->FindEnvironment(BString(L"parallelProcessingFactor"), e.put()) != S_OK) return;
  ComPtr<IGPValue> v;
  e->get_Value(v.put());
  threads = quor::host::ThreadsOfProcessFactor(quor::host::ValueText(v.get()), threads);
}

// Closes a run: makes sure a failure has a message, drops the run's state and returns hr
// unchanged. Once it has run, the getters find no values until the next ValidateFromExecute.
HRESULT GPRasterFuncBase::FinishExecute(HRESULT hr) {
  if (FAILED(hr) && messages_) {
    // Cancelled is asked as well because an operator that was stopped may come back with another
    // failure code. It needs tracker_, so the members are reset only after this block.
    if (hr == E_ABORT || Cancelled()) {
      // Said once, though the operator that stopped may have said it already.
      const auto said = quor::host::ReadMessages(messages_.get());
      if (std::none_of(said.begin(), said.end(), [](const quor::host::MessageEvent& m) { return m.code == 571; }))
        messages_->Add(quor::host::MakeMessage(quorGPMessageTypeError, 571, quor::host::HostMessage(571).c_str()).get());
    } else {
      int32_t worst = 0;
      messages_->get_MaxSeverity(&worst);
      // A general message for hr is added only if nothing of error severity is in the sink yet, so
      // a specific explanation is not followed by a vaguer one.
      if (worst < quorGPMessageTypeError && messageService_) messageService_->AddResultMessage(quorGPMessageTypeError, hr, messages_.get());
    }
  }
  callValues_.clear();
  tracker_ = nullptr;
  messages_ = nullptr;
  env_ = nullptr;
  return hr;
}

// ---- getters

IGPValue* GPRasterFuncBase::CallValue(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(callValues_.size())) return nullptr;
  return callValues_[index].get();
}

// An empty value gives S_FALSE, but out may still hold a string, which the caller has to free in
// that case too.
HRESULT GPRasterFuncBase::GetBSTR(int32_t index, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IGPValue* v = CallValue(index);
  if (!v) return E_INVALIDARG;
  HRESULT hr = v->GetAsText(out);
  if (FAILED(hr)) return hr;
  return IsEmptyValue(v) ? S_FALSE : S_OK;
}
// For an empty parameter the answer is S_FALSE and out is left as it was, so a caller can preset
// its default. S_FALSE counts as success for SUCCEEDED; whoever needs a given value has to compare
// with S_OK.
HRESULT GPRasterFuncBase::GetBool(int32_t index, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  IGPValue* v = CallValue(index);
  if (!v) return E_INVALIDARG;
  if (IsEmptyValue(v)) return S_FALSE;
  bool b = false;
  if (FAILED(quor::host::ValueVariant(v).ToBool(&b))) return DISP_E_TYPEMISMATCH;
  *out = b ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT GPRasterFuncBase::GetDouble(int32_t index, double* out) {
  if (!out) return E_POINTER;
  IGPValue* v = CallValue(index);
  if (!v) return E_INVALIDARG;
  if (IsEmptyValue(v)) return S_FALSE;
  return quor::host::ValueVariant(v).ToDouble(out);
}
// Follows the rule of GetBool for an empty parameter: S_FALSE, with out untouched.
// GetLongWithDefault builds on this.
HRESULT GPRasterFuncBase::GetLong(int32_t index, int32_t* out) {
  if (!out) return E_POINTER;
  IGPValue* v = CallValue(index);
  if (!v) return E_INVALIDARG;
  if (IsEmptyValue(v)) return S_FALSE;
  return quor::host::ValueVariant(v).ToInt32(out);
}
// The caller places the default in out. With 8 there and an empty parameter, GetLong answers
// S_FALSE, 8 stays and the result is S_OK; a parameter of 12 overwrites it. A value that does not
// convert returns its failure and also leaves the 8, because GetLong works on a local copy.
HRESULT GPRasterFuncBase::GetLongWithDefault(int32_t index, int32_t* out) {
  if (!out) return E_POINTER;
  int32_t v = *out;
  HRESULT hr = GetLong(index, &v);
  if (hr == S_OK) *out = v;
  return SUCCEEDED(hr) ? S_OK : hr;
}
HRESULT GPRasterFuncBase::GetVariant(int32_t index, VARIANT* out) {
  if (!out) return E_POINTER;
  IGPValue* v = CallValue(index);
  if (!v) return E_INVALIDARG;
  Variant r = quor::host::ValueVariant(v);
  // The target must be an initialised VARIANT, as its old content is freed here. Detach then moves
  // the new content over, and the caller has to clear it.
  VariantClear(out);
  return r.Detach(out);
}
HRESULT GPRasterFuncBase::GetParamValueUnknown(int32_t index, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IGPValue* v = CallValue(index);
  if (!v || IsEmptyValue(v)) return S_FALSE;
  return v->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
}
// A missing value and one that is not an envelope both give S_FALSE, with out untouched.
HRESULT GPRasterFuncBase::GetExtent(int32_t index, WKSEnvelope* out) {
  if (!out) return E_POINTER;
  auto e = As<IGPEnvelopeValue>(CallValue(index));
  if (!e) return S_FALSE;
  return e->GetEnvelope(out);
}
// Takes the cell size from a raster or from a linear unit value. S_FALSE with 0 means none was
// given; one that was given but cannot be used is an error with a message, so a mistake is not
// taken for an omission.
HRESULT GPRasterFuncBase::GetAnalysisCellSize(int32_t index, double* out) {
  if (!out) return E_POINTER;
  *out = 0.0;
  IGPValue* v = CallValue(index);
  auto de = As<IDataElement>(v);
  auto u = As<IGPLinearUnitValue>(v);
  // One of the two interfaces was found once this line is passed, so v is not null below and u is
  // set whenever de is not.
  if (!de && !u) return S_FALSE;
  // A cell size left empty is not given; only a given one must be usable.
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (SUCCEEDED(v->IsEmpty(&empty)) && empty) return S_FALSE;
  BString text;
  if (v) v->GetAsText(text.put());
  auto refuse = [&](const std::wstring& why) {
    if (messages_) messages_->AddError(0, BString((L"The cell size " + std::wstring(text.view()) + why).c_str()));
    return E_INVALIDARG;
  };
  if (de) {
    // A raster given as the cell size stands for its mean cell size.
    BString path;
    de->get_CatalogPath(path.put());
    auto utf8 = quor::WideToUtf8(path.view());
    ComPtr<IRasterDataset> rds;
    ComPtr<IRaster> raster;
    ComPtr<IPnt> cell;
    if (!utf8 || FAILED(quor::data::OpenRasterDataset(*utf8, false, rds.put())) ||
        FAILED(rds->CreateDefaultRaster(raster.put())))
      return refuse(L" does not open as a raster.");
    auto props = As<IRasterProps>(raster.get());
    if (!props || FAILED(props->get_MeanCellSize(cell.put())) || !cell) return refuse(L" has no cell size.");
    // Only the horizontal size is used: a raster with mean cells of 30 by 25 gives 30.
    cell->get_X(out);
  } else if (HRESULT hr = u->get_Value(out); FAILED(hr)) {
    return hr;
  }
  // Written as a negated comparison so that a not-a-number value is refused too; testing for out
  // <= 0 would let it through.
  if (!(*out > 0.0) || !std::isfinite(*out)) return refuse(L" is not a positive number.");
  return S_OK;
}
// Reads the cell size and also makes it the analysis cell size of the run. If none was given,
// S_FALSE is passed on with 0 in out, and the environment keeps the cell size it had.
HRESULT GPRasterFuncBase::UseAnalysisCellSize(int32_t index, double* out) {
  double size = 0.0;
  HRESULT hr = GetAnalysisCellSize(index, &size);
  if (out) *out = size;
  if (hr != S_OK) return hr;
  // Set on the tool's environment: PrepareExecute hands the operator a copy.
  if (IRasterAnalysisEnvironment* env = RunAnalysisEnvironment()) {
    Variant v(size);
    if (FAILED(hr = env->SetCellSize(quorRasterEnvValue, &v))) return hr;
  }
  return S_OK;
}
HRESULT GPRasterFuncBase::GetOutputDatasetName(int32_t index, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto de = As<IDataElement>(CallValue(index));
  if (!de) return S_FALSE;
  return de->get_CatalogPath(out);
}
// A value that is no data element is an error here, whereas GetOutputDatasetName answers S_FALSE
// for the same case.
HRESULT GPRasterFuncBase::GetDERasterDataset(int32_t index, IDataElement** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto de = As<IDataElement>(CallValue(index));
  if (!de) return E_INVALIDARG;
  *out = de.Detach();
  return S_OK;
}

// Opens the parameter's path as a raster first and as a feature class if that fails. When neither
// works, message 228 is added and the code returned is the one from the raster attempt.
HRESULT GPRasterFuncBase::GetGeoDataset(int32_t index, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto de = As<IDataElement>(CallValue(index));
  if (!de) return E_INVALIDARG;
  BString path;
  de->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8) return E_INVALIDARG;
  ComPtr<IRasterDataset> rds;
  HRESULT hr = quor::data::OpenRasterDataset(*utf8, false, rds.put());
  if (SUCCEEDED(hr)) return rds->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
  // Features open through the data-access layer's one opener.
  ComPtr<IFeatureClass> features;
  if (!utf8->empty() && SUCCEEDED(quor::data::OpenFeatureClass(*utf8, features.put())) && features)
    return features->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
  if (messages_) messages_->AddError(228, BString(quor::host::HostMessage(228).c_str()));
  return hr;
}

// A raster is returned as it is and the field parameter is not read. A feature class is wrapped in
// a descriptor that carries the chosen field, so the operator receives both in one object.
HRESULT GPRasterFuncBase::GetGeoDatasetAndField2(int32_t index, int32_t fieldIndex, IUnknown** out) {
  ComPtr<IUnknown> dataset;
  HRESULT hr = GetGeoDataset(index, dataset.put());
  if (FAILED(hr)) return hr;
  auto features = As<IFeatureClass>(dataset.get());
  if (!features) {
    *out = dataset.Detach();
    return S_OK;
  }
  BString field;
  // The result is not examined: with an empty field parameter the descriptor is asked for with an
  // empty name, and its own result decides.
  GetBSTR(fieldIndex, field.put());
  auto name = quor::WideToUtf8(field.view());
  if (!name) return E_INVALIDARG;
  ComPtr<IFeatureClassDescriptor> descriptor;
  hr = quor::data::CreateFeatureClassDescriptor(features.get(), nullptr, *name, descriptor.put());
  if (FAILED(hr)) return hr;
  return descriptor->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
}

// Saves an operator's result under the path of the output element. It takes over the caller's
// reference to result, which must not be released again afterwards, whatever the outcome.
HRESULT GPRasterFuncBase::ConnectOutRasterToDERasterDataset(IUnknown* result, IDataElement* output) {
  // Attached before the arguments are checked, so the early returns release the result as well.
  ComPtr<IUnknown> owned = ComPtr<IUnknown>::Attach(result);
  if (!result || !output) return E_POINTER;
  ComPtr<IRaster> raster = As<IRaster>(result);
  if (!raster) {
    // A result that is a dataset and not a raster is read through its default raster.
    if (auto rds = As<IRasterDataset>(result)) rds->CreateDefaultRaster(raster.put());
  }
  if (!raster) return E_NOINTERFACE;
  BString path;
  output->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  if (!utf8 || utf8->empty()) return E_INVALIDARG;
  // An operator told the output's name has written it there already (or
  // beside it, linked into place when the run succeeds).
  if (quor::data::RunOutputPath(quor::data::PathOf(result)) == *utf8) return S_OK;
  ComPtr<IRasterDataset> saved;
  // Saving asks Cancelled through the callback, so a long write can be stopped. E_ABORT is
  // returned without a message here, since FinishExecute adds the one for cancellation.
  HRESULT hr = quor::data::SaveRaster(raster.get(), *utf8, "", saved.put(), [this] { return Cancelled(); });
  if (hr == E_ABORT) return hr;
  if (FAILED(hr) && messages_) messages_->AddError(229, BString(quor::host::HostMessage(229, {std::wstring(path.view())}).c_str()));
  return hr;
}

// For callers that keep their reference: the extra one taken here is the one that
// ConnectOutRasterToDERasterDataset releases. Without it the caller's own reference would be used
// up.
HRESULT GPRasterFuncBase::ConnectOutRDSToDERDS(IUnknown* rasterDataset, IDataElement* output) {
  if (rasterDataset) rasterDataset->AddRef();
  return ConnectOutRasterToDERasterDataset(rasterDataset, output);
}
