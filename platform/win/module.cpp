/*
 * Provides Windows-style module handles and resources on top of the dynamic loader. A handle is an
 * object's load address; module_path turns it into a path, and GetModuleHandleW matches a name
 * against the loaded objects. Strings and binary resources sit in one process-wide table, keyed by
 * handle and guarded by its mutex, which stores pointers into the modules' own tables. Modules
 * must therefore register before a lookup and unregister before their tables go away. A binary
 * resource is found with FindResourceW, and the result is then given to LoadResource and
 * SizeofResource.
 */
#include "platform/win/module.h"

#include "platform/com/text.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/auxv.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The program's own handle: the object that holds its program headers.
HMODULE program_module() {
  // AT_PHDR is the address of the program headers the kernel mapped, so it lies inside the
  // executable itself. It is looked up once.
  static HMODULE h = quor::ModuleFromAddress(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  return h;
}

struct LoadedObject {
  HMODULE handle;
  std::string path;
};

std::string program_path() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink neither adds a NUL nor reports truncation. A result that fills the buffer may be
    // cut, so the buffer is doubled and the link read again.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string absolute(const char* p) {
  if (!p || !*p) return {};
  // A path that cannot be resolved is returned as it was given.
  if (char* r = ::realpath(p, nullptr)) {
    std::string s(r);
    std::free(r);
    return s;
  }
  return p;
}

// Every loaded object with the handle dladdr gives for it.
std::vector<LoadedObject> loaded_objects() {
  std::vector<LoadedObject> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          // Any address inside the object will do for dladdr, so the first loadable segment is
          // used and the loop then ends. Each object is thus listed at most once.
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          const void* inside = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          Dl_info di;
          if (dladdr(inside, &di) && di.dli_fbase) {
            auto* v = static_cast<std::vector<LoadedObject>*>(data);
            v->push_back({static_cast<HMODULE>(di.dli_fbase), info->dlpi_name ? info->dlpi_name : ""});
          }
          break;
        }
        return 0;
      },
      &out);
  return out;
}

// Full path of a module handle; empty when the handle is no loaded object.
std::string module_path(HMODULE h) {
  if (!h) h = program_module();
  if (!h) return {};
  // Handled before dladdr, which may report the program under the name it was started with instead
  // of its full path.
  if (h == program_module()) return program_path();
  Dl_info di;
  // dladdr accepts any address within an object; only the load address itself counts as a handle.
  if (!dladdr(h, &di) || di.dli_fbase != static_cast<void*>(h)) return {};
  return absolute(di.dli_fname);
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string base_name(const std::string& p) {
  // Both separators count, so a Windows path is cut correctly too.
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "GPZUFunctions.dll", "GPZUFunctions" -> "gpzufunctions".
std::string wanted_stem(const std::string& name) {
  std::string s = lower_ascii(base_name(name));
  for (const char* ext : {".dll", ".so"}) {
    size_t n = std::strlen(ext);
    // One extension at most is removed, and a name that is nothing but ".dll" stays whole.
    if (s.size() > n && s.compare(s.size() - n, n, ext) == 0) {
      s.resize(s.size() - n);
      break;
    }
  }
  return s;
}

// "libGPZUFunctions.so", "GPZUFunctions.so.1" answer to "gpzufunctions".
bool file_matches(const std::string& path, const std::string& stem) {
  std::string f = lower_ascii(base_name(path));
  // ".so" counts only at the end or before a dot. In "a.sound.so.1" the match at 1 is followed by
  // "u" and skipped; the one at 7 is taken, which leaves "a.sound".
  size_t so = f.find(".so");
  while (so != std::string::npos && so + 3 != f.size() && f[so + 3] != '.') so = f.find(".so", so + 1);
  if (so != std::string::npos) f.resize(so);
  return f == stem || (f.size() > 3 && f.compare(0, 3, "lib") == 0 && f.compare(3, std::string::npos, stem) == 0);
}

struct ModuleResources {
  std::unordered_map<uint32_t, const wchar_t*> strings;
  std::map<std::pair<uint32_t, uint32_t>, const quor::BinaryResource*> binaries;  // (type, id)
};

struct ResourceTable {
  std::mutex mu;
  std::unordered_map<HMODULE, ModuleResources> modules;
  // Holds exactly the pointers found in the binaries maps, so that a resource handle can be
  // checked without reading through it.
  std::unordered_set<const quor::BinaryResource*> entries;
};

// Never destroyed: modules unregister from their own exit routines.
ResourceTable& resources() {
  static ResourceTable* t = new ResourceTable;
  return *t;
}

// The caller must hold t.mu, and keep it while using the entry. An unknown or unregistered handle
// is only compared, not dereferenced.
const quor::BinaryResource* registered_entry(ResourceTable& t, HRSRC r) {
  auto* e = reinterpret_cast<const quor::BinaryResource*>(r);
  return r && t.entries.count(e) ? e : nullptr;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path = module_path(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  auto wide = quor::Utf8ToWide(path);
  if (!wide) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The NUL needs room as well: a path of 10 characters fits from nSize 11. With nSize 10, 9
  // characters and a NUL are written and 10 is returned.
  if (wide->size() >= nSize) {
    std::wmemcpy(lpFilename, wide->c_str(), nSize - 1);
    lpFilename[nSize - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::wmemcpy(lpFilename, wide->c_str(), wide->size() + 1);
  return static_cast<DWORD>(wide->size());
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return program_module();
  auto name = quor::WideToUtf8(lpModuleName);
  if (!name || name->empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string stem = wanted_stem(*name);
  for (const auto& o : loaded_objects()) {
    // The loader lists the program with an empty name, so its path is supplied here.
    std::string path = o.path.empty() ? program_path() : o.path;
    if (file_matches(path, stem)) return o.handle;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success without dropping a reference.
  if (hLibModule == program_module()) return TRUE;  // the program stays
  std::string path = module_path(hLibModule);
  // dlclose needs the loader's own handle, not the load address. RTLD_NOLOAD yields it without
  // loading anything, and takes a reference of its own.
  void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  dlclose(h);  // the reference RTLD_NOLOAD just took
  dlclose(h);  // the caller's
  return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!hInstance) hInstance = program_module();
  ResourceTable& t = resources();
  const wchar_t* text = nullptr;
  {
    // The lock covers only finding the pointer. The text is read after it is released, so the
    // module must stay registered until the call returns.
    std::lock_guard lock(t.mu);
    auto m = t.modules.find(hInstance);
    if (m != t.modules.end()) {
      auto s = m->second.strings.find(uID);
      if (s != m->second.strings.end()) text = s->second;
    }
  }
  // With size zero, lpBuffer is really the address of a pointer, which becomes null for an unknown
  // id.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const wchar_t**>(lpBuffer) = text;
  } else {
    lpBuffer[0] = L'\0';
  }
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  size_t len = std::wcslen(text);
  if (cchBufferMax == 0) return static_cast<int>(std::min<size_t>(len, INT_MAX));
  // One place is kept for the NUL: a text of 9 characters in a buffer of 5 gives 4.
  size_t n = std::min(len, static_cast<size_t>(cchBufferMax) - 1);
  std::wmemcpy(lpBuffer, text, n);
  lpBuffer[n] = L'\0';
  return static_cast<int>(n);
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!IS_INTRESOURCE(lpName) || !IS_INTRESOURCE(lpType)) {
    // Resources carry integer names and types only here.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!hModule) hModule = program_module();
  auto id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(lpName));
  auto type = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(lpType));
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  auto m = t.modules.find(hModule);
  if (m != t.modules.end()) {
    const auto& bins = m->second.binaries;
    if (auto it = bins.find({type, id}); it != bins.end())
      return reinterpret_cast<HRSRC>(const_cast<quor::BinaryResource*>(it->second));
    // Keys sort by type first, so this lands on the type's lowest id if it has any. That tells a
    // missing name from a missing type in the error code.
    auto first = bins.lower_bound({type, 0});
    if (first != bins.end() && first->first.first == type) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  static const BYTE empty = 0;
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  const quor::BinaryResource* e = registered_entry(t, hResInfo);
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // A registered entry without data yields the address of a static byte, so null still means
  // failure.
  return const_cast<void*>(e->data ? e->data : &empty);
}

// LoadResource already returned the data's address, so there is nothing to lock or unlock.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  const quor::BinaryResource* e = registered_entry(t, hResInfo);
  // The size must fit a DWORD. A larger one gives ERROR_INVALID_PARAMETER, an unknown handle
  // ERROR_RESOURCE_DATA_NOT_FOUND.
  if (!e || e->size > 0xFFFFFFFFu) {
    SetLastError(e ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(e->size);
}

namespace quor {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info di;
  if (!address || !dladdr(address, &di) || !di.dli_fbase) return nullptr;
  return static_cast<HMODULE>(di.dli_fbase);
}

void RegisterModuleStrings(HMODULE module, const StringResource* table, size_t count) {
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  // Creates the module's record on first use. Entries with null text are skipped and leave an
  // earlier text under the same id in place.
  auto& m = t.modules[module];
  for (size_t i = 0; i < count; ++i)
    if (table[i].text) m.strings[table[i].id] = table[i].text;
}

void RegisterModuleResources(HMODULE module, const BinaryResource* table, size_t count) {
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  auto& m = t.modules[module];
  for (size_t i = 0; i < count; ++i) {
    auto& slot = m.binaries[{table[i].type, table[i].id}];
    // The replaced entry must leave the set before slot is overwritten, or its old handle would
    // still be accepted.
    if (slot) t.entries.erase(slot);
    slot = &table[i];
    t.entries.insert(slot);
  }
}

void UnregisterModuleStrings(HMODULE module) {
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  // Only the strings go; the record stays because it also holds the module's binary resources.
  if (auto m = t.modules.find(module); m != t.modules.end()) m->second.strings.clear();
}

void UnregisterModuleResources(HMODULE module) {
  ResourceTable& t = resources();
  std::lock_guard lock(t.mu);
  if (auto m = t.modules.find(module); m != t.modules.end()) {
    // Done while the map still holds the pointers. Handles found earlier are refused by
    // LoadResource and SizeofResource from then on.
    for (const auto& [key, e] : m->second.binaries) t.entries.erase(e);
    m->second.binaries.clear();
  }
}

}  // namespace quor
