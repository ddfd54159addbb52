// Whole stored blocks read and written past GDAL's block cache give the
// cells, validity and padding GDAL's own reads and writes give.
#include "platform/host/data/drivers.h"
#include "platform/host/data/direct_blocks.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using quor::data::ReadBlocksDirect;
using quor::data::WriteBlocksDirect;

using Dataset = std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>;

// A 37 x 23 tiled raster of 16 x 16 blocks (the last column and row cut),
// cells 0, 1, 2 ... in the type, every seventh cell the NoData 5 (when set).
Dataset MakeRaster(const std::string& path, GDALDataType type, bool noData) {
  GDALAllRegister();
  const char* options[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", nullptr};
  Dataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 37, 23, 1, type,
                                                                       const_cast<char**>(options)),
             [](GDALDataset* d) { GDALClose(d); });
  EXPECT_NE(ds, nullptr);
  std::vector<double> cells(37 * 23);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = noData && i % 7 == 3 ? 5.0 : static_cast<double>(i % 120) + 10;
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (noData) band->SetNoDataValue(5);
  EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, 37, 23, cells.data(), 37, 23, GDT_Float64, 0, 0), CE_None);
  ds->FlushCache();
  return ds;
}

struct Window {
  int col0, row0, cols, rows;
  bool whole;  // of whole blocks, cut at the edges
};

// Every type, with and without NoData; windows of whole blocks, through the
// cut edge blocks, and parts of blocks.
TEST(DirectBlocks, ReadTheCellsAndValidityGdalReads) {
  gpzu::test::ScratchFolder dir;
  const Window windows[] = {{0, 0, 37, 23, true},  {16, 0, 16, 16, true}, {32, 16, 5, 7, true},
                            {16, 16, 21, 7, true}, {3, 5, 30, 11, false}, {36, 22, 1, 1, false}};
  for (GDALDataType type : {GDT_Byte, GDT_Int16, GDT_UInt32, GDT_Float32, GDT_Float64})
    for (bool noData : {false, true}) {
      Dataset ds = MakeRaster(dir / (std::string(GDALGetDataTypeName(type)) + (noData ? "n" : "") + ".tif"), type, noData);
      GDALRasterBand& band = *ds->GetRasterBand(1);
      for (const Window& w : windows) {
        SCOPED_TRACE(std::string(GDALGetDataTypeName(type)) + (noData ? " NoData" : "") + " window at " +
                     std::to_string(w.col0) + "," + std::to_string(w.row0));
        const size_t n = static_cast<size_t>(w.cols) * w.rows;
        std::vector<double> expected(n), got(n, -1);
        std::vector<uint8_t> expectedValid(n), gotValid(n, 9);
        ASSERT_EQ(band.RasterIO(GF_Read, w.col0, w.row0, w.cols, w.rows, expected.data(), w.cols, w.rows, GDT_Float64,
                                0, 0),
                  CE_None);
        ASSERT_EQ(band.GetMaskBand()->RasterIO(GF_Read, w.col0, w.row0, w.cols, w.rows, expectedValid.data(), w.cols,
                                               w.rows, GDT_Byte, 0, 0),
                  CE_None);
        band.FlushCache();
        const GIntBig cached = GDALGetCacheUsed64();
        EXPECT_FALSE(ReadBlocksDirect(band, w.col0, w.row0, w.cols, w.rows, got.data(), GDT_Float64, 8,
                                      8 * static_cast<size_t>(w.cols), true, gotValid.data()) &&
                     !w.whole)
            << "a part of a block is left to the cache";
        ASSERT_TRUE(ReadBlocksDirect(band, w.col0, w.row0, w.cols, w.rows, got.data(), GDT_Float64, 8,
                                     8 * static_cast<size_t>(w.cols), false, gotValid.data()));
        EXPECT_EQ(got, expected);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(gotValid[i] != 0, expectedValid[i] != 0) << "cell " << i;
        EXPECT_EQ(GDALGetCacheUsed64(), cached) << "nothing more is cached";
      }
    }
}

// A block written through the cache and not yet flushed is read from there,
// not from the file.
TEST(DirectBlocks, ReadACachedBlockFromTheCache) {
  gpzu::test::ScratchFolder dir;
  Dataset ds = MakeRaster(dir / "c.tif", GDT_Int16, false);
  GDALRasterBand& band = *ds->GetRasterBand(1);
  int16_t v = 777;
  ASSERT_EQ(band.RasterIO(GF_Write, 17, 2, 1, 1, &v, 1, 1, GDT_Int16, 0, 0), CE_None);
  std::vector<int16_t> got(16 * 16);
  ASSERT_TRUE(ReadBlocksDirect(band, 16, 0, 16, 16, got.data(), GDT_Int16, 2, 32, true));
  EXPECT_EQ(got[2 * 16 + 1], 777);
}

// Written past the cache, whole blocks (the edge ones cut) read back as
// written; a cached older copy of a block written
// so is dropped, not flushed over it; a window of parts of blocks is left.
TEST(DirectBlocks, WriteWholeBlocksAndPadTheEdges) {
  gpzu::test::ScratchFolder dir;
  const std::string path = dir / "w.tif";
  {
    Dataset ds = MakeRaster(path, GDT_Float32, true);
    GDALRasterBand& band = *ds->GetRasterBand(1);
    float stale = -1;
    ASSERT_EQ(band.RasterIO(GF_Write, 33, 17, 1, 1, &stale, 1, 1, GDT_Float32, 0, 0), CE_None);
    std::vector<float> cells(21 * 7);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = 1000.5f + static_cast<float>(i);
    const float pad = 5;
    bool failed = true;
    EXPECT_FALSE(WriteBlocksDirect(band, 3, 16, 21, 7, cells.data(), 21 * 4, &pad, &failed));
    EXPECT_FALSE(failed);
    ASSERT_TRUE(WriteBlocksDirect(band, 16, 16, 21, 7, cells.data(), 21 * 4, &pad, &failed));
    EXPECT_FALSE(failed);
  }
  Dataset ds(static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly)), [](GDALDataset* d) { GDALClose(d); });
  ASSERT_NE(ds, nullptr);
  GDALRasterBand& band = *ds->GetRasterBand(1);
  std::vector<float> got(21 * 7);
  ASSERT_EQ(band.RasterIO(GF_Read, 16, 16, 21, 7, got.data(), 21, 7, GDT_Float32, 0, 0), CE_None);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 1000.5f + static_cast<float>(i)) << "cell " << i;
}

}  // namespace
