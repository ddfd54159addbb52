/*
 * Opens the module's shared library, resolves its four entry points and finds the classes it
 * serves by reading them back from the registry. Load yields a Module with every entry point set,
 * or null, so the other methods call through the pointers unchecked. Classes scans HKCR\CLSID for
 * entries whose server path equals the module's resolved path; when that finds nothing it
 * registers the module and scans again. FindClass tries a narrowed scan first and falls back to
 * Classes. Objects are made from a CLSID through the module's own class factory, without a
 * registry lookup.
 */
#include "apps/gpzu/module_loader.h"

#include "platform/com/text.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <unistd.h>

namespace gpzu {

namespace {

constexpr const char* kModuleFile = "libGPZUFunctions.so";
constexpr CATID kProgrammable = quor::MakeGuid("{40FC6ED5-2438-11CF-A3DB-080036F12502}");

// The host's own component categories, by what their classes are.
struct KnownCategory {
  CATID id;
  const wchar_t* text;
};
constexpr KnownCategory kKnownCategories[] = {
    {quor::MakeGuid("{7479DC37-304A-4078-A72F-D5C89B85822A}"), L"tool"},
    {quor::MakeGuid("{29F0DF2A-0BFD-49BE-90CF-5E74F3AAE8D5}"), L"viewshed tool"},
    {quor::MakeGuid("{01D1412F-EB0F-4CFB-B9E5-F248BE838131}"), L"raster function"},
};

using Key = quor::RegKey;

// Falls back to the path as given when it cannot be resolved, so the result is never empty for a
// non-empty path. realpath allocates its result with malloc, hence the free.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return p;
  std::string s(r);
  std::free(r);
  return s;
}

std::string ExecutableDir() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink neither terminates the text nor reports truncation: a count that fills the buffer may
  // be a cut path, so it is treated like a failure. "/opt/bin/gpzu" gives "/opt/bin".
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return ".";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? "." : buf.substr(0, slash);
}

// Why a registry read failed: the store's own account when it has one.
std::string RegistryFault(LSTATUS e) {
  std::string why = quor::RegistryLastError();
  if (!why.empty()) return why;
  return "registry error " + std::to_string(e) + " in '" + quor::RegistryPath() + "'";
}

// Known categories are answered without the registry, others by their registered description; the
// GUID's own text is the last resort, so the result says something for any category.
std::wstring CategoryText(const CATID& id) {
  for (const auto& k : kKnownCategories)
    if (k.id == id) return k.text;
  std::wstring g = quor::FormatGuidW(id);
  Key cats;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Component Categories", 0, KEY_READ, cats.put()) == ERROR_SUCCESS) {
    Key cat;
    if (RegOpenKeyExW(cats.get(), g.c_str(), 0, KEY_READ, cat.put()) == ERROR_SUCCESS) {
      wchar_t text[256];
      DWORD type = 0, bytes = sizeof text;
      if (RegQueryValueExW(cat.get(), L"409", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
              ERROR_SUCCESS &&
          type == REG_SZ && bytes >= sizeof(wchar_t)) {
        // A stored string may lack its terminator, so one is put after the characters read. The
        // cap at 255 keeps the write inside the array when the value fills all 256 places. A
        // longer value fails the query and leaves the GUID text.
        text[std::min<size_t>(bytes / sizeof(wchar_t), 255)] = L'\0';
        return text;
      }
    }
  }
  return g;
}

// The first implemented category that says what the class is.
std::wstring ClassCategory(HKEY classKey) {
  Key cats;
  if (RegOpenKeyExW(classKey, L"Implemented Categories", 0, KEY_READ, cats.put()) != ERROR_SUCCESS) return {};
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(cats.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    auto id = quor::ParseGuidW(name);
    // Programmable does not tell what kind of class this is, so it is passed over, as are key
    // names that are no GUID. A class with nothing else gets an empty category.
    if (id && *id != kProgrammable) return CategoryText(*id);
  }
  return {};
}

std::wstring ToolName(const std::wstring& cls) {
  // The longer prefix has to come first: with GP tried first, "GPZUSlope" would become "ZUSlope"
  // instead of "Slope". The match is case-sensitive, and a name is never cut down to nothing.
  for (const wchar_t* prefix : {L"GPZU", L"GP"}) {
    size_t n = std::wcslen(prefix);
    if (cls.size() > n && cls.compare(0, n, prefix) == 0) return cls.substr(n);
  }
  return cls;
}

// Folds ASCII letters only, so the result does not depend on the locale. Both sides of each name
// comparison here go through it.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

// The classes HKCR\CLSID names with this module file as their server; only
// those named wanted (lower case) when given, the others not looked into.
bool FindRegisteredClasses(const std::wstring& server, std::vector<ModuleClass>& out, std::string* error,
                           const std::wstring* wanted = nullptr) {
  out.clear();
  // One look at the store: another process rewriting the file midway
  // cannot leave a mix of its classes and the ones read before.
  quor::RegistryBatch snapshot;
  Key classes;
  LSTATUS e = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, classes.put());
  // A store without a CLSID key has no classes registered yet. That is an empty success, which
  // lets Classes go on to register the module.
  if (e == ERROR_FILE_NOT_FOUND) return true;
  if (e != ERROR_SUCCESS) {
    if (error) *error = RegistryFault(e);
    return false;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The call overwrites cch with the length of the name it returns, so the full capacity must be
    // set again for each key.
    DWORD cch = 256;
    e = RegEnumKeyExW(classes.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e != ERROR_SUCCESS) {
      if (error) *error = RegistryFault(e);
      return false;
    }
    auto clsid = quor::ParseGuidW(name);
    if (!clsid) continue;
    Key cls;
    if (RegOpenKeyExW(classes.get(), name, 0, KEY_READ, cls.put()) != ERROR_SUCCESS) continue;
    auto progid = quor::RegDefaultText(cls.get(), L"");
    if (!progid) continue;
    size_t dot = progid->find(L'.');
    ModuleClass c;
    // Drops what stands before the first dot: "Lib.GPZUSlope" gives class GPZUSlope and tool
    // Slope. Text without a dot is taken whole.
    c.class_name = dot == std::wstring::npos ? *progid : progid->substr(dot + 1);
    c.tool_name = ToolName(c.class_name);
    // Filtering before the server path and category are read spares those lookups for every class
    // not asked for.
    if (wanted && Lower(c.tool_name) != *wanted && Lower(c.class_name) != *wanted) continue;
    auto path = quor::RegDefaultText(cls.get(), L"InprocServer32");
    // An exact text comparison, so server must be spelled as the module registered itself: the
    // resolved path, not a symbolic link to it.
    if (!path || *path != server) continue;
    c.clsid = *clsid;
    c.category = ClassCategory(cls.get());
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(),
            [](const ModuleClass& a, const ModuleClass& b) { return Lower(a.class_name) < Lower(b.class_name); });
  return true;
}

}  // namespace

// Gives the code in hexadecimal, followed by its name if the table has it: E_FAIL becomes
// "0x80004005 E_FAIL", an unlisted code stays a bare number.
std::string DescribeHresult(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "class not available"},
      {REGDB_E_CLASSNOTREG, "class not registered"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
  };
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  for (const auto& n : kNames)
    if (n.hr == hr) return std::string(code) + " " + n.name;
  return code;
}

std::unique_ptr<Module> Module::Load(std::string* error) {
  std::string path;
  if (const char* p = std::getenv("GPZU_MODULE"); p && *p)
    path = p;
  else
    path = ExecutableDir() + "/" + kModuleFile;

  // RTLD_NOW makes an unresolved function fail here, with a message, rather than at some later
  // call into the module.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* why = ::dlerror();
      *error = "cannot load the module '" + path + "': " + (why ? why : "unknown error");
    }
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module);
  m->handle_ = handle;
  m->path_ = path;
  m->get_class_object_ = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle, "DllGetClassObject"));
  m->register_ = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "quorDllRegisterServer"));
  m->unregister_ = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "quorDllUnregisterServer"));
  m->can_unload_now_ = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
  if (!m->get_class_object_ || !m->register_ || !m->unregister_ || !m->can_unload_now_) {
    if (error) *error = "'" + path + "' is not the module: it lacks its entry points";
    m->can_unload_now_ = nullptr;
    ::dlclose(handle);
    // The library is already closed; clearing the handle keeps the destructor, which runs as m
    // goes out of scope, from closing it again.
    m->handle_ = nullptr;
    return nullptr;
  }
  // Asks the loader which file the entry point came from, since that is the file in use however
  // the path was written.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(m->get_class_object_), &info) && info.dli_fname)
    m->real_path_ = RealPath(info.dli_fname);
  else
    m->real_path_ = RealPath(path);
  return m;
}

// On any answer but S_OK the handle stays open, because closing it could unmap code that living
// objects still need.
Module::~Module() {
  // As a host does: the module leaves only when it says it may.
  if (handle_ && can_unload_now_ && can_unload_now_() == S_OK) ::dlclose(handle_);
}

HRESULT Module::GetClassObject(REFCLSID clsid, IClassFactory** factory) const {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  return get_class_object_(clsid, uuidof<IClassFactory>(), reinterpret_cast<void**>(factory));
}

HRESULT Module::CreateInstance(REFCLSID clsid, REFIID iid, void** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  quor::ComPtr<IClassFactory> factory;
  HRESULT hr = GetClassObject(clsid, factory.put());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, iid, out);
}

HRESULT Module::RegisterServer() const { return register_(); }
HRESULT Module::UnregisterServer() const { return unregister_(); }

std::vector<ModuleClass> Module::Classes(std::string* error) const {
  auto server = quor::Utf8ToWide(real_path_);
  if (!server) {
    if (error) *error = "the module path '" + real_path_ + "' is not valid UTF-8";
    return {};
  }
  std::vector<ModuleClass> found;
  if (!FindRegisteredClasses(*server, found, error)) return {};
  if (!found.empty()) return found;
  // Registering and finding the classes again is one change of the store:
  // another process registering another build in between cannot take the
  // classes away before they are found.
  quor::RegistryBatch batch;
  HRESULT hr = RegisterServer();
  if (SUCCEEDED(hr) && !FindRegisteredClasses(*server, found, error)) return {};
  // The new entries count only once the batch is committed, so a failed commit is reported as a
  // failed registration.
  if (SUCCEEDED(hr) && batch.Commit() != ERROR_SUCCESS) hr = SELFREG_E_CLASS;
  if (FAILED(hr)) {
    if (error) {
      *error = "registering '" + real_path_ + "' failed (" + DescribeHresult(hr) + ")";
      if (std::string why = quor::RegistryLastError(); !why.empty()) *error += ": " + why;
    }
    return {};
  }
  return found;
}

// Accepts "slope" as well as "gpzuslope". If GPSlope and GPZUSlope were both registered, "slope"
// would find GPSlope, the first in the sorted order. An empty result with *error untouched means
// the registry was read but no class has that name.
std::optional<ModuleClass> Module::FindClass(const std::wstring& name, std::string* error) const {
  std::wstring want = Lower(name);
  // Only the classes of that name are looked into; when none is found the
  // module may not be registered yet, which Classes sees to.
  if (auto server = quor::Utf8ToWide(real_path_)) {
    std::vector<ModuleClass> named;
    // No error is asked for here: a scan that fails is repeated by Classes, which reports it.
    if (FindRegisteredClasses(*server, named, nullptr, &want) && !named.empty()) return named.front();
  }
  for (auto& c : Classes(error))
    if (Lower(c.tool_name) == want || Lower(c.class_name) == want) return c;
  return std::nullopt;
}

}  // namespace gpzu
