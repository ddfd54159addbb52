/*
 * Converts GUIDs to braced upper-case text and back. The wide versions go through the narrow ones,
 * which works because the text is pure ASCII, and the two global functions wrap them for callers
 * that use raw buffers and HRESULTs.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cwchar>

namespace quor {

std::string FormatGuid(const GUID& g) {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::wstring FormatGuidW(const GUID& g) {
  std::string s = FormatGuid(g);
  return std::wstring(s.begin(), s.end());
}

std::optional<GUID> ParseGuidW(std::wstring_view s) {
  std::string narrow;
  narrow.reserve(s.size());
  for (wchar_t c : s) {
    // Checked before narrowing, because U+0141 cut to one byte would become 'A' and pass as a hex
    // digit.
    if (c < 0 || c > 0x7f) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return ParseGuid(narrow);
}

}  // namespace quor

int StringFromGUID2(REFGUID g, wchar_t* buf, int cch) {
  if (!buf || cch < 39) return 0;
  std::wstring s = quor::FormatGuidW(g);
  std::wmemcpy(buf, s.c_str(), s.size() + 1);
  return 39;
}

HRESULT CLSIDFromString(const wchar_t* text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  auto g = quor::ParseGuidW(text);
  if (!g) return hr_code(0x800401F3);  // CO_E_CLASSSTRING
  *out = *g;
  return S_OK;
}
