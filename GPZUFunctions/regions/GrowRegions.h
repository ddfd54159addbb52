#pragma once
// The search engine of a run: normalises the values to 0..100, excludes
// occupied cells, draws seeds, grows candidates from every seed for each
// orientation pass, keeps the best combination over the passes, then
// restores the values, marks the chosen regions and reports eight
// statistics for each.
#include "GPZUFunctions/regions/Combination.h"

namespace regions {

enum GrowStatus : uint32_t { FewerRegions = 1, ConstantValues = 2 };

struct RegionStatistic {
  int32_t method;
  int32_t region;
  double value;
};

// Target sizes in cells, ascending; count 0 (empty) when the area rules
// cannot be met. firstSizeClass is left alone for a single size.
std::vector<int32_t> ComputeRegionSizes(int32_t n, int32_t* firstSizeClass, double scale, double areaPerRegion,
                                        double minimumArea, double maximumArea, double cellArea);

// MAXIMUM seeds grow from every available cell up to LARGE's bound; past
// it that many are drawn by value like the other densities. Growth costs in
// proportion to the seeds and the pair tables of the combination search in
// the square of their candidates, so every cell of a large input would take
// minutes and gigabytes for a result hardly better than LARGE's.
inline constexpr uint64_t kMaximumSeeds = 3600;

// The seed cells for a seed density (1 SMALL to 4 MAXIMUM) among the
// available cells (those without noData); empty for an unknown density or
// when none can be drawn. A cell may be drawn more than once.
std::vector<int64_t> DrawSeeds(Grid& grid, int32_t regionSeeds, int64_t available);

// S_OK when at least one region was selected, else E_FAIL (0x80004005).
int32_t GrowRegions(Grid& grid, double cellWidth, double cellHeight, LocateRegionsSettings& settings,
                    const std::vector<BoundaryCell>& existing, Progress* progress, bool* cancelled, uint32_t* status,
                    std::vector<RegionStatistic>& out);

}  // namespace regions
