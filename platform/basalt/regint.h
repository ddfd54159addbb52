#pragma once
// Integer settings from the registry (the current user's "Software\QUOR"
// key unless told otherwise).
#include "platform/win/registry.h"

#include <cstdint>
#include <optional>
#include <string>

// The value `name` under hive\key: a REG_DWORD (as signed 32-bit) or a
// REG_SZ holding a decimal integer in the signed 32-bit range (blanks around
// it allowed). `def` when the key or value is missing, or the value is of
// another type or not such a number (a malformed value also writes a
// debugger-output line).
int32_t GetRegInt(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive = HKEY_CURRENT_USER);

// The same under HKEY_CURRENT_USER\Software\QUOR.
int32_t GetRegInt(const wchar_t* name, int32_t def);

// Settings that size work by the machine, held to what it has: a setting
// beyond that would swamp it (threads spinning on one lock) or promise
// memory that is not there.
// A thread count (GetRegInt, the default too) held to 1 .. the processors online.
int32_t GetRegThreadCount(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive = HKEY_CURRENT_USER);
// A memory size in MB (GetRegInt) held to 0 .. the physical memory.
int32_t GetRegMemoryMB(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive = HKEY_CURRENT_USER);

// The text value `name` under HKEY_CURRENT_USER\key (REG_SZ); none when the
// key or value is missing or of another type.
std::optional<std::wstring> GetRegText(const wchar_t* key, const wchar_t* name);
