#pragma once
// The registry's tree as the store holds it, and its file format: one JSON
// document of the roots, their keys and values. Private to the registry.
#include "platform/win/registry.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor::registry_tree {

inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;

// Case folding for name comparison. Fixed (not the C locale's), so the order
// of a map never changes while it is in use: ASCII and Latin-1 letters.
inline wchar_t fold(wchar_t c) {
  if (c >= L'a' && c <= L'z') return c - (L'a' - L'A');
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  return c;
}

struct NameLess {
  bool operator()(std::wstring_view a, std::wstring_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      wchar_t x = fold(a[i]), y = fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  using is_transparent = void;
};

struct Value {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  bool operator==(const Value&) const = default;
};

struct Key {
  std::map<std::wstring, std::unique_ptr<Key>, NameLess> keys;
  std::map<std::wstring, Value, NameLess> values;
};

enum Root { kClassesRoot, kCurrentUser, kLocalMachine, kRootCount };
inline constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct CorruptFile {
  std::string what;
};

// Parses the whole file; throws CorruptFile. A JSON object member that
// appears twice is refused too: the parser would keep one silently and the
// next write would lose the other.
void parse_file(const std::string& text, Key (&roots)[kRootCount]);

std::string serialize(const Key (&roots)[kRootCount], size_t size_hint);

}  // namespace quor::registry_tree
