// The module's own engines that are tools (the geodesic viewshed, region
// location) and the classes that are no tool of their own.
#include "tests/gpzu/conformance/cases.h"

namespace gpzu::conformance {

namespace {

// A class the host cannot run as a tool: no parameters, no Execute.
ToolCase Internal(const std::string& cls, const std::string& what) {
  return {.tool = cls, .whyNot = "not a tool: " + what};
}

}  // namespace

std::vector<ToolCase> EngineCases() {
  return {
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

      Internal("WeightedOverlayFunction",
               "the weighted overlay raster function, computing blocks on request for a raster that names it; the "
               "WeightedOverlay tool computes its output itself, so only the function's own tests reach it"),
      Internal("WeightedOverlayFunctionArguments",
               "the argument object that a WeightedOverlayFunction is bound with (rasters, influences, fields, "
               "remaps, scale); reached with the function by its own tests"),
      Internal("WeightedSumFunction",
               "the weighted sum raster function, computing blocks on request; the WeightedSum tool computes its "
               "output itself, so only the function's own tests reach it"),
      Internal("WeightedSumFunctionArguments",
               "the argument object that a WeightedSumFunction is bound with (rasters, fields, weights); reached "
               "with the function by its own tests"),
      Internal("ZSWorker1",
               "the worker of one job of distributed zonal statistics, run by `gpzu worker` when ZonalStatistics "
               "splits a value raster of more than 25,000,000 cells; the ZonalStatistics case is far smaller, so "
               "the distributed tests reach it"),
      Internal("ZSWorker2",
               "the worker that writes a zonal statistics raster from a saved partial result; nothing in the "
               "module launches it, only its own tests"),
      Internal("PixelhostGPAdapter",
               "the image-service adapter, handing two objects of its caller to the host's image-service "
               "processing service, which this platform does not offer; its own tests check that answer"),
      Internal("LocalFunctionRasterEnv",
               "the local-function environment object, giving the host the analysis environment of a local "
               "function's inputs; the host asks it, no tool of the module does, so only its own tests reach it"),
  };
}

}  // namespace gpzu::conformance
