#pragma once
// The textbook statistic of a list of values by its keyword (MEAN, SUM,
// MAXIMUM, MINIMUM, RANGE, STD (population), MEDIAN (the mean of the two
// middle values of an even count), VARIETY, MAJORITY, MINORITY; ties of the
// last two go to the smallest value); NaN for an empty list. A reference
// for neighbourhood tests, written from the definitions alone.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gpzu::test {

inline double ListStatistic(const std::string& s, std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = sum / v.size();
  if (s == "MEAN") return mean;
  if (s == "SUM") return sum;
  if (s == "MAXIMUM") return v.back();
  if (s == "MINIMUM") return v.front();
  if (s == "RANGE") return v.back() - v.front();
  if (s == "STD") {
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / v.size());
  }
  if (s == "MEDIAN") return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  if (s == "VARIETY") return static_cast<double>(std::set<double>(v.begin(), v.end()).size());
  std::map<double, int> counts;
  for (double x : v) ++counts[x];
  const bool least = s == "MINORITY";
  double best = NAN;
  int bestCount = 0;
  for (auto [x, c] : counts)
    if (bestCount == 0 || (least ? c < bestCount : c > bestCount)) best = x, bestCount = c;
  return best;  // MAJORITY or MINORITY
}

}  // namespace gpzu::test
