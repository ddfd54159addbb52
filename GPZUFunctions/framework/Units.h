#pragma once
// Linear units as the host's quorUnits codes, the area keywords of the
// density tools, and the factors between units.
#include "platform/basalt/string.h"
#include "platform/host/data/spatial_reference.h"

#include <cstdint>

namespace GPZUFunc {

enum quorUnits : int32_t {
  quorUnknownUnits = 0,
  quorInches = 1,
  quorPoints = 2,
  quorFeet = 3,
  quorYards = 4,
  quorMiles = 5,
  quorNauticalMiles = 6,
  quorMillimeters = 7,
  quorCentimeters = 8,
  quorMeters = 9,
  quorKilometers = 10,
  quorDecimalDegrees = 11,
  quorDecimeters = 12,
};

// Metres per unit of a linear unit code; NaN for unknown units and degrees.
double MetersPerUnit(int32_t unit);
// The value given in one unit expressed in another. Unknown units (0),
// degrees and codes outside the list leave the value as it is.
double ConvertUnits(double value, int32_t from, int32_t to);

// The unit code of a projected coordinate system's linear unit; 0 when it
// is none or not known.
int32_t LinearUnitFromSpatialReference(IUnknown* spatialReference);

// The default area keyword of a linear unit; empty for codes outside 0-12.
void AreaUnitToKeyword(int32_t unit, BSTR* keyword);

// The area keywords, in the density tools' domain order.
extern const wchar_t* const kAreaUnitKeywords;

}  // namespace GPZUFunc
