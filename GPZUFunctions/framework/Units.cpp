/*
 * Converts lengths through metres per unit and computes the factor between the analysis unit and a
 * chosen area unit. An area unit is held as a square: a linear unit and the length of the side in
 * it. GetAnalysisLinearUnit finds the map's unit from a spatial reference, the area keyword gives
 * the square, and the scale factor is the square's side measured in map units. Unknown units
 * travel as NaN metres, which ConvertUnits turns into no conversion at all. The Geodesic variants
 * differ in how they treat an unknown map unit.
 */
#include "GPZUFunctions/framework/Units.h"

#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>
#include <limits>

using quor::ComPtr;
using quor::host::As;

namespace GPZUFunc {

// SQUARE_MAP_UNITS is offered as a choice but has no row in kAreaUnits, so looking it up gives the
// unknown unit with side 1 and hence a factor of 1.
const wchar_t* const kAreaUnitKeywords =
    L"SQUARE_MAP_UNITS,SQUARE_MILES,SQUARE_KILOMETERS,ACRES,HECTARES,SQUARE_YARDS,SQUARE_FEET,SQUARE_INCHES,"
    L"SQUARE_METERS,SQUARE_CENTIMETERS,SQUARE_MILLIMETERS";

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row per unit code: metres per unit and the default area keyword.
struct UnitRow {
  double metersPerUnit;
  const wchar_t* areaKeyword;
};
// The unit code is the index into this table, so rows must stay in code order. The keyword is a
// suggested default, not the square of the unit: feet suggest SQUARE_MILES.
constexpr UnitRow kUnits[] = {
    {kNaN, L"SQUARE_MAP_UNITS"},         // 0 unknown
    {0.0254, L"SQUARE_INCHES"},          // 1 inches
    {0.0254 / 72.0, L"SQUARE_INCHES"},   // 2 points
    {0.3048, L"SQUARE_MILES"},           // 3 feet
    {0.9144, L"SQUARE_MILES"},           // 4 yards
    {1609.344, L"SQUARE_MILES"},         // 5 miles
    {1852.0, L"SQUARE_MILES"},           // 6 nautical miles
    {0.001, L"SQUARE_MILLIMETERS"},      // 7 millimeters
    {0.01, L"SQUARE_CENTIMETERS"},       // 8 centimeters
    {1.0, L"SQUARE_KILOMETERS"},         // 9 meters
    {1000.0, L"SQUARE_KILOMETERS"},      // 10 kilometers
    {kNaN, L"SQUARE_MILES"},             // 11 decimal degrees
    {0.1, L"SQUARE_METERS"},             // 12 decimeters
};

// Area keywords: the linear unit of the square's side and the side's factor.
struct AreaRow {
  const wchar_t* keyword;
  int32_t unit;
  double side;
};
// The area is the side squared: HECTARES is a square of 100 metres, or 10000 square metres.
constexpr AreaRow kAreaUnits[] = {
    {L"SQUARE_MILES", quorMiles, 1.0},
    {L"SQUARE_KILOMETERS", quorKilometers, 1.0},
    {L"ACRES", quorFeet, 208.71032557111303},  // the square root of 43560 square feet
    {L"HECTARES", quorMeters, 100.0},
    {L"SQUARE_YARDS", quorYards, 1.0},
    {L"SQUARE_FEET", quorFeet, 1.0},
    {L"SQUARE_INCHES", quorInches, 1.0},
    {L"SQUARE_METERS", quorMeters, 1.0},
    {L"SQUARE_CENTIMETERS", quorCentimeters, 1.0},
    {L"SQUARE_MILLIMETERS", quorMillimeters, 1.0},
};

// Unit factory codes of the coordinate units.
struct FactoryRow {
  int32_t first, last, unit;
};
// Both ends of a range are included: code 9004 falls in 9002 to 9006 and becomes quorFeet, which
// later converts at 0.3048 whatever length the unit itself reports.
constexpr FactoryRow kFactoryCodes[] = {
    {9001, 9001, quorMeters}, {9002, 9006, quorFeet},  {9012, 9013, quorYards}, {9030, 9030, quorMiles},
    {9031, 9031, quorMeters}, {9032, 9032, quorFeet},  {9102, 9102, quorDecimalDegrees},
};

// A unit of the user's own, by its exact metres per unit.
struct CustomRow {
  double metersPerUnit;
  int32_t unit;
};
constexpr CustomRow kCustomUnits[] = {
    {1000.0, quorKilometers}, {0.001, quorMillimeters}, {0.01, quorCentimeters}, {0.1, quorDecimeters}};

int32_t AreaKeywordUnit(const wchar_t* keyword, double* side) {
  *side = 1.0;
  // The comparison ignores case. A keyword without a row leaves the side at 1, so callers can use
  // it without testing the unit.
  String k(keyword);
  for (const auto& a : kAreaUnits) {
    if (k.CompareNoCase(a.keyword) == 0) {
      *side = a.side;
      return a.unit;
    }
  }
  return quorUnknownUnits;
}

}  // namespace

double MetersPerUnit(int32_t unit) {
  // Codes outside the table give NaN like the unknown unit, so callers need only one test.
  if (unit < 0 || unit >= static_cast<int32_t>(std::size(kUnits))) return kNaN;
  return kUnits[unit].metersPerUnit;
}

double ConvertUnits(double value, int32_t from, int32_t to) {
  double f = MetersPerUnit(from), t = MetersPerUnit(to);
  // Without a length for both units the value comes back unchanged. Otherwise 2 miles to
  // kilometers is 2 * 1609.344 / 1000 = 3.218688.
  if (std::isnan(f) || std::isnan(t)) return value;
  return value * f / t;
}

int32_t LinearUnitFromSpatialReference(IUnknown* spatialReference) {
  auto pcs = As<IProjectedCoordinateSystem>(spatialReference);
  // Only a projected system yields a linear unit; a geographic one ends here as unknown.
  if (!pcs) return quorUnknownUnits;
  ComPtr<ILinearUnit> unit;
  if (FAILED(pcs->get_CoordinateUnit(unit.put())) || !unit) return quorUnknownUnits;
  // The result of the call below is not checked; if it writes nothing, 0.0 matches no custom row
  // and a unit with code 0 stays unknown.
  double meters = 0.0;
  unit->get_MetersPerUnit(&meters);
  auto info = As<ISpatialReferenceInfo>(unit.get());
  if (!info) return quorUnknownUnits;
  LONG code = 0;
  info->get_FactoryCode(&code);
  // Code 0 is matched by length, with exact equality: 1000.0 gives kilometers, while 1.0 or 0.3048
  // has no row and gives unknown.
  if (code == 0) {
    for (const auto& c : kCustomUnits)
      if (meters == c.metersPerUnit) return c.unit;
    return quorUnknownUnits;
  }
  for (const auto& f : kFactoryCodes)
    if (code >= f.first && code <= f.last) return f.unit;
  return quorUnknownUnits;
}

// Allocates a string that the caller must free with SysFreeString. Code 0 is a valid row, so an
// unknown unit yields SQUARE_MAP_UNITS.
void AreaUnitToKeyword(int32_t unit, BSTR* keyword) {
  if (!keyword) return;
  bool known = unit >= 0 && unit < static_cast<int32_t>(std::size(kUnits));
  *keyword = SysAllocString(known ? kUnits[unit].areaKeyword : L"");
}

}  // namespace GPZUFunc

using namespace GPZUFunc;

HRESULT GPZUFuncBase::FillAreaUnitDomain(GPZUFunc::ParamRecord* record) {
  auto coded = record ? As<IGPCodedValueDomain>(record->domain) : nullptr;
  if (!coded) return E_FAIL;
  // Emptying first lets the same domain be filled again without duplicate entries.
  coded->Empty();
  String rest(kAreaUnitKeywords);
  String word;
  while (PopKeyword(rest, word)) coded->AddStringCode(BString(word), BString(word));
  return S_OK;
}

int32_t GPZUFuncBase::GetAnalysisLinearUnit(IUnknown* dataElement) {
  ComPtr<ISpatialReference> sr;
  // The environment's output reference takes precedence. When it is set but not projected, the
  // answer is unknown and the dataset is not asked.
  if (analysisEnvironment_) analysisEnvironment_->get_OutSpatialReference(sr.put());
  ComPtr<IUnknown> s = As<IUnknown>(sr.get());
  if (!s && dataElement) {
    // The data element's spatial reference: a dataset answers it directly.
    if (auto geo = As<IGeoDataset>(dataElement)) {
      ComPtr<ISpatialReference> dsr;
      if (SUCCEEDED(geo->get_SpatialReference(dsr.put()))) s = As<IUnknown>(dsr.get());
    }
  }
  if (!s) return quorUnknownUnits;
  return LinearUnitFromSpatialReference(s.get());
}

int32_t GPZUFuncBase::ConvertAreaKeyword(IUnknown* dataElement, const wchar_t* keyword, double* side) {
  double x = 1.0;
  int32_t unit = AreaKeywordUnit(keyword, &x);
  // Miles are kept only when the map unit is known; the other keywords keep their unit either way.
  if (unit == quorMiles && GetAnalysisLinearUnit(dataElement) == quorUnknownUnits) unit = quorUnknownUnits;
  if (side) *side = x;
  return unit;
}

int32_t GPZUFuncBase::ConvertAreaKeywordGeodesic(IUnknown* dataElement, const wchar_t* keyword, double* side) {
  double x = 1.0;
  int32_t unit = AreaKeywordUnit(keyword, &x);
  if (side) *side = x;
  return unit;
}

HRESULT GPZUFuncBase::AreaUnitScaleFactorFromValue(IUnknown* dataElement, IGPValue* area, VARIANT* out) {
  if (!out) return E_POINTER;
  String k = quor::host::ValueText(area);
  double x = 1.0;
  int32_t U = ConvertAreaKeyword(dataElement, k.c_str(), &x);
  int32_t L = GetAnalysisLinearUnit(dataElement);
  VariantInit(out);
  out->vt = VT_R8;
  // For HECTARES on a metre map this is 100 / 1 = 100; for SQUARE_MILES it is 1 / (1 / 1609.344) =
  // 1609.344. It is a factor for lengths, so an area needs its square. If either unit is unknown,
  // the bare side is returned.
  out->dblVal = x / ConvertUnits(1.0, L, U);
  return S_OK;
}

HRESULT GPZUFuncBase::AreaUnitScaleFactorFromValueGeodesic(IUnknown* dataElement, IGPValue* area, VARIANT* out) {
  if (!out) return E_POINTER;
  String k = quor::host::ValueText(area);
  double x = 1.0;
  int32_t L = GetAnalysisLinearUnit(dataElement);
  // Here an unknown map unit is taken as metres, so SQUARE_KILOMETERS gives 1000 where the planar
  // variant gives 1.
  if (L == quorUnknownUnits) L = quorMeters;
  int32_t U = ConvertAreaKeywordGeodesic(dataElement, k.c_str(), &x);
  VariantInit(out);
  out->vt = VT_R8;
  out->dblVal = x / ConvertUnits(1.0, L, U);
  return S_OK;
}

HRESULT GPZUFuncBase::GetAreaUnitScaleFactor(IUnknown* dataElement, VARIANT* out) {
  if (!dataElement || !out) return E_POINTER;
  // VariantInit does not release earlier contents, so out must not own anything on entry.
  VariantInit(out);
  // The area unit is read from index 5, so a tool using this must have that parameter there.
  return AreaUnitScaleFactorFromValue(dataElement, ValueAt(5).get(), out);
}

HRESULT GPZUFuncBase::GetAreaUnitScaleFactorEx(IUnknown* dataElement, VARIANT* out) {
  if (!dataElement || !out) return E_POINTER;
  VariantInit(out);
  return AreaUnitScaleFactorFromValueGeodesic(dataElement, ValueAt(5).get(), out);
}
