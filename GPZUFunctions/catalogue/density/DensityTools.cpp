/*
 * Implements the point, line and kernel density tools over one density operator, plus a geodesic
 * kernel path that computes and writes its raster here. Each Run reads the features with their
 * population field, the output, the cell size and a radius or neighborhood, then calls the
 * operator and connects the result. Kernel density adds editing-time checks, a default radius and
 * a conversion to expected counts. The geodesic path repeats the checks of validation, creates the
 * dataset itself and deletes it if a later step fails.
 */
#include "GPZUFunctions/catalogue/density/DensityTools.h"

#include "GPZUFunctions/catalogue/density/DefaultRadius.h"
#include "GPZUFunctions/catalogue/density/ExpectedCounts.h"
#include "GPZUFunctions/catalogue/density/CellArea.h"
#include "GPZUFunctions/catalogue/density/Geodesic.h"
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/framework/MemoryStatus.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/geometry.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/density/density.h"
#include "platform/toolwright/constants.h"

#include <cmath>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <limits>
#include <string_view>

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::FeaturesRecord;
constexpr ParamRecord PopulationRecord() { return GPZUFunc::FieldRecord(L"population_field", 3265, 0x1); }
constexpr ParamRecord RadiusRecord(uint32_t label) {
  ParamRecord r = GPZUFunc::DoubleRecord(L"search_radius", label, 1, false);
  r.dependencies = 0x1;
  return r;
}
constexpr ParamRecord AreaUnitsRecord() {
  return GPZUFunc::KeywordRecord(L"area_unit_scale_factor", 3026, &kDefaultValues[GPZUFunc::dvSquareMapUnits], 0x1);
}

// The order of these tables is fixed by the index numbers used below: 0 features, 1 population
// field, 2 output, 3 cell size, 4 neighborhood or radius, 5 area units. Kernel density adds 6 for
// the cell values and 7 for the method. Moving a record means changing the reads, the domain
// setters and ValidateSpecial with it.
const ParamRecord kPointRecords[] = {
    FeaturesRecord(L"in_point_features", 3116), PopulationRecord(), GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::OutputCellSizeRecord(), GPZUFunc::NeighborhoodRecord(3180, 0x1), AreaUnitsRecord(),
};
const ParamRecord kLineRecords[] = {
    FeaturesRecord(L"in_polyline_features", 3119), PopulationRecord(), GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::OutputCellSizeRecord(), RadiusRecord(3005), AreaUnitsRecord(),
};
const ParamRecord kKernelRecords[] = {
    FeaturesRecord(L"in_features", 3097),
    PopulationRecord(),
    GPZUFunc::OutRasterRecord(0.2),
    GPZUFunc::OutputCellSizeRecord(),
    RadiusRecord(3056),
    AreaUnitsRecord(),
    GPZUFunc::KeywordRecord(L"out_cell_values", 3086, &kDefaultValues[GPZUFunc::dvDensities]),
    GPZUFunc::KeywordRecord(L"method", 3481, &kDefaultValues[GPZUFunc::dvPlanar]),
};

GPZU_CATALOGUE_ROW(PointDensity, "{6430C342-ED36-48B8-82CE-13CA87539229}", 1, kPointRecords, Converter);
GPZU_CATALOGUE_ROW(LineDensity, "{8AA466BF-858A-4B5B-8DFE-537310F5F2ED}", 1, kLineRecords, Converter);
GPZU_CATALOGUE_ROW(KernelDensity, "{A80C5848-3CD0-42AF-BF1D-5D604A3CB9DD}", 1, kKernelRecords, Converter);

// Compares whole words without regard to case. A null first word matches nothing, and a prefix
// fails on the last test: NON against NONE ends with a terminator facing an E.
bool SameWord(const wchar_t* a, const wchar_t* b) {
  if (!a) return false;
  for (; *a && *b; ++a, ++b)
    if (std::towupper(*a) != std::towupper(*b)) return false;
  return *a == *b;
}

}  // namespace

// ---- shared reads

ComPtr<IGeoDataset> GPZUFeatureDensityTool::FeaturesWithField(HRESULT* hr) { return GetGeoDatasetAndField(0, 1, hr); }

// The reads common to line and kernel density. The radius is passed on as found and its read is
// not checked, so a parameter left empty reaches the caller as an empty variant, which kernel
// density then replaces with a default.
HRESULT GPZUFeatureDensityTool::ReadRadiusRun(ComPtr<IGeoDataset>* input, ComPtr<IDataElement>* output,
                                              Variant* radius) {
  HRESULT hr = S_OK;
  *input = FeaturesWithField(&hr);
  if (FAILED(hr)) return hr;
  *output = OutputElement(2);
  if (FAILED(hr = UseAnalysisCellSize(3))) return hr;
  GetVariant(4, radius);
  return S_OK;
}

// Indexes records 1, 3 and 5 without a check of its own; the constructors call it only after they
// have compared recordCount() with the size of their table.
void GPZUFeatureDensityTool::SetSharedDomains() {
  SetZMFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
  FillAreaUnitDomain(&records()[5]);
}

Variant GPZUFeatureDensityTool::AreaScale(IGeoDataset* features) {
  // The features stand for the data element: their reference is the
  // fallback of the output reference.
  Variant scale;
  // The return code is dropped, so on failure the caller gets the variant as the call left it.
  // Kernel density therefore tests its type before it reads a number from it.
  GetAreaUnitScaleFactor(features, &scale);
  return scale;
}

// ---- point density

GPZUPointDensity::GPZUPointDensity(IUnknown* outer) : GPZUFeatureDensityTool(kPointDensityRow, outer) {
  if (recordCount() != 6) return;
  SetPointFeatureDomain(&records()[0]);
  SetSharedDomains();
}

HRESULT GPZUPointDensity::Run() {
  HRESULT hr = S_OK;
  auto input = FeaturesWithField(&hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(2);
  if (FAILED(hr = UseAnalysisCellSize(3))) return hr;
  // Point density has a neighborhood in position 4 where the other two have a radius, so it makes
  // its reads itself instead of through ReadRadiusRun.
  auto neighborhood = NeighborhoodObject(4);
  Variant scale = AreaScale(input.get());

  ComPtr<IDensityOp> op;
  hr = MakeOperator(CLSID_RasterDensityOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->PointDensity(input.get(), neighborhood.get(), &scale, result.put());
  return Connect(hr, result, output.get());
}

// ---- line density

GPZULineDensity::GPZULineDensity(IUnknown* outer) : GPZUFeatureDensityTool(kLineDensityRow, outer) {
  if (recordCount() != 6) return;
  SetLineFeatureDomain(&records()[0]);
  SetSharedDomains();
}

HRESULT GPZULineDensity::Run() {
  ComPtr<IGeoDataset> input;
  ComPtr<IDataElement> output;
  Variant radius;
  HRESULT hr = ReadRadiusRun(&input, &output, &radius);
  if (FAILED(hr)) return hr;
  Variant scale = AreaScale(input.get());

  ComPtr<IDensityOp> op;
  hr = MakeOperator(CLSID_RasterDensityOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  // The radius goes to the operator as read, even when it is empty; only kernel density works out
  // a default on this side.
  hr = op->LineDensity(input.get(), &radius, &scale, result.put());
  return Connect(hr, result, output.get());
}

// ---- kernel density

double GPZUKernelDensity::DefaultRadiusPlanar(IGeoDataset* features) {
  // The features are read in the output reference, when one is set, so that the distances and the
  // radius come out in the output's map units.
  ComPtr<ISpatialReference> outSr;
  if (auto env = analysisEnvironment()) env->get_OutSpatialReference(outSr.put());
  quor::raster::DensityFeatures set;
  try {
    set = quor::raster::ReadDensityFeatures(features, outSr.get(), quor::raster::DensityInput::Either);
  } catch (const quor::raster::OpError&) {
    return 0.0;  // the operator reports what is wrong with the features
  }
  // A line stands by the point halfway along it.
  std::vector<std::array<double, 2>> xy;
  std::vector<double> weights;
  for (const auto& p : set.points) xy.push_back({p.x, p.y}), weights.push_back(p.weight);
  for (const auto& l : set.lines) {
    double total = 0;
    for (size_t i = 2; i + 1 < l.xy.size(); i += 2) total += std::hypot(l.xy[i] - l.xy[i - 2], l.xy[i + 1] - l.xy[i - 1]);
    // Half of the length is walked off segment by segment. For (0,0), (4,0), (4,2) the total is 6
    // and left is 3; the first segment is 4 long, so t is 0.75 and the point is (3,0).
    double left = total / 2;
    for (size_t i = 2; i + 1 < l.xy.size(); i += 2) {
      const double seg = std::hypot(l.xy[i] - l.xy[i - 2], l.xy[i + 1] - l.xy[i - 1]);
      // The last segment is accepted even if rounding leaves it a little short, so a line with two
      // or more vertices always yields its point. A segment of length 0 gives t = 0, which avoids
      // a division by zero.
      if (seg >= left || i + 3 >= l.xy.size()) {
        const double t = seg > 0 ? std::min(1.0, left / seg) : 0.0;
        xy.push_back({l.xy[i - 2] + t * (l.xy[i] - l.xy[i - 2]), l.xy[i - 1] + t * (l.xy[i + 1] - l.xy[i - 1])});
        break;
      }
      left -= seg;
    }
    weights.push_back(l.weight);
  }
  BString field;
  GetBSTR(1, field.put());
  // Without a population field the weights are dropped, so the rule uses the number of features as
  // N.
  if (field.Length() == 0 || SameWord(field.get(), L"NONE")) weights.clear();
  // The extent the output takes: the environment's, else the features'.
  double xmin = set.xmin, ymin = set.ymin, xmax = set.xmax, ymax = set.ymax;
  LONG type = 0;
  ComPtr<IEnvelope> extent;
  if (auto env = analysisEnvironment()) env->GetExtent(&type, extent.put());
  if (type == quorRasterEnvValue && extent) extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  // The extent matters only when no feature gave a position. A 3000 by 1200 extent then gives 1200
  // / 30 = 40, and an inverted one gives 0.
  if (xy.empty()) return xmin <= xmax ? std::min(xmax - xmin, ymax - ymin) / 30.0 : 0.0;
  return GPZUFunc::PlanarDefaultRadius(xy, weights);
}

void GPZUKernelDensity::ReportDefaultRadius(double radius, IGeoDataset* features) {
  // The message is informative only, so without a reporter or a sink the run goes on silently.
  if (!errorReporter() || !messageSink()) return;
  char text[40];
  // Seventeen significant digits let a reader type the value back and get the same double; 0.1 is
  // shown as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", radius);
  // The unit word: the coordinate unit of the features' reference.
  std::wstring unit = L"map units";
  ComPtr<ISpatialReference> sr;
  if (features) features->get_SpatialReference(sr.put());
  ComPtr<ISpatialReferenceInfo> info;
  if (auto pcs = As<IProjectedCoordinateSystem>(sr.get())) {
    ComPtr<ILinearUnit> u;
    pcs->get_CoordinateUnit(u.put());
    info = As<ISpatialReferenceInfo>(u.get());
  } else if (auto gcs = As<IGeographicCoordinateSystem>(sr.get())) {
    ComPtr<IAngularUnit> u;
    gcs->get_CoordinateUnit(u.put());
    info = As<ISpatialReferenceInfo>(u.get());
  }
  BString name;
  // The words "map units" stay when the reference is neither projected nor geographic, or when its
  // unit has no name.
  if (info && SUCCEEDED(info->get_Name(name.put())) && name.Length() > 0) unit = name.c_str();
  // The parameter by its label, in lower case.
  const std::wstring insertions[] = {L"search radius", quor::FromUtf8Lossy(text), unit};
  const std::wstring message = quor::FormatHostMessage(10450, insertions);
  errorReporter()->AddTextMessage(quorGPMessageTypeInformative, 10450, BString(message.c_str()), messageSink());
}

GPZUKernelDensity::GPZUKernelDensity(IUnknown* outer) : GPZUFeatureDensityTool(kKernelDensityRow, outer) {
  if (recordCount() != 8) return;
  SetPointLineFeatureDomain(&records()[0]);
  SetSharedDomains();
}

// ---- kernel density: editing-time checks

namespace {

constexpr int32_t kAreaUnits = 5;

// Null stands for a missing array, a failed read, an empty element or an element that cannot be
// edited, so callers test the pointer before they change the parameter.
ComPtr<IGPParameterEdit> ParameterAt(IArray* values, int32_t index) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put())) || !e) return nullptr;
  return As<IGPParameterEdit>(e.get());
}

}  // namespace

ComPtr<IFeatureClass> GPZUKernelDensity::InputFeatureClass(IArray* values) {
  ComPtr<IGPValue> v;
  UnpackGPValue(values, 0, nullptr, v.put());
  auto path = quor::WideToUtf8(GPZUFunc::PathOf(v.get()));
  ComPtr<IFeatureClass> fc;
  // The result of opening is not reported: a path that does not open leaves the class null, and
  // the checks treat that as an unknown input instead of an error.
  if (path && !path->empty()) quor::data::OpenFeatureClass(*path, fc.put());
  return fc;
}

ComPtr<ISpatialReference> GPZUKernelDensity::ValidationSpatialReference(IArray* values) {
  ComPtr<ISpatialReference> sr;
  // The output reference of the environment wins, because the run computes in it; the features are
  // opened only when none is set. ComputeGeodesicKernelDensity chooses in the same order, which
  // keeps validation and run in agreement.
  if (auto env = analysisEnvironment()) env->get_OutSpatialReference(sr.put());
  if (!sr)
    if (auto geo = As<IGeoDataset>(InputFeatureClass(values).get())) geo->get_SpatialReference(sr.put());
  return sr;
}

// Checks the radius (4), the cell values (6) and the method (7). S_FALSE is returned for other
// parameters and wherever nothing is wrong, while a refusal goes through report with a host
// message. Besides checking, it enables or disables the area unit and, while editing, may replace
// its list and value.
HRESULT GPZUKernelDensity::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  if (index != 4 && index != 6 && index != 7) return S_FALSE;
  auto text = [&](int32_t i) {
    ComPtr<IGPValue> v;
    UnpackGPValue(values, i, nullptr, v.put());
    return quor::host::ValueText(v.get());
  };
  auto report = [&](int32_t code) { return AddError(E_FAIL, code, quor::FormatHostMessage(code, {}).c_str(), messages); };
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  const bool geodesic = text(7).CompareNoCase(L"GEODESIC") == 0;
  auto areaUnits = ParameterAt(values, kAreaUnits);

  if (index == 6) {
    // Expected counts take no area unit, so the parameter is enabled for densities only.
    if (areaUnits) areaUnits->put_Enabled(text(6).CompareNoCase(L"DENSITIES") == 0 ? VARIANT_TRUE : VARIANT_FALSE);
    return S_FALSE;
  }
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (index == 4) {
    // IsEmpty writes its answer and the comma then tests it. The flag starts as true, so a call
    // that writes nothing is read as an empty value and skips the check.
    if (!value || (value->IsEmpty(&empty), empty) || !geodesic) return S_FALSE;
    const double radius = quor::host::ValueVariant(value.get()).AsDouble();
    auto sr = ValidationSpatialReference(values);
    if (!sr) return S_FALSE;
    SpatialReferenceFacts facts;
    if (FAILED(GetSpatialReferenceFacts(sr.get(), &facts))) return report(10472);
    EarthModel earth;
    InitEarthModel(earth, facts, std::numeric_limits<double>::quiet_NaN());
    // The radius is in the linear unit of a projected reference and in metres for a geographic
    // one. With kilometres and a linear factor of 1000, a radius of 5 becomes 5000 and is compared
    // with half the circumference of the mean sphere.
    const double rM = radius * (facts.projected ? earth.linearFactor : 1.0);
    // Not a number passes: the run reads no radius from it.
    if (rM <= 0 || rM > 3.141592653589793 * (earth.a + earth.b) / 2) return report(10469);
    return S_FALSE;
  }

  // The method.
  ComPtr<IGPValue> input;
  UnpackGPValue(values, 0, nullptr, input.put());
  if (!input || (input->IsEmpty(&empty), empty)) return S_FALSE;
  auto fc = InputFeatureClass(values);
  int32_t shape = 0;
  // An input whose kind cannot be told passes: the run reads what it holds.
  const bool points = !fc || FAILED(fc->get_ShapeType(&shape)) || shape == 1 || shape == 2;
  if (geodesic && !points) return report(10473);
  auto sr = ValidationSpatialReference(values);
  SpatialReferenceFacts facts;
  const bool known = sr && SUCCEEDED(GetSpatialReferenceFacts(sr.get(), &facts));
  const bool geographic = known && !facts.projected;
  if (!geodesic) {
    // For the planar method the area unit is switched off unless the reference is known to be
    // projected. Nothing is switched on here; that happens in the branch for parameter 6.
    if (areaUnits && !(known && facts.projected)) areaUnits->put_Enabled(VARIANT_FALSE);
    return S_FALSE;
  }
  if (!known) return report(10472);
  const String units = text(kAreaUnits);
  if (collecting()) {
    // From Execute: report, change nothing. Expected counts take no area
    // unit, so the unit left at square map units refuses only densities.
    if (geographic && units.CompareNoCase(L"SQUARE_MAP_UNITS") == 0 && text(6).CompareNoCase(L"DENSITIES") == 0)
      return report(10468);
    return S_FALSE;
  }
  // While editing: on degrees square map units are not offered, and a unit
  // no longer offered becomes square kilometres.
  ComPtr<IGPCodedValueDomain> offered;
  if (FAILED(quor::host::CreateByClass(GPZUFunc::CLSID_CodedValueDomain, &offered))) return S_FALSE;
  // A new list is copied from the record's full domain each time, and the full one is left alone.
  // Square map units therefore come back when the reference changes from geographic to projected.
  if (auto full = As<IGPCodedValueDomain>(records()[kAreaUnits].domain)) {
    int32_t n = 0;
    full->get_CodeCount(&n);
    for (int32_t i = 0; i < n; ++i) {
      BString name;
      ComPtr<IGPValue> code;
      full->get_Name(i, name.put());
      full->get_Value(i, code.put());
      if (geographic && String(name.c_str()).CompareNoCase(L"SQUARE_MAP_UNITS") == 0) continue;
      offered->AddCode(code.get(), name.get());
    }
  }
  if (!areaUnits) return S_FALSE;
  areaUnits->put_Domain(As<IGPDomain>(offered.get()).get());
  ComPtr<IGPValue> kept;
  // Only S_OK means found. On a geographic reference SQUARE_MAP_UNITS has been left out, so the
  // value becomes SQUARE_KILOMETERS, or the first unit offered if that is absent too. A unit still
  // in the list is kept as it is.
  if (offered->FindName(BString(units.c_str()), kept.put()) != S_OK) {
    ComPtr<IGPValue> km;
    if (offered->FindName(BString(L"SQUARE_KILOMETERS"), km.put()) != S_OK) offered->get_Value(0, km.put());
    if (km) areaUnits->put_Value(km.get());
    ClearParameterAltered(values, kAreaUnits);
  }
  return S_FALSE;
}

// Splits by method after the common reads. The geodesic method leaves early with a raster computed
// here. The planar one fills in a missing radius, calls the operator and, for expected counts,
// reworks the result before it is connected.
HRESULT GPZUKernelDensity::Run() {
  ComPtr<IGeoDataset> input;
  ComPtr<IDataElement> output;
  Variant radius;
  HRESULT hr = ReadRadiusRun(&input, &output, &radius);
  if (FAILED(hr)) return hr;
  BString method, kind;
  GetBSTR(7, method.put());
  GetBSTR(6, kind.put());
  if (SameWord(method.get(), L"GEODESIC")) {
    // An empty keyword counts as densities; any other word than DENSITIES asks for expected
    // counts.
    const bool counts = !SameWord(kind.get(), L"DENSITIES") && kind.Length() > 0;
    ComPtr<IGeoDataset> result;
    hr = ComputeGeodesicKernelDensity(input.get(), counts, output.get(), radius, &result);
    return Connect(hr, result, output.get());
  }
  // The default is settled before the call, so the operator receives exactly the radius that the
  // message states.
  if (GEOUTIL_IsVariantNothing(radius)) {
    const double r = DefaultRadiusPlanar(input.get());
    radius = Variant(r);
    ReportDefaultRadius(r, input.get());
  }
  Variant scale = AreaScale(input.get());
  const bool counts = !SameWord(kind.get(), L"DENSITIES") && kind.Length() > 0;

  ComPtr<IDensityOp> op;
  hr = MakeOperator(CLSID_RasterDensityOp, output.get(), &op);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->KernelDensity(input.get(), &radius, &scale, result.put());
  // The rework gets the same area scale as the operator, or 1 when the scale is not a double. If
  // it fails, hr becomes E_FAIL and Connect leaves the output unconnected.
  if (SUCCEEDED(hr) && counts &&
      FAILED(GPZUFunc::KernelDensityPlanarPostProcess(result.get(), messageSink(), scale.vt == VT_R8 ? scale.dblVal : 1.0)))
    hr = E_FAIL;
  return Connect(hr, result, output.get());
}

// Works in four stages: check the reference, radius and units; read the mask; create the output
// dataset; evaluate and write it band by band. The result is set only at the very end, so a caller
// never receives a partly written raster.
HRESULT GPZUKernelDensity::ComputeGeodesicKernelDensity(IGeoDataset* input, bool expectedCounts, IDataElement* output,
                                                        Variant radius, ComPtr<IGeoDataset>* result) {
  using quor::raster::OpError;
  IRasterAnalysisEnvironment* env = analysisEnvironment();
  // The geodesic checks of validation, answered with their host messages.
  auto refuse = [this](int32_t code) {
    if (errorReporter() && messageSink())
      errorReporter()->AddTextMessage(quorGPMessageTypeError, code,
                                      BString(quor::FormatHostMessage(code, {}).c_str()), messageSink());
    return E_INVALIDARG;
  };
  // The output reference: the environment's, else the features'.
  ComPtr<ISpatialReference> sr;
  if (env) env->get_OutSpatialReference(sr.put());
  if (!sr && input) input->get_SpatialReference(sr.put());
  if (!sr) return refuse(10472);
  SpatialReferenceFacts facts;
  HRESULT hr = GetSpatialReferenceFacts(sr.get(), &facts);
  if (FAILED(hr)) return refuse(10472);
  EarthModel earth;
  InitEarthModel(earth, facts, std::numeric_limits<double>::quiet_NaN());
  ComPtr<ISpatialReference> geographic = sr;
  // Positions on the sphere need longitude and latitude, so a projected reference is replaced by
  // the geographic system beneath it. A geographic reference serves for both purposes.
  if (facts.projected) {
    auto pcs = As<IProjectedCoordinateSystem>(sr.get());
    ComPtr<IGeographicCoordinateSystem> gcs;
    if (!pcs || FAILED(pcs->get_GeographicCoordinateSystem(gcs.put())) || !gcs)
      return quor::data::Fail(E_INVALIDARG, "The output coordinate system has no geographic system.");
    geographic = As<ISpatialReference>(gcs.get());
  }
  const double R = (earth.a + earth.b) / 2;
  // One for a geographic reference, because its radius is given in metres and not in degrees.
  const double unitMetres = facts.projected ? earth.linearFactor : 1.0;

  GPZUFunc::GeodesicRecords records;
  quor::raster::DensityGrid g;
  try {
    // Positions in the geographic system for the sphere, in the output
    // reference for the grid.
    const auto lonlat = quor::raster::ReadDensityFeatures(input, geographic.get(), quor::raster::DensityInput::Points);
    for (const auto& p : lonlat.points) records.push_back(GPZUFunc::UnitRecord(p.x, p.y, earth.angularFactor, p.weight));
    // A projected output needs the features a second time, in map units, to lay out the grid; for
    // a geographic one the first reading serves both.
    if (facts.projected) {
      const auto mapped = quor::raster::ReadDensityFeatures(input, sr.get(), quor::raster::DensityInput::Points);
      g = quor::raster::GridOf(env, mapped);
    } else {
      g = quor::raster::GridOf(env, lonlat);
    }
  } catch (const OpError& e) {
    // Features of another kind than points.
    if (std::string_view(e.what()).find("not points") != std::string_view::npos) return refuse(10473);
    // Other read errors keep their own code and text. The test above depends on the words "not
    // points" in the reader's message, so rewording that message changes which error the user
    // sees.
    return quor::data::Fail(e.hr(), e.what());
  }

  BString field;
  GetBSTR(1, field.put());
  const bool weighted = field.Length() > 0 && !SameWord(field.get(), L"NONE");
  if (GEOUTIL_IsVariantNothing(radius)) {
    std::vector<std::array<double, 3>> unit;
    std::vector<double> weights;
    for (const auto& r : records) {
      unit.push_back({r.x, r.y, r.z});
      if (weighted) weights.push_back(r.weight);
    }
    // The rule gives 0 for a single point. The fallback for a projected grid of 600 by 300 cells
    // of 10 metres is 300 * 10 / 30 = 100 metres; on a geographic grid the side in angular units
    // is first turned into an arc on the sphere.
    double metres = GPZUFunc::GeodesicDefaultRadius(unit, weights, R);
    // With fewer than two distinct points the rule gives nothing: a
    // thirtieth of the grid's shorter side.
    if (!(metres > 0) || !std::isfinite(metres))
      metres = std::min(g.cols, g.rows) * g.cell / 30.0 * (facts.projected ? unitMetres : earth.angularFactor * R);
    // Stored in the unit of the radius parameter, because the common path below multiplies by
    // unitMetres again.
    radius = Variant(metres / unitMetres);
    ReportDefaultRadius(metres / unitMetres, input);
  }
  double r = 0;
  // A radius that is not a number passes validation and is refused here.
  if (!quor::data::VariantToDouble(radius, &r) || !std::isfinite(r)) return refuse(10469);
  const double rM = r * unitMetres;
  // At most half the circumference of the mean sphere.
  if (!(rM > 0) || rM > 3.141592653589793 * R) return refuse(10469);

  BString areaUnits;
  GetBSTR(5, areaUnits.put());
  // The side of one area unit in metres; square map units are those of
  // the output reference (metres for a geographic one).
  double side = 1.0;
  const double perUnit = GPZUFunc::MetersPerUnit(ConvertAreaKeywordGeodesic(input, areaUnits.get(), &side));
  // A missing, non-finite or non-positive factor means square map units. The side is then scaled
  // by unitMetres instead, and densities on a geographic reference are refused because a degree
  // has no fixed length.
  const bool mapUnits = !(std::isfinite(perUnit) && perUnit > 0);
  if (mapUnits && !facts.projected && !expectedCounts) return refuse(10468);
  side *= mapUnits ? unitMetres : perUnit;

  GPZUFunc::GeodesicGrid grid;
  grid.xmin = g.left;
  grid.ymax = g.top;
  grid.columns = g.cols;
  grid.rows = g.rows;
  grid.width = g.cols * g.cell;
  grid.height = g.rows * g.cell;
  // Null tells the cell-area code that the grid corners are already longitude and latitude and
  // need no projection.
  grid.projected = facts.projected ? sr.get() : nullptr;
  grid.geographic = geographic.get();
  grid.radiansPerUnit = earth.angularFactor;

  // The analysis mask on the output grid, read before the output exists.
  ComPtr<IRaster> maskRaster;
  // A failure here can return directly, since there is no dataset to delete yet.
  if (FAILED(hr = GeodesicMask(env, g, sr.get(), &maskRaster))) return hr;

  // The output, on the analysis grid, at the output's path.
  BString catalogPath;
  if (output) output->get_CatalogPath(catalogPath.put());
  auto path = quor::WideToUtf8(catalogPath.view());
  if (!path || path->empty()) return quor::data::Fail(E_INVALIDARG, "The output has no path.");
  quor::data::RasterCreateOptions options;
  options.originX = grid.xmin;
  // The dataset is placed by its lower left corner while the grid counts rows down from ymax, so
  // the height is subtracted.
  options.originY = grid.ymax - grid.height;
  options.columns = grid.columns;
  options.rows = grid.rows;
  options.cellX = options.cellY = g.cell;
  options.pixelType = PT_FLOAT;
  options.spatialReference = sr;
  options.hasNoData = true;
  options.noData = static_cast<double>(std::numeric_limits<float>::lowest());
  ComPtr<IRasterDataset> dataset;
  if (FAILED(hr = quor::data::CreateRasterDataset(std::filesystem::absolute(*path).string(), options, dataset.put())))
    return hr;

  // From here a failure or a cancel deletes the output.
  GPZUFunc::GeodesicCellAreas areas(R, earth.angularFactor, grid.projected, geographic.get());
  // Each error exit after this point goes through fail; a plain return would leave an incomplete
  // raster at the output's path.
  auto fail = [&](HRESULT code) {
    areas.Clear();
    if (auto ds = As<IDataset>(dataset.get())) ds->Delete();
    return code;
  };
  if (Cancelled()) return fail(E_ABORT);
  ComPtr<IRaster> raster;
  if (FAILED(hr = dataset->CreateDefaultRaster(raster.put())) || !raster) return fail(FAILED(hr) ? hr : E_FAIL);
  auto edit = As<IRasterEdit>(raster.get());
  if (!edit) return fail(E_NOINTERFACE);

  const GPZUFunc::GeodesicSettings st =
      GPZUFunc::MakeGeodesicSettings(records, grid, rM, R, expectedCounts, side, &areas);
  // The cell side in metres for the cost model.
  const double cellMetres = facts.projected ? g.cell * unitMetres : GPZUFunc::SampleGeodesicCellSizes(grid, earth);
  double score = 0;
  const int32_t s = GPZUFunc::ChooseGeodesicTileSize(records.size(), rM, cellMetres, grid.rows, grid.columns, &score);
  if (Cancelled()) return fail(E_ABORT);
  GPZUFunc::GeodesicRecords caps;
  // The caps are prepared only for evaluation cell by cell; with larger tiles the list stays empty
  // and is passed on as such.
  if (s <= 1) GPZUFunc::BuildEmptyCaps(grid, records, &caps, rM, R);
  // One state is handed to every call of EvaluateGeodesicBand, and the calls go down the raster in
  // row order.
  GPZUFunc::GeodesicRowState state;

  // One block for the whole raster when the memory allows it, else bands
  // of whole tiles, at most 64 rows.
  const int32_t step = s > 1 ? s : 1;
  // For tiles smaller than 64 the band is the largest multiple of the tile side that fits: a side
  // of 10 gives 60 rows, a side of 24 gives 48. This keeps a tile from being cut by a band's edge.
  int32_t bandRows = s > 1 ? (s < 64 ? 64 / s * s : 64) : 64;
  // Counts 4.25 bytes a cell, so 10,000 by 10,000 cells need 425 MB. One block is tried only if
  // that is at most half of the available virtual memory.
  const double wholeBytes = (4.0 + 2.0 / 8.0) * grid.columns * static_cast<double>(grid.rows);
  MEMORYSTATUSEX memory{};
  if (GetMemoryStatus(&memory) && wholeBytes <= static_cast<double>(memory.ullAvailVirtual) / 2) bandRows = grid.rows;
  ComPtr<IPnt> size, origin;
  if (FAILED(hr = quor::data::CreatePnt(grid.columns, bandRows, size.put())) ||
      FAILED(hr = quor::data::CreatePnt(0, 0, origin.put())))
    return fail(hr);
  ComPtr<IPixelBlock> block, maskBlock;
  auto newBlock = [&](int32_t rows) {
    // Sets the shared size as well as making the block; the mask block below is created from the
    // same size and so has the same rows. The old block is released first, so that two are not
    // held at once.
    size->put_Y(rows);
    block = nullptr;
    return SUCCEEDED(raster->CreatePixelBlock(size.get(), block.put())) && block &&
           quor::data::PixelData(block.get(), 0);
  };
  // The whole raster's block may be refused: then bands.
  if (bandRows == grid.rows && bandRows > 64 && !newBlock(bandRows)) bandRows = s > 1 ? (s < 64 ? 64 / s * s : 64) : 64;

  ComPtr<IStepProgressor> progressor;
  if (ITrackCancel* tracker = cancelTracker()) tracker->get_Progressor(progressor.put());
  if (progressor) {
    String text(gpzu::module::ModuleText(3512));
    progressor->put_MinRange(0);
    // One step is made per row of tiles: 100 rows with a tile side of 16 take 7 steps.
    progressor->put_MaxRange(s > 1 ? grid.rows / s + 1 : grid.rows);
    progressor->put_Position(0);
    progressor->put_StepValue(1);
    progressor->put_Message(BString(text.c_str()));
    progressor->Show();
  }
  for (int32_t band = 0; band < grid.rows; band += bandRows) {
    // The last band may be shorter and then gets a block of its own height. The whole-raster block
    // already made above is used as it is.
    const int32_t h = std::min(bandRows, grid.rows - band);
    // A refused block leaves a band neither computed nor written: the run fails.
    if (!(block && h == bandRows && bandRows == grid.rows) && !newBlock(h)) return fail(E_OUTOFMEMORY);
    auto* cells = static_cast<float*>(quor::data::PixelData(block.get(), 0));
    for (int32_t row = band; row < band + h; row += step) {
      if (progressor) progressor->Step();
      if (Cancelled()) return fail(E_ABORT);
      GPZUFunc::EvaluateGeodesicBand(st, s, caps, &state, row, std::min(step, band + h - row),
                                     cells + static_cast<size_t>(row - band) * static_cast<size_t>(grid.columns));
    }
    const size_t count = static_cast<size_t>(h) * static_cast<size_t>(grid.columns);
    const uint8_t* outside = nullptr;
    // The column stays 0, since every band spans the full width; the mask is read and the output
    // written from this same origin.
    origin->put_Y(band);
    if (maskRaster) {
      if (FAILED(hr = maskRaster->CreatePixelBlock(size.get(), maskBlock.put())) ||
          FAILED(hr = maskRaster->Read(origin.get(), maskBlock.get())))
        return fail(hr);
      outside = quor::data::PixelMask(maskBlock.get(), 0);
    }
    if (uint8_t* valid = quor::data::PixelMask(block.get(), 0))
      for (size_t i = 0; i < count; ++i) {
        // A set bit in the mask raster means that the cell is kept; a clear one turns the computed
        // value into NoData. This must come before the validity bit is set, which is taken from
        // the final value.
        if (outside && !quor::data::MaskGet(outside, i)) cells[i] = st.noData;
        quor::data::MaskSet(valid, i, cells[i] != st.noData);
      }
    if (FAILED(hr = edit->Write(origin.get(), block.get()))) return fail(hr);
  }
  if (progressor) progressor->Hide();
  areas.Clear();
  if (FAILED(hr = edit->Refresh())) return fail(hr);
  *result = As<IGeoDataset>(dataset.get());
  return *result ? S_OK : fail(E_NOINTERFACE);
}

// Delivers the analysis mask aligned with the output grid. S_OK with a null raster means that no
// mask is set, and the caller then keeps all cells.
HRESULT GPZUKernelDensity::GeodesicMask(IRasterAnalysisEnvironment* env, const quor::raster::DensityGrid& g,
                                        ISpatialReference* sr, ComPtr<IRaster>* mask) {
  *mask = nullptr;
  if (!env) return S_OK;
  ComPtr<IUnknown> source;
  env->get_Mask(source.put());
  if (!source) {
    // The setting as given: a path not opened yet.
    ComPtr<IUnknown> value;
    if (auto priv = As<IRasterAnalysisPrivate>(env)) priv->get_MaskValue(value.put());
    BString text;
    if (auto de = As<IDataElement>(value.get())) de->get_CatalogPath(text.put());
    else if (auto v = As<IGPValue>(value.get())) v->GetAsText(text.put());
    auto utf8 = quor::WideToUtf8(text.view());
    if (!utf8 || utf8->empty()) return S_OK;
    ComPtr<IRasterDataset> opened;
    if (FAILED(quor::data::OpenRasterDataset(*utf8, false, opened.put())))
      return quor::data::Fail(E_INVALIDARG, "The mask " + *utf8 + " does not open as a raster.");
    source = As<IUnknown>(opened.get());
  }
  // The caller can only use a raster's validity bits, so features are refused with a message
  // instead of being ignored.
  if (As<IFeatureClass>(source.get()))
    return quor::data::Fail(E_NOTIMPL, "A feature mask is not available with the GEODESIC method; give a raster.");
  quor::data::AnalysisGrid on;
  on.sr = sr;
  on.cell = g.cell;
  on.columns = g.cols;
  on.rows = g.rows;
  // The lower edge is worked out from the top and the row count, so that the mask covers the same
  // cells as the output.
  on.extent = {g.left, g.top - g.rows * g.cell, g.left + g.cols * g.cell, g.top, false};
  HRESULT hr = quor::data::RasterOfInput(source.get(), mask->put());
  // Nearest neighbour takes each cell from one source cell, so the edge of the mask is not
  // blended.
  if (SUCCEEDED(hr)) hr = quor::data::MatchRasterToGrid(mask->get(), on, RSP_NearestNeighbor);
  // A raster that could not be matched is dropped, so the caller never reads a mask lying on
  // another grid.
  if (FAILED(hr)) *mask = nullptr;
  return hr;
}
