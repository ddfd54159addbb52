// The tool's checks and automatic choices, run in process through the
// host's tool runner on a copy of the projected DEM (344 x 363 cells of
// 90 m: 124,872 cells, about 1,011 square kilometres).
#include "GPZUFunctions/regions/LocateRegionsTool.h"
#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Runs the tool in process on the DEM copy, with a scratch folder per test for the output rasters.
class LocateRegionsChecks : public testing::Test {
 protected:
  LocateRegionsChecks() : tmp_(folder_.path()) {}
  // The copy's folder is made before any test points TMPDIR elsewhere.
  static void SetUpTestSuite() { gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif"); }
  // Puts the input and output arguments ahead of the caller's words. Each run gets a new output
  // name, kept in out_, so a check for that file can't be misled by an earlier run.
  gpzu::test::RunResult Run(std::vector<std::string> words) {
    const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
    out_ = (folder_.path() / ("out" + std::to_string(++runs_) + ".tif")).string();
    words.insert(words.begin(), {"in_raster=" + dem, "out_raster=" + out_});
    return gpzu::test::RunTool<GPZULocateRegions>(words);
  }
  // Declared before tmp_, which needs its path during construction.
  gpzu::test::ScratchFolder folder_{"regions-checks"};
  gpzu::test::ScopedTmpDir tmp_;
  std::string out_;
  int runs_ = 0;
};

TEST_F(LocateRegionsChecks, ValuesOutsideTheirRangesAreErrors) {
  // Without the shared DEM the test is skipped, not failed.
  if (!fs::exists(fs::path(GPZU_SHARED_DATA_DIR) / "jacksboro_dem_utm16n.tif")) GTEST_SKIP();
  struct Case {
    std::vector<std::string> words;
    const char* says;
  };
  // Each row breaks one limit. With a total of 10 for two regions, a minimum of 6 needs 12 and a
  // maximum of 4 reaches only 8. Half of the 45 km diagonal is about 22.5, so a minimum distance
  // of 30 is too far.
  const Case cases[] = {
      {{"number_of_regions=0"}, "outside its valid range"},
      {{"number_of_regions=31"}, "outside its valid range"},
      {{"shape_tradeoff=100.1"}, "outside its valid range"},
      {{"shape_tradeoff=-0.1"}, "outside its valid range"},
      {{"total_area=506"}, "half the area"},  // a little over half of 1,011 km2
      {{"total_area=10", "number_of_regions=2", "minimum_area=6"}, "minimum area exceeds"},
      {{"total_area=10", "number_of_regions=2", "maximum_area=4"}, "exceeds the number of regions times"},
      {{"minimum_distance=5", "maximum_distance=4"}, "exceeds the maximum distance"},
      {{"minimum_distance=30"}, "half the diagonal"},  // the diagonal is about 45 km
  };
  for (const Case& k : cases) {
    const auto r = Run(k.words);
    EXPECT_NE(r.exit, 0) << k.words[0];
    EXPECT_TRUE(r.Says(k.says)) << k.words[0] << "\n" << r.out << r.err;
    // A refused run must also leave no output raster behind.
    EXPECT_FALSE(fs::exists(out_)) << k.words[0];
  }
}

TEST_F(LocateRegionsChecks, AutomaticChoicesAreAnnounced) {
  if (!fs::exists(fs::path(GPZU_SHARED_DATA_DIR) / "jacksboro_dem_utm16n.tif")) GTEST_SKIP();
  // 124,872 cells: more than 100,000 (small seeds), at most 500,000 (no
  // coarsening).
  const auto one = Run({"total_area=4", "number_of_regions=1"});
  ASSERT_EQ(one.exit, 0) << one.out << one.err;
  // With a single region no selection method is announced, while the growth resolution and the
  // number of seeds still are.
  EXPECT_FALSE(one.Says("Selection method"));
  EXPECT_TRUE(one.Says("Growth resolution: MAXIMUM"));
  EXPECT_TRUE(one.Says("Number of seeds: SMALL"));
  EXPECT_TRUE(one.Says("resampled by setting region seeds to small."));
  // Eight and nine regions sit on either side of the switch: eight still gets COMBINATORIAL, nine
  // gets SEQUENTIAL.
  const auto eight = Run({"total_area=4", "number_of_regions=8"});
  EXPECT_TRUE(eight.Says("Selection method: COMBINATORIAL")) << eight.out << eight.err;
  const auto nine = Run({"total_area=4", "number_of_regions=9"});
  EXPECT_TRUE(nine.Says("Selection method: SEQUENTIAL")) << nine.out << nine.err;
  // Names all three settings outright, so none of the automatic choices should be announced.
  // COMBINATORIAL is the opposite of what nine regions were given just above.
  const auto given = Run({"total_area=4", "number_of_regions=9", "selection_method=COMBINATORIAL",
                          "region_seeds=SMALL", "region_resolution=LOW"});
  EXPECT_FALSE(given.Says("Selection method"));
  EXPECT_FALSE(given.Says("Number of seeds"));
  EXPECT_FALSE(given.Says("Growth resolution"));
}

}  // namespace
