// The default search radius of kernel density against the rule of thumb
// computed here from its definition: standard distance, median distance to
// the mean centre, and the count or weight sum.
#include "GPZUFunctions/catalogue/density/DefaultRadius.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using GPZUFunc::GeodesicDefaultRadius;
using GPZUFunc::PlanarDefaultRadius;
using XY = std::array<double, 2>;
using P3 = std::array<double, 3>;

const double kRoot = std::sqrt(1.0 / std::log(2.0));

double Rule(double sd, double median, double n) { return 0.9 * std::min(sd, kRoot * median) * std::pow(n, -0.2); }

TEST(DefaultRadius, PlanarFollowsTheRuleOfThumb) {
  struct Case {
    const char* name;
    std::vector<XY> xy;
    std::vector<double> w;
    double want;
  } cases[] = {
      {"one point", {{5, 5}}, {}, 0.0},
      // Centre (1, 0): distances 1, 1, 2; median 1; SD sqrt(6 / 3).
      {"three points", {{0, 0}, {2, 0}, {1, 0}, }, {}, 0.0},
      {"weights summing to zero count as none", {{0, 0}, {4, 0}}, {1, -1}, Rule(2.0, 2.0, 2)},
  };
  // Three points on a line: centre 1; distances 1, 1, 0; median (n-1)/2 = 1st sorted = 1.
  cases[1].want = Rule(std::sqrt(2.0 / 3.0), 1.0, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(PlanarDefaultRadius(c.xy, c.w), c.want, 1e-12);
  }
}

TEST(DefaultRadius, PlanarWeightedUsesTheWeightedCentreSpreadAndMedian) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> at(-50, 50), wt(0.5, 4);
  for (int n : {4, 5, 40}) {
    SCOPED_TRACE(n);
    std::vector<XY> xy(n);
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) xy[i] = {at(gen), at(gen)}, w[i] = wt(gen);
    double W = 0, mx = 0, my = 0;
    for (int i = 0; i < n; ++i) W += w[i], mx += w[i] * xy[i][0], my += w[i] * xy[i][1];
    mx /= W, my /= W;
    double var = 0;
    std::vector<std::pair<double, double>> dw;
    for (int i = 0; i < n; ++i) {
      const double d = std::hypot(xy[i][0] - mx, xy[i][1] - my);
      var += w[i] * d * d;
      dw.push_back({d, w[i]});
    }
    // The weighted median: the smallest distance whose cumulative weight reaches half.
    std::sort(dw.begin(), dw.end());
    double below = 0, median = 0;
    for (auto& [d, ww] : dw) {
      below += ww;
      median = d;
      if (below >= W / 2) break;
    }
    EXPECT_NEAR(PlanarDefaultRadius(xy, w), Rule(std::sqrt(var / W), median, W), 1e-9);

    // Unweighted: the lower middle distance.
    std::vector<double> d;
    double v = 0, ux = 0, uy = 0;
    for (auto& p : xy) ux += p[0] / n, uy += p[1] / n;
    for (auto& p : xy) d.push_back(std::hypot(p[0] - ux, p[1] - uy)), v += d.back() * d.back();
    std::sort(d.begin(), d.end());
    EXPECT_NEAR(PlanarDefaultRadius(xy, {}), Rule(std::sqrt(v / n), d[(n - 1) / 2], n), 1e-9);
  }
}

// Great-circle distance by the haversine formula, independent of the chord.
double Haversine(double lat1, double lon1, double lat2, double lon2, double R) {
  const double a = std::pow(std::sin((lat2 - lat1) / 2), 2) +
                   std::cos(lat1) * std::cos(lat2) * std::pow(std::sin((lon2 - lon1) / 2), 2);
  return 2 * R * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

struct Sample {
  std::vector<P3> unit;
  std::vector<double> lat, lon;
};
Sample Clustered(int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> lat(0.8, 0.05), lon(0.2, 0.08);
  Sample s;
  for (int i = 0; i < n; ++i) {
    const double a = lat(gen), b = lon(gen);
    s.lat.push_back(a), s.lon.push_back(b);
    s.unit.push_back({std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)});
  }
  return s;
}

// The rule with the exact standard distance over all pairs.
double ExactGeodesicRule(const Sample& s, double R) {
  const size_t n = s.unit.size();
  P3 c{0, 0, 0};
  for (auto& u : s.unit)
    for (int k = 0; k < 3; ++k) c[k] += u[k];
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double clat = std::asin(c[2] / len), clon = std::atan2(c[1], c[0]);
  std::vector<double> d;
  for (size_t i = 0; i < n; ++i) d.push_back(Haversine(s.lat[i], s.lon[i], clat, clon, R));
  double A = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) A += std::pow(Haversine(s.lat[i], s.lon[i], s.lat[j], s.lon[j], R), 2);
  std::sort(d.begin(), d.end());
  return Rule(std::sqrt(A / (double(n) * n)), d[(n - 1) / 2], double(n));
}

TEST(DefaultRadius, GeodesicIsExactBelow1500PointsAndSamplesRepeatablyFrom1500) {
  const double R = 6371008.8;
  const Sample below = Clustered(1499, 5);
  EXPECT_NEAR(GeodesicDefaultRadius(below.unit, {}, R), ExactGeodesicRule(below, R),
              1e-9 * ExactGeodesicRule(below, R));

  const Sample from = Clustered(1500, 5);
  const double sampled = GeodesicDefaultRadius(from.unit, {}, R);
  EXPECT_EQ(sampled, GeodesicDefaultRadius(from.unit, {}, R));
  // Sampled pairs estimate the exact spread closely, but not to the last digit.
  const double exact = ExactGeodesicRule(from, R);
  EXPECT_NEAR(sampled, exact, 0.01 * exact);
  EXPECT_NE(sampled, exact);
}

TEST(DefaultRadius, TheSamplingGeneratorGivesFifteenBitValues) {
  GPZUFunc::Rand15 gen(100);
  uint32_t top = 0;
  for (int i = 0; i < 100000; ++i) top = std::max(top, gen());
  EXPECT_EQ(top, 32767u);
  GPZUFunc::Rand15 a(100), b(100);
  EXPECT_EQ(a.Next30(), b.Next30());
  EXPECT_LT(a.Next30(), 1u << 30);
}

}  // namespace
