/*
 * Tests the cell-by-cell math operations, which are chosen by number, along with the list test and
 * the parsing of constants. Most results come from one table: Check turns each row into operands,
 * runs MathOp into out.tif and compares the cells and pixel type read back. Other tests walk the
 * engine's own MathOps() table, so that codes, arity and NoData handling are covered for each
 * operation it lists. NoData is the expected answer wherever a result is undefined or does not fit
 * the output type.
 */
#include "platform/host/rasterops/math_ops.h"

#include "raster_fixture.h"

#include <set>

namespace quor::raster::testing {
namespace {

using P = PixelType;

// An input of a math case: a one-row raster, or a constant when cells is empty.
struct In {
  P type;
  std::vector<double> cells;
  std::optional<double> noData;
  // Check tells a constant by this pointer being set; type, cells and noData are then not looked
  // at.
  const char* constant = nullptr;
};

struct MathCase {
  // The number MathOp uses to choose the operation; it must be one that MathOps() lists.
  int32_t code;
  std::vector<In> inputs;
  std::vector<double> expected;  // ND: NoData
  P outType;
};

// R builds a raster operand and K a constant. The S32 in K only fills the field: the constant's
// type comes from its text.
In R(P t, std::vector<double> c, std::optional<double> nd = std::nullopt) { return {t, std::move(c), nd}; }
In K(const char* text) { return {P::S32, {}, std::nullopt, text}; }

class MathOpTest : public RasterTest {
 protected:
  // Writes raster input k to its own file, in0.tif or in1.tif, so that two operands never share
  // one. The label goes into each message because all cases run in one test.
  void Check(const MathCase& c, const std::string& label) {
    std::vector<Operand> ops;
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      const In& in = c.inputs[k];
      if (in.constant) ops.push_back(Operand::FromText(in.constant));
      else ops.push_back(Operand::Raster(Row("in" + std::to_string(k) + ".tif", in.type, in.cells, in.noData)));
    }
    RunOptions opt;
    // Constants bring no grid, so a one-row grid as wide as the expected cells is supplied; with a
    // raster among the operands the options are left alone.
    if (std::all_of(ops.begin(), ops.end(), [](const Operand& o) { return !o.IsRaster(); }))
      opt.grid = Grid{static_cast<int32_t>(c.expected.size()), 1, {0, 1, 0, 0, 0, -1}, ""};
    OpResult r = MathOp(c.code, ops, Out(), opt);
    ReadBack out = Read(Path("out.tif"));
    EXPECT_EQ(out.type, c.outType) << label;
    // The type the operation reports is checked as well as the one in the file, since the two
    // could differ.
    EXPECT_EQ(r.type, c.outType) << label;
    // Fatal, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(out.cells.size(), c.expected.size()) << label;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // NoData has to match exactly and must not pass as a near number. Other cells may differ by
      // a millionth of the expected value, or by 1e-6 for values below 1; at 196608 that is about
      // 0.2, still too little to hide an integer that is off by one.
      if (c.expected[i] == ND || out.cells[i] == ND) EXPECT_EQ(out.cells[i], c.expected[i]) << label << " cell " << i;
      else EXPECT_NEAR(out.cells[i], c.expected[i], 1e-6 * std::max(1.0, std::fabs(c.expected[i]))) << label << " cell " << i;
    }
  }
};

TEST_F(MathOpTest, CellsAndTypesPerOperation) {
  // The largest S32 value: adding 1 no longer fits and must give NoData, while -5 in the next cell
  // gives -4.
  const double big = 2147483647.0;
  // Some rows turn on details. For code 12, 1 shifted by 4 is 16, while counts of 32 and -1 are
  // refused, and 31 would reach 2^31, one above the S32 limit. For code 80 equal cells give 0;
  // where 0 is the NoData value of the U16 inputs that result would be lost, so the output moves
  // to S32. For code 24, 0.1f widened to a double is about 0.1000000015 and so not equal to 0.1.
  const std::vector<MathCase> cases = {
      // Arithmetic: integer stays integer (S32), float goes to F32 or F64; NoData propagates.
      {1, {R(P::U8, {1, 2, ND}, 255), R(P::S16, {10, -20, 5}, -1)}, {11, -18, ND}, P::S32},
      {1, {R(P::F32, {1.5, ND}, -1), K("2")}, {3.5, ND}, P::F32},
      {1, {R(P::S32, {1, 2}), K("0.5")}, {1.5, 2.5}, P::F64},
      {1, {R(P::S32, {big, -5}), K("1")}, {ND, -4}, P::S32},  // beyond S32: NoData
      {2, {R(P::U16, {5, 0}), R(P::U16, {7, 0})}, {-2, 0}, P::S32},
      {3, {R(P::S32, {65536, 3}), K("65536")}, {ND, 196608}, P::S32},  // 2^32 does not fit: NoData, not wrapped
      {23, {R(P::S16, {5, 1, 0}), R(P::S16, {2, 0, 0})}, {2.5, ND, ND}, P::F32},
      {44, {R(P::S32, {7, -7, 7}), K("3")}, {1, -1, 1}, P::S32},
      {44, {R(P::F64, {7.5, 1}), R(P::F64, {2, 0})}, {1.5, ND}, P::F64},
      {5, {R(P::F32, {2, 0, -8}), R(P::F32, {10, -1, 0.5})}, {1024, ND, ND}, P::F32},
      {45, {R(P::S8, {-128, 5, ND}, 0)}, {128, -5, ND}, P::S32},
      {10, {R(P::F64, {-2.5, 3})}, {2.5, 3}, P::F64},
      {53, {R(P::U8, {16, 3})}, {256, 9}, P::S32},
      // Domain errors are NoData, never NaN or infinity written as data.
      {4, {R(P::F32, {4, -1, 0})}, {2, ND, 0}, P::F32},
      {35, {R(P::F32, {1, 0, -1})}, {0, ND, ND}, P::F32},
      {36, {R(P::U16, {100, 0})}, {2, ND}, P::F32},
      {37, {R(P::S32, {8, -4})}, {3, ND}, P::F64},
      {6, {R(P::F32, {1, 2, -1})}, {0, ND, M_PI}, P::F32},
      {7, {R(P::F32, {1, -1.5})}, {M_PI / 2, ND}, P::F32},
      {9, {R(P::F64, {0, 1, 0.5})}, {0, ND, std::atanh(0.5)}, P::F64},
      {59, {R(P::F64, {1, 0.5})}, {0, ND}, P::F64},
      {25, {R(P::F32, {0, 1000})}, {1, ND}, P::F32},  // overflow beyond F32: NoData
      {26, {R(P::U8, {2})}, {100}, P::F32},
      {27, {R(P::S16, {-1})}, {0.5}, P::F32},
      {61, {R(P::F64, {1, 0}), R(P::F64, {0, 0})}, {M_PI / 2, 0}, P::F64},
      {21, {R(P::F32, {0})}, {1}, P::F32},
      {32, {R(P::S16, {3, ND}, -1)}, {3, ND}, P::F32},
      {30, {R(P::F32, {2.7, -2.7, 3e9})}, {2, -2, ND}, P::S32},
      {48, {R(P::F32, {2.7, -2.7})}, {2, -3}, P::S32},
      {49, {R(P::F32, {2.2, -2.7})}, {3, -2}, P::S32},
      // Bitwise on signed 32 bits; floats truncated toward zero; bad shift counts are NoData.
      {11, {R(P::S32, {12, -1}), R(P::S32, {10, 255})}, {8, 255}, P::S32},
      {14, {R(P::F32, {12.9, 1}), K("3")}, {15, 3}, P::S32},
      {16, {R(P::U8, {12}), R(P::U8, {10})}, {6}, P::S32},
      {13, {R(P::S32, {0, -1})}, {-1, 0}, P::S32},
      {12, {R(P::S32, {1, 1, 1, 1}), R(P::S32, {4, 32, -1, 31})}, {16, ND, ND, ND}, P::S32},
      {15, {R(P::S32, {-16, 16}), K("2")}, {-4, 4}, P::S32},
      // Boolean and relational: U8 0/1.
      {17, {R(P::F32, {0, 2, 3, ND}, -1), R(P::S16, {1, 0, -1, 1})}, {0, 0, 1, ND}, P::U8},
      {19, {R(P::U8, {0, 0, 5}), R(P::U8, {0, 1, 0})}, {0, 1, 1}, P::U8},
      {20, {R(P::U8, {0, 1, 1}), R(P::U8, {0, 1, 0})}, {0, 0, 1}, P::U8},
      {18, {R(P::F64, {0, 0.1})}, {1, 0}, P::U8},
      {24, {R(P::S32, {3, 4}), K("3")}, {1, 0}, P::U8},
      {46, {R(P::S32, {3, 4}), K("3")}, {0, 1}, P::U8},
      {28, {R(P::F32, {1, 2, 3}), K("2")}, {0, 0, 1}, P::U8},
      {29, {R(P::F32, {1, 2, 3}), K("2")}, {0, 1, 1}, P::U8},
      {33, {R(P::F32, {1, 2, 3}), K("2")}, {1, 0, 0}, P::U8},
      {34, {R(P::F32, {1, 2, 3}), K("2")}, {1, 1, 0}, P::U8},
      {24, {R(P::F32, {0.1f}), K("0.1")}, {0}, P::U8},  // compared as doubles
      // IsNull never writes NoData.
      {31, {R(P::S16, {5, ND}, -1)}, {0, 1}, P::U8},
      // Diff and Over keep their inputs' type when they share it.
      {80, {R(P::U16, {5, 6, ND}, 65535), R(P::U16, {5, 7, 1}, 65535)}, {0, 6, ND}, P::U16},
      {80, {R(P::U16, {5, 6, ND}, 0), R(P::U16, {5, 7, 1}, 0)}, {0, 6, ND}, P::S32},  // 0 is NoData in U16 here
      {81, {R(P::U8, {0, 3, ND, 0}, 255), R(P::U8, {9, 4, 4, ND}, 255)}, {9, 3, ND, ND}, P::U8},
      {81, {R(P::U8, {0, 3}, 255), R(P::F32, {1.5, 4})}, {1.5, 3}, P::F32},
      // Constants only, on a given grid.
      {1, {K("2"), K("3")}, {5, 5}, P::S32},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Check(cases[i], "case " + std::to_string(i) + " (code " + std::to_string(cases[i].code) + ")");
  }
}

// A new operation has to be added to one of these two lists, or the final comparison fails.
TEST_F(MathOpTest, TableHasEveryCodeOnceWithItsArity) {
  const std::set<int32_t> binary = {1, 2, 3, 5, 11, 12, 14, 15, 16, 17, 19, 20, 23, 24, 28, 29, 33, 34, 44, 46, 61, 80, 81};
  const std::set<int32_t> unary = {4, 6, 7, 8, 9, 10, 13, 18, 21, 22, 25, 26, 27, 30, 31, 32, 35, 36,
                                   37, 45, 48, 49, 51, 52, 53, 56, 57, 59, 60};
  std::set<int32_t> seen;
  for (const MathOpInfo& op : MathOps()) {
    // insert reports false for a code already seen, which catches one number given to two
    // operations.
    EXPECT_TRUE(seen.insert(op.code).second) << op.code;
    EXPECT_EQ(op.arity, binary.count(op.code) ? 2 : 1) << op.name;
  }
  std::set<int32_t> all = binary;
  all.insert(unary.begin(), unary.end());
  EXPECT_EQ(seen, all);
}

TEST_F(MathOpTest, EveryCodeRunsOnFloatCellsWithoutWritingNaN) {
  // Negative, zero, fractional and larger values push the roots, logarithms and inverse functions
  // outside their domains, and the zeros in b do the same for division.
  std::string a = Row("a.tif", P::F32, {-2, -0.5, 0, 0.5, 2, ND}, -1);
  std::string b = Row("b.tif", P::F32, {3, 0, 0, -1, 0.5, 1}, -1);
  for (const MathOpInfo& op : MathOps()) {
    std::vector<Operand> ops{Operand::Raster(a)};
    if (op.arity == 2) ops.push_back(Operand::Raster(b));
    MathOp(op.code, ops, Out(), {});
    ReadBack r = Read(Path("out.tif"));  // Read fails the test on any NaN cell
    // Code 31 answers whether a cell is NoData, so it gives 1 there. Every other operation must
    // pass on the NoData of the last cell in a, even when b holds a valid 1.
    if (op.code != 31) {
      EXPECT_EQ(r.cells[5], ND) << op.name;
    }
  }
}

TEST_F(MathOpTest, RefusesUnknownCodesAndWrongArity) {
  std::string a = Row("a.tif", P::F32, {1});
  const Operand one[] = {Operand::Raster(a)};
  // 47 is in neither list of codes above; the second call gives one operand to code 1, which takes
  // two.
  EXPECT_THROW(MathOp(47, one, Out(), {}), OpError);
  EXPECT_THROW(MathOp(1, one, Out(), {}), OpError);
  // Both refusals come before any output is created, so only the input remains in the folder.
  EXPECT_EQ(Files(), std::vector<std::string>{"a.tif"});
}

// 1 matches the raster, 2 meets 5 and 3 and gives 0, and 3 matches the constant although the
// raster is NoData there. A NoData input cell stays NoData whatever the list holds.
TEST_F(MathOpTest, InListMatchesAnyValidListValue) {
  std::string in = Row("in.tif", P::S16, {1, 2, 3, ND}, -1);
  std::string l1 = Row("l1.tif", P::S16, {1, 5, ND, 1}, -1);
  const Operand list[] = {Operand::Raster(l1), Operand::FromText("3")};
  EXPECT_EQ(InList(Operand::Raster(in), list, Out(), {}).type, P::U8);
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{1, 0, 1, ND}));
}

TEST(OperandText, IntegerWhenTheTextIsAnInteger) {
  struct Case {
    const char* text;
    double value;
    bool integer;
  };
  // The form of the text decides, not the value: 1.0 and 1e3 are whole numbers but not integers
  // here. 3000000000 is written as an integer but exceeds 2147483647, so it is not treated as one
  // either.
  for (const Case& c : {Case{"12", 12, true}, Case{"-3", -3, true}, Case{"+7", 7, true}, Case{" 4 ", 4, true},
                        Case{"1.0", 1, false}, Case{"1e3", 1000, false}, Case{"3000000000", 3e9, false}}) {
    Operand o = Operand::FromText(c.text);
    EXPECT_EQ(o.constant, c.value) << c.text;
    EXPECT_EQ(o.integer, c.integer) << c.text;
  }
  // Text that is not a finite number is refused, including 1e999, which overflows a double.
  for (const char* bad : {"", "abc", "1.2.3", "nan", "inf", "1e999"}) EXPECT_THROW(Operand::FromText(bad), OpError) << bad;
}

}  // namespace
}  // namespace quor::raster::testing
