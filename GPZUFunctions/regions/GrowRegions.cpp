/*
 * Chooses the regions for a whole grid and marks them in it. GrowRegions scales the values to at
 * most 100, excludes occupied cells, draws seeds and grows candidates of several sizes from each
 * seed, once per orientation pass. The best combination over the passes is kept. Values are then
 * restored before the statistics are taken and the cells numbered, so these steps depend on their
 * order. ComputeRegionSizes and DrawSeeds supply the target sizes and the starting cells, and each
 * returns an empty list when it finds none.
 */
#include "GPZUFunctions/regions/GrowRegions.h"

#include "GPZUFunctions/regions/WeightTree.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace regions {

namespace {
constexpr int32_t kOk = 0;
// The Windows E_FAIL code, negative as a signed integer.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
}  // namespace

// Target sizes in cells, ascending and evenly spaced, for n regions of mean area A between a and
// b, with cell area c. The mean has size class 0, so members whose classes sum to 0 add up to the
// total area. With n = 3, A = 100, a = 80, b = 200 and c = 1, the sizes are 80, 90 and so on to
// 140, and firstSizeClass is -2; classes -2, 0 and 2 give 80 + 100 + 120 = 300.
std::vector<int32_t> ComputeRegionSizes(int32_t n, int32_t* firstSizeClass, double s, double A, double a, double b,
                                        double c) {
  auto cells = [c](double area) { return static_cast<int32_t>(std::trunc(std::floor(area / c + 0.5))); };
  // A minimum without a maximum lets one region be as large as the total.
  if (b == 0 && a > 0) b = n * A;
  double a2 = s * s * a, b2 = s * s * b;
  const double T = s * s * A * n;
  // A single size leaves firstSizeClass untouched, so the caller has to start it at 0.
  if (n == 1 || (a == 0 && b == 0)) return {cells(A)};
  // No region can exceed what is left when the others have the minimum: in the example 300 - 2 *
  // 80 = 140 replaces 200. The next line raises the minimum by the same reasoning.
  if ((n - 1) * a2 + b2 > T) b2 = T - (n - 1) * a2;
  if (T > (n - 1) * b2 + a2) a2 = std::max(0.0, T - (n - 1) * b2);
  const double avg = T / n;
  if (a2 > avg || avg > b2 || a2 > b2) return {};
  const int32_t k = std::min(n, 8);
  const double dl = std::fabs(avg - a2), dh = std::fabs(avg - b2);
  std::vector<double> list;
  int32_t first = 0;
  // The longer side of the mean is cut into k - 1 steps and the same step is carried on to the
  // shorter side, so the mean itself is in the list. The tolerance of 0.01 keeps an end value that
  // rounding has pushed just past the limit.
  if (dl > dh) {
    first = 1 - k;
    const double step = dl / (k - 1);
    for (int32_t i = 0; i < k; ++i) list.push_back(a2 + i * step);
    for (double v = avg + step; v <= b2 || std::fabs(v - b2) <= 0.01; v += step) list.push_back(v);
  } else {
    const double step = dh / (k - 1);
    for (int32_t i = 0; i < k; ++i) list.push_back(avg + i * step);
    int32_t j = 0;
    for (double v = avg - step; v >= a2 || std::fabs(v - a2) <= 0.01; v -= step) list.insert(list.begin(), v), ++j;
    first = -j;
  }
  const int32_t m = static_cast<int32_t>(list.size());
  double spacing = m > 1 ? std::fabs(list.front() - list.back()) / (m - 1) : 0.0;
  int32_t count = m;
  // Short lists are refined: two sizes go into each gap below 4 entries, one below 7. The first
  // class is multiplied alike so that the mean keeps class 0; the example's 80, 100, 120, 140
  // becomes 7 sizes and -1 becomes -2.
  if (m < 4) spacing /= 3, count = 3 * m - 2, first *= 3;
  else if (m < 7) spacing *= 0.5, count = 2 * m - 1, first *= 2;
  std::vector<int32_t> sizes;
  for (int32_t i = 0; i < count; ++i) sizes.push_back(cells(list.front() + i * spacing));
  *firstSizeClass = first;
  return sizes;
}

std::vector<int64_t> DrawSeeds(Grid& grid, int32_t regionSeeds, int64_t available) {
  const uint64_t M = static_cast<uint64_t>(std::max<int64_t>(available, 0));
  uint64_t n = 0;
  // The settings take a share of the available cells up to a cap: with setting 1, 10000 cells give
  // 1000 seeds and 100000 give 1600.
  switch (regionSeeds) {
    case 1: n = std::min<uint64_t>(static_cast<uint64_t>(M * 0.1), 1600); break;
    case 2: n = std::min<uint64_t>(static_cast<uint64_t>(M * 0.2), 2500); break;
    case 3: n = std::min<uint64_t>(static_cast<uint64_t>(M * 0.3), 3600); break;
    case 4: n = std::min<uint64_t>(M, kMaximumSeeds); break;
    default: return {};
  }
  std::vector<int64_t> seeds;
  if (n == 0) return seeds;
  // When the limit covers all available cells, each cell with data is a seed and no weighted draw
  // is needed.
  if (n == M && regionSeeds == 4) {
    for (int64_t k = 0; k < grid.cellCount(); ++k) {
      const RegionCell* c = grid.Cell(k);
      if (c && !c->noData()) seeds.push_back(k);
    }
    return seeds;
  }
  // The smallest power of two that covers both dimensions, so a 300 by 500 grid gets 512.
  int32_t side = 1;
  while (side < std::max(grid.columns, grid.rows)) side *= 2;
  auto root = WeightTree::Build(0, 0, side, grid);
  const double W = root ? root->weight : 0.0;
  // Draws are evenly spaced over the total weight, starting a little past half a step. For a
  // weight of 1000 and 9 seeds the step is 100 and x runs from about 54 to 854, below the total.
  // Nothing here is random, so equal input gives equal positions.
  const double step = W / static_cast<double>(n + 1);
  double x = step * 17805.749624846503 / 32767;
  for (uint64_t i = 0; i < n; ++i, x += step) {
    int32_t c, r;
    if (!WeightTree::Draw(root.get(), x, &c, &r)) break;
    seeds.push_back(static_cast<int64_t>(r) * grid.columns + c);
  }
  return seeds;
}

int32_t GrowRegions(Grid& grid, double cellWidth, double cellHeight, LocateRegionsSettings& st,
                    const std::vector<BoundaryCell>& existing, Progress* progress, bool* cancelled, uint32_t* status,
                    std::vector<RegionStatistic>& out) {
  const int64_t cells = grid.cellCount();
  const double cellArea = cellWidth * cellHeight;
  // 1. Value range over the free cells with data.
  grid.tiles.ReleaseStateOne(grid.map);
  double lo, hi;
  // Checked before any value is changed. It also rules out a zero divisor below, because lo and hi
  // differ.
  if (!grid.tiles.ValueRange(grid.map, lo, hi) || lo == hi) {
    *status |= ConstantValues;
    return kFail;
  }
  // 2. Normalisation, and each cell's column and row.
  const bool shift = lo < 0;
  // Only a negative minimum is shifted to 0. A range of -50 to 150 turns 50 into 50, while 20 to
  // 80 is only scaled, so 20 becomes 25 and 80 becomes 100.
  const double scale = shift ? 100.0 / (hi - lo) : 100.0 / hi;
  for (int64_t k = 0; k < cells; ++k) {
    rasterTile* t = nullptr;
    RegionCell* c = grid.Cell(k, &t);
    if (!c) continue;
    c->value = shift ? (c->value - lo) * scale : c->value * scale;
    c->column = static_cast<int32_t>(k % grid.columns);
    c->row = static_cast<int32_t>(k / grid.columns);
    t->dirty = true;
  }
  grid.tiles.SwapOut(grid.map);
  // The exact inverse of the scaling above, so both must change together. It also sets each state
  // to 0, while the no-data flags stay.
  auto restore = [&] {
    for (int64_t k = 0; k < cells; ++k) {
      rasterTile* t = nullptr;
      RegionCell* c = grid.Cell(k, &t);
      if (!c) continue;
      c->value = shift ? c->value * ((hi - lo) * 0.01) + lo : c->value * (hi * 0.01);
      c->setState(0);
      t->dirty = true;
    }
  };
  // 3. Exclusion: every occupied cell is marked as without data.
  int64_t excluded = 0;
  for (int64_t k = 0; k < cells; ++k) {
    rasterTile* t = nullptr;
    RegionCell* c = grid.Cell(k, &t);
    if (!c) continue;
    if (c->state() != 0 && !c->noData()) c->set(RegionCell::kNoData, true), t->dirty = true;
    if (c->noData()) ++excluded;
  }
  grid.tiles.SwapOut(grid.map);
  // 4, 5. Seeds.
  const std::vector<int64_t> seeds = DrawSeeds(grid, st.regionSeeds, cells - excluded);
  if (seeds.empty()) return kFail;
  // 6. Shape settings.
  const double w = st.shapeTradeoff * 0.01;
  // Shape 1 ignores the angle, so further passes would repeat the same growth; a given orientation
  // leaves only one angle to try.
  if (st.shape == 1 || st.regionOrientation >= 0) st.orientationPasses = 1;
  if (st.evaluationMethod == 0) return kFail;
  // 7. Packing check.
  {
    // Estimates how many circles of the region area, widened by the minimum distance, fit in
    // staggered rows. For radius 10, distance 5 and a grid of 200 by 100, s is 25, nx 7.7 and ny
    // about 4.82, which allows 37 regions.
    const double r = std::sqrt(st.areaPerRegion / std::numbers::pi), s = 2 * r + st.minimumDistance;
    const double nx = (grid.columns * cellWidth + st.minimumDistance) / s - 0.5;
    const double ny = (2 * grid.rows * cellHeight / std::sqrt(3.0) + st.minimumDistance) / s;
    if (std::floor(nx * ny + 0.5) < st.numberOfRegions) {
      ReportCritical("Number of regions too high");
      return kFail;
    }
  }
  if (progress) {
    progress->Message(L"Growing regions");
    progress->Range(0, 100);
  }
  int32_t firstSizeClass = 0;
  const std::vector<int32_t> sizes =
      ComputeRegionSizes(st.numberOfRegions, &firstSizeClass, 1.0, st.areaPerRegion, st.minimumArea, st.maximumArea,
                         cellArea);
  CandidateList kept;
  // The best total so far; a later pass has to exceed it to replace the kept regions.
  double T = 0.0;
  for (int32_t k = 0; k < st.orientationPasses && !*cancelled; ++k) {
    CandidateList candidates;
    // Without a given orientation the passes share a full turn: 4 passes use 0, 90, 180 and 270
    // degrees.
    const double angle = st.regionOrientation >= 0 ? (st.regionOrientation + 180.0) * std::numbers::pi / 180.0
                                                    : 2 * std::numbers::pi * k / st.orientationPasses;
    GrowContext ctx{grid, {}, 0, 0, 0, cellWidth, cellHeight};
    for (size_t i = 0; i < seeds.size(); ++i) {
      RegionExtent e;
      GrowFromSeed(ctx, st, seeds[i], sizes, firstSizeClass, k, &e, candidates, w, angle);
      if (progress && i % 8 == 0) {
        progress->Position(static_cast<int32_t>(i * 100 / seeds.size()));
        if (!progress->Continue()) {
          *cancelled = true;
          break;
        }
      }
    }
    if (*cancelled) return kOk;
    // Scores, pair tables and reach are indexed by position in this order, so the list must not be
    // rearranged afterwards. Ties keep the order of growth.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return CompareCandidates(*a, *b); });
    // A single region with no distance to keep to existing land use needs no search, so only the
    // first candidate remains.
    if (st.numberOfRegions == 1 && candidates.size() > 1 && (existing.empty() || st.maximumDistance == 0))
      candidates.resize(1);
    const int64_t m = static_cast<int64_t>(candidates.size());
    std::vector<uint8_t> reach(static_cast<size_t>(m), 0);
    PairTable minimum(m), maximum(st.maximumDistance != 0 ? m : 0);
    st.minimumDistanceSquared = st.minimumDistance * st.minimumDistance;
    st.maximumDistanceSquared = st.maximumDistance * st.maximumDistance;
    std::vector<double> scores;
    for (const auto& c : candidates) scores.push_back(c->score);
    SearchInput in{candidates, scores, minimum, maximum, reach, existing, st, firstSizeClass, cellWidth, cellHeight,
                   progress, cancelled};
    int32_t deepest = 1;
    std::vector<int32_t> best = SelectRegionsCombinatorial(in, &deepest, true, T);
    // Without a full combination the search is repeated for the largest number of members reached,
    // unless an earlier pass already kept more. The lowered numberOfRegions must be put back,
    // since later passes read it.
    if (best.empty() && static_cast<int32_t>(kept.size()) <= deepest && !*cancelled) {
      *status |= FewerRegions;
      const int32_t saved = st.numberOfRegions;
      st.numberOfRegions = deepest;
      int32_t again = 1;
      best = SelectRegionsCombinatorial(in, &again, false, 0.0);
      st.numberOfRegions = saved;
    }
    if (!best.empty()) {
      double total = 0;
      for (int32_t i : best) total += scores[static_cast<size_t>(i)];
      // The repeated search ran with a threshold of 0, so its result still has to beat the earlier
      // passes here.
      if (total > T) {
        kept.clear();
        for (int32_t i : best) kept.push_back(std::move(candidates[static_cast<size_t>(i)]));
        T = total;
      }
    }
  }
  // 11. Restoration.
  restore();
  // 12. Statistics on the restored values.
  for (size_t t = 0; t < kept.size(); ++t) {
    RegionCandidate& c = *kept[t];
    // MakeCandidate compressed the cell list, and both the statistics and the marking below read
    // it.
    c.Expand();
    const RegionExtent e{c.minColumn, c.minRow, c.maxColumn, c.maxRow};
    for (int32_t m = 1; m <= 8; ++m) {
      TileSet::MarkAllForClear(grid.map);
      for (int64_t i : c.cells) {
        rasterTile* tile = nullptr;
        RegionCell* cell = grid.Cell(i, &tile);
        cell->setState(1);
        tile->dirty = true;
      }
      // A new candidate is evaluated for each method, so the reported scores do not carry the
      // border factor applied during growth.
      RegionCandidate fresh(c.seed, c.orientationPass, c.cellCount, c.sizeClass);
      fresh.sum = c.sum;
      EvaluateRegion(fresh, grid, e, m, cellWidth, cellHeight);
      out.push_back({m, static_cast<int32_t>(t + 1), fresh.score});
    }
  }
  // 13. Marking.
  TileSet::MarkAllForClear(grid.map);
  for (size_t t = 0; t < kept.size(); ++t)
    for (int64_t i : kept[t]->cells) {
      rasterTile* tile = nullptr;
      RegionCell* cell = grid.Cell(i, &tile);
      cell->setState(1);
      // Numbers start at 1 and match those in the statistics; the 8-bit field holds at most 255.
      cell->regionNumber = static_cast<uint8_t>(t + 1);
      tile->dirty = true;
    }
  return kept.empty() ? kFail : kOk;
}

}  // namespace regions
