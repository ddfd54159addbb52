// GPFunctionBase::DecodeTableView: the table behind a feature or table
// value, read whole through the filter it hands out; a value that names
// no table fails with the reason.
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using quor::ComPtr;

ComPtr<IGPValue> ValueOf(const std::string& path) {
  ComPtr<IGPDataType> type;
  // EXPECT and not ASSERT, because a fatal gtest assertion can be used only in a function that
  // returns void.
  EXPECT_EQ(quor::host::CreateByClass(quor::host::CLSID_GPFeatureLayerOrTableType, &type), S_OK);
  return quor::host::MakeValue(type.get(), quor::FromUtf8Lossy(path).c_str());
}

// Layers of n points each.
void WriteLayers(const std::string& path, std::vector<std::pair<const char*, int>> layers) {
  // GDAL finds no driver until they are registered, so this precedes the lookup by path.
  GDALAllRegister();
  // Zero sizes, zero bands and GDT_Unknown ask GDAL for a vector dataset. The unique_ptr closes it
  // on return, which flushes the file before a test opens it.
  std::unique_ptr<GDALDataset> ds(
      quor::data::VectorDriverForPath(path)->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  for (auto [name, n] : layers) {
    OGRLayer* layer = ds->CreateLayer(name, nullptr, wkbPoint, nullptr);
    for (int i = 0; i < n; ++i) {
      OGRFeature f(layer->GetLayerDefn());
      // The feature takes ownership of the new point, so nothing here deletes it.
      f.SetGeometryDirectly(new OGRPoint(i, i));
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
  }
}

// Counts the rows the cursor yields. A missing table, failed search or absent cursor gives -1,
// which keeps failure apart from a table of 0 rows.
int RowsThrough(IUnknown* table, IUnknown* filter) {
  auto t = quor::host::As<ITable>(table);
  auto f = quor::host::As<IQueryFilter>(filter);
  ComPtr<ICursor> cursor;
  if (!t || FAILED(t->Search(f.get(), VARIANT_TRUE, cursor.put())) || !cursor) return -1;
  int n = 0;
  ComPtr<IRow> row;
  while (cursor->NextRow(row.put()) == S_OK && row) ++n;
  return n;
}

TEST(DecodeTableView, TheTableBehindTheValueReadWhole) {
  gpzu::test::ScratchFolder dir("table-view");
  const std::string shp = (dir.path() / "sites.shp").string(), gpkg = (dir.path() / "more.gpkg").string();
  WriteLayers(shp, {{"sites", 3}});
  WriteLayers(gpkg, {{"wells", 2}, {"springs", 5}});
  // The row counts all differ, so reading the wrong layer fails the check. A shapefile is named by
  // its own path, a GeoPackage layer by the file path plus "/" and the layer name.
  const struct {
    std::string path;
    int rows;
  } cases[] = {{shp, 3}, {gpkg + "/springs", 5}, {gpkg + "/wells", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ComPtr<IUnknown> table, filter;
    ASSERT_EQ(GPFunctionBase::DecodeTableView(ValueOf(c.path).get(), nullptr, table.put(), filter.put()), S_OK);
    ASSERT_TRUE(filter);
    EXPECT_EQ(RowsThrough(table.get(), filter.get()), c.rows);
  }
  ComPtr<IUnknown> none;
  // The filter may be left out by passing null. A failure must leave the table pointer empty and
  // name the file in the last error message.
  EXPECT_TRUE(FAILED(GPFunctionBase::DecodeTableView(ValueOf((dir.path() / "missing.shp").string()).get(), nullptr,
                                                     none.put(), nullptr)));
  EXPECT_FALSE(none);
  EXPECT_NE(quor::data::LastErrorMessage().find("missing.shp"), std::string::npos) << quor::data::LastErrorMessage();
  EXPECT_TRUE(FAILED(GPFunctionBase::DecodeTableView(ValueOf((dir.path() / "more.gpkg").string()).get(), nullptr,
                                                     none.put(), nullptr)))
      << "a GeoPackage of two layers names no one table";
}

}  // namespace
