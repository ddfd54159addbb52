#pragma once
// The best combination of candidates of one orientation pass: size classes
// summing to 0, no shared seed or cell, the minimum distance between any
// two, and with a maximum distance a chain of members within it (and one
// member within it of the existing land use, when there is some).
#include "GPZUFunctions/regions/GrowRegion.h"

namespace regions {

enum PairCode : uint8_t { PairUnknown = 0, PairUndecided = 1, PairFail = 2, PairPass = 3 };

class PairTable {
 public:
  explicit PairTable(int64_t m);
  PairCode Get(int64_t i, int64_t j) const;
  void Set(int64_t i, int64_t j, PairCode code);
  static void Slot(int64_t i, int64_t j, int64_t* byte, int* shift);

 private:
  std::vector<uint8_t> bytes_;
};

struct SearchInput {
  const CandidateList& candidates;
  const std::vector<double>& scores;
  PairTable& minimum;
  PairTable& maximum;
  std::vector<uint8_t>& existingReach;
  const std::vector<BoundaryCell>& existing;
  LocateRegionsSettings& settings;
  int32_t firstSizeClass;
  double cellWidth, cellHeight;
  Progress* progress;  // may be null
  bool* cancelled;
};

void CollectExistingBoundary(Grid& grid, std::vector<BoundaryCell>& out);

// Positions (ascending) of the best combination with a total above
// threshold, or empty; deepest receives the most members any partial
// combination reached.
std::vector<int32_t> SelectRegionsCombinatorial(SearchInput& in, int32_t* deepest, bool firstSearch,
                                                double threshold);

}  // namespace regions
