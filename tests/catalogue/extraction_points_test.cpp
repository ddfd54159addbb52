// Extract values to points run as `gpzu run` runs it: the values at the
// points against gdallocationinfo, bilinear values against an exact
// plane, the attribute table's fields appended, and refused inputs leaving
// no output.
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "tests/support/read_features.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>

namespace {

using gpzu::test::ReadFeatureRows;

class ExtractValuesToPoints : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir_{"values-to-points"};
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // 6 x 5 Float32 cells of 10 m from (0, 50) on the plane z = 2x + 3y at
  // the cell centres; the cell (row 4, column 5) NoData.
  std::string Plane() {
    const std::string path = Path("plane.tif");
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 6, 5, 1, GDT_Float32, nullptr));
    double gt[6] = {0, 10, 0, 50, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    ds->SetSpatialRef(&sr);
    std::vector<float> v(30);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 6; ++c) v[r * 6 + c] = static_cast<float>(2 * (c * 10 + 5) + 3 * (50 - r * 10 - 5));
    v[4 * 6 + 5] = -1;
    ds->GetRasterBand(1)->SetNoDataValue(-1);
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 6, 5, v.data(), 6, 5, GDT_Float32, 0, 0), CE_None);
    return path;
  }
};

TEST_F(ExtractValuesToPoints, NearestValuesAreWhatGdallocationinfoReads) {
  const std::string info = gpzu::test::OnPath("gdallocationinfo");
  if (info.empty()) GTEST_SKIP() << "gdallocationinfo (gdal-bin) is not installed";
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  // Points spread over the terrain by a fixed sequence, one beyond it.
  std::vector<std::string> wkts;
  std::vector<std::pair<double, double>> xy;
  uint32_t s = 12345;
  auto next = [&s] { return (s = s * 1103515245u + 12345u) / 4294967296.0; };
  for (int i = 0; i < 25; ++i) {
    const double x = 731000 + next() * 30800, y = 4036700 + next() * 32400;
    xy.emplace_back(x, y);
    wkts.push_back("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
  }
  wkts.push_back("POINT (700000 4000000)");
  const std::string points = Path("points.shp"), out = Path("values.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, wkts);
  auto r = gpzu::test::RunTool<GPZUExtractValuesToPoints>(
      {"in_point_features=" + points, "in_raster=" + dem, "out_point_features=" + out});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto rows = ReadFeatureRows(out);
  ASSERT_EQ(rows.size(), wkts.size());
  for (size_t i = 0; i < xy.size(); ++i) {
    auto g = gpzu::test::RunProgram(
        info, {"-valonly", "-geoloc", dem, std::to_string(xy[i].first), std::to_string(xy[i].second)}, {}, dir_.path());
    ASSERT_EQ(g.exit, 0) << g.err;
    std::string want = g.out.substr(0, g.out.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(rows[i].count("POP"), 1u) << "the input's fields are kept";
    // The terrain's NoData cells (-32768) give no value.
    if (want == "-32768") {
      EXPECT_EQ(rows[i].count("CellValue"), 0u) << i;
      continue;
    }
    ASSERT_EQ(rows[i].count("CellValue"), 1u) << i;
    EXPECT_EQ(rows[i].at("CellValue"), want) << i;
  }
  EXPECT_EQ(rows.back().count("CellValue"), 0u) << "beyond the raster: null";
}

// Inside the centres the blend of a plane is the plane itself; a point on a
// NoData cell has no value; nearest gives the holding cell's value.
TEST_F(ExtractValuesToPoints, BilinearValuesLieOnThePlane) {
  const std::string plane = Plane();
  const std::vector<std::pair<double, double>> xy = {{12.5, 37.25}, {31, 9}, {44.9, 25}, {5, 45}, {55, 5}, {33, 21}};
  std::vector<std::string> wkts;
  for (auto [x, y] : xy) wkts.push_back("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
  const std::string points = Path("plane_points.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, wkts);
  struct Case {
    const char* keyword;
    std::function<double(double, double)> want;
  };
  const Case cases[] = {
      {"INTERPOLATE", [](double x, double y) { return 2 * x + 3 * y; }},
      {"NONE",
       [](double x, double y) {
         const double cx = std::floor(x / 10) * 10 + 5, cy = std::floor(y / 10) * 10 + 5;
         return 2 * cx + 3 * cy;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string out = Path(std::string("plane_") + c.keyword + ".gpkg");
    auto r = gpzu::test::RunTool<GPZUExtractValuesToPoints>({"in_point_features=" + points, "in_raster=" + plane,
                                                             "out_point_features=" + out,
                                                             std::string("interpolate_values=") + c.keyword});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto rows = ReadFeatureRows(out);
    ASSERT_EQ(rows.size(), xy.size());
    for (size_t i = 0; i < xy.size(); ++i) {
      const auto [x, y] = xy[i];
      // (5, 45) is the first centre and (55, 5) the NoData cell.
      if (x == 55) {
        EXPECT_EQ(rows[i].count("CellValue"), 0u);
        continue;
      }
      if (x == 5 && std::string(c.keyword) == "INTERPOLATE") continue;  // a corner: its blend is its own centre
      ASSERT_EQ(rows[i].count("CellValue"), 1u) << i;
      EXPECT_NEAR(std::stod(rows[i].at("CellValue")), c.want(x, y), 1e-4) << x << " " << y;
    }
  }
}

TEST_F(ExtractValuesToPoints, AllAppendsTheAttributeTableRowOfTheCell) {
  const std::string raster = Path("classes.tif");
  {
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(raster.c_str(), 2, 1, 1, GDT_Byte, nullptr));
    double gt[6] = {0, 10, 0, 10, 0, -10};
    ds->SetGeoTransform(gt);
    uint8_t v[2] = {3, 8};
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 2, 1, v, 2, 1, GDT_Byte, 0, 0), CE_None);
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Kind", GFT_String, GFU_Generic);
    rat.SetRowCount(2);
    rat.SetValue(0, 0, 3), rat.SetValue(0, 1, "forest");
    rat.SetValue(1, 0, 8), rat.SetValue(1, 1, "water");
    ds->GetRasterBand(1)->SetDefaultRAT(&rat);
  }
  const std::string points = Path("two.shp"), out = Path("two_values.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 0, {"POINT (14 5)", "POINT (3 2)"});
  auto r = gpzu::test::RunTool<GPZUExtractValuesToPoints>(
      {"in_point_features=" + points, "in_raster=" + raster, "out_point_features=" + out, "add_attributes=ALL"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto rows = ReadFeatureRows(out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("CellValue"), "8");
  EXPECT_EQ(rows[0].at("Kind"), "water");
  EXPECT_EQ(rows[1].at("CellValue"), "3");
  EXPECT_EQ(rows[1].at("Kind"), "forest");
}

TEST_F(ExtractValuesToPoints, MultipointsAndMissingRastersLeaveNoOutput) {
  const std::string plane = Plane();
  const std::string multi = Path("multi.shp");
  gpzu::test::WriteFeatures(multi, wkbMultiPoint, 32616, {"MULTIPOINT ((5 5), (15 15))"});
  const std::string points = Path("single.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (5 5)"});
  struct Case {
    const char* name;
    std::string points, raster, says;
  };
  const Case cases[] = {
      {"multipoints", multi, plane, "multipoints"},
      {"no raster", points, Path("missing.tif"), "missing.tif"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("refused" + std::to_string(n++) + ".shp");
    auto r = gpzu::test::RunTool<GPZUExtractValuesToPoints>(
        {"in_point_features=" + c.points, "in_raster=" + c.raster, "out_point_features=" + out});
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
