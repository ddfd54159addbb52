#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "tests/platform/host/data/test_util.h"

#include <gdal_priv.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

using quor::ComPtr;
using namespace quor::data;

namespace {

// A value of the type for cell i, spread over the type's range.
double SampleValue(rstPixelType t, int i) {
  double lo = PixelTypeMin(t), hi = PixelTypeMax(t);
  if (t == PT_FLOAT) return (i - 17) * 1.25e3 + 0.5;
  if (t == PT_DOUBLE) return (i - 17) * 1.0e100 / 7;
  double span = hi - lo;
  return lo + std::fmod(i * 7919.0, span + 1);
}

RasterCreateOptions Grid(LONG cols, LONG rows, rstPixelType t) {
  RasterCreateOptions o;
  o.columns = cols, o.rows = rows, o.pixelType = t;
  o.originX = 500000, o.originY = 4000000, o.cellX = 30, o.cellY = 30;
  CreateSpatialReferenceFromEpsg(32616, o.spatialReference.put());
  return o;
}

ComPtr<IRaster> RasterOf(IRasterDataset* ds) {
  ComPtr<IRaster> r;
  EXPECT_EQ(ds->CreateDefaultRaster(r.put()), S_OK);
  return r;
}

struct PixelCase {
  rstPixelType type;
  const char* format;
};

class PixelRoundTrip : public ::testing::TestWithParam<PixelCase> {};

// What is written through a block comes back through a block: values of
// every valid cell and the validity of every cell, for each pixel type and
// each writable format. Cells outside the raster read as invalid.
TEST_P(PixelRoundTrip, BlocksAndMasksReadBackAsWritten) {
  const auto [type, format] = GetParam();
  gpzu::test::ScratchFolder dir;
  const LONG W = 13, H = 11;
  ComPtr<IRasterDataset> ds;
  RasterCreateOptions o = Grid(W, H, type);
  o.format = format;
  std::string path = dir / (std::string("t") + (std::string(format) == "IMAGINE Image" ? ".img" : ".tif"));
  if (std::string(format) == "MEM")
    ASSERT_EQ(CreateMemoryRasterDataset("t", o, ds.put()), S_OK) << LastErrorMessage();
  else
    ASSERT_EQ(CreateRasterDataset(path, o, ds.put()), S_OK) << LastErrorMessage();
  ComPtr<IRaster> r = RasterOf(ds.get());
  ComPtr<IPixelBlock> b;
  ASSERT_EQ(r->CreatePixelBlock(Pnt(W, H).get(), b.put()), S_OK);
  rstPixelType bt;
  b->get_PixelType(0, &bt);
  ASSERT_EQ(bt, type);
  ComPtr<IPixelBlock3> b3 = b.As<IPixelBlock3>();
  for (int i = 0; i < W * H; ++i) {
    VARIANT v;
    if (i % 5 == 3) {
      VariantInit(&v);
    } else {
      double x = SampleValue(type, i);
      // Leave the default NoData (the top value of an unsigned type) free
      // for the invalid cells; a 1-bit raster keeps only 0 beside it.
      if (x == DefaultNoData(type)) x = PixelTypeMax(type) == 1 ? 0 : PixelTypeMin(type) + 1;
      ASSERT_EQ(MakePixelVariant(type, x, &v), S_OK);
    }
    ASSERT_EQ(b3->SetVal(0, i % W, i / W, v), S_OK);
  }
  ASSERT_EQ(r.As<IRasterEdit>()->Write(Pnt(0, 0).get(), b.get()), S_OK) << LastErrorMessage();
  ASSERT_EQ(r.As<IRasterEdit>()->Refresh(), S_OK);

  // Read through the file opened again while the writer still holds it
  // (both must see one dataset), with a margin outside the raster.
  ComPtr<IRaster> rr = r;
  if (std::string(format) != "MEM") {
    ds = nullptr;
    ComPtr<IRasterDataset> again;
    ASSERT_EQ(OpenRasterDataset(path, false, again.put()), S_OK) << LastErrorMessage();
    rr = RasterOf(again.get());
    rstPixelType rt;
    rr.As<IRasterProps>()->get_PixelType(&rt);
    EXPECT_EQ(rt, type);
  }
  ComPtr<IPixelBlock> back;
  ASSERT_EQ(rr->CreatePixelBlock(Pnt(W + 2, H + 1).get(), back.put()), S_OK);
  ASSERT_EQ(rr->Read(Pnt(-1, 0).get(), back.get()), S_OK) << LastErrorMessage();
  ComPtr<IPixelBlock3> k = back.As<IPixelBlock3>();
  for (LONG y = 0; y < H + 1; ++y)
    for (LONG x = 0; x < W + 2; ++x) {
      VARIANT got, want;
      k->GetVal(0, x, y, &got);
      LONG sx = x - 1;
      if (sx < 0 || sx >= W || y >= H) {
        EXPECT_EQ(got.vt, VT_EMPTY) << "outside at " << x << "," << y;
        continue;
      }
      b3->GetVal(0, sx, y, &want);
      ASSERT_EQ(got.vt, want.vt) << "cell " << sx << "," << y;
      EXPECT_EQ(std::memcmp(&got.llVal, &want.llVal, PixelSize(type)), 0) << "cell " << sx << "," << y;
    }
}

std::vector<PixelCase> AllCases() {
  std::vector<PixelCase> v;
  for (int t = PT_U1; t <= PT_DOUBLE; ++t)
    for (const char* f : {"TIFF", "IMAGINE Image", "MEM"}) v.push_back({static_cast<rstPixelType>(t), f});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PixelRoundTrip, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  std::string f = info.param.format;
  return "type" + std::to_string(info.param.type) + "_" + (f == "TIFF" ? "tif" : f == "MEM" ? "mem" : "img");
});

TEST(PixelBlock, MaskIsMostSignificantBitFirstAndResetClearsIt) {
  ComPtr<IPixelBlock3> b;
  ASSERT_EQ(CreatePixelBlock(2, 3, 3, PT_SHORT, b.put()), S_OK);
  VARIANT v;
  MakePixelVariant(PT_SHORT, -7, &v);
  b->SetVal(1, 0, 0, v);
  b->SetVal(1, 1, 2, v);  // cell 7
  b->SetVal(1, 2, 2, v);  // cell 8
  uint8_t* m = PixelMask(b.get(), 1);
  EXPECT_EQ(m[0], 0x81);
  EXPECT_EQ(m[1], 0x80);
  EXPECT_EQ(PixelMask(b.get(), 0)[0], 0);
  EXPECT_EQ(static_cast<int16_t*>(PixelData(b.get(), 1))[8], -7);
  VARIANT byref;
  ASSERT_EQ(b->get_PixelDataByRef(1, &byref), S_OK);
  EXPECT_EQ(byref.vt, VT_BYREF | VT_ARRAY | VT_I2);
  EXPECT_EQ(byref.parray->pvData, PixelData(b.get(), 1));
  VariantClear(&byref);  // leaves the block's own array alone
  ASSERT_EQ(b->Reset(0), S_OK);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 0);
  ASSERT_EQ(b->Reset(1), S_OK);
  EXPECT_EQ(m[0], 0xFF);
  EXPECT_EQ(m[1], 0x80);  // bits past the ninth cell stay clear
}

// Statistics and histograms are GDAL's own, on the shared elevation models.
TEST(RasterStatistics, EqualGdalsOwnOnSharedData) {
  for (const char* name : {"jacksboro_dem.tif", "jacksboro_dem_utm16n.tif"}) {
    gpzu::test::ScratchFolder dir;
    std::string copy = dir / name;
    std::filesystem::copy_file(gpzu::test::CopyOfSharedData(name), copy);
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(OpenRasterDataset(copy, false, ds.put()), S_OK) << LastErrorMessage();
    ComPtr<IRasterBand> band;
    ASSERT_EQ(ds.As<IRasterBandCollection>()->Item(0, band.put()), S_OK);
    ComPtr<IRasterStatistics> st;
    ASSERT_EQ(band->get_Statistics(st.put()), S_OK) << LastErrorMessage();
    double mn, mx, mean, sd;
    st->get_Minimum(&mn), st->get_Maximum(&mx), st->get_Mean(&mean), st->get_StandardDeviation(&sd);

    GDALDatasetH h = GDALOpen(gpzu::test::CopyOfSharedData(name).c_str(), GA_ReadOnly);
    ASSERT_NE(h, nullptr);
    double g[4];
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    ASSERT_EQ(GDALComputeRasterStatistics(GDALGetRasterBand(h, 1), FALSE, &g[0], &g[1], &g[2], &g[3], nullptr, nullptr),
              CE_None);
    CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
    int hasNd = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(h, 1), &hasNd);
    LONG cols = GDALGetRasterXSize(h), rows = GDALGetRasterYSize(h);
    GDALClose(h);
    EXPECT_EQ(mn, g[0]) << name;
    EXPECT_EQ(mx, g[1]) << name;
    EXPECT_DOUBLE_EQ(mean, g[2]) << name;
    EXPECT_DOUBLE_EQ(sd, g[3]) << name;

    // The histogram counts every valid cell once, one bin per integer value.
    ComPtr<IRasterHistogram> hist;
    ASSERT_EQ(band->get_Histogram(hist.put()), S_OK) << LastErrorMessage();
    LONG bins;
    hist->get_BinCount(&bins);
    EXPECT_EQ(bins, static_cast<LONG>(mx - mn) + 1);
    VARIANT counts;
    hist->get_Counts(&counts);
    double total = 0;
    for (LONG i = 0; i < bins; ++i) total += static_cast<double*>(counts.parray->pvData)[i];
    VariantClear(&counts);
    ComPtr<IRaster> r = RasterOf(ds.get());
    ComPtr<IPixelBlock> b;
    r->CreatePixelBlock(Pnt(cols, rows).get(), b.put());
    ASSERT_EQ(r->Read(Pnt(0, 0).get(), b.get()), S_OK);
    double valid = 0;
    for (LONG i = 0; i < cols * rows; ++i) valid += MaskGet(PixelMask(b.get(), 0), i);
    EXPECT_EQ(total, valid) << name;
    if (hasNd) {
      EXPECT_LT(valid, static_cast<double>(cols) * rows) << name;
    }
  }
}

TEST(RasterErrors, NameThePath) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IRasterDataset> ds;
  std::string missing = dir / "missing.tif";
  EXPECT_EQ(OpenRasterDataset(missing, false, ds.put()), QUOR_E_FILE_NOT_FOUND);
  EXPECT_NE(LastErrorMessage().find(missing), std::string::npos) << LastErrorMessage();

  std::string junk = dir / "junk.tif";
  std::ofstream(junk) << "not a raster";
  EXPECT_EQ(OpenRasterDataset(junk, false, ds.put()), QUOR_E_BAD_FORMAT);
  EXPECT_NE(LastErrorMessage().find(junk), std::string::npos) << LastErrorMessage();

  // A folder below a regular file cannot be written, not even by root.
  std::string under = junk + "/out";
  EXPECT_EQ(CreateRasterDataset(under + "/a.tif", Grid(4, 4, PT_FLOAT), ds.put()), QUOR_E_PATH_NOT_FOUND);
  EXPECT_NE(LastErrorMessage().find(under), std::string::npos) << LastErrorMessage();
  EXPECT_EQ(CheckWritableFolder(junk), QUOR_E_PATH_NOT_FOUND);

  std::string twice = dir / "twice.tif";
  ASSERT_EQ(CreateRasterDataset(twice, Grid(4, 4, PT_FLOAT), ds.put()), S_OK);
  ComPtr<IRasterDataset> again;
  EXPECT_EQ(CreateRasterDataset(twice, Grid(4, 4, PT_FLOAT), again.put()), QUOR_E_ALREADY_EXISTS);
  EXPECT_NE(LastErrorMessage().find(twice), std::string::npos);

  // A format that cannot be made leaves nothing behind.
  RasterCreateOptions bad = Grid(4, 4, PT_DOUBLE);
  bad.format = "no such format";
  EXPECT_TRUE(FAILED(CreateRasterDataset(dir / "bad.tif", bad, again.put())));
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.tif"));
}

TEST(RasterErrors, RasterWithoutSpatialReferenceCannotBeProjected) {
  gpzu::test::ScratchFolder dir;
  RasterCreateOptions o = Grid(4, 4, PT_FLOAT);
  o.spatialReference = nullptr;
  ComPtr<IRasterDataset> ds;
  std::string path = dir / "nosr.tif";
  ASSERT_EQ(CreateRasterDataset(path, o, ds.put()), S_OK) << LastErrorMessage();
  ComPtr<ISpatialReference> geo;
  CreateSpatialReferenceFromEpsg(4326, geo.put());
  EXPECT_EQ(RasterOf(ds.get()).As<IRasterProps>()->putref_SpatialReference(geo.get()), QUOR_E_NO_SPATIAL_REFERENCE);
  EXPECT_NE(LastErrorMessage().find(path), std::string::npos) << LastErrorMessage();
}

// Saving goes through a temporary name in the output folder: the result
// has the values and the format asked for, and nothing else is left there.
TEST(RasterSave, ByExtensionAndFormatLeavesOnlyTheOutput) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IRasterDataset> src;
  RasterCreateOptions o = Grid(7, 5, PT_SHORT);
  o.hasNoData = true, o.noData = -9999;
  ASSERT_EQ(CreateMemoryRasterDataset("src", o, src.put()), S_OK);
  ComPtr<IRaster> r = RasterOf(src.get());
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(Pnt(7, 5).get(), b.put());
  for (int i = 0; i < 35; ++i) {
    VARIANT v;
    MakePixelVariant(PT_SHORT, i * 3 - 50, &v);
    if (i == 4) VariantInit(&v);
    b.As<IPixelBlock3>()->SetVal(0, i % 7, i / 7, v);
  }
  ASSERT_EQ(r.As<IRasterEdit>()->Write(Pnt(0, 0).get(), b.get()), S_OK);
  struct Case {
    const char* name;
    const wchar_t* format;
    const char* driver;
  } cases[] = {{"a.tif", L"", "GTiff"}, {"b.img", L"", "HFA"}, {"c.dat", L"TIFF", "GTiff"}, {"d.asc", L"", "AAIGrid"}};
  ComPtr<IWorkspace> ws;
  ASSERT_EQ(OpenFolderWorkspace(dir.path().string(), ws.put()), S_OK);
  for (const auto& c : cases) {
    ComPtr<IDataset> saved;
    BSTR name = SysAllocString(std::wstring(c.name, c.name + strlen(c.name)).c_str());
    BSTR fmt = SysAllocString(c.format);
    ASSERT_EQ(src->SaveAs(name, ws.get(), fmt, saved.put()), S_OK) << c.name << ": " << LastErrorMessage();
    SysFreeString(name), SysFreeString(fmt);
    ComPtr<IRasterDataset> out = saved.As<IRasterDataset>();
    BSTR drv = nullptr;
    out->get_Format(&drv);
    EXPECT_EQ(std::wstring(drv), std::wstring(c.driver, c.driver + strlen(c.driver))) << c.name;
    SysFreeString(drv);
    ComPtr<IRaster> rr = RasterOf(out.get());
    ComPtr<IPixelBlock> back;
    rr->CreatePixelBlock(Pnt(7, 5).get(), back.put());
    ASSERT_EQ(rr->Read(Pnt(0, 0).get(), back.get()), S_OK);
    for (int i = 0; i < 35; ++i) {
      VARIANT got;
      back.As<IPixelBlock3>()->GetVal(0, i % 7, i / 7, &got);
      double d = 0;
      if (i == 4) {
        EXPECT_EQ(got.vt, VT_EMPTY) << c.name;
      } else {
        ASSERT_TRUE(VariantToDouble(got, &d)) << c.name << " cell " << i;
        EXPECT_EQ(d, i * 3 - 50) << c.name;
      }
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path().string()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A saved raster replaces an existing file only when the run overwrites its
// outputs, and then whole.
TEST(RasterSave, ReplacesAnExistingFileOnlyWhenOverwriting) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IRasterDataset> src;
  ASSERT_EQ(CreateMemoryRasterDataset("src", Grid(6, 4, PT_UCHAR), src.put()), S_OK);
  const std::string path = dir / "out.tif";
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    {
      ComPtr<IRasterDataset> old;
      ASSERT_EQ(CreateRasterDataset(path, Grid(2, 2, PT_UCHAR), old.put()), S_OK);
    }
    SetReplaceExistingLayers(replace);
    ComPtr<IRasterDataset> saved;
    const HRESULT hr = SaveRaster(RasterOf(src.get()).get(), path, "", saved.put());
    SetReplaceExistingLayers(false);
    EXPECT_EQ(hr, replace ? S_OK : QUOR_E_ALREADY_EXISTS) << LastErrorMessage();
    saved = nullptr;
    ComPtr<IRasterDataset> back;
    ASSERT_EQ(OpenRasterDataset(path, false, back.put()), S_OK);
    LONG w = 0;
    RasterOf(back.get()).As<IRasterProps>()->get_Width(&w);
    EXPECT_EQ(w, replace ? 6 : 2);
    back = nullptr;
    for (const auto& e : std::filesystem::directory_iterator(dir.path().string()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    ASSERT_EQ(DeleteDatasetFiles(path), S_OK);
  }
}

// A raster moved onto a grid offset by half a cell reads through the
// warper; on a whole-cell offset it reads the file directly.
TEST(RasterGrid, OffsetGridsReadTheRightCells) {
  gpzu::test::ScratchFolder dir;
  RasterCreateOptions o = Grid(8, 8, PT_LONG);
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(CreateRasterDataset(dir / "g.tif", o, ds.put()), S_OK);
  ComPtr<IRaster> r = RasterOf(ds.get());
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(Pnt(8, 8).get(), b.put());
  for (int i = 0; i < 64; ++i) {
    VARIANT v;
    MakePixelVariant(PT_LONG, i, &v);
    b.As<IPixelBlock3>()->SetVal(0, i % 8, i / 8, v);
  }
  r.As<IRasterEdit>()->Write(Pnt(0, 0).get(), b.get());

  struct Case {
    double dx, dy;  // shift of the view's upper-left corner, in cells
    int col0, row0;  // source cell under view cell (0, 0) by nearest
  } cases[] = {{2, 1, 2, 1}, {0.6, 0.6, 1, 1}, {-1, 0, -1, 0}};
  for (const auto& c : cases) {
    ComPtr<IRaster> view = RasterOf(ds.get());
    ComPtr<IRasterProps> p = view.As<IRasterProps>();
    Box e{500000 + c.dx * 30, 4000000 - c.dy * 30, 500000 + (c.dx + 4) * 30, 4000000 + (4 - c.dy) * 30, false};
    // The box is 4 x 4 cells with its top at 4000000 + 240 - dy cells.
    e.ymax = 4000000 + 240 - c.dy * 30;
    e.ymin = e.ymax - 120;
    ComPtr<IEnvelope> env;
    CreateEnvelope(e, nullptr, env.put());
    p->put_Width(4), p->put_Height(4);
    ASSERT_EQ(p->put_Extent(env.get()), S_OK);
    ComPtr<IPixelBlock> got;
    view->CreatePixelBlock(Pnt(4, 4).get(), got.put());
    ASSERT_EQ(view->Read(Pnt(0, 0).get(), got.get()), S_OK) << LastErrorMessage();
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 4; ++x) {
        int sc = c.col0 + x, sr = c.row0 + y;
        VARIANT v;
        got.As<IPixelBlock3>()->GetVal(0, x, y, &v);
        if (sc < 0 || sc >= 8 || sr < 0 || sr >= 8) {
          EXPECT_EQ(v.vt, VT_EMPTY) << c.dx << " " << x << "," << y;
        } else {
          ASSERT_EQ(v.vt, VT_I4) << c.dx << " " << x << "," << y;
          EXPECT_EQ(v.lVal, sr * 8 + sc) << c.dx << " " << x << "," << y;
        }
      }
  }
}

// A one-band Float32 GeoTIFF of W x H cells, cell(x, y) each, with the
// creation options, geotransform and NoData (none when null) given.
template <class Cell>
void WriteFloatTiff(const std::string& path, int W, int H, const char* const* co, const double gt[6],
                    const double* noData, const Cell& cell) {
  GDALDataset* g = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), W, H, 1, GDT_Float32,
                                                                           const_cast<char**>(co));
  ASSERT_NE(g, nullptr);
  g->SetGeoTransform(const_cast<double*>(gt));
  if (noData) g->GetRasterBand(1)->SetNoDataValue(*noData);
  std::vector<float> cells(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cells[static_cast<size_t>(y) * W + x] = cell(x, y);
  EXPECT_EQ(g->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, W, H, cells.data(), W, H, GDT_Float32, 0, 0), CE_None);
  GDALClose(g);
}

// A view on another grid (square cells over a file of 30 x 20 m cells)
// reads each cell from the file cell under its centre, NoData cells as
// invalid, also when several threads read its blocks at once.
TEST(RasterGrid, ResampledViewsReadTheCellUnderEachCentreOnEveryThread) {
  GDALAllRegister();
  gpzu::test::ScratchFolder dir;
  const int W = 60, H = 45;
  const double x0 = 500000, y0 = 4000000, cx = 30, cy = 20, kNoData = -9;
  auto cell = [](int x, int y) -> float { return (y * W + x) % 11 == 4 ? -9.0f : static_cast<float>(y * W + x); };
  const std::string path = dir / "nonsquare.tif";
  {
    const char* co[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE", nullptr};
    const double gt[6] = {x0, cx, 0, y0, 0, -cy};
    WriteFloatTiff(path, W, H, co, gt, &kNoData, cell);
  }
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(OpenRasterDataset(path, false, ds.put()), S_OK) << LastErrorMessage();
  // The view: 25 m cells from a corner 7 m right of and 3 m below the
  // file's, so that no view centre lies on a file cell's edge.
  const LONG VW = 74, VH = 34;  // its last columns past the file's edge
  const double left = x0 + 7, top = y0 - 3, s = 25;
  ComPtr<IRaster> view = RasterOf(ds.get());
  ComPtr<IRasterProps> p = view.As<IRasterProps>();
  ComPtr<IEnvelope> env;
  ASSERT_EQ(CreateEnvelope(Box{left, top - VH * s, left + VW * s, top, false}, nullptr, env.put()), S_OK);
  ASSERT_EQ(p->put_Width(VW), S_OK);
  ASSERT_EQ(p->put_Height(VH), S_OK);
  ASSERT_EQ(p->put_Extent(env.get()), S_OK);
  const LONG B = 9;  // blocks of 9 x 9 view cells, the last ones cut
  auto check = [&](std::vector<std::string>* faults) {
    for (LONG r0 = 0; r0 < VH; r0 += B)
      for (LONG c0 = 0; c0 < VW; c0 += B) {
        const LONG bw = std::min(B, VW - c0), bh = std::min(B, VH - r0);
        ComPtr<IPixelBlock> b;
        if (view->CreatePixelBlock(Pnt(bw, bh).get(), b.put()) != S_OK ||
            view->Read(Pnt(c0, r0).get(), b.get()) != S_OK) {
          faults->push_back("read failed at " + std::to_string(c0) + "," + std::to_string(r0));
          continue;
        }
        const uint8_t* mask = PixelMask(b.get(), 0);
        const float* values = static_cast<const float*>(PixelData(b.get(), 0));
        for (LONG y = 0; y < bh; ++y)
          for (LONG x = 0; x < bw; ++x) {
            const double ex = left + (c0 + x + 0.5) * s, ey = top - (r0 + y + 0.5) * s;
            const int sx = static_cast<int>(std::floor((ex - x0) / cx)), sy = static_cast<int>(std::floor((y0 - ey) / cy));
            const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
            const bool valid = inside && cell(sx, sy) != kNoData;
            const size_t i = static_cast<size_t>(y) * bw + x;
            if (MaskGet(mask, i) != valid || (valid && values[i] != cell(sx, sy)))
              faults->push_back("view cell " + std::to_string(c0 + x) + "," + std::to_string(r0 + y));
          }
      }
  };
  std::vector<std::string> alone;
  check(&alone);
  EXPECT_TRUE(alone.empty()) << alone.size() << " wrong, first " << alone.front();
  std::vector<std::vector<std::string>> faults(6);
  {
    std::vector<std::jthread> readers;
    // Enough reads that the threads' warps overlap.
    for (auto& f : faults)
      readers.emplace_back([&check, &f] {
        for (int pass = 0; pass < 20 && f.empty(); ++pass) check(&f);
      });
  }
  for (size_t t = 0; t < faults.size(); ++t)
    EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].size() << " wrong, first " << faults[t].front();
}

// A read marks valid exactly the cells inside the raster that are neither
// its NoData nor, in a float raster, not a number: whole stored blocks and
// windows cut across them, at origins on and off the mask's bytes, wider
// and narrower than a byte of the mask.
TEST(RasterRead, MarksValidTheCellsThatAreNumbersAndNotNoData) {
  GDALAllRegister();
  gpzu::test::ScratchFolder dir;
  const int W = 40, H = 20;
  const double kNoData = -5;
  auto cell = [](int x, int y) -> float {
    const int i = y * W + x;
    if (i % 7 == 2) return std::numeric_limits<float>::quiet_NaN();
    if (i % 5 == 1) return -5.0f;
    return static_cast<float>(i) * 0.5f;
  };
  for (bool withNoData : {true, false}) {
    SCOPED_TRACE(withNoData ? "with NoData" : "without NoData");
    const std::string path = dir / (withNoData ? "nd.tif" : "plain.tif");
    {
      const char* co[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", nullptr};
      const double gt[6] = {500000, 30, 0, 4000000, 0, -30};
      WriteFloatTiff(path, W, H, co, gt, withNoData ? &kNoData : nullptr, cell);
    }
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(OpenRasterDataset(path, false, ds.put()), S_OK) << LastErrorMessage();
    ComPtr<IRaster> r = RasterOf(ds.get());
    struct Window {
      const char* name;
      LONG col, row, width, height;
    } windows[] = {{"whole blocks", 16, 0, 16, 16},    {"the whole raster", 0, 0, W, H},
                   {"off a byte", 3, 1, 29, 9},        {"narrower than a byte", 13, 5, 5, 7},
                   {"past the edges", -3, -2, W + 6, H + 4}, {"edge blocks", 32, 16, 8, 4}};
    for (const Window& w : windows) {
      SCOPED_TRACE(w.name);
      ComPtr<IPixelBlock> b;
      ASSERT_EQ(r->CreatePixelBlock(Pnt(w.width, w.height).get(), b.put()), S_OK);
      ASSERT_EQ(r->Read(Pnt(w.col, w.row).get(), b.get()), S_OK) << LastErrorMessage();
      const uint8_t* mask = PixelMask(b.get(), 0);
      const float* values = static_cast<const float*>(PixelData(b.get(), 0));
      for (LONG y = 0; y < w.height; ++y)
        for (LONG x = 0; x < w.width; ++x) {
          const int sx = w.col + x, sy = w.row + y;
          const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
          const float v = inside ? cell(sx, sy) : 0;
          const bool expected = inside && !std::isnan(v) && !(withNoData && v == kNoData);
          const size_t i = static_cast<size_t>(y) * w.width + x;
          ASSERT_EQ(MaskGet(mask, i), expected) << "cell " << sx << "," << sy;
          if (expected) {
            EXPECT_EQ(values[i], v) << "cell " << sx << "," << sy;
          }
        }
    }
  }
}

// Refresh drops every cached block of a file opened for reading, also those
// of the handles its reads went through, so a raster read once holds no
// memory afterwards.
TEST(RasterRefresh, DropsTheBlocksItsReadsCached) {
  gpzu::test::ScratchFolder dir;
  const LONG n = 512;
  {
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(CreateRasterDataset(dir / "c.tif", Grid(n, n, PT_FLOAT), ds.put()), S_OK) << LastErrorMessage();
  }
  ComPtr<IRasterDataset> ro;
  ASSERT_EQ(OpenRasterDataset(dir / "c.tif", false, ro.put()), S_OK) << LastErrorMessage();
  ComPtr<IRaster> r = RasterOf(ro.get());
  const GIntBig before = GDALGetCacheUsed64();
  for (int pass = 0; pass < 2; ++pass) {
    ComPtr<IPixelBlock> b;
    ASSERT_EQ(r->CreatePixelBlock(Pnt(n, n).get(), b.put()), S_OK);
    // A window of whole stored blocks would pass the cache: this one, a
    // cell off, touches all of them but holds none whole.
    ASSERT_EQ(r->Read(Pnt(1, 1).get(), b.get()), S_OK) << LastErrorMessage();
    EXPECT_GE(GDALGetCacheUsed64() - before, GIntBig{n} * n * 4) << "pass " << pass;
    ASSERT_EQ(r.As<IRasterEdit>()->Refresh(), S_OK);
    EXPECT_EQ(GDALGetCacheUsed64(), before) << "pass " << pass;
  }
}

// A virtual raster lists the rasters it reads among its files; deleting it
// leaves them.
TEST(RasterDataset, DeletingAVirtualRasterLeavesItsSources) {
  gpzu::test::ScratchFolder dir;
  std::filesystem::create_directories(dir.path() / "sources");
  const std::string source = (dir.path() / "sources" / "src.tif").string(), vrt = dir / "view.vrt";
  {
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(CreateRasterDataset(source, Grid(8, 8, PT_UCHAR), ds.put()), S_OK);
  }
  GDALAllRegister();
  GDALDataset* src = static_cast<GDALDataset*>(GDALOpen(source.c_str(), GA_ReadOnly));
  ASSERT_NE(src, nullptr);
  GDALDataset* view = GetGDALDriverManager()->GetDriverByName("VRT")->CreateCopy(vrt.c_str(), src, FALSE, nullptr,
                                                                                  nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  GDALClose(view);
  GDALClose(src);
  ASSERT_EQ(DeleteDatasetFiles(vrt), S_OK);
  EXPECT_FALSE(std::filesystem::exists(vrt));
  EXPECT_TRUE(std::filesystem::exists(source));
}

TEST(RasterDataset, PyramidsAndDeleteWithCompanionFiles) {
  gpzu::test::ScratchFolder dir;
  std::string path = dir / "big.tif";
  {
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(CreateRasterDataset(path, Grid(600, 520, PT_UCHAR), ds.put()), S_OK);
  }
  ComPtr<IRasterDataset> ro;
  ASSERT_EQ(OpenRasterDataset(path, false, ro.put()), S_OK);
  ComPtr<IRasterPyramid> pyr = ro.As<IRasterPyramid>();
  ASSERT_EQ(pyr->Create(), S_OK) << LastErrorMessage();
  LONG levels = 0;
  pyr->get_LevelCount(&levels);
  EXPECT_EQ(levels, 2);  // 300 and 150 cells across
  EXPECT_TRUE(std::filesystem::exists(path + ".ovr"));
  EXPECT_FALSE(ro.As<IRasterDatasetEdit>());  // read-only
  ASSERT_EQ(ro.As<IDataset>()->Delete(), S_OK);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path().string()));
}

}  // namespace

namespace {

// A block that reaches past the raster on every side writes the cells
// inside it, each valid cell its value and each invalid one the band's
// NoData, for every cell type; the file is read with GDAL itself.
TEST(RasterWrite, BlockPastTheEdgesWritesItsCellsAndNoDataWhereInvalid) {
  GDALAllRegister();
  gpzu::test::ScratchFolder dir;
  const LONG W = 7, H = 5, BW = 10, BH = 8, DX = -2, DY = -1;
  for (rstPixelType type : {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT}) {
    SCOPED_TRACE(type);
    const std::string path = dir / ("w" + std::to_string(type) + ".tif");
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(CreateRasterDataset(path, Grid(W, H, type), ds.put()), S_OK) << LastErrorMessage();
    ComPtr<IRaster> r = RasterOf(ds.get());
    ComPtr<IPixelBlock> b;
    ASSERT_EQ(r->CreatePixelBlock(Pnt(BW, BH).get(), b.put()), S_OK);
    // Values near both ends of the type's range, none the type's default
    // NoData (the band gets that one with the first invalid cell).
    auto value = [&](LONG x, LONG y) {
      const double v = (x + 3 * y) % 2 ? PixelTypeMin(type) + x + BW * y : PixelTypeMax(type) - 1 - x - BW * y;
      return type == PT_FLOAT ? (x - 4.5) * (y + 1.25) : v;
    };
    auto invalid = [](LONG x, LONG y) { return (x + y) % 4 == 0; };
    for (LONG y = 0; y < BH; ++y)
      for (LONG x = 0; x < BW; ++x) {
        VARIANT v;
        VariantInit(&v);
        if (!invalid(x, y)) {
          ASSERT_EQ(MakePixelVariant(type, value(x, y), &v), S_OK);
        }
        ASSERT_EQ(b.As<IPixelBlock3>()->SetVal(0, x, y, v), S_OK);
      }
    ASSERT_EQ(r.As<IRasterEdit>()->Write(Pnt(DX, DY).get(), b.get()), S_OK) << LastErrorMessage();
    r = nullptr;
    ds = nullptr;
    std::unique_ptr<GDALDataset> g(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(g);
    GDALRasterBand* band = g->GetRasterBand(1);
    // Signed bytes are stored as bytes: read back as their bits.
    auto stored = [&](double v) { return type == PT_CHAR && v > 127 ? v - 256 : v; };
    int has = 0;
    const double noData = stored(band->GetNoDataValue(&has));
    ASSERT_TRUE(has);
    EXPECT_EQ(noData, DefaultNoData(type));
    std::vector<double> cells(static_cast<size_t>(W * H));
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, W, H, cells.data(), W, H, GDT_Float64, 0, 0), CE_None);
    for (double& c : cells) c = stored(c);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        const LONG bx = x - DX, by = y - DY;
        const double want = invalid(bx, by) ? noData : value(bx, by);
        EXPECT_EQ(cells[static_cast<size_t>(y * W + x)], want) << x << "," << y;
      }
  }
}

}  // namespace
