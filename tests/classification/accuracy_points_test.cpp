// Accuracy points: the sampler's per-stratum counts, the points made over
// classified rasters and class polygons, and their update from class data,
// run end to end and read back with GDAL.
#include "GPZUFunctions/classification/accuracy/AccuracyPointsTable.h"
#include "GPZUFunctions/classification/accuracy/AccuracySampler.h"
#include "GPZUFunctions/classification/accuracy/AccuracyTools.h"
#include "platform/host/data/workspace.h"
#include "platform/win/crt_rand.h"
#include "tests/classification/accuracy_fixtures.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace gpzu::test::accuracy;
using namespace ZuClassify;

namespace {

// Offers every cell of the strata once, strata interleaved, and counts
// what was taken per stratum value.
std::map<int, int> Sample(AccuracySampler& s, const std::vector<std::pair<int, int>>& valueAndCount, bool* refused) {
  std::map<int, int> left;
  for (auto [v, n] : valueAndCount) left[v] = n;
  *refused = false;
  int row = 0;
  for (bool any = true; any;) {
    any = false;
    for (auto& [v, n] : left)
      if (n > 0) {
        any = true;
        --n;
        if (!s.OfferCell(row++, 0, v)) *refused = true;
      }
  }
  std::map<int, int> taken;
  for (double v : s.CellValues()) taken[static_cast<int>(v)]++;
  return taken;
}

ClassStrata StrataOf(const std::vector<int>& values) {
  ClassStrata s;
  for (int v : values) {
    s.ValueToStratum[v] = static_cast<int32_t>(s.StratumClassValues.size());
    s.StratumClassValues.push_back(v);
  }
  return s;
}

// Per-stratum counts of each strategy, as the rules give them.
TEST(AccuracySampler, CountsPerStratumFollowTheStrategy) {
  struct Case {
    const char* what;
    char kind;  // R random, E equalized, S stratified
    int n;
    std::vector<std::pair<int, int>> strata;  // value, cells
    std::map<int, int> want;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"random, few asked", 'R', 5, {{1, 1000}}, {{1, 10}}, false},
      {"random, more asked than cells", 'R', 500, {{1, 200}}, {{1, 200}}, false},
      {"stratified 900/100", 'S', 500, {{1, 900}, {2, 100}}, {{1, 450}, {2, 50}}, false},
      {"equalized, small class whole", 'E', 500, {{1, 1000}, {2, 1000}, {3, 40}}, {{1, 167}, {2, 167}, {3, 40}}, false},
      // A class below the minimum gives all its cells rather than failing.
      {"stratified, class below minimum", 'S', 100, {{1, 995}, {2, 5}}, {{1, 100}, {2, 5}}, false},
      {"stratified, every class below minimum", 'S', 4, {{1, 8}, {2, 8}}, {{1, 8}, {2, 8}}, false},
      {"negative classes are strata", 'E', 30, {{-3, 50}, {4, 50}}, {{-3, 15}, {4, 15}}, false},
  };
  for (const Case& c : cases) {
    AccuracySampler s;
    std::vector<double> counts;
    std::vector<int> values;
    double total = 0;
    for (auto [v, n] : c.strata) counts.push_back(n), values.push_back(v), total += n;
    const bool ready = c.kind == 'R'   ? s.InitRandom(c.n, total)
                       : c.kind == 'E' ? s.InitEqualized(counts, StrataOf(values), c.n)
                                       : s.InitStratified(counts, StrataOf(values), c.n);
    ASSERT_TRUE(ready) << c.what;
    bool refused = false;
    auto taken = Sample(s, c.strata, &refused);
    EXPECT_EQ(refused, c.refused) << c.what;
    if (!c.refused) {
      EXPECT_EQ(taken, c.want) << c.what;
    }
  }
  AccuracySampler empty;
  EXPECT_FALSE(empty.InitRandom(10, 0));
  EXPECT_FALSE(empty.InitEqualized({}, {}, 10));
  EXPECT_FALSE(empty.OfferCell(0, 0, 1));
}

// The draws are the original runtime's sequence: seed 1 gives 41, 18467,
// 6334, ...; so a seeded run repeats its points.
TEST(AccuracySampler, DrawsFollowTheRuntimeSequence) {
  quor::crt_srand(1);
  EXPECT_DOUBLE_EQ(RandomFraction(), 41 * 0.0001);
  EXPECT_DOUBLE_EQ(RandomFraction(), 8467 * 0.0001);
  EXPECT_DOUBLE_EQ(RandomFraction(), 6334 * 0.0001);
}

class AccuracyPointsRun : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir;
  std::string Path(const std::string& name) const { return dir / name; }
};

// A 40 x 25 raster: class 1 in the first 900 cells, class 2 in the last
// 100; cells of 10 m from (1000, 2000).
std::vector<double> TwoClasses() {
  std::vector<double> v(1000, 1.0);
  for (int i = 900; i < 1000; ++i) v[i] = 2.0;
  return v;
}

int CellValueAt(const std::vector<double>& cells, int width, double x0, double y0, double cell, double x, double y) {
  const int c = static_cast<int>(std::floor((x - x0) / cell)), r = static_cast<int>(std::floor((y0 - y) / cell));
  return static_cast<int>(cells[r * width + c]);
}

TEST_F(AccuracyPointsRun, RasterStrategiesGiveTheirCountsAndTheCellsClass) {
  const auto cells = TwoClasses();
  WriteClassRaster(Path("classes.tif"), 40, 25, GDT_Byte, cells, 1000, 2000, 10, 32616);
  struct Case {
    const char* sampling;
    const char* n;
    std::map<int, int> want;  // points per class; empty: only the total counts
    size_t total;
  };
  const std::vector<Case> cases = {
      {"STRATIFIED_RANDOM", "500", {{1, 450}, {2, 50}}, 500},
      {"EQUALIZED_STRATIFIED_RANDOM", "100", {{1, 50}, {2, 50}}, 100},
      {"RANDOM", "0", {}, 10},
  };
  int run = 0;
  for (const Case& c : cases) {
    VectorPlace out = PlaceIn(dir.path().string(), "gpkg", "points" + std::to_string(run++));
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"in_class_data=" + Path("classes.tif"), "out_points=" + out.path(), std::string("sampling=") + c.sampling,
         std::string("num_random_points=") + c.n});
    ASSERT_EQ(r.exit, 0) << c.sampling << r.out << r.err;
    auto points = ReadPoints(out);
    EXPECT_EQ(points.size(), c.total) << c.sampling;
    std::map<int, int> perClass;
    std::set<std::pair<double, double>> distinct;
    for (const PointRow& p : points) {
      perClass[p.classified]++;
      distinct.insert({p.x, p.y});
      EXPECT_EQ(p.truth, -1);
      EXPECT_EQ(p.classified, CellValueAt(cells, 40, 1000, 2000, 10, p.x, p.y));
      // At the cell's centre.
      EXPECT_DOUBLE_EQ(std::fmod(p.x - 1000, 10), 5.0);
    }
    EXPECT_EQ(distinct.size(), points.size()) << c.sampling;
    if (!c.want.empty()) {
      EXPECT_EQ(perClass, c.want) << c.sampling;
    }
  }
}

// A seeded run gives the same points every time; another seed others.
TEST_F(AccuracyPointsRun, SameSeedSamePoints) {
  WriteClassRaster(Path("classes.tif"), 40, 25, GDT_Byte, TwoClasses(), 1000, 2000, 10, 32616);
  auto pointsWith = [&](const std::string& seed, const std::string& name) {
    VectorPlace out = PlaceIn(dir.path().string(), "shp", name);
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"--env", "randomGenerator=" + seed, "in_class_data=" + Path("classes.tif"), "out_points=" + out.path(),
         "num_random_points=60"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    std::vector<std::pair<double, double>> xy;
    for (const PointRow& p : ReadPoints(out)) xy.emplace_back(p.x, p.y);
    return xy;
  };
  const auto first = pointsWith("7", "a"), again = pointsWith("7", "b"), other = pointsWith("8", "c");
  // 54 of class 1 and the minimum of 10 of class 2.
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

// Negative class cells of a signed raster are sampled like any other
// class; NoData cells never are.
TEST_F(AccuracyPointsRun, NegativeClassesAreSampledAndNoDataIsNot) {
  std::vector<double> cells(400);
  for (int i = 0; i < 400; ++i) cells[i] = i < 150 ? -3 : i < 300 ? 4 : -9999;
  const double nodata = -9999;
  WriteClassRaster(Path("signed.tif"), 20, 20, GDT_Int16, cells, 0, 200, 10, 32616, &nodata);
  VectorPlace out = PlaceIn(dir.path().string(), "gpkg", "signed");
  auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
      {"in_class_data=" + Path("signed.tif"), "out_points=" + out.path(), "num_random_points=40",
       "sampling=EQUALIZED_STRATIFIED_RANDOM", "target_field=ground_truth"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  std::map<int, int> perClass;
  for (const PointRow& p : ReadPoints(out)) {
    perClass[p.truth]++;
    EXPECT_EQ(p.classified, -1);
    EXPECT_EQ(p.truth, CellValueAt(cells, 20, 0, 200, 10, p.x, p.y));
  }
  EXPECT_EQ(perClass, (std::map<int, int>{{-3, 20}, {4, 20}}));
}

// Classes smaller than the stratified minimum of 10 give all their cells;
// the others their share, min(cells, max(10, round(cells * N / all cells))).
TEST_F(AccuracyPointsRun, StratifiedClassesBelowTheMinimumGiveAllTheirCells) {
  std::vector<double> halves(16, 1.0);
  for (int i = 8; i < 16; ++i) halves[i] = 2.0;
  WriteClassRaster(Path("halves.tif"), 4, 4, GDT_Int16, halves, 0, 40, 10, 32616);
  std::vector<double> small(100, 1.0);
  for (int i = 0; i < 5; ++i) small[i] = 2.0;
  WriteClassRaster(Path("small.tif"), 10, 10, GDT_Byte, small, 0, 100, 10, 32616);
  struct Case {
    const char* raster;
    int width;
    const std::vector<double>* cells;
    const char* n;
    std::map<int, int> want;
  };
  const Case cases[] = {{"halves.tif", 4, &halves, "4", {{1, 8}, {2, 8}}},
                        {"small.tif", 10, &small, "50", {{1, 48}, {2, 5}}}};
  for (const Case& c : cases) {
    VectorPlace out = PlaceIn(dir.path().string(), "shp", std::string("pts_") + c.n);
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"in_class_data=" + Path(c.raster), "out_points=" + out.path(), std::string("num_random_points=") + c.n,
         "sampling=STRATIFIED_RANDOM"});
    ASSERT_EQ(r.exit, 0) << c.raster << r.out << r.err;
    std::map<int, int> perClass;
    for (const PointRow& p : ReadPoints(out)) {
      perClass[p.classified]++;
      const double top = c.width * 10.0;
      EXPECT_EQ(p.classified, CellValueAt(*c.cells, c.width, 0, top, 10, p.x, p.y));
    }
    EXPECT_EQ(perClass, c.want) << c.raster;
  }
}

// A cell whose value the attribute table does not list fails the run with
// the reason, under every strategy.
TEST_F(AccuracyPointsRun, AnUnlistedCellValueFailsWithItsValue) {
  std::vector<double> cells(100, 1.0);
  for (int i = 0; i < 50; ++i) cells[i] = 7.0;
  WriteClassRaster(Path("listed.tif"), 10, 10, GDT_Byte, cells, 0, 100, 10, 32616, nullptr, {{1, 1}});
  for (const char* sampling : {"RANDOM", "STRATIFIED_RANDOM"}) {
    VectorPlace out = PlaceIn(dir.path().string(), "gpkg", std::string("unlisted_") + sampling);
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"in_class_data=" + Path("listed.tif"), "out_points=" + out.path(), "num_random_points=100",
         std::string("sampling=") + sampling});
    EXPECT_NE(r.exit, 0) << sampling;
    EXPECT_TRUE(r.Says("not listed in")) << sampling << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out.file)) << sampling;
  }
}

// Bad raster input fails before any output exists.
TEST_F(AccuracyPointsRun, UnsupportedRastersLeaveNoOutput) {
  WriteClassRaster(Path("float.tif"), 4, 4, GDT_Float32, std::vector<double>(16, 1.0), 0, 40, 10, 32616);
  struct Case {
    const char* raster;
    const char* says;
  };
  for (const Case& c : {Case{"float.tif", "1791"}}) {
    VectorPlace out = PlaceIn(dir.path().string(), "gpkg", std::string("out_") + c.raster);
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"in_class_data=" + Path(c.raster), "out_points=" + out.path(), "num_random_points=100"});
    EXPECT_NE(r.exit, 0) << c.raster;
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out.file)) << c.raster;
  }
}

// Two classes of polygons, one with a hole: each class gets its points,
// all inside their own polygon and none in the hole.
class PolygonPointsRun : public ::testing::TestWithParam<const char*> {
 protected:
  gpzu::test::ScratchFolder dir;
};

TEST_P(PolygonPointsRun, PointsLieInTheirPolygonsAndNeverInAHole) {
  VectorPlace polygons = PlaceIn(dir.path().string(), GetParam(), "classes");
  WriteLayer(polygons, wkbPolygon, 32616, {{"Classvalue", OFTInteger}},
             {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0), (20 20, 80 20, 80 80, 20 80, 20 20))", {"20"}},
              {"POLYGON ((200 0, 300 0, 300 50, 200 50, 200 0))", {"10"}}});
  // Areas 6400 (class 20, hole left out) and 5000 (class 10).
  struct Case {
    const char* sampling;
    const char* n;
    std::map<int, int> want;
  };
  const Case cases[] = {{"EQUALIZED_STRATIFIED_RANDOM", "25", {{10, 25}, {20, 25}}},
                        {"STRATIFIED_RANDOM", "100", {{10, 44}, {20, 56}}}};
  int run = 0;
  for (const Case& c : cases) {
    VectorPlace out = PlaceIn(dir.path().string(), GetParam(), "points" + std::to_string(run++));
    auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
        {"in_class_data=" + polygons.path(), "out_points=" + out.path(), std::string("num_random_points=") + c.n,
         std::string("sampling=") + c.sampling});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    std::map<int, int> perClass;
    for (const PointRow& p : ReadPoints(out)) {
      perClass[p.classified]++;
      EXPECT_EQ(p.truth, -1);
      const bool inFirst = p.x >= 0 && p.x <= 100 && p.y >= 0 && p.y <= 100;
      const bool inHole = p.x > 20 && p.x < 80 && p.y > 20 && p.y < 80;
      const bool inSecond = p.x >= 200 && p.x <= 300 && p.y >= 0 && p.y <= 50;
      EXPECT_FALSE(inHole) << p.x << " " << p.y;
      EXPECT_TRUE(p.classified == 20 ? inFirst : inSecond) << p.classified << " " << p.x << " " << p.y;
    }
    EXPECT_EQ(perClass, c.want) << c.sampling;
  }
}

// Polygons of no area cannot hold a point: the run ends, saying so.
TEST_P(PolygonPointsRun, PlacementThatCannotSucceedEndsWithAMessage) {
  VectorPlace polygons = PlaceIn(dir.path().string(), GetParam(), "flat");
  WriteLayer(polygons, wkbPolygon, 32616, {{"Value", OFTInteger}},
             {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", {"1"}}, {"POLYGON ((200 0, 300 0, 250 0, 200 0))", {"2"}}});
  VectorPlace out = PlaceIn(dir.path().string(), GetParam(), "points");
  auto r = gpzu::test::RunTool<GPCreateAccuracyAssessmentPoints>(
      {"in_class_data=" + polygons.path(), "out_points=" + out.path(), "num_random_points=10"});
  EXPECT_NE(r.exit, 0);
  EXPECT_TRUE(r.Says("class 2")) << r.out << r.err;
  EXPECT_TRUE(ReadPoints(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Workspaces, PolygonPointsRun, ::testing::Values("gpkg", "shp"));

// The update fills the target field from the cell under each point (floor
// of its offset: a point just left of the raster is outside) or the polygon
// under it, keeps the other field, and warns about points left without a class.
TEST_F(AccuracyPointsRun, UpdateFillsTheTargetFromRasterOrPolygons) {
  std::vector<double> cells = {5, 6, 7, 8};
  WriteClassRaster(Path("ref.tif"), 2, 2, GDT_Byte, cells, 0, 20, 10, 32616, nullptr, {{5, 50}, {6, 60}, {7, 70}, {8, 2000000000}});
  VectorPlace in = PlaceIn(dir.path().string(), "gpkg", "points");
  WriteLayer(in, wkbPoint, 32616, {{"Classified", OFTInteger}, {"GrndTruth", OFTInteger}},
             {{"POINT (5 15)", {"1", "-1"}}, {"POINT (15 5)", {"2", "-1"}}, {"POINT (-4 15)", {"3", "-1"}},
              {"POINT (12 18)", {"4", "9"}}});
  VectorPlace out = PlaceIn(dir.path().string(), "gpkg", "updated");
  auto r = gpzu::test::RunTool<GPUpdateAccuracyAssessmentPoints>(
      {"in_class_data=" + Path("ref.tif"), "in_points=" + in.path(), "out_points=" + out.path(),
       "target_field=GROUND_TRUTH"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(r.Says("1789")) << r.out << r.err;
  auto points = ReadPoints(out);
  ASSERT_EQ(points.size(), 4u);
  // A class value far beyond the others is hashed, not a table index.
  const int want[4][2] = {{1, 50}, {2, 2000000000}, {3, -1}, {4, 60}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[i].classified, want[i][0]) << i;
    EXPECT_EQ(points[i].truth, want[i][1]) << i;
  }

  VectorPlace polygons = PlaceIn(dir.path().string(), "shp", "zones");
  WriteLayer(polygons, wkbPolygon, 32616, {{"Value", OFTInteger}},
             {{"POLYGON ((0 0, 10 0, 10 20, 0 20, 0 0))", {"3"}}, {"POLYGON ((10 0, 20 0, 20 20, 10 20, 10 0))", {"4"}}});
  VectorPlace out2 = PlaceIn(dir.path().string(), "shp", "classified");
  r = gpzu::test::RunTool<GPUpdateAccuracyAssessmentPoints>(
      {"in_class_data=" + polygons.path(), "in_points=" + in.path(), "out_points=" + out2.path()});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  points = ReadPoints(out2);
  ASSERT_EQ(points.size(), 4u);
  const int want2[4][2] = {{3, -1}, {4, -1}, {-1, -1}, {4, 9}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[i].classified, want2[i][0]) << i;
    EXPECT_EQ(points[i].truth, want2[i][1]) << i;
  }
}

// Points without their class fields, or none at all: a message naming the
// field or the table, and no output.
TEST_F(AccuracyPointsRun, UpdateRefusesBadPointsLeavingNoOutput) {
  WriteClassRaster(Path("ref.tif"), 2, 2, GDT_Byte, {1, 2, 3, 4}, 0, 20, 10, 32616);
  const std::vector<BadPoints> cases = {
      {"noclassified", {{"GrndTruth", OFTInteger}}, {{"POINT (5 5)", {"1"}}}, "Classified"},
      {"none", {{"Classified", OFTInteger}, {"GrndTruth", OFTInteger}}, {}, "holds no accuracy points"},
  };
  for (const BadPoints& c : cases) {
    VectorPlace in = PlaceIn(dir.path().string(), "shp", c.name);
    WriteLayer(in, wkbPoint, 32616, c.fields, c.features);
    VectorPlace out = PlaceIn(dir.path().string(), "shp", std::string(c.name) + "_out");
    auto r = gpzu::test::RunTool<GPUpdateAccuracyAssessmentPoints>(
        {"in_class_data=" + Path("ref.tif"), "in_points=" + in.path(), "out_points=" + out.path()});
    EXPECT_NE(r.exit, 0) << c.name;
    EXPECT_TRUE(r.Says(c.says)) << c.name << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out.file)) << c.name;
  }
}

}  // namespace

namespace {

// A class value the 32-bit fields cannot hold is refused, not cut to fit.
TEST(AccuracyPointsWrite, ValuesBeyondTheFieldRangeAreRefused) {
  quor::ComPtr<IWorkspace> ws;
  ASSERT_EQ(quor::data::MemoryWorkspace(ws.put()), S_OK);
  struct Case {
    double classified;
    HRESULT want;
  };
  int n = 0;
  for (const Case& c : {Case{2147483647.0, S_OK}, Case{3e9, E_BOUNDS}, Case{-2147483649.5, E_BOUNDS}}) {
    quor::ComPtr<IFeatureClass> fc;
    ASSERT_EQ(CreatePointsFeatureClass(ws.get(), L"range" + std::to_wstring(n++), nullptr, fc.put()), S_OK);
    AccuracyPointRecord r;
    r.Classified = c.classified;
    EXPECT_EQ(WritePointRecords({r}, fc.get()), c.want) << c.classified;
  }
}

}  // namespace
