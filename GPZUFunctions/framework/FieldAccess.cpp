/*
 * Finds the names and types of the fields behind a value, whether it is a table, a feature class
 * or a raster. FieldTypeIn tries the value as a raster first and reads its attribute table, and
 * otherwise goes through FieldsOf; both ways end in Rows. Failures come back as an empty list, a
 * null pointer or -1, so a caller cannot tell a source that would not open from one without
 * fields.
 */
#include "GPZUFunctions/framework/FieldAccess.h"

#include "GPZUFunctions/framework/RasterAccess.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

using quor::ComPtr;
using quor::host::As;

namespace GPZUFunc {

namespace {

// Fields that cannot be fetched are skipped, so a position in the result may be lower than the
// field's index in the source. The type stays -1 when it cannot be read.
std::vector<FieldRow> Rows(IFields* fields) {
  std::vector<FieldRow> out;
  LONG n = 0;
  if (!fields || FAILED(fields->get_FieldCount(&n))) return out;
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IField> f;
    if (FAILED(fields->get_Field(i, f.put())) || !f) continue;
    BString name;
    int32_t type = -1;
    f->get_Name(name.put());
    f->get_Type(&type);
    out.push_back({std::wstring(name.view()), type});
  }
  return out;
}

}  // namespace

std::wstring PathOf(IGPValue* v) {
  if (auto de = As<IDataElement>(v)) {
    BString path;
    if (SUCCEEDED(de->get_CatalogPath(path.put())) && path.Length() > 0) return std::wstring(path.view());
  }
  return std::wstring(quor::host::ValueText(v).c_str());
}

std::string Utf8PathOf(IUnknown* value) {
  BString path;
  if (auto de = As<IDataElement>(value)) de->get_CatalogPath(path.put());
  else if (auto v = As<IGPValue>(value)) v->GetAsText(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  return utf8 ? *utf8 : std::string();
}

std::vector<FieldRow> FieldsOf(IGPValue* v) {
  ComPtr<IFields> fields;
  // A value that exposes its fields itself is not opened. Otherwise its path is tried as a table
  // first, then as a feature class.
  if (auto c = As<IClass>(v)) {
    c->get_Fields(fields.put());
  } else {
    auto path = quor::WideToUtf8(PathOf(v));
    if (!path || path->empty()) return {};
    ComPtr<ITable> table;
    ComPtr<IFeatureClass> fc;
    if (SUCCEEDED(quor::data::OpenTable(*path, table.put())) && table)
      table->get_Fields(fields.put());
    else if (SUCCEEDED(quor::data::OpenFeatureClass(*path, fc.put())) && fc)
      if (auto c = As<IClass>(fc.get())) c->get_Fields(fields.put());
  }
  return Rows(fields.get());
}

std::vector<FieldRow> FieldsOfTable(ITable* table) {
  ComPtr<IFields> fields;
  if (!table || FAILED(table->get_Fields(fields.put()))) return {};
  return Rows(fields.get());
}

ComPtr<ITable> RasterTable(IUnknown* raster) {
  auto bands = As<IRasterBandCollection>(raster);
  ComPtr<IRasterBand> band;
  ComPtr<ITable> table;
  if (!bands || FAILED(bands->Item(0, band.put())) || !band || FAILED(band->get_AttributeTable(table.put())))
    return nullptr;
  return table;
}

int32_t FieldTypeIn(IGPValue* dataset, const std::wstring& name) {
  if (!dataset) return -1;
  ComPtr<IUnknown> raster;
  std::vector<FieldRow> fields;
  // Once the value opens as a raster there is no way back to FieldsOf: without an attribute table
  // rat is null, the list is empty and the answer is -1.
  if (SUCCEEDED(RasterOfDataElement(dataset, raster.put())) && raster) {
    ComPtr<ITable> rat = RasterTable(raster.get());
    fields = FieldsOfTable(rat.get());
  } else {
    fields = FieldsOf(dataset);
  }
  for (const auto& f : fields)
    if (String(f.name.c_str()).CompareNoCase(name.c_str()) == 0) return f.type;
  return -1;
}

}  // namespace GPZUFunc
