// Focal statistics, block statistics and aggregate through the tools, end to
// end, against neighbourhoods and sums computed here by brute force.
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/list_statistic.h"
#include "tests/support/read_grid.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace {

using gpzu::test::ReadGrid;
using gpzu::test::RunTool;
using quor::raster::PixelType;

double Reference(const std::string& s, std::vector<double> v) { return gpzu::test::ListStatistic(s, std::move(v)); }

class NeighborhoodStatistics : public quor::raster::testing::RasterTest {};

// Every cell of the DEM against its neighbourhood gathered here: offsets by
// the shape's own definition (distance of cell centres for the circle).
TEST_F(NeighborhoodStatistics, FocalStatisticsOnTheDemMatchBruteForce) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  const auto in = ReadGrid(dem);
  ASSERT_FALSE(in.cells.empty());
  struct Shape {
    const char* text;
    int reach;
    bool circle;
  };
  const Shape shapes[] = {{"Rectangle 3 3 CELL", 1, false}, {"Rectangle 7 7 CELL", 3, false}, {"Circle 3 CELL", 3, true}};
  const char* statistics[] = {"MEAN", "MAXIMUM", "RANGE", "STD", "MEDIAN", "MAJORITY", "VARIETY"};
  for (const Shape& shape : shapes)
    for (const char* s : statistics) {
      SCOPED_TRACE(std::string(shape.text) + " " + s);
      const std::string out = Path("focal_" + std::to_string(shape.reach) + (shape.circle ? "c_" : "r_") + s + ".tif");
      auto run = RunTool<GPZUFocalStatistics>({"in_raster=" + dem, "out_raster=" + out,
                                               std::string("neighborhood=") + shape.text,
                                               std::string("statistics_type=") + s});
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto got = ReadGrid(out);
      ASSERT_EQ(got.cells.size(), in.cells.size());
      int wrong = 0;
      for (int r = 0; r < in.rows; ++r)
        for (int c = 0; c < in.cols; ++c) {
          std::vector<double> v;
          for (int dy = -shape.reach; dy <= shape.reach; ++dy)
            for (int dx = -shape.reach; dx <= shape.reach; ++dx) {
              if (shape.circle && dx * dx + dy * dy > shape.reach * shape.reach) continue;
              const int x = c + dx, y = r + dy;
              if (x < 0 || y < 0 || x >= in.cols || y >= in.rows) continue;
              const size_t i = static_cast<size_t>(y) * in.cols + x;
              if (in.valid[i]) v.push_back(in.cells[i]);
            }
          const double want = Reference(s, v);
          const size_t i = static_cast<size_t>(r) * in.cols + c;
          const bool ok = std::isnan(want) ? !got.valid[i]
                                           : got.valid[i] && std::abs(got.cells[i] - want) <= 1e-4 * std::max(1.0, std::abs(want));
          if (!ok && ++wrong <= 3) ADD_FAILURE() << "cell " << c << "," << r << ": " << got.cells[i] << " not " << want;
        }
      EXPECT_EQ(wrong, 0);
    }
}

// Small grids where the NoData, edge and shape rules show.
TEST_F(NeighborhoodStatistics, NoDataEdgesAndShapesOnATinyGrid) {
  constexpr double ND = quor::raster::testing::ND;
  // 4 x 3, one NoData cell in the middle row.
  const std::string in = Make("in.tif", PixelType::S16, 4, 3, {1, 2, 3, 4, 5, ND, 7, 8, 9, 10, 11, 12}, ND);
  const std::string mask = Make("mask.tif", PixelType::U8, 4, 3, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.0);
  // A 3 x 1 weight kernel centred on its middle value.
  const std::string kernel = Path("kernel.txt");
  { std::ofstream(kernel) << "3 1\n0 2 1\n"; }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> want;  // ND: NoData
  };
  const Case cases[] = {
      // Edges count only the cells inside the raster; NoData is skipped.
      {"sum 3x3 ignoring NoData", {"neighborhood=Rectangle 3 3 CELL", "statistics_type=SUM"},
       {8, 18, 24, 22, 27, 48, 57, 45, 24, 42, 48, 38}},
      // Not ignoring it: every neighbourhood that holds the NoData cell is NoData.
      {"sum 3x3 with NoData", {"neighborhood=Rectangle 3 3 CELL", "statistics_type=SUM", "ignore_nodata=NODATA"},
       {ND, ND, ND, 22, ND, ND, ND, 45, ND, ND, ND, 38}},
      // Annulus 0..1: the four direct neighbours, not the cell itself.
      {"annulus sum", {"neighborhood=Annulus 0 1 CELL", "statistics_type=SUM"},
       {7, 4, 13, 11, 10, 24, 22, 23, 15, 20, 29, 19}},
      // A wedge from east to north: the cell, its east, north and north-east neighbours.
      {"wedge maximum", {"neighborhood=Wedge 1.5 0 90 CELL", "statistics_type=MAXIMUM"},
       {2, 3, 4, 4, 5, 7, 8, 8, 10, 11, 12, 12}},
      // Map units: cells are 10 wide, so 20 x 10 is two columns (the extra one east) by one row.
      {"map-unit rectangle", {"neighborhood=Rectangle 20 10 MAP", "statistics_type=SUM"},
       {3, 5, 7, 4, 5, 7, 15, 8, 19, 21, 23, 12}},
      // A mask that hides the top-left cell: NoData there, and not counted by its neighbours.
      {"masked sum", {"neighborhood=Rectangle 3 3 CELL", "statistics_type=SUM", "--env", "mask=" + mask},
       {ND, 17, 24, 22, 26, 47, 57, 45, 24, 42, 48, 38}},
      // Weights: the cell twice, its east neighbour once: (2a + b) / 3.
      {"weighted mean", {"neighborhood=Weight " + kernel, "statistics_type=MEAN"},
       {4.0 / 3, 7.0 / 3, 10.0 / 3, 4, 5, 7, 22.0 / 3, 8, 28.0 / 3, 31.0 / 3, 34.0 / 3, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path(std::to_string(&c - cases) + ".tif");
    std::vector<std::string> args{"in_raster=" + in, "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = RunTool<GPZUFocalStatistics>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto got = ReadGrid(out);
    ASSERT_EQ(got.cells.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      if (c.want[i] == ND) EXPECT_FALSE(got.valid[i]) << i;
      else EXPECT_TRUE(got.valid[i] && std::abs(got.cells[i] - c.want[i]) < 1e-6) << i << ": " << got.cells[i];
    }
  }
}

// Tiles of the block and the aggregate against sums over the same tiles.
TEST_F(NeighborhoodStatistics, BlockStatisticsAndAggregateSumTheirTiles) {
  constexpr double ND = quor::raster::testing::ND;
  const int cols = 7, rows = 5;
  std::vector<double> cells(cols * rows);
  for (int i = 0; i < cols * rows; ++i) cells[i] = (i * 7) % 11;
  cells[8] = ND;
  const std::string in = Make("in.tif", PixelType::S32, cols, rows, cells, ND);
  auto tileSum = [&](int x0, int y0, int w, int h, bool ignore) {
    double sum = 0;
    for (int y = y0; y < std::min(rows, y0 + h); ++y)
      for (int x = x0; x < std::min(cols, x0 + w); ++x) {
        const double v = cells[y * cols + x];
        if (v == ND) {
          if (!ignore) return double(ND);
          continue;
        }
        sum += v;
      }
    return sum;
  };
  for (bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "ignoring NoData" : "with NoData");
    const std::string flag = std::string("ignore_nodata=") + (ignore ? "DATA" : "NODATA");
    const std::string block = Path(std::string("block") + (ignore ? "1" : "0") + ".tif");
    auto run = RunTool<GPZUBlockStatistics>({"in_raster=" + in, "out_raster=" + block, "neighborhood=Rectangle 3 2 CELL",
                                            "statistics_type=SUM", flag});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto b = ReadGrid(block);
    ASSERT_EQ(b.cells.size(), cells.size());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const double want = tileSum(x / 3 * 3, y / 2 * 2, 3, 2, ignore);
        const size_t i = static_cast<size_t>(y) * cols + x;
        if (want == ND) EXPECT_FALSE(b.valid[i]) << x << "," << y;
        else EXPECT_TRUE(b.valid[i] && b.cells[i] == want) << x << "," << y << ": " << b.cells[i] << " not " << want;
      }
    for (const char* extent : {"EXPAND", "TRUNCATE"}) {
      SCOPED_TRACE(extent);
      const std::string agg = Path(std::string("agg") + extent + (ignore ? "1" : "0") + ".tif");
      run = RunTool<GPZUAggregate>({"in_raster=" + in, "out_raster=" + agg, "cell_factor=3", "aggregation_type=SUM",
                                    std::string("extent_handling=") + extent, flag});
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto a = ReadGrid(agg);
      const bool expand = std::string(extent) == "EXPAND";
      ASSERT_EQ(a.cols, expand ? 3 : 2);
      ASSERT_EQ(a.rows, expand ? 2 : 1);
      EXPECT_DOUBLE_EQ(a.gt[1], 30.0);
      for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
          const double want = tileSum(x * 3, y * 3, 3, 3, ignore);
          const size_t i = static_cast<size_t>(y) * a.cols + x;
          if (want == ND) EXPECT_FALSE(a.valid[i]) << x << "," << y;
          else EXPECT_TRUE(a.valid[i] && a.cells[i] == want) << x << "," << y << ": " << a.cells[i];
        }
    }
  }
}

// A factor beyond the raster gives one cell of the whole raster (expanded)
// or is refused (truncated); so are a factor below 1 and a statistic
// aggregate does not take, and a neighbourhood text that describes none.
TEST_F(NeighborhoodStatistics, EdgeFactorsAndRefusals) {
  const std::string in = Make("in.tif", PixelType::S32, 3, 2, {1, 2, 3, 4, 5, 6});
  const std::string whole = Path("whole.tif");
  auto run = RunTool<GPZUAggregate>({"in_raster=" + in, "out_raster=" + whole, "cell_factor=2147483647"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto g = ReadGrid(whole);
  ASSERT_EQ(g.cells.size(), 1u);
  EXPECT_EQ(g.cells[0], 21);
  struct Refused {
    const char* name;
    bool focal;
    std::vector<std::string> args;
  };
  const Refused refused[] = {
      {"truncated past the raster", false, {"cell_factor=4", "extent_handling=TRUNCATE"}},
      {"aggregate majority", false, {"cell_factor=2", "aggregation_type=MAJORITY"}},
      {"empty annulus", true, {"neighborhood=Annulus 3 2 CELL"}},
      {"missing kernel file", true, {"neighborhood=Irregular " + Path("none.txt")}},
      {"too many numbers", true, {"neighborhood=Circle 3 4 CELL"}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const std::string out = Path("refused.tif");
    std::vector<std::string> args{"in_raster=" + in, "out_raster=" + out};
    args.insert(args.end(), r.args.begin(), r.args.end());
    run = r.focal ? RunTool<GPZUFocalStatistics>(args) : RunTool<GPZUAggregate>(args);
    EXPECT_NE(run.exit, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
