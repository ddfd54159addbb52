#pragma once
// The parameter record of tools over the raster tool base: one per
// parameter, in parameter order. Tools keep a static table of them; the tool
// base works on its own malloc'd copy, whose object fields (dataType,
// domain, value) each hold one reference until ClearGPRasterFuncBase.
#include "platform/basalt/variant.h"
#include "platform/host/gp/interfaces.h"

#include <cstdint>
#include <type_traits>

namespace GPZUFunc {

struct ParamRecord {
  const wchar_t* name;          // e.g. L"in_raster"
  uint32_t labelId;             // string-table id of the label
  wchar_t* labelText;           // the label as last loaded (owned by the copy)
  int32_t direction;            // 0 input, 1 output
  int32_t type;                 // 0 required, 1 optional, 2 derived
  VARIANT_BOOL enabled;         // -1 enabled, 0 disabled
  const GUID* dataTypeCLSID;
  const GUID* dataTypeIID;      // names the data type's kind (boolean, keyword, ...)
  const GUID* domainCLSID;      // null: no domain
  const GUID* domainIID;
  const Variant* defaultValue;  // null: no default
  IGPDataType* dataType;
  IGPDomain* domain;
  IGPValue* value;
  uint32_t dependencies;        // bit i: depends on record i
  double position;              // display position + 1 (0: none)
  uint32_t categoryId;          // string-table id of the category, 0 for none
};

static_assert(std::is_trivially_copyable_v<ParamRecord>, "records are copied with memcpy");

// Kinds named by dataTypeIID.
inline constexpr GUID kBooleanKind = quor::MakeGuid("{2D048984-3719-4AE2-A8C4-41C3B5732F2C}");
inline constexpr GUID kKeywordKind = quor::MakeGuid("{5D22430A-6CBF-4C39-AA6A-1B3460AE022D}");

}  // namespace GPZUFunc
