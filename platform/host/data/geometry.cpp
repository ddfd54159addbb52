/*
 * Implements the point, envelope and coordinate-pair COM objects of the data layer, with the
 * factories that make them and the helpers that read and reproject boxes. Points and envelopes
 * share a base that holds the spatial reference, and each gives up its old reference only once a
 * projection has succeeded. Envelope methods that take another envelope first copy it into a plain
 * box with BoxOf, so they work with any implementation of the interface. Emptiness passes between
 * objects as NaN coordinates: an empty envelope reports NaN sides, and NaN handed to PutCoords
 * empties the receiver. Nothing here locks, so callers must serialize access to an object they
 * share.
 */
#include "platform/host/data/geometry.h"

#include "platform/com/ptr.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#if __has_include("platform/basalt/wks.h")
#include "platform/basalt/wks.h"
// Set only when the header that defines WKSEnvelope is present; without it the two WKS methods of
// the envelope answer E_NOTIMPL.
#define QUOR_HAVE_WKS 1
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quor::data {

namespace {

// Stands for "no value" in coordinates, Z and M. NaN compares unequal even to itself, so tests for
// it must use std::isnan, not ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A bare pair of numbers, with neither a spatial reference nor an empty state.
class Pnt final : public ComObject<IPnt> {
 public:
  Pnt(double x, double y) : x_(x), y_(y) {}
  // The getters here use one pattern: the comma expression stores the value and yields S_OK, and a
  // null pointer gives E_POINTER with nothing written.
  HRESULT get_X(double* x) override { return x ? (*x = x_, S_OK) : E_POINTER; }
  HRESULT put_X(double x) override { return x_ = x, S_OK; }
  HRESULT get_Y(double* y) override { return y ? (*y = y_, S_OK) : E_POINTER; }
  HRESULT put_Y(double y) override { return y_ = y, S_OK; }
  HRESULT SetCoords(double x, double y) override { return x_ = x, y_ = y, S_OK; }
  HRESULT QueryCoords(double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    *x = x_, *y = y_;
    return S_OK;
  }

 private:
  double x_, y_;
};

// What the point and the envelope share: the reference and the Z flag.
template <class I>
class GeometryBase : public ComObject<I> {
 public:
  // The caller receives its own counted reference and must release it. With no reference set the
  // result is null, still with S_OK.
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT putref_SpatialReference(ISpatialReference* sr) override {
    sr_ = sr;
    return S_OK;
  }
  HRESULT get_ZAware(VARIANT_BOOL* a) override { return a ? (*a = zaware_, S_OK) : E_POINTER; }
  // Any nonzero input is stored as VARIANT_TRUE, which is -1: passing 1 reads back as -1. The flag
  // stands alone, and setting Z values does not change it.
  HRESULT put_ZAware(VARIANT_BOOL a) override { return zaware_ = a ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }

 protected:
  ComPtr<ISpatialReference> sr_;
  VARIANT_BOOL zaware_ = VARIANT_FALSE;
};

class Envelope;

class Point final : public GeometryBase<IPoint> {
 public:
  Point(double x, double y, ISpatialReference* sr) : x_(x), y_(y) { sr_ = sr; }
  HRESULT get_GeometryType(int32_t* t) override { return t ? (*t = quorGeometryPoint, S_OK) : E_POINTER; }
  HRESULT get_Dimension(int32_t* d) override { return d ? (*d = 0, S_OK) : E_POINTER; }
  // Only X and Y decide emptiness; a missing Z or M does not make a point empty. Putting numbers
  // back into both X and Y makes it non-empty again.
  HRESULT get_IsEmpty(VARIANT_BOOL* e) override {
    if (!e) return E_POINTER;
    *e = (std::isnan(x_) || std::isnan(y_)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetEmpty() override { return x_ = y_ = z_ = m_ = kNaN, S_OK; }
  // The two envelope methods are defined below Envelope, because get_Envelope needs that class
  // complete to create one.
  HRESULT QueryEnvelope(IEnvelope* out) override;
  HRESULT get_Envelope(IEnvelope** out) override;
  HRESULT Project(ISpatialReference* to) override {
    // An unset Z goes into the transformation as 0, so that NaN does not take part in it. The
    // transformed Z is kept only if the point had one, so an unset Z stays unset.
    double z = std::isnan(z_) ? 0 : z_;
    HRESULT hr = ProjectPoints(sr_.get(), to, 1, &x_, &y_, &z);
    if (FAILED(hr)) return hr;
    if (!std::isnan(z_)) z_ = z;
    sr_ = to;
    return S_OK;
  }
  HRESULT Equals(IGeometry* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VARIANT_FALSE;
    ComPtr<IPoint> p;
    if (other && SUCCEEDED(other->QueryInterface(uuidof<IPoint>(), p.put_void()))) {
      double x, y;
      p->QueryCoords(&x, &y);
      if (x == x_ && y == y_) *eq = VARIANT_TRUE;
    }
    return S_OK;
  }
  HRESULT get_X(double* v) override { return v ? (*v = x_, S_OK) : E_POINTER; }
  HRESULT put_X(double v) override { return x_ = v, S_OK; }
  HRESULT get_Y(double* v) override { return v ? (*v = y_, S_OK) : E_POINTER; }
  HRESULT put_Y(double v) override { return y_ = v, S_OK; }
  HRESULT get_Z(double* v) override { return v ? (*v = z_, S_OK) : E_POINTER; }
  HRESULT put_Z(double v) override { return z_ = v, S_OK; }
  HRESULT get_M(double* v) override { return v ? (*v = m_, S_OK) : E_POINTER; }
  HRESULT put_M(double v) override { return m_ = v, S_OK; }
  HRESULT QueryCoords(double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    *x = x_, *y = y_;
    return S_OK;
  }
  HRESULT PutCoords(double x, double y) override { return x_ = x, y_ = y, S_OK; }

 private:
  // Z and M start unset, while X and Y come from the constructor.
  double x_, y_, z_ = kNaN, m_ = kNaN;
};

// A rectangle with optional Z and M ranges. The ranges are independent of the rectangle: moving,
// uniting or intersecting works on X and Y alone.
class Envelope final : public GeometryBase<IEnvelope> {
 public:
  Envelope(const Box& b, ISpatialReference* sr) : b_(b) { sr_ = sr; }
  const Box& box() const { return b_; }

  HRESULT get_GeometryType(int32_t* t) override { return t ? (*t = quorGeometryEnvelope, S_OK) : E_POINTER; }
  HRESULT get_Dimension(int32_t* d) override { return d ? (*d = 2, S_OK) : E_POINTER; }
  HRESULT get_IsEmpty(VARIANT_BOOL* e) override { return e ? (*e = b_.empty ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT SetEmpty() override { return b_ = Box{}, zmin_ = zmax_ = mmin_ = mmax_ = kNaN, S_OK; }
  // The reference is set first and survives SetEmpty, so even an empty result carries the
  // reference of this envelope.
  HRESULT QueryEnvelope(IEnvelope* out) override {
    if (!out) return E_POINTER;
    out->putref_SpatialReference(sr_.get());
    if (b_.empty) return out->SetEmpty();
    return out->PutCoords(b_.xmin, b_.ymin, b_.xmax, b_.ymax);
  }
  // Hands out a new object built from the box and the reference, so later changes to it do not
  // reach this envelope.
  HRESULT get_Envelope(IEnvelope** out) override { return MakeObject<Envelope>(out, b_, sr_.get()); }
  // An empty envelope has no coordinates to transform and just takes the new reference. Otherwise
  // the result goes into a separate box, so a failed projection leaves both the box and its
  // reference as they were.
  HRESULT Project(ISpatialReference* to) override {
    if (b_.empty) {
      sr_ = to;
      return S_OK;
    }
    Box nb;
    HRESULT hr = ProjectBox(b_, sr_.get(), to, &nb);
    if (FAILED(hr)) return hr;
    b_ = nb;
    sr_ = to;
    return S_OK;
  }
  // Two empty envelopes are equal whatever their stored sides hold. Otherwise the four sides must
  // match exactly, without tolerance; references, Z and M are not compared.
  HRESULT Equals(IGeometry* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    ComPtr<IEnvelope> e;
    *eq = VARIANT_FALSE;
    if (other && SUCCEEDED(other->QueryInterface(uuidof<IEnvelope>(), e.put_void()))) {
      Box o = BoxOf(e.get());
      if (o.empty == b_.empty && (b_.empty || (o.xmin == b_.xmin && o.ymin == b_.ymin && o.xmax == b_.xmax &&
                                                o.ymax == b_.ymax)))
        *eq = VARIANT_TRUE;
    }
    return S_OK;
  }

  HRESULT get_Width(double* v) override { return v ? (*v = b_.Width(), S_OK) : E_POINTER; }
  // Keeps the left side and moves the right one: with xmin 10, a width of 5 puts xmax at 15. Zero
  // is accepted, but an empty envelope has no side to measure from and is refused.
  HRESULT put_Width(double v) override {
    if (b_.empty || v < 0) return E_INVALIDARG;
    b_.xmax = b_.xmin + v;
    return S_OK;
  }
  HRESULT get_Height(double* v) override { return v ? (*v = b_.Height(), S_OK) : E_POINTER; }
  HRESULT put_Height(double v) override {
    if (b_.empty || v < 0) return E_INVALIDARG;
    b_.ymax = b_.ymin + v;
    return S_OK;
  }
  HRESULT get_Depth(double* v) override { return v ? (*v = std::isnan(zmin_) ? kNaN : zmax_ - zmin_, S_OK) : E_POINTER; }
  // Moves zmax and keeps zmin, so zmin must be set beforehand.
  HRESULT put_Depth(double v) override {
    if (std::isnan(zmin_)) return E_INVALIDARG;
    zmax_ = zmin_ + v;
    return S_OK;
  }
  HRESULT get_LowerLeft(IPoint** p) override { return Corner(b_.xmin, b_.ymin, p); }
  HRESULT put_LowerLeft(IPoint* p) override { return SetCorner(p, &b_.xmin, &b_.ymin); }
  HRESULT get_UpperLeft(IPoint** p) override { return Corner(b_.xmin, b_.ymax, p); }
  HRESULT put_UpperLeft(IPoint* p) override { return SetCorner(p, &b_.xmin, &b_.ymax); }
  HRESULT get_UpperRight(IPoint** p) override { return Corner(b_.xmax, b_.ymax, p); }
  HRESULT put_UpperRight(IPoint* p) override { return SetCorner(p, &b_.xmax, &b_.ymax); }
  HRESULT get_LowerRight(IPoint** p) override { return Corner(b_.xmax, b_.ymin, p); }
  HRESULT put_LowerRight(IPoint* p) override { return SetCorner(p, &b_.xmax, &b_.ymin); }
  HRESULT get_XMin(double* v) override { return Get(b_.xmin, v); }
  HRESULT put_XMin(double v) override { return Set(&b_.xmin, v); }
  HRESULT get_YMin(double* v) override { return Get(b_.ymin, v); }
  HRESULT put_YMin(double v) override { return Set(&b_.ymin, v); }
  HRESULT get_XMax(double* v) override { return Get(b_.xmax, v); }
  HRESULT put_XMax(double v) override { return Set(&b_.xmax, v); }
  HRESULT get_YMax(double* v) override { return Get(b_.ymax, v); }
  HRESULT put_YMax(double v) override { return Set(&b_.ymax, v); }
  HRESULT get_ZMin(double* v) override { return v ? (*v = zmin_, S_OK) : E_POINTER; }
  HRESULT put_ZMin(double v) override { return zmin_ = v, S_OK; }
  HRESULT get_ZMax(double* v) override { return v ? (*v = zmax_, S_OK) : E_POINTER; }
  HRESULT put_ZMax(double v) override { return zmax_ = v, S_OK; }
  HRESULT get_MMin(double* v) override { return v ? (*v = mmin_, S_OK) : E_POINTER; }
  HRESULT put_MMin(double v) override { return mmin_ = v, S_OK; }
  HRESULT get_MMax(double* v) override { return v ? (*v = mmax_, S_OK) : E_POINTER; }
  HRESULT put_MMax(double v) override { return mmax_ = v, S_OK; }

  // Compares raw coordinates without projecting, so both envelopes must be in the same reference.
  // An empty operand adds nothing: an empty other changes nothing, and an empty receiver takes
  // over the other box.
  HRESULT Union(IEnvelope* other) override {
    if (!other) return E_POINTER;
    Box o = BoxOf(other);
    if (o.empty) return S_OK;
    if (b_.empty) {
      b_ = o;
      return S_OK;
    }
    b_.xmin = std::min(b_.xmin, o.xmin), b_.ymin = std::min(b_.ymin, o.ymin);
    b_.xmax = std::max(b_.xmax, o.xmax), b_.ymax = std::max(b_.ymax, o.ymax);
    return S_OK;
  }
  HRESULT Intersect(IEnvelope* other) override {
    if (!other) return E_POINTER;
    Box o = BoxOf(other);
    if (b_.empty) return S_OK;
    // The comparisons are strict, so boxes that merely touch still intersect: 0..10 and 10..20
    // leave the degenerate 10..10, not an empty envelope.
    if (o.empty || o.xmin > b_.xmax || o.xmax < b_.xmin || o.ymin > b_.ymax || o.ymax < b_.ymin) {
      b_ = Box{};
      return S_OK;
    }
    b_.xmin = std::max(b_.xmin, o.xmin), b_.ymin = std::max(b_.ymin, o.ymin);
    b_.xmax = std::min(b_.xmax, o.xmax), b_.ymax = std::min(b_.ymax, o.ymax);
    return S_OK;
  }
  HRESULT Offset(double dx, double dy) override {
    if (b_.empty) return S_OK;
    b_.xmin += dx, b_.xmax += dx, b_.ymin += dy, b_.ymax += dy;
    return S_OK;
  }
  // Unset bounds need no test, since NaN plus anything stays NaN.
  HRESULT OffsetZ(double dz) override { return zmin_ += dz, zmax_ += dz, S_OK; }
  // As a ratio, dx and dy scale the size about the centre: 0..10 with dx 2 has centre 5 and half
  // width 10, giving -5..15, and 1 changes nothing. Otherwise they are added on each side: 0..10
  // with dx 2 gives -2..12, so the width grows by twice dx.
  HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) override {
    if (b_.empty) return S_OK;
    if (asRatio) {
      double cx = (b_.xmin + b_.xmax) / 2, cy = (b_.ymin + b_.ymax) / 2;
      double hw = b_.Width() * dx / 2, hh = b_.Height() * dy / 2;
      b_.xmin = cx - hw, b_.xmax = cx + hw, b_.ymin = cy - hh, b_.ymax = cy + hh;
    } else {
      b_.xmin -= dx, b_.xmax += dx, b_.ymin -= dy, b_.ymax += dy;
    }
    // A negative distance can push the sides past each other: 0..10 with dx -6 gives 6..4, which
    // becomes empty. With -5 it ends at 5..5, which is kept.
    if (b_.xmin > b_.xmax || b_.ymin > b_.ymax) b_ = Box{};
    return S_OK;
  }
  HRESULT ExpandZ(double dz, VARIANT_BOOL asRatio) override {
    if (std::isnan(zmin_)) return S_OK;
    if (asRatio) {
      double c = (zmin_ + zmax_) / 2, h = (zmax_ - zmin_) * dz / 2;
      zmin_ = c - h, zmax_ = c + h;
    } else {
      zmin_ -= dz, zmax_ += dz;
    }
    return S_OK;
  }
  HRESULT CenterAt(IPoint* p) override {
    if (!p) return E_POINTER;
    if (b_.empty) return E_INVALIDARG;
    double x, y;
    p->QueryCoords(&x, &y);
    // Shifts by the distance between the centres, so the size is kept: 0..10 centred at 8 moves by
    // 3 to 3..13.
    return Offset(x - (b_.xmin + b_.xmax) / 2, y - (b_.ymin + b_.ymax) / 2);
  }
  HRESULT get_Center(IPoint** p) override {
    if (b_.empty) return Corner(kNaN, kNaN, p);
    return Corner((b_.xmin + b_.xmax) / 2, (b_.ymin + b_.ymax) / 2, p);
  }
  // One NaN is enough to empty the box. Otherwise the sides are sorted, so opposite corners may
  // come in either order: xmin 5 with xmax 1 is stored as 1..5.
  HRESULT PutCoords(double xmin, double ymin, double xmax, double ymax) override {
    if (std::isnan(xmin) || std::isnan(ymin) || std::isnan(xmax) || std::isnan(ymax)) {
      b_ = Box{};
      return S_OK;
    }
    b_ = Box{std::min(xmin, xmax), std::min(ymin, ymax), std::max(xmin, xmax), std::max(ymin, ymax), false};
    return S_OK;
  }
#ifdef QUOR_HAVE_WKS
  HRESULT PutWKSCoords(const WKSEnvelope* e) override {
    if (!e) return E_POINTER;
    return PutCoords(e->XMin, e->YMin, e->XMax, e->YMax);
  }
  // Writes NaN for an empty envelope, which PutWKSCoords turns back into an empty one.
  HRESULT QueryWKSCoords(WKSEnvelope* e) override {
    if (!e) return E_POINTER;
    e->XMin = b_.empty ? kNaN : b_.xmin;
    e->YMin = b_.empty ? kNaN : b_.ymin;
    e->XMax = b_.empty ? kNaN : b_.xmax;
    e->YMax = b_.empty ? kNaN : b_.ymax;
    return S_OK;
  }
#else
  HRESULT PutWKSCoords(const WKSEnvelope*) override { return E_NOTIMPL; }
  HRESULT QueryWKSCoords(WKSEnvelope*) override { return E_NOTIMPL; }
#endif
  // Sides may coincide, so a non-empty envelope contains itself. If either one is empty the answer
  // is false.
  HRESULT Contains(IEnvelope* other, VARIANT_BOOL* c) override {
    if (!other || !c) return E_POINTER;
    Box o = BoxOf(other);
    *c = (!b_.empty && !o.empty && o.xmin >= b_.xmin && o.xmax <= b_.xmax && o.ymin >= b_.ymin && o.ymax <= b_.ymax)
             ? VARIANT_TRUE
             : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Intersects(IEnvelope* other, VARIANT_BOOL* m) override {
    if (!other || !m) return E_POINTER;
    Box o = BoxOf(other);
    *m = (!b_.empty && !o.empty && o.xmin <= b_.xmax && o.xmax >= b_.xmin && o.ymin <= b_.ymax && o.ymax >= b_.ymin)
             ? VARIANT_TRUE
             : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT QueryCoords(double* xmin, double* ymin, double* xmax, double* ymax) override {
    if (!xmin || !ymin || !xmax || !ymax) return E_POINTER;
    *xmin = b_.empty ? kNaN : b_.xmin;
    *ymin = b_.empty ? kNaN : b_.ymin;
    *xmax = b_.empty ? kNaN : b_.xmax;
    *ymax = b_.empty ? kNaN : b_.ymax;
    return S_OK;
  }

 private:
  // Keeps the stored sides of an empty box from leaking out as if they were real coordinates.
  HRESULT Get(double v, double* out) {
    if (!out) return E_POINTER;
    *out = b_.empty ? kNaN : v;
    return S_OK;
  }
  // Setting one side of an empty envelope makes a degenerate one at that value.
  HRESULT Set(double* side, double v) {
    // The side pointer aims into b_ itself and stays valid when the whole box is assigned. The
    // fill must come before the write, or it would overwrite the new value.
    if (b_.empty) b_ = Box{v, v, v, v, false};
    *side = v;
    // A side moved past its opposite trades places with it, keeping min <= max: setting xmin to 15
    // on 0..10 gives 10..15.
    if (b_.xmin > b_.xmax) std::swap(b_.xmin, b_.xmax);
    if (b_.ymin > b_.ymax) std::swap(b_.ymin, b_.ymax);
    return S_OK;
  }
  HRESULT Corner(double x, double y, IPoint** p) {
    if (!p) return E_POINTER;
    // Callers pass sides without checking for emptiness; here they become NaN, which makes the
    // returned point empty too.
    if (b_.empty) x = y = kNaN;
    return MakeObject<Point>(p, x, y, sr_.get());
  }
  // Moves the two sides that meet in the corner, leaving the others in place unless the point
  // passes them. Unlike setting a single side, this refuses an empty envelope.
  HRESULT SetCorner(IPoint* p, double* x, double* y) {
    if (!p) return E_POINTER;
    if (b_.empty) return E_INVALIDARG;
    double px, py;
    p->QueryCoords(&px, &py);
    Set(x, px);
    return Set(y, py);
  }

  // The sides mean something only while b_.empty is false, so reads go through that flag first.
  Box b_;
  // NaN means unset. SetEmpty clears these ranges, but a box emptied by PutCoords, Intersect or
  // Expand leaves them alone.
  double zmin_ = kNaN, zmax_ = kNaN, mmin_ = kNaN, mmax_ = kNaN;
};

HRESULT Point::QueryEnvelope(IEnvelope* out) {
  if (!out) return E_POINTER;
  out->putref_SpatialReference(sr_.get());
  // An empty point needs no case of its own, as its NaN coordinates make PutCoords empty the
  // target.
  return out->PutCoords(x_, y_, x_, y_);
}
HRESULT Point::get_Envelope(IEnvelope** out) {
  Box b{x_, y_, x_, y_, std::isnan(x_) || std::isnan(y_)};
  return MakeObject<Envelope>(out, b, sr_.get());
}

}  // namespace

HRESULT CreatePnt(double x, double y, IPnt** out) { return MakeObject<Pnt>(out, x, y); }

HRESULT CreatePoint(double x, double y, ISpatialReference* sr, IPoint** out) {
  return MakeObject<Point>(out, x, y, sr);
}

HRESULT CreateEnvelope(const Box& box, ISpatialReference* sr, IEnvelope** out) {
  return MakeObject<Envelope>(out, box, sr);
}

// Gives an independent copy, so the argument may be the very envelope being changed. Null yields
// an empty box.
Box BoxOf(IEnvelope* env) {
  Box b;
  if (!env) return b;
  // Starts as true, so if get_IsEmpty fails without writing a value, the envelope counts as empty.
  VARIANT_BOOL empty = VARIANT_TRUE;
  env->get_IsEmpty(&empty);
  if (empty) return b;
  env->QueryCoords(&b.xmin, &b.ymin, &b.xmax, &b.ymax);
  b.empty = false;
  return b;
}

bool ReadPnt(IPnt* p, double* x, double* y) { return p && SUCCEEDED(p->QueryCoords(x, y)); }

// Projects points along the outline and takes the box around them. Corners alone would not do,
// since a straight edge can bend under projection and reach its extreme between them. The output
// is written only on success.
HRESULT ProjectBox(const Box& box, ISpatialReference* from, ISpatialReference* to, Box* out) {
  if (!out) return E_POINTER;
  if (box.empty || SameSpatialReference(from, to)) {
    *out = box;
    return S_OK;
  }
  constexpr int kSteps = 20;
  std::vector<double> xs, ys;
  // Each step adds one point on the bottom, top, left and right edge, in that order in both
  // arrays. With 21 steps that makes 84 points, the corners included twice. For x from 0 to 100,
  // step 5 has t 0.25 and x 25.
  for (int i = 0; i <= kSteps; ++i) {
    double t = static_cast<double>(i) / kSteps;
    double x = box.xmin + t * box.Width(), y = box.ymin + t * box.Height();
    xs.insert(xs.end(), {x, x, box.xmin, box.xmax});
    ys.insert(ys.end(), {box.ymin, box.ymax, y, y});
  }
  HRESULT hr = ProjectPoints(from, to, xs.size(), xs.data(), ys.data());
  if (FAILED(hr)) return hr;
  Box r;
  for (size_t i = 0; i < xs.size(); ++i) {
    // Points without a projected position are left out, so a box partly outside the range of the
    // projection still gives a result from the rest.
    if (std::isnan(xs[i]) || std::isnan(ys[i])) continue;
    // The first usable point starts the box; growing from preset sides would wrongly draw those
    // values into the result.
    if (r.empty) {
      r = Box{xs[i], ys[i], xs[i], ys[i], false};
      continue;
    }
    r.xmin = std::min(r.xmin, xs[i]), r.xmax = std::max(r.xmax, xs[i]);
    r.ymin = std::min(r.ymin, ys[i]), r.ymax = std::max(r.ymax, ys[i]);
  }
  // Still empty means that no outline point could be used, which is reported as an error and not
  // as an empty extent.
  if (r.empty) return Fail(E_FAIL, "The extent cannot be projected into the output spatial reference");
  *out = r;
  return S_OK;
}

}  // namespace quor::data
