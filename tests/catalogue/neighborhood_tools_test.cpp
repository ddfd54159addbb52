// The filter, focal flow, point statistics and line statistics tools end to
// end, each against its definition computed here cell by cell: the fixed
// 3 x 3 kernels, the flow bits of the neighbours, the points in each cell's
// neighbourhood and the length of each line within each cell's circle
// (measured by fine sampling, not by the chord formula). And the statistics
// keywords: one outside a tool's list is refused, never run as MEAN.
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/list_statistic.h"
#include "tests/support/read_grid.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <cmath>
#include <map>
#include <numbers>
#include <random>

namespace {

using gpzu::test::ListStatistic;
using gpzu::test::ReadGrid;
using gpzu::test::RunTool;
using quor::raster::PixelType;
// The tests find NoData cells with ==, so this must be a number that equals itself; with NaN those
// comparisons would never hold.
constexpr double ND = quor::raster::testing::ND;

class NeighborhoodTools : public quor::raster::testing::RasterTest {};

// 6 x 5 cells of uneven values, NoData at (2, 1).
const std::vector<double> kSurface = {5, 3, 8, 1, 9, 4,   //
                                      2, 7, ND, 6, 3, 8,  //
                                      9, 1, 4, 4, 7, 2,   //
                                      3, 6, 2, 8, 5, 5,   //
                                      7, 2, 9, 3, 1, 6};
// Cells lie row by row from the top, so (c, r) is at r * 6 + c and the NoData cell (2, 1) at index
// 8.
constexpr int kCols = 6, kRows = 5;

// The expected value is worked out from kSurface for both filters, with NoData ignored and not.
// LOW is the mean of the values present: the corner (0, 0) sees 5, 3, 2 and 7, so 4.25. HIGH is a
// weighted sum that needs a value in the centre cell.
TEST_F(NeighborhoodTools, FilterIsTheFixedKernelOfEachWindow) {
  const std::string in = Make("in.tif", PixelType::S16, kCols, kRows, kSurface, ND);
  // There is no bounds check here, so inside has to be asked first; a column of -1 would otherwise
  // read the end of the row above.
  auto at = [&](int c, int r) { return kSurface[static_cast<size_t>(r) * kCols + c]; };
  auto inside = [](int c, int r) { return c >= 0 && r >= 0 && c < kCols && r < kRows; };
  // The high pass kernel as it is published, row by row.
  const double high[3][3] = {{-0.7, -1.0, -0.7}, {-1.0, 6.8, -1.0}, {-0.7, -1.0, -0.7}};
  for (const char* type : {"LOW", "HIGH"})
    for (const char* nodata : {"DATA", "NODATA"}) {
      SCOPED_TRACE(std::string(type) + " " + nodata);
      const std::string out = Path(std::string("filter_") + type + nodata + ".tif");
      auto run = RunTool<GPZUFilter>({"in_raster=" + in, "out_raster=" + out, std::string("filter_type=") + type,
                                      std::string("ignore_nodata=") + nodata});
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto got = ReadGrid(out);
      ASSERT_EQ(got.cells.size(), kSurface.size());
      // The keyword DATA means that NoData cells are passed over, and NODATA that one of them in
      // the window voids the result.
      const bool ignore = std::string(nodata) == "DATA";
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
          std::vector<double> window;
          // These two differ at the edge. A neighbour beyond the raster only makes the window
          // incomplete, while a NoData cell also counts as missing. So an edge cell with no NoData
          // near it keeps a value even when NoData is not ignored.
          bool missing = false, full = true;
          double convolved = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              if (!inside(c + dx, r + dy)) {
                full = false;
                continue;
              }
              const double v = at(c + dx, r + dy);
              if (v == ND) {
                missing = true;
                full = false;
                continue;
              }
              window.push_back(v);
              convolved += high[dy + 1][dx + 1] * v;
            }
          // NaN stands for an expected NoData cell and stays if no branch below sets a value.
          double want = NAN;
          if (std::string(type) == "LOW") {
            // The centre may itself be NoData here. Cell (2, 1) has eight neighbours that sum to
            // 34, so with NoData ignored it gets 4.25, while HIGH leaves it NoData.
            if (ignore || !missing) want = ListStatistic("MEAN", window);
          } else if (at(c, r) != ND && (ignore || !missing)) {
            if (full) {
              want = convolved;
            } else {
              // A missing neighbour's weight comes off the centre's: the sum
              // of weight times (centre - neighbour) over the neighbours there.
              want = 0;
              // The kernel's weights add up to zero, and this form keeps that so when neighbours
              // are absent; a flat surface still gives 0 at the edge. At (0, 0) the centre is 5
              // with 3 to the east, 2 to the south and 7 to the south-east: 1.0 * 2 + 1.0 * 3 +
              // 0.7 * (-2) = 3.6.
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                  if ((dx || dy) && inside(c + dx, r + dy) && at(c + dx, r + dy) != ND)
                    want += -high[dy + 1][dx + 1] * (at(c, r) - at(c + dx, r + dy));
            }
          }
          const size_t i = static_cast<size_t>(r) * kCols + c;
          if (std::isnan(want)) {
            EXPECT_FALSE(got.valid[i]) << c << "," << r;
          } else {
            ASSERT_TRUE(got.valid[i]) << c << "," << r;
            // Weights such as 0.7 have no exact binary form, so the comparison allows a small
            // difference.
            EXPECT_NEAR(got.cells[i], want, 1e-4) << c << "," << r;
          }
        }
    }
}

TEST_F(NeighborhoodTools, FocalFlowSumsTheBitsOfTheNeighboursThatFlowIn) {
  // A pit: all eight neighbours higher, so every bit (255), which must not
  // read as NoData.
  std::vector<double> cells = kSurface;
  // The lowest neighbour of (4, 3) is 1, which is 6 above the pit, so all eight still flow in at
  // the larger threshold of 2.5.
  cells[static_cast<size_t>(3) * kCols + 4] = -5;
  const std::string in = Make("in.tif", PixelType::F32, kCols, kRows, cells, ND);
  // The bits by where the neighbour lies:  32  64 128
  //                                        16   x   1
  //                                         8   4   2
  const std::map<std::pair<int, int>, int> bit = {{{1, 0}, 1},   {{1, 1}, 2},   {{0, 1}, 4},  {{-1, 1}, 8},
                                                  {{-1, 0}, 16}, {{-1, -1}, 32}, {{0, -1}, 64}, {{1, -1}, 128}};
  // The rise has to exceed the threshold, not just equal it. Cell (0, 0) is 5 and only its
  // south-east neighbour, 7, is higher: at threshold 0 the cell gets bit 2, at 2.5 it gets 0.
  // Equal cells, such as the two 4s in the third row, give each other nothing at either threshold.
  for (double threshold : {0.0, 2.5}) {
    SCOPED_TRACE(threshold);
    const std::string out = Path("flow_" + std::to_string(threshold) + ".tif");
    auto run = RunTool<GPZUFocalFlow>(
        {"in_surface_raster=" + in, "out_raster=" + out, "threshold_value=" + std::to_string(threshold)});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto got = ReadGrid(out);
    ASSERT_EQ(got.cells.size(), cells.size());
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const size_t i = static_cast<size_t>(r) * kCols + c;
        // A NoData cell has no flow value, and as a neighbour it adds no bit; without both checks
        // its marker would be compared as if it were a height.
        if (cells[i] == ND) {
          EXPECT_FALSE(got.valid[i]);
          continue;
        }
        int want = 0;
        for (auto [d, b] : bit) {
          const int x = c + d.first, y = r + d.second;
          if (x < 0 || y < 0 || x >= kCols || y >= kRows) continue;
          const double v = cells[static_cast<size_t>(y) * kCols + x];
          if (v != ND && v - cells[i] > threshold) want += b;
        }
        ASSERT_TRUE(got.valid[i]) << c << "," << r;
        EXPECT_EQ(got.cells[i], want) << c << "," << r;
      }
    // Stated as a plain number, so the check holds even if the loop above computed its bits
    // wrongly.
    EXPECT_EQ(got.cells[static_cast<size_t>(3) * kCols + 4], 255);
  }
}

// Random points with small whole values on a 10 x 8 grid of 10 m cells.
struct PointSet {
  // The vectors run in parallel: index k is the same point in each. The text carries six decimals
  // while x and y keep full precision.
  std::vector<std::string> wkt;
  std::vector<double> x, y, value;
};
PointSet RandomPoints(int count) {
  // The fixed seed makes runs repeatable, but the distributions may differ between standard
  // libraries, so no test should count on particular points.
  std::mt19937 gen(45);
  // The margin of 0.5 keeps each point off the outer border, so its cell index stays within 0 to 9
  // across and 0 to 7 down.
  std::uniform_real_distribution<double> px(0.5, 99.5), py(0.5, 79.5);
  // Only four different values over many points make repeats common, which MAJORITY, MINORITY and
  // VARIETY need to show anything.
  std::uniform_int_distribution<int> pv(1, 4);
  PointSet s;
  for (int k = 0; k < count; ++k) {
    s.x.push_back(px(gen));
    s.y.push_back(py(gen));
    s.value.push_back(pv(gen));
    s.wkt.push_back("POINT (" + std::to_string(s.x.back()) + " " + std::to_string(s.y.back()) + ")");
  }
  return s;
}

TEST_F(NeighborhoodTools, PointStatisticsTakeThePointsInEachNeighbourhood) {
  const PointSet whole = RandomPoints(40);
  // The same points with a field of integers and one of fractions, which
  // the counting statistics take as they are.
  for (const bool real : {false, true}) {
    // A copy, so the change of values below does not reach the shared set. The values 1 to 4
    // become 0.75, 1.25, 1.75 and 2.25: still distinct and in the same order, but none whole, so a
    // tool that cut them to integers would merge 1.25 with 1.75.
    PointSet pts = whole;
    if (real)
      for (double& v : pts.value) v = v * 0.5 + 0.25;
    const std::string points = Path(real ? "points_real.shp" : "points.shp");
    gpzu::test::WriteFeatures(points, wkbPoint, 32616, pts.wkt, pts.value, "V", real ? OFTReal : OFTInteger);
    struct Shape {
      const char* text;
      // Whether a point whose cell lies (dx, dy) cells from the cell counts.
      bool (*covers)(int dx, int dy);
    };
    // Distances are in whole cells. The circle's 15 map units are 1.5 cells, squared 2.25, so the
    // diagonal neighbours at 2 count and cells two away at 4 do not. The annulus leaves out the
    // cell and its four direct neighbours and takes the diagonals and the cells two steps straight
    // out.
    const Shape shapes[] = {
        {"Rectangle 3 3 CELL", [](int dx, int dy) { return std::abs(dx) <= 1 && std::abs(dy) <= 1; }},
        {"Circle 15 MAP", [](int dx, int dy) { return dx * dx + dy * dy <= 2.25; }},
        {"Annulus 1 2 CELL", [](int dx, int dy) { return dx * dx + dy * dy > 1 && dx * dx + dy * dy <= 4; }},
        // East to north, counterclockwise; rows run south, so north is dy < 0.
        {"Wedge 2 0 90 CELL", [](int dx, int dy) {
           return (dx == 0 && dy == 0) || (dx * dx + dy * dy <= 4 && dx >= 0 && dy <= 0);
         }},
    };
    const char* statistics[] = {"MEAN", "MAJORITY", "MAXIMUM", "MEDIAN", "MINIMUM",
                                "MINORITY", "RANGE", "STD", "SUM", "VARIETY"};
    for (const Shape& shape : shapes)
      for (const char* s : statistics) {
        SCOPED_TRACE(std::string(shape.text) + " " + s + (real ? " real" : " integer"));
        const std::string out = Path("points_" + std::to_string(&shape - shapes) + s + (real ? "r" : "i") + ".tif");
        // Points have no grid of their own, so the extent and cell size are given; the 10 columns
        // and 8 rows assumed below follow from them.
        auto run = RunTool<GPZUPointStatistics>({"in_point_features=" + points, "field=V", "out_raster=" + out,
                                                 std::string("neighborhood=") + shape.text,
                                                 std::string("statistics_type=") + s, "--env", "extent=0 0 100 80",
                                                 "--env", "cellSize=10"});
        ASSERT_EQ(run.exit, 0) << run.out << run.err;
        const auto got = ReadGrid(out);
        ASSERT_EQ(got.cols, 10);
        ASSERT_EQ(got.rows, 8);
        // Counts each bad cell, but only the first three are printed, so a broken statistic does
        // not flood the log.
        int wrong = 0;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 10; ++c) {
            std::vector<double> near;
            for (size_t k = 0; k < pts.x.size(); ++k) {
              // Rows count from the top, hence 80 - y: a point at y = 72 falls in row 0. A point
              // counts by the cell it lies in, not by its exact distance, so all points of one
              // cell enter or stay out together.
              const int pc = static_cast<int>(pts.x[k] / 10), pr = static_cast<int>((80 - pts.y[k]) / 10);
              if (shape.covers(pc - c, pr - r)) near.push_back(pts.value[k]);
            }
            const double want = ListStatistic(s, near);
            const size_t i = static_cast<size_t>(r) * 10 + c;
            const bool ok = std::isnan(want) ? !got.valid[i] : got.valid[i] && std::abs(got.cells[i] - want) <= 1e-4;
            if (!ok && ++wrong <= 3) ADD_FAILURE() << c << "," << r << ": " << got.cells[i] << " not " << want;
          }
        EXPECT_EQ(wrong, 0);
      }
  }
}

// The length of the segment within r of (cx, cy), by 20,000 samples.
double SampledLength(double cx, double cy, double r, double x1, double y1, double x2, double y2) {
  constexpr int kSamples = 20000;
  const double len = std::hypot(x2 - x1, y2 - y1);
  int in = 0;
  for (int k = 0; k < kSamples; ++k) {
    // The middle of each share is tested, so neither end of the segment is favoured.
    const double t = (k + 0.5) / kSamples;
    if (std::hypot(x1 + t * (x2 - x1) - cx, y1 + t * (y2 - y1) - cy) <= r) ++in;
  }
  // Multiplying by the length first keeps this in floating point; in / kSamples alone would be an
  // integer division, 0 for a segment partly inside.
  return len * in / kSamples;
}

TEST_F(NeighborhoodTools, LineStatisticsWeighTheLinesByTheirLengthNearEachCell) {
  struct Line {
    std::vector<std::pair<double, double>> xy;
    double value;
  };
  // Two lines share the value 2, so their lengths have to be pooled for MAJORITY, MINORITY and
  // MEDIAN, and VARIETY must count them once.
  const std::vector<Line> lines = {{{{3, 7}, {61, 52}, {97, 48}}, 2},
                                   {{{12, 75}, {44, 5}}, 5},
                                   {{{0.5, 33}, {99.5, 27}}, 2},
                                   {{{70, 78}, {83, 12}, {55, 3}}, 7}};
  std::vector<std::string> wkt;
  std::vector<double> values;
  for (const Line& l : lines) {
    std::string w = "LINESTRING (";
    for (size_t k = 0; k < l.xy.size(); ++k)
      w += (k ? ", " : "") + std::to_string(l.xy[k].first) + " " + std::to_string(l.xy[k].second);
    wkt.push_back(w + ")");
    values.push_back(l.value);
  }
  const std::string path = Path("lines.shp");
  gpzu::test::WriteFeatures(path, wkbLineString, 32616, wkt, values, "V", OFTInteger);
  // Has to agree with the search_radius given to the tool below.
  constexpr double kRadius = 14;
  const char* statistics[] = {"MEAN", "MAJORITY", "MAXIMUM", "MEDIAN", "MINIMUM",
                              "MINORITY", "RANGE", "VARIETY", "LENGTH"};
  for (const char* s : statistics) {
    SCOPED_TRACE(s);
    const std::string out = Path(std::string("lines_") + s + ".tif");
    auto run = RunTool<GPZULineStatistics>({"in_polyline_features=" + path, "field=V", "out_raster=" + out,
                                            "search_radius=14", std::string("statistics_type=") + s, "--env",
                                            "extent=0 0 100 80", "--env", "cellSize=10"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto got = ReadGrid(out);
    ASSERT_EQ(got.cols, 10);
    ASSERT_EQ(got.rows, 8);
    int wrong = 0, compared = 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 10; ++c) {
        // The centre of the cell, with row 0 at the top: y is 75 there and 5 in row 7.
        const double cx = 5 + 10 * c, cy = 75 - 10 * r;
        // Lengths pooled by value, in ascending order of value. Suppose two lines of value 2 have
        // 10 and 5 near the cell and one of value 5 has 12: the majority is 2 with 15, although
        // the longest single piece has value 5, and the mean is (30 + 60) / 27.
        std::map<double, double> byValue;  // value: length near the cell
        double total = 0, weighted = 0;
        bool grazing = false;
        std::vector<std::pair<double, double>> pieces;  // value, length
        for (const Line& l : lines) {
          double length = 0;
          for (size_t k = 1; k < l.xy.size(); ++k)
            length += SampledLength(cx, cy, kRadius, l.xy[k - 1].first, l.xy[k - 1].second, l.xy[k].first,
                                    l.xy[k].second);
          // The whole cell is then skipped, because even a sliver of a line can change the
          // maximum, the range or the variety.
          if (length > 0 && length < 0.05) grazing = true;  // too short for the samples to judge
          // A line outside the circle must leave no entry, or its value with length 0 would win
          // MINORITY.
          if (length <= 0) continue;
          pieces.push_back({l.value, length});
          byValue[l.value] += length;
          total += length;
          weighted += l.value * length;
        }
        if (grazing) continue;
        ++compared;
        double want = NAN;
        const std::string st = s;
        // Set even when no line is near, so the tool must give 0 there, while the other statistics
        // expect NoData.
        if (st == "LENGTH") {
          want = total;
        } else if (!pieces.empty()) {
          std::vector<double> v;
          for (auto [value, length] : pieces) v.push_back(value);
          if (st == "MEAN") want = weighted / total;
          if (st == "MAXIMUM" || st == "MINIMUM" || st == "RANGE" || st == "VARIETY") want = ListStatistic(st, v);
          if (st == "MAJORITY" || st == "MINORITY") {
            double best = NAN, bestLength = 0;
            // The comparison is strict and the values ascend, so on equal lengths the smaller
            // value wins.
            for (auto [value, length] : byValue)
              if (std::isnan(best) || (st == "MAJORITY" ? length > bestLength : length < bestLength))
                best = value, bestLength = length;
            want = best;
          }
          if (st == "MEDIAN") {
            // The smallest value with half the length at or below it.
            double below = 0;
            // With 15 of value 2 and 12 of value 5, half of the total is 13.5; the 15 already
            // reaches it, so the median is 2.
            for (auto [value, length] : byValue) {
              below += length;
              if (below >= total / 2) {
                want = value;
                break;
              }
            }
          }
        }
        const size_t i = static_cast<size_t>(r) * 10 + c;
        const bool ok = std::isnan(want) ? !got.valid[i]
                                         : got.valid[i] && std::abs(got.cells[i] - want) <= 2e-3 * std::max(1.0, want);
        if (!ok && ++wrong <= 3) ADD_FAILURE() << c << "," << r << ": " << got.cells[i] << " not " << want;
      }
    EXPECT_EQ(wrong, 0);
    // Skipped cells are not failures, so this makes sure that more than 60 of the 80 were really
    // compared.
    EXPECT_GT(compared, 60);
  }
}

// The statistics keyword of each statistics tool: the operator's code for a
// keyword of the tool's list (in any case), and a refusal, with no operator
// call, for any other.
TEST_F(NeighborhoodTools, AStatisticOutsideTheListIsRefusedNotRunAsMean) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string points = Path("points.shp"), realLines = Path("real.shp"), wholeLines = Path("whole.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (10 10)"}, {2});
  gpzu::test::WriteFeatures(realLines, wkbLineString, 32616, {"LINESTRING (0 0, 30 20)"}, {2.5});
  // An integer field, for which the line tool takes MAJORITY and VARIETY as well; realLines lets
  // the same keywords be tried on the shorter list.
  gpzu::test::WriteFeatures(wholeLines, wkbLineString, 32616, {"LINESTRING (0 0, 30 20)"}, {2}, "POP", OFTInteger);
  struct Case {
    const char* name;
    std::function<quor::ComPtr<IGPFunction>()> make;
    std::vector<std::string> args;
    // Zero can mark a refusal because the codes expected here start at 1.
    int code;  // 0: refused
  };
  auto focal = [] { return gpzu::test::MakeTool<GPZUFocalStatistics>(); };
  auto block = [] { return gpzu::test::MakeTool<GPZUBlockStatistics>(); };
  auto point = [] { return gpzu::test::MakeTool<GPZUPointStatistics>(); };
  auto line = [] { return gpzu::test::MakeTool<GPZULineStatistics>(); };
  const std::vector<std::string> raster{"in_raster=" + in}, pointArgs{"in_point_features=" + points, "field=POP"},
      real{"in_polyline_features=" + realLines, "field=POP"}, whole{"in_polyline_features=" + wholeLines, "field=POP"};
  // Takes the list by value, so the shared argument lists stay as they are for the next row.
  auto with = [](std::vector<std::string> a, const std::string& s) {
    a.push_back("statistics_type=" + s);
    return a;
  };
  // No row expects 3, the code of MEAN. A tool that fell back to it would show up either as a call
  // where none is allowed or as a wrong code.
  const Case cases[] = {
      {"focal majority", focal, with(raster, "majority"), 1},
      {"focal unknown", focal, with(raster, "HOTTEST"), 0},
      // Known to the keyword converter, but not a neighbourhood statistic.
      {"focal min and max", focal, with(raster, "MIN_MAX"), 0},
      {"block variety", block, with(raster, "VARIETY"), 10},
      {"block percentile", block, with(raster, "PERCENTILE"), 0},
      {"point sum", point, with(pointArgs, "SUM"), 9},
      {"point all", point, with(pointArgs, "ALL"), 0},
      {"line length lower case", line, with(whole, "length"), 11},
      {"line majority of whole numbers", line, with(whole, "MAJORITY"), 1},
      {"line variety of whole numbers", line, with(whole, "VARIETY"), 10},
      // A field of real numbers keeps the short list: MAJORITY is not in it.
      {"line majority of real numbers", line, with(real, "MAJORITY"), 0},
      {"line range of real numbers", line, with(real, "RANGE"), 7},
      {"line standard deviation", line, with(whole, "STD"), 0},
  };
  gpzu::test::RecordingOperators rec({CLSID_RasterNeighborhoodOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    std::vector<std::string> args = c.args;
    args.push_back("out_raster=" + Path(std::to_string(&c - cases) + ".tif"));
    auto run = gpzu::test::RunTool(c.make().get(), args);
    // The exit code is the same for both outcomes, so the recorded calls decide below.
    EXPECT_NE(run.exit, 0);  // refused, or the recording operator's failure
    if (c.code == 0) {
      // The message is built only when the check fails, that is when there is a call, so reading
      // the first entry is sound.
      EXPECT_TRUE(rec.calls().empty()) << rec.calls()[0].method << " " << rec.calls()[0].args[1];
      continue;
    }
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    // The statistic is the operator's second input, recorded as text. The size check above must
    // pass before this index is used.
    EXPECT_EQ(rec.calls()[0].args[1], std::to_string(c.code));
  }
}

// The line tool's own conversion with its full list (the short list shows
// end to end above: a field of real numbers).
TEST_F(NeighborhoodTools, LineStatisticCodesFollowTheFullList) {
  struct Case {
    const wchar_t* keyword;
    int32_t code;  // 0: not in the list
  };
  const Case cases[] = {{L"MEAN", 3},    {L"majority", 1}, {L"MAXIMUM", 2}, {L"MEDIAN", 4},  {L"Minimum", 5},
                        {L"MINORITY", 6}, {L"RANGE", 7},    {L"VARIETY", 10}, {L"LENGTH", 11}, {L"SUM", 0},
                        {L"STD", 0},      {L"", 0}};
  auto* tool = new GPZULineStatistics(nullptr);
  // The table below holds only for the full list, which a new tool has before it has seen any
  // field.
  ASSERT_TRUE(tool->fullList());
  // The keyword is a valid one, so the error can only come from the null pointer.
  EXPECT_EQ(tool->StatisticCode(L"MEAN", nullptr), E_POINTER);
  for (const Case& c : cases) {
    // No code is -1, so a conversion that leaves the output untouched is caught.
    int32_t code = -1;
    const HRESULT hr = tool->StatisticCode(c.keyword, &code);
    // Both results matter: SUM must return a failure and still leave 3 behind, so a caller has to
    // look at the HRESULT and not at the code alone.
    EXPECT_EQ(SUCCEEDED(hr), c.code != 0) << quor::ToUtf8Lossy(c.keyword);
    // A keyword outside the list leaves MEAN's code for the caller to see.
    EXPECT_EQ(code, c.code ? c.code : 3) << quor::ToUtf8Lossy(c.keyword);
  }
  tool->InternalRelease();
}

}  // namespace
