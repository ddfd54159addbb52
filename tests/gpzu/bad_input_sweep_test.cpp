// Every tool `gpzu list` can create, run through the gpzu program with one
// bad file at a time: a missing, empty, text or folder input, one that
// cannot be read, an output in a folder that cannot take it, an output that
// names an input and an output that exists. Each run fails (exit 1 or 2)
// with a message naming the file, leaves every old file as it was and adds
// nothing, beside the data or in the temporary folder.
#include "platform/host/data/drivers.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// GPZU_BINARY_DIR has to be defined by the build as the folder that holds bin/gpzu; without it
// this line does not compile.
const fs::path kGpzu = fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu";

// The arguments of a run that succeeds. {IN} is the input the cases spoil
// (a raster unless the tool reads none), {B} a second raster, {OUT} the
// output, {REMAP} an ASCII remap file, {PTS} a point shapefile on the
// rasters, {CLS} a 16-bit class raster, {APTS} accuracy points with their
// class fields.
struct ToolCase {
  std::string tool;
  // Each string is one word of the command line, spaces included, so a clause such as "Value > 2"
  // needs no quoting of its own. Placeholders may stand anywhere in a word and more than once.
  std::vector<std::string> args;
  // File name of the output inside the data folder. Rows that write shapefiles, tables, signatures
  // or text give their own name, since the default fits only a raster.
  std::string outName = "out.tif";
};

// Builds the whole table afresh on each call, families with equal parameters first and single
// tools after. A row must succeed as it stands on the files Prepare writes, because the valid case
// runs it and expects exit 0. Which placeholders a row uses also decides which bad cases apply to
// it.
std::vector<ToolCase> ToolCases() {
  std::vector<ToolCase> t;
  for (const char* unary : {"Abs", "ACos", "ACosH", "ASin", "ASinH", "ATan", "ATanH", "BooleanNot", "Cos", "CosH", "Exp",
                            "Exp10", "Exp2", "Float", "Int", "Ln", "Log10", "Log2", "Negate", "Not", "RoundDown",
                            "RoundUp", "Sin", "SinH", "Square", "SquareRoot", "Tan", "TanH"})
    t.push_back({unary, {"in_raster_or_constant={IN}", "out_raster={OUT}"}});
  // Only {IN} is ever spoiled. {B} stays a good raster, so a failure in the input cases has to
  // come from the first operand and the message has to name that one.
  for (const char* binary : {"And", "ATan2", "BooleanAnd", "BooleanOr", "BooleanXOr", "CombinatorialAnd",
                             "CombinatorialOr", "CombinatorialXOr", "Diff", "Divide", "EqualTo", "GreaterThan",
                             "GreaterThanEqual", "LeftShift", "LessThan", "LessThanEqual", "Minus", "Mod", "NotEqual",
                             "Or", "Over", "Plus", "Power", "RightShift", "Times", "XOr"})
    t.push_back({binary, {"in_raster_or_constant1={IN}", "in_raster_or_constant2={B}", "out_raster={OUT}"}});
  for (const char* frequency : {"EqualToFrequency", "GreaterThanFrequency", "LessThanFrequency"})
    t.push_back({frequency, {"in_value_raster={IN}", "in_rasters={B}", "out_raster={OUT}"}});
  for (const char* position : {"HighestPosition", "LowestPosition", "CellStatistics"})
    t.push_back({position, {"in_rasters_or_constants={IN};{B}", "out_raster={OUT}"}});
  // The two tools differ only in the name of their first parameter. The name is turned into a
  // std::string before the test because == on two const char pointers would compare addresses, not
  // letters.
  for (const char* ranked : {"Popularity", "Rank"})
    t.push_back({ranked, {std::string(ranked) == "Rank" ? "in_rank_raster_or_constant=1" : "in_popularity_raster_or_constant=1",
                          "in_rasters={IN};{B}", "out_raster={OUT}"}});
  t.push_back({"Combine", {"in_rasters={IN};{B}", "out_raster={OUT}"}});
  t.push_back({"Con", {"in_conditional_raster={IN}", "in_true_raster_or_constant=1", "out_raster={OUT}"}});
  t.push_back({"SetNull", {"in_conditional_raster={IN}", "in_false_raster_or_constant=1", "out_raster={OUT}"}});
  t.push_back({"InList", {"in_raster_or_constant={IN}", "in_raster_or_constants=1;2", "out_raster={OUT}"}});
  t.push_back({"Pick", {"in_position_raster={IN}", "in_rasters_or_constants={B};1", "out_raster={OUT}"}});
  t.push_back({"IsNull", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Fuzzification", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"FuzzyOverlay", {"in_rasters={IN};{B}", "out_raster={OUT}"}});
  t.push_back({"RescaleByFunction", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Slice", {"in_raster={IN}", "out_raster={OUT}", "number_zones=2"}});
  t.push_back({"Test", {"in_raster={IN}", "where_clause=Value > 2", "out_raster={OUT}"}});
  // HEIGHT is the second column of the attribute table WriteRaster stores with the raster; for
  // {IN} it holds 100, 200, 300 and 400 for the cells 1 to 4.
  t.push_back({"Lookup", {"in_raster={IN}", "lookup_field=HEIGHT", "out_raster={OUT}"}});
  // The same two ranges as in remap.txt. The cells of {IN} are 1 to 4, so they all lie in the
  // first range, 0 to 5, and take the value 1.
  t.push_back({"Reclassify", {"in_raster={IN}", "reclass_field=Value", "remap=0 5 1;5 100 2", "out_raster={OUT}"}});
  t.push_back({"ReclassByASCIIFile", {"in_raster={IN}", "in_remap_file={REMAP}", "out_raster={OUT}"}});
  // The point shapefile serves as the remap table here: its one record has LOW 0, HIGH 100 and NEW
  // 7, a range that holds the cell values 1 to 4 of {IN}.
  t.push_back({"ReclassByTable",
               {"in_raster={IN}", "in_remap_table={PTS}", "from_value_field=LOW", "to_value_field=HIGH",
                "output_value_field=NEW", "out_raster={OUT}"}});
  t.push_back({"WeightedSum", {"in_rasters={IN} VALUE 1;{B} VALUE 1", "out_raster={OUT}"}});
  // The remap lists 1, 2, 3 and 4, which are exactly the cell values of {IN}. If the base given to
  // WriteRaster for that file changes, this list has to change with it.
  t.push_back({"WeightedOverlay", {"in_weighted_overlay_table=\"{IN}\" 1 VALUE (1=1, 2=3, 3=5, 4=9); SCALE 1 9 1", "out_raster={OUT}"}});
  t.push_back({"SingleOutputMapAlgebra", {"expression_string=\"{IN}\" + 1", "out_raster={OUT}"}});
  t.push_back({"RasterCalculator", {"expression=\"{IN}\" + 1", "output_raster={OUT}"}});
  // The output has no parameter of its own but stands inside the expression. Takes looks for the
  // placeholder anywhere in a word, so the output cases still apply to this row.
  t.push_back({"MultiOutputMapAlgebra", {"expression_string=\"{OUT}\" = \"{IN}\" + 1"}});
  // The three Create rasters read no file, so they have no {IN}. Prepare turns down the spoiled
  // inputs and the output that is an input for them, and leaves the valid run, the output folder
  // and the existing output.
  t.push_back({"CreateConstantRaster", {"out_raster={OUT}", "constant_value=1", "cell_size=1", "extent=0 0 4 4"}});
  t.push_back({"CreateNormalRaster", {"out_raster={OUT}", "cell_size=1", "extent=0 0 4 4"}});
  t.push_back({"CreateRandomRaster", {"out_raster={OUT}", "cell_size=1", "extent=0 0 4 4"}});
  t.push_back({"Viewshed2", {"in_raster={IN}", "in_observer_features={PTS}", "out_raster={OUT}"}});
  t.push_back({"FocalStatistics", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"BlockStatistics", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Aggregate", {"in_raster={IN}", "out_raster={OUT}", "cell_factor=2"}});
  t.push_back({"LocateRegions", {"in_raster={IN}", "out_raster={OUT}"}});
  // The class raster goes in as {CLS}, which is never spoiled, so this row too is run only for the
  // valid case and the two output cases that need no {IN}.
  t.push_back({"CreateAccuracyAssessmentPoints", {"in_class_data={CLS}", "out_points={OUT}", "num_random_points=4", "sampling=STRATIFIED_RANDOM"},
               "out.shp"});
  t.push_back({"ComputeConfusionMatrix", {"in_accuracy_assessment_points={APTS}", "out_confusion_matrix={OUT}"},
               "out.dbf"});
  t.push_back({"ZonalStatistics", {"in_zone_data={IN}", "zone_field=Value", "in_value_raster={B}", "out_raster={OUT}"}});
  t.push_back({"ZonalStatisticsAsTable",
               {"in_zone_data={IN}", "zone_field=Value", "in_value_raster={B}", "out_table={OUT}"}, "out.dbf"});
  t.push_back({"ZonalFill", {"in_zone_raster={IN}", "in_weight_raster={B}", "out_raster={OUT}"}});
  t.push_back({"TabulateArea",
               {"in_zone_data={IN}", "zone_field=Value", "in_class_data={B}", "class_field=Value", "out_table={OUT}"},
               "out.dbf"});
  t.push_back({"ZonalGeometry", {"in_zone_data={IN}", "zone_field=Value", "out_raster={OUT}"}});
  t.push_back({"ZonalGeometryAsTable", {"in_zone_data={IN}", "zone_field=Value", "out_table={OUT}"}, "out.dbf"});
  t.push_back({"ZonalHistogram",
               {"in_zone_data={IN}", "zone_field=Value", "in_value_raster={B}", "out_table={OUT}"}, "out.dbf"});
  t.push_back({"Aspect", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Slope", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"HillShade", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Curvature", {"in_raster={IN}", "out_curvature_raster={OUT}"}});
  t.push_back({"Fill", {"in_surface_raster={IN}", "out_surface_raster={OUT}"}});
  t.push_back({"FlowDirection", {"in_surface_raster={IN}", "out_flow_direction_raster={OUT}"}});
  t.push_back({"FlowAccumulation", {"in_flow_direction_raster={IN}", "out_accumulation_raster={OUT}"}});
  t.push_back({"FlowLength", {"in_flow_direction_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Basin", {"in_flow_direction_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Sink", {"in_flow_direction_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Watershed", {"in_flow_direction_raster={IN}", "in_pour_point_data={B}", "out_raster={OUT}"}});
  // The distance is in map units: 30 is the width of one cell of the sweep's grid.
  t.push_back({"SnapPourPoint", {"in_pour_point_data={IN}", "in_accumulation_raster={B}", "out_raster={OUT}", "snap_distance=30"}});
  t.push_back({"StreamLink", {"in_stream_raster={IN}", "in_flow_direction_raster={B}", "out_raster={OUT}"}});
  t.push_back({"StreamOrder", {"in_stream_raster={IN}", "in_flow_direction_raster={B}", "out_raster={OUT}"}});
  t.push_back({"RegionGroup", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Nibble", {"in_raster={IN}", "in_mask_raster={B}", "out_raster={OUT}"}});
  t.push_back({"MajorityFilter", {"in_raster={IN}", "out_raster={OUT}"}});
  // Zone 1 exists in {IN}: it is the whole first column, as each row of cells reads 1, 2, 3, 4.
  t.push_back({"Expand", {"in_raster={IN}", "out_raster={OUT}", "number_cells=1", "zone_values=1"}});
  t.push_back({"Shrink", {"in_raster={IN}", "out_raster={OUT}", "number_cells=1", "zone_values=1"}});
  t.push_back({"BoundaryClean", {"in_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"Thin", {"in_raster={IN}", "out_raster={OUT}"}});
  // "--env" and its setting are two separate words. Points carry no cell size, so the setting
  // gives one, equal to the 30 m cells of the rasters.
  t.push_back({"PointDensity", {"in_point_features={PTS}", "population_field=NONE", "out_raster={OUT}", "--env", "cellSize=30"}});
  t.push_back({"KernelDensity", {"in_features={PTS}", "population_field=NONE", "out_raster={OUT}", "search_radius=100", "--env", "cellSize=30"}});
  t.push_back({"Contour", {"in_raster={IN}", "out_polyline_features={OUT}", "contour_interval=1"}, "out.shp"});
  t.push_back({"ContourList", {"in_raster={IN}", "out_polyline_features={OUT}", "contour_values=1;2"}, "out.shp"});
  t.push_back({"StreamToFeature", {"in_stream_raster={IN}", "in_flow_direction_raster={B}", "out_polyline_features={OUT}"},
               "out.shp"});
  t.push_back({"UpdateAccuracyAssessmentPoints", {"in_class_data={CLS}", "in_points={APTS}", "out_points={OUT}"},
               "out.shp"});
  t.push_back({"EucDistance", {"in_source_data={IN}", "out_distance_raster={OUT}"}});
  t.push_back({"EucDirection", {"in_source_data={IN}", "out_direction_raster={OUT}"}});
  t.push_back({"EucAllocation", {"in_source_data={IN}", "out_allocation_raster={OUT}"}});
  t.push_back({"Corridor", {"in_distance_raster1={IN}", "in_distance_raster2={B}", "out_raster={OUT}"}});
  t.push_back({"CostPath", {"in_destination_data={IN}", "in_cost_distance_raster={B}", "in_cost_backlink_raster={B}",
                            "out_raster={OUT}"}});
  t.push_back({"CostDistance", {"in_source_data={IN}", "in_cost_raster={B}", "out_distance_raster={OUT}"}});
  t.push_back({"CostBackLink", {"in_source_data={IN}", "in_cost_raster={B}", "out_backlink_raster={OUT}"}});
  t.push_back({"CostAllocation", {"in_source_data={IN}", "in_cost_raster={B}", "out_allocation_raster={OUT}"}});
  t.push_back({"PathDistance", {"in_source_data={IN}", "in_cost_raster={B}", "out_distance_raster={OUT}"}});
  t.push_back({"PathBackLink", {"in_source_data={IN}", "in_cost_raster={B}", "out_backlink_raster={OUT}"}});
  t.push_back({"PathAllocation", {"in_source_data={IN}", "in_cost_raster={B}", "out_allocation_raster={OUT}"}});
  // The grid has only sixteen cells, so the sampling numbers are set to 1 here and in the
  // IsoCluster row: skipping cells or asking for large clusters would leave little to train on.
  t.push_back({"TrainIsoClusterClassifier",
               {"in_raster={IN}", "max_classes=2", "out_classifier_definition={OUT}", "skip_factor=1",
                "min_samples_per_cluster=1"},
               "out.qcd"});
  // The value to interpolate is the NEW field of the single point, which WritePoints sets to 7.
  t.push_back({"Idw", {"in_point_features={PTS}", "z_field=NEW", "out_raster={OUT}", "--env", "cellSize=30"}});
  t.push_back({"Kriging", {"in_point_features={PTS}", "z_field=NEW", "out_surface_raster={OUT}",
                           "semiVariogram_props=SPHERICAL 30 100 10 0", "--env", "cellSize=30"}});
  t.push_back({"TopoToRaster", {"in_topo_features={PTS} NEW PointElevation", "out_surface_raster={OUT}", "--env",
                                "cellSize=30"}});
  t.push_back({"ExtractByAttributes", {"in_raster={IN}", "where_clause=Value > 0", "out_raster={OUT}"}});
  t.push_back({"ExtractByMask", {"in_raster={IN}", "in_mask_data={B}", "out_raster={OUT}"}});
  // Both points are cell centres. From the corner 500000, 4000000 the first is 15 m east and
  // south, in row 0 and column 0; the second is 75 m each way, and 75 / 30 = 2.5 puts it in row 2
  // and column 2.
  t.push_back({"ExtractByPoints", {"in_raster={IN}", "points=500015 3999985;500075 3999925", "out_raster={OUT}"}});
  // A triangle whose top side runs along the full upper edge of the grid, 4 cells of 30 m, and
  // whose tip touches the middle of the lower edge.
  t.push_back({"ExtractByPolygon",
               {"in_raster={IN}", "polygon=500000 4000000;500120 4000000;500060 3999880", "out_raster={OUT}"}});
  t.push_back({"ExtractByRectangle", {"in_raster={IN}", "rectangle=500000 3999880 500120 4000000", "out_raster={OUT}"}});
  // The centre is the middle of the grid. Cell centres lie 15 or 45 m from it along each axis, so
  // the farthest within the radius are about 47.4 m away, while the four corner cells, about 63.6
  // m away, fall outside.
  t.push_back({"ExtractByCircle", {"in_raster={IN}", "center_point=500060 3999940", "radius=50", "out_raster={OUT}"}});
  t.push_back({"ExtractValuesToPoints", {"in_point_features={PTS}", "in_raster={IN}", "out_point_features={OUT}"},
               "out.shp"});
  // There is no {OUT}, so the output cases are passed over. The spoiled inputs still run, and the
  // snapshot then shows whether the point shapefile was left untouched.
  t.push_back({"ExtractMultiValuesToPoints", {"in_point_features={PTS}", "in_rasters={IN}"}});
  t.push_back({"CostConnectivity", {"in_regions={IN}", "in_cost_raster={B}", "out_feature_class={OUT}"}, "out.shp"});
  t.push_back({"Sample", {"in_rasters={IN}", "in_location_data={PTS}", "out_table={OUT}"}, "out.dbf"});
  t.push_back({"Viewshed", {"in_raster={IN}", "in_observer_features={PTS}", "out_raster={OUT}"}});
  t.push_back({"ObserverPoints", {"in_raster={IN}", "in_observer_point_features={PTS}", "out_raster={OUT}"}});
  t.push_back({"Visibility", {"in_raster={IN}", "in_observer_features={PTS}", "out_raster={OUT}"}});
  t.push_back({"BandCollectionStats", {"in_raster_bands={IN};{B}", "out_stat_file={OUT}", "compute_matrices=DETAILED"},
               "out.txt"});
  t.push_back({"PrincipalComponents", {"in_raster_bands={IN};{B}", "out_multiband_raster={OUT}"}});
  t.push_back({"CreateSignatures", {"in_raster_bands={IN};{B}", "in_sample_data={CLS}", "out_signature_file={OUT}"},
               "out.gsg"});
  t.push_back({"IsoCluster", {"in_raster_bands={IN};{B}", "out_signature_file={OUT}", "number_classes=2",
                              "min_class_size=1", "sample_interval=1"},
               "out.gsg"});
  t.push_back({"CutFill", {"in_before_surface={IN}", "in_after_surface={B}", "out_raster={OUT}"}});
  t.push_back({"Filter", {"in_raster={IN}", "out_raster={OUT}", "filter_type=HIGH"}});
  t.push_back({"FocalFlow", {"in_surface_raster={IN}", "out_raster={OUT}"}});
  t.push_back({"PointStatistics", {"in_point_features={PTS}", "field=NEW", "out_raster={OUT}", "--env", "cellSize=30"}});
  t.push_back({"DarcyFlow", {"in_head_raster={IN}", "in_porosity_raster={B}", "in_thickness_raster={B}",
                             "in_transmissivity_raster={B}", "out_volume_raster={OUT}"}});
  // The second output gets its name by adding to {OUT}, as in out.tif.magnitude.tif, so it moves
  // to the same folder as the first in the output cases. If a failed run left it behind, the
  // snapshot would show it as a new file.
  t.push_back({"DarcyVelocity", {"in_head_raster={IN}", "in_porosity_raster={B}", "in_thickness_raster={B}",
                                 "in_transmissivity_raster={B}", "out_direction_raster={OUT}",
                                 "out_magnitude_raster={OUT}.magnitude.tif"}});
  // The source is the same place as the point of WritePoints, inside the cell at row 2 and column
  // 2, so the track starts on the grid.
  t.push_back({"ParticleTrack", {"in_direction_raster={IN}", "in_magnitude_raster={B}", "source_point=500061 3999939",
                                 "out_track_file={OUT}"},
               "out.txt"});
  t.push_back({"AreaSolarRadiation", {"in_surface_raster={IN}", "out_global_radiation_raster={OUT}",
                                      "time_configuration=WithinDay 2025 172 10 14", "calculation_directions=8"}});
  t.push_back({"PointsSolarRadiation", {"in_surface_raster={IN}", "in_points_feature_or_table={PTS}",
                                        "out_global_radiation_features={OUT}",
                                        "time_configuration=WithinDay 2025 172 10 14", "calculation_directions=8"},
               "out.shp"});
  t.push_back({"SolarRadiationGraphics", {"in_surface_raster={IN}", "out_viewshed_raster={OUT}",
                                          "in_points_feature_or_table={PTS}", "sky_size=100"}});
  return t;
}

// The braces belong to the search text: looking for "{IN}" cannot hit a parameter name such as
// in_raster.
bool Takes(const ToolCase& t, const std::string& placeholder) {
  for (const auto& a : t.args)
    if (a.find(placeholder) != std::string::npos) return true;
  return false;
}

// Replaces every occurrence and goes on searching after the inserted text, so a path that happened
// to hold the placeholder would not be replaced again without end. The text to look for must not
// be empty, as an empty string is found at every position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Every entry under a folder with its kind and contents: what "unchanged"
// is compared by. Links are listed by their target, never followed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // Keyed by path relative to the root and kept sorted, so two snapshots compare equal with ==
  // whatever order the file system lists the entries in. An added, removed, renamed or changed
  // entry makes them differ.
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error code form is used so that a folder that cannot be walked ends the loop instead of
  // throwing. The read-only folder of the output case keeps its read and execute rights, so the
  // walk can enter it and would list a file left there.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    // The link test has to come first, because is_directory follows links and a link to nothing,
    // as Prepare makes for root, has no contents to read.
    if (it->is_symlink())
      files[name] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      files[name] = "folder";
    else
      files[name] = gpzu::test::ReadWholeFile(it->path());
  }
  return files;
}

// On the grid of the sweep: 4 x 4 cells of 30 m in UTM 16N.
const gpzu::test::GridPlace kSweepGrid({500000, 30, 0, 4000000, 0, -30}, std::nullopt, "EPSG:32616");

// Fills each row with base to base + 3, so the columns are constant: base 1 gives 1, 2, 3, 4 and
// base 3 gives 3, 4, 5, 6. The function returns void because the ASSERT macros need that.
void WriteRaster(const fs::path& path, int32_t base) {
  std::vector<double> cells;
  for (int i = 0; i < 16; ++i) cells.push_back(base + i % 4);
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), 4, 4, GDT_Int32, cells, kSweepGrid));
  // An attribute table with a field to look up.
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
  ASSERT_NE(ds, nullptr);
  // Column order matters below, where the cells are set by index: 0 is Value, 1 is HEIGHT.
  // GFU_MinMax marks Value as the column that holds the cell value a row describes.
  GDALRasterAttributeTableH rat = GDALCreateRasterAttributeTable();
  GDALRATCreateColumn(rat, "Value", GFT_Integer, GFU_MinMax);
  GDALRATCreateColumn(rat, "HEIGHT", GFT_Integer, GFU_Generic);
  // One row for each distinct cell value. With base 3 the rows are 3 and 300, 4 and 400, 5 and
  // 500, 6 and 600.
  for (int row = 0; row < 4; ++row) {
    GDALRATSetValueAsInt(rat, row, 0, base + row);
    GDALRATSetValueAsInt(rat, row, 1, 100 * (base + row));
  }
  GDALSetDefaultRAT(GDALGetRasterBand(ds, 1), rat);
  // Setting the table on the band does not take over ownership, so it is freed here. The dataset
  // is closed last, which writes out what is pending before a tool opens the file.
  GDALDestroyRasterAttributeTable(rat);
  GDALClose(ds);
}

// One point in the middle of the rasters, with the fields a remap table
// needs (LOW, HIGH, NEW).
void WritePoints(const fs::path& path) {
  // Drivers must be registered before one is looked up by path; calling this again for a later
  // file does no harm.
  GDALAllRegister();
  // A vector dataset has no cells, hence the zero size, zero bands and unknown data type.
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  // The same coordinate system as kSweepGrid, so the points fall on the rasters without any
  // projection.
  OSRImportFromEPSG(sr, 32616);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "points", sr, wkbPoint, nullptr);
  OSRDestroySpatialReference(sr);
  // The order of the names fixes the field indexes 0, 1 and 2 used below, and the fields have to
  // exist before a feature is made from the layer's definition. The layer copies each definition,
  // so it is destroyed at once.
  for (const char* name : {"LOW", "HIGH", "NEW"}) {
    OGRFieldDefnH f = OGR_Fld_Create(name, OFTReal);
    OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
  }
  OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
  OGR_F_SetFieldDouble(feature, 0, 0);
  OGR_F_SetFieldDouble(feature, 1, 100);
  OGR_F_SetFieldDouble(feature, 2, 7);
  OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
  // 61 m east and 61 m south of the grid's corner. The exact middle, at 60 m, is where four cells
  // meet; one metre further the point lies clearly in row 2 and column 2.
  OGR_G_SetPoint_2D(point, 0, 500061, 3999939);
  // The feature takes over the geometry, so the point is freed by OGR_F_Destroy and must not be
  // destroyed on its own.
  OGR_F_SetGeometryDirectly(feature, point);
  // EXPECT and not ASSERT, so that the feature is still freed and the dataset closed when the
  // write fails.
  EXPECT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
  OGR_F_Destroy(feature);
  GDALClose(ds);
}

// A 16-bit class raster on the grid of WriteRaster.
void WriteClassRaster(const fs::path& path) {
  std::vector<double> cells;
  // Each row reads 1, 2, 1, 2, which gives two classes of eight cells each.
  for (int i = 0; i < 16; ++i) cells.push_back(1 + i % 2);
  ASSERT_TRUE(gpzu::test::WriteGrid(path.string(), 4, 4, GDT_Int16, cells, kSweepGrid));
}

// Accuracy points on the rasters with both class fields.
void WriteAccuracyPoints(const fs::path& path) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, 32616);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "accuracy", sr, wkbPoint, nullptr);
  OSRDestroySpatialReference(sr);
  // Shapefile field names hold at most ten characters, and "Classified" uses all ten. The order
  // gives index 0 to the class from the raster and 1 to the true one.
  for (const char* name : {"Classified", "GrndTruth"}) {
    OGRFieldDefnH f = OGR_Fld_Create(name, OFTInteger);
    OGR_L_CreateField(layer, f, TRUE);
    OGR_Fld_Destroy(f);
  }
  // The points step down the diagonal through the centres of cells 0,0, then 1,1 and 2,2. Their
  // Classified values 1, 2, 1 match WriteClassRaster in those columns, while GrndTruth is 1 for
  // all three, so the matrix gets two hits and one miss.
  for (int i = 0; i < 3; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(feature, 0, 1 + i % 2);
    OGR_F_SetFieldInteger(feature, 1, 1);
    OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(point, 0, 500015 + 30 * i, 3999985 - 30 * i);
    OGR_F_SetGeometryDirectly(feature, point);
    EXPECT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  GDALClose(ds);
}

// None is the control run with nothing spoiled. Missing to Unreadable replace {IN}, and the last
// three change or occupy {OUT}; Prepare relies on this split when it decides whether a case fits a
// tool.
enum class Bad { None, Missing, Empty, Text, Folder, Unreadable, OutputFolder, OutputIsInput, ExistingOutput };

struct BadCase {
  Bad kind;
  // Used in failure traces and as the last part of the test's name, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
};

// One object serves one bad case and goes through the tools in turn. The data and temporary
// folders are emptied and refilled by Prepare before each run, while the registry lies beside them
// in the root and lasts for the whole case, outside both snapshots.
class BadInputSweep : public testing::TestWithParam<BadCase> {
 protected:
  void SetUp() override {
    // With an empty path, data and tmp would become relative names in the current folder, and
    // Prepare deletes both with everything in them. The test must stop here in that case.
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    data_ = root_ / "data";
    tmp_ = root_ / "tmp";
    fs::create_directories(data_);
    fs::create_directories(tmp_);
    // A registry of the sweep's own, made once before any snapshot.
    registry_ = (root_ / "registry.json").string();
    Run({"list"});
  }
  gpzu::test::ProgramResult Run(const std::vector<std::string>& words) {
    // TMPDIR points the program at a folder of this fixture, so that temporary files it leaves can
    // be seen by the snapshot and do not mix with those of other processes.
    return gpzu::test::RunProgram(kGpzu, words, {{"QUOR_REGISTRY", registry_}, {"TMPDIR", tmp_.string()}},
                                  root_);
  }

  // Fresh data for one tool: the two rasters, the remap file, the points,
  // and the bad file of the case. Returns the words of the run and the
  // file the message must name.
  bool Prepare(const ToolCase& t, Bad bad, std::vector<std::string>* words, std::string* named) {
    std::error_code ec;
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Outputs of the tool before must go, or a later tool writing to the same out.tif would meet
    // an existing output in a case that is about something else. The same holds for what is left
    // in the temporary folder.
    fs::remove_all(data_, ec);
    fs::create_directories(data_);
    fs::remove_all(tmp_, ec);
    fs::create_directories(tmp_);
    const fs::path a = data_ / "a.tif", b = data_ / "b.tif";
    WriteRaster(a, 1);
    WriteRaster(b, 3);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a tool reads it. The good files are written before the switch, since some cases copy
    // or build on them.
    std::ofstream(data_ / "remap.txt") << "0 5 : 1\n5 100 : 2\n";
    WritePoints(data_ / "points.shp");
    WriteClassRaster(data_ / "classes.tif");
    WriteAccuracyPoints(data_ / "accuracy.shp");
    std::string in = a.string(), out = (data_ / t.outName).string();
    const bool input = Takes(t, "{IN}"), output = Takes(t, "{OUT}");
    switch (bad) {
      case Bad::None: break;
      case Bad::Missing: in = (data_ / "missing.tif").string(); break;
      case Bad::Empty:
        in = (data_ / "empty.tif").string();
        // Opening for output creates the file and closing it at once leaves it with no bytes.
        std::ofstream(in).close();
        break;
      case Bad::Text:
        in = (data_ / "text.tif").string();
        std::ofstream(in) << "not a raster\n";
        break;
      case Bad::Folder:
        in = (data_ / "folder.tif").string();
        fs::create_directory(in);
        break;
      case Bad::Unreadable:
        in = (data_ / "unreadable.tif").string();
        if (::geteuid() == 0) {
          // Root reads any file: a link to nothing cannot be read by anyone.
          fs::create_symlink(data_ / "nowhere.tif", in);
        } else {
          // The copy is a sound raster, so the lost permissions are the only reason for a tool to
          // fail on it.
          fs::copy_file(a, in);
          fs::permissions(in, fs::perms::none);
        }
        break;
      case Bad::OutputFolder:
        if (::geteuid() == 0) {
          // Root writes in any folder: a "folder" that is a file takes nothing.
          out = (data_ / "remap.txt" / t.outName).string();
        } else {
          // Read and execute let a tool find and enter the folder but create nothing in it. It
          // lies inside the data folder, so the snapshots cover it as well.
          fs::create_directory(data_ / "readonly");
          fs::permissions(data_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
          out = (data_ / "readonly" / t.outName).string();
        }
        break;
      // Input and output become the same a.tif. A tool that opened its output for writing too
      // early would destroy its input, which the comparison of contents would show.
      case Bad::OutputIsInput: out = in; break;
      // The old output holds 9 to 12 in its rows. It is written as a raster whatever ending
      // outName has, because the case only needs a file to be there and to stay as it was.
      case Bad::ExistingOutput: WriteRaster(out, 9); break;
    }
    const bool spoilsInput = bad == Bad::Missing || bad == Bad::Empty || bad == Bad::Text || bad == Bad::Folder ||
                             bad == Bad::Unreadable;
    // A case that touches nothing the tool uses is turned down, since the run would simply
    // succeed. PointDensity, for example, has {OUT} but no {IN}: a missing input is skipped, an
    // existing output is run, and an output equal to the input is skipped because a.tif is never
    // passed. The valid case is never turned down.
    if ((spoilsInput && !input) || (!spoilsInput && bad != Bad::None && !output) ||
        (bad == Bad::OutputIsInput && !input))
      return false;
    *named = fs::path(spoilsInput ? in : out).filename().string();
    words->assign({"run", t.tool});
    // The word is taken by value, so the table's own text keeps its placeholders.
    for (std::string w : t.args) {
      w = Replace(w, "{IN}", in);
      w = Replace(w, "{B}", b.string());
      w = Replace(w, "{OUT}", out);
      w = Replace(w, "{REMAP}", (data_ / "remap.txt").string());
      w = Replace(w, "{PTS}", (data_ / "points.shp").string());
      w = Replace(w, "{CLS}", (data_ / "classes.tif").string());
      w = Replace(w, "{APTS}", (data_ / "accuracy.shp").string());
      words->push_back(w);
    }
    return true;
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-sweep"};
  fs::path root_, data_, tmp_;
  std::string registry_;
};

// The tools the list says can be created.
std::set<std::string> CreatableTools(const std::string& listing) {
  std::set<std::string> tools;
  std::istringstream in(listing);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // Splitting on white space makes the widths of the columns irrelevant. The first four words
    // are read as class, tool, category and the create flag; a line with fewer words, such as an
    // empty one, is passed over.
    std::istringstream words(line);
    std::string cls, tool, category, create;
    if (!(words >> cls >> tool >> category >> create) || create != "yes") continue;
    tools.insert(tool);
  }
  return tools;
}

// Classes that answer as tools only through the function objects of others
// (they give no parameters of their own) are not run.
bool IsTool(const std::string& describe) { return describe.find("  0  ") != std::string::npos; }

// Creatable classes that are no tool a user runs: the environment of the
// local functions answers Execute by doing nothing, whatever it is given.
// Tools that run but whose operator method is not available here yet, so
// no run of theirs succeeds; and two whose valid run needs inputs this
// sweep does not make (polylines, a trained definition file, training
// polygons with class fields, three points or more for a triangulation,
// trend or spline, a particle track file, a topo to raster parameter file):
// their own tests cover their refusals.
const std::set<std::string> kNotRun = {"LocalFunctionRasterEnv", "LineDensity",
                                       "ClassifyRaster", "TrainMaximumLikelihoodClassifier", "TrainRandomTreesClassifier",
                                       "TrainSupportVectorClassifier", "NaturalNeighbor", "Trend", "Spline",
                                       "TopoToRasterByFile", "LineStatistics", "PorousPuff",
                                       // A signature file to read: their own tests make one.
                                       "ClassProbability", "Dendrogram", "EditSignatures", "MLClassify",
                                       // An input of more than 8 bits needs band statistics; the other two
                                       // take only a segmented raster.
                                       "SegmentMeanShift", "RemoveRasterSegmentTilingArtifacts",
                                       "ComputeSegmentAttributes"};

// Works in two halves. The first checks that the table is complete against the program's own list,
// the second runs every row that fits the case. A new creatable tool therefore fails this test
// until it gets a row in ToolCases or an entry in kNotRun.
TEST_P(BadInputSweep, FailsNamingTheFileAndLeavesTheFilesAsTheyWere) {
  const BadCase bad = GetParam();
  const auto listing = Run({"list"});
  // Without a listing the loop below would have nothing to check and the completeness test would
  // pass for no reason, so the test ends here.
  ASSERT_EQ(listing.exit, 0) << listing.err;
  std::set<std::string> tabled;
  for (const auto& t : ToolCases()) tabled.insert(t.tool);
  for (const std::string& tool : CreatableTools(listing.out)) {
    // Only tools in neither list are described, which saves a program start for each of the
    // others.
    if (tabled.count(tool) || kNotRun.count(tool)) continue;
    auto d = Run({"describe", tool});
    EXPECT_FALSE(d.exit == 0 && IsTool(d.out)) << tool << " can be created but has no row in the sweep";
  }

  // All tools run inside one test, so the checks below are EXPECTs: one tool that fails does not
  // keep the later ones from running. The trace names the tool and the case in each message.
  for (const auto& t : ToolCases()) {
    SCOPED_TRACE(t.tool + std::string(" / ") + bad.name);
    std::vector<std::string> words;
    std::string named;
    if (!Prepare(t, bad.kind, &words, &named)) continue;
    // Taken after Prepare, so the bad file itself, an old output and the read-only folder are part
    // of what must stay the same.
    const auto before = Snapshot(data_);
    const auto r = Run(words);
    // Shows that the row's arguments are right, so that a failure in the other cases can be put
    // down to the bad file. The run adds its output, so the folders are not compared.
    if (bad.kind == Bad::None) {
      EXPECT_EQ(r.exit, 0) << r.err;
      continue;
    }
    EXPECT_TRUE(r.exit == 1 || r.exit == 2) << "exit " << r.exit << "\n" << r.out << r.err;
    // Only the file name is looked for, in both output streams together, so the program may print
    // the path in full or in part.
    EXPECT_NE((r.out + r.err).find(named), std::string::npos) << "no message names " << named << ":\n"
                                                               << r.out << r.err;
    EXPECT_EQ(Snapshot(data_), before);
    // Prepare emptied this folder just before the run, so an entry found here was left by this
    // tool.
    EXPECT_TRUE(Snapshot(tmp_).empty()) << "the temporary folder keeps files";
  }
}

// Each case becomes a test of its own with a fresh fixture, and the function at the end names it
// after the case, as in the ending "/missing", so that one case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputSweep,
                         testing::Values(BadCase{Bad::None, "valid"}, BadCase{Bad::Missing, "missing"},
                                         BadCase{Bad::Empty, "empty"}, BadCase{Bad::Text, "text"},
                                         BadCase{Bad::Folder, "folder"}, BadCase{Bad::Unreadable, "unreadable"},
                                         BadCase{Bad::OutputFolder, "output_folder"},
                                         BadCase{Bad::OutputIsInput, "output_is_input"},
                                         BadCase{Bad::ExistingOutput, "existing_output"}),
                         [](const testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

}  // namespace
