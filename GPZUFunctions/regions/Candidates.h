#pragma once
// A grown region as the search keeps it: its cells (plain or run-length),
// its geometry and its score under one of the eight evaluation methods.
#include "GPZUFunctions/regions/Tiles.h"

#include <cstdint>
#include <vector>

namespace regions {

struct BoundaryCell {
  int32_t column;
  int32_t row;
};

struct RegionExtent {
  int32_t minColumn, minRow, maxColumn, maxRow;
};

class RegionCandidate {
 public:
  RegionCandidate(int32_t seed, int32_t orientationPass, uint32_t cellCount, int32_t sizeClass);
  // Builds runs from cells (frees cells); nothing when runs exist.
  void Compress();
  // Rebuilds cells from runs; returns the number written.
  uint32_t Expand();
  static bool Overlaps(const RegionCandidate& a, const RegionCandidate& b);

  uint32_t cellCount;
  std::vector<int64_t> runs;
  bool hasRuns = false;
  double sum = 0.0;
  double score = 0.0;
  int32_t seed;
  int32_t orientationPass;
  int32_t sizeClass;
  int32_t minRow = 0, maxRow = 0, minColumn = 0, maxColumn = 0;
  std::vector<int64_t> cells;
  bool hasCells = true;
  std::vector<BoundaryCell> boundaryCells;
  double centreColumn = 0.0, centreRow = 0.0;
  double radius = 0.0;
};

enum EvaluationMethod : int32_t {
  kHighestAverage = 1, kHighestSum, kHighestMedian, kHighestValue, kLowestValue, kGreatestCoreArea,
  kHighestCoreSum, kGreatestEdge
};

// Shuffles with the C runtime generator: i from n-1 down to 1 swaps with rand() % i.
template <class T>
void ShuffleByRand(std::vector<T>& v);

void EvaluateRegion(RegionCandidate& candidate, Grid& grid, const RegionExtent& extent, int32_t method,
                    double cellWidth, double cellHeight);
double MeasureCore(Grid& grid, const RegionExtent& extent, bool sum);
double MeasureEdge(Grid& grid, const RegionExtent& extent);
// A strict weak ordering: higher score, then higher sum, then lower seed,
// then lower orientation pass; a stable sort keeps the rest in list order.
bool CompareCandidates(const RegionCandidate& a, const RegionCandidate& b);

}  // namespace regions
