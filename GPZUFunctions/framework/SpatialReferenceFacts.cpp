/*
 * Collects the units and the spheroid of a spatial reference in one struct. A projected system
 * gives its linear unit and then passes on to its geographic system, while a geographic system is
 * read directly, both through ReadGeographic. The vertical unit is optional and never makes the
 * call fail. Results gather in a local struct that is copied to the caller at the end, so a failed
 * call leaves the caller's struct as it was.
 */
#include "GPZUFunctions/framework/SpatialReferenceFacts.h"

namespace {

HRESULT ReadGeographic(IGeographicCoordinateSystem* gcs, SpatialReferenceFacts& f) {
  quor::ComPtr<IAngularUnit> unit;
  quor::ComPtr<IDatum> datum;
  quor::ComPtr<ISpheroid> spheroid;
  HRESULT hr = gcs->get_CoordinateUnit(unit.put());
  // A call may succeed and still return no object, so each pointer is tested before use and a null
  // one becomes E_INVALIDARG. From then on hr skips the remaining steps.
  if (SUCCEEDED(hr) && !unit) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = unit->get_RadiansPerUnit(&f.radiansPerAngularUnit);
  if (SUCCEEDED(hr)) hr = gcs->get_Datum(datum.put());
  if (SUCCEEDED(hr) && !datum) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = datum->get_Spheroid(spheroid.put());
  if (SUCCEEDED(hr) && !spheroid) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = spheroid->get_SemiMajorAxis(&f.geographic.semiMajorAxis);
  if (SUCCEEDED(hr)) hr = spheroid->get_SemiMinorAxis(&f.geographic.semiMinorAxis);
  if (SUCCEEDED(hr)) hr = spheroid->get_Flattening(&f.geographic.flattening);
  if (SUCCEEDED(hr)) f.geographic.system = quor::ComPtr<IUnknown>(gcs);
  return hr;
}

}  // namespace

HRESULT GetSpatialReferenceFacts(ISpatialReference* sr, SpatialReferenceFacts* facts) {
  if (!sr || !facts) return E_POINTER;
  SpatialReferenceFacts f;
  quor::ComPtr<ISpatialReference> ref(sr);
  // This result stands when the reference is neither projected nor geographic.
  HRESULT hr = E_INVALIDARG;
  if (auto pcs = ref.As<IProjectedCoordinateSystem>()) {
    quor::ComPtr<ILinearUnit> unit;
    quor::ComPtr<IGeographicCoordinateSystem> gcs;
    f.projected = true;
    hr = pcs->get_CoordinateUnit(unit.put());
    if (SUCCEEDED(hr) && !unit) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = unit->get_MetersPerUnit(&f.metresPerLinearUnit);
    if (SUCCEEDED(hr)) hr = pcs->get_GeographicCoordinateSystem(gcs.put());
    if (SUCCEEDED(hr) && !gcs) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = ReadGeographic(gcs.get(), f);
  } else if (auto gcs = ref.As<IGeographicCoordinateSystem>()) {
    hr = ReadGeographic(gcs.get(), f);
  }
  if (FAILED(hr)) return hr;
  if (auto vertical = ref.As<ISpatialReferenceVertical>()) {
    VARIANT_BOOL has = VARIANT_FALSE;
    quor::ComPtr<ILinearUnit> unit;
    double factor = 0.0;
    // The unit call must return exactly S_OK, as S_FALSE would also pass SUCCEEDED. The facts are
    // set only when the factor was read too.
    if (SUCCEEDED(vertical->get_HasVerticalCoordinateSystem(&has)) && has &&
        vertical->get_VerticalUnit(unit.put()) == S_OK && unit && SUCCEEDED(unit->get_MetersPerUnit(&factor))) {
      f.hasVerticalUnit = true;
      f.verticalUnitFactor = factor;
    }
  }
  *facts = f;
  return S_OK;
}
