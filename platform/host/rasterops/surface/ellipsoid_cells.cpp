/*
 * Measures angular units in metres: the ellipsoid is read from the WKT, gives unit lengths at a
 * latitude, and these combine into one length for a whole grid.
 */
#include "platform/host/rasterops/surface/ellipsoid_cells.h"

#include <ogr_spatialref.h>

#include <cmath>

namespace quor::raster {

std::optional<Ellipsoid> GeographicEllipsoid(const std::string& wkt) {
  if (wkt.empty()) return std::nullopt;
  OGRSpatialReference sr;
  if (sr.importFromWkt(wkt.c_str()) != OGRERR_NONE || !sr.IsGeographic()) return std::nullopt;
  OGRErr err = OGRERR_NONE;
  const double a = sr.GetSemiMajor(&err), b = sr.GetSemiMinor(&err);
  const double radians = sr.GetAngularUnits(nullptr);
  // Written as negated comparisons so that NaN is refused too.
  if (!(a > 0) || !(b > 0) || !(radians > 0)) return std::nullopt;
  return Ellipsoid{a, 1.0 - (b * b) / (a * a), radians};
}

UnitLengths UnitLengthsAt(const Ellipsoid& e, double latitude) {
  const double phi = latitude * e.radiansPerUnit, s = std::sin(phi);
  const double w = 1.0 - e.eccentricity2 * s * s;
  const double m = e.semiMajor * (1.0 - e.eccentricity2) / (w * std::sqrt(w)), n = e.semiMajor / std::sqrt(w);
  // The clamp keeps the east length from going negative when a latitude falls just past a pole.
  return {m * e.radiansPerUnit, std::max(0.0, n * std::cos(phi)) * e.radiansPerUnit};
}

double CentreUnitLength(const Ellipsoid& e, const Grid& grid) {
  const double centre = grid.geotransform[3] + grid.geotransform[5] * grid.rows / 2.0;
  const UnitLengths u = UnitLengthsAt(e, centre);
  // As the z factor default: the meridian's alone where the parallel vanishes.
  return u.east > u.north * 1e-9 ? std::sqrt(u.north * u.east) : u.north;
}

}  // namespace quor::raster
