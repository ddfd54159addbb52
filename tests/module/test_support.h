#pragma once
// Helpers of the module runtime tests: a registry file of the test's own,
// small class tables, and a text dump of registry trees.
#include "GPZUFunctions/runtime/class_factory.h"
#include "GPZUFunctions/runtime/object_map.h"
#include "platform/com/text.h"
#include "platform/win/registry.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gpzu_test {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Points the registry at a file of this test's own for its lifetime (ctest
// runs the tests of one program side by side).
class ScopedRegistry {
 public:
  ScopedRegistry() : file_(dir_.path() / "registry.json") {
    if (const char* old = std::getenv("QUOR_REGISTRY")) old_ = old;
    ::setenv("QUOR_REGISTRY", file_.c_str(), 1);
    quor::ReloadRegistry();
  }
  ~ScopedRegistry() {
    if (old_.empty())
      ::unsetenv("QUOR_REGISTRY");
    else
      ::setenv("QUOR_REGISTRY", old_.c_str(), 1);
    quor::ReloadRegistry();
  }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  gpzu::test::ScratchFolder dir_{"gpzu-module"};
  std::filesystem::path file_;
  std::string old_;
};

// The store as a system has it before anything is registered: the class
// key exists, nothing is below it.
inline const std::string kEmptySystemStore =
    R"({"format": "quor-registry", "version": 1, "HKEY_CLASSES_ROOT": {"keys": {"CLSID": {}}}})";

// Every key and value below HKCR\path, one line each, sorted by path:
//   path
//   path  [name] = text          (the default value's name is empty)
inline void DumpKey(HKEY parent, const std::wstring& name, const std::wstring& shown, std::vector<std::string>& out) {
  HKEY k;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
  out.push_back(quor::ToUtf8Lossy(shown));
  for (DWORD i = 0;; ++i) {
    wchar_t value[256];
    DWORD cch = 256, type = 0, bytes = 0;
    if (RegEnumValueW(k, i, value, &cch, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(bytes);
    cch = 256;
    RegEnumValueW(k, i, value, &cch, nullptr, &type, data.data(), &bytes);
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    bool terminated = !text.empty() && text.back() == L'\0';
    if (terminated) text.pop_back();
    out.push_back(quor::ToUtf8Lossy(shown) + "  [" + quor::ToUtf8Lossy(value) + "] = " +
                  (type == REG_SZ ? "" : "(type " + std::to_string(type) + ") ") + quor::ToUtf8Lossy(text) +
                  (terminated ? "" : " (no terminator)"));
  }
  std::vector<std::wstring> subs;
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(k, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(sub);
  }
  for (const auto& s : subs) DumpKey(k, s, shown + L"\\" + s, out);
  RegCloseKey(k);
}

inline std::string DumpTree(const std::wstring& path) {
  std::vector<std::string> lines;
  DumpKey(HKEY_CLASSES_ROOT, path, path, lines);
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

inline bool KeyExists(const std::wstring& path) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Creates HKCR\path with the given default text.
inline void PutDefault(const std::wstring& path, const std::wstring& text) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

inline std::wstring ReadDefault(const std::wstring& path, const wchar_t* value = nullptr) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[1024] = {};
  DWORD type = 0, bytes = sizeof buf - sizeof(wchar_t);
  LSTATUS e = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
  RegCloseKey(k);
  return e == ERROR_SUCCESS ? std::wstring(buf) : L"<no value>";
}

// A class table built in the test: rows of the given class IDs (Data1 only
// varies unless given in full), ended by the null row.
class TestTable {
 public:
  struct Row {
    CLSID clsid;
    const wchar_t* name = L"TestClass";
    bool categoryOnly = false;
    const CATID* category = nullptr;
    int32_t threadingModel = 0;
    const CLSID* errorLookup = nullptr;
    IClassFactory* factory = nullptr;  // adopted; a placeholder factory when null
    bool unloadNotify = false;
  };

  explicit TestTable(std::vector<Row> rows) : rows_(std::move(rows)), entries_(new ObjectMapEntry[rows_.size() + 1]) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      Row& r = rows_[i];
      ObjectMapEntry& e = entries_[i];
      e.pclsid = &r.clsid;
      e.pszClassName = r.name;
      e.categoryOnly = r.categoryOnly;
      e.pImplCategories[0] = r.category;
      e.threadingModel = r.threadingModel;
      e.pErrorLookup = r.errorLookup;
      e.unloadNotify = r.unloadNotify;
      e.pFactory = r.categoryOnly ? nullptr : (r.factory ? r.factory : new ClassFactory<NotYetBuilt>());
    }
  }
  const ObjectMapEntry* get() const { return entries_.get(); }
  const ObjectMapEntry& operator[](size_t i) const { return entries_[i]; }
  size_t size() const { return rows_.size(); }

 private:
  std::vector<Row> rows_;
  std::unique_ptr<ObjectMapEntry[]> entries_;
};

inline CLSID TestClsid(uint32_t data1, uint8_t last = 0x42) {
  return CLSID{data1, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, last}};
}

}  // namespace gpzu_test
