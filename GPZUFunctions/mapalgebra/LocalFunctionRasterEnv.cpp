/*
 * Prepares the raster analysis environment of a local function by standing in as a tool with five
 * parameters and letting the tool base validate them. GetAnalysisEnvironment puts the caller's
 * inputs into the list parameter, runs the validation, passes on its errors and warnings, and
 * hands back the tool's own environment object rather than a copy. Execute computes nothing and
 * answers S_FALSE.
 */
#include "GPZUFunctions/mapalgebra/LocalFunctionRasterEnv.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"

using quor::ComPtr;
using quor::host::As;
using GPZUFunc::ParamRecord;

namespace {

// The constructor reaches into these by position, 0 for the input list and 3 for the cell size, so
// a new record must not shift them.
const ParamRecord kRecords[] = {
    GPZUFunc::ListRecord(L"in_rasters_or_constants", 3140, 1),
    GPZUFunc::OutRasterRecord(0.1),
    GPZUFunc::KeywordRecord(L"data_type", 3046, &GPZUFunc::kDefaultValues[GPZUFunc::dvInteger]),
    GPZUFunc::CellSizeRecord(),
    GPZUFunc::ExtentRecord(),
};

}  // namespace

LocalFunctionRasterEnv::LocalFunctionRasterEnv(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_HighestPosition), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(5, kRecords);
  // The domains below are set by index, so they are skipped unless the base took all five records.
  if (recordCount() != 5) return;
  SetMultiRasterDomain(&records()[0]);
  GPZUFunc::AdmitListOf(&records()[0], true);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[3], true);
}

LocalFunctionRasterEnv::~LocalFunctionRasterEnv() = default;

HRESULT LocalFunctionRasterEnv::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<ILocalFunctionRasterEnv>()) {
    *ppv = static_cast<ILocalFunctionRasterEnv*>(this);
    AddRef();
    return S_OK;
  }
  return GPZUFuncBase::InternalQueryInterface(riid, ppv);
}

HRESULT LocalFunctionRasterEnv::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_LocalFunctionRasterEnv;
  return S_OK;
}

HRESULT LocalFunctionRasterEnv::Execute(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages*) {
  return S_FALSE;
}

HRESULT LocalFunctionRasterEnv::GetAnalysisEnvironment(IArray* values, IGPEnvironmentManager* env,
                                                       IGPMessages* messages, IRasterAnalysisEnvironment** out) {
  if (!messages || !out) return E_POINTER;
  ComPtr<IArray> params;
  HRESULT hr = get_ParameterInfo(params.put());
  if (FAILED(hr)) return hr;
  if (!params) return E_FAIL;

  // A null or empty array leaves the list parameter as it stands, and that is what gets validated.
  int32_t count = 0;
  if (values) values->get_Count(&count);
  if (count > 0) {
    ComPtr<IUnknown> first;
    params->get_Element(0, first.put());
    ComPtr<IGPValue> value;
    if (auto param = As<IGPParameter>(first.get())) param->get_Value(value.put());
    auto list = As<IGPMultiValue>(value.get());
    if (!list) return E_FAIL;
    // The inputs of this call only, whatever the parameter held before.
    list->Clear();
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      values->get_Element(i, item.put());
      auto v = As<IGPValue>(item.get());
      // Failing here leaves the list with just the items added before this one, as it was cleared
      // first.
      if (!v) return E_INVALIDARG;
      hr = list->AddValue(v.get());
      if (FAILED(hr)) return hr;
    }
  }

  ComPtr<IGPMessages> found;
  hr = Validate(params.get(), VARIANT_TRUE, env, found.put());
  // Copied before hr is looked at, so the caller learns the reason even when the validation fails;
  // messages of other types are dropped.
  for (const auto& m : quor::host::ReadMessages(found.get()))
    if (m.type == quorGPMessageTypeError || m.type == quorGPMessageTypeWarning)
      messages->Add(quor::host::MakeMessage(m.type, m.code, m.text.c_str()).get());
  if (FAILED(hr)) return hr;
  IRasterAnalysisEnvironment* environment = analysisEnvironment();
  if (!environment) return E_FAIL;
  environment->AddRef();
  *out = environment;
  return S_OK;
}
