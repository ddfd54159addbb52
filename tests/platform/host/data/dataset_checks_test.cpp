// What the host says of the files a run names: each kind of unreadable
// input, each output that may not be written, and when two names are one
// file.
#include "platform/host/data/dataset_checks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/vector_input.h"
#include "tests/support/scratch_folder.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quor::data::SameFile;
using quor::data::WhyInputUnreadable;
using quor::data::WhyOutputFolderRefused;
using quor::data::WhyOutputRefused;

// Gives each test a folder of its own holding one entry of each kind: a real raster, an empty
// file, text under a raster's extension, a folder named like a raster, and symbolic links with and
// without a target.
class DatasetChecks : public testing::Test {
 protected:
  // The ASSERTs end the setup at the first failure, and GoogleTest then skips the test body. The
  // drivers must be registered before one is looked up by name.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), P("good.tif").c_str(), 2, 2, 1, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    // Closing the dataset writes it out; the checks later find it by path alone.
    GDALClose(ds);
    std::ofstream(P("empty.tif")).close();
    std::ofstream(P("text.tif")) << "no raster here\n";
    std::ofstream(P("remap.txt")) << "1 : 2\n";
    fs::create_directory(P("folder.tif"));
    // A symbolic link may be made before its target exists, and nowhere.tif is never created.
    fs::create_symlink(P("nowhere.tif"), P("dangling.tif"));
    fs::create_symlink(P("good.tif"), P("link.tif"));
  }
  // Reads dir_, which SetUp fills, so it gives useful paths only from then on.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  gpzu::test::ScratchFolder scratch_{"dataset-checks"};
  fs::path dir_;
};

TEST_F(DatasetChecks, AnInputThatCannotBeReadSaysWhy) {
  struct Case {
    const char* name;
    const wchar_t* kind;
    bool withGdal;
    const char* says;  // empty: readable, or left to the tool
  } cases[] = {
      {"good.tif", L"RasterDataset", true, ""},
      {"link.tif", L"RasterDataset", true, ""},
      {"missing.tif", L"RasterDataset", true, ""},
      {"empty.tif", L"RasterDataset", false, "is an empty file"},
      {"dangling.tif", L"", false, "symbolic link to nothing"},
      {"folder.tif", L"RasterDataset", false, "is a folder, not a raster"},
      {"folder.tif", L"", false, ""},
      {"folder.tif", L"", true, "is a folder, not a dataset"},
      {"text.tif", L"RasterDataset", false, ""},
      {"text.tif", L"RasterDataset", true, "not recognized as"},  // GDAL's own words
      {"good.tif/x.tif", L"RasterDataset", false, "Not a directory"},
      {"remap.txt", L"File", false, ""},
      {"folder.tif", L"File", false, "is a folder, not a file"},
      {"/dev/null", L"RasterDataset", false, "is a device"},
  };
  for (const auto& c : cases) {
    // Names starting with a slash, such as /dev/null, are used as they stand; the others are
    // placed in the scratch folder.
    const std::string path = c.name[0] == '/' ? std::string(c.name) : P(c.name);
    SCOPED_TRACE(path);
    const std::string why = WhyInputUnreadable(path, c.kind, c.withGdal);
    if (*c.says == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      // A refusal must also quote the full path, so that a run with several inputs shows which one
      // is meant.
      EXPECT_NE(why.find("'" + path + "'"), std::string::npos) << why;
    }
  }
}

// What is there as GDAL sees it, and which layer a name leads to: a path
// inside a zip file is there, a layer of a package is there when the
// package holds it, and a package of two layers named without one is
// refused with their names.
TEST_F(DatasetChecks, InputsAreThereAsGdalSeesThemAndNameTheirLayer) {
  {
    GDALDatasetH pkg = GDALCreate(GDALGetDriverByName("GPKG"), P("two.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(pkg, nullptr);
    for (const char* layer : {"towers", "roads"})
      ASSERT_NE(GDALDatasetCreateLayer(pkg, layer, nullptr, wkbPoint, nullptr), nullptr);
    // The package must be closed before it is opened again by name, so that both layers are in the
    // file.
    GDALClose(pkg);
    void* zip = CPLCreateZip(P("good.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(CPLCreateFileInZip(zip, "inner.txt", nullptr), CE_None);
    ASSERT_EQ(CPLWriteFileInZip(zip, "x", 1), CE_None);
    ASSERT_EQ(CPLCloseFileInZip(zip), CE_None);
    ASSERT_EQ(CPLCloseZip(zip), CE_None);
  }
  // Existing and opening are separate answers: the two-layer package and the text file inside the
  // zip both exist, yet neither opens as a vector input.
  struct Case {
    std::string path;
    bool exists;
    const char* opens;  // empty: opens; else what the opener's refusal says
  } cases[] = {
      {P("two.gpkg") + "/towers", true, ""},
      {P("two.gpkg") + "/nowhere", false, "has no layer 'nowhere'; its layers are towers, roads"},
      {P("two.gpkg"), true, "holds 2 layers (towers, roads): name one as"},
      {"/vsizip/" + P("good.zip") + "/inner.txt", true, "cannot be opened"},
      // The zip itself may be a file of layers; this one holds none.
      {"/vsizip/" + P("good.zip") + "/other.txt", false, "cannot be opened"},
      {P("missing.shp"), false, "do not exist"},
      {"memory/towers", false, "held in memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quor::data::InputExists(c.path), c.exists);
    // A new object for each case, so a layer left from an earlier success cannot hide in a later
    // failure.
    quor::data::VectorInput in;
    const HRESULT hr = quor::data::OpenVectorInput(c.path, false, &in);
    if (!*c.opens) {
      ASSERT_EQ(hr, S_OK) << quor::data::LastErrorMessage();
      // Only the first case opens, so its layer and package are written out here. The file is the
      // package's path without the layer part.
      EXPECT_EQ(in.layerName(), "towers");
      EXPECT_EQ(in.file(), P("two.gpkg"));
      continue;
    }
    EXPECT_TRUE(FAILED(hr));
    // A refused open leaves no layer behind.
    EXPECT_EQ(in.layer(), nullptr);
    EXPECT_NE(quor::data::LastErrorMessage().find(c.opens), std::string::npos) << quor::data::LastErrorMessage();
  }
}

TEST_F(DatasetChecks, AnOutputIsARegularFileReplacedOnlyWhenOverwriting) {
  // A pipe with no process at its other end can block whoever opens it, so the check has to learn
  // its kind without opening it.
  ASSERT_EQ(::mkfifo(P("pipe.tif").c_str(), 0600), 0);
  {
    GDALDatasetH pkg = GDALCreate(GDALGetDriverByName("GPKG"), P("sites.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(pkg, nullptr);
    ASSERT_NE(GDALDatasetCreateLayer(pkg, "towers", nullptr, wkbPoint, nullptr), nullptr);
    GDALClose(pkg);
  }
  // Links, the folder, the pipe and the device are tried with overwrite on, so their refusal comes
  // from what they are and not from their being there. For a layer, the table counts and not the
  // package: masts is accepted although sites.gpkg exists.
  struct Case {
    std::string path;
    bool overwrite;
    const char* says;
  } cases[] = {
      {P("new.tif"), false, ""},
      {P("good.tif"), true, ""},
      {P("good.tif"), false, "already exists"},
      {P("link.tif"), true, "is a symbolic link"},
      {P("dangling.tif"), true, "is a symbolic link"},
      {P("folder.tif"), true, "is a folder"},
      {P("pipe.tif"), true, "is a pipe"},
      {"/dev/null", true, "is a device"},
      // A layer inside a GeoPackage exists as the package's table.
      {P("sites.gpkg/towers"), false, "already exists"},
      {P("sites.gpkg/towers"), true, ""},
      {P("sites.gpkg/masts"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string why = WhyOutputRefused(c.path, c.overwrite);
    if (*c.says == '\0')
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  EXPECT_EQ(WhyOutputFolderRefused(P("new.tif")), "");
  // A bare name has no folder part and is accepted.
  EXPECT_EQ(WhyOutputFolderRefused("relative.tif"), "");
  EXPECT_NE(WhyOutputFolderRefused(P("good.tif/new.tif")).find("is not a folder"), std::string::npos);
  EXPECT_NE(WhyOutputFolderRefused(P("none/new.tif")).find("No such file"), std::string::npos);
  // The file holds one letter and is no real package, yet a layer below it is accepted, while a
  // name below good.tif is refused. This check therefore does not look into the package.
  std::ofstream(P("store.gpkg")) << "x";
  EXPECT_EQ(WhyOutputFolderRefused(P("store.gpkg/layer")), "");
}

TEST_F(DatasetChecks, TwoNamesAreOneFileByInodeOrByTheirResolvedPath) {
  // A hard link is a second name for the same inode, so comparing the path text alone would miss
  // it.
  fs::create_hard_link(P("good.tif"), P("hard.tif"));
  EXPECT_TRUE(SameFile(P("good.tif"), P("hard.tif")));
  EXPECT_TRUE(SameFile(P("good.tif"), P("link.tif")));
  // The folder must exist for the step through it and back by \"..\" to resolve on disk.
  EXPECT_TRUE(SameFile(P("good.tif"), (dir_ / "folder.tif" / ".." / "good.tif").string()));
  // new.tif does not exist and has no inode, so only the resolved paths can show that the names
  // agree.
  EXPECT_TRUE(SameFile(P("new.tif"), (dir_ / "." / "new.tif").string()));
  EXPECT_FALSE(SameFile(P("good.tif"), P("text.tif")));
  // Two absent files must not count as one merely because neither has an inode.
  EXPECT_FALSE(SameFile(P("new.tif"), P("other.tif")));
}

}  // namespace
