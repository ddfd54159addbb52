// The module as a host sees it: libGPZUFunctions.so loaded with dlopen and
// reached only through its exports.
#include "GPZUFunctions/resources/string_table.h"
#include "platform/com/ptr.h"
#include "platform/win/module.h"
#include "tests/module/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

using namespace gpzu_test;
namespace fs = std::filesystem;

namespace {

const fs::path kLibrary = fs::path(GPZU_BINARY_DIR) / "bin" / "libGPZUFunctions.so";
// Has to be a class the module registers and serves: the registration tests read back its
// InprocServer32 key, and the exit test expects a factory for it before the process ends.
constexpr CLSID kSlope = quor::MakeGuid("{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");
// The classes of the table that the module cannot create yet (their
// factories answer CLASS_E_CLASSNOTAVAILABLE): read from the table itself,
// so the test keeps one while any is left.
struct TableRow {
  CLSID clsid;
  const char* type;
};
// Each row of class_table.def expands to its parsed class ID and the spelling of its type, so this
// list follows the module's table without the types being declared here.
constexpr TableRow kTableRows[] = {
#define GPZU_CLASS(name, clsid, category, kind, type) {quor::MakeGuid(clsid), #type},
#include "GPZUFunctions/module/class_table.def"
#undef GPZU_CLASS
};
// Compares the type by its spelling. The result points into the static table and stays valid; null
// means no such row is left, and the caller then skips its test.
const CLSID* FirstUnbuiltClass() {
  for (const TableRow& r : kTableRows)
    if (std::string_view(r.type) == "NotYetBuilt") return &r.clsid;
  return nullptr;
}

// The exports of one loaded copy of the module.
struct LoadedModule {
  // If the load fails, every function pointer stays null and only the error text is set, so tests
  // check the handle before any call. RTLD_NOW makes an unresolved function fail here, not at its
  // first call.
  explicit LoadedModule(const fs::path& file) {
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Copied at once, since the text belongs to the loader and a later dl call may overwrite it.
      error = ::dlerror();
      return;
    }
    getClassObject = reinterpret_cast<decltype(getClassObject)>(::dlsym(handle, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(::dlsym(handle, "DllCanUnloadNow"));
    dllRegister = reinterpret_cast<decltype(dllRegister)>(::dlsym(handle, "DllRegisterServer"));
    dllUnregister = reinterpret_cast<decltype(dllUnregister)>(::dlsym(handle, "DllUnregisterServer"));
    registerServer = reinterpret_cast<decltype(registerServer)>(::dlsym(handle, "quorDllRegisterServer"));
    unregisterServer = reinterpret_cast<decltype(unregisterServer)>(::dlsym(handle, "quorDllUnregisterServer"));
  }
  // Left loaded, as DllCanUnloadNow asks.
  void* handle = nullptr;
  std::string error;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*dllRegister)() = nullptr;
  HRESULT (*dllUnregister)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

// Loaded on first use and shared by the tests of one process. The object is never deleted, so no
// destructor touches it at exit.
LoadedModule& Module() {
  static LoadedModule* m = new LoadedModule(kLibrary);
  return *m;
}

TEST(SharedLibrary, ExportsOnlyItsEntryPoints) {
  ASSERT_NE(Module().handle, nullptr) << Module().error;
  for (const char* name : {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                           "DllUnregisterServer", "quorDllRegisterServer", "quorDllUnregisterServer"})
    EXPECT_NE(::dlsym(Module().handle, name), nullptr) << name;

  // The dynamic symbol table defines nothing else.
  std::string command = "nm -D --defined-only '" + kLibrary.string() + "' 2>&1";
  // Standard error is merged into the output, so a complaint from nm would also end up in the
  // compared set.
  FILE* nm = ::popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> defined;
  char line[1024];
  while (std::fgets(line, sizeof line, nm)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // The name follows the last space: a line such as "0000000000001130 T DllMain" yields
    // "DllMain".
    size_t last = l.rfind(' ');
    if (last != std::string::npos) defined.insert(l.substr(last + 1));
  }
  ASSERT_EQ(::pclose(nm), 0);
  EXPECT_EQ(defined, (std::set<std::string>{"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                            "DllUnregisterServer", "quorDllRegisterServer",
                                            "quorDllUnregisterServer"}));
}

TEST(SharedLibrary, HandsOutFactoriesThatCannotYetCreateTheirClasses) {
  ASSERT_NE(Module().handle, nullptr) << Module().error;
  quor::ComPtr<IClassFactory> f;
  const CLSID* unbuilt = FirstUnbuiltClass();
  if (!unbuilt) GTEST_SKIP() << "every class of the table is built";
  // Getting the factory succeeds even for an unbuilt class; the refusal comes from CreateInstance.
  ASSERT_EQ(Module().getClassObject(*unbuilt, uuidof<IClassFactory>(), f.put_void()), S_OK);
  // Starts non-null, so the null check below shows that the failing call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(nullptr, uuidof<IUnknown>(), &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  // The opposite rule holds here: for an unknown class ID the export leaves the caller's pointer
  // as it was. The value 1 is only compared, never dereferenced.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(Module().getClassObject(TestClsid(0xBAD), uuidof<IClassFactory>(), &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, reinterpret_cast<void*>(1));
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
}

TEST(SharedLibrary, ItsStringTableIsServedUnderItsHandleFromLoad) {
  ASSERT_NE(Module().handle, nullptr) << Module().error;
  // Any address inside the module leads to its handle; an exported function supplies one.
  HMODULE h = quor::ModuleFromAddress(reinterpret_cast<const void*>(Module().getClassObject));
  ASSERT_NE(h, nullptr);
  auto table = gpzu::StringTable();
  ASSERT_FALSE(table.empty());
  wchar_t buf[1024];
  EXPECT_GT(LoadStringW(h, table.front().id, buf, 1024), 0);
  // The buffer holds 1023 characters and a terminator, so a longer text is compared only up to
  // there.
  EXPECT_EQ(std::wstring(buf), std::wstring(table.front().text).substr(0, 1023));
}

TEST(SharedLibrary, StandardRegistrationExportsWriteNothing) {
  ASSERT_NE(Module().handle, nullptr) << Module().error;
  // Must precede the calls: it redirects the registry to a file that does not exist yet, so its
  // absence afterwards shows that nothing was written.
  ScopedRegistry registry;
  EXPECT_EQ(Module().dllRegister(), S_OK);
  EXPECT_EQ(Module().dllUnregister(), S_OK);
  EXPECT_FALSE(fs::exists(registry.file()));
}

TEST(SharedLibrary, RegistersItsFullPathAndUnregistersToTheEmptyStore) {
  ASSERT_NE(Module().handle, nullptr) << Module().error;
  ScopedRegistry registry;
  // A foreign class goes in first, so unregistering must restore a store with content, byte for
  // byte, and leave other servers' keys alone.
  PutDefault(L"CLSID\\{0F0F0F0F-1111-2222-3333-444444444444}\\InprocServer32", L"/usr/lib/other.so");
  const std::string before = ReadFile(registry.file());

  ASSERT_EQ(Module().registerServer(), S_OK) << quor::RegistryLastError();
  const std::wstring g = quor::FormatGuidW(kSlope);
  EXPECT_EQ(ReadDefault(L"CLSID\\" + g + L"\\InprocServer32"), fs::canonical(kLibrary).wstring());
  HKEY classes;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &classes), ERROR_SUCCESS);
  DWORD count = 0;
  // The counter is also the index, so it ends as the number of subkeys. The length is reset on
  // each pass because the call overwrites it.
  for (wchar_t name[256]; ; ++count) {
    DWORD cch = 256;
    if (RegEnumKeyExW(classes, count, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  RegCloseKey(classes);
  // 194 keys from the module plus the foreign one make 195.
  EXPECT_EQ(count, 194u + 1u);

  ASSERT_EQ(Module().unregisterServer(), S_OK) << quor::RegistryLastError();
  EXPECT_TRUE(ReadFile(registry.file()) == before) << ReadFile(registry.file());
}

TEST(SharedLibrary, AModulePathLongerThan260CharactersIsRegisteredInFull) {
  gpzu::test::ScratchFolder dir("gpzu-module");
  // Each pass adds a separator and 60 characters: a 30-character start grows to 91, 152, 213, 274
  // and then 335, where the loop stops. Short components stay within the usual file name limit.
  fs::path deep = dir.path();
  while (deep.string().size() < 300) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  const fs::path copy = deep / "libGPZUFunctions.so";
  fs::copy_file(kLibrary, copy);
  ASSERT_GT(copy.string().size(), 260u);

  LoadedModule far(copy);
  ASSERT_NE(far.handle, nullptr) << far.error;
  ASSERT_NE(far.registerServer, Module().registerServer);  // a copy of its own
  ScopedRegistry registry;
  ASSERT_EQ(far.registerServer(), S_OK) << quor::RegistryLastError();
  EXPECT_EQ(ReadDefault(L"CLSID\\" + quor::FormatGuidW(kSlope) + L"\\InprocServer32"), fs::canonical(copy).wstring());
}

// Set by the exit check below, in the child process only.
LoadedModule* g_exiting = nullptr;
// Set in the test body ahead of EXPECT_EXIT. An atexit handler takes no arguments, so its inputs
// travel through globals.
uint32_t g_stringId = 0;

void CheckAfterTheModulesExitRoutines() {
  // Runs after the module's own exit routines (registered after this one):
  // detach took the strings back, and the table is no longer served.
  wchar_t buf[16];
  HMODULE h = quor::ModuleFromAddress(reinterpret_cast<const void*>(g_exiting->getClassObject));
  bool detached = LoadStringW(h, g_stringId, buf, 16) == 0;
  void* p = reinterpret_cast<void*>(1);
  // The same class was served before exit, so a refusal here shows that detaching made the
  // difference.
  bool refused = g_exiting->getClassObject(kSlope, uuidof<IClassFactory>(), &p) == CLASS_E_CLASSNOTAVAILABLE &&
                 p == reinterpret_cast<void*>(1);
  bool staysLoaded = g_exiting->canUnloadNow() == S_FALSE;
  // _Exit ends the process at once and replaces the status 1 passed to std::exit. A status of 0
  // means all three checks held, 3 that one failed.
  std::_Exit(detached && refused && staysLoaded ? 0 : 3);
}

TEST(SharedLibraryDeathTest, AtExitTheEntryDetachesFirstAndThenNoClassIsServed) {
  gpzu::test::ScratchFolder dir("gpzu-module");
  // A separate file gets a fresh load in the child even if the library itself is already loaded.
  // Its exit routines are then registered after the handler and, as exit runs them in reverse
  // order, finish before it.
  const fs::path copy = dir.path() / "libGPZUFunctions.so";
  fs::copy_file(kLibrary, copy);
  g_stringId = gpzu::StringTable().front().id;
  // Status 2 means the copy did not load, 4 that no factory was served before exit. The factory is
  // released by hand because std::exit does not destroy locals.
  EXPECT_EXIT(
      {
        std::atexit(CheckAfterTheModulesExitRoutines);
        g_exiting = new LoadedModule(copy);
        if (!g_exiting->handle) std::_Exit(2);
        quor::ComPtr<IClassFactory> f;
        if (g_exiting->getClassObject(kSlope, uuidof<IClassFactory>(), f.put_void()) != S_OK) std::_Exit(4);
        f = nullptr;
        std::exit(1);  // the check decides the code
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
