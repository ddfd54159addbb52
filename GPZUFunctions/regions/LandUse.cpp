/*
 * Excludes free cells too close to existing land use, and supplies the bit mask, sphere geometry
 * and flood fills for it. MarkExistingLandUse gathers land use cells into areas, gives each area a
 * bounding cap on the sphere, then tests available cells against the caps before trying single
 * cells. Cell states carry the progress: a cell that joins an area leaves state 1, so grouping
 * must come first. The caps fill the shared cache of unit vectors that the marking loop reads.
 */
#include "GPZUFunctions/regions/LandUse.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <stdexcept>

namespace regions {

bool RegionBitArray::Create(std::unique_ptr<RegionBitArray>& out, uint64_t bits) {
  try {
    auto a = std::make_unique<RegionBitArray>();
    // Rounds up to whole bytes: 9 bits take (9 + 7) / 8 = 2. A fresh array is all zero, which
    // LandUseAt reads as land use until bits are set.
    a->bytes_.assign(static_cast<size_t>((bits + 7) / 8), 0);
    out = std::move(a);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool LandUseAt(const LandUseMask& m, double latitude, double longitude, bool* outside) {
  double x = longitude, y = latitude;
  if (m.toMap && !m.toMap(longitude, latitude, &x, &y)) return false;
  const double w = (m.xMax - m.xMin) / m.columns, h = (m.yMax - m.yMin) / m.rows;
  // Rows count down from yMax, columns up from xMin. With yMax 100 and cells 10 high, y 75 gives
  // floor(25 / 10) = row 2.
  const double fc = std::floor((x - m.xMin) / w), fr = std::floor((m.yMax - y) / h);
  // Negating the whole range test also sends NaN coordinates outside, before the casts to an
  // unsigned index.
  if (!(fc >= 0 && fr >= 0 && fc < m.columns && fr < m.rows)) {
    *outside = true;
    return false;
  }
  *outside = false;
  const uint64_t i = static_cast<uint64_t>(fr) * m.columns + static_cast<uint64_t>(fc);
  return !m.bits->Get(i);
}

UnitVector UnitVectorOf(double latitude, double longitude, double k) {
  const double p = k * latitude, l = k * longitude;
  return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

double GreatCircle(const UnitVector& u, const UnitVector& v, double radius) {
  // Rounding can push the dot product of two nearly equal vectors just past 1, where acos gives
  // NaN.
  const double d = std::clamp(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], -1.0, 1.0);
  return radius * std::acos(d);
}

namespace {

bool IsLandUseCell(const RegionCell* c) { return c && c->state() == 1 && !c->noData(); }

void MarkNear(RegionCell* c, rasterTile* t) {
  c->setState(4);
  c->set(RegionCell::kNearLandUse, true);
  t->dirty = true;
}

}  // namespace

LandUseArea FindLandUseArea(Grid& grid) {
  LandUseArea area;
  int64_t start = -1;
  for (int32_t tr = 0; tr < grid.rows && start < 0; tr += kTileSide)
    for (int32_t tc = 0; tc < grid.columns && start < 0; tc += kTileSide) {
      const int32_t w = std::min(kTileSide, grid.columns - tc), h = std::min(kTileSide, grid.rows - tr);
      for (int32_t x = 0; x < w && start < 0; ++x)
        for (int32_t y = 0; y < h; ++y) {
          const int64_t index = static_cast<int64_t>(tr + y) * grid.columns + tc + x;
          if (IsLandUseCell(grid.Cell(index))) {
            start = index;
            break;
          }
        }
    }
  if (start < 0) return area;
  std::deque<int64_t> queue{start};
  rasterTile* t = nullptr;
  RegionCell* first = grid.Cell(start, &t);
  MarkNear(first, t);
  while (!queue.empty()) {
    const int64_t k = queue.front();
    queue.pop_front();
    area.push_back(static_cast<uint32_t>(k));
    const int64_t row = k / grid.columns, column = k % grid.columns;
    const int64_t next[4][2] = {{row, column + 1}, {row, column - 1}, {row - 1, column}, {row + 1, column}};
    for (const auto& n : next) {
      // Without the column test, an index past the right edge would wrap to the start of the next
      // row.
      if (n[0] < 0 || n[1] < 0 || n[0] >= grid.rows || n[1] >= grid.columns) continue;
      const int64_t i = n[0] * grid.columns + n[1];
      RegionCell* c = grid.Cell(i, &t);
      if (!IsLandUseCell(c)) continue;
      // Marked when queued, not when taken out, so a cell with several neighbours in the area is
      // queued once.
      MarkNear(c, t);
      queue.push_back(i);
    }
  }
  grid.tiles.SwapOut(grid.map);
  return area;
}

size_t FindLandUseAreas(Grid& grid, std::vector<LandUseArea>& areas) {
  // Ends because the cells of each area found have left state 1 and cannot start another.
  for (;;) {
    LandUseArea a = FindLandUseArea(grid);
    if (a.empty()) return areas.size();
    areas.push_back(std::move(a));
  }
}

UnitVector LandUseAreaCap(Grid& grid, UnitVectorCache& cache, LandUseArea& area, double* radius, const Sphere& s) {
  TileSet tiles(grid.map, grid.columns);
  Grid own{grid.map, tiles, grid.columns, grid.rows};
  UnitVector sum{0, 0, 0};
  std::vector<UnitVector> vectors;
  vectors.reserve(area.size());
  for (uint32_t i : area) {
    auto it = cache.find(i);
    if (it == cache.end()) {
      const RegionCell* c = own.Cell(i);
      it = cache.emplace(i, UnitVectorOf(c->latitude, c->longitude, s.angularFactor)).first;
    }
    vectors.push_back(it->second);
    for (int d = 0; d < 3; ++d) sum[d] += it->second[d];
  }
  UnitVector centre = sum;
  if (!area.empty()) {
    for (double& v : centre) v /= static_cast<double>(area.size());
    const double len = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    // The mean of unit vectors lies inside the sphere, so it is scaled back to length 1 before
    // distances are taken; a zero mean has no direction and is left alone.
    if (len > 0) for (double& v : centre) v /= len;
  }
  *radius = 0.0;
  for (const UnitVector& u : vectors) *radius = std::max(*radius, GreatCircle(centre, u, s.radius));
  // Shuffles the cells in place. Only their order changes, which the caller's search tolerates
  // because it stops at whichever cell is near enough.
  for (size_t i = area.size(); i-- > 1;) std::swap(area[i], area[static_cast<size_t>(Rand()) % i]);
  return centre;
}

void MarkExistingLandUse(Grid& grid, UnitVectorCache& cache, double D, const Sphere& s, Progress* progress) {
  if (progress) {
    progress->Message(L"Marking existing land use areas");
    progress->Range(0, 100);
  }
  std::vector<LandUseArea> areas;
  FindLandUseAreas(grid, areas);
  if (areas.empty()) return;
  std::vector<UnitVector> centres;
  std::vector<double> radii;
  for (LandUseArea& a : areas) {
    double r;
    centres.push_back(LandUseAreaCap(grid, cache, a, &r, s));
    radii.push_back(r);
  }
  const int64_t T = grid.cellCount();
  for (int64_t k = 0; k < T; ++k) {
    if (progress && k % 1000 == 0) progress->Position(static_cast<int32_t>(k * 100 / T));
    rasterTile* t = nullptr;
    RegionCell* c = grid.Cell(k, &t);
    if (!c || !c->available()) continue;
    const UnitVector v = UnitVectorOf(c->latitude, c->longitude, s.angularFactor);
    bool marked = false;
    for (size_t a = 0; a < areas.size() && !marked; ++a) {
      // By the triangle inequality, a cell beyond radius plus D from the centre cannot be within D
      // of a cell in the area. With radius 2000 and D 500, a cell 2600 away skips the inner loop.
      if (GreatCircle(centres[a], v, s.radius) > radii[a] + D) continue;
      for (uint32_t i : areas[a])
        if (GreatCircle(cache.at(i), v, s.radius) < D) {
          marked = true;
          break;
        }
    }
    // The cache holds every area cell, so c stayed valid: no tile was loaded.
    if (marked) MarkNear(c, t);
  }
}

// Cell 0 is taken whatever its byte holds. Nonzero bytes act as walls, so zero cells they enclose
// stay 0 and can be told from the reached ones.
std::vector<uint32_t> GridFloodFill(std::vector<uint8_t>& g, int32_t columns, int32_t rows) {
  std::vector<uint32_t> reached;
  if (g.empty()) return reached;
  std::deque<uint32_t> queue{0};
  while (!queue.empty()) {
    const uint32_t k = queue.front();
    queue.pop_front();
    g[k] = 2;
    reached.push_back(k);
    const int64_t row = k / columns, column = k % columns;
    const int64_t next[4][2] = {{row, column + 1}, {row, column - 1}, {row - 1, column}, {row + 1, column}};
    for (const auto& n : next) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= rows || n[1] >= columns) continue;
      const uint32_t i = static_cast<uint32_t>(n[0] * columns + n[1]);
      if (g[i] != 0) continue;
      g[i] = 2;
      queue.push_back(i);
    }
  }
  return reached;
}

}  // namespace regions
