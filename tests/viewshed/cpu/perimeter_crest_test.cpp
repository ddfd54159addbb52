// A perimeter line's horizon meets a crest where it lies, also between its
// samples: on DEMs with a one-cell ridge along a row, along a column, and
// across a slope, the horizon a line carries is the largest nadir angle of
// the terrain bilinear between cell centres anywhere along it, found by a
// dense search of the line's own ground, and never above it; also where
// the step that crosses the crest cuts the corner between two blocks, and
// the crossing lies in neither the block before nor the one after. (A lone
// peak is not met exactly: an oblique line's bilinear ground may top out
// inside a block.)
#include "terrain_fixture.h"

#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace sighttest;
using P16 = ZuGP::TaggedDatumPoint<uint16_t>;
using TT = Terrain<uint16_t, P16>;

struct CrestCase {
  const char* name;
  double (*height)(int32_t c, int32_t r);
  bool everyLine;  // every line meets it, not only those over a cut corner
};

const CrestCase kCrests[] = {
    {"ridge along row 26", [](int32_t, int32_t r) { return r == 26 ? 30.0 : 0.0; }, true},
    {"ridge along column 21", [](int32_t c, int32_t) { return c == 21 ? 30.0 : 0.0; }, true},
    {"tilted ridge", [](int32_t c, int32_t r) { return (c == 19 ? 25.0 : 0.0) + 0.4 * r; }, false},
};

// The earth-centred point at height h (metres) over the index plane's
// position (x, y), through the plane's own placement: the ellipsoid point
// on the ray from the centre, raised along its normal.
Vec3 OnGround(const GridGeometry& g, const Dem& dem, double x, double y, double extra, double* terrain) {
  const double u = x * g.cellSize + g.uMin, v = g.vMax - y * g.cellSize;
  const Vec3 G = g.origin + g.uAxis * u + g.vAxis * v;
  const Vec3 S = G * (1.0 / std::sqrt(G.x * G.x + G.y * G.y + g.a2OverB2 * G.z * G.z));
  double lat = 0, lon = 0, h = 0;
  ToGeodetic(S, g.e2, &lat, &lon, &h);
  const double toDegrees = 180.0 / M_PI;
  *terrain = BilinearTerrain(dem, lon * toDegrees, lat * toDegrees);
  Vec3 out;
  orbis_curv_to_cart(1.0, g.e2, lat, lon, (*terrain + extra) / g.a, &out.x, &out.y, &out.z);
  return out;
}

// The DEM's cell coordinates (column, row; cell centres at integers) of
// the index plane's position (x, y).
void DemPlace(const GridGeometry& g, const Dem& dem, double x, double y, double* c, double* r) {
  const double u = x * g.cellSize + g.uMin, v = g.vMax - y * g.cellSize;
  const Vec3 G = g.origin + g.uAxis * u + g.vAxis * v;
  const Vec3 S = G * (1.0 / std::sqrt(G.x * G.x + G.y * G.y + g.a2OverB2 * G.z * G.z));
  double lat = 0, lon = 0, h = 0;
  ToGeodetic(S, g.e2, &lat, &lon, &h);
  *c = (lon * 180.0 / M_PI - dem.lon0) / dem.cellDeg - 0.5;
  *r = (dem.latTop - lat * 180.0 / M_PI) / dem.cellDeg - 0.5;
}

// A forward window of 16-row batches moved to its second, rows 16 to 31.
std::unique_ptr<RowWindow<uint16_t, P16>> SecondBatch(const TT& t) {
  auto window = std::make_unique<RowWindow<uint16_t, P16>>(RowWindow<uint16_t, P16>::InitForward(16, t.index.get()));
  window->Advance();
  window->Commit();
  window->Advance();
  return window;
}

TEST(PerimeterCrest, TheHorizonMeetsACrestBetweenSamples) {
  for (const CrestCase& c : kCrests) {
    SCOPED_TRACE(c.name);
    Dem d;
    d.height = c.height;
    TT t(d);
    PassObserverGroup group;
    group.observers.push_back(t.ObserverAt(6, 17, 2.0));
    group.observers[0].outerRadius = 20000.0 / t.earth.a;
    group.Prepare();
    const GridGeometry geo = GridGeometryOf(*t.index);
    const auto window = SecondBatch(t);
    const WindowView<P16> view = window->View();
    const ObserverPointView& v = group.observers[0].views[0];
    const Vec3 O = v.position, up = v.up;
    // The angle from the vertical down at O, the horizon's own measure.
    const auto nadir = [&](const Vec3& p) {
      const Vec3 dir = p - O;
      return std::acos(std::clamp(-Dot(dir, up) / Norm(dir), -1.0, 1.0));
    };
    int32_t crestLines = 0, met = 0, corners = 0;
    for (int32_t k = 0; k < 40; ++k) {
      const double a = 0.05 + k * (1.2 / 40);
      PerimeterSightLine<uint16_t> line;
      SightLineStepper(line, static_cast<float>(v.column + 30.0 * std::cos(a)),
                       static_cast<float>(v.row + 30.0 * std::sin(a)), v, 30.0 * geo.stepAngle, geo.cellsPerRadian);
      IDWAccumulator<P16> acc;
      PrepareSampler(acc, geo.stepAngle);
      TracePerimeterSightLine<false>(line, [](const PerimeterTagUpdate<P16>&) {}, view, acc, geo,
                                     view.Bound<false>());
      // The line's ground from its observer point to its last sample,
      // every 1/64 step, then refined around the highest angle.
      const double last = static_cast<double>(line.stepIndex) - 1.0;
      const auto angleAt = [&](double k) {
        double z = 0;
        const Vec3 p = OnGround(geo, d, v.column + k * line.step[0], v.row + k * line.step[1], 0.0, &z);
        return z == z ? nadir(p) : 0.0;
      };
      double best = 0, at = 0;
      for (double s = 1.0 / 64; s <= last; s += 1.0 / 64) {
        const double e = angleAt(s);
        if (e > best) best = e, at = s;
      }
      double lo = std::max(1.0 / 64, at - 1.0 / 64), hi = std::min(last, at + 1.0 / 64);
      for (int32_t i = 0; i < 80; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        (angleAt(m1) < angleAt(m2) ? lo : hi) = angleAt(m1) < angleAt(m2) ? m1 : m2;
      }
      best = std::max(best, angleAt(0.5 * (lo + hi)));
      // Only where the crest stands between samples does it tell; every
      // crest here lies on a row or column of cell centres, where the line
      // crosses it.
      const bool between = std::fabs(at - std::round(at)) > 0.1;
      EXPECT_LE(line.horizon, best + 2e-6) << "line " << k << ", highest angle at step " << at;
      if (!between) continue;
      ++crestLines;
      // Whether the step over the crest crossed both a row and a column of
      // cell centres: the corner of a block cut.
      const double s0 = std::floor(at), s1 = s0 + 1.0;
      double c0 = 0, r0 = 0, c1 = 0, r1 = 0;
      DemPlace(geo, d, v.column + s0 * line.step[0], v.row + s0 * line.step[1], &c0, &r0);
      DemPlace(geo, d, v.column + s1 * line.step[0], v.row + s1 * line.step[1], &c1, &r1);
      const bool corner = std::floor(c0) != std::floor(c1) && std::floor(r0) != std::floor(r1);
      corners += corner;
      const bool meets = std::fabs(line.horizon - best) < 2e-6;
      met += meets;
      if (corner || c.everyLine) {
        EXPECT_TRUE(meets) << "line " << k << ": horizon " << line.horizon << ", highest angle " << best << " at step "
                           << at << (corner ? ", a cut corner" : "");
      }
    }
    EXPECT_GT(crestLines, 10);
    EXPECT_GT(corners, 0);
    EXPECT_GE(met, c.everyLine ? crestLines : crestLines * 3 / 4) << met << " of " << crestLines;
    std::printf("%s: %d of %d lines meet the crest; %d cross it over a cut corner\n", c.name, met, crestLines,
                corners);
  }
}

// The ground a perimeter step takes where it crosses a row or column of
// cell centres, on a rough DEM (cells of 0.001 and 0.01 degrees), for steps
// in every direction from many starts: each crossing lies on a line of
// cell centres (by the DEM's own cell coordinates of its planar position),
// its elevation is the DEM bilinear between the centres there, its frame
// is the exact one of that position within the bound BlendedGroundFrame
// states, and every line the step crosses is reported, also where the
// step cuts the corner between two blocks.
TEST(PerimeterEdgeCrossing, TheGroundWhereAStepCrossesALineOfCentresIsTheBilinearDems) {
  std::mt19937 random(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const double cellDeg : {0.001, 0.01}) {
    SCOPED_TRACE(cellDeg);
    Dem d;
    d.cellDeg = cellDeg;
    d.height = [](int32_t c, int32_t r) { return 40.0 * std::sin(1.3 * c) * std::cos(0.7 * r) + 3.0 * ((c * 7 + r * 13) % 5); };
    TT t(d);
    const GridGeometry geo = GridGeometryOf(*t.index);
    const auto window = SecondBatch(t);
    const WindowView<P16> view = window->View();
    int32_t crossings = 0, corners = 0, missed = 0;
    double worstHeight = 0.0, worstFrame = 0.0;
    for (int32_t k = 0; k < 3000; ++k) {
      // A sample inside the batch, its block found by a search there.
      const float bx = static_cast<float>(8.0 + 24.0 * unit(random)), by = static_cast<float>(19.0 + 9.0 * unit(random));
      const double angle = 2.0 * M_PI * unit(random), length = 0.1 + 0.6 * unit(random);
      const double dx = length * std::cos(angle), dy = length * std::sin(angle);
      const int32_t p = view.RelativeIndex<false>(by);
      ASSERT_GE(p, 0);
      IDWAccumulator<P16> acc;
      PrepareSampler(acc, geo.stepAngle);
      TerrainBlock block;
      GetSurfacePoint<false>(bx, by, view.rows[p], view.rows[p + 1], view.rows[p + 2], acc, geo, 0.0, 0.0, &block);
      if (!block.valid) continue;
      const double ax = bx - dx, ay = by - dy;
      // The lines crossed, by the DEM cell coordinates of the two ends.
      double c0 = 0, r0 = 0, c1 = 0, r1 = 0;
      DemPlace(geo, d, ax, ay, &c0, &r0);
      DemPlace(geo, d, bx, by, &c1, &r1);
      const int32_t want = static_cast<int32_t>(std::fabs(std::floor(c1) - std::floor(c0)) +
                                                std::fabs(std::floor(r1) - std::floor(r0)));
      // Ends a hair from a line may go either way (by the block's bend, a
      // few thousandths of a cell in the larger cells).
      const auto nearLine = [](double v) { return std::fabs(v - std::round(v)) < 1e-4; };
      const auto nearEnd = [](double v) { return std::fabs(v - std::round(v)) < 5e-3; };
      if (nearEnd(c0) || nearEnd(r0) || nearEnd(c1) || nearEnd(r1)) continue;
      int32_t got = 0;
      StepEdgeCrossings<false>(block, ax, ay, dx, dy, by, view.rows[p], view.rows[p + 1], view.rows[p + 2],
                               static_cast<CornerMemo<P16>*>(nullptr), geo,
                               [&](double f, double h, const SurfaceFrame& frame) {
                                 ++got;
                                 const double x = ax + f * dx, y = ay + f * dy;
                                 double c = 0, r = 0, z = 0;
                                 DemPlace(geo, d, x, y, &c, &r);
                                 EXPECT_TRUE(nearLine(c) || nearLine(r)) << c << " " << r;
                                 OnGround(geo, d, x, y, 0.0, &z);
                                 worstHeight = std::max(worstHeight, std::fabs(h - z));
                                 EXPECT_NEAR(h, z, 2e-3) << x << " " << y;
                                 // The bound: the chord's sag and shift along the edge (a cell
                                 // chord, 0.2 rad at most from the foot), and the rounding of the
                                 // ground floats and of the exact frame's plane offset.
                                 const double L = 1.5 * cellDeg * M_PI / 180.0;
                                 const double bound = L * L / 8 + L * L * 0.2 / 4 + 2e-9;
                                 const SurfaceFrame exact = SurfaceFrameAt(geo, static_cast<float>(x), static_cast<float>(y));
                                 const double off = Norm(frame.S - exact.S);
                                 worstFrame = std::max(worstFrame, off);
                                 EXPECT_LE(off, bound);
                                 EXPECT_LE(Norm(frame.N - exact.N), 10 * bound);
                               });
      // A crossing too many is a fault; one missed is counted (the
      // parallelogram's estimate of where the line lies can leave one
      // with its centres off the block's reach, rarely).
      EXPECT_LE(got, want) << "step " << k << " from " << ax << "," << ay << " to " << bx << "," << by;
      missed += got < want;
      crossings += got;
      corners += std::floor(c1) != std::floor(c0) && std::floor(r1) != std::floor(r0);
    }
    EXPECT_GT(crossings, 1000);
    EXPECT_GT(corners, 50);
    EXPECT_LE(missed * 200, crossings);
    std::printf("cells of %g degrees: %d crossings (%d steps missed one), %d over cut corners; worst elevation %.2e m, "
                "frame %.2e a\n", cellDeg, crossings, missed, corners, worstHeight, worstFrame);
  }
}

}  // namespace
