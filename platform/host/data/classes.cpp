// The data-access classes that callers make by class ID.
#include "platform/basalt/create.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/ogr_store.h"

namespace quor::data {

// Already has the signature of a class creator, so it is registered below without the Creator
// wrapper.
HRESULT CreateEmptyPixelBlock(IUnknown* outer, REFIID riid, void** ppv);

namespace {

// Wraps a maker of one interface as a class creator.
template <class I, class Make>
HostClassCreator Creator(Make make) {
  return [make](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    // The out pointer is checked and cleared before anything can fail, so a caller never finds a
    // stale pointer beside an error.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<I> obj;
    HRESULT hr = make(obj.put());
    if (FAILED(hr)) return hr;
    // The caller's reference comes from this query, while obj gives up its own on return. If riid
    // is not supported, the new object goes away with it and the query's error is returned.
    return obj->QueryInterface(riid, ppv);
  };
}

// The shape type is a template argument so that each instance is a plain function taking only the
// out pointer, the form Creator calls.
template <int32_t Type>
HRESULT MakeShape(IGeometry** out) {
  return CreateShape(Type, nullptr, out);
}

// The lambda runs while the program sets up its static objects, so the classes are registered
// without a call from elsewhere. Code run by another file's static objects can't count on finding
// them yet.
const bool kRegistered = [] {
  RegisterHostClass(CLSID_Pnt, Creator<IPnt>([](IPnt** p) { return CreatePnt(0, 0, p); }));
  RegisterHostClass(CLSID_Point, Creator<IPoint>([](IPoint** p) {
    // CreatePoint wants coordinates, so the point is made at 0, 0 and then emptied; otherwise a
    // new Point would pass for a real location. On failure p may hold no object to empty.
    HRESULT hr = CreatePoint(0, 0, nullptr, p);
    if (SUCCEEDED(hr)) (*p)->SetEmpty();
    return hr;
  }));
  RegisterHostClass(CLSID_Envelope, Creator<IEnvelope>([](IEnvelope** e) { return CreateEnvelope(Box{}, nullptr, e); }));
  RegisterHostClass(CLSID_Multipoint, Creator<IGeometry>(&MakeShape<quorGeometryMultipoint>));
  RegisterHostClass(CLSID_Polyline, Creator<IGeometry>(&MakeShape<quorGeometryPolyline>));
  RegisterHostClass(CLSID_Polygon, Creator<IGeometry>(&MakeShape<quorGeometryPolygon>));
  RegisterHostClass(CLSID_PixelBlock, &CreateEmptyPixelBlock);
  RegisterHostClass(CLSID_UnknownCoordinateSystem,
                    Creator<ISpatialReference>([](ISpatialReference** s) { return CreateUnknownSpatialReference(s); }));
  // The raster workspace factory opens folders (and GeoPackage files).
  RegisterHostClass(CLSID_RasterWorkspaceFactory, &CreateFolderWorkspaceFactory);
  // The same factory function serves both the raster and the shapefile class IDs, so a change to
  // it reaches both.
  RegisterHostClass(CLSID_ShapefileWorkspaceFactory, &CreateFolderWorkspaceFactory);
  RegisterHostClass(CLSID_GeoPackageWorkspaceFactory, &CreateGeoPackageWorkspaceFactory);
  RegisterHostClass(CLSID_InMemoryWorkspaceFactory, &CreateMemoryWorkspaceFactory);
  RegisterHostClass(CLSID_Field, Creator<IField>([](IField** f) { return CreateField("", quorFieldTypeString, f); }));
  RegisterHostClass(CLSID_Fields, Creator<IFieldsEdit>(&CreateFields));
  RegisterHostClass(CLSID_GeometryDef, Creator<IGeometryDefEdit>(&CreateGeometryDef));
  RegisterHostClass(CLSID_QueryFilter, Creator<IQueryFilter>([](IQueryFilter** q) { return CreateQueryFilter("", q); }));
  // Starts with no geometry and the intersects relation, for the caller to fill in.
  RegisterHostClass(CLSID_SpatialFilter, Creator<ISpatialFilter>([](ISpatialFilter** q) {
                      return CreateSpatialFilter(nullptr, quorSpatialRelIntersects, q);
                    }));
  return true;
}();

}  // namespace

}  // namespace quor::data
