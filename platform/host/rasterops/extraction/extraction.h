#pragma once
// Extraction on the analysis grid: a raster keeps its cells (type and
// NoData value unchanged) where a selection holds and is NoData elsewhere.
// A cell is judged by its centre, as GDAL's rasterizer and cutline do.
#include "platform/host/rasterops/type_rules.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::raster {

// Whether a cell (row and column from the top left, its centre x, y in the
// grid's coordinates) is selected.
using CellTest = std::function<bool(int32_t row, int32_t col, double x, double y)>;

// Keeps the cells where test holds (inside) or where it does not (outside).
OpResult ExtractCells(const Operand& raster, const CellTest& test, bool inside, const OutputTarget& out,
                      const RunOptions& options);
// Keeps the cells for which the where clause holds ("Value" and the fields
// of the raster's attribute table). The clause is parsed and bound before
// any cell is read: a clause our grammar refuses writes nothing.
OpResult ExtractWhere(const Operand& raster, std::string_view clause, const OutputTarget& out,
                      const RunOptions& options);
// Keeps the cells where the mask (on the same grid) has data.
OpResult ExtractByMaskCells(const Operand& raster, const Operand& mask, const OutputTarget& out,
                            const RunOptions& options);

// The tests of the shapes, in the grid's coordinates.
CellTest CircleTest(double cx, double cy, double radius);
CellTest BoxTest(double xmin, double ymin, double xmax, double ymax);
// Rings of one polygon or several, in any order: a centre is inside when
// it crosses an odd number of ring edges (holes are rings inside rings).
CellTest RingsTest(std::vector<std::vector<std::pair<double, double>>> rings);
// The cells that hold at least one of the points (a point on a shared edge
// belongs to the cell right of it and below it).
CellTest PointCellsTest(const Grid& grid, const std::vector<std::pair<double, double>>& points);

}  // namespace quor::raster
