/*
 * Applies cell-by-cell math operations, looked up by numeric code in one table. An entry joins an
 * operation's name, arity and result class to a block function, usually the Unary or Binary
 * template around a small cell function. PlanMathOp checks the code and arity and answers a kernel
 * with its output type; MathOp describes the operands, plans, and runs the plan through
 * EvaluateBlocks. InList stands apart from the table because its number of inputs varies.
 */
#include "platform/host/rasterops/math_ops.h"

#include "platform/host/rasterops/cell_math.h"

#include <cmath>

namespace quor::raster {
namespace {

using cell::BitAnd;
using cell::BitNot;
using cell::BitOr;
using cell::BitXOr;
using cell::Divide;
using cell::kNaN;
using cell::LeftShift;
using cell::Mod;
using cell::RightShift;

// Cell functions. NaN marks a cell as NoData (domain errors); the core also
// turns infinities and out-of-range values into NoData.
double Plus(double a, double b) { return a + b; }
double Minus(double a, double b) { return a - b; }
double Times(double a, double b) { return a * b; }
// A negative base with a fractional exponent gives NaN, and so NoData: Power(-8, 0.5) has no real
// value.
double Power(double a, double b) { return std::pow(a, b); }
// The first operand is y and the second x, so swapping the inputs changes the angle.
double ATan2(double y, double x) { return std::atan2(y, x); }
// Any non-zero value counts as true, negatives and fractions included: BoolAnd(-0.5, 2) is 1. The
// logical and comparison functions answer just 0 or 1, which is what lets their output be U8.
double BoolAnd(double a, double b) { return (a != 0.0 && b != 0.0) ? 1.0 : 0.0; }
double BoolOr(double a, double b) { return (a != 0.0 || b != 0.0) ? 1.0 : 0.0; }
double BoolXOr(double a, double b) { return ((a != 0.0) != (b != 0.0)) ? 1.0 : 0.0; }
double Eq(double a, double b) { return a == b ? 1.0 : 0.0; }
double Ne(double a, double b) { return a != b ? 1.0 : 0.0; }
double Gt(double a, double b) { return a > b ? 1.0 : 0.0; }
double Ge(double a, double b) { return a >= b ? 1.0 : 0.0; }
double Lt(double a, double b) { return a < b ? 1.0 : 0.0; }
double Le(double a, double b) { return a <= b ? 1.0 : 0.0; }
// Keeps a where the inputs differ and writes 0 where they agree: Diff(7, 3) is 7, Diff(7, 7) is 0.
// OutputFor has to allow for that 0.
double Diff(double a, double b) { return a != b ? a : 0.0; }

// No range test is needed in these functions: the root of a negative number is NaN, and the
// logarithm of 0 is minus infinity, both of which become NoData.
double Sqrt(double a) { return std::sqrt(a); }
double Exp(double a) { return std::exp(a); }
double Exp10(double a) { return std::pow(10.0, a); }
double Exp2(double a) { return std::exp2(a); }
double Ln(double a) { return std::log(a); }
double Log10(double a) { return std::log10(a); }
double Log2(double a) { return std::log2(a); }
double Abs(double a) { return std::fabs(a); }
double Negate(double a) { return -a; }
double Square(double a) { return a * a; }
// Serves Float, where the conversion comes from the output type and the value passes through as it
// is.
double Identity(double a) { return a; }
// The three ways to a whole number differ below zero: for -2.7, Trunc gives -2, Floor -3 and Ceil
// -2; for 2.7 they give 2, 2 and 3.
double Trunc(double a) { return std::trunc(a); }
double Floor(double a) { return std::floor(a); }
double Ceil(double a) { return std::ceil(a); }
double BoolNot(double a) { return a == 0.0 ? 1.0 : 0.0; }
double Cos(double a) { return std::cos(a); }
double Sin(double a) { return std::sin(a); }
double Tan(double a) { return std::tan(a); }
double CosH(double a) { return std::cosh(a); }
double SinH(double a) { return std::sinh(a); }
double TanH(double a) { return std::tanh(a); }
// Arguments outside -1 to 1 give NaN in ACos and ASin, hence NoData. Angles are in radians
// throughout, as in the standard library.
double ACos(double a) { return std::acos(a); }
double ASin(double a) { return std::asin(a); }
double ATan(double a) { return std::atan(a); }
double ACosH(double a) { return std::acosh(a); }
double ASinH(double a) { return std::asinh(a); }
double ATanH(double a) { return std::atanh(a); }

using BlockFn = void (*)(const InputBlock* in, OutputBlock out, size_t n);

// One loop per cell function; F is a constant, so each loop is inlined.
template <double (*F)(double)>
void Unary(const InputBlock* in, OutputBlock out, size_t n) {
  const double* a = in[0].values;
  const uint8_t* va = in[0].valid;
  for (size_t i = 0; i < n; ++i) {
    // F also runs on cells marked NoData, which keeps the loop free of branches. Their results are
    // masked by the flag copied below, so a cell function must merely tolerate whatever value is
    // there.
    out.values[i] = F(a[i]);
    out.valid[i] = va[i];
  }
}

template <double (*F)(double, double)>
void Binary(const InputBlock* in, OutputBlock out, size_t n) {
  const double* a = in[0].values;
  const double* b = in[1].values;
  const uint8_t* va = in[0].valid;
  const uint8_t* vb = in[1].valid;
  for (size_t i = 0; i < n; ++i) {
    out.values[i] = F(a[i], b[i]);
    // One NoData operand is enough to void the cell, even where the other would settle the result,
    // as in BoolOr with a non-zero value. The flags are combined bitwise, which relies on them
    // being 0 or 1.
    out.valid[i] = va[i] & vb[i];
  }
}

// Turns the flag itself into data, so it cannot be a Unary cell function: those see just the
// value, and Unary would hand the NoData on. The output is valid everywhere.
void IsNullBlock(const InputBlock* in, OutputBlock out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out.values[i] = in[0].valid[i] ? 0.0 : 1.0;
    out.valid[i] = 1;
  }
}

// a where a is non-zero, b where a is 0; NoData where a is.
void OverBlock(const InputBlock* in, OutputBlock out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    double a = in[0].values[i];
    // The validity of b matters only where b is used: a = 3 with b NoData gives 3, a = 0 with b
    // NoData gives NoData. Testing a's flag first keeps a stale 0 in a NoData cell from letting b
    // through.
    bool useB = in[0].valid[i] && a == 0.0;
    out.values[i] = useB ? in[1].values[i] : a;
    out.valid[i] = useB ? in[1].valid[i] : in[0].valid[i];
  }
}

// The arity in info must match what block reads, because the block functions index in[0] and in[1]
// without a check. An entry with the Selecting result also needs selecting set, as OutputFor takes
// the output type from that many inputs.
struct MathEntry {
  MathOpInfo info;
  BlockFn block;
  int selecting = 0;  // for Selecting: how many leading inputs give values
};

using R = MathResult;
// Codes have gaps and are matched by search, not used as an index, so an entry's place does not
// affect lookup; it does set the order in which MathOps lists them. Codes must stay unique, since
// the first match wins.
const MathEntry kMathOps[] = {
    {{1, "Plus", 2, R::Arithmetic}, Binary<Plus>},
    {{2, "Minus", 2, R::Arithmetic}, Binary<Minus>},
    {{3, "Times", 2, R::Arithmetic}, Binary<Times>},
    {{4, "SquareRoot", 1, R::Floating}, Unary<Sqrt>},
    {{5, "Power", 2, R::Floating}, Binary<Power>},
    {{6, "ACos", 1, R::Floating}, Unary<ACos>},
    {{7, "ASin", 1, R::Floating}, Unary<ASin>},
    {{8, "ATan", 1, R::Floating}, Unary<ATan>},
    {{9, "ATanH", 1, R::Floating}, Unary<ATanH>},
    {{10, "Abs", 1, R::Arithmetic}, Unary<Abs>},
    {{11, "BitwiseAnd", 2, R::Integer}, Binary<BitAnd>},
    {{12, "BitwiseLeftShift", 2, R::Integer}, Binary<LeftShift>},
    {{13, "BitwiseNot", 1, R::Integer}, Unary<BitNot>},
    {{14, "BitwiseOr", 2, R::Integer}, Binary<BitOr>},
    {{15, "BitwiseRightShift", 2, R::Integer}, Binary<RightShift>},
    {{16, "BitwiseXOr", 2, R::Integer}, Binary<BitXOr>},
    {{17, "BooleanAnd", 2, R::Boolean}, Binary<BoolAnd>},
    {{18, "BooleanNot", 1, R::Boolean}, Unary<BoolNot>},
    {{19, "BooleanOr", 2, R::Boolean}, Binary<BoolOr>},
    {{20, "BooleanXOr", 2, R::Boolean}, Binary<BoolXOr>},
    {{21, "Cos", 1, R::Floating}, Unary<Cos>},
    {{22, "CosH", 1, R::Floating}, Unary<CosH>},
    {{23, "Divide", 2, R::Floating}, Binary<Divide>},
    {{24, "EqualTo", 2, R::Boolean}, Binary<Eq>},
    {{25, "Exp", 1, R::Floating}, Unary<Exp>},
    {{26, "Exp10", 1, R::Floating}, Unary<Exp10>},
    {{27, "Exp2", 1, R::Floating}, Unary<Exp2>},
    {{28, "GreaterThan", 2, R::Boolean}, Binary<Gt>},
    {{29, "GreaterThanEqual", 2, R::Boolean}, Binary<Ge>},
    {{30, "Int", 1, R::Integer}, Unary<Trunc>},
    {{31, "IsNull", 1, R::Boolean}, IsNullBlock},
    {{32, "Float", 1, R::Floating}, Unary<Identity>},
    {{33, "LessThan", 2, R::Boolean}, Binary<Lt>},
    {{34, "LessThanEqual", 2, R::Boolean}, Binary<Le>},
    {{35, "Ln", 1, R::Floating}, Unary<Ln>},
    {{36, "Log10", 1, R::Floating}, Unary<Log10>},
    {{37, "Log2", 1, R::Floating}, Unary<Log2>},
    {{44, "Mod", 2, R::Arithmetic}, Binary<Mod>},
    {{45, "Negate", 1, R::Arithmetic}, Unary<Negate>},
    {{46, "NotEqual", 2, R::Boolean}, Binary<Ne>},
    {{48, "RoundDown", 1, R::Integer}, Unary<Floor>},
    {{49, "RoundUp", 1, R::Integer}, Unary<Ceil>},
    {{51, "Sin", 1, R::Floating}, Unary<Sin>},
    {{52, "SinH", 1, R::Floating}, Unary<SinH>},
    {{53, "Square", 1, R::Arithmetic}, Unary<Square>},
    {{56, "Tan", 1, R::Floating}, Unary<Tan>},
    {{57, "TanH", 1, R::Floating}, Unary<TanH>},
    {{59, "ACosH", 1, R::Floating}, Unary<ACosH>},
    {{60, "ASinH", 1, R::Floating}, Unary<ASinH>},
    {{61, "ATan2", 2, R::Floating}, Binary<ATan2>},
    {{80, "Diff", 2, R::Selecting}, Binary<Diff>, 1},
    {{81, "Over", 2, R::Selecting}, OverBlock, 2},
};

// The pointer leads into the static table, so it stays valid for the whole run; a code in one of
// the gaps gives nullptr.
const MathEntry* FindEntry(int32_t code) {
  for (const MathEntry& e : kMathOps)
    if (e.info.code == code) return &e;
  return nullptr;
}

// Needs as many typed inputs as the operation's arity, which PlanMathOp checks beforehand; the
// slice below would otherwise run past the end.
OutType OutputFor(const MathEntry& e, std::span<const TypedInput> typed) {
  switch (e.info.result) {
    case R::Arithmetic: return {IntegerOrFloat(typed), std::nullopt};
    case R::Floating: return {FloatType(typed), std::nullopt};
    case R::Integer: return {PixelType::S32, std::nullopt};
    case R::Boolean: return {PixelType::U8, std::nullopt};
    case R::Selecting: break;
  }
  // Inputs that are merely compared have no say in the type. Diff passes on values of its first
  // input, Over of both.
  std::vector<TypedInput> values(typed.begin(), typed.begin() + e.selecting);
  if (e.info.code == 80) {
    // Diff writes 0 where the inputs agree: the type must hold 0 as data.
    TypedInput zero;
    // Adds an integer constant as a further value source, so ValueSelecting takes the 0 into
    // account along with the first input's type.
    zero.isConstant = zero.integer = true;
    zero.type = PixelType::S32;
    values.push_back(zero);
  }
  return ValueSelecting(values);
}

}  // namespace

std::span<const MathOpInfo> MathOps() {
  // Built once, on the first call, and kept for the life of the program, so the returned span does
  // not dangle.
  static const std::vector<MathOpInfo> infos = [] {
    std::vector<MathOpInfo> v;
    for (const MathEntry& e : kMathOps) v.push_back(e.info);
    return v;
  }();
  return infos;
}

const MathOpInfo* FindMathOp(int32_t code) {
  const MathEntry* e = FindEntry(code);
  return e ? &e->info : nullptr;
}

MathPlan PlanMathOp(int32_t code, std::span<const TypedInput> inputs) {
  const MathEntry* e = FindEntry(code);
  if (!e) throw OpError(E_INVALIDARG, "The math operation code " + std::to_string(code) + " is not known.");
  // This check is what makes the unchecked input indexing in the block functions valid.
  if (inputs.size() != static_cast<size_t>(e->info.arity))
    throw OpError(E_INVALIDARG, std::string(e->info.name) + " takes " + std::to_string(e->info.arity) +
                                    (e->info.arity == 1 ? " input, not " : " inputs, not ") +
                                    std::to_string(inputs.size()) + ".");
  BlockFn fn = e->block;
  // The kernel captures the plain function pointer, so it depends on neither the entry nor the
  // inputs passed here, and a caller can keep it after they are gone.
  return {[fn](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) { fn(in.data(), o, w.Count()); },
          OutputFor(*e, inputs)};
}

OpResult MathOp(int32_t code, std::span<const Operand> inputs, const OutputTarget& out, const RunOptions& options) {
  // Tested ahead of PlanMathOp, which repeats the test, so that an unknown code is reported before
  // any operand is described.
  if (!FindEntry(code)) throw OpError(E_INVALIDARG, "The math operation code " + std::to_string(code) + " is not known.");
  MathPlan plan = PlanMathOp(code, DescribeAll(inputs));
  EvaluateSpec spec;
  spec.inputs.assign(inputs.begin(), inputs.end());
  spec.outType = plan.out.type;
  spec.outNoData = plan.out.noData;
  spec.output = out;
  spec.kernel = std::move(plan.kernel);
  EvaluateBlocks(spec, options);
  return ResultOf(plan.out);
}

OpResult InList(const Operand& input, std::span<const Operand> list, const OutputTarget& out,
                const RunOptions& options) {
  // An empty list is refused instead of answering 0 everywhere.
  if (list.empty()) throw OpError(E_INVALIDARG, "InList needs at least one value in its list.");
  EvaluateSpec spec;
  spec.inputs.push_back(input);
  spec.inputs.insert(spec.inputs.end(), list.begin(), list.end());
  spec.outType = PixelType::U8;
  spec.output = out;
  spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> in, OutputBlock o) {
    const size_t n = w.Count();
    for (size_t i = 0; i < n; ++i) {
      double v = in[0].values[i];
      bool found = false;
      // A NoData list cell simply fails to match: for input 5, the list 3, NoData, 5 gives 1, and
      // 3, NoData gives 0, not NoData. The search stops at the first match.
      for (size_t k = 1; k < in.size() && !found; ++k) found = in[k].valid[i] && in[k].values[i] == v;
      o.values[i] = found ? 1.0 : 0.0;
      // Validity follows the tested input alone, so the value written above is masked where that
      // input is NoData.
      o.valid[i] = in[0].valid[i];
    }
  };
  EvaluateBlocks(spec, options);
  return {PixelType::U8, DefaultNoData(PixelType::U8)};
}

}  // namespace quor::raster
