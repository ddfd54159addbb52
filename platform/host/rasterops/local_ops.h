#pragma once
// The local operator: statistics of a stack of inputs per cell, popularity,
// rank, highest and lowest position and the three frequencies. Combine is in
// combine.h.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

enum class CellStatistic : int32_t {
  Majority = 1,
  Maximum = 2,
  Mean = 3,
  Median = 4,
  Minimum = 5,
  Minority = 6,
  Range = 7,
  Std = 8,
  Sum = 9,
  Variety = 10,
};

enum class FrequencyOp { EqualTo, GreaterThan, LessThan };

// statistic: the host code 1..10; ignoreNoData: statistics of the valid
// values (NoData only where none is valid) instead of NoData where any is.
OpResult CellStatistics(std::span<const Operand> inputs, int32_t statistic, bool ignoreNoData,
                        const OutputTarget& out, const RunOptions& options);
OpResult Popularity(const Operand& popularity, std::span<const Operand> inputs, const OutputTarget& out,
                    const RunOptions& options);
OpResult Rank(const Operand& rank, std::span<const Operand> inputs, const OutputTarget& out,
              const RunOptions& options);
OpResult HighestPosition(std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options);
OpResult LowestPosition(std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options);
OpResult Frequency(FrequencyOp op, const Operand& value, std::span<const Operand> inputs, const OutputTarget& out,
                   const RunOptions& options);

}  // namespace quor::raster
