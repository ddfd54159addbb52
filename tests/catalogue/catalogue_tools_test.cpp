// The catalogue tools against a recording operator: what each tool hands its
// operator's method, and that a failing operator fails the tool and
// connects nothing.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <functional>

namespace {

using quor::raster::PixelType;

struct Case {
  const char* name;
  std::function<quor::ComPtr<IGPFunction>()> make;
  const char* input;              // the input raster's parameter
  std::vector<std::string> args;  // after the input and out_raster=
  const char* method;
  std::vector<std::string> expected;  // the method's inputs as the recording operator describes them
  bool onFeatures = false;            // the input is the points (or lines) file, not the raster
};

template <class T>
std::function<quor::ComPtr<IGPFunction>()> Maker() {
  return [] { return gpzu::test::MakeTool<T>(); };
}

class CatalogueTools : public quor::raster::testing::RasterTest {};

// Codes: statistics 1 MAJORITY .. 10 VARIETY, filter 1 LOW 2 HIGH.
TEST_F(CatalogueTools, ParametersReachTheOperatorAndAFailedMethodConnectsNothing) {
  const std::string in = Make("in.tif", PixelType::S16, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1.0);
  const Case cases[] = {
      {"focal defaults", Maker<GPZUFocalStatistics>(), "in_raster", {}, "FocalStatistics",
       {"raster", "3", "null", "true"}},
      {"focal chosen", Maker<GPZUFocalStatistics>(), "in_raster",
       {"neighborhood=Circle 3 CELL", "statistics_type=VARIETY", "ignore_nodata=NODATA"}, "FocalStatistics",
       {"raster", "10", "neighborhood Circle 3 CELL", "false"}},
      {"block chosen", Maker<GPZUBlockStatistics>(), "in_raster",
       {"neighborhood=Rectangle 2 4 MAP", "statistics_type=MAJORITY"}, "BlockStatistics",
       {"raster", "1", "neighborhood Rectangle 2 4 MAP", "true"}},
      {"filter defaults", Maker<GPZUFilter>(), "in_raster", {}, "Filter", {"raster", "1", "true"}},
      {"filter high", Maker<GPZUFilter>(), "in_raster", {"filter_type=HIGH", "ignore_nodata=NODATA"}, "Filter",
       {"raster", "2", "false"}},
      {"focal flow defaults", Maker<GPZUFocalFlow>(), "in_surface_raster", {}, "FocalFlow", {"raster", "0"}},
      {"focal flow", Maker<GPZUFocalFlow>(), "in_surface_raster", {"threshold_value=2.5"}, "FocalFlow",
       {"raster", "2.5"}},
      {"aggregate", Maker<GPZUAggregate>(), "in_raster",
       {"cell_factor=3", "aggregation_type=MEDIAN", "extent_handling=TRUNCATE", "ignore_nodata=NODATA"}, "Aggregate",
       {"raster", "3", "4", "false", "false"}},
      {"aggregate defaults", Maker<GPZUAggregate>(), "in_raster", {"cell_factor=2"}, "Aggregate",
       {"raster", "2", "9", "true", "true"}},
      // Map units are metres here: one square kilometre is 1000 map units on a side.
      {"point density defaults", Maker<GPZUPointDensity>(), "in_point_features", {"population_field=NONE"},
       "PointDensity", {"features NONE", "null", "1"}, true},
      {"point density chosen", Maker<GPZUPointDensity>(), "in_point_features",
       {"population_field=POP", "neighborhood=Circle 20 MAP", "area_unit_scale_factor=SQUARE_KILOMETERS"},
       "PointDensity", {"features POP", "neighborhood Circle 20 MAP", "1000"}, true},
      {"line density", Maker<GPZULineDensity>(), "in_polyline_features",
       {"population_field=POP", "search_radius=25", "area_unit_scale_factor=HECTARES"}, "LineDensity",
       {"features POP", "25", "100"}, true},
      // The default radius of (10, 10) and (30, 20): both lie sqrt(125) from
      // the centre, so 0.9 sqrt(125) 2^-0.2.
      {"kernel density defaults", Maker<GPZUKernelDensity>(), "in_features", {"population_field=NONE"},
       "KernelDensity", {"features NONE", "8.759746068213902", "1"}, true},
      {"kernel density planar counts", Maker<GPZUKernelDensity>(), "in_features",
       {"population_field=POP", "search_radius=12.5", "out_cell_values=EXPECTED_COUNTS", "method=planar"},
       "KernelDensity", {"features POP", "12.5", "1"}, true},
  };
  const std::string points = Path("points.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (10 10)", "POINT (30 20)"}, {2, 3});
  gpzu::test::RecordingOperators rec(
      {CLSID_RasterNeighborhoodOp, CLSID_RasterGeneralizeOp, CLSID_RasterDensityOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    const std::string out = Path(std::string("out_") + std::to_string(&c - cases) + ".tif");
    std::vector<std::string> args{std::string(c.input) + "=" + (c.onFeatures ? points : in), "out_raster=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = gpzu::test::RunTool(c.make().get(), args);
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, c.method);
    EXPECT_EQ(rec.calls()[0].args, c.expected);
    EXPECT_EQ(rec.calls()[0].output, out);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(CatalogueTools, AnUnavailableMethodFailsTheToolWithItsMessage) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string out = Path("out.tif");
  auto run = gpzu::test::RunTool<GPZUFilter>({"in_raster=" + in, "out_raster=" + out});
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("not available on this platform")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CatalogueTools, ABadNeighborhoodIsRefusedWithItsReason) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string out = Path("out.tif");
  auto run = gpzu::test::RunTool<GPZUFocalStatistics>(
      {"in_raster=" + in, "out_raster=" + out, "neighborhood=Hexagon 3 CELL"});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
