#pragma once
// The module's class table (class_table.def) and the module-wide entry
// points over it. The shared library's exports call these.
#include "GPZUFunctions/runtime/class_lookup.h"
#include "GPZUFunctions/runtime/object_map.h"

#include <cstddef>
#include <span>

namespace gpzu::module {

inline constexpr size_t kClassCount = 194;

// The rows of the table, without the terminating row; data() points at a
// terminated table. Filled before any code of the module runs.
std::span<const ObjectMapEntry> ObjectMap();

// The class lookup over the table.
ClassLookup& Lookup();

// True once exit processing has begun: from then on no class is found.
bool Terminated();

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);  // DllGetClassObject
HRESULT CanUnloadNow();                                           // DllCanUnloadNow
HRESULT RegisterServer();                                         // quorDllRegisterServer
HRESULT UnregisterServer();                                       // quorDllUnregisterServer

}  // namespace gpzu::module
