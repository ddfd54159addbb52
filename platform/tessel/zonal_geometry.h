#pragma once
// Passes over a zone raster that ZonalOpImpl's statistics do not cover: the
// shape of each zone (cells, boundary edges, centroid), the lowest weight
// along each zone's boundary, and the cell counts of each pair of zone and
// class. Blocks run in parallel; what crosses a block border is joined
// after the pass.
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace Zu {

struct ZoneShape {
  int64_t cells = 0;
  // Cell edges between the zone and anything else (another zone, NoData,
  // the raster's edge): those along rows and those along columns.
  int64_t rowEdges = 0, columnEdges = 0;
  double sumX = 0.0, sumY = 0.0;  // of the cell centres
  // The lowest weight of the zone's boundary cells (a 4-neighbour or the
  // raster's edge outside the zone), when a weight raster is given.
  std::optional<double> boundaryMin;
};

// zones: an integer raster; weights (optional) on the same grid.
std::map<int64_t, ZoneShape> ZoneShapes(const quor::raster::Operand& zones,
                                        const std::optional<quor::raster::Operand>& weights,
                                        const quor::raster::RunOptions& options);

// The thickness of each zone: the largest distance, in map units, from the
// centre of one of its cells to the centre of the nearest cell not of it
// (NoData, another zone, or beyond the raster's edge).
std::map<int64_t, double> ZoneThickness(const quor::raster::Operand& zones, const quor::raster::RunOptions& options);

// Cells of each (zone, class); both rasters integer and on one grid; cells
// where either is NoData are not counted.
std::map<std::pair<int64_t, int64_t>, int64_t> CrossCounts(const quor::raster::Operand& zones,
                                                           const quor::raster::Operand& classes,
                                                           const quor::raster::RunOptions& options);

}  // namespace Zu
