// The sample tool run as `gpzu run` runs it: a table of the rasters'
// values at point features or at the cells of a location raster, nearest,
// bilinear and cubic against the exact plane they sample (the bilinear
// blend and Keys' cubic convolution both reproduce a plane).
#include "GPZUFunctions/catalogue/extraction/ExtractionTools.h"
#include "tests/support/read_features.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"
#include "tests/support/write_features.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace {

struct Row {
  std::map<std::string, double> values;  // null fields left out
};

std::vector<Row> ReadTable(const std::string& path) {
  std::vector<Row> rows;
  for (const auto& fields : gpzu::test::ReadFeatureRows(path)) {
    Row r;
    for (const auto& [name, text] : fields) r.values[name] = std::stod(text);
    rows.push_back(std::move(r));
  }
  return rows;
}

class SampleTool : public ::testing::Test {
 protected:
  gpzu::test::ScratchFolder dir_{"sample"};
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // cols x rows cells of size from (x0, y0 top) holding f at the centres.
  std::string Raster(const std::string& name, int cols, int rows, double x0, double y0, double size,
                     const std::function<double(double, double)>& f, GDALDataType type = GDT_Float64) {
    const std::string path = Path(name);
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), cols, rows, 1, type, nullptr));
    double gt[6] = {x0, size, 0, y0, 0, -size};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    ds->SetSpatialRef(&sr);
    std::vector<double> v(static_cast<size_t>(cols) * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) v[r * cols + c] = f(x0 + (c + 0.5) * size, y0 - (r + 0.5) * size);
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0),
              CE_None);
    return path;
  }
};

double Plane(double x, double y) { return 2 * x - 3 * y + 1000; }
double Other(double x, double y) { return x + y; }

TEST_F(SampleTool, PointsGetEachRastersValueByTheTechniqueAsked) {
  const std::string a = Raster("plane.tif", 8, 8, 0, 80, 10, Plane);
  const std::string b = Raster("other.tif", 8, 8, 0, 80, 10, Other);
  const std::vector<std::pair<double, double>> xy = {{35.5, 42.25}, {21, 58}, {50, 30}, {44.4, 27.7}, {500, 500}};
  std::vector<std::string> wkts;
  for (auto [x, y] : xy) wkts.push_back("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
  const std::string points = Path("points.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, wkts);
  // The centre of the cell that holds a point, rows counted from the top
  // (a point on an edge belongs to the cell right of it and below it).
  auto centreX = [](double x) { return std::floor(x / 10) * 10 + 5; };
  auto centreY = [](double y) { return 80 - (std::floor((80 - y) / 10) * 10 + 5); };
  struct Case {
    const char* keyword;
    std::function<double(double (*)(double, double), double, double)> want;
  };
  const Case cases[] = {
      {"NEAREST", [&](double (*f)(double, double), double x, double y) { return f(centreX(x), centreY(y)); }},
      {"BILINEAR", [](double (*f)(double, double), double x, double y) { return f(x, y); }},
      {"CUBIC", [](double (*f)(double, double), double x, double y) { return f(x, y); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string out = Path(std::string("sample_") + c.keyword + ".dbf");
    auto r = gpzu::test::RunTool<GPZUSample>({"in_rasters=" + a + ";" + b, "in_location_data=" + points,
                                              "out_table=" + out, std::string("resampling_type=") + c.keyword});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto rows = ReadTable(out);
    ASSERT_EQ(rows.size(), xy.size());
    for (size_t i = 0; i < xy.size(); ++i) {
      const auto [x, y] = xy[i];
      EXPECT_NEAR(rows[i].values.at("X"), x, 1e-9);
      EXPECT_NEAR(rows[i].values.at("Y"), y, 1e-9);
      if (x == 500) {
        EXPECT_EQ(rows[i].values.count("plane"), 0u) << "off the rasters: null";
        continue;
      }
      EXPECT_NEAR(rows[i].values.at("plane"), c.want(Plane, x, y), 1e-9) << x << " " << y;
      EXPECT_NEAR(rows[i].values.at("other"), c.want(Other, x, y), 1e-9) << x << " " << y;
    }
  }
}

// A location raster's cells with data are the locations: their value is
// the row's id, their centre its X and Y.
TEST_F(SampleTool, ALocationRastersCellsAreTheLocations) {
  const std::string values = Raster("plane.tif", 8, 8, 0, 80, 10, Plane);
  const std::string where = Raster("sites.tif", 2, 2, 20, 60, 20, [](double x, double y) { return x * 100 + y; });
  const std::string out = Path("cells.dbf");
  auto r = gpzu::test::RunTool<GPZUSample>({"in_rasters=" + values, "in_location_data=" + where, "out_table=" + out});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const auto rows = ReadTable(out);
  ASSERT_EQ(rows.size(), 4u);
  for (const Row& row : rows) {
    const double x = row.values.at("X"), y = row.values.at("Y");
    EXPECT_EQ(row.values.at("sites"), x * 100 + y);
    // A site's centre lies on a corner of the value cells: the cell right
    // of it and below holds it.
    EXPECT_EQ(row.values.at("plane"), Plane(x + 5, y - 5));
  }
}

// Every slice: each band of a multiband raster is a slice with its own
// column; the current slice alone, or a raster of one band among them,
// gives the first band only and is refused.
TEST_F(SampleTool, AllSlicesGiveEachBandItsColumn) {
  const std::string points = Path("points.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (15 65)", "POINT (72 3)"});
  const std::string single = Raster("single.tif", 8, 8, 0, 80, 10, Plane);
  const std::string stack = Path("stack.tif");
  {
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(stack.c_str(), 8, 8, 3, GDT_Float64, nullptr));
    double gt[6] = {0, 10, 0, 80, 0, -10};
    ds->SetGeoTransform(gt);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    ds->SetSpatialRef(&sr);
    for (int b = 1; b <= 3; ++b) {
      std::vector<double> v(64);
      for (int i = 0; i < 64; ++i) v[i] = 100.0 * b + i;
      ASSERT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, 8, 8, v.data(), 8, 8, GDT_Float64, 0, 0), CE_None);
    }
  }
  // The cells holding the points: row 1 column 1, row 7 column 7.
  const double cell[2] = {9, 63};
  struct Case {
    const char* what;
    std::string rasters, option;
    std::vector<std::string> columns;  // empty: refused
  };
  const Case cases[] = {
      {"every slice", stack, "ALL_SLICES", {"stack_1", "stack_2", "stack_3"}},
      {"the current slice", stack, "CURRENT_SLICE", {"stack"}},
      {"every slice of a one-band raster too", stack + ";" + single, "ALL_SLICES", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Path("slices" + std::to_string(n++) + ".dbf");
    auto r = gpzu::test::RunTool<GPZUSample>({"in_rasters=" + c.rasters, "in_location_data=" + points,
                                              "out_table=" + out, "process_as_multidimensional=" + c.option});
    if (c.columns.empty()) {
      EXPECT_NE(r.exit, 0);
      EXPECT_TRUE(r.Says("process_as_multidimensional")) << r.out << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto rows = ReadTable(out);
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].values.size(), 3 + c.columns.size());
      for (size_t b = 0; b < c.columns.size(); ++b)
        EXPECT_EQ(rows[i].values.at(c.columns[b]), 100.0 * (b + 1) + cell[i]) << c.columns[b];
    }
  }
}

TEST_F(SampleTool, BadInputsFailWithAReasonAndNoTable) {
  const std::string values = Raster("plane.tif", 8, 8, 0, 80, 10, Plane);
  const std::string points = Path("points.shp");
  gpzu::test::WriteFeatures(points, wkbPoint, 32616, {"POINT (5 5)"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"an id field the points do not have", {"unique_id_field=NOSUCH"}, "NOSUCH"},
      {"a raster that is not there", {}, "missing.tif"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Path("bad" + std::to_string(n++) + ".dbf");
    std::vector<std::string> args = {"in_rasters=" + (n == 2 ? Path("missing.tif") : values),
                                     "in_location_data=" + points, "out_table=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = gpzu::test::RunTool<GPZUSample>(args);
    EXPECT_NE(r.exit, 0);
    EXPECT_TRUE(r.Says(c.says)) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
