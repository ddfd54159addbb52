// Lookup and insertion formatting; the table itself is generated from
// message_catalogue.txt.
#include "platform/host/gp/message_catalogue.h"

#include <algorithm>

namespace quor {

const wchar_t* HostMessageText(int32_t code) {
  const auto messages = HostMessages();
  const auto it = std::lower_bound(messages.begin(), messages.end(), code,
                                   [](const HostMessage& m, int32_t c) { return m.code < c; });
  return it != messages.end() && it->code == code ? it->text : nullptr;
}

std::wstring FormatInsertions(std::wstring_view text, std::span<const std::wstring> insertions) {
  const auto is_digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c != L'%' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    if (text[i + 1] == L'%') {
      out += L'%';
      i += 2;
      continue;
    }
    if (text[i + 1] < L'1' || text[i + 1] > L'9') {
      out += c;
      ++i;
      continue;
    }
    // At most two digits, as FormatMessage reads them.
    size_t end = i + 2;
    size_t number = text[i + 1] - L'0';
    if (end < text.size() && is_digit(text[end])) {
      number = number * 10 + (text[end] - L'0');
      ++end;
    }
    if (end < text.size() && text[end] == L'!') {
      const size_t close = text.find(L'!', end + 1);
      if (close != std::wstring_view::npos) end = close + 1;
    }
    if (number <= insertions.size()) {
      out += insertions[number - 1];
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

std::wstring FormatHostMessage(int32_t code, std::span<const std::wstring> insertions) {
  const wchar_t* text = HostMessageText(code);
  return text ? FormatInsertions(text, insertions) : std::wstring();
}

}  // namespace quor
