/*
 * Defines most math tools from a single macro list, which is expanded into an enumeration, a
 * constant table and one class alias per entry. The enumerator of a tool is therefore also its
 * index in the table, and the class template uses it to pick its row at compile time. The row
 * supplies what the base constructor needs, the class name and the class ID. Tools that need their
 * own records or their own Execute are ordinary classes declared after the template.
 */
#pragma once
// The math tool family: each tool is one row of GPZU_MATH_TOOLS, a class
// over GPZUMathBase that only names itself, its operation code of the host's
// math operator, its input count and the two values the tool framework
// takes. IsNull keeps its own records (a raster only). Beside them the tools
// that use the same operator through its logical and list interfaces: the
// combinatorial tools, InList and Test.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "platform/toolwright/constants.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// class, tool name, operation code, inputs, class ID, output number, Create code
#define GPZU_MATH_TOOLS(X)                                                                           \
  X(GPZUAnd, And, 11, 2, gpzu::clsid::GPZUAnd, 0.1, 1)                           \
  X(GPZUOr, Or, 14, 2, gpzu::clsid::GPZUOr, 0.1, 1)                             \
  X(GPZUXOr, XOr, 16, 2, gpzu::clsid::GPZUXOr, 0.1, 1)                           \
  X(GPZULeftShift, LeftShift, 12, 2, gpzu::clsid::GPZULeftShift, 0.1, 1)               \
  X(GPZURightShift, RightShift, 15, 2, gpzu::clsid::GPZURightShift, 0.1, 1)             \
  X(GPZUNot, Not, 13, 1, gpzu::clsid::GPZUNot, 0.1, 1)                           \
  X(GPZUBooleanAnd, BooleanAnd, 17, 2, gpzu::clsid::GPZUBooleanAnd, 0.1, 1)             \
  X(GPZUBooleanOr, BooleanOr, 19, 2, gpzu::clsid::GPZUBooleanOr, 0.1, 1)               \
  X(GPZUBooleanXOr, BooleanXOr, 20, 2, gpzu::clsid::GPZUBooleanXOr, 0.1, 1)             \
  X(GPZUBooleanNot, BooleanNot, 18, 1, gpzu::clsid::GPZUBooleanNot, 0.1, 1)             \
  X(GPZUGreaterThan, GreaterThan, 28, 2, gpzu::clsid::GPZUGreaterThan, 0.1, 1)           \
  X(GPZUGreaterThanEqual, GreaterThanEqual, 29, 2, gpzu::clsid::GPZUGreaterThanEqual, 0.1, 1) \
  X(GPZULessThan, LessThan, 33, 2, gpzu::clsid::GPZULessThan, 0.1, 1)                 \
  X(GPZULessThanEqual, LessThanEqual, 34, 2, gpzu::clsid::GPZULessThanEqual, 0.1, 1)       \
  X(GPZUEqualTo, EqualTo, 24, 2, gpzu::clsid::GPZUEqualTo, 0.1, 1)                   \
  X(GPZUNotEqual, NotEqual, 46, 2, gpzu::clsid::GPZUNotEqual, 0.1, 1)                 \
  X(GPZUDiff, Diff, 80, 2, gpzu::clsid::GPZUDiff, 0.0, 1)                         \
  X(GPZUOver, Over, 81, 2, gpzu::clsid::GPZUOver, 0.0, 1)                         \
  X(GPZUPlus, Plus, 1, 2, gpzu::clsid::GPZUPlus, 0.0, 3)                          \
  X(GPZUMinus, Minus, 2, 2, gpzu::clsid::GPZUMinus, 0.0, 3)                        \
  X(GPZUTimes, Times, 3, 2, gpzu::clsid::GPZUTimes, 0.0, 3)                        \
  X(GPZUDivide, Divide, 23, 2, gpzu::clsid::GPZUDivide, 0.0, 3)                     \
  X(GPZUMod, Mod, 44, 2, gpzu::clsid::GPZUMod, 0.1, 1)                           \
  X(GPZUNegate, Negate, 45, 1, gpzu::clsid::GPZUNegate, 0.0, 1)                     \
  X(GPZUExp, Exp, 25, 1, gpzu::clsid::GPZUExp, 0.2, 1)                           \
  X(GPZUExp2, Exp2, 27, 1, gpzu::clsid::GPZUExp2, 0.2, 1)                         \
  X(GPZUExp10, Exp10, 26, 1, gpzu::clsid::GPZUExp10, 0.2, 1)                       \
  X(GPZULn, Ln, 35, 1, gpzu::clsid::GPZULn, 0.2, 1)                             \
  X(GPZULog2, Log2, 37, 1, gpzu::clsid::GPZULog2, 0.2, 1)                         \
  X(GPZULog10, Log10, 36, 1, gpzu::clsid::GPZULog10, 0.2, 1)                       \
  X(GPZUAbs, Abs, 10, 1, gpzu::clsid::GPZUAbs, 0.0, 1)                           \
  X(GPZUFloat, Float, 32, 1, gpzu::clsid::GPZUFloat, 0.2, 3)                       \
  X(GPZURoundDown, RoundDown, 48, 1, gpzu::clsid::GPZURoundDown, 0.1, 1)               \
  X(GPZURoundUp, RoundUp, 49, 1, gpzu::clsid::GPZURoundUp, 0.1, 1)                   \
  X(GPZUSquare, Square, 53, 1, gpzu::clsid::GPZUSquare, 0.0, 1)                     \
  X(GPZUSquareRoot, SquareRoot, 4, 1, gpzu::clsid::GPZUSquareRoot, 0.2, 1)              \
  X(GPZUInt, Int, 30, 1, gpzu::clsid::GPZUInt, 0.1, 3)                           \
  X(GPZUPower, Power, 5, 2, gpzu::clsid::GPZUPower, 0.1, 1)                        \
  X(GPZUATan2, ATan2, 61, 2, gpzu::clsid::GPZUATan2, 0.2, 1)                       \
  X(GPZUACos, ACos, 6, 1, gpzu::clsid::GPZUACos, 0.2, 1)                          \
  X(GPZUACosH, ACosH, 59, 1, gpzu::clsid::GPZUACosH, 0.2, 1)                       \
  X(GPZUASin, ASin, 7, 1, gpzu::clsid::GPZUASin, 0.2, 1)                          \
  X(GPZUASinH, ASinH, 60, 1, gpzu::clsid::GPZUASinH, 0.2, 1)                       \
  X(GPZUATan, ATan, 8, 1, gpzu::clsid::GPZUATan, 0.2, 1)                          \
  X(GPZUATanH, ATanH, 9, 1, gpzu::clsid::GPZUATanH, 0.2, 1)                        \
  X(GPZUCos, Cos, 21, 1, gpzu::clsid::GPZUCos, 0.2, 1)                           \
  X(GPZUCosH, CosH, 22, 1, gpzu::clsid::GPZUCosH, 0.2, 1)                         \
  X(GPZUSin, Sin, 51, 1, gpzu::clsid::GPZUSin, 0.2, 1)                           \
  X(GPZUSinH, SinH, 52, 1, gpzu::clsid::GPZUSinH, 0.2, 1)                         \
  X(GPZUTan, Tan, 56, 1, gpzu::clsid::GPZUTan, 0.2, 1)                           \
  X(GPZUTanH, TanH, 57, 1, gpzu::clsid::GPZUTanH, 0.2, 1)

namespace GPZUFunc {

// The table fills this struct by position, so the fields must keep the order in which
// GPZU_MATH_TOOL_ROW writes them. Swapping two numeric fields could still compile and give tools
// the wrong code.
struct MathToolRow {
  const wchar_t* className;
  const wchar_t* toolName;
  int32_t operationCode;
  // Either 1 or 2 in the table. The template only compares it with 2, so any other number would be
  // treated as one input.
  int32_t inputs;
  CLSID clsid;
  double outputNumber;
  // Handed to the base constructor as its last argument; the rows use 1 or 3.
  int32_t createCode;
};

// No enumerator has an explicit value, so they count up from 0 in list order: GPZUAnd is 0,
// GPZUPlus 18, GPZUTanH 50, GPZUIsNull 51 and Count 52. An explicit value would break the use as a
// table index.
enum class MathTool : int32_t {
// Takes only the class name from a row. The trailing comma lets the expansions follow one another
// and GPZUIsNull come directly after the last.
#define GPZU_MATH_TOOL_ID(cls, tool, code, inputs, clsid, number, create) cls,
  GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ID)
#undef GPZU_MATH_TOOL_ID
      GPZUIsNull,
  // Not a tool but the number of tools, so it must stay last and must not be used as an index or a
  // template argument.
  Count
};

// Every tool of the family, IsNull last.
inline constexpr MathToolRow kMathTools[] = {
#define GPZU_MATH_TOOL_ROW(cls, tool, code, inputs, clsid, number, create) \
  {L## #cls, GPZUFuncCons::c_##tool, code, inputs, clsid, number, create},
    GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ROW)
#undef GPZU_MATH_TOOL_ROW
        {L"GPZUIsNull", GPZUFuncCons::c_IsNull, 31, 1, gpzu::clsid::GPZUIsNull, 0.1,
         1},
};
// Catches an entry added by hand to the enumeration or to the table but not to both. It compares
// lengths only; the matching order comes from expanding the same list and putting IsNull last in
// each.
static_assert(std::size(kMathTools) == static_cast<size_t>(MathTool::Count));
// The 51 rows of the list plus IsNull. Adding or removing a row stops the build here until the
// number is changed as well.
static_assert(std::size(kMathTools) == 52);

// The class ID of a table row into the caller's GUID.
HRESULT CopyClassID(const CLSID& id, CLSID* out);

// GPZUFuncBase::GetGeoDatasetAndWhereClause of the tool (E_NOINTERFACE for
// a tool of another base).
HRESULT GetGeoDatasetAndWhereClause(GPRasterFuncBase& tool, int32_t index, int32_t clauseIndex, IGeoDataset** out);

}  // namespace GPZUFunc

// One class per row of the table.
template <GPZUFunc::MathTool Id>
class GPZUMathTool final : public GPZUMathBase {
 public:
  // A reference to the constant row, resolved at compile time. For MathTool::GPZUPlus it is
  // kMathTools[18], with code 1, two inputs, output number 0.0 and create code 3.
  static constexpr const GPZUFunc::MathToolRow& kRow = GPZUFunc::kMathTools[static_cast<size_t>(Id)];

  // The input count becomes the third argument: -1 for two inputs, 0 for one. GPZUPower thus
  // passes code 5, -1, 0.1 and 1, and GPZUSin passes code 51, 0, 0.2 and 1. The constructor takes
  // no outer object, unlike that of GPZUIsNull.
  GPZUMathTool()
      : GPZUMathBase(kRow.toolName, kRow.operationCode, kRow.inputs == 2 ? int16_t{-1} : int16_t{0}, kRow.outputNumber,
                     kRow.createCode) {}
  const wchar_t* GetClassName() const override { return kRow.className; }
  HRESULT GetCLSID(CLSID* clsid) override { return GPZUFunc::CopyClassID(kRow.clsid, clsid); }
};

// Gives each instantiation the plain class name of its row. The alias can share its name with the
// enumerator because MathTool is a scoped enumeration.
#define GPZU_MATH_TOOL_ALIAS(cls, tool, code, inputs, clsid, number, create) \
  using cls = GPZUMathTool<GPZUFunc::MathTool::cls>;
// IsNull is not in the list, so no alias is made here that would clash with the class of that name
// below.
GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ALIAS)
#undef GPZU_MATH_TOOL_ALIAS

// The NoData test: a raster only, code 31, one input.
class GPZUIsNull final : public GPZUMathBase {
 public:
  // Sets up its own name, records and operation code; of its row in kMathTools the implementation
  // uses only the class ID.
  explicit GPZUIsNull(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUIsNull"; }
  HRESULT GetCLSID(CLSID* clsid) override;
};

// The combinatorial tools: two integer rasters through the logical
// interface, then statistics on the output.
class GPZUCombinatorialBase : public GPZUMathBase {
 public:
  // Selects the method of the logical interface that Execute calls; these tools pass no operation
  // code to their base.
  enum class Operation { And, Or, XOr };
  // operatorWord is the operator's spelling with a blank on each side, such as " CAND ", and goes
  // to the base together with the tool name. The output number is fixed at 0.1 for all three
  // tools.
  GPZUCombinatorialBase(const wchar_t* toolName, const wchar_t* operatorWord, Operation operation, IUnknown* outer);
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

 private:
  // Set in the constructor and only read by Execute, so an object performs the same operation for
  // its whole life.
  Operation operation_;
};

// The three derived classes add only a name, a class ID and constructor arguments; the whole run
// is in the shared Execute.
class GPZUCombinatorialAnd final : public GPZUCombinatorialBase {
 public:
  explicit GPZUCombinatorialAnd(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCombinatorialAnd"; }
  HRESULT GetCLSID(CLSID* clsid) override;
};
class GPZUCombinatorialOr final : public GPZUCombinatorialBase {
 public:
  explicit GPZUCombinatorialOr(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCombinatorialOr"; }
  HRESULT GetCLSID(CLSID* clsid) override;
};
class GPZUCombinatorialXOr final : public GPZUCombinatorialBase {
 public:
  explicit GPZUCombinatorialXOr(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUCombinatorialXOr"; }
  HRESULT GetCLSID(CLSID* clsid) override;
};

// One raster or constant against a list of rasters or constants.
class GPZUInList final : public GPZUMathBase {
 public:
  // Uses the same base constructor as the table tools, with code 82 and -1 as for two inputs, but
  // has no row in kMathTools. Its class ID therefore comes from a constant in the implementation.
  GPZUInList();
  const wchar_t* GetClassName() const override { return L"GPZUInList"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  // Overridden because the second input is a list, which has to reach the operator as an array
  // through its list interface.
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

// A where clause evaluated on one raster: 1 where it holds, 0 where not.
class GPZUTest final : public GPZUFuncBase {
 public:
  // Takes the outer object and passes it to the base, as IsNull and the combinatorial tools do;
  // InList and the table tools have no such parameter.
  explicit GPZUTest(IUnknown* outer);
  ~GPZUTest() override;
  const wchar_t* GetClassName() const override { return L"GPZUTest"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};
