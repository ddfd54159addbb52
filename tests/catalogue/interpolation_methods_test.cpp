// The interpolation operator's surfaces against references of their own:
// sums over the points, exact functions the methods must reproduce, and
// the kriging system solved by numpy.
#include "platform/host/data/error.h"
#include "platform/host/rasterops/interpolation/interpolation.h"
#include "tests/catalogue/scattered_points.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using namespace quor::raster;
using gpzu::test::ScratchFolder;

constexpr double kPi = 3.14159265358979323846;

// left and top are the outer edges of the grid, not cell centres, and rows run downwards: with
// left 0, top 50 and cell 2, cell (0,0) has its centre at (1, 49).
DensityGrid Grid(int32_t cols, int32_t rows, double left, double top, double cell) {
  DensityGrid g;
  g.cols = cols, g.rows = rows, g.left = left, g.top = top, g.cell = cell;
  return g;
}

using gpzu::test::Scatter;

// Linear in x and y, so a method that carries a plane must give it back between the points as well
// as at them.
double Plane(double x, double y) { return 3 + 2 * x - 0.5 * y; }
// Not a polynomial, so a method cannot reproduce it by its trend alone; the tests use it where
// only the points or a separate reference fix the answer.
double Wavy(double x, double y) { return std::sin(x / 17) * 40 + std::cos(y / 23) * 25 + 0.1 * x; }

TEST(InterpolationIdw, MatchesTheWeightedSumOverThePointsInReach) {
  const auto pts = Scatter(60, 100, 7, Wavy);
  const DensityGrid g = Grid(20, 20, 0, 100, 5);
  // The radius reads variable, count, distance. A variable radius takes at most count nearest
  // points, within distance if that is above 0. A fixed one takes all points within distance, but
  // at least count: {false, 6, 8} with two points inside 8 goes on to the six nearest.
  struct Case {
    double power;
    SearchRadius radius;
  } cases[] = {
      {2, {false, 0, 30}}, {1, {false, 0, 25}}, {3.5, {true, 8, 0}}, {2, {true, 5, 12}}, {2, {false, 6, 8}},
  };
  for (const Case& c : cases) {
    const auto cells = InverseDistance(pts, g, c.power, c.radius, {});
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t col = 0; col < g.cols; ++col) {
        const double x = g.CenterX(col), y = g.CenterY(r);
        // The points in reach, by brute force.
        std::vector<std::pair<double, double>> byDistance;
        for (const auto& p : pts) byDistance.emplace_back(std::hypot(p.x - x, p.y - y), p.z);
        // Nearest first, so that the points in reach are always the first take entries and a count
        // is enough to describe them.
        std::sort(byDistance.begin(), byDistance.end());
        size_t take = 0;
        if (c.radius.variable) {
          for (const auto& [d, z] : byDistance)
            if (take < static_cast<size_t>(c.radius.count) && (c.radius.distance <= 0 || d <= c.radius.distance)) ++take;
        } else {
          for (const auto& [d, z] : byDistance)
            if (d <= c.radius.distance) ++take;
          // The minimum count can pull in points beyond the distance. It must not exceed the
          // number of points, since the sum below indexes the list up to take.
          take = std::max(take, static_cast<size_t>(c.radius.count));
        }
        double sw = 0, swz = 0;
        for (size_t i = 0; i < take; ++i) {
          // Needs a distance above 0: on a point itself the weight would be infinite and the
          // quotient not a number.
          const double w = 1 / std::pow(byDistance[i].first, c.power);
          sw += w, swz += w * byDistance[i].second;
        }
        const double cell = cells[static_cast<size_t>(r * g.cols + col)];
        // Only a variable radius with a distance, or a fixed one with count 0, can find nothing;
        // such a cell must hold NaN, not 0.
        if (take == 0) {
          EXPECT_TRUE(std::isnan(cell));
        } else {
          EXPECT_NEAR(cell, swz / sw, 1e-9 * std::max(1.0, std::fabs(swz / sw))) << c.power << " " << r << " " << col;
        }
      }
  }
}

TEST(InterpolationIdw, ABarrierHidesThePointsBehindIt) {
  // Two points either side of a wall at x = 5; the cells left of it see
  // only the left point.
  const std::vector<InterpPoint> pts = {{2, 5, 10}, {8, 5, 50}};
  // xy holds the ends as x, y, x, y. The wall runs from y = -1 to 11, past the grid's 0 to 10, so
  // no straight line from a cell to a point gets round its ends.
  DensityLine wall;
  wall.xy = {5, -1, 5, 11};
  const DensityGrid g = Grid(10, 10, 0, 10, 1);
  // Up to 12 points without a distance limit: both points are in reach of every cell, so only the
  // wall can take one away.
  const auto open = InverseDistance(pts, g, 2, {true, 12, 0}, {});
  const auto walled = InverseDistance(pts, g, 2, {true, 12, 0}, {wall});
  for (int32_t c = 0; c < 10; ++c) {
    // Row 4 has its centres at y = 5.5, and columns 4 and 5 at x = 4.5 and 5.5, either side of the
    // wall. With one point left, its weight cancels and the cell takes that point's z.
    EXPECT_DOUBLE_EQ(walled[static_cast<size_t>(4 * 10 + c)], c < 5 ? 10 : 50);
    EXPECT_GT(open[static_cast<size_t>(4 * 10 + c)], 10);
    EXPECT_LT(open[static_cast<size_t>(4 * 10 + c)], 50);
  }
}

TEST(InterpolationNaturalNeighbour, ReproducesALinearFunctionInsideTheHull) {
  const auto pts = Scatter(150, 100, 11, Plane);
  // 50 cells of 2.08 span -2 to 102. The first centre is at -0.96 and the last at 100.96, so the
  // outer ring lies outside the square while the inner 48 x 48 centres lie inside it.
  const DensityGrid g = Grid(50, 50, -2, 102, 2.08);
  const auto cells = NaturalNeighbour(pts, g);
  size_t valued = 0;
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c) {
      const double v = cells[static_cast<size_t>(r * g.cols + c)];
      const double x = g.CenterX(c), y = g.CenterY(r);
      if (x < 0 || y < 0 || x > 100 || y > 100) {
        EXPECT_TRUE(std::isnan(v)) << x << " " << y;  // beyond every point: outside the hull
        continue;
      }
      // A centre inside the square can still be outside the hull of the points. The count after
      // the loop keeps a surface made of NaN from passing: it asks for more than 2000 of the 2304
      // inner cells.
      if (std::isnan(v)) continue;
      ++valued;
      EXPECT_NEAR(v, Plane(x, y), 1e-8) << x << " " << y;
    }
  EXPECT_GT(valued, 2000u);  // the hull of 150 scattered points covers most of the square
}

TEST(InterpolationNaturalNeighbour, IsBoundedByTheNeighboursAndMeetsThePoints) {
  // A unit square with a centre point: the centre cell takes the centre z,
  // every other cell lies within the z range.
  const std::vector<InterpPoint> pts = {{0, 0, 1}, {4, 0, 2}, {0, 4, 3}, {4, 4, 4}, {2, 2, 10}};
  // The half-cell offset puts the centres on whole numbers 0 to 4, so the four corner points and
  // the middle point (2, 2) each fall exactly on a cell centre.
  const auto cells = NaturalNeighbour(pts, Grid(5, 5, -0.5, 4.5, 1));
  EXPECT_DOUBLE_EQ(cells[2 * 5 + 2], 10);
  for (double v : cells)
    if (!std::isnan(v)) {
      EXPECT_TRUE(v >= 1 && v <= 10) << v;
    }
  // Three entries but only two distinct places, which span no triangle and so no area to
  // interpolate over.
  EXPECT_THROW(NaturalNeighbour({{0, 0, 1}, {0, 0, 2}, {1, 1, 3}}, Grid(2, 2, 0, 2, 1)), OpError);
}

TEST(InterpolationTrend, RecoversAKnownPolynomial) {
  // Each function has a degree no higher than the order fitted to it, so a least-squares fit has
  // to return the function itself, with no residual beyond rounding.
  struct Case {
    int32_t order;
    double (*f)(double, double);
  } cases[] = {
      {1, [](double x, double y) { return 5 - 0.25 * x + 0.75 * y; }},
      {2, [](double x, double y) { return 1 + x * y / 50 - y * y / 80; }},
      {3, [](double x, double y) { return 2 + x * x * x / 1e4 - x * y * y / 2e4 + y / 3; }},
      {5, [](double x, double y) { return std::pow((x - 50) / 50, 5) - std::pow((y - 40) / 50, 4) * 3; }},
  };
  const DensityGrid g = Grid(10, 10, 0, 100, 10);
  for (const Case& c : cases) {
    const auto pts = Scatter(80, 100, 3 + static_cast<uint32_t>(c.order), c.f);
    double rms = -1;
    const auto cells = TrendSurface(pts, g, c.order, false, &rms);
    EXPECT_LT(rms, 1e-9) << c.order;
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t col = 0; col < g.cols; ++col)
        EXPECT_NEAR(cells[static_cast<size_t>(r * g.cols + col)], c.f(g.CenterX(col), g.CenterY(r)), 1e-7)
            << c.order;
  }
  // A plane cannot follow a parabola: the residual is its deviation.
  std::vector<InterpPoint> bowl;
  // Five points on y = 0 with z = 4, 1, 0, 1, 4. By symmetry the best plane is level along x at
  // their mean, 2, which leaves residuals 2, -1, -2, -1, 2.
  for (int x = -2; x <= 2; ++x) bowl.push_back({static_cast<double>(x), 0.0, static_cast<double>(x * x)});
  // Without a point off the line y = 0 the plane's slope in y would be undetermined. This one is
  // met exactly by that slope and adds no residual.
  bowl.push_back({0, 1, 0});
  double rms = 0;
  TrendSurface(bowl, g, 1, false, &rms);
  EXPECT_GT(rms, 0.5);
}

TEST(InterpolationTrend, RefusesWhatItCannotFit) {
  const auto pts = Scatter(10, 100, 5, Plane);
  const DensityGrid g = Grid(2, 2, 0, 2, 1);
  // Orders 13 and 0 are refused for the order itself, whatever the number of points.
  EXPECT_THROW(TrendSurface(pts, g, 13, false, nullptr), OpError);
  EXPECT_THROW(TrendSurface(pts, g, 0, false, nullptr), OpError);
  EXPECT_NO_THROW(TrendSurface(pts, g, 3, false, nullptr));  // 10 points, 10 terms
  // A polynomial of order n in x and y has (n + 1)(n + 2) / 2 terms: order 4 needs 15, more than
  // the 10 points can settle.
  EXPECT_THROW(TrendSurface(pts, g, 4, false, nullptr), OpError);
  EXPECT_THROW(TrendSurface(pts, g, 1, true, nullptr), OpError);  // z not 0 or 1
}

TEST(InterpolationTrend, LogisticGivesTheOddsOfTheSides) {
  // Ones east, zeros west, mixed in between: the probability rises to the
  // east and stays within 0 and 1; the fitted log-odds are a plane, so
  // the contour p = 0.5 runs north-south through the middle.
  std::vector<InterpPoint> pts;
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 400; ++i) {
    const double x = u(gen) * 100, y = u(gen) * 100;
    // The true probability is 0.5 at x = 50 and does not depend on y; each point then draws its 0
    // or 1 with that chance, so the two kinds overlap near the middle.
    const double p = 1 / (1 + std::exp(-(x - 50) / 8));
    pts.push_back({x, y, u(gen) < p ? 1.0 : 0.0});
  }
  // One row with centres at x = 5, 15, up to 95. Cells 4 and 5, at 45 and 55, lie evenly about 50.
  const DensityGrid g = Grid(10, 1, 0, 60, 10);
  const auto cells = TrendSurface(pts, g, 1, true, nullptr);
  for (size_t c = 1; c < cells.size(); ++c) EXPECT_GT(cells[c], cells[c - 1]);
  // The true values are about 0.004 at x = 5 and 0.996 at x = 95. At 45 and 55 they are about 0.35
  // and 0.65, which sum to 1; the wide tolerance there allows for the random draw.
  EXPECT_LT(cells[0], 0.05);
  EXPECT_GT(cells[9], 0.95);
  EXPECT_NEAR(cells[4] + cells[5], 1.0, 0.25);
}

TEST(InterpolationSpline, PassesThroughItsPointsAndReproducesAPlane) {
  // Points on cell centres of a 2-unit grid, z from a surface with curl.
  std::vector<InterpPoint> pts;
  std::mt19937 gen(4);
  std::uniform_int_distribution<int> cell(0, 24);
  for (int i = 0; i < 40; ++i) {
    const double x = cell(gen) * 2 + 1, y = cell(gen) * 2 + 1;
    // Two draws can hit the same cell. Coincident points would give the spline system identical
    // rows, so repeats are dropped and pts may end up shorter than 40.
    if (std::any_of(pts.begin(), pts.end(), [&](const auto& p) { return p.x == x && p.y == y; })) continue;
    // The factor 3 stretches the 50-unit square over about 150 units of Wavy, so the surface bends
    // noticeably between neighbouring points.
    pts.push_back({x, y, Wavy(x * 3, y * 3)});
  }
  const DensityGrid g = Grid(25, 25, 0, 50, 2);
  struct Case {
    bool tension;
    double weight;
    int32_t count;
  } cases[] = {{false, 0.1, 12}, {false, 0.0, 12}, {false, 5.0, 8}, {true, 0.1, 12}, {true, 2.0, 6}};
  for (const Case& c : cases) {
    const auto cells = SplineSurface(pts, g, c.tension, c.weight, c.count);
    for (const auto& p : pts) {
      // Inverts the cell centre formula: x = 1 is column 0 and y = 49 is row 0. It is exact
      // because the points were placed on odd whole coordinates.
      const auto col = static_cast<size_t>((p.x - 1) / 2), row = static_cast<size_t>((50 - p.y - 1) / 2);
      EXPECT_NEAR(cells[row * 25 + col], p.z, 1e-6 * std::max(1.0, std::fabs(p.z))) << c.tension << " " << c.weight;
    }
  }
  // The regularised spline carries a plane in its trend: a plane comes out
  // everywhere, between the points too.
  auto plane = pts;
  for (auto& p : plane) p.z = Plane(p.x, p.y);
  const auto cells = SplineSurface(plane, g, false, 0.1, 12);
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.cols; ++c)
      EXPECT_NEAR(cells[static_cast<size_t>(r * g.cols + c)], Plane(g.CenterX(c), g.CenterY(r)), 1e-6);
  // Weight 0 is refused with tension only; the regularised case with weight 0 above has to work. A
  // negative weight, or a count of 2, is refused for the regularised spline.
  EXPECT_THROW(SplineSurface(pts, g, true, 0.0, 12), OpError);
  EXPECT_THROW(SplineSurface(pts, g, false, -1.0, 12), OpError);
  EXPECT_THROW(SplineSurface(pts, g, false, 0.1, 2), OpError);
}

TEST(InterpolationKriging, SemivariogramModelsHaveTheirClosedForms) {
  // All cases share nugget 1, partial sill 4 and range 10. At h = 5, half the range, the spherical
  // model gives 1 + 4 * 0.6875 = 3.75. From the range on, the spherical, circular and linear
  // models stay at 5, the nugget plus the partial sill.
  struct Case {
    VariogramModel model;
    double h, expected;
  } cases[] = {
      {VariogramModel::Spherical, 5, 1 + 4 * (1.5 * 0.5 - 0.5 * 0.125)},
      {VariogramModel::Spherical, 20, 5},
      {VariogramModel::Circular, 5, 1 + 4 * (1 - 2 / kPi * std::acos(0.5) + 2 / kPi * 0.5 * std::sqrt(0.75))},
      {VariogramModel::Circular, 10, 5},
      {VariogramModel::Exponential, 5, 1 + 4 * (1 - std::exp(-1.5))},
      {VariogramModel::Gaussian, 5, 1 + 4 * (1 - std::exp(-0.75))},
      {VariogramModel::Linear, 5, 3},
      {VariogramModel::Linear, 50, 5},
      {VariogramModel::Gaussian, 0, 0},  // no nugget at the point itself
  };
  for (const Case& c : cases) {
    Semivariogram s;
    s.model = c.model, s.nugget = 1, s.partialSill = 4, s.range = 10;
    EXPECT_NEAR(s.Gamma(c.h), c.expected, 1e-12) << static_cast<int>(c.model) << " " << c.h;
  }
}

TEST(InterpolationKriging, PassesThroughItsPointsWithoutANugget) {
  std::vector<InterpPoint> pts;
  for (int i = 0; i < 30; ++i) {
    // Spreads 30 points over cell centres with no two alike. 7 has no common factor with 20, so
    // the first 20 columns differ; i and i + 20 share a column, but i / 20 moves the later one up
    // a cell: i = 0 gives (1, 1), i = 20 gives (1, 3).
    const double x = (i * 7 % 20) * 2 + 1, y = ((i * 3 + i / 20) % 20) * 2 + 1;
    pts.push_back({x, y, Wavy(x * 2, y * 2)});
  }
  const DensityGrid g = Grid(20, 20, 0, 40, 2);
  for (VariogramModel m : {VariogramModel::Spherical, VariogramModel::Circular, VariogramModel::Exponential,
                           VariogramModel::Gaussian, VariogramModel::Linear, VariogramModel::LinearDrift,
                           VariogramModel::QuadraticDrift}) {
    Semivariogram s;
    s.model = m, s.nugget = 0, s.partialSill = 100, s.range = 25;
    const auto k = Krige(pts, g, s, {true, 12, 0}, true);
    for (const auto& p : pts) {
      const auto cell = static_cast<size_t>((40 - p.y - 1) / 2) * 20 + static_cast<size_t>((p.x - 1) / 2);
      EXPECT_NEAR(k.prediction[cell], p.z, 1e-6 * std::max(1.0, std::fabs(p.z))) << static_cast<int>(m);
      // At a data point the right-hand side equals that point's column of the matrix, so the whole
      // weight falls on it and the variance is 0.
      EXPECT_NEAR(k.variance[cell], 0, 1e-6) << static_cast<int>(m);
    }
    // Covers the cells between the points too: rounding must not let a variance slip below 0.
    for (double v : k.variance) EXPECT_GE(v, 0);
  }
}

TEST(InterpolationKriging, FitKeepsWhatIsGivenAndFitsTheRest) {
  const auto pts = Scatter(120, 100, 21, Wavy);
  // With all four values given nothing is left to fit, so they must come back exactly, however
  // badly they suit the points.
  SemivariogramFit given;
  given.model = VariogramModel::Exponential, given.range = 30, given.partialSill = 50, given.nugget = 2;
  const Semivariogram s = FitSemivariogram(pts, given);
  EXPECT_EQ(s.range, 30);
  EXPECT_EQ(s.partialSill, 50);
  EXPECT_EQ(s.nugget, 2);
  // Range and partial sill stay unset here and are the two values the fit has to find; the nugget
  // of 0 counts as given.
  SemivariogramFit open;
  open.model = VariogramModel::Spherical;
  open.nugget = 0;
  const Semivariogram f = FitSemivariogram(pts, open);
  EXPECT_EQ(f.nugget, 0);
  EXPECT_GT(f.partialSill, 0);
  EXPECT_GT(f.range, 0);
  // The fitted model lies closer to the points' semivariogram at its
  // range than a model of twice the sill.
  double near = 0, far = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = i + 1; j < pts.size(); ++j) {
      const double h = std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
      // Half the squared difference in z is the pair's own semivariance, the raw value a model's
      // Gamma is meant to follow.
      const double g = 0.5 * (pts[i].z - pts[j].z) * (pts[i].z - pts[j].z);
      Semivariogram twice = f;
      twice.partialSill *= 2;
      // Sums the squared misfit of both models over the same pairs, those closer than the fitted
      // range. With the nugget at 0, twice the sill doubles Gamma at every distance.
      if (h < f.range) near += std::pow(f.Gamma(h) - g, 2), far += std::pow(twice.Gamma(h) - g, 2);
    }
  EXPECT_LT(near, far);
  // Every pair has semivariance 0, so there is no sill or range to be found.
  EXPECT_THROW(FitSemivariogram({{0, 0, 1}, {1, 1, 1}, {2, 0, 1}}, open), OpError);  // z does not vary
}

// The ordinary and universal kriging systems of every cell, solved by
// numpy from the points alone.
TEST(InterpolationKriging, MatchesTheKrigingSystemSolvedByNumpy) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  ScratchFolder dir("kriging-reference");
  const auto pts = Scatter(40, 100, 17, Wavy);
  const DensityGrid g = Grid(12, 9, 3, 97, 8);
  // Reads the model line, then the points, then the cells marked q. It borders the matrix of
  // semivariances with the drift terms and prints each cell's prediction and variance, the latter
  // including the multipliers. Drift coordinates are centred and scaled to about -1 to 1, which
  // steadies the solve without changing the result, as the terms span the same functions.
  const char* script = R"PY(
import sys, math
import numpy as np
lines = open(sys.argv[1]).read().split('\n')
model, nugget, sill, rng, drift = lines[0].split()
nugget, sill, rng, drift = float(nugget), float(sill), float(rng), int(drift)
pts = np.array([[float(v) for v in l.split()] for l in lines[1:] if l and l[0] != 'q'])
qs = [[float(v) for v in l.split()[1:]] for l in lines[1:] if l.startswith('q ')]
def g(h):
    if h <= 0: return 0.0
    t = h / rng
    if model == 'spherical': u = 1.5*t - 0.5*t**3 if t < 1 else 1.0
    elif model == 'circular': u = 1 - 2/math.pi*math.acos(t) + 2/math.pi*t*math.sqrt(1-t*t) if t < 1 else 1.0
    elif model == 'exponential': u = 1 - math.exp(-3*t)
    elif model == 'gaussian': u = 1 - math.exp(-3*t*t)
    else: u = min(t, 1.0)
    return nugget + sill*u
x0, x1 = pts[:,0].min(), pts[:,0].max(); y0, y1 = pts[:,1].min(), pts[:,1].max()
cx, cy, s = (x0+x1)/2, (y0+y1)/2, max((x1-x0)/2, (y1-y0)/2)
def f(x, y):
    u, v = (x-cx)/s, (y-cy)/s
    return [1.0] + [u, v, u*u, u*v, v*v][:drift]
n = len(pts); m = 1 + drift
A = np.zeros((n+m, n+m))
for i in range(n):
    for j in range(n): A[i,j] = g(math.hypot(pts[i,0]-pts[j,0], pts[i,1]-pts[j,1]))
    A[i,n:] = f(pts[i,0], pts[i,1]); A[n:,i] = A[i,n:]
for x, y in qs:
    b = np.array([g(math.hypot(x-p[0], y-p[1])) for p in pts] + f(x, y))
    w = np.linalg.solve(A, b)
    print('%.17g %.17g' % (w[:n] @ pts[:,2], w @ b))
)PY";
  std::ofstream(dir.path() / "krige.py") << script;
  struct Case {
    VariogramModel model;
    const char* name;
    // The number of drift terms beside the constant: 0 is ordinary kriging, 2 adds x and y, 5 adds
    // the three quadratic terms as well. Both drift models use the linear semivariogram.
    int drift;
  } cases[] = {{VariogramModel::Spherical, "spherical", 0},    {VariogramModel::Circular, "circular", 0},
               {VariogramModel::Exponential, "exponential", 0}, {VariogramModel::Gaussian, "gaussian", 0},
               {VariogramModel::Linear, "linear", 0},           {VariogramModel::LinearDrift, "linear", 2},
               {VariogramModel::QuadraticDrift, "linear", 5}};
  for (const Case& c : cases) {
    Semivariogram s;
    // A nugget above 0 also checks the jump at distance 0: the matrix diagonal has to be 0, not 3.
    s.model = c.model, s.nugget = 3, s.partialSill = 400, s.range = 45;
    std::ofstream in(dir.path() / "system.txt");
    // 17 significant digits bring a double back unchanged, so both sides solve for the same
    // coordinates.
    in.precision(17);
    in << c.name << " " << s.nugget << " " << s.partialSill << " " << s.range << " " << c.drift << "\n";
    for (const auto& p : pts) in << p.x << " " << p.y << " " << p.z << "\n";
    // Row by row, the order in which the grid's cells are stored, so that output line i belongs to
    // cell i.
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t col = 0; col < g.cols; ++col) in << "q " << g.CenterX(col) << " " << g.CenterY(r) << "\n";
    // Has to come before the run: the other process reads the file, and text still in the stream's
    // buffer would be missing from it.
    in.close();
    const auto run = gpzu::test::RunProgram("/usr/bin/python3",
                                            {(dir.path() / "krige.py").string(),
                                             (dir.path() / "system.txt").string()},
                                            {}, dir.path());
    ASSERT_EQ(run.exit, 0) << run.err;
    // Every point in the search: the same system as the reference.
    const auto k = Krige(pts, g, s, {true, static_cast<int32_t>(pts.size()), 0}, true);
    std::istringstream out(run.out);
    for (size_t i = 0; i < k.prediction.size(); ++i) {
      double z = 0, v = 0;
      // Output that ends early stops the test here, so the zeros above are never compared as if
      // they were results.
      ASSERT_TRUE(out >> z >> v) << c.name;
      EXPECT_NEAR(k.prediction[i], z, 1e-6) << c.name << " cell " << i;
      EXPECT_NEAR(k.variance[i], v, 1e-6) << c.name << " cell " << i;
    }
  }
}

}  // namespace
