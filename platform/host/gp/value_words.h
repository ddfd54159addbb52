#pragma once
// What the host's value texts are made of: numbers written so that they read
// back as the same double, and words between spaces and tabs.
#include "platform/basalt/string.h"

#include <charconv>
#include <string>
#include <vector>

namespace quor::host {

// The shortest text that reads back as d.
inline std::wstring RoundTripText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::wstring(buf, r.ptr);
}

// The words of s between spaces and tabs, none empty.
inline std::vector<String> BlankSeparatedWords(const std::wstring& s) {
  std::vector<String> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != L' ' && s[i] != L'\t') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace quor::host
