#pragma once
// The fixed 3 x 3 operations of the neighbourhood operator: the low and high
// pass filter and focal flow. Cell by cell rules: docs/raster-operators.md,
// "Neighborhood operator".
#include "platform/host/rasterops/type_rules.h"

#include <cstdint>

namespace quor::raster {

enum class FilterKind : int32_t { Low = 1, High = 2 };

// Low: the mean of the 3 x 3 window. High: the window weighed by
//   -0.7 -1.0 -0.7
//   -1.0  6.8 -1.0
//   -0.7 -1.0 -0.7
// where a missing neighbour (outside the raster, or NoData while NoData is
// ignored) takes its weight off the centre's, so the weights always sum to
// 0. Not ignoring NoData: NoData wherever the window inside the raster
// holds NoData. A high pass of a NoData centre is NoData.
OpResult Filter(const Operand& input, int32_t filter, bool ignoreNoData, const OutputTarget& out,
                const RunOptions& options);

// The sum of the bits of the neighbours that flow into each cell, a
// neighbour flowing in when its value exceeds the cell's by more than
// threshold (>= 0): 1 east, 2 south-east, 4 south, 8 south-west, 16 west,
// 32 north-west, 64 north, 128 north-east. NoData cells neither flow nor
// receive (their output is NoData); U16 output.
OpResult FocalFlow(const Operand& surface, double threshold, const OutputTarget& out, const RunOptions& options);

}  // namespace quor::raster
