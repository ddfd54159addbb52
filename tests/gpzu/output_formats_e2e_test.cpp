// Output tables and feature classes through the gpzu program: each is
// written in the format its name says (opened back with OGR), a name no
// driver writes is refused before the run and leaves nothing, and a layer
// of a GeoPackage is added or replaced without touching the others.
// The host's types first: GDAL defines TRUE and FALSE.
#include "platform/host/data/drivers.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(GPZU_BINARY_DIR) / "bin";

// The layers of a vector file, with its driver's short name.
struct Opened {
  std::string driver;
  std::set<std::string> layers;
  std::map<std::string, GIntBig> rows;
};

Opened OpenBack(const fs::path& file) {
  Opened o;
  GDALAllRegister();
  GDALDataset* ds = static_cast<GDALDataset*>(
      GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!ds) return o;
  o.driver = ds->GetDriver()->GetDescription();
  for (int i = 0; i < ds->GetLayerCount(); ++i) {
    OGRLayer* l = ds->GetLayer(i);
    o.layers.insert(l->GetName());
    o.rows[l->GetName()] = l->GetFeatureCount(TRUE);
  }
  GDALClose(ds);
  return o;
}

class GpzuOutputFormats : public testing::Test {
 protected:
  GpzuOutputFormats() {
    EXPECT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    Fixtures();
  }
  gpzu::test::ProgramResult Gpzu(std::vector<std::string> words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", (dir_ / "registry.json").string()},
                                              {"TMPDIR", (dir_ / "tmp").string()}};
    return gpzu::test::RunProgram(kBin / "gpzu", words, env, dir_);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    // What the program runner keeps of each run.
    for (const auto& e : fs::directory_iterator(dir_))
      if (!std::set<std::string>{"registry.json", "registry.json.lock", "stdout", "stderr"}.count(e.path().filename().string()))
        names.insert(e.path().filename().string());
    return names;
  }

  // Two classes of 50 cells each, a ramp to contour, and two rasters whose
  // names a dBASE table cuts to one ("elevation_").
  void Fixtures() {
    fs::create_directories(dir_ / "tmp");
    const gpzu::test::GridPlace place({0, 10, 0, 100, 0, -10}, std::nullopt, "EPSG:32616");
    std::vector<double> classes(100), ramp(100);
    for (int i = 0; i < 100; ++i) classes[i] = i < 50 ? 1 : 2, ramp[i] = i % 10 + i / 10;
    ASSERT_TRUE(gpzu::test::WriteGrid(P("classes.tif"), 10, 10, GDT_Byte, classes, place));
    ASSERT_TRUE(gpzu::test::WriteGrid(P("ramp.tif"), 10, 10, GDT_Float32, ramp, place));
    ASSERT_TRUE(gpzu::test::WriteGrid(P("elevation_2020.tif"), 10, 10, GDT_Float32, ramp, place));
    ASSERT_TRUE(gpzu::test::WriteGrid(P("elevation_2021.tif"), 10, 10, GDT_Float32, classes, place));
    // Assessed points: classified against ground truth, two classes.
    GDALDriver* shp = quor::data::VectorDriverFor("shp");
    GDALDataset* ds = shp->Create(P("assessed.shp").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    OGRLayer* l = ds->CreateLayer("assessed", &sr, wkbPoint, nullptr);
    for (const char* name : {"Classified", "GrndTruth"}) {
      OGRFieldDefn f(name, OFTInteger);
      ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
    }
    const int pairs[][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 2}, {1, 1}, {2, 1}};
    for (size_t i = 0; i < std::size(pairs); ++i) {
      OGRFeature f(l->GetLayerDefn());
      OGRPoint pt(5 + 10.0 * i, 55);
      f.SetGeometry(&pt);
      f.SetField(0, pairs[i][0]);
      f.SetField(1, pairs[i][1]);
      ASSERT_EQ(l->CreateFeature(&f), OGRERR_NONE);
    }
    GDALClose(ds);
  }

  // A GeoPackage holding two small tables, "a" and "b".
  void TwoLayerPackage(const std::string& name) {
    GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDataset* ds = gpkg->Create(P(name).c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    for (const char* layer : {"a", "b"}) {
      OGRLayer* l = ds->CreateLayer(layer, nullptr, wkbNone, nullptr);
      OGRFieldDefn f("kept", OFTInteger);
      ASSERT_EQ(l->CreateField(&f), OGRERR_NONE);
      OGRFeature row(l->GetLayerDefn());
      row.SetField(0, 7);
      ASSERT_EQ(l->CreateFeature(&row), OGRERR_NONE);
    }
    GDALClose(ds);
  }

  std::vector<std::string> ZonalArea(const std::string& out) {
    return {"run", "ZonalGeometryAsTable", "in_zone_data=" + P("classes.tif"), "zone_field=Value", "out_table=" + out};
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-output-formats"};
  fs::path dir_;
};

// Each output is the file its name says, in that format, and nothing else
// is left beside it.
TEST_F(GpzuOutputFormats, EachOutputIsWrittenInTheFormatItsNameSays) {
  struct Case {
    const char* what;
    std::vector<std::string> words;  // without the output
    const char* parameter;
    const char* name;
    const char* file;  // what must exist afterwards
    const char* driver;
    const char* layer;  // null: a format whose one layer takes no name of ours
  } cases[] = {
      {"accuracy points as a GeoPackage",
       {"run", "CreateAccuracyAssessmentPoints", "in_class_data=" + P("classes.tif"), "sampling=RANDOM",
        "num_random_points=20"},
       "out_points", "acc.gpkg", "acc.gpkg", "GPKG", "acc"},
      {"accuracy points as GeoJSON",
       {"run", "CreateAccuracyAssessmentPoints", "in_class_data=" + P("classes.tif"), "sampling=RANDOM",
        "num_random_points=20"},
       "out_points", "acc.geojson", "acc.geojson", "GeoJSON", nullptr},
      {"a confusion matrix as a GeoPackage",
       {"run", "ComputeConfusionMatrix", "in_accuracy_assessment_points=" + P("assessed.shp")},
       "out_confusion_matrix", "cm.gpkg", "cm.gpkg", "GPKG", "cm"},
      {"a confusion matrix as CSV",
       {"run", "ComputeConfusionMatrix", "in_accuracy_assessment_points=" + P("assessed.shp")},
       "out_confusion_matrix", "cm.csv", "cm.csv", "CSV", "cm"},
      {"zonal geometry as a GeoPackage", ZonalArea(P("area.gpkg")), nullptr, "area.gpkg", "area.gpkg", "GPKG", "area"},
      {"zonal geometry as CSV", ZonalArea(P("area.csv")), nullptr, "area.csv", "area.csv", "CSV", "area"},
      {"zonal geometry named without an extension", ZonalArea(P("plain")), nullptr, "plain", "plain.dbf",
       quor::data::VectorDriverFor("dbf")->GetDescription(), "plain"},
      {"contours into a named layer of a new package",
       {"run", "Contour", "in_raster=" + P("ramp.tif"), "contour_interval=2"},
       "out_polyline_features", "lines.gpkg/contours", "lines.gpkg", "GPKG", "contours"},
      {"a sample table as a GeoPackage",
       {"run", "Sample", "in_rasters=" + P("elevation_2020.tif") + ";" + P("elevation_2021.tif"),
        "in_location_data=" + P("assessed.shp")},
       "out_table", "sampled.gpkg", "sampled.gpkg", "GPKG", "sampled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Entries();
    auto words = c.words;
    if (c.parameter) words.push_back(std::string(c.parameter) + "=" + P(c.name));
    const auto r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const Opened o = OpenBack(dir_ / c.file);
    EXPECT_EQ(o.driver, c.driver);
    if (c.layer) {
      EXPECT_TRUE(o.layers.count(c.layer)) << "layers: " << o.layers.size();
    }
    std::set<std::string> added;
    for (const auto& e : Entries())
      if (!before.count(e)) added.insert(e);
    for (const auto& e : added) {
      // A Shapefile's companions share its stem; nothing else may appear.
      const std::string stem = fs::path(c.file).stem().string();
      EXPECT_TRUE(e == fs::path(c.file).filename().string() || fs::path(e).stem().string() == stem)
          << "left beside the output: " << e;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  }
}

// A name that no driver writes is refused before the run, naming the
// formats that can be written, and no file appears.
TEST_F(GpzuOutputFormats, UnwritableFormatsAreRefusedBeforeTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {"a table in an unknown format", ZonalArea(P("area.xyz")), "names no format"},
      {"a table in a format OGR only reads", ZonalArea(P("area.xls")), "can be read but not written"},
      {"accuracy points in an unknown format",
       {"run", "CreateAccuracyAssessmentPoints", "in_class_data=" + P("classes.tif"), "out_points=" + P("acc.xyz")},
       "names no format"},
      {"contours in a read-only format",
       {"run", "Contour", "in_raster=" + P("ramp.tif"), "contour_interval=2", "out_polyline_features=" + P("c.xls")},
       "can be read but not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Entries();
    const auto r = Gpzu(c.words);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (const char* ext : {".csv,", ".gpkg,", ".shp,"}) EXPECT_NE(r.err.find(ext), std::string::npos) << r.err;
    EXPECT_EQ(Entries(), before);
  }
}

// Field names that dBASE cuts to one name are an error, not a merge; the
// same table as a GeoPackage keeps both.
TEST_F(GpzuOutputFormats, FieldNamesThatWouldMergeAreAnError) {
  const std::vector<std::string> sample = {"run", "Sample",
                                           "in_rasters=" + P("elevation_2020.tif") + ";" + P("elevation_2021.tif"),
                                           "in_location_data=" + P("assessed.shp")};
  const auto before = Entries();
  auto words = sample;
  words.push_back("out_table=" + P("cut.dbf"));
  const auto r = Gpzu(words);
  EXPECT_NE(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot be kept apart"), std::string::npos) << r.err;
  EXPECT_EQ(Entries(), before);
}

// A new layer joins an existing package; a second run without overwrite is
// refused; overwrite replaces one layer and leaves the others.
TEST_F(GpzuOutputFormats, GeoPackageLayersAreAddedAndReplacedOneByOne) {
  TwoLayerPackage("pkg.gpkg");
  auto r = Gpzu(ZonalArea(P("pkg.gpkg/zones")));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  Opened o = OpenBack(dir_ / "pkg.gpkg");
  EXPECT_EQ(o.layers, (std::set<std::string>{"a", "b", "zones"}));
  EXPECT_EQ(o.rows["a"], 1);
  EXPECT_EQ(o.rows["zones"], 2);

  r = Gpzu(ZonalArea(P("pkg.gpkg/zones")));
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(OpenBack(dir_ / "pkg.gpkg").layers, (std::set<std::string>{"a", "b", "zones"}));

  for (const char* layer : {"a", "zones"}) {
    SCOPED_TRACE(layer);
    auto words = ZonalArea(P(std::string("pkg.gpkg/") + layer));
    words.push_back("--overwrite");
    r = Gpzu(words);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    o = OpenBack(dir_ / "pkg.gpkg");
    EXPECT_EQ(o.layers, (std::set<std::string>{"a", "b", "zones"}));
    EXPECT_EQ(o.rows["b"], 1);
    EXPECT_EQ(o.rows[layer], 2);
  }
  // The package named whole means its layer of the same name, so it too
  // is refused only when that layer is there.
  TwoLayerPackage("a.gpkg");
  r = Gpzu(ZonalArea(P("a.gpkg")));
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("holds the layer 'a'"), std::string::npos) << r.err;
  EXPECT_EQ(OpenBack(dir_ / "a.gpkg").rows["a"], 1);
}

// A run that fails after it has begun to write the replacement of a
// package's layer (a zone beyond the table's integer field, found row by
// row) leaves the old layer whole and the other layers as they were; a run
// that succeeds replaces it.
TEST_F(GpzuOutputFormats, AFailedReplacementKeepsThePackagesOldLayer) {
  TwoLayerPackage("pkg.gpkg");
  std::vector<double> wide(100);
  for (int i = 0; i < 100; ++i) wide[i] = i < 50 ? 1 : 3e9;
  ASSERT_TRUE(gpzu::test::WriteGrid(P("wide.tif"), 10, 10, GDT_UInt32, wide,
                                    gpzu::test::GridPlace({0, 10, 0, 100, 0, -10}, std::nullopt, "EPSG:32616")));
  // The old layer "a": one row of the field "kept", 7.
  auto keptOfA = [&] {
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(P("pkg.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    OGRLayer* a = ds ? ds->GetLayerByName("a") : nullptr;
    if (!a || a->GetLayerDefn()->GetFieldIndex("kept") < 0) return -1;
    std::unique_ptr<OGRFeature> row(a->GetNextFeature());
    return row ? row->GetFieldAsInteger("kept") : -1;
  };
  auto words = ZonalArea(P("pkg.gpkg/a"));
  words[2] = "in_zone_data=" + P("wide.tif");
  words.push_back("--overwrite");
  auto r = Gpzu(words);
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
  Opened o = OpenBack(dir_ / "pkg.gpkg");
  EXPECT_EQ(o.layers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(o.rows["a"], 1);
  EXPECT_EQ(o.rows["b"], 1);
  EXPECT_EQ(keptOfA(), 7);

  // Replacements a killed run left (its process gone) and one a live run
  // is writing: the next replacement of "a" removes only the first.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string left = "a_tmp" + std::to_string(gone) + "-1", live = "a_tmp" + std::to_string(::getpid()) + "-1";
  {
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(P("pkg.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_NE(ds, nullptr);
    for (const std::string& name : {left, live}) ASSERT_NE(ds->CreateLayer(name.c_str(), nullptr, wkbNone, nullptr), nullptr);
  }
  words = ZonalArea(P("pkg.gpkg/a"));
  words.push_back("--overwrite");
  r = Gpzu(words);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  o = OpenBack(dir_ / "pkg.gpkg");
  EXPECT_EQ(o.layers, (std::set<std::string>{"a", "b", live}));
  EXPECT_EQ(o.rows["a"], 2);
  EXPECT_EQ(o.rows["b"], 1);
  EXPECT_EQ(keptOfA(), -1) << "the old layer's field is still there";
}

// Contours replace a layer of an existing package inside one transaction:
// the other layers stay, and a refused layer name changes nothing.
TEST_F(GpzuOutputFormats, OperatorOutputsShareThePackageRules) {
  TwoLayerPackage("pkg.gpkg");
  const std::vector<std::string> contour = {"run", "Contour", "in_raster=" + P("ramp.tif"), "contour_interval=2"};
  auto words = contour;
  words.push_back("out_polyline_features=" + P("pkg.gpkg/b"));
  auto r = Gpzu(words);
  EXPECT_NE(r.exit, 0);
  EXPECT_EQ(OpenBack(dir_ / "pkg.gpkg").rows["b"], 1);
  words.push_back("--overwrite");
  r = Gpzu(words);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Opened o = OpenBack(dir_ / "pkg.gpkg");
  EXPECT_EQ(o.layers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(o.rows.at("a"), 1);
  EXPECT_GT(o.rows.at("b"), 1);
}

}  // namespace
