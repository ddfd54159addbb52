#pragma once
// Terrain under a planar grid position, from the grid points of the four
// nearest cells in a row window: their elevations weighted by inverse
// distance (an exact hit within a hundredth of the search radius takes
// that point's elevation alone), and the ellipsoid point under the
// position raised by the result. For the CPU and the CUDA kernels alike.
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

#include <cmath>
#include <cstdint>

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

// The sampler context: one per body call, reset by every sample.
template <class Point>
struct IDWAccumulator {
  static constexpr int32_t kMaxCandidates = 9;
  double weightSum = 0.0;
  double candidateWeights[kMaxCandidates] = {};  // perimeter point search only
  float radiusSq = 0.0f;
  float exactSq = 0.0f;
  float reference[3] = {};  // ground point of the sample position - o
  int32_t count = 0;
  double heightSum = 0.0;
  const Point* candidatePoints[kMaxCandidates] = {};  // perimeter point search only
};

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
  return {S, UnitVectorOrFallback(Vec3{S.x, S.y, g.a2OverB2 * S.z})};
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

// Visits the points [from, to) of a row; false when the visit must stop
// (an exact hit, or the ninth accepted point).
template <class Point, bool kRecord>
GPZU_HOST_DEVICE inline bool VisitPoints(const RowSpan<Point>& row, uint32_t from, uint32_t to,
                                         IDWAccumulator<Point>& acc) {
  for (uint32_t k = from; k < to; ++k) {
    const Point& p = row.points[k];
    const float dy = p.datum.ground[1] - acc.reference[1];
    const float dx = p.datum.ground[0] - acc.reference[0];
    const float dz = p.datum.ground[2] - acc.reference[2];
    const float d2 = dy * dy + dx * dx + dz * dz;
    if (!(d2 > acc.radiusSq)) {
      if (d2 < acc.exactSq) {
        acc.count = 1;
        acc.heightSum = static_cast<double>(p.datum.value);
        acc.weightSum = 1.0;
        if constexpr (kRecord) {
          acc.candidateWeights[0] = 1.0;
          acc.candidatePoints[0] = &p;
        }
        return false;
      }
      const float s = static_cast<float>(std::sqrt(static_cast<double>(d2)));
      const double w = 1.0 / static_cast<double>(s);
      if constexpr (kRecord) {
        acc.candidateWeights[acc.count] = w;
        acc.candidatePoints[acc.count] = &p;
      }
      ++acc.count;
      acc.heightSum += w * static_cast<double>(p.datum.value);
      acc.weightSum += w;
    }
    if (acc.count == IDWAccumulator<Point>::kMaxCandidates) return false;
  }
  return true;
}

}  // namespace detail

// The terrain under (x, y): row1, row2, row3 are the window rows before, at
// and after the position's row in pass order (descending: row1 is the row
// numbered one above). heightOffset is added to the interpolated elevation
// and extra gives the second point (both metres). Two zero points when no
// grid point lies within reach. kRecord also names the points used and
// their weights (the perimeter point search).
template <bool kDescending, bool kRecord, class Point>
GPZU_HOST_DEVICE inline PointPair GetSurfacePoint(float x, float y, const RowSpan<Point>& row1,
                                                  const RowSpan<Point>& row2, const RowSpan<Point>& row3,
                                                  IDWAccumulator<Point>& acc, const GridGeometry& g,
                                                  double heightOffset, double extra) {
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

  // One frame for the search reference and the result: both stand on it.
  const SurfaceFrame frame = SurfaceFrameAt(g, x, y);
  const Vec3 R = RaiseOnFrame(g, frame, 0.0, 0.0).first - g.origin;
  acc.count = 0;
  acc.weightSum = 0.0;
  acc.heightSum = 0.0;
  ToFloats(R, acc.reference);

  const RowSpan<Point>* pair[2] = {&first, &second};
  for (const RowSpan<Point>* row : pair) {
    if (!row->HasPoints()) continue;
    if (!detail::VisitPoints<Point, kRecord>(*row, row->Start(cA), row->Start(cB), acc)) break;
    if (cB < g.columns && !detail::VisitPoints<Point, kRecord>(*row, row->Start(cB), row->Start(cB + 1), acc)) break;
  }
  if (acc.count == 0) return PointPair{};
  return RaiseOnFrame(g, frame, acc.heightSum / acc.weightSum + heightOffset, extra);
}

}  // namespace ZuGP::Sight
