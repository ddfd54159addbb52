#pragma once
// The function step of rescale by function: the text of F(X) for the chosen
// transformation function, and F's analysis over the effective input range
// [low, high] (FMin and FMax, the anchors of the linear scaling; F at the
// clamp thresholds; whether scaling applies at all). Only the window ends,
// the statistics and the thresholds are looked at; the engine computes the
// cells from the text.
//
// The unbounded functions (exponential, logarithm, power) keep their values
// within a magnitude limit LIM = min(|B|, 0.25 |to - from| |B|), B being the
// bound the transformation-function value supplies: end values beyond it
// become LIM, and the clamp thresholds move to where F reaches it, so the
// scaling is computed from finite anchors. Power with a negative exponent
// has a pole at the shift, which the text guards.
#include "platform/basalt/string.h"
#include "platform/com/types.h"

#include <cstdint>

namespace GPZUFunc {

enum RescaleFunctionType : int32_t {
  rfGaussian = 1,
  rfSmall = 2,
  rfLarge = 3,
  rfNear = 4,
  rfMSSmall = 5,
  rfMSLarge = 6,
  rfLinear = 7,
  rfSymmetricLinear = 8,
  rfExponential = 9,
  rfLogarithm = 10,
  rfPower = 11,
  rfLogisticGrowth = 12,
  rfLogisticDecay = 13,
  // Reserved by the transformation-function value; there is no formula to
  // write for it.
  rfReserved = 21,
};

// Half the largest finite single-precision value: the bound of the
// logarithm's upper end.
inline constexpr double kRescaleLogUpperBound = 1.7014117331926443e+38;

// One run of the step. The builder fills the inputs and the flags; the step
// writes the results and may move LT, CLT, CUT and the flags.
struct RescaleFunctionStep {
  // ---- inputs
  String x;                 // the input's reference text
  int32_t type = 0;
  double p1 = 0.0, p2 = 0.0, p3 = 0.0;
  double min = 0.0, max = 0.0, mean = 0.0, stdDev = 0.0;
  double low = 0.0, high = 0.0;          // L and H, the effective ends
  double fromScale = 0.0, toScale = 0.0;
  double bound = 0.0;                    // Q, a positive magnitude

  // ---- in and out
  double lowerThreshold = 0.0;           // LT, used by the NoData replacement
  double upperThreshold = 0.0;           // UT
  double clampLow = 0.0;                 // CLT
  double clampHigh = 0.0;                // CUT
  bool lowerClamp = false;
  bool upperClamp = false;
  bool belowNoData = false;              // cells below LT become NoData
  bool inclusiveNoData = true;           // ... at or below (true) or below

  // ---- results
  String text;                           // F(X)
  double fMin = 0.0;
  double fMax = 1.0;
  double lowClampValue = 0.0;            // F(CLT)
  double highClampValue = 0.0;           // F(CUT)
  bool scaling = true;
};

// Runs the step of `step.type`. E_FAIL for a type code without a function
// (0, 14 to 20, 21 and above): no text is written. E_INVALIDARG for a
// linear or symmetric linear function whose minimum equals its maximum,
// which has no ramp to divide by.
HRESULT RunRescaleFunctionStep(RescaleFunctionStep& step);

// Keeps a value within M = min(|base|, 0.25 span |base|), judged on its
// single-precision value. On the negative side a finite value of 0 or more
// is left alone; any finite value within M is left alone; anything else
// becomes -M (negative side) or M, and the answer is true.
bool ClampToLimit(double& value, bool negativeSide, double base, double span);

// The keyword of a transformation type code ("GAUSSIAN" ... "LOGISTICDECAY"),
// empty for a code without one.
const wchar_t* RescaleFunctionKeyword(int32_t type);

}  // namespace GPZUFunc
