#include "GPZUFunctions/classification/accuracy/ConfusionMatrix.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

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

// The table formats of the one writer that limit their fields.
struct FieldLimit {
  const wchar_t* format;
  int32_t classes;  // the most classes its fields hold
  const wchar_t* fields;
};
constexpr FieldLimit kDbase = {L"a dBASE table", 2042, L"2046 fields"};
constexpr FieldLimit kPackage = {L"a GeoPackage table", 1995, L"2000 columns (its row id among them)"};

// The field limit of the format the output's name says; none for formats
// (CSV and others) without one.
const FieldLimit* FieldLimitOf(const std::wstring& output) {
  std::wstring name = output;
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  const size_t slash = name.find_last_of(L"/\\");
  const std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
  const size_t dot = file.rfind(L'.');
  const std::wstring extension = dot == std::wstring::npos ? L"" : file.substr(dot);
  if (name.find(L".gpkg/") != std::wstring::npos || extension == L".gpkg" || extension == L".sqlite") return &kPackage;
  if (extension.empty() || extension == L".dbf" || extension == L".shp") return &kDbase;
  return nullptr;
}

}  // namespace

std::wstring WhyMatrixDoesNotFit(size_t k, const std::wstring& output) {
  const std::wstring classes = L"The confusion matrix of " + std::to_wstring(k) + L" classes ";
  if (k > static_cast<size_t>(kMostMatrixClasses))
    return classes + L"is too large: it is held in memory as " + std::to_wstring(k + 3) + L" x " +
           std::to_wstring(k + 3) + L" numbers, and at most " + std::to_wstring(kMostMatrixClasses) +
           L" classes can be computed.";
  const FieldLimit* limit = FieldLimitOf(output);
  if (!limit || k <= static_cast<size_t>(limit->classes)) return {};
  const std::wstring holds = k <= static_cast<size_t>(kDbase.classes) ? L"a dBASE table (.dbf) or a CSV table (.csv)"
                                                                      : L"a CSV table (.csv)";
  return classes + L"cannot be written to '" + output + L"': " + limit->format + L" holds at most " + limit->fields +
         L", a field per class and four more, so " + std::to_wstring(limit->classes) + L" classes; " + holds +
         L" holds them.";
}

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
