/*
 * Rescales a raster through a chosen transformation function: validation keeps that function value
 * in step with the raster and the two scale parameters, and execution turns it into a map algebra
 * statement. Execute binds the input to an engine, BuildTransformExpression gathers statistics and
 * settings and has the statement built, and the engine then runs it and hands its result to the
 * output element. The steps share that one engine, so names bound and environment changes made
 * while building are still in force when the statement runs. On request, the same expression is
 * also tabulated on a second engine and written as a log.
 */
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"

#include "GPZUFunctions/mapalgebra/RescaleLog.h"
#include "platform/basalt/create.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/fuzzy_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

#include <cfloat>
#include <cstdlib>
#include <filesystem>

namespace {

using quor::ComPtr;
using quor::host::As;

// kRecords stores the addresses of these identifiers and of the two default Variants, so they must
// stay at namespace scope and live as long as the table does.
constexpr IID IID_CompositeKind = quor::MakeGuid("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");
constexpr IID IID_DERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
constexpr IID IID_DoubleKind = quor::MakeGuid("{076229BA-A6F2-4CD6-8487-59DF289C3791}");
constexpr IID IID_CompositeDomainKind = quor::MakeGuid("{C20FA807-C504-446C-8279-39A9170C8FFE}");
constexpr IID IID_NumericDomainKind = quor::MakeGuid("{8314B3A2-0001-450B-A503-7B152D2A6E28}");
constexpr IID IID_TransformationKind = quor::MakeGuid("{182B9B8A-9919-4C64-BC54-6CB0DD9B5B5D}");

// Execute starts from the same two numbers, 1 and 10, before it reads the parameters; change them
// together.
const Variant kFromScaleDefault(1.0);
const Variant kToScaleDefault(10.0);

// A record's position is the parameter index used throughout the code: 0 input, 1 output, 2
// function, 3 from scale, 4 to scale. The function's dependency mask sets bits 0, 3 and 4 (1 + 8 +
// 16 = 25), naming the parameters it is validated against. Moving a record means changing the
// mask, the literal indices and the count given to SetParamRecords.
const GPZUFunc::ParamRecord kRecords[] = {
    {L"in_raster", 3129, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPCompositeInputType, &IID_CompositeKind,
     &quor::host::CLSID_GPGeoDataDomain, &IID_CompositeDomainKind, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &IID_DERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2.0, 0},
    {L"transformation_function", 3352, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPTransformationFunctionType,
     &IID_TransformationKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, (1u << 0) | (1u << 3) | (1u << 4),
     3.0, 0},
    {L"from_scale", 3358, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPDoubleType, &IID_DoubleKind,
     &quor::host::CLSID_GPNumericDomain, &IID_NumericDomainKind, &kFromScaleDefault, nullptr, nullptr, nullptr, 0, 4.0,
     0},
    {L"to_scale", 3359, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPDoubleType, &IID_DoubleKind,
     &quor::host::CLSID_GPNumericDomain, &IID_NumericDomainKind, &kToScaleDefault, nullptr, nullptr, nullptr, 0, 5.0,
     0},
};

// Execute looks for "[in" in the finished statement to tell whether it reads a raster, so this
// name must keep that beginning.
const wchar_t kInFloat[] = L"[inFloat]";
// This name and the two below exist on the tabulation engine of RunExpression, not on the engine
// that makes the output.
const wchar_t kInRange[] = L"[inRange]";
const wchar_t kFuncOut[] = L"[funcOut]";
const wchar_t kFuncOutNoScale[] = L"[funcOutNoscale]";

// The value of the record's n-th dependency (in the order of its bits).
ComPtr<IGPValue> NthDependValue(GPRasterFuncBase& tool, IArray* values, int32_t index, int n) {
  // With mask 25, n = 0 finds bit 0 (in_raster), n = 1 finds bit 3 (from_scale) and n = 2 finds
  // bit 4 (to_scale). The bit number is itself the parameter index to unpack.
  const uint32_t mask = tool.records()[index].dependencies;
  for (int32_t bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (n-- == 0) {
      ComPtr<IGPValue> v;
      tool.UnpackGPValue(values, bit, nullptr, v.put());
      return v;
    }
  }
  // Reached when n is not below the number of set bits, for instance n = 3 with mask 25.
  return nullptr;
}

// The settings the builder reads of the transformation-function value.
GPZUFunc::RescaleSettings ReadSettings(IGPTransformationFunction* fn) {
  // Each threshold and outside value is marked as present when the function says it does not
  // follow its default; the builder is thus told "not set" apart from a number that happens to be
  // zero.
  GPZUFunc::RescaleSettings s;
  Variant below, above;
  fn->GetFunction(&s.type, &s.lowerThreshold, &below, &s.upperThreshold, &above, &s.p1, &s.p2, &s.p3, nullptr);
  // Starting from true means that flags the call leaves unwritten count as "follows the default",
  // so no threshold is reported.
  VARIANT_BOOL dl = VARIANT_TRUE, db = VARIANT_TRUE, du = VARIANT_TRUE, da = VARIANT_TRUE;
  fn->GetFollowsDefault(&dl, &db, &du, &da, nullptr, nullptr, nullptr, nullptr);
  s.hasLowerThreshold = !dl;
  s.hasUpperThreshold = !du;
  // A value below counts when the lower threshold itself was set; without a threshold there is
  // nothing for it to lie below. The upper side works the same way.
  if (s.hasLowerThreshold && !db) {
    s.hasValueBelow = true;
    // A value that does not convert to a number stays marked as present but not numeric, so the
    // builder can tell it from a missing one.
    s.valueBelowIsNumber = SUCCEEDED(GEOUTIL_GetVariantDouble(below, &s.valueBelow));
  }
  if (s.hasUpperThreshold && !da) {
    s.hasValueAbove = true;
    s.valueAboveIsNumber = SUCCEEDED(GEOUTIL_GetVariantDouble(above, &s.valueAbove));
  }
  return s;
}

// A statement without a raster of its own (a constant F) still needs a
// grid: the input's extent and cell size, unless the settings give both.
HRESULT SupplyInputGrid(IMapAlgebraOp* engine, IUnknown* input) {
  // Must run before the statement does, since it changes the environment of the engine that will
  // run it. Extent and cell size are handled separately: one set explicitly is kept while the
  // other is taken from the input.
  auto env = As<IRasterAnalysisEnvironment>(engine);
  auto gds = As<IGeoDataset>(input);
  if (!env || !gds) return E_NOINTERFACE;
  LONG extentType = 0, cellType = 0;
  ComPtr<IEnvelope> extent;
  double cell = 0;
  env->GetExtent(&extentType, extent.put());
  env->GetCellSize(&cellType, &cell);
  // quorRasterEnvValue marks an explicit setting; with another type the input's own extent is
  // written in and becomes explicit.
  if (extentType != quorRasterEnvValue) {
    ComPtr<IEnvelope> own;
    HRESULT hr = gds->get_Extent(own.put());
    if (FAILED(hr)) return hr;
    Variant e(static_cast<IUnknown*>(own.get())), snap;
    hr = env->SetExtent(quorRasterEnvValue, &e, &snap);
    if (FAILED(hr)) return hr;
  }
  if (cellType != quorRasterEnvValue) {
    // The cell size just read from the environment is overwritten here, as it was not an explicit
    // one.
    HRESULT hr = GEOUTIL_GetRasterDataCellSize(input, &cell, nullptr);
    if (FAILED(hr)) return hr;
    Variant c(cell);
    hr = env->SetCellSize(quorRasterEnvValue, &c);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Plane 0 of one row of n cells of the named result; NoData cells read as
// the lowest float.
bool ReadRow(IMapAlgebraOp* engine, const wchar_t* name, int32_t n, std::vector<float>* cells) {
  // A missing result, a dataset without a raster or a failed read gives false and leaves the
  // caller's vector as it was, because the vector is filled after the last of these checks.
  ComPtr<IUnknown> result;
  if (engine->Result(BString(name), result.put()) != S_OK || !result) return false;
  auto ds = As<IRasterDataset>(result.get());
  ComPtr<IRaster> raster;
  if (!ds || FAILED(ds->CreateDefaultRaster(raster.put()))) return false;
  ComPtr<IPnt> origin, size;
  quor::data::CreatePnt(0, 0, origin.put());
  quor::data::CreatePnt(n, 1, size.put());
  ComPtr<IPixelBlock> block;
  if (FAILED(raster->CreatePixelBlock(size.get(), block.put())) || FAILED(raster->Read(origin.get(), block.get())))
    return false;
  // Filling first means a cell that is empty, unreadable or not convertible simply keeps -FLT_MAX,
  // and the row still has n entries that line up by column.
  cells->assign(n, -FLT_MAX);
  for (int32_t c = 0; c < n; ++c) {
    Variant v;
    double d = 0;
    if (SUCCEEDED(block->GetVal(0, c, 0, &v)) && v.vt != VT_EMPTY && SUCCEEDED(v.ToDouble(&d)))
      (*cells)[c] = static_cast<float>(d);
  }
  return true;
}

}  // namespace

// The literal indices 0, 3 and 4 below refer to positions in kRecords, so the records are set
// before their domains are filled in. Both scales get the same numeric domain settings.
GPZURescaleByFunction::GPZURescaleByFunction(IUnknown* outer) : GPZUFuncBase(outer) {
  quor::host::RegisterFuzzyValueClasses();
  Create(BString(GPZUFuncCons::c_RescaleByFunction), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(5, kRecords);
  SetRasterDomain(&records_[0], VARIANT_FALSE, VARIANT_FALSE);
  SetNumericDomain(&records_[3], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  SetNumericDomain(&records_[4], VARIANT_FALSE, 0.0, VARIANT_TRUE);
}

HRESULT GPZURescaleByFunction::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_GPZURescaleByFunction;
  return S_OK;
}

// The common ending for a parameter that passed: while values are being collected its value is
// appended to the collection, and a good code is added when there is a message array to hold it.
HRESULT GPZURescaleByFunction::AcceptValue(int32_t index, IArray* values, IGPMessages* messages) {
  if (collecting() && collectedValues()) {
    ComPtr<IGPValue> value;
    UnpackGPValue(values, index, nullptr, value.put());
    collectedValues()->Add(value.get());
  }
  if (messages) AddGoodErrorCode(messages);
  return 0;
}

// Handles the function (2) and the to scale (4). Any other index returns 1, which is S_FALSE: a
// success code that tells the caller nothing was checked here.
HRESULT GPZURescaleByFunction::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (index == 4) return CheckToScale(4, values, messages);
  if (index != 2) return 1;
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  // When no update is called for, the stored function is accepted as it stands; otherwise it is
  // validated again against its dependencies.
  if (!UnpackGPValueForUpdate(values, 2, value.put())) return AcceptValue(2, values, messages);
  HRESULT hr = UpdateTransformationFunction(2, values, messages);
  // Leaving here on failure keeps a rejected function out of the collected values.
  if (FAILED(hr)) return hr;
  // The function's own message stands for the parameter.
  if (collecting() && collectedValues()) {
    ComPtr<IGPValue> v;
    UnpackGPValue(values, 2, nullptr, v.put());
    collectedValues()->Add(v.get());
  }
  return 0;
}

// Brings the function value into line with the raster and both scales by passing them to the
// function's own Validate. The value is written back to the array even when validation fails, and
// the function's message is added before the result is returned.
HRESULT GPZURescaleByFunction::UpdateTransformationFunction(int32_t index, IArray* values, IGPMessages* messages) {
  if (index != 2) return 1;
  if (!values) return E_POINTER;
  // The tool base's flag says only whether the value is set.
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 2, nullptr, value.put());
  auto handle = As<IGPTransformationFunctionValue>(value.get());
  if (!handle) return ReportBadParameterType(2, value.get(), messages);
  // An empty value is initialised and stored at once, so the steps below work on a function with
  // content.
  if (GPZUFunc::IsEmptyValue(value.get())) {
    handle->Initialize();
    GPZUFunc::StoreParamValue(*this, value.get(), values, 2);
  }
  // The positions 0, 1 and 2 count the set bits of the dependency mask, not parameter indices:
  // they give the raster, the from scale and the to scale. Validate relies on this order.
  ComPtr<IGPValue> raster = NthDependValue(*this, values, 2, 0);
  ComPtr<IGPValue> from = NthDependValue(*this, values, 2, 1);
  ComPtr<IGPValue> to = NthDependValue(*this, values, 2, 2);
  ClearParameterAltered(values, 2);
  auto fn = As<IGPTransformationFunction>(value.get());
  if (!fn) return ReportBadParameterType(2, value.get(), messages);
  ComPtr<IGPMessage> message;
  HRESULT hr = fn->Validate(raster.get(), from.get(), to.get(), collecting() ? VARIANT_TRUE : VARIANT_FALSE,
                            analysisEnvironment(), message.put());
  if (message && messages) messages->Add(message.get());
  // Stored a second time so that changes Validate made to the value reach the array.
  GPZUFunc::StoreParamValue(*this, value.get(), values, 2);
  return hr;
}

// Runs the usual checks itself, in the order empty, type, domain, and then adds the one that needs
// two parameters: the to scale must differ from the from scale, found at index - 1.
HRESULT GPZURescaleByFunction::CheckToScale(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  if (!As<IGPValueAccess>(value.get())) return ReportBadParameterType(index, value.get(), messages);
  HRESULT hr = CheckEmptyParameter(index, value.get(), messages);
  if (hr != S_OK) {
    // Any result but S_OK ends the check here, after the value has been put back in the array.
    GPFunctionBase::PackGPValue(value.get(), values, index);
    return hr;
  }
  if (GPZUFunc::IsEmptyValue(value.get())) return ReportEmptyParameter(index, messages);
  hr = CheckParameterType(index, value.get(), messages);
  // The domain is tested once the type is known to be right, and only if the record has one.
  if (hr == S_OK && records_[index].domain) hr = ValidateDomain(index, value.get(), values, messages, 0);
  // S_FALSE passes the FAILED test as a success, so it is turned into a real failure for the
  // caller.
  if (hr == S_FALSE) return E_FAIL;
  if (hr != S_OK) return hr;
  double to = 0, from = 0;
  ComPtr<IGPValue> fromValue;
  UnpackGPValue(values, index - 1, nullptr, fromValue.put());
  // The comparison is exact and is skipped when the from scale is empty or not numeric. From 1 to
  // 10 passes, and so does the reversed 10 to 1; from 5 to 5 is refused with error 733, as the
  // output range would have no width.
  if (SUCCEEDED(quor::host::ValueVariant(value.get()).ToDouble(&to)) && fromValue && !GPZUFunc::IsEmptyValue(fromValue.get()) &&
      SUCCEEDED(quor::host::ValueVariant(fromValue.get()).ToDouble(&from)) && to == from) {
    // The message shows the parameter's label, or its plain name when the label is null or empty.
    auto label = [](const GPZUFunc::ParamRecord& r) {
      return std::wstring(r.labelText && *r.labelText ? r.labelText : r.name);
    };
    const std::wstring toLabel = label(records_[index]), fromLabel = label(records_[index - 1]);
    return AddError(E_FAIL, 733, quor::host::HostMessage(733, {toLabel, fromLabel}).c_str(), messages);
  }
  return AcceptValue(index, values, messages);
}

// Returns 1 with a null pointer when the parameter is unset or holds another kind of value. That
// is not a FAILED result, so callers must look at the pointer; on success the caller owns the
// reference. Execute passes the pointer on, and BuildTransformExpression answers null with
// E_POINTER.
HRESULT GPZURescaleByFunction::GetTransformationFunction(IGPTransformationFunction** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  ComPtr<IUnknown> unk;
  if (GetParamValueUnknown(2, unk.put()) != S_OK || !unk) return 1;
  if (!As<IGPTransformationFunctionValue>(unk.get())) return 1;
  return unk->QueryInterface(uuidof<IGPTransformationFunction>(), reinterpret_cast<void**>(value));
}

// The function may carry a raster of its own for statistics, and that one is preferred. Otherwise
// the first band of the input is used, so the minimum and maximum that shape the curve depend on
// which raster was given.
HRESULT GPZURescaleByFunction::GetInputStatistics(IUnknown* input, IGPTransformationFunction* function,
                                                  IRasterStatistics** stats, VARIANT_BOOL* integer) {
  if (!input || !function || !stats || !integer) return E_POINTER;
  *stats = nullptr;
  ComPtr<IUnknown> own;
  function->get_StatisticsRaster(own.put());
  IUnknown* source = own ? own.get() : input;
  ComPtr<IRasterBand> band;
  HRESULT hr = GEOUTIL_GetNthBandFromGDS(source, 0, band.put(), false);
  if (FAILED(hr)) return hr;
  *integer = VARIANT_FALSE;
  GEOUTIL_IsIntegerGeoData(band.get(), integer, nullptr);
  ComPtr<IRaster> raster;
  if (own) {
    raster = As<IRaster>(own.get());
    if (!raster) hr = GEOUTIL_GetRaster(own.get(), raster.put(), 0);
  } else {
    // The input's raster is matched to the analysis settings before it is measured, so the
    // statistics belong to the area and cells under analysis. A raster supplied by the function is
    // measured as it is.
    hr = GEOUTIL_GetNthBandAsRaster(input, 0, raster.put(), false);
    if (SUCCEEDED(hr) && analysisEnvironment())
      GEOUTIL_MatchRasterPropsToSettings(raster.get(), analysisEnvironment(), true);
  }
  if (FAILED(hr)) return hr;
  ComPtr<IRasterBandCollection> bands;
  hr = GEOUTIL_GetRasterBandCollection(raster.get(), bands.put(), 0);
  if (FAILED(hr)) return hr;
  return GEOUTIL_GetRasterStatistics(bands.get(), 0, stats, nullptr, true, true);
}

// Binds the input, collects statistics, settings and scales into one request, and has the
// statement built from it. It returns the statement without running it, but may already have run a
// FLOAT conversion and cleared the engine's mask, so the statement must run on this same engine.
HRESULT GPZURescaleByFunction::BuildTransformExpression(IMapAlgebraOp* engine, IUnknown* input, const String& output,
                                                        IGPTransformationFunction* function, String* statement,
                                                        double fromScale, double toScale) {
  if (!function || !input || !statement) return E_POINTER;
  String x;
  HRESULT hr = GPZUFunc::BindEngineInput(engine, input, &x);
  if (FAILED(hr)) return hr;
  ComPtr<IRasterStatistics> stats;
  VARIANT_BOOL integer = VARIANT_FALSE;
  hr = GetInputStatistics(input, function, stats.put(), &integer);
  if (FAILED(hr)) return hr;
  GPZUFunc::RescaleRequest rq;
  // Each figure is copied if it can be read; one that cannot keeps the request's initial value.
  // Having no statistics object at all ends the build with E_FAIL below.
  if (stats) {
    double v = 0;
    if (SUCCEEDED(stats->get_Minimum(&v))) rq.statistics.min = v;
    if (SUCCEEDED(stats->get_Maximum(&v))) rq.statistics.max = v;
    if (SUCCEEDED(stats->get_Mean(&v))) rq.statistics.mean = v;
    if (SUCCEEDED(stats->get_StandardDeviation(&v))) rq.statistics.stdDev = v;
  }
  rq.function = ReadSettings(function);
  if (!stats) return E_FAIL;
  // The environment variable WRITE_RESCALE_FILE decides whether a log is wanted; RescaleLogWanted
  // interprets its text.
  const char* wanted = std::getenv("WRITE_RESCALE_FILE");
  rq.log = GPZUFunc::RescaleLogWanted(wanted);

  auto env = As<IRasterAnalysisEnvironment>(engine);
  ComPtr<IUnknown> mask;
  if (env) env->get_Mask(mask.put());
  // An integer input is converted so that the expression works on floating-point cells. With a log
  // and a mask the conversion is done for any input, which lets the mask be used up here and then
  // removed.
  if (integer || (rq.log && mask)) {
    String convert;
    convert.Format(L"%s = FLOAT(%s)", kInFloat, x);
    if (FAILED(GPZUFunc::RunEngineStatement(engine, convert))) return E_FAIL;
    // From here on the expression must use [inFloat]; the earlier name is dropped from the engine
    // once the converted raster exists.
    engine->Forget(BString(x.c_str()));
    x = kInFloat;
    // The mask has been applied to the converted input.
    if (env && mask) env->putref_Mask(nullptr);
  }
  rq.input = x;
  rq.output = output;
  rq.fromScale = fromScale;
  rq.toScale = toScale;
  // The callback below captures this smart pointer rather than the raw argument, so it does not
  // depend on the caller's pointer.
  ComPtr<IGPTransformationFunction> fn(function);
  rq.bound = [fn](double low, double high, double from, double to) {
    // FLT_MAX is what the builder receives if GetLimit writes nothing.
    double q = FLT_MAX;
    fn->GetLimit(low, high, from, to, 0, &q);
    return q;
  };
  GPZUFunc::RescaleResult result;
  hr = GPZUFunc::BuildRescaleStatement(rq, &result);
  if (FAILED(hr)) return hr;
  *statement = result.statement;
  if (!rq.log) return S_OK;

  // ---- the log: its texts, then the tabulation on a second engine
  BString outputPath;
  if (auto binding = As<IMapAlgebraBinding>(engine)) binding->DatasetName(BString(output.c_str()), outputPath.put());
  BString inputName;
  GEOUTIL_GetDataName(input, inputName.put(), true);
  BString display;
  As<IGPValue>(function)->GetAsText(display.put());
  const String defaults = GPZUFunc::DescribeRescaleDefaults(rq.function, rq.statistics.min, rq.statistics.max);
  const String header =
      GPZUFunc::FormatRescaleLogHeader(String(inputName.c_str()), String(outputPath.c_str()),
                                       String(display.c_str()), defaults, fromScale, toScale);
  const String scaling = GPZUFunc::FormatRescaleScalingText(fromScale, result);
  // The result is ignored on purpose of the flow: the statement is already complete, so a log that
  // cannot be made does not stop the tool.
  RunExpression(engine, header, scaling, x, output, result.expression, result.unscaled, rq.statistics.min,
                rq.statistics.max);
  return S_OK;
}

// Tabulates the curve by running the same expression over evenly laid out sample cells instead of
// the input raster, then writes texts and table to files. It works on a copy of the environment
// and a separate engine, so the caller's extent, cell size and mask stay as they were.
HRESULT GPZURescaleByFunction::RunExpression(IMapAlgebraOp* engine, const String& header, const String& scaling,
                                             const String& input, const String& output, const String& expression,
                                             const String& unscaled, double min, double max) {
  auto priv = As<IRasterAnalysisPrivate>(engine);
  ComPtr<IRasterAnalysisEnvironment> env;
  if (!priv || FAILED(priv->CopyEnvironment(env.put())) || !env) return E_FAIL;
  // One row of n cells of size 1; the mask of the caller does not apply.
  double step = 0;
  const int32_t n = GPZUFunc::RescaleSampleCount(min, max, &step);
  env->putref_Mask(nullptr);
  Variant cell(1.0);
  env->SetCellSize(quorRasterEnvValue, &cell);
  // With cells of size 1, a box n wide and 1 high holds one cell per sample; n = 5 gives a box
  // from (0, 0) to (5, 1) and columns 0 to 4.
  quor::data::Box box{0, 0, static_cast<double>(n), 1, false};
  ComPtr<IEnvelope> extent;
  if (FAILED(quor::data::CreateEnvelope(box, nullptr, extent.put()))) return E_FAIL;
  Variant e(static_cast<IUnknown*>(extent.get())), snap;
  env->SetExtent(quorRasterEnvValue, &e, &snap);

  HRESULT hr = S_OK;
  ComPtr<IMapAlgebraOp> tab = GPZUFunc::CreateFuzzyEngine(&hr);
  auto tabPriv = As<IRasterAnalysisPrivate>(tab.get());
  if (!tab || !tabPriv || FAILED(tabPriv->putref_Environment(env.get()))) return E_FAIL;

  String f, g;
  // The input's name is swapped for the sample row: an expression such as ([inFloat] - 2) * 3
  // becomes ([inRange] - 2) * 3. Scaled and unscaled forms are both evaluated, so the table can
  // show them side by side.
  GPZUFunc::ReplaceNoCase(f, expression, input, kInRange);
  GPZUFunc::ReplaceNoCase(g, unscaled, input, kInRange);
  String s2, s3;
  s2.Format(L"%s = %s", kFuncOut, f);
  s3.Format(L"%s = %s", kFuncOutNoScale, g);
  // The order matters: the first statement creates [inRange], which the other two read.
  for (const String& s : {GPZUFunc::FormatRescaleSampleStatement(kInRange, step, min), s2, s3})
    if (FAILED(GPZUFunc::RunEngineStatement(tab.get(), s))) return E_FAIL;

  std::vector<float> samples, scaled, plain;
  const bool read = ReadRow(tab.get(), kInRange, n, &samples) && ReadRow(tab.get(), kFuncOut, n, &scaled) &&
                    ReadRow(tab.get(), kFuncOutNoScale, n, &plain);
  // The names are released before the read is checked, so this also happens when a row could not
  // be read.
  for (const wchar_t* name : {kInRange, kFuncOut, kFuncOutNoScale}) tab->Forget(BString(name));
  if (!read) return E_FAIL;

  // Beside an output in a folder, else in the user's own folder.
  BString outputPath;
  if (auto binding = As<IMapAlgebraBinding>(engine)) binding->DatasetName(BString(output.c_str()), outputPath.put());
  String base;
  const std::filesystem::path p = quor::PathOfWide(outputPath.view());
  std::error_code ec;
  // The error_code overload reports a bad path as false instead of throwing. If /data/out exists,
  // an output /data/out/r1 gives that path as the base; if not, the file name r1 is joined to the
  // log folder.
  if (!p.empty() && std::filesystem::is_directory(p.parent_path(), ec)) {
    base = String(quor::WideOfPath(p).c_str());
  } else {
    String folder = GPZUFunc::RescaleLogFolder();
    // The default workspace folder is asked for when no log folder is known.
    if (folder.IsEmpty()) {
      BString fallback;
      GEOUTIL_GetDefaultFileSystemWorkspacePath(fallback.put());
      folder = String(fallback.c_str());
    }
    if (!folder.IsEmpty() && !p.empty()) base = String(quor::WideOfPath(quor::PathOfWide(folder.str()) / p.filename()).c_str());
  }
  // Catches what is left: no output path, or no folder to put its name in.
  if (base.IsEmpty()) base = GPZUFunc::RescaleLogFallbackPath();

  std::vector<std::string> table;
  table.reserve(n);
  // Index c means the same sample in all three rows. The line takes the sample, the unscaled value
  // and the scaled value, in that order; NoData appears as -FLT_MAX.
  for (int32_t c = 0; c < n; ++c) table.push_back(GPZUFunc::FormatRescaleTableLine(samples[c], plain[c], scaled[c]));
  const String text = GPZUFunc::FormatRescaleLogText(header, unscaled, scaling, expression, input);
  return GPZUFunc::WriteRescaleLogFiles(base, text, table);
}

// Every way out goes through FinishExecute, which receives the result so far; a new early return
// must do the same.
HRESULT GPZURescaleByFunction::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* envManager,
                                       IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, envManager, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> dataset;
  hr = GetGeoDataset(0, dataset.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> band;
  GEOUTIL_GetNthBandAsGDS(dataset.get(), 0, band.put(), false);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  ComPtr<IGPTransformationFunction> function;
  GetTransformationFunction(function.put());
  // These starting values match the defaults declared in kRecords and stand if GetDouble writes
  // nothing.
  double fromScale = 1.0, toScale = 10.0;
  GetDouble(3, &fromScale);
  GetDouble(4, &toScale);

  HRESULT created = S_OK;
  ComPtr<IMapAlgebraOp> engine = GPZUFunc::CreateFuzzyEngine(&created);
  if (!engine) return FinishExecute(created);
  // Attached before any statement runs, so the engine has the tool's message array from the start.
  if (auto m = As<IMapAlgebraMessages>(engine.get())) m->putref_Messages(messages);
  hr = PrepareExecute(engine.get());
  if (FAILED(hr)) return FinishExecute(hr);
  BString path;
  if (!output || output->get_CatalogPath(path.put()) != S_OK || path.view().empty()) return FinishExecute(E_FAIL);
  BString reference;
  auto binding = As<IMapAlgebraBinding>(engine.get());
  // Turns the output's catalog path into the name by which statements refer to it. The same text
  // is used later to ask the engine for the result, so both must come from this one call.
  hr = binding ? binding->OutputReference(path, reference.put()) : E_NOINTERFACE;
  if (FAILED(hr)) return FinishExecute(hr);
  const String outputText(reference.c_str());

  String statement;
  // May change the engine's environment and bound names, so it comes before the grid check and the
  // run.
  hr = BuildTransformExpression(engine.get(), band.get(), outputText, function.get(), &statement, fromScale, toScale);
  if (FAILED(hr)) return FinishExecute(hr);
  // A constant F names no raster: the output takes the input's grid.
  if (statement.Find(L"[in") < 0) {
    hr = SupplyInputGrid(engine.get(), band.get());
    if (FAILED(hr)) return FinishExecute(hr);
  }
  hr = GPZUFunc::RunEngineStatement(engine.get(), statement);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IUnknown> result;
  // A successful call can still yield no object, hence the separate null test below.
  hr = engine->Result(BString(outputText.c_str()), result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  if (!result) return FinishExecute(E_FAIL);
  auto gds = As<IGeoDataset>(result.get());
  if (!gds) return FinishExecute(E_NOINTERFACE);
  // Detach gives up this pointer's reference and passes it to the callee, so gds must not be used
  // afterwards.
  return FinishExecute(ConnectOutRasterToDERasterDataset(gds.Detach(), output.get()));
}
