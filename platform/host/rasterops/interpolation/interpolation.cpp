/*
 * Turns scattered points with z values into one value per grid cell, by inverse distance, natural
 * neighbours, polynomial trend, spline or kriging. Each method first prepares what its cells share
 * (a bucket index, a triangulation or fitted coefficients), then hands a cell function to
 * EachCell, which runs it on several threads. The shared part is only read from then on, while
 * scratch vectors belong to one thread's copy of the function. A cell without an answer is NaN;
 * the input checks that throw OpError run before the cells. FitSemivariogram yields the model that
 * Krige takes.
 */
#include "platform/host/rasterops/interpolation/interpolation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>

#include "platform/host/data/error.h"

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEuler = 0.57721566490153286061;

double Dist2(double ax, double ay, double bx, double by) {
  const double dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

// The cells, rows shared out among threads; make() gives each thread its
// own cell function f(x, y, index), which may keep scratch state. A step
// of progress is a row; cancel is polled every few cells.
template <class Make>
std::vector<double> EachCell(const DensityGrid& g, Progress* progress, Make&& make) {
  // Cells start as NaN. Each index is written only by the thread that drew its row, so the writes
  // need no lock.
  std::vector<double> out(static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows), kNaN);
  if (progress) progress->SetSteps(g.rows);
  std::atomic<int32_t> next{0};
  std::exception_ptr failure;
  std::mutex guard;
  auto work = [&] {
    try {
      auto f = make();
      for (int32_t r; (r = next++) < g.rows;) {
        for (int32_t c = 0; c < g.cols; ++c) {
          if (progress && c % 16 == 0) progress->ThrowIfPolledCancelled();
          const size_t i = static_cast<size_t>(r) * static_cast<size_t>(g.cols) + static_cast<size_t>(c);
          out[i] = f(g.CenterX(c), g.CenterY(r), i);
        }
        if (progress) progress->Advance();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(guard);
      // Only the first exception is kept. Moving the counter to the end stops the other threads
      // from drawing new rows, though each still works on the one it has.
      if (!failure) failure = std::current_exception();
      next = g.rows;
    }
  };
  // At most 16 threads and never more than there are rows; hardware_concurrency may answer 0,
  // which the clamp lifts to 1. The calling thread works too, so 8 threads mean 7 in the pool.
  const int32_t threads = std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), 1,
                                     std::min<int32_t>(16, std::max<int32_t>(g.rows, 1)));
  std::vector<std::thread> pool;
  for (int32_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  // Rethrown only after the join, since the threads use this function's locals by reference.
  if (failure) std::rethrow_exception(failure);
  return out;
}

// Whether segments ab and cd cross or touch.
bool Cross(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
  // Sign of the cross product: 1 when r lies to the left of the line from p to q, -1 to the right,
  // 0 on it.
  auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
    const double v = (qx - px) * (ry - py) - (qy - py) * (rx - px);
    return (v > 0) - (v < 0);
  };
  auto within = [](double p, double q, double r) { return std::min(p, q) <= r && r <= std::max(p, q); };
  const int d1 = side(cx, cy, dx, dy, ax, ay), d2 = side(cx, cy, dx, dy, bx, by);
  const int d3 = side(ax, ay, bx, by, cx, cy), d4 = side(ax, ay, bx, by, dx, dy);
  // A proper crossing has each segment's ends on opposite sides of the other. For (0,0)-(2,2) and
  // (0,2)-(2,0) the signs are -1, 1 and 1, -1, so both products are -1.
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  // A 0 only says that the end lies on the other segment's line; the two range tests tell whether
  // it lies on the segment itself.
  if (d1 == 0 && within(cx, dx, ax) && within(cy, dy, ay)) return true;
  if (d2 == 0 && within(cx, dx, bx) && within(cy, dy, by)) return true;
  if (d3 == 0 && within(ax, bx, cx) && within(ay, by, cy)) return true;
  if (d4 == 0 && within(ax, bx, dx) && within(ay, by, dy)) return true;
  return false;
}

// Tells whether a barrier cuts or touches the straight line from the cell centre to the point.
// Vertices are stored as x, y, x, y, so i steps by 2 and a line of one vertex has no segment.
bool Hidden(double x, double y, const InterpPoint& p, const std::vector<DensityLine>& barriers) {
  for (const DensityLine& l : barriers)
    for (size_t i = 2; i + 1 < l.xy.size(); i += 2)
      if (Cross(x, y, p.x, p.y, l.xy[i - 2], l.xy[i - 1], l.xy[i], l.xy[i + 1])) return true;
  return false;
}

}  // namespace

// Sorting by x, then y, brings equal positions together; each run becomes one point with the mean
// z, so z values 4 and 6 at one spot give 5. Only exactly equal coordinates merge, and the result
// comes out in sorted order, not input order.
std::vector<InterpPoint> MergeCoincident(const std::vector<InterpPoint>& input) {
  std::vector<InterpPoint> pts = input;
  std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  std::vector<InterpPoint> unique;
  for (size_t i = 0; i < pts.size();) {
    size_t j = i;
    double z = 0;
    while (j < pts.size() && pts[j].x == pts[i].x && pts[j].y == pts[i].y) z += pts[j++].z;
    unique.push_back({pts[i].x, pts[i].y, z / static_cast<double>(j - i)});
    i = j;
  }
  return unique;
}

// ---- neighbour search

PointIndex::PointIndex(const std::vector<InterpPoint>& points) : points_(points) {
  double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
  x0_ = y0_ = std::numeric_limits<double>::infinity();
  for (const InterpPoint& p : points)
    x0_ = std::min(x0_, p.x), y0_ = std::min(y0_, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  if (points.empty()) x0_ = y0_ = x1 = y1 = 0;
  const double w = x1 - x0_, h = y1 - y0_;
  const double n = static_cast<double>(std::max<size_t>(points.size(), 1));
  // Bucket side for about two points a bucket: 100 points over 10 by 10 units give sqrt(100 / 100)
  // * 1.5 = 1.5, hence 7 by 7 buckets. The second term of the max takes over for points on or near
  // a line, whose bounding box has almost no area.
  size_ = std::sqrt(std::max(w * h, std::max(w, h) * std::max(w, h) / n) / n) * 1.5;
  if (!(size_ > 0) || !std::isfinite(size_)) size_ = 1.0;
  cols_ = static_cast<int32_t>(std::min(4096.0, std::floor(w / size_) + 1));
  rows_ = static_cast<int32_t>(std::min(4096.0, std::floor(h / size_) + 1));
  // When the cap of 4096 cuts the number of columns or rows, the side grows until they span the
  // points again; the tiny factor keeps the largest coordinate inside the last bucket.
  size_ = std::max({size_, w / cols_ * (1 + 1e-12), h / rows_ * (1 + 1e-12)});
  buckets_.resize(static_cast<size_t>(cols_) * static_cast<size_t>(rows_));
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t c = std::clamp(static_cast<int32_t>((points[i].x - x0_) / size_), 0, cols_ - 1);
    const int32_t r = std::clamp(static_cast<int32_t>((points[i].y - y0_) / size_), 0, rows_ - 1);
    buckets_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)].push_back(
        static_cast<int32_t>(i));
  }
}

// Gathers buckets in growing square rings around the cell until no unseen point can belong to the
// answer, then sorts by squared distance, with the lower index first on a tie. A maxDistance of 0
// or less means no limit; with a limit, fewer than count indices may come back.
void PointIndex::Nearest(double x, double y, size_t count, double maxDistance, std::vector<int32_t>* out) const {
  out->clear();
  count = std::min(count, points_.size());
  if (count == 0) return;
  const double fx = (x - x0_) / size_, fy = (y - y0_) / size_;
  const int64_t cx = static_cast<int64_t>(std::floor(std::clamp(fx, -1e9, 1e9)));
  const int64_t cy = static_cast<int64_t>(std::floor(std::clamp(fy, -1e9, 1e9)));
  // Start at the ring that first meets the buckets.
  int64_t ring = std::max<int64_t>({0, -cx, cx - (cols_ - 1), -cy, cy - (rows_ - 1)});
  std::vector<std::pair<double, int32_t>> found;
  int64_t done = -1;  // rings up to this one are in found
  for (;; ++ring) {
    for (int64_t r = std::max<int64_t>(0, cy - ring); r <= std::min<int64_t>(rows_ - 1, cy + ring); ++r)
      for (int64_t c = std::max<int64_t>(0, cx - ring); c <= std::min<int64_t>(cols_ - 1, cx + ring); ++c) {
        // Skips the rings already gathered. On the first pass done is -1, so the whole square is
        // read.
        if (done >= 0 && std::max(std::llabs(r - cy), std::llabs(c - cx)) <= done) continue;
        for (int32_t i : buckets_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)])
          found.emplace_back(Dist2(x, y, points_[i].x, points_[i].y), i);
      }
    done = ring;
    // Unseen points lie outside the square of rings done.
    const double reach = std::min({fx - static_cast<double>(cx - ring), static_cast<double>(cx + ring + 1) - fx,
                                   fy - static_cast<double>(cy - ring), static_cast<double>(cy + ring + 1) - fy}) *
                         size_;
    const bool all = cx - ring <= 0 && cy - ring <= 0 && cx + ring >= cols_ - 1 && cy + ring >= rows_ - 1;
    if (all) break;
    if (maxDistance > 0 && reach > maxDistance) break;
    if (found.size() >= count) {
      // Having enough points is no reason to stop: one in a corner bucket may be farther than an
      // unseen one just beyond the nearest side. The count-th smallest distance must lie within
      // reach; nth_element finds it without a full sort.
      std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count - 1), found.end());
      if (found[count - 1].first <= reach * reach) break;
    }
  }
  std::sort(found.begin(), found.end());
  for (const auto& [d2, i] : found) {
    if (out->size() == count || (maxDistance > 0 && d2 > maxDistance * maxDistance)) break;
    out->push_back(i);
  }
}

void PointIndex::Within(double x, double y, double distance, std::vector<int32_t>* out) const {
  out->clear();
  if (!(distance >= 0)) return;
  auto cell = [&](double v, double o, int32_t n) {
    // Limiting to -1 and n keeps the cast defined and makes a window wholly beside the buckets
    // empty: on the right c0 becomes cols_, which is above c1.
    return static_cast<int32_t>(std::clamp(std::floor((v - o) / size_), -1.0, static_cast<double>(n)));
  };
  const int32_t c0 = std::max(0, cell(x - distance, x0_, cols_)),
                c1 = std::min(cols_ - 1, cell(x + distance, x0_, cols_));
  const int32_t r0 = std::max(0, cell(y - distance, y0_, rows_)),
                r1 = std::min(rows_ - 1, cell(y + distance, y0_, rows_));
  std::vector<std::pair<double, int32_t>> found;
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c)
      for (int32_t i : buckets_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)]) {
        const double d2 = Dist2(x, y, points_[i].x, points_[i].y);
        if (d2 <= distance * distance) found.emplace_back(d2, i);
      }
  std::sort(found.begin(), found.end());
  for (const auto& f : found) out->push_back(f.second);
}

// A variable radius takes the r.count nearest, with r.distance as the limit. A fixed one takes all
// within r.distance and, if these are too few, the r.count nearest at whatever distance: with a
// count of 5 and 3 points in the circle, two farther ones join.
void PointIndex::Select(double x, double y, const SearchRadius& r, std::vector<int32_t>* out) const {
  if (r.variable) return Nearest(x, y, static_cast<size_t>(std::max(r.count, 1)), r.distance, out);
  Within(x, y, r.distance, out);
  if (out->size() < static_cast<size_t>(std::max(r.count, 0))) Nearest(x, y, static_cast<size_t>(r.count), 0, out);
}

// ---- inverse distance

std::vector<double> InverseDistance(const std::vector<InterpPoint>& points, const DensityGrid& grid, double power,
                                    const SearchRadius& radius, const std::vector<DensityLine>& barriers,
                                    Progress* progress) {
  PointIndex index(points);
  return EachCell(grid, progress, [&] {
    return [&, near = std::vector<int32_t>()](double x, double y, size_t) mutable {
      index.Select(x, y, radius, &near);
      // Barriers act after the selection, so hidden points are not replaced by others, and a cell
      // whose points are all hidden ends up NaN.
      if (!barriers.empty())
        std::erase_if(near, [&](int32_t i) { return Hidden(x, y, points[i], barriers); });
      // Weights relative to the nearest point's: a high power then leaves
      // the nearest point's weight at 1 instead of all of them at 0.
      double nearest = std::numeric_limits<double>::infinity();
      for (int32_t i : near) nearest = std::min(nearest, Dist2(x, y, points[i].x, points[i].y));
      double sw = 0, swz = 0;
      for (int32_t i : near) {
        const InterpPoint& p = points[i];
        const double d2 = Dist2(x, y, p.x, p.y);
        // A cell centre on a point takes its z; this also avoids 0 / 0 below, as nearest is 0
        // then.
        if (d2 == 0) return p.z;
        // The distances are squared, hence the half: with power 2, distances 1 and 2 weigh 1 and
        // 0.25, so z values 10 and 20 give 15 / 1.25 = 12.
        const double w = std::pow(d2 / nearest, -power / 2);
        sw += w, swz += w * p.z;
      }
      return sw > 0 ? swz / sw : kNaN;
    };
  });
}

// ---- dense solve

bool SolveDense(std::vector<double>& a, std::vector<double>& b, size_t n) {
  // Gaussian elimination on a row-major n by n matrix. Both arguments are overwritten and b ends
  // as the solution, so a caller that needs the right-hand side later must copy it first. After
  // false, b holds no solution.
  double scale = 0;
  for (double v : a) scale = std::max(scale, std::fabs(v));
  if (!(scale > 0)) return false;
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    // Row swaps are essential: the spline and kriging matrices have 0 on their diagonal. For rows
    // (0 1 | 3) and (1 0 | 5) the swap leads to the solution 5, 3.
    for (size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
    // The pivot is judged against the largest entry of the input, so a common factor does not
    // matter; the negated form also rejects NaN.
    if (!(std::fabs(a[p * n + k]) > scale * 1e-14)) return false;
    if (p != k) {
      for (size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
      std::swap(b[k], b[p]);
    }
    for (size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      if (f == 0) continue;
      for (size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  for (size_t k = n; k-- > 0;) {
    double s = b[k];
    for (size_t j = k + 1; j < n; ++j) s -= a[k * n + j] * b[j];
    b[k] = s / a[k * n + k];
  }
  return true;
}

// ---- natural neighbour

namespace {

// A triangle of the triangulation: corner indices in counter-clockwise order, circumcentre,
// squared circumradius, and a mark cleared when a new point falls inside the circle.
struct Triangle {
  int32_t v[3];
  double cx, cy, r2;
  bool alive;
};

// Works relative to corner a, which keeps the squares small for large map coordinates. Answers
// false for corners in one line, which have no circle. For (0,0), (2,0), (0,2): d = 8, centre
// (1,1), r2 = 2.
bool Circumcircle(const std::vector<InterpPoint>& p, int32_t a, int32_t b, int32_t c, double* cx, double* cy,
                  double* r2) {
  const double ax = p[a].x, ay = p[a].y;
  const double bx = p[b].x - ax, by = p[b].y - ay, qx = p[c].x - ax, qy = p[c].y - ay;
  const double d = 2 * (bx * qy - by * qx);
  if (d == 0) return false;
  const double b2 = bx * bx + by * by, c2 = qx * qx + qy * qy;
  const double ux = (qy * b2 - by * c2) / d, uy = (bx * c2 - qx * b2) / d;
  *cx = ax + ux, *cy = ay + uy, *r2 = ux * ux + uy * uy;
  return true;
}

// Like Circumcircle but without a test for d = 0: the caller must first rule out corners in one
// line.
std::array<double, 2> Centre(double ax, double ay, double bx, double by, double qx, double qy) {
  bx -= ax, by -= ay, qx -= ax, qy -= ay;
  const double d = 2 * (bx * qy - by * qx);
  const double b2 = bx * bx + by * by, c2 = qx * qx + qy * qy;
  return {ax + (qy * b2 - by * c2) / d, ay + (bx * c2 - qx * b2) / d};
}

// Sorts the corners by angle about their mean, in the caller's vector, then applies the shoelace
// formula; the order of arrival thus does not matter, but the polygon must be convex.
double ConvexArea(std::vector<std::array<double, 2>>& v) {
  if (v.size() < 3) return 0;
  double mx = 0, my = 0;
  for (const auto& q : v) mx += q[0], my += q[1];
  mx /= static_cast<double>(v.size()), my /= static_cast<double>(v.size());
  std::sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
    return std::atan2(a[1] - my, a[0] - mx) < std::atan2(b[1] - my, b[0] - mx);
  });
  double s = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const auto& a = v[i];
    const auto& b = v[(i + 1) % v.size()];
    s += a[0] * b[1] - a[1] * b[0];
  }
  return std::fabs(s) / 2;
}

}  // namespace

std::vector<double> NaturalNeighbour(const std::vector<InterpPoint>& input, const DensityGrid& grid, Progress* progress) {
  const std::vector<InterpPoint> unique = MergeCoincident(input);
  if (unique.size() < 3) throw OpError(E_INVALIDARG, "Natural neighbour needs at least three distinct points.");
  const int32_t n = static_cast<int32_t>(unique.size());
  double x0 = unique[0].x, x1 = x0, y0 = unique[0].y, y1 = y0;
  for (const auto& p : unique)
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  const double span = std::max({x1 - x0, y1 - y0, 1e-9}) * 1e4, mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  // Bowyer-Watson within a far triangle, whose corners follow the points.
  std::vector<InterpPoint> p = unique;
  p.push_back({mx - span, my - span, 0});
  p.push_back({mx + span, my - span, 0});
  p.push_back({mx, my + span, 0});
  std::vector<Triangle> tris;
  auto add = [&](int32_t a, int32_t b, int32_t c) {
    Triangle t{{a, b, c}, 0, 0, 0, true};
    // Counter-clockwise corners.
    const double o = (p[b].x - p[a].x) * (p[c].y - p[a].y) - (p[b].y - p[a].y) * (p[c].x - p[a].x);
    if (o < 0) std::swap(t.v[1], t.v[2]);
    if (!Circumcircle(p, t.v[0], t.v[1], t.v[2], &t.cx, &t.cy, &t.r2)) return;
    tris.push_back(t);
  };
  add(n, n + 1, n + 2);
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (int32_t i = 0; i < n; ++i) {
    edges.clear();
    // First marks the triangles whose circle strictly contains the new point and collects their
    // edges. Adding triangles has to wait until this loop is over, as push_back could move tris
    // under the reference t.
    for (Triangle& t : tris) {
      if (!t.alive || Dist2(p[i].x, p[i].y, t.cx, t.cy) >= t.r2) continue;
      t.alive = false;
      for (int k = 0; k < 3; ++k) edges.emplace_back(t.v[k], t.v[(k + 1) % 3]);
    }
    // Counter-clockwise neighbours run their common edge in opposite directions, so an edge found
    // both ways lies inside the hole and is dropped; the others are joined to the new point.
    // Triangles 0-1-2 and 2-1-3 share 1-2, which leaves four edges and so four new triangles.
    for (size_t a = 0; a < edges.size(); ++a) {
      bool shared = false;
      for (size_t b = 0; b < edges.size() && !shared; ++b)
        shared = a != b && edges[a].first == edges[b].second && edges[a].second == edges[b].first;
      if (!shared) add(edges[a].first, edges[a].second, i);
    }
    std::erase_if(tris, [](const Triangle& t) { return !t.alive; });
  }

  return EachCell(grid, progress, [&] {
    return [&, cavity = std::vector<size_t>(), poly = std::vector<std::array<double, 2>>()](double x, double y,
                                                                                            size_t) mutable -> double {
      cavity.clear();
      for (size_t t = 0; t < tris.size(); ++t)
        if (Dist2(x, y, tris[t].cx, tris[t].cy) < tris[t].r2) cavity.push_back(t);
      if (cavity.empty()) {
        // A cell exactly on a point lies on the circles of its triangles, not inside one, so the
        // cavity is empty and the point's own z is the answer.
        for (int32_t i = 0; i < n; ++i)
          if (p[i].x == x && p[i].y == y) return p[i].z;
        return kNaN;
      }
      // The cavity's boundary, edge a -> b counter-clockwise.
      std::vector<std::pair<int32_t, int32_t>> boundary;
      for (size_t t : cavity)
        for (int k = 0; k < 3; ++k) {
          const int32_t a = tris[t].v[k], b = tris[t].v[(k + 1) % 3];
          if (a >= n || b >= n) return kNaN;  // outside the hull
          bool inner = false;
          for (size_t u : cavity)
            for (int m = 0; m < 3 && !inner; ++m) inner = tris[u].v[m] == b && tris[u].v[(m + 1) % 3] == a;
          if (!inner) boundary.emplace_back(a, b);
        }
      double total = 0, sum = 0;
      for (const auto& [a, b] : boundary) {
        // Neighbour b, between its boundary edges a -> b and b -> c.
        int32_t c = -1;
        for (const auto& e : boundary)
          if (e.first == b) c = e.second;
        if (c < 0) return kNaN;
        poly.clear();
        if ((p[b].x - p[a].x) * (y - p[a].y) - (p[b].y - p[a].y) * (x - p[a].x) == 0 ||
            (p[c].x - p[b].x) * (y - p[b].y) - (p[c].y - p[b].y) * (x - p[b].x) == 0)
          continue;  // the cell lies on a boundary edge: that neighbour pair takes no area
        // The area that a new point at the cell would take from b's Voronoi cell: its corners are
        // the centres of the two new triangles beside b and those of the cavity's triangles that
        // touch b. Areas 1 and 3 with z values 10 and 20 would give 70 / 4 = 17.5.
        poly.push_back(Centre(p[a].x, p[a].y, p[b].x, p[b].y, x, y));
        poly.push_back(Centre(p[b].x, p[b].y, p[c].x, p[c].y, x, y));
        for (size_t t : cavity)
          if (tris[t].v[0] == b || tris[t].v[1] == b || tris[t].v[2] == b) poly.push_back({tris[t].cx, tris[t].cy});
        const double area = ConvexArea(poly);
        total += area, sum += area * p[b].z;
      }
      return total > 0 ? sum / total : kNaN;
    };
  });
}

// ---- trend

namespace {

// Polynomial terms up to the given order in coordinates shifted and scaled to about -1 to 1 over
// the points, without which high powers of map coordinates would swamp the solve. Order 2 has 3 *
// 4 / 2 = 6 terms: 1, u, v, u^2, uv, v^2.
struct TrendBasis {
  double cx = 0, cy = 0, s = 1;
  int32_t order = 1;
  size_t Terms() const { return static_cast<size_t>((order + 1) * (order + 2) / 2); }
  void Row(double x, double y, double* out) const {
    const double u = (x - cx) / s, v = (y - cy) / s;
    size_t k = 0;
    for (int32_t d = 0; d <= order; ++d)
      for (int32_t j = 0; j <= d; ++j) out[k++] = std::pow(u, d - j) * std::pow(v, j);
  }
};

// Least squares by Householder reflections: min |A x - b| for A m x t.
bool LeastSquares(std::vector<double> a, std::vector<double> b, size_t m, size_t t, std::vector<double>* x) {
  // Each pass reflects column k so that the entries below its diagonal become 0, and applies the
  // same reflection to the later columns and b. A column (3, 4) has norm 5, alpha -5 and v = (8,
  // 4), and turns into (-5, 0). Needs m of at least t.
  for (size_t k = 0; k < t; ++k) {
    double norm = 0;
    for (size_t i = k; i < m; ++i) norm += a[i * t + k] * a[i * t + k];
    norm = std::sqrt(norm);
    if (!(norm > 0)) return false;
    // Opposite in sign to the diagonal entry, so that forming v[0] adds two magnitudes and no
    // digits cancel.
    const double alpha = a[k * t + k] > 0 ? -norm : norm;
    std::vector<double> v(m - k);
    for (size_t i = k; i < m; ++i) v[i - k] = a[i * t + k];
    v[0] -= alpha;
    double vv = 0;
    for (double e : v) vv += e * e;
    if (vv == 0) continue;
    for (size_t j = k; j < t; ++j) {
      double s = 0;
      for (size_t i = k; i < m; ++i) s += v[i - k] * a[i * t + j];
      s = 2 * s / vv;
      for (size_t i = k; i < m; ++i) a[i * t + j] -= s * v[i - k];
    }
    double s = 0;
    for (size_t i = k; i < m; ++i) s += v[i - k] * b[i];
    s = 2 * s / vv;
    for (size_t i = k; i < m; ++i) b[i] -= s * v[i - k];
  }
  double big = 0;
  for (size_t k = 0; k < t; ++k) big = std::max(big, std::fabs(a[k * t + k]));
  x->assign(t, 0);
  for (size_t k = t; k-- > 0;) {
    // A diagonal entry tiny beside the largest means that the columns depend on each other, as
    // with points all on one line.
    if (!(std::fabs(a[k * t + k]) > big * 1e-13)) return false;
    double s = b[k];
    for (size_t j = k + 1; j < t; ++j) s -= a[k * t + j] * (*x)[j];
    (*x)[k] = s / a[k * t + k];
  }
  return true;
}

}  // namespace

std::vector<double> TrendSurface(const std::vector<InterpPoint>& points, const DensityGrid& grid, int32_t order,
                                 bool logistic, double* rms, Progress* progress) {
  if (order < 1 || order > 12) throw OpError(E_INVALIDARG, "The polynomial order must be from 1 to 12.");
  TrendBasis basis;
  basis.order = order;
  const size_t t = basis.Terms(), m = points.size();
  if (m < t)
    throw OpError(E_INVALIDARG, "A trend of order " + std::to_string(order) + " needs at least " + std::to_string(t) +
                                    " points; the input has " + std::to_string(m) + ".");
  double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (const auto& p : points)
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  basis.cx = (x0 + x1) / 2, basis.cy = (y0 + y1) / 2, basis.s = std::max({(x1 - x0) / 2, (y1 - y0) / 2, 1e-300});
  std::vector<double> a(m * t), b(m), coef;
  for (size_t i = 0; i < m; ++i) basis.Row(points[i].x, points[i].y, &a[i * t]), b[i] = points[i].z;
  auto predict = [&](double x, double y) {
    std::vector<double> row(t);
    basis.Row(x, y, row.data());
    double s = 0;
    for (size_t k = 0; k < t; ++k) s += row[k] * coef[k];
    return s;
  };
  auto logisticOf = [](double eta) { return 1 / (1 + std::exp(-std::clamp(eta, -700.0, 700.0))); };
  if (!logistic) {
    if (!LeastSquares(a, b, m, t, &coef))
      throw OpError(E_INVALIDARG, "The points do not determine a trend of order " + std::to_string(order) + ".");
  } else {
    for (double z : b)
      if (z != 0 && z != 1) throw OpError(E_INVALIDARG, "A logistic trend takes z values of 0 and 1 only.");
    // Iteratively reweighted least squares on the log-odds.
    coef.assign(t, 0);
    std::vector<double> wa(m * t), wb(m), next;
    // At coefficients 0, p = 0.5 and w = 0.25: a z of 1 gives the working value 0 + 0.5 / 0.25 =
    // 2, entered as 1 after scaling by sw = 0.5. The floor on w prevents a division by 0 once p
    // reaches 0 or 1. If 100 rounds do not settle, the last coefficients stand.
    for (int iter = 0; iter < 100; ++iter) {
      for (size_t i = 0; i < m; ++i) {
        double eta = 0;
        for (size_t k = 0; k < t; ++k) eta += a[i * t + k] * coef[k];
        const double p = logisticOf(eta), w = std::max(p * (1 - p), 1e-10), sw = std::sqrt(w);
        for (size_t k = 0; k < t; ++k) wa[i * t + k] = sw * a[i * t + k];
        wb[i] = sw * (eta + (b[i] - p) / w);
      }
      if (!LeastSquares(wa, wb, m, t, &next))
        throw OpError(E_INVALIDARG,
                      "The points do not determine a logistic trend of order " + std::to_string(order) + ".");
      double change = 0;
      for (size_t k = 0; k < t; ++k) change = std::max(change, std::fabs(next[k] - coef[k]));
      coef = next;
      if (change < 1e-10) break;
    }
  }
  double sse = 0;
  for (const auto& p : points) {
    const double f = logistic ? logisticOf(predict(p.x, p.y)) : predict(p.x, p.y);
    sse += (f - p.z) * (f - p.z);
  }
  if (rms) *rms = std::sqrt(sse / static_cast<double>(m));
  return EachCell(grid, progress, [&] {
    return [&](double x, double y, size_t) { return logistic ? logisticOf(predict(x, y)) : predict(x, y); };
  });
}

// ---- splines

std::vector<double> SplineSurface(const std::vector<InterpPoint>& points, const DensityGrid& grid, bool tension,
                                  double weight, int32_t count, Progress* progress) {
  if (!(weight >= 0) || !std::isfinite(weight)) throw OpError(E_INVALIDARG, "The spline weight must be 0 or more.");
  if (tension && weight == 0) throw OpError(E_INVALIDARG, "The tension spline takes a weight above 0.");
  if (count < 3) throw OpError(E_INVALIDARG, "The spline needs a number of points of 3 or more.");
  if (points.size() < 3) throw OpError(E_INVALIDARG, "The spline needs at least three points.");
  const double tau = std::sqrt(weight), phi = std::sqrt(weight);
  auto k0 = [](double v) { return v > 700 ? 0.0 : std::cyl_bessel_k(0.0, v); };
  auto basis = [&](double r) {
    // The limit at 0, set by hand because the logarithm and K0 are infinite there, although their
    // sum is not.
    if (r == 0) return 0.0;
    if (tension) return -1 / (2 * std::numbers::pi * phi * phi) * (std::log(r * phi / 2) + kEuler + k0(r * phi));
    if (tau == 0) return r * r * std::log(r) / (8 * std::numbers::pi);
    return 1 / (2 * std::numbers::pi) *
           (r * r / 4 * (std::log(r / (2 * tau)) + kEuler - 1) +
            tau * tau * (k0(r / tau) + kEuler + std::log(r / (2 * tau))));
  };
  // The surface is a drift plus one weighted basis function per neighbour; the drift is a constant
  // for tension, a plane otherwise.
  const size_t drift = tension ? 1 : 3;
  PointIndex index(points);
  return EachCell(grid, progress, [&] {
    return [&, near = std::vector<int32_t>(), cached = std::vector<int32_t>(), a = std::vector<double>(),
            coef = std::vector<double>()](double x, double y, size_t) mutable {
      index.Nearest(x, y, static_cast<size_t>(count), 0, &near);
      std::vector<int32_t> key = near;
      std::sort(key.begin(), key.end());
      const size_t k = near.size(), n = k + drift;
      if (key != cached) {
        // The same neighbours give the same spline: solved once.
        cached = key;
        a.assign(n * n, 0);
        coef.assign(n, 0);
        for (size_t i = 0; i < k; ++i) {
          const InterpPoint& p = points[key[i]];
          for (size_t j = 0; j < k; ++j) {
            const InterpPoint& q = points[key[j]];
            a[i * n + j] = basis(std::sqrt(Dist2(p.x, p.y, q.x, q.y)));
          }
          // Fills both the drift columns and the matching constraint rows; the block where they
          // meet stays 0. Offsets from the cell keep these entries small.
          const double row[3] = {1, p.x - x, p.y - y};
          for (size_t d = 0; d < drift; ++d) a[i * n + k + d] = a[(k + d) * n + i] = row[d];
          coef[i] = p.z;
        }
        // A failure is cached too: coef then holds just the two centre values, the size test below
        // fails and further cells with these neighbours are NaN. Two neighbours at one position
        // cause it, as their rows are equal.
        if (!SolveDense(a, coef, n)) coef.clear();
        // The drift was set about this cell: keep the centre it was set about.
        coef.push_back(x), coef.push_back(y);
      }
      if (coef.size() != n + 2) return kNaN;
      const double ox = coef[n], oy = coef[n + 1];
      double s = coef[k];
      if (drift == 3) s += coef[k + 1] * (x - ox) + coef[k + 2] * (y - oy);
      for (size_t i = 0; i < k; ++i) s += coef[i] * basis(std::sqrt(Dist2(x, y, points[key[i]].x, points[key[i]].y)));
      return s;
    };
  });
}

// ---- kriging

double Semivariogram::Gamma(double h) const {
  // 0 at distance 0 even with a nugget, which is a jump just beyond it. Spherical at half the
  // range: 0.75 - 0.0625 = 0.6875, so nugget 1 and partial sill 4 give 3.75.
  if (h <= 0) return 0;
  const double t = range > 0 ? h / range : std::numeric_limits<double>::infinity();
  double g = 1;
  switch (model) {
    case VariogramModel::Spherical:
      g = t < 1 ? 1.5 * t - 0.5 * t * t * t : 1;
      break;
    case VariogramModel::Circular:
      g = t < 1 ? 1 - 2 / std::numbers::pi * std::acos(t) + 2 / std::numbers::pi * t * std::sqrt(1 - t * t) : 1;
      break;
    case VariogramModel::Exponential:
      // The factor 3 makes the range the distance at which 1 - exp(-3), about 95 percent, of the
      // partial sill is reached; the Gaussian curve does the same.
      g = 1 - std::exp(-3 * t);
      break;
    case VariogramModel::Gaussian:
      g = 1 - std::exp(-3 * t * t);
      break;
    default:
      g = std::min(t, 1.0);
      break;  // linear, with its sill at the range
  }
  return nugget + partialSill * g;
}

// Drift terms besides the constant: u, v or u, v, u^2, uv, v^2. Krige's terms() must list them in
// that order.
int32_t Semivariogram::DriftTerms() const {
  return model == VariogramModel::LinearDrift ? 2 : model == VariogramModel::QuadraticDrift ? 5 : 0;
}

Semivariogram FitSemivariogram(const std::vector<InterpPoint>& points, const SemivariogramFit& fit, Progress* progress) {
  Semivariogram s;
  s.model = fit.model;
  // A parameter that is not finite is one to be fitted; with all three given the points are not
  // looked at.
  const bool fixedRange = std::isfinite(fit.range), fixedSill = std::isfinite(fit.partialSill),
             fixedNugget = std::isfinite(fit.nugget);
  if (fixedRange && fixedSill && fixedNugget) {
    s.range = fit.range, s.partialSill = fit.partialSill, s.nugget = fit.nugget;
    return s;
  }
  if (points.size() < 3) throw OpError(E_INVALIDARG, "Fitting a semivariogram needs at least three points.");
  const int32_t lags = std::clamp(fit.lags, 1, 100);
  double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (const auto& p : points)
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  // No lag given: the bins reach half the points' diagonal.
  const double lag = std::isfinite(fit.lag) && fit.lag > 0 ? fit.lag : std::hypot(x1 - x0, y1 - y0) / 2 / lags;
  if (!(lag > 0)) throw OpError(E_INVALIDARG, "The points lie on one spot: no semivariogram can be fitted.");
  std::vector<double> sum(static_cast<size_t>(lags)), dist(static_cast<size_t>(lags)), cnt(static_cast<size_t>(lags));
  for (size_t i = 0; i < points.size(); ++i) {
    if (progress) progress->ThrowIfPolledCancelled();
    for (size_t j = i + 1; j < points.size(); ++j) {
      const double h = std::sqrt(Dist2(points[i].x, points[i].y, points[j].x, points[j].y));
      // With lag 10 a pair 25 apart goes to bin 2, which takes 20 up to but not including 30.
      // Pairs beyond the last bin are left out.
      const auto bin = static_cast<size_t>(h / lag);
      if (bin >= static_cast<size_t>(lags)) continue;
      const double dz = points[i].z - points[j].z;
      sum[bin] += 0.5 * dz * dz, dist[bin] += h, cnt[bin] += 1;
    }
  }
  std::vector<std::array<double, 3>> bins;  // h, gamma, pairs
  for (size_t b = 0; b < sum.size(); ++b)
    if (cnt[b] > 0) bins.push_back({dist[b] / cnt[b], sum[b] / cnt[b], cnt[b]});
  if (bins.size() < 2) throw OpError(E_INVALIDARG, "Too few point pairs to fit a semivariogram.");
  double best = std::numeric_limits<double>::infinity();
  // Copied after the model is set; nugget 0 and partial sill 1 make Gamma return the bare shape g.
  Semivariogram unit = s;
  unit.nugget = 0, unit.partialSill = 1;
  auto tryRange = [&](double range) {
    unit.range = range;
    // gamma = nugget + sill g(h): weighted least squares in the two.
    double sw = 0, sg = 0, sgg = 0, sy = 0, sgy = 0;
    for (const auto& [h, gamma, w] : bins) {
      const double g = unit.Gamma(h);
      sw += w, sg += w * g, sgg += w * g * g, sy += w * gamma, sgy += w * g * gamma;
    }
    double nugget = fixedNugget ? fit.nugget : 0, sill = fixedSill ? fit.partialSill : 0;
    if (!fixedNugget && !fixedSill) {
      // Solves the two normal equations, each bin weighted by its pairs. With w = 1, g = 0.5 and
      // 1, gamma = 2 and 3: det = 2 * 1.25 - 1.5 * 1.5 = 0.25, nugget = (6.25 - 6) / 0.25 = 1,
      // sill = (8 - 7.5) / 0.25 = 2.
      const double det = sw * sgg - sg * sg;
      if (det != 0) nugget = (sgg * sy - sg * sgy) / det, sill = (sw * sgy - sg * sy) / det;
      // A negative nugget is set to 0 and the sill fitted alone; a negative sill gives way to a
      // flat line at the mean gamma.
      if (nugget < 0 || det == 0) nugget = 0, sill = sgg > 0 ? sgy / sgg : 0;
      if (sill < 0) sill = 0, nugget = sy / sw;
    } else if (!fixedSill) {
      sill = sgg > 0 ? std::max(0.0, (sgy - nugget * sg) / sgg) : 0;
    } else if (!fixedNugget) {
      nugget = std::max(0.0, (sy - sill * sg) / sw);
    }
    double sse = 0;
    for (const auto& [h, gamma, w] : bins) {
      const double e = nugget + sill * unit.Gamma(h) - gamma;
      sse += w * e * e;
    }
    if (sse < best) best = sse, s.range = range, s.nugget = nugget, s.partialSill = sill;
  };
  if (fixedRange) {
    tryRange(fit.range);
  } else {
    const double lo = lag / 2, hi = lag * lags * 2;
    // Tries 201 ranges in equal ratios: lag 5 and 10 lags run from 2.5 to 100, with about 15.8
    // halfway.
    for (int k = 0; k <= 200; ++k) tryRange(lo * std::pow(hi / lo, k / 200.0));
  }
  if (!(s.partialSill > 0) && !(s.nugget > 0))
    throw OpError(E_INVALIDARG, "The z values do not vary: no semivariogram can be fitted.");
  return s;
}

KrigingSurface Krige(const std::vector<InterpPoint>& points, const DensityGrid& grid, const Semivariogram& model,
                     const SearchRadius& radius, bool variance, Progress* progress) {
  if (points.empty()) throw OpError(E_INVALIDARG, "Kriging needs points.");
  double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (const auto& p : points)
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, sc = std::max({(x1 - x0) / 2, (y1 - y0) / 2, 1e-300});
  const size_t drift = static_cast<size_t>(model.DriftTerms());
  auto terms = [&](double x, double y, double* f) {
    const double u = (x - cx) / sc, v = (y - cy) / sc;
    const double all[5] = {u, v, u * u, u * v, v * v};
    for (size_t d = 0; d < drift; ++d) f[d] = all[d];
  };
  PointIndex index(points);
  KrigingSurface out;
  std::vector<double> var;
  if (variance) var.assign(static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows), kNaN);
  out.prediction = EachCell(grid, progress, [&] {
    return [&, near = std::vector<int32_t>(), a = std::vector<double>(), b = std::vector<double>(),
            rhs = std::vector<double>()](double x, double y, size_t at) mutable {
      index.Select(x, y, radius, &near);
      const size_t k = near.size(), n = k + 1 + drift;
      // With fewer points than constraints the system has no unique solution: linear drift takes
      // at least 3 points, quadratic 6.
      if (k == 0 || k < 1 + drift) return kNaN;
      a.assign(n * n, 0);
      b.assign(n, 0);
      double fq[5], fp[5];
      terms(x, y, fq);
      for (size_t i = 0; i < k; ++i) {
        const InterpPoint& p = points[near[i]];
        for (size_t j = 0; j < k; ++j) {
          const InterpPoint& q = points[near[j]];
          a[i * n + j] = model.Gamma(std::sqrt(Dist2(p.x, p.y, q.x, q.y)));
        }
        a[i * n + k] = a[k * n + i] = 1;
        terms(p.x, p.y, fp);
        for (size_t d = 0; d < drift; ++d) a[i * n + k + 1 + d] = a[(k + 1 + d) * n + i] = fp[d];
        b[i] = model.Gamma(std::sqrt(Dist2(x, y, p.x, p.y)));
      }
      b[k] = 1;
      for (size_t d = 0; d < drift; ++d) b[k + 1 + d] = fq[d];
      // SolveDense overwrites b, and the variance needs the right-hand side again.
      rhs = b;
      if (!SolveDense(a, b, n)) return kNaN;
      double z = 0, v = 0;
      for (size_t i = 0; i < k; ++i) z += b[i] * points[near[i]].z;
      // Weights times semivariances, plus the multipliers of the constraints times their
      // right-hand sides; rounding may push the sum just below 0, hence the max.
      for (size_t i = 0; i < n; ++i) v += b[i] * rhs[i];
      if (variance) var[at] = std::max(v, 0.0);
      return z;
    };
  });
  out.variance = std::move(var);
  return out;
}

}  // namespace quor::raster
