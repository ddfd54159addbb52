/*
 * Takes the figures stored with one band and has GDAL work them out again on an in-memory copy of
 * its cells. The stored minimum and maximum also set the bins expected of the histogram, so the
 * statistics are read first. A failed ASSERT leaves only this helper, and the calling test goes
 * on.
 */
#pragma once
// Checks the statistics and default histogram stored with a raster file
// against GDAL's own exact passes over the same cells, copied into a
// dataset in memory that carries nothing else. Bins as the host asks for
// them: one a value for integer cells spanning fewer than 65536 values,
// else 256 over the range.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace gpzu::test {

inline void ExpectGdalsStoredStatistics(const std::string& path, int bandIndex = 1) {
  SCOPED_TRACE(path);
  auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  ASSERT_NE(ds, nullptr);
  GDALRasterBand& band = *ds->GetRasterBand(bandIndex);
  const int cols = band.GetXSize(), rows = band.GetYSize();
  const GDALDataType type = band.GetRasterDataType();
  GDALDataset* mem = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", cols, rows, 1, type, nullptr);
  ASSERT_NE(mem, nullptr);
  GDALRasterBand& copy = *mem->GetRasterBand(1);
  int has = 0;
  const double nd = band.GetNoDataValue(&has);
  // Without the same NoData value the copy would count those cells as data.
  if (has) copy.SetNoDataValue(nd);
  if (const char* pt = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE"))
    copy.SetMetadataItem("PIXELTYPE", pt, "IMAGE_STRUCTURE");
  std::vector<double> cells(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  ASSERT_EQ(band.RasterIO(GF_Read, 0, 0, cols, rows, cells.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
  ASSERT_EQ(copy.RasterIO(GF_Write, 0, 0, cols, rows, cells.data(), cols, rows, GDT_Float64, 0, 0), CE_None);

  double stored[4], exact[4];
  // With force off, GDAL does not scan the cells to fill in missing statistics, so the call
  // succeeds only if they are stored.
  ASSERT_EQ(band.GetStatistics(FALSE, FALSE, &stored[0], &stored[1], &stored[2], &stored[3]), CE_None)
      << "no statistics stored";
  // This also sets the copy's STATISTICS_ items, which the loop below compares as text.
  ASSERT_EQ(copy.ComputeStatistics(FALSE, &exact[0], &exact[1], &exact[2], &exact[3], nullptr, nullptr), CE_None);
  for (const char* item : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_VALID_PERCENT"}) {
    const char* a = band.GetMetadataItem(item);
    const char* b = copy.GetMetadataItem(item);
    EXPECT_STREQ(a ? a : "", b ? b : "") << item;
  }
  for (int i = 2; i < 4; ++i)
    if (stored[i] != exact[i]) {
      // Mean and standard deviation may differ by rounding: 1e-12 absolute up to 1, relative
      // above, so 5e-10 for a mean of 500.
      EXPECT_NEAR(stored[i], exact[i], 1e-12 * std::max(1.0, std::fabs(exact[i])));
    }

  const bool integer = type != GDT_Float32 && type != GDT_Float64;
  double lo = stored[0], hi = stored[1];
  int n = 256;
  if (integer && hi - lo < 65536) {
    n = static_cast<int>(hi - lo) + 1;
    // Half a unit each way centres each integer in its bin: 0 to 255 gives 256 bins over -0.5 to
    // 255.5.
    lo -= 0.5, hi += 0.5;
  } else if (hi <= lo) {
    // A constant floating-point band has no width to divide: 3.5 throughout gives 3.5 to 4.5.
    hi = lo + 1;
  }
  double dlo = 0, dhi = 0;
  int count = 0;
  GUIntBig* kept = nullptr;
  ASSERT_EQ(band.GetDefaultHistogram(&dlo, &dhi, &count, &kept, FALSE, nullptr, nullptr), CE_None)
      << "no histogram stored";
  std::vector<GUIntBig> expected(static_cast<size_t>(n));
  // Out-of-range values count in the end bins, and no sampling is allowed.
  ASSERT_EQ(copy.GetHistogram(lo, hi, n, expected.data(), TRUE, FALSE, nullptr, nullptr), CE_None);
  EXPECT_DOUBLE_EQ(dlo, lo);
  EXPECT_DOUBLE_EQ(dhi, hi);
  EXPECT_EQ(std::vector<GUIntBig>(kept, kept + count), expected);
  CPLFree(kept);
  GDALClose(mem);
  GDALClose(ds);
}

}  // namespace gpzu::test
