// Telling an observer parameter's number from a field name.
#include "GPZUFunctions/catalogue/surface/ObserverText.h"

#include <gtest/gtest.h>

namespace {

// An exponent, marked by e or g in either case, has one or two digits: 2g+1 passes, 1e+123 does
// not. Digits must also stand before it, so e+05 is a name.
TEST(ObserverText, NumbersAndFieldNames) {
  const struct {
    const char* text;
    bool number;
  } cases[] = {
      {"12", true},       {"-3.5", true},     {"+.5", true},       {"0", true},          {"1e+05", true},
      {"1.5E-07", true},  {"2g+1", true},     {"3G-12", true},     {"360", true},        {"", false},
      {"-", false},       {".", false},       {"+", false},        {"-.", false},        {"OFFSETA", false},
      {"12m", false},     {"RADIUS2", false}, {"e+05", false},     {"abce+05", false},   {"1e+123", false},
      {"1e+", false},     {"1e+x", false},    {"Shape.Z", false},  {"SPOT", false},
  };
  // The quotes keep the empty text visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(GPZUFunc::IsNumberText(c.text), c.number) << '"' << c.text << '"';
}

TEST(ObserverText, ExponentSuffixLooksAtTheFirstMarker) {
  EXPECT_TRUE(GPZUFunc::HasExponentSuffix("1e-5", "e-"));
  EXPECT_TRUE(GPZUFunc::HasExponentSuffix("1e-55", "e-"));
  EXPECT_FALSE(GPZUFunc::HasExponentSuffix("1e-5", "e+"));
  EXPECT_FALSE(GPZUFunc::HasExponentSuffix("1e-555", "e-"));
  // The first e- is followed by 5e-5, not by one or two digits; searching from the end would
  // accept the last 5.
  EXPECT_FALSE(GPZUFunc::HasExponentSuffix("1e-5e-5", "e-"));
}

}  // namespace
