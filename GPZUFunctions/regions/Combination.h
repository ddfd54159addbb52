#pragma once
// The best combination of candidates of one orientation pass: size classes
// summing to 0, no shared seed or cell, the minimum distance between any
// two, and with a maximum distance a chain of members within it (and one
// member within it of the existing land use, when there is some).
#include "GPZUFunctions/regions/GrowRegion.h"

#include <utility>

namespace regions {

enum PairCode : uint8_t { PairUnknown = 0, PairUndecided = 1, PairFail = 2, PairPass = 3 };

// Two bits per unordered pair of positions, row by row of the smaller
// position: the search walks later positions against a fixed member, which
// then reads neighbouring bits.
class PairTable {
 public:
  explicit PairTable(int64_t m);
  PairCode Get(int64_t i, int64_t j) const {
    const int64_t p = Slot(i, j);
    return static_cast<PairCode>((bytes_[static_cast<size_t>(p / 4)] >> (2 * (p % 4))) & 3);
  }
  void Set(int64_t i, int64_t j, PairCode code);
  // The codes of i with k0 ... k0 + 31 (i < k0), two bits each from the
  // lowest; pairs past the table read as PairUnknown.
  uint64_t Codes32(int64_t i, int64_t k0) const;

 private:
  int64_t Slot(int64_t i, int64_t j) const {
    if (i > j) std::swap(i, j);
    return i * (2 * m_ - i - 1) / 2 + (j - i - 1);
  }
  int64_t m_;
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
