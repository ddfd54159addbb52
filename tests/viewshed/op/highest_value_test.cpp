// The DEM's highest value, read in windows on decoding threads, against the
// data library's own minimum-maximum over the whole file.
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace GPZUViewshed;

namespace {

struct Case {
  const char* what;
  GDALDataType type;
  int columns, rows;
  bool tiled;
  bool hasNoData;
  double noData;
  const char* pixelType;  // a creation option's value, or null
  std::function<double(int, int)> value;
};

// Writes the case as a deflated GeoTIFF; the values go through doubles.
std::string WriteCase(const gpzu::test::ScratchFolder& folder, const Case& k) {
  const std::string path = folder / (std::string(k.what) + ".tif");
  std::vector<std::string> options = {"COMPRESS=DEFLATE"};
  if (k.tiled) options.insert(options.end(), {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"});
  if (k.pixelType) options.push_back(std::string("PIXELTYPE=") + k.pixelType);
  std::vector<char*> list;
  for (std::string& o : options) list.push_back(o.data());
  list.push_back(nullptr);
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), k.columns, k.rows, 1, k.type, list.data());
  EXPECT_NE(ds, nullptr);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  if (k.hasNoData) GDALSetRasterNoDataValue(band, k.noData);
  std::vector<double> row(static_cast<size_t>(k.columns));
  for (int r = 0; r < k.rows; ++r) {
    for (int c = 0; c < k.columns; ++c) row[static_cast<size_t>(c)] = k.value(c, r);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, r, k.columns, 1, row.data(), k.columns, 1, GDT_Float64, 0, 0), CE_None);
  }
  GDALClose(ds);
  return path;
}

}  // namespace

TEST(HighestValue, WindowsOnThreadsGiveTheLibrarysMaximum) {
  GDALAllRegister();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 2048 x 1536 cells of 256-row tiles take two windows.
  const Case cases[] = {
      {"float_peak_in_second_window", GDT_Float32, 2048, 1536, true, true, -9999.0, nullptr,
       [](int c, int r) { return r == 1400 && c == 7 ? 1234.5 : (c * 3 + r) % 700 * 0.25; }},
      {"float_nan_and_nodata_above", GDT_Float32, 2048, 1536, true, true, 5000.0, nullptr,
       [=](int c, int r) { return (c + r) % 13 == 0 ? nan : (c + r) % 17 == 0 ? 5000.0 : (c % 100) - 50.0; }},
      {"first_window_without_value", GDT_Int16, 2048, 1536, true, true, -32768.0, nullptr,
       [](int c, int r) { return r < 1024 ? -32768.0 : -(c % 300) - 1.0; }},
      {"byte_strips", GDT_Byte, 1500, 1700, false, true, 255.0, nullptr,
       [](int c, int r) { return (c * r) % 255; }},
      {"uint16_no_nodata", GDT_UInt16, 300, 200, true, false, 0.0, nullptr,
       [](int c, int r) { return c * 200 + r; }},
      {"int32_negative", GDT_Int32, 300, 300, false, true, 0.0, nullptr,
       [](int c, int r) { return -1000000.0 - c - r; }},
      {"uint32_large", GDT_UInt32, 257, 3, false, true, 1.0, nullptr,
       [](int c, int) { return 4294967000.0 + c; }},
      {"double_tiny_steps", GDT_Float64, 700, 600, true, true, -1e300, nullptr,
       [](int c, int r) { return 1.0 + (c * 601 + r) * 1e-15; }},
      {"int16_odd_width", GDT_Int16, 333, 257, true, true, -1.0, nullptr,
       [](int c, int r) { return c * 90 + r; }},
      {"float_odd_width", GDT_Float32, 301, 299, true, false, 0.0, nullptr,
       [](int c, int r) { return c * 1.5 - r; }},
      {"byte_odd_width", GDT_Byte, 301, 20, true, false, 0.0, nullptr,
       [](int c, int) { return c % 251 + (c > 290 ? 4 : 0); }},
      {"every_cell_nodata", GDT_Float32, 400, 300, true, true, -1.0, nullptr, [](int, int) { return -1.0; }},
      {"signed_bytes", GDT_Byte, 300, 300, true, true, 0.0, "SIGNEDBYTE",
       [](int c, int r) { return (c + r) % 256; }},
  };
  gpzu::test::ScratchFolder folder("highest-value");
  ASSERT_FALSE(folder.path().empty());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = WriteCase(folder, k);
    double want[2] = {0.0, 0.0};
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool has = GDALComputeRasterMinMax(GDALGetRasterBand(ds, 1), FALSE, want) == CE_None;
    CPLPopErrorHandler();
    GDALClose(ds);
    for (int threads : {1, 4}) {
      double got = -123.0;
      CPLPushErrorHandler(CPLQuietErrorHandler);
      const bool read = HighestValueOf(path, threads, &got);
      CPLPopErrorHandler();
      ASSERT_EQ(read, has) << threads << " threads";
      if (has) {
        EXPECT_EQ(got, want[1]) << threads << " threads";
      }
    }
  }
}

TEST(HighestValue, NoFileNoValue) {
  double v = 7.0;
  EXPECT_FALSE(HighestValueOf("", 4, &v));
  EXPECT_FALSE(HighestValueOf("/nonexistent/dem.tif", 4, &v));
  EXPECT_EQ(v, 7.0);
}
