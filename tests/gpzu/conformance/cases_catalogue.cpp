// The catalogue's tools: interpolation, density, distance, extraction,
// generalization, groundwater, hydrology, multivariate, neighborhood, solar,
// surface and zonal.
//
// Places are map coordinates on the input grid (x 500000 to 501920, y
// 4000000 to 4001440); 500135 4001245 is the centre of the first point.
#include "tests/gpzu/conformance/cases.h"

#include <utility>

namespace gpzu::conformance {

namespace {

using Words = std::vector<std::string>;

// A case built a setting at a time: most cases set only a few.
class Case {
 public:
  // Takes the tool's name because a case means nothing without one; the rest of the ToolCase keeps
  // its defaults until a setter changes it. Being explicit, it stops a bare string from turning
  // into a case by accident in a list.
  explicit Case(std::string tool) { case_.tool = std::move(tool); }
  // Replaces the whole argument list, so a second call on the same case would drop the first one's
  // words; use Join to build a list from parts. The words are mostly name=value, but an
  // environment setting takes two words, "--env" and then "cellSize=60". The {in} and {out} marks
  // are kept as written, since the builder does not look inside the words.
  Case& Args(Words args) {
    case_.args = std::move(args);
    // Returning the object itself is what lets the calls chain on one temporary Case. The
    // reference is good until the end of the full expression, so a chain has to end in a ToolCase
    // there and not be kept as a Case& for later.
    return *this;
  }
  // Lists the results by the same {out} paths that the arguments give. Nothing ties the two lists
  // together, so renaming a result means changing it in Args and here alike.
  Case& Outputs(Words outputs) {
    case_.outputs = std::move(outputs);
    return *this;
  }
  // Takes whole runs, in the order they depend on one another. Unlike Args, which leaves out the
  // tool, the first word of a run is the tool's name and its arguments follow: {"FlowDirection",
  // "in_surface_raster=...", ...}.
  Case& Setup(std::vector<Words> setup) {
    case_.setup = std::move(setup);
    return *this;
  }
  // Maps a bare file name to the text it holds. The arguments then reach it under {in}: the key
  // "topo.txt" is read as {in}/topo.txt. The text may carry {in} marks of its own, as the
  // TopoToRasterByFile case does for its points.
  Case& Files(std::map<std::string, std::string> files) {
    case_.files = std::move(files);
    return *this;
  }
  // Set by cases whose own arguments, outputs or input text name a shapefile or a dbf table. It
  // does not follow from the setup: Dendrogram leaves it off although its kSignatures run reads
  // polys.shp. A raster-only input still needs it when the result is a table, as in
  // ZonalGeometryAsTable.
  Case& Features() {
    case_.features = true;
    return *this;
  }
  // Keeps the case in the list together with the reason it can't be run. It assigns, so a later
  // reason replaces an earlier one, and Fault, which goes through here, does the same; the reasons
  // for the variants are joined instead.
  Case& WhyNot(std::string why) {
    case_.whyNot = std::move(why);
    return *this;
  }
  // A host fault that keeps out the case, or one of its variants on
  // GeoPackages; a second fault of a variant joins the first.
  Case& Fault(const std::string& what) { return WhyNot("fault: " + what); }
  // Hands Add the field to extend, so the GeoPackage reason and the layer reason grow apart from
  // each other and neither touches whyNot, which speaks for the case as a whole.
  Case& GpkgFault(const std::string& what) { return Add(case_.gpkgWhyNot, what); }
  Case& LayerFault(const std::string& what) { return Add(case_.layerWhyNot, what); }
  // Left implicit on purpose of use: the lists below return braces full of Case chains as a vector
  // of ToolCase, and an explicit conversion would not compile there. It hands out a copy, so the
  // result does not depend on the temporary builder, which is gone once the list is built.
  operator ToolCase() const { return case_; }

 private:
  // Joins reasons in one string, with an empty string standing for no reason yet. The first call
  // with "a" gives "fault: a", and a second with "b" gives "fault: a; b", so the prefix appears
  // once at the front.
  Case& Add(std::string& why, const std::string& what) {
    // The brackets around the choice are needed: + binds tighter than ?:, so without them the text
    // would be added to "; " alone and the first reason would be lost.
    why += (why.empty() ? "fault: " : "; ") + what;
    return *this;
  }

  ToolCase case_;
};

// Setup runs several cases share; each writes into {in}.
const Words kFlowDirection = {"FlowDirection", "in_surface_raster={in}/dem.tif",
                              "out_flow_direction_raster={in}/fdir.tif"};
// Reads the fdir.tif that kFlowDirection writes, so that run has to come first, and kStreams in
// turn reads the acc.tif written here. Through the three runs a cell with an accumulation of 19
// meets "Value < 20" and becomes NoData, while one with 20 gets the constant 1. Leaving out a run,
// or swapping two, leaves the next without its input.
const Words kAccumulation = {"FlowAccumulation", "in_flow_direction_raster={in}/fdir.tif",
                             "out_accumulation_raster={in}/acc.tif"};
// Streams: the cells that drain 20 cells or more, NoData elsewhere.
const Words kStreams = {"SetNull", "in_conditional_raster={in}/acc.tif", "in_false_raster_or_constant=1",
                        "out_raster={in}/streams.tif", "where_clause=Value < 20"};
// Two source cells (zones 1 and 7), NoData elsewhere.
const Words kSources = {"ExtractByPoints", "in_raster={in}/zones.tif", "points=500135 4001245;501415 4000285",
                        "out_raster={in}/src.tif"};
// A destination cell for the cost path.
const Words kDestination = {"ExtractByPoints", "in_raster={in}/zones.tif", "points=500615 4000765",
                            "out_raster={in}/dest.tif"};
// Needs kSources first, for src.tif. One run writes the distance and the back link together, so
// the pair that CostPath reads comes from the same sources and the same cost surface; Corridor
// uses the distance alone.
const Words kCostDistance = {"CostDistance", "in_source_data={in}/src.tif", "in_cost_raster={in}/dem2.tif",
                             "out_distance_raster={in}/cdist.tif", "out_backlink_raster={in}/cback.tif"};
// A porosity between 0 and 1 for the groundwater tools.
const Words kPorosity = {"Divide", "in_raster_or_constant1={in}/dem2.tif", "in_raster_or_constant2=1000",
                         "out_raster={in}/porosity.tif"};
// Seepage direction and magnitude for the particle tools.
const Words kVelocity = {"DarcyFlow",
                         "in_head_raster={in}/dem.tif",
                         "in_porosity_raster={in}/porosity.tif",
                         "in_thickness_raster={in}/dem2.tif",
                         "in_transmissivity_raster={in}/dem2.tif",
                         "out_volume_raster={in}/residual.tif",
                         "out_direction_raster={in}/vdir.tif",
                         "out_magnitude_raster={in}/vmag.tif"};
// Trains on the polygons by their Classvalue field and leaves the signatures in {in}, where the
// multivariate cases that start from signatures pick them up. The CreateSignatures case spells out
// its own arguments because there the file is the result and goes to {out}.
const Words kSignatures = {"CreateSignatures", "in_raster_bands={in}/image.tif", "in_sample_data={in}/polys.shp",
                           "out_signature_file={in}/classes.gsg", "sample_field=Classvalue"};

// A short day of sun on a coarse sky, for the solar tools.
const Words kShortDay = {"time_configuration=WithinDay 2025 172 11 13", "sky_size=100", "calculation_directions=8",
                         "hour_interval=1"};

// Puts the words of b after those of a. The first list is taken by value, so the caller's list
// stays as it was and a shared constant such as kShortDay can be used again. Repeated settings are
// not merged: a name in both lists would appear twice. For AreaSolarRadiation three words and the
// four of kShortDay give seven.
Words Join(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Surfaces made from the points of pts.shp. Most cases interpolate the value field, while the two
// topo cases take height as an elevation. The cell size of 60 is coarse for the grid: its full
// extent of 1920 by 1440 would make 32 by 24 cells, which keeps the slower methods short.
std::vector<ToolCase> InterpolationCases() {
  // In TopoToRaster one word holds the path, the field and the kind of input, parted by spaces, so
  // the parts must stay in that order. TopoToRasterByFile says the same through its parameter
  // file, and its cell size is therefore a line of that text and not an argument; change both when
  // the two cases are to stay alike.
  return {
      Case("Idw")
          .Args({"in_point_features={in}/pts.shp", "z_field=value", "out_raster={out}/idw.tif", "cell_size=60",
                 "search_radius=VARIABLE 6"})
          .Outputs({"{out}/idw.tif"})
          .Features(),
      Case("NaturalNeighbor")
          .Args({"in_point_features={in}/pts.shp", "z_field=value", "out_raster={out}/nn.tif", "cell_size=60"})
          .Outputs({"{out}/nn.tif"})
          .Features(),
      Case("Trend")
          .Args({"in_point_features={in}/pts.shp", "z_field=value", "out_raster={out}/trend.tif", "cell_size=60",
                 "out_rms_file={out}/trend_rms.txt"})
          .Outputs({"{out}/trend.tif", "{out}/trend_rms.txt"})
          .Features(),
      Case("Spline")
          .Args({"in_point_features={in}/pts.shp", "z_field=value", "out_raster={out}/spline.tif", "cell_size=60",
                 "number_points=6"})
          .Outputs({"{out}/spline.tif"})
          .Features(),
      Case("Kriging")
          .Args({"in_point_features={in}/pts.shp", "z_field=value", "out_surface_raster={out}/krig.tif",
                 "semiVariogram_props=SPHERICAL", "cell_size=60", "out_variance_prediction_raster={out}/krigvar.tif"})
          .Outputs({"{out}/krig.tif", "{out}/krigvar.tif"})
          .Features(),
      Case("TopoToRaster")
          .Args({"in_topo_features={in}/pts.shp height PointElevation", "out_surface_raster={out}/topo.tif",
                 "cell_size=60", "out_stream_features={out}/topo_streams.shp",
                 "out_residual_feature={out}/topo_residuals.shp"})
          .Outputs({"{out}/topo.tif", "{out}/topo_streams.shp", "{out}/topo_residuals.shp"})
          .Features(),
      Case("TopoToRasterByFile")
          .Args({"in_parameter_file={in}/topo.txt", "out_surface_raster={out}/topo.tif"})
          .Outputs({"{out}/topo.tif"})
          .Files({{"topo.txt",
                   "POINTELEVATION {in}/pts.shp height\nENFORCE ON\nDATATYPE SPOT\nITERATIONS 20\nCELL_SIZE 60\n"
                   "MARGIN 20\n"}})
          .Features(),
  };
}

// The raster cases name no cell size because their grid comes from dem.tif. The two feature cases
// have no input raster to take it from, hence the environment setting. With cells of 60, "Circle 3
// CELL" reaches 180 map units, and the line search radius of 120, given in map units, reaches two
// cells.
std::vector<ToolCase> NeighborhoodCases() {
  // FocalStatistics moves its 3 by 3 window one cell at a time, so neighbouring results share
  // input cells. BlockStatistics sets 4 by 4 blocks side by side, and the 16 cells of a full block
  // get the same maximum. The two cases look alike but cover different ways of walking the grid.
  return {
      Case("FocalStatistics")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/focal.tif", "neighborhood=Rectangle 3 3 CELL",
                 "statistics_type=MEAN"})
          .Outputs({"{out}/focal.tif"}),
      Case("FocalFlow")
          .Args({"in_surface_raster={in}/dem.tif", "out_raster={out}/focalflow.tif"})
          .Outputs({"{out}/focalflow.tif"}),
      Case("Filter")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/filter.tif", "filter_type=HIGH"})
          .Outputs({"{out}/filter.tif"}),
      // The point and line tools read their cell_size but leave it unused:
      // the environment's cell size keeps their grids coarse.
      Case("LineStatistics")
          .Args({"in_polyline_features={in}/lines.shp", "field=value", "out_raster={out}/linestat.tif",
                 "search_radius=120", "statistics_type=LENGTH", "--env", "cellSize=60"})
          .Outputs({"{out}/linestat.tif"})
          .Features(),
      Case("PointStatistics")
          .Args({"in_point_features={in}/pts.shp", "field=value", "out_raster={out}/pointstat.tif",
                 "neighborhood=Circle 3 CELL", "statistics_type=SUM", "--env", "cellSize=60"})
          .Outputs({"{out}/pointstat.tif"})
          .Features(),
      Case("BlockStatistics")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/block.tif", "neighborhood=Rectangle 4 4 CELL",
                 "statistics_type=MAXIMUM"})
          .Outputs({"{out}/block.tif"}),
  };
}

// Tools that read the elevation in dem.tif; CutFill also takes dem2.tif, as the surface after the
// change, and swapping the two would turn cut into fill. The sight tools take pts.shp as the
// observers, and Visibility reads each observer's offset from the height field, so that field must
// stay in the points.
std::vector<ToolCase> SurfaceCases() {
  // The two contour cases ask for different lines. An interval of 20 from the default base of 0
  // can give 200, 220, 240 and 260, while the list asks for 200 and 250, and 250 is not a multiple
  // of 20. Slope is asked for in percent, where 45 degrees is 100, so its figures must not be read
  // as degrees.
  return {
      Case("Aspect").Args({"in_raster={in}/dem.tif", "out_raster={out}/aspect.tif"}).Outputs({"{out}/aspect.tif"}),
      Case("Contour")
          .Args({"in_raster={in}/dem.tif", "out_polyline_features={out}/contour.shp", "contour_interval=20"})
          .Outputs({"{out}/contour.shp"})
          .Features(),
      Case("ContourList")
          .Args({"in_raster={in}/dem.tif", "out_polyline_features={out}/contours.shp", "contour_values=200;250"})
          .Outputs({"{out}/contours.shp"})
          .Features(),
      Case("Curvature")
          .Args({"in_raster={in}/dem.tif", "out_curvature_raster={out}/curv.tif",
                 "out_profile_curve_raster={out}/profile.tif", "out_plan_curve_raster={out}/plan.tif"})
          .Outputs({"{out}/curv.tif", "{out}/profile.tif", "{out}/plan.tif"}),
      Case("CutFill")
          .Args({"in_before_surface={in}/dem.tif", "in_after_surface={in}/dem2.tif", "out_raster={out}/cutfill.tif"})
          .Outputs({"{out}/cutfill.tif"}),
      Case("HillShade")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/hillshade.tif", "model_shadows=SHADOWS"})
          .Outputs({"{out}/hillshade.tif"}),
      Case("ObserverPoints")
          .Args({"in_raster={in}/dem.tif", "in_observer_point_features={in}/pts.shp", "out_raster={out}/obs.tif"})
          .Outputs({"{out}/obs.tif"})
          .Features(),
      Case("Slope")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/slope.tif", "output_measurement=PERCENT_RISE"})
          .Outputs({"{out}/slope.tif"}),
      Case("Viewshed")
          .Args({"in_raster={in}/dem.tif", "in_observer_features={in}/pts.shp", "out_raster={out}/viewshed.tif",
                 "out_agl_raster={out}/agl.tif"})
          .Outputs({"{out}/viewshed.tif", "{out}/agl.tif"})
          .Features(),
      Case("Visibility")
          .Args({"in_raster={in}/dem.tif", "in_observer_features={in}/pts.shp", "out_raster={out}/visibility.tif",
                 "analysis_type=OBSERVERS", "observer_offset=height"})
          .Outputs({"{out}/visibility.tif"})
          .Features(),
  };
}

// Most of these start from a flow direction made in the setup, and the setup lists follow the
// chain: direction, accumulation, streams. kSources depends on none of them and may stand anywhere
// before the tool. The cases for FlowDirection and FlowAccumulation write to {out}, apart from the
// setup's rasters of the same names in {in}.
std::vector<ToolCase> HydrologyCases() {
  // The shared flow direction comes from dem.tif as it is, not from the result of Fill, so hollows
  // in the surface stay in it for Sink to find. Filling it first would change what the other cases
  // here are given as well. StreamOrder uses Shreve's method, which adds at a junction: streams of
  // order 2 and 3 join to make 5, where Strahler's would keep 3.
  return {
      Case("Watershed")
          .Args({"in_flow_direction_raster={in}/fdir.tif", "in_pour_point_data={in}/src.tif",
                 "out_raster={out}/watershed.tif"})
          .Outputs({"{out}/watershed.tif"})
          .Setup({kFlowDirection, kSources}),
      Case("SnapPourPoint")
          .Args({"in_pour_point_data={in}/src.tif", "in_accumulation_raster={in}/acc.tif",
                 "out_raster={out}/snapped.tif", "snap_distance=60"})
          .Outputs({"{out}/snapped.tif"})
          .Setup({kFlowDirection, kAccumulation, kSources}),
      Case("FlowLength")
          .Args({"in_flow_direction_raster={in}/fdir.tif", "out_raster={out}/flowlength.tif",
                 "direction_measurement=UPSTREAM"})
          .Outputs({"{out}/flowlength.tif"})
          .Setup({kFlowDirection}),
      Case("FlowAccumulation")
          .Args({"in_flow_direction_raster={in}/fdir.tif", "out_accumulation_raster={out}/acc.tif",
                 "in_weight_raster={in}/dem2.tif"})
          .Outputs({"{out}/acc.tif"})
          .Setup({kFlowDirection}),
      Case("FlowDirection")
          .Args({"in_surface_raster={in}/dem.tif", "out_flow_direction_raster={out}/fdir.tif",
                 "out_drop_raster={out}/drop.tif"})
          .Outputs({"{out}/fdir.tif", "{out}/drop.tif"}),
      Case("Fill")
          .Args({"in_surface_raster={in}/dem.tif", "out_surface_raster={out}/filled.tif"})
          .Outputs({"{out}/filled.tif"}),
      Case("Basin")
          .Args({"in_flow_direction_raster={in}/fdir.tif", "out_raster={out}/basin.tif"})
          .Outputs({"{out}/basin.tif"})
          .Setup({kFlowDirection}),
      Case("Sink")
          .Args({"in_flow_direction_raster={in}/fdir.tif", "out_raster={out}/sink.tif"})
          .Outputs({"{out}/sink.tif"})
          .Setup({kFlowDirection}),
      Case("StreamLink")
          .Args({"in_stream_raster={in}/streams.tif", "in_flow_direction_raster={in}/fdir.tif",
                 "out_raster={out}/links.tif"})
          .Outputs({"{out}/links.tif"})
          .Setup({kFlowDirection, kAccumulation, kStreams}),
      Case("StreamOrder")
          .Args({"in_stream_raster={in}/streams.tif", "in_flow_direction_raster={in}/fdir.tif",
                 "out_raster={out}/order.tif", "order_method=SHREVE"})
          .Outputs({"{out}/order.tif"})
          .Setup({kFlowDirection, kAccumulation, kStreams}),
      Case("StreamToFeature")
          .Args({"in_stream_raster={in}/streams.tif", "in_flow_direction_raster={in}/fdir.tif",
                 "out_polyline_features={out}/streams.shp"})
          .Outputs({"{out}/streams.shp"})
          .Setup({kFlowDirection, kAccumulation, kStreams})
          .Features(),
  };
}

// The population field sets the weight: PointDensity and LineDensity use value, while
// KernelDensity takes NONE, which counts a point once. The reaches are given in different units:
// "Circle 3 CELL" at a cell size of 60 is 180 map units, and the search radius of 300 is in map
// units already.
std::vector<ToolCase> DensityCases() {
  return {
      Case("PointDensity")
          .Args({"in_point_features={in}/pts.shp", "population_field=value", "out_raster={out}/pointdensity.tif",
                 "cell_size=60", "neighborhood=Circle 3 CELL"})
          .Outputs({"{out}/pointdensity.tif"})
          .Features(),
      Case("KernelDensity")
          .Args({"in_features={in}/pts.shp", "population_field=NONE", "out_raster={out}/kernel.tif", "cell_size=60",
                 "search_radius=300"})
          .Outputs({"{out}/kernel.tif"})
          .Features(),
      Case("LineDensity")
          .Args({"in_polyline_features={in}/lines.shp", "population_field=value", "out_raster={out}/linedensity.tif",
                 "cell_size=60", "search_radius=300"})
          .Outputs({"{out}/linedensity.tif"})
          .Features(),
  };
}

// Most of these work on zones.tif, whose cells are class numbers and not measurements; Aggregate
// averages dem.tif instead, 4 by 4 or 16 cells into one. Thin runs on the stream raster, and its
// NODATA background matches kStreams, which leaves NoData where there is no stream.
std::vector<ToolCase> GeneralizationCases() {
  // Nibble refills the cells where its mask is NoData from the nearest cell where it is not. The
  // mask from kSources has data in two cells, in zones 1 and 7, so those two values spread over
  // the rest. Shrink and Expand take the same zones, 1 and 6, and the same two cells, so they show
  // opposite moves on the same input.
  return {
      Case("Aggregate")
          .Args({"in_raster={in}/dem.tif", "out_raster={out}/aggregate.tif", "cell_factor=4", "aggregation_type=MEAN"})
          .Outputs({"{out}/aggregate.tif"}),
      Case("BoundaryClean")
          .Args({"in_raster={in}/zones.tif", "out_raster={out}/clean.tif", "sort_type=DESCEND"})
          .Outputs({"{out}/clean.tif"}),
      Case("Thin")
          .Args({"in_raster={in}/streams.tif", "out_raster={out}/thin.tif", "background_value=NODATA"})
          .Outputs({"{out}/thin.tif"})
          .Setup({kFlowDirection, kAccumulation, kStreams}),
      Case("RegionGroup")
          .Args({"in_raster={in}/zones.tif", "out_raster={out}/regions.tif", "number_neighbors=EIGHT"})
          .Outputs({"{out}/regions.tif"}),
      Case("MajorityFilter")
          .Args({"in_raster={in}/zones.tif", "out_raster={out}/majority.tif", "number_neighbors=EIGHT"})
          .Outputs({"{out}/majority.tif"}),
      Case("Nibble")
          .Args({"in_raster={in}/zones.tif", "in_mask_raster={in}/src.tif", "out_raster={out}/nibble.tif"})
          .Outputs({"{out}/nibble.tif"})
          .Setup({kSources}),
      Case("Shrink")
          .Args({"in_raster={in}/zones.tif", "out_raster={out}/shrink.tif", "number_cells=2", "zone_values=1;6"})
          .Outputs({"{out}/shrink.tif"}),
      Case("Expand")
          .Args({"in_raster={in}/zones.tif", "out_raster={out}/expand.tif", "number_cells=2", "zone_values=1;6"})
          .Outputs({"{out}/expand.tif"}),
  };
}

std::vector<ToolCase> DistanceCases() {
  // Corridor adds two cost distances, so a cell at cost 300 from one side and 500 from the other
  // gets 800. The second distance is made by a run written out in its setup, which must come after
  // kDestination because it starts from dest.tif. CostPath goes the other way, from the
  // destination back along the links to a source.
  return {
      Case("Corridor")
          .Args({"in_distance_raster1={in}/cdist.tif", "in_distance_raster2={in}/cdist2.tif",
                 "out_raster={out}/corridor.tif"})
          .Outputs({"{out}/corridor.tif"})
          .Setup({kSources,
                  kDestination,
                  kCostDistance,
                  {"CostDistance", "in_source_data={in}/dest.tif", "in_cost_raster={in}/dem2.tif",
                   "out_distance_raster={in}/cdist2.tif"}}),
      Case("CostPath")
          .Args({"in_destination_data={in}/dest.tif", "in_cost_distance_raster={in}/cdist.tif",
                 "in_cost_backlink_raster={in}/cback.tif", "out_raster={out}/costpath.tif"})
          .Outputs({"{out}/costpath.tif"})
          .Setup({kSources, kDestination, kCostDistance}),
      Case("CostBackLink")
          .Args({"in_source_data={in}/src.tif", "in_cost_raster={in}/dem2.tif", "out_backlink_raster={out}/back.tif",
                 "out_distance_raster={out}/dist.tif"})
          .Outputs({"{out}/back.tif", "{out}/dist.tif"})
          .Setup({kSources}),
      Case("CostAllocation")
          .Args(
              {"in_source_data={in}/src.tif", "in_cost_raster={in}/dem2.tif", "out_allocation_raster={out}/alloc.tif"})
          .Outputs({"{out}/alloc.tif"})
          .Setup({kSources}),
      Case("CostDistance")
          .Args({"in_source_data={in}/src.tif", "in_cost_raster={in}/dem2.tif", "out_distance_raster={out}/dist.tif",
                 "maximum_distance=50000"})
          .Outputs({"{out}/dist.tif"})
          .Setup({kSources}),
      Case("EucAllocation")
          .Args({"in_source_data={in}/src.tif", "out_allocation_raster={out}/alloc.tif",
                 "out_distance_raster={out}/dist.tif"})
          .Outputs({"{out}/alloc.tif", "{out}/dist.tif"})
          .Setup({kSources}),
      Case("EucDistance")
          .Args({"in_source_data={in}/src.tif", "out_distance_raster={out}/dist.tif",
                 "out_direction_raster={out}/dir.tif"})
          .Outputs({"{out}/dist.tif", "{out}/dir.tif"})
          .Setup({kSources}),
      Case("EucDirection")
          .Args({"in_source_data={in}/src.tif", "out_direction_raster={out}/dir.tif", "maximum_distance=900"})
          .Outputs({"{out}/dir.tif"})
          .Setup({kSources}),
      Case("PathBackLink")
          .Args({"in_source_data={in}/src.tif", "out_backlink_raster={out}/back.tif", "in_cost_raster={in}/dem2.tif",
                 "in_surface_raster={in}/dem.tif"})
          .Outputs({"{out}/back.tif"})
          .Setup({kSources}),
      Case("PathAllocation")
          .Args({"in_source_data={in}/src.tif", "out_allocation_raster={out}/alloc.tif", "in_cost_raster={in}/dem2.tif",
                 "in_surface_raster={in}/dem.tif"})
          .Outputs({"{out}/alloc.tif"})
          .Setup({kSources}),
      Case("PathDistance")
          .Args({"in_source_data={in}/src.tif", "out_distance_raster={out}/dist.tif", "in_cost_raster={in}/dem2.tif",
                 "in_surface_raster={in}/dem.tif", "vertical_factor=LINEAR 1 -90 90 0.011"})
          .Outputs({"{out}/dist.tif"})
          .Setup({kSources}),
      Case("CostConnectivity")
          .Args({"in_regions={in}/src.tif", "in_cost_raster={in}/dem2.tif", "out_feature_class={out}/links.shp",
                 "out_neighbor_paths={out}/neighbours.shp"})
          .Outputs({"{out}/links.shp", "{out}/neighbours.shp"})
          .Setup({kSources})
          .Features(),
  };
}

// Coordinates are x and y with a space between, and points are parted by semicolons. The shapes
// lie well inside the grid: the circle's centre, 500960 4000720, is the middle of the extent, and
// its radius of 300 stays clear of the edges, so OUTSIDE leaves cells on all sides. The polygon is
// a triangle given by three corners, without repeating the first.
std::vector<ToolCase> ExtractionCases() {
  // ExtractByAttributes has a strict bound: 221 is kept and 220 becomes NoData.
  // ExtractValuesToPoints writes a new file, values.shp, and leaves its input alone, which sets it
  // apart from ExtractMultiValuesToPoints, the one case in the catalogue with a WhyNot and without
  // Outputs.
  return {
      Case("ExtractByAttributes")
          .Args({"in_raster={in}/dem.tif", "where_clause=Value > 220", "out_raster={out}/attr.tif"})
          .Outputs({"{out}/attr.tif"}),
      Case("ExtractByRectangle")
          .Args({"in_raster={in}/dem.tif", "rectangle=500300 4000300 500900 4000900", "out_raster={out}/rect.tif"})
          .Outputs({"{out}/rect.tif"}),
      Case("ExtractByCircle")
          .Args({"in_raster={in}/dem.tif", "center_point=500960 4000720", "radius=300", "out_raster={out}/circle.tif",
                 "extraction_area=OUTSIDE"})
          .Outputs({"{out}/circle.tif"}),
      Case("ExtractByPolygon")
          .Args({"in_raster={in}/dem.tif", "polygon=500300 4000300;500900 4000300;500600 4000900",
                 "out_raster={out}/polygon.tif"})
          .Outputs({"{out}/polygon.tif"}),
      Case("ExtractByPoints")
          .Args({"in_raster={in}/dem.tif", "points=500135 4001245;500615 4000765", "out_raster={out}/points.tif"})
          .Outputs({"{out}/points.tif"}),
      Case("ExtractByMask")
          .Args({"in_raster={in}/dem.tif", "in_mask_data={in}/polys.shp", "out_raster={out}/mask.tif"})
          .Outputs({"{out}/mask.tif"})
          .Features(),
      Case("ExtractValuesToPoints")
          .Args({"in_point_features={in}/pts.shp", "in_raster={in}/dem.tif", "out_point_features={out}/values.shp",
                 "interpolate_values=INTERPOLATE"})
          .Outputs({"{out}/values.shp"})
          .Features(),
      Case("ExtractMultiValuesToPoints")
          .Args({"in_point_features={in}/pts.shp", "in_rasters={in}/dem.tif;{in}/dem2.tif second"})
          .Features()
          .WhyNot(
              "adds its fields to the input points themselves (its output is derived from them): the inputs change, "
              "and a second run adds the fields again, under names of their own, rather than refusing"),
      Case("Sample")
          .Args(
              {"in_rasters={in}/dem.tif;{in}/dem2.tif", "in_location_data={in}/pts.shp", "out_table={out}/sample.dbf"})
          .Outputs({"{out}/sample.dbf"})
          .Features(),
  };
}

// The zone field depends on the kind of input: polygons use their zone field, a zone raster uses
// Value. ZonalFill takes a raster of zones and no field. Using the wrong one of the two names
// would ask the tool for a field that belongs to the other input.
std::vector<ToolCase> ZonalCases() {
  // TabulateArea crosses the polygons' zones with the classes of zones.tif, so that raster is the
  // class data there and not the zones; ZonalHistogram uses it as the values in the same way. The
  // RANGE asked of ZonalStatistics is the highest less the lowest value: a zone from 210 to 260
  // gives 50.
  return {
      Case("ZonalStatisticsAsTable")
          .Args({"in_zone_data={in}/polys.shp", "zone_field=zone", "in_value_raster={in}/dem.tif",
                 "out_table={out}/zonalstats.dbf"})
          .Outputs({"{out}/zonalstats.dbf"})
          .Features(),
      Case("ZonalGeometry")
          .Args({"in_zone_data={in}/zones.tif", "zone_field=Value", "out_raster={out}/zonegeom.tif",
                 "geometry_type=PERIMETER"})
          .Outputs({"{out}/zonegeom.tif"}),
      Case("ZonalGeometryAsTable")
          .Args({"in_zone_data={in}/zones.tif", "zone_field=Value", "out_table={out}/zonegeom.dbf"})
          .Outputs({"{out}/zonegeom.dbf"})
          .Features(),
      Case("TabulateArea")
          .Args({"in_zone_data={in}/polys.shp", "zone_field=zone", "in_class_data={in}/zones.tif", "class_field=Value",
                 "out_table={out}/tabulate.dbf"})
          .Outputs({"{out}/tabulate.dbf"})
          .Features(),
      Case("ZonalFill")
          .Args({"in_zone_raster={in}/zones.tif", "in_weight_raster={in}/dem.tif", "out_raster={out}/zonalfill.tif"})
          .Outputs({"{out}/zonalfill.tif"}),
      Case("ZonalStatistics")
          .Args({"in_zone_data={in}/zones.tif", "zone_field=Value", "in_value_raster={in}/dem.tif",
                 "out_raster={out}/zonal.tif", "statistics_type=RANGE"})
          .Outputs({"{out}/zonal.tif"}),
      Case("ZonalHistogram")
          .Args({"in_zone_data={in}/polys.shp", "zone_field=zone", "in_value_raster={in}/zones.tif",
                 "out_table={out}/histogram.dbf"})
          .Outputs({"{out}/histogram.dbf"})
          .Features(),
  };
}

// The cases that read classes.gsg need kSignatures first, and all of them work on image.tif or on
// signatures made from it. IsoCluster finds its four classes from the image itself and so needs
// neither the polygons nor the setup.
std::vector<ToolCase> MultivariateCases() {
  // The remap text of EditSignatures names classes by number, so a change to the Classvalue
  // numbers in the polygons has to be followed there. In MLClassify a reject fraction above 0 lets
  // the least likely cells come out as NoData; the confidence raster is a second result of the
  // same run.
  return {
      Case("BandCollectionStats")
          .Args({"in_raster_bands={in}/image.tif", "out_stat_file={out}/bands.txt", "compute_matrices=DETAILED"})
          .Outputs({"{out}/bands.txt"}),
      Case("ClassProbability")
          .Args({"in_raster_bands={in}/image.tif", "in_signature_file={in}/classes.gsg",
                 "out_multiband_raster={out}/probability.tif"})
          .Outputs({"{out}/probability.tif"})
          .Setup({kSignatures}),
      Case("CreateSignatures")
          .Args({"in_raster_bands={in}/image.tif", "in_sample_data={in}/polys.shp",
                 "out_signature_file={out}/classes.gsg", "sample_field=Classvalue"})
          .Outputs({"{out}/classes.gsg"})
          .Features(),
      Case("Dendrogram")
          .Args({"in_signature_file={in}/classes.gsg", "out_dendrogram_file={out}/dendrogram.txt"})
          .Outputs({"{out}/dendrogram.txt"})
          .Setup({kSignatures}),
      Case("EditSignatures")
          .Args({"in_raster_bands={in}/image.tif", "in_signature_file={in}/classes.gsg",
                 "in_signature_remap_file={in}/merge.rmp", "out_signature_file={out}/edited.gsg"})
          .Outputs({"{out}/edited.gsg"})
          .Setup({kSignatures})
          .Files({{"merge.rmp", "1 : 2\n4 NODATA\n"}}),
      Case("IsoCluster")
          .Args({"in_raster_bands={in}/image.tif", "out_signature_file={out}/iso.gsg", "number_classes=4",
                 "sample_interval=2"})
          .Outputs({"{out}/iso.gsg"}),
      Case("MLClassify")
          .Args({"in_raster_bands={in}/image.tif", "in_signature_file={in}/classes.gsg",
                 "out_classified_raster={out}/classified.tif", "reject_fraction=0.01",
                 "out_confidence_raster={out}/confidence.tif"})
          .Outputs({"{out}/classified.tif", "{out}/confidence.tif"})
          .Setup({kSignatures}),
      Case("PrincipalComponents")
          .Args({"in_raster_bands={in}/image.tif", "out_multiband_raster={out}/pca.tif", "number_components=2",
                 "out_data_file={out}/pca.txt"})
          .Outputs({"{out}/pca.tif", "{out}/pca.txt"}),
  };
}

std::vector<ToolCase> GroundwaterCases() {
  // PorousPuff starts from a track, so its setup ends with a ParticleTrack run that writes the
  // text file into {in}. That run repeats the source point and the tracking time of the case
  // before it; the time limit matters as much there, since the head is the same.
  return {
      Case("DarcyFlow")
          .Args({"in_head_raster={in}/dem.tif", "in_porosity_raster={in}/porosity.tif",
                 "in_thickness_raster={in}/dem2.tif", "in_transmissivity_raster={in}/dem2.tif",
                 "out_volume_raster={out}/residual.tif", "out_direction_raster={out}/dir.tif",
                 "out_magnitude_raster={out}/mag.tif"})
          .Outputs({"{out}/residual.tif", "{out}/dir.tif", "{out}/mag.tif"})
          .Setup({kPorosity}),
      Case("DarcyVelocity")
          .Args({"in_head_raster={in}/dem.tif", "in_porosity_raster={in}/porosity.tif",
                 "in_thickness_raster={in}/dem2.tif", "in_transmissivity_raster={in}/dem2.tif",
                 "out_direction_raster={out}/dir.tif", "out_magnitude_raster={out}/mag.tif"})
          .Outputs({"{out}/dir.tif", "{out}/mag.tif"})
          .Setup({kPorosity}),
      // Without a time limit the particle circles a hollow of the head for
      // the whole million steps.
      Case("ParticleTrack")
          .Args({"in_direction_raster={in}/vdir.tif", "in_magnitude_raster={in}/vmag.tif",
                 "source_point=500615 4000765", "out_track_file={out}/track.txt", "tracking_time=500",
                 "out_track_polyline_features={out}/track.shp"})
          .Outputs({"{out}/track.txt", "{out}/track.shp"})
          .Setup({kPorosity, kVelocity})
          .Features(),
      Case("PorousPuff")
          .Args({"in_track_file={in}/track.txt", "in_porosity_raster={in}/porosity.tif",
                 "in_thickness_raster={in}/dem2.tif", "out_raster={out}/puff.tif", "mass=100"})
          .Outputs({"{out}/puff.tif"})
          .Setup({kPorosity,
                  kVelocity,
                  {"ParticleTrack", "in_direction_raster={in}/vdir.tif", "in_magnitude_raster={in}/vmag.tif",
                   "source_point=500615 4000765", "out_track_file={in}/track.txt", "tracking_time=500"}}),
  };
}

// The first two cases share the settings of kShortDay through Join, so their sun and sky stay
// alike. From 11 to 13 at an interval of one hour there are two steps, and with a small sky and 8
// directions the runs stay short.
std::vector<ToolCase> SolarCases() {
  // SolarRadiationGraphics writes out three of the kShortDay settings by hand and leaves out
  // hour_interval. A change to the time, the sky size or the directions in kShortDay therefore has
  // to be made there too if the cases are to stay in step.
  return {
      Case("AreaSolarRadiation")
          .Args(Join({"in_surface_raster={in}/dem.tif", "out_global_radiation_raster={out}/global.tif",
                      "out_direct_duration_raster={out}/duration.tif"},
                     kShortDay))
          .Outputs({"{out}/global.tif", "{out}/duration.tif"}),
      Case("PointsSolarRadiation")
          .Args(Join({"in_surface_raster={in}/dem.tif", "in_points_feature_or_table={in}/pts.shp",
                      "out_global_radiation_features={out}/global.shp"},
                     kShortDay))
          .Outputs({"{out}/global.shp"})
          .Features(),
      Case("SolarRadiationGraphics")
          .Args({"in_surface_raster={in}/dem.tif", "out_viewshed_raster={out}/sky.tif",
                 "in_points_feature_or_table={in}/pts.shp", "sky_size=100", "calculation_directions=8",
                 "out_sunmap_raster={out}/sunmap.tif", "time_configuration=WithinDay 2025 172 11 13"})
          .Outputs({"{out}/sky.tif", "{out}/sunmap.tif"})
          .Features(),
  };
}

}  // namespace

// Gathers the families in the order listed, with the cases of a family in their own order. A new
// family function has no effect until its name is added to the list in the loop.
std::vector<ToolCase> CatalogueCases() {
  std::vector<ToolCase> cases;
  // The functions share one type, no parameters and a vector of cases back, and that is what lets
  // the compiler work out the type of the list; a family with a parameter would not compile here.
  for (auto family :
       {InterpolationCases, NeighborhoodCases, SurfaceCases, HydrologyCases, DensityCases, GeneralizationCases,
        DistanceCases, ExtractionCases, ZonalCases, MultivariateCases, GroundwaterCases, SolarCases}) {
    // The result needs a name because both ends of the range below must come from the same vector;
    // calling family() twice would give iterators into two different ones.
    std::vector<ToolCase> some = family();
    cases.insert(cases.end(), some.begin(), some.end());
  }
  return cases;
}

}  // namespace gpzu::conformance
