/*
 * Holds multipoints, polylines and polygons as lists of point parts behind COM interfaces, and
 * converts them to and from OGR geometries. One class template serves the three kinds; CreateShape
 * picks the instantiation, and GeometryFromOgr ends there for all but single points. Shapes read
 * each other through a private interface, by which GeometryToOgr also recognises them. Length and
 * area go through GeometryToOgr, while bounds, counts and point access walk the parts directly.
 */
#include "platform/host/data/shape.h"

#include "platform/basalt/wks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <ogr_geometry.h>

#include <cmath>
#include <limits>

namespace quor::data {

namespace {

// Internal: the parts behind a shape of this library.
struct IShapeParts : IUnknown {
  QUOR_IID("{C759535A-756F-4843-AC01-60B932CF28E9}");
  virtual int32_t Kind() = 0;
  // The reference points into the shape itself, so it holds only while the shape is alive and its
  // parts are unchanged.
  virtual const std::vector<ShapePart>& Parts() = 0;
  virtual bool ZAware() = 0;
};

// The kind is held as a number besides the interface I, and the two must agree; CreateShape is
// where they are paired.
template <class I>
class Shape final : public ComObject<I, IPointCollection, IGeometryCollection, IShapeParts> {
 public:
  Shape(int32_t kind, std::vector<ShapePart> parts, bool z, ISpatialReference* sr)
      : kind_(kind), parts_(std::move(parts)), z_(z), sr_(sr) {}

  // IShapeParts
  int32_t Kind() override { return kind_; }
  const std::vector<ShapePart>& Parts() override { return parts_; }
  bool ZAware() override { return z_; }

  // IGeometry
  HRESULT get_GeometryType(int32_t* t) override { return t ? (*t = kind_, S_OK) : E_POINTER; }
  HRESULT get_Dimension(int32_t* d) override {
    return d ? (*d = kind_ == quorGeometryMultipoint ? 0 : kind_ == quorGeometryPolyline ? 1 : 2, S_OK) : E_POINTER;
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  // Only relabels the shape: the coordinates stay as they are. Project is the call that converts
  // them.
  HRESULT putref_SpatialReference(ISpatialReference* sr) override { return sr_ = sr, S_OK; }
  HRESULT get_IsEmpty(VARIANT_BOOL* e) override { return e ? (*e = Count() == 0 ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT SetEmpty() override { return parts_.clear(), S_OK; }
  HRESULT QueryEnvelope(IEnvelope* out) override {
    if (!out) return E_POINTER;
    out->putref_SpatialReference(sr_.get());
    Box b = Bounds();
    if (b.empty) return out->SetEmpty();
    return out->PutCoords(b.xmin, b.ymin, b.xmax, b.ymax);
  }
  HRESULT get_Envelope(IEnvelope** out) override { return CreateEnvelope(Bounds(), sr_.get(), out); }
  // Flattens all parts into three arrays, converts them in one call and writes them back in the
  // same order. On failure neither the points nor the reference change. S_FALSE counts as success
  // here: points that could not be converted are stored as NaN, and the caller gets the S_FALSE.
  HRESULT Project(ISpatialReference* to) override {
    std::vector<double> x, y, z;
    for (auto& p : parts_)
      for (auto& q : p) x.push_back(q.x), y.push_back(q.y), z.push_back(q.z);
    HRESULT hr = ProjectPoints(sr_.get(), to, x.size(), x.data(), y.data(), z.data());
    if (FAILED(hr)) return hr;
    size_t i = 0;
    // Z is taken over only for a Z-aware shape; otherwise the stored value stays as it was.
    for (auto& p : parts_)
      for (auto& q : p) q.x = x[i], q.y = y[i], q.z = z_ ? z[i] : q.z, ++i;
    sr_ = to;
    return hr;
  }
  HRESULT get_ZAware(VARIANT_BOOL* a) override { return a ? (*a = z_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT put_ZAware(VARIANT_BOOL a) override { return z_ = a != 0, S_OK; }
  // Compares exactly, point by point and without tolerance, so the same ring started at another
  // corner is not equal. The spatial reference plays no part, and Z counts only if this shape is
  // Z-aware. Null or an object that is not a shape gives false with S_OK.
  HRESULT Equals(IGeometry* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VARIANT_FALSE;
    ComPtr<IShapeParts> o;
    if (!other || FAILED(other->QueryInterface(uuidof<IShapeParts>(), o.put_void()))) return S_OK;
    if (o->Kind() != kind_ || o->Parts().size() != parts_.size()) return S_OK;
    for (size_t i = 0; i < parts_.size(); ++i) {
      const ShapePart &a = parts_[i], &b = o->Parts()[i];
      if (a.size() != b.size()) return S_OK;
      for (size_t k = 0; k < a.size(); ++k)
        if (a[k].x != b[k].x || a[k].y != b[k].y || (z_ && a[k].z != b[k].z)) return S_OK;
    }
    *eq = VARIANT_TRUE;
    return S_OK;
  }

  // IPolyline / IPolygon, through the OGR geometry.
  HRESULT get_Length(double* v) {
    // Not marked as an override because only IPolyline declares it, while the template is shared
    // by all three kinds.
    if (!v) return E_POINTER;
    auto g = GeometryToOgr(this);
    *v = 0;
    if (g && wkbFlatten(g->getGeometryType()) == wkbMultiLineString) *v = g->toMultiLineString()->get_Length();
    return S_OK;
  }
  HRESULT get_Area(double* v) {
    if (!v) return E_POINTER;
    auto g = GeometryToOgr(this);
    *v = 0;
    // Rings lying inside others have become holes in the conversion, so their area is subtracted:
    // a 10 by 10 square with a 2 by 2 hole gives 96.
    if (g && OGR_GT_IsSurface(wkbFlatten(g->getGeometryType()))) *v = g->toPolygon()->get_Area();
    else if (g && wkbFlatten(g->getGeometryType()) == wkbMultiPolygon) *v = g->toMultiPolygon()->get_Area();
    return S_OK;
  }

  // IPointCollection
  HRESULT get_PointCount(LONG* n) override { return n ? (*n = Count(), S_OK) : E_POINTER; }
  HRESULT get_Point(LONG index, IPoint** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    const ShapePoint* q = At(index);
    if (!q) return E_INVALIDARG;
    HRESULT hr = CreatePoint(q->x, q->y, sr_.get(), p);
    if (SUCCEEDED(hr) && z_) (*p)->put_Z(q->z), (*p)->put_ZAware(VARIANT_TRUE);
    return hr;
  }
  HRESULT AddPoint(IPoint* p) override {
    if (!p) return E_POINTER;
    ShapePoint q;
    p->QueryCoords(&q.x, &q.y);
    double z = 0;
    // A point without a usable Z is stored with Z 0. The shape's own Z flag does not change.
    if (SUCCEEDED(p->get_Z(&z)) && !std::isnan(z)) q.z = z;
    Append({q});
    return S_OK;
  }
  HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* out) override {
    if (!out) return E_POINTER;
    // Adding in 64 bits keeps a large index from overflowing: 2147483647 with count 1 is
    // 2147483648, which is past the end and refused.
    if (index < 0 || count < 0 || index + static_cast<int64_t>(count) > Count()) return E_INVALIDARG;
    for (LONG i = 0; i < count; ++i) {
      const ShapePoint* q = At(index + i);
      out[i].X = q->x, out[i].Y = q->y;
    }
    return S_OK;
  }
  HRESULT AddWKSPoints(LONG count, const WKSPoint* in) override {
    if (!in || count < 0) return E_INVALIDARG;
    ShapePart pts;
    for (LONG i = 0; i < count; ++i) pts.push_back({in[i].X, in[i].Y, 0});
    Append(std::move(pts));
    return S_OK;
  }
  HRESULT QueryWKSPointZs(LONG index, LONG count, WKSPointZ* out) override {
    if (!out) return E_POINTER;
    if (index < 0 || count < 0 || index + static_cast<int64_t>(count) > Count()) return E_INVALIDARG;
    for (LONG i = 0; i < count; ++i) {
      const ShapePoint* q = At(index + i);
      out[i].X = q->x, out[i].Y = q->y, out[i].Z = q->z;
    }
    return S_OK;
  }
  HRESULT AddWKSPointZs(LONG count, const WKSPointZ* in) override {
    if (!in || count < 0) return E_INVALIDARG;
    ShapePart pts;
    for (LONG i = 0; i < count; ++i) pts.push_back({in[i].X, in[i].Y, in[i].Z});
    Append(std::move(pts));
    return S_OK;
  }

  // IGeometryCollection
  HRESULT get_GeometryCount(LONG* n) override {
    return n ? (*n = static_cast<LONG>(kind_ == quorGeometryMultipoint ? Count() : parts_.size()), S_OK) : E_POINTER;
  }
  HRESULT get_Geometry(LONG index, IGeometry** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    // The parts of a multipoint are handed out as point objects, so the index counts points here
    // and parts below.
    if (kind_ == quorGeometryMultipoint) {
      ComPtr<IPoint> p;
      HRESULT hr = get_Point(index, p.put());
      if (FAILED(hr)) return hr;
      *part = p.Detach();
      return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= parts_.size()) return E_INVALIDARG;
    return CreateShape(kind_, {parts_[index]}, z_, sr_.get(), part);
  }
  // A point becomes a part of its own, even in a polyline, unlike in AddPoint, which grows the
  // last part. From a shape each part is taken over separately. Spatial references are not looked
  // at: the coordinates are added as they stand.
  HRESULT AddGeometry(IGeometry* part) override {
    if (!part) return E_POINTER;
    ComPtr<IPoint> p;
    if (SUCCEEDED(part->QueryInterface(uuidof<IPoint>(), p.put_void()))) {
      ShapePoint q;
      p->QueryCoords(&q.x, &q.y);
      double z = 0;
      if (SUCCEEDED(p->get_Z(&z)) && !std::isnan(z)) q.z = z;
      parts_.push_back({q});
      if (kind_ == quorGeometryMultipoint) Normalise();
      return S_OK;
    }
    ComPtr<IShapeParts> s;
    if (FAILED(part->QueryInterface(uuidof<IShapeParts>(), s.put_void()))) return E_INVALIDARG;
    for (const auto& q : s->Parts()) parts_.push_back(q);
    // Added parts may hold several points: a polyline with parts of 3 and 2 points must end up as
    // 5 parts here.
    if (kind_ == quorGeometryMultipoint) Normalise();
    return S_OK;
  }

 private:
  LONG Count() const {
    size_t n = 0;
    for (auto& p : parts_) n += p.size();
    return static_cast<LONG>(n);
  }
  // Finds a point by its running number over all parts, taking each part's size off the index on
  // the way. With parts of 3 and 2 points, index 4 leaves 1 after the first part, which is the
  // second point of the second. Past the end it gives null. The pointer holds until the parts
  // change.
  const ShapePoint* At(LONG index) const {
    if (index < 0) return nullptr;
    for (auto& p : parts_) {
      if (static_cast<size_t>(index) < p.size()) return &p[index];
      index -= static_cast<LONG>(p.size());
    }
    return nullptr;
  }
  // A multipoint keeps one point per part; other shapes grow their last part.
  void Append(ShapePart pts) {
    if (kind_ == quorGeometryMultipoint) {
      for (auto& q : pts) parts_.push_back({q});
      return;
    }
    // A new or emptied shape has no last part to grow yet.
    if (parts_.empty()) parts_.emplace_back();
    parts_.back().insert(parts_.back().end(), pts.begin(), pts.end());
  }
  void Normalise() {
    std::vector<ShapePart> one;
    for (auto& p : parts_)
      for (auto& q : p) one.push_back({q});
    parts_ = std::move(one);
  }
  Box Bounds() const {
    Box b;
    for (auto& p : parts_)
      for (auto& q : p) {
        // The first point seeds the box, so the coordinates an empty Box starts with never enter
        // the minimum and maximum.
        if (b.empty) b = Box{q.x, q.y, q.x, q.y, false};
        b.xmin = std::min(b.xmin, q.x), b.xmax = std::max(b.xmax, q.x);
        b.ymin = std::min(b.ymin, q.y), b.ymax = std::max(b.ymax, q.y);
      }
    return b;
  }

  int32_t kind_;
  std::vector<ShapePart> parts_;
  // Decides whether Z is compared, projected and exported; the values in parts_ are kept either
  // way.
  bool z_;
  ComPtr<ISpatialReference> sr_;
};

using MultipointShape = Shape<IMultipoint>;
using PolylineShape = Shape<IPolyline>;
using PolygonShape = Shape<IPolygon>;

void AddPoints(const OGRSimpleCurve* c, ShapePart* part) {
  for (int i = 0; i < c->getNumPoints(); ++i) part->push_back({c->getX(i), c->getY(i), c->getZ(i)});
}

// Builds a ring owned by the caller, who passes it on to a polygon. Closing repeats the first
// point at the end if needed: four corners give a ring of five points.
OGRLinearRing* RingOf(const ShapePart& p, bool z) {
  auto* r = new OGRLinearRing();
  for (auto& q : p) z ? r->addPoint(q.x, q.y, q.z) : r->addPoint(q.x, q.y);
  r->closeRings();
  return r;
}

}  // namespace

HRESULT CreateShape(int32_t type, std::vector<ShapePart> parts, bool z, ISpatialReference* sr, IGeometry** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  switch (type) {
    // Callers may pass several points in one part, so they are split before the object is made.
    case quorGeometryMultipoint: {
      std::vector<ShapePart> one;
      for (auto& p : parts)
        for (auto& q : p) one.push_back({q});
      return MakeObject<MultipointShape>(out, type, std::move(one), z, sr);
    }
    case quorGeometryPolyline: return MakeObject<PolylineShape>(out, type, std::move(parts), z, sr);
    case quorGeometryPolygon: return MakeObject<PolygonShape>(out, type, std::move(parts), z, sr);
    default: return Fail(E_INVALIDARG, "Not a shape type: " + std::to_string(type));
  }
}

HRESULT CreateShape(int32_t type, ISpatialReference* sr, IGeometry** out) { return CreateShape(type, {}, false, sr, out); }

// Tries the interfaces in turn: point, envelope, then shape. An envelope becomes a polygon, while
// polylines and polygons come out as multi-geometries even with a single part.
std::unique_ptr<OGRGeometry> GeometryToOgr(IGeometry* g) {
  if (!g) return nullptr;
  VARIANT_BOOL za = VARIANT_FALSE;
  g->get_ZAware(&za);
  ComPtr<IPoint> p;
  if (SUCCEEDED(g->QueryInterface(uuidof<IPoint>(), p.put_void()))) {
    double x = 0, y = 0, z = 0;
    p->QueryCoords(&x, &y);
    // NaN coordinates mark an empty point; GeometryFromOgr writes the same mark for an empty OGR
    // point.
    if (std::isnan(x) || std::isnan(y)) return std::make_unique<OGRPoint>();
    p->get_Z(&z);
    if (za && !std::isnan(z)) return std::make_unique<OGRPoint>(x, y, z);
    return std::make_unique<OGRPoint>(x, y);
  }
  ComPtr<IEnvelope> e;
  if (SUCCEEDED(g->QueryInterface(uuidof<IEnvelope>(), e.put_void()))) {
    Box b = BoxOf(e.get());
    auto poly = std::make_unique<OGRPolygon>();
    if (!b.empty) poly->addRingDirectly(RingOf({{b.xmin, b.ymin}, {b.xmin, b.ymax}, {b.xmax, b.ymax}, {b.xmax, b.ymin}}, false));
    return poly;
  }
  ComPtr<IShapeParts> s;
  if (FAILED(g->QueryInterface(uuidof<IShapeParts>(), s.put_void()))) {
    // The result of Fail is dropped because this function reports failure by returning null.
    Fail(E_INVALIDARG, "The geometry is of a kind features cannot hold");
    return nullptr;
  }
  bool z = s->ZAware();
  const auto& parts = s->Parts();
  switch (s->Kind()) {
    case quorGeometryMultipoint: {
      auto m = std::make_unique<OGRMultiPoint>();
      for (auto& p : parts)
        for (auto& q : p) m->addGeometryDirectly(z ? new OGRPoint(q.x, q.y, q.z) : new OGRPoint(q.x, q.y));
      return m;
    }
    case quorGeometryPolyline: {
      auto m = std::make_unique<OGRMultiLineString>();
      for (auto& p : parts) {
        auto* l = new OGRLineString();
        for (auto& q : p) z ? l->addPoint(q.x, q.y, q.z) : l->addPoint(q.x, q.y);
        m->addGeometryDirectly(l);
      }
      return m;
    }
    default: {
      // Rings become polygons by nesting, whatever their order.
      std::vector<OGRGeometry*> polys;
      for (auto& p : parts) {
        // Fewer than three points enclose no area.
        if (p.size() < 3) continue;
        auto* poly = new OGRPolygon();
        poly->addRingDirectly(RingOf(p, z));
        polys.push_back(poly);
      }
      if (polys.empty()) return std::make_unique<OGRMultiPolygon>();
      int valid = 0;
      // Takes ownership of the polygons, though not of the array. Each ring goes in as a polygon
      // of its own; one that lies within another becomes its hole, and separate ones stay apart.
      OGRGeometry* g2 = OGRGeometryFactory::organizePolygons(polys.data(), static_cast<int>(polys.size()), &valid, nullptr);
      std::unique_ptr<OGRGeometry> r(g2);
      // A single outer ring yields a plain polygon, which is wrapped to match the result for
      // several. The release hands ownership to the conversion.
      if (r && wkbFlatten(r->getGeometryType()) == wkbPolygon) return std::unique_ptr<OGRGeometry>(OGRGeometryFactory::forceToMultiPolygon(r.release()));
      return r;
    }
  }
}

HRESULT GeometryFromOgr(const OGRGeometry* g, ISpatialReference* sr, IGeometry** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // S_FALSE passes SUCCEEDED, so a caller must still check for null.
  if (!g) return S_FALSE;
  bool z = g->Is3D();
  // Flattening drops the Z and M variants of the type, so each case below covers them too.
  OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
  std::vector<ShapePart> parts;
  switch (t) {
    case wkbPoint: {
      auto* p = g->toPoint();
      ComPtr<IPoint> pt;
      double nan = std::numeric_limits<double>::quiet_NaN();
      HRESULT hr = CreatePoint(p->IsEmpty() ? nan : p->getX(), p->IsEmpty() ? nan : p->getY(), sr, pt.put());
      if (FAILED(hr)) return hr;
      if (z) pt->put_Z(p->getZ()), pt->put_ZAware(VARIANT_TRUE);
      *out = pt.Detach();
      return S_OK;
    }
    case wkbMultiPoint:
      for (auto* p : *g->toMultiPoint()) parts.push_back({{p->getX(), p->getY(), p->getZ()}});
      return CreateShape(quorGeometryMultipoint, std::move(parts), z, sr, out);
    case wkbLineString:
      parts.emplace_back();
      AddPoints(g->toLineString(), &parts.back());
      return CreateShape(quorGeometryPolyline, std::move(parts), z, sr, out);
    case wkbMultiLineString:
      for (auto* l : *g->toMultiLineString()) {
        parts.emplace_back();
        AddPoints(l, &parts.back());
      }
      return CreateShape(quorGeometryPolyline, std::move(parts), z, sr, out);
    case wkbPolygon:
    case wkbMultiPolygon: {
      // Rings of all polygons go into one flat list, without noting which polygon they belong to:
      // two polygons, one with a hole, give three parts. GeometryToOgr finds the grouping again
      // from the nesting.
      auto addPolygon = [&](const OGRPolygon* poly) {
        for (auto* ring : *poly) {
          parts.emplace_back();
          AddPoints(ring, &parts.back());
        }
      };
      if (t == wkbPolygon) addPolygon(g->toPolygon());
      else
        for (auto* poly : *g->toMultiPolygon()) addPolygon(poly);
      return CreateShape(quorGeometryPolygon, std::move(parts), z, sr, out);
    }
    default:
      return Fail(E_NOTIMPL, std::string("Geometries of type ") + OGRGeometryTypeToName(g->getGeometryType()) +
                                 " are not supported");
  }
}

}  // namespace quor::data
