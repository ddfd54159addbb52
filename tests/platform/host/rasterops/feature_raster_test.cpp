// Features read where the map-algebra engine reads rasters: burnt on the
// analysis grid as their object ids, and copied into another reference.
#include "platform/host/data/drivers.h"
#include "platform/host/rasterops/feature_raster.h"

#include "platform/basalt/variant.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// Gives each test a scratch folder of its own, where the helpers write small inputs through GDAL
// directly; the tests then open those files with the engine and read its output back with GDAL.
class FeatureRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
    // from an empty folder.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Features of one geometry type from well-known texts, in the EPSG code's reference.
  void WriteFeatures(const std::string& path, OGRwkbGeometryType type, int epsg, const std::vector<const char*>& wkts) {
    // Zero width, height and bands with GDT_Unknown are how GDAL is asked for a vector dataset.
    GDALDataset* ds =
        quor::data::VectorDriverForPath(path)->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference sr;
    sr.importFromEPSG(epsg);
    // EPSG:4326 puts latitude first, and GDAL would follow that; this keeps x as longitude, the
    // order the texts are written in.
    sr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = ds->CreateLayer(fs::path(path).stem().c_str(), &sr, type, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn code("CODE", OFTInteger);
    ASSERT_EQ(layer->CreateField(&code), OGRERR_NONE);
    int n = 0;
    for (const char* wkt : wkts) {
      OGRFeature f(layer->GetLayerDefn());
      OGRGeometry* g = nullptr;
      ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, &sr, &g), OGRERR_NONE);
      // The feature takes ownership of g, so it is not freed here.
      f.SetGeometryDirectly(g);
      // CODE runs 100, 101 and so on in list order, which keeps it apart from the object ids and
      // shows in a copy which feature is which.
      f.SetField(0, 100 + n++);
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
    // Closing flushes the layer to disk; the tests open the file by path only after this.
    GDALClose(ds);
  }

  // A 4 x 2 raster of 10 m cells from (0, 20), in the EPSG code's reference.
  std::string WriteGrid(const std::string& name, int epsg) {
    const std::string path = Path(name);
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 4, 2, 1, GDT_Byte, nullptr);
    // Row 0 is the top one: its cell centres lie at y 15 and those of row 1 at y 5, with x at 5,
    // 15, 25 and 35.
    double gt[6] = {0, 10, 0, 20, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(epsg);
    ds->SetSpatialRef(&sr);
    GDALClose(ds);
    return path;
  }

  // Reads band 1 as doubles, row by row from the top. A file that does not open gives an empty
  // vector, which fails the comparison with any expected table that has cells.
  static std::vector<double> Cells(const std::string& path) {
    std::vector<double> v;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) return v;
    GDALRasterBand* b = ds->GetRasterBand(1);
    int has = 0;
    // Without a NoData value has stays 0 and the cells are returned as stored, so a missing NoData
    // value shows up as a mismatch.
    const double nd = b->GetNoDataValue(&has);
    v.resize(static_cast<size_t>(ds->GetRasterXSize()) * ds->GetRasterYSize());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns one.
    EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), v.data(), ds->GetRasterXSize(),
                          ds->GetRasterYSize(), GDT_Float64, 0, 0),
              CE_None);
    for (double& x : v)
      if (has && x == nd) x = -1;  // -1: NoData in the tables below
    GDALClose(ds);
    return v;
  }

  gpzu::test::ScratchFolder scratch_{"feature-raster"};
  fs::path dir_;
};

// Follows where the grid comes from: first a raster in the list, then a raster in another
// reference, then nothing at all, and last the environment alone. The same env serves all four, so
// the order of the steps matters.
TEST_F(FeatureRaster, BurnsObjectIdsOnTheGridOfTheRastersGiven) {
  // Two squares: the first column, and the third and fourth of the top row.
  WriteFeatures(Path("zones.shp"), wkbPolygon, 32615,
                {"POLYGON ((0 0, 10 0, 10 20, 0 20, 0 0))", "POLYGON ((20 10, 40 10, 40 20, 20 20, 20 10))"});
  const std::string grid = WriteGrid("grid.tif", 32615);
  ComPtr<IFeatureClass> fc;
  ASSERT_EQ(quor::data::OpenFeatureClass(Path("zones.shp"), fc.put()), S_OK);
  ComPtr<IRasterAnalysisEnvironment> env;
  ASSERT_EQ(quor::data::CreateAnalysisEnvironment(env.put()), S_OK);
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(quor::data::OpenRasterDataset(grid, false, ds.put()), S_OK);
  const std::string out = Path("burnt.tif");
  ASSERT_EQ(quor::raster::RasterizeFeatures(fc.get(), env.get(), {ds.get()}, out), S_OK);
  // Shapefile ids start at 0, so 0 is a burnt cell here and not background. The first square holds
  // the centres (5, 15) and (5, 5), the second (25, 15) and (35, 15), which gives 0, -1, 1, 1
  // above 0, -1, -1, -1.
  EXPECT_EQ(Cells(out), (std::vector<double>{0, -1, 1, 1, 0, -1, -1, -1}));
  GDALDataset* written = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->GetRasterBand(1)->GetRasterDataType(), GDT_Int32);
  GDALClose(written);

  // Features in another reference are brought into the grid's: about 10 m
  // by 19 m of longitude and latitude at the equator cover the first column
  // of a web-mercator grid, where their degrees would cover no cell centre.
  WriteFeatures(Path("zones_geo.shp"), wkbPolygon, 4326,
                {"POLYGON ((0 0.00001, 0.00009 0.00001, 0.00009 0.00017, 0 0.00017, 0 0.00001))"});
  ComPtr<IFeatureClass> geo;
  ASSERT_EQ(quor::data::OpenFeatureClass(Path("zones_geo.shp"), geo.put()), S_OK);
  ComPtr<IRasterDataset> mercator;
  ASSERT_EQ(quor::data::OpenRasterDataset(WriteGrid("mercator.tif", 3857), false, mercator.put()), S_OK);
  const std::string projected = Path("projected.tif");
  ASSERT_EQ(quor::raster::RasterizeFeatures(geo.get(), env.get(), {mercator.get()}, projected), S_OK);
  // One degree is about 111319.49 m here, so the square runs from 0 to 10.02 in x and from 1.1 to
  // 18.9 in y: it holds the centres (5, 15) and (5, 5) and no others.
  EXPECT_EQ(Cells(projected), (std::vector<double>{0, -1, -1, -1, 0, -1, -1, -1}));

  // No raster and no cell size: no grid, and no file.
  const std::string nogrid = Path("nogrid.tif");
  // Must run before the cell size and extent are set below, since env would then supply a grid
  // even with an empty list.
  EXPECT_TRUE(FAILED(quor::raster::RasterizeFeatures(fc.get(), env.get(), {}, nogrid)));
  EXPECT_FALSE(fs::exists(nogrid));
  // No raster, but an extent and a cell size given: their grid.
  Variant cell(10.0);
  ASSERT_EQ(env->SetCellSize(quorRasterEnvValue, &cell), S_OK);
  ComPtr<IEnvelope> box;
  // 40 by 10 at a cell size of 10 makes 4 x 1 cells, the top row of the first grid, so the result
  // must repeat that row: 0, -1, 1, 1.
  ASSERT_EQ(quor::data::CreateEnvelope(quor::data::Box{0, 10, 40, 20, false}, nullptr, box.put()), S_OK);
  Variant given(static_cast<IUnknown*>(box.get())), noSnap;
  ASSERT_EQ(env->SetExtent(quorRasterEnvValue, &given, &noSnap), S_OK);
  const std::string top = Path("top.tif");
  ASSERT_EQ(quor::raster::RasterizeFeatures(fc.get(), env.get(), {}, top), S_OK);
  EXPECT_EQ(Cells(top), (std::vector<double>{0, -1, 1, 1}));
}

// Runs one table of inputs and burn choices through RasterizeOnGrid, which is handed a finished
// grid and needs no environment. Each case checks the result code and, on success, the cells and
// the pixel type.
TEST_F(FeatureRaster, BurnsTheFieldOrNumberAsked) {
  // Points in the cells (0, 0), (1, 0) and (3, 1) of the 4 x 2 grid; CODE
  // holds 100, 101, 102, RATE 0.5, none, 2.25, NAME text.
  const std::string path = Path("pts.gpkg");
  {
    GDALDataset* ds = quor::data::VectorDriverForPath(path)->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference sr;
    // The axis mapping can stay at its default: EPSG:32615 has easting first, so x and y are not
    // swapped.
    sr.importFromEPSG(32615);
    OGRLayer* layer = ds->CreateLayer("pts", &sr, wkbPoint, nullptr);
    OGRFieldDefn code("CODE", OFTInteger), rate("RATE", OFTReal), name("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&code), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&rate), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    // (5, 15), (15, 15) and (35, 5) fall in cells 0, 1 and 7 when the grid is counted row by row,
    // the places filled in the tables below.
    const double xs[] = {5, 15, 35}, ys[] = {15, 15, 5};
    for (int i = 0; i < 3; ++i) {
      OGRFeature f(layer->GetLayerDefn());
      f.SetGeometryDirectly(new OGRPoint(xs[i], ys[i]));
      f.SetField(0, 100 + i);
      // The second feature's RATE is left unset, not zero, to tell a feature that burns nothing
      // from one that burns 0.
      if (i != 1) f.SetField(1, i == 0 ? 0.5 : 2.25);
      f.SetField(2, "a");
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
    GDALClose(ds);
  }
  ComPtr<IFeatureClass> fc;
  ASSERT_EQ(quor::data::OpenFeatureClass(path, fc.put()), S_OK);
  quor::data::AnalysisGrid grid;
  ASSERT_EQ(quor::data::CreateSpatialReference("EPSG:32615", grid.sr.put()), S_OK);
  // Extent, cell size and counts have to agree: 40 / 10 is 4 columns and 20 / 10 is 2 rows.
  grid.extent = quor::data::Box{0, 0, 40, 20, false};
  grid.cell = 10;
  grid.columns = 4;
  grid.rows = 2;
  using Burn = quor::raster::FeatureBurn;
  struct Case {
    const char* name;
    const char* descriptorField;  // null: the feature class itself
    // The default burn takes the field the descriptor names and falls back to object ids, which
    // start at 1 in a GeoPackage. Field names match without regard to case: "code" finds CODE.
    Burn burn;
    HRESULT hr;
    std::vector<double> cells;
    // Ids, integer fields and the whole number 1 give Int32; RATE needs Float64 to hold 0.5 and
    // 2.25. For refused cases the cells and type are never compared.
    GDALDataType type;
  } cases[] = {
      {"object ids", nullptr, {}, S_OK, {1, 2, -1, -1, -1, -1, -1, 3}, GDT_Int32},
      {"integer field", nullptr, Burn::Field("code"), S_OK, {100, 101, -1, -1, -1, -1, -1, 102}, GDT_Int32},
      {"descriptor's field", "CODE", {}, S_OK, {100, 101, -1, -1, -1, -1, -1, 102}, GDT_Int32},
      {"descriptor without field", "", {}, S_OK, {1, 2, -1, -1, -1, -1, -1, 3}, GDT_Int32},
      // A feature whose field is empty burns nothing.
      {"real field", nullptr, Burn::Field("RATE"), S_OK, {0.5, -1, -1, -1, -1, -1, -1, 2.25}, GDT_Float64},
      {"the object id by name", nullptr, Burn::Field("fid"), S_OK, {1, 2, -1, -1, -1, -1, -1, 3}, GDT_Int32},
      {"a number", nullptr, Burn::Constant(1), S_OK, {1, 1, -1, -1, -1, -1, -1, 1}, GDT_Int32},
      {"text field", nullptr, Burn::Field("NAME"), E_INVALIDARG, {}, GDT_Unknown},
      {"missing field", "NOPE", {}, E_INVALIDARG, {}, GDT_Unknown},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> input(fc.get());
    if (c.descriptorField) {
      ComPtr<IFeatureClassDescriptor> d;
      ASSERT_EQ(quor::data::CreateFeatureClassDescriptor(fc.get(), nullptr, c.descriptorField, d.put()), S_OK);
      // input keeps the descriptor alive once d leaves this block.
      input = ComPtr<IUnknown>(d.get());
    }
    // A new file name per case, so that a check cannot pass on the output of an earlier case.
    const std::string out = Path("burn-" + std::to_string(n++) + ".tif");
    EXPECT_EQ(quor::raster::RasterizeOnGrid(input.get(), grid, out, c.burn), c.hr);
    if (FAILED(c.hr)) continue;
    EXPECT_EQ(Cells(out), c.cells);
    GDALDataset* written = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->GetRasterBand(1)->GetRasterDataType(), c.type);
    GDALClose(written);
  }
}

// Copies the same two points once without a target reference and once into web mercator; fields,
// count and order must survive both.
TEST_F(FeatureRaster, CopiesFeaturesWithTheirFieldsIntoTheReferenceGiven) {
  WriteFeatures(Path("pts.shp"), wkbPoint, 4326, {"POINT (0 0)", "POINT (1 0)"});
  ComPtr<IFeatureClass> fc;
  ASSERT_EQ(quor::data::OpenFeatureClass(Path("pts.shp"), fc.put()), S_OK);
  ComPtr<ISpatialReference> mercator;
  ASSERT_EQ(quor::data::CreateSpatialReference("EPSG:3857", mercator.put()), S_OK);
  struct Case {
    const char* name;
    ISpatialReference* into;
    // One degree along the equator is 6378137 * pi / 180 = 111319.49 m in web mercator, while a
    // copy without a target keeps the 1.0 in degrees.
    double x1;  // the second point's x
  } cases[] = {{"same.shp", nullptr, 1.0}, {"merc.shp", mercator.get(), 111319.49079327357}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(quor::raster::CopyFeatures(fc.get(), c.into, Path(c.name)), S_OK);
    GDALDataset* ds =
        static_cast<GDALDataset*>(GDALOpenEx(Path(c.name).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->GetLayer(0);
    // Fatal, because xs[0] and xs[1] are indexed below.
    ASSERT_EQ(layer->GetFeatureCount(), 2);
    std::vector<double> xs;
    std::vector<int> codes;
    for (auto& f : *layer) {
      xs.push_back(f->GetGeometryRef()->toPoint()->getX());
      codes.push_back(f->GetFieldAsInteger("CODE"));
    }
    EXPECT_EQ(codes, (std::vector<int>{100, 101}));
    EXPECT_EQ(xs[0], 0.0);
    // The tolerance leaves room for rounding in the projection; the first point sits at the
    // origin, which must come out as exactly 0.
    EXPECT_NEAR(xs[1], c.x1, 1e-6);
    GDALClose(ds);
  }
}

}  // namespace
