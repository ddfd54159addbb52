// Topo to raster's surface on shapes whose true surface is known: planes,
// a paraboloid and a cone from spot heights and from their contours, and
// its drainage checked by a fill of its own (the relaxation of Planchon and
// Darboux, not the priority flood the surface uses).
#include "platform/host/rasterops/interpolation/topo_surface.h"
#include "tests/catalogue/scattered_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

namespace {

using namespace quor::raster;

constexpr double kPi = 3.14159265358979323846;

DensityGrid Grid(int32_t cols, int32_t rows, double left, double top, double cell) {
  DensityGrid g;
  g.cols = cols, g.rows = rows, g.left = left, g.top = top, g.cell = cell;
  return g;
}

using Shape = std::function<double(double, double)>;

using gpzu::test::Scatter;

TopoData Spots(std::vector<InterpPoint> points) {
  TopoData d;
  d.points = std::move(points);
  return d;
}
TopoData Lines(std::vector<DensityLine> contours) {
  TopoData d;
  d.contours = std::move(contours);
  return d;
}

// Circles of radius r around (cx, cy), each a closed polyline of 256
// vertices at the height the shape has there.
std::vector<DensityLine> Rings(double cx, double cy, const std::vector<double>& radii, const Shape& f) {
  std::vector<DensityLine> lines;
  for (double r : radii) {
    DensityLine l;
    for (int i = 0; i <= 256; ++i) {
      const double a = 2 * kPi * (i % 256) / 256;
      l.xy.push_back(cx + r * std::cos(a));
      l.xy.push_back(cy + r * std::sin(a));
    }
    l.weight = f(cx + r, cy);
    lines.push_back(std::move(l));
  }
  return lines;
}

// Straight contours of a plane across the square [0, size]^2.
std::vector<DensityLine> PlaneContours(double size, double spacing, double a, double b, double c) {
  std::vector<DensityLine> lines;
  // z = a + b x + c y: along a contour, x moves with -c and y with b.
  const double gx = b, gy = c, g = std::hypot(gx, gy);
  for (double d = -size * 2; d <= size * 2; d += spacing) {
    const double px = size / 2 + d * gx / g, py = size / 2 + d * gy / g;
    DensityLine l;
    l.xy = {px - 2 * size * gy / g, py + 2 * size * gx / g, px + 2 * size * gy / g, py - 2 * size * gx / g};
    l.weight = a + b * px + c * py;
    lines.push_back(std::move(l));
  }
  return lines;
}

double Rms(const std::vector<double>& cells, const DensityGrid& g, const Shape& f, int32_t inset = 0) {
  double sum = 0;
  int64_t n = 0;
  for (int32_t r = inset; r < g.rows - inset; ++r)
    for (int32_t c = inset; c < g.cols - inset; ++c) {
      const double d = cells[static_cast<size_t>(r) * g.cols + c] - f(g.CenterX(c), g.CenterY(r));
      sum += d * d;
      ++n;
    }
  return std::sqrt(sum / static_cast<double>(n));
}

// Cells a fill would raise: the lowest level W of a path to the edge, by
// relaxing W = max(z, min over the 8 neighbours of W) from W = infinity
// inside and W = z on the edge and the outlets until nothing changes.
int64_t CellsAFillRaises(const std::vector<double>& z, int32_t cols, int32_t rows,
                         const std::vector<size_t>& outlets = {}) {
  std::vector<double> w(z.size(), INFINITY);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) w[r * cols + c] = z[r * cols + c];
  for (size_t i : outlets) w[i] = z[i];
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t r = 1; r < rows - 1; ++r)
      for (int32_t c = 1; c < cols - 1; ++c) {
        double low = INFINITY;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
            if (dr || dc) low = std::min(low, w[(r + dr) * cols + c + dc]);
        const double v = std::max(z[r * cols + c], low);
        if (v < w[r * cols + c]) w[r * cols + c] = v, changed = true;
      }
  }
  int64_t raised = 0;
  for (size_t i = 0; i < z.size(); ++i) raised += w[i] > z[i];
  return raised;
}

TopoSettings NoEnforce() {
  TopoSettings s;
  s.enforcement = 0;
  return s;
}

// A thin plate has no roughness on a plane, so data from a plane give the
// plane back, whichever data they are and whatever the grid.
TEST(TopoSurface, GivesAPlaneBackFromItsPointsOrItsContours) {
  const Shape plane = [](double x, double y) { return 120 + 0.8 * x - 0.35 * y; };
  struct Case {
    const char* what;
    TopoData data;
    DensityGrid grid;
    int32_t margin;
  } cases[] = {
      {"points", Spots(Scatter(60, 1000, 3, plane)), Grid(50, 50, 0, 1000, 20), 20},
      {"points, no margin", Spots(Scatter(25, 1000, 5, plane)), Grid(40, 25, 0, 1000, 25), 0},
      {"contours", Lines(PlaneContours(1000, 50, 120, 0.8, -0.35)), Grid(100, 100, 0, 1000, 10), 20},
  };
  for (const Case& c : cases) {
    TopoSettings s = NoEnforce();
    s.margin = c.margin;
    const TopoResult t = TopoSurface(c.data, c.grid, s);
    ASSERT_EQ(t.cells.size(), static_cast<size_t>(c.grid.cols) * c.grid.rows);
    // Relief of some 1000: the solver's own tolerance is far below 1e-3.
    EXPECT_LT(Rms(t.cells, c.grid, plane), 1e-3) << c.what;
    EXPECT_FALSE(t.levels.empty()) << c.what;
    EXPECT_LT(t.levels.back().rmsResidual, 1e-3) << c.what;
  }
}

// A paraboloid's second derivatives are constant and the penalty's natural
// edges want them 0, so it is not reproduced exactly; with contours 10
// apart the surface must stay within a few hundredths of the interval
// (the corners beyond the last contour included), from 400 spot heights
// closer still.
TEST(TopoSurface, FollowsAParaboloidAndAConeWithinAShareOfTheContourInterval) {
  const Shape bowl = [](double x, double y) { return ((x - 500) * (x - 500) + (y - 500) * (y - 500)) / 2000; };
  const Shape cone = [](double x, double y) { return 300 - 0.5 * std::hypot(x - 500, y - 500); };
  std::vector<double> bowlRadii, coneRadii;
  for (double z = 10; z <= 120; z += 10) bowlRadii.push_back(std::sqrt(z * 2000));
  for (double z = 290; z >= 10; z -= 10) coneRadii.push_back((300 - z) * 2);
  const DensityGrid g = Grid(80, 80, 100, 900, 10);
  struct Case {
    const char* what;
    TopoData data;
    Shape truth;
    double bound;
  } cases[] = {
      {"bowl from contours", Lines(Rings(500, 500, bowlRadii, bowl)), bowl, 0.3},
      {"bowl from points", Spots(Scatter(400, 1000, 11, bowl)), bowl, 0.05},
      // The cone's kink at the peak is what the penalty rounds, inside the
      // top contour.
      {"cone from contours", Lines(Rings(500, 500, coneRadii, cone)), cone, 0.2},
  };
  for (const Case& c : cases) {
    const TopoResult t = TopoSurface(c.data, g, NoEnforce());
    EXPECT_LT(Rms(t.cells, g, c.truth), c.bound) << c.what;
  }
}

// A pit drains nowhere: without enforcement a fill raises it, with it
// nothing, and a sink point at its bottom keeps it (a fill that drains
// into that point raises nothing).
TEST(TopoSurface, EnforcedDrainageLeavesNothingForAFillToRaiseButTheSinksGiven) {
  const Shape valley = [](double x, double y) {
    // A valley falling to the east with a pit dug into its floor.
    return 0.05 * (1000 - x) + 0.002 * (y - 500) * (y - 500) / 10 - 30 * std::exp(-std::pow(std::hypot(x - 500, y - 500) / 80, 2));
  };
  const DensityGrid g = Grid(60, 60, 200, 800, 10);
  const TopoData data = Spots(Scatter(500, 1000, 17, valley));
  struct Case {
    int32_t enforcement;
    bool sinkPoint;
    bool raised;  // whether a fill raises cells of the result
  } cases[] = {{0, false, true}, {1, false, false}, {2, false, false}, {1, true, true}, {2, true, true}};
  for (const Case& c : cases) {
    TopoData d = data;
    if (c.sinkPoint) d.sinks.push_back({500, 500, 1});
    TopoSettings s;
    s.enforcement = c.enforcement;
    const TopoResult t = TopoSurface(d, g, s);
    const int64_t raised = CellsAFillRaises(t.cells, g.cols, g.rows);
    EXPECT_EQ(raised > 0, c.raised) << "enforcement " << c.enforcement << ", sink " << c.sinkPoint << ": " << raised;
    if (!c.sinkPoint) {
      EXPECT_EQ(t.cellsLowered > 0, c.enforcement != 0) << c.enforcement;
    }
    if (c.sinkPoint && c.enforcement != 0) {
      const size_t bottom = static_cast<size_t>((800 - 500) / 10) * g.cols + (500 - 200) / 10;
      EXPECT_EQ(CellsAFillRaises(t.cells, g.cols, g.rows, {bottom}), 0) << c.enforcement;
    }
  }
}

// The steepest way down from cell i (drop over distance, 8 neighbours);
// -1 when none is lower.
int64_t SteepestNeighbour(const std::vector<double>& z, int32_t cols, int32_t rows, int64_t i) {
  const int64_t r = i / cols, c = i % cols;
  int64_t best = -1;
  double slope = 0;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      if ((!dr && !dc) || r + dr < 0 || c + dc < 0 || r + dr >= rows || c + dc >= cols) continue;
      const int64_t n = (r + dr) * cols + c + dc;
      const double s = (z[i] - z[n]) / std::hypot(dr, dc);
      if (s > slope) slope = s, best = n;
    }
  return best;
}

// A stream across the slope, or against it, is where the water goes: the
// steepest way down from its first cell keeps to the cells the line passes
// and reaches its last.
TEST(TopoSurface, StreamsGivenBecomeTheFlowPaths) {
  const Shape tilt = [](double x, double y) { return 0.05 * (1000 - x) + 0.01 * y; };
  const DensityGrid g = Grid(50, 50, 250, 750, 10);
  struct Case {
    const char* what;
    std::vector<double> xy;  // upstream first
  } cases[] = {
      {"north to south across the slope", {505, 745, 505, 255}},
      {"against the slope, then bending", {305, 705, 505, 505, 705, 505, 725, 305}},
      {"diagonal", {255, 255, 745, 745}},
  };
  for (const Case& c : cases) {
    TopoData d = Spots(Scatter(300, 1000, 29, tilt));
    d.streams.push_back({c.xy, 1});
    const TopoResult t = TopoSurface(d, g, TopoSettings{});
    // The line's cells in order, by stepping along it a tenth of a cell.
    std::vector<int64_t> path;
    for (size_t i = 0; i + 3 < c.xy.size(); i += 2)
      for (int k = 0; k <= 100; ++k) {
        const double x = c.xy[i] + (c.xy[i + 2] - c.xy[i]) * k / 100, y = c.xy[i + 1] + (c.xy[i + 3] - c.xy[i + 1]) * k / 100;
        const int64_t cell = static_cast<int64_t>((g.top - y) / g.cell) * g.cols + static_cast<int64_t>((x - g.left) / g.cell);
        if (path.empty() || path.back() != cell) path.push_back(cell);
      }
    ASSERT_GT(path.size(), 20u) << c.what;
    // Down the steepest way from the first cell: on the line to its end.
    const std::set<int64_t> on(path.begin(), path.end());
    int64_t at = path.front();
    for (size_t steps = 0; at != path.back() && steps < path.size(); ++steps) {
      at = SteepestNeighbour(t.cells, g.cols, g.rows, at);
      ASSERT_TRUE(on.count(at)) << c.what << ": the flow leaves the line after " << steps << " cells";
    }
    EXPECT_EQ(at, path.back()) << c.what;
    EXPECT_EQ(CellsAFillRaises(t.cells, g.cols, g.rows), 0) << c.what;
  }
}

// Heights outside the limits are not fitted and the surface is held
// between them.
TEST(TopoSurface, ZLimitsDropDataOutsideThemAndBoundTheSurface) {
  const Shape plane = [](double x, double) { return x / 10; };
  TopoData data = Spots(Scatter(80, 1000, 23, plane));
  data.points.push_back({500, 500, 5000});  // a blunder far above the rest
  const DensityGrid g = Grid(40, 40, 0, 1000, 25);
  TopoSettings s = NoEnforce();
  s.maximumZ = 90;
  const TopoResult t = TopoSurface(data, g, s);
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      const double v = t.cells[static_cast<size_t>(r) * g.cols + c];
      EXPECT_LE(v, 90.0);
      EXPECT_NEAR(v, std::min(90.0, plane(g.CenterX(c), 0)), 1e-3) << r << " " << c;
    }
}

TEST(TopoSurface, RefusesAGridWithoutDataInReach) {
  TopoData data = Spots({{5000, 5000, 1}, {5100, 5000, 2}});
  TopoSettings s;
  s.margin = 2;
  EXPECT_THROW(TopoSurface(data, Grid(10, 10, 0, 100, 10), s), OpError);
  EXPECT_THROW(TopoSurface({}, Grid(10, 10, 0, 100, 10), s), OpError);
}

}  // namespace
