// The suite's inputs are what the cases take them for: each opens in the
// format its name says, rasters on the one grid, the feature variants with
// the same features and fields.
#include "tests/gpzu/conformance/inputs.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using gpzu::conformance::InputGrid;

struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, CloseDataset>;

// The caller's flag limits which kind of driver may answer, so a file of the wrong kind gives a
// null Dataset, which the tests assert on before using it.
Dataset Open(const std::string& path, unsigned flags) {
  return Dataset(GDALDataset::Open(path.c_str(), flags | GDAL_OF_READONLY));
}

TEST(ConformanceInputs, RastersShareTheGrid) {
  gpzu::test::ScratchFolder dir;
  gpzu::conformance::MakeInputs(dir.path());
  for (auto [name, bands] : {std::pair{"dem.tif", 1}, {"dem2.tif", 1}, {"zones.tif", 1}, {"image.tif", 3}}) {
    SCOPED_TRACE(name);
    Dataset ds = Open(dir / name, GDAL_OF_RASTER);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->GetRasterXSize(), InputGrid::kCols);
    EXPECT_EQ(ds->GetRasterYSize(), InputGrid::kRows);
    EXPECT_EQ(ds->GetRasterCount(), bands);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    // Exact comparison holds because the origin and cell size are whole numbers, which a double
    // stores without rounding.
    EXPECT_EQ(gt[0], InputGrid::kLeft);
    EXPECT_EQ(gt[3], InputGrid::kTop);
    EXPECT_EQ(gt[1], InputGrid::kCell);
    // Asserted, not just expected, since the next line dereferences it.
    ASSERT_NE(ds->GetSpatialRef(), nullptr);
    EXPECT_EQ(std::string(ds->GetSpatialRef()->GetAuthorityCode(nullptr)), "32616");
  }
}

TEST(ConformanceInputs, FeatureVariantsHoldTheSameFeatures) {
  gpzu::test::ScratchFolder dir;
  gpzu::conformance::MakeInputs(dir.path());
  // The counts follow from the literals in MakeInputs and must change with them.
  for (auto [name, count] : {std::pair{"pts", 12}, {"polys", 4}, {"lines", 3}}) {
    SCOPED_TRACE(name);
    Dataset shp = Open(dir / (std::string(name) + ".shp"), GDAL_OF_VECTOR);
    Dataset own = Open(dir / (std::string(name) + ".gpkg"), GDAL_OF_VECTOR);
    Dataset several = Open(dir / "layers.gpkg", GDAL_OF_VECTOR);
    ASSERT_TRUE(shp && own && several);
    EXPECT_EQ(std::string(own->GetDriver()->GetDescription()), "GPKG");
    EXPECT_EQ(several->GetLayerCount(), 3);
    // The layer of the shared package is fetched by name, so the test does not depend on the order
    // in which layers were added. A wrong name gives null and stops here.
    for (OGRLayer* layer : {shp->GetLayer(0), own->GetLayer(0), several->GetLayerByName(name)}) {
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->GetFeatureCount(), count);
      EXPECT_GE(layer->GetLayerDefn()->GetFieldIndex("id"), 0);
    }
    // Asked of the GeoPackage alone: a Shapefile has no named geometry column.
    EXPECT_EQ(std::string(own->GetLayer(0)->GetGeometryColumn()), "geom");
  }
}

}  // namespace
