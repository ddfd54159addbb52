// The two map algebra tools driven as `gpzu run` drives them: values from
// text, validation, then Execute, with rasters made here.
#include "tests/support/module_strings.h"
#include "GPZUFunctions/mapalgebra/MapAlgebraTools.h"
#include "GPZUFunctions/module/module_state.h"
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/gp/expression_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/runner.h"
#include "platform/win/module.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

constexpr double kNoData = -9999.0;
using Cells = std::vector<std::optional<double>>;  // none: NoData
constexpr std::nullopt_t ND = std::nullopt;

std::string Slurp(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

template <class T>
ComPtr<IGPFunction> MakeTool() {
  T* tool = new T(nullptr);
  ComPtr<IGPFunction> fn;
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  return fn;
}

struct RunResult {
  int exit = -1;
  std::string out, err;
  bool Says(const std::string& text) const {
    return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
  }
};

template <class T>
RunResult RunTool(const std::vector<std::string>& args) {
  auto tool = MakeTool<T>();
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  RunResult r;
  {
    quor::host::ToolRunner runner(tool.get(), out, err);
    runner.set_terminal(false);
    r.exit = runner.Run(args);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// A 3 x 2 raster (row by row) with NoData -9999.
void WriteRaster(const std::string& path, const Cells& cells, GDALDataType type) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 3, 2, 1, type, nullptr);
  ASSERT_NE(ds, nullptr);
  double gt[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
  GDALSetGeoTransform(ds, gt);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  GDALSetRasterNoDataValue(band, kNoData);
  std::vector<double> v;
  for (auto& c : cells) v.push_back(c ? *c : kNoData);
  ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 3, 2, v.data(), 3, 2, GDT_Float64, 0, 0), CE_None);
  GDALClose(ds);
}

Cells ReadRaster(const std::string& path) {
  Cells out;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return out;
  const int cols = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  std::vector<double> v(static_cast<size_t>(cols) * rows);
  if (GDALRasterIO(band, GF_Read, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0) == CE_None) {
    int has = 0;
    const double nd = GDALGetRasterNoDataValue(band, &has);
    for (double d : v) out.push_back(((has && d == nd) || std::isnan(d)) ? std::nullopt : std::optional<double>(d));
  }
  GDALClose(ds);
  return out;
}

std::string Show(const Cells& cells) {
  std::string s;
  for (auto& c : cells) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", c ? *c : 0.0);
    s += (s.empty() ? "" : " ") + (c ? std::string(buf) : std::string("ND"));
  }
  return s;
}

class MapAlgebraTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("map_algebra_tools_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteRaster(Path("a.tif"), kA, GDT_Int32);
    WriteRaster(Path("b.tif"), kB, GDT_Float32);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  const Cells kA = {1, 2, 3, 4, ND, 6};
  const Cells kB = {0.5, 0.25, 2, -1, 8, ND};
  fs::path dir_;
};

// ---------------------------------------------------------------- the value

TEST(MapAlgebraExpressionValue, KeepsTheTextAsGivenAndAnswersTheExpressionInterfaces) {
  ComPtr<IGPDataType> type;
  ASSERT_EQ(BsCreateInstance(quor::host::CLSID_GPMapAlgebraExpressionType, nullptr, CLSCTX_INPROC_SERVER,
                             uuidof<IGPDataType>(), type.put_void()),
            S_OK);
  ComPtr<IUnknown> kind;
  EXPECT_EQ(type->QueryInterface(quor::MakeGuid("{C0F654C1-5C4A-4AAD-B82F-37C94694BEF7}"), kind.put_void()), S_OK);

  for (const wchar_t* text : {L"con(a > 2, a * 1.5, 0)", L"  [my dem.tif] + 1 ", L"a +", L"\u00f1ame / 2"}) {
    SCOPED_TRACE(quor::ToUtf8Lossy(text));
    ComPtr<IGPValue> v;
    ASSERT_EQ(type->CreateValue(BString(text), v.put()), S_OK);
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
    r->Rewrite(BString(text), rewritten.put());
    EXPECT_EQ(std::wstring(rewritten.c_str()), text);
    ComPtr<IGPMessage> m;
    EXPECT_EQ(type->ValidateValue(v.get(), m.put()), S_OK);
    // A copy keeps the text and its type.
    ComPtr<IClone> c, copy;
    ASSERT_EQ(v->QueryInterface(uuidof<IClone>(), c.put_void()), S_OK);
    ASSERT_EQ(c->Clone(copy.put()), S_OK);
    EXPECT_EQ(quor::host::ValueText(copy.As<IGPValue>().get()).str(), text);
  }

  ComPtr<IGPValue> blank;
  ASSERT_EQ(type->CreateValue(BString(L""), blank.put()), S_OK);
  VARIANT_BOOL empty = VARIANT_FALSE;
  blank->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  // A plain text value is no expression.
  ComPtr<IGPMessage> m;
  EXPECT_EQ(type->ValidateValue(quor::host::MakeStringValue(L"a + 1").get(), m.put()), S_FALSE);
}

// ---------------------------------------------------------------- identity

TEST(MapAlgebraToolIdentity, ClassNamesAndClassIds) {
  GPZUSingleOutputMapAlgebra* single = new GPZUSingleOutputMapAlgebra(nullptr);
  GPZUMultiOutputMapAlgebra* multi = new GPZUMultiOutputMapAlgebra(nullptr);
  EXPECT_STREQ(single->GetClassName(), L"GPZUSingleOutputMapAlgebra");
  EXPECT_STREQ(multi->GetClassName(), L"GPZUMultiOutputMapAlgebra");
  CLSID c{};
  ASSERT_EQ(single->GetCLSID(&c), S_OK);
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
    SCOPED_TRACE(c.expression);
    const std::string out = Path("out" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({std::string("expression_string=") + c.expression,
                                                       "out_raster=" + out,
                                                       "in_data=" + Path("a.tif") + ";" + Path("b.tif")});
    ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
    EXPECT_EQ(Show(ReadRaster(out)), Show(c.expected));
  }
  // The inputs are read, never written.
  EXPECT_EQ(Show(ReadRaster(Path("a.tif"))), Show(kA));
}

TEST_F(MapAlgebraTools, SingleOutputFindsNamesInTheWorkspace) {
  const std::string out = Path("ws.tif");
  RunResult r = RunTool<GPZUSingleOutputMapAlgebra>(
      {"expression_string=[a.tif] - 1", "out_raster=" + out, "--env", "workspace=" + dir_.string()});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(out)), Show({0, 1, 2, 3, ND, 5}));
}

TEST_F(MapAlgebraTools, SingleOutputRefusesAFaultyExpressionAtValidation) {
  struct Case {
    const char* expression;
    const char* code;
  } cases[] = {
      {"a +", "ERROR 10393"},
      {"a + + b", "ERROR 10394"},
      {"ABS(a) b", "ERROR 10394"},
      {"(a", "ERROR 10394"},
      {"NOSUCHFUNCTION(a)", "ERROR 10392"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string out = Path("bad" + std::to_string(n++) + ".tif");
    RunResult r = RunTool<GPZUSingleOutputMapAlgebra>({std::string("expression_string=") + c.expression,
                                                       "out_raster=" + out,
                                                       "in_data=" + Path("a.tif") + ";" + Path("b.tif")});
    EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
    EXPECT_TRUE(r.Says(c.code)) << r.out << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // Validation alone refuses it, before anything runs.
  auto tool = MakeTool<GPZUSingleOutputMapAlgebra>();
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  {
    quor::host::ToolRunner runner(tool.get(), out, err);
    runner.set_terminal(false);
    auto params = runner.Parameters();
    ASSERT_TRUE(params);
    std::wstring error;
    ASSERT_TRUE(runner.SetValue(params.get(), L"expression_string", L"a + + b", &error)) << quor::ToUtf8Lossy(error);
    ASSERT_TRUE(runner.SetValue(params.get(), L"out_raster", quor::FromUtf8Lossy(Path("never.tif")), &error));
    ASSERT_TRUE(runner.SetValue(params.get(), L"in_data", quor::FromUtf8Lossy(Path("a.tif")), &error));
    EXPECT_FALSE(runner.Validate(params.get(), nullptr));
  }
  const std::string said = Slurp(err) + Slurp(out);
  EXPECT_NE(said.find("ERROR 10394"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(Path("never.tif")));
  std::fclose(out);
  std::fclose(err);
}

TEST_F(MapAlgebraTools, SingleOutputOverACopyOfTheSharedDem) {
  const fs::path shared = fs::path(GPZU_SHARED_DATA_DIR) / "jacksboro_dem.tif";
  if (!fs::exists(shared)) GTEST_SKIP() << "no DEM at " << shared;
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
  EXPECT_GT(checked, 0u);
}

// ---------------------------------------------------------------- multi output

TEST_F(MapAlgebraTools, MultiOutputWritesEveryStatementsOutput) {
  const std::string a = Path("a.tif"), b = Path("b.tif");
  const std::string o1 = Path("o1.tif"), o2 = Path("o2.tif");
  RunResult r = RunTool<GPZUMultiOutputMapAlgebra>(
      {"expression_string=\"" + o1 + "\" = \"" + a + "\" + 10; \"" + o2 + "\" = \"" + a + "\" * \"" + b + "\""});
  ASSERT_EQ(r.exit, quor::host::ToolRunner::kOk) << r.out << r.err;
  EXPECT_EQ(Show(ReadRaster(o1)), Show({11, 12, 13, 14, ND, 16}));
  EXPECT_EQ(Show(ReadRaster(o2)), Show({0.5, 0.5, 6, -4, ND, ND}));
}

TEST_F(MapAlgebraTools, MultiOutputFailsWithTheEnginesAnswer) {
  const std::string o1 = Path("o1.tif");
  RunResult r = RunTool<GPZUMultiOutputMapAlgebra>(
      {"expression_string=\"" + o1 + "\" = \"" + Path("missing.tif") + "\" + 1"});
  EXPECT_EQ(r.exit, quor::host::ToolRunner::kToolFailed) << r.out << r.err;
  EXPECT_FALSE(fs::exists(o1));
}

}  // namespace
