#pragma once
// The host's weighted overlay and weighted sum table values as this
// platform has them, with their data types, and their text:
//
//   weighted overlay: "raster" influence field (remap); ...; SCALE from to exclusion
//   weighted sum:     "raster" field weight; ...
//
// Rows are separated by ';'. A raster path is quoted ("" for a quote) when
// it holds blanks, ';' or parentheses; '#' stands for an empty field or
// weight. A remap is "from=to" entries separated by ','; to is a whole
// number or NODATA, and a NODATA from-text gives the NoData mapping.
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"

// Makes the two data types creatable by class ID (idempotent).
void RegisterWeightedTableTypes();

// A table value from its text; E_INVALIDARG when the text is none.
HRESULT CreateWeightedOverlayTable(const wchar_t* text, IGPValue** out);
HRESULT CreateWeightedSumTable(const wchar_t* text, IGPValue** out);
