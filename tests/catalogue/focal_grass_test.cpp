// Focal statistics beside GRASS r.neighbors on the shared DEM, every cell of
// every statistic and neighbourhood compared. GRASS runs in a temporary
// location; without it on the PATH the test is skipped.
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using gpzu::test::ReadGrid;

// Computes nine focal statistics over three neighbourhoods with both GPZUFocalStatistics and
// GRASS, and compares the 27 pairs of rasters. One generated shell script makes all the GRASS maps
// first and exports them as GeoTIFFs; the loop after it runs our tool once per pair and reads both
// files. The two sides meet only through file names built from the shape's tag and the statistic's
// name, so the script and the loop must build them alike.
class FocalAgainstGrass : public quor::raster::testing::RasterTest {};

TEST_F(FocalAgainstGrass, EveryCellAgrees) {
  const std::string grass = gpzu::test::OnPath("grass");
  if (grass.empty()) GTEST_SKIP() << "GRASS (grass-core) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  struct Shape {
    const char* ours;
    const char* grass;  // size and flags of r.neighbors
    // Starts the map and file names, so that the same statistic of two shapes does not collide.
    const char* tag;
  };
  // r.neighbors takes the full width, not the radius: a circle of radius 3 is 2 * 3 + 1 = 7 cells
  // across, with -c for the round shape.
  const Shape shapes[] = {{"Rectangle 3 3 CELL", "size=3", "r3"},
                          {"Rectangle 7 7 CELL", "size=7", "r7"},
                          {"Circle 3 CELL", "size=7 -c", "c3"}};
  struct Statistic {
    const char* ours;
    const char* grass;
  };
  const Statistic statistics[] = {{"MEAN", "average"},  {"MAXIMUM", "maximum"}, {"RANGE", "range"},
                                  {"STD", "stddev"},    {"MEDIAN", "median"},   {"MAJORITY", "mode"},
                                  {"VARIETY", "diversity"}, {"MINIMUM", "minimum"}, {"SUM", "sum"}};
  {
    std::ofstream script(Path("grass.sh"));
    // set -e stops the script at the first failing command, so that its exit code shows it. The
    // region is set to the DEM because r.neighbors computes on the current region's cells.
    script << "set -e\nr.in.gdal -o input=" << dem << " output=dem --quiet\ng.region raster=dem\n";
    for (const Shape& sh : shapes)
      for (const Statistic& st : statistics)
        script << "r.neighbors input=dem output=" << sh.tag << st.grass << " method=" << st.grass << " "
               << sh.grass << " --quiet\nr.out.gdal input=" << sh.tag << st.grass << " output="
               << Path(std::string(sh.tag) + st.grass + ".tif") << " type=Float64 --quiet -c\n";
  }
  // The script's stream went out of scope above, so the file is complete before the shell reads
  // it.
  auto g = gpzu::test::RunProgram(grass, {"--tmp-location", dem, "--exec", "sh", Path("grass.sh")}, {}, dir_);
  ASSERT_EQ(g.exit, 0) << g.out << g.err;

  for (const Shape& sh : shapes)
    for (const Statistic& st : statistics) {
      SCOPED_TRACE(std::string(sh.ours) + " " + st.ours);
      const std::string ours = Path(std::string(sh.tag) + st.ours + "_ours.tif");
      auto run = gpzu::test::RunTool<GPZUFocalStatistics>(
          {"in_raster=" + dem, "out_raster=" + ours, std::string("neighborhood=") + sh.ours,
           std::string("statistics_type=") + st.ours});
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto a = ReadGrid(ours);
      const auto b = ReadGrid(Path(std::string(sh.tag) + st.grass + ".tif"));
      ASSERT_EQ(a.cells.size(), b.cells.size());
      ASSERT_FALSE(a.cells.empty());
      int differ = 0;
      for (size_t i = 0; i < a.cells.size(); ++i) {
        // GRASS counts 0 distinct values where the neighbourhood has no
        // data; we write NoData there, as for every other statistic.
        if (std::string(st.ours) == "VARIETY" && b.valid[i] && b.cells[i] == 0) {
          // Such a cell must be NoData on our side; any value counts as a difference.
          if (a.valid[i] && ++differ <= 3) ADD_FAILURE() << "cell " << i << ": " << a.cells[i] << " beside none";
          continue;
        }
        // The tolerance is relative, with a floor: 0.3 for a value of 300, but 0.001 for any value
        // below 1 in size. Cells without data on both sides agree whatever they store.
        const bool same = a.valid[i] == b.valid[i] &&
                          (!a.valid[i] || std::abs(a.cells[i] - b.cells[i]) <= 1e-3 * std::max(1.0, std::abs(b.cells[i])));
        // Every mismatch is counted, but only the first three are printed.
        if (!same && ++differ <= 3)
          ADD_FAILURE() << "cell " << i % a.cols << "," << i / a.cols << ": " << a.cells[i] << " beside "
                        << b.cells[i];
      }
      EXPECT_EQ(differ, 0);
    }
}

}  // namespace
