#pragma once
// The conditional operator (Con, SetNull, Pick) and the logical operator's
// Test. A clause applies to the condition raster's cell values and its
// attribute table; an empty clause takes the operation's default.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

inline constexpr std::string_view kConDefaultClause = "Value <> 0";
inline constexpr std::string_view kSetNullDefaultClause = "Value > 0";

// falseInput empty: NoData where the clause does not hold.
OpResult Con(const Operand& condition, std::string_view clause, const Operand& trueInput,
             const std::optional<Operand>& falseInput, const OutputTarget& out, const RunOptions& options);
OpResult SetNull(const Operand& condition, std::string_view clause, const Operand& falseInput,
                 const OutputTarget& out, const RunOptions& options);
OpResult Pick(const Operand& position, std::span<const Operand> inputs, const OutputTarget& out,
              const RunOptions& options);
// 1 where the clause holds, 0 where not; the clause must not be empty.
OpResult Test(const Operand& input, std::string_view clause, const OutputTarget& out, const RunOptions& options);

}  // namespace quor::raster
