// Rescale statements run through the host's engine on a tiny raster, cell by
// cell against F, its clamps and replacements and the linear scaling.
#include "GPZUFunctions/mapalgebra/RescaleStatement.h"
#include "tests/mapalgebra/fuzzy_test_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace GPZUFunc;
using fuzzytest::EngineScratch;
using fuzzytest::ExpectCells;

const double kNoData = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kCells = {-4, -1, 0, 0.05, 0.5, 2, 5, 9};

struct Case {
  const char* what;
  RescaleSettings fn;
  double from, to;
  double bound;  // 0: none given
  // F at x with its clamps (a value of F), or a replacement (an output
  // value, flagged), or NaN for NoData.
  std::function<double(double x, bool* replaced)> f;
};

RescaleSettings Fn(int32_t type, double p1, double p2, double p3 = 0) {
  RescaleSettings s;
  s.type = type;
  s.p1 = p1;
  s.p2 = p2;
  s.p3 = p3;
  return s;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"linear", Fn(rfLinear, 0, 9), 1, 10, 0, [](double x, bool*) { return std::clamp(x / 9, 0.0, 1.0); }});
  cases.push_back({"gaussian", Fn(rfGaussian, 2, 0.5), 0, 100, 0,
                   [](double x, bool*) { return std::exp(-0.5 * (x - 2) * (x - 2)); }});
  cases.push_back({"small over zero", Fn(rfSmall, 2, 3), 1, 10, 0,
                   [](double x, bool*) { return x <= 0 ? 1.0 : 1.0 / (1.0 + std::pow(x / 2, 3)); }});
  cases.push_back({"large over zero", Fn(rfLarge, 2, 2), 1, 10, 0,
                   [](double x, bool*) { return x <= 0 ? 0.0 : 1.0 / (1.0 + std::pow(x / 2, -2)); }});
  {
    RescaleSettings s = Fn(rfLinear, 0, 9);
    s.hasLowerThreshold = true;
    s.lowerThreshold = 0;
    s.hasValueBelow = true;  // NoData
    s.hasUpperThreshold = true;
    s.upperThreshold = 5;
    s.hasValueAbove = s.valueAboveIsNumber = true;
    s.valueAbove = 99;
    cases.push_back({"replacements", s, 1, 10, 0, [](double x, bool* replaced) {
                       if (x <= 0) return kNoData;
                       if (x > 5) return *replaced = true, 99.0;
                       return x / 9;
                     }});
  }
  {
    RescaleSettings s = Fn(rfLinear, -4, 9);
    s.hasLowerThreshold = true;
    s.lowerThreshold = 1;
    cases.push_back({"lower clamp", s, 0, 1, 0, [](double x, bool*) { return (std::max(x, 1.0) + 4) / 13; }});
  }
  cases.push_back({"logarithm shifted", Fn(rfLogarithm, -5, 1), 1, 10, 1e3,
                   [](double x, bool*) { return std::log(x + 5); }});
  cases.push_back({"logarithm over its shift", Fn(rfLogarithm, 0, 2), 1, 10, 100,
                   [](double x, bool*) { return x <= 0 ? kNoData : std::log(2 * x); }});
  cases.push_back({"exponential held at the limit", Fn(rfExponential, 0, 1), 1, 10, 100, [](double x, bool*) {
                     const double cut = std::log(100.0);
                     return x > cut ? std::exp(cut) : std::exp(x);
                   }});
  // |p| <= 1: the bound is the data's reach, 9, and within 1/9 of the pole
  // |F| is held at 9 (a span of 10 keeps the limit at the bound).
  cases.push_back({"power with its pole inside", Fn(rfPower, 0, -1), 0, 10, 0, [](double x, bool*) {
                     if (x == 0) return kNoData;
                     if (x > 0 && x <= 1.0 / 9) return 9.0;
                     if (x < 0 && x >= -1.0 / 9) return -9.0;
                     return 1 / x;
                   }});
  cases.push_back({"even power", Fn(rfPower, 0, 2), 1, 10, 0, [](double x, bool*) { return x * x; }});
  cases.push_back({"logistic growth", Fn(rfLogisticGrowth, -4, 9, 10), 1, 10, 0, [](double x, bool*) {
                     const double a = 9, k = -std::log(9.0) / 6.5;
                     return 100 / (1 + a * std::exp(k * (x + 4)));
                   }});
  cases.push_back({"symmetric linear", Fn(rfSymmetricLinear, -2, 6), 1, 10, 0, [](double x, bool*) {
                     if (x < -2 || x > 6) return 0.0;
                     return x < 2 ? (x + 2) / 4 : (6 - x) / 4;
                   }});
  cases.push_back({"ms large", Fn(rfMSLarge, 1, 1), 1, 10, 0,
                   [](double x, bool*) { return x > 2 ? 1 - 3 / (x - 2 + 3) : 0.0; }});
  return cases;
}

TEST(RescaleEngine, OutputsMatchTheScaledFunction) {
  EngineScratch scratch;
  const std::string path = scratch.Write("in", kCells);
  ASSERT_FALSE(path.empty());
  for (const Case& c : Cases()) {
    RescaleRequest rq;
    rq.input = L"[in]";
    rq.output = L"[out]";
    rq.function = c.fn;
    rq.statistics = {-4, 9, 2, 3};
    rq.fromScale = c.from;
    rq.toScale = c.to;
    if (c.bound > 0) rq.bound = [b = c.bound](double, double, double, double) { return b; };
    RescaleResult r;
    ASSERT_EQ(BuildRescaleStatement(rq, &r), S_OK) << c.what;
    ASSERT_TRUE(r.scaled) << c.what;
    std::vector<double> expected;
    for (double x : kCells) {
      bool replaced = false;
      const double v = c.f(x, &replaced);
      expected.push_back(replaced || std::isnan(v) ? v : c.from + (v - r.fMin) * r.ratio);
    }
    ExpectCells(scratch.Run(r.statement, {{L"in", path}}), expected, c.what);
  }
}

TEST(RescaleEngine, UnscaledOutputsAreTheFunctionOrItsConstant) {
  EngineScratch scratch;
  const std::string path = scratch.Write("in", kCells);
  RescaleRequest rq;
  rq.input = L"[in]";
  rq.output = L"[out]";
  rq.statistics = {-4, 9, 2, 3};
  // Equal scale values: F itself.
  rq.function = Fn(rfNear, 1, 0.5);
  rq.fromScale = rq.toScale = 3;
  RescaleResult r;
  ASSERT_EQ(BuildRescaleStatement(rq, &r), S_OK);
  EXPECT_FALSE(r.scaled);
  std::vector<double> near;
  for (double x : kCells) near.push_back(1 / (1 + 0.5 * (x - 1) * (x - 1)));
  ExpectCells(scratch.Run(r.statement, {{L"in", path}}), near, "near unscaled");

  // A linear ramp wholly below the data: every cell is the to-scale value.
  rq.function = Fn(rfLinear, -20, -10);
  rq.fromScale = 1;
  rq.toScale = 7;
  ASSERT_EQ(BuildRescaleStatement(rq, &r), S_OK);
  // The expression names no raster: the cells come from the analysis grid.
  ExpectCells(scratch.Run(r.statement, {{L"in", path}}, static_cast<int32_t>(kCells.size())),
              std::vector<double>(kCells.size(), 7.0), "constant");
}

}  // namespace
