// The math tool family as a table: every tool's identity and records, and a
// run of each on two tiny rasters through the host's tool runner, checked
// cell by cell. Then InList, Test and the combinatorial tools.
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "tests/mapalgebra/math_tools_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace {

using namespace mathtest;
using GPZUFunc::kMathTools;
using GPZUFunc::MathTool;
using GPZUFunc::MathToolRow;

// Stands for NoData in the expected values. NaN is unequal even to itself, so these cells are
// picked out with isfinite or isnan and their validity flag is checked instead of their value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes the tool of row i with its own class (the class the class table names).
template <size_t... I>
ComPtr<IGPFunction> MakeMathTool(size_t row, std::index_sequence<I...>) {
  ComPtr<IGPFunction> tool;
  ((row == I ? (tool = MakeTool<GPZUMathTool<static_cast<MathTool>(I)>>(), 0) : 0), ...);
  // GPZUIsNull is made from an argument and is not an instance of the GPZUMathTool template, so
  // the fold cannot make it.
  if (row == static_cast<size_t>(MathTool::GPZUIsNull)) tool = MakeTool<GPZUIsNull>(nullptr);
  return tool;
}
ComPtr<IGPFunction> MakeMathTool(size_t row) {
  // The sequence runs from 0 up to, but not including, the value of GPZUIsNull, so a tool placed
  // before that enumerator is picked up here without further change.
  return MakeMathTool(row, std::make_index_sequence<static_cast<size_t>(MathTool::GPZUIsNull)>());
}

double Bool(bool b) { return b ? 1.0 : 0.0; }
// Bitwise operands: truncated toward zero to 32 bits.
int32_t I(double v) { return static_cast<int32_t>(std::trunc(v)); }
// Computes both shift directions on operands truncated to 32 bits. The count comes from b, the
// value to shift from a.
double Shift(double a, double b, bool left) {
  int32_t n = I(b);
  // A count outside 0 to 31 has no defined 32-bit shift in C++, so the cell is expected to be
  // NoData. Cell 4 of the test rasters, with b = -1, takes this path.
  if (n < 0 || n > 31) return kNaN;
  // The left shift goes through uint32_t so that a negative value can be shifted and wraps to 32
  // bits; the right shift works on the signed value and keeps the sign. For a = -2 and b = 3 the
  // results are -16 and -1.
  return left ? static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(I(a)) << n)) : I(a) >> n;
}

// What each operation code writes for valid cells a and b; NaN: NoData.
const std::map<int32_t, std::function<double(double, double)>>& Expected() {
  // Built once, on first use, and keyed by operation code. A lambda need not guard its domain: a
  // NaN or infinite result, such as sqrt(-2), log(0) or -0.5 / 0, is read by the caller as NoData.
  // Code 31 has no entry because its result depends on whether the cell is valid, not on its
  // value. The caller looks codes up with at(), so a table row with a code missing here throws
  // instead of passing unchecked.
  static const std::map<int32_t, std::function<double(double, double)>> table = {
      {1, [](double a, double b) { return a + b; }},
      {2, [](double a, double b) { return a - b; }},
      {3, [](double a, double b) { return a * b; }},
      {4, [](double a, double) { return std::sqrt(a); }},
      {5, [](double a, double b) { return std::pow(a, b); }},
      {6, [](double a, double) { return std::acos(a); }},
      {7, [](double a, double) { return std::asin(a); }},
      {8, [](double a, double) { return std::atan(a); }},
      {9, [](double a, double) { return std::atanh(a); }},
      {10, [](double a, double) { return std::fabs(a); }},
      {11, [](double a, double b) { return I(a) & I(b); }},
      {12, [](double a, double b) { return Shift(a, b, true); }},
      {13, [](double a, double) { return ~I(a); }},
      {14, [](double a, double b) { return I(a) | I(b); }},
      {15, [](double a, double b) { return Shift(a, b, false); }},
      {16, [](double a, double b) { return I(a) ^ I(b); }},
      {17, [](double a, double b) { return Bool(a != 0 && b != 0); }},
      {18, [](double a, double) { return Bool(a == 0); }},
      {19, [](double a, double b) { return Bool(a != 0 || b != 0); }},
      {20, [](double a, double b) { return Bool((a != 0) != (b != 0)); }},
      {21, [](double a, double) { return std::cos(a); }},
      {22, [](double a, double) { return std::cosh(a); }},
      {23, [](double a, double b) { return a / b; }},
      {24, [](double a, double b) { return Bool(a == b); }},
      {25, [](double a, double) { return std::exp(a); }},
      {26, [](double a, double) { return std::pow(10.0, a); }},
      {27, [](double a, double) { return std::exp2(a); }},
      {28, [](double a, double b) { return Bool(a > b); }},
      {29, [](double a, double b) { return Bool(a >= b); }},
      {30, [](double a, double) { return std::trunc(a); }},
      {32, [](double a, double) { return a; }},
      {33, [](double a, double b) { return Bool(a < b); }},
      {34, [](double a, double b) { return Bool(a <= b); }},
      {35, [](double a, double) { return std::log(a); }},
      {36, [](double a, double) { return std::log10(a); }},
      {37, [](double a, double) { return std::log2(a); }},
      {44, [](double a, double b) { return std::fmod(a, b); }},
      {45, [](double a, double) { return -a; }},
      {46, [](double a, double b) { return Bool(a != b); }},
      {48, [](double a, double) { return std::floor(a); }},
      {49, [](double a, double) { return std::ceil(a); }},
      {51, [](double a, double) { return std::sin(a); }},
      {52, [](double a, double) { return std::sinh(a); }},
      {53, [](double a, double) { return a * a; }},
      {56, [](double a, double) { return std::tan(a); }},
      {57, [](double a, double) { return std::tanh(a); }},
      {59, [](double a, double) { return std::acosh(a); }},
      {60, [](double a, double) { return std::asinh(a); }},
      {61, [](double a, double b) { return std::atan2(a, b); }},
      {80, [](double a, double b) { return a != b ? a : 0.0; }},
      {81, [](double a, double b) { return a != 0 ? a : b; }},
  };
  return table;
}

// Codes whose output holds floating cells (written as 32-bit floats here).
bool FloatingOutput(int32_t code) {
  // The answer is used twice: to check the cell type of the output raster and to decide whether
  // the expected value is rounded to float. Codes not listed count as floating, so a new operation
  // with integer output needs a case here.
  switch (code) {
    case 11: case 12: case 13: case 14: case 15: case 16:  // bitwise
    case 17: case 18: case 19: case 20:                    // Boolean
    case 24: case 28: case 29: case 33: case 34: case 46:  // relational
    case 30: case 31: case 48: case 49:                    // to integer, IsNull
      return false;
    default: return true;
  }
}

class MathTools : public ToolTest {
 protected:
  // The base fixture is set up before the rasters are written. A failed ASSERT here keeps the test
  // body from running, so no test reads a missing input.
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(WriteRaster(Path("a.tif"), 4, 2, GDT_Float32, a_));
    ASSERT_TRUE(WriteRaster(Path("b.tif"), 4, 2, GDT_Float32, b_));
  }
  // Inside and outside every domain edge: negatives, zero, fractions, one;
  // b has a zero under a non-zero a (division, Mod) and a negative shift.
  const std::vector<double> a_ = {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, kNoData};
  // Read together with a_, cell by cell. Cell 6, (2, 2), is the only equal pair, so it alone gives
  // 1 for code 24 and 0 for code 80. In cell 7 only a is NoData while b is valid, which checks
  // that one NoData operand is enough to make the result NoData.
  const std::vector<double> b_ = {3.0, 2.0, 0.0, 1.0, -1.0, 0.0, 2.0, 1.0};
};

TEST_F(MathTools, EveryToolOfTheTableRunsItsCellFunction) {
  // Pins the number of rows, so adding or removing a tool fails here until the test is brought
  // into line.
  ASSERT_EQ(std::size(kMathTools), 52u);
  for (size_t row = 0; row < std::size(kMathTools); ++row) {
    const MathToolRow& r = kMathTools[row];
    std::string name;
    // Narrows the wide class name one character at a time, which suits plain ASCII names. The
    // result labels failures and names the output file, giving each row a file of its own.
    for (const wchar_t* c = r.className; *c; ++c) name += static_cast<char>(*c);
    SCOPED_TRACE(name);
    ComPtr<IGPFunction> tool = MakeMathTool(row);
    ASSERT_TRUE(tool);

    // Identity: class name and class ID through the object base, the tool
    // name, and the record layout its input count selects.
    ComPtr<IUnknown> unk;
    ASSERT_EQ(tool->QueryInterface(uuidof<IUnknown>(), unk.put_void()), S_OK);
    // The methods checked below are reached through the implementation class rather than the COM
    // interface. base is a borrowed pointer and is valid only while tool holds its reference.
    auto* base = dynamic_cast<GPZUMathBase*>(tool.get());
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->GetClassName(), r.className);
    CLSID clsid{};
    EXPECT_EQ(base->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, r.clsid);
    EXPECT_EQ(base->GetCLSID(nullptr), E_POINTER);
    EXPECT_EQ(base->operationCode(), r.operationCode);
    EXPECT_EQ(base->operandSelector(), r.inputs == 2 ? -1 : 0);
    BString toolName;
    tool->get_Name(toolName.put());
    EXPECT_EQ(std::wstring(toolName.view()), std::wstring(r.toolName));
    const auto names = ParameterNames(tool.get());
    std::vector<std::string> expectedNames;
    // Code 31 is tested before the input count because it also takes one input, but its parameter
    // accepts no constant and has a different name.
    if (r.operationCode == 31)
      expectedNames = {"in_raster", "out_raster"};
    else if (r.inputs == 2)
      expectedNames = {"in_raster_or_constant1", "in_raster_or_constant2", "out_raster"};
    else
      expectedNames = {"in_raster_or_constant", "out_raster"};
    EXPECT_EQ(names, expectedNames);
    // The output has to be the last record, and its position must agree with the output number in
    // the table.
    EXPECT_EQ(base->records()[base->recordCount() - 1].position, r.outputNumber);
    EXPECT_EQ(base->createCode(), r.createCode);

    // The run.
    const std::string out = Path(name + ".tif");
    std::vector<std::string> args;
    // Two-input tools get a.tif as first operand and b.tif as second. The order matters for
    // operations such as subtraction, division and the shifts.
    if (r.inputs == 2)
      args = {"in_raster_or_constant1=" + Path("a.tif"), "in_raster_or_constant2=" + Path("b.tif")};
    else
      args = {names[0] + "=" + Path("a.tif")};
    args.push_back("out_raster=" + out);
    RunResult run = RunTool(tool.get(), args);
    // An ASSERT in this loop ends the whole test at the first tool that cannot run, whereas a
    // failed EXPECT lets the remaining cells and tools be checked.
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    Grid g = ReadGrid(out);
    ASSERT_EQ(g.cells.size(), a_.size());
    EXPECT_EQ(g.type == GDT_Float32 || g.type == GDT_Float64, FloatingOutput(r.operationCode));
    for (size_t i = 0; i < a_.size(); ++i) {
      double e = kNaN;
      // This is the one operation that gives a valid result for a NoData cell: cell 7 must hold 1
      // and the other seven 0.
      if (r.operationCode == 31) {
        e = Bool(a_[i] == kNoData);
      } else if (a_[i] != kNoData) {
        // Only a is tested for NoData because b has none. For code 23, cell 0 gives -2 / 3, while
        // cell 2 gives -0.5 / 0, which is infinite and so expected as NoData.
        e = Expected().at(r.operationCode)(a_[i], b_[i]);
        // The expected value is rounded the way the stored cell is; otherwise the exact comparison
        // below would fail for values such as -2 / 3, whose double and float forms differ. Results
        // that are not finite are left alone for the NoData check.
        if (FloatingOutput(r.operationCode) && std::isfinite(e)) e = static_cast<float>(e);
      }
      if (!std::isfinite(e)) {
        EXPECT_FALSE(g.valid[i]) << "cell " << i << " = " << g.cells[i] << ", NoData expected";
      } else {
        EXPECT_TRUE(g.valid[i]) << "cell " << i << " is NoData, " << e << " expected";
        // The value is compared only in a valid cell, so an unexpected NoData cell is reported
        // once and not a second time for its fill value.
        if (g.valid[i]) {
          EXPECT_EQ(g.cells[i], e) << "cell " << i;
        }
      }
    }
  }
}

TEST_F(MathTools, ConstantsAreNumbersAndIsNullTakesRastersOnly) {
  // An integer constant keeps an integer raster integer; a fractional one
  // makes the sum floating.
  ASSERT_TRUE(WriteRaster(Path("int.tif"), 2, 1, GDT_Int16, {5, 7}));
  auto plus = MakeTool<GPZUPlus>();
  // The cells 5 and 7 plus 10 give 15 and 17. The inputs are Int16, yet the sum is expected in the
  // wider Int32.
  ASSERT_EQ(RunTool(plus.get(), {"in_raster_or_constant1=" + Path("int.tif"), "in_raster_or_constant2=10",
                                 "out_raster=" + Path("p1.tif")})
                .exit,
            0);
  Grid g = ReadGrid(Path("p1.tif"));
  EXPECT_EQ(g.type, GDT_Int32);
  EXPECT_EQ(g.cells, (std::vector<double>{15, 17}));
  // The constant is now the first operand, so both positions are shown to accept a number. 2.5 + 5
  // and 2.5 + 7 are exact in either floating type, which lets the cells be compared without a
  // tolerance.
  ASSERT_EQ(RunTool(plus.get(), {"in_raster_or_constant1=2.5", "in_raster_or_constant2=" + Path("int.tif"),
                                 "out_raster=" + Path("p2.tif")})
                .exit,
            0);
  g = ReadGrid(Path("p2.tif"));
  EXPECT_TRUE(g.type == GDT_Float32 || g.type == GDT_Float64);
  EXPECT_EQ(g.cells, (std::vector<double>{7.5, 9.5}));

  auto isNull = MakeTool<GPZUIsNull>(nullptr);
  // The number is given where a raster is required. The run must fail and must leave no output
  // file behind.
  RunResult r = RunTool(isNull.get(), {"in_raster=3", "out_raster=" + Path("n.tif")});
  EXPECT_NE(r.exit, 0);
  EXPECT_FALSE(fs::exists(Path("n.tif")));
}

TEST_F(MathTools, ExecuteRefusesAMissingParameterArray) {
  auto sin = MakeTool<GPZUSin>();
  auto plus = MakeTool<GPZUPlus>();
  auto inList = MakeTool<GPZUInList>();
  auto test = MakeTool<GPZUTest>(nullptr);
  auto cand = MakeTool<GPZUCombinatorialAnd>(nullptr);
  // One tool of each kind is called. The other arguments are null as well, so the parameter array
  // has to be checked before anything is read through them. The raw pointers are borrowed from the
  // ComPtr variables above, which outlive the loop.
  for (IGPFunction* t : {sin.get(), plus.get(), inList.get(), test.get(), cand.get()})
    EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(MathTools, InListMarksCellsFoundInTheList) {
  // The last cell of v.tif is NoData while w.tif holds 9 there, so a valid list member must not
  // turn a NoData input into 0.
  ASSERT_TRUE(WriteRaster(Path("v.tif"), 4, 1, GDT_Int32, {1, 2, 3, kNoData}));
  ASSERT_TRUE(WriteRaster(Path("w.tif"), 4, 1, GDT_Int32, {9, 9, 3, 9}));
  auto tool = MakeTool<GPZUInList>();
  EXPECT_EQ(ParameterNames(tool.get()),
            (std::vector<std::string>{"in_raster_or_constant", "in_raster_or_constants", "out_raster"}));
  struct Case {
    std::string list;
    std::vector<double> cells;  // NaN: NoData
  } cases[] = {
      {"2", {0, 1, 0, kNaN}},  // a single value is still a list
      {"1;" + Path("w.tif"), {1, 0, 1, kNaN}},
  };
  int k = 0;
  // In the second case the list is the constant 1 and the raster w.tif. Cell 0 matches the
  // constant, cell 1 holds 2 and finds only 1 and 9, and cell 2 matches the 3 of the raster, which
  // gives 1, 0, 1 and then NoData.
  for (const Case& c : cases) {
    const std::string out = Path("in" + std::to_string(k++) + ".tif");
    RunResult r = RunTool(tool.get(), {"in_raster_or_constant=" + Path("v.tif"), "in_raster_or_constants=" + c.list,
                                       "out_raster=" + out});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    Grid g = ReadGrid(out);
    ASSERT_EQ(g.cells.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      if (std::isnan(c.cells[i]))
        EXPECT_FALSE(g.valid[i]) << c.list << " cell " << i;
      else
        EXPECT_EQ(g.cells[i], c.cells[i]) << c.list << " cell " << i;
    }
  }
  // A list member that names no raster is refused before the run.
  RunResult r = RunTool(tool.get(), {"in_raster_or_constant=" + Path("v.tif"),
                                     "in_raster_or_constants=1;" + Path("missing.tif"), "out_raster=" + Path("x.tif")});
  EXPECT_NE(r.exit, 0);
  // The message must name the offending member, so the user can tell which entry of the list is
  // wrong. Both streams are searched, so the test does not depend on which one carries it.
  EXPECT_NE((r.out + r.err).find("missing.tif"), std::string::npos) << r.out << r.err;
}

TEST_F(MathTools, TestEvaluatesItsWhereClause) {
  ASSERT_TRUE(WriteRaster(Path("v.tif"), 4, 1, GDT_Int32, {-3, 0, 7, kNoData}));
  auto tool = MakeTool<GPZUTest>(nullptr);
  // -3 passes through the second condition, 7 through the first, and 0 through neither, so the
  // expected cells are 1, 0 and 1.
  RunResult r = RunTool(tool.get(), {"in_raster=" + Path("v.tif"), "where_clause=Value > 0 OR Value = -3",
                                     "out_raster=" + Path("t.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  Grid g = ReadGrid(Path("t.tif"));
  EXPECT_EQ(g.type, GDT_Byte);
  // Only the first three cells are compared by value. The fourth is NoData, and what is stored
  // beneath it is left open.
  EXPECT_EQ(std::vector<double>(g.cells.begin(), g.cells.begin() + 3), (std::vector<double>{1, 0, 1}));
  EXPECT_FALSE(g.valid[3]);
  // The clause is required.
  r = RunTool(tool.get(), {"in_raster=" + Path("v.tif"), "out_raster=" + Path("t2.tif")});
  EXPECT_NE(r.exit, 0);
}

TEST_F(MathTools, ToolsHandTheOperatorTheirCallAndThreadCount) {
  // Declared before the tools, so it is already in place when they are made and run. It records
  // the call that reaches the operator, which lets the test check the arguments without computing
  // a raster.
  RecordOperator rec(CLSID_RasterMathOp);
  const std::string a = Path("a.tif"), b = Path("b.tif");
  struct Case {
    const char* what;
    ComPtr<IGPFunction> tool;
    std::vector<std::string> args;
    std::string method;
    // The code is -1 for the tools whose operator method is neither Unary nor Binary.
    LONG code;
    int inputs;
    bool threads;  // the thread count is set
  } cases[] = {
      {"Plus", MakeTool<GPZUPlus>(), {"in_raster_or_constant1=" + a, "in_raster_or_constant2=2"}, "Binary", 1, 2, true},
      {"Sin", MakeTool<GPZUSin>(), {"in_raster_or_constant=" + a}, "Unary", 51, 1, true},
      {"IsNull", MakeTool<GPZUIsNull>(nullptr), {"in_raster=" + a}, "Unary", 31, 1, true},
      {"InList", MakeTool<GPZUInList>(), {"in_raster_or_constant=" + a, "in_raster_or_constants=4"}, "InList", -1, 2,
       true},
      {"Test", MakeTool<GPZUTest>(nullptr), {"in_raster=" + a, "where_clause=Value > 0"}, "Test", -1, 0, true},
      {"CombinatorialXOr", MakeTool<GPZUCombinatorialXOr>(nullptr),
       {"in_raster_or_constant1=" + a, "in_raster_or_constant2=" + b}, "CombinatorialXOr", -1, 0, false},
  };
  for (Case& c : cases) {
    // Clears the call of the previous case, so a tool that never reaches the operator cannot pass
    // on stale values.
    rec.Reset();
    const std::string out = Path(std::string(c.what) + ".tif");
    c.args.push_back("out_raster=" + out);
    c.args.push_back("--env");
    // Each case runs with the same setting, including the combinatorial one, which is expected not
    // to pass it on.
    c.args.push_back("parallelProcessingFactor=3");
    RunResult r = RunTool(c.tool.get(), c.args);
    EXPECT_NE(r.exit, 0) << c.what;  // the recording operator fails every call
    EXPECT_EQ(rec.call().method, c.method) << c.what;
    EXPECT_EQ(rec.call().code, c.code) << c.what;
    EXPECT_EQ(rec.call().inputs, c.inputs) << c.what;
    EXPECT_EQ(rec.call().output, out) << c.what;
    // -1 means that no thread count was set on the operator. A value of 3 can only have come from
    // the environment setting above.
    EXPECT_EQ(rec.call().threads, c.threads ? 3 : -1) << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

class Combinatorial : public ToolTest {
 protected:
  // The cells form the pairs (0,1), (2,0), (2,3) and (5,3). They are all different and already in
  // ascending order, and they cover a zero on either side as well as two pairs without a zero.
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(WriteRaster(Path("a.tif"), 4, 1, GDT_Int32, {0, 2, 2, 5}));
    ASSERT_TRUE(WriteRaster(Path("b.tif"), 4, 1, GDT_Int32, {1, 0, 3, 3}));
  }
  std::vector<std::string> Args(const std::string& out) const {
    return {"in_raster_or_constant1=" + Path("a.tif"), "in_raster_or_constant2=" + Path("b.tif"), "out_raster=" + out};
  }
};

TEST_F(Combinatorial, NumbersPassingPairsAndComputesStatistics) {
  struct Case {
    ComPtr<IGPFunction> tool;
    // And passes only (2,3) and (5,3), numbered 1 and 2. Or passes all four pairs, numbered 1 to
    // 4. XOr passes (0,1) and (2,0), numbered 1 and 2. A pair that does not pass holds 0.
    std::vector<double> cells;
  } cases[] = {
      // Passing pairs numbered from 1 in ascending order of (a, b).
      {MakeTool<GPZUCombinatorialAnd>(nullptr), {0, 0, 1, 2}},
      {MakeTool<GPZUCombinatorialOr>(nullptr), {1, 2, 3, 4}},
      {MakeTool<GPZUCombinatorialXOr>(nullptr), {1, 2, 0, 0}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("c" + std::to_string(k++) + ".tif");
    RunResult r = RunTool(c.tool.get(), Args(out));
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    Grid g = ReadGrid(out);
    EXPECT_EQ(g.cells, c.cells) << out;
    // The statistics of the output are stored with it.
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // The string belongs to the dataset, so it has to be parsed before GDALClose. It is null if no
    // statistics were stored, which the ASSERT catches before std::stod reads it.
    const char* max = GDALGetMetadataItem(GDALGetRasterBand(ds, 1), "STATISTICS_MAXIMUM", nullptr);
    ASSERT_NE(max, nullptr) << out;
    // The expected maximum is the highest number given to a pair: 2 for And, 4 for Or and 2 for
    // XOr.
    EXPECT_EQ(std::stod(max), *std::max_element(c.cells.begin(), c.cells.end()));
    GDALClose(ds);
  }
}

TEST_F(Combinatorial, RefusesConstantsAndReportsWhatFails) {
  auto tool = MakeTool<GPZUCombinatorialAnd>(nullptr);
  // A constant passes the domain but the inputs are read as rasters.
  RunResult r = RunTool(tool.get(), {"in_raster_or_constant1=" + Path("a.tif"), "in_raster_or_constant2=3",
                                     "out_raster=" + Path("k.tif")});
  EXPECT_NE(r.exit, 0);
  EXPECT_FALSE(fs::exists(Path("k.tif")));
  // An output that cannot be written is a failure, not a success.
  r = RunTool(tool.get(), Args(Path("no/such/folder/k.tif")));
  EXPECT_NE(r.exit, 0) << r.out;
}

TEST_F(Combinatorial, AFailedConnectionOfTheOutputIsItsResult) {
  RecordOperator rec(CLSID_RasterMathOp);
  // Lets the recorded call report success, so that Execute goes on to the step that saves the
  // output. With a failing call the error would come from the operator itself.
  rec.mutable_call().succeed = true;
  auto tool = MakeTool<GPZUCombinatorialAnd>(nullptr);
  // The runner is driven by hand because the test needs the exact HRESULT of Execute, where
  // RunTool reports an exit code.
  quor::host::ToolRunner runner(tool.get(), std::tmpfile(), std::tmpfile());
  auto params = runner.Parameters();
  std::wstring error;
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_raster_or_constant1", quor::FromUtf8Lossy(Path("a.tif")), &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_raster_or_constant2", quor::FromUtf8Lossy(Path("b.tif")), &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"out_raster", quor::FromUtf8Lossy(Path("t.tif")), &error));
  auto env = quor::host::MakeEnvironmentManager();
  // Validation has to pass first, which shows that the failure below comes from the run and not
  // from the parameter values.
  ASSERT_TRUE(runner.Validate(params.get(), env.get()));
  auto messages = quor::host::MakeMessages();
  // The operator's result holds no raster, so it cannot be saved: that
  // failure comes back, and no statistics are computed on a missing output.
  EXPECT_EQ(tool->Execute(params.get(), quor::host::MakeCancelTracker().get(), env.get(), messages.get()),
            E_NOINTERFACE);
  // Confirms that the operator was reached, so the error arose after its call and not before it.
  EXPECT_EQ(rec.call().method, "CombinatorialAnd");
  EXPECT_FALSE(fs::exists(Path("t.tif")));
}

TEST_F(Combinatorial, RunsWithTheTrackerItIsGiven) {
  auto tool = MakeTool<GPZUCombinatorialOr>(nullptr);
  quor::host::ToolRunner runner(tool.get(), std::tmpfile(), std::tmpfile());
  auto params = runner.Parameters();
  std::wstring error;
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_raster_or_constant1", quor::FromUtf8Lossy(Path("a.tif")), &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"in_raster_or_constant2", quor::FromUtf8Lossy(Path("b.tif")), &error));
  ASSERT_TRUE(runner.SetValue(params.get(), L"out_raster", quor::FromUtf8Lossy(Path("t.tif")), &error));
  auto env = quor::host::MakeEnvironmentManager();
  ASSERT_TRUE(runner.Validate(params.get(), env.get()));
  auto cancelled = quor::host::MakeCancelTracker();
  // Cancelled before the run starts, so the result does not depend on timing. Execute must return
  // E_ABORT and write no file.
  cancelled->Cancel();
  auto messages = quor::host::MakeMessages();
  EXPECT_EQ(tool->Execute(params.get(), cancelled.get(), env.get(), messages.get()), E_ABORT);
  EXPECT_FALSE(fs::exists(Path("t.tif")));
  auto live = quor::host::MakeCancelTracker();
  // The same tool, parameters and environment are used again with a fresh tracker. The run
  // succeeds and writes the same path, so the aborted run left nothing behind that blocks a later
  // one.
  EXPECT_EQ(tool->Execute(params.get(), live.get(), env.get(), messages.get()), S_OK);
  EXPECT_TRUE(fs::exists(Path("t.tif")));
}

}  // namespace
