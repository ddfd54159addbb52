/*
 * Composes the map algebra text of a rescale from the inside out: F's own text, the clamps at the
 * thresholds, the linear scaling, and last the replacements for cells beyond the thresholds. The
 * function step supplies F's text and end values and may change thresholds and flags, so its
 * answer, not the request alone, steers the later layers. A second text without the scaling is
 * built alongside for the log, and the formatting functions turn result and settings into log
 * lines.
 */
#include "GPZUFunctions/mapalgebra/RescaleStatement.h"

#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"

#include <cmath>

namespace GPZUFunc {

namespace {

// The single-precision epsilon, 2^-23.
constexpr float kSingleEpsilon = 1.1920928955078125e-07f;
constexpr double kSingleEpsilonD = 1.1920928955078125e-07;

String Num(double v) { return StatementNumber(v); }
// Scale and replacement values are output values, always floating point.
String Value(double v) { return StatementFloat(v); }

// What cells beyond a threshold become: kNone leaves them to the clamp or to F itself, the other
// two wrap the expression in a Con or a SetNull.
enum ValueKind { kNone, kNumber, kNoData };

// FMin as the single-precision output can hold it, never above the true
// value: a value that rounds up takes one epsilon off, and where that is
// lost in the magnitude the next float below.
double AdjustMin(double fmin) {
  // 0.1 becomes 0.1000000015 as a float, which is above it, so about 0.09999988 is returned; 0.5
  // is exact and passes unchanged. A minimum above the true one would let F(X) - FMin turn
  // slightly negative at the low end.
  float f = static_cast<float>(fmin);
  if (static_cast<double>(f) > fmin) {
    // At 16777219 the float is 16777220 and taking off the epsilon changes nothing, so the loop
    // steps down to 16777218.
    f = f - kSingleEpsilon;
    while (static_cast<double>(f) > fmin) f = std::nextafter(f, -INFINITY);
  }
  return static_cast<double>(f);
}

// With FMin 0 (or negligible beside FMax) FMax is taken an epsilon lower,
// unless that would bring it to or below FMin and turn the scale over.
double AdjustMax(double fmin, double fmax) {
  // FMin 0 and FMax 1 give 0.99999988. FMin 0 and FMax 1e-8 keep 1e-8, since the lowered value
  // would be negative.
  if (fmax - fmin == fmax) {
    const double lowered = fmax - kSingleEpsilonD;
    if (lowered > fmin) return lowered;
  }
  return fmax;
}

}  // namespace

// The result is written only on success; a failure returns before it is touched. Each formatting
// step takes the previous text as its inner operand, so the order of the blocks decides what gets
// scaled and what does not.
HRESULT BuildRescaleStatement(const RescaleRequest& rq, RescaleResult* result) {
  if (!result) return E_POINTER;
  const RescaleSettings& fn = rq.function;
  const RescaleStatistics& st = rq.statistics;
  const String& x = rq.input;

  RescaleFunctionStep s;
  s.x = x;
  s.type = fn.type;
  s.p1 = fn.p1;
  s.p2 = fn.p2;
  s.p3 = fn.p3;
  s.min = st.min;
  s.max = st.max;
  s.mean = st.mean;
  s.stdDev = st.stdDev;
  s.fromScale = rq.fromScale;
  s.toScale = rq.toScale;
  s.lowerThreshold = fn.lowerThreshold;
  s.upperThreshold = fn.upperThreshold;
  s.clampLow = fn.lowerThreshold;
  s.clampHigh = fn.upperThreshold;
  s.low = fn.hasLowerThreshold ? fn.lowerThreshold : st.min;
  s.high = fn.hasUpperThreshold ? fn.upperThreshold : st.max;

  // Replacements count only with their threshold.
  ValueKind below = kNone, above = kNone;
  if (fn.hasLowerThreshold && fn.hasValueBelow) below = fn.valueBelowIsNumber ? kNumber : kNoData;
  if (fn.hasUpperThreshold && fn.hasValueAbove) above = fn.valueAboveIsNumber ? kNumber : kNoData;
  // A clamp is needed only where the threshold cuts into the data: with a minimum of 0, a lower
  // threshold of 5 clamps and one of -5 does not.
  s.lowerClamp = fn.hasLowerThreshold && !fn.hasValueBelow && fn.lowerThreshold > st.min;
  s.upperClamp = fn.hasUpperThreshold && !fn.hasValueAbove && st.max > fn.upperThreshold;
  s.belowNoData = below == kNoData;

  // Without a bound function, Q is the largest finite single-precision value.
  s.bound = rq.bound ? rq.bound(s.low, s.high, rq.fromScale, rq.toScale) : static_cast<double>(FLT_MAX);

  const HRESULT hr = RunRescaleFunctionStep(s);
  if (FAILED(hr)) return hr;
  // A constant F has no range to stretch and would divide by zero below; it goes out without
  // scaling and without clamps.
  if (s.fMin == s.fMax) s.scaling = false;
  // The step may have asked for NoData on its own; that overrides a number or a missing
  // replacement.
  if (s.belowNoData) below = kNoData;

  String expr = s.text;
  String unscaled = s.text;
  double fmin = s.fMin, fmax = s.fMax, ratio = 0.0;
  bool scaled = false;

  if (s.scaling) {
    // Clamp values are values of F and are scaled with it.
    if (s.upperClamp) {
      String t;
      t.Format(L"Con(%s > %s , %s, %s)", x, Num(s.clampHigh), Num(s.highClampValue), expr);
      expr = t;
    }
    if (s.lowerClamp) {
      String t;
      t.Format(L"Con(%s < %s , %s, %s)", x, Num(s.clampLow), Num(s.lowClampValue), expr);
      expr = t;
    }
    // Taken after the clamps and before the scaling, so the log's F(X) shows the held values but
    // not the ratio.
    if (rq.log) unscaled = expr;

    // FMin is settled first because AdjustMax must compare against the value that is actually
    // subtracted.
    fmin = AdjustMin(fmin);
    fmax = AdjustMax(fmin, fmax);
    // A scale of 1 to 10 over FMin 0 and FMax 0.99999988 gives about 9.000001. A to-scale below
    // the from-scale makes the ratio negative and reverses the output.
    const double r = (rq.toScale - rq.fromScale) / (fmax - fmin);
    const String ratioText = Num(r);
    // A ratio of 0, or one whose text prints as 0, would flatten the scaled cells to the
    // from-scale. The clamped F is kept instead, and the result reports ratio 0 and scaled false.
    if (r != 0.0 && !(ratioText == L"0")) {
      ratio = r;
      scaled = true;
      const bool unit = r == 1.0 || ratioText == L"1";
      String t;
      if (rq.fromScale == 0.0) {
        if (unit)
          t.Format(L"(%s - %s)", expr, Num(fmin));
        else
          t.Format(L"(%s - %s) * %s", expr, Num(fmin), ratioText);
      } else {
        if (unit)
          t.Format(L"%s + (%s - %s)", Value(rq.fromScale), expr, Num(fmin));
        else
          t.Format(L"%s + (%s - %s) * %s", Value(rq.fromScale), expr, Num(fmin), ratioText);
      }
      expr = t;
    }
  }

  // Replacement values are output values: they wrap the scaled text.
  auto wrap = [&](auto&& form) {
    expr = form(expr);
    if (rq.log) unscaled = form(unscaled);
  };
  // The upper replacement goes in first, which leaves the lower test outermost: if the thresholds
  // cross and a cell meets both conditions, the lower one wins.
  if (above == kNoData)
    wrap([&](const String& t) {
      String w;
      w.Format(L"SetNull(%s > %s , %s)", x, Num(s.upperThreshold), t);
      return w;
    });
  else if (above == kNumber)
    wrap([&](const String& t) {
      String w;
      w.Format(L"Con(%s > %s , %s, %s)", x, Num(s.upperThreshold), Value(fn.valueAbove), t);
      return w;
    });
  if (below == kNoData)
    wrap([&](const String& t) {
      String w;
      // The flag decides about a cell equal to the threshold; the upper side's strict comparison
      // keeps such a cell.
      w.Format(s.inclusiveNoData ? L"SetNull(%s <= %s , %s)" : L"SetNull(%s < %s , %s)", x,
               Num(s.lowerThreshold), t);
      return w;
    });
  else if (below == kNumber)
    wrap([&](const String& t) {
      String w;
      w.Format(L"Con(%s < %s , %s, %s)", x, Num(s.lowerThreshold), Value(fn.valueBelow), t);
      return w;
    });

  result->statement.Format(L"%s = %s", rq.output, expr);
  result->expression = expr;
  result->unscaled = unscaled;
  // These are the ends after adjustment, the same numbers that stand in a scaled expression.
  result->fMin = fmin;
  result->fMax = fmax;
  result->ratio = ratio;
  result->scaled = scaled;
  return S_OK;
}

// Both forms end in a newline, which FormatRescaleLogText relies on when it puts its next heading
// straight after.
String FormatRescaleScalingText(double fromScale, const RescaleResult& r) {
  String range, ratio, text;
  range.Format(L"Minimum of F(X) FMin = %15.8g     Maximum of F(X) FMax = %15.8g", r.fMin, r.fMax);
  ratio.Format(L"Ratio of linear scaling [(FromScale-ToScale)/(FMax-FMin)] = %15.8g", r.ratio);
  if (r.ratio != 0.0)
    text.Format(L"%s\n%s\nExpression of linear scaling (FromScale+(F(X)-FMin)*Ratio):\n  %7.2lf + (F(X) - %15.8g) * "
                L"%15.8g)\n",
                range, ratio, fromScale, r.fMin, r.ratio);
  else
    text.Format(L"%s\n%s\nExpression of linear scaling F(X):\n  No linear scaling since ratio = 0.0.\n", range, ratio);
  return text;
}

// A threshold not given shows as the data's end: with a range of 0 to 100 and nothing set, the
// tail reads "0 # 100 #".
String DescribeRescaleDefaults(const RescaleSettings& fn, double min, double max) {
  auto number = [](double v) {
    String t;
    t.Format(L"%.15g", v);
    return t;
  };
  auto replacement = [&](bool given, bool isNumber, double v) {
    if (!given) return String(L"#");
    return isNumber ? number(v) : String(L"NODATA");
  };
  const String lower = number(fn.hasLowerThreshold ? fn.lowerThreshold : min);
  const String upper = number(fn.hasUpperThreshold ? fn.upperThreshold : max);
  const String below = replacement(fn.hasValueBelow, fn.valueBelowIsNumber, fn.valueBelow);
  const String above = replacement(fn.hasValueAbove, fn.valueAboveIsNumber, fn.valueAbove);
  const wchar_t* keyword = RescaleFunctionKeyword(fn.type);
  String text;
  // Only the logistic functions print the third parameter.
  if (fn.type == rfLogisticGrowth || fn.type == rfLogisticDecay)
    text.Format(L"%s %15.8g %15.8g %15.8g  %s %s %s %s\n    (replacing empty defaults with values)", keyword, fn.p1,
                fn.p2, fn.p3, lower, below, upper, above);
  else if (fn.type == rfReserved)
    text = L"Not Implemented in 10.*";
  else
    text.Format(L"%s %15.8g %15.8g  %s %s %s %s\n    (replacing empty defaults with values)", keyword, fn.p1, fn.p2,
                lower, below, upper, above);
  return text;
}

String FormatRescaleLogHeader(const String& inputName, const String& outputPath, const String& display,
                              const String& defaults, double fromScale, double toScale) {
  String text;
  text.Format(L"Input raster:\n  %s\nOutput raster:\n  %s\nTransformation function:\n  %s\n  %s\nFrom scale:\n  "
              L"%7.2lf\nTo scale:\n  %7.2lf\n",
              inputName, outputPath, display, defaults, fromScale, toScale);
  return text;
}

}  // namespace GPZUFunc
