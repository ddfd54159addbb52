// `gpzu run Viewshed2` end to end with the emulator selected: the run takes
// the GPU road (no "Running on the CPU.", the debug log's fallback line)
// and writes the rasters the CPU road writes: all sight lines through the
// device pass (counts, observer bits, heights above ground level) on
// jacksboro_dem.tif and on a generated DEM, and the perimeter method
// through its device pass.
// The platform's headers before GDAL's, which define TRUE and FALSE.
#include "tests/support/registry_values.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/viewshed/e2e/e2e_support.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;

// One core: the perimeter rows' 5 km observers (about 60 cells of the
// index grid) are then large enough for the device's perimeter passes.
void WriteRegistry(const fs::path& file, bool emulator, int32_t cores = 1) {
  setenv("QUOR_REGISTRY", file.c_str(), 1);
  quor::ReloadRegistry();
  gpzu::test::SetQuorSetting(L"UseGPUEmulator", emulator ? 1 : 0);
  gpzu::test::SetQuorSetting(L"CPUCores", cores);
}

// Rough hills of 1" cells near 36 N, 84 W.
std::string MakeHills(const gpzu::test::ScratchFolder& folder) {
  GDALAllRegister();
  const int w = 160, h = 120;
  const double cell = 1.0 / 3600.0;
  const std::string path = folder / "hills.tif";
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), w, h, 1, GDT_Float32, nullptr);
  double gt[6] = {-84.02, cell, 0, 36.02, 0, -cell};
  ds->SetGeoTransform(gt);
  OGRSpatialReference sr;
  sr.importFromEPSG(4326);
  ds->SetSpatialRef(&sr);
  std::vector<float> v(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      v[static_cast<size_t>(r) * w + c] =
          static_cast<float>(300 + 40 * std::sin(c * 0.11) * std::cos(r * 0.09) + 15 * std::sin((c + 2 * r) * 0.37));
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, v.data(), w, h, GDT_Float32, 0, 0), CE_None);
  GDALClose(ds);
  return path;
}

struct RoadCase {
  const char* tag;
  const char* method;
  const char* type;
  bool agl;
  bool hills;
};

TEST(GpuRoadEndToEnd, EmulatorRunWritesTheCpuRunsRasters) {
  gpzu::test::ScratchFolder folder;
  const std::string jacksboro = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::string hills = MakeHills(folder);
  const std::string towers = vse2e::MakeObservers(folder, "towers", 4326, {{-84.25, 36.6}, {-84.232, 36.612}});
  const std::string masts =
      vse2e::MakeObservers(folder, "masts", 4326, {{-84.01, 36.01}, {-83.99, 36.0}, {-83.985, 36.012}});
  const RoadCase cases[] = {
      {"all-frequency", "ALL_SIGHTLINES", "FREQUENCY", false, false},
      {"perimeter", "PERIMETER_SIGHTLINES", "FREQUENCY", false, false},
      {"all-observers-agl", "ALL_SIGHTLINES", "OBSERVERS", true, false},
      {"hills-frequency-agl", "ALL_SIGHTLINES", "FREQUENCY", true, true},
      {"perimeter-observers-agl", "PERIMETER_SIGHTLINES", "OBSERVERS", true, true},
      {"perimeter-frequency-agl", "PERIMETER_SIGHTLINES", "FREQUENCY", true, false},
  };
  for (const RoadCase& c : cases) {
    std::vector<gpzu::test::Grid> grids, agls;
    for (bool emulator : {false, true}) {
      const std::string tag = std::string(c.tag) + (emulator ? "-gpu" : "-cpu");
      const bool perimeter = std::string(c.method) == "PERIMETER_SIGHTLINES";
      const fs::path registry = folder.path() / (tag + ".json");
      WriteRegistry(registry, emulator);
      const std::string out = folder / (tag + ".tif"), agl = folder / (tag + "-agl.tif");
      fs::create_directories(folder.path() / tag);
      std::vector<std::string> args = {"run", "Viewshed2", "in_raster=" + (c.hills ? hills : jacksboro),
                                        "in_observer_features=" + (c.hills ? masts : towers), "out_raster=" + out,
                                        perimeter ? "outer_radius=5000 Meters" : "outer_radius=3000 Meters",
                                        "observer_offset=10 Meters",
                                        std::string("analysis_method=") + c.method,
                                        std::string("analysis_type=") + c.type};
      if (c.agl) args.push_back("out_agl_raster=" + agl);
      const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
          fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", args,
          {{"QUOR_REGISTRY", registry.string()}, {"XDG_RUNTIME_DIR", (folder.path() / tag).string()},
           {"GPZU_DEBUG_LOG", "1"}},
          folder.path() / tag);
      ASSERT_EQ(r.exit, 0) << tag << ": " << r.out << r.err;
      const std::string said = r.out + r.err;
      EXPECT_EQ(said.find("Running on the CPU.") == std::string::npos, emulator) << tag << ": " << said;
      // Both methods run their passes on the device.
      EXPECT_EQ(said.find("the CPU pass runs"), std::string::npos) << tag << ": " << said;
      EXPECT_EQ(said.find("perimeter passes run on the device") != std::string::npos, emulator && perimeter)
          << tag << ": " << said;
      grids.push_back(gpzu::test::ReadGrid(out));
      if (c.agl) agls.push_back(gpzu::test::ReadGrid(agl));
    }
    ASSERT_EQ(grids[0].cells.size(), grids[1].cells.size()) << c.tag;
    EXPECT_GT(grids[0].cells.size(), 0u);
    EXPECT_EQ(grids[0].cells, grids[1].cells) << c.tag;
    EXPECT_EQ(grids[0].valid, grids[1].valid) << c.tag;
    EXPECT_GT(std::count_if(grids[0].cells.begin(), grids[0].cells.end(), [](double v) { return v > 0; }), 100)
        << c.tag;
    if (!c.agl) continue;
    ASSERT_EQ(agls[0].cells.size(), agls[1].cells.size()) << c.tag;
    EXPECT_EQ(agls[0].valid, agls[1].valid) << c.tag;
    size_t lifted = 0;
    for (size_t k = 0; k < agls[0].cells.size(); ++k) {
      if (!agls[0].valid[k]) continue;
      // Heights within float rounding (centimetres at most).
      EXPECT_NEAR(agls[1].cells[k], agls[0].cells[k], 1e-3 + 1e-6 * std::fabs(agls[0].cells[k])) << c.tag << " " << k;
      lifted += agls[0].cells[k] > 0;
    }
    EXPECT_GT(lifted, 0u) << c.tag;
  }
}

// In GPU mode a group of small observers (36 index cells of radius over
// 15 cores is below 45 a core) keeps its perimeter passes on the CPU.
TEST(GpuRoadEndToEnd, SmallObserversKeepThePerimeterOnTheCpu) {
  gpzu::test::ScratchFolder folder;
  const std::string jacksboro = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::string towers = vse2e::MakeObservers(folder, "towers", 4326, {{-84.25, 36.6}, {-84.232, 36.612}});
  const fs::path registry = folder.path() / "cores.json";
  WriteRegistry(registry, true, 15);
  fs::create_directories(folder.path() / "run");
  const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
      fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu",
      {"run", "Viewshed2", "in_raster=" + jacksboro, "in_observer_features=" + towers,
       "out_raster=" + (folder / "small.tif"), "outer_radius=3000 Meters", "observer_offset=10 Meters",
       "analysis_method=PERIMETER_SIGHTLINES"},
      {{"QUOR_REGISTRY", registry.string()}, {"XDG_RUNTIME_DIR", (folder.path() / "run").string()},
       {"GPZU_DEBUG_LOG", "1"}},
      folder.path() / "run");
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find("its perimeter passes run on the CPU"), std::string::npos) << said;
  EXPECT_EQ(said.find("perimeter passes run on the device"), std::string::npos) << said;
}

// A device too small for the run: the platform's failure reaches the user
// with its texts and code, not as a failure without a reason.
TEST(GpuRoadEndToEnd, ADeviceFailureSaysWhatFailed) {
  gpzu::test::ScratchFolder folder;
  const std::string hills = MakeHills(folder);
  const std::string masts = vse2e::MakeObservers(folder, "masts", 4326, {{-84.01, 36.01}, {-83.99, 36.0}});
  const fs::path registry = folder.path() / "tiny.json";
  WriteRegistry(registry, true);
  gpzu::test::SetQuorSetting(L"GPUEmulatorMemoryMB", 1);
  fs::create_directories(folder.path() / "run");
  const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
      fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu",
      {"run", "Viewshed2", "in_raster=" + hills, "in_observer_features=" + masts,
       "out_raster=" + (folder / "tiny.tif"), "outer_radius=3000 Meters", "analysis_method=ALL_SIGHTLINES"},
      {{"QUOR_REGISTRY", registry.string()}, {"XDG_RUNTIME_DIR", (folder.path() / "run").string()}},
      folder.path() / "run");
  const std::string said = r.out + r.err;
  EXPECT_NE(r.exit, 0) << said;
  EXPECT_NE(said.find("ERROR 10461: GPU failure: out of device memory"), std::string::npos) << said;
  EXPECT_NE(said.find("(code "), std::string::npos) << said;
  EXPECT_EQ(said.find("10463"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(folder / "tiny.tif"));
}

}  // namespace
