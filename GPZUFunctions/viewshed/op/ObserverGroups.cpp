/*
 * Turns observers into groups that can each be processed on their own. BuildObserverGroups joins
 * the observers' buffers, cuts the result to the area and hands each remaining polygon's outer
 * ring to FromPart, which picks the observers that reach it. SplitUntilSmall starts there and
 * keeps replacing groups marked as too wide by the results of Split, which itself goes back
 * through BuildObserverGroups. Observers need their z values and shapes before grouping, while
 * batches, record indexes and envelopes work on the records they hold.
 */
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>

using GPZUViewshed::UnitEllipsoidPoint;

namespace {

// Twelve degrees in radians, compared with extents multiplied by the earth model's angularFactor:
// in a system of degrees, 13 give 0.2269 and reach it, 11 give 0.1920 and do not.
constexpr double kTwelveDegrees = 0.20943951023931953;

std::unique_ptr<OGRPolygon> RingPolygon(const std::vector<WKSPoint>& ring) {
  auto lr = std::make_unique<OGRLinearRing>();
  for (const WKSPoint& p : ring) lr->addPoint(p.X, p.Y);
  lr->closeRings();
  auto poly = std::make_unique<OGRPolygon>();
  // The polygon takes ownership of the ring, hence the release.
  poly->addRingDirectly(lr.release());
  return poly;
}

// Polygons of a geometry, multi-geometries and collections opened up.
void CollectPolygons(const OGRGeometry* g, std::vector<const OGRPolygon*>* out) {
  // The collected pointers point into g, which must outlive them. Null, and other types such as
  // the lines and points an intersection can yield, add nothing.
  if (!g) return;
  const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
  if (t == wkbPolygon) {
    out->push_back(g->toPolygon());
  } else if (t == wkbMultiPolygon || t == wkbGeometryCollection) {
    const OGRGeometryCollection* c = g->toGeometryCollection();
    for (int i = 0; i < c->getNumGeometries(); ++i) CollectPolygons(c->getGeometryRef(i), out);
  }
}

void AddEnvelope(WKSEnvelope& to, const WKSEnvelope& e) {
  // The corners of an empty envelope are no real positions and must not stretch the union.
  if (e.IsEmpty()) return;
  to.AddPoint(e.XMin, e.YMin);
  to.AddPoint(e.XMax, e.YMax);
}

double Dot(const WKSPointZ& a, const WKSPointZ& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

}  // namespace

namespace Observers {

std::shared_ptr<ObserverGroup> ObserverGroup::FromPart(std::vector<WKSPoint> ring,
                                                       const std::vector<std::shared_ptr<Observer>>& observers,
                                                       const EarthModel& earth) {
  std::shared_ptr<ObserverGroup> g(new ObserverGroup());
  g->area_ = std::move(ring);
  const auto part = RingPolygon(g->area_);
  for (const auto& o : observers) {
    const auto shape = o->shape.ToOgr();
    if (!part->Intersects(shape.get())) continue;
    const std::vector<WKSPointZ> v = o->shape.Vertices();
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Intersects also accepts a vertex lying on the ring itself.
      const OGRPoint p(v[i].X, v[i].Y);
      if (part->Intersects(&p)) inside.push_back(i);
    }
    if (inside.size() == v.size()) {
      // The group takes the observer itself here, not a copy, so changes made through the group
      // reach the caller's object.
      g->observers_.push_back(o);
    } else if (!inside.empty() && o->shape.type == quorGeometryMultipoint) {
      g->observers_.push_back(Observer::CopyWithVertices(*o, inside));
    } else {
      // A line that crosses the part between its vertices: the whole line,
      // as this group's own copy.
      std::vector<std::size_t> all(v.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      auto copy = Observer::CopyWithVertices(*o, all);
      // CopyWithVertices yields a multipoint, so the source's shape is put back to keep the line a
      // line.
      copy->shape = o->shape;
      g->observers_.push_back(copy);
    }
  }
  // Only groups of two or more observers are measured; the extent is that of the ring, not of the
  // observers' positions.
  if (g->observers_.size() > 1) {
    const WKSEnvelope e = g->GetAreaExtent();
    g->needsSplit_ = e.Width() * earth.angularFactor >= kTwelveDegrees || e.Height() * earth.angularFactor >= kTwelveDegrees;
  }
  return g;
}

std::shared_ptr<ObserverGroup> ObserverGroup::Batch(std::size_t n, std::list<std::shared_ptr<Observer>>& observers,
                                                    const ObserverGroup& templateGroup) {
  std::shared_ptr<ObserverGroup> g(new ObserverGroup());
  g->area_ = templateGroup.area_;
  g->projected_ = templateGroup.projected_;
  while (n-- > 0 && !observers.empty()) {
    g->observers_.push_back(std::move(observers.front()));
    observers.pop_front();
  }
  return g;
}

std::vector<std::shared_ptr<ObserverGroup>> ObserverGroup::Split(const OGRGeometry& area, const EarthModel& earth,
                                                                 double highestDem, double cellSize) {
  // Works with earth-centred vectors rather than longitudes and latitudes, so the mean and the
  // distances hold across the 180 degree meridian and near the poles.
  std::vector<WKSPointZ> points;
  WKSPointZ sum{0, 0, 0};
  for (const auto& o : observers_)
    for (const WKSPointZ& v : o->shape.Vertices()) {
      points.push_back(UnitEllipsoidPoint(earth, v.X, v.Y));
      sum = sum + points.back();
    }
  std::vector<std::shared_ptr<ObserverGroup>> result;
  const double length = sum.Norm(2);
  // Vectors that cancel out, such as two antipodal points, have no mean direction to put a plane
  // through; the negated test also catches a NaN length.
  if (points.empty() || !(length > 0.0)) {
    needsSplit_ = false;
    result.push_back(shared_from_this());
    return result;
  }
  const WKSPointZ m = sum / length;
  WKSPointZ far = m;
  double best = 0.0;
  for (const WKSPointZ& p : points) {
    const WKSPointZ d = p - m;
    if (Dot(d, d) > best) {
      far = d;
      best = Dot(d, d);
    }
  }
  // Deviations from the mean largely cancel when summed, so those pointing away from the farthest
  // one are flipped first. With deviations (1,0,0) and (-1,0,0), the first is far and the sum is
  // (2,0,0), giving the axis (1,0,0) along which the vertices spread.
  WKSPointZ folded{0, 0, 0};
  for (const WKSPointZ& p : points) {
    const WKSPointZ d = p - m;
    folded = Dot(d, far) < 0 ? folded - d : folded + d;
  }
  std::vector<std::shared_ptr<Observer>> positive, negative;
  const double foldedLength = folded.Norm(2);
  if (foldedLength > 0.0) {
    const WKSPointZ axis = folded / foldedLength;
    for (const auto& o : observers_) {
      auto [p, n] = o->SplitByPlane(m, axis, earth);
      if (p) positive.push_back(p);
      if (n) negative.push_back(n);
    }
  }
  // Every vertex on one side (or all at one place): splitting again would
  // give this group back for ever, so it stays as it is.
  if (positive.empty() || negative.empty()) {
    needsSplit_ = false;
    result.push_back(shared_from_this());
    return result;
  }
  // Each half is grouped afresh, since its buffers may fall into several separate parts; every new
  // group decides for itself whether it needs another split.
  result = BuildObserverGroups(positive, area, earth, highestDem, cellSize);
  auto second = BuildObserverGroups(negative, area, earth, highestDem, cellSize);
  result.insert(result.end(), second.begin(), second.end());
  return result;
}

std::vector<std::shared_ptr<ObserverGroup>> ObserverGroup::SplitIntoBatches(std::size_t n) const {
  std::list<std::shared_ptr<Observer>> points;
  for (const auto& o : observers_)
    for (const auto& r : o->records) points.push_back(Observer::CopyWithRecord(*o, r));
  std::vector<std::shared_ptr<ObserverGroup>> batches;
  // A batch of 0 would take nothing from the list and the loop would never end. Ten points with n
  // = 4 give batches of 4, 4 and 2.
  if (n == 0) n = 1;
  while (!points.empty()) batches.push_back(Batch(n, points, *this));
  return batches;
}

uint32_t ObserverGroup::CountObserverPoints() const {
  std::size_t n = 0;
  for (const auto& o : observers_) n += o->records.size();
  return static_cast<uint32_t>(n);
}

void ObserverGroup::IndexObserverPoints() {
  records_.clear();
  records_.reserve(CountObserverPoints());
  for (const auto& o : observers_)
    for (auto& r : o->records) {
      // The index counts on across observers in the order in which the device records are staged,
      // and staging writes it into them, so this must run first. The stored pointers lead into the
      // observers' record vectors; adding or removing records afterwards leaves them dangling, and
      // the call must be repeated.
      r.groupIndex = static_cast<int32_t>(records_.size());
      records_.push_back(&r);
    }
}

WKSEnvelope ObserverGroup::GetAreaExtent() const {
  WKSEnvelope e;
  for (const WKSPoint& p : area_) e.AddPoint(p.X, p.Y);
  return e;
}

WKSEnvelope ObserverGroup::GetEnvelope() {
  // Observers or records changed after the first call no longer affect the result.
  if (!envelopeValid_) {
    for (const auto& o : observers_) AddEnvelope(envelope_, o->GetEnvelope());
    envelopeValid_ = true;
  }
  return envelope_;
}

void ObserverGroup::ProjectGeometry(const std::function<WKSPoint(const WKSPoint&)>& project) {
  // Clearing first means that a call without a function also removes an earlier projection, and
  // MakeGroupArea then passes no projected ring.
  projected_.clear();
  if (!project) return;
  projected_.reserve(area_.size());
  for (const WKSPoint& p : area_) projected_.push_back(project(p));
}

ZuGP::GroupArea ObserverGroup::MakeGroupArea() const {
  ZuGP::GroupArea a;
  a.rings.push_back(area_);
  if (!projected_.empty()) a.projectedRings.push_back(projected_);
  return a;
}

}  // namespace Observers

std::vector<std::shared_ptr<Observers::ObserverGroup>> BuildObserverGroups(
    const std::vector<std::shared_ptr<Observer>>& observers, const OGRGeometry& area, const EarthModel& earth,
    double highestDem, double cellSize) {
  OGREnvelope ae;
  area.getEnvelope(&ae);
  const WKSEnvelope areaEnvelope{ae.MinX, ae.MinY, ae.MaxX, ae.MaxY};
  OGRMultiPolygon bag;
  for (const auto& o : observers) {
    std::vector<const OGRPolygon*> parts;
    CollectPolygons(o->GetBuffer(areaEnvelope, earth, highestDem, cellSize), &parts);
    // addGeometry stores a clone, so the observers keep their own buffers.
    for (const OGRPolygon* p : parts) bag.addGeometry(p);
  }
  std::vector<std::shared_ptr<Observers::ObserverGroup>> groups;
  if (bag.IsEmpty()) return groups;
  std::unique_ptr<OGRGeometry> joined(bag.UnionCascaded());
  if (!joined) return groups;
  std::unique_ptr<OGRGeometry> cut(joined->Intersection(&area));
  std::vector<const OGRPolygon*> parts;
  // A failed intersection is null and simply yields no polygons.
  CollectPolygons(cut.get(), &parts);
  for (const OGRPolygon* p : parts) {
    const OGRLinearRing* ring = p->getExteriorRing();
    // A closed ring needs four points, the last repeating the first, to enclose an area.
    if (!ring || ring->getNumPoints() < 4) continue;
    std::vector<WKSPoint> r;
    r.reserve(static_cast<std::size_t>(ring->getNumPoints()));
    for (int i = 0; i < ring->getNumPoints(); ++i) r.push_back({ring->getX(i), ring->getY(i)});
    auto g = Observers::ObserverGroup::FromPart(std::move(r), observers, earth);
    if (!g->GetObservers().empty()) groups.push_back(std::move(g));
  }
  return groups;
}

ObserverGroups::ObserverGroups() = default;
ObserverGroups::~ObserverGroups() = default;

void ObserverGroups::SplitUntilSmall(const OGRGeometry& area, const EarthModel& earth, double cellSize,
                                     double highestDem) {
  const std::vector<std::shared_ptr<Observer>> all(observers.begin(), observers.end());
  auto built = BuildObserverGroups(all, area, earth, highestDem, cellSize);
  groups.assign(built.begin(), built.end());
  auto it = groups.begin();
  // New groups go to the front and the scan restarts there, so each gets checked in turn. It ends
  // because a group that cannot be divided comes back with its mark cleared.
  while (it != groups.end()) {
    if (!(*it)->NeedsSplit()) {
      ++it;
      continue;
    }
    auto parts = (*it)->Split(area, earth, highestDem, cellSize);
    groups.erase(it);
    for (auto& g : parts) groups.push_front(std::move(g));
    it = groups.begin();
  }
  // Groups may hold copies that are not in the observers list, so both are gone through.
  for (auto& o : observers) o->ReleaseBuffer();
  for (auto& g : groups)
    for (auto& o : g->GetObservers()) o->ReleaseBuffer();
}

void ObserverGroups::ElevateFromDem(const GPZUViewshed::DemCells& dem, double unitFactor, const WKSEnvelope& extent,
                                    double cellWidth, double cellHeight) {
  // A raster without width or height elevates nothing.
  const bool usable = cellWidth > 0.0 && cellHeight > 0.0 && dem.columns > 0 && dem.rows > 0 && dem.read;
  for (auto it = observers.begin(); it != observers.end();) {
    Observer& o = **it;
    if (!o.shape.zAware && usable)
      o.ElevateFromDem(dem, unitFactor, extent.XMin, extent.YMax, 1.0 / cellWidth, 1.0 / cellHeight);
    // zAware is read again after the attempt: an observer still without z is dropped, which on an
    // unusable raster means each one that came without.
    if (!o.shape.zAware)
      it = observers.erase(it);
    else
      ++it;
  }
}

void ObserverGroups::AssignObserverBits() {
  observersByObjectId.assign(observers.begin(), observers.end());
  // Observers are added at the front, so of two with the same id the later one gets the lower
  // code. Ids added as 7, 3, 5 get the codes 2, 0, 1.
  std::stable_sort(observersByObjectId.begin(), observersByObjectId.end(), Observer::LessByObjectId);
  for (std::size_t i = 0; i < observersByObjectId.size(); ++i)
    observersByObjectId[i]->tallyCode = static_cast<uint8_t>(i);
}

void ObserverGroups::SetTallyCode(uint8_t code) {
  for (auto& o : observers) o->tallyCode = code;
}

WKSEnvelope ObserverGroups::GetShapeExtent() const {
  WKSEnvelope e;
  for (const auto& o : observers) AddEnvelope(e, o->GetShapeExtent());
  return e;
}

void ObserverGroups::Add(std::shared_ptr<Observer> observer) {
  // The messages must be built before the move below, which empties the pointer.
  if (!observer->message.empty()) {
    messages.push_back({100, 10454, std::to_wstring(observer->objectId)});
    messages.push_back({100, 0, observer->message});
  }
  observers.push_front(std::move(observer));
}
