/*
 * Turns unit keywords into codes, and converts lengths and areas between those codes. Linear and
 * area units are numbered separately, with GetMatchingAreaUnit as the bridge from one to the
 * other. Area conversion goes through square metres, while linear conversion is left to the
 * framework. Code 0 means map units and passes values through unchanged.
 */
#include "GPZUFunctions/regions/RegionUnits.h"

#include "GPZUFunctions/framework/Units.h"


#include <algorithm>
#include <cmath>
#include <cwchar>
#include <numbers>
#include <cwctype>

namespace regions {

namespace {

struct Keyword {
  const wchar_t* text;
  int32_t code;
};
const Keyword kLinear[] = {{L"INCHES", 1}, {L"FEET", 3},        {L"YARDS", 4},  {L"MILES", 5},
                           {L"MILLIMETERS", 7}, {L"CENTIMETERS", 8}, {L"METERS", 9}, {L"KILOMETERS", 10}};
struct Area {
  const wchar_t* keyword;
  int32_t code;
  const wchar_t* name;
};
const Area kArea[] = {{L"SQUARE_INCHES", 1, L"Square Inches"},
                      {L"SQUARE_FEET", 2, L"Square Feet"},
                      {L"SQUARE_YARDS", 3, L"Square Yards"},
                      {L"ACRES", 4, L"Acres"},
                      {L"SQUARE_MILES", 5, L"Square Miles"},
                      {L"SQUARE_MILLIMETERS", 6, L"Square Millimeters"},
                      {L"SQUARE_CENTIMETERS", 7, L"Square Centimeters"},
                      {L"SQUARE_METERS", 9, L"Square Meters"},
                      {L"HECTARES", 11, L"Hectares"},
                      {L"SQUARE_KILOMETERS", 12, L"Square Kilometers"}};

bool SameText(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::towupper(*a) != std::towupper(*b)) return false;
  // The loop stops at the end of the shorter text, so this is true only when both ended together:
  // "FEET" does not match "FEETS".
  return *a == *b;
}

}  // namespace

bool IsMetricUnit(int32_t u) { return u == 7 || u == 8 || u == 9 || u == 10 || u == 12; }

int32_t LinearUnitFromKeyword(const wchar_t* keyword) {
  for (const Keyword& k : kLinear)
    if (SameText(keyword, k.text)) return k.code;
  return 0;
}

int32_t AreaUnitFromKeyword(const wchar_t* keyword) {
  for (const Area& a : kArea)
    if (SameText(keyword, a.keyword)) return a.code;
  return 0;
}

const wchar_t* AreaUnitDisplayName(int32_t code) {
  for (const Area& a : kArea)
    if (a.code == code) return a.name;
  return L"Map Units";
}

int32_t GetMatchingAreaUnit(int32_t linear) {
  switch (linear) {
    case 1: return 1;
    // The same number means different units on the two sides: linear 3 is feet, but area 3 is
    // square yards.
    case 3: return 2;
    case 4: return 3;
    case 5: return 5;
    case 7: return 6;
    case 8: return 7;
    case 9: return 9;
    case 10: return 12;
    case 12: return 8;
    default: return 0;
  }
}

double SquareMetersPerAreaUnit(int32_t code) {
  // Indexed by area code, so the order of the entries must follow the codes in kArea.
  static const double kFactor[13] = {0.0,       0.00064516, 0.09290304, 0.83612736, 4046.8564224, 2589988.110336,
                                     1e-6,      1e-4,       1e-2,       1.0,        100.0,        1e4,
                                     1e6};
  return code >= 0 && code < 13 ? kFactor[code] : 0.0;
}

double ConvertAreaValue(double value, int32_t from, int32_t to) {
  const double f = SquareMetersPerAreaUnit(from), t = SquareMetersPerAreaUnit(to);
  // The zero factors catch codes outside the table and keep the division below from dividing by
  // zero. Otherwise 2 hectares (11) to acres (4) gives 2 * 10000 / 4046.8564224, about 4.94.
  if (from == 0 || to == 0 || f == 0.0 || t == 0.0) return value;
  return value * f / t;
}

double ConvertLinearValue(double value, int32_t from, int32_t to) {
  if (from == 0 || to == 0) return value;
  return GPZUFunc::ConvertUnits(value, from, to);
}

double EllipsoidQuadrangleArea(double a, double b, double lon0, double lat0, double lon1, double lat1) {
  const double rad = std::numbers::pi / 180.0;
  // With b greater than a, e2 is negative and e is held at 0, which selects the sphere formula
  // below.
  const double e2 = a > 0 ? 1.0 - (b * b) / (a * a) : 0.0, e = std::sqrt(std::max(0.0, e2));
  // The authalic function q of the latitude: the area from the equator
  // to a parallel is a^2 q / 2 per radian of longitude.
  auto q = [&](double lat) {
    const double s = std::sin(std::clamp(lat, -90.0, 90.0) * rad);
    // The general form divides by 2e, so a sphere needs its limit, 2 sin(lat).
    if (e < 1e-12) return 2.0 * s;
    return (1.0 - e2) * (s / (1.0 - e2 * s * s) - std::log((1.0 - e * s) / (1.0 + e * s)) / (2.0 * e));
  };
  // Corners may come in either order. Longitudes are not wrapped, so a box over the 180 degree
  // meridian needs values such as 170 and 190. Check on a sphere: 360 degrees from pole to pole
  // gives 0.5 * a^2 * 2 pi * 4 = 4 pi a^2.
  return 0.5 * a * a * std::fabs(lon1 - lon0) * rad * std::fabs(q(lat1) - q(lat0));
}

}  // namespace regions
