// `gpzu run Viewshed2` end to end with the emulator selected: the run takes
// the GPU road (no "Running on the CPU.", the debug log's fallback line)
// and writes the raster the CPU road writes, for both methods.
// The platform's headers before GDAL's, which define TRUE and FALSE.
#include "tests/support/registry_values.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/shared_data.h"
#include "tests/viewshed/e2e/e2e_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

void WriteRegistry(const fs::path& file, bool emulator) {
  setenv("QUOR_REGISTRY", file.c_str(), 1);
  quor::ReloadRegistry();
  gpzu::test::SetQuorSetting(L"UseGPUEmulator", emulator ? 1 : 0);
}

TEST(GpuRoadEndToEnd, EmulatorRunWritesTheCpuRunsRaster) {
  gpzu::test::ScratchFolder folder;
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");
  const std::string observers = vse2e::MakeObservers(folder, "towers", 4326, {{-84.25, 36.6}, {-84.232, 36.612}});
  for (const char* method : {"ALL_SIGHTLINES", "PERIMETER_SIGHTLINES"}) {
    std::vector<gpzu::test::Grid> grids;
    for (bool emulator : {false, true}) {
      const std::string tag = std::string(method) + (emulator ? "-gpu" : "-cpu");
      const fs::path registry = folder.path() / (tag + ".json");
      WriteRegistry(registry, emulator);
      const std::string out = folder / (tag + ".tif");
      fs::create_directories(folder.path() / tag);
      const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
          fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu",
          {"run", "Viewshed2", "in_raster=" + dem, "in_observer_features=" + observers, "out_raster=" + out,
           "outer_radius=3000 Meters", "observer_offset=10 Meters", std::string("analysis_method=") + method},
          {{"QUOR_REGISTRY", registry.string()}, {"XDG_RUNTIME_DIR", (folder.path() / tag).string()},
           {"GPZU_DEBUG_LOG", "1"}},
          folder.path() / tag);
      ASSERT_EQ(r.exit, 0) << tag << ": " << r.out << r.err;
      const std::string said = r.out + r.err;
      EXPECT_EQ(said.find("Running on the CPU.") == std::string::npos, emulator) << tag << ": " << said;
      EXPECT_EQ(said.find("the CPU pass runs") != std::string::npos, emulator) << tag << ": " << said;
      grids.push_back(gpzu::test::ReadGrid(out));
    }
    ASSERT_EQ(grids[0].cells.size(), grids[1].cells.size());
    EXPECT_GT(grids[0].cells.size(), 0u);
    EXPECT_EQ(grids[0].cells, grids[1].cells) << method;
    EXPECT_EQ(grids[0].valid, grids[1].valid) << method;
  }
}

}  // namespace
