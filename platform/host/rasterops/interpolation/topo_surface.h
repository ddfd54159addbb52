#pragma once
// Topo to raster's surface: spot heights and contour lines fitted by the
// smoothest surface, solved on a chain of grids from coarse to fine, then
// (when enforced) made to drain. Formulas: docs/raster-operators.md,
// "Topo to raster".
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/interpolation/interpolation.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quor::raster {

struct TopoData {
  std::vector<InterpPoint> points;    // spot heights
  std::vector<DensityLine> contours;  // each line's weight is its height
  std::vector<DensityPoint> sinks;    // real sinks: drainage keeps them
  std::vector<DensityLine> streams;   // each from upstream to downstream
};

struct TopoSettings {
  int32_t margin = 20;  // cells solved beyond the output on each side
  std::optional<double> minimumZ, maximumZ;
  int32_t enforcement = 1;  // 0 off, 1 on, 2 on with sinks
  int32_t iterations = 40;  // per grid, in rounds of conjugate-gradient steps
  double roughnessPenalty = 0;  // 0..1: the share of first derivatives in the penalty
  double discreteErrorFactor = 1, verticalStandardError = 0;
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
};

// The surface on grid. Throws OpError when there are no data in reach.
TopoResult TopoSurface(const TopoData& data, const DensityGrid& grid, const TopoSettings& settings,
                       Progress* progress = nullptr);

// Lowers the cells each stream passes, in its order, so that each one's
// steepest descent (8 neighbours, by drop over distance) is the next one.
// Answers the count of cells lowered.
int64_t CarveStreams(std::vector<double>& cells, const DensityGrid& grid, const std::vector<DensityLine>& streams);

// Gives every cell a path to the grid's edge, a NaN cell or a kept cell
// (8 neighbours) that never climbs: a sink drains by lowering the lowest
// path out of it to the sink's bottom. Answers the count of cells lowered.
// keep may be empty.
int64_t BreachSinks(std::vector<double>& cells, int32_t cols, int32_t rows, const std::vector<uint8_t>& keep);

}  // namespace quor::raster
