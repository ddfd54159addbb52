/*
 * Tests the file-backed registry through the same Reg* calls a Windows program would make,
 * together with the quor helpers for reloading, batching and error text. The fixture points the
 * QUOR_REGISTRY variable at a fresh temporary folder and then reloads the store, so each test
 * starts with no registry file. Tests change keys through handles, then look at the results twice:
 * through further Reg* calls, and in the JSON file, its folder or a reloaded store. Calling
 * ReloadRegistry between writing and reading is what makes the later reads prove the file's
 * content rather than memory. Some tests fork or start threads, so the order of environment setup,
 * reload and process exit matters.
 */
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened raises
// no error here and yields an empty string, so callers must compare the result with content they
// expect.
std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Truncates and rewrites the file in place, keeping its inode, unlike the registry's own writes.
// The stream is flushed and closed on return, so the next registry call can already see the text.
void write_bytes(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Saves an environment variable and puts it back.
class EnvGuard {
 public:
  // Copies the value at once, because the pointer from getenv may go stale when the variable is
  // set again. Only the pointer to the name is kept, so the name must outlive the guard; string
  // literals do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // An unset variable and one set to an empty value are different states, which is why the old
  // value is optional: a variable that was missing before is removed again rather than set.
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets its own registry file in a fresh folder.
class Registry : public ::testing::Test {
 protected:
  // The variables must be set before ReloadRegistry, so that the store starts again with this
  // test's path. The quor folder is deliberately not made here: the first write has to create it,
  // and several tests depend on its absence.
  void SetUp() override {
    fs::path base = fs::path(GPZU_BINARY_DIR) / "test-registry";
    fs::create_directories(base);
    std::string tmpl = (base / "win-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string's own buffer, so tmpl holds the real
    // folder name only after this call, and dir_ must be copied from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/quor/registry.json";
    setenv("QUOR_REGISTRY", path_.c_str(), 1);
    setenv("GPZU_DEBUG_LOG", (dir_ + "/debug.log").c_str(), 1);
    quor::ReloadRegistry();
  }
  // Drops the store's state before its folder goes. Both file calls take an error code, so a
  // failed cleanup neither throws nor fails the test; the owner's rights are added first because a
  // folder without them could not be emptied.
  void TearDown() override {
    quor::ReloadRegistry();
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Opens or creates the key with read and write access and passes ownership of the handle to the
  // caller, who closes it. The check is an EXPECT because ASSERT macros cannot be used in a
  // function that returns a value; on failure the test goes on with whatever handle the call left.
  static HKEY Create(HKEY root, const wchar_t* path, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &k,
                              disposition),
              ERROR_SUCCESS)
        << quor::RegistryLastError();
    return k;
  }
  // The size is in bytes and includes the terminator: a text of three characters is stored as four
  // wchar_t units. Text() relies on that terminator when it reads the value back.
  static LSTATUS SetText(HKEY k, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static LSTATUS SetDword(HKEY k, const wchar_t* name, uint32_t v) {
    return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  // Asks for type and size with a null buffer first, then fetches the data into a buffer of that
  // size. A missing value and one of another type both come back as nullopt. The string is built
  // up to the first NUL, so this suits only values stored with their terminator.
  static std::optional<std::wstring> Text(HKEY k, const wchar_t* name) {
    DWORD type = 0, cb = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || type != REG_SZ) return {};
    std::vector<BYTE> buf(cb);
    if (RegQueryValueExW(k, name, nullptr, &type, buf.data(), &cb) != ERROR_SUCCESS) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(buf.data()));
  }
  // Walks the indexes from 0 until ERROR_NO_MORE_ITEMS. No key may be added or deleted during the
  // walk, since that could shift the indexes.
  static std::vector<std::wstring> SubkeyNames(HKEY k) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // The count goes in as the buffer's capacity including the terminator and comes out as the
      // name's length without it, so it has to be set again on each pass.
      DWORD cch = 256;
      LSTATUS e = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (e == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(e, ERROR_SUCCESS);
      if (e) break;
      EXPECT_EQ(cch, std::wcslen(name));
      names.emplace_back(name);
    }
    return names;
  }

  // Both are filled by SetUp. Everything a test writes should stay below dir_, because that is the
  // folder TearDown removes.
  std::string dir_, path_;
};

// Runs the full life of a key once under each root. The second pass expects REG_CREATED_NEW_KEY
// for the same path, which would fail if the two roots shared their keys.
TEST_F(Registry, CreatesOpensSetsQueriesEnumeratesAndDeletesUnderBothTrees) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
    SCOPED_TRACE(root == HKEY_CLASSES_ROOT ? "HKCR" : "HKCU");
    DWORD disp = 0;
    HKEY k = Create(root, L"Software\\Test\\B", &disp);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    k = Create(root, L"Software\\Test\\B", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    // A is made after B on purpose: the enumeration further down expects A first, so it shows
    // sorted order and not the order of creation.
    RegCloseKey(Create(root, L"Software\\Test\\A"));

    EXPECT_EQ(SetText(k, nullptr, L"default text"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(k, L"Name", L"caf\u00e9 \u6f22"), ERROR_SUCCESS);
    // This number lies above the signed 32-bit maximum, so a store that passed it through a signed
    // type on its way to the file or back would be caught.
    EXPECT_EQ(SetDword(k, L"Count", 0xFFFFFFFEu), ERROR_SUCCESS);
    uint64_t q = 0x123456789ABCDEF0ull;
    EXPECT_EQ(RegSetValueExW(k, L"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8), ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 2, 0xFF};
    EXPECT_EQ(RegSetValueExW(k, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    EXPECT_EQ(Text(k, nullptr), L"default text");
    EXPECT_EQ(Text(k, L""), L"default text");
    EXPECT_EQ(Text(k, L"Name"), L"caf\u00e9 \u6f22");
    DWORD type = 0, v = 0, cb = sizeof v;
    EXPECT_EQ(RegQueryValueExW(k, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 0xFFFFFFFEu);
    // Two bytes for a four-byte value: the call must fail with ERROR_MORE_DATA and still report
    // the full size of 4, so that a caller can allocate and try again.
    BYTE small[2];
    cb = sizeof small;
    EXPECT_EQ(RegQueryValueExW(k, L"Blob", nullptr, &type, small, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4u);
    // With a null data pointer the call is a size query, so it succeeds even though the count
    // passed in is 0.
    cb = 0;
    EXPECT_EQ(RegQueryValueExW(k, L"Big", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(RegQueryValueExW(k, L"Missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    HKEY parent;
    ASSERT_EQ(RegOpenKeyExW(root, L"Software\\Test", 0, KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"A", L"B"}));
    // A capacity of 1 has room for the terminator alone, while the name "A" needs 2, so the
    // enumeration must report ERROR_MORE_DATA rather than cut the name.
    wchar_t name[2];
    DWORD cch = 1;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    std::vector<std::wstring> values;
    for (DWORD i = 0;; ++i) {
      wchar_t vn[64];
      DWORD vcch = 64;
      LSTATUS e = RegEnumValueW(k, i, vn, &vcch, nullptr, &type, nullptr, nullptr);
      if (e == ERROR_NO_MORE_ITEMS) break;
      ASSERT_EQ(e, ERROR_SUCCESS);
      values.emplace_back(vn);
    }
    // Values are listed sorted by name, not in the order they were set: Name was set before Count,
    // Big and Blob but comes last.
    EXPECT_EQ(values, (std::vector<std::wstring>{L"", L"Big", L"Blob", L"Count", L"Name"}));

    EXPECT_EQ(RegDeleteValueW(k, L"Name"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k, L"Name"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Text(k, L"Name"));

    // The handle k still refers to B while B is deleted through its parent. An open handle does
    // not block the deletion, which the checks on k below depend on.
    EXPECT_EQ(RegDeleteKeyW(parent, L"B"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, L"B"), ERROR_FILE_NOT_FOUND);
    HKEY gone;
    EXPECT_EQ(RegOpenKeyExW(root, L"Software\\Test\\B", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    // The variable was never initialised, so a null here shows that a failed open clears the
    // caller's handle.
    EXPECT_EQ(gone, nullptr);
    // A handle to a deleted key stays a handle, but the key is gone.
    EXPECT_EQ(SetText(k, L"x", L"y"), ERROR_KEY_DELETED);
    EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  }
  // The trees are apart: deleting under one left the other's keys alone,
  // and a key made only under HKCU is not under HKCR.
  RegCloseKey(Create(HKEY_CURRENT_USER, L"OnlyUser"));
  HKEY k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"OnlyUser", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// Lookups ignore case while the spelling of the first creation is the one kept. QUOR and CPUTasks
// are each reached later in another spelling, and enumeration must still return the first one.
TEST_F(Registry, KeyAndValueNamesIgnoreCaseAndKeepIt) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\QUOR"));
  DWORD disp = 0;
  HKEY k = Create(HKEY_CURRENT_USER, L"SOFTWARE\\quor", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(SetDword(k, L"CPUTasks", 7), ERROR_SUCCESS);
  DWORD v = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExW(k, L"cputasks", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(SetDword(k, L"CPUTASKS", 8), ERROR_SUCCESS);  // the same value
  RegCloseKey(k);

  HKEY soft;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software", 0, KEY_READ, &soft), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(soft), (std::vector<std::wstring>{L"QUOR"}));
  wchar_t name[64];
  DWORD cch = 64, type;
  // The Software key has a subkey but no values, so value enumeration ends at index 0: subkeys
  // must not show up as values.
  ASSERT_EQ(RegEnumValueW(soft, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(soft);
  HKEY quor_key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Quor", 0, KEY_READ, &quor_key), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumValueW(quor_key, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"CPUTasks");
  // One value only: writing CPUTASKS changed the data of CPUTasks instead of adding a second entry
  // that differs in case.
  ASSERT_EQ(RegEnumValueW(quor_key, 1, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(quor_key);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\QUOR"), ERROR_SUCCESS);
}

// Deletion is not recursive. A tree has to be taken down from its leaves, here InprocServer32
// before its parent, after which the same call that was refused succeeds.
TEST_F(Registry, DeleteKeyRefusesAKeyWithSubkeys) {
  RegCloseKey(Create(HKEY_CLASSES_ROOT, L"CLSID\\{G}\\InprocServer32"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{G}"), ERROR_ACCESS_DENIED);
  HKEY k;
  // Opening the subkey shows that the refused deletion left everything below the key in place.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{G}\\InprocServer32", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{G}\\InprocServer32"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{G}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L""), ERROR_ACCESS_DENIED);  // the tree itself
}

TEST_F(Registry, ChecksHandlesAccessAndArguments) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\R"));
  HKEY ro;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\R", 0, KEY_READ, &ro), ERROR_SUCCESS);
  // The rights asked for at open time are held per handle and checked on each call. This handle
  // was opened with KEY_READ, so neither setting a value nor creating a subkey through it is
  // allowed.
  EXPECT_EQ(SetText(ro, L"v", L"x"), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExW(ro, L"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(ro), ERROR_SUCCESS);
  // A closed handle must be recognised as such, not just followed as a pointer. No other key is
  // opened between the two closes, so the old handle value cannot have been given out again.
  EXPECT_EQ(RegCloseKey(ro), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(ro, L"v", L"x"), ERROR_INVALID_HANDLE);

  // A path may not begin with a separator or hold an empty part in the middle, but the third case
  // shows that a single separator at the end is accepted and names the same key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &sub), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\\\R", 0, KEY_READ, &sub), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\R\\", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  // Keys here live in a file, and a volatile key would have to vanish without being stored, so the
  // option is refused outright rather than ignored.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"V", 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &sub,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // 0xD800 is the first half of a surrogate pair with no second half after it. Such a name has no
  // valid UTF-8 form, so it is turned down when the key is created.
  std::wstring lone_surrogate = L"bad";
  lone_surrogate.push_back(static_cast<wchar_t>(0xD800));
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, lone_surrogate.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &sub,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  BYTE buf[4];
  // A data buffer without a size pointer leaves the call no way to know how much it may write, so
  // the combination is an argument error. It is reported even though no value named x exists.
  EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"x", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
}

// Checks how a write reaches the disk, then that each kind of value survives a reload with its
// exact type, length and bytes.
TEST_F(Registry, WritesTheFileAtomicallyAndAFreshStoreReadsItBack) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\QUOR");
  ASSERT_EQ(SetDword(k, L"CellLoadingFactor", 10), ERROR_SUCCESS);
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  std::string old_text = read_bytes(path_);
  // A reader that has the old file open keeps seeing all of it: the new
  // content arrives as a new file put in place by rename.
  std::ifstream old_reader(path_, std::ios::binary);

  // Values of every kind, including ones the file can only keep as hex.
  const std::wstring unterminated = L"abc";
  // Three characters are stored without a terminator. The registry keeps the bytes it is given, so
  // the value must come back with the same length and no NUL added.
  ASSERT_EQ(RegSetValueExW(k, L"NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated.data()),
                           3 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  // The array is four characters long: a, NUL, b and the final NUL. sizeof takes in all of them,
  // so a store that stopped at the first NUL would lose the second half.
  const wchar_t two[] = L"a\0b";
  ASSERT_EQ(RegSetValueExW(k, L"Two", 0, REG_SZ, reinterpret_cast<const BYTE*>(two), sizeof two), ERROR_SUCCESS);
  // Quotes, a backslash and a control character all need escaping in JSON, and the accented letter
  // needs more than one byte in UTF-8.
  ASSERT_EQ(SetText(k, L"Quote", L"say \"hi\"\\ \x01 \u00e9"), ERROR_SUCCESS);
  const BYTE blob[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  ASSERT_EQ(RegSetValueExW(k, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  // A null pointer is valid when the length is 0, and the value must exist afterwards with no
  // data, which is different from a missing value.
  ASSERT_EQ(RegSetValueExW(k, L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // A type number outside the predefined REG_ constants has to be kept as it is, together with its
  // data.
  ASSERT_EQ(RegSetValueExW(k, L"Odd", 0, 0x1234, blob, 2), ERROR_SUCCESS);
  RegCloseKey(k);

  struct stat after;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // A different inode means the file was replaced, not rewritten. The open reader keeps the old
  // inode in use, so the file system cannot hand the same number to the new file.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::ostringstream seen;
  seen << old_reader.rdbuf();
  EXPECT_EQ(seen.str(), old_text);
  auto parsed = nlohmann::json::parse(read_bytes(path_));  // a whole file, never a part
  EXPECT_EQ(parsed["format"], "quor-registry");
  // Nothing but the file and its lock file is left in its folder (no temporaries).
  std::vector<std::string> files;
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"registry.json", "registry.json.lock"}));

  // From here on the values come from the file. The handle was closed before the reload and is
  // opened again after it.
  quor::ReloadRegistry();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\quor", 0, KEY_READ, &k), ERROR_SUCCESS);
  struct Expect {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  auto bytes_of = [](const void* p, size_t n) {
    return std::vector<BYTE>(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  };
  uint32_t ten = 10;
  std::wstring quote = L"say \"hi\"\\ \x01 \u00e9";
  const Expect expected[] = {
      {L"CellLoadingFactor", REG_DWORD, bytes_of(&ten, 4)},
      {L"NoNul", REG_SZ, bytes_of(unterminated.data(), 3 * sizeof(wchar_t))},
      {L"Two", REG_SZ, bytes_of(two, sizeof two)},
      {L"Quote", REG_SZ, bytes_of(quote.c_str(), (quote.size() + 1) * sizeof(wchar_t))},
      {L"Blob", REG_BINARY, bytes_of(blob, sizeof blob)},
      {L"Empty", REG_BINARY, {}},
      {L"Odd", 0x1234, bytes_of(blob, 2)},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(quor::ToUtf8Lossy(e.name));
    DWORD type = 0, cb = 64;
    // 64 bytes hold the longest value: Quote has 13 characters and a terminator, which makes 56
    // bytes where wchar_t takes four. Trimming the buffer to the returned count makes the
    // comparison cover the length as well as the bytes.
    std::vector<BYTE> buf(64);
    ASSERT_EQ(RegQueryValueExW(k, e.name, nullptr, &type, buf.data(), &cb), ERROR_SUCCESS);
    buf.resize(cb);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(buf, e.bytes);
  }
  RegCloseKey(k);
}

// Renaming a new file over a link would replace the link itself, so the store has to follow the
// whole chain first and do its replacing in the folder of the final target.
TEST_F(Registry, AFileGivenThroughSymbolicLinksIsWrittenWhereTheLinksLead) {
  // A relative link to an absolute one to the file: both stay links.
  const std::string real = dir_ + "/kept/registry.json";
  fs::create_directories(dir_ + "/kept");
  fs::create_directories(dir_ + "/links");
  // The target does not exist yet, so this link dangles until the first write. The path must
  // therefore be resolved without needing the file to be there.
  fs::create_symlink(real, dir_ + "/links/absolute.json");
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory, so this one leads to links/absolute.json.
  fs::create_symlink("absolute.json", dir_ + "/links/relative.json");
  setenv("QUOR_REGISTRY", (dir_ + "/links/relative.json").c_str(), 1);
  quor::ReloadRegistry();
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\QUOR");
  ASSERT_EQ(SetDword(k, L"CellLoadingFactor", 7), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/links/relative.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/links/absolute.json"));
  // symlink_status does not follow links, so this proves that the target is a plain file itself.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
  EXPECT_EQ(nlohmann::json::parse(read_bytes(real))["format"], "quor-registry");
  // A second write goes the same way, and a fresh store reads it back.
  quor::ReloadRegistry();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, KEY_READ | KEY_WRITE, &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, L"Other", 8), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/links/relative.json"));
  EXPECT_NE(read_bytes(real).find("Other"), std::string::npos);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir_ + "/kept")) kept.push_back(e.path().filename());
  std::sort(kept.begin(), kept.end());
  // The lock file belongs beside the real file, not beside the links, so that processes arriving
  // through different links to one file meet at the same lock.
  EXPECT_EQ(kept, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
  setenv("QUOR_REGISTRY", path_.c_str(), 1);
}

// The handle stays open and no reload is asked for, so the store has to notice by itself that the
// file was replaced, and the handle must then lead to the key in the new content.
TEST_F(Registry, SeesAChangeAnotherProcessMadeToTheFile) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\QUOR");
  ASSERT_EQ(SetDword(k, L"TestJobs", 1), ERROR_SUCCESS);
  std::string text = read_bytes(path_);
  // The match depends on the exact spacing of the written JSON and covers 10 characters. Putting 4
  // in place of 1 keeps the file's length, so its size alone cannot give the change away.
  auto at = text.find("\"data\": 1}");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 10, "\"data\": 4}");
  std::string other = path_ + ".other";
  write_bytes(other, text);
  // Puts the edited copy in place by rename, so the store meets a complete file, just as it would
  // after a write by another process.
  ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
  DWORD v = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExW(k, L"TestJobs", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 4u);
  RegCloseKey(k);
}

TEST_F(Registry, ACorruptFileIsReportedByNameAndNeverOverwritten) {
  // The cases cover broken syntax and also well-formed JSON that breaks the format's rules: a top
  // level that is no object, another version, an unknown root, data that does not fit its type, a
  // digit that is not hex, keys that differ only in case, and a backslash in a key name. The key
  // given twice matters because an ordinary JSON parse keeps just one of the two without
  // complaint, so a later save would drop the other.
  const char* cases[] = {
      "{ \"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {",  // cut short
      "",
      "[]",
      "{\"format\": \"quor-registry\", \"version\": 2}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_SOMETHING\": {}}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {\"values\": "
      "{\"v\": {\"type\": \"REG_DWORD\", \"data\": \"seven\"}}}}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {\"values\": "
      "{\"v\": {\"type\": \"REG_BINARY\", \"hex\": \"0g\"}}}}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {\"keys\": "
      "{\"Software\": {}, \"SOFTWARE\": {}}}}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {\"keys\": "
      "{\"Software\": {}, \"Software\": {\"keys\": {\"QUOR\": {}}}}}}",
      "{\"format\": \"quor-registry\", \"version\": 1, \"HKEY_CURRENT_USER\": {\"keys\": "
      "{\"a\\\\b\": {}}}}",
  };
  fs::create_directories(fs::path(path_).parent_path());
  for (const char* bad : cases) {
    SCOPED_TRACE(bad);
    write_bytes(path_, bad);
    // The log is removed for each case so that the line count below belongs to this case alone.
    fs::remove(dir_ + "/debug.log");
    quor::ReloadRegistry();
    HKEY k = nullptr;
    // Reads and changes alike must answer ERROR_BADDB. Treating the file as an empty registry
    // would let the next change save over whatever could still be rescued from it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &k), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, L"v", 1), ERROR_BADDB);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software"), ERROR_BADDB);
    std::string err = quor::RegistryLastError();
    EXPECT_NE(err.find(path_), std::string::npos) << err;
    EXPECT_NE(err.find("corrupt"), std::string::npos) << err;
    EXPECT_EQ(read_bytes(path_), bad);
    // One debugger-output line names the file, however many calls failed.
    std::string log = read_bytes(dir_ + "/debug.log");
    EXPECT_NE(log.find(path_), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  // Mending the file is enough; no reload is asked for.
  write_bytes(path_, "{\"format\": \"quor-registry\", \"version\": 1}");
  HKEY k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(quor::RegistryLastError(), "");
}

TEST_F(Registry, AFolderInPlaceOfTheFileIsReportedByName) {
  // A folder where the file should be cannot be read by anyone.
  fs::create_directories(path_);
  HKEY k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_BADDB);
  std::string err = quor::RegistryLastError();
  EXPECT_NE(err.find("cannot read registry file '" + path_ + "'"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_directory(path_));
  // fs::remove deletes a folder only when it is empty and throws otherwise, so this also shows
  // that nothing was written inside.
  fs::remove(path_);
}

// Runs as a user that the file's permissions stop; 0 when every check held.
int CheckUnreadableFile(const std::string& path) {
  // Starts the store afresh, because a child process inherits the parent's memory and could
  // otherwise answer from what was loaded there.
  quor::ReloadRegistry();
  HKEY k;
  int failures = 0;
  // Counts failures instead of using test macros: in a child process a macro's result would not
  // reach the parent, whereas the count can be passed on as the exit status. The details go to
  // stderr.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what.c_str());
      ++failures;
    }
  };
  check(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &k) == ERROR_BADDB, "open answers ERROR_BADDB");
  check(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
            ERROR_BADDB,
        "create answers ERROR_BADDB");
  uint32_t one = 1;
  check(RegSetValueExW(HKEY_CURRENT_USER, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) == ERROR_BADDB,
        "set answers ERROR_BADDB");
  std::string err = quor::RegistryLastError();
  check(err.find("cannot read registry file '" + path + "'") != std::string::npos, "the error names the file: " + err);
  return failures;
}

TEST_F(Registry, AFileWithoutReadPermissionIsReportedByNameAndNeverOverwritten) {
  const std::string content = "{\"format\": \"quor-registry\", \"version\": 1}";
  fs::create_directories(fs::path(path_).parent_path());
  write_bytes(path_, content);
  chmod(path_.c_str(), 0);
  // An ordinary user is stopped by mode 0 and can run the checks in this process. Root reads the
  // file regardless, so that case needs the child below.
  if (geteuid() != 0) {
    EXPECT_EQ(CheckUnreadableFile(path_), 0);
  } else {
    // Permissions do not stop root: check as an unprivileged user instead,
    // in a child process, with the folders open to it (the shared test
    // folder too: the registry makes the folders of a new file private, and
    // another suite's registry may have made it first).
    chmod(fs::path(dir_).parent_path().c_str(), 0755);
    chmod(dir_.c_str(), 0755);
    chmod(fs::path(path_).parent_path().c_str(), 0755);
    // The group is given up before the user, since a process that is no longer root may not change
    // its group. Status 100 marks a failed switch and cannot be mistaken for failed checks, of
    // which there are at most four. _exit ends the child without running the parent's exit
    // handlers.
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
          _exit(CheckUnreadableFile(path_));
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Access has to come back before the content can be compared. The write at the end then shows
  // that the store recovers once the file is readable.
  chmod(path_.c_str(), 0600);
  EXPECT_EQ(read_bytes(path_), content);
  quor::ReloadRegistry();
  uint32_t one = 1;
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
}

TEST_F(Registry, AFailedWriteDropsTheChangeAndSaysWhy) {
  // The registry's folder cannot be made: a file stands in its place.
  write_bytes(dir_ + "/quor", "not a folder");
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_CANTWRITE);
  EXPECT_EQ(k, nullptr);
  std::string err = quor::RegistryLastError();
  EXPECT_NE(err.find("cannot write registry file '" + path_ + "'"), std::string::npos) << err;
  // The key must be missing from memory too. Had it stayed there, the program would go on with a
  // change that was never stored and that vanishes at the next start.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ABatchWritesOnceAtItsEnd) {
  {
    // While the batch is open, changes are held in memory: the file does not exist yet, but a key
    // opened again already shows the new text. Commit is called explicitly because it returns the
    // result of the single write.
    quor::RegistryBatch batch;
    HKEY k = Create(HKEY_CLASSES_ROOT, L"quorVirelan.GPZUSlope\\CurVer");
    ASSERT_EQ(SetText(k, nullptr, L"quorVirelan.GPZUSlope.1"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"quorVirelan.GPZUSlope\\CurVer", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(Text(k, nullptr), L"quorVirelan.GPZUSlope.1");
    RegCloseKey(k);
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  // The batch object has left its scope, so this reload reads only what Commit put in the file.
  quor::ReloadRegistry();
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"quorVirelan.GPZUSlope\\CurVer", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(Text(k, nullptr), L"quorVirelan.GPZUSlope.1");
  RegCloseKey(k);
}

// Six threads each change a key of their own in the one shared store. Each opens its own handle,
// so what is tested is the shared tree and file, not the sharing of a handle.
TEST_F(Registry, ThreadsShareOneStore) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      HKEY k = Create(HKEY_CURRENT_USER, (L"Software\\T" + std::to_wstring(t)).c_str());
      // The numbers tell both writer and entry: thread 3 stores 307 under the name 7. A value that
      // landed in another thread's key would therefore be noticed.
      for (int i = 0; i < 10; ++i) EXPECT_EQ(SetDword(k, std::to_wstring(i).c_str(), t * 100 + i), ERROR_SUCCESS);
      RegCloseKey(k);
    });
  for (auto& th : threads) th.join();
  // All threads are joined by now, so the reload meets no open work, and the reads below check
  // what reached the file.
  quor::ReloadRegistry();
  for (int t = 0; t < 6; ++t) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (L"Software\\T" + std::to_wstring(t)).c_str(), 0, KEY_READ, &k),
              ERROR_SUCCESS);
    for (int i = 0; i < 10; ++i) {
      DWORD v = 0, cb = 4;
      ASSERT_EQ(RegQueryValueExW(k, std::to_wstring(i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
                ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(t * 100 + i));
    }
    RegCloseKey(k);
  }
}

// Processes changing one file at once: each change is read, made and
// written under the lock, so none is lost.
TEST_F(Registry, ProcessesChangingOneFileLoseNoChange) {
  // 8 processes with 25 changes each make 200 differently named values. Process 2 stores 2003
  // under p2_3, so each value can be traced to its writer.
  constexpr int kProcesses = 8, kChanges = 25;
  // The key is made before the fork, so the children only have to open it. They also inherit the
  // store as loaded here, so a child that saved its own copy without reading the file again would
  // wipe out the values of the others.
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\QUOR");
  RegCloseKey(k);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kChanges; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
          ++failed;
          continue;
        }
        const uint32_t v = static_cast<uint32_t>(p * 1000 + i);
        if (RegSetValueExW(key, (L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i)).c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS)
          ++failed;
        RegCloseKey(key);
      }
      // The child must not return into the test runner, or it would carry on with the remaining
      // tests. _exit also leaves the parent's buffered output alone, which would otherwise be
      // printed twice.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Waits for each child by its id, so all writing is over before the final reload, and a child
    // killed by a signal counts as a failure too.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  quor::ReloadRegistry();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, KEY_READ, &k), ERROR_SUCCESS);
  // Missing values are counted rather than asserted one by one, so a failure shows how many of the
  // 200 were lost.
  int lost = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kChanges; ++i) {
      DWORD v = 0, cb = 4;
      if (RegQueryValueExW(k, (L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i)).c_str(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS)
        ++lost;
      else
        EXPECT_EQ(v, static_cast<DWORD>(p * 1000 + i));
    }
  RegCloseKey(k);
  EXPECT_EQ(lost, 0) << "changes lost of " << kProcesses * kChanges;
}

TEST_F(Registry, DefaultsToTheUsersConfigFolder) {
  // The guards are destroyed when the test body ends, before TearDown runs, so the reload there
  // finds both variables as they were.
  EnvGuard home("HOME"), reg("QUOR_REGISTRY");
  // HOME points into the test's folder, so the default path never touches the real user's
  // configuration and is removed with everything else.
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("QUOR_REGISTRY");
  std::string expected = dir_ + "/.config/quor/registry.json";
  EXPECT_EQ(quor::RegistryPath(), expected);
  // Neither .config nor quor exists below the new HOME, so creating the key also has to create the
  // folders on the way to the file.
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\QUOR"));
  EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST_F(Registry, ProgIdAndClassIdLookUpEachOther) {
  constexpr CLSID kSlope = quor::MakeGuid("{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");
  // Starts as a non-null junk pointer, so the null check after the failed lookup proves that the
  // function cleared it and that there is nothing to free.
  LPOLESTR progid = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(ProgIDFromCLSID(kSlope, &progid), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progid, nullptr);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID(L"quorVirelan.GPZUSlope", &c), CO_E_CLASSSTRING);

  // The two directions read separate entries and need not mirror each other: the class names the
  // versioned ID ending in .1, while the name without a version leads to the class. Each lookup
  // works only once its own key is written.
  HKEY k = Create(HKEY_CLASSES_ROOT, L"CLSID\\{B94550C9-4EF8-4B81-B180-9F70921E3EFD}\\ProgID");
  ASSERT_EQ(SetText(k, nullptr, L"quorVirelan.GPZUSlope.1"), ERROR_SUCCESS);
  RegCloseKey(k);
  k = Create(HKEY_CLASSES_ROOT, L"quorVirelan.GPZUSlope\\CLSID");
  ASSERT_EQ(SetText(k, nullptr, L"{B94550C9-4EF8-4B81-B180-9F70921E3EFD}"), ERROR_SUCCESS);
  RegCloseKey(k);

  ASSERT_EQ(ProgIDFromCLSID(kSlope, &progid), S_OK);
  EXPECT_STREQ(progid, L"quorVirelan.GPZUSlope.1");
  // The returned string belongs to the caller and has to be released with the COM task allocator,
  // not with free or delete.
  CoTaskMemFree(progid);
  // A ProgID is found in any letter case, since it is looked up as a registry key name.
  ASSERT_EQ(CLSIDFromProgID(L"QUORVIRELAN.gpzuslope", &c), S_OK);
  EXPECT_EQ(c, kSlope);
  // A ProgID is one key name, never a path to another key.
  EXPECT_EQ(CLSIDFromProgID(L"CLSID\\{B94550C9-4EF8-4B81-B180-9F70921E3EFD}\\ProgID", &c), CO_E_CLASSSTRING);
}

}  // namespace
