#pragma once
// A band of a raster read back with GDAL, with its grid and coordinate
// system; GDAL alone, for tests that do not link the host.
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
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

// Band 1's cells, none where NoData; empty when the file cannot be read.
inline std::vector<std::optional<double>> ReadCells(const std::string& path) {
  const Grid g = ReadGrid(path);
  std::vector<std::optional<double>> out;
  for (size_t i = 0; i < g.cells.size(); ++i) out.push_back(g.valid[i] ? std::optional<double>(g.cells[i]) : std::nullopt);
  return out;
}

// Population statistics of the valid cells.
struct Stats {
  double min = 1e300, max = -1e300, mean = 0, std = 0;
};
inline Stats StatsOf(const Grid& g) {
  Stats s;
  double sum = 0, sum2 = 0;
  size_t n = 0;
  for (size_t i = 0; i < g.cells.size(); ++i) {
    if (!g.valid[i]) continue;
    s.min = std::min(s.min, g.cells[i]);
    s.max = std::max(s.max, g.cells[i]);
    sum += g.cells[i];
    sum2 += g.cells[i] * g.cells[i];
    ++n;
  }
  s.mean = sum / n;
  s.std = std::sqrt(std::max(0.0, sum2 / n - s.mean * s.mean));
  return s;
}

}  // namespace gpzu::test
