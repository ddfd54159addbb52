// Rescale by function run as the command-line host runs it, on the
// Jacksboro DEM: the output against F and its linear scaling computed here,
// thresholds and replacements, a constant F, and the log files.
#include "GPZUFunctions/mapalgebra/FuzzyTools.h"
#include "GPZUFunctions/mapalgebra/RescaleLog.h"
#include "platform/host/gp/runner.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

using gpzu::test::Stats;
using gpzu::test::StatsOf;

class RescaleTool : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    gDem = (dir_ / "jacksboro_dem.tif").string();
    fs::copy_file(gpzu::test::CopyOfSharedData("jacksboro_dem.tif"), gDem, fs::copy_options::overwrite_existing);
    fs::permissions(gDem, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    dem_ = ReadGrid(gDem);
    ASSERT_FALSE(dem_.cells.empty());
    stats_ = StatsOf(dem_);
    unsetenv("WRITE_RESCALE_FILE");
  }
  void TearDown() override {
    unsetenv("WRITE_RESCALE_FILE");
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  gpzu::test::ScratchFolder scratch_{"rescale-tool"};
  fs::path dir_;
  Grid dem_;
  Stats stats_;
};

// The scale anchors when FMin is 0: FMax is moved down by 2^-23.
constexpr double kEpsilon = 1.1920928955078125e-07;

TEST_F(RescaleTool, FunctionsAreScaledOntoTheScale) {
  auto v = [&](size_t i) { return dem_.cells[i]; };
  const double lo = stats_.min, hi = stats_.max, d = hi - lo;
  const double lt = lo + 30, ut = hi - 30;
  const auto gauss = [](double x) { return std::exp(-0.001 * (x - 400) * (x - 400)); };
  // Gaussian over [236, 1076] with its peak inside: FMax 1, FMin the far end.
  const double gMin = std::min(gauss(lo), gauss(hi));
  struct Case {
    std::string function;
    double from, to;
    std::function<double(size_t)> f;
  } cases[] = {
      {"LINEAR " + std::to_string(lo) + " " + std::to_string(hi), 1, 10,
       [&](size_t i) { return 1.0 + (v(i) - lo) / d * (9.0 / (1.0 - kEpsilon)); }},
      {"GAUSSIAN 400 0.001", 0, 100, [&](size_t i) { return (gauss(v(i)) - gMin) * 100.0 / (1.0 - gMin); }},
      // Cells at or below the lower threshold become NoData, cells above
      // the upper one 99; the window between them is the scaled range.
      {"LINEAR " + std::to_string(lo) + " " + std::to_string(hi) + " # " + std::to_string(lt) + " NODATA " +
           std::to_string(ut) + " 99",
       1, 10,
       [&](size_t i) {
         if (v(i) <= lt) return std::nan("");
         if (v(i) > ut) return 99.0;
         const double fmin = (lt - lo) / d, fmax = (ut - lo) / d;
         return 1.0 + ((v(i) - lo) / d - fmin) * 9.0 / (fmax - fmin);
       }},
      // No function given: LINEAR over the input's minimum and maximum.
      {"", 1, 10, [&](size_t i) { return 1.0 + (v(i) - lo) / d * (9.0 / (1.0 - kEpsilon)); }},
      // Every cell lies above the ramp: F is the to-scale value everywhere,
      // on the input's grid although the statement names no raster.
      {"LINEAR 10 20", 1, 5, [&](size_t) { return 5.0; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto tool = MakeTool<GPZURescaleByFunction>();
    const std::string out = Path("rescaled" + std::to_string(n++) + ".tif");
    RunResult r = RunTool(tool.get(), {"in_raster=" + gDem, "out_raster=" + out, "transformation_function=" + c.function,
                                       "from_scale=" + std::to_string(c.from), "to_scale=" + std::to_string(c.to)});
    ASSERT_EQ(r.exit, 0) << c.function << "\n" << r.out << r.err;
    Grid got = ReadGrid(out);
    ASSERT_EQ(got.cols, dem_.cols) << c.function;
    ASSERT_EQ(got.rows, dem_.rows) << c.function;
    int bad = 0;
    for (size_t i = 0; i < dem_.cells.size() && bad < 5; ++i) {
      const double e = c.f(i);
      if (std::isnan(e)) {
        if (got.valid[i]) ++bad, ADD_FAILURE() << c.function << " cell " << i << " should be NoData";
      } else if (!got.valid[i] || std::fabs(got.cells[i] - e) > 1e-3) {
        ++bad, ADD_FAILURE() << c.function << " cell " << i << ": " << got.cells[i] << ", expected " << e;
      }
    }
  }
}

TEST_F(RescaleTool, LogAndTableAreWrittenBesideTheOutputWhenAsked) {
  const std::string function = "LINEAR " + std::to_string(stats_.min) + " " + std::to_string(stats_.max);
  const std::vector<std::string> base = {"in_raster=" + gDem, "transformation_function=" + function};
  struct Case {
    const char* setting;  // null: unset
    bool log;
  } cases[] = {{nullptr, false}, {"no", false}, {"N", false}, {"yes", true}, {"0", true}};
  int n = 0;
  for (const auto& c : cases) {
    if (c.setting)
      setenv("WRITE_RESCALE_FILE", c.setting, 1);
    else
      unsetenv("WRITE_RESCALE_FILE");
    const std::string stem = Path("logged" + std::to_string(n++));
    auto args = base;
    args.push_back("out_raster=" + stem + ".tif");
    auto tool = MakeTool<GPZURescaleByFunction>();
    RunResult r = RunTool(tool.get(), args);
    ASSERT_EQ(r.exit, 0) << (c.setting ? c.setting : "unset") << "\n" << r.out << r.err;
    EXPECT_EQ(fs::exists(stem + ".txt"), c.log) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(fs::exists(stem + ".csv"), c.log) << (c.setting ? c.setting : "unset");
    // The log changes nothing of the output.
    Grid got = ReadGrid(stem + ".tif");
    ASSERT_EQ(got.cells.size(), dem_.cells.size());
    EXPECT_NEAR(got.cells[0], 1.0 + (dem_.cells[0] - stats_.min) / (stats_.max - stats_.min) * 9.0 / (1.0 - kEpsilon),
                1e-3);
    if (!c.log) continue;
    // One line per sample over the input's range, the samples from the
    // minimum on, F in [0, 1] and its scaled value in [1, 10].
    std::ifstream csv(stem + ".csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    const int32_t samples = GPZUFunc::RescaleSampleCount(stats_.min, stats_.max, nullptr);
    ASSERT_EQ(static_cast<int32_t>(lines.size()), samples);
    double x = 0, f = 0, s = 0;
    ASSERT_EQ(std::sscanf(lines.front().c_str(), "%lf, %lf, %lf", &x, &f, &s), 3) << lines.front();
    EXPECT_DOUBLE_EQ(x, stats_.min);
    EXPECT_NEAR(f, 0.0, 1e-6);
    EXPECT_NEAR(s, 1.0, 1e-5);
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf, %lf, %lf", &x, &f, &s), 3) << lines.back();
    EXPECT_NEAR(s, 1.0 + f * 9.0 / (1.0 - kEpsilon), 1e-4);
    std::ifstream log(stem + ".txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Transformation function:"), std::string::npos) << text;
    EXPECT_NE(text.find("F(X): Expression of trasnformation function"), std::string::npos) << text;
    EXPECT_NE(text.find("CON(X < "), std::string::npos) << text;
  }
}

TEST_F(RescaleTool, LogIsWrittenBesideAnOutputNamedOutsideAscii) {
  setenv("WRITE_RESCALE_FILE", "yes", 1);
  const fs::path folder = dir_ / "résultats-ü";
  fs::create_directories(folder);
  const std::string stem = (folder / "grün").string();
  const std::string function = "LINEAR " + std::to_string(stats_.min) + " " + std::to_string(stats_.max);
  auto tool = MakeTool<GPZURescaleByFunction>();
  RunResult r = RunTool(tool.get(), {"in_raster=" + gDem, "transformation_function=" + function,
                                     "out_raster=" + stem + ".tif"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(stem + ".tif"));
  EXPECT_TRUE(fs::exists(stem + ".txt"));
  EXPECT_TRUE(fs::exists(stem + ".csv"));
}

TEST_F(RescaleTool, RefusesEqualScalesAndUnusableFunctions) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // expected in the errors
  } cases[] = {
      {{"transformation_function=LINEAR 0 100", "from_scale=5", "to_scale=5"}, "to_scale"},
      {{"transformation_function=LINEAR 7 7"}, "transformation_function"},
      {{"transformation_function=LOGISTICGROWTH 0 100 150"}, "transformation_function"},
      {{"transformation_function=WAVY 1 2"}, "transformation_function"},
      // Scales hold no negative values.
      {{"transformation_function=LINEAR 0 100", "from_scale=-3", "to_scale=5"},
       "from_scale: From scale: The value is outside"},
      {{"transformation_function=LINEAR 0 100", "from_scale=0", "to_scale=-1"},
       "to_scale: To scale: The value is outside"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("in_raster=" + gDem);
    args.push_back("out_raster=" + Path("refused.tif"));
    auto tool = MakeTool<GPZURescaleByFunction>();
    RunResult r = RunTool(tool.get(), args);
    EXPECT_EQ(r.exit, 1) << c.args.front() << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.front() << "\n" << r.err;
    EXPECT_FALSE(fs::exists(Path("refused.tif"))) << c.args.front();
  }
}

}  // namespace
