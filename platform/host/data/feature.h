#pragma once
// Tables and feature classes over OGR layers: fields with the host's field
// type codes, rows and features, search, update and insert cursors, query
// and spatial filters.
//
// Where they live: a folder workspace holds Shapefiles (a feature class per
// .shp, a table per lone .dbf); a GeoPackage file is a workspace of its own
// whose layers are tables and feature classes; the memory workspace keeps
// them in memory for the life of the process.
//
// Field 0 of a table is its object id; a feature class has its shape as
// field 1. Object ids are 32-bit; a row whose OGR id does not fit is an
// error, never a cut id. Attribute filters reach OGR as attribute filters
// (OGR_L_SetAttributeFilter); no text of a filter is pasted into SQL.
#include "platform/host/data/shape.h"
#include "platform/host/data/workspace.h"

#include <string>

class GDALRasterAttributeTable;

// Field type codes.
enum quorFieldType : int32_t {
  quorFieldTypeSmallInteger = 0,
  quorFieldTypeInteger = 1,
  quorFieldTypeSingle = 2,
  quorFieldTypeDouble = 3,
  quorFieldTypeString = 4,
  quorFieldTypeDate = 5,
  quorFieldTypeOID = 6,
  quorFieldTypeGeometry = 7,
  quorFieldTypeBlob = 8,
};

// Spatial relations of a spatial filter.
enum quorSpatialRelEnum : int32_t {
  quorSpatialRelUndefined = 0,
  quorSpatialRelIntersects = 1,
  quorSpatialRelEnvelopeIntersects = 2,
  quorSpatialRelContains = 8,  // the filter geometry contains the feature
  quorSpatialRelWithin = 7,    // the filter geometry lies within the feature
};

enum quorFeatureType : int32_t {
  quorFTSimple = 1,
};

struct IGeometryDef : IUnknown {
  QUOR_IID("{9A455C0B-CEBC-4E3E-AF57-1F9725B3F427}");
  virtual HRESULT get_GeometryType(int32_t* type) = 0;
  virtual HRESULT get_HasZ(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_HasM(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference** sr) = 0;
};

struct IGeometryDefEdit : IUnknown {
  QUOR_IID("{439A0D51-3915-11D1-9CA7-0000F8780619}");
  virtual HRESULT put_GeometryType(int32_t type) = 0;
  virtual HRESULT put_HasZ(VARIANT_BOOL has) = 0;
  virtual HRESULT put_HasM(VARIANT_BOOL has) = 0;
  virtual HRESULT putref_SpatialReference(ISpatialReference* sr) = 0;
};

struct IField : IUnknown {
  QUOR_IID("{FCB01CB3-9F0B-11D0-BEC7-00805F7C4268}");
  virtual HRESULT get_Name(BSTR* name) = 0;                       // 3
  virtual HRESULT get_AliasName(BSTR* name) = 0;
  virtual HRESULT get_Type(int32_t* type) = 0;                    // 5
  virtual HRESULT get_Length(LONG* length) = 0;
  virtual HRESULT get_Precision(LONG* precision) = 0;
  virtual HRESULT get_Scale(LONG* scale) = 0;
  virtual HRESULT get_IsNullable(VARIANT_BOOL* nullable) = 0;
  virtual HRESULT get_Editable(VARIANT_BOOL* editable) = 0;
  virtual HRESULT get_Required(VARIANT_BOOL* required) = 0;
  virtual HRESULT get_DefaultValue(VARIANT* value) = 0;
  virtual HRESULT get_GeometryDef(IGeometryDef** def) = 0;        // 13
  virtual HRESULT get_Domain(IUnknown** domain) = 0;
  virtual HRESULT get_DomainFixed(VARIANT_BOOL* fixed) = 0;
  // Whether the value can be stored in the field.
  virtual HRESULT CheckValue(VARIANT value, VARIANT_BOOL* ok) = 0;
  // The VARIANT type of the field's values.
  virtual HRESULT get_VarType(VARTYPE* vt) = 0;                   // 17
};

struct IFieldEdit : IField {
  QUOR_IID("{300AA631-B207-11D0-BECA-00805F7C4268}");
  using Base = IField;
  virtual HRESULT put_Name(BSTR name) = 0;                        // 18
  virtual HRESULT put_AliasName(BSTR name) = 0;
  virtual HRESULT put_Length(LONG length) = 0;
  virtual HRESULT put_Precision(LONG precision) = 0;
  virtual HRESULT put_Type(int32_t type) = 0;                     // 22
  virtual HRESULT put_Scale(LONG scale) = 0;
  virtual HRESULT put_IsNullable(VARIANT_BOOL nullable) = 0;
  virtual HRESULT put_DefaultValue(VARIANT value) = 0;
  virtual HRESULT putref_GeometryDef(IGeometryDef* def) = 0;
  virtual HRESULT put_Required(VARIANT_BOOL required) = 0;
};

struct IFields : IUnknown {
  QUOR_IID("{75D6FB80-66B8-4399-B663-67312CF6897A}");
  virtual HRESULT get_FieldCount(LONG* count) = 0;                // 3
  virtual HRESULT get_Field(LONG index, IField** field) = 0;      // 4
  // The index of the field of that name, case ignored; -1 when absent.
  virtual HRESULT FindField(BSTR name, LONG* index) = 0;          // 5
  virtual HRESULT FindFieldByAliasName(BSTR name, LONG* index) = 0;
  virtual HRESULT Reserved7() = 0;                                // E_NOTIMPL; keeps the layout
  virtual HRESULT Reserved8() = 0;                                // E_NOTIMPL; keeps the layout
};

struct IFieldsEdit : IFields {
  QUOR_IID("{6B2072E4-23F7-11D1-89D8-006097AFF44E}");
  using Base = IFields;
  virtual HRESULT AddField(IField* field) = 0;                    // 9
  virtual HRESULT DeleteField(IField* field) = 0;
};

struct IQueryFilter : IUnknown {
  QUOR_IID("{674FCEC4-1375-468B-9186-906B780F5593}");
  // Comma-separated field names, "*" for all (the default).
  virtual HRESULT get_SubFields(BSTR* fields) = 0;
  virtual HRESULT put_SubFields(BSTR fields) = 0;
  virtual HRESULT AddField(BSTR field) = 0;
  // An OGR attribute filter ("Value > 3"); empty for every row.
  virtual HRESULT get_WhereClause(BSTR* where) = 0;
  virtual HRESULT put_WhereClause(BSTR where) = 0;
  // Shapes read through the filter come in this reference (null: the class's).
  virtual HRESULT get_OutputSpatialReference(BSTR field, ISpatialReference** sr) = 0;
  virtual HRESULT putref_OutputSpatialReference(BSTR field, ISpatialReference* sr) = 0;
};

struct ISpatialFilter : IQueryFilter {
  QUOR_IID("{ADD69788-4E41-4E1C-8B5F-FC27DA72AB39}");
  using Base = IQueryFilter;
  // In its own spatial reference; projected into the class's when they differ.
  virtual HRESULT get_Geometry(IGeometry** g) = 0;
  virtual HRESULT putref_Geometry(IGeometry* g) = 0;
  virtual HRESULT get_GeometryField(BSTR* name) = 0;
  virtual HRESULT put_GeometryField(BSTR name) = 0;
  virtual HRESULT get_SpatialRel(int32_t* rel) = 0;
  virtual HRESULT put_SpatialRel(int32_t rel) = 0;
};

struct ITable;

struct IRowBuffer : IUnknown {
  QUOR_IID("{D8E44994-CFE1-4A07-9A6D-4E6C099A9506}");
  // VT_NULL for a null value; the shape field holds the geometry (VT_UNKNOWN).
  virtual HRESULT get_Value(LONG index, VARIANT* value) = 0;      // 3
  virtual HRESULT put_Value(LONG index, VARIANT value) = 0;
  virtual HRESULT get_Fields(IFields** fields) = 0;
};

struct IRow : IRowBuffer {
  QUOR_IID("{A9A2F54A-49CC-455F-911C-22E440ED3C34}");
  using Base = IRowBuffer;
  virtual HRESULT get_HasOID(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_OID(LONG* oid) = 0;
  virtual HRESULT get_Table(ITable** table) = 0;
  // Writes the row's values to its table (a new row gets its id here).
  virtual HRESULT Store() = 0;
  virtual HRESULT Delete() = 0;
};

struct IFeatureBuffer : IRowBuffer {
  QUOR_IID("{6B75E940-3B5B-4C73-BD84-CDC6D5809AEE}");
  using Base = IRowBuffer;
  virtual HRESULT get_Shape(IGeometry** shape) = 0;
  // The buffer keeps a copy of the geometry as it is now.
  virtual HRESULT putref_Shape(IGeometry* shape) = 0;
};

struct IFeature : IRow {
  QUOR_IID("{74F39673-351F-4B23-A284-13D635D11946}");
  using Base = IRow;
  virtual HRESULT get_Shape(IGeometry** shape) = 0;
  virtual HRESULT putref_Shape(IGeometry* shape) = 0;
  virtual HRESULT get_ShapeCopy(IGeometry** shape) = 0;
  virtual HRESULT get_Extent(IEnvelope** extent) = 0;
};

// Search and update cursors yield rows; insert cursors take them. NextRow
// answers S_OK with a row while there is one, then S_FALSE and null. A
// recycling cursor hands out the same row object each time.
struct ICursor : IUnknown {
  QUOR_IID("{3142B39C-BE04-4436-A527-E0050E0E8AF8}");
  virtual HRESULT get_Fields(IFields** fields) = 0;
  virtual HRESULT FindField(BSTR name, LONG* index) = 0;
  virtual HRESULT NextRow(IRow** row) = 0;
  virtual HRESULT UpdateRow(IRow* row) = 0;   // update cursors: the current row
  virtual HRESULT DeleteRow() = 0;            // update cursors: the current row
  // Insert cursors; the new object id comes back when oid is not null.
  virtual HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) = 0;
  // Commits what a buffering insert cursor holds (also done at release).
  virtual HRESULT Flush() = 0;
};

struct IFeatureCursor : IUnknown {
  QUOR_IID("{9327900E-69F7-4953-892C-4EF83DA99E0F}");
  virtual HRESULT get_Fields(IFields** fields) = 0;
  virtual HRESULT FindField(BSTR name, LONG* index) = 0;
  virtual HRESULT NextFeature(IFeature** feature) = 0;
  virtual HRESULT UpdateFeature(IFeature* feature) = 0;
  virtual HRESULT DeleteFeature() = 0;
  virtual HRESULT InsertFeature(IFeatureBuffer* buffer, VARIANT* oid) = 0;
  virtual HRESULT Flush() = 0;
};

// What tables and feature classes share.
struct IClass : IUnknown {
  QUOR_IID("{676885BC-ED30-4EAC-B268-EF737A2AEDEC}");
  virtual HRESULT FindField(BSTR name, LONG* index) = 0;          // 3
  virtual HRESULT get_Fields(IFields** fields) = 0;               // 4
  virtual HRESULT get_Indexes(IUnknown** indexes) = 0;            // E_NOTIMPL
  virtual HRESULT AddField(IField* field) = 0;
  virtual HRESULT DeleteField(IField* field) = 0;
  virtual HRESULT AddIndex(IUnknown* index) = 0;                  // E_NOTIMPL
  virtual HRESULT DeleteIndex(IUnknown* index) = 0;               // E_NOTIMPL
  virtual HRESULT get_HasOID(VARIANT_BOOL* has) = 0;
  virtual HRESULT get_OIDFieldName(BSTR* name) = 0;
  virtual HRESULT get_CLSID(CLSID* clsid) = 0;
  virtual HRESULT get_EXTCLSID(CLSID* clsid) = 0;
  virtual HRESULT get_Extension(IUnknown** extension) = 0;        // null
  virtual HRESULT get_ExtensionProperties(IUnknown** props) = 0;  // null
};

struct ITable : IClass {
  QUOR_IID("{FCB01CB5-9F0B-11D0-BEC7-00805F7C4268}");
  using Base = IClass;
  virtual HRESULT CreateRow(IRow** row) = 0;                      // 16
  virtual HRESULT GetRow(LONG oid, IRow** row) = 0;               // 17
  // oids: a VT_ARRAY of VT_I4.
  virtual HRESULT GetRows(VARIANT oids, VARIANT_BOOL recycling, ICursor** cursor) = 0;
  virtual HRESULT CreateRowBuffer(IRowBuffer** buffer) = 0;
  virtual HRESULT UpdateSearchedRows(IQueryFilter* filter, IRowBuffer* values) = 0;
  virtual HRESULT DeleteSearchedRows(IQueryFilter* filter) = 0;
  virtual HRESULT RowCount(IQueryFilter* filter, LONG* count) = 0;   // 22
  virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) = 0;
  virtual HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) = 0;
  virtual HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) = 0;
};

struct IObjectClass : IClass {
  QUOR_IID("{E3A965B4-30C5-43F9-8C8A-64EFD33B2613}");
  using Base = IClass;
  virtual HRESULT get_ObjectClassID(LONG* id) = 0;
  virtual HRESULT get_RelationshipClasses(IUnknown** classes) = 0;  // E_NOTIMPL
  virtual HRESULT get_AliasName(BSTR* name) = 0;
};

struct IFeatureClass : IObjectClass {
  QUOR_IID("{D4803EE6-79F4-11D0-97FC-0080C7F79481}");
  using Base = IObjectClass;
  virtual HRESULT get_ShapeType(int32_t* type) = 0;               // 19
  virtual HRESULT get_FeatureType(int32_t* type) = 0;
  virtual HRESULT get_ShapeFieldName(BSTR* name) = 0;
  virtual HRESULT get_AreaField(IField** field) = 0;              // null
  virtual HRESULT get_LengthField(IField** field) = 0;            // null
  virtual HRESULT get_FeatureDataset(IUnknown** dataset) = 0;     // null
  virtual HRESULT CreateFeature(IFeature** feature) = 0;
  virtual HRESULT GetFeature(LONG oid, IFeature** feature) = 0;
  virtual HRESULT GetFeatures(VARIANT oids, VARIANT_BOOL recycling, IFeatureCursor** cursor) = 0;
  virtual HRESULT CreateFeatureBuffer(IFeatureBuffer** buffer) = 0;
  virtual HRESULT FeatureCount(IQueryFilter* filter, LONG* count) = 0;
  virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) = 0;
  virtual HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) = 0;
  virtual HRESULT Insert(VARIANT_BOOL useBuffering, IFeatureCursor** cursor) = 0;
};

struct IFeatureWorkspace : IUnknown {
  QUOR_IID("{4238AAF2-4C41-400F-A621-3256AC1CD585}");
  // A Shapefile's table is its .dbf; a lone .dbf is a table.
  virtual HRESULT OpenTable(BSTR name, ITable** table) = 0;
  // fields must hold the object-id field (its name is used where the format
  // lets it be chosen); clsid, extension and keyword are ignored.
  virtual HRESULT CreateTable(BSTR name, IFields* fields, const CLSID* clsid, const CLSID* extension,
                              BSTR keyword, ITable** table) = 0;
  virtual HRESULT OpenFeatureClass(BSTR name, IFeatureClass** fc) = 0;
  // fields must hold the object-id field and one geometry field with its
  // geometry definition; a folder makes "<name>.shp".
  virtual HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID* clsid, const CLSID* extension,
                                     int32_t featureType, BSTR shapeField, BSTR keyword, IFeatureClass** fc) = 0;
};

constexpr CLSID CLSID_Field = quor::MakeGuid("{F94F7534-9FDF-11D0-BEC7-00805F7C4268}");
constexpr CLSID CLSID_Fields = quor::MakeGuid("{F94F7535-9FDF-11D0-BEC7-00805F7C4268}");
constexpr CLSID CLSID_GeometryDef = quor::MakeGuid("{439A0D52-3915-11D1-9CA7-0000F8780619}");
constexpr CLSID CLSID_QueryFilter = quor::MakeGuid("{B83393FF-EA62-48EB-A788-4C8D8D224A01}");
constexpr CLSID CLSID_SpatialFilter = quor::MakeGuid("{674DFCA2-CFE2-41F4-AD6C-DE3CCCB92DBB}");
// Workspace factories: Shapefile folders, GeoPackage files, the memory workspace.
constexpr CLSID CLSID_ShapefileWorkspaceFactory = quor::MakeGuid("{A06ADB96-D95C-11D1-AA81-00C04FA33A15}");
constexpr CLSID CLSID_GeoPackageWorkspaceFactory = quor::MakeGuid("{05DC347B-DF36-45E8-8E37-3D165FC924CA}");
constexpr CLSID CLSID_InMemoryWorkspaceFactory = quor::MakeGuid("{7BD85438-21F9-40D1-A9DD-56B175C22300}");

namespace quor::data {

// Fields for code that builds a schema.
HRESULT CreateField(const std::string& name, int32_t type, IField** out, LONG length = 0);
// A geometry field of the type with its definition.
HRESULT CreateShapeField(const std::string& name, int32_t geometryType, bool hasZ, ISpatialReference* sr,
                         IField** out);
HRESULT CreateFields(IFieldsEdit** out);
HRESULT CreateGeometryDef(IGeometryDefEdit** out);
HRESULT CreateQueryFilter(const std::string& where, IQueryFilter** out);
HRESULT CreateSpatialFilter(IGeometry* geometry, int32_t spatialRel, ISpatialFilter** out);

// A GeoPackage file as a workspace; create makes a new file (the folder
// must exist and be writable, and no file may be there).
HRESULT OpenGeoPackageWorkspace(const std::string& path, bool create, IWorkspace** out);
// Puts the layer temp of the GeoPackage file in the place of layer, in one
// transaction: a failure leaves the old layer as it was.
HRESULT ReplacePackageLayer(const std::string& file, const std::string& layer, const std::string& temp);

// By full path: "<folder>/x.shp", "<folder>/x.dbf", "<file>.gpkg/<layer>",
// or "memory/<name>" for the memory workspace. The error names the path.
HRESULT OpenTable(const std::string& path, ITable** out);
HRESULT OpenFeatureClass(const std::string& path, IFeatureClass** out);
// The index of a feature class's shape field, whatever its name ("Shape",
// "geom", "wkb_geometry"); -1 for a table or a class without one.
LONG ShapeFieldIndex(IUnknown* featureClass);
// The workspace and the name in it of such a path.
HRESULT OpenWorkspaceOfPath(const std::string& path, IWorkspace** ws, std::string* name);
// The workspace and the name in it that an output table (table true) or
// feature class named by path is created under: "p.gpkg" and
// "p.gpkg/layer" are layers of the package (made with the layer when not
// there), any other name a file of its format in its folder.
HRESULT OpenOutputWorkspace(const std::string& path, bool table, IWorkspace** ws, std::string* name);
// The file a table (or feature class) named by such a path is written to:
// in a folder, "<name>.dbf" ("<name>.shp") unless the name has that
// extension already; any other path as it is.
std::string TableFileOfPath(const std::string& path, bool featureClass = false);

// Whether a table or feature class made in a folder replaces one of that
// name (the run's overwriteOutput); off, such a creation fails.
void SetReplaceExistingLayers(bool replace);
bool ReplaceExistingLayers();

// A copy of a raster attribute table as a read-only table: one row per RAT
// row in order, object id = row index, the RAT's columns as fields.
HRESULT CopyAttributeTable(const GDALRasterAttributeTable* rat, const std::string& name, ITable** out);

}  // namespace quor::data
