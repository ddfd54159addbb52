/*
 * Runs two raster tools, fuzzy overlay and fuzzy membership, by turning their parameters into one
 * map-algebra statement that an engine computes. The constructors install the parameter records,
 * and the update and validation hooks keep dependent parameters in step while values are edited.
 * Both Execute methods then follow one path: read the parameters, prepare an engine with the run's
 * environment, bind the inputs to it, format the statement, run it and connect the result to the
 * output element. The same engine must serve all these steps, since the reference texts in the
 * statement come from it.
 */
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"

#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/fuzzy_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

namespace {

using quor::ComPtr;
using quor::host::As;

// These ids pair with the data types and domains in the parameter records below.
constexpr IID IID_CompositeKind = quor::MakeGuid("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");
constexpr IID IID_MultiValueKind = quor::MakeGuid("{A8506F48-20D0-4C06-8E77-628A522C9239}");
constexpr IID IID_DERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
constexpr IID IID_DoubleKind = quor::MakeGuid("{076229BA-A6F2-4CD6-8487-59DF289C3791}");
constexpr IID IID_CompositeDomainKind = quor::MakeGuid("{C20FA807-C504-446C-8279-39A9170C8FFE}");
constexpr IID IID_CodedValueDomainKind = quor::MakeGuid("{41DC44A0-D2EB-11D5-933F-0080C71A3226}");
constexpr IID IID_NumericDomainKind = quor::MakeGuid("{8314B3A2-0001-450B-A503-7B152D2A6E28}");
constexpr IID IID_FuzzyFunctionKind = quor::MakeGuid("{A27E1FDF-25C8-428E-B1B1-CAC965BAFCC1}");

// The gamma default of 0.9 is repeated in UpdateGamma and in the overlay's Execute, so a change
// has to be made in all three places.
const Variant kOverlayDefault(L"AND");
const Variant kGammaDefault(0.9);
const Variant kHedgeDefault(L"NONE");

// The position in this table is the index used throughout the overlay class: 0 for the inputs, 1
// for the output, 2 for the overlay type and 3 for gamma. The mask 1u << 2 in the gamma record
// makes it depend on parameter 2, which is how UpdateGamma reaches the overlay type. Reordering
// the rows means changing the indexes and the mask too.
const GPZUFunc::ParamRecord kOverlayRecords[] = {
    {L"in_rasters", 3139, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPMultiValueType, &IID_MultiValueKind,
     &quor::host::CLSID_GPGeoDataDomain, &IID_CompositeDomainKind, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2.0, 0},
    {L"overlay_type", 3457, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPStringType, &GPZUFunc::kKeywordKind,
     &quor::host::CLSID_GPCodedValueDomain, &IID_CodedValueDomainKind, &kOverlayDefault, nullptr, nullptr, nullptr, 0,
     3.0, 0},
    {L"gamma", 3458, nullptr, 0, 1, VARIANT_FALSE, &quor::host::CLSID_GPDoubleType, &IID_DoubleKind,
     &quor::host::CLSID_GPNumericDomain, &IID_NumericDomainKind, &kGammaDefault, nullptr, nullptr, nullptr, 1u << 2,
     4.0, 0},
};

// Positions are indexes here as well, and both fuzzy_function and hedge carry the mask 1u << 0, a
// dependency on the input raster at index 0. ValidateSpecial walks that mask bit by bit.
const GPZUFunc::ParamRecord kMembershipRecords[] = {
    {L"in_raster", 3129, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPCompositeInputType, &IID_CompositeKind,
     &quor::host::CLSID_GPGeoDataDomain, &IID_CompositeDomainKind, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2.0, 0},
    {L"fuzzy_function", 3455, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPFuzzyFunctionType,
     &IID_FuzzyFunctionKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1u << 0, 3.0, 0},
    {L"hedge", 3456, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPStringType, &GPZUFunc::kKeywordKind,
     &quor::host::CLSID_GPCodedValueDomain, &IID_CodedValueDomainKind, &kHedgeDefault, nullptr, nullptr, nullptr,
     1u << 0, 4.0, 0},
};

// The keyword's code in the list, or the fallback when it cannot be read.
int32_t KeywordCode(GPZUFuncBase& tool, int32_t index, const wchar_t* list, int32_t fallback) {
  BString keyword;
  if (tool.GetBSTR(index, keyword.put()) != S_OK || !tool.helper()) return fallback;
  int32_t code = 0;
  // Positions count from 1 in list order and so equal the enum codes: SUM in the overlay list
  // gives 3, which is foSum. A code below 1 means no match and takes the fallback, so the lists
  // passed in must keep the order of the enums.
  if (FAILED(tool.helper()->KeywordPosition(BString(list), keyword, &code)) || code < 1) return fallback;
  return code;
}

// The engine's result for the reference, connected to the output element.
HRESULT ConnectResult(GPRasterFuncBase& tool, IMapAlgebraOp* engine, const String& output, IDataElement* element) {
  ComPtr<IUnknown> result;
  // The result is looked up by the text that stood left of the equals sign, so this works only
  // after the statement has run and with the same output text.
  HRESULT hr = engine->Result(BString(output.c_str()), result.put());
  if (FAILED(hr)) return hr;
  // A successful call that hands back no object still counts as a failure.
  if (!result) return E_FAIL;
  ComPtr<IGeoDataset> gds = As<IGeoDataset>(result.get());
  if (!gds) return E_NOINTERFACE;
  // Detach gives up the local reference, so the called method receives it and this function does
  // not release it.
  return tool.ConnectOutRasterToDERasterDataset(gds.Detach(), element);
}

// Makes the engine, hands it the run's environment and gives the output's
// reference text.
HRESULT PrepareEngine(GPRasterFuncBase& tool, IDataElement* output, IGPMessages* messages,
                      ComPtr<IMapAlgebraOp>* engine, String* outputText) {
  HRESULT hr = S_OK;
  *engine = GPZUFunc::CreateFuzzyEngine(&hr);
  // The error code from the creation step is passed on unchanged.
  if (!*engine) return hr;
  if (auto m = As<IMapAlgebraMessages>(engine->get())) m->putref_Messages(messages);
  // The environment reaches the engine here, before any input is bound or any statement is run.
  hr = tool.PrepareExecute(engine->get());
  if (FAILED(hr)) return hr;
  BString path;
  // A missing output element ends up here too, which is why the Execute methods can leave the
  // result of GetDERasterDataset unchecked.
  if (!output || output->get_CatalogPath(path.put()) != S_OK || path.view().empty()) return E_FAIL;
  auto binding = As<IMapAlgebraBinding>(engine->get());
  if (!binding) return E_NOINTERFACE;
  BString reference;
  hr = binding->OutputReference(path, reference.put());
  if (FAILED(hr)) return hr;
  *outputText = String(reference.c_str());
  return S_OK;
}

}  // namespace

namespace GPZUFunc {

ComPtr<IMapAlgebraOp> CreateFuzzyEngine(HRESULT* hr) {
  // The classes are registered before the instance is requested, since creation looks the class up
  // by its id.
  quor::mapalgebra::RegisterMapAlgebraClasses();
  ComPtr<IUnknown> unk;
  *hr = BsCreateInstance(CLSID_MapAlgebraOp2, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void());
  // Each step runs only if the one before succeeded, so hr holds the first failure and the
  // returned pointer is null whenever hr is a failure.
  if (SUCCEEDED(*hr)) *hr = OleRun(unk.get());
  ComPtr<IMapAlgebraOp> op;
  if (SUCCEEDED(*hr)) *hr = unk->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void());
  return SUCCEEDED(*hr) ? op : nullptr;
}

HRESULT RunEngineStatement(IMapAlgebraOp* engine, const String& statement) {
  if (!engine) return E_POINTER;
  HRESULT hr = engine->Statement(BString(statement.c_str()));
  // Run is skipped when the engine refuses the statement, and the refusal is what the caller gets.
  if (SUCCEEDED(hr)) hr = engine->Run();
  return hr;
}

HRESULT BindEngineInput(IMapAlgebraOp* engine, IUnknown* input, String* reference) {
  auto binding = As<IMapAlgebraBinding>(engine);
  if (!binding) return E_NOINTERFACE;
  if (!input) return E_POINTER;
  // The engine reads a band as that band of its dataset.
  BString text;
  HRESULT hr = binding->BindInput(input, text.put());
  // The reference is written only on success; on failure the caller's string keeps its old
  // content.
  if (SUCCEEDED(hr)) *reference = String(text.c_str());
  return hr;
}

}  // namespace GPZUFunc

// ---------------------------------------------------------------- fuzzy overlay

GPZUFuzzyOverlay::GPZUFuzzyOverlay(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_FuzzyOverlay), kGPZUToolGuid, 1, nullptr);
  // The records go in first, because the calls that follow adjust the domains and data type held
  // in records_[0] and records_[3].
  GPZUFuncBase::SetParamRecords(4, kOverlayRecords);
  SetMultiRasterDomain(&records_[0]);
  // The list holds rasters, so that each member meets the raster domain.
  if (auto list = As<IGPMultiValueType>(records_[0].dataType))
    list->put_MemberDataType(quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType).get());
  SetNumericDomain(&records_[3], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  // The range is 0 to 1, both admitted.
  if (auto range = As<IGPNumericDomain>(records_[3].domain)) {
    range->SetLowerBound(0.0, VARIANT_TRUE);
    range->SetUpperBound(1.0, VARIANT_TRUE);
  }
}

HRESULT GPZUFuzzyOverlay::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZUFuzzyOverlay;
  return S_OK;
}

void GPZUFuzzyOverlay::UpdateGamma(int32_t index, IArray* values) {
  // Not the update unpacking, which passes over a disabled parameter: this
  // hook is what enables it.
  ComPtr<IGPValue> gamma;
  // A value that cannot be unpacked or written ends the update quietly, leaving the parameter as
  // it was.
  if (!values || FAILED(UnpackGPValue(values, index, nullptr, gamma.put()))) return;
  if (!gamma || !As<IGPValueAccess>(gamma.get())) return;
  ComPtr<IGPValue> type;
  if (!GetSingleDependValue(index, values, type.put()) || !type) return;
  // The code stays 0 if there is no helper or the keyword is not recognised; that counts as not
  // GAMMA, so the parameter is then disabled.
  int32_t code = 0;
  if (helper())
    helper()->KeywordPosition(BString(L"AND,OR,SUM,PRODUCT,GAMMA"), BString(quor::host::ValueText(type.get()).c_str()),
                              &code);
  const bool isGamma = code == GPZUFunc::foGamma;
  ComPtr<IUnknown> element;
  values->get_Element(index, element.put());
  // The default fills only an empty gamma. If 0.5 was entered, choosing GAMMA keeps 0.5.
  if (isGamma && GPZUFunc::IsEmptyValue(gamma.get())) {
    As<IGPValueAccess>(gamma.get())->SetAsVariant(Variant(0.9));
    GPZUFunc::StoreParamValue(*this, gamma.get(), values, index);
  }
  if (auto edit = As<IGPParameterEdit>(element.get())) edit->put_Enabled(isGamma ? VARIANT_TRUE : VARIANT_FALSE);
}

// The fallback 1 is foAnd, the same choice FormatOverlayStatement makes for an unknown type.
int32_t GPZUFuzzyOverlay::GetOverlayType() { return KeywordCode(*this, 2, L"AND,OR,SUM,PRODUCT,GAMMA", 1); }

HRESULT GPZUFuzzyOverlay::BuildOverlayExpression(IMapAlgebraOp* engine, const std::vector<ComPtr<IUnknown>>& inputs,
                                                 const String& output, int32_t type, String* statement,
                                                 double gamma) {
  if (!statement) return E_POINTER;
  if (inputs.empty()) return E_POINTER;
  std::vector<String> references;
  // References are collected in input order, and the first input that fails to bind ends the build
  // with the statement untouched.
  for (const auto& input : inputs) {
    String reference;
    HRESULT hr = GPZUFunc::BindEngineInput(engine, input.get(), &reference);
    if (FAILED(hr)) return hr;
    references.push_back(reference);
  }
  return GPZUFunc::FormatOverlayStatement(type, references, output, gamma, statement);
}

HRESULT GPZUFuzzyOverlay::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                  IGPMessages* messages) {
  // Every return from here on goes through FinishExecute, including the one for a failed start; a
  // new early exit must do the same.
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  // The inputs: band 1 of each raster of the list, in order.
  std::vector<ComPtr<IUnknown>> inputs;
  {
    ComPtr<IUnknown> list;
    GetParamValueUnknown(0, list.put());
    auto multi = As<IGPMultiValue>(list.get());
    if (!multi) return FinishExecute(E_POINTER);
    int32_t n = 0;
    multi->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IGPValue> member;
      multi->get_Value(i, member.put());
      auto path = quor::WideToUtf8(quor::host::ValueText(member.get()).str());
      ComPtr<IRasterDataset> ds;
      // A path that cannot be converted becomes E_INVALIDARG, so it shares the error message and
      // exit below with a dataset that fails to open. Band index 0 is the first band.
      hr = path ? quor::data::OpenRasterDataset(*path, false, ds.put()) : E_INVALIDARG;
      ComPtr<IRasterBand> band;
      if (SUCCEEDED(hr)) hr = GEOUTIL_GetNthBandFromGDS(ds.get(), 0, band.put(), false);
      if (FAILED(hr)) {
        if (messages) messages->AddError(228, BString(quor::host::HostMessage(228).c_str()));
        return FinishExecute(hr);
      }
      // The vector holds a reference to each band, which keeps the bands alive after the local
      // dataset pointers go and until the engine has finished. An empty list passes this loop and
      // is refused later by BuildOverlayExpression.
      inputs.push_back(As<IUnknown>(band.get()));
    }
  }
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  const int32_t type = GetOverlayType();
  // Preset so that a gamma that cannot be read leaves 0.9 in use; the value matters only for the
  // GAMMA type.
  double gamma = 0.9;
  GetDouble(3, &gamma);

  ComPtr<IMapAlgebraOp> engine;
  String outputText;
  hr = PrepareEngine(*this, output.get(), messages, &engine, &outputText);
  if (FAILED(hr)) return FinishExecute(hr);
  String statement;
  hr = BuildOverlayExpression(engine.get(), inputs, outputText, type, &statement, gamma);
  if (SUCCEEDED(hr)) hr = GPZUFunc::RunEngineStatement(engine.get(), statement);
  if (SUCCEEDED(hr)) hr = ConnectResult(*this, engine.get(), outputText, output.get());
  return FinishExecute(hr);
}

// ---------------------------------------------------------------- fuzzy membership

GPZUFuzzification::GPZUFuzzification(IUnknown* outer) : GPZUFuncBase(outer) {
  // The fuzzy value classes are registered before the records are installed, because the third
  // record names the fuzzy function type by its class id.
  quor::host::RegisterFuzzyValueClasses();
  Create(BString(GPZUFuncCons::c_Fuzzification), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(4, kMembershipRecords);
  SetRasterDomain(&records_[0], VARIANT_FALSE, VARIANT_FALSE);
}

HRESULT GPZUFuzzification::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZUFuzzification;
  return S_OK;
}

HRESULT GPZUFuzzification::UpdateMembershipDefaults(int32_t index, IArray* values) {
  // The result 1 says that the index is not handled here, while 0 below means that there was
  // nothing to update. Neither is a failure code.
  if (index != 2) return 1;
  if (!values) return E_POINTER;
  // The tool base's flag says only whether the value is set, which does
  // not stop the update here.
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 2, nullptr, value.put());
  auto function = As<IGPFuzzyFunction>(value.get());
  auto params = As<IGPFuzzyParameters>(value.get());
  if (!function || !params) return 0;
  // An empty value is initialised and stored before the raster is looked for, so the parameter has
  // a starting function even while no input is chosen.
  if (GPZUFunc::IsEmptyValue(value.get())) {
    function->Initialize();
    GPZUFunc::StoreParamValue(*this, value.get(), values, 2);
  }
  ComPtr<IGPValue> raster;
  if (!GetSingleDependValue(2, values, raster.put()) || !raster) return 0;
  ClearParameterAltered(values, 2);
  int32_t type = 0;
  function->get_FunctionType(&type);
  ComPtr<IGPValue> typeValue, v1, v2;
  if (FAILED(params->GetParameterValues(typeValue.put(), v1.put(), v2.put()))) return 0;
  if (!v1 || !v2 || !As<IGPValueAccess>(v1.get()) || !As<IGPValueAccess>(v2.get())) return 0;
  VARIANT_BOOL f1 = VARIANT_FALSE, f2 = VARIANT_FALSE;
  params->GetFollowsDefault(&f1, &f2);
  // The flags tell which of the two parameters still follow their defaults. When neither does,
  // both values stand and no defaults are computed.
  if (!f1 && !f2) return 0;
  ComPtr<IGPValue> d1, d2;
  if (FAILED(params->GetDefaultParameters(type, raster.get(), d1.put(), d2.put()))) return 0;
  // The replacement is made per parameter: with f1 true and f2 false, the first takes the new
  // default and the second keeps its value.
  if (f1) v1 = d1;
  if (f2) v2 = d2;
  // params and function are interfaces of the same object as value, so this changes value itself,
  // which is then stored back in the array.
  params->PutParameterValues(typeValue.get(), v1.get(), v2.get());
  return GPZUFunc::StoreParamValue(*this, value.get(), values, 2);
}

HRESULT GPZUFuzzification::AcceptValue(int32_t index, IArray* values, IGPMessages* messages) {
  // While the base is collecting, the accepted value is added to its list; the good code is added
  // to the messages in either case.
  if (collecting() && collectedValues()) {
    ComPtr<IGPValue> value;
    UnpackGPValue(values, index, nullptr, value.put());
    collectedValues()->Add(value.get());
  }
  AddGoodErrorCode(messages);
  return 0;
}

HRESULT GPZUFuzzification::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (index != 2) return 1;
  if (!values || !messages) return E_POINTER;
  // Defaults are refreshed before anything is checked, so the tests below see the parameters that
  // belong to the current raster.
  UpdateMembershipDefaults(2, values);
  ComPtr<IGPValue> value;
  if (!UnpackGPValueForUpdate(values, 2, value.put())) return AcceptValue(2, values, messages);
  // The function's parameters are checked only when the input raster has
  // just changed: that is when their defaults were recomputed.
  const uint32_t depends = records_[2].dependencies;
  // Finds the lowest set bit of the mask and stops there; the bit number doubles as the parameter
  // index. For mask 1 that is bit 0, the input raster. An unchanged raster accepts the value at
  // once, while a missing raster lets the checks below go on.
  for (int32_t bit = 0; bit < 32; ++bit)
    if (depends & (1u << bit)) {
      ComPtr<IGPValue> input;
      if (GetSingleDependValue(2, values, input.put()) && !IsAltered(values, bit))
        return AcceptValue(2, values, messages);
      break;
    }
  auto params = As<IGPFuzzyParameters>(value.get());
  if (!params) return ReportBadParameterType(2, value.get(), messages);
  if (GPZUFunc::IsEmptyValue(value.get())) return ReportEmptyParameter(2, messages);
  HRESULT hr = CheckParameterType(2, value.get(), messages);
  if (hr != S_OK) return hr;
  int32_t type = 0;
  double p1 = 0, p2 = 0;
  // Membership codes start at 1, so type 0 means that no function could be read and is reported
  // like a failed call.
  if (FAILED(params->GetParameters(&type, &p1, &p2)) || type == 0)
    return AddError(E_FAIL, 10415, GetParameterErrorString(10415, &records_[2]).c_str(), messages);
  const int32_t code = GPZUFunc::CheckMembershipParameters(type, p1, p2);
  if (code != 0) {
    // The equal-bounds message has two places to fill, so it alone gets the names of the bounds;
    // the other codes have fixed texts.
    std::wstring text = code == GPZUFunc::kFuzzyEqualBounds
                            ? quor::host::HostMessage(code, {L"Maximum", L"Minimum"})
                            : quor::host::HostMessage(code);
    return AddError(E_FAIL, code, text.c_str(), messages);
  }
  return AcceptValue(2, values, messages);
}

HRESULT GPZUFuzzification::GetMembershipFunction(IGPFuzzyParameters** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  ComPtr<IUnknown> unk;
  if (GetParamValueUnknown(2, unk.put()) != S_OK || !unk) return E_POINTER;
  // The caller owns the returned reference. On failure the pointer is null, which
  // BuildMembershipExpression turns into E_POINTER.
  return unk->QueryInterface(uuidof<IGPFuzzyParameters>(), reinterpret_cast<void**>(value));
}

// The fallback 1 is fhNone, so an unreadable hedge leaves the membership text unwrapped.
int32_t GPZUFuzzification::GetHedge() { return KeywordCode(*this, 3, L"NONE,SOMEWHAT,VERY", 1); }

HRESULT GPZUFuzzification::GetInputStatistics(IUnknown* input, IRasterStatistics** stats, VARIANT_BOOL* integer) {
  if (!input || !stats || !integer) return E_POINTER;
  *stats = nullptr;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(input, 0, band.put(), false);
  if (FAILED(hr)) return hr;
  *integer = VARIANT_FALSE;
  // Preset to false because the result of this test is not looked at: if it writes nothing, the
  // input is treated as floating point and gets no FLOAT(...) form.
  GEOUTIL_IsIntegerGeoData(band.get(), integer, nullptr);
  ComPtr<IRaster> raster;
  hr = GEOUTIL_GetNthBandAsRaster(input, 0, raster.put(), false);
  if (FAILED(hr)) return hr;
  // The raster is matched to the analysis settings before its statistics are taken, so the mean
  // and deviation belong to the raster as this run uses it. Moving this after the statistics call
  // would change the MSSMALL and MSLARGE results.
  if (analysisEnvironment()) GEOUTIL_MatchRasterPropsToSettings(raster.get(), analysisEnvironment(), true);
  ComPtr<IRasterBandCollection> bands;
  hr = GEOUTIL_GetRasterBandCollection(raster.get(), bands.put(), 0);
  if (FAILED(hr)) return hr;
  return GEOUTIL_GetRasterStatistics(bands.get(), 0, stats, nullptr, false, true);
}

HRESULT GPZUFuzzification::BuildMembershipExpression(IMapAlgebraOp* engine, IUnknown* input, const String& output,
                                                     IGPFuzzyParameters* value, int32_t hedge, String* statement) {
  if (!value || !input || !statement) return E_POINTER;
  String reference;
  HRESULT hr = GPZUFunc::BindEngineInput(engine, input, &reference);
  if (FAILED(hr)) return hr;
  ComPtr<IRasterStatistics> stats;
  VARIANT_BOOL integer = VARIANT_FALSE;
  // Statistics are read whatever the type, so a failure here ends the build for SMALL as well,
  // although only MSSMALL and MSLARGE put the numbers into their text.
  hr = GetInputStatistics(input, stats.put(), &integer);
  if (FAILED(hr)) return hr;
  if (!stats) return E_FAIL;
  double mean = 0, stdDev = 0;
  stats->get_Mean(&mean);
  stats->get_StandardDeviation(&stdDev);
  int32_t type = 0;
  double p1 = 0, p2 = 0;
  hr = value->GetParameters(&type, &p1, &p2);
  if (FAILED(hr)) return hr;
  String expression;
  // For a floating-point input with reference in and output out, NEAR with 50 and 2 and no hedge
  // yields "out = 1.0 / (1.0 + 2.0 * POW(in - 50.0 , 2))".
  hr = GPZUFunc::FormatMembershipExpression(type, p1, p2, reference, integer != VARIANT_FALSE, mean, stdDev, hedge,
                                            &expression);
  if (FAILED(hr)) return hr;
  *statement = output + L" = " + expression;
  return S_OK;
}

HRESULT GPZUFuzzification::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> dataset;
  hr = GetGeoDataset(0, dataset.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> band;
  // The result is not tested here: a band or function left null is caught by
  // BuildMembershipExpression, which returns E_POINTER before it binds anything.
  GEOUTIL_GetNthBandAsGDS(dataset.get(), 0, band.put(), false);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  ComPtr<IGPFuzzyParameters> function;
  GetMembershipFunction(function.put());
  const int32_t hedge = GetHedge();

  ComPtr<IMapAlgebraOp> engine;
  String outputText;
  hr = PrepareEngine(*this, output.get(), messages, &engine, &outputText);
  if (FAILED(hr)) return FinishExecute(hr);
  String statement;
  // The three steps are chained on hr, so the first failure skips the rest and is the code handed
  // to FinishExecute.
  hr = BuildMembershipExpression(engine.get(), band.get(), outputText, function.get(), hedge, &statement);
  if (SUCCEEDED(hr)) hr = GPZUFunc::RunEngineStatement(engine.get(), statement);
  if (SUCCEEDED(hr)) hr = ConnectResult(*this, engine.get(), outputText, output.get());
  return FinishExecute(hr);
}
