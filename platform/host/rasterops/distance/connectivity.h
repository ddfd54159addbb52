#pragma once
// Cost connectivity between regions: the regions of an allocation raster
// as polygons, one feature kept per region, the table of regions that
// touch, and the least-cost paths between neighbours with the network that
// joins them all at least cost (Kruskal's minimum spanning tree over the
// paths' costs).
#include "platform/host/rasterops/distance/distance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::raster {

// GDAL's polygonize of band 1 of a raster (eight-connected) into a new
// shapefile with the region value in "GRIDCODE".
void PolygonizeRegions(const std::string& raster, const std::string& shapefile);

// The selection that keeps the longest feature of each region found more
// than once (on equal lengths the later one): one term "<field> <> <id>"
// per feature left out, the object-id field name quoted, joined by " and ";
// empty when every region has one feature. A GRIDCODE outside minId ..
// minId + count - 1 is refused.
std::string LongestPerRegionClause(const std::string& shapefile, int32_t minId, int32_t count);
// The features of the clause copied to a new shapefile.
void CopySelection(const std::string& from, const std::string& clause, const std::string& to);

// A dBase table of the regions whose features touch: one row per ordered
// pair, "FID" (the first region's feature) and "GRIDCODE" with the
// neighbour's "NBR_FID" and "NBR_GRIDC".
void NeighbourTable(const std::string& shapefile, const std::string& table);
// The region pairs of such a table.
std::vector<std::pair<int32_t, int32_t>> ReadNeighbourPairs(const std::string& table);

struct RegionPath {
  int32_t from = 0, to = 0;
  double cost = 0;
  std::vector<int64_t> cells;  // from a cell of `to` back to one of `from`
};
// The least-cost path of each pair between cells of its two regions
// (regions: the region value of each cell, NaN outside every region);
// pairs without a path are left out.
std::vector<RegionPath> LeastCostPaths(const DistanceGrid& g, const std::vector<double>& regions,
                                       const std::vector<double>& cost,
                                       const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                       const std::function<void()>& checkCancel = {});
// The paths of the minimum spanning tree (forest) of the regions.
std::vector<RegionPath> SpanningPaths(std::vector<RegionPath> paths);
// The paths as polylines through their cell centres, with "PathCost",
// "Region1" and "Region2".
void WritePaths(const std::vector<RegionPath>& paths, const Grid& grid, const std::string& path);

}  // namespace quor::raster
