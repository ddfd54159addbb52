/*
 * Reads integer and text settings from the registry, falling back to the caller's default or to no
 * value when a setting cannot be used. The integer readers go through the four-argument GetRegInt,
 * which accepts a REG_DWORD or a decimal REG_SZ. The thread and memory readers then clamp its
 * result, default included, to what the machine has. A missing value is passed over silently,
 * while a malformed integer is reported to the debug output.
 */
#include "platform/basalt/regint.h"

#include "platform/com/text.h"
#include "platform/win/debug.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A decimal integer with optional sign and blanks around it, in range.
std::optional<int32_t> parse_decimal(std::wstring s) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  s.erase(0, i);
  if (s.empty()) return std::nullopt;
  size_t digits_from = (s[0] == L'-' || s[0] == L'+') ? 1 : 0;
  // A sign alone is not a number.
  if (digits_from == s.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t k = digits_from; k < s.size(); ++k) {
    if (s[k] < L'0' || s[k] > L'9') return std::nullopt;
    v = v * 10 + (s[k] - L'0');
    // Checked after each digit, so v is at most 2^32 before the next multiplication and cannot
    // overflow 64 bits, however long the text. Leading zeros do no harm.
    if (v > int64_t{1} << 32) return std::nullopt;
  }
  if (s[0] == L'-') v = -v;
  // Tested after the sign is applied, so "-2147483648" is accepted and "2147483648" is not.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

void report_malformed(const wchar_t* key, const wchar_t* name, const char* why) {
  std::string text = "GetRegInt: value \"" + quor::ToUtf8Lossy(name) + "\" under \"" + quor::ToUtf8Lossy(key) +
                     "\" " + why + "; using the default\n";
  OutputDebugStringA(text.c_str());
}

}  // namespace

int32_t GetRegInt(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive) {
  if (!key || !name) return def;
  HKEY k;
  if (RegOpenKeyExW(hive, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return def;
  DWORD type = 0, cb = 0;
  // The first query gets the size and the second the bytes; both must succeed.
  LSTATUS e = RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb);
  std::vector<BYTE> data(cb);
  if (e == ERROR_SUCCESS) e = RegQueryValueExW(k, name, nullptr, &type, data.data(), &cb);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return def;
  if (type == REG_DWORD && cb == sizeof(uint32_t)) {
    uint32_t v;
    std::memcpy(&v, data.data(), sizeof v);
    // The bits are taken as signed: a stored 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(v);
  }
  if (type == REG_SZ && cb % sizeof(wchar_t) == 0) {
    std::wstring s(cb / sizeof(wchar_t), L'\0');
    std::memcpy(s.data(), data.data(), cb);
    // Cuts the text at its first NUL. A stored terminator is counted in cb, and parse_decimal
    // would refuse it as a character that is neither blank nor digit.
    s.resize(std::wcslen(s.c_str()));
    if (auto v = parse_decimal(s)) return *v;
    report_malformed(key, name, "is not a decimal integer in the 32-bit range");
    return def;
  }
  report_malformed(key, name, "is neither a REG_DWORD nor a decimal REG_SZ");
  return def;
}

int32_t GetRegInt(const wchar_t* name, int32_t def) {
  return GetRegInt(L"Software\\QUOR", name, def, HKEY_CURRENT_USER);
}

// With 8 processors online, a setting of 0 gives 1 and one of 64 gives 8. If the processor count
// is unknown the answer is 1.
int32_t GetRegThreadCount(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int32_t most = online > 0 ? static_cast<int32_t>(std::min<long>(online, INT32_MAX)) : 1;
  return std::clamp(GetRegInt(key, name, def, hive), 1, most);
}

int32_t GetRegMemoryMB(const wchar_t* key, const wchar_t* name, int32_t def, HKEY hive) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // The product is formed in 64 bits and then shifted down to megabytes: 4194304 pages of 4096
  // bytes give 16384. If the system does not tell, INT32_MAX stands in and sets no real limit.
  const int64_t mb = pages > 0 && page > 0 ? static_cast<int64_t>(pages) * page >> 20 : INT32_MAX;
  return static_cast<int32_t>(std::clamp<int64_t>(GetRegInt(key, name, def, hive), 0, std::min<int64_t>(mb, INT32_MAX)));
}

// An empty string that is stored comes back as an empty text, distinct from nullopt, which covers
// a missing value, another type or a size that is not whole characters.
std::optional<std::wstring> GetRegText(const wchar_t* key, const wchar_t* name) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, cb = 0;
  LSTATUS e = RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb);
  std::vector<BYTE> data(cb);
  if (e == ERROR_SUCCESS) e = RegQueryValueExW(k, name, nullptr, &type, data.data(), &cb);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS || type != REG_SZ || cb % sizeof(wchar_t) != 0) return std::nullopt;
  std::wstring s(cb / sizeof(wchar_t), L'\0');
  std::memcpy(s.data(), data.data(), cb);
  s.resize(std::wcslen(s.c_str()));
  return s;
}
