/*
 * Turns the features of an observer feature class into a flat list of observers in the DEM's
 * coordinate system. Each setting is first resolved once, against the cursor's fields, to a
 * source: the default, a fixed number, a field or the geometry's z. The feature loop then fills a
 * base observer from numbers and fields, and copies it for each vertex, where z values are added.
 * The slot number ties the parts together: the settings array, the conventional field names and
 * the switch that stores a value share one order. Reprojection comes last, over the whole list.
 */
#include "platform/host/rasterops/surface/visibility_observers.h"

#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/shape.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/rasterops/op_base.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace quor::raster {

namespace {

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Where one setting comes from.
struct Source {
  enum Kind { Default, Number, Field, ShapeZ } kind = Default;
  double number = 0;
  LONG field = -1;
};

// Starts from -1, so a search that sets nothing reads as not found; callers test for a negative
// index.
LONG FieldIndex(IFeatureCursor* cursor, const std::string& name) {
  BSTR b = SysAllocString(ops::Wide(name).c_str());
  LONG index = -1;
  cursor->FindField(b, &index);
  SysFreeString(b);
  return index;
}

// Text is tried as Shape.Z, then as a number, then as a field name, so a field called "12" cannot
// be picked by name. An empty setting may lack its conventional field and then takes the default,
// but a field named outright must exist.
Source SourceOf(const VARIANT* v, IFeatureCursor* cursor, size_t which) {
  Source s;
  std::string text;
  if (v && v->vt == VT_BSTR) text = ops::Narrow(v->bstrVal);
  const bool empty = !v || v->vt == VT_EMPTY || v->vt == VT_NULL || (v->vt == VT_BSTR && text.empty());
  if (empty) {
    s.field = FieldIndex(cursor, kObserverFieldNames[which]);
    s.kind = s.field >= 0 ? Source::Field : Source::Default;
    return s;
  }
  if (v->vt == VT_BSTR) {
    if (SameText(text, "Shape.Z")) {
      s.kind = Source::ShapeZ;
      return s;
    }
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The whole text must parse: "12.5" is a number, while "12m" stops at the m and goes on as a
    // field name. "inf" parses too but is not finite, so it is also looked up as a field.
    if (end && *end == '\0' && std::isfinite(d)) {
      s.kind = Source::Number;
      s.number = d;
      return s;
    }
    s.field = FieldIndex(cursor, text);
    if (s.field < 0) throw OpError(E_INVALIDARG, "The field " + text + " is not a field of the observers.");
    s.kind = Source::Field;
    return s;
  }
  const auto d = ops::OptionalNumber(v, (std::string("The observer setting ") + kObserverFieldNames[which]).c_str());
  if (d) s.kind = Source::Number, s.number = *d;
  return s;
}

// Null, empty and unconvertible values all become NaN, which Apply ignores. A VT_R8 result owns no
// memory, so d needs no clearing.
double NumberOfVariant(const VARIANT& v) {
  VARIANT d;
  VariantInit(&d);
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8)))
    return std::nan("");
  return d.dblVal;
}

// Sets one setting of an observer from its source; a field that is NULL
// keeps the default.
void Apply(Observer& o, size_t which, double value) {
  // Infinity is ignored as well as NaN, so an unlimited outer radius comes only from the default
  // in Observer.
  if (!std::isfinite(value)) return;
  switch (which) {
    case 0: o.offsetB = value; break;
    case 1: o.spot = value; break;
    case 2: o.offsetA = value; break;
    case 3: o.radius1 = value; break;
    case 4: o.radius2 = value; break;
    case 5: o.azimuth1 = value; break;
    case 6: o.azimuth2 = value; break;
    case 7: o.vert1 = value; break;
    case 8: o.vert2 = value; break;
  }
}

}  // namespace

std::vector<Observer> ReadObservers(IGeoDataset* observers, const std::string& demWkt, const ObserverSettings& settings,
                                    bool polylines) {
  auto fc = ComPtr<IUnknown>(observers).As<IFeatureClass>();
  if (!fc) throw OpError(E_INVALIDARG, "The observers are not a feature class.");
  ComPtr<IFeatureCursor> cursor;
  HRESULT hr = fc->Search(nullptr, VARIANT_FALSE, cursor.put());
  if (FAILED(hr) || !cursor) throw OpError(FAILED(hr) ? hr : E_FAIL, "The observers cannot be searched.");
  std::array<Source, 9> sources;
  // Field indexes hold for the whole cursor, so they are looked up before the first feature. An
  // unknown field name therefore fails even when there are no features.
  for (size_t i = 0; i < sources.size(); ++i) sources[i] = SourceOf(settings.values[i], cursor.get(), i);

  std::vector<Observer> list;
  std::vector<double> zs;  // the geometry's z of each observer
  for (;;) {
    ComPtr<IFeature> feature;
    hr = cursor->NextFeature(feature.put());
    if (FAILED(hr)) throw OpError(hr, "An observer cannot be read.");
    if (hr != S_OK || !feature) break;
    Observer base;
    for (size_t i = 0; i < sources.size(); ++i) {
      const Source& s = sources[i];
      if (s.kind == Source::Number) Apply(base, i, s.number);
      if (s.kind != Source::Field) continue;
      VARIANT v;
      VariantInit(&v);
      feature->get_Value(s.field, &v);
      Apply(base, i, NumberOfVariant(v));
      VariantClear(&v);
    }
    ComPtr<IGeometry> shape;
    feature->get_Shape(shape.put());
    if (!shape) continue;
    int32_t type = 0;
    shape->get_GeometryType(&type);
    std::vector<WKSPointZ> points;
    if (type == quorGeometryPoint) {
      auto p = shape.As<IPoint>();
      WKSPointZ q{};
      p->QueryCoords(&q.X, &q.Y);
      p->get_Z(&q.Z);
      points.push_back(q);
    } else if (type == quorGeometryPolyline && polylines) {
      auto pts = shape.As<IPointCollection>();
      LONG n = 0;
      if (pts) pts->get_PointCount(&n);
      // Sized before the call that fills it; a polyline without points leaves it empty and adds no
      // observer.
      points.resize(static_cast<size_t>(std::max<LONG>(n, 0)));
      if (n > 0) pts->QueryWKSPointZs(0, n, points.data());
    } else {
      throw OpError(E_INVALIDARG, polylines ? "The observers must be points or polylines."
                                            : "The observers must be points.");
    }
    for (const WKSPointZ& q : points) {
      Observer o = base;
      o.x = q.X;
      o.y = q.Y;
      // Z can differ between vertices, so it goes onto the copy and not onto base. With the
      // observer offset set to Shape.Z, a line with vertex heights 5 and 8 gives two observers
      // with offsetA 5 and 8.
      for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].kind == Source::ShapeZ) Apply(o, i, q.Z);
      list.push_back(o);
    }
  }

  // Into the DEM's system.
  ComPtr<ISpatialReference> sr;
  observers->get_SpatialReference(sr.put());
  const OGRSpatialReference* from = data::OgrOf(sr.get());
  // Without a known system on either side the coordinates are used as they are.
  if (from && !demWkt.empty() && !list.empty()) {
    OGRSpatialReference to;
    to.importFromWkt(demWkt.c_str());
    // Both systems are set to x, y order; otherwise one defined with latitude first would have its
    // coordinates swapped.
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference source(*from);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (!source.IsSame(&to)) {
      std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&source, &to));
      if (!t) throw OpError(E_INVALIDARG, "The observers cannot be projected into the raster's system.");
      // Only x and y change here; elevations, offsets, radii and angles stay as read. A failed
      // point stays in the list, so the observers after it keep their positions.
      for (Observer& o : list)
        if (!t->Transform(1, &o.x, &o.y)) o.x = o.y = std::nan("");  // sees nothing
    }
  }
  return list;
}

}  // namespace quor::raster
