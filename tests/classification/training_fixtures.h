#pragma once
// The grid of the trainers' generated images and rectangles of its cells
// as training polygons on cell edges, so the covered cells are known
// exactly.
#include <cstdio>
#include <string>

namespace gpzu::test::training {

constexpr double kX0 = 500000, kY0 = 4000000, kCell = 30;  // top-left corner, square cells

// Columns [c0, c1), rows [r0, r1).
struct CellBox {
  int c0, r0, c1, r1;
  bool Holds(int c, int r) const { return c >= c0 && c < c1 && r >= r0 && r < r1; }
  std::string Wkt() const {
    const double x0 = kX0 + c0 * kCell, x1 = kX0 + c1 * kCell, y0 = kY0 - r1 * kCell, y1 = kY0 - r0 * kCell;
    char text[256];
    std::snprintf(text, sizeof text, "POLYGON((%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f))", x0, y0, x1, y0, x1,
                  y1, x0, y1, x0, y0);
    return text;
  }
};

}  // namespace gpzu::test::training
