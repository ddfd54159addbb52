/*
 * Sums cell weights up a quadtree and walks down it to turn a number into a cell. Build reads the
 * grid once; Draw then needs only the tree, so later changes to cells do not show in it.
 */
#include "GPZUFunctions/regions/WeightTree.h"

namespace regions {

std::unique_ptr<WeightTree::Node> WeightTree::Build(int32_t column, int32_t row, int32_t size, Grid& grid) {
  if (column >= grid.columns || row >= grid.rows) return nullptr;
  if (size == 1) {
    const RegionCell* c = grid.Cell(static_cast<int64_t>(row) * grid.columns + column);
    if (!c || !c->available()) return nullptr;
    auto leaf = std::make_unique<Node>();
    leaf->weight = c->value, leaf->row = row, leaf->column = column;
    return leaf;
  }
  auto node = std::make_unique<Node>();
  node->row = row, node->column = column, node->size = size;
  const int32_t half = size / 2;
  // Halving must end exactly at 1, so size has to be a power of two. Quadrants outside the grid
  // come back null and add no weight.
  const int32_t at[4][2] = {{column, row}, {column + half, row}, {column, row + half}, {column + half, row + half}};
  for (int i = 0; i < 4; ++i) {
    node->children[i] = Build(at[i][0], at[i][1], half, grid);
    if (node->children[i]) node->weight += node->children[i]->weight;
  }
  return node;
}

bool WeightTree::Draw(const Node* node, double x, int32_t* column, int32_t* row) {
  if (!node || x > node->weight) return false;
  for (;;) {
    if (node->size == 1) {
      *column = node->column, *row = node->row;
      return true;
    }
    const Node* into = nullptr;
    for (const auto& child : node->children) {
      if (!child) continue;
      // With weights 2, 0 and 3, x = 2 skips the first child, leaving 0, passes the empty second
      // and enters the third. An x equal to the full weight finds no child and gives false.
      if (child->weight > x) {
        into = child.get();
        break;
      }
      x -= child->weight;
    }
    if (!into) return false;
    node = into;
  }
}

}  // namespace regions
