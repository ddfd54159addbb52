/*
 * Runs observer collection end to end: four points are written to a GeoPackage, read back as
 * observers over a DEM and then given heights. MakeObservers builds the input, and DemValue reads
 * cells straight through GDAL, so the expected height does not rest on the code under test. The
 * points stand for four outcomes: a complete height, a null elevation, a place off the DEM and an
 * offset that does not parse. Parameters are converted first, collection uses them, and the DEM is
 * sampled last.
 */
#include "tests/support/shared_data.h"
#include "GPZUFunctions/viewshed/op/CollectObservers.h"

#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/object.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using quor::ComPtr;
using namespace GPZUViewshed;

namespace {

const std::string kDem = gpzu::test::CopyOfSharedData("jacksboro_dem.tif");

struct Point {
  double x, y;
  bool hasElevation;
  double elevation;
  const wchar_t* offset;
};

// A GeoPackage point class with a nullable elevation and a text offset.
ComPtr<IFeatureClass> MakeObservers(const fs::path& file, const std::vector<Point>& points) {
  ComPtr<IWorkspace> ws;
  EXPECT_EQ(quor::data::OpenGeoPackageWorkspace(file.string(), true, ws.put()), S_OK);
  ComPtr<ISpatialReference> sr;
  quor::data::CreateSpatialReferenceFromEpsg(4326, sr.put());
  ComPtr<IFieldsEdit> fields;
  quor::data::CreateFields(fields.put());
  ComPtr<IField> f;
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  // The order of adding sets the field indexes: OBJECTID 0, SHAPE 1, ELEV 2, OFF 3. The test
  // checks the last two.
  fields->AddField(f.get());
  quor::data::CreateShapeField("SHAPE", quorGeometryPoint, false, sr.get(), f.put());
  fields->AddField(f.get());
  quor::data::CreateField("ELEV", quorFieldTypeDouble, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("OFF", quorFieldTypeString, f.put(), 20);
  fields->AddField(f.get());
  ComPtr<IFeatureClass> fc;
  EXPECT_EQ(ws.As<IFeatureWorkspace>()->CreateFeatureClass(BString(L"obs"), fields.get(), nullptr, nullptr,
                                                            quorFTSimple, BString(L"SHAPE"), nullptr, fc.put()),
            S_OK);
  // EXPECT_EQ does not stop the function, so a failed creation returns null here and the caller's
  // ASSERT_TRUE ends the test.
  if (!fc) return fc;
  ComPtr<IFeatureCursor> ins;
  fc->Insert(VARIANT_TRUE, ins.put());
  ComPtr<IFeatureBuffer> buf;
  fc->CreateFeatureBuffer(buf.put());
  LONG elev = -1, off = -1;
  fc->FindField(BString(L"ELEV"), &elev);
  fc->FindField(BString(L"OFF"), &off);
  for (const Point& p : points) {
    ComPtr<IPoint> g;
    quor::data::CreatePoint(p.x, p.y, sr.get(), g.put());
    buf->putref_Shape(g.get());
    Variant e;
    if (p.hasElevation)
      e = Variant(p.elevation);
    else
      e.vt = VT_NULL;
    // One buffer serves every row, so both values are set on each pass; a skipped one could keep
    // the previous point's value.
    buf->put_Value(elev, e);
    buf->put_Value(off, Variant(p.offset));
    VARIANT oid;
    EXPECT_EQ(ins->InsertFeature(buf.get(), &oid), S_OK);
  }
  ins->Flush();
  return fc;
}

double DemValue(int c, int r) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(kDem.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  double v = 0;
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, c, r, 1, 1, &v, 1, 1, GDT_Float64, 0, 0), CE_None);
  return v;
}

}  // namespace

TEST(CollectObservers, FromAGeoPackageOnTheDem) {
  gpzu::test::ScratchFolder folder("gpzu-collect");
  const fs::path dir = folder.path();
  auto fc = MakeObservers(dir / "obs.gpkg", {
                                                {-84.25, 36.6, true, 300.0, L"2 Meters"},
                                                {-84.2, 36.55, false, 0.0, L"1 Feet"},
                                                {-80.0, 30.0, true, 1.0, L"1 Meters"},  // off the DEM
                                                {-84.3, 36.65, true, 10.0, L"lofty"},
                                            });
  ASSERT_TRUE(fc);
  ComPtr<IRasterDataset> dem;
  ASSERT_EQ(quor::data::OpenRasterDataset(kDem, false, dem.put()), S_OK);
  ComPtr<IRaster> raster;
  ASSERT_EQ(dem->CreateDefaultRaster(raster.put()), S_OK);

  ComPtr<IField> elev, off;
  quor::data::CreateField("ELEV", quorFieldTypeDouble, elev.put());
  quor::data::CreateField("OFF", quorFieldTypeString, off.put());
  // The slots are indexed by parameter constant and start as null; here just elevation and offset
  // are filled.
  IUnknown* values[kParameterSlots] = {};
  values[kObserverElevation] = elev.get();
  values[kObserverOffset] = off.get();
  ObserverParameters p = ConvertViewshedParameterUnits(fc.get(), raster.get(), values, 0, -1);
  EXPECT_EQ(p.FieldIndex(kObserverElevation), 2);
  EXPECT_EQ(p.FieldIndex(kObserverOffset), 3);
  EXPECT_FALSE(p.ShapeZ());
  EXPECT_TRUE(p.OuterIs3D());

  auto c = CollectObservers(fc.get(), raster.get(), p);
  // The point at (-80, 30) is off the DEM and is dropped during collection, while the null
  // elevation and the unreadable offset both stay in the list.
  ASSERT_EQ(c->observers.size(), 3u);
  std::vector<int32_t> ids;
  for (const auto& o : c->observers) ids.push_back(o->objectId);
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 2, 1}));  // newest first
  ASSERT_EQ(c->messages.size(), 2u);
  EXPECT_EQ(c->messages[0].code, 10454);
  // The message text carries the object id, here that of the point whose offset is the word lofty.
  EXPECT_EQ(c->messages[0].text, L"4");

  // Newest first puts object 1 at the back: elevation 300 plus an offset of 2 metres gives 302.
  const auto& first = c->observers.back();
  ASSERT_TRUE(first->shape.zAware);
  EXPECT_EQ(first->shape.parts[0][0].z, 302.0);
  // The null elevation waits for the DEM.
  auto second = *std::next(c->observers.begin());
  EXPECT_FALSE(second->shape.zAware);
  EXPECT_DOUBLE_EQ(second->observerOffset, 0.3048);

  ComPtr<IEnvelope> extent;
  quor::host::As<IRasterProps>(raster.get())->get_Extent(extent.put());
  WKSEnvelope e;
  extent->QueryWKSCoords(&e);
  const double cell = 0.000833333333333;
  c->ElevateFromDem(MakeDemCells(raster.get(), nullptr), 1.0, e, cell, cell);
  ASSERT_TRUE(second->shape.zAware);
  // Bilinear between cell centres.
  const double cx = (-84.2 - e.XMin) / cell - 0.5, cy = (e.YMax - 36.55) / cell - 0.5;
  // The half cell taken off makes whole numbers fall on cell centres, so floor picks the centre to
  // the left and above, and the remainders are the weights of the next column and row.
  const int col = static_cast<int>(std::floor(cx)), row = static_cast<int>(std::floor(cy));
  const double fx = cx - col, fy = cy - row;
  const double want = (1 - fy) * ((1 - fx) * DemValue(col, row) + fx * DemValue(col + 1, row)) +
                      fy * ((1 - fx) * DemValue(col, row + 1) + fx * DemValue(col + 1, row + 1));
  // With a factor of 1.0 the DEM height goes in unscaled, and the offset of 1 foot is added in
  // metres.
  EXPECT_NEAR(second->shape.parts[0][0].z, want + 0.3048, 1e-6);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
