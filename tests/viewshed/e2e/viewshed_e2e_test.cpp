// The geodesic viewshed from the command line to the written rasters, on
// the shared DEMs in a geographic and a projected system, checked against
// facts that do not come from the tool: a line of sight traced along the
// geodesic, the observers' own cells, the outer radius, and runs of single
// observers.
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "tests/viewshed/e2e/e2e_support.h"
#include "tests/support/scoped_tmpdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace vse2e;

struct DemCase {
  const char* file;
  int epsg;
  XY one;                 // an observer near the middle
  std::vector<XY> three;  // a few kilometres apart, buffers overlapping
  double x0, y0, x1, y1;  // where spread observers go
};

const DemCase kGeographic{
    "jacksboro_dem.tif", 4326, {-84.25, 36.6}, {{-84.25, 36.6}, {-84.232, 36.612}, {-84.266, 36.586}},
    -84.38, 36.48, -84.11, 36.70};
const DemCase kProjected{
    "jacksboro_dem_utm16n.tif", 32616, {745000, 4054000}, {{745000, 4054000}, {746600, 4055300}, {743500, 4052600}},
    734000, 4040000, 758000, 4066000};
const DemCase* const kDems[] = {&kGeographic, &kProjected};

// n observers on a regular grid over the DEM, row by row.
std::vector<XY> Spread(const DemCase& d, int n) {
  const int across = 8, down = (n + across - 1) / across;
  std::vector<XY> v;
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across && static_cast<int>(v.size()) < n; ++i)
      v.push_back({d.x0 + (d.x1 - d.x0) * i / (across - 1), d.y0 + (d.y1 - d.y0) * j / std::max(1, down - 1)});
  return v;
}

std::string Name(const DemCase& d) { return d.epsg == 4326 ? "geographic" : "projected"; }

// The cell centres of a DEM inside a radius of any observer.
template <class F>
void ForCellsWithin(const Grid& dem, const GeodesicSight& sight, const std::vector<XY>& observers, double radius,
                    int stride, F&& f) {
  for (int r = 0; r < dem.rows; r += stride)
    for (int c = 0; c < dem.cols; c += stride) {
      if (!dem.valid[dem.Index(c, r)]) continue;
      const XY p{dem.X(c), dem.Y(r)};
      double nearest = 1e300;
      for (const XY& o : observers) nearest = std::min(nearest, Distance(sight, o, p));
      f(p, nearest);
    }
}

// What every FREQUENCY or OBSERVERS output must show: each observer
// point's cell seen, nothing seen farther than the outer radius (plus a
// cell) from the nearest of `reach`, values within [1, most]. Returns the
// number of cells seen.
int CheckSeenCells(const ToolRun& run, const GeodesicSight& sight, const std::vector<XY>& observers,
                   const std::vector<XY>& reach, double radius, double most, const std::string& what) {
  EXPECT_GT(run.out.cols, 0) << what;
  for (const XY& o : observers) EXPECT_TRUE(run.out.Seen(o.first, o.second)) << what << " at " << o.first;
  int seen = 0, beyond = 0, tooMany = 0;
  const double slack = 1.5 * sight.CellMetres();
  for (int r = 0; r < run.out.rows; ++r)
    for (int c = 0; c < run.out.cols; ++c) {
      const size_t i = run.out.Index(c, r);
      if (!run.out.valid[i] || run.out.cells[i] <= 0) continue;
      ++seen;
      if (run.out.cells[i] > most) ++tooMany;
      const XY p{run.out.X(c), run.out.Y(r)};
      double nearest = 1e300;
      for (const XY& o : reach) nearest = std::min(nearest, Distance(sight, o, p));
      if (nearest > radius + slack) ++beyond;
    }
  EXPECT_EQ(beyond, 0) << what;
  EXPECT_EQ(tooMany, 0) << what;
  return seen;
}

// ---------------------------------------------------------------------------

// A single observer under three refraction coefficients, and with a
// smaller outer radius: the cells the tool sees agree with a line of sight
// traced along the geodesic wherever the terrain clears or blocks that
// line by more than the two terrain interpolations can differ; more
// refraction only adds cells; the smaller window gives the answers of the
// larger one. The line runs the whole way, the observer's first cells and
// the target's last one included: there the terrain hides most. A seen
// target counts as clear by a margin when the line clears the terrain
// short of its last cell by it.
TEST(ViewshedEndToEnd, SeenCellsMatchALineOfSightAlongTheGeodesic) {
  for (const DemCase* d : kDems) {
    gpzu::test::ScratchFolder folder;
    const std::string dem = gpzu::test::CopyOfSharedData(d->file);
    const Grid demGrid = ReadGrid(dem);
    const GeodesicSight sight(demGrid);
    const std::string obs = MakeObservers(folder, "one", d->epsg, {d->one});
    const double offset = 10;
    const double height = sight.ObserverHeight(d->one.first, d->one.second, offset);
    std::vector<Grid> byK;
    // The first three differ in refraction only; the last has a window of
    // other edges on the same grid.
    const std::pair<double, double> runs[] = {{0.0, 8000}, {0.13, 8000}, {1.0, 8000}, {0.13, 3000}};
    for (const auto& [k, radius] : runs) {
      const std::string what = Name(*d) + " k=" + std::to_string(k) + " radius " + std::to_string(static_cast<int>(radius));
      const ToolRun run = RunTool(dem, obs, folder / ("k" + std::to_string(byK.size()) + ".tif"),
                                  {"observer_offset=10 Meters", "outer_radius=" + std::to_string(radius) + " Meters",
                                   "refractivity_coefficient=" + std::to_string(k)});
      ASSERT_EQ(run.rc, 0) << what << ": " << run.text;
      CheckSeenCells(run, sight, {d->one}, {d->one}, radius, 1, what);
      // Every third cell inside the radius (away from its edge).
      int sampled = 0, agree = 0, clear = 0, clearAgree = 0;
      const double tolerance = 3.0;  // metres
      ForCellsWithin(demGrid, sight, {d->one}, radius, 3, [&](XY p, double distance) {
        if (distance > radius - 2 * sight.CellMetres()) return;
        // The whole line; and the line short of the target's last cell,
        // which tells by how much a seen target clears the terrain.
        const double clearance = sight.Clearance(d->one, height, p, 0.0, k, 0.0, 0.0);
        const double before = sight.Clearance(d->one, height, p, 0.0, k, 0.0, 1.0);
        if (clearance != clearance || before != before) return;  // too near to judge
        const bool seen = run.out.Seen(p.first, p.second);
        ++sampled;
        agree += seen == (clearance <= 0);
        const bool blocked = clearance > tolerance;
        const bool cleared = before < -tolerance && clearance <= 0;
        if (blocked || cleared) {
          ++clear;
          clearAgree += seen == cleared;
        }
      });
      ASSERT_GT(sampled, 300) << what;
      const double all = static_cast<double>(agree) / sampled, decided = static_cast<double>(clearAgree) / clear;
      std::printf("%s: %d sampled, %.4f agree; %d clear by %.0f m, %.4f agree\n", what.c_str(), sampled, all, clear,
                  tolerance, decided);
      EXPECT_GE(all, 0.95) << what;
      EXPECT_GE(decided, 0.995) << what;
      byK.push_back(run.out);
    }
    // The 3 km window against the 8 km one (same refraction) on the cells
    // both reach: the answers must not depend on the window. The grid
    // index's frame faces the window's centre, so in a projected system its
    // axes turn a little with the window and a few cells on the edge of
    // sight may change (measured 0 of 3619 geographic, 3 of 3084 projected,
    // all within 3.5 m of the edge; one cell off across or down, 150 to
    // 260 differ).
    int within = 0, windowDiffer = 0;
    for (int r = 0; r < demGrid.rows; ++r)
      for (int c = 0; c < demGrid.cols; ++c) {
        const XY p{demGrid.X(c), demGrid.Y(r)};
        if (!demGrid.valid[demGrid.Index(c, r)] || Distance(sight, d->one, p) > 3000 - 2 * sight.CellMetres()) continue;
        ++within;
        windowDiffer += byK[1].Seen(p.first, p.second) != byK[3].Seen(p.first, p.second);
      }
    std::printf("%s: radius 3000 against 8000: %d of %d cells differ\n", Name(*d).c_str(), windowDiffer, within);
    ASSERT_GT(within, 1000) << Name(*d);
    EXPECT_LE(windowDiffer, within / 200) << Name(*d);
    // A raised target gains more than the terrain before it.
    int seen[3] = {0, 0, 0}, lost = 0;
    for (int r = 0; r < byK[0].rows; ++r)
      for (int c = 0; c < byK[0].cols; ++c) {
        const double x = byK[0].X(c), y = byK[0].Y(r);
        for (int i = 0; i < 3; ++i) seen[i] += byK[i].Seen(x, y);
        for (int i = 0; i + 1 < 3; ++i) lost += byK[i].Seen(x, y) && !byK[i + 1].Seen(x, y);
      }
    EXPECT_EQ(lost, 0) << Name(*d);
    EXPECT_GT(seen[2], seen[0]) << Name(*d);
  }
}

// FREQUENCY over points and a polyline: counts within the observers, the
// cell type the count needs, and for three observers each count the
// number of single-observer runs that see the cell.
TEST(ViewshedEndToEnd, FrequencyCountsObserversThatSee) {
  for (const DemCase* d : kDems) {
    gpzu::test::ScratchFolder folder;
    const std::string dem = gpzu::test::CopyOfSharedData(d->file);
    const Grid demGrid = ReadGrid(dem);
    const GeodesicSight sight(demGrid);
    const double radius = 3000;
    const std::vector<std::string> words = {"observer_offset=5 Meters", "outer_radius=3000 Meters"};
    struct Case {
      const char* name;
      std::vector<XY> observers;
      bool line;
      double most;
    } cases[] = {{"one", {d->one}, false, 1},
                 {"three", d->three, false, 3},
                 {"forty", Spread(*d, 40), false, 40},
                 {"line", d->three, true, 3}};
    std::map<std::string, ToolRun> runs;
    for (const Case& k : cases) {
      const std::string what = Name(*d) + " " + k.name;
      const std::string obs = MakeObservers(folder, k.name, d->epsg, k.observers, k.line);
      ToolRun run = RunTool(dem, obs, folder / (std::string(k.name) + ".tif"), words);
      ASSERT_EQ(run.rc, 0) << what << ": " << run.text;
      // The smallest unsigned type above the count, NoData its top.
      EXPECT_EQ(run.out.type, GDT_Byte) << what;
      EXPECT_EQ(run.out.noData, 255) << what;
      std::vector<XY> near = k.observers;
      if (k.line) {
        // The radius reaches from every point of the line.
        near.clear();
        for (size_t i = 0; i + 1 < k.observers.size(); ++i)
          for (int s = 0; s <= 50; ++s) {
            const double t = s / 50.0;
            near.push_back({k.observers[i].first + (k.observers[i + 1].first - k.observers[i].first) * t,
                            k.observers[i].second + (k.observers[i + 1].second - k.observers[i].second) * t});
          }
      }
      const int seen = CheckSeenCells(run, sight, k.observers, near, radius, k.most, what);
      EXPECT_GT(seen, 100) << what;
      runs[k.name] = std::move(run);
    }
    // Three observers, one by one.
    std::vector<Grid> singles;
    for (size_t i = 0; i < d->three.size(); ++i) {
      const std::string n = "single" + std::to_string(i);
      const ToolRun run = RunTool(dem, MakeObservers(folder, n, d->epsg, {d->three[i]}), folder / (n + ".tif"), words);
      ASSERT_EQ(run.rc, 0) << run.text;
      singles.push_back(run.out);
    }
    const Grid& three = runs["three"].out;
    int cells = 0, differ = 0;
    for (int r = 0; r < three.rows; ++r)
      for (int c = 0; c < three.cols; ++c) {
        const double x = three.X(c), y = three.Y(r);
        int expected = 0;
        for (const Grid& s : singles) expected += s.Seen(x, y);
        const double v = three.At(x, y);
        const int got = v == v && v > 0 ? static_cast<int>(v) : 0;
        if (expected || got) ++cells;
        differ += expected != got;
      }
    // A group's grid index has a frame of its own, so a few cells on the
    // edge of sight may differ from the single runs.
    std::printf("%s: three observers against single runs: %d of %d cells differ\n", Name(*d).c_str(), differ, cells);
    EXPECT_LE(differ, cells / 50) << Name(*d);
  }
}

// OBSERVERS: the cell type follows the observer count, each cell holds
// the bits of the single-observer runs that see it, 33 observers refuse.
TEST(ViewshedEndToEnd, ObserverBitsAreTheUnionOfSingleRuns) {
  const DemCase& d = kGeographic;
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData(d.file);
  const Grid demGrid = ReadGrid(dem);
  const GeodesicSight sight(demGrid);
  const std::vector<std::string> words = {"observer_offset=5 Meters", "outer_radius=2500 Meters",
                                          "analysis_type=OBSERVERS"};
  struct Case {
    const char* name;
    std::vector<XY> observers;
    GDALDataType type;
  } cases[] = {{"one", {d.one}, GDT_Byte}, {"three", d.three, GDT_Byte}, {"all", Spread(d, 32), GDT_UInt32}};
  for (const Case& k : cases) {
    const std::string what = k.name;
    const ToolRun run =
        RunTool(dem, MakeObservers(folder, k.name, d.epsg, k.observers), folder / (what + ".tif"), words);
    ASSERT_EQ(run.rc, 0) << what << ": " << run.text;
    EXPECT_EQ(run.out.type, k.type) << what;
    EXPECT_EQ(run.out.noData, 0) << what;
    CheckSeenCells(run, sight, k.observers, k.observers, 2500,
                   std::ldexp(1.0, static_cast<int>(k.observers.size())) - 1, what);
    std::vector<Grid> singles;
    for (size_t i = 0; i < k.observers.size(); ++i) {
      const std::string n = what + std::to_string(i);
      const ToolRun one = RunTool(dem, MakeObservers(folder, n, d.epsg, {k.observers[i]}), folder / (n + ".tif"),
                                  {"observer_offset=5 Meters", "outer_radius=2500 Meters"});
      ASSERT_EQ(one.rc, 0) << one.text;
      singles.push_back(one.out);
    }
    int cells = 0, differ = 0;
    for (int r = 0; r < run.out.rows; ++r)
      for (int c = 0; c < run.out.cols; ++c) {
        const double x = run.out.X(c), y = run.out.Y(r);
        uint64_t expected = 0;
        for (size_t i = 0; i < singles.size(); ++i)
          if (singles[i].Seen(x, y)) expected |= uint64_t{1} << i;
        const double v = run.out.At(x, y);
        const uint64_t got = v == v && v > 0 ? static_cast<uint64_t>(v) : 0;
        if (expected || got) ++cells;
        differ += expected != got;
      }
    std::printf("OBSERVERS %s: %d of %d cells differ from the single runs\n", what.c_str(), differ, cells);
    EXPECT_LE(differ, cells / 50) << what;
  }
  // One observer too many: refused before any output exists.
  const std::string out = folder / "over.tif";
  const ToolRun over = RunTool(dem, MakeObservers(folder, "over", d.epsg, Spread(d, 33)), out, words);
  EXPECT_NE(over.rc, 0);
  EXPECT_NE(over.text.find("ERROR 10459"), std::string::npos) << over.text;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The perimeter method traces fewer sight lines and interpolates the
// rest; it agrees with all sight lines on all but a small share of the
// cells in reach. Its trace samples the step next to the observer, which
// the all-sight-lines trace leaves out, and it judges the cells between
// its lines by the votes of lines up to a cell and a half away, so the two
// part on the edges of sight. On these hills the seen cells lie in small
// patches, nearly all of them next to such an edge: measured, the methods
// differ on 24 to 40 % of the cells either sees, a share that follows how
// ragged the patches are more than the method. Of the cells in reach they
// differ on 3.8 to 7.3 %, hence the bound of 10 %.
TEST(ViewshedEndToEnd, PerimeterSightLinesAgreeWithAllSightLines) {
  for (const DemCase* d : kDems) {
    gpzu::test::ScratchFolder folder;
    const std::string dem = gpzu::test::CopyOfSharedData(d->file);
    const Grid demGrid = ReadGrid(dem);
    const GeodesicSight sight(demGrid);
    struct Case {
      const char* name;
      std::vector<XY> observers;
      const char* type;
    } cases[] = {{"one", {d->one}, "FREQUENCY"}, {"three", d->three, "FREQUENCY"}, {"bits", d->three, "OBSERVERS"}};
    for (const Case& k : cases) {
      const std::string what = Name(*d) + " " + k.name;
      const std::string obs = MakeObservers(folder, k.name, d->epsg, k.observers);
      const std::vector<std::string> words = {"observer_offset=5 Meters", "outer_radius=4000 Meters",
                                              std::string("analysis_type=") + k.type};
      auto with = [&](const char* method) {
        std::vector<std::string> w = words;
        w.push_back(std::string("analysis_method=") + method);
        return RunTool(dem, obs, folder / (std::string(k.name) + method + ".tif"), w);
      };
      const ToolRun all = with("ALL_SIGHTLINES");
      const ToolRun perimeter = with("PERIMETER_SIGHTLINES");
      ASSERT_EQ(all.rc, 0) << what << ": " << all.text;
      ASSERT_EQ(perimeter.rc, 0) << what << ": " << perimeter.text;
      CheckSeenCells(perimeter, sight, k.observers, k.observers, 4000, k.type[0] == 'F' ? 3 : 7, what);
      int cells = 0, differ = 0;
      for (int r = 0; r < all.out.rows; ++r)
        for (int c = 0; c < all.out.cols; ++c) {
          const double x = all.out.X(c), y = all.out.Y(r);
          const double a = all.out.At(x, y), p = perimeter.out.At(x, y);
          const double va = a == a ? a : 0, vp = p == p ? p : 0;
          if (va > 0 || vp > 0) ++cells;
          differ += va != vp;
        }
      int inRadius = 0;
      ForCellsWithin(demGrid, sight, k.observers, 4000, 1, [&](XY, double distance) { inRadius += distance <= 4000; });
      const double share = static_cast<double>(differ) / std::max(1, cells);
      std::printf("%s: perimeter differs on %d of the %d cells either method sees (%.4f), %.4f of the %d in reach\n",
                  what.c_str(), differ, cells, share, static_cast<double>(differ) / std::max(1, inRadius), inRadius);
      ASSERT_GT(inRadius, 1000) << what;
      EXPECT_LE(static_cast<double>(differ) / inRadius, 0.10) << what;
    }
  }
}

// The above-ground-level output: 0 where a cell is seen, positive where
// it is not; and a target raised by that height (and a little more) is
// seen along the geodesic line of sight, one raised by much less is not.
TEST(ViewshedEndToEnd, AboveGroundLevelIsTheHeightThatWouldBeSeen) {
  for (const DemCase* d : kDems) {
    for (const char* method : {"ALL_SIGHTLINES", "PERIMETER_SIGHTLINES"}) {
      const std::string what = Name(*d) + " " + method;
      gpzu::test::ScratchFolder folder;
      const std::string dem = gpzu::test::CopyOfSharedData(d->file);
      const Grid demGrid = ReadGrid(dem);
      const GeodesicSight sight(demGrid);
      const std::string obs = MakeObservers(folder, "one", d->epsg, {d->one});
      const std::string aglPath = folder / "agl.tif";
      const double radius = 4000;
      const ToolRun run = RunTool(dem, obs, folder / "vs.tif",
                                  {"observer_offset=10 Meters", "outer_radius=4000 Meters", "out_agl_raster=" + aglPath,
                                   std::string("analysis_method=") + method});
      ASSERT_EQ(run.rc, 0) << what << ": " << run.text;
      const Grid agl = ReadGrid(aglPath);
      ASSERT_GT(agl.cols, 0) << what;
      EXPECT_EQ(agl.type, GDT_Float32) << what;
      EXPECT_EQ(agl.bands, 1) << what;
      int seenNotZero = 0, hiddenZero = 0, hidden = 0;
      const double observerHeight = sight.ObserverHeight(d->one.first, d->one.second, 10);
      for (int r = 0; r < run.out.rows; ++r)
        for (int c = 0; c < run.out.cols; ++c) {
          const double x = run.out.X(c), y = run.out.Y(r);
          const double h = agl.At(x, y);
          if (run.out.Seen(x, y)) {
            seenNotZero += !(h == 0.0);
          } else if (h == h && Distance(sight, d->one, {x, y}) < radius - 2 * sight.CellMetres() &&
                     demGrid.At(x, y) == demGrid.At(x, y) &&
                     sight.Clearance(d->one, observerHeight, {x, y}, 0.0, 0.13, 0.0, 0.0) > 0.0) {
            // Hidden by the tool and by the line of sight alike.
            ++hidden;
            hiddenZero += !(h > 0.0);
          }
        }
      EXPECT_EQ(seenNotZero, 0) << what;
      EXPECT_GT(hidden, 100) << what;
      EXPECT_LE(hiddenZero, hidden / 100) << what;
      if (std::string(method) != "ALL_SIGHTLINES") continue;
      // Raised targets along the geodesic (k = 0.13, the default). A far
      // target's height magnifies the difference of the two terrain
      // interpolations at its obstruction, hence the relative margin; the
      // terrain next to the observer counts for the hidden check only.
      const double height = sight.ObserverHeight(d->one.first, d->one.second, 10);
      int tried = 0, seenAbove = 0, hiddenBelow = 0;
      ForCellsWithin(demGrid, sight, {d->one}, radius, 3, [&](XY p, double distance) {
        if (distance > radius - 2 * sight.CellMetres()) return;
        const double h = agl.At(p.first, p.second);
        if (!(h > 0.0 && h < 1e30)) return;
        const double above = sight.Clearance(d->one, height, p, h * 1.25 + 5.0, 0.13, 0.0, 0.0);
        const double below = sight.Clearance(d->one, height, p, h * 0.75 - 5.0, 0.13, 0.0, 0.0);
        if (above != above || below != below) return;  // too near to judge
        ++tried;
        seenAbove += above < 0;
        hiddenBelow += below > 0;
      });
      std::printf("%s: %d raised targets, %d seen at 1.25 AGL + 5 m, %d hidden at 0.75 AGL - 5 m\n", what.c_str(),
                  tried, seenAbove, hiddenBelow);
      ASSERT_GT(tried, 200) << what;
      EXPECT_GE(seenAbove, tried * 95 / 100) << what;
      EXPECT_GE(hiddenBelow, tried * 95 / 100) << what;
    }
  }
}

// OBSERVERS with the relationship table: one row per distinct cell value
// and observer whose bit it holds, the observer by its object id.
TEST(ViewshedEndToEnd, RelationshipTableListsTheObserversOfEachRegion) {
  const DemCase& d = kGeographic;
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData(d.file);
  const std::string obs = MakeObservers(folder, "three", d.epsg, d.three);
  const std::string table = folder / "regions.dbf";
  const ToolRun run = RunTool(dem, obs, folder / "bits.tif",
                              {"observer_offset=5 Meters", "outer_radius=3000 Meters", "analysis_type=OBSERVERS",
                               "out_observer_region_relationship_table=" + table});
  ASSERT_EQ(run.rc, 0) << run.text;
  std::set<std::pair<int64_t, int64_t>> expected;
  for (size_t i = 0; i < run.out.cells.size(); ++i) {
    if (!run.out.valid[i] || run.out.cells[i] <= 0) continue;
    const auto v = static_cast<int64_t>(run.out.cells[i]);
    // Shapefile object ids count from 0 in feature order, the rank order.
    for (int64_t b = 0; b < 3; ++b)
      if (v & (int64_t{1} << b)) expected.insert({v, b});
  }
  ASSERT_FALSE(expected.empty());
  std::set<std::pair<int64_t, int64_t>> got;
  size_t rows = 0;
  GDALDatasetH ds = GDALOpenEx(table.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr) << run.text;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const int region = OGR_FD_GetFieldIndex(defn, "Region"), observer = OGR_FD_GetFieldIndex(defn, "Observer");
  ASSERT_GE(region, 0);
  ASSERT_GE(observer, 0);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    got.insert({OGR_F_GetFieldAsInteger64(f, region), OGR_F_GetFieldAsInteger64(f, observer)});
    ++rows;
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rows, expected.size());  // no pair twice
}

}  // namespace

namespace {

// Descriptors of this process open on files in dir.
int DescriptorsInto(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(dir.string() + "/", 0) == 0) ++n;
  }
  return n;
}

// With too little memory for the rows, they go to scratch files: the output
// is the one held in memory gives, and once the run has ended no scratch
// file and no descriptor of one is left. A scratch folder that cannot take
// them fails the run with an error that names it. (The other method finds
// too little room for its sight lines at such a limit.)
TEST(ViewshedEndToEnd, RowsInScratchFilesGiveTheSameOutputAndLeaveNothingBehind) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData(kGeographic.file);
  const std::string obs = MakeObservers(folder, "three", kGeographic.epsg, kGeographic.three);
  const std::filesystem::path scratch = folder.path() / "scratch";
  std::filesystem::create_directory(scratch);
  for (const char* method : {"PERIMETER_SIGHTLINES"}) {
    SCOPED_TRACE(method);
    const std::vector<std::string> words = {"observer_offset=5 Meters", "outer_radius=3000 Meters",
                                            std::string("analysis_method=") + method};
    const ToolRun inMemory = RunTool(dem, obs, folder / (std::string(method) + "_memory.tif"), words);
    ASSERT_EQ(inMemory.rc, 0) << inMemory.text;
    ASSERT_GT(inMemory.out.cols, 0);
    setenv("GPZU_MEMORY_LIMIT_MB", "1", 1);
    const std::unique_ptr<const char, void (*)(const char*)> unlimit("GPZU_MEMORY_LIMIT_MB",
                                                                     [](const char* name) { unsetenv(name); });
    {
      const gpzu::test::ScopedTmpDir tmp(scratch);
      const ToolRun inFiles = RunTool(dem, obs, folder / (std::string(method) + "_files.tif"), words);
      ASSERT_EQ(inFiles.rc, 0) << inFiles.text;
      EXPECT_EQ(inFiles.out.cells, inMemory.out.cells);
      EXPECT_EQ(inFiles.out.valid, inMemory.out.valid);
      // The rows are let go beside the host's next steps; that ends before
      // the next run starts or the module goes.
      GPZUViewshed::AwaitRowRelease();
      EXPECT_EQ(DescriptorsInto(scratch), 0);
      EXPECT_TRUE(std::filesystem::is_empty(scratch));
    }
    const std::filesystem::path missing = folder.path() / "missing";
    const gpzu::test::ScopedTmpDir tmp(missing);
    const ToolRun failed = RunTool(dem, obs, folder / (std::string(method) + "_failed.tif"), words);
    EXPECT_NE(failed.rc, 0);
    EXPECT_NE(failed.text.find("ERROR"), std::string::npos) << failed.text;
    // The error says which folder could not take them.
    EXPECT_NE(failed.text.find(missing.string()), std::string::npos) << failed.text;
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(method) + "_failed.tif")));
    EXPECT_EQ(DescriptorsInto(scratch), 0);
  }
}

// Observers from a shapefile, from a GeoPackage of one layer by its path
// and from one layer of a GeoPackage of two by the file and the layer's
// name: the same cells. A file of two layers without a name is refused
// with a message that says so.
TEST(ViewshedEndToEnd, ObserversFromAGeoPackageOrAShapefileGiveTheSameOutput) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData(kGeographic.file);
  const std::vector<XY> pts = kGeographic.three;
  const std::string shp = MakeObservers(folder, "towers", 4326, pts);
  const std::string one = MakeGeoPackage(folder, "one", 4326, {{"towers", pts}});
  const std::string two = MakeGeoPackage(folder, "two", 4326, {{"elsewhere", {kGeographic.one}}, {"towers", pts}});
  const std::vector<std::string> words = {"observer_offset=5 Meters", "outer_radius=3000 Meters"};
  const ToolRun want = RunTool(dem, shp, folder / "shp.tif", words);
  ASSERT_EQ(want.rc, 0) << want.text;
  ASSERT_GT(want.out.cols, 0);
  for (const std::string& observers : {one, two + "/towers"}) {
    const ToolRun got = RunTool(dem, observers, folder / (std::filesystem::path(observers).stem().string() + ".tif"), words);
    ASSERT_EQ(got.rc, 0) << observers << ": " << got.text;
    EXPECT_EQ(got.out.cells, want.out.cells) << observers;
    EXPECT_EQ(got.out.valid, want.out.valid) << observers;
  }
  const ToolRun unnamed = RunTool(dem, two, folder / "unnamed.tif", words);
  EXPECT_NE(unnamed.rc, 0);
  EXPECT_NE(unnamed.text.find("holds 2 layers"), std::string::npos) << unnamed.text;
  const ToolRun missing = RunTool(dem, two + "/nowhere", folder / "missing.tif", words);
  EXPECT_NE(missing.rc, 0);
  EXPECT_NE(missing.text.find("nowhere"), std::string::npos) << missing.text;
}

}  // namespace

#include "tests/support/run_program.h"

#include <csignal>
#include <thread>

namespace {

// The tool as a user runs it, in processes of its own; each with its own
// scratch folder for its output streams.
gpzu::test::RunningProgram StartViewshed(const gpzu::test::ScratchFolder& folder, const std::string& name,
                                         const std::vector<std::string>& words) {
  const std::filesystem::path scratch = folder.path() / name;
  std::filesystem::create_directory(scratch);
  std::vector<std::string> args = {"run", "Viewshed2"};
  args.insert(args.end(), words.begin(), words.end());
  return gpzu::test::StartProgram(std::filesystem::path(GPZU_BINARY_DIR) / "bin" / "gpzu", args,
                                  {{"QUOR_REGISTRY", folder / "registry.json"}, {"TMPDIR", scratch.string()}},
                                  scratch);
}

// An output appears whole under its name or not at all: a run killed while
// it computes leaves nothing there, and of two runs writing one output at
// once one wins whole and the other fails with a message.
TEST(ViewshedEndToEnd, OutputsAppearWholeUnderTheirNames) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData(kGeographic.file);
  const std::string obs = MakeObservers(folder, "one", 4326, {kGeographic.one});
  const std::filesystem::path outputs = folder.path() / "out";
  std::filesystem::create_directory(outputs);
  const std::string out = (outputs / "vs.tif").string();
  const std::vector<std::string> words = {"in_raster=" + dem, "in_observer_features=" + obs, "out_raster=" + out,
                                          "outer_radius=12000 Meters"};

  // Killed as soon as its output is begun.
  gpzu::test::RunningProgram killed = StartViewshed(folder, "killed", words);
  ASSERT_GT(killed.pid, 0) << killed.startError;
  bool begun = false;
  for (int i = 0; i < 4000 && !begun; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(outputs)) begun |= e.path().filename().string()[0] == '.';
    if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(killed.pid, SIGKILL);
  const gpzu::test::ProgramResult k = gpzu::test::WaitProgram(killed);
  EXPECT_TRUE(begun) << k.err;
  EXPECT_FALSE(std::filesystem::exists(out)) << "exit " << k.exit;
  for (const auto& e : std::filesystem::directory_iterator(outputs)) std::filesystem::remove(e.path());

  // Two at once.
  const std::string alone = (folder.path() / "alone.tif").string();
  const ToolRun reference = RunTool(dem, obs, alone, {"outer_radius=12000 Meters"});
  ASSERT_EQ(reference.rc, 0) << reference.text;
  gpzu::test::RunningProgram first = StartViewshed(folder, "first", words);
  gpzu::test::RunningProgram second = StartViewshed(folder, "second", words);
  const gpzu::test::ProgramResult a = gpzu::test::WaitProgram(first), b = gpzu::test::WaitProgram(second);
  EXPECT_EQ((a.exit == 0) + (b.exit == 0), 1) << a.err << b.err;
  const std::string& loser = a.exit == 0 ? b.err : a.err;
  EXPECT_TRUE(loser.find("another run made it meanwhile") != std::string::npos ||
              loser.find(out) != std::string::npos)
      << loser;
  const Grid got = ReadGrid(out);
  EXPECT_EQ(got.cells, reference.out.cells);
  EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(alone));
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(outputs)) left += e.path().filename().string()[0] == '.';
  EXPECT_EQ(left, 0);
}

}  // namespace
