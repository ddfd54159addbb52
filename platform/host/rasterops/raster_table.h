#pragma once
// A raster's attribute table as the operators read it: columns, rows and the
// row of each cell value (through the "Value" column, any case).
#include "platform/host/rasterops/types.h"

#include <unordered_map>

namespace quor::raster {

struct FieldValue {
  bool isNull = true;
  bool isText = false;
  double number = 0.0;
  std::string text;
};

struct TableColumn {
  std::string name;
  bool isText = false;
  bool isInteger = false;
};

struct RasterTable {
  std::vector<TableColumn> columns;
  std::vector<std::vector<FieldValue>> rows;
  std::unordered_map<double, size_t> rowOfValue;  // empty without a "Value" column

  bool Empty() const { return columns.empty(); }
  // Column index by name, ignoring case; -1 when absent.
  int Find(std::string_view name) const;
  const std::vector<FieldValue>* RowFor(double value) const;
};

// The default attribute table of the operand's band; empty when it has none.
RasterTable ReadRasterTable(const Operand& raster);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace quor::raster
