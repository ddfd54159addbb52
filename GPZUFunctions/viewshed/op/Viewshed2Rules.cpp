#include "GPZUFunctions/viewshed/op/Viewshed2Rules.h"

#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>

namespace GPZUViewshed {

PairOperand ReadPairOperand(IGPValue* value) {
  if (!value) return {};
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (SUCCEEDED(value->IsEmpty(&empty)) && empty) return {};
  const ParameterValue v = ReadParameterValue(value);
  switch (v.kind) {
    case ParameterValue::kField: return {PairOperand::kField, 0.0};
    case ParameterValue::kLinearUnit: {
      if (v.unit == GPZUFunc::quorUnknownUnits || !std::isfinite(v.number)) return {PairOperand::kInvalid, v.number};
      const double metres = GPZUFunc::ConvertUnits(v.number, v.unit, GPZUFunc::quorMeters);
      if (!std::isfinite(metres)) return {PairOperand::kInvalid, metres};
      return {PairOperand::kNumber, metres};
    }
    case ParameterValue::kNumber:
      return {std::isfinite(v.number) ? PairOperand::kNumber : PairOperand::kInvalid, v.number};
    case ParameterValue::kNone: break;
  }
  return {PairOperand::kOther, 0.0};
}

RuleResult CheckParameterPair(const PairOperand& a, const PairOperand& b, bool nonNegative) {
  if (nonNegative)
    for (const PairOperand* p : {&a, &b}) {
      if (p->kind == PairOperand::kInvalid) return {-1, kNotADistance, 100};
      if (p->kind != PairOperand::kNumber) continue;
      if (p->value < 0) return {-1, 10477, 100};
      if (p->value > kLongestRadius) return {-1, kTooFar, 100};
    }
  // Angles that are not finite are left to their range domains.
  if (a.kind == PairOperand::kInvalid || b.kind == PairOperand::kInvalid) return {};
  if (a.kind == PairOperand::kEmpty) return {};
  // Neither a field nor a number: not compared.
  if (a.kind == PairOperand::kOther || b.kind == PairOperand::kOther) return {};
  if (a.kind != PairOperand::kField && nonNegative && a.value < 0) return {-1, 10477, 100};
  if (b.kind == PairOperand::kEmpty || b.kind == PairOperand::kField) return {};
  if (nonNegative && b.value < 0) return {-1, 10477, 100};
  if (a.kind == PairOperand::kField) return {};
  if (a.value >= b.value) return {-1, 10433, 100};
  return {};
}

bool VerticalErrorEnabled(bool allSightLines, bool frequency) { return allSightLines && frequency; }

RuleResult CheckVerticalError(bool executing, bool enabled, bool allSightLines, bool frequency, bool empty,
                              double e) {
  if (empty) return {};
  if (executing && enabled && e != 0.0 && !(allSightLines && frequency)) return {-1, 10476, 100};
  if (e < 0) return {-1, 10465, 100};
  return {};
}

RuleResult CheckRefractivityCoefficient(bool isDouble, double k) {
  if (!isDouble) return {};
  if (k < -1.0 || k > 1.0) return {0, 10451, 50};
  return {};
}

bool RelationshipTableEnabled(bool frequency) { return !frequency; }

bool OutputIsInteger(bool verticalErrorGiven, double verticalError) {
  return !(verticalErrorGiven && verticalError > 0.0);
}

}  // namespace GPZUViewshed
