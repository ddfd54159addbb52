#pragma once
// Multipoints, polylines and polygons: the shapes of feature classes. A shape
// is a list of parts (paths of a polyline, rings of a polygon, one point per
// part of a multipoint), each a list of points with Z; it goes to and from
// OGR geometries at the feature-class boundary.
#include "platform/host/data/geometry.h"

#include <memory>
#include <vector>

struct WKSPoint;
struct WKSPointZ;
class OGRGeometry;

struct IPointCollection : IUnknown {
  QUOR_IID("{6E44B8A9-6A62-480F-89E5-33F7DEB10D59}");
  // Points of all parts, part after part.
  virtual HRESULT get_PointCount(LONG* count) = 0;
  virtual HRESULT get_Point(LONG index, IPoint** point) = 0;
  // Appends to the last part (a new part when there is none).
  virtual HRESULT AddPoint(IPoint* point) = 0;
  virtual HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* points) = 0;
  virtual HRESULT AddWKSPoints(LONG count, const WKSPoint* points) = 0;
  virtual HRESULT QueryWKSPointZs(LONG index, LONG count, WKSPointZ* points) = 0;
  virtual HRESULT AddWKSPointZs(LONG count, const WKSPointZ* points) = 0;
};

// The parts: paths of a polyline, rings of a polygon (outer and inner rings
// in any order; inner rings are told by lying inside an outer one), points
// of a multipoint.
struct IGeometryCollection : IUnknown {
  QUOR_IID("{2CA61E83-F80C-4E39-957B-FCE4710DEF4F}");
  virtual HRESULT get_GeometryCount(LONG* count) = 0;
  // A copy of the part: a one-part shape of the same kind, or a point.
  virtual HRESULT get_Geometry(LONG index, IGeometry** part) = 0;
  // Appends the points of the part (a point, or any shape) as a new part.
  virtual HRESULT AddGeometry(IGeometry* part) = 0;
};

struct IMultipoint : IGeometry {
  QUOR_IID("{9F6D8883-D2DC-49B4-83CC-3D54BFFAFDFF}");
  using Base = IGeometry;
};

struct IPolyline : IGeometry {
  QUOR_IID("{62B8AE9F-D102-43D9-B43C-F919CEA9676F}");
  using Base = IGeometry;
  // Planar length in the coordinate units.
  virtual HRESULT get_Length(double* length) = 0;
};

struct IPolygon : IGeometry {
  QUOR_IID("{2E147624-ED78-4F3F-AF59-97C8EC973A62}");
  using Base = IGeometry;
  // Planar area in squared coordinate units, holes subtracted.
  virtual HRESULT get_Area(double* area) = 0;
};

constexpr CLSID CLSID_Multipoint = quor::MakeGuid("{3E7B6F05-DC57-4541-A790-FB563E5E4B98}");
constexpr CLSID CLSID_Polyline = quor::MakeGuid("{19C8D4CA-EA28-4BA1-AEA7-8787CC434BAA}");
constexpr CLSID CLSID_Polygon = quor::MakeGuid("{2F7B7D7B-97F1-4115-A2AD-C54BB15D716B}");

namespace quor::data {

struct ShapePoint {
  double x = 0, y = 0, z = 0;
};
using ShapePart = std::vector<ShapePoint>;

// An empty shape of the type (multipoint, polyline or polygon).
HRESULT CreateShape(int32_t geometryType, ISpatialReference* sr, IGeometry** out);
HRESULT CreateShape(int32_t geometryType, std::vector<ShapePart> parts, bool zAware, ISpatialReference* sr,
                    IGeometry** out);

// The OGR geometry of a point, envelope or shape; null with an error for
// other objects and for empty geometries that OGR cannot hold.
std::unique_ptr<OGRGeometry> GeometryToOgr(IGeometry* geometry);
// A point or shape of the host kind of the OGR geometry (multi-geometries
// become one shape with several parts); S_FALSE and null for a null one.
HRESULT GeometryFromOgr(const OGRGeometry* geometry, ISpatialReference* sr, IGeometry** out);

}  // namespace quor::data
