#pragma once
// A working grid of region location made from a table of values: input
// tiles cut 256 by 256, turned into saved and unloaded working tiles, as a
// run makes them. NaN stands for a NoData cell.
#include "GPZUFunctions/regions/Tiles.h"

#include <cmath>
#include <memory>
#include <vector>

namespace regions::test {

struct GridFixture {
  RasterTileMap map;
  std::unique_ptr<TileSet> tiles;
  int32_t columns, rows;

  GridFixture(int32_t c, int32_t r, const std::vector<double>& values) : columns(c), rows(r) {
    int32_t id = 0;
    for (int32_t r0 = 0; r0 < rows; r0 += kTileSide)
      for (int32_t c0 = 0; c0 < columns; c0 += kTileSide) {
        const int32_t w = std::min(kTileSide, columns - c0), h = std::min(kTileSide, rows - r0);
        std::vector<double> v(static_cast<size_t>(w) * h);
        std::vector<uint8_t> nd(v.size());
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const double d = values[static_cast<size_t>(r0 + y) * columns + c0 + x];
            v[static_cast<size_t>(y) * w + x] = std::isnan(d) ? 0.0 : d;
            nd[static_cast<size_t>(y) * w + x] = std::isnan(d) ? 1 : 0;
          }
        initialTile in(id++, c0, r0, w, h);
        in.SetData(v.data(), nd.data(), v.size());
        auto t = std::make_shared<rasterTile>(in);
        // Cells know their place as the run leaves them (latitude by row,
        // longitude by column, a thousandth of a degree apart).
        for (int32_t i = 0; i < t->cellCount; ++i) {
          t->cells[i].column = c0 + i % w;
          t->cells[i].row = r0 + i / w;
          t->cells[i].longitude = 0.001 * (c0 + i % w);
          t->cells[i].latitude = -0.001 * (r0 + i / w);
        }
        t->SaveOrThrow();
        t->Unload();
        map.emplace(TileKey(columns, c0, r0), t);
      }
    tiles = std::make_unique<TileSet>(map, columns);
  }
  Grid grid() { return Grid{map, *tiles, columns, rows}; }
  RegionCell& At(int32_t c, int32_t r) { return *tiles->GetCell(map, static_cast<int64_t>(r) * columns + c); }
  // Marks the cell's tile changed after a test edits it.
  void Touch(int32_t c, int32_t r) {
    rasterTile* t = nullptr;
    tiles->GetCell(map, static_cast<int64_t>(r) * columns + c, &t);
    t->dirty = true;
  }
};

}  // namespace regions::test
