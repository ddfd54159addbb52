/*
 * Turns one rescale function step into a map algebra expression plus the numbers needed to scale
 * its result. RunRescaleFunctionStep picks a helper by type; the helper reads the parameters and
 * the low..high window, writes s.text, and records F's range in fMin and fMax and its values at
 * the two clamps. When F is flat or out of reach over the window, the helper clears s.scaling
 * instead of failing. Exponential, logarithm and power can grow without bound, so they run through
 * RunUnbounded in coordinates shifted by p1, where results are capped and clamp thresholds are
 * moved inwards.
 */
#include "GPZUFunctions/mapalgebra/RescaleFunctions.h"

#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace GPZUFunc {

namespace {

// The share of the scale span that bounds the unbounded functions.
constexpr double kLimitShare = 0.25;

String Num(double v) { return StatementNumber(v); }

// Values of F at the window ends are kept as single-precision values, as
// the output raster holds them.
double Single(double v) { return static_cast<double>(static_cast<float>(v)); }

// The cap is |base| once the span reaches 4, and shrinks in proportion below that. With base 1000,
// a span of 10 gives min(1000, 2500) = 1000, while a span of 2 gives min(1000, 500) = 500.
double Limit(double base, double span) { return std::min(std::fabs(base), kLimitShare * span * std::fabs(base)); }

// Tests the single-precision value, so a double too large for a float counts as infinite here. NaN
// needs its own test because NaN > limit is false.
bool OutOfLimit(double v, double limit) {
  const float f = static_cast<float>(v);
  return std::isnan(f) || std::isinf(f) || std::fabs(static_cast<double>(f)) > limit;
}

// ---------------------------------------------------------------- bounded

void GaussianOrNear(RescaleFunctionStep& s) {
  const bool gaussian = s.type == rfGaussian;
  if (gaussian)
    s.text.Format(L"EXP(%s * SQR(%s - %s))", Num(-s.p2), s.x, Num(s.p1));
  else
    s.text.Format(L"1.0 / (1.0 + %s * POW(%s - %s , 2))", Num(s.p2), s.x, Num(s.p1));
  const bool peakInside = s.low <= s.p1 && s.p1 <= s.high;
  // The window and the data do not overlap, so there is no range to scale. fMin, fMax and the
  // clamp values stay as they came in.
  if (s.low > s.max || s.min > s.high) {
    s.scaling = false;
    return;
  }
  auto at = [&](double end) {
    const double d = end - s.p1;
    const double q = d * d;
    // An infinite square means F has died out. Returning 0 here also avoids infinity * 0, which is
    // NaN, when p2 is 0.
    if (!std::isfinite(q)) return 0.0;
    return gaussian ? std::exp(-(q * s.p2)) : 1.0 / (q * s.p2 + 1.0);
  };
  const double fl = at(s.low);
  const double fh = at(s.high);
  s.fMin = std::min(fl, fh);
  // F falls away from p1 on both sides, so the lowest value is at a window end, but the highest is
  // the peak of 1 if p1 lies inside. Gaussian with p1 = 5, p2 = 0.1 and window 3..10 gives
  // exp(-0.4) = 0.67 and exp(-2.5) = 0.08 at the ends, so the range is 0.08..1 and not 0.08..0.67.
  s.fMax = peakInside ? 1.0 : std::max(fl, fh);
  s.lowClampValue = fl;
  s.highClampValue = fh;
}

void SmallOrLarge(RescaleFunctionStep& s) {
  const bool small = s.type == rfSmall;
  // One formula serves both types; the sign of the exponent decides the direction. With p1 = 10,
  // p2 = 2 and x = 20, small gives 1 / (1 + 4) = 0.2 and large gives 1 / (1 + 0.25) = 0.8. Both
  // give 0.5 at x = p1.
  const double e = small ? s.p2 : -s.p2;
  auto f = [&](double x) { return 1.0 / (1.0 + std::pow(x / s.p1, e)); };
  s.text.Format(L"1.0 / (1.0 + POW(%s / %s , %s))", s.x, Num(s.p1), Num(e));

  // Powers of values at or below 0 are not taken: such cells get F's limit
  // at 0 instead.
  if (s.low > 0.0 || s.min > 0.0) {
    (small ? s.fMax : s.fMin) = f(s.low);
  } else {
    const double atZero = small ? 1.0 : 0.0;
    (small ? s.fMax : s.fMin) = atZero;
    s.lowerThreshold = 0.0;
    String wrapped;
    // The condition has to wrap the whole expression, so that POW is the branch taken only for
    // cells above 0.
    wrapped.Format(L"Con(%s <= 0.0, %s, %s)", s.x, Num(atZero), s.text);
    s.text = wrapped;
    if (s.belowNoData) s.inclusiveNoData = false;
  }
  s.lowClampValue = small ? s.fMax : s.fMin;

  if (s.high > 0.0 || s.max > 0.0) {
    if (small) {
      s.fMin = f(s.high);
      // F falls for the small type, so a value that rounds to 1 at the high end means 1 at the low
      // end too. Using 0 keeps fMin and fMax apart.
      if (s.fMin == 1.0) s.fMin = 0.0;
    } else {
      s.fMax = f(s.high);
    }
  } else {
    s.fMin = 0.0;
    // A NoData threshold already above 0 is kept, since it covers these cells as well.
    if (!(s.belowNoData && s.lowerThreshold > 0.0)) s.lowerThreshold = 0.0;
    if (!small) s.belowNoData = true;
  }
  s.highClampValue = small ? s.fMin : s.fMax;
}

void MSSmallOrLarge(RescaleFunctionStep& s) {
  // The curve starts at a, a multiple of the mean, and b, a multiple of the standard deviation,
  // sets how slowly it moves. With mean 50, deviation 10, p1 = 1 and p2 = 2, a is 50 and b is 20,
  // so x = 70 gives 20 / (70 - 50 + 20) = 0.5.
  const double a = s.p1 * s.mean;
  const double b = s.p2 * s.stdDev;
  if (s.type == rfMSSmall) {
    s.text.Format(L"CON(%s > %s , %s  / (%s - %s + %s), 1)", s.x, Num(a), Num(b), s.x, Num(a), Num(b));
    // At or below a the small type is flat at 1. A window end in that part leaves fMax or fMin at
    // the value it had on entry, so the result depends on how the caller set them.
    if (s.low > a) s.fMax = b / (s.low - a + b);
    if (s.high > a) s.fMin = b / (s.high - a + b);
    s.lowClampValue = s.fMax;
    s.highClampValue = s.fMin;
  } else {
    s.text.Format(L"CON(%s > %s , 1 - (%s / (%s - %s + %s)), 0)", s.x, Num(a), Num(b), s.x, Num(a), Num(b));
    s.fMin = s.low > a ? 1.0 - b / (s.low - a + b) : 0.0;
    s.fMax = s.high > a ? 1.0 - b / (s.high - a + b) : 1.0;
    s.lowClampValue = s.fMin;
    s.highClampValue = s.fMax;
  }
}

// Every cell lies on one flat side of the function: the output is one
// scale value and nothing is scaled or clamped.
void Constant(RescaleFunctionStep& s, double value, bool dropClamps) {
  // The value is already on the output scale, not in F's own range. fMin and fMax become equal, so
  // scaling by their difference must stay off.
  s.scaling = false;
  s.text.Format(L" %s ", Num(value));
  s.fMin = s.fMax = value;
  if (dropClamps) s.lowerClamp = s.upperClamp = false;
}

HRESULT Linear(RescaleFunctionStep& s) {
  // The sign of d gives the direction: F is 0 at p1 and 1 at p2 whichever is larger. A zero width
  // is rejected before s is changed, as every formula below divides by d.
  const double d = s.p2 - s.p1;
  if (d == 0.0) return E_INVALIDARG;
  if (d > 0.0) {
    if (s.low > s.p2 || s.p1 > s.high) {
      Constant(s, s.low > s.p2 ? s.toScale : s.fromScale, true);
      return S_OK;
    }
    // The window is cut to the ramp first, which keeps both F values within 0..1 to match the flat
    // sides in the CON text.
    const double l = std::max(s.low, s.p1);
    const double h = std::min(s.high, s.p2);
    s.fMin = (l - s.p1) / d;
    s.fMax = (h - s.p1) / d;
    s.text.Format(L"CON(%s < %s , 0, CON(%s > %s, 1, (%s - %s) / %s))", s.x, Num(s.p1), s.x, Num(s.p2), s.x,
                  Num(s.p1), Num(d));
    s.lowClampValue = s.fMin;
    s.highClampValue = s.fMax;
  } else {
    if (s.low > s.p1 || s.p2 > s.high) {
      Constant(s, s.low > s.p1 ? s.fromScale : s.toScale, true);
      return S_OK;
    }
    // On a falling ramp the low end gives the maximum. With p1 = 80, p2 = 20 and window 30..100, d
    // is -60, l is 30 and h is 80, so fMax = -50 / -60 = 0.83 and fMin = 0.
    const double l = std::max(s.low, s.p2);
    const double h = std::min(s.high, s.p1);
    s.fMax = (l - s.p1) / d;
    s.fMin = (h - s.p1) / d;
    s.text.Format(L"CON(%s > %s , 0, CON(%s < %s , 1, (%s - %s) / %s))", s.x, Num(s.p1), s.x, Num(s.p2), s.x,
                  Num(s.p1), Num(d));
    s.lowClampValue = s.fMax;
    s.highClampValue = s.fMin;
  }
  return S_OK;
}

HRESULT SymmetricLinear(RescaleFunctionStep& s) {
  const double w = s.p2 - s.p1;
  if (w == 0.0) return E_INVALIDARG;
  const double h = w * 0.5;
  const double m = s.p1 + h;
  // With p1 below p2 the shape is a triangle: 0 at both parameters and 1 at the midpoint m. With
  // p1 above p2 it is a valley: 1 at both and 0 at m. In the valley h is negative, which turns the
  // negative differences in the formulas into positive results.
  const bool peak = w > 0.0;
  if (peak) {
    s.text.Format(L"CON(%s < %s, 0, CON(%s < %s , (%s - %s) / %s, CON(%s > %s, 0, (%s - %s) / %s)))", s.x,
                  Num(s.p1), s.x, Num(m), s.x, Num(s.p1), Num(h), s.x, Num(s.p2), Num(s.p2), s.x, Num(h));
    if (s.low > s.p2 || s.p1 > s.high) {
      // Replaces the text just written with the constant; unlike in Linear, the clamps are left
      // on.
      Constant(s, s.fromScale, false);
      return S_OK;
    }
  } else {
    s.text.Format(L"CON(%s < %s, 1, CON(%s < %s , (%s - %s) / %s, CON(%s > %s , 1, (%s - %s) / %s)))", s.x,
                  Num(s.p2), s.x, Num(m), s.x, Num(m), Num(h), s.x, Num(s.p1), Num(m), s.x, Num(h));
    if (s.low > s.p1 || s.p2 > s.high) {
      Constant(s, s.toScale, false);
      return S_OK;
    }
  }
  auto f = [&](double x) {
    if (peak) return x < m ? (x - s.p1) / h : (s.p2 - x) / h;
    return x < m ? (x - m) / h : (m - x) / h;
  };
  const double l = std::max(s.low, std::min(s.p1, s.p2));
  const double hi = std::min(s.high, std::max(s.p1, s.p2));
  s.lowClampValue = f(l);
  s.highClampValue = f(hi);
  s.fMin = std::min(s.lowClampValue, s.highClampValue);
  s.fMax = std::max(s.lowClampValue, s.highClampValue);
  // The ends alone miss the turning point. For p1 = 0, p2 = 10 and window 2..6, the ends give 0.4
  // and 0.8, but m = 5 is inside, so fMax becomes 1.
  if (s.low <= m && m <= s.high) (peak ? s.fMax : s.fMin) = peak ? 1.0 : 0.0;
  return S_OK;
}

void Logistic(RescaleFunctionStep& s) {
  // a makes F equal p3 at p1, and k makes it 50 halfway between p1 and p2; by symmetry F is 100 -
  // p3 at p2. With p1 = 0, p2 = 100 and p3 = 1, a is 99 and k is -ln(99) / 50 = -0.092, so F runs
  // through 1, 50 and 99.
  const double a = 100.0 / s.p3 - 1.0;
  const double k = -std::log(a) / ((s.p1 + s.p2) * 0.5 - s.p1);
  String y;
  if (s.p1 == 0.0)
    y = s.x;
  else
    y.Format(L"(%s - %s)", s.x, Num(s.p1));
  s.text.Format(L"100.0 / (1.0 + %s * EXP(%s * %s))", Num(a), Num(k), y);
  auto f = [&](double x) { return 100.0 / (1.0 + a * std::exp((x - s.p1) * k)); };
  // The type does not alter the curve; it only says which window end supplies the minimum. The
  // direction itself comes from p3: from p1 to p2 the curve climbs when p3 is below 50 and falls
  // when it is above.
  if (s.type == rfLogisticGrowth) {
    s.fMin = f(s.low);
    s.fMax = f(s.high);
    s.lowClampValue = s.fMin;
    s.highClampValue = s.fMax;
  } else {
    s.fMin = f(s.high);
    s.fMax = f(s.low);
    s.lowClampValue = s.fMax;
    s.highClampValue = s.fMin;
  }
}

// ---------------------------------------------------------------- unbounded
// These run on shifted coordinates: l = L - s, h = H - s, and CLT and CUT
// shifted by -s (RunRescaleFunctionStep shifts them back).

struct Unbounded {
  // Held by reference, so the helpers write straight into the caller's step. l and h are copies
  // that a helper may raise to 0 without touching s.low or s.high.
  RescaleFunctionStep& s;
  double shift;
  double l, h;
  double span;  // |to - from|
  String y;     // the shifted input text
};

void Exponential(Unbounded& u) {
  RescaleFunctionStep& s = u.s;
  const double b = s.p2;
  if (u.shift != 0.0)
    u.y.Format(L"(%s - %s)", s.x, Num(u.shift));
  else
    u.y = s.x;
  if (b == 1.0)
    s.text.Format(L"EXP(%s)", u.y);
  else
    s.text.Format(L"EXP(%s * %s)", u.y, Num(b));
  const double lim = Limit(s.bound, u.span);
  // EXP of 0 is 1 for every cell, so there is nothing to scale, and the division by b further down
  // would fail.
  if (b == 0.0) {
    s.scaling = false;
    return;
  }
  const bool growth = b > 0.0;
  // Growth is smallest at the low end, decay at the high end.
  s.fMin = Single(std::exp((growth ? u.l : u.h) * b));
  // If even the smallest value passes the cap, the whole window does, and scaling is given up.
  if (OutOfLimit(s.fMin, lim)) {
    s.fMin = lim;
    s.scaling = false;
    return;
  }
  s.fMax = Single(std::exp((growth ? u.h : u.l) * b));
  const bool overflow = OutOfLimit(s.fMax, lim);
  if (overflow) s.fMax = lim;
  bool& clamp = growth ? s.upperClamp : s.lowerClamp;
  double& threshold = growth ? s.clampHigh : s.clampLow;
  if (overflow || clamp) {
    // Solves exp(x * b) = fMax for x, giving the input beyond which F would pass the cap. With b =
    // 1, a cap of 1000 and h = 20, the threshold becomes ln(1000) = 6.91. A clamp already on is
    // only ever tightened: one at 5 stays at 5, with the clamp value exp(5) = 148.4.
    const double at = std::log(s.fMax) / b;
    if (clamp)
      threshold = growth ? std::min(threshold, at) : std::max(threshold, at);
    else
      threshold = at;
    clamp = true;
    const double v = std::exp(threshold * b);
    (growth ? s.highClampValue : s.lowClampValue) = OutOfLimit(v, lim) ? s.fMax : v;
  }
  (growth ? s.lowClampValue : s.highClampValue) = s.fMin;
}

void Logarithm(Unbounded& u) {
  RescaleFunctionStep& s = u.s;
  const double b = s.p2;
  if (u.shift != 0.0)
    u.y.Format(L"(%s - %s)", s.x, Num(u.shift));
  else
    u.y = s.x;
  if (b == 1.0)
    s.text.Format(L"LN(%s)", u.y);
  else
    s.text.Format(L"LN(%s * %s)", u.y, Num(b));
  // The whole window lies at or below the shift, where no logarithm exists.
  if (u.h <= 0.0) {
    s.scaling = false;
    return;
  }
  if (u.l < 0.0) {
    // Cells at or below the shift have no logarithm.
    u.l = 0.0;
    if (!(s.belowNoData && s.lowerThreshold > u.shift)) s.lowerThreshold = u.shift;
    s.belowNoData = true;
    s.inclusiveNoData = true;
  }
  if (b <= 0.0) {
    s.scaling = false;
    return;
  }
  s.fMax = Single(std::log(u.h * b));
  const double upper = Limit(kRescaleLogUpperBound, u.span);
  if (OutOfLimit(s.fMax, upper)) {
    s.fMax = upper;
    s.fMin = s.bound;
    s.scaling = false;
    return;
  }
  // When l is 0 this is minus infinity, which ClampToLimit replaces with the negative cap. The
  // clamp below then moves to the input where the logarithm reaches that cap.
  s.fMin = Single(std::log(u.l * b));
  const bool replaced = ClampToLimit(s.fMin, true, s.bound, u.span);
  if (replaced || s.lowerClamp) {
    const double at = std::exp(s.fMin) / b;
    s.clampLow = s.lowerClamp ? std::max(s.clampLow, at) : at;
    s.lowerClamp = true;
    double v = std::log(s.clampLow * b);
    s.lowClampValue = ClampToLimit(v, true, s.bound, u.span) ? s.fMin : v;
  }
  s.highClampValue = s.fMax;
}

struct PowerShape {
  double p;
  // All three stay false for a fractional power, which therefore falls through to the last branch
  // of the functions below.
  bool integral, even, odd;
  double F(double x) const { return std::pow(x, p); }
  // Where |F| reaches the magnitude v on the positive side.
  double Root(double v) const { return std::pow(v, 1.0 / p); }
};

// Handles p > 0. The shape depends on parity and on which side of the shift the window lies: even
// powers form a bowl, odd powers rise throughout, and fractional powers arrive with l already
// raised to 0. Each branch finds the end with the smallest F, caps the other end and tightens the
// matching clamp.
void PowerPositive(Unbounded& u, const PowerShape& pw, double base, double lim, bool spanning) {
  RescaleFunctionStep& s = u.s;
  double vl = Single(pw.F(u.l));
  double vh = Single(pw.F(u.h));

  // The rising side: F grows towards the high end and may pass the limit
  // there; CUT moves to where F reaches the base (even powers) or FMax.
  auto risingHigh = [&](bool toBase) {
    s.fMax = vh;
    const bool over = OutOfLimit(vh, lim);
    if (over) s.fMax = lim;
    if (over || s.upperClamp) {
      const double at = pw.Root(toBase ? base : s.fMax);
      s.clampHigh = s.upperClamp ? std::min(at, s.clampHigh) : at;
      s.upperClamp = true;
    }
    const double v = pw.F(s.clampHigh);
    s.highClampValue = OutOfLimit(v, lim) ? s.fMax : v;
  };

  if (pw.even && spanning) {
    // A bowl with its bottom inside the window.
    s.fMin = 0.0;
    // The two arms of the bowl are capped separately. With p = 2, l = -40, h = 20 and a cap of
    // 1000, the low arm reaches 1600, so vl becomes 1000 and clampLow moves to -31.6; the high arm
    // stays at 400 and fMax is 1000.
    const bool lowOver = OutOfLimit(vl, lim);
    if (lowOver || s.lowerClamp) {
      if (lowOver) vl = lim;
      const double at = -pw.Root(vl);
      s.clampLow = s.lowerClamp ? std::max(at, s.clampLow) : at;
      s.lowerClamp = true;
      const double v = pw.F(s.clampLow);
      s.lowClampValue = OutOfLimit(v, lim) ? vl : v;
    }
    const bool highOver = OutOfLimit(vh, lim);
    if (highOver || s.upperClamp) {
      if (highOver) vh = lim;
      const double at = pw.Root(vh);
      s.clampHigh = s.upperClamp ? std::min(at, s.clampHigh) : at;
      s.upperClamp = true;
      const double v = pw.F(s.clampHigh);
      s.highClampValue = OutOfLimit(v, lim) ? vh : v;
    }
    s.fMax = std::max(vl, vh);
    return;
  }
  if (pw.even && u.h < 0.0) {
    // The falling half of the bowl.
    s.fMin = vh;
    s.fMax = vl;
    if (OutOfLimit(vh, lim)) {
      s.fMin = lim;
      s.scaling = false;
    }
    const bool over = OutOfLimit(vl, lim);
    if (over) s.fMax = lim;
    if (over || s.lowerClamp) {
      const double at = -pw.Root(base);
      s.clampLow = s.lowerClamp ? std::max(at, s.clampLow) : at;
      s.lowerClamp = true;
    }
    const double v = pw.F(s.clampLow);
    s.lowClampValue = OutOfLimit(v, lim) ? s.fMax : v;
    s.highClampValue = s.fMin;
    return;
  }
  if (pw.even) {
    // The rising half.
    s.fMin = vl;
    if (OutOfLimit(vl, lim)) {
      s.fMin = lim;
      s.scaling = false;
      return;
    }
    risingHigh(true);
    s.lowClampValue = s.fMin;
    return;
  }
  if (pw.odd && spanning) {
    s.fMin = vl;
    if (ClampToLimit(s.fMin, true, base, u.span)) {
      // The root is taken of the positive cap and then negated, because pow of a negative number
      // with a fractional exponent is NaN. For p = 3 and a cap of 1000 the clamp lands at -10.
      const double at = -pw.Root(lim);
      s.clampLow = s.lowerClamp ? std::max(at, s.clampLow) : at;
      s.lowerClamp = true;
    }
    if (s.lowerClamp) {
      const double v = pw.F(s.clampLow);
      s.lowClampValue = OutOfLimit(v, lim) ? s.fMin : v;
    }
    risingHigh(false);
    return;
  }
  if (pw.odd && u.h < 0.0) {
    double top = vh;
    // The high end is nearest to zero here, so if it is already past the negative cap, every cell
    // in the window is.
    if (ClampToLimit(top, true, base, u.span)) {
      s.fMax = top;
      s.scaling = false;
      return;
    }
    s.fMin = vl;
    const bool replaced = ClampToLimit(s.fMin, true, base, u.span);
    s.fMax = vh;
    if (replaced) {
      const double at = -pw.Root(lim);
      s.clampLow = s.lowerClamp ? std::max(at, s.clampLow) : at;
      s.lowerClamp = true;
    }
    double v = pw.F(s.clampLow);
    s.lowClampValue = ClampToLimit(v, true, base, u.span) ? s.fMin : v;
    s.highClampValue = s.fMax;
    return;
  }
  // Odd or fractional, h >= 0: rising, with CUT moved to where F reaches
  // FMax.
  s.fMin = vl;
  if (OutOfLimit(vl, lim)) {
    s.fMin = lim;
    s.scaling = false;
    return;
  }
  risingHigh(false);
  s.lowClampValue = s.fMin;
}

// Handles p < 0, where |F| grows without bound near the shift. Clamps at the window ends cannot
// tame a pole inside the window, so the expression itself is wrapped in CON tests that put a fixed
// value close to the shift.
void PowerNegative(Unbounded& u, const PowerShape& pw, double base, double lim, bool spanning, bool zero) {
  RescaleFunctionStep& s = u.s;
  const double vh = Single(pw.F(u.h));
  const double vl = Single(pw.F(u.l));
  s.lowClampValue = OutOfLimit(vl, lim) ? lim : vl;
  s.highClampValue = OutOfLimit(vh, lim) ? lim : vh;
  const double pole = OutOfLimit(base, lim) ? lim : base;
  // Within r of the shift |F| exceeds the pole value.
  const double r = pw.Root(pole);
  auto fail = [&] {
    s.fMin = lim;
    s.scaling = false;
  };
  // Wraps the text built so far, so the plain POW remains the final branch.
  auto guard = [&](const wchar_t* form, double a, double value) {
    String g;
    g.Format(form, u.y, Num(a), Num(value), s.text);
    s.text = g;
  };
  if (pw.even && spanning) {
    const bool highOver = OutOfLimit(vh, lim);
    if (highOver && OutOfLimit(vl, lim)) return fail();
    s.fMin = std::min(highOver ? lim : vh, vl);
    s.fMax = pole;
    String g;
    g.Format(L"CON(%s >= %s && %s <= %s , %s, %s)", u.y, Num(-r), u.y, Num(r), Num(pole), s.text);
    s.text = g;
  } else if (pw.even && u.l < 0.0 && u.h <= 0.0) {
    s.fMin = vl;
    s.fMax = vh;
    if (OutOfLimit(vl, lim)) return fail();
    if (OutOfLimit(vh, lim)) {
      s.fMax = lim;
      guard(L"CON(%s >= %s, %s, %s)", -r, pole);
    }
  } else if (pw.odd && spanning) {
    // An odd negative power runs to minus infinity just below the shift and to plus infinity just
    // above it, hence a range with both signs.
    s.fMin = -pole;
    s.fMax = pole;
    String g;
    g.Format(L"CON(%s >= %s && %s < 0.0, %s, CON(%s <= %s && %s > 0.0, %s, %s))", u.y, Num(-r), u.y, Num(-pole),
             u.y, Num(r), u.y, Num(pole), s.text);
    s.text = g;
  } else if (pw.odd && u.l < 0.0 && u.h <= 0.0) {
    // Here F is negative and drops towards the shift, so the low end gives the maximum. With p =
    // -3 and l..h of -2..-0.5, F goes from -0.125 down to -8.
    double low = vl;
    if (ClampToLimit(low, true, base, u.span)) {
      s.fMin = low;
      s.scaling = false;
      return;
    }
    double high = vh;
    if (ClampToLimit(high, true, base, u.span)) guard(L"CON(%s >= %s, %s, %s)", -r, -pole);
    s.fMin = high;
    s.fMax = vl;
  } else {
    // l >= 0: F falls from the pole towards the high end.
    s.fMin = vh;
    s.fMax = vl;
    if (OutOfLimit(vh, lim)) return fail();
    if (OutOfLimit(vl, lim)) {
      s.fMax = lim;
      guard(L"CON(%s <= %s , %s, %s)", r, pole);
    }
  }
  if (pw.integral && zero) {
    // Cells exactly at the shift have no value.
    String g;
    // Must be the outermost wrapper: a CON guard whose range includes 0 would otherwise give the
    // cell at the shift the pole value.
    g.Format(L"SetNull(%s == 0.0, %s)", u.y, s.text);
    s.text = g;
  }
}

void Power(Unbounded& u) {
  RescaleFunctionStep& s = u.s;
  PowerShape pw{};
  pw.p = s.p2;
  if (u.shift != 0.0)
    u.y.Format(L"%s - %s", s.x, Num(u.shift));
  else
    u.y = s.x;
  s.text.Format(L"POW(%s , %s)", u.y, Num(pw.p));
  // The size test comes first because converting a double outside the int32_t range is undefined.
  pw.integral = std::isfinite(pw.p) && std::fabs(pw.p) < 2147483648.0 && pw.p == std::trunc(pw.p);
  if (pw.integral) {
    const int32_t n = static_cast<int32_t>(pw.p);
    // Comparing with 0 works for negative powers too: -3 % 2 is -1 in C++, which still counts as
    // odd.
    pw.even = n % 2 == 0;
    pw.odd = !pw.even;
  }
  const bool zero = (u.l <= 0.0 || s.min - u.shift <= 0.0) && (u.h >= 0.0 || s.max - u.shift >= 0.0);
  // Taken before l may be raised to 0 below, so a fractional power can still report true; the
  // calls at the end mask that with pw.integral.
  const bool spanning = u.l < 0.0 && 0.0 < u.h;
  double base = s.bound;
  // For powers from -1 to 1 the cap follows the largest shifted input in the window, held to the
  // data maximum, instead of s.bound.
  if (std::fabs(pw.p) <= 1.0) base = std::min(std::max(std::fabs(u.l), std::fabs(u.h)), s.max - u.shift);
  const double lim = Limit(base, u.span);

  if (!pw.integral) {
    if (u.h < 0.0) {
      s.scaling = false;
      return;
    }
    if (u.l < 0.0) {
      // Fractional powers of negative values are not real.
      u.l = 0.0;
      if (!(s.belowNoData && s.lowerThreshold > u.shift)) s.lowerThreshold = u.shift;
      s.belowNoData = true;
      // The shift itself is NoData only for negative powers, which divide by zero there; a
      // positive power gives 0 at that cell.
      s.inclusiveNoData = pw.p <= 0.0;
    }
  }
  // Anything to the power 0 is 1. Leaving early also keeps Root from dividing by a zero exponent.
  if (pw.p == 0.0) {
    s.lowClampValue = s.highClampValue = 1.0;
    return;
  }
  if (pw.p > 0.0)
    PowerPositive(u, pw, base, lim, spanning && pw.integral);
  else
    PowerNegative(u, pw, base, lim, spanning && pw.integral, zero);
}

HRESULT RunUnbounded(RescaleFunctionStep& s) {
  Unbounded u{s, s.p1, s.low - s.p1, s.high - s.p1, std::fabs(s.toScale - s.fromScale), String()};
  // The clamps move into shifted coordinates here and back after the switch, so a helper may
  // return early at any point without restoring them. With p1 = 100, a clampHigh of 150 is seen as
  // 50, and if it is tightened to 40 it comes back as 140.
  s.clampLow -= u.shift;
  s.clampHigh -= u.shift;
  switch (s.type) {
    case rfExponential: Exponential(u); break;
    case rfLogarithm: Logarithm(u); break;
    default: Power(u); break;
  }
  s.clampLow += u.shift;
  s.clampHigh += u.shift;
  return S_OK;
}

struct KeywordRow {
  int32_t type;
  const wchar_t* keyword;
};

// Each type that RunRescaleFunctionStep handles has a row here; a new type needs both, or its
// keyword comes back empty.
constexpr KeywordRow kKeywords[] = {
    {rfGaussian, L"GAUSSIAN"},         {rfSmall, L"SMALL"},
    {rfLarge, L"LARGE"},               {rfNear, L"NEAR"},
    {rfMSSmall, L"MSSMALL"},           {rfMSLarge, L"MSLARGE"},
    {rfLinear, L"LINEAR"},             {rfSymmetricLinear, L"SYMMETRICLINEAR"},
    {rfExponential, L"EXPONENTIAL"},   {rfLogarithm, L"LOGARITHM"},
    {rfPower, L"POWER"},               {rfLogisticGrowth, L"LOGISTICGROWTH"},
    {rfLogisticDecay, L"LOGISTICDECAY"},
};

}  // namespace

// Returns true when value was replaced by the cap; NaN and infinity are always replaced. With
// negativeSide, zero and finite positive values pass whatever their size. For base 1000 and span 2
// the cap is 500: on the negative side -600 becomes -500, while 600 is left alone.
bool ClampToLimit(double& value, bool negativeSide, double base, double span) {
  const double m = Limit(base, span);
  const float x = static_cast<float>(value);
  const bool finite = std::isfinite(x);
  if (negativeSide && finite && x >= 0.0f) return false;
  if (finite && std::fabs(static_cast<double>(x)) <= m) return false;
  value = negativeSide ? -m : m;
  return true;
}

// S_OK does not mean there is a range to scale; the caller must look at s.scaling too. The failing
// paths, a zero-width linear function and an unknown type, return before s is changed.
HRESULT RunRescaleFunctionStep(RescaleFunctionStep& s) {
  switch (s.type) {
    case rfGaussian:
    case rfNear: GaussianOrNear(s); return S_OK;
    case rfSmall:
    case rfLarge: SmallOrLarge(s); return S_OK;
    case rfMSSmall:
    case rfMSLarge: MSSmallOrLarge(s); return S_OK;
    case rfLinear: return Linear(s);
    case rfSymmetricLinear: return SymmetricLinear(s);
    case rfExponential:
    case rfLogarithm:
    case rfPower: return RunUnbounded(s);
    case rfLogisticGrowth:
    case rfLogisticDecay: Logistic(s); return S_OK;
    default:
      // Includes the reserved code: a statement without a function part
      // cannot run.
      return E_FAIL;
  }
}

// Returns a pointer to a string literal, so the caller must not free it. An unknown type gives an
// empty string rather than null.
const wchar_t* RescaleFunctionKeyword(int32_t type) {
  for (const KeywordRow& row : kKeywords)
    if (row.type == type) return row.keyword;
  return L"";
}

}  // namespace GPZUFunc
