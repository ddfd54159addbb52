// Topo to raster's areas and cliff lines, read through the host's one
// feature opener and OGR's geometries (curves made linear).
#include "platform/host/data/drivers.h"
#include "platform/host/rasterops/interpolation/topo_features.h"

#include "platform/host/data/error.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/rasterops/types.h"

#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quor::raster {

namespace {

// Packs vertex i at positions 2i and 2i + 1, the layout that the size checks and the projection
// below count on; any Z or M value is dropped.
std::vector<double> PathOf(const OGRSimpleCurve& curve) {
  std::vector<double> xy;
  xy.reserve(static_cast<size_t>(curve.getNumPoints()) * 2);
  for (int i = 0; i < curve.getNumPoints(); ++i) xy.push_back(curve.getX(i)), xy.push_back(curve.getY(i));
  return xy;
}

// One NaN or infinity anywhere fails the whole path. An empty path passes, so callers test the
// length as well.
bool Finite(const std::vector<double>& xy) {
  return std::all_of(xy.begin(), xy.end(), [](double v) { return std::isfinite(v); });
}

void AddPolygon(const OGRPolygon& p, TopoOutlines* out) {
  TopoPolygon polygon;
  for (const OGRLinearRing* ring : p) {
    std::vector<double> xy = PathOf(*ring);
    // Six numbers are three vertices. The test is made ring by ring, so a ring that is too short
    // or not finite is dropped while the polygon's other rings stay.
    if (xy.size() >= 6 && Finite(xy)) polygon.rings.push_back(std::move(xy));
  }
  if (!polygon.rings.empty()) out->polygons.push_back(std::move(polygon));
}

void AddLine(const OGRLineString& l, TopoOutlines* out) {
  DensityLine line;
  line.xy = PathOf(l);
  // Four numbers are two vertices, the least that makes a segment.
  if (line.xy.size() >= 4 && Finite(line.xy)) out->lines.push_back(std::move(line));
}

// Answers false for a shape of the other kind.
bool Add(const OGRGeometry& g, TopoOutlineKind want, TopoOutlines* out) {
  // Flattening strips the Z and M flags, so a 3D polygon takes the same case as a flat one.
  switch (wkbFlatten(g.getGeometryType())) {
    case wkbPolygon:
      if (want != TopoOutlineKind::Polygons) return false;
      AddPolygon(*g.toPolygon(), out);
      return true;
    case wkbLineString:
      if (want != TopoOutlineKind::Lines) return false;
      AddLine(*g.toLineString(), out);
      return true;
    case wkbMultiPolygon:
    case wkbMultiLineString:
    case wkbGeometryCollection:
      // Both multi types derive from OGRGeometryCollection, so one loop serves all three, and
      // nested collections recurse. Parts added before a refusal stay in out; the caller throws
      // then and discards them.
      for (const OGRGeometry* part : *g.toGeometryCollection())
        if (part && !Add(*part, want, out)) return false;
      return true;
    default:
      break;
  }
  if (g.hasCurveGeometry()) {
    // getLinearGeometry hands over a new geometry that the caller must free. Testing the result
    // for curves again keeps the recursion from going round without end.
    std::unique_ptr<OGRGeometry> linear(g.getLinearGeometry());
    return linear && !linear->hasCurveGeometry() && Add(*linear, want, out);
  }
  return false;
}

}  // namespace

TopoOutlines ReadTopoOutlines(const std::string& dataset, ISpatialReference* outSr, TopoOutlineKind want) {
  data::VectorInput in;
  if (FAILED(data::OpenVectorInput(dataset, false, &in))) throw OpError(E_INVALIDARG, data::LastErrorMessage());
  const char* kind = want == TopoOutlineKind::Polygons ? "polygons" : "polylines";
  TopoOutlines out;
  OGRLayer* layer = in.layer();
  if (const OGRSpatialReference* srs = layer->GetSpatialRef()) data::CreateSpatialReferenceFromOgr(srs, out.sr.put());
  layer->ResetReading();
  for (auto& feature : *layer) {
    const OGRGeometry* g = feature->GetGeometryRef();
    // Skipped before the kind is looked at, so a feature without a shape is not an error whatever
    // its type.
    if (!g || g->IsEmpty()) continue;
    if (!Add(*g, want, &out))
      throw OpError(E_INVALIDARG, "The input features " + dataset + " are not " + kind + ".");
  }
  // Without a reference on either side, or when both are the same, coordinates stay as read and
  // out.sr remains what the layer gave, possibly null.
  if (outSr && out.sr && !data::SameSpatialReference(out.sr.get(), outSr)) {
    auto project = [&](std::vector<double>& xy) {
      const size_t n = xy.size() / 2;
      std::vector<double> x(n), y(n);
      for (size_t i = 0; i < n; ++i) x[i] = xy[2 * i], y[i] = xy[2 * i + 1];
      data::ProjectPoints(out.sr.get(), outSr, n, x.data(), y.data());
      for (size_t i = 0; i < n; ++i) xy[2 * i] = x[i], xy[2 * i + 1] = y[i];
    };
    for (TopoPolygon& p : out.polygons)
      for (auto& ring : p.rings) project(ring);
    for (DensityLine& l : out.lines) project(l.xy);
    // A vertex that does not reach the output reference leaves its shape out.
    for (TopoPolygon& p : out.polygons) std::erase_if(p.rings, [](const auto& r) { return !Finite(r); });
    std::erase_if(out.polygons, [](const TopoPolygon& p) { return p.rings.empty(); });
    std::erase_if(out.lines, [](const DensityLine& l) { return !Finite(l.xy); });
    // Set last, because project reads out.sr as the source reference for every path.
    out.sr = outSr;
  }
  return out;
}

}  // namespace quor::raster
