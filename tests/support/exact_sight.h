#pragma once
// An exact line of sight over a DEM, independent of the tools: the
// straight earth-centred chord on WGS 84 from the observer to the target,
// checked against the terrain bilinear between cell centres at samples a
// quarter of a cell apart. Refraction bends the ray by k / a, which raises
// the chord at a point s along it by k s (L - s) / (2 a). The DEM's system
// is geographic (degrees) or projected on WGS 84; heights in metres.
#include "tests/support/read_grid.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace gpzu::test {

// A DEM's height at a point of its system, bilinear between the centres of
// the valid cells around it; NaN where none is near.
inline double BilinearBetweenCentres(const Grid& dem, double x, double y) {
  const double c = (x - dem.gt[0]) / dem.gt[1] - 0.5, r = (dem.gt[3] - y) / -dem.gt[5] - 0.5;
  const int c0 = static_cast<int>(std::floor(c)), r0 = static_cast<int>(std::floor(r));
  const double fx = c - c0, fy = r - r0;
  double sum = 0, weight = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int cc = c0 + i, rr = r0 + j;
      if (cc < 0 || rr < 0 || cc >= dem.cols || rr >= dem.rows) continue;
      const size_t k = static_cast<size_t>(rr) * dem.cols + cc;
      if (!dem.valid[k]) continue;
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      sum += w * dem.cells[k];
      weight += w;
    }
  return weight > 0 ? sum / weight : std::nan("");
}

class ExactSight {
 public:
  using Point = std::array<double, 3>;

  // dem: read back by ReadGrid; it must outlive this object.
  explicit ExactSight(const Grid& dem)
      : dem_(dem), earth_(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f()) {
    x0_ = dem_.gt[0], y0_ = dem_.gt[3], dx_ = dem_.gt[1], dy_ = -dem_.gt[5];
    demSr_.importFromWkt(dem_.wkt.c_str());
    demSr_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (demSr_.IsProjected()) {
      wgs84_.importFromEPSG(4326);
      wgs84_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      toGeo_.reset(OGRCreateCoordinateTransformation(&demSr_, &wgs84_));
      toMap_.reset(OGRCreateCoordinateTransformation(&wgs84_, &demSr_));
    }
    cellMetres_ = toGeo_ ? dx_ : dy_ * 111000.0;
  }

  const Grid& Dem() const { return dem_; }
  double CellMetres() const { return cellMetres_; }
  double X(int c) const { return x0_ + (c + 0.5) * dx_; }
  double Y(int r) const { return y0_ - (r + 0.5) * dy_; }

  // Longitude and latitude (degrees) of a point of the DEM's system, and back.
  std::pair<double, double> ToGeographic(double x, double y) const {
    if (toGeo_) toGeo_->Transform(1, &x, &y);
    return {x, y};
  }
  std::pair<double, double> ToMap(double lon, double lat) const {
    if (toMap_) toMap_->Transform(1, &lon, &lat);
    return {lon, lat};
  }

  // Terrain height at a point of the DEM's system.
  double Terrain(double x, double y) const { return BilinearBetweenCentres(dem_, x, y); }

  // The earth-centred point of a DEM position at a height.
  Point At(double x, double y, double h) const {
    const auto [lon, lat] = ToGeographic(x, y);
    Point v;
    earth_.Forward(lat, lon, h, v[0], v[1], v[2]);
    return v;
  }

  // Whether the target at (x, y), raised by the surface offset, is seen
  // from the observer point. Targets on NoData are not.
  bool Sees(const Point& observer, double x, double y, double surfaceOffset, double k) const {
    const double tz = Terrain(x, y);
    if (tz != tz) return false;
    const Point t = At(x, y, tz + surfaceOffset);
    const double d[3] = {t[0] - observer[0], t[1] - observer[1], t[2] - observer[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const int n = static_cast<int>(std::ceil(length / (cellMetres_ / 4)));
    const double a = GeographicLib::Constants::WGS84_a();
    for (int i = 1; i < n; ++i) {
      const double f = static_cast<double>(i) / n, s = f * length;
      double lat = 0, lon = 0, h = 0;
      earth_.Reverse(observer[0] + f * d[0], observer[1] + f * d[1], observer[2] + f * d[2], lat, lon, h);
      const auto [mx, my] = ToMap(lon, lat);
      const double z = Terrain(mx, my);
      if (z != z) continue;
      if (h + k * s * (length - s) / (2 * a) < z - 1e-6) return false;
    }
    return true;
  }

 private:
  const Grid& dem_;
  GeographicLib::Geocentric earth_;
  OGRSpatialReference demSr_, wgs84_;
  std::unique_ptr<OGRCoordinateTransformation> toGeo_, toMap_;
  double x0_ = 0, y0_ = 0, dx_ = 0, dy_ = 0, cellMetres_ = 0;
};

}  // namespace gpzu::test
