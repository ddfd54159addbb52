// Fill, flow direction and flow accumulation beside GRASS r.fill.dir and
// r.watershed on the shared DEM: the share of cells that agree, printed and
// held above a floor. The programs route flats and sinks each their own way,
// so agreement is measured, not demanded cell for cell. Without GRASS on the
// PATH the test is skipped.
#include "GPZUFunctions/catalogue/hydrology/HydrologyTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

namespace {

using gpzu::test::ReadGrid;

// r.fill.dir's directions are degrees anticlockwise from east; r.watershed's
// drainage counts 1..8 anticlockwise from north-east (negative: leaves the
// region). Both become D8 codes.
double FromDegrees(double d) {
  const int k = static_cast<int>(std::lround(d / 45.0)) % 8;  // 1 NE .. 8 E
  static const double code[8] = {1, 128, 64, 32, 16, 8, 4, 2};
  return code[k];
}
double FromDrainage(double d) {
  static const double code[9] = {0, 128, 64, 32, 16, 8, 4, 2, 1};
  const int k = static_cast<int>(std::lround(std::abs(d)));
  return k >= 1 && k <= 8 ? code[k] : -1;
}

class HydrologyAgainstGrass : public quor::raster::testing::RasterTest {};

TEST_F(HydrologyAgainstGrass, FillDirectionAndAccumulationAgreeOnTheDem) {
  const std::string grass = gpzu::test::OnPath("grass");
  if (grass.empty()) GTEST_SKIP() << "GRASS (grass-core) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  {
    std::ofstream script(Path("grass.sh"));
    script << "set -e\nr.in.gdal -o input=" << dem << " output=dem --quiet\ng.region raster=dem\n"
           << "r.fill.dir input=dem output=gfill direction=gdir format=grass --quiet\n"
           << "r.watershed -s elevation=dem accumulation=gacc drainage=gdrain --quiet\n";
    for (const char* m : {"gfill", "gdir", "gacc", "gdrain"})
      script << "r.out.gdal input=" << m << " output=" << Path(std::string(m) + ".tif")
             << " type=Float64 --quiet -c\n";
  }
  auto g = gpzu::test::RunProgram(grass, {"--tmp-location", dem, "--exec", "sh", Path("grass.sh")}, {}, dir_);
  ASSERT_EQ(g.exit, 0) << g.out << g.err;

  auto run = gpzu::test::RunTool<GPZUFill>({"in_surface_raster=" + dem, "out_surface_raster=" + Path("fill.tif")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  run = gpzu::test::RunTool<GPZUFlowDirection>(
      {"in_surface_raster=" + Path("fill.tif"), "out_flow_direction_raster=" + Path("dir.tif")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  run = gpzu::test::RunTool<GPZUFlowAccumulation>(
      {"in_flow_direction_raster=" + Path("dir.tif"), "out_accumulation_raster=" + Path("acc.tif")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  const auto input = ReadGrid(dem), fill = ReadGrid(Path("fill.tif")), dir = ReadGrid(Path("dir.tif")),
             acc = ReadGrid(Path("acc.tif")), gfill = ReadGrid(Path("gfill.tif")), gdir = ReadGrid(Path("gdir.tif")),
             gacc = ReadGrid(Path("gacc.tif")), gdrain = ReadGrid(Path("gdrain.tif"));
  for (const auto* grid : {&fill, &dir, &acc, &gfill, &gdir, &gacc, &gdrain})
    ASSERT_EQ(grid->cells.size(), input.cells.size());

  // Share of the cells valid in both where same(ours, theirs) holds.
  auto share = [&](const gpzu::test::Grid& a, const gpzu::test::Grid& b, std::function<bool(double, double)> same,
                   bool interiorOnly) {
    size_t both = 0, agree = 0;
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const int c = static_cast<int>(i % input.cols), r = static_cast<int>(i / input.cols);
      if (interiorOnly && (c == 0 || r == 0 || c == input.cols - 1 || r == input.rows - 1)) continue;
      if (!a.valid[i] || !b.valid[i]) continue;
      ++both;
      agree += same(a.cells[i], b.cells[i]);
    }
    return both ? static_cast<double>(agree) / both : 0.0;
  };
  const double fillShare = share(fill, gfill, [](double a, double b) { return std::abs(a - b) < 1e-6; }, false);
  const double dirFill = share(dir, gdir, [](double a, double b) { return a == FromDegrees(b); }, true);
  const double dirShed = share(dir, gdrain, [](double a, double b) { return a == FromDrainage(b); }, true);
  // r.watershed counts the cell itself.
  const double accShare = share(acc, gacc, [](double a, double b) { return a + 1 == std::abs(b); }, true);
  size_t lower = 0, higher = 0;
  for (size_t i = 0; i < input.cells.size(); ++i)
    if (fill.valid[i] && gfill.valid[i]) {
      lower += fill.cells[i] < gfill.cells[i] - 1e-6;
      higher += fill.cells[i] > gfill.cells[i] + 1e-6;
    }
  std::printf("fill below r.fill.dir in %zu cells, above in %zu\n", lower, higher);
  size_t raised = 0;
  for (size_t i = 0; i < input.cells.size(); ++i) raised += input.valid[i] && fill.cells[i] > input.cells[i];
  std::printf("agreement: fill vs r.fill.dir %.4f (%zu cells raised); direction vs r.fill.dir %.4f, vs r.watershed "
              "%.4f; accumulation vs r.watershed %.4f\n",
              fillShare, raised, dirFill, dirShed, accShare);
  EXPECT_GT(raised, 0u);
  // Ours is the lowest pass to the edge everywhere (hydrology_test); where
  // the two differ r.fill.dir has left part of a depression lower.
  EXPECT_GT(fillShare, 0.95);
  EXPECT_LT(lower, input.cells.size() / 1000);
  EXPECT_GT(dirFill, 0.9);
  EXPECT_GT(dirShed, 0.8);
  EXPECT_GT(accShare, 0.7);
}

}  // namespace
