#pragma once
// 16-byte class and interface identifiers, parsed at compile time from their
// usual text form so a GUID can be written exactly as it appears in tables.
#include "platform/com/types.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// All 16 bytes take part in the comparison.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace quor {

namespace detail {
constexpr int hex_digit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
constexpr std::optional<uint64_t> hex_field(std::string_view s, size_t pos, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = hex_digit(s[pos + i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}
}  // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces,
// hexadecimal digits in either case.
constexpr std::optional<GUID> ParseGuid(std::string_view s) {
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  }
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    return std::nullopt;
  GUID g{};
  auto d1 = detail::hex_field(s, 0, 8), d2 = detail::hex_field(s, 9, 4), d3 = detail::hex_field(s, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(*d1);
  g.Data2 = static_cast<uint16_t>(*d2);
  g.Data3 = static_cast<uint16_t>(*d3);
  constexpr size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    auto b = detail::hex_field(s, pos[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

// A GUID literal that fails to compile when the text is malformed.
consteval GUID MakeGuid(std::string_view s) {
  auto g = ParseGuid(s);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}": 38 characters.
std::string FormatGuid(const GUID& g);
std::wstring FormatGuidW(const GUID& g);
std::optional<GUID> ParseGuidW(std::wstring_view s);

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

}  // namespace quor

// Text form of a GUID as StringFromGUID2 writes it; returns the characters
// written including the terminator, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID g, wchar_t* buf, int cch);
HRESULT CLSIDFromString(const wchar_t* text, CLSID* out);
