#pragma once
// Module handles for shared objects, and module resources. A module handle
// is the load address of the shared object (as dladdr reports it), so the
// handle of the object containing any address can be found. A module hands
// its string table and binary resources to the platform at load
// (RegisterModuleStrings / RegisterModuleResources) and takes them back at
// unload; LoadStringW and FindResourceW then serve them under its handle.
#include "platform/win/resource_types.h"
#include "platform/win/types.h"

#include <cstddef>

// Integer resource names and types, as on the original platform.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// The full path of the module (null: the program). Returns the characters
// written without the NUL; when the path does not fit it writes nSize - 1
// characters and a NUL, returns nSize and sets ERROR_INSUFFICIENT_BUFFER.
// 0 with ERROR_MOD_NOT_FOUND for an unknown handle.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The loaded module whose file name matches (null: the program). A Windows
// name finds the shared object: L"GPZUFunctions.dll" or L"GPZUFunctions"
// find libGPZUFunctions.so (or GPZUFunctions.so); a directory part is
// ignored; case does not matter. No reference is added.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// Drops one reference the process holds on the module.
BOOL FreeLibrary(HMODULE hLibModule);

// Threads do not notify modules here; always succeeds.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// cchBufferMax > 0: copies at most cchBufferMax - 1 characters and a NUL,
// returns the characters copied (0 and an empty buffer when the id is
// unknown). cchBufferMax == 0: *(const wchar_t**)lpBuffer receives a
// read-only pointer to the text, which stays valid while the module is
// registered (it is NUL-terminated here), and the text's length is returned.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Integer names and types only (MAKEINTRESOURCEW); null when not found.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

namespace quor {

// The module (shared object or program) that contains the address; null
// when no loaded object does.
HMODULE ModuleFromAddress(const void* address);

// The tables must stay valid until they are unregistered (static tables of
// the module). Registering again for the same module adds to what it has;
// a repeated id takes the later entry.
void RegisterModuleStrings(HMODULE module, const StringResource* table, size_t count);
void RegisterModuleResources(HMODULE module, const BinaryResource* table, size_t count);
void UnregisterModuleStrings(HMODULE module);
void UnregisterModuleResources(HMODULE module);

}  // namespace quor
