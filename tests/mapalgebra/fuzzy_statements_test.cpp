/*
 * Compares the text that the fuzzy formatters build with literal statements, character by
 * character in most cases, without running an engine. The membership tests cover the right side by
 * type, input kind and hedge, and the separate parameter check that returns a message code. The
 * overlay tests cover whole statements for one to three inputs. Calls that are refused must return
 * an error code, and where an output string was passed it must keep its earlier text.
 */
#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GPZUFunc;

// The integer flag tells the formatter that the input raster holds integers. For small, large,
// near and linear that wraps the input in FLOAT(); the gaussian and MS texts stay as they are.
struct MembershipCase {
  const char* what;
  int32_t type;
  double p1, p2;
  bool integer;
  double mean, stdDev;
  int32_t hedge;
  const wchar_t* expected;
};

TEST(FuzzyMembershipTemplates, RightSideByTypeInputKindAndHedge) {
  // The MS numbers are products worked out before formatting: 1 * 10 = 10.0 is the threshold and 2
  // * 3 = 6.0 the scaled deviation. Parameters are written with 17 significant digits, so 0.1
  // appears as 0.10000000000000001, and whole ones keep ".0" so that integer rasters are still
  // computed in floating point.
  const MembershipCase cases[] = {
      {"gaussian somewhat", fmGaussian, 10, 0.5, false, 0, 0, fhSomewhat, L"SQRT(EXP(-0.5 * SQR(I - 10.0)))"},
      {"gaussian on integers keeps its form", fmGaussian, 10, 0.5, true, 0, 0, fhNone, L"EXP(-0.5 * SQR(I - 10.0))"},
      {"small", fmSmall, 5, 2, false, 0, 0, fhNone, L"1.0 / (1.0 + POW(I / 5.0 , 2.0))"},
      {"small on integers", fmSmall, 5, 2, true, 0, 0, fhNone, L"1.0 / (1.0 + POW(FLOAT(I) / 5.0 , 2.0))"},
      {"large negates the spread", fmLarge, 5, 2, false, 0, 0, fhNone, L"1.0 / (1.0 + POW(I / 5.0 , -2.0))"},
      {"large on integers very", fmLarge, 5, 2, true, 0, 0, fhVery, L"SQR(1.0 / (1.0 + POW(FLOAT(I) / 5.0 , -2.0)))"},
      {"near", fmNear, 3, 0.25, false, 0, 0, fhNone, L"1.0 / (1.0 + 0.25 * POW(I - 3.0 , 2))"},
      {"near on integers", fmNear, 3, 0.25, true, 0, 0, fhNone, L"1.0 / (1.0 + 0.25 * POW(FLOAT(I) - 3.0 , 2))"},
      {"ms small, two blanks before the slash", fmMSSmall, 1, 2, true, 10, 3, fhNone,
       L"CON(I > 10.0 , 6.0  / (I - 10.0 + 6.0), 1)"},
      {"ms large", fmMSLarge, 0.5, 1, false, 10, 3, fhNone, L"CON(I > 5.0 , 1 - (3.0 / (I - 5.0 + 3.0)), 0)"},
      {"linear divides by max - min", fmLinear, 2, 5, false, 0, 0, fhNone,
       L"CON((I - 2.0) / 3.0 < 0 , 0, CON((I - 2.0) / 3.0 > 1, 1, (I - 2.0) / 3.0))"},
      {"linear on integers", fmLinear, 2, 5, true, 0, 0, fhNone,
       L"CON((FLOAT(I) - 2.0) / 3.0 < 0 , 0, CON((FLOAT(I) - 2.0) / 3.0 > 1, 1, (FLOAT(I) - 2.0) / 3.0))"},
      {"falling linear", fmLinear, 5, 2, false, 0, 0, fhNone,
       L"CON((I - 5.0) / -3.0 < 0 , 0, CON((I - 5.0) / -3.0 > 1, 1, (I - 5.0) / -3.0))"},
      {"an unknown type is gaussian", 0, 1, 2, false, 0, 0, fhNone, L"EXP(-2.0 * SQR(I - 1.0))"},
      {"whole numbers keep a decimal point", fmMSSmall, 1, 2, true, -4, 0.5, fhNone,
       L"CON(I > -4.0 , 1.0  / (I - -4.0 + 1.0), 1)"},
      {"small numbers keep their digits", fmGaussian, 4e-07, 0.1, false, 0, 0, fhNone,
       L"EXP(-0.10000000000000001 * SQR(I - 3.9999999999999998e-07))"},
      {"an unknown hedge leaves nothing", fmSmall, 5, 2, false, 0, 0, 4, L""},
  };
  for (const MembershipCase& c : cases) {
    // A non-empty start shows that the result is replaced, not appended to. The unknown hedge
    // depends on it: the call returns S_OK and must leave an empty string.
    String out = L"stale";
    EXPECT_EQ(FormatMembershipExpression(c.type, c.p1, c.p2, L"I", c.integer, c.mean, c.stdDev, c.hedge, &out), S_OK)
        << c.what;
    EXPECT_EQ(out.str(), std::wstring(c.expected)) << c.what;
  }
}

// Equal bounds would put max - min = 0 under the division, so the call fails before it touches the
// output.
TEST(FuzzyMembershipTemplates, LinearWithEqualBoundsIsRefused) {
  String out = L"untouched";
  EXPECT_EQ(FormatMembershipExpression(fmLinear, 4, 4, L"I", false, 0, 0, fhNone, &out), E_INVALIDARG);
  EXPECT_EQ(out.str(), L"untouched");
  EXPECT_EQ(FormatMembershipExpression(fmSmall, 1, 2, L"I", false, 0, 0, fhNone, nullptr), E_POINTER);
}

// Code 0 means accepted. With 0 and -1 for fmMSLarge both rules are broken, and the negative
// spread (10143) is reported ahead of the multiplier that is not positive (10146). Linear refuses
// equal bounds but takes them in falling order, and type 0 is not checked even with a negative
// spread.
TEST(FuzzyMembershipChecks, MessageCodeByTypeAndParameters) {
  struct Case {
    int32_t type;
    double p1, p2;
    int32_t code;
  } cases[] = {
      {fmGaussian, 0, -0.1, 10143}, {fmNear, 5, -1, 10143},    {fmSmall, 0, 0, 0},
      {fmLarge, -3, 1, 0},          {fmMSSmall, 0, 1, 10146},  {fmMSLarge, -1, 1, 10146},
      {fmMSLarge, 0, -1, 10143},    {fmMSSmall, 1, 0, 0},      {fmLinear, 2, 2, 733},
      {fmLinear, 5, 2, 0},          {fmLinear, -1, -1e-300, 0}, {0, 0, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckMembershipParameters(c.type, c.p1, c.p2), c.code) << c.type << " " << c.p1 << " " << c.p2;
}

TEST(FuzzyOverlayTemplates, StatementByTypeAndInputs) {
  // Sum and gamma build on the complements: one minus the product of (1 - input). Gamma's second
  // exponent stays in the text as a subtraction, 1.0 - 0.90000000000000002, and is left for the
  // engine to work out.
  struct Case {
    const char* what;
    int32_t type;
    std::vector<String> inputs;
    const wchar_t* expected;
  } cases[] = {
      {"and", foAnd, {L"A", L"B"}, L"O = MIN (A, B)"},
      {"or", foOr, {L"A", L"B"}, L"O = MAX (A, B)"},
      {"sum, two blanks before the asterisk", foSum, {L"A", L"B"}, L"O = 1.0 - ((1.0 - A )  * (1.0 - B ) )"},
      {"sum of three", foSum, {L"A", L"B", L"C"}, L"O = 1.0 - ((1.0 - A )  * (1.0 - B )  * (1.0 - C ) )"},
      {"product", foProduct, {L"A", L"B", L"C"}, L"O = A * B * C"},
      {"gamma", foGamma, {L"A", L"B"},
       L"O = POW(1.0 - (1.0 - A) * (1.0 - B), 0.90000000000000002) * POW(A * B, 1.0 - 0.90000000000000002)"},
      {"gamma of one", foGamma, {L"A"},
       L"O = POW(1.0 - (1.0 - A), 0.90000000000000002) * POW(A, 1.0 - 0.90000000000000002)"},
      {"one input of and", foAnd, {L"A"}, L"O = MIN (A)"},
      {"an unknown type is and", 9, {L"A", L"B"}, L"O = MIN (A, B)"},
  };
  for (const auto& c : cases) {
    String out;
    EXPECT_EQ(FormatOverlayStatement(c.type, c.inputs, L"O", 0.9, &out), S_OK) << c.what;
    EXPECT_EQ(out.str(), std::wstring(c.expected)) << c.what;
  }
}

TEST(FuzzyOverlayTemplates, GammaKeepsSmallValuesAndNoInputsIsRefused) {
  String out;
  // Six fixed decimals would turn 1e-7 into zero and change the exponent, so the text must carry
  // the full digits.
  ASSERT_EQ(FormatOverlayStatement(foGamma, {L"A"}, L"O", 1e-7, &out), S_OK);
  EXPECT_NE(out.str().find(L"9.9999999999999995e-08"), std::wstring::npos) << out.c_str();
  out = L"untouched";
  // Both the joined form and the MIN form are tried without inputs, since neither has an operand
  // to start from.
  EXPECT_EQ(FormatOverlayStatement(foGamma, {}, L"O", 0.9, &out), E_INVALIDARG);
  EXPECT_EQ(FormatOverlayStatement(foAnd, {}, L"O", 0.9, &out), E_INVALIDARG);
  EXPECT_EQ(out.str(), L"untouched");
}

}  // namespace
