#pragma once
// Module-wide state that every part of the module leans on: the module's own
// handle, the module its strings come from, and the module object count.
// The class lookup state (lock, index, flags) is in class_lookup.h.
#include "platform/win/types.h"

#include <cstdint>

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

namespace gpzu::module {

// The module's own handle, kept at process attach; null before.
HINSTANCE ModuleHandle();
// Where the string table is loaded from: the localized resource module, else
// the module itself.
HINSTANCE ResourceModuleHandle();

// +1 by every COM object's constructor and LockServer(TRUE), -1 by its
// destructor and LockServer(FALSE). Nothing unloads the module on its
// account.
void IncrementObjectCount();
void DecrementObjectCount();
int32_t ObjectCount();

// The entry point's work. Attach: thread notifications off, keep the handle,
// load the localized resource module (else use the module itself) and hand
// the module's string table and resources to the platform under the handle.
// Detach: take them back and free the localized module if one was loaded.
// Always TRUE.
BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);

}  // namespace gpzu::module
