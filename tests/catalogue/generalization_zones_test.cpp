// Region group end to end: a worked fixture for each connectivity rule, and
// the regions of a classed DEM beside GRASS r.clump (skipped without GRASS).
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

using gpzu::test::RunTool;
using quor::raster::PixelType;
using quor::raster::testing::ND;

class RegionGroup : public quor::raster::testing::RasterTest {};

// 1 1 2 9    Four-connected within zones, the 2s form three regions; eight-
// 1 2 2 9    connected, the diagonals join them into one. Across zones with
// 3 9 X 2    3 excluded, every other valid cell is one region (the east 2s
// 3 3 2 9    reach it through the 9s) and the 3s are 0.
TEST_F(RegionGroup, RegionsFollowTheConnectivityRules) {
  const std::vector<double> in{1, 1, 2, 9,  //
                               1, 2, 2, 9,  //
                               3, 9, ND, 2, //
                               3, 3, 2, 9};
  const std::string r = Make("zones.tif", PixelType::S16, 4, 4, in, ND);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"four within", {}, {1, 1, 2, 3, 1, 2, 2, 3, 4, 5, ND, 6, 4, 4, 7, 8}},
      {"eight within", {"number_neighbors=EIGHT"}, {1, 1, 2, 3, 1, 2, 2, 3, 4, 5, ND, 2, 4, 4, 2, 6}},
      {"four across, 3 excluded", {"zone_connectivity=CROSS", "excluded_value=3"},
       {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, ND, 1, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"in_raster=" + r, "out_raster=" + Path(std::string(c.name) + ".tif")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = RunTool<GPZURegionGroup>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(Read(Path(std::string(c.name) + ".tif")).cells, c.expected);
  }
  auto run = RunTool<GPZURegionGroup>({"in_raster=" + Make("f.tif", PixelType::F32, 2, 1, {0.5, 1}),
                                       "out_raster=" + Path("f_out.tif")});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("f_out.tif")));
}

// Nibble against the nearest cell found by brute force over every cell
// (by distance, which is not the count of steps: a diagonal is nearer than
// two straight steps, farther than one).
TEST_F(RegionGroup, NibbleTakesTheNearestValueOutsideTheMask) {
  const int cols = 9, rows = 7;
  std::vector<double> in, mask;
  for (int i = 0; i < cols * rows; ++i) {
    in.push_back(i % 7 == 3 ? ND : 1 + (i * 37) % 11);
    const int c = i % cols, r = i / cols;
    mask.push_back((c >= 2 && c <= 6 && r >= 1 && r <= 4) || (c == 8 && r == 6) ? ND : 1);
  }
  const std::array<double, 6> gt{0, 10, 0, 70, 0, -10};
  const std::string r = Make("in.tif", PixelType::S16, cols, rows, in, ND, gt);
  const std::string m = Make("mask.tif", PixelType::S16, cols, rows, mask, ND, gt);
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "ALL_VALUES" : "DATA_ONLY");
    std::vector<double> expected(in.size());
    for (int i = 0; i < cols * rows; ++i) {
      if (mask[i] != ND) {
        expected[i] = in[i];
        continue;
      }
      double best = 1e300;
      int from = -1;
      for (int j = 0; j < cols * rows; ++j) {
        if (mask[j] == ND || (!all && in[j] == ND)) continue;
        const double d = std::hypot((j % cols - i % cols) * 10.0, (j / cols - i / cols) * 10.0);
        if (d < best) best = d, from = j;
      }
      expected[i] = in[from];
    }
    const std::string out = Path(all ? "all.tif" : "data.tif");
    auto run = RunTool<GPZUNibble>({"in_raster=" + r, "in_mask_raster=" + m, "out_raster=" + out,
                                    std::string("nibble_values=") + (all ? "ALL_VALUES" : "DATA_ONLY")});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(Read(out).cells, expected);
  }
}

TEST_F(RegionGroup, RegionsMatchGrassClumpOnAClassedDem) {
  const std::string grass = gpzu::test::OnPath("grass");
  if (grass.empty()) GTEST_SKIP() << "GRASS (grass-core) is not installed";
  // The DEM in 25 m classes: many regions, large and small.
  const auto dem = gpzu::test::ReadGrid(gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif"));
  std::vector<double> classes(dem.cells.size());
  for (size_t i = 0; i < classes.size(); ++i) classes[i] = dem.valid[i] ? std::floor(dem.cells[i] / 25.0) : ND;
  const std::string in = Make("classes.tif", PixelType::S16, dem.cols, dem.rows, classes, ND,
                              {dem.gt[0], dem.gt[1], dem.gt[2], dem.gt[3], dem.gt[4], dem.gt[5]});
  {
    std::ofstream script(Path("grass.sh"));
    script << "set -e\nr.in.gdal -o input=" << in << " output=c --quiet\ng.region raster=c\n";
    for (const char* mode : {"four", "eight"})
      script << "r.clump " << (mode[0] == 'e' ? "-d " : "") << "input=c output=" << mode << " --quiet\n"
             << "r.out.gdal input=" << mode << " output=" << Path(std::string("g_") + mode + ".tif")
             << " type=Int32 --quiet -c\n";
  }
  auto g = gpzu::test::RunProgram(grass, {"--tmp-location", in, "--exec", "sh", Path("grass.sh")}, {}, dir_);
  ASSERT_EQ(g.exit, 0) << g.out << g.err;
  for (const char* mode : {"four", "eight"}) {
    SCOPED_TRACE(mode);
    const std::string ours = Path(std::string("o_") + mode + ".tif");
    auto run = RunTool<GPZURegionGroup>({"in_raster=" + in, "out_raster=" + ours,
                                         std::string("number_neighbors=") + (mode[0] == 'e' ? "EIGHT" : "FOUR")});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto a = Read(ours).cells;
    const auto b = Read(Path(std::string("g_") + mode + ".tif")).cells;
    ASSERT_EQ(a.size(), b.size());
    // The same partition: each of our regions is exactly one of theirs.
    std::map<double, double> ab, ba;
    size_t agree = 0, both = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == ND || b[i] == ND) continue;
      ++both;
      auto [x, newA] = ab.emplace(a[i], b[i]);
      auto [y, newB] = ba.emplace(b[i], a[i]);
      agree += x->second == b[i] && y->second == a[i];
    }
    std::printf("region group %s vs r.clump: %zu regions, %.4f of %zu cells in the same region\n", mode, ab.size(),
                both ? static_cast<double>(agree) / both : 0.0, both);
    EXPECT_EQ(agree, both);
    EXPECT_GT(ab.size(), 10u);
  }
}

}  // namespace
