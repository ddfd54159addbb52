// Where the geodesic viewshed tool writes its outputs when their paths are
// relative, and the attribute table of an OBSERVERS output.
#include "tests/viewshed/op/viewshed2_support.h"

#include <gdal.h>
#include <ogr_srs_api.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

using namespace gpzu::test::vs2;
namespace fs = std::filesystem;

namespace {

// Runs the test in a folder of its own and comes back.
class ScopedCurrentFolder {
 public:
  // The old folder is stored by the initializer, before the body changes it. The current folder
  // belongs to the whole process, so the tool's relative paths resolve against the new one.
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  // Being in the destructor, the way back is also taken when a failed ASSERT leaves the test
  // early.
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The attribute table of band 1 as value -> count; `present` false when the
// band has none.
struct AttributeTable {
  bool present = false;
  std::vector<std::string> columns;
  std::map<double, double> counts;
};

// Columns are read by position: 0 is the value, 1 the count. The names are returned as well, so
// that the caller can check the order. A file that does not open looks the same as one without a
// table.
AttributeTable ReadAttributeTable(const std::string& path) {
  AttributeTable t;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return t;
  // The table belongs to the band; it is not freed here and has to be read before the dataset
  // closes.
  GDALRasterAttributeTableH rat = GDALGetDefaultRAT(GDALGetRasterBand(ds, 1));
  if (rat) {
    t.present = true;
    for (int c = 0; c < GDALRATGetColumnCount(rat); ++c) t.columns.push_back(GDALRATGetNameOfCol(rat, c));
    // Counts are added up, so a value listed in two rows would come out as one sum.
    for (int r = 0; r < GDALRATGetRowCount(rat); ++r)
      t.counts[GDALRATGetValueAsDouble(rat, r, 0)] += GDALRATGetValueAsDouble(rat, r, 1);
  }
  GDALClose(ds);
  return t;
}

// value -> number of valid cells.
std::map<double, double> CellCounts(const Grid& g) {
  // A new key starts at 0. Cell values are whole numbers held exactly in doubles, so they work as
  // keys and compare exactly with the attribute table.
  std::map<double, double> counts;
  for (size_t i = 0; i < g.cells.size(); ++i)
    if (g.valid[i]) counts[g.cells[i]] += 1;
  return counts;
}

class Viewshed2Outputs : public DemAndFolderTest {};

}  // namespace

TEST_F(Viewshed2Outputs, RelativePathsLandInTheWorkspaceOrTheCurrentFolder) {
  // Three separate folders, so the place where a file turns up tells which rule put it there.
  const fs::path here = folder_ / "here", workspace = folder_ / "ws", temp = folder_ / "tmp";
  for (const fs::path& f : {here, workspace, temp}) fs::create_directories(f);
  // The folders must exist before this point, because changing to a missing one throws.
  ScopedCurrentFolder scoped(here);
  gpzu::test::ScopedTmpDir scopedTemp(temp);
  // Relative observers: their default table goes beside them. With the
  // workspace setting they are taken in the workspace.
  MakePoints(here, "obs", {{-84.25, 36.6}, {-84.246, 36.6}});
  // Both folders hold an obs.shp, so the relative name resolves with and without the workspace
  // setting.
  MakePoints(workspace, "obs", {{-84.25, 36.6}, {-84.246, 36.6}});
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    fs::path where;        // of the outputs
    int epsg;              // of out_raster (the DEM is in 4326)
    const char* table;     // expected relationship table file, relative to `where`
  } cases[] = {
      {"current folder", {"out_agl_raster=a0.tif", "out_observer_region_relationship_table=rel0.dbf"}, here, 4326,
       "rel0.dbf"},
      {"default table", {"out_agl_raster=a1.tif"}, here, 4326, "obs_Viewshed21.dbf"},
      {"workspace setting",
       {"out_agl_raster=a2.tif", "out_observer_region_relationship_table=rel2.dbf", "--env",
        "workspace=" + workspace.string()},
       workspace, 4326, "rel2.dbf"},
      {"saved into another coordinate system",
       {"out_agl_raster=a3.tif", "out_observer_region_relationship_table=rel3.dbf", "--env",
        "outputCoordinateSystem=EPSG:32616"},
       here, 32616, "rel3.dbf"},
      {"a table named without its extension", {"out_agl_raster=a4.tif", "out_observer_region_relationship_table=rel4"},
       here, 4326, "rel4.dbf"},
  };
  int k = 0;
  for (const Case& c : cases) {
    // The number must agree with the literal a0.tif to a4.tif in the table above. A case that is
    // inserted or moved needs its names renumbered, or the above-ground raster is looked for under
    // the wrong name.
    const std::string out = "v" + std::to_string(k) + ".tif", agl = "a" + std::to_string(k) + ".tif";
    ++k;
    std::vector<std::string> args = {"in_raster=" + dem_, "in_observer_features=obs.shp", "out_raster=" + out,
                                     "analysis_type=OBSERVERS", "observer_offset=2 Meters",
                                     "outer_radius=1500 Meters"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    ASSERT_EQ(RunViewshed2(args, &err), 0) << c.what << ": " << err;
    // The tool was given the bare name only; the test adds the folder in which the file should
    // have landed.
    const Grid g = ReadGrid((c.where / out).string());
    ASSERT_GT(g.cols, 0) << c.what << ": " << err;
    EXPECT_EQ(EpsgOf(g.wkt), c.epsg) << c.what;
    EXPECT_GT(ReadGrid((c.where / agl).string()).cols, 0) << c.what;
    // The second case passes no table parameter and expects a name built from the observers' file;
    // the last one passes rel4 and expects .dbf to be added.
    EXPECT_TRUE(fs::exists(c.where / c.table)) << c.what;
    EXPECT_TRUE(ReadAttributeTable((c.where / out).string()).present) << c.what;
    // Only the workspace case gets here. Its files must not appear in the current folder as well.
    if (c.where != here) {
      EXPECT_FALSE(fs::exists(here / out)) << c.what;
      EXPECT_FALSE(fs::exists(here / c.table)) << c.what;
    }
    EXPECT_TRUE(FilesWithPrefix(temp, "vs").empty()) << c.what;
    EXPECT_TRUE(FilesWithPrefix(temp, "agl").empty()) << c.what;
  }
}

// A second run over the outputs of a first is refused, or replaces them all
// when overwriting: the raster, its above-ground raster and the table.
TEST_F(Viewshed2Outputs, OverwritingReplacesEveryOutput) {
  const fs::path temp = folder_ / "tmp";
  fs::create_directories(temp);
  gpzu::test::ScopedTmpDir scopedTemp(temp);
  const std::string points = MakePoints(folder_, "two", {{-84.25, 36.6}, {-84.246, 36.6}});
  const std::string out = (folder_ / "v.tif").string(), agl = (folder_ / "a.tif").string();
  const fs::path table = folder_ / "rel.dbf";
  // `offset` is the complete argument, name included. Everything else stays the same between runs,
  // so a change in the output comes from the height of the observers.
  const auto run = [&](const char* offset, bool overwrite, std::string* err) {
    std::vector<std::string> args = {"in_raster=" + dem_, "in_observer_features=" + points, "out_raster=" + out,
                                     "out_agl_raster=" + agl, "out_observer_region_relationship_table=" + table.string(),
                                     "analysis_type=OBSERVERS", offset, "outer_radius=1500 Meters"};
    if (overwrite) args.push_back("--overwrite");
    return RunViewshed2(args, err);
  };
  // Each valid cell with a value above 0 adds one; in an OBSERVERS output that is a cell seen by
  // at least one observer.
  const auto seen = [](const Grid& g) {
    size_t n = 0;
    for (size_t i = 0; i < g.cells.size(); ++i) n += g.valid[i] && g.cells[i] > 0;
    return n;
  };
  std::string err;
  ASSERT_EQ(run("observer_offset=1 Meters", false, &err), 0) << err;
  const size_t low = seen(ReadGrid(out));
  // The refused run asks for 60 m. Had it written anything, the count would differ from that of
  // the 1 m run, which is checked below.
  EXPECT_NE(run("observer_offset=60 Meters", false, &err), 0);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(seen(ReadGrid(out)), low);
  // Drops the text of the refused run, so that a failure below does not show it.
  err.clear();
  ASSERT_EQ(run("observer_offset=60 Meters", true, &err), 0) << err;
  // The outputs exist already, so their presence proves little; a larger count shows that the
  // raster was really replaced.
  EXPECT_GT(seen(ReadGrid(out)), low) << "the higher observers see more";
  EXPECT_GT(ReadGrid(agl).cols, 0);
  EXPECT_TRUE(fs::exists(table));
  EXPECT_GT(fs::file_size(table), 0u);
  // Looks at the direct entries of the folder only; the tmp folder inside is listed but not
  // entered.
  for (const auto& e : fs::directory_iterator(folder_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Viewshed2Outputs, AttributeTableCountsTheCellsOfTheOutput) {
  const fs::path temp = folder_ / "tmp";
  fs::create_directories(temp);
  gpzu::test::ScopedTmpDir scopedTemp(temp);
  std::vector<std::pair<double, double>> nine;
  // A grid of three by three: i % 3 steps east by 0.001 and the integer division i / 3 steps south
  // by 0.002. For i = 5 that is -84.252, 36.600.
  for (int i = 0; i < 9; ++i) nine.emplace_back(-84.254 + 0.001 * (i % 3), 36.602 - 0.002 * (i / 3));
  const std::string three = MakePoints(folder_, "three", {{-84.25, 36.6}, {-84.246, 36.6}, {-84.25, 36.597}});
  const std::string many = MakePoints(folder_, "nine", nine);
  struct Case {
    const char* what;
    std::string points;
    std::vector<std::string> extra;
    // Nine observers need nine bits and values up to 511, more than a byte holds, hence the 16-bit
    // type.
    GDALDataType type;
    bool table;  // OBSERVERS outputs only
  } cases[] = {
      {"three observers in place", three, {"analysis_type=OBSERVERS"}, GDT_Byte, true},
      {"nine observers: 16-bit regions", many, {"analysis_type=OBSERVERS"}, GDT_UInt16, true},
      {"saved into another coordinate system",
       three,
       {"analysis_type=OBSERVERS", "--env", "outputCoordinateSystem=EPSG:32616"},
       GDT_Byte,
       true},
      {"frequency", three, {}, GDT_Byte, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = (folder_ / ("v" + std::to_string(k++) + ".tif")).string();
    std::vector<std::string> args = {"in_raster=" + dem_, "in_observer_features=" + c.points, "out_raster=" + out,
                                     "observer_offset=3 Meters", "outer_radius=1500 Meters"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    ASSERT_EQ(RunViewshed2(args, &err), 0) << c.what << ": " << err;
    const Grid g = ReadGrid(out);
    ASSERT_GT(g.cols, 0) << c.what;
    EXPECT_EQ(g.type, c.type) << c.what;
    const AttributeTable t = ReadAttributeTable(out);
    EXPECT_EQ(t.present, c.table) << c.what;
    // The frequency output has no table, and its absence was checked just above.
    if (!c.table) continue;
    // The order matters as well as the names, since the counts were read by position.
    EXPECT_EQ(t.columns, (std::vector<std::string>{"Value", "Count"})) << c.what;
    const std::map<double, double> cells = CellCounts(g);
    // At least three different regions, so that a table with a single row cannot pass.
    EXPECT_GT(cells.size(), 2u) << c.what << ": regions seen by different observers";
    // The cells are counted in the file as written. For the reprojected case the table therefore
    // has to describe the final raster, whose cell counts can differ from those of the grid the
    // analysis ran on.
    EXPECT_EQ(t.counts, cells) << c.what;
  }
}
