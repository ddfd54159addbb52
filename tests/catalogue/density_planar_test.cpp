// Planar densities against sums computed here by brute force, the kernels
// integrating to the population, and the density tools end to end.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "platform/host/rasterops/density/density.h"
#include "tests/support/read_grid.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

using namespace quor::raster;

constexpr double kPi = std::numbers::pi;

// Takes the squared distance, so callers need no square root. The factor 3 / (pi r^2) makes the
// kernel integrate to 1 over its disc, which is why the totals below can be compared with plain
// weights. At the centre with r = 20 it gives 3 / (400 pi), about 0.00239, and it falls smoothly
// to 0 at d2 = r * r.
double Quartic(double d2, double r) {
  const double q = 1.0 - d2 / (r * r);
  return d2 < r * r ? 3.0 / (kPi * r * r) * q * q : 0.0;
}

// Sums value times area, so cellArea must be in the same area unit as the densities.
double Total(const std::vector<double>& cells, double cellArea) {
  double s = 0;
  for (double v : cells) s += v * cellArea;
  return s;
}

// Left and top are the grid's upper left corner. Rows count downwards from there, so the centre of
// a row lies at top - (row + 0.5) * cell.
DensityGrid GridOf(int cols, int rows, double left, double top, double cell) {
  DensityGrid g;
  g.cols = cols, g.rows = rows, g.left = left, g.top = top, g.cell = cell;
  return g;
}

// The fixed seed repeats the same points from run to run with a given standard library. Both
// coordinates come from the one range lo to hi, and weights lie between 0.5 and 3.
std::vector<DensityPoint> RandomPoints(int n, double lo, double hi, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> at(lo, hi), w(0.5, 3.0);
  std::vector<DensityPoint> p(n);
  for (auto& q : p) q = {at(gen), at(gen), w(gen)};
  return p;
}

TEST(PlanarDensity, PointKernelIsTheQuarticSumAndIntegratesToThePopulation) {
  const DensityGrid g = GridOf(120, 100, 0, 100, 1.0);
  // Kept 25 units from the edges so every kernel lies on the grid.
  const auto points = RandomPoints(40, 25, 75, 7);
  // With points between 25 and 75 the kernels reach from 5 to 95. A radius above 25 could push
  // part of a kernel off the grid, and the population check would then fall short.
  const double r = 20.0;
  // The scale is the side of the area unit in map units, so s = 10 means densities per 100 square
  // units, 100 times the values for s = 1.
  for (double s : {1.0, 10.0}) {
    SCOPED_TRACE(s);
    const auto cells = KernelDensityOfPoints(points, g, r, s);
    double population = 0;
    for (const auto& p : points) population += p.weight;
    // The brute force sum visits every 7th row and 5th column to stay cheap, while the total
    // further down uses all cells.
    for (int row = 0; row < g.rows; row += 7)
      for (int col = 0; col < g.cols; col += 5) {
        double want = 0;
        for (const auto& p : points)
          want += p.weight * Quartic(std::pow(col + 0.5 - p.x, 2) + std::pow(100 - row - 0.5 - p.y, 2), r);
        // The tolerance grows with s * s because the values do, which keeps the check equally
        // strict for both scales.
        EXPECT_NEAR(cells[row * g.cols + col], want * s * s, 1e-12 * s * s);
      }
    // Each cell holds density per area unit: its count is density times cell area over s^2.
    EXPECT_NEAR(Total(cells, 1.0 / (s * s)), population, 1e-3 * population);
  }
}

// The kernel of a line: the point kernel integrated along it, here with a
// fine midpoint rule.
double LineKernelByQuadrature(double x1, double y1, double x2, double y2, double cx, double cy, double r) {
  // The sample points sit at the middle of n equal steps, and the sum is finally multiplied by the
  // step length len / n. That makes the result an integral over length, not an average along the
  // line.
  const int n = 20000;
  const double len = std::hypot(x2 - x1, y2 - y1);
  double s = 0;
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) / n;
    s += Quartic(std::pow(x1 + t * (x2 - x1) - cx, 2) + std::pow(y1 + t * (y2 - y1) - cy, 2), r);
  }
  return s * len / n;
}

// The expected value adds the two segments separately, so near the bend at (55, 30) both
// contribute in full. The line stays between 20 and 60 in both axes and the radius is 9, so no
// part of a kernel leaves the 80 by 80 grid.
TEST(PlanarDensity, LineKernelIsThePointKernelAlongTheLineAndIntegratesToWeightTimesLength) {
  const DensityGrid g = GridOf(80, 80, 0, 80, 1.0);
  DensityLine line;
  line.xy = {20, 20, 55, 30, 40, 60};  // two segments with a bend
  line.weight = 2.5;
  const double r = 9.0;
  const auto cells = KernelDensityOfLines({line}, g, r, 1.0);
  for (int row = 0; row < g.rows; row += 3)
    for (int col = 0; col < g.cols; col += 3) {
      const double cx = col + 0.5, cy = 80 - row - 0.5;
      const double want = line.weight * (LineKernelByQuadrature(20, 20, 55, 30, cx, cy, r) +
                                         LineKernelByQuadrature(55, 30, 40, 60, cx, cy, r));
      // The 1 in the tolerance keeps an absolute margin for cells out of the line's reach, where
      // want is 0 and a purely relative one would vanish.
      EXPECT_NEAR(cells[row * g.cols + col], want, 1e-6 * (1 + want));
    }
  // The segments measure about 36.40 and 33.54, so the grid should total about 2.5 * 69.94 =
  // 174.9.
  const double length = std::hypot(35, 10) + std::hypot(15, 30);
  EXPECT_NEAR(Total(cells, 1.0), line.weight * length, 2e-3 * line.weight * length);
}

TEST(PlanarDensity, PointDensityCountsThePointsOfEachNeighborhoodOverItsArea) {
  const DensityGrid g = GridOf(30, 20, 100, 200, 2.0);
  const auto points = RandomPoints(60, 95, 170, 11);  // some fall off the grid
  // Each case pairs the text given to the parser with an independent membership test on cell
  // offsets. The circle is in map units, so its squared offsets are multiplied by the squared cell
  // size, 4.
  struct Case {
    const char* text;
    // Whether the cell offset (dx east, dy south) lies in the neighbourhood.
    std::function<bool(int, int)> in;
  } cases[] = {
      {"Circle 5 MAP", [](int dx, int dy) { return (dx * dx + dy * dy) * 4.0 <= 25.0; }},
      {"Rectangle 3 5 CELL", [](int dx, int dy) { return std::abs(dx) <= 1 && std::abs(dy) <= 2; }},
      {"Annulus 1 3 CELL",
       [](int dx, int dy) { return dx * dx + dy * dy > 1 && dx * dx + dy * dy <= 9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cells = PointDensity(points, g, Neighborhood::Parse(c.text), 10.0);
    int covered = 0;
    // The window of 10 cells each way must contain the whole neighbourhood. The widest here
    // reaches 3 cells; a larger one would be undercounted and give too small an area.
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) covered += c.in(dx, dy);
    // The area is that of the covered cells, not of the ideal shape. The circle covers 21 cells of
    // 4 square units, so its area is 84 / 100 = 0.84.
    const double area = covered * g.cell * g.cell / 100.0;  // in area units of 10 x 10
    for (int row = 0; row < g.rows; ++row)
      for (int col = 0; col < g.cols; ++col) {
        double sum = 0;
        for (const auto& p : points) {
          // Points left of the grid need floor, since a cast alone rounds towards zero: x = 99
          // gives -0.5, which belongs to column -1, not 0. Such points still count for cells whose
          // neighbourhood reaches past the edge.
          const int pc = static_cast<int>(std::floor((p.x - g.left) / g.cell));
          const int pr = static_cast<int>(std::floor((g.top - p.y) / g.cell));
          if (c.in(pc - col, pr - row)) sum += p.weight;
        }
        EXPECT_NEAR(cells[row * g.cols + col], sum / area, 1e-9) << col << " " << row;
      }
  }
}

TEST(PlanarDensity, LineDensityIsTheLengthWithinTheCircleOverItsArea) {
  const DensityGrid g = GridOf(40, 40, 0, 40, 1.0);
  DensityLine line;
  line.xy = {5, 5, 35, 12, 20, 35};
  line.weight = 3;
  const double r = 6.0;
  const auto cells = LineDensity({line}, g, r, 1.0);
  // Samples are at most about 30.8 / 200000 = 0.00015 apart, so misjudging one at the circle's
  // edge shifts the density by only about 4e-6, well within the tolerance of 1e-4.
  const int n = 200000;
  for (int row = 0; row < g.rows; row += 3)
    for (int col = 0; col < g.cols; col += 3) {
      const double cx = col + 0.5, cy = 40 - row - 0.5;
      double inside = 0;
      // Coordinates are stored as x, y pairs, so k marks the end vertex of a segment and k - 2 its
      // start.
      for (size_t k = 2; k + 1 < line.xy.size(); k += 2) {
        const double x1 = line.xy[k - 2], y1 = line.xy[k - 1], x2 = line.xy[k], y2 = line.xy[k + 1];
        const double len = std::hypot(x2 - x1, y2 - y1);
        int hits = 0;
        for (int i = 0; i < n; ++i) {
          const double t = (i + 0.5) / n;
          hits += std::hypot(x1 + t * (x2 - x1) - cx, y1 + t * (y2 - y1) - cy) <= r;
        }
        // The share of samples within the circle, times the segment's length, is the length inside
        // it.
        inside += len * hits / n;
      }
      EXPECT_NEAR(cells[row * g.cols + col], line.weight * inside / (kPi * r * r), 1e-4);
    }
}

// NaN has its own case because it compares false with everything, so a plain test for r <= 0 would
// let it through. The last two calls pass no features, so the refusal must not depend on having
// any.
TEST(PlanarDensity, UnusableArgumentsAreRefused) {
  const DensityGrid g = GridOf(4, 4, 0, 4, 1.0);
  EXPECT_THROW(KernelDensityOfPoints({{1, 1, 1}}, g, 0.0, 1.0), OpError);
  EXPECT_THROW(KernelDensityOfPoints({{1, 1, 1}}, g, 2.0, 0.0), OpError);
  EXPECT_THROW(LineDensity({}, g, std::nan(""), 1.0), OpError);
  EXPECT_THROW(PointDensity({}, GridOf(0, 4, 0, 4, 1.0), Neighborhood{}, 1.0), OpError);
}

// ---- the tools end to end

class DensityTools : public quor::raster::testing::RasterTest {};

// The weights add up to 8.5 in every case; only the factor back to counts changes. A cell covers
// 100 square metres, which is 100 map units or 1e-4 square kilometres, while expected counts are
// already per cell. The radius of 150 keeps all three kernels inside the extent.
TEST_F(DensityTools, KernelDensityDensitiesAndExpectedCountsHoldThePopulation) {
  const std::string points = Path("pts.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (400 500)", "POINT (520 430)", "POINT (610 600)"},
                            {2, 5, 1.5});
  const std::vector<std::string> env{"--env", "extent=0 0 1000 1000", "--env", "cellSize=10"};
  struct Case {
    const char* values;
    const char* units;
    double countPerCell;  // the factor from a cell's value to its count
  } cases[] = {
      {"DENSITIES", "SQUARE_MAP_UNITS", 100.0},
      {"DENSITIES", "SQUARE_KILOMETERS", 1e-4},
      {"EXPECTED_COUNTS", "HECTARES", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.values) + " " + c.units);
    // The unit is part of the file name, so each case writes its own raster.
    const std::string out = Path(std::string("kd_") + c.units + ".tif");
    std::vector<std::string> args{"in_features=" + points, "population_field=POP", "out_raster=" + out,
                                  "search_radius=150", std::string("out_cell_values=") + c.values,
                                  std::string("area_unit_scale_factor=") + c.units};
    args.insert(args.end(), env.begin(), env.end());
    auto run = gpzu::test::RunTool<GPZUKernelDensity>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto grid = gpzu::test::ReadGrid(out);
    ASSERT_EQ(grid.cols, 100);
    ASSERT_EQ(grid.rows, 100);
    double total = 0;
    for (double v : grid.cells) total += v * c.countPerCell;
    EXPECT_NEAR(total, 8.5, 8.5 * 1e-3);
  }
}

TEST_F(DensityTools, AnEmptyRadiusIsTheRuleOfThumbAndIsReported) {
  const std::string points = Path("r.shp"), out = Path("r.tif");
  // Both points lie sqrt(125) from their centre: 0.9 sqrt(125) 2^-0.2.
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (10 10)", "POINT (30 20)"});
  // No search_radius is passed, which is what triggers the default. With no population field the
  // two points count as n = 2.
  auto run = gpzu::test::RunTool<GPZUKernelDensity>({"in_features=" + points, "population_field=NONE",
                                                     "out_raster=" + out, "--env", "extent=0 0 40 40", "--env",
                                                     "cellSize=1"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(run.Says("Default search radius: 8.7597460682139")) << run.out << run.err;
  // Within 8.76 of a point the kernel is positive, beyond it zero.
  const auto g = gpzu::test::ReadGrid(out);
  // Cells are stored row by row from the top, so row 40 - 11 = 29 has its centre at y = 10.5.
  EXPECT_GT(g.cells[(40 - 11) * 40 + 17], 0.0);   // (17.5, 10.5): 7.5 from (10, 10)
  EXPECT_EQ(g.cells[(40 - 11) * 40 + 19], 0.0);   // (19.5, 10.5): 9.5 from it, 10.3 from (30, 20)
}

TEST_F(DensityTools, PointAndLineDensityRunOnFeatureClasses) {
  const std::string points = Path("p.shp"), lines = Path("l.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (55 55)", "POINT (57 52)"}, {1, 3});
  // The line runs the full width of the extent, so the circle of radius 20 around x = 55 cuts a
  // complete chord, free of end effects.
  gpzu::test::WriteFeatures(lines, wkbLineString, 32616, {"LINESTRING (0 50 , 100 50)"}, {2});
  const std::vector<std::string> env{"--env", "extent=0 0 100 100", "--env", "cellSize=10"};
  auto pd = Path("pd.tif"), ld = Path("ld.tif");
  std::vector<std::string> a{"in_point_features=" + points, "population_field=POP", "out_raster=" + pd,
                             "neighborhood=Rectangle 1 1 CELL"};
  a.insert(a.end(), env.begin(), env.end());
  auto run = gpzu::test::RunTool<GPZUPointDensity>(a);
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  auto g = gpzu::test::ReadGrid(pd);
  // Both points lie in the cell of columns 50..60, rows 50..60: 4 over 100.
  EXPECT_NEAR(g.cells[4 * 10 + 5], 0.04, 1e-7);
  // A neighbourhood of one cell must not spill into the row below, which covers y from 40 to 50.
  EXPECT_NEAR(g.cells[5 * 10 + 5], 0.0, 1e-12);

  std::vector<std::string> b{"in_polyline_features=" + lines, "population_field=POP", "out_raster=" + ld,
                             "search_radius=20"};
  b.insert(b.end(), env.begin(), env.end());
  run = gpzu::test::RunTool<GPZULineDensity>(b);
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  g = gpzu::test::ReadGrid(ld);
  // Row 4's centres are 5 from the line: a chord of 2 sqrt(400 - 25).
  EXPECT_NEAR(g.cells[4 * 10 + 5], 2 * 2 * std::sqrt(375.0) / (kPi * 400), 1e-6);
}

// One point and no extent give no grid to place the output on: the run
// fails and leaves nothing behind.
TEST_F(DensityTools, GeodesicKernelDensityWithoutAGridFailsAndLeavesNoOutput) {
  const std::string points = Path("g.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 4326, {"POINT (10 50)"});
  const std::string out = Path("g.tif");
  auto run = gpzu::test::RunTool<GPZUKernelDensity>(
      {"in_features=" + points, "population_field=NONE", "out_raster=" + out, "method=GEODESIC"});
  // This check does not stop the test, so the output file is looked for even if the run wrongly
  // succeeds.
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
