/*
 * Turns in-memory bands of doubles into a raster file through GDAL. A file is reserved in pending,
 * created by the target's driver, filled band by band and row by row, closed, given pyramids if
 * wanted, and only then committed. GDAL failures along the way are noted in one WriteWatch, which
 * is asked after each row and again after closing. Failures leave as OpError, thrown before the
 * commit has gone through.
 */
#include "platform/host/rasterops/band_stack_output.h"

#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/gp/services.h"

#include <gdal_priv.h>
#include <cpl_string.h>

#include <cmath>
#include <memory>

namespace quor::raster {

namespace {

// Pixel types without a case of their own are stored as 32-bit floats.
GDALDataType GdalTypeOf(PixelType type) {
  switch (type) {
    case PixelType::U8: return GDT_Byte;
    case PixelType::U16: return GDT_UInt16;
    case PixelType::S16: return GDT_Int16;
    case PixelType::S32: return GDT_Int32;
    case PixelType::F64: return GDT_Float64;
    default: return GDT_Float32;
  }
}

}  // namespace

void WriteBandStack(const OutputTarget& target, int32_t cols, int32_t rows, const std::array<double, 6>& geotransform,
                    const std::string& wkt, PixelType type, double noData,
                    const std::vector<std::vector<double>>& bands) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(target.driver.c_str());
  if (!driver) throw OpError(E_INVALIDARG, "The raster format '" + target.driver + "' is not available.");
  data::PendingOutput pending;
  if (FAILED(pending.Reserve(target.path, host::RunOverwrite() != 0, true)))
    throw OpError(E_FAIL, data::LastErrorMessage());
  data::WriteWatch watch;
  auto failed = [&] {
    const HRESULT hr = watch.Report("Cannot write the output '" + target.path + "'", target.path);
    return OpError(hr, data::LastErrorMessage());
  };
  const GDALDataType gdalType = GdalTypeOf(type);
  {
    // TRUE hands the option list to co, which frees it.
    CPLStringList co(data::RasterCreationOptionList(target.driver, gdalType, 0, target.creationOptions), TRUE);
    // Declared after pending and watch, so when an exception unwinds, the dataset closes before
    // either of them goes.
    std::unique_ptr<GDALDataset> ds(
        driver->Create(pending.Path().c_str(), cols, rows, static_cast<int>(bands.size()), gdalType, co.List()));
    if (!ds) {
      watch.NoteFailure(CPLGetLastErrorMsg());
      throw failed();
    }
    // SetGeoTransform takes a non-const pointer, hence the copy.
    auto gt = geotransform;
    ds->SetGeoTransform(gt.data());
    if (!wkt.empty()) ds->SetProjection(wkt.c_str());
    std::vector<double> row(static_cast<size_t>(cols));
    for (size_t b = 0; b < bands.size(); ++b) {
      // GDAL counts bands from 1, so bands[0] goes to band 1.
      GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b) + 1);
      band->SetNoDataValue(noData);
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
          // Cells lie row by row: with 4 columns, row 2, column 1 is index 2 * 4 + 1 = 9. The cast
          // keeps the product from overflowing 32 bits on large rasters.
          const double v = bands[b][static_cast<size_t>(r) * cols + c];
          row[static_cast<size_t>(c)] = std::isnan(v) ? noData : v;
        }
        // GDAL converts the doubles to the band's type, rounding and clamping for integers: 300.6
        // becomes 255 in a U8 band.
        if (band->RasterIO(GF_Write, 0, r, cols, 1, row.data(), cols, 1, GDT_Float64, 0, 0, nullptr) != CE_None)
          watch.NoteFailure(CPLGetLastErrorMsg());
        if (watch.Failed()) throw failed();
      }
      if (target.keepStatistics) {
        // The band's blocks go to the file first, under the watch; counting
        // them only reads, and a band with no valid cell has no statistics.
        if (band->FlushCache() != CE_None) watch.NoteFailure(CPLGetLastErrorMsg());
        if (watch.Failed()) throw failed();
        double mn = 0, mx = 0, mean = 0, sd = 0;
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        band->ComputeStatistics(FALSE, &mn, &mx, &mean, &sd, nullptr, nullptr);
      }
    }
    ds->FlushCache();
    // The last blocks, the directory and the statistics beside the file are
    // written on closing.
    ds.reset();
    // Closing through reset returns no status, so the watch is what tells of a failure there.
    if (watch.Failed()) throw failed();
  }
  // Runs on the closed, still uncommitted file; a failure here throws before Commit.
  if (target.keepStatistics && !target.temporary && FAILED(data::BuildOutputPyramids(pending.Path(), pending.FinalPath())))
    throw OpError(E_FAIL, data::LastErrorMessage());
  if (FAILED(pending.Commit())) throw OpError(E_FAIL, data::LastErrorMessage());
}

}  // namespace quor::raster
