/*
 * Turns the tool's parameter values into observer settings in metres and radians. Convert settles
 * each slot once, as a constant already converted or as the index of a field. Height, Angle and
 * Radius then answer for the current feature: the constant if there is one, otherwise the field's
 * value, otherwise kNotGiven. A field text that is no distance blocks further field lengths until
 * TakeParseMessage is called, so it has to be called between features.
 */
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"

#include "GPZUFunctions/framework/Units.h"
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/linear_unit.h"

#include <cmath>
#include <cwctype>
#include <numbers>
#include <sstream>

namespace GPZUViewshed {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// Dropping spaces and underscores lets one table entry match several spellings: "Nautical Miles"
// and "nautical_miles" both become "nauticalmiles".
std::wstring Lower(const std::wstring& s) {
  std::wstring t;
  t.reserve(s.size());
  for (wchar_t c : s)
    if (c != L' ' && c != L'_') t.push_back(static_cast<wchar_t>(std::towlower(c)));
  return t;
}

bool IsText(const Variant& v) { return (v.vt & 8) != 0 && v.vt == VT_BSTR; }

bool IsNullValue(const Variant& v) { return v.vt == VT_NULL || v.vt == VT_EMPTY; }

}  // namespace

int32_t LinearUnitCodeFromText(const std::wstring& word) {
  static const struct {
    const wchar_t* name;
    int32_t code;
  } kWords[] = {
      {L"inch", GPZUFunc::quorInches},          {L"inches", GPZUFunc::quorInches},
      {L"point", GPZUFunc::quorPoints},         {L"points", GPZUFunc::quorPoints},
      {L"foot", GPZUFunc::quorFeet},            {L"feet", GPZUFunc::quorFeet},
      {L"yard", GPZUFunc::quorYards},           {L"yards", GPZUFunc::quorYards},
      {L"mile", GPZUFunc::quorMiles},           {L"miles", GPZUFunc::quorMiles},
      {L"nauticalmile", GPZUFunc::quorNauticalMiles}, {L"nauticalmiles", GPZUFunc::quorNauticalMiles},
      {L"millimeter", GPZUFunc::quorMillimeters}, {L"millimeters", GPZUFunc::quorMillimeters},
      {L"centimeter", GPZUFunc::quorCentimeters}, {L"centimeters", GPZUFunc::quorCentimeters},
      {L"meter", GPZUFunc::quorMeters},         {L"meters", GPZUFunc::quorMeters},
      {L"metre", GPZUFunc::quorMeters},         {L"metres", GPZUFunc::quorMeters},
      {L"kilometer", GPZUFunc::quorKilometers}, {L"kilometers", GPZUFunc::quorKilometers},
      {L"decimeter", GPZUFunc::quorDecimeters}, {L"decimeters", GPZUFunc::quorDecimeters},
      {L"decimaldegree", GPZUFunc::quorDecimalDegrees}, {L"decimaldegrees", GPZUFunc::quorDecimalDegrees},
  };
  // Abbreviations ("km") and other spellings stand for the unit's name.
  const std::wstring canonical = quor::host::CanonicalLinearUnit(word);
  // A word without a canonical name is looked up as it was written.
  const std::wstring w = Lower(canonical.empty() ? word : canonical);
  for (const auto& k : kWords)
    if (w == k.name) return k.code;
  return GPZUFunc::quorUnknownUnits;
}

bool ParseDistanceText(const std::wstring& text, double* value, int32_t* unit) {
  std::wistringstream in(text);
  // The classic locale fixes the decimal sign as a point whatever the user's settings. "1,5
  // meters" reads as 1 with the rest ",5 meters", which is no unit, so it fails.
  in.imbue(std::locale::classic());
  double v = 0.0;
  if (!(in >> v)) return false;
  std::wstring rest, word;
  while (in >> word) rest += rest.empty() ? word : L" " + word;
  int32_t code = GPZUFunc::quorUnknownUnits;
  if (!rest.empty()) {
    code = LinearUnitCodeFromText(rest);
    // A bare number passes with the unknown code, as does the word "unknown"; other unrecognised
    // words fail and leave both outputs untouched.
    if (code == GPZUFunc::quorUnknownUnits && Lower(rest) != L"unknown") return false;
  }
  *value = v;
  *unit = code;
  return true;
}

ParameterValue ReadParameterValue(IUnknown* value) {
  if (!value) return {};
  // The field test comes first, since a field supplies a name to look up later and not a value.
  if (auto field = quor::host::As<IField>(value)) {
    BString name;
    field->get_Name(name.put());
    return ParameterValue::Field(name.c_str());
  }
  auto gpValue = quor::host::As<IGPValue>(value);
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (gpValue && SUCCEEDED(gpValue->IsEmpty(&empty)) && empty) return {};
  if (auto length = quor::host::As<IGPLinearUnitValue>(value)) {
    double v = 0.0;
    BString units;
    if (FAILED(length->get_Value(&v))) return {};
    length->get_Units(units.put());
    return ParameterValue::Length(v, LinearUnitCodeFromText(units.c_str()));
  }
  if (!gpValue) return {};
  const Variant v = quor::host::ValueVariant(gpValue.get());
  // Text is taken as not given here; only text found in a feature's field is parsed for a unit.
  if (IsNullValue(v) || v.IsString()) return {};
  return ParameterValue::Number(v.AsDouble());
}

ObserverParameters ObserverParameters::Convert(const ParameterUnitsInput& in) {
  ObserverParameters p;
  for (int32_t i = 0; i < kParameterSlots; ++i) {
    p.constants_[i] = kNotGiven;
    p.fields_[i] = -1;
  }
  p.innerIs3D_ = in.innerRadiusIs3D == -1;
  p.outerIs3D_ = in.outerRadiusIs3D == -1;
  // A missing vertical factor follows the horizontal one, so the horizontal must be settled first.
  // With neither given, plain numbers are taken as metres.
  p.horizontalFactor_ = std::isnan(in.horizontalFactor) ? 1.0 : in.horizontalFactor;
  p.verticalFactor_ = std::isnan(in.verticalFactor) ? p.horizontalFactor_ : in.verticalFactor;
  for (int32_t i = 0; i < kParameterSlots; ++i) {
    const ParameterValue& v = in.values[i];
    // Relies on the four angle slots having consecutive numbers, from the horizontal start to the
    // vertical lower angle.
    const bool angle = i >= kHorizontalStartAngle && i <= kVerticalLowerAngle;
    const bool radius = i == kInnerRadius || i == kOuterRadius;
    switch (v.kind) {
      case ParameterValue::kField:
        // An index of -1, from a failed search or a missing findField, later reads as not given.
        p.fields_[i] = in.findField ? in.findField(v.field) : -1;
        break;
      case ParameterValue::kLinearUnit:
        if (!angle) {
          // The value's own unit decides, so neither factor is applied.
          p.constants_[i] = GPZUFunc::ConvertUnits(v.number, v.unit, GPZUFunc::quorMeters);
          break;
        }
        [[fallthrough]];  // an angle takes the number
      case ParameterValue::kNumber:
        // A plain 45 becomes 0.7854 for an angle; a radius of 500 with a horizontal factor of
        // 0.3048 becomes 152.4, while other slots use the vertical factor.
        p.constants_[i] = angle    ? v.number * kDegreesToRadians
                          : radius ? v.number * p.horizontalFactor_
                                   : v.number * p.verticalFactor_;
        break;
      case ParameterValue::kNone:
        break;
    }
  }
  // Choosing the shape field itself as the elevation means the shape's z; the names are compared
  // without regard to case.
  const ParameterValue& e = in.values[kObserverElevation];
  if (e.kind == ParameterValue::kField && p.fields_[kObserverElevation] != -1 &&
      String(e.field).CompareNoCase(in.shapeFieldName.c_str()) == 0)
    p.shapeZ_ = true;
  return p;
}

Variant ObserverParameters::Read(int32_t slot) const {
  if (!feature_) return Variant();
  return feature_(fields_[slot]);
}

double ObserverParameters::Height(int32_t slot) {
  // The constant was converted in Convert and must not be scaled again.
  if (!std::isnan(constants_[slot])) return constants_[slot];
  if (fields_[slot] == -1) return kNotGiven;
  return ConvertFieldLength(Read(slot), verticalFactor_);
}

double ObserverParameters::Angle(int32_t slot) {
  if (!std::isnan(constants_[slot])) return constants_[slot];
  if (fields_[slot] == -1) return kNotGiven;
  const Variant v = Read(slot);
  if (IsNullValue(v)) return kNotGiven;
  if (v.IsString()) {
    double d = 0.0;
    int32_t unit = 0;
    // Text must parse with unit code 0, so "30" gives 0.5236 while "30 meters" gives kNotGiven.
    // Unlike a bad length, this records no parse message.
    if (!ParseDistanceText(v.AsString().str(), &d, &unit) || unit != 0) return kNotGiven;
    return d * std::numbers::pi / 180.0;
  }
  return v.AsDouble() * std::numbers::pi / 180.0;
}

double ObserverParameters::Radius(int32_t slot, bool flag, bool* is3D) {
  // The output is cleared first, so a radius that has neither constant nor field never reports
  // itself as 3D.
  if (is3D) *is3D = false;
  if (!std::isnan(constants_[slot])) {
    if (is3D) *is3D = flag;
    return constants_[slot];
  }
  if (fields_[slot] == -1) return kNotGiven;
  if (is3D) *is3D = flag;
  return ConvertFieldLength(Read(slot), horizontalFactor_);
}

double ObserverParameters::ConvertFieldLength(const Variant& value, double factor) {
  // Keeps the message of the first bad text; later ones would otherwise overwrite it.
  if (parseFailed_) return kNotGiven;
  if (!IsText(value)) {
    if (IsNullValue(value)) return kNotGiven;
    return value.AsDouble() * factor;
  }
  double v = 0.0;
  int32_t unit = 0;
  const std::wstring text = value.AsString().str();
  if (!ParseDistanceText(text, &v, &unit)) {
    parseFailed_ = true;
    parseMessage_ = L"\"" + text + L"\" is not a distance with a linear unit";
    return kNotGiven;
  }
  // Text brings its own unit, so factor is left out: "100 feet" is 30.48 whatever the factor,
  // while the number 100 is multiplied by it.
  return GPZUFunc::ConvertUnits(v, unit, GPZUFunc::quorMeters);
}

std::wstring ObserverParameters::TakeParseMessage() {
  // Empty when nothing failed. Resetting the flag lets the next feature's lengths be read again.
  std::wstring m = parseFailed_ ? parseMessage_ : std::wstring();
  parseFailed_ = false;
  parseMessage_.clear();
  return m;
}

}  // namespace GPZUViewshed
