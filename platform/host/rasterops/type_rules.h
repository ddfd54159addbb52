#pragma once
// Output-type rules shared by the operations (docs/raster-operators.md,
// "Output pixel types").
#include "platform/host/rasterops/engine.h"

namespace quor::raster {

// The type and NoData value an operation wrote.
struct OpResult {
  PixelType type = PixelType::F32;
  double noData = 0.0;
};

struct TypedInput {
  bool isConstant = false;
  bool integer = false;  // integer cells (or an integer constant)
  PixelType type = PixelType::F64;
  std::optional<double> noData;
  double constant = 0.0;
};

std::vector<TypedInput> DescribeAll(std::span<const Operand> inputs);

// F64 when any raster is F64, S32 or U32; else F32.
PixelType FloatType(std::span<const TypedInput> inputs);
// S32 when every input is integer, else FloatType.
PixelType IntegerOrFloat(std::span<const TypedInput> inputs);

struct OutType {
  PixelType type;
  std::optional<double> noData;  // none: DefaultNoData(type)
};
// Keeps the rasters' type and NoData value when all share one type and one
// NoData value; else IntegerOrFloat.
// A constant among them keeps it only when the type holds it exactly.
OutType ValueSelecting(std::span<const TypedInput> inputs);

inline OpResult ResultOf(const OutType& t) { return {t.type, t.noData.value_or(DefaultNoData(t.type))}; }

}  // namespace quor::raster
