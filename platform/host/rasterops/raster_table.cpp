/*
 * Copies a band's GDAL attribute table into plain rows and indexes them by cell value, so that a
 * cell can be looked up without asking GDAL again. ReadRasterTable fills the columns, then the
 * rows, then the index, which needs both; Find and RowFor only read the result.
 */
#include "platform/host/rasterops/raster_table.h"

#include "platform/host/rasterops/engine.h"

#include <gdal_priv.h>
#include <gdal_rat.h>

#include <cctype>

namespace quor::raster {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int RasterTable::Find(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (EqualsIgnoreCase(columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

const std::vector<FieldValue>* RasterTable::RowFor(double value) const {
  // The number must match exactly: 2.5 does not find the row for 2. The pointer holds only while
  // the table's rows stay in place.
  auto it = rowOfValue.find(value);
  return it == rowOfValue.end() ? nullptr : &rows[it->second];
}

RasterTable ReadRasterTable(const Operand& raster) {
  RasterTable table;
  // A constant, a band number out of range and a band without a table all give an empty table
  // instead of an error.
  if (!raster.IsRaster()) return table;
  auto ds = OpenRaster(raster.path);
  if (raster.band < 1 || raster.band > ds->GetRasterCount()) return table;
  GDALRasterAttributeTable* rat = ds->GetRasterBand(raster.band)->GetDefaultRAT();
  if (!rat) return table;
  const int cols = rat->GetColumnCount();
  const int rows = rat->GetRowCount();
  for (int c = 0; c < cols; ++c) {
    GDALRATFieldType t = rat->GetTypeOfCol(c);
    table.columns.push_back({rat->GetNameOfCol(c), t == GFT_String, t == GFT_Integer});
  }
  table.rows.resize(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    auto& row = table.rows[static_cast<size_t>(r)];
    row.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      FieldValue& f = row[static_cast<size_t>(c)];
      f.isNull = false;
      switch (rat->GetTypeOfCol(c)) {
        case GFT_String:
          f.isText = true;
          f.text = rat->GetValueAsString(r, c);
          break;
        case GFT_Integer: f.number = rat->GetValueAsInt(r, c); break;
        default: f.number = rat->GetValueAsDouble(r, c); break;
      }
    }
  }
  int valueCol = table.Find("Value");
  // A text Value column leaves the index empty. When a value occurs in several rows, emplace keeps
  // the first.
  if (valueCol >= 0 && !table.columns[static_cast<size_t>(valueCol)].isText)
    for (size_t r = 0; r < table.rows.size(); ++r)
      table.rowOfValue.emplace(table.rows[r][static_cast<size_t>(valueCol)].number, r);
  return table;
}

}  // namespace quor::raster
