#pragma once
// Combine and the combinatorial And/Or/XOr: one number per distinct
// combination of integer input values, with an attribute table of Value,
// Count and one column per input.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

enum class CombinatorialOp { And, Or, XOr };

OpResult Combine(std::span<const Operand> rasters, const OutputTarget& out, const RunOptions& options);
OpResult Combinatorial(CombinatorialOp op, const Operand& a, const Operand& b, const OutputTarget& out,
                       const RunOptions& options);

// The attribute-table column names of Combine for these input names.
std::vector<std::string> CombineColumnNames(std::span<const std::string> inputNames);

}  // namespace quor::raster
