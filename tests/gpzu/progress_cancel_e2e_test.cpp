// Progress and cancel of runs through the gpzu program: every tool that
// works for a while shows rising percentages up to 100 (none with -q), and
// stops within a second of SIGTERM or SIGINT, exits 1 and leaves neither
// its output nor a temporary behind.
// The platform's COM words come before GDAL's, which defines TRUE and FALSE.
#include "tests/support/write_features.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/make_features.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers slow every step several times; the bound still tells a
// stop at the next step from one at the end of the run. A run may take a
// while to start its work (reading and fitting its inputs).
constexpr double kStopBoundSeconds = 5.0;
constexpr double kStartBoundSeconds = 120.0;
#else
constexpr double kStopBoundSeconds = 1.0;
constexpr double kStartBoundSeconds = 20.0;
#endif

constexpr int kSmall = 600;   // cells a side of the progress rows' surface
constexpr int kLarge = 3000;  // and of the cancel rows'
constexpr double kCell = 10;
constexpr double kLeft = 500000, kTop = 4000000;

// A rolling surface of n x n cells in UTM 33N with its top left at (kLeft, kTop).
void WriteSurface(const fs::path& path, int n) {
  std::vector<double> z(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) z[static_cast<size_t>(r) * n + c] = 100 + 50 * std::sin(c / 37.0) * std::cos(r / 29.0) + (c * r % 7);
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), n, n, GDT_Float32, z,
                                    {{kLeft, kCell, 0, kTop, 0, -kCell}, std::nullopt, "EPSG:32633"}));
}

// Points spread over the surface's square of side n cells, m of them.
std::vector<std::pair<double, double>> Scatter(int n, int m) {
  std::vector<std::pair<double, double>> p;
  uint32_t s = 12345;
  auto next = [&] { return (s = s * 1103515245u + 12345u) / 4294967296.0; };
  for (int i = 0; i < m; ++i) p.emplace_back(kLeft + next() * n * kCell, kTop - next() * n * kCell);
  return p;
}

std::vector<std::pair<double, double>> Observers(int n, int count) {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < count; ++i) p.emplace_back(kLeft + (n * (i + 1) / (count + 1) + 0.5) * kCell, kTop - (n / 3 + 0.5) * kCell);
  return p;
}

// The percentages of the "progress: N%" lines, in order.
std::vector<int> Percentages(const std::string& err) {
  std::vector<int> p;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("progress: ", 0) == 0) p.push_back(std::stoi(line.substr(10)));
  return p;
}

class ProgressCancel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new gpzu::test::ScratchFolder("gpzu-progress");
    const fs::path d = data_->path();
    WriteSurface(d / "small.tif", kSmall);
    WriteSurface(d / "large.tif", kLarge);
    std::vector<double> zones(static_cast<size_t>(kSmall) * kSmall), sources(zones.size(), 0);
    for (int r = 0; r < kSmall; ++r)
      for (int c = 0; c < kSmall; ++c) zones[static_cast<size_t>(r) * kSmall + c] = (r / 60) * 10 + c / 60;
    for (size_t i = 0; i < sources.size(); i += 40037) sources[i] = 1;
    const gpzu::test::GridPlace place{{kLeft, kCell, 0, kTop, 0, -kCell}, std::nullopt, "EPSG:32633"};
    ASSERT_TRUE(gpzu::test::WriteGrid((d / "zones.tif").string(), kSmall, kSmall, GDT_Int16, zones, place));
    ASSERT_TRUE(gpzu::test::WriteGrid((d / "sources.tif").string(), kSmall, kSmall, GDT_Byte, sources,
                                      {place.gt, 0.0, place.srs}));
    // Seepage that circles the centre of the small square, clockwise at one
    // metre a day: a particle goes round it until its steps run out.
    std::vector<double> azimuth(zones.size()), speed(zones.size(), 1.0);
    for (int r = 0; r < kSmall; ++r)
      for (int c = 0; c < kSmall; ++c) {
        const double east = c + 0.5 - kSmall / 2.0, north = kSmall / 2.0 - r - 0.5;
        const double deg = std::atan2(north, -east) * 180.0 / std::numbers::pi;
        azimuth[static_cast<size_t>(r) * kSmall + c] = deg < 0 ? deg + 360 : deg;
      }
    ASSERT_TRUE(gpzu::test::WriteGrid((d / "vdir.tif").string(), kSmall, kSmall, GDT_Float32, azimuth, place));
    ASSERT_TRUE(gpzu::test::WriteGrid((d / "vmag.tif").string(), kSmall, kSmall, GDT_Float32, speed, place));
    ASSERT_FALSE(gpzu::test::MakePointFeatures(d, "eye", Observers(kSmall, 1), 32633).empty());
    ASSERT_FALSE(gpzu::test::MakePointFeatures(d, "eyes", Observers(kLarge, 4), 32633).empty());
    ASSERT_FALSE(gpzu::test::MakePointFeatures(d, "few", Scatter(kSmall, 2000), 32633).empty());
    ASSERT_FALSE(gpzu::test::MakePointFeatures(d, "many", Scatter(kLarge, 20000), 32633).empty());
    // Squares of class 1 beside squares of class 2 that have no area: the
    // points of class 2 are sought pass after pass over every polygon.
    std::vector<std::string> squares;
    std::vector<double> classes;
    for (int i = 0; i < 60; ++i)
      for (int j = 0; j < 50; ++j) {
        const double x = kLeft + i * 100, y = kTop - j * 100, h = (i + j) % 2 ? 90 : 0;
        squares.push_back("POLYGON((" + std::to_string(x) + " " + std::to_string(y) + "," + std::to_string(x + 90) + " " +
                          std::to_string(y) + "," + std::to_string(x + 90) + " " + std::to_string(y - h) + "," +
                          std::to_string(x) + " " + std::to_string(y - h) + "," + std::to_string(x) + " " +
                          std::to_string(y) + "))");
        classes.push_back(h > 0 ? 1 : 2);
      }
    gpzu::test::WriteFeatures((d / "classes.shp").string(), wkbPolygon, 32633, squares, classes, "Classvalue",
                              OFTInteger);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    tmp_ = scratch_.path() / "tmp";
    out_ = scratch_.path() / "out";
    fs::create_directories(tmp_);
    fs::create_directories(out_);
  }
  // {D} is the folder of the inputs, {O} the output folder.
  static std::vector<std::string> Words(std::vector<std::string> words, const fs::path& out) {
    for (std::string& w : words)
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{D}", data_->path().string()},
                                       std::pair<std::string, std::string>{"{O}", out.string()}})
        for (size_t at; (at = w.find(key)) != std::string::npos;) w.replace(at, key.size(), value);
    return words;
  }
  std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp_.string()}}; }
  static bool Empty(const fs::path& folder) { return fs::is_empty(folder); }

  static gpzu::test::ScratchFolder* data_;
  gpzu::test::ScratchFolder scratch_{"gpzu-progress-run"};
  fs::path tmp_, out_;
};
gpzu::test::ScratchFolder* ProgressCancel::data_ = nullptr;

struct Tool {
  const char* name;
  std::vector<std::string> args;
};

TEST_F(ProgressCancel, LongRunsShowRisingProgressUpToAHundredAndNoneWhenQuiet) {
  const Tool tools[] = {
      {"Slope", {"in_raster={D}/small.tif", "out_raster={O}/o.tif"}},
      {"Aspect", {"in_raster={D}/small.tif", "out_raster={O}/o.tif"}},
      {"HillShade", {"in_raster={D}/small.tif", "out_raster={O}/o.tif"}},
      {"Fill", {"in_surface_raster={D}/small.tif", "out_surface_raster={O}/o.tif"}},
      {"FocalStatistics", {"in_raster={D}/small.tif", "out_raster={O}/o.tif", "neighborhood=Rectangle 5 5 CELL"}},
      // The cell by cell tools take blocks of a million cells: the large surface has several.
      {"RasterCalculator", {"expression=\"{D}/large.tif\" * 2 + \"{D}/large.tif\"", "output_raster={O}/o.tif"}},
      {"Plus", {"in_raster_or_constant1={D}/large.tif", "in_raster_or_constant2=1", "out_raster={O}/o.tif"}},
      {"EucDistance", {"in_source_data={D}/sources.tif", "out_distance_raster={O}/o.tif"}},
      {"Visibility", {"in_raster={D}/small.tif", "in_observer_features={D}/eye.shp", "out_raster={O}/o.tif"}},
      {"ZonalStatistics",
       {"in_zone_data={D}/zones.tif", "zone_field=Value", "in_value_raster={D}/small.tif", "out_raster={O}/o.tif"}},
      {"Contour", {"in_raster={D}/small.tif", "out_polyline_features={O}/o.shp", "contour_interval=10"}},
      {"KernelDensity",
       {"in_features={D}/few.shp", "population_field=NONE", "out_raster={O}/o.tif", "cell_size=10", "search_radius=300"}},
      {"Viewshed", {"in_raster={D}/small.tif", "in_observer_features={D}/eye.shp", "out_raster={O}/o.tif"}},
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> words{"run", t.name};
    for (const std::string& w : Words(t.args, out_)) words.push_back(w);
    const auto shown = gpzu::test::RunProgram(kGpzu, words, Env(), scratch_.path());
    ASSERT_EQ(shown.exit, 0) << shown.err;
    const std::vector<int> p = Percentages(shown.err);
    ASSERT_GE(p.size(), 2u) << shown.err;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << shown.err;
    EXPECT_EQ(p.back(), 100) << shown.err;

    fs::remove_all(out_);
    fs::create_directories(out_);
    words.insert(words.begin() + 1, "-q");
    const auto quiet = gpzu::test::RunProgram(kGpzu, words, Env(), scratch_.path());
    ASSERT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("progress"), std::string::npos) << quiet.err;
    // Quiet leaves nothing but warnings and errors: no symbology, and
    // nothing at all on standard output.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.find("symbology of "), std::string::npos) << quiet.err;
    EXPECT_EQ(shown.out, "");
    fs::remove_all(out_);
    fs::create_directories(out_);
  }
}

TEST_F(ProgressCancel, SignalsStopLongRunsWithinASecondAndLeaveNothing) {
  // Each runs for many seconds on these inputs.
  struct Case {
    Tool tool;
    int signal;
    // What the run shows once it is at work; null: a file in its output folder.
    const char* atWork = "progress: ";
  } cases[] = {
      {{"Viewshed", {"in_raster={D}/large.tif", "in_observer_features={D}/eyes.shp", "out_raster={O}/o.tif"}}, SIGTERM},
      {{"Visibility", {"in_raster={D}/large.tif", "in_observer_features={D}/eyes.shp", "out_raster={O}/o.tif"}}, SIGINT},
      {{"FocalStatistics",
        {"in_raster={D}/large.tif", "out_raster={O}/o.tif", "neighborhood=Rectangle 301 301 CELL"}}, SIGINT},
      {{"FocalStatistics",
        {"in_raster={D}/large.tif", "out_raster={O}/o.tif", "neighborhood=Rectangle 1999 2000 CELL"}}, SIGTERM},
      {{"Kriging",
        {"in_point_features={D}/many.shp", "z_field=ID", "out_surface_raster={O}/o.tif", "semiVariogram_props=SPHERICAL",
         "--env", "cellSize=10"}}, SIGTERM},
      {{"Idw", {"in_point_features={D}/many.shp", "z_field=ID", "out_raster={O}/o.tif", "--env", "cellSize=10"}}, SIGTERM},
      {{"KernelDensity",
        {"in_features={D}/many.shp", "population_field=NONE", "out_raster={O}/o.tif", "cell_size=5",
         "search_radius=3000"}}, SIGTERM},
      {{"Contour", {"in_raster={D}/large.tif", "out_polyline_features={O}/o.shp", "contour_interval=1"}}, SIGTERM},
      {{"SingleOutputMapAlgebra",
        {"expression_string=\"{D}/large.tif\" * 2 + \"{D}/large.tif\"", "out_raster={O}/o.tif"}}, SIGINT},
      // Its statement is done: the signal meets the copy to the output.
      {{"SingleOutputMapAlgebra",
        {"expression_string=\"{D}/large.tif\" * 2 + \"{D}/large.tif\"", "out_raster={O}/o.tif"}}, SIGTERM,
       "progress: 100%"},
      {{"CreateAccuracyAssessmentPoints", {"in_class_data={D}/classes.shp", "out_points={O}/o.shp"}}, SIGTERM, nullptr},
      {{"ParticleTrack",
        {"in_direction_raster={D}/vdir.tif", "in_magnitude_raster={D}/vmag.tif",
         "source_point=" + std::to_string(kLeft + kSmall * kCell / 2 + 1000) + " " +
             std::to_string(kTop - kSmall * kCell / 2),
         "out_track_file={O}/track.txt", "out_track_polyline_features={O}/track.shp"}},
       SIGTERM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool.name) + " / " + strsignal(c.signal));
    // A machine busy with other work can stretch a prompt stop past the
    // bound once; a run that does not heed the signal misses it every time.
    for (int attempt = 1;; ++attempt) {
      std::vector<std::string> words{"run", c.tool.name};
      for (const std::string& w : Words(c.tool.args, out_)) words.push_back(w);
      const auto run = gpzu::test::StartProgram(kGpzu, words, Env(), scratch_.path());
      ASSERT_GT(run.pid, 0) << run.startError;
      // The signal comes once the run is at work: its first progress line.
      bool working = false;
      const auto deadline = Clock::now() + std::chrono::duration<double>(kStartBoundSeconds);
      while (!working && Clock::now() < deadline) {
        working = c.atWork ? gpzu::test::ReadWholeFile(run.err).find(c.atWork) != std::string::npos : !Empty(out_);
        if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(working);
      const auto sent = Clock::now();
      ::kill(run.pid, c.signal);
      const auto ended = gpzu::test::WaitProgram(run);
      const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
      EXPECT_EQ(ended.exit, 1) << ended.err;
      EXPECT_NE(ended.err.find("cancel"), std::string::npos) << ended.err;
      EXPECT_TRUE(Empty(out_)) << "left beside the output";
      EXPECT_TRUE(Empty(tmp_)) << "left in the temporary folder";
      fs::remove_all(out_);
      fs::remove_all(tmp_);
      fs::create_directories(out_);
      fs::create_directories(tmp_);
      if (seconds < kStopBoundSeconds) break;
      if (attempt == 2) {
        ADD_FAILURE() << "stopped " << seconds << " s after the signal, twice\n" << ended.err;
        break;
      }
    }
  }
}

}  // namespace
