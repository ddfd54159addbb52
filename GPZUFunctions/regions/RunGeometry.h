#pragma once
// The arithmetic of a run that decides its grids: how far the analysis
// grid is coarsened, which working cell an output cell shows, and the core
// cells of a region as the output raster holds it.
#include <cstdint>
#include <vector>

namespace regions {

struct WorkingGrid {
  bool resampled = false;
  int32_t columns = 0, rows = 0;
  double cellWidth = 0, cellHeight = 0;
};

// The target cell count of a resolution code (0 for MAXIMUM and others).
int64_t ResolutionTarget(int32_t resolution);
WorkingGrid ChooseWorkingGrid(int32_t columns, int32_t rows, double cellWidth, double cellHeight,
                              double areaPerRegion, int32_t resolution, int32_t shape);

// The working-grid index output cell (row, column) shows.
int64_t OutputToWorking(uint32_t row, uint32_t column, uint32_t rows, uint32_t columns, uint32_t outRows,
                        uint32_t outColumns);

struct OutputCell {
  uint32_t index;  // output columns x output row + output column
  double value;
};
// Core cells (all eight neighbours in the list): their count, or their sum.
double MeasureOutputCore(const std::vector<OutputCell>& cells, uint32_t rowWidth, bool countOnly);

}  // namespace regions
