/*
 * Plain decisions and arithmetic without stored state: flags, counts, angles and heights go in,
 * and a mode, a cell type or a distance comes out. ChooseOutputPixelType takes the mode that
 * ChooseAnalysisMode picks, so the mode comes first. A refused observer count is reported in
 * errorCode beside an otherwise filled result.
 */
#include "GPZUFunctions/viewshed/op/ViewshedRules.h"
#include "GPZUFunctions/viewshed/gridindex/SightNumbers.h"

#include <cmath>

namespace GPZUViewshed {

AnalysisChoice ChooseAnalysisMode(bool frequency, bool allSightLines, double verticalError, std::size_t observers) {
  AnalysisChoice c;
  // A NaN or zero vertical error fails this test and leaves plain frequency counting.
  if (frequency && allSightLines && verticalError > 0.0) {
    c.mode = kModeFrequencyWithError;
    c.tallyCode = 5;
    c.verticalError = verticalError;
    return c;
  }
  if (frequency) return c;
  c.mode = kModeObservers;
  if (observers > kMaxBitObservers) c.errorCode = 10459;
  return c;
}

OutputPixelChoice ChooseOutputPixelType(int32_t mode, std::size_t observers) {
  if (mode == kModeObservers) {
    if (observers <= 8) return {3, 0.0};
    if (observers <= 16) return {5, 0.0};
    return {7, 0.0};
  }
  // Each observer adds up to 5 (one per trial) with a vertical error.
  const uint64_t m = mode == kModeFrequencyWithError ? 5ull * observers : observers;
  // With a vertical error, 50 observers give m = 250 and type 3; 51 give 255, which would equal
  // the NoData value, so they take type 5.
  if (m < 254) return {3, 255.0};
  if (m < 65534) return {5, 65535.0};
  return {8, -1.0};
}

void NormaliseObserverAngles(double* horizontalStart, double* horizontalEnd, double* verticalUpper,
                             double* verticalLower) {
  using ZuGP::kHalfPi;
  constexpr double kFullCircle = ZuGP::kTwoPi - ZuGP::kPi * 1e-5;
  constexpr double kTolerance = kHalfPi * 1e-5;
  // Comparisons with NaN are false, so a pair holding kNotGiven passes through unchanged.
  if (*horizontalEnd - *horizontalStart > kFullCircle) *horizontalStart = *horizontalEnd = kNotGiven;
  if (std::fabs(*verticalUpper - kHalfPi) < kTolerance && std::fabs(*verticalLower + kHalfPi) < kTolerance)
    *verticalUpper = *verticalLower = kNotGiven;
}

double HorizonOuterRadius(double a, double refraction, double highestZ, double surfaceOffset, double highestDem) {
  // With a = 6,371,000, refraction 0.13 and highestZ 10, re is about 7,322,989 and d1 about
  // 12,102. Heights at or below zero add nothing, which keeps the square roots real.
  const double re = a / (1.0 - refraction);
  const double d1 = highestZ > 0.0 ? std::sqrt(re * highestZ * 2.0) : 0.0;
  const double t = surfaceOffset + highestDem;
  const double d2 = t > 0.0 ? std::sqrt(re * t * 2.0) : 0.0;
  return d1 + d2;
}

}  // namespace GPZUViewshed
