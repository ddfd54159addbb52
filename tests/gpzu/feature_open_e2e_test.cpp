// Feature inputs as GDAL's and OGR's own tools take them, through the gpzu
// program: a shapefile, a GeoPackage of one layer by its path (its shape
// field is "geom"), one layer of a GeoPackage of two, GeoJSON and paths
// inside a zip file; zones from features of any of these, or from another
// field of a zone raster's attribute table. Files are made by ogr2ogr.
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include "tests/support/read_grid.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs gpzu on a value raster of eight cells, small enough for the expected results to be worked
// out by hand, while the form of the point or zone input changes from case to case. SetUp writes
// the raster, each test then makes its own points, zones or class raster, and results are read
// back through OGR or ReadGrid. Inputs and outputs share one scratch folder, so names are numbered
// by counters or by a case's index to keep them apart. The whole fixture is skipped when ogr2ogr
// is not on the PATH.
const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

// Cells of the 4 x 2 value raster, 10 m cells from (0, 20) down to (40, 0).
const std::vector<double> kValues = {1, 2, 3, 4, 5, 6, 7, 8};

class FeatureOpen : public testing::Test {
 protected:
  FeatureOpen() : dir_(scratch_.path()) {
    // The tests also open datasets in their own process, which needs the drivers registered first.
    GDALAllRegister();
    ogr2ogr_ = gpzu::test::OnPath("ogr2ogr");
  }

  void SetUp() override {
    // Skipping and fatal assertions work by returning, so they are here and not in the
    // constructor.
    if (ogr2ogr_.empty()) GTEST_SKIP() << "ogr2ogr is not on PATH";
    ASSERT_FALSE(dir_.empty());
    // Row 0 holds 1 to 4 and row 1 holds 5 to 8. No value equals the NoData value, so all eight
    // cells are valid.
    ASSERT_TRUE(gpzu::test::WriteGrid(Path("dem.tif"), 4, 2, GDT_Float32, kValues,
                                      gpzu::test::GridPlace({0, 10, 0, 20, 0, -10}, -9999, "EPSG:32616")));
  }

  // Joins names without touching the disk. Callers may append a layer name to the result, as in
  // two.gpkg/pts.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A folder of its own for the streams of one program run.
  fs::path Scratch(const std::string& prefix) {
    // One counter serves both prefixes, so the number grows with every program run whichever
    // program it is.
    const fs::path p = dir_ / (prefix + std::to_string(++runs_));
    fs::create_directory(p);
    return p;
  }

  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", Path("registry.json")}, {"TMPDIR", dir_.string()}};
    // The program runs in a folder of its own, so inputs and outputs are passed as full Path
    // strings and not as bare names.
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, Scratch("run"));
  }

  // ogr2ogr from a CSV of WKT geometries and typed columns.
  void Ogr2Ogr(const std::string& csvText, const std::vector<std::string>& words) {
    const std::string csv = Path("source" + std::to_string(++sources_) + ".csv");
    // The unnamed stream is destroyed at the end of this statement, which writes the file out
    // before ogr2ogr opens it.
    std::ofstream(csv) << csvText;
    // Type detection turns id and zone into numbers. The caller's words bring the destination and
    // any layer options, and the source comes last, as ogr2ogr expects.
    std::vector<std::string> all = {"-q", "-a_srs", "EPSG:32616", "-oo", "AUTODETECT_TYPE=YES",
                                    "-oo", "KEEP_GEOM_COLUMNS=NO"};
    all.insert(all.end(), words.begin(), words.end());
    all.push_back(csv);
    const auto r = gpzu::test::RunProgram(ogr2ogr_, all, {}, Scratch("ogr"));
    // Ends this helper but not the test that called it; later checks on the missing file then fail
    // in turn.
    ASSERT_EQ(r.exit, 0) << r.err;
  }

  // A zip of files of the folder, as GDAL writes one.
  void Zip(const std::string& zip, const std::vector<std::string>& names) {
    void* z = CPLCreateZip(Path(zip).c_str(), nullptr);
    ASSERT_NE(z, nullptr);
    for (const std::string& name : names) {
      std::ifstream in(Path(name), std::ios::binary);
      // The extra parentheses around the first iterator keep the line from being parsed as a
      // function declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Stored under the bare name, so the entry is found directly below the zip in a /vsizip/
      // path.
      ASSERT_EQ(CPLCreateFileInZip(z, name.c_str(), nullptr), CE_None);
      ASSERT_EQ(CPLWriteFileInZip(z, bytes.data(), static_cast<int>(bytes.size())), CE_None);
      ASSERT_EQ(CPLCloseFileInZip(z), CE_None);
    }
    // Closing writes the zip's central directory, without which readers cannot find the entries.
    ASSERT_EQ(CPLCloseZip(z), CE_None);
  }

  // Two points, in the first and the last cell of the value raster.
  void MakePoints() {
    // (5, 15) lies in column 0, row 0, which holds 1; (35, 5) lies in column 3, row 1, which holds
    // 8.
    const std::string csv = "id,WKT\n1,\"POINT (5 15)\"\n2,\"POINT (35 5)\"\n";
    Ogr2Ogr(csv, {Path("pts.shp")});
    Ogr2Ogr(csv, {Path("pts.gpkg"), "-nln", "pts"});
    Ogr2Ogr(csv, {Path("pts.geojson")});
    Ogr2Ogr(csv, {Path("two.gpkg"), "-nln", "other"});
    // -update adds a second layer to the file the line above created. The order other, then pts,
    // is also the order the error messages are expected to list.
    Ogr2Ogr(csv, {"-update", Path("two.gpkg"), "-nln", "pts"});
    // A shapefile is several files: the .shx index, the .dbf with the id field and the .prj go in
    // with the shapes.
    Zip("pts.zip", {"pts.shp", "pts.shx", "pts.dbf", "pts.prj"});
    Zip("dem.zip", {"dem.tif"});
  }

  // Zone 1 over the raster's left half, zone 2 over its right half.
  void MakeZones() {
    // The shared border at x = 20 runs along a cell edge, so no cell centre lies on it and each
    // zone gets four cells.
    const std::string csv =
        "zone,WKT\n1,\"POLYGON ((0 0,20 0,20 20,0 20,0 0))\"\n2,\"POLYGON ((20 0,40 0,40 20,20 20,20 0))\"\n";
    Ogr2Ogr(csv, {Path("zones.gpkg"), "-nln", "zones"});
    Ogr2Ogr(csv, {Path("zones.shp")});
    Zip("zones.zip", {"zones.shp", "zones.shx", "zones.dbf", "zones.prj"});
  }

  // Each row of a table or feature output: field name -> value as text.
  static std::vector<std::map<std::string, std::string>> Rows(const std::string& path) {
    std::vector<std::map<std::string, std::string>> rows;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    // A file that does not open gives an empty list, which the callers' checks for two rows turn
    // into a failure.
    if (!ds || ds->GetLayerCount() < 1) return rows;
    for (auto& f : *ds->GetLayer(0)) {
      std::map<std::string, std::string> row;
      // Null and unset fields become empty text, so every field name is present as a key in each
      // row.
      for (int i = 0; i < f->GetFieldCount(); ++i)
        row[f->GetFieldDefnRef(i)->GetNameRef()] = f->IsFieldSetAndNotNull(i) ? f->GetFieldAsString(i) : "";
      rows.push_back(row);
    }
    return rows;
  }

  // Must stay declared before dir_: members are initialised in this order, and dir_ takes its
  // value from scratch_.
  gpzu::test::ScratchFolder scratch_{"gpzu-feature-inputs"};
  fs::path dir_;
  std::string ogr2ogr_;
  int runs_ = 0, sources_ = 0;
};

TEST_F(FeatureOpen, PointFeaturesOpenInEveryFormOgrReads) {
  MakePoints();
  // The more field holds extra command words, used by the mask case.
  struct Case {
    const char* name;
    std::string points, raster;
    std::vector<std::string> more;
  } cases[] = {
      {"a shapefile", Path("pts.shp"), Path("dem.tif"), {}},
      {"a GeoPackage of one layer by its path", Path("pts.gpkg"), Path("dem.tif"), {}},
      {"one layer of a GeoPackage of two", Path("two.gpkg") + "/pts", Path("dem.tif"), {}},
      {"GeoJSON", Path("pts.geojson"), Path("dem.tif"), {}},
      {"a shapefile and a raster inside zip files", "/vsizip/" + Path("pts.zip") + "/pts.shp",
       "/vsizip/" + Path("dem.zip") + "/dem.tif", {}},
      {"a mask inside a zip file", Path("pts.shp"), Path("dem.tif"),
       {"--env", "mask=/vsizip/" + Path("dem.zip") + "/dem.tif"}},
  };
  // By reference, since the output name is numbered by the distance of c from the start of the
  // array; a copy would have no such index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("values" + std::to_string(&c - cases) + ".shp");
    std::vector<std::string> words = {"run", "ExtractValuesToPoints", "in_point_features=" + c.points,
                                      "in_raster=" + c.raster, "out_point_features=" + out};
    words.insert(words.end(), c.more.begin(), c.more.end());
    const auto r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto rows = Rows(out);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      // Rows are recognised by their id, so the order of the output does not matter. Id 1 must
      // read 1 and id 2 must read 8. The mask case expects the same, because dem.tif has no NoData
      // cell to mask out.
      const int id = std::stoi(row.at("id"));
      EXPECT_DOUBLE_EQ(std::stod(row.at("CellValue")), id == 1 ? kValues.front() : kValues.back()) << id;
    }
  }
}

TEST_F(FeatureOpen, AFileOfSeveralLayersNeedsAnExistingLayerNamed) {
  MakePoints();
  // The says field lists fragments that must all appear in the error text, including the names of
  // the layers that could be chosen.
  struct Case {
    const char* name;
    std::string points;
    std::vector<std::string> says;
  } cases[] = {
      {"no layer named", Path("two.gpkg"), {"holds 2 layers", "other, pts", "/<layer>"}},
      {"a layer it does not hold", Path("two.gpkg") + "/nowhere", {"no layer 'nowhere'", "other, pts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("refused" + std::to_string(&c - cases) + ".shp");
    const auto r = Gpzu({"run", "ExtractValuesToPoints", "in_point_features=" + c.points, "in_raster=" + Path("dem.tif"),
                         "out_point_features=" + out});
    EXPECT_NE(r.exit, 0);
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    // A refused run must not leave an output behind.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(FeatureOpen, ZoneFeaturesOpenInEveryFormOgrReads) {
  MakeZones();
  // Zone 1 is (1 + 2 + 5 + 6) / 4 = 3.5 and zone 2 is (3 + 4 + 7 + 8) / 4 = 5.5. The keys are text
  // because Rows returns text.
  const std::map<std::string, double> means = {{"1", 3.5}, {"2", 5.5}};  // cells 1 2 5 6 and 3 4 7 8
  // The single-layer GeoPackage is given both by its path alone and with its layer named; both
  // must work.
  const std::string zones[] = {Path("zones.gpkg"), Path("zones.gpkg") + "/zones", Path("zones.shp"),
                               "/vsizip/" + Path("zones.zip") + "/zones.shp"};
  for (const std::string& z : zones) {
    SCOPED_TRACE(z);
    const std::string table = Path("zt" + std::to_string(&z - zones) + ".dbf");
    auto r = Gpzu({"run", "ZonalStatisticsAsTable", "in_zone_data=" + z, "zone_field=zone",
                   "in_value_raster=" + Path("dem.tif"), "out_table=" + table, "statistics_type=MEAN"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto rows = Rows(table);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      const std::string zone = row.at("VALUE");
      // Checked first because means.at would throw on an unknown zone.
      ASSERT_TRUE(means.count(zone)) << zone;
      EXPECT_DOUBLE_EQ(std::stod(row.at("MEAN")), means.at(zone));
    }
    const std::string raster = Path("zs" + std::to_string(&z - zones) + ".tif");
    r = Gpzu({"run", "ZonalStatistics", "in_zone_data=" + z, "zone_field=zone", "in_value_raster=" + Path("dem.tif"),
              "out_raster=" + raster});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto grid = gpzu::test::ReadGrid(raster);
    // Exact comparison is possible as 3.5 and 5.5 have exact binary forms. The parentheses stop
    // the macro from splitting the list at its commas.
    EXPECT_EQ(grid.cells, (std::vector<double>{3.5, 3.5, 5.5, 5.5, 3.5, 3.5, 5.5, 5.5}));
  }
}

TEST_F(FeatureOpen, ZonesComeFromAnotherFieldOfTheZoneRastersAttributeTable) {
  // Classes 1 1 2 3 / 1 2 3 3; the table puts classes 1 and 2 in group 10,
  // class 3 in group 20.
  const std::string classes = Path("classes.tif");
  ASSERT_TRUE(gpzu::test::WriteGrid(classes, 4, 2, GDT_Int32, std::vector<double>{1, 1, 2, 3, 1, 2, 3, 3},
                                    gpzu::test::GridPlace({0, 10, 0, 20, 0, -10}, -1, "EPSG:32616")));
  {
    // Opened for update in a block of its own, so the dataset is closed, and the table written,
    // before gpzu reads the raster.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(classes.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_TRUE(ds);
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("grp", GFT_Integer, GFU_Generic);
    rat.CreateColumn("label", GFT_String, GFU_Name);
    // Pairs of class and group: two classes share group 10, so grouping by grp gives two zones
    // where the cell values would give three.
    const int values[][2] = {{1, 10}, {2, 10}, {3, 20}};
    for (int r = 0; r < 3; ++r) {
      // Columns are addressed by number in the order they were created: 0 is Value, 1 is grp, 2 is
      // label.
      rat.SetValue(r, 0, values[r][0]);
      rat.SetValue(r, 1, values[r][1]);
      rat.SetValue(r, 2, "class");
    }
    ASSERT_EQ(ds->GetRasterBand(1)->SetDefaultRAT(&rat), CE_None);
  }
  // Laying the classes over the values puts 1, 2, 3, 5 and 6 in group 10, mean 17 / 5 = 3.4, and
  // 4, 7 and 8 in group 20, mean 19 / 3, about 6.33.
  const double ten = (1 + 2 + 3 + 5 + 6) / 5.0, twenty = (4 + 7 + 8) / 3.0;
  const std::string table = Path("groups.dbf");
  auto r = Gpzu({"run", "ZonalStatisticsAsTable", "in_zone_data=" + classes, "zone_field=grp",
                 "in_value_raster=" + Path("dem.tif"), "out_table=" + table, "statistics_type=MEAN"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto rows = Rows(table);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, double> got;
  for (const auto& row : rows) got[row.at("VALUE")] = std::stod(row.at("MEAN"));
  // Two rows for the same group would collapse into one key and be caught here.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got["10"], ten);
  EXPECT_DOUBLE_EQ(got["20"], twenty);

  r = Gpzu({"run", "ZonalStatistics", "in_zone_data=" + classes, "zone_field=grp", "in_value_raster=" + Path("dem.tif"),
            "out_raster=" + Path("groups.tif")});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto grid = gpzu::test::ReadGrid(Path("groups.tif"));
  ASSERT_EQ(grid.cells.size(), 8u);
  const std::vector<double> want = {ten, ten, ten, twenty, ten, ten, twenty, twenty};
  // Unlike 3.5 and 5.5, these means have no exact binary form, so a small tolerance allows for
  // rounding in the raster.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(grid.cells[i], want[i], 1e-5) << i;

  // A field of text names no zone.
  r = Gpzu({"run", "ZonalStatistics", "in_zone_data=" + classes, "zone_field=label", "in_value_raster=" + Path("dem.tif"),
            "out_raster=" + Path("labels.tif")});
  // The run must fail, name the unusable field in its error text and create no raster.
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("label"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("labels.tif")));
}

}  // namespace
