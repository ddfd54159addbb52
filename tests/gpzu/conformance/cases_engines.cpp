// The module's own engines that are tools (the geodesic viewshed, region
// location) and the classes that are no tool of their own.
#include "tests/gpzu/conformance/cases.h"

#include "apps/gpzu/internal_classes.h"

namespace gpzu::conformance {

namespace {

// A class the host cannot run as a tool: no parameters, no Execute.
ToolCase Internal(const std::string& cls, const std::string& what) {
  return {.tool = cls, .whyNot = "not a tool: " + what};
}

}  // namespace

std::vector<ToolCase> EngineCases() {
  std::vector<ToolCase> cases = {
      // Every observer point, with the optional outputs: the above ground
      // level raster and the observer-region table.
      {.tool = "Viewshed2",
       .args = {"in_raster={in}/dem.tif", "in_observer_features={in}/pts.shp", "out_raster={out}/seen.tif",
                "out_agl_raster={out}/agl.tif", "analysis_type=OBSERVERS",
                "out_observer_region_relationship_table={out}/regions.dbf", "outer_radius=600 Meters"},
       .outputs = {"{out}/seen.tif", "{out}/agl.tif", "{out}/regions.dbf"},
       .features = true},
      // Two regions of a tenth of a square kilometre over the DEM's values.
      {.tool = "LocateRegions",
       .args = {"in_raster={in}/dem.tif", "out_raster={out}/regions.tif", "total_area=0.1",
                "area_units=SQUARE_KILOMETERS", "number_of_regions=2"},
       .outputs = {"{out}/regions.tif"}},

  };
  // The classes that are no tool: the one list gpzu itself keeps.
  for (const auto& c : kInternalClasses) cases.push_back(Internal(c.name, c.what));
  return cases;
}

}  // namespace gpzu::conformance
