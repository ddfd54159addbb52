#include "GPZUFunctions/classification/accuracy/ConfusionMatrix.h"

#include <algorithm>
#include <cmath>

namespace ZuClassify {

namespace {

bool ClassOf(double value, int32_t* out) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

int32_t IndexOf(const std::vector<int32_t>& classValues, double value) {
  int32_t v = 0;
  if (!ClassOf(value, &v) || v == -1) return -1;
  auto it = std::lower_bound(classValues.begin(), classValues.end(), v);
  return it != classValues.end() && *it == v ? static_cast<int32_t>(it - classValues.begin()) : -1;
}

}  // namespace

bool CollectClassValues(const std::vector<AccuracyPointRecord>& records, std::vector<int32_t>* classValues) {
  classValues->clear();
  for (const AccuracyPointRecord& r : records) {
    for (double value : {r.GroundTruth, r.Classified}) {
      int32_t v = 0;
      if (!ClassOf(value, &v)) return false;
      if (v != -1) classValues->push_back(v);
    }
  }
  std::sort(classValues->begin(), classValues->end());
  classValues->erase(std::unique(classValues->begin(), classValues->end()), classValues->end());
  return true;
}

ConfusionMatrix ComputeMatrix(const std::vector<AccuracyPointRecord>& records, const std::vector<int32_t>& classValues) {
  ConfusionMatrix m;
  const int32_t k = m.k = static_cast<int32_t>(classValues.size());
  m.cells.assign(static_cast<size_t>(k + 3) * (k + 3), 0.0);
  for (const AccuracyPointRecord& r : records) {
    const int32_t c = IndexOf(classValues, r.Classified), g = IndexOf(classValues, r.GroundTruth);
    if (c >= 0 && g >= 0) m.at(c, g) += 1.0;
  }
  for (int32_t i = 0; i < k; ++i) {
    double t = 0;
    for (int32_t j = 0; j < k; ++j) t += m.at(i, j);
    m.at(i, k) = t;
    m.at(i, k + 1) = t > 0 ? 1 - (t - m.at(i, i)) / t : 0.0;
  }
  for (int32_t j = 0; j < k; ++j) {
    double t = 0;
    for (int32_t i = 0; i < k; ++i) t += m.at(i, j);
    m.at(k, j) = t;
    m.at(k + 1, j) = t > 0 ? 1 - (t - m.at(j, j)) / t : 0.0;
  }
  double n = 0, d = 0;
  for (int32_t i = 0; i < k; ++i) n += m.at(i, k), d += m.at(i, i);
  m.at(k, k) = n;
  if (!(n > 0)) return m;
  const double a = d / n;
  m.at(k + 1, k + 1) = a;
  double e = 0;
  for (int32_t i = 0; i < k; ++i) e += m.at(i, k) * m.at(k, i);
  e /= n * n;
  if (1 - e == 0) {
    m.kappaUndefined = true;
    m.at(k + 2, k + 2) = 1.0;
  } else {
    m.at(k + 2, k + 2) = (a - e) / (1 - e);
  }
  return m;
}

}  // namespace ZuClassify
