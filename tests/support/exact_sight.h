#pragma once
// An exact line of sight over a DEM, independent of the tools: the
// straight earth-centred chord on WGS 84 from the observer to the target,
// checked against the terrain bilinear between cell centres at samples an
// eighth of a cell apart and where it crosses the rows and columns of cell
// centres (a thirty-second apart over the cell before the target, where a
// line that meets the ground grazes it), a cell being its
// longer side on the ground (degree cells away from the equator are
// narrower east to west). Terrain within a twentieth of a cell of either
// end does not block: there the chord and the ground meet. Refraction bends the ray
// by k / a, which raises the chord at a point s along it by
// k s (L - s) / (2 a). The DEM's system is geographic (degrees) or
// projected on WGS 84; heights in metres.
#include "tests/support/read_grid.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <ogr_spatialref.h>

#include <algorithm>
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

// How finely the chord is checked, in cells (the longer side): the
// spacing of its samples, and the lengths at its target and observer ends
// where terrain does not block.
struct ExactSightRule {
  double spacing = 1.0 / 8;
  double targetEnd = 1.0 / 20;
  double observerEnd = 1.0 / 20;
};

class ExactSight {
 public:
  using Point = std::array<double, 3>;

  // dem: read back by ReadGrid; it must outlive this object.
  explicit ExactSight(const Grid& dem, ExactSightRule rule = {})
      : dem_(dem), rule_(rule), earth_(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f()) {
    x0_ = dem_.gt[0], y0_ = dem_.gt[3], dx_ = dem_.gt[1], dy_ = -dem_.gt[5];
    demSr_.importFromWkt(dem_.wkt.c_str());
    demSr_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (demSr_.IsProjected()) {
      wgs84_.importFromEPSG(4326);
      wgs84_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      toGeo_.reset(OGRCreateCoordinateTransformation(&demSr_, &wgs84_));
      toMap_.reset(OGRCreateCoordinateTransformation(&wgs84_, &demSr_));
    }
    cellMetres_ = LongerCellSide();
  }

  const Grid& Dem() const { return dem_; }
  const ExactSightRule& Rule() const { return rule_; }
  // The longer side of a cell at the DEM's centre, metres.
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
    const double a = GeographicLib::Constants::WGS84_a();
    const double cell = cellMetres_, nearObserver = cell * rule_.observerEnd, nearTarget = length - cell * rule_.targetEnd;
    // Whether the terrain at s metres from the observer stands above the
    // chord; points within the ends never do. *c and *r: where s lies, in
    // cells from the first cell centre.
    auto blocks = [&](double s, double* c = nullptr, double* r = nullptr) {
      const double f = s / length;
      double lat = 0, lon = 0, h = 0;
      earth_.Reverse(observer[0] + f * d[0], observer[1] + f * d[1], observer[2] + f * d[2], lat, lon, h);
      const auto [mx, my] = ToMap(lon, lat);
      if (c) *c = (mx - x0_) / dx_ - 0.5, *r = (y0_ - my) / dy_ - 0.5;
      if (!(s >= nearObserver && s <= nearTarget)) return false;
      const double z = Terrain(mx, my);
      return z == z && h + k * s * (length - s) / (2 * a) < z - 1e-6;
    };
    // The ground next to the target is where a line grazes: the edge of
    // the end first, then the cell before it a quarter of the spacing
    // apart, then the rest of the chord.
    if (blocks(nearTarget) || blocks(nearObserver)) return false;
    const double h = cell * rule_.spacing, fine = h / 4;
    for (double s = nearTarget - fine; s > nearTarget - cell; s -= fine)
      if (blocks(s)) return false;
    // The bilinear surface bends only where the chord crosses a row or
    // column of cell centres: the samples take those crossings too, so
    // that a crest on a block's edge is met exactly, not a spacing off.
    const int n = static_cast<int>(std::ceil(length / h));
    double pc = 0, pr = 0;
    blocks(0.0, &pc, &pr);
    for (int i = 1; i <= n; ++i) {
      const double s0 = length * (i - 1) / n, s1 = length * i / n;
      double c = 0, r = 0;
      if (blocks(s1, &c, &r)) return false;
      for (const auto& [from, to] : {std::pair{pc, c}, std::pair{pr, r}})
        for (double line = std::ceil(std::min(from, to)); line <= std::max(from, to); line += 1.0)
          if (to != from && blocks(s0 + (s1 - s0) * (line - from) / (to - from))) return false;
      pc = c, pr = r;
    }
    return true;
  }

 private:
  double LongerCellSide() const {
    if (toGeo_) return std::max(std::fabs(dx_), std::fabs(dy_));
    const double lon = x0_ + 0.5 * dem_.cols * dx_, lat = y0_ - 0.5 * dem_.rows * dy_;
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    double ew = 0, ns = 0;
    g.Inverse(lat, lon - 0.5 * dx_, lat, lon + 0.5 * dx_, ew);
    g.Inverse(lat - 0.5 * dy_, lon, lat + 0.5 * dy_, lon, ns);
    return std::max(ew, ns);
  }

  const Grid& dem_;
  ExactSightRule rule_;
  GeographicLib::Geocentric earth_;
  OGRSpatialReference demSr_, wgs84_;
  std::unique_ptr<OGRCoordinateTransformation> toGeo_, toMap_;
  double x0_ = 0, y0_ = 0, dx_ = 0, dy_ = 0, cellMetres_ = 0;
};

}  // namespace gpzu::test
