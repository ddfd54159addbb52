// Con, SetNull and Pick through the host's tool runner on tiny rasters.
#include "GPZUFunctions/mapalgebra/ConditionalTools.h"
#include "tests/mapalgebra/math_tools_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace mathtest;

// NaN compares unequal to everything, itself included, so this marker cannot be matched with ==.
// ExpectCells looks for it with isnan and then reads the cell's valid flag.
constexpr double N = std::numeric_limits<double>::quiet_NaN();  // NoData expected

// Reads the raster back and compares it cell by cell. The size assertion keeps the indexing in
// range, but a failed ASSERT in a void helper returns only from the helper, so the calling test
// carries on. Values are compared exactly, which works because numbers such as 0.5 have an exact
// binary form.
void ExpectCells(const std::string& path, const std::vector<double>& expected, const std::string& what) {
  Grid g = ReadGrid(path);
  ASSERT_EQ(g.cells.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    // For an expected NoData cell the stored number is only printed, not judged. Otherwise the
    // cell must be valid and equal, so a NoData cell that happens to hold the expected number
    // still fails.
    if (std::isnan(expected[i]))
      EXPECT_FALSE(g.valid[i]) << what << ": cell " << i << " = " << g.cells[i] << ", NoData expected";
    else
      EXPECT_TRUE(g.valid[i] && g.cells[i] == expected[i])
          << what << ": cell " << i << " = " << g.cells[i] << " (valid " << g.valid[i] << "), " << expected[i]
          << " expected";
  }
}

// Writes three aligned rasters of one row before each test, so cell i of an output depends on cell
// i of each input.
class ConditionalTools : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // The condition: negative, zero, positive, NoData.
    ASSERT_TRUE(WriteRaster(Path("cond.tif"), 5, 1, GDT_Int32, {-4, 0, 3, kNoData, 8}));
    // True and false values differ in sign and at each position, so an output cell tells its
    // source: 30 can only be cell 2 of t.tif. Both value rasters are valid throughout, even under
    // the condition's NoData cell, so NoData in an output does not come from them.
    ASSERT_TRUE(WriteRaster(Path("t.tif"), 5, 1, GDT_Int32, {10, 20, 30, 40, 50}));
    ASSERT_TRUE(WriteRaster(Path("f.tif"), 5, 1, GDT_Int32, {-1, -2, -3, -4, -5}));
  }
};

TEST_F(ConditionalTools, ConChoosesTrueAndFalseValuesWithItsClauses) {
  auto con = MakeTool<GPZUCon>(nullptr);
  EXPECT_EQ(ParameterNames(con.get()),
            (std::vector<std::string>{"in_conditional_raster", "in_true_raster_or_constant", "out_raster",
                                      "in_false_raster_or_constant", "where_clause"}));
  // Each case adds its own arguments to the shared ones. Traced for "Value >= 3" with false value
  // 0: -4 and 0 fail and give 0, 3 gives 30, NoData stays NoData, and 8 gives 50.
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::vector<double> cells;
  } cases[] = {
      // No clause: "Value <> 0", so a negative cell is true and 0 false;
      // without a false value the false cells are NoData.
      {"default clause, no false value", {}, {10, N, 30, N, 50}},
      {"default clause, integer false constant", {"in_false_raster_or_constant=7"}, {10, 7, 30, N, 50}},
      {"default clause, false raster", {"in_false_raster_or_constant=" + Path("f.tif")}, {10, -2, 30, N, 50}},
      {"given clause", {"where_clause=Value >= 3", "in_false_raster_or_constant=0"}, {0, 0, 30, N, 50}},
  };
  // The counter gives every case its own output file, so a raster left by an earlier case cannot
  // be read as this one's result.
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("con" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {"in_conditional_raster=" + Path("cond.tif"),
                                     "in_true_raster_or_constant=" + Path("t.tif"), "out_raster=" + out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunTool(con.get(), args);
    ASSERT_EQ(r.exit, 0) << c.what << "\n" << r.out << r.err;
    ExpectCells(out, c.cells, c.what);
  }
  // A floating false constant makes the output floating.
  RunResult r = RunTool(con.get(), {"in_conditional_raster=" + Path("cond.tif"), "in_true_raster_or_constant=1",
                                    "in_false_raster_or_constant=0.5", "out_raster=" + Path("conf.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // Cell by cell, -4 gives 1, 0 gives 0.5, 3 gives 1, NoData stays and 8 gives 1. The condition
  // and the true constant are both integer, so the 0.5 survives only if the false constant takes
  // part in choosing the output type.
  ExpectCells(Path("conf.tif"), {1, 0.5, 1, N, 1}, "floating false constant");
  // A clause that does not parse fails the run and leaves no output.
  r = RunTool(con.get(), {"in_conditional_raster=" + Path("cond.tif"), "in_true_raster_or_constant=1",
                          "where_clause=Value >>> 3", "out_raster=" + Path("bad.tif")});
  EXPECT_NE(r.exit, 0);
  EXPECT_FALSE(fs::exists(Path("bad.tif")));
  // A letter outside the grammar's is quoted whole; one byte of it once
  // corrupted the heap on the way into the message.
  r = RunTool(con.get(), {"in_conditional_raster=" + Path("cond.tif"), "in_true_raster_or_constant=1",
                          "where_clause=V\xc3\xa4lue > 2", "out_raster=" + Path("bad.tif")});
  EXPECT_NE(r.exit, 0);
  // The two escaped bytes are the UTF-8 form of one letter. Both must stand between the quotes, so
  // a message that cut the letter after its first byte would fail here.
  EXPECT_TRUE(r.Says("unexpected character '\xc3\xa4'")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Path("bad.tif")));
}

TEST_F(ConditionalTools, SetNullClearsWhereItsConditionHolds) {
  auto setNull = MakeTool<GPZUSetNull>(nullptr);
  EXPECT_EQ(ParameterNames(setNull.get()), (std::vector<std::string>{"in_conditional_raster",
                                                                     "in_false_raster_or_constant", "out_raster",
                                                                     "where_clause"}));
  // Matching cells become NoData and the others take the false value. With "Value < 0" and 9, the
  // -4 is cleared, 0, 3 and 8 give 9, and the condition's own NoData cell stays NoData although
  // the clause does not hold there.
  struct Case {
    std::vector<std::string> extra;
    std::vector<double> cells;
  } cases[] = {
      // No clause: "Value > 0", so a negative cell and 0 keep the false value.
      {{"in_false_raster_or_constant=" + Path("f.tif")}, {-1, -2, N, N, N}},
      {{"in_false_raster_or_constant=9", "where_clause=Value < 0"}, {N, 9, 9, N, 9}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("sn" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {"in_conditional_raster=" + Path("cond.tif"), "out_raster=" + out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunTool(setNull.get(), args);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    ExpectCells(out, c.cells, out);
  }
}

TEST_F(ConditionalTools, PickTakesTheInputAtEachPosition) {
  // Positions count from 1. Cell 0 takes 10 from t.tif, cell 1 takes -2 from f.tif and cell 2
  // takes the constant 100. The NoData position and the 4, past the three listed inputs, both give
  // NoData.
  ASSERT_TRUE(WriteRaster(Path("pos.tif"), 5, 1, GDT_Int32, {1, 2, 3, kNoData, 4}));
  auto pick = MakeTool<GPZUPick>(nullptr);
  EXPECT_EQ(ParameterNames(pick.get()),
            (std::vector<std::string>{"in_position_raster", "in_rasters_or_constants", "out_raster"}));
  // Rasters and constants in one list; position 4 lies outside it.
  RunResult r = RunTool(pick.get(), {"in_position_raster=" + Path("pos.tif"),
                                     "in_rasters_or_constants=" + Path("t.tif") + ";" + Path("f.tif") + ";100",
                                     "out_raster=" + Path("pick.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  ExpectCells(Path("pick.tif"), {10, -2, 100, N, N}, "pick");
  // The position input is a raster only.
  r = RunTool(pick.get(), {"in_position_raster=2", "in_rasters_or_constants=1;2", "out_raster=" + Path("p2.tif")});
  // A plain 2 is refused as the position although plain numbers are accepted in the list of
  // inputs.
  EXPECT_NE(r.exit, 0);
}

TEST_F(ConditionalTools, ConHandsTheOperatorItsFalseValueAsGiven) {
  RecordOperator rec(CLSID_RasterConditionalOp);
  auto con = MakeTool<GPZUCon>(nullptr);
  struct Case {
    std::vector<std::string> extra;
    // The variant type expected for the false value. VT_EMPTY marks an omitted value, which keeps
    // it apart from a constant 0, since that would arrive as a number.
    VARTYPE type;
  } cases[] = {
      {{}, VT_EMPTY},                                                  // no false raster, no constant
      {{"in_false_raster_or_constant=7"}, VT_I4},                      // an integer constant
      {{"in_false_raster_or_constant=0.5"}, VT_R8},                    // a floating one
      {{"in_false_raster_or_constant=" + Path("f.tif")}, VT_UNKNOWN},  // a raster
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record, so the checks below are not met by the call of the
    // case before.
    rec.Reset();
    std::vector<std::string> args = {"in_conditional_raster=" + Path("cond.tif"), "in_true_raster_or_constant=1",
                                     "out_raster=" + Path("o.tif"), "--env", "parallelProcessingFactor=2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The exit code is not looked at, because this test judges the recorded call and not a written
    // raster.
    RunTool(con.get(), args);
    EXPECT_EQ(rec.call().method, "Con");
    EXPECT_EQ(rec.call().valueType, c.type);
    EXPECT_EQ(rec.call().threads, 2);
  }
}

TEST_F(ConditionalTools, ExecuteRefusesAMissingParameterArray) {
  auto con = MakeTool<GPZUCon>(nullptr);
  auto setNull = MakeTool<GPZUSetNull>(nullptr);
  auto pick = MakeTool<GPZUPick>(nullptr);
  for (IGPFunction* t : {con.get(), setNull.get(), pick.get()})
    EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

}  // namespace
