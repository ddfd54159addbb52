// Two builds of the module on one registry file, run at the same time: each
// run registers its own module path, and none may lose its classes to the
// other between registering them and looking them up.
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

TEST(RegistryTwoBuilds, ConcurrentRunsOfTwoBuildsAllFindTheirTools) {
  // The second build: the module and the libraries beside it, linked into
  // a folder of their own (they find each other by their own folder).
  gpzu::test::ScratchFolder dir("gpzu-two-builds");
  const fs::path second = dir.path() / "second";
  fs::create_directories(second);
  for (const auto& e : fs::directory_iterator(kBin)) {
    if (e.path().extension() != ".so") continue;
    std::error_code ec;
    fs::create_hard_link(e.path(), second / e.path().filename(), ec);
    if (ec) fs::copy_file(e.path(), second / e.path().filename());
  }
  const std::string grid = (dir.path() / "one.tif").string();
  ASSERT_TRUE(gpzu::test::WriteGrid(grid, 3, 2, GDT_Float32, {1, 2, 3, 4, 5, 6}));
  const std::string registry = (dir.path() / "registry.json").string();

  constexpr int kRuns = 30;
  std::vector<gpzu::test::RunningProgram> runs;
  for (int i = 0; i < kRuns; ++i) {
    const fs::path scratch = dir.path() / ("run" + std::to_string(i));
    fs::create_directories(scratch);
    std::map<std::string, std::string> env{{"QUOR_REGISTRY", registry}};
    if (i % 2) env["GPZU_MODULE"] = (second / "libGPZUFunctions.so").string();
    runs.push_back(gpzu::test::StartProgram(kBin / "gpzu",
                                            {"run", "Plus", "in_raster_or_constant1=" + grid,
                                             "in_raster_or_constant2=10", "out_raster=" + (scratch / "plus.tif").string()},
                                            env, scratch));
  }
  for (int i = 0; i < kRuns; ++i) {
    const gpzu::test::ProgramResult r = gpzu::test::WaitProgram(runs[static_cast<size_t>(i)]);
    EXPECT_EQ(r.exit, 0) << "run " << i << ": " << r.out << r.err;
  }
}

}  // namespace
