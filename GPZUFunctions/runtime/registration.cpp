#include "GPZUFunctions/runtime/registration.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "platform/basalt/create.h"
#include "platform/com/bstr.h"
#include "platform/com/ptr.h"
#include "platform/win/comcat.h"
#include "platform/win/module.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace gpzu::module {

namespace {

constexpr REGSAM kCreateAccess = KEY_READ | KEY_WRITE;
constexpr LCID kCategoryLocale = 0x409;
constexpr int kVersion = 1;
// The longest path the original platform allows; a module path is read into
// a buffer grown up to this.
constexpr DWORD kLongestPath = 32768;
constexpr const wchar_t* kThreadingModels[] = {L"Apartment", L"Free", L"Both"};
constexpr const wchar_t* kNoErrorLookupProgId = L"Error Lookup Service";

using Key = quor::RegKey;

bool Create(HKEY parent, const std::wstring& name, Key& key) {
  wchar_t noClass[] = L"";
  return RegCreateKeyExW(parent, name.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, kCreateAccess, nullptr,
                         key.put(), nullptr) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const wchar_t* valueName, const std::wstring& text) {
  return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Creates parent\name and sets its default value.
bool CreateWithDefault(HKEY parent, const std::wstring& name, const std::wstring& text) {
  Key k;
  return Create(parent, name, k) && SetText(k.get(), nullptr, text);
}

bool KeyExists(HKEY parent, const std::wstring& name) {
  Key k;
  return RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

std::wstring ProgId(const std::wstring& library, const std::wstring& cls) { return library + L"." + cls; }
std::wstring VersionedProgId(const std::wstring& library, const std::wstring& cls) {
  return library + L"." + cls + L"." + std::to_wstring(kVersion);
}

// Deletes parent\name with everything below it.
bool DeleteKeyTree(HKEY parent, const std::wstring& name) {
  Key k;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, k.put()) != ERROR_SUCCESS) return false;
  for (;;) {
    wchar_t sub[MAX_PATH];
    DWORD cch = MAX_PATH;
    if (RegEnumKeyExW(k.get(), 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!DeleteKeyTree(k.get(), sub)) break;
  }
  k.Close();
  return RegDeleteKeyW(parent, name.c_str()) == ERROR_SUCCESS;
}

bool UnregisterClsidKey(REFCLSID clsid) {
  std::wstring g = FormatGuid(clsid);
  if (g.empty()) return false;
  Key classes;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS, classes.put()) != ERROR_SUCCESS) return false;
  return DeleteKeyTree(classes.get(), g);
}

// A library text read from the registry is used to name keys to delete, so
// it must be one plain ProgID word: no backslash (another key path), no dot.
bool IsPlainProgIdWord(const std::wstring& s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (c > 0x7F || !(std::iswalnum(static_cast<wint_t>(c)) || c == L'_')) return false;
  return true;
}

// Removes one ProgID tree of the class. Under our own library text the
// names are ours; under another library text the tree is removed only when
// it points at this class ID, so a stale or planted ProgID cannot make us
// delete another class's keys. A tree that is already gone counts as
// removed.
bool DeleteProgIdTree(const std::wstring& library, const std::wstring& tree, REFCLSID clsid) {
  if (!KeyExists(HKEY_CLASSES_ROOT, tree)) return true;
  if (library != kLibraryText) {
    auto text = quor::RegDefaultText(HKEY_CLASSES_ROOT, tree + L"\\CLSID");
    auto points_at = text ? quor::ParseGuidW(*text) : std::nullopt;
    if (!points_at || *points_at != clsid) return true;
  }
  return DeleteKeyTree(HKEY_CLASSES_ROOT, tree);
}

bool UnregisterClassKeys(const std::wstring& library, const std::wstring& cls, REFCLSID clsid) {
  if (!UnregisterClsidKey(clsid)) return false;
  if (!IsPlainProgIdWord(library)) return true;
  return DeleteProgIdTree(library, ProgId(library, cls), clsid) &&
         DeleteProgIdTree(library, VersionedProgId(library, cls), clsid);
}

// text: a ProgID or a bare class name; the class text is what follows its
// first dot. The library text comes from the ProgID now registered for the
// class ID, so an earlier registration under another library is removed too.
bool UnregisterProgIds(const std::wstring& text, REFCLSID clsid) {
  size_t dot = text.find(L'.');
  std::wstring cls = dot == std::wstring::npos ? text : text.substr(dot + 1);
  LPOLESTR registered = nullptr;
  HRESULT hr = ProgIDFromCLSID(clsid, &registered);
  if (hr == REGDB_E_CLASSNOTREG) return true;  // nothing to remove
  if (FAILED(hr)) return false;
  std::wstring progid(registered);
  CoTaskMemFree(registered);
  size_t libDot = progid.find(L'.');
  if (libDot == std::wstring::npos) return true;
  return UnregisterClassKeys(progid.substr(0, libDot), cls, clsid);
}

bool RegisterClsidKey(const std::wstring& progid, REFCLSID clsid, int32_t threadingModel) {
  UnregisterProgIds(progid, clsid);  // clears an earlier registration; its outcome does not matter
  if (threadingModel < 0 || threadingModel > 2) return false;
  std::wstring g = FormatGuid(clsid);
  if (g.empty()) return false;
  auto path = ModuleFilePath();
  if (!path) return false;
  Key clsKey, server;
  return Create(HKEY_CLASSES_ROOT, L"CLSID\\" + g, clsKey) && SetText(clsKey.get(), nullptr, progid) &&
         Create(clsKey.get(), L"InprocServer32", server) && SetText(server.get(), nullptr, *path) &&
         SetText(server.get(), L"ThreadingModel", kThreadingModels[threadingModel]);
}

bool RegisterClass(const std::wstring& name, REFCLSID clsid, int32_t threadingModel) {
  const std::wstring p = ProgId(kLibraryText, name);
  const std::wstring v = VersionedProgId(kLibraryText, name);
  if (!RegisterClsidKey(p, clsid, threadingModel)) return false;
  const std::wstring g = FormatGuid(clsid);
  {
    Key prog;
    if (!Create(HKEY_CLASSES_ROOT, p, prog) || !SetText(prog.get(), nullptr, p) ||
        !CreateWithDefault(prog.get(), L"CLSID", g) || !CreateWithDefault(prog.get(), L"CurVer", v))
      return false;
  }
  {
    Key versioned;
    if (!Create(HKEY_CLASSES_ROOT, v, versioned) || !SetText(versioned.get(), nullptr, p) ||
        !CreateWithDefault(versioned.get(), L"CLSID", g))
      return false;
  }
  {
    Key clsKey;
    if (!Create(HKEY_CLASSES_ROOT, L"CLSID\\" + g, clsKey) ||
        !CreateWithDefault(clsKey.get(), L"VersionIndependentProgID", p) ||
        !CreateWithDefault(clsKey.get(), L"ProgID", v) ||
        !CreateWithDefault(clsKey.get(), L"TypeLib", FormatGuid(kTypeLibId)))
      return false;
  }
  return SUCCEEDED(RegisterClassImplCategory(clsid, CATID_Programmable));
}

bool RegisterExtendedErrors(REFCLSID clsid, REFCLSID errorLookup) {
  std::wstring g = FormatGuid(clsid), e = FormatGuid(errorLookup);
  if (g.empty() || e.empty()) return false;
  std::wstring progid = kNoErrorLookupProgId;
  LPOLESTR text = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(errorLookup, &text)) && text) {
    progid = text;
    CoTaskMemFree(text);
  }
  Key errors;
  return Create(HKEY_CLASSES_ROOT, L"CLSID\\" + g + L"\\ExtendedErrors", errors) &&
         CreateWithDefault(errors.get(), e, progid);
}

// Creates the component categories manager for one call and releases it.
template <class F>
HRESULT WithCategoryManager(F&& call) {
  quor::ComPtr<ICatRegister> manager;
  HRESULT hr = BsCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, uuidof<ICatRegister>(),
                                manager.put_void());
  if (FAILED(hr)) return hr;
  if (!manager) return E_POINTER;
  return call(manager.get());
}

}  // namespace

std::wstring FormatGuid(REFCLSID g) {
  wchar_t buf[40];
  int n = std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned{g.Data1},
                        unsigned{g.Data2}, unsigned{g.Data3}, unsigned{g.Data4[0]}, unsigned{g.Data4[1]},
                        unsigned{g.Data4[2]}, unsigned{g.Data4[3]}, unsigned{g.Data4[4]}, unsigned{g.Data4[5]},
                        unsigned{g.Data4[6]}, unsigned{g.Data4[7]});
  if (n != 38) return {};
  return std::wstring(buf, 38);
}

std::optional<std::wstring> ModuleFilePath() {
  HINSTANCE module = ModuleHandle();
  // A null handle would name the host program, not the module.
  if (!module) return std::nullopt;
  // Read into a growing buffer: a cut path would register a server that
  // does not exist.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::wstring(buf.data(), n);
    if (buf.size() >= kLongestPath) return std::nullopt;
    buf.resize(std::min<size_t>(buf.size() * 2, kLongestPath));
  }
}

HRESULT RegisterCategory(const wchar_t* description, REFGUID catid) {
  CATEGORYINFO info{};
  info.catid = catid;
  info.lcid = kCategoryLocale;
  constexpr size_t kMaxDescription = sizeof(info.szDescription) / sizeof(info.szDescription[0]) - 1;
  size_t len = description ? std::wcslen(description) : 0;
  if (len > kMaxDescription) len = kMaxDescription;
  if (len) std::wmemcpy(info.szDescription, description, len);
  info.szDescription[len] = L'\0';
  return WithCategoryManager([&](ICatRegister* m) { return m->RegisterCategories(1, &info); });
}

HRESULT RegisterClassImplCategory(REFCLSID clsid, REFGUID catid) {
  CATID id = catid;
  return WithCategoryManager([&](ICatRegister* m) { return m->RegisterClassImplCategories(clsid, 1, &id); });
}

HRESULT UnregisterClassImplCategory(REFCLSID clsid, REFGUID catid) {
  CATID id = catid;
  return WithCategoryManager([&](ICatRegister* m) { return m->UnRegisterClassImplCategories(clsid, 1, &id); });
}

namespace {

HRESULT RegisterRows(const ObjectMapEntry* table) {
  HRESULT hr = S_OK;
  for (const ObjectMapEntry* e = table; e->pszClassName && SUCCEEDED(hr); ++e) {
    if (e->categoryOnly) {
      hr = e->pImplCategories[0] ? RegisterCategory(e->pszClassName, *e->pImplCategories[0]) : E_INVALIDARG;
      continue;
    }
    if (!e->pclsid || !RegisterClass(e->pszClassName, *e->pclsid, e->threadingModel)) {
      hr = SELFREG_E_CLASS;
      break;
    }
    for (const CATID* cat : e->pImplCategories) {
      if (cat && FAILED(RegisterClassImplCategory(*e->pclsid, *cat))) {
        hr = E_FAIL;
        break;
      }
    }
    if (SUCCEEDED(hr) && e->pErrorLookup && !RegisterExtendedErrors(*e->pclsid, *e->pErrorLookup)) hr = E_FAIL;
  }
  return hr;
}

HRESULT UnregisterRows(const ObjectMapEntry* table) {
  HRESULT hr = S_OK;
  for (const ObjectMapEntry* e = table; e->pszClassName && SUCCEEDED(hr); ++e) {
    if (e->categoryOnly) {
      if (!e->pImplCategories[0]) {
        hr = E_INVALIDARG;
        continue;
      }
      CATID id = *e->pImplCategories[0];
      hr = WithCategoryManager([&](ICatRegister* m) { return m->UnRegisterCategories(1, &id); });
      continue;
    }
    if (!e->pclsid) {
      hr = SELFREG_E_CLASS;
      break;
    }
    for (const CATID* cat : e->pImplCategories) {
      if (cat && FAILED(UnregisterClassImplCategory(*e->pclsid, *cat))) {
        hr = E_FAIL;
        break;
      }
    }
    if (SUCCEEDED(hr) && !UnregisterProgIds(e->pszClassName, *e->pclsid)) hr = SELFREG_E_CLASS;
  }
  return hr;
}

// The whole walk is one write of the registry file rather than one per
// value; a file that cannot be written fails the call.
template <class Walk>
HRESULT InOneRegistryWrite(Walk walk, const ObjectMapEntry* table) {
  quor::RegistryBatch batch;
  HRESULT hr = walk(table);
  if (batch.Commit() != ERROR_SUCCESS && SUCCEEDED(hr)) hr = SELFREG_E_CLASS;
  return hr;
}

}  // namespace

HRESULT RegisterServer(const ObjectMapEntry* table) { return InOneRegistryWrite(RegisterRows, table); }
HRESULT UnregisterServer(const ObjectMapEntry* table) { return InOneRegistryWrite(UnregisterRows, table); }

}  // namespace gpzu::module
