// Registration and unregistration: the registry layout of a class, the
// round trip of the whole table, categories, failures, and what
// unregistration may delete.
#include "GPZUFunctions/module/class_table.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/registration.h"
#include "platform/basalt/create.h"
#include "platform/win/comcat.h"
#include "platform/win/module.h"
#include "tests/module/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

using namespace gpzu_test;
namespace mod = gpzu::module;

namespace {

// The static runtime is part of this test program: attach it as the entry
// point would, so the program is the module whose path is registered.
class AttachModule : public testing::Environment {
 public:
  // gtest runs this before the first test. The module must be attached by then, because
  // registration writes the module's path and the tests compare it with the path of this program.
  void SetUp() override {
    mod::DllMain(quor::ModuleFromAddress(reinterpret_cast<const void*>(&Anchor)), DLL_PROCESS_ATTACH, nullptr);
  }
  // Never called: only its address matters, as a place known to lie inside this program.
  static void Anchor() {}
};
// gtest takes ownership of the environment and deletes it. Initialising this constant is what adds
// it, before RUN_ALL_TESTS starts.
const testing::Environment* const kAttach = testing::AddGlobalTestEnvironment(new AttachModule);

// On Linux this link names the running executable, which is the path expected under
// InprocServer32.
std::wstring ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").wstring(); }

// Seeds the store through the registry calls, so the file is in the store's
// own form: the system's class key and someone else's class and ProgID.
std::string SeedUnrelatedEntries() {
  PutDefault(L"CLSID\\{0F0F0F0F-1111-2222-3333-444444444444}\\InprocServer32", L"/usr/lib/other.so");
  PutDefault(L"Other.Thing", L"Other.Thing");
  PutDefault(L"Other.Thing\\CLSID", L"{0F0F0F0F-1111-2222-3333-444444444444}");
  // The returned text is the baseline that callers later compare with the whole file, so a
  // ScopedRegistry must be alive when this runs.
  return ReadFile(quor::RegistryPath());
}

TEST(ModuleRegistration, FormatGuidIsBracedUpperCaseHex) {
  EXPECT_EQ(mod::FormatGuid(quor::MakeGuid("{0a1b2c3d-0e0f-4a5b-8c9d-aabbccddeeff}")),
            L"{0A1B2C3D-0E0F-4A5B-8C9D-AABBCCDDEEFF}");
  // The null GUID is written out in full like any other and does not become an empty string.
  EXPECT_EQ(mod::FormatGuid(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(ModuleRegistration, TheWholeTableIsRegisteredAsLaidOutAndUnregisteredWithoutTrace) {
  ScopedRegistry registry;
  const std::string before = SeedUnrelatedEntries();

  ASSERT_EQ(mod::RegisterServer(), S_OK) << quor::RegistryLastError();
  // The class ID of GPZUSlope, the row chosen to check every key and value in full. The loop
  // further down checks the main entries of all rows.
  const std::string g = "{B94550C9-4EF8-4B81-B180-9F70921E3EFD}";
  const std::string path = quor::ToUtf8Lossy(ProgramPath());
  // The three trees follow one another in the order in which they are dumped below. The class key
  // and both ProgID keys have the version-independent name as default value. ProgID and CurVer
  // carry the name ending in .1, and both ProgID keys lead back to the class through their CLSID
  // subkey. Of the two categories, the first is the programmable one, which each class gets, and
  // the second comes from the row.
  const std::string golden =
      "CLSID\\" + g + "\n"
      "CLSID\\" + g + "  [] = quorVirelan.GPZUSlope\n"
      "CLSID\\" + g + "\\Implemented Categories\n"
      "CLSID\\" + g + "\\Implemented Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}\n"
      "CLSID\\" + g + "\\Implemented Categories\\{7479DC37-304A-4078-A72F-D5C89B85822A}\n"
      "CLSID\\" + g + "\\InprocServer32\n"
      "CLSID\\" + g + "\\InprocServer32  [] = " + path + "\n"
      "CLSID\\" + g + "\\InprocServer32  [ThreadingModel] = Apartment\n"
      "CLSID\\" + g + "\\ProgID\n"
      "CLSID\\" + g + "\\ProgID  [] = quorVirelan.GPZUSlope.1\n"
      "CLSID\\" + g + "\\TypeLib\n"
      "CLSID\\" + g + "\\TypeLib  [] = {62922975-992A-4C4F-BD20-F7F7113A9299}\n"
      "CLSID\\" + g + "\\VersionIndependentProgID\n"
      "CLSID\\" + g + "\\VersionIndependentProgID  [] = quorVirelan.GPZUSlope\n"
      "quorVirelan.GPZUSlope\n"
      "quorVirelan.GPZUSlope  [] = quorVirelan.GPZUSlope\n"
      "quorVirelan.GPZUSlope\\CLSID\n"
      "quorVirelan.GPZUSlope\\CLSID  [] = " + g + "\n"
      "quorVirelan.GPZUSlope\\CurVer\n"
      "quorVirelan.GPZUSlope\\CurVer  [] = quorVirelan.GPZUSlope.1\n"
      "quorVirelan.GPZUSlope.1\n"
      "quorVirelan.GPZUSlope.1  [] = quorVirelan.GPZUSlope\n"
      "quorVirelan.GPZUSlope.1\\CLSID\n"
      "quorVirelan.GPZUSlope.1\\CLSID  [] = " + g + "\n";
  const std::wstring wg = quor::FromUtf8Lossy(g);
  EXPECT_EQ(DumpTree(L"CLSID\\" + wg) + DumpTree(L"quorVirelan.GPZUSlope") + DumpTree(L"quorVirelan.GPZUSlope.1"),
            golden);

  // Every class: its server, threading model and categories; no category
  // descriptions are written.
  for (const auto& e : mod::ObjectMap()) {
    std::wstring key = L"CLSID\\" + mod::FormatGuid(*e.pclsid);
    SCOPED_TRACE(quor::ToUtf8Lossy(e.pszClassName));
    EXPECT_EQ(ReadDefault(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(KeyExists(key + L"\\Implemented Categories\\{40FC6ED5-2438-11CF-A3DB-080036F12502}"));
    // A row may have no category of its own. Such a class is entered only under the programmable
    // category checked above.
    if (e.pImplCategories[0]) {
      EXPECT_TRUE(KeyExists(key + L"\\Implemented Categories\\" + mod::FormatGuid(*e.pImplCategories[0])));
    }
    EXPECT_EQ(ReadDefault(std::wstring(L"quorVirelan.") + e.pszClassName + L"\\CurVer"),
              std::wstring(L"quorVirelan.") + e.pszClassName + L".1");
  }
  EXPECT_FALSE(KeyExists(L"Component Categories"));

  ASSERT_EQ(mod::UnregisterServer(), S_OK) << quor::RegistryLastError();
  // The file must match byte for byte. This catches a leftover key, an empty parent and any change
  // to the unrelated entries alike.
  EXPECT_TRUE(ReadFile(registry.file()) == before) << ReadFile(registry.file());
}

TEST(ModuleRegistration, RegisteringTheWholeTableTwiceEqualsRegisteringItOnce) {
  ScopedRegistry registry;
  SeedUnrelatedEntries();
  ASSERT_EQ(mod::RegisterServer(), S_OK) << quor::RegistryLastError();
  const std::string once = ReadFile(registry.file());
  ASSERT_EQ(mod::RegisterServer(), S_OK) << quor::RegistryLastError();
  // Comparing the whole file also catches duplicated keys or a changed order, which looking up
  // single keys would miss.
  EXPECT_TRUE(ReadFile(registry.file()) == once) << "registering twice differs from registering once";
}

TEST(ModuleRegistration, FromAnEmptyStoreOnlyTheSystemsClassKeyRemains) {
  ScopedRegistry registry;
  const CLSID a = TestClsid(0xA1), b = TestClsid(0xB2);
  // One row has a category and one has none, so both forms are written and removed again.
  TestTable t({{a, L"First", false, &CATID_GPZUTools}, {b, L"Second"}});
  ASSERT_EQ(mod::RegisterServer(t.get()), S_OK);
  ASSERT_EQ(mod::UnregisterServer(t.get()), S_OK);
  WriteFile(registry.dir() / "expected.json", kEmptySystemStore);
  // Parsing both sides makes the comparison ignore white space and the order of object members.
  // Array order still counts.
  auto normal = [](const std::filesystem::path& p) { return nlohmann::json::parse(ReadFile(p)); };
  EXPECT_EQ(normal(registry.file()), normal(registry.dir() / "expected.json")) << ReadFile(registry.file());
}

TEST(ModuleRegistration, UnregisteringWhatWasNeverRegisteredSucceedsAndWritesNothing) {
  ScopedRegistry registry;
  const std::string before = SeedUnrelatedEntries();
  TestTable t({{TestClsid(0xC3), L"Never", false, &CATID_GPZUTools}});
  EXPECT_EQ(mod::UnregisterServer(t.get()), S_OK);
  // An absent class is no error, and the seeded entries must keep their exact bytes.
  EXPECT_TRUE(ReadFile(registry.file()) == before);
  EXPECT_EQ(mod::DllMain(mod::ModuleHandle(), 7, nullptr), TRUE);  // other reasons do nothing
}

TEST(ModuleRegistration, ThreadingModelsAndExtendedErrorsFollowTheRow) {
  ScopedRegistry registry;
  const CLSID lookupWithProgId = TestClsid(0xE1), lookupWithout = TestClsid(0xE2);
  // Only the first lookup class has a ProgID in the store. Registration reads it from there, so it
  // has to be written before RegisterServer runs.
  PutDefault(L"CLSID\\" + mod::FormatGuid(lookupWithProgId) + L"\\ProgID", L"Err.Lookup.1");
  // The fifth field is the index of the threading model: 0 gives Apartment, 1 Free and 2 Both. The
  // sixth points to the class ID of an error lookup service, and without it no ExtendedErrors key
  // is made.
  TestTable t({
      {TestClsid(1), L"Free", false, nullptr, 1},
      {TestClsid(2), L"Both", false, nullptr, 2, &lookupWithProgId},
      {TestClsid(3), L"Plain", false, nullptr, 0, &lookupWithout},
  });
  ASSERT_EQ(mod::RegisterServer(t.get()), S_OK);
  auto key = [](uint32_t d) { return L"CLSID\\" + mod::FormatGuid(TestClsid(d)); };
  EXPECT_EQ(ReadDefault(key(1) + L"\\InprocServer32", L"ThreadingModel"), L"Free");
  EXPECT_EQ(ReadDefault(key(2) + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(ReadDefault(key(2) + L"\\ExtendedErrors\\" + mod::FormatGuid(lookupWithProgId)), L"Err.Lookup.1");
  // This lookup class has no ProgID in the store, so a fixed text takes its place.
  EXPECT_EQ(ReadDefault(key(3) + L"\\ExtendedErrors\\" + mod::FormatGuid(lookupWithout)), L"Error Lookup Service");
  EXPECT_FALSE(KeyExists(key(1) + L"\\ExtendedErrors"));

  // An index outside 0..2 names no threading model: the class fails.
  TestTable bad({{TestClsid(4), L"Bad", false, nullptr, 3}});
  EXPECT_EQ(mod::RegisterServer(bad.get()), SELFREG_E_CLASS);
}

TEST(ModuleRegistration, ACategoryDescriptionIsCutTo127Characters) {
  ScopedRegistry registry;
  const CATID cat = quor::MakeGuid("{5A5A5A5A-0000-4000-8000-00000000C0DE}");
  std::wstring description;
  // The text is 200 characters long and repeats the alphabet, so a cut at the wrong place changes
  // the last letter. The expected text ends with the character at index 126, a w, and the
  // remaining 73 are dropped.
  for (int i = 0; i < 200; ++i) description += static_cast<wchar_t>(L'a' + i % 26);
  // The first row only describes a category. The ordinary class after it shows that the walk goes
  // on past such a row.
  TestTable t({{cat, description.c_str(), true, &cat}, {TestClsid(9), L"AfterTheCategory"}});
  ASSERT_EQ(mod::RegisterServer(t.get()), S_OK);
  const std::wstring key = L"Component Categories\\" + mod::FormatGuid(cat);
  EXPECT_EQ(ReadDefault(key, L"409"), description.substr(0, 127));
  EXPECT_TRUE(KeyExists(L"CLSID\\" + mod::FormatGuid(TestClsid(9))));
  // The category-only row registers no class.
  EXPECT_FALSE(KeyExists(L"CLSID\\" + mod::FormatGuid(cat)));

  ASSERT_EQ(mod::UnregisterServer(t.get()), S_OK);
  // Unregistering a category-only row takes away the description that the row entered.
  EXPECT_FALSE(KeyExists(key));
  EXPECT_FALSE(KeyExists(L"CLSID\\" + mod::FormatGuid(TestClsid(9))));
}

TEST(ModuleRegistration, ACorruptRegistryFileFailsRegistrationNamesTheFileAndIsLeftAlone) {
  ScopedRegistry registry;
  // Valid JSON that breaks off inside an open array, so the parser fails at the end of the text.
  const std::string corrupt = "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CLASSES_ROOT\": {\"keys\": [";
  WriteFile(registry.file(), corrupt);
  TestTable t({{TestClsid(0x11), L"One", false, &CATID_GPZUTools}});
  EXPECT_EQ(mod::RegisterServer(t.get()), SELFREG_E_CLASS);
  // The error text must contain the path, so that a user can tell which file to repair.
  EXPECT_NE(quor::RegistryLastError().find(registry.file().string()), std::string::npos) << quor::RegistryLastError();
  EXPECT_TRUE(FAILED(mod::UnregisterServer(t.get())));
  // Neither call may write to a store it could not read, since a fresh file would replace
  // everything that was still in the damaged one.
  EXPECT_EQ(ReadFile(registry.file()), corrupt);
}

// A category manager that refuses one category, or every call.
class RefusingManager final : public ICatRegister {
 public:
  // The manager keeps the pointer and not a copy, so the CATID must outlive it. The tests pass
  // constants with static lifetime.
  explicit RefusingManager(const CATID* refused) : refused_(refused) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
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
    // The count is copied first because refs_ is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT RegisterCategories(ULONG, CATEGORYINFO[]) override { return S_OK; }
  HRESULT UnRegisterCategories(ULONG, CATID[]) override { return S_OK; }
  HRESULT RegisterClassImplCategories(REFCLSID, ULONG, CATID ids[]) override {
    // The || binds tighter than the ?:, so the whole test picks the result. A null refused_ ends
    // the test early and is not dereferenced. Only the first ID is looked at, whatever the count
    // says.
    return !refused_ || ids[0] == *refused_ ? E_ACCESSDENIED : S_OK;
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID, ULONG, CATID[]) override { return S_OK; }
  HRESULT RegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return S_OK; }
  HRESULT UnRegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return S_OK; }

 private:
  // Private, so that the manager cannot be put on the stack or deleted from outside. Release is
  // the way to end it.
  ~RefusingManager() = default;
  const CATID* refused_;
  // Starts at 1, the reference of whoever calls new.
  ULONG refs_ = 1;
};

TEST(ModuleRegistration, AFailingRowStopsTheWalkWithItsCode) {
  struct Case {
    const char* what;
    const CATID* refused;  // null: every implemented category
    HRESULT hr;
  } cases[] = {
      {"the class's own category is refused", &CATID_GPZUTools, E_FAIL},
      {"the programmable category is refused", &CATID_Programmable, SELFREG_E_CLASS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRegistry registry;
    // Stands in for the system's category manager while fake is in scope, so registration meets
    // the refusal at the point where it enters categories.
    quor::ScopedClassOverride fake(CLSID_StdComponentCategoriesMgr, [&](IUnknown*, REFIID riid, void** ppv) {
      auto* m = new RefusingManager(c.refused);
      HRESULT hr = m->QueryInterface(riid, ppv);
      // Gives up the reference from new. After a successful query the count goes from 2 to 1 and
      // the caller holds the last one; after a failed query it goes from 1 to 0 and the manager is
      // destroyed.
      m->Release();
      return hr;
    });
    TestTable t({{TestClsid(0x21), L"First", false, &CATID_GPZUTools}, {TestClsid(0x22), L"Second"}});
    // The two steps report differently: a refusal of the row's own category ends in E_FAIL, one of
    // the programmable category in SELFREG_E_CLASS.
    EXPECT_EQ(mod::RegisterServer(t.get()), c.hr);
    // What the failing row had already written stays, as there is no rollback. The second row is
    // not reached, so it has no key.
    EXPECT_TRUE(KeyExists(L"CLSID\\" + mod::FormatGuid(TestClsid(0x21)) + L"\\InprocServer32"));
    EXPECT_FALSE(KeyExists(L"CLSID\\" + mod::FormatGuid(TestClsid(0x22))));
  }
  // No manager at all: the class cannot be entered as programmable.
  ScopedRegistry registry;
  // Creating the manager fails outright here. The row has no category of its own, yet it still
  // fails, because each class must be entered as programmable.
  quor::ScopedClassOverride none(CLSID_StdComponentCategoriesMgr,
                                 [](IUnknown*, REFIID, void**) { return REGDB_E_CLASSNOTREG; });
  TestTable t({{TestClsid(0x23), L"Third"}});
  EXPECT_EQ(mod::RegisterServer(t.get()), SELFREG_E_CLASS);
}

TEST(ModuleRegistration, AnEarlierRegistrationUnderAnotherLibraryIsReplaced) {
  ScopedRegistry registry;
  const CLSID c = TestClsid(0x31);
  const std::wstring g = mod::FormatGuid(c);
  // A complete older registration of the same class: the class key names the old ProgID, and both
  // old ProgID keys point back to the class through CLSID. That link back marks them as belonging
  // to this class, so they may be removed.
  PutDefault(L"CLSID\\" + g, L"oldLib.Widget");
  PutDefault(L"CLSID\\" + g + L"\\ProgID", L"oldLib.Widget.1");
  PutDefault(L"oldLib.Widget\\CLSID", g);
  PutDefault(L"oldLib.Widget.1\\CLSID", g);
  TestTable t({{c, L"Widget"}});
  ASSERT_EQ(mod::RegisterServer(t.get()), S_OK);
  EXPECT_FALSE(KeyExists(L"oldLib.Widget"));
  EXPECT_FALSE(KeyExists(L"oldLib.Widget.1"));
  EXPECT_EQ(ReadDefault(L"CLSID\\" + g + L"\\ProgID"), L"quorVirelan.Widget.1");
  EXPECT_EQ(ReadDefault(L"quorVirelan.Widget\\CLSID"), g);
}

TEST(ModuleRegistration, AProgIdFromTheRegistryCannotMakeUnregistrationDeleteOtherKeys) {
  const CLSID c = TestClsid(0x41);
  const std::wstring g = mod::FormatGuid(c);
  const std::wstring other = L"{0F0F0F0F-1111-2222-3333-444444444444}";
  struct Case {
    const char* what;
    // Written as the ProgID of the class being unregistered. Unregistration reads it back from the
    // store, so the text can be anything and must not decide alone which keys go.
    std::wstring registeredProgId;
    std::vector<std::pair<std::wstring, std::wstring>> keys;  // seeded (key, default); all must survive
  } cases[] = {
      {"a path climbing out of the root", L"..\\Victim.1", {{L"Victim", L"keep"}, {L".Widget", L"keep"}}},
      {"a library text naming a nested key", L"Other\\Keep.Widget.1",
       {{L"Other\\Keep.Widget", L"keep"}, {L"Other\\Keep.Widget.1", L"keep"}}},
      {"another library's ProgID of another class", L"Foreign.Widget.1",
       {{L"Foreign.Widget\\CLSID", other}, {L"Foreign.Widget.1\\CLSID", other}}},
      {"another library's ProgID that names no class", L"Foreign.Widget.1", {{L"Foreign.Widget", L"keep"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScopedRegistry registry;
    // The class has only this one entry, so the ProgID it holds is the one link from the class to
    // the seeded keys.
    PutDefault(L"CLSID\\" + g + L"\\ProgID", k.registeredProgId);
    for (const auto& [key, text] : k.keys) PutDefault(key, text);
    TestTable t({{c, L"Widget"}});
    // A ProgID that is not followed is no failure: the call succeeds and still removes the class's
    // own key.
    EXPECT_EQ(mod::UnregisterServer(t.get()), S_OK);
    EXPECT_FALSE(KeyExists(L"CLSID\\" + g));  // the class's own key goes
    // Reading the default value proves more than that the key exists: its content must be
    // unchanged too.
    for (const auto& [key, text] : k.keys) EXPECT_EQ(ReadDefault(key), text) << quor::ToUtf8Lossy(key);
  }
}

}  // namespace
