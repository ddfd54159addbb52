#include "platform/basalt/create.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/object.h"
#include "tests/platform/host/data/test_util.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <utility>

using quor::ComPtr;
using namespace quor::data;

namespace {

// A one-band float raster with top-left (left, top), value = column index,
// or NoData in the columns before noDataBefore; with no NoData value at all
// when withNoData is false.
ComPtr<IRasterDataset> Make(const std::string& path, double left, double top, LONG cols, LONG rows, double cell,
                            LONG noDataBefore = 0, bool withNoData = true) {
  RasterCreateOptions o;
  o.columns = cols, o.rows = rows, o.cellX = o.cellY = cell;
  o.originX = left, o.originY = top - rows * cell;
  o.pixelType = PT_FLOAT;
  o.hasNoData = withNoData, o.noData = -9999;
  CreateSpatialReferenceFromEpsg(32614, o.spatialReference.put());
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(CreateRasterDataset(path, o, ds.put()), S_OK) << LastErrorMessage();
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(Pnt(cols, rows).get(), b.put());
  for (LONG y = 0; y < rows; ++y)
    for (LONG x = 0; x < cols; ++x) {
      VARIANT v;
      VariantInit(&v);
      if (x >= noDataBefore) v.vt = VT_R4, v.fltVal = static_cast<float>(x);
      b->SetVal(0, x, y, v);
    }
  EXPECT_EQ(r.As<IRasterEdit>()->Write(Pnt(0, 0).get(), b.get()), S_OK) << LastErrorMessage();
  r.As<IRasterEdit>()->Refresh();
  return ds;
}

VARIANT Unk(IUnknown* u) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN, v.punkVal = u;
  return v;
}

// A given extent snaps outward to the snap raster's offset cells; inputs
// read onto that grid take the nearest cell; the mask clears the cells
// where it has no data.
TEST(AnalysisEnvironment, ExtentSnapsToOffsetGridAndMaskClearsCells) {
  gpzu::test::ScratchFolder dir;
  auto input = Make(dir / "in.tif", 1000, 2000, 10, 10, 10);
  auto snap = Make(dir / "snap.tif", 1003, 2007, 20, 20, 10);
  auto mask = Make(dir / "mask.tif", 1000, 2000, 10, 10, 10, /*noDataBefore=*/5);  // no data west of x = 1050

  ComPtr<IRasterAnalysisEnvironment> env;
  ASSERT_EQ(BsCreateInstance(CLSID_RasterAnalysis, nullptr, 0x17, uuidof<IRasterAnalysisEnvironment>(), env.put_void()),
            S_OK);
  ComPtr<IEnvelope> e;
  CreateEnvelope(Box{1012, 1921, 1068, 1985, false}, nullptr, e.put());
  VARIANT ev = Unk(e.get()), sv = Unk(snap.get());
  ASSERT_EQ(env->SetExtent(quorRasterEnvValue, &ev, &sv), S_OK) << LastErrorMessage();
  ASSERT_EQ(env->putref_Mask(mask.get()), S_OK);

  AnalysisGrid g;
  ASSERT_EQ(ResolveAnalysisGrid(env.get(), {input.get()}, &g), S_OK) << LastErrorMessage();
  EXPECT_DOUBLE_EQ(g.cell, 10);  // the input's, as no cell size is set
  EXPECT_DOUBLE_EQ(g.extent.xmin, 1003);
  EXPECT_DOUBLE_EQ(g.extent.xmax, 1073);
  EXPECT_DOUBLE_EQ(g.extent.ymax, 1987);
  EXPECT_DOUBLE_EQ(g.extent.ymin, 1917);
  EXPECT_EQ(g.columns, 7);
  EXPECT_EQ(g.rows, 7);

  ComPtr<IRaster> r;
  ASSERT_EQ(RasterOfInput(input.get(), r.put()), S_OK);
  ASSERT_EQ(MatchRasterToGrid(r.get(), g, RSP_NearestNeighbor), S_OK) << LastErrorMessage();
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(Pnt(7, 7).get(), b.put());
  ASSERT_EQ(r->Read(Pnt(0, 0).get(), b.get()), S_OK) << LastErrorMessage();
  // Cell centres 1008, 1018, ... lie in input columns 0 to 6.
  for (LONG x = 0; x < 7; ++x) {
    VARIANT v;
    b->GetVal(0, x, 3, &v);
    ASSERT_EQ(v.vt, VT_R4) << x;
    EXPECT_EQ(v.fltVal, static_cast<float>(x)) << x;
  }
  ASSERT_EQ(ApplyAnalysisMask(env.get(), g, 0, 0, b.get()), S_OK) << LastErrorMessage();
  for (LONG y = 0; y < 7; ++y)
    for (LONG x = 0; x < 7; ++x) {
      VARIANT v;
      b->GetVal(0, x, y, &v);
      EXPECT_EQ(v.vt != VT_EMPTY, x >= 5) << x << "," << y;  // centres 1058 and 1068 are east of 1050
    }
}

// An input without a NoData value read onto a larger grid: the grid's cells
// outside it have no data, whether it is read on its own cells or through
// the warper.
TEST(AnalysisEnvironment, CellsOutsideAnInputWithoutNoDataHaveNoData) {
  gpzu::test::ScratchFolder dir;
  auto input = Make(dir / "in.tif", 500, 840, 3, 2, 20, 0, /*withNoData=*/false);  // x 500..560, y 800..840
  for (double left : {480.0, 485.0}) {  // on the input's cells; a quarter cell off them
    SCOPED_TRACE(left);
    AnalysisGrid g;
    CreateSpatialReferenceFromEpsg(32614, g.sr.put());
    g.extent = Box{left, 780, left + 100, 860, false};
    g.cell = 20, g.columns = 5, g.rows = 4;
    ComPtr<IRaster> r;
    ASSERT_EQ(RasterOfInput(input.get(), r.put()), S_OK);
    ASSERT_EQ(MatchRasterToGrid(r.get(), g, RSP_NearestNeighbor), S_OK) << LastErrorMessage();
    ComPtr<IPixelBlock> b;
    r->CreatePixelBlock(Pnt(5, 4).get(), b.put());
    ASSERT_EQ(r->Read(Pnt(0, 0).get(), b.get()), S_OK) << LastErrorMessage();
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 5; ++x) {
        VARIANT v;
        b->GetVal(0, x, y, &v);
        bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
        EXPECT_EQ(v.vt != VT_EMPTY, inside) << x << "," << y;
        if (inside && v.vt == VT_R4) {
          EXPECT_EQ(v.fltVal, static_cast<float>(x - 1)) << x << "," << y;
        }
      }
  }
}

// Without a given extent the inputs set it (intersection by default, union
// when asked), on the first input's cells; the cell size is the largest
// input cell unless one is set.
TEST(AnalysisEnvironment, ExtentAndCellFromInputs) {
  gpzu::test::ScratchFolder dir;
  auto a = Make(dir / "a.tif", 0, 100, 10, 10, 10);    // x 0..100, y 0..100
  auto b = Make(dir / "b.tif", 55, 145, 10, 10, 20);   // x 55..255, y -55..145
  ComPtr<IRasterAnalysisEnvironment> env;
  CreateAnalysisEnvironment(env.put());
  AnalysisGrid g;
  ASSERT_EQ(ResolveAnalysisGrid(env.get(), {a.get(), b.get()}, &g), S_OK) << LastErrorMessage();
  EXPECT_DOUBLE_EQ(g.cell, 20);
  // Intersection x 55..100, y 0..100 on a's grid: 40..100 (3 cells), 0..100 (5).
  EXPECT_DOUBLE_EQ(g.extent.xmin, 40);
  EXPECT_DOUBLE_EQ(g.extent.xmax, 100);
  EXPECT_EQ(g.columns, 3);
  EXPECT_EQ(g.rows, 5);

  env->SetExtent(quorRasterEnvMaxOf, nullptr, nullptr);
  VARIANT c;
  VariantInit(&c);
  c.vt = VT_R8, c.dblVal = 5;
  ASSERT_EQ(env->SetCellSize(quorRasterEnvValue, &c), S_OK);
  ASSERT_EQ(ResolveAnalysisGrid(env.get(), {a.get(), b.get()}, &g), S_OK);
  EXPECT_DOUBLE_EQ(g.extent.xmin, 0);
  EXPECT_DOUBLE_EQ(g.extent.xmax, 255);
  EXPECT_DOUBLE_EQ(g.extent.ymax, 145);
  EXPECT_EQ(g.columns, 51);
  EXPECT_EQ(g.rows, 40);

  // Inputs that do not meet give no grid, and say so.
  auto far = Make(dir / "far.tif", 5000, 5000, 4, 4, 10);
  env->SetExtent(quorRasterEnvMinOf, nullptr, nullptr);
  EXPECT_TRUE(FAILED(ResolveAnalysisGrid(env.get(), {a.get(), far.get()}, &g)));
  EXPECT_NE(LastErrorMessage().find("overlap"), std::string::npos) << LastErrorMessage();
  // Nothing at all gives no cell size.
  ComPtr<IRasterAnalysisEnvironment> empty;
  CreateAnalysisEnvironment(empty.put());
  EXPECT_TRUE(FAILED(ResolveAnalysisGrid(empty.get(), {}, &g)));
}

// Handing an environment to an operator copies it; the copy keeps the
// settings and later changes of the tool's do not reach it.
TEST(AnalysisEnvironment, OperatorsTakeACopy) {
  struct Op final : ComObject<AnalysisPrivateBase> {};
  ComPtr<IRasterAnalysisEnvironment> tool;
  CreateAnalysisEnvironment(tool.put());
  VARIANT c;
  VariantInit(&c);
  c.vt = VT_R8, c.dblVal = 30;
  tool->SetCellSize(quorRasterEnvValue, &c);
  auto op = ComPtr<Op>::Attach(NewObject<Op>());
  ComPtr<IRasterAnalysisPrivate> priv = ComPtr<IRasterAnalysisPrivate>(op.get()).As<IRasterAnalysisPrivate>();
  ASSERT_TRUE(priv);
  ASSERT_EQ(priv->putref_Environment(tool.get()), S_OK);
  c.dblVal = 99;
  tool->SetCellSize(quorRasterEnvValue, &c);
  ComPtr<IRasterAnalysisEnvironment> mine;
  priv->get_Environment(mine.put());
  LONG type;
  double size;
  mine->GetCellSize(&type, &size);
  EXPECT_EQ(type, quorRasterEnvValue);
  EXPECT_EQ(size, 30);
  EXPECT_EQ(priv->put_ThreadCount(4), S_OK);
  LONG n = 0;
  priv->get_ThreadCount(&n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(priv->Reserved11(), E_NOTIMPL);
}

}  // namespace

namespace {

// Features alone give the grid their extent, and without a cell size
// setting the shorter side in 250 cells.
TEST(AnalysisEnvironment, FeaturesAloneGiveTheirExtent) {
  gpzu::test::ScratchFolder dir;
  const std::string path = dir / "pts.gpkg";
  {
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0, GDT_Unknown,
                                                                              nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference sr;
    sr.importFromEPSG(32614);
    OGRLayer* layer = ds->CreateLayer("pts", &sr, wkbPoint, nullptr);
    for (auto [x, y] : {std::pair{100.0, 200.0}, std::pair{600.0, 450.0}}) {
      OGRFeature f(layer->GetLayerDefn());
      f.SetGeometryDirectly(new OGRPoint(x, y));
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
    GDALClose(ds);
  }
  ComPtr<IFeatureClass> fc;
  ASSERT_EQ(OpenFeatureClass(path, fc.put()), S_OK);
  ComPtr<IRasterAnalysisEnvironment> env;
  CreateAnalysisEnvironment(env.put());
  AnalysisGrid g;
  ASSERT_EQ(ResolveAnalysisGrid(env.get(), {fc.get()}, &g), S_OK) << LastErrorMessage();
  EXPECT_DOUBLE_EQ(g.cell, 1.0);  // 250 / 250
  EXPECT_DOUBLE_EQ(g.extent.xmin, 100);
  EXPECT_DOUBLE_EQ(g.extent.ymax, 450);
  EXPECT_EQ(g.columns, 500);
  EXPECT_EQ(g.rows, 250);
  VARIANT c;
  VariantInit(&c);
  c.vt = VT_R8, c.dblVal = 50;
  ASSERT_EQ(env->SetCellSize(quorRasterEnvValue, &c), S_OK);
  ASSERT_EQ(ResolveAnalysisGrid(env.get(), {fc.get()}, &g), S_OK) << LastErrorMessage();
  EXPECT_EQ(g.columns, 10);
  EXPECT_EQ(g.rows, 5);
}

}  // namespace
