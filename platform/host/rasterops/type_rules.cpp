/*
 * Chooses an operation's output pixel type from its inputs. DescribeAll reduces the operands to
 * types, NoData values and constants, and the rules work on those descriptions alone.
 * ValueSelecting tries to keep what the rasters share and falls back on the other two rules.
 */
#include "platform/host/rasterops/type_rules.h"

namespace quor::raster {

std::vector<TypedInput> DescribeAll(std::span<const Operand> inputs) {
  std::vector<TypedInput> out;
  out.reserve(inputs.size());
  for (const Operand& op : inputs) {
    TypedInput t;
    if (op.IsRaster()) {
      InputInfo info = DescribeInput(op);
      t.type = info.type;
      t.noData = info.noData;
      t.integer = !IsFloat(info.type);
    } else {
      t.isConstant = true;
      t.integer = op.integer;
      t.type = op.integer ? PixelType::S32 : PixelType::F64;
      t.constant = op.constant;
    }
    out.push_back(t);
  }
  return out;
}

PixelType FloatType(std::span<const TypedInput> inputs) {
  // A 32-bit float holds every integer only up to 2^24, so 16777217 from a 32-bit raster would be
  // rounded. Constants are passed over: 1.5 with a U8 raster still gives F32.
  for (const TypedInput& t : inputs)
    if (!t.isConstant && (t.type == PixelType::F64 || t.type == PixelType::S32 || t.type == PixelType::U32))
      return PixelType::F64;
  return PixelType::F32;
}

PixelType IntegerOrFloat(std::span<const TypedInput> inputs) {
  for (const TypedInput& t : inputs)
    if (!t.integer) return FloatType(inputs);
  return PixelType::S32;
}

namespace {

// A constant that the raster type holds exactly and that is not its NoData.
bool ConstantFits(double v, PixelType type, double noData) {
  if (v == noData) return false;
  return DispatchPixel(type, [&](auto tag) {
    using T = decltype(tag);
    // The range test must precede the cast, as converting an out-of-range double to an integer
    // type is undefined. For U8, 300 fails here, 2.5 fails the round trip below and 7 passes.
    if (!(v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
          v <= static_cast<double>(std::numeric_limits<T>::max())))
      return false;
    return static_cast<double>(static_cast<T>(v)) == v;
  });
}

}  // namespace

OutType ValueSelecting(std::span<const TypedInput> inputs) {
  const TypedInput* first = nullptr;
  for (const TypedInput& t : inputs)
    if (!t.isConstant) {
      first = &t;
      break;
    }
  // With constants only, or a first raster without NoData, there is nothing to keep and the
  // fallback applies.
  bool same = first && first->noData;
  for (const TypedInput& t : inputs) {
    if (!same) break;
    same = t.isConstant ? ConstantFits(t.constant, first->type, *first->noData)
                        : t.noData && t.type == first->type && *t.noData == *first->noData;
  }
  if (same) return {first->type, first->noData};
  return {IntegerOrFloat(inputs), std::nullopt};
}

}  // namespace quor::raster
