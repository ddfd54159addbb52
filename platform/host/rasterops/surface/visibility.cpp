#include "platform/host/rasterops/surface/visibility.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <numbers>
#include <thread>

namespace quor::raster {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kEarthDiameter = 12740000.0;  // metres, of the curvature correction
constexpr double kTolerance = 1e-3;             // metres: a ray grazing the ground still sees
constexpr double kSameCrossing = 1e-12;         // of a sight line's length: two crossings are one

// std::floor and std::ceil as whole numbers, inline: the sight lines call
// them for every piece and block. x lies well within the int64 range.
inline int64_t Floor(double x) {
  const auto i = static_cast<int64_t>(x);
  return i - (x < static_cast<double>(i));
}
inline int64_t Ceil(double x) {
  const auto i = static_cast<int64_t>(x);
  return i + (x > static_cast<double>(i));
}

// x as a float no smaller than x: a bound stays a bound in half the memory.
inline float Upward(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Whether a bound of a rise may beat the rise found: only what lies well
// below it is skipped, so rounding cannot hide a piece.
inline bool MayBeat(double bound, double best) { return bound > best - (1e-9 * std::abs(best) + 1e-7); }

// Metres per column and per row step of the grid at an observer.
struct Scale {
  double east, north;  // signed: the geotransform's direction
};

Scale ScaleAt(const Grid& g, double latitude, bool geographic) {
  if (!geographic) return {g.geotransform[1], g.geotransform[5]};
  // WGS 84 radii of curvature at the observer's latitude.
  constexpr double a = 6378137.0, e2 = 0.00669437999014;
  const double s = std::sin(latitude * kDegree), w = 1.0 - e2 * s * s;
  const double n = a / std::sqrt(w), m = a * (1.0 - e2) / (w * std::sqrt(w));
  return {g.geotransform[1] * kDegree * n * std::cos(latitude * kDegree), g.geotransform[5] * kDegree * m};
}

// The terrain bilinear between the centres around (u, v) in cell units
// (centres at whole numbers), NoData corners left out; NaN when none is valid.
double GroundAt(const WholeBand& dem, double u, double v) {
  const int32_t c0 = static_cast<int32_t>(std::floor(u)), r0 = static_cast<int32_t>(std::floor(v));
  const double fx = u - c0, fy = v - r0;
  double sum = 0, weight = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int32_t c = c0 + i, r = r0 + j;
      if (c < 0 || r < 0 || c >= dem.grid.cols || r >= dem.grid.rows || !dem.valid[dem.At(c, r)]) continue;
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      sum += w * dem.values[dem.At(c, r)];
      weight += w;
    }
  return weight > 0 ? sum / weight : kNaN;
}

bool WithinAzimuths(double azimuth, double start, double end) {
  if (start <= end) return azimuth >= start && azimuth <= end;
  return azimuth >= start || azimuth <= end;  // the sector crosses north
}

bool WithinRadius(double planar, double spatial, double radius, bool inner) {
  const double d = radius < 0 ? planar : spatial;
  return inner ? d >= std::abs(radius) : d <= std::abs(radius);
}

// One observer placed on the grid.
struct Placed {
  double u, v;   // position in cell units
  double zo;     // eye elevation
  Scale scale;
  const Observer* o;
  // Per block level, the bound of the rise per metre of each block
  // (SightLines::RiseBound), row by row.
  std::vector<std::vector<float>> bounds;
  // Per narrow sector of directions from the eye (SectorOf), the bound of
  // the rise per metre of the squares near the eye that it meets.
  std::vector<float> nearSectors;
};

// A stand-in for the angle of direction (x, y) in cell units, rising with
// it, in [0, 4): cheaper than the angle and as good to sort directions by.
inline double PseudoAngle(double x, double y) {
  const double q = x / (std::abs(x) + std::abs(y));
  return y < 0 ? 3 + q : 1 - q;
}

constexpr int64_t kSectors = 4096;  // narrow sectors of directions around the eye
inline int64_t SectorOf(double pseudoAngle) { return Floor(pseudoAngle * (kSectors / 4)) % kSectors; }

// The squares of four centres in square blocks, at a few block sizes: a
// sight line skips a block whose terrain cannot rise above the steepest
// rise found so far, and looks into it a level finer otherwise.
class BlockLevels {
 public:
  static constexpr int kLevels = 5;
  static constexpr int32_t kSize[kLevels] = {2, 8, 32, 128, 512};  // squares across a block
  // Blocks of a level across one of the level above.
  static constexpr int32_t Fan(int level) { return kSize[level] / kSize[level - 1]; }

  BlockLevels(int32_t cols, int32_t rows) {
    const int32_t sx = std::max(0, cols - 1), sy = std::max(0, rows - 1);
    for (int l = 0; l < kLevels; ++l) across_[l] = (sx + kSize[l] - 1) / kSize[l], down_[l] = (sy + kSize[l] - 1) / kSize[l];
  }
  int32_t Across(int level) const { return across_[level]; }
  int32_t Down(int level) const { return down_[level]; }

 private:
  int32_t across_[kLevels], down_[kLevels];
};

// Rows handed out one at a time: the sight lines of rows far from the eye
// are longer than those of rows near it. body(row) false: stop.
template <class Row>
void ForRows(int32_t rows, int threads, Row body) {
  int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  n = std::clamp(n, 1, std::max(1, static_cast<int>(rows)));
  std::atomic<int32_t> next{0};
  auto work = [&] {
    for (int32_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < rows;)
      if (!body(r)) return;
  };
  if (n == 1) return work();
  std::vector<std::jthread> pool;
  for (int i = 0; i < n; ++i) pool.emplace_back(work);
}

// One sight line: from the eye to the centre of a target cell.
struct Ray {
  const Placed* p;
  double du, dv;   // the target less the eye, in cell units
  double length;   // metres
  double perU, perV;  // 1 / du, 1 / dv
};

// What a sight line is asked. Without the above-ground level only whether
// its target is hidden. With it the steepest rise, unless a rise found
// both hides the target and gives a level no lower than the least level
// earlier observers gave the cell: then the steepest cannot change the
// cell either.
struct Ask {
  double target;       // the target's rise over the eye
  bool steepest;       // the level is wanted
  double zo, ground;   // the eye and the target's ground, of the level
  double level = kInf; // the cell's least level so far
  // Whether the rise settles the cell, as the steepest rise would.
  bool SettledBy(double rise) const {
    return target < rise - kTolerance && (!steepest || std::max(0.0, zo + rise - ground) >= level);
  }
};

// The steepest rise found so far, and how far out (metres) it was met;
// done: a rise found settles the cell, and the search ends.
struct Steepest {
  double rise = -kInf;
  double at = 0;
  const Ask* ask = nullptr;
  bool done = false;
};

class SightLines {
 public:
  SightLines(const WholeBand& dem, const SightSettings& s) : dem_(dem), s_(s), blocks_(dem.grid.cols, dem.grid.rows) {
    cols_ = dem.grid.cols, rows_ = dem.grid.rows;
    bend_ = s.curvature ? (1.0 - s.refractivity) / kEarthDiameter : 0.0;
  }

  // The steepest rise from the eye over the terrain towards the centre of
  // cell (c, r), as the largest (z'(t) - zo) / t for t in (0, 1], where t
  // runs from the eye to the target and z' is the terrain lowered by the
  // curvature correction. A target is seen when its own rise reaches it.
  // The crossings of the lines through the centres cut the sight line into
  // pieces that each lie in one square of four centres, where the terrain
  // is a quadratic in t; every piece is either evaluated exactly or lies
  // in a block whose terrain cannot beat the rise already found.
  // hint: where (metres out) a neighbouring sight line met its steepest
  // rise; the piece there is looked at first, and the hint is updated.
  // The search ends at the first rise that settles the cell (Ask); when
  // only whether the target is hidden is asked, only pieces that could
  // hide it count, so it skips every block below the target's own rise.
  // Either way the rise returned settles the cell as the steepest would.
  double SteepestRise(const Placed& p, int32_t c, int32_t r, double length, const Ask& ask, double& hint) const {
    const Ray ray{&p, c - p.u, r - p.v, length, 1.0 / (c - p.u), 1.0 / (r - p.v)};
    Steepest best;
    best.ask = &ask;
    if (!ask.steepest) {
      // A little below the least rise that hides: rounding cannot pass over a piece.
      best.at = hint;
      best.rise = ask.target + kTolerance - 1e-9 * (std::abs(ask.target) + 1);
    }
    // The last piece (the target's own square) and the piece at the hint
    // give a high rise early, so most blocks are skipped.
    const double tail = std::max({0.0, LastCrossingBefore(p.u, ray.du, c), LastCrossingBefore(p.v, ray.dv, r)});
    Take(ray, tail, 1.0, best);
    const double th = hint / length;
    if (!best.done && th > 0 && th < 1) PieceAround(ray, th, best);
    const int top = BlockLevels::kLevels - 1;
    const double size = BlockLevels::kSize[top];
    // Where the squares near the eye cannot beat the rise found in this
    // line's direction, the search starts where the line leaves them.
    double from = 0;
    if (!best.done && !p.nearSectors.empty() &&
        !MayBeat(length * p.nearSectors[SectorOf(PseudoAngle(ray.du, ray.dv))], best.rise))
      from = NearExit(ray);
    if (!best.done && from < 1)
      Blocks(ray, top, Floor((p.u + from * ray.du) / size), Floor((p.v + from * ray.dv) / size), from, 1.0, best);
    hint = best.at;
    return best.rise;
  }

  double Bend() const { return bend_; }

  // The rise bounds of every block as seen from the eye of p: of the
  // finest blocks the largest of their squares' bounds, of a coarser block
  // the largest of its blocks' bounds.
  void PlaceBounds(Placed& p, int threads) const {
    p.bounds.resize(BlockLevels::kLevels);
    for (int l = 0; l < BlockLevels::kLevels; ++l)
      p.bounds[l].assign(static_cast<size_t>(blocks_.Across(l)) * blocks_.Down(l), -kInf);
    // Only a search for the steepest rise walks far enough near the eye
    // to gain by them.
    p.nearSectors.assign(s_.aboveGround ? kSectors : 0, -kInf);
    std::mutex nearSectors;
    const int32_t size = BlockLevels::kSize[0];
    ForRows(blocks_.Down(0), threads, [&](int32_t bj) {
      std::vector<float> sectors;  // of this row of blocks' squares near the eye
      for (int32_t j = bj * size; j < std::min((bj + 1) * size, rows_ - 1); ++j)
        for (int32_t i = 0; i + 1 < cols_; ++i) {
          const size_t k = dem_.At(i, j), corners[4] = {k, k + 1, k + cols_, k + cols_ + 1};
          double low = kInf, high = -kInf;
          bool valid = true;
          for (size_t c : corners) {
            valid = valid && dem_.valid[c];
            low = std::min(low, dem_.values[c]), high = std::max(high, dem_.values[c]);
          }
          if (!valid) continue;
          const double top = (s_.zFactor > 0 ? high : low) * s_.zFactor;
          const bool near = std::abs(i + 0.5 - p.u) < kNear && std::abs(j + 0.5 - p.v) < kNear;
          float& b = p.bounds[0][static_cast<size_t>(bj) * blocks_.Across(0) + i / size];
          b = std::max(b, Upward(near ? NearRiseBound(p, i, j, s_.aboveGround ? &sectors : nullptr)
                                      : RiseBound(p, i, i + 1.0, j, j + 1.0, top)));
        }
      if (!sectors.empty()) {
        const std::lock_guard lock(nearSectors);
        for (int64_t n = 0; n < kSectors; ++n) p.nearSectors[n] = std::max(p.nearSectors[n], sectors[n]);
      }
      return true;
    });
    for (int l = 1; l < BlockLevels::kLevels; ++l) {
      const int32_t fan = BlockLevels::Fan(l);
      for (int32_t j = 0; j < blocks_.Down(l - 1); ++j)
        for (int32_t i = 0; i < blocks_.Across(l - 1); ++i) {
          float& b = p.bounds[l][static_cast<size_t>(j / fan) * blocks_.Across(l) + i / fan];
          b = std::max(b, p.bounds[l - 1][static_cast<size_t>(j) * blocks_.Across(l - 1) + i]);
        }
    }
  }

 private:
  // The crossing of the line through the centres just before the target
  // at t = 1 (centre `target`), from `from` with step d; -inf with none.
  static double LastCrossingBefore(double from, double d, int32_t target) {
    if (d > 0) return (target - 1 - from) / d;
    if (d < 0) return (target + 1 - from) / d;
    return -kInf;
  }

  void Take(const Ray& ray, double ta, double tb, Steepest& best) const {
    if (!(tb > ta)) return;
    const double rise = PieceRise(*ray.p, ray.du, ray.dv, ta, tb, ray.length);
    if (rise > best.rise) {
      best.rise = rise, best.at = 0.5 * (ta + tb) * ray.length;
      if (best.ask->SettledBy(rise)) best.done = true;
    }
  }

  // The piece that holds the point at t.
  void PieceAround(const Ray& ray, double t, Steepest& best) const {
    const Placed& p = *ray.p;
    auto around = [t](double from, double d, double& before, double& after) {
      if (d == 0) {
        before = -kInf, after = kInf;
        return;
      }
      const double x = from + t * d, step = d > 0 ? 1.0 : -1.0;
      const double k = static_cast<double>(d > 0 ? Floor(x) : Ceil(x));
      before = (k - from) / d, after = (k + step - from) / d;
    };
    double bu, au, bv, av;
    around(p.u, ray.du, bu, au);
    around(p.v, ray.dv, bv, av);
    const double ta = std::max({0.0, bu, bv}), tb = std::min({1.0, au, av});
    if (tb > ta + kSameCrossing) Take(ray, ta, tb, best);
  }

  // Every piece of the sight line within [t0, t1]. Crossings closer than
  // kSameCrossing are one (the line passes a centre's corner), here and at
  // the ends of the span, which lie on lines through the centres too.
  void Pieces(const Ray& ray, double t0, double t1, Steepest& best) const {
    const Placed& p = *ray.p;
    // The next line through the centres crossed, on each axis, and when.
    auto first = [t0](double from, double d, double& k) {
      if (d == 0) return kInf;
      const double x = from + t0 * d, step = d > 0 ? 1.0 : -1.0;
      k = static_cast<double>(d > 0 ? Floor(x) + 1 : Ceil(x) - 1);
      while ((k - from) / d <= t0 + kSameCrossing) k += step;
      return (k - from) / d;
    };
    double ku = 0, kv = 0;
    double tu = first(p.u, ray.du, ku), tv = first(p.v, ray.dv, kv);
    const double su = ray.du > 0 ? 1.0 : -1.0, sv = ray.dv > 0 ? 1.0 : -1.0;
    for (double t = t0; t < t1 && !best.done;) {
      double next = std::min({tu, tv, t1});
      if (next >= t1 - kSameCrossing) next = t1;
      Take(ray, t, next, best);
      if (tu <= next + kSameCrossing) ku += su, tu = (ku - p.u) / ray.du;
      if (tv <= next + kSameCrossing) kv += sv, tv = (kv - p.v) / ray.dv;
      t = next;
    }
  }

  // The blocks of one level that the sight line crosses within [t0, t1],
  // from block (bi, bj) on.
  void Blocks(const Ray& ray, int level, int64_t bi, int64_t bj, double t0, double t1, Steepest& best) const {
    const Placed& p = *ray.p;
    const double size = BlockLevels::kSize[level];
    const int64_t stepU = ray.du > 0 ? 1 : -1, stepV = ray.dv > 0 ? 1 : -1;
    for (double t = t0; t < t1;) {
      const double tu = ray.du > 0   ? ((bi + 1) * size - p.u) * ray.perU
                        : ray.du < 0 ? (bi * size - p.u) * ray.perU
                                     : kInf;
      const double tv = ray.dv > 0   ? ((bj + 1) * size - p.v) * ray.perV
                        : ray.dv < 0 ? (bj * size - p.v) * ray.perV
                                     : kInf;
      const double out = std::min({tu, tv, t1});
      const bool inside = bi >= 0 && bj >= 0 && bi < blocks_.Across(level) && bj < blocks_.Down(level);
      const double bound = inside ? p.bounds[level][static_cast<size_t>(bj) * blocks_.Across(level) + bi] : -kInf;
      if (out > t + kSameCrossing && MayBeat(ray.length * bound, best.rise)) {
        if (level == 0) {
          Pieces(ray, t, out, best);
        } else {
          const double fine = BlockLevels::kSize[level - 1];
          const int64_t first = BlockLevels::Fan(level);
          auto child = [&](double from, double d, int64_t parent) {
            const int64_t k = Floor((from + t * d) / fine);
            return std::clamp(k, parent * first, parent * first + first - 1);
          };
          Blocks(ray, level - 1, child(p.u, ray.du, bi), child(p.v, ray.dv, bj), t, out, best);
        }
        if (best.done) return;
      }
      if (out >= t1) break;
      if (tu <= tv) bi += stepU;
      else bj += stepV;
      t = out;
    }
  }

  // Near the eye a square's highest terrain over its nearest distance is a
  // loose bound: there it is bounded part by part of the square, each part
  // by the highest of its corners (the terrain is bilinear in the square).
  // With sectors, each part's bound also joins the sectors of directions
  // it lies in.
  static constexpr double kNear = 64;  // cells from the eye on each axis
  static constexpr int kParts = 8;     // parts across a square
  double NearRiseBound(const Placed& p, int32_t i, int32_t j, std::vector<float>* sectors) const {
    const size_t k = dem_.At(i, j);
    const double z = s_.zFactor, a = dem_.values[k] * z, b = (dem_.values[k + 1] - dem_.values[k]) * z,
                 c = (dem_.values[k + cols_] - dem_.values[k]) * z,
                 e = (dem_.values[k] - dem_.values[k + 1] - dem_.values[k + cols_] + dem_.values[k + cols_ + 1]) * z;
    double corner[kParts + 1][kParts + 1];
    for (int y = 0; y <= kParts; ++y)
      for (int x = 0; x <= kParts; ++x) {
        const double fx = static_cast<double>(x) / kParts, fy = static_cast<double>(y) / kParts;
        corner[y][x] = a + b * fx + c * fy + e * fx * fy;
      }
    // Above the rounding of the corners' sums.
    const double slack =
        8 * std::numeric_limits<double>::epsilon() * (std::abs(a) + std::abs(b) + std::abs(c) + std::abs(e));
    double bound = -kInf;
    for (int y = 0; y < kParts; ++y)
      for (int x = 0; x < kParts; ++x) {
        const double height =
            std::max({corner[y][x], corner[y][x + 1], corner[y + 1][x], corner[y + 1][x + 1]}) + slack;
        const double u0 = i + static_cast<double>(x) / kParts, v0 = j + static_cast<double>(y) / kParts;
        const double part = RiseBound(p, u0, u0 + 1.0 / kParts, v0, v0 + 1.0 / kParts, height);
        bound = std::max(bound, part);
        if (sectors) JoinSectors(p, u0, u0 + 1.0 / kParts, v0, v0 + 1.0 / kParts, Upward(part), *sectors);
      }
    return bound;
  }

  // Raises to bound every sector of directions in which a line from the
  // eye meets the part [u0, u1] x [v0, v1], and one more on each side
  // against rounding.
  static void JoinSectors(const Placed& p, double u0, double u1, double v0, double v1, float bound,
                          std::vector<float>& sectors) {
    if (sectors.empty()) sectors.assign(kSectors, -std::numeric_limits<float>::infinity());
    int64_t first = 0, last = kSectors - 1;
    if (!(u0 <= p.u && p.u <= u1 && v0 <= p.v && p.v <= v1)) {
      // Not around the eye: the directions of its corners span it.
      const double from = PseudoAngle(u0 - p.u, v0 - p.v);
      double low = 0, high = 0;
      for (const auto& [x, y] : {std::pair{u1, v0}, std::pair{u0, v1}, std::pair{u1, v1}}) {
        double d = PseudoAngle(x - p.u, y - p.v) - from;
        if (d > 2) d -= 4;
        else if (d < -2) d += 4;
        low = std::min(low, d), high = std::max(high, d);
      }
      first = Floor((from + low) * (kSectors / 4)) - 1, last = Floor((from + high) * (kSectors / 4)) + 1;
    }
    for (int64_t n = first; n <= last; ++n) {
      float& s = sectors[static_cast<size_t>((n % kSectors + kSectors) % kSectors)];
      s = std::max(s, bound);
    }
  }

  // Where (t) the sight line leaves the squares near the eye: its first
  // crossing of a finest blocks' edge beyond kNearReach cells along its
  // longer axis, reckoned as the walk over the blocks reckons it.
  static constexpr double kNearReach = kNear - 2;
  static double NearExit(const Ray& ray) {
    const Placed& p = *ray.p;
    const bool alongU = std::abs(ray.du) >= std::abs(ray.dv);
    const double eye = alongU ? p.u : p.v, d = alongU ? ray.du : ray.dv, per = alongU ? ray.perU : ray.perV;
    const double size = BlockLevels::kSize[0];
    const double edge = d > 0 ? size * std::floor((eye + kNearReach) / size) : size * std::ceil((eye - kNearReach) / size);
    return (edge - eye) * per;
  }

  // The largest (z' - zo) / d over the part [u0, u1] x [v0, v1] (cell
  // units) of the terrain, whose heights times the z factor are at most
  // height, per metre of d, the distance from the eye: an upper bound of
  // the rise per metre of length of any piece in it.
  double RiseBound(const Placed& p, double u0, double u1, double v0, double v1, double height) const {
    const double top = height - p.zo;
    const double nearU = std::max({0.0, u0 - p.u, p.u - u1}), farU = std::max(std::abs(p.u - u0), std::abs(p.u - u1));
    const double nearV = std::max({0.0, v0 - p.v, p.v - v1}), farV = std::max(std::abs(p.v - v0), std::abs(p.v - v1));
    const double east = std::abs(p.scale.east), north = std::abs(p.scale.north);
    auto metres = [&](double du, double dv) { return std::sqrt(du * du * east * east + dv * dv * north * north); };
    // Only the distances the bound below uses (without curvature one of them).
    const double nearest = top > 0 || bend_ > 0 ? metres(nearU, nearV) : 0.0;
    const double farthest = top <= 0 || bend_ < 0 ? metres(farU, farV) : 0.0;
    const double slope = top > 0 ? (nearest > 0 ? top / nearest : kInf) : top / farthest;
    return slope - (bend_ > 0 ? bend_ * nearest : bend_ * farthest);
  }

  double PieceRise(const Placed& p, double du, double dv, double ta, double tb, double length) const {
    const double tm = 0.5 * (ta + tb);
    const int64_t i = Floor(p.u + tm * du), j = Floor(p.v + tm * dv);
    if (i < 0 || j < 0 || i + 1 >= cols_ || j + 1 >= rows_) return -kInf;
    const size_t k00 = dem_.At(static_cast<int32_t>(i), static_cast<int32_t>(j)), k10 = k00 + 1, k01 = k00 + cols_,
                 k11 = k01 + 1;
    // Unknown terrain hides nothing.
    if (!dem_.valid[k00] || !dem_.valid[k10] || !dem_.valid[k01] || !dem_.valid[k11]) return -kInf;
    const double z = s_.zFactor;
    const double A = dem_.values[k00] * z, B = (dem_.values[k10] - dem_.values[k00]) * z,
                 C = (dem_.values[k01] - dem_.values[k00]) * z,
                 E = (dem_.values[k00] - dem_.values[k10] - dem_.values[k01] + dem_.values[k11]) * z;
    const double ax = p.u - i, ay = p.v - j;
    // q(t) = z'(t) - zo = a0 + a1 t + a2 t^2.
    const double a0 = A + B * ax + C * ay + E * ax * ay - p.zo;
    const double a1 = B * du + C * dv + E * (ax * dv + du * ay);
    const double a2 = E * du * dv - bend_ * length * length;
    auto rise = [&](double t) { return (a0 + a1 * t + a2 * t * t) / t; };
    double best = rise(tb);
    if (ta > 0) {
      best = std::max(best, rise(ta));
    } else if (a0 > kTolerance) {
      return kInf;  // the eye is below the ground at its own point
    }
    // q(t)/t = a0/t + a1 + a2 t is stationary at t = sqrt(a0 / a2).
    if (a2 != 0 && a0 / a2 > 0) {
      const double ts = std::sqrt(a0 / a2);
      if (ts > ta && ts < tb) best = std::max(best, rise(ts));
    }
    return best;
  }

  const WholeBand& dem_;
  const SightSettings& s_;
  const BlockLevels blocks_;
  int32_t cols_, rows_;
  double bend_;
};

}  // namespace

SightResult ComputeVisibility(const WholeBand& dem, const std::vector<Observer>& observers, const SightSettings& s,
                              int threads, Progress& progress) {
  if (s.observerBits && observers.size() > kMaxObserverBits)
    throw OpError(E_INVALIDARG, "Observer bits take at most " + std::to_string(kMaxObserverBits) + " observers, not " +
                                    std::to_string(observers.size()) + ".");
  if (!std::isfinite(s.zFactor) || s.zFactor == 0) throw OpError(E_INVALIDARG, "The z factor must be a number other than 0.");
  if (s.curvature && !std::isfinite(s.refractivity))
    throw OpError(E_INVALIDARG, "The refractivity coefficient must be a finite number.");
  const Grid& g = dem.grid;
  const auto& gt = g.geotransform;
  if (gt[2] != 0 || gt[4] != 0) throw OpError(E_INVALIDARG, "Visibility takes a raster without rotation.");
  const size_t cells = dem.Cells();
  std::vector<uint32_t> seen(cells, 0);
  std::vector<double> level(s.aboveGround ? cells : 0, kInf);
  const SightLines lines(dem, s);

  progress.SetSteps(static_cast<int64_t>(observers.size()) * g.rows);
  for (size_t n = 0; n < observers.size(); ++n) {
    progress.ThrowIfCancelled();
    const Observer& o = observers[n];
    Placed p;
    p.o = &o;
    p.u = (o.x - gt[0]) / gt[1] - 0.5;
    p.v = (o.y - gt[3]) / gt[5] - 0.5;
    // An observer off the raster sees nothing.
    if (!(p.u >= -0.5 && p.v >= -0.5 && p.u <= g.cols - 0.5 && p.v <= g.rows - 0.5)) continue;
    const double ground = o.spot ? *o.spot * s.zFactor : GroundAt(dem, p.u, p.v) * s.zFactor;
    if (!std::isfinite(ground)) continue;
    p.zo = ground + o.offsetA;
    p.scale = ScaleAt(g, o.y, s.geographic);
    lines.PlaceBounds(p, threads);
    const uint32_t bit = s.observerBits ? (1u << n) : 0u;
    // Which limits can turn a cell away: the rest hold every cell (an
    // azimuth lies in [0, 360], an angle above the horizontal in [-90, 90]).
    const bool spatialRadius = o.radius1 > 0 || (o.radius2 >= 0 && o.radius2 < kInf);
    const bool azimuths = !(o.azimuth1 <= 0 && o.azimuth2 >= 360);
    const bool angles = std::max(o.vert1, o.vert2) < 90 || std::min(o.vert1, o.vert2) > -90;
    ForRows(g.rows, threads, [&](int32_t r) {
      // A cell traces a whole sight line: cancel is polled every few cells.
      if (progress.Poll()) return false;
      double hint = 0;
      for (int32_t c = 0; c < g.cols && (c % 16 != 0 || !progress.Poll()); ++c) {
        const size_t k = dem.At(c, r);
        if (!dem.valid[k]) continue;
        const double east = (c - p.u) * p.scale.east, north = (r - p.v) * p.scale.north;
        const double length = std::hypot(east, north);
        const double ground = dem.values[k] * s.zFactor - lines.Bend() * length * length;
        const double target = ground + o.offsetB - p.zo;  // the target's rise over the eye
        const double spatial = spatialRadius ? std::hypot(length, target) : 0.0;
        if (!WithinRadius(length, spatial, o.radius1, true) || !WithinRadius(length, spatial, o.radius2, false))
          continue;
        if (azimuths && length > 0) {
          double azimuth = std::atan2(east, north) / kDegree;
          if (azimuth < 0) azimuth += 360.0;
          if (!WithinAzimuths(azimuth, o.azimuth1, o.azimuth2)) continue;
        }
        const double angle = angles ? std::atan2(target, length) / kDegree : 0.0;
        const bool inAngles =
            length == 0 || (angle <= std::max(o.vert1, o.vert2) && angle >= std::min(o.vert1, o.vert2));
        if (!inAngles && !s.aboveGround) continue;
        const Ask ask{target, s.aboveGround, p.zo, ground, s.aboveGround ? level[k] : kInf};
        const double rise = length > 0 ? lines.SteepestRise(p, c, r, length, ask, hint) : -kInf;
        // The height above its ground a target would need to be seen.
        if (s.aboveGround) level[k] = std::min(level[k], std::max(0.0, p.zo + rise - ground));
        if (!inAngles || target < rise - kTolerance) continue;
        if (s.observerBits) seen[k] |= bit;
        else ++seen[k];
      }
      progress.Advance();
      return true;
    });
  }
  progress.ThrowIfCancelled();

  SightResult result;
  result.visible.assign(cells, kNaN);
  result.aboveGround.assign(level.size(), kNaN);
  for (size_t k = 0; k < cells; ++k) {
    if (!dem.valid[k]) continue;
    if (seen[k] || !s.noDataUnseen) result.visible[k] = seen[k];
    if (s.aboveGround && std::isfinite(level[k])) result.aboveGround[k] = level[k];
  }
  return result;
}

}  // namespace quor::raster
