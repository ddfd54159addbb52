#pragma once
// Points and envelopes: the geometry the raster and feature objects pass
// around. IPnt is a plain pair of doubles (cell positions and block sizes);
// IPoint and IEnvelope are geometries with a spatial reference.
#include "platform/host/data/spatial_reference.h"

struct WKSEnvelope;

// Geometry type codes.
enum quorGeometryType : int32_t {
  quorGeometryNull = 0,
  quorGeometryPoint = 1,
  quorGeometryMultipoint = 2,
  quorGeometryPolyline = 3,
  quorGeometryPolygon = 4,
  quorGeometryEnvelope = 5,
};

struct IPnt : IUnknown {
  QUOR_IID("{55614793-3490-11D3-A627-0008C7D3AF56}");
  virtual HRESULT get_X(double* x) = 0;
  virtual HRESULT put_X(double x) = 0;
  virtual HRESULT get_Y(double* y) = 0;
  virtual HRESULT put_Y(double y) = 0;
  virtual HRESULT SetCoords(double x, double y) = 0;
  virtual HRESULT QueryCoords(double* x, double* y) = 0;
};

struct IEnvelope;

struct IGeometry : IUnknown {
  QUOR_IID("{134B247E-83F6-471C-9AD1-11C35312D5EF}");
  virtual HRESULT get_GeometryType(int32_t* type) = 0;
  virtual HRESULT get_Dimension(int32_t* dim) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference** sr) = 0;
  // Sets the reference without moving the coordinates.
  virtual HRESULT putref_SpatialReference(ISpatialReference* sr) = 0;
  virtual HRESULT get_IsEmpty(VARIANT_BOOL* empty) = 0;
  virtual HRESULT SetEmpty() = 0;
  virtual HRESULT QueryEnvelope(IEnvelope* out) = 0;
  virtual HRESULT get_Envelope(IEnvelope** out) = 0;
  // Moves the coordinates into the reference (both references must be known).
  virtual HRESULT Project(ISpatialReference* to) = 0;
  virtual HRESULT get_ZAware(VARIANT_BOOL* aware) = 0;
  virtual HRESULT put_ZAware(VARIANT_BOOL aware) = 0;
  virtual HRESULT Equals(IGeometry* other, VARIANT_BOOL* equal) = 0;
};

struct IPoint : IGeometry {
  QUOR_IID("{1B077915-38C5-11D0-92D2-00805F7C28B0}");
  using Base = IGeometry;
  virtual HRESULT get_X(double* x) = 0;
  virtual HRESULT put_X(double x) = 0;
  virtual HRESULT get_Y(double* y) = 0;
  virtual HRESULT put_Y(double y) = 0;
  virtual HRESULT get_Z(double* z) = 0;
  virtual HRESULT put_Z(double z) = 0;
  virtual HRESULT get_M(double* m) = 0;
  virtual HRESULT put_M(double m) = 0;
  virtual HRESULT QueryCoords(double* x, double* y) = 0;
  virtual HRESULT PutCoords(double x, double y) = 0;
};

struct IEnvelope : IGeometry {
  QUOR_IID("{1B077914-38C5-11D0-92D2-00805F7C28B0}");
  using Base = IGeometry;
  virtual HRESULT get_Width(double* w) = 0;          // 15
  virtual HRESULT put_Width(double w) = 0;
  virtual HRESULT get_Height(double* h) = 0;
  virtual HRESULT put_Height(double h) = 0;
  virtual HRESULT get_Depth(double* d) = 0;
  virtual HRESULT put_Depth(double d) = 0;
  virtual HRESULT get_LowerLeft(IPoint** p) = 0;     // 21
  virtual HRESULT put_LowerLeft(IPoint* p) = 0;
  virtual HRESULT get_UpperLeft(IPoint** p) = 0;
  virtual HRESULT put_UpperLeft(IPoint* p) = 0;
  virtual HRESULT get_UpperRight(IPoint** p) = 0;
  virtual HRESULT put_UpperRight(IPoint* p) = 0;
  virtual HRESULT get_LowerRight(IPoint** p) = 0;
  virtual HRESULT put_LowerRight(IPoint* p) = 0;
  virtual HRESULT get_XMin(double* v) = 0;           // 29
  virtual HRESULT put_XMin(double v) = 0;
  virtual HRESULT get_YMin(double* v) = 0;
  virtual HRESULT put_YMin(double v) = 0;
  virtual HRESULT get_XMax(double* v) = 0;
  virtual HRESULT put_XMax(double v) = 0;
  virtual HRESULT get_YMax(double* v) = 0;
  virtual HRESULT put_YMax(double v) = 0;
  virtual HRESULT get_ZMin(double* v) = 0;           // 37
  virtual HRESULT put_ZMin(double v) = 0;
  virtual HRESULT get_ZMax(double* v) = 0;
  virtual HRESULT put_ZMax(double v) = 0;
  virtual HRESULT get_MMin(double* v) = 0;
  virtual HRESULT put_MMin(double v) = 0;
  virtual HRESULT get_MMax(double* v) = 0;
  virtual HRESULT put_MMax(double v) = 0;
  virtual HRESULT Union(IEnvelope* other) = 0;       // 45
  // An envelope that does not meet this one leaves it empty.
  virtual HRESULT Intersect(IEnvelope* other) = 0;   // 46
  virtual HRESULT Offset(double dx, double dy) = 0;
  virtual HRESULT OffsetZ(double dz) = 0;
  // Grows each side by dx, dy (or scales the size by them when asRatio).
  virtual HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) = 0;
  virtual HRESULT ExpandZ(double dz, VARIANT_BOOL asRatio) = 0;
  virtual HRESULT CenterAt(IPoint* p) = 0;
  virtual HRESULT get_Center(IPoint** p) = 0;
  virtual HRESULT PutCoords(double xmin, double ymin, double xmax, double ymax) = 0;
  virtual HRESULT PutWKSCoords(const WKSEnvelope* e) = 0;
  virtual HRESULT QueryWKSCoords(WKSEnvelope* e) = 0;  // 55
  virtual HRESULT Contains(IEnvelope* other, VARIANT_BOOL* contains) = 0;
  virtual HRESULT Intersects(IEnvelope* other, VARIANT_BOOL* meets) = 0;
  virtual HRESULT QueryCoords(double* xmin, double* ymin, double* xmax, double* ymax) = 0;  // 58
};

constexpr CLSID CLSID_Pnt = quor::MakeGuid("{064087E4-09B9-4892-A893-FCA89BB171D1}");
constexpr CLSID CLSID_Point = quor::MakeGuid("{00A5CB41-52DA-11D0-A8F2-00608C85EDE5}");
constexpr CLSID CLSID_Envelope = quor::MakeGuid("{30707212-52D5-11D0-A8F2-00608C85EDE5}");

namespace quor::data {

// Plain coordinates, for code that does not need the COM objects.
struct Box {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool empty = true;
  double Width() const { return empty ? 0 : xmax - xmin; }
  double Height() const { return empty ? 0 : ymax - ymin; }
};

HRESULT CreatePnt(double x, double y, IPnt** out);
HRESULT CreatePoint(double x, double y, ISpatialReference* sr, IPoint** out);
HRESULT CreateEnvelope(const Box& box, ISpatialReference* sr, IEnvelope** out);
// Empty box for a null or empty envelope.
Box BoxOf(IEnvelope* env);
// Reads both coordinates of an IPnt; false for null.
bool ReadPnt(IPnt* p, double* x, double* y);
// The envelope of a box projected between two references, from points
// along its edges (21 per side), so curved edges are covered.
HRESULT ProjectBox(const Box& box, ISpatialReference* from, ISpatialReference* to, Box* out);

}  // namespace quor::data
