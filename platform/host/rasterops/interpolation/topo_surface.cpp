// Topo to raster's surface. Each grid of the chain minimises
//   sum_j w (B_j u - z_j)^2 + a2 (dxx^2 + 2 dxy^2 + dyy^2) + a1 (dx^2 + dy^2)
// over its cells u, where B_j is the bilinear position of data sample j
// among the four cells around it and the differences are those of the
// grid's cells. The weights are scaled by the height one cell spans on the
// mean slope, so the fit does not change with the grid's cell or the data's
// units. Each grid starts from the coarser one's surface and is solved by
// conjugate gradients, which the coarse start leaves little to do. A
// lake's cells are one unknown, so the land meets a flat lake; after the
// fit the lake is levelled at its spill height, which the land beside it
// then is close to.
#include "platform/host/rasterops/interpolation/topo_surface.h"

#include "platform/host/rasterops/types.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <thread>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The share of the height one cell spans that a sample may miss by for
// being off the cell centres, at a discretisation error factor of 1.
constexpr double kDiscretisationShare = 0.1;

// Threads that run one job together, each with its number, and wait for
// one another at its end. The jobs here do arithmetic only and never throw.
class Team {
 public:
  explicit Team(int32_t threads) : size_(std::max(1, threads)), start_(size_), end_(size_) {
    for (int32_t t = 1; t < size_; ++t) workers_.emplace_back([this, t] { Loop(t); });
  }
  ~Team() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& w : workers_) w.join();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  int32_t size() const { return size_; }
  void Run(const std::function<void(int32_t)>& job) {
    if (size_ == 1) return job(0);
    job_ = &job;
    start_.arrive_and_wait();
    job(0);
    end_.arrive_and_wait();
  }
  // body(i) for each i of [0, n), each once, on any thread.
  template <class Body>
  void Each(size_t n, Body&& body) {
    std::atomic<size_t> next{0};
    Run([&](int32_t) {
      for (size_t i; (i = next++) < n;) body(i);
    });
  }

 private:
  void Loop(int32_t t) {
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      (*job_)(t);
      end_.arrive_and_wait();
    }
  }
  int32_t size_;
  std::barrier<> start_, end_;
  const std::function<void(int32_t)>* job_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// Work is cut into pieces whose bounds do not depend on the thread count,
// and each piece's sums are added in one order, so the surface is the same
// whichever the count.
constexpr size_t kChunk = 4096;      // cells of one piece of a dot product
constexpr int32_t kBlockRows = 8;    // rows of one block of the penalty

struct Level {
  int32_t cols = 0, rows = 0;
  double left = 0, top = 0, cell = 1;
  size_t Size() const { return static_cast<size_t>(cols) * static_cast<size_t>(rows); }
};

struct Sample {
  double x, y, z;
};

// Where a sample sits: the four cells around it and their bilinear shares.
struct Support {
  std::array<size_t, 4> cell;
  std::array<double, 4> share;
};

bool SupportOf(const Level& l, double x, double y, Support* s) {
  const double fx = (x - l.left) / l.cell - 0.5, fy = (l.top - y) / l.cell - 0.5;
  if (!(fx >= -0.5 && fx <= l.cols - 0.5 && fy >= -0.5 && fy <= l.rows - 0.5)) return false;
  const int32_t c0 = std::clamp(static_cast<int32_t>(std::floor(fx)), 0, std::max(0, l.cols - 2));
  const int32_t r0 = std::clamp(static_cast<int32_t>(std::floor(fy)), 0, std::max(0, l.rows - 2));
  const int32_t c1 = std::min(c0 + 1, l.cols - 1), r1 = std::min(r0 + 1, l.rows - 1);
  // Beyond the outer centres the shares extrapolate, so a plane stays one.
  const double tx = c1 == c0 ? 0.0 : fx - c0;
  const double ty = r1 == r0 ? 0.0 : fy - r0;
  auto at = [&](int32_t r, int32_t c) { return static_cast<size_t>(r) * static_cast<size_t>(l.cols) + c; };
  s->cell = {at(r0, c0), at(r0, c1), at(r1, c0), at(r1, c1)};
  s->share = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  return true;
}

// What each cell of a grid is to the fit: kRight/kDown when a cliff parts
// it from its neighbour to the right/below, kOff outside the boundaries.
enum : uint8_t { kRight = 1, kDown = 2, kOff = 4 };

// For each cell, the index of the last polygon holding its centre, or -1.
std::vector<int32_t> LabelCells(const Level& l, const std::vector<TopoPolygon>& polygons) {
  std::vector<int32_t> label(l.Size(), -1);
  std::vector<double> xs;
  for (size_t k = 0; k < polygons.size(); ++k) {
    double ylo = INFINITY, yhi = -INFINITY;
    for (const auto& ring : polygons[k].rings)
      for (size_t i = 1; i < ring.size(); i += 2) ylo = std::min(ylo, ring[i]), yhi = std::max(yhi, ring[i]);
    const int32_t r0 = static_cast<int32_t>(std::clamp(std::floor((l.top - yhi) / l.cell - 0.5), 0.0, double(l.rows)));
    const int32_t r1 = static_cast<int32_t>(std::clamp(std::ceil((l.top - ylo) / l.cell - 0.5), -1.0, l.rows - 1.0));
    for (int32_t r = r0; r <= r1; ++r) {
      const double y = l.top - (r + 0.5) * l.cell;
      xs.clear();
      for (const auto& ring : polygons[k].rings) {
        const size_t n = ring.size() / 2;
        for (size_t i = 0; i < n; ++i) {
          const size_t j = (i + 1) % n;
          const double x0 = ring[2 * i], y0 = ring[2 * i + 1], x1 = ring[2 * j], y1 = ring[2 * j + 1];
          if ((y0 > y) != (y1 > y)) xs.push_back(x0 + (y - y0) / (y1 - y0) * (x1 - x0));
        }
      }
      std::sort(xs.begin(), xs.end());
      // Even-odd: the centres between each pair of crossings.
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        const double c0 = std::max(0.0, std::ceil((xs[i] - l.left) / l.cell - 0.5));
        const double c1 = std::min(double(l.cols), std::ceil((xs[i + 1] - l.left) / l.cell - 0.5));
        for (double c = c0; c < c1; ++c)
          label[static_cast<size_t>(r) * static_cast<size_t>(l.cols) + static_cast<size_t>(c)] = static_cast<int32_t>(k);
      }
    }
  }
  return label;
}

double Cross(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether segments pq and ab meet (touching counts).
bool Meet(double px, double py, double qx, double qy, double ax, double ay, double bx, double by) {
  const double d1 = Cross(px, py, qx, qy, ax, ay), d2 = Cross(px, py, qx, qy, bx, by);
  const double d3 = Cross(ax, ay, bx, by, px, py), d4 = Cross(ax, ay, bx, by, qx, qy);
  if (d1 == 0 && d2 == 0)  // in one line: they meet when their boxes do
    return std::max(std::min(px, qx), std::min(ax, bx)) <= std::min(std::max(px, qx), std::max(ax, bx)) &&
           std::max(std::min(py, qy), std::min(ay, by)) <= std::min(std::max(py, qy), std::max(ay, by));
  return d1 * d2 <= 0 && d3 * d4 <= 0;
}

// Marks the links between cell centres that a cliff line crosses.
void MarkCliffs(const Level& l, const std::vector<DensityLine>& cliffs, std::vector<uint8_t>& block) {
  for (const DensityLine& line : cliffs)
    for (size_t i = 0; i + 3 < line.xy.size(); i += 2) {
      // In cell units, the centres at whole numbers.
      const double px = (line.xy[i] - l.left) / l.cell - 0.5, py = (l.top - line.xy[i + 1]) / l.cell - 0.5;
      const double qx = (line.xy[i + 2] - l.left) / l.cell - 0.5, qy = (l.top - line.xy[i + 3]) / l.cell - 0.5;
      const double c0 = std::max(0.0, std::floor(std::min(px, qx)) - 1), c1 = std::min(l.cols - 1.0, std::ceil(std::max(px, qx)));
      const double r0 = std::max(0.0, std::floor(std::min(py, qy)) - 1), r1 = std::min(l.rows - 1.0, std::ceil(std::max(py, qy)));
      for (double r = r0; r <= r1; ++r)
        for (double c = c0; c <= c1; ++c) {
          uint8_t& b = block[static_cast<size_t>(r) * static_cast<size_t>(l.cols) + static_cast<size_t>(c)];
          if (c + 1 < l.cols && Meet(px, py, qx, qy, c, r, c + 1, r)) b |= kRight;
          if (r + 1 < l.rows && Meet(px, py, qx, qy, c, r, c, r + 1)) b |= kDown;
        }
    }
}

// Whether the 2 x 2 cells from (c, r) are all in the fit and no cliff
// parts them.
bool BoxClear(const Level& l, int64_t c, int64_t r, const std::vector<uint8_t>& block) {
  if (c < 0 || r < 0 || c + 1 >= l.cols || r + 1 >= l.rows) return false;
  const size_t i = static_cast<size_t>(r * l.cols + c), cols = static_cast<size_t>(l.cols);
  if ((block[i] | block[i + 1] | block[i + cols] | block[i + cols + 1]) & kOff) return false;
  return !(block[i] & (kRight | kDown)) && !(block[i + 1] & kDown) && !(block[i + cols] & kRight);
}

// A sample whose four cells a cliff or the boundary parts takes the next
// clear four that hold its nearest cell, their shares extrapolated (so a
// plane stays one); failing that its nearest cell alone, and it is dropped
// when that cell is off the fit.
bool SupportOf(const Level& l, double x, double y, Support* s, const std::vector<uint8_t>& block) {
  if (!SupportOf(l, x, y, s)) return false;
  if (block.empty()) return true;
  const auto& k = s->cell;
  const bool parted = (block[k[0]] | block[k[1]] | block[k[2]] | block[k[3]]) & kOff ||
                      (k[1] != k[0] && (block[k[0]] & kRight || block[k[2]] & kRight)) ||
                      (k[2] != k[0] && (block[k[0]] & kDown || block[k[1]] & kDown));
  if (!parted) return true;
  const double fx = (x - l.left) / l.cell - 0.5, fy = (l.top - y) / l.cell - 0.5;
  const int64_t c = std::clamp<int64_t>(std::llround(fx), 0, l.cols - 1);
  const int64_t r = std::clamp<int64_t>(std::llround(fy), 0, l.rows - 1);
  // The four boxes around the nearest cell, the one toward the sample first.
  const int64_t sx = fx >= static_cast<double>(c) ? 0 : -1, sy = fy >= static_cast<double>(r) ? 0 : -1;
  const int64_t order[4][2] = {{sx, sy}, {-1 - sx, sy}, {sx, -1 - sy}, {-1 - sx, -1 - sy}};
  for (const auto& o : order) {
    const int64_t c0 = c + o[0], r0 = r + o[1];
    if (!BoxClear(l, c0, r0, block)) continue;
    const double tx = fx - static_cast<double>(c0), ty = fy - static_cast<double>(r0);
    const size_t i = static_cast<size_t>(r0 * l.cols + c0), cols = static_cast<size_t>(l.cols);
    s->cell = {i, i + 1, i + cols, i + cols + 1};
    s->share = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    return true;
  }
  const size_t at = static_cast<size_t>(r * l.cols + c);
  if (block[at] & kOff) return false;
  s->cell = {at, at, at, at};
  s->share = {1, 0, 0, 0};
  return true;
}

// The samples of a grid: spot heights as they are, contours every half
// cell along their segments.
template <class Drop>
std::vector<Sample> SamplesFor(const TopoData& d, double cell, const TopoSettings& s, const Drop& drop) {
  std::vector<Sample> out;
  auto add = [&](double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    if (drop(x, y)) return;
    if (s.minimumZ && z < *s.minimumZ) return;
    if (s.maximumZ && z > *s.maximumZ) return;
    out.push_back({x, y, z});
  };
  for (const InterpPoint& p : d.points) add(p.x, p.y, p.z);
  const double step = cell / 2;
  for (const DensityLine& line : d.contours) {
    const size_t n = line.xy.size() / 2;
    if (n == 1) add(line.xy[0], line.xy[1], line.weight);
    for (size_t i = 0; i + 1 < n; ++i) {
      const double x0 = line.xy[2 * i], y0 = line.xy[2 * i + 1], x1 = line.xy[2 * i + 2], y1 = line.xy[2 * i + 3];
      const double length = std::hypot(x1 - x0, y1 - y0);
      if (!std::isfinite(length)) continue;
      const double parts = std::min(std::max(1.0, std::ceil(length / step)), 1e7);
      for (double j = 0; j < parts; ++j) {
        const double t = (j + 0.5) / parts;
        add(x0 + t * (x1 - x0), y0 + t * (y1 - y0), line.weight);
      }
    }
  }
  return out;
}

// The data's normal equations, gathered per 2x2 support.
struct DataBox {
  std::array<size_t, 4> cell;
  std::array<std::array<double, 4>, 4> m{};
  std::array<double, 4> v{};
};

// The penalty's parts: second and first differences, and the share of
// second differences given to the curvature along the slope, whose
// direction each cell takes from start.
struct Penalty {
  double second = 0, first = 0, profile = 0;
  const std::vector<uint8_t>* block = nullptr;  // empty or per cell
  const std::vector<double>* start = nullptr;
};

// The lakes of a grid, each one unknown of the fit: all its cells move
// together, so the land around is fitted against a flat lake. The first
// cell of each holds the lake's value wherever the solver sums per unknown.
struct LakeCells {
  std::vector<int32_t> of;                 // per cell its lake, or -1; empty when none
  std::vector<std::vector<size_t>> cells;  // each lake's cells in order
};

// Cells held (the sea) or off the fit belong to no lake.
LakeCells LakesOn(const Level& l, const std::vector<TopoPolygon>& lakes, const std::vector<uint8_t>& block,
                  const std::vector<uint8_t>& fixed) {
  LakeCells out;
  if (lakes.empty()) return out;
  const std::vector<int32_t> label = LabelCells(l, lakes);
  std::vector<int32_t> number(lakes.size(), -1);
  out.of.assign(l.Size(), -1);
  for (size_t i = 0; i < l.Size(); ++i) {
    const int32_t k = label[i];
    if (k < 0 || (!block.empty() && block[i] & kOff) || (!fixed.empty() && fixed[i])) continue;
    int32_t& n = number[static_cast<size_t>(k)];
    if (n < 0) {
      n = static_cast<int32_t>(out.cells.size());
      out.cells.emplace_back();
    }
    out.of[i] = n;
    out.cells[static_cast<size_t>(n)].push_back(i);
  }
  if (out.cells.empty()) out.of.clear();
  return out;
}

class System {
 public:
  System(const Level& l, const std::vector<Sample>& samples, double weight, const Penalty& penalty,
         const LakeCells& lakes)
      : l_(l), second_(penalty.second), first_(penalty.first) {
    if (penalty.block && !penalty.block->empty()) block_ = *penalty.block;
    if (penalty.profile > 0 && penalty.start) Directions(*penalty.start, penalty.profile);
    std::vector<int32_t> boxOf(l.Size(), -1);
    Support s;
    double zsum = 0;
    int64_t used = 0;
    for (const Sample& p : samples) {
      if (!SupportOf(l, p.x, p.y, &s, block_)) continue;
      int32_t& b = boxOf[s.cell[0]];
      if (b < 0 || boxes_[static_cast<size_t>(b)].cell != s.cell) {
        b = static_cast<int32_t>(boxes_.size());
        boxes_.push_back({});
        boxes_.back().cell = s.cell;
      }
      DataBox& box = boxes_[static_cast<size_t>(b)];
      for (int k = 0; k < 4; ++k) {
        box.v[k] += weight * s.share[k] * p.z;
        for (int m = 0; m < 4; ++m) box.m[k][m] += weight * s.share[k] * s.share[m];
      }
      zsum += p.z;
      ++used;
    }
    used_ = used;
    mean_ = used ? zsum / static_cast<double>(used) : 0.0;
    // The boxes by the block of their top row (a box reaches the row below).
    const size_t blocks = static_cast<size_t>((l.rows + kBlockRows - 1) / kBlockRows);
    auto blockOf = [&](const DataBox& b) { return b.cell[0] / static_cast<size_t>(l.cols) / kBlockRows; };
    std::stable_sort(boxes_.begin(), boxes_.end(),
                     [&](const DataBox& a, const DataBox& b) { return blockOf(a) < blockOf(b); });
    boxStart_.assign(blocks + 1, 0);
    for (const DataBox& b : boxes_) ++boxStart_[blockOf(b) + 1];
    for (size_t k = 0; k < blocks; ++k) boxStart_[k + 1] += boxStart_[k];
    // The diagonal per unknown: a lake's is that of the sum of its cells'
    // columns, so each term adds its coefficients on the lake's cells
    // before squaring.
    diag_.assign(l.Size(), 0.0);
    auto lakeOf = [&](size_t i) { return lakes.of.empty() ? -1 : lakes.of[i]; };
    auto unknown = [&](int32_t lake) { return lakes.cells[static_cast<size_t>(lake)].front(); };
    Terms([&](const size_t* k, const double* a, int n, double w) {
      for (int i = 0; i < n; ++i) {
        const int32_t lake = lakeOf(k[i]);
        if (lake < 0) {
          diag_[k[i]] += w * a[i] * a[i];
          continue;
        }
        bool met = false;
        for (int j = 0; j < i && !met; ++j) met = lakeOf(k[j]) == lake;
        if (met) continue;
        double sum = 0;
        for (int j = i; j < n; ++j)
          if (lakeOf(k[j]) == lake) sum += a[j];
        diag_[unknown(lake)] += w * sum * sum;
      }
    });
    for (const DataBox& b : boxes_)
      for (int k = 0; k < 4; ++k) {
        const int32_t lake = lakeOf(b.cell[k]);
        if (lake < 0) {
          diag_[b.cell[k]] += b.m[k][k];
          continue;
        }
        for (int m = 0; m < 4; ++m)
          if (lakeOf(b.cell[m]) == lake) diag_[unknown(lake)] += b.m[k][m];
      }
    // Only a grid of one cell has none; its scale does not matter.
    for (double& d : diag_)
      if (!(d > 0)) d = 1;
  }

  int64_t Used() const { return used_; }
  double Mean() const { return mean_; }

  // out = A u. Blocks of rows two apart write rows no other block of
  // their pass writes: the even blocks first, then the odd.
  void Apply(const std::vector<double>& u, std::vector<double>& out, Team& team) const {
    team.Each(out.size() / kChunk + 1, [&](size_t k) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), k * kChunk)),
                out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), (k + 1) * kChunk)), 0.0);
    });
    const size_t blocks = static_cast<size_t>((l_.rows + kBlockRows - 1) / kBlockRows);
    for (size_t pass = 0; pass < 2; ++pass)
      team.Each((blocks + 1 - pass) / 2, [&](size_t k) { ApplyBlock(2 * k + pass, u, out); });
  }
  void ApplyBlock(size_t block, const std::vector<double>& u, std::vector<double>& out) const {
    const int32_t from = static_cast<int32_t>(block) * kBlockRows, to = std::min(l_.rows, from + kBlockRows);
    Terms(
        [&](const size_t* k, const double* a, int n, double w) {
          double d = 0;
          for (int i = 0; i < n; ++i) d += a[i] * u[k[i]];
          d *= w;
          for (int i = 0; i < n; ++i) out[k[i]] += a[i] * d;
        },
        from, to);
    for (size_t b = boxStart_[block]; b < boxStart_[block + 1]; ++b) {
      const DataBox& box = boxes_[b];
      for (int k = 0; k < 4; ++k) {
        double s = 0;
        for (int m = 0; m < 4; ++m) s += box.m[k][m] * u[box.cell[m]];
        out[box.cell[k]] += s;
      }
    }
  }
  std::vector<double> Right() const {
    std::vector<double> b(l_.Size(), 0.0);
    for (const DataBox& box : boxes_)
      for (int k = 0; k < 4; ++k) b[box.cell[k]] += box.v[k];
    return b;
  }
  const std::vector<double>& Diagonal() const { return diag_; }

 private:
  uint8_t Block(size_t i) const { return block_.empty() ? 0 : block_[i]; }

  // Whether the 3 x 3 cells around interior cell i are all in the fit and
  // no cliff parts them.
  bool Clear3x3(size_t i) const {
    if (block_.empty()) return true;
    const size_t cols = static_cast<size_t>(l_.cols);
    for (size_t r : {i - cols, i, i + cols}) {
      if ((block_[r - 1] | block_[r] | block_[r + 1]) & kOff) return false;
      if ((block_[r - 1] | block_[r]) & kRight) return false;
    }
    for (size_t r : {i - cols, i})
      if ((block_[r - 1] | block_[r] | block_[r + 1]) & kDown) return false;
    return true;
  }

  // The direction of steepest slope of start at each interior cell, where
  // it has one; the profile's share of the penalty there.
  void Directions(const std::vector<double>& u, double share) {
    const size_t cols = static_cast<size_t>(l_.cols);
    dir_.assign(2 * l_.Size(), 0.0);
    share_ = share;
    for (int32_t r = 1; r + 1 < l_.rows; ++r)
      for (int32_t c = 1; c + 1 < l_.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + static_cast<size_t>(c);
        const double gx = (u[i + 1] - u[i - 1]) / 2, gy = (u[i + cols] - u[i - cols]) / 2;
        const double g = std::hypot(gx, gy);
        if (g > 0 && std::isfinite(g)) dir_[2 * i] = gx / g, dir_[2 * i + 1] = gy / g;
      }
  }

  // Each difference of the penalty: term(cells, coefficients, count, weight).
  // Those centred on rows [from, to) only, when given; they reach a row
  // above and a row below.
  template <class Term>
  void Terms(Term term, int32_t from = 0, int32_t to = -1) const {
    static constexpr double kSecond[3] = {1, -2, 1}, kCross[4] = {1, -1, -1, 1}, kFirst[2] = {-1, 1};
    const size_t cols = static_cast<size_t>(l_.cols);
    if (to < 0) to = l_.rows;
    for (int32_t r = from; r < to; ++r)
      for (int32_t c = 0; c < l_.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * cols + static_cast<size_t>(c);
        const uint8_t here = Block(i);
        if (here & kOff) continue;
        const bool right = c + 1 < l_.cols && !(here & kRight) && !(Block(i + 1) & kOff);
        const bool down = r + 1 < l_.rows && !(here & kDown) && !(Block(i + cols) & kOff);
        const bool left = c > 0 && !(Block(i - 1) & (kRight | kOff));
        const bool up = r > 0 && !(Block(i - cols) & (kDown | kOff));
        double second = second_;
        if (second > 0 && !dir_.empty() && (dir_[2 * i] != 0 || dir_[2 * i + 1] != 0) && r > 0 && c > 0 &&
            r + 1 < l_.rows && c + 1 < l_.cols && Clear3x3(i)) {
          // Curvature along the slope: a^2 dxx + 2ab dxy + b^2 dyy.
          const double a = dir_[2 * i], b = dir_[2 * i + 1], ab = a * b / 2;
          const size_t k[9] = {i, i - 1, i + 1, i - cols, i + cols, i + cols + 1, i + cols - 1, i - cols + 1,
                               i - cols - 1};
          const double w[9] = {-2 * a * a - 2 * b * b, a * a, a * a, b * b, b * b, ab, -ab, -ab, ab};
          term(k, w, 9, share_ * second);
          second *= 1 - share_;
        }
        if (second > 0) {
          if (left && right) {
            const size_t k[3] = {i - 1, i, i + 1};
            term(k, kSecond, 3, second);
          }
          if (up && down) {
            const size_t k[3] = {i - cols, i, i + cols};
            term(k, kSecond, 3, second);
          }
          if (right && down && !(Block(i + cols + 1) & kOff) && !(Block(i + 1) & kDown) &&
              !(Block(i + cols) & kRight)) {
            const size_t k[4] = {i, i + 1, i + cols, i + cols + 1};
            term(k, kCross, 4, 2 * second);
          }
        }
        if (first_ > 0) {
          if (right) {
            const size_t k[2] = {i, i + 1};
            term(k, kFirst, 2, first_);
          }
          if (down) {
            const size_t k[2] = {i, i + cols};
            term(k, kFirst, 2, first_);
          }
        }
      }
  }

  const Level& l_;
  double second_, first_, mean_ = 0, share_ = 0;
  int64_t used_ = 0;
  std::vector<DataBox> boxes_;
  std::vector<size_t> boxStart_;  // each block's first box
  std::vector<double> diag_;
  std::vector<uint8_t> block_;
  std::vector<double> dir_;  // a, b per cell
};

// a . b, summed piece by piece and the pieces in order.
double Dot(const std::vector<double>& a, const std::vector<double>& b, Team& team) {
  const size_t pieces = (a.size() + kChunk - 1) / kChunk;
  std::vector<double> part(pieces, 0.0);
  team.Each(pieces, [&](size_t k) {
    double s = 0;
    for (size_t i = k * kChunk, end = std::min(a.size(), (k + 1) * kChunk); i < end; ++i) s += a[i] * b[i];
    part[k] = s;
  });
  double s = 0;
  for (double v : part) s += v;
  return s;
}

// body(i) for each cell, over the team.
template <class Body>
void EachCell(size_t n, Team& team, Body&& body) {
  team.Each((n + kChunk - 1) / kChunk, [&](size_t k) {
    for (size_t i = k * kChunk, end = std::min(n, (k + 1) * kChunk); i < end; ++i) body(i);
  });
}

// A lake's sum of v over its cells into its first cell, the others 0:
// from cells to unknowns.
void Gather(const LakeCells& lakes, std::vector<double>& v, Team& team) {
  if (lakes.cells.empty()) return;  // spares the threads a meeting
  team.Each(lakes.cells.size(), [&](size_t k) {
    double s = 0;
    for (size_t i : lakes.cells[k]) s += v[i], v[i] = 0;
    v[lakes.cells[k].front()] = s;
  });
}

// A lake's value in its first cell given to all its cells: from unknowns
// to cells.
void Spread(const LakeCells& lakes, std::vector<double>& v, Team& team) {
  if (lakes.cells.empty()) return;  // spares the threads a meeting
  team.Each(lakes.cells.size(), [&](size_t k) {
    const double at = v[lakes.cells[k].front()];
    for (size_t i : lakes.cells[k]) v[i] = at;
  });
}

// Jacobi-preconditioned conjugate gradients from u, the cells fixed (may
// be empty) held at their values and each lake one unknown (u starts
// level over it and stays so); answers the steps taken. The residuals are
// per unknown, the search directions per cell.
int32_t Solve(const System& sys, std::vector<double>& u, int32_t cap, Progress* progress,
              const std::vector<uint8_t>& fixed, const LakeCells& lakes, Team& team) {
  const std::vector<double>& diag = sys.Diagonal();
  const std::vector<double> b = sys.Right();
  const size_t n = u.size();
  std::vector<double> r(n), z(n), p(n), q(n);
  auto held = [&](size_t i) { return !fixed.empty() && fixed[i]; };
  team.Each(lakes.cells.size(), [&](size_t k) {
    double s = 0;
    for (size_t i : lakes.cells[k]) s += u[i];
    const double mean = s / static_cast<double>(lakes.cells[k].size());
    for (size_t i : lakes.cells[k]) u[i] = mean;
  });
  sys.Apply(u, q, team);
  EachCell(n, team, [&](size_t i) { r[i] = held(i) ? 0.0 : b[i] - q[i]; });
  Gather(lakes, r, team);
  EachCell(n, team, [&](size_t i) { p[i] = z[i] = r[i] / diag[i]; });
  Spread(lakes, p, team);
  const double stop = 1e-24 * std::max(Dot(b, b, team), std::numeric_limits<double>::min());
  double rz = Dot(r, z, team);
  int32_t steps = 0;
  for (; steps < cap && Dot(r, r, team) > stop; ++steps) {
    if (progress) progress->ThrowIfPolledCancelled();
    sys.Apply(p, q, team);
    Gather(lakes, q, team);
    const double pq = Dot(p, q, team);
    if (!(pq > 0)) break;
    const double alpha = rz / pq;
    EachCell(n, team, [&](size_t i) {
      u[i] += alpha * p[i];
      r[i] = held(i) ? 0.0 : r[i] - alpha * q[i];
      z[i] = r[i] / diag[i];
    });
    const double next = Dot(r, z, team);
    const double beta = next / rz;
    rz = next;
    EachCell(n, team, [&](size_t i) { p[i] = z[i] + beta * p[i]; });
    Spread(lakes, p, team);
  }
  return steps;
}

// The coarse surface at the fine grid's cell centres, bilinearly.
std::vector<double> Refine(const Level& coarse, const std::vector<double>& u, const Level& fine) {
  std::vector<double> out(fine.Size());
  Support s;
  for (int32_t r = 0; r < fine.rows; ++r)
    for (int32_t c = 0; c < fine.cols; ++c) {
      const double x = fine.left + (c + 0.5) * fine.cell, y = fine.top - (r + 0.5) * fine.cell;
      SupportOf(coarse, x, y, &s);
      double v = 0;
      for (int k = 0; k < 4; ++k) v += s.share[k] * u[s.cell[k]];
      out[static_cast<size_t>(r) * static_cast<size_t>(fine.cols) + c] = v;
    }
  return out;
}

double RmsResidual(const Level& l, const std::vector<Sample>& samples, const std::vector<double>& u,
                   const std::vector<uint8_t>& block) {
  Support s;
  double sum = 0;
  int64_t n = 0;
  for (const Sample& p : samples) {
    if (!SupportOf(l, p.x, p.y, &s, block)) continue;
    double v = 0;
    for (int k = 0; k < 4; ++k) v += s.share[k] * u[s.cell[k]];
    sum += (v - p.z) * (v - p.z);
    ++n;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The height one cell of the finest grid spans on the data's mean slope:
// their range of heights over the diagonal of their extent.
double HeightPerCell(const std::vector<Sample>& samples, double cell) {
  double x0 = INFINITY, y0 = INFINITY, z0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, z1 = -INFINITY;
  for (const Sample& p : samples) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), z0 = std::min(z0, p.z);
    x1 = std::max(x1, p.x), y1 = std::max(y1, p.y), z1 = std::max(z1, p.z);
  }
  const double span = std::hypot(x1 - x0, y1 - y0);
  const double h = span > 0 ? (z1 - z0) / span * cell : 0.0;
  return h > 0 && std::isfinite(h) ? h : 1.0;
}

// Each lake's cells level with its lowest shore (the cells around it that
// are no lake), the height it spills at; they take what drains into them.
void FlattenLakes(const std::vector<int32_t>& lakeOfFine, const Level& fine, int32_t margin, const DensityGrid& grid,
                  std::vector<double>& cells, std::vector<uint8_t>& keep, std::vector<uint8_t>& water) {
  const int64_t cols = grid.cols, rows = grid.rows;
  std::vector<int32_t> lake(cells.size(), -1);
  int32_t lakes = 0;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const int32_t k = lakeOfFine[static_cast<size_t>(r + margin) * static_cast<size_t>(fine.cols) +
                                   static_cast<size_t>(c + margin)];
      if (k >= 0 && !std::isnan(cells[static_cast<size_t>(r * cols + c)])) {
        lake[static_cast<size_t>(r * cols + c)] = k;
        lakes = std::max(lakes, k + 1);
      }
    }
  if (!lakes) return;
  std::vector<double> shore(static_cast<size_t>(lakes), INFINITY), bottom(static_cast<size_t>(lakes), INFINITY);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const int32_t k = lake[static_cast<size_t>(r * cols + c)];
      if (k < 0) continue;
      bottom[static_cast<size_t>(k)] = std::min(bottom[static_cast<size_t>(k)], cells[static_cast<size_t>(r * cols + c)]);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int64_t rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
          const size_t n = static_cast<size_t>(rr * cols + cc);
          if (lake[n] == k || std::isnan(cells[n])) continue;
          shore[static_cast<size_t>(k)] = std::min(shore[static_cast<size_t>(k)], cells[n]);
        }
    }
  for (size_t i = 0; i < cells.size(); ++i) {
    const int32_t k = lake[i];
    if (k < 0) continue;
    // A lake that fills the grid has no shore: it lies at its lowest cell.
    const double level = std::isfinite(shore[static_cast<size_t>(k)]) ? shore[static_cast<size_t>(k)]
                                                                         : bottom[static_cast<size_t>(k)];
    cells[i] = level;
    keep[i] = 1;
    if (water.empty()) water.assign(cells.size(), 0);
    water[i] = 1;
  }
}

}  // namespace

bool SegmentsMeet(double px, double py, double qx, double qy, double ax, double ay, double bx, double by) {
  return Meet(px, py, qx, qy, ax, ay, bx, by);
}

TopoResult TopoSurface(const TopoData& data, const DensityGrid& grid, const TopoSettings& settings,
                       Progress* progress) {
  if (grid.cols < 1 || grid.rows < 1 || !(grid.cell > 0))
    throw OpError(E_INVALIDARG, "The output grid has no cells.");
  const int32_t margin = std::clamp(settings.margin, 0, 100000);
  const int64_t cols0 = int64_t{grid.cols} + 2 * int64_t{margin}, rows0 = int64_t{grid.rows} + 2 * int64_t{margin};
  if (cols0 * rows0 > 400'000'000)
    throw OpError(E_INVALIDARG, "The output grid and its margin would have more than 4e8 cells.");
  const double r = std::clamp(settings.roughnessPenalty, 0.0, 1.0);
  const double pp = std::clamp(settings.profilePenalty, 0.0, 0.9);
  const double s = std::max(0.0, settings.verticalStandardError);
  const double e = std::max(0.0, settings.discreteErrorFactor);
  const int32_t cap = std::max(50, 10 * std::max(1, settings.iterations));

  // The chain, finest first: each grid's cells twice the next finer's, all
  // from one top-left corner.
  std::vector<Level> levels;
  Level fine;
  fine.cols = static_cast<int32_t>(cols0);
  fine.rows = static_cast<int32_t>(rows0);
  fine.cell = grid.cell;
  fine.left = grid.left - margin * grid.cell;
  fine.top = grid.top + margin * grid.cell;
  levels.push_back(fine);
  while (std::min(levels.back().cols, levels.back().rows) > 6) {
    Level next = levels.back();
    next.cols = (next.cols + 1) / 2;
    next.rows = (next.rows + 1) / 2;
    next.cell *= 2;
    levels.push_back(next);
  }

  // Data inside an exclusion or a lake, or outside the boundaries, are not
  // fitted; the finest grid's cells tell where a sample lies.
  const std::vector<int32_t> fineIn = LabelCells(fine, data.boundaries);
  const std::vector<int32_t> fineOut = LabelCells(fine, data.exclusions);
  const std::vector<int32_t> fineLake = LabelCells(fine, data.lakes);
  auto drop = [&](double x, double y) {
    const double c = std::floor((x - fine.left) / fine.cell), row = std::floor((fine.top - y) / fine.cell);
    if (!(c >= 0 && row >= 0 && c < fine.cols && row < fine.rows)) return !data.boundaries.empty();
    const size_t i = static_cast<size_t>(row) * static_cast<size_t>(fine.cols) + static_cast<size_t>(c);
    return (!data.boundaries.empty() && fineIn[i] < 0) || fineOut[i] >= 0 || fineLake[i] >= 0;
  };
  const std::vector<Sample> finest = SamplesFor(data, grid.cell, settings, drop);
  const double perCell = HeightPerCell(finest, grid.cell);
  TopoResult result;
  if (!data.coasts.empty() && !finest.empty()) {
    // Below the lowest data by a hundredth of their range (or by 1).
    double lo = INFINITY, hi = -INFINITY;
    for (const Sample& p : finest) lo = std::min(lo, p.z), hi = std::max(hi, p.z);
    result.sea = lo - (hi > lo ? (hi - lo) / 100 : 1.0);
  }
  const int32_t threads = settings.threads > 0 ? settings.threads
                                              : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<double> u;
  std::vector<uint8_t> block, fixed;
  const Level* previous = nullptr;
  double work = 0, done = 0;
  for (const Level& l : levels) work += static_cast<double>(l.Size());
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const Level& l = *it;
    const std::vector<Sample> samples = SamplesFor(data, l.cell, settings, drop);
    // The boundary parts only the finest grid: on a coarser one it might
    // leave no cell for the data, which the finer grids then fit anyway.
    const bool finestLevel = it + 1 == levels.rend();
    const bool bounded = finestLevel && !data.boundaries.empty();
    block.assign(!bounded && data.cliffs.empty() ? 0 : l.Size(), 0);
    if (bounded) {
      const std::vector<int32_t> in = LabelCells(l, data.boundaries);
      for (size_t i = 0; i < l.Size(); ++i)
        if (in[i] < 0) block[i] = kOff;
    }
    MarkCliffs(l, data.cliffs, block);
    fixed.clear();
    if (result.sea) {
      const std::vector<int32_t> land = LabelCells(l, data.coasts);
      fixed.resize(l.Size());
      for (size_t i = 0; i < l.Size(); ++i) fixed[i] = land[i] < 0;
    }
    // The heights a cell of this grid spans, and what a sample may miss by.
    const double span = perCell * l.cell / grid.cell;
    const double miss2 = std::max(s * s + std::pow(e * kDiscretisationShare * span, 2), std::pow(1e-3 * span, 2));
    if (previous) u = Refine(*previous, u, l);
    Penalty penalty;
    penalty.second = (1 - r) / (span * span);
    penalty.first = r / (span * span);
    penalty.profile = pp;
    penalty.block = &block;
    penalty.start = previous ? &u : nullptr;
    const LakeCells lakes = LakesOn(l, data.lakes, block, fixed);
    const System sys(l, samples, 1.0 / miss2, penalty, lakes);
    if (!previous) {
      if (sys.Used() == 0)
        throw OpError(E_INVALIDARG, "No spot height or contour lies within the output extent and its margin.");
      u.assign(l.Size(), sys.Mean());
    }
    for (size_t i = 0; i < fixed.size(); ++i)
      if (fixed[i]) u[i] = *result.sea;
    // A small grid is not worth the threads' meeting at each step.
    Team team(static_cast<int32_t>(std::min<size_t>({size_t(std::min(threads, 64)), 1 + l.Size() / (2 * kChunk)})));
    TopoLevel report;
    report.cols = l.cols;
    report.rows = l.rows;
    report.cell = l.cell;
    report.data = sys.Used();
    report.steps = Solve(sys, u, cap, progress, fixed, lakes, team);
    report.rmsResidual = RmsResidual(l, samples, u, block);
    result.levels.push_back(report);
    previous = &l;
    done += static_cast<double>(l.Size());
    if (progress) progress->Report(0.9 * done / work);
  }

  // The output's cells on the finest grid, and what each is.
  const size_t outCells = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
  auto fineAt = [&](int32_t row, int32_t c) {
    return static_cast<size_t>(row + margin) * static_cast<size_t>(fine.cols) + static_cast<size_t>(c + margin);
  };
  std::vector<uint8_t> keep(outCells, 0);
  result.cells.assign(outCells, kNaN);
  for (int32_t row = 0; row < grid.rows; ++row)
    for (int32_t c = 0; c < grid.cols; ++c) {
      const size_t f = fineAt(row, c), o = static_cast<size_t>(row) * static_cast<size_t>(grid.cols) + c;
      if ((!data.boundaries.empty() && fineIn[f] < 0) || fineOut[f] >= 0) continue;
      if (!fixed.empty() && fixed[f]) {
        result.cells[o] = *result.sea;
        keep[o] = 1;  // the sea takes what drains into it
        if (result.water.empty()) result.water.assign(outCells, 0);
        result.water[o] = 1;
        continue;
      }
      double v = u[f];
      if (settings.minimumZ) v = std::max(v, *settings.minimumZ);
      if (settings.maximumZ) v = std::min(v, *settings.maximumZ);
      result.cells[o] = v;
    }
  FlattenLakes(fineLake, fine, margin, grid, result.cells, keep, result.water);
  if (settings.enforcement != 0) {
    for (const DensityPoint& p : data.sinks) {
      const double c = std::floor((p.x - grid.left) / grid.cell), row = std::floor((grid.top - p.y) / grid.cell);
      if (c >= 0 && row >= 0 && c < grid.cols && row < grid.rows)
        keep[static_cast<size_t>(row) * static_cast<size_t>(grid.cols) + static_cast<size_t>(c)] = 1;
    }
    std::vector<uint8_t> dataCells;
    if (settings.tolerance1 && !data.streams.empty()) {
      dataCells.assign(outCells, 0);
      for (const Sample& p : finest) {
        const double c = std::floor((p.x - grid.left) / grid.cell), row = std::floor((grid.top - p.y) / grid.cell);
        if (c >= 0 && row >= 0 && c < grid.cols && row < grid.rows)
          dataCells[static_cast<size_t>(row) * static_cast<size_t>(grid.cols) + static_cast<size_t>(c)] = 1;
      }
    }
    // Streams first: a stream's last cell may then be a sink to breach.
    result.cellsLowered = CarveStreams(result.cells, grid, data.streams, dataCells,
                                       settings.tolerance1 ? std::max(0.0, *settings.tolerance1) : INFINITY,
                                       result.water);
    result.cellsLowered += BreachSinks(result.cells, grid.cols, grid.rows, keep,
                                       settings.tolerance2 ? std::max(0.0, *settings.tolerance2) : INFINITY,
                                       &result.remainingSinks);
  }
  if (progress) progress->Report(1.0);
  return result;
}

std::vector<int64_t> CellsAlong(const DensityLine& line, const DensityGrid& grid, const std::vector<double>& cells) {
  const int64_t cols = grid.cols, rows = grid.rows;
  // A quarter cell apart keeps the cells met neighbours.
  std::vector<int64_t> path;
  const size_t n = line.xy.size() / 2;
  for (size_t i = 0; i + 1 < n; ++i) {
    const double x0 = line.xy[2 * i], y0 = line.xy[2 * i + 1], x1 = line.xy[2 * i + 2], y1 = line.xy[2 * i + 3];
    const double steps = std::min(std::max(1.0, std::ceil(std::hypot(x1 - x0, y1 - y0) / (grid.cell / 4))), 1e7);
    for (double j = 0; j <= steps; ++j) {
      const double t = j / steps;
      const double c = std::floor((x0 + t * (x1 - x0) - grid.left) / grid.cell);
      const double r = std::floor((grid.top - (y0 + t * (y1 - y0))) / grid.cell);
      if (!(c >= 0 && r >= 0 && c < cols && r < rows)) continue;
      const int64_t cell = static_cast<int64_t>(r) * cols + static_cast<int64_t>(c);
      if (std::isnan(cells[static_cast<size_t>(cell)])) continue;
      if (!path.empty() && path.back() == cell) continue;
      // A corner cut: the cell before the last neighbours this one.
      if (path.size() >= 2) {
        const int64_t before = path[path.size() - 2];
        if (std::abs(before / cols - cell / cols) <= 1 && std::abs(before % cols - cell % cols) <= 1) path.pop_back();
      }
      path.push_back(cell);
    }
  }
  return path;
}

int64_t CarveStreams(std::vector<double>& cells, const DensityGrid& grid, const std::vector<DensityLine>& streams,
                     const std::vector<uint8_t>& dataCells, double clearance, const std::vector<uint8_t>& water) {
  const int64_t cols = grid.cols, rows = grid.rows;
  int64_t lowered = 0;
  std::vector<uint8_t> changed(cells.size(), 0);
  const std::vector<double> before = dataCells.empty() ? std::vector<double>() : cells;
  for (const DensityLine& line : streams) {
    const std::vector<int64_t> path = CellsAlong(line, grid, cells);
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      const int64_t at = path[k], next = path[k + 1];
      const int64_t r = at / cols, c = at % cols, nr = next / cols, nc = next % cols;
      // A line leaving the grid and coming back joins no neighbours; water
      // takes what reaches it as it lies.
      if (std::abs(nr - r) > 1 || std::abs(nc - c) > 1) continue;
      if (!water.empty() && water[static_cast<size_t>(next)]) continue;
      const double z = cells[static_cast<size_t>(at)];
      double steepest = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int64_t rr = r + dr, cc = c + dc;
          if ((!dr && !dc) || rr < 0 || cc < 0 || rr >= rows || cc >= cols || rr * cols + cc == next) continue;
          const double v = cells[static_cast<size_t>(rr * cols + cc)];
          if (!std::isnan(v)) steepest = std::max(steepest, (z - v) / std::hypot(dr, dc));
        }
      // Below every other way down, by a step that a 32-bit float keeps.
      const double margin = std::max(1e-3, std::fabs(z) * 1e-5);
      const double limit = z - std::hypot(nr - r, nc - c) * steepest - margin;
      double& v = cells[static_cast<size_t>(next)];
      // A cell holding a datum keeps within the clearance of its height
      // before carving.
      const double floor = !dataCells.empty() && dataCells[static_cast<size_t>(next)]
                               ? before[static_cast<size_t>(next)] - clearance
                               : -INFINITY;
      if (v > limit && v > floor) {
        v = std::max(limit, floor);
        if (!changed[static_cast<size_t>(next)]) changed[static_cast<size_t>(next)] = 1, ++lowered;
      }
    }
  }
  return lowered;
}

int64_t BreachSinks(std::vector<double>& cells, int32_t cols, int32_t rows, const std::vector<uint8_t>& keep,
                    double depth, std::vector<size_t>* remaining) {
  // A priority flood from the outlets: each cell is reached from the lowest
  // cell known to drain. A cell below the one it is reached from lies in a
  // sink; the path it is reached by is lowered to it, back to where the
  // path is no higher, so the sink drains by a channel rather than by
  // raising all of it. A channel deeper than the limits allow is not cut:
  // the sink stays, and what it holds drains to its bottom. The depth is
  // taken from the heights before any breach: a channel lowered step by
  // step as the flood goes down a slope into a sink is one cut.
  using Entry = std::pair<double, size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> from(cells.size(), kNone);
  std::vector<uint8_t> seen(cells.size(), 0), changed(cells.size(), 0);
  auto nan = [&](int64_t r, int64_t c) {
    return r < 0 || c < 0 || r >= rows || c >= cols || std::isnan(cells[static_cast<size_t>(r * cols + c)]);
  };
  const bool bounded = depth < INFINITY;
  const std::vector<double> before = bounded ? cells : std::vector<double>{};
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r * cols + c);
      if (std::isnan(cells[i])) {
        seen[i] = 1;
        continue;
      }
      bool outlet = !keep.empty() && keep[i];
      for (int dr = -1; dr <= 1 && !outlet; ++dr)
        for (int dc = -1; dc <= 1 && !outlet; ++dc)
          if (dr || dc) outlet = nan(r + dr, c + dc);
      if (outlet) {
        seen[i] = 1;
        open.push({cells[i], i});
      }
    }
  int64_t lowered = 0;
  while (!open.empty()) {
    const size_t i = open.top().second;
    open.pop();
    // A channel back to a kept cell (a lake, the sea, a sink point) would
    // lower that cell; it keeps its height, and the sink fills up to it.
    double level = cells[i];
    size_t last = kNone;
    for (size_t p = from[i]; p != kNone && cells[p] > cells[i]; p = from[p]) last = p;
    if (last != kNone && !keep.empty() && keep[last]) level = cells[last];
    bool cut = true;
    if (bounded)
      for (size_t p = from[i]; p != kNone && cells[p] > level; p = from[p])
        if (before[p] - level > depth) {
          cut = false;
          break;
        }
    if (!cut) {
      from[i] = kNone;
      if (remaining) remaining->push_back(i);
    } else {
      cells[i] = level;
    }
    for (size_t p = from[i]; p != kNone && cells[p] > cells[i]; p = from[p]) {
      cells[p] = cells[i];
      if (!changed[p]) changed[p] = 1, ++lowered;
    }
    const int64_t r = static_cast<int64_t>(i) / cols, c = static_cast<int64_t>(i) % cols;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if ((!dr && !dc) || nan(r + dr, c + dc)) continue;
        const size_t n = static_cast<size_t>((r + dr) * cols + c + dc);
        if (seen[n]) continue;
        seen[n] = 1;
        from[n] = i;
        open.push({cells[n], n});
      }
  }
  return lowered;
}

}  // namespace quor::raster
