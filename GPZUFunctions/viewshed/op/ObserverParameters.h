#pragma once
// The nine per-observer parameters of the geodesic viewshed, each a
// constant in the engine's units (metres, radians) or the index of a field
// of the observer features that is read per feature. Values not given are
// kNotGiven; a null field value is a value not given, not 0.
#include "GPZUFunctions/viewshed/op/ViewshedRules.h"
#include "platform/basalt/variant.h"

#include <cstdint>
#include <functional>
#include <string>

struct IUnknown;

namespace GPZUViewshed {

// Slots in the order of the constants and field indexes.
enum ParameterSlot : int32_t {
  kObserverElevation = 0,
  kObserverOffset,
  kSurfaceOffset,
  kHorizontalStartAngle,
  kHorizontalEndAngle,
  kVerticalUpperAngle,
  kVerticalLowerAngle,
  kInnerRadius,
  kOuterRadius,
  kParameterSlots,
};

// What one parameter value offers, in the order it is looked at.
struct ParameterValue {
  enum Kind { kNone, kField, kLinearUnit, kNumber } kind = kNone;
  std::wstring field;  // kField
  double number = 0.0;
  int32_t unit = 0;  // kLinearUnit: quorUnits code (0 unknown)

  static ParameterValue Field(std::wstring name) { return {kField, std::move(name), 0.0, 0}; }
  static ParameterValue Length(double v, int32_t unit) { return {kLinearUnit, {}, v, unit}; }
  static ParameterValue Number(double v) { return {kNumber, {}, v, 0}; }
};

// The host value of a parameter (a field, a linear unit, a number or
// empty); null is kNone.
ParameterValue ReadParameterValue(IUnknown* value);

// The quorUnits code of a unit word ("Meters", "meter", "Feet", ...), case
// ignored; 0 when it is none of them.
int32_t LinearUnitCodeFromText(const std::wstring& word);
// "100 Feet", "2.5" (no unit: unit 0): false when the text is not a number
// optionally followed by one unit word.
bool ParseDistanceText(const std::wstring& text, double* value, int32_t* unit);

struct ParameterUnitsInput {
  ParameterValue values[kParameterSlots];
  int16_t innerRadiusIs3D = 0;  // -1 is true
  int16_t outerRadiusIs3D = 0;
  double horizontalFactor = kNotGiven;  // first factor of the observers' reference
  double verticalFactor = kNotGiven;    // second factor of the DEM's reference
  // Index of a field of the observer features by name; -1 when absent.
  std::function<int32_t(const std::wstring&)> findField;
  std::wstring shapeFieldName;
};

class ObserverParameters {
 public:
  // The current feature's value at a field index (VT_NULL for a null).
  using FieldReader = std::function<Variant(int32_t index)>;

  static ObserverParameters Convert(const ParameterUnitsInput& in);

  void SetCurrentFeature(FieldReader reader) { feature_ = std::move(reader); }

  double GetObserverElevation() { return Height(kObserverElevation); }
  double GetObserverOffset() { return Height(kObserverOffset); }
  double GetSurfaceOffset() { return Height(kSurfaceOffset); }
  double GetHorizontalStartAngle() { return Angle(kHorizontalStartAngle); }
  double GetHorizontalEndAngle() { return Angle(kHorizontalEndAngle); }
  double GetVerticalUpperAngle() { return Angle(kVerticalUpperAngle); }
  double GetVerticalLowerAngle() { return Angle(kVerticalLowerAngle); }
  double GetInnerRadius(bool* is3D) { return Radius(kInnerRadius, innerIs3D_, is3D); }
  double GetOuterRadius(bool* is3D) { return Radius(kOuterRadius, outerIs3D_, is3D); }

  // A length read from a field: numbers times the factor, text parsed as a
  // distance with its unit (the factor not applied). After a failed parse
  // every further length is kNotGiven until the message is taken.
  double ConvertFieldLength(const Variant& value, double factor);

  // The parse message of the current observer ("" when its fields were
  // read); starts a new, empty one.
  std::wstring TakeParseMessage();
  bool ParseFailed() const { return parseFailed_; }

  double Constant(int32_t slot) const { return constants_[slot]; }
  int32_t FieldIndex(int32_t slot) const { return fields_[slot]; }
  double HorizontalFactor() const { return horizontalFactor_; }
  double VerticalFactor() const { return verticalFactor_; }
  bool ShapeZ() const { return shapeZ_; }
  bool InnerIs3D() const { return innerIs3D_; }
  bool OuterIs3D() const { return outerIs3D_; }

 private:
  double Height(int32_t slot);
  double Angle(int32_t slot);
  double Radius(int32_t slot, bool flag, bool* is3D);
  Variant Read(int32_t slot) const;

  double horizontalFactor_ = 1.0;
  double verticalFactor_ = 1.0;
  double constants_[kParameterSlots];
  int32_t fields_[kParameterSlots];
  FieldReader feature_;
  bool parseFailed_ = false;
  std::wstring parseMessage_;
  bool shapeZ_ = false;
  bool innerIs3D_ = false;
  bool outerIs3D_ = false;
};

}  // namespace GPZUViewshed
