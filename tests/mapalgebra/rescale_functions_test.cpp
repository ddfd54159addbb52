#include "GPZUFunctions/mapalgebra/RescaleFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace GPZUFunc;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

RescaleFunctionStep MakeStep(int32_t type, double p1, double p2, double p3, double min, double max, double from = 1.0,
                             double to = 10.0, double bound = 1e6) {
  RescaleFunctionStep s;
  s.x = L"I";
  s.type = type;
  s.p1 = p1;
  s.p2 = p2;
  s.p3 = p3;
  s.min = min;
  s.max = max;
  s.mean = 10.0;
  s.stdDev = 3.0;
  s.low = min;
  s.high = max;
  s.fromScale = from;
  s.toScale = to;
  s.bound = bound;
  return s;
}

struct StepCase {
  const char* what;
  int32_t type;
  double p1, p2, p3;
  double min, max;
  double from, to;
  const wchar_t* text;
  double fMin, fMax;
  double lowClamp, highClamp;  // NaN: not looked at
  bool scaling;
};

void ExpectCase(const StepCase& c) {
  RescaleFunctionStep s = MakeStep(c.type, c.p1, c.p2, c.p3, c.min, c.max, c.from, c.to);
  ASSERT_EQ(RunRescaleFunctionStep(s), S_OK) << c.what;
  EXPECT_EQ(s.text.str(), std::wstring(c.text)) << c.what;
  EXPECT_DOUBLE_EQ(s.fMin, c.fMin) << c.what;
  EXPECT_DOUBLE_EQ(s.fMax, c.fMax) << c.what;
  if (!std::isnan(c.lowClamp)) {
    EXPECT_DOUBLE_EQ(s.lowClampValue, c.lowClamp) << c.what;
  }
  if (!std::isnan(c.highClamp)) {
    EXPECT_DOUBLE_EQ(s.highClampValue, c.highClamp) << c.what;
  }
  EXPECT_EQ(s.scaling, c.scaling) << c.what;
}

TEST(RescaleBoundedFunctions, TextRangeAndClampValues) {
  const StepCase cases[] = {
      {"gaussian, peak inside", rfGaussian, 10, 0.5, 0, 0, 20, 1, 10, L"EXP(-0.5 * SQR(I - 10))",
       1.9287498479639178e-22, 1.0, 1.9287498479639178e-22, 1.9287498479639178e-22, true},
      {"gaussian, peak outside", rfGaussian, 30, 0.5, 0, 0, 20, 1, 10, L"EXP(-0.5 * SQR(I - 30))",
       3.6938830684872561e-196, 1.9287498479639178e-22, 3.6938830684872561e-196, 1.9287498479639178e-22, true},
      {"near", rfNear, 10, 0.5, 0, 0, 20, 1, 10, L"1.0 / (1.0 + 0.5 * POW(I - 10 , 2))", 0.019607843137254902, 1.0,
       0.019607843137254902, 0.019607843137254902, true},
      {"small from below zero", rfSmall, 5, 2, 0, -5, 20, 1, 10, L"Con(I <= 0.0, 1, 1.0 / (1.0 + POW(I / 5 , 2)))",
       1.0 / 17.0, 1.0, 1.0, 1.0 / 17.0, true},
      {"small on positive data", rfSmall, 5, 2, 0, 1, 10, 1, 10, L"1.0 / (1.0 + POW(I / 5 , 2))",
       0.2, 0.96153846153846145, 0.96153846153846145, 0.2, true},
      {"large", rfLarge, 5, 2, 0, 1, 10, 1, 10, L"1.0 / (1.0 + POW(I / 5 , -2))", 0.038461538461538464, 0.8,
       0.038461538461538464, 0.8, true},
      {"small whose high end is 1 takes FMin 0", rfSmall, 1, 10, 0, 1e-4, 1e-3, 1, 10,
       L"1.0 / (1.0 + POW(I / 1 , 10))", 0.0, 1.0, 1.0, 0.0, true},
      {"ms small", rfMSSmall, 1, 2, 0, 12, 20, 1, 10, L"CON(I > 10 , 6  / (I - 10 + 6), 1)", 0.375, 0.75, 0.75,
       0.375, true},
      {"ms small with the window below a", rfMSSmall, 2, 2, 0, 0, 15, 1, 10, L"CON(I > 20 , 6  / (I - 20 + 6), 1)",
       0.0, 1.0, 1.0, 0.0, true},
      {"ms large", rfMSLarge, 1, 2, 0, 12, 20, 1, 10, L"CON(I > 10 , 1 - (6 / (I - 10 + 6)), 0)", 0.25, 0.625, 0.25,
       0.625, true},
      {"linear cut by the data", rfLinear, 10, 20, 0, 0, 15, 1, 10, L"CON(I < 10 , 0, CON(I > 20, 1, (I - 10) / 10))",
       0.0, 0.5, 0.0, 0.5, true},
      {"linear above its ramp gives the to-scale", rfLinear, 10, 20, 0, 30, 40, 1, 5, L" 5 ", 5, 5, kNaN, kNaN,
       false},
      {"linear below its ramp gives the from-scale", rfLinear, 10, 20, 0, 0, 5, 1, 5, L" 1 ", 1, 1, kNaN, kNaN,
       false},
      {"falling linear", rfLinear, 20, 10, 0, 0, 30, 1, 10, L"CON(I > 20 , 0, CON(I < 10 , 1, (I - 20) / -10))", 0.0,
       1.0, 1.0, 0.0, true},
      {"symmetric linear, centre outside", rfSymmetricLinear, 0, 10, 0, 2, 4, 1, 10,
       L"CON(I < 0, 0, CON(I < 5 , (I - 0) / 5, CON(I > 10, 0, (10 - I) / 5)))", 0.4, 0.8, 0.4, 0.8, true},
      {"symmetric linear, centre inside", rfSymmetricLinear, 0, 10, 0, 0, 10, 1, 10,
       L"CON(I < 0, 0, CON(I < 5 , (I - 0) / 5, CON(I > 10, 0, (10 - I) / 5)))", 0.0, 1.0, 0.0, 0.0, true},
      {"symmetric trough", rfSymmetricLinear, 10, 0, 0, 2, 4, 1, 10,
       L"CON(I < 0, 1, CON(I < 5 , (I - 5) / -5, CON(I > 10 , 1, (5 - I) / -5)))", 0.2, 0.6, 0.6, 0.2, true},
      {"symmetric peak beside the data", rfSymmetricLinear, 0, 10, 0, 20, 30, 1, 10, L" 1 ", 1, 1, kNaN, kNaN, false},
      {"symmetric trough beside the data", rfSymmetricLinear, 10, 0, 0, 20, 30, 1, 10, L" 10 ", 10, 10, kNaN, kNaN,
       false},
      {"logistic growth", rfLogisticGrowth, 0, 100, 10, 0, 100, 1, 10,
       L"100.0 / (1.0 + 9 * EXP(-0.04394449154672439 * I))", 10.0, 90.0, 10.0, 90.0, true},
      {"logistic decay shifted", rfLogisticDecay, 20, 120, 90, 20, 120, 1, 10,
       L"100.0 / (1.0 + 0.11111111111111116 * EXP(0.043944491546724383 * (I - 20)))", 10.0, 90.0, 90.0, 10.0, true},
      {"logistic at 50 percent is flat", rfLogisticGrowth, 0, 100, 50, 0, 100, 1, 10,
       L"100.0 / (1.0 + 1 * EXP(-0 * I))", 50.0, 50.0, 50.0, 50.0, true},
  };
  for (const StepCase& c : cases) ExpectCase(c);
}

TEST(RescaleBoundedFunctions, WindowBesideTheDataAndThresholdRules) {
  // A lower threshold above the data: no data in the window of the bell.
  RescaleFunctionStep g = MakeStep(rfGaussian, 10, 0.5, 0, 0, 20);
  g.low = 30;
  ASSERT_EQ(RunRescaleFunctionStep(g), S_OK);
  EXPECT_FALSE(g.scaling);
  EXPECT_EQ(g.fMin, 0.0);
  EXPECT_EQ(g.fMax, 1.0);

  // Small from below 0 moves LT to 0; with NoData below, the test turns
  // strict so that 0 itself keeps F's value there.
  RescaleFunctionStep sm = MakeStep(rfSmall, 5, 2, 0, -5, 20);
  sm.lowerThreshold = -3;
  sm.belowNoData = true;
  ASSERT_EQ(RunRescaleFunctionStep(sm), S_OK);
  EXPECT_EQ(sm.lowerThreshold, 0.0);
  EXPECT_FALSE(sm.inclusiveNoData);

  // Large on data wholly at or below 0 makes every cell NoData.
  RescaleFunctionStep lg = MakeStep(rfLarge, 5, 2, 0, -10, -2);
  lg.lowerThreshold = -7;
  ASSERT_EQ(RunRescaleFunctionStep(lg), S_OK);
  EXPECT_EQ(lg.fMin, 0.0);
  EXPECT_EQ(lg.fMax, 1.0);
  EXPECT_EQ(lg.lowerThreshold, 0.0);
  EXPECT_TRUE(lg.belowNoData);
  EXPECT_TRUE(lg.inclusiveNoData);

  // Small on the same data: no NoData.
  RescaleFunctionStep sn = MakeStep(rfSmall, 5, 2, 0, -10, -2);
  ASSERT_EQ(RunRescaleFunctionStep(sn), S_OK);
  EXPECT_EQ(sn.fMin, 0.0);
  EXPECT_EQ(sn.fMax, 1.0);
  EXPECT_FALSE(sn.belowNoData);

  // A constant linear output drops both clamps.
  RescaleFunctionStep ln = MakeStep(rfLinear, 10, 20, 0, 30, 40);
  ln.lowerClamp = ln.upperClamp = true;
  ASSERT_EQ(RunRescaleFunctionStep(ln), S_OK);
  EXPECT_FALSE(ln.lowerClamp);
  EXPECT_FALSE(ln.upperClamp);
}

TEST(RescaleFunctionDispatch, RefusedCodesAndEqualBounds) {
  for (int32_t code : {0, 14, 20, 21, 22, -1}) {
    RescaleFunctionStep s = MakeStep(code, 1, 2, 3, 0, 10);
    EXPECT_EQ(RunRescaleFunctionStep(s), E_FAIL) << code;
    EXPECT_EQ(s.text.Length(), 0u) << code;
  }
  for (int32_t code : {rfLinear, rfSymmetricLinear}) {
    RescaleFunctionStep s = MakeStep(code, 4, 4, 0, 0, 10);
    EXPECT_EQ(RunRescaleFunctionStep(s), E_INVALIDARG) << code;
  }
}

TEST(RescaleUnboundedFunctions, TextRangeAndClampValues) {
  // Bound 1e6 over a scale span of 9 or more: the limit is the bound.
  const StepCase cases[] = {
      {"exponential", rfExponential, 0, 1, 0, 0, 5, 0, 10, L"EXP(I)", 1.0, 148.41316223144531, 1.0, kNaN, true},
      {"exponential shifted", rfExponential, 2, 0.5, 0, 2, 4, 0, 10, L"EXP((I - 2) * 0.5)", 1.0,
       2.7182817459106445, 1.0, kNaN, true},
      {"exponential overflowing at the inner end", rfExponential, 0, 1, 0, 20, 30, 0, 10, L"EXP(I)", 1e6, 1.0, kNaN,
       kNaN, false},
      {"exponential of factor 0", rfExponential, 0, 0, 0, 0, 5, 0, 10, L"EXP(I * 0)", 0.0, 1.0, kNaN, kNaN, false},
      {"logarithm", rfLogarithm, 0, 1, 0, 1, 100, 0, 10, L"LN(I)", 0.0, 4.6051702499389648, kNaN, 4.6051702499389648,
       true},
      {"logarithm shifted with a factor", rfLogarithm, 2, 3, 0, 3, 10, 0, 10, L"LN((I - 2) * 3)",
       static_cast<float>(std::log(3.0)), static_cast<float>(std::log(24.0)), kNaN, kNaN, true},
      {"logarithm without data above the shift", rfLogarithm, 0, 1, 0, -5, -1, 0, 10, L"LN(I)", 0.0, 1.0, kNaN, kNaN,
       false},
      {"logarithm of factor 0", rfLogarithm, 0, 0, 0, 1, 5, 0, 10, L"LN(I * 0)", 0.0, 1.0, kNaN, kNaN, false},
      {"even power spanning 0", rfPower, 0, 2, 0, -3, 2, 0, 10, L"POW(I , 2)", 0.0, 9.0, kNaN, kNaN, true},
      {"even power, falling half", rfPower, 0, 2, 0, -3, -1, 0, 10, L"POW(I , 2)", 1.0, 9.0, 0.0, 1.0, true},
      {"odd power shifted", rfPower, 1, 3, 0, 1, 3, 0, 10, L"POW(I - 1 , 3)", 0.0, 8.0, 0.0, kNaN, true},
      {"fractional power", rfPower, 0, 0.5, 0, -4, 9, 1, 10, L"POW(I , 0.5)", 0.0, 3.0, 0.0, kNaN, true},
      {"power 0 is flat", rfPower, 0, 0, 0, 1, 5, 0, 10, L"POW(I , 0)", 0.0, 1.0, 1.0, 1.0, true},
      {"odd negative power spanning the pole", rfPower, 0, -1, 0, -2, 2, 1, 10,
       L"SetNull(I == 0.0, CON(I >= -0.5 && I < 0.0, -2, CON(I <= 0.5 && I > 0.0, 2, POW(I , -1))))", -2.0, 2.0, -0.5,
       0.5, true},
      {"even negative power from the pole", rfPower, 0, -2, 0, 0, 5, 1, 10,
       L"SetNull(I == 0.0, CON(I <= 0.001 , 1000000, POW(I , -2)))", 0.039999999105930328, 1e6, 1e6,
       0.039999999105930328, true},
      {"even negative power across the pole", rfPower, 0, -2, 0, -1, 5, 1, 10,
       L"SetNull(I == 0.0, CON(I >= -0.001 && I <= 0.001 , 1000000, POW(I , -2)))", 0.039999999105930328, 1e6, 1.0,
       0.039999999105930328, true},
      {"negative power away from the pole", rfPower, 0, -1, 0, 1, 4, 1, 10, L"POW(I , -1)", 0.25, 1.0, 1.0, 0.25,
       true},
  };
  for (const StepCase& c : cases) ExpectCase(c);
}

TEST(RescaleUnboundedFunctions, OverflowMovesTheClampThresholds) {
  // Growth past the limit: FMax is the limit and cells above ln(LIM) / b + s
  // keep F there.
  RescaleFunctionStep up = MakeStep(rfExponential, 1, 1, 0, 0, 100, 0, 10);
  ASSERT_EQ(RunRescaleFunctionStep(up), S_OK);
  EXPECT_EQ(up.fMax, 1e6);
  EXPECT_TRUE(up.upperClamp);
  EXPECT_DOUBLE_EQ(up.clampHigh, std::log(1e6) + 1);
  EXPECT_NEAR(up.highClampValue, 1e6, 1e-3);
  EXPECT_TRUE(up.scaling);

  // Decay far below the shift: the lower threshold moves up instead.
  RescaleFunctionStep down = MakeStep(rfExponential, 0, -1, 0, -100, 0, 0, 10);
  ASSERT_EQ(RunRescaleFunctionStep(down), S_OK);
  EXPECT_EQ(down.fMax, 1e6);
  EXPECT_TRUE(down.lowerClamp);
  EXPECT_DOUBLE_EQ(down.clampLow, -std::log(1e6));
  EXPECT_NEAR(down.lowClampValue, 1e6, 1e-3);
  EXPECT_EQ(down.highClampValue, 1.0);

  // A scale span of 1 makes the limit a quarter of the bound.
  RescaleFunctionStep narrow = MakeStep(rfExponential, 0, 1, 0, 0, 100, 0, 1);
  ASSERT_EQ(RunRescaleFunctionStep(narrow), S_OK);
  EXPECT_EQ(narrow.fMax, 250000.0);

  // An upper clamp given by the user is kept where it is lower.
  RescaleFunctionStep user = MakeStep(rfExponential, 0, 1, 0, 0, 100, 0, 10);
  user.upperClamp = true;
  user.clampHigh = 5;
  user.high = 5;
  ASSERT_EQ(RunRescaleFunctionStep(user), S_OK);
  EXPECT_EQ(user.clampHigh, 5.0);
  EXPECT_NEAR(user.highClampValue, std::exp(5.0), 1e-4);

  // The logarithm below its shift: LT moves to the shift, cells at or below
  // it become NoData, and ln(0) is held at -LIM.
  RescaleFunctionStep lg = MakeStep(rfLogarithm, 0, 1, 0, -5, 100, 0, 10);
  lg.lowerThreshold = -5;
  ASSERT_EQ(RunRescaleFunctionStep(lg), S_OK);
  EXPECT_EQ(lg.lowerThreshold, 0.0);
  EXPECT_TRUE(lg.belowNoData);
  EXPECT_TRUE(lg.inclusiveNoData);
  EXPECT_EQ(lg.fMin, -1e6);
  EXPECT_TRUE(lg.lowerClamp);
  EXPECT_EQ(lg.clampLow, 0.0);
  EXPECT_EQ(lg.lowClampValue, -1e6);

  // A fractional power below its shift: NoData below 0 by the strict test.
  RescaleFunctionStep fr = MakeStep(rfPower, 0, 0.5, 0, -4, 9, 1, 10);
  ASSERT_EQ(RunRescaleFunctionStep(fr), S_OK);
  EXPECT_EQ(fr.lowerThreshold, 0.0);
  EXPECT_TRUE(fr.belowNoData);
  EXPECT_FALSE(fr.inclusiveNoData);

  // An odd power overflowing both ways: both thresholds move to where |F|
  // reaches the limit.
  RescaleFunctionStep odd = MakeStep(rfPower, 0, 3, 0, -1000, 1000, 0, 10);
  ASSERT_EQ(RunRescaleFunctionStep(odd), S_OK);
  EXPECT_EQ(odd.fMin, -1e6);
  EXPECT_EQ(odd.fMax, 1e6);
  EXPECT_TRUE(odd.lowerClamp);
  EXPECT_TRUE(odd.upperClamp);
  EXPECT_NEAR(odd.clampLow, -100.0, 1e-9);
  EXPECT_NEAR(odd.clampHigh, 100.0, 1e-9);
  EXPECT_NEAR(odd.lowClampValue, -1e6, 1e-3);
  EXPECT_NEAR(odd.highClampValue, 1e6, 1e-3);
}

TEST(RescaleUnboundedFunctions, PoleGuardFailures) {
  // An even negative power whose both ends pass the limit cannot be
  // scaled: no guard, no NoData wrapping.
  RescaleFunctionStep s = MakeStep(rfPower, 0, -2, 0, -1e-6, 1e-6, 1, 10);
  ASSERT_EQ(RunRescaleFunctionStep(s), S_OK);
  EXPECT_FALSE(s.scaling);
  EXPECT_EQ(s.fMin, 1e6);
  EXPECT_EQ(s.text.str(), L"POW(I , -2)");
}

TEST(RescaleClampToLimit, ValuesOutsideTheLimitAreReplaced) {
  struct Case {
    double value;
    bool negative;
    double base, span;
    bool replaced;
    double after;
  } cases[] = {
      {5, true, 100, 10, false, 5},         {-5, true, 100, 10, false, -5},   {-500, true, 100, 10, true, -100},
      {-kInf, true, 100, 10, true, -100},   {500, false, 100, 10, true, 100}, {50, false, 100, 10, false, 50},
      {50, false, 100, 1, true, 25},        {kNaN, false, 100, 10, true, 100}, {1e39, false, 1e40, 10, true, 1e40},
      {-100, true, -100, 10, false, -100},
  };
  for (const Case& c : cases) {
    double v = c.value;
    EXPECT_EQ(ClampToLimit(v, c.negative, c.base, c.span), c.replaced) << c.value;
    EXPECT_EQ(v, c.after) << c.value;
  }
}

}  // namespace
