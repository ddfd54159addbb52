#pragma once
// Neighbourhoods of the focal and block operations: their text form
// ("Rectangle 3 3 CELL", "Circle 3 MAP", "Annulus 1 3 CELL",
// "Wedge 3 0 90 CELL", "Irregular kernel.txt", "Weight kernel.txt") and the
// cell offsets and weights they cover on a grid. See docs/raster-operators.md,
// "Neighbourhoods".
#include "platform/com/unknown.h"
#include "platform/host/rasterops/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace quor::raster {

// The host's neighbourhood type codes.
enum class NeighborhoodKind : int32_t { Rectangle = 1, Circle = 2, Annulus = 3, Wedge = 4, Irregular = 5, Weight = 6 };

struct Neighborhood {
  NeighborhoodKind kind = NeighborhoodKind::Rectangle;
  double width = 3, height = 3;         // rectangle
  double radius = 3, innerRadius = 1;   // circle, annulus (radius is the outer one), wedge
  double startAngle = 0, endAngle = 90;  // wedge: degrees counterclockwise from east
  bool mapUnits = false;                // sizes in map units instead of cells
  // Irregular and weight kernels: cols x rows values, top row first.
  int32_t kernelCols = 0, kernelRows = 0;
  std::vector<double> kernel;
  std::string kernelFile;

  // Throws OpError(E_INVALIDARG) with the reason for a text that does not
  // describe a neighbourhood, or a kernel file that cannot be read.
  static Neighborhood Parse(std::string_view text);
};

// The cells a neighbourhood covers around a cell: offsets dx (columns, to
// the east) and dy (rows, to the south) with their weights, all 1 except for
// a weight kernel. The bounding box spans columns -left .. cols-1-left and
// rows -top .. rows-1-top.
struct Kernel {
  int32_t left = 0, top = 0, cols = 1, rows = 1;
  std::vector<int32_t> dx, dy;
  std::vector<double> weight;
  bool weighted = false;
  size_t Size() const { return dx.size(); }
};

// cellWidth and cellHeight convert map-unit sizes to cells. Throws
// OpError(E_INVALIDARG) for a neighbourhood that covers no cell or more than
// 4,000,000 cells.
Kernel BuildKernel(const Neighborhood& n, double cellWidth, double cellHeight);

// The host's neighbourhood object (IRasterNeighborhood) parsed; null: a
// 3 x 3 rectangle. Throws OpError(E_INVALIDARG) for any other object.
Neighborhood NeighborhoodOfObject(IUnknown* object);

}  // namespace quor::raster
