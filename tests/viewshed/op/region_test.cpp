/*
 * Checks how region values, whose set bits name observers, become rows of region and object id.
 * One test expands values directly, one collects the distinct values of a pixel block, and the
 * last goes from a memory raster to a .dbf file and reads it back through OGR. Bits are assigned
 * after the last observer is added, so that object ids are ranked over the whole set.
 */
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
  // The ids go in unsorted so that ranking by object id can be told from ranking by insertion,
  // which would give bit 0 to 40.
  for (int32_t oid : {40, 10, 30, 20}) c.Add(Observer::FromFeature(quorGeometryPoint, {{{0, 0, 0}}}, oid, p));
  c.AssignObserverBits();  // 10 -> 0, 20 -> 1, 30 -> 2, 40 -> 3
  // 9 is binary 1001, bits 0 and 3, hence ids 10 and 40; 6 is 0110, hence 20 and 30. 0 has no set
  // bit and gives no row. The vector comparison also fixes the order: input order of the values,
  // then rising bits.
  const auto rows = RegionRows({9, 0, 6}, c.observersByObjectId);
  const std::vector<std::pair<uint32_t, int32_t>> want = {{9, 10}, {9, 40}, {6, 20}, {6, 30}};
  EXPECT_EQ(rows, want);
  EXPECT_STREQ(GetRegionFieldName(), L"Region");
  EXPECT_STREQ(GetObserverFieldName(), L"Observer");
}

TEST(RegionTable, ValuesOfValidCells) {
  struct Case {
    rstPixelType type;
    // An empty set for PT_FLOAT: the same cells yield nothing when the block is not of an integer
    // type.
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
    // With NoData at 255, a 0 is an ordinary value and has to be collected, unlike the two empty
    // cells after it.
    block->SetVal(0, 0, 1, Variant(int32_t{0}));
    block->SetVal(0, 1, 1, Variant());  // no data
    block->SetVal(0, 2, 1, Variant());
    std::unordered_set<uint32_t> values;
    CollectRegionValues(block.get(), &values);
    EXPECT_EQ(values, std::unordered_set<uint32_t>(k.want.begin(), k.want.end())) << k.type;
  }
}

#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"
#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <ogr_api.h>

#include <cstdlib>
#include <filesystem>
#include <set>

TEST(RegionTable, TableRowsHoldEveryBitOfTheRegions) {
  // Observers with the top bits too: a region of bits 0, 30 and 31 does not
  // fit a 9-digit field, nor a signed one as a number.
  ParameterUnitsInput in;
  ObserverParameters p = ObserverParameters::Convert(in);
  ObserverGroups c;
  for (int32_t oid = 0; oid < 32; ++oid) c.Add(Observer::FromFeature(quorGeometryPoint, {{{0, 0, 0}}}, oid + 100, p));
  c.AssignObserverBits();  // object id 100 + i -> bit i
  // 0xC0000001 is 3221225473, above the signed limit of 2147483647. Its bits 0, 30 and 31 lead to
  // ids 100, 130 and 131.
  const uint32_t cells[4] = {0xC0000001u, 0x00000006u, 0xC0000001u, 0u};
  quor::data::RasterCreateOptions o;
  o.columns = 2;
  o.rows = 2;
  o.pixelType = PT_ULONG;
  o.hasNoData = true;
  o.noData = 0;
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(quor::data::CreateMemoryRasterDataset("bits", o, ds.put()), S_OK);
  {
    ComPtr<IRaster> r;
    ds->CreateDefaultRaster(r.put());
    ComPtr<IPnt> size, at;
    quor::data::CreatePnt(2, 2, size.put());
    quor::data::CreatePnt(0, 0, at.put());
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(r->CreatePixelBlock(size.get(), block.put()), S_OK);
    for (int i = 0; i < 4; ++i) {
      VARIANT v;
      VariantInit(&v);
      // Typed as unsigned by hand, because the int32_t form used in the test above would turn
      // 0xC0000001 into -1073741823.
      v.vt = VT_UI4;
      v.ulVal = cells[i];
      block->SetVal(0, i % 2, i / 2, cells[i] ? v : Variant());
    }
    // SetVal changes only the block; the cells reach the dataset that WriteRegionTable reads
    // through this write.
    ASSERT_EQ(quor::host::As<IRasterEdit>(r.get())->Write(at.get(), block.get()), S_OK);
  }
  gpzu::test::ScratchFolder folder("gpzu-region");
  const std::string path = folder / "rel.dbf";
  ComPtr<IFields> fields;
  ComPtr<IName> name;
  ASSERT_EQ(MakeRegionTableFields(fields.put()), S_OK);
  ASSERT_EQ(quor::data::CreateDatasetName(path, quorDTTable, name.put()), S_OK);
  ComPtr<ITable> table;
  ASSERT_EQ(WriteRegionTable(ds.get(), fields.get(), name.get(), nullptr, c.observersByObjectId, &table), S_OK);
  // Gives up the test's hold on the table before GDAL opens the same file.
  table = nullptr;

  // The 32 bits of each region, as written.
  std::set<std::pair<uint32_t, int>> rows, want = {{0xC0000001u, 100}, {0xC0000001u, 130}, {0xC0000001u, 131},
                                                    {6u, 101},         {6u, 102}};
  GDALAllRegister();
  GDALDatasetH f = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  OGRLayerH layer = GDALDatasetGetLayer(f, 0);
  while (OGRFeatureH row = OGR_L_GetNextFeature(layer)) {
    // The region is read as 64 bits because OGR's 32-bit getter cannot return 3221225473.
    rows.emplace(static_cast<uint32_t>(OGR_F_GetFieldAsInteger64(row, 0)), OGR_F_GetFieldAsInteger(row, 1));
    // OGR hands each feature to the caller, who must destroy it before the dataset is closed.
    OGR_F_Destroy(row);
  }
  GDALClose(f);
  EXPECT_EQ(rows, want);
}
