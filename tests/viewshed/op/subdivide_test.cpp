// Grouping and operator creation on the geographic and the projected DEM,
// then a run over the narrowed extent.
#include "GPZUFunctions/viewshed/op/SubdivideObservers.h"

#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <cmath>

using quor::ComPtr;
using namespace GPZUViewshed;

namespace {

// The position is in the file's own map units, since nothing here reprojects it: degrees for
// jacksboro_dem.tif (-84.25, 36.6), metres for the UTM file (745000, 4052000).
struct Case {
  const char* file;
  double x, y;
};

}  // namespace

class SubdivideObserversTest : public ::testing::TestWithParam<Case> {};

TEST_P(SubdivideObserversTest, NarrowsTheExtentAndRuns) {
  const Case& c = GetParam();
  ComPtr<IRasterDataset> dem;
  ASSERT_EQ(quor::data::OpenRasterDataset(gpzu::test::CopyOfSharedData(c.file), false, dem.put()), S_OK);
  ComPtr<IRaster> raster;
  dem->CreateDefaultRaster(raster.put());
  auto props = quor::host::As<IRasterProps>(raster.get());

  ParameterUnitsInput pin;
  pin.values[kObserverOffset] = ParameterValue::Number(2.0);
  pin.values[kOuterRadius] = ParameterValue::Length(3, 10);  // 3 km
  ObserverParameters p = ObserverParameters::Convert(pin);
  ObserverGroups observers;
  observers.Add(Observer::FromFeature(quorGeometryPoint, {{{c.x, c.y, 0}}}, 1, p));
  // A shift of 1e7 map units leaves both DEMs, whether the units are degrees or metres, so one
  // observer must remain after grouping.
  observers.Add(Observer::FromFeature(quorGeometryPoint, {{{c.x + 1e7, c.y, 0}}}, 2, p));  // off the DEM: dropped

  auto messages = quor::host::MakeMessages();
  SubdivideInputs in;
  in.threadCount = 2;
  in.messages = messages.get();
  in.analysisDataset = dem.get();
  in.analysisRaster = raster.get();
  in.observers = &observers;
  in.refraction = 0.13;
  // The call changes what it is given: it drops observers, fills the groups and narrows the
  // raster. `props` was taken from the same raster beforehand, so the reads below see the narrowed
  // extent.
  auto op = SubdivideObservers(in);
  ASSERT_TRUE(op);
  ASSERT_FALSE(op->IsCancelled());
  ASSERT_EQ(observers.observers.size(), 1u);
  ASSERT_EQ(observers.groups.size(), 1u);
  EXPECT_NE(dynamic_cast<GeodesicViewshedOp<uint16_t>*>(op.get()), nullptr);
  EXPECT_EQ(op->GetEarthModel()->refraction, 0.13);
  // A cell size left in degrees would fall far below 70, so one pair of bounds in metres serves
  // both DEMs.
  EXPECT_GT(op->GetCellSize(), 70.0);
  EXPECT_LT(op->GetCellSize(), 95.0);
  // The raster now covers the group: about 6 km across, not the whole DEM.
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  // A radius of 3 km gives 6000 m across: about 86 cells at 70 m and 63 at 95 m, both within 60 to
  // 100.
  EXPECT_GT(w, 60);
  EXPECT_LT(w, 100);
  EXPECT_GT(h, 60);
  EXPECT_LT(h, 100);

  ComPtr<IEnvelope> extent;
  props->get_Extent(extent.put());
  WKSEnvelope e;
  extent->QueryWKSCoords(&e);
  ComPtr<IPnt> cell;
  props->get_MeanCellSize(cell.put());
  double cx = 0, cy = 0;
  cell->QueryCoords(&cx, &cy);
  ComPtr<ISpatialReference> sr;
  props->get_SpatialReference(sr.put());
  // The output copies origin, size and cells from the narrowed raster, so it must be set up after
  // SubdivideObservers.
  quor::data::RasterCreateOptions o;
  o.originX = e.XMin;
  o.originY = e.YMin;
  o.columns = w;
  o.rows = h;
  o.cellX = cx;
  o.cellY = cy;
  o.pixelType = PT_UCHAR;
  o.spatialReference = sr;
  o.hasNoData = true;
  o.noData = 255;
  ComPtr<IRasterDataset> outDs;
  ASSERT_EQ(quor::data::CreateMemoryRasterDataset("vs", o, outDs.put()), S_OK);
  ComPtr<IRaster> out;
  outDs->CreateDefaultRaster(out.put());
  // The output rasters have to be attached before Run, and the result reaches the dataset through
  // WriteFirstOutput.
  op->SetRasters(outDs.get(), out.get(), nullptr, nullptr);
  op->Run();
  ASSERT_FALSE(op->IsCancelled());
  ASSERT_EQ(op->WriteFirstOutput(), S_OK);

  ComPtr<IRaster> back;
  outDs->CreateDefaultRaster(back.put());
  ComPtr<IPnt> one, at;
  quor::data::CreatePnt(1, 1, one.put());
  // Columns count from the left edge and rows down from the top, hence YMax although the raster
  // was created from YMin. With 90 m cells a point 3000 m from the left edge gives floor(33.3),
  // column 33.
  const double col = std::floor((c.x - e.XMin) / cx), row = std::floor((e.YMax - c.y) / cy);
  quor::data::CreatePnt(col, row, at.put());
  ComPtr<IPixelBlock> block;
  back->CreatePixelBlock(one.get(), block.put());
  back->Read(at.get(), block.get());
  Variant v;
  block->GetVal(0, 0, 0, &v);
  ASSERT_FALSE(v.IsEmpty());
  // One observer is left and it sees its own cell, so the count there is exactly 1.
  EXPECT_EQ(v.AsDouble(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Dems, SubdivideObserversTest,
                         ::testing::Values(Case{"jacksboro_dem.tif", -84.25, 36.6},
                                           Case{"jacksboro_dem_utm16n.tif", 745000.0, 4052000.0}));
