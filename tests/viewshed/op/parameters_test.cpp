/*
 * Checks how observer parameters, given as constants, lengths with a unit or field names, become
 * metres and radians. Convert settles constants, factors and field indexes once; values held in
 * fields are read later, feature by feature, through a callback. Plain numbers are scaled by the
 * horizontal or vertical factor, while lengths with a unit of their own are not. NaN stands for a
 * value not given throughout.
 */
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace GPZUViewshed;

namespace {

// Radians in one degree, pi / 180.
constexpr double kDeg = 0.017453292519943295;

// The lambda keeps its own copy of the map, so it stays valid after this function returns. Names
// are matched exactly, case included, and an unknown one gives -1.
ParameterUnitsInput Fields(std::map<std::wstring, int32_t> fields) {
  ParameterUnitsInput in;
  in.findField = [fields](const std::wstring& name) {
    auto it = fields.find(name);
    return it == fields.end() ? -1 : it->second;
  };
  in.shapeFieldName = L"Shape";
  return in;
}

}  // namespace

TEST(ObserverParameters, ConstantsInEngineUnits) {
  ParameterUnitsInput in = Fields({});
  in.horizontalFactor = 0.3048;
  in.verticalFactor = 2.0;
  in.values[kInnerRadius] = ParameterValue::Number(100);
  in.values[kOuterRadius] = ParameterValue::Length(100, 3);  // feet, whatever the factors
  in.values[kObserverOffset] = ParameterValue::Number(1.5);
  in.values[kSurfaceOffset] = ParameterValue::Length(2, 10);  // kilometers
  in.values[kHorizontalEndAngle] = ParameterValue::Number(360);
  const ObserverParameters p = ObserverParameters::Convert(in);
  // Radii take the horizontal factor and offsets the vertical one: 1.5 * 2.0 gives the 3.0 below.
  // The two lengths ignore both factors.
  EXPECT_DOUBLE_EQ(p.Constant(kInnerRadius), 100 * 0.3048);
  EXPECT_DOUBLE_EQ(p.Constant(kOuterRadius), 30.48);
  EXPECT_EQ(p.Constant(kObserverOffset), 3.0);
  EXPECT_EQ(p.Constant(kSurfaceOffset), 2000.0);
  // Angles go from degrees to radians and take no length factor.
  EXPECT_EQ(p.Constant(kHorizontalEndAngle), 360 * kDeg);
  // A parameter left unset has neither source: its constant is NaN and its field index -1.
  EXPECT_TRUE(std::isnan(p.Constant(kObserverElevation)));
  EXPECT_EQ(p.FieldIndex(kObserverElevation), -1);
}

TEST(ObserverParameters, FactorsWhenTheReferencesGiveNone) {
  struct Case {
    double h, v, wantH, wantV;
  } cases[] = {{0.5, 2.0, 0.5, 2.0}, {0.5, kNotGiven, 0.5, 0.5}, {kNotGiven, kNotGiven, 1.0, 1.0}, {kNotGiven, 3.0, 1.0, 3.0}};
  for (const Case& c : cases) {
    ParameterUnitsInput in = Fields({});
    in.horizontalFactor = c.h;
    in.verticalFactor = c.v;
    const ObserverParameters p = ObserverParameters::Convert(in);
    EXPECT_EQ(p.HorizontalFactor(), c.wantH);
    EXPECT_EQ(p.VerticalFactor(), c.wantV);
  }
}

TEST(ObserverParameters, FieldsShapeZAndFlags) {
  ParameterUnitsInput in = Fields({{L"SHAPE", 1}, {L"OFF", 3}, {L"Az1", 4}});
  // The shape field is called "Shape" in the input, so ShapeZ must be found regardless of case.
  // The field index is kept all the same.
  in.values[kObserverElevation] = ParameterValue::Field(L"SHAPE");
  in.values[kObserverOffset] = ParameterValue::Field(L"OFF");
  in.values[kHorizontalStartAngle] = ParameterValue::Field(L"Az1");
  in.values[kInnerRadius] = ParameterValue::Field(L"missing");
  in.innerRadiusIs3D = -1;
  in.outerRadiusIs3D = 1;  // only -1 is true
  const ObserverParameters p = ObserverParameters::Convert(in);
  EXPECT_TRUE(p.ShapeZ());
  EXPECT_EQ(p.FieldIndex(kObserverElevation), 1);
  EXPECT_EQ(p.FieldIndex(kObserverOffset), 3);
  EXPECT_EQ(p.FieldIndex(kHorizontalStartAngle), 4);
  // An unknown field raises no error in Convert and merely leaves the index at -1.
  EXPECT_EQ(p.FieldIndex(kInnerRadius), -1);
  EXPECT_TRUE(std::isnan(p.Constant(kHorizontalStartAngle)));
  EXPECT_TRUE(p.InnerIs3D());
  EXPECT_FALSE(p.OuterIs3D());

  ParameterUnitsInput other = Fields({{L"Z", 2}});
  other.values[kObserverElevation] = ParameterValue::Field(L"Z");
  EXPECT_FALSE(ObserverParameters::Convert(other).ShapeZ());
}

TEST(ObserverParameters, FieldValuesPerFeature) {
  ParameterUnitsInput in = Fields({{L"ELEV", 2}, {L"OFF", 3}, {L"R1", 4}, {L"R2", 5}, {L"AZ", 6}});
  in.horizontalFactor = 0.5;
  in.verticalFactor = 2.0;
  in.values[kObserverElevation] = ParameterValue::Field(L"ELEV");
  in.values[kObserverOffset] = ParameterValue::Field(L"OFF");
  in.values[kInnerRadius] = ParameterValue::Field(L"R1");
  in.values[kOuterRadius] = ParameterValue::Field(L"R2");
  in.values[kHorizontalStartAngle] = ParameterValue::Field(L"AZ");
  in.outerRadiusIs3D = -1;
  ObserverParameters p = ObserverParameters::Convert(in);
  std::map<int32_t, Variant> row;
  // The callback holds row by reference, so later changes to row are seen without setting the
  // feature again. A column not in the map reads as an empty Variant.
  p.SetCurrentFeature([&row](int32_t i) { return row.count(i) ? row[i] : Variant(); });

  row[2] = Variant(10.0);
  row[3] = Variant(L"3 Feet");
  row[4] = Variant(L"1 Kilometers");
  row[5] = Variant(8.0);
  row[6] = Variant(90.0);
  EXPECT_EQ(p.GetObserverElevation(), 20.0);   // number times the vertical factor
  EXPECT_DOUBLE_EQ(p.GetObserverOffset(), 0.9144);  // text in its own unit, no factor
  // Starts as true so that the false expected below must have been written by the call.
  bool is3D = true;
  // One kilometre is 1000 m; the horizontal factor of 0.5 would have made it 500 had it been
  // applied to text.
  EXPECT_EQ(p.GetInnerRadius(&is3D), 1000.0);
  EXPECT_FALSE(is3D);
  // A plain number does take the factor: 8.0 * 0.5 = 4.0.
  EXPECT_EQ(p.GetOuterRadius(&is3D), 4.0);
  EXPECT_TRUE(is3D);
  EXPECT_DOUBLE_EQ(p.GetHorizontalStartAngle(), 3.141592653589793 / 2);
  EXPECT_EQ(p.TakeParseMessage(), L"");

  // A null value is a value not given, not 0.
  row[2] = Variant();
  row[2].vt = VT_NULL;
  row[6] = row[2];
  EXPECT_TRUE(std::isnan(p.GetObserverElevation()));
  EXPECT_TRUE(std::isnan(p.GetHorizontalStartAngle()));

  // A text that is no distance fails this observer's later lengths too.
  row[3] = Variant(L"tall");
  EXPECT_TRUE(std::isnan(p.GetObserverOffset()));
  // The inner radius still holds the readable "1 Kilometers" and yields NaN only because the
  // failure is remembered.
  EXPECT_TRUE(std::isnan(p.GetInnerRadius(&is3D)));
  EXPECT_TRUE(std::isnan(p.GetOuterRadius(&is3D)));
  EXPECT_TRUE(p.ParseFailed());
  // Taking the message also clears the failure, which is why the outer radius reads 4.0 again on
  // the next line. Skip this call between observers and one bad text spoils all that follow.
  EXPECT_NE(p.TakeParseMessage().find(L"tall"), std::wstring::npos);
  EXPECT_EQ(p.GetOuterRadius(&is3D), 4.0);  // the next observer reads again
}

// Unit names match in any case, singular or plural, and a number alone is accepted with unit 0.
// Empty text, a number in words or an unknown unit fails.
TEST(ObserverParameters, DistanceText) {
  struct Case {
    const wchar_t* text;
    bool ok;
    double value;
    int32_t unit;
  } cases[] = {
      {L"100 Feet", true, 100, 3},     {L"2.5 meter", true, 2.5, 9},  {L"7", true, 7, 0},
      {L"1 Nautical Miles", true, 1, 6}, {L"12 KILOMETERS", true, 12, 10}, {L"", false, 0, 0},
      {L"ten meters", false, 0, 0},    {L"5 parsecs", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Neither -1 occurs among the expected results, so an output left unwritten on success is
    // caught. After a failure the outputs are not checked.
    double v = -1;
    int32_t u = -1;
    EXPECT_EQ(ParseDistanceText(c.text, &v, &u), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(u, c.unit);
    }
  }
}
