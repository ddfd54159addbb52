#pragma once
// The remap value of the reclassification tools: entries of single values
// or ranges, each to a new whole number or to NoData, and a new value for
// NoData cells, parsed from text so that a command line can give them.
//
//   "1 10 1;10 20 2;25 3;30 40 NODATA;NODATA 0"
//
// Entries are separated by ';'. "low high new" maps a range (both ends
// inclusive) and "value new" a single value, new being a 32-bit whole
// number or NODATA (any case); "NODATA new" gives NoData cells a number. Whether the entries can be
// applied (no overlaps, low not above high) is the remap's own check, made
// when the tool runs.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/tool_values.h"

#include <cstdint>

// The entries of a remap value, as validation reads and refills them.
struct IGPRemapEntries : IUnknown {
  QUOR_IID("{8E3B5C71-2D4A-4F6B-9A08-1C7E5D3F2B90}");
  virtual HRESULT get_EntryCount(int32_t* count) = 0;
  // has: the value maps NoData cells; the second answer is always 0.
  virtual HRESULT HasNoData(VARIANT_BOOL* has, VARIANT_BOOL* unused) = 0;
  virtual HRESULT Empty() = 0;
  // Takes the entries of a number remap (IRemap with its range interface);
  // null, or any other object, leaves the value without entries.
  virtual HRESULT SetRemap(IUnknown* remap) = 0;

 protected:
  ~IGPRemapEntries() = default;
};

// What the remap data type answers for the tool base's type check.
struct IGPRemapType : IUnknown {
  QUOR_IID("{37BED9C5-C45E-4979-895B-161EB65C596E}");

 protected:
  ~IGPRemapType() = default;
};

namespace quor::host {

inline constexpr CLSID CLSID_GPRemapType = MakeGuid("{E4AA9C0F-A21C-4934-AAFB-9C434322E9A8}");

// Registers the data type with BsCreateInstance (done at load as well).
bool RegisterRemapValueClasses();

ComPtr<IGPDataType> MakeRemapDataType();

}  // namespace quor::host
