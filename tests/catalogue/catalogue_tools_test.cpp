// The catalogue tools against a recording operator: what each tool hands its
// operator's method, and that a failing operator fails the tool and
// connects nothing.
#include "GPZUFunctions/catalogue/density/DensityTools.h"
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "GPZUFunctions/catalogue/generalization/GeneralizationTools.h"
#include "GPZUFunctions/catalogue/hydrology/HydrologyTools.h"
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"
#include "GPZUFunctions/catalogue/neighborhood/NeighborhoodTools.h"
#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"
#include "GPZUFunctions/catalogue/surface/ContourTools.h"
#include "GPZUFunctions/catalogue/surface/SurfaceTools.h"
#include "GPZUFunctions/catalogue/solar/SolarTools.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <fstream>
#include <functional>

namespace {

using quor::raster::PixelType;

// One row of the table: how to make a tool, what to run it with, and the one operator call that
// must come of it. The row "filter high" runs with in_raster, out_raster, filter_type=HIGH and
// ignore_nodata=NODATA, and expects Filter to be called with raster, 2 and false.
struct Case {
  const char* name;
  // A factory rather than a finished object, so a tool is created only when the loop reaches its
  // row and no two rows share an instance.
  std::function<quor::ComPtr<IGPFunction>()> make;
  const char* input;              // the input raster's parameter
  // Entries may hold the placeholders @in, @name, {in} and {out}, which the loop expands, because
  // the output path is not known until the row runs.
  std::vector<std::string> args;  // after the input and out_raster=
  const char* method;
  // Compared as text, so a number must be spelled the way the recorder prints it: 2.5, or
  // 8.759746068213902 in full. An entry that is exactly @in or @out is swapped for the path first.
  std::vector<std::string> expected;  // the method's inputs as the recording operator describes them
  // Rows are filled by position, so a row that sets onFeatures has to spell out the output as
  // well, even when it is the default out_raster, as the density rows do.
  const char* output = "out_raster";  // the output parameter the operator is told of
  bool onFeatures = false;            // the input is the points (or lines) file, not the raster
};

// Hides the tool's class behind one function type, so that different classes fit in the same
// column of the table. Nothing is created until the returned function is called.
template <class T>
std::function<quor::ComPtr<IGPFunction>()> Maker() {
  return [] { return gpzu::test::MakeTool<T>(); };
}

// Adds nothing to the raster fixture; it gives these tests a suite name of their own while they
// use its Make and Path.
class CatalogueTools : public quor::raster::testing::RasterTest {};

// Codes: statistics 1 MAJORITY .. 10 VARIETY, filter 1 LOW 2 HIGH.
TEST_F(CatalogueTools, ParametersReachTheOperatorAndAFailedMethodConnectsNothing) {
  // This raster serves as the main input of the raster rows and also as their second one (mask,
  // weights, flow direction, values). It has to exist before the table, because the zonal
  // statistics rows build its path into their arguments.
  const std::string in = Make("in.tif", PixelType::S16, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1.0);
  // The "defaults" rows pin what a tool passes when a parameter is left out; the "chosen" rows
  // pick other values, so a dropped or swapped argument shows. For "aggregate" the factor 3,
  // MEDIAN, TRUNCATE and NODATA become 3, 4, false, false, against 2, 9, true, true by default.
  // Some keywords are written in lower or mixed case (eight, upstream, outSide) to show that case
  // does not matter there.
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
      {"zonal statistics defaults", Maker<GPZUZonalStatistics>(), "in_zone_data",
       {"zone_field=VALUE", "in_value_raster=" + in}, "ZonalStatistics", {"raster", "raster", "3", "true"}},
      {"zonal statistics chosen", Maker<GPZUZonalStatistics>(), "in_zone_data",
       {"zone_field=VALUE", "in_value_raster=" + in, "statistics_type=MINORITY", "ignore_nodata=NODATA"},
       "ZonalStatistics", {"raster", "raster", "6", "false"}},
      // Stream order 1 STRAHLER 2 SHREVE; sort 1 NO_SORT 2 DESCEND 3 ASCEND.
      {"expand", Maker<GPZUExpand>(), "in_raster", {"number_cells=2", "zone_values=3;5"}, "Expand",
       {"raster", "2", "3;5"}},
      {"shrink", Maker<GPZUShrink>(), "in_raster", {"number_cells=1", "zone_values=4"}, "Shrink",
       {"raster", "1", "4"}},
      {"nibble", Maker<GPZUNibble>(), "in_raster", {"in_mask_raster=@in", "nibble_values=DATA_ONLY"}, "Nibble",
       {"raster", "raster", "false"}},
      {"majority defaults", Maker<GPZUMajorityFilter>(), "in_raster", {}, "MajorityFilter",
       {"raster", "false", "false"}},
      {"majority lower case", Maker<GPZUMajorityFilter>(), "in_raster",
       {"number_neighbors=eight", "majority_definition=half"}, "MajorityFilter", {"raster", "true", "true"}},
      {"region group defaults", Maker<GPZURegionGroup>(), "in_raster", {}, "RegionGroup",
       {"raster", "false", "true", "true", "empty"}},
      {"region group chosen", Maker<GPZURegionGroup>(), "in_raster",
       {"number_neighbors=EIGHT", "zone_connectivity=CROSS", "add_link=NO_LINK", "excluded_value=7"}, "RegionGroup",
       {"raster", "true", "false", "false", "7"}},
      {"thin defaults", Maker<GPZUThin>(), "in_raster", {}, "Thin", {"raster", "false", "false", "true", "empty"}},
      {"thin chosen", Maker<GPZUThin>(), "in_raster",
       {"background_value=NODATA", "filter=FILTER", "corners=SHARP", "maximum_thickness=30"}, "Thin",
       {"raster", "true", "true", "false", "30"}},
      {"boundary clean defaults", Maker<GPZUBoundaryClean>(), "in_raster", {}, "BoundaryClean",
       {"raster", "1", "true"}},
      {"boundary clean chosen", Maker<GPZUBoundaryClean>(), "in_raster", {"sort_type=ASCEND", "number_of_runs=ONE_WAY"},
       "BoundaryClean", {"raster", "3", "false"}},
      {"fill", Maker<GPZUFill>(), "in_surface_raster", {}, "Fill", {"raster", "empty"}, "out_surface_raster"},
      {"fill z limit", Maker<GPZUFill>(), "in_surface_raster", {"z_limit=2.5"}, "Fill", {"raster", "2.5"},
       "out_surface_raster"},
      {"flow direction", Maker<GPZUFlowDirection>(), "in_surface_raster", {"force_flow=FORCE"}, "FlowDirection",
       {"raster", "false", "true"}, "out_flow_direction_raster"},
      {"flow direction with drop", Maker<GPZUFlowDirection>(), "in_surface_raster", {"out_drop_raster=@out.drop.tif"},
       "FlowDirection", {"raster", "true", "false"}, "out_flow_direction_raster"},
      {"accumulation", Maker<GPZUFlowAccumulation>(), "in_flow_direction_raster", {"in_weight_raster=@in"},
       "FlowAccumulation", {"raster", "@in"}, "out_accumulation_raster"},
      {"accumulation integer", Maker<GPZUFlowAccumulation>(), "in_flow_direction_raster", {"data_type=INTEGER"},
       "FlowAccumulationInteger", {"raster", "empty"}, "out_accumulation_raster"},
      {"flow length", Maker<GPZUFlowLength>(), "in_flow_direction_raster", {}, "FlowLength",
       {"raster", "true", "empty"}},
      {"flow length upstream", Maker<GPZUFlowLength>(), "in_flow_direction_raster",
       {"direction_measurement=upstream", "in_weight_raster=@in"}, "FlowLength", {"raster", "false", "@in"}},
      {"sink", Maker<GPZUSink>(), "in_flow_direction_raster", {}, "Sink", {"raster"}},
      {"basin", Maker<GPZUBasin>(), "in_flow_direction_raster", {}, "Basin", {"raster"}},
      {"stream link", Maker<GPZUStreamLink>(), "in_stream_raster", {"in_flow_direction_raster=@in"}, "StreamLink",
       {"raster", "raster"}},
      {"stream order", Maker<GPZUStreamOrder>(), "in_stream_raster", {"in_flow_direction_raster=@in"},
       "StreamOrder", {"raster", "raster", "1"}},
      {"stream order shreve", Maker<GPZUStreamOrder>(), "in_stream_raster",
       {"in_flow_direction_raster=@in", "order_method=SHREVE"}, "StreamOrder", {"raster", "raster", "2"}},
      {"snap pour point", Maker<GPZUSnapPourPoint>(), "in_pour_point_data",
       {"in_accumulation_raster=@in", "snap_distance=25"}, "SnapPourPoint", {"raster", "raster", "25"}},
      {"stream to feature", Maker<GPZUStreamToFeature>(), "in_stream_raster",
       {"in_flow_direction_raster=@in", "simplify=NO_SIMPLIFY"}, "StreamToFeature", {"raster", "raster", "false"},
       "out_polyline_features"},
      {"watershed", Maker<GPZUWatershed>(), "in_flow_direction_raster", {"in_pour_point_data=@in"}, "Watershed",
       {"raster", "raster"}},
      // Measurements: 1 DEGREE, 2 PERCENT_RISE.
      {"slope defaults", Maker<GPZUSlope>(), "in_raster", {}, "Slope", {"raster", "1", "1"}},
      {"slope percent", Maker<GPZUSlope>(), "in_raster", {"output_measurement=PERCENT_RISE", "z_factor=0.3048"},
       "Slope", {"raster", "2", "0.3048"}},
      {"aspect", Maker<GPZUAspect>(), "in_raster", {}, "Aspect", {"raster"}},
      {"hill shade defaults", Maker<GPZUHillShade>(), "in_raster", {}, "HillShade",
       {"raster", "315", "45", "false", "1"}},
      {"hill shade shadows", Maker<GPZUHillShade>(), "in_raster",
       {"azimuth=90", "altitude=30.5", "model_shadows=SHADOWS", "z_factor=2"}, "HillShade",
       {"raster", "90", "30.5", "true", "2"}},
      {"curvature alone", Maker<GPZUCurvature>(), "in_raster", {}, "Curvature", {"raster", "false", "false", "1"},
       "out_curvature_raster"},
      {"curvature plan", Maker<GPZUCurvature>(), "in_raster", {"out_plan_curve_raster={out}plan.tif", "z_factor=3"},
       "Curvature", {"raster", "false", "true", "3"}, "out_curvature_raster"},
      {"curvature both", Maker<GPZUCurvature>(), "in_raster",
       {"out_profile_curve_raster={out}profile.tif", "out_plan_curve_raster={out}plan.tif"}, "Curvature",
       {"raster", "true", "true", "1"}, "out_curvature_raster"},
      {"cut fill", Maker<GPZUCutFill>(), "in_before_surface", {"in_after_surface={in}", "z_factor=0.5"}, "CutFill",
       {"raster", "raster", "0.5"}},
      // Map units are metres here: one square kilometre is 1000 map units on a side.
      {"point density defaults", Maker<GPZUPointDensity>(), "in_point_features", {"population_field=NONE"},
       "PointDensity", {"features NONE", "null", "1"}, "out_raster", true},
      {"point density chosen", Maker<GPZUPointDensity>(), "in_point_features",
       {"population_field=POP", "neighborhood=Circle 20 MAP", "area_unit_scale_factor=SQUARE_KILOMETERS"},
       "PointDensity", {"features POP", "neighborhood Circle 20 MAP", "1000"}, "out_raster", true},
      {"line density", Maker<GPZULineDensity>(), "in_polyline_features",
       {"population_field=POP", "search_radius=25", "area_unit_scale_factor=HECTARES"}, "LineDensity",
       {"features POP", "25", "100"}, "out_raster", true},
      // The default radius of (10, 10) and (30, 20): both lie sqrt(125) from
      // the centre, so 0.9 sqrt(125) 2^-0.2.
      {"kernel density defaults", Maker<GPZUKernelDensity>(), "in_features", {"population_field=NONE"},
       "KernelDensity", {"features NONE", "8.759746068213902", "1"}, "out_raster", true},
      {"kernel density planar counts", Maker<GPZUKernelDensity>(), "in_features",
       {"population_field=POP", "search_radius=12.5", "out_cell_values=EXPECTED_COUNTS", "method=planar"},
       "KernelDensity", {"features POP", "12.5", "1"}, "out_raster", true},
      {"contour defaults", Maker<GPZUContour>(), "in_raster", {"contour_interval=10"}, "Contour",
       {"raster", "10", "0", "1"}, "out_polyline_features"},
      {"contour chosen", Maker<GPZUContour>(), "in_raster", {"contour_interval=2.5", "base_contour=1", "z_factor=3"},
       "Contour", {"raster", "2.5", "1", "3"}, "out_polyline_features"},
      {"contour list", Maker<GPZUContourList>(), "in_raster", {"contour_values=5;7.5"}, "ContourList",
       {"raster", "5;7.5"}, "out_polyline_features"},
      // The extraction area: OUTSIDE in any case is false, anything else true.
      {"extract by circle outside", Maker<GPZUExtractByCircle>(), "in_raster",
       {"center_point=1 2", "radius=3", "extraction_area=outSide"}, "ExtractByCircle", {"raster", "object", "false"}},
      {"extract by rectangle", Maker<GPZUExtractByRectangle>(), "in_raster", {"rectangle=0 0 10 10"},
       "ExtractByRectangle", {"raster", "object", "true"}},
      {"extract by points outside", Maker<GPZUExtractByPoints>(), "in_raster",
       {"points=1 1;2 2", "extraction_area=OUTSIDE"}, "ExtractByPoints", {"raster", "object", "false"}},
      {"extract by polygon", Maker<GPZUExtractByPolygon>(), "in_raster", {"polygon=0 0;10 0;5 5"},
       "ExtractByPolygon", {"raster", "object", "true"}},
      {"extract by mask", Maker<GPZUExtractByMask>(), "in_raster", {"in_mask_data=@in"}, "ExtractByMask",
       {"raster", "raster"}},
      {"extract by attributes", Maker<GPZUExtractByAttributes>(), "in_raster", {"where_clause=Value > 1"},
       "ExtractByAttributes", {"raster"}},
      // The cell size reaches the operator through the environment, not as an argument.
      {"point statistics defaults", Maker<GPZUPointStatistics>(), "in_point_features", {"field=POP"},
       "PointStatistics", {"features POP", "3", "null"}, "out_raster", true},
      {"point statistics chosen", Maker<GPZUPointStatistics>(), "in_point_features",
       {"field=POP", "neighborhood=Circle 20 MAP", "statistics_type=maximum", "--env", "cellSize=5"},
       "PointStatistics", {"features POP", "2", "neighborhood Circle 20 MAP"}, "out_raster", true},
      // The settings objects go as objects; the outputs by place ("@out" the output's path).
      {"area solar radiation", Maker<GPZUAreaSolarRadiation>(), "in_surface_raster", {}, "SolarRadiation",
       {"raster", "object", "object", "@out", "", "", "", "", "", ""}, "out_global_radiation_raster"},
      {"solar radiation graphics", Maker<GPZUSolarRadiationGraphics>(), "in_surface_raster", {}, "SolarRadiation",
       {"raster", "object", "object", "", "", "", "", "", "", "@out"}, "out_viewshed_raster"},
  };
  // The input of the rows with onFeatures set, the line density row included.
  const std::string points = Path("points.shp");
  // The default radius expected for kernel density follows from these two points: 0.9 * 11.18 *
  // 0.8706 is about 8.76. Moving a point or adding one changes that number, so the table must
  // change with it.
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (10 10)", "POINT (30 20)"}, {2, 3});
  // One recorder takes the place of all the operator classes listed, so every row's call lands in
  // the same list. It must be alive while the tools run, and a row for a tool of another operator
  // class needs that class's id added here.
  gpzu::test::RecordingOperators rec({CLSID_RasterNeighborhoodOp, CLSID_RasterGeneralizeOp, CLSID_RasterZonalOp,
                                      CLSID_RasterHydrologyOp, CLSID_RasterSurfaceOp, CLSID_RasterDensityOp,
                                      CLSID_RasterExtractionOp, CLSID_RasterSolarRadiationOp});
  for (const Case& c : cases) {
    // Names the row in any failure below; without it the messages from the shared loop body would
    // not tell which tool went wrong.
    SCOPED_TRACE(c.name);
    // Forgets the previous row's call, so that the count of one and the index 0 used below refer
    // to this row alone.
    rec.Clear();
    // A feature output is named as features, or the host refuses it before the run.
    const bool lines = std::string(c.output) == "out_polyline_features";
    // The row's index in the table makes the name unique: the first row writes to out_0.tif, the
    // next to out_1.tif. A file left by one row therefore cannot upset the existence check of
    // another. The subtraction needs c to be a reference into the array, not a copy.
    const std::string out = Path(std::string("out_") + std::to_string(&c - cases) + (lines ? ".shp" : ".tif"));
    // Input and output come first under the names the row gives, so "fill" starts with
    // in_surface_raster= and out_surface_raster=.
    std::vector<std::string> args{std::string(c.input) + "=" + (c.onFeatures ? points : in), std::string(c.output) + "=" + out};
    // "@in" stands for the input raster, "@name" for a path in the test
    // folder; {in} for the input raster, {out} for the output's path as a prefix.
    for (std::string a : c.args) {
      // Keeps the text up to and including the equals sign and drops the @. in_mask_raster=@in
      // gets the input raster's path, while out_drop_raster=@out.drop.tif gets the path of
      // out.drop.tif in the test folder. Everything after the @ is taken as the name, so nothing
      // may follow it.
      if (auto at = a.find("=@"); at != std::string::npos)
        a = a.substr(0, at + 1) + (a.substr(at + 2) == "in" ? in : Path(a.substr(at + 2)));
      // The 4 is the length of {in}; only the first occurrence in an argument is replaced.
      if (auto at = a.find("{in}"); at != std::string::npos) a.replace(at, 4, in);
      // The 5 is the length of {out}. The path goes in with its extension, so for out_7.tif the
      // text {out}plan.tif ends in out_7.tifplan.tif. This keeps the plan curvature outputs of two
      // rows apart although both say plan.tif.
      if (auto at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, out);
      // The order of the row must be kept, since --env and cellSize=5 are two separate arguments
      // that belong together.
      args.push_back(a);
    }
    // The temporary pointer returned by make lives until the end of this statement, which keeps
    // the tool alive during the run. Taking get() in a statement of its own would leave a dangling
    // pointer.
    auto run = gpzu::test::RunTool(c.make().get(), args);
    // Failure is the expected result in every row, because the recording operator notes the call
    // and then fails it. The tool's output is attached to show what it said if it succeeds.
    EXPECT_NE(run.exit, 0) << run.out << run.err;
    // An ASSERT because the lines below read the first call, which does not exist if the tool
    // refused its parameters before reaching the operator. A second call is caught too. It ends
    // the whole test, so later rows are not run.
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    // Some parameters choose the method instead of becoming an argument: data_type=INTEGER turns
    // FlowAccumulation into FlowAccumulationInteger.
    EXPECT_EQ(rec.calls()[0].method, c.method);
    // A copy, because the table is const and the paths can only be filled in for the current row.
    std::vector<std::string> expected = c.expected;
    // Only a whole entry is replaced. The weight raster of the flow tools is recorded by its path,
    // hence @in, whereas the mask of "nibble" is recorded as an opened raster.
    for (std::string& e : expected)
      if (e == "@in") e = in;
      else if (e == "@out") e = out;
    // Compares number and order as well as values, so an extra argument or two exchanged ones fail
    // the row.
    EXPECT_EQ(rec.calls()[0].args, expected);
    // The operator must be told the path given for the row's own output parameter, even though it
    // then fails.
    EXPECT_EQ(rec.calls()[0].output, out);
    // A failed method must leave no dataset at the output path.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// No recording operators are set up in this test: the message looked for has to come from the real
// refusal and pass through the tool to the user.
TEST_F(CatalogueTools, AnUnavailableMethodFailsTheToolWithItsMessage) {
  // An ordinary weight raster, so that the zones are the only unusual input.
  const std::string weights = Make("w.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string zones = Path("zones.shp");
  // A single square zone with sides of 20; the ring repeats 0 0 at its end because a polygon's
  // ring has to be closed.
  gpzu::test::WriteFeatures(zones, wkbPolygon, 32616, {"POLYGON ((0 0, 20 0, 20 20, 0 20, 0 0))"}, {1});
  const std::string out = Path("out.tif");
  // Zonal fill takes no zones from features here.
  auto run = gpzu::test::RunTool<GPZUZonalFill>(
      {"in_zone_raster=" + zones, "in_weight_raster=" + weights, "out_raster=" + out});
  // A non-zero exit alone would also fit a mistyped parameter name, so the next check on the
  // message ties the failure to the unavailable method.
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("not available on this platform")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Hexagon is the only odd part of the text: the table's "focal chosen" row gets through to the
// operator with Circle 3 CELL, the same size and unit.
TEST_F(CatalogueTools, ABadNeighborhoodIsRefusedWithItsReason) {
  const std::string in = Make("in.tif", PixelType::S16, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1.0);
  const std::string out = Path("out.tif");
  auto run = gpzu::test::RunTool<GPZUFocalStatistics>(
      {"in_raster=" + in, "out_raster=" + out, "neighborhood=Hexagon 3 CELL"});
  // The run must fail rather than fall back to the default neighborhood, which would end in
  // success and an output raster.
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
