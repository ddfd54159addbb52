/*
 * Measures the zones of an integer raster through separate passes that share no state between
 * calls. ZoneShapes and CrossCounts scan block by block, each worker filling a map of its own, and
 * merge the maps once the scan has returned. ZoneShapes also keeps the outer rows of each block,
 * from which it finds the edges that lie between two blocks. ZoneThickness needs distances across
 * a whole zone, so it reads the full band at once and runs a distance transform over each zone's
 * bounding box.
 */
#include "platform/tessel/zonal_geometry.h"

#include "platform/host/rasterops/distance/distance.h"
#include "platform/host/rasterops/progress.h"
#include "platform/host/rasterops/whole_band.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace Zu {

using quor::raster::BlockWindow;
using quor::raster::InputBlock;
using quor::raster::Operand;
using quor::raster::OpError;

namespace {

// Stands for NoData when zones are compared, so an edge against NoData needs no separate test. It
// is the lowest int64_t, so zone numbers have to lie above it.
constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

// Cell values are later cast to int64_t and used as map keys. The cast would put 1.2 and 1.7 both
// into zone 1, so floating-point rasters are refused before the scan.
void RequireIntegers(const Operand& op, const char* what) {
  if (quor::raster::IsFloat(quor::raster::DescribeInput(op).type))
    throw OpError(E_INVALIDARG, std::string("The ") + what + " raster must hold integers.");
}

// The first and last rows of a block, kept to join it to its neighbours.
struct BorderRows {
  // row0 counts from the top of the raster, so row0 + rows is the row where the next block has to
  // start.
  int32_t row0 = 0, rows = 0;
  std::vector<int64_t> firstZone, lastZone;
  std::vector<double> firstWeight, lastWeight;  // NaN where none
};

// v == v is false for NaN, so a missing weight leaves the minimum alone, and m stays empty until a
// real number arrives.
void Lower(std::optional<double>& m, double v) {
  if (v == v && (!m || v < *m)) m = v;
}

}  // namespace

std::map<int64_t, ZoneShape> ZoneShapes(const Operand& zones, const std::optional<Operand>& weights,
                                        const quor::raster::RunOptions& options) {
  RequireIntegers(zones, "zone");
  std::vector<Operand> inputs{zones};
  if (weights) inputs.push_back(*weights);
  const quor::raster::Grid grid = quor::raster::ResolveGrid(inputs, options);
  const int workers = std::max(1, quor::raster::WorkerCount(grid, options, inputs.size()));
  // Indexed by worker number, so cells are counted without a lock. Only borders is shared between
  // workers and needs the mutex.
  std::vector<std::map<int64_t, ZoneShape>> parts(static_cast<size_t>(workers));
  std::vector<BorderRows> borders;
  std::mutex bordersLock;
  const auto& gt = grid.geotransform;
  const bool weighted = weights.has_value();

  quor::raster::ScanBlocks(
      inputs,
      [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
        auto& shapes = parts[static_cast<size_t>(worker)];
        const int32_t cols = w.cols;
        auto zoneAt = [&](int32_t r, int32_t c) -> int64_t {
          const size_t i = static_cast<size_t>(r) * cols + c;
          return in[0].valid[i] ? static_cast<int64_t>(in[0].values[i]) : kNone;
        };
        auto weightAt = [&](int32_t r, int32_t c) -> double {
          const size_t i = static_cast<size_t>(r) * cols + c;
          return weighted && in[1].valid[i] ? in[1].values[i] : std::numeric_limits<double>::quiet_NaN();
        };
        for (int32_t r = 0; r < w.rows; ++r) {
          const int32_t row = w.row0 + r;
          for (int32_t c = 0; c < cols; ++c) {
            const int64_t z = zoneAt(r, c);
            if (z == kNone) continue;
            ZoneShape& s = shapes[z];
            ++s.cells;
            // Adding a half gives the centre of the cell. With gt[0] = 100, gt[1] = 10 and gt[2] =
            // 0, column 2 lies at x = 125. The column carries no block offset, so the pass relies
            // on blocks that span whole rows.
            const double x = c + 0.5, y = row + 0.5;
            s.sumX += gt[0] + x * gt[1] + y * gt[2];
            s.sumY += gt[3] + x * gt[4] + y * gt[5];
            bool boundary = false;
            // Each zone counts its own side, so an edge between two zones enters both totals. A
            // zone of one cell ends with 2 column edges and 2 row edges.
            if (c == 0 || zoneAt(r, c - 1) != z) ++s.columnEdges, boundary = true;
            if (c == cols - 1 || zoneAt(r, c + 1) != z) ++s.columnEdges, boundary = true;
            // Above and below within the block, or the raster's edge; the
            // rows beside other blocks are joined after the pass.
            if (r > 0 ? zoneAt(r - 1, c) != z : row == 0) ++s.rowEdges, boundary = true;
            // The last row of a block counts here only at the bottom of the raster. In a block of
            // rows 0 to 255 out of 512, row 255 is not row 511, so it waits for the join, which
            // compares it with row 256.
            if (r < w.rows - 1 ? zoneAt(r + 1, c) != z : row == grid.rows - 1) ++s.rowEdges, boundary = true;
            if (boundary && weighted) Lower(s.boundaryMin, weightAt(r, c));
          }
        }
        // A block one row high stores that row as both first and last, and so joins correctly on
        // both sides.
        BorderRows b;
        b.row0 = w.row0;
        b.rows = w.rows;
        for (int32_t c = 0; c < cols; ++c) {
          b.firstZone.push_back(zoneAt(0, c));
          b.lastZone.push_back(zoneAt(w.rows - 1, c));
          b.firstWeight.push_back(weightAt(0, c));
          b.lastWeight.push_back(weightAt(w.rows - 1, c));
        }
        std::lock_guard<std::mutex> lock(bordersLock);
        borders.push_back(std::move(b));
      },
      options);

  std::map<int64_t, ZoneShape> all;
  for (auto& part : parts)
    for (auto& [z, s] : part) {
      ZoneShape& t = all[z];
      t.cells += s.cells;
      t.rowEdges += s.rowEdges;
      t.columnEdges += s.columnEdges;
      t.sumX += s.sumX;
      t.sumY += s.sumY;
      if (s.boundaryMin) Lower(t.boundaryMin, *s.boundaryMin);
    }
  // Blocks are appended in the order the workers finish, so they are sorted before neighbours are
  // paired.
  std::sort(borders.begin(), borders.end(), [](const BorderRows& a, const BorderRows& b) { return a.row0 < b.row0; });
  for (size_t k = 1; k < borders.size(); ++k) {
    const BorderRows& above = borders[k - 1];
    const BorderRows& below = borders[k];
    // A gap or overlap would compare rows that do not touch and give wrong edge counts, so the
    // pass fails instead.
    if (above.row0 + above.rows != below.row0) throw OpError(E_FAIL, "The zone raster's blocks do not join.");
    for (size_t c = 0; c < above.lastZone.size(); ++c) {
      const int64_t a = above.lastZone[c], b = below.firstZone[c];
      if (a == b) continue;
      if (a != kNone) {
        // The zone already has an entry, because this cell was counted in the scan. Zone 5 above
        // zone 7 adds one row edge to each; zone 5 above NoData adds one to zone 5 alone.
        ++all[a].rowEdges;
        if (weighted) Lower(all[a].boundaryMin, above.lastWeight[c]);
      }
      if (b != kNone) {
        ++all[b].rowEdges;
        if (weighted) Lower(all[b].boundaryMin, below.firstWeight[c]);
      }
    }
  }
  return all;
}

std::map<int64_t, double> ZoneThickness(const Operand& zones, const quor::raster::RunOptions& options) {
  RequireIntegers(zones, "zone");
  const quor::raster::WholeBand band = quor::raster::ReadWhole(zones, options, {0, 2});
  const quor::raster::Grid& grid = band.grid;
  struct Box {
    int32_t c0, r0, c1, r1;
  };
  std::map<int64_t, Box> boxes;
  for (int32_t r = 0; r < grid.rows; ++r)
    for (int32_t c = 0; c < grid.cols; ++c) {
      const size_t i = band.At(c, r);
      if (!band.valid[i]) continue;
      // The first cell of a zone makes a box of just that cell and later cells stretch it.
      // Separate pieces of one zone share a box.
      auto [it, fresh] = boxes.try_emplace(static_cast<int64_t>(band.values[i]), Box{c, r, c, r});
      if (fresh) continue;
      Box& b = it->second;
      b.c0 = std::min(b.c0, c), b.c1 = std::max(b.c1, c);
      b.r0 = std::min(b.r0, r), b.r1 = std::max(b.r1, r);
    }
  quor::raster::DistanceGrid d;
  // gt[5] is negative in a north-up raster, hence the magnitudes. Writing the test as !(x > 0)
  // also refuses NaN.
  d.dx = std::abs(grid.geotransform[1]);
  d.dy = std::abs(grid.geotransform[5]);
  if (!(d.dx > 0) || !(d.dy > 0)) throw OpError(E_INVALIDARG, "The zone raster has no cell size.");
  quor::raster::Progress progress(options, {0, 2});
  std::map<int64_t, double> thickness;
  for (const auto& entry : boxes) {
    const int64_t zone = entry.first;
    const auto& b = entry.second;
    // The zone's box with a ring of cells around it: every ring cell is
    // not of the zone, and no cell beyond the ring is nearer to a zone cell
    // than the ring cell where the line to it leaves the box.
    d.cols = b.c1 - b.c0 + 3;
    d.rows = b.r1 - b.r0 + 3;
    std::vector<uint8_t> outside(d.Cells(), 1);
    auto inZone = [&](int32_t c, int32_t r) {
      // The ring of a zone at the raster's edge reaches past the grid; those cells count as
      // outside and must not be looked up in the band.
      if (c < 0 || r < 0 || c >= grid.cols || r >= grid.rows) return false;
      const size_t i = band.At(c, r);
      return band.valid[i] && static_cast<int64_t>(band.values[i]) == zone;
    };
    for (int32_t r = 0; r < d.rows; ++r)
      for (int32_t c = 0; c < d.cols; ++c)
        if (inZone(b.c0 - 1 + c, b.r0 - 1 + r)) outside[static_cast<size_t>(r) * d.cols + c] = 0;
    const auto cells = quor::raster::EuclideanTransform(d, outside, std::nullopt, [&] { progress.ThrowIfCancelled(); });
    // With square cells of 10, a zone of one cell gives 10, and a solid zone of 3 by 3 cells gives
    // 20, found at its middle cell.
    double deepest = 0.0;
    for (size_t i = 0; i < outside.size(); ++i)
      if (!outside[i]) deepest = std::max(deepest, cells.distance[i]);
    thickness[zone] = deepest;
  }
  return thickness;
}

std::map<std::pair<int64_t, int64_t>, int64_t> CrossCounts(const Operand& zones, const Operand& classes,
                                                           const quor::raster::RunOptions& options) {
  RequireIntegers(zones, "zone");
  RequireIntegers(classes, "class");
  const Operand inputs[] = {zones, classes};
  const int workers = std::max(1, quor::raster::WorkerCount(quor::raster::ResolveGrid(inputs, options), options, 2));
  std::vector<std::map<std::pair<int64_t, int64_t>, int64_t>> parts(static_cast<size_t>(workers));
  quor::raster::ScanBlocks(
      inputs,
      [&](int worker, const BlockWindow& w, std::span<const InputBlock> in) {
        auto& counts = parts[static_cast<size_t>(worker)];
        const size_t n = w.Count();
        for (size_t i = 0; i < n; ++i)
          if (in[0].valid[i] && in[1].valid[i])
            ++counts[{static_cast<int64_t>(in[0].values[i]), static_cast<int64_t>(in[1].values[i])}];
      },
      options);
  // The same pair can occur in the maps of several workers, so the counts are added up rather than
  // assigned.
  std::map<std::pair<int64_t, int64_t>, int64_t> all;
  for (auto& part : parts)
    for (auto& [k, n] : part) all[k] += n;
  return all;
}

}  // namespace Zu
