/*
 * Gives tests a tool they can create, validate, run and look into. The constructor registers the
 * record table with the base, and from then on a parameter is known only by its position there, so
 * the indices 2, 3 and 8 used in the methods depend on the order of the rows. Overrides write
 * their trace entry before they call the base, which makes the trace read in call order. Execute
 * goes through start-up, validation and the getters in that order, and leaves by FinishExecute on
 * every path.
 */
#pragma once
// A tool over GPZUFuncBase whose records reach the validation rules: a
// required input and output, keyword and boolean parameters with their
// defaults, parameters with dependencies whose labels select rule updates,
// an optional extent, a source characteristic and a parameter whose special
// check settles it. The virtual operations Validate calls note themselves
// in a trace ("index:operation") and then do what the base does.
#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"

#include <string>
#include <vector>

namespace fixture {

using namespace quor::host;
using GPZUFunc::kDefaultValues;

inline constexpr CLSID kFixtureClsid = quor::MakeGuid("{6B1F3C2A-94D5-4E7B-8A10-2C3D4E5F6071}");

// Index: 0 in_raster, 1 out_raster, 2 output_measurement, 3 z_factor,
// 4 statistics_type, 5 model_shadows, 6 extent, 7 source_cost_multiplier,
// 8 gamma, 9 maximum_distance.
inline const GPZUFunc::ParamRecord kRecords[] = {
    {L"in_raster", 3135, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPRasterLayerType, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &CLSID_DERasterDatasetType, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0x1, 2.0, 0},
    {L"output_measurement", 3259, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPStringType, &GPZUFunc::kKeywordKind,
     &CLSID_GPCodedValueDomain, nullptr, &kDefaultValues[GPZUFunc::dvDegree], nullptr, nullptr, nullptr, 0, 3.0, 0},
    {L"z_factor", 3342, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPDoubleType, nullptr, nullptr, nullptr,
     &kDefaultValues[GPZUFunc::dvDouble1], nullptr, nullptr, nullptr, 0x1, 4.0, 0},
    {L"statistics_type", 3303, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPStringType, &GPZUFunc::kKeywordKind,
     &CLSID_GPCodedValueDomain, nullptr, &kDefaultValues[GPZUFunc::dvMean], nullptr, nullptr, nullptr, 0x1, 5.0, 0},
    {L"model_shadows", 3177, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPBooleanType, &GPZUFunc::kBooleanKind,
     &CLSID_GPCodedValueDomain, nullptr, &kDefaultValues[GPZUFunc::dvTrue], nullptr, nullptr, nullptr, 0, 6.0, 0},
    {L"extent", 3219, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPExtentType, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0, 7.0, 0},
    {L"source_cost_multiplier", 3499, nullptr, 0, 1, VARIANT_TRUE, &GPZUFunc::CLSID_SourceCharacteristicType,
     nullptr, &GPZUFunc::CLSID_SourceCharacteristicDomain, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 8.0,
     3498},
    {L"gamma", 3458, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPDoubleType, nullptr, nullptr, nullptr,
     &kDefaultValues[GPZUFunc::dvDouble0_9], nullptr, nullptr, nullptr, 0x1, 9.0, 0},
    {L"maximum_distance", 3171, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPDoubleType, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0x1, 10.0, 0},
};

class FixtureTool final : public GPZUFuncBase {
 public:
  // Create names the tool before the records are set, and the raster domain comes last because it
  // works on the first record, in_raster.
  explicit FixtureTool(IUnknown* outer = nullptr) : GPZUFuncBase(outer) {
    Create(BString(GPZUFuncCons::c_Slope), kGPZUToolGuid, 3, nullptr);
    // The count is taken from the table itself, so a new row needs no second change here. The
    // qualified name calls the base's version directly, without virtual dispatch.
    GPZUFuncBase::SetParamRecords(static_cast<int32_t>(std::size(kRecords)), kRecords);
    SetRasterDomain(&records_[0], VARIANT_FALSE, VARIANT_FALSE);
  }
  const wchar_t* GetClassName() const override { return L"FixtureTool"; }
  HRESULT GetCLSID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = kFixtureClsid;
    return S_OK;
  }

  // Entries pile up over the object's life, since no method here clears them. A test that wants
  // the calls of one step only has to clear the trace before it.
  std::vector<std::wstring> trace;
  // The gamma parameter is settled by the special check when set to this.
  double settleGamma = -1.0;

  // These two overrides make their note and leave the array v untouched.
  void UpdateDependentParameter(int32_t i, IArray* v) override { Note(i, L"UpdateDependentParameter"); }
  void UpdateDependentParameter2(int32_t i, IArray* v) override { Note(i, L"UpdateDependentParameter2"); }
  HRESULT UpdateDefaultOutputName(int32_t i, IArray* in, IArray* v, const wchar_t* w,
                                  IGPEnvironmentManager* e) override {
    // The note comes before the base call, so an override that the base reaches from inside it is
    // listed after this one.
    Note(i, L"UpdateDefaultOutputName");
    return GPZUFuncBase::UpdateDefaultOutputName(i, in, v, w, e);
  }
  HRESULT UpdateExtent(int32_t i, IArray* v) override {
    Note(i, L"UpdateExtent");
    return GPZUFuncBase::UpdateExtent(i, v);
  }
  // Only gamma, at index 8, gets its own treatment. With settleGamma at 0.5, a gamma of 0.5 adds
  // the good code and returns S_OK here, while 0.7 goes on to the base like every other index.
  HRESULT ValidateSpecial(int32_t i, IArray* v, IGPMessages* m) override {
    Note(i, L"ValidateSpecial");
    if (i == 8) {
      quor::ComPtr<IGPValue> g;
      UnpackGPValue(v, i, nullptr, g.put());
      // The comparison is exact, so the test must set settleGamma to the very double that the
      // parameter holds.
      if (ValueVariant(g.get()).AsDouble() == settleGamma) {
        AddGoodErrorCode(m);
        return S_OK;
      }
    }
    return GPZUFuncBase::ValidateSpecial(i, v, m);
  }
  HRESULT CheckEmptyParameter(int32_t i, IGPValue* v, IGPMessages* m) override {
    Note(i, L"CheckEmptyParameter");
    return GPZUFuncBase::CheckEmptyParameter(i, v, m);
  }
  HRESULT CheckParameterType(int32_t i, IGPValue* v, IGPMessages* m) override {
    Note(i, L"CheckParameterType");
    return GPZUFuncBase::CheckParameterType(i, v, m);
  }
  HRESULT ValidateExistence(int32_t i, IGPValue* v, IArray* in, IArray* vs, IGPMessages* m, int32_t u,
                            IGPEnvironmentManager* e) override {
    Note(i, L"ValidateExistence");
    return GPZUFuncBase::ValidateExistence(i, v, in, vs, m, u, e);
  }
  HRESULT ValidateDomain(int32_t i, IGPValue* v, IArray* vs, IGPMessages* m, int32_t u) override {
    Note(i, L"ValidateDomain");
    return GPZUFuncBase::ValidateDomain(i, v, vs, m, u);
  }

  // Reads the measurement keyword and the z factor and says so.
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override {
    // A null array is refused before start-up, so neither the tracker nor the messages are
    // touched.
    if (!values) return FinishExecute(E_POINTER);
    HRESULT hr = DialogStartup(tracker, messages);
    if (FAILED(hr)) return FinishExecute(hr);
    // Validation stands before the getters, and a failing code ends the run before the result
    // message is written.
    hr = ValidateFromExecute(values, env, messages);
    if (FAILED(hr)) return FinishExecute(hr);
    BString measurement;
    double z = 0.0;
    GetBSTR(2, measurement.put());
    GetDouble(3, &z);
    // The messages object may be null; the text is then skipped and the run still succeeds.
    // std::to_wstring writes six decimals, so a factor of 2.5 reads "z factor 2.500000".
    if (messages) {
      std::wstring t = L"measurement " + std::wstring(measurement.view()) + L", z factor " + std::to_wstring(z);
      messages->AddMessage(BString(t.c_str()));
    }
    return FinishExecute(S_OK);
  }

  // Test access to the tool base's state.
  GPZUFunc::ParamRecord* Records() { return records_; }
  // Switching on starts with a new array even when collecting was already on, so earlier results
  // are dropped. Switching off leaves no array at all.
  void SetCollecting(bool on) {
    collecting_ = on;
    collected_ = on ? MakeArray() : nullptr;
  }

 private:
  // Index 3 with CheckParameterType becomes "3:CheckParameterType"; tests compare this exact form.
  void Note(int32_t i, const wchar_t* what) { trace.push_back(std::to_wstring(i) + L":" + what); }
};

}  // namespace fixture
