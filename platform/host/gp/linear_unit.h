#pragma once
// Second class IDs of the linear-unit data type and its value. Tools that
// declare a distance parameter by these IDs get the host's one linear-unit
// type (CLSID_GPLinearUnitType): its values answer IGPLinearUnitValue, a
// number with its unit keyword ("1.0 Meters").
#include "platform/host/gp/host.h"

#include <string>
#include <string_view>

namespace quor::host {

inline constexpr CLSID CLSID_LinearUnitType = MakeGuid("{6FCFE362-9E99-487E-867D-BBE96365AF8F}");
inline constexpr CLSID CLSID_LinearUnitValue = MakeGuid("{842DE5C7-80FB-4C41-8621-69DEAD3CC024}");
// The kind a parameter record names for a linear-unit data type.
inline constexpr GUID kLinearUnitKind = MakeGuid("{527F97B9-605C-4F1D-9298-2F44C74C5838}");

// The unit name a distance's unit word stands for ("Meters" for "m",
// "metre" or "METERS"), compared without regard to case, blanks and
// underscores: the names themselves, their singular and British spellings
// and the usual abbreviations (in, pt, ft, yd, mi, nmi, mm, cm, dm, m, km).
// Empty for a word that names no unit; "Unknown" stands for map units.
std::wstring CanonicalLinearUnit(std::wstring_view word);

}  // namespace quor::host
