/*
 * Lets a test state its rasters as tables of doubles: Make writes a table to a file, the engine
 * runs on it, and Read returns a raster as a table to compare. ND ties both ends together, turning
 * into the file's own NoData value when written and back into ND when read, so tables need not
 * change with the declared value. OptionsOnGrid describes a grid directly, without a raster to
 * take it from. Paths are usable only once SetUp has filled in the folder.
 */
#pragma once
// Tiny GeoTIFFs in a temporary folder, written and read back cell by cell.
#include "platform/host/rasterops/engine.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::raster::testing {

constexpr double ND = -9999.0;  // marks a NoData cell in the tables of the tests

// Options of a run over a cols x rows grid of 30 m cells (blockRows 0:
// the engine's own block size).
inline RunOptions OptionsOnGrid(int32_t cols, int32_t rows, int threads, int32_t blockRows = 0) {
  RunOptions options;
  options.threads = threads;
  options.blockRows = blockRows;
  Grid g;
  g.cols = cols;
  g.rows = rows;
  // Rows run downwards, so their step is negative: the cell at column 3, row 2 has its upper left
  // corner at 500000 + 3 * 30 = 500090 and 4000000 - 2 * 30 = 3999940.
  g.geotransform = {500000, 30, 0, 4000000, 0, -30};
  options.grid = g;
  return options;
}

struct ReadBack {
  PixelType type = PixelType::F64;
  std::optional<double> noData;
  std::vector<double> cells;  // ND where NoData
};

inline GDALDataType GdalType(PixelType t) {
  switch (t) {
    // Signed and unsigned bytes share one GDAL type here; the PIXELTYPE item in the file tells
    // them apart, so this result alone does not give the sign.
    case PixelType::U8: case PixelType::S8: return GDT_Byte;
    case PixelType::U16: return GDT_UInt16;
    case PixelType::S16: return GDT_Int16;
    case PixelType::U32: return GDT_UInt32;
    case PixelType::S32: return GDT_Int32;
    case PixelType::F32: return GDT_Float32;
    case PixelType::F64: break;
  }
  return GDT_Float64;
}

// A derived fixture that overrides SetUp must call this one first: dir_ is empty until then, and
// Path would give names relative to the working directory.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // cells: row-major, ND for NoData (written as the raster's NoData value).
  std::string Make(const std::string& name, PixelType type, int cols, int rows, const std::vector<double>& cells,
                   std::optional<double> noData = std::nullopt, std::array<double, 6> gt = {100, 10, 0, 200, 0, -10},
                   const char* epsg = "EPSG:32616") {
    std::string path = Path(name);
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList co;
    if (type == PixelType::S8) co.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    GDALDataset* ds = drv->Create(path.c_str(), cols, rows, 1, GdalType(type), co.List());
    EXPECT_NE(ds, nullptr);
    ds->SetGeoTransform(gt.data());
    if (epsg) {
      OGRSpatialReference srs;
      srs.SetFromUserInput(epsg);
      ds->SetSpatialRef(&srs);
    }
    GDALRasterBand* band = ds->GetRasterBand(1);
    // An ND cell becomes the declared value: with noData 255 it is stored as 255, and Read gives
    // ND again. Without noData it is written as plain -9999 and the band declares nothing.
    double nd = noData.value_or(ND);
    if (noData) band->SetNoDataValue(*noData);
    std::vector<double> v(cells);
    for (double& c : v)
      if (c == ND) c = nd;
    // Handed over as float64, negative values would be clamped to 0 on the way to GDAL's unsigned
    // byte. Passing the int8 bits as GDT_Byte keeps them: -1 is stored as 255.
    if (type == PixelType::S8) {
      std::vector<int8_t> b(v.begin(), v.end());
      EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, b.data(), cols, rows, GDT_Byte, 0, 0), CE_None);
    } else {
      EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
    }
    GDALClose(ds);
    return path;
  }

  // A one-row raster of the cells.
  std::string Row(const std::string& name, PixelType type, const std::vector<double>& cells,
                  std::optional<double> noData = std::nullopt) {
    return Make(name, type, static_cast<int>(cells.size()), 1, cells, noData);
  }

  static ReadBack Read(const std::string& path) {
    ReadBack r;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    EXPECT_NE(ds, nullptr) << path;
    if (!ds) return r;
    GDALRasterBand* band = ds->GetRasterBand(1);
    switch (band->GetRasterDataType()) {
      case GDT_Byte: {
        const char* pt = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        r.type = pt && EQUAL(pt, "SIGNEDBYTE") ? PixelType::S8 : PixelType::U8;
        break;
      }
      case GDT_UInt16: r.type = PixelType::U16; break;
      case GDT_Int16: r.type = PixelType::S16; break;
      case GDT_UInt32: r.type = PixelType::U32; break;
      case GDT_Int32: r.type = PixelType::S32; break;
      case GDT_Float32: r.type = PixelType::F32; break;
      default: r.type = PixelType::F64; break;
    }
    int has = 0;
    double nd = band->GetNoDataValue(&has);
    if (has) r.noData = nd;
    int n = ds->GetRasterXSize() * ds->GetRasterYSize();
    r.cells.resize(static_cast<size_t>(n));
    // Read as float64, a stored 255 would come back as 255 and not as -1.
    if (r.type == PixelType::S8) {
      std::vector<int8_t> b(static_cast<size_t>(n));
      EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), b.data(),
                               ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Byte, 0, 0),
                CE_None);
      r.cells.assign(b.begin(), b.end());
    } else {
      EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), r.cells.data(),
                               ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Float64, 0, 0),
                CE_None);
    }
    for (double& c : r.cells) {
      // This fails even where NaN is the declared NoData, which the comparison below could not
      // match, as NaN equals nothing.
      EXPECT_FALSE(std::isnan(c)) << "NaN written as data in " << path;
      if (has && c == nd) c = ND;
    }
    GDALClose(ds);
    return r;
  }

  // Files left in the folder besides the given inputs.
  std::vector<std::string> Files() const {
    // Inputs are listed too. Directory order is unspecified, so the names are sorted to compare
    // with a fixed list.
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  OutputTarget Out(const std::string& name = "out.tif") const { return {Path(name), "GTiff", {}}; }

  gpzu::test::ScratchFolder scratch_{"rasterops-test"};
  std::filesystem::path dir_;
};

}  // namespace quor::raster::testing
