// The hydrology tools end to end on small rasters made here, against
// references worked out independently: fill levels as the lowest pass to the
// edge, flow paths walked cell by cell, stream orders and lengths by hand.
#include "GPZUFunctions/catalogue/hydrology/HydrologyTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/tool_runs.h"

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

namespace {

using gpzu::test::RunTool;
using quor::raster::PixelType;
using quor::raster::testing::ND;

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// A small deterministic terrain: a sum of waves plus a hashed roughness.
std::vector<double> Terrain(int cols, int rows, unsigned seed) {
  std::vector<double> z;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      unsigned h = (static_cast<unsigned>(r * 7919 + c * 104729) ^ seed) * 2654435761u;
      z.push_back(std::round(40 + 10 * std::sin(c * 0.7) + 8 * std::cos(r * 0.9 + c * 0.3) + (h >> 28)));
    }
  return z;
}

// Fill level by definition: the lowest height at which water in the cell
// can reach the raster's edge (the minimax over all paths), by relaxation.
std::vector<double> LowestPass(const std::vector<double>& z, int cols, int rows) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> w(z.size(), inf);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) w[r * cols + c] = z[r * cols + c];
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 1; r < rows - 1; ++r)
      for (int c = 1; c < cols - 1; ++c) {
        double low = inf;
        for (int k = 0; k < 8; ++k) low = std::min(low, w[(r + kDy[k]) * cols + c + kDx[k]]);
        const double v = std::max(z[r * cols + c], low);
        if (v < w[r * cols + c]) w[r * cols + c] = v, changed = true;
      }
  }
  return w;
}

// The cell a code sends flow to, or -1 off the raster (or for no code).
int Next(const std::vector<double>& dir, int cols, int rows, int i) {
  for (int k = 0; k < 8; ++k)
    if (dir[i] == (1 << k)) {
      const int c = i % cols + kDx[k], r = i / cols + kDy[k];
      if (c < 0 || r < 0 || c >= cols || r >= rows || dir[r * cols + c] == ND) return -1;
      return r * cols + c;
    }
  return -1;
}

double StepLength(double code, double cell) {
  const int k = static_cast<int>(std::log2(code));
  return (k % 2) ? cell * std::sqrt(2.0) : cell;
}

class Hydrology : public quor::raster::testing::RasterTest {
 protected:
  template <class Tool>
  std::vector<double> Run(std::vector<std::string> args, const std::string& out = "out.tif") {
    auto run = RunTool<Tool>(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    return Read(Path(out)).cells;
  }
};

TEST_F(Hydrology, FillRaisesEveryCellToItsLowestPassAndTheZLimitKeepsDeepSinks) {
  const int cols = 14, rows = 11;
  const auto z = Terrain(cols, rows, 7);
  const std::string in = Make("dem.tif", PixelType::F32, cols, rows, z, ND);
  const auto filled = Run<GPZUFill>({"in_surface_raster=" + in, "out_surface_raster=" + Path("out.tif")});
  const auto expected = LowestPass(z, cols, rows);
  ASSERT_EQ(filled.size(), expected.size());
  int raised = 0;
  for (size_t i = 0; i < z.size(); ++i) {
    EXPECT_EQ(filled[i], expected[i]) << "cell " << i;
    raised += filled[i] > z[i];
  }
  EXPECT_GT(raised, 0) << "the terrain has no sink to fill";

  // Two pits on a plateau of 10: one 2 deep, one 6 deep.
  std::vector<double> pits(7 * 5, 10.0);
  pits[1 * 7 + 1] = 8;
  pits[3 * 7 + 5] = 4;
  const std::string p = Make("pits.tif", PixelType::S16, 7, 5, pits, ND);
  const auto limited =
      Run<GPZUFill>({"in_surface_raster=" + p, "out_surface_raster=" + Path("lim.tif"), "z_limit=3"}, "lim.tif");
  EXPECT_EQ(limited[1 * 7 + 1], 10);
  EXPECT_EQ(limited[3 * 7 + 5], 4);
}

TEST_F(Hydrology, FlowDirectionFollowsTheSteepestDescentAndDrainsFlatsToTheirOutlet) {
  struct Plane {
    const char* name;
    double sx, sy;  // fall per cell eastwards and southwards
    double code;
    double dropPercent;
  };
  // Cell size 10: a fall of 1 per cell east is 10 %; diagonal falls
  // compare over 10 * sqrt(2).
  const Plane planes[] = {
      {"east", 1, 0, 1, 10},
      {"south", 0, 1, 4, 10},
      {"south-east", 1, 1, 2, 20 / std::sqrt(2.0)},
      {"north-west", -1, -1, 32, 20 / std::sqrt(2.0)},
      {"mostly west", -3, 1, 16, 30},
  };
  for (const Plane& pl : planes) {
    SCOPED_TRACE(pl.name);
    std::vector<double> z;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 6; ++c) z.push_back(100 - pl.sx * c - pl.sy * r);
    const std::string in = Make(std::string(pl.name) + ".tif", PixelType::F64, 6, 5, z);
    auto run = RunTool<GPZUFlowDirection>({"in_surface_raster=" + in, "out_flow_direction_raster=" + Path("d.tif"),
                                           "out_drop_raster=" + Path("drop.tif"), "--overwrite"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto dir = Read(Path("d.tif")).cells;
    const auto drop = Read(Path("drop.tif")).cells;
    for (int r = 1; r < 4; ++r)
      for (int c = 1; c < 5; ++c) {
        EXPECT_EQ(dir[r * 6 + c], pl.code) << c << "," << r;
        EXPECT_NEAR(drop[r * 6 + c], pl.dropPercent, 1e-4) << c << "," << r;
      }
  }

  // A flat shelf at 5 above a ramp whose one outlet is the middle of the
  // east edge: every flat cell's path leaves through that outlet.
  std::vector<double> shelf(7 * 5, 9.0);
  for (int r = 1; r < 4; ++r)
    for (int c = 1; c < 6; ++c) shelf[r * 7 + c] = 5;
  shelf[2 * 7 + 6] = 4;
  const std::string in = Make("shelf.tif", PixelType::S16, 7, 5, shelf);
  const auto dir =
      Run<GPZUFlowDirection>({"in_surface_raster=" + in, "out_flow_direction_raster=" + Path("s.tif")}, "s.tif");
  for (int r = 1; r < 4; ++r)
    for (int c = 1; c < 6; ++c) {
      int i = r * 7 + c, steps = 0;
      while (i >= 0 && i != 2 * 7 + 6 && steps++ < 50) i = Next(dir, 7, 5, i);
      EXPECT_EQ(i, 2 * 7 + 6) << "flat cell " << c << "," << r;
    }
}

TEST_F(Hydrology, ForceFlowSendsEveryEdgeCellOffTheRaster) {
  // A bowl: without force an edge cell flows inwards, downhill.
  std::vector<double> z;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) z.push_back((c - 2) * (c - 2) + (r - 2) * (r - 2));
  const std::string in = Make("bowl.tif", PixelType::F32, 5, 5, z);
  const auto normal =
      Run<GPZUFlowDirection>({"in_surface_raster=" + in, "out_flow_direction_raster=" + Path("n.tif")}, "n.tif");
  const auto forced = Run<GPZUFlowDirection>(
      {"in_surface_raster=" + in, "out_flow_direction_raster=" + Path("f.tif"), "force_flow=FORCE"}, "f.tif");
  EXPECT_EQ(normal[0 * 5 + 2], 4);   // top middle: south, into the bowl
  EXPECT_EQ(forced[0 * 5 + 2], 64);  // north, off the raster
  EXPECT_EQ(forced[2 * 5 + 4], 1);
  EXPECT_EQ(forced[4 * 5 + 0], 8);
  EXPECT_EQ(forced[12], normal[12]);  // the bottom of the bowl is a sink: no code
  EXPECT_EQ(normal[12], 0);
}

TEST_F(Hydrology, AccumulationAndLengthAgreeWithPathsWalkedCellByCell) {
  const int cols = 13, rows = 9;
  const double cell = 10;
  const auto z = Terrain(cols, rows, 3);
  const std::string dem = Make("dem.tif", PixelType::F32, cols, rows, z);
  Run<GPZUFill>({"in_surface_raster=" + dem, "out_surface_raster=" + Path("filled.tif")}, "filled.tif");
  const auto dir = Run<GPZUFlowDirection>(
      {"in_surface_raster=" + Path("filled.tif"), "out_flow_direction_raster=" + Path("dir.tif")}, "dir.tif");
  std::vector<double> weight(z.size());
  for (size_t i = 0; i < weight.size(); ++i) weight[i] = 1 + static_cast<double>(i % 5);
  const std::string w = Make("w.tif", PixelType::F32, cols, rows, weight);

  // Walk every cell's path to its end: what passes through a cell, how far
  // each cell is from its end, and the longest path arriving at each cell.
  std::vector<double> count(z.size(), 0), weighted(z.size(), 0), down(z.size(), 0), downW(z.size(), 0),
      up(z.size(), 0);
  for (int s = 0; s < cols * rows; ++s) {
    double along = 0, alongW = 0;
    for (int i = s, steps = 0; steps < cols * rows; ++steps) {
      const int n = Next(dir, cols, rows, i);
      if (n < 0) break;
      along += StepLength(dir[i], cell);
      alongW += StepLength(dir[i], cell) * weight[i];
      count[n] += 1;
      weighted[n] += weight[s];
      up[n] = std::max(up[n], along);
      i = n;
    }
    down[s] = along;
    downW[s] = alongW;
  }
  const std::string d = "in_flow_direction_raster=" + Path("dir.tif");
  const auto acc = Run<GPZUFlowAccumulation>({d, "out_accumulation_raster=" + Path("a.tif")}, "a.tif");
  const auto accW = Run<GPZUFlowAccumulation>(
      {d, "out_accumulation_raster=" + Path("aw.tif"), "in_weight_raster=" + w, "data_type=INTEGER"}, "aw.tif");
  const auto len = Run<GPZUFlowLength>({d, "out_raster=" + Path("l.tif")}, "l.tif");
  const auto lenW = Run<GPZUFlowLength>({d, "out_raster=" + Path("lw.tif"), "in_weight_raster=" + w}, "lw.tif");
  const auto lenUp =
      Run<GPZUFlowLength>({d, "out_raster=" + Path("lu.tif"), "direction_measurement=UPSTREAM"}, "lu.tif");
  EXPECT_EQ(Read(Path("aw.tif")).type, PixelType::S32);
  for (size_t i = 0; i < z.size(); ++i) {
    EXPECT_EQ(acc[i], count[i]) << i;
    EXPECT_EQ(accW[i], weighted[i]) << i;
    EXPECT_NEAR(len[i], down[i], 1e-3) << i;
    EXPECT_NEAR(lenW[i], downW[i], 1e-3) << i;
    EXPECT_NEAR(lenUp[i], up[i], 1e-3) << i;
  }
}

// A worked network on a 5 x 5 grid of 10 m cells (S: a stream cell):
//
//   S . . . S      (0,0) and (4,0) run diagonally to the junction (2,2);
//   . S . S .      a tributary enters from (0,3) along row 3 at (2,3);
//   . . S . .      the trunk leaves southwards off the raster at (2,4).
//   S S S . .
//   . . S . .
TEST_F(Hydrology, StreamOrderLinkAndLengthOnAWorkedNetwork) {
  std::vector<double> dir(25, 4), stream(25, ND);
  auto set = [&](int c, int r, double code) {
    dir[r * 5 + c] = code;
    stream[r * 5 + c] = 1;
  };
  set(0, 0, 2), set(1, 1, 2), set(4, 0, 8), set(3, 1, 8), set(2, 2, 4), set(0, 3, 1), set(1, 3, 1), set(2, 3, 4),
      set(2, 4, 4);
  const std::string d = Make("dir.tif", PixelType::S16, 5, 5, dir);
  const std::string s = Make("streams.tif", PixelType::S16, 5, 5, stream, ND);
  const std::vector<std::string> ins{"in_stream_raster=" + s, "in_flow_direction_raster=" + d};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = ins;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const auto strahler = Run<GPZUStreamOrder>(with({"out_raster=" + Path("st.tif")}), "st.tif");
  const auto shreve = Run<GPZUStreamOrder>(with({"out_raster=" + Path("sh.tif"), "order_method=SHREVE"}), "sh.tif");
  const auto links = Run<GPZUStreamLink>(with({"out_raster=" + Path("lk.tif")}), "lk.tif");
  struct Cell {
    int c, r;
    double strahler, shreve, link;
  };
  const Cell cells[] = {{0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}, {4, 0, 1, 1, 2}, {3, 1, 1, 1, 2}, {2, 2, 2, 2, 3},
                        {0, 3, 1, 1, 4}, {1, 3, 1, 1, 4}, {2, 3, 2, 3, 5}, {2, 4, 2, 3, 5}};
  std::set<int> onStream;
  for (const Cell& c : cells) {
    const int i = c.r * 5 + c.c;
    onStream.insert(i);
    EXPECT_EQ(strahler[i], c.strahler) << c.c << "," << c.r;
    EXPECT_EQ(shreve[i], c.shreve) << c.c << "," << c.r;
    EXPECT_EQ(links[i], c.link) << c.c << "," << c.r;
  }
  for (int i = 0; i < 25; ++i)
    if (!onStream.count(i)) {
      EXPECT_EQ(strahler[i], ND) << i;
    }

  // Downstream lengths: (0,0) runs two diagonals and two straight steps to
  // (2,4), whose flow leaves the raster there.
  const double diag = 10 * std::sqrt(2.0);
  const auto len = Run<GPZUFlowLength>({"in_flow_direction_raster=" + d, "out_raster=" + Path("l.tif")}, "l.tif");
  EXPECT_NEAR(len[0], 2 * diag + 20, 1e-4);
  EXPECT_NEAR(len[3 * 5 + 0], 30, 1e-4);
  EXPECT_NEAR(len[4 * 5 + 2], 0, 1e-4);
  // Upstream at the outlet: the longest path is (0,1)'s, two steps south
  // to (0,3), then the tributary and the trunk: 50 m.
  const auto up = Run<GPZUFlowLength>(
      {"in_flow_direction_raster=" + d, "out_raster=" + Path("u.tif"), "direction_measurement=UPSTREAM"}, "u.tif");
  EXPECT_NEAR(up[4 * 5 + 2], 50, 1e-4);
  EXPECT_NEAR(up[0], 0, 1e-4);
}

TEST_F(Hydrology, SinksBasinsAndWatershedsLabelWhereFlowEnds) {
  // Columns 0-2 drain west off the raster; columns 3-5 drain into a sink
  // pair at (4,1)-(4,2) (code 0); NoData at (5,3).
  const double X = ND;
  const std::vector<double> dir{16, 16, 16, 1, 4,  8,   //
                                16, 16, 16, 1, 0,  16,  //
                                16, 16, 16, 1, 0,  16,  //
                                16, 16, 16, 128, 64, X};
  const std::string d = Make("dir.tif", PixelType::S16, 6, 4, dir, X);
  const std::string arg = "in_flow_direction_raster=" + d;
  const auto sinks = Run<GPZUSink>({arg, "out_raster=" + Path("s.tif")}, "s.tif");
  const auto basins = Run<GPZUBasin>({arg, "out_raster=" + Path("b.tif")}, "b.tif");
  for (int i = 0; i < 24; ++i) {
    const int c = i % 6;
    SCOPED_TRACE(i);
    EXPECT_EQ(sinks[i], (i == 10 || i == 16) ? 1 : ND);
    if (dir[i] == X) EXPECT_EQ(basins[i], ND);
    else if (c >= 3) EXPECT_EQ(basins[i], basins[10]);
    else EXPECT_EQ(basins[i], basins[i - c]);  // each row's west edge cell is its own end
  }
  std::set<double> distinct(basins.begin(), basins.end());
  distinct.erase(ND);
  EXPECT_EQ(distinct.size(), 5u);  // four edge outlets and the sink pair
  EXPECT_EQ(basins[0], 1);

  // Pour points: 7 at (1,1), 9 at the sink (4,2).
  std::vector<double> pour(24, X);
  pour[1 * 6 + 1] = 7;
  pour[2 * 6 + 4] = 9;
  const std::string p = Make("pour.tif", PixelType::S32, 6, 4, pour, X);
  const auto sheds = Run<GPZUWatershed>({arg, "in_pour_point_data=" + p, "out_raster=" + Path("w.tif")}, "w.tif");
  EXPECT_EQ(sheds[1 * 6 + 2], 7);
  EXPECT_EQ(sheds[1 * 6 + 1], 7);
  EXPECT_EQ(sheds[1 * 6 + 0], ND);  // downstream of the pour point
  EXPECT_EQ(sheds[2 * 6 + 5], 9);
  EXPECT_EQ(sheds[3 * 6 + 3], 9);
  EXPECT_EQ(sheds[0 * 6 + 4], ND);  // it drains into the other sink cell
  EXPECT_EQ(sheds[1 * 6 + 4], ND);  // the other sink cell drains to no pour point
}

TEST_F(Hydrology, SnapPourPointMovesEachPointToTheMostAccumulatedCellInReach) {
  // 10 m cells; accumulation peaks at (4,1) = 50 and (1,3) = 40.
  std::vector<double> acc(6 * 5, 1.0);
  acc[1 * 6 + 4] = 50;
  acc[3 * 6 + 1] = 40;
  acc[3 * 6 + 2] = 40;
  std::vector<double> pour(6 * 5, ND);
  pour[1 * 6 + 2] = 1;  // 20 m from (4,1)
  pour[4 * 6 + 2] = 2;  // 14.1 m from (1,3), 10 m from (2,3): the nearer of the two 40s
  pour[0 * 6 + 0] = 3;  // nothing higher within reach but itself and its 1s
  const std::string a = Make("acc.tif", PixelType::F32, 6, 5, acc);
  const std::string p = Make("pour.tif", PixelType::S32, 6, 5, pour, ND);
  struct Case {
    const char* distance;
    std::vector<std::pair<int, double>> expected;  // cell, value; NoData elsewhere
  };
  const Case cases[] = {
      {"0", {{1 * 6 + 2, 1}, {4 * 6 + 2, 2}, {0, 3}}},
      {"15", {{1 * 6 + 2, 1}, {3 * 6 + 2, 2}, {0, 3}}},
      {"20", {{1 * 6 + 4, 1}, {3 * 6 + 2, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const auto out = Run<GPZUSnapPourPoint>({"in_pour_point_data=" + p, "in_accumulation_raster=" + a,
                                             "out_raster=" + Path("s.tif"), std::string("snap_distance=") + c.distance,
                                             "--overwrite"},
                                            "s.tif");
    std::vector<double> expected(30, ND);
    for (auto [cell, value] : c.expected) expected[cell] = value;
    EXPECT_EQ(out, expected);
  }
}

TEST_F(Hydrology, BadInputsFailTheToolAndWriteNothing) {
  const std::string d = Make("dir.tif", PixelType::S16, 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  struct Case {
    const char* name;
    std::function<gpzu::test::RunResult()> run;
  };
  const Case cases[] = {
      {"stream order method", [&] {
         return RunTool<GPZUStreamOrder>({"in_stream_raster=" + d, "in_flow_direction_raster=" + d,
                                          "out_raster=" + Path("o.tif"), "order_method=HORTON"});
       }},
      {"fill z limit not a number", [&] {
         return RunTool<GPZUFill>({"in_surface_raster=" + d, "out_surface_raster=" + Path("o.tif"), "z_limit=deep"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = c.run();
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("o.tif")));
  }
}

}  // namespace

namespace {

struct Arc {
  int arcid, gridCode, from, to;
  std::vector<std::pair<double, double>> points;
};

std::vector<Arc> ReadArcs(const std::string& path) {
  std::vector<Arc> arcs;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!ds) return arcs;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    Arc a{OGR_F_GetFieldAsInteger(f, OGR_F_GetFieldIndex(f, "arcid")),
          OGR_F_GetFieldAsInteger(f, OGR_F_GetFieldIndex(f, "grid_code")),
          OGR_F_GetFieldAsInteger(f, OGR_F_GetFieldIndex(f, "from_node")),
          OGR_F_GetFieldAsInteger(f, OGR_F_GetFieldIndex(f, "to_node")),
          {}};
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    for (int i = 0; g && i < OGR_G_GetPointCount(g); ++i) a.points.emplace_back(OGR_G_GetX(g, i), OGR_G_GetY(g, i));
    arcs.push_back(a);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  std::sort(arcs.begin(), arcs.end(), [](const Arc& x, const Arc& y) { return x.arcid < y.arcid; });
  return arcs;
}

// The worked network of the stream order test, as polylines: raster origin
// (100, 200), 10 m cells, so cell (c, r) has its centre at
// (105 + 10c, 195 - 10r).
TEST_F(Hydrology, StreamToFeatureDrawsEachLinkFromItsFirstCellToTheNext) {
  std::vector<double> dir(25, 4), stream(25, ND);
  auto set = [&](int c, int r, double code, double value) {
    dir[r * 5 + c] = code;
    stream[r * 5 + c] = value;
  };
  set(0, 0, 2, 7), set(1, 1, 2, 7), set(4, 0, 8, 8), set(3, 1, 8, 8), set(2, 2, 4, 9), set(0, 3, 1, 5),
      set(1, 3, 1, 5), set(2, 3, 4, 9), set(2, 4, 4, 9);
  const std::string d = Make("dir.tif", PixelType::S16, 5, 5, dir);
  const std::string s = Make("streams.tif", PixelType::S16, 5, 5, stream, ND);
  auto at = [](int c, int r) { return std::make_pair(105.0 + 10 * c, 195.0 - 10 * r); };
  using Points = std::vector<std::pair<double, double>>;
  struct Case {
    const char* file;
    const char* simplify;
    Points first;      // link 1
    Points tributary;  // link 4
  };
  const Case cases[] = {
      {"full.shp", "NO_SIMPLIFY", {at(0, 0), at(1, 1), at(2, 2)}, {at(0, 3), at(1, 3), at(2, 3)}},
      {"simple.gpkg/streams", "SIMPLIFY", {at(0, 0), at(2, 2)}, {at(0, 3), at(2, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto run = RunTool<GPZUStreamToFeature>({"in_stream_raster=" + s, "in_flow_direction_raster=" + d,
                                             "out_polyline_features=" + Path(c.file),
                                             std::string("simplify=") + c.simplify});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    std::string file = Path(c.file);
    file = file.substr(0, file.find(".gpkg/") == std::string::npos ? file.size() : file.find(".gpkg/") + 5);
    const auto arcs = ReadArcs(file);
    ASSERT_EQ(arcs.size(), 5u);
    // Links as numbered by stream link: 1 and 2 the two heads of row 0,
    // 3 from the junction (2,2), 4 the tributary, 5 from (2,3) out.
    const int gridCodes[] = {7, 8, 9, 5, 9};
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(arcs[k].arcid, k + 1);
      EXPECT_EQ(arcs[k].gridCode, gridCodes[k]);
    }
    EXPECT_EQ(arcs[0].points, c.first);
    EXPECT_EQ(arcs[3].points, c.tributary);
    EXPECT_EQ(arcs[4].points, (Points{at(2, 3), at(2, 4)}));
    // Topology: links 1 and 2 end where 3 starts, 3 and 4 where 5 starts.
    EXPECT_EQ(arcs[0].to, arcs[2].from);
    EXPECT_EQ(arcs[1].to, arcs[2].from);
    EXPECT_EQ(arcs[2].to, arcs[4].from);
    EXPECT_EQ(arcs[3].to, arcs[4].from);
    std::set<int> starts{arcs[0].from, arcs[1].from, arcs[3].from, arcs[4].to};
    EXPECT_EQ(starts.size(), 4u);
  }
}

TEST_F(Hydrology, AFailedStreamToFeatureLeavesNoOutputBehind) {
  // A sparse raster far too large to read whole: the operator has made its
  // file by the time it runs out of memory, and must not leave it. Only a
  // system that refuses such an allocation fails it.
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  if (overcommit >> mode && mode == 1) GTEST_SKIP() << "memory is overcommitted without limit here";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on an allocation it cannot make";
#endif
  const std::string big = Path("big.tif");
  {
    GDALAllRegister();
    const char* options[] = {"TILED=YES", "SPARSE_OK=TRUE", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), big.c_str(), 200000, 200000, 1, GDT_Byte,
                                 const_cast<char**>(options));
    ASSERT_TRUE(ds);
    double gt[6] = {0, 10, 0, 2000000, 0, -10};
    GDALSetGeoTransform(ds, gt);
    GDALClose(ds);
  }
  for (const char* file : {"lines.shp", "lines.gpkg/streams"}) {
    SCOPED_TRACE(file);
    auto run = RunTool<GPZUStreamToFeature>(
        {"in_stream_raster=" + big, "in_flow_direction_raster=" + big, "out_polyline_features=" + Path(file)});
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    for (const char* left : {"lines.shp", "lines.dbf", "lines.shx", "lines.gpkg"})
      EXPECT_FALSE(std::filesystem::exists(Path(left))) << left;
  }
}

}  // namespace
