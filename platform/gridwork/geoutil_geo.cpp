// Grid sizes, places on the earth and z factors.
#include "platform/gridwork/geoutil.h"

#include "platform/host/data/error.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdint>
#include <limits>

using quor::ComPtr;
using namespace quor::data;

namespace {

// The geographic system of a reference (itself when geographic).
ComPtr<ISpatialReference> GeographicOf(ISpatialReference* sr) {
  // Stays empty for null, for an unknown reference and for a projected one that yields no
  // geographic system; GEOUTIL_GetExtentLatitudeLogitude turns that into an error.
  ComPtr<ISpatialReference> out;
  ComPtr<IProjectedCoordinateSystem> pcs;
  ComPtr<IGeographicCoordinateSystem> gcs;
  if (sr && SUCCEEDED(sr->QueryInterface(uuidof<IProjectedCoordinateSystem>(), pcs.put_void()))) {
    if (SUCCEEDED(pcs->get_GeographicCoordinateSystem(gcs.put())) && gcs) out = gcs.As<ISpatialReference>();
  } else if (sr && SUCCEEDED(sr->QueryInterface(uuidof<IGeographicCoordinateSystem>(), gcs.put_void()))) {
    out = sr;
  }
  return out;
}

// The centre of the extent in degrees of the geographic system geo; the
// extent is in its own reference, or in fallback when it has none.
HRESULT CentreDegrees(IEnvelope* extent, ISpatialReference* fallback, ISpatialReference* geo, double* lat,
                      double* lon) {
  Box b = BoxOf(extent);
  if (!GEOUTIL_IsValidExtent(extent)) return Fail(E_INVALIDARG, "The extent is empty");
  ComPtr<ISpatialReference> own;
  extent->get_SpatialReference(own.put());
  // The extent's own reference wins; fallback steps in only when that one is missing or unknown.
  if (!GEOUTIL_IsValidSpatialReference(own.get())) own = fallback;
  if (!GEOUTIL_IsValidSpatialReference(own.get()))
    return Fail(E_INVALIDARG, "The extent has no known coordinate system to place it on the earth");
  // The middle is taken in the extent's own units and then projected as one point. Projecting the
  // corners first would give another middle wherever the projection bends.
  double x = (b.xmin + b.xmax) / 2, y = (b.ymin + b.ymax) / 2;
  HRESULT hr = ProjectPoints(own.get(), geo, 1, &x, &y);
  // A return other than S_OK counts as failure, S_FALSE included, and the finite test catches a
  // point that came back as infinity or NaN.
  if (hr != S_OK || !std::isfinite(x) || !std::isfinite(y))
    return Fail(E_INVALIDARG, "The centre of the extent cannot be placed on the earth");
  *lat = y, *lon = x;
  return S_OK;
}

double LinearMeters(ISpatialReference* sr) {
  double l, v, a;
  GEOUTIL_GetAllConversionFactors(sr, &l, &v, &a);
  return l;
}

double VerticalMeters(ISpatialReference* sr) {
  double l, v, a;
  GEOUTIL_GetAllConversionFactors(sr, &l, &v, &a);
  return v;
}

}  // namespace

// Rounds to the nearest whole cell: 100 wide at 30 gives trunc(3.33 + 0.5) = 3, and 105 gives
// trunc(3.5 + 0.5) = 4. An extent narrower than half a cell would round to 0, so at least one row
// and one column are returned.
HRESULT GEOUTIL_GetRowColCountFromExtentCellSize(IEnvelope* extent, double cellX, double cellY, LONG* rows,
                                                 LONG* columns) {
  if (!rows || !columns) return E_POINTER;
  *rows = *columns = 0;
  if (!GEOUTIL_IsValidExtent(extent)) return Fail(E_INVALIDARG, "The extent is empty");
  if (!(cellX > 0) || !(cellY > 0) || !std::isfinite(cellX) || !std::isfinite(cellY))
    return Fail(E_INVALIDARG, "The cell size must be a positive number");
  Box b = BoxOf(extent);
  double c = std::trunc(b.Width() / cellX + 0.5), r = std::trunc(b.Height() / cellY + 0.5);
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // Tested while still double, because casting a number too large for LONG is undefined. The
  // negated form also turns NaN away.
  if (!(c <= kMax) || !(r <= kMax))
    return Fail(E_INVALIDARG, "The extent holds more than " + std::to_string(std::numeric_limits<int32_t>::max()) +
                                  " cells across at that cell size");
  *columns = std::max<LONG>(1, static_cast<LONG>(c));
  *rows = std::max<LONG>(1, static_cast<LONG>(r));
  return S_OK;
}

// The result is in the units of the geographic system beneath the extent's own reference, so no
// datum change takes place.
HRESULT GEOUTIL_GetExtentLatitudeLogitude(IEnvelope* extent, double* latitude, double* longitude) {
  if (!latitude || !longitude) return E_POINTER;
  if (!extent) return Fail(E_INVALIDARG, "No extent was given");
  ComPtr<ISpatialReference> own;
  extent->get_SpatialReference(own.put());
  ComPtr<ISpatialReference> geo = GeographicOf(own.get());
  if (!geo) return Fail(E_INVALIDARG, "The extent has no known coordinate system to place it on the earth");
  return CentreDegrees(extent, nullptr, geo.get(), latitude, longitude);
}

// Prefers the vertical unit. Without one, a projected reference lends its horizontal unit, on the
// assumption that heights share it. In other cases the result is -1, which callers must test
// before multiplying.
double GEOUTIL_ComputeMetersPerZUnit(ISpatialReference* sr) {
  double v = VerticalMeters(sr);
  if (std::isfinite(v) && v > 0) return v;
  if (KindOf(sr) == SpatialReferenceKind::Projected) {
    double l = LinearMeters(sr);
    if (std::isfinite(l) && l > 0) return l;
  }
  return -1;
}

// The factor turns z units into horizontal units. S_FALSE still comes with a usable value: 1 for
// an unknown reference, or the factor at the equator when a geographic extent cannot be placed.
HRESULT GEOUTIL_ComputeSpatialReferenceZFactor(ISpatialReference* sr, IEnvelope* extent, double* zFactor) {
  if (!zFactor) return E_POINTER;
  *zFactor = 1;
  SpatialReferenceKind kind = sr ? KindOf(sr) : SpatialReferenceKind::Unknown;
  if (kind == SpatialReferenceKind::Unknown) return S_FALSE;
  double zm = VerticalMeters(sr);
  if (kind == SpatialReferenceKind::Projected) {
    double l = LinearMeters(sr);
    // Metres per z unit over metres per horizontal unit: z in metres over a plane in feet gives 1
    // / 0.3048, about 3.28. If either unit is unknown the factor stays 1.
    if (std::isfinite(zm) && zm > 0 && std::isfinite(l) && l > 0) *zFactor = zm / l;
    return S_OK;
  }
  if (!(std::isfinite(zm) && zm > 0)) zm = 1;  // z in metres when the reference does not say
  const OGRSpatialReference* o = OgrOf(sr);
  double l, v, radiansPerUnit;
  GEOUTIL_GetAllConversionFactors(sr, &l, &v, &radiansPerUnit);
  if (!o || !(radiansPerUnit > 0)) return Fail(E_INVALIDARG, "The geographic system has no angular unit");
  OGRErr err = OGRERR_NONE;
  double a = o->GetSemiMajor(&err), b = o->GetSemiMinor(&err);
  if (!(a > 0) || !(b > 0)) return Fail(E_INVALIDARG, "The geographic system has no ellipsoid");
  HRESULT placed = S_OK;
  double lat = 0, lon = 0;
  // The extent only supplies a latitude. Without one the sum goes on at latitude 0, and S_FALSE
  // tells the caller so.
  if (!extent || FAILED(CentreDegrees(extent, sr, sr, &lat, &lon))) placed = S_FALSE, lat = 0;
  // Radii of curvature along the meridian (M) and the parallel (N) at the
  // latitude; a cell's two sides, so one factor fits both as well as it can.
  double e2 = 1 - (b * b) / (a * a), phi = lat * radiansPerUnit, s = std::sin(phi);
  double w = 1 - e2 * s * s;
  // On the WGS 84 ellipsoid at 60 degrees, M is about 6383 km and N about 6394 km. One degree is
  // then about 111412 m north to south and 55800 m east to west.
  double m = a * (1 - e2) / (w * std::sqrt(w)), n = a / std::sqrt(w);
  double ns = m * radiansPerUnit, ew = n * std::cos(phi) * radiansPerUnit;
  // The geometric mean of both sides: at 60 degrees about 78850 m per degree, so z in metres gives
  // a factor near 0.0000127. At a pole the east-west length falls to almost 0 and would make the
  // factor explode, so the north-south length is used alone.
  double perUnit = ew > ns * 1e-9 ? std::sqrt(ns * ew) : ns;
  *zFactor = zm / perUnit;
  return placed;
}

// Hands out a copy with the same settings; workspace and extent have no influence on it. The
// caller may change the copy without touching sr. A null sr gives an unknown reference rather than
// an error.
HRESULT GEOUTIL_GetPrecisionAdjustedSR(IWorkspace*, ISpatialReference* sr, IEnvelope*, ISpatialReference** adjusted) {
  if (!adjusted) return E_POINTER;
  *adjusted = nullptr;
  if (!sr) return CreateUnknownSpatialReference(adjusted);
  ComPtr<IClone> c, copy;
  // A reference that cannot clone itself is rebuilt from its OGR form.
  if (FAILED(sr->QueryInterface(uuidof<IClone>(), c.put_void())) || FAILED(c->Clone(copy.put())) || !copy)
    return CreateSpatialReferenceFromOgr(OgrOf(sr), adjusted);
  return copy->QueryInterface(uuidof<ISpatialReference>(), reinterpret_cast<void**>(adjusted));
}
