#pragma once
// A quadtree of summed cell weights (the normalised values of the available
// cells), for drawing seeds in proportion to value. The cumulative order is
// the quadtree order: top-left, top-right, bottom-left, bottom-right.
#include "GPZUFunctions/regions/Tiles.h"

#include <array>
#include <memory>

namespace regions {

class WeightTree {
 public:
  struct Node {
    double weight = 0.0;
    int32_t row = 0, column = 0, size = 1;
    std::array<std::unique_ptr<Node>, 4> children;
  };
  // Null outside the grid, or for an unavailable cell at size 1.
  static std::unique_ptr<Node> Build(int32_t column, int32_t row, int32_t size, Grid& grid);
  static bool Draw(const Node* root, double x, int32_t* column, int32_t* row);
};

}  // namespace regions
