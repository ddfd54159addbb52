// Majority filter, expand, shrink, boundary clean and thin end to end, each
// against worked fixtures or a rule stated independently of the passes
// (expansion as a distance, thinning by the properties a skeleton has).
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/tool_runs.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using gpzu::test::RunTool;
using quor::raster::PixelType;
using quor::raster::testing::ND;

class ZoneEdits : public quor::raster::testing::RasterTest {
 protected:
  template <class Tool>
  std::vector<double> Run(const std::string& in, std::vector<std::string> args, const std::string& name) {
    const std::string out = Path(name + ".tif");
    args.insert(args.begin(), {"in_raster=" + in, "out_raster=" + out});
    auto run = RunTool<Tool>(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    return run.exit == 0 ? Read(out).cells : std::vector<double>{};
  }
};

// Centre cells only: the edges have part of their neighbourhood missing.
TEST_F(ZoneEdits, MajorityFilterReplacesOnlyByAnUnbrokenMajority) {
  struct Case {
    const char* name;
    std::vector<double> in;  // 3 x 3
    std::vector<std::string> args;
    double centre;
  };
  const Case cases[] = {
      // Four neighbours 2, 2, 2, 5: three of four is a majority.
      {"four, three of four", {9, 2, 9, 2, 1, 2, 9, 5, 9}, {}, 2},
      // Two of four (north and east, touching) is half, not a majority.
      {"four, half is not enough", {9, 2, 9, 5, 1, 2, 9, 5, 9}, {}, 1},
      {"four, half when asked", {9, 2, 9, 7, 1, 2, 9, 5, 9}, {"majority_definition=HALF"}, 2},
      // Half split two ways keeps the cell.
      {"four, half tie", {9, 2, 9, 5, 1, 2, 9, 5, 9}, {"majority_definition=HALF"}, 1},
      // North and south are 2 but apart: not one run around the cell.
      {"four, half apart", {9, 2, 9, 5, 1, 7, 9, 2, 9}, {"majority_definition=HALF"}, 1},
      // Eight: five of eight in one run.
      {"eight, five in a run", {3, 3, 3, 3, 1, 4, 3, 4, 4}, {"number_neighbors=EIGHT"}, 3},
      // Five of eight in two runs (north row and south-west corner).
      {"eight, five broken", {3, 3, 3, 4, 1, 4, 3, 4, 3}, {"number_neighbors=EIGHT"}, 1},
      {"eight, four of eight when half", {3, 3, 3, 3, 1, 4, 4, 4, 6}, {"number_neighbors=EIGHT", "majority_definition=HALF"}, 3},
      {"eight, four of eight is no majority", {3, 3, 3, 3, 1, 4, 4, 4, 6}, {"number_neighbors=EIGHT"}, 1},
      // NoData neighbours vote for nothing; a NoData centre stays NoData.
      {"nodata neighbours", {9, ND, 9, 2, 1, 2, 9, 2, 9}, {}, 2},
      {"nodata centre", {2, 2, 2, 2, ND, 2, 2, 2, 2}, {}, ND},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Make("m" + std::to_string(k) + ".tif", PixelType::S16, 3, 3, c.in, ND);
    const auto out = Run<GPZUMajorityFilter>(in, c.args, "mo" + std::to_string(k++));
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[4], c.centre);
  }
}

// Growing by n steps of eight neighbours reaches exactly the cells within n
// cells in the chessboard sense; shrinking by n leaves the zone cells
// farther than n from every cell outside it.
TEST_F(ZoneEdits, ExpandAndShrinkMoveZonesByTheirDistance) {
  const int cols = 12, rows = 10;
  std::vector<double> in(cols * rows, 1);
  auto at = [&](int c, int r) -> double& { return in[r * cols + c]; };
  for (int r = 3; r <= 6; ++r)
    for (int c = 4; c <= 8; ++c) at(c, r) = 7;
  at(0, 0) = 7;   // a one-cell zone in the corner
  at(11, 9) = ND;
  const std::string r = Make("zones.tif", PixelType::S16, cols, rows, in, ND);
  auto chess = [&](int c, int r0, auto pred) {
    int best = 1 << 20;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        if (pred(in[y * cols + x])) best = std::min(best, std::max(std::abs(x - c), std::abs(y - r0)));
    return best;
  };
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const auto grown = Run<GPZUExpand>(r, {"number_cells=" + std::to_string(n), "zone_values=7"}, "e" + std::to_string(n));
    const auto shrunk = Run<GPZUShrink>(r, {"number_cells=" + std::to_string(n), "zone_values=7"}, "s" + std::to_string(n));
    ASSERT_EQ(grown.size(), in.size());
    ASSERT_EQ(shrunk.size(), in.size());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const size_t i = y * cols + x;
        const bool near7 = chess(x, y, [](double v) { return v == 7; }) <= n;
        EXPECT_EQ(grown[i], near7 ? 7 : in[i]) << x << "," << y;
        const bool near1 = chess(x, y, [](double v) { return v == 1; }) <= n;
        EXPECT_EQ(shrunk[i], in[i] == 7 && near1 ? 1 : in[i]) << x << "," << y;
      }
  }
  // Zones not named stay as they are; two zones meeting take the majority.
  const std::string two = Make("two.tif", PixelType::S16, 3, 1, {4, 1, 5}, ND);
  EXPECT_EQ(Run<GPZUExpand>(two, {"number_cells=1", "zone_values=2"}, "none"), (std::vector<double>{4, 1, 5}));
  // A tie between 4 and 5 goes to the smaller value.
  EXPECT_EQ(Run<GPZUExpand>(two, {"number_cells=1", "zone_values=4;5"}, "tie"), (std::vector<double>{4, 4, 5}));
}

TEST_F(ZoneEdits, BoundaryCleanRemovesSmallIntrusionsByPriority) {
  // A 6 x 6 zone of 5 on a field of 2, with a one-cell notch of 2 in its
  // edge and a one-cell island of 5 in the field.
  const int cols = 12, rows = 12;
  std::vector<double> in(cols * rows, 2);
  auto at = [&](int c, int r) -> double& { return in[r * cols + c]; };
  for (int r = 3; r <= 8; ++r)
    for (int c = 3; c <= 8; ++c) at(c, r) = 5;
  at(5, 3) = 2;  // notch
  at(10, 10) = 5;  // island
  const std::string r = Make("bc.tif", PixelType::S16, cols, rows, in, ND);
  // By value 5 ranks first: one way (expand, shrink) fills the notch but
  // keeps the island; two way also shrinks first, which removes the island.
  auto oneWay = Run<GPZUBoundaryClean>(r, {"sort_type=NO_SORT", "number_of_runs=ONE_WAY"}, "one");
  auto twoWay = Run<GPZUBoundaryClean>(r, {"sort_type=NO_SORT", "number_of_runs=TWO_WAY"}, "two");
  ASSERT_EQ(oneWay.size(), in.size());
  ASSERT_EQ(twoWay.size(), in.size());
  std::vector<double> block(cols * rows, 2);
  for (int y = 3; y <= 8; ++y)
    for (int x = 3; x <= 8; ++x) block[y * cols + x] = 5;
  std::vector<double> withIsland = block;
  withIsland[10 * cols + 10] = 5;
  EXPECT_EQ(oneWay, withIsland);
  EXPECT_EQ(twoWay, block);
  // By area, descending puts the field first: the island goes, the notch
  // stays, and the two cells of 5 between the notch and the corner, one row
  // thin, go with it.
  auto descend = Run<GPZUBoundaryClean>(r, {"sort_type=DESCEND", "number_of_runs=ONE_WAY"}, "desc");
  std::vector<double> expected = in;
  expected[10 * cols + 10] = 2;
  expected[3 * cols + 3] = expected[3 * cols + 4] = 2;
  EXPECT_EQ(descend, expected);
  // Ascending ranks the smaller zone (5) first, as by value here.
  EXPECT_EQ(Run<GPZUBoundaryClean>(r, {"sort_type=ASCEND", "number_of_runs=ONE_WAY"}, "asc"), withIsland);
}

// Properties of a skeleton: inside the foreground, one cell wide, each part
// still one connected part, and a line one cell wide left as it is.
TEST_F(ZoneEdits, ThinLeavesConnectedLinesOneCellWide) {
  const int cols = 30, rows = 15;
  std::vector<double> in(cols * rows, 0);
  auto at = [&](std::vector<double>& g, int c, int r) -> double& { return g[r * cols + c]; };
  for (int r = 3; r <= 7; ++r)
    for (int c = 2; c <= 25; ++c) at(in, c, r) = 4;  // a bar 5 wide
  for (int c = 2; c <= 25; ++c) at(in, c, 12) = 6;  // a line 1 wide
  const std::string r = Make("lines.tif", PixelType::S16, cols, rows, in, ND);
  const auto out = Run<GPZUThin>(r, {}, "thin");
  ASSERT_EQ(out.size(), in.size());
  auto fore = [&](const std::vector<double>& g, int c, int r0) {
    return c >= 0 && r0 >= 0 && c < cols && r0 < rows && g[r0 * cols + c] != 0 && g[r0 * cols + c] != ND;
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (fore(out, x, y)) {
        EXPECT_EQ(out[y * cols + x], in[y * cols + x]) << x << "," << y;
      }
  // The bar's middle columns keep exactly one cell; the line keeps all.
  for (int x = 6; x <= 21; ++x) {
    int n = 0;
    for (int y = 3; y <= 7; ++y) n += fore(out, x, y);
    EXPECT_EQ(n, 1) << "column " << x;
    EXPECT_TRUE(fore(out, x, 12)) << "column " << x;
  }
  // Two parts before, two after (8-connected).
  std::set<int> seen;
  int parts = 0;
  for (int s = 0; s < cols * rows; ++s) {
    if (!fore(out, s % cols, s / cols) || seen.count(s)) continue;
    ++parts;
    std::vector<int> stack{s};
    seen.insert(s);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = i % cols + dx, y = i / cols + dy;
          if (fore(out, x, y) && seen.insert(y * cols + x).second) stack.push_back(y * cols + x);
        }
    }
  }
  EXPECT_EQ(parts, 2);
  // A maximum thickness of one cell peels one pass: the bar keeps more.
  const auto once = Run<GPZUThin>(r, {"maximum_thickness=1"}, "thin1");
  int kept = 0;
  for (int y = 3; y <= 7; ++y) kept += fore(once, 12, y);
  EXPECT_GT(kept, 1);
}

TEST_F(ZoneEdits, RefusesWhatItCannotEdit) {
  const std::string f = Make("f.tif", PixelType::F32, 2, 1, {0.5, 1});
  const std::string i = Make("i.tif", PixelType::S16, 2, 1, {1, 2}, ND);
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> args;
    int tool;  // 0 majority, 1 expand, 2 shrink
  } cases[] = {
      {"floating majority", f, {}, 0},
      {"floating expand", f, {"number_cells=1", "zone_values=1"}, 1},
      {"fractional zone", i, {"number_cells=1", "zone_values=1.5"}, 1},
      {"word zone", i, {"number_cells=1", "zone_values=one"}, 2},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("bad" + std::to_string(k++) + ".tif");
    std::vector<std::string> args{"in_raster=" + c.in, "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = c.tool == 0 ? RunTool<GPZUMajorityFilter>(args)
                           : c.tool == 1 ? RunTool<GPZUExpand>(args) : RunTool<GPZUShrink>(args);
    EXPECT_NE(run.exit, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
