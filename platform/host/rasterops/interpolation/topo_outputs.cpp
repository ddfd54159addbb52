// Topo to raster's optional feature outputs, from the data and the
// surface it fitted.
#include "platform/host/data/drivers.h"
#include "platform/host/rasterops/interpolation/topo_outputs.h"

#include "platform/host/data/spatial_reference.h"
#include "platform/host/rasterops/vector_output.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>

namespace quor::raster {

namespace {

// Cells are numbered row by row from the top left: with 10 columns, cell 23 is column 3 of row 2.
void CentreOf(const DensityGrid& g, int64_t cell, double* x, double* y) {
  *x = g.CenterX(static_cast<int32_t>(cell % g.cols));
  *y = g.CenterY(static_cast<int32_t>(cell / g.cols));
}

}  // namespace

// Works in three passes: the flood finds water levels and depressions, the second pass picks one
// downstream cell for each cell, and the third adds up cell counts along those links. An empty
// outlets means none are given; otherwise it is indexed like cells. NaN cells take no part and
// keep down -1 and upstream 0.
TopoDrainage DrainageOf(const std::vector<double>& cells, int32_t cols, int32_t rows,
                        const std::vector<uint8_t>& outlets) {
  // A priority flood by water level from the outlets: a cell reached below
  // the level of the cell it is reached from lies in a closed depression,
  // which the first such cell from dry land opens.
  const size_t n = cells.size();
  TopoDrainage d;
  d.down.assign(n, -1);
  d.upstream.assign(n, 0);
  // parent is the cell the flood came from, -1 for a starting cell; depression is an index into
  // d.sinks, -1 on dry land.
  std::vector<int64_t> parent(n, -1), depression(n, -1);
  std::vector<double> level(n, 0);
  std::vector<uint8_t> seen(n, 0);
  using Entry = std::pair<double, size_t>;
  // std::greater turns the queue into a lowest-first one. Equal levels come out by cell number, so
  // the same grid floods in the same order each time.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  auto bad = [&](int64_t r, int64_t c) {
    return r < 0 || c < 0 || r >= rows || c >= cols || std::isnan(cells[static_cast<size_t>(r * cols + c)]);
  };
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r * cols + c);
      if (std::isnan(cells[i])) continue;
      // Besides the given outlets, a cell on the grid's edge or touching NoData, even diagonally,
      // lets water out and starts the flood at its own height.
      bool outlet = !outlets.empty() && outlets[i];
      for (int dr = -1; dr <= 1 && !outlet; ++dr)
        for (int dc = -1; dc <= 1 && !outlet; ++dc)
          if (dr || dc) outlet = bad(r + dr, c + dc);
      if (outlet) seen[i] = 1, level[i] = cells[i], open.push({cells[i], i});
    }
  std::vector<double> spill;
  while (!open.empty()) {
    const size_t i = open.top().second;
    open.pop();
    const int64_t r = static_cast<int64_t>(i) / cols, c = static_cast<int64_t>(i) % cols;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if ((!dr && !dc) || bad(r + dr, c + dc)) continue;
        const size_t k = static_cast<size_t>((r + dr) * cols + c + dc);
        if (seen[k]) continue;
        // Marked when queued rather than when taken out, so a cell enters the queue once and keeps
        // its first parent.
        seen[k] = 1;
        parent[k] = static_cast<int64_t>(i);
        // Water cannot stand lower than the cell it must leave through. A cell of height 5 reached
        // from level 8 gets level 8 and counts as sunk; a neighbour of height 9 reached from it
        // gets level 9 and is dry land again.
        level[k] = std::max(cells[k], level[i]);
        if (cells[k] < level[k]) {
          // A sunk cell reached from another sunk cell shares its sink. One reached from dry land
          // adds a sink and records in spill, at the same index, the level it was reached from.
          int64_t id = depression[i];
          if (id < 0) {
            id = static_cast<int64_t>(d.sinks.size());
            d.sinks.push_back({k, cells[k], 0});
            spill.push_back(level[i]);
          }
          depression[k] = id;
          TopoDrainage::Sink& s = d.sinks[static_cast<size_t>(id)];
          if (cells[k] < s.bottom) s.cell = k, s.bottom = cells[k];
        }
        open.push({level[k], k});
      }
  }
  // Must wait for the flood to end, since bottom can fall with each cell that joins. A spill level
  // of 8 over a bottom of 5 gives a depth of 3.
  for (size_t s = 0; s < d.sinks.size(); ++s) d.sinks[s].depth = spill[s] - d.sinks[s].bottom;

  // Down the steepest drop when there is one; else, on dry land, the way
  // the flood came, which is level; a depression's floor ends its flow.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r * cols + c);
      if (std::isnan(cells[i])) continue;
      double steepest = 0;
      int64_t best = -1;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          if ((!dr && !dc) || bad(r + dr, c + dc)) continue;
          const int64_t k = (r + dr) * cols + c + dc;
          // Diagonal neighbours are √2 cells away, so a diagonal drop of 3 counts as about 2.12
          // and loses to a straight drop of 2.5.
          const double slope = (cells[i] - cells[static_cast<size_t>(k)]) / std::hypot(dr, dc);
          if (slope > steepest) steepest = slope, best = k;
        }
      // Each step goes either strictly down or, on level ground, to a cell the flood reached
      // earlier, so the links never form a loop. The count below depends on that: cells in a loop
      // would never become ready.
      if (best < 0 && depression[i] < 0 && parent[i] >= 0 && cells[static_cast<size_t>(parent[i])] <= cells[i])
        best = parent[i];
      d.down[i] = best;
    }

  // What drains through each cell: upstream ends first.
  std::vector<int32_t> into(n, 0);
  // into counts the direct feeders still to be added up; a cell is ready once it falls to zero.
  for (size_t i = 0; i < n; ++i)
    if (d.down[i] >= 0) ++into[static_cast<size_t>(d.down[i])];
  std::vector<size_t> ready;
  for (size_t i = 0; i < n; ++i)
    if (!std::isnan(cells[i]) && into[i] == 0) ready.push_back(i);
  while (!ready.empty()) {
    const size_t i = ready.back();
    ready.pop_back();
    // A cell counts itself, and does so only after all its feeders have added theirs, so its total
    // is final when passed on. Three cells in a row get 1, 2 and 3.
    d.upstream[i] += 1;
    if (d.down[i] < 0) continue;
    const size_t k = static_cast<size_t>(d.down[i]);
    d.upstream[k] += d.upstream[i];
    if (--into[k] == 0) ready.push_back(k);
  }
  return d;
}

// Cuts the drainage into links that run from a source or junction to the next junction or the end
// of flow. Since upstream grows with each step down, every cell below a stream cell is a stream
// cell too, and a walk never leaves the network. The threshold must be at least 1, or NoData
// cells, whose count is 0, would pass as streams.
std::vector<TopoStreamLine> StreamLinesOf(const TopoDrainage& d, const DensityGrid& g, int64_t threshold) {
  const size_t n = d.down.size();
  std::vector<uint8_t> stream(n, 0);
  for (size_t i = 0; i < n; ++i) stream[i] = d.upstream[i] >= threshold;
  // Counts only stream cells that drain in: 0 marks a source, 1 the middle of a link, 2 or more a
  // junction.
  std::vector<int32_t> feeders(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (stream[i] && d.down[i] >= 0) ++feeders[static_cast<size_t>(d.down[i])];
  // Nodes, numbered in the order they are met.
  std::map<int64_t, int32_t> nodes;
  // A cell already met keeps its number; a new one gets the next, starting at 1. This is how links
  // that share a junction come to share a node.
  auto node = [&](int64_t cell) { return nodes.try_emplace(cell, static_cast<int32_t>(nodes.size() + 1)).first->second; };
  std::vector<TopoStreamLine> lines;
  for (size_t head = 0; head < n; ++head) {
    // A link starts at a source and below each junction.
    if (!stream[head] || feeders[head] == 1) continue;
    std::vector<int64_t> cells{static_cast<int64_t>(head)};
    int64_t at = static_cast<int64_t>(head);
    while (d.down[static_cast<size_t>(at)] >= 0) {
      at = d.down[static_cast<size_t>(at)];
      cells.push_back(at);
      // The junction cell is added before the walk stops, so it ends this line and also begins the
      // one below, leaving no gap between them.
      if (feeders[static_cast<size_t>(at)] != 1) break;  // the next link's first cell
    }
    if (cells.size() < 2) continue;  // a source that drains nowhere
    TopoStreamLine line;
    for (int64_t cell : cells) {
      double x, y;
      CentreOf(g, cell, &x, &y);
      line.xy.push_back(x), line.xy.push_back(y);
    }
    line.arc = static_cast<int32_t>(lines.size() + 1);
    line.fromNode = node(cells.front());
    line.toNode = node(cells.back());
    // Taken at the last cell, so for a link that ends at a junction the figure includes what the
    // other links bring there.
    line.drainage = d.upstream[static_cast<size_t>(cells.back())];
    lines.push_back(std::move(line));
  }
  return lines;
}

// Bilinear between the four nearest cell centres. The half cell shifts the origin to the first
// centre: with left 0 and cell 10, x = 20 gives fx = 1.5, midway between the centres at 15 and 25.
// The clamp makes points in the outer half cell, or beyond the grid, take values from the edge
// centres.
double SurfaceAt(const std::vector<double>& cells, const DensityGrid& g, double x, double y) {
  const double fx = std::clamp((x - g.left) / g.cell - 0.5, 0.0, g.cols - 1.0);
  const double fy = std::clamp((g.top - y) / g.cell - 0.5, 0.0, g.rows - 1.0);
  // Stops one short of the last column so that c0 + 1 still exists; on the last centre tx is then
  // 1. In a grid of one column c0 and c1 are both 0.
  const int64_t c0 = std::min<int64_t>(static_cast<int64_t>(fx), std::max(0, g.cols - 2));
  const int64_t r0 = std::min<int64_t>(static_cast<int64_t>(fy), std::max(0, g.rows - 2));
  const int64_t c1 = std::min<int64_t>(c0 + 1, g.cols - 1), r1 = std::min<int64_t>(r0 + 1, g.rows - 1);
  const double tx = fx - static_cast<double>(c0), ty = fy - static_cast<double>(r0);
  auto at = [&](int64_t r, int64_t c) { return cells[static_cast<size_t>(r * g.cols + c)]; };
  const double v = (1 - ty) * ((1 - tx) * at(r0, c0) + tx * at(r0, c1)) + ty * ((1 - tx) * at(r1, c0) + tx * at(r1, c1));
  // A NaN among the four centres makes v NaN even where its weight is 0, so this test catches all
  // such cases. The cell's own value returned below may itself be NaN, which callers must expect.
  if (!std::isnan(v)) return v;
  // Beside NoData: the cell the point lies in.
  return at(std::clamp<int64_t>(static_cast<int64_t>(std::floor((g.top - y) / g.cell)), 0, g.rows - 1),
            std::clamp<int64_t>(static_cast<int64_t>(std::floor((x - g.left) / g.cell)), 0, g.cols - 1));
}

std::vector<TopoResidual> ResidualsOf(const std::vector<InterpPoint>& points, const std::vector<double>& cells,
                                      const DensityGrid& g) {
  std::vector<TopoResidual> out;
  const double right = g.left + g.cols * g.cell, bottom = g.top - g.rows * g.cell;
  for (const InterpPoint& p : points) {
    // Written as a negated test so that a NaN coordinate is rejected as well. Points exactly on
    // the grid's edge are kept.
    if (!(p.x >= g.left && p.x <= right && p.y <= g.top && p.y >= bottom) || !std::isfinite(p.z)) continue;
    const double v = SurfaceAt(cells, g, p.x, p.y);
    if (!std::isnan(v)) out.push_back({p.x, p.y, p.z, v});
  }
  return out;
}

// Streams are checked for steps that climb along the line, cliffs for links whose right side is
// higher than their left. Both therefore depend on the direction in which the line is drawn.
std::vector<TopoErrorPoint> StreamAndCliffErrors(const TopoData& data, const std::vector<double>& cells,
                                                 const DensityGrid& g) {
  std::vector<TopoErrorPoint> out;
  for (const DensityLine& line : data.streams) {
    const std::vector<int64_t> path = CellsAlong(line, g, cells);
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      const double climb = cells[static_cast<size_t>(path[k + 1])] - cells[static_cast<size_t>(path[k])];
      // Drops level and falling steps, and also a NaN climb from a NoData cell. What remains is
      // placed at the centre of the higher cell.
      if (!(climb > 0)) continue;
      TopoErrorPoint e;
      CentreOf(g, path[k + 1], &e.x, &e.y);
      e.kind = "STREAM";
      e.error = climb;
      out.push_back(e);
    }
  }
  // Each link between neighbouring centres that a cliff segment crosses.
  const int64_t cols = g.cols, rows = g.rows;
  for (const DensityLine& line : data.cliffs) {
    // Links already handled for this line, so one crossed by two segments, as at a shared vertex,
    // gives at most one point. It starts afresh for each cliff line.
    std::set<std::pair<int64_t, int64_t>> met;
    for (size_t i = 0; i + 3 < line.xy.size(); i += 2) {
      const double px = line.xy[i], py = line.xy[i + 1], qx = line.xy[i + 2], qy = line.xy[i + 3];
      // The block of cells whose links the segment could cross, cut to the grid. With left 0 and
      // cell 10, a segment from x = 22 to 28 gives columns 0 to 3. Where the segment lies wholly
      // off the grid, the lower bound passes the upper one and the loops do not run.
      const double c0 = std::max(0.0, std::floor((std::min(px, qx) - g.left) / g.cell - 0.5) - 1);
      const double c1 = std::min(cols - 1.0, std::ceil((std::max(px, qx) - g.left) / g.cell - 0.5));
      const double r0 = std::max(0.0, std::floor((g.top - std::max(py, qy)) / g.cell - 0.5) - 1);
      const double r1 = std::min(rows - 1.0, std::ceil((g.top - std::min(py, qy)) / g.cell - 0.5));
      for (double r = r0; r <= r1; ++r)
        for (double c = c0; c <= c1; ++c) {
          const int64_t a = static_cast<int64_t>(r) * cols + static_cast<int64_t>(c);
          // Only the right and lower neighbours are tried, so each link is met from one end; -1
          // stands for no neighbour in the last column or row.
          for (const int64_t b : {c + 1 < cols ? a + 1 : -1, r + 1 < rows ? a + cols : -1}) {
            if (b < 0 || met.count({a, b})) continue;
            double ax, ay, bx, by;
            CentreOf(g, a, &ax, &ay);
            CentreOf(g, b, &bx, &by);
            if (!SegmentsMeet(px, py, qx, qy, ax, ay, bx, by)) continue;
            const double za = cells[static_cast<size_t>(a)], zb = cells[static_cast<size_t>(b)];
            if (std::isnan(za) || std::isnan(zb)) continue;
            met.insert({a, b});
            // Which centre lies left of the segment as drawn.
            const double side = (qx - px) * (ay - py) - (qy - py) * (ax - px);
            if (side == 0) continue;
            // side is a cross product, positive when a lies left of the segment. For a segment
            // from (0, 0) to (0, 10) and a at (-5, 5) it is 50, so a is left and b right; heights
            // of 100 at a and 104 at b give an error of 4.
            const double wrong = side > 0 ? zb - za : za - zb;  // right above left
            if (!(wrong > 0)) continue;
            // Placed midway between the two centres, with the height difference as the error.
            out.push_back({(ax + bx) / 2, (ay + by) / 2, "CLIFF", wrong});
          }
        }
    }
  }
  return out;
}

// Compares the surface along each contour with the contour's height, held in weight, and reports
// misses of more than half the contour interval, at most one for each cell a line passes.
std::vector<TopoErrorPoint> ContourErrors(const TopoData& data, const std::vector<double>& cells,
                                          const DensityGrid& g) {
  std::vector<double> heights;
  for (const DensityLine& l : data.contours)
    if (std::isfinite(l.weight)) heights.push_back(l.weight);
  std::sort(heights.begin(), heights.end());
  double interval = INFINITY;
  // The interval is the smallest gap between two different heights; repeated heights are passed
  // over. Heights 10, 20, 20 and 25 give 5, so a miss must exceed 2.5.
  for (size_t i = 0; i + 1 < heights.size(); ++i)
    if (heights[i + 1] > heights[i]) interval = std::min(interval, heights[i + 1] - heights[i]);
  std::vector<TopoErrorPoint> out;
  // With fewer than two different heights there is no interval to judge by, and the result is
  // empty.
  if (!std::isfinite(interval)) return out;
  const double right = g.left + g.cols * g.cell, bottom = g.top - g.rows * g.cell;
  for (const DensityLine& line : data.contours) {
    // The worst miss in each cell the line passes, sampled every half cell.
    std::map<int64_t, TopoErrorPoint> worst;
    const size_t n = line.xy.size() / 2;
    for (size_t i = 0; i + 1 < n; ++i) {
      const double x0 = line.xy[2 * i], y0 = line.xy[2 * i + 1], x1 = line.xy[2 * i + 2], y1 = line.xy[2 * i + 3];
      // At least one part, so a segment of no length does not divide by zero, and at most 1e7,
      // which bounds the work on a very long one. A length of 100 with cell 10 gives 20 parts.
      const double parts = std::min(std::max(1.0, std::ceil(std::hypot(x1 - x0, y1 - y0) / (g.cell / 2))), 1e7);
      for (double j = 0; j <= parts; ++j) {
        const double x = x0 + j / parts * (x1 - x0), y = y0 + j / parts * (y1 - y0);
        // The right and bottom edges are excluded here, unlike in ResidualsOf, because a point on
        // them would be numbered one column or row past the grid below.
        if (!(x >= g.left && x < right && y <= g.top && y > bottom)) continue;
        const double v = SurfaceAt(cells, g, x, y), miss = v - line.weight;
        // The negated form also passes over a NaN miss, from NoData or from a contour without a
        // finite height.
        if (!(std::fabs(miss) > interval / 2)) continue;
        const int64_t cell = static_cast<int64_t>((g.top - y) / g.cell) * g.cols + static_cast<int64_t>((x - g.left) / g.cell);
        // The first miss in a cell is taken as it is, later ones only when larger. error holds the
        // size and kind the direction: ABOVE means the surface is higher than the contour.
        auto [it, added] = worst.try_emplace(cell);
        if (added || std::fabs(miss) > it->second.error) it->second = {x, y, miss > 0 ? "ABOVE" : "BELOW", std::fabs(miss)};
      }
    }
    // The map yields points in cell order, not in order along the line. A cell crossed by two
    // contours can give a point for each.
    for (auto& [cell, e] : worst) out.push_back(e);
  }
  return out;
}

}  // namespace quor::raster

// The output files, through the host's one feature writer.
namespace quor::raster {

// One cell in a hundred, but at least 2: a 500 by 400 grid gives 2000, while a 10 by 10 grid would
// give 1 and is raised to 2. Widening before the product keeps large grids from overflowing 32
// bits.
int64_t StreamThreshold(const DensityGrid& g) {
  return std::max<int64_t>(2, int64_t{g.cols} * int64_t{g.rows} / 100);
}

namespace {

struct Field {
  const char* name;
  OGRFieldType type;
};

OGRLayer* MakeLayer(NewVectorFile& file, ISpatialReference* sr, OGRwkbGeometryType type,
                    std::initializer_list<Field> fields, const std::string& what) {
  std::unique_ptr<OGRSpatialReference> srs;
  // A clone owned here is passed on, so the caller's reference object is left alone. With no sr,
  // or none behind it, srs stays null and the layer is made without a reference.
  if (const OGRSpatialReference* given = sr ? data::OgrOf(sr) : nullptr) srs.reset(given->Clone());
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), srs.get(), type, nullptr);
  if (!layer) throw OpError(E_FAIL, "The " + what + " layer cannot be made: " + CPLGetLastErrorMsg());
  for (const Field& f : fields) {
    OGRFieldDefn d(f.name, f.type);
    file.AddField(layer, &d, "the " + what);
  }
  return layer;
}

void AddPoint(NewVectorFile& file, OGRLayer* layer, OGRFeature& feature, double x, double y) {
  OGRPoint point(x, y);
  // SetGeometry copies the point, so a local one will do.
  feature.SetGeometry(&point);
  file.Write(layer, &feature);
}

}  // namespace

// paths, kWhat and files share one index: 0 streams, 1 sinks, 2 residuals, 3 stream and cliff
// errors, 4 contour errors. An empty path means that output is not wanted and its work is skipped.
void WriteTopoFeatures(const TopoFeaturePaths& paths, const TopoData& data, const TopoResult& result,
                       const DensityGrid& g, ISpatialReference* sr) {
  static const char* const kWhat[5] = {"stream polyline features", "remaining sink point features",
                                       "residual point features", "stream and cliff error point features",
                                       "contour error point features"};
  // One after another: outputs that are layers of one package take their
  // turns with it.
  std::array<std::unique_ptr<NewVectorFile>, 5> files;
  // Returns the slot itself, which is still null for an empty path; that is what the tests on f
  // below rely on.
  auto open = [&](size_t k) -> std::unique_ptr<NewVectorFile>& {
    if (!paths[k].empty()) files[k] = std::make_unique<NewVectorFile>(paths[k], kWhat[k]);
    return files[k];
  };
  // Called only after an output's last feature is written, so an exception on the way leaves that
  // file without Keep. The reset lets go of it before the next output is opened.
  auto keep = [&](size_t k) {
    if (files[k]) files[k]->Keep(), files[k].reset();
  };
  std::optional<TopoDrainage> drainage;
  // Streams and sinks share one flood, run only if either is wanted. Both blocks dereference
  // drainage unchecked and rely on this condition matching their own paths.
  if (!paths[0].empty() || !paths[1].empty()) drainage = DrainageOf(result.cells, g.cols, g.rows, result.water);
  if (auto& f = open(0)) {
    OGRLayer* layer = MakeLayer(*f, sr, wkbLineString,
                                {{"arcid", OFTInteger}, {"from_node", OFTInteger}, {"to_node", OFTInteger},
                                 {"drainage", OFTInteger64}},
                                kWhat[0]);
    for (const TopoStreamLine& s : StreamLinesOf(*drainage, g, StreamThreshold(g))) {
      OGRFeature feature(layer->GetLayerDefn());
      feature.SetField("arcid", s.arc);
      feature.SetField("from_node", s.fromNode);
      feature.SetField("to_node", s.toNode);
      // The cast selects the 64-bit overload of SetField, to match the OFTInteger64 field.
      feature.SetField("drainage", static_cast<GIntBig>(s.drainage));
      OGRLineString line;
      for (size_t i = 0; i + 1 < s.xy.size(); i += 2) line.addPoint(s.xy[i], s.xy[i + 1]);
      feature.SetGeometry(&line);
      f->Write(layer, &feature);
    }
    keep(0);
  }
  if (auto& f = open(1)) {
    OGRLayer* layer = MakeLayer(*f, sr, wkbPoint,
                                {{"sink_id", OFTInteger}, {"elevation", OFTReal}, {"depth", OFTReal}}, kWhat[1]);
    int32_t id = 0;
    for (const TopoDrainage::Sink& s : drainage->sinks) {
      OGRFeature feature(layer->GetLayerDefn());
      // Numbered from 1, in the order the flood found the sinks.
      feature.SetField("sink_id", ++id);
      feature.SetField("elevation", s.bottom);
      feature.SetField("depth", s.depth);
      AddPoint(*f, layer, feature, g.CenterX(static_cast<int32_t>(s.cell % static_cast<size_t>(g.cols))),
               g.CenterY(static_cast<int32_t>(s.cell / static_cast<size_t>(g.cols))));
    }
    keep(1);
  }
  if (auto& f = open(2)) {
    OGRLayer* layer = MakeLayer(*f, sr, wkbPoint,
                                {{"elevation", OFTReal}, {"surface", OFTReal}, {"residual", OFTReal}}, kWhat[2]);
    for (const TopoResidual& r : ResidualsOf(data.points, result.cells, g)) {
      OGRFeature feature(layer->GetLayerDefn());
      feature.SetField("elevation", r.z);
      feature.SetField("surface", r.surface);
      // Positive where the surface passes below the data point: a point at 105 over a surface of
      // 103 gives 2.
      feature.SetField("residual", r.z - r.surface);
      AddPoint(*f, layer, feature, r.x, r.y);
    }
    keep(2);
  }
  // The two error outputs have the same fields and differ only in which function supplies the
  // points.
  for (size_t k : {size_t{3}, size_t{4}}) {
    auto& f = open(k);
    if (!f) continue;
    OGRLayer* layer = MakeLayer(*f, sr, wkbPoint, {{"kind", OFTString}, {"error", OFTReal}}, kWhat[k]);
    for (const TopoErrorPoint& e : k == 3 ? StreamAndCliffErrors(data, result.cells, g)
                                          : ContourErrors(data, result.cells, g)) {
      OGRFeature feature(layer->GetLayerDefn());
      feature.SetField("kind", e.kind.c_str());
      feature.SetField("error", e.error);
      AddPoint(*f, layer, feature, e.x, e.y);
    }
    keep(k);
  }
}

}  // namespace quor::raster
