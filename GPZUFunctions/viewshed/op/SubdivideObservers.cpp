#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/string.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/object.h"

#include <cpl_minixml.h>
#include <gdal.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <string>
#include <vector>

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

namespace {

// Whether the band's values can be read in windows and taken by the same
// minimum-maximum rule on a memory copy: validity from NoData alone, and
// a type whose rule does not depend on the block shape (that of bytes and
// unsigned 16-bit values does: a memory copy lost the last columns).
bool ReadableInWindows(GDALRasterBandH band) {
  switch (GDALGetRasterDataType(band)) {
    case GDT_Int16: case GDT_UInt32: case GDT_Int32: case GDT_Float32: case GDT_Float64: break;
    default: return false;
  }
  const int flags = GDALGetMaskFlags(band);
  return flags == GMF_ALL_VALID || flags == GMF_NODATA;
}

// The largest value over windows of whole block rows read at once, each
// taken by the library's rule on a memory band with the same type and
// NoData. False when no window has a valid cell or a read fails.
bool HighestInWindows(GDALRasterBandH band, double* highest) {
  const int columns = GDALGetRasterBandXSize(band), rows = GDALGetRasterBandYSize(band);
  int bx = 0, by = 0;
  GDALGetBlockSize(band, &bx, &by);
  const GDALDataType type = GDALGetRasterDataType(band);
  const size_t cellBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(type));
  // About 2 M cells a window: enough blocks for every decoding thread.
  const int64_t blockRowCells = static_cast<int64_t>(columns) * std::max(by, 1);
  const int windowRows = static_cast<int>(
      std::min<int64_t>(rows, std::max<int64_t>(1, (int64_t{1} << 21) / std::max<int64_t>(blockRowCells, 1)) * std::max(by, 1)));
  int hasNoData = 0;
  const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
  GDALDriverH mem = GDALGetDriverByName("MEM");
  if (!mem || columns <= 0 || rows <= 0) return false;
  std::vector<unsigned char> buffer(static_cast<size_t>(columns) * static_cast<size_t>(windowRows) * cellBytes);
  bool any = false;
  double best = 0.0;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  bool ok = true;
  for (int r0 = 0; ok && r0 < rows; r0 += windowRows) {
    const int h = std::min(windowRows, rows - r0);
    if (GDALRasterIO(band, GF_Read, 0, r0, columns, h, buffer.data(), columns, h, type, 0, 0) != CE_None) {
      ok = false;
      break;
    }
    GDALDatasetH copy = GDALCreate(mem, "", columns, h, 0, type, nullptr);
    if (!copy) {
      ok = false;
      break;
    }
    char pointer[64] = {};
    pointer[std::clamp(CPLPrintPointer(pointer, buffer.data(), sizeof(pointer) - 1), 0, 63)] = '\0';
    const std::string option = std::string("DATAPOINTER=") + pointer;
    char* options[] = {const_cast<char*>(option.c_str()), nullptr};
    double minMax[2] = {0.0, 0.0};
    if (GDALAddBand(copy, type, options) != CE_None) ok = false;
    GDALRasterBandH b = ok ? GDALGetRasterBand(copy, 1) : nullptr;
    if (b && hasNoData) GDALSetRasterNoDataValue(b, noData);
    // A window without a valid cell fails; the others decide.
    if (b && GDALComputeRasterMinMax(b, FALSE, minMax) == CE_None) {
      best = any ? std::max(best, minMax[1]) : minMax[1];
      any = true;
    }
    GDALClose(copy);
  }
  CPLPopErrorHandler();
  if (ok && any) *highest = best;
  return ok && any;
}

// Decoding threads for the file's driver, when it takes them.
bool TakesDecodingThreads(const std::string& path) {
  GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
  const char* list = driver ? GDALGetMetadataItem(driver, GDAL_DMD_OPENOPTIONLIST, nullptr) : nullptr;
  CPLXMLNode* root = list ? CPLParseXMLString(list) : nullptr;
  const CPLXMLNode* options = root ? CPLGetXMLNode(root, "=OpenOptionList") : nullptr;
  bool takes = false;
  for (const CPLXMLNode* n = options ? options->psChild : nullptr; n && !takes; n = n->psNext)
    takes = n->eType == CXT_Element && EQUAL(CPLGetXMLValue(n, "name", ""), "NUM_THREADS");
  if (root) CPLDestroyXMLNode(root);
  return takes;
}

}  // namespace

bool HighestValueOf(const std::string& path, int32_t threads, double* highest) {
  if (path.empty()) return false;
  const std::string threadOption = "NUM_THREADS=" + std::to_string(std::max(threads, 1));
  char* options[] = {const_cast<char*>(threadOption.c_str()), nullptr};
  const bool decodeOnThreads = threads > 1 && TakesDecodingThreads(path);
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, decodeOnThreads ? options : nullptr, nullptr);
  if (!ds) return false;
  bool ok = false;
  if (GDALGetRasterCount(ds) > 0) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    ok = decodeOnThreads && ReadableInWindows(band) && HighestInWindows(band, highest);
    double minMax[2] = {0.0, 0.0};
    // Anything else, or no valid cell, as the library reads and reports it.
    if (!ok && GDALComputeRasterMinMax(band, FALSE, minMax) == CE_None) {
      *highest = minMax[1];
      ok = true;
    }
  }
  GDALClose(ds);
  // The decoding threads freed their buffers in arenas of their own.
  if (decodeOnThreads) malloc_trim(0);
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
  if (!in.highest && !HighestValueOf(in.demPath, in.threadCount, &highest)) {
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
