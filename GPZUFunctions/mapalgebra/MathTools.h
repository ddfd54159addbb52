#pragma once
// The math tool family: each tool is one row of GPZU_MATH_TOOLS, a class
// over GPZUMathBase that only names itself, its operation code of the host's
// math operator, its input count and the two values the tool framework
// takes. IsNull keeps its own records (a raster only). Beside them the tools
// that use the same operator through its logical and list interfaces: the
// combinatorial tools, InList and Test.
#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "platform/toolwright/constants.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// class, tool name, operation code, inputs, class ID, output number, Create code
#define GPZU_MATH_TOOLS(X)                                                                           \
  X(GPZUAnd, And, 11, 2, "{E8D48EFE-35B2-41A3-87DE-DCAA3CDD7F45}", 0.1, 1)                           \
  X(GPZUOr, Or, 14, 2, "{5849CE95-3730-4E40-BDCE-F7623334E8DA}", 0.1, 1)                             \
  X(GPZUXOr, XOr, 16, 2, "{51D8E604-8693-48C1-828C-9281B8CC04DF}", 0.1, 1)                           \
  X(GPZULeftShift, LeftShift, 12, 2, "{A67960E1-68F7-4FAD-9F1E-AFFA189887C4}", 0.1, 1)               \
  X(GPZURightShift, RightShift, 15, 2, "{C333474A-80BE-4E71-80ED-813F067BEE96}", 0.1, 1)             \
  X(GPZUNot, Not, 13, 1, "{864AE432-98A9-42E9-97CE-C6DB87E397D4}", 0.1, 1)                           \
  X(GPZUBooleanAnd, BooleanAnd, 17, 2, "{A1EEFB58-1E53-446C-8503-C986B43BA59F}", 0.1, 1)             \
  X(GPZUBooleanOr, BooleanOr, 19, 2, "{E55491A0-0E3B-4C3D-B927-96A029B948E5}", 0.1, 1)               \
  X(GPZUBooleanXOr, BooleanXOr, 20, 2, "{AC8B9C4E-4B2A-4D0B-BBBD-E70D4361EF3B}", 0.1, 1)             \
  X(GPZUBooleanNot, BooleanNot, 18, 1, "{0060037B-0C15-4D76-919D-EC54F8123E8F}", 0.1, 1)             \
  X(GPZUGreaterThan, GreaterThan, 28, 2, "{1E2B5544-7F1F-4440-8088-7F99EBC40D7E}", 0.1, 1)           \
  X(GPZUGreaterThanEqual, GreaterThanEqual, 29, 2, "{D73B1AF7-FB8F-4A37-A3D8-3DB8CFB7F8BC}", 0.1, 1) \
  X(GPZULessThan, LessThan, 33, 2, "{1AD453DA-B2D3-4246-A2A3-6038694A3B9C}", 0.1, 1)                 \
  X(GPZULessThanEqual, LessThanEqual, 34, 2, "{BF1F0B20-637D-4923-BE20-1DD403C9E0A3}", 0.1, 1)       \
  X(GPZUEqualTo, EqualTo, 24, 2, "{1D510AB5-0D29-4F81-B77C-E22C57758317}", 0.1, 1)                   \
  X(GPZUNotEqual, NotEqual, 46, 2, "{2986393A-120C-4221-AD07-7B7C0F70A5BC}", 0.1, 1)                 \
  X(GPZUDiff, Diff, 80, 2, "{888D169B-30B4-463B-AD7D-66EF3DB2EB82}", 0.0, 1)                         \
  X(GPZUOver, Over, 81, 2, "{360893B9-B74D-48FF-A5C3-FCC61BC985CA}", 0.0, 1)                         \
  X(GPZUPlus, Plus, 1, 2, "{4D290403-8649-4257-ABDB-56EF4349058D}", 0.0, 3)                          \
  X(GPZUMinus, Minus, 2, 2, "{72BEC41A-8D64-4B59-B505-18158F7EB16F}", 0.0, 3)                        \
  X(GPZUTimes, Times, 3, 2, "{895B8058-3A1F-43BB-BCA3-CC625E81BBFB}", 0.0, 3)                        \
  X(GPZUDivide, Divide, 23, 2, "{A8B5864D-0AFF-4689-B943-27D3FDFF124B}", 0.0, 3)                     \
  X(GPZUMod, Mod, 44, 2, "{3F9F1329-A664-4F5D-AA5D-AA3101309C9B}", 0.1, 1)                           \
  X(GPZUNegate, Negate, 45, 1, "{DF5C10CD-7686-4810-A4CE-06A9D185D02E}", 0.0, 1)                     \
  X(GPZUExp, Exp, 25, 1, "{3215B979-1DE2-4533-B6B8-B3FDCB63926F}", 0.2, 1)                           \
  X(GPZUExp2, Exp2, 27, 1, "{C466640A-9DBF-40C5-9B0B-18E1816A68AC}", 0.2, 1)                         \
  X(GPZUExp10, Exp10, 26, 1, "{525B4EDB-DFF4-41FF-9649-97A871296419}", 0.2, 1)                       \
  X(GPZULn, Ln, 35, 1, "{33D7C988-B4B8-4F88-A01B-741535D94265}", 0.2, 1)                             \
  X(GPZULog2, Log2, 37, 1, "{D25AEFBE-88AA-4F2E-99D7-6D9323A38CD5}", 0.2, 1)                         \
  X(GPZULog10, Log10, 36, 1, "{EB1149C2-DFFB-40C8-A70C-28BD98AD3BC9}", 0.2, 1)                       \
  X(GPZUAbs, Abs, 10, 1, "{3D904D2D-3841-4F74-BCA4-0E2395598640}", 0.0, 1)                           \
  X(GPZUFloat, Float, 32, 1, "{65E5C559-DA68-4EC0-90C1-1D7B6FCEFD67}", 0.2, 3)                       \
  X(GPZURoundDown, RoundDown, 48, 1, "{C6E9965C-056B-45B0-810A-406D0DC0C72D}", 0.1, 1)               \
  X(GPZURoundUp, RoundUp, 49, 1, "{587E86EE-8394-4696-92C6-25BBAADE01A7}", 0.1, 1)                   \
  X(GPZUSquare, Square, 53, 1, "{74BEEC9F-7C8A-4AA7-B7BC-36198C5E71A5}", 0.0, 1)                     \
  X(GPZUSquareRoot, SquareRoot, 4, 1, "{E07A1855-BC83-46CD-9E72-215B403B3C0E}", 0.2, 1)              \
  X(GPZUInt, Int, 30, 1, "{928C0A6D-62EF-4179-ACC5-8C09DB2A1E8E}", 0.1, 3)                           \
  X(GPZUPower, Power, 5, 2, "{86FAF8B5-D4B0-420C-A4F2-0C0A3C090A26}", 0.1, 1)                        \
  X(GPZUATan2, ATan2, 61, 2, "{277A0B6C-6684-4650-A06D-3F7291BBD939}", 0.2, 1)                       \
  X(GPZUACos, ACos, 6, 1, "{5155B29E-5CFA-45F2-A806-6E66626A6C94}", 0.2, 1)                          \
  X(GPZUACosH, ACosH, 59, 1, "{C75CB361-655C-447D-96C1-A30138898645}", 0.2, 1)                       \
  X(GPZUASin, ASin, 7, 1, "{66A5B79D-6BBB-44B5-8B70-9B3DB24151EB}", 0.2, 1)                          \
  X(GPZUASinH, ASinH, 60, 1, "{4F2D0991-CA72-40C4-B0E3-FAEA03223CFD}", 0.2, 1)                       \
  X(GPZUATan, ATan, 8, 1, "{A080546D-CCF1-4C61-85B4-85942EA164D0}", 0.2, 1)                          \
  X(GPZUATanH, ATanH, 9, 1, "{58E8231F-9496-4EDF-B075-3616581E5EA4}", 0.2, 1)                        \
  X(GPZUCos, Cos, 21, 1, "{408F0BD2-85C0-4B3C-8A1F-C11DC7EA5B40}", 0.2, 1)                           \
  X(GPZUCosH, CosH, 22, 1, "{9717C4FF-794D-4F4A-BFF2-55001602FFBC}", 0.2, 1)                         \
  X(GPZUSin, Sin, 51, 1, "{274CD9E6-4048-40EC-8C03-087AD5DD968D}", 0.2, 1)                           \
  X(GPZUSinH, SinH, 52, 1, "{5AC124C1-911F-4936-B826-F95138FC8540}", 0.2, 1)                         \
  X(GPZUTan, Tan, 56, 1, "{28D2954C-E04A-435D-B3BC-74E2D657FFAA}", 0.2, 1)                           \
  X(GPZUTanH, TanH, 57, 1, "{5855221D-90FC-445C-BDDC-094E5BF1887D}", 0.2, 1)

namespace GPZUFunc {

struct MathToolRow {
  const wchar_t* className;
  const wchar_t* toolName;
  int32_t operationCode;
  int32_t inputs;
  CLSID clsid;
  double outputNumber;
  int32_t createCode;
};

enum class MathTool : int32_t {
#define GPZU_MATH_TOOL_ID(cls, tool, code, inputs, clsid, number, create) cls,
  GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ID)
#undef GPZU_MATH_TOOL_ID
      GPZUIsNull,
  Count
};

// Every tool of the family, IsNull last.
inline constexpr MathToolRow kMathTools[] = {
#define GPZU_MATH_TOOL_ROW(cls, tool, code, inputs, clsid, number, create) \
  {L## #cls, GPZUFuncCons::c_##tool, code, inputs, quor::MakeGuid(clsid), number, create},
    GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ROW)
#undef GPZU_MATH_TOOL_ROW
        {L"GPZUIsNull", GPZUFuncCons::c_IsNull, 31, 1, quor::MakeGuid("{84789021-CB2E-42CA-9B2C-9CD6E928CD2E}"), 0.1,
         1},
};
static_assert(std::size(kMathTools) == static_cast<size_t>(MathTool::Count));
static_assert(std::size(kMathTools) == 52);

// The class ID of a table row into the caller's GUID.
HRESULT CopyClassID(const CLSID& id, CLSID* out);

// The input as a geodataset, seen through the where clause when there is
// one (the first utility object's geodataset-with-clause operation).
HRESULT GeoDatasetWithClause(IUnknown* input, const wchar_t* clause, IGeoDataset** out);
// Parameter index's raster with the where clause of parameter clauseIndex
// (an empty clause: the raster alone).
HRESULT GetGeoDatasetAndWhereClause(GPRasterFuncBase& tool, int32_t index, int32_t clauseIndex, IGeoDataset** out);

}  // namespace GPZUFunc

// One class per row of the table.
template <GPZUFunc::MathTool Id>
class GPZUMathTool final : public GPZUMathBase {
 public:
  static constexpr const GPZUFunc::MathToolRow& kRow = GPZUFunc::kMathTools[static_cast<size_t>(Id)];

  GPZUMathTool()
      : GPZUMathBase(kRow.toolName, kRow.operationCode, kRow.inputs == 2 ? int16_t{-1} : int16_t{0}, kRow.outputNumber,
                     kRow.createCode) {}
  const wchar_t* GetClassName() const override { return kRow.className; }
  HRESULT GetCLSID(CLSID* clsid) override { return GPZUFunc::CopyClassID(kRow.clsid, clsid); }
};

#define GPZU_MATH_TOOL_ALIAS(cls, tool, code, inputs, clsid, number, create) \
  using cls = GPZUMathTool<GPZUFunc::MathTool::cls>;
GPZU_MATH_TOOLS(GPZU_MATH_TOOL_ALIAS)
#undef GPZU_MATH_TOOL_ALIAS

// The NoData test: a raster only, code 31, one input.
class GPZUIsNull final : public GPZUMathBase {
 public:
  explicit GPZUIsNull(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"GPZUIsNull"; }
  HRESULT GetCLSID(CLSID* clsid) override;
};

// The combinatorial tools: two integer rasters through the logical
// interface, then statistics on the output.
class GPZUCombinatorialBase : public GPZUMathBase {
 public:
  enum class Operation { And, Or, XOr };
  GPZUCombinatorialBase(const wchar_t* toolName, const wchar_t* operatorWord, Operation operation, IUnknown* outer);
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

 private:
  Operation operation_;
};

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
  GPZUInList();
  const wchar_t* GetClassName() const override { return L"GPZUInList"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};

// A where clause evaluated on one raster: 1 where it holds, 0 where not.
class GPZUTest final : public GPZUFuncBase {
 public:
  explicit GPZUTest(IUnknown* outer);
  ~GPZUTest() override;
  const wchar_t* GetClassName() const override { return L"GPZUTest"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
};
