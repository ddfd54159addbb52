// Temporary paths of a run, default output paths and empty datasets shaped
// like a template raster.
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "GPZUFunctions/classification/shared/RasterPaths.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

using namespace ZuClassify;
using gpzu::test::ScratchFolder;
using quor::ComPtr;
namespace fs = std::filesystem;

// Checks which files a run's temporary folder removes, where a default output path ends up, and
// what shape an empty raster takes from a template or an extent. RunTempFolder cleans up in its
// destructor, so those tests close a scope first and then look at the disk. The environment steers
// the locations and has to be set before the call under test: ScopedTmpDir for temporary folders,
// XDG_DATA_HOME for application data. The raster test writes its own template and reopens each
// result through GDAL, which shows what was really stored.
std::string U(const std::wstring& w) { return std::string(w.begin(), w.end()); }
// Converts byte by byte, as U does in reverse, so text survives the round trip only while it is
// plain ASCII.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(RunTempFolder, PrivateFolderPerRunFreeNamesAndOnlyItsOwnFilesRemoved) {
  ScratchFolder tmp;
  gpzu::test::ScopedTmpDir scoped(tmp.path());
  // Declared outside the inner scope because the paths are checked after both folders have been
  // destroyed.
  std::string folder, kept, foreignPath;
  {
    RunTempFolder a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.folder(), b.folder());
    folder = a.folder();
    EXPECT_EQ(fs::path(folder).parent_path(), tmp.path());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file someone else put in the folder takes the first number: the
    // next free one is handed out and the file stays as it is.
    foreignPath = (fs::path(folder) / "TCC_InterIndex_0.tif").string();
    std::ofstream(foreignPath) << "not ours";
    const std::wstring first = a.MakeUniqueTempPath(L"\\TCC_InterIndex_%d.tif");
    EXPECT_EQ(U(first), (fs::path(folder) / "TCC_InterIndex_1.tif").string());
    std::ofstream(U(first)) << "ours";
    // Numbers are searched per pattern, so this one starts at 0 again although the previous
    // pattern has reached 1.
    const std::wstring second = a.MakeUniqueTempPath(L"\\TrainRandomTrees_%d.yaml");
    std::ofstream(U(second)) << "ours";
    std::ofstream(U(second) + ".gz") << "ours";
    // The .gz name was never handed out by MakeUniqueTempPath, so without Adopt it would stay
    // behind.
    a.Adopt(second + L".gz");
    a.Adopt(W(tmp / "elsewhere.txt"));  // not in the run's folder: never removed
    std::ofstream(tmp / "elsewhere.txt") << "not ours";
    kept = U(a.MakeUniqueTempPath(L"/Kept_%d.tif"));
    std::ofstream(kept) << "kept";
    // Keep takes a handed-out file off the removal list, and the folder then has to survive with
    // it.
    a.Keep(W(kept));
  }
  EXPECT_TRUE(fs::exists(foreignPath));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere.txt"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "TCC_InterIndex_1.tif"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "TrainRandomTrees_0.yaml"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "TrainRandomTrees_0.yaml.gz"));
  // Folders of runs that left nothing are gone.
  size_t left = 0;
  for (auto& e : fs::directory_iterator(tmp.path())) left += e.is_directory() ? 1 : 0;
  // The folder of a remains because it still holds the foreign file and the kept one; the folder
  // of b was empty and is gone. elsewhere.txt is no directory and is not counted.
  EXPECT_EQ(left, 1u);
  // A raster's companions go with it.
  {
    RunTempFolder run;
    const std::string tif = U(run.MakeUniqueTempPath(L"\\SMS_Index_%d.tif"));
    GDALAllRegister();
    GDALClose(GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), 2, 2, 1, GDT_Int32, nullptr));
    // The companion is written without Adopt: the folder can only disappear below if removing the
    // .tif takes its .aux.xml along.
    std::ofstream(tif + ".aux.xml") << "<PAMDataset></PAMDataset>";
    folder = run.folder();
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(RunTempFolder, UnusableTemporaryFolderIsReported) {
  gpzu::test::ScopedTmpDir scoped("/proc/no-such-folder");
  RunTempFolder t;
  EXPECT_FALSE(t.ok());
  EXPECT_NE(t.error().find(L"/proc/no-such-folder"), std::wstring::npos);
  // After a failed construction the object stays usable and answers with an empty path, which
  // callers can test for.
  EXPECT_TRUE(t.MakeUniqueTempPath(L"\\x_%d.tif").empty());
}

TEST(DefaultOutputRasterPath, ReadOnlyFolderMovesToTheApplicationDataFolder) {
  ScratchFolder dir, data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto element = [](const std::string& path) {
    auto type = quor::host::MakeDataType(quor::host::CLSID_DERasterDatasetType);
    auto value = quor::host::MakeValue(type.get(), W(path).c_str());
    return quor::host::As<IDataElement>(value.get());
  };
  auto pathOf = [](IDataElement* e) {
    BString p;
    e->get_CatalogPath(p.put());
    return U(std::wstring(p.view()));
  };
  // Writable folder, file present: kept.
  std::ofstream(dir / "out.tif") << "x";
  auto kept = element(dir / "out.tif");
  ASSERT_TRUE(kept);
  DefaultOutputRasterPath(kept.get());
  EXPECT_EQ(pathOf(kept.get()), dir / "out.tif");
  // Read-only folder (no file can be made in /proc, not even by root) with
  // a file there: the first free number in the Virelan folder.
  fs::create_directories(data.path() / "Virelan");
  // Occupies number 0, so the search has to go on to 1.tif.
  std::ofstream(data / "Virelan/0.tif") << "taken";
  auto moved = element("/proc/version");
  DefaultOutputRasterPath(moved.get());
  EXPECT_EQ(pathOf(moved.get()), data / "Virelan/1.tif");
  // Read-only folder, no file there: nothing changes.
  auto absent = element("/proc/no-such.tif");
  DefaultOutputRasterPath(absent.get());
  EXPECT_EQ(pathOf(absent.get()), "/proc/no-such.tif");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(SaveRasterByExtension, ShapeFollowsTheTemplateOrTheExtent) {
  EXPECT_EQ(StorageCompressionCode(L"TIFF"), 6);
  EXPECT_EQ(StorageCompressionCode(L"tif"), 6);
  EXPECT_EQ(StorageCompressionCode(L"CRF"), 12);
  EXPECT_EQ(StorageCompressionCode(L"IMG"), 0);

  ScratchFolder dir;
  {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), (dir / "t.tif").c_str(), 7, 5, 3, GDT_UInt16, nullptr);
    // The top left corner is (500, 1000) with cells of 30, so five rows end at 1000 - 150 = 850,
    // the bottom expected when no extent is given.
    double gt[6] = {500, 30, 0, 1000, 0, -30};
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, "EPSG:32616");
    // Closing writes the file out, which must happen before OpenInputRaster reads it.
    GDALClose(ds);
  }
  ComPtr<IRaster> templ;
  std::wstring where;
  ASSERT_EQ(OpenInputRaster(nullptr, quor::host::MakeStringValue(W(dir / "t.tif").c_str()).get(), templ.put(), &where),
            S_OK);
  struct Case {
    const char* name;
    bool extent;
    // Zero columns, rows or bands and a type of -1 leave the choice to the template or the extent.
    int32_t cols, rows, bands, type;
    int wantCols, wantRows, wantBands;
    GDALDataType wantType;
    double wantLeft, wantBottom;
  };
  // The cell size stays 30 and the lower left corner of the extent is held, so the top moves: two
  // rows reach 360 rather than 361, and nine rows reach 300 + 270 = 570.
  const Case cases[] = {
      {"same.tif", false, 0, 0, 0, -1, 7, 5, 3, GDT_UInt16, 500, 850},
      {"index.tif", false, 0, 0, 1, 8, 7, 5, 1, GDT_Int32, 500, 850},
      // 100 / 30 + 0.5 = 3.83: 3 columns; 61 / 30 + 0.5 = 2.53: 2 rows.
      {"extent.tif", true, 0, 0, 0, -1, 3, 2, 3, GDT_UInt16, 200, 300},
      {"sized.tif", true, 4, 9, 2, 9, 4, 9, 2, GDT_Float32, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IEnvelope> env;
    // Without an extent env stays null, and the raster takes the template's position.
    if (c.extent) quor::data::CreateEnvelope({200, 300, 300, 361, false}, nullptr, env.put());
    ComPtr<IRasterDataset> out;
    ASSERT_EQ(SaveRasterByExtension(W(dir / c.name), L"TIFF", templ.get(), env.get(), c.cols, c.rows, c.bands, c.type,
                                    out.put()),
              S_OK);
    // Releases the dataset before GDAL opens the file again, so that the check does not read a
    // file still held open for writing.
    out = nullptr;
    GDALDatasetH ds = GDALOpen((dir / c.name).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(GDALGetRasterXSize(ds), c.wantCols);
    EXPECT_EQ(GDALGetRasterYSize(ds), c.wantRows);
    EXPECT_EQ(GDALGetRasterCount(ds), c.wantBands);
    EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)), c.wantType);
    EXPECT_DOUBLE_EQ(gt[0], c.wantLeft);
    EXPECT_DOUBLE_EQ(gt[1], 30);
    // gt[5] is negative for a north-up raster, so adding it once per row leads from the top edge
    // down to the bottom.
    EXPECT_DOUBLE_EQ(gt[3] + gt[5] * c.wantRows, c.wantBottom);
    EXPECT_NE(std::string(GDALGetProjectionRef(ds)).find("32616"), std::string::npos);
    GDALClose(ds);
  }
  ComPtr<IRasterDataset> out;
  // These are the arguments of the first case, which succeeded; the difference is that same.tif
  // now exists, and it is not overwritten.
  EXPECT_TRUE(FAILED(SaveRasterByExtension(W(dir / "same.tif"), L"TIFF", templ.get(), nullptr, 0, 0, 0, -1, out.put())));
  // With neither template nor extent there is nothing to take a shape from.
  EXPECT_EQ(SaveRasterByExtension(W(dir / "x.tif"), L"TIFF", nullptr, nullptr, 0, 0, 0, -1, out.put()), E_FAIL);
}

}  // namespace
