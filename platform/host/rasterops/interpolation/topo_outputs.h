#pragma once
// Topo to raster's optional feature outputs, derived from the data and the
// surface it fitted: stream lines down the surface's drainage, the sinks
// that remain, each spot height's residual, where a stream climbs or a
// cliff faces the wrong way, and where the surface strays from a contour.
#include "platform/com/types.h"
#include "platform/host/rasterops/interpolation/topo_surface.h"

#include <array>
#include <string>
#include <vector>

namespace quor::raster {

// Where each cell drains (8 neighbours): its steepest way down when one is
// lower, else along a flat toward an outlet; -1 at an outlet or a sink's
// bottom. Outlets: cells on the grid's edge or beside NoData, and those
// outlets marks (may be empty). Every chain of down is finite.
struct TopoDrainage {
  std::vector<int64_t> down;
  std::vector<int64_t> upstream;  // cells draining through each, itself included
  struct Sink {
    size_t cell;         // its lowest cell
    double bottom, depth;  // the height there; how far below its spill
  };
  std::vector<Sink> sinks;  // each closed depression, by spill order
};
TopoDrainage DrainageOf(const std::vector<double>& cells, int32_t cols, int32_t rows,
                        const std::vector<uint8_t>& outlets);

struct TopoStreamLine {
  std::vector<double> xy;  // cell centres, upstream first
  int32_t arc = 0, fromNode = 0, toNode = 0;
  int64_t drainage = 0;  // cells draining through its last cell
};
// The lines along the cells that at least threshold cells drain through,
// one per link between heads, junctions and ends.
std::vector<TopoStreamLine> StreamLinesOf(const TopoDrainage& d, const DensityGrid& g, int64_t threshold);

struct TopoErrorPoint {
  double x = 0, y = 0;
  std::string kind;  // what is wrong
  double error = 0;  // by how much (a height)
};

// A spot height and the surface at it, bilinear among the output's cell
// centres (held at the outermost).
struct TopoResidual {
  double x, y, z, surface;
};
double SurfaceAt(const std::vector<double>& cells, const DensityGrid& g, double x, double y);
std::vector<TopoResidual> ResidualsOf(const std::vector<InterpPoint>& points, const std::vector<double>& cells,
                                      const DensityGrid& g);

// Where a stream, followed from its first vertex, steps up to a higher cell
// ("STREAM", by the climb), and where a cliff's high side, on its left as
// it is drawn, lies lower than its right ("CLIFF", by the difference).
std::vector<TopoErrorPoint> StreamAndCliffErrors(const TopoData& data, const std::vector<double>& cells,
                                                 const DensityGrid& g);

// The cells a contour passes where the surface misses its height by more
// than half the contour interval (the least difference between two of the
// contours' heights): "ABOVE" or "BELOW", by the miss.
std::vector<TopoErrorPoint> ContourErrors(const TopoData& data, const std::vector<double>& cells,
                                          const DensityGrid& g);

}  // namespace quor::raster

namespace quor::raster {

// The paths of the five feature outputs, in the operator's order (stream
// lines, sinks, residuals, stream and cliff errors, contour errors); an
// empty path is an output not wanted.
using TopoFeaturePaths = std::array<std::string, 5>;

// The cells a stream line needs draining through it: one in a hundred of
// the grid's, and 2 at least.
int64_t StreamThreshold(const DensityGrid& g);

// Writes each wanted output through the host's one feature writer, in sr,
// each put in place before the next is begun.
void WriteTopoFeatures(const TopoFeaturePaths& paths, const TopoData& data, const TopoResult& result,
                       const DensityGrid& g, ISpatialReference* sr);

}  // namespace quor::raster
