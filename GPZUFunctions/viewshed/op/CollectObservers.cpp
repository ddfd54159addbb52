/*
 * Turns the host's feature class and rasters into the plain inputs of a viewshed run.
 * ConvertViewshedParameterUnits gathers the parameter values, unit factors and field lookup into
 * one ObserverParameters. CollectObservers takes such an object and, feature by feature, points it
 * at the feature being read, so that Observer::FromFeature can resolve values from its fields. The
 * shapes are requested in the raster's coordinate system, compared with its extent and cut down to
 * points and line parts. MakeDemCells stands apart and wraps a raster and an optional mask as a
 * function that reads one cell.
 */
#include "GPZUFunctions/viewshed/op/CollectObservers.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/error.h"
#include "platform/host/data/shape.h"
#include "platform/host/gp/object.h"

#include <ogr_geometry.h>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

namespace {

ComPtr<ISpatialReference> ReferenceOf(IFeatureClass* fc) {
  ComPtr<ISpatialReference> sr;
  if (auto geo = As<IGeoDataset>(fc)) geo->get_SpatialReference(sr.put());
  return sr;
}

ComPtr<ISpatialReference> ReferenceOf(IRaster* raster) {
  ComPtr<ISpatialReference> sr;
  if (auto props = As<IRasterProps>(raster)) props->get_SpatialReference(sr.put());
  return sr;
}

// Points and line parts of an OGR geometry, with z.
void CollectParts(const OGRGeometry* g, std::vector<quor::data::ShapePart>* parts) {
  // A null geometry counts as an empty one, so a clip that yields no geometry adds no parts and
  // CollectObservers then passes the feature over.
  if (!g || g->IsEmpty()) return;
  // Flattening drops the z and m variants of the type codes; without it a point with z would match
  // none of the cases.
  switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint: {
      const OGRPoint* p = g->toPoint();
      parts->push_back({{p->getX(), p->getY(), p->getZ()}});
      break;
    }
    case wkbLineString: {
      const OGRLineString* l = g->toLineString();
      quor::data::ShapePart part;
      // A geometry without z gives 0 here, since OGR returns 0 for a missing z.
      for (int i = 0; i < l->getNumPoints(); ++i) part.push_back({l->getX(i), l->getY(i), l->getZ(i)});
      if (!part.empty()) parts->push_back(std::move(part));
      break;
    }
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbGeometryCollection: {
      const OGRGeometryCollection* c = g->toGeometryCollection();
      // Recursion flattens nested collections: a multipoint of three points becomes three parts of
      // one vertex each, and a line cut in two by the extent becomes two parts.
      for (int i = 0; i < c->getNumGeometries(); ++i) CollectParts(c->getGeometryRef(i), parts);
      break;
    }
    default:
      break;
  }
}

}  // namespace

ObserverParameters ConvertViewshedParameterUnits(IFeatureClass* observers, IRaster* analysisRaster,
                                                 IUnknown* const values[kParameterSlots], int16_t innerRadiusIs3D,
                                                 int16_t outerRadiusIs3D) {
  ParameterUnitsInput in;
  // A null array reads as if each of its slots were null, so later code sees a full set of slots
  // either way.
  for (int32_t i = 0; i < kParameterSlots; ++i) in.values[i] = ReadParameterValue(values ? values[i] : nullptr);
  in.innerRadiusIs3D = innerRadiusIs3D;
  in.outerRadiusIs3D = outerRadiusIs3D;
  double f1 = kNotGiven, f2 = kNotGiven, f3 = kNotGiven;
  if (auto sr = ReferenceOf(observers); sr && SUCCEEDED(GEOUTIL_GetAllConversionFactors(sr.get(), &f1, &f2, &f3)))
    in.horizontalFactor = f1;
  // Reset, so that nothing from the observers' reference can pass for a factor of the raster's.
  // The horizontal factor is the first one of the observers' reference, the vertical factor the
  // second one of the raster's. Where a reference is missing or the call fails, the field keeps
  // its initial value.
  f1 = f2 = f3 = kNotGiven;
  if (auto sr = ReferenceOf(analysisRaster); sr && SUCCEEDED(GEOUTIL_GetAllConversionFactors(sr.get(), &f1, &f2, &f3)))
    in.verticalFactor = f2;
  if (observers) {
    ComPtr<IFeatureClass> fc(observers);
    // The lambda carries its own ComPtr to the feature class rather than the raw argument. A
    // failed lookup answers -1.
    in.findField = [fc](const std::wstring& name) {
      LONG index = -1;
      if (FAILED(fc->FindField(BString(name.c_str()), &index))) return int32_t{-1};
      return static_cast<int32_t>(index);
    };
    BString shape;
    observers->get_ShapeFieldName(shape.put());
    in.shapeFieldName = shape.c_str();
  }
  return ObserverParameters::Convert(in);
}

std::unique_ptr<ObserverGroups> CollectObservers(IFeatureClass* observers, IRaster* analysisRaster,
                                                 ObserverParameters& parameters) {
  auto collection = std::make_unique<ObserverGroups>();
  auto props = As<IRasterProps>(analysisRaster);
  // The result is never null. Missing inputs, or an extent that is empty or cannot be read, give
  // an empty collection whose readFailure is left untouched.
  if (!observers || !props) return collection;
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  ComPtr<IEnvelope> extent;
  props->get_Extent(extent.put());
  WKSEnvelope e;
  if (!extent || FAILED(extent->QueryWKSCoords(&e)) || e.IsEmpty()) return collection;
  OGRPolygon box;
  {
    auto ring = new OGRLinearRing();
    ring->addPoint(e.XMin, e.YMin);
    ring->addPoint(e.XMax, e.YMin);
    ring->addPoint(e.XMax, e.YMax);
    ring->addPoint(e.XMin, e.YMax);
    ring->closeRings();
    // The polygon takes ownership of the ring here, so the ring must not be deleted separately.
    box.addRingDirectly(ring);
  }

  ComPtr<IQueryFilter> filter;
  if (FAILED(quor::data::CreateQueryFilter("", filter.put()))) return collection;
  BString shapeField;
  observers->get_ShapeFieldName(shapeField.put());
  // The box is in raster coordinates, so the shapes must arrive in them too; otherwise the
  // Contains and Intersects tests below would compare unlike numbers.
  filter->putref_OutputSpatialReference(shapeField, sr.get());
  // Features the data layer fails to read are a damaged file, not the end
  // of the features: the run must not go on without them.
  auto failed = [&] {
    collection->readFailure = quor::data::LastErrorMessage();
    if (collection->readFailure.empty()) collection->readFailure = "a feature cannot be read";
  };
  // Clears older errors first, so the text that failed() picks up belongs to this search and not
  // to an earlier call.
  quor::data::ClearError();
  ComPtr<IFeatureCursor> cursor;
  if (FAILED(observers->Search(filter.get(), VARIANT_FALSE, cursor.put())) || !cursor) {
    failed();
    return collection;
  }
  for (;;) {
    ComPtr<IFeature> feature;
    const HRESULT next = cursor->NextFeature(feature.put());
    if (FAILED(next)) {
      failed();
      break;
    }
    // A success code other than S_OK, or no feature, is the normal end of the cursor and leaves
    // readFailure empty.
    if (next != S_OK || !feature) break;
    ComPtr<IGeometry> shape;
    const HRESULT copied = feature->get_ShapeCopy(shape.put());
    if (FAILED(copied) || !shape) continue;
    int32_t type = quorGeometryNull;
    shape->get_GeometryType(&type);
    if (type != quorGeometryPoint && type != quorGeometryMultipoint && type != quorGeometryPolyline) continue;
    auto ogr = quor::data::GeometryToOgr(shape.get());
    if (!ogr) continue;
    std::vector<quor::data::ShapePart> parts;
    // Shapes wholly inside skip the clip. A point exactly on the border is not contained in the
    // OGC sense, but it does intersect, so it takes the last branch and is kept.
    if (box.Contains(ogr.get())) {
      CollectParts(ogr.get(), &parts);
    } else if (!box.Intersects(ogr.get())) {
      continue;
    } else {
      std::unique_ptr<OGRGeometry> clipped(ogr->Intersection(&box));
      CollectParts(clipped.get(), &parts);
    }
    if (parts.empty()) continue;
    LONG oid = 0;
    feature->get_OID(&oid);
    ComPtr<IFeature> current(feature);
    // From here until the reset below, field-based parameters read from this feature, so
    // FromFeature must run in between. A value that cannot be read becomes VT_NULL. The reset
    // drops the lambda and with it the reference to the feature.
    parameters.SetCurrentFeature([current](int32_t index) {
      Variant v;
      if (FAILED(current->get_Value(index, &v))) v.vt = VT_NULL;
      return v;
    });
    collection->Add(Observer::FromFeature(type, std::move(parts), static_cast<int32_t>(oid), parameters));
    parameters.SetCurrentFeature(nullptr);
  }
  return collection;
}

DemCells MakeDemCells(IRaster* raster, IRaster* mask) {
  DemCells cells;
  auto props = As<IRasterProps>(raster);
  if (!props) return cells;
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  cells.columns = static_cast<int32_t>(w);
  cells.rows = static_cast<int32_t>(h);
  ComPtr<IRaster> dem(raster), m(mask);
  // Reads one cell through a 1 x 1 pixel block. An empty or null value means no data and answers
  // false, like a failed read; v may be null.
  auto readOne = [](IRaster* r, int32_t c, int32_t row, double* v) {
    ComPtr<IPnt> size, at;
    ComPtr<IPixelBlock> block;
    if (FAILED(quor::data::CreatePnt(1, 1, size.put())) || FAILED(r->CreatePixelBlock(size.get(), block.put())) ||
        !block)
      return false;
    if (FAILED(quor::data::CreatePnt(c, row, at.put())) || FAILED(r->Read(at.get(), block.get()))) return false;
    Variant value;
    if (FAILED(block->GetVal(0, 0, 0, &value)) || value.IsEmpty() || value.IsNull()) return false;
    if (v) *v = value.AsDouble();
    return true;
  };
  // The mask is looked at only after the DEM value is stored, so v may be written even when the
  // answer is false: callers must go by the return value. The captured pointers are held as long
  // as the function is.
  cells.read = [dem, m, readOne](int32_t c, int32_t r, double* v) {
    if (!readOne(dem.get(), c, r, v)) return false;
    double ignored = 0;
    return !m || readOne(m.get(), c, r, &ignored);
  };
  return cells;
}

}  // namespace GPZUViewshed
