#pragma once
// A deflate-tiled GeoTIFF written cell by cell, for tests of reads that
// decompress tiles, and a way to damage one tile so that every read over it
// fails.
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"

#include <gdal_priv.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace gpzu::test {

struct TiledRasterLayout {
  int32_t columns = 0, rows = 0;
  int32_t tile = 16;  // tile edge, a multiple of 16
  double x0 = 0, top = 0, cell = 1;  // upper-left corner and cell edge
  int epsg = 4326;
  rstPixelType type = PT_FLOAT;
};

// Writes the raster at path: value(c, r) in every cell where valid(c, r),
// the type's NoData elsewhere. The file is closed on return; false when it
// could not be written.
template <class T, class Value, class Valid>
bool WriteTiledRaster(const std::string& path, const TiledRasterLayout& l, Value value, Valid valid) {
  quor::data::RasterCreateOptions o;
  o.originX = l.x0;
  o.originY = l.top - l.rows * l.cell;
  o.columns = l.columns;
  o.rows = l.rows;
  o.cellX = o.cellY = l.cell;
  o.pixelType = l.type;
  o.hasNoData = true;
  o.noData = quor::data::DefaultNoData(l.type);
  o.creationOptions = {"TILED=YES", "COMPRESS=DEFLATE", "BLOCKXSIZE=" + std::to_string(l.tile),
                       "BLOCKYSIZE=" + std::to_string(l.tile)};
  if (FAILED(quor::data::CreateSpatialReferenceFromEpsg(l.epsg, o.spatialReference.put()))) return false;
  quor::ComPtr<IRasterDataset> ds;
  if (FAILED(quor::data::CreateRasterDataset(path, o, ds.put()))) return false;
  quor::ComPtr<IRaster> r;
  if (FAILED(ds->CreateDefaultRaster(r.put()))) return false;
  quor::ComPtr<IPnt> size, at;
  quor::data::CreatePnt(l.columns, l.rows, size.put());
  quor::data::CreatePnt(0, 0, at.put());
  quor::ComPtr<IPixelBlock> b;
  if (FAILED(r->CreatePixelBlock(size.get(), b.put()))) return false;
  T* data = static_cast<T*>(quor::data::PixelData(b.get(), 0));
  uint8_t* mask = quor::data::PixelMask(b.get(), 0);
  for (int32_t k = 0; k < l.columns * l.rows; ++k) {
    const int32_t c = k % l.columns, row = k / l.columns;
    const bool ok = valid(c, row);
    data[k] = ok ? static_cast<T>(value(c, row)) : static_cast<T>(o.noData);
    quor::data::MaskSet(mask, static_cast<size_t>(k), ok);
  }
  return SUCCEEDED(r.As<IRasterEdit>()->Write(at.get(), b.get()));
}

// Overwrites the stored bytes of tile (tx, ty) of the first band with
// bytes no decompressor takes; false when the tile has no bytes stored.
inline bool DamageTile(const std::string& path, int tx, int ty) {
  GDALAllRegister();
  int64_t offset = 0, size = 0;
  {
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds) return false;
    const std::string at = std::to_string(tx) + "_" + std::to_string(ty);
    const char* o = ds->GetRasterBand(1)->GetMetadataItem(("BLOCK_OFFSET_" + at).c_str(), "TIFF");
    const char* s = ds->GetRasterBand(1)->GetMetadataItem(("BLOCK_SIZE_" + at).c_str(), "TIFF");
    if (o && s) offset = std::stoll(o), size = std::stoll(s);
    GDALClose(ds);
  }
  if (offset <= 0 || size <= 0) return false;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  const std::vector<char> junk(static_cast<size_t>(size), static_cast<char>(0xFF));
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return static_cast<bool>(f);
}

}  // namespace gpzu::test
