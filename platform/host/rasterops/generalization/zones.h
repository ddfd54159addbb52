#pragma once
// Zone operations of the generalization operator on whole bands. Cell by
// cell rules: docs/raster-operators.md, "Generalization operator".
#include "platform/host/rasterops/type_rules.h"

#include <optional>

namespace quor::raster {

// Connected regions of an integer raster, numbered 1.. in scan order of
// their first cell. eight: diagonal neighbours connect; within: only cells
// of one value connect (else any two valid cells do); excluded: cells of
// this value belong to no region and are written 0.
OpResult RegionGroups(const Operand& input, bool eight, bool within, std::optional<int64_t> excluded,
                      const OutputTarget& out, const RunOptions& options);

// Cells where the mask is NoData take the value of the nearest cell (by
// the distance between centres in map units) where it is not; allValues:
// that cell may be NoData in the input (else only cells with data count).
// Ties go to the first in scan order.
OpResult NibbleCells(const Operand& input, const Operand& mask, bool allValues, const OutputTarget& out,
                     const RunOptions& options);

}  // namespace quor::raster
