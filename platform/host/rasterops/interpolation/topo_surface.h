#pragma once
// Topo to raster's surface: spot heights and contour lines fitted by the
// smoothest surface, solved on a chain of grids from coarse to fine, then
// (when enforced) made to drain. Formulas: docs/raster-operators.md,
// "Topo to raster".
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/interpolation/interpolation.h"
#include "platform/host/rasterops/interpolation/topo_features.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace quor::raster {

struct TopoData {
  std::vector<InterpPoint> points;    // spot heights
  std::vector<DensityLine> contours;  // each line's weight is its height
  std::vector<DensityPoint> sinks;    // real sinks: drainage keeps them
  std::vector<DensityLine> streams;   // each from upstream to downstream
  // Areas: the surface only inside the boundaries (any, when none); no data
  // inside an exclusion, whose cells are NoData; each lake flat; the sea
  // (outside every coast, when there are coasts) held below the data.
  std::vector<TopoPolygon> boundaries, exclusions, lakes, coasts;
  std::vector<DensityLine> cliffs;  // the surface breaks along each
};

struct TopoSettings {
  int32_t margin = 20;  // cells solved beyond the output on each side
  std::optional<double> minimumZ, maximumZ;
  int32_t enforcement = 1;  // 0 off, 1 on, 2 on with sinks
  int32_t iterations = 40;  // per grid, in rounds of conjugate-gradient steps
  double roughnessPenalty = 0;  // 0..1: the share of first derivatives in the penalty
  double discreteErrorFactor = 1, verticalStandardError = 0;
  double profilePenalty = 0;  // 0..0.9: the share of curvature along the slope
  // How far carving a stream may lower a cell holding data (1), and how
  // deep a sink's breach may cut (2); a sink that would need more stays.
  // Not given: no bound.
  std::optional<double> tolerance1, tolerance2;
  int32_t threads = 1;  // of the solver; 0: one per processor. The surface does not depend on it.
};

// One grid of the chain, as the diagnostic file tells it.
struct TopoLevel {
  int32_t cols = 0, rows = 0;
  double cell = 0;
  int32_t steps = 0;        // conjugate-gradient steps taken
  double rmsResidual = 0;   // of the data the grid fits
  int64_t data = 0;         // data samples on the grid
};

struct TopoResult {
  std::vector<double> cells;  // the output grid, row by row from the top
  std::vector<TopoLevel> levels;
  int64_t cellsLowered = 0;  // by drainage enforcement
  std::optional<double> sea;  // the height the sea is held at
  std::vector<size_t> remainingSinks;  // cells of sinks enforcement left
  std::vector<uint8_t> water;  // empty, or 1 for each cell of the sea or a lake
};

// The surface on grid. Throws OpError when there are no data in reach.
TopoResult TopoSurface(const TopoData& data, const DensityGrid& grid, const TopoSettings& settings,
                       Progress* progress = nullptr);

// Lowers the cells each stream passes, in its order, so that each one's
// steepest descent (8 neighbours, by drop over distance) is the next one;
// a cell dataCells marks (may be empty) by at most clearance, a cell water
// marks (may be empty: a lake or the sea) not at all. Answers the count of
// cells lowered.
int64_t CarveStreams(std::vector<double>& cells, const DensityGrid& grid, const std::vector<DensityLine>& streams,
                     const std::vector<uint8_t>& dataCells = {}, double clearance = INFINITY,
                     const std::vector<uint8_t>& water = {});

// The cells of the grid a line passes, in order, each once in a row and
// each a neighbour of the one before (NaN cells left out).
std::vector<int64_t> CellsAlong(const DensityLine& line, const DensityGrid& grid, const std::vector<double>& cells);

// Whether segments pq and ab meet (touching counts).
bool SegmentsMeet(double px, double py, double qx, double qy, double ax, double ay, double bx, double by);

// Gives every cell a path to the grid's edge, a NaN cell or a kept cell
// (8 neighbours) that never climbs: a sink drains by lowering the lowest
// path out of it to the sink's bottom. Answers the count of cells lowered.
// keep may be empty. A kept cell is never lowered: a sink whose way out is
// through one fills up to its height. A sink whose way out would lower a
// cell by more than depth stays; remaining, when given, receives a cell of
// each.
int64_t BreachSinks(std::vector<double>& cells, int32_t cols, int32_t rows, const std::vector<uint8_t>& keep,
                    double depth = INFINITY, std::vector<size_t>* remaining = nullptr);

}  // namespace quor::raster
