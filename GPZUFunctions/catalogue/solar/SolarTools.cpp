/*
 * Declares the parameter tables of three solar radiation tools and runs them through one shared
 * routine. Each tool pairs a catalogue row with a layout giving the record index of its settings,
 * so GPZUSolarTool::Run reads by layout and skips an entry of -1. The values go into a topography
 * and a solar settings object, the operator is called once, and its result array is matched to the
 * wanted outputs by place. Raster results are connected to their output elements, while points
 * results pass through temporary tables that become feature classes. The IsOutputStack overrides
 * tell from the parameter values whether an output will be a stack of rasters.
 */
#include "GPZUFunctions/catalogue/solar/SolarTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/vector_output.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/solar/solar_settings.h"
#include "platform/host/rasterops/types.h"
#include "platform/toolwright/constants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <filesystem>
#include <string>
#include <unistd.h>

using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using GPZUFunc::SolarKind;
using GPZUFunc::SolarLayout;
using quor::ComPtr;
using quor::host::As;
using namespace quor::raster;

namespace {

using GPZUFunc::WithDefault;

constexpr IID kTimeConfigurationKind = quor::MakeGuid("{C8D0FDED-9326-4276-899F-EBF9D86766DF}");
constexpr IID kFeatureLayerOrTableKind = quor::MakeGuid("{8210D3A5-AB1D-4038-A5EC-4B8EC02DEFD3}");

// Works on a copy of the record and fills in its place in the dialog and its dependencies. The
// mask has one bit for each record index it depends on, which is how IsOutputStack reads it: 0x90
// is bits 4 and 7, so the records at indexes 4 and 7.
constexpr ParamRecord At(ParamRecord r, double position, uint32_t dependencies = 0, uint32_t category = 0) {
  r.position = position;
  r.dependencies = dependencies;
  r.categoryId = category;
  return r;
}
// The surface stands first in all three tables, so Run and the constructor use index 0 for it and
// the layouts have no entry for it.
constexpr ParamRecord Surface() {
  return At(GPZUFunc::FeaturesRecord(L"in_surface_raster", 3129), 1.0);
}
constexpr ParamRecord Points(int32_t kind, double position) {
  return {L"in_points_feature_or_table", 3430, nullptr, 0, kind, VARIANT_TRUE,
          &quor::host::CLSID_GPFeatureLayerOrTableType, &kFeatureLayerOrTableKind, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, 0, position, 0};
}
constexpr ParamRecord RasterOut(const wchar_t* name, uint32_t label, int32_t kind, double position,
                                uint32_t dependencies = 0, uint32_t category = 0) {
  return {name, label, nullptr, 1, kind, VARIANT_TRUE, &GPZUFunc::CLSID_OutRasterType, &GPZUFunc::IID_OutRasterKind,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dependencies, position, category};
}
constexpr ParamRecord FeaturesOut(const wchar_t* name, uint32_t label, int32_t kind, double position,
                                  uint32_t category = 0) {
  ParamRecord r = GPZUFunc::FeatureOutputRecord(name, label, position, category);
  // FeatureOutputRecord takes no kind, so the type it chose is replaced afterwards.
  r.type = kind;
  return r;
}
constexpr ParamRecord Time(double position, uint32_t category = 0) {
  return {L"time_configuration", 3418, nullptr, 0, 1, VARIANT_TRUE, &GPZUFunc::CLSID_TimeConfigurationType,
          &kTimeConfigurationKind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, position, category};
}
constexpr ParamRecord Long(const wchar_t* name, uint32_t label, GPZUFunc::DefaultValueId def, double position,
                           uint32_t dependencies = 0, uint32_t category = 0) {
  return At(WithDefault(GPZUFunc::LongRecord(name, label, 1, true), &kDefaultValues[def]), position, dependencies,
            category);
}
// Takes a pointer rather than a default's id, unlike Long and Keyword, because the latitude has no
// default and passes null.
constexpr ParamRecord Double(const wchar_t* name, uint32_t label, const Variant* def, double position,
                             uint32_t dependencies = 0, uint32_t category = 0) {
  return At(WithDefault(GPZUFunc::DoubleRecord(name, label, 1, true), def), position, dependencies, category);
}
constexpr ParamRecord Keyword(const wchar_t* name, uint32_t label, GPZUFunc::DefaultValueId def, double position,
                              uint32_t dependencies = 0, uint32_t category = 0) {
  return At(GPZUFunc::KeywordRecord(name, label, &kDefaultValues[def]), position, dependencies, category);
}
constexpr ParamRecord Each(double position, uint32_t dependencies) {
  return At(GPZUFunc::BooleanRecord(L"each_interval", 3444, &kDefaultValues[GPZUFunc::dvFalse]), position,
            dependencies);
}

constexpr uint32_t kTopographic = 3429, kRadiation = 3419, kOptional = 3397, kSunmap = 3424, kSkymap = 3415;

// The order is binding: kAreaLayout and the dependency masks both refer to records by their index
// here, which is one less than the whole part of the position. The time configuration is index 4
// and each_interval index 7, hence 0x10 and 0x90. Inserting a record means renumbering the layout
// and the masks after it.
const ParamRecord kAreaRecords[] = {
    Surface(),
    RasterOut(L"out_global_radiation_raster", 3404, 0, 2.1, 0x90),
    Double(L"latitude", 3416, nullptr, 3.0, 0x1),
    Long(L"sky_size", 3417, GPZUFunc::dvLong200, 4.0),
    Time(5.0),
    Long(L"day_interval", 3425, GPZUFunc::dvLong14, 6.0, 0x10),
    Double(L"hour_interval", 3426, &kDefaultValues[GPZUFunc::dvDouble0_5], 7.0),
    Each(8.0, 0x10),
    Double(L"z_factor", 3342, &kDefaultValues[GPZUFunc::dvDouble1], 9.0, 0x1, kTopographic),
    Keyword(L"slope_aspect_input_type", 3432, GPZUFunc::dvFromDem, 10.0, 0, kTopographic),
    Long(L"calculation_directions", 3433, GPZUFunc::dvLong32, 11.0, 0, kTopographic),
    Long(L"zenith_divisions", 3420, GPZUFunc::dvLong8, 12.0, 0, kRadiation),
    Long(L"azimuth_divisions", 3421, GPZUFunc::dvLong8, 13.0, 0, kRadiation),
    Keyword(L"diffuse_model_type", 3422, GPZUFunc::dvUniformSky, 14.0, 0, kRadiation),
    Double(L"diffuse_proportion", 3423, &kDefaultValues[GPZUFunc::dvDouble0_3], 15.0, 0, kRadiation),
    Double(L"transmittivity", 3428, &kDefaultValues[GPZUFunc::dvDouble0_5], 16.0, 0, kRadiation),
    RasterOut(L"out_direct_radiation_raster", 3405, 1, 17.1, 0x90, kOptional),
    RasterOut(L"out_diffuse_radiation_raster", 3406, 1, 18.1, 0x90, kOptional),
    RasterOut(L"out_direct_duration_raster", 3407, 1, 19.1, 0x90, kOptional),
};

// With the points at index 1 and an output at index 2, the time configuration moves to index 6, so
// the masks that name it are 0x40 here. The slope and aspect input depends on the points instead,
// as 0x2.
const ParamRecord kPointsRecords[] = {
    Surface(),
    Points(0, 2.0),
    FeaturesOut(L"out_global_radiation_features", 3410, 0, 3.1),
    Double(L"height_offset", 3431, &kDefaultValues[GPZUFunc::dvDouble0], 4.0),
    Double(L"latitude", 3416, nullptr, 5.0, 0x1),
    Long(L"sky_size", 3417, GPZUFunc::dvLong200, 6.0),
    Time(7.0),
    Long(L"day_interval", 3425, GPZUFunc::dvLong14, 8.0, 0x40),
    Double(L"hour_interval", 3426, &kDefaultValues[GPZUFunc::dvDouble0_5], 9.0),
    Each(10.0, 0x40),
    Double(L"z_factor", 3342, &kDefaultValues[GPZUFunc::dvDouble1], 11.0, 0x1, kTopographic),
    Keyword(L"slope_aspect_input_type", 3445, GPZUFunc::dvFromDem, 12.0, 0x2, kTopographic),
    Long(L"calculation_directions", 3433, GPZUFunc::dvLong32, 13.0, 0, kTopographic),
    Long(L"zenith_divisions", 3420, GPZUFunc::dvLong8, 14.0, 0, kRadiation),
    Long(L"azimuth_divisions", 3421, GPZUFunc::dvLong8, 15.0, 0, kRadiation),
    Keyword(L"diffuse_model_type", 3422, GPZUFunc::dvUniformSky, 16.0, 0, kRadiation),
    Double(L"diffuse_proportion", 3423, &kDefaultValues[GPZUFunc::dvDouble0_3], 17.0, 0, kRadiation),
    Double(L"transmittivity", 3428, &kDefaultValues[GPZUFunc::dvDouble0_5], 18.0, 0, kRadiation),
    FeaturesOut(L"out_direct_radiation_features", 3411, 1, 19.1, kOptional),
    FeaturesOut(L"out_diffuse_radiation_features", 3412, 1, 20.1, kOptional),
    FeaturesOut(L"out_direct_duration_features", 3413, 1, 21.1, kOptional),
};

// The time configuration is index 7 here, so 0x80 marks what depends on it. The sun map has that
// single dependency, and IsOutputStack below fetches its value through it.
const ParamRecord kGraphicsRecords[] = {
    Surface(),
    RasterOut(L"out_viewshed_raster", 3414, 0, 2.1),
    Points(1, 3.0),
    Long(L"sky_size", 3417, GPZUFunc::dvLong200, 4.0),
    Double(L"height_offset", 3431, &kDefaultValues[GPZUFunc::dvDouble0], 5.0),
    Long(L"calculation_directions", 3433, GPZUFunc::dvLong32, 6.0),
    Double(L"latitude", 3416, nullptr, 7.0, 0x1, kSunmap),
    Time(8.0, kSunmap),
    Long(L"day_interval", 3425, GPZUFunc::dvLong14, 9.0, 0x80, kSunmap),
    Double(L"hour_interval", 3426, &kDefaultValues[GPZUFunc::dvDouble0_5], 10.0, 0, kSunmap),
    RasterOut(L"out_sunmap_raster", 3408, 1, 11.1, 0x80, kSunmap),
    Long(L"zenith_divisions", 3420, GPZUFunc::dvLong8, 12.0, 0, kSkymap),
    Long(L"azimuth_divisions", 3421, GPZUFunc::dvLong8, 13.0, 0, kSkymap),
    RasterOut(L"out_skymap_raster", 3409, 1, 14.1, 0, kSkymap),
};

// The rows defined here are the k...Row constants that the constructors at the end pass on to the
// shared base class.
GPZU_CATALOGUE_ROW(AreaSolarRadiation, "{B754DCDA-3883-43B5-9105-B9E23C6E415E}", 1, kAreaRecords, Library);
GPZU_CATALOGUE_ROW(PointsSolarRadiation, "{38018CC4-2731-44E1-9B32-08848D682771}", 1, kPointsRecords, Library);
GPZU_CATALOGUE_ROW(SolarRadiationGraphics, "{11554D12-C5E9-4B1B-8D73-012E99BDD0D0}", 1, kGraphicsRecords, Library);

//                                  points hOff lat sky time day hour each z  sa dirs zen azi dm  dp  tr   outputs by place
constexpr SolarLayout kAreaLayout{SolarKind::Area, -1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                  {1, 16, 17, 18, -1, -1, -1}};
// The last list is indexed by operator place and holds record indexes: place 0 (global) is record
// 2, and places 1 to 3 are records 18 to 20. The tool keeps a reference to its layout, so a layout
// has to outlive the tool, as these constants do.
constexpr SolarLayout kPointsLayout{SolarKind::Points, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                    {2, 18, 19, 20, -1, -1, -1}};
// The viewshed is record 1 but operator place 6, and the radiation places are -1 since this tool
// makes none of them. The settings at -1 are not read, and Run passes fixed values for some of
// them.
constexpr SolarLayout kGraphicsLayout{SolarKind::Graphics, 2, 4, 6, 3, 7, 8, 9, -1, -1, -1, 5, 11, 12, -1, -1, -1,
                                      {-1, -1, -1, -1, 10, 13, 1}};

// The lower bound of each numeric record (and its upper one, when it has one).
struct Bounds {
  int32_t index;
  double lower;
  double upper;  // NaN: none
};

// SetNumericDomain has to come first, because the upper bound is then put on the domain object
// found in the record.
void SetBounds(GPZUSolarTool& tool, std::initializer_list<Bounds> bounds) {
  for (const Bounds& b : bounds) {
    ParamRecord* r = &tool.records()[b.index];
    tool.SetNumericDomain(r, VARIANT_FALSE, b.lower, VARIANT_TRUE);
    if (!std::isnan(b.upper))
      if (auto d = As<IGPNumericDomain>(r->domain)) d->SetUpperBound(b.upper, VARIANT_TRUE);
  }
}

// Has to be tested with std::isnan, since NaN compares unequal even to itself.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// A temporary ".txt" name beginning with prefix in folder; the file is
// made (empty) so that no other run takes the name.
std::string TempTextName(const std::string& folder, const char* prefix) {
  std::string pattern = (folder.empty() ? std::string(".") : folder) + "/" + prefix + "XXXXXX.txt";
  // The 4 is the length of ".txt", which mkstemps leaves in place while it replaces the six X
  // characters before it in the buffer. The name is therefore read back from pattern, and the
  // caller has to delete the file. An empty string reports failure.
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

// A null pointer and text that can't be converted both give an empty string, so callers test for
// emptiness alone.
std::string Utf8(const wchar_t* w) { return quor::WideToUtf8(std::wstring_view(w ? w : L"")).value_or(""); }

// Empty for a null element as well as for one without a path, which lets Run use it to tell
// whether a points output was given.
std::string CatalogPath(IDataElement* e) {
  BString p;
  if (e) e->get_CatalogPath(p.put());
  return p.get() ? Utf8(p.get()) : std::string();
}

}  // namespace

// ---- time configuration and stacking

namespace SolarRadiation {

// Returns a number rather than a bool because callers add it to the length of the year. 2024 and
// 2000 give 1, 1900 and 2023 give 0.
int32_t IsLeapYear(int32_t y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0; }

HRESULT ConvertTimeConfigurationValue(IUnknown* value, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The type is checked before emptiness, so a value of another type is an error even when it is
  // empty.
  auto kind = As<ITimeConfigurationKind>(value);
  if (!kind) return E_FAIL;
  VARIANT_BOOL empty = VARIANT_TRUE;  // a failing call counts as empty
  // A value that doesn't offer IGPValue leaves the flag set and also ends as S_OK with a null
  // result.
  if (auto v = As<IGPValue>(value)) v->IsEmpty(&empty);
  if (empty == VARIANT_TRUE) return S_OK;
  auto t = As<ITimeConfiguration>(value);
  if (!t) return E_FAIL;
  return t->get_Configuration(out);
}

HRESULT ConvertTimeConfiguration(int32_t index, IArray* parameters, IUnknown** out) {
  if (!parameters || !out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> element;
  parameters->get_Element(index, element.put());
  ComPtr<IGPUtilities> utilities;
  ComPtr<IGPValue> value;
  // The array element may be a parameter or wrapper rather than the value itself, so it is
  // unpacked before the shared conversion decides the outcome.
  if (SUCCEEDED(quor::host::CreateByClass(quor::host::CLSID_GPUtilities, &utilities)) && element)
    utilities->UnpackGPValue(element.get(), value.put());
  return ConvertTimeConfigurationValue(value.get(), out);
}

// Days are numbers within the year, and 172 and 356 bound the two stretches tested. Days 200 to
// 300 pass at the first test, and 10 to 100 pass at the last one. Days 100 to 200 fail both, since
// they run across 172.
bool SunMapIsOneRaster(int32_t year, int32_t first, int32_t last) {
  const int32_t leap = IsLeapYear(year);
  const int32_t leapEnd = last < first ? IsLeapYear(year + 1) : leap;
  if (172 <= first && first <= last && last <= 356) return true;
  // A day from 365 on is counted back into the next year, so that a period starting at the year's
  // end can meet the last test. In 2023, days 365 to 60 become 0 to 60 and give one raster.
  if (first >= 365) first = first - 365 - leap;
  if (last >= 365) last = last - 365 - leapEnd;
  return first < last && last <= 172;
}

}  // namespace SolarRadiation

// ---- the shared run

GPZUSolarTool::GPZUSolarTool(const GPZUFunc::CatalogueRow& row, const SolarLayout& layout, IUnknown* outer)
    : GPZUCatalogueTool(row, outer), layout_(layout) {
  // A differing count means the records were not set up as the row describes, so the indexes of
  // the layout can't be relied on and no domain is set.
  if (recordCount() != row.recordCount) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  const SolarLayout& l = layout;
  // In record order: the latitude, the sky size, the intervals, the z
  // factor, the directions, the divisions, the proportion and transmittivity.
  std::vector<Bounds> b;
  if (l.heightOffset >= 0) b.push_back({l.heightOffset, 0.0, kNone});
  b.push_back({l.latitude, -90.0, 90.0});
  b.push_back({l.skySize, 100.0, 10000.0});
  b.push_back({l.dayInterval, 1.0, kNone});
  b.push_back({l.hourInterval, 0.0, kNone});
  if (l.zFactor >= 0) b.push_back({l.zFactor, 0.0, kNone});
  b.push_back({l.directions, 8.0, 360.0});
  b.push_back({l.zenith, 1.0, kNone});
  b.push_back({l.azimuth, 0.0, kNone});
  if (l.proportion >= 0) b.push_back({l.proportion, 0.0, 1.0});
  if (l.transmittivity >= 0) b.push_back({l.transmittivity, 0.0, 1.0});
  // The pushes above follow one fixed sequence, but the tools order their records differently. The
  // graphics push 4, 6, 3, 8, 9, 5, 11, 12 and the sort turns that into 3, 4, 5, 6, 8, 9, 11, 12.
  std::sort(b.begin(), b.end(), [](const Bounds& x, const Bounds& y) { return x.index < y.index; });
  for (const Bounds& x : b) SetBounds(*this, {x});
}

HRESULT GPZUSolarTool::Run() {
  const SolarLayout& l = layout_;
  HRESULT hr = S_OK;
  auto surface = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;

  // These values stand when the layout has no such parameter or when a read leaves its variable
  // alone, as the results of the reads below are not checked. They repeat the defaults of the
  // records, except for the latitude, whose record has none.
  double latitude = 45.0, hourInterval = 0.5, zFactor = 1.0, proportion = 0.3, transmittivity = 0.5, offset = 0.0;
  int32_t skySize = 200, dayInterval = 14, slopeAspect = 1, directions = 32, zenith = 8, azimuth = 8, model = 1;
  VARIANT_BOOL each = VARIANT_FALSE;
  ComPtr<IUnknown> points, period;
  std::array<ComPtr<IDataElement>, 7> outputs;
  // Reads in the order of the parameter indexes; only the surface's ends the run.
  if (l.points >= 0) {
    ComPtr<IUnknown> value;
    GetParamValueUnknown(l.points, value.put());
    const std::string path = GPZUFunc::Utf8PathOf(value.get());
    ComPtr<IFeatureClass> fc;
    // If the path is empty or doesn't open as a feature class, points stays null and the run goes
    // on without them.
    if (!path.empty() && SUCCEEDED(quor::data::OpenFeatureClass(path, fc.put())) && fc) points = fc.get();
  }
  // From here on a null entry in outputs means that the place is not wanted, and each later loop
  // over the places skips it.
  for (size_t place = 0; place < 7; ++place) {
    const int32_t i = l.outputs[place];
    if (i < 0) continue;
    ComPtr<IDataElement> e;
    if (l.kind == SolarKind::Points) {
      e = OutputElement(i);
      if (CatalogPath(e.get()).empty()) e = nullptr;
    } else {
      e = WantedOutput(i);
    }
    outputs[place] = e;
  }
  if (l.heightOffset >= 0) GetDouble(l.heightOffset, &offset);
  GetDouble(l.latitude, &latitude);
  GetLongWithDefault(l.skySize, &skySize);
  {
    ComPtr<IUnknown> value;
    GetParamValueUnknown(l.time, value.put());
    // The period stays null for an empty value and for one of another type, and is handed to the
    // solar settings like that.
    SolarRadiation::ConvertTimeConfigurationValue(value.get(), period.put());
  }
  GetLongWithDefault(l.dayInterval, &dayInterval);
  GetDouble(l.hourInterval, &hourInterval);
  if (l.each >= 0) GetBool(l.each, &each);
  if (l.zFactor >= 0) GetDouble(l.zFactor, &zFactor);
  if (l.slopeAspect >= 0) GetSlopeAspectInputType(l.slopeAspect, &slopeAspect);
  GetLongWithDefault(l.directions, &directions);
  GetLongWithDefault(l.zenith, &zenith);
  GetLongWithDefault(l.azimuth, &azimuth);
  if (l.diffuseModel >= 0) GetDiffuseModelType(l.diffuseModel, &model);
  if (l.proportion >= 0) GetDouble(l.proportion, &proportion);
  if (l.transmittivity >= 0) GetDouble(l.transmittivity, &transmittivity);

  ComPtr<ITopographySettings> topo;
  hr = quor::host::CreateByClass(CLSID_TopographySettings, &topo);
  if (FAILED(hr)) return hr;
  if (l.kind == SolarKind::Area) {
    Variant none1, none2;
    topo->SetSurface(1, &none1, &none2);
    topo->put_ZFactor(zFactor);
    topo->put_SlopeAspectInputType(slopeAspect);
  } else {
    Variant height(offset);
    // A plain VARIANT that borrows the pointer: no reference is added and it is never cleared, so
    // points has to stay alive across SetSurface. Without points it remains VT_EMPTY.
    VARIANT holder;
    VariantInit(&holder);
    if (points) {
      holder.vt = VT_UNKNOWN;
      holder.punkVal = points.get();
    }
    topo->SetSurface(2, &height, &holder);
    if (l.kind == SolarKind::Points) topo->put_ZFactor(zFactor);
    // The graphics have no z factor and no slope and aspect input, so the first is left as the
    // settings object has it and the second is fixed at 2.
    topo->put_SlopeAspectInputType(l.kind == SolarKind::Graphics ? 2 : slopeAspect);
  }
  topo->put_CalculationDirections(directions);

  ComPtr<ISolarSettings> solar;
  hr = quor::host::CreateByClass(CLSID_SolarSettings, &solar);
  if (FAILED(hr)) return hr;
  const bool graphics = l.kind == SolarKind::Graphics;
  solar->putref_TimeConfiguration(period.get());
  solar->put_Latitude(latitude);
  solar->put_SkySize(skySize);
  if (!graphics) solar->put_EachInterval(each);
  solar->put_ZenithDivisions(zenith);
  solar->put_AzimuthDivisions(azimuth);
  // The graphics tool has no parameters for the diffuse model, the proportion or the
  // transmittivity, so fixed values equal to the initial ones above are passed.
  solar->put_DiffuseModelType(graphics ? 1 : model);
  solar->put_DiffuseProportion(graphics ? 0.3 : proportion);
  solar->put_TransmittivityModel(1);
  solar->put_DayInterval(dayInterval);
  solar->put_HourInterval(hourInterval);
  solar->put_Transmittivity(graphics ? 0.5 : transmittivity);

  ComPtr<ISolarRadiationOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterSolarRadiationOp, &op);
  if (FAILED(hr)) return hr;
  // Names in the order the places are handed over: radiation outputs by
  // place, the graphics' sun map, sky map, then viewshed.
  static constexpr size_t kRadiationOrder[] = {0, 1, 2, 3};
  static constexpr size_t kGraphicsOrder[] = {4, 5, 6};
  std::span<const size_t> order = graphics ? std::span<const size_t>(kGraphicsOrder) : std::span<const size_t>(kRadiationOrder);
  std::array<IUnknown*, 4> named{};
  size_t count = 0;
  // Wanted outputs are packed to the front without gaps, unlike the path arguments further down,
  // which keep their places. With global and duration alone, named[0] is global, named[1] is
  // duration and the other two are null. The pointers are borrowed from outputs.
  for (size_t place : order)
    if (outputs[place]) named[count++] = outputs[place].get();
  SendOutputNamesToOp(op.get(), named[0], named[1], named[2], named[3]);
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  HandThreadCount(op.get());

  // The points results go to temporary tables beside their outputs, removed
  // again whatever the run's end.
  std::array<std::string, 7> paths;
  // The destructor covers each early return below. It uses the error_code form of remove so that a
  // file already gone raises no exception during cleanup. The result objects are declared later
  // and so are released before the files are deleted.
  struct Temporaries {
    std::vector<std::string> files;
    ~Temporaries() {
      for (const std::string& f : files) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
      }
    }
  } temporaries;
  // Indexed by place, and four are enough: the points layout has -1 at places 4 to 6, so the loop
  // skips those before it gets to a prefix.
  static constexpr const char* kPrefixes[] = {"rdglb", "rddir", "rddif", "rddur"};
  for (size_t place = 0; place < 7; ++place) {
    if (!outputs[place]) continue;
    const std::string path = CatalogPath(outputs[place].get());
    if (l.kind != SolarKind::Points) {
      paths[place] = path;
      continue;
    }
    // Beside the file the output is written in: a layer's package is no folder.
    quor::data::VectorTarget target;
    // If the path can't be resolved to a file, the output path itself decides the folder.
    const std::string written =
        SUCCEEDED(quor::data::ResolveVectorOutput(path, false, &target)) ? target.file : path;
    BString folder;
    GetDefaultOutputWorkspace(quor::Utf8ToWide(written).value_or(L"").c_str(), folder.put());
    paths[place] = TempTextName(folder.get() ? Utf8(folder.get()) : std::string(), kPrefixes[place]);
    if (paths[place].empty()) return E_FAIL;
    // Recorded as soon as the file exists, so that a failure at a later place still removes the
    // ones already made.
    temporaries.files.push_back(paths[place]);
  }
  std::array<BString, 7> names;
  // Unwanted places keep an empty path, so the operator's seven name arguments stay aligned with
  // the places. The BStrings own the text and have to live until the call returns.
  for (size_t i = 0; i < 7; ++i) names[i] = BString(quor::Utf8ToWide(paths[i]).value_or(L"").c_str());

  ComPtr<IUnknown> result;
  hr = op->SolarRadiation(As<IGeoDataset>(surface.get()).get(), topo.get(), solar.get(), names[0].get(),
                          names[1].get(), names[2].get(), names[3].get(), names[4].get(), names[5].get(),
                          names[6].get(), result.put());
  if (FAILED(hr)) return hr;
  if (!result) return E_FAIL;
  // S_FALSE counts as success, so the graphics run adds a warning and still delivers its outputs.
  if (hr == S_FALSE && graphics) {
    if (auto service = messageService())
      service->AddMessage(quorGPMessageTypeWarning, 10483, messageSink());
  }

  auto items = As<IArray>(result.get());
  if (!items) return E_FAIL;
  std::array<ComPtr<IUnknown>, 7> found;
  // All wanted results are fetched and type-checked before the first one is connected or written,
  // so a missing item ends the run with no output touched by the loop below.
  for (size_t place = 0; place < 7; ++place) {
    if (!outputs[place]) continue;
    ComPtr<IUnknown> item;
    items->get_Element(static_cast<int32_t>(place), item.put());
    if (!item) return E_FAIL;
    if (l.kind == SolarKind::Points ? !As<ISolarPointsTable>(item.get()) : !As<IRasterDataset>(item.get()))
      return E_FAIL;
    found[place] = item;
  }

  // Only the order of connecting differs from that of the names: the viewshed comes before the sun
  // map and the sky map.
  static constexpr size_t kViewshedFirst[] = {6, 4, 5};
  std::span<const size_t> connect = graphics ? std::span<const size_t>(kViewshedFirst) : std::span<const size_t>(kRadiationOrder);
  // Clears an S_FALSE left by the operator. The points branch never assigns hr, so the earlier
  // value would otherwise be returned.
  hr = S_OK;
  for (size_t place : connect) {
    if (!outputs[place]) continue;
    if (l.kind == SolarKind::Points) {
      auto table = As<ISolarPointsTable>(found[place].get());
      BString path, wkt;
      table->get_TablePath(path.put());
      table->get_Wkt(wkt.put());
      // WriteSolarPointFeatures reports failure by throwing OpError, which is turned here into a
      // message and an HRESULT so that it doesn't leave Run. The temporary table is still there at
      // this point, as it is removed when Run ends.
      try {
        WriteSolarPointFeatures(Utf8(path.get()), CatalogPath(outputs[place].get()), Utf8(wkt.get()));
      } catch (const OpError& e) {
        if (auto sink = messageSink()) sink->AddError(10462, BString(quor::FromUtf8Lossy(e.what()).c_str()));
        return e.hr();
      }
    } else {
      hr = ConnectOutRDSToDERDS(found[place].get(), outputs[place].get());
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

// ---- area

GPZUAreaSolarRadiation::GPZUAreaSolarRadiation(IUnknown* outer)
    : GPZUSolarTool(kAreaSolarRadiationRow, kAreaLayout, outer) {}

// Goes through the records the output depends on in index order, so with mask 0x90 the time
// configuration (4) is asked before each_interval (7). A time configuration of kind 1 means a
// stack at once, whatever the flag says; for other kinds the flag decides. S_FALSE means that
// nothing decided, and *stack is then left as the caller had it.
HRESULT GPZUAreaSolarRadiation::IsOutputStack(int32_t index, IArray* values, VARIANT_BOOL* stack) {
  if (!stack) return E_POINTER;
  if (!records() || index < 0 || index >= recordCount()) return S_FALSE;
  const uint32_t label = records()[index].labelId;
  if (label < 3404 || label > 3407) return S_FALSE;
  const uint32_t mask = records()[index].dependencies;
  for (int32_t i = 0; i < 32; ++i) {
    // The index is also checked against the record count, so a mask bit beyond the table is
    // ignored. Values that are missing, empty or unreadable are passed over in the same way and
    // leave the decision to the next dependency.
    if (!(mask & (1u << i)) || i >= recordCount() || !values) continue;
    ComPtr<IUnknown> element;
    values->get_Element(i, element.put());
    ComPtr<IGPValue> value;
    if (!element || FAILED(GetGPValue(element.get(), value.put())) || !value) continue;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(value->IsEmpty(&empty)) || empty != VARIANT_FALSE) continue;
    if (records()[i].labelId == 3418) {
      int32_t kind = 0;
      auto k = As<ITimeConfigurationKind>(value.get());
      if (k && SUCCEEDED(k->get_Kind(&kind)) && kind == 1) {
        *stack = VARIANT_TRUE;
        return S_OK;
      }
    } else if (records()[i].labelId == 3444) {
      if (quor::host::ValueKind(value.get()) != quorGPValueBoolean) continue;
      bool b = false;
      quor::host::ValueVariant(value.get()).ToBool(&b);
      *stack = b ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  return S_FALSE;
}

// ---- points

GPZUPointsSolarRadiation::GPZUPointsSolarRadiation(IUnknown* outer)
    : GPZUSolarTool(kPointsSolarRadiationRow, kPointsLayout, outer) {}

// ---- graphics

GPZUSolarRadiationGraphics::GPZUSolarRadiationGraphics(IUnknown* outer)
    : GPZUSolarTool(kSolarRadiationGraphicsRow, kGraphicsLayout, outer) {}

// *stack is set to true before anything is examined, so the paths that return without changing it,
// failures included, report a stack. The viewshed relies on this, as does a sun map with a time
// configuration of kind 4.
HRESULT GPZUSolarRadiationGraphics::IsOutputStack(int32_t index, IArray* values, VARIANT_BOOL* stack) {
  if (!stack) return E_POINTER;
  *stack = VARIANT_TRUE;
  if (!records() || index < 0 || index >= recordCount()) return S_FALSE;
  const uint32_t label = records()[index].labelId;
  if (label == 3414) return S_OK;
  if (label != 3408) return S_FALSE;
  ComPtr<IGPValue> value;
  // Without a usable time configuration the sun map can't be judged, so this is E_FAIL rather than
  // the S_FALSE given for outputs not handled here.
  if (!GetSingleDependValue(index, values, value.put()) || !value) return E_FAIL;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(value->IsEmpty(&empty)) || empty != VARIANT_FALSE) return E_FAIL;
  auto k = As<ITimeConfigurationKind>(value.get());
  if (!k) return S_FALSE;
  int32_t kind = 0;
  k->get_Kind(&kind);
  // Kinds 1 and 2 give a single sun map, although kind 1 is the one that makes the area tool's
  // outputs stacks.
  if (kind == 1 || kind == 2) {
    *stack = VARIANT_FALSE;
    return S_OK;
  }
  if (kind == 4) return S_OK;
  if (kind != 3) return S_FALSE;
  int32_t year = 0, first = 0, last = 0;
  // For kind 3 the range of days decides. If the days can't be had they stay 0,
  // SunMapIsOneRaster(0, 0, 0) is false, and the answer remains a stack.
  if (auto t = As<ITimeConfiguration>(value.get())) t->GetDays(&year, &first, &last);
  if (SolarRadiation::SunMapIsOneRaster(year, first, last)) *stack = VARIANT_FALSE;
  return S_OK;
}
