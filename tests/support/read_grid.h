#pragma once
// A band of a raster read back with GDAL, with its grid and coordinate
// system; GDAL alone, for tests that do not link the host.
#include <gdal.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace gpzu::test {

// The band's cells as doubles, with each cell's validity (not NoData, not
// NaN); no cells when they do not read.
struct Grid {
  int cols = 0, rows = 0, bands = 0;
  GDALDataType type = GDT_Unknown;
  std::vector<double> cells;
  std::vector<bool> valid;
  double gt[6] = {};
  std::string wkt;
  bool hasNoData = false;
  double noData = 0;
};

inline Grid ReadGrid(const std::string& path, int band = 1) {
  Grid g;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return g;
  g.cols = GDALGetRasterXSize(ds);
  g.rows = GDALGetRasterYSize(ds);
  g.bands = GDALGetRasterCount(ds);
  GDALGetGeoTransform(ds, g.gt);
  if (const char* w = GDALGetProjectionRef(ds)) g.wkt = w;
  GDALRasterBandH b = GDALGetRasterBand(ds, band);
  g.type = GDALGetRasterDataType(b);
  g.cells.resize(static_cast<size_t>(g.cols) * static_cast<size_t>(g.rows));
  if (GDALRasterIO(b, GF_Read, 0, 0, g.cols, g.rows, g.cells.data(), g.cols, g.rows, GDT_Float64, 0, 0) != CE_None)
    g.cells.clear();
  int has = 0;
  g.noData = GDALGetRasterNoDataValue(b, &has);
  g.hasNoData = has != 0;
  for (double v : g.cells) g.valid.push_back(!(has && v == g.noData) && !std::isnan(v));
  GDALClose(ds);
  return g;
}

}  // namespace gpzu::test
