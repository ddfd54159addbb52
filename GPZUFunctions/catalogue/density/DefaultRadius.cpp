/*
 * Derives a kernel search radius from how far points spread about their mean centre. The planar
 * and the geodesic function each fill a Spread with distances, weights and a standard distance,
 * and Radius turns that into the final value. They differ in the centre and in the standard
 * distance, which the geodesic one builds from pairs of points. No points give 0.
 */
#include "GPZUFunctions/catalogue/density/DefaultRadius.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace GPZUFunc {

namespace {

struct Spread {
  std::vector<double> distance;  // to the mean centre
  // Null means unweighted: each point counts as 1 and N is the number of points.
  const std::vector<double>* weights = nullptr;
  double sumW = 0;
  double sd = 0;
};

double Weighted(const std::vector<double>& w) {
  return w.empty() ? 0.0 : std::accumulate(w.begin(), w.end(), 0.0);
}

// The median distance, then the rule of thumb.
double Radius(const Spread& s) {
  const size_t n = s.distance.size();
  if (n == 0) return 0.0;
  double median = 0;
  if (!s.weights) {
    std::vector<double> d = s.distance;
    std::sort(d.begin(), d.end());
    // The lower of the two middle values for an even count: with four distances, index 1.
    median = d[(n - 1) / 2];
  } else {
    std::vector<std::pair<double, double>> dw(n);
    for (size_t i = 0; i < n; ++i) dw[i] = {s.distance[i], (*s.weights)[i]};
    std::sort(dw.begin(), dw.end());
    // Weight still beyond point k; the walk stops once it is at most half the sum. Weights 1, 1, 4
    // in order of distance leave 5, 4, then 0 of 6, so the third distance is the median.
    double rem = s.sumW - dw[0].second;
    size_t k = 0;
    while (rem > s.sumW / 2 && k < n - 1) rem -= dw[++k].second;
    median = dw[k].first;
  }
  const double N = s.weights ? s.sumW : static_cast<double>(n);
  const double m = std::sqrt(1.0 / std::log(2.0)) * median;
  // With sd 10, median 10 and N 100, m is 12.01, the smaller spread is 10 and the radius is 0.9 *
  // 10 * 0.398 = 3.58.
  return 0.9 * std::min(s.sd, m) * std::pow(N, -0.2);
}

}  // namespace

double PlanarDefaultRadius(const std::vector<std::array<double, 2>>& xy, const std::vector<double>& weights) {
  const size_t n = xy.size();
  if (n == 0) return 0.0;
  Spread s;
  s.sumW = Weighted(weights);
  // A weight list of another length than the points is ignored as a whole.
  if (weights.size() == n && s.sumW != 0.0) s.weights = &weights;
  const double W = s.weights ? s.sumW : static_cast<double>(n);
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = s.weights ? weights[i] : 1.0;
    mx += w * xy[i][0], my += w * xy[i][1];
  }
  mx /= W, my /= W;
  double sx = 0, sy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = s.weights ? weights[i] : 1.0;
    const double dx = xy[i][0] - mx, dy = xy[i][1] - my;
    s.distance.push_back(std::hypot(dx, dy));
    sx += w * dx * dx, sy += w * dy * dy;
  }
  s.sd = std::sqrt(sx / W + sy / W);
  return Radius(s);
}

double GeodesicDefaultRadius(const std::vector<std::array<double, 3>>& unit, const std::vector<double>& weights,
                             double R) {
  const size_t n = unit.size();
  if (n == 0) return 0.0;
  Spread s;
  s.sumW = Weighted(weights);
  if (weights.size() == n && s.sumW != 0.0) s.weights = &weights;
  auto w = [&](size_t i) { return s.weights ? weights[i] : 1.0; };
  auto chord = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  };
  auto arc = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return 2.0 * std::asin(std::min(1.0, chord(a, b) / 2.0)) * R;
  };
  // The centre is the weighted sum of the unit vectors, brought back to length 1 so that it lies
  // on the sphere.
  std::array<double, 3> c{0, 0, 0};
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += w(i) * unit[i][k];
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // Points spread evenly round the sphere have no centre: any point serves.
  if (len > 0)
    for (double& v : c) v /= len;
  else
    c = unit[0];
  for (size_t i = 0; i < n; ++i) s.distance.push_back(arc(unit[i], c));

  double A = 0;
  if (n < static_cast<size_t>(kExactPairsBelow)) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        const double d = arc(unit[i], unit[j]);
        A += (s.weights ? (w(i) + w(j)) / 2.0 : 1.0) * d * d;
      }
    // The sum of squared distances over pairs, divided by n squared, is the variance on a plane:
    // points at 0 and 2 give 4 / 4 = 1, as measured from their mean. Weights of 1 make both forms
    // equal.
    const double nn = static_cast<double>(n);
    s.sd = std::sqrt(s.weights ? A / (nn * s.sumW) : A / (nn * nn));
  } else {
    // Pairs drawn by position in the records sorted by distance and weight.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting makes the drawn pairs depend on distance and weight instead of the order in which
    // the points arrive.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return s.distance[a] != s.distance[b] ? s.distance[a] < s.distance[b] : w(a) < w(b);
    });
    Rand15 gen(100);
    for (int32_t k = 0; k < kSampledPairs; ++k) {
      const size_t a = order[gen.Next30() % n];
      const size_t b = order[gen.Next30() % n];
      const double d = arc(unit[a], unit[b]);
      A += (s.weights ? (w(a) + w(b)) / 2.0 : 1.0) * d * d;
    }
    const double pairs = static_cast<double>(kSampledPairs);
    // The mean squared distance of randomly drawn pairs is twice the variance, hence the half. The
    // weighted form also divides by the mean weight.
    s.sd = std::sqrt(s.weights ? A / 2.0 / ((s.sumW / static_cast<double>(n)) * pairs) : A / 2.0 / pairs);
  }
  return Radius(s);
}

}  // namespace GPZUFunc
