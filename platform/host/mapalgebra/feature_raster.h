#pragma once
// Features where a map-algebra statement reads rasters: a feature class
// burnt into a raster on the analysis grid, and a copy of features for the
// functions that read them as points, lines or polygons.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/feature.h"

#include <string>
#include <vector>

namespace quor::mapalgebra {

// Burns the object ids of the features (read from their file) into a new
// signed 32-bit GeoTIFF at outPath, on the analysis grid that the
// environment resolves with the rasters given (extent, cell size, snap
// raster, output coordinate system). Cells that no feature touches are
// NoData. Fails, saying why, for features held only in memory and for a grid
// that cannot be resolved (no raster and no cell size setting).
// With attributeTable, the raster gets an attribute table of one row per
// feature: "Value" the object id, then the features' fields (whole numbers,
// numbers, else text), so that a field of the features is a field of the
// raster.
HRESULT RasterizeFeatures(IFeatureClass* features, IRasterAnalysisEnvironment* env,
                          const std::vector<IUnknown*>& rasters, const std::string& outPath,
                          bool attributeTable = false);

// Copies the features (read from their file) into a new Shapefile at
// outPath, projected into `into` when it is given.
HRESULT CopyFeatures(IFeatureClass* features, ISpatialReference* into, const std::string& outPath);

}  // namespace quor::mapalgebra
