/*
 * Turns one input feature into an observer with its offsets, angles and radii, and later derives
 * from it the elevations, buffers and copies that placing it on the terrain needs. FromFeature
 * builds the shape and may already set its z values; ElevateFromDem sets them from the raster
 * instead and drops vertices it finds no height for. GetBuffer reads those z values when no outer
 * radius was given, so elevations belong before it. SplitByPlane and the copy methods share
 * settings through CopySettings but start without a buffer or envelope. Buffer and envelope are
 * computed on first request and then kept.
 */
#include "GPZUFunctions/viewshed/op/Observer.h"
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"

#include "platform/orbis/orbis.h"

#include <GeographicLib/Geodesic.hpp>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace GPZUViewshed {
namespace {

using ZuGP::kPi;

// The ring is closed here, so callers may pass it open. The polygon takes ownership of the
// released ring.
std::unique_ptr<OGRPolygon> RingPolygon(const std::vector<WKSPoint>& ring) {
  auto lr = std::make_unique<OGRLinearRing>();
  for (const WKSPoint& p : ring) lr->addPoint(p.X, p.Y);
  lr->closeRings();
  auto poly = std::make_unique<OGRPolygon>();
  poly->addRingDirectly(lr.release());
  return poly;
}

std::unique_ptr<OGRGeometry> EnvelopePolygon(const WKSEnvelope& e) {
  return RingPolygon({{e.XMin, e.YMin}, {e.XMax, e.YMin}, {e.XMax, e.YMax}, {e.XMin, e.YMax}});
}

}  // namespace

std::size_t ObserverShape::VertexCount() const {
  std::size_t n = 0;
  for (const auto& part : parts) n += part.size();
  return n;
}

// Flattens the parts in order. The positions in this list are the vertex indexes that Select and
// SplitByPlane work with, so the order must stay the same in all three.
std::vector<WKSPointZ> ObserverShape::Vertices() const {
  std::vector<WKSPointZ> v;
  v.reserve(VertexCount());
  for (const auto& part : parts)
    for (const auto& p : part) v.push_back({p.x, p.y, p.z});
  return v;
}

// Gives NaN for a shape without vertices. A vertex with a NaN z never displaces a number found
// before it, because the comparison is false.
double ObserverShape::HighestZ() const {
  double z = kNotGiven;
  for (const auto& part : parts)
    for (const auto& p : part)
      if (std::isnan(z) || p.z > z) z = p.z;
  return z;
}

WKSEnvelope ObserverShape::Extent() const {
  WKSEnvelope e;
  for (const auto& part : parts)
    for (const auto& p : part) e.AddPoint(p.x, p.y);
  return e;
}

// The result is a multipoint even when the source is a polyline: picked vertices need not be
// neighbours, so they become parts of one point and the segments are lost. Indexes past the end
// are skipped.
ObserverShape ObserverShape::Select(const std::vector<std::size_t>& indexes) const {
  const std::vector<WKSPointZ> all = Vertices();
  ObserverShape s;
  s.type = quorGeometryMultipoint;
  s.zAware = zAware;
  for (std::size_t i : indexes)
    if (i < all.size()) s.parts.push_back({{all[i].X, all[i].Y, all[i].Z}});
  return s;
}

// Builds a planar geometry from x and y; z is not carried over. The collections take ownership of
// what is added directly.
std::unique_ptr<OGRGeometry> ObserverShape::ToOgr() const {
  if (type == quorGeometryPolyline) {
    auto lines = std::make_unique<OGRMultiLineString>();
    for (const auto& part : parts) {
      auto line = std::make_unique<OGRLineString>();
      for (const auto& p : part) line->addPoint(p.x, p.y);
      lines->addGeometryDirectly(line.release());
    }
    return lines;
  }
  auto points = std::make_unique<OGRMultiPoint>();
  for (const auto& part : parts)
    for (const auto& p : part) points->addGeometryDirectly(new OGRPoint(p.x, p.y));
  return points;
}

}  // namespace GPZUViewshed

using namespace GPZUViewshed;

// Consumes the parts and reads the settings from the parameters. With shape z, a vertex at 100
// with a vertical factor of 0.3048 and an offset of 2 ends at 32.48: the offset is added after
// scaling.
std::shared_ptr<Observer> Observer::FromFeature(int32_t geometryType, std::vector<quor::data::ShapePart> parts,
                                                int32_t objectId, ObserverParameters& parameters) {
  std::shared_ptr<Observer> o(new Observer());
  // Points are observed as multipoints of one point.
  o->shape.type = geometryType == quorGeometryPolyline ? quorGeometryPolyline : quorGeometryMultipoint;
  if (o->shape.type == quorGeometryMultipoint) {
    for (auto& part : parts)
      for (auto& p : part) o->shape.parts.push_back({p});
  } else {
    o->shape.parts = std::move(parts);
  }
  o->shape.zAware = false;
  o->observerOffset = parameters.GetObserverOffset();
  // A missing offset adds nothing to the z values.
  const double offset = std::isnan(o->observerOffset) ? 0.0 : o->observerOffset;
  if (parameters.ShapeZ()) {
    o->shape.zAware = true;
    for (auto& part : o->shape.parts)
      for (auto& p : part) p.z = p.z * parameters.VerticalFactor() + offset;
  } else {
    // A given elevation replaces the z of all vertices and is not multiplied by the vertical
    // factor here. Without one the shape stays marked as having no z.
    const double e = parameters.GetObserverElevation();
    if (!std::isnan(e)) {
      o->shape.zAware = true;
      for (auto& part : o->shape.parts)
        for (auto& p : part) p.z = e + offset;
    }
  }
  o->objectId = objectId;
  o->surfaceOffset = parameters.GetSurfaceOffset();
  o->horizontalStartAngle = parameters.GetHorizontalStartAngle();
  o->horizontalEndAngle = parameters.GetHorizontalEndAngle();
  o->verticalUpperAngle = parameters.GetVerticalUpperAngle();
  o->verticalLowerAngle = parameters.GetVerticalLowerAngle();
  o->innerRadius = parameters.GetInnerRadius(&o->innerRadiusIs3D);
  o->outerRadius = parameters.GetOuterRadius(&o->outerRadiusIs3D);
  // Taken after the getters above have run. A non-empty message leaves the angles as they were
  // read, since they are normalised only when there is none.
  o->message = parameters.TakeParseMessage();
  if (o->message.empty())
    NormaliseObserverAngles(&o->horizontalStartAngle, &o->horizontalEndAngle, &o->verticalUpperAngle,
                            &o->verticalLowerAngle);
  return o;
}

// Copies the settings only; shape, records, message, buffer and envelope stay behind. A new
// setting has to be added here or split observers lose it.
std::shared_ptr<Observer> Observer::CopySettings(const Observer& s) {
  std::shared_ptr<Observer> o(new Observer());
  o->observerOffset = s.observerOffset;
  o->surfaceOffset = s.surfaceOffset;
  o->innerRadius = s.innerRadius;
  o->outerRadius = s.outerRadius;
  o->horizontalStartAngle = s.horizontalStartAngle;
  o->horizontalEndAngle = s.horizontalEndAngle;
  o->verticalUpperAngle = s.verticalUpperAngle;
  o->verticalLowerAngle = s.verticalLowerAngle;
  o->objectId = s.objectId;
  o->tallyCode = s.tallyCode;
  o->innerRadiusIs3D = s.innerRadiusIs3D;
  o->outerRadiusIs3D = s.outerRadiusIs3D;
  return o;
}

std::shared_ptr<Observer> Observer::CopyWithVertices(const Observer& source, const std::vector<std::size_t>& indexes) {
  auto o = CopySettings(source);
  o->shape = source.shape.Select(indexes);
  return o;
}

// The copied record still points to its former observer, so it is redirected to the new one. That
// pointer is raw and holds only while the new observer lives.
std::shared_ptr<Observer> Observer::CopyWithRecord(const Observer& source, const ZuGP::ObserverPointRecord& record) {
  auto o = CopySettings(source);
  o->shape.parts.clear();
  o->records.push_back(record);
  o->records.back().observer = o.get();
  return o;
}

void Observer::ElevateFromDem(const DemCells& dem, double unitFactor, double xmin, double ymax,
                              double inverseCellWidth, double inverseCellHeight) {
  shape.zAware = true;
  const double offset = std::isnan(observerOffset) ? 0.0 : observerOffset;
  for (auto& part : shape.parts) {
    for (auto& p : part) {
      // Marks the vertex as having no height first, so that either continue below leaves it to be
      // dropped by the filter after this loop.
      p.z = kNotGiven;
      const double c = (p.x - xmin) * inverseCellWidth, r = (ymax - p.y) * inverseCellHeight;
      // Outside the raster (also far enough to overflow 32 bits).
      if (!(c >= 0.0 && r >= 0.0 && c < dem.columns && r < dem.rows)) continue;
      // Bilinear between cell centres, the lattice the sight lines see the
      // terrain on; beyond the outer centres the edge cell stands alone.
      const auto axis = [](double at, int32_t count, int32_t* first, int32_t* step, double* frac) {
        // Cell centres lie at half positions. At 2.75 the centre value is 2.25, so column 2 weighs
        // 0.75 and column 3 weighs 0.25; at 0.3 it is -0.2, which clamps to column 0 with no
        // neighbour.
        const double centre = at - 0.5, f0 = std::floor(centre);
        *first = static_cast<int32_t>(std::clamp(f0, 0.0, static_cast<double>(count - 1)));
        *frac = f0 < 0.0 || f0 >= count - 1 ? 0.0 : centre - f0;
        // A neighbour of weight 0 is not read, so a centre takes its own cell.
        *step = *frac > 0.0 ? 1 : 0;
      };
      int32_t col, row, dx, dy;
      double fx, fy;
      axis(c, dem.columns, &col, &dx, &fx);
      axis(r, dem.rows, &row, &dy, &fy);
      double e00, e10, e01, e11;
      // One unreadable cell among those needed costs the vertex its height. With a step of 0 the
      // same cell is read again, so no read goes past the raster's edge.
      if (!dem.read(col, row, &e00) || !dem.read(col + dx, row, &e10) || !dem.read(col, row + dy, &e01) ||
          !dem.read(col + dx, row + dy, &e11))
        continue;
      const double z = (1 - fy) * ((1 - fx) * e00 + fx * e10) + fy * ((1 - fx) * e01 + fx * e11);
      // The unit factor applies to the terrain height only; the offset is added unscaled.
      p.z = z * unitFactor + offset;
    }
  }
  // Keep what has a z: points one by one, polylines as the runs of
  // consecutive vertices that still form segments.
  std::vector<quor::data::ShapePart> kept;
  for (auto& part : shape.parts) {
    if (shape.type == quorGeometryMultipoint) {
      for (auto& p : part)
        if (!std::isnan(p.z)) kept.push_back({p});
      continue;
    }
    // A vertex without z ends the run. For A, B, gap, C, gap, D, E the parts kept are A-B and D-E;
    // C alone forms no segment and is dropped.
    quor::data::ShapePart run;
    for (auto& p : part) {
      if (!std::isnan(p.z)) {
        run.push_back(p);
        continue;
      }
      if (run.size() >= 2) kept.push_back(run);
      run.clear();
    }
    if (run.size() >= 2) kept.push_back(run);
  }
  shape.parts = std::move(kept);
  if (shape.IsEmpty()) shape.zAware = false;
}

// Earth-centred coordinates at height 0 with the semi-major axis as the unit of length. The
// conversion takes latitude first, hence y before x.
WKSPointZ GPZUViewshed::UnitEllipsoidPoint(const EarthModel& earth, double x, double y) {
  WKSPointZ p;
  orbis_curv_to_cart(1.0, earth.e2, y * earth.angularFactor, x * earth.angularFactor, 0.0, &p.X, &p.Y, &p.Z);
  return p;
}

// Radius and deviation are in the units of the earth's axis, the centre and the returned ring in
// the coordinate system's angular units. The ring comes back closed.
std::vector<WKSPoint> GPZUViewshed::GeodesicCircle(const EarthModel& earth, double x, double y, double radius, double deviation) {
  const GeographicLib::Geodesic geodesic(earth.a, earth.f);
  const double toDegrees = earth.angularFactor * 180.0 / kPi;
  const double lon = x * toDegrees, lat = y * toDegrees;
  // Vertices such that a chord's sagitta r (1 - cos(pi / n)) stays within the deviation.
  int32_t n = 16;
  // For a radius of 10,000 and a deviation of 30, pi / acos(0.997) is about 40.5, giving 41
  // vertices. A deviation of zero, or one not below the radius, keeps 16, which also keeps acos
  // within its domain.
  if (deviation > 0.0 && deviation < radius) {
    const double needed = std::ceil(kPi / std::acos(1.0 - deviation / radius));
    n = static_cast<int32_t>(std::clamp(needed, 16.0, 4096.0));
  }
  std::vector<WKSPoint> ring;
  ring.reserve(static_cast<std::size_t>(n) + 1);
  for (int32_t i = 0; i < n; ++i) {
    const double azimuth = 360.0 * i / n;
    double lat2 = 0, lon2 = 0, t = 0;
    // Unrolled longitudes run on past 180 degrees, so a circle across that meridian does not jump
    // to the other side of the map.
    geodesic.GenDirect(lat, lon, azimuth, false, radius,
                       GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONGITUDE |
                           GeographicLib::Geodesic::LONG_UNROLL,
                       lat2, lon2, t, t, t, t, t, t);
    ring.push_back({lon2 / toDegrees, lat2 / toDegrees});
  }
  ring.push_back(ring.front());
  return ring;
}

// The observer owns the returned geometry, which stays valid until ReleaseBuffer or destruction.
// Once a buffer is kept, later calls ignore their arguments.
const OGRGeometry* Observer::GetBuffer(const WKSEnvelope& areaEnvelope, const EarthModel& earth, double highestDem,
                                       double cellSize) {
  if (buffer_) return buffer_.get();
  // The horizon distance is stored as the observer's outer radius, so it outlasts ReleaseBuffer
  // and passes to copies made afterwards.
  if (std::isnan(outerRadius)) {
    const double surface = std::isnan(surfaceOffset) ? 0.0 : surfaceOffset;
    outerRadius = HorizonOuterRadius(earth.a, earth.refraction, shape.HighestZ(), surface, highestDem);
  }
  const std::vector<WKSPointZ> v = shape.Vertices();
  std::unique_ptr<OGRGeometry> buffer;
  if (v.size() == 1 || shape.type == quorGeometryMultipoint) {
    auto all = std::make_unique<OGRMultiPolygon>();
    for (const WKSPointZ& p : v)
      all->addGeometryDirectly(RingPolygon(GeodesicCircle(earth, p.X, p.Y, outerRadius, cellSize)).release());
    // A single polygon is cloned because the collection owns it and is destroyed at the end of
    // this block.
    buffer.reset(v.size() == 1 ? all->getGeometryRef(0)->clone() : all->UnionCascaded());
  } else {
    // A line's buffer: the hulls of the circles of consecutive vertices,
    // densified so that no step is longer than the radius.
    const GeographicLib::Geodesic geodesic(earth.a, earth.f);
    const double toDegrees = earth.angularFactor * 180.0 / kPi;
    auto all = std::make_unique<OGRMultiPolygon>();
    for (const auto& part : shape.parts) {
      std::vector<WKSPoint> steps;
      for (std::size_t i = 0; i < part.size(); ++i) {
        if (i == 0) {
          steps.push_back({part[i].x, part[i].y});
          continue;
        }
        double s12 = 0, a1 = 0, a2 = 0;
        geodesic.Inverse(part[i - 1].y * toDegrees, part[i - 1].x * toDegrees, part[i].y * toDegrees,
                         part[i].x * toDegrees, s12, a1, a2);
        // A segment of 2,500 with a radius of 1,000 is cut into 3 steps. The floor of 1 on the
        // divisor avoids dividing by zero, and the cap of 10,000 bounds the number of circles.
        const int32_t k = static_cast<int32_t>(std::clamp(std::ceil(s12 / std::max(outerRadius, 1.0)), 1.0, 10000.0));
        for (int32_t j = 1; j <= k; ++j) {
          const double t = static_cast<double>(j) / k;
          steps.push_back({part[i - 1].x + (part[i].x - part[i - 1].x) * t,
                           part[i - 1].y + (part[i].y - part[i - 1].y) * t});
        }
      }
      std::unique_ptr<OGRGeometry> previous;
      for (const WKSPoint& p : steps) {
        auto circle = RingPolygon(GeodesicCircle(earth, p.X, p.Y, outerRadius, cellSize));
        if (previous) {
          OGRMultiPolygon pair;
          pair.addGeometry(previous.get());
          pair.addGeometry(circle.get());
          all->addGeometryDirectly(pair.ConvexHull());
        } else {
          // The first circle is added by itself, so a part with a single vertex still contributes
          // its area.
          all->addGeometry(circle.get());
        }
        previous = std::move(circle);
      }
    }
    buffer.reset(all->UnionCascaded());
  }
  if (!buffer) return nullptr;
  auto clip = EnvelopePolygon(areaEnvelope);
  // Clipping to the area comes last, on the merged shape, and only the clipped result is kept.
  buffer_.reset(buffer->Intersection(clip.get()));
  return buffer_.get();
}

void Observer::ReleaseBuffer() { buffer_.reset(); }

// Sorts vertices by the sign of a · (vertex - m) on the unit ellipsoid, so m must be in those
// coordinates; vertices on the plane count as positive. If all fall on one side, this same
// observer is returned rather than a copy, with null for the other side. A real split yields
// multipoints without records.
std::pair<std::shared_ptr<Observer>, std::shared_ptr<Observer>> Observer::SplitByPlane(const WKSPointZ& m,
                                                                                       const WKSPointZ& a,
                                                                                       const EarthModel& earth) {
  std::vector<std::size_t> positive, negative;
  const std::vector<WKSPointZ> v = shape.Vertices();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const WKSPointZ d = UnitEllipsoidPoint(earth, v[i].X, v[i].Y) - m;
    (a.X * d.X + a.Y * d.Y + a.Z * d.Z >= 0.0 ? positive : negative).push_back(i);
  }
  if (negative.empty()) return {shared_from_this(), nullptr};
  if (positive.empty()) return {nullptr, shared_from_this()};
  return {CopyWithVertices(*this, positive), CopyWithVertices(*this, negative)};
}

// Bounds of the records in grid columns and rows, not map coordinates. They are gathered once, so
// the records must be complete before the first call; later additions are not seen.
const WKSEnvelope& Observer::GetEnvelope() {
  if (!envelopeValid_) {
    for (const auto& r : records) envelope_.AddPoint(r.column, r.row);
    envelopeValid_ = true;
  }
  return envelope_;
}
