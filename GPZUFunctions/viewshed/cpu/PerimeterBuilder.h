#pragma once
// Perimeters of the observer points: the geodesic circle of the observer's
// outer radius about the point, cut to the grid index's extent (the cut
// follows the extent's edge) and densified so that consecutive vertices
// lie at most about 1/1.4 of a mean output cell apart. Vertices are (longitude,
// latitude) in the angular unit of the earth model's geographic system;
// the ring is closed (its last vertex repeats the first).
//
// The circle's vertices are placed by GeographicLib's direct geodesic
// problem on the earth model's ellipsoid (nanometre accuracy), spaced by
// 1/1.4 of the mean cell edge at the point.
#include "GPZUFunctions/framework/EarthModel.h"
#include "platform/basalt/wks.h"
#include "platform/host/data/spatial_reference.h"

#include <stdexcept>
#include <vector>

namespace ZuGP::Sight {

class PerimeterConstructionError : public std::runtime_error {
 public:
  PerimeterConstructionError() : std::runtime_error("Cannot create perimeter buffer for an observer point") {}
};

struct PerimeterFrame {
  const EarthModel* earth = nullptr;
  WKSEnvelope extent;                       // in the extent's own system
  IProjectedCoordinateSystem* projected = nullptr;  // null: the extent is geographic
  ISpatialReference* projectedGeographic = nullptr;  // the projected system's geographic system
  double cellWidth = 0.0, cellHeight = 0.0;  // mean output cell, extent units
};

// The perimeter of the point at (x, y) (earth model's angular unit) for a
// radius in metres. Throws PerimeterConstructionError when the radius is
// not a positive number or a projection fails. The circle's vertices are
// placed on up to `lanes` threads (0: as many as the vertices make worth
// it); each vertex is computed alone, so the ring is the same on any count.
std::vector<WKSPoint> BuildPerimeterPolygon(const PerimeterFrame& frame, double x, double y, double radius,
                                            unsigned lanes = 0);

// Clips a closed ring to an envelope (Sutherland-Hodgman: the cut runs
// along the envelope's edge) and keeps it closed; empty when nothing is
// inside.
std::vector<WKSPoint> ClipRing(const std::vector<WKSPoint>& ring, const WKSEnvelope& e);
// Inserts points so that no segment is longer than step.
std::vector<WKSPoint> DensifyRing(const std::vector<WKSPoint>& ring, double step);

}  // namespace ZuGP::Sight
