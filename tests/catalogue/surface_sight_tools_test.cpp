// The viewshed and observer points tools: what they hand the surface
// operator, and the observer checks that stop a run before it.
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/make_features.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"

#include <functional>

namespace {

using quor::raster::PixelType;

// Empty on purpose: Make, Path and dir_ come from the base fixture.
class SightTools : public quor::raster::testing::RasterTest {};

// Hides the tool type behind one signature, so a single case table can mix both tools.
template <class T>
std::function<gpzu::test::RunResult(const std::vector<std::string>&)> Runner() {
  return [](const std::vector<std::string>& args) { return gpzu::test::RunTool<T>(args); };
}

TEST_F(SightTools, TheVisibilityTypeFollowsTheToolAndTheCurvatureCorrection) {
  // A projected surface (UTM 16N) and a geographic one of the same cells.
  const std::vector<double> cells(16, 5.0);
  const std::string utm = Make("utm.tif", PixelType::F32, 4, 4, cells, -9999.0);
  const std::string geo = Make("geo.tif", PixelType::F32, 4, 4, cells, -9999.0, {-84.4, 0.001, 0, 36.7, 0, -0.001},
                               "EPSG:4326");
  const std::string utmPoints = gpzu::test::MakePointFeatures(dir_, "utm_points", {{115, 185}, {125, 175}}, 32616);
  // The centre of the north-west cell: -84.4 + 0.0005 and 36.7 - 0.0005.
  const std::string geoPoints = gpzu::test::MakePointFeatures(dir_, "geo_points", {{-84.3995, 36.6995}}, 4326);
  // Same coordinates and EPSG code as utm_points, so a refusal can't be blamed on where the points
  // lie.
  const std::string multi = gpzu::test::MakePointFeatures(dir_, "multi", {{115, 185}, {125, 175}}, 32616, true);
  ASSERT_FALSE(utmPoints.empty() || geoPoints.empty() || multi.empty());

  struct Case {
    const char* name;
    std::function<gpzu::test::RunResult(const std::vector<std::string>&)> run;
    const char* observersParam;
    std::string surface, observers;
    std::vector<std::string> args;
    // In order after the two rasters: visibility type, z factor, refractivity. The type is 1 for
    // viewshed and 2 for observer points, and the curvature correction adds 2, so a curved
    // viewshed expects 3 and curved observer points 4.
    std::vector<std::string> expected;  // empty: the operator is never called
    // May be null only where expected is filled, since it is read only for refusals.
    const char* message;                // what the refusal says
  };
  const Case cases[] = {
      {"viewshed defaults", Runner<GPZUViewshedTool>(), "in_observer_features", utm, utmPoints, {},
       {"raster", "raster", "1", "1", "0.13"}, nullptr},
      {"viewshed curved", Runner<GPZUViewshedTool>(), "in_observer_features", utm, utmPoints,
       {"curvature_correction=CURVED_EARTH", "z_factor=2", "refractivity_coefficient=0.2"},
       {"raster", "raster", "3", "2", "0.2"}, nullptr},
      {"observer points", Runner<GPZUObserverPoints>(), "in_observer_point_features", utm, utmPoints, {},
       {"raster", "raster", "2", "1", "0.13"}, nullptr},
      {"observer points curved", Runner<GPZUObserverPoints>(), "in_observer_point_features", utm, utmPoints,
       {"curvature_correction=CURVED_EARTH"}, {"raster", "raster", "4", "1", "0.13"}, nullptr},
      // A geographic surface gets its z factor from the latitude unless one is given.
      {"geographic flat", Runner<GPZUViewshedTool>(), "in_observer_features", geo, geoPoints, {"z_factor=1"},
       {"raster", "raster", "1", "1", "0.13"}, nullptr},
      {"geographic curved", Runner<GPZUViewshedTool>(), "in_observer_features", geo, geoPoints,
       {"curvature_correction=CURVED_EARTH"}, {}, "projected coordinate system"},
      {"multipoint", Runner<GPZUViewshedTool>(), "in_observer_features", utm, multi, {}, {}, "Multipoint"},
  };
  // Outlives the loop and is shared by the cases, hence the Clear before each run; without it,
  // calls of earlier cases would add to the count.
  gpzu::test::RecordingOperators rec({CLSID_RasterSurfaceOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    // The index comes from the address of c, which works only while c is a reference into the
    // array. Separate names keep one case's output from meeting another's existence check.
    const std::string out = Path(std::string("out_") + std::to_string(&c - cases) + ".tif");
    std::vector<std::string> args{"in_raster=" + c.surface, std::string(c.observersParam) + "=" + c.observers,
                                  "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = c.run(args);
    // Holds for recorded calls as well as refusals, so the exit code can't tell them apart; the
    // call list below does.
    EXPECT_NE(run.exit, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    if (c.expected.empty()) {
      EXPECT_TRUE(rec.calls().empty());
      EXPECT_TRUE(run.Says(c.message)) << run.out << run.err;
      continue;
    }
    // Must be an ASSERT, as calls()[0] is read next; a failure ends the whole test, later cases
    // included.
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, "Visibility");
    EXPECT_EQ(rec.calls()[0].args, c.expected);
    EXPECT_EQ(rec.calls()[0].output, out);
  }
}

}  // namespace
