#pragma once
// Features where rasters are read: a feature class burnt into a raster on
// the analysis grid, and a copy of features for the functions that read
// them as points, lines or polygons. Every raster operator input and mask
// that is a feature class is burnt here, so all take the same cells.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/rasterops/types.h"

#include <string>
#include <vector>

namespace quor::raster {

// What a feature burns into its cells: its object id, the number a field
// holds (a feature whose field is empty burns nothing), or one number.
struct FeatureBurn {
  enum class Kind { ObjectId, Field, Constant };
  Kind kind = Kind::ObjectId;
  std::string field;
  double constant = 1.0;

  static FeatureBurn Field(std::string name) { return {Kind::Field, std::move(name), 1.0}; }
  static FeatureBurn Constant(double value) { return {Kind::Constant, {}, value}; }
};

// Burns the features (a feature class, or a descriptor of one; read from
// their file) into a new GeoTIFF at outPath on the grid given, brought into
// its reference. Points burn the cell they fall in, polygons the cells whose
// centres they cover, lines every cell they cross. Object ids and integer
// fields give signed 32-bit cells, other numbers 64-bit ones; cells that no
// feature burns are NoData. A descriptor that names a field burns that
// field unless burn says otherwise. Fails, saying why, for features held
// only in memory, a field the features lack or that holds no numbers.
// With attributeTable, a raster of object ids gets a table of one row per
// feature: "Value" the object id, then the features' fields (whole numbers,
// numbers, else text), so that a field of the features is a field of the
// raster.
HRESULT RasterizeOnGrid(IUnknown* features, const data::AnalysisGrid& grid, const std::string& outPath,
                        FeatureBurn burn = {}, bool attributeTable = false);

// The same burn of object ids on the analysis grid that the environment
// resolves with the rasters given (extent, cell size, snap raster, output
// coordinate system); fails when it cannot be resolved (no raster and no
// cell size setting).
HRESULT RasterizeFeatures(IFeatureClass* features, IRasterAnalysisEnvironment* env,
                          const std::vector<IUnknown*>& rasters, const std::string& outPath,
                          bool attributeTable = false);

// The features' field burnt by GDAL's rasterize utility onto the grid as
// signed 32-bit cells into a new GeoTIFF at outPath, cells no feature
// burns NoData (INT32_MIN), in the grid's reference (none when it has
// none). Every write and the close are watched: a full disk fails naming
// its folder. Throws OpError; `what` names the features in messages.
void BurnFieldOnGrid(const data::VectorInput& src, const std::string& field, const Grid& grid,
                     const std::string& outPath, const std::string& what);

// Copies the features (read from their file) into a new Shapefile at
// outPath, projected into `into` when it is given.
HRESULT CopyFeatures(IFeatureClass* features, ISpatialReference* into, const std::string& outPath);

}  // namespace quor::raster
