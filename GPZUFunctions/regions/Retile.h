#pragma once
// Coarsening of the input tiles: each new cell is the area-weighted mean
// of the old cells it covers, and NoData unless data covers more of it
// than NoData does.
#include "GPZUFunctions/regions/RegionSettings.h"
#include "GPZUFunctions/regions/Tiles.h"

namespace regions {

using InputTiles = std::vector<std::shared_ptr<initialTile>>;

// K: the column count the old tiles are keyed by (the old column count).
void ResizeTiles(InputTiles& oldTiles, int32_t K, int32_t oldColumns, int32_t oldRows, int32_t newColumns,
                 int32_t newRows, InputTiles& newTiles, bool& failed, Progress* progress);

// Builds, saves and frees one new tile. Failures set failed; only a failed
// allocation is thrown on as well (std::bad_alloc).
std::shared_ptr<initialTile> ResampleTile(InputTiles& oldTiles, int32_t K, int32_t oldColumns, int32_t oldRows,
                                          int32_t id, int32_t c0, int32_t r0, int32_t columns, int32_t rows,
                                          bool& failed, double sx, double sy);

}  // namespace regions
