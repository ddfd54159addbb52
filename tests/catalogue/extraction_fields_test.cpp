// Extract multi values to points: the fields it makes (pixel type to field
// type, default names from the raster's file name cut to a shapefile's 10
// bytes at a character boundary, band prefixes, names made valid and
// unique) and its runs, which add the fields to the user's points in place
// and leave them as they were when the run fails.
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "GPZUFunctions/catalogue/extraction/MultiValueFields.h"
#include "platform/com/text.h"
#include "tests/support/read_features.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

using namespace GPZUExtraction;
namespace fs = std::filesystem;

TEST(MultiValueFields, PixelTypesGiveTheirFieldTypes) {
  const std::pair<rstPixelType, quorFieldType> cases[] = {
      {PT_U1, quorFieldTypeSmallInteger},   {PT_U2, quorFieldTypeSmallInteger}, {PT_U4, quorFieldTypeSmallInteger},
      {PT_UCHAR, quorFieldTypeInteger},     {PT_CHAR, quorFieldTypeSmallInteger}, {PT_USHORT, quorFieldTypeInteger},
      {PT_SHORT, quorFieldTypeInteger},     {PT_ULONG, quorFieldTypeInteger},   {PT_LONG, quorFieldTypeInteger},
      {PT_FLOAT, quorFieldTypeSingle},      {PT_DOUBLE, quorFieldTypeDouble},
  };
  for (auto [pixel, field] : cases) EXPECT_EQ(PixelTypeToFieldType(pixel), field) << pixel;
}

// The cut keeps whole characters: the reference counts each character's
// UTF-8 bytes from its code point.
TEST(MultiValueFields, NamesAreCutAtACharacterBoundary) {
  const struct {
    std::wstring name, want;
  } cases[] = {
      {L"elevation_model", L"elevation_"},
      {L"short", L"short"},
      {L"h\u00f6henmodell", L"h\u00f6henmode"},              // o-umlaut is 2 bytes: 10 in all
      {L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", L"\u00e9\u00e9\u00e9\u00e9\u00e9"},  // 5 x 2 bytes
      {L"\u6a19\u9ad8\u30c7\u30fc\u30bf", L"\u6a19\u9ad8\u30c7"},  // 3 bytes each: 9, the 4th would make 12
      {L"ab\U0001F600cdefgh", L"ab\U0001F600cdef"},          // a 4-byte character
  };
  for (const auto& c : cases) {
    const std::wstring cut = CutToBytes(c.name, 10);
    EXPECT_EQ(cut, c.want);
    const auto utf8 = quor::WideToUtf8(cut);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_LE(utf8->size(), 10u);
  }
}

TEST(MultiValueFields, RowsGiveTheirFieldsNamedAndChecked) {
  struct Case {
    const char* what;
    std::vector<RasterRow> rows;
    bool shapefile;
    std::vector<std::wstring> existing;
    std::vector<std::wstring> want;
  };
  const Case cases[] = {
      {"default names cut for a shapefile",
       {{L"/data/elevation_model.tif", L"", 1, PT_FLOAT}, {L"slope.img", L"", 1, PT_SHORT}},
       true, {}, {L"elevation_", L"slope"}},
      {"default names whole in a GeoPackage",
       {{L"/data/elevation_model.tif", L"", 1, PT_FLOAT}}, false, {}, {L"elevation_model"}},
      {"bands of a multiband raster", {{L"/x/landsat8.tif", L"", 3, PT_USHORT}}, true, {},
       {L"b1_landsat", L"b2_landsat", L"b3_landsat"}},
      {"a given name per band", {{L"/x/img.tif", L"ndvi", 2, PT_FLOAT}}, false, {}, {L"b1_ndvi", L"b2_ndvi"}},
      {"a clash with a field of the points and between rows",
       {{L"a/dem.tif", L"", 1, PT_FLOAT}, {L"b/dem.tif", L"", 1, PT_FLOAT}}, false, {L"DEM"}, {L"dem_1", L"dem_2"}},
      {"a long clash keeps the limit",
       {{L"a/elevation_model.tif", L"", 1, PT_FLOAT}, {L"b/elevation_models.tif", L"", 1, PT_FLOAT}}, true, {},
       {L"elevation_", L"elevatio_1"}},
      {"characters a shapefile cannot hold", {{L"x.tif", L"2nd-pass value", 1, PT_FLOAT}}, true, {}, {L"F2nd_pass_"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fields = MakeOutputFieldNames(c.rows, c.shapefile);
    CheckFieldNames(fields, c.existing, c.shapefile);
    std::vector<std::wstring> names;
    for (const auto& f : fields) names.push_back(f.name);
    EXPECT_EQ(names, c.want);
    for (const auto& f : fields) EXPECT_EQ(f.type, PixelTypeToFieldType(c.rows[f.row].pixelType));
  }
}

using gpzu::test::ReadFeatureRows;

class MultiValuesRun : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir_{"multi-values"};
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A 3 x 2 raster of 10 m cells from (0, 20); band b's cell (r, c) holds
  // 100 b + 10 r + c.
  std::string Raster(const std::string& name, int bands, GDALDataType type) {
    const std::string path = Path(name);
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 3, 2, bands, type, nullptr));
    double gt[6] = {0, 10, 0, 20, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    ds->SetSpatialRef(&sr);
    for (int b = 1; b <= bands; ++b) {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = 100 * b + 10 * (i / 3) + i % 3;
      EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, 3, 2, v, 3, 2, GDT_Float64, 0, 0), CE_None);
    }
    return path;
  }
  // Files of the folder whose names start with a dot: temporaries.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
    return out;
  }
};

// Points at cells (0, 0), (1, 2) and off the raster.
const std::vector<std::string> kPoints = {"POINT (5 15)", "POINT (25 5)", "POINT (95 95)"};

TEST_F(MultiValuesRun, FieldsAreAddedToAShapefileInItsPlace) {
  const std::string elevation = Raster("elevation_model.tif", 1, GDT_Int16);
  const std::string bands = Raster("multiband.tif", 2, GDT_Float32);
  const std::string points = Path("sites.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, kPoints);
  // Files of the same name that are no part of the Shapefile.
  const std::vector<std::string> others = {Raster("sites.tif", 1, GDT_Int16), Path("sites.txt")};
  std::ofstream(Path("sites.txt")) << "notes\n";
  auto r = gpzu::test::RunTool<GPZUExtractMultiValuesToPoints>(
      {"in_point_features=" + points, "in_rasters=" + elevation + ";" + bands + ";" + elevation + " POP"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(other)) << other << " is gone";
  const auto rows = ReadFeatureRows(points);
  ASSERT_EQ(rows.size(), 3u);
  // The default names cut to 10 bytes; the clash with the points' POP
  // field renamed.
  const std::map<std::string, double> first = {
      {"POP", 1}, {"elevation_", 100}, {"b1_multiba", 100}, {"b2_multiba", 200}, {"POP_1", 100}};
  std::map<std::string, double> got;
  for (const auto& [name, text] : rows[0]) got[name] = std::stod(text);
  EXPECT_EQ(got, first);
  EXPECT_EQ(std::stod(rows[1].at("elevation_")), 112);
  EXPECT_EQ(std::stod(rows[1].at("b2_multiba")), 212);
  EXPECT_EQ(rows[2].count("elevation_"), 0u) << "off the raster: null";
  EXPECT_TRUE(Hidden().empty()) << Hidden().front();
}

TEST_F(MultiValuesRun, AGeoPackageLayerGainsItsFieldsAndTheOtherLayersStay) {
  const std::string elevation = Raster("dem.tif", 1, GDT_Float32);
  const std::string gpkg = Path("sites.gpkg");
  {
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GPKG")->Create(gpkg.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    for (const char* name : {"wells", "springs"}) {
      OGRLayer* l = ds->CreateLayer(name, &sr, wkbPoint, nullptr);
      for (const std::string& wkt : kPoints) {
        OGRFeature f(l->GetLayerDefn());
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkt.c_str(), &sr, &g);
        f.SetGeometryDirectly(g);
        ASSERT_EQ(l->CreateFeature(&f), OGRERR_NONE);
      }
    }
  }
  auto r = gpzu::test::RunTool<GPZUExtractMultiValuesToPoints>(
      {"in_point_features=" + gpkg + "/springs", "in_rasters=" + elevation + " height",
       "bilinear_interpolate_values=BILINEAR"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto springs = ReadFeatureRows(gpkg, "springs"), wells = ReadFeatureRows(gpkg, "wells");
  ASSERT_EQ(springs.size(), 3u);
  // At a cell centre the blend is the cell's value.
  EXPECT_EQ(std::stod(springs[0].at("height")), 100);
  EXPECT_EQ(std::stod(springs[1].at("height")), 112);
  EXPECT_EQ(springs[2].count("height"), 0u);
  for (const auto& w : wells) EXPECT_EQ(w.count("height"), 0u);
}

// A failing run leaves the points byte for byte as they were.
TEST_F(MultiValuesRun, AFailedRunLeavesThePointsAsTheyWere) {
  const std::string dem = Raster("dem.tif", 1, GDT_Float32);
  const std::string points = Path("sites.shp"), multi = Path("multi.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, kPoints);
  gpzu::test::WriteFeatures(multi, wkbMultiPoint, 32616, {"MULTIPOINT ((5 15), (25 5))"});
  struct Case {
    const char* what;
    std::string points, rasters, says;
  };
  const Case cases[] = {
      {"a raster that cannot be opened", points, dem + ";" + Path("missing.tif"), "cannot open the raster"},
      {"multipoints", multi, dem, "Multipoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      before[e.path().filename().string()] = gpzu::test::ReadWholeFile(e.path());
    auto r = gpzu::test::RunTool<GPZUExtractMultiValuesToPoints>(
        {"in_point_features=" + c.points, "in_rasters=" + c.rasters});
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      after[e.path().filename().string()] = gpzu::test::ReadWholeFile(e.path());
    EXPECT_TRUE(before == after);
  }
}

}  // namespace
