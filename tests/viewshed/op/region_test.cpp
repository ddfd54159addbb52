#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "GPZUFunctions/viewshed/op/RegionTable.h"

#include "platform/host/data/raster.h"

#include <gtest/gtest.h>

using quor::ComPtr;
using namespace GPZUViewshed;

TEST(RegionTable, RowsPerObserverBit) {
  ParameterUnitsInput in;
  ObserverParameters p = ObserverParameters::Convert(in);
  ObserverGroups c;
  for (int32_t oid : {40, 10, 30, 20}) c.Add(Observer::FromFeature(quorGeometryPoint, {{{0, 0, 0}}}, oid, p));
  c.AssignObserverBits();  // 10 -> 0, 20 -> 1, 30 -> 2, 40 -> 3
  const auto rows = RegionRows({9, 0, 6}, c.observersByObjectId);
  const std::vector<std::pair<uint32_t, int32_t>> want = {{9, 10}, {9, 40}, {6, 20}, {6, 30}};
  EXPECT_EQ(rows, want);
  EXPECT_STREQ(GetRegionFieldName(), L"Region");
  EXPECT_STREQ(GetObserverFieldName(), L"Observer");
}

TEST(RegionTable, ValuesOfValidCells) {
  struct Case {
    rstPixelType type;
    std::vector<uint32_t> want;
  } cases[] = {{PT_UCHAR, {0, 5, 9}}, {PT_ULONG, {0, 5, 9}}, {PT_FLOAT, {}}};
  for (const Case& k : cases) {
    quor::data::RasterCreateOptions o;
    o.columns = 3;
    o.rows = 2;
    o.pixelType = k.type;
    o.hasNoData = true;
    o.noData = 255;
    ComPtr<IRasterDataset> ds;
    ASSERT_EQ(quor::data::CreateMemoryRasterDataset("r", o, ds.put()), S_OK);
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    ComPtr<IPnt> size;
    quor::data::CreatePnt(3, 2, size.put());
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(r->CreatePixelBlock(size.get(), block.put()), S_OK);
    block->SetVal(0, 0, 0, Variant(int32_t{9}));
    block->SetVal(0, 1, 0, Variant(int32_t{5}));
    block->SetVal(0, 2, 0, Variant(int32_t{9}));
    block->SetVal(0, 0, 1, Variant(int32_t{0}));
    block->SetVal(0, 1, 1, Variant());  // no data
    block->SetVal(0, 2, 1, Variant());
    std::unordered_set<uint32_t> values;
    CollectRegionValues(block.get(), &values);
    EXPECT_EQ(values, std::unordered_set<uint32_t>(k.want.begin(), k.want.end())) << k.type;
  }
}
