// The extraction operator as a host class: extraction by attributes, mask,
// circle, points, polygon and rectangle on the analysis grid, and the
// circular arc the circle tool hands it.
#include "platform/host/data/shape.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/extraction/circular_arc.h"
#include "platform/host/rasterops/extraction/extraction.h"
#include "platform/host/rasterops/extraction/point_values.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/where_clause.h"

#include "platform/basalt/wks.h"

#include <ogr_geometry.h>

#include <cmath>
#include <numbers>

namespace quor::raster {

namespace {

using namespace ops;
using Ring = std::vector<std::pair<double, double>>;

// The arc as plain numbers: the centre's coordinates are copied out of the point, so moving the
// point later does not move the arc. An arc on which PutCoordsByAngle was not called has radius 0,
// which ExtractByCircle refuses.
class CircularArcObj final : public ComObject<ICircularArc> {
 public:
  HRESULT PutCoordsByAngle(IPoint* center, double fromAngle, double centralAngle, double radius) override {
    if (!center) return E_POINTER;
    // The radius test is negated so that NaN, for which radius >= 0 is false, is refused along
    // with negative values. The checks come before the first member is written, so refused
    // arguments leave the earlier arc intact.
    if (!(radius >= 0) || !std::isfinite(radius) || !std::isfinite(fromAngle) || !std::isfinite(centralAngle))
      return E_INVALIDARG;
    center->QueryCoords(&x_, &y_);
    // Cleared first, so a centre without a reference does not inherit the one from an earlier
    // call.
    sr_ = nullptr;
    center->get_SpatialReference(sr_.put());
    from_ = fromAngle, central_ = centralAngle, radius_ = radius;
    return S_OK;
  }
  HRESULT QueryCoordsByAngle(double* x, double* y, double* fromAngle, double* centralAngle,
                             double* radius) override {
    // The five pointers are checked together, so a call that fails with E_POINTER has written to
    // none of them.
    if (!x || !y || !fromAngle || !centralAngle || !radius) return E_POINTER;
    *x = x_, *y = y_, *fromAngle = from_, *centralAngle = central_, *radius = radius_;
    return S_OK;
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    // The temporary ComPtr below holds a reference of its own and Detach passes it to the caller,
    // who must release it; sr_ keeps the arc's own reference.
    if (!sr) return E_POINTER;
    *sr = ComPtr<ISpatialReference>(sr_).Detach();
    return S_OK;
  }

 private:
  double x_ = 0, y_ = 0, from_ = 0, central_ = 0, radius_ = 0;
  ComPtr<ISpatialReference> sr_;
};

// Coordinates of a shape into the analysis grid's reference, when both are
// known and differ; entered without a reference they are taken as given.
void IntoGrid(ISpatialReference* from, const Grid& grid, std::vector<double>& xs, std::vector<double>& ys) {
  // These cases return without an error and leave the coordinates as they are. The last one spares
  // the projection call a request for zero points.
  if (!from || grid.wkt.empty() || data::KindOf(from) == data::SpatialReferenceKind::Unknown || xs.empty()) return;
  ComPtr<ISpatialReference> to;
  // A grid reference that cannot be built from its text also means no projection, not a failure.
  if (FAILED(data::CreateSpatialReference(grid.wkt, to.put())) || data::SameSpatialReference(from, to.get())) return;
  // The arrays are projected in place. The comparison is with S_OK rather than FAILED, so another
  // success code is refused too and the shape is not used.
  if (data::ProjectPoints(from, to.get(), xs.size(), xs.data(), ys.data()) != S_OK)
    throw OpError(E_INVALIDARG, "A point of the shape cannot be brought into the raster's coordinate system.");
}

// Null when the object is no geometry or has no reference; IntoGrid then takes the coordinates as
// given.
ComPtr<ISpatialReference> ReferenceOf(IUnknown* g) {
  ComPtr<ISpatialReference> sr;
  if (auto geometry = ComPtr<IUnknown>(g).As<IGeometry>()) geometry->get_SpatialReference(sr.put());
  return sr;
}

// The rings of a polygon, or the points of a point collection, on the grid.
std::vector<Ring> RingsOf(IUnknown* shape, const Grid& grid) {
  auto geometry = ComPtr<IUnknown>(shape).As<IGeometry>();
  if (!geometry) throw OpError(E_INVALIDARG, "The polygon is not a geometry.");
  auto ogr = data::GeometryToOgr(geometry.get());
  // wkbFlatten strips the Z and M variants from the type code, so a polygon with heights passes as
  // a plain polygon. The null test comes first because getGeometryType needs an object.
  if (!ogr || (wkbFlatten(ogr->getGeometryType()) != wkbPolygon && wkbFlatten(ogr->getGeometryType()) != wkbMultiPolygon))
    throw OpError(E_INVALIDARG, "The polygon is not a polygon.");
  std::vector<Ring> rings;
  auto addRing = [&](const OGRLinearRing* ring) {
    if (!ring) return;
    std::vector<double> xs, ys;
    for (const OGRPoint& p : *ring) xs.push_back(p.getX()), ys.push_back(p.getY());
    // Vertices are projected, not edges: the line between two projected vertices is straight in
    // the grid's coordinates.
    IntoGrid(ReferenceOf(shape).get(), grid, xs, ys);
    Ring r;
    for (size_t i = 0; i < xs.size(); ++i) r.emplace_back(xs[i], ys[i]);
    rings.push_back(std::move(r));
  };
  auto addPolygon = [&](const OGRPolygon* p) {
    // Iterating an OGRPolygon yields the exterior ring and then the holes. They go into one flat
    // list, also across the parts of a multipolygon, because RingsTest counts crossings and needs
    // no nesting.
    for (const OGRLinearRing* ring : *p) addRing(ring);
  };
  if (wkbFlatten(ogr->getGeometryType()) == wkbPolygon) {
    addPolygon(ogr->toPolygon());
  } else {
    for (const OGRPolygon* p : *ogr->toMultiPolygon()) addPolygon(p);
  }
  // Four, because a closed ring repeats its first point: a triangle is stored as A, B, C, A.
  if (rings.empty() || rings[0].size() < 4) throw OpError(E_INVALIDARG, "The polygon needs at least three points.");
  return rings;
}

Ring PointsOf(IUnknown* shape, const Grid& grid) {
  std::vector<double> xs, ys;
  // A collection is tried first and a single point second, so one point can be passed without
  // wrapping it in a collection.
  if (auto points = ComPtr<IUnknown>(shape).As<IPointCollection>()) {
    LONG n = 0;
    points->get_PointCount(&n);
    // The count is clamped before the cast, since a negative LONG would turn into a huge size_t.
    std::vector<WKSPoint> p(static_cast<size_t>(std::max<LONG>(n, 0)));
    if (n > 0) points->QueryWKSPoints(0, n, p.data());
    for (const WKSPoint& q : p) xs.push_back(q.X), ys.push_back(q.Y);
  } else if (auto point = ComPtr<IUnknown>(shape).As<IPoint>()) {
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    xs.push_back(x), ys.push_back(y);
  } else {
    throw OpError(E_INVALIDARG, "The points are not a point collection.");
  }
  // An empty list is an error here; otherwise the extraction would run and select no cell.
  if (xs.empty()) throw OpError(E_INVALIDARG, "No points are given.");
  IntoGrid(ReferenceOf(shape).get(), grid, xs, ys);
  Ring out;
  for (size_t i = 0; i < xs.size(); ++i) out.emplace_back(xs[i], ys[i]);
  return out;
}

// The text as UTF-8, the BSTR freed on every path.
std::string TakeText(BSTR text) {
  // Ownership is taken before Narrow runs, so an exception from the conversion does not leak the
  // text.
  std::unique_ptr<OLECHAR, decltype(&SysFreeString)> owned(text, &SysFreeString);
  return Narrow(text);
}

// The opener ExtractValuesToPoints hands to RunVector: it turns a path into the feature class seen
// as a dataset. The caller owns the reference in result, and a class that does not offer
// IGeoDataset gives E_NOINTERFACE.
HRESULT OpenFeatures(const std::string& path, IGeoDataset** result) {
  ComPtr<IFeatureClass> fc;
  HRESULT hr = data::OpenFeatureClass(path, fc.put());
  if (FAILED(hr)) return hr;
  *result = fc.As<IGeoDataset>().Detach();
  return *result ? S_OK : E_NOINTERFACE;
}

// The raster results go through Run, those by circle, points, polygon and rectangle by way of
// Shape, which differs per method only in the CellTest it is given. ExtractValuesToPoints uses
// RunVector. The sampling methods and ExtractMultiValuesToPoints use Guarded, which turns
// exceptions into HRESULTs at the COM boundary. Methods read their inputs into OpInput or
// BandSampler objects first and leave the cell work to the free functions.
class ExtractionOpObj final
    : public ComObject<IExtractionOp, IExtractionPointsOp, IExtractionSampleOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ExtractByAttributes(IUnknown* input, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      OpInput in = ReadOpInput(input);
      const std::string clause = in.clause.value_or("");
      // Refused by our own grammar before anything is prepared or written.
      if (clause.find_first_not_of(" \t\r\n") == std::string::npos)
        throw OpError(E_INVALIDARG, "Extraction by attributes needs a where clause.");
      // The result is dropped: the call is here to throw on a bad clause before PrepareAll does
      // any work. ExtractWhere parses the text again to bind it to the raster's attribute table.
      WhereClause::Parse(clause);
      // Taken off the input, so PrepareAll receives the plain raster and the selection is left to
      // ExtractWhere.
      in.clause.reset();
      auto ops = PrepareAll(p, {in}, o);
      ExtractWhere(ops[0], clause, t, o);
    });
  }
  HRESULT ExtractByCircle(IGeoDataset* raster, IUnknown* circle, VARIANT_BOOL inside, IGeoDataset** out) override {
    return Shape(raster, inside, out, [&](const Grid& grid) {
      // The object is asked for ICircularArc, so another implementation of that interface serves
      // as well as CircularArcObj.
      auto arc = ComPtr<IUnknown>(circle).As<ICircularArc>();
      if (!arc) throw OpError(E_INVALIDARG, "The circle is not a circular arc.");
      double x = 0, y = 0, from = 0, central = 0, radius = 0;
      arc->QueryCoordsByAngle(&x, &y, &from, &central, &radius);
      // Stricter than PutCoordsByAngle, which accepts 0. A query that fails without writing leaves
      // radius at 0 and is caught here too. The two angles are read because the call demands them,
      // but they do not narrow the selection: it is the whole disc.
      if (!(radius > 0)) throw OpError(E_INVALIDARG, "The radius of the circle must be greater than zero.");
      ComPtr<ISpatialReference> sr;
      arc->get_SpatialReference(sr.put());
      // IntoGrid works on arrays, so the centre travels as arrays of one element.
      std::vector<double> xs{x}, ys{y};
      IntoGrid(sr.get(), grid, xs, ys);
      return CircleTest(xs[0], ys[0], radius);
    });
  }
  HRESULT ExtractByMask(IGeoDataset* raster, IGeoDataset* mask, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      if (!mask) throw OpError(E_INVALIDARG, "No mask is given.");
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      // A feature mask is burnt onto the grid; a raster mask is brought onto
      // it by nearest neighbour.
      const Operand placed = Operand::Raster(p.Place(mask, true, 1.0));
      // ExtractByMaskCells looks at the validity of placed alone, so the values a raster mask
      // carries do not matter, just where it has data.
      ExtractByMaskCells(ops[0], placed, t, o);
    });
  }
  HRESULT ExtractByPoints(IGeoDataset* raster, IUnknown* points, VARIANT_BOOL inside, IGeoDataset** out) override {
    // PointsOf brings the points into the grid's coordinates before PointCellsTest turns them into
    // rows and columns. Points off the grid are skipped without an error: if none hits it, inside
    // gives a raster of NoData and outside keeps the raster as it was.
    return Shape(raster, inside, out, [&](const Grid& grid) { return PointCellsTest(grid, PointsOf(points, grid)); });
  }
  HRESULT ExtractByPolygon(IGeoDataset* raster, IUnknown* polygon, VARIANT_BOOL inside, IGeoDataset** out) override {
    // RingsOf checks and projects the polygon once, up front; the cells are then tested against
    // its finished rings.
    return Shape(raster, inside, out, [&](const Grid& grid) { return RingsTest(RingsOf(polygon, grid)); });
  }
  HRESULT ExtractByRectangle(IGeoDataset* raster, IUnknown* envelope, VARIANT_BOOL inside,
                             IGeoDataset** out) override {
    return Shape(raster, inside, out, [&](const Grid& grid) {
      auto e = ComPtr<IUnknown>(envelope).As<IEnvelope>();
      if (!e) throw OpError(E_INVALIDARG, "The rectangle is not an envelope.");
      const data::Box box = data::BoxOf(e.get());
      // Negated so that NaN bounds, which fail both comparisons, count as empty. A box of no width
      // or height passes, as BoxTest includes its edges.
      if (box.empty || !(box.xmin <= box.xmax && box.ymin <= box.ymax))
        throw OpError(E_INVALIDARG, "The rectangle is empty.");
      // The corners in the order lower left, lower right, upper left, upper right; the indices in
      // the BoxTest call below depend on it.
      std::vector<double> xs{box.xmin, box.xmax, box.xmin, box.xmax}, ys{box.ymin, box.ymin, box.ymax, box.ymax};
      ComPtr<ISpatialReference> sr;
      e->get_SpatialReference(sr.put());
      IntoGrid(sr.get(), grid, xs, ys);
      // Projected corners need not form an upright box, so each side takes the outer of its two
      // corners. If the left corners land at x = 10 and 12 and the right ones at 50 and 47, the
      // box runs from 10 to 50.
      return BoxTest(std::min(xs[0], xs[2]), std::min(ys[0], ys[1]), std::max(xs[1], xs[3]), std::max(ys[2], ys[3]));
    });
  }
  // COM callers reach methods by their position in the interface, so these slots must stay in
  // place and answer, even if just with E_NOTIMPL.
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT ExtractValuesToPoints(IGeoDataset* points, IGeoDataset* raster, VARIANT_BOOL interpolate,
                                VARIANT_BOOL addAttributes, IGeoDataset** out) override {
    return RunVector(
        this, out,
        [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
          PointValuesSpec spec;
          spec.pointsPath = data::PathOf(points);
          if (spec.pointsPath.empty()) throw OpError(E_INVALIDARG, "The point features are not a feature class on disk.");
          spec.output = t.path;
          // Compared with VARIANT_FALSE, which is 0, so a caller passing 1 instead of VARIANT_TRUE
          // (-1) still turns the option on.
          spec.bilinear = interpolate != VARIANT_FALSE;
          OpInput in = ReadOpInput(raster);
          if (!in.isRaster) throw OpError(E_INVALIDARG, "Values are extracted from a raster, not from a constant.");
          auto ops = PrepareAll(p, {in}, o);
          // The attribute table is the input's own (a raster brought onto
          // another grid carries none).
          RasterTable table;
          // An input with a path is read from its own file and band; one without falls back to the
          // prepared raster.
          if (addAttributes != VARIANT_FALSE)
            table = ReadRasterTable(in.path.empty() ? ops[0] : Operand::Raster(in.path, in.band));
          // spec holds a bare pointer to the local table, which therefore has to outlive the
          // WriteValuesToPoints call. Without attributes, or with an empty table, the pointer is
          // null.
          spec.attributes = table.Empty() ? nullptr : &table;
          // Samples the prepared raster, not the input's file, unlike the attribute table above.
          const BandSampler sampler(ops[0].path, ops[0].band);
          WriteValuesToPoints(sampler, spec);
        },
        OpenFeatures);
  }
  // multidimensional: every slice of a raster of slices gets its column;
  // else a raster gives its first band only.
  HRESULT Sample(IGeoDataset* locations, IUnknown* rasters, LONG resampling, IUnknown* uniqueIdField,
                 VARIANT_BOOL multidimensional, ITable** out) override {
    return SampleTable(locations, rasters, resampling, uniqueIdField, multidimensional != VARIANT_FALSE, out);
  }
  // The rows are written in one pass; the thread count changes nothing.
  HRESULT SampleWithProperties(IGeoDataset* locations, IUnknown* rasters, LONG resampling, IUnknown* uniqueIdField,
                               VARIANT_BOOL multidimensional, IUnknown*, ITable** out) override {
    return SampleTable(locations, rasters, resampling, uniqueIdField, multidimensional != VARIANT_FALSE, out);
  }
  // The fields go into the point features themselves; the result is those
  // features. rasters: one raster (or band) per field; fieldNames: the
  // fields' names as texts, in the same order.
  HRESULT ExtractMultiValuesToPoints(IUnknown* points, IUnknown*, IUnknown*, IArray* rasters, IArray* fieldNames,
                                     VARIANT_BOOL bilinear, IUnknown** out) override {
    return Guarded(out, [&] {
      const std::string path = data::PathOf(points);
      if (path.empty()) throw OpError(E_INVALIDARG, "The point features are not a feature class on disk.");
      // Both counts start at 0, so a missing array counts as an empty one, and a missing array
      // beside a filled one is refused by the comparison below.
      int32_t n = 0, names = 0;
      if (rasters) rasters->get_Count(&n);
      if (fieldNames) fieldNames->get_Count(&names);
      if (n != names) throw OpError(E_INVALIDARG, "Each raster needs one field name.");
      // fields keeps bare pointers to the samplers. They stay valid while this vector grows
      // because the unique_ptrs move and the samplers do not; the vector must live until
      // AddValuesToPoints returns.
      std::vector<std::unique_ptr<BandSampler>> samplers;
      std::vector<AddedField> fields;
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<IUnknown> raster, name;
        rasters->get_Element(i, raster.put());
        fieldNames->get_Element(i, name.put());
        samplers.push_back(SamplerOf(raster.get(), i));
        const std::string field = TextOf(name.get());
        // The message counts from 1, the loop from 0: i = 0 is reported as raster 1.
        if (field.empty()) throw OpError(E_INVALIDARG, "Raster " + std::to_string(i + 1) + " has no field name.");
        fields.push_back({field, samplers.back().get()});
      }
      // Reached after the whole list has been checked, so a missing name or an unusable raster is
      // reported before the point features are changed.
      AddValuesToPoints(path, fields, bilinear != VARIANT_FALSE);
      return ComPtr<IUnknown>(points);
    });
  }

 private:
  // Runs body, which answers the result; failures become their HRESULT and
  // a message.
  template <class T, class Body>
  HRESULT Guarded(T** out, Body&& body) {
    // out is cleared before body runs, so a caller finds null there after a failure. A body that
    // returns null without throwing is reported as E_FAIL.
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
      *out = body().Detach();
      return *out ? S_OK : E_FAIL;
    } catch (const OpError& e) {
      // An OpError keeps the HRESULT it was thrown with, so body can choose the code the caller
      // sees.
      return Post(e.hr(), kMsgAnalysisFailed, e.what());
    } catch (const std::bad_alloc&) {
      // Must stand before the std::exception handler, from which bad_alloc derives; otherwise
      // running out of memory would be reported as E_FAIL.
      return Post(E_OUTOFMEMORY, 426, "");
    } catch (const std::exception& e) {
      return Post(E_FAIL, kMsgAnalysisFailed, e.what());
    }
  }

  static std::unique_ptr<BandSampler> SamplerOf(IUnknown* raster, int32_t index) {
    const OpInput in = ReadOpInput(raster);
    // BandSampler is opened by path and band, so a constant or a raster without a file cannot be
    // used here.
    if (!in.isRaster || in.path.empty())
      throw OpError(E_INVALIDARG, "Raster " + std::to_string(index + 1) + " is not a raster file.");
    return std::make_unique<BandSampler>(in.path, in.band);
  }

  static std::string TextOf(IUnknown* value) {
    auto text = ComPtr<IUnknown>(value).As<IGPValue>();
    BSTR b = nullptr;
    if (text) text->GetAsText(&b);
    // The text GetAsText returned belongs to this function; TakeText converts and frees it.
    return TakeText(b);
  }

  // The 1-based bands of the slices of a raster of slices; empty for any
  // other input.
  static std::vector<int> SliceBands(IUnknown* input) {
    ComPtr<IRaster> raster;
    if (FAILED(data::RasterOfInput(input, raster.put())) || !raster) return {};
    // Either the object passed in or the raster behind it may offer IRasterSlices, so both are
    // asked, the input first. The first that does decides the outcome.
    for (IUnknown* object : {input, static_cast<IUnknown*>(raster.get())}) {
      if (!ComPtr<IUnknown>(object).As<IRasterSlices>()) continue;
      auto bands = ComPtr<IUnknown>(object).As<IRasterBandCollection>();
      LONG n = 0;
      // A failure here or in the loop yields an empty list rather than an error, and SampleTable
      // then samples the input's single band.
      if (!bands || FAILED(bands->get_Count(&n))) return {};
      std::vector<int> out;
      for (LONG k = 0; k < n; ++k) {
        ComPtr<IRasterBand> band;
        LONG index = -1;
        if (FAILED(bands->Item(k, band.put())) || !band || FAILED(band->get_Index(&index))) return {};
        // The band's own index is used, not its position k, as a collection may hold a selection
        // of bands. It counts from 0 and GDAL's bands from 1, so index 0 becomes band 1.
        out.push_back(static_cast<int>(index) + 1);
      }
      return out;
    }
    return {};
  }
  // The rasters as bare pointers, in order; hold owns the references, so the pointers are good
  // while hold lives. An object that is no array counts as a list of one.
  static std::vector<IUnknown*> Members(IUnknown* rasters, std::vector<ComPtr<IUnknown>>* hold) {
    if (auto array = ComPtr<IUnknown>(rasters).As<IArray>()) {
      int32_t n = 0;
      array->get_Count(&n);
      for (int32_t i = 0; i < n; ++i) {
        // The entry is added before it is filled, so an element that cannot be fetched leaves a
        // null in its place and the later ones keep their positions. SampleTable pairs members
        // with inputs by index.
        hold->emplace_back();
        array->get_Element(i, hold->back().put());
      }
    } else {
      hold->emplace_back(rasters);
    }
    std::vector<IUnknown*> out;
    for (auto& m : *hold) out.push_back(m.get());
    return out;
  }

  HRESULT SampleTable(IGeoDataset* locations, IUnknown* rasters, LONG resampling, IUnknown* uniqueIdField,
                      bool allSlices, ITable** out) {
    return Guarded(out, [&] {
      BSTR name = nullptr;
      get_OutputName(0, &name);
      SampleSpec spec;
      // The table goes to the output name set on the operator; an unnamed one is refused before an
      // input is opened.
      spec.output = TakeText(name);
      if (spec.output.empty()) throw OpError(E_INVALIDARG, "The sample table has no name.");
      if (resampling < 0 || resampling > 2) throw OpError(E_INVALIDARG, "The resampling technique is not known.");
      spec.resampling = static_cast<int>(resampling);
      spec.idField = TextOf(uniqueIdField);
      std::vector<std::unique_ptr<BandSampler>> samplers;
      std::vector<const BandSampler*> list;
      const std::vector<OpInput> inputs = ReadOpInputList(rasters);
      std::vector<ComPtr<IUnknown>> hold;
      // Left empty when slices are not asked for, which makes the index test in the loop fail and
      // gives one sampler per input.
      const std::vector<IUnknown*> members = allSlices ? Members(rasters, &hold) : std::vector<IUnknown*>{};
      for (size_t i = 0; i < inputs.size(); ++i) {
        const OpInput& in = inputs[i];
        if (!in.isRaster || in.path.empty()) throw OpError(E_INVALIDARG, "An input to sample is not a raster file.");
        const std::vector<int> slices = i < members.size() ? SliceBands(members[i]) : std::vector<int>{};
        if (slices.empty()) {
          samplers.push_back(std::make_unique<BandSampler>(in.path, in.band));
        } else {
          // One sampler per slice, in band order of the collection: three inputs of which the
          // second has four slices make 1 + 4 + 1 = 6 samplers.
          for (int band : slices) samplers.push_back(std::make_unique<BandSampler>(in.path, band, true));
        }
        // Appends just the samplers this input added. If list holds 1 and samplers 5, k runs from
        // 1 to 4, which keeps both in the same order.
        for (size_t k = list.size(); k < samplers.size(); ++k) list.push_back(samplers[k].get());
      }
      if (!locations) throw OpError(E_INVALIDARG, "No locations are given.");
      // Locations come as point features or as a raster. Features are tried first; the flag passed
      // to WriteSampleTable says whether the path is a raster.
      if (ComPtr<IUnknown>(locations).As<IFeatureClass>()) {
        const std::string path = data::PathOf(locations);
        if (path.empty()) throw OpError(E_INVALIDARG, "The location features are not a feature class on disk.");
        WriteSampleTable(path, false, list, spec);
      } else {
        const OpInput where = ReadOpInput(locations);
        if (!where.isRaster || where.path.empty()) throw OpError(E_INVALIDARG, "The locations are no raster file.");
        WriteSampleTable(where.path, true, list, spec);
      }
      ComPtr<ITable> table;
      // Opened after the rows are written, to give the caller a live table. A failure keeps its
      // HRESULT through OpError and Guarded.
      HRESULT hr = data::OpenTable(spec.output, table.put());
      if (FAILED(hr)) throw OpError(hr, "The sample table cannot be opened: " + data::LastErrorMessage());
      return table;
    });
  }

  // A raster kept inside (or outside) the shape that test(grid) describes.
  template <class MakeTest>
  HRESULT Shape(IGeoDataset* raster, VARIANT_BOOL inside, IGeoDataset** out, MakeTest&& makeTest) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(raster)}, o);
      // Built once, after PrepareAll and before ExtractCells, so a bad shape throws before an
      // output cell is computed. The test speaks in this grid's rows, columns and coordinates, so
      // the prepared raster has to lie on the same grid; PointCellsTest's keys depend on its
      // column count.
      const CellTest test = makeTest(p.AnalysisGrid());
      ExtractCells(ops[0], test, inside != VARIANT_FALSE, t, o);
    });
  }
};

}  // namespace

bool RegisterExtractionOps() {
  // The static is initialised once, even when threads race, so repeated calls register nothing
  // twice and return the first outcome, a failure included. If the first registration fails, &&
  // skips the second.
  static const bool done = RegisterHostClass(CLSID_RasterExtractionOp, Creator<ExtractionOpObj>()) &&
                           RegisterHostClass(CLSID_CircularArc, Creator<CircularArcObj>());
  return done;
}

}  // namespace quor::raster
