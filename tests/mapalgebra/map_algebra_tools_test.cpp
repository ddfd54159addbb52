// The two map algebra tools driven as `gpzu run` drives them: values from
// text, validation, then Execute, with rasters made here.
#include "platform/host/data/drivers.h"
#include "tests/support/module_strings.h"
#include "GPZUFunctions/mapalgebra/MapAlgebraTools.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/gp/expression_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/runner.h"
#include "platform/host/gp/table_description.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"
#include "platform/host/data/object.h"
#include "platform/host/data/raster.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/win/module.h"

#include <gdal.h>
#include <ogr_api.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_grid.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using gpzu::test::MakeTool;
using gpzu::test::RunResult;
using gpzu::test::RunTool;
using gpzu::test::Slurp;

constexpr double kNoData = -9999.0;
using Cells = std::vector<std::optional<double>>;  // none: NoData
// Short enough to keep the expected cell lists below readable as small grids.
constexpr std::nullopt_t ND = std::nullopt;

// A 3 x 2 raster (row by row) with NoData -9999.
void WriteRaster(const std::string& path, const Cells& cells, GDALDataType type) {
  // The grid spans x 500000 to 500030 and y 3999980 to 4000000 in cells of 10. The polygons,
  // points and extents used further down are chosen to fit these numbers.
  ASSERT_TRUE(gpzu::test::WriteGrid(path, 3, 2, type, cells, {{500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0}, kNoData}));
}

Cells ReadRaster(const std::string& path) { return gpzu::test::ReadCells(path); }

// Turns cells into one line of text, so a failed comparison prints both grids whole. 17
// significant digits keep unequal doubles from printing alike, and NoData becomes ND, which no
// number prints as.
std::string Show(const Cells& cells) {
  std::string s;
  for (auto& c : cells) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", c ? *c : 0.0);
    s += (s.empty() ? "" : " ") + (c ? std::string(buf) : std::string("ND"));
  }
  return s;
}

// The single-output tool as MakeTool makes it; *tool is the object, alive
// while the interface is held.
ComPtr<IGPFunction> MakeSingleOutput(GPZUSingleOutputMapAlgebra** tool) {
  *tool = new GPZUSingleOutputMapAlgebra(nullptr);
  // The query takes a reference of its own and the release then drops the one from creation,
  // leaving the returned pointer as the owner. Tests read outputBand through *tool, so they must
  // hold fn until they are done.
  ComPtr<IGPFunction> fn;
  (*tool)->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  (*tool)->InternalRelease();
  return fn;
}

// What validation alone answered, and what it said (errors first).
struct Validation {
  // Starts as false, so a Validate that stops early on a refused value does not read as a pass.
  bool valid = false;
  std::string said;
};

// The tool's values set as the runner sets them, then validated without a
// run; a value refused is fatal (call it under ASSERT_NO_FATAL_FAILURE).
void Validate(IGPFunction* fn, const std::string& expression, const std::string& outRaster, const std::string& inData,
              Validation* v) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  {
    // Lives in an inner block, so the runner is gone before its two streams are read and closed.
    quor::host::ToolRunner runner(fn, out, err);
    runner.set_terminal(false);
    auto params = runner.Parameters();
    ASSERT_TRUE(params);
    std::wstring error;
    // The values go in by parameter name, and the reason for a refusal comes back in error.
    ASSERT_TRUE(runner.SetValue(params.get(), L"expression_string", quor::FromUtf8Lossy(expression), &error))
        << quor::ToUtf8Lossy(error);
    ASSERT_TRUE(runner.SetValue(params.get(), L"out_raster", quor::FromUtf8Lossy(outRaster), &error))
        << quor::ToUtf8Lossy(error);
    ASSERT_TRUE(runner.SetValue(params.get(), L"in_data", quor::FromUtf8Lossy(inData), &error))
        << quor::ToUtf8Lossy(error);
    // The verdict is kept apart from the messages, since validation can pass and still give a
    // warning.
    v->valid = runner.Validate(params.get(), nullptr);
  }
  v->said = Slurp(err) + Slurp(out);
  std::fclose(out);
  std::fclose(err);
}

class MapAlgebraTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // One integer and one floating point raster, so expressions can be checked for the cell type
    // they yield as well as for values.
    WriteRaster(Path("a.tif"), kA, GDT_Int32);
    WriteRaster(Path("b.tif"), kB, GDT_Float32);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // NoData lies in the fifth cell here and in the sixth cell of kB, so combining the two rasters
  // has to lose both cells.
  const Cells kA = {1, 2, 3, 4, ND, 6};
  const Cells kB = {0.5, 0.25, 2, -1, 8, ND};
  // A member, so each test starts with a folder of its own and leftovers of one test cannot
  // satisfy another.
  gpzu::test::ScratchFolder scratch_{"map-algebra-tools"};
  fs::path dir_;
};

// ---------------------------------------------------------------- the value

TEST(MapAlgebraExpressionValue, KeepsTheTextAsGivenAndAnswersTheExpressionInterfaces) {
  // Follows one value from creation through the interfaces it answers, comparing the text at each
  // step with what was put in.
  ComPtr<IGPDataType> type;
  ASSERT_EQ(BsCreateInstance(quor::host::CLSID_GPMapAlgebraExpressionType, nullptr, CLSCTX_INPROC_SERVER,
                             uuidof<IGPDataType>(), type.put_void()),
            S_OK);
  ComPtr<IUnknown> kind;
  EXPECT_EQ(type->QueryInterface(quor::MakeGuid("{C0F654C1-5C4A-4AAD-B82F-37C94694BEF7}"), kind.put_void()), S_OK);

  // The samples cover leading and trailing blanks, a bracketed name with a space in it, an
  // unfinished expression and a letter outside ASCII. That L"a +" passes shows that the value
  // stores text without parsing it; syntax is the tool's concern.
  for (const wchar_t* text : {L"con(a > 2, a * 1.5, 0)", L"  [my dem.tif] + 1 ", L"a +", L"\u00f1ame / 2"}) {
    SCOPED_TRACE(quor::ToUtf8Lossy(text));
    ComPtr<IGPValue> v;
    ASSERT_EQ(type->CreateValue(BString(text), v.put()), S_OK);
    // Starts at the opposite of the expected answer, so a call that leaves it untouched fails the
    // check.
    VARIANT_BOOL empty = VARIANT_TRUE;
    v->IsEmpty(&empty);
    EXPECT_EQ(empty, VARIANT_FALSE);
    BString asText, expression, rewritten;
    v->GetAsText(asText.put());
    EXPECT_EQ(std::wstring(asText.c_str()), text);
    ComPtr<IGPExpressionValue> e;
    ASSERT_EQ(v->QueryInterface(uuidof<IGPExpressionValue>(), e.put_void()), S_OK);
    e->get_ExpressionText(expression.put());
    EXPECT_EQ(std::wstring(expression.c_str()), text);
    ComPtr<IGPExpressionRewrite> r;
    ASSERT_EQ(v->QueryInterface(uuidof<IGPExpressionRewrite>(), r.put_void()), S_OK);
    // For a plain expression the rewrite hands back the text unchanged.
    r->Rewrite(BString(text), rewritten.put());
    EXPECT_EQ(std::wstring(rewritten.c_str()), text);
    ComPtr<IGPMessage> m;
    EXPECT_EQ(type->ValidateValue(v.get(), m.put()), S_OK);
    // A copy keeps the text and its type.
    ComPtr<IClone> c, copy;
    ASSERT_EQ(v->QueryInterface(uuidof<IClone>(), c.put_void()), S_OK);
    ASSERT_EQ(c->Clone(copy.put()), S_OK);
    // Read through the copy's own value interface, so the clone must be a full value and not just
    // carry the text.
    EXPECT_EQ(quor::host::ValueText(copy.As<IGPValue>().get()).str(), text);
  }

  ComPtr<IGPValue> blank;
  ASSERT_EQ(type->CreateValue(BString(L""), blank.put()), S_OK);
  // Again preset to the opposite of what is expected.
  VARIANT_BOOL empty = VARIANT_FALSE;
  blank->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  // A plain text value is no expression.
  ComPtr<IGPMessage> m;
  // Type validation goes by the kind of value: the same text that would make a valid expression is
  // refused when it arrives as a string value. The refusal is S_FALSE, which FAILED does not
  // catch.
  EXPECT_EQ(type->ValidateValue(quor::host::MakeStringValue(L"a + 1").get(), m.put()), S_FALSE);
}

// ---------------------------------------------------------------- identity

TEST(MapAlgebraToolIdentity, ClassNamesAndClassIds) {
  // No smart pointer takes these two objects over, so the InternalRelease calls at the end of the
  // test free them.
  GPZUSingleOutputMapAlgebra* single = new GPZUSingleOutputMapAlgebra(nullptr);
  GPZUMultiOutputMapAlgebra* multi = new GPZUMultiOutputMapAlgebra(nullptr);
  EXPECT_STREQ(single->GetClassName(), L"GPZUSingleOutputMapAlgebra");
  EXPECT_STREQ(multi->GetClassName(), L"GPZUMultiOutputMapAlgebra");
  CLSID c{};
  ASSERT_EQ(single->GetCLSID(&c), S_OK);
  // Class ids are how hosts find the tools, so they are compared with literal values and not with
  // the constants the tools themselves use.
  EXPECT_EQ(c, quor::MakeGuid("{1F316D1B-61C3-4E1B-9D2D-53C8A1B3282C}"));
  ASSERT_EQ(multi->GetCLSID(&c), S_OK);
  EXPECT_EQ(c, quor::MakeGuid("{B027071C-EC72-4D73-9F70-15928FDF28C9}"));
  EXPECT_EQ(single->GetCLSID(nullptr), E_POINTER);
  EXPECT_EQ(multi->GetCLSID(nullptr), E_POINTER);
  single->InternalRelease();
  multi->InternalRelease();
}

// ---------------------------------------------------------------- single output

TEST_F(MapAlgebraTools, SingleOutputWritesTheExpressionsCells) {
  // Inputs are named by file name without extension, as found in in_data. In a + b the first cell
  // is 1 + 0.5 = 1.5, and the last two are NoData because one input or the other lacks them. CON
  // tests each cell on its own: 2 is not above 2 and gives 0, while 3 passes through.
  struct Case {
    const char* expression;
    Cells expected;
  } cases[] = {
      {"a * 2 + 1", {3, 5, 7, 9, ND, 13}},
      {"a + b", {1.5, 2.25, 5, 3, ND, ND}},
      {"CON(a > 2, a, 0)", {0, 0, 3, 4, ND, 6}},
      {"A / 2", {0, 1, 1, 2, ND, 3}},  // integer division truncates; names match without regard to case
      {"float(a) / 2", {0.5, 1, 1.5, 2, ND, 3}},
      {"-a", {-1, -2, -3, -4, ND, -6}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Adds the expression to the message of a failure inside the loop, where the line number alone
    // would not tell the cases apart.
    SCOPED_TRACE(c.expression);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({std::string("expression_string=") + c.expression,
                                                       "out_raster=" + out,
                                                       "in_data=" + Path("a.tif") + ";" + Path("b.tif")});
    // Fatal, since there may be no output to read after a failed run.
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), Show(c.expected));
  }
  // The inputs are read, never written.
  EXPECT_EQ(Show(ReadRaster(Path("a.tif"))), Show(kA));
}

// No in_data is given here, so the bracketed name can be found through the workspace setting
// alone.
TEST_F(MapAlgebraTools, SingleOutputFindsNamesInTheWorkspace) {
  const std::string out = Path("ws.tif");
  RunResult r = RunTool<GPZUSingleOutputMapAlgebra>(
      {"expression_string=[a.tif] - 1", "out_raster=" + out, "--env", "workspace=" + dir_.string()});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(out)), Show({0, 1, 2, 3, ND, 5}));
}

TEST_F(MapAlgebraTools, SingleOutputRefusesAFaultyExpressionAtValidation) {
  // Positions count from 0: in a + + b the second plus is character 4. In these cases the excerpt
  // after "near" runs for five characters or to the end of the text, so a + (b * 2 + c quotes the
  // bracket, b, a blank, the star and a blank. An unclosed bracket is reported where it opens, not
  // where the text ends.
  struct Case {
    const char* expression;
    const char* code;
    const char* text;  // the message, in full where it quotes the expression
  } cases[] = {
      {"a +", "ERROR 10393", "syntax error at the end (position 2) of the expression a +."},
      {"a + + b", "ERROR 10394", "syntax error at position 4 (near + b) of the expression a + + b."},
      {"ABS(a) b", "ERROR 10394", "at position 3 (near (a) b) of the expression ABS(a) b."},
      {"(a", "ERROR 10394", "at position 0 (near (a) of the expression (a."},
      {"a + (b * 2 + c", "ERROR 10394", "at position 4 (near (b * ) of the expression a + (b * 2 + c."},
      {"[a]x + b", "ERROR 10395", "between positions 0 and 3 ([a]x) of the expression [a]x + b."},
      {"NOSUCHFUNCTION(a)", "ERROR 10392", "unknown function NOSUCHFUNCTION."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string out = Path("bad" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({std::string("expression_string=") + c.expression,
                                                       "out_raster=" + out,
                                                       "in_data=" + Path("a.tif") + ";" + Path("b.tif")});
    // The exit code tells a failed tool from a good run; the code and text below then pin the
    // reason.
    EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
    EXPECT_TRUE(r.Says(c.code)) << r.out << r.err;
    EXPECT_TRUE(r.Says(c.text)) << r.out << r.err;
    // A refused expression must not leave an output behind, not even an empty one.
    EXPECT_FALSE(fs::exists(out));
  }
  // Validation alone refuses it, before anything runs.
  auto tool = MakeTool<GPZUSingleOutputMapAlgebra>();
  Validation v;
  // The wrapper is needed because a fatal check inside a helper ends the helper and not the test
  // that called it.
  ASSERT_NO_FATAL_FAILURE(Validate(tool.get(), "a + + b", Path("never.tif"), Path("a.tif"), &v));
  EXPECT_FALSE(v.valid);
  EXPECT_NE(v.said.find("ERROR 10394"), std::string::npos) << v.said;
  EXPECT_FALSE(fs::exists(Path("never.tif")));
}

TEST_F(MapAlgebraTools, SingleOutputOverACopyOfTheSharedDem) {
  const fs::path shared = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  if (!fs::exists(shared)) GTEST_SKIP() << "no DEM at " << shared;
  // Copied under a short name, which is then the name the expression uses.
  fs::copy_file(shared, dir_ / "dem.tif");
  const std::string out = Path("dem_out.tif");
  RunResult r = RunTool<GPZUSingleOutputMapAlgebra>(
      {"expression_string=con(dem > 350, dem - 350, 0)", "out_raster=" + out, "in_data=" + Path("dem.tif")});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  const Cells in = ReadRaster(Path("dem.tif"));
  const Cells got = ReadRaster(out);
  ASSERT_EQ(got.size(), in.size());
  size_t checked = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    // NoData has to survive the condition: the cell must not fall into the 0 branch because its
    // test has no answer.
    if (!in[i]) {
      EXPECT_FALSE(got[i]) << i;
      continue;
    }
    ASSERT_TRUE(got[i]) << i;
    const double expected = *in[i] > 350 ? *in[i] - 350 : 0;
    // A 16-bit integer DEM gives whole numbers: exact.
    EXPECT_EQ(*got[i], expected) << i;
    ++checked;
  }
  // Fails if the DEM holds nothing but NoData, in which case the loop would have compared no
  // value.
  EXPECT_GT(checked, 0u);
}

// Two squares over the left and the right column of the 3 x 2 test rasters;
// the middle column lies outside both.
void WriteColumnPolygons(const std::string& path) {
  GDALAllRegister();
  // The driver is looked up by extension through the host, so the test writes the file with the
  // driver the host would use.
  GDALDriverH drv = quor::data::VectorDriverFor("shp");
  GDALDatasetH ds = GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "zones", nullptr, wkbPolygon, nullptr);
  ASSERT_NE(layer, nullptr);
  for (const char* wkt :
       {"POLYGON ((500000 4000000, 500010 4000000, 500010 3999980, 500000 3999980, 500000 4000000))",
        "POLYGON ((500020 4000000, 500030 4000000, 500030 3999980, 500020 3999980, 500020 4000000))"}) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH g = nullptr;
    // OGR moves the pointer along as it parses, so it gets a local one and the loop variable stays
    // put.
    char* text = const_cast<char*>(wkt);
    ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &g), OGRERR_NONE);
    // Hands the geometry over to the feature, which frees it when destroyed; freeing g here as
    // well would release it twice.
    OGR_F_SetGeometryDirectly(f, g);
    ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  // Closing writes out what is still buffered, so the file is complete before a tool opens it.
  GDALClose(ds);
}

// Polygons turn into cells that hold their object ids, 0 for the left column and 1 for the right,
// on the grid of a.tif. The term a * 0 changes no value but brings that grid in, along with its
// NoData.
TEST_F(MapAlgebraTools, SingleOutputReadsFeaturesAsTheirObjectIdsOnTheAnalysisGrid) {
  WriteColumnPolygons(Path("zones.shp"));
  // The burnt features are temporaries of the run: they go when it ends.
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  // Points temporary files at a folder of this test, where anything left behind can be seen. It
  // has to stand before the runs it is meant to catch.
  gpzu::test::ScopedTmpDir tmpdir(temp);
  struct Case {
    std::string expression;
    // In the second case con gives 10, 0 and 11 across a row, and adding [zones] * 0 then turns
    // the middle cell to NoData, because the polygons do not cover it.
    Cells expected;
  } cases[] = {
      {"zones.shp + a * 0", {0, ND, 1, 0, ND, 1}},
      // Named twice, burnt once; in the in-data list by its name.
      {"con(isnull(zones), 0, zones + 10) + [zones] * 0 + a * 0", {10, ND, 11, 10, ND, 11}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string out = Path("f" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({"expression_string=" + c.expression, "out_raster=" + out,
                                                       "in_data=" + Path("a.tif") + ";" + Path("zones.shp")});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), Show(c.expected));
    // The text after << is evaluated on failure alone, when the folder has an entry, so taking the
    // first one is valid there.
    EXPECT_TRUE(fs::is_empty(temp)) << fs::begin(fs::directory_iterator(temp))->path();
  }
  // The features themselves are read, never written.
  EXPECT_TRUE(fs::exists(Path("zones.shp")));
}

// Two stages are checked: what validation predicts about the output band before a run, and what
// the run records about the raster it really made.
TEST_F(MapAlgebraTools, SingleOutputDescribesItsOutputBandFromTheExpression) {
  struct Case {
    const char* expression;
    const char* output;
    bool described;
    VARIANT_BOOL integer;
    // False for COMBINE although its output is described, so the two flags have to be looked at
    // separately.
    bool hasBand;
  } cases[] = {
      {"a * 2", "o1.tif", true, VARIANT_TRUE, true},
      {"a + b", "o2.tif", true, VARIANT_FALSE, true},
      {"COMBINE(a, a)", "o3.tif", true, VARIANT_TRUE, false},
      // A folder that is not there: a warning and no description.
      {"a * 2", "nofolder/o4.tif", false, VARIANT_TRUE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    GPZUSingleOutputMapAlgebra* tool = nullptr;
    const ComPtr<IGPFunction> fn = MakeSingleOutput(&tool);
    Validation v;
    // Validation alone fills in the description, so no raster is written for these cases.
    ASSERT_NO_FATAL_FAILURE(Validate(fn.get(), c.expression, Path(c.output), Path("a.tif") + ";" + Path("b.tif"), &v));
    EXPECT_TRUE(v.valid);
    const std::string& said = v.said;
    const MapAlgebraOutputBand& band = tool->outputBand();
    EXPECT_EQ(band.described, c.described);
    // Compares two truths: the warning must be there when the band is not described, and must be
    // absent when it is.
    EXPECT_EQ(said.find("WARNING 373") != std::string::npos, !c.described) << said;
    // The remaining fields mean something only once a description exists.
    if (!c.described) continue;
    EXPECT_EQ(band.integer, c.integer);
    EXPECT_EQ(band.bandSetting, c.integer ? 1 : 99);
    EXPECT_EQ(band.hasBand, c.hasBand);
  }
  // A run hands the result's own cell type to the output band.
  for (const auto& [expression, integer] :
       {std::pair{"a * 2", VARIANT_TRUE}, std::pair{"float(a) / 2", VARIANT_FALSE}}) {
    SCOPED_TRACE(expression);
    GPZUSingleOutputMapAlgebra* tool = nullptr;
    const ComPtr<IGPFunction> fn = MakeSingleOutput(&tool);
    const int exit = RunTool(fn.get(), {std::string("expression_string=") + expression,
                                        "out_raster=" + Path("run.tif"), "in_data=" + Path("a.tif")})
                         .exit;
    ASSERT_EQ(exit, quor::host::ToolRunner::kOk);
    EXPECT_TRUE(tool->outputBand().connected);
    // Taken from the result raster, where the fields checked above came from the expression.
    EXPECT_EQ(tool->outputBand().resultInteger, integer);
    // The cell type of the raster written, whatever the engine chose.
    GDALDatasetH written = GDALOpen(Path("run.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(written, nullptr);
    const GDALDataType gdalType = GDALGetRasterDataType(GDALGetRasterBand(written, 1));
    GDALClose(written);
    // The expectation is derived from the file just written, so the test does not prescribe which
    // integer or floating type is used. A type outside these three gives PT_UNKNOWN.
    const rstPixelType expected = gdalType == GDT_Int32     ? PT_LONG
                                  : gdalType == GDT_Float32 ? PT_FLOAT
                                  : gdalType == GDT_Float64 ? PT_DOUBLE
                                                            : PT_UNKNOWN;
    EXPECT_EQ(tool->outputBand().resultPixelType, expected);
    // Both expressions write to the same path, so the first output has to go before the second
    // run.
    fs::remove(Path("run.tif"));
  }
}

TEST_F(MapAlgebraTools, SingleOutputLeavesTheExpressionAloneWhenAParameterFails) {
  // An output in a format no driver writes fails its check; the faulty
  // expression is then never parsed, so no syntax error is reported.
  RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({"expression_string=a + + b", "out_raster="});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
  EXPECT_FALSE(r.Says("10394")) << r.out << r.err;
}

// An engine that knows two functions reading features besides the real
// engine's, keeps the statement it is given (and whether the files it names
// are there then) and answers the input a.tif as its result.
class FeatureEngine final : public quor::data::ComObject<IMapAlgebraOp, IMapAlgebraUsage> {
 public:
  // Belongs to the test and not to the engine, because the engine is created and released within
  // the run while the notes are read after it.
  struct Seen {
    std::wstring statement;
    std::vector<std::pair<std::string, bool>> files;  // quoted paths, and whether each existed
  };
  FeatureEngine(std::string result, Seen* seen, bool refuse)
      : result_(std::move(result)), seen_(seen), refuse_(refuse) {
    // The real engine backs this one up: interfaces not implemented here are answered by it
    // through QueryOther.
    quor::mapalgebra::CreateMapAlgebraOp(nullptr, uuidof<IUnknown>(), real_.put_void());
  }
  // Keeps the text and takes the quoted stretches out of it as paths: for "x.tif" + "y.shp" it
  // records two entries. Existence has to be noted now, because copies made for a run are deleted
  // by the time the test looks.
  HRESULT Statement(BSTR text) override {
    seen_->statement = text;
    for (size_t at = seen_->statement.find(L'"'); at != std::wstring::npos;) {
      const size_t close = seen_->statement.find(L'"', at + 1);
      // A quote without a partner ends the scan; what follows it is not taken for a path.
      if (close == std::wstring::npos) break;
      const std::string path = quor::ToUtf8Lossy(seen_->statement.substr(at + 1, close - at - 1));
      seen_->files.push_back({path, fs::exists(path)});
      // The search resumes after the closing quote; starting at it would take the text between two
      // paths for a path.
      at = seen_->statement.find(L'"', close + 1);
    }
    // The refusal comes after the notes are taken, so a refused statement can still be inspected.
    return refuse_ ? E_FAIL : S_OK;
  }
  HRESULT Run() override { return S_OK; }
  HRESULT Result(BSTR, IUnknown** result) override {
    *result = nullptr;
    if (result_.empty()) return S_FALSE;  // nothing bound
    ComPtr<IRasterDataset> ds;
    HRESULT hr = quor::data::OpenRasterDataset(result_, false, ds.put());
    // Detach passes the reference on to the caller, who has to release it.
    if (SUCCEEDED(hr)) *result = ds.Detach();
    return hr;
  }
  HRESULT Forget(BSTR) override { return S_OK; }
  // Gives usages of its own for four functions and leaves the rest to the real engine. The usage
  // text tells the preprocessor the roles of the arguments: <in_point_vector> asks for points,
  // <lookup_item> for a field. Names are upper-cased first, so SelectPoint and SELECTPOINT are one
  // function.
  HRESULT Usage(BSTR name, LONG, LONG, BSTR* text) override {
    String upper(name);
    upper.MakeUpper();
    const std::wstring n = upper.c_str();
    std::wstring usage;
    if (n == L"SELECTPOINT")
      usage = L"(*) SELECTPOINT(<in_grid>, {distance}, <x_or_point_features>)";
    else if (n == L"POINTCOUNT")
      usage = L"(I) POINTCOUNT(<in_point_vector>)";
    else if (n == L"LOOKUP")
      usage = L"(*) LOOKUP(<in_grid>, <lookup_item>)";
    else if (n == L"COSTPATH")
      usage = L"(I) COSTPATH(<in_source_grid>, <cost_grid>, <backlink_grid>)";
    else if (!quor::mapalgebra::FunctionUsage(n, &usage))
      return E_FAIL;
    *text = SysAllocString(usage.c_str());
    return S_OK;
  }

 protected:
  // Everything else (the environment the tool prepares) is the real engine's.
  HRESULT QueryOther(REFIID riid, void** ppv) override { return real_->QueryInterface(riid, ppv); }

 private:
  std::string result_;
  // Borrowed, so the Seen object must outlive the engine; the tests declare it before the
  // override.
  Seen* seen_;
  bool refuse_;
  ComPtr<IUnknown> real_;
};

// The creator of a FeatureEngine, for a class override of the engine.
quor::HostClassCreator FeatureEngineCreator(std::string result, FeatureEngine::Seen* seen, bool refuse) {
  // The path is captured by value, since the creator outlives this call and may be asked for more
  // than one engine.
  return [result = std::move(result), seen, refuse](IUnknown*, REFIID riid, void** ppv) {
    auto* e = new FeatureEngine(result, seen, refuse);
    // Holding a reference across the query lets Release tidy up in both outcomes: after a success
    // the caller's reference remains, after a failure the object goes.
    e->AddRef();
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
  };
}

void WritePoints(const std::string& path) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "pts", nullptr, wkbPoint, nullptr);
  // One integer and one real field, so a lookup can be checked for taking its type from the field
  // it names.
  for (auto [name, type] : {std::pair{"COUNT", OFTInteger}, std::pair{"RATE", OFTReal}}) {
    OGRFieldDefnH field = OGR_Fld_Create(name, type);
    ASSERT_EQ(OGR_L_CreateField(layer, field, TRUE), OGRERR_NONE);
    // The layer keeps its own copy of the definition, so this one is freed once the field exists.
    OGR_Fld_Destroy(field);
  }
  // The points fall into the left and right cells of the top row: 500005 lies in column 0, 500025
  // in column 2, and 3999995 in row 0.
  for (double x : {500005.0, 500025.0}) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(f, 0, 3);
    OGR_F_SetFieldDouble(f, 1, 0.5);
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, x, 3999995.0);
    // The feature owns the geometry from here and frees it in OGR_F_Destroy.
    OGR_F_SetGeometryDirectly(f, g);
    ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
}

// Whether a function gets a copy of the features or the file itself shows in the paths the engine
// was handed, so the checks read the recorded statement and not the output cells.
TEST_F(MapAlgebraTools, SingleOutputHandsFeaturesToTheFunctionsThatReadThem) {
  WritePoints(Path("pts.shp"));
  WriteColumnPolygons(Path("zones.shp"));
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  gpzu::test::ScopedTmpDir tmpdir(temp);
  struct Case {
    std::string expression;
    bool refuse;      // the engine refuses the statement
    bool ok;          // the run succeeds
    bool copied;      // the statement names a copy made for the run
    bool namesInput;  // the statement names pts.shp itself
  } cases[] = {
      // SelectPoint reads a copy in the workspace folder, made for the run.
      {"SelectPoint(a, 10, pts)", false, true, true, false},
      // A refused statement still sees its copy deleted.
      {"SelectPoint(a, 10, pts)", true, false, true, false},
      // A point role reads the points where they are.
      {"POINTCOUNT(pts)", false, true, false, true},
      // Polygons, or a raster, where points are wanted.
      {"POINTCOUNT(zones)", false, false, false, false},
      {"SelectPoint(a, 10, b)", false, false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression + (c.refuse ? " (refused)" : ""));
    FeatureEngine::Seen seen;
    // Created inside the loop, so it is undone after each case and the next one gets an engine
    // with its own notes and its own answer to the statement.
    quor::ScopedClassOverride engine(CLSID_MapAlgebraOp, FeatureEngineCreator(Path("a.tif"), &seen, c.refuse));
    const std::string out = Path("sel" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>(
        {"expression_string=" + c.expression, "out_raster=" + out,
         "in_data=" + Path("a.tif") + ";" + Path("b.tif") + ";" + Path("pts.shp") + ";" + Path("zones.shp")});
    // Comparing two booleans lets one line cover the runs that must succeed and those that must
    // fail.
    EXPECT_EQ(r.exit == quor::host::ToolRunner::kOk, c.ok) << r.out << r.err;
    bool copied = false, namesInput = false;
    for (const auto& [file, existed] : seen.files) {
      // Recognises a copy made for the run by its name, which starts with cov and ends in .shp;
      // rfind with position 0 is a prefix test. The copy must exist when the statement arrives and
      // lie in the temporary folder.
      if (fs::path(file).filename().string().rfind("cov", 0) == 0 && fs::path(file).extension() == ".shp") {
        copied = true;
        EXPECT_TRUE(existed) << file;
        EXPECT_EQ(fs::path(file).parent_path(), temp) << file;
      }
      if (file == Path("pts.shp")) namesInput = true;
    }
    // Checked in both directions, so a copy made where none is needed fails as well.
    EXPECT_EQ(copied, c.copied) << quor::ToUtf8Lossy(seen.statement);
    EXPECT_EQ(namesInput, c.namesInput) << quor::ToUtf8Lossy(seen.statement);
    // Nothing made for the run stays behind.
    EXPECT_TRUE(fs::is_empty(temp)) << fs::begin(fs::directory_iterator(temp))->path();
  }
  // The cleanup must take the copies and leave the source.
  EXPECT_TRUE(fs::exists(Path("pts.shp")));
}

// An empty result path makes the engine accept the statement and run it, then answer S_FALSE with
// no object. As that is a success code, the tool has to look at the result itself to notice that
// there is none.
TEST_F(MapAlgebraTools, SingleOutputFailsWhenTheEngineBindsNoResult) {
  FeatureEngine::Seen seen;
  quor::ScopedClassOverride engine(CLSID_MapAlgebraOp, FeatureEngineCreator("", &seen, false));
  GPZUSingleOutputMapAlgebra* tool = nullptr;
  const ComPtr<IGPFunction> fn = MakeSingleOutput(&tool);
  const int exit =
      RunTool(fn.get(), {"expression_string=a * 2", "out_raster=" + Path("unbound.tif"), "in_data=" + Path("a.tif")})
          .exit;
  // The statement names the output oouutt whatever the out_raster path is, and has the quoted path
  // in place of a. The comparison below includes the blanks around the path, so a change in how
  // names are replaced shows up here.
  EXPECT_EQ(exit, quor::host::ToolRunner::kToolFailed);
  // The statement reached the engine, with the input's path in place.
  EXPECT_EQ(seen.statement, L"[oouutt] =   \"" + quor::FromUtf8Lossy(Path("a.tif")) + L"\"  * 2");
  // No result means no cell type to hand on, so the band must not count as connected.
  EXPECT_FALSE(tool->outputBand().connected);
  EXPECT_FALSE(fs::exists(Path("unbound.tif")));
}

// COUNT is an integer field and gives an integer band with a value table, while RATE is real and
// gives a floating point band without one. Nothing is run; the types come out of validation.
TEST_F(MapAlgebraTools, SingleOutputTypesALookupByItsFieldWhileValuesAreUpdated) {
  WritePoints(Path("pts.shp"));
  FeatureEngine::Seen seen;
  quor::ScopedClassOverride engine(CLSID_MapAlgebraOp, FeatureEngineCreator(Path("a.tif"), &seen, false));
  struct Case {
    const char* expression;
    bool valid;
    VARIANT_BOOL integer;
    const char* said;    // a message the validation gives; empty: none
    // Joined with commas in table order, so a missing, extra or misplaced field fails the
    // comparison.
    const char* fields;  // the value table's fields; empty: no table
  } cases[] = {
      {"Lookup(pts, COUNT)", true, VARIANT_TRUE, "", "Value,Count"},
      {"Lookup(pts, RATE)", true, VARIANT_FALSE, "", ""},
      // A field the table lacks is reported; the expression still parses.
      {"Lookup(pts, NOPE)", false, VARIANT_TRUE,
       "ERROR 10396: parameter expression_string: Field NOPE is not in pts.shp.", "Value,Count"},
      // The root call's own fields follow the value and count fields.
      {"CostPath(a, a, a)", true, VARIANT_TRUE, "", "Value,Count,PathCost,StartRow,StartCol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    GPZUSingleOutputMapAlgebra* tool = nullptr;
    const ComPtr<IGPFunction> fn = MakeSingleOutput(&tool);
    Validation v;
    ASSERT_NO_FATAL_FAILURE(Validate(fn.get(), c.expression, Path("l.tif"), Path("pts.shp") + ";" + Path("a.tif"), &v));
    const bool valid = v.valid;
    const std::string& said = v.said;
    EXPECT_EQ(valid, c.valid) << said;
    // Cases without an expected message skip this check; searching for an empty string would
    // succeed on whatever was said.
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // Holds for the unknown field too: the expression is marked invalid, yet the band is still
    // described, as integer.
    EXPECT_TRUE(tool->outputBand().described);
    EXPECT_EQ(tool->outputBand().integer, c.integer);
    std::string fields;
    // Without a table the list stays empty, which is what the RATE case expects.
    if (auto table = quor::host::As<IDETable>(tool->outputBand().table.get())) {
      ComPtr<IFields> list;
      ASSERT_EQ(table->get_Fields(list.put()), S_OK);
      LONG count = 0;
      list->get_FieldCount(&count);
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> f;
        BString name;
        list->get_Field(i, f.put());
        f->get_Name(name.put());
        fields += (i ? "," : "") + quor::ToUtf8Lossy(name.c_str());
      }
    }
    EXPECT_EQ(fields, c.fields);
  }
}

// Multiplying by 1 leaves the values alone, so a difference from a.tif can come only from the
// settings.
TEST_F(MapAlgebraTools, SingleOutputRunsUnderTheRunsSettings) {
  struct Case {
    std::vector<std::string> env;
    int cols, rows;
    // At cell size 5 the 30 by 20 area becomes 6 columns by 4 rows, and each cell of a appears as
    // a 2 x 2 block. Extents read as left, bottom, right, top. With snapping, 500004 to 500016
    // widens to 500000 to 500020 and 3999991 drops to 3999990, which makes 2 x 1 cells.
    Cells expected;
  } cases[] = {
      {{"cellSize=5"}, 6, 4, {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, ND, ND, 6, 6, 4, 4, ND, ND, 6, 6}},
      {{"extent=500000 3999990 500020 4000000"}, 2, 1, {1, 2}},
      // b has no data in its last cell: the mask leaves none there.
      {{"mask=" + Path("b.tif")}, 3, 2, {1, 2, 3, 4, ND, ND}},
      // The snap raster moves a given extent outward onto its cells.
      {{"extent=500004 3999991 500016 4000000", "snapRaster=" + Path("b.tif")}, 2, 1, {1, 2}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0]);
    const std::string out = Path("env" + std::to_string(n++) + ".tif");
    std::vector<std::string> args = {"expression_string=a * 1", "out_raster=" + out, "in_data=" + Path("a.tif")};
    for (const auto& e : c.env) args.insert(args.end(), {"--env", e});
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>(args);
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // The size is checked separately, because the cell list is flat and would not tell 6 x 4 from
    // 4 x 6.
    EXPECT_EQ(GDALGetRasterXSize(ds), c.cols);
    EXPECT_EQ(GDALGetRasterYSize(ds), c.rows);
    GDALClose(ds);
    EXPECT_EQ(Show(ReadRaster(out)), Show(c.expected));
  }
  // One tool run twice: the second run does not keep the first's settings.
  {
    // The order matters: the masked run goes first, so a mask kept from it would turn the last
    // cell of the second run from 6 to NoData.
    auto tool = MakeTool<GPZUSingleOutputMapAlgebra>();
    for (const auto& [env, expected] : {std::pair{std::string("mask=") + Path("b.tif"), Cells{1, 2, 3, 4, ND, ND}},
                                        std::pair{std::string(), Cells{1, 2, 3, 4, ND, 6}}}) {
      SCOPED_TRACE(env);
      const std::string again = Path("again.tif");
      // Both runs use the same path, so the file is removed to make sure the cells read below come
      // from the current run. On the first pass there is nothing to remove, which is no error.
      fs::remove(again);
      std::vector<std::string> args = {"expression_string=a * 1", "out_raster=" + again, "in_data=" + Path("a.tif")};
      if (!env.empty()) args.insert(args.end(), {"--env", env});
      ASSERT_EQ(RunTool(tool.get(), args).exit, quor::host::ToolRunner::kOk);
      EXPECT_EQ(Show(ReadRaster(again)), Show(expected));
    }
  }
  // A mask that does not open fails the run with its reason, and writes nothing.
  const std::string out = Path("nomask.tif");
  RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({"expression_string=a * 1", "out_raster=" + out,
                                                     "in_data=" + Path("a.tif"), "--env",
                                                     "mask=" + Path("missing.tif")});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
  // The message has to name the file, so the user can tell a bad mask from a bad input.
  EXPECT_TRUE(r.Says("missing.tif")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------- multi output

TEST_F(MapAlgebraTools, MultiOutputWritesEveryStatementsOutput) {
  // The outputs are named inside the expression, as quoted paths on the left of each statement, so
  // there is no out_raster argument. A semicolon separates the statements.
  const std::string a = Path("a.tif"), b = Path("b.tif");
  const std::string o1 = Path("o1.tif"), o2 = Path("o2.tif");
  RunResult r = RunTool<GPZUMultiOutputMapAlgebra>(
      {"expression_string=\"" + o1 + "\" = \"" + a + "\" + 10; \"" + o2 + "\" = \"" + a + "\" * \"" + b + "\""});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(o1)), Show({11, 12, 13, 14, ND, 16}));
  // 1 * 0.5, 2 * 0.25, 3 * 2 and 4 * -1; the last two cells are NoData in one input or the other.
  EXPECT_EQ(Show(ReadRaster(o2)), Show({0.5, 0.5, 6, -4, ND, ND}));
}

TEST_F(MapAlgebraTools, MultiOutputRunsUnderTheRunsSettings) {
  // The extent takes in the left two columns over both rows, so four cells remain: 1, 2, 4 and the
  // NoData cell of a, with 10 added to the first three.
  const std::string o1 = Path("o1.tif");
  RunResult r = RunTool<GPZUMultiOutputMapAlgebra>({"expression_string=\"" + o1 + "\" = \"" + Path("a.tif") + "\" + 10",
                                                    "--env", "mask=" + Path("b.tif"), "--env",
                                                    "extent=500000 3999980 500020 4000000"});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(o1)), Show({11, 12, 14, ND}));
}

TEST_F(MapAlgebraTools, MultiOutputFailsWithTheEnginesAnswer) {
  const std::string o1 = Path("o1.tif");
  RunResult r = RunTool<GPZUMultiOutputMapAlgebra>(
      {"expression_string=\"" + o1 + "\" = \"" + Path("missing.tif") + "\" + 1"});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
  // A statement whose input cannot be opened must not leave its output behind.
  EXPECT_FALSE(fs::exists(o1));
}

}  // namespace
