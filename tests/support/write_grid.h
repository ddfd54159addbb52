#pragma once
// A one-band GeoTIFF written from a table of cells, the writing side of
// read_grid.h; GDAL alone, for tests that do not link the host.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gpzu::test {

// Where the grid lies and what marks NoData.
struct GridPlace {
  GridPlace() = default;
  GridPlace(const std::array<double, 6>& g, std::optional<double> nd = std::nullopt, std::string s = {})
      : gt(g), noData(nd), srs(std::move(s)) {}
  std::array<double, 6> gt{0, 1, 0, 0, 0, -1};
  std::optional<double> noData;
  std::string srs;  // any text GDAL's SetFromUserInput reads ("EPSG:32616"); empty: none
};

// cols x rows cells, row by row, stored as `type`; false when the file
// cannot be written.
inline bool WriteGrid(const std::string& path, int cols, int rows, GDALDataType type,
                      const std::vector<double>& cells, const GridPlace& place = {}) {
  if (cells.size() != static_cast<size_t>(cols) * static_cast<size_t>(rows)) return false;
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, 1, type, nullptr);
  if (!ds) return false;
  std::array<double, 6> gt = place.gt;
  GDALSetGeoTransform(ds, gt.data());
  if (!place.srs.empty()) {
    OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    if (OSRSetFromUserInput(sr, place.srs.c_str()) == OGRERR_NONE && OSRExportToWkt(sr, &wkt) == OGRERR_NONE)
      GDALSetProjection(ds, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(sr);
  }
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  if (place.noData) GDALSetRasterNoDataValue(band, *place.noData);
  std::vector<double> c(cells);
  const CPLErr err = GDALRasterIO(band, GF_Write, 0, 0, cols, rows, c.data(), cols, rows, GDT_Float64, 0, 0);
  GDALClose(ds);
  return err == CE_None;
}

// The same with NoData cells left empty; they take place.noData, which
// must be set.
inline bool WriteGrid(const std::string& path, int cols, int rows, GDALDataType type,
                      const std::vector<std::optional<double>>& cells, const GridPlace& place) {
  if (!place.noData) return false;
  std::vector<double> v;
  v.reserve(cells.size());
  for (const auto& c : cells) v.push_back(c ? *c : *place.noData);
  return WriteGrid(path, cols, rows, type, v, place);
}

}  // namespace gpzu::test
