#pragma once
// The rescale-by-function statement: "output = expression", where the
// expression maps each input cell through F, holds F at its value at the
// thresholds where the user gave no replacement (clamps), stretches F
// linearly from [FMin, FMax] onto [from-scale, to-scale], and replaces cells
// beyond the thresholds by a number or NoData where asked. Only text and a
// few numbers are handled here; the engine computes the cells.
#include "GPZUFunctions/mapalgebra/RescaleFunctions.h"

#include "platform/basalt/string.h"
#include "platform/com/types.h"

#include <cfloat>
#include <cstdint>
#include <functional>

namespace GPZUFunc {

// The function, parameters and thresholds as the transformation-function
// value holds them. A threshold or replacement that follows its default
// (is empty) is not given.
struct RescaleSettings {
  int32_t type = 0;
  double p1 = 0.0, p2 = 0.0, p3 = 0.0;
  bool hasLowerThreshold = false;
  bool hasUpperThreshold = false;
  double lowerThreshold = 0.0;
  double upperThreshold = 0.0;
  // A replacement is given as a number, or as anything else (NoData).
  bool hasValueBelow = false;
  bool valueBelowIsNumber = false;
  double valueBelow = 0.0;
  bool hasValueAbove = false;
  bool valueAboveIsNumber = false;
  double valueAbove = 0.0;
};

// The input's statistics; a value the statistics do not give keeps its
// initial value.
struct RescaleStatistics {
  double min = -DBL_MAX;
  double max = DBL_MAX;
  double mean = 100.0;
  double stdDev = 50.0;
};

// The bound Q of the unbounded functions for the effective ends and the
// scale values; the transformation-function value supplies it.
using RescaleBoundFn = std::function<double(double low, double high, double fromScale, double toScale)>;

struct RescaleRequest {
  String input;   // X: the input's reference text in the engine
  String output;  // the output's reference text
  RescaleSettings function;
  RescaleStatistics statistics;
  double fromScale = 1.0;
  double toScale = 10.0;
  RescaleBoundFn bound;  // null: no finite bound (DBL_MAX)
  bool log = false;      // also keep the unscaled expression of the log
};

struct RescaleResult {
  String statement;   // "output = expression"
  String expression;
  // F(X) with the clamps and replacements but without the scaling (the
  // bare function text when the log is off).
  String unscaled;
  double fMin = 0.0;
  double fMax = 1.0;
  double ratio = 0.0;  // the scaling ratio applied, 0.0 when none
  bool scaled = false;
};

// Builds the statement. E_FAIL for a type code without a function;
// E_INVALIDARG for a linear function whose minimum equals its maximum.
HRESULT BuildRescaleStatement(const RescaleRequest& request, RescaleResult* result);

// ---- log texts

// The log's account of the scaling: the range and ratio lines, then the
// scaling formula or the note that there is none.
String FormatRescaleScalingText(double fromScale, const RescaleResult& result);

// The function line of the log: keyword, parameters and thresholds with the
// defaults filled in ("#" for a replacement not given).
String DescribeRescaleDefaults(const RescaleSettings& settings, double min, double max);

String FormatRescaleLogHeader(const String& inputName, const String& outputPath, const String& display,
                              const String& defaults, double fromScale, double toScale);

}  // namespace GPZUFunc
