/*
 * Resamples a tiled raster to new dimensions, writing a fresh set of tiles. ResizeTiles walks the
 * new grid row by row and has ResampleTile build each tile as an area-weighted mean of the old
 * cells beneath it. Old tiles are loaded on demand and freed in batches, and each new tile is
 * saved and freed before the next begins. The shared failed flag stops the walk.
 */
#include "GPZUFunctions/regions/Retile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>

namespace regions {

namespace {

// The covered share of old cell i of the span [a0, a1].
double Weight(double i, double a0, double a1) {
  // For the span 1.5 to 3.25, cell 1 weighs 0.5, cell 2 weighs 1 and cell 3 weighs 0.25.
  if (std::fabs(i - a0) < 1.0 && a0 > i) return 1.0 - std::fabs(i - a0);
  if (std::fabs(a1 - i) < 1.0) return std::fabs(a1 - i);
  return 1.0;
}

}  // namespace

std::shared_ptr<initialTile> ResampleTile(InputTiles& oldTiles, int32_t K, int32_t oldColumns, int32_t oldRows,
                                          int32_t id, int32_t c0, int32_t r0, int32_t columns, int32_t rows,
                                          bool& failed, double sx, double sy) {
  auto tile = std::make_shared<initialTile>(id, c0, r0, columns, rows);
  std::map<int64_t, initialTile*> cache;
  auto flush = [&] {
    for (auto& [k, t] : cache) t->FreeData();
    cache.clear();
  };
  try {
    std::vector<double> values(static_cast<size_t>(columns) * rows);
    std::vector<uint8_t> noData(values.size());
    // Old tiles per row, rounded up: K = 600 gives 855 >> 8 = 3.
    const int64_t factor = (static_cast<int64_t>(K) + 255) >> 8;
    size_t out = 0;
    for (int32_t r = r0; r < r0 + rows; ++r)
      for (int32_t c = c0; c < c0 + columns; ++c, ++out) {
        // The new cell's extent in old cell coordinates: with sx = 0.5, column 3 covers 6 to 8.
        const double x0 = c / sx, x1 = (c + 1) / sx, y0 = r / sy, y1 = (r + 1) / sy;
        double W = 0, S = 0, N = 0;
        for (int64_t xi = static_cast<int64_t>(std::floor(x0)); xi <= static_cast<int64_t>(std::floor(x1)); ++xi) {
          const double wx = Weight(static_cast<double>(xi), x0, x1);
          for (int64_t yi = static_cast<int64_t>(std::floor(y0)); yi <= static_cast<int64_t>(std::floor(y1));
               ++yi) {
            const double w = wx * Weight(static_cast<double>(yi), y0, y1);
            // A span ending on the raster's far edge makes floor name a cell one past the last.
            if (yi >= oldRows || xi >= oldColumns) continue;
            // Old tiles must be stored row by row, 256 cells a side: with three per row, row 300
            // and column 513 lie in tile 3 * 1 + 2 = 5.
            const int64_t key = factor * (yi >> 8) + (xi >> 8);
            auto it = cache.find(key);
            if (it == cache.end()) {
              // Bounds memory by dropping every cached tile at once; the pointer fetched below is
              // loaded after the flush, so it stays valid.
              if (cache.size() > static_cast<size_t>(kMaxLoadedTiles)) flush();
              if (key < 0 || key >= static_cast<int64_t>(oldTiles.size()))
                throw TileFileError("Error reading temporary file.");
              initialTile* t = oldTiles[static_cast<size_t>(key)].get();
              t->LoadOrThrow();
              it = cache.emplace(key, t).first;
            }
            const initialTile* t = it->second;
            // The stride is the tile's own width, since tiles at the right edge can be narrower
            // than 256.
            const size_t local = static_cast<size_t>(t->columns) * (yi & 255) + (xi & 255);
            if (t->noDataBytes.empty() || t->noDataBytes[local] == 0) {
              W += w;
              S += t->values[local] * w;
            } else {
              N += w;
            }
          }
        }
        // A tie becomes no data, which also covers W = N = 0 and so avoids 0 / 0.
        if (W > N) values[out] = S / W, noData[out] = 0;
        else values[out] = 0.0, noData[out] = 1;
      }
    flush();
    tile->SetData(values.data(), noData.data(), values.size());
    tile->SaveOrThrow();
    tile->FreeData();
  } catch (const std::bad_alloc&) {
    // Memory, not disk: the run reports it as such.
    failed = true;
    flush();
    tile->FreeData();
    throw;
  } catch (...) {
    // Other errors end here: the caller gets a tile without usable data and must check failed.
    failed = true;
    flush();
    tile->FreeData();
  }
  return tile;
}

void ResizeTiles(InputTiles& oldTiles, int32_t K, int32_t oldColumns, int32_t oldRows, int32_t newColumns,
                 int32_t newRows, InputTiles& newTiles, bool& failed, Progress* progress) {
  const int32_t across = (newColumns + kTileSide - 1) / kTileSide, down = (newRows + kTileSide - 1) / kTileSide;
  if (progress) {
    progress->Message(L"Resizing tiles");
    progress->Range(0, across * down);
    progress->Position(0);
  }
  const double sx = static_cast<double>(newColumns) / oldColumns, sy = static_cast<double>(newRows) / oldRows;
  int32_t id = 0;
  for (int32_t r = 0; r < newRows; r += kTileSide)
    for (int32_t c = 0; c < newColumns; c += kTileSide) {
      if (failed) return;
      newTiles.push_back(ResampleTile(oldTiles, K, oldColumns, oldRows, id++, c, r,
                                      std::min(kTileSide, newColumns - c), std::min(kTileSide, newRows - r), failed,
                                      sx, sy));
      // The id was already advanced by the call above, so it equals the number of tiles done.
      if (!failed && progress) progress->Position(id);
    }
}

}  // namespace regions
