#pragma once
// Growth of one region from a seed: one cell at a time, the frontier cell
// whose value and shaped distance from the seed score best, with a
// candidate at every target size reached.
#include "GPZUFunctions/regions/Candidates.h"
#include "GPZUFunctions/regions/RegionSettings.h"

#include <memory>
#include <vector>

namespace regions {

using CandidateList = std::vector<std::unique_ptr<RegionCandidate>>;

struct GrowContext {
  Grid& grid;
  std::vector<int64_t> frontier;  // -1: removed
  int32_t count = 0;              // entries in use
  int32_t regionCells = 0;
  int32_t firstValid = 0;
  double cellWidth = 1.0, cellHeight = 1.0;
};

struct GrowthShape {
  float sides = 1.0f;
  float inner = 1.0f;
  float outer = 1.0f;
  double diagonal = 1.0;
  double tradeoff = 0.5;
  double angle = 0.0;
  struct Entry {
    int32_t position;
    double score;
  };
  int32_t cacheCount = 0;
  Entry cache[37] = {};
  void Init(int32_t shapeCode);
};

// The shaped distance (in cells) of cell from seed.
float ShapedDistance(const GrowthShape& shape, int32_t shapeCode, const RegionCell& seed, const RegionCell& cell);

void GrowFromSeed(GrowContext& ctx, const LocateRegionsSettings& settings, int64_t seed, const std::vector<int32_t>& sizes,
                  int32_t firstSizeClass, int32_t pass, RegionExtent* extent, CandidateList& out, double tradeoff,
                  double angle);
int32_t FillHoles(GrowContext& ctx, const RegionExtent& extent, double* holeSum, std::vector<int64_t>* holes);

}  // namespace regions
