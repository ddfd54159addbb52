/*
 * Converts between UTF-8 and wide text that holds one code point per wchar_t. The four public
 * functions loop over their input and share put_utf8, get_utf8 and valid_scalar. The strict pair
 * gives up with nullopt at the first bad item, while the lossy pair writes U+FFFD for it and goes
 * on.
 */
#include "platform/com/text.h"

namespace quor {
namespace {

bool valid_scalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Expects a code point that valid_scalar has accepted. U+00E9 takes the two-byte branch and
// becomes C3 A9.
void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns false for a malformed one.
bool get_utf8(std::string_view s, size_t& i, uint32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes, and min the smallest value that needs a sequence this
  // long.
  int n;
  uint32_t min;
  if (b < 0x80) {
    c = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    n = 1, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3, c = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  for (int k = 1; k <= n; ++k) {
    if (i + k >= s.size()) return false;
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    c = (c << 6) | (t & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for zero, as well as surrogates. The index moves only on
  // success, so after a failure the caller still stands on the bad lead byte.
  if (c < min || !valid_scalar(c)) return false;
  i += n + 1;
  return true;
}

}  // namespace

std::optional<std::string> WideToUtf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (!valid_scalar(c)) return std::nullopt;
    put_utf8(out, c);
  }
  return out;
}

std::optional<std::wstring> Utf8ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    if (!get_utf8(s, i, c)) return std::nullopt;
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::string ToUtf8Lossy(std::wstring_view w) {
  std::string out;
  for (wchar_t wc : w) {
    uint32_t c = static_cast<uint32_t>(wc);
    put_utf8(out, valid_scalar(c) ? c : 0xFFFD);
  }
  return out;
}

std::wstring FromUtf8Lossy(std::string_view s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    if (get_utf8(s, i, c)) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Stepping over one byte keeps the loop moving and lets decoding resume at the next valid
      // lead. A cut-off E2 82 therefore gives two U+FFFD.
      ++i;
    }
  }
  return out;
}

}  // namespace quor
