// The map algebra family: math, trigonometric, bitwise, logical and
// conditional tools, the local tools, raster creation, reclassification,
// rescale, fuzzy membership and overlay, weighted overlay and sum, map
// algebra and the raster calculator.
#include "tests/gpzu/conformance/cases.h"

namespace gpzu::conformance {

namespace {

// A tool of one raster or constant input.
ToolCase Unary(const std::string& tool, const std::string& in) {
  // The name is put under {in}, so only a file can be given here: a constant such as 2 would turn
  // into the path {in}/2. The test fills {in} and {out} with the case's own folders just before a
  // run.
  return {.tool = tool, .args = {"in_raster_or_constant={in}/" + in, "out_raster={out}/o.tif"},
          .outputs = {"{out}/o.tif"}};
}

// A tool of two raster or constant inputs.
ToolCase Binary(const std::string& tool, const std::string& in1, const std::string& in2) {
  // Only in1 gets the {in}/ prefix. in2 goes through as it is, so it can be a constant, and a
  // raster must bring its own "{in}/".
  return {.tool = tool,
          .args = {"in_raster_or_constant1={in}/" + in1, "in_raster_or_constant2=" + in2, "out_raster={out}/o.tif"},
          .outputs = {"{out}/o.tif"}};
}

// A tool of one first word and a list of rasters or constants.
ToolCase OfList(const std::string& tool, const std::string& first, const std::string& list) {
  ToolCase c{.tool = tool, .args = {list, "out_raster={out}/o.tif"}, .outputs = {"{out}/o.tif"}};
  // The words end up as first, list, out_raster. An empty first adds no word at all, since an
  // empty string would reach the program as an argument.
  if (!first.empty()) c.args.insert(c.args.begin(), first);
  return c;
}

// A tool of any words.
ToolCase Of(const std::string& tool, std::vector<std::string> args, std::vector<std::string> outputs = {"{out}/o.tif"}) {
  // Nothing ties outputs to the paths in args: the default holds only while a word names
  // {out}/o.tif, and any other output must be listed by the caller.
  return {.tool = tool, .args = std::move(args), .outputs = std::move(outputs)};
}

// The grid of the inputs, for the tools that make a raster of nothing.
const std::string kCell = "cell_size=30";
// 1920 by 1440 map units, which at a cell size of 30 is exactly 64 columns by 48 rows, with no
// partial cell at an edge.
const std::string kExtent = "extent=500000 4000000 501920 4001440";

}  // namespace

// A tool may appear once over all the families together; a second case, or a name that is not in
// the class table, fails EveryClassHasExactlyOneCase.
std::vector<ToolCase> MapAlgebraCases() {
  std::vector<ToolCase> cases;
  // Real-valued cells for the math and trigonometric tools.
  for (const char* tool : {"Int", "SquareRoot", "Square", "RoundUp", "RoundDown", "Float", "Abs", "Log10", "Log2",
                           "Ln", "Exp10", "Exp2", "Exp", "Negate", "Tan", "TanH", "Sin", "SinH", "Cos", "CosH",
                           "ATan", "ASinH", "ACosH"})
    cases.push_back(Unary(tool, "dem.tif"));
  // The heights scaled into -1 to 1, where these are defined.
  for (const char* tool : {"ASin", "ACos", "ATanH"}) {
    cases.push_back(Unary(tool, "unit.tif"));
    // The setup run writes into {in} before the test lists that folder, so unit.tif counts as an
    // input and not as something left behind. Dividing by 400 is enough only while no height is
    // beyond 400 either way.
    cases.back().setup = {{"Divide", "in_raster_or_constant1={in}/dem.tif", "in_raster_or_constant2=400",
                           "out_raster={in}/unit.tif"}};
  }
  // Integer cells for the bitwise and logical tools.
  for (const char* tool : {"Not", "BooleanNot"}) cases.push_back(Unary(tool, "zones.tif"));
  cases.push_back(Of("IsNull", {"in_raster={in}/zones.tif", "out_raster={out}/o.tif"}));
  for (const char* tool : {"Plus", "Minus", "Times", "Divide", "Mod", "Power", "Diff", "Over", "ATan2",
                           "EqualTo", "NotEqual", "LessThan", "LessThanEqual", "GreaterThan", "GreaterThanEqual"})
    cases.push_back(Binary(tool, "dem.tif", "{in}/dem2.tif"));
  // The bare 2 covers the constant form of the second input. For a cell of 3, And gives 2 and
  // LeftShift gives 12.
  for (const char* tool : {"And", "Or", "XOr", "LeftShift", "RightShift", "BooleanAnd", "BooleanOr", "BooleanXOr"})
    cases.push_back(Binary(tool, "zones.tif", "2"));
  // The combinatorial tools read both inputs as rasters.
  for (const char* tool : {"CombinatorialAnd", "CombinatorialOr", "CombinatorialXOr"})
    cases.push_back(Binary(tool, "zones.tif", "{in}/zones.tif"));

  const std::string surfaces = "in_rasters={in}/dem.tif;{in}/dem2.tif";
  for (const char* tool : {"EqualToFrequency", "GreaterThanFrequency", "LessThanFrequency"})
    cases.push_back(OfList(tool, "in_value_raster={in}/dem.tif", surfaces));
  cases.push_back(OfList("Popularity", "in_popularity_raster_or_constant=1", "in_rasters={in}/zones.tif;{in}/zones.tif"));
  cases.push_back(OfList("Rank", "in_rank_raster_or_constant=2", surfaces));
  for (const char* tool : {"HighestPosition", "LowestPosition"})
    cases.push_back(OfList(tool, "", "in_rasters_or_constants={in}/dem.tif;{in}/dem2.tif"));
  // The zone number picks the item at that place in the list, so the list has eight items for
  // zones 1 to 8: zone 1 takes dem.tif, zone 2 dem2.tif, zone 3 the constant 1 and zone 8 the
  // constant 6.
  cases.push_back(OfList("Pick", "in_position_raster={in}/zones.tif",
                         "in_rasters_or_constants={in}/dem.tif;{in}/dem2.tif;1;2;3;4;5;6"));
  cases.push_back(OfList("InList", "in_raster_or_constant={in}/zones.tif", "in_raster_or_constants=1;3;5"));
  cases.push_back(
      Of("CellStatistics", {"in_rasters_or_constants={in}/dem.tif;{in}/dem2.tif;5", "out_raster={out}/o.tif",
                            "statistics_type=MAXIMUM"}));
  cases.push_back(Of("Combine", {"in_rasters={in}/zones.tif;{in}/image.tif", "out_raster={out}/o.tif"}));

  cases.push_back(Of("Con", {"in_conditional_raster={in}/zones.tif", "in_true_raster_or_constant={in}/dem.tif",
                             "out_raster={out}/o.tif", "in_false_raster_or_constant=0", "where_clause=Value > 4"}));
  // The clause marks the cells that become null: zone 3 is emptied and the other zones take the
  // height.
  cases.push_back(Of("SetNull", {"in_conditional_raster={in}/zones.tif", "in_false_raster_or_constant={in}/dem.tif",
                                 "out_raster={out}/o.tif", "where_clause=Value = 3"}));
  cases.push_back(Of("Test", {"in_raster={in}/zones.tif", "where_clause=Value > 4", "out_raster={out}/o.tif"}));

  cases.push_back(Of("CreateConstantRaster",
                     {"out_raster={out}/o.tif", "constant_value=3", "data_type=INTEGER", kCell, kExtent}));
  cases.push_back(Of("CreateRandomRaster", {"out_raster={out}/o.tif", "seed_value=7", kCell, kExtent}));
  // No seed is given here. The checks look at how the output opens and is stored, not at its cell
  // values, so the case does not depend on them.
  cases.push_back(Of("CreateNormalRaster", {"out_raster={out}/o.tif", kCell, kExtent}));

  // Lookup reads a field of the attribute table that Combine writes.
  ToolCase lookup = Of("Lookup", {"in_raster={in}/combo.tif", "lookup_field=zones", "out_raster={out}/o.tif"});
  // The lookup field has the name of the first raster combined here, so the two must be changed
  // together.
  lookup.setup = {{"Combine", "in_rasters={in}/zones.tif;{in}/image.tif", "out_raster={in}/combo.tif"}};
  cases.push_back(lookup);
  cases.push_back(
      Of("Reclassify", {"in_raster={in}/zones.tif", "reclass_field=Value", "remap=1 4 1;5 8 2", "out_raster={out}/o.tif"}));
  // The remap table is the polygons' own table: each polygon's zone becomes
  // its class.
  ToolCase byTable = Of("ReclassByTable", {"in_raster={in}/zones.tif", "in_remap_table={in}/polys.shp",
                                           "from_value_field=zone", "to_value_field=zone",
                                           "output_value_field=Classvalue", "out_raster={out}/o.tif"});
  // Set before the push, which copies the case. It adds the two GeoPackage variants, where
  // {in}/polys.shp becomes {in}/polys.gpkg or {in}/layers.gpkg/polys.
  byTable.features = true;
  cases.push_back(byTable);
  ToolCase byFile = Of("ReclassByASCIIFile",
                       {"in_raster={in}/zones.tif", "in_remap_file={in}/remap.rmp", "out_raster={out}/o.tif"});
  // Written into {in} before the run, under the name that in_remap_file gives. The classes are
  // those of Reclassify above: zone 3 becomes 1 and zone 6 becomes 2.
  byFile.files = {{"remap.rmp", "1 4 : 1\n5 8 : 2\n"}};
  cases.push_back(byFile);
  cases.push_back(Of("Slice", {"in_raster={in}/dem.tif", "out_raster={out}/o.tif", "number_zones=5"}));

  // A height of 150 maps to 1 and 280 to 10, so 215, halfway, maps to 5.5.
  cases.push_back(Of("RescaleByFunction", {"in_raster={in}/dem.tif", "out_raster={out}/o.tif",
                                           "transformation_function=LINEAR 150 280", "from_scale=1", "to_scale=10"}));
  cases.push_back(
      Of("Fuzzification", {"in_raster={in}/dem.tif", "out_raster={out}/o.tif", "fuzzy_function=LINEAR 150 280"}));
  ToolCase overlay = Of("FuzzyOverlay", {"in_rasters={in}/f1.tif;{in}/f2.tif", "out_raster={out}/o.tif",
                                         "overlay_type=GAMMA", "gamma=0.5"});
  // The overlay needs memberships from 0 to 1, not heights, so both of its inputs are made first.
  // With gamma 0.5, two memberships of 0.5 give the root of 0.75 * 0.25, about 0.43.
  overlay.setup = {{"Fuzzification", "in_raster={in}/dem.tif", "out_raster={in}/f1.tif", "fuzzy_function=LINEAR 150 280"},
                   {"Fuzzification", "in_raster={in}/dem2.tif", "out_raster={in}/f2.tif", "fuzzy_function=LARGE 120 5"}};
  cases.push_back(overlay);
  // The weights add up to 1. Zone 1 scores 1 * 0.6 + 9 * 0.4 = 4.2 before it becomes a whole
  // class, and zone 8 is NODATA through the first table.
  cases.push_back(Of("WeightedOverlay",
                     {"in_weighted_overlay_table=\"{in}/zones.tif\" 0.6 VALUE (1=1, 2=2, 3=3, 4=4, 5=5, 6=6, 7=7, "
                      "8=NODATA); \"{in}/zones.tif\" 0.4 VALUE (1=9, 2=8, 3=7, 4=6, 5=5, 6=4, 7=3, 8=2); SCALE 1 9 1",
                      "out_raster={out}/o.tif"}));
  cases.push_back(Of("WeightedSum",
                     {"in_rasters=\"{in}/dem.tif\" VALUE 0.5; \"{in}/dem2.tif\" VALUE 0.5", "out_raster={out}/o.tif"}));

  cases.push_back(Of("SingleOutputMapAlgebra",
                     {"expression_string=\"{in}/dem.tif\" + 1", "out_raster={out}/o.tif", "in_data={in}/dem.tif"}));
  // The outputs are named only inside the expression, so both are listed here in place of the
  // default. As no word's value is just an output path, RefusesAFileOfAnInputAsOutput skips this
  // case.
  cases.push_back(Of("MultiOutputMapAlgebra",
                     {"expression_string=\"{out}/a.tif\" = \"{in}/dem.tif\" + 10; \"{out}/b.tif\" = "
                      "\"{in}/dem.tif\" * \"{in}/dem2.tif\""},
                     {"{out}/a.tif", "{out}/b.tif"}));
  cases.push_back(Of("RasterCalculator", {"expression='{in}/dem.tif' * 2 - '{in}/dem2.tif'", "output_raster={out}/o.tif"}));
  return cases;
}

}  // namespace gpzu::conformance
