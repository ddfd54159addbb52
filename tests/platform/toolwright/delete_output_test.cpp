// GPFunctionBase::DeleteOutput removes the output and only the output: a
// raster with the files GDAL keeps for it, a shapefile with its companions,
// one layer of a GeoPackage; the user's other files and layers stay, and
// nothing goes without the overwrite setting.
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_grid.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;

// Rasters and whole GeoPackages are wrapped as feature-class elements too, so the declared type
// says nothing about what lies at the path.
ComPtr<IDataElement> ElementOf(const std::string& path) {
  ComPtr<IGPDataType> type;
  EXPECT_EQ(quor::host::CreateByClass(quor::host::CLSID_DEFeatureClassType, &type), S_OK);
  auto value = quor::host::MakeValue(type.get(), quor::FromUtf8Lossy(path).c_str());
  return quor::host::As<IDataElement>(value.get());
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Names of the direct entries only, folders included. A set makes the comparison independent of
// the order in which the directory is read.
std::set<std::string> Files(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// ASSERT_TRUE returns from the function it stands in, which must be void; a failure here marks the
// test failed but does not end the caller.
void WriteRaster(const std::string& path) {
  ASSERT_TRUE(gpzu::test::WriteGrid(path, 2, 2, GDT_Byte, std::vector<double>(4, 0.0), {{0, 1, 0, 2, 0, -1}}));
}

// Layers of points (no features) in a vector file.
void WriteLayers(const std::string& path, std::initializer_list<const char*> layers) {
  // Drivers have to be registered before VectorDriverForPath can find one.
  GDALAllRegister();
  // The unique_ptr closes the dataset on return, which writes it to disk before the test looks at
  // the files.
  std::unique_ptr<GDALDataset> ds(
      quor::data::VectorDriverForPath(path)->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  OGRSpatialReference sr;
  sr.importFromEPSG(32616);
  for (const char* l : layers) {
    OGRLayer* layer = ds->CreateLayer(l, &sr, wkbPoint, nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn f("id", OFTInteger);
    layer->CreateField(&f);
  }
}

// A file that does not open gives an empty set. Opening read-only keeps the check from altering
// what it inspects.
std::set<std::string> LayersOf(const std::string& path) {
  std::set<std::string> out;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (ds)
    for (auto* l : ds->GetLayers()) out.insert(l->GetName());
  return out;
}

TEST(DeleteOutput, RemovesTheOutputAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    // Joined to the folder's path; "sites.gpkg/out" therefore names the layer out inside the file
    // sites.gpkg.
    std::string output;                 // in the folder
    std::set<std::string> filesAfter;   // what the folder holds after
    std::set<std::string> layersAfter;  // of sites.gpkg, when it stays
  };
  const Case cases[] = {
      {"a raster, its statistics and world file; the user's look-alikes stay",
       [](const fs::path& d) {
         // The .aux.xml and .tfw files belong to the raster and must go with it. out.xml and
         // out.txt merely share its base name and must stay.
         WriteRaster((d / "out.tif").string());
         Touch(d / "out.tif.aux.xml");
         Touch(d / "out.tfw");
         Touch(d / "out.xml");
         Touch(d / "out.txt");
       },
       "out.tif", {"out.xml", "out.txt"}, {}},
      {"a shapefile with its companions",
       [](const fs::path& d) {
         // The driver writes several files beside out.shp, such as .shx and .dbf. Expecting only
         // out.csv afterwards covers them without listing them.
         WriteLayers((d / "out.shp").string(), {"out"});
         Touch(d / "out.csv");
       },
       "out.shp", {"out.csv"}, {}},
      {"one layer of a GeoPackage; the others stay",
       [](const fs::path& d) { WriteLayers((d / "sites.gpkg").string(), {"out", "wells"}); },
       "sites.gpkg/out", {"sites.gpkg"}, {"wells"}},
      {"a GeoPackage of one layer named whole",
       [](const fs::path& d) { WriteLayers((d / "one.gpkg").string(), {"out"}); }, "one.gpkg", {}, {}},
      {"an output that is not there", [](const fs::path& d) { Touch(d / "other.tif"); }, "out.tif", {"other.tif"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpzu::test::ScratchFolder dir("delete-output");
    c.make(dir.path());
    // An output that does not exist counts as success as well, so a tool can call this before its
    // first run. Null messages are accepted.
    EXPECT_EQ(GPFunctionBase::DeleteOutput(ElementOf((dir.path() / c.output).string()).get(), VARIANT_TRUE, nullptr,
                                           nullptr),
              S_OK);
    std::set<std::string> files = Files(dir.path());
    EXPECT_EQ(files, c.filesAfter);
    // Layers are compared only while the GeoPackage is still there; deleting its single layer by
    // naming the whole file removes the file.
    if (files.count("sites.gpkg")) {
      EXPECT_EQ(LayersOf((dir.path() / "sites.gpkg").string()), c.layersAfter);
    }
  }
}

TEST(DeleteOutput, RefusesWithoutOverwriteOrWhenTheFileHoldsMore) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string output;
    VARIANT_BOOL overwrite;
  };
  // The first two rows are refused for the missing overwrite setting. The last two have it and are
  // refused for what is there: a file with two layers, of which the path names neither, and a
  // folder with a raster's name.
  const Case cases[] = {
      {"a raster without overwrite", [](const fs::path& d) { WriteRaster((d / "out.tif").string()); }, "out.tif",
       VARIANT_FALSE},
      {"a layer without overwrite",
       [](const fs::path& d) { WriteLayers((d / "sites.gpkg").string(), {"out", "wells"}); },
       "sites.gpkg/out", VARIANT_FALSE},
      {"a GeoPackage of two layers named whole",
       [](const fs::path& d) { WriteLayers((d / "sites.gpkg").string(), {"out", "wells"}); }, "sites.gpkg",
       VARIANT_TRUE},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "out.tif"); }, "out.tif", VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpzu::test::ScratchFolder dir("delete-output");
    c.make(dir.path());
    // Taken after the case has made its files, so the later comparison shows that a refusal
    // changed nothing.
    const auto before = Files(dir.path());
    auto messages = quor::host::MakeMessages();
    EXPECT_EQ(GPFunctionBase::DeleteOutput(ElementOf((dir.path() / c.output).string()).get(), c.overwrite, nullptr,
                                           messages.get()),
              E_FAIL);
    int32_t n = 0;
    messages->get_Count(&n);
    // A refusal explains itself with exactly one message.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Files(dir.path()), before);
    if (before.count("sites.gpkg")) {
      // A lost layer would not show in the list of files, so the layers are read as well. Both
      // GeoPackage rows write the same two.
      EXPECT_EQ(LayersOf((dir.path() / "sites.gpkg").string()), (std::set<std::string>{"out", "wells"}));
    }
  }
}

}  // namespace
