#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/string.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/object.h"

#include <gdal.h>
#include <ogr_geometry.h>

#include <cmath>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

namespace {



void Intersect(WKSEnvelope& e, const WKSEnvelope& with) {
  if (e.IsEmpty() || with.IsEmpty()) {
    e.SetEmpty();
    return;
  }
  e = {std::max(e.XMin, with.XMin), std::max(e.YMin, with.YMin), std::min(e.XMax, with.XMax),
       std::min(e.YMax, with.YMax)};
  if (e.XMin > e.XMax || e.YMin > e.YMax) e.SetEmpty();
}

void AddEnvelope(WKSEnvelope& to, const WKSEnvelope& e) {
  if (e.IsEmpty()) return;
  to.AddPoint(e.XMin, e.YMin);
  to.AddPoint(e.XMax, e.YMax);
}

// The rectangle's outline with no segment longer than step.
std::vector<WKSPoint> DensifiedRectangle(const WKSEnvelope& d, double step) {
  std::vector<WKSPoint> ring;
  const WKSPoint corners[5] = {{d.XMin, d.YMin}, {d.XMin, d.YMax}, {d.XMax, d.YMax}, {d.XMax, d.YMin}, {d.XMin, d.YMin}};
  for (int i = 0; i < 4; ++i) {
    const double len = std::hypot(corners[i + 1].X - corners[i].X, corners[i + 1].Y - corners[i].Y);
    const int n = step > 0 ? std::max(1, static_cast<int>(std::ceil(len / step))) : 1;
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      ring.push_back({corners[i].X + (corners[i + 1].X - corners[i].X) * t,
                      corners[i].Y + (corners[i + 1].Y - corners[i].Y) * t});
    }
  }
  ring.push_back(ring.front());
  return ring;
}

bool Project(ISpatialReference* from, ISpatialReference* to, std::vector<WKSPoint>& points) {
  std::vector<double> x, y;
  for (const WKSPoint& p : points) {
    x.push_back(p.X);
    y.push_back(p.Y);
  }
  if (FAILED(quor::data::ProjectPoints(from, to, points.size(), x.data(), y.data()))) return false;
  for (size_t i = 0; i < points.size(); ++i) points[i] = {x[i], y[i]};
  return true;
}

}  // namespace

// The largest value of the first band of a raster file, read in memory:
// the data library's statistics would be kept in a side file beside the
// user's input. False when the file cannot be read that way.
bool HighestValueOf(const std::string& path, double* highest) {
  if (path.empty()) return false;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return false;
  double minMax[2] = {0.0, 0.0};
  const bool ok = GDALGetRasterCount(ds) > 0 &&
                  GDALComputeRasterMinMax(GDALGetRasterBand(ds, 1), FALSE, minMax) == CE_None;
  GDALClose(ds);
  if (ok) *highest = minMax[1];
  return ok;
}

std::shared_ptr<IGeodesicViewshedOp> SubdivideObservers(const SubdivideInputs& in) {
  auto props = As<IRasterProps>(in.analysisRaster);
  if (!props || !in.observers) return nullptr;
  ComPtr<ISpatialReference> s;
  props->get_SpatialReference(s.put());
  const bool projected = quor::data::KindOf(s.get()) == quor::data::SpatialReferenceKind::Projected;
  ComPtr<ISpatialReference> g = s;
  if (projected) {
    ComPtr<IGeographicCoordinateSystem> gcs;
    if (auto pcs = As<IProjectedCoordinateSystem>(s.get())) pcs->get_GeographicCoordinateSystem(gcs.put());
    g = As<ISpatialReference>(gcs.get());
  }
  double f1 = kNotGiven, f2 = kNotGiven, f3 = kNotGiven;
  GEOUTIL_GetAllConversionFactors(s.get(), &f1, &f2, &f3);
  const double u = !std::isnan(f2) ? f2 : !std::isnan(f1) ? f1 : 1.0;

  double highest = in.highest ? *in.highest : 0.0;
  if (!in.highest && !HighestValueOf(in.demPath, &highest)) {
    ComPtr<IRasterBand> band;
    ComPtr<IRasterStatistics> stats;
    ComPtr<IRasterHistogram> histogram;
    HRESULT hr = GEOUTIL_GetNthBandFromGDS(in.analysisDataset, 0, band.put(), false);
    if (SUCCEEDED(hr)) hr = GEOUTIL_GetBandStatistics(band.get(), stats.put(), true, histogram.put());
    if (SUCCEEDED(hr) && stats) hr = stats->get_Maximum(&highest);
    if (FAILED(hr) || !stats) throw static_cast<int32_t>(FAILED(hr) ? hr : E_FAIL);
  }
  highest *= u;

  SpatialReferenceFacts facts;
  GetSpatialReferenceFacts(g.get(), &facts);
  EarthModel earth;
  earth.SetSpheroid(facts.geographic, u, std::isnan(f3) ? facts.radiansPerAngularUnit : f3);
  earth.SetRefraction(in.refraction);

  // Elevation of the observers without z.
  ComPtr<IEnvelope> extent;
  props->get_Extent(extent.put());
  WKSEnvelope d;
  if (extent) extent->QueryWKSCoords(&d);
  ComPtr<IPnt> cell;
  double cx = 0, cy = 0;
  if (SUCCEEDED(props->get_MeanCellSize(cell.put())) && cell) cell->QueryCoords(&cx, &cy);
  in.observers->ElevateFromDem(MakeDemCells(in.analysisRaster, in.mask), earth.verticalFactor, d, cx, cy);
  if (in.observers->observers.empty()) return nullptr;

  WKSEnvelope e1 = in.observers->GetShapeExtent();
  if (projected) {
    for (auto& o : in.observers->observers) {
      std::vector<WKSPoint> v;
      for (const auto& part : o->shape.parts)
        for (const auto& p : part) v.push_back({p.x, p.y});
      if (!Project(s.get(), g.get(), v)) throw static_cast<int32_t>(E_FAIL);
      size_t k = 0;
      for (auto& part : o->shape.parts)
        for (auto& p : part) {
          p.x = v[k].X;
          p.y = v[k].Y;
          ++k;
        }
    }
  }
  WKSEnvelope e2 = in.observers->GetShapeExtent();
  Intersect(e1, d);

  // The DEM's extent in the geographic system.
  std::vector<WKSPoint> ring = DensifiedRectangle(d, (d.Width() + d.Height()) * 2.0 / 100.0);
  if (projected && !Project(s.get(), g.get(), ring)) throw static_cast<int32_t>(E_FAIL);
  OGRPolygon area;
  {
    auto lr = new OGRLinearRing();
    for (const WKSPoint& p : ring) lr->addPoint(p.X, p.Y);
    lr->closeRings();
    area.addRingDirectly(lr);
  }
  OGREnvelope ae;
  area.getEnvelope(&ae);
  Intersect(e2, WKSEnvelope{ae.MinX, ae.MinY, ae.MaxX, ae.MaxY});

  double cellSize = 0.0;
  if (projected) {
    const WKSPoint c = e1.IsEmpty() ? d.Centre() : e1.Centre();
    std::vector<WKSPoint> five = {c, {c.X, c.Y + cy}, {c.X + cx, c.Y}, {c.X, c.Y - cy}, {c.X - cx, c.Y}};
    if (!Project(s.get(), g.get(), five)) throw static_cast<int32_t>(E_FAIL);
    cellSize = MeanCellEdgeLength(earth, five.data());
  } else {
    const WKSEnvelope& at = e2.IsEmpty() ? d : e2;
    cellSize = CellSideLengths(earth, (at.YMin + at.YMax) * 0.5, (at.XMin + at.XMax) * 0.5, cx, cy);
  }

  if (in.cancel) {
    ComPtr<IStepProgressor> progressor;
    if (SUCCEEDED(in.cancel->get_Progressor(progressor.put())) && progressor) {
      BString text(gpzu::module::ModuleText(3070));
      progressor->put_Message(text);
    }
  }
  in.observers->SplitUntilSmall(area, earth, cellSize, highest);
  for (auto& group : in.observers->groups) {
    if (!projected) {
      group->ProjectGeometry(nullptr);
      continue;
    }
    ComPtr<ISpatialReference> from = g, to = s;
    group->ProjectGeometry([from, to](const WKSPoint& p) {
      double x = p.X, y = p.Y;
      quor::data::ProjectPoints(from.get(), to.get(), 1, &x, &y);
      return WKSPoint{x, y};
    });
  }
  if (in.cancel) {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    in.cancel->Continue(&goOn);
    if (goOn != VARIANT_TRUE) return nullptr;
  }
  if (in.observers->groups.empty()) return nullptr;

  // The analysis extent: the groups' areas on the DEM's grid.
  WKSEnvelope e3;
  for (const auto& group : in.observers->groups) AddEnvelope(e3, group->GetAreaExtent());
  if (projected) {
    quor::data::Box box{e3.XMin, e3.YMin, e3.XMax, e3.YMax, e3.IsEmpty()};
    quor::data::Box out;
    if (FAILED(quor::data::ProjectBox(box, g.get(), s.get(), &out))) throw static_cast<int32_t>(E_FAIL);
    e3 = {out.xmin, out.ymin, out.xmax, out.ymax};
  }
  Intersect(e3, d);
  if (e3.IsEmpty()) return nullptr;
  ComPtr<IPnt> snap;
  ComPtr<IEnvelope> narrowed;
  quor::data::CreatePnt(d.XMin, d.YMin, snap.put());
  quor::data::CreateEnvelope(quor::data::Box{e3.XMin, e3.YMin, e3.XMax, e3.YMax, false}, s.get(), narrowed.put());
  GEOUTIL_SetRasterExtent(props.get(), snap.get(), narrowed.get());
  if (auto maskProps = As<IRasterProps>(in.mask)) GEOUTIL_SetRasterExtent(maskProps.get(), snap.get(), narrowed.get());

  LONG columns = 0, rows = 0;
  props->get_Width(&columns);
  props->get_Height(&rows);
  OperatorInputs oi;
  oi.cancel = in.cancel;
  oi.analysisMode = in.analysisMode;
  oi.outputPixelType = in.outputPixelType;
  oi.threadCount = in.threadCount;
  oi.messages = in.messages;
  oi.analysisDataset = in.analysisDataset;
  oi.analysisRaster = in.analysisRaster;
  oi.mask = in.mask;
  oi.observers = in.observers;
  oi.allSightLines = in.allSightLines;
  oi.frequency = in.frequency;
  oi.earth = &earth;
  oi.cellSize = cellSize;
  return CreateGeodesicViewshedOp(oi, static_cast<int32_t>(columns), static_cast<int32_t>(rows));
}

}  // namespace GPZUViewshed
