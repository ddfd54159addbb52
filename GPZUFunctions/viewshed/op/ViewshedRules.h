#pragma once
// The small fixed rules of the geodesic viewshed run: the value that marks
// a parameter as not given, the analysis mode and tally code, the output
// cell type by observer count, the cell-index width of the operator, the
// observers' angle limits and the horizon rule for a missing outer radius.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace GPZUViewshed {

// A value not given (parameters, observers, degenerate vectors).
inline constexpr double kNotGiven = std::bit_cast<double>(uint64_t{0x7FF8000000000001ull});

enum AnalysisMode : int32_t {
  kModeFrequency = 0,
  kModeObservers = 1,
  kModeFrequencyWithError = 2,
};

// At most this many observers in an OBSERVERS analysis: one bit each.
inline constexpr std::size_t kMaxBitObservers = 32;

struct AnalysisChoice {
  int32_t mode = kModeFrequency;
  // Every observer's tally code; in OBSERVERS mode the codes are ranks
  // (ObserverGroups::AssignObserverBits) and this is unused.
  uint8_t tallyCode = 1;
  double verticalError = 0.0;  // metres, 0 unless the mode uses it
  int32_t errorCode = 0;       // host message of a refused run (10459), else 0
};

// frequency: analysis_type is FREQUENCY; allSightLines: analysis_method is
// ALL_SIGHTLINES; verticalError in metres; observers: collected count.
AnalysisChoice ChooseAnalysisMode(bool frequency, bool allSightLines, double verticalError, std::size_t observers);

struct OutputPixelChoice {
  int32_t pixelType = 3;  // rstPixelType
  double noData = 255.0;
};

// The smallest cell type that holds the largest count (or bit mask).
OutputPixelChoice ChooseOutputPixelType(int32_t mode, std::size_t observers);

// 16-bit cell indexes below 65,535 columns and rows, else 32-bit.
inline bool UsesShortCellIndexes(int32_t columns, int32_t rows) { return columns < 65535 && rows < 65535; }

// Spans that are whole circles (horizontal) or straight up to straight
// down (vertical) are no limit: both angles of the pair become kNotGiven.
// Radians.
void NormaliseObserverAngles(double* horizontalStart, double* horizontalEnd, double* verticalUpper,
                             double* verticalLower);

// The outer radius of an observer without one: its own horizon distance
// (highest z of its shape) plus that of the highest target (surface offset
// plus the highest DEM elevation), on a sphere of radius a / (1 - k).
double HorizonOuterRadius(double a, double refraction, double highestZ, double surfaceOffset, double highestDem);

}  // namespace GPZUViewshed
