// The groundwater tools end to end against results worked out here: Darcy
// flow on head fields whose flows follow by hand (a plane: one velocity
// everywhere and a balance of zero inside; a parabola: a constant residual;
// two transmissivities meeting at a wall), a particle on a uniform field
// (the straight line), and the porous puff against the Gaussian solution
// (its peak, its centre and its mass). What the tools hand their operator
// is checked against a recording operator.
#include "GPZUFunctions/catalogue/groundwater/GroundwaterTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/read_features.h"
#include "tests/support/read_grid.h"
#include "tests/support/recording_operator.h"
#include "tests/support/run_program.h"
#include "tests/support/tool_runs.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

using gpzu::test::ReadGrid;
using gpzu::test::RunTool;
using quor::raster::PixelType;
constexpr double kPi = std::numbers::pi;

class GroundwaterTools : public quor::raster::testing::RasterTest {
 protected:
  // A raster of 10 m cells with its top-left corner at (0, top), each cell
  // f(x, y) of its centre.
  template <class F>
  std::string Field(const std::string& name, int cols, int rows, F f, double top = 100) {
    std::vector<double> cells;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) cells.push_back(f(5.0 + 10 * c, top - 5.0 - 10 * r));
    return Make(name, PixelType::F64, cols, rows, cells, std::nullopt, {0, 10, 0, top, 0, -10});
  }
  std::string Constant(const std::string& name, int cols, int rows, double v, double top = 100) {
    return Field(name, cols, rows, [v](double, double) { return v; }, top);
  }
};

TEST_F(GroundwaterTools, APlaneOfHeadFlowsEvenlyAndBalancesInside) {
  constexpr int kCols = 6, kRows = 5;
  constexpr double T = 50, b = 10, n = 0.25;  // m2/day, m, share
  const std::string porosity = Constant("n.tif", kCols, kRows, n), thickness = Constant("b.tif", kCols, kRows, b),
                    transmissivity = Constant("t.tif", kCols, kRows, T);
  struct Case {
    const char* name;
    double gx, gy;     // the head falls by these per metre east and north
    double azimuth;    // the flow's direction, degrees clockwise from north
  };
  const Case cases[] = {{"east", 0.01, 0, 90},
                        {"north", 0, 0.02, 0},
                        {"north-west", -0.01, 0.01, 315},
                        {"south-east", 0.003, -0.004, 180 - std::atan(0.75) * 180 / kPi}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head =
        Field(std::string("h_") + c.name + ".tif", kCols, kRows, [&](double x, double y) { return 100 - c.gx * x - c.gy * y; });
    // Seepage velocity: T / (n b) times the gradient.
    const double speed = T / (n * b) * std::hypot(c.gx, c.gy);
    const std::string tag = Path(c.name);
    auto run = RunTool<GPZUDarcyFlow>({"in_head_raster=" + head, "in_porosity_raster=" + porosity,
                                       "in_thickness_raster=" + thickness, "in_transmissivity_raster=" + transmissivity,
                                       "out_volume_raster=" + tag + "_v.tif", "out_direction_raster=" + tag + "_d.tif",
                                       "out_magnitude_raster=" + tag + "_m.tif"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    auto velocity = RunTool<GPZUDarcyVelocity>(
        {"in_head_raster=" + head, "in_porosity_raster=" + porosity, "in_thickness_raster=" + thickness,
         "in_transmissivity_raster=" + transmissivity, "out_direction_raster=" + tag + "_vd.tif",
         "out_magnitude_raster=" + tag + "_vm.tif"});
    ASSERT_EQ(velocity.exit, 0) << velocity.out << velocity.err;
    const auto volume = ReadGrid(tag + "_v.tif");
    ASSERT_EQ(volume.cells.size(), size_t{kCols * kRows});
    // Every wall carries T g w: what enters a cell leaves it.
    for (int r = 0; r < kRows; ++r)
      for (int col = 0; col < kCols; ++col) {
        const size_t i = static_cast<size_t>(r) * kCols + col;
        const bool edge = r == 0 || col == 0 || r == kRows - 1 || col == kCols - 1;
        EXPECT_EQ(volume.valid[i], !edge) << col << "," << r;
        if (!edge) {
          EXPECT_NEAR(volume.cells[i], 0, 1e-9) << col << "," << r;
        }
      }
    for (const char* suffix : {"_d.tif", "_vd.tif"}) {
      const auto direction = ReadGrid(tag + suffix);
      ASSERT_EQ(direction.cells.size(), size_t{kCols * kRows});
      for (size_t i = 0; i < direction.cells.size(); ++i) {
        ASSERT_TRUE(direction.valid[i]);
        EXPECT_NEAR(direction.cells[i], c.azimuth, 1e-3) << suffix << " " << i;
      }
    }
    for (const char* suffix : {"_m.tif", "_vm.tif"}) {
      const auto magnitude = ReadGrid(tag + suffix);
      ASSERT_EQ(magnitude.cells.size(), size_t{kCols * kRows});
      for (size_t i = 0; i < magnitude.cells.size(); ++i) EXPECT_NEAR(magnitude.cells[i], speed, 1e-5 * speed) << i;
    }
  }
}

TEST_F(GroundwaterTools, TheVolumeBalanceIsTheNetOutflowThroughTheWalls) {
  constexpr double n = 0.2, b = 5, w = 10;  // w: the cell side
  struct Case {
    const char* name;
    double (*head)(double x, double y);
    double (*transmissivity)(double x, double y);
    // The residual of the cell at (15, 85) (column 1, row 1), by hand.
    double residual;
  };
  const Case cases[] = {
      // A ridge, h = 50 - k (x - 15)^2: each side wall carries T k w^2 out,
      // so 2 k T w^2 = 2 * 0.01 * 40 * 100.
      {"ridge", [](double x, double) { return 50 - 0.01 * (x - 15) * (x - 15); },
       [](double, double) { return 40.0; }, 2 * 0.01 * 40 * 100},
      // Head 1 m higher in the middle column than to the west, as high to
      // the east: out west through the harmonic mean of 10 and 90 (18), out
      // east through 90's own: (18 * 1 + 90 * 0) / w * w.
      {"two transmissivities", [](double x, double) { return x < 10 ? 20.0 : 21.0; },
       [](double x, double) { return x < 10 ? 10.0 : 90.0; }, 18.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = Path(c.name);
    auto run = RunTool<GPZUDarcyFlow>({"in_head_raster=" + Field(std::string(c.name) + "_h.tif", 3, 3, c.head),
                                       "in_porosity_raster=" + Constant(std::string(c.name) + "_n.tif", 3, 3, n),
                                       "in_thickness_raster=" + Constant(std::string(c.name) + "_b.tif", 3, 3, b),
                                       "in_transmissivity_raster=" +
                                           Field(std::string(c.name) + "_t.tif", 3, 3, c.transmissivity),
                                       "out_volume_raster=" + tag + "_v.tif"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto volume = ReadGrid(tag + "_v.tif");
    ASSERT_EQ(volume.cells.size(), 9u);
    ASSERT_TRUE(volume.valid[4]);
    EXPECT_NEAR(volume.cells[4], c.residual, 1e-4 * c.residual);
    (void)w;
  }
}

TEST_F(GroundwaterTools, TheMagnitudeAloneIsTheSecondItem) {
  const std::string head = Field("h.tif", 4, 4, [](double x, double) { return 30 - 0.02 * x; });
  const std::string one = Constant("one.tif", 4, 4, 1);
  const std::string magnitude = Path("m.tif"), direction = Path("d.tif");
  auto run = RunTool<GPZUDarcyFlow>({"in_head_raster=" + head, "in_porosity_raster=" + one,
                                     "in_thickness_raster=" + one, "in_transmissivity_raster=" + one,
                                     "out_volume_raster=" + Path("v.tif"), "out_magnitude_raster=" + magnitude});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(direction));
  // The magnitude (0.02 m/day), not the direction (90 degrees).
  const auto m = ReadGrid(magnitude);
  ASSERT_EQ(m.cells.size(), 16u);
  for (double v : m.cells) EXPECT_NEAR(v, 0.02, 1e-6);
}

// Through the gpzu program, twice to the same outputs: the second run
// replaces both with --overwrite, and neither leaves its working copies in
// the temporary folder.
TEST_F(GroundwaterTools, VelocityRerunsOverItsOutputsAndLeavesNoTemporaries) {
  const std::string head = Field("h.tif", 4, 4, [](double x, double) { return 30 - 0.02 * x; });
  const std::string one = Constant("one.tif", 4, 4, 1);
  const std::filesystem::path tmp = dir_ / "tmp";
  std::filesystem::create_directories(tmp);
  const std::string magnitude = Path("m.tif"), direction = Path("d.tif");
  std::vector<std::string> words = {"run", "DarcyVelocity", "in_head_raster=" + head, "in_porosity_raster=" + one,
                                    "in_thickness_raster=" + one, "in_transmissivity_raster=" + one,
                                    "out_direction_raster=" + direction, "out_magnitude_raster=" + magnitude};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) words.push_back("--overwrite");
    const auto r = gpzu::test::RunProgram(std::filesystem::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words,
                                          {{"TMPDIR", tmp.string()}}, dir_);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    for (const auto& [path, want] : {std::pair{direction, 90.0}, std::pair{magnitude, 0.02}}) {
      const auto g = ReadGrid(path);
      ASSERT_EQ(g.cells.size(), 16u) << path;
      for (double v : g.cells) EXPECT_NEAR(v, want, 1e-6) << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "working copies left in the temporary folder";
  }
}

// The track file's vertices: time, x, y, length, direction, velocity.
std::vector<std::vector<double>> TrackRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<double> row;
    for (double v; words >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(GroundwaterTools, AParticleOnAUniformFieldTravelsTheStraightLine) {
  // 20 x 20 cells of 10 m from (0, 0) to (200, 200); flow toward 60 degrees at 2 m/day.
  const std::string direction = Constant("dir.tif", 20, 20, 60, 200), magnitude = Constant("mag.tif", 20, 20, 2, 200);
  const double ex = std::sin(60 * kPi / 180), ey = std::cos(60 * kPi / 180);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The vertices: k steps of 7 m (3.5 days) from (20, 30), then, when
    // the time runs out, a shorter last one to end on it.
    int steps;
    double lastTime;
  };
  const Case cases[] = {
      // Until it leaves the raster: x = 20 + 7k sin 60 stays within 200 up to k = 29.
      {"to the edge", {"step_length=7"}, 29, 29 * 3.5},
      {"for 20 days", {"step_length=7", "tracking_time=20"}, 6, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string track = Path(std::string(c.name) + ".txt"), lines = Path(std::string(c.name) + ".shp");
    std::vector<std::string> args{"in_direction_raster=" + direction, "in_magnitude_raster=" + magnitude,
                                  "source_point=20 30", "out_track_file=" + track,
                                  "out_track_polyline_features=" + lines};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = RunTool<GPZUParticleTrack>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto rows = TrackRows(track);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.steps + 1));
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 6u);
      const double t = k + 1 == rows.size() ? c.lastTime : 3.5 * k, d = 2 * t;
      EXPECT_NEAR(rows[k][0], t, 1e-9) << k;
      EXPECT_NEAR(rows[k][1], 20 + d * ex, 1e-9) << k;
      EXPECT_NEAR(rows[k][2], 30 + d * ey, 1e-9) << k;
      EXPECT_NEAR(rows[k][3], d, 1e-9) << k;
      EXPECT_NEAR(rows[k][4], 60, 1e-9) << k;
      EXPECT_NEAR(rows[k][5], 2, 1e-9) << k;
    }
    // One polyline a step, with its time and path length at its end.
    const auto features = gpzu::test::ReadFeatureRows(lines);
    ASSERT_EQ(features.size(), rows.size() - 1);
    for (size_t k = 0; k < features.size(); ++k) {
      EXPECT_NEAR(std::stod(features[k].at("Time")), rows[k + 1][0], 1e-6);
      EXPECT_NEAR(std::stod(features[k].at("PLength")), rows[k + 1][3], 1e-6);
      EXPECT_NEAR(std::stod(features[k].at("FlowDir")), 60, 1e-6);
      EXPECT_NEAR(std::stod(features[k].at("FlowVel")), 2, 1e-6);
    }
  }
  // Without polylines the track file alone is written.
  const std::string alone = Path("alone.txt");
  auto run = RunTool<GPZUParticleTrack>({"in_direction_raster=" + direction, "in_magnitude_raster=" + magnitude,
                                         "source_point=20 30", "out_track_file=" + alone, "tracking_time=20"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // No step length: one cell (10 m, 5 days), so four steps.
  EXPECT_EQ(TrackRows(alone).size(), 5u);
}

TEST_F(GroundwaterTools, APuffSpreadsAsTheGaussianSolutionAndKeepsItsMass) {
  // A track due east along y = 105 at 0.5 m/day, a vertex every 10 days.
  const std::string track = Path("track.txt");
  {
    std::ofstream out(track);
    out << "# a hand-made track\n";
    for (int k = 0; k <= 40; ++k) out << 10 * k << " " << 105 + 5 * k << " 105 " << 5 * k << " 90 0.5\n";
  }
  // 40 x 30 cells of 10 m whose centres include (155, 105): x from -50, y from 260 down.
  auto grid = [&](const std::string& name, double v) {
    std::vector<double> cells(40 * 30, v);
    return Make(name, PixelType::F64, 40, 30, cells, std::nullopt, {-50, 10, 0, 260, 0, -10});
  };
  constexpr double n = 0.3, b = 20, M = 1000, v = 0.5;
  const std::string porosity = grid("n.tif", n), thickness = grid("b.tif", b);
  struct Case {
    const char* name;
    double time, dispersivity, ratio, retardation, decay;  // dispersivity 0: the default
  };
  const Case cases[] = {{"plain", 100, 10, 3, 1, 0},
                        {"retarded and decaying", 200, 10, 3, 2, 0.005},
                        {"default dispersivity", 100, 0, 2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path(std::string(c.name) + ".tif");
    std::vector<std::string> args{"in_track_file=" + track, "in_porosity_raster=" + porosity,
                                  "in_thickness_raster=" + thickness, "out_raster=" + out, "mass=1000",
                                  "dispersion_time=" + std::to_string(c.time),
                                  "dispersivity_ratio=" + std::to_string(c.ratio),
                                  "retardation_factor=" + std::to_string(c.retardation),
                                  "decay_coefficient=" + std::to_string(c.decay)};
    if (c.dispersivity > 0) args.push_back("longitudinal_dispersivity=" + std::to_string(c.dispersivity));
    auto run = RunTool<GPZUPorousPuff>(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto got = ReadGrid(out);
    ASSERT_EQ(got.cells.size(), 1200u);
    // The solute moves at v / R; in all three cases it has gone 50 m.
    const double moved = v * c.time / c.retardation;
    ASSERT_NEAR(moved, 50, 1e-9);
    const double aL = c.dispersivity > 0 ? c.dispersivity : moved / 10;
    const double DL = aL * v, DT = aL / c.ratio * v, tr = c.time / c.retardation;
    // 2-D instantaneous source: M e^(-decay t) / (4 pi n b t sqrt(DL DT)) at the centre.
    const double peak = M * std::exp(-c.decay * c.time) / (4 * kPi * n * b * c.time * std::sqrt(DL * DT));
    auto expected = [&](double x, double y) {
      const double s = x - 155, u = y - 105;
      return peak * std::exp(-(s * s / (4 * DL * tr) + u * u / (4 * DT * tr)));
    };
    double mass = 0, mx = 0, top = 0;
    for (int r = 0; r < 30; ++r)
      for (int col = 0; col < 40; ++col) {
        const size_t i = static_cast<size_t>(r) * 40 + col;
        ASSERT_TRUE(got.valid[i]);
        const double x = -45 + 10 * col, y = 255 - 10 * r;
        EXPECT_NEAR(got.cells[i], expected(x, y), 1e-5 * peak) << x << "," << y;
        mass += got.cells[i] * n * b * 100;
        mx += got.cells[i] * x;
        top = std::max(top, got.cells[i]);
      }
    EXPECT_NEAR(top, peak, 1e-6 * peak);
    EXPECT_NEAR(got.cells[static_cast<size_t>(15) * 40 + 20], peak, 1e-6 * peak);  // the cell at (155, 105)
    // Dissolved mass: the released mass, decayed, over the retardation.
    EXPECT_NEAR(mass, M * std::exp(-c.decay * c.time) / c.retardation, 1e-4 * M);
    EXPECT_NEAR(mx / (mass / (n * b * 100)), 155, 1e-3);
  }
  // A dispersion time that would carry the puff past the end of the track.
  const std::string beyond = Path("beyond.tif");
  auto run = RunTool<GPZUPorousPuff>({"in_track_file=" + track, "in_porosity_raster=" + porosity,
                                      "in_thickness_raster=" + thickness, "out_raster=" + beyond, "mass=1000",
                                      "dispersion_time=500"});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("end of the track")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(beyond));
}

TEST_F(GroundwaterTools, ABadTrackFileIsRefusedNamingItsLine) {
  const std::string porosity = Constant("n.tif", 4, 4, 0.3), thickness = Constant("b.tif", 4, 4, 10);
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  };
  const Case cases[] = {{"words", "0 0 0 0 90 1\n10 5 zero 5 90 1\n", "Line 2"},
                        {"five numbers", "0 0 0 0 90 1\n10 5 0 5 90\n", "Line 2"},
                        {"time going back", "0 0 0 0 90 1\n10 5 0 5 90 1\n5 6 0 6 90 1\n", "do not increase"},
                        {"one point", "# header\n0 0 0 0 90 1\n", "fewer than two"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string track = Path(std::string(c.name) + ".txt"), out = Path(std::string(c.name) + ".tif");
    std::ofstream(track) << c.text;
    auto run = RunTool<GPZUPorousPuff>({"in_track_file=" + track, "in_porosity_raster=" + porosity,
                                        "in_thickness_raster=" + thickness, "out_raster=" + out, "mass=10"});
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// What each tool hands its operator: the rasters, the wanted outputs and
// their names, the settings as given (empty when not).
TEST_F(GroundwaterTools, ParametersReachTheOperatorAsTheToolsReadThem) {
  const std::string in = Constant("in.tif", 3, 3, 1);
  const std::string track = Path("t.txt");
  std::ofstream(track) << "0 0 0 0 90 1\n10 5 0 5 90 1\n";
  struct Case {
    const char* name;
    std::function<quor::ComPtr<IGPFunction>()> make;
    std::vector<std::string> args;  // "{in}" the raster, "{out}" the output, "{track}" the track file
    const char* method;
    std::vector<std::string> expected;
    const char* output;  // output 0's name as the operator was told: "{out}", or "" for none
  };
  auto darcy = [] { return gpzu::test::MakeTool<GPZUDarcyFlow>(); };
  const std::vector<std::string> aquifer{"in_head_raster={in}", "in_porosity_raster={in}", "in_thickness_raster={in}",
                                         "in_transmissivity_raster={in}"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };
  const Case cases[] = {
      {"darcy flow, volume only", darcy, with(aquifer, {"out_volume_raster={out}"}), "DarcyFlow",
       {"raster", "raster", "raster", "raster", "false", "false"}, "{out}"},
      {"darcy flow, volume and magnitude", darcy,
       with(aquifer, {"out_volume_raster={out}", "out_magnitude_raster={out}m.tif"}), "DarcyFlow",
       {"raster", "raster", "raster", "raster", "false", "true"}, "{out}"},
      // Darcy velocity hands no output names.
      {"darcy velocity", [] { return gpzu::test::MakeTool<GPZUDarcyVelocity>(); },
       with(aquifer, {"out_direction_raster={out}", "out_magnitude_raster={out}m.tif"}), "DarcyVelocity",
       {"raster", "raster", "raster", "raster"}, ""},
      // Without polylines no name, and the track file goes as a path.
      {"particle track", [] { return gpzu::test::MakeTool<GPZUParticleTrack>(); },
       {"in_direction_raster={in}", "in_magnitude_raster={in}", "source_point=12 85", "out_track_file={out}",
        "step_length=2.5"},
       "ParticleTrack", {"raster", "raster", "object", "{out}", "2.5", "empty"}, ""},
      {"porous puff", [] { return gpzu::test::MakeTool<GPZUPorousPuff>(); },
       {"in_track_file={track}", "in_porosity_raster={in}", "in_thickness_raster={in}", "out_raster={out}",
        "mass=7", "longitudinal_dispersivity=4"},
       "PorousPuff", {"{track}", "raster", "raster", "7", "empty", "4", "3", "1", "0"}, "{out}"},
  };
  gpzu::test::RecordingOperators rec({CLSID_RasterGroundwaterOp, CLSID_RasterGroundwaterOp2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    const std::string out = Path("out" + std::to_string(&c - cases) + (c.method == std::string("ParticleTrack") ? ".txt" : ".tif"));
    auto fill = [&](std::string s) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}, {"{track}", track}})
        if (auto at = s.find(key); at != std::string::npos) s.replace(at, key.size(), value);
      return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    auto run = gpzu::test::RunTool(c.make().get(), args);
    EXPECT_NE(run.exit, 0);  // the recording operator fails every call
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, c.method);
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(fill(e));
    EXPECT_EQ(rec.calls()[0].args, expected);
    EXPECT_EQ(rec.calls()[0].output, fill(c.output));
  }
}

}  // namespace
