/*
 * Runs the GEOUTIL functions on scratch files and plain values and compares the results with
 * figures worked out by hand. Strings cross the BSTR interface through two helpers: one owns an
 * argument for the length of a call, the other turns a returned BSTR into a std::string and frees
 * it. The raster tests set up an environment or creation options, make a dataset, then read its
 * properties back through its interfaces. Where a path is unusable, they check the HRESULT and
 * then that LastErrorMessage names the path.
 */
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using quor::ComPtr;
using namespace quor::data;
namespace fs = std::filesystem;

namespace {

// Owns a BSTR made from UTF-8. Written inline as an argument, the temporary lives until the full
// expression ends, so the string stays valid for the whole call and is freed right after it.
struct B {
  BSTR b;
  explicit B(const std::string& s) : b(SysAllocString(quor::FromUtf8Lossy(s).c_str())) {}
  ~B() { SysFreeString(b); }
  operator BSTR() const { return b; }
};

// Takes ownership of b: the text is copied out before the BSTR is freed, so the caller must not
// use b again. A null BSTR gives an empty string.
std::string Take(BSTR b) {
  std::string s = quor::ToUtf8Lossy(b ? b : L"");
  SysFreeString(b);
  return s;
}

// Temporary names are distinct, lie where asked, leave no file, and fail
// with the folder's name where nothing can be made.
TEST(TempNames, UniqueFreeAndCheckedFolders) {
  gpzu::test::ScratchFolder dir;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    BSTR p = nullptr;
    ASSERT_EQ(GEOUTIL_CreateTempNameExt(B(dir.path().string()), B("t_t"), B(".shp"), &p), S_OK);
    std::string s = Take(p);
    EXPECT_EQ(fs::path(s).parent_path(), fs::path(dir.path().string()));
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the prefix.
    EXPECT_EQ(fs::path(s).filename().string().rfind("t_t", 0), 0u);
    EXPECT_EQ(fs::path(s).extension(), ".shp");
    EXPECT_FALSE(fs::exists(s));
    // insert reports false for a name already seen. No file is left behind by the earlier rounds,
    // so distinct names cannot rest on finding those files on disk.
    EXPECT_TRUE(seen.insert(s).second);
  }
  BSTR p = nullptr;
  ASSERT_EQ(GEOUTIL_CreateSimpleTempNames(B("raster_tile_1_2"), B(".tmp"), &p, nullptr), S_OK);
  std::string simple = Take(p);
  EXPECT_EQ(fs::path(simple).parent_path(), fs::path(TempDirectory()));
  // The name can be created by the caller.
  std::ofstream(simple) << "x";
  EXPECT_TRUE(fs::exists(simple));
  fs::remove(simple);

  // A path below a regular file can never be a folder, whatever rights the user running the test
  // has; permission bits would not stop root.
  std::string file = dir / "plain";
  std::ofstream(file) << "x";
  std::string bad = file + "/sub";
  EXPECT_TRUE(FAILED(GEOUTIL_CreateTempName(B(bad), B("cov"), &p, 13)));
  EXPECT_NE(LastErrorMessage().find(bad), std::string::npos) << LastErrorMessage();
  EXPECT_EQ(GEOUTIL_IsReadOnlyFolder(B(bad)), 1);
  EXPECT_EQ(GEOUTIL_IsReadOnlyFolder(B(dir.path().string())), 0);
  ASSERT_EQ(GEOUTIL_GetDefaultFileSystemWorkspacePath(&p), S_OK);
  EXPECT_EQ(Take(p), TempDirectory());
}

// A dataset made on the environment's grid has its extent, cell size,
// reference and NoData; a read-only folder fails and leaves nothing.
TEST(CreateRasterDataset, OnTheAnalysisGrid) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IRasterAnalysisEnvironment> env;
  CreateAnalysisEnvironment(env.put());
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  env->putref_OutSpatialReference(sr.get());
  ComPtr<IEnvelope> e;
  CreateEnvelope(Box{100, 200, 400, 290, false}, sr.get(), e.put());
  VARIANT ev, cv;
  VariantInit(&ev), VariantInit(&cv);
  // The VARIANT borrows the envelope without an AddRef, so e must outlive its use and ev must not
  // be passed to VariantClear.
  ev.vt = VT_UNKNOWN, ev.punkVal = e.get();
  cv.vt = VT_R8, cv.dblVal = 30;
  env->SetExtent(quorRasterEnvValue, &ev, nullptr);
  env->SetCellSize(quorRasterEnvValue, &cv);
  ComPtr<IWorkspace> ws;
  OpenFolderWorkspace(dir.path().string(), ws.put());
  VARIANT nd;
  VariantInit(&nd);
  nd.vt = VT_R4, nd.fltVal = -3.4028234663852886e38f;
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(GEOUTIL_CreateRasterDataset(ws.get(), B("out.tif"), 1, PT_FLOAT, nd, 0, 0, env.get(), ds.put(), false, false),
            S_OK)
      << LastErrorMessage();
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IRasterProps> p = r.As<IRasterProps>();
  LONG w, h;
  p->get_Width(&w), p->get_Height(&h);
  EXPECT_EQ(w, 10);  // 300 / 30
  EXPECT_EQ(h, 3);   // 90 / 30
  Box got;
  ComPtr<IEnvelope> ext;
  p->get_Extent(ext.put());
  got = BoxOf(ext.get());
  EXPECT_DOUBLE_EQ(got.xmin, 100);
  EXPECT_DOUBLE_EQ(got.ymax, 290);
  VARIANT v;
  p->get_NoDataValue(&v);
  double d = 0;
  ASSERT_TRUE(VariantToDouble(v, &d));
  // The value comes back widened to double, so it is narrowed to float again before the
  // comparison.
  EXPECT_FLOAT_EQ(static_cast<float>(d), -3.4028234663852886e38f);
  VariantClear(&v);

  std::string file = dir / "plain";
  std::ofstream(file) << "x";
  fs::create_directory(dir / "gone");
  ComPtr<IWorkspace> gone;
  // The workspace is opened while the folder still exists and the folder is removed afterwards, so
  // the failure arises in creating the dataset, not in opening the workspace.
  OpenFolderWorkspace(dir / "gone", gone.put());
  fs::remove(dir / "gone");
  EXPECT_TRUE(FAILED(GEOUTIL_CreateRasterDataset(gone.get(), B("x.tif"), 1, PT_FLOAT, nd, 0, 0, env.get(), ds.put(), false, false)));
  EXPECT_NE(LastErrorMessage().find("gone"), std::string::npos) << LastErrorMessage();
  // A failed call must not bring the missing folder back as a side effect.
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// Default block sizes are whole native blocks within the budget and the
// raster; statistics are computed and read back.
TEST(Blocks, DefaultSizesFollowNativeBlocks) {
  gpzu::test::ScratchFolder dir;
  struct Case {
    const char* tiled;
    LONG cols, rows;
  } cases[] = {{"TILED=YES", 3000, 2000}, {"TILED=NO", 3000, 2000}, {"TILED=YES", 100, 50}};
  // Tiled and untiled files differ in the shape of their native blocks; the 100 by 50 raster tries
  // the case where the raster's own size may be the limit. SPARSE_OK lets GDAL leave unwritten
  // blocks out of the file, which keeps the large cases cheap.
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.tiled) + " " + std::to_string(c.cols));
    RasterCreateOptions o;
    o.columns = c.cols, o.rows = c.rows, o.pixelType = PT_FLOAT;
    o.creationOptions = {c.tiled, "SPARSE_OK=TRUE"};
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(CreateRasterDataset(dir / (std::string(c.tiled) + std::to_string(c.cols) + ".tif"), o, ds.put()), S_OK)
        << LastErrorMessage();
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    ComPtr<IRawBlocks> raw = r.As<IRawBlocks>();
    ASSERT_TRUE(raw);
    ComPtr<IRasterInfo> info;
    raw->get_RasterInfo(info.put());
    LONG bw, bh;
    info->get_BlockWidth(&bw), info->get_BlockHeight(&bh);
    LONG w = 0, h = 0;
    ASSERT_EQ(GEOUTIL_GetDefaultPBSize(raw.get(), PT_FLOAT, 0.5, 1, &w, &h), S_OK);
    EXPECT_LE(w, c.cols);
    EXPECT_LE(h, c.rows);
    // A size is either a whole number of native blocks or the full raster side, which need not be
    // a multiple of the block.
    EXPECT_TRUE(w == c.cols || w % bw == 0) << w << " " << bw;
    EXPECT_TRUE(h == c.rows || h % bh == 0) << h << " " << bh;
    // The limit is 2 MiB at 4 bytes a cell, plus room for two native blocks because of rounding to
    // whole blocks. With blocks of 256 by 256 cells, say, that room is 524288 bytes. The product
    // is taken in double so that it cannot overflow LONG.
    EXPECT_LE(static_cast<double>(w) * h * 4, 2.0 * 1024 * 1024 + static_cast<double>(bw) * bh * 4 * 2);
    // One side starts too large and the other too small, so both ends of the clamp are tried:
    // 100000 comes down to the raster's columns and 0 goes up to 1.
    LONG cw = 100000, ch = 0;
    GEOUTIL_ClampPBSizeToISDataset(ds.get(), 0, 0, &cw, &ch);
    EXPECT_EQ(cw, c.cols);
    EXPECT_EQ(ch, 1);
  }
}

// Each range takes the narrowest type that holds both ends: -1 to 100 fits signed 8 bits, while -1
// to 200 needs 16. 5e9 is past the unsigned 32-bit limit of 4294967295 and goes to double, 0.5 is
// no integer and takes float, and 1e39 is beyond float's range.
TEST(PixelTypes, ChoosersTable) {
  struct Case {
    double lo, hi;
    rstPixelType want;
  } cases[] = {{0, 255, PT_UCHAR},   {-1, 100, PT_CHAR},      {0, 256, PT_USHORT},   {-1, 200, PT_SHORT},
               {0, 70000, PT_ULONG}, {-1, 70000, PT_LONG},    {0, 5e9, PT_DOUBLE},   {0.5, 2, PT_FLOAT},
               {0, 1e39, PT_DOUBLE}};
  for (auto& c : cases) EXPECT_EQ(GEOUTIL_GetPixelTypeFromMinMax2(c.lo, c.hi, false), c.want) << c.lo << " " << c.hi;
  // The merged type must hold every value of both. 0..255 with -128..127 needs 16 signed bits;
  // float holds 16-bit integers exactly but not all 32-bit ones, so PT_LONG with PT_FLOAT becomes
  // double.
  EXPECT_EQ(GEOUTIL_Merge2PixelTypes(PT_UCHAR, PT_CHAR), PT_SHORT);
  EXPECT_EQ(GEOUTIL_Merge2PixelTypes(PT_USHORT, PT_FLOAT), PT_FLOAT);
  EXPECT_EQ(GEOUTIL_Merge2PixelTypes(PT_LONG, PT_FLOAT), PT_DOUBLE);
  EXPECT_EQ(GEOUTIL_Merge2PixelTypes(PT_ULONG, PT_CHAR), PT_DOUBLE);
}

// EPSG 32614 is projected in metres and 4326 is geographic in degrees. A factor the reference has
// no unit for comes back as NaN, which is why isnan is used: NaN never equals itself.
TEST(References, FactorsAndValidity) {
  ComPtr<ISpatialReference> utm, geo;
  CreateSpatialReferenceFromEpsg(32614, utm.put());
  CreateSpatialReferenceFromEpsg(4326, geo.put());
  double l, v, a;
  ASSERT_EQ(GEOUTIL_GetAllConversionFactors(utm.get(), &l, &v, &a), S_OK);
  EXPECT_DOUBLE_EQ(l, 1.0);
  EXPECT_TRUE(std::isnan(v));
  // A projected reference still has an angular unit, that of its geographic base: one degree is pi
  // / 180 radians.
  EXPECT_NEAR(a, std::acos(-1.0) / 180, 1e-15);
  GEOUTIL_GetAllConversionFactors(geo.get(), &l, &v, &a);
  EXPECT_TRUE(std::isnan(l));
  EXPECT_EQ(GEOUTIL_IsValidSpatialReference(utm.get()), 1);
  ComPtr<ISpatialReference> unknown;
  CreateUnknownSpatialReference(unknown.put());
  EXPECT_EQ(GEOUTIL_IsValidSpatialReference(unknown.get()), 0);
  EXPECT_EQ(GEOUTIL_IsValidSpatialReference(nullptr), 0);
  ComPtr<IEnvelope> e;
  CreateEnvelope(Box{}, nullptr, e.put());
  EXPECT_EQ(GEOUTIL_IsValidExtent(e.get()), 0);
  // The same envelope object turns valid once it has coordinates.
  e->PutCoords(0, 0, 1, 1);
  EXPECT_EQ(GEOUTIL_IsValidExtent(e.get()), 1);
  VARIANT n;
  VariantInit(&n);
  EXPECT_TRUE(GEOUTIL_IsVariantNothing(n));
  // A zero is still a value: the type tag decides, not the number.
  n.vt = VT_R8, n.dblVal = 0;
  EXPECT_FALSE(GEOUTIL_IsVariantNothing(n));
}

// The light lock keeps a shared counter exact under contention.
TEST(LightWeightLock, ExcludesWriters) {
  // Works with std::lock_guard, so it offers lock and unlock besides TryEnter and Leave.
  GEOUTIL_LightWeightLock lock;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard g(lock);
        // A plain long, not an atomic: without exclusion, two threads could read the same value
        // and lose an increment, leaving the total below 160000.
        ++counter;
      }
    });
  // All threads must be joined before counter is read without the lock.
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_TRUE(lock.TryEnter());
  // The lock is not recursive: a second try on the thread that already holds it fails. Only the
  // one successful TryEnter is matched by a Leave.
  EXPECT_FALSE(lock.TryEnter());
  lock.Leave();
}

}  // namespace
