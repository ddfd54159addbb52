#pragma once
// The fields that extract multi values to points adds to the point
// features: one per raster of the table, or one per band ("b<band>_<name>")
// of a multiband raster; an empty name is the raster's base name (no
// folder, no extension), cut to the 10 bytes of a shapefile field name at a
// character boundary when the points are a shapefile. The field checker
// then makes every name valid for the points' workspace and unique beside
// the fields the points have.
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GPZUExtraction {

// The field type of a raster's cells: short for 1, 2 and 4 bits and signed
// 8 bits; long for unsigned 8 bits and the 16 and 32-bit integers; single
// for 32-bit floats; double for 64-bit floats (and any other type).
quorFieldType PixelTypeToFieldType(rstPixelType type);

// The longest start of name whose UTF-8 form has at most maxBytes bytes,
// never ending inside a character.
std::wstring CutToBytes(const std::wstring& name, size_t maxBytes);

// The file name of a raster's path without folder and extension.
std::wstring BaseName(const std::wstring& path);

// One row of the raster table as the user gave it, with what the raster is.
struct RasterRow {
  std::wstring raster;          // its path
  std::wstring field;           // the given name; empty for the default
  int32_t bandCount = 1;
  rstPixelType pixelType = PT_FLOAT;
};

struct OutputField {
  size_t row = 0;   // the table row
  int32_t band = 0; // from 0
  std::wstring name;
  quorFieldType type = quorFieldTypeDouble;
};

// The fields of the rows, named before checking.
std::vector<OutputField> MakeOutputFieldNames(const std::vector<RasterRow>& rows, bool shapefile);

// Valid names for the workspace, in place: a shapefile's names hold
// letters, digits and "_" only, start with a letter and have at most 10
// bytes; every name differs (ignoring case) from the existing fields and
// from the names before it, a clash taking "_1", "_2"... within the limit.
void CheckFieldNames(std::vector<OutputField>& fields, const std::vector<std::wstring>& existing, bool shapefile);

}  // namespace GPZUExtraction
