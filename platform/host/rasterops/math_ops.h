#pragma once
// The math operator's cell functions, one table by operation code, and the
// list operator's InList.
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

enum class MathResult {
  Arithmetic,  // S32 when all inputs are integer, else floating
  Floating,
  Integer,     // always S32
  Boolean,     // U8 0/1
  Selecting,   // value-selecting
};

struct MathOpInfo {
  int32_t code;
  const char* name;
  int arity;
  MathResult result;
};

std::span<const MathOpInfo> MathOps();
const MathOpInfo* FindMathOp(int32_t code);  // nullptr for an unknown code

// The cell kernel and output type of an operation code over inputs of these
// types, for callers that run EvaluateBlocks themselves (the map-algebra
// engine). Throws OpError like MathOp.
struct MathPlan {
  BlockKernel kernel;
  OutType out;
};
MathPlan PlanMathOp(int32_t code, std::span<const TypedInput> inputs);

// Runs one operation code over one or two operands (rasters or constants).
// Throws OpError for an unknown code, a wrong number of operands, inputs on
// different grids, or an unreadable input.
OpResult MathOp(int32_t code, std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options);

// 1 where input equals one of the list's values in that cell, else 0.
OpResult InList(const Operand& input, std::span<const Operand> list, const OutputTarget& out,
                const RunOptions& options);

}  // namespace quor::raster
