/*
 * Derives drainage products from elevation and D8 direction rasters held whole in memory.
 * FillSinks and FlowDirectionD8 work on heights; most of the others start from ReadFlow, which
 * turns direction codes into a downstream link per cell and an upstream-to-downstream order.
 * Walking that order forwards gathers values from upstream, and walking it backwards hands values
 * up from the outlets, so one pass is enough without recursion. The stream functions add a mask
 * and inflow counts to the same network. NaN marks cells without a result in the output buffers.
 */
#include "platform/host/rasterops/hydrology/hydrology.h"

#include "platform/host/rasterops/vector_output.h"
#include "platform/host/rasterops/whole_band.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/workspace.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <array>
#include <cmath>
#include <cctype>
#include <deque>
#include <filesystem>
#include <memory>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The eight neighbours in code order: code 1 << k steps by (kDx[k], kDy[k]);
// rows grow southwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Opposite directions lie four places apart in these tables, which FlowDirectionD8 uses to turn a
// step around. For example k = 2 is (0, 1), south, with code 4, and k = 6 is north, with code 64.
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int64_t kNone = -1;

// k of a single D8 code, else -1.
int CodeIndex(double v) {
  // The comparison is exact, so 0, combined codes such as 3, and fractions all give -1, and the
  // callers then treat the cell as having no outflow.
  for (int k = 0; k < 8; ++k)
    if (v == static_cast<double>(1 << k)) return k;
  return -1;
}

int IndexOfStep(int dx, int dy) {
  for (int k = 0; k < 8; ++k)
    if (kDx[k] == dx && kDy[k] == dy) return k;
  return -1;
}

// Step lengths in map units, by k.
std::array<double, 8> StepLengths(const Grid& g) {
  // The absolute values matter because the row step is negative in a north-up raster. Cells 30
  // wide and 40 high give 30, 40 and a diagonal of 50.
  const double w = std::abs(g.geotransform[1]), h = std::abs(g.geotransform[5]);
  std::array<double, 8> d{};
  for (int k = 0; k < 8; ++k) d[k] = kDx[k] == 0 ? h : kDy[k] == 0 ? w : std::hypot(w, h);
  return d;
}

// The neighbour of cell i by k, or kNone outside the raster.
int64_t Neighbor(const Grid& g, int64_t i, int k) {
  // Column and row are checked separately; adding an offset to the flat index alone would let an
  // eastward step from the last column wrap into the next row.
  const int64_t c = i % g.cols + kDx[k], r = i / g.cols + kDy[k];
  if (c < 0 || r < 0 || c >= g.cols || r >= g.rows) return kNone;
  return r * g.cols + c;
}

void CheckCancel(const RunOptions& o) { Progress(o).ThrowIfCancelled(); }

// A flow direction raster read whole: where each cell's flow goes (kNone:
// nowhere in the raster) and the cells ordered so that every cell comes
// before the one it flows into. Cells on a cycle are not in the order.
struct FlowNet {
  WholeBand dir;
  std::vector<int64_t> down;
  std::vector<int64_t> order;
  // 1 for cells that made it into order; it stays 0 for NoData and for cells on a cycle.
  std::vector<uint8_t> ordered;
  const Grid& grid() const { return dir.grid; }
  size_t Cells() const { return down.size(); }
  int Code(size_t i) const { return dir.valid[i] ? CodeIndex(dir.values[i]) : -1; }
};

// Sorts the cells topologically by counting inflows: a cell is appended once the last cell flowing
// into it has been handled.
FlowNet ReadFlow(const Operand& direction, const RunOptions& options) {
  FlowNet f{ReadWhole(direction, options), {}, {}, {}};
  const size_t n = f.dir.Cells();
  f.down.assign(n, kNone);
  std::vector<uint32_t> in(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const int k = f.Code(i);
    if (k < 0) continue;
    const int64_t d = Neighbor(f.grid(), static_cast<int64_t>(i), k);
    // Flow into NoData is treated like flow off the raster: down stays kNone, so the cell is an
    // outlet and not a sink, as its code is still valid.
    if (d != kNone && f.dir.valid[d]) {
      f.down[i] = d;
      ++in[d];
    }
  }
  f.order.reserve(n);
  f.ordered.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (f.dir.valid[i] && in[i] == 0) f.order.push_back(static_cast<int64_t>(i));
  // The vector is both the queue and the result. With A and D flowing into B, and B into C, in[B]
  // starts at 2, so B follows both A and D, and C comes last. On a cycle each cell waits for
  // another one, so its count never reaches 0.
  for (size_t q = 0; q < f.order.size(); ++q) {
    const int64_t i = f.order[q];
    f.ordered[i] = 1;
    const int64_t d = f.down[i];
    if (d != kNone && --in[d] == 0) f.order.push_back(d);
  }
  CheckCancel(options);
  return f;
}

// Equal column and row counts are what let the callers use one cell index for both bands.
WholeBand ReadOnGrid(const Operand& input, const Grid& grid, const RunOptions& options, const char* what) {
  WholeBand b = ReadWhole(input, options);
  if (b.grid.cols != grid.cols || b.grid.rows != grid.rows)
    throw OpError(E_INVALIDARG, std::string(what) + " is not on the flow direction raster's grid.");
  return b;
}

// Output type of counts and lengths: 32-bit floats keep whole numbers exact
// only up to 2^24, so larger rasters get 64-bit cells.
PixelType MeasureType(const Grid& g) {
  // The cast comes first so that the product is formed in 64 bits. A raster of 5000 by 5000 has
  // 25,000,000 cells, above 16,777,216, and gets F64.
  return static_cast<int64_t>(g.cols) * g.rows > (int64_t{1} << 24) ? PixelType::F64 : PixelType::F32;
}

}  // namespace

// ---- fill

OpResult FillSinks(const Operand& surface, std::optional<double> zLimit, const OutputTarget& out,
                   const RunOptions& options) {
  // Floods inwards from the outlets, lowest level first. The first time a cell is reached is along
  // the path with the lowest possible barrier, so its filled height is final then: the greater of
  // its own height and the level it was reached from.
  WholeBand z = ReadWhole(surface, options, {0, 3});
  const Grid& g = z.grid;
  const size_t n = z.Cells();
  Progress flood(options, {1, 3});
  flood.SetSteps(static_cast<int64_t>(n));
  std::vector<double> filled(n, kNaN);
  // Set when a cell is queued, not when it is taken out, so that no cell can be queued twice.
  std::vector<uint8_t> closed(n, 0);
  using Entry = std::pair<double, int64_t>;
  // std::greater turns the queue into a min-heap: the lowest open cell is on top.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  // Cells at the level now being flooded. They are taken before the heap because nothing open is
  // lower, and a plain queue spares them the cost of sorting.
  std::deque<int64_t> pit;
  // Seeds: the cells that drain off the raster or into NoData.
  for (size_t i = 0; i < n; ++i) {
    if (!z.valid[i]) continue;
    bool edge = false;
    for (int k = 0; k < 8 && !edge; ++k) {
      const int64_t j = Neighbor(g, static_cast<int64_t>(i), k);
      edge = j == kNone || !z.valid[j];
    }
    if (!edge) continue;
    closed[i] = 1;
    filled[i] = z.values[i];
    open.emplace(filled[i], static_cast<int64_t>(i));
  }
  size_t done = 0;
  // Every valid cell is reached, since any connected area of valid cells has at least one cell at
  // the raster's edge or beside NoData.
  while (!open.empty() || !pit.empty()) {
    int64_t c;
    if (!pit.empty()) {
      c = pit.front();
      pit.pop_front();
    } else {
      c = open.top().second;
      open.pop();
    }
    // Progress and cancellation are handled once per 65,536 cells to keep them cheap in the inner
    // loop.
    if ((++done & 0xFFFF) == 0) {
      flood.Advance(0x10000);
      flood.ThrowIfCancelled();
    }
    for (int k = 0; k < 8; ++k) {
      const int64_t j = Neighbor(g, c, k);
      if (j == kNone || closed[j] || !z.valid[j]) continue;
      closed[j] = 1;
      // Reached from level 5, a cell of height 3 is raised to 5 and joins the pit queue, while one
      // of height 7 keeps 7 and waits in the heap. Equal heights also take the cheaper queue.
      if (z.values[j] <= filled[c]) {
        filled[j] = filled[c];
        pit.push_back(j);
      } else {
        filled[j] = z.values[j];
        open.emplace(filled[j], j);
      }
    }
  }
  if (zLimit) {
    // A raised group shares one spill level; deeper than the limit, it stays.
    auto raised = [&](int64_t i, int64_t) { return z.valid[i] && filled[i] > z.values[i]; };
    // Labels count from 1; 0 marks cells that were not raised.
    std::vector<int32_t> group = LabelGroups(g, raised);
    std::vector<double> lowest(1, 0.0), level(1, 0.0);
    for (size_t i = 0; i < n; ++i) {
      const int32_t l = group[i];
      if (!l) continue;
      // The arrays grow as larger labels turn up, and infinity lets the first cell of a group set
      // its minimum.
      if (static_cast<size_t>(l) >= lowest.size()) {
        lowest.resize(l + 1, std::numeric_limits<double>::infinity());
        level.resize(l + 1, 0.0);
      }
      lowest[l] = std::min(lowest[l], z.values[i]);
      level[l] = filled[i];
    }
    // The depth is judged for the whole group: with its lowest cell at 2 and a spill level of 5 it
    // is 3, so a limit of 2 restores all of its cells, even those raised by less than 2.
    for (size_t i = 0; i < n; ++i)
      if (group[i] && level[group[i]] - lowest[group[i]] > *zLimit) filled[i] = z.values[i];
  }
  return WriteLike(z, g, filled, out, options, {2, 3});
}

// ---- flow direction

OpResult FlowDirectionD8(const Operand& surface, bool forceFlow, const OutputTarget& out, const OutputTarget* drop,
                         const RunOptions& options) {
  WholeBand z = ReadWhole(surface, options);
  const Grid& g = z.grid;
  const size_t n = z.Cells();
  const auto len = StepLengths(g);
  std::vector<double> code(n, kNaN), dropPct(n, kNaN);
  std::vector<uint8_t> flat(n, 0);
  // Corners point diagonally: the top left cell gives the step (-1, -1), k = 5 and code 32. A cell
  // inside the raster would give -1, so this is called for border cells only.
  auto outward = [&](int64_t c, int64_t r) {
    const int dx = c == 0 ? -1 : c == g.cols - 1 ? 1 : 0;
    const int dy = r == 0 ? -1 : r == g.rows - 1 ? 1 : 0;
    return IndexOfStep(dx, dy);
  };
  for (size_t i = 0; i < n; ++i) {
    if (!z.valid[i]) continue;
    const int64_t c = static_cast<int64_t>(i) % g.cols, r = static_cast<int64_t>(i) / g.cols;
    // Starting from minus infinity makes bestK the least steep climb when all neighbours are
    // higher, so a positive best has to be tested separately below.
    double best = -std::numeric_limits<double>::infinity();
    int bestK = -1, offK = -1;
    for (int k = 0; k < 8; ++k) {
      const int64_t j = Neighbor(g, static_cast<int64_t>(i), k);
      if (j == kNone || !z.valid[j]) {
        if (offK < 0) offK = k;
        continue;
      }
      // Dividing by the distance makes diagonals comparable: with cells of 10, a fall of 12
      // straight on gives 1.2 and a fall of 15 diagonally about 1.06, so the straight step wins.
      const double d = (z.values[i] - z.values[j]) / len[k];
      if (d > best) best = d, bestK = k;  // ties keep the smaller code
    }
    dropPct[i] = bestK < 0 ? 0.0 : best * 100.0;
    const bool border = c == 0 || r == 0 || c == g.cols - 1 || r == g.rows - 1;
    // The order of these cases sets the priority: forced outward flow at the border, then a real
    // descent, then leaving over the border, then leaving into NoData. A cell that only has level
    // or higher neighbours is marked flat, and one with higher neighbours alone keeps code 0,
    // which CodeIndex later reads as a sink.
    int k = -1;
    if (border && forceFlow) k = outward(c, r);
    else if (bestK >= 0 && best > 0) k = bestK;
    else if (border) k = outward(c, r);
    else if (offK >= 0) k = offK;
    else if (best == 0) flat[i] = 1;
    code[i] = k < 0 ? 0.0 : static_cast<double>(1 << k);
  }
  // Flats drain towards their nearest outlet: breadth first from the cells
  // that already flow, through cells of the same height.
  std::deque<int64_t> front;
  // The valid test is needed because NoData cells hold NaN, which also differs from 0.
  for (size_t i = 0; i < n; ++i)
    if (z.valid[i] && code[i] != 0.0) front.push_back(static_cast<int64_t>(i));
  // Breadth-first order makes each flat cell join by the fewest steps to an outlet. A flat that no
  // flowing cell of its height touches is never reached and keeps code 0.
  while (!front.empty()) {
    const int64_t a = front.front();
    front.pop_front();
    for (int k = 0; k < 8; ++k) {
      const int64_t j = Neighbor(g, a, k);
      // Clearing flat on the first visit gives each cell one direction, towards a cell that
      // already drains, so no cycle can form within a flat.
      if (j == kNone || !flat[j] || z.values[j] != z.values[a]) continue;
      flat[j] = 0;
      // If j lies east of a (k = 0), j gets k = 4, code 16, which points west to a.
      code[j] = static_cast<double>(1 << ((k + 4) % 8));  // from j back to a
      front.push_back(j);
    }
  }
  CheckCancel(options);
  const OutType t{PixelType::S16, std::nullopt};
  WriteWhole(g, t, code, out, options, {1, drop ? 3 : 2});
  if (drop) WriteWhole(g, {PixelType::F32, std::nullopt}, dropPct, *drop, options, {2, 3});
  return ResultOf(t);
}

// ---- accumulation and length

OpResult FlowAccumulationD8(const Operand& direction, const std::optional<Operand>& weight, bool integer,
                            const OutputTarget& out, const RunOptions& options) {
  FlowNet f = ReadFlow(direction, options);
  std::optional<WholeBand> w;
  if (weight) w = ReadOnGrid(*weight, f.grid(), options, "The weight raster");
  const size_t n = f.Cells();
  std::vector<double> acc(n, kNaN);
  // Only ordered cells start at 0. Cells on a cycle keep NaN, and adding a tributary's flow to
  // them leaves it NaN.
  for (int64_t i : f.order) acc[i] = 0.0;
  // By the time a cell is visited its inflows have all been added. Its own weight goes only to the
  // cell below, so a chain A, B, C without weights gives 0, 1 and 2.
  for (int64_t i : f.order) {
    const int64_t d = f.down[i];
    if (d == kNone) continue;
    // A NoData weight adds nothing.
    const double own = !w ? 1.0 : w->valid[i] ? w->values[i] : 0.0;
    acc[d] += acc[i] + own;
  }
  if (integer) {
    // The range is checked after rounding and before writing, so an overflow throws without
    // starting the output.
    for (double& v : acc) {
      if (std::isnan(v)) continue;
      v = std::round(v);
      if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min() + 1.0)
        throw OpError(E_INVALIDARG, "The accumulation exceeds the range of integer cells; ask for FLOAT.");
    }
  }
  const OutType t{integer ? PixelType::S32 : MeasureType(f.grid()), std::nullopt};
  WriteWhole(f.grid(), t, acc, out, options);
  return ResultOf(t);
}

OpResult FlowLengthD8(const Operand& direction, bool downstream, const std::optional<Operand>& weight,
                      const OutputTarget& out, const RunOptions& options) {
  FlowNet f = ReadFlow(direction, options);
  std::optional<WholeBand> w;
  if (weight) w = ReadOnGrid(*weight, f.grid(), options, "The weight raster");
  const auto len = StepLengths(f.grid());
  const size_t n = f.Cells();
  // The step out of cell i, weighted by i's own weight (NaN for NoData).
  auto step = [&](int64_t i) {
    const double s = len[f.Code(i)];
    if (!w) return s;
    return w->valid[i] ? s * w->values[i] : kNaN;
  };
  std::vector<double> length(n, kNaN);
  if (downstream) {
    // In reverse the downstream cell's length is known first: along three cells in a row of size
    // 10 the outlet gets 0, then 10, then 20. A NaN weight, or a cycle further down, makes the
    // lengths above it NaN.
    for (auto it = f.order.rbegin(); it != f.order.rend(); ++it) {
      const int64_t i = *it, d = f.down[i];
      length[i] = d == kNone ? 0.0 : length[d] + step(i);
    }
  } else {
    for (int64_t i : f.order) length[i] = 0.0;
    // Comparisons with NaN are false, so a missing weight would simply lose against another
    // inflow. The flag carries it down instead, and the cells below become NaN too.
    std::vector<uint8_t> broken(n, 0);
    for (int64_t i : f.order) {
      if (broken[i]) length[i] = kNaN;
      const int64_t d = f.down[i];
      if (d == kNone) continue;
      // The longest inflow wins: paths of 30 and 42 arriving at one cell leave 42.
      const double v = length[i] + step(i);
      if (std::isnan(v)) broken[d] = 1;
      else if (v > length[d]) length[d] = v;
    }
  }
  const OutType t{MeasureType(f.grid()), std::nullopt};
  WriteWhole(f.grid(), t, length, out, options);
  return ResultOf(t);
}

// ---- sinks, basins, watersheds

namespace {

// A sink is a valid cell whose value is not a single D8 code. A cell that flows off the raster has
// a code and does not count.
bool IsSinkCell(const FlowNet& f, int64_t i) { return f.dir.valid[i] && f.Code(i) < 0; }

std::vector<double> AsCells(const std::vector<int32_t>& labels) {
  std::vector<double> v(labels.size());
  // Label 0 means no group and becomes NaN.
  for (size_t i = 0; i < labels.size(); ++i) v[i] = labels[i] ? labels[i] : kNaN;
  return v;
}

}  // namespace

OpResult SinkGroups(const Operand& direction, const OutputTarget& out, const RunOptions& options) {
  FlowNet f = ReadFlow(direction, options);
  // Touching sink cells share one number, so a level pit floor of several cells counts as one
  // sink.
  auto labels = LabelGroups(f.grid(), [&](int64_t i, int64_t) { return IsSinkCell(f, i); });
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(f.grid(), t, AsCells(labels), out, options);
  return ResultOf(t);
}

OpResult Basins(const Operand& direction, const OutputTarget& out, const RunOptions& options) {
  FlowNet f = ReadFlow(direction, options);
  const size_t n = f.Cells();
  // Where each cell's flow ends: a group of sink cells counts as one end.
  auto sinks = LabelGroups(f.grid(), [&](int64_t i, int64_t) { return IsSinkCell(f, i); });
  std::vector<int64_t> end(n, kNone);
  // Each outlet starts a key, and the reverse walk copies it to everything that drains there.
  for (auto it = f.order.rbegin(); it != f.order.rend(); ++it) {
    const int64_t i = *it, d = f.down[i];
    // Sink groups use keys from -3 downwards (label 1 gives -2 - 1), so they cannot collide with
    // cell indices, which start at 0, or with kNone.
    end[i] = d != kNone ? end[d] : sinks[i] ? -2 - sinks[i] : i;
  }
  // Basins are numbered in the scan order of their first cell.
  std::unordered_map<int64_t, int32_t> number;
  std::vector<double> basin(n, kNaN);
  for (size_t i = 0; i < n; ++i) {
    if (!f.ordered[i]) continue;
    // try_emplace leaves a key it already knows unchanged; a new one gets the next number, as the
    // size is read before the insertion.
    auto [it, fresh] = number.try_emplace(end[i], static_cast<int32_t>(number.size() + 1));
    basin[i] = it->second;
  }
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(f.grid(), t, basin, out, options);
  return ResultOf(t);
}

OpResult WatershedsOf(const Operand& direction, const Operand& pourPoints, const OutputTarget& out,
                      const RunOptions& options) {
  FlowNet f = ReadFlow(direction, options);
  WholeBand p = ReadOnGrid(pourPoints, f.grid(), options, "The pour point raster");
  const size_t n = f.Cells();
  std::vector<double> shed(n, kNaN);
  // A pour point's own value takes precedence over the one from downstream. Where one point lies
  // above another on the same stream, the upper one therefore cuts its area out of the lower
  // watershed.
  for (auto it = f.order.rbegin(); it != f.order.rend(); ++it) {
    const int64_t i = *it, d = f.down[i];
    shed[i] = p.valid[i] ? p.values[i] : d != kNone ? shed[d] : kNaN;
  }
  const OutType t{IntegerOrFloat(std::span(&p.type, 1)), std::nullopt};
  WriteWhole(f.grid(), t, shed, out, options);
  return ResultOf(t);
}

OpResult SnapPourPoints(const Operand& pourPoints, const Operand& accumulation, double snapDistance,
                        const OutputTarget& out, const RunOptions& options) {
  // The negated test also rejects NaN.
  if (!(snapDistance >= 0)) throw OpError(E_INVALIDARG, "The snap distance must not be negative.");
  WholeBand p = ReadWhole(pourPoints, options);
  const Grid& g = p.grid;
  WholeBand a = ReadWhole(accumulation, options);
  if (a.grid.cols != g.cols || a.grid.rows != g.rows)
    throw OpError(E_INVALIDARG, "The accumulation raster is not on the pour point raster's grid.");
  const double w = std::abs(g.geotransform[1]), h = std::abs(g.geotransform[5]);
  // This is the half-width of the search window in cells: a distance of 50 with cells of 20 gives
  // 2. The window is a rectangle, so the distance test in the loop still drops its corner, about
  // 56.6 away.
  const int64_t rx = static_cast<int64_t>(std::floor(snapDistance / w)),
                ry = static_cast<int64_t>(std::floor(snapDistance / h));
  std::vector<double> snapped(p.Cells(), kNaN);
  for (int64_t r = 0; r < g.rows; ++r)
    for (int64_t c = 0; c < g.cols; ++c) {
      const size_t i = p.At(static_cast<int32_t>(c), static_cast<int32_t>(r));
      if (!p.valid[i]) continue;
      // The most accumulated cell within the distance; ties to the nearer,
      // then the first in scan order.
      int64_t best = -1;
      double bestAcc = 0, bestDist = 0;
      for (int64_t y = std::max<int64_t>(0, r - ry); y <= std::min<int64_t>(g.rows - 1, r + ry); ++y)
        for (int64_t x = std::max<int64_t>(0, c - rx); x <= std::min<int64_t>(g.cols - 1, c + rx); ++x) {
          const double dist = std::hypot((x - c) * w, (y - r) * h);
          const size_t j = a.At(static_cast<int32_t>(x), static_cast<int32_t>(y));
          if (dist > snapDistance || !a.valid[j]) continue;
          // The candidate's own cell is in the window too, so a point that is already on the
          // highest accumulation stays where it is.
          if (best < 0 || a.values[j] > bestAcc || (a.values[j] == bestAcc && dist < bestDist)) {
            best = static_cast<int64_t>(j), bestAcc = a.values[j], bestDist = dist;
          }
        }
      // With no valid accumulation within reach the point keeps its place.
      if (best < 0) best = static_cast<int64_t>(i);
      // Two points snapped to one cell: the first keeps it.
      if (std::isnan(snapped[best])) snapped[best] = p.values[i];
    }
  return WriteLike(p, g, snapped, out, options);
}

// ---- streams

namespace {

// The flow network limited to stream cells. A cell with upstream 0 is a source, with 1 it
// continues a link, and with 2 or more it is a junction.
struct StreamNet {
  FlowNet flow;
  std::vector<uint8_t> stream;
  std::vector<int32_t> upstream;  // stream cells flowing into each cell
  bool Continues(int64_t i) const { return flow.down[i] != kNone && stream[flow.down[i]]; }
};

// Stream cells: cells of the stream raster with a value other than 0.
StreamNet ReadStreams(const Operand& stream, const Operand& direction, const RunOptions& options) {
  StreamNet s{ReadFlow(direction, options), {}, {}};
  WholeBand b = ReadOnGrid(stream, s.flow.grid(), options, "The stream raster");
  const size_t n = s.flow.Cells();
  s.stream.assign(n, 0);
  s.upstream.assign(n, 0);
  // Requiring ordered keeps cycles out, so walks down a stream come to an end and passes over
  // order meet each stream cell.
  for (size_t i = 0; i < n; ++i) s.stream[i] = b.valid[i] && b.values[i] != 0 && s.flow.ordered[i];
  // This needs its own pass: Continues reads the mask of the downstream cell, which may have a
  // higher index and not be set yet in the first loop.
  for (size_t i = 0; i < n; ++i)
    if (s.stream[i] && s.Continues(static_cast<int64_t>(i))) ++s.upstream[s.flow.down[i]];
  return s;
}

}  // namespace

namespace {

// A link starts at a source or a junction and runs down to the next one;
// links are numbered 1.. in scan order of their first cell.
std::vector<double> LinkNumbers(const StreamNet& s) {
  const size_t n = s.flow.Cells();
  std::vector<double> link(n, kNaN);
  int32_t next = 0;
  // Anything but exactly one inflow starts a link, which covers sources (0) and junctions (2 or
  // more).
  for (size_t i = 0; i < n; ++i)
    if (s.stream[i] && s.upstream[i] != 1) link[i] = ++next;
  // Flow order ensures that a cell has its number before passing it on. Junctions are skipped
  // because they already hold their own: two sources numbered 1 and 2 that meet at a cell numbered
  // 3 do not overwrite it.
  for (int64_t i : s.flow.order) {
    if (!s.stream[i] || !s.Continues(i)) continue;
    const int64_t d = s.flow.down[i];
    if (s.upstream[d] == 1) link[d] = link[i];
  }
  return link;
}

}  // namespace

OpResult StreamLinks(const Operand& stream, const Operand& direction, const OutputTarget& out,
                     const RunOptions& options) {
  StreamNet s = ReadStreams(stream, direction, options);
  const std::vector<double> link = LinkNumbers(s);
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(s.flow.grid(), t, link, out, options);
  return ResultOf(t);
}

OpResult StreamOrders(const Operand& stream, const Operand& direction, int32_t order, const OutputTarget& out,
                      const RunOptions& options) {
  if (order != 1 && order != 2) throw OpError(E_INVALIDARG, "The stream order method must be STRAHLER or SHREVE.");
  StreamNet s = ReadStreams(stream, direction, options);
  const size_t n = s.flow.Cells();
  std::vector<double> value(n, kNaN);
  // For each cell these gather the highest order flowing in, the number of inflows that have it,
  // and the sum of the inflow values. Flow order completes them before the cell itself is valued.
  std::vector<double> top(n, 0.0), sum(n, 0.0);
  std::vector<int32_t> topCount(n, 0);
  for (int64_t i : s.flow.order) {
    if (!s.stream[i]) continue;
    // Inflows of 2 and 2 give 3 under method 1, while 2 and 1 give 2. Method 2 adds them up, to 4
    // and 3.
    if (s.upstream[i] == 0) value[i] = 1;
    else if (order == 2) value[i] = sum[i];
    else value[i] = topCount[i] >= 2 ? top[i] + 1 : top[i];
    if (!s.Continues(i)) continue;
    const int64_t d = s.flow.down[i];
    sum[d] += value[i];
    // A higher inflow restarts the count at 1, so ties with a lower order no longer matter.
    if (value[i] > top[d]) top[d] = value[i], topCount[d] = 1;
    else if (value[i] == top[d]) ++topCount[d];
  }
  const OutType t{PixelType::S32, std::nullopt};
  WriteWhole(s.flow.grid(), t, value, out, options);
  return ResultOf(t);
}


void StreamPolylines(const Operand& stream, const Operand& direction, bool simplify, const std::string& path,
                     const RunOptions& options) {
  NewVectorFile file(path, "polyline");
  StreamNet s = ReadStreams(stream, direction, options);
  // The band is read again for its values, since ReadStreams keeps only a yes or no per cell.
  WholeBand values = ReadWhole(stream, options);
  const std::vector<double> link = LinkNumbers(s);
  const Grid& g = s.flow.grid();
  OGRSpatialReference srs;
  const bool hasSrs = !g.wkt.empty() && srs.importFromWkt(g.wkt.c_str()) == OGRERR_NONE;
  // The vertices are written as x, then y. Without this setting GDAL may follow the reference
  // system's own axis order, which is latitude first for many geographic systems.
  if (hasSrs) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), hasSrs ? &srs : nullptr, wkbLineString, nullptr);
  if (!layer) throw OpError(E_FAIL, std::string("The polyline layer cannot be made: ") + CPLGetLastErrorMsg());
  for (const char* name : {"arcid", "grid_code", "from_node", "to_node"}) {
    OGRFieldDefn field(name, OFTInteger);
    if (layer->CreateField(&field) != OGRERR_NONE) throw OpError(E_FAIL, std::string("Cannot add the field ") + name);
  }
  const size_t n = s.flow.Cells();
  // Nodes: each link's first cell, and the last cell of a link whose flow
  // leaves the streams; numbered in the order they are met.
  std::unordered_map<int64_t, int32_t> nodes;
  auto node = [&](int64_t cell) {
    // Keyed by cell, so a junction gets one number whether it is met as the end of one link or the
    // start of the next.
    return nodes.try_emplace(cell, static_cast<int32_t>(nodes.size() + 1)).first->second;
  };
  auto centre = [&](int64_t i, double* x, double* y) {
    const double c = static_cast<double>(i % g.cols) + 0.5, r = static_cast<double>(i / g.cols) + 0.5;
    *x = g.geotransform[0] + c * g.geotransform[1] + r * g.geotransform[2];
    *y = g.geotransform[3] + c * g.geotransform[4] + r * g.geotransform[5];
  };
  for (size_t head = 0; head < n; ++head) {
    // These are the same heads that LinkNumbers counts in the same scan order, so arcid matches
    // the StreamLinks raster.
    if (!s.stream[head] || s.upstream[head] == 1) continue;
    std::vector<int64_t> cells{static_cast<int64_t>(head)};
    int64_t i = static_cast<int64_t>(head);
    while (s.Continues(i)) {
      i = s.flow.down[i];
      cells.push_back(i);
      // The next link's first cell is included before stopping, so that the lines meet at the
      // junction without a gap.
      if (s.upstream[i] != 1) break;  // the next link's first cell
    }
    const int64_t last = cells.back();
    OGRLineString line;
    // When simplifying, a vertex goes if the direction into it equals the direction out of it; the
    // first and last cells always stay, keeping the ends on their nodes.
    for (size_t k = 0; k < cells.size(); ++k) {
      // A vertex where the line keeps its direction adds nothing.
      if (simplify && k > 0 && k + 1 < cells.size() && s.flow.dir.values[cells[k - 1]] == s.flow.dir.values[cells[k]])
        continue;
      double x, y;
      centre(cells[k], &x, &y);
      line.addPoint(x, y);
    }
    // This happens where a source or a junction is also the last stream cell. The point is
    // repeated because a line needs two.
    if (line.getNumPoints() == 1) line.addPoint(line.getX(0), line.getY(0));  // a one-cell link
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField("arcid", static_cast<int>(link[head]));
    // The value comes from the link's first cell and is rounded to a whole number to fit the
    // integer field.
    feature.SetField("grid_code", static_cast<int>(std::lround(values.values[head])));
    feature.SetField("from_node", node(static_cast<int64_t>(head)));
    feature.SetField("to_node", node(last));
    feature.SetGeometry(&line);
    file.Write(layer, &feature);
    CheckCancel(options);
  }
  // Reached only after all links are written; an error or a cancelled run leaves the function
  // before it.
  file.Keep();
}

}  // namespace quor::raster
