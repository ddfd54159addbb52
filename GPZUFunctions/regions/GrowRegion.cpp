/*
 * Grows a region outward from a seed, one frontier cell at a time, and emits a candidate at each
 * target size it reaches. GrowFromSeed runs the loop: PickNextCell removes the best-scoring
 * frontier cell, which joins the region, and AddFrontierNeighbours appends its free neighbours.
 * The sorted cache in GrowthShape refers to frontier entries by position, so a removed entry
 * becomes -1 and positions change only in CompactFrontier, after which the cache must be rebuilt.
 * A changed extent diagonal alters the scores and forces a rebuild too. MakeCandidate evaluates
 * the region as it stands, with holes filled on request.
 */
#include "GPZUFunctions/regions/GrowRegion.h"

#include "GPZUFunctions/regions/LandUse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace regions {

// Codes 1 and 2 keep an outer radius of 1, since 1 / cos(pi / sides) is -1 for one side and has a
// zero cosine for two. For the polygons outer is the ratio of corner radius to edge-midpoint
// radius, about 1.414 for 4 sides. A code outside 1 to 7 leaves the defaults.
void GrowthShape::Init(int32_t code) {
  static const float kSides[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  if (code < 1 || code > 7) return;
  sides = kSides[code];
  inner = 1.0f;
  outer = code <= 2 ? 1.0f : static_cast<float>(1.0 / std::cos(std::numbers::pi / sides));
}

float ShapedDistance(const GrowthShape& s, int32_t code, const RegionCell& seed, const RegionCell& cell) {
  constexpr double k = std::numbers::pi / 180.0;
  const double p1 = seed.latitude * k, p2 = cell.latitude * k, dl = (cell.longitude - seed.longitude) * k;
  // The initial great-circle bearing from seed to cell in radians, clockwise from north; d, in
  // contrast, is a plain length in grid cells.
  const double beta = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  double d = std::hypot(static_cast<double>(seed.column) - cell.column, static_cast<double>(seed.row) - cell.row);
  double f = 1.0;
  if (code >= 3 && code <= 7) {
    const float halfSides = s.sides * 0.5f;
    const double theta = s.sides * beta * 0.5 + static_cast<double>(halfSides) * s.angle;
    const float span = s.outer - s.inner;
    // The factor repeats once per side around the seed and runs from inner / outer to 1: with 4
    // sides, a distance of 10 cells counts as anything from about 7.07 to 10.
    f = (std::fabs(std::cos(theta)) * span + s.inner) / s.outer;
  }
  if (code == 2) {
    const double psi = s.angle + beta;
    // Distance is stretched by the golden ratio along psi = 0 and unchanged at right angles to it,
    // so growth prefers the second axis and the region becomes elongated.
    d *= std::hypot(std::sin(psi), std::numbers::phi * std::cos(psi));
  }
  return static_cast<float>(f * d);
}

namespace {

// With tradeoff 0.5, value 80, diagonal 10 and distance 4 the score is 40 + 30 = 70. A distance
// beyond the diagonal makes the second term negative, so a score can fall below 0.
double GrowthScore(const GrowthShape& s, double value, double distance) {
  return (1.0 - s.tradeoff) * value + 100.0 * s.tradeoff * (s.diagonal - distance) / s.diagonal;
}

// Inserts before the first entry with a lower score; the 37th drops out.
void CacheInsert(GrowthShape& s, int32_t position, double score) {
  // Equal scores are passed over, so the entry cached earlier is picked first.
  int32_t at = 0;
  while (at < s.cacheCount && s.cache[at].score >= score) ++at;
  const int32_t keep = std::min(s.cacheCount, 35);
  for (int32_t i = keep; i > at; --i) s.cache[i] = s.cache[i - 1];
  if (at < 36) s.cache[at] = {position, score};
  if (s.cacheCount < 36) ++s.cacheCount;
}

// Puts the entry first without comparing, so its score must not be below any cached one.
// PickNextCell meets this by passing the best it has just replaced.
void CacheFront(GrowthShape& s, int32_t position, double score) {
  const int32_t keep = std::min(s.cacheCount, 35);
  for (int32_t i = keep; i > 0; --i) s.cache[i] = s.cache[i - 1];
  s.cache[0] = {position, score};
  if (s.cacheCount < 36) ++s.cacheCount;
}

// The kInFrontier flag keeps a cell that touches several region cells from being entered twice.
// Edge steps come first in kStep, so four-neighbour growth simply stops halfway. The returned
// count tells PickNextCell how many entries at the end are new.
int32_t AddFrontierNeighbours(GrowContext& ctx, int64_t index, bool eight) {
  const int64_t C = ctx.grid.columns, R = ctx.grid.rows;
  const int64_t row = index / C, column = index % C;
  static const int kStep[8][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  int32_t added = 0;
  for (int n = 0; n < (eight ? 8 : 4); ++n) {
    const int64_t r = row + kStep[n][0], c = column + kStep[n][1];
    if (r < 0 || c < 0 || r >= R || c >= C) continue;
    rasterTile* t = nullptr;
    RegionCell* cell = ctx.grid.Cell(r * C + c, &t);
    if (!cell || cell->state() != 0 || cell->has(RegionCell::kInFrontier)) continue;
    cell->set(RegionCell::kInFrontier, true);
    t->dirty = true;
    // Enlarging leaves each position as it was, so cached entries stay valid here, unlike in
    // CompactFrontier.
    if (ctx.count >= static_cast<int32_t>(ctx.frontier.size())) ctx.frontier.resize(ctx.frontier.size() * 2, -1);
    ctx.frontier[ctx.count++] = r * C + c;
    ++added;
  }
  return added;
}

// Drops the -1 entries and keeps the order of the rest. Positions change, so the caller must reset
// firstValid and have the cache rebuilt. Capacity doubles if more than half is live: 900 of 1600
// gives 3200, while 700 keeps 1600.
void CompactFrontier(GrowContext& ctx) {
  const size_t capacity = ctx.frontier.size();
  std::vector<int64_t> kept(capacity, -1);
  int32_t n = 0;
  for (int32_t i = 0; i < ctx.count; ++i)
    if (ctx.frontier[i] >= 0) kept[n++] = ctx.frontier[i];
  if (static_cast<size_t>(n) > capacity / 2) kept.resize(capacity * 2, -1);
  ctx.frontier.swap(kept);
  ctx.count = n;
}

// Returns the index of the chosen cell, or -1 when the frontier is exhausted. The cache is in
// falling order and no live cell outside it scores above its last entry, so its front is the
// overall best. Once it runs empty that no longer helps, and a full scan refills it.
int64_t PickNextCell(GrowContext& ctx, bool recompute, const RegionCell& seed, GrowthShape& s, int32_t code,
                     double* scoreOut, int32_t lastAdded, bool compacted) {
  int32_t bestPos = -1;
  double best = -1.0;
  bool haveThreshold = false;
  double threshold = 0.0;
  auto distanceOf = [&](int64_t index) {
    rasterTile* t = nullptr;
    RegionCell* c = ctx.grid.Cell(index, &t);
    // A negative seedDistance means not computed yet; the result is stored in the cell, so a
    // rebuild repeats only the score.
    if (c->seedDistance < 0.0f) {
      c->seedDistance = ShapedDistance(s, code, seed, *c);
      t->dirty = true;
    }
    // Copies: the record is packed, its fields are not aligned.
    const double value = c->value, distance = c->seedDistance;
    return std::pair<double, double>(value, distance);
  };
  if (recompute) {
    // The old scores no longer count, but the last cached cell, rescored, gives a floor below
    // which the scan can skip cells. That cell is still in the frontier and passes its own floor.
    // After compaction the cached position may point elsewhere, so no floor is taken.
    if (!compacted && s.cacheCount > 0) {
      const auto [v, d] = distanceOf(ctx.frontier[s.cache[s.cacheCount - 1].position]);
      threshold = GrowthScore(s, v, d);
      haveThreshold = true;
    }
    s.cacheCount = 0;
  }
  for (int32_t p = std::max(0, ctx.count - lastAdded); p < ctx.count; ++p) {
    const int64_t index = ctx.frontier[p];
    if (index < 0) continue;
    rasterTile* t = nullptr;
    RegionCell* c = ctx.grid.Cell(index, &t);
    if (c->seedDistance >= 0.0f) continue;
    c->seedDistance = ShapedDistance(s, code, seed, *c);
    t->dirty = true;
    const double score = GrowthScore(s, c->value, c->seedDistance);
    // A new cell that does not beat the last cached score stays out and waits for a later full
    // scan. An empty cache takes none, because the scan below then covers them.
    if (s.cacheCount > 0 && score > s.cache[s.cacheCount - 1].score) CacheInsert(s, p, score);
  }
  if (s.cacheCount > 0) {
    bestPos = s.cache[0].position;
    best = s.cache[0].score;
    for (int32_t i = 1; i < s.cacheCount; ++i) s.cache[i - 1] = s.cache[i];
    --s.cacheCount;
  } else {
    // The first hit needs its own flag, as comparing with the initial -1.0 would lose cells with
    // lower negative scores.
    bool haveBest = false;
    for (int32_t p = ctx.firstValid; p < ctx.count; ++p) {
      const int64_t index = ctx.frontier[p];
      if (index < 0) continue;
      const auto [v, d] = distanceOf(index);
      const double score = GrowthScore(s, v, d);
      if (haveThreshold && threshold > score) continue;
      if (!haveBest) {
        bestPos = p, best = score, haveBest = true;
      } else if (score > best) {
        CacheFront(s, bestPos, best);
        bestPos = p, best = score;
      } else if (s.cacheCount == 0) {
        s.cache[0] = {p, score};
        s.cacheCount = 1;
      } else if (score > s.cache[s.cacheCount - 1].score) {
        CacheInsert(s, p, score);
      } else if (s.cacheCount < 36) {
        s.cache[s.cacheCount++] = {p, score};
      }
    }
  }
  if (bestPos < 0) {
    *scoreOut = 0.0;
    return -1;
  }
  const int64_t chosen = ctx.frontier[bestPos];
  // Marked rather than erased, since erasing would shift the positions held in the cache.
  ctx.frontier[bestPos] = -1;
  if (bestPos == ctx.firstValid)
    while (ctx.firstValid < ctx.count && ctx.frontier[ctx.firstValid] < 0) ++ctx.firstValid;
  *scoreOut = best;
  return chosen;
}

void SetTaken(Grid& grid, int64_t index, int state) {
  rasterTile* t = nullptr;
  RegionCell* c = grid.Cell(index, &t);
  c->setState(state);
  t->dirty = true;
}

struct CandidateParams {
  double sum;
  int32_t seed;
  int32_t pass;
  bool noIslands;
  int32_t method;
  // Multiplies the score: 0.5 when the region's extent touches the grid edge, otherwise 1.
  double borderFactor;
};

// Filled holes count only for this candidate. If 100 grown cells enclose 4 holes, it gets 104
// cells, and the holes are then freed and the count set back to 100 so that growth towards the
// next size continues undisturbed. After the last size they stay, as growth ends there.
void MakeCandidate(CandidateList& out, GrowContext& ctx, const CandidateParams& p, const RegionExtent& e,
                   int32_t sizeClass, bool notLast) {
  const int32_t kept = ctx.regionCells;
  double holeSum = 0.0;
  std::vector<int64_t> holes;
  if (p.noIslands) ctx.regionCells += FillHoles(ctx, e, &holeSum, &holes);
  auto cand = std::make_unique<RegionCandidate>(p.seed, p.pass, static_cast<uint32_t>(ctx.regionCells), sizeClass);
  cand->sum = p.sum + holeSum;
  EvaluateRegion(*cand, ctx.grid, e, p.method, ctx.cellWidth, ctx.cellHeight);
  cand->score *= p.borderFactor;
  cand->Compress();
  out.push_back(std::move(cand));
  if (!holes.empty() && notLast) {
    ctx.regionCells = kept;
    for (int64_t h : holes) SetTaken(ctx.grid, h, 0);
  }
}

}  // namespace

int32_t FillHoles(GrowContext& ctx, const RegionExtent& e, double* holeSum, std::vector<int64_t>* holes) {
  // The extent is inclusive and gets a margin of one cell on each side, so columns 10 to 14 give a
  // width of 7. The margin lets the fill pass all round the region even where it touches the
  // extent.
  const int32_t w = e.maxColumn - e.minColumn + 3, h = e.maxRow - e.minRow + 3;
  std::vector<uint8_t> g(static_cast<size_t>(w) * h, 0);
  for (int32_t r = e.minRow; r <= e.maxRow; ++r)
    for (int32_t c = e.minColumn; c <= e.maxColumn; ++c) {
      const RegionCell* cell = ctx.grid.Cell(static_cast<int64_t>(r) * ctx.grid.columns + c);
      // Only the region's own cells enclose a hole: excluded cells (NoData,
      // existing land use) are open ground, or every pocket between the
      // region and a NoData border would be filled in.
      if (cell && cell->state() == 1 && !cell->noData())
        g[static_cast<size_t>(r - e.minRow + 1) * w + (c - e.minColumn + 1)] = 1;
    }
  GridFloodFill(g, w, h);
  int32_t taken = 0;
  for (int32_t gr = 1; gr < h - 1; ++gr)
    for (int32_t gc = 1; gc < w - 1; ++gc) {
      if (g[static_cast<size_t>(gr) * w + gc] != 0) continue;
      const int64_t index = static_cast<int64_t>(e.minRow + gr - 1) * ctx.grid.columns + e.minColumn + gc - 1;
      rasterTile* t = nullptr;
      RegionCell* cell = ctx.grid.Cell(index, &t);
      // Enclosed cells without data or in state 4 are not taken, so they add neither to the count
      // nor to the sum.
      if (!cell || cell->noData() || cell->state() == 4) continue;
      cell->setState(1);
      t->dirty = true;
      *holeSum += cell->value;
      holes->push_back(index);
      ++taken;
    }
  return taken;
}

void GrowFromSeed(GrowContext& ctx, const LocateRegionsSettings& settings, int64_t seedIndex,
                  const std::vector<int32_t>& sizes, int32_t firstSizeClass, int32_t pass, RegionExtent* extent,
                  CandidateList& out, double tradeoff, double angle) {
  Grid& grid = ctx.grid;
  TileSet::MarkAllForReset(grid.map);
  ctx.regionCells = 1;
  rasterTile* seedTile;
  RegionCell* seedCell = grid.Cell(seedIndex, &seedTile);
  seedCell->setState(1);
  seedTile->dirty = true;
  seedTile->pinned = true;
  const RegionCell seed = *seedCell;

  GrowthShape shape;
  shape.Init(settings.shape);
  // A single cell has an extent diagonal of 0, which GrowthScore could not divide by; 1.0 serves
  // until a second cell is taken.
  shape.diagonal = 1.0;
  shape.tradeoff = tradeoff;
  shape.angle = angle;
  RegionExtent e{seed.column, seed.row, seed.column, seed.row};
  double sum = seed.value;
  bool recompute = true, compacted = true, extentChanged = true;
  ctx.frontier.assign(1600, -1);
  ctx.count = 0;
  ctx.firstValid = 0;
  int32_t lastAdded = AddFrontierNeighbours(ctx, seedIndex, settings.eightNeighbors);

  size_t j = 0;
  for (;;) {
    // At most one candidate is made per added cell: with sizes 5 and 5 the first comes at 5 cells
    // and the second at 6. If the frontier runs out first, the remaining sizes get no candidate.
    if (j < sizes.size() && ctx.regionCells >= sizes[j]) {
      const bool border =
          e.minColumn == 0 || e.minRow == 0 || e.maxColumn == grid.columns - 1 || e.maxRow == grid.rows - 1;
      CandidateParams p{sum, static_cast<int32_t>(seedIndex), pass, settings.noIslands, settings.evaluationMethod,
                        border ? 0.5 : 1.0};
      MakeCandidate(out, ctx, p, e, firstSizeClass + static_cast<int32_t>(j), j + 1 < sizes.size());
      if (++j >= sizes.size()) break;
    }
    double score;
    const int64_t next = PickNextCell(ctx, recompute, seed, shape, settings.shape, &score, lastAdded, compacted);
    if (next < 0) break;
    recompute = compacted = false;
    rasterTile* t = nullptr;
    RegionCell* cell = grid.Cell(next, &t);
    cell->setState(1);
    t->dirty = true;
    ++ctx.regionCells;
    sum += cell->value;
    const int32_t c = cell->column, r = cell->row;
    bool moved = false;
    if (c > e.maxColumn) e.maxColumn = c, moved = true;
    if (c < e.minColumn) e.minColumn = c, moved = true;
    if (r > e.maxRow) e.maxRow = r, moved = true;
    if (r < e.minRow) e.minRow = r, moved = true;
    if (moved || extentChanged) {
      const double d = std::hypot(static_cast<double>(e.maxColumn - e.minColumn), static_cast<double>(e.maxRow - e.minRow));
      // The diagonal enters each score, so the cached ones are stale once it changes.
      if (d != shape.diagonal) shape.diagonal = d, recompute = true;
      extentChanged = false;
    }
    lastAdded = AddFrontierNeighbours(ctx, next, settings.eightNeighbors);
    // A step adds at most 8 entries, so a reserve of 10 triggers compaction before
    // AddFrontierNeighbours has to enlarge the vector.
    if (ctx.count > static_cast<int32_t>(ctx.frontier.size()) - 10) {
      CompactFrontier(ctx);
      ctx.firstValid = 0;
      recompute = compacted = true;
    }
  }
  std::vector<int64_t>().swap(ctx.frontier);
  ctx.count = 0;
  seedTile->pinned = false;
  *extent = e;
}

}  // namespace regions
