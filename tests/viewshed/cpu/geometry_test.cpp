// Tables of the geometry, sampling, record, trial, generator and window
// edge cases.
#include "terrain_fixture.h"

#include "GPZUFunctions/viewshed/cpu/AllSightLinesPass.h"
#include "GPZUFunctions/viewshed/cpu/PerimeterBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::DatumPoint<uint16_t>;

constexpr double kPi = 3.141592653589793;

TEST(SightLineGeometry, NadirAngleTable) {
  const Vec3 o{1, 0, 0}, up{1, 0, 0};
  struct Row {
    Vec3 p;
    double want;
  } rows[] = {
      {{0.5, 0, 0}, 0.0},            // straight down
      {{1, 1, 0}, kPi / 2},          // level
      {{2, 0, 0}, kPi},              // straight up
      {{1 + 1e-9, 1, 0}, kPi / 2 + 1e-9},
      {{0.9, 1e-7, 0}, 1e-6},        // near the nadir: from the chord, not acos
  };
  for (const Row& r : rows) EXPECT_NEAR(NadirAngle(o, up, r.p), r.want, 1e-15) << r.p.x << "," << r.p.y;
  EXPECT_TRUE(std::isnan(NadirAngle(o, up, o)));
  EXPECT_TRUE(std::isnan(UnitVectorOrFallback(Vec3{}).x));
  EXPECT_NEAR(ElevationAngle(o, up, Vec3{1, 1, 0}), 0.0, 1e-15);
  EXPECT_NEAR(ElevationAngle(o, up, Vec3{2, 1, 0}), kPi / 4, 1e-15);
}

TEST(SightLineGeometry, ConstructPointLiesOnTheLineAndOnTheTerrainRay) {
  const Vec3 p{1.0, 0.001, 0.0};
  const Vec3 d = UnitVectorOrFallback(Vec3{0.0, -1.0, 0.0002});
  // Terrain points in the plane of the line and the earth's centre, as the
  // samples of a line are: the point is where the ray through them meets
  // the line.
  for (double u : {0.0002, 0.0005, 0.0009}) {
    for (double k : {0.99995, 1.00001, 0.5}) {
      const Vec3 q = ConstructPoint(p, d, (p + u * d) * k);
      EXPECT_LT(Norm(q - (p + u * d)), 1e-12) << u << " " << k;
    }
  }
  EXPECT_TRUE(std::isnan(ConstructPoint(p, d, Vec3{}).x));
}

TEST(SightLineGeometry, AglHeightIsTheCrossingOfTheGrazingRayWithTheTargetsVertical) {
  const Vec3 o = Vec3{1.0, 0.0, 0.0} * 1.0000005;
  const Vec3 t = UnitVectorOrFallback(Vec3{1.0, 0.002, 0.0});
  for (double h : {1e-7, 1e-6, 1e-5}) {
    const double alpha = NadirAngle(o, UnitVectorOrFallback(o), t * (1.0 + h));
    // a = 1, metres per vertical unit 1: the result is h itself.
    EXPECT_NEAR(AglHeightAtTarget(t, o, 0.0, 1.0, 1.0, alpha), h, h * 1e-6);
    // The surface offset adds on, then the vertical unit divides.
    EXPECT_NEAR(AglHeightAtTarget(t, o, 2.0, 1.0, 0.5, alpha), (h + 2.0) * 0.5, 1e-6);
  }
  // A ray that turns up faster than the target's vertical never meets it.
  // (The observer straight above the target, a ray straight up.)
  const Vec3 above = t * 1.001;
  EXPECT_EQ(AglHeightAtTarget(t, above, 0.0, 1.0, 1.0, ORBIS_PI), std::numeric_limits<double>::infinity());
}

// A generator that hands out scripted numbers and counts them.
struct Script {
  std::vector<double> values;
  size_t next = 0;
  double Uniform01() { return values.at(next++); }
};

TEST(SightLineTrace, VerticalErrorTrialTable) {
  struct Row {
    double d, e;
    uint8_t value;
    std::vector<double> draws;
    bool blocks;
    uint8_t left;
  } rows[] = {
      {0.5, 0.5, 5, {}, false, 5},                                 // d = e: clear, no draw
      {-0.6, 0.5, 5, {}, true, 5},                                 // d < -e: blocked, no draw
      {-0.5, 0.5, 5, {0.9, 0.9, 0.9, 0.9, 0.9}, true, 0},          // d = -e is uncertain and draws
      {0.0, 0.5, 3, {0.5, 0.1, 0.8}, false, 2},                    // a perturbed 0 survives
      {-0.1, 1.0, 2, {0.0, 0.1}, true, 0},                         // all trials die: blocked
      {0.2, 1.0, 4, {0.0, 0.0, 0.0, 0.99}, false, 1},              // m numbers even once few are left
  };
  for (const Row& r : rows) {
    Script s{r.draws};
    uint8_t value = r.value;
    EXPECT_EQ(TrialsBlock(r.d, r.e, value, s), r.blocks) << r.d;
    EXPECT_EQ(value, r.left) << r.d;
    EXPECT_EQ(s.next, r.draws.size()) << r.d;
  }
}

TEST(RandomGenerator, EachTypeIsOneFixedSequence) {
  struct Row {
    int32_t type;
    double first[3];
  } rows[] = {
      {0, {0x1.78p-9, 0x1.9fa8p-1, 0x1.d504p-1}},
      {1, {0x1.0108ebe05dc6ep-1, 0x1.90d3fd8ad3a3ap-2, 0x1.5035b0dc0b506p-2}},
      {2, {0x1.2dbca997447e6p-2, 0x1.0fa9113607ed6p-1, 0x1.883c0ce38ca5p-3}},
      {7, {0x1.0108ebe05dc6ep-1, 0x1.90d3fd8ad3a3ap-2, 0x1.5035b0dc0b506p-2}},  // unknown: type 1
  };
  for (const Row& r : rows) {
    RandomGenerator g(17, r.type);
    for (double want : r.first) EXPECT_EQ(g.Uniform01(), want) << r.type;
    g.Initialize(r.type, 17);
    EXPECT_EQ(g.Uniform01(), r.first[0]);
    for (int k = 0; k < 10000; ++k) {
      const double u = g.Uniform01();
      ASSERT_TRUE(u >= 0.0 && u < 1.0);
    }
  }
}

TEST(SightLineRecords, StepCountsAndFirstSamples) {
  EXPECT_EQ(StepCountOf(2.49, 1.0, 1), 2);
  EXPECT_EQ(StepCountOf(2.5, 1.0, 1), 3);
  EXPECT_EQ(StepCountOf(2.5, 1.0, 3), 8);
  EXPECT_EQ(StepCountOf(std::numeric_limits<double>::quiet_NaN(), 1.0, 3), 0);
  EXPECT_TRUE(StepsFit<uint16_t>(65535));
  EXPECT_FALSE(StepsFit<uint16_t>(65536));
  EXPECT_TRUE(StepsFit<int32_t>(65536));

  ObserverPointView obs;
  obs.column = 9.0f, obs.row = 3.0f, obs.value = 7;
  P16 p{};
  p.datum.column = 3.0f, p.datum.row = 6.0f, p.datum.demColumn = 4, p.datum.demRow = 5;
  SightLine<uint16_t> line{};
  // Three steps a cell: 0.8 cells make two steps, no sample.
  InitSightLine(line, p, Vec3{1, 0, 0}, obs, 0.8, Vec3{}, 1.0);
  EXPECT_EQ(line.stepIndex, 0);
  EXPECT_EQ(line.lastStep, 0);
  EXPECT_EQ(line.sampleColumn, 3.0f);
  EXPECT_EQ(line.flags & kVisibleBit, kVisibleBit);
  EXPECT_EQ(line.observerValue, 7);
  InitSightLine(line, p, Vec3{1, 0, 0}, obs, 1.0, Vec3{}, 1.0);
  EXPECT_EQ(line.stepIndex, 1);
  EXPECT_EQ(line.lastStep, 3);  // the step next to the observer is sampled
  EXPECT_EQ(line.sampleColumn, 5.0f);  // one third of the way
  EXPECT_EQ(line.sampleRow, 5.0f);
  EXPECT_EQ(line.targetCell.column, 4);

  PerimeterSightLine<uint16_t> per{};
  // A line as long as 2.4 steps rounds to two steps, too few for a line;
  // one three steps long takes them (whatever the steps a cell).
  SightLineStepper(per, 3.0f, 6.0f, obs, 2.4 / kPerimeterStepsPerCell, 1.0);
  EXPECT_EQ(per.stepIndex, 0);
  EXPECT_EQ(per.stepCount, 0);
  SightLineStepper(per, 3.0f, 6.0f, obs, 3.0 / kPerimeterStepsPerCell, 1.0);
  EXPECT_EQ(per.stepIndex, 1);
  EXPECT_EQ(per.stepCount, 3);
  EXPECT_EQ(per.position[0], 7.0f);  // one step from the observer point
  EXPECT_EQ(per.position[1], 4.0f);
}

// A perimeter line thousands of cells long stays on the straight way from
// its observer point to its vertex, batch after batch: its samples are the
// ones the points beside it are judged by. Summing the float step instead
// drifts it by cells over tens of thousands of steps.
TEST(SightLineTrace, ALongPerimeterLineStaysOnItsWayToTheVertex) {
  using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
  struct Case {
    float fromColumn, fromRow, toColumn, toRow;
  };
  const Case cases[] = {
      {2.5f, 1.5f, 6000.3f, 4500.7f},
      {3000.5f, 10.5f, 7.25f, 5900.75f},
      {100.5f, 0.5f, 7900.5f, 1200.5f},
  };
  GridGeometry g;
  g.cellsPerRadian = 1.0e6;
  g.stepAngle = 1.0e-6;
  g.a = 6378137.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toColumn << "," << c.toRow);
    ObserverPointView obs;
    obs.position = Vec3{1.0, 0.0, 0.0};
    obs.up = obs.radial = Vec3{1.0, 0.0, 0.0};
    obs.column = c.fromColumn, obs.row = c.fromRow;
    const double dx = double{c.toColumn} - c.fromColumn, dy = double{c.toRow} - c.fromRow;
    PerimeterSightLine<uint16_t> line{};
    SightLineStepper(line, c.toColumn, c.toRow, obs, std::hypot(dx, dy) / g.cellsPerRadian, g.cellsPerRadian);
    // Lines of over 5000 cells, whatever the samples a cell.
    ASSERT_GT(line.stepCount, 5000 * kPerimeterStepsPerCell);
    const double n = line.stepCount;
    // Rows without points: the line walks through them unsampled.
    WindowView<T16> view;
    view.batchSize = view.count = 16;
    IDWAccumulator<T16> acc;
    int32_t votes = 0;
    for (int32_t first = 0; line.stepIndex < line.stepCount && first < 6100; first += 16) {
      view.lastRow = first + 15;
      TracePerimeterSightLine<false>(line, [&](const auto&) { ++votes; }, view, acc, g, view.Bound<false>());
      const double i = line.stepIndex;
      const double wantX = c.fromColumn + i * dx / n, wantY = c.fromRow + i * dy / n;
      ASSERT_NEAR(line.position[0], wantX, 0.01) << "step " << line.stepIndex;
      ASSERT_NEAR(line.position[1], wantY, 0.01) << "step " << line.stepIndex;
    }
    EXPECT_EQ(line.stepIndex, line.stepCount);
    EXPECT_EQ(votes, 0);
  }
}

// A visibility line and an above-ground line thousands of cells long keep
// to the straight way from their target to their observer point, batch
// after batch (the descending walk too): a float sum of the step drifts by
// cells over tens of thousands of steps, and the samples would judge the
// target by terrain off its line.
TEST(SightLineTrace, LongAllAndAglLinesStayOnTheirWayToTheObserver) {
  using T16 = ZuGP::TaggedDatumPoint<uint16_t>;
  struct Case {
    float targetColumn, targetRow, observerColumn, observerRow;
  };
  const Case cases[] = {
      {2.5f, 1.5f, 6000.3f, 4500.7f},
      {3000.5f, 10.5f, 7.25f, 5900.75f},
      {100.5f, 0.5f, 7900.5f, 1200.5f},
      {6000.3f, 5900.7f, 2.5f, 1.5f},  // the descending walk
  };
  GridGeometry g;
  g.cellsPerRadian = 1.0e6;
  g.stepAngle = 1.0e-6;
  g.a = 6378137.0;
  g.inverseA = 1.0 / g.a;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.targetColumn << "," << c.targetRow);
    const bool descending = c.observerRow < c.targetRow;
    ObserverPointView obs;
    obs.position = Vec3{1.0, 0.0, 0.0};
    obs.up = obs.radial = Vec3{1.0, 0.0, 0.0};
    obs.column = c.observerColumn, obs.row = c.observerRow;
    T16 p{};
    p.datum.column = c.targetColumn, p.datum.row = c.targetRow;
    const double dx = double{c.observerColumn} - c.targetColumn, dy = double{c.observerRow} - c.targetRow;
    const double angle = std::hypot(dx, dy) / g.cellsPerRadian;
    const Vec3 target{0.999, 0.01, 0.0};
    SightLine<uint16_t> line{};
    InitSightLine(line, p, target, obs, angle, Vec3{}, g.cellsPerRadian);
    AglSightLine<uint16_t> agl{};
    InitAglSightLine(agl, p, target, obs, angle, Vec3{}, g.cellsPerRadian);
    ASSERT_GT(line.lastStep, 15000);
    ASSERT_EQ(agl.stepCount, line.lastStep);
    const double n = line.lastStep;
    auto expectOnTheWay = [&](double i, float x, float y) {
      ASSERT_NEAR(x, c.targetColumn + i * dx / n, 0.01) << "step " << i;
      ASSERT_NEAR(y, c.targetRow + i * dy / n, 0.01) << "step " << i;
    };
    // Rows without points: the lines walk through them unsampled.
    WindowView<T16> view;
    view.batchSize = view.count = 16;
    IDWAccumulator<T16> acc;
    RandomGenerator random(1, 1);
    for (int32_t batch = 0; batch < 400 && (line.stepIndex < line.lastStep || agl.stepIndex < agl.stepCount);
         ++batch) {
      if (descending) {
        view.lastRow = static_cast<int32_t>(c.targetRow) - 15 - 16 * batch;
        TraceSightLine<true>(line, view, random, acc, g, 0.0, view.Bound<true>());
        TraceAglSightLine<true>(agl, view, acc, g, view.Bound<true>());
      } else {
        view.lastRow = static_cast<int32_t>(c.targetRow) + 15 + 16 * batch;
        TraceSightLine<false>(line, view, random, acc, g, 0.0, view.Bound<false>());
        TraceAglSightLine<false>(agl, view, acc, g, view.Bound<false>());
      }
      expectOnTheWay(line.stepIndex, line.sampleColumn, line.sampleRow);
      expectOnTheWay(agl.stepIndex, agl.position[0], agl.position[1]);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(line.stepIndex, line.lastStep);
    EXPECT_EQ(agl.stepIndex, agl.stepCount);
    EXPECT_EQ(line.flags & kVisibleBit, kVisibleBit);
    EXPECT_EQ(agl.visible, 1);
  }
}

TEST(SightLineTasks, ColumnSplitTable) {
  using R = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(SplitColumns(10, 4), (R{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
  EXPECT_EQ(SplitColumns(2, 5), (R{{0, 1}, {1, 2}, {2, 2}, {2, 2}, {2, 2}}));
  EXPECT_EQ(SplitColumns(9, 3), (R{{0, 3}, {3, 6}, {6, 9}}));
  EXPECT_EQ(SplitColumns(7, 0), R{});
  EXPECT_EQ(SplitColumns(7, -2), R{});
}

// Tasks for every column, never more than there are columns, whatever the
// task count the registry gives.
TEST(SightLineTasks, TasksCoverTheColumnsAndNoMore) {
  struct Task {
    struct Point {
      using Index [[maybe_unused]] = int32_t;
    };
    using Raster = int;
    Task(const SightLinePassSettings&, int32_t f, int32_t e, const GridGeometry*, const PassObserverGroup*, Raster*,
         PoolBudget*, uint32_t) : first(f), end(e) {}
    int32_t first, end;
  };
  for (const int32_t count : {1, 3, 10, 11, 1 << 30, INT32_MAX}) {
    SightLinePassSettings s;
    s.taskCount = count;
    GridGeometry g;
    g.columns = 10;
    const auto tasks = CreateSightLineTasks<Task>(s, &g, nullptr, nullptr, nullptr);
    ASSERT_EQ(tasks.size(), static_cast<size_t>(std::min(count, 10))) << count;
    int32_t next = 0;
    for (const auto& t : tasks) {
      EXPECT_EQ(t->first, next) << count;
      next = t->end;
    }
    EXPECT_EQ(next, 10) << count;
  }
}

// The terrain of a plane whose heights say where they come from.
struct Sampling : ::testing::Test {
  Dem dem;
  Sampling() {
    dem.w = 12, dem.h = 12;
    dem.height = [](int32_t c, int32_t r) { return 100.0 + c + 1000.0 * r; };
  }
};

TEST_F(Sampling, ExactHitsColumnPairsAndTheZeroPoint) {
  Terrain<uint16_t> t(dem);
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = RowWindow<uint16_t, P16>::InitForward(16, t.index.get());
  window.Advance();
  const auto view = window.View();
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  EXPECT_FLOAT_EQ(acc.exactSq, acc.radiusSq * 0.0001f);

  // At a grid point's own position its elevation alone counts.
  const P16& p = t.points[5 * 12 + 6];
  const int32_t i = view.RelativeIndex<false>(p.datum.row);
  ASSERT_GE(i, 0);
  const PointPair hit = GetSurfacePoint<false>(p.datum.column, p.datum.row, view.rows[i], view.rows[i + 1],
                                                     view.rows[i + 2], acc, g, 2.0, 0.0);
  EXPECT_EQ(acc.count, 1);
  EXPECT_EQ(acc.heightSum, p.datum.value);
  EXPECT_EQ(acc.candidatePoints[0], &view.rows[i + 1].points[0] + (acc.candidatePoints[0] - view.rows[i + 1].points));
  EXPECT_EQ(acc.candidatePoints[0]->datum.value, p.datum.value);
  const PointPair want = ToGeoR3(g, p.datum.column, p.datum.row, p.datum.value + 2.0, 0.0);
  EXPECT_EQ(hit.first.x, want.first.x);
  EXPECT_EQ(hit.second.z, want.first.z);  // h2 = 0: the same point twice

  // Between points: a weighted mean of the heights near the position.
  const float x = p.datum.column + 0.4f, y = p.datum.row + 0.3f;
  GetSurfacePoint<false>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], acc, g, 0.0, 0.0);
  EXPECT_GT(acc.count, 1);
  const double h = acc.heightSum / acc.weightSum;
  EXPECT_GT(h, 5106.0);
  EXPECT_LT(h, 6108.0);

  // Nothing within reach: the zero point, whatever the height offset.
  const RowSpan<P16> none;
  const PointPair zero = GetSurfacePoint<false>(x, y, none, none, none, acc, g, 50.0, 3.0);
  EXPECT_EQ(acc.count, 0);
  EXPECT_EQ(zero.first.x, 0.0);
  EXPECT_EQ(zero.second.y, 0.0);
}

TEST_F(Sampling, NineAcceptedPointsAtMostInRowAndColumnOrder) {
  Terrain<uint16_t> t(dem);
  const GridGeometry g = GridGeometryOf(*t.index);
  // Twelve points around the ground under (3.7, 2.2), in columns 3 and 4 of
  // one row; a thirteenth in column 5 is never visited.
  const float x = 3.7f, y = 2.2f;
  const Vec3 ref = ToGeoR3(g, x, y, 0.0, 0.0).first - g.origin;
  std::vector<P16> pts;
  for (int k = 0; k < 13; ++k) {
    P16 q{};
    const double off = g.stepAngle * 0.2 * (1 + k % 3);
    ToFloats(ref + Vec3{off, 0, 0}, q.datum.ground);
    q.datum.value = static_cast<float>(k);
    pts.push_back(q);
  }
  const std::vector<uint16_t> starts = {0, 0, 0, 0, 6, 12, 13};
  RowSpan<P16> row;
  row.points = pts.data(), row.pointCount = 13, row.starts = starts.data(), row.startCount = 7;
  IDWAccumulator<P16> acc;
  PrepareSampler(acc, g.stepAngle);
  const RowSpan<P16> none;
  GetSurfacePoint<false>(x, y, none, row, none, acc, g, 0.0, 0.0);
  EXPECT_EQ(acc.count, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(acc.candidatePoints[k], &pts[static_cast<size_t>(k)]);
  // Left half of column 0: columns 0 and 1; no column at or past the grid's count.
  GetSurfacePoint<false>(0.3f, y, none, row, none, acc, g, 0.0, 0.0);
  EXPECT_EQ(acc.count, 0);
}

// Points scattered over a tilted plane: the sampled terrain is the plane,
// one point per cell or not; inverse distance weighting misses it by
// metres, which the table also checks so that it shows the difference.
TEST_F(Sampling, ExactOnPlanes) {
  Terrain<uint16_t> t(dem);
  const GridGeometry g = GridGeometryOf(*t.index);
  const auto plane = [](double x, double y) { return 250.0 + 37.0 * x - 21.5 * y; };
  using XYs = std::vector<std::pair<float, float>>;
  struct Case {
    const char* what;
    XYs first, second;  // rows 4 and 5, columns 3 and 4
  } cases[] = {
      {"one per cell", {{3.3f, 4.2f}, {4.6f, 4.4f}}, {{3.2f, 5.7f}, {4.4f, 5.3f}}},
      {"one per cell, square", {{3.5f, 4.5f}, {4.5f, 4.5f}}, {{3.5f, 5.5f}, {4.5f, 5.5f}}},
      {"two in a cell", {{3.3f, 4.2f}, {3.8f, 4.9f}, {4.6f, 4.4f}}, {{3.2f, 5.7f}, {4.4f, 5.3f}}},
      {"an empty cell", {{3.3f, 4.2f}, {4.6f, 4.4f}}, {{3.9f, 5.5f}}},
  };
  const float x = 3.6f, y = 4.7f;  // ascending: rows 4 and 5
  for (const Case& c : cases) {
    std::vector<P16> rows[2];
    std::vector<uint16_t> starts[2];
    RowSpan<P16> spans[2];
    const XYs* lists[2] = {&c.first, &c.second};
    for (int k = 0; k < 2; ++k) {
      for (const auto& [px, py] : *lists[k]) {
        P16 q{};
        q.datum.column = px, q.datum.row = py;
        q.key.column = static_cast<uint16_t>(px), q.key.row = static_cast<uint16_t>(py);
        q.datum.value = static_cast<float>(plane(px, py));
        ToFloats(ToGeoR3(g, px, py, 0.0, 0.0).first - g.origin, q.datum.ground);
        rows[k].push_back(q);
      }
      uint16_t inColumn3 = 0;
      for (const P16& q : rows[k]) inColumn3 += q.key.column == 3;
      starts[k] = {0, 0, 0, 0, inColumn3, static_cast<uint16_t>(rows[k].size())};
      spans[k].points = rows[k].data(), spans[k].pointCount = static_cast<uint32_t>(rows[k].size());
      spans[k].starts = starts[k].data(), spans[k].startCount = 6;
    }
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, g.stepAngle);
    const RowSpan<P16> none;
    const PointPair got = GetSurfacePoint<false>(x, y, none, spans[0], spans[1], acc, g, 0.0, 0.0);
    ASSERT_EQ(acc.count, static_cast<int32_t>(c.first.size() + c.second.size())) << c.what;
    const Vec3 ground = ToGeoR3(g, x, y, 0.0, 0.0).first;
    const double h = Norm(got.first - ground) * g.a;
    EXPECT_NEAR(h, plane(x, y), 2e-3) << c.what;
    EXPECT_GT(std::fabs(acc.heightSum / acc.weightSum - plane(x, y)), 1.0) << c.what;
  }
}

// The window's rows carry their points' packed terrain; a sample read from
// it accepts the same points, in the same order, with the same figures, and
// gives the same point as one that reads the points themselves.
TEST_F(Sampling, PackedTerrainGivesTheSamePointsAndHeights) {
  dem.height = [](int32_t c, int32_t r) { return 80.0 * std::sin(0.7 * c) + 45.0 * std::cos(1.3 * r) + 0.1 * c * r; };
  Terrain<uint16_t> t(dem);
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = RowWindow<uint16_t, P16>::InitForward(16, t.index.get());
  window.Advance();
  const auto view = window.View();
  WindowView<P16> plain = view;
  int32_t packedRows = 0;
  for (auto& row : plain.rows) {
    if (row.terrain) {
      ++packedRows;
      for (uint32_t k = 0; k < row.pointCount; ++k) {
        const auto& d = row.points[k].datum;
        const ZuGP::PointTerrain& q = row.terrain[k];
        ASSERT_TRUE(q.ground[0] == d.ground[0] && q.ground[1] == d.ground[1] && q.ground[2] == d.ground[2] &&
                    q.column == d.column && q.row == d.row && q.value == d.value);
      }
    }
    row.terrain = nullptr;
  }
  ASSERT_GE(packedRows, 10);
  int32_t samples = 0;
  for (float y = 0.05f; y < 11.0f; y += 0.37f)
    for (float x = 0.05f; x < 11.9f; x += 0.29f) {
      const int32_t i = view.RelativeIndex<false>(y);
      if (i < 0) continue;
      IDWAccumulator<P16> a, b;
      PrepareSampler(a, g.stepAngle);
      PrepareSampler(b, g.stepAngle);
      const PointPair pa = GetSurfacePoint<false>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], a, g, 3.0, 0.0);
      const PointPair pb =
          GetSurfacePoint<false>(x, y, plain.rows[i], plain.rows[i + 1], plain.rows[i + 2], b, g, 3.0, 0.0);
      ASSERT_EQ(a.count, b.count) << x << " " << y;
      for (int32_t j = 0; j < a.count; ++j) {
        ASSERT_EQ(a.candidatePoints[j], b.candidatePoints[j]) << x << " " << y;
        ASSERT_NE(a.candidateTerrain[j], nullptr);
        EXPECT_EQ(b.candidateTerrain[j], nullptr);
        const ZuGP::PointTerrain q = CandidateTerrain(a, j), r = CandidateTerrain(b, j);
        EXPECT_EQ(std::memcmp(&q, &r, sizeof q), 0) << x << " " << y;
      }
      EXPECT_EQ(pa.first.x, pb.first.x);
      EXPECT_EQ(pa.first.y, pb.first.y);
      EXPECT_EQ(pa.first.z, pb.first.z);
      samples += a.count > 0;
    }
  EXPECT_GT(samples, 800);
}

TEST(RowWindow, ShapesOfForwardAndReverseBatches) {
  Dem d;
  d.w = 6, d.h = 12;
  Terrain<uint16_t> t(d);
  const int32_t R = t.index->RowCount();
  ASSERT_GE(R, 12);
  using W = RowWindow<uint16_t, P16>;
  auto number = [](const W::RowPtr& r) { return r && r->data ? static_cast<int32_t>(r->data->row) : -1; };

  W f = W::InitForward(4, t.index.get());
  EXPECT_EQ(f.lastRow(), -1);
  f.Commit();
  f.Advance();
  EXPECT_EQ(f.count(), 4);
  EXPECT_EQ(f.lastRow(), 3);
  EXPECT_EQ(number(f.Batch(-1)), -1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(number(f.Batch(i)), i);
  EXPECT_EQ(number(f.Batch(4)), 4);
  EXPECT_EQ(f.Cursor().RowNumber(), 5);
  EXPECT_THROW(f.Restart(), GeodesicViewshedException);

  W g = W::InitForward(4, t.index.get());
  g.Commit(), g.Advance(), g.Commit(), g.Advance();
  EXPECT_EQ(g.lastRow(), 7);
  EXPECT_EQ(number(g.Batch(-1)), 3);
  EXPECT_EQ(number(g.Batch(0)), 4);
  EXPECT_EQ(number(g.Batch(4)), 8);
  g.Restart();
  EXPECT_EQ(g.count(), 1);
  EXPECT_EQ(number(g.Batch(0)), 3);
  g.Commit(), g.Advance();
  EXPECT_EQ(g.lastRow(), 7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(number(g.Batch(i)), 4 + i);

  W r = W::InitReverse(4, t.index.get());
  EXPECT_EQ(r.lastRow(), R);
  r.Commit(), r.Advance();
  EXPECT_EQ(r.lastRow(), R - 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(number(r.Batch(i)), R - 1 - i);
  EXPECT_EQ(number(r.Batch(-1)), -1);
  EXPECT_EQ(number(r.Batch(4)), R - 5);

  // Fewer rows than a batch: all of them, empty rows around, at the end.
  W all = W::InitForward(16, t.index.get());
  all.Advance();
  EXPECT_EQ(all.count(), R);
  EXPECT_TRUE(all.AtEnd());
  EXPECT_FALSE(all.RowAfterIsIndexRow());
  // R = n + 1: the last row comes in as the row after, and is still to do.
  W plus = W::InitForward(R - 1, t.index.get());
  plus.Advance();
  EXPECT_TRUE(plus.AtEnd());
  EXPECT_TRUE(plus.RowAfterIsIndexRow());
  plus.Commit(), plus.Advance();
  EXPECT_EQ(plus.count(), 1);
  EXPECT_EQ(number(plus.Batch(0)), R - 1);
  EXPECT_FALSE(plus.RowAfterIsIndexRow());

  // One row a batch: the committed position follows the walk, so a restart
  // builds the failed row again (not the walk's first row).
  W one = W::InitForward(1, t.index.get());
  for (int k = 0; k < 4; ++k) one.Commit(), one.Advance();
  EXPECT_EQ(number(one.Batch(0)), 3);
  one.Restart();
  one.Commit(), one.Advance();
  EXPECT_EQ(one.lastRow(), 3);
  EXPECT_EQ(number(one.Batch(0)), 3);
  EXPECT_EQ(number(one.Batch(-1)), 2);
}

// A prefetch reads the next batch's rows with their packed terrain, beside
// the lanes: the rows the next advance takes in carry it before any view is
// made, each entry the point's own ground position, coordinates, value and
// DEM cell, walking up and down.
TEST(RowWindow, APrefetchMakesTheNextBatchsTerrain) {
  Dem d;
  d.w = 7, d.h = 20;
  Terrain<uint16_t> t(d);
  using W = RowWindow<uint16_t, P16>;
  for (const bool reverse : {false, true}) {
    W w = reverse ? W::InitReverse(4, t.index.get()) : W::InitForward(4, t.index.get());
    w.Commit(), w.Advance();
    (void)w.View();
    w.Prefetch();
    w.Commit(), w.Advance();
    int32_t checked = 0;
    for (int32_t i = 1; i <= w.count(); ++i) {
      const W::RowPtr& row = w.Batch(i);
      if (!row || !row->data) continue;
      const auto& pts = row->data->points;
      ASSERT_EQ(row->terrain.size(), pts.size()) << "reverse " << reverse << " row " << i;
      for (size_t k = 0; k < pts.size(); ++k) {
        const auto& p = pts[k].datum;
        const ZuGP::PointTerrain& q = row->terrain[k];
        EXPECT_EQ(q.ground[0], p.ground[0]);
        EXPECT_EQ(q.ground[1], p.ground[1]);
        EXPECT_EQ(q.ground[2], p.ground[2]);
        EXPECT_EQ(q.column, p.column);
        EXPECT_EQ(q.row, p.row);
        EXPECT_EQ(q.value, p.value);
        EXPECT_EQ(q.demColumn, static_cast<uint32_t>(p.demColumn));
        EXPECT_EQ(q.demRow, static_cast<uint32_t>(p.demRow));
        ++checked;
      }
    }
    EXPECT_GT(checked, 3 * 5) << "reverse " << reverse;
  }
}

TEST(TargetTest, RadiiAndSectorsTable) {
  Terrain<uint16_t> t(Dem{});
  PassObserver o = t.ObserverAt(20, 20, 2.0);
  PassObserverGroup g;
  g.observers.push_back(o);
  g.Prepare();
  const ObserverPointView& v = g.observers[0].views[0];
  const GridGeometry geo = GridGeometryOf(*t.index);
  // A target north-north-east of the point and one east-north-east.
  auto pointAt = [&](int32_t c, int32_t r) -> const P16& {
    for (const P16& p : t.points)
      if (p.datum.demColumn == c && p.datum.demRow == r) return p;
    throw std::logic_error("no point");
  };
  const P16& nne = pointAt(21, 8);   // about 5 degrees east of north
  const P16& ene = pointAt(24, 9);   // about 20 degrees
  Vec3 raised;
  double angle;
  PassObserver s = g.observers[0];
  ASSERT_TRUE(TestSightLineTarget(nne, s, v, geo, &raised, &angle));
  const double az = CrossProductAngle(WKSPointZ{v.position.x, v.position.y, v.position.z},
                                      WKSPointZ{v.up.x, v.up.y, v.up.z}, WKSPointZ{raised.x, raised.y, raised.z});
  EXPECT_NEAR(az * 180 / kPi, 4.8, 1.0);
  s.horizontalStart = 350 * kPi / 180, s.horizontalEnd = 370 * kPi / 180;
  EXPECT_TRUE(TestSightLineTarget(nne, s, v, geo, &raised, &angle));
  EXPECT_FALSE(TestSightLineTarget(ene, s, v, geo, &raised, &angle));

  s = g.observers[0];
  TestSightLineTarget(nne, s, v, geo, &raised, &angle);
  const double dist = Norm(raised - v.position);
  struct Row {
    double outer, inner;
    uint8_t outer3D, inner3D;
    bool accept;
  } rows[] = {
      {angle * 1.001, NAN, 0, 0, true},  {angle * 0.999, NAN, 0, 0, false},
      {dist * 1.001, NAN, 1, 0, true},   {dist * 0.999, NAN, 1, 0, false},
      {NAN, angle * 0.999, 0, 0, true},  {NAN, angle * 1.001, 0, 0, false},
      {NAN, dist * 0.999, 0, 1, true},   {NAN, dist * 1.001, 0, 1, false},
  };
  for (const Row& r : rows) {
    s.outerRadius = r.outer, s.innerRadius = r.inner, s.outer3D = r.outer3D, s.inner3D = r.inner3D;
    EXPECT_EQ(TestSightLineTarget(nne, s, v, geo, &raised, &angle), r.accept) << r.outer << " " << r.inner;
  }
  // Vertical: the target lies below the observer's level.
  s = g.observers[0];
  const double b = ElevationAngle(v.position, v.up, raised);
  EXPECT_LT(b, 0.0);
  s.verticalUpper = b + 1e-6;
  EXPECT_TRUE(TestSightLineTarget(nne, s, v, geo, &raised, &angle));  // NaN lower limit: no bound
  s.verticalUpper = b - 1e-6;
  EXPECT_FALSE(TestSightLineTarget(nne, s, v, geo, &raised, &angle));
  s.verticalUpper = 0.5, s.verticalLower = b + 1e-6;
  EXPECT_FALSE(TestSightLineTarget(nne, s, v, geo, &raised, &angle));
}

TEST(PerimeterBuilder, ClipAndDensifyTable) {
  WKSEnvelope e;
  e.XMin = 0, e.YMin = 0, e.XMax = 10, e.YMax = 10;
  // A ring around the envelope is cut to its border.
  const std::vector<WKSPoint> around = {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}};
  const auto cut = ClipRing(around, e);
  ASSERT_EQ(cut.size(), 5u);
  for (const WKSPoint& p : cut) {
    EXPECT_TRUE(p.X == 0 || p.X == 10);
    EXPECT_TRUE(p.Y == 0 || p.Y == 10);
  }
  EXPECT_TRUE(ClipRing({{20, 20}, {30, 20}, {30, 30}, {20, 20}}, e).empty());
  const auto dense = DensifyRing(cut, 1.0);
  EXPECT_EQ(dense.size(), 41u);
  for (size_t k = 0; k + 1 < dense.size(); ++k)
    EXPECT_LE(std::hypot(dense[k + 1].X - dense[k].X, dense[k + 1].Y - dense[k].Y), 1.0 + 1e-12);
  EXPECT_EQ(dense.front().X, dense.back().X);
}

TEST(PerimeterBuilder, VerticesLieOnTheGeodesicCircleOrTheExtentsEdge) {
  const EarthModel m = Wgs84(0.0);
  PerimeterFrame f;
  f.earth = &m;
  f.extent.XMin = 20.0, f.extent.XMax = 20.04, f.extent.YMin = 9.96, f.extent.YMax = 10.0;
  f.cellWidth = f.cellHeight = 0.001;
  const auto ring = BuildPerimeterPolygon(f, 20.01, 9.98, 2000.0);
  ASSERT_GT(ring.size(), 100u);
  WKSPointZ c;
  orbis_curv_to_cart(m.a, m.e2, 9.98 * kPi / 180, 20.01 * kPi / 180, 0, &c.X, &c.Y, &c.Z);
  for (const WKSPoint& p : ring) {
    const bool onEdge = p.X == f.extent.XMin || p.X == f.extent.XMax || p.Y == f.extent.YMin || p.Y == f.extent.YMax;
    WKSPointZ q;
    orbis_curv_to_cart(m.a, m.e2, p.Y * kPi / 180, p.X * kPi / 180, 0, &q.X, &q.Y, &q.Z);
    if (!onEdge) {
      EXPECT_NEAR((q - c).Norm(2), 2000.0, 2.0);
    }
    EXPECT_GE(p.X, f.extent.XMin);
    EXPECT_LE(p.X, f.extent.XMax);
  }
  EXPECT_THROW(BuildPerimeterPolygon(f, 20.01, 9.98, std::numeric_limits<double>::quiet_NaN()),
               PerimeterConstructionError);
}

// The circle's vertices placed on several threads are the very doubles of
// one thread's, wherever the circle lies: across a pole, across the
// antimeridian, cut by the extent, or too small to be shared out.
TEST(PerimeterBuilder, VerticesOnSeveralThreadsAreBitEqualToOneThreads) {
  const EarthModel m = Wgs84(0.0);
  struct Case {
    const char* name;
    double x, y, radius;
    double xmin, ymin, xmax, ymax;
  } const cases[] = {
      {"near the north pole", 10.0, 89.9, 250000.0, -180.0, -90.0, 180.0, 90.0},
      {"near the south pole", -120.0, -89.95, 180000.0, -180.0, -90.0, 180.0, 90.0},
      {"across the antimeridian", 179.99, -16.5, 200000.0, -180.0, -90.0, 180.0, 90.0},
      {"cut by the extent", 20.01, 9.98, 300000.0, 19.0, 9.0, 21.0, 10.5},
      {"small", 20.01, 9.98, 2000.0, 19.0, 9.0, 21.0, 10.5},
  };
  for (const Case& c : cases) {
    PerimeterFrame f;
    f.earth = &m;
    f.extent.XMin = c.xmin, f.extent.YMin = c.ymin, f.extent.XMax = c.xmax, f.extent.YMax = c.ymax;
    f.cellWidth = f.cellHeight = 0.001;
    const auto one = BuildPerimeterPolygon(f, c.x, c.y, c.radius, 1);
    ASSERT_GT(one.size(), 16u) << c.name;
    for (const unsigned lanes : {0u, 3u, 8u}) {
      const auto many = BuildPerimeterPolygon(f, c.x, c.y, c.radius, lanes);
      ASSERT_EQ(many.size(), one.size()) << c.name << ", " << lanes << " lanes";
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(WKSPoint)), 0)
          << c.name << ", " << lanes << " lanes";
    }
  }
}

}  // namespace
