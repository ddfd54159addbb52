#pragma once
// Registration of a class table's classes, ProgIDs and component categories
// under HKEY_CLASSES_ROOT. For class N with class ID G:
//
//   CLSID\G                          (default) quorVirelan.N
//   CLSID\G\InprocServer32           (default) full path of the module file
//                                    ThreadingModel "Apartment" | "Free" | "Both"
//   CLSID\G\VersionIndependentProgID (default) quorVirelan.N
//   CLSID\G\ProgID                   (default) quorVirelan.N.1
//   CLSID\G\TypeLib                  (default) the module's type-library ID
//   CLSID\G\Implemented Categories\{CATID}    (the component categories manager)
//   quorVirelan.N                    (default) quorVirelan.N;  CLSID: G;  CurVer: quorVirelan.N.1
//   quorVirelan.N.1                  (default) quorVirelan.N;  CLSID: G
#include "GPZUFunctions/runtime/object_map.h"

#include <optional>
#include <string>

namespace gpzu::module {

inline constexpr const wchar_t* kLibraryText = L"quorVirelan";
inline constexpr GUID kTypeLibId = quor::MakeGuid("{62922975-992A-4C4F-BD20-F7F7113A9299}");

// S_OK when every row was registered; else the first failure's code
// (SELFREG_E_CLASS for the class keys, E_FAIL for a category or the
// extended-error key), and the walk stops at that row.
HRESULT RegisterServer(const ObjectMapEntry* table);
// S_OK when every row was unregistered; else the first failure's code.
HRESULT UnregisterServer(const ObjectMapEntry* table);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters.
std::wstring FormatGuid(REFCLSID clsid);

// The description is cut to 127 characters.
HRESULT RegisterCategory(const wchar_t* description, REFGUID catid);
HRESULT RegisterClassImplCategory(REFCLSID clsid, REFGUID catid);
HRESULT UnregisterClassImplCategory(REFCLSID clsid, REFGUID catid);

// The full path of the module file, however long; nothing when the module
// was not attached or its path cannot be read.
std::optional<std::wstring> ModuleFilePath();

}  // namespace gpzu::module
