#pragma once
// The inputs every tool of the conformance suite runs on: one small grid
// (64 x 48 cells of 30 m in UTM zone 16N) with a DEM, a second surface, a
// zone raster and a three-band image on it, and points, polygons and lines
// inside it, each as a Shapefile, as a GeoPackage of its own (geometry
// column "geom", as ogr2ogr writes it) and as a layer of one GeoPackage of
// several.
#include <filesystem>
#include <string>

namespace gpzu::conformance {

// The grid of every raster input.
struct InputGrid {
  static constexpr int kCols = 64;
  static constexpr int kRows = 48;
  static constexpr double kCell = 30.0;
  static constexpr double kLeft = 500000.0;
  static constexpr double kTop = 4001440.0;
  static constexpr const char* kSrs = "EPSG:32616";
};

// Writes into dir (which must exist):
//   dem.tif      Float32 hills with pits and peaks (about 150 to 280 m)
//   dem2.tif     Float32 second surface, positive everywhere
//   zones.tif    Int32 zones 1 to 8 in blocks of 16 x 24 cells
//   image.tif    three Byte bands whose values follow four classes in columns
//   pts.shp      12 points with fields id (integer), value (real),
//                zone (integer), Classvalue (integer), height (real)
//   polys.shp    4 polygons with id, zone, Classvalue
//   lines.shp    3 lines with id, value
//   pts.gpkg, polys.gpkg, lines.gpkg   the same, one layer each
//   layers.gpkg  layers "pts", "polys" and "lines"
// Throws std::runtime_error naming the file it could not write.
void MakeInputs(const std::filesystem::path& dir);

}  // namespace gpzu::conformance
