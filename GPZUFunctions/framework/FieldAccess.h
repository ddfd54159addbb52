#pragma once
// The fields the validation updates read: of a table or feature class that
// a value names, of an open table, and of a raster's attribute table.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

struct ITable;

namespace GPZUFunc {

struct FieldRow {
  std::wstring name;
  int32_t type;
};

// The path a dataset value names: its catalog path, else its text.
std::wstring PathOf(IGPValue* v);
// The UTF-8 path an element or value names: a data element's catalog path
// (empty when it has none), else a value's text; empty when not UTF-8.
std::string Utf8PathOf(IUnknown* value);
// The fields of a table or feature class value, in order; empty when it
// cannot be opened.
std::vector<FieldRow> FieldsOf(IGPValue* v);
// The fields of an open table, in order.
std::vector<FieldRow> FieldsOfTable(ITable* table);
// The attribute table of a raster's first band; null when it has none.
quor::ComPtr<ITable> RasterTable(IUnknown* raster);
// The type of the field of that name (case ignored) in the dataset a value
// names, a raster's attribute table included; -1 when it has none.
int32_t FieldTypeIn(IGPValue* dataset, const std::wstring& name);

}  // namespace GPZUFunc
