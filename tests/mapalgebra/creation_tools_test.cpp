// The raster creation tools through the host's tool runner: the grid they
// write on, constant cells of both types, and seeded random and normal
// rasters that are the same on every run.
#include "GPZUFunctions/mapalgebra/CreationTools.h"
#include "tests/mapalgebra/math_tools_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace mathtest;

// The tests that run a tool start from Grid6x3 and append the arguments they are about, so their
// outputs share one grid of 18 cells and differ only in type and values.
class CreationTools : public ToolTest {
 protected:
  // Cell size 10 on 0 0 60 30: six columns, three rows.
  std::vector<std::string> Grid6x3(const std::string& out) const {
    // The extent reads left, bottom, right, top, so 60 / 10 gives the six columns and 30 / 10 the
    // three rows. The list is returned by value, and callers append to their own copy.
    return {"out_raster=" + out, "cell_size=10", "extent=0 0 60 30"};
  }
};

TEST_F(CreationTools, ConstantRasterOfEitherTypeOnTheGivenGrid) {
  auto tool = MakeTool<GPZUCreateConstantRaster>(nullptr);
  EXPECT_EQ(ParameterNames(tool.get()),
            (std::vector<std::string>{"out_raster", "constant_value", "data_type", "cell_size", "extent"}));
  // The same 7.25 is passed in each case. INTEGER drops the fraction and gives 7, while FLOAT
  // keeps 7.25, which a 32-bit float holds exactly, so the cells can be compared with ==.
  struct Case {
    const char* dataType;  // empty: the default, INTEGER
    GDALDataType type;
    double value;
  } cases[] = {{"", GDT_Int32, 7.0}, {"INTEGER", GDT_Int32, 7.0}, {"FLOAT", GDT_Float32, 7.25}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("c" + std::to_string(k++) + ".tif");
    auto args = Grid6x3(out);
    args.push_back("constant_value=7.25");
    // With an empty type the argument is left out altogether, which tests the tool's default and
    // not its handling of an empty string.
    if (*c.dataType) args.push_back(std::string("data_type=") + c.dataType);
    RunResult r = RunTool(tool.get(), args);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    Grid g = ReadGrid(out);
    EXPECT_EQ(g.type, c.type) << c.dataType;
    EXPECT_EQ(g.cols, 6);
    EXPECT_EQ(g.rows, 3);
    // In a GDAL geotransform, element 0 is the left edge, 1 the cell width and 3 the top edge. Row
    // 0 lies at the top, so the origin's y is 30, the extent's upper limit, and not 0.
    EXPECT_EQ(g.gt[0], 0.0);
    EXPECT_EQ(g.gt[1], 10.0);
    EXPECT_EQ(g.gt[3], 30.0);
    for (double v : g.cells) EXPECT_EQ(v, c.value) << c.dataType;
  }
}

TEST_F(CreationTools, SeededRandomAndNormalRastersRepeat) {
  auto random = MakeTool<GPZUCreateRandomRaster>(nullptr);
  auto normal = MakeTool<GPZUCreateNormalRaster>(nullptr);
  EXPECT_EQ(ParameterNames(random.get()), (std::vector<std::string>{"out_raster", "seed_value", "cell_size", "extent"}));
  EXPECT_EQ(ParameterNames(normal.get()), (std::vector<std::string>{"out_raster", "cell_size", "extent"}));

  // Runs a tool and reads its raster back. It uses EXPECT because ASSERT needs a function
  // returning void, so a failed run is noted and the read still happens. An empty seed omits the
  // argument, which the normal raster tool needs, having no such parameter.
  auto run = [&](IGPFunction* tool, const std::string& name, const std::string& seed) {
    auto args = Grid6x3(Path(name));
    if (!seed.empty()) args.push_back("seed_value=" + seed);
    RunResult r = RunTool(tool, args);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    return ReadGrid(Path(name));
  };
  Grid a = run(random.get(), "a.tif", "42");
  Grid b = run(random.get(), "b.tif", "42");
  Grid c = run(random.get(), "c.tif", "43");
  // A second tool object with the same seed must give the same cells, so the result may not depend
  // on what an earlier run left in the first object. The temporary tool lives until the whole call
  // has ended.
  Grid d = run(MakeTool<GPZUCreateRandomRaster>(nullptr).get(), "d.tif", "42");
  // Checked before the comparisons, because two empty cell lists would also compare equal.
  ASSERT_EQ(a.cells.size(), 18u);
  EXPECT_EQ(a.type, GDT_Float32);
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.cells, d.cells);
  EXPECT_NE(a.cells, c.cells);
  for (double v : a.cells) {
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
  // The seed's whole range runs, at both ends.
  EXPECT_EQ(run(random.get(), "hi.tif", "2147483647").cells.size(), 18u);
  EXPECT_EQ(run(random.get(), "lo.tif", "-2147483647").cells.size(), 18u);
  // Without a seed the raster still comes out, of the same grid.
  EXPECT_EQ(run(random.get(), "free.tif", "").cells.size(), 18u);

  Grid n1 = run(normal.get(), "n1.tif", "");
  ASSERT_EQ(n1.cells.size(), 18u);
  EXPECT_EQ(n1.type, GDT_Float32);
  // Normal values have no fixed bounds to test, so only validity is checked. all_of is true for an
  // empty list, hence the size assertion above.
  EXPECT_TRUE(std::all_of(n1.valid.begin(), n1.valid.end(), [](bool v) { return v; }));
}

TEST_F(CreationTools, SeedOutsideA32BitIntegerIsRefused) {
  auto random = MakeTool<GPZUCreateRandomRaster>(nullptr);
  // The accepted range is symmetric. 2147483648 is one past the upper end, and -2147483648 is
  // refused too although a signed 32-bit integer can hold it, so -2147483647 is the lowest seed
  // that runs.
  for (const char* seed : {"2147483648", "-2147483648", "1e12"}) {
    auto args = Grid6x3(Path("s.tif"));
    args.push_back(std::string("seed_value=") + seed);
    RunResult r = RunTool(random.get(), args);
    EXPECT_NE(r.exit, 0) << seed;
    EXPECT_FALSE(fs::exists(Path("s.tif"))) << seed;
  }
}

TEST_F(CreationTools, ToolsHandTheOperatorTheirValuesAndNoThreadCount) {
  RecordOperator rec(CLSID_RasterMakerOp);
  auto constant = MakeTool<GPZUCreateConstantRaster>(nullptr);
  auto random = MakeTool<GPZUCreateRandomRaster>(nullptr);
  auto normal = MakeTool<GPZUCreateNormalRaster>(nullptr);
  struct Case {
    IGPFunction* tool;
    std::vector<std::string> extra;
    std::string method;
    // kNoValue stands for calls that carry no seed at all. MakeRandom does carry one: VT_EMPTY
    // when the user gave none, and VT_R8 when given, even for a seed written as the whole number
    // 12.
    VARTYPE seed;
    VARIANT_BOOL integer;
  } cases[] = {
      {constant.get(), {"constant_value=3.5"}, "MakeConstant", kNoValue, VARIANT_TRUE},
      {constant.get(), {"constant_value=3.5", "data_type=FLOAT"}, "MakeConstant", kNoValue, VARIANT_FALSE},
      {random.get(), {}, "MakeRandom", VT_EMPTY, 0},
      {random.get(), {"seed_value=12"}, "MakeRandom", VT_R8, 0},
      {normal.get(), {}, "MakeNormal", kNoValue, 0},
  };
  for (const Case& c : cases) {
    rec.Reset();
    auto args = Grid6x3(Path("o.tif"));
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("--env=parallelProcessingFactor=2");
    RunTool(c.tool, args);
    EXPECT_EQ(rec.call().method, c.method);
    EXPECT_EQ(rec.call().output, Path("o.tif"));
    // The factor of 2 set above must not turn up in the call: -1 is expected for each of the three
    // methods, unlike the Con tool, which passes its thread count on.
    EXPECT_EQ(rec.call().threads, -1) << c.method;
    EXPECT_EQ(rec.call().valueType, c.seed) << c.method;
    // The flag and number are compared for constants only, so the 0 in the other cases is a
    // filler. With INTEGER the number still arrives as 3.5, which means the tool hands over the
    // fraction and leaves dropping it to the operator.
    if (c.method == "MakeConstant") {
      EXPECT_EQ(rec.call().flag, c.integer);
      EXPECT_EQ(rec.call().number, 3.5);
    }
  }
}

TEST_F(CreationTools, ExecuteRefusesAMissingParameterArray) {
  auto constant = MakeTool<GPZUCreateConstantRaster>(nullptr);
  auto normal = MakeTool<GPZUCreateNormalRaster>(nullptr);
  auto random = MakeTool<GPZUCreateRandomRaster>(nullptr);
  for (IGPFunction* t : {constant.get(), normal.get(), random.get()})
    EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

}  // namespace
