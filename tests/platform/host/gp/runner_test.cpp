/*
 * Runs small test tools through ToolRunner the way a command line would and checks three things:
 * the exit code, the report the tool writes to its output file, and the text on the two streams.
 * The fixture makes an input file, an output path and two temporary streams for each test, and
 * every run in a test writes to those same streams. Mistakes in the arguments end as kUsage before
 * the tool runs, while refused values and failing tools end as kToolFailed. The last tests change
 * process-wide state, signals and an environment variable, and so restore it or work in a child
 * process.
 */
#include "platform/host/gp/runner.h"

#include "tests/platform/toolwright/test_tools.h"
#include "tests/support/tool_runs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace testtools;

// A file that does not exist reads as an empty string, so a missing report fails the text checks
// that follow.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    input_ = (dir_ / "dem.tif").string();
    output_ = (dir_ / "out.txt").string();
    // The input exists but is no raster. That is enough for tools that just need a file; a test
    // that needs a real raster copies one over it.
    std::ofstream(input_) << "x";
    out_ = std::tmpfile();
    err_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
  }
  // Makes a new runner for each call, so runs in one test share the tool passed in and the
  // streams, but no runner state.
  int Run(IGPFunction* tool, std::vector<std::string> args) {
    ToolRunner r(tool, out_, err_);
    // Progress then comes as plain lines, which the tests can search for.
    r.set_terminal(false);
    return r.Run(args);
  }
  // Runs a new RasterTool with both required parameters filled in, followed by the test's own
  // arguments.
  int RunRaster(std::vector<std::string> extra) {
    auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
    std::vector<std::string> args = {"in_raster=" + input_, "out_raster=" + output_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(tool.get(), args);
  }
  std::string Out() { return gpzu::test::Slurp(out_); }
  std::string Err() { return gpzu::test::Slurp(err_); }

  gpzu::test::ScratchFolder scratch_{"runner-test"};
  std::filesystem::path dir_;
  std::string input_, output_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

TEST_F(RunnerTest, TextBecomesValuesOfEachKind) {
  // The spellings differ on purpose from what the report shows: geodesic becomes GEODESIC,
  // NO_SHADOWS becomes false, and "1;2.5; 3" loses its blank.
  ASSERT_EQ(RunRaster({"z_factor=2.5", "method=geodesic", "iterations=7", "shadows=NO_SHADOWS",
                       "extent=0 0 100 50", "weights=1;2.5; 3", "note=free text"}),
            ToolRunner::kOk)
      << Err();
  std::string report = Slurp(output_);
  for (const char* line : {"z_factor=2.5\n", "method=GEODESIC\n", "iterations=7\n", "shadows=false\n",
                           "extent=0 0 100 50\n", "weights=1;2.5;3\n", "note=free text\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  EXPECT_NE(report.find("in_raster=" + input_ + "\n"), std::string::npos);
  // Defaults stay where nothing is given; the tool's message reaches the
  // error stream, beside the progress, and standard output stays empty.
  // The output of the first run is there now: replacing it must be asked for.
  ASSERT_EQ(RunRaster({}), ToolRunner::kToolFailed);
  ASSERT_EQ(RunRaster({"--overwrite"}), ToolRunner::kOk);
  report = Slurp(output_);
  EXPECT_NE(report.find("method=PLANAR\n"), std::string::npos);
  EXPECT_NE(report.find("shadows=true\n"), std::string::npos);
  EXPECT_NE(Err().find("done\n"), std::string::npos);
  EXPECT_EQ(Out(), "");
  // Progress lines off a terminal.
  EXPECT_NE(Err().find("progress: 100%\n"), std::string::npos);
}

// A wrong name or keyword is caught while the arguments are read, so the exit code is kUsage and
// no output file appears.
TEST_F(RunnerTest, CommandLineMistakesGiveOneLineWithTheChoices) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"bogus=1"}, "gpzu run: unknown parameter 'bogus' (choices: in_raster, out_raster, z_factor, method, "
                    "iterations, shadows, extent, weights, note)\n"},
      {{"method=SPHERICAL"}, "gpzu run: parameter 'method': unknown keyword 'SPHERICAL' (choices: PLANAR, GEODESIC)\n"},
      {{"shadows=maybe"}, "gpzu run: parameter 'shadows': unknown keyword 'maybe' (choices: SHADOWS, NO_SHADOWS)\n"},
      {{"--env", "colour=red"}, nullptr},
      {{"--env"}, "gpzu run: --env needs name=value\n"},
      {{"justaword"}, "gpzu run: 'justaword' is not name=value\n"},
  };
  for (auto& c : cases) {
    // The stream is shared by all cases and the comparison below is exact, so the line of the case
    // before has to go first.
    std::rewind(err_);
    ASSERT_EQ(ftruncate(fileno(err_), 0), 0);
    EXPECT_EQ(RunRaster(c.args), ToolRunner::kUsage) << c.args[0];
    std::string err = Err();
    if (c.expected) {
      EXPECT_EQ(err, c.expected);
    } else {
      // The row without an expected text: the list of settings is long, so its beginning is
      // checked, and the count below makes sure it is still one line.
      EXPECT_NE(err.find("unknown environment setting 'colour' (choices: extent, cellSize"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(RunnerTest, WrongTypesAreRefusedByValidationNamingTheParameter) {
  // Three bad values in one run: a word for a number, a fraction for a whole number, and three
  // coordinates instead of four. All three parameters must be named, so validation may not stop at
  // the first. Unlike an unknown keyword, this counts as a tool failure.
  EXPECT_EQ(RunRaster({"z_factor=steep", "iterations=2.5", "extent=1 2 3"}), ToolRunner::kToolFailed);
  std::string err = Err();
  EXPECT_NE(err.find("parameter z_factor: "), std::string::npos) << err;
  EXPECT_NE(err.find("'steep'"), std::string::npos) << err;
  EXPECT_NE(err.find("parameter iterations: "), std::string::npos) << err;
  EXPECT_NE(err.find("parameter extent: "), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(RunnerTest, ExitCodesAndEnvironment) {
  // A failing Execute is a tool failure. Its reasonless code gives way to
  // the input that explains it (the input here is no raster); one that no
  // input explains is printed as it is.
  EXPECT_EQ(RunRaster({"note=fail"}), ToolRunner::kToolFailed);
  std::string failed = Err();
  EXPECT_NE(failed.find("parameter in_raster: "), std::string::npos) << failed;
  EXPECT_EQ(failed.find("ERROR 999999"), std::string::npos) << failed;
  {
    // With a real raster in place the input no longer explains the failure, so the bare code is
    // printed.
    std::filesystem::copy_file(gpzu::test::CopyOfSharedData("jacksboro_dem.tif"), input_,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(RunRaster({"note=fail", "--overwrite"}), ToolRunner::kToolFailed);
    EXPECT_NE(Err().find("ERROR 999999"), std::string::npos);
  }
  // A missing required value is refused by validation.
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
  EXPECT_EQ(Run(tool.get(), {"out_raster=" + output_}), ToolRunner::kToolFailed);
  EXPECT_NE(Err().find("parameter in_raster: "), std::string::npos);
  // Settings reach the tool.
  EXPECT_EQ(RunRaster({"--env", "parallelProcessingFactor=25%", "--env=cellSize=30"}), ToolRunner::kOk) << Err();
  EXPECT_NE(Slurp(output_).find("threads=2\n"), std::string::npos);
  // A bad setting is a usage mistake, whereas a bad extent given as a parameter is left to
  // validation.
  EXPECT_EQ(RunRaster({"--env", "extent=a b c d"}), ToolRunner::kUsage);
}

TEST_F(RunnerTest, PlainToolRunsAndDescribes) {
  auto tool = ComPtr<PlainTool>::Attach(new PlainTool);
  EXPECT_EQ(Run(tool.get(), {"in_file=" + input_, "out_file=" + output_, "mode=slow"}), ToolRunner::kOk) << Err();
  EXPECT_EQ(Slurp(output_), "mode=SLOW\n");
  // The output of the first run exists by now, so without --overwrite the run could fail for that
  // reason instead of for the count.
  EXPECT_EQ(Run(tool.get(), {"in_file=" + input_, "out_file=" + output_, "count=0", "--overwrite"}),
            ToolRunner::kToolFailed);
  EXPECT_NE(Err().find("ERROR 893: parameter count: "), std::string::npos);

  ToolRunner r(tool.get(), out_, err_);
  EXPECT_EQ(r.Describe(), ToolRunner::kOk);
  // The description goes to standard output, which the runs before it leave empty.
  std::string d = Out();
  EXPECT_NE(d.find("ClassifyRaster (ClassifyRaster)\n"), std::string::npos);
  EXPECT_NE(d.find("  2  mode  \"mode\"  input  String  optional  default: FAST  keywords: FAST, SLOW\n"),
            std::string::npos)
      << d;
}

TEST_F(RunnerTest, DescribeListsParametersInOrder) {
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
  ToolRunner r(tool.get(), out_, err_);
  ASSERT_EQ(r.Describe(), ToolRunner::kOk);
  std::string d = Out();
  // A selection in the order of the tool's parameters; 4, 6 and 8 are left out, so lines may stand
  // between those listed.
  const char* lines[] = {
      "Slope (Slope)\n",
      "  0  in_raster  \"in_raster\"  input  Raster Layer  required  domain: RasterDataset\n",
      "  1  out_raster  \"out_raster\"  output  Raster Dataset  required\n",
      "  2  z_factor  \"z_factor\"  input  Double  optional  default: 1  domain: > 0\n",
      "  3  method  \"method\"  input  String  optional  default: PLANAR  keywords: PLANAR, GEODESIC\n",
      // A Boolean's default is its keyword, and each keyword says its state.
      "  5  shadows  \"shadows\"  input  Boolean  optional  default: SHADOWS  keywords: SHADOWS (true), NO_SHADOWS "
      "(false)\n",
      "  7  weights  \"weights\"  input  Multiple Value of Double  optional\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    size_t p = d.find(line, at);
    EXPECT_NE(p, std::string::npos) << line << "in\n" << d;
    // The next search starts from this match, which is what checks the order. After a miss the
    // position stays, so one absent line does not make the rest fail.
    if (p != std::string::npos) at = p;
  }
}

TEST_F(RunnerTest, InterruptCancelsTheRun) {
  // Ctrl-C during Execute reaches the tracker: the tool stops with E_ABORT.
  struct Raising : RasterTool {
    HRESULT Execute(IArray* v, ITrackCancel* t, IGPEnvironmentManager* e, IGPMessages* m) override {
      // raise returns after the handler has run, so the cancel is in place before the real Execute
      // starts and the result does not depend on timing.
      std::raise(SIGINT);
      return RasterTool::Execute(v, t, e, m);
    }
  };
  auto tool = ComPtr<Raising>::Attach(new Raising);
  EXPECT_EQ(Run(tool.get(), {"in_raster=" + input_, "out_raster=" + output_}), ToolRunner::kToolFailed);
  EXPECT_NE(Err().find("ERROR 571"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(RunnerTest, ARunOutOfMemoryNamesTheLimitInForce) {
  struct Hungry : RasterTool {
    HRESULT Execute(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages* m) override {
      // The tool reports the shortage itself; the sentence about the limit has to come from the
      // runner.
      if (m) m->AddError(426, BString(L"Not enough memory."));
      return E_OUTOFMEMORY;
    }
  };
  const char* old = std::getenv("GPZU_MEMORY_LIMIT_MB");
  // Copied at once, because setenv and unsetenv may invalidate the pointer getenv gave. Later old
  // is tested for null but not read.
  const std::string saved = old ? old : "";
  // The empty text stands for a run with the variable unset.
  for (const char* limit : {"48", ""}) {
    SCOPED_TRACE(limit);
    if (*limit)
      setenv("GPZU_MEMORY_LIMIT_MB", limit, 1);
    else
      unsetenv("GPZU_MEMORY_LIMIT_MB");
    auto tool = ComPtr<Hungry>::Attach(new Hungry);
    EXPECT_EQ(Run(tool.get(), {"in_raster=" + input_, "out_raster=" + output_}), ToolRunner::kToolFailed);
  }
  // Said by the run under the limit only.
  const std::string err = Err();
  const std::string said = "limited to 48 MiB of memory by GPZU_MEMORY_LIMIT_MB";
  const size_t first = err.find(said);
  EXPECT_NE(first, std::string::npos) << err;
  // Both runs wrote to the same stream, so finding the sentence exactly once shows that the run
  // without a limit did not say it.
  EXPECT_EQ(err.find(said, first + 1), std::string::npos) << err;
  // The variable belongs to the whole process, so later tests get it back as it was, set or unset.
  if (old)
    setenv("GPZU_MEMORY_LIMIT_MB", saved.c_str(), 1);
  else
    unsetenv("GPZU_MEMORY_LIMIT_MB");
}

TEST_F(RunnerTest, ASecondSignalEndsARunThatDoesNotStop) {
  // The first signal only cancels; a tool that never asks whether to go on
  // can still be ended by sending it again, as without the host.
  struct Deaf : RasterTool {
    HRESULT Execute(IArray* v, ITrackCancel* t, IGPEnvironmentManager* e, IGPMessages* m) override {
      std::raise(SIGTERM);
      // This one should end the process, so the call to Execute below is reached only if it does
      // not.
      std::raise(SIGTERM);
      return RasterTool::Execute(v, t, e, m);
    }
  };
  // The run happens in a child process, since the signal would otherwise end the test program. If
  // the run comes back, the child exits with 0, which is not a death by SIGTERM, and the test
  // fails.
  EXPECT_EXIT(
      {
        auto tool = ComPtr<Deaf>::Attach(new Deaf);
        Run(tool.get(), {"in_raster=" + input_, "out_raster=" + output_});
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  // Looked at from the parent: the child works in the same folder, so a file it had written would
  // show here.
  EXPECT_FALSE(std::filesystem::exists(output_));
}

}  // namespace
