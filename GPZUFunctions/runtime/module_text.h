#pragma once
// A text of the module's string table, read from the resource module.
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/basalt/string.h"

#include <cstdint>

namespace gpzu::module {

// Empty when the table has no text of that id (0 has none).
inline String ModuleText(uint32_t id) {
  String s;
  if (id) s.LoadStringW(ResourceModuleHandle(), id);
  return s;
}

}  // namespace gpzu::module
