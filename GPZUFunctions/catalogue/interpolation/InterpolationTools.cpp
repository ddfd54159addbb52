/*
 * Declares the parameters of the interpolation tools and runs them on the host's interpolation
 * operators. The point tools share one path: ReadPoints fetches points, z field, output and cell
 * size, Run adds the method's own options, and Interpolate makes the operator, calls it and
 * connects the result. Kriging shares only the reading, because it may deliver a second raster and
 * has to name both outputs to the operator. Topo to raster by file takes its input from a
 * parameter file and goes through TopoOperator. Parameters are addressed by their index in the
 * record arrays, so arrays, constructors and Run methods must agree.
 */
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/gp/interpolation_values.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/toolwright/constants.h"

#include <cmath>
#include <iterator>

using GPZUFunc::CatalogueRow;
using GPZUFunc::CreatedCheck;
using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::Named;
// Lets the tables below name a default by its id; the record then points into kDefaultValues and
// does not hold a value of its own.
constexpr ParamRecord WithDefault(ParamRecord r, GPZUFunc::DefaultValueId id) {
  return GPZUFunc::WithDefault(r, &kDefaultValues[id]);
}
// Also resets the position: the variance record of kriging is built from kOut, whose 0.2 would
// otherwise carry over to a second output of the same tool.
constexpr ParamRecord Optional(ParamRecord r) {
  r.type = 1;
  r.position = 0.0;
  return r;
}

// The point tools must keep points, z field and output at indexes 0, 1 and 2, because ReadPoints
// reads them there.
constexpr ParamRecord kPoints = GPZUFunc::FeaturesRecord(L"in_point_features", 3116);
// The mask 0x1 has bit 0 set, the index of the point features that the field belongs to.
constexpr ParamRecord kZField = GPZUFunc::FieldRecord(L"z_field", 3348, 0x1);
constexpr ParamRecord kOut = GPZUFunc::OutRasterRecord(0.2);
constexpr ParamRecord kCellSize = GPZUFunc::OutputCellSizeRecord();

// The mask names the cell size record by its index: inverse distance passes 1u << 3, which is 0x8,
// and kriging 1u << 4, which is 0x10, as its cell size comes one place later.
constexpr ParamRecord RadiusRecord(uint32_t dependencies) {
  return {L"search_radius", 3274, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPInterpolationRadiusType,
          &uuidof<IGPInterpolationRadiusType>(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          dependencies, 0.0, 0};
}

const ParamRecord kIdwRecords[] = {
    kPoints, kZField, kOut, kCellSize,
    WithDefault(GPZUFunc::DoubleRecord(L"power", 3267, 1, true), GPZUFunc::dvDouble2),
    RadiusRecord(1u << 3),
    GPZUFunc::FeaturesRecord(L"in_barrier_polyline_features", 3030, 1),
};
// The semivariogram takes index 3 and pushes the cell size to 4, so kriging passes 4 where the
// other point tools pass 3.
const ParamRecord kKrigingRecords[] = {
    kPoints,
    kZField,
    Named(kOut, L"out_surface_raster", 3246),
    {L"semiVariogram_props", 3305, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPSemivariogramType,
     &uuidof<IGPSemivariogramType>(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 0.0, 0},
    kCellSize,
    RadiusRecord(1u << 4),
    Optional(Named(kOut, L"out_variance_prediction_raster", 3255)),
};
const ParamRecord kSplineRecords[] = {
    kPoints, kZField, kOut, kCellSize,
    GPZUFunc::KeywordRecord(L"spline_type", 3302, &kDefaultValues[GPZUFunc::dvRegularized]),
    WithDefault(GPZUFunc::DoubleRecord(L"weight", 3332, 1, true), GPZUFunc::dvDouble0_1),
    WithDefault(GPZUFunc::LongRecord(L"number_points", 3111, 1, true), GPZUFunc::dvLong12),
};
const ParamRecord kTrendRecords[] = {
    kPoints, kZField, kOut, kCellSize,
    WithDefault(GPZUFunc::LongRecord(L"order", 3190, 1, true), GPZUFunc::dvLong1),
    GPZUFunc::KeywordRecord(L"regression_type", 3282, &kDefaultValues[GPZUFunc::dvLinear]),
    GPZUFunc::FileRecord(L"out_rms_file", 3204, 1, 1),
};
const ParamRecord kNaturalNeighborRecords[] = {kPoints, kZField, kOut, kCellSize};

using GPZUFunc::FeatureOutputRecord;
// The five feature outputs fill indexes 2 to 6 without a gap; Run fetches them in a loop that
// counts on this and on their order.
const ParamRecord kTopoByFileRecords[] = {
    GPZUFunc::FileRecord(L"in_parameter_file", 3114, 0, 0),
    Named(GPZUFunc::OutRasterRecord(0.2), L"out_surface_raster", 3246),
    FeatureOutputRecord(L"out_stream_features", 3245, 0.1),
    FeatureOutputRecord(L"out_sink_features", 3240),
    FeatureOutputRecord(L"out_residual_feature", 3323),
    FeatureOutputRecord(L"out_stream_cliff_error_feature", 3324),
    FeatureOutputRecord(L"out_contour_error_feature", 3325),
};

// The adjacent literals join into one wide name, so Idw gives GPZUIdw, and the record count is
// taken from the array itself. A record added to an array still needs the count check in the
// constructor changed, or the domains are no longer set.
#define ROW(Name, Guid, Records)                                                                            \
  constexpr CatalogueRow k##Name##Row{L"GPZU" #Name, quor::MakeGuid(Guid), GPZUFuncCons::c_##Name, 1, Records, \
                                      static_cast<int32_t>(std::size(Records)), CreatedCheck::Converter};
ROW(Idw, "{CA26452A-D192-4AB2-BF8A-A0034C206D6A}", kIdwRecords)
ROW(Kriging, "{5ECEADE7-0D80-47C3-9B02-8CD4854C5832}", kKrigingRecords)
ROW(Spline, "{EA5A4139-3B9E-4415-980C-28E6CE6F3613}", kSplineRecords)
ROW(Trend, "{E1EA196B-B45B-4F06-AC92-14657D01DA82}", kTrendRecords)
ROW(NaturalNeighbor, "{7AF41B4B-64E1-486B-A881-B06166D34BD6}", kNaturalNeighborRecords)
ROW(TopoToRasterByFile, "{BCF364DA-27B3-4239-80E0-77400D3FF2EE}", kTopoByFileRecords)
#undef ROW

// The point input and its z field; the cell size record gets its domain.
void PointDomains(GPZUCatalogueTool& tool, int32_t cellSize) {
  // Indexes the records without a check of its own; the constructors compare recordCount first.
  tool.SetPointFeatureDomain(&tool.records()[0]);
  tool.SetZMFieldDomain(&tool.records()[1]);
  tool.SetRasterDomain2(&tool.records()[cellSize], VARIANT_FALSE, VARIANT_TRUE);
}

// Leaves the record alone when its domain does not offer IGPFileDomain.
void AddFileTypes(GPZUFunc::ParamRecord& r, std::initializer_list<const wchar_t*> types) {
  if (auto files = As<IGPFileDomain>(r.domain))
    for (const wchar_t* t : types) files->AddType(BString(t));
}

}  // namespace

// Gives the caller points and output and sets the analysis cell size from the record at the index
// passed in. It has to succeed before an operator is made, and callers return its failure
// unchanged.
HRESULT GPZUPointInterpolationTool::ReadPoints(ComPtr<IGeoDataset>* points, ComPtr<IDataElement>* output,
                                               int32_t cellSize) {
  HRESULT hr = S_OK;
  *points = GetGeoDatasetAndField(0, 1, &hr);
  if (FAILED(hr)) return hr;
  *output = OutputElement(2);
  // Success codes other than S_OK are folded into S_OK; failures pass through.
  return FAILED(hr = UseAnalysisCellSize(cellSize)) ? hr : S_OK;
}

// Runs one method of the operator, given as a callable that receives the operator and the place
// for its result. The template is defined in this source file, so the tools that use it have to be
// here too.
template <class Call>
HRESULT GPZUPointInterpolationTool::Interpolate(IDataElement* output, Call&& call) {
  ComPtr<IPointInterpolationOp> op;
  HRESULT hr = MakeOperator(CLSID_RasterInterpolationOp, output, &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  // The outcome is not tested here but handed to Connect together with the result.
  hr = call(op.get(), result.put());
  return Connect(hr, result, output);
}

// ---- inverse distance

GPZUIdw::GPZUIdw(IUnknown* outer) : GPZUPointInterpolationTool(kIdwRow, outer) {
  // With an unexpected number of records no domains are set at all, which keeps the fixed indexes
  // below within the array.
  if (recordCount() != 7) return;
  SetPointFeatureDomain(&records()[0]);
  SetZMFieldDomain(&records()[1]);
  SetLineFeatureDomain(&records()[6]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
}

HRESULT GPZUIdw::Run() {
  ComPtr<IGeoDataset> points;
  ComPtr<IDataElement> output;
  HRESULT hr = ReadPoints(&points, &output, 3);
  if (FAILED(hr)) return hr;
  // Used when GetDouble leaves the variable alone.
  double power = 2.0;
  GetDouble(4, &power);
  ComPtr<IUnknown> radius;
  GetSearchRadiusParam(radius.put());
  // The barriers are handed over as the feature class their path names.
  Variant barriers;
  ComPtr<IUnknown> value;
  GetParamValueUnknown(6, value.put());
  const std::string path = GPZUFunc::Utf8PathOf(value.get());
  // Barriers are optional: without a path the variant stays as constructed and is still passed on.
  // A path that cannot be opened ends the run before the operator is made.
  if (!path.empty()) {
    ComPtr<IFeatureClass> fc;
    hr = quor::data::OpenFeatureClass(path, fc.put());
    if (FAILED(hr)) return hr;
    barriers = Variant(static_cast<IUnknown*>(fc.get()));
  }

  // Capturing by reference works because Interpolate makes the call before it returns, while these
  // locals are still alive.
  return Interpolate(output.get(), [&](IPointInterpolationOp* op, IGeoDataset** out) {
    return op->Idw(points.get(), power, radius.get(), &barriers, out);
  });
}

// ---- kriging

GPZUKriging::GPZUKriging(IUnknown* outer) : GPZUPointInterpolationTool(kKrigingRow, outer) {
  if (recordCount() != 7) return;
  PointDomains(*this, 4);
}

HRESULT GPZUKriging::Run() {
  ComPtr<IGeoDataset> points;
  ComPtr<IDataElement> output;
  HRESULT hr = ReadPoints(&points, &output, 4);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> semivariogram;
  GetSemivariogramParam(semivariogram.put());
  auto model = As<ISemivariogramModel>(semivariogram.get());
  // Without a semivariogram the run cannot start: said, never silent.
  if (!model) {
    // The message needs both a reporter and a sink; the run fails with E_INVALIDARG whether or not
    // it could be sent.
    if (errorReporter() && messageSink())
      errorReporter()->AddTextMessage(quorGPMessageTypeError, 0,
                                      BString(L"Kriging needs a semivariogram: give semiVariogram_props."),
                                      messageSink());
    return E_INVALIDARG;
  }
  // The model code matters only for the plain Kriging call below; the other call receives the
  // whole semivariogram object.
  int32_t code = 0;
  model->get_ModelCode(&code);
  ComPtr<IUnknown> radius;
  GetSearchRadiusParam(radius.put());
  // A null here means no variance raster: the flag, the names sent and the final step all follow
  // from it.
  auto variance = WantedOutput(6);
  BString variancePath;
  if (variance) variance->get_CatalogPath(variancePath.put());
  const VARIANT_BOOL wantVariance = variance ? VARIANT_TRUE : VARIANT_FALSE;
  double n10 = 0, n8 = 0, n7 = 0, n6 = 0;
  model->get_Nugget(&n10);
  model->get_PartialSill(&n8);
  model->get_Range(&n7);
  model->get_LagSize(&n6);
  // NaN counts as not given. A nugget alone is enough, otherwise partial sill, range and lag size
  // are needed together. With nugget NaN, partial sill 3, range 500 and lag size NaN, full is
  // false and only the model code is used; with nugget 0.5 it is true whatever the others hold.
  const bool full = !std::isnan(n10) || (!std::isnan(n8) && !std::isnan(n7) && !std::isnan(n6));

  ComPtr<IPointInterpolationOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterInterpolationOp, &op);
  if (FAILED(hr)) return hr;
  // The variance is the operator's second output.
  SendOutputNamesToOp(op.get(), output.get(), variance.get());
  // Comes after the output names are sent and before the call, the same order that flow direction
  // keeps.
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  Variant reserved;
  ComPtr<IGeoDataset> result;
  hr = full ? op->KrigingWithSemivariogram(points.get(), semivariogram.get(), radius.get(), wantVariance, &reserved,
                                           result.put())
            : op->Kriging(points.get(), code, radius.get(), wantVariance, &reserved, result.put());
  hr = Connect(hr, result, output.get());
  // The variance raster is opened only once the surface has been connected, and it is found by its
  // path because the call returns just the surface.
  if (FAILED(hr) || !variance) return hr;
  ComPtr<IGeoDataset> varianceResult;
  hr = quor::raster::OpenOutput(quor::WideToUtf8(variancePath.view()).value_or(""), varianceResult.put());
  return Connect(hr, varianceResult, variance.get());
}

// ---- spline

GPZUSpline::GPZUSpline(IUnknown* outer) : GPZUPointInterpolationTool(kSplineRow, outer) {
  if (recordCount() != 7) return;
  PointDomains(*this, 3);
  // VARIANT_FALSE selects the lower bound, where trend selects the upper one with VARIANT_TRUE.
  // The bound is inclusive: a weight of 0 is accepted, -0.1 is not.
  SetNumericDomain(&records()[5], VARIANT_FALSE, 0.0, VARIANT_TRUE);
}

HRESULT GPZUSpline::Run() {
  ComPtr<IGeoDataset> points;
  ComPtr<IDataElement> output;
  HRESULT hr = ReadPoints(&points, &output, 3);
  if (FAILED(hr)) return hr;
  BString keyword;
  GetBSTR(4, keyword.put());
  // Type 1 applies when there is no helper to translate the keyword.
  int32_t type = 1;
  if (helper()) helper()->SplineType(keyword.get(), &type);
  // Both options stay variants and reach the operator without being converted to numbers here.
  Variant weight, count;
  GetVariant(5, &weight);
  GetVariant(6, &count);

  return Interpolate(output.get(), [&](IPointInterpolationOp* op, IGeoDataset** out) {
    return op->Spline(points.get(), type, &weight, &count, out);
  });
}

// ---- trend

GPZUTrend::GPZUTrend(IUnknown* outer) : GPZUPointInterpolationTool(kTrendRow, outer) {
  if (recordCount() != 7) return;
  PointDomains(*this, 3);
  // Orders up to and including 12.
  SetNumericDomain(&records()[4], VARIANT_TRUE, 12.0, VARIANT_TRUE);
  AddFileTypes(records()[6], {L"TXT"});
}

HRESULT GPZUTrend::Run() {
  ComPtr<IGeoDataset> points;
  ComPtr<IDataElement> output;
  HRESULT hr = ReadPoints(&points, &output, 3);
  if (FAILED(hr)) return hr;
  // The order and the regression type below both start at 1 and keep that if nothing replaces
  // them.
  int32_t order = 1;
  GetLong(4, &order);
  BString keyword;
  GetBSTR(5, keyword.put());
  int32_t regression = 1;
  if (helper()) helper()->RegressionType(keyword.get(), &regression);
  const std::wstring rms = PathParam(6);

  return Interpolate(output.get(), [&](IPointInterpolationOp* op, IGeoDataset** out) {
    // The residual file is optional, and its path alone decides which of the two operator methods
    // runs; the other arguments are the same.
    return rms.empty() ? op->Trend(points.get(), regression, order, out)
                       : op->TrendWithRms(points.get(), regression, order, BString(rms.c_str()), out);
  });
}

// ---- natural neighbour

GPZUNaturalNeighbor::GPZUNaturalNeighbor(IUnknown* outer) : GPZUPointInterpolationTool(kNaturalNeighborRow, outer) {
  // This tool has no options beyond the shared records, so the expected count is 4 and the cell
  // size is the last record.
  if (recordCount() != 4) return;
  PointDomains(*this, 3);
}

HRESULT GPZUNaturalNeighbor::Run() {
  ComPtr<IGeoDataset> points;
  ComPtr<IDataElement> output;
  HRESULT hr = ReadPoints(&points, &output, 3);
  if (FAILED(hr)) return hr;

  return Interpolate(output.get(), [&](IPointInterpolationOp* op, IGeoDataset** out) {
    return op->NaturalNeighbor(points.get(), out);
  });
}

// ---- topo to raster by file

GPZUTopoToRasterByFile::GPZUTopoToRasterByFile(IUnknown* outer) : GPZUTopoTool(kTopoToRasterByFileRow, outer) {
  if (recordCount() != 7) return;
  AddFileTypes(records()[0], {L"TXT", L"ASC"});
}

HRESULT GPZUTopoToRasterByFile::Run() {
  const std::wstring file = PathParam(0);
  auto surface = OutputElement(1);
  ComPtr<IDataElement> outputs[5];
  // Slot i belongs to record 2 + i: slot 0 is out_stream_features and slot 4 is
  // out_contour_error_feature. The flags passed to the operator follow the same order.
  for (int32_t i = 0; i < 5; ++i) outputs[i] = WantedOutput(2 + i);
  auto want = [&](int32_t i) { return outputs[i] ? VARIANT_TRUE : VARIANT_FALSE; };

  ComPtr<ITopoInterpolationOp> op;
  HRESULT hr = TopoOperator(surface.get(), outputs, &op);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> results[7];
  ComPtr<IRasterDataset> result;
  // Seven flags are passed, the five wanted outputs and two fixed to VARIANT_FALSE that have no
  // record in this tool; seven result slots follow, and then the surface raster.
  hr = op->TopoToRasterByFile(BString(file.c_str()), want(0), want(1), want(2), want(3), want(4), VARIANT_FALSE,
                              VARIANT_FALSE, results[0].put(), results[1].put(), results[2].put(), results[3].put(),
                              results[4].put(), results[5].put(), results[6].put(), result.put());
  if (FAILED(hr)) return hr;
  // This platform's operator refuses the method above, so no feature
  // output ever comes back to connect.
  return ConnectOutRDSToDERDS(result.get(), surface.get());
}
