/*
 * Exercises Windows-style module calls over shared objects: handles looked up by address or name,
 * file names cut to the caller's buffer, a last error for each thread, and string and binary
 * resources registered under a handle. The resource tests share a fixture that registers two
 * static tables before each test and removes them afterwards. Both also unregister a table
 * themselves partway through, so removing one a second time has to be harmless. Where an error
 * code matters, the last error is usually cleared first, so that a stale code cannot satisfy the
 * check.
 */
#include "platform/com/text.h"
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring FileOf(HMODULE h) {
  wchar_t buf[4096];
  DWORD n = GetModuleFileNameW(h, buf, 4096);
  // Built from the returned length, so a failed call, which returns 0, gives an empty string.
  return std::wstring(buf, n);
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  // The size test must come first: with a longer tail the subtraction would wrap around and
  // compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Exists for its address, which lies in the test program and not in the library.
int LocalFunction() { return 42; }

TEST(Module, HandlesComeFromAddressesAndFileNames) {
  HMODULE win = quor::ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleFileNameW));
  HMODULE program = quor::ModuleFromAddress(reinterpret_cast<const void*>(&LocalFunction));
  ASSERT_NE(win, nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(win, program);
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  EXPECT_TRUE(EndsWith(FileOf(win), L"/libquor_win.so")) << quor::ToUtf8Lossy(FileOf(win));
  EXPECT_TRUE(EndsWith(FileOf(nullptr), L"/test_platform_win"));
  EXPECT_EQ(FileOf(nullptr), FileOf(program));

  // Windows names find the shared object, with or without the lib prefix,
  // extension or directory, in any case.
  for (const wchar_t* name : {L"quor_win.dll", L"QUOR_WIN.DLL", L"quor_win", L"libquor_win.so",
                              L"C:\\Program Files\\quor_win.dll"})
    EXPECT_EQ(GetModuleHandleW(name), win) << quor::ToUtf8Lossy(name);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"GPZUFunctionsMissing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // A name one letter short must not match as a prefix.
  EXPECT_EQ(GetModuleHandleW(L"quor_wi.dll"), nullptr);
  EXPECT_TRUE(DisableThreadLibraryCalls(win));
  EXPECT_TRUE(FreeLibrary(program));  // the program itself stays
  EXPECT_FALSE(FreeLibrary(nullptr));

  // A valid address that is no module handle. The calls must recognize that and fail, not treat
  // what lies there as a module.
  static int not_code;
  EXPECT_EQ(quor::ModuleFromAddress(nullptr), nullptr);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&not_code), nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&not_code)));
}

TEST(Module, FileNameIsTruncatedAsOnWindows) {
  HMODULE win = GetModuleHandleW(L"quor_win.dll");
  std::wstring full = FileOf(win);
  ASSERT_GT(full.size(), 5u);
  const DWORD len = static_cast<DWORD>(full.size());
  // One call and its outcome. When the name is cut, the result equals the buffer size although one
  // place goes to the NUL: size 5 returns 5 but holds 4 characters. When it fits, the result
  // leaves the NUL out.
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;
    std::wstring text;
  };
  const Case cases[] = {
      {len + 1, len, 0, full},                                            // fits with its NUL
      {len, len, ERROR_INSUFFICIENT_BUFFER, full.substr(0, len - 1)},     // one short: cut, NUL-terminated
      {5, 5, ERROR_INSUFFICIENT_BUFFER, full.substr(0, 4)},
      {1, 1, ERROR_INSUFFICIENT_BUFFER, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The eight extra marked elements keep an overrun inside the vector, where the check of
    // buf[c.size] can see it.
    std::vector<wchar_t> buf(c.size + 8, L'#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(win, buf.data(), c.size), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::wstring(buf.data()), c.text);
    EXPECT_EQ(buf[c.size], L'#');  // nothing written past the buffer
  }
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(win, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Module, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_MORE_DATA);
  // Starts nonzero, so reading 0 proves that the new thread has a last error of its own.
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_BADDB);
  }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

// A stand-in module handle; resources are keyed by handle only.
HMODULE FakeModule() {
  // The static's address is the same on every call and belongs to no other object, which is all a
  // key needs.
  static char base;
  return reinterpret_cast<HMODULE>(&base);
}

const quor::StringResource kStrings[] = {
    {3001, L"Input raster"},
    {3096, L"Could not allocate sight lines"},
    {3100, L""},
};
const unsigned char kFatbin[] = {0x50, 0xED, 0x55, 0xBA, 1, 2, 3};
// Each entry gives type, name, data and size. The second points into the same array: 4 bytes in, 3
// long, ending exactly at its seventh byte.
const quor::BinaryResource kBinaries[] = {
    {412, 3476, kFatbin, sizeof kFatbin},
    {412, 3478, kFatbin + 4, 3},
};

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are static because lookups return pointers into them, as the tests below check.
    quor::RegisterModuleStrings(FakeModule(), kStrings, std::size(kStrings));
    quor::RegisterModuleResources(FakeModule(), kBinaries, std::size(kBinaries));
  }
  void TearDown() override {
    quor::UnregisterModuleStrings(FakeModule());
    quor::UnregisterModuleResources(FakeModule());
  }
};

TEST_F(Resources, LoadStringCopiesOrPointsAtTheText) {
  wchar_t buf[64];
  // The result counts characters without the NUL: 12 for the whole text, 5 in a buffer of 6, and 0
  // in a buffer of 1, which has room for the NUL alone.
  EXPECT_EQ(LoadStringW(FakeModule(), 3001, buf, 64), 12);
  EXPECT_STREQ(buf, L"Input raster");
  EXPECT_EQ(LoadStringW(FakeModule(), 3001, buf, 6), 5);  // cut to fit with its NUL
  EXPECT_STREQ(buf, L"Input");
  EXPECT_EQ(LoadStringW(FakeModule(), 3001, buf, 1), 0);
  EXPECT_STREQ(buf, L"");

  const wchar_t* ptr = nullptr;
  // With size 0 the buffer argument is taken as the place to store a pointer to the text, hence
  // the cast. The result is still the length, 30.
  EXPECT_EQ(LoadStringW(FakeModule(), 3096, reinterpret_cast<LPWSTR>(&ptr), 0), 30);
  EXPECT_EQ(ptr, kStrings[1].text);  // the table's own text, not a copy

  // The old character shows that a failed lookup empties the buffer and does not leave it as it
  // was.
  buf[0] = L'x';
  SetLastError(0);
  EXPECT_EQ(LoadStringW(FakeModule(), 9999, buf, 64), 0);
  EXPECT_STREQ(buf, L"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // An entry with empty text also returns 0, so the result alone cannot tell it from a missing ID.
  EXPECT_EQ(LoadStringW(FakeModule(), 3100, buf, 64), 0);
  // Another module's table is not this one's.
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 3001, buf, 64), 0);

  quor::UnregisterModuleStrings(FakeModule());
  EXPECT_EQ(LoadStringW(FakeModule(), 3001, buf, 64), 0);
}

TEST_F(Resources, FindsLoadsLocksAndSizesBinaryResources) {
  // The name comes before the type here, the reverse of their order in kBinaries.
  HRSRC r = FindResourceW(FakeModule(), MAKEINTRESOURCEW(3476), MAKEINTRESOURCEW(412));
  ASSERT_NE(r, nullptr);
  HGLOBAL g = LoadResource(FakeModule(), r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(LockResource(g), kFatbin);
  EXPECT_EQ(SizeofResource(FakeModule(), r), sizeof kFatbin);
  HRSRC r2 = FindResourceW(FakeModule(), MAKEINTRESOURCEW(3478), MAKEINTRESOURCEW(412));
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(SizeofResource(FakeModule(), r2), 3u);
  EXPECT_EQ(LockResource(LoadResource(FakeModule(), r2)), kFatbin + 4);

  SetLastError(0);
  // An unknown name under a known type and an unknown type give different error codes. 3477 falls
  // between two registered names, so a nearest match would be caught.
  EXPECT_EQ(FindResourceW(FakeModule(), MAKEINTRESOURCEW(3477), MAKEINTRESOURCEW(412)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceW(FakeModule(), MAKEINTRESOURCEW(3476), MAKEINTRESOURCEW(10)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResourceW(FakeModule(), L"NAMED", MAKEINTRESOURCEW(412)), nullptr);
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(3476), MAKEINTRESOURCEW(412)), nullptr);

  // r stays in hand on purpose, to be tried again after its table has been removed.
  quor::UnregisterModuleResources(FakeModule());
  EXPECT_EQ(FindResourceW(FakeModule(), MAKEINTRESOURCEW(3476), MAKEINTRESOURCEW(412)), nullptr);
  // A handle found before the module went away is refused, not followed.
  EXPECT_EQ(LoadResource(FakeModule(), r), nullptr);
  EXPECT_EQ(SizeofResource(FakeModule(), r), 0u);
}

}  // namespace
