/*
 * Checks the rules that accept or reject tool parameters, mostly as tables of inputs with the
 * expected result and message code. Host values are first read into PairOperand, which gives
 * lengths in metres, and CheckParameterPair then judges two operands by kind and number. A pass is
 * result 1 with code 0, while the result of a failure differs between the rules.
 */
#include "GPZUFunctions/viewshed/op/Viewshed2Rules.h"

#include "platform/host/gp/host.h"

#include <gtest/gtest.h>

using namespace GPZUViewshed;

namespace {
PairOperand N(double v) { return {PairOperand::kNumber, v}; }
// The 0.0 is only a filler: 5 against a field passes, although 5 is not below 0.
const PairOperand kField{PairOperand::kField, 0.0};
// Built from the type's defaults, so the cases using it depend on those standing for no value.
const PairOperand kEmpty{};
}  // namespace

TEST(Viewshed2Rules, OrderedPairs) {
  struct Case {
    PairOperand a, b;
    // True for distances, which adds the checks on sign, kind and longest radius. False for
    // angles, where only the order of two numbers is judged here.
    bool nonNegative;
    int32_t result, code;
  } cases[] = {
      {N(10), N(20), true, 1, 0},
      {N(20), N(20), true, -1, 10433},      // equal is not below
      {N(1000), N(500), true, -1, 10433},   // 1 km against 500 m, both in metres
      {N(-1), kField, true, -1, 10477},     // negative even against a field
      {N(5), N(-1), true, -1, 10477},
      {kField, N(-1), true, -1, 10477},
      {kField, N(1), true, 1, 0},           // fields are never compared
      {N(5), kField, true, 1, 0},
      {kEmpty, N(-4), true, -1, 10477},   // an outer radius alone is checked too
      {PairOperand{PairOperand::kOther, 0}, N(-1), true, -1, 10477},
      {PairOperand{PairOperand::kInvalid, 0}, kEmpty, true, -1, kNotADistance},
      {kEmpty, PairOperand{PairOperand::kInvalid, 0}, true, -1, kNotADistance},
      {kField, N(3e7), true, -1, kTooFar},
      {kEmpty, N(kLongestRadius), true, 1, 0},
      {PairOperand{PairOperand::kInvalid, 0}, N(1), false, 1, 0},  // angles: left to their ranges
      {N(10), N(370), false, 1, 0},         // horizontal 10 to 370 passes
      {N(-90), N(-90), false, -1, 10433},   // lower equal to upper
      {N(-5), N(3), false, 1, 0},
      {PairOperand{PairOperand::kOther, 0}, N(1), true, 1, 0},
  };
  for (const Case& c : cases) {
    // The sign is judged before the order: 5 against -1 breaks both rules and reports 10477, not
    // 10433. The longest radius itself still passes.
    const RuleResult r = CheckParameterPair(c.a, c.b, c.nonNegative);
    EXPECT_EQ(r.result, c.result) << c.a.value << " " << c.b.value;
    EXPECT_EQ(r.code, c.code) << c.a.value << " " << c.b.value;
  }
}

TEST(Viewshed2Rules, VerticalErrorRefractivityAndOutputKind) {
  EXPECT_TRUE(VerticalErrorEnabled(true, true));
  EXPECT_FALSE(VerticalErrorEnabled(false, true));
  EXPECT_FALSE(VerticalErrorEnabled(true, false));
  struct Case {
    bool executing, enabled, sightlines, frequency, empty;
    double e;
    int32_t result, code;
  } cases[] = {
      {false, true, true, true, false, 1.0, 1, 0},       {false, true, true, true, false, -1.0, -1, 10465},
      {true, true, false, true, false, 1.0, -1, 10476},  {true, false, false, true, false, 1.0, 1, 0},
      {true, true, false, true, false, 0.0, 1, 0},       {true, true, true, true, true, -3.0, 1, 0},
      {false, true, false, false, false, -2.0, -1, 10465},
  };
  for (const Case& c : cases) {
    // A negative error gives 10465 even with sight lines and frequency off. A positive one gives
    // 10476 only when executing and enabled without all sight lines; 0, an empty value or a
    // disabled parameter passes.
    const RuleResult r = CheckVerticalError(c.executing, c.enabled, c.sightlines, c.frequency, c.empty, c.e);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.code, c.code);
  }
  struct K {
    double k;
    // A failure here is result 0 with type 50, not the -1 of the other checks, so callers cannot
    // test for a negative result alone.
    int32_t result, code;
  } ks[] = {{1.0, 1, 0}, {-1.0, 1, 0}, {1.0001, 0, 10451}, {-1.5, 0, 10451}, {-0.5, 1, 0}};
  // Both ends of the range -1 to 1 are allowed: 1.0 passes and 1.0001 does not.
  for (const K& k : ks) {
    const RuleResult r = CheckRefractivityCoefficient(true, k.k);
    EXPECT_EQ(r.result, k.result) << k.k;
    EXPECT_EQ(r.code, k.code) << k.k;
    if (r.code) {
      EXPECT_EQ(r.type, 50);
    }
  }
  // With the first argument false the coefficient is not judged, so even 7.0 passes.
  EXPECT_EQ(CheckRefractivityCoefficient(false, 7.0).code, 0);
  EXPECT_FALSE(RelationshipTableEnabled(true));
  EXPECT_TRUE(RelationshipTableEnabled(false));
  EXPECT_TRUE(OutputIsInteger(false, 5.0));
  EXPECT_TRUE(OutputIsInteger(true, 0.0));
  EXPECT_TRUE(OutputIsInteger(true, -1.0));
  // Only a true flag together with an error above 0 makes the output non-integer.
  EXPECT_FALSE(OutputIsInteger(true, 0.5));
}

TEST(Viewshed2Rules, PairOperandsFromHostValues) {
  auto length = quor::host::MakeValue(quor::host::MakeDataType(quor::host::CLSID_GPLinearUnitType).get(),
                                      L"1 Kilometers");
  ASSERT_TRUE(length);
  const PairOperand km = ReadPairOperand(length.get());
  EXPECT_EQ(km.kind, PairOperand::kNumber);
  // Conversion to metres happens on reading, which lets the pair check compare 1 km with 500 m as
  // plain numbers.
  EXPECT_EQ(km.value, 1000.0);
  const PairOperand d = ReadPairOperand(quor::host::MakeDoubleValue(370.0).get());
  EXPECT_EQ(d.kind, PairOperand::kNumber);
  EXPECT_EQ(d.value, 370.0);
  EXPECT_EQ(ReadPairOperand(nullptr).kind, PairOperand::kEmpty);
  auto empty = quor::host::MakeDataType(quor::host::CLSID_GPDoubleType);
  quor::ComPtr<IGPValue> blank;
  // A value object made from empty text exists but holds nothing, and must read the same as a null
  // pointer.
  empty->CreateValue(BString(L"").get(), blank.put());
  ASSERT_TRUE(blank);
  EXPECT_EQ(ReadPairOperand(blank.get()).kind, PairOperand::kEmpty);
}
