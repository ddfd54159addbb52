#pragma once
// What every target needs: the input as text of the kind its parser reads,
// and a check that stops the run with the input when a property fails.
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/interfaces.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace gpzu::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Wide text as the host hands it over: UTF-8 decoded, bad bytes replaced.
inline std::wstring Wide(const uint8_t* data, size_t size) { return quor::FromUtf8Lossy(Bytes(data, size)); }

[[noreturn]] inline void Fail(const char* what, const std::wstring& detail = {}) {
  std::fprintf(stderr, "property failed: %s\n%s\n", what, quor::ToUtf8Lossy(detail).c_str());
  std::abort();
}

// A host value's text.
inline std::wstring TextOf(IGPValue* v) {
  BSTR b = nullptr;
  v->GetAsText(&b);
  std::wstring t = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return t;
}

// Whether a host value is empty.
inline bool IsEmptyValue(IGPValue* v) {
  VARIANT_BOOL empty = VARIANT_FALSE;
  v->IsEmpty(&empty);
  return empty != VARIANT_FALSE;
}

// Each line of the text, the last one also when empty.
inline void ForEachLine(const std::wstring& text, const std::function<void(const std::wstring&)>& each) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

inline void Check(bool ok, const char* what, const std::wstring& detail = {}) {
  if (!ok) Fail(what, detail);
}

// A value of the type read from the text: when there is one, its printed
// text reads back to a value that prints the same.
inline void CheckReprints(IGPDataType* type, const std::wstring& text, const char* what) {
  auto value = quor::host::MakeValue(type, text.c_str());
  if (!value) return;
  const std::wstring printed = TextOf(value.get());
  auto again = quor::host::MakeValue(type, printed.c_str());
  Check(again != nullptr, what, printed);
  Check(TextOf(again.get()) == printed, what, printed);
}

}  // namespace gpzu::fuzz
