// Fuzzy overlay and fuzzy membership run as the command-line host runs
// them, on the Jacksboro DEM, each output checked cell by cell against the
// formula computed here.
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"
#include "platform/com/text.h"
#include "platform/host/gp/fuzzy_values.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using gpzu::test::Grid;
using gpzu::test::MakeTool;
using gpzu::test::ReadGrid;
using gpzu::test::RunResult;
using gpzu::test::RunTool;
using gpzu::test::Slurp;

// The DEM is copied into the test's folder: reading statistics may leave a
// side file beside the raster, which must not land in the shared data.
std::string gDem;

// A float raster on the DEM's grid.
bool WriteLike(const Grid& like, const std::string& path, const std::vector<double>& cells) {
  // The source is opened only for its projection; size and geotransform come from the grid passed
  // in. No NoData value is set, so whatever numbers are passed in become ordinary cells.
  GDALDatasetH src = GDALOpen(gDem.c_str(), GA_ReadOnly);
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), like.cols, like.rows, 1, GDT_Float32, nullptr);
  if (!ds || !src) return false;
  double gt[6];
  std::copy(like.gt, like.gt + 6, gt);
  GDALSetGeoTransform(ds, gt);
  GDALSetProjection(ds, GDALGetProjectionRef(src));
  std::vector<double> c(cells);
  CPLErr err = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, like.cols, like.rows, c.data(), like.cols,
                            like.rows, GDT_Float64, 0, 0);
  // Both are closed before returning, so the new raster is complete on disk when a tool opens it.
  GDALClose(ds);
  GDALClose(src);
  return err == CE_None;
}

using gpzu::test::Stats;
using gpzu::test::StatsOf;

// Every cell of the output against the formula at the input cells.
void ExpectCells(const std::string& path, const Grid& in, const std::function<double(size_t)>& expected,
                 const std::string& what) {
  // The shape is checked first, because the loop below uses the input's cell count to index the
  // output.
  Grid out = ReadGrid(path);
  ASSERT_EQ(out.cols, in.cols) << what;
  ASSERT_EQ(out.rows, in.rows) << what;
  // Stops after five reports; a wrong formula would otherwise print a line for nearly every cell
  // of the DEM.
  int bad = 0;
  for (size_t i = 0; i < in.cells.size() && bad < 5; ++i) {
    const double e = expected(i);
    // An expected NaN means that the output cell must be NoData, whatever number is stored in it.
    if (std::isnan(e)) {
      if (out.valid[i]) ++bad, ADD_FAILURE() << what << " cell " << i << " should be NoData";
      continue;
    }
    // For grades, which lie between 0 and 1, this is a plain 1e-5; the relative part only matters
    // for values above 1. An invalid cell counts as wrong here, since a number was expected.
    if (!out.valid[i] || std::fabs(out.cells[i] - e) > 1e-5 * std::max(1.0, std::fabs(e)))
      ++bad, ADD_FAILURE() << what << " cell " << i << ": " << out.cells[i] << " (valid " << out.valid[i]
                           << "), expected " << e;
  }
}

// Gives each test its own folder with a private copy of the DEM, plus the cells and statistics the
// expected values are computed from. The global path is set anew before each test, so WriteLike
// works only after SetUp has run.
class FuzzyTools : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely on a
    // folder and a DEM that was read.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    gDem = (dir_ / "jacksboro_dem.tif").string();
    fs::copy_file(gpzu::test::CopyOfSharedData("jacksboro_dem.tif"), gDem, fs::copy_options::overwrite_existing);
    // The copy may take over read-only permissions from the shared file. Owner read and write are
    // added, and the other bits stay as they are.
    fs::permissions(gDem, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    dem_ = ReadGrid(gDem);
    ASSERT_FALSE(dem_.cells.empty());
    // Taken from the cells just read, so expected values that use the minimum, maximum, mean or
    // deviation don't depend on statistics stored with the raster.
    stats_ = StatsOf(dem_);
  }
  // Only builds a name inside the test's folder; nothing is created, so a test may also use it to
  // check that a file is absent.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  gpzu::test::ScratchFolder scratch_{"fuzzy-tools"};
  fs::path dir_;
  Grid dem_;
  Stats stats_;
};

TEST_F(FuzzyTools, OverlayCombinesMembershipGrades) {
  // Two grade rasters made from the DEM: a rises with height, b falls.
  std::vector<double> a(dem_.cells.size()), b(dem_.cells.size());
  // The grade a runs from 0 at the lowest cell to 1 at the highest, while b falls from 1 to 0.5.
  // They cross near a = 0.73, so AND and OR each take their result from both rasters. At a = 0.5,
  // b is 0.875, giving a SUM of 0.9375 and a PRODUCT of 0.4375.
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = (dem_.cells[i] - stats_.min) / (stats_.max - stats_.min);
    b[i] = 1.0 - a[i] * a[i] * 0.5;
  }
  const std::string pa = Path("a.tif"), pb = Path("b.tif");
  ASSERT_TRUE(WriteLike(dem_, pa, a));
  ASSERT_TRUE(WriteLike(dem_, pb, b));
  // Grades as stored (32-bit floats).
  auto fa = [&](size_t i) { return static_cast<double>(static_cast<float>(a[i])); };
  // Without the cast the expected values would start from doubles the tool never sees.
  auto fb = [&](size_t i) { return static_cast<double>(static_cast<float>(b[i])); };
  struct Case {
    const char* type;
    // Further arguments in name=value form. An empty list leaves gamma out altogether, which is
    // how the default gets tested.
    std::vector<std::string> extra;
    std::function<double(size_t)> f;
  } cases[] = {
      {"AND", {}, [&](size_t i) { return std::min(fa(i), fb(i)); }},
      {"OR", {}, [&](size_t i) { return std::max(fa(i), fb(i)); }},
      {"SUM", {}, [&](size_t i) { return 1.0 - (1.0 - fa(i)) * (1.0 - fb(i)); }},
      {"PRODUCT", {}, [&](size_t i) { return fa(i) * fb(i); }},
      // Gamma left empty takes 0.9.
      {"GAMMA", {},
       [&](size_t i) {
         return std::pow(1.0 - (1.0 - fa(i)) * (1.0 - fb(i)), 0.9) * std::pow(fa(i) * fb(i), 1.0 - 0.9);
       }},
      {"GAMMA", {"gamma=0.25"},
       [&](size_t i) {
         return std::pow(1.0 - (1.0 - fa(i)) * (1.0 - fb(i)), 0.25) * std::pow(fa(i) * fb(i), 0.75);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new tool for each case, so no parameter value carries over from the one before.
    auto tool = MakeTool<GPZUFuzzyOverlay>();
    // A separate output per case keeps an earlier raster from being taken for the current result.
    const std::string out = Path("overlay" + std::to_string(n++) + ".tif");
    // The inputs form one multivalue argument, joined by a semicolon.
    std::vector<std::string> args = {"in_rasters=" + pa + ";" + pb, "out_raster=" + out,
                                     std::string("overlay_type=") + c.type};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunTool(tool.get(), args);
    ASSERT_EQ(r.exit, 0) << c.type << "\n" << r.out << r.err;
    ExpectCells(out, dem_, c.f, c.type);
  }
}

TEST_F(FuzzyTools, OverlayRefusesGammaOutsideItsRangeAndMissingInputs) {
  auto tool = MakeTool<GPZUFuzzyOverlay>();
  // Here gamma is above 1 and everything else is usable, so the error has to name that parameter.
  RunResult r = RunTool(tool.get(), {"in_rasters=" + gDem, "out_raster=" + Path("g.tif"), "overlay_type=GAMMA",
                                 "gamma=1.5"});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("gamma"), std::string::npos) << r.err;
  // The refusal must come before any output is created, not after a raster has been written.
  EXPECT_FALSE(fs::exists(Path("g.tif")));
  // The overlay type is left out, so this run fails on the missing input under the tool's default
  // operator.
  r = RunTool(tool.get(), {"in_rasters=" + Path("missing.tif"), "out_raster=" + Path("m.tif")});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Path("m.tif")));
}

// Drives the tool's validation without executing it. The value and the enabled state are separate:
// switching the parameter off must not clear what was typed, so PRODUCT with 0.3 ends up disabled
// and still holds 0.3.
TEST_F(FuzzyTools, GammaIsEnabledOnlyForTheGammaOperator) {
  struct Case {
    const char* type;
    const char* gamma;  // given text, or empty
    bool enabled;
    const wchar_t* after;  // gamma's text after validation
  } cases[] = {
      {"GAMMA", "", true, L"0.9"},
      {"GAMMA", "0.3", true, L"0.3"},
      // Other types leave the value as it is (the parameter's default).
      {"OR", "", false, L"0.9"},
      {"PRODUCT", "0.3", false, L"0.3"},
  };
  for (const auto& c : cases) {
    auto tool = MakeTool<GPZUFuzzyOverlay>();
    gpzu::test::ToolSession session(tool.get());
    ASSERT_TRUE(session.params());
    ASSERT_TRUE(session.Set(L"in_rasters", gDem)) << session.Errors();
    ASSERT_TRUE(session.Set(L"out_raster", Path("v.tif"))) << session.Errors();
    ASSERT_TRUE(session.Set(L"overlay_type", c.type)) << session.Errors();
    // An empty text means that gamma is not set at all. Setting an empty value would be a
    // different case from leaving the parameter alone.
    if (*c.gamma) {
      ASSERT_TRUE(session.Set(L"gamma", c.gamma)) << session.Errors();
    }
    auto env = quor::host::MakeEnvironmentManager();
    // Validation has to run before gamma is read, because the enabled state depends on the overlay
    // type given above.
    EXPECT_TRUE(session.Validate(env.get())) << c.type << session.Errors();
    // Parameters are fetched by position, counted from 0; this index has to follow any change in
    // the tool's parameter order.
    auto gamma = session.Param(3);
    ASSERT_TRUE(gamma);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    gamma->get_Enabled(&enabled);
    // A true VARIANT_BOOL is -1, not 1, so it is turned into a bool by comparing with
    // VARIANT_FALSE.
    EXPECT_EQ(enabled != VARIANT_FALSE, c.enabled) << c.type;
    ComPtr<IGPValue> value;
    gamma->get_Value(value.put());
    EXPECT_EQ(quor::host::ValueText(value.get()).str(), c.after) << c.type << " " << c.gamma;
  }
}

// Runs the membership tool on real heights with explicit parameters, with and without a hedge, and
// once with the parameters left out. The MS types take factors rather than heights, so their
// expected values also depend on the raster's mean and deviation.
TEST_F(FuzzyTools, MembershipFunctionsOnTheDem) {
  // The midpoint must match the 400 written in the function texts. Moving the linear bounds 20
  // inwards leaves cells beyond both ends, so the clamping to 0 and 1 is exercised too. The texts
  // carry the bounds with six decimals, a rounding of at most 5e-7.
  const double mid = 400, lo = stats_.min + 20, hi = stats_.max - 20;
  auto v = [&](size_t i) { return dem_.cells[i]; };
  struct Case {
    std::string function;
    std::string hedge;  // empty: none given
    std::function<double(size_t)> f;
  } cases[] = {
      {"GAUSSIAN 400 0.001", "SOMEWHAT",
       [&](size_t i) { return std::sqrt(std::exp(-0.001 * (v(i) - mid) * (v(i) - mid))); }},
      {"SMALL 400 5", "", [&](size_t i) { return 1.0 / (1.0 + std::pow(v(i) / mid, 5.0)); }},
      {"LARGE 400 5", "VERY",
       [&](size_t i) {
         // The negative exponent makes the grade rise with height: a cell at 400 gives 1 / (1 + 1)
         // = 0.5, which VERY squares to 0.25.
         double f = 1.0 / (1.0 + std::pow(v(i) / mid, -5.0));
         return f * f;
       }},
      {"NEAR 400 0.0001", "", [&](size_t i) { return 1.0 / (1.0 + 0.0001 * (v(i) - mid) * (v(i) - mid)); }},
      {"MSLARGE 1 0.5", "",
       [&](size_t i) {
         // The factors 1 and 0.5 turn into a threshold at the mean and half a standard deviation.
         // A cell exactly b above the mean grades 1 - b / (2b) = 0.5, and cells at or below the
         // mean grade 0.
         const double a = stats_.mean, b = 0.5 * stats_.std;
         return v(i) > a ? 1.0 - b / (v(i) - a + b) : 0.0;
       }},
      {"LINEAR " + std::to_string(lo) + " " + std::to_string(hi), "",
       [&](size_t i) { return std::clamp((v(i) - lo) / (hi - lo), 0.0, 1.0); }},
      // Parameters left to their defaults follow the input: LINEAR over
      // its minimum and maximum.
      {"LINEAR", "", [&](size_t i) { return (v(i) - stats_.min) / (stats_.max - stats_.min); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto tool = MakeTool<GPZUFuzzification>();
    const std::string out = Path("member" + std::to_string(n++) + ".tif");
    std::vector<std::string> args = {"in_raster=" + gDem, "out_raster=" + out, "fuzzy_function=" + c.function};
    // The argument is left out when there is no hedge, so the tool's own default applies; the
    // expected grade is then the plain function value.
    if (!c.hedge.empty()) args.push_back("hedge=" + c.hedge);
    RunResult r = RunTool(tool.get(), args);
    // Fatal, because without a finished run there is no raster to compare.
    ASSERT_EQ(r.exit, 0) << c.function << "\n" << r.out << r.err;
    ExpectCells(out, dem_, c.f, c.function);
  }
}

TEST_F(FuzzyTools, MembershipReadsTheFirstBandOfAMultibandInput) {
  // Band 1 is the DEM, band 2 the DEM turned upside down: a read of the
  // wrong band gives the mirrored grades.
  const std::string two = Path("two_bands.tif");
  {
    // Opened for its projection only; the cells of both bands come from the grid already read.
    GDALDatasetH src = GDALOpen(gDem.c_str(), GA_ReadOnly);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), two.c_str(), dem_.cols, dem_.rows, 2, GDT_Float32,
                                 nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    std::copy(dem_.gt, dem_.gt + 6, gt);
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, GDALGetProjectionRef(src));
    std::vector<double> b1(dem_.cells), b2(dem_.cells);
    for (size_t i = 0; i < b1.size(); ++i) {
      // A NoData cell is marked in both bands, so the two differ in their values but not in where
      // they have data.
      if (!dem_.valid[i]) b1[i] = b2[i] = -9999;
      else b2[i] = stats_.max + stats_.min - b1[i];
    }
    // GDAL counts bands from 1.
    for (int b = 1; b <= 2; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b);
      GDALSetRasterNoDataValue(band, -9999);
      ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, dem_.cols, dem_.rows, (b == 1 ? b1 : b2).data(), dem_.cols,
                             dem_.rows, GDT_Float64, 0, 0),
                CE_None);
    }
    // Closed here so that both bands are on disk before the tool opens the file.
    GDALClose(ds);
    GDALClose(src);
  }
  // The bounds sit at equal distances from the two extremes, so the upside-down band would give
  // exactly 1 minus the right grade. The two readings agree only at a grade of 0.5.
  const double lo = stats_.min + 20, hi = stats_.max - 20;
  auto tool = MakeTool<GPZUFuzzification>();
  const std::string out = Path("member_two.tif");
  RunResult r = RunTool(tool.get(), {"in_raster=" + two, "out_raster=" + out,
                                     "fuzzy_function=LINEAR " + std::to_string(lo) + " " + std::to_string(hi)});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  ExpectCells(out, dem_, [&](size_t i) { return std::clamp((dem_.cells[i] - lo) / (hi - lo), 0.0, 1.0); }, "band 1");
}

// These texts parse as functions and fail on their numbers, unlike the one at the end. Each
// message fragment identifies the rule that was broken. MSLARGE 0 -1 breaks two, and the negative
// spread is the one reported.
TEST_F(FuzzyTools, MembershipRefusesParametersTheFunctionCannotUse) {
  struct Case {
    const char* function;
    const char* message;  // expected in the errors
  } cases[] = {
      {"NEAR 400 -1", "must not be negative"},
      {"MSLARGE 0 -1", "must not be negative"},
      {"MSSMALL 0 1", "greater than zero"},
      {"LINEAR 5 5", "must not equal"},
  };
  for (const auto& c : cases) {
    auto tool = MakeTool<GPZUFuzzification>();
    // One name serves all cases because no case may create the file; if one did, the check after
    // its run would catch it.
    const std::string out = Path("refused.tif");
    RunResult r = RunTool(tool.get(), {"in_raster=" + gDem, "out_raster=" + out, std::string("fuzzy_function=") + c.function});
    EXPECT_EQ(r.exit, 1) << c.function << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.function << "\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.function;
  }
  // A text that is no membership function is refused as such.
  auto tool = MakeTool<GPZUFuzzification>();
  // STEEP fails while the text is being read, before there is a function to check, so the error is
  // looked up by the parameter's name rather than by a rule.
  RunResult r = RunTool(tool.get(), {"in_raster=" + gDem, "out_raster=" + Path("x.tif"), "fuzzy_function=STEEP 1 2"});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("fuzzy_function"), std::string::npos) << r.err;
}

// The function's parameters are checked when the input raster has just
// changed; a validation in which it did not accepts them as they stand.
TEST_F(FuzzyTools, MembershipIsCheckedOnlyWhenTheInputChanged) {
  auto tool = MakeTool<GPZUFuzzification>();
  gpzu::test::ToolSession session(tool.get());
  ASSERT_TRUE(session.Set(L"in_raster", gDem)) << session.Errors();
  ASSERT_TRUE(session.Set(L"out_raster", Path("m.tif"))) << session.Errors();
  // Set accepts a negative spread, since the text is a well-formed function. The refusal is left
  // to validation.
  ASSERT_TRUE(session.Set(L"fuzzy_function", "NEAR 400 -1")) << session.Errors();
  auto env = quor::host::MakeEnvironmentManager();
  ASSERT_TRUE(session.Param(0));
  // The altered flag is set by hand to control what the next validation sees: on for a new input,
  // off for one that has not changed. The function text stays the same between the two calls, so
  // the flag alone accounts for the different results.
  session.Param(0)->put_Altered(VARIANT_TRUE);
  EXPECT_FALSE(session.Validate(env.get())) << "a new input: the spread is checked";
  session.Param(0)->put_Altered(VARIANT_FALSE);
  EXPECT_TRUE(session.Validate(env.get())) << session.Errors();
}

// Covers reading and writing the function texts without running a tool. Names come back in upper
// case, and "#" survives as the mark for a parameter left to its default. Unknown names, surplus
// parameters and words in place of numbers are refused.
TEST(FuzzyValues, TextsReadBackAndKeepTheirDefaults) {
  struct Case {
    CLSID type;
    const wchar_t* text;
    const wchar_t* back;  // null: refused
  } cases[] = {
      {quor::host::CLSID_GPFuzzyFunctionType, L"gaussian 10 0.5", L"GAUSSIAN 10 0.5"},
      {quor::host::CLSID_GPFuzzyFunctionType, L"LINEAR # 7", L"LINEAR # 7"},
      {quor::host::CLSID_GPFuzzyFunctionType, L"MSSMALL", L"MSSMALL"},
      {quor::host::CLSID_GPFuzzyFunctionType, L"LOGARITHM 1 2", nullptr},
      {quor::host::CLSID_GPFuzzyFunctionType, L"NEAR 1 2 3", nullptr},
      {quor::host::CLSID_GPFuzzyFunctionType, L"NEAR 1 x", nullptr},
      {quor::host::CLSID_GPTransformationFunctionType, L"LOGISTICDECAY 0 10 5 2 NODATA 8 9",
       L"LOGISTICDECAY 0 10 5 2 NODATA 8 9"},
      {quor::host::CLSID_GPTransformationFunctionType, L"LINEAR 0 100 # 5", L"LINEAR 0 100 # 5"},
      // A replacement needs its threshold.
      {quor::host::CLSID_GPTransformationFunctionType, L"LINEAR 0 100 # # 3", nullptr},
  };
  for (const auto& c : cases) {
    auto type = quor::host::MakeFuzzyDataType(c.type);
    ASSERT_TRUE(type);
    auto value = quor::host::MakeValue(type.get(), c.text);
    // A refused text yields no value object at all, so there is nothing to read back.
    if (!c.back) {
      EXPECT_FALSE(value) << c.text;
      continue;
    }
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(quor::host::ValueText(value.get()).str(), c.back);
  }
  // The first parameter is left to its default and the second is given, so the two flags must
  // differ; swapped flags would show up here.
  auto value = quor::host::MakeValue(quor::host::MakeFuzzyDataType(quor::host::CLSID_GPFuzzyFunctionType).get(),
                                     L"LINEAR # 7");
  auto params = quor::host::As<IGPFuzzyParameters>(value.get());
  ASSERT_TRUE(params);
  VARIANT_BOOL f1 = 0, f2 = 0;
  params->GetFollowsDefault(&f1, &f2);
  EXPECT_EQ(f1, VARIANT_TRUE);
  EXPECT_EQ(f2, VARIANT_FALSE);
  int32_t t = 0;
  double p1 = 0, p2 = 0;
  // The default comes from an input raster and none is involved here, so the numbers cannot be
  // handed out, although the second one is known.
  EXPECT_EQ(params->GetParameters(&t, &p1, &p2), E_FAIL);  // p1 has no number yet
}

}  // namespace
