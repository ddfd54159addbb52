#pragma once
// The validation rules of the Viewshed 2 tool that decide from values
// alone: ordered pairs (radii, horizontal and vertical angles), the
// vertical error, the refractivity coefficient, the relationship table's
// enabled state and the output's cell kind. The tool applies them to its
// parameters and raises the messages they name; its validation methods are
// defined beside these rules, in Viewshed2Rules.cpp.
#include "platform/host/gp/interfaces.h"

#include <cstdint>

namespace GPZUViewshed {

// One side of an ordered pair.
struct PairOperand {
  // kInvalid: a number that is not finite, or a distance in no known unit.
  enum Kind { kEmpty, kField, kNumber, kInvalid, kOther } kind = kEmpty;
  double value = 0.0;  // a linear unit in metres, else the number
};

// A host value as a pair operand: a field, a linear unit (in metres), a
// number, nothing, or something that is none of them.
PairOperand ReadPairOperand(IGPValue* value);

// What a rule decides.
struct RuleResult {
  int32_t result = 1;   // 1 go on with the framework's checks, 0 settled, -1 failed
  int32_t code = 0;     // host message to raise, 0 for none
  int32_t type = quorGPMessageTypeError;  // its type: an error or a warning
};

// a must lie below b; with nonNegative (the radii) each number is checked
// by itself, whatever the other is: below 0 (10477), not a distance
// (kNotADistance) or beyond half the earth's circumference (kTooFar).
// Fields are never compared; 10433 when a is not below b.
constexpr int32_t kNotADistance = -1001;
constexpr int32_t kTooFar = -1002;
constexpr double kLongestRadius = 20037508.0;  // half the equator, metres
RuleResult CheckParameterPair(const PairOperand& a, const PairOperand& b, bool nonNegative);

// The vertical error in its own unit. enabled: the parameter's state in
// the run's validation (executing); the rule's own enabled state for the
// dialog is VerticalErrorEnabled.
bool VerticalErrorEnabled(bool allSightLines, bool frequency);
RuleResult CheckVerticalError(bool executing, bool enabled, bool allSightLines, bool frequency, bool empty, double e);

// k outside -1 to 1 warns (10451) and settles the parameter.
RuleResult CheckRefractivityCoefficient(bool isDouble, double k);

// The relationship table is used by every analysis but FREQUENCY.
bool RelationshipTableEnabled(bool frequency);

// out_raster holds integers unless the vertical error is above 0.
bool OutputIsInteger(bool verticalErrorGiven, double verticalError);

}  // namespace GPZUViewshed
