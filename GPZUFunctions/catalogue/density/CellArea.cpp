/*
 * Measures the area of raster cells on a sphere while converting shared corners as seldom as the
 * cache allows. Area looks up or projects the four corners, turns them into unit vectors and adds
 * two spherical triangles. Use counts decide when a corner leaves the cache; Clear drops those
 * that never reach their fourth cell.
 */
#include "GPZUFunctions/catalogue/density/CellArea.h"

#include "platform/host/data/spatial_reference.h"

#include <cmath>

namespace GPZUFunc {

namespace {

using Vec = std::array<double, 3>;

// The angle between two unit vectors from their chord: perpendicular vectors have d = 1.4142 and
// give 1.5708. The cap at 1 keeps asin defined when rounding makes opposite points a little more
// than 2 apart.
double Side(const Vec& a, const Vec& b) {
  const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  return 2.0 * std::asin(std::min(1.0, d / 2.0));
}

}  // namespace

double SphericalExcess(const Vec& a, const Vec& b, const Vec& c) {
  const double A = Side(b, c), B = Side(a, c), C = Side(a, b);
  // For an eighth of the sphere the sides are 1.5708 each and s is 2.3562; the product of tangents
  // is 0.1716 and the result 1.5708, which is 4 pi / 8.
  const double s = (A + B + C) / 2.0;
  // Rounding can leave a factor a hair below 0 for a degenerate triangle.
  const double t = std::tan(s / 2) * std::tan((s - A) / 2) * std::tan((s - B) / 2) * std::tan((s - C) / 2);
  return 4.0 * std::atan(std::sqrt(std::max(0.0, t)));
}

GeodesicCellAreas::GeodesicCellAreas(double R, double radiansPerUnit, ISpatialReference* projected,
                                     ISpatialReference* geographic)
    : R_(R), radians_(radiansPerUnit), projected_(projected), geographic_(geographic) {}

double GeodesicCellAreas::Area(int64_t column, int64_t row, double x, double y, double cw, double ch, double h) {
  const bool cached = column >= 0 && row >= 0;
  // Corners run round the cell from the upper left, so corners 0 and 2 are the ends of the
  // diagonal that splits it. The grid indexes below follow the same order.
  const double mx[4] = {x - h * cw, x + h * cw, x + h * cw, x - h * cw};
  const double my[4] = {y + h * ch, y + h * ch, y - h * ch, y - h * ch};
  const int64_t gc[4] = {column, column + 1, column + 1, column};
  const int64_t gr[4] = {row, row, row + 1, row + 1};

  Vec unit[4];
  Corner* found[4] = {};
  double px[4], py[4];
  int missing[4], nMissing = 0;
  for (int i = 0; i < 4; ++i) {
    if (cached) {
      auto it = cache_.find(Key(gc[i], gr[i]));
      if (it != cache_.end()) {
        found[i] = &it->second;
        continue;
      }
    }
    // The corners to convert are packed at the front of px and py for one projection call;
    // missing[k] leads back to the corner's place.
    missing[nMissing] = i;
    px[nMissing] = mx[i], py[nMissing] = my[i];
    ++nMissing;
  }
  if (projected_ && nMissing > 0) {
    quor::data::ProjectPoints(projected_.get(), geographic_.get(), static_cast<size_t>(nMissing), px, py);
    for (int k = 0; k < nMissing; ++k)
      if (!std::isfinite(px[k]) || !std::isfinite(py[k]))
        // A corner outside the projection's domain: four cells of half the size.
        return 4.0 * Area(-1, -1, x, y, cw, ch, h / 2);
  }
  // Uses are counted after the projection check, so a cell measured by the fallback changes no
  // count. A new corner starts at 0 and stands at 3 on its fourth cell.
  for (int i = 0; i < 4; ++i)
    if (found[i]) ++found[i]->uses;
  for (int k = 0; k < nMissing; ++k) {
    const double lon = px[k] * radians_, lat = py[k] * radians_;
    Corner c;
    c.unit = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    ++conversions_;
    const int i = missing[k];
    if (cached) {
      // Pointers to unordered_map elements survive later insertions, so the entries in found stay
      // valid until the erase at the end.
      found[i] = &cache_.emplace(Key(gc[i], gr[i]), c).first->second;
    } else {
      unit[i] = c.unit;
    }
  }
  if (cached)
    for (int i = 0; i < 4; ++i) unit[i] = found[i]->unit;
  const double area = R_ * R_ * (SphericalExcess(unit[0], unit[1], unit[2]) + SphericalExcess(unit[0], unit[2], unit[3]));
  if (cached)
    // The fourth cell of a corner is its last.
    for (int i = 0; i < 4; ++i)
      if (found[i]->uses == 3) cache_.erase(Key(gc[i], gr[i]));
  return area;
}

}  // namespace GPZUFunc
