/*
 * Chooses or masks cell values by a condition, cell by cell. Each function puts the deciding
 * raster first in the input list, fills an EvaluateSpec with a kernel and lets EvaluateBlocks run
 * it. Where values are passed on, the output type comes from the value inputs alone, so the
 * condition's type has no influence. The kernels rely on the input order set up just before them.
 */
#include "platform/host/rasterops/conditional_ops.h"

#include "platform/host/rasterops/where_clause.h"

#include <cmath>

namespace quor::raster {

// A cell whose condition is NoData gives NoData, not the false value. Elsewhere the chosen input
// supplies both value and validity, so NoData in the input that wasn't chosen does no harm.
OpResult Con(const Operand& condition, std::string_view clause, const Operand& trueInput,
             const std::optional<Operand>& falseInput, const OutputTarget& out, const RunOptions& options) {
  // The kernel captures the shared pointer by value, which keeps the parsed condition alive for as
  // long as the kernel exists.
  auto cond = std::make_shared<CellCondition>(condition, clause, kConDefaultClause);
  EvaluateSpec spec;
  spec.inputs = {condition, trueInput};
  if (falseInput) spec.inputs.push_back(*falseInput);
  auto typed = DescribeAll(spec.inputs);
  // Skips entry 0, the condition, so that a wide or floating-point condition doesn't widen the
  // result.
  OutType t = ValueSelecting(std::span<const TypedInput>(typed).subspan(1));
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  const bool hasFalse = falseInput.has_value();
  spec.kernel = [cond, hasFalse](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      if (!in[0].valid[i]) {
        o.valid[i] = 0;
        continue;
      }
      if (cond->Holds(in[0].values[i])) {
        o.values[i] = in[1].values[i];
        o.valid[i] = in[1].valid[i];
      } else if (hasFalse) {
        o.values[i] = in[2].values[i];
        o.valid[i] = in[2].valid[i];
      } else {
        o.valid[i] = 0;
      }
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

OpResult SetNull(const Operand& condition, std::string_view clause, const Operand& falseInput,
                 const OutputTarget& out, const RunOptions& options) {
  auto cond = std::make_shared<CellCondition>(condition, clause, kSetNullDefaultClause);
  EvaluateSpec spec;
  spec.inputs = {condition, falseInput};
  auto typed = DescribeAll(spec.inputs);
  OutType t = ValueSelecting(std::span<const TypedInput>(typed).subspan(1));
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  spec.kernel = [cond](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      // NoData in the condition also clears the cell, although the clause doesn't hold there. With
      // the default clause, condition 1 clears the cell and 0 keeps it.
      bool keep = in[0].valid[i] && !cond->Holds(in[0].values[i]);
      o.values[i] = in[1].values[i];
      o.valid[i] = keep && in[1].valid[i];
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

OpResult Pick(const Operand& position, std::span<const Operand> inputs, const OutputTarget& out,
              const RunOptions& options) {
  if (inputs.empty()) throw OpError(E_INVALIDARG, "Pick needs at least one input to pick from.");
  EvaluateSpec spec;
  spec.inputs.push_back(position);
  spec.inputs.insert(spec.inputs.end(), inputs.begin(), inputs.end());
  auto typed = DescribeAll(spec.inputs);
  OutType t = ValueSelecting(std::span<const TypedInput>(typed).subspan(1));
  spec.outType = t.type;
  spec.outNoData = t.noData;
  spec.output = out;
  spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    const double count = static_cast<double>(in.size() - 1);
    for (size_t i = 0; i < n; ++i) {
      double p = std::trunc(in[0].values[i]);
      // Written as a negated range test so that NaN fails it too. It must come before the cast to
      // an index below.
      if (!in[0].valid[i] || !(p >= 1.0 && p <= count)) {
        o.valid[i] = 0;
        continue;
      }
      // Position p needs no offset, because the position raster itself takes slot 0 and the first
      // choice sits in slot 1.
      const InputBlock& src = in[static_cast<size_t>(p)];
      o.values[i] = src.values[i];
      o.valid[i] = src.valid[i];
    }
  };
  EvaluateBlocks(spec, options);
  return ResultOf(t);
}

OpResult Test(const Operand& input, std::string_view clause, const OutputTarget& out, const RunOptions& options) {
  // A clause of blanks alone counts as empty and is refused before any condition is built.
  if (clause.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw OpError(E_INVALIDARG, "Test needs a where clause.");
  auto cond = std::make_shared<CellCondition>(input, clause, "");
  EvaluateSpec spec;
  spec.inputs = {input};
  spec.outType = PixelType::U8;
  spec.output = out;
  spec.kernel = [cond](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      // Validity is copied from the input, so a failed clause gives a valid 0 and only NoData
      // input gives NoData.
      o.valid[i] = in[0].valid[i];
      o.values[i] = in[0].valid[i] && cond->Holds(in[0].values[i]) ? 1.0 : 0.0;
    }
  };
  EvaluateBlocks(spec, options);
  return {PixelType::U8, DefaultNoData(PixelType::U8)};
}

}  // namespace quor::raster
