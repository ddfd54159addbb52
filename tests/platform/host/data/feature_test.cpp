/*
 * Exercises the host's feature classes, tables and workspaces through their COM interfaces,
 * writing data into GeoPackage, Shapefile, DBF, CSV or in-memory stores and reading it back.
 * Shared helpers build a point schema, fill a class with rows whose values follow from their
 * index, and read one column, so expected lists can be worked out by hand. Data goes from field
 * definitions to a class or table, through an insert cursor that is flushed or released, and on to
 * search cursors. Other tests cover deletion and renaming, failures and their messages, raster
 * attribute tables and classes made by ID.
 */
#include "platform/basalt/create.h"
#include "platform/basalt/wks.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "tests/platform/host/data/test_util.h"

#include <gdal_priv.h>
#include <gdal_rat.h>

#include <filesystem>
#include <fstream>
#include <set>

using quor::ComPtr;
using namespace quor::data;
namespace fs = std::filesystem;

namespace {

// Owns a BSTR for the length of one call. Used as a temporary argument, it frees the string at the
// end of the full expression, so the pointer must not be kept beyond that statement.
struct B {
  BSTR b;
  explicit B(const std::wstring& s) : b(SysAllocString(s.c_str())) {}
  ~B() { SysFreeString(b); }
  operator BSTR() const { return b; }
};

// Wraps an integer as VT_I4. Such a variant owns no memory, so it can be passed as a temporary and
// needs no VariantClear.
VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4, x.lVal = v;
  return x;
}

// The accuracy-points schema: id, point shape, two integer fields, a name.
ComPtr<IFields> PointSchema(ISpatialReference* sr, bool z = false) {
  // Built through the edit interface and returned as plain IFields. The tests look the columns up
  // by name, so their order here is free to change, but the names are not.
  ComPtr<IFieldsEdit> fields;
  CreateFields(fields.put());
  ComPtr<IField> f;
  CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  CreateShapeField("SHAPE", quorGeometryPoint, z, sr, f.put());
  fields->AddField(f.get());
  CreateField("Classified", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  CreateField("GrndTruth", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  CreateField("Label", quorFieldTypeString, f.put(), 20);
  fields->AddField(f.get());
  return fields;
}

// Takes IClass so that feature classes and tables can both be asked. The result code is dropped;
// an index still at -2 means FindField wrote nothing.
LONG Find(IClass* c, const wchar_t* name) {
  LONG i = -2;
  c->FindField(B(name), &i);
  return i;
}

// Inserts points (i, 2i) with Classified = i and GrndTruth = 10 i.
void InsertPoints(IFeatureClass* fc, int n, ISpatialReference* sr) {
  // The ASSERT macros return from this helper only. A failure in here marks the test as failed,
  // but the calling test goes on with whatever rows were written.
  ComPtr<IFeatureCursor> ins;
  ASSERT_EQ(fc->Insert(VARIANT_TRUE, ins.put()), S_OK) << LastErrorMessage();
  ComPtr<IFeatureBuffer> buf;
  ASSERT_EQ(fc->CreateFeatureBuffer(buf.put()), S_OK);
  // The schema spells the last one "Label"; the lower-case name here makes every insert depend on
  // lookups that ignore case.
  LONG cls = Find(fc, L"Classified"), gt = Find(fc, L"GrndTruth"), lab = Find(fc, L"label");
  // One point and one buffer serve all rows. Each pass overwrites the shape and the three values,
  // so nothing of the row before remains when the next is inserted.
  ComPtr<IPoint> p;
  CreatePoint(0, 0, sr, p.put());
  for (int i = 0; i < n; ++i) {
    // Point 2 lies at (500200, 4000400). In EPSG 32614, which the tests pass, these are metres,
    // and easting 500000 is the zone's central meridian. The filter boxes and shape checks further
    // down rest on this spacing.
    p->PutCoords(500000 + 100.0 * i, 4000000 + 200.0 * i);
    ASSERT_EQ(buf->putref_Shape(p.get()), S_OK) << LastErrorMessage();
    ASSERT_EQ(buf->put_Value(cls, I4(i)), S_OK);
    ASSERT_EQ(buf->put_Value(gt, I4(10 * i)), S_OK);
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR, s.bstrVal = SysAllocString((L"p" + std::to_wstring(i)).c_str());
    ASSERT_EQ(buf->put_Value(lab, s), S_OK);
    // Frees the string before the row is inserted, so the buffer must hold its own copy by now.
    // The round trip checks this when it reads "p2" back.
    VariantClear(&s);
    VARIANT oid;
    ASSERT_EQ(ins->InsertFeature(buf.get(), &oid), S_OK) << LastErrorMessage();
    EXPECT_EQ(oid.vt, VT_I4);
  }
  // Flushing by hand gives a result code to check; a cursor that is merely released has no way to
  // report a failed write.
  ASSERT_EQ(ins->Flush(), S_OK);
}

// The values of a field over a search, in cursor order.
std::vector<LONG> Column(IFeatureClass* fc, IQueryFilter* filter, const wchar_t* field) {
  // Reads with a recycling cursor, which may reuse its row object, so each number is copied out
  // before the next NextFeature.
  std::vector<LONG> out;
  ComPtr<IFeatureCursor> c;
  EXPECT_EQ(fc->Search(filter, VARIANT_TRUE, c.put()), S_OK) << LastErrorMessage();
  // A function that returns a value cannot use the fatal ASSERT macros. A failed search is
  // recorded above and gives an empty list, which then also fails the caller's comparison.
  if (!c) return out;
  LONG i = Find(fc, field);
  ComPtr<IFeature> f;
  while (c->NextFeature(f.put()) == S_OK) {
    VARIANT v;
    f->get_Value(i, &v);
    // Anything but a 32-bit integer, a null included, becomes -999, a value the tests never write,
    // so it shows up as a mismatch.
    out.push_back(v.vt == VT_I4 ? v.lVal : -999);
    VariantClear(&v);
  }
  return out;
}

// The kind picks the store in SetUp and also ends the test's name, so it must be unique and made
// of letters, digits or underscores.
struct WorkspaceCase {
  const char* kind;  // "gpkg", "shp", "memory"
};

// Gives each test an open workspace of the kind under test, a UTM zone 14N reference and an unused
// class name. The class itself is made by Create, inside the test.
class FeatureRoundTrip : public ::testing::TestWithParam<WorkspaceCase> {
 protected:
  // Declared first and so destroyed last: the workspace is released before the folder object goes.
  gpzu::test::ScratchFolder dir;
  ComPtr<IWorkspace> ws;
  ComPtr<ISpatialReference> sr;
  std::wstring name;
  void SetUp() override {
    std::string k = GetParam().kind;
    CreateSpatialReferenceFromEpsg(32614, sr.put());
    // Counts on across the tests of a process. Two tests over three kinds give points1 to points6
    // in a full run, so no two tests create a class under the same name, whatever their workspaces
    // share.
    static int n = 0;
    name = L"points" + std::to_wstring(++n);
    if (k == "gpkg") {
      ASSERT_EQ(OpenGeoPackageWorkspace(dir / "w.gpkg", true, ws.put()), S_OK) << LastErrorMessage();
    }
    else if (k == "shp") ASSERT_EQ(OpenFolderWorkspace(dir.path().string(), ws.put()), S_OK);
    else ASSERT_EQ(MemoryWorkspace(ws.put()), S_OK);
  }
  // Returns null when creation fails, as only non-fatal checks fit a function with a result.
  // Callers therefore assert on the pointer before using it. The shape field named here must match
  // the one in PointSchema.
  ComPtr<IFeatureClass> Create() {
    ComPtr<IFeatureWorkspace> fw = ComPtr<IWorkspace>(ws).As<IFeatureWorkspace>();
    EXPECT_TRUE(fw);
    ComPtr<IFeatureClass> fc;
    EXPECT_EQ(fw->CreateFeatureClass(B(name), PointSchema(sr.get()).get(), nullptr, nullptr, quorFTSimple,
                                     B(L"SHAPE"), nullptr, fc.put()),
              S_OK)
        << LastErrorMessage();
    return fc;
  }
};

// Written points come back with their values, shapes and ids, through
// every workspace kind; filters select by attribute and by area; update
// and delete cursors change the stored rows.
TEST_P(FeatureRoundTrip, InsertSearchUpdateDelete) {
  // The steps build on each other: the searches expect the five rows untouched, and the update and
  // delete at the end change what a later search would find.
  ComPtr<IFeatureClass> fc = Create();
  ASSERT_TRUE(fc);
  InsertPoints(fc.get(), 5, sr.get());

  int32_t shapeType = 0;
  fc->get_ShapeType(&shapeType);
  EXPECT_EQ(shapeType, quorGeometryPoint);
  LONG count = 0;
  ASSERT_EQ(fc->FeatureCount(nullptr, &count), S_OK);
  EXPECT_EQ(count, 5);
  // No filter and no sort order: the rows are expected in the order they were inserted.
  EXPECT_EQ(Column(fc.get(), nullptr, L"GrndTruth"), (std::vector<LONG>{0, 10, 20, 30, 40}));

  // Object ids: consecutive, first 0 for Shapefiles and 1 elsewhere.
  std::vector<LONG> oids = Column(fc.get(), nullptr, L"");
  ComPtr<IFeatureCursor> all;
  fc->Search(nullptr, VARIANT_FALSE, all.put());
  ComPtr<IFeature> f;
  std::vector<LONG> ids;
  // Ids are collected through a cursor that does not recycle, then compared as a whole list, which
  // catches gaps, repeats and a wrong start at once.
  while (all->NextFeature(f.put()) == S_OK) {
    LONG id;
    f->get_OID(&id);
    ids.push_back(id);
  }
  LONG first = std::string(GetParam().kind) == "shp" ? 0 : 1;
  EXPECT_EQ(ids, (std::vector<LONG>{first, first + 1, first + 2, first + 3, first + 4}));

  // Shapes and the string field.
  ComPtr<IFeature> third;
  // The row inserted with i = 2, whose id is 2 in a Shapefile and 3 in the other kinds. The
  // coordinates and the label checked below follow from that index.
  ASSERT_EQ(fc->GetFeature(first + 2, third.put()), S_OK) << LastErrorMessage();
  ComPtr<IGeometry> g;
  ASSERT_EQ(third->get_Shape(g.put()), S_OK);
  ComPtr<IPoint> p = g.As<IPoint>();
  ASSERT_TRUE(p);
  double x, y;
  p->QueryCoords(&x, &y);
  EXPECT_DOUBLE_EQ(x, 500200);
  EXPECT_DOUBLE_EQ(y, 4000400);
  VARIANT lab;
  third->get_Value(Find(fc.get(), L"Label"), &lab);
  ASSERT_EQ(lab.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(lab.bstrVal), L"p2");
  VariantClear(&lab);

  // Attribute filter, and a spatial filter on the first three points.
  ComPtr<IQueryFilter> q;
  CreateQueryFilter("Classified >= 3", q.put());
  EXPECT_EQ(Column(fc.get(), q.get(), L"Classified"), (std::vector<LONG>{3, 4}));
  ComPtr<IEnvelope> box;
  // Reaches 50 m beyond points 0 to 2. Point 3 at (500300, 4000600) is 50 m past the east edge and
  // 150 m past the north one, so no point lies on a border where rounding could decide.
  CreateEnvelope(Box{499950, 3999950, 500250, 4000450, false}, sr.get(), box.put());
  ComPtr<ISpatialFilter> sf;
  ASSERT_EQ(CreateSpatialFilter(box.get(), quorSpatialRelIntersects, sf.put()), S_OK);
  EXPECT_EQ(Column(fc.get(), sf.get(), L"Classified"), (std::vector<LONG>{0, 1, 2}));
  // Both at once.
  sf->put_WhereClause(B(L"GrndTruth <> 10"));
  // The box alone keeps rows 0, 1 and 2; the clause then drops row 1, whose GrndTruth is 10.
  EXPECT_EQ(Column(fc.get(), sf.get(), L"Classified"), (std::vector<LONG>{0, 2}));
  // A filter geometry in another reference is projected first.
  ComPtr<ISpatialReference> geo;
  CreateSpatialReferenceFromEpsg(4326, geo.put());
  ComPtr<IEnvelope> geoBox;
  box->get_Envelope(geoBox.put());
  // The box is now in degrees, and its edges do not map exactly onto the old ones. The 50 m
  // margins absorb the shift, so the same three points are expected.
  ASSERT_EQ(geoBox->Project(geo.get()), S_OK);
  ComPtr<ISpatialFilter> sf2;
  CreateSpatialFilter(geoBox.get(), quorSpatialRelEnvelopeIntersects, sf2.put());
  EXPECT_EQ(Column(fc.get(), sf2.get(), L"Classified"), (std::vector<LONG>{0, 1, 2}));

  // Update: GrndTruth := -1 where Classified is odd; delete Classified 4.
  ComPtr<IQueryFilter> odd;
  CreateQueryFilter("Classified = 1 OR Classified = 3", odd.put());
  ComPtr<IFeatureCursor> up;
  // The loop below writes GrndTruth while the filter reads Classified, so a changed row still fits
  // the filter and the selection stays stable while it is walked.
  ASSERT_EQ(fc->Update(odd.get(), VARIANT_FALSE, up.put()), S_OK) << LastErrorMessage();
  LONG gt = Find(fc.get(), L"GrndTruth");
  while (up->NextFeature(f.put()) == S_OK) {
    ASSERT_EQ(f->put_Value(gt, I4(-1)), S_OK);
    // put_Value only changes the row object in memory; UpdateFeature hands it back to the cursor
    // to be stored.
    ASSERT_EQ(up->UpdateFeature(f.get()), S_OK) << LastErrorMessage();
  }
  ComPtr<IQueryFilter> four;
  CreateQueryFilter("Classified = 4", four.put());
  ComPtr<IFeatureCursor> del;
  ASSERT_EQ(fc->Update(four.get(), VARIANT_FALSE, del.put()), S_OK);
  // DeleteFeature takes no argument and removes the row the cursor last returned, so a row must be
  // fetched first.
  ASSERT_EQ(del->NextFeature(f.put()), S_OK);
  ASSERT_EQ(del->DeleteFeature(), S_OK) << LastErrorMessage();
  // One row matched, so the cursor is at its end; S_FALSE says so without being an error.
  EXPECT_EQ(del->NextFeature(f.put()), S_FALSE);
  // Rows 1 and 3 were set to -1 and row 4, with GrndTruth 40, is gone. Rows 0 and 2 keep their
  // first values, which shows that neither cursor reached beyond its filter.
  EXPECT_EQ(Column(fc.get(), nullptr, L"GrndTruth"), (std::vector<LONG>{0, -1, 20, -1}));
}

// A written feature class opens again by its path with the same content.
TEST_P(FeatureRoundTrip, ReopensByPath) {
  // The first class stays open throughout, so the second opening has to find the rows that
  // InsertPoints flushed. The path is the only thing handed over, for the memory kind too.
  ComPtr<IFeatureClass> fc = Create();
  ASSERT_TRUE(fc);
  InsertPoints(fc.get(), 3, sr.get());
  BSTR path = nullptr;
  fc.As<IDataset>()->get_Path(&path);
  // The BSTR belongs to the caller. It is turned into the UTF-8 text the open functions take and
  // freed at once.
  std::string p = quor::ToUtf8Lossy(path);
  SysFreeString(path);
  ComPtr<IFeatureClass> again;
  ASSERT_EQ(OpenFeatureClass(p, again.put()), S_OK) << p << ": " << LastErrorMessage();
  EXPECT_EQ(Column(again.get(), nullptr, L"Classified"), (std::vector<LONG>{0, 1, 2}));
  ComPtr<ISpatialReference> got;
  again.As<IGeoDataset>()->get_SpatialReference(got.put());
  // Compares the references by meaning rather than by pointer, since the reopened class brings its
  // own object.
  EXPECT_TRUE(SameSpatialReference(got.get(), sr.get()));
  ComPtr<ITable> asTable;
  // The same path also opens as a plain table, where the shape column must not get in the way of
  // counting rows.
  ASSERT_EQ(OpenTable(p, asTable.put()), S_OK) << LastErrorMessage();
  LONG n = 0;
  asTable->RowCount(nullptr, &n);
  EXPECT_EQ(n, 3);
}

// The last argument names each instance after its kind, so a failure reads as
// Workspaces/FeatureRoundTrip.ReopensByPath/gpkg instead of ending in a number.
INSTANTIATE_TEST_SUITE_P(Workspaces, FeatureRoundTrip,
                         ::testing::Values(WorkspaceCase{"gpkg"}, WorkspaceCase{"shp"}, WorkspaceCase{"memory"}),
                         [](const auto& i) { return std::string(i.param.kind); });

// Polylines and polygons with Z and several parts keep their parts and
// heights through a Shapefile and a GeoPackage.
TEST(Shapes, MultipartShapesWithZRoundTrip) {
  gpzu::test::ScratchFolder dir;
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  for (const char* where : {"shp", "gpkg"}) {
    for (int32_t type : {quorGeometryPolyline, quorGeometryPolygon, quorGeometryMultipoint}) {
      SCOPED_TRACE(std::string(where) + " " + std::to_string(type));
      ComPtr<IWorkspace> ws;
      // Every type gets its own GeoPackage. The Shapefiles share one folder and are kept apart by
      // the type in the class name.
      std::string gpkg = dir / ("s" + std::to_string(type) + ".gpkg");
      if (std::string(where) == "shp") OpenFolderWorkspace(dir.path().string(), ws.put());
      else ASSERT_EQ(OpenGeoPackageWorkspace(gpkg, true, ws.put()), S_OK) << LastErrorMessage();
      ComPtr<IFieldsEdit> fields;
      CreateFields(fields.put());
      ComPtr<IField> f;
      CreateField("OID", quorFieldTypeOID, f.put());
      fields->AddField(f.get());
      CreateShapeField("Shape", type, true, sr.get(), f.put());
      fields->AddField(f.get());
      ComPtr<IFeatureClass> fc;
      std::wstring name = L"shape" + std::to_wstring(type);
      ASSERT_EQ(ws.As<IFeatureWorkspace>()->CreateFeatureClass(B(name), fields.get(), nullptr, nullptr, quorFTSimple,
                                                               nullptr, nullptr, fc.put()),
                S_OK)
          << LastErrorMessage();
      // Two parts: an outer square with a hole for the polygon.
      std::vector<ShapePart> parts = {{{0, 0, 1}, {0, 10, 2}, {10, 10, 3}, {10, 0, 4}, {0, 0, 1}},
                                      {{2, 2, 5}, {8, 2, 6}, {8, 8, 7}, {2, 8, 8}, {2, 2, 5}}};
      // The polygon above closes each ring by repeating its first point, with the outer ring
      // clockwise and the hole counter-clockwise, as Shapefiles order them. The lines have two and
      // three points, so parts that were mixed up or joined would show.
      if (type == quorGeometryPolyline) parts = {{{0, 0, 1}, {5, 5, 2}}, {{10, 0, 3}, {10, 10, 4}, {20, 10, 5}}};
      // Each point is a part of its own, so the part count and the point count are both 3.
      if (type == quorGeometryMultipoint) parts = {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}};
      ComPtr<IGeometry> shape;
      ASSERT_EQ(CreateShape(type, parts, true, sr.get(), shape.put()), S_OK);
      ComPtr<IFeature> feat;
      ASSERT_EQ(fc->CreateFeature(feat.put()), S_OK) << LastErrorMessage();
      ASSERT_EQ(feat->putref_Shape(shape.get()), S_OK) << LastErrorMessage();
      // Until Store, the new shape is only set on the feature object. The id is read afterwards
      // and used to fetch the row anew, so the checks see stored data.
      ASSERT_EQ(feat->Store(), S_OK) << LastErrorMessage();
      LONG oid;
      feat->get_OID(&oid);
      ComPtr<IFeature> back;
      ASSERT_EQ(fc->GetFeature(oid, back.put()), S_OK);
      ComPtr<IGeometry> g;
      back->get_Shape(g.put());
      ASSERT_TRUE(g);
      int32_t gt;
      g->get_GeometryType(&gt);
      EXPECT_EQ(gt, type);
      auto gc = g.As<IGeometryCollection>();
      LONG nparts = 0;
      gc->get_GeometryCount(&nparts);
      EXPECT_EQ(nparts, static_cast<LONG>(parts.size()));
      auto pc = g.As<IPointCollection>();
      LONG npts = 0;
      pc->get_PointCount(&npts);
      // Closing points count: 5 + 5 = 10 for the polygon, 2 + 3 = 5 for the line and 3 for the
      // multipoint.
      size_t want = 0;
      for (auto& p : parts) want += p.size();
      ASSERT_EQ(npts, static_cast<LONG>(want));
      // Sized from the count checked just above, because the query fills as many records as it is
      // asked for.
      std::vector<WKSPointZ> pts(npts);
      pc->QueryWKSPointZs(0, npts, pts.data());
      // A multiset keeps repeats. The closing points make heights 1 and 5 occur twice in the
      // polygon, so a reversed ring still passes, while one begun at another corner would repeat a
      // different height and fail.
      std::multiset<double> zs, wantZ;
      for (auto& q : pts) zs.insert(q.Z);
      for (auto& p : parts)
        for (auto& q : p) wantZ.insert(q.z);
      EXPECT_EQ(zs, wantZ);  // ring order may change; heights stay with points
      if (type == quorGeometryPolygon) {
        double area = 0;
        g.As<IPolygon>()->get_Area(&area);
        // The 10 x 10 square less the 6 x 6 hole leaves 64. A hole read as a second solid part
        // would give 136 instead.
        EXPECT_DOUBLE_EQ(area, 100 - 36);
      }
      // A shape of the wrong type is refused, not stored.
      ComPtr<IPoint> pt;
      CreatePoint(1, 1, sr.get(), pt.put());
      if (type != quorGeometryPoint) {
        EXPECT_TRUE(FAILED(feat->putref_Shape(pt.get())));
      }
    }
  }
}

// Tables without shapes: fields of every type keep their values; a table
// has no feature-class interface.
TEST(Tables, FieldTypesRoundTrip) {
  gpzu::test::ScratchFolder dir;
  for (const char* where : {"dbf", "gpkg", "memory"}) {
    SCOPED_TRACE(where);
    ComPtr<IWorkspace> ws;
    if (std::string(where) == "dbf") OpenFolderWorkspace(dir.path().string(), ws.put());
    else if (std::string(where) == "gpkg") ASSERT_EQ(OpenGeoPackageWorkspace(dir / "t.gpkg", true, ws.put()), S_OK);
    else MemoryWorkspace(ws.put());
    ComPtr<IFieldsEdit> fields;
    CreateFields(fields.put());
    // The six columns cover the types that are written and read back below; the id column is left
    // for the store to fill.
    struct Def {
      const char* name;
      int32_t type;
    } defs[] = {{"OBJECTID", quorFieldTypeOID}, {"Small", quorFieldTypeSmallInteger}, {"Whole", quorFieldTypeInteger},
                {"Real", quorFieldTypeDouble},  {"Text", quorFieldTypeString},         {"When", quorFieldTypeDate}};
    for (auto& d : defs) {
      ComPtr<IField> f;
      CreateField(d.name, d.type, f.put(), d.type == quorFieldTypeString ? 30 : 0);
      fields->AddField(f.get());
    }
    ComPtr<ITable> t;
    // The store's name is widened character by character, which works because it is plain ASCII;
    // the tables are called tab_dbf, tab_gpkg and tab_memory.
    ASSERT_EQ(ws.As<IFeatureWorkspace>()->CreateTable(B(L"tab_" + std::wstring(where, where + strlen(where))),
                                                      fields.get(), nullptr, nullptr, nullptr, t.put()),
              S_OK)
        << LastErrorMessage();
    EXPECT_FALSE(t.As<IFeatureClass>());
    ComPtr<ICursor> ins;
    ASSERT_EQ(t->Insert(VARIANT_TRUE, ins.put()), S_OK);
    ComPtr<IRowBuffer> buf;
    t->CreateRowBuffer(buf.put());
    VARIANT v;
    // One variant is reused for several types by setting its tag and value. Only the text owns
    // memory, so that is the one case cleared before the variant is used again.
    VariantInit(&v);
    v.vt = VT_I2, v.iVal = -7;
    ASSERT_EQ(buf->put_Value(Find(t.get(), L"small"), v), S_OK);
    ASSERT_EQ(buf->put_Value(Find(t.get(), L"Whole"), I4(123456789)), S_OK);
    v.vt = VT_R8, v.dblVal = 2.5;
    ASSERT_EQ(buf->put_Value(Find(t.get(), L"Real"), v), S_OK);
    // The accented letter takes two bytes in UTF-8 and one in Latin-1, so a wrong encoding on the
    // way to or from the file would show.
    v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"h\u00e9llo");
    ASSERT_EQ(buf->put_Value(Find(t.get(), L"Text"), v), S_OK);
    VariantClear(&v);
    // A DATE counts days, with the time of day as the fraction. A whole number survives a column
    // that stores only the date, as a DBF file's does.
    v.vt = VT_DATE, v.date = 45000.0;  // 2023-03-15, midnight
    ASSERT_EQ(buf->put_Value(Find(t.get(), L"When"), v), S_OK);
    // A value that does not fit its field is refused.
    EXPECT_TRUE(FAILED(buf->put_Value(Find(t.get(), L"Small"), I4(70000))));
    // Comes after the refused 70000, which exceeds the 16-bit limit of 32767. The -7 read back
    // below shows that the refusal left the buffer's earlier value alone.
    ASSERT_EQ(ins->InsertRow(buf.get(), nullptr), S_OK) << LastErrorMessage();
    ins = nullptr;  // commits
    ComPtr<ICursor> c;
    ASSERT_EQ(t->Search(nullptr, VARIANT_FALSE, c.put()), S_OK);
    ComPtr<IRow> r;
    ASSERT_EQ(c->NextRow(r.put()), S_OK);
    VARIANT got;
    r->get_Value(Find(t.get(), L"Small"), &got);
    // A store may hand a small integer back as 16 or 32 bits wide, so the variant's tag decides
    // which member is read.
    EXPECT_EQ(got.vt == VT_I2 ? got.iVal : got.lVal, -7);
    r->get_Value(Find(t.get(), L"Whole"), &got);
    EXPECT_EQ(got.lVal, 123456789);
    r->get_Value(Find(t.get(), L"Real"), &got);
    EXPECT_EQ(got.dblVal, 2.5);
    r->get_Value(Find(t.get(), L"Text"), &got);
    EXPECT_EQ(std::wstring(got.bstrVal), L"h\u00e9llo");
    VariantClear(&got);
    r->get_Value(Find(t.get(), L"When"), &got);
    EXPECT_EQ(got.vt, VT_DATE);
    EXPECT_DOUBLE_EQ(got.date, 45000.0);
    EXPECT_EQ(c->NextRow(r.put()), S_FALSE);
    // At the end the row pointer must be empty too, so that a caller cannot take the last row for
    // a new one.
    EXPECT_FALSE(r);
  }
}

// Deleting a Shapefile removes every companion file; renaming moves them
// all; a GeoPackage layer goes without touching the others.
TEST(Datasets, DeleteAndRenameTakeEveryFile) {
  gpzu::test::ScratchFolder dir;
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  ComPtr<IWorkspace> ws;
  OpenFolderWorkspace(dir.path().string(), ws.put());
  ComPtr<IFeatureClass> fc;
  ASSERT_EQ(ws.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"pts"), PointSchema(sr.get()).get(), nullptr, nullptr,
                                                           quorFTSimple, nullptr, nullptr, fc.put()),
            S_OK);
  InsertPoints(fc.get(), 2, sr.get());
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) EXPECT_TRUE(fs::exists(dir / (std::string("pts") + ext))) << ext;
  // The rename goes through the open class, and the same object must still count its rows
  // afterwards.
  ASSERT_EQ(fc.As<IDataset>()->Rename(B(L"moved")), S_OK) << LastErrorMessage();
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) {
    EXPECT_FALSE(fs::exists(dir / (std::string("pts") + ext))) << ext;
    EXPECT_TRUE(fs::exists(dir / (std::string("moved") + ext))) << ext;
  }
  LONG n = 0;
  EXPECT_EQ(fc->FeatureCount(nullptr, &n), S_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(fc.As<IDataset>()->Delete(), S_OK) << LastErrorMessage();
  // An empty folder is a stricter test than the four extensions above, since it also catches
  // companion files that are not in that list.
  EXPECT_TRUE(fs::is_empty(dir.path().string()));
  EXPECT_TRUE(FAILED(fc->FeatureCount(nullptr, &n)));  // closed, not crashed

  ComPtr<IWorkspace> gp;
  ASSERT_EQ(OpenGeoPackageWorkspace(dir / "g.gpkg", true, gp.put()), S_OK);
  ComPtr<IFeatureClass> a, b;
  gp.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"a"), PointSchema(sr.get()).get(), nullptr, nullptr, 1, nullptr, nullptr, a.put());
  gp.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"b"), PointSchema(sr.get()).get(), nullptr, nullptr, 1, nullptr, nullptr, b.put());
  // The result codes of the two creations are not looked at, so this check stands in for them
  // before either pointer is used.
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a.As<IDataset>()->Delete(), S_OK) << LastErrorMessage();
  VARIANT names;
  gp->get_DatasetNames(quorDTAny, &names);
  // The names come as an array of strings inside a variant. The length is asserted before the
  // first element is read, and VariantClear then frees the array with its strings.
  ASSERT_EQ(names.parray->rgsabound[0].cElements, 1u);
  EXPECT_EQ(std::wstring(static_cast<BSTR*>(names.parray->pvData)[0]), L"b");
  VariantClear(&names);
}

// Bad input fails with the path in the message and leaves nothing behind.
TEST(Errors, MissingUnreadableAndReadOnlyPaths) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IFeatureClass> fc;
  std::string missing = dir / "nothing.shp";
  EXPECT_TRUE(FAILED(OpenFeatureClass(missing, fc.put())));
  EXPECT_NE(LastErrorMessage().find(missing), std::string::npos) << LastErrorMessage();

  std::string junk = dir / "junk.gpkg";
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the workspace tries to open it.
  std::ofstream(junk) << "not a database";
  ComPtr<IWorkspace> ws;
  EXPECT_TRUE(FAILED(OpenGeoPackageWorkspace(junk, false, ws.put())));
  EXPECT_NE(LastErrorMessage().find(junk), std::string::npos) << LastErrorMessage();

  // A folder under a regular file cannot be written, even by root.
  std::string file = dir / "plain";
  std::ofstream(file) << "x";
  std::string bad = file + "/sub";
  EXPECT_TRUE(FAILED(OpenGeoPackageWorkspace(bad + "/w.gpkg", true, ws.put())));
  EXPECT_NE(LastErrorMessage().find(bad), std::string::npos) << LastErrorMessage();
  // A folder workspace whose folder went away refuses to create a class.
  std::string gone = dir / "gone";
  fs::create_directory(gone);
  // The folder has to exist while the workspace is opened and is removed only then, so the failure
  // must come from creating the class.
  OpenFolderWorkspace(gone, ws.put());
  fs::remove(gone);
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  EXPECT_TRUE(FAILED(ws.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"x"), PointSchema(sr.get()).get(), nullptr,
                                                                     nullptr, 1, nullptr, nullptr, fc.put())));
  EXPECT_NE(LastErrorMessage().find(gone), std::string::npos) << LastErrorMessage();
  // The refused call must not bring the folder back as a side effect.
  EXPECT_FALSE(fs::exists(gone));

  // A failing schema leaves no half-made Shapefile.
  OpenFolderWorkspace(dir.path().string(), ws.put());
  ComPtr<IFieldsEdit> fields;
  CreateFields(fields.put());
  ComPtr<IField> f;
  CreateShapeField("Shape", quorGeometryPoint, false, sr.get(), f.put());
  fields->AddField(f.get());
  // The faulty field follows a valid shape field, so the schema is only found wanting partway
  // through, where files could already have been started.
  CreateField("bad\"name", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  EXPECT_TRUE(FAILED(ws.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"half"), fields.get(), nullptr, nullptr, 1,
                                                                     nullptr, nullptr, fc.put())));
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj"}) EXPECT_FALSE(fs::exists(dir / (std::string("half") + ext)));
  // Names that could reach out of the workspace are refused.
  EXPECT_TRUE(FAILED(ws.As<IFeatureWorkspace>()->OpenTable(B(L"../x"), nullptr)));
}

// Attribute filters go to OGR as filters: a malformed one, or one that
// tries to smuggle in a statement, fails and the table stays intact.
TEST(Errors, WhereClausesAreFiltersNotSql) {
  gpzu::test::ScratchFolder dir;
  ComPtr<ISpatialReference> sr;
  CreateSpatialReferenceFromEpsg(32614, sr.put());
  ComPtr<IWorkspace> ws;
  ASSERT_EQ(OpenGeoPackageWorkspace(dir / "w.gpkg", true, ws.put()), S_OK);
  ComPtr<IFeatureClass> fc;
  ws.As<IFeatureWorkspace>()->CreateFeatureClass(B(L"p"), PointSchema(sr.get()).get(), nullptr, nullptr, 1, nullptr,
                                                 nullptr, fc.put());
  ASSERT_TRUE(fc);
  InsertPoints(fc.get(), 3, sr.get());
  // An unfinished expression, a second statement and an unknown field. Each must make Search
  // itself fail, rather than return a cursor that finds nothing. The class is called p so that the
  // DROP would hit it if it ever ran.
  for (const char* where : {"Classified >", "1=1; DROP TABLE p", "NoSuchField = 1"}) {
    ComPtr<IQueryFilter> q;
    CreateQueryFilter(where, q.put());
    ComPtr<IFeatureCursor> c;
    EXPECT_TRUE(FAILED(fc->Search(q.get(), VARIANT_FALSE, c.put()))) << where;
    EXPECT_NE(LastErrorMessage().find("where clause"), std::string::npos) << LastErrorMessage();
  }
  LONG n = 0;
  EXPECT_EQ(fc->FeatureCount(nullptr, &n), S_OK);
  // All three rows are still there, so none of the clauses was carried out as a statement.
  EXPECT_EQ(n, 3);
}

// A GeoTIFF's raster attribute table reads as a table.
TEST(AttributeTables, RasterTableReadsAsTable) {
  gpzu::test::ScratchFolder dir;
  std::string path = dir / "classes.tif";
  {
    // The drivers must be registered before one can be looked up by name.
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 4, 4, 1, GDT_Byte, nullptr);
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Count", GFT_Integer, GFU_PixelCount);
    rat.CreateColumn("Class", GFT_String, GFU_Name);
    rat.SetRowCount(2);
    // The arguments are row, column and value: row 0 is water with value 1 and count 10, row 1 is
    // forest with value 2 and count 6.
    rat.SetValue(0, 0, 1), rat.SetValue(0, 1, 10), rat.SetValue(0, 2, "water");
    rat.SetValue(1, 0, 2), rat.SetValue(1, 1, 6), rat.SetValue(1, 2, "forest");
    ds->GetRasterBand(1)->SetDefaultRAT(&rat);
    // Closing writes the attribute table out, so it has to happen before the raster is opened
    // again through the host's interface.
    GDALClose(ds);
  }
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(OpenRasterDataset(path, false, ds.put()), S_OK);
  ComPtr<IRasterBand> band;
  // Bands are counted from 0 here, whereas GDAL's GetRasterBand above counts from 1; both mean the
  // same band.
  ds.As<IRasterBandCollection>()->Item(0, band.put());
  ComPtr<ITable> t;
  ASSERT_EQ(band->get_AttributeTable(t.put()), S_OK) << LastErrorMessage();
  LONG n = 0;
  t->RowCount(nullptr, &n);
  EXPECT_EQ(n, 2);
  ComPtr<IQueryFilter> q;
  // The quoted text is compared with the name column and picks the second row, hence the value 2
  // and count 6 below.
  CreateQueryFilter("Class = 'forest'", q.put());
  ComPtr<ICursor> c;
  ASSERT_EQ(t->Search(q.get(), VARIANT_FALSE, c.put()), S_OK);
  ComPtr<IRow> r;
  ASSERT_EQ(c->NextRow(r.put()), S_OK);
  VARIANT v;
  r->get_Value(Find(t.get(), L"Value"), &v);
  EXPECT_EQ(v.lVal, 2);
  r->get_Value(Find(t.get(), L"count"), &v);
  EXPECT_EQ(v.lVal, 6);
  // The copy is read-only.
  ComPtr<ICursor> ins;
  EXPECT_TRUE(FAILED(t->Insert(VARIANT_FALSE, ins.put())));
}

// Host classes made by class ID answer their interfaces.
TEST(Classes, MadeByClassId) {
  // Pairs a class ID with the interface a caller would ask for. A new host class needs a row here
  // to be covered.
  struct Case {
    CLSID clsid;
    IID iid;
  } cases[] = {{CLSID_Pnt, uuidof<IPnt>()},
               {CLSID_Point, uuidof<IPoint>()},
               {CLSID_Envelope, uuidof<IEnvelope>()},
               {CLSID_PixelBlock, uuidof<IPixelBlock3>()},
               {CLSID_RasterWorkspaceFactory, uuidof<IWorkspaceFactory>()},
               {CLSID_ShapefileWorkspaceFactory, uuidof<IWorkspaceFactory>()},
               {CLSID_GeoPackageWorkspaceFactory, uuidof<IWorkspaceFactory>()},
               {CLSID_Field, uuidof<IFieldEdit>()},
               {CLSID_Fields, uuidof<IFieldsEdit>()},
               {CLSID_GeometryDef, uuidof<IGeometryDefEdit>()},
               {CLSID_QueryFilter, uuidof<IQueryFilter>()},
               {CLSID_SpatialFilter, uuidof<ISpatialFilter>()},
               {CLSID_Polygon, uuidof<IPolygon>()},
               {CLSID_UnknownCoordinateSystem, uuidof<IUnknownCoordinateSystem>()}};
  for (auto& c : cases) {
    // Whatever interface is asked for, its pointer can be held as IUnknown, as every COM interface
    // derives from it; that lets one variable serve all rows.
    ComPtr<IUnknown> u;
    EXPECT_EQ(BsCreateInstance(c.clsid, nullptr, 0x17, c.iid, u.put_void()), S_OK) << quor::FormatGuid(c.clsid);
  }
  // A factory tells its kind by class ID; the Shapefile kind is the folder's.
  ComPtr<IWorkspace> ws;
  gpzu::test::ScratchFolder dir;
  OpenFolderWorkspace(dir.path().string(), ws.put());
  ComPtr<IWorkspaceFactory> f;
  ASSERT_EQ(ws->get_WorkspaceFactory(f.put()), S_OK);
  ComPtr<IClassIdentity> id;
  f->get_ClassIdentity(id.put());
  // Starts as all zeros, so a GetClassID that fails without writing gives a plain mismatch below.
  CLSID k{};
  id->GetClassID(&k, 0);
  EXPECT_EQ(k, CLSID_ShapefileWorkspaceFactory);
}

// Envelopes fill and take well-known-structure records.
TEST(Classes, EnvelopeWksCoords) {
  ComPtr<IEnvelope> e;
  ASSERT_EQ(BsCreateInstance(CLSID_Envelope, nullptr, 0x17, uuidof<IEnvelope>(), e.put_void()), S_OK);
  WKSEnvelope w;
  ASSERT_EQ(e->QueryWKSCoords(&w), S_OK);
  // A new envelope has no extent and must report that, rather than a box of zero size at the
  // origin.
  EXPECT_TRUE(w.IsEmpty());
  w.XMin = 1, w.YMin = 2, w.XMax = 5, w.YMax = 9;
  ASSERT_EQ(e->PutWKSCoords(&w), S_OK);
  double wd;
  e->get_Width(&wd);
  // 5 - 1 = 4: the width follows from the record just put in.
  EXPECT_EQ(wd, 4);
  WKSEnvelope back;
  e->QueryWKSCoords(&back);
  EXPECT_EQ(back.YMax, 9);
}

}  // namespace

// A folder workspace makes a table in the format its name says, and a
// field that the format would merge with another is refused with nothing
// left behind.
TEST(Tables, FolderTablesTakeTheFormatOfTheirName) {
  gpzu::test::ScratchFolder dir;
  ComPtr<IWorkspace> ws;
  ASSERT_EQ(OpenFolderWorkspace(dir.path().string(), ws.put()), S_OK);
  // Makes a schema of number columns from their names alone. In the call below the returned
  // pointer is a temporary that lives until CreateTable has finished.
  auto fieldsOf = [](std::vector<const char*> names) {
    ComPtr<IFieldsEdit> fields;
    CreateFields(fields.put());
    for (const char* n : names) {
      ComPtr<IField> f;
      CreateField(n, quorFieldTypeDouble, f.put());
      fields->AddField(f.get());
    }
    return fields;
  };
  struct Case {
    // The extension picks the format, none means DBF, and a part after a slash names the table
    // inside the package. DBF column names end at 10 characters, so Population1 and Population2
    // would both become Population; a GeoPackage keeps them apart.
    const wchar_t* name;
    std::vector<const char*> fields;
    const char* file;    // what exists afterwards; null: nothing
    const char* driver;
  } cases[] = {
      {L"plain", {"Area"}, "plain.dbf", quor::data::VectorDriverFor("dbf")->GetDescription()},
      {L"area.csv", {"Area"}, "area.csv", "CSV"},
      {L"area.gpkg", {"Area"}, "area.gpkg", "GPKG"},
      {L"pkg.gpkg/named", {"Area"}, "pkg.gpkg", "GPKG"},
      {L"long.gpkg", {"Population1", "Population2"}, "long.gpkg", "GPKG"},
      {L"cut.dbf", {"Population1", "Population2"}, nullptr, nullptr},
      {L"cut.xyz", {"Area"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quor::ToUtf8Lossy(c.name));
    ComPtr<ITable> t;
    const HRESULT hr = ws.As<IFeatureWorkspace>()->CreateTable(B(c.name), fieldsOf(c.fields).get(), nullptr, nullptr,
                                                               nullptr, t.put());
    // Releases the table before anything is checked, so the file is no longer held by it when GDAL
    // opens it below.
    t = nullptr;
    if (!c.file) {
      EXPECT_TRUE(FAILED(hr));
      // The folder still holds files from earlier cases, so it cannot be expected to be empty. For
      // cut.dbf the stem is cut, and no file of that stem may remain, whatever its extension.
      const std::string stem = std::filesystem::path(quor::ToUtf8Lossy(c.name)).stem().string();
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().stem().string(), stem) << e.path();
      continue;
    }
    ASSERT_EQ(hr, S_OK) << LastErrorMessage();
    // Opened with GDAL directly, past the host's own classes, so the driver found is the one that
    // fits the file on disk and not merely the one its name suggests.
    GDALDataset* ds = static_cast<GDALDataset*>(
        GDALOpenEx((dir / c.file).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetDriver()->GetDescription(), c.driver);
    GDALClose(ds);
  }
}
