#pragma once
// The registry: a file-backed store with the Win32 calls and their results.
// The store lives in one JSON file, $QUOR_REGISTRY, else
// ~/.config/quor/registry.json. Every change rewrites the file atomically
// (temporary file in the same folder, then rename); a change made on disk by
// another process is picked up by the next call. Key names compare without
// regard to case and keep the case they were created with.
//
// A registry file that cannot be read or parsed is never overwritten: every
// call answers ERROR_BADDB, quor::RegistryLastError() names the file and the
// fault, and the calls work again once the file is mended or removed.
//
// HKEY_CLASSES_ROOT is a tree of its own here, not a merged view.
#include "platform/com/guid.h"
#include "platform/win/types.h"

#include <optional>
#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPCLSID = CLSID*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Only non-volatile keys are kept here; REG_OPTION_VOLATILE is refused.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// *lpcchName: buffer size in characters (with the NUL) in, characters
// written (without it) out. Class texts are empty, write times zero.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// HKCR\CLSID\{G}\ProgID; the text is CoTaskMemAlloc'd (free it with
// CoTaskMemFree). REGDB_E_CLASSNOTREG when the class has no ProgID.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

constexpr HRESULT CO_E_CLASSSTRING = hr_code(0x800401F3);

namespace quor {

// The text of the last registry failure that was not the caller's fault
// (corrupt or unreadable file, failed write), naming the file; empty after
// the store was read or written cleanly again. Process-wide.
std::string RegistryLastError();

// The file the store reads and writes.
std::string RegistryPath();

// While a batch lives, changes of every thread of the process stay in the
// in-process store (visible to the process at once) and the file is written
// once, when the outermost batch ends. For runs of many changes, such as
// registering a module's classes. Commit() ends the batch early and answers
// the write's result (ERROR_CANTWRITE: the batch's changes are dropped).
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  LSTATUS Commit();

 private:
  bool done_ = false;
};

// Drops the in-process store: the next call reads the file afresh, taking
// $QUOR_REGISTRY again. Open keys stay valid (they name their path).
void ReloadRegistry();

// An open key, closed on every path.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }
  void Close();
  HKEY get() const { return h_; }
  HKEY* put() {
    Close();
    return &h_;
  }

 private:
  HKEY h_ = nullptr;
};

// The default text of parent\sub; nothing when the key is missing or its
// default value is not a string.
std::optional<std::wstring> RegDefaultText(HKEY parent, const std::wstring& sub);

}  // namespace quor
