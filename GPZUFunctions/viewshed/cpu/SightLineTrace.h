#pragma once
// The traces: one sight line advanced through the rows that a row window
// holds, sample by sample from its target towards its observer point, for
// the CPU and the CUDA kernels alike.
//
// SightLine (visibility): each sample's terrain point T is compared with
// the line's point Q on the same ray from the earth's centre; without a
// vertical error the line is blocked when |T| > |Q|, with one (e, units of
// a) an uncertain sample draws a uniform error in [-e, e) for each trial
// still alive and drops those that fall below the terrain.
// AglSightLine: keeps the sample of largest nadir angle seen from the
// observer, and at its end compares it with the target's.
// PerimeterSightLine: walks from the observer point to a perimeter vertex
// and leaves its horizon on the grid points around its samples.
//
// Refraction: a sample whose central angle to the observer point is theta
// is raised by theta^2 (k/2) a metres.
#include "GPZUFunctions/viewshed/cpu/SightLineRecords.h"
#include "GPZUFunctions/viewshed/cpu/TerrainSampler.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ZuGP::Sight {

// Columns of a clear tile (ClearTiles), a power of two: a position's tile
// is then exact in double. Narrower tiles bound the terrain under a line
// more closely and are passed as cheaply: a line passes more of its way
// by tiles instead of block by block. At one column the tests of the
// tiles cost more than they spare.
constexpr int32_t kClearTileColumns = 2;
static_assert((kClearTileColumns & (kClearTileColumns - 1)) == 0);

// Rows of a tile's sub-tile (ClearTiles), a power of two for the same
// reason. One row: its bound then holds the three rows its samples'
// searches read.
constexpr int32_t kClearSubTileRows = 1;
static_assert((kClearSubTileRows & (kClearSubTileRows - 1)) == 0);

// One column tile of a window's batch, for lines that pass high above it:
// height bounds the elevation any sample inside the tile can be given
// (usable only where the terrain around is whole: a search there meets a
// DEM block, whose blend stays within its corners' range), and margin
// (units of a) the ellipsoid's bend inside the tile and the frames' float
// rounding; low bounds the elevation from below and turn the angle the
// ellipsoid normal turns through inside the tile.
struct ClearTile {
  double height = 0.0;
  double margin = 0.0;
  bool usable = false;
  double low = 0.0;
  double turn = 0.0;
};

// What an above-ground line needs of a tile to know none of its samples
// can raise the largest nadir angle kept, M: the observer point O, its up
// u, a unit w across u towards the target and p = u x w, and the sine and
// cosine of m, a little below M (1e-9 rad, far above the rounding of a
// sample's angle and of its float). valid is false while M is too small
// to skip by (or w is not known).
struct NadirTest {
  Vec3 O, u, w, p;
  double sinM = 0.0, cosM = 0.0;
  bool valid = false;

  GPZU_HOST_DEVICE void SetAngle(float maxNadir) {
    const double m = static_cast<double>(maxNadir) - 1e-9;
    valid = m > 0.0 && m <= 3.14159 && w.x == w.x;
    sinM = std::sin(m);
    cosM = std::cos(m);
  }
};

// The test of a line from O (up u) to its target point, at no angle yet;
// w only when the target stands well off O's vertical (else NaN).
GPZU_HOST_DEVICE inline NadirTest NadirTestOf(const Vec3& O, const Vec3& u, const Vec3& target) {
  NadirTest test;
  test.O = O;
  test.u = u;
  const Vec3 t = target - O;
  const Vec3 across = t - u * Dot(t, u);
  const double n = Norm(across);
  test.w = n > 1e-6 * Norm(t) ? across * (1.0 / n) : NaNVector();
  test.p = Cross(u, test.w);
  return test;
}

// The tiles of a window: with w = kClearTileColumns, tile k holds the
// samples with k w <= x < (k + 1) w and yLow <= y < yHigh; low[k] and
// high[k] are the ellipsoid points under (k w, yLow) and (k w, yHigh), k
// up to count. None (count 0) turns the skip off.
// Each tile is cut by rows into subCount sub-tiles of the same columns
// (none when subCount is 0), bounded by the rows their samples' searches
// read only: the tile's bound is the highest elevation over all the
// window's rows, too loose where one row holds a crest. Sub-tile s holds
// the samples with SubY(s) <= y < SubY(s + 1); subTiles[k subCount + s]
// is its bound and subEdges[k (subCount + 1) + s] the ellipsoid point
// under (k w, SubY(s)).
struct ClearTiles {
  const ClearTile* tiles = nullptr;
  const Vec3* low = nullptr;
  const Vec3* high = nullptr;
  int32_t count = 0;
  double yLow = 0.0, yHigh = 0.0;
  const ClearTile* subTiles = nullptr;
  const Vec3* subEdges = nullptr;
  int32_t subCount = 0;
  double subTop = 0.0;  // the batch's first row in grid order
  int32_t subRows = 1;

  // The tile of a sample at (x, y), or -1.
  GPZU_HOT_INLINE GPZU_HOST_DEVICE int32_t TileOf(float x, float y) const {
    const double yd = static_cast<double>(y);
    if (count == 0 || !(yd >= yLow && yd < yHigh)) return -1;
    const int64_t k = detail::FloorIndex(static_cast<double>(x) * (1.0 / kClearTileColumns));
    return k < 0 || k >= count ? -1 : static_cast<int32_t>(k);
  }

  // The sub-tile of a sample at row y inside a tile (TileOf not -1).
  GPZU_HOT_INLINE GPZU_HOST_DEVICE int32_t SubTileOf(float y) const {
    const int64_t s = detail::FloorIndex((static_cast<double>(y) - subTop) / subRows);
    return s < 0 ? 0 : (s >= subCount ? subCount - 1 : static_cast<int32_t>(s));
  }
  GPZU_HOT_INLINE GPZU_HOST_DEVICE double SubY(int32_t s) const {
    return s <= 0 ? yLow : (s >= subCount ? yHigh : subTop + static_cast<double>(s) * subRows);
  }

  // True when no sample in tile k can block a line whose clearance test is
  // test (|F| = normF) and whose samples there are raised by at most
  // raiseMax metres.
  GPZU_HOST_DEVICE bool Clear(int32_t k, const ClearanceTest& test, double normF, double raiseMax,
                              double inverseA) const {
    return BoxClear(tiles[k], low[k], low[k + 1], high[k], high[k + 1], test, normF, raiseMax, inverseA);
  }
  // The same for sub-tile s of tile k.
  GPZU_HOST_DEVICE bool SubClear(int32_t k, int32_t s, const ClearanceTest& test, double normF, double raiseMax,
                                 double inverseA) const {
    const Vec3* e = subEdges + static_cast<int64_t>(k) * (subCount + 1) + s;
    const Vec3* f = e + (subCount + 1);
    return BoxClear(subTiles[static_cast<int64_t>(k) * subCount + s], e[0], f[0], e[1], f[1], test, normF, raiseMax,
                    inverseA);
  }

  // The tile t with corners c0, c1 (its top row, left and right) and c2,
  // c3 (its bottom row): its ground is the blend of its corners' within
  // the margin, so T . F is below the corners' largest ground . F plus
  // the margin and the height part, which is largest at the highest
  // elevation with the frame's normal along F.
  GPZU_HOST_DEVICE static bool BoxClear(const ClearTile& t, const Vec3& c0, const Vec3& c1, const Vec3& c2,
                                        const Vec3& c3, const ClearanceTest& test, double normF, double raiseMax,
                                        double inverseA) {
    if (!t.usable) return false;
    const double d0 = Dot(c0, test.F), d1 = Dot(c1, test.F);
    const double d2 = Dot(c2, test.F), d3 = Dot(c3, test.F);
    const double ground = (d0 > d1 ? d0 : d1) > (d2 > d3 ? d2 : d3) ? (d0 > d1 ? d0 : d1) : (d2 > d3 ? d2 : d3);
    const double lift = t.height + raiseMax;
    return ground + ((lift > 0.0 ? lift : 0.0) * inverseA + t.margin) * normF * (1.0 + 1e-12) < test.limit;
  }

  // True when every point a sample in tile k can be given (its ground in
  // the tile, its height within the tile's elevations plus a raise of at
  // most raiseMax metres) has a nadir angle from test.O below m.
  GPZU_HOST_DEVICE bool BelowNadir(int32_t k, const NadirTest& test, double raiseMax, double inverseA,
                                   double a2OverB2) const {
    return BoxBelowNadir(tiles[k], low[k], low[k + 1], high[k], high[k + 1], test, raiseMax, inverseA, a2OverB2);
  }
  // The same for sub-tile s of tile k.
  GPZU_HOST_DEVICE bool SubBelowNadir(int32_t k, int32_t s, const NadirTest& test, double raiseMax,
                                      double inverseA, double a2OverB2) const {
    const Vec3* e = subEdges + static_cast<int64_t>(k) * (subCount + 1) + s;
    const Vec3* f = e + (subCount + 1);
    return BoxBelowNadir(subTiles[static_cast<int64_t>(k) * subCount + s], e[0], f[0], e[1], f[1], test, raiseMax,
                         inverseA, a2OverB2);
  }

  // BelowNadir of the tile t with corners c0 to c3 (as BoxClear). With
  // z = (X - O) . u and rho X's distance from O's vertical, that is -z sin
  // m - rho cos m > 0: z is bounded above and rho (its parts along w and
  // p) from the side that cos m asks, each through the tile's corners (the
  // ground is their blend within the margin) and the height along a
  // normal within turn of the corner's.
  GPZU_HOST_DEVICE static bool BoxBelowNadir(const ClearTile& t, const Vec3& c0, const Vec3& c1, const Vec3& c2,
                                             const Vec3& c3, const NadirTest& test, double raiseMax,
                                             double inverseA, double a2OverB2) {
    if (!t.usable || !test.valid) return false;
    const Vec3* corners[4] = {&c0, &c1, &c2, &c3};
    double zHigh = -1e300, aLow = 1e300, aHigh = -1e300, bLow = 1e300, bHigh = -1e300;
    for (const Vec3* c : corners) {
      const Vec3 d = *c - test.O;
      const double z = Dot(d, test.u), a = Dot(d, test.w), b = Dot(d, test.p);
      zHigh = z > zHigh ? z : zHigh;
      aLow = a < aLow ? a : aLow, aHigh = a > aHigh ? a : aHigh;
      bLow = b < bLow ? b : bLow, bHigh = b > bHigh ? b : bHigh;
    }
    const Vec3 M{c0.x, c0.y, a2OverB2 * c0.z};
    const Vec3 N = M * (1.0 / std::sqrt(Dot(M, M)));
    const double h0 = t.low * inverseA, h1 = (t.height + raiseMax) * inverseA;
    // The range of h (n . N') for h in [h0, h1] and n . N' within turn of
    // n . N: the products' extremes are at the corners of the box.
    auto range = [&](const Vec3& n, double* lo, double* hi) {
      const double c = Dot(n, N);
      const double p0 = h0 * (c - t.turn), p1 = h0 * (c + t.turn), p2 = h1 * (c - t.turn), p3 = h1 * (c + t.turn);
      const double l01 = p0 < p1 ? p0 : p1, l23 = p2 < p3 ? p2 : p3;
      const double u01 = p0 > p1 ? p0 : p1, u23 = p2 > p3 ? p2 : p3;
      *lo = (l01 < l23 ? l01 : l23) - t.margin;
      *hi = (u01 > u23 ? u01 : u23) + t.margin;
    };
    double lo = 0.0, hi = 0.0;
    range(test.u, &lo, &hi);
    zHigh += hi;
    range(test.w, &lo, &hi);
    aLow += lo, aHigh += hi;
    range(test.p, &lo, &hi);
    bLow += lo, bHigh += hi;
    double rho;
    if (test.cosM > 0.0) {
      const double a = aHigh > -aLow ? aHigh : -aLow, b = bHigh > -bLow ? bHigh : -bLow;
      rho = std::sqrt(a * a + b * b) * (1.0 + 1e-12);
    } else {
      rho = aLow > 0.0 ? aLow * (1.0 - 1e-12) : 0.0;
    }
    const double f = -zHigh * test.sinM - rho * test.cosM;
    return f > 1e-12 * (std::fabs(zHigh) + rho) + 1e-15;
  }
};

// The rows of a window as the traces read them: rows[i + 1] is the batch
// row at relative index i (pass order), rows[0] the row before the batch
// and rows[count + 1] the row after it.
template <class Point>
struct WindowView {
  RowSpan<Point> rows[18];
  int32_t count = 0;
  int32_t lastRow = 0;
  int32_t batchSize = 1;
  ClearTiles clearTiles;

  // Number of the batch row at relative index 0 and of the last one.
  template <bool kDescending>
  GPZU_HOST_DEVICE int32_t FirstRow() const {
    return kDescending ? lastRow + batchSize - 1 : lastRow - batchSize + 1;
  }
  template <bool kDescending>
  GPZU_HOST_DEVICE int32_t LastBatchRow() const {
    return kDescending ? lastRow + batchSize - count : lastRow - batchSize + count;
  }
  // The trace bound: ascending, one past the last batch row; descending,
  // the lowest batch row.
  template <bool kDescending>
  GPZU_HOST_DEVICE double Bound() const {
    return kDescending ? static_cast<double>(LastBatchRow<true>()) : static_cast<double>(LastBatchRow<false>()) + 1.0;
  }
  template <bool kDescending>
  GPZU_HOST_DEVICE bool Inside(float y, double bound) const {
    return kDescending ? static_cast<double>(y) >= bound : static_cast<double>(y) < bound;
  }
  // The same rows as v: the same spans, count and batch position.
  bool SameRows(const WindowView& v) const {
    if (count != v.count || lastRow != v.lastRow || batchSize != v.batchSize) return false;
    for (int32_t i = 0; i <= count + 1; ++i) {
      const RowSpan<Point>&x = rows[i], &y = v.rows[i];
      if (x.points != y.points || x.pointCount != y.pointCount || x.starts != y.starts || x.startCount != y.startCount)
        return false;
    }
    return true;
  }
  // Relative index of the batch row that holds y; -1 or count when y lies
  // outside the batch (the trace then stops).
  template <bool kDescending>
  GPZU_HOST_DEVICE int32_t RelativeIndex(float y) const {
    const int64_t r = static_cast<int64_t>(y);
    const int64_t base = FirstRow<kDescending>();
    const int64_t i = kDescending ? base - r : r - base;
    return i < 0 || i >= count ? -1 : static_cast<int32_t>(i);
  }
};

// The vertical-error test of one sample: d how far the line passes above
// the terrain (units of a). Clear when d >= e, blocked when d < -e; between
// them each of the m trials alive draws once and dies when d plus its error
// is negative. Returns whether the sample blocks the line.
template <class Random>
GPZU_HOST_DEVICE inline bool TrialsBlock(double d, double e, uint8_t& value, Random& random) {
  if (d >= e) return false;
  if (d < -e) return true;
  const uint8_t m = value;
  for (uint8_t k = 0; k < m; ++k) {
    const double xi = random.Uniform01();
    if ((xi - 0.5) * 2.0 * e + d < 0.0) --value;
  }
  return value == 0;
}

// The largest raise (metres) of a line's samples still to come, theta the
// next one's angle and endSq the square of the last one's (a little
// enlarged): the raise grows with theta squared, largest at one end.
GPZU_HOST_DEVICE inline double TileRaiseBound(double raiseScale, double theta, double endSq) {
  const double nowSq = theta * theta * (1.0 + 1e-6) + 1e-18;
  return raiseScale > 0.0 ? raiseScale * (nowSq > endSq ? nowSq : endSq) : 0.0;
}

// Where a sample last blocked a line of the batch. The next line, most
// often to a neighbouring target, tends to be hidden by the same terrain:
// its sample nearest that point is tested first. Without a vertical error
// any blocking sample ends a line alike, so the order of the tests
// changes nothing.
struct ShadowHint {
  float column = 0.0f, row = 0.0f;
  bool valid = false;
  // The DEM block of the last first test: the next line's sample tested
  // often lies in it, and then needs no search. A hint lives for one batch.
  TerrainBlock block;
};

// The angle of step k of a line whose target lies at angle `angle` from
// its observer point: from the index, as the positions are.
GPZU_HOT_INLINE GPZU_HOST_DEVICE double StepTheta(double angle, int64_t k, double stepAngle) {
  return angle - static_cast<double>(k) * (stepAngle / kStepsPerCell);
}

// The raise of the points between angles tA and tB: t^2 times the scale
// at either end, and 0 between where t changes sign.
GPZU_HOT_INLINE GPZU_HOST_DEVICE void RaiseRange(double tA, double tB, double raiseScale, double* low, double* high) {
  const double rA = tA * tA * raiseScale, rB = tB * tB * raiseScale;
  *low = rA < rB ? rA : rB;
  *high = rA < rB ? rB : rA;
  if ((tA < 0.0) != (tB < 0.0)) {
    if (*low > 0.0) *low = 0.0;
    if (*high < 0.0) *high = 0.0;
  }
}

// Steps a line from (x0, y0) by (dx, dy) over the samples with left <= x <
// right and yTop <= y < yEnd to its first sample outside them or the batch
// rows the trace takes (bound), or to its last step; x, y and theta become
// that sample's (StepPosition, StepTheta). The bounds are integers: the
// same tests exactly as the tile and row lookups. The positions move one
// way, so the steps inside are one run: its end is found from where the
// straight line leaves the box, checked against the samples themselves.
template <bool kDescending, class IdxT>
GPZU_HOST_DEVICE inline void StepOverBox(float left, float right, double yTop, double yEnd, double bound,
                                         IdxT& stepIndex, IdxT lastStep, float& x, float& y, float x0, float y0,
                                         float dx, float dy, double& theta, double angle, double stepAngle) {
  const double top = kDescending && bound > yTop ? bound : yTop;
  const double end = !kDescending && bound < yEnd ? bound : yEnd;
  auto inside = [&](int64_t k) {
    const float px = StepPosition(x0, dx, k), py = StepPosition(y0, dy, k);
    return px >= left && px < right && static_cast<double>(py) >= top && static_cast<double>(py) < end;
  };
  const int64_t last = static_cast<int64_t>(lastStep);
  int64_t k = static_cast<int64_t>(stepIndex) + 1;
  if (k < last && inside(k)) {
    // The step where the line meets the box's far side, each way.
    double reach = static_cast<double>(last);
    auto meet = [&](double start, double d, double lo, double hi) {
      const double at = d > 0.0 ? (hi - start) / d : (d < 0.0 ? (lo - start) / d : reach);
      reach = at < reach ? at : reach;
    };
    meet(x0, dx, left, right);
    meet(y0, dy, top, end);
    int64_t e = reach >= static_cast<double>(last) ? last : static_cast<int64_t>(reach) + 1;
    e = e <= k ? k + 1 : e;
    while (e < last && inside(e)) ++e;
    while (e - 1 > k && !inside(e - 1)) --e;
    k = e;
  }
  stepIndex = static_cast<IdxT>(k);
  x = StepPosition(x0, dx, k);
  y = StepPosition(y0, dy, k);
  theta = StepTheta(angle, k, stepAngle);
}

// StepOverBox over tile k.
template <bool kDescending, class IdxT>
GPZU_HOST_DEVICE inline void StepOverTile(const ClearTiles& tiles, int32_t k, double bound, IdxT& stepIndex,
                                          IdxT lastStep, float& x, float& y, float x0, float y0, float dx, float dy,
                                          double& theta, double angle, double stepAngle) {
  StepOverBox<kDescending>(static_cast<float>(k * kClearTileColumns), static_cast<float>((k + 1) * kClearTileColumns),
                           tiles.yLow, tiles.yHigh, bound, stepIndex, lastStep, x, y, x0, y0, dx, dy, theta, angle,
                           stepAngle);
}

// StepOverBox over sub-tile s of tile k.
template <bool kDescending, class IdxT>
GPZU_HOST_DEVICE inline void StepOverSubTile(const ClearTiles& tiles, int32_t k, int32_t s, double bound,
                                             IdxT& stepIndex, IdxT lastStep, float& x, float& y, float x0, float y0,
                                             float dx, float dy, double& theta, double angle, double stepAngle) {
  StepOverBox<kDescending>(static_cast<float>(k * kClearTileColumns), static_cast<float>((k + 1) * kClearTileColumns),
                           tiles.SubY(s), tiles.SubY(s + 1), bound, stepIndex, lastStep, x, y, x0, y0, dx, dy, theta,
                           angle, stepAngle);
}

#if !defined(__CUDA_ARCH__)
// Whether the line's sample nearest the hint, one of the samples the trace
// takes from here in this batch, blocks it; theta is the angle of the
// line's next sample, clearance and FF as in TraceSightLine.
template <bool kDescending, class IdxT, class Point>
inline bool BlockedAtHint(const SightLine<IdxT>& line, ShadowHint& hint, const WindowView<Point>& window,
                          IDWAccumulator<Point>& acc, const GridGeometry& g, double bound, double theta,
                          double raiseScale, const ClearanceTest& clearance, double FF) {
  const double dx = line.columnStep, dy = line.rowStep;
  const double q = ((static_cast<double>(hint.column) - line.sampleColumn) * dx +
                    (static_cast<double>(hint.row) - line.sampleRow) * dy) / (dx * dx + dy * dy);
  if (!(std::fabs(q) < 1e9)) return false;
  // The next sample (k 0) is the trace's own first test.
  const int64_t k = std::llround(q);
  if (k < 1 || static_cast<int64_t>(line.stepIndex) + k >= static_cast<int64_t>(line.lastStep)) return false;
  // The rows only move one way: inside the batch here and there, inside
  // it all the way.
  if (window.template RelativeIndex<kDescending>(line.sampleRow) < 0) return false;
  const int64_t at = static_cast<int64_t>(line.stepIndex) + k;
  const float y = StepPosition(line.startRow, line.rowStep, at);
  const int32_t i = window.template RelativeIndex<kDescending>(y);
  if (!window.template Inside<kDescending>(y, bound) || i < 0) return false;
  const float x = StepPosition(line.startColumn, line.columnStep, at);
  const double t = StepTheta(line.centralAngle, at, g.stepAngle);
  BlockClearance blockClearance;
  Vec3 T;
  return TraceClearanceSample<kDescending>(x, y, window.rows[i], window.rows[i + 1], window.rows[i + 2], acc, g,
                                           hint.block, blockClearance, t * t * raiseScale, clearance,
                                           &T) == SampleRoute::kTraced &&
         Dot(T, clearance.F) > FF;
}
#endif

// Where the segment from (x, y) to (x + dx, y + dy) crosses a row or a
// column of DEM cell centres, by the block a sample there lay in: the
// bilinear ground bends only on those lines, so a crest there is met where
// it lies instead of up to a step off. Fractions of the segment in (0, 1),
// ascending, in f; their number (at most 4).
GPZU_HOST_DEVICE inline int32_t BlockCrossings(const TerrainBlock& b, float x, float y, float dx, float dy,
                                               double f[4]) {
  if (!b.valid) return 0;
  double s0 = 0.0, t0 = 0.0, s1 = 0.0, t1 = 0.0;
  b.Affine(x, y, &s0, &t0);
  b.Affine(x + dx, y + dy, &s1, &t1);
  int32_t n = 0;
  const double from[2] = {s0, t0}, to[2] = {s1, t1};
  for (int32_t a = 0; a < 2; ++a) {
    const double lo = from[a] < to[a] ? from[a] : to[a], hi = from[a] < to[a] ? to[a] : from[a];
    if (!(hi - lo > 0.0) || hi - lo > 2.0) continue;
    for (double k = std::ceil(lo); k <= hi && n < 4; k += 1.0) {
      const double q = (k - from[a]) / (to[a] - from[a]);
      if (!(q > 0.0 && q < 1.0)) continue;
      int32_t j = n++;
      for (; j > 0 && f[j - 1] > q; --j) f[j] = f[j - 1];
      f[j] = q;
    }
  }
  return n;
}

// The ground point at (x, y) raised by `raise` metres, from the block
// alone; false when (x, y) does not lie in it. Crossing samples take no
// search, so they come out the same whatever window holds the line.
template <class Point>
GPZU_HOST_DEVICE inline bool BlockGroundAt(const TerrainBlock& b, const IDWAccumulator<Point>& acc,
                                           const GridGeometry& g, float x, float y, double raise, Vec3* T) {
  if (!b.valid) return false;
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  float R[3];
  ToFloats(frame.S - g.origin, R);
  double h = 0.0;
  if (!b.Height(acc, R, x, y, &h)) return false;
  *T = RaiseOnFrame(g, frame, h + raise, 0.0).first;
  return true;
}

// The frame at the blend g0 + lambda (g1 - g0) of two ground points
// (relative to o), for a position on the straight line between the planar
// positions of two grid points: the chord point, with the ellipsoid normal
// on its ray, as a grid point's own ground (RaisedGround). Against
// SurfaceFrameAt at the crossing's planar position it lies below the
// ellipsoid by at most L^2/8 (L the chord, units of a: 0.02 mm for a 100 m
// cell, 2 cm for 1 km) and along the edge by at most L^2 sin(phi)/4 (phi
// the central angle from the plane's foot point: the plane maps onto the
// ellipsoid by rays from the centre, which carry the planar segment onto
// the chord projectively, not evenly); the normal turns by about L^2.
// Both stay near the floats' rounding of the ground points, and the
// points judged by these crossings stand on the same chord's ends.
GPZU_HOST_DEVICE inline SurfaceFrame BlendedGroundFrame(const GridGeometry& g, const float g0[3], const float g1[3],
                                                        double lambda) {
  const double b0 = static_cast<double>(g0[0]), b1 = static_cast<double>(g0[1]), b2 = static_cast<double>(g0[2]);
  const Vec3 G{g.origin.x + (b0 + lambda * (static_cast<double>(g1[0]) - b0)),
               g.origin.y + (b1 + lambda * (static_cast<double>(g1[1]) - b1)),
               g.origin.z + (b2 + lambda * (static_cast<double>(g1[2]) - b2))};
  const Vec3 M{G.x, G.y, g.a2OverB2 * G.z};
  const double m = std::sqrt(Dot(M, M));
  return {G, m > 0.0 ? M * (1.0 / m) : NaNVector()};
}

// A DEM cell centre beside a block: its planar position, elevation and
// ground point.
struct CrossingCorner {
  double x = 0.0, y = 0.0, value = 0.0;
  const float* ground = nullptr;
};

// The corner (a, b) of the DEM block grid around block b, a and b in -1
// to 2 (0 and 1: the block's own): the block's own from it, another found
// by its DEM cell among the sample's rows (row1 to row3 of the row of
// sampleY; the memo first) near where the block's map carries on. False
// when it is not there. found: room for another's terrain where its row
// has no packed copy (out's ground may point there).
template <bool kDescending, class Point>
GPZU_HOT_INLINE GPZU_HOST_DEVICE bool CornerBeside(const TerrainBlock& b, int32_t a, int32_t c, float sampleY,
                                          const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                          const RowSpan<Point>& row3, CornerMemo<Point>* memo, PointTerrain* found,
                                          CrossingCorner* out) {
  using IdxT = typename Point::Index;
  const double ex = b.x0 + a * b.e1x + c * b.e2x + a * c * b.e3x;
  const double ey = b.y0 + a * b.e1y + c * b.e2y + a * c * b.e3y;
  if (a >= 0 && a <= 1 && c >= 0 && c <= 1) {
    const int32_t k = a + 2 * c;
    *out = CrossingCorner{ex, ey, b.value[k], b.ground[k]};
    return true;
  }
  const PointTerrain* t = TerrainBlock::FindCorner<kDescending>(
      ex, ey, detail::FloorIndex(static_cast<double>(sampleY)), static_cast<IdxT>(b.demColumn + a),
      static_cast<IdxT>(b.demRow + c), row1, row2, row3, memo, found);
  if (!t) return false;
  *out = CrossingCorner{static_cast<double>(t->column), static_cast<double>(t->row), static_cast<double>(t->value),
                        t->ground};
  return true;
}

// StepEdgeCrossings past its test of the ends: from and to are the
// step's ends in the block's coordinates, kFirst[a] to kLast[a] the lines
// s = k (a 0) and t = k (a 1) near the block that the step's span in
// that coordinate holds.
template <bool kDescending, class Point, class Each>
GPZU_HOST_DEVICE inline void StepEdgeCrossingsOn(const TerrainBlock& b, double ax, double ay, double ddx, double ddy,
                                                 const double from[2], const double to[2], const int32_t kFirst[2],
                                                 const int32_t kLast[2], float sampleY, const RowSpan<Point>& row1,
                                                 const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                 CornerMemo<Point>* memo, const GridGeometry& g, Each&& each) {
  for (int32_t a = 0; a < 2; ++a) {
    for (int32_t ki = kFirst[a]; ki <= kLast[a]; ++ki) {
      const double k = static_cast<double>(ki);
      const double q = (k - from[a]) / (to[a] - from[a]);
      if (!(q > 0.0 && q < 1.0)) continue;
      const double other = from[1 - a] + q * (to[1 - a] - from[1 - a]);
      // Centres j and j + 1 near the block: floor(other) in -1 to 1.
      if (!(other >= -1.0 && other < 2.0)) continue;
      const double j = other < 0.0 ? -1.0 : (other < 1.0 ? 0.0 : 1.0);
      const int32_t ji = static_cast<int32_t>(j);
      // The line of centres s = k (a 0) or t = k (a 1), between its
      // centres j and j + 1.
      PointTerrain found[2];
      CrossingCorner c[2];
      bool there = true;
      for (int32_t m = 0; m < 2 && there; ++m)
        there = CornerBeside<kDescending>(b, a == 0 ? ki : ji + m, a == 0 ? ji + m : ki, sampleY, row1, row2, row3,
                                          memo, &found[m], &c[m]);
      if (!there) continue;
      // The step meets the line: (x, y) + f d = c0 + lambda (c1 - c0).
      const double ex = c[1].x - c[0].x, ey = c[1].y - c[0].y;
      const double den = ddx * ey - ddy * ex;
      if (!(den != 0.0)) continue;
      const double wx = c[0].x - ax, wy = c[0].y - ay;
      const double inverse = 1.0 / den;
      double f = (wx * ey - wy * ex) * inverse, lambda = (wx * ddy - wy * ddx) * inverse;
      // The parallelogram's line stands off the true one by the block's
      // bend at most: a step that runs nearly along the line meets the true
      // one far off, or beside the two centres, and takes the
      // parallelogram's crossing instead (along the line, the ground there
      // differs by the bend times the slope).
      if (!(f >= -1e-3 && f <= 1.0 + 1e-3 && lambda >= -1e-3 && lambda <= 1.0 + 1e-3)) f = q, lambda = other - j;
      f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
      lambda = lambda < 0.0 ? 0.0 : (lambda > 1.0 ? 1.0 : lambda);
      each(f, c[0].value + lambda * (c[1].value - c[0].value), BlendedGroundFrame(g, c[0].ground, c[1].ground, lambda));
    }
  }
}

// Where the perimeter step from (ax, ay) by (ddx, ddy) crosses a row or
// column of DEM cell centres near block b (its lines through the corners,
// found in the block's parallelogram coordinates as BlockCrossings does;
// the ends in double, so that nothing here rounds a position): there
// the bilinear ground is the blend of the two centres the line joins, by
// where the step meets the straight line between their planar positions.
// each(f, h, frame) gets the step's fraction there, the elevation and the
// ellipsoid frame (BlendedGroundFrame). A centre off the block (a step
// that cut the corner between two blocks) is found by its DEM cell
// (CornerBeside); a crossing whose centres are not among the sample's rows
// is passed over.
// Inline up to the test of the ends: about half the steps cross no line.
template <bool kDescending, class Point, class Each>
GPZU_HOT_INLINE GPZU_HOST_DEVICE void StepEdgeCrossings(const TerrainBlock& b, double ax, double ay, double ddx,
                                                        double ddy, float sampleY, const RowSpan<Point>& row1,
                                                        const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                        CornerMemo<Point>* memo, const GridGeometry& g, Each&& each) {
  if (!b.valid) return;
  // Affine's answer for both ends.
  const double rx = ax - b.x0, ry = ay - b.y0;
  const double s0 = (rx * b.e2y - ry * b.e2x) * b.inverseD0, t0 = (ry * b.e1x - rx * b.e1y) * b.inverseD0;
  const double ds = (ddx * b.e2y - ddy * b.e2x) * b.inverseD0, dt = (ddy * b.e1x - ddx * b.e1y) * b.inverseD0;
  const double from[2] = {s0, t0}, to[2] = {s0 + ds, t0 + dt};
  int32_t kFirst[2] = {0, 0}, kLast[2] = {-1, -1};
  bool any = false;
  for (int32_t a = 0; a < 2; ++a) {
    const double lo = from[a] < to[a] ? from[a] : to[a], hi = from[a] < to[a] ? to[a] : from[a];
    if (!(hi - lo > 0.0) || hi - lo > 2.0) continue;
    // Only the lines -1 to 2 are near the block: the span clipped to them,
    // its whole numbers from its ceiling.
    const double first = lo > -1.0 ? lo : -1.0, last = hi < 2.0 ? hi : 2.0;
    if (!(first <= last)) continue;
    int32_t k = static_cast<int32_t>(first);
    k += static_cast<double>(k) < first ? 1 : 0;
    kFirst[a] = k;
    kLast[a] = static_cast<int32_t>(last) - (static_cast<double>(static_cast<int32_t>(last)) > last ? 1 : 0);
    any |= kFirst[a] <= kLast[a];
  }
  if (any)
    StepEdgeCrossingsOn<kDescending>(b, ax, ay, ddx, ddy, from, to, kFirst, kLast, sampleY, row1, row2, row3, memo, g,
                                     static_cast<Each&&>(each));
}

// The step after a visibility line's sample at stepIndex that the trace
// takes next, once that sample cleared its whole block
// (clearance.wholeBlock): past the samples after it that lie inside the
// same settled block (0.02 inside, as HeightRangeAt), in the same tile and
// sub-tile (tile, sub: the sample's) and in the batch (bound), when the
// whole block is clear for their raises too; stepIndex + 1 otherwise.
// clearance.since counts the samples passed.
// Why each passed sample would have been found clear, and the trace go on
// as it does: at such a position the trace keeps the block (HeightRange:
// Height succeeds there, so neither a step nor a search replaces it) and
// gives the sample the block's elevation, within the corners' range, on
// its own frame, whose ground is the corners' blend within the margin and
// whose normal is within the turn of the last frame's (the turn bounds
// every point of the block, not the sample alone); the raise lies between
// those of the first and the last sample passed (t^2 is monotonic on
// either side of 0, and rounding keeps the order). So the point lies
// among those WholeBlockClear bounds, below the line, whichever route the
// trace takes for it (without its frame, on it, or traced). Between two
// samples inside the block the line crosses no row or column of cell
// centres (their block coordinates are both in (0, 1)), so no crossing is
// left out; in one tile and sub-tile the tile tests do nothing. The block
// is the same at the first sample not passed; only the count since the
// last frame has grown (the frames the passed samples might have taken
// only narrow the later tests' turn).
template <bool kDescending, class IdxT, class Point>
GPZU_HOT_INLINE GPZU_HOST_DEVICE int64_t ClearBlockJump(const SightLine<IdxT>& line, const TerrainBlock& block,
                                               BlockClearance& clearance, const WindowView<Point>& window,
                                               int32_t tile, int32_t sub, double bound, double raiseScale,
                                               const ClearanceTest& test, const GridGeometry& g) {
  const int64_t first = static_cast<int64_t>(line.stepIndex) + 1, last = static_cast<int64_t>(line.lastStep);
  if (!block.settled) return first;
  const ClearTiles& tiles = window.clearTiles;
  // The tile's columns and rows (its sub-tile's where it has them), none
  // outside the tiles: the same tests as TileOf's and SubTileOf's.
  const bool tiled = tile >= 0, boxed = tiled && tiles.subCount > 0;
  const float xLow = tiled ? static_cast<float>(tile * kClearTileColumns) : -3.0e38f;
  const float xHigh = tiled ? static_cast<float>((tile + 1) * kClearTileColumns) : 3.0e38f;
  const double yLow = boxed ? tiles.SubY(sub) : (tiled ? tiles.yLow : -1e300);
  const double yHigh = boxed ? tiles.SubY(sub + 1) : (tiled ? tiles.yHigh : 1e300);
  const bool untiled = !tiled && tiles.count > 0;
  constexpr double kInside = TerrainBlock::kInside;
  int64_t end = first;
  for (; end < last; ++end) {
    const float x = StepPosition(line.startColumn, line.columnStep, end);
    const float y = StepPosition(line.startRow, line.rowStep, end);
    const double yd = static_cast<double>(y);
    double u = 0.0, v = 0.0;
    block.Affine(x, y, &u, &v);
    // One branch a sample: the tests combined.
    const bool in = window.template Inside<kDescending>(y, bound) &
                    (window.template RelativeIndex<kDescending>(y) >= 0) & (x >= xLow) & (x < xHigh) &
                    (yd >= yLow) & (yd < yHigh) & (u > kInside) & (u < 1.0 - kInside) & (v > kInside) &
                    (v < 1.0 - kInside);
    if (!in || (untiled && tiles.TileOf(x, y) >= 0)) break;
  }
  if (end == first) return first;
  double low = 0.0, high = 0.0;
  RaiseRange(StepTheta(line.centralAngle, first, g.stepAngle), StepTheta(line.centralAngle, end - 1, g.stepAngle),
             raiseScale, &low, &high);
  const double turn = static_cast<double>(clearance.since + 2) * g.stepAngle;
  if (!WholeBlockClear(block, clearance, turn, low, high, test, g)) return first;
  clearance.since += static_cast<int32_t>(end - first);
  return end;
}

// Fractions of a line's first step at which its ground is also tried: a
// line meets the ground at its target, and a slope there that rises above
// it hides the target within the first step.
// (Scalars: the device code takes no namespace-scope arrays.)
constexpr double kNearTargetFirst = 0.2, kNearTargetSecond = 0.5;

// Advances a visibility line as far as the window allows; clears its
// visible bit when a sample blocks it. With a hint (host only, and no
// vertical error) the sample nearest it is tested first, and the hint
// moves to the sample that blocks.
template <bool kDescending, class IdxT, class Point, class Random>
GPZU_HOST_DEVICE inline void TraceSightLine(SightLine<IdxT>& line, const WindowView<Point>& window, Random& random,
                                            IDWAccumulator<Point>& acc, const GridGeometry& g, double e,
                                            double bound, ShadowHint* hint = nullptr) {
  const Vec3 P = g.origin + FromFloats(line.targetOffset);
  const Vec3 D = FromFloats(line.direction);
  // F: the line's point nearest the earth's centre. The line and the rays
  // of its samples lie in one plane through the centre, where the point Q
  // of the line on T's ray is nearer the centre than T exactly when
  // T . F > F . F: one dot product a sample instead of Q's square roots.
  const Vec3 F = P - D * (Dot(D, P) / Dot(D, D));
  const double FF = Dot(F, F);
  const double raiseScale = g.halfRefraction * g.a;
  const ClearanceTest clearance{F, FF - 1e-13};
  TerrainBlock block;
  BlockClearance blockClearance;
  double theta = StepTheta(line.centralAngle, line.stepIndex, g.stepAngle);
  // The raise is largest at one end of the line's samples still to come;
  // the end's angle a little short of its own for the rounding of theta.
  const double thetaEnd = StepTheta(line.centralAngle, line.lastStep, g.stepAngle);
  const double endSq = thetaEnd * thetaEnd * (1.0 + 1e-6) + 1e-18;
  const double normF = std::sqrt(FF);
  const ClearTiles& tiles = window.clearTiles;
  int32_t tile = -1, sub = -1;
  // The box of tile and sub, empty until one is looked at.
  float boxLeft = 0.0f, boxRight = 0.0f;
  double boxTop = 0.0, boxEnd = 0.0;
  // StepTheta's per-step angle, once.
  const double stepTheta = g.stepAngle / kStepsPerCell;
#if !defined(__CUDA_ARCH__)
  if (e <= 0.0 && hint != nullptr && hint->valid &&
      BlockedAtHint<kDescending>(line, *hint, window, acc, g, bound, theta, raiseScale, clearance, FF)) {
    line.flags = static_cast<uint8_t>(line.flags & ~kVisibleBit);
    return;
  }
#endif
  while (window.template Inside<kDescending>(line.sampleRow, bound)) {
    if (line.stepIndex >= line.lastStep) return;
    const int32_t i = window.template RelativeIndex<kDescending>(line.sampleRow);
    if (i < 0) return;
    // A tile the line passes high above: its samples there are clear, and
    // are stepped over to the first one outside it (the positions and
    // angle are those of the samples themselves).
    // Where the tile is not clear, its sub-tile may be. The next sample
    // traced searches afresh.
    // Inside the box of the tile and sub-tile looked at last (exactly where
    // TileOf and SubTileOf give them again) there is nothing to look at.
    if (e <= 0.0 && !(line.sampleColumn >= boxLeft && line.sampleColumn < boxRight &&
                      static_cast<double>(line.sampleRow) >= boxTop && static_cast<double>(line.sampleRow) < boxEnd)) {
      boxRight = boxLeft;
      const int32_t k = tiles.TileOf(line.sampleColumn, line.sampleRow);
      if (k != tile) {
        tile = k;
        sub = -1;
        if (k >= 0 && tiles.Clear(k, clearance, normF, TileRaiseBound(raiseScale, theta, endSq), g.inverseA)) {
          StepOverTile<kDescending>(tiles, k, bound, line.stepIndex, line.lastStep, line.sampleColumn,
                                    line.sampleRow, line.startColumn, line.startRow, line.columnStep,
                                    line.rowStep, theta, line.centralAngle, g.stepAngle);
          block.valid = false;
          blockClearance.normal = false;
          continue;
        }
      }
      if (k >= 0 && tiles.subCount > 0) {
        const int32_t s = tiles.SubTileOf(line.sampleRow);
        if (s != sub) {
          sub = s;
          if (tiles.SubClear(k, s, clearance, normF, TileRaiseBound(raiseScale, theta, endSq), g.inverseA)) {
            StepOverSubTile<kDescending>(tiles, k, s, bound, line.stepIndex, line.lastStep, line.sampleColumn,
                                         line.sampleRow, line.startColumn, line.startRow, line.columnStep,
                                         line.rowStep, theta, line.centralAngle, g.stepAngle);
            block.valid = false;
            blockClearance.normal = false;
            continue;
          }
        }
      }
      if (k >= 0) {
        boxLeft = static_cast<float>(k * kClearTileColumns);
        boxRight = static_cast<float>((k + 1) * kClearTileColumns);
        boxTop = tiles.subCount > 0 ? tiles.SubY(sub) : tiles.yLow;
        boxEnd = tiles.subCount > 0 ? tiles.SubY(sub + 1) : tiles.yHigh;
      }
    }
    const double raise = theta * theta * raiseScale;
    bool blocks = false;
    int64_t next = static_cast<int64_t>(line.stepIndex) + 1;
    if (e <= 0.0) {
      // A sample the terrain cannot reach is passed without its point, and
      // one far below the line without its frame too.
      // wholeLow, wholeHigh: the raise of the points between the sample
      // before and this one (the crossings below), or none (low > high).
      auto blockedAt = [&](float x, float y, double t, double wholeLow = 0.0, double wholeHigh = -1.0) {
        const int32_t r = window.template RelativeIndex<kDescending>(y);
        if (r < 0 || !window.template Inside<kDescending>(y, bound)) return false;
        Vec3 T;
        return TraceClearanceSample<kDescending>(x, y, window.rows[r], window.rows[r + 1], window.rows[r + 2], acc,
                                                 g, block, blockClearance, t * t * raiseScale, clearance, &T,
                                                 wholeLow, wholeHigh) == SampleRoute::kTraced &&
               Dot(T, F) > FF;
      };
      if (line.stepIndex == 1)
        for (const double q : {kNearTargetFirst, kNearTargetSecond})
          blocks = blocks || blockedAt(line.sampleColumn - static_cast<float>((1.0 - q) * line.columnStep),
                                       line.sampleRow - static_cast<float>((1.0 - q) * line.rowStep),
                                       theta + (1.0 - q) * stepTheta);
      if (!blocks) {
        // The crossings' angles lie between this sample's and the one's
        // before; the raise is t^2 times the scale, so its range over them
        // is that of its ends (and 0 where t changes sign).
        double wholeLow = 0.0, wholeHigh = 0.0;
        RaiseRange(theta, theta + stepTheta, raiseScale, &wholeLow, &wholeHigh);
        blocks = blockedAt(line.sampleColumn, line.sampleRow, theta, wholeLow, wholeHigh);
      }
      // Where the line crossed a row or column of DEM cell centres since
      // its last sample: the edge of the block this sample lies in. None
      // can block where the whole block is clear of the line.
      if (!blocks && !blockClearance.wholeBlock) {
        const float x0 = line.sampleColumn - line.columnStep, y0 = line.sampleRow - line.rowStep;
        double f[4];
        const int32_t n = BlockCrossings(block, x0, y0, line.columnStep, line.rowStep, f);
        for (int32_t j = 0; j < n && !blocks; ++j) {
          // Not at the target itself, where the line meets the ground.
          if (line.stepIndex == 1 && f[j] < kNearTargetFirst) continue;
          const double t = theta + (1.0 - f[j]) * stepTheta;
          Vec3 T;
          blocks = BlockGroundAt(block, acc, g, x0 + static_cast<float>(f[j] * line.columnStep),
                                 y0 + static_cast<float>(f[j] * line.rowStep), t * t * raiseScale, &T) &&
                   Dot(T, F) > FF;
        }
      }
      if (!blocks && blockClearance.wholeBlock)
        next = ClearBlockJump<kDescending>(line, block, blockClearance, window, tile, sub, bound, raiseScale, clearance,
                                           g);
    } else {
      const SurfaceFrame frame = SurfaceFrameAt(g, line.sampleColumn, line.sampleRow);
      const Vec3 T = TraceSurfacePoint<kDescending>(line.sampleColumn, line.sampleRow, window.rows[i],
                                                    window.rows[i + 1], window.rows[i + 2], acc, g, block, raise,
                                                    frame);
      const Vec3 Q = ConstructPoint(P, D, T);
      blocks = TrialsBlock(Norm(Q) - Norm(T), e, line.observerValue, random);
    }
    if (blocks) {
      line.flags = static_cast<uint8_t>(line.flags & ~kVisibleBit);
      if (hint != nullptr) {
        hint->column = line.sampleColumn;
        hint->row = line.sampleRow;
        hint->valid = true;
      }
      return;
    }
    line.stepIndex = static_cast<IdxT>(next);
    line.sampleColumn = StepPosition(line.startColumn, line.columnStep, line.stepIndex);
    line.sampleRow = StepPosition(line.startRow, line.rowStep, line.stepIndex);
    theta = StepTheta(line.centralAngle, line.stepIndex, g.stepAngle);
  }
}

// Advances an above-ground-level line; at its last step decides whether
// the target is hidden (its highest sample stands higher than the target
// in the observer's view; equal leaves it visible).
template <bool kDescending, class IdxT, class Point>
GPZU_HOST_DEVICE inline void TraceAglSightLine(AglSightLine<IdxT>& line, const WindowView<Point>& window,
                                               IDWAccumulator<Point>& acc, const GridGeometry& g, double bound) {
  double theta = StepTheta(line.angle, line.stepIndex, g.stepAngle);
  const Vec3 O = line.observer->position;
  const Vec3 u = UnitVectorOrFallback(O);
  TerrainBlock block;
  // The tiles whose samples cannot raise the largest angle are stepped
  // over as the visibility trace steps over its clear ones.
  const ClearTiles& tiles = window.clearTiles;
  NadirTest nadir;
  float nadirFor = -1.0f;
  if (tiles.count > 0) nadir = NadirTestOf(O, u, FromFloats(line.target) + g.origin);
  const double raiseScale = g.halfRefraction * g.a;
  const double thetaEnd = StepTheta(line.angle, line.stepCount, g.stepAngle);
  const double endSq = thetaEnd * thetaEnd * (1.0 + 1e-6) + 1e-18;
  int32_t tile = -1, sub = -1;
  while (window.template Inside<kDescending>(line.position[1], bound) && line.stepIndex < line.stepCount) {
    const int32_t i = window.template RelativeIndex<kDescending>(line.position[1]);
    if (i < 0) break;
    const int32_t k = tiles.TileOf(line.position[0], line.position[1]);
    if (k != tile) {
      tile = k;
      sub = -1;
      if (k >= 0 && line.maxNadir != nadirFor) {
        nadirFor = line.maxNadir;
        nadir.SetAngle(nadirFor);
      }
      if (k >= 0 &&
          tiles.BelowNadir(k, nadir, TileRaiseBound(raiseScale, theta, endSq), g.inverseA, g.a2OverB2)) {
        StepOverTile<kDescending>(tiles, k, bound, line.stepIndex, line.stepCount, line.position[0],
                                  line.position[1], line.start[0], line.start[1], line.step[0],
                                  line.step[1], theta, line.angle, g.stepAngle);
        block.valid = false;
        continue;
      }
    }
    // The tile's sub-tiles, each at the angle kept when the line enters it.
    if (k >= 0 && tiles.subCount > 0) {
      const int32_t s = tiles.SubTileOf(line.position[1]);
      if (s != sub) {
        sub = s;
        if (line.maxNadir != nadirFor) {
          nadirFor = line.maxNadir;
          nadir.SetAngle(nadirFor);
        }
        if (tiles.SubBelowNadir(k, s, nadir, TileRaiseBound(raiseScale, theta, endSq), g.inverseA, g.a2OverB2)) {
          StepOverSubTile<kDescending>(tiles, k, s, bound, line.stepIndex, line.stepCount, line.position[0],
                                       line.position[1], line.start[0], line.start[1], line.step[0],
                                       line.step[1], theta, line.angle, g.stepAngle);
          block.valid = false;
          continue;
        }
      }
    }
    const Vec3 P = TraceSurfacePoint<kDescending>(line.position[0], line.position[1], window.rows[i],
                                                  window.rows[i + 1], window.rows[i + 2], acc, g, block,
                                                  theta * theta * g.halfRefraction * g.a);
    const float alpha = static_cast<float>(NadirAngle(O, u, P));
    if (alpha > line.maxNadir) {
      line.maxNadir = alpha;
      ToFloats(P - g.origin, line.obstruction);
    }
    ++line.stepIndex;
    line.position[0] = StepPosition(line.start[0], line.step[0], line.stepIndex);
    line.position[1] = StepPosition(line.start[1], line.step[1], line.stepIndex);
    theta = StepTheta(line.angle, line.stepIndex, g.stepAngle);
  }
  if (line.stepIndex == line.stepCount) {
    const float at = static_cast<float>(NadirAngle(O, u, FromFloats(line.target) + g.origin));
    if (line.maxNadir > at) line.visible = 0;
  }
}

// The height above ground at which the finished line's target would be
// seen (vertical unit of the surface); 0 when it is seen.
template <class IdxT>
GPZU_HOST_DEVICE inline float AglValue(const AglSightLine<IdxT>& line, const GridGeometry& g) {
  if (line.visible == 1) return 0.0f;
  const Vec3 T = FromFloats(line.target) + g.origin;
  return static_cast<float>(AglHeightAtTarget(T, line.observer->position, line.observer->surfaceOffset, g.a,
                                              g.inverseVertical, static_cast<double>(line.maxNadir)));
}

// The interval of a finished line: the obstruction moved along its own
// vertical by five uniform errors in [-e, e); heights for the mean, the
// smallest and the largest perturbed angle, each at least 0. Draws nothing
// for a visible target.
template <class IdxT, class Random>
GPZU_HOST_DEVICE inline Zu::AglInterval AglIntervalOf(const AglSightLine<IdxT>& line, const GridGeometry& g,
                                                      Random& random, double e) {
  Zu::AglInterval out;
  if (line.visible == 1) return out;
  const Vec3 B = FromFloats(line.obstruction) + g.origin;
  const Vec3 uB = UnitVectorOrFallback(B);
  const double r0 = Norm(B);
  const Vec3 O = line.observer->position;
  const Vec3 uO = UnitVectorOrFallback(O);
  const Vec3 T = FromFloats(line.target) + g.origin;
  double maxA = -1.7976931348623157e308, minA = 1.7976931348623157e308, sumA = 0.0;
  for (int k = 0; k < 5; ++k) {
    const double r = random.Uniform01();
    const Vec3 b = uB * (r0 + (r - 0.5) * 2.0 * e);
    const double a = NadirAngle(O, uO, b);
    if (a > maxA) maxA = a;
    if (a < minA) minA = a;
    sumA += a;
  }
  const double s = line.observer->surfaceOffset;
  auto height = [&](double alpha) {
    const double h = AglHeightAtTarget(T, O, s, g.a, g.inverseVertical, alpha);
    return static_cast<float>(h < 0.0 ? 0.0 : h);
  };
  out.maxTrialAgl = height(maxA);
  out.minTrialAgl = height(minA);
  out.meanAgl = height(sumA / 5.0);
  return out;
}

// The point of a grid point's cell at height h (metres) above its ground
// point, along the ellipsoid normal there.
GPZU_HOST_DEVICE inline Vec3 RaisedGround(const float ground[3], const GridGeometry& g, double h) {
  const Vec3 G = g.origin + FromFloats(ground);
  const Vec3 N = UnitVectorOrFallback(Vec3{G.x, G.y, g.a2OverB2 * G.z});
  return G + (h * g.inverseA) * N;
}
template <class Point>
GPZU_HOST_DEVICE inline Vec3 RaisedGridPoint(const Point& p, const GridGeometry& g, double h) {
  return RaisedGround(p.datum.ground, g, h);
}

// The index of the lowest set bit of m (not 0).
GPZU_HOST_DEVICE inline int32_t LowestBit(uint32_t m) {
#if defined(__CUDA_ARCH__)
  return __ffs(static_cast<int>(m)) - 1;
#else
  return std::countr_zero(m);
#endif
}

// Asks the cache for what the perimeter sample at (x, y) will read: the
// packed terrain of the two nearest columns in the rows of its row pair,
// and those points' tag words of the slot. The tag blocks of a batch's rows
// far exceed the caches and a sample's reads wait on memory otherwise;
// asked a few samples ahead, the lines are there when the sample comes. A
// hint only: results do not depend on it (none on a device).
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline void PrefetchPerimeterSample(const WindowView<Point>& window, float x, float y,
                                                     uint32_t slot) {
#if !defined(__CUDA_ARCH__)
  const int32_t p = window.template RelativeIndex<kDescending>(y);
  if (p < 0 || !(x >= 0.0f)) return;
  const int64_t c0 = static_cast<int64_t>(x);
  const int64_t cA = x - static_cast<float>(c0) < 0.5f && c0 > 0 ? c0 - 1 : c0;
  const float frac = kDescending ? std::ceil(y) - y : y - std::floor(y);
  const int32_t from = frac < 0.5f ? p : p + 1;
  for (int32_t i = from; i < from + 2; ++i) {
    const RowSpan<Point>& row = window.rows[i];
    if (!row.HasPoints()) continue;
    const uint32_t k = row.Start(cA), end = row.Start(cA + 2);
    if (k >= row.pointCount) continue;
    // The run's last record too: two 32-byte records straddle a cache line
    // as often as not, and the search then waits on the second line.
    if (row.terrain) {
      __builtin_prefetch(row.terrain + k);
      if (end > k + 1) __builtin_prefetch(row.terrain + (end - 1));
    }
    // The votes go to the row's slot words where it has them, else to
    // the tag blocks.
    if (row.slotWords && slot < row.wordSlots) {
      __builtin_prefetch(row.slotWords + row.slotWordCount * (static_cast<size_t>(slot) * row.pointCount + k));
    } else {
      for (uint32_t j = k; j < end && j < k + 2; ++j) {
        if constexpr (Point::kTagged)
          __builtin_prefetch(reinterpret_cast<const char*>(&row.points[j].tags) + 8 * slot);
      }
    }
  }
#else
  (void)window, (void)x, (void)y, (void)slot;
#endif
}

// How many samples ahead PrefetchPerimeterSample asks.
constexpr int32_t kPerimeterPrefetchSteps = 6;

// Where a point's own chord is tried in front of it, in DEM cells (nearer,
// the chord and the ground meet), and the slack (rad) beyond the rounding
// of the float ground points' angles.
constexpr double kNearChordAt = 1.0 / 16;
constexpr double kNearChordSlack = 2e-7;

// A perimeter step as its band test sees it: the observer point (ox, oy),
// the step (s0, s1) and 1 / its squared length, and `here`, the sample's
// place along the line in steps less a thousandth; first for the line's
// first step, whose band holds every candidate.
struct PerimeterBandStep {
  double ox = 0.0, oy = 0.0, s0 = 0.0, s1 = 0.0, inverseStepSq = 0.0, here = 0.0;
  bool first = false;
};
// The candidates of a sample in the step's band, as bits: j when its
// place along the line lies in [here, here + 1) (or is NaN), every one at
// the line's first step. The test goes either way: a branch on it would
// be missed as often.
template <class Point>
GPZU_HOST_DEVICE inline uint32_t PerimeterBandOf(const IDWAccumulator<Point>& acc, const PerimeterBandStep& st) {
  const double ox = st.ox, oy = st.oy, s0 = st.s0, s1 = st.s1, inverse = st.inverseStepSq;
  const double here = st.here, hereEnd = st.here + 1.0;
  const uint32_t all = st.first ? 1u : 0u;
  uint32_t band = 0;
  for (int32_t j = 0; j < acc.count; ++j) {
    float column, row;
    CandidatePosition(acc, j, &column, &row);
    const double at = ((column - ox) * s0 + (row - oy) * s1) * inverse;
    band |= (all | static_cast<uint32_t>(!(at < here) & !(at >= hereEnd))) << j;
  }
  return band;
}

// Advances a perimeter line through the batch, carrying the horizon (the
// largest nadir angle of the terrain so far, against the ellipsoid normal:
// points beside the line are judged by it, and the radial direction tilts
// it by up to a fifth of a degree with the azimuth). At each step the
// terrain points around the sample that lie no nearer the observer than it
// get an update: the point's own nadir angle (its elevation, the surface
// offset and the refraction raise) less the horizon of the samples before
// this one, with the line's distance and side; the point is decided later
// from the nearest line on either side (PerimeterTags.h). A point is judged
// on its own height against the terrain in front of it; judging it by the
// height of the sample near it hides the near side of every crest.
// rowLimit: ascending, one past the last batch row; descending, the lowest
// batch row.
// beaten(point, slot, side, distance), when given, tells an update that
// cannot change the point's tags (a nearer line holds the side): it is
// dropped before its angle is computed. A beaten that gives what a side
// holds instead, beaten.Held(point, terrain, slot, side) (HeldSide), lets
// the update go before its distance's division and root too when it is
// sure to lose (SideSurelyBeaten), and hands the update the slot's words
// it read; its operator() is then not called.
struct HeldSide {
  uint16_t key = 0;            // 0: no line yet
  uint64_t* words = nullptr;   // the slot's words in the pass's table, or none
};
struct NoUpdateBeaten {
  template <class Point>
  GPZU_HOST_DEVICE bool operator()(const Point&, uint32_t, uint8_t, float) const {
    return false;
  }
};

// The block around (x, y) for a line that resumes in a new batch, when
// one is found (SettleSampleBlock's search, once a line and batch).
template <class Point>
GPZU_HOST_DEVICE inline void FindSampleBlock(float x, float y, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                             const RowSpan<Point>& row3, const IDWAccumulator<Point>& acc,
                                             const GridGeometry& g, TerrainBlock& block) {
  const Point* corners[4] = {nullptr, nullptr, nullptr, nullptr};
  double h = 0.0;
  const int64_t c0 = static_cast<int64_t>(std::floor(static_cast<double>(x)));
  if (!detail::NeighbourBlockHeight(x, y, c0, row1, row2, row3, g, &h, corners) || !corners[0]) return;
  block.Keep(corners, acc.exactSq);
}

// Makes block the DEM block that holds the perimeter sample at (x, y), s
// and t in [0, 1) (the block beside it where it lay outside), before the
// sample: its corners are then the points the sample judges and its
// crossings' centres, and its elevation comes from them alike. The sample
// before left a block of its own; a trace that resumes in a new batch has
// none, and finds the block around the sample (resume). Without this the
// sampler keeps its block up to a hundredth of a cell past the block's
// edge, and a resumed line searches afresh, whose points (the two columns
// and rows of cells nearest) are not always the block's corners: which
// points a line judges then depended on where the batches of rows ended,
// at two samples a cell more often, the band of a step reaching half a
// cell ahead. Nothing changes where no block is found.
// u and v get the sample's place in the block as it is left
// (SampleInBlock's answer, which the sample reads).
// Inline: its common path is a few instructions a sample.
template <bool kDescending, class Point>
GPZU_HOT_INLINE GPZU_HOST_DEVICE void SettleSampleBlock(float x, float y, const RowSpan<Point>& row1,
                                                        const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                        const IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                        TerrainBlock& block, bool resume, double* u, double* v) {
  *u = 0.0, *v = 0.0;
  if (resume && !(block.valid && block.recorded)) FindSampleBlock(x, y, row1, row2, row3, acc, g, block);
  if (!block.valid || !block.recorded) return;
  block.Affine(x, y, u, v);
  if (*u >= 0.0 && *u < 1.0 && *v >= 0.0 && *v < 1.0) return;
  if (block.template StepTo<kDescending>(y, *u, *v, row1, row2, row3, acc.cornerMemo)) block.Affine(x, y, u, v);
}

// The ground at (x, y), a point's chord a sixteenth of a cell in front of
// it, raised by `raise`: from the sample's own block (SettleSampleBlock)
// when it holds (x, y), else from the block beside it, found in the
// sample's rows (sampleY's), which every window holds. So the answer is
// the same wherever the batches end: a lookup in the chord's own rows
// would go without it where those lie outside the window's. A sample
// without a block (cells of several points) searches the chord's rows
// when the batch holds them. False where there is no answer.
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline bool NearChordGround(float x, float y, float sampleY, const WindowView<Point>& window,
                                             const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                             const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                             const GridGeometry& g, const TerrainBlock& block,
                                             TerrainBlock& beside, double raise, Vec3* T) {
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  if (!block.valid || !block.recorded) {
    const int32_t r = window.template RelativeIndex<kDescending>(y);
    if (r < 0) return false;
    *T = TraceSurfacePoint<kDescending>(x, y, window.rows[r], window.rows[r + 1], window.rows[r + 2], acc, g, beside,
                                        raise, frame);
    return true;
  }
  float R[3];
  ToFloats(frame.S - g.origin, R);
  double u = 0.0, v = 0.0, h = 0.0;
  block.Affine(x, y, &u, &v);
  const TerrainBlock* b = &block;
  if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0)) {
    beside = block;
    if (!beside.template StepTo<kDescending>(sampleY, u, v, row1, row2, row3, acc.cornerMemo)) return false;
    beside.Affine(x, y, &u, &v);
    b = &beside;
  }
  if (!b->HeightAt(acc, R, x, y, u, v, &h)) return false;
  *T = RaiseOnFrame(g, frame, h + raise, 0.0).first;
  return true;
}

template <bool kDescending, class IdxT, class Point, class Append, class Beaten = NoUpdateBeaten>
GPZU_HOST_DEVICE inline void TracePerimeterSightLine(PerimeterSightLine<IdxT>& line, Append&& append,
                                                     const WindowView<Point>& window, IDWAccumulator<Point>& acc,
                                                     const GridGeometry& g, double rowLimit,
                                                     const Beaten& beaten = Beaten{}) {
  const ObserverPointView& obs = *line.observer;
  const Vec3 P = obs.position;
  const Vec3 up = UnitVectorOrFallback(P);
  const double s = obs.surfaceOffset;
  const double ri = obs.innerRadius;
  const double upLimit = obs.verticalUpper + kHalfPi;
  const double lowLimit = obs.verticalLower + kHalfPi;
  const bool hasInner = !IsNaN(ri);
  const bool hasVertical = !IsNaN(upLimit);
  const double stepSq = static_cast<double>(line.step[0]) * line.step[0] + static_cast<double>(line.step[1]) * line.step[1];
  const double ox = obs.column, oy = obs.row;
  const double inverseStepSq = stepSq > 0.0 ? 1.0 / stepSq : 0.0;
  auto along = [&](double x, double y) { return ((x - ox) * line.step[0] + (y - oy) * line.step[1]) * inverseStepSq; };
  double D = static_cast<double>(line.stepIndex) * (g.stepAngle / kPerimeterStepsPerCell);
  // A sample raises a running largest nadir angle m only when the cosine
  // of its angle is not well above cos(m); the acos is left out otherwise.
  // The slack (1e-7 rad, then 1e-12) is far beyond the rounding of the
  // cosine and of the angle, so the float kept is the same.
  auto cosineBound = [](float m) { return std::cos(static_cast<double>(m) - 1e-7) + 1e-12; };
  // The cut's bounds are the running angles' (kept in it); its raise is
  // the sample's.
  PerimeterCut cut{P, up, obs.up, cosineBound(line.maxNadir), cosineBound(line.horizon), 0.0, &g};
  TerrainBlock block;
  // The search context and block of the ground in front of a point
  // (below): the sample's own hold the points being judged.
  IDWAccumulator<Point> nearAcc;
  nearAcc.cornerMemo = acc.cornerMemo;
  nearAcc.radiusSq = acc.radiusSq;
  nearAcc.exactSq = acc.exactSq;
  TerrainBlock nearBlock;
  const double nearChord = kNearChordAt * kPerimeterStepsPerCell * std::sqrt(stepSq);
  bool resume = true;
  PerimeterBandStep bandStep{ox, oy, line.step[0], line.step[1], inverseStepSq, 0.0, false};
  while (window.template Inside<kDescending>(line.position[1], rowLimit)) {
    if (line.stepIndex >= line.stepCount) return;
    const int32_t p = window.template RelativeIndex<kDescending>(line.position[1]);
    if (p < 0) return;
    {
      const double ahead = static_cast<double>(line.stepIndex) + kPerimeterPrefetchSteps;
      PrefetchPerimeterSample<kDescending>(window, static_cast<float>(ox + ahead * line.step[0]),
                                           static_cast<float>(oy + ahead * line.step[1]), obs.slot);
    }
    const double raise = D * D * g.halfRefraction * g.a;
    double blockU = 0.0, blockV = 0.0;
    SettleSampleBlock<kDescending>(line.position[0], line.position[1], window.rows[p], window.rows[p + 1],
                                   window.rows[p + 2], acc, g, block, resume, &blockU, &blockV);
    resume = false;
    // A sample sure to raise neither angle goes without its elevation.
    cut.raise = raise;
    Vec3 sample;
    const bool taken = PerimeterSample<kDescending>(line.position[0], line.position[1], blockU, blockV, window.rows[p],
                                                    window.rows[p + 1], window.rows[p + 2], acc, g, block, cut,
                                                    &sample);
    const float horizon = line.horizon;
    // The first sample has no horizon before it: it judges the points
    // behind it too, the observer's own among them.
    const bool first = line.stepIndex == 1;
    const double here = stepSq > 0.0 ? along(line.position[0], line.position[1]) - 1e-3 : 0.0;
    // The points in this sample's band along the line, as bits.
    uint32_t band = 0;
    if (stepSq > 0.0 && !(hasInner && !obs.inner3D && !(D >= ri))) {
      bandStep.here = here;
      bandStep.first = first;
      band = PerimeterBandOf(acc, bandStep);
    }
    for (; band != 0; band &= band - 1) {
      const int32_t j = LowestBit(band);
      const Point& q = *acc.candidatePoints[j];
      const PointTerrain t = CandidateTerrain(acc, j);
      const double cx = t.column - ox, cy = t.row - oy;
      const double side = cx * line.step[1] - cy * line.step[0];
      const double sideSq = side * side;
      const uint8_t sideBit = side < 0.0 ? 1 : 0;
      // The cheap refusal first: the angle costs two roots and an acos.
      float distance;
      uint16_t key = 0;
      uint64_t* words = nullptr;
      if constexpr (requires { beaten.Held(q, t, obs.slot, sideBit); }) {
        const HeldSide held = beaten.Held(q, t, obs.slot, sideBit);
        if (SideSurelyBeaten(held.key, sideSq, stepSq)) continue;
        distance = static_cast<float>(std::sqrt(sideSq * inverseStepSq));
        key = SideKey(static_cast<double>(distance));
        if (HeldKeyBeats(held.key, key)) continue;
        words = held.words;
      } else {
        distance = static_cast<float>(std::sqrt(sideSq * inverseStepSq));
        if (beaten(q, obs.slot, sideBit, distance)) continue;
      }
      const Vec3 target = RaisedGround(t.ground, g, static_cast<double>(t.value) + raise + s);
      const double a2d = NadirAngle(P, obs.up, target);
      if (hasInner && obs.inner3D) {
        const Vec3 d = target - P;
        if (!(Dot(d, d) >= ri * ri)) continue;
      }
      if (hasVertical && (lowLimit > a2d || a2d > upLimit)) continue;
      double margin = a2d - static_cast<double>(horizon);
      // The ground on the point's own chord just in front of it, where the
      // horizon's samples (a step or two back, and beside) do not reach: a
      // point on a slope that falls away faster than the chord is hidden
      // by it. It only hides: shrinking a visible margin would tip the
      // interpolation between the sides.
      if (margin >= 0.0 && nearChord > 0.0) {
        const double tx = t.column, ty = t.row;
        const double qx = ox - tx, qy = oy - ty;
        const double dq = std::sqrt(qx * qx + qy * qy);
        if (dq > 2.0 * nearChord) {
          const float x = static_cast<float>(tx + qx * (nearChord / dq)),
                      y = static_cast<float>(ty + qy * (nearChord / dq));
          Vec3 T;
          if (NearChordGround<kDescending>(x, y, line.position[1], window, window.rows[p], window.rows[p + 1],
                                           window.rows[p + 2], nearAcc, g, block, nearBlock, raise, &T)) {
            const double m = a2d - NadirAngle(P, obs.up, T) + kNearChordSlack;
            if (Dot(T, T) > 0.0 && m < 0.0) margin = m;
          }
        }
      }
      PerimeterTagUpdate<Point> u;
      u.point = const_cast<Point*>(&q);
      u.distance = distance;
      u.key = key;
      u.margin = static_cast<float>(margin);
      u.nadir = line.maxNadir;
      u.slot = obs.slot;
      u.side = sideBit;
      u.words = words;
      append(u);
    }
    // NadirAngle's own cosines (its direction and dot product).
    auto raiseAngles = [&](const Vec3& T) {
      const Vec3 d1 = UnitVectorOrFallback(T - P);
      if (!(-Dot(d1, up) > cut.maxBound)) {
        const float a1 = static_cast<float>(NadirAngleAlong(d1, up));
        if (a1 > line.maxNadir) {
          line.maxNadir = a1;
          cut.maxBound = cosineBound(a1);
        }
      }
      if (!(-Dot(d1, obs.up) > cut.horizonBound)) {
        const float h1 = static_cast<float>(NadirAngleAlong(d1, obs.up));
        if (h1 > line.horizon) {
          line.horizon = h1;
          cut.horizonBound = cosineBound(h1);
        }
      }
    };
    if (taken) raiseAngles(sample);
    // Where the line crossed a row or column of DEM cell centres since the
    // sample before: the bilinear ground bends only there, so a crest
    // between samples is met where it lies. They join the angles with the
    // sample, after its band is judged: a point is then never judged by
    // ground less than a step in front of it, where on level ground its own
    // angle and the ground's differ by less than their rounding.
    // A crossing's ground is the blend of the two centres its line joins
    // (StepEdgeCrossings), its elevation known before its point: most
    // cannot raise either angle.
    {
      const double k0 = static_cast<double>(line.stepIndex - 1);
      const double stepD = g.stepAngle / kPerimeterStepsPerCell;
      StepEdgeCrossings<kDescending>(block, ox + k0 * line.step[0], oy + k0 * line.step[1], line.step[0], line.step[1],
                                     line.position[1], window.rows[p],
                                     window.rows[p + 1], window.rows[p + 2], acc.cornerMemo, g,
                                     [&](double f, double h, const SurfaceFrame& frame) {
                                       const double t = D - (1.0 - f) * stepD, by = t * t * g.halfRefraction * g.a;
                                       if (cut.SparesWithin(frame, h, h, by)) return;
                                       raiseAngles(RaiseOnFrame(g, frame, h + by, 0.0).first);
                                     });
    }
    ++line.stepIndex;
    D += g.stepAngle / kPerimeterStepsPerCell;
    // From the observer point, not by adding the step: float sums drift by
    // cells over the tens of thousands of steps of a long line, and the
    // samples would leave the line the points are judged by.
    line.position[0] = static_cast<float>(ox + static_cast<double>(line.stepIndex) * line.step[0]);
    line.position[1] = static_cast<float>(oy + static_cast<double>(line.stepIndex) * line.step[1]);
  }
}

}  // namespace ZuGP::Sight
