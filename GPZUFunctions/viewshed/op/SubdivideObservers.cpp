/*
 * Takes the collected observers and the DEM to a viewshed operator that is ready to run.
 * SubdivideObservers leads: it finds the highest elevation, builds the earth model, elevates the
 * observers, projects them to the geographic system, has them split into groups, and narrows the
 * raster and its mask to what the groups cover. The order is fixed: elevations are read while the
 * observers are still in the DEM's coordinates, and the operator's size is read after the
 * narrowing. HighestValueOf serves the first step by reading the file's blocks on several threads,
 * with GDAL's own scan as its fallback. A null result means there is nothing to run, while
 * failures are thrown as int32_t.
 */
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "GPZUFunctions/framework/SpatialReferenceFacts.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/string.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/object.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

namespace {



// Clips e in place. Rectangles that lie apart leave it empty, but ones that only touch do not
// reach SetEmpty, because the comparison is strict: X from 0 to 10 clipped with 10 to 20 keeps 10
// to 10.
void Intersect(WKSEnvelope& e, const WKSEnvelope& with) {
  if (e.IsEmpty() || with.IsEmpty()) {
    e.SetEmpty();
    return;
  }
  e = {std::max(e.XMin, with.XMin), std::max(e.YMin, with.YMin), std::min(e.XMax, with.XMax),
       std::min(e.YMax, with.YMax)};
  if (e.XMin > e.XMax || e.YMin > e.YMax) e.SetEmpty();
}

// Two opposite corners are enough to grow the union. Empty envelopes are skipped so that their
// coordinates do not enter it.
void AddEnvelope(WKSEnvelope& to, const WKSEnvelope& e) {
  if (e.IsEmpty()) return;
  to.AddPoint(e.XMin, e.YMin);
  to.AddPoint(e.XMax, e.YMax);
}

// The rectangle's outline with no segment longer than step.
std::vector<WKSPoint> DensifiedRectangle(const WKSEnvelope& d, double step) {
  std::vector<WKSPoint> ring;
  // The first corner is repeated at the end, so side i always runs from corners[i] to corners[i +
  // 1].
  const WKSPoint corners[5] = {{d.XMin, d.YMin}, {d.XMin, d.YMax}, {d.XMax, d.YMax}, {d.XMax, d.YMin}, {d.XMin, d.YMin}};
  for (int i = 0; i < 4; ++i) {
    const double len = std::hypot(corners[i + 1].X - corners[i].X, corners[i + 1].Y - corners[i].Y);
    // Rounding up keeps each segment within step, and a step of zero leaves one segment per side
    // instead of dividing by zero. For a 100 by 50 rectangle and a step of 3 the long sides get 34
    // segments and the short ones 17, which makes 102 points before the closing one.
    const int n = step > 0 ? std::max(1, static_cast<int>(std::ceil(len / step))) : 1;
    // k stops short of n, so a corner is added once, by the side that starts at it.
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      ring.push_back({corners[i].X + (corners[i + 1].X - corners[i].X) * t,
                      corners[i].Y + (corners[i + 1].Y - corners[i].Y) * t});
    }
  }
  ring.push_back(ring.front());
  return ring;
}

// Converts all points in one call. They are written back only after it succeeded, so a failure
// leaves them as they were.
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

// The NoData value as a cell of type T; empty when the block rule would
// not judge it as the data library does (out of range, not a whole value
// of an integer type, NaN or infinite), so the library reads the band.
template <class T>
std::optional<T> NoDataCell(double noData) {
  if (!std::isfinite(noData)) return std::nullopt;
  if constexpr (std::is_same_v<T, float>) {
    // Within the float range the library's own cast gives the same cell.
    if (!(std::fabs(noData) <= std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(noData);
  } else if constexpr (std::is_floating_point_v<T>) {
    return noData;
  } else {
    // For uint8_t a NoData value of 255 becomes a cell, while -9999 and 0.5 give none. The range
    // is tested before the cast, which would be undefined for a value outside it.
    if (noData < static_cast<double>(std::numeric_limits<T>::lowest()) ||
        noData > static_cast<double>(std::numeric_limits<T>::max()) || std::trunc(noData) != noData)
      return std::nullopt;
    return static_cast<T>(noData);
  }
}

// A block's largest valid value, with the data library's own rules: NaN
// and the NoData value (floats within its tolerance) are not valid.
template <class T>
bool BlockHighest(const T* cells, int width, int valid, int rows, std::optional<T> noData, double* highest) {
  // width is the step from row to row and valid the columns that hold data, so the padding of a
  // block at the right edge is passed over. found, not a starting value, marks the first valid
  // cell, which lets a block of negative cells only give its true maximum.
  bool found = false;
  T top{};
  for (int y = 0; y < rows; ++y) {
    const T* row = cells + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < valid; ++x) {
      const T v = row[x];
      if constexpr (std::is_floating_point_v<T>) {
        // NaN has to be skipped here: taken as the first cell it would stay top, since no later v
        // > NaN is true.
        if (std::isnan(v) || (noData && ARE_REAL_EQUAL(v, *noData))) continue;
      } else {
        if (noData && v == *noData) continue;
      }
      if (!found || v > top) top = v;
      found = true;
    }
  }
  if (found) *highest = static_cast<double>(top);
  return found;
}

// A block's highest valid value into highest; false when it has none.
using BlockRule = bool (*)(const void* cells, int width, int valid, int rows, std::optional<double> noData,
                           double* highest);

// Hides the cell type behind the common BlockRule signature, so one function pointer serves bands
// of different types.
template <class T>
bool BlockHighestOf(const void* cells, int width, int valid, int rows, std::optional<double> noData, double* highest) {
  const std::optional<T> cell = noData ? NoDataCell<T>(*noData) : std::nullopt;
  return BlockHighest(static_cast<const T*>(cells), width, valid, rows, cell, highest);
}

// The rule of a cell type; null when it would not take noData as the
// library does.
BlockRule BlockRuleOf(GDALDataType type, std::optional<double> noData) {
  // The pointer argument carries only the type; it is null and is not read.
  const auto of = [&]<class T>(T*) -> BlockRule {
    return !noData || NoDataCell<T>(*noData) ? &BlockHighestOf<T> : nullptr;
  };
  switch (type) {
    case GDT_Byte: return of(static_cast<uint8_t*>(nullptr));
    case GDT_UInt16: return of(static_cast<uint16_t*>(nullptr));
    case GDT_Int16: return of(static_cast<int16_t*>(nullptr));
    case GDT_UInt32: return of(static_cast<uint32_t*>(nullptr));
    case GDT_Int32: return of(static_cast<int32_t*>(nullptr));
    case GDT_Float32: return of(static_cast<float*>(nullptr));
    case GDT_Float64: return of(static_cast<double*>(nullptr));
    default: return nullptr;
  }
}

// The band's blocks read on several threads, each with its own handle of
// the file; empty when the band is not one the block rule knows (a mask
// of its own, a signed byte, another cell type) or a read fails.
std::optional<std::optional<double>> HighestOfBlocks(const std::string& path, GDALDatasetH ds, int32_t threads) {
  // The result has two levels. An empty outer optional tells the caller to use another way; a
  // filled outer with an empty inner one means that the whole band was read and holds no valid
  // cell.
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  const GDALDataType type = GDALGetRasterDataType(band);
  int hasNoData = FALSE;
  const double noDataValue = GDALGetRasterNoDataValue(band, &hasNoData);
  // A NaN NoData value is dropped: the rules skip NaN cells anyway, and passing it on would make
  // BlockRuleOf refuse the band.
  const std::optional<double> noData =
      hasNoData && !std::isnan(noDataValue) ? std::optional<double>(noDataValue) : std::nullopt;
  const BlockRule rule = BlockRuleOf(type, noData);
  const int flags = GDALGetMaskFlags(band);
  const char* signedByte = GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
  if (!rule || (flags != GMF_ALL_VALID && flags != GMF_NODATA) || (signedByte && EQUAL(signedByte, "SIGNEDBYTE")))
    return std::nullopt;
  int bw = 0, bh = 0;
  GDALGetBlockSize(band, &bw, &bh);
  if (bw <= 0 || bh <= 0) return std::nullopt;
  // Rounded up so that partly filled edge blocks count: 1000 columns in blocks of 256 give 4
  // across, the last with 232 valid columns.
  const int across = (GDALGetRasterBandXSize(band) + bw - 1) / bw;
  const int down = (GDALGetRasterBandYSize(band) + bh - 1) / bh;
  const int64_t blocks = static_cast<int64_t>(across) * down;
  // A worker is added per four blocks, within the threads asked for and 16. Eight threads and 20
  // blocks give 5 workers; 3 blocks give 0, which the clamp lifts to 1.
  const int64_t workers = std::clamp<int64_t>(std::min<int64_t>(threads, blocks / 4), 1, 16);

  // The shared counter hands each block to one worker. Nothing is allotted beforehand, so the work
  // gets done with however many workers come up.
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex merge;
  std::optional<double> highest;
  // Each worker keeps its own maximum and takes the lock once, at its end, so the threads do not
  // wait for each other between blocks.
  const auto work = [&](GDALDatasetH own) {
    std::vector<std::byte> cells(static_cast<std::size_t>(bw) * bh * GDALGetDataTypeSizeBytes(type));
    GDALRasterBandH b = GDALGetRasterBand(own, 1);
    std::optional<double> top;
    for (int64_t k; !failed.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < blocks;) {
      // Blocks are numbered row by row: with 4 across, k = 6 is column 2 of row 1.
      const int bx = static_cast<int>(k % across), by = static_cast<int>(k / across);
      int valid = 0, rows = 0;
      if (GDALGetActualBlockSize(b, bx, by, &valid, &rows) != CE_None ||
          GDALReadBlock(b, bx, by, cells.data()) != CE_None) {
        // Stops the other workers at their next block. The result is discarded below, because a
        // maximum over part of the band could be too low.
        failed = true;
        break;
      }
      double v = 0.0;
      if (rule(cells.data(), bw, valid, rows, noData, &v) && (!top || v > *top)) top = v;
    }
    std::lock_guard<std::mutex> hold(merge);
    if (top && (!highest || *top > *highest)) highest = top;
  };
  // Threads of their own, not the module's pool: reading on the pool's
  // long-lived threads left the run ~60 MB more resident through its passes.
  std::vector<std::thread> helpers;
  // Counts from 1 because the calling thread is a worker too. A file that cannot be opened again
  // only means fewer helpers.
  for (int64_t i = 1; i < workers; ++i) {
    GDALDatasetH own = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!own) break;
    try {
      helpers.emplace_back([&work, own] {
        work(own);
        GDALClose(own);
      });
    } catch (const std::system_error&) {
      // The thread that would have closed this handle did not start, so it is closed here.
      GDALClose(own);
      break;
    }
  }
  work(ds);
  // The helpers use this function's locals by reference, and failed and highest are final only
  // once they have all ended.
  for (auto& t : helpers) t.join();
  if (failed) return std::nullopt;
  return highest;
}

}  // namespace

// The largest value of the first band of a raster file, read in memory:
// the data library's statistics would be kept in a side file beside the
// user's input. False when the file cannot be read that way.
bool HighestValueOf(const std::string& path, int32_t threads, double* highest) {
  if (path.empty()) return false;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return false;
  bool ok = GDALGetRasterCount(ds) > 0;
  if (ok) {
    double minMax[2] = {0.0, 0.0};
    // A band read whole without a valid cell makes the function return false; GDAL's scan is used
    // only when the block reader declined or failed. Its FALSE argument asks for an exact result,
    // not one from overviews or samples.
    if (const std::optional<std::optional<double>> fromBlocks = HighestOfBlocks(path, ds, threads)) {
      ok = fromBlocks->has_value();
      minMax[1] = fromBlocks->value_or(0.0);
    } else {
      ok = GDALComputeRasterMinMax(GDALGetRasterBand(ds, 1), FALSE, minMax) == CE_None;
    }
    if (ok) *highest = minMax[1];
  }
  GDALClose(ds);
  return ok;
}

// Changes what it is given: the observers receive elevations and, for a projected DEM, geographic
// coordinates, and the extents of the raster and the mask shrink. A second call with the same
// observers would project them twice.
std::shared_ptr<IGeodesicViewshedOp> SubdivideObservers(const SubdivideInputs& in) {
  auto props = As<IRasterProps>(in.analysisRaster);
  if (!props || !in.observers) return nullptr;
  ComPtr<ISpatialReference> s;
  props->get_SpatialReference(s.put());
  const bool projected = quor::data::KindOf(s.get()) == quor::data::SpatialReferenceKind::Projected;
  // s stays the DEM's own system and g becomes the geographic one the grouping works in. For a DEM
  // that is not projected both are the same.
  ComPtr<ISpatialReference> g = s;
  if (projected) {
    ComPtr<IGeographicCoordinateSystem> gcs;
    if (auto pcs = As<IProjectedCoordinateSystem>(s.get())) pcs->get_GeographicCoordinateSystem(gcs.put());
    g = As<ISpatialReference>(gcs.get());
  }
  double f1 = kNotGiven, f2 = kNotGiven, f3 = kNotGiven;
  GEOUTIL_GetAllConversionFactors(s.get(), &f1, &f2, &f3);
  // A factor left as NaN counts as not given: f2 is preferred, then f1, then 1. The same u scales
  // the highest elevation and goes into the earth model, so the two agree.
  const double u = !std::isnan(f2) ? f2 : !std::isnan(f1) ? f1 : 1.0;

  double highest = in.highest ? *in.highest : 0.0;
  // The band's statistics are the last resort, used only when the caller has passed no value and
  // the file could not be read directly.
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
  // Has to come before the projection below, since the extent and the cell size passed here are in
  // the DEM's coordinates, as the observers still are.
  in.observers->ElevateFromDem(MakeDemCells(in.analysisRaster, in.mask), earth.verticalFactor, d, cx, cy);
  if (in.observers->observers.empty()) return nullptr;

  WKSEnvelope e1 = in.observers->GetShapeExtent();
  if (projected) {
    for (auto& o : in.observers->observers) {
      // The points of all parts go into one list and come back in the same order, with k counting
      // across the parts.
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
  // Taken after the loop, so e2 is in geographic coordinates while e1 above is in the DEM's.
  WKSEnvelope e2 = in.observers->GetShapeExtent();
  Intersect(e1, d);

  // The DEM's extent in the geographic system.
  std::vector<WKSPoint> ring = DensifiedRectangle(d, (d.Width() + d.Height()) * 2.0 / 100.0);
  // The straight sides of a projected extent bend in geographic coordinates. Points at most a
  // hundredth of the perimeter apart let the ring follow them, which four corners would not.
  if (projected && !Project(s.get(), g.get(), ring)) throw static_cast<int32_t>(E_FAIL);
  OGRPolygon area;
  {
    auto lr = new OGRLinearRing();
    for (const WKSPoint& p : ring) lr->addPoint(p.X, p.Y);
    lr->closeRings();
    // The polygon takes ownership of the ring, so lr is not deleted here.
    area.addRingDirectly(lr);
  }
  OGREnvelope ae;
  area.getEnvelope(&ae);
  Intersect(e2, WKSEnvelope{ae.MinX, ae.MinY, ae.MaxX, ae.MaxY});

  double cellSize = 0.0;
  if (projected) {
    const WKSPoint c = e1.IsEmpty() ? d.Centre() : e1.Centre();
    // One cell is measured where the observers are, or at the DEM's centre when none lies on it.
    // The points are the centre and its neighbours one cell up, right, down and left, in that
    // order.
    std::vector<WKSPoint> five = {c, {c.X, c.Y + cy}, {c.X + cx, c.Y}, {c.X, c.Y - cy}, {c.X - cx, c.Y}};
    if (!Project(s.get(), g.get(), five)) throw static_cast<int32_t>(E_FAIL);
    cellSize = MeanCellEdgeLength(earth, five.data());
  } else {
    const WKSEnvelope& at = e2.IsEmpty() ? d : e2;
    // Takes the middle latitude first, then the longitude. Cell sides in degrees change their
    // length with latitude, hence the middle of the observers and not of the DEM when e2 has one.
    cellSize = CellSideLengths(earth, (at.YMin + at.YMax) * 0.5, (at.XMin + at.XMax) * 0.5, cx, cy);
  }

  if (in.cancel) {
    ComPtr<IStepProgressor> progressor;
    if (SUCCEEDED(in.cancel->get_Progressor(progressor.put())) && progressor) {
      BString text(gpzu::module::ModuleText(3070));
      progressor->put_Message(text);
    }
  }
  // Forms the groups in geographic coordinates, with the area, cell size and highest elevation
  // found above. Everything after this works on the groups.
  in.observers->SplitUntilSmall(area, earth, cellSize, highest);
  for (auto& group : in.observers->groups) {
    if (!projected) {
      group->ProjectGeometry(nullptr);
      continue;
    }
    // The closure holds its own references to both systems, so it stays usable after the locals
    // here are gone.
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
  // The groups may reach past the DEM; without this clip the narrowed raster would too.
  Intersect(e3, d);
  if (e3.IsEmpty()) return nullptr;
  ComPtr<IPnt> snap;
  ComPtr<IEnvelope> narrowed;
  // Snapping to the DEM's lower left corner keeps the narrowed raster on the DEM's cells instead
  // of shifting it by part of a cell.
  quor::data::CreatePnt(d.XMin, d.YMin, snap.put());
  quor::data::CreateEnvelope(quor::data::Box{e3.XMin, e3.YMin, e3.XMax, e3.YMax, false}, s.get(), narrowed.put());
  GEOUTIL_SetRasterExtent(props.get(), snap.get(), narrowed.get());
  // The mask gets the same corner and extent, so that its cells still match the raster's.
  if (auto maskProps = As<IRasterProps>(in.mask)) GEOUTIL_SetRasterExtent(maskProps.get(), snap.get(), narrowed.get());

  LONG columns = 0, rows = 0;
  // Read only now, since the operator is chosen for the narrowed size and not the DEM's.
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
  // Points at a local of this function, so it is valid only until the return.
  oi.earth = &earth;
  oi.cellSize = cellSize;
  return CreateGeodesicViewshedOp(oi, static_cast<int32_t>(columns), static_cast<int32_t>(rows));
}

}  // namespace GPZUViewshed
