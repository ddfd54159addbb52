#pragma once
// Internal: one open GDAL dataset, shared by the dataset object, its bands
// and the rasters made from them. GDAL datasets are not thread-safe, so
// every call on one goes through its lock.
#include "platform/host/data/raster.h"

#include <gdal_priv.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::data {

struct Grid {
  double left = 0, top = 0;  // upper-left corner
  double cx = 1, cy = 1;     // cell width and height, both positive
  LONG cols = 0, rows = 0;
  Box Extent() const { return Box{left, top - cy * rows, left + cx * cols, top, cols <= 0 || rows <= 0}; }
};

struct GdalSource;
// Closes the file of a raster created here, checking the close: one that
// is not written whole is removed, and ClosedWhole says why.
void CloseMadeRaster(GdalSource& src);

struct GdalSource {
  std::string path;  // empty for a memory dataset
  std::string name;
  GDALDataset* ds = nullptr;
  bool update = false;
  bool made = false;  // created as a file here: its close writes the rest
  std::recursive_mutex mu;
  ComPtr<ISpatialReference> sr;  // unknown reference when the file has none
  std::mutex readersMu;
  std::vector<GDALDataset*> readers;  // spare handles of TakeReader

  ~GdalSource() { Close(); }
  void Close() {
    {
      std::lock_guard lock(readersMu);
      for (GDALDataset* r : readers) GDALClose(r);
      readers.clear();
    }
    if (ds && made && !path.empty()) CloseMadeRaster(*this);
    if (ds) GDALClose(ds);
    ds = nullptr;
  }
  // A handle of its own for one reader of a file opened read-only, so that
  // readers on several threads need not queue for ds; null when there is no
  // file or it cannot be opened again (read through ds then). Given back
  // with ReturnReader.
  GDALDataset* TakeReader() {
    if (update || path.empty()) return nullptr;
    {
      std::lock_guard lock(readersMu);
      if (!readers.empty()) {
        GDALDataset* r = readers.back();
        readers.pop_back();
        return r;
      }
    }
    return GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  }
  void ReturnReader(GDALDataset* r) {
    std::lock_guard lock(readersMu);
    readers.push_back(r);
  }
  // Reads on other threads went through the spare handles: their cached
  // blocks are dropped too, not kept until the file closes.
  void FlushReaders() {
    std::lock_guard lock(readersMu);
    for (GDALDataset* r : readers) r->FlushCache(false);
  }
  Grid NativeGrid() const;
  LONG BandCount() const { return ds ? ds->GetRasterCount() : 0; }
};

rstPixelType PixelTypeOfBand(GDALRasterBand* band);
GDALDataType GdalTypeOf(rstPixelType type);

HRESULT MakeDatasetObject(std::shared_ptr<GdalSource> src, IRasterDataset** out);

}  // namespace quor::data
