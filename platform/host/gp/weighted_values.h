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
// number or NODATA, and a NODATA from-text gives the NoData mapping. A
// row's remap is an object of the text remap class (CLSID_TextRemap),
// which the tools' module registers.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

// The data types answer these kinds (the records' data-type interface).
struct IGPWeightedOverlayTableType : IUnknown {
  QUOR_IID("{3AAE9D09-E53B-448F-A9A7-523621E131CE}");

 protected:
  ~IGPWeightedOverlayTableType() = default;
};
struct IGPWeightedSumTableType : IUnknown {
  QUOR_IID("{80068BB5-58A6-4A2C-8CC0-F089C32C512B}");

 protected:
  ~IGPWeightedSumTableType() = default;
};
inline constexpr CLSID CLSID_GPWeightedOverlayTableType = quor::MakeGuid("{72D02D85-314F-4B02-B255-F90C0509436C}");
inline constexpr CLSID CLSID_GPWeightedSumTableType = quor::MakeGuid("{76937650-88D2-4E90-BBCE-2B9E13250151}");

// Rows of raster, influence, field and remap, and the evaluation scale.
struct IGPWeightedOverlayTable : IUnknown {
  QUOR_IID("{8A05E5E9-EF18-4BF5-B740-58CB65FEEF17}");
  virtual HRESULT get_RowCount(LONG* rows) = 0;
  virtual HRESULT GetValue(LONG row, LONG column, IGPValue** value) = 0;
  // The scale's lower and upper ends and its exclusion value.
  virtual HRESULT GetEvaluationScale(double* from, double* to, double* exclusion) = 0;

 protected:
  ~IGPWeightedOverlayTable() = default;
};

// The table's own check of its rows; errors go to the sink.
struct IGPWeightedTableCheck : IUnknown {
  QUOR_IID("{27EDA084-D3EA-4D54-A77C-CD7DC88BB5DF}");
  virtual HRESULT ValidateTable(IGPValue* table, IGPMessages* messages) = 0;

 protected:
  ~IGPWeightedTableCheck() = default;
};

// Rows of raster, field and weight.
struct IGPWeightedSumTable : IUnknown {
  QUOR_IID("{270E32AD-B10D-4DE0-8664-688062BA1846}");
  virtual HRESULT get_RowCount(LONG* rows) = 0;
  virtual HRESULT GetValue(LONG row, LONG column, IGPValue** value) = 0;
  virtual HRESULT SetValue(LONG row, LONG column, IGPValue* value) = 0;

 protected:
  ~IGPWeightedSumTable() = default;
};

inline constexpr CLSID CLSID_TextRemap = quor::MakeGuid("{D0532089-344D-4D23-A67C-5DFCD14D6694}");

namespace quor::host {

// Registers both data types with BsCreateInstance (done at load as well).
bool RegisterWeightedValueClasses();

// A table value from its text; E_INVALIDARG when the text is none.
HRESULT CreateWeightedOverlayTable(const wchar_t* text, IGPValue** out);
HRESULT CreateWeightedSumTable(const wchar_t* text, IGPValue** out);

}  // namespace quor::host
