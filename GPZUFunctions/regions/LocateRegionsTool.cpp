/*
 * Declares the parameters of the region locating tool, checks them while they are edited, and
 * turns them into the settings of a run. ValidateSpecial handles one parameter at a time and keeps
 * what it learns in members: the input's area and cell count, the map unit, the chosen units and
 * whether the total area was typed. Execute reads the parameters again, converts areas and
 * distances to map units with those members, resolves AUTO choices and calls Run. Unit code 0
 * stands for an unknown unit throughout, and MapAreaPer and MapLengthPer are the shared route from
 * user units to map units.
 */
#include "GPZUFunctions/regions/LocateRegionsTool.h"

#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/regions/PixelHelpers.h"
#include "GPZUFunctions/regions/RegionUnits.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/feature_raster.h"
#include "platform/toolwright/constants.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cwchar>
#include <filesystem>
#include <new>
#include <numbers>

namespace {

using quor::ComPtr;
using quor::host::As;
using namespace regions;

constexpr CLSID kLocateRegionsClsid = quor::MakeGuid("{93AA244D-A419-48B4-97D1-1AF962EFF35F}");
constexpr IID kDERasterDatasetKind = quor::MakeGuid("{4A4A7C1E-7133-456B-85CF-47724861D8A3}");
constexpr IID kLongKind = quor::MakeGuid("{EAC01FC1-A5F1-4AAB-83A6-C14A12AA3AD7}");

// These values index both kRecords and the value arrays passed to validation, so a new parameter
// needs its enum entry and its table row at the same place.
enum : int32_t {
  kInRaster = 0, kOutRaster, kTotalArea, kAreaUnits, kNumberOfRegions, kRegionShape, kOrientation, kTradeoff,
  kEvaluation, kMinimumArea, kMaximumArea, kMinimumDistance, kMaximumDistance, kDistanceUnits, kExisting,
  kNeighbors, kNoIslands, kSeeds, kResolution, kSelection, kCount
};

// The records hold pointers to these defaults, and TextOf reads them later, so they must live as
// long as the table.
const Variant kSquareMapUnits(L"SQUARE_MAP_UNITS");
const Variant kOne(static_cast<int32_t>(1));
const Variant kCircle(L"CIRCLE");
const Variant kZero(0.0);
const Variant kFifty(50.0);
const Variant kHighestAverage(L"HIGHEST_AVERAGE_VALUE");
const Variant kMapUnits(L"MAP_UNITS");
const Variant kEight(L"EIGHT");
const Variant kTrue(true);
const Variant kAuto(L"AUTO");

constexpr uint32_t kGrowthCategory = 3533;

constexpr GPZUFunc::ParamRecord Dataset(const wchar_t* name, uint32_t label, int32_t use, double pos) {
  return {name, label, nullptr, 0, use, VARIANT_TRUE, &quor::host::CLSID_GPCompositeInputType,
          &uuidof<IGPCompositeDataType>(), &quor::host::CLSID_GPGeoDataDomain, &uuidof<IGPCompositeDomain>(),
          nullptr, nullptr, nullptr, nullptr, 0, pos, 0};
}
// Builds a numeric parameter: whole selects the long type in place of double, and a null def
// leaves the parameter without a default.
constexpr GPZUFunc::ParamRecord Number(const wchar_t* name, uint32_t label, const Variant* def, double pos,
                                       bool whole = false, uint32_t deps = 0) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, whole ? &quor::host::CLSID_GPLongType
                                                          : &quor::host::CLSID_GPDoubleType,
          whole ? &kLongKind : &GPZUFunc::IID_DoubleKind, &quor::host::CLSID_GPNumericDomain,
          &uuidof<IGPNumericDomain>(), def, nullptr, nullptr, nullptr, deps, pos, 0};
}
constexpr GPZUFunc::ParamRecord Keyword(const wchar_t* name, uint32_t label, const Variant* def, double pos,
                                        uint32_t category = 0) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPStringType, &GPZUFunc::kKeywordKind,
          &quor::host::CLSID_GPCodedValueDomain, &uuidof<IGPCodedValueDomain>(), def, nullptr, nullptr, nullptr,
          0, pos, category};
}

// Row order must follow the enum, since records_ is indexed by it. The fractional positions are a
// separate ordering: total_area is third here but has position 1.5, ahead of out_raster at 3.0.
const GPZUFunc::ParamRecord kRecords[kCount] = {
    Dataset(L"in_raster", 3129, 0, 1.0),
    {L"out_raster", 3232, nullptr, 1, 0, VARIANT_TRUE, &quor::host::CLSID_DERasterDatasetType, &kDERasterDatasetKind,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 3.0, 0},
    Number(L"total_area", 3518, nullptr, 1.5, false, 1u << kOutRaster),
    Keyword(L"area_units", 3519, &kSquareMapUnits, 2.0),
    Number(L"number_of_regions", 3520, &kOne, 4.0, true),
    Keyword(L"region_shape", 3517, &kCircle, 6.0),
    Number(L"region_orientation", 3530, &kZero, 6.0),
    Number(L"shape_tradeoff", 3523, &kFifty, 7.0),
    Keyword(L"evaluation_method", 3524, &kHighestAverage, 8.0),
    Number(L"minimum_area", 3525, nullptr, 9.0),
    Number(L"maximum_area", 3526, nullptr, 10.0),
    Number(L"minimum_distance", 3521, nullptr, 13.0),
    Number(L"maximum_distance", 3522, nullptr, 14.0),
    Keyword(L"distance_units", 3527, &kMapUnits, 15.0),
    Dataset(L"in_existing_regions", 3534, 1, 18.0),
    Keyword(L"number_of_neighbors", 3528, &kEight, 11.0, kGrowthCategory),
    {L"no_islands", 3529, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPBooleanType, &GPZUFunc::kBooleanKind,
     &quor::host::CLSID_GPCodedValueDomain, &uuidof<IGPCodedValueDomain>(), &kTrue, nullptr, nullptr, nullptr, 0,
     12.0, kGrowthCategory},
    Keyword(L"region_seeds", 3531, &kAuto, 16.0, kGrowthCategory),
    Keyword(L"region_resolution", 3532, &kAuto, 17.0, kGrowthCategory),
    Keyword(L"selection_method", 3535, &kAuto, 19.0, kGrowthCategory),
};

// Ignores case, so a keyword typed in lower case matches as well.
bool Is(const BString& text, const wchar_t* keyword) { return String(text.c_str()).CompareNoCase(keyword) == 0; }

}  // namespace

GPZULocateRegions::GPZULocateRegions(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_LocateRegions), kGPZUToolGuid, 1, nullptr);
  GPZUFuncBase::SetParamRecords(kCount, kRecords);
  // The domains below are attached to the records, so nothing can be set up without them.
  if (!records_) return;
  if (FAILED(SetRasterDomain(&records_[kInRaster], VARIANT_FALSE, VARIANT_FALSE))) return;
  for (int32_t i : {kOrientation, kMinimumDistance, kMaximumDistance})
    SetNumericDomain(&records_[i], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  // The loop above gives orientation only its lower bound of 0; this closes the range at 360
  // degrees.
  if (auto d = As<IGPNumericDomain>(records_[kOrientation].domain)) d->SetUpperBound(360.0, VARIANT_TRUE);
  // Only the lower bound is set here; the limit of 100 is enforced in ValidateSpecial.
  SetNumericDomain(&records_[kTradeoff], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  // Existing regions come as rasters or as features.
  SetGeoDataDomain(&records_[kExisting], VARIANT_TRUE, VARIANT_TRUE);
}

GPZULocateRegions::~GPZULocateRegions() = default;

HRESULT GPZULocateRegions::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kLocateRegionsClsid;
  return S_OK;
}

// ---------------------------------------------------------------- messages

void GPZULocateRegions::Post(int32_t code, const wchar_t* argument) {
  if (!messageSink() || !errorReporter()) return;
  BString text;
  errorReporter()->GetMessageText(code, text.put());
  String s = String(text.c_str());
  const size_t at = s.Find(L"%s");
  // Replaces just the first %s, skipping its two characters; a message without one is posted
  // unchanged.
  if (at != String::npos) s = s.Left(at) + String(argument) + s.Mid(at + 2);
  errorReporter()->AddTextMessage(quorGPMessageTypeInformative, code, BString(s.c_str()), messageSink());
}

void GPZULocateRegions::Warn(const wchar_t* text, IGPMessages* messages) {
  if (errorReporter()) errorReporter()->AddTextMessage(quorGPMessageTypeWarning, 0, BString(text), messages);
}

void GPZULocateRegions::Fail(int32_t code, IGPMessages* messages) {
  if (errorReporter()) errorReporter()->AddMessage(quorGPMessageTypeError, code, messages);
}

// ---------------------------------------------------------------- values

BString GPZULocateRegions::TextOf(IArray* values, int32_t index) {
  ComPtr<IGPValue> v;
  UnpackGPValue(values, index, nullptr, v.put());
  if (v && !GPZUFunc::IsEmptyValue(v.get())) return BString(quor::host::ValueText(v.get()).c_str());
  const Variant* def = records_ ? records_[index].defaultValue : nullptr;
  return BString(def && def->vt == VT_BSTR ? def->bstrVal : L"");
}

// Returns false and leaves out untouched when the value is blank or does not start with a number,
// so callers can preset the result they want in that case.
bool GPZULocateRegions::ValueOf(IArray* values, int32_t index, double* out) {
  ComPtr<IGPValue> v;
  UnpackGPValue(values, index, nullptr, v.put());
  if (!v || GPZUFunc::IsEmptyValue(v.get())) return false;
  const String text = quor::host::ValueText(v.get());
  wchar_t* end = nullptr;
  const double d = std::wcstod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  *out = d;
  return true;
}

void GPZULocateRegions::SetDouble(IArray* values, int32_t index, double v) {
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  if (!value) return;
  wchar_t text[64];
  // Seventeen significant digits bring a double back unchanged from its text. ValidateSpecial
  // relies on this when it compares the total area with lastTotalArea.
  std::swprintf(text, 64, L"%.17g", v);
  value->SetAsText(BString(text));
  GPZUFunc::StoreParamValue(*this, value.get(), values, index);
  // Clears the altered flag, since this value was written by the tool rather than entered.
  ClearParameterAltered(values, index);
}

void GPZULocateRegions::SetText(IArray* values, int32_t index, const wchar_t* text) {
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  if (!value) return;
  value->SetAsText(BString(text));
  GPZUFunc::StoreParamValue(*this, value.get(), values, index);
}

void GPZULocateRegions::Enable(IArray* values, int32_t index, bool on) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(index, e.put()))) return;
  if (auto p = As<IGPParameterEdit>(e.get())) p->put_Enabled(on ? VARIANT_TRUE : VARIANT_FALSE);
}

// Measures the input as the analysis environment would have it. S_OK means the description is
// filled in; S_FALSE covers a blank value or one that cannot be opened as a raster, and
// E_INVALIDARG a raster without a spatial reference. The description is reset first, so fields not
// reached stay at their defaults.
HRESULT GPZULocateRegions::DescribeInput(IGPValue* value, InputDescription* d) {
  *d = InputDescription{};
  if (!value || GPZUFunc::IsEmptyValue(value)) return S_FALSE;
  auto path = quor::WideToUtf8(quor::host::ValueText(value).c_str());
  if (!path) return S_FALSE;
  ComPtr<IRasterDataset> dataset;
  if (FAILED(quor::data::OpenRasterDataset(*path, false, dataset.put()))) return S_FALSE;
  ComPtr<IRaster> raster;
  if (FAILED(dataset->CreateDefaultRaster(raster.put())) || !raster) return S_FALSE;
  // Has to precede the reads of extent and cell size, so that they reflect the environment's
  // settings.
  if (analysisEnvironment()) GEOUTIL_MatchRasterPropsToSettings(raster.get(), analysisEnvironment(), true);
  auto props = As<IRasterProps>(raster.get());
  if (!props) return S_FALSE;
  ComPtr<IEnvelope> extent;
  ComPtr<IPnt> cell;
  ComPtr<ISpatialReference> sr;
  props->get_Extent(extent.put());
  props->get_MeanCellSize(cell.put());
  props->get_SpatialReference(sr.put());
  if (!extent || !cell) return S_FALSE;
  if (!sr) return E_INVALIDARG;
  extent->get_Width(&d->width);
  extent->get_Height(&d->height);
  d->area = d->width * d->height;
  cell->get_X(&d->cellSize);
  d->unit = GPZUFunc::LinearUnitFromSpatialReference(sr.get());
  // In a geographic system, width times height is in square degrees. The ellipsoid supplies the
  // area on the ground and the length of a degree, from which ValidateInput derives its conversion
  // factors.
  if (quor::data::KindOf(sr.get()) == quor::data::SpatialReferenceKind::Geographic)
    if (const OGRSpatialReference* o = quor::data::OgrOf(sr.get())) {
      OGRErr ea = OGRERR_NONE, eb = OGRERR_NONE;
      const double a = o->GetSemiMajor(&ea), b = o->GetSemiMinor(&eb);
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      extent->QueryCoords(&x0, &y0, &x1, &y1);
      // Without both axes, groundArea and metresPerDegree keep their defaults, and ValidateInput
      // sets a conversion factor to 0 when its source is not positive.
      if (ea == OGRERR_NONE && eb == OGRERR_NONE && a > 0 && b > 0) {
        d->groundArea = regions::EllipsoidQuadrangleArea(a, b, x0, y0, x1, y1);
        // The sphere the run measures distances on.
        d->metresPerDegree = std::numbers::pi / 180.0 * (a + b) / 2;
      }
    }
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  // Widened before multiplying: 60,000 by 60,000 cells is 3.6 billion, more than 32 bits with sign
  // can hold.
  d->cells = static_cast<int64_t>(w) * h;
  return S_OK;
}

// Something that does not open as a raster leaves usable true, so callers must look at isRaster
// first.
void GPZULocateRegions::CheckRasterInput(IGPValue* value, bool* isRaster, bool* usable) {
  *isRaster = false;
  *usable = true;
  if (!value || GPZUFunc::IsEmptyValue(value)) return;
  auto path = quor::WideToUtf8(quor::host::ValueText(value).c_str());
  ComPtr<IRasterDataset> dataset;
  if (!path || FAILED(quor::data::OpenRasterDataset(*path, false, dataset.put()))) return;
  ComPtr<IRaster> raster;
  if (FAILED(dataset->CreateDefaultRaster(raster.put())) || !raster) return;
  *isRaster = true;
  rstPixelType type = PT_UNKNOWN;
  if (auto props = As<IRasterProps>(raster.get())) props->get_PixelType(&type);
  *usable = IsUsablePixelType(type);
}

// ---------------------------------------------------------------- validation

// Map units with a known map unit stand for kilometres (square kilometres)
// on a metric map and miles (square miles) on any other.
int32_t GPZULocateRegions::AreaUnitOf(const BString& keyword) const {
  if (Is(keyword, L"SQUARE_MAP_UNITS") && mapUnit != 0) return IsMetricUnit(mapUnit) ? 12 : 5;
  return AreaUnitFromKeyword(keyword.c_str());
}

// Map area covered by one unit of areaCode. On a geographic map it goes through square metres: if
// 100 square degrees cover 1e12 square metres, the factor is 1e-10, and a square kilometre becomes
// 1e6 * 1e-10 = 0.0001 square degrees.
double GPZULocateRegions::MapAreaPer(int32_t areaCode) const {
  if (degreesSquaredPerSquareMetre > 0 && areaCode != 0)
    return SquareMetersPerAreaUnit(areaCode) * degreesSquaredPerSquareMetre;
  return ConvertAreaValue(1.0, areaCode, GetMatchingAreaUnit(mapUnit));
}

double GPZULocateRegions::MapLengthPer(int32_t linearCode) const {
  // Goes through metres (code 9) and then degrees. With a degree of about 111,133 metres, 10
  // kilometres become 10,000 / 111,133, or about 0.09 degrees.
  if (degreesPerMetre > 0 && linearCode != 0) return ConvertLinearValue(1.0, linearCode, 9) * degreesPerMetre;
  return ConvertLinearValue(1.0, linearCode, mapUnit);
}

int32_t GPZULocateRegions::DistanceUnitOf(const BString& keyword) const {
  if (Is(keyword, L"MAP_UNITS") && mapUnit != 0) return IsMetricUnit(mapUnit) ? 10 : 5;
  return LinearUnitFromKeyword(keyword.c_str());
}

// Takes in a new or changed input raster: refreshes the conversion factors and units, warns about
// large inputs and proposes a total area. Returns S_OK when it posted a warning, S_FALSE when
// there was nothing to say, and E_FAIL for an input that cannot be used.
HRESULT GPZULocateRegions::ValidateInput(IArray* values, IGPValue* value, IGPMessages* messages) {
  const bool interactive = !collecting();
  InputDescription d;
  if (DescribeInput(value, &d) != S_OK) {
    // Forgets the previous input. Units are dropped only where the keyword refers to the map,
    // because a unit the user named does not depend on the input.
    inputCellCount = 0, inputArea = 0, mapUnit = 0;
    degreesSquaredPerSquareMetre = 0, degreesPerMetre = 0;
    if (Is(TextOf(values, kAreaUnits), L"SQUARE_MAP_UNITS")) areaUnit = 0;
    if (Is(TextOf(values, kDistanceUnits), L"MAP_UNITS")) distanceUnit = 0;
    return S_FALSE;
  }
  // These must be set before MapAreaPer is called below. A factor of 0 switches the conversion
  // helpers to their plain unit path.
  degreesSquaredPerSquareMetre = d.groundArea > 0 ? d.area / d.groundArea : 0.0;
  degreesPerMetre = d.metresPerDegree > 0 ? 1.0 / d.metresPerDegree : 0.0;
  bool warned = false;
  if (interactive) {
    Enable(values, kAreaUnits, d.unit != 0);
    Enable(values, kDistanceUnits, d.unit != 0);
    const int64_t c = d.cells;
    // Comparing with the stored count keeps the same input from warning again on each validation.
    if (c != inputCellCount) {
      inputCellCount = static_cast<int32_t>(std::min<int64_t>(c, INT32_MAX));
      const bool seedsAuto = Is(TextOf(values, kSeeds), L"AUTO"), resAuto = Is(TextOf(values, kResolution), L"AUTO");
      // At most one warning is given. With both settings on AUTO, 800,000 cells get the message
      // about seeds and resolution and 200,000 the one about seeds; 800,000 cells with a chosen
      // resolution also fall to the second branch.
      if (c > 500000 && resAuto) {
        Warn(seedsAuto ? L"Input has more than 500,000 cells, for convenience, it will be resampled by setting region "
                         L"seeds to small and region resolution to low."
                       : L"Input has more than 500,000 cells, for convenience, it will be resampled by setting region "
                         L"resolution to low.",
             messages);
        warned = true;
      } else if (c > 100000 && seedsAuto) {
        Warn(L"Input has more than 100,000 cells, for convenience, it will be resampled by setting region seeds to "
             L"small.",
             messages);
        warned = true;
      }
    }
  }
  const HRESULT done = warned ? S_OK : S_FALSE;
  // Units, proposal and raster checks below are tied to the extent's area, so an unchanged area
  // ends here.
  if (d.area == inputArea) return done;
  // Must be read before inputArea is overwritten: a positive old area means that one input took
  // the place of another.
  const bool replaced = inputArea > 0 && d.area > 0;
  inputArea = d.area;
  const BString areaText = TextOf(values, kAreaUnits), distanceText = TextOf(values, kDistanceUnits);
  // A unit still unknown is first taken from an explicit keyword; only what remains 0 is defaulted
  // from the map unit further down.
  if (areaUnit == 0 && !Is(areaText, L"SQUARE_MAP_UNITS")) areaUnit = AreaUnitFromKeyword(areaText.c_str());
  if (distanceUnit == 0 && !Is(distanceText, L"MAP_UNITS")) distanceUnit = LinearUnitFromKeyword(distanceText.c_str());
  mapUnit = d.unit;
  bool areaDefaulted = false, distanceDefaulted = false;
  // The flag records that the unit was chosen here, so that the keyword shown to the user is
  // changed along with it.
  if (areaUnit == 0 && d.unit != 0) areaUnit = IsMetricUnit(d.unit) ? 12 : 5, areaDefaulted = true;
  if (distanceUnit == 0 && d.unit != 0) distanceUnit = IsMetricUnit(d.unit) ? 10 : 5, distanceDefaulted = true;
  const double userArea = d.area / MapAreaPer(areaUnit);
  if (interactive) {
    // Only a total area left empty (or 0) takes the proposal: what the user
    // typed otherwise is checked as typed.
    ComPtr<IGPValue> total;
    UnpackGPValue(values, kTotalArea, nullptr, total.put());
    double v = 0;
    const bool typed = total && !GPZUFunc::IsEmptyValue(total.get());
    const bool zero = ValueOf(values, kTotalArea, &v) && v == 0;
    // An area the user edited is kept. One merely present is kept for a first input, but a
    // replaced input refreshes it, since the old proposal was a tenth of another raster.
    if (totalAreaEdited || (!replaced && typed && !zero)) return done;
    SetDouble(values, kTotalArea, 0.1 * userArea);
    // Remembering the proposal stops ValidateSpecial from taking it for an edit by the user. For
    // an input of 400 square kilometres both hold 40.
    lastTotalArea = 0.1 * userArea;
    totalAreaEdited = false;
    if (d.unit != 0) {
      if (areaDefaulted) SetText(values, kAreaUnits, IsMetricUnit(d.unit) ? L"SQUARE_KILOMETERS" : L"SQUARE_MILES");
      if (distanceDefaulted) SetText(values, kDistanceUnits, IsMetricUnit(d.unit) ? L"KILOMETERS" : L"MILES");
    }
  }
  bool isRaster, usable;
  CheckRasterInput(value, &isRaster, &usable);
  if (!isRaster) return Fail(10294, messages), E_FAIL;
  if (!usable) return Fail(1639, messages), E_FAIL;
  return done;
}

// Checks one parameter, using others where a rule spans several. E_FAIL follows a posted error,
// S_OK a posted warning, and S_FALSE means no message. Some cases also update members that later
// cases and Execute depend on.
HRESULT GPZULocateRegions::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  const bool interactive = !collecting();
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  const bool empty = !value || GPZUFunc::IsEmptyValue(value.get());
  double v = 0;
  switch (index) {
    case kInRaster: return ValidateInput(values, value.get(), messages);
    case kTotalArea: {
      // Clearing the field makes it open to a proposal again.
      if (empty) return totalAreaEdited = false, S_FALSE;
      if (!ValueOf(values, index, &v)) return S_FALSE;
      // Phrased as a negation so that NaN is refused together with negative numbers.
      if (!(v >= 0) || !std::isfinite(v)) return Fail(892, messages), E_FAIL;
      if (areaUnit == 0) return S_FALSE;
      // Compared before lastTotalArea is updated; only a number that differs from the last one
      // seen or proposed counts as an edit.
      if (!totalAreaEdited && v != lastTotalArea) totalAreaEdited = true;
      lastTotalArea = v;
      const double mapArea = v * MapAreaPer(areaUnit);
      // The regions may take up at most half of the input. For an input area of 400, a total of
      // 200 passes and 201 fails.
      if (inputArea > 0 && 2 * mapArea > inputArea) return Fail(10488, messages), E_FAIL;
      return S_FALSE;
    }
    case kAreaUnits: {
      const int32_t old = areaUnit;
      areaUnit = AreaUnitOf(TextOf(values, index));
      if (interactive)
        for (int32_t i : {kTotalArea, kMinimumArea, kMaximumArea}) {
          double x;
          if (!ValueOf(values, i, &x)) continue;
          // Rescales what is already entered so that it keeps its real size under the new unit: 10
          // square kilometres turn into about 3.86 square miles.
          const double y = x * ConvertAreaValue(1.0, old, areaUnit);
          SetDouble(values, i, y);
          // Keeps the rescaled total from being taken for an edit by the user.
          if (i == kTotalArea) lastTotalArea = y;
        }
      return S_FALSE;
    }
    case kNumberOfRegions: {
      if (empty || !ValueOf(values, index, &v)) return Fail(893, messages), E_FAIL;
      if (v < 1 || v > 30) return Fail(892, messages), E_FAIL;
      // A single region leaves nothing to combine, so the note appears only from two regions up.
      // The limit of eight has to agree with the choice made in Execute.
      if (interactive && v > 1 && Is(TextOf(values, kSelection), L"AUTO")) {
        Warn(v <= 8 ? L"Number of regions is less or equal to eight, for convenience, the selection method will be "
                      L"set to Combinatorial."
                    : L"Number of regions is greater than eight, for convenience, the selection method will be set "
                      L"to Sequential.",
             messages);
        return S_OK;
      }
      return S_FALSE;
    }
    case kRegionShape: {
      const BString text = TextOf(values, index);
      // Turning a circle changes nothing, and CELLS has no outline to turn, so orientation is
      // disabled for both.
      Enable(values, kOrientation, !(Is(text, L"CIRCLE") || Is(text, L"CELLS")));
      return S_FALSE;
    }
    case kTradeoff:
      if (empty) return Fail(663, messages), E_FAIL;
      if (ValueOf(values, index, &v) && (v < 0 || v > 100)) return Fail(892, messages), E_FAIL;
      return S_FALSE;
    case kMinimumArea:
    case kMaximumArea: {
      if (empty || !ValueOf(values, index, &v)) return S_FALSE;
      double total = 0, n = 0;
      ValueOf(values, kTotalArea, &total);
      ValueOf(values, kNumberOfRegions, &n);
      // Areas are compared in the user's unit, which all three share. With a total of 100 and 4
      // regions, a minimum of 30 fails because 120 exceeds 100, and a maximum of 20 fails because
      // 80 cannot reach it.
      if (index == kMinimumArea && n * v > total) return Fail(10490, messages), E_FAIL;
      if (index == kMaximumArea && total > n * v) return Fail(10491, messages), E_FAIL;
      return S_FALSE;
    }
    case kMinimumDistance: {
      if (empty || !ValueOf(values, index, &v)) return S_FALSE;
      if (v < 0) return Fail(892, messages), E_FAIL;
      if (distanceUnit == 0) distanceUnit = DistanceUnitOf(TextOf(values, kDistanceUnits));
      const double mapDistance = v * MapLengthPer(distanceUnit);
      ComPtr<IGPValue> input;
      UnpackGPValue(values, kInRaster, nullptr, input.put());
      InputDescription d;
      // The limit is half the diagonal of the extent, in map units: an extent of 300 by 400 allows
      // up to 250. If the input cannot be described, the test is skipped.
      if (DescribeInput(input.get(), &d) == S_OK && mapDistance > 0.5 * std::hypot(d.width, d.height))
        return Fail(10492, messages), E_FAIL;
      return S_FALSE;
    }
    case kMaximumDistance: {
      if (empty || !ValueOf(values, index, &v)) return S_FALSE;
      double d = 0;
      ValueOf(values, kMinimumDistance, &d);
      if (v < 0) return Fail(892, messages), E_FAIL;
      // A maximum of 0 is not compared with the minimum. Both distances are in the same unit, so
      // no conversion is needed.
      if (v > 0 && d > v) return Fail(10493, messages), E_FAIL;
      return S_FALSE;
    }
    case kDistanceUnits: {
      const int32_t old = distanceUnit;
      distanceUnit = DistanceUnitOf(TextOf(values, index));
      if (interactive) {
        double x;
        if (ValueOf(values, kMinimumDistance, &x)) {
          const double f = ConvertLinearValue(1.0, old, distanceUnit);
          if (distanceUnit == 0) distanceUnit = old;
          SetDouble(values, kMinimumDistance, x * f);
        }
        if (ValueOf(values, kMaximumDistance, &x))
          SetDouble(values, kMaximumDistance, x * ConvertLinearValue(1.0, old, distanceUnit));
      }
      return S_FALSE;
    }
    case kExisting:
      if (!empty) {
        noExistingRegions = false;
        bool usable;
        // Execute reads this flag to decide whether the existing regions must first be turned into
        // a raster.
        CheckRasterInput(value.get(), &existingRegionsIsRaster, &usable);
      } else {
        noExistingRegions = true;
      }
      return S_FALSE;
    default: return S_FALSE;
  }
}

// ---------------------------------------------------------------- Execute

HRESULT GPZULocateRegions::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                   IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  if (FAILED(hr = PrepareExecute(nullptr))) return FinishExecute(hr);

  // Existing regions given as features become a raster in a folder of
  // this run's own, removed with everything in it afterwards.
  std::string privateFolder;
  ComPtr<IUnknown> existingRaster;
  // Existing regions that are already a raster skip this block and leave existingRaster null.
  if (!existingRegionsIsRaster) {
    ComPtr<IUnknown> existing;
    GetParamValueUnknown(kExisting, existing.put());
    ComPtr<IGPValue> existingValue = As<IGPValue>(existing.get());
    if (existingValue && !GPZUFunc::IsEmptyValue(existingValue.get())) {
      auto path = quor::WideToUtf8(quor::host::ValueText(existingValue.get()).c_str());
      if (!path || FAILED(quor::data::MakeTempFolder(quor::data::TempDirectory(), "regions", &privateFolder)))
        return FinishExecute(E_FAIL);
      ComPtr<IFeatureClass> features;
      const std::string rasterPath = privateFolder + "/existing.tif";
      ComPtr<IRasterDataset> made;
      ComPtr<IUnknown> geo;
      // The input raster's dataset is handed to the conversion along with the environment.
      GetGeoDataset(kInRaster, geo.put());
      if (SUCCEEDED(quor::data::OpenFeatureClass(*path, features.put())) &&
          SUCCEEDED(quor::raster::RasterizeFeatures(features.get(), analysisEnvironment(), {geo.get()},
                                                        rasterPath)) &&
          SUCCEEDED(quor::data::OpenRasterDataset(rasterPath, false, made.put())))
        existingRaster = made;
    }
  }

  int32_t n = 0;
  GetLong(kNumberOfRegions, &n);
  BString text;
  GetBSTR(kAreaUnits, text.put());
  areaUnit = AreaUnitFromKeyword(text.c_str());
  text = BString();
  GetBSTR(kSelection, text.put());
  bool sequential;
  if (Is(text, L"COMBINATORIAL")) {
    sequential = false;
  } else if (Is(text, L"SEQUENTIAL")) {
    sequential = true;
  } else {
    // AUTO, like any other word, is settled by the count: 8 regions are combined and 9 are
    // selected in sequence. The choice is posted when there is more than one region.
    sequential = n > 8;
    if (n > 1) Post(10502, sequential ? L"SEQUENTIAL" : L"COMBINATORIAL");
  }
  double maxDistance = 0, minDistance = 0;
  GetDouble(kMaximumDistance, &maxDistance);
  GetDouble(kMinimumDistance, &minDistance);
  int32_t u = areaUnit;
  // Map units leave the code at 0, so a known map unit picks square kilometres or square miles, as
  // AreaUnitOf does.
  if (u == 0 && mapUnit != 0) u = IsMetricUnit(mapUnit) ? 12 : 5;
  const double fa = MapAreaPer(u);
  double t = 0, T = 0;
  GetDouble(kTotalArea, &t);
  if (t == 0) {
    // inputArea is already in map units, so this default is not multiplied by fa; it is divided by
    // fa only to be shown in the user's unit.
    T = 0.1 * inputArea;
    if (messageSink() && errorReporter()) {
      BString format;
      errorReporter()->GetMessageText(10505, format.put());
      std::wstring f(format.c_str());
      // The catalogue's %s takes a wide text here.
      for (size_t at = f.find(L"%s"); at != std::wstring::npos; at = f.find(L"%s", at + 3)) f.insert(at + 1, L"l");
      // The text comes from the catalogue and is used as a format, so one lacking either expected
      // specifier is replaced by a plain one that fits the two arguments.
      if (f.find(L"%g") == std::wstring::npos || f.find(L"%ls") == std::wstring::npos) f = L"%g %ls";
      wchar_t buf[512];
      std::swprintf(buf, 512, f.c_str(), T / fa, AreaUnitDisplayName(u));
      errorReporter()->AddTextMessage(quorGPMessageTypeInformative, 0, BString(buf), messageSink());
    }
  } else {
    T = t * fa;
  }
  const double fl = MapLengthPer(distanceUnit);
  // Scaled once here; from this point both distances are in map units.
  maxDistance *= fl, minDistance *= fl;
  double minArea = 0, maxArea = 0;
  GetDouble(kMinimumArea, &minArea);
  GetDouble(kMaximumArea, &maxArea);
  minArea *= fa, maxArea *= fa;
  // Does nothing if no folder was made. The error code overload keeps a failed removal from
  // throwing, so it cannot hide the result of the run.
  auto cleanup = [&] {
    if (!privateFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(privateFolder, ec);
    }
  };
  // Repeats the rule of ValidateSpecial on the converted values, now that a total left at 0 has
  // its default. A limit of 0 is not applied. With T 100 and n 4, a minimum of 26 fails because
  // 104 exceeds 100.
  if ((minArea != 0 && n * minArea > T) || (maxArea != 0 && T > n * maxArea)) {
    Fail(892, messageSink());
    cleanup();
    return FinishExecute(E_FAIL);
  }
  double tradeoff = 50, orientation = 0;
  GetDouble(kTradeoff, &tradeoff);
  GetDouble(kOrientation, &orientation);

  LocateRegionsSettings s;
  // Guards the division when no region count was read.
  s.areaPerRegion = n != 0 ? T / n : T;
  s.minimumArea = minArea;
  s.maximumArea = maxArea;
  s.maximumDistance = maxDistance;
  s.minimumDistance = minDistance;
  s.minimumDistanceMeters = ConvertLinearValue(minDistance, mapUnit, 9);
  s.numberOfRegions = n;
  // Drops the fraction: 49.9 becomes 49.
  s.shapeTradeoff = static_cast<int32_t>(std::trunc(tradeoff));
  s.eightNeighbors = true;
  s.shape = 0;
  s.evaluationMethod = 0;
  s.sequential = sequential;
  s.regionOrientation = orientation;

  // The order of the words in these lists defines the codes passed on in the settings, as with 1
  // for SMALL and 4 for MAXIMUM in DrawSeeds. Reordering a list changes what a run does.
  static const wchar_t* const kShapes[] = {L"CIRCLE",   L"ELLIPSE", L"TRIANGLE", L"SQUARE",
                                           L"PENTAGON", L"HEXAGON", L"OCTAGON"};
  static const wchar_t* const kLevels[] = {L"LOW", L"MEDIUM", L"HIGH", L"MAXIMUM"};
  static const wchar_t* const kSeedWords[] = {L"SMALL", L"MEDIUM", L"LARGE", L"MAXIMUM"};
  static const wchar_t* const kMethods[] = {L"HIGHEST_AVERAGE_VALUE", L"HIGHEST_SUM",       L"HIGHEST_MEDIAN_VALUE",
                                            L"HIGHEST_VALUE",         L"LOWEST_VALUE",      L"GREATEST_CORE_AREA",
                                            L"HIGHEST_CORE_SUM",      L"GREATEST_EDGE"};
  // The 1-based place of parameter index's keyword in the list; 0 for none.
  auto codeOf = [&](int32_t index, const wchar_t* const* words, int32_t count) {
    BString word;
    GetBSTR(index, word.put());
    for (int32_t i = 0; i < count; ++i)
      if (Is(word, words[i])) return i + 1;
    return 0;
  };
  text = BString();
  GetBSTR(kRegionShape, text.put());
  // For CELLS the whole total stays in one piece: with a total of 100 and 4 regions, other shapes
  // get 25 each while this gets 100.
  if (Is(text, L"CELLS")) s.shape = kShapeCells, s.areaPerRegion = T;
  else s.shape = codeOf(kRegionShape, kShapes, 7);
  s.regionResolution = codeOf(kResolution, kLevels, 4);
  // AUTO is not in the list and so comes back as 0. Above 500,000 cells it becomes LOW, otherwise
  // MAXIMUM, and the choice is posted.
  if (s.regionResolution == 0) {
    s.regionResolution = inputCellCount > 500000 ? 1 : 4;
    Post(10503, s.regionResolution == 1 ? L"LOW" : L"MAXIMUM");
  }
  s.regionSeeds = codeOf(kSeeds, kSeedWords, 4);
  if (s.regionSeeds == 0) {
    // Seeds switch at a lower count than resolution: 200,000 cells get SMALL seeds but keep
    // MAXIMUM resolution when both are on AUTO.
    s.regionSeeds = inputCellCount > 100000 ? 1 : 4;
    Post(10504, s.regionSeeds == 1 ? L"SMALL" : L"MAXIMUM");
  }
  s.evaluationMethod = codeOf(kEvaluation, kMethods, 8);
  text = BString();
  GetBSTR(kNeighbors, text.put());
  // Eight neighbours were preset above, so only an explicit FOUR changes the setting.
  if (Is(text, L"FOUR")) s.eightNeighbors = false;
  VARIANT_BOOL islands = VARIANT_TRUE;
  GetBool(kNoIslands, &islands);
  // The variable was preset to VARIANT_TRUE, matching the default in the parameter table.
  s.noIslands = islands != VARIANT_FALSE;

  try {
    hr = Run(tracker, messages, &s, existingRaster.get());
  } catch (const std::bad_alloc&) {
    Fail(10005, messageSink());
    hr = E_OUTOFMEMORY;
  }
  // Lets go of the raster before cleanup deletes the folder that holds its file.
  existingRaster = nullptr;
  cleanup();
  return FinishExecute(hr);
}
