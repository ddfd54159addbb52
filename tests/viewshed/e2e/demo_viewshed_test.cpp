// The viewshed step of `gpzu demo`: what it says it wrote is what it wrote.
#include "tests/support/run_program.h"
#include "tests/viewshed/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace vse2e;

TEST(ViewshedDemo, SaysWhereItWroteAndHowManyCellsWereSeen) {
  gpzu::test::ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  // TMPDIR sends the demo's temporary output into the scratch folder, which the parent-path check
  // below relies on.
  const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
      std::filesystem::path(GPZU_BINARY_DIR) / "bin" / "gpzu", {"demo"},
      {{"QUOR_REGISTRY", scratch / "registry.json"}, {"TMPDIR", scratch.path().string()}}, scratch.path());
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const std::string marker = "viewshed written to ";
  const size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  // find gives a position in the whole output, so both the marker's start and its size come off to
  // leave the length up to the newline.
  const std::string line = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
  const std::string path = line.substr(0, line.find(": "));
  long seen = -1, cells = -1;
  // For "/t/d/v.tif: 12 of its 400 cells" the scan starts at the colon and gives seen 12, cells
  // 400; a result of 2 means both numbers were read.
  ASSERT_EQ(std::sscanf(line.c_str() + path.size(), ": %ld of its %ld cells", &seen, &cells), 2) << line;
  EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), scratch.path());

  const Grid out = ReadGrid(path);
  ASSERT_EQ(static_cast<long>(out.cells.size()), cells);
  long counted = 0;
  // Same rule as Grid::Seen, so a NoData cell is not counted even if its stored value is positive.
  for (size_t i = 0; i < out.cells.size(); ++i) counted += out.valid[i] && out.cells[i] > 0;
  EXPECT_EQ(counted, seen);
  // Each observer sees at least its own cell, so there is more to see.
  GDALDatasetH obs = GDALOpenEx((std::filesystem::path(path).parent_path() / "observers.shp").c_str(), GDAL_OF_VECTOR,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(obs, nullptr);
  OGRLayerH layer = GDALDatasetGetLayer(obs, 0);
  int observers = 0;
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    // The feature owns g, so the coordinates are read before OGR_F_Destroy.
    EXPECT_TRUE(out.Seen(OGR_G_GetX(g, 0), OGR_G_GetY(g, 0)));
    ++observers;
    OGR_F_Destroy(f);
  }
  GDALClose(obs);
  EXPECT_EQ(observers, 3);
  // With three observers, at least four cells must be seen.
  EXPECT_GT(seen, observers);
}

}  // namespace
