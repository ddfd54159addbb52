// The geodesic viewshed tool's identity and parameter list.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
#include "tests/support/module_strings.h"

#include <gtest/gtest.h>

TEST(Viewshed2Tool, IdentityAndParameters) {
  auto* tool = new GPZUViewshed2(nullptr);
  EXPECT_STREQ(tool->GetClassName(), L"GPZUViewshed2");
  CLSID id{};
  EXPECT_EQ(tool->GetCLSID(nullptr), E_POINTER);
  EXPECT_EQ(tool->GetCLSID(&id), S_OK);
  EXPECT_TRUE(id == gpzu::clsid::GPZUViewshed2);
  ASSERT_EQ(tool->recordCount(), 20);
  const wchar_t* names[] = {L"in_raster", L"in_observer_features", L"out_raster", L"out_agl_raster",
                            L"analysis_type", L"vertical_error", L"out_observer_region_relationship_table",
                            L"refractivity_coefficient", L"surface_offset", L"observer_elevation",
                            L"observer_offset", L"inner_radius", L"inner_radius_is_3d", L"outer_radius",
                            L"outer_radius_is_3d", L"horizontal_start_angle", L"horizontal_end_angle",
                            L"vertical_upper_angle", L"vertical_lower_angle", L"analysis_method"};
  for (int i = 0; i < 20; ++i) EXPECT_STREQ(tool->records()[i].name, names[i]) << i;
  // The relationship table starts disabled; validation enables it.
  EXPECT_EQ(tool->records()[6].enabled, VARIANT_FALSE);
  tool->InternalRelease();
}

// ---- end to end through the command-line runner

#include "tests/support/shared_data.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr double kCell = 0.000833333333333;
int CellColumn(double x) { return static_cast<int>(std::floor((x + 84.41375) / kCell)); }
int CellRow(double y) { return static_cast<int>(std::floor((36.732916666666668 - y) / kCell)); }

std::filesystem::path TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gpzu-vs2-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A point shapefile in the DEM's geographic system.
std::string MakePoints(const std::filesystem::path& folder, const char* name,
                       const std::vector<std::pair<double, double>>& points) {
  GDALAllRegister();
  const std::string path = (folder / (std::string(name) + ".shp")).string();
  GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, 4269);
  OSRSetAxisMappingStrategy(sr, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, name, sr, wkbPoint, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("ID", OFTInteger);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  int id = 1;
  for (const auto& [x, y] : points) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(f, 0, id++);
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, x, y);
    OGR_F_SetGeometryDirectly(f, g);
    OGR_L_CreateFeature(layer, f);
    OGR_F_Destroy(f);
  }
  OSRDestroySpatialReference(sr);
  GDALClose(ds);
  return path;
}

struct Grid {
  std::vector<double> cells;
  std::vector<bool> valid;
  int cols = 0, rows = 0;
  double x0 = 0, y0 = 0, dx = 0, dy = 0;
  // The cell under a point; -2 outside, -1 NoData.
  double At(double x, double y) const {
    const int c = static_cast<int>(std::floor((x - x0) / dx)), r = static_cast<int>(std::floor((y0 - y) / dy));
    if (c < 0 || r < 0 || c >= cols || r >= rows) return -2;
    const size_t i = static_cast<size_t>(r) * cols + c;
    return valid[i] ? cells[i] : -1;
  }
};

Grid ReadGrid(const std::string& path) {
  Grid g;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return g;
  double t[6];
  GDALGetGeoTransform(ds, t);
  g.x0 = t[0];
  g.y0 = t[3];
  g.dx = t[1];
  g.dy = -t[5];
  g.cols = GDALGetRasterXSize(ds);
  g.rows = GDALGetRasterYSize(ds);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  g.cells.resize(static_cast<size_t>(g.cols) * g.rows);
  GDALRasterIO(band, GF_Read, 0, 0, g.cols, g.rows, g.cells.data(), g.cols, g.rows, GDT_Float64, 0, 0);
  int has = 0;
  const double nodata = GDALGetRasterNoDataValue(band, &has);
  for (double v : g.cells) g.valid.push_back(!(has && v == nodata));
  GDALClose(ds);
  return g;
}

int RunViewshed2(const std::vector<std::string>& args, std::string* err) {
  auto* tool = new GPZUViewshed2(nullptr);
  quor::ComPtr<IGPFunction> fn;
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  FILE* out = std::tmpfile();
  FILE* errf = std::tmpfile();
  int rc = -1;
  {
    quor::host::ToolRunner runner(fn.get(), out, errf);
    runner.set_terminal(false);
    rc = runner.Run(args);
  }
  std::fflush(errf);
  std::rewind(errf);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, errf)) > 0) err->append(buf, n);
  std::fflush(out);
  std::rewind(out);
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) err->append(buf, n);
  std::fclose(out);
  std::fclose(errf);
  return rc;
}

}  // namespace

TEST(Viewshed2Tool, FrequencyOfOneAndThreeObservers) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::filesystem::path folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  const std::pair<double, double> a{-84.25, 36.6}, b{-84.245, 36.6}, c{-84.25, 36.596};
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    double most;  // highest count
  } cases[] = {{"one", {a}, 1}, {"three", {a, b, c}, 3}};
  for (const Case& k : cases) {
    const std::string points = MakePoints(folder, k.name, k.points);
    const std::string out = (folder / (std::string(k.name) + "_vs.tif")).string();
    std::string err;
    const int rc = RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                        "observer_offset=2 Meters", "outer_radius=3000 Meters"},
                       &err);
    ASSERT_EQ(rc, 0) << k.name << ": " << err;
    const Grid g = ReadGrid(out);
    ASSERT_GT(g.cols, 0) << k.name;
    // Every observer sees its own cell.
    for (const auto& [x, y] : k.points) EXPECT_GE(g.At(x, y), 1.0) << k.name;
    double most = 0;
    int far = 0, visible = 0;
    for (int r = 0; r < g.rows; ++r)
      for (int col = 0; col < g.cols; ++col) {
        const size_t i = static_cast<size_t>(r) * g.cols + col;
        if (!g.valid[i] || g.cells[i] <= 0) continue;
        most = std::max(most, g.cells[i]);
        ++visible;
        // Nothing beyond the outer radius (3 km is about 36 cells).
        const double x = g.x0 + (col + 0.5) * g.dx, y = g.y0 - (r + 0.5) * g.dy;
        if (std::hypot((CellColumn(x) - CellColumn(a.first)) * 0.8, CellRow(y) - CellRow(a.second)) > 48) ++far;
      }
    EXPECT_EQ(most, k.most) << k.name;
    EXPECT_EQ(far, 0) << k.name;
    EXPECT_GT(visible, 20) << k.name;
    // A cell far beyond the radius is not visible (outside the output or no count).
    EXPECT_LT(g.At(-84.35, 36.68), 1.0) << k.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(Viewshed2Tool, AFailedRunLeavesNoOutput) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::filesystem::path folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}});
  const std::string out = (folder / "vs.tif").string();
  // The above-ground-level raster cannot be made: out_raster, made just
  // before it, is deleted again.
  const std::string agl = (folder / "missing" / "agl.tif").string();
  std::string err;
  EXPECT_NE(RunViewshed2({"in_raster=" + dem, "in_observer_features=" + points, "out_raster=" + out,
                          "out_agl_raster=" + agl, "outer_radius=2000 Meters"},
                         &err),
            0);
  EXPECT_FALSE(std::filesystem::exists(out)) << err;
  EXPECT_FALSE(std::filesystem::exists(agl));

  // No observer on the DEM: a warning, success and no output.
  const std::string away = MakePoints(folder, "away", {{10.0, 10.0}});
  err.clear();
  EXPECT_EQ(RunViewshed2({"in_raster=" + dem, "in_observer_features=" + away, "out_raster=" + out}, &err), 0) << err;
  EXPECT_FALSE(std::filesystem::exists(out));
  std::filesystem::remove_all(folder);
}

TEST(Viewshed2Tool, ValidationOfPairsAndRanges) {
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::filesystem::path folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string points = MakePoints(folder, "obs", {{-84.25, 36.6}});
  struct Case {
    std::vector<std::string> words;
    const char* message;  // expected in the messages, or null
    bool runs = false;    // the run succeeds
  } cases[] = {
      {{"inner_radius=500 Meters", "outer_radius=500 Meters"}, "Inner radius must be less than Outer radius"},
      // Compared in metres: 1 km is not below 500 m.
      {{"inner_radius=1 Kilometers", "outer_radius=500 Meters"}, "Inner radius must be less than Outer radius"},
      {{"inner_radius=-1 Meters", "outer_radius=500 Meters"}, "A radius must not be negative"},
      {{"vertical_lower_angle=10", "vertical_upper_angle=10"},
       "Vertical lower angle must be less than Vertical upper angle"},
      {{"horizontal_start_angle=10", "horizontal_end_angle=370", "outer_radius=500 Meters"}, nullptr, true},
      // Fields are never compared, but must exist.
      {{"outer_radius=NOSUCH"}, "The observer features have no field NOSUCH"},
      {{"observer_offset=ID", "inner_radius=ID", "outer_radius=500 Meters"}, nullptr, true},
      // Outside -1 to 1 only warns, and settles the parameter before its
      // range (0 to 1) is checked.
      {{"refractivity_coefficient=1.0001", "outer_radius=500 Meters"},
       "parameter refractivity_coefficient: Heights",
       true},
      {{"refractivity_coefficient=-0.5", "outer_radius=500 Meters"}, "refractivity_coefficient", false},
      {{"analysis_type=OBSERVERS", "outer_radius=500 Meters"}, nullptr, true},
      // The relationship table is not written yet: refused, not skipped.
      {{"analysis_type=OBSERVERS", "outer_radius=500 Meters",
        "out_observer_region_relationship_table=" + (folder / "rel.dbf").string()},
       "relationship table cannot be written", false},
      {{"vertical_error=-1 Meters"}, "The vertical error must not be negative"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in_raster=" + dem, "in_observer_features=" + points,
                                     "out_raster=" + (folder / ("v" + std::to_string(k++) + ".tif")).string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string err;
    const int rc = RunViewshed2(args, &err);
    EXPECT_EQ(rc == 0, c.runs) << c.words[0] << ": " << err;
    if (c.message) EXPECT_NE(err.find(c.message), std::string::npos) << c.words[0] << ": " << err;
  }
  std::filesystem::remove_all(folder);
}

TEST(Viewshed2Tool, OutputIsIntegerUnlessThereIsAVerticalError) {
  auto* tool = new GPZUViewshed2(nullptr);
  quor::ComPtr<IGPFunction> fn;
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  quor::ComPtr<IArray> params;
  ASSERT_EQ(fn->get_ParameterInfo(params.put()), S_OK);
  quor::ComPtr<IUnknown> e;
  params->get_Element(5, e.put());
  auto edit = quor::host::As<IGPParameterEdit>(e.get());
  auto param = quor::host::As<IGPParameter>(e.get());
  ASSERT_TRUE(edit && param);
  quor::ComPtr<IGPDataType> type;
  param->get_DataType(type.put());
  GPZUFunc::OutputParamExtra out;
  out.outputIndex = 2;
  struct Case {
    const wchar_t* text;
    VARIANT_BOOL integer;
  } cases[] = {{L"", VARIANT_TRUE}, {L"0 Meters", VARIANT_TRUE}, {L"-1 Meters", VARIANT_TRUE},
               {L"0.5 Meters", VARIANT_FALSE}};
  for (const Case& c : cases) {
    quor::ComPtr<IGPValue> v;
    ASSERT_EQ(type->CreateValue(BString(c.text), v.put()), S_OK);
    edit->put_Value(v.get());
    VARIANT_BOOL integer = 2;
    EXPECT_EQ(tool->IsOutputInteger(&out, params.get(), &integer), S_OK);
    EXPECT_EQ(integer, c.integer) << static_cast<int>(c.text[0]);
  }
}
