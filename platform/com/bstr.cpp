/*
 * Each BSTR made here is one malloc block holding a header, the characters and a closing NUL, and
 * callers get a pointer to the characters. The allocating functions all end in SysAllocStringLen,
 * and SysFreeString steps back over the same header to find the block, so a BSTR must not go to
 * plain free or CoTaskMemFree.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {
constexpr size_t kPrefix = sizeof(uint32_t);
// The prefix is padded so the characters stay aligned for wchar_t.
constexpr size_t kHeader = alignof(wchar_t) > kPrefix ? alignof(wchar_t) : kPrefix;

uint32_t* header_of(BSTR b) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}
}  // namespace

BSTR SysAllocStringLen(const wchar_t* s, uint32_t len) {
  // Keeps header, text and NUL within 32 bits, so the byte length in the prefix cannot wrap.
  const size_t max_chars = (std::numeric_limits<uint32_t>::max() - kHeader) / sizeof(wchar_t) - 1;
  if (len > max_chars) return nullptr;
  size_t bytes = kHeader + (static_cast<size_t>(len) + 1) * sizeof(wchar_t);
  char* raw = static_cast<char*>(std::malloc(bytes));
  if (!raw) return nullptr;
  BSTR b = reinterpret_cast<BSTR>(raw + kHeader);
  *header_of(b) = static_cast<uint32_t>(len * sizeof(wchar_t));
  if (s)
    std::wmemcpy(b, s, len);
  else
    std::wmemset(b, 0, len);
  b[len] = 0;
  return b;
}

BSTR SysAllocString(const wchar_t* s) {
  if (!s) return nullptr;
  size_t n = std::wcslen(s);
  if (n > std::numeric_limits<uint32_t>::max()) return nullptr;
  return SysAllocStringLen(s, static_cast<uint32_t>(n));
}

BSTR SysAllocStringByteLen(const char* s, uint32_t bytes) {
  uint32_t chars = bytes / sizeof(wchar_t);
  BSTR b = SysAllocStringLen(nullptr, chars);
  if (b && s) std::memcpy(b, s, static_cast<size_t>(chars) * sizeof(wchar_t));
  return b;
}

int SysReAllocString(BSTR* b, const wchar_t* s) {
  if (!b) return 0;
  BSTR n = SysAllocString(s);
  // A null s is a valid request that leaves *b null. A failed copy returns 0 with the old string
  // still in place.
  if (s && !n) return 0;
  SysFreeString(*b);
  *b = n;
  return 1;
}

void SysFreeString(BSTR b) {
  if (b) std::free(reinterpret_cast<char*>(b) - kHeader);
}

uint32_t SysStringByteLen(BSTR b) { return b ? *header_of(b) : 0; }
uint32_t SysStringLen(BSTR b) { return SysStringByteLen(b) / sizeof(wchar_t); }

// Zero bytes are requested as one, so a null result means failure.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* CoTaskMemRealloc(void* p, size_t bytes) { return std::realloc(p, bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
