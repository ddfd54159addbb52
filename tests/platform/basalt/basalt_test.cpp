#include "platform/basalt/create.h"
#include "platform/basalt/locale.h"
#include "platform/basalt/lock.h"
#include "platform/basalt/regint.h"
#include "platform/com/ptr.h"
#include "platform/com/text.h"
#include "platform/win/comcat.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cwchar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- locks ----------------------------------------------------------------

TEST(BsCriticalSection, IsRecursiveAndExcludesOtherThreads) {
  BsCriticalSection cs;
  cs.Enter();
  {
    BsAutoLock again(cs);  // the holder may take it again
    bool other_got_it = true;
    std::thread([&] { other_got_it = cs.TryEnter(); }).join();
    EXPECT_FALSE(other_got_it);
  }
  bool still_held = true;
  std::thread([&] { still_held = !cs.TryEnter(); }).join();  // one Leave to go
  EXPECT_TRUE(still_held);
  cs.Leave();
  bool free_now = false;
  std::thread([&] {
    free_now = cs.TryEnter();
    if (free_now) cs.Leave();
  }).join();
  EXPECT_TRUE(free_now);

  long counter = 0;  // not atomic: only the lock keeps the count right
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        BsAutoLock lock(&cs);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(QUORLocale, HasNoLocalizedResourceModule) {
  EXPECT_EQ(QUORLocale::LoadLocalizedRes(reinterpret_cast<HINSTANCE>(0x1000)), nullptr);
}

// ---- object creation -------------------------------------------------------

struct IProbe : IUnknown {
  QUOR_IID("{6E0B5C1A-3D4F-4C1B-9A77-1F2E3D4C5B6A}");
  virtual int Which() = 0;

 protected:
  ~IProbe() = default;
};

class Probe final : public IProbe {
 public:
  explicit Probe(int which) : which_(which) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == uuidof<IUnknown>() || riid == uuidof<IProbe>()) {
      *ppv = static_cast<IProbe*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  int Which() override { return which_; }

 private:
  ~Probe() = default;
  std::atomic<ULONG> refs_{1};
  int which_;
};

quor::HostClassCreator MakesProbe(int which, std::vector<IUnknown*>* outers = nullptr) {
  return [which, outers](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outers) outers->push_back(outer);
    auto* p = new Probe(which);
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  };
}

constexpr CLSID kHostClass = quor::MakeGuid("{0C4404C3-276C-475B-BF33-DD35082E5E3A}");
constexpr CLSID kUnknownClass = quor::MakeGuid("{11111111-2222-3333-4444-555555555555}");

int WhichOf(REFCLSID clsid) {
  quor::ComPtr<IProbe> p;
  HRESULT hr = BsCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<IProbe>(), p.put_void());
  return SUCCEEDED(hr) && p ? p->Which() : -1;
}

TEST(BsCreateInstance, CreatesRegisteredClassesAndHonoursOverrides) {
  std::vector<IUnknown*> outers;
  ASSERT_TRUE(quor::RegisterHostClass(kHostClass, MakesProbe(1, &outers)));
  EXPECT_EQ(WhichOf(kHostClass), 1);
  {
    quor::ScopedClassOverride fake(kHostClass, MakesProbe(2));
    EXPECT_EQ(WhichOf(kHostClass), 2);
    {
      quor::ScopedClassOverride inner(kHostClass, MakesProbe(3));
      EXPECT_EQ(WhichOf(kHostClass), 3);
    }
    EXPECT_EQ(WhichOf(kHostClass), 2);
  }
  EXPECT_EQ(WhichOf(kHostClass), 1);

  // As the module calls it: IUnknown, context 23, then OleRun and a query.
  quor::ComPtr<IUnknown> unk;
  ASSERT_EQ(BsCreateInstance(kHostClass, nullptr, 23, uuidof<IUnknown>(), unk.put_void()), S_OK);
  EXPECT_EQ(OleRun(unk.get()), S_OK);
  EXPECT_TRUE(unk.As<IProbe>());
  auto* outer = reinterpret_cast<IUnknown*>(0x10);
  void* raw = nullptr;
  EXPECT_EQ(BsCreateInstance(kHostClass, outer, 23, uuidof<IUnknown>(), &raw), S_OK);
  static_cast<IUnknown*>(raw)->Release();
  EXPECT_EQ(outers.back(), outer);  // the outer object reaches the creator

  // The creator's own failure comes back, and the out pointer stays null.
  raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(BsCreateInstance(kHostClass, nullptr, 23, quor::MakeGuid("{22222222-2222-2222-2222-222222222222}"), &raw),
            E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  quor::UnregisterHostClass(kHostClass);
  EXPECT_EQ(WhichOf(kHostClass), -1);
}

TEST(BsCreateInstance, RefusesUnknownClassesAndBadArguments) {
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(BsCreateInstance(kUnknownClass, nullptr, 23, uuidof<IUnknown>(), &raw), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(BsCreateInstance(kUnknownClass, nullptr, 23, uuidof<IUnknown>(), nullptr), E_POINTER);
  EXPECT_FALSE(quor::RegisterHostClass(kUnknownClass, nullptr));
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);

  // An override stands in for a class nobody registered, and only while it lives.
  {
    quor::ScopedClassOverride fake(kUnknownClass, MakesProbe(7));
    EXPECT_EQ(WhichOf(kUnknownClass), 7);
    // Host classes are in-process only.
    EXPECT_EQ(BsCreateInstance(kUnknownClass, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IUnknown>(), &raw),
              REGDB_E_CLASSNOTREG);
  }
  EXPECT_EQ(WhichOf(kUnknownClass), -1);
}

TEST(BsCreateInstance, ACreatorMayCreateObjectsItself) {
  quor::ScopedClassOverride inner(kUnknownClass, MakesProbe(5));
  quor::ScopedClassOverride outer(kHostClass, [](IUnknown*, REFIID riid, void** ppv) {
    return BsCreateInstance(kUnknownClass, nullptr, 23, riid, ppv);
  });
  EXPECT_EQ(WhichOf(kHostClass), 5);
}

// ---- registry-backed parts -------------------------------------------------

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path base = fs::path(GPZU_BINARY_DIR) / "test-registry";
    fs::create_directories(base);
    std::string tmpl = (base / "basalt-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* v = std::getenv("QUOR_REGISTRY")) saved_ = v;
    setenv("QUOR_REGISTRY", (dir_ + "/registry.json").c_str(), 1);
    quor::ReloadRegistry();
  }
  void TearDown() override {
    if (saved_)
      setenv("QUOR_REGISTRY", saved_->c_str(), 1);
    else
      unsetenv("QUOR_REGISTRY");
    quor::ReloadRegistry();
    fs::remove_all(dir_);
  }
  static bool KeyExists(const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  static std::optional<std::wstring> Text(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    wchar_t buf[256];
    DWORD type = 0, cb = sizeof buf;
    LSTATUS e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::wstring(buf);
  }

  std::string dir_;
  std::optional<std::string> saved_;
};

using CategoriesManager = RegistryFixture;

quor::ComPtr<ICatRegister> NewManager() {
  quor::ComPtr<ICatRegister> cr;
  EXPECT_EQ(BsCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, 23, uuidof<ICatRegister>(), cr.put_void()),
            S_OK);
  return cr;
}

constexpr CATID kToolCategory = quor::MakeGuid("{7479DC37-304A-4078-A72F-D5C89B85822A}");
constexpr CATID kProgrammable = quor::MakeGuid("{40FC6ED5-2438-11CF-A3DB-080036F12502}");
constexpr CLSID kSlope = quor::MakeGuid("{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");

TEST_F(CategoriesManager, IsInPlaceFromLoadAndAnswersOnlyItsInterface) {
  EXPECT_TRUE(quor::IsHostClassRegistered(CLSID_StdComponentCategoriesMgr));
  void* raw = nullptr;
  constexpr IID kCatInformation = quor::MakeGuid("{0002E013-0000-0000-C000-000000000046}");
  EXPECT_EQ(BsCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, 23, kCatInformation, &raw), E_NOINTERFACE);
  EXPECT_EQ(BsCreateInstance(CLSID_StdComponentCategoriesMgr, reinterpret_cast<IUnknown*>(0x10), 23,
                             uuidof<IUnknown>(), &raw),
            CLASS_E_NOAGGREGATION);
}

TEST_F(CategoriesManager, WritesAndRemovesCategoryDescriptions) {
  auto cr = NewManager();
  ASSERT_TRUE(cr);
  CATEGORYINFO info[2]{};
  info[0].catid = kToolCategory;
  info[0].lcid = 0x409;
  std::wcscpy(info[0].szDescription, L"Spatial analysis tools");
  info[1].catid = kProgrammable;
  info[1].lcid = 0x409;
  std::wmemset(info[1].szDescription, L'x', 128);  // fills the field with no terminator
  ASSERT_EQ(cr->RegisterCategories(2, info), S_OK);
  const std::wstring tool_key = L"Component Categories\\{7479DC37-304A-4078-A72F-D5C89B85822A}";
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, tool_key, L"409"), L"Spatial analysis tools");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"Component Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}", L"409"),
            std::wstring(128, L'x'));

  CATID gone[] = {kToolCategory};
  ASSERT_EQ(cr->UnRegisterCategories(1, gone), S_OK);
  EXPECT_FALSE(KeyExists(tool_key));
  EXPECT_TRUE(KeyExists(L"Component Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
  EXPECT_EQ(cr->UnRegisterCategories(1, gone), S_OK);  // already gone
  EXPECT_EQ(cr->RegisterCategories(1, nullptr), E_POINTER);
}

TEST_F(CategoriesManager, WritesAndRemovesTheCategoriesOfAClass) {
  auto cr = NewManager();
  ASSERT_TRUE(cr);
  const std::wstring cls = L"CLSID\\{B94550C9-4EF8-4B81-B180-9F70921E3EFD}";
  const std::wstring impl = cls + L"\\Implemented Categories";
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (cls + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);

  CATID both[] = {kProgrammable, kToolCategory};
  ASSERT_EQ(cr->RegisterClassImplCategories(kSlope, 2, both), S_OK);
  EXPECT_TRUE(KeyExists(impl + L"\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
  EXPECT_TRUE(KeyExists(impl + L"\\{7479DC37-304A-4078-A72F-D5C89B85822A}"));
  ASSERT_EQ(cr->RegisterClassImplCategories(kSlope, 2, both), S_OK);  // again: same content

  ASSERT_EQ(cr->UnRegisterClassImplCategories(kSlope, 1, both), S_OK);
  EXPECT_FALSE(KeyExists(impl + L"\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
  EXPECT_TRUE(KeyExists(impl + L"\\{7479DC37-304A-4078-A72F-D5C89B85822A}"));
  ASSERT_EQ(cr->UnRegisterClassImplCategories(kSlope, 1, both + 1), S_OK);
  EXPECT_FALSE(KeyExists(impl));  // emptied, so removed
  EXPECT_TRUE(KeyExists(cls + L"\\InprocServer32"));
  EXPECT_EQ(cr->UnRegisterClassImplCategories(kSlope, 2, both), S_OK);  // nothing left to remove

  ASSERT_EQ(cr->RegisterClassReqCategories(kSlope, 1, both), S_OK);
  EXPECT_TRUE(KeyExists(cls + L"\\Required Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
  ASSERT_EQ(cr->UnRegisterClassReqCategories(kSlope, 1, both), S_OK);
  EXPECT_FALSE(KeyExists(cls + L"\\Required Categories"));
}

TEST_F(CategoriesManager, FailsWhenTheRegistryCannotBeRead) {
  {
    std::ofstream f(dir_ + "/registry.json");
    f << "{broken";
  }
  auto cr = NewManager();
  ASSERT_TRUE(cr);
  CATID one[] = {kToolCategory};
  EXPECT_EQ(cr->RegisterClassImplCategories(kSlope, 1, one), HRESULT_FROM_WIN32(ERROR_BADDB));
}

using GetRegIntTest = RegistryFixture;

TEST_F(GetRegIntTest, ReadsDwordsAndDecimalTextElseTheDefault) {
  EXPECT_EQ(GetRegInt(L"CPUTasks", 40), 40);  // no key at all
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto dword = [&](const wchar_t* name, uint32_t v) {
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  };
  auto text = [&](const wchar_t* name, const std::wstring& s) {
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                             static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  dword(L"CPUTasks", 12);
  dword(L"Negative", 0xFFFFFFFFu);
  text(L"CellLoadingFactor", L"10");
  text(L"Padded", L"  -17 ");
  text(L"Smallest", L"-2147483648");
  text(L"TooBig", L"2147483648");
  text(L"Words", L"ten");
  text(L"Trailing", L"12x");
  text(L"Blank", L"");
  uint64_t q = 5;
  ASSERT_EQ(RegSetValueExW(k, L"Quad", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8), ERROR_SUCCESS);
  uint16_t half = 3;
  ASSERT_EQ(RegSetValueExW(k, L"Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&half), 2), ERROR_SUCCESS);
  RegCloseKey(k);

  struct Case {
    const wchar_t* name;
    int32_t expected;
  };
  const Case cases[] = {
      {L"CPUTasks", 12},     {L"cputasks", 12},      {L"Negative", -1},   {L"CellLoadingFactor", 10},
      {L"Padded", -17},      {L"Smallest", INT32_MIN}, {L"TooBig", 99},   {L"Words", 99},
      {L"Trailing", 99},     {L"Blank", 99},         {L"Quad", 99},       {L"Short", 99},
      {L"UseCPUForZU", 99},
  };
  for (const Case& c : cases) EXPECT_EQ(GetRegInt(c.name, 99), c.expected) << quor::ToUtf8Lossy(c.name);

  // The long form names the key and the hive.
  EXPECT_EQ(GetRegInt(L"Software\\QUOR", L"CPUTasks", 0, HKEY_CURRENT_USER), 12);
  EXPECT_EQ(GetRegInt(L"Software\\QUOR", L"CPUTasks", 0, HKEY_LOCAL_MACHINE), 0);
  EXPECT_EQ(GetRegInt(L"Software\\Other", L"CPUTasks", 3), 3);
}

TEST_F(GetRegIntTest, MachineSizedSettingsAreHeldToTheMachine) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto dword = [&](const wchar_t* name, uint32_t v) {
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  };
  const int32_t cpus = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
  const int64_t physicalMB = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) >> 20;
  ASSERT_GE(cpus, 1);
  dword(L"Huge", 1u << 30);
  dword(L"Zero", 0);
  dword(L"Negative", 0xFFFFFFFBu);  // -5
  dword(L"Two", 2);
  dword(L"Most", 0x7FFFFFFFu);
  RegCloseKey(k);
  struct Case {
    const wchar_t* name;
    int32_t def, threads;
  } threadCases[] = {
      {L"Huge", 4, cpus}, {L"Zero", 4, 1}, {L"Negative", 4, 1}, {L"Two", 4, std::min(2, cpus)},
      {L"Missing", 1 << 30, cpus}, {L"Missing", 0, 1},
  };
  for (const Case& c : threadCases)
    EXPECT_EQ(GetRegThreadCount(L"Software\\QUOR", c.name, c.def), c.threads) << quor::ToUtf8Lossy(c.name);
  EXPECT_EQ(GetRegMemoryMB(L"Software\\QUOR", L"Most", 0), std::min<int64_t>(physicalMB, INT32_MAX));
  EXPECT_EQ(GetRegMemoryMB(L"Software\\QUOR", L"Negative", 0), 0);
  EXPECT_EQ(GetRegMemoryMB(L"Software\\QUOR", L"Two", 0), 2);
  EXPECT_EQ(GetRegMemoryMB(L"Software\\QUOR", L"Missing", 7), 7);
}

}  // namespace
