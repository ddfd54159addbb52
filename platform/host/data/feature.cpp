/*
 * Presents one layer of an open OGR store through the host's table and feature class interfaces,
 * with the rows and cursors that go with it. A table finds its layer by name in the shared store
 * and describes it as a list of columns; rows wrap one OGR feature each and translate column
 * positions into the id, the geometry or an OGR field. A search first gathers the ids of the
 * matching rows, and the cursor then fetches those rows one at a time. Row writes come together in
 * one method, which takes the store's write lock and watches GDAL for errors. Calls that touch the
 * layer hold the store's mutex, which all tables of that store share. The functions at the end
 * open or create a layer and hand it out by interface.
 */
#include "platform/host/data/feature.h"

#include "platform/host/data/dataset_names.h"
#include "platform/host/data/feature_parts.h"
#include "platform/host/data/ogr_store.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_output.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

// The tables of the feature layer: a layer of an open store seen as a table
// or feature class, its rows and its cursors.
namespace quor::data {

namespace fs = std::filesystem;
using namespace feature_parts;

namespace {

// ---------------------------------------------------------------- tables

class LayerTable;
class RowImpl;

// A column of the host's view: the object id, the shape, or an OGR field.
struct Column {
  // The kind decides where a row looks for the value: the feature's id, its geometry, or the OGR
  // field numbered by ogr.
  enum Kind { Oid, Shape, Attribute } kind;
  // The field's index in the OGR layer definition, which is not the host's column index; it stays
  // -1 for the object id and the shape, which are not OGR fields.
  int ogr = -1;
};

// The table object. It holds no OGRLayer pointer, only the store and the layer's name, so a layer
// deleted or closed through another object is noticed at the next call instead of leaving a stale
// pointer. What it does keep (columns, names, shape type, reference) is a snapshot made by Rebuild
// and must be made again after a change of schema.
class LayerTable final : public ComObject<ITable, IFeatureClass, IDataset, IGeoDataset> {
 public:
  LayerTable(std::shared_ptr<OgrStore> store, std::string layer, bool readOnly = false)
      : store_(std::move(store)), layerName_(std::move(layer)), readOnly_(readOnly) {
    Rebuild();
  }

  // Internal
  OGRLayer* Layer() { return store_->ds ? store_->ds->GetLayerByName(layerName_.c_str()) : nullptr; }
  // The mutex has to be recursive: InsertRow, for one, holds it while WriteFeature takes it again
  // on the same thread.
  std::recursive_mutex& Mu() { return store_->mu; }
  const std::vector<Column>& Columns() const { return cols_; }
  bool HasShape() const { return hasShape_; }
  ISpatialReference* Sr() const { return sr_.get(); }
  std::string What() const { return "'" + FullPath() + "'"; }
  // The name a user sees. Only a store of several layers needs the layer's name in it: layer sites
  // gives "memory/sites" or "/data/plan.gpkg/sites", while a shapefile is just its own path,
  // "/data/towers.shp".
  std::string FullPath() const {
    if (store_->kind == CLSID_InMemoryWorkspaceFactory) return "memory/" + layerName_;
    if (store_->kind == CLSID_GeoPackageWorkspaceFactory) return store_->path + "/" + layerName_;
    return store_->path;
  }
  // Call this with the mutex held before using Layer(), which is null once the dataset is closed
  // or the layer is gone. The answer holds only as long as the mutex does.
  HRESULT CheckOpen() {
    if (!Layer()) return Fail(E_FAIL, "The table " + What() + " is closed or was deleted");
    return S_OK;
  }
  // To be called before every change to the layer. The store's write lock comes last, so a closed
  // or read-only table is refused without asking for it.
  HRESULT CheckWritable() {
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    if (readOnly_ || !store_->update) return Fail(E_ACCESSDENIED, "The table " + What() + " is read-only");
    return store_->TakeWriteLock();
  }
  // OGR ids have 64 bits and the host's have 32. An id such as 2147483648, one past the largest
  // LONG, is an error here rather than wrapping round to a negative id that would name another
  // row.
  HRESULT OidOf(GIntBig fid, LONG* oid) const {
    if (fid < std::numeric_limits<LONG>::min() || fid > std::numeric_limits<LONG>::max())
      return Fail(E_FAIL, "Object id " + std::to_string(fid) + " of " + What() + " does not fit in 32 bits");
    *oid = static_cast<LONG>(fid);
    return S_OK;
  }
  HRESULT ReadQuery(IQueryFilter* filter, Query* q);
  // The ids of the rows that pass the query, in layer order.
  HRESULT Select(const Query& q, std::vector<GIntBig>* fids);
  // The row comes back holding one reference that belongs to the caller, who passes it on or
  // attaches it to a ComPtr.
  HRESULT MakeRow(std::unique_ptr<OGRFeature> f, ISpatialReference* outSr, RowImpl** out);
  HRESULT WriteFeature(OGRFeature* f, bool create);
  HRESULT MakeCursor(IQueryFilter* filter, bool recycling, int mode, REFIID riid, void** out);
  HRESULT CursorOfIds(VARIANT oids, bool recycling, REFIID riid, void** out);

  // IClass
  HRESULT FindField(BSTR name, LONG* index) override { return fields_->FindField(name, index); }
  HRESULT get_Fields(IFields** f) override {
    // The collection is shared, not copied. Rebuild makes a new one instead of changing this one,
    // so a caller that keeps it goes on seeing the fields as they were.
    if (!f) return E_POINTER;
    *f = fields_.get();
    (*f)->AddRef();
    return S_OK;
  }
  HRESULT get_Indexes(IUnknown**) override { return E_NOTIMPL; }
  HRESULT AddField(IField* field) override {
    if (!field) return E_POINTER;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckWritable();
    if (FAILED(hr)) return hr;
    OGRFieldDefn d("", OFTString);
    hr = OgrFieldOf(field, &d);
    if (FAILED(hr)) return hr;
    // Keeps GDAL from printing the error; GDAL still records it, which is where GdalErrorText
    // finds the reason.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // Without the reset, a call that fails without a message would be explained by some earlier,
    // unrelated error.
    CPLErrorReset();
    if (Layer()->CreateField(&d) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot add field '" + FieldName(field) + "' to " + What() + ": " + GdalErrorText("refused"));
    // The new field is seen by the host only after this, since FindField and the rows work from
    // the snapshot and not from the layer.
    Rebuild();
    return S_OK;
  }
  HRESULT DeleteField(IField* field) override {
    if (!field) return E_POINTER;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckWritable();
    if (FAILED(hr)) return hr;
    int i = Layer()->GetLayerDefn()->GetFieldIndex(FieldName(field).c_str());
    if (i < 0) return Fail(E_INVALIDARG, "No field '" + FieldName(field) + "' in " + What());
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (Layer()->DeleteField(i) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot delete field '" + FieldName(field) + "' of " + What() + ": " + GdalErrorText("refused"));
    // OGR moves the fields after the deleted one down by one. With fields 0, 1 and 2, deleting 1
    // makes the old 2 the new 1, so the stored OGR indexes would point at the wrong field if they
    // were not made again.
    Rebuild();
    return S_OK;
  }
  HRESULT AddIndex(IUnknown*) override { return E_NOTIMPL; }
  HRESULT DeleteIndex(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_HasOID(VARIANT_BOOL* h) override { return h ? (*h = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_OIDFieldName(BSTR* n) override { return n ? (*n = Bstr(oidName_), S_OK) : E_POINTER; }
  HRESULT get_CLSID(CLSID* c) override { return c ? (*c = CLSID{}, S_OK) : E_POINTER; }
  HRESULT get_EXTCLSID(CLSID* c) override { return c ? (*c = CLSID{}, S_OK) : E_POINTER; }
  HRESULT get_Extension(IUnknown** e) override { return e ? (*e = nullptr, S_OK) : E_POINTER; }
  HRESULT get_ExtensionProperties(IUnknown** e) override { return e ? (*e = nullptr, S_OK) : E_POINTER; }

  // ITable
  HRESULT CreateRow(IRow** row) override;
  HRESULT GetRow(LONG oid, IRow** row) override;
  HRESULT GetRows(VARIANT oids, VARIANT_BOOL recycling, ICursor** c) override {
    return CursorOfIds(oids, recycling != 0, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT CreateRowBuffer(IRowBuffer** b) override;
  HRESULT UpdateSearchedRows(IQueryFilter* filter, IRowBuffer* values) override;
  HRESULT DeleteSearchedRows(IQueryFilter* filter) override;
  HRESULT RowCount(IQueryFilter* filter, LONG* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    std::lock_guard lock(Mu());
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    Query q;
    hr = ReadQuery(filter, &q);
    if (FAILED(hr)) return hr;
    // Without a condition the driver can often answer from its header or an index, so no row is
    // read by this code. Any condition goes through Select, which also applies the exact spatial
    // test that a driver's count may not.
    if (q.where.empty() && !q.geometry) {
      GIntBig c = Layer()->GetFeatureCount(TRUE);
      if (c > std::numeric_limits<LONG>::max()) return Fail(E_FAIL, "The row count of " + What() + " does not fit in 32 bits");
      *n = static_cast<LONG>(c);
      return S_OK;
    }
    std::vector<GIntBig> fids;
    hr = Select(q, &fids);
    if (FAILED(hr)) return hr;
    if (fids.size() > static_cast<size_t>(std::numeric_limits<LONG>::max()))
      return Fail(E_FAIL, "The row count of " + What() + " does not fit in 32 bits");
    *n = static_cast<LONG>(fids.size());
    return S_OK;
  }
  // The third argument of MakeCursor is the cursor's mode: 0 for search, 1 for update and 2 for
  // insert.
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL recycling, ICursor** c) override {
    return MakeCursor(f, recycling != 0, 0, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL recycling, ICursor** c) override {
    return MakeCursor(f, recycling != 0, 1, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Insert(VARIANT_BOOL buffering, ICursor** c) override {
    return MakeCursor(nullptr, buffering != 0, 2, uuidof<ICursor>(), reinterpret_cast<void**>(c));
  }

  // IObjectClass
  HRESULT get_ObjectClassID(LONG* id) override { return id ? (*id = -1, S_OK) : E_POINTER; }
  HRESULT get_RelationshipClasses(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_AliasName(BSTR* n) override { return get_Name(n); }

  // IFeatureClass
  HRESULT get_ShapeType(int32_t* t) override { return t ? (*t = shapeType_, S_OK) : E_POINTER; }
  HRESULT get_FeatureType(int32_t* t) override { return t ? (*t = quorFTSimple, S_OK) : E_POINTER; }
  HRESULT get_ShapeFieldName(BSTR* n) override { return n ? (*n = Bstr(shapeName_), S_OK) : E_POINTER; }
  HRESULT get_AreaField(IField** f) override { return f ? (*f = nullptr, S_OK) : E_POINTER; }
  HRESULT get_LengthField(IField** f) override { return f ? (*f = nullptr, S_OK) : E_POINTER; }
  HRESULT get_FeatureDataset(IUnknown** d) override { return d ? (*d = nullptr, S_OK) : E_POINTER; }
  HRESULT CreateFeature(IFeature** f) override;
  HRESULT GetFeature(LONG oid, IFeature** f) override;
  HRESULT GetFeatures(VARIANT oids, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return CursorOfIds(oids, recycling != 0, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT CreateFeatureBuffer(IFeatureBuffer** b) override;
  HRESULT FeatureCount(IQueryFilter* f, LONG* n) override { return RowCount(f, n); }
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return MakeCursor(f, recycling != 0, 0, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return MakeCursor(f, recycling != 0, 1, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }
  HRESULT Insert(VARIANT_BOOL buffering, IFeatureCursor** c) override {
    return MakeCursor(nullptr, buffering != 0, 2, uuidof<IFeatureCursor>(), reinterpret_cast<void**>(c));
  }

  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = sr_.get();
    if (*sr) (*sr)->AddRef();
    return S_OK;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    std::lock_guard lock(Mu());
    HRESULT hr = CheckOpen();
    if (FAILED(hr)) return hr;
    OGREnvelope env;
    Box b;
    // Asked with FALSE, GDAL may answer -1 for a count it would have to work out, so the test is
    // against 0: only a layer known to be empty is skipped. An empty layer, or one whose extent
    // cannot be had, gives the default Box.
    if (Layer()->GetFeatureCount(FALSE) != 0 && Layer()->GetExtent(&env, TRUE) == OGRERR_NONE)
      b = Box{env.MinX, env.MinY, env.MaxX, env.MaxY, false};
    return CreateEnvelope(b, sr_.get(), e);
  }

  // IDataset
  HRESULT get_Name(BSTR* n) override {
    if (!n) return E_POINTER;
    *n = Bstr(store_->kind == CLSID_ShapefileWorkspaceFactory ? fs::path(store_->path).stem().string() : layerName_);
    return S_OK;
  }
  HRESULT get_FullName(IName** n) override { return CreateDatasetName(FullPath(), hasShape_ ? quorDTFeatureClass : quorDTTable, n); }
  HRESULT get_BrowseName(BSTR* n) override { return get_Name(n); }
  HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = hasShape_ ? quorDTFeatureClass : quorDTTable, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* c) override {
    if (!c) return E_POINTER;
    std::string drv = store_->ds ? store_->ds->GetDriverName() : "";
    *c = Bstr(drv + (hasShape_ ? " Feature Class" : " Table"));
    return S_OK;
  }
  HRESULT get_Path(BSTR* p) override { return p ? (*p = Bstr(FullPath()), S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** ws) override;
  HRESULT CanCopy(VARIANT_BOOL* c) override { return c ? (*c = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT Copy(BSTR name, IWorkspace* ws, IDataset** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    auto n = WideToUtf8(name ? name : L"");
    if (!n || n->empty()) return Fail(E_INVALIDARG, "The copy of " + What() + " needs a valid name");
    return CopyTable(this, *n, ws, copy);
  }
  // Tells only whether the table was opened for writing. Delete must still get the write lock, so
  // it can fail after this has said yes.
  HRESULT CanDelete(VARIANT_BOOL* c) override { return c ? (*c = store_->update && !readOnly_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT CanRename(VARIANT_BOOL* c) override { return CanDelete(c); }
  HRESULT Delete() override;
  HRESULT Rename(BSTR name) override;

 protected:
  // The class derives from the feature interfaces whether or not the layer has shapes. A plain
  // table names them here as declined, so that it is not taken for a feature class.
  bool Declines(REFIID riid) override {
    return !hasShape_ && (riid == uuidof<IFeatureClass>() || riid == uuidof<IObjectClass>() || riid == uuidof<IGeoDataset>());
  }

 private:
  void Rebuild();

  // Shared with the other tables, rows and cursors of the same dataset, and kept open through
  // them: a row holds its table, and the table holds the store.
  std::shared_ptr<OgrStore> store_;
  std::string layerName_;
  // Makes this one view read-only even where the store itself is open for update, as
  // AttributeTableOf does.
  bool readOnly_;
  ComPtr<FieldsImpl> fields_;
  // Runs parallel to the list in fields_: entry i here says where the values of field i come from.
  // Whatever adds to one must add to the other at the same place.
  std::vector<Column> cols_;
  bool hasShape_ = false;
  int32_t shapeType_ = quorGeometryNull;
  std::string oidName_, shapeName_;
  ComPtr<ISpatialReference> sr_;
};

// Builds the host's view in a fixed order: the object id, the shape if there is one, then the OGR
// fields. A point layer with NAME and HEIGHT gets 0 for the id, 1 for the shape, 2 for NAME and 3
// for HEIGHT, and column 3 holds OGR index 1. In a table without shapes HEIGHT is column 2. When
// the layer is missing, the field list is left empty.
void LayerTable::Rebuild() {
  fields_ = ComPtr<FieldsImpl>::Attach(NewObject<FieldsImpl>());
  cols_.clear();
  std::lock_guard lock(Mu());
  OGRLayer* l = Layer();
  if (!l) return;
  OGRFeatureDefn* d = l->GetLayerDefn();
  // A driver without a named id column answers with an empty string, not null, and the host needs
  // some name for the column.
  oidName_ = *l->GetFIDColumn() ? l->GetFIDColumn() : "FID";
  fields_->fields_.emplace_back(ComPtr<IField>::Attach(MakeField(oidName_, quorFieldTypeOID)));
  cols_.push_back({Column::Oid});
  hasShape_ = d->GetGeomFieldCount() > 0;
  if (hasShape_) {
    OGRGeomFieldDefn* g = d->GetGeomFieldDefn(0);
    shapeName_ = *g->GetNameRef() ? g->GetNameRef() : "Shape";
    shapeType_ = HostShapeType(g->GetType());
    CreateSpatialReferenceFromOgr(g->GetSpatialRef(), sr_.put());
    auto* def = NewObject<GeometryDefImpl>();
    // A layer that takes any geometry has no single host type, and its definition is given as
    // polygon. shapeType_ itself stays quorGeometryNull, which is what lets putref_Shape accept a
    // shape of any type for such a layer.
    def->put_GeometryType(shapeType_ == quorGeometryNull ? quorGeometryPolygon : shapeType_);
    def->put_HasZ(OGR_GT_HasZ(g->GetType()) ? VARIANT_TRUE : VARIANT_FALSE);
    def->putref_SpatialReference(sr_.get());
    FieldImpl* f = MakeField(shapeName_, quorFieldTypeGeometry);
    f->def_ = ComPtr<IGeometryDef>::Attach(def);
    fields_->fields_.emplace_back(ComPtr<IField>::Attach(f));
    cols_.push_back({Column::Shape});
  }
  for (int i = 0; i < d->GetFieldCount(); ++i) {
    const OGRFieldDefn* fd = d->GetFieldDefn(i);
    FieldImpl* f = MakeField(fd->GetNameRef(), HostTypeOf(fd));
    f->length_ = fd->GetWidth();
    f->scale_ = fd->GetPrecision();
    f->nullable_ = fd->IsNullable() ? VARIANT_TRUE : VARIANT_FALSE;
    fields_->fields_.emplace_back(ComPtr<IField>::Attach(f));
    cols_.push_back({Column::Attribute, i});
  }
}

// Turns the host's filter into a where clause, a geometry and a relation, with the geometry
// brought into the layer's reference. No filter leaves the query as it came, which passes every
// row. It uses the snapshot only, so it does not itself need the layer.
HRESULT LayerTable::ReadQuery(IQueryFilter* filter, Query* q) {
  if (!filter) return S_OK;
  BSTR w = nullptr;
  filter->get_WhereClause(&w);
  auto where = WideToUtf8(w ? w : L"");
  SysFreeString(w);
  if (!where) return Fail(E_INVALIDARG, "The where clause is not valid text");
  q->where = *where;
  filter->get_OutputSpatialReference(nullptr, q->outputSr.put());
  ComPtr<ISpatialFilter> sf;
  // A filter that is not spatial is an ordinary case and not an error: its where clause and output
  // reference have been read by now.
  if (FAILED(filter->QueryInterface(uuidof<ISpatialFilter>(), sf.put_void()))) return S_OK;
  ComPtr<IGeometry> g;
  sf->get_Geometry(g.put());
  sf->get_SpatialRel(&q->rel);
  // A spatial filter without a geometry or a relation restricts nothing, so it is left out before
  // the check for shapes and works on a plain table too.
  if (!g || q->rel == quorSpatialRelUndefined) return S_OK;
  if (!hasShape_) return Fail(E_INVALIDARG, "The table " + What() + " has no shapes to filter by");
  q->geometry = GeometryToOgr(g.get());
  if (!q->geometry) return Fail(E_INVALIDARG, "The filter geometry cannot be used: " + LastErrorMessage());
  ComPtr<ISpatialReference> gsr;
  g->get_SpatialReference(gsr.put());
  const OGRSpatialReference* from = OgrOf(gsr.get());
  const OGRSpatialReference* to = OgrOf(sr_.get());
  // Coordinates can be converted only when both references are known. If either is missing or
  // empty, the filter geometry is compared with the layer's numbers as they stand.
  if (from && to && !from->IsEmpty() && !to->IsEmpty() && !SameSpatialReference(gsr.get(), sr_.get())) {
    if (ProjectOgr(q->geometry.get(), from, to) != OGRERR_NONE)
      return Fail(E_FAIL, "The filter geometry cannot be projected into the reference of " + What());
  }
  return S_OK;
}

// The exact test, made on each feature the layer's own filter lets through, as OGR's spatial
// filter knows nothing of the relation asked for. With no filter geometry every row passes; with
// one, a row without a shape never does.
bool Passes(const Query& q, const OGRGeometry* g) {
  if (!q.geometry) return true;
  if (!g || g->IsEmpty()) return false;
  if (q.rel == quorSpatialRelEnvelopeIntersects) {
    OGREnvelope a, b;
    q.geometry->getEnvelope(&a);
    g->getEnvelope(&b);
    // Boxes that only touch count as intersecting: x from 0 to 10 meets x from 10 to 20 when their
    // y ranges meet too.
    return a.Intersects(b);
  }
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // The relation is read from the filter's side: Contains keeps the rows that lie inside the
  // filter geometry, Within those that have it inside them. A relation not named here is treated
  // as a plain intersection.
  if (q.rel == quorSpatialRelContains) return q.geometry->Contains(g);
  if (q.rel == quorSpatialRelWithin) return g->Contains(q.geometry.get());
  return q.geometry->Intersects(g);
}

// Gathers all ids before anything is done with them, so that a caller may change or delete rows
// without disturbing a read in progress. The layer must be open: callers run CheckOpen or
// CheckWritable first, under the same mutex. Ids are added to the end of the vector.
HRESULT LayerTable::Select(const Query& q, std::vector<GIntBig>* fids) {
  std::lock_guard lock(Mu());
  OGRLayer* l = Layer();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // Some drivers hand the filter to their database as text; OGR's own
  // parser first makes sure it is one expression over this table's fields.
  auto bad = [&](const char* why) {
    return Fail(E_INVALIDARG, "The where clause '" + q.where + "' is not valid for " + What() + ": " + GdalErrorText(why));
  };
  if (!q.where.empty()) {
    OGRFeatureQuery check;
    if (check.Compile(l->GetLayerDefn(), q.where.c_str(), TRUE, nullptr) != OGRERR_NONE) return bad("syntax error");
  }
  if (l->SetAttributeFilter(q.where.empty() ? nullptr : q.where.c_str()) != OGRERR_NONE) {
    // The refused filter is taken off at once, as this return skips the clean-up at the end.
    l->SetAttributeFilter(nullptr);
    return bad("syntax error");
  }
  l->SetSpatialFilter(q.geometry ? q.geometry.get() : nullptr);
  l->ResetReading();
  HRESULT hr = S_OK;
  while (OGRFeature* f = l->GetNextFeature()) {
    if (Passes(q, f->GetGeometryRef())) fids->push_back(f->GetFID());
    OGRFeature::DestroyFeature(f);
  }
  // GetNextFeature answers null both at the end and on a failed read. Only the error state tells
  // them apart; without this check a broken file would look like a short table.
  if (CPLGetLastErrorType() == CE_Failure) hr = Fail(E_FAIL, "Cannot read " + What() + ": " + GdalErrorText("read failed"));
  // The filters belong to the layer, which other tables and cursors of the store share. Left in
  // place, they would hide rows from the plain count in RowCount and from the search for the
  // highest id in WriteFeature.
  l->SetAttributeFilter(nullptr);
  l->SetSpatialFilter(nullptr);
  l->ResetReading();
  return hr;
}

// The one way a row is added or changed. After a successful create the feature carries its new id,
// which is how RowImpl knows that its next Store is an update.
HRESULT LayerTable::WriteFeature(OGRFeature* f, bool create) {
  std::lock_guard lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  // A write that fails may only say so: the call still answers success.
  WriteWatch watch;
  CPLErrorReset();
  // For a new row in memory the id is chosen here. The next id is kept in the store, by layer, so
  // tables opened separately on one layer draw from the same count and an id is not given out
  // again after its row is deleted.
  if (create && store_->kind == CLSID_InMemoryWorkspaceFactory && f->GetFID() == OGRNullFID) {
    auto it = store_->nextFid.find(layerName_);
    if (it == store_->nextFid.end()) {
      // Starting from 0 gives the first row of an empty layer the id 1. With ids 1, 2 and 7
      // present the next row gets 8, and gaps are not filled. The scan is made once for a layer;
      // later rows only count up.
      GIntBig top = 0;
      Layer()->ResetReading();
      while (OGRFeature* g = Layer()->GetNextFeature()) {
        top = std::max(top, g->GetFID());
        OGRFeature::DestroyFeature(g);
      }
      it = store_->nextFid.emplace(layerName_, top + 1).first;
    }
    f->SetFID(it->second++);
  }
  OGRErr e = create ? Layer()->CreateFeature(f) : Layer()->SetFeature(f);
  // If GDAL has already reported an error, the watch keeps that first message; this supplies one
  // when the call failed in silence.
  if (e != OGRERR_NONE) watch.NoteFailure(GdalErrorText("refused"));
  if (!watch.Failed()) return S_OK;
  // Named as the user named it, not as the temporary it is written to.
  const std::string shown = RunOutputPath(FullPath());
  const std::string failure = std::string(create ? "Cannot add a row to '" : "Cannot update a row of '") + shown +
                              "': " + watch.Cause(shown) + ".";
  // The output is not whole: it goes when it closes.
  if (store_->made && store_->failure.empty()) store_->failure = failure, store_->toldFailure = true;
  return Fail(QUOR_E_WRITE_FAULT, failure);
}

// ---------------------------------------------------------------- rows

class RowImpl final : public ComObject<IFeature, IFeatureBuffer> {
 public:
  RowImpl(LayerTable* t, std::unique_ptr<OGRFeature> f, ISpatialReference* outSr)
      : table_(t), f_(std::move(f)), outSr_(outSr) {}
  OGRFeature* Feature() { return f_.get(); }
  // Drops the cached shape together with the feature it was made from; otherwise a reused row
  // would show the previous row's geometry.
  void Reset(std::unique_ptr<OGRFeature> f) { f_ = std::move(f), shape_ = nullptr; }
  // A feature without an id is not in the layer yet. This alone decides whether Store adds or
  // updates, and whether the row has an object id to show.
  bool IsNew() const { return f_->GetFID() == OGRNullFID; }

  HRESULT get_Value(LONG i, VARIANT* v) override {
    if (!v) return E_POINTER;
    VariantInit(v);
    const auto& cols = table_->Columns();
    if (i < 0 || static_cast<size_t>(i) >= cols.size()) return Fail(E_INVALIDARG, "No field " + std::to_string(i) + " in " + table_->What());
    // The host's index goes through the column list, never straight to OGR: the id and the shape
    // come first, so host column 2 of a feature class is OGR field 0.
    switch (cols[i].kind) {
      case Column::Oid: {
        if (IsNew()) return v->vt = VT_NULL, S_OK;
        LONG oid;
        HRESULT hr = table_->OidOf(f_->GetFID(), &oid);
        if (FAILED(hr)) return hr;
        v->vt = VT_I4, v->lVal = oid;
        return S_OK;
      }
      case Column::Shape: {
        ComPtr<IGeometry> g;
        HRESULT hr = get_Shape(g.put());
        if (FAILED(hr)) return hr;
        if (!g) return v->vt = VT_NULL, S_OK;
        // Detach hands the reference to the VARIANT, whose owner releases it by clearing the
        // value.
        v->vt = VT_UNKNOWN, v->punkVal = g.Detach();
        return S_OK;
      }
      default: return OgrToVariant(f_.get(), cols[i].ogr, v);
    }
  }
  HRESULT put_Value(LONG i, VARIANT v) override {
    const auto& cols = table_->Columns();
    if (i < 0 || static_cast<size_t>(i) >= cols.size()) return Fail(E_INVALIDARG, "No field " + std::to_string(i) + " in " + table_->What());
    switch (cols[i].kind) {
      case Column::Oid: return Fail(E_ACCESSDENIED, "The object id of a row cannot be set");
      case Column::Shape: {
        if (v.vt == VT_NULL || v.vt == VT_EMPTY) return putref_Shape(nullptr);
        ComPtr<IGeometry> g;
        if (v.vt != VT_UNKNOWN || !v.punkVal || FAILED(v.punkVal->QueryInterface(uuidof<IGeometry>(), g.put_void())))
          return Fail(DISP_E_TYPEMISMATCH, "The shape field of " + table_->What() + " takes a geometry");
        return putref_Shape(g.get());
      }
      default: return VariantToOgr(f_.get(), cols[i].ogr, v, table_->What());
    }
  }
  HRESULT get_Fields(IFields** f) override { return table_->get_Fields(f); }
  HRESULT get_HasOID(VARIANT_BOOL* h) override { return h ? (*h = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_OID(LONG* oid) override {
    if (!oid) return E_POINTER;
    *oid = -1;
    // A row not yet stored is not an error: it gives the id -1 and S_FALSE, which passes a
    // SUCCEEDED test, so a caller that needs a real id must compare with S_OK.
    if (IsNew()) return S_FALSE;
    return table_->OidOf(f_->GetFID(), oid);
  }
  HRESULT get_Table(ITable** t) override {
    if (!t) return E_POINTER;
    *t = table_.get();
    (*t)->AddRef();
    return S_OK;
  }
  // A row with an id overwrites the stored row of that id. What is written is the OGR feature, so
  // a shape counts only once putref_Shape has put it there.
  HRESULT Store() override { return table_->WriteFeature(f_.get(), IsNew()); }
  HRESULT Delete() override {
    if (IsNew()) return Fail(E_FAIL, "The row was never stored");
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckWritable();
    if (FAILED(hr)) return hr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    if (table_->Layer()->DeleteFeature(f_->GetFID()) != OGRERR_NONE)
      return Fail(QUOR_E_WRITE_FAULT, "Cannot delete a row of " + table_->What() + ": " + GdalErrorText("refused"));
    // The object outlives its row. Without an id a second Delete is refused, and a Store would add
    // the values as a new row.
    f_->SetFID(OGRNullFID);
    return S_OK;
  }
  HRESULT get_Shape(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = nullptr;
    if (!table_->HasShape()) return Fail(E_FAIL, "The table " + table_->What() + " has no shapes");
    // The shape is made on first use and kept, so repeated calls return the same object. A row
    // without geometry succeeds with null.
    if (!shape_) {
      const OGRGeometry* og = f_->GetGeometryRef();
      if (!og) return S_OK;
      HRESULT hr = GeometryFromOgr(og, table_->Sr(), shape_.put());
      if (FAILED(hr)) return hr;
      if (outSr_ && !SameSpatialReference(outSr_.get(), table_->Sr())) {
        hr = shape_->Project(outSr_.get());
        if (FAILED(hr)) return hr;
      }
    }
    *g = shape_.get();
    (*g)->AddRef();
    return S_OK;
  }
  // Brings the shape into the table's reference and checks its type before the feature is touched,
  // so a refused shape leaves the row's geometry as it was. The layer itself changes only at
  // Store.
  HRESULT putref_Shape(IGeometry* g) override {
    if (!table_->HasShape()) return Fail(E_FAIL, "The table " + table_->What() + " has no shapes");
    shape_ = nullptr;
    if (!g) {
      f_->SetGeometryDirectly(nullptr);
      return S_OK;
    }
    auto og = GeometryToOgr(g);
    if (!og) return Fail(E_INVALIDARG, "Cannot store the shape: " + LastErrorMessage());
    ComPtr<ISpatialReference> gsr;
    g->get_SpatialReference(gsr.put());
    const OGRSpatialReference* from = OgrOf(gsr.get());
    const OGRSpatialReference* to = OgrOf(table_->Sr());
    if (from && to && !from->IsEmpty() && !to->IsEmpty() && !SameSpatialReference(gsr.get(), table_->Sr())) {
      if (ProjectOgr(og.get(), from, to) != OGRERR_NONE) return Fail(E_FAIL, "The shape cannot be projected into " + table_->What());
    }
    int32_t want = 0;
    table_->get_ShapeType(&want);
    int32_t have = HostShapeType(og->getGeometryType());
    if (want != quorGeometryNull && have != want)
      return Fail(E_INVALIDARG, "The shape is not of the shape type of " + table_->What());
    // The feature takes ownership of the geometry, hence the release from the unique_ptr.
    f_->SetGeometryDirectly(og.release());
    return S_OK;
  }
  // Converts the feature's geometry anew at each call instead of using the cached shape.
  HRESULT get_ShapeCopy(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = nullptr;
    const OGRGeometry* og = f_->GetGeometryRef();
    if (!og) return S_OK;
    HRESULT hr = GeometryFromOgr(og, table_->Sr(), g);
    // A copy comes in the cursor's output reference, as the shape does.
    if (SUCCEEDED(hr) && *g && outSr_ && !SameSpatialReference(outSr_.get(), table_->Sr())) {
      hr = (*g)->Project(outSr_.get());
      // On failure the caller must not receive a geometry in the wrong reference, so it is
      // released and the result set back to null.
      if (FAILED(hr)) (*g)->Release(), *g = nullptr;
    }
    return hr;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    // Going through get_Shape gives the extent in the cursor's output reference, if it has one. A
    // row without geometry has an empty envelope.
    ComPtr<IGeometry> g;
    HRESULT hr = get_Shape(g.put());
    if (FAILED(hr)) return hr;
    if (!g) return CreateEnvelope(Box{}, table_->Sr(), e);
    return g->get_Envelope(e);
  }

 protected:
  bool Declines(REFIID riid) override {
    return !table_->HasShape() && (riid == uuidof<IFeature>() || riid == uuidof<IFeatureBuffer>());
  }

 private:
  ComPtr<LayerTable> table_;
  std::unique_ptr<OGRFeature> f_;
  ComPtr<ISpatialReference> outSr_;
  ComPtr<IGeometry> shape_;
};

// Finds the row object behind an interface, or null for a null pointer or another implementation.
// The result carries no reference of its own: it lives only as long as the caller's pointer does.
RowImpl* RowOf(IUnknown* u) {
  ComPtr<IRowBuffer> b;
  if (!u || FAILED(u->QueryInterface(uuidof<IRowBuffer>(), b.put_void()))) return nullptr;
  return dynamic_cast<RowImpl*>(b.get());
}

HRESULT LayerTable::MakeRow(std::unique_ptr<OGRFeature> f, ISpatialReference* outSr, RowImpl** out) {
  *out = NewObject<RowImpl>(this, std::move(f), outSr);
  return S_OK;
}

HRESULT LayerTable::CreateRow(IRow** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  // A row to be stored asks for write access at once, so a read-only table refuses it here and not
  // after the caller has filled it in. Nothing reaches the layer until Store.
  std::lock_guard lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  RowImpl* r;
  MakeRow(std::make_unique<OGRFeature>(Layer()->GetLayerDefn()), nullptr, &r);
  *row = r;
  return S_OK;
}
HRESULT LayerTable::CreateRowBuffer(IRowBuffer** b) {
  if (!b) return E_POINTER;
  *b = nullptr;
  std::lock_guard lock(Mu());
  // A buffer only holds values, so an open table is enough; InsertRow checks for write access when
  // the buffer is used.
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  RowImpl* r;
  MakeRow(std::make_unique<OGRFeature>(Layer()->GetLayerDefn()), nullptr, &r);
  *b = static_cast<IFeature*>(r);
  return S_OK;
}
HRESULT LayerTable::CreateFeatureBuffer(IFeatureBuffer** b) {
  if (!b) return E_POINTER;
  ComPtr<IRowBuffer> rb;
  HRESULT hr = CreateRowBuffer(rb.put());
  if (FAILED(hr)) return hr;
  return rb->QueryInterface(uuidof<IFeatureBuffer>(), reinterpret_cast<void**>(b));
}
HRESULT LayerTable::CreateFeature(IFeature** f) {
  if (!f) return E_POINTER;
  ComPtr<IRow> r;
  HRESULT hr = CreateRow(r.put());
  if (FAILED(hr)) return hr;
  return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
}
HRESULT LayerTable::GetRow(LONG oid, IRow** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  std::lock_guard lock(Mu());
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  std::unique_ptr<OGRFeature> f(Layer()->GetFeature(oid));
  if (!f) return Fail(E_INVALIDARG, "No row with object id " + std::to_string(oid) + " in " + What());
  RowImpl* r;
  MakeRow(std::move(f), nullptr, &r);
  *row = r;
  return S_OK;
}
HRESULT LayerTable::GetFeature(LONG oid, IFeature** f) {
  if (!f) return E_POINTER;
  ComPtr<IRow> r;
  HRESULT hr = GetRow(oid, r.put());
  if (FAILED(hr)) return hr;
  return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
}

// ---------------------------------------------------------------- cursors

class CursorImpl final : public ComObject<ICursor, IFeatureCursor> {
 public:
  // mode 0 search, 1 update, 2 insert
  CursorImpl(LayerTable* t, int mode, bool flag, std::vector<GIntBig> fids, ComPtr<ISpatialReference> outSr)
      : table_(t), mode_(mode), flag_(flag), fids_(std::move(fids)), outSr_(std::move(outSr)) {}
  // Commits inserts still waiting. A failure here has no return value to travel in, so a caller
  // that must know whether the rows were kept calls Flush first.
  ~CursorImpl() override { Flush(); }

  HRESULT get_Fields(IFields** f) override { return table_->get_Fields(f); }
  HRESULT FindField(BSTR n, LONG* i) override { return table_->FindField(n, i); }
  HRESULT NextRow(IRow** row) override {
    if (!row) return E_POINTER;
    *row = nullptr;
    if (mode_ == 2) return Fail(E_FAIL, "An insert cursor yields no rows");
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckOpen();
    if (FAILED(hr)) return hr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    while (pos_ < fids_.size()) {
      GIntBig fid = fids_[pos_++];
      std::unique_ptr<OGRFeature> f(table_->Layer()->GetFeature(fid));
      if (!f) continue;  // deleted since the search began
      LONG oid;
      hr = table_->OidOf(fid, &oid);
      if (FAILED(hr)) return hr;
      // A recycling cursor reuses its row unless the caller still holds it.
      if (flag_ && current_ && Refs(static_cast<IFeature*>(current_.get())) == 1) {
        current_->Reset(std::move(f));
      } else {
        RowImpl* r;
        table_->MakeRow(std::move(f), outSr_.get(), &r);
        current_ = ComPtr<RowImpl>::Attach(r);
      }
      *row = static_cast<IFeature*>(current_.get());
      (*row)->AddRef();
      return S_OK;
    }
    // Past the end the cursor stands on no row, so a DeleteRow after the loop is refused instead
    // of acting on the last row.
    current_ = nullptr;
    return S_FALSE;
  }
  HRESULT UpdateRow(IRow* row) override {
    if (mode_ != 1) return Fail(E_FAIL, "Only an update cursor updates rows");
    RowImpl* r = RowOf(row);
    if (!r) return E_INVALIDARG;
    // The row is written under the id it carries, whichever row the cursor stands on.
    return table_->WriteFeature(r->Feature(), false);
  }
  HRESULT DeleteRow() override {
    if (mode_ != 1) return Fail(E_FAIL, "Only an update cursor deletes rows");
    if (!current_) return Fail(E_FAIL, "The cursor stands on no row");
    // Deletes the row last returned by NextRow. That row then has no id, so a second call before
    // the next NextRow fails.
    return current_->Delete();
  }
  HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) override {
    if (mode_ != 2) return Fail(E_FAIL, "Only an insert cursor inserts rows");
    RowImpl* r = RowOf(buffer);
    if (!r) return E_INVALIDARG;
    std::lock_guard lock(table_->Mu());
    HRESULT hr = table_->CheckWritable();
    if (FAILED(hr)) return hr;
    GDALDataset* ds = table_->Layer()->GetDataset();
    // A buffering cursor puts its inserts into one transaction, opened at the first insert and
    // only where the dataset supports it, as committing each row separately is slow in a database.
    // If it cannot be opened, the rows are written one by one and Flush has nothing to do.
    if (flag_ && !inTransaction_ && ds && ds->TestCapability(ODsCTransactions))
      inTransaction_ = ds->StartTransaction() == OGRERR_NONE;
    // The buffer may be inserted again; each insert makes a new row.
    std::unique_ptr<OGRFeature> f(r->Feature()->Clone());
    // The clone may carry the id of a stored row. Without clearing it the insert would ask for
    // that id again instead of a new one.
    f->SetFID(OGRNullFID);
    hr = table_->WriteFeature(f.get(), true);
    if (FAILED(hr)) return hr;
    if (oid) {
      VariantInit(oid);
      LONG id;
      hr = table_->OidOf(f->GetFID(), &id);
      if (FAILED(hr)) return hr;
      oid->vt = VT_I4, oid->lVal = id;
    }
    return S_OK;
  }
  HRESULT Flush() override {
    if (!inTransaction_) return S_OK;
    std::lock_guard lock(table_->Mu());
    // Cleared before the commit, so that a commit that fails is reported once and not tried again
    // by the destructor.
    inTransaction_ = false;
    OGRLayer* l = table_->Layer();
    GDALDataset* ds = l ? l->GetDataset() : nullptr;
    WriteWatch watch;
    CPLErrorReset();
    if (!ds || ds->CommitTransaction() != OGRERR_NONE) watch.NoteFailure(GdalErrorText("commit failed"));
    if (watch.Failed())
      return Fail(QUOR_E_WRITE_FAULT, "Cannot commit the rows inserted into " + table_->What() + ": " +
                                          watch.Cause(table_->FullPath()) + ".");
    return S_OK;
  }
  HRESULT NextFeature(IFeature** f) override {
    if (!f) return E_POINTER;
    ComPtr<IRow> r;
    HRESULT hr = NextRow(r.put());
    *f = nullptr;
    if (hr != S_OK) return hr;
    return r->QueryInterface(uuidof<IFeature>(), reinterpret_cast<void**>(f));
  }
  HRESULT UpdateFeature(IFeature* f) override { return UpdateRow(f); }
  HRESULT DeleteFeature() override { return DeleteRow(); }
  HRESULT InsertFeature(IFeatureBuffer* b, VARIANT* oid) override { return InsertRow(b, oid); }

 private:
  // COM has no call that reads the reference count, but Release returns what is left; taking one
  // reference and giving it back leaves the count as it was.
  static ULONG Refs(IUnknown* u) {
    u->AddRef();
    return u->Release();
  }
  ComPtr<LayerTable> table_;
  int mode_;
  bool flag_;  // recycling (search, update) or buffering (insert)
  // Ids rather than features, so a cursor over a large table holds only 8 bytes for each row.
  std::vector<GIntBig> fids_;
  size_t pos_ = 0;
  ComPtr<ISpatialReference> outSr_;
  // The row last returned: the one DeleteRow acts on and a recycling cursor fills again.
  ComPtr<RowImpl> current_;
  bool inTransaction_ = false;
};

HRESULT LayerTable::MakeCursor(IQueryFilter* filter, bool flag, int mode, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard lock(Mu());
  // Update and insert cursors claim the write lock when they are made, so a table that cannot be
  // written is refused before the first row.
  HRESULT hr = mode == 0 ? CheckOpen() : CheckWritable();
  if (FAILED(hr)) return hr;
  Query q;
  std::vector<GIntBig> fids;
  if (mode != 2) {
    hr = ReadQuery(filter, &q);
    if (SUCCEEDED(hr)) hr = Select(q, &fids);
    if (FAILED(hr)) return hr;
  }
  ComPtr<CursorImpl> c = ComPtr<CursorImpl>::Attach(NewObject<CursorImpl>(this, mode, flag, std::move(fids), q.outputSr));
  return c->QueryInterface(riid, out);
}

// Makes a search cursor from the caller's own ids. They come in the order given, an id listed
// twice gives its row twice, and an id without a row is passed over by NextRow without an error.
HRESULT LayerTable::CursorOfIds(VARIANT oids, bool recycling, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(oids.vt & VT_ARRAY) || !oids.parray) return E_INVALIDARG;
  SAFEARRAY* a = oids.parray;
  std::vector<GIntBig> fids;
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
    VARTYPE vt = a->vt;
    if (vt == VT_I4) fids.push_back(static_cast<const LONG*>(a->pvData)[i]);
    else if (vt == VT_VARIANT) {
      double d;
      if (!VariantToDouble(static_cast<const VARIANT*>(a->pvData)[i], &d)) return E_INVALIDARG;
      // Ids in a VARIANT array may be of any type that converts to a number; a fraction is cut
      // off, so 3.7 becomes 3.
      fids.push_back(static_cast<GIntBig>(d));
    } else return E_INVALIDARG;
  }
  std::lock_guard lock(Mu());
  HRESULT hr = CheckOpen();
  if (FAILED(hr)) return hr;
  ComPtr<CursorImpl> c = ComPtr<CursorImpl>::Attach(NewObject<CursorImpl>(this, 0, recycling, std::move(fids), nullptr));
  return c->QueryInterface(riid, out);
}

// Gives the buffer's values to each row that matches. The ids are gathered before the first write,
// so a change to the very field the filter tests cannot make the loop skip or repeat rows. A
// failure stops it, and the rows already written stay changed.
HRESULT LayerTable::UpdateSearchedRows(IQueryFilter* filter, IRowBuffer* values) {
  RowImpl* v = RowOf(values);
  if (!v) return E_INVALIDARG;
  ComPtr<ICursor> c;
  HRESULT hr = Update(filter, VARIANT_FALSE, c.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> r;
  while ((hr = c->NextRow(r.put())) == S_OK) {
    RowImpl* row = RowOf(r.get());
    OGRFeature* src = v->Feature();
    for (int i = 0; i < src->GetFieldCount(); ++i)
      if (src->IsFieldSet(i)) row->Feature()->SetField(i, src->GetRawFieldRef(i));
    if (src->GetGeometryRef()) row->Feature()->SetGeometry(src->GetGeometryRef());
    hr = c->UpdateRow(r.get());
    if (FAILED(hr)) return hr;
  }
  // The loop ends normally with S_FALSE, which must not reach the caller as the result of a
  // finished update.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT LayerTable::DeleteSearchedRows(IQueryFilter* filter) {
  ComPtr<ICursor> c;
  HRESULT hr = Update(filter, VARIANT_FALSE, c.put());
  if (FAILED(hr)) return hr;
  ComPtr<IRow> r;
  while ((hr = c->NextRow(r.put())) == S_OK) {
    // The cursor does not recycle and its ids are already gathered, so deleting the current row
    // does not disturb the walk. Rows deleted before a failure stay deleted.
    hr = c->DeleteRow();
    if (FAILED(hr)) return hr;
  }
  return FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------- datasets

HRESULT LayerTable::Delete() {
  std::unique_lock lock(Mu());
  HRESULT hr = CheckWritable();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store_->kind == CLSID_ShapefileWorkspaceFactory) {
    std::string path = store_->path;
    // A shapefile store is a single layer in its own files, so deleting the table means removing
    // those files, and GDAL must let go of them first.
    store_->Close();
    ForgetStore(path);
    return DeleteDatasetFiles(path);
  }
  GDALDataset* ds = store_->ds;
  // GDAL deletes a layer by its index, which can change as layers come and go, so it is looked up
  // by name each time. Afterwards the table's own lookup finds nothing, and later calls say that
  // it was deleted.
  for (int i = 0; i < ds->GetLayerCount(); ++i)
    if (ds->GetLayer(i)->GetName() == layerName_) {
      if (ds->DeleteLayer(i) != OGRERR_NONE) return Fail(E_FAIL, "Cannot delete " + What() + ": " + GdalErrorText("refused"));
      return S_OK;
    }
  return Fail(E_FAIL, "The table " + What() + " is gone");
}

HRESULT LayerTable::Rename(BSTR name) {
  auto n = name ? WideToUtf8(name) : std::optional<std::string>();
  if (!n) return E_INVALIDARG;
  HRESULT hr = CheckObjectName(*n, "table");
  if (FAILED(hr)) return hr;
  // A shapefile's rename puts a new store in place: the lock belongs to the
  // old one, which must outlive it.
  const std::shared_ptr<OgrStore> locked = store_;
  std::lock_guard lock(locked->mu);
  hr = CheckWritable();
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store_->kind == CLSID_ShapefileWorkspaceFactory) {
    fs::path from(store_->path);
    // The new file stays in the same folder with the same extension: "/data/towers.shp" renamed to
    // sites becomes "/data/sites.shp".
    std::string to = (from.parent_path() / (*n + from.extension().string())).string();
    std::string old = store_->path;
    // Closing writes what is left; an output not written whole is not renamed.
    hr = store_->Close();
    ForgetStore(old);
    if (FAILED(hr)) return hr;
    hr = RenameDatasetFiles(old, to);
    // Whichever way the rename went, the files are opened again under the name they now have, so a
    // failed rename leaves the table usable under its old name. The rename's own error is returned
    // ahead of one from opening.
    std::string now = SUCCEEDED(hr) ? to : old;
    std::shared_ptr<OgrStore> s;
    HRESULT hr2 = OpenStore(now, store_->kind, store_->workspace, &s);
    if (SUCCEEDED(hr2)) {
      store_ = s;
      layerName_ = s->ds->GetLayer(0)->GetName();
      Rebuild();
    }
    return FAILED(hr) ? hr : hr2;
  }
  OGRLayer* l = Layer();
  if (store_->ds->GetLayerByName(n->c_str()))
    return Fail(QUOR_E_ALREADY_EXISTS, "Cannot rename " + What() + ": '" + *n + "' exists already");
  if (l->Rename(n->c_str()) != OGRERR_NONE) return Fail(E_FAIL, "Cannot rename " + What() + ": " + GdalErrorText("refused"));
  // The table finds its layer by this name, so it has to follow the rename at once or the next
  // call would take the layer for deleted.
  layerName_ = *n;
  return S_OK;
}

// Reads the schema from a field collection and makes the layer.
HRESULT CreateLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, IFields* fields,
                    bool featureClass, const std::string& shapeFieldName, const std::string& what,
                    ComPtr<LayerTable>* out) {
  if (!fields) return Fail(E_POINTER, "No fields given for " + what);
  HRESULT hr = CheckObjectName(layerName, featureClass ? "feature class" : "table");
  // The write lock is asked for before the schema is read; a name that is refused never gets that
  // far.
  if (FAILED(hr) || FAILED(hr = store->TakeWriteLock())) return hr;
  LONG n = 0;
  fields->get_FieldCount(&n);
  std::string oidName, shapeName;
  int32_t shapeType = quorGeometryNull;
  VARIANT_BOOL hasZ = VARIANT_FALSE;
  ComPtr<ISpatialReference> sr;
  std::vector<ComPtr<IField>> attrs;
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IField> f;
    fields->get_Field(i, f.put());
    if (!f) continue;
    int32_t t = FieldType(f.get());
    if (t == quorFieldTypeOID) {
      // The id field gives only its name: the driver makes the column itself, so it is not among
      // the attributes created below.
      oidName = FieldName(f.get());
    } else if (t == quorFieldTypeGeometry) {
      if (!shapeName.empty()) return Fail(E_INVALIDARG, what + " can hold one geometry field only");
      shapeName = FieldName(f.get());
      ComPtr<IGeometryDef> def;
      f->get_GeometryDef(def.put());
      if (!def) return Fail(E_INVALIDARG, "The geometry field '" + shapeName + "' of " + what + " has no geometry definition");
      def->get_GeometryType(&shapeType);
      def->get_HasZ(&hasZ);
      def->get_SpatialReference(sr.put());
    } else {
      attrs.push_back(f);
    }
  }
  if (featureClass && shapeName.empty()) return Fail(E_INVALIDARG, what + " needs a geometry field");
  if (!featureClass && !shapeName.empty()) return Fail(E_INVALIDARG, "A table cannot hold the geometry field '" + shapeName + "'");
  if (featureClass && (shapeType < quorGeometryPoint || shapeType > quorGeometryPolygon))
    return Fail(E_INVALIDARG, "The geometry field of " + what + " has no shape type");
  // A shape field name given by the caller wins over the one in the field collection.
  if (!shapeFieldName.empty()) shapeName = shapeFieldName;
  for (const std::string& nm : {oidName, shapeName})
    if (!nm.empty() && FAILED(hr = CheckObjectName(nm, "field"))) return hr;

  std::lock_guard lock(store->mu);
  if (!store->update) return Fail(E_ACCESSDENIED, "Cannot create " + what + ": the workspace is read-only");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  if (store->ds->GetLayerByName(layerName.c_str())) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create " + what + ": it exists already");
  std::vector<std::string> opts;
  bool gpkg = store->kind == CLSID_GeoPackageWorkspaceFactory;
  // Among the stores here only a GeoPackage is told what to call its id and geometry columns; for
  // the others these names have no effect on the layer.
  if (gpkg && !oidName.empty()) opts.push_back("FID=" + oidName);
  if (gpkg && !shapeName.empty()) opts.push_back("GEOMETRY_NAME=" + shapeName);
  if (gpkg) opts.push_back("SPATIAL_INDEX=YES");
  std::vector<const char*> copts;
  // The pointers lead into the strings of opts, which must not be changed or go away before
  // CreateLayer has used them. GDAL expects the list to end with a null.
  for (auto& o : opts) copts.push_back(o.c_str());
  copts.push_back(nullptr);
  OGRSpatialReference* osr = nullptr;
  if (const OGRSpatialReference* o = OgrOf(sr.get()); o && !o->IsEmpty()) {
    // A copy is made because the axis order is set on it, and the caller's reference must not
    // change. The traditional order puts x, or longitude, first, whatever order the reference's
    // authority defines.
    osr = o->Clone();
    osr->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  OGRLayer* l;
  {
    // Making the layer writes its files' headers.
    WriteWatch watch;
    l = store->ds->CreateLayer(layerName.c_str(), osr, featureClass ? OgrShapeType(shapeType, hasZ != 0) : wkbNone,
                               const_cast<char**>(copts.data()));
    if (!l && watch.Failed()) {
      if (osr) osr->Release();
      return watch.Report("Cannot create " + what, RunOutputPath(store->path));
    }
  }
  // Gives back the clone's own reference; the layer has taken what it needs by now.
  if (osr) osr->Release();
  if (!l) return Fail(E_FAIL, "Cannot create " + what + ": " + GdalErrorText("refused"));
  for (auto& f : attrs) {
    OGRFieldDefn d("", OFTString);
    hr = OgrFieldOf(f.get(), &d);
    if (SUCCEEDED(hr) && l->CreateField(&d) != OGRERR_NONE)
      hr = Fail(E_FAIL, "Cannot add field '" + FieldName(f.get()) + "' to " + what + ": " + GdalErrorText("refused"));
    // Success from CreateField does not mean that the name was kept: the Shapefile driver, for
    // one, cuts names to 10 characters. Values would then be looked up under a name the table does
    // not have.
    if (SUCCEEDED(hr)) hr = CheckFieldNameKept(l, FieldName(f.get()), what);
    if (FAILED(hr)) {
      // Leave nothing half made behind.
      std::string err = LastErrorMessage();
      for (int i = 0; i < store->ds->GetLayerCount(); ++i)
        if (store->ds->GetLayer(i) == l) store->ds->DeleteLayer(i);
      return Fail(hr, err);
    }
  }
  *out = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(store, layerName));
  return S_OK;
}

}  // namespace

// The store's kind decides how its workspace is found: the one in memory, the GeoPackage this
// store already has open, or the folder that holds the file.
HRESULT LayerTable::get_Workspace(IWorkspace** ws) {
  if (!ws) return E_POINTER;
  *ws = nullptr;
  if (store_->kind == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
  if (store_->kind == CLSID_GeoPackageWorkspaceFactory) return GeoPackageWorkspaceOf(store_, ws);
  return OpenFolderWorkspace(store_->workspace, ws);
}

namespace feature_parts {

HRESULT OpenStoreLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, bool fc,
                       const std::string& what, REFIID riid, void** out) {
  // The table is attached to a local pointer, so when the layer is of the wrong kind or the
  // interface is not offered, it is released on return.
  auto t = ComPtr<LayerTable>::Attach(NewObject<LayerTable>(store, layerName));
  if (fc && !t->HasShape()) return Fail(E_INVALIDARG, what + " is a table, not a feature class");
  return t->QueryInterface(riid, out);
}

HRESULT CreateLayer(const std::shared_ptr<OgrStore>& store, const std::string& layerName, IFields* fields,
                    bool featureClass, const std::string& shapeField, const std::string& what, REFIID riid,
                    void** out) {
  ComPtr<LayerTable> t;
  HRESULT hr = CreateLayer(store, layerName, fields, featureClass, shapeField, what, &t);
  return FAILED(hr) ? hr : t->QueryInterface(riid, out);
}

// Gives a view that refuses every change through CheckWritable, whatever the store allows. The
// layer is not checked here: if it does not exist, the table has no fields and its calls report it
// as closed or deleted.
HRESULT AttributeTableOf(const std::shared_ptr<OgrStore>& store, const std::string& layerName, ITable** out) {
  *out = NewObject<LayerTable>(store, layerName, true);
  return S_OK;
}

}  // namespace feature_parts

}  // namespace quor::data
