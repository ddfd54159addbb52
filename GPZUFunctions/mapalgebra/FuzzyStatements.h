#pragma once
// The map-algebra texts of fuzzy membership and fuzzy overlay. The tools
// only choose the template and its numbers; the engine computes the cells.
//
// Numbers are written with "%.17g" so that they read back as the same
// double: a six-decimal form would turn a midpoint of 4e-07 into 0. They
// keep a decimal point (2 is written 2.0), since the engine takes a number
// written without one as an integer and divides integers as integers.
#include "platform/basalt/string.h"
#include "platform/com/types.h"

#include <cstdint>
#include <vector>

namespace GPZUFunc {

// Membership type codes, in the order of the keyword list
// "GAUSSIAN,SMALL,LARGE,NEAR,MSSMALL,MSLARGE,LINEAR".
enum FuzzyMembershipType : int32_t {
  fmGaussian = 1,
  fmSmall = 2,
  fmLarge = 3,
  fmNear = 4,
  fmMSSmall = 5,
  fmMSLarge = 6,
  fmLinear = 7,
};

// Hedge codes of "NONE,SOMEWHAT,VERY".
enum FuzzyHedge : int32_t {
  fhNone = 1,
  fhSomewhat = 2,
  fhVery = 3,
};

// Overlay type codes of "AND,OR,SUM,PRODUCT,GAMMA".
enum FuzzyOverlayType : int32_t {
  foAnd = 1,
  foOr = 2,
  foSum = 3,
  foProduct = 4,
  foGamma = 5,
};

// Host message codes of the membership parameter checks.
inline constexpr int32_t kFuzzyNegativeSpread = 10143;
inline constexpr int32_t kFuzzyNotPositive = 10146;
// "%1 must not equal %2.": LINEAR with its minimum equal to its maximum.
inline constexpr int32_t kFuzzyEqualBounds = 733;

// The host message code for parameters the function cannot use, or 0.
// Codes 1-4 need a spread of 0 or more; 5 and 6 also a mean multiplier
// above 0 (a negative spread is the one reported when both fail); LINEAR
// needs a maximum other than its minimum, since the ramp divides by the
// difference.
int32_t CheckMembershipParameters(int32_t type, double p1, double p2);

// The right side of the membership statement for the input's reference
// text. `integerInput` picks the FLOAT(...) forms of SMALL, LARGE, NEAR and
// LINEAR; MSSMALL and MSLARGE use the mean and standard deviation of the
// input; an unknown type is GAUSSIAN. The hedge wraps the result in SQRT
// (SOMEWHAT) or SQR (VERY); an unknown hedge leaves the text empty.
// E_INVALIDARG (nothing written) for LINEAR with equal bounds.
HRESULT FormatMembershipExpression(int32_t type, double p1, double p2, const String& input, bool integerInput,
                                   double mean, double stdDev, int32_t hedge, String* expression);

// The whole overlay statement "output = ..." over the inputs' reference
// texts, in order; an unknown type is AND. E_INVALIDARG for no inputs.
HRESULT FormatOverlayStatement(int32_t type, const std::vector<String>& inputs, const String& output, double gamma,
                               String* statement);

// A number as the rescale function texts carry it ("%.17g": 1.0 is 1).
String StatementNumber(double value);
// A number that the engine reads as a floating-point value: "%.17g", with
// ".0" added when that reads as an integer.
String StatementFloat(double value);

}  // namespace GPZUFunc
