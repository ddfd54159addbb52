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

// A polygon of corners (x, y), one ring.
TopoPolygon Polygon(std::vector<double> xy) {
  TopoPolygon p;
  p.rings.push_back(std::move(xy));
  return p;
}

// Whether (x, y) lies inside the convex ring given counter-clockwise.
bool InsideConvex(const std::vector<double>& xy, double x, double y) {
  const size_t n = xy.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    if ((xy[2 * j] - xy[2 * i]) * (y - xy[2 * i + 1]) - (xy[2 * j + 1] - xy[2 * i + 1]) * (x - xy[2 * i]) < 0)
      return false;
  }
  return true;
}

// A boundary clips the surface (cells outside NoData) and nothing beyond
// it bends the fit: a blunder outside it leaves the plane inside. An
// exclusion does the same from within, a hole in a boundary as well.
TEST(TopoAreas, BoundariesAndExclusionsLeaveNoDataAndIgnoreTheDataThere) {
  const Shape plane = [](double x, double y) { return 50 + 0.2 * x + 0.1 * y; };
  const DensityGrid g = Grid(40, 40, 0, 1000, 25);
  // Corners off the cells' centres and edges, so every centre is in or out.
  const std::vector<double> diamond = {503, 101, 901, 497, 497, 903, 99, 503};
  const std::vector<double> square = {301, 301, 701, 301, 701, 701, 301, 701};
  struct Case {
    const char* what;
    std::vector<TopoPolygon> boundaries, exclusions;
    std::function<bool(double, double)> surface;  // where cells have a height
    InterpPoint blunder;
  } cases[] = {
      {"diamond boundary", {Polygon(diamond)}, {}, [&](double x, double y) { return InsideConvex(diamond, x, y); },
       {120, 120, 5000}},
      {"square exclusion", {}, {Polygon(square)}, [&](double x, double y) { return !InsideConvex(square, x, y); },
       {500, 500, 5000}},
      {"diamond boundary with a square hole",
       {TopoPolygon{{diamond, square}}},
       {},
       [&](double x, double y) { return InsideConvex(diamond, x, y) && !InsideConvex(square, x, y); },
       {510, 490, -5000}},
  };
  for (const Case& c : cases) {
    TopoData d = Spots(Scatter(200, 1000, 31, plane));
    d.points.push_back(c.blunder);
    d.boundaries = c.boundaries;
    d.exclusions = c.exclusions;
    for (int32_t enforcement : {0, 1}) {
      TopoSettings s;
      s.enforcement = enforcement;
      const TopoResult t = TopoSurface(d, g, s);
      int64_t cellsWithHeight = 0;
      for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t col = 0; col < g.cols; ++col) {
          const double v = t.cells[static_cast<size_t>(r) * g.cols + col];
          if (!c.surface(g.CenterX(col), g.CenterY(r))) {
            EXPECT_TRUE(std::isnan(v)) << c.what << " " << r << " " << col;
            continue;
          }
          ++cellsWithHeight;
          EXPECT_NEAR(v, plane(g.CenterX(col), g.CenterY(r)), 1e-3) << c.what << " " << r << " " << col;
        }
      EXPECT_GT(cellsWithHeight, 100) << c.what;
    }
  }
}

// A lake lies flat at its lowest shore, where it would spill; with drainage
// enforced the land around it drains into it.
TEST(TopoAreas, ALakeIsFlatAtItsSpillHeight) {
  const Shape bowl = [](double x, double y) { return ((x - 500) * (x - 500) + (y - 500) * (y - 500)) / 2000; };
  const DensityGrid g = Grid(50, 50, 250, 750, 10);
  const std::vector<double> square = {403, 402, 597, 402, 597, 598, 403, 598};
  for (int32_t enforcement : {0, 1}) {
    TopoData d = Spots(Scatter(400, 1000, 37, bowl));
    d.lakes.push_back(Polygon(square));
    TopoSettings s;
    s.enforcement = enforcement;
    const TopoResult t = TopoSurface(d, g, s);
    std::vector<uint8_t> lake(t.cells.size(), 0);
    std::vector<size_t> lakeCells;
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.cols; ++c)
        if (InsideConvex(square, g.CenterX(c), g.CenterY(r))) {
          lake[static_cast<size_t>(r) * g.cols + c] = 1;
          lakeCells.push_back(static_cast<size_t>(r) * g.cols + c);
        }
    ASSERT_EQ(lakeCells.size(), 400u);
    double shore = INFINITY;
    for (size_t i : lakeCells)
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const size_t n = i + static_cast<size_t>(dr * g.cols + dc);
          if (!lake[n]) shore = std::min(shore, t.cells[n]);
        }
    for (size_t i : lakeCells) EXPECT_EQ(t.cells[i], t.cells[lakeCells.front()]) << enforcement;
    if (enforcement == 0) {
      EXPECT_DOUBLE_EQ(t.cells[lakeCells.front()], shore);
    }
    // The bowl at the nearest shore cells, 105 from the centre; the square
    // is no contour of the bowl, so the land there bends up to meet the
    // flat lake, by less than the bowl rises over a cell there (1.05).
    EXPECT_GT(t.cells[lakeCells.front()], 105.0 * 105 / 2000 - 0.5) << enforcement;
    EXPECT_LT(t.cells[lakeCells.front()], 105.0 * 105 / 2000 + 1.05) << enforcement;
    if (enforcement) {
      EXPECT_EQ(CellsAFillRaises(t.cells, g.cols, g.rows, lakeCells), 0);
    }
  }
}

// A lake filling the level floor of a bowl or of a valley (a stream
// through it or not), contours 5 apart around it: the land rises from the shore as L + c d^2, d the
// distance from it, so the true surface meets the lake at its level and
// without a bend. No second difference across the shore (rows and columns
// of three cells with lake and land among them) goes beyond the truth's
// own largest (2 c cell^2) by more than half of it, and the lake and the
// shore ring keep within 0.3 of the interval of the truth (no datum lies
// in the 4.5 cells between the shore and the first contour). A lake fitted
// through and levelled afterwards leaves the land beside it leaning into
// the bottom the fit gave the lake: a bend at the shore.
TEST(TopoAreas, TheLandMeetsALakeWithoutASeam) {
  constexpr double kL = 50, kC = 1.0 / 400, kR = 100, kW = 80;
  const Shape bowl = [](double x, double y) {
    const double d = std::max(0.0, std::hypot(x - 500, y - 500) - kR);
    return kL + kC * d * d;
  };
  const Shape valley = [](double, double y) {
    const double d = std::max(0.0, std::fabs(y - 500) - kW);
    return kL + kC * d * d;
  };
  std::vector<double> rises;  // distances from the shore of contours 5 apart
  for (double z = kL + 5; z <= kL + 100; z += 5) rises.push_back(std::sqrt((z - kL) / kC));
  TopoData inBowl;
  {
    std::vector<double> radii;
    for (double d : rises) radii.push_back(kR + d);
    inBowl.contours = Rings(500, 500, radii, bowl);
    std::vector<double> circle;
    for (int i = 0; i < 256; ++i) {
      const double a = 2 * kPi * i / 256;
      circle.push_back(500 + kR * std::cos(a));
      circle.push_back(500 + kR * std::sin(a));
    }
    inBowl.lakes.push_back(Polygon(circle));
  }
  TopoData inValley;
  {
    for (double d : rises)
      for (double side : {-1.0, 1.0}) {
        const double y = 500 + side * (kW + d);
        inValley.contours.push_back({{0, y, 1000, y}, valley(0, y)});
      }
    // The floor beyond the lake's ends, level at L.
    for (double x = 0; x <= 1000; x += 40)
      if (x < 280 || x > 720)
        for (double y = 430; y <= 570; y += 35) inValley.points.push_back({x, y, kL});
    inValley.lakes.push_back(Polygon({300, 500 - kW, 700, 500 - kW, 700, 500 + kW, 300, 500 + kW}));
  }
  // A stream down the valley's floor, through the lake: carving it keeps
  // the lake flat.
  TopoData throughValley = inValley;
  throughValley.streams.push_back({{0, 503, 1000, 497}, 1});
  const DensityGrid g = Grid(60, 60, 200, 800, 10);
  struct Case {
    const char* what;
    const TopoData* data;
    Shape truth;
  } cases[] = {{"a lake in a bowl", &inBowl, bowl},
               {"a lake in a valley", &inValley, valley},
               {"a lake in a valley, a stream through it", &throughValley, valley}};
  const double truthBend = 2 * kC * g.cell * g.cell;
  for (const Case& k : cases)
    for (int32_t enforcement : {0, 1}) {
      TopoSettings s;
      s.enforcement = enforcement;
      const TopoResult t = TopoSurface(*k.data, g, s);
      const std::vector<double>& ring = k.data->lakes.front().rings.front();
      std::vector<uint8_t> lake(t.cells.size(), 0);
      std::vector<size_t> lakeCells;
      for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t c = 0; c < g.cols; ++c)
          if (InsideConvex(ring, g.CenterX(c), g.CenterY(r))) {
            lake[static_cast<size_t>(r) * g.cols + c] = 1;
            lakeCells.push_back(static_cast<size_t>(r) * g.cols + c);
          }
      ASSERT_GT(lakeCells.size(), 200u) << k.what;
      const double level = t.cells[lakeCells.front()];
      for (size_t i : lakeCells) ASSERT_EQ(t.cells[i], level) << k.what << ", " << enforcement;
      EXPECT_NEAR(level, kL, 1.5) << k.what << ", " << enforcement;
      double worstShore = 0, worstBend = 0;
      for (int32_t r = 1; r + 1 < g.rows; ++r)
        for (int32_t c = 1; c + 1 < g.cols; ++c) {
          const size_t i = static_cast<size_t>(r) * g.cols + c;
          bool byLake = false;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) byLake = byLake || lake[i + static_cast<size_t>(dr * g.cols + dc)];
          if (!lake[i] && byLake)
            worstShore = std::max(worstShore, std::fabs(t.cells[i] - k.truth(g.CenterX(c), g.CenterY(r))));
          for (size_t step : {size_t{1}, static_cast<size_t>(g.cols)}) {
            const int inLake = lake[i - step] + lake[i] + lake[i + step];
            if (inLake == 0 || inLake == 3) continue;
            worstBend = std::max(worstBend, std::fabs(t.cells[i - step] - 2 * t.cells[i] + t.cells[i + step]));
          }
        }
      EXPECT_LT(worstShore, 1.5) << k.what << ", " << enforcement;
      EXPECT_LT(worstBend, 1.5 * truthBend) << k.what << ", " << enforcement;
      // The land drains into the lake.
      if (enforcement) {
        EXPECT_EQ(CellsAFillRaises(t.cells, g.cols, g.rows, lakeCells), 0) << k.what;
      }
    }
}

// Data level at 0 west of x = 100 and at 10 east of it, a gap of four
// cells between. Across a cliff line no roughness is counted, so each side
// is its own plane and the step stays whole (to the solver's tolerance,
// which its step cap leaves coarser on the wide margin without data);
// without the cliff the surface climbs smoothly and no one step between
// cells takes half the rise.
TEST(TopoAreas, ACliffKeepsAStepSharpThatOtherwiseSmooths) {
  const DensityGrid g = Grid(20, 10, 0, 100, 10);
  TopoData d;
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c)
      if (c < 8 || c > 11) d.points.push_back({g.CenterX(c), g.CenterY(r), c < 8 ? 0.0 : 10.0});
  struct Case {
    const char* what;
    std::vector<double> cliff;
    int32_t margin;
    bool sharp;
    double bound;
  } cases[] = {
      {"no cliff", {}, 0, false, 0},
      {"a cliff at x = 100", {100, -1000, 100, 1000}, 0, true, 1e-3},
      {"the same, drawn the other way, with a margin", {100, 1000, 100, -1000}, 20, true, 1e-2},
      {"a cliff bending on the cell edges", {100, 1000, 100, 50, 100.0, -1000}, 5, true, 1e-3},
  };
  for (const Case& c : cases) {
    TopoData data = d;
    if (!c.cliff.empty()) data.cliffs.push_back({c.cliff, 1});
    TopoSettings s = NoEnforce();
    s.margin = c.margin;
    const TopoResult t = TopoSurface(data, g, s);
    for (int32_t r = 0; r < g.rows; ++r) {
      const double step = t.cells[static_cast<size_t>(r) * g.cols + 10] - t.cells[static_cast<size_t>(r) * g.cols + 9];
      if (c.sharp) {
        EXPECT_NEAR(step, 10.0, c.bound) << c.what << " row " << r;
        EXPECT_NEAR(t.cells[static_cast<size_t>(r) * g.cols + 9], 0.0, c.bound) << c.what;
      } else {
        EXPECT_LT(step, 5.0) << c.what << " row " << r;
        EXPECT_GT(step, 0.5) << c.what << " row " << r;
      }
    }
  }
}

// Beyond the coast the sea is held below the lowest data, by a hundredth
// of their range, and drains what reaches it; the land falls toward it.
TEST(TopoAreas, TheSeaBeyondTheCoastLiesBelowTheData) {
  const Shape plane = [](double x, double) { return 10 + x / 10; };
  const DensityGrid g = Grid(40, 20, 0, 500, 25);
  TopoData d;
  for (const InterpPoint& p : Scatter(150, 1000, 41, plane))
    if (p.x < 700) d.points.push_back(p);
  d.coasts.push_back(Polygon({-5000, -5000, 700, -5000, 700, 5000, -5000, 5000}));
  double lo = INFINITY, hi = -INFINITY;
  for (const InterpPoint& p : d.points) lo = std::min(lo, p.z), hi = std::max(hi, p.z);
  const double sea = lo - (hi - lo) / 100;
  for (int32_t enforcement : {0, 1}) {
    TopoSettings s;
    s.enforcement = enforcement;
    const TopoResult t = TopoSurface(d, g, s);
    ASSERT_TRUE(t.sea.has_value());
    EXPECT_DOUBLE_EQ(*t.sea, sea);
    std::vector<size_t> seaCells;
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * g.cols + c;
        if (g.CenterX(c) > 700) {
          EXPECT_DOUBLE_EQ(t.cells[i], sea) << r << " " << c;
          seaCells.push_back(i);
        } else if (g.CenterX(c) < 300) {
          EXPECT_NEAR(t.cells[i], plane(g.CenterX(c), 0), 0.5) << r << " " << c;
        }
      }
    // The last land column, at x = 687.5, falls toward the sea.
    for (int32_t r = 0; r < g.rows; ++r) EXPECT_LT(t.cells[static_cast<size_t>(r) * g.cols + 27], plane(687.5, 0));
    if (enforcement) {
      EXPECT_EQ(CellsAFillRaises(t.cells, g.cols, g.rows, seaCells), 0);
    }
  }
}

// The profile curvature penalty: a plane has none, so it stays a plane
// whatever the share; on a curved valley the share changes the fit, which
// still follows the data.
TEST(TopoAreas, TheProfilePenaltyKeepsPlanesAndChangesCurvedFits) {
  const Shape plane = [](double x, double y) { return 120 + 0.8 * x - 0.35 * y; };
  const Shape valley = [](double x, double y) { return 0.05 * (1000 - x) + std::pow((y - 500) / 40, 2); };
  const DensityGrid g = Grid(50, 50, 0, 1000, 20);
  std::vector<double> base;
  for (double share : {0.0, 0.5, 0.9}) {
    TopoSettings s = NoEnforce();
    s.profilePenalty = share;
    EXPECT_LT(Rms(TopoSurface(Spots(Scatter(60, 1000, 3, plane)), g, s).cells, g, plane), 1e-3) << share;
    const TopoResult t = TopoSurface(Spots(Scatter(150, 1000, 43, valley)), g, s);
    EXPECT_LT(Rms(t.cells, g, valley, 5), 3.0) << share;
    if (share == 0) {
      base = t.cells;
      continue;
    }
    double most = 0;
    for (size_t i = 0; i < base.size(); ++i) most = std::max(most, std::fabs(base[i] - t.cells[i]));
    EXPECT_GT(most, 1e-2) << share;
  }
}

// A pit of depth 10 below its rim (outer ring 5, rim 10, pit 0): its way
// out lowers a rim cell by 10 and an outer cell by 5. A bound on the cut
// below that keeps the pit and names it.
TEST(TopoAreas, TolerancesBoundTheBreachAndTheStreamsClearance) {
  const int32_t n = 5;
  std::vector<double> pit(25, 10.0);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      if (r == 0 || c == 0 || r == n - 1 || c == n - 1) pit[static_cast<size_t>(r * n + c)] = 5;
  pit[12] = 0;
  struct Case {
    double depth;
    bool drained;
  } cases[] = {{INFINITY, true}, {10, true}, {9.5, false}, {0, false}};
  for (const Case& c : cases) {
    std::vector<double> z = pit;
    std::vector<size_t> remaining;
    const int64_t lowered = BreachSinks(z, n, n, {}, c.depth, &remaining);
    EXPECT_EQ(CellsAFillRaises(z, n, n) == 0, c.drained) << c.depth;
    EXPECT_EQ(lowered > 0, c.drained) << c.depth;
    if (c.drained) {
      EXPECT_TRUE(remaining.empty()) << c.depth;
    } else {
      EXPECT_EQ(remaining, std::vector<size_t>{12}) << c.depth;
      EXPECT_EQ(z, pit) << c.depth;
    }
  }

  // A stream straight south across a slope falling east: each cell must go
  // below its east neighbour, a cut of some 0.46, except in cells holding
  // data, which it lowers by the clearance at most.
  const DensityGrid g = Grid(30, 30, 0, 300, 10);
  std::vector<double> plane;
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t col = 0; col < g.cols; ++col) plane.push_back(0.05 * (300 - g.CenterX(col)) + 0.01 * g.CenterY(r));
  const std::vector<DensityLine> stream = {{{155, 295, 155, 5}, 1}};
  std::vector<uint8_t> data(plane.size(), 0);
  for (int32_t r = 10; r < 20; ++r) data[static_cast<size_t>(r) * g.cols + 15] = 1;
  struct Carve {
    double clearance;
    bool withData;
    double deepest;  // the bound on a data cell's cut
  } carves[] = {{INFINITY, true, INFINITY}, {0.1, true, 0.1}, {0, true, 0}, {0.1, false, INFINITY}};
  for (const Carve& c : carves) {
    std::vector<double> z = plane;
    CarveStreams(z, g, stream, c.withData ? data : std::vector<uint8_t>{}, c.clearance);
    double cut = 0;
    for (int32_t r = 10; r < 20; ++r) {
      const size_t i = static_cast<size_t>(r) * g.cols + 15;
      cut = std::max(cut, plane[i] - z[i]);
    }
    if (std::isfinite(c.deepest)) {
      EXPECT_LE(cut, c.deepest + 1e-12) << c.clearance;
    } else {
      EXPECT_GT(cut, 0.4) << c.clearance << " " << c.withData;
    }
  }
}

// A valley falling from its rim (10) in steps of 2 to a pit (0), its only
// way out over that rim to an outlet at 5: draining it cuts the rim by 10
// however gently the flood goes down the steps, so a bound below that
// leaves a sink and no cell ever cut deeper than the bound.
TEST(TopoAreas, TheBreachDepthIsTheWholeCutNotEachStep) {
  const int32_t cols = 9, rows = 5;
  std::vector<double> valley(static_cast<size_t>(cols * rows), 20.0);
  const double row[] = {5, 10, 8, 6, 4, 2, 0, 20, 20};
  for (int32_t c = 0; c < cols; ++c) valley[static_cast<size_t>(2 * cols + c)] = row[c];
  struct Case {
    double depth;
    bool drained;
  } cases[] = {{INFINITY, true}, {10, true}, {9, false}, {5, false}, {1, false}};
  for (const Case& c : cases) {
    std::vector<double> z = valley;
    std::vector<size_t> remaining;
    BreachSinks(z, cols, rows, {}, c.depth, &remaining);
    EXPECT_EQ(CellsAFillRaises(z, cols, rows) == 0, c.drained) << c.depth;
    EXPECT_EQ(remaining.empty(), c.drained) << c.depth;
    double cut = 0;
    for (size_t i = 0; i < z.size(); ++i) cut = std::max(cut, valley[i] - z[i]);
    EXPECT_LE(cut, c.depth) << c.depth;
    if (c.drained) {
      EXPECT_EQ(cut, 10) << c.depth;
    }
  }

  // A pit (0) by a rim of 10 one cell from an outlet, and a rim of 4 six
  // cells off the other way: a bound of 5 drains it the far way.
  std::vector<double> twoWays(static_cast<size_t>(cols * rows), 20.0);
  const double ways[] = {5, 10, 0, 2, 2, 2, 2, 4, 3};
  for (int32_t c = 0; c < cols; ++c) twoWays[static_cast<size_t>(2 * cols + c)] = ways[c];
  std::vector<double> z = twoWays;
  std::vector<size_t> remaining;
  BreachSinks(z, cols, rows, {}, 5, &remaining);
  EXPECT_EQ(CellsAFillRaises(z, cols, rows), 0);
  EXPECT_TRUE(remaining.empty());
  EXPECT_EQ(z[static_cast<size_t>(2 * cols + 1)], 10);
  EXPECT_EQ(z[static_cast<size_t>(2 * cols + 7)], 0);
}

// A kept cell (a lake, the sea, a sink point) is an outlet and keeps its
// height: a pit whose way out is through it fills up to it rather than
// lowering it. Land at 20, a pit at 5 beside a kept cell at 10, next to it
// or behind a rim at 15; afterwards the kept cell is still 10 and a fill
// draining into it raises nothing.
TEST(TopoAreas, ABreachNeverLowersAKeptCell) {
  constexpr int32_t n = 7;
  struct Case {
    const char* what;
    int32_t keptCol;
    double rim;  // the cell between the pit and the kept cell, when there is one
  } cases[] = {{"beside the pit", 4, 0}, {"behind a rim", 5, 15}};
  for (const Case& c : cases) {
    std::vector<double> z(n * n, 20.0);
    const size_t pit = 3 * n + 3, kept = 3 * n + static_cast<size_t>(c.keptCol);
    z[pit] = 5;
    z[kept] = 10;
    if (c.rim > 0) z[3 * n + 4] = c.rim;
    std::vector<uint8_t> keep(z.size(), 0);
    keep[kept] = 1;
    BreachSinks(z, n, n, keep);
    EXPECT_EQ(z[kept], 10.0) << c.what;
    EXPECT_EQ(z[pit], 10.0) << c.what;
    EXPECT_EQ(CellsAFillRaises(z, n, n, {kept}), 0) << c.what;
  }
}

// The solver's work is cut the same way whatever the thread count, so the
// surface is the same bit for bit, with areas, cliffs and the profile
// penalty as without; on grids large enough for the threads to share (a
// few steps each, the sums as many), one of fewer rows than a block too.
TEST(TopoAreas, TheSurfaceDoesNotDependOnTheThreadCount) {
  const Shape valley = [](double x, double y) { return 0.05 * (1000 - x) + std::pow((y - 500) / 40, 2); };
  TopoData plain = Spots(Scatter(300, 1000, 47, valley));
  TopoData shaped = plain;
  shaped.boundaries.push_back(Polygon({20, 30, 990, 10, 970, 980, 15, 960}));
  shaped.cliffs.push_back({{300, 0, 310, 1000}, 1});
  shaped.lakes.push_back(Polygon({500, 470, 560, 470, 560, 530, 500, 530}));
  TopoData strip;
  for (int i = 0; i < 200; ++i) {
    const double x = 2.5 + i * 4.9, y = 559.9 - 0.2 * (i % 5);
    strip.points.push_back({x, y, valley(x, y)});
  }
  struct Case {
    const char* what;
    const TopoData* data;
    DensityGrid grid;
    double profile;
    int32_t margin;
  } cases[] = {
      {"plain", &plain, Grid(150, 160, 0, 1000, 6.5), 0, 20},
      {"areas, a cliff and the profile penalty", &shaped, Grid(150, 160, 0, 1000, 6.5), 0.5, 20},
      {"a strip of 5 rows", &strip, Grid(4000, 5, 0, 560, 0.25), 0.3, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> first;
    for (int32_t threads : {1, 4, 3}) {
      TopoSettings s;
      s.threads = threads;
      s.iterations = 3;
      s.margin = c.margin;
      s.profilePenalty = c.profile;
      const TopoResult t = TopoSurface(*c.data, c.grid, s);
      if (first.empty()) {
        first = t.cells;
        continue;
      }
      ASSERT_EQ(t.cells.size(), first.size());
      for (size_t i = 0; i < first.size(); ++i)
        ASSERT_TRUE(t.cells[i] == first[i] || (std::isnan(t.cells[i]) && std::isnan(first[i])))
            << c.what << ", " << threads << " threads, cell " << i << ": " << t.cells[i] << " vs " << first[i];
    }
  }
}

}  // namespace
