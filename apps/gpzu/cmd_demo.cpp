/*
 * Runs a demonstration from start to end: loads and registers the module, counts the classes it
 * can create, then runs a chain of tools in a new temporary folder and a viewshed on the terrain
 * they made. The steps hand data on through files in that folder, so their order in kSteps
 * matters, and the first failure ends the run with an exit code. RunDemoViewshed comes last
 * because PlaceTerrain needs the chain's terrain.tif; it has the terrain copied and placed, runs
 * the tool and lets CountSeen sum up the result.
 */
#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"

#include "platform/host/data/drivers.h"
#include "platform/host/gp/runner.h"
#include "platform/win/registry.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace gpzu {

namespace {

// One step of the demo chain: a tool and its parameters; "@name" stands
// for the file name in the demo's folder.
struct DemoStep {
  // Wide because FindClass is asked with it; CmdDemo narrows it for its messages.
  const wchar_t* tool;
  // CmdDemo passes this as the out_raster parameter, so words does not list it.
  const char* output;
  // Parameters as name=value. A file named with @ must have been written by an earlier step.
  std::vector<std::string> words;
  // Shown in the progress line; it has no effect on the tool.
  const char* what;
};

// Terrain made from seeded random values on a 200 x 200 grid of 30 m
// cells, then arithmetic, a condition and a cell statistic over it.
const DemoStep kSteps[] = {
    {L"CreateRandomRaster", "noise.tif", {"seed_value=7", "cell_size=30", "extent=0 0 6000 6000"},
     "seeded random values in [0, 1)"},
    {L"Times", "relief.tif", {"in_raster_or_constant1=@noise.tif", "in_raster_or_constant2=400"},
     "relief: noise x 400"},
    {L"Plus", "terrain.tif", {"in_raster_or_constant1=@relief.tif", "in_raster_or_constant2=200"},
     "terrain: relief + 200 (200 to 600)"},
    {L"Con", "high.tif",
     {"in_conditional_raster=@terrain.tif", "where_clause=Value > 450", "in_true_raster_or_constant=1",
      "in_false_raster_or_constant=0"},
     "1 where the terrain lies above 450, else 0"},
    {L"CellStatistics", "highest.tif",
     {"in_rasters_or_constants=@terrain.tif;@relief.tif;350", "statistics_type=MAXIMUM"},
     "the highest of terrain, relief and 350"},
};

// Replaces each @ with the folder and a slash, wherever it stands in the word. With the folder
// /tmp/d, "@terrain.tif;@relief.tif;350" becomes "/tmp/d/terrain.tif;/tmp/d/relief.tif;350".
std::string Expand(const std::string& word, const std::string& dir) {
  std::string out;
  for (char c : word) out += c == '@' ? dir + "/" : std::string(1, c);
  return out;
}

// Makes a new folder with a unique name and returns its path, or an empty string on failure. An
// unset or empty TMPDIR falls back to /tmp. The demo leaves the folder in place, since its results
// are meant to be looked at.
std::string DemoFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/gpzu-demo-XXXXXX";
  // mkdtemp writes the unique name over the X's in the string itself, hence the writable data().
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// The generated terrain has no place on the earth; the geodesic viewshed
// needs one. A copy is placed in UTM zone 16N (its lower left corner at
// 500 km E, 4000 km N) and three observers stand 10 m above the highest
// cell of each third of it, west to east.
struct PlacedTerrain {
  std::string dem, observers;
  std::vector<std::pair<double, double>> points;
};

// Fills out as it goes, so its content is complete only when the call returns true. After the copy
// exists, a failure is carried in ok: later work is skipped, but the handles are still closed.
bool PlaceTerrain(const std::string& dir, PlacedTerrain* out) {
  GDALAllRegister();
  GDALDatasetH src = GDALOpen((dir + "/terrain.tif").c_str(), GA_ReadOnly);
  if (!src) return false;
  out->dem = dir + "/terrain_utm16n.tif";
  GDALDatasetH dem =
      GDALCreateCopy(GDALGetDriverByName("GTiff"), out->dem.c_str(), src, FALSE, nullptr, nullptr, nullptr);
  const int cols = GDALGetRasterXSize(src), rows = GDALGetRasterYSize(src);
  double t[6];
  GDALGetGeoTransform(src, t);
  // Closed before dem is tested, so that both ways out release the source.
  GDALClose(src);
  if (!dem) return false;
  // A north-up raster is anchored at its top left corner, so its height is added to the lower
  // edge: 200 rows of 30 m put y0 at 4006000. The negative cell height in placed makes rows run
  // south.
  const double cell = t[1], x0 = 500000.0, y0 = 4000000.0 + rows * cell;
  double placed[6] = {x0, cell, 0.0, y0, 0.0, -cell};
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  // EPSG 32616 is WGS 84 / UTM zone 16N.
  OSRImportFromEPSG(sr, 32616);
  char* wkt = nullptr;
  OSRExportToWkt(sr, &wkt);
  bool ok = GDALSetGeoTransform(dem, placed) == CE_None && wkt && GDALSetProjection(dem, wkt) == CE_None;
  CPLFree(wkt);
  std::vector<float> z(static_cast<size_t>(cols) * rows);
  ok = ok && GDALRasterIO(GDALGetRasterBand(dem, 1), GF_Read, 0, 0, cols, rows, z.data(), cols, rows, GDT_Float32, 0,
                          0) == CE_None;
  // Closing writes the new position out to the file, which the viewshed tool later opens by its
  // path.
  GDALClose(dem);
  for (int third = 0; ok && third < 3; ++third) {
    int best = -1;
    // Each third is searched without its margins, so that no observer stands at the edge. With 200
    // x 200 cells the first window is rows 20 to 179 and columns 6 to 59. Among equal heights the
    // first cell in row order wins.
    for (int r = rows / 10; r < rows - rows / 10; ++r)
      for (int c = cols * third / 3 + cols / 30; c < cols * (third + 1) / 3 - cols / 30; ++c)
        if (best < 0 || z[static_cast<size_t>(r) * cols + c] > z[best]) best = r * cols + c;
    // An empty window, as in a raster two columns wide, leaves best at -1 and fails the call.
    // Otherwise best splits back into row and column, and the added half moves the point to the
    // cell's centre: 4010 with 200 columns is row 20, column 10, at 500315 E, 4005385 N.
    if (best < 0)
      ok = false;
    else
      out->points.push_back({x0 + (best % cols + 0.5) * cell, y0 - (best / cols + 0.5) * cell});
  }
  out->observers = dir + "/observers.shp";
  GDALDatasetH shp =
      ok ? GDALCreate(quor::data::VectorDriverForPath(out->observers), out->observers.c_str(), 0, 0, 0, GDT_Unknown,
                      nullptr)
         : nullptr;
  OGRLayerH layer = shp ? GDALDatasetCreateLayer(shp, "observers", sr, wkbPoint, nullptr) : nullptr;
  // Any failure above leaves shp and with it layer null, so testing the layer carries the earlier
  // outcome on.
  ok = layer != nullptr;
  for (const auto& [x, y] : out->points) {
    if (!ok) break;
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, x, y);
    // The feature takes ownership of the geometry here, so only the feature is destroyed below.
    OGR_F_SetGeometryDirectly(f, g);
    ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
    OGR_F_Destroy(f);
  }
  // The shapefile is complete on disk only once closed, and the tool reads it right after this
  // call.
  if (shp) GDALClose(shp);
  OSRDestroySpatialReference(sr);
  return ok;
}

// Cells that at least one observer sees (valid and above 0), of all.
bool CountSeen(const std::string& path, long* seen, long* cells) {
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return false;
  const int cols = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  int hasNoData = 0;
  // hasNoData tells whether the band defines such a value at all. Where that value is NaN the
  // equality test cannot match, but x > 0 is false for NaN and leaves those cells out as well.
  const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
  std::vector<double> v(static_cast<size_t>(cols) * rows);
  const bool ok = GDALRasterIO(band, GF_Read, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0) == CE_None;
  GDALClose(ds);
  *cells = static_cast<long>(v.size());
  *seen = static_cast<long>(
      std::count_if(v.begin(), v.end(), [&](double x) { return !(hasNoData && x == noData) && x > 0; }));
  // Both counts are set even after a failed read, so they mean something only when this returns
  // true. The total includes the cells without data.
  return ok;
}

int RunDemoViewshed(const Module& module, const std::string& dir) {
  PlacedTerrain placed;
  if (!PlaceTerrain(dir, &placed)) {
    std::fprintf(stderr, "gpzu demo: cannot place the terrain for the viewshed\n");
    return kExitToolFailed;
  }
  std::string error;
  auto found = module.FindClass(L"Viewshed2", &error);
  quor::ComPtr<IGPFunction> tool;
  if (found) module.CreateInstance(found->clsid, uuidof<IGPFunction>(), tool.put_void());
  // Catches both a class that was not found and one that could not be created, since tool stays
  // null either way.
  if (!tool) {
    std::fprintf(stderr, "gpzu demo: Viewshed2 is not available\n");
    return kExitToolFailed;
  }
  const std::string out = dir + "/viewshed.tif";
  std::printf("Viewshed2 -> %s (how many of %zu observers, 10 m above the highest cell of each third, see each cell",
              out.c_str(), placed.points.size());
  std::printf("; terrain placed in UTM zone 16N as %s)\n", placed.dem.c_str());
  // Brings the announcement out before the tool starts, also when stdout is a pipe or a file and
  // would hold it back.
  std::fflush(stdout);
  // The observer points carry no height; the 10 m come from observer_offset. FREQUENCY stores in
  // each cell how many observers see it, which is why CountSeen can test for values above 0.
  const int result = quor::host::ToolRunner(tool.get())
                         .Run({"in_raster=" + placed.dem, "in_observer_features=" + placed.observers,
                               "out_raster=" + out, "observer_offset=10 Meters", "analysis_type=FREQUENCY"});
  if (result != kExitOk) {
    std::fprintf(stderr, "gpzu demo: Viewshed2 failed\n");
    return result;
  }
  long seen = 0, cells = 0;
  if (!CountSeen(out, &seen, &cells)) {
    std::fprintf(stderr, "gpzu demo: cannot read %s\n", out.c_str());
    return kExitToolFailed;
  }
  std::printf("viewshed written to %s: %ld of its %ld cells seen by at least one observer\n", out.c_str(), seen, cells);
  return kExitOk;
}

}  // namespace

int CmdDemo(const Args&) {
  std::string error;
  auto module = Module::Load(&error);
  if (!module) {
    std::fprintf(stderr, "gpzu demo: %s\n", error.c_str());
    return kExitToolFailed;
  }
  std::printf("loaded %s\n", module->real_path().c_str());
  HRESULT hr = module->RegisterServer();
  if (FAILED(hr)) {
    std::string why = quor::RegistryLastError();
    std::fprintf(stderr, "gpzu demo: registration failed (%s)%s%s\n", DescribeHresult(hr).c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return kExitToolFailed;
  }
  auto classes = module->Classes(&error);
  size_t creatable = 0;
  for (const auto& c : classes) {
    // Each object is created just to learn whether that works and is released at once.
    IUnknown* object = nullptr;
    if (SUCCEEDED(module->CreateInstance(c.clsid, uuidof<IUnknown>(), reinterpret_cast<void**>(&object))) && object) {
      ++creatable;
      object->Release();
    }
  }
  std::printf("registered in %s\n", quor::RegistryPath().c_str());
  std::printf("%zu classes, %zu can be created\n", classes.size(), creatable);

  const std::string dir = DemoFolder();
  if (dir.empty()) {
    std::fprintf(stderr, "gpzu demo: cannot make a folder for the results\n");
    return kExitToolFailed;
  }
  std::printf("running a chain of map algebra tools on generated terrain in %s\n", dir.c_str());
  for (const DemoStep& step : kSteps) {
    auto found = module->FindClass(step.tool, &error);
    quor::ComPtr<IGPFunction> tool;
    if (found) module->CreateInstance(found->clsid, uuidof<IGPFunction>(), tool.put_void());
    // Copies character by character, which is enough for the plain ASCII tool names in kSteps.
    std::string name(step.tool, step.tool + std::wcslen(step.tool));
    if (!tool) {
      std::fprintf(stderr, "gpzu demo: %s is not available\n", name.c_str());
      return kExitToolFailed;
    }
    Args words;
    for (const auto& w : step.words) words.push_back(Expand(w, dir));
    words.push_back("out_raster=" + dir + "/" + step.output);
    std::printf("%s -> %s/%s (%s)\n", name.c_str(), dir.c_str(), step.output, step.what);
    std::fflush(stdout);
    int result = quor::host::ToolRunner(tool.get()).Run(words);
    // Later steps and the viewshed build on these files, so the chain stops here and the tool's
    // result becomes the exit code.
    if (result != kExitOk) {
      std::fprintf(stderr, "gpzu demo: %s failed\n", name.c_str());
      return result;
    }
  }
  const int viewshed = RunDemoViewshed(*module, dir);
  if (viewshed != kExitOk) return viewshed;
  std::printf("results written to %s\n", dir.c_str());
  // Where a new user goes from here, on the terrain just made.
  std::printf("\nnext, try:\n"
              "  gpzu list                      the tools\n"
              "  gpzu run Slope --help          a tool's parameters, their defaults and keywords\n"
              "  gpzu run Slope in_raster=%s/terrain.tif out_raster=%s/slope.tif output_measurement=PERCENT_RISE\n"
              "  gpzu settings                  the module's settings (GPU emulator, CPU cores, ...)\n",
              dir.c_str(), dir.c_str());
  return kExitOk;
}

}  // namespace gpzu
