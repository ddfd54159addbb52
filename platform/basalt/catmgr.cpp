// The component categories manager: a host class that writes category
// descriptions and the categories a class implements or requires into the
// registry (layout in platform/win/comcat.h).
#include "platform/basalt/create.h"
#include "platform/win/comcat.h"
#include "platform/win/registry.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr const wchar_t* kCategories = L"Component Categories";

// Turns a registry status into an HRESULT: ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
HRESULT from_status(LSTATUS e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(e)); }

// Deletes a key with everything below it; a missing key is not an error.
LSTATUS delete_tree(HKEY parent, const std::wstring& name) {
  HKEY k;
  LSTATUS e = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &k);
  if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (e) return e;
  // Asks for index 0 each time because each pass deletes the subkey it found: once A of A, B, C is
  // gone, B is at index 0. A rising index would skip keys.
  for (;;) {
    wchar_t sub[256];
    // Set again on each pass, since RegEnumKeyExW replaces the buffer size with the length of the
    // name it returns.
    DWORD cch = 256;
    e = RegEnumKeyExW(k, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (!e) e = delete_tree(k, sub);
    // Stops at the first failure and closes the key. Subkeys deleted before that stay deleted.
    if (e) {
      RegCloseKey(k);
      return e;
    }
  }
  RegCloseKey(k);
  // The subkeys have to go first, because RegDeleteKeyW does not remove a key that still has some.
  // A key that vanished in the meantime counts as deleted.
  e = RegDeleteKeyW(parent, name.c_str());
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

// Leans towards true: a key that cannot be opened or enumerated is reported as occupied, so the
// caller does not delete it. `e` receives the status of the open, or that of a failed subkey
// enumeration; a failed value enumeration affects just the result.
bool has_subkeys_or_values(HKEY parent, const std::wstring& name, LSTATUS& e) {
  HKEY k;
  e = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &k);
  if (e) return true;
  wchar_t sub[256];
  DWORD cch = 256;
  LSTATUS ek = RegEnumKeyExW(k, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr);
  // The subkey enumeration may have overwritten the size, so it is restored before the buffer is
  // used again.
  cch = 256;
  LSTATUS ev = RegEnumValueW(k, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  // ERROR_MORE_DATA means a subkey exists whose name does not fit the buffer, which answers the
  // question and is no failure.
  if (ek != ERROR_NO_MORE_ITEMS && ek != ERROR_SUCCESS && ek != ERROR_MORE_DATA) e = ek;
  return ek != ERROR_NO_MORE_ITEMS || ev != ERROR_NO_MORE_ITEMS;
}

// Holds no state except its reference count; each call opens the registry keys it needs and closes
// them before returning. The private destructor leaves Release as the way to destroy an object.
class CategoriesManager final : public ICatRegister {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<ICatRegister>()) {
      *ppv = static_cast<ICatRegister*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ must not be read after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Writes the entries in order and returns at the first failure, leaving the earlier ones
  // registered. Registering a category again overwrites the description for that locale and keeps
  // those for other locales.
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO info[]) override {
    if (count && !info) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      HKEY k;
      std::wstring path = std::wstring(kCategories) + L"\\" + quor::FormatGuidW(info[i].catid);
      LSTATUS e = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
      if (e) return from_status(e);
      wchar_t locale[16];
      // The value is named by the locale in hexadecimal without leading zeros: lcid 1033 gives
      // "409".
      std::swprintf(locale, 16, L"%X", static_cast<unsigned>(info[i].lcid));
      // The description need not be terminated within its 128 characters.
      size_t len = wcsnlen(info[i].szDescription, 128);
      std::wstring text(info[i].szDescription, len);
      // The size is in bytes and includes the terminator, so a description of 5 characters is
      // stored as 6 * sizeof(wchar_t) bytes.
      e = RegSetValueExW(k, locale, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(k);
      if (e) return from_status(e);
    }
    return S_OK;
  }

  HRESULT UnRegisterCategories(ULONG count, CATID ids[]) override {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      HKEY k;
      LSTATUS e = RegOpenKeyExW(HKEY_CLASSES_ROOT, kCategories, 0, KEY_ALL_ACCESS, &k);
      // Without the parent key no category is registered, so there is nothing left to remove.
      if (e == ERROR_FILE_NOT_FOUND) return S_OK;
      if (e) return from_status(e);
      // Takes the descriptions in all locales with it, as they are values of the deleted key.
      e = delete_tree(k, quor::FormatGuidW(ids[i]));
      RegCloseKey(k);
      if (e) return from_status(e);
    }
    return S_OK;
  }

  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return AddClassCategories(clsid, L"Implemented Categories", count, ids);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return RemoveClassCategories(clsid, L"Implemented Categories", count, ids);
  }
  HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return AddClassCategories(clsid, L"Required Categories", count, ids);
  }
  HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID ids[]) override {
    return RemoveClassCategories(clsid, L"Required Categories", count, ids);
  }

 private:
  ~CategoriesManager() = default;

  static std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + quor::FormatGuidW(clsid); }

  // The presence of the category's key is the whole record; no value is written. RegCreateKeyExW
  // opens a key that already exists, so adding a category twice succeeds. With a count of 0
  // nothing is created.
  static HRESULT AddClassCategories(REFCLSID clsid, const wchar_t* kind, ULONG count, CATID ids[]) {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      std::wstring path = ClassKey(clsid) + L"\\" + kind + L"\\" + quor::FormatGuidW(ids[i]);
      HKEY k;
      LSTATUS e = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
      if (e) return from_status(e);
      RegCloseKey(k);
    }
    return S_OK;
  }

  // Removes the category keys, and the kind's key once it is empty.
  static HRESULT RemoveClassCategories(REFCLSID clsid, const wchar_t* kind, ULONG count, CATID ids[]) {
    if (count && !ids) return E_POINTER;
    std::wstring parent = ClassKey(clsid) + L"\\" + kind;
    HKEY k;
    LSTATUS e = RegOpenKeyExW(HKEY_CLASSES_ROOT, parent.c_str(), 0, KEY_ALL_ACCESS, &k);
    if (e == ERROR_FILE_NOT_FOUND) return S_OK;
    if (e) return from_status(e);
    // The condition tests `e` as well, so the first failed deletion ends the loop and its status
    // is the one returned.
    for (ULONG i = 0; i < count && !e; ++i) e = delete_tree(k, quor::FormatGuidW(ids[i]));
    RegCloseKey(k);
    if (e) return from_status(e);
    // Runs with a count of 0 too, so an empty kind key left from before is removed. The check
    // replaces `e`, and a key that still has content is kept with S_OK.
    if (!has_subkeys_or_values(HKEY_CLASSES_ROOT, parent, e)) e = delete_tree(HKEY_CLASSES_ROOT, parent);
    return from_status(e);
  }

  std::atomic<ULONG> refs_{1};
};

// The new object starts with one reference, held by this function. QueryInterface adds the
// caller's, and Release then drops the first one, so an object that does not support riid is
// destroyed here.
HRESULT CreateCategoriesManager(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* m = new (std::nothrow) CategoriesManager;
  if (!m) return E_OUTOFMEMORY;
  HRESULT hr = m->QueryInterface(riid, ppv);
  m->Release();
  return hr;
}

// In place before any module's static initializers run: they load after
// this library.
const quor::HostClassRegistrar kRegistrar(CLSID_StdComponentCategoriesMgr, &CreateCategoriesManager);

}  // namespace
