#pragma once
// Running the geodesic viewshed tool through the command-line runner on
// small fixtures made in the test: point files, rasters read back cell by
// cell, a cancel after some progress, a folder and a copy of the DEM.
#include "GPZUFunctions/viewshed/op/Viewshed2Tool.h"
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/runner.h"
#include "tests/support/module_strings.h"
#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gpzu::test::vs2 {

// The geographic DEM's grid.
constexpr double kCell = 0.000833333333333;
inline int CellColumn(double x) { return static_cast<int>(std::floor((x + 84.41375) / kCell)); }
inline int CellRow(double y) { return static_cast<int>(std::floor((36.732916666666668 - y) / kCell)); }

// A point shapefile with an integer field ID (1, 2, ...) in the EPSG system,
// and a text field OFF holding the texts when they are given (one a point).
inline std::string MakePoints(const std::filesystem::path& folder, const char* name,
                              const std::vector<std::pair<double, double>>& points, int epsg = 4269,
                              const std::vector<std::string>& texts = {}) {
  GDALAllRegister();
  const std::string path = (folder / (std::string(name) + ".shp")).string();
  GDALDriverH driver = quor::data::VectorDriverFor("shp");
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, epsg);
  OSRSetAxisMappingStrategy(sr, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, name, sr, wkbPoint, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("ID", OFTInteger);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  if (!texts.empty()) {
    OGRFieldDefnH text = OGR_Fld_Create("OFF", OFTString);
    OGR_Fld_SetWidth(text, 32);
    OGR_L_CreateField(layer, text, TRUE);
    OGR_Fld_Destroy(text);
  }
  int id = 1;
  for (const auto& [x, y] : points) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    if (!texts.empty()) OGR_F_SetFieldString(f, 1, texts[static_cast<size_t>(id - 1)].c_str());
    OGR_F_SetFieldInteger(f, 0, id++);
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, x, y);
    OGR_F_SetGeometryDirectly(f, g);
    EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  OSRDestroySpatialReference(sr);
  GDALClose(ds);
  return path;
}

// Band 1 with its grid (dy positive down the rows); cells that do not
// read count as zeros, and only NoData ones are invalid.
struct Grid : gpzu::test::Grid {
  double x0 = 0, y0 = 0, dx = 0, dy = 0;
  // The cell under a point; -2 outside, -1 NoData.
  double At(double x, double y) const {
    const int c = static_cast<int>(std::floor((x - x0) / dx)), r = static_cast<int>(std::floor((y0 - y) / dy));
    if (c < 0 || r < 0 || c >= cols || r >= rows) return -2;
    const size_t i = static_cast<size_t>(r) * cols + c;
    return valid[i] ? cells[i] : -1;
  }
  size_t Count(double value) const {
    size_t n = 0;
    for (size_t i = 0; i < cells.size(); ++i) n += valid[i] && cells[i] == value;
    return n;
  }
};

inline Grid ReadGrid(const std::string& path) {
  Grid g;
  static_cast<gpzu::test::Grid&>(g) = gpzu::test::ReadGrid(path);
  g.x0 = g.gt[0];
  g.y0 = g.gt[3];
  g.dx = g.gt[1];
  g.dy = -g.gt[5];
  g.cells.resize(static_cast<size_t>(g.cols) * g.rows, 0);
  g.valid.clear();
  for (double v : g.cells) g.valid.push_back(!(g.hasNoData && v == g.noData));
  return g;
}

// What the file holds from its start; the file is closed.
inline std::string ReadAll(FILE* f) {
  std::string text = gpzu::test::Slurp(f);
  std::fclose(f);
  return text;
}

inline quor::ComPtr<IGPFunction> MakeViewshed2() { return gpzu::test::MakeTool<GPZUViewshed2>(); }

// The EPSG code of a coordinate system's text; 0 when it has none.
inline int EpsgOf(const std::string& wkt) {
  OGRSpatialReferenceH sr = OSRNewSpatialReference(wkt.c_str());
  OSRAutoIdentifyEPSG(sr);
  const char* code = OSRGetAuthorityCode(sr, nullptr);
  const int epsg = code ? std::atoi(code) : 0;
  OSRDestroySpatialReference(sr);
  return epsg;
}

// A test with a private copy of the geographic DEM and a folder of its own.
class DemAndFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dem_ = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
    ASSERT_FALSE(scratch_.path().empty());
    folder_ = scratch_.path();
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::string dem_;
  gpzu::test::ScratchFolder scratch_{"gpzu-vs2"};
  std::filesystem::path folder_;
};

// args as `gpzu run Viewshed2` takes them ("--env", "name=value" included);
// err receives the errors and then the messages.
inline int RunViewshed2(const std::vector<std::string>& args, std::string* err) {
  const gpzu::test::RunResult r = gpzu::test::RunTool(MakeViewshed2().get(), args);
  err->append(r.err);
  err->append(r.out);
  return r.exit;
}

// A run whose tracker says stop once the progressor has moved `steps`
// times; false when the run succeeded.
inline bool RunViewshed2Cancelled(const std::vector<std::pair<std::wstring, std::wstring>>& values, int steps,
                                  const std::vector<std::pair<std::wstring, std::wstring>>& settings = {}) {
  auto fn = MakeViewshed2();
  FILE* out = std::tmpfile();
  quor::host::ToolRunner runner(fn.get(), out, out);
  runner.set_terminal(false);
  auto params = runner.Parameters();
  for (const auto& [name, text] : values) {
    std::wstring error;
    if (!runner.SetValue(params.get(), name, text, &error)) return false;
  }
  auto env = quor::host::MakeEnvironmentManager();
  for (const auto& [name, text] : settings)
    if (!quor::host::SetEnvironmentText(env.get(), name.c_str(), text.c_str(), nullptr)) return false;
  quor::ComPtr<ITrackCancel> tracker;
  int moved = 0;
  ITrackCancel* raw = nullptr;
  tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) {
    if (e.kind == quor::host::ProgressEvent::kPosition && ++moved == steps && raw) raw->Cancel();
  });
  raw = tracker.get();
  const bool validated = runner.Validate(params.get(), env.get());
  const bool ran = validated && runner.Execute(params.get(), env.get(), tracker.get());
  std::fclose(out);
  return ran;
}

// The files of the folder whose names begin with the prefix.
inline std::vector<std::string> FilesWithPrefix(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
  return found;
}

}  // namespace gpzu::test::vs2
