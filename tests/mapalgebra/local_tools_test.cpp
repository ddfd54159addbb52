// The local tools on a stack of three tiny rasters through the host's tool
// runner: each statistic of CellStatistics, the positions, frequencies,
// popularity and rank, and Combine with its attribute table.
#include "GPZUFunctions/mapalgebra/LocalFunctionRasterEnv.h"
#include "GPZUFunctions/mapalgebra/LocalTools.h"
#include "platform/com/text.h"
#include "tests/mapalgebra/math_tools_test_support.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace mathtest;

// NaN compares unequal even to itself, so ExpectCells has to find this marker with std::isnan and
// not with ==.
constexpr double N = std::numeric_limits<double>::quiet_NaN();  // NoData expected

// Compares a raster with a flat, row by row list in which NaN stands for NoData. Values may differ
// by 1e-12, which leaves room for rounding in means and square roots but not for a wrong
// statistic.
void ExpectCells(const std::string& path, const std::vector<double>& expected, const std::string& what) {
  Grid g = ReadGrid(path);
  // Fatal, because the loop indexes the grid by the length of the expected list.
  ASSERT_EQ(g.cells.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_FALSE(g.valid[i]) << what << ": cell " << i << " = " << g.cells[i] << ", NoData expected";
    } else {
      EXPECT_TRUE(g.valid[i]) << what << ": cell " << i << " is NoData";
      // When the cell is NoData the line above has already reported it, and comparing its filler
      // value would add a second, misleading failure.
      if (g.valid[i]) {
        EXPECT_NEAR(g.cells[i], expected[i], 1e-12) << what << ": cell " << i;
      }
    }
  }
}

class LocalTools : public ToolTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base fixture's, so it has to be called explicitly, and first.
    ToolTest::SetUp();
    // The rasters are one row of four cells, so a column read down the three of them is one input
    // set. r1 alone has a NoData cell, the last, which makes the fourth column the one that tells
    // the two NoData modes apart.
    ASSERT_TRUE(WriteRaster(Path("r1.tif"), 4, 1, GDT_Int32, {1, 5, 2, kNoData}));
    ASSERT_TRUE(WriteRaster(Path("r2.tif"), 4, 1, GDT_Int32, {3, 5, 2, 4}));
    ASSERT_TRUE(WriteRaster(Path("r3.tif"), 4, 1, GDT_Int32, {2, 1, 2, 6}));
    stack_ = Path("r1.tif") + ";" + Path("r2.tif") + ";" + Path("r3.tif");
  }
  // The three paths joined by semicolons, the separator the tools' list parameters take.
  std::string stack_;
};

// Runs the same tool object through 11 choices of statistic in both NoData modes, 22 runs in all,
// then checks a constant in the list and a keyword that must be refused.
TEST_F(LocalTools, CellStatisticsComputesEachStatistic) {
  auto tool = MakeTool<GPZUCellStatistics>(nullptr);
  EXPECT_EQ(ParameterNames(tool.get()),
            (std::vector<std::string>{"in_rasters_or_constants", "out_raster", "statistics_type", "ignore_nodata"}));
  // Cells: {1, 3, 2}, {5, 5, 1}, {2, 2, 2}, {NoData, 4, 6}.
  struct Case {
    const char* statistic;  // empty: left to its default (MEAN)
    // STD divides by the number of values, not by one less: {5, 5, 1} has mean 11/3 and squared
    // deviations 16/9, 16/9 and 64/9, whose sum 96/9 divided by 3 gives 32/9. With NoData ignored,
    // the last cell is computed from {4, 6} alone, giving mean 5 and STD 1.
    std::vector<double> data;    // NoData ignored
    // The two lists differ in the last cell at most. MAJORITY and MINORITY agree even there,
    // because a tie has no answer: {1, 3, 2} and {4, 6} give NoData in both modes, while {2, 2, 2}
    // gives 2 for both statistics.
    std::vector<double> nodata;  // NoData counts
  } cases[] = {
      {"", {2, 11.0 / 3.0, 2, 5}, {2, 11.0 / 3.0, 2, N}},
      {"MEAN", {2, 11.0 / 3.0, 2, 5}, {2, 11.0 / 3.0, 2, N}},
      {"MAJORITY", {N, 5, 2, N}, {N, 5, 2, N}},
      {"MAXIMUM", {3, 5, 2, 6}, {3, 5, 2, N}},
      {"MEDIAN", {2, 5, 2, 5}, {2, 5, 2, N}},
      {"MINIMUM", {1, 1, 2, 4}, {1, 1, 2, N}},
      {"MINORITY", {N, 1, 2, N}, {N, 1, 2, N}},
      {"RANGE", {2, 4, 0, 2}, {2, 4, 0, N}},
      {"STD", {std::sqrt(2.0 / 3.0), std::sqrt(32.0 / 9.0), 0, 1}, {std::sqrt(2.0 / 3.0), std::sqrt(32.0 / 9.0), 0, N}},
      {"SUM", {6, 11, 6, 10}, {6, 11, 6, N}},
      {"VARIETY", {3, 2, 1, 2}, {3, 2, 1, N}},
  };
  // Numbers the outputs cs0 to cs21, so no run meets a file left by an earlier one.
  int k = 0;
  for (const Case& c : cases) {
    for (bool ignore : {true, false}) {
      const std::string out = Path("cs" + std::to_string(k++) + ".tif");
      std::vector<std::string> args = {"in_rasters_or_constants=" + stack_, "out_raster=" + out};
      // An empty name leaves the argument out altogether, which is what puts the tool's default to
      // the test.
      if (*c.statistic) args.push_back(std::string("statistics_type=") + c.statistic);
      // Without a choice NoData is ignored ("DATA").
      if (!ignore) args.push_back("ignore_nodata=NODATA");
      RunResult r = RunTool(tool.get(), args);
      ASSERT_EQ(r.exit, 0) << c.statistic << "\n" << r.out << r.err;
      ExpectCells(out, ignore ? c.data : c.nodata, std::string(c.statistic) + (ignore ? " DATA" : " NODATA"));
    }
  }
  // Constants stand among the inputs.
  RunResult r = RunTool(tool.get(), {"in_rasters_or_constants=" + Path("r1.tif") + ";" + Path("r2.tif") + ";4",
                                     "statistics_type=SUM", "out_raster=" + Path("sum.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // 1 + 3 + 4, 5 + 5 + 4 and 2 + 2 + 4. The last cell skips r1's NoData and adds 4 + 4, since
  // ignoring is the default.
  ExpectCells(Path("sum.tif"), {8, 14, 8, 8}, "SUM with a constant");
  // A keyword outside the list is refused.
  r = RunTool(tool.get(), {"in_rasters_or_constants=" + stack_, "statistics_type=AVERAGE", "out_raster=" + Path("x.tif")});
  EXPECT_NE(r.exit, 0);
}

// Unlike CellStatistics, these tools give NoData wherever an input has it, hence the N that ends
// each list. Positions count from 1 and a tie goes to the first: {5, 5, 1} has its highest at 1
// and its lowest at 3. Rank 2 is the second smallest counting repeats, so {5, 5, 1} gives 5.
// Popularity 1 is the most frequent value, and NoData when the values all differ.
TEST_F(LocalTools, PositionsFrequenciesPopularityAndRank) {
  const std::string r1 = Path("r1.tif"), r2 = Path("r2.tif"), r3 = Path("r3.tif");
  struct Case {
    const char* what;
    ComPtr<IGPFunction> tool;
    std::vector<std::string> args;
    // The frequency tools count the rasters that stand in the relation to the value, not the
    // reverse: for value 2 against {1, 3}, one raster is greater and one is less; for value 1
    // against {5, 5}, two are greater.
    std::vector<double> cells;
  } cases[] = {
      {"HighestPosition", MakeTool<GPZUHighestPosition>(nullptr), {"in_rasters_or_constants=" + stack_}, {2, 1, 1, N}},
      {"LowestPosition", MakeTool<GPZULowestPosition>(nullptr), {"in_rasters_or_constants=" + stack_}, {1, 3, 1, N}},
      {"Popularity", MakeTool<GPZUPopularity>(nullptr),
       {"in_popularity_raster_or_constant=1", "in_rasters=" + stack_}, {N, 5, 2, N}},
      {"Rank", MakeTool<GPZURank>(nullptr), {"in_rank_raster_or_constant=2", "in_rasters=" + stack_}, {2, 5, 2, N}},
      // Value r3 {2, 1, 2, 6} against r1 and r2.
      {"EqualToFrequency", MakeTool<GPZUEqualToFrequency>(nullptr),
       {"in_value_raster=" + r3, "in_rasters=" + r1 + ";" + r2}, {0, 0, 2, N}},
      {"GreaterThanFrequency", MakeTool<GPZUGreaterThanFrequency>(nullptr),
       {"in_value_raster=" + r3, "in_rasters=" + r1 + ";" + r2}, {1, 2, 0, N}},
      {"LessThanFrequency", MakeTool<GPZULessThanFrequency>(nullptr),
       {"in_value_raster=" + r3, "in_rasters=" + r1 + ";" + r2}, {1, 0, 0, N}},
  };
  // Taken by non-const reference because the output path, built from the case's name, is appended
  // to its arguments.
  for (Case& c : cases) {
    const std::string out = Path(std::string(c.what) + ".tif");
    c.args.push_back("out_raster=" + out);
    RunResult r = RunTool(c.tool.get(), c.args);
    ASSERT_EQ(r.exit, 0) << c.what << "\n" << r.out << r.err;
    ExpectCells(out, c.cells, c.what);
  }
  // The lists of these tools hold rasters only.
  auto highest = MakeTool<GPZUHighestPosition>(nullptr);
  RunResult r = RunTool(highest.get(), {"in_rasters_or_constants=" + r1 + ";3", "out_raster=" + Path("h.tif")});
  EXPECT_NE(r.exit, 0);
  // The constant has to be refused before an output is created.
  EXPECT_FALSE(fs::exists(Path("h.tif")));
}

// Checks both products of Combine: the cell numbers, and the attribute table that maps a number
// back to the input values it stands for.
TEST_F(LocalTools, CombineNumbersCombinationsAndWritesTheirTable) {
  auto tool = MakeTool<GPZUCombine>(nullptr);
  EXPECT_EQ(ParameterNames(tool.get()), (std::vector<std::string>{"in_rasters", "out_raster"}));
  const std::string out = Path("combined.tif");
  RunResult r = RunTool(tool.get(), {"in_rasters=" + Path("r1.tif") + ";" + Path("r3.tif"), "out_raster=" + out});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  // (1, 2), (5, 1), (2, 2), NoData: numbered in ascending order of the pairs.
  ExpectCells(out, {1, 3, 2, N}, "Combine");

  // The table is read back through GDAL from the file on disk, so this covers what was stored and
  // not just what the tool held in memory.
  GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  GDALRasterAttributeTableH rat = GDALGetDefaultRAT(GDALGetRasterBand(ds, 1));
  ASSERT_NE(rat, nullptr);
  ASSERT_EQ(GDALRATGetColumnCount(rat), 4);
  // After Value and Count comes one column per input, named after its file without the extension.
  const char* names[] = {"Value", "Count", "r1", "r3"};
  for (int c = 0; c < 4; ++c) EXPECT_STREQ(GDALRATGetNameOfCol(rat, c), names[c]);
  // Columns follow the names above: {3, 1, 5, 1} says that combination 3 occurs in one cell and
  // stands for r1 = 5 and r3 = 1. The counts add up to three, as the NoData cell belongs to no
  // combination.
  const int rows[3][4] = {{1, 1, 1, 2}, {2, 1, 2, 2}, {3, 1, 5, 1}};
  ASSERT_EQ(GDALRATGetRowCount(rat), 3);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(GDALRATGetValueAsInt(rat, i, c), rows[i][c]) << "row " << i << " col " << c;
  GDALClose(ds);

  // Combine takes rasters only.
  r = RunTool(tool.get(), {"in_rasters=" + Path("r1.tif") + ";2", "out_raster=" + Path("c2.tif")});
  EXPECT_NE(r.exit, 0);
}

// Looks at the call a tool makes to the operator and not at cells. The recorder is set up for the
// operator's class id, and its notes are compared with the method, code, flag, input count, output
// path and thread count expected.
TEST_F(LocalTools, ToolsHandTheOperatorTheirStatisticFlagAndThreadCount) {
  RecordOperator rec(CLSID_RasterLocalOp);
  const std::string list = Path("r1.tif") + ";" + Path("r2.tif");
  struct Case {
    ComPtr<IGPFunction> tool;
    std::vector<std::string> args;
    std::string method;
    // The code expected for the statistic; -1 marks the tools that have no statistic to pass.
    LONG statistic;
    // Compared for CellStatistics alone; the 0 in the other rows is a filler.
    VARIANT_BOOL ignore;
    int inputs;
    bool threads;
  } cases[] = {
      // No choices: MEAN (3) and DATA (true).
      {MakeTool<GPZUCellStatistics>(nullptr), {"in_rasters_or_constants=" + list + ";2"}, "CellStatistics", 3,
       VARIANT_TRUE, 3, true},
      {MakeTool<GPZUCellStatistics>(nullptr),
       {"in_rasters_or_constants=" + list, "statistics_type=STD", "ignore_nodata=NODATA"}, "CellStatistics", 8,
       VARIANT_FALSE, 2, true},
      {MakeTool<GPZUCellStatistics>(nullptr), {"in_rasters_or_constants=" + list, "statistics_type=VARIETY"},
       "CellStatistics", 10, VARIANT_TRUE, 2, true},
      {MakeTool<GPZURank>(nullptr), {"in_rank_raster_or_constant=1", "in_rasters=" + list}, "Rank", -1, 0, 2, true},
      {MakeTool<GPZUHighestPosition>(nullptr), {"in_rasters_or_constants=" + list}, "HighestPosition", -1, 0, 2, true},
      {MakeTool<GPZULessThanFrequency>(nullptr), {"in_value_raster=" + Path("r3.tif"), "in_rasters=" + list},
       "LessThanFrequency", -1, 0, 2, true},
      // Combine keeps the operator's own thread count.
      {MakeTool<GPZUCombine>(nullptr), {"in_rasters=" + list}, "Combine", -1, 0, 2, false},
  };
  int k = 0;
  for (Case& c : cases) {
    // Clears the notes of the previous case, so what is compared below comes from this run.
    rec.Reset();
    const std::string out = Path("o" + std::to_string(k++) + ".tif");
    c.args.push_back("out_raster=" + out);
    // Asks for three threads in each run, so a tool that does not pass the setting on shows up as
    // -1.
    c.args.push_back("--env=parallelProcessingFactor=3");
    RunResult r = RunTool(c.tool.get(), c.args);
    // No raster is computed while the recorder is in place, so the run is expected to fail; the
    // recorded call is the result that counts.
    EXPECT_NE(r.exit, 0);
    EXPECT_EQ(rec.call().method, c.method);
    EXPECT_EQ(rec.call().code, c.statistic) << c.method;
    if (c.method == "CellStatistics") {
      EXPECT_EQ(rec.call().flag, c.ignore) << c.statistic;
    }
    EXPECT_EQ(rec.call().inputs, c.inputs) << c.method;
    EXPECT_EQ(rec.call().output, out) << c.method;
    EXPECT_EQ(rec.call().threads, c.threads ? 3 : -1) << c.method;
  }
}

// Calls Execute directly, since the runner would supply a parameter array.
TEST_F(LocalTools, ExecuteRefusesAMissingParameterArray) {
  auto stats = MakeTool<GPZUCellStatistics>(nullptr);
  auto combine = MakeTool<GPZUCombine>(nullptr);
  auto rank = MakeTool<GPZURank>(nullptr);
  for (IGPFunction* t : {stats.get(), combine.get(), rank.get()})
    EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// Holds one environment object through several calls to show that settings reach the analysis
// environment it returns, and that errors about one call's inputs do not reappear in the next.
TEST_F(LocalTools, EnvironmentObjectValidatesEachCallsInputsAlone) {
  auto* object = new LocalFunctionRasterEnv(nullptr);
  ComPtr<ILocalFunctionRasterEnv> env;
  ASSERT_EQ(object->InternalQueryInterface(uuidof<ILocalFunctionRasterEnv>(), env.put_void()), S_OK);
  // Gives up the reference from creation. From here env keeps the object alive, and the raw
  // pointer is valid for as long as env is held.
  object->InternalRelease();
  ComPtr<IGPFunction> fn;
  ASSERT_EQ(env->QueryInterface(uuidof<IGPFunction>(), fn.put_void()), S_OK);
  EXPECT_EQ(ParameterNames(fn.get()),
            (std::vector<std::string>{"in_rasters_or_constants", "out_raster", "data_type", "cell_size", "extent"}));
  CLSID clsid{};
  EXPECT_EQ(object->GetCLSID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_LocalFunctionRasterEnv);

  auto manager = quor::host::MakeEnvironmentManager();
  std::wstring why;
  // Set before the calls below, which hand this manager in; the cell size read back further down
  // is this 5.
  ASSERT_TRUE(quor::host::SetEnvironmentText(manager.get(), L"cellSize", L"5", &why)) << quor::ToUtf8Lossy(why);
  auto sink = quor::host::MakeMessages();
  IRasterAnalysisEnvironment* out = nullptr;
  // The message sink and the result pointer are both required, and lacking either one is answered
  // with E_POINTER.
  EXPECT_EQ(env->GetAnalysisEnvironment(nullptr, manager.get(), nullptr, &out), E_POINTER);
  EXPECT_EQ(env->GetAnalysisEnvironment(nullptr, manager.get(), sink.get(), nullptr), E_POINTER);

  // Builds the input list as the method takes it: an array of raster layer values made from paths.
  // The values are made from text, so a path to a file that does not exist can be listed too.
  auto values = [&](const std::vector<std::string>& paths) {
    auto list = quor::host::MakeArray();
    auto type = quor::host::MakeDataType(quor::host::CLSID_GPRasterLayerType);
    for (const auto& p : paths) list->Add(quor::host::MakeValue(type.get(), quor::FromUtf8Lossy(p).c_str()).get());
    return list;
  };
  // Counts errors alone, so a warning that mentions the same file does not alter the result.
  auto errorsAbout = [&](IGPMessages* m, const std::string& what) {
    int n = 0;
    for (const auto& e : quor::host::ReadMessages(m))
      if (e.type == quorGPMessageTypeError && quor::ToUtf8Lossy(e.text).find(what) != std::string::npos) ++n;
    return n;
  };

  // An empty list validates the parameters as they are.
  ComPtr<IRasterAnalysisEnvironment> first;
  ASSERT_EQ(env->GetAnalysisEnvironment(values({}).get(), manager.get(), sink.get(), first.put()), S_OK);
  ASSERT_TRUE(first);
  // The caller receives the very object the environment holds, not a copy.
  EXPECT_EQ(first.get(), object->analysisEnvironment());
  LONG type = 0;
  double size = 0;
  first->GetCellSize(&type, &size);
  EXPECT_EQ(size, 5.0);

  // A missing raster is reported; a later call with good inputs no longer
  // carries it.
  auto bad = quor::host::MakeMessages();
  ComPtr<IRasterAnalysisEnvironment> second;
  env->GetAnalysisEnvironment(values({Path("missing.tif")}).get(), manager.get(), bad.get(), second.put());
  // Exactly one, so a missing input is neither passed over nor reported twice.
  EXPECT_EQ(errorsAbout(bad.get(), "missing.tif"), 1);
  auto good = quor::host::MakeMessages();
  ComPtr<IRasterAnalysisEnvironment> third;
  ASSERT_EQ(env->GetAnalysisEnvironment(values({Path("r1.tif"), Path("r2.tif")}).get(), manager.get(), good.get(),
                                        third.put()),
            S_OK);
  // This call has a message list of its own, so an error found here could come only from state
  // kept in the object.
  EXPECT_EQ(errorsAbout(good.get(), "missing.tif"), 0);
  EXPECT_EQ(third.get(), object->analysisEnvironment());

  // Execute runs nothing.
  auto params = quor::host::MakeArray();
  // S_FALSE is a success code, so callers that test with FAILED do not take the idle Execute for
  // an error.
  EXPECT_EQ(fn->Execute(params.get(), nullptr, manager.get(), sink.get()), S_FALSE);
}

}  // namespace
