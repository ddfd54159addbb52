/*
 * Builds the array of tool names from the header's list and searches it linearly, ignoring case.
 */
#include "platform/toolwright/constants.h"

#include <cwctype>

namespace {
#define GPZU_TOOL_NAME_ENTRY(n) GPZUFuncCons::c_##n,
constexpr const wchar_t* kToolNames[] = {GPZU_TOOL_NAMES(GPZU_TOOL_NAME_ENTRY)};
#undef GPZU_TOOL_NAME_ENTRY
}  // namespace

std::span<const wchar_t* const> GPZUFuncCons::All() { return kToolNames; }

const wchar_t* GPZUFuncCons::Find(std::wstring_view name) {
  for (const wchar_t* n : kToolNames) {
    std::wstring_view v(n);
    if (v.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < v.size() && same; ++i) same = std::towupper(v[i]) == std::towupper(name[i]);
    // Returns the table's own pointer, not the caller's text, so it stays valid for the whole run.
    if (same) return n;
  }
  return nullptr;
}
