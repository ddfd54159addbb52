// The geodesic viewshed tool under the run's settings: the relationship
// table of an OBSERVERS run, an output coordinate system other than the
// DEM's, an extent in that system, a mask, cell size and snap raster, DEMs
// of 1-bit cells, and what a failed or cancelled run leaves behind.
#include "platform/host/data/drivers.h"
#include "tests/viewshed/op/viewshed2_support.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

using namespace gpzu::test::vs2;
namespace fs = std::filesystem;

namespace {

// Longitude and latitude (EPSG 4326) into the EPSG system.
std::pair<double, double> Project(double lon, double lat, int epsg) {
  // No transformation is built here, so the input comes back bit for bit.
  if (epsg == 4326) return {lon, lat};
  OGRSpatialReferenceH from = OSRNewSpatialReference(nullptr), to = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(from, 4326);
  OSRImportFromEPSG(to, epsg);
  // EPSG 4326 officially puts latitude first. Without the traditional order on both systems,
  // before the transformation is made, x = -84.25 would be taken as a latitude.
  OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(from, to);
  double x = lon, y = lat;
  // The point is transformed in place, so x and y now hold the target system's coordinates.
  OCTTransform(t, 1, &x, &y, nullptr);
  OCTDestroyCoordinateTransformation(t);
  OSRDestroySpatialReference(from);
  OSRDestroySpatialReference(to);
  return {x, y};
}

// A number as text that reads back as the same double.
std::string Exact(double v) {
  char text[64];
  // Seventeen significant digits identify any finite double, and with sign, point and exponent the
  // text stays well under 64 characters.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A raster of the values in EPSG 4326 with the top-left corner and cell
// size; options are GDAL creation options ("NBITS=1").
void WriteRaster(const std::string& path, int cols, int rows, double x0, double y0, double cell, GDALDataType type,
                 const std::vector<double>& values, const double* noData, std::vector<std::string> options = {}) {
  GDALAllRegister();
  // GDAL takes a null-terminated array of writable strings. The pointers refer to `options`, which
  // is a by-value parameter and so outlives the GDALCreate call.
  std::vector<char*> opts;
  for (auto& o : options) opts.push_back(o.data());
  opts.push_back(nullptr);
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, 1, type, opts.data());
  // The order is left edge, cell width, row rotation, top edge, column rotation, cell height. The
  // height is negative because rows run south: the centre of cell (0, 0) is at x0 + cell / 2, y0 -
  // cell / 2.
  double t[6] = {x0, cell, 0, y0, 0, -cell};
  GDALSetGeoTransform(ds, t);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, 4326);
  char* wkt = nullptr;
  OSRExportToWkt(sr, &wkt);
  GDALSetProjection(ds, wkt);
  // The exported WKT is allocated by GDAL and belongs to the caller.
  CPLFree(wkt);
  OSRDestroySpatialReference(sr);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  if (noData) GDALSetRasterNoDataValue(band, *noData);
  // GDALRasterIO takes a non-const buffer even for writing, hence the copy. It converts the
  // doubles to the band's type, so one value list serves every `type`.
  std::vector<double> v = values;
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
  // Closing flushes the file. The tool opens it by path later and needs it complete on disk.
  GDALClose(ds);
}

// (Region, Observer) rows of a table file or GeoPackage layer.
std::set<std::pair<int64_t, int64_t>> ReadRelationship(const std::string& path, const std::string& layerName = "") {
  // A file that does not open, or one without the layer or the fields, yields an empty set. The
  // caller compares it with a non-empty set, so this shows up as a mismatch and not as a crash.
  std::set<std::pair<int64_t, int64_t>> rows;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!ds) return rows;
  // Without a name the first layer is taken, which is the only one in a .dbf.
  OGRLayerH layer = layerName.empty() ? GDALDatasetGetLayer(ds, 0) : GDALDatasetGetLayerByName(ds, layerName.c_str());
  if (layer) {
    OGRFeatureDefnH def = OGR_L_GetLayerDefn(layer);
    const int region = OGR_FD_GetFieldIndex(def, "Region"), observer = OGR_FD_GetFieldIndex(def, "Observer");
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      // A missing field has index -1 and must not be passed on to the getters.
      if (region >= 0 && observer >= 0)
        rows.emplace(OGR_F_GetFieldAsInteger64(f, region), OGR_F_GetFieldAsInteger64(f, observer));
      // Each feature returned by the reader is owned by the caller.
      OGR_F_Destroy(f);
    }
  }
  GDALClose(ds);
  return rows;
}

class Viewshed2Environment : public DemAndFolderTest {};

}  // namespace

// The expected rows are not written out by hand but derived from the output raster: every region
// value is split into its bits, and each set bit stands for one observer of that region.
TEST_F(Viewshed2Environment, RelationshipTableMatchesTheObserverBits) {
  // Three observers whose views overlap: regions seen by one, two or all.
  const std::string points = MakePoints(folder_, "obs", {{-84.25, 36.6}, {-84.246, 36.6}, {-84.25, 36.597}});
  struct Case {
    const char* what;
    std::string table;  // the parameter's value
    std::string file, layer;
  } cases[] = {
      {"dbf", Path("rel.dbf"), Path("rel.dbf"), ""},
      {"geopackage layer", Path("rel.gpkg") + "/relation", Path("rel.gpkg"), "relation"},
  };
  // The GeoPackage exists; the table is a new layer in it.
  GDALDatasetH gpkg =
      GDALCreate(quor::data::VectorDriverFor("gpkg"), Path("rel.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(gpkg, nullptr);
  // The empty GeoPackage has to be written and released before the tool adds its layer to it.
  GDALClose(gpkg);
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("obs" + std::to_string(k++) + ".tif");
    std::string err;
    ASSERT_EQ(RunViewshed2({"in_raster=" + dem_, "in_observer_features=" + points, "out_raster=" + out,
                            "analysis_type=OBSERVERS", "observer_offset=3 Meters", "outer_radius=1500 Meters",
                            "out_observer_region_relationship_table=" + c.table},
                           &err),
              0)
        << c.what << ": " << err;
    const Grid g = ReadGrid(out);
    ASSERT_GT(g.cols, 0) << c.what;
    // Three observers need three bits, so the largest region is 7 and a byte is enough.
    EXPECT_EQ(g.type, GDT_Byte) << c.what;
    // Shapefile object ids are 0, 1, 2: ranks 0, 1, 2, bits 1, 2, 4.
    std::set<std::pair<int64_t, int64_t>> want;
    // Distinct values of the valid cells; NoData cells never become a region.
    std::set<double> regions;
    for (size_t i = 0; i < g.cells.size(); ++i)
      if (g.valid[i]) regions.insert(g.cells[i]);
    EXPECT_EQ(regions.count(0.0), 0u) << c.what << ": 0 is the NoData of observer bits";
    // Region 5 is 101 in binary and gives the rows (5, 0) and (5, 2); region 7 gives three rows.
    for (double v : regions)
      for (int bit = 0; bit < 3; ++bit)
        if ((static_cast<uint32_t>(v) >> bit) & 1u) want.emplace(static_cast<int64_t>(v), bit);
    EXPECT_TRUE(regions.count(7.0)) << c.what << ": some cell is seen by all three";
    // Comparing whole sets catches missing rows as well as surplus ones, such as a region that no
    // cell of the output has.
    EXPECT_EQ(ReadRelationship(c.file, c.layer), want) << c.what;
  }
}

// Outputs are requested in a system that may differ from the DEM's. Both rasters must arrive in
// the requested system, with the observer still at its place, and the temporary folder must hold
// no leftovers.
TEST_F(Viewshed2Environment, OutputCoordinateSystemOtherThanTheDem) {
  const std::string utmDem = gpzu::test::CopyOfSharedData("jacksboro_dem_utm16n.tif");
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const fs::path& temp = scratch.path();
  ASSERT_FALSE(temp.empty());
  // With a temporary folder of its own, the leftover checks below cannot trip over files of other
  // runs. It is declared after `scratch` and therefore destroyed before it.
  gpzu::test::ScopedTmpDir scoped(temp);
  const std::pair<double, double> where{-84.25, 36.6};
  // The observers stay in EPSG 4326 in all cases, so with the UTM DEM their system differs from
  // the raster's too.
  const std::string points = MakePoints(folder_, "obs", {where}, 4326);
  struct Case {
    const char* what;
    std::string dem;
    int outputEpsg;
    bool inPlace;  // the requested system is the DEM's
  } cases[] = {
      {"geographic DEM into UTM", dem_, 32616, false},
      {"UTM DEM into geographic", utmDem, 4326, false},
      {"the DEM's own system", dem_, 4326, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("o" + std::to_string(k) + ".tif"), agl = Path("a" + std::to_string(k) + ".tif");
    ++k;
    std::string err;
    ASSERT_EQ(RunViewshed2({"in_raster=" + c.dem, "in_observer_features=" + points, "out_raster=" + out,
                            "out_agl_raster=" + agl, "observer_offset=2 Meters", "outer_radius=2000 Meters",
                            "--env", "outputCoordinateSystem=EPSG:" + std::to_string(c.outputEpsg)},
                           &err),
              0)
        << c.what << ": " << err;
    for (const std::string& path : {out, agl}) {
      const Grid g = ReadGrid(path);
      ASSERT_GT(g.cols, 0) << c.what << " " << path;
      EXPECT_EQ(EpsgOf(g.wkt), c.outputEpsg) << c.what << " " << path;
      // The same place in the output's system; for 4326 the pair passes through unchanged.
      const auto [x, y] = Project(where.first, where.second, c.outputEpsg);
      // Visibility counts are expected in `out` alone. The above-ground raster holds heights, so
      // for it only the size and the system are checked.
      if (path == out) {
        EXPECT_GE(g.At(x, y), 1.0) << c.what << ": the observer sees its own cell";
        // The observer's own cell alone would satisfy the check above; more than 20 cells show
        // that a real view was carried over.
        EXPECT_GT(g.Count(1.0), 20u) << c.what;
      }
    }
    // The temporary rasters are gone again.
    EXPECT_TRUE(FilesWithPrefix(temp, "vs").empty()) << c.what;
    EXPECT_TRUE(FilesWithPrefix(temp, "agl").empty()) << c.what;
  }
}

TEST_F(Viewshed2Environment, ExtentInTheOutputCoordinateSystem) {
  const std::pair<double, double> where{-84.25, 36.6};
  const std::string points = MakePoints(folder_, "obs", {where}, 4326);
  // A box of 3 by 2 km around the observer in UTM metres; the DEM is
  // geographic, so the box is projected into it for the analysis.
  const auto [ux, uy] = Project(where.first, where.second, 32616);
  // The box reaches 1500 m east and west and 1000 m north and south of the observer.
  const double x0 = ux - 1500, y0 = uy - 1000, x1 = ux + 1500, y1 = uy + 1000;
  const std::string out = Path("vs.tif");
  std::string err;
  // The farthest corner of the box is about 1803 m away (the root of 1500² + 1000²). The 5000 m
  // radius goes well beyond that, so the extent and not the radius limits the output.
  ASSERT_EQ(RunViewshed2({"in_raster=" + dem_, "in_observer_features=" + points, "out_raster=" + out,
                          "observer_offset=2 Meters", "outer_radius=5000 Meters", "--env",
                          "outputCoordinateSystem=EPSG:32616", "--env",
                          "extent=" + Exact(x0) + " " + Exact(y0) + " " + Exact(x1) + " " + Exact(y1)},
                         &err),
            0)
      << err;
  const Grid g = ReadGrid(out);
  ASSERT_GT(g.cols, 0) << err;
  EXPECT_EQ(EpsgOf(g.wkt), 32616);
  // The output covers the box (within a few cells of the projected grid),
  // not the DEM's 30 by 30 km.
  const double slack = 4 * g.dx;
  // The grid's x0 and y0 are its top-left corner, so y0 is compared with the top of the box, y1.
  // The right and bottom edges follow from the cell counts.
  EXPECT_NEAR(g.x0, x0, slack);
  EXPECT_NEAR(g.y0, y1, slack);
  EXPECT_NEAR(g.x0 + g.cols * g.dx, x1, slack);
  EXPECT_NEAR(g.y0 - g.rows * g.dy, y0, slack);
  EXPECT_GE(g.At(ux, uy), 1.0);
}

// Each case gives its settings through --env and then checks the output's cell size, its alignment
// to a grid and which visible cells lie outside the mask's box.
TEST_F(Viewshed2Environment, MaskCellSizeAndSnapRaster) {
  const std::pair<double, double> where{-84.25, 36.6};
  const std::string points = MakePoints(folder_, "obs", {where}, 4326);
  // A mask with data only in a box east of and around the observer.
  const double mx0 = -84.2525, my0 = 36.6025, mcell = 0.0005;
  // The box is 40 * 0.0005 = 0.02 degrees wide and 10 * 0.0005 = 0.005 high, so it runs east to
  // -84.2325 and south to 36.5975. The observer is 0.0025 from its left and top edges, inside it.
  const int mcols = 40, mrows = 10;
  const double none = 255;
  // Every mask cell holds 1 and none holds the NoData value, so what is masked out is the area
  // beyond the raster's edges.
  WriteRaster(Path("mask.tif"), mcols, mrows, mx0, my0, mcell, GDT_Byte, std::vector<double>(mcols * mrows, 1.0),
              &none);
  // A snap raster whose cells lie a third of a cell off the DEM's.
  const double sx0 = -84.41375 + 0.0003, sy0 = 36.732916666666668 - 0.0002, cell = 2 * kCell;
  // The checks use only this raster's corner and cell size; its values are all 0.
  WriteRaster(Path("snap.tif"), 4, 4, sx0, sy0, cell, GDT_Byte, std::vector<double>(16, 0.0), nullptr);

  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool masked;
    double cell;  // of the output
    double ox, oy;  // a corner of the output's grid
  } cases[] = {
      {"mask", {"mask=" + Path("mask.tif")}, true, kCell, -84.41375, 36.732916666666668},
      {"cell size and snap raster",
       {"cellSize=" + Exact(cell), "snapRaster=" + Path("snap.tif")},
       false,
       cell,
       sx0,
       sy0},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = Path("vs" + std::to_string(k++) + ".tif");
    std::vector<std::string> args = {"in_raster=" + dem_, "in_observer_features=" + points, "out_raster=" + out,
                                     "observer_offset=2 Meters", "outer_radius=2000 Meters"};
    // Each setting is preceded by its own --env.
    for (const auto& e : c.env) args.insert(args.end(), {"--env", e});
    std::string err;
    ASSERT_EQ(RunViewshed2(args, &err), 0) << c.what << ": " << err;
    const Grid g = ReadGrid(out);
    ASSERT_GT(g.cols, 0) << c.what;
    EXPECT_NEAR(g.dx, c.cell, 1e-9) << c.what;
    EXPECT_NEAR(g.dy, c.cell, 1e-9) << c.what;
    // On the grid of the DEM or of the snap raster.
    const double fx = (g.x0 - c.ox) / c.cell, fy = (c.oy - g.y0) / c.cell;
    // The distance from the reference corner, counted in cells, must be whole. An output ten cells
    // along gives 10; one shifted by a third of a cell gives about 10.33 and fails.
    EXPECT_NEAR(fx, std::round(fx), 1e-4) << c.what;
    EXPECT_NEAR(fy, std::round(fy), 1e-4) << c.what;
    EXPECT_GE(g.At(where.first, where.second), 1.0) << c.what;
    size_t visible = 0, outside = 0;
    for (int r = 0; r < g.rows; ++r)
      for (int col = 0; col < g.cols; ++col) {
        const size_t i = static_cast<size_t>(r) * g.cols + col;
        // A valid cell can also hold 0, meaning no observer sees it, so NoData and unseen cells
        // are both passed over.
        if (!g.valid[i] || g.cells[i] < 1) continue;
        ++visible;
        // A cell is judged by its centre, so one that straddles the mask's edge counts on the side
        // where its centre lies.
        const double x = g.x0 + (col + 0.5) * g.dx, y = g.y0 - (r + 0.5) * g.dy;
        if (x < mx0 || x > mx0 + mcols * mcell || y > my0 || y < my0 - mrows * mcell) ++outside;
      }
    EXPECT_GT(visible, 10u) << c.what;
    // The run without a mask must see cells beyond the box. That shows the zero count of the
    // masked run is the mask's doing and not a lack of visible ground there.
    if (c.masked) EXPECT_EQ(outside, 0u) << c.what << ": nothing is seen where the mask has no data";
    else EXPECT_GT(outside, 0u) << c.what;
  }
}

TEST_F(Viewshed2Environment, OneBitDemIsReadAsBytes) {
  // A low ridge across flat ground, once in 1-bit cells and once in bytes:
  // both runs see the same cells.
  const int cols = 120, rows = 120;
  // Stored by rows from the top. The ridge fills columns 70 and 71 in every row, about 30 columns
  // east of the observer.
  std::vector<double> ridge(cols * rows, 0.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 70; c < 72; ++c) ridge[r * cols + c] = 1.0;
  const double x0 = -84.30, y0 = 36.65;
  // GDAL reports a 1-bit band as GDT_Byte as well; only the NBITS option makes this file differ
  // from the next.
  WriteRaster(Path("bits.tif"), cols, rows, x0, y0, kCell, GDT_Byte, ridge, nullptr, {"NBITS=1"});
  WriteRaster(Path("bytes.tif"), cols, rows, x0, y0, kCell, GDT_Byte, ridge, nullptr);
  // The half cells put the observer at the centre of column 40, row 60, away from cell edges where
  // rounding could choose a neighbour.
  const std::string points = MakePoints(folder_, "obs", {{x0 + 40.5 * kCell, y0 - 60.5 * kCell}}, 4326);
  std::vector<Grid> grids;
  for (const char* name : {"bits", "bytes"}) {
    const std::string out = Path(std::string(name) + "_vs.tif");
    std::string err;
    ASSERT_EQ(RunViewshed2({"in_raster=" + Path(std::string(name) + ".tif"), "in_observer_features=" + points,
                            "out_raster=" + out, "observer_offset=0.5 Meters", "outer_radius=2500 Meters"},
                           &err),
              0)
        << name << ": " << err;
    grids.push_back(ReadGrid(out));
    // Two empty outputs would compare equal below, so each must first show a substantial view.
    ASSERT_GT(grids.back().Count(1.0), 100u) << name;
  }
  EXPECT_EQ(grids[0].cols, grids[1].cols);
  EXPECT_EQ(grids[0].rows, grids[1].rows);
  EXPECT_EQ(grids[0].cells, grids[1].cells);
  EXPECT_EQ(grids[0].valid, grids[1].valid);
}

// A full run first proves that these arguments do create the outputs. Only then does their absence
// after a cancelled run mean anything.
TEST_F(Viewshed2Environment, CancelledRunLeavesNothing) {
  const gpzu::test::ScratchFolder scratch("gpzu-vs2");
  const fs::path& temp = scratch.path();
  ASSERT_FALSE(temp.empty());
  gpzu::test::ScopedTmpDir scoped(temp);
  const std::string points = MakePoints(folder_, "obs", {{-84.25, 36.6}, {-84.246, 36.6}}, 4326);
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> extra, settings;
  } cases[] = {
      {"in place", {}, {}},
      {"observers into another coordinate system",
       {{L"analysis_type", L"OBSERVERS"}},
       {{L"outputCoordinateSystem", L"EPSG:32616"}}},
  };
  for (const Case& c : cases) {
    // Every run uses the same paths, so whatever an earlier run made must be gone before the next
    // one is checked.
    const std::string out = Path("vs.tif"), agl = Path("agl.tif"), table = Path("rel.dbf");
    std::vector<std::pair<std::wstring, std::wstring>> values = {
        {L"in_raster", quor::Utf8ToWide(dem_).value()},
        {L"in_observer_features", quor::Utf8ToWide(points).value()},
        {L"out_raster", quor::Utf8ToWide(out).value()},
        {L"out_agl_raster", quor::Utf8ToWide(agl).value()},
        {L"outer_radius", L"2000 Meters"},
        {L"out_observer_region_relationship_table", quor::Utf8ToWide(table).value()}};
    values.insert(values.end(), c.extra.begin(), c.extra.end());
    // Not cancelled, the same run makes every output.
    ASSERT_TRUE(RunViewshed2Cancelled(values, 1 << 30, c.settings)) << c.what;
    ASSERT_TRUE(fs::exists(out) && fs::exists(agl)) << c.what;
    // A non-empty settings list doubles as the mark of the OBSERVERS case here. A new case that
    // has settings but another analysis type would need a different condition.
    EXPECT_EQ(fs::exists(table), !c.settings.empty()) << c.what << ": the table of an OBSERVERS run";
    for (const std::string& made : {out, agl, table})
      if (auto ds = GDALOpenEx(made.c_str(), 0, nullptr, nullptr, nullptr)) {
        // The dataset is closed before it is deleted. With no driver given, GDAL identifies the
        // format itself and removes the companion files too. A table that was never made does not
        // open and is skipped.
        GDALClose(ds);
        GDALDeleteDataset(nullptr, made.c_str());
      }
    ASSERT_FALSE(fs::exists(out) || fs::exists(agl) || fs::exists(table)) << c.what;
    // Two small budgets stop the run at different early points.
    for (int steps : {1, 3}) {
      EXPECT_FALSE(RunViewshed2Cancelled(values, steps, c.settings)) << c.what << " " << steps;
      EXPECT_FALSE(fs::exists(out)) << c.what << " " << steps;
      EXPECT_FALSE(fs::exists(agl)) << c.what << " " << steps;
      EXPECT_FALSE(fs::exists(table)) << c.what << " " << steps;
      EXPECT_TRUE(FilesWithPrefix(temp, "vs").empty()) << c.what;
      EXPECT_TRUE(FilesWithPrefix(temp, "agl").empty()) << c.what;
    }
  }
}
