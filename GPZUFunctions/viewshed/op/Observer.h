#pragma once
// One observer of the geodesic viewshed: its shape (a multipoint, or a
// polyline) whose z values are its elevations plus its offset, and its
// settings. Shapes are plain coordinates here: in the DEM's coordinate
// system when collected, in its geographic system once projected (the
// earth model's angular unit).
#include "GPZUFunctions/framework/EarthModel.h"
#include "GPZUFunctions/viewshed/gridindex/ObserverRecords.h"
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"
#include "GPZUFunctions/viewshed/op/ViewshedRules.h"
#include "platform/basalt/wks.h"
#include "platform/host/data/shape.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OGRGeometry;

namespace GPZUViewshed {

struct ObserverShape {
  int32_t type = quorGeometryMultipoint;  // quorGeometryMultipoint or quorGeometryPolyline
  // A multipoint holds one point per part.
  std::vector<quor::data::ShapePart> parts;
  bool zAware = false;

  std::size_t VertexCount() const;
  // Vertices in order, part after part.
  std::vector<WKSPointZ> Vertices() const;
  bool IsEmpty() const { return VertexCount() == 0; }
  double HighestZ() const;  // kNotGiven for an empty shape
  WKSEnvelope Extent() const;
  // A multipoint of the listed vertices, in list order.
  ObserverShape Select(const std::vector<std::size_t>& indexes) const;
  // The shape as an OGR geometry (multipoint or multi-line string).
  std::unique_ptr<OGRGeometry> ToOgr() const;
};

// The DEM cells an observer is elevated from: false for NoData, masked
// cells and cells outside the raster.
struct DemCells {
  int32_t columns = 0, rows = 0;
  std::function<bool(int32_t column, int32_t row, double* value)> read;
};

}  // namespace GPZUViewshed

class Observer : public std::enable_shared_from_this<Observer> {
 public:
  // From a feature: the parameters' current feature is this feature's.
  // A point shape becomes a multipoint of one point.
  static std::shared_ptr<Observer> FromFeature(int32_t geometryType, std::vector<quor::data::ShapePart> parts,
                                               int32_t objectId, GPZUViewshed::ObserverParameters& parameters);
  // The settings of source with a multipoint of source's vertices at the
  // indexes.
  static std::shared_ptr<Observer> CopyWithVertices(const Observer& source, const std::vector<std::size_t>& indexes);
  // The settings of source holding one record and no shape.
  static std::shared_ptr<Observer> CopyWithRecord(const Observer& source, const ZuGP::ObserverPointRecord& record);

  // Interpolates the DEM at each vertex of a shape without z (bilinear
  // between the centres of the cells around it, as the sight lines sample
  // the terrain) and drops the vertices it cannot elevate.
  void ElevateFromDem(const GPZUViewshed::DemCells& dem, double unitFactor, double xmin, double ymax, double inverseCellWidth,
                      double inverseCellHeight);

  // The area this observer can see out to its outer radius, in the shape's
  // geographic coordinates, clipped to the envelope; a missing outer radius
  // is computed from the horizons first. C: the cell size in metres, the
  // largest deviation of the circles' chords.
  const OGRGeometry* GetBuffer(const WKSEnvelope& areaEnvelope, const EarthModel& earth, double highestDem,
                               double cellSize);
  void ReleaseBuffer();

  // (positive side, negative side) of the plane through m with normal a;
  // either may be null.
  std::pair<std::shared_ptr<Observer>, std::shared_ptr<Observer>> SplitByPlane(const WKSPointZ& m, const WKSPointZ& a,
                                                                               const EarthModel& earth);

  static bool LessByObjectId(const std::shared_ptr<Observer>& a, const std::shared_ptr<Observer>& b) {
    return a->objectId < b->objectId;
  }

  const WKSEnvelope& GetEnvelope();  // of the records' grid cells
  WKSEnvelope GetShapeExtent() const { return shape.Extent(); }

  std::vector<ZuGP::ObserverPointRecord> records;
  GPZUViewshed::ObserverShape shape;
  double observerOffset = GPZUViewshed::kNotGiven;
  double surfaceOffset = GPZUViewshed::kNotGiven;
  double innerRadius = GPZUViewshed::kNotGiven;
  double outerRadius = GPZUViewshed::kNotGiven;
  double horizontalStartAngle = GPZUViewshed::kNotGiven;
  double horizontalEndAngle = GPZUViewshed::kNotGiven;
  double verticalUpperAngle = GPZUViewshed::kNotGiven;
  double verticalLowerAngle = GPZUViewshed::kNotGiven;
  int32_t objectId = 0;
  uint8_t tallyCode = 1;
  bool innerRadiusIs3D = false;
  bool outerRadiusIs3D = false;
  std::wstring message;  // why its fields could not be read; empty when they could

 private:
  Observer() = default;
  static std::shared_ptr<Observer> CopySettings(const Observer& source);

  bool envelopeValid_ = false;
  WKSEnvelope envelope_;
  std::shared_ptr<OGRGeometry> buffer_;
};

namespace GPZUViewshed {

// The geodesic circle of radius r metres around (x, y) (the earth model's
// angular unit), as a closed ring with enough vertices that no chord lies
// more than deviation metres inside the circle.
std::vector<WKSPoint> GeodesicCircle(const EarthModel& earth, double x, double y, double radius, double deviation);

// Earth-centred position on the unit ellipsoid at height 0.
WKSPointZ UnitEllipsoidPoint(const EarthModel& earth, double x, double y);

}  // namespace GPZUViewshed
