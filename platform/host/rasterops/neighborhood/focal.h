#pragma once
// The neighbourhood operations on the block core: focal statistics (the
// neighbourhood moves with each cell), block statistics (the neighbourhood's
// bounding box tiles the raster and every cell of a tile gets its value) and
// aggregate (a coarser grid, one cell per factor x factor tile). Cell by cell
// rules: docs/raster-operators.md, "Neighborhood operator" and
// "Generalization operator".
#include "platform/host/rasterops/local_ops.h"
#include "platform/host/rasterops/neighborhood/neighborhood.h"

#include <utility>
#include <vector>

namespace quor::raster {

// The statistic of the values (weights: one per value, or null for none;
// only MEAN, STD and SUM weigh). values is reordered. NaN when the statistic
// has no value. MAJORITY and MINORITY ties go to the smallest value.
double NeighborhoodStatistic(CellStatistic s, std::vector<double>& values, const std::vector<double>* weights);

// statistic: the host code 1..10; ignoreNoData: statistics of the valid
// cells (NoData only where none is valid) instead of NoData where any cell of
// the neighbourhood inside the raster is NoData.
OpResult FocalStatistics(const Operand& input, const Neighborhood& n, int32_t statistic, bool ignoreNoData,
                         const OutputTarget& out, const RunOptions& options);
OpResult BlockStatistics(const Operand& input, const Neighborhood& n, int32_t statistic, bool ignoreNoData,
                         const OutputTarget& out, const RunOptions& options);
// statistic: 9 SUM, 2 MAXIMUM, 3 MEAN, 4 MEDIAN or 5 MINIMUM; expand: a
// partial tile at the east or south edge makes an output cell of its own
// (else it is dropped).
OpResult Aggregate(const Operand& input, int32_t cellFactor, int32_t statistic, bool expand, bool ignoreNoData,
                   const OutputTarget& out, const RunOptions& options);

}  // namespace quor::raster
