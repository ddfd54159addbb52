#pragma once
// Wide text (wchar_t, UTF-32 here) meets file names and library calls as
// UTF-8 at this boundary. A conversion that cannot be done exactly fails;
// text is never cut short silently.
#include <optional>
#include <string>
#include <string_view>

namespace quor {

std::optional<std::string> WideToUtf8(std::wstring_view w);
std::optional<std::wstring> Utf8ToWide(std::string_view s);

// For text known to be valid (literals, already checked names); an invalid
// code point becomes U+FFFD rather than failing.
std::string ToUtf8Lossy(std::wstring_view w);
std::wstring FromUtf8Lossy(std::string_view s);

}  // namespace quor
