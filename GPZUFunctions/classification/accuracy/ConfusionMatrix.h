#pragma once
// The confusion matrix of accuracy points: counts of classified class (rows)
// by ground-truth class (columns), totals, user's and producer's accuracy,
// overall accuracy and kappa, in one (k + 3) x (k + 3) matrix.
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZuClassify {

// The distinct class values of both members in ascending order, -1 (not
// assessed) left out; values are truncated toward zero. False when a value
// has no 32-bit integer (the caller names the field).
bool CollectClassValues(const std::vector<AccuracyPointRecord>& records, std::vector<int32_t>* classValues);

struct ConfusionMatrix {
  int32_t k = 0;
  std::vector<double> cells;  // (k + 3)^2 in row order
  // Set when every counted point agrees and chance agreement is 1: kappa
  // (A - E) / (1 - E) is 0 / 0 and is written as 1, full agreement.
  bool kappaUndefined = false;
  double& at(int32_t row, int32_t column) { return cells[static_cast<size_t>(row) * (k + 3) + column]; }
  double at(int32_t row, int32_t column) const { return cells[static_cast<size_t>(row) * (k + 3) + column]; }
};

// The matrix table has a field per class and four more (its label, "Total",
// "U_Accuracy", "Kappa"): a dBASE table holds 2046 fields, a GeoPackage
// table 2000 columns with its row id. The matrix itself is held in memory,
// which bounds every format: at most this many classes (1 GiB of doubles).
inline constexpr int32_t kMostMatrixClasses = 11582;
// Empty when a matrix of k classes can be written to the output path; else
// why not, with the limit and a format that holds k classes.
std::wstring WhyMatrixDoesNotFit(size_t k, const std::wstring& output);

// The matrix of the records over the class values (two at least).
ConfusionMatrix ComputeMatrix(const std::vector<AccuracyPointRecord>& records, const std::vector<int32_t>& classValues);

}  // namespace ZuClassify
