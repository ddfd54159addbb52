/*
 * Turns a raster of regions into a network of cheapest connections between neighbouring regions.
 * The first steps work through vector files: regions become polygons, a filter clause keeps one
 * polygon per region, the selection is copied, and touching polygons are listed in a table that is
 * read back as unique pairs. The later steps work in memory: each pair gets a least-cost path over
 * the cost raster, and the paths are thinned to a minimum spanning tree or written out as lines.
 * The functions share no state, so each relies on the field names and region numbers left by the
 * one before it.
 */
#include "platform/host/rasterops/distance/connectivity.h"

#include "platform/host/data/drivers.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/vector_output.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace quor::raster {

namespace {

// GDALClose also flushes what was written, so an output is complete on disk once its DatasetPtr is
// gone.
struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, CloseDataset>;

DatasetPtr NewShapefile(const std::string& path) {
  GDALAllRegister();
  GDALDriver* d = data::VectorDriverFor("shp");
  // A missing driver and a failed creation both leave the pointer null and end in the same error.
  // The zero sizes and bands are GDAL's way to ask for a vector dataset.
  DatasetPtr ds(d ? d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!ds) throw OpError(E_FAIL, "The features " + path + " cannot be made: " + CPLGetLastErrorMsg());
  return ds;
}

void AddField(OGRLayer* layer, const char* name, OGRFieldType type) {
  OGRFieldDefn f(name, type);
  if (layer->CreateField(&f) != OGRERR_NONE) throw OpError(E_FAIL, std::string("Cannot add the field ") + name);
}

// Doubles inner quotes so that the name stays one identifier in a filter: a"b becomes "a""b".
std::string Quoted(const std::string& name) {
  std::string q = "\"";
  for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

// The length of a polygon's rings (all its parts').
double PerimeterOf(const OGRGeometry* g) {
  if (!g) return 0;
  const auto type = wkbFlatten(g->getGeometryType());
  if (type == wkbPolygon) {
    double l = 0;
    // Holes count as well as the outer ring: a 10 by 10 square with a 2 by 2 hole measures 40 + 8
    // = 48.
    for (const auto* ring : *g->toPolygon()) l += ring->get_Length();
    return l;
  }
  if (type == wkbMultiPolygon) {
    double l = 0;
    for (const auto* part : *g->toMultiPolygon()) l += PerimeterOf(part);
    return l;
  }
  return 0;
}

// A layer without a named id column reports an empty string; OGR filters then accept the special
// name FID.
std::string ObjectIdName(OGRLayer* layer) {
  const char* fid = layer->GetFIDColumn();
  return fid && *fid ? fid : "FID";
}

}  // namespace

void PolygonizeRegions(const std::string& raster, const std::string& shapefile) {
  GDALAllRegister();
  DatasetPtr src(static_cast<GDALDataset*>(GDALOpen(raster.c_str(), GA_ReadOnly)));
  if (!src) throw OpError(E_FAIL, "The regions " + raster + " cannot be opened.");
  DatasetPtr out = NewShapefile(shapefile);
  OGRLayer* layer = out->CreateLayer("regions", const_cast<OGRSpatialReference*>(src->GetSpatialRef()), wkbPolygon,
                                     nullptr);
  if (!layer) throw OpError(E_FAIL, "The region features cannot be made.");
  // GRIDCODE must be the first field, because GDALPolygonize below is told to store the cell value
  // in field 0.
  AddField(layer, "GRIDCODE", OFTInteger);
  GDALRasterBand* band = src->GetRasterBand(1);
  // Cells that touch only at a corner join the same polygon. A region with separate pieces still
  // gives several polygons.
  char** options = CSLSetNameValue(nullptr, "8CONNECTED", "8");
  // Only the run's cancel: the caller's passes report its progress.
  const RunOptions run;
  Progress cancel(run, 0, 0);
  // The mask band keeps NoData cells from becoming polygons.
  const CPLErr e = GDALPolygonize(band, band->GetMaskBand(), layer, 0, options, &Progress::Gdal, &cancel);
  CSLDestroy(options);
  if (e != CE_None) {
    // A cancelled run also comes back as an error from GDAL, so cancellation is tested first and
    // not reported as a failure.
    cancel.ThrowIfCancelled();
    throw OpError(E_FAIL, std::string("The regions cannot be made polygons: ") + CPLGetLastErrorMsg());
  }
}

// Keeps the polygon with the longest perimeter for each region and returns a filter that excludes
// the others. Region values must lie in minId to minId + count - 1.
std::string LongestPerRegionClause(const std::string& shapefile, int32_t minId, int32_t count) {
  const data::VectorInput ds = ReadFeatureLayer(shapefile);
  OGRLayer* layer = ds.layer();
  const int field = layer->GetLayerDefn()->GetFieldIndex("GRIDCODE");
  if (field < 0) throw OpError(E_FAIL, "The region features have no GRIDCODE.");
  // Slot k belongs to region minId + k, and -1 means that no polygon has been seen for it yet.
  std::vector<int64_t> best(static_cast<size_t>(std::max(count, 0)), -1);
  std::vector<double> bestLength(best.size(), 0.0);
  std::vector<int64_t> excluded;
  layer->ResetReading();
  for (auto& f : *layer) {
    const int64_t g = f->GetFieldAsInteger64(field);
    // The sum is formed in 64 bits, so a large minId plus count cannot overflow.
    if (g < minId || g >= static_cast<int64_t>(minId) + count)
      throw OpError(E_FAIL, "A region value lies outside the range of the allocation raster.");
    const size_t k = static_cast<size_t>(g - minId);
    const double length = PerimeterOf(f->GetGeometryRef());
    // On equal lengths the later polygon wins. Ids 0, 1, 2 of one region with lengths 12, 20, 20
    // keep 2, and the clause becomes "FID" <> 0 and "FID" <> 1.
    if (best[k] < 0) {
      best[k] = f->GetFID();
      bestLength[k] = length;
    } else if (bestLength[k] > length) {
      excluded.push_back(f->GetFID());
    } else {
      excluded.push_back(best[k]);
      best[k] = f->GetFID();
      bestLength[k] = length;
    }
  }
  std::string clause;
  const std::string id = Quoted(ObjectIdName(layer));
  // The clause stays empty when no region has a second polygon; CopySelection then sets no filter
  // and copies everything.
  for (int64_t e : excluded) clause += (clause.empty() ? "" : " and ") + id + " <> " + std::to_string(e);
  return clause;
}

void CopySelection(const std::string& from, const std::string& clause, const std::string& to) {
  const data::VectorInput src = ReadFeatureLayer(from);
  OGRLayer* in = src.layer();
  if (!clause.empty() && in->SetAttributeFilter(clause.c_str()) != OGRERR_NONE)
    throw OpError(E_FAIL, "The selection " + clause + " is refused: " + CPLGetLastErrorMsg());
  DatasetPtr out = NewShapefile(to);
  // CopyLayer reads through the attribute filter set above, so just the selected features arrive.
  OGRLayer* layer = out->CopyLayer(in, "regions");
  if (!layer) throw OpError(E_FAIL, std::string("The selected regions cannot be copied: ") + CPLGetLastErrorMsg());
}

void NeighbourTable(const std::string& shapefile, const std::string& table) {
  const data::VectorInput src = ReadFeatureLayer(shapefile);
  OGRLayer* in = src.layer();
  const int field = in->GetLayerDefn()->GetFieldIndex("GRIDCODE");
  if (field < 0) throw OpError(E_FAIL, "The region features have no GRIDCODE.");
  // Holds a clone of the geometry, since the feature that owns the original is released as the
  // loop moves on.
  struct Region {
    int64_t fid;
    int32_t code;
    std::unique_ptr<OGRGeometry> shape;
  };
  std::vector<Region> regions;
  for (auto& f : *in)
    if (f->GetGeometryRef())
      regions.push_back({f->GetFID(), f->GetFieldAsInteger(field), std::unique_ptr<OGRGeometry>(f->GetGeometryRef()->clone())});
  GDALDriver* d = data::VectorDriverFor("shp");
  DatasetPtr out(d ? d->Create(table.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  if (!out) throw OpError(E_FAIL, "The neighbour table " + table + " cannot be made.");
  OGRLayer* layer = out->CreateLayer(std::filesystem::path(table).stem().string().c_str(), nullptr, wkbNone, nullptr);
  if (!layer) throw OpError(E_FAIL, "The neighbour table " + table + " cannot be made.");
  // The order matters: the rows below are filled by field position 0 to 3.
  for (const char* name : {"FID", "GRIDCODE", "NBR_FID", "NBR_GRIDC"}) AddField(layer, name, OFTInteger);
  // Every ordered pair is tested, so the work grows with the square of the polygon count and a
  // touching pair gives two rows: regions 3 and 7 appear as 3, 7 and as 7, 3.
  for (size_t i = 0; i < regions.size(); ++i)
    for (size_t j = 0; j < regions.size(); ++j) {
      if (i == j || regions[i].code == regions[j].code) continue;
      // Intersects is already true for a shared border or a single shared corner.
      if (!regions[i].shape->Intersects(regions[j].shape.get())) continue;
      OGRFeature f(layer->GetLayerDefn());
      f.SetField(0, static_cast<int>(regions[i].fid));
      f.SetField(1, regions[i].code);
      f.SetField(2, static_cast<int>(regions[j].fid));
      f.SetField(3, regions[j].code);
      if (layer->CreateFeature(&f) != OGRERR_NONE) throw OpError(E_FAIL, "The neighbour table cannot be written.");
    }
}

std::vector<std::pair<int32_t, int32_t>> ReadNeighbourPairs(const std::string& table) {
  const data::VectorInput ds = ReadFeatureLayer(table);
  OGRLayer* layer = ds.layer();
  const int a = layer->GetLayerDefn()->GetFieldIndex("GRIDCODE"), b = layer->GetLayerDefn()->GetFieldIndex("NBR_GRIDC");
  if (a < 0 || b < 0) throw OpError(E_FAIL, "The neighbour table " + table + " has no region fields.");
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (auto& f : *layer) {
    int32_t x = f->GetFieldAsInteger(a), y = f->GetFieldAsInteger(b);
    // Putting the smaller code first makes the rows 3, 7 and 7, 3 the same pair, which is then
    // stored once. The pairs keep the order in which they were first met.
    if (x > y) std::swap(x, y);
    if (std::find(pairs.begin(), pairs.end(), std::make_pair(x, y)) == pairs.end()) pairs.emplace_back(x, y);
  }
  return pairs;
}

std::vector<RegionPath> LeastCostPaths(const DistanceGrid& g, const std::vector<double>& regions,
                                       const std::vector<double>& cost,
                                       const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                       const std::function<void()>& checkCancel) {
  std::vector<RegionPath> out;
  // Grouping by start region means one cost spread serves all of its partners instead of one
  // spread per pair.
  std::map<int32_t, std::vector<int32_t>> byFrom;
  for (const auto& [a, b] : pairs) byFrom[a].push_back(b);
  for (const auto& [from, tos] : byFrom) {
    std::vector<uint8_t> src(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) src[i] = regions[i] == from ? 1 : 0;
    const CostCells spread = CostSpread(g, src, CostRasterStep(cost), SourceTravel{}, std::nullopt, checkCancel);
    for (int32_t to : tos) {
      // Looks for the cheapest cell of the target region. On a tie the first in row order stays,
      // and NaN marks cells the spread did not reach.
      int64_t best = -1;
      for (size_t i = 0; i < regions.size(); ++i)
        if (regions[i] == to && !std::isnan(spread.distance[i]) &&
            (best < 0 || spread.distance[i] < spread.distance[best]))
          best = static_cast<int64_t>(i);
      // A target that cannot be reached gives no path and no error, so the result can be shorter
      // than the list of pairs.
      if (best < 0) continue;
      RegionPath p{from, to, spread.distance[best], {}};
      // Follows the back links from the target cell until one has no further step. The cells
      // therefore run from region to back towards region from.
      for (int64_t c = best;;) {
        p.cells.push_back(c);
        int dc = 0, dr = 0;
        if (!BackLinkStep(spread.backLink[c], &dc, &dr)) break;
        // Splits the index into row and column and moves both. With 10 columns, cell 57 is row 5,
        // column 7; a step of dr = -1, dc = 1 leads to 4 * 10 + 8 = 48.
        c = (c / g.cols + dr) * g.cols + c % g.cols + dc;
      }
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Kruskal's method: take paths from cheap to dear and skip those whose ends are already connected.
// Regions that no path links end up in separate trees.
std::vector<RegionPath> SpanningPaths(std::vector<RegionPath> paths) {
  // The stable sort keeps paths of equal cost in their incoming order, so the choice between them
  // is repeatable.
  std::stable_sort(paths.begin(), paths.end(), [](const RegionPath& a, const RegionPath& b) { return a.cost < b.cost; });
  std::map<int32_t, int32_t> parent;
  // Returns the representative of a region's group, adding unknown regions as their own group. The
  // loop shortens the chain as it climbs, which keeps later lookups quick.
  auto find = [&](int32_t x) {
    if (!parent.count(x)) parent[x] = x;
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<RegionPath> tree;
  for (RegionPath& p : paths) {
    const int32_t a = find(p.from), b = find(p.to);
    // With 2-3 at cost 3, 1-2 at 5 and 1-3 at 9, the first two are kept; 1 and 3 then share a
    // group, so the last is dropped.
    if (a == b) continue;
    parent[a] = b;
    tree.push_back(std::move(p));
  }
  return tree;
}

void WritePaths(const std::vector<RegionPath>& paths, const Grid& grid, const std::string& path) {
  NewVectorFile file(path, "polyline");
  OGRSpatialReference srs;
  const bool hasSrs = !grid.wkt.empty() && srs.importFromWkt(grid.wkt.c_str()) == OGRERR_NONE;
  // Makes OGR take x before y, as the geotransform yields them, even where the reference defines
  // latitude first.
  if (hasSrs) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), hasSrs ? &srs : nullptr, wkbLineString, nullptr);
  if (!layer) throw OpError(E_FAIL, std::string("The path layer cannot be made: ") + CPLGetLastErrorMsg());
  AddField(layer, "PathCost", OFTReal);
  AddField(layer, "Region1", OFTInteger);
  AddField(layer, "Region2", OFTInteger);
  const auto& gt = grid.geotransform;
  for (const RegionPath& p : paths) {
    OGRLineString line;
    for (int64_t c : p.cells) {
      // The half moves the point to the cell centre. With left 100, top 200 and cell 10, cell 0
      // lies at 105, 195.
      const double col = static_cast<double>(c % grid.cols) + 0.5, row = static_cast<double>(c / grid.cols) + 0.5;
      line.addPoint(gt[0] + col * gt[1] + row * gt[2], gt[3] + col * gt[4] + row * gt[5]);
    }
    // A line string needs two points, so a path of one cell repeats its own.
    if (line.getNumPoints() == 1) line.addPoint(line.getX(0), line.getY(0));
    OGRFeature f(layer->GetLayerDefn());
    f.SetField(0, p.cost);
    f.SetField(1, p.from);
    f.SetField(2, p.to);
    f.SetGeometry(&line);
    file.Write(layer, &f);
  }
  // Reached only after every path was written; an earlier throw leaves without calling Keep.
  file.Keep();
}

}  // namespace quor::raster
