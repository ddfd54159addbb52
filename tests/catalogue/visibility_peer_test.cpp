// The viewshed tool beside gdal_viewshed on the shared UTM DEM, one
// observer at a time, flat and with curvature (gdal_viewshed's -cc is
// 1 - k): the share of cells on which the two agree, printed and held above
// a floor. gdal_viewshed walks its own approximate sight lines, so the two
// differ on cells the terrain just grazes.
#include "GPZUFunctions/catalogue/surface/ViewshedTools.h"
#include "platform/host/data/drivers.h"
#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"
#include "tests/support/tool_runs.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

using gpzu::test::ReadGrid;

// The counts run over all four observers before a floor is checked, so one observer's poor match
// can be made up by the others. Each curvature mode starts its counts at zero and is held to the
// floors on its own.
TEST(VisibilityBesidePeer, AgreesWithGdalViewshedOnTheSharedDem) {
  const std::string peer = gpzu::test::OnPath("gdal_viewshed");
  if (peer.empty()) GTEST_SKIP() << "gdal_viewshed is not installed";
  GDALAllRegister();
  gpzu::test::ScratchFolder scratch("visibility-peer");
  const std::string dem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  const auto grid = ReadGrid(dem);
  // Observers at cell centres spread over the DEM.
  const std::pair<int, int> cells[] = {{60, 80}, {170, 180}, {280, 300}, {100, 290}};
  struct Mode {
    const char* name;
    bool curvature;
  };
  for (const Mode mode : {Mode{"flat", false}, Mode{"curved", true}}) {
    size_t agree = 0, compared = 0, seenOurs = 0, seenPeer = 0, seenBoth = 0;
    for (size_t n = 0; n < std::size(cells); ++n) {
      const auto [c, r] = cells[n];
      // Map position of a cell centre in a grid without rotation: column 60 lies 60.5 cell widths
      // from the left edge. The half cell keeps the eye off cell borders, where rounding could put
      // it in different cells for the two programs.
      const double x = grid.gt[0] + (c + 0.5) * grid.gt[1], y = grid.gt[3] + (r + 0.5) * grid.gt[5];
      const std::string shp = (scratch.path() / ("eye" + std::to_string(n) + ".shp")).string();
      {
        GDALDataset* ds = quor::data::VectorDriverFor("shp")->Create(shp.c_str(), 0, 0, 0,
                                                                                            GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRSpatialReference sr;
        sr.importFromWkt(grid.wkt.c_str());
        OGRLayer* layer = ds->CreateLayer("eye", &sr, wkbPoint, nullptr);
        OGRFieldDefn id("ID", OFTInteger);
        ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
        OGRFeature f(layer->GetLayerDefn());
        OGRPoint p(x, y);
        f.SetGeometry(&p);
        ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
        // Closing writes the shapefile out. The tool opens it by path further down, so this has to
        // come before the run.
        GDALClose(ds);
      }
      const std::string ours = (scratch.path() / ("ours" + std::to_string(n) + mode.name + ".tif")).string();
      const std::string theirs = (scratch.path() / ("peer" + std::to_string(n) + mode.name + ".tif")).string();
      std::vector<std::string> args = {"in_raster=" + dem, "in_observer_features=" + shp, "out_raster=" + ours};
      if (mode.curvature) args.push_back("curvature_correction=CURVED_EARTH");
      const auto run = gpzu::test::RunTool<GPZUViewshedTool>(args);
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      // The tool gets no offsets, so the peer's are spelled out to match: eye 1 above the ground,
      // target on it. The 0.87 is 1 - 0.13, for a refractivity coefficient of 0.13.
      const auto p = gpzu::test::RunProgram(peer,
                                            {"-q", "-ox", std::to_string(x), "-oy", std::to_string(y), "-oz", "1",
                                             "-tz", "0", "-cc", mode.curvature ? "0.87" : "0", dem, theirs},
                                            {}, scratch.path());
      ASSERT_EQ(p.exit, 0) << p.err;
      const auto a = ReadGrid(ours), b = ReadGrid(theirs);
      ASSERT_EQ(a.cells.size(), b.cells.size());
      for (size_t k = 0; k < a.cells.size(); ++k) {
        if (!a.valid[k] || !b.valid[k] || !grid.valid[k]) continue;
        // The peer marks a visible cell with 255 by default and the tool counts observers, so both
        // are reduced to seen or not seen before they are compared.
        const bool mine = a.cells[k] > 0, other = b.cells[k] > 0;
        ++compared;
        agree += mine == other;
        seenOurs += mine;
        seenPeer += other;
        seenBoth += mine && other;
      }
    }
    // If no cell was compared this is 0 / 0, a NaN, and the test fails because a NaN is not
    // greater than the floor.
    const double share = static_cast<double>(agree) / static_cast<double>(compared);
    // Most cells are hidden from both: the share of the seen cells tells more.
    const double ofSeen = static_cast<double>(seenBoth) / static_cast<double>(seenOurs + seenPeer - seenBoth);
    std::printf("visibility beside gdal_viewshed (%s earth): %.4f of %zu cells agree; seen %zu ours, %zu peer, "
                "%zu both (%.4f of the cells either sees)\n",
                mode.name, share, compared, seenOurs, seenPeer, seenBoth, ofSeen);
    EXPECT_GT(share, 0.98) << mode.name;
    // Cells seen by both over cells seen by either. With 100 seen by the tool, 90 by the peer and
    // 70 by both, that is 70 / (100 + 90 - 70), about 0.58.
    EXPECT_GT(ofSeen, 0.4) << mode.name;
  }
}

}  // namespace
