/*
 * Turns a parsed map algebra expression into a raster by compiling the tree to a flat list of
 * steps over numbered registers, which a kernel then runs block by block. Compiler walks the nodes
 * and hands back a Value, naming the register and the class of cells in it, while the steps it
 * appends look up the real buffers in a Frame at run time. EvaluateToRaster drives this in a fixed
 * order: compile, resolve the grid from the inputs found, choose the pixel type, run the blocks.
 * Operations that need whole rasters first evaluate their operands to temporary files by calling
 * EvaluateToRaster again, and their result comes back as one more input. The function tables serve
 * both the compiler and the lookups at the end.
 */
#include "platform/host/mapalgebra/evaluate.h"

#include "platform/com/text.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/cell_math.h"
#include "platform/host/rasterops/combine.h"
#include "platform/host/rasterops/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>

namespace quor::mapalgebra {
namespace {

using raster::BlockWindow;
using raster::InputBlock;
using raster::OpError;
using raster::Operand;
using raster::OutputBlock;
using raster::PixelType;

using raster::cell::BitAnd;
using raster::cell::BitNot;
using raster::cell::BitOr;
using raster::cell::BitXOr;
using raster::cell::Divide;
using raster::cell::kNaN;
using raster::cell::LeftShift;
using raster::cell::Mod;
using raster::cell::RightShift;

std::string Utf8(const std::wstring& w) {
  std::optional<std::string> u = quor::WideToUtf8(w);
  if (!u) throw StatementError(0, 0, L"a name that is not valid text: " + w);
  return *u;
}

// A name no raster is bound to; inf and nan are said apart, being read as
// numbers in most languages but none here.
[[noreturn]] void Unbound(const Node& node) {
  const std::wstring nonFinite = NonFiniteWordText(node.text);
  throw StatementError(node.position, 0, nonFinite.empty() ? L"nothing is bound to [" + node.text + L"]" : nonFinite);
}

// What kind of cells a step gives: Boolean 0/1, integers, or floating point.
enum class Cls { Bool, Int, Float };

// Two Bool operands give Int, because arithmetic on 0/1 cells leaves that range: 1 + 1 is 2.
Cls Arith(Cls a, Cls b) { return (a == Cls::Float || b == Cls::Float) ? Cls::Float : Cls::Int; }

// The registers of one block.
struct Frame {
  size_t n = 0;
  const BlockWindow* window = nullptr;
  // Both arrays are indexed by register number and own nothing: each pointer leads to an input
  // block or to the worker's own buffers. A flag in ok is 1 for a cell with data and 0 for NoData.
  std::vector<double*> v;
  std::vector<uint8_t*> ok;
};

using Step = std::function<void(Frame&)>;

// What compiling a subtree yields: the register that will hold its cells once the steps so far
// have run, and the class of those cells. The register stays reserved until the consumer passes
// the Value to Free.
struct Value {
  int reg;
  Cls cls;
};

// ---------------------------------------------------------------- cell functions

double IntDivide(double a, double b) { return b == 0.0 ? kNaN : std::trunc(a / b); }

// Floored division and its remainder, as a script language of floor
// semantics computes them: the remainder takes the divisor's sign and
// a == b * FloorDivide(a, b) + FloorMod(a, b). Worked from fmod, so that
// the remainder is exact.
void FloorDivMod(double a, double b, double* div, double* mod) {
  // The divisor must not be zero; both callers test that first. For a = -7 and b = 2, fmod gives
  // -1 and d is -3; the signs of m and b differ, so m becomes 1 and d becomes -4, and 2 * -4 + 1
  // is -7 again.
  double m = std::fmod(a, b);
  double d = (a - m) / b;
  if (m != 0.0) {
    if ((b < 0.0) != (m < 0.0)) {
      m += b;
      d -= 1.0;
    }
  } else {
    // A zero remainder still carries the divisor's sign, so 6 and -3 leave -0.0.
    m = std::copysign(0.0, b);
  }
  if (d != 0.0) {
    // d should be whole already, but the division may round to just under the integer. Floor alone
    // would then be one too low, so a fraction above one half is taken up again.
    double f = std::floor(d);
    if (d - f > 0.5) f += 1.0;
    d = f;
  } else {
    d = std::copysign(0.0, a / b);
  }
  *div = d;
  *mod = m;
}
double FloorDivide(double a, double b) {
  if (b == 0.0) return kNaN;
  double d, m;
  FloorDivMod(a, b, &d, &m);
  return d;
}
double FloorMod(double a, double b) {
  if (b == 0.0) return kNaN;
  double d, m;
  FloorDivMod(a, b, &d, &m);
  return m;
}

struct UnaryFn {
  const wchar_t* name;
  const wchar_t* usage;
  // Floating gives Float and Integer gives Int whatever the input; Follows keeps the class of the
  // input, except that Bool becomes Int.
  enum Rule { Floating, Follows, Integer } rule;
  double (*f)(double);
};

// Names are compared exactly with an upper-cased word, so they have to be upper case here. An
// input outside a function's domain, such as LN of -1, yields NaN in the value while the cell's
// validity flag stays as it was. The lambdas capture nothing, which lets them convert to plain
// function pointers.
const UnaryFn kUnary[] = {
    {L"EXP", L"(F) EXP(<in_grid>)", UnaryFn::Floating, [](double a) { return std::exp(a); }},
    {L"EXP10", L"(F) EXP10(<in_grid>)", UnaryFn::Floating, [](double a) { return std::pow(10.0, a); }},
    {L"EXP2", L"(F) EXP2(<in_grid>)", UnaryFn::Floating, [](double a) { return std::exp2(a); }},
    {L"LN", L"(F) LN(<in_grid>)", UnaryFn::Floating, [](double a) { return std::log(a); }},
    {L"LOG10", L"(F) LOG10(<in_grid>)", UnaryFn::Floating, [](double a) { return std::log10(a); }},
    {L"LOG2", L"(F) LOG2(<in_grid>)", UnaryFn::Floating, [](double a) { return std::log2(a); }},
    {L"SQRT", L"(F) SQRT(<in_grid>)", UnaryFn::Floating, [](double a) { return std::sqrt(a); }},
    {L"SQR", L"(*) SQR(<in_grid>)", UnaryFn::Follows, [](double a) { return a * a; }},
    {L"ABS", L"(*) ABS(<in_grid>)", UnaryFn::Follows, [](double a) { return std::fabs(a); }},
    {L"FLOAT", L"(F) FLOAT(<in_grid>)", UnaryFn::Floating, [](double a) { return a; }},
    {L"INT", L"(I) INT(<in_grid>)", UnaryFn::Integer, [](double a) { return std::trunc(a); }},
    {L"ROUNDUP", L"(I) ROUNDUP(<in_grid>)", UnaryFn::Integer, [](double a) { return std::ceil(a); }},
    {L"ROUNDDOWN", L"(I) ROUNDDOWN(<in_grid>)", UnaryFn::Integer, [](double a) { return std::floor(a); }},
    {L"SIN", L"(F) SIN(<in_grid>)", UnaryFn::Floating, [](double a) { return std::sin(a); }},
    {L"COS", L"(F) COS(<in_grid>)", UnaryFn::Floating, [](double a) { return std::cos(a); }},
    {L"TAN", L"(F) TAN(<in_grid>)", UnaryFn::Floating, [](double a) { return std::tan(a); }},
    {L"ASIN", L"(F) ASIN(<in_grid>)", UnaryFn::Floating, [](double a) { return std::asin(a); }},
    {L"ACOS", L"(F) ACOS(<in_grid>)", UnaryFn::Floating, [](double a) { return std::acos(a); }},
    {L"ATAN", L"(F) ATAN(<in_grid>)", UnaryFn::Floating, [](double a) { return std::atan(a); }},
    {L"SINH", L"(F) SINH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::sinh(a); }},
    {L"COSH", L"(F) COSH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::cosh(a); }},
    {L"TANH", L"(F) TANH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::tanh(a); }},
    {L"ASINH", L"(F) ASINH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::asinh(a); }},
    {L"ACOSH", L"(F) ACOSH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::acosh(a); }},
    {L"ATANH", L"(F) ATANH(<in_grid>)", UnaryFn::Floating, [](double a) { return std::atanh(a); }},
};

// Functions of several inputs, each a cell rule over the argument values.
enum class Multi {
  // The kinds from Min to Variety, with HighestPosition and LowestPosition, are worked out by
  // Statistic; the others have their own branch in MultiValue. A new kind given neither would come
  // out as NoData everywhere.
  Pow, ATan2, FloorDiv, FloorMod, Con, SetNull, IsNull, Pick, Min, Max, Mean, Median, Majority, Minority, Range, Std,
  Sum, Variety,
  HighestPosition, LowestPosition, Rank, Popularity, EqualToFrequency, GreaterThanFrequency, LessThanFrequency,
  Combine,
};

struct MultiFn {
  const wchar_t* name;
  const wchar_t* usage;
  Multi kind;
  // The counts include a leading condition, position or value argument, so PICK with a minimum of
  // 2 means one position and at least one grid to pick from.
  int minArgs;
  int maxArgs;  // -1: any
  // Read just in the default branch of MultiValue, so setting it on a kind that has its own case
  // there changes nothing.
  bool ignoreNoData = false;  // NoData inputs are left out of a cell; NoData only where all are
};

// A _DATA row shares its kind with the plain row and differs in the flag alone. FindUnary is tried
// before this table, so a name present in both would be taken as the one-argument function.
const MultiFn kMulti[] = {
    {L"POW", L"(F) POW(<in_grid>, <power_grid>)", Multi::Pow, 2, 2},
    {L"ATAN2", L"(F) ATAN2(<y_grid>, <x_grid>)", Multi::ATan2, 2, 2},
    {L"FLOORDIV", L"(*) FLOORDIV(<dividend_grid>, <divisor_grid>)", Multi::FloorDiv, 2, 2},
    {L"FLOORMOD", L"(*) FLOORMOD(<dividend_grid>, <divisor_grid>)", Multi::FloorMod, 2, 2},
    {L"CON", L"(*) CON(<condition>, <true_grid>, {false_grid}, ...)", Multi::Con, 2, -1},
    {L"SETNULL", L"(*) SETNULL(<condition>, <false_grid>)", Multi::SetNull, 2, 2},
    {L"ISNULL", L"(I) ISNULL(<in_grid>)", Multi::IsNull, 1, 1},
    {L"PICK", L"(*) PICK(<position_grid>, <in_grid>, ...)", Multi::Pick, 2, -1},
    {L"MIN", L"(*) MIN(<in_grid>, ...)", Multi::Min, 1, -1},
    {L"MAX", L"(*) MAX(<in_grid>, ...)", Multi::Max, 1, -1},
    {L"MEAN", L"(F) MEAN(<in_grid>, ...)", Multi::Mean, 1, -1},
    {L"MEDIAN", L"(F) MEDIAN(<in_grid>, ...)", Multi::Median, 1, -1},
    {L"MAJORITY", L"(*) MAJORITY(<in_grid>, ...)", Multi::Majority, 1, -1},
    {L"MINORITY", L"(*) MINORITY(<in_grid>, ...)", Multi::Minority, 1, -1},
    {L"RANGE", L"(*) RANGE(<in_grid>, ...)", Multi::Range, 1, -1},
    {L"STD", L"(F) STD(<in_grid>, ...)", Multi::Std, 1, -1},
    {L"SUM", L"(*) SUM(<in_grid>, ...)", Multi::Sum, 1, -1},
    {L"VARIETY", L"(I) VARIETY(<in_grid>, ...)", Multi::Variety, 1, -1},
    // The cell statistics that leave NoData inputs out.
    {L"MIN_DATA", L"(*) MIN_DATA(<in_grid>, ...)", Multi::Min, 1, -1, true},
    {L"MAX_DATA", L"(*) MAX_DATA(<in_grid>, ...)", Multi::Max, 1, -1, true},
    {L"MEAN_DATA", L"(F) MEAN_DATA(<in_grid>, ...)", Multi::Mean, 1, -1, true},
    {L"MEDIAN_DATA", L"(F) MEDIAN_DATA(<in_grid>, ...)", Multi::Median, 1, -1, true},
    {L"MAJORITY_DATA", L"(*) MAJORITY_DATA(<in_grid>, ...)", Multi::Majority, 1, -1, true},
    {L"MINORITY_DATA", L"(*) MINORITY_DATA(<in_grid>, ...)", Multi::Minority, 1, -1, true},
    {L"RANGE_DATA", L"(*) RANGE_DATA(<in_grid>, ...)", Multi::Range, 1, -1, true},
    {L"STD_DATA", L"(F) STD_DATA(<in_grid>, ...)", Multi::Std, 1, -1, true},
    {L"SUM_DATA", L"(*) SUM_DATA(<in_grid>, ...)", Multi::Sum, 1, -1, true},
    {L"VARIETY_DATA", L"(I) VARIETY_DATA(<in_grid>, ...)", Multi::Variety, 1, -1, true},
    {L"HIGHESTPOSITION", L"(I) HIGHESTPOSITION(<in_grid>, ...)", Multi::HighestPosition, 1, -1},
    {L"LOWESTPOSITION", L"(I) LOWESTPOSITION(<in_grid>, ...)", Multi::LowestPosition, 1, -1},
    {L"RANK", L"(*) RANK(<rank_grid>, <in_grid>, ...)", Multi::Rank, 2, -1},
    {L"POPULARITY", L"(*) POPULARITY(<popularity_grid>, <in_grid>, ...)", Multi::Popularity, 2, -1},
    {L"EQUALTOFREQUENCY", L"(I) EQUALTOFREQUENCY(<value_grid>, <in_grid>, ...)", Multi::EqualToFrequency, 2, -1},
    {L"GREATERTHANFREQUENCY", L"(I) GREATERTHANFREQUENCY(<value_grid>, <in_grid>, ...)",
     Multi::GreaterThanFrequency, 2, -1},
    {L"LESSTHANFREQUENCY", L"(I) LESSTHANFREQUENCY(<value_grid>, <in_grid>, ...)", Multi::LessThanFrequency, 2,
     -1},
    {L"COMBINE", L"(I) COMBINE(<in_grid>, ...)", Multi::Combine, 1, -1},
};

const UnaryFn* FindUnary(std::wstring_view upper) {
  for (const UnaryFn& f : kUnary)
    if (upper == f.name) return &f;
  return nullptr;
}
const MultiFn* FindMulti(std::wstring_view upper) {
  for (const MultiFn& f : kMulti)
    if (upper == f.name) return &f;
  return nullptr;
}

// ---------------------------------------------------------------- steps

template <class F>
Step UnaryStep(int a, int o, F f) {
  // The step captures register numbers, not pointers, because the buffers behind them differ from
  // block to block and from worker to worker.
  return [=](Frame& fr) {
    const double* x = fr.v[a];
    const uint8_t* vx = fr.ok[a];
    double* y = fr.v[o];
    uint8_t* vy = fr.ok[o];
    for (size_t i = 0; i < fr.n; ++i) {
      // The rule also runs on NoData cells, whose values may be anything, so f must accept every
      // double. Its result there does not matter, since the flag is copied along.
      y[i] = f(x[i]);
      vy[i] = vx[i];
    }
  };
}

// The output may be the same register as either operand, as the compiler frees operands before it
// picks the output. That works because cell i is read before cell i is written and no other cell
// is touched.
template <class F>
Step BinaryStep(int a, int b, int o, F f) {
  return [=](Frame& fr) {
    const double* x = fr.v[a];
    const double* z = fr.v[b];
    const uint8_t* vx = fr.ok[a];
    const uint8_t* vz = fr.ok[b];
    double* y = fr.v[o];
    uint8_t* vy = fr.ok[o];
    for (size_t i = 0; i < fr.n; ++i) {
      y[i] = f(x[i], z[i]);
      // One NoData operand makes the result NoData. The bitwise and relies on the flags being
      // exactly 0 or 1.
      vy[i] = vx[i] & vz[i];
    }
  };
}

// A binary rule with a constant on one side: the constant is not spread
// over a register first, and its validity is everywhere.
template <bool ConstantFirst, class F>
Step ConstantBinaryStep(int a, double c, int o, F f) {
  // The order of operands matters for rules such as minus: 10 - A calls f(10, x), while A - 10
  // calls f(x, 10). Validity comes from the register side alone.
  if constexpr (ConstantFirst) return UnaryStep(a, o, [=](double x) { return f(c, x); });
  else return UnaryStep(a, o, [=](double x) { return f(x, c); });
}

// A rule over the values of several registers, cell by cell. The rule sees
// the values and validity of one cell and writes the result.
template <class F>
Step GatherStep(std::vector<int> regs, int o, F f) {
  return [regs = std::move(regs), o, f](Frame& fr) {
    // The scratch vectors belong to the call and not to the step, because one step object is
    // shared by all blocks and may be run by several workers.
    std::vector<double> values(regs.size());
    std::vector<uint8_t> valid(regs.size());
    double* y = fr.v[o];
    uint8_t* vy = fr.ok[o];
    for (size_t i = 0; i < fr.n; ++i) {
      // All the arguments of the cell are copied out before the result is stored, so o may be one
      // of regs.
      for (size_t k = 0; k < regs.size(); ++k) {
        values[k] = fr.v[regs[k]][i];
        valid[k] = fr.ok[regs[k]][i];
      }
      // A rule starts from a valid result and clears good for NoData. GatherStep itself does not
      // look at the flags; each rule decides what a NoData argument means.
      bool good = true;
      y[i] = f(values.data(), valid.data(), regs.size(), good);
      vy[i] = good ? 1 : 0;
    }
  };
}

// Statistics of one cell over values that are all valid.
double Statistic(Multi kind, const double* v, size_t n, bool& good) {
  // Needs at least one value, as the minimum, the maximum and the mean have no answer for none.
  // Callers make sure of that, either by the argument count or by an explicit test for empty data.
  std::vector<double> s;
  // Sorts a copy, and just for the kinds that ask for it; the caller's array keeps its argument
  // order.
  auto sorted = [&]() -> std::vector<double>& {
    if (s.empty()) {
      s.assign(v, v + n);
      std::sort(s.begin(), s.end());
    }
    return s;
  };
  switch (kind) {
    case Multi::Min: return *std::min_element(v, v + n);
    case Multi::Max: return *std::max_element(v, v + n);
    case Multi::Sum: {
      double t = 0;
      for (size_t i = 0; i < n; ++i) t += v[i];
      return t;
    }
    case Multi::Mean: {
      double t = 0;
      for (size_t i = 0; i < n; ++i) t += v[i];
      return t / static_cast<double>(n);
    }
    case Multi::Std: {
      double m = 0;
      for (size_t i = 0; i < n; ++i) m += v[i];
      m /= static_cast<double>(n);
      double q = 0;
      for (size_t i = 0; i < n; ++i) q += (v[i] - m) * (v[i] - m);
      // Divides by n, not n - 1: the values 2 and 4 have mean 3 and squares adding to 2, so the
      // result is 1.
      return std::sqrt(q / static_cast<double>(n));
    }
    case Multi::Range: return *std::max_element(v, v + n) - *std::min_element(v, v + n);
    case Multi::Median: {
      auto& t = sorted();
      // With an even count the two middle values are averaged: 1, 3, 5, 9 gives 4. This is why the
      // class of a median is Float even over integers.
      return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2.0;
    }
    case Multi::Variety: {
      auto& t = sorted();
      return static_cast<double>(std::unique(t.begin(), t.end()) - t.begin());
    }
    case Multi::Majority:
    case Multi::Minority: {
      auto& t = sorted();
      double best = 0;
      // The starting count loses to any real run, 0 for the majority and n + 1 for the minority,
      // so the first run is taken as the best.
      size_t bestCount = kind == Multi::Majority ? 0 : n + 1;
      bool tie = false;
      // Walks the runs of equal values in the sorted copy. For a majority over 1, 1, 3, 3, 5 the
      // run of 3 ties with the run of 1 and the cell ends as NoData; with one more 3 that run wins
      // outright and clears the tie.
      for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && t[j] == t[i]) ++j;
        size_t c = j - i;
        bool better = kind == Multi::Majority ? c > bestCount : c < bestCount;
        if (better) {
          best = t[i];
          bestCount = c;
          tie = false;
        } else if (c == bestCount) {
          tie = true;
        }
        i = j;
      }
      if (tie) good = false;
      return best;
    }
    // Positions count from 1, and among equal values the first argument wins: 4, 9, 9 gives 2.
    case Multi::HighestPosition: return static_cast<double>(std::max_element(v, v + n) - v + 1);
    case Multi::LowestPosition: return static_cast<double>(std::min_element(v, v + n) - v + 1);
    default: break;
  }
  good = false;
  return 0;
}

// ---------------------------------------------------------------- compiler

class Compiler {
 public:
  // The context is kept by reference and has to outlive the compiler. One Compiler serves one
  // expression: it gathers the inputs, the steps and the register layout that the kernel is later
  // built from.
  explicit Compiler(const EvalContext& ctx) : ctx_(ctx) {}
  // Removes the temporary rasters, also when compiling or running throws. Inputs may refer to
  // these files, so the compiler has to stay alive until the blocks have been evaluated.
  ~Compiler() {
    for (const std::string& t : temps_) data::DeleteDatasetFiles(t);
  }

  Value Compile(const Node& node);

  // The index of an operand here is the number stored in inputOfReg and also the index of its
  // block in the kernel's input span, so entries must not be reordered or removed.
  std::vector<Operand> inputs;
  // Run front to back for each block. PendingConstant remembers positions in this list, so during
  // compilation steps are appended or replaced in place, not inserted or erased.
  std::vector<Step> steps;
  std::vector<int> inputOfReg;  // -1 for a buffer register
  // Still unresolved while compiling. Steps for system variables hold a share of this object and
  // read it at run time, after EvaluateToRaster has filled it in.
  std::shared_ptr<raster::Grid> grid = std::make_shared<raster::Grid>();

 private:
  // Takes the lowest free buffer register before adding one, which keeps the number of buffers
  // near the depth of the expression and not its length. In (A + 1) * 2 with A in register 0, the
  // constant 1, the sum and the product all use register 1, and the constant 2 uses register 2.
  int NewReg() {
    for (size_t r = 0; r < inputOfReg.size(); ++r)
      if (inputOfReg[r] == -1 && !busy_[r]) {
        busy_[r] = true;
        // The register is about to receive other cells, so a constant remembered for it would be
        // wrong from here on.
        constants_.erase(static_cast<int>(r));
        return static_cast<int>(r);
      }
    inputOfReg.push_back(-1);
    busy_.push_back(true);
    return static_cast<int>(inputOfReg.size() - 1);
  }
  // The register's constant and the step that spreads it, while the
  // register holds the constant and no step has read it.
  struct PendingConstant {
    size_t step;
    double value;
  };
  std::optional<PendingConstant> PendingOf(int reg) const {
    auto it = constants_.find(reg);
    return it == constants_.end() ? std::nullopt : std::optional<PendingConstant>(it->second);
  }
  // Input registers are not released, since they must not become the output of a step. Steps
  // already made with the number stay right, because whatever reuses the register is appended
  // after them, or reads its cells first.
  void Free(const Value& v) {
    if (inputOfReg[static_cast<size_t>(v.reg)] == -1) busy_[static_cast<size_t>(v.reg)] = false;
  }
  Value RasterValue(const RasterRef& ref);
  // Swaps a raster for the one the context has put in its place, looked up by path and band
  // together; without an entry the reference is used as it is.
  RasterRef Placed(const RasterRef& ref) const {
    auto it = ctx_.placed.find({ref.path, ref.band});
    return it == ctx_.placed.end() ? ref : it->second;
  }
  Value ConstantValue(double value, Cls cls) {
    int o = NewReg();
    // Taken before the push, so steps.size() is the position the filling step is about to get.
    constants_[o] = {steps.size(), value};
    steps.push_back([=](Frame& fr) {
      std::fill(fr.v[o], fr.v[o] + fr.n, value);
      std::fill(fr.ok[o], fr.ok[o] + fr.n, uint8_t{1});
    });
    return {o, cls};
  }
  Value SystemVariable(const Node& node);
  Value BinaryValue(const Node& node);
  Value ApplyBinary(const Node& node, Value a, Value b);
  Value UnaryOperator(const Node& node);
  Value InListValue(const Node& node);
  Value CallValue(const Node& node);
  Value MultiValue(const MultiFn& fn, const Node& node);
  // Evaluates a subtree to a raster on its own (for whole-raster operations).
  RasterRef Materialize(const Node& node);
  Value Combinatorial(const Node& node);
  Value CombineValue(const Node& node);
  std::string NewTemp();

  const EvalContext& ctx_;
  // Kept the same length as inputOfReg: whoever adds a register pushes to both.
  std::vector<bool> busy_;
  std::vector<std::string> temps_;
  std::map<int, PendingConstant> constants_;
};

std::string Compiler::NewTemp() {
  std::string path;
  if (FAILED(data::MakeTempName(ctx_.tempFolder, "ma_", ".tif", &path)))
    throw OpError(E_FAIL, "No temporary raster can be made in " + ctx_.tempFolder + ".");
  // Recorded before anyone writes to the path, so the file is also cleaned up if the operation
  // that fills it throws.
  temps_.push_back(path);
  return path;
}

// A raster named twice in an expression gets one input and one register, so A * A reads A once per
// block. Sharing is possible because input registers are never written.
Value Compiler::RasterValue(const RasterRef& ref) {
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].path == ref.path && inputs[k].band == ref.band) {
      for (size_t r = 0; r < inputOfReg.size(); ++r)
        if (inputOfReg[r] == static_cast<int>(k)) {
          raster::InputInfo info = raster::DescribeInput(inputs[k]);
          return {static_cast<int>(r), raster::IsFloat(info.type) ? Cls::Float : Cls::Int};
        }
    }
  }
  Operand op = Operand::Raster(ref.path, ref.band);
  // Described before anything is pushed, so a raster that cannot be read leaves inputs, inputOfReg
  // and busy_ unchanged and in step with each other.
  raster::InputInfo info = raster::DescribeInput(op);  // throws, naming the file, when it cannot be read
  inputs.push_back(op);
  inputOfReg.push_back(static_cast<int>(inputs.size() - 1));
  busy_.push_back(true);
  return {static_cast<int>(inputOfReg.size() - 1), raster::IsFloat(info.type) ? Cls::Float : Cls::Int};
}

Value Compiler::SystemVariable(const Node& node) {
  const std::wstring& v = node.text;
  int o = NewReg();
  // A copy of the shared pointer goes into the step, not the grid's contents, which are not known
  // until all inputs have been compiled.
  auto g = grid;
  enum { Col, Row, NCols, NRows, Cell, WX0, WY0, WX1, WY1, XMap, YMap } which;
  if (v == L"$$COLMAP") which = Col;
  else if (v == L"$$ROWMAP") which = Row;
  else if (v == L"$$NCOLS") which = NCols;
  else if (v == L"$$NROWS") which = NRows;
  else if (v == L"$$CELLSIZE") which = Cell;
  else if (v == L"$$WX0") which = WX0;
  else if (v == L"$$WY0") which = WY0;
  else if (v == L"$$WX1") which = WX1;
  else if (v == L"$$WY1") which = WY1;
  else if (v == L"$$XMAP") which = XMap;
  else which = YMap;
  steps.push_back([=](Frame& fr) {
    const auto& t = g->geotransform;
    // Keeps the division and remainder below from dividing by zero on a grid without columns.
    const int64_t cols = g->cols > 0 ? g->cols : 1;
    for (size_t i = 0; i < fr.n; ++i) {
      // Cells are numbered row by row over the whole grid. With 100 columns, a block starting at
      // cell 250 has its eighth cell at 257, which is column 57 of row 2, both counted from 0.
      const int64_t cell = fr.window->firstCell + static_cast<int64_t>(i);
      const double c = static_cast<double>(cell % cols);
      const double r = static_cast<double>(cell / cols);
      double x = 0;
      switch (which) {
        case Col: x = c; break;
        case Row: x = r; break;
        case NCols: x = g->cols; break;
        case NRows: x = g->rows; break;
        case Cell: x = t[1]; break;
        case WX0: x = t[0]; break;
        // t[3] is the upper edge and t[5] the row step, negative when rows run downwards: from 500
        // with 100 rows of -2 the lower edge is 300.
        case WY0: x = t[3] + g->rows * t[5]; break;
        case WX1: x = t[0] + g->cols * t[1]; break;
        case WY1: x = t[3]; break;
        // The half cell moves from the cell's edge to its centre: with t[0] = 1000 and t[1] = 10,
        // column 3 lies at 1035.
        case XMap: x = t[0] + (c + 0.5) * t[1]; break;
        case YMap: x = t[3] + (r + 0.5) * t[5]; break;
      }
      fr.v[o][i] = x;
      fr.ok[o][i] = 1;
    }
  });
  bool integer = which == Col || which == Row || which == NCols || which == NRows;
  return {o, integer ? Cls::Int : Cls::Float};
}

// Appends the steps for a subtree after those of its operands and returns the register that will
// hold the result. Nothing is computed over cells here, except that the combinatorial operators
// and COMBINE write their temporary rasters during this call.
Value Compiler::Compile(const Node& node) {
  switch (node.kind) {
    case NodeKind::Number: {
      // Whether the literal counts as an integer decides later arithmetic: two integer literals 7
      // / 2 give 3, while a floating-point one on either side gives 3.5.
      Operand c = Operand::FromText(Utf8(node.text));
      return ConstantValue(c.constant, c.integer ? Cls::Int : Cls::Float);
    }
    case NodeKind::Constant: {
      double v = 0;
      if (node.text == L"PI") v = std::numbers::pi;
      else if (node.text == L"E") v = std::numbers::e;
      else if (node.text == L"DEG") v = 180.0 / std::numbers::pi;
      else if (node.text == L"GAMMA") v = std::numbers::egamma;
      else v = std::numbers::phi;
      return ConstantValue(v, Cls::Float);
    }
    case NodeKind::SystemVariable: return SystemVariable(node);
    case NodeKind::Reference: {
      RasterRef ref;
      // A context without a resolver is treated like a name that it does not know.
      if (!ctx_.resolve || !ctx_.resolve(node.text, &ref)) Unbound(node);
      return RasterValue(Placed(ref));
    }
    case NodeKind::Path: return RasterValue(Placed({Utf8(node.text), 1}));
    case NodeKind::Unary: return UnaryOperator(node);
    case NodeKind::Binary: return BinaryValue(node);
    case NodeKind::InList: return InListValue(node);
    case NodeKind::Call: return CallValue(node);
  }
  throw StatementError(node.position, 0, L"an expression the engine cannot run");
}

Value Compiler::UnaryOperator(const Node& node) {
  Value a = Compile(*node.args[0]);
  // The operand is freed before the output is chosen, so the operator can work in place in the
  // operand's own buffer.
  Free(a);
  int o = NewReg();
  if (node.op == L"-") {
    steps.push_back(UnaryStep(a.reg, o, [](double x) { return -x; }));
    // A negated Bool holds -1, so it counts as an integer from here on.
    return {o, a.cls == Cls::Float ? Cls::Float : Cls::Int};
  }
  if (node.op == L"^") {
    steps.push_back(UnaryStep(a.reg, o, [](double x) { return x == 0.0 ? 1.0 : 0.0; }));
    return {o, Cls::Bool};
  }
  // Whatever is neither minus nor logical not ends up as the bitwise complement; there is no check
  // for an unknown operator here.
  steps.push_back(UnaryStep(a.reg, o, BitNot));
  return {o, Cls::Int};
}

bool IsCombinatorial(const Node& node) {
  return node.kind == NodeKind::Binary && (node.op == L"CAND" || node.op == L"COR" || node.op == L"CXOR");
}

// Falls through to XOr for every other operator, so it must be given a node that IsCombinatorial
// accepts.
raster::CombinatorialOp CombinatorialOf(const Node& node) {
  if (node.op == L"CAND") return raster::CombinatorialOp::And;
  if (node.op == L"COR") return raster::CombinatorialOp::Or;
  return raster::CombinatorialOp::XOr;
}

// The binary nodes down the left side of a run of operators, innermost last
// (a + b + c + ... parses as a left-deep tree), while keep holds.
template <typename Keep>
std::vector<const Node*> LeftSpine(const Node& top, Keep keep) {
  // For a + b + c the result is the node (a + b) + c followed by a + b, and the left argument of
  // the last one is the leaf a. keep has to accept top, as callers use spine.back(), and has to
  // reject nodes without arguments, because args[0] is followed for each accepted one.
  std::vector<const Node*> spine;
  for (const Node* n = &top; keep(*n); n = n->args[0].get()) spine.push_back(n);
  return spine;
}

Value Compiler::BinaryValue(const Node& node) {
  if (IsCombinatorial(node)) return Combinatorial(node);
  // A long run is compiled in a loop, in the order the recursion would take.
  const std::vector<const Node*> spine =
      LeftSpine(node, [](const Node& n) { return n.kind == NodeKind::Binary && !IsCombinatorial(n); });
  // The innermost left operand may itself be a combinatorial node, where the spine stops; Compile
  // then sends it to Combinatorial.
  Value acc = Compile(*spine.back()->args[0]);
  // acc keeps its register reserved while the right operand compiles, and ApplyBinary releases
  // both. Releasing it earlier would let the right side's steps overwrite it.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) acc = ApplyBinary(**it, acc, Compile(*(*it)->args[1]));
  return acc;
}

Value Compiler::ApplyBinary(const Node& node, Value a, Value b) {
  const std::wstring& op = node.op;
  // Looked up before NewReg below, which may hand out the same register and forget its constant.
  const std::optional<PendingConstant> ka = PendingOf(a.reg), kb = PendingOf(b.reg);
  Free(a);
  Free(b);
  const int o = NewReg();
  // With two constants the right one is folded into the rule and the left one still goes through
  // its register, so its filling step must stay.
  auto bin = [&](auto f, Cls cls) {
    // The constant's own step is left doing nothing: nothing else reads it.
    if (kb) {
      // Replaced by an empty step and not erased, as erasing would shift the positions held for
      // other pending constants.
      steps[kb->step] = [](Frame&) {};
      steps.push_back(ConstantBinaryStep<false>(a.reg, kb->value, o, f));
    } else if (ka) {
      steps[ka->step] = [](Frame&) {};
      steps.push_back(ConstantBinaryStep<true>(b.reg, ka->value, o, f));
    } else {
      steps.push_back(BinaryStep(a.reg, b.reg, o, f));
    }
    return Value{o, cls};
  };
  const Cls arith = Arith(a.cls, b.cls);
  if (op == L"+") return bin([](double x, double y) { return x + y; }, arith);
  if (op == L"-") return bin([](double x, double y) { return x - y; }, arith);
  if (op == L"*") return bin([](double x, double y) { return x * y; }, arith);
  // Integers divide to integers, as in the older grid language; any
  // floating-point operand gives the quotient.
  // Lambdas, not the functions' addresses, so the loops inline them.
  if (op == L"/")
    return arith == Cls::Int ? bin([](double x, double y) { return IntDivide(x, y); }, Cls::Int)
                             : bin([](double x, double y) { return Divide(x, y); }, Cls::Float);
  // Truncates for floating-point operands too, where the class stays Float: 7.5 DIV 2 is 3.
  if (op == L"DIV") return bin([](double x, double y) { return IntDivide(x, y); }, arith);
  if (op == L"MOD") return bin([](double x, double y) { return Mod(x, y); }, arith);
  if (op == L"<" || op == L"LT") return bin([](double x, double y) { return x < y ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L">" || op == L"GT") return bin([](double x, double y) { return x > y ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"<=" || op == L"LE") return bin([](double x, double y) { return x <= y ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L">=" || op == L"GE") return bin([](double x, double y) { return x >= y ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"==" || op == L"EQ") return bin([](double x, double y) { return x == y ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"<>" || op == L"^=" || op == L"NE")
    return bin([](double x, double y) { return x != y ? 1.0 : 0.0; }, Cls::Bool);
  // The logical operators have no shortcut for NoData: 0 AND NoData is NoData, because validity
  // comes from both operands.
  if (op == L"&" || op == L"AND")
    return bin([](double x, double y) { return (x != 0.0 && y != 0.0) ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"|" || op == L"OR")
    return bin([](double x, double y) { return (x != 0.0 || y != 0.0) ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"!" || op == L"XOR")
    return bin([](double x, double y) { return ((x != 0.0) != (y != 0.0)) ? 1.0 : 0.0; }, Cls::Bool);
  if (op == L"&&") return bin(BitAnd, Cls::Int);
  if (op == L"||") return bin(BitOr, Cls::Int);
  if (op == L"!!") return bin(BitXOr, Cls::Int);
  if (op == L"<<") return bin(LeftShift, Cls::Int);
  if (op == L">>") return bin(RightShift, Cls::Int);
  // Keeps the left value where the two differ and gives 0 where they agree: 5 DIFF 3 is 5, and 5
  // DIFF 5 is 0.
  if (op == L"DIFF") return bin([](double x, double y) { return x != y ? x : 0.0; }, arith);
  if (op == L"OVER") {
    // Written out because validity follows the chosen side, which BinaryStep cannot express: the
    // right operand counts just where the left is a valid 0, and NoData on the left stays NoData.
    // It reads both registers directly, so a constant operand keeps its filling step.
    steps.push_back([=, ra = a.reg, rb = b.reg](Frame& fr) {
      for (size_t i = 0; i < fr.n; ++i) {
        const double x = fr.v[ra][i];
        const bool useB = fr.ok[ra][i] && x == 0.0;
        fr.v[o][i] = useB ? fr.v[rb][i] : x;
        fr.ok[o][i] = useB ? fr.ok[rb][i] : fr.ok[ra][i];
      }
    });
    return {o, arith};
  }
  throw StatementError(node.position, 0, L"the operator " + op + L" is not known");
}

Value Compiler::InListValue(const Node& node) {
  std::vector<Value> items;
  for (const auto& a : node.args) items.push_back(Compile(*a));
  std::vector<int> regs;
  // Registers are released after all the arguments are compiled. Releasing each at once would let
  // the steps of a later argument overwrite an earlier one.
  for (const Value& v : items) {
    regs.push_back(v.reg);
    Free(v);
  }
  const int o = NewReg();
  steps.push_back(GatherStep(regs, o, [](const double* v, const uint8_t* ok, size_t n, bool& good) {
    // The first argument is the tested value and the rest are the list. NoData in the tested value
    // makes the cell NoData, while a NoData item is passed over, so 5 in the list (NoData, 5) is
    // still 1.
    good = ok[0] != 0;
    for (size_t k = 1; k < n; ++k)
      if (ok[k] && v[k] == v[0]) return 1.0;
    return 0.0;
  }));
  return {o, Cls::Bool};
}

Value Compiler::CallValue(const Node& node) {
  const size_t n = node.args.size();
  if (const UnaryFn* f = FindUnary(node.text)) {
    if (n != 1)
      throw StatementError(node.position, 0, node.text + L" takes one argument, not " + std::to_wstring(n));
    Value a = Compile(*node.args[0]);
    Free(a);
    const int o = NewReg();
    steps.push_back(UnaryStep(a.reg, o, f->f));
    // The same three rules as in the table; under Follows, ABS of a comparison gives Int, not
    // Bool.
    Cls cls = f->rule == UnaryFn::Floating ? Cls::Float
              : f->rule == UnaryFn::Integer ? Cls::Int
                                            : (a.cls == Cls::Float ? Cls::Float : Cls::Int);
    return {o, cls};
  }
  if (const MultiFn* f = FindMulti(node.text)) {
    // A negative maximum means no upper limit, so it is tested before the conversion to an
    // unsigned count.
    if (n < static_cast<size_t>(f->minArgs) || (f->maxArgs >= 0 && n > static_cast<size_t>(f->maxArgs)))
      throw StatementError(node.position, 0,
                           node.text + L" cannot take " + std::to_wstring(n) + L" argument" + (n == 1 ? L"" : L"s"));
    return MultiValue(*f, node);
  }
  throw StatementError(node.position, 10392, node.text);
}

Value Compiler::MultiValue(const MultiFn& fn, const Node& node) {
  // Has to come before the arguments are compiled, because CombineValue evaluates them to rasters
  // itself and their steps here would be run for nothing.
  if (fn.kind == Multi::Combine) return CombineValue(node);
  std::vector<Value> args;
  for (const auto& a : node.args) args.push_back(Compile(*a));
  std::vector<int> regs;
  for (const Value& v : args) {
    regs.push_back(v.reg);
    Free(v);
  }
  const int o = NewReg();
  // The common class of the arguments from one index on. PICK, RANK and POPULARITY start at 1, so
  // a floating-point position does not turn integer results into Float. Starting from Int, it
  // never gives Bool.
  auto classOf = [&](size_t from) {
    Cls c = Cls::Int;
    for (size_t k = from; k < args.size(); ++k) c = Arith(c, args[k].cls);
    return c;
  };
  switch (fn.kind) {
    case Multi::Pow:
      steps.push_back(BinaryStep(regs[0], regs[1], o, [](double x, double y) { return std::pow(x, y); }));
      return {o, Cls::Float};
    case Multi::ATan2:
      steps.push_back(BinaryStep(regs[0], regs[1], o, [](double y, double x) { return std::atan2(y, x); }));
      return {o, Cls::Float};
    case Multi::FloorDiv:
      steps.push_back(BinaryStep(regs[0], regs[1], o, FloorDivide));
      return {o, classOf(0)};
    case Multi::FloorMod:
      steps.push_back(BinaryStep(regs[0], regs[1], o, FloorMod));
      return {o, classOf(0)};
    case Multi::IsNull:
      steps.push_back([=, a = regs[0]](Frame& fr) {
        for (size_t i = 0; i < fr.n; ++i) {
          fr.v[o][i] = fr.ok[a][i] ? 0.0 : 1.0;
          // The result has data everywhere, whatever the input.
          fr.ok[o][i] = 1;
        }
      });
      return {o, Cls::Bool};
    case Multi::Con: {
      // CON(c1, v1, c2, v2, ..., else): the value of the first condition that
      // holds; NoData where a condition it reaches is NoData or none holds
      // without an else value.
      steps.push_back(GatherStep(regs, o, [](const double* v, const uint8_t* ok, size_t n, bool& good) {
        size_t k = 0;
        // Goes through whole condition and value pairs. With five arguments it stops at k = 4, the
        // else value; with four it also stops at 4, where nothing is left and the cell becomes
        // NoData.
        for (; k + 1 < n; k += 2) {
          if (!ok[k]) {
            good = false;
            return 0.0;
          }
          if (v[k] != 0.0) {
            // Just the chosen value decides validity, so NoData in a value or condition that is
            // not reached has no effect.
            good = ok[k + 1] != 0;
            return v[k + 1];
          }
        }
        if (k < n) {
          good = ok[k] != 0;
          return v[k];
        }
        good = false;
        return 0.0;
      }));
      Cls c = Cls::Int;
      bool anyBool = true;
      // Values stand at the odd positions and an else value comes last when the count is odd.
      // Conditions do not take part in the class, and the result stays Bool when every value is
      // Bool.
      for (size_t k = 1; k < args.size(); k += 2) c = Arith(c, args[k].cls), anyBool &= args[k].cls == Cls::Bool;
      if (args.size() % 2) c = Arith(c, args.back().cls), anyBool &= args.back().cls == Cls::Bool;
      return {o, anyBool ? Cls::Bool : c};
    }
    case Multi::SetNull:
      steps.push_back(GatherStep(regs, o, [](const double* v, const uint8_t* ok, size_t, bool& good) {
        // A NoData condition gives NoData as well, just like one that is not zero.
        good = ok[0] && v[0] == 0.0 && ok[1];
        return v[1];
      }));
      return {o, args[1].cls};
    case Multi::Pick:
      steps.push_back(GatherStep(regs, o, [](const double* v, const uint8_t* ok, size_t n, bool& good) {
        // n counts the position argument too, so with three grids n is 4 and positions from 1 up
        // to just under 4 are accepted; 3.7 picks the third. Writing the test as a negated range
        // also turns away NaN.
        if (!ok[0] || !(v[0] >= 1.0 && v[0] < static_cast<double>(n))) {
          good = false;
          return 0.0;
        }
        const size_t k = static_cast<size_t>(std::trunc(v[0]));
        good = ok[k] != 0;
        return v[k];
      }));
      return {o, classOf(1)};
    case Multi::Rank:
    case Multi::Popularity: {
      const bool rank = fn.kind == Multi::Rank;
      steps.push_back(GatherStep(regs, o, [rank](const double* v, const uint8_t* ok, size_t n, bool& good) {
        for (size_t k = 0; k < n; ++k)
          if (!ok[k]) {
            good = false;
            return 0.0;
          }
        // The first argument is the rank itself and stays out of the sorted values.
        std::vector<double> s(v + 1, v + n);
        std::sort(s.begin(), s.end());
        const double p = std::trunc(v[0]);
        if (rank) {
          if (!(p >= 1.0 && p <= static_cast<double>(s.size()))) {
            good = false;
            return 0.0;
          }
          // Rank 1 is the smallest: rank 2 of 7, 3, 5 is 5.
          return s[static_cast<size_t>(p) - 1];
        }
        // Runs of the sorted values become count and value pairs, then go in order of falling
        // count. For 4, 4, 4, 2, 2, 9 that gives 4 three times, 2 twice and 9 once, so popularity
        // 2 is the value 2.
        std::vector<std::pair<size_t, double>> counts;  // (count, value)
        for (size_t i = 0; i < s.size();) {
          size_t j = i;
          while (j < s.size() && s[j] == s[i]) ++j;
          counts.push_back({j - i, s[i]});
          i = j;
        }
        std::stable_sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.first > b.first; });
        if (!(p >= 1.0 && p <= static_cast<double>(counts.size()))) {
          good = false;
          return 0.0;
        }
        const size_t at = static_cast<size_t>(p) - 1;
        const size_t c = counts[at].first;
        // A value that shares its count with another has no definite place, so the cell is NoData.
        // Looking at the two neighbours is enough, as equal counts stand next to each other after
        // the sort.
        if ((at > 0 && counts[at - 1].first == c) || (at + 1 < counts.size() && counts[at + 1].first == c))
          good = false;
        return counts[at].second;
      }));
      return {o, classOf(1)};
    }
    case Multi::EqualToFrequency:
    case Multi::GreaterThanFrequency:
    case Multi::LessThanFrequency: {
      const int which = fn.kind == Multi::EqualToFrequency ? 0 : fn.kind == Multi::GreaterThanFrequency ? 1 : 2;
      steps.push_back(GatherStep(regs, o, [which](const double* v, const uint8_t* ok, size_t n, bool& good) {
        double count = 0;
        for (size_t k = 0; k < n; ++k) {
          if (!ok[k]) {
            good = false;
            return 0.0;
          }
          // The reference value is checked for NoData like the others but not counted against
          // itself: GREATERTHANFREQUENCY of 3 over 1, 5, 4 is 2.
          if (k == 0) continue;
          if ((which == 0 && v[k] == v[0]) || (which == 1 && v[k] > v[0]) || (which == 2 && v[k] < v[0])) ++count;
        }
        return count;
      }));
      return {o, Cls::Int};
    }
    default: {
      const Multi kind = fn.kind;
      if (fn.ignoreNoData) {
        steps.push_back(GatherStep(regs, o, [kind](const double* v, const uint8_t* ok, size_t n, bool& good) {
          // Packs the valid values together before the statistic: over 4, NoData, 8 MEAN_DATA
          // gives 6, where plain MEAN gives NoData. Places in the packed list no longer match
          // argument places, which matters if a position kind is ever given the flag.
          std::vector<double> data;
          data.reserve(n);
          for (size_t k = 0; k < n; ++k)
            if (ok[k]) data.push_back(v[k]);
          if (data.empty()) {
            good = false;
            return 0.0;
          }
          return Statistic(kind, data.data(), data.size(), good);
        }));
      } else if (kind == Multi::Min || kind == Multi::Max) {
        // The common two-input case without the gather.
        if (regs.size() == 2) {
          // Agrees with the general path: BinaryStep wants both cells valid, and on equal values
          // the first argument is kept, as Statistic does.
          if (kind == Multi::Min)
            steps.push_back(BinaryStep(regs[0], regs[1], o, [](double x, double y) { return y < x ? y : x; }));
          else
            steps.push_back(BinaryStep(regs[0], regs[1], o, [](double x, double y) { return y > x ? y : x; }));
          return {o, classOf(0)};
        }
      }
      // Also reached by Min and Max when they do not have exactly two inputs. The test keeps a
      // second step from being added after the one that leaves NoData out.
      if (!fn.ignoreNoData)
        steps.push_back(GatherStep(regs, o, [kind](const double* v, const uint8_t* ok, size_t n, bool& good) {
          for (size_t k = 0; k < n; ++k)
            if (!ok[k]) {
              good = false;
              return 0.0;
            }
          return Statistic(kind, v, n, good);
        }));
      Cls c = classOf(0);
      if (kind == Multi::Mean || kind == Multi::Median || kind == Multi::Std) c = Cls::Float;
      if (kind == Multi::Variety || kind == Multi::HighestPosition || kind == Multi::LowestPosition) c = Cls::Int;
      if (kind == Multi::Median) c = Cls::Float;
      return {o, c};
    }
  }
}

// A plain raster is handed back without being copied. Anything else is evaluated by a Compiler of
// its own, whose temporaries are gone when it returns, while the result belongs to this one and
// lives as long as it does.
RasterRef Compiler::Materialize(const Node& node) {
  if (node.kind == NodeKind::Path) return Placed({Utf8(node.text), 1});
  if (node.kind == NodeKind::Reference) {
    RasterRef ref;
    if (!ctx_.resolve || !ctx_.resolve(node.text, &ref)) Unbound(node);
    return Placed(ref);
  }
  std::string path = NewTemp();
  EvaluateToRaster(node, ctx_, {path, "GTiff", {}, false});
  return {path, 1};
}

Value Compiler::Combinatorial(const Node& node) {
  // A run of them is folded in a loop: each result is the next left input.
  const std::vector<const Node*> spine = LeftSpine(node, IsCombinatorial);
  // The spine has at least one entry, since node itself is combinatorial. For a CAND b CAND c this
  // starts at a, combines it with b into one temporary and that with c into another.
  RasterRef acc = Materialize(*spine.back()->args[0]);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    RasterRef b = Materialize(*(*it)->args[1]);
    // Each round needs a new file, because the previous result is still being read as the left
    // operand.
    std::string out = NewTemp();
    raster::Combinatorial(CombinatorialOf(**it), Operand::Raster(acc.path, acc.band), Operand::Raster(b.path, b.band),
                          {out, "GTiff", {}, false}, ctx_.options);
    acc = {out, 1};
  }
  // The folded result joins the outer expression as an ordinary input, so further operators can be
  // applied to it block by block.
  return RasterValue(acc);
}

Value Compiler::CombineValue(const Node& node) {
  std::vector<Operand> rasters;
  for (const auto& a : node.args) {
    // Plain rasters are passed on directly, and computed arguments are written out first.
    RasterRef r = Materialize(*a);
    rasters.push_back(Operand::Raster(r.path, r.band));
  }
  std::string out = NewTemp();
  raster::Combine(rasters, {out, "GTiff", {}, false}, ctx_.options);
  return RasterValue({out, 1});
}

// Register buffers of the calling worker, kept from block to block.
struct Buffers {
  // Both lists are indexed by register and grown together. Entries for input registers stay
  // unused, since those point at the engine's blocks.
  std::vector<std::vector<double>> values;
  std::vector<std::vector<uint8_t>> valid;
};

}  // namespace

// Throws when the expression cannot be compiled or an input cannot be described. The result
// carries the pixel type chosen here and the NoData value that goes with it.
raster::OpResult EvaluateToRaster(const Node& expression, const EvalContext& context,
                                  const raster::OutputTarget& out) {
  Compiler c(context);
  // Comes first because it discovers the inputs from which the grid is then resolved. That in turn
  // has to be done before the kernel runs, as system variable steps read the grid.
  const Value result = c.Compile(expression);
  *c.grid = raster::ResolveGrid(c.inputs, context.options);

  PixelType type;
  // Bool fits in a byte and Int is stored as 32-bit integers; for Float the engine chooses the
  // type from those of the inputs.
  if (result.cls == Cls::Bool) {
    type = PixelType::U8;
  } else if (result.cls == Cls::Int) {
    type = PixelType::S32;
  } else {
    std::vector<raster::TypedInput> typed = raster::DescribeAll(c.inputs);
    type = raster::FloatType(typed);
  }

  const size_t regs = c.inputOfReg.size();
  // Shared, so copying the kernel copies a pointer and not each step. The list is moved out of the
  // compiler, which must not be asked to compile more after this.
  auto steps = std::make_shared<std::vector<Step>>(std::move(c.steps));
  auto inputOfReg = c.inputOfReg;
  const int resultReg = result.reg;
  raster::EvaluateSpec spec;
  spec.inputs = c.inputs;
  spec.outType = type;
  spec.output = out;
  spec.kernel = [steps, inputOfReg, regs, resultReg](const BlockWindow& w, std::span<const InputBlock> in,
                                                     OutputBlock o) {
    // One set per thread, left from earlier blocks and even earlier expressions. It therefore
    // grows when needed and does not shrink, and its old contents have no meaning until a step
    // writes them.
    thread_local Buffers buffers;
    Frame fr;
    fr.n = w.Count();
    fr.window = &w;
    fr.v.resize(regs);
    fr.ok.resize(regs);
    if (buffers.values.size() < regs) {
      buffers.values.resize(regs);
      buffers.valid.resize(regs);
    }
    // Binds each register for this block, either to the matching input block or to this thread's
    // buffer. The pointers are taken after any resize, which could move the data.
    for (size_t r = 0; r < regs; ++r) {
      const int k = inputOfReg[r];
      if (k >= 0) {
        // Inputs are read, never written: no step has an input as its output.
        fr.v[r] = const_cast<double*>(in[static_cast<size_t>(k)].values);
        fr.ok[r] = const_cast<uint8_t*>(in[static_cast<size_t>(k)].valid);
      } else {
        if (buffers.values[r].size() < fr.n) {
          buffers.values[r].resize(fr.n);
          buffers.valid[r].resize(fr.n);
        }
        fr.v[r] = buffers.values[r].data();
        fr.ok[r] = buffers.valid[r].data();
      }
    }
    for (const Step& s : *steps) s(fr);
    // Copied and not written in place, because the result register may be an input itself, as when
    // the expression is just a path.
    std::copy(fr.v[static_cast<size_t>(resultReg)], fr.v[static_cast<size_t>(resultReg)] + fr.n, o.values);
    std::copy(fr.ok[static_cast<size_t>(resultReg)], fr.ok[static_cast<size_t>(resultReg)] + fr.n, o.valid);
  };
  raster::EvaluateBlocks(spec, context.options, context.pass);
  return {type, raster::DefaultNoData(type)};
}

// The name must be upper case already; unlike FunctionUsage this neither changes case nor trims.
bool IsEngineFunction(std::wstring_view upperName) { return FindUnary(upperName) || FindMulti(upperName); }

// Accepts any case and surrounding spaces or tabs. When the name is in neither table it returns
// false and leaves text as it was.
bool FunctionUsage(std::wstring_view name, std::wstring* text) {
  std::wstring upper = UpperName(std::wstring(name));
  while (!upper.empty() && (upper.back() == L' ' || upper.back() == L'\t')) upper.pop_back();
  while (!upper.empty() && (upper.front() == L' ' || upper.front() == L'\t')) upper.erase(upper.begin());
  if (const UnaryFn* f = FindUnary(upper)) {
    *text = f->usage;
    return true;
  }
  if (const MultiFn* f = FindMulti(upper)) {
    *text = f->usage;
    return true;
  }
  return false;
}

// Lists the one-argument functions first and then the others, each in table order and including
// the _DATA forms.
std::vector<std::wstring> EngineFunctionNames() {
  std::vector<std::wstring> names;
  for (const UnaryFn& f : kUnary) names.push_back(f.name);
  for (const MultiFn& f : kMulti) names.push_back(f.name);
  return names;
}

}  // namespace quor::mapalgebra
