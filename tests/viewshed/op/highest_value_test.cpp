// The DEM's highest value read from its file on one thread and on several,
// against the largest of the cells each case knows to be valid.
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "tests/support/shared_data.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Planted {
  int x, y;
  double value;
  bool valid;
};

struct Case {
  const char* name;
  GDALDataType type;
  int width, height;
  bool tiled;
  std::optional<double> noData;
  bool maskBand;  // a mask of the dataset's own hiding the planted cells
  std::vector<Planted> planted;
  bool allNoData;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Writes the case's file: a ramp of small values, the planted cells over it.
// Returns the largest valid cell, empty when there is none.
std::optional<double> WriteCase(const Case& c, const std::string& path) {
  std::vector<double> cells(static_cast<std::size_t>(c.width) * c.height);
  std::vector<bool> valid(cells.size(), !c.allNoData);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) cells[y * c.width + x] = c.allNoData ? *c.noData : (x * 7 + y * 13) % 90;
  for (const Planted& p : c.planted) {
    cells[p.y * c.width + p.x] = p.value;
    valid[p.y * c.width + p.x] = p.valid;
  }
  const char* tiled[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE", nullptr};
  const char* stripped[] = {"BLOCKYSIZE=1", nullptr};
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), c.width, c.height, 1, c.type,
                               const_cast<char**>(c.tiled ? tiled : stripped));
  EXPECT_NE(ds, nullptr);
  if (!ds) return std::nullopt;
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  if (c.noData) GDALSetRasterNoDataValue(band, *c.noData);
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, c.width, c.height, cells.data(), c.width, c.height, GDT_Float64, 0, 0),
            CE_None);
  if (c.maskBand) {
    EXPECT_EQ(GDALCreateDatasetMaskBand(ds, GMF_PER_DATASET), CE_None);
    std::vector<uint8_t> shown(cells.size(), 255);
    for (const Planted& p : c.planted) shown[p.y * c.width + p.x] = 0;
    EXPECT_EQ(GDALRasterIO(GDALGetMaskBand(band), GF_Write, 0, 0, c.width, c.height, shown.data(), c.width, c.height,
                           GDT_Byte, 0, 0),
              CE_None);
  }
  GDALClose(ds);
  std::optional<double> highest;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (valid[i] && (!highest || cells[i] > *highest)) highest = cells[i];
  return highest;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Case kCases[] = {
    // NoData above every valid cell, NaN, and a float within the NoData
    // tolerance; the highest in the right-hand partial block.
    {"float_nodata", GDT_Float32, 100, 70, true, 5000.0, false,
     {{3, 4, 5000.0, false}, {20, 2, 5000.0005, false}, {5, 20, kNaN, false}, {99, 69, 350.5, true}}, false},
    // Just beyond the tolerance the cell counts.
    {"float_near_nodata", GDT_Float32, 37, 29, true, 5000.0, false,
     {{3, 4, 5000.0, false}, {17, 17, 5000.5, true}}, false},
    {"double_nan", GDT_Float64, 40, 33, true, std::nullopt, false,
     {{0, 0, kNaN, false}, {39, 32, kNaN, false}, {1, 32, 123.25, true}}, false},
    {"int16_rows", GDT_Int16, 23, 11, false, 32767.0, false,
     {{0, 0, 32767.0, false}, {22, 10, 1234.0, true}, {11, 5, -300.0, true}}, false},
    {"uint16_no_nodata", GDT_UInt16, 50, 40, true, std::nullopt, false, {{49, 0, 65535.0, true}}, false},
    {"int32_nodata", GDT_Int32, 33, 17, true, -1.0, false, {{7, 7, 70000.0, true}, {8, 8, -1.0, false}}, false},
    // The band's own mask does not hide cells from the highest value, as the
    // runs have always read it.
    {"byte_mask", GDT_Byte, 20, 10, true, std::nullopt, true, {{19, 9, 250.0, true}}, false},
    {"all_nodata", GDT_Float32, 30, 30, true, -9999.0, false, {}, true},
};

class HighestValueTest : public ::testing::TestWithParam<Case> {};

TEST_P(HighestValueTest, IsTheLargestValidCellOnAnyThreadCount) {
  const Case& c = GetParam();
  const std::string path = (gpzu::test::SharedDataCopyFolder() / (std::string(c.name) + ".tif")).string();
  const std::optional<double> expected = WriteCase(c, path);
  for (const int32_t threads : {1, 3, 8}) {
    double highest = -1.0;
    const bool found = GPZUViewshed::HighestValueOf(path, threads, &highest);
    EXPECT_EQ(found, expected.has_value()) << c.name << " on " << threads;
    if (expected && found) {
      EXPECT_EQ(highest, *expected) << c.name << " on " << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, HighestValueTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(HighestValueOf, FalseForNoFile) {
  double highest = 0.0;
  EXPECT_FALSE(GPZUViewshed::HighestValueOf("", 4, &highest));
  EXPECT_FALSE(GPZUViewshed::HighestValueOf((gpzu::test::SharedDataCopyFolder() / "none.tif").string(), 4, &highest));
}

}  // namespace
