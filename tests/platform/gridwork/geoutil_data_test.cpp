/*
 * Runs the GEOUTIL helpers on real rasters, Shapefiles, tables and settings objects. MakeRaster
 * and MakePoints write small datasets with predictable values into a scratch folder or a memory
 * dataset; the tests then reach them through bands, rasters, descriptors and name objects, and
 * check that paths, counts and values still agree. Failures are checked twice, by the HRESULT and
 * by the text LastErrorMessage gives, which has to be read before another call can replace it.
 * Strings returned through out-parameters pass through Take, which frees them.
 */
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "tests/support/scratch_folder.h"
#include "platform/host/gp/host.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using quor::ComPtr;
using namespace quor::data;
namespace fs = std::filesystem;

namespace {

// Lends a BSTR to a call. A temporary such as B("Height") lives until the end of the full
// expression, so the string outlasts the call and is freed right after it.
struct B {
  BSTR b;
  explicit B(const std::string& s) : b(SysAllocString(quor::FromUtf8Lossy(s).c_str())) {}
  ~B() { SysFreeString(b); }
  operator BSTR() const { return b; }
};

// Takes ownership of the string: copies it to UTF-8 and frees it, so the caller's variable must be
// filled again before its next use. A null string gives empty text.
std::string Take(BSTR b) {
  std::string s = quor::ToUtf8Lossy(b ? b : L"");
  SysFreeString(b);
  return s;
}

// The result is often used as Pnt(x, y).get(); the temporary keeps the point alive until the call
// it is passed to returns.
ComPtr<IPnt> Pnt(double x, double y) {
  ComPtr<IPnt> p;
  CreatePnt(x, y, p.put());
  return p;
}

// A 16-bit raster of cols x rows 30 m cells in UTM 14N; cell i holds i + 1,
// except every seventh, which is NoData.
ComPtr<IRasterDataset> MakeRaster(const std::string& path, LONG cols, LONG rows, LONG bands = 1) {
  RasterCreateOptions o;
  o.columns = cols, o.rows = rows, o.bands = bands, o.pixelType = PT_SHORT;
  // Cells are square and 30 units wide, so a raster of 12 x 8 cells spans 360 m by 240 m.
  o.originX = 500000, o.originY = 4000000, o.cellX = o.cellY = 30;
  o.hasNoData = true, o.noData = -32768;
  CreateSpatialReferenceFromEpsg(32614, o.spatialReference.put());
  ComPtr<IRasterDataset> ds;
  // An empty path makes a memory dataset called "mem", a name BadInputsSayWhy looks for in its
  // messages.
  HRESULT hr = path.empty() ? CreateMemoryRasterDataset("mem", o, ds.put()) : CreateRasterDataset(path, o, ds.put());
  // The ASSERT macros need a function returning void, so this records the failure and the null
  // pointer goes back to the caller.
  EXPECT_EQ(hr, S_OK) << LastErrorMessage();
  if (!ds) return ds;
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IPixelBlock> b;
  // The block is as large as the raster, so the single Write at (0, 0) covers all cells.
  r->CreatePixelBlock(Pnt(cols, rows).get(), b.put());
  ComPtr<IPixelBlock3> b3 = b.As<IPixelBlock3>();
  for (LONG p = 0; p < bands; ++p)
    for (LONG i = 0; i < cols * rows; ++i) {
      VARIANT v;
      VariantInit(&v);
      // For the seventh cell the variant stays VT_EMPTY, which is how SetVal is told NoData. With
      // i = 6 the value 7 is left out; i = 13 leaves out 14.
      if (i % 7 != 6) v.vt = VT_I2, v.iVal = static_cast<int16_t>(i + 1);
      // Cells are numbered along the rows: with 12 columns, i = 30 is column 6 of row 2. All bands
      // get the same values.
      b3->SetVal(p, i % cols, i / cols, v);
    }
  EXPECT_EQ(r.As<IRasterEdit>()->Write(Pnt(0, 0).get(), b.get()), S_OK) << LastErrorMessage();
  r.As<IRasterEdit>()->Refresh();
  return ds;
}

// A Shapefile of n points with a "Height" of 10 i.
ComPtr<IFeatureClass> MakePoints(IWorkspace* ws, const std::string& name, int n) {
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  ComPtr<IFieldsEdit> fields;
  CreateFields(fields.put());
  ComPtr<IField> f;
  // The same pointer serves for the three fields in turn, so each is added to the list before the
  // next is created.
  CreateField("FID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  CreateShapeField("Shape", quorGeometryPoint, false, sr.get(), f.put());
  fields->AddField(f.get());
  CreateField("Height", quorFieldTypeDouble, f.put());
  fields->AddField(f.get());
  ComPtr<IFeatureClass> fc;
  // The shape field is named here again and has to match the "Shape" field added above.
  EXPECT_EQ(ComPtr<IWorkspace>(ws).As<IFeatureWorkspace>()->CreateFeatureClass(B(name), fields.get(), nullptr, nullptr,
                                                                                 quorFTSimple, B("Shape"), nullptr, fc.put()),
            S_OK)
      << LastErrorMessage();
  if (!fc) return fc;
  ComPtr<IFeatureCursor> ins;
  fc->Insert(VARIANT_TRUE, ins.put());
  ComPtr<IFeatureBuffer> buf;
  // One buffer serves all rows. Shape and height are both set in each pass, so nothing carries
  // over from the row before.
  fc->CreateFeatureBuffer(buf.put());
  LONG h = -1;
  // Looks the column up by name, so the code does not depend on where the new class puts it.
  fc->FindField(B("Height"), &h);
  ComPtr<IPoint> p;
  CreatePoint(0, 0, sr.get(), p.put());
  for (int i = 0; i < n; ++i) {
    // Points run north-east from the origin: i = 2 lies at 500200, 4000100 and has height 20.
    p->PutCoords(500000 + 100.0 * i, 4000000 + 50.0 * i);
    buf->putref_Shape(p.get());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8, v.dblVal = 10.0 * i;
    buf->put_Value(h, v);
    EXPECT_EQ(ins->InsertFeature(buf.get(), nullptr), S_OK) << LastErrorMessage();
  }
  // Inserts may be buffered, so they are flushed before a caller reads the class.
  ins->Flush();
  return fc;
}

// Reads the "Height" column in cursor order. If the search gives no cursor the list is empty.
std::vector<double> Heights(IFeatureClass* fc) {
  std::vector<double> out;
  LONG h = -1;
  fc->FindField(B("Height"), &h);
  ComPtr<IFeatureCursor> c;
  fc->Search(nullptr, VARIANT_TRUE, c.put());
  ComPtr<IFeature> f;
  while (c && c->NextFeature(f.put()) == S_OK) {
    VARIANT v;
    f->get_Value(h, &v);
    // A value that is not a double becomes -1, which cannot pass for a height from MakePoints, as
    // those start at 0.
    out.push_back(v.vt == VT_R8 ? v.dblVal : -1);
    VariantClear(&v);
  }
  return out;
}

// A raster dataset, its band and its raster all lead to the file: paths,
// names, name objects that reopen it, format, bands and band views.
TEST(RasterData, PathsNamesAndParts) {
  // Declared first and so destroyed last, after the objects that hold files in it have been
  // released.
  gpzu::test::ScratchFolder dir;
  std::string path = dir / "dem.tif";
  // Three bands, so that a count of 3 or 1 tells the whole dataset from a single band.
  ComPtr<IRasterDataset> ds = MakeRaster(path, 12, 8, 3);
  ASSERT_TRUE(ds);
  ComPtr<IRaster> raster;
  ds->CreateDefaultRaster(raster.put());
  ComPtr<IRasterBand> band;
  ASSERT_EQ(GEOUTIL_GetNthBandFromGDS(ds.get(), 1, band.put(), false), S_OK);
  // The casts give the three different interfaces one common type for the list. The same
  // expectations then hold whichever object the caller starts from.
  for (IUnknown* u : {static_cast<IUnknown*>(ds.get()), static_cast<IUnknown*>(band.get()), static_cast<IUnknown*>(raster.get())}) {
    EXPECT_EQ(GEOUTIL_IsRasterData(u), 1);
    EXPECT_EQ(GEOUTIL_IsFeatureDataset(u), 0);
    EXPECT_EQ(GEOUTIL_IsEmptyRaster(u), 0);
    BSTR p = nullptr;
    ASSERT_EQ(GEOUTIL_GetDatasetFullPath(u, &p), S_OK) << LastErrorMessage();
    EXPECT_EQ(Take(p), path);
    ASSERT_EQ(GEOUTIL_GetDatasetFullPathShort(u, &p), S_OK);
    EXPECT_EQ(Take(p), path);
    // The last argument chooses between the bare file name and the full path.
    ASSERT_EQ(GEOUTIL_GetDataName(u, &p, false), S_OK);
    EXPECT_EQ(Take(p), "dem.tif");
    ASSERT_EQ(GEOUTIL_GetDataName(u, &p, true), S_OK);
    EXPECT_EQ(Take(p), path);
    ASSERT_EQ(GEOUTIL_GetRasterDataFormat(u, &p), S_OK);
    EXPECT_EQ(Take(p), "GTiff");
    ComPtr<IRasterDataset> whole;
    // From the band, too, this leads back to the whole dataset, which is why the count is 3 and
    // not 1.
    ASSERT_EQ(GEOUTIL_GetIRasterDatasetFromRaster(u, whole.put(), 1), S_OK);
    LONG n = 0;
    whole.As<IRasterDataset2>()->get_BandCount(&n);
    EXPECT_EQ(n, 3);
  }

  // The name object names the file and opens it again.
  ComPtr<IName> name;
  // Starts from the band, although the name that comes back is that of the file.
  ASSERT_EQ(GEOUTIL_GetDataNameObject(band.get(), name.put()), S_OK) << LastErrorMessage();
  BSTR p = nullptr;
  ASSERT_EQ(GEOUTIL_GetDatasetNameFullPath(name.get(), &p), S_OK);
  EXPECT_EQ(Take(p), path);
  ComPtr<IUnknown> opened;
  ASSERT_EQ(name->Open(opened.put()), S_OK) << LastErrorMessage();
  // The path is asked of the newly opened object, so it shows that the name led back to the same
  // file.
  ASSERT_EQ(GEOUTIL_GetDatasetFullPath(opened.get(), &p), S_OK);
  EXPECT_EQ(Take(p), path);

  ComPtr<IRasterBandCollection> bands;
  ASSERT_EQ(GEOUTIL_GetRasterBandCollection(raster.get(), bands.put(), 0), S_OK);
  LONG count = 0;
  bands->get_Count(&count);
  EXPECT_EQ(count, 3);
  // A raster gives the collection of all its bands, a single band a collection of one.
  ASSERT_EQ(GEOUTIL_GetRasterBandCollection(band.get(), bands.put(), 0), S_OK);
  bands->get_Count(&count);
  EXPECT_EQ(count, 1);
  ComPtr<IRaster> one;
  ASSERT_EQ(GEOUTIL_GetNthBandAsRaster(ds.get(), 2, one.put(), false), S_OK);
  one.As<IRasterProps>()->get_BandCount(&count);
  EXPECT_EQ(count, 1);
  ComPtr<IGeoDataset> gds;
  ASSERT_EQ(GEOUTIL_GetNthBandAsGDS(ds.get(), 0, gds.put(), false), S_OK);
  EXPECT_TRUE(GEOUTIL_IsRasterData(gds.get()));
  // Band indexes count from 0 here, so 3 is one past the end. The message counts from 1 and
  // therefore speaks of band 4.
  EXPECT_TRUE(FAILED(GEOUTIL_GetNthBandAsGDS(ds.get(), 3, gds.put(), false)));
  EXPECT_NE(LastErrorMessage().find("No band 4"), std::string::npos) << LastErrorMessage();

  ComPtr<IRaster> r;
  ASSERT_EQ(GEOUTIL_GetRaster(ds.get(), r.put(), 1), S_OK);
  double cell = 0;
  // Without a reference the size comes in the raster's own units, here metres.
  ASSERT_EQ(GEOUTIL_GetRasterDataCellSize(ds.get(), &cell, nullptr), S_OK);
  EXPECT_DOUBLE_EQ(cell, 30);
  // In degrees: the cell that covers the same area (30 m is about 0.00027
  // degrees of latitude near 36 N; a degree of longitude there is shorter).
  ComPtr<ISpatialReference> geo;
  CreateSpatialReferenceFromEpsg(4326, geo.put());
  ASSERT_EQ(GEOUTIL_GetRasterDataCellSize(ds.get(), &cell, geo.get()), S_OK);
  // The limits work out at about 0.000243 and 0.000372 degrees; the cell of equal area is near
  // 0.0003. The range is loose because the degree lengths are round figures.
  EXPECT_GT(cell, 30.0 / 111000 * 0.9);
  EXPECT_LT(cell, 30.0 / (111000 * 0.8) * 1.1);

  ComPtr<ITable> table;
  ComPtr<IWorkspace> ws;
  // The raster has no table, which gives S_FALSE rather than an error, and the workspace is still
  // filled in.
  EXPECT_EQ(GEOUTIL_GetRasterTableAndWorkspace(ds.get(), table.put(), ws.put()), S_FALSE);
  EXPECT_FALSE(table);
  ASSERT_TRUE(ws);
  EXPECT_EQ(WorkspacePathOf(ws.get()), dir.path().string());
}

// Band 1's statistics skip NoData; the integer and NoData flags are -1.
TEST(RasterData, GdsInfo) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IRasterDataset> ds = MakeRaster(dir / "s.tif", 5, 2);  // 1..10, cell 7 NoData
  double lo = 0, hi = 0;
  // Both flags start at 0, so a -1 below must have been written by the call.
  VARIANT_BOOL integer = 0, hasNoData = 0;
  ASSERT_EQ(GEOUTIL_GetRasterGDSInfo(ds.get(), 1, &lo, &hi, &integer, &hasNoData, nullptr, nullptr), S_OK)
      << LastErrorMessage();
  // Had the NoData cell been counted, the minimum would be -32768.
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 10);
  EXPECT_EQ(integer, VARIANT_TRUE);
  EXPECT_EQ(hasNoData, VARIANT_TRUE);
}

// Pyramids are GDAL overviews in the file: levels halve down to one block.
TEST(RasterData, BuildPyramidMakesOverviews) {
  gpzu::test::ScratchFolder dir;
  std::string path = dir / "big.tif";
  {
    // The inner scope releases the dataset and its pyramid before GDAL opens the file on its own.
    ComPtr<IRasterDataset> ds = MakeRaster(path, 1000, 600);
    ComPtr<IRasterAnalysisEnvironment> env;
    CreateAnalysisEnvironment(env.put());
    ASSERT_EQ(GEOUTIL_BuildPyramid(ds.get(), env.get()), S_OK) << LastErrorMessage();
    LONG levels = 0;
    ds.As<IRasterPyramid>()->get_LevelCount(&levels);
    // 1000 x 600 halves to 500 x 300 and then to 250 x 150, where it stops.
    EXPECT_EQ(levels, 2);
  }
  // GDAL can open a file once its drivers are registered, and repeating the registration does no
  // harm. Reading through GDAL shows that the levels are in the file and not just in the object
  // that built them.
  GDALAllRegister();
  GDALDataset* g = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  ASSERT_TRUE(g);
  GDALRasterBand* b = g->GetRasterBand(1);
  ASSERT_EQ(b->GetOverviewCount(), 2);
  EXPECT_EQ(b->GetOverview(0)->GetXSize(), 500);
  EXPECT_EQ(b->GetOverview(0)->GetYSize(), 300);
  EXPECT_EQ(b->GetOverview(1)->GetXSize(), 250);
  GDALClose(g);
  EXPECT_TRUE(FAILED(GEOUTIL_BuildPyramid(nullptr, nullptr)));
}

// Missing and wrong inputs fail with a message that says what was wrong;
// a memory raster has no path or name to reopen it by.
TEST(RasterData, BadInputsSayWhy) {
  BSTR p = nullptr;
  EXPECT_EQ(GEOUTIL_GetDatasetFullPath(nullptr, &p), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("No dataset"), std::string::npos) << LastErrorMessage();
  ComPtr<IEnvelope> e;
  // An envelope is a live COM object but no dataset, so it tests a wrong type apart from a missing
  // object, and the two give different messages.
  CreateEnvelope(Box{0, 0, 1, 1, false}, nullptr, e.put());
  EXPECT_EQ(GEOUTIL_GetDataName(e.get(), &p, false), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("not a dataset"), std::string::npos) << LastErrorMessage();
  // Having no raster at all counts as empty, for null and for an object of another kind.
  EXPECT_EQ(GEOUTIL_IsEmptyRaster(nullptr), 1);
  EXPECT_EQ(GEOUTIL_IsEmptyRaster(e.get()), 1);
  EXPECT_EQ(GEOUTIL_IsRasterData(e.get()), 0);

  ComPtr<IRasterDataset> mem = MakeRaster("", 4, 4);
  EXPECT_TRUE(FAILED(GEOUTIL_GetDatasetFullPath(mem.get(), &p)));
  EXPECT_NE(LastErrorMessage().find("'mem' has no file"), std::string::npos) << LastErrorMessage();
  ComPtr<IName> name;
  EXPECT_TRUE(FAILED(GEOUTIL_GetDataNameObject(mem.get(), name.put())));
  EXPECT_NE(LastErrorMessage().find("mem"), std::string::npos) << LastErrorMessage();

  // A name of a file that has gone fails to open, naming it.
  ComPtr<IName> gone;
  // Making a name does not need the file to exist; the failure comes when the name is opened.
  ASSERT_EQ(CreateDatasetName("/nonexistent/dir/x.tif", quorDTRasterDataset, gone.put()), S_OK);
  ComPtr<IUnknown> o;
  EXPECT_TRUE(FAILED(gone->Open(o.put())));
  EXPECT_NE(LastErrorMessage().find("/nonexistent/dir/x.tif"), std::string::npos) << LastErrorMessage();
}

// Feature classes: kind tests, descriptors (made, handed back, searched),
// name objects, and copies of the class and of a table into other workspaces.
TEST(FeatureData, DescriptorsNamesAndCopies) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IWorkspace> ws;
  ASSERT_EQ(OpenFolderWorkspace(dir.path().string(), ws.put()), S_OK);
  // Three points with the heights 0, 10 and 20, which the checks on copies and reopened classes
  // look for.
  ComPtr<IFeatureClass> fc = MakePoints(ws.get(), "obs", 3);
  ASSERT_TRUE(fc);
  EXPECT_EQ(GEOUTIL_IsFeatureDataset(fc.get()), 1);
  EXPECT_EQ(GEOUTIL_IsFeatureClassData(fc.get()), 1);
  EXPECT_EQ(GEOUTIL_IsRasterData(fc.get()), 0);
  EXPECT_EQ(GEOUTIL_IsCoverage(fc.get()), 0);

  ComPtr<IFeatureClassDescriptor> d;
  ASSERT_EQ(GEOUTIL_MakeFeatureDescriptor(fc.get(), nullptr, nullptr, 1, d.put()), S_OK) << LastErrorMessage();
  VARIANT_BOOL ready = 0;
  d.As<IDescriptorState>()->get_Ready(&ready);
  EXPECT_EQ(ready, VARIANT_TRUE);
  ComPtr<IQueryFilter> q;
  ASSERT_EQ(d->get_QueryFilter(q.put()), S_OK);
  // No filter was passed in, yet the descriptor still hands one out.
  EXPECT_TRUE(q);
  BSTR f = nullptr;
  d->get_FieldName(&f);
  // No field was chosen. Take turns null into empty text as well, so either form passes.
  EXPECT_EQ(Take(f), "");
  EXPECT_EQ(GEOUTIL_IsFeatureDataset(d.get()), 1);
  ComPtr<IFeatureClassDescriptor> again;
  ASSERT_EQ(GEOUTIL_MakeFeatureDescriptor(d.get(), nullptr, nullptr, 0, again.put()), S_OK);
  // Given a descriptor, the function returns that same object and does not wrap it in a new one.
  EXPECT_EQ(again.get(), d.get());
  ComPtr<IFeatureClass> back;
  ASSERT_EQ(GEOUTIL_GetFeatureClass(d.get(), back.put(), 0), S_OK);
  // Compares COM identity: the descriptor has to return the very class it was made from, not an
  // equal one.
  EXPECT_TRUE(GEOUTIL_IsSameUnknown(back.get(), fc.get()));
  // Shapes through the descriptor come in the reference handed to it.
  ComPtr<ISpatialReference> geo;
  CreateSpatialReferenceFromEpsg(4326, geo.put());
  ASSERT_EQ(d->putref_OutputSpatialReference(geo.get()), S_OK);
  ComPtr<IFeatureCursor> c;
  ASSERT_EQ(d->Search(VARIANT_FALSE, c.put()), S_OK);
  int n = 0;
  ComPtr<IFeature> feat;
  while (c->NextFeature(feat.put()) == S_OK) {
    ComPtr<IGeometry> g;
    feat->get_Shape(g.put());
    double lon = 0, lat = 0;
    g.As<IPoint>()->get_X(&lon);
    g.As<IPoint>()->get_Y(&lat);
    // Easting 500000 lies on the central meridian of zone 14, 99 W, and northing 4000000 near 36.1
    // N. The points are at most 200 m further east, well inside the tolerance, while coordinates
    // left in metres would miss it by far.
    EXPECT_NEAR(lon, -99, 0.1);
    EXPECT_NEAR(lat, 36.1, 0.1);
    ++n;
  }
  // Guards against a search that returns no rows, in which case the checks in the loop would never
  // run.
  EXPECT_EQ(n, 3);

  // Not a feature class: no class (S_FALSE) and no descriptor.
  ComPtr<IRasterDataset> ras = MakeRaster(dir / "r.tif", 2, 2);
  // The pointer still held the class from before, so the next line also shows that the call leaves
  // it null.
  EXPECT_EQ(GEOUTIL_GetFeatureClass(ras.get(), back.put(), 0), S_FALSE);
  EXPECT_FALSE(back);
  EXPECT_EQ(GEOUTIL_MakeFeatureDescriptor(ras.get(), nullptr, nullptr, 1, again.put()), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("'r.tif'"), std::string::npos) << LastErrorMessage();

  // The class's name object opens the class again.
  ComPtr<IName> name;
  ASSERT_EQ(GEOUTIL_GetDataNameObject(d.get(), name.put()), S_OK) << LastErrorMessage();
  BSTR p = nullptr;
  GEOUTIL_GetDatasetNameFullPath(name.get(), &p);
  // Asked through the descriptor, the name still leads to the Shapefile, extension included.
  EXPECT_EQ(Take(p), dir / "obs.shp");
  ComPtr<IUnknown> opened;
  ASSERT_EQ(name->Open(opened.put()), S_OK) << LastErrorMessage();
  EXPECT_EQ(Heights(opened.As<IFeatureClass>().get()), (std::vector<double>{0, 10, 20}));

  // Copies: into the memory workspace and into another folder; a taken
  // name fails and leaves both as they were.
  ComPtr<IWorkspace> mem;
  MemoryWorkspace(mem.put());
  fs::create_directory(dir / "other");
  ComPtr<IWorkspace> other;
  OpenFolderWorkspace(dir / "other", other.put());
  // The same steps run against memory and against a folder, so both kinds of target have to follow
  // the same rules.
  for (IWorkspace* target : {mem.get(), other.get()}) {
    ComPtr<IDataset> copy;
    ASSERT_EQ(fc.As<IDataset>()->Copy(B("obs_copy"), target, copy.put()), S_OK) << LastErrorMessage();
    ComPtr<IFeatureClass> cfc = copy.As<IFeatureClass>();
    ASSERT_TRUE(cfc);
    EXPECT_EQ(Heights(cfc.get()), (std::vector<double>{0, 10, 20}));
    ComPtr<IDataset> twice;
    // The name is taken by the first copy. The heights are read again afterwards to show that the
    // failed attempt did not touch it.
    EXPECT_TRUE(FAILED(fc.As<IDataset>()->Copy(B("obs_copy"), target, twice.put())));
    EXPECT_EQ(Heights(cfc.get()), (std::vector<double>{0, 10, 20}));
    // Removes the copy; the check after the loop shows that the source file is still there.
    copy->Delete();
  }
  EXPECT_TRUE(fs::exists(dir / "obs.shp"));

  // A plain table copies too.
  ComPtr<IFieldsEdit> tf;
  CreateFields(tf.put());
  ComPtr<IField> fld;
  CreateField("OID", quorFieldTypeOID, fld.put());
  tf->AddField(fld.get());
  CreateField("Name", quorFieldTypeString, fld.put(), 12);
  tf->AddField(fld.get());
  ComPtr<ITable> t;
  ASSERT_EQ(mem.As<IFeatureWorkspace>()->CreateTable(B("names_tab"), tf.get(), nullptr, nullptr, nullptr, t.put()), S_OK)
      << LastErrorMessage();
  ComPtr<IRow> row;
  for (const wchar_t* s : {L"alpha", L"beta"}) {
    t->CreateRow(row.put());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR, v.bstrVal = SysAllocString(s);
    // Index 1 is "Name", as the object ID field was added first.
    row->put_Value(1, v);
    // The string is freed before Store runs, so the row must hold its own copy by then.
    VariantClear(&v);
    ASSERT_EQ(row->Store(), S_OK) << LastErrorMessage();
  }
  ComPtr<IDataset> tcopy;
  ASSERT_EQ(t.As<IDataset>()->Copy(B("names"), ws.get(), tcopy.put()), S_OK) << LastErrorMessage();
  // The table came from memory; copied into a folder workspace it becomes a .dbf file.
  EXPECT_TRUE(fs::exists(dir / "names.dbf"));
  LONG rows = 0;
  tcopy.As<ITable>()->RowCount(nullptr, &rows);
  EXPECT_EQ(rows, 2);
  t.As<IDataset>()->Delete();
}

// The text shows while the object lives, and only when asked.
TEST(AutoMsg, ShowsWhileAlive) {
  // The tracker's callback refers to this list, so the list is declared first and outlives the
  // tracker.
  std::vector<quor::host::ProgressEvent> events;
  ComPtr<ITrackCancel> tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) { events.push_back(e); });
  {
    GEOUTIL_AutoMsg m(L"Calculating statistics for input raster...", tracker.get(), true);
    ASSERT_FALSE(events.empty());
    bool shown = false;
    // Searches for the message instead of counting events, so others sent at the start do not
    // matter.
    for (auto& e : events) shown |= e.kind == quor::host::ProgressEvent::kMessage && e.message == L"Calculating statistics for input raster...";
    EXPECT_TRUE(shown);
    // Emptied while the object still lives, so what arrives next comes from its destructor.
    events.clear();
  }
  // Going out of scope sends exactly one event, an empty message that wipes the text.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, quor::host::ProgressEvent::kMessage);
  EXPECT_EQ(events[0].message, L"");
  events.clear();
  { GEOUTIL_AutoMsg m(L"Rasterizing mask dataset...", tracker.get(), false); }
  { GEOUTIL_AutoMsg m(L"x", nullptr, true); }
  // Covers both objects above, one with showing switched off and one with no tracker; neither
  // sends anything at its start or its end.
  EXPECT_TRUE(events.empty());
}

// The environment's settings face shares the resampling with the
// environment itself, and copies keep it.
TEST(AnalysisSettings, ResamplingThroughTheSettingsFace) {
  ComPtr<IRasterAnalysisEnvironment> env;
  CreateAnalysisEnvironment(env.put());
  ComPtr<IRasterAnalysisSettings> s = env.As<IRasterAnalysisSettings>();
  ASSERT_TRUE(s);
  // Starts at a value other than the default, so reading Nearest shows that the call wrote it.
  quorGeoAnalysisResampleEnum m = quorGeoAnalysisResampleMajority;
  ASSERT_EQ(s->get_ResampleMethod(&m), S_OK);
  EXPECT_EQ(m, quorGeoAnalysisResampleNearest);
  ASSERT_EQ(s->put_ResampleMethod(quorGeoAnalysisResampleCubic), S_OK);
  rstResamplingTypes r = RSP_NearestNeighbor;
  // Written through one interface and read through the other, which works only if both use the
  // same stored setting.
  env->get_ResampleMethod(&r);
  EXPECT_EQ(r, RSP_CubicConvolution);
  ComPtr<IRasterAnalysisEnvironment> copy;
  env.As<IRasterAnalysisPrivate>()->CopyEnvironment(copy.put());
  copy.As<IRasterAnalysisSettings>()->get_ResampleMethod(&m);
  EXPECT_EQ(m, quorGeoAnalysisResampleCubic);
  // The setter refuses a number outside the enum and names it in the message, whereas the
  // conversion tested below turns an unknown 99 into nearest neighbour.
  EXPECT_EQ(s->put_ResampleMethod(static_cast<quorGeoAnalysisResampleEnum>(7)), E_INVALIDARG);
  EXPECT_NE(LastErrorMessage().find("7"), std::string::npos);
  EXPECT_EQ(s->Reserved3(), E_NOTIMPL);

  struct Case {
    quorGeoAnalysisResampleEnum in;
    rstResamplingTypes out;
  } cases[] = {{quorGeoAnalysisResampleNearest, RSP_NearestNeighbor},
               {quorGeoAnalysisResampleBilinear, RSP_BilinearInterpolation},
               {quorGeoAnalysisResampleCubic, RSP_CubicConvolution},
               {quorGeoAnalysisResampleMajority, RSP_Majority},
               {static_cast<quorGeoAnalysisResampleEnum>(99), RSP_NearestNeighbor}};
  for (auto& c : cases) EXPECT_EQ(GEOUTIL_GetRstResampleType(c.in), c.out) << c.in;
}

}  // namespace
