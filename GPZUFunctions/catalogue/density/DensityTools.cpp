#include "GPZUFunctions/catalogue/density/DensityTools.h"

#include "GPZUFunctions/catalogue/density/DefaultRadius.h"
#include "GPZUFunctions/catalogue/density/ExpectedCounts.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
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

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

constexpr IID kFeaturesKind = quor::MakeGuid("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");
using GPZUFunc::kFieldDomain;
using GPZUFunc::kFieldDomainKind;
using GPZUFunc::kFieldKind;

constexpr ParamRecord FeaturesRecord(const wchar_t* name, uint32_t label) {
  return {name, label, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_CompositeInputType, &kFeaturesKind,
          &GPZUFunc::CLSID_GeoDataDomain, &uuidof<IGPCompositeDomain>(), nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};
}
constexpr ParamRecord PopulationRecord() {
  return {L"population_field", 3265, nullptr, 0, 0, VARIANT_TRUE, &GPZUFunc::CLSID_FieldType, &kFieldKind,
          &kFieldDomain, &kFieldDomainKind, nullptr, nullptr, nullptr, nullptr, 0x1, 0.0, 0};
}
constexpr ParamRecord DensityCellSizeRecord() {
  ParamRecord r = GPZUFunc::CellSizeRecord();
  r.labelId = 3004;
  return r;
}
constexpr ParamRecord RadiusRecord(uint32_t label) {
  ParamRecord r = GPZUFunc::DoubleRecord(L"search_radius", label, 1, false);
  r.dependencies = 0x1;
  return r;
}
constexpr ParamRecord AreaUnitsRecord() {
  return GPZUFunc::KeywordRecord(L"area_unit_scale_factor", 3026, &kDefaultValues[GPZUFunc::dvSquareMapUnits], 0x1);
}

const ParamRecord kPointRecords[] = {
    FeaturesRecord(L"in_point_features", 3116), PopulationRecord(), GPZUFunc::OutRasterRecord(0.2),
    DensityCellSizeRecord(), GPZUFunc::NeighborhoodRecord(3180, 0x1), AreaUnitsRecord(),
};
const ParamRecord kLineRecords[] = {
    FeaturesRecord(L"in_polyline_features", 3119), PopulationRecord(), GPZUFunc::OutRasterRecord(0.2),
    DensityCellSizeRecord(), RadiusRecord(3005), AreaUnitsRecord(),
};
const ParamRecord kKernelRecords[] = {
    FeaturesRecord(L"in_features", 3097),
    PopulationRecord(),
    GPZUFunc::OutRasterRecord(0.2),
    DensityCellSizeRecord(),
    RadiusRecord(3056),
    AreaUnitsRecord(),
    GPZUFunc::KeywordRecord(L"out_cell_values", 3086, &kDefaultValues[GPZUFunc::dvDensities]),
    GPZUFunc::KeywordRecord(L"method", 3481, &kDefaultValues[GPZUFunc::dvPlanar]),
};

constexpr GPZUFunc::CatalogueRow kPointDensityRow{L"GPZUPointDensity",
                                                  quor::MakeGuid("{6430C342-ED36-48B8-82CE-13CA87539229}"),
                                                  GPZUFuncCons::c_PointDensity,
                                                  1,
                                                  kPointRecords,
                                                  6,
                                                  GPZUFunc::CreatedCheck::Converter};
constexpr GPZUFunc::CatalogueRow kLineDensityRow{L"GPZULineDensity",
                                                 quor::MakeGuid("{8AA466BF-858A-4B5B-8DFE-537310F5F2ED}"),
                                                 GPZUFuncCons::c_LineDensity,
                                                 1,
                                                 kLineRecords,
                                                 6,
                                                 GPZUFunc::CreatedCheck::Converter};
constexpr GPZUFunc::CatalogueRow kKernelDensityRow{L"GPZUKernelDensity",
                                                   quor::MakeGuid("{A80C5848-3CD0-42AF-BF1D-5D604A3CB9DD}"),
                                                   GPZUFuncCons::c_KernelDensity,
                                                   1,
                                                   kKernelRecords,
                                                   8,
                                                   GPZUFunc::CreatedCheck::Converter};

bool SameWord(const wchar_t* a, const wchar_t* b) {
  if (!a) return false;
  for (; *a && *b; ++a, ++b)
    if (std::towupper(*a) != std::towupper(*b)) return false;
  return *a == *b;
}

}  // namespace

// ---- shared reads

ComPtr<IGeoDataset> GPZUFeatureDensityTool::FeaturesWithField(HRESULT* hr) {
  ComPtr<IUnknown> value;
  GetParamValueUnknown(0, value.put());
  const std::wstring path = GPZUFunc::PathOf(As<IGPValue>(value.get()).get());
  auto utf8 = quor::WideToUtf8(path);
  ComPtr<IFeatureClass> fc;
  *hr = utf8 && !utf8->empty() ? quor::data::OpenFeatureClass(*utf8, fc.put()) : E_INVALIDARG;
  if (FAILED(*hr)) return nullptr;
  BString field;
  GetBSTR(1, field.put());
  ComPtr<IFeatureClassDescriptor> descriptor;
  *hr = GEOUTIL_MakeFeatureDescriptor(fc.get(), nullptr, field.get(), 0, descriptor.put());
  if (FAILED(*hr)) return nullptr;
  return As<IGeoDataset>(descriptor.get());
}

HRESULT GPZUFeatureDensityTool::ReadRadiusRun(ComPtr<IGeoDataset>* input, ComPtr<IDataElement>* output,
                                              Variant* radius) {
  HRESULT hr = S_OK;
  *input = FeaturesWithField(&hr);
  if (FAILED(hr)) return hr;
  *output = OutputElement(2);
  GetVariant(4, radius);
  return S_OK;
}

void GPZUFeatureDensityTool::SetSharedDomains() {
  SetZMFieldDomain(&records()[1]);
  SetRasterDomain2(&records()[3], VARIANT_FALSE, VARIANT_TRUE);
  FillAreaUnitDomain(&records()[5]);
}

Variant GPZUFeatureDensityTool::AreaScale(IGeoDataset* features) {
  // The features stand for the data element: their reference is the
  // fallback of the output reference.
  Variant scale;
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
  hr = op->LineDensity(input.get(), &radius, &scale, result.put());
  return Connect(hr, result, output.get());
}

// ---- kernel density

double GPZUKernelDensity::DefaultRadiusPlanar(IGeoDataset* features) {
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
    double left = total / 2;
    for (size_t i = 2; i + 1 < l.xy.size(); i += 2) {
      const double seg = std::hypot(l.xy[i] - l.xy[i - 2], l.xy[i + 1] - l.xy[i - 1]);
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
  if (field.Length() == 0 || SameWord(field.get(), L"NONE")) weights.clear();
  // The extent the output takes: the environment's, else the features'.
  double xmin = set.xmin, ymin = set.ymin, xmax = set.xmax, ymax = set.ymax;
  LONG type = 0;
  ComPtr<IEnvelope> extent;
  if (auto env = analysisEnvironment()) env->GetExtent(&type, extent.put());
  if (type == quorRasterEnvValue && extent) extent->QueryCoords(&xmin, &ymin, &xmax, &ymax);
  if (xy.empty()) return xmin <= xmax ? std::min(xmax - xmin, ymax - ymin) / 30.0 : 0.0;
  return GPZUFunc::PlanarDefaultRadius(xy, weights);
}

void GPZUKernelDensity::ReportDefaultRadius(double radius, IGeoDataset* features) {
  if (!errorReporter() || !messageSink()) return;
  char text[40];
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

HRESULT GPZUKernelDensity::Run() {
  ComPtr<IGeoDataset> input;
  ComPtr<IDataElement> output;
  Variant radius;
  HRESULT hr = ReadRadiusRun(&input, &output, &radius);
  if (FAILED(hr)) return hr;
  BString method, kind;
  GetBSTR(7, method.put());
  GetBSTR(6, kind.put());
  // The geodesic engine is not built on this platform: refused, never
  // approximated by the planar one.
  if (SameWord(method.get(), L"GEODESIC")) return E_NOTIMPL;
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
  if (SUCCEEDED(hr) && counts &&
      FAILED(GPZUFunc::KernelDensityPlanarPostProcess(result.get(), messageSink(), scale.vt == VT_R8 ? scale.dblVal : 1.0)))
    hr = E_FAIL;
  return Connect(hr, result, output.get());
}
