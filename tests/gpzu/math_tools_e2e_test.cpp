// The map algebra tools through the gpzu program, as a user runs them: Plus
// over the Jacksboro DEM checked cell by cell, the tools listed as
// available, and the demo's chain over generated terrain.
#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built gpzu and judges it by its exit code, its printed text and the rasters it leaves,
// read back with ReadGrid. The fixture provides a scratch folder for the registry and the
// temporaries, and its Gpzu method is the one way the tests start the program. Each test asserts a
// zero exit first, since the later checks read files or text that a failed run may not have
// produced.
const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";


using Result = gpzu::test::ProgramResult;
using gpzu::test::Grid;
using gpzu::test::ReadGrid;

class GpzuMathTools : public testing::Test {
 protected:
  GpzuMathTools() {
    // EXPECT rather than ASSERT, because ASSERT returns from the function it stands in and a
    // constructor cannot hold such a return.
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  // Runs gpzu with a registry and a temporary folder of the test's own.
  Result Gpzu(const std::vector<std::string>& words) {
    // TMPDIR is the scratch folder itself; the demo test relies on this when it expects the
    // results folder directly under dir_.
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", dir_.string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-math"};
  fs::path dir_;
};

TEST_F(GpzuMathTools, PlusAddsAConstantToTheDem) {
  const fs::path shared = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  if (!fs::exists(shared)) GTEST_SKIP() << "no DEM at " << shared;
  // A copy, so that nothing is ever written beside the shared data.
  const fs::path dem = dir_ / "dem.tif";
  fs::copy_file(shared, dem);
  // copy_file carries the source's permissions over, so the copy of a read-only DEM would be
  // read-only too; add leaves the other bits as they are.
  fs::permissions(dem, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  const fs::path out = dir_ / "plus.tif";
  Result r = Gpzu({"run", "Plus", "in_raster_or_constant1=" + dem.string(), "in_raster_or_constant2=10",
                   "out_raster=" + out.string()});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;

  Grid in = ReadGrid(dem.string());
  Grid got = ReadGrid(out.string());
  // With no cells the loop below would compare nothing and pass.
  ASSERT_FALSE(in.cells.empty());
  ASSERT_EQ(got.cols, in.cols);
  ASSERT_EQ(got.rows, in.rows);
  size_t valid = 0;
  for (size_t i = 0; i < in.cells.size(); ++i) {
    ASSERT_EQ(got.valid[i], in.valid[i]) << "cell " << i;
    if (!in.valid[i]) continue;
    ++valid;
    ASSERT_EQ(got.cells[i], in.cells[i] + 10.0) << "cell " << i;
  }
  // Guards against a raster that is mostly NoData, where the loop would have skipped nearly
  // everything.
  EXPECT_GT(valid, in.cells.size() / 2);
}

TEST_F(GpzuMathTools, ListShowsTheToolsAsAvailable) {
  Result r = Gpzu({"list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const char* classes[] = {"GPZUPlus",       "GPZUATan2",          "GPZUIsNull",          "GPZUInList",
                           "GPZUTest",       "GPZUCombinatorialXOr", "GPZUCon",           "GPZUSetNull",
                           "GPZUPick",       "GPZUCellStatistics", "GPZUCombine",         "GPZULessThanFrequency",
                           "GPZUCreateConstantRaster", "GPZUCreateNormalRaster", "GPZUCreateRandomRaster",
                           "LocalFunctionRasterEnv"};
  std::istringstream lines(r.out);
  std::map<std::string, std::string> byClass;
  // The key is the text before the first space; a line without a space is its own key, as find
  // then gives npos.
  for (std::string l; std::getline(lines, l);) byClass[l.substr(0, l.find(' '))] = l;
  for (const char* c : classes) {
    // Must hold before the lookup: operator[] would insert an empty row for a missing class, and
    // size() - 5 would then wrap round and make substr throw.
    ASSERT_TRUE(byClass.count(c)) << c;
    const std::string& l = byClass[c];
    // A tool's row ends with whether it can be created; an internal
    // class's row says so before what the class is.
    EXPECT_TRUE(l.substr(l.size() - 5) == "  yes" || l.find("  yes     ") != std::string::npos) << l;
  }
}

TEST_F(GpzuMathTools, DemoRunsItsChainAndSaysWhereItWrote) {
  Result r = Gpzu({"demo"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const std::string marker = "results written to ";
  size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string folder = r.out.substr(at + marker.size());
  folder = folder.substr(0, folder.find('\n'));
  EXPECT_EQ(fs::path(folder).parent_path(), dir_);

  Grid terrain = ReadGrid(folder + "/terrain.tif");
  Grid high = ReadGrid(folder + "/high.tif");
  Grid highest = ReadGrid(folder + "/highest.tif");
  ASSERT_EQ(terrain.cells.size(), 200u * 200u);
  ASSERT_EQ(high.cells.size(), terrain.cells.size());
  ASSERT_EQ(highest.cells.size(), terrain.cells.size());
  for (size_t i = 0; i < terrain.cells.size(); ++i) {
    const double z = terrain.cells[i];
    ASSERT_TRUE(z >= 200.0 && z < 600.0) << "cell " << i << " = " << z;
    // The threshold is strict, so a cell of exactly 450 must give 0.
    ASSERT_EQ(high.cells[i], z > 450.0 ? 1.0 : 0.0) << "cell " << i;
    ASSERT_EQ(highest.cells[i], std::max(z, 350.0)) << "cell " << i;
  }
}

}  // namespace
