#pragma once
// Terrain under a planar grid position, from the grid points of the four
// nearest cells in a row window, interpolated so that a plane is met
// exactly: bilinear over the four points when each cell holds one, a
// least-squares plane through the points otherwise (an exact hit within a
// hundredth of the search radius takes that point's elevation alone), and
// the ellipsoid point under the position raised by the result. Inverse
// distance weighting is not exact on a slope: it pulls the surface toward
// the nearest point, and sight lines along a slope then graze it. The
// inverse-distance mean stays the last resort where no plane fits. For the
// CPU and the CUDA kernels alike.
//
// Units: points earth-centred in units of a; a grid point keeps its ground
// point (ellipsoid, height 0) as floats relative to the index origin o;
// elevations and height offsets in the earth model's linear unit (metres),
// turned into point units by 1/a. Planar positions (x, y) are in cells, x
// along columns, y along rows.
//
// Accuracy: distances are compared squared in single precision; the search
// radius is the diagonal of one cell (sqrt(2) cell angles as a chord).
#include "GPZUFunctions/viewshed/cpu/SightLineGeometry.h"
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Small helpers on the traces' hot paths: inlined whatever the compiler's
// size limits say, a call each costs about as much as their bodies.
#if defined(__CUDACC__)
#define GPZU_HOT_INLINE __forceinline__
#else
#define GPZU_HOT_INLINE __attribute__((always_inline)) inline
#endif

namespace ZuGP::Sight {

// What the sampler and the traces read of a grid index, copied once per
// pass so that device code can hold it by value.
struct GridGeometry {
  Vec3 origin;          // o
  Vec3 normal;          // plane normal n, unit
  double distance = 0.0;  // plane n . X = d
  Vec3 uAxis, vAxis;    // U and V, single-precision values held in double
  float uAxisF[3] = {}, vAxisF[3] = {};
  float cellSize = 0.0f;  // c, plane units per cell
  float uMin = 0.0f;      // plane u of the grid's left edge
  float vMax = 0.0f;      // plane v of the grid's top edge
  int32_t columns = 0, rows = 0;
  double a = 0.0;          // semi-major axis, metres
  double inverseA = 0.0;   // 1 / a
  double a2OverB2 = 0.0;   // a^2 / b^2
  double e2 = 0.0;         // squared eccentricity
  double stepAngle = 0.0;  // cell size / a: radians per step (delta)
  double cellsPerRadian = 0.0;
  double halfRefraction = 0.0;  // k / 2, 0 when refraction is off
  double inverseVertical = 1.0;  // 1 / z, z metres per vertical unit
};

// A window row as the sampler sees it: its points sorted by column and
// the column-start table (entry c: first point of column c; the last
// entry: the point count). A missing row has no points.
template <class Point>
struct RowSpan {
  using IdxT = typename Point::Index;
  const Point* points = nullptr;
  // The points' packed terrain, in point order, or none (then the points
  // are read).
  const PointTerrain* terrain = nullptr;
  // Tagged rows in a perimeter pass: the points' slot words
  // (OrientedGridIndex's Row::SlotWords), wordSlots slots of slotWordCount
  // words; or none.
  uint64_t* slotWords = nullptr;
  uint32_t wordSlots = 0;
  uint32_t slotWordCount = 0;
  const IdxT* starts = nullptr;
  uint32_t startCount = 0;
  uint32_t pointCount = 0;

  GPZU_HOST_DEVICE bool HasPoints() const { return points != nullptr && pointCount > 0 && startCount > 0; }
  // start(c), or the last entry when c is beyond the table.
  GPZU_HOST_DEVICE uint32_t Start(int64_t c) const {
    if (c < 0 || c >= static_cast<int64_t>(startCount)) return static_cast<uint32_t>(starts[startCount - 1]);
    return static_cast<uint32_t>(starts[c]);
  }
};

// The block corners one task's steps found in one batch, by DEM cell: the
// blocks near the targets are crossed by many lines in turn, and a found
// corner is taken again without its scan. An entry points at the corner's
// record and packed terrain in its row (the rows stay put for the batch)
// and keeps its grid cell: a hit copies nothing. The CPU's tasks keep one
// each; the other traces go without.
template <class Point>
struct CornerMemo {
  using Key = std::conditional_t<sizeof(typename Point::Index) == 2, uint32_t, uint64_t>;
  static constexpr int32_t kBits = 11;
  struct Entry {
    Key key = 0;
    uint32_t batch = 0;
    const void* record = nullptr;  // the corner's point record in its row
    // Its packed terrain in the row, or null for a row without (then the
    // record is read).
    const PointTerrain* terrain = nullptr;
    int32_t gridColumn = 0, gridRow = 0;  // the corner's grid cell
  };
  Entry entries[size_t{1} << kBits];
  uint32_t batch = 0;  // entries of another batch are stale (their rows are gone)

  // Starts a batch; until then nothing is found.
  void NextBatch() {
    if (++batch != 0) return;
    for (Entry& e : entries) e = Entry{};
    batch = 1;
  }
  GPZU_HOST_DEVICE Entry& Slot(Key k) {
    return entries[(static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
  }
};

// The sampler context: one per body call, reset by every sample.
template <class Point>
struct IDWAccumulator {
  CornerMemo<Point>* cornerMemo = nullptr;  // of the body's task, or none
  static constexpr int32_t kMaxCandidates = 9;
  double weightSum = 0.0;
  double candidateWeights[kMaxCandidates] = {};  // inverse distances
  float radiusSq = 0.0f;
  float exactSq = 0.0f;
  float reference[3] = {};  // ground point of the sample position - o
  int32_t count = 0;
  double heightSum = 0.0;
  const Point* candidatePoints[kMaxCandidates] = {};  // the accepted points
  // Squared distances of the accepted points, for a search that leaves the
  // weights until the inverse-distance mean needs them (Weigh).
  float candidateDistanceSq[kMaxCandidates] = {};
  // The accepted points' packed terrain, or null where their row has none
  // (a sample that takes the kept block's corners: the block's copies,
  // which hold until the block moves).
  const PointTerrain* candidateTerrain[kMaxCandidates] = {};
};

// Column, row, elevation and ground of accepted point i, from its packed
// terrain when its row has one.
template <class Point>
GPZU_HOST_DEVICE inline PointTerrain CandidateTerrain(const IDWAccumulator<Point>& acc, int32_t i) {
  if (acc.candidateTerrain[i]) return *acc.candidateTerrain[i];
  return TerrainOf(acc.candidatePoints[i]->datum);
}

// The column and row coordinates of accepted point i, CandidateTerrain's
// without the copy of the rest.
template <class Point>
GPZU_HOST_DEVICE inline void CandidatePosition(const IDWAccumulator<Point>& acc, int32_t i, float* column,
                                               float* row) {
  if (const PointTerrain* t = acc.candidateTerrain[i]) {
    *column = t->column;
    *row = t->row;
    return;
  }
  *column = acc.candidatePoints[i]->datum.column;
  *row = acc.candidatePoints[i]->datum.row;
}

// Search radius the diagonal of one cell, exact-hit radius a hundredth of
// it, both squared in float.
template <class Point>
GPZU_HOST_DEVICE inline void PrepareSampler(IDWAccumulator<Point>& acc, double stepAngle) {
  const float r = static_cast<float>(stepAngle * 1.4142135623730951);
  acc.radiusSq = r * r;
  acc.exactSq = acc.radiusSq * 0.01f * 0.01f;
  acc.weightSum = 0.0;
  acc.heightSum = 0.0;
  acc.count = 0;
  acc.reference[0] = acc.reference[1] = acc.reference[2] = 0.0f;
}

struct PointPair {
  Vec3 first;   // at height h
  Vec3 second;  // at height h + h2
};

// The ellipsoid point S under a planar position and its unit normal N.
struct SurfaceFrame {
  Vec3 S;
  Vec3 N;
};

// The plane point's offset is formed in float and added to o in double; a
// zero-length normal gives NaN.
GPZU_HOST_DEVICE inline SurfaceFrame SurfaceFrameAt(const GridGeometry& g, float x, float y) {
  const float u = x * g.cellSize + g.uMin;
  const float v = g.vMax - y * g.cellSize;
  const float ox = u * g.uAxisF[0] + v * g.vAxisF[0];
  const float oy = u * g.uAxisF[1] + v * g.vAxisF[1];
  const float oz = u * g.uAxisF[2] + v * g.vAxisF[2];
  const Vec3 G{g.origin.x + static_cast<double>(ox), g.origin.y + static_cast<double>(oy),
               g.origin.z + static_cast<double>(oz)};
  const double k = std::sqrt(1.0 / (G.x * G.x + G.y * G.y + g.a2OverB2 * G.z * G.z));
  const Vec3 S = G * k;
  // The normal is along (S.x, S.y, S.z a^2/b^2), and so along the same of
  // G: one square root and one division instead of three.
  const Vec3 M{G.x, G.y, g.a2OverB2 * G.z};
  const double m = std::sqrt(Dot(M, M));
  return {S, m > 0.0 ? M * (1.0 / m) : NaNVector()};
}

// The frame's points at height h (metres) and at h + h2.
GPZU_HOST_DEVICE inline PointPair RaiseOnFrame(const GridGeometry& g, const SurfaceFrame& f, double h, double h2) {
  PointPair r;
  r.first = f.S + (h * g.inverseA) * f.N;
  r.second = h2 == 0.0 ? r.first : f.S + ((h + h2) * g.inverseA) * f.N;
  return r;
}

// The point at height h (metres) above the ellipsoid under the planar
// position, and the one at h + h2.
GPZU_HOST_DEVICE inline PointPair ToGeoR3(const GridGeometry& g, float x, float y, double h, double h2) {
  return RaiseOnFrame(g, SurfaceFrameAt(g, x, y), h, h2);
}

namespace detail {

// floor(v) as an integer, for finite v well inside the 64-bit range (the
// library's floor is a call on this target).
GPZU_HOST_DEVICE inline int64_t FloorIndex(double v) {
  const int64_t i = static_cast<int64_t>(v);
  return static_cast<double>(i) > v ? i - 1 : i;
}

// The inverse-distance weight of accepted point i, d2 its squared
// distance, added to the sums.
template <class Point>
GPZU_HOST_DEVICE inline void AddWeight(IDWAccumulator<Point>& acc, int32_t i, float d2) {
  const float s = std::sqrt(d2);  // the same float as the double root rounded
  const double w = 1.0 / static_cast<double>(s);
  acc.candidateWeights[i] = w;
  acc.heightSum += w * static_cast<double>(acc.candidatePoints[i]->datum.value);
  acc.weightSum += w;
}

// An exact hit: the point alone, weight 1; false (the visit stops).
template <class Point>
GPZU_HOST_DEVICE inline bool ExactHit(IDWAccumulator<Point>& acc, const Point& p, const PointTerrain* terrain) {
  acc.count = 1;
  acc.heightSum = static_cast<double>(p.datum.value);
  acc.weightSum = 1.0;
  acc.candidateWeights[0] = 1.0;
  acc.candidatePoints[0] = &p;
  acc.candidateTerrain[0] = terrain;
  return false;
}

// Visits the points [from, to) of a row; false when the visit must stop
// (an exact hit, or the ninth accepted point). kWeigh false keeps the
// accepted points' squared distances instead of their weights (Weigh).
template <class Point, bool kWeigh = true>
GPZU_HOST_DEVICE inline bool VisitPoints(const RowSpan<Point>& row, uint32_t from, uint32_t to,
                                         IDWAccumulator<Point>& acc) {
  // The sample's reference, the radii and the count held in registers: the
  // float stores of the candidates below may alias the accumulator's own
  // floats, and each point would otherwise reload them all.
  const float r0 = acc.reference[0], r1 = acc.reference[1], r2 = acc.reference[2];
  const float radiusSq = acc.radiusSq, exactSq = acc.exactSq;
  const PointTerrain* const terrain = row.terrain;
  int32_t count = acc.count;
  for (uint32_t k = from; k < to; ++k) {
    const Point& p = row.points[k];
    // The packed copy when there is one: the point itself is not read.
    const float* ground = terrain ? terrain[k].ground : p.datum.ground;
    const float dy = ground[1] - r1;
    const float dx = ground[0] - r0;
    const float dz = ground[2] - r2;
    const float d2 = dy * dy + dx * dx + dz * dz;
    if constexpr (!kWeigh) {
      // Without weights the point is written in any case and counted when
      // accepted: no branch on a test that goes either way.
      if (d2 < exactSq && !(d2 > radiusSq)) return ExactHit(acc, p, terrain ? terrain + k : nullptr);
      acc.candidatePoints[count] = &p;
      acc.candidateTerrain[count] = terrain ? terrain + k : nullptr;
      acc.candidateDistanceSq[count] = d2;
      count += !(d2 > radiusSq);
    } else if (!(d2 > radiusSq)) {
      if (d2 < exactSq) return ExactHit(acc, p, terrain ? terrain + k : nullptr);
      acc.candidatePoints[count] = &p;
      acc.candidateTerrain[count] = terrain ? terrain + k : nullptr;
      AddWeight(acc, count, d2);
      ++count;
    }
    if (count == IDWAccumulator<Point>::kMaxCandidates) {
      acc.count = count;
      return false;
    }
  }
  acc.count = count;
  return true;
}

// The weights and sums VisitPoints<Point, true> would have left, from the
// squared distances of a visit without them (in the same order, so the
// same sums).
template <class Point>
GPZU_HOST_DEVICE inline void Weigh(IDWAccumulator<Point>& acc) {
  for (int32_t i = 0; i < acc.count; ++i) AddWeight(acc, i, acc.candidateDistanceSq[i]);
}

// Bilinear weights (s, t) of q in the quadrilateral p00, p10, p01, p11
// (planar cell positions), by Newton's method on the bilinear map; false
// when the map folds or q lies far outside, where a plane serves better.
GPZU_HOST_DEVICE inline bool InverseBilinear(const double px[4], const double py[4], double qx, double qy, double* s,
                                             double* t) {
  const double e1x = px[1] - px[0], e1y = py[1] - py[0];
  const double e2x = px[2] - px[0], e2y = py[2] - py[0];
  const double e3x = px[3] - px[1] - px[2] + px[0], e3y = py[3] - py[1] - py[2] + py[0];
  // Start from the parallelogram's answer: the cells are nearly one, so
  // Newton then needs a step or two.
  double u = 0.5, v = 0.5;
  const double d0 = e1x * e2y - e2x * e1y;
  if (d0 != 0.0) {
    const double rx = qx - px[0], ry = qy - py[0];
    u = (rx * e2y - ry * e2x) / d0;
    v = (ry * e1x - rx * e1y) / d0;
    if (!(std::fabs(u) < 3.0 && std::fabs(v) < 3.0)) u = v = 0.5;
  }
  for (int32_t i = 0; i < 12; ++i) {
    const double fx = px[0] + u * e1x + v * e2x + u * v * e3x - qx;
    const double fy = py[0] + u * e1y + v * e2y + u * v * e3y - qy;
    const double jux = e1x + v * e3x, juy = e1y + v * e3y;
    const double jvx = e2x + u * e3x, jvy = e2y + u * e3y;
    const double det = jux * jvy - jvx * juy;
    const double area = (e1x * e1x + e1y * e1y) * (e2x * e2x + e2y * e2y);
    if (!(det * det > 1e-12 * area)) return false;
    const double du = (fx * jvy - fy * jvx) / det, dv = (fy * jux - fx * juy) / det;
    u -= du;
    v -= dv;
    if (!(std::fabs(u) < 3.0 && std::fabs(v) < 3.0)) return false;
    // Newton's error squares each step (times the block's bend, well
    // below 1): after a step under 1e-7 the next would be under 1e-14.
    if (std::fabs(du) + std::fabs(dv) < 1e-7) break;
  }
  *s = u;
  *t = v;
  return true;
}

// The elevation at (x, y) from the accepted points, exact when they lie on
// a plane: bilinear when the four cells give one point each (in visiting
// order: first row cA, cB, second row cA, cB), else the least-squares
// plane; two points, or points on one line, fall back to their inverse
// distance mean.
template <class Point>
GPZU_HOST_DEVICE inline double InterpolatedHeight(const IDWAccumulator<Point>& acc, float x, float y) {
  const int32_t n = acc.count;
  if (n == 1) return acc.heightSum / acc.weightSum;
  double px[IDWAccumulator<Point>::kMaxCandidates], py[IDWAccumulator<Point>::kMaxCandidates];
  double pz[IDWAccumulator<Point>::kMaxCandidates];
  for (int32_t i = 0; i < n; ++i) {
    // Positions relative to the sample keep the plane's sums small.
    px[i] = static_cast<double>(acc.candidatePoints[i]->datum.column) - static_cast<double>(x);
    py[i] = static_cast<double>(acc.candidatePoints[i]->datum.row) - static_cast<double>(y);
    pz[i] = static_cast<double>(acc.candidatePoints[i]->datum.value);
  }
  if (n == 4) {
    const auto& k0 = acc.candidatePoints[0]->key;
    const auto& k1 = acc.candidatePoints[1]->key;
    const auto& k2 = acc.candidatePoints[2]->key;
    const auto& k3 = acc.candidatePoints[3]->key;
    const bool onePerCell = k0.row == k1.row && k2.row == k3.row && k0.row != k2.row && k0.column == k2.column &&
                            k1.column == k3.column && k0.column != k1.column;
    double s = 0.0, t = 0.0;
    if (onePerCell && InverseBilinear(px, py, 0.0, 0.0, &s, &t))
      return (1 - s) * (1 - t) * pz[0] + s * (1 - t) * pz[1] + (1 - s) * t * pz[2] + s * t * pz[3];
  }
  if (n >= 3) {
    // Normal equations of z = c0 + c1 dx + c2 dy; c0 is the height here.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sz = 0, sxz = 0, syz = 0;
    for (int32_t i = 0; i < n; ++i) {
      sx += px[i];
      sy += py[i];
      sxx += px[i] * px[i];
      sxy += px[i] * py[i];
      syy += py[i] * py[i];
      sz += pz[i];
      sxz += px[i] * pz[i];
      syz += py[i] * pz[i];
    }
    const double nn = static_cast<double>(n);
    const double m11 = sxx * syy - sxy * sxy, m12 = sx * syy - sxy * sy, m13 = sx * sxy - sxx * sy;
    const double det = nn * m11 - sx * m12 + sy * m13;
    // Spread of the points in both directions, against their scatter.
    if (det > 1e-9 * nn * nn * nn) {
      const double num = sz * m11 - sx * (sxz * syy - sxy * syz) + sy * (sxz * sxy - sxx * syz);
      return num / det;
    }
  }
  return acc.heightSum / acc.weightSum;
}

// Bilinear over the DEM cell block whose four centres surround (x, y),
// when its points are among pts: the block has the point nearest to the
// position as a corner. False when it is not there (an edge, NoData, a
// point beyond the search); *height is then unchanged.
// found, when given, gets the block's corners (first row cA, cB, second
// row cA, cB).
template <class Point>
GPZU_HOST_DEVICE inline bool BlockHeight(const Point* const* pts, int32_t n, float x, float y, double* height,
                                         const Point** found = nullptr) {
  if (n < 4) return false;
  int32_t nearest = 0;
  double best = 1e300;
  for (int32_t i = 0; i < n; ++i) {
    const double dx = pts[i]->datum.column - x, dy = pts[i]->datum.row - y;
    if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, nearest = i;
  }
  const auto& p = pts[nearest]->datum;
  for (int32_t k = 0; k < 4; ++k) {
    const int64_t bc = static_cast<int64_t>(p.demColumn) - (k & 1), br = static_cast<int64_t>(p.demRow) - (k >> 1);
    const Point* corner[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < n; ++i) {
      const int64_t dc = static_cast<int64_t>(pts[i]->datum.demColumn) - bc;
      const int64_t dr = static_cast<int64_t>(pts[i]->datum.demRow) - br;
      if ((dc == 0 || dc == 1) && (dr == 0 || dr == 1)) corner[dc + 2 * dr] = pts[i];
    }
    if (!corner[0] || !corner[1] || !corner[2] || !corner[3]) continue;
    double qx[4], qy[4], s = 0.0, t = 0.0;
    for (int32_t j = 0; j < 4; ++j) {
      qx[j] = static_cast<double>(corner[j]->datum.column) - static_cast<double>(x);
      qy[j] = static_cast<double>(corner[j]->datum.row) - static_cast<double>(y);
    }
    constexpr double kEdge = 1e-6;
    // Blocks plainly beside the position are passed over before Newton: a
    // point of the block lies within its corners' bounding box.
    double minX = qx[0], maxX = qx[0], minY = qy[0], maxY = qy[0];
    for (int32_t j = 1; j < 4; ++j) {
      minX = qx[j] < minX ? qx[j] : minX, maxX = qx[j] > maxX ? qx[j] : maxX;
      minY = qy[j] < minY ? qy[j] : minY, maxY = qy[j] > maxY ? qy[j] : maxY;
    }
    if (minX > 1e-4 || maxX < -1e-4 || minY > 1e-4 || maxY < -1e-4) continue;
    if (!InverseBilinear(qx, qy, 0.0, 0.0, &s, &t)) continue;
    if (s < -kEdge || s > 1 + kEdge || t < -kEdge || t > 1 + kEdge) continue;
    *height = (1 - s) * (1 - t) * corner[0]->datum.value + s * (1 - t) * corner[1]->datum.value +
              (1 - s) * t * corner[2]->datum.value + s * t * corner[3]->datum.value;
    if (found)
      for (int32_t j = 0; j < 4; ++j) found[j] = corner[j];
    return true;
  }
  return false;
}

// The same block looked for among the points of the position's cell and
// its eight neighbours within 1.5 DEM cells: where a grid cell holds one
// point, that point may stand anywhere in it, and the two cells nearest by
// centre then often miss a corner of the block.
template <class Point>
GPZU_HOST_DEVICE inline bool NeighbourBlockHeight(float x, float y, int64_t c0, const RowSpan<Point>& row1,
                                                  const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                  const GridGeometry& g, double* height,
                                                  const Point** found = nullptr) {
  constexpr int32_t kMax = 16;
  const Point* pts[kMax];
  int32_t n = 0;
  const double reach = 1.5 * g.stepAngle / static_cast<double>(g.cellSize);
  const RowSpan<Point>* rows[3] = {&row1, &row2, &row3};
  const int64_t from = c0 > 0 ? c0 - 1 : 0, to = c0 + 1 < g.columns ? c0 + 2 : g.columns;
  for (const RowSpan<Point>* row : rows) {
    if (!row->HasPoints() || from >= to) continue;
    for (uint32_t k = row->Start(from); k < row->Start(to) && n < kMax; ++k) {
      const double dx = row->points[k].datum.column - x, dy = row->points[k].datum.row - y;
      if (dx * dx + dy * dy <= reach * reach) pts[n++] = &row->points[k];
    }
  }
  return BlockHeight(pts, n, x, y, height, found);
}

}  // namespace detail

// The DEM block a trace's last sample lay in: its corners' elevations and
// ground points (corner j on DEM cell (column + (j & 1), row + (j >> 1))),
// and the bilinear map of their planar positions,
// X(s, t) = p0 + s e1 + t e2 + s t e3. A line crosses a block in about
// three samples; the ones after the first take their elevation from it
// without a search, and a sample that leaves it finds the block beside it
// from the two corners that block adds. Plain data, kept by the trace of
// one line through one batch, or across the lines of one batch (its rows
// stay put meanwhile).
struct TerrainBlock {
  double x0 = 0.0, y0 = 0.0;  // p0
  double e1x = 0.0, e1y = 0.0, e2x = 0.0, e2y = 0.0, e3x = 0.0, e3y = 0.0;
  double inverseD0 = 0.0;  // 1 / (e1 x e2)
  double area = 0.0;       // |e1|^2 |e2|^2, the fold test's scale
  double bendSq = 0.0;     // Newton's next error is below sqrt(bendSq) * (its step)^2
  // A corner's exact-hit reach in s and t, doubled: s^2 edgeUSq < reachSq
  // (and t^2 edgeVSq), no division a block.
  double edgeUSq = 0.0, edgeVSq = 0.0, reachSq = 0.0;
  double lowest = 0.0, highest = 0.0;  // of the corners' elevations
  bool settled = false;  // Height succeeds well inside the block (HeightRange)
  static constexpr double kInside = 0.02;  // how far inside, in s and t
  double value[4] = {};
  float ground[4][3] = {};
  float exactSq = 0.0f;  // the sampler's exact-hit radius, squared
  int64_t demColumn = 0, demRow = 0;
  bool valid = false;
  // The corners' point records in the window's rows (which stay put for a
  // batch, and the block with them) and copies of their packed terrain: a
  // sample the block holds takes them as its points without a visit of its
  // cells. Known when recorded (a kept block, and the blocks stepped to
  // from it).
  bool recorded = false;
  const void* record[4] = {};
  PointTerrain corner[4] = {};

  template <class Point>
  GPZU_HOST_DEVICE void Keep(const Point* const* corners, float exactRadiusSq) {
    exactSq = exactRadiusSq;
    recorded = true;
    for (int32_t j = 0; j < 4; ++j) {
      record[j] = corners[j];
      corner[j] = TerrainOf(corners[j]->datum);
      value[j] = static_cast<double>(corners[j]->datum.value);
      for (int32_t k = 0; k < 3; ++k) ground[j][k] = corners[j]->datum.ground[k];
    }
    double px[4], py[4];
    for (int32_t j = 0; j < 4; ++j) {
      px[j] = static_cast<double>(corners[j]->datum.column);
      py[j] = static_cast<double>(corners[j]->datum.row);
    }
    Shape(px, py);
    demColumn = static_cast<int64_t>(corners[0]->datum.demColumn);
    demRow = static_cast<int64_t>(corners[0]->datum.demRow);
  }

  GPZU_HOT_INLINE GPZU_HOST_DEVICE void Shape(const double px[4], const double py[4]) {
    x0 = px[0], y0 = py[0];
    e1x = px[1] - px[0], e1y = py[1] - py[0];
    e2x = px[2] - px[0], e2y = py[2] - py[0];
    e3x = px[3] - px[1] - px[2] + px[0], e3y = py[3] - py[1] - py[2] + py[0];
    const double d0 = e1x * e2y - e2x * e1y;
    inverseD0 = d0 != 0.0 ? 1.0 / d0 : 0.0;
    const double l1 = e1x * e1x + e1y * e1y, l2 = e2x * e2x + e2y * e2y;
    area = l1 * l2;
    // |J^-1| <= max(|e1|, |e2|) / |e1 x e2| near the parallelogram; the
    // bilinear map's one second derivative is e3. Four times for margin.
    const double e3 = std::fabs(e3x) + std::fabs(e3y);
    bendSq = 16.0 * e3 * e3 * (l1 > l2 ? l1 : l2) * inverseD0 * inverseD0;
    // A corner is an exact hit within the radius of its ground point: in s
    // and t that is the radius over the ground length of an edge, taken
    // twice for the skew of the block.
    reachSq = 4.0 * static_cast<double>(exactSq);
    const double g1 = DistanceSq(ground[1], ground[0]), g2 = DistanceSq(ground[2], ground[0]);
    // A zero edge: within reach for |s| < 1, as a reach of one edge.
    edgeUSq = g1 > 0.0 ? g1 : reachSq;
    edgeVSq = g2 > 0.0 ? g2 : reachSq;
    valid = d0 != 0.0;
    // Pairwise, as the loop over the corners in order would pick them.
    const double low01 = value[1] < value[0] ? value[1] : value[0];
    const double high01 = value[1] > value[0] ? value[1] : value[0];
    const double low012 = value[2] < low01 ? value[2] : low01, high012 = value[2] > high01 ? value[2] : high01;
    lowest = value[3] < low012 ? value[3] : low012;
    highest = value[3] > high012 ? value[3] : high012;
    // Newton's answer lies within sqrt(2)/4 sqrt(bendSq) (s t) of the
    // parallelogram's, here under 0.0036, and the Jacobian stays within
    // half a percent of e1 x e2: from a start 0.02 inside the block it
    // converges inside it. A sliver of a block is left to Height.
    settled = valid && bendSq < 1e-4 && d0 * d0 > 1e-6 * area;
  }

  GPZU_HOT_INLINE GPZU_HOST_DEVICE static double DistanceSq(const float a[3], const float b[3]) {
    const double dx = static_cast<double>(a[0]) - b[0], dy = static_cast<double>(a[1]) - b[1];
    const double dz = static_cast<double>(a[2]) - b[2];
    return dx * dx + dy * dy + dz * dz;
  }

  // (s, t) of (x, y) in the parallelogram of e1 and e2: where the sample
  // stands against the block, to a hair (the blocks are nearly that).
  GPZU_HOT_INLINE GPZU_HOST_DEVICE void Affine(float x, float y, double* s, double* t) const {
    const double rx = static_cast<double>(x) - x0, ry = static_cast<double>(y) - y0;
    *s = (rx * e2y - ry * e2x) * inverseD0;
    *t = (ry * e1x - rx * e1y) * inverseD0;
  }

  // The elevation at (x, y) when it lies in the block, by the search's
  // rule: a corner within the exact-hit radius of the ground point R
  // (relative to o) alone, else bilinear in the block, (s, t) by Newton's
  // method from the parallelogram's answer (the search's InverseBilinear).
  template <class Point>
  GPZU_HOST_DEVICE bool Height(const IDWAccumulator<Point>& acc, const float R[3], float x, float y,
                               double* height) const {
    if (!valid) return false;
    double u = 0.0, v = 0.0;
    Affine(x, y, &u, &v);
    return HeightAt(acc, R, x, y, u, v, height);
  }
  // True when Affine's (u, v) lies plainly beside the block: the bend of a
  // block is far below this margin.
  GPZU_HOT_INLINE GPZU_HOST_DEVICE static bool PlainlyBeside(double u, double v) {
    return !(u > -0.01 && u < 1.01 && v > -0.01 && v < 1.01);
  }
  // Height of a valid block, (u, v) Affine's answer for (x, y).
  template <class Point>
  GPZU_HOST_DEVICE bool HeightAt(const IDWAccumulator<Point>& acc, const float R[3], float x, float y, double u,
                                 double v, double* height) const {
    if (PlainlyBeside(u, v)) return false;
    // Only a filter before the exact test below: where it is at the edge of
    // its reach, the corner lies twice the exact-hit radius away.
    if ((u * u * edgeUSq < reachSq || (1.0 - u) * (1.0 - u) * edgeUSq < reachSq) &&
        (v * v * edgeVSq < reachSq || (1.0 - v) * (1.0 - v) * edgeVSq < reachSq)) {
      for (int32_t j = 0; j < 4; ++j) {
        const float dy = ground[j][1] - R[1];
        const float dx = ground[j][0] - R[0];
        const float dz = ground[j][2] - R[2];
        if (dy * dy + dx * dx + dz * dz < acc.exactSq) {
          *height = value[j];
          return true;
        }
      }
    }
    const double qx = static_cast<double>(x), qy = static_cast<double>(y);
    for (int32_t i = 0; i < 12; ++i) {
      const double fx = x0 + u * e1x + v * e2x + u * v * e3x - qx;
      const double fy = y0 + u * e1y + v * e2y + u * v * e3y - qy;
      const double jux = e1x + v * e3x, juy = e1y + v * e3y;
      const double jvx = e2x + u * e3x, jvy = e2y + u * e3y;
      const double det = jux * jvy - jvx * juy;
      if (!(det * det > 1e-12 * area)) return false;
      const double r = 1.0 / det;
      const double du = (fx * jvy - fy * jvx) * r, dv = (fy * jux - fx * juy) * r;
      u -= du;
      v -= dv;
      const double step = std::fabs(du) + std::fabs(dv);
      // As InverseBilinear, or sooner where the block is all but flat.
      if (step < 1e-7 || bendSq * (step * step) * (step * step) < 1e-26) break;
    }
    constexpr double kEdge = 1e-6;
    if (!(u >= -kEdge && u <= 1 + kEdge && v >= -kEdge && v <= 1 + kEdge)) return false;
    *height = (1 - u) * (1 - v) * value[0] + u * (1 - v) * value[1] + (1 - u) * v * value[2] + u * v * value[3];
    return true;
  }

  // True when Height at (x, y) fails at its first test. s and t, when
  // given, get Affine's answer (unset for a block that is not valid).
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool PlainlyOutside(float x, float y, double* s = nullptr, double* t = nullptr) const {
    if (!valid) return true;
    double u = 0.0, v = 0.0;
    Affine(x, y, &u, &v);
    if (s) *s = u;
    if (t) *t = v;
    return PlainlyBeside(u, v);
  }

  // True when Height at (x, y) succeeds for certain, with its elevation in
  // [*lo, *hi] to rounding: the position 0.02 inside a settled block, where
  // the answer is a corner's elevation or a convex blend of the four.
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool HeightRange(float x, float y, double* lo, double* hi) const {
    if (!settled) return false;
    double u = 0.0, v = 0.0;
    Affine(x, y, &u, &v);
    return HeightRangeAt(u, v, lo, hi);
  }
  // HeightRange, (u, v) Affine's answer for the position.
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool HeightRangeAt(double u, double v, double* lo, double* hi) const {
    if (!settled) return false;
    if (!(u > kInside && u < 1.0 - kInside && v > kInside && v < 1.0 - kInside)) return false;
    *lo = lowest;
    *hi = highest;
    return true;
  }

  // The packed terrain of DEM cell (wantColumn, wantRow) among the grid
  // cells within 0.05 of (ex, ey) in rows r0 - 1 to r0 + 1: the first
  // found, the lower row first and in a row the left cell first; null when
  // none holds it. A row's one or two cells are adjacent in its column
  // order, so they are scanned as one range, in the row's packed terrain
  // when it has one (its point records are not read). The answer is the
  // row's own packed copy, or scratch made from the record for a row
  // without. record, when given, gets the point's record in its row.
  // The memo's answer is taken here, inline: most corners a trace steps to
  // were found before in the batch. The scan stays a call.
  static constexpr double kCornerNear = 0.05;
  template <bool kDescending, class Point>
  GPZU_HOT_INLINE GPZU_HOST_DEVICE static const PointTerrain* FindCorner(
      double ex, double ey, int64_t r0, typename Point::Index wantColumn, typename Point::Index wantRow,
      const RowSpan<Point>& row1, const RowSpan<Point>& row2, const RowSpan<Point>& row3, CornerMemo<Point>* memo,
      PointTerrain* scratch, const Point** record = nullptr) {
    const typename Point::Index cell[2] = {wantColumn, wantRow};
    typename CornerMemo<Point>::Key want;
    std::memcpy(&want, cell, sizeof want);
    typename CornerMemo<Point>::Entry* slot = nullptr;
    if (memo) {
      // DEM cells are one point each: the one found before is the scan's
      // answer when it lies in the cells the scan reads (floor(v) >= c is
      // v >= c, floor(v) <= c is v < c + 1).
      slot = &memo->Slot(want);
      if (slot->batch == memo->batch && slot->key == want) {
        constexpr double kNear = kCornerNear;
        const double c = static_cast<double>(slot->gridColumn), rr = static_cast<double>(slot->gridRow);
        const double r = static_cast<double>(r0);
        // One branch: the tests combined.
        if ((c >= 0.0) & (ex + kNear >= c) & (ex - kNear < c + 1.0) & (ey + kNear >= rr) & (ey - kNear < rr + 1.0) &
            (rr >= r - 1.0) & (rr <= r + 1.0)) {
          const Point* at = static_cast<const Point*>(slot->record);
          if (record) *record = at;
          if (slot->terrain) return slot->terrain;
          *scratch = TerrainOf(at->datum);
          return scratch;
        }
      }
    }
    return ScanCorner<kDescending>(ex, ey, r0, wantColumn, wantRow, row1, row2, row3, memo, slot, want, scratch,
                                   record);
  }

  // FindCorner's scan of the rows; slot and record, when given, get what it
  // finds.
  template <bool kDescending, class Point>
  GPZU_HOST_DEVICE static const PointTerrain* ScanCorner(double ex, double ey, int64_t r0,
                                                         typename Point::Index wantColumn,
                                                         typename Point::Index wantRow, const RowSpan<Point>& row1,
                                                         const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                         CornerMemo<Point>* memo,
                                                         typename CornerMemo<Point>::Entry* slot,
                                                         typename CornerMemo<Point>::Key want, PointTerrain* scratch,
                                                         const Point** record) {
    constexpr double kNear = kCornerNear;
    using U = std::make_unsigned_t<typename Point::Index>;
    const uint32_t wantC = static_cast<uint32_t>(static_cast<U>(wantColumn));
    const uint32_t wantR = static_cast<uint32_t>(static_cast<U>(wantRow));
    const int64_t cLow = detail::FloorIndex(ex - kNear), cHigh = detail::FloorIndex(ex + kNear);
    if (cHigh < 0) return nullptr;
    const int64_t rLow = detail::FloorIndex(ey - kNear), rHigh = detail::FloorIndex(ey + kNear);
    for (int64_t rr = rLow; rr <= rHigh; ++rr) {
      const int64_t d = rr - r0;
      if (d < -1 || d > 1) continue;
      const RowSpan<Point>& row = d == 0 ? row2 : ((d < 0) != kDescending ? row1 : row3);
      if (!row.HasPoints()) continue;
      // Start's lookups, here without its call: columns past the table
      // start at its last entry.
      const int64_t last = static_cast<int64_t>(row.startCount) - 1, from = cLow < 0 ? 0 : cLow;
      const uint32_t begin = static_cast<uint32_t>(row.starts[from < last ? from : last]);
      const uint32_t end = static_cast<uint32_t>(row.starts[cHigh + 1 < last ? cHigh + 1 : last]);
      // The second column's points start here (the scan spans at most two).
      const uint32_t second = static_cast<uint32_t>(row.starts[cHigh < last ? cHigh : last]);
      for (uint32_t k = begin; k < end; ++k) {
        const PointTerrain* t = nullptr;
        if (row.terrain) {
          if (row.terrain[k].demColumn != wantC || row.terrain[k].demRow != wantR) continue;
          t = row.terrain + k;
        } else {
          const auto& q = row.points[k].datum;
          if (static_cast<U>(q.demColumn) != wantC || static_cast<U>(q.demRow) != wantR) continue;
          *scratch = TerrainOf(q);
          t = scratch;
        }
        if (slot) {
          slot->key = want;
          slot->batch = memo->batch;
          slot->record = row.points + k;
          slot->terrain = row.terrain ? t : nullptr;
          slot->gridColumn = static_cast<int32_t>(k >= second && cHigh > from ? cHigh : from);
          slot->gridRow = static_cast<int32_t>(rr);
        }
        if (record) *record = row.points + k;
        return t;
      }
    }
    return nullptr;
  }

  // Moves to the block beside this one on the side (x, y) lies, when (x, y)
  // lies beyond one edge or corner and the corners it adds are among the
  // three rows (GetSurfacePoint's row1, row2, row3 of the row of y). False,
  // the block unchanged, otherwise: the trace then searches.
  template <bool kDescending, class Point>
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool StepTo(float x, float y, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                               const RowSpan<Point>& row3, CornerMemo<Point>* memo = nullptr) {
    if (!valid) return false;
    double u = 0.0, v = 0.0;
    Affine(x, y, &u, &v);
    return StepTo<kDescending>(y, u, v, row1, row2, row3, memo);
  }

  // StepTo of a valid block, (u, v) Affine's answer for (x, y).
  template <bool kDescending, class Point>
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool StepTo(float y, double u, double v, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                               const RowSpan<Point>& row3, CornerMemo<Point>* memo = nullptr) {
    if (!(u > -1.0 && u < 2.0 && v > -1.0 && v < 2.0)) return false;
    const int32_t ds = u < 0.0 ? -1 : (u >= 1.0 ? 1 : 0);
    const int32_t dt = v < 0.0 ? -1 : (v >= 1.0 ? 1 : 0);
    // Each side its own copy: the corners shared and new are then known
    // to the compiler, and the loop over them folds away.
    switch ((ds + 1) + 3 * (dt + 1)) {
      case 0: return StepBy<kDescending, -1, -1>(y, row1, row2, row3, memo);
      case 1: return StepBy<kDescending, 0, -1>(y, row1, row2, row3, memo);
      case 2: return StepBy<kDescending, 1, -1>(y, row1, row2, row3, memo);
      case 3: return StepBy<kDescending, -1, 0>(y, row1, row2, row3, memo);
      case 5: return StepBy<kDescending, 1, 0>(y, row1, row2, row3, memo);
      case 6: return StepBy<kDescending, -1, 1>(y, row1, row2, row3, memo);
      case 7: return StepBy<kDescending, 0, 1>(y, row1, row2, row3, memo);
      case 8: return StepBy<kDescending, 1, 1>(y, row1, row2, row3, memo);
      default: return false;
    }
  }

  // StepTo's move by ds columns and dt rows of DEM cells (not both 0).
  // The new corners are found first (a refusal leaves the block as it
  // was); then each corner is written once, in place: a shared one from
  // the old corner offset ds + 2 dt away, in the order that reads every
  // old corner before it is overwritten.
  template <bool kDescending, int32_t ds, int32_t dt, class Point>
  GPZU_HOST_DEVICE bool StepBy(float y, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                               const RowSpan<Point>& row3, CornerMemo<Point>* memo) {
    static_assert(ds >= -1 && ds <= 1 && dt >= -1 && dt <= 1 && (ds != 0 || dt != 0));
    const int64_t r0 = detail::FloorIndex(static_cast<double>(y));
    double px[4], py[4];
    const PointTerrain* fresh[4] = {};
    const Point* freshRecord[4] = {};
    PointTerrain scratch[4];
    if (!(LocateCorner<kDescending, ds, dt, 0>(r0, row1, row2, row3, memo, px, py, fresh, freshRecord, scratch) &&
          LocateCorner<kDescending, ds, dt, 1>(r0, row1, row2, row3, memo, px, py, fresh, freshRecord, scratch) &&
          LocateCorner<kDescending, ds, dt, 2>(r0, row1, row2, row3, memo, px, py, fresh, freshRecord, scratch) &&
          LocateCorner<kDescending, ds, dt, 3>(r0, row1, row2, row3, memo, px, py, fresh, freshRecord, scratch)))
      return false;
    if constexpr (ds + 2 * dt > 0) {
      PlaceCorner<ds, dt, 0>(fresh, freshRecord);
      PlaceCorner<ds, dt, 1>(fresh, freshRecord);
      PlaceCorner<ds, dt, 2>(fresh, freshRecord);
      PlaceCorner<ds, dt, 3>(fresh, freshRecord);
    } else {
      PlaceCorner<ds, dt, 3>(fresh, freshRecord);
      PlaceCorner<ds, dt, 2>(fresh, freshRecord);
      PlaceCorner<ds, dt, 1>(fresh, freshRecord);
      PlaceCorner<ds, dt, 0>(fresh, freshRecord);
    }
    Shape(px, py);
    demColumn += ds;
    demRow += dt;
    return true;
  }

  // StepBy's corner j of the block beside: true when it is shared with
  // this block (j's planar position this block's map at the old corner),
  // or found (its terrain in fresh[j], its position its own).
  template <bool kDescending, int32_t ds, int32_t dt, int32_t j, class Point>
  GPZU_HOT_INLINE GPZU_HOST_DEVICE bool LocateCorner(int64_t r0, const RowSpan<Point>& row1,
                                                     const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                     CornerMemo<Point>* memo, double* px, double* py,
                                                     const PointTerrain** fresh, const Point** freshRecord,
                                                     PointTerrain* scratch) const {
    constexpr int32_t a = ds + (j & 1), b = dt + (j >> 1);
    if constexpr (a >= 0 && a <= 1 && b >= 0 && b <= 1) {
      // The map's values at s, t in {0, 1}.
      px[j] = a == 0 ? (b == 0 ? x0 : x0 + e2x) : (b == 0 ? x0 + e1x : x0 + e1x + e2x + e3x);
      py[j] = a == 0 ? (b == 0 ? y0 : y0 + e2y) : (b == 0 ? y0 + e1y : y0 + e1y + e2y + e3y);
      return true;
    } else {
      // A new corner: its point stands where the block's map carries on.
      constexpr double da = a, db = b, dab = a * b;
      const double ex = x0 + da * e1x + db * e2x + dab * e3x, ey = y0 + da * e1y + db * e2y + dab * e3y;
      using IdxT = typename Point::Index;
      const PointTerrain* t = FindCorner<kDescending>(ex, ey, r0, static_cast<IdxT>(demColumn + a),
                                                      static_cast<IdxT>(demRow + b), row1, row2, row3, memo,
                                                      scratch + j, freshRecord + j);
      if (!t) return false;
      fresh[j] = t;
      px[j] = static_cast<double>(t->column);
      py[j] = static_cast<double>(t->row);
      return true;
    }
  }

  // StepBy's write of corner j: the old corner it shares, or the found one.
  template <int32_t ds, int32_t dt, int32_t j, class Point>
  GPZU_HOT_INLINE GPZU_HOST_DEVICE void PlaceCorner(const PointTerrain* const* fresh,
                                                    const Point* const* freshRecord) {
    constexpr int32_t a = ds + (j & 1), b = dt + (j >> 1);
    if constexpr (a >= 0 && a <= 1 && b >= 0 && b <= 1) {
      constexpr int32_t k = a + 2 * b;
      value[j] = value[k];
      record[j] = record[k];
      corner[j] = corner[k];
      for (int32_t m = 0; m < 3; ++m) ground[j][m] = ground[k][m];
    } else {
      const PointTerrain& t = *fresh[j];
      value[j] = static_cast<double>(t.value);
      record[j] = freshRecord[j];
      corner[j] = t;
      for (int32_t m = 0; m < 3; ++m) ground[j][m] = t.ground[m];
    }
  }
};

namespace detail {

// The elevation under (x, y) on the frame there (GetSurfacePoint's rule);
// false when no grid point lies within reach. corners, when given, gets
// the corners of the DEM block a search took the elevation from, or stays
// as it is. block, when given, is tried before the search (and the block a
// search finds kept in it).
// kWeigh false leaves the weights and sums unset unless the elevation
// needs them. cut, when given (with block), may spare a search that is not
// an exact hit its elevation: cut->Spares(*block, x, y, frame) true leaves
// *height unset and the block as it is.
struct NoHeightCut {
  GPZU_HOST_DEVICE bool Spares(const TerrainBlock&, float, float, const SurfaceFrame&) const { return false; }
};

template <bool kDescending, class Point, bool kWeigh = true, class Cut = NoHeightCut>
GPZU_HOST_DEVICE inline bool SurfaceHeight(float x, float y, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                           const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                           const GridGeometry& g, const SurfaceFrame& frame, double* height,
                                           const Point** corners, TerrainBlock* block, const Cut* cut = nullptr) {
  using IdxT = typename Point::Index;
  const float f = static_cast<float>(std::floor(static_cast<double>(x)));
  // The column as the cell-index type holds it (16-bit: wrapped; a
  // negative 32-bit column finds no point).
  const int64_t c0 = static_cast<int64_t>(static_cast<IdxT>(static_cast<int64_t>(f)));
  int64_t cA = c0, cB = c0 + 1;
  if (x - f < 0.5f && c0 > 0) {
    cA = c0 - 1;
    cB = c0;
  }
  const float frac = kDescending ? std::ceil(y) - y : y - std::floor(y);
  const bool nearFirst = frac < 0.5f && row1.HasPoints();
  const RowSpan<Point>& first = nearFirst ? row1 : row2;
  const RowSpan<Point>& second = nearFirst ? row2 : row3;

  // The search reference stands on the same frame as the result.
  const Vec3 R = RaiseOnFrame(g, frame, 0.0, 0.0).first - g.origin;
  acc.count = 0;
  acc.weightSum = 0.0;
  acc.heightSum = 0.0;
  ToFloats(R, acc.reference);

  const RowSpan<Point>* pair[2] = {&first, &second};
  for (const RowSpan<Point>* row : pair) {
    if (!row->HasPoints()) continue;
    // Columns cA and cB are one run of the row's points: one visit (a
    // negative column's start is the table's end, not cB's).
    if (cA >= 0) {
      if (!VisitPoints<Point, kWeigh>(*row, row->Start(cA), row->Start(cB < g.columns ? cB + 1 : cB), acc)) break;
      continue;
    }
    if (!VisitPoints<Point, kWeigh>(*row, row->Start(cA), row->Start(cB), acc)) break;
    if (cB < g.columns && !VisitPoints<Point, kWeigh>(*row, row->Start(cB), row->Start(cB + 1), acc)) break;
  }
  if (acc.count == 0) return false;
  // An exact hit has its weight already; a lone point is weighed for the
  // test below as the full visit would have.
  if (!kWeigh && acc.count == 1 && acc.weightSum == 0.0) Weigh(acc);
  if (acc.weightSum == 1.0 && acc.count == 1 && acc.candidateWeights[0] == 1.0) {
    *height = acc.heightSum;  // an exact hit
  } else if (cut && cut->Spares(*block, x, y, frame)) {
    // The caller needs no elevation here.
  } else if (block && (block->Height(acc, acc.reference, x, y, height) ||
                       (block->template StepTo<kDescending>(x, y, row1, row2, row3, acc.cornerMemo) &&
                        block->Height(acc, acc.reference, x, y, height)))) {
    // The kept block, or the one beside it, holds the position.
  } else if (BlockHeight(acc.candidatePoints, acc.count, x, y, height, corners) ||
             NeighbourBlockHeight(x, y, static_cast<int64_t>(f), row1, row2, row3, g, height, corners)) {
    if (block && corners[0]) block->Keep(corners, acc.exactSq);
  } else {
    if (!kWeigh && acc.count > 1) Weigh(acc);
    *height = InterpolatedHeight(acc, x, y);
  }
  return true;
}

}  // namespace detail

// The terrain under (x, y): row1, row2, row3 are the window rows before, at
// and after the position's row in pass order (descending: row1 is the row
// numbered one above). heightOffset is added to the interpolated elevation
// and extra gives the second point (both metres). Two zero points when no
// grid point lies within reach. The accumulator keeps the points used (the
// perimeter votes go to them) and their inverse-distance weights. block,
// for a trace that reads those points (the perimeter lines): the block of
// the sample before, or the one beside it, stands in for the search when
// it holds the position, and the block a search finds is kept in it.
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline PointPair GetSurfacePoint(float x, float y, const RowSpan<Point>& row1,
                                                  const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                  IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                  double heightOffset, double extra, TerrainBlock* block = nullptr) {
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  double h = 0.0;
  const Point* corners[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!detail::SurfaceHeight<kDescending>(x, y, row1, row2, row3, acc, g, frame, &h, corners, block))
    return PointPair{};
  return RaiseOnFrame(g, frame, h + heightOffset, extra);
}

// What a perimeter line's running angles need of a sample: it raises
// neither when its point T gives -(unit(T - P) . w) > bound for w = up
// (bound maxBound) and w = observerUp (horizonBound).
// Spares is true when that holds for certain without the elevation: the
// block is sure to give it in [lo, hi] (HeightRange, the block then stays
// as it is), and the point raised to hi passes both by 1e-13 more. Going
// down from hi along the frame's normal N, the cosine c = -(d . w)/|d|
// (d = T - P) does not fall: dc/dh = -(N . w - (d . N)(d . w)/|d|^2)/|d|,
// and with alpha the angle of d from -w and delta that of N from w the
// bracket is at least sin(alpha) sin(alpha - delta) for alpha below 90
// degrees (sin(alpha) sin(pi - alpha - delta) above), not negative for
// alpha in (delta, pi - delta). |c| < 0.5 at hi puts alpha in (60, 120)
// degrees; alpha turns by at most (hi - lo)/(a |d|min) below hi, under 0.5
// rad when (hi - lo)/a < |d|/3; |d| < 0.3 keeps delta (the central angle
// from P with the ellipsoid's 0.0034 rad between normal and radius) under
// 0.32. So alpha stays in (delta, pi - delta) over [lo, hi] and the
// sample's cosine is no lower than hi's, less rounding (1e-15).
struct PerimeterCut {
  Vec3 P, up, observerUp;
  double maxBound = 0.0, horizonBound = 0.0;
  double raise = 0.0;
  const GridGeometry* g = nullptr;

  GPZU_HOST_DEVICE bool Spares(const TerrainBlock& block, float x, float y, const SurfaceFrame& frame) const {
    double lo = 0.0, hi = 0.0;
    if (!block.HeightRange(x, y, &lo, &hi)) return false;
    return SparesWithin(frame, lo, hi, raise);
  }

  // True when every point on the frame whose elevation lies in [lo, hi],
  // raised by `by` metres, passes both bounds (Spares, for an elevation
  // known to lie there).
  GPZU_HOST_DEVICE bool SparesWithin(const SurfaceFrame& frame, double lo, double hi, double by) const {
    const Vec3 d = RaiseOnFrame(*g, frame, hi + by, 0.0).first - P;
    // The tests on |d| squared: the answer waits on no root. Their rounding
    // (a few 1e-16 of the cosine) stays far inside the slack.
    const double lengthSq = Dot(d, d);
    const double c1 = -Dot(d, up), c2 = -Dot(d, observerUp);
    constexpr double kSlack = 1e-13;
    const double spread = 3.0 * (hi - lo) * g->inverseA;
    return Above(c1, maxBound + kSlack, lengthSq) && Above(c2, horizonBound + kSlack, lengthSq) &&
           c1 * c1 < 0.25 * lengthSq && c2 * c2 < 0.25 * lengthSq && lengthSq < 0.09 && spread * spread < lengthSq;
  }

  // c > b sqrt(lengthSq) for lengthSq > 0, from the squares; false for a
  // NaN bound.
  GPZU_HOST_DEVICE static bool Above(double c, double b, double lengthSq) {
    if (!(b < 0.0)) return c > 0.0 && c * c > b * b * lengthSq;
    return c >= 0.0 || c * c < b * b * lengthSq;
  }
};

namespace detail {

enum class BlockSampleRoute : uint8_t {
  kSearch,  // the block does not hold the sample: the visit decides
  kSpared,  // the cut spares the sample's elevation
  kPoint,   // *T is the sample's point
};

// A perimeter sample that the kept block holds, or the block beside it
// (stepped to): its points are the block's corners, taken as the visit
// takes the points of the cells it reads (within the search radius of the
// ground under the sample; a corner within the exact-hit radius alone),
// from the block's copies of their ground and terrain, so no point's
// memory waits. Where a grid cell holds one point, these are mostly the
// points the visit accepts; not always (a point of the cells read may lie
// beyond the block, a corner beyond the cells read). kSearch leaves the
// block stepped or as it was, holding no more than it did.
// (u, v): the block's Affine answer for (x, y), which the trace has at
// hand (unread for a block that is not valid and recorded).
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline BlockSampleRoute BlockSample(float x, float y, double u, double v,
                                                     const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                                     const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                                     const GridGeometry& g, const SurfaceFrame& frame,
                                                     TerrainBlock& block, const PerimeterCut& cut, Vec3* T) {
  if (!block.valid || !block.recorded) return BlockSampleRoute::kSearch;
  if (TerrainBlock::PlainlyBeside(u, v)) {
    if (!block.template StepTo<kDescending>(y, u, v, row1, row2, row3, acc.cornerMemo))
      return BlockSampleRoute::kSearch;
    block.Affine(x, y, &u, &v);
    // Outside the block beside too (a step of more than one block).
    if (TerrainBlock::PlainlyBeside(u, v)) return BlockSampleRoute::kSearch;
  }
  float R[3];
  ToFloats(RaiseOnFrame(g, frame, 0.0, 0.0).first - g.origin, R);
  acc.weightSum = 0.0;
  acc.heightSum = 0.0;
  acc.reference[0] = R[0], acc.reference[1] = R[1], acc.reference[2] = R[2];
  // The four distances first, in one run the compiler may pack.
  float d2s[4];
  for (int32_t j = 0; j < 4; ++j) {
    const float* ground = block.ground[j];
    const float dy = ground[1] - R[1];
    const float dx = ground[0] - R[0];
    const float dz = ground[2] - R[2];
    d2s[j] = dy * dy + dx * dx + dz * dz;
  }
  int32_t count = 0;
  for (int32_t j = 0; j < 4; ++j) {
    const float d2 = d2s[j];
    const Point* p = static_cast<const Point*>(block.record[j]);
    if (d2 < acc.exactSq && !(d2 > acc.radiusSq)) {
      // An exact hit: the corner alone, with its elevation.
      acc.count = 1;
      acc.heightSum = block.value[j];
      acc.weightSum = 1.0;
      acc.candidateWeights[0] = 1.0;
      acc.candidatePoints[0] = p;
      acc.candidateTerrain[0] = &block.corner[j];
      *T = RaiseOnFrame(g, frame, block.value[j] + cut.raise, 0.0).first;
      return BlockSampleRoute::kPoint;
    }
    acc.candidatePoints[count] = p;
    acc.candidateTerrain[count] = &block.corner[j];
    acc.candidateDistanceSq[count] = d2;
    count += !(d2 > acc.radiusSq);
  }
  acc.count = count;
  if (count == 0) return BlockSampleRoute::kSearch;
  double lo = 0.0, hi = 0.0;
  if (block.HeightRangeAt(u, v, &lo, &hi) && cut.SparesWithin(frame, lo, hi, cut.raise))
    return BlockSampleRoute::kSpared;
  double h = 0.0;
  if (!block.HeightAt(acc, R, x, y, u, v, &h)) return BlockSampleRoute::kSearch;
  *T = RaiseOnFrame(g, frame, h + cut.raise, 0.0).first;
  return BlockSampleRoute::kPoint;
}

}  // namespace detail

// GetSurfacePoint's first point for the perimeter trace, which reads the
// accepted points but not their weights (those are left unset unless the
// elevation needs them), raised by cut.raise. False (*T not set)
// when cut spares the sample's elevation: the accepted points and the
// block are the same as without the cut. (u, v): the block's Affine
// answer for (x, y) (unread for a block that is not valid and recorded).
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline bool PerimeterSurfacePointUnlessLow(float x, float y, double u, double v,
                                                            const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                                            const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                                            const GridGeometry& g, TerrainBlock& block,
                                                            const PerimeterCut& cut, Vec3* T) {
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  switch (detail::BlockSample<kDescending>(x, y, u, v, row1, row2, row3, acc, g, frame, block, cut, T)) {
    case detail::BlockSampleRoute::kSpared: return false;
    case detail::BlockSampleRoute::kPoint: return true;
    case detail::BlockSampleRoute::kSearch: break;
  }
  double h = -1.0;
  const Point* corners[4] = {nullptr, nullptr, nullptr, nullptr};
  bool spared = false;
  struct Watch {
    const PerimeterCut& cut;
    bool* spared;
    GPZU_HOST_DEVICE bool Spares(const TerrainBlock& b, float px, float py, const SurfaceFrame& f) const {
      return *spared = cut.Spares(b, px, py, f);
    }
  } watch{cut, &spared};
  if (!detail::SurfaceHeight<kDescending, Point, false>(x, y, row1, row2, row3, acc, g, frame, &h, corners, &block,
                                                        &watch)) {
    *T = Vec3{};
    return true;
  }
  if (spared) return false;
  *T = RaiseOnFrame(g, frame, h + cut.raise, 0.0).first;
  return true;
}

// The block's Affine answer for (x, y) where the perimeter sample reads
// it: both 0 for a block that is not valid and recorded.
GPZU_HOST_DEVICE inline void SampleInBlock(const TerrainBlock& block, float x, float y, double* u, double* v) {
  *u = 0.0, *v = 0.0;
  if (block.valid && block.recorded) block.Affine(x, y, u, v);
}

// The same, the block's answer found here.
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline bool PerimeterSurfacePointUnlessLow(float x, float y, const RowSpan<Point>& row1,
                                                            const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                            IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                            TerrainBlock& block, const PerimeterCut& cut, Vec3* T) {
  double u = 0.0, v = 0.0;
  SampleInBlock(block, x, y, &u, &v);
  return PerimeterSurfacePointUnlessLow<kDescending>(x, y, u, v, row1, row2, row3, acc, g, block, cut, T);
}

#if !defined(__CUDACC__)
// PerimeterSurfacePointUnlessLow with all it calls compiled for AVX2
// (PerimeterSampleAvx2.cpp), for the tagged points of both index widths:
// the same results to the bit, since floating-point contraction is off and
// no fused multiply-add is allowed there. Only where the CPU has AVX2.
template <bool kDescending, class Point>
bool PerimeterSurfacePointUnlessLowAvx2(float x, float y, double u, double v, const RowSpan<Point>& row1,
                                        const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                        IDWAccumulator<Point>& acc, const GridGeometry& g, TerrainBlock& block,
                                        const PerimeterCut& cut, Vec3* T);
// Whether this CPU runs the AVX2 copy; asked once, at load.
extern const bool kHostRunsAvx2;
#endif

// The perimeter trace's sample: PerimeterSurfacePointUnlessLow, on a host
// with AVX2 its copy for that (the library itself targets plain x86-64).
// (u, v): SampleInBlock's answer. Inline: a call of its own costs a
// tenth of a spared sample.
template <bool kDescending, class Point>
GPZU_HOT_INLINE GPZU_HOST_DEVICE bool PerimeterSample(float x, float y, double u, double v, const RowSpan<Point>& row1,
                                             const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                             IDWAccumulator<Point>& acc, const GridGeometry& g, TerrainBlock& block,
                                             const PerimeterCut& cut, Vec3* T) {
#if !defined(__CUDACC__)
  if constexpr (std::is_same_v<Point, TaggedDatumPoint<uint16_t>> || std::is_same_v<Point, TaggedDatumPoint<int32_t>>)
    if (kHostRunsAvx2)
      return PerimeterSurfacePointUnlessLowAvx2<kDescending>(x, y, u, v, row1, row2, row3, acc, g, block, cut, T);
#endif
  return PerimeterSurfacePointUnlessLow<kDescending>(x, y, u, v, row1, row2, row3, acc, g, block, cut, T);
}

namespace detail {
// The full search for a trace's sample; the block it found is kept for the
// next samples. False when no height is found.
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline bool SearchAndKeep(float x, float y, const RowSpan<Point>& row1, const RowSpan<Point>& row2,
                                           const RowSpan<Point>& row3, IDWAccumulator<Point>& acc,
                                           const GridGeometry& g, const SurfaceFrame& frame, TerrainBlock& block,
                                           double* h) {
  const Point* corners[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!SurfaceHeight<kDescending>(x, y, row1, row2, row3, acc, g, frame, h, corners, nullptr)) return false;
  if (corners[0]) block.Keep(corners, acc.exactSq);
  return true;
}
}  // namespace detail

// GetSurfacePoint's first point for a trace: the block of the sample
// before, or the one beside it, is tried first; else the search's block is
// kept for the next samples. The accumulator's points are those of the
// last search, not of this sample: the visibility and AGL traces do not
// read them. frame: SurfaceFrameAt(g, x, y).
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline Vec3 TraceSurfacePoint(float x, float y, const RowSpan<Point>& row1,
                                               const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                               IDWAccumulator<Point>& acc, const GridGeometry& g,
                                               TerrainBlock& block, double heightOffset, const SurfaceFrame& frame) {
  double h = 0.0;
  float R[3];
  ToFloats(frame.S - g.origin, R);
  if (!block.Height(acc, R, x, y, &h) &&
      !(block.StepTo<kDescending>(x, y, row1, row2, row3, acc.cornerMemo) && block.Height(acc, R, x, y, &h)) &&
      !detail::SearchAndKeep<kDescending>(x, y, row1, row2, row3, acc, g, frame, block, &h))
    return Vec3{};
  return RaiseOnFrame(g, frame, h + heightOffset, 0.0).first;
}

template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline Vec3 TraceSurfacePoint(float x, float y, const RowSpan<Point>& row1,
                                               const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                               IDWAccumulator<Point>& acc, const GridGeometry& g,
                                               TerrainBlock& block, double heightOffset) {
  return TraceSurfacePoint<kDescending>(x, y, row1, row2, row3, acc, g, block, heightOffset, SurfaceFrameAt(g, x, y));
}

// What a line needs of the terrain to know a sample cannot block it:
// Clear(T) when the terrain point T (units of a) stays clear, T . F below
// F . F less 1e-13 (under a micrometre of height, far above the rounding
// of the dot product, so a sample near the line takes the full test).
struct ClearanceTest {
  Vec3 F;
  double limit = 0.0;
  GPZU_HOST_DEVICE bool Clear(const Vec3& T) const { return Dot(T, F) < limit; }
};

// A kept block's ground against a line's clearance test, for samples that
// go without a frame of their own: each corner's ground point . F, made
// again when the block moves to other DEM cells (the same cells have the
// same ground points), and the normal . F at the last sample that had its
// frame, with the count of samples since.
struct BlockClearance {
  int64_t demColumn = 0, demRow = 0;
  bool ready = false;    // groundDot, margin and top are the block's
  bool normal = false;   // normalDot is set
  int32_t since = 0;     // samples since normalDot's
  double groundDot[4] = {};
  double normalDot = 0.0;
  double margin = 0.0;   // the part of the blend's error that does not grow with height
  double top = 0.0;      // the larger magnitude of the block's lowest and highest elevation
  double highestGround = 0.0;  // the largest groundDot: no blend in the block exceeds it
  // Set by the last ClearWithoutFrame that passed: every point of the
  // block, raised by wholeLow to wholeHigh metres, is as clear.
  bool wholeBlock = false;

  GPZU_HOST_DEVICE void Saw(const SurfaceFrame& frame, const Vec3& F) {
    normalDot = Dot(frame.N, F);
    normal = true;
    since = 0;
  }
};

// True when every point of the block (its ground a blend of the corners'
// within c.margin, its elevation within the corners' range) raised by
// wholeLow to wholeHigh metres along a normal within turn (radians) of the
// last frame's passes the test by the margin; c ready for the block.
GPZU_HOT_INLINE GPZU_HOST_DEVICE bool WholeBlockClear(const TerrainBlock& block, const BlockClearance& c, double turn,
                                             double wholeLow, double wholeHigh, const ClearanceTest& test,
                                             const GridGeometry& g) {
  const double lowSize = std::fabs(wholeLow), highSize = std::fabs(wholeHigh);
  const double far = lowSize > highSize ? lowSize : highSize;
  const double wholeLimit = test.limit - (c.margin + turn * (c.top + far) * g.inverseA);
  return c.highestGround + ((block.highest + wholeHigh) * g.inverseA) * c.normalDot < wholeLimit &&
         c.highestGround + ((block.lowest + wholeLow) * g.inverseA) * c.normalDot < wholeLimit;
}

// ClearWithoutFrame's ground . F of the block's corner j (column j & 1,
// row j >> 1): the block before's own when near (dc, dr the step from it)
// and it has the corner too, else made.
GPZU_HOT_INLINE GPZU_HOST_DEVICE double CornerGroundDot(const TerrainBlock& block, const double kept[4], bool near,
                                                        int64_t dc, int64_t dr, int32_t j, const ClearanceTest& test,
                                                        const GridGeometry& g) {
  const int64_t a = (j & 1) + dc, b = (j >> 1) + dr;
  return near && a >= 0 && a <= 1 && b >= 0 && b <= 1 ? kept[a + 2 * b]
                                                      : Dot(g.origin + FromFloats(block.ground[j]), test.F);
}

// True when the sample at (x, y) is clear of the line for certain without
// its frame: Height is sure to succeed there (HeightRange: the block stays
// as it is), and the blend of the corners' ground points raised along the
// last frame's normal to either end of the range (plus raise) passes the
// test by a margin more. The margin holds what parts the blend from the
// frame's point, several times over: 1e-7 of a (0.64 m) for the
// ellipsoid's bend across a block, the ground points' and the frame's
// float rounding (a few 1e-8 of their distance from o), the affine
// position against Newton's (under 0.005 of a cell) and the normal's turn
// since the last frame (a cell angle a sample, three times over, times the
// height). A sample nearer the line takes its frame, and so does one in
// 256.
// (u, v): the block's Affine answer for the sample.
// wholeLow and wholeHigh, when the caller wants to know (wholeLow <=
// wholeHigh), bound the raise of other points in the block that lie
// between the last frame and this sample: c.wholeBlock tells whether they
// are all clear too (their ground is a blend of the corners' within the
// same margin, their height within the corners' range).
GPZU_HOT_INLINE GPZU_HOST_DEVICE bool ClearWithoutFrame(const TerrainBlock& block, BlockClearance& c, double u, double v,
                                               double raise, const ClearanceTest& test, const GridGeometry& g,
                                               double wholeLow = 0.0, double wholeHigh = -1.0) {
  c.wholeBlock = false;
  if (!c.normal || c.since >= 256) return false;
  double lo = 0.0, hi = 0.0;
  if (!block.HeightRangeAt(u, v, &lo, &hi)) return false;
  if (!c.ready || c.demColumn != block.demColumn || c.demRow != block.demRow) {
    // A block stepped to its neighbour shares two corners with it (the
    // same DEM cells, so the same ground points): their products stay.
    const int64_t dc = block.demColumn - c.demColumn, dr = block.demRow - c.demRow;
    const bool near = c.ready && dc >= -1 && dc <= 1 && dr >= -1 && dr <= 1;
    const double kept[4] = {c.groundDot[0], c.groundDot[1], c.groundDot[2], c.groundDot[3]};
    // Unrolled: a loop here was not.
    c.groundDot[0] = CornerGroundDot(block, kept, near, dc, dr, 0, test, g);
    c.groundDot[1] = CornerGroundDot(block, kept, near, dc, dr, 1, test, g);
    c.groundDot[2] = CornerGroundDot(block, kept, near, dc, dr, 2, test, g);
    c.groundDot[3] = CornerGroundDot(block, kept, near, dc, dr, 3, test, g);
    const double d01 = c.groundDot[0] > c.groundDot[1] ? c.groundDot[0] : c.groundDot[1];
    const double d23 = c.groundDot[2] > c.groundDot[3] ? c.groundDot[2] : c.groundDot[3];
    c.highestGround = d01 > d23 ? d01 : d23;
    // The corners lie within two cells of the first.
    const double reach = std::fabs(static_cast<double>(block.ground[0][0])) +
                         std::fabs(static_cast<double>(block.ground[0][1])) +
                         std::fabs(static_cast<double>(block.ground[0][2])) + 4.0 * g.stepAngle;
    c.margin = 1e-7 + 4e-7 * reach + 0.01 * g.stepAngle;
    c.top = (lo < 0.0 ? -lo : lo) > (hi < 0.0 ? -hi : hi) ? (lo < 0.0 ? -lo : lo) : (hi < 0.0 ? -hi : hi);
    c.demColumn = block.demColumn;
    c.demRow = block.demRow;
    c.ready = true;
  }
  const double turn = static_cast<double>(c.since + 2) * g.stepAngle;
  // The whole block first: it bounds this sample too (the highest ground
  // at least the blend, its raise within the range, its reach at least the
  // sample's), so its pass makes the sample's own test needless.
  if (wholeLow <= wholeHigh && raise >= wholeLow && raise <= wholeHigh)
    c.wholeBlock = WholeBlockClear(block, c, turn, wholeLow, wholeHigh, test, g);
  if (!c.wholeBlock) {
    const double ground = (1 - u) * (1 - v) * c.groundDot[0] + u * (1 - v) * c.groundDot[1] +
                          (1 - u) * v * c.groundDot[2] + u * v * c.groundDot[3];
    const double tallest = c.top + (raise < 0.0 ? -raise : raise);
    const double limit = test.limit - (c.margin + turn * tallest * g.inverseA);
    if (!(ground + ((hi + raise) * g.inverseA) * c.normalDot < limit &&
          ground + ((lo + raise) * g.inverseA) * c.normalDot < limit))
      return false;
  }
  ++c.since;
  return true;
}

// TraceSurfacePoint, the same blocks kept and stepped and the same point,
// except that false is returned (*T not set) when the kept block, as it is
// or stepped as TraceSurfacePoint steps it, is sure to give the sample a
// height in a range whose both ends the test finds clear: the point is
// linear in the height and the test in the point, so the sample's own
// point would be clear too. Such a sample needs no Newton's method.
// The caller has made TraceSurfacePoint's first step: beside, the block
// was plainly outside (x, y) (Height fails at once there), and stepped,
// StepTo then moved it; (s, t) is the block's Affine answer for (x, y)
// unless beside and not stepped.
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline bool TraceSurfacePointUnlessClear(float x, float y, const RowSpan<Point>& row1,
                                                          const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                          IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                          TerrainBlock& block, double heightOffset,
                                                          const SurfaceFrame& frame, const ClearanceTest& test,
                                                          Vec3* T, bool beside, bool stepped, double s,
                                                          double t) {
  double h = 0.0;
  if (!beside || stepped) {
    double lo = 0.0, hi = 0.0;
    if (block.HeightRangeAt(s, t, &lo, &hi) && test.Clear(RaiseOnFrame(g, frame, hi + heightOffset, 0.0).first) &&
        test.Clear(RaiseOnFrame(g, frame, lo + heightOffset, 0.0).first))
      return false;
    float R[3];
    ToFloats(frame.S - g.origin, R);
    if (block.HeightAt(acc, R, x, y, s, t, &h) ||
        (!stepped && block.StepTo<kDescending>(x, y, row1, row2, row3, acc.cornerMemo) && block.Height(acc, R, x, y, &h))) {
      *T = RaiseOnFrame(g, frame, h + heightOffset, 0.0).first;
      return true;
    }
  }
  *T = detail::SearchAndKeep<kDescending>(x, y, row1, row2, row3, acc, g, frame, block, &h)
           ? RaiseOnFrame(g, frame, h + heightOffset, 0.0).first
           : Vec3{};
  return true;
}

enum class SampleRoute : uint8_t {
  kClearWithoutFrame,  // the kept block's ground is far enough below the line
  kClearOnFrame,       // the block's height range is clear on the sample's frame
  kTraced,             // *T is the sample's point
};

// A visibility line's sample against its clearance test, the block kept
// and stepped as TraceSurfacePoint keeps it. A block the sample has left
// is stepped first, so the samples that enter a new block can pass
// without their frame too. wholeLow, wholeHigh: as ClearWithoutFrame's
// (clearance.wholeBlock is false unless that passed).
template <bool kDescending, class Point>
GPZU_HOST_DEVICE inline SampleRoute TraceClearanceSample(float x, float y, const RowSpan<Point>& row1,
                                                         const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                         IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                         TerrainBlock& block, BlockClearance& clearance,
                                                         double raise, const ClearanceTest& test, Vec3* T,
                                                         double wholeLow = 0.0, double wholeHigh = -1.0) {
  clearance.wholeBlock = false;
  // The step reuses the position the block's test found.
  double u = 0.0, v = 0.0;
  const bool beside = block.PlainlyOutside(x, y, &u, &v);
  const bool stepped = beside && block.valid && block.StepTo<kDescending>(y, u, v, row1, row2, row3, acc.cornerMemo);
  // From here (u, v) is the sample in the block it lies in.
  if (stepped) block.Affine(x, y, &u, &v);
  if ((!beside || stepped) && ClearWithoutFrame(block, clearance, u, v, raise, test, g, wholeLow, wholeHigh))
    return SampleRoute::kClearWithoutFrame;
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  clearance.Saw(frame, test.F);
  return TraceSurfacePointUnlessClear<kDescending>(x, y, row1, row2, row3, acc, g, block, raise, frame, test, T,
                                                   beside, stepped, u, v)
             ? SampleRoute::kTraced
             : SampleRoute::kClearOnFrame;
}

}  // namespace ZuGP::Sight
