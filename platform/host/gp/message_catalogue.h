#pragma once
// The host's message catalogue: the texts of the numbered messages that tools
// report by code (type 100 errors, 50 warnings, 0 information). The table is
// built from message_catalogue.txt.
//
// Texts carry FormatMessage-style insertions "%1", "%2", ...; the few whose
// callers format them printf-style carry "%s", "%d" or "%g" instead. A code
// reported for a parameter (through its record) takes the parameter's label
// as %1.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quor {

struct HostMessage {
  int32_t code;
  const wchar_t* text;
};

// Every entry, sorted by code, each code once.
std::span<const HostMessage> HostMessages();

// The catalogue text of the code; null for an unknown code.
const wchar_t* HostMessageText(int32_t code);

// Fills the insertions into a text: "%1" to "%99" take insertion 1 to 99 and
// may carry a FormatMessage type ("%2!d!"), which is dropped because the
// insertions are text already; "%%" gives "%". A placeholder without an
// insertion stays as written, and every other "%" (printf conversions such
// as "%s" or "%.17g") is left alone.
std::wstring FormatInsertions(std::wstring_view text, std::span<const std::wstring> insertions);

// FormatInsertions on the catalogue text of the code; empty for an unknown
// code.
std::wstring FormatHostMessage(int32_t code, std::span<const std::wstring> insertions);

}  // namespace quor
