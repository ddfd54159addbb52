// Topo to raster's optional outputs on grids small enough to know them by
// hand: the drainage and its sinks, stream lines down a valley, streams
// that climb and cliffs that face the wrong way, contours the surface
// misses.
#include "platform/host/rasterops/interpolation/topo_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace quor::raster;

DensityGrid Grid(int32_t cols, int32_t rows, double cell) {
  DensityGrid g;
  g.cols = cols, g.rows = rows, g.left = 0, g.top = rows * cell, g.cell = cell;
  return g;
}

std::vector<double> Cells(const DensityGrid& g, const std::function<double(double, double)>& f) {
  std::vector<double> z;
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) z.push_back(f(g.CenterX(c), g.CenterY(r)));
  return z;
}

// Every cell's chain of down ends, at an outlet or a sink, within as many
// steps as there are cells; what drains through the ends adds up to all.
void ExpectChainsEnd(const TopoDrainage& d, size_t cells, const char* what) {
  int64_t atEnds = 0;
  for (size_t i = 0; i < cells; ++i) {
    size_t steps = 0;
    for (int64_t at = static_cast<int64_t>(i); d.down[static_cast<size_t>(at)] >= 0 && steps <= cells; ++steps)
      at = d.down[static_cast<size_t>(at)];
    EXPECT_LE(steps, cells) << what << ": a cycle from " << i;
    if (d.down[i] < 0) atEnds += d.upstream[i];
  }
  EXPECT_EQ(atEnds, static_cast<int64_t>(cells)) << what;
}

// A pit: an outer ring at 5, a rim at 10 and a bottom at 0 spills over the
// rim, 10 above its bottom. A plateau at one height drains to its edge
// along the flat, and a plane has no sink.
TEST(TopoOutputs, DrainageFindsEachClosedSinkAndEndsEveryPath) {
  std::vector<double> pit(25, 10.0);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      if (r == 0 || c == 0 || r == 4 || c == 4) pit[static_cast<size_t>(r * 5 + c)] = 5;
  pit[12] = 0;
  struct Case {
    const char* what;
    std::vector<double> cells;
    int32_t cols, rows;
    std::vector<uint8_t> outlets;
    size_t sinks;
  } cases[] = {
      {"pit", pit, 5, 5, {}, 1},
      {"pit with its bottom an outlet", pit, 5, 5, std::vector<uint8_t>(25, 0), 0},
      {"plateau", std::vector<double>(49, 3.0), 7, 7, {}, 0},
      {"plane", Cells(Grid(6, 4, 1), [](double x, double y) { return x + 2 * y; }), 6, 4, {}, 0},
  };
  cases[1].outlets[12] = 1;
  for (const Case& c : cases) {
    const TopoDrainage d = DrainageOf(c.cells, c.cols, c.rows, c.outlets);
    ASSERT_EQ(d.sinks.size(), c.sinks) << c.what;
    ExpectChainsEnd(d, c.cells.size(), c.what);
  }
  const TopoDrainage d = DrainageOf(pit, 5, 5, {});
  EXPECT_EQ(d.sinks[0].cell, 12u);
  EXPECT_DOUBLE_EQ(d.sinks[0].bottom, 0);
  EXPECT_DOUBLE_EQ(d.sinks[0].depth, 10);
  EXPECT_EQ(d.down[12], -1);
}

// A valley whose floor, the column at x = 55, falls to the south: the
// streams keep to the floor and end at its bottom; tributaries too short
// to pass the threshold draw no line. An edge cell with a lower
// neighbour drains to it.
TEST(TopoOutputs, StreamLinesFollowTheValleyFloor) {
  const DensityGrid g = Grid(11, 11, 10);
  const std::vector<double> z = Cells(g, [](double x, double y) { return 2 * std::fabs(x - 55) + 0.5 * y; });
  const TopoDrainage d = DrainageOf(z, g.cols, g.rows, {});
  ExpectChainsEnd(d, z.size(), "valley");
  const std::vector<TopoStreamLine> lines = StreamLinesOf(d, g, 12);
  ASSERT_EQ(lines.size(), 1u);
  const TopoStreamLine& l = lines[0];
  for (size_t i = 0; i < l.xy.size(); i += 2) EXPECT_DOUBLE_EQ(l.xy[i], 55);
  EXPECT_GT(l.xy[1], l.xy[l.xy.size() - 1]);  // upstream first
  EXPECT_DOUBLE_EQ(l.xy[l.xy.size() - 1], 5);  // to the last row
  EXPECT_NE(l.fromNode, l.toNode);
  EXPECT_EQ(l.drainage, d.upstream[static_cast<size_t>(10 * 11 + 5)]);
  EXPECT_EQ(l.drainage, 121);  // the last row's other cells too, along it
}

// On a plane rising to the east: a stream drawn east climbs at each cell,
// one drawn west does not; a cliff has its high side on its left, so a
// cliff along x = 50 drawn south (east on its left) is right and one drawn
// north is wrong at every crossing, by the rise between the two centres.
TEST(TopoOutputs, StreamsThatClimbAndCliffsThatFaceTheWrongWayAreErrors) {
  const DensityGrid g = Grid(10, 4, 10);
  const std::vector<double> z = Cells(g, [](double x, double) { return x; });
  struct Case {
    const char* what;
    std::vector<double> stream, cliff;
    size_t errors;
    const char* kind;
  } cases[] = {
      {"stream drawn east", {5, 15, 95, 15}, {}, 9, "STREAM"},
      {"stream drawn west", {95, 15, 5, 15}, {}, 0, ""},
      {"cliff drawn south", {}, {50, 100, 50, -100}, 0, ""},
      {"cliff drawn north", {}, {50, -100, 50, 100}, 4, "CLIFF"},
  };
  for (const Case& c : cases) {
    TopoData data;
    if (!c.stream.empty()) data.streams.push_back({c.stream, 1});
    if (!c.cliff.empty()) data.cliffs.push_back({c.cliff, 1});
    const std::vector<TopoErrorPoint> errors = StreamAndCliffErrors(data, z, g);
    ASSERT_EQ(errors.size(), c.errors) << c.what;
    for (const TopoErrorPoint& e : errors) {
      EXPECT_EQ(e.kind, c.kind) << c.what;
      EXPECT_DOUBLE_EQ(e.error, 10) << c.what;
      if (e.kind == "CLIFF") {
        EXPECT_DOUBLE_EQ(e.x, 50) << c.what;
      }
    }
  }
}

// Contours at 10, 20 and 30 (interval 10) on surfaces at or off their
// heights: a miss of more than 5 is an error in each cell the line passes.
TEST(TopoOutputs, ContourErrorsAreMissesOfMoreThanHalfTheInterval) {
  const DensityGrid g = Grid(10, 10, 10);
  TopoData data;
  for (double h : {10.0, 20.0, 30.0}) data.contours.push_back({{h * 2, 1, h * 2, 99}, h});
  // z = x / 2 gives each line its own height.
  struct Case {
    double shift;
    const char* kind;
  } cases[] = {{0, ""}, {4.9, ""}, {-4.9, ""}, {5.5, "ABOVE"}, {-7, "BELOW"}};
  for (const Case& c : cases) {
    const std::vector<double> z = Cells(g, [&](double x, double) { return x / 2 + c.shift; });
    const std::vector<TopoErrorPoint> errors = ContourErrors(data, z, g);
    if (!*c.kind) {
      EXPECT_TRUE(errors.empty()) << c.shift;
      continue;
    }
    EXPECT_EQ(errors.size(), 30u) << c.shift;  // ten cells of each line
    for (const TopoErrorPoint& e : errors) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_NEAR(e.error, std::fabs(c.shift), 1e-9);
    }
  }
  // One height alone has no interval: no errors.
  TopoData one;
  one.contours.push_back({{0, 0, 100, 100}, 10});
  EXPECT_TRUE(ContourErrors(one, std::vector<double>(100, 50.0), g).empty());
}

}  // namespace
