#pragma once
// Cells of a geographic grid measured on its ellipsoid: metres per angular
// unit along the meridian and along the parallel at a latitude (the radii
// of curvature M and N cos(latitude) times the unit in radians), and the
// one length of a unit that the z factor default of a geographic surface
// takes (their geometric mean at the centre of the extent), so that z
// times the z factor, in angular units, comes back to metres.
#include "platform/host/rasterops/types.h"

#include <optional>
#include <string>

namespace quor::raster {

struct Ellipsoid {
  double semiMajor;        // metres
  double eccentricity2;    // first eccentricity squared
  double radiansPerUnit;   // of the grid's angular unit
};

// The ellipsoid of a geographic reference (WKT); none for a projected or
// unknown one, or one without an ellipsoid or angular unit.
std::optional<Ellipsoid> GeographicEllipsoid(const std::string& wkt);

struct UnitLengths {
  double north, east;  // metres per angular unit, both positive (east 0 at a pole)
};
// latitude in the grid's angular units, within -90 to 90 degrees.
UnitLengths UnitLengthsAt(const Ellipsoid& e, double latitude);

// The geometric mean of the two at the latitude of the grid's centre.
double CentreUnitLength(const Ellipsoid& e, const Grid& grid);

}  // namespace quor::raster
