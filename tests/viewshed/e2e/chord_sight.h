#pragma once
// An exact line of sight of the tests' own: the straight earth-centred
// chord on WGS 84 from the observer to the target, checked against the
// terrain bilinear between cell centres at sample points a quarter of a
// cell apart. Refraction bends the ray by k / a: the chord is raised at a
// point s along it by k s (L - s) / (2 a). The observer stands on the same
// terrain, raised by its offset.
#include "tests/viewshed/e2e/e2e_support.h"

#include <GeographicLib/Geocentric.hpp>

namespace vse2e {

class ChordSight {
 public:
  explicit ChordSight(const GeodesicSight& sight)
      : sight_(sight), earth_(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f()) {}

  // The earth-centred point of a DEM position at a height (metres).
  std::array<double, 3> At(XY p, double h) const {
    const XY g = sight_.ToGeographic(p.first, p.second);
    std::array<double, 3> v;
    earth_.Forward(g.second, g.first, h, v[0], v[1], v[2]);
    return v;
  }

  // Whether the target, raised by the surface offset, is seen from the
  // observer point (already at its height). Targets on NoData are not.
  bool Sees(const std::array<double, 3>& observer, XY target, double surfaceOffset, double k) const {
    const double tz = sight_.Terrain(target.first, target.second);
    if (tz != tz) return false;
    const std::array<double, 3> t = At(target, tz + surfaceOffset);
    const double d[3] = {t[0] - observer[0], t[1] - observer[1], t[2] - observer[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const int n = static_cast<int>(std::ceil(length / (sight_.CellMetres() / 4)));
    const double a = GeographicLib::Constants::WGS84_a();
    for (int i = 1; i < n; ++i) {
      const double f = static_cast<double>(i) / n, s = f * length;
      double lat = 0, lon = 0, h = 0;
      earth_.Reverse(observer[0] + f * d[0], observer[1] + f * d[1], observer[2] + f * d[2], lat, lon, h);
      const XY m = sight_.ToMap(lon, lat);
      const double z = sight_.Terrain(m.first, m.second);
      if (z != z) continue;
      if (h + k * s * (length - s) / (2 * a) < z - 1e-6) return false;
    }
    return true;
  }

 private:
  const GeodesicSight& sight_;
  GeographicLib::Geocentric earth_;
};

}  // namespace vse2e
