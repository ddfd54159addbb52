// The membership and overlay statements run through the host's engine on
// tiny rasters, cell by cell against the formulas.
#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"
#include "tests/mapalgebra/fuzzy_test_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace GPZUFunc;
using fuzzytest::EngineScratch;
using fuzzytest::ExpectCells;

const std::vector<double> kFloatCells = {0.25, 1.0, 1.5, 3.0, 4.75, 7.5, 10.0, 12.0, 20.0};
// Whole numbers kept as double, because one helper writes both cell sets. The 0 matters for LARGE,
// whose negative power has no finite value there.
const std::vector<double> kIntCells = {0, 1, 2, 3, 4, 5, 6, 7, 9};

// The meaning of p1 and p2 depends on the type: midpoint and spread, factors on mean and stdDev
// for the MS types, or the two bounds for linear. The mean and stdDev are 0 where the formula
// doesn't use them.
struct MembershipCase {
  const char* what;
  int32_t type;
  double p1, p2;
  double mean, stdDev;
  int32_t hedge;
  std::function<double(double)> f;  // the membership grade before the hedge
};

// A grade of 0.25 becomes 0.5 under fhSomewhat and 0.0625 under fhVery; another hedge value
// returns it unchanged.
double Hedge(int32_t hedge, double v) { return hedge == fhSomewhat ? std::sqrt(v) : hedge == fhVery ? v * v : v; }

// An ASSERT here leaves only this helper, so the caller's loop goes on with its next case.
void RunMembership(EngineScratch& scratch, const MembershipCase& c, const std::vector<double>& cells, bool integer) {
  const std::string path = scratch.Write("in", cells, integer ? GDT_Int32 : GDT_Float32);
  ASSERT_FALSE(path.empty());
  String rhs;
  ASSERT_EQ(FormatMembershipExpression(c.type, c.p1, c.p2, L"[in]", integer, c.mean, c.stdDev, c.hedge, &rhs), S_OK);
  String statement;
  // The formatter yields just the right side, so the assignment is put in front to make a full
  // statement for the parser.
  statement.Format(L"[out] = %s", rhs);
  std::vector<double> expected;
  for (double x : cells) expected.push_back(Hedge(c.hedge, c.f(x)));
  ExpectCells(scratch.Run(statement, {{L"in", path}}), expected, std::string(c.what) + (integer ? " (integer)" : ""));
}

// The lambdas restate the formulas in C++, independent of the statement text. For the MS cases the
// threshold is 1 * 3 = 3 and the scaled deviation 1 * 2 = 2, so a cell of 4.75 grades 2 / 3.75 =
// 0.533 as small and 0.467 as large.
std::vector<MembershipCase> MembershipCases() {
  return {
      {"gaussian", fmGaussian, 5, 0.1, 0, 0, fhNone, [](double x) { return std::exp(-0.1 * (x - 5) * (x - 5)); }},
      {"gaussian somewhat", fmGaussian, 5, 0.1, 0, 0, fhSomewhat,
       [](double x) { return std::exp(-0.1 * (x - 5) * (x - 5)); }},
      {"small", fmSmall, 4, 3, 0, 0, fhNone, [](double x) { return 1.0 / (1.0 + std::pow(x / 4, 3)); }},
      {"large very", fmLarge, 4, 3, 0, 0, fhVery,
       [](double x) { return x == 0 ? 0.0 : 1.0 / (1.0 + std::pow(x / 4, -3)); }},
      {"near", fmNear, 6, 0.5, 0, 0, fhNone, [](double x) { return 1.0 / (1.0 + 0.5 * (x - 6) * (x - 6)); }},
      {"ms small", fmMSSmall, 1, 1, 3, 2, fhNone, [](double x) { return x > 3 ? 2.0 / (x - 3 + 2) : 1.0; }},
      {"ms large", fmMSLarge, 1, 1, 3, 2, fhNone, [](double x) { return x > 3 ? 1.0 - 2.0 / (x - 3 + 2) : 0.0; }},
      {"linear", fmLinear, 2, 5, 0, 0, fhNone, [](double x) { return std::clamp((x - 2) / 3, 0.0, 1.0); }},
      {"falling linear", fmLinear, 8, 3, 0, 0, fhSomewhat, [](double x) { return std::clamp((x - 8) / -5, 0.0, 1.0); }},
  };
}

TEST(FuzzyMembershipEngine, GradesMatchTheFormulas) {
  EngineScratch scratch;
  for (const MembershipCase& c : MembershipCases()) {
    RunMembership(scratch, c, kFloatCells, false);
    // Integer inputs: SMALL, LARGE, NEAR and LINEAR go through FLOAT(), the
    // others rely on their numbers being written as floating point.
    RunMembership(scratch, c, kIntCells, true);
  }
}

TEST(FuzzyOverlayEngine, OperatorsMatchTheFormulas) {
  EngineScratch scratch;
  const std::vector<double> a = {0.0, 0.1, 0.5, 0.9, 1.0, 0.3};
  const std::vector<double> b = {0.2, 0.7, 0.5, 0.05, 1.0, 0.3};
  const std::vector<double> c = {0.9, 0.4, 0.1, 0.6, 0.5, 1.0};
  // Stored as 32-bit floats while the expected values come from the doubles; the tolerance in
  // ExpectCells covers that rounding.
  const std::string pa = scratch.Write("a", a), pb = scratch.Write("b", b), pc = scratch.Write("c", c);
  const double g = 0.75;
  struct Case {
    const char* what;
    int32_t type;
    std::function<double(double, double, double)> f;
  } cases[] = {
      {"and", foAnd, [](double x, double y, double z) { return std::min({x, y, z}); }},
      {"or", foOr, [](double x, double y, double z) { return std::max({x, y, z}); }},
      {"sum", foSum, [](double x, double y, double z) { return 1 - (1 - x) * (1 - y) * (1 - z); }},
      {"product", foProduct, [](double x, double y, double z) { return x * y * z; }},
      {"gamma", foGamma,
       [g](double x, double y, double z) {
         // The third cells 0.5, 0.5 and 0.1 give a sum of 0.775 and a product of 0.025, so gamma
         // is 0.775^0.75 * 0.025^0.25, about 0.33.
         return std::pow(1 - (1 - x) * (1 - y) * (1 - z), g) * std::pow(x * y * z, 1 - g);
       }},
  };
  for (const auto& k : cases) {
    String statement;
    ASSERT_EQ(FormatOverlayStatement(k.type, {L"[a]", L"[b]", L"[c]"}, L"[out]", g, &statement), S_OK);
    std::vector<double> expected;
    for (size_t i = 0; i < a.size(); ++i) expected.push_back(k.f(a[i], b[i], c[i]));
    ExpectCells(scratch.Run(statement, {{L"a", pa}, {L"b", pb}, {L"c", pc}}), expected, k.what);
  }
}

}  // namespace
