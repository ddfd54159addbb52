// The visibility trace's shortcut past samples the terrain cannot reach:
// the height range a kept block promises against Height itself and the
// DEM's own elevations, and the trace with the shortcut against the trace
// without it (the same blocks, the same points, and a passed sample clear
// by its own point), along lines in every direction.
#include "sample_lines.h"
#include "terrain_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::DatumPoint<uint16_t>;

Dem Hills() {
  Dem dem;
  dem.h = 16;  // one batch of the window holds every row, either way
  dem.height = [](int32_t c, int32_t r) {
    return 500.0 + 40.0 * std::sin(0.7 * c) * std::cos(0.45 * r) + 3.0 * c - 2.0 * r + ((c * 7 + r * 3) % 5);
  };
  return dem;
}

// Calls f(x, y, i, k) for each sample k of a line in the batch (i: its
// relative row).
template <bool kDescending, class F>
void ForEachSample(const WindowView<P16>& view, const LineCase& c, F&& f) {
  const double length = std::hypot(c.x1 - c.x0, c.y1 - c.y0);
  const int32_t n = static_cast<int32_t>(length * c.stepsPerCell);
  for (int32_t k = 0; k <= n; ++k) {
    const float x = c.x0 + (c.x1 - c.x0) * static_cast<float>(k) / static_cast<float>(n);
    const float y = c.y0 + (c.y1 - c.y0) * static_cast<float>(k) / static_cast<float>(n);
    const int32_t i = view.RelativeIndex<kDescending>(y);
    if (i >= 0) f(x, y, i, k);
  }
}

template <bool kDescending>
RowWindow<uint16_t, P16> OneBatch(const Terrain<uint16_t>& t) {
  auto window = kDescending ? RowWindow<uint16_t, P16>::InitReverse(16, t.index.get())
                            : RowWindow<uint16_t, P16>::InitForward(16, t.index.get());
  window.Advance();
  return window;
}

void ExpectSameBlock(const TerrainBlock& a, const TerrainBlock& b, const char* what, int32_t k) {
  ASSERT_EQ(a.valid, b.valid) << what << " sample " << k;
  EXPECT_EQ(a.demColumn, b.demColumn) << what << " sample " << k;
  EXPECT_EQ(a.demRow, b.demRow) << what << " sample " << k;
  const double fa[] = {a.x0, a.y0, a.e1x, a.e1y, a.e2x, a.e2y, a.e3x, a.e3y, a.inverseD0};
  const double fb[] = {b.x0, b.y0, b.e1x, b.e1y, b.e2x, b.e2y, b.e3x, b.e3y, b.inverseD0};
  for (int32_t j = 0; j < 9; ++j) EXPECT_EQ(fa[j], fb[j]) << what << " sample " << k << " field " << j;
  for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(a.value[j], b.value[j]) << what << " sample " << k;
}

// Wherever a kept block promises a range, Height succeeds inside it, and
// the range is that of the DEM's elevations at the block's four cells.
template <bool kDescending>
void CheckRanges(const Terrain<uint16_t>& t) {
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = OneBatch<kDescending>(t);
  const WindowView<P16> view = window.View();
  int64_t promised = 0, probed = 0;
  for (const LineCase& c : kLines) {
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TerrainBlock block;
    ForEachSample<kDescending>(view, c, [&](float x, float y, int32_t i, int32_t k) {
      TraceSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], acc, g, block, 0.0);
      if (!block.valid) return;
      double zLo = 1e300, zHi = -1e300;
      for (int32_t j = 0; j < 4; ++j) {
        const double z = t.dem.height(static_cast<int32_t>(block.demColumn) + (j & 1),
                                      static_cast<int32_t>(block.demRow) + (j >> 1));
        zLo = std::min(zLo, static_cast<double>(static_cast<float>(z)));
        zHi = std::max(zHi, static_cast<double>(static_cast<float>(z)));
      }
      // Probes over and around the block, corners and edges among them.
      for (int32_t a = -4; a <= 24; ++a) {
        for (int32_t b = -4; b <= 24; ++b) {
          const double s = a / 20.0, u = b / 20.0;
          const float px = static_cast<float>(block.x0 + s * block.e1x + u * block.e2x + s * u * block.e3x);
          const float py = static_cast<float>(block.y0 + s * block.e1y + u * block.e2y + s * u * block.e3y);
          ++probed;
          double lo = 0.0, hi = 0.0;
          if (!block.HeightRange(px, py, &lo, &hi)) continue;
          ++promised;
          EXPECT_EQ(lo, zLo) << c.what << " sample " << k;
          EXPECT_EQ(hi, zHi) << c.what << " sample " << k;
          float R[3];
          ToFloats(SurfaceFrameAt(g, px, py).S - g.origin, R);
          double h = 0.0;
          ASSERT_TRUE(block.Height(acc, R, px, py, &h)) << c.what << " sample " << k << " probe " << s << "," << u;
          EXPECT_GE(h, lo - 1e-9) << c.what << " sample " << k;
          EXPECT_LE(h, hi + 1e-9) << c.what << " sample " << k;
        }
      }
    });
  }
  // Most of a block's inside is promised; its rim and the outside never.
  EXPECT_GT(promised, probed / 3);
  EXPECT_LT(promised, probed * 9 / 10);
}

TEST(ClearSamples, AKeptBlocksRangeHoldsHeightsAnswerAndTheDemsElevations) {
  Terrain<uint16_t> t(Hills());
  CheckRanges<false>(t);
  CheckRanges<true>(t);
}

struct Routes {
  int64_t frameFree = 0, passed = 0, traced = 0;
  int64_t wholeBlocks = 0;  // frame-free samples that also cleared their whole block
};

// Every point Height gives over the block, the rim and corners among them,
// raised by either end of [raiseLow, raiseHigh], from its own frame: below
// the plane.
void ExpectBlockClear(const GridGeometry& g, const IDWAccumulator<P16>& acc, const TerrainBlock& block,
                      const ClearanceTest& test, double raiseLow, double raiseHigh, const char* what, int32_t k) {
  int32_t heights = 0;
  for (int32_t a = 0; a <= 10; ++a) {
    for (int32_t b = 0; b <= 10; ++b) {
      const double s = a / 10.0, u = b / 10.0;
      const float px = static_cast<float>(block.x0 + s * block.e1x + u * block.e2x + s * u * block.e3x);
      const float py = static_cast<float>(block.y0 + s * block.e1y + u * block.e2y + s * u * block.e3y);
      const SurfaceFrame frame = SurfaceFrameAt(g, px, py);
      float R[3];
      ToFloats(frame.S - g.origin, R);
      double h = 0.0;
      if (!block.Height(acc, R, px, py, &h)) continue;
      ++heights;
      for (const double raise : {raiseLow, raiseHigh}) {
        const Vec3 T = RaiseOnFrame(g, frame, h + raise, 0.0).first;
        EXPECT_LT(Dot(T, test.F), test.limit) << what << " sample " << k << " probe " << s << "," << u;
      }
    }
  }
  EXPECT_GT(heights, 60) << what << " sample " << k;
}

// Against planes level with the terrain's low ground, its middle and above
// it all, the samples taken as the visibility trace takes them: the
// shortcuts keep the same blocks as the full trace, give the same point
// where they give one, and pass only samples whose own point lies below
// the plane.
template <bool kDescending>
void CheckShortcut(const Terrain<uint16_t>& t, double planeHeight, Routes* routes) {
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = OneBatch<kDescending>(t);
  const WindowView<P16> view = window.View();
  // A plane at planeHeight metres over the ellipsoid at the middle of the
  // DEM, square to the normal there: T . F < limit below it.
  const SurfaceFrame middle = SurfaceFrameAt(g, 20.0f, 8.0f);
  ClearanceTest test;
  test.F = middle.N;
  test.limit = Dot(middle.S + (planeHeight * g.inverseA) * middle.N, middle.N);
  for (const LineCase& c : kLines) {
    IDWAccumulator<P16> full, fast;
    PrepareSampler(full, g.stepAngle);
    PrepareSampler(fast, g.stepAngle);
    TerrainBlock fullBlock, fastBlock;
    BlockClearance clearance;
    ForEachSample<kDescending>(view, c, [&](float x, float y, int32_t i, int32_t k) {
      const double raise = 0.25 * k;
      const Vec3 want = TraceSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], full,
                                                       g, fullBlock, raise);
      Vec3 T{};
      // The raise of the points back to the sample before.
      const double raiseBefore = k > 0 ? 0.25 * (k - 1) : raise;
      const SampleRoute route = TraceClearanceSample<kDescending>(x, y, view.rows[i], view.rows[i + 1],
                                                                  view.rows[i + 2], fast, g, fastBlock, clearance,
                                                                  raise, test, &T, raiseBefore, raise);
      EXPECT_TRUE(!clearance.wholeBlock || route == SampleRoute::kClearWithoutFrame) << c.what << " sample " << k;
      if (clearance.wholeBlock) {
        ++routes->wholeBlocks;
        ExpectBlockClear(g, fast, fastBlock, test, raiseBefore, raise, c.what, k);
      }
      if (route == SampleRoute::kTraced) {
        ++routes->traced;
        EXPECT_EQ(T.x, want.x) << c.what << " sample " << k;
        EXPECT_EQ(T.y, want.y) << c.what << " sample " << k;
        EXPECT_EQ(T.z, want.z) << c.what << " sample " << k;
      } else {
        ++(route == SampleRoute::kClearWithoutFrame ? routes->frameFree : routes->passed);
        EXPECT_LT(Dot(want, test.F), test.limit) << c.what << " sample " << k;
      }
      ExpectSameBlock(fullBlock, fastBlock, c.what, k);
    });
  }
}

TEST(ClearSamples, PassingClearSamplesKeepsTheTracesBlocksAndPoints) {
  Terrain<uint16_t> t(Hills());
  struct Plane {
    double height;
    bool someFrameFree, somePassed;
  };
  // The hills span about 410 to 660 metres. Far above them every sample
  // after a line's first passes without its frame, those that enter a new
  // block too. A frame-free sample clears its whole block unless the plane
  // runs between the blend of its corners' ground and the highest of them
  // (under a millimetre here): the probes above hold every such block to it.
  const Plane planes[] = {{300.0, false, false}, {540.0, true, true}, {2000.0, true, false}};
  for (const Plane& p : planes) {
    Routes routes;
    CheckShortcut<false>(t, p.height, &routes);
    CheckShortcut<true>(t, p.height, &routes);
    EXPECT_EQ(routes.frameFree > 0, p.someFrameFree) << p.height;
    EXPECT_EQ(routes.passed > 0, p.somePassed) << p.height;
    EXPECT_EQ(routes.wholeBlocks > 0, p.someFrameFree) << p.height;
    EXPECT_GT(routes.traced, 0) << p.height;
  }
}

struct JumpCounts {
  int64_t jumps = 0, passed = 0, walked = 0;
};

// A line's walk as the visibility trace makes it without a vertical error,
// against a plane: each sample by TraceClearanceSample and, past one that
// cleared its whole block, by ClearBlockJump. The raise is theta^2 times a
// scale far above the air's, scale metres at theta one step, theta
// reaching 0 at zeroAt of the line, so that it falls and then grows again
// along it (up to metres a sample).
// Each sample jumped is looked up afresh, as a trace that met it would
// find it: its point below the plane, and in the block the line jumped in
// (the segments between them cross no row or column of cell centres).
template <bool kDescending>
void CheckJumps(const Terrain<uint16_t>& t, double planeHeight, double zeroAt, double scale, JumpCounts* counts) {
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = OneBatch<kDescending>(t);
  const WindowView<P16> view = window.View();
  const double bound = view.Bound<kDescending>();
  const SurfaceFrame middle = SurfaceFrameAt(g, 20.0f, 8.0f);
  ClearanceTest test;
  test.F = middle.N;
  test.limit = Dot(middle.S + (planeHeight * g.inverseA) * middle.N, middle.N);
  const double stepTheta = g.stepAngle / kStepsPerCell;
  const double raiseScale = scale / (stepTheta * stepTheta);
  for (const LineCase& c : kLines) {
    const double length = std::hypot(c.x1 - c.x0, c.y1 - c.y0);
    const int32_t n = static_cast<int32_t>(length * c.stepsPerCell);
    SightLine<uint16_t> line{};
    line.startColumn = c.x0;
    line.startRow = c.y0;
    line.columnStep = (c.x1 - c.x0) / static_cast<float>(n);
    line.rowStep = (c.y1 - c.y0) / static_cast<float>(n);
    line.lastStep = static_cast<uint16_t>(n);
    line.centralAngle = zeroAt * n * stepTheta;
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    TerrainBlock block;
    BlockClearance clearance;
    auto raiseAt = [&](int64_t k) {
      const double th = StepTheta(line.centralAngle, k, g.stepAngle);
      return th * th * raiseScale;
    };
    for (int64_t k = 1; k < n;) {
      const float x = StepPosition(line.startColumn, line.columnStep, k);
      const float y = StepPosition(line.startRow, line.rowStep, k);
      const int32_t i = view.RelativeIndex<kDescending>(y);
      if (i < 0 || !view.Inside<kDescending>(y, bound)) break;
      ++counts->walked;
      const double th = StepTheta(line.centralAngle, k, g.stepAngle), before = th + stepTheta;
      const double r0 = raiseAt(k), r1 = before * before * raiseScale;
      double low = std::min(r0, r1), high = std::max(r0, r1);
      if (th < 0.0 && before > 0.0) low = 0.0;
      Vec3 T{};
      TraceClearanceSample<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], acc, g, block,
                                        clearance, r0, test, &T, low, high);
      line.stepIndex = static_cast<uint16_t>(k);
      int64_t next = k + 1;
      if (clearance.wholeBlock)
        next = ClearBlockJump<kDescending>(line, block, clearance, view, -1, -1, bound, raiseScale, test, g);
      ASSERT_GE(next, k + 1) << c.what << " sample " << k;
      ASSERT_LE(next, n) << c.what << " sample " << k;
      counts->jumps += next > k + 1;
      for (int64_t j = k + 1; j < next; ++j) {
        ++counts->passed;
        const float xj = StepPosition(line.startColumn, line.columnStep, j);
        const float yj = StepPosition(line.startRow, line.rowStep, j);
        const int32_t ij = view.RelativeIndex<kDescending>(yj);
        ASSERT_GE(ij, 0) << c.what << " sample " << j;
        IDWAccumulator<P16> fresh;
        PrepareSampler(fresh, g.stepAngle);
        TerrainBlock freshBlock;
        const Vec3 P = TraceSurfacePoint<kDescending>(xj, yj, view.rows[ij], view.rows[ij + 1], view.rows[ij + 2],
                                                      fresh, g, freshBlock, raiseAt(j));
        EXPECT_LT(Dot(P, test.F), test.limit) << c.what << " sample " << j << " jumped from " << k;
        ASSERT_TRUE(freshBlock.valid) << c.what << " sample " << j;
        EXPECT_EQ(freshBlock.demColumn, block.demColumn) << c.what << " sample " << j;
        EXPECT_EQ(freshBlock.demRow, block.demRow) << c.what << " sample " << j;
      }
      k = next;
    }
  }
}

TEST(ClearSamples, AJumpPastAClearBlockPassesOnlyItsClearSamplesInThatBlock) {
  Terrain<uint16_t> t(Hills());
  // Below the hills nothing is clear; far above them most samples after
  // one that enters a block are jumped; level with them some are.
  struct Plane {
    double height;
    bool someJumps;
  };
  const Plane planes[] = {{300.0, false}, {560.0, true}, {2600.0, true}};
  for (const Plane& p : planes) {
    for (const double zeroAt : {2.0, 0.4}) {
      JumpCounts counts;
      CheckJumps<false>(t, p.height, zeroAt, 0.005, &counts);
      CheckJumps<true>(t, p.height, zeroAt, 0.005, &counts);
      EXPECT_EQ(counts.jumps > 0, p.someJumps) << p.height << " " << zeroAt;
      if (p.height > 2000.0) {
        EXPECT_GT(counts.passed, counts.walked) << zeroAt;
      }
    }
  }
  // A raise that grows by up to 20 m a sample: the samples jumped must be
  // clear at their own raises, not at the sample's before them.
  for (const double height : {560.0, 700.0, 900.0}) {
    JumpCounts counts;
    CheckJumps<false>(t, height, 0.4, 0.2, &counts);
    CheckJumps<true>(t, height, 0.4, 0.2, &counts);
    EXPECT_GT(counts.jumps, 0) << height;
  }
}

}  // namespace
