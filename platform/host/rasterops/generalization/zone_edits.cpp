/*
 * Edits the zones of an integer raster held whole in memory: majority filter, growth and
 * shrinking, boundary smoothing and thinning of lines. Each operation reads its input through
 * ReadZones, works on cell values or on ranks made from them, and hands the result to WriteLike on
 * the input's own grid. Every pass judges cells by the state before it and stores its changes
 * apart, so the result does not depend on the order in which cells are visited. The operations
 * share one table of neighbours, whose clockwise order the tests for unbroken runs rely on.
 */
#include "platform/host/rasterops/generalization/zone_edits.h"

#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/whole_band.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace quor::raster {

namespace {

using ops::NumbersOf;

// Stands for NoData in cell values and for "no value" in counts. It equals nothing, not even
// itself, so it has to be found with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The ring around a cell, clockwise from north: a run in this order is a
// run of touching cells.
constexpr int kRingX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Entry k of both arrays is one neighbour: k = 2 is (1, 0), east. The even entries are the four
// direct neighbours, the odd ones the diagonals.
constexpr int kRingY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Zones are told apart by comparing values for equality, hence the demand for integers. The name
// in what begins the message.
WholeBand ReadZones(const Operand& input, const RunOptions& options, const char* what) {
  WholeBand b = ReadWhole(input, options);
  if (!b.type.integer) throw OpError(E_INVALIDARG, std::string(what) + " takes an integer raster.");
  return b;
}

// The value most of the given values share; ties go to the smaller one.
double MostCommon(const std::map<double, int>& counts) {
  // The map runs from small to large and only a strictly higher count replaces the best, so {3: 2,
  // 5: 2} gives 3. An empty map gives NaN.
  double best = kNaN;
  int most = 0;
  for (const auto& [v, n] : counts)
    if (n > most) best = v, most = n;
  return best;
}

}  // namespace

std::vector<int64_t> ZoneValuesOf(const VARIANT* v) {
  const std::vector<double> numbers = NumbersOf(v, "A zone value");
  auto fail = [] { throw OpError(E_INVALIDARG, "The zone values must be whole numbers."); };
  std::vector<int64_t> zones;
  for (double d : numbers) {
    // Up to 2^53 a double holds every whole number, so the cast below is exact and the values can
    // be turned back into doubles for comparison.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.007199254740992e15) fail();
    zones.push_back(static_cast<int64_t>(d));
  }
  return zones;
}

OpResult MajorityCells(const Operand& input, bool eight, bool half, const OutputTarget& out,
                       const RunOptions& options) {
  const WholeBand b = ReadZones(input, options, "Majority filter");
  const Grid& g = b.grid;
  // With four neighbours the step of 2 picks the ring entries 0, 2, 4 and 6: north, east, south
  // and west.
  const int ring = eight ? 8 : 4, step = eight ? 1 : 2;
  std::vector<double> cells = CellsOf(b);
  std::vector<double> around(8);
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      const size_t i = b.At(c, r);
      if (!b.valid[i]) continue;
      std::map<double, int> counts;
      for (int k = 0; k < ring; ++k) {
        const int x = c + kRingX[k * step], y = r + kRingY[k * step];
        // A missing neighbour stays NaN in its place on the ring. It equals no value, so it also
        // breaks a run.
        around[k] = kNaN;
        if (x < 0 || y < 0 || x >= g.cols || y >= g.rows || !b.valid[b.At(x, y)]) continue;
        around[k] = b.values[b.At(x, y)];
        ++counts[around[k]];
      }
      const double v = MostCommon(counts);
      // NaN means that the cell has no valid neighbour at all.
      if (std::isnan(v) || v == b.values[i]) continue;
      const int n = counts[v];
      // Measured against the full ring, not the neighbours present: of eight, half needs 4 and the
      // stricter rule 5; of four, 2 and 3. Cells at an edge or beside NoData are therefore harder
      // to change.
      if (half ? 2 * n < ring : 2 * n <= ring) continue;
      // Under half, another value as common leaves the cell as it is.
      if (std::count_if(counts.begin(), counts.end(), [&](const auto& e) { return e.second == n; }) > 1) continue;
      // One unbroken run around the cell: exactly one place where the ring
      // enters it (or the whole ring).
      int entries = 0;
      // The index wraps, so entry 0 is compared with the last one. The ring A A A A A B B B enters
      // A once and the cell becomes A; A A B A A B B B enters it twice and the cell stays. A ring
      // all of one value has no entry, hence the second test below.
      for (int k = 0; k < ring; ++k) entries += around[k] == v && around[(k + ring - 1) % ring] != v;
      if (entries == 1 || n == ring) cells[i] = v;
    }
  return WriteLike(b, b.grid, cells, out, options);
}

namespace {

// One growth or retreat step of the zones, repeated; grow: outside cells
// next to zones join them, else zone cells next to outside cells leave.
std::vector<double> EditZones(const WholeBand& b, int32_t times, const std::vector<int64_t>& zoneList, bool grow) {
  const Grid& g = b.grid;
  const std::set<double> zones(zoneList.begin(), zoneList.end());
  std::vector<double> cur = CellsOf(b), next;
  auto inZone = [&](double v) { return !std::isnan(v) && zones.count(v) > 0; };
  for (int32_t t = 0; t < times; ++t) {
    // Reading cur and writing next moves a zone by one cell per step. Written in place, a zone
    // could run along a whole row in a single step.
    next = cur;
    bool changed = false;
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.cols; ++c) {
        const size_t i = b.At(c, r);
        // One test serves both directions: growth passes over cells already in a zone, shrinking
        // over cells outside. NoData counts as outside, so growth fills it.
        if (inZone(cur[i]) == grow) continue;
        std::map<double, int> counts;
        for (int k = 0; k < 8; ++k) {
          const int x = c + kRingX[k], y = r + kRingY[k];
          if (x < 0 || y < 0 || x >= g.cols || y >= g.rows) continue;
          const double w = cur[b.At(x, y)];
          // NoData is not a value to take over, so a zone does not shrink towards it. Listed zones
          // that touch do not take cells from each other in either direction.
          if (std::isnan(w) || inZone(w) != grow) continue;
          ++counts[w];
        }
        // Cells away from a border have nothing to take over yet and wait for a later step.
        if (counts.empty()) continue;
        next[i] = MostCommon(counts);
        changed = true;
      }
    cur.swap(next);
    // A step that changes nothing would repeat itself, so a large number of cells ends early.
    if (!changed) break;
  }
  return cur;
}

}  // namespace

OpResult ExpandZones(const Operand& input, int32_t cells, const std::vector<int64_t>& zones, const OutputTarget& out,
                     const RunOptions& options) {
  if (cells < 1) throw OpError(E_INVALIDARG, "The number of cells must be 1 or more.");
  const WholeBand b = ReadZones(input, options, "Expand");
  return WriteLike(b, b.grid, EditZones(b, cells, zones, true), out, options);
}

OpResult ShrinkZones(const Operand& input, int32_t cells, const std::vector<int64_t>& zones, const OutputTarget& out,
                     const RunOptions& options) {
  if (cells < 1) throw OpError(E_INVALIDARG, "The number of cells must be 1 or more.");
  const WholeBand b = ReadZones(input, options, "Shrink");
  return WriteLike(b, b.grid, EditZones(b, cells, zones, false), out, options);
}

OpResult CleanBoundaries(const Operand& input, int32_t sort, bool twoWay, const OutputTarget& out,
                         const RunOptions& options) {
  if (sort < 1 || sort > 3) throw OpError(E_INVALIDARG, "The sort type must be NO_SORT, DESCEND or ASCEND.");
  const WholeBand b = ReadZones(input, options, "Boundary clean");
  const Grid& g = b.grid;
  std::map<double, int64_t> area;
  for (size_t i = 0; i < b.Cells(); ++i)
    if (b.valid[i]) ++area[b.values[i]];
  // rank[v]: 0 is the highest priority.
  std::vector<std::pair<double, int64_t>> order(area.begin(), area.end());
  // Type 2 puts large zones first and type 3 small ones; equal areas, and type 1 throughout, go by
  // the larger value. With areas 5: 10, 7: 4 and 9: 4, type 2 gives 5, 9, 7, and types 1 and 3
  // give 9, 7, 5.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& z) {
    if (sort == 2 && a.second != z.second) return a.second > z.second;
    if (sort == 3 && a.second != z.second) return a.second < z.second;
    return a.first > z.first;
  });
  std::map<double, int32_t> rank;
  for (size_t k = 0; k < order.size(); ++k) rank[order[k].first] = static_cast<int32_t>(k);
  // The passes run on the grid padded by as many cells as there are passes,
  // each pad cell a copy of the nearest edge cell, so that a zone reaching
  // the edge is grown and shrunk as if the raster went on.
  const int32_t pad = twoWay ? 4 : 2;
  const int64_t pc = g.cols + 2 * pad, pr = g.rows + 2 * pad;
  std::vector<int32_t> ranks(static_cast<size_t>(pc * pr), -1);  // -1: NoData, never changed
  for (int64_t y = 0; y < pr; ++y)
    for (int64_t x = 0; x < pc; ++x) {
      // With a pad of 2, padded columns 0, 1 and 2 read column 0 of the raster and padded column 3
      // reads column 1.
      const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(x - pad, 0, g.cols - 1));
      const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(y - pad, 0, g.rows - 1));
      const size_t i = b.At(c, r);
      if (b.valid[i]) ranks[static_cast<size_t>(y * pc + x)] = rank[b.values[i]];
    }
  // One pass: each valid cell takes the best (expand) or worst (shrink)
  // rank of the valid cells of its 3 x 3 neighbourhood.
  auto pass = [&](bool expand) {
    std::vector<int32_t> next = ranks;
    for (int64_t y = 0; y < pr; ++y)
      for (int64_t x = 0; x < pc; ++x) {
        const size_t i = static_cast<size_t>(y * pc + x);
        // NoData neither changes nor, by the test on q below, takes part in its neighbours'
        // choice.
        if (ranks[i] < 0) continue;
        int32_t pick = ranks[i];
        for (int k = 0; k < 8; ++k) {
          const int64_t nx = x + kRingX[k], ny = y + kRingY[k];
          if (nx < 0 || ny < 0 || nx >= pc || ny >= pr) continue;
          const int32_t q = ranks[static_cast<size_t>(ny * pc + nx)];
          if (q >= 0) pick = expand ? std::min(pick, q) : std::max(pick, q);
        }
        next[i] = pick;
      }
    ranks.swap(next);
  };
  // Between zones of higher priority, a strip two cells wide is gone after the first pass and does
  // not return. One of three cells keeps its middle and is widened to three again by the second.
  pass(true);
  pass(false);
  if (twoWay) {
    // The reverse order does the same to thin parts of zones with high priority.
    pass(false);
    pass(true);
  }
  std::vector<double> cells(b.Cells(), kNaN);
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      // Skips the pad and turns the rank back into its value through order, where rank q is the
      // position q.
      const int32_t q = ranks[static_cast<size_t>((r + pad) * pc + c + pad)];
      if (q >= 0) cells[b.At(c, r)] = order[static_cast<size_t>(q)].first;
    }
  return WriteLike(b, b.grid, cells, out, options);
}

OpResult ThinLines(const Operand& input, bool noDataBackground, bool filter, std::optional<double> maximumThickness,
                   const OutputTarget& out, const RunOptions& options) {
  if (maximumThickness && (!std::isfinite(*maximumThickness) || *maximumThickness < 0))
    throw OpError(E_INVALIDARG, "The maximum thickness must be a number of 0 or more.");
  const WholeBand b = ReadZones(input, options, "Thin");
  const Grid& g = b.grid;
  const double background = noDataBackground ? kNaN : 0.0;
  std::vector<double> cells = CellsOf(b);
  // Whether a cell belongs to a line. Places outside the raster do not. With a NoData background
  // every valid cell does, zero included; otherwise zero and NoData are both background.
  auto fore = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= g.cols || y >= g.rows) return false;
    const double v = cells[b.At(x, y)];
    return !std::isnan(v) && (noDataBackground || v != 0.0);
  };
  // One smoothing pass: a lone cell without neighbours is cleared, and a hole with all eight
  // neighbours set takes their most common value.
  if (filter) {
    std::vector<double> next = cells;
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.cols; ++c) {
        int n = 0;
        std::map<double, int> counts;
        for (int k = 0; k < 8; ++k)
          if (fore(c + kRingX[k], r + kRingY[k])) ++n, ++counts[cells[b.At(c + kRingX[k], r + kRingY[k])]];
        const size_t i = b.At(c, r);
        if (fore(c, r) && n == 0) next[i] = background;
        if (!fore(c, r) && n == 8) next[i] = MostCommon(counts);
      }
    cells.swap(next);
  }
  // Half-width peeled per pass pair is one cell.
  const double cell = std::min(std::abs(g.geotransform[1]), std::abs(g.geotransform[5]));
  const int64_t maxPasses = maximumThickness && *maximumThickness > 0
                                ? static_cast<int64_t>(std::ceil(*maximumThickness / (2 * cell)))
                                : std::numeric_limits<int64_t>::max();
  std::vector<size_t> peel;
  for (int64_t p = 0; p < maxPasses; ++p) {
    bool changed = false;
    // The first half round peels from the east and south, the second from the north and west. An
    // upright line two cells wide thus loses its east column and keeps the west one; peeled from
    // both sides at once, it would vanish.
    for (int sub = 0; sub < 2; ++sub) {
      peel.clear();
      for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t c = 0; c < g.cols; ++c) {
          if (!fore(c, r)) continue;
          bool n[8];
          int count = 0, transitions = 0;
          for (int k = 0; k < 8; ++k) count += n[k] = fore(c + kRingX[k], r + kRingY[k]);
          // Counts the steps from background to line around the ring. Exactly one means that the
          // neighbours form a single run, so they stay connected without the cell.
          for (int k = 0; k < 8; ++k) transitions += !n[k] && n[(k + 1) % 8];
          // Fewer than 2 neighbours is a line's end, kept so that lines do not get shorter; more
          // than 6 is the inside of a shape. The middle of a level line has 2 neighbours but 2
          // transitions, and stays.
          if (count < 2 || count > 6 || transitions != 1) continue;
          // n[0] north, n[2] east, n[4] south, n[6] west.
          const bool keep = sub == 0 ? (n[0] && n[2] && n[4]) || (n[2] && n[4] && n[6])
                                     : (n[0] && n[2] && n[6]) || (n[0] && n[4] && n[6]);
          if (!keep) peel.push_back(b.At(c, r));
        }
      // Cleared together after the scan, since fore reads cells and would otherwise see a
      // half-peeled line.
      for (size_t i : peel) cells[i] = background;
      changed = changed || !peel.empty();
    }
    if (!changed) break;
  }
  return WriteLike(b, b.grid, cells, out, options);
}

}  // namespace quor::raster
