/*
 * Checks the map algebra text that a rescale request turns into, the numbers behind it (FMin,
 * FMax, ratio) and the log texts. A request is filled by Linear or by hand, thresholds are added,
 * Build runs BuildRescaleStatement, and the text is compared with literals, spaces and digits
 * included. F is taken over the data range as narrowed by the thresholds, clamped, scaled
 * linearly, and then wrapped in the replacements for cells outside the thresholds. Several tests
 * alter one request step by step, so a field set earlier stays in force until it is overwritten.
 */
#include "GPZUFunctions/mapalgebra/RescaleStatement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace GPZUFunc;

// 2^-23, the gap between 1 and the next float. Expected values are computed from it, so EXPECT_EQ
// on doubles holds.
constexpr double kEps = 1.1920928955078125e-07;
// F for a ramp from 0 to 100 over the input I. The uneven spacing is part of the compared text.
const std::wstring kLinear100 = L"CON(I < 0 , 0, CON(I > 100, 1, (I - 0) / 100))";

// p1 and p2 are the ends of the ramp, min and max the data statistics. Thresholds and replacement
// values keep their defaults, so a test that needs them sets them on the returned request.
RescaleRequest Linear(double p1, double p2, double min, double max, double from, double to) {
  RescaleRequest rq;
  rq.input = L"I";
  rq.output = L"O";
  rq.function.type = rfLinear;
  rq.function.p1 = p1;
  rq.function.p2 = p2;
  rq.statistics.min = min;
  rq.statistics.max = max;
  rq.fromScale = from;
  rq.toScale = to;
  return rq;
}

// Uses EXPECT because an ASSERT cannot return from a function with a result; after a failure the
// test goes on with whatever r holds.
RescaleResult Build(const RescaleRequest& rq) {
  RescaleResult r;
  EXPECT_EQ(BuildRescaleStatement(rq, &r), S_OK);
  return r;
}

bool StartsWith(const String& s, const std::wstring& prefix) { return s.str().rfind(prefix, 0) == 0; }

TEST(RescaleStatementScaling, FromScaleRatioForms) {
  // FMin 0 makes FMax - FMin equal FMax: FMax is taken an epsilon lower.
  RescaleResult a = Build(Linear(0, 100, 0, 100, 1, 10));
  EXPECT_EQ(a.fMin, 0.0);
  EXPECT_EQ(a.fMax, 1.0 - kEps);
  EXPECT_EQ(a.ratio, 9.0 / (1.0 - kEps));
  EXPECT_EQ(a.statement.str(), L"O = 1.0 + (" + kLinear100 + L" - 0) * 9.0000010728837339");
  EXPECT_EQ(a.expression.str(), L"1.0 + (" + kLinear100 + L" - 0) * 9.0000010728837339");

  // From-scale 0 and a ratio of exactly 1: no multiplication. The lower
  // threshold given without a value below clamps cells below it to F(25).
  RescaleRequest rq = Linear(0, 100, 0, 100, 0, 0.75);
  rq.function.hasLowerThreshold = true;
  rq.function.lowerThreshold = 25;
  RescaleResult b = Build(rq);
  // F runs from F(25) = 0.25 to 1 here, so 0.75 / 0.75 is exactly 1. FMin is not 0, which leaves
  // FMax unlowered.
  EXPECT_EQ(b.ratio, 1.0);
  EXPECT_EQ(b.expression.str(), L"(Con(I < 25 , 0.25, " + kLinear100 + L") - 0.25)");

  // From-scale 0 otherwise.
  RescaleResult c = Build(Linear(0, 100, 0, 100, 0, 2));
  EXPECT_EQ(c.expression.str(), L"(" + kLinear100 + L" - 0) * 2.0000002384186075");

  // Another from-scale with a ratio of 1.
  rq.fromScale = -2;
  rq.toScale = -1.25;
  EXPECT_EQ(Build(rq).expression.str(), L"-2.0 + (Con(I < 25 , 0.25, " + kLinear100 + L") - 0.25)");

  // Equal scale values: a ratio of 0 writes no scaling.
  RescaleResult d = Build(Linear(0, 100, 0, 100, 5, 5));
  EXPECT_EQ(d.ratio, 0.0);
  EXPECT_FALSE(d.scaled);
  EXPECT_EQ(d.expression.str(), kLinear100);
  EXPECT_NE(FormatRescaleScalingText(5, d).str().find(L"No linear scaling since ratio = 0.0."), std::wstring::npos);
}

TEST(RescaleStatementScaling, SmallScaleValuesKeepTheirDigits) {
  RescaleResult r = Build(Linear(0, 100, 0, 100, 1e-7, 1));
  EXPECT_TRUE(StartsWith(r.expression, L"9.9999999999999995e-08 + (")) << r.expression.c_str();
}

TEST(RescaleStatementScaling, AdjustmentsNeverTurnTheScaleOver) {
  // FMax 1e-8 above FMin 0: taking an epsilon off FMax would put it below
  // FMin and invert the output.
  RescaleResult tiny = Build(Linear(0, 1e9, 0, 10, 1, 10));
  EXPECT_EQ(tiny.fMin, 0.0);
  // F(10) = 10 / 1e9 = 1e-8, while the epsilon is about 1.2e-7: the subtraction would give about
  // -1.1e-7.
  EXPECT_EQ(tiny.fMax, 1e-8);
  EXPECT_GT(tiny.ratio, 0.0);

  // A window of F near 50 narrower than a float step: FMin rounds up to a
  // float above FMax, and one epsilon is lost at that magnitude.
  RescaleRequest rq;
  rq.input = L"I";
  rq.output = L"O";
  rq.function.type = rfLogisticGrowth;
  rq.function.p1 = 0;
  rq.function.p2 = 100;
  rq.function.p3 = 10;
  rq.function.hasLowerThreshold = rq.function.hasUpperThreshold = true;
  rq.function.lowerThreshold = 49.999999999;
  // Floats near 50 lie 2^-18, about 3.8e-6, apart, so a window of 1e-12 falls between two of them.
  rq.function.upperThreshold = 49.999999999 + 1e-12;
  rq.statistics.min = 0;
  rq.statistics.max = 100;
  RescaleFunctionStep s;
  s.x = L"I";
  s.type = rfLogisticGrowth;
  s.p1 = 0;
  s.p2 = 100;
  s.p3 = 10;
  s.low = rq.function.lowerThreshold;
  s.high = rq.function.upperThreshold;
  ASSERT_EQ(RunRescaleFunctionStep(s), S_OK);
  ASSERT_GT(static_cast<double>(static_cast<float>(s.fMin)), s.fMax);  // the case is the one meant
  RescaleResult r = Build(rq);
  EXPECT_LE(r.fMin, s.fMin);
  EXPECT_GT(r.ratio, 0.0);
}

TEST(RescaleStatementThresholds, ClampsAndReplacements) {
  // F(5) is 0.05, whose nearest float, 0.05000000075, lies above it; 2^-23 less gives the
  // 0.04999988 subtracted here. With FMax 1 the ratio is 1 / 0.95000012 = 1.05263145.
  const std::wstring inner = L"(" + kLinear100 + L" - 0.049999881535768509) * 1.0526314476850784";
  // Each row puts thresholds lt and ut on a ramp from 0 to 100, with min as the data minimum.
  // NoData replaces cells with <= 5 but a number with < 5, so a cell of exactly 5 is treated
  // differently. With a minimum of 6 no cell lies below 5 and the clamp is left out.
  struct Case {
    const char* what;
    bool lower;
    double lt, min;
    int below;  // 0 none, 1 number 2, 2 NoData
    bool upper;
    double ut;
    int above;  // 0 none, 1 number 7, 2 NoData
    const wchar_t* prefix;
  } cases[] = {
      {"value below NoData, at or below", true, 5, 0, 2, false, 0, 0, L"SetNull(I <= 5 , ("},
      {"value below 2, not scaled", true, 5, 0, 1, false, 0, 0, L"Con(I < 5 , 2.0, ("},
      {"lower clamp at F(5)", true, 5, 1, 0, false, 0, 0, L"(Con(I < 5 , 0.050000000000000003, CON("},
      {"no clamp above the data minimum", true, 5, 6, 0, false, 0, 0, L"(CON("},
      {"upper clamp", false, 0, 0, 0, true, 50, 0, L"1.0 + (Con(I > 50 , 0.5, CON("},
      {"value above NoData", false, 0, 0, 0, true, 50, 2, L"SetNull(I > 50 , 1.0 + (CON("},
      {"value above 7", false, 0, 0, 0, true, 50, 1, L"Con(I > 50 , 7.0, 1.0 + (CON("},
      {"below wraps above", true, 5, 0, 1, true, 50, 1, L"Con(I < 5 , 2.0, Con(I > 50 , 7.0, "},
      {"a value below without its threshold counts for nothing", false, 5, 0, 1, false, 0, 0, L"(CON("},
  };
  for (const Case& c : cases) {
    // Rows with just an upper threshold use the scale 1 to 10, which puts 1.0 + ahead of the
    // clamp; the others start at 0 and have no offset.
    const bool fromOne = c.upper && !c.lower;
    RescaleRequest rq = Linear(0, 100, c.min, 100, fromOne ? 1 : 0, fromOne ? 10 : 1);
    rq.function.hasLowerThreshold = c.lower;
    rq.function.lowerThreshold = c.lt;
    // NoData is a value that is present but not a number: valueBelow is 2 in such rows too and
    // must not show up in the text.
    rq.function.hasValueBelow = c.below != 0;
    rq.function.valueBelowIsNumber = c.below == 1;
    rq.function.valueBelow = 2;
    rq.function.hasUpperThreshold = c.upper;
    rq.function.upperThreshold = c.ut;
    rq.function.hasValueAbove = c.above != 0;
    rq.function.valueAboveIsNumber = c.above == 1;
    rq.function.valueAbove = 7;
    RescaleResult r = Build(rq);
    EXPECT_TRUE(StartsWith(r.expression, c.prefix)) << c.what << ": " << std::string(r.expression.ToUtf8().value());
  }
  RescaleRequest rq = Linear(0, 100, 0, 100, 0, 1);
  rq.function.hasLowerThreshold = true;
  rq.function.lowerThreshold = 5;
  rq.function.hasValueBelow = true;
  EXPECT_EQ(Build(rq).expression.str(), L"SetNull(I <= 5 , " + inner + L")");
}

TEST(RescaleStatementThresholds, FunctionRulesReachTheStatement) {
  // Large on data wholly at or below 0: the whole output is NoData.
  RescaleRequest rq;
  rq.input = L"I";
  rq.output = L"O";
  rq.function.type = rfLarge;
  rq.function.p1 = 5;
  rq.function.p2 = 2;
  rq.statistics.min = -10;
  rq.statistics.max = -2;
  rq.fromScale = 1;
  rq.toScale = 10;
  EXPECT_EQ(Build(rq).expression.str(),
            L"SetNull(I <= 0 , 1.0 + (Con(I <= 0.0, 0, 1.0 / (1.0 + POW(I / 5 , -2))) - 0) * 9.0000010728837339)");

  // A fractional power below its shift: the strict test keeps 0 itself.
  rq.function.type = rfPower;
  rq.function.p1 = 0;
  rq.function.p2 = 0.5;
  rq.statistics.min = -4;
  rq.statistics.max = 9;
  EXPECT_TRUE(StartsWith(Build(rq).expression, L"SetNull(I < 0 , 1.0 + (POW(I , 0.5) - 0) * "));

  // A flat function (logistic at 50 percent) is not scaled.
  rq.function.type = rfLogisticGrowth;
  rq.function.p2 = 100;
  // At 50 percent the logistic coefficient ln((100 - 50) / 50) is 0, so F is 100 / (1 + 1) = 50
  // for each cell. FMax - FMin is then 0 and no ratio can be formed.
  rq.function.p3 = 50;
  rq.statistics.min = 0;
  rq.statistics.max = 100;
  RescaleResult flat = Build(rq);
  EXPECT_FALSE(flat.scaled);
  EXPECT_EQ(flat.expression.str(), L"100.0 / (1.0 + 1 * EXP(-0 * I))");
}

TEST(RescaleStatementThresholds, BoundIsAskedForTheEffectiveEnds) {
  RescaleRequest rq = Linear(0, 100, 3, 90, 1, 10);
  rq.function.type = rfExponential;
  rq.function.p2 = 1;
  rq.function.hasUpperThreshold = true;
  rq.function.upperThreshold = 40;
  double seen[4] = {};
  // Notes what it is asked and returns the largest F allowed. The upper end is the threshold 40,
  // not the data maximum 90; with no lower threshold the lower end is the data minimum.
  rq.bound = [&](double l, double h, double f, double t) {
    seen[0] = l, seen[1] = h, seen[2] = f, seen[3] = t;
    return 1e6;
  };
  RescaleResult r = Build(rq);
  EXPECT_EQ(seen[0], 3);
  EXPECT_EQ(seen[1], 40);
  EXPECT_EQ(seen[2], 1);
  EXPECT_EQ(seen[3], 10);
  // exp(40) passes 1e6: the upper clamp moves to ln(1e6).
  EXPECT_TRUE(StartsWith(r.expression, L"1.0 + (Con(I > 13.815510557964274 , ")) << r.expression.c_str();
}

TEST(RescaleStatementFailures, RefusedFunctions) {
  RescaleResult r;
  RescaleRequest rq = Linear(4, 4, 0, 10, 1, 10);
  EXPECT_EQ(BuildRescaleStatement(rq, &r), E_INVALIDARG);
  for (int32_t code : {0, 14, 21, 99}) {
    // The ramp stays 4 to 4, so E_FAIL tells an unsupported type code apart from the bad
    // parameters above.
    rq.function.type = code;
    EXPECT_EQ(BuildRescaleStatement(rq, &r), E_FAIL) << code;
  }
  EXPECT_EQ(r.statement.Length(), 0u);
  EXPECT_EQ(BuildRescaleStatement(rq, nullptr), E_POINTER);
}

TEST(RescaleStatementLog, UnscaledTextAndLogLines) {
  RescaleRequest rq = Linear(0, 100, 0, 100, 1, 10);
  rq.function.hasLowerThreshold = true;
  rq.function.lowerThreshold = 5;
  rq.function.hasValueBelow = true;  // NoData
  rq.function.hasUpperThreshold = true;
  rq.function.upperThreshold = 50;
  // Without the log the unscaled text is the bare function.
  EXPECT_EQ(Build(rq).unscaled.str(), kLinear100);
  rq.log = true;
  RescaleResult r = Build(rq);
  // With the log on, the thresholds appear in the unscaled text too: NoData at or below 5, and
  // above 50 the clamp F(50) = 0.5.
  EXPECT_EQ(r.unscaled.str(), L"SetNull(I <= 5 , Con(I > 50 , 0.5, " + kLinear100 + L"))");

  const std::wstring scaling = FormatRescaleScalingText(1, r).str();
  EXPECT_NE(scaling.find(L"Minimum of F(X) FMin =     0.049999882     Maximum of F(X) FMax =             0.5\n"),
            std::wstring::npos)
      << scaling;
  EXPECT_NE(scaling.find(L"Expression of linear scaling (FromScale+(F(X)-FMin)*Ratio):\n     1.00 + (F(X) - "),
            std::wstring::npos)
      << scaling;

  RescaleSettings fn = rq.function;
  fn.hasValueAbove = true;
  fn.valueAboveIsNumber = true;
  fn.valueAbove = 7;
  EXPECT_EQ(DescribeRescaleDefaults(fn, 0, 100).str(),
            L"LINEAR               0             100  5 NODATA 50 7\n    (replacing empty defaults with values)");
  // Without a lower threshold the data minimum passed in, -1.5, takes its place, and the absent
  // value below is written as #.
  fn.hasLowerThreshold = fn.hasValueBelow = false;
  EXPECT_EQ(DescribeRescaleDefaults(fn, -1.5, 100).str(),
            L"LINEAR               0             100  -1.5 # 50 7\n    (replacing empty defaults with values)");

  EXPECT_EQ(FormatRescaleLogHeader(L"in", L"/d/out.tif", L"Linear", L"DEF", 1, 10).str(),
            L"Input raster:\n  in\nOutput raster:\n  /d/out.tif\nTransformation function:\n  Linear\n  DEF\nFrom "
            L"scale:\n     1.00\nTo scale:\n    10.00\n");
}

}  // namespace
