/*
 * Builds the shared core of the raster tools: it makes the host helper objects, owns the parameter
 * records and turns them into host parameters. The constructor makes the helpers, then
 * SetParamRecords copies a tool's table into records_ and fills each record with a data type,
 * default value and domain. MakeParameterControls later reads those records and gives the host
 * clones of their objects. Other methods pass on help ids and unwrap values, falling back on
 * GPRasterFuncBase where they have no answer of their own. Records are raw memory holding owned
 * pointers, so replacing or destroying them must go through FreeRecords.
 */
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include "GPZUFunctions/framework/Keywords.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/create.h"
#include "platform/com/result_error.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using gpzu::module::ModuleText;

namespace {

// A host object made by class ID, then run and asked for T.
template <class T>
ComPtr<T> Make(REFCLSID clsid) {
  ComPtr<T> out;
  // Failure becomes a null pointer and the HRESULT is dropped, so callers test the pointer.
  if (FAILED(CreateByClass(clsid, &out))) return nullptr;
  return out;
}

// Null comes back for a null object, for one without IClone and for a failed clone alike.
ComPtr<IUnknown> CopyOf(IUnknown* object) {
  if (!object) return nullptr;
  ComPtr<IClone> copy;
  if (auto c = As<IClone>(object); !c || FAILED(c->Clone(copy.put())) || !copy) return nullptr;
  return As<IUnknown>(copy.get());
}

}  // namespace

GPZUFuncBase::GPZUFuncBase(IUnknown* outer) : Unknown(outer) {
  ComPtr<IUnknown> created;
  HRESULT hr = BsCreateInstance(quor::host::CLSID_GPHelper, nullptr, 23, uuidof<IUnknown>(), created.put_void());
  // OleRun must succeed before the converter interface is asked for.
  if (SUCCEEDED(hr)) hr = OleRun(created.get());
  if (SUCCEEDED(hr)) helper_ = As<IGPKeywordConverter>(created.get());
  // Creation can succeed while the converter interface is absent; hr is then a success code, so
  // E_FAIL is thrown in its place. The destructor does not run after this throw, but members
  // already built are released.
  if (FAILED(hr) || !helper_) throw quor::ResultError(FAILED(hr) ? hr : E_FAIL, "the host's tool helper cannot be made");
  helperAux_ = As<IGPHelperAux>(helper_.get());
  helpIdText_.Empty();
  // May stay null, which is why SetParamRecords tests it before reporting.
  errorReporter_ = As<IGPMessageService>(utilities());
  // The analysis and output environments of the tool; null until the host
  // offers the class.
  analysisEnvironment_ = Make<IRasterAnalysisEnvironment>(CLSID_RasterAnalysis);
  // A second object of the same class, so settings put in one environment do not appear in the
  // other.
  outputEnvironment_ = Make<IRasterAnalysisEnvironment>(CLSID_RasterAnalysis);
  environmentDatasets_ = quor::host::MakeArray();
}

void GPZUFuncBase::FreeRecords() {
  ClearGPRasterFuncBase();
  // recordCount_ is not reset here, so the test of records_ is what keeps a leftover count from
  // indexing freed or never allocated memory.
  for (int32_t i = 0; records_ && i < recordCount_; ++i) {
    delete[] records_[i].labelText;
    records_[i].labelText = nullptr;
  }
  // Matches the malloc in SetParamRecords; labels come from new[] and so need delete[] above.
  std::free(records_);
  records_ = nullptr;
}

GPZUFuncBase::~GPZUFuncBase() {
  FreeRecords();
  errorReporter_ = nullptr;
  helper_ = nullptr;
  helperAux_ = nullptr;
}

HRESULT GPZUFuncBase::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts matter: with several base classes each interface has its own address within the
  // object. Each pointer handed out carries a reference that the caller releases.
  if (riid == uuidof<IGPFunction>()) {
    *ppv = static_cast<IGPFunction*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == uuidof<IGPFunctionPS>()) {
    *ppv = static_cast<IGPFunctionPS*>(this);
    AddRef();
    return S_OK;
  }
  return Unknown::InternalQueryInterface(riid, ppv);
}

const wchar_t* GPZUFuncBase::GetClassName() const { return L"GPZUFuncBase"; }

void GPZUFuncBase::GetKeywordList(uint32_t labelId, BString& text) {
  // An unknown label leaves text as it was, so a caller starting with an empty string still has
  // one.
  if (const wchar_t* list = GPZUFunc::FindKeywordList(labelId)) text = list;
}

void GPZUFuncBase::UpdateDependentParameter2(int32_t, IArray*) {}
HRESULT GPZUFuncBase::NotImplementedHook() { return E_NOTIMPL; }

HRESULT GPZUFuncBase::StartExecute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  if (!values) return E_POINTER;
  if (!utilities()) return E_FAIL;
  HRESULT hr = DialogStartup(tracker, messages);
  if (FAILED(hr)) return hr;
  return ValidateFromExecute(values, env, messages);
}

// ---- help

HRESULT GPZUFuncBase::get_HelpFile(BSTR* file) {
  if (!file) return E_POINTER;
  *file = SysAllocString(L"TavolinMain.chm");
  return S_OK;
}

HRESULT GPZUFuncBase::get_HelpContext(int32_t* context) {
  if (!context) return E_POINTER;
  // A first id of 0 counts as no id and leaves the answer to the base class.
  if (helpIds_.Count() > 0 && helpIds_[0] != 0) {
    *context = helpIds_[0];
    return S_OK;
  }
  return GPRasterFuncBase::get_HelpContext(context);
}

HRESULT GPZUFuncBase::SetPSIdList(const wchar_t* text) {
  helpIdText_ = String(text);
  // PopKeyword consumes its first argument, so it works on a copy and helpIdText_ keeps the full
  // list.
  String rest = helpIdText_;
  String word;
  while (PopKeyword(rest, word)) {
    int32_t id = word.AsLong();
    helpIds_.PushBack(id);
  }
  return S_OK;
}

HRESULT GPZUFuncBase::SetPSString(const wchar_t* text) {
  psText_ = String(text);
  return S_OK;
}

HRESULT GPZUFuncBase::SetPSLong(int32_t value) {
  psValue_ = value;
  return S_OK;
}

// ---- parameter records

HRESULT GPZUFuncBase::SetParamRecords(int32_t count, const GPZUFunc::ParamRecord* table) {
  if (count < 0 || (count > 0 && !table)) return E_INVALIDARG;
  // A count of 0 still allocates one record, because malloc(0) may return null and would look like
  // exhausted memory.
  size_t bytes = sizeof(GPZUFunc::ParamRecord) * static_cast<size_t>(count > 0 ? count : 1);
  auto* copy = static_cast<GPZUFunc::ParamRecord*>(std::malloc(bytes));
  // Tested before FreeRecords, so a failed allocation leaves the earlier records in place.
  if (!copy) {
    if (errorReporter_) errorReporter_->ReportMessage(quorGPMessageTypeError, 426);
    return E_OUTOFMEMORY;
  }
  // A second call replaces the records of the first; their objects and
  // labels are let go rather than leaked.
  FreeRecords();
  if (count > 0) std::memcpy(copy, table, sizeof(GPZUFunc::ParamRecord) * static_cast<size_t>(count));
  records_ = copy;
  recordCount_ = count;
  requiredCount_ = 0;

  BString toolName;
  if (auto* n = nameObject()) n->get_Name(toolName.put());

  for (int32_t i = 0; i < count; ++i) {
    auto& r = records_[i];
    // The run-time fields belong to the copy, whatever the table held.
    r.labelText = nullptr;
    r.dataType = nullptr;
    r.domain = nullptr;
    r.value = nullptr;
    if (r.type == 0) ++requiredCount_;
    // Runs ahead of the data type test, so an output without a type is still announced.
    if (r.direction == 1) SetOutputParamRecords(i, toolName.c_str(), r.position);
    if (!r.dataTypeCLSID) continue;
    ComPtr<IGPDataType> type = Make<IGPDataType>(*r.dataTypeCLSID);
    // A type or domain that cannot be made leaves its pointer null and the loop moves on; the
    // method still returns S_OK.
    if (!type) continue;
    // Detach hands the reference to the record's raw pointer, which now owns it.
    r.dataType = type.Detach();
    if (r.categoryId == GPZUFunc::kSourceCharacteristicsCategory) SetSourceCharacteristicDataType(r.name, r.dataType);
    if (*r.dataTypeCLSID != GPZUFunc::CLSID_CompositeInputType) CreateDefaultGPValue(&r);
    if (!r.domainCLSID) continue;
    ComPtr<IGPDomain> domain = Make<IGPDomain>(*r.domainCLSID);
    if (!domain) continue;
    r.domain = domain.Detach();
    if (auto coded = As<IGPCodedValueDomain>(r.domain)) {
      BString keywords;
      GetKeywordList(r.labelId, keywords);
      if (r.dataTypeIID && *r.dataTypeIID == GPZUFunc::kBooleanKind) {
        // The first keyword names the state of the default.
        bool defaultTrue = r.defaultValue && r.defaultValue->AsInt32(0) == -1;
        BString codes(defaultTrue ? L"TRUE,FALSE" : L"FALSE,TRUE");
        coded->AddCodesFromList(codes, keywords, r.dataType);
      } else if (r.dataTypeIID && *r.dataTypeIID == GPZUFunc::kKeywordKind) {
        // Here each keyword is both the stored code and the text shown.
        coded->AddCodesFromList(keywords, keywords, r.dataType);
      }
    } else if (r.categoryId == GPZUFunc::kSourceCharacteristicsCategory) {
      SetSourceCharacteristicDomain(r.name, r.domain);
    }
  }
  return S_OK;
}

// Fills one host parameter from one record. Domain, data type and value are cloned, so edits to
// the parameter do not reach the record's own objects.
HRESULT GPZUFuncBase::MakeParameterControls(IGPParameterEdit* p, GPZUFunc::ParamRecord* r) {
  if (!p || !r) return E_POINTER;
  p->put_Name(BString(r->name ? r->name : L""));
  if (r->labelId != 0) {
    // The method can run again for the same record, so the previous label is freed first.
    delete[] r->labelText;
    r->labelText = nullptr;
    String label = ModuleText(r->labelId);
    p->put_DisplayName(BString(label));
    // If this allocation fails, only the record's cached label is missing; the display name is
    // already set.
    auto* copy = new (std::nothrow) wchar_t[label.Length() + 1];
    if (copy) {
      std::wmemcpy(copy, label.c_str(), label.Length() + 1);
      r->labelText = copy;
    }
  }
  if (r->categoryId != 0) p->put_Category(BString(ModuleText(r->categoryId)));
  p->put_Direction(r->direction);
  p->put_ParameterType(r->type);
  p->put_Enabled(r->enabled);
  auto domain = As<IGPDomain>(CopyOf(r->domain).get());
  auto type = As<IGPDataType>(CopyOf(r->dataType).get());
  p->put_DataType(type.get());
  // A composite type also receives the composite domain itself, besides the parameter getting it
  // below.
  if (auto composite = As<IGPCompositeDataType>(type.get()); composite && As<IGPCompositeDomain>(domain.get()))
    composite->put_Domain(domain.get());
  p->put_Value(As<IGPValue>(CopyOf(r->value).get()).get());
  if (r->domain) p->put_Domain(domain.get());
  // Starts from an empty list, then adds one name per set bit: dependencies of 5 has bits 0 and 2
  // set and names records 0 and 2.
  p->put_Dependencies(nullptr);
  // Bits beyond the table name no record.
  for (int32_t bit = 0; bit < 32 && bit < recordCount_; ++bit)
    if ((r->dependencies >> bit) & 1u) p->AddDependency(BString(records_[bit].name));

  // The first match wins: label, then data type, then category. With no match the control class is
  // left unset.
  const CLSID* control = nullptr;
  if (r->labelId == 3335)
    control = &GPZUFunc::CLSID_MdWhereClauseCtrl;
  else if (r->labelId == 3353)
    control = &GPZUFunc::CLSID_MdMapAlgebraCtrl;
  else if (r->dataTypeCLSID &&
           (*r->dataTypeCLSID == GPZUFunc::CLSID_EnvelopeType || *r->dataTypeCLSID == GPZUFunc::CLSID_ExtentType))
    control = &GPZUFunc::CLSID_MdExtent2Ctrl;
  else if (r->categoryId == GPZUFunc::kSourceCharacteristicsCategory)
    control = &GPZUFunc::CLSID_MdCompositeCtrl;
  if (control) {
    if (auto uid = Make<IUID>(quor::host::CLSID_UID)) {
      if (auto set = As<IUIDSet>(uid.get())) set->SetClassID(*control, 0);
      p->put_ControlCLSID(uid.get());
    }
  }
  // Rounds the 1-based position and makes it 0-based: 1.0 gives 0, and 2.5 becomes 3 and gives 2.
  p->put_DisplayOrder(static_cast<int32_t>(std::trunc(r->position + 0.5)) - 1);
  return S_OK;
}

HRESULT GPZUFuncBase::GetGPVariant(IGPValue* value, Variant* out) {
  if (!out) return E_POINTER;
  HRESULT hr = GPRasterFuncBase::GetGPVariant(value, out);
  // Only E_NOTIMPL from the base leads on to the value kinds below; success and other failures are
  // final.
  if (hr != E_NOTIMPL) return hr;
  ComPtr<IUnknown> object;
  if (auto radius = As<IGPSearchRadiusValue>(value)) {
    hr = radius->get_SearchRadius(object.put());
  } else if (auto h = As<IGPHorizontalFactorValue>(value)) {
    hr = h->get_HorizontalFactor(object.put());
  } else if (auto v = As<IGPVerticalFactorValue>(value)) {
    hr = v->get_VerticalFactor(object.put());
  } else {
    return E_NOTIMPL;
  }
  if (FAILED(hr)) return hr;
  *out = Variant(object.get());
  return S_OK;
}

// Reads the dimensions through one interface of the object and writes them back through another of
// the same object. Null is S_OK with nothing done; an object lacking either interface gives
// S_FALSE.
HRESULT GPZUFuncBase::CopyNeighborhoodDimensions(IUnknown* value) {
  if (!value) return S_OK;
  auto shape = As<IGPNeighborhoodShape>(value);
  if (!shape) return S_FALSE;
  auto source = As<IGPNeighborhoodValue>(value);
  if (!source) return S_FALSE;
  double first = 0.0, second = 0.0;
  int32_t units = 0;
  source->GetDimensions(&first, &second, &units);
  shape->SetDimensions(first, second, units);
  return S_OK;
}
