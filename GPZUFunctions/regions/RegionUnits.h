#pragma once
// The linear and area unit codes the LocateRegions tool takes from its
// keywords (quorUnits and quorAreaUnits; 0 stands for map units) and the
// conversions between them.
#include <cstdint>

namespace regions {

bool IsMetricUnit(int32_t linear);
int32_t LinearUnitFromKeyword(const wchar_t* keyword);
int32_t AreaUnitFromKeyword(const wchar_t* keyword);
const wchar_t* AreaUnitDisplayName(int32_t area);
// The area unit of a linear unit squared; 0 when there is none.
int32_t GetMatchingAreaUnit(int32_t linear);
// Square metres per unit; 0 for an unknown code.
double SquareMetersPerAreaUnit(int32_t area);
// Unchanged when either code is 0 (or unknown).
double ConvertAreaValue(double value, int32_t from, int32_t to);
double ConvertLinearValue(double value, int32_t from, int32_t to);
// The area in square metres of the quadrangle between two meridians and two
// parallels (degrees) on the ellipsoid of semi-axes a and b (metres).
double EllipsoidQuadrangleArea(double a, double b, double lon0, double lat0, double lon1, double lat1);

}  // namespace regions
