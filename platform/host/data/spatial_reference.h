#pragma once
// Spatial references over OGRSpatialReference. One object class stands for
// every kind; the kind interfaces it answers say what it is: projected,
// geographic or unknown. Units are read from the definition itself, never
// guessed from a name.
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"

#include <memory>
#include <string>

class OGRSpatialReference;

// Name and authority code of a coordinate system, unit, datum or spheroid.
struct ISpatialReferenceInfo : IUnknown {
  QUOR_IID("{4DA0FE00-1DD2-11B2-BF49-08002022F573}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  // The EPSG code, or 0 when the definition has none.
  virtual HRESULT get_FactoryCode(LONG* code) = 0;
};

struct ISpatialReference : ISpatialReferenceInfo {
  QUOR_IID("{4434D680-F4DA-11D1-BCA6-0000F875BCCE}");
  using Base = ISpatialReferenceInfo;
  // Well-known text (WKT1 as GDAL writes it for files).
  virtual HRESULT ExportToWkt(BSTR* wkt) = 0;
};

struct ILinearUnit : ISpatialReferenceInfo {
  QUOR_IID("{BE37FFA9-EA8E-4348-B5AD-D968F0A05C91}");
  using Base = ISpatialReferenceInfo;
  virtual HRESULT get_MetersPerUnit(double* factor) = 0;
};

struct IAngularUnit : ISpatialReferenceInfo {
  QUOR_IID("{51CF2B94-BDB7-4C6B-A4DE-DED499E2CE61}");
  using Base = ISpatialReferenceInfo;
  virtual HRESULT get_RadiansPerUnit(double* factor) = 0;
};

// Axes in metres; the flattening is (a - b) / a.
struct ISpheroid : ISpatialReferenceInfo {
  QUOR_IID("{2489FA46-BB3F-4819-8E82-C4A81DEA4A09}");
  using Base = ISpatialReferenceInfo;
  virtual HRESULT get_SemiMajorAxis(double* a) = 0;
  virtual HRESULT get_SemiMinorAxis(double* b) = 0;
  virtual HRESULT get_Flattening(double* f) = 0;
};

struct IDatum : ISpatialReferenceInfo {
  QUOR_IID("{1D6E5AAD-4B38-4C76-984E-F6B87429E0C7}");
  using Base = ISpatialReferenceInfo;
  virtual HRESULT get_Spheroid(ISpheroid** spheroid) = 0;
};

struct IGeographicCoordinateSystem : ISpatialReference {
  QUOR_IID("{40870D80-1DD2-11B2-BF4C-08002022F573}");
  using Base = ISpatialReference;
  virtual HRESULT get_CoordinateUnit(IAngularUnit** unit) = 0;
  virtual HRESULT get_Datum(IDatum** datum) = 0;
};

struct IProjectedCoordinateSystem : ISpatialReference {
  QUOR_IID("{F94E4C00-1DD1-11B2-BF4E-08002022F573}");
  using Base = ISpatialReference;
  virtual HRESULT get_CoordinateUnit(ILinearUnit** unit) = 0;
  virtual HRESULT get_GeographicCoordinateSystem(IGeographicCoordinateSystem** gcs) = 0;
};

// A reference without a known coordinate system (local or missing).
struct IUnknownCoordinateSystem : ISpatialReference {
  QUOR_IID("{B6EA1E3B-15E5-11D2-AACD-00C04FA33C20}");
  using Base = ISpatialReference;
};

// The vertical part of a compound reference, when it has one.
struct ISpatialReferenceVertical : IUnknown {
  QUOR_IID("{3267D410-F5D9-11D3-9F69-00C04F6BDD7F}");
  virtual HRESULT get_HasVerticalCoordinateSystem(VARIANT_BOOL* has) = 0;
  // S_FALSE with a null unit when there is no vertical coordinate system.
  virtual HRESULT get_VerticalUnit(ILinearUnit** unit) = 0;
};

struct IClone : IUnknown {
  QUOR_IID("{9BFF8AEB-E415-11D0-943C-080009EEBECB}");
  virtual HRESULT Clone(IClone** copy) = 0;
  virtual HRESULT Assign(IClone* source) = 0;
  // The same coordinate system (same definition, whatever the names).
  virtual HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) = 0;
  // The same object.
  virtual HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) = 0;
};

// The OGR definition behind a spatial reference of this library.
struct ISpatialReferenceOgr : IUnknown {
  QUOR_IID("{E8ADB1A9-CD43-442C-9E70-925C08AA112E}");
  // Owned by the object; valid while it lives. Never null.
  virtual const OGRSpatialReference* Ogr() = 0;
};

constexpr CLSID CLSID_UnknownCoordinateSystem = quor::MakeGuid("{B286C06B-0879-11D2-AACA-00C04FA33C20}");

namespace quor::data {

enum class SpatialReferenceKind { Unknown, Geographic, Projected };

// From an EPSG code, WKT, PROJ string or anything OGR's SetFromUserInput
// takes; the error text names the input when it cannot be read.
HRESULT CreateSpatialReference(const std::string& definition, ISpatialReference** out);
HRESULT CreateSpatialReferenceFromEpsg(int code, ISpatialReference** out);
// Copies the definition; a null or empty one gives an unknown reference.
HRESULT CreateSpatialReferenceFromOgr(const OGRSpatialReference* srs, ISpatialReference** out);
HRESULT CreateUnknownSpatialReference(ISpatialReference** out);

SpatialReferenceKind KindOf(ISpatialReference* sr);
// The OGR definition, or null for a null or foreign reference.
const OGRSpatialReference* OgrOf(ISpatialReference* sr);
// WKT for GDAL; empty for an unknown reference.
std::string WktOf(ISpatialReference* sr);
// The same coordinate system; two unknown references are equal, an unknown
// and a known one are not.
bool SameSpatialReference(ISpatialReference* a, ISpatialReference* b);

// Reprojects n points in place (x east, y north; degrees for geographic
// references). Each thread keeps its own transformations. A point that
// cannot be projected becomes NaN and the call answers S_FALSE.
HRESULT ProjectPoints(ISpatialReference* from, ISpatialReference* to, size_t n, double* x, double* y,
                      double* z = nullptr);

}  // namespace quor::data
