// The unit words a distance takes: the unit names as before, and the
// spellings and abbreviations people type, each standing for its name.
#include <gtest/gtest.h>

#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/linear_unit.h"

namespace {

using quor::host::CanonicalLinearUnit;

TEST(LinearUnitWords, SpellingsAndAbbreviationsStandForTheUnitsName) {
  struct Case {
    const wchar_t* word;
    const wchar_t* unit;  // empty: no unit
  } cases[] = {
      {L"Meters", L"Meters"},         {L"meter", L"Meters"},           {L"METRES", L"Meters"},
      {L"m", L"Meters"},              {L"km", L"Kilometers"},          {L"Kilometre", L"Kilometers"},
      {L"ft", L"Feet"},               {L"foot", L"Feet"},              {L"mi", L"Miles"},
      {L"Miles", L"Miles"},           {L"yd", L"Yards"},               {L"in", L"Inches"},
      {L"cm", L"Centimeters"},        {L"mm", L"Millimeters"},         {L"dm", L"Decimeters"},
      {L"nmi", L"NauticalMiles"},     {L"Nautical Miles", L"NauticalMiles"},
      {L"decimal_degrees", L"DecimalDegrees"}, {L"Unknown", L"Unknown"},
      {L"Furlongs", L""},             {L"", L""},                      {L"mm2", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalLinearUnit(c.word), c.unit) << quor::ToUtf8Lossy(c.word);
}

TEST(LinearUnitWords, ADistanceValueKeepsTheUnitsName) {
  auto type = quor::host::MakeDataType(quor::host::CLSID_GPLinearUnitType);
  ASSERT_TRUE(type);
  struct Case {
    const wchar_t* text;
    const wchar_t* read;  // null: refused
  } cases[] = {
      {L"2.5 km", L"2.5 Kilometers"}, {L"500 m", L"500 Meters"}, {L"500 Meters", L"500 Meters"},
      {L"300", L"300"},  // a bare number is in map units
      {L"5 Furlongs", L"5 Furlongs"},  // kept, for the tool to refuse by name
      {L"far", nullptr},
  };
  for (const auto& c : cases) {
    auto v = quor::host::MakeValue(type.get(), c.text);
    if (!c.read) {
      EXPECT_FALSE(v) << quor::ToUtf8Lossy(c.text);
      continue;
    }
    ASSERT_TRUE(v) << quor::ToUtf8Lossy(c.text);
    EXPECT_EQ(quor::host::ValueText(v.get()).str(), c.read);
  }
}

}  // namespace
