/*
 * Checks the choices made before a viewshed run: analysis mode, output pixel type, cell index
 * width, angle limits and the horizon radius. Most cases sit on either side of a threshold, so a
 * limit moved by one shows up. The angle rule marks a dropped limit with NaN, and the first test
 * fixes the exact bits of the NaN constant kNotGiven.
 */
#include "GPZUFunctions/viewshed/op/ViewshedRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace GPZUViewshed;

TEST(ViewshedRules, NotGivenIsTheModulesQuietNaN) {
  uint64_t bits = 0;
  // The bits are compared because a NaN is unequal even to itself. The last 1 in the pattern tells
  // it from a quiet NaN with an empty payload.
  std::memcpy(&bits, &kNotGiven, sizeof bits);
  EXPECT_EQ(bits, 0x7FF8000000000001ull);
  EXPECT_TRUE(std::isnan(kNotGiven));
}

TEST(ViewshedRules, OutputPixelTypeByObserverCount) {
  struct Case {
    int32_t mode;
    std::size_t observers;
    int32_t pixelType;
    double noData;
  } cases[] = {
      {kModeObservers, 1, 3, 0},          {kModeObservers, 8, 3, 0},
      {kModeObservers, 9, 5, 0},          {kModeObservers, 16, 5, 0},
      {kModeObservers, 17, 7, 0},         {kModeObservers, 32, 7, 0},
      {kModeFrequency, 1, 3, 255},        {kModeFrequency, 253, 3, 255},
      {kModeFrequency, 254, 5, 65535},    {kModeFrequency, 65533, 5, 65535},
      {kModeFrequency, 65534, 8, -1},     {kModeFrequencyWithError, 50, 3, 255},
      {kModeFrequencyWithError, 51, 5, 65535}, {kModeFrequencyWithError, 13107, 8, -1},
  };
  for (const Case& c : cases) {
    // Observer mode needs a bit per observer, so the type changes after 8 and 16. Frequency mode
    // needs room for the highest count, up to 253 in type 3. With vertical error each observer
    // counts up to 5: 50 give 250, which fits, and 51 give 255, which does not.
    const OutputPixelChoice p = ChooseOutputPixelType(c.mode, c.observers);
    EXPECT_EQ(p.pixelType, c.pixelType) << c.mode << " " << c.observers;
    EXPECT_EQ(p.noData, c.noData) << c.mode << " " << c.observers;
  }
}

TEST(ViewshedRules, AnalysisModeAndTallyCode) {
  struct Case {
    bool frequency, allSightLines;
    double verticalError;
    std::size_t observers;
    int32_t mode;
    uint8_t tally;
    double error;
    int32_t message;
  } cases[] = {
      {true, true, 1.0, 3, kModeFrequencyWithError, 5, 1.0, 0},
      {true, true, 0.0, 3, kModeFrequency, 1, 0.0, 0},
      {true, true, -1.0, 3, kModeFrequency, 1, 0.0, 0},
      {true, false, 2.0, 3, kModeFrequency, 1, 0.0, 0},
      {false, true, 2.0, 32, kModeObservers, 1, 0.0, 0},
      {false, false, 0.0, 33, kModeObservers, 1, 0.0, 10459},
  };
  for (const Case& c : cases) {
    // The error mode needs frequency, all sight lines and an error above 0; otherwise the error
    // comes back as 0. With 33 observers the mode is still filled in, so errorCode has to be
    // looked at.
    const AnalysisChoice a = ChooseAnalysisMode(c.frequency, c.allSightLines, c.verticalError, c.observers);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.tallyCode, c.tally);
    EXPECT_EQ(a.verticalError, c.error);
    EXPECT_EQ(a.errorCode, c.message);
  }
}

TEST(ViewshedRules, CellIndexWidth) {
  EXPECT_TRUE(UsesShortCellIndexes(65534, 65534));
  // One side over 65534 is enough to need the wide indexes.
  EXPECT_FALSE(UsesShortCellIndexes(65535, 10));
  EXPECT_FALSE(UsesShortCellIndexes(10, 65535));
}

TEST(ViewshedRules, AngleLimitsThatAreNoLimit) {
  const double d = 3.141592653589793 / 180.0;
  struct Case {
    double hs, he, vu, vl;
    bool horizontalKept, verticalKept;
  } cases[] = {
      {0.0, 360 * d, 90 * d, -90 * d, false, false},
      {10 * d, 370 * d, 89.99 * d, -90 * d, false, true},
      {10 * d, 360 * d, 90 * d, -89.99 * d, true, true},
      {300 * d, 20 * d, 45 * d, 0.0, true, true},  // start after end stays as given
  };
  for (const Case& c : cases) {
    double hs = c.hs, he = c.he, vu = c.vu, vl = c.vl;
    // Works in place, hence the copies. 10 to 370 degrees spans a full circle and is dropped,
    // while 10 to 360 spans 350 and stays. The vertical pair is dropped only when both ends reach
    // 90 and -90.
    NormaliseObserverAngles(&hs, &he, &vu, &vl);
    EXPECT_EQ(!std::isnan(hs) && !std::isnan(he), c.horizontalKept);
    EXPECT_EQ(!std::isnan(vu) && !std::isnan(vl), c.verticalKept);
    if (c.horizontalKept) {
      EXPECT_EQ(hs, c.hs);
    }
  }
}

TEST(ViewshedRules, HorizonOuterRadius) {
  const double a = 6378137.0;
  // Refraction enlarges the radius: 6378137 / 0.87 is about 7331 km.
  const double re = a / (1.0 - 0.13);
  EXPECT_DOUBLE_EQ(HorizonOuterRadius(a, 0.13, 100.0, 0.0, 400.0),
                   std::sqrt(re * 100.0 * 2.0) + std::sqrt(re * 400.0 * 2.0));
  // An observer at or below 0 adds no horizon of its own.
  EXPECT_DOUBLE_EQ(HorizonOuterRadius(a, 0.0, -5.0, 1.0, 99.0), std::sqrt(a * 100.0 * 2.0));
  // A sum of heights below 0 gives a radius of 0, not the NaN of a negative square root.
  EXPECT_EQ(HorizonOuterRadius(a, 0.0, 0.0, 0.0, -3.0), 0.0);
}
