/*
 * Renders printf-style and numbered-insertion templates from typed arguments, and implements the
 * wide-string, BSTR and list operations over shared comparison and number-reading helpers.
 * FormatInserts hands each insertion to FormatPrintf as a one-argument format, and numeric
 * conversions end in RenderNumber, which builds a narrow spec for snprintf. Comparisons made by
 * String, BString and StringArray meet in CompareViews, with null text counted as empty. AsDouble
 * and IsDouble share LeadingDouble, so they agree on what a number is. BString's copying
 * operations build the new BSTR before AttachFrom frees the old one.
 */
#include "platform/basalt/string.h"

#include "platform/com/text.h"
#include "platform/win/module.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace quor::detail {

// The argument only views the string's characters, so the string must outlive the formatting call
// and stay unmodified during it.
FormatArg MakeFormatArg(const String& s) { return FormatArg::Wide(s.str()); }
FormatArg MakeFormatArg(const BString& s) { return FormatArg::Wide(s.view()); }

namespace {

// Each byte passes through unsigned char first: where char is signed, byte 0xE9 would otherwise
// widen to 0xFFE9 instead of 0x00E9. A count of zero or less gives an empty text.
std::wstring Widen(const char* s, int n) {
  std::wstring w;
  w.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) w += static_cast<wchar_t>(static_cast<unsigned char>(s[i]));
  return w;
}

// Precision cuts before width pads, so "abc" with width 5 and precision 2 becomes three blanks and
// "ab". A negative precision means no limit, and a text already as wide as the width is never cut
// by it.
std::wstring PadText(std::wstring_view text, bool left, int width, int precision) {
  if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text = text.substr(0, precision);
  std::wstring out(text);
  if (width > 0 && out.size() < static_cast<size_t>(width)) {
    std::wstring pad(width - out.size(), L' ');
    out = left ? out + pad : pad + out;
  }
  return out;
}

// Renders one numeric conversion with snprintf from a narrow spec built of
// the parsed flags, width and precision and the value's real width.
template <class T>
std::wstring RenderNumber(const std::string& flags, int width, int precision, const char* length, char conv,
                          T value) {
  // Flags "0", width 8, no precision, length "ll" and conversion 'x' give "%08llx". The length
  // must match the type of value, because snprintf reads its variable argument by the spec alone.
  // A negative width or precision means it was not given and is left out.
  std::string spec = "%" + flags;
  if (width >= 0) spec += std::to_string(width);
  if (precision >= 0) spec += "." + std::to_string(precision);
  spec += length;
  spec += conv;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return {};
  // snprintf returns the full length without the terminator, even when the buffer was too small.
  // Only a longer result, such as one padded to width 4096, needs the second pass into a buffer of
  // n + 1 characters.
  if (static_cast<size_t>(n) < sizeof buf) return Widen(buf, n);
  std::string big(n + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  return Widen(big.data(), n);
}

// Reads the member that matches the stored kind, since the others hold only their defaults. Text
// and pointers count as 0 here, while AsUnsigned also yields a pointer's address, which %p relies
// on.
int64_t AsSigned(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kSigned: return a.i;
    case FormatArg::kUnsigned: return static_cast<int64_t>(a.u);
    case FormatArg::kDouble: return static_cast<int64_t>(a.d);
    default: return 0;
  }
}
uint64_t AsUnsigned(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kSigned: return static_cast<uint64_t>(a.i);
    case FormatArg::kUnsigned: return a.u;
    case FormatArg::kDouble: return static_cast<uint64_t>(a.d);
    case FormatArg::kPointer: return reinterpret_cast<uintptr_t>(a.p);
    default: return 0;
  }
}
double AsDouble(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kSigned: return static_cast<double>(a.i);
    case FormatArg::kUnsigned: return static_cast<double>(a.u);
    case FormatArg::kDouble: return a.d;
    default: return 0.0;
  }
}

// Lets %s accept an argument of another kind: the integer 42 prints as "42", and a double goes
// through %g, so 3.14159265 prints as "3.14159". Narrow text is decoded as UTF-8.
std::wstring ArgText(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::kWide: return std::wstring(a.w);
    case FormatArg::kNarrow: return FromUtf8Lossy(a.n);
    case FormatArg::kSigned: return std::to_wstring(a.i);
    case FormatArg::kUnsigned: return std::to_wstring(a.u);
    case FormatArg::kDouble: return RenderNumber("", -1, -1, "", 'g', a.d);
    case FormatArg::kPointer: return RenderNumber("", -1, -1, "", 'p', a.p);
  }
  return {};
}

}  // namespace

std::wstring FormatPrintf(std::wstring_view fmt, const FormatArg* args, size_t count) {
  std::wstring out;
  size_t next = 0;
  // Hands out the arguments in order and null once they run out. Every use below tests for null,
  // so a format that asks for too many prints nothing for the surplus conversions.
  auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
  size_t i = 0;
  while (i < fmt.size()) {
    wchar_t c = fmt[i++];
    if (c != L'%') {
      out += c;
      continue;
    }
    if (i < fmt.size() && fmt[i] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    // Position of the percent sign, kept so that an unfinished or unknown specification can be
    // copied to the output as written.
    size_t start = i - 1;
    // wcschr also matches the terminating null of its search string, so a null character in the
    // format has to be excluded explicitly or it would be taken as a flag.
    std::string flags;
    while (i < fmt.size() && std::wcschr(L"-+ #0", fmt[i]) && fmt[i] != 0) flags += static_cast<char>(fmt[i++]);
    bool left = flags.find('-') != std::string::npos;
    int width = -1, precision = -1;
    if (i < fmt.size() && fmt[i] == L'*') {
      ++i;
      const FormatArg* w = take();
      int64_t v = w ? AsSigned(*w) : 0;
      // A negative '*' width means left alignment: -6 with the value 42 gives flag '-' and width
      // 6, so "42" is followed by four blanks. Both left and flags are updated, because PadText
      // reads the one and RenderNumber the other.
      if (v < 0) {
        left = true;
        flags += '-';
        v = -v;
      }
      width = static_cast<int>(std::min<int64_t>(v, 4096));
    } else {
      // The cap applies after each digit, so the int cannot overflow however many digits follow:
      // "99999" goes 9, 99, 999, 4096, 4096. It also bounds the padding one conversion can ask
      // for.
      while (i < fmt.size() && fmt[i] >= L'0' && fmt[i] <= L'9')
        width = std::min((width < 0 ? 0 : width) * 10 + (fmt[i++] - L'0'), 4096);
    }
    if (i < fmt.size() && fmt[i] == L'.') {
      ++i;
      precision = 0;
      if (i < fmt.size() && fmt[i] == L'*') {
        ++i;
        const FormatArg* p = take();
        int64_t v = p ? AsSigned(*p) : 0;
        // A negative '*' precision counts as not given, which differs from 0: with %s, -1 prints
        // the whole text and 0 prints none of it.
        precision = v < 0 ? -1 : static_cast<int>(std::min<int64_t>(v, 4096));
      } else {
        while (i < fmt.size() && fmt[i] >= L'0' && fmt[i] <= L'9')
          precision = std::min(precision * 10 + (fmt[i++] - L'0'), 4096);
      }
    }
    // Length modifiers: only h and hh change a value here; the rest only say
    // which width the caller meant, and the argument's own type is known.
    int shortness = 0;
    while (i < fmt.size()) {
      wchar_t m = fmt[i];
      if (m == L'h') {
        ++shortness;
        ++i;
      } else if (m == L'l' || m == L'L' || m == L'w' || m == L'z' || m == L'j' || m == L't' || m == L'q') {
        ++i;
      } else if (m == L'I') {
        ++i;
        // Consumes I64 and I32 whole, so that their digits are not taken for the conversion
        // character. i is at most fmt.size() here, where substr returns an empty view instead of
        // throwing.
        if (fmt.substr(i, 2) == L"64" || fmt.substr(i, 2) == L"32") i += 2;
      } else {
        break;
      }
    }
    // The format ended inside a specification, so it is printed as it stands: "50%" stays "50%".
    if (i >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    wchar_t conv = fmt[i++];
    switch (conv) {
      case L'd':
      case L'i': {
        const FormatArg* a = take();
        int64_t v = a ? AsSigned(*a) : 0;
        // One h narrows to 16 bits and two or more to 8, so 70000 under %hd prints as 4464 (70000
        // - 65536). The value is then widened again, since RenderNumber gets "ll" for integers.
        if (shortness == 1) v = static_cast<int16_t>(v);
        if (shortness >= 2) v = static_cast<int8_t>(v);
        if (a) out += RenderNumber(flags, width, precision, "ll", 'd', static_cast<long long>(v));
        break;
      }
      case L'u':
      case L'x':
      case L'X':
      case L'o': {
        const FormatArg* a = take();
        uint64_t v = a ? AsUnsigned(*a) : 0;
        if (shortness == 1) v = static_cast<uint16_t>(v);
        if (shortness >= 2) v = static_cast<uint8_t>(v);
        if (a)
          out += RenderNumber(flags, width, precision, "ll", static_cast<char>(conv),
                              static_cast<unsigned long long>(v));
        break;
      }
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        const FormatArg* a = take();
        if (a) out += RenderNumber(flags, width, precision, "", static_cast<char>(conv), AsDouble(*a));
        break;
      }
      case L'c':
      case L'C': {
        const FormatArg* a = take();
        if (a) {
          // A wide text argument supplies its first character; other kinds are taken as a
          // character code. The view built from it has an explicit length of 1, so a null
          // character is written too.
          wchar_t ch = a->kind == FormatArg::kWide ? (a->w.empty() ? L'\0' : a->w[0])
                                                   : static_cast<wchar_t>(AsUnsigned(*a));
          out += PadText(std::wstring_view(&ch, 1), left, width, -1);
        }
        break;
      }
      case L's':
      case L'S': {
        const FormatArg* a = take();
        if (a) out += PadText(ArgText(*a), left, width, precision);
        break;
      }
      case L'p': {
        const FormatArg* a = take();
        // A precision in the format is parsed but not passed on. An integer argument is accepted
        // as an address.
        if (a) out += RenderNumber(flags, width, -1, "", 'p', reinterpret_cast<void*>(AsUnsigned(*a)));
        break;
      }
      // The argument is still consumed, so the conversions after it keep their own arguments.
      case L'n':
        // Never writes through an argument.
        take();
        break;
      // An unknown conversion is echoed from its percent sign and takes no argument for itself,
      // though a '*' before it has already used one.
      default:
        out.append(fmt.substr(start, i - start));
        break;
    }
  }
  return out;
}

std::wstring FormatInserts(std::wstring_view fmt, const FormatArg* args, size_t count) {
  std::wstring out;
  size_t i = 0;
  while (i < fmt.size()) {
    wchar_t c = fmt[i++];
    // A percent sign at the very end has nothing to introduce and is kept as text.
    if (c != L'%' || i >= fmt.size()) {
      out += c;
      continue;
    }
    wchar_t d = fmt[i];
    if (d >= L'1' && d <= L'9') {
      size_t start = i - 1;
      int n = d - L'0';
      ++i;
      // At most two digits are read: "%12" is insertion 12, and "%123" is insertion 12 followed by
      // the character '3'.
      if (i < fmt.size() && fmt[i] >= L'0' && fmt[i] <= L'9') n = n * 10 + (fmt[i++] - L'0');
      std::wstring spec = L"s";
      if (i < fmt.size() && fmt[i] == L'!') {
        // "%1!08x!" yields the spec "08x", while a bare "%1" keeps "s". Without a closing '!' the
        // index stays put, and the mark and what follows print as ordinary text.
        size_t close = fmt.find(L'!', i + 1);
        if (close != std::wstring_view::npos) {
          spec = std::wstring(fmt.substr(i + 1, close - i - 1));
          i = close + 1;
        }
      }
      if (n >= 1 && static_cast<size_t>(n) <= count) {
        // The numbers count from 1 and the array from 0. Exactly one argument is passed, so an
        // insertion cannot reach its neighbours, and the same number may be used repeatedly and in
        // any order.
        out += FormatPrintf(L"%" + spec, &args[n - 1], 1);
      } else {
        // A missing insertion stays visible rather than reading past the call.
        out.append(fmt.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (d) {
      // %0 ends the message at once: the rest of the format is dropped.
      case L'0': return out;
      case L'n': out += L'\n'; break;
      case L't': out += L'\t'; break;
      case L'r': out += L'\r'; break;
      default: out += d; break;
    }
  }
  return out;
}

}  // namespace quor::detail

namespace {

// Compares code unit by code unit, and when one text is a prefix of the other the shorter sorts
// first, so "ab" comes before "abc". Upper-casing is one character to one character and follows
// the C locale, so it never changes a length.
int CompareViews(std::wstring_view a, std::wstring_view b, bool noCase) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = noCase ? static_cast<wchar_t>(std::towupper(a[i])) : a[i];
    wchar_t y = noCase ? static_cast<wchar_t>(std::towupper(b[i])) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::wstring_view ViewOf(const wchar_t* s) { return s ? std::wstring_view(s) : std::wstring_view(); }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v'; }

// Whether a decimal number that from_chars found out of range is too small
// rather than too large: its decimal exponent, as written, is negative.
bool Underflows(std::string_view t) {
  // Adds the power of ten of the first nonzero digit to the written exponent. "0.001e-400" gives
  // -3 - 400 = -403, too small; "123e400" gives 2 + 400 = 402, too large. The text must be
  // unsigned and already known to be out of range, as the sign of the sum says nothing about
  // ordinary numbers.
  size_t i = 0;
  int64_t magnitude = 0;  // power of ten of the first nonzero digit
  bool seen = false;
  int64_t intDigits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    if (seen || t[i] != '0') seen = true, ++intDigits;
  if (seen) magnitude = intDigits - 1;
  if (i < t.size() && t[i] == '.') {
    int64_t zeros = 0;
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (!seen && t[i] == '0') ++zeros;
      else if (!seen) seen = true, magnitude = -zeros - 1;
    }
  }
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Stops adding digits once the exponent reaches 100000, which keeps it below a million and
    // free of overflow, while the remaining digits are still stepped over.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent < 0;
}

// Reads the leading number of the text after blanks; the end index is where
// it stopped (0 when there was no number).
bool LeadingDouble(std::wstring_view s, double* value, size_t* end) {
  // For "  -12.5kg" the blanks give i = 2, narrow becomes "-12.5kg" and skip is 1. from_chars
  // reads 12.5 and stops at 'k', 5 characters into narrow, so end is 7 and value is -12.5. The
  // copy maps one to one onto the source, which is what lets an offset in narrow serve as an
  // offset in s.
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  std::string narrow;
  size_t j = i;
  for (; j < s.size() && s[j] < 128 && !IsBlank(s[j]); ++j) narrow += static_cast<char>(s[j]);
  size_t skip = 0;
  bool negative = false;
  if (!narrow.empty() && (narrow[0] == '+' || narrow[0] == '-')) {
    negative = narrow[0] == '-';
    skip = 1;
  }
  // from_chars reads no sign of its own beyond '-', and never the locale.
  double v = 0.0;
  auto r = std::from_chars(narrow.data() + skip, narrow.data() + narrow.size(), v);
  if (r.ec == std::errc::invalid_argument || r.ptr == narrow.data() + skip ||
      (r.ec == std::errc::result_out_of_range &&
       !Underflows(std::string_view(narrow.data() + skip, static_cast<size_t>(r.ptr - narrow.data()) - skip)))) {
    // A number beyond the double range is no number: read as 0 it would
    // pass for a valid value.
    *value = 0.0;
    *end = 0;
    return false;
  }
  // Only numbers too small for a double get here, so "1e-400" succeeds as 0.
  if (r.ec == std::errc::result_out_of_range) v = 0.0;
  *value = negative ? -v : v;
  *end = i + static_cast<size_t>(r.ptr - narrow.data());
  return true;
}

}  // namespace

bool StringsEqual(const wchar_t* a, const wchar_t* b, bool noCase) {
  return CompareViews(ViewOf(a), ViewOf(b), noCase) == 0;
}

String::String(const BString& b) : s_(b.view()) {}

String String::FromUtf8(std::string_view s) { return String(quor::FromUtf8Lossy(s)); }

std::optional<std::string> String::ToUtf8() const { return quor::WideToUtf8(s_); }

int String::Compare(const wchar_t* o) const { return CompareViews(s_, ViewOf(o), false); }
int String::CompareNoCase(const wchar_t* o) const { return CompareViews(s_, ViewOf(o), true); }

void String::MakeUpper() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towupper(c));
}
void String::MakeLower() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towlower(c));
}
// The three trims share IsBlank, which knows only the six ASCII blanks; a no-break space stays.
void String::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsBlank(s_[i])) ++i;
  s_.erase(0, i);
}
void String::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && IsBlank(s_[n - 1])) --n;
  s_.resize(n);
}
void String::Trim() {
  TrimRight();
  TrimLeft();
}

int64_t String::Find(wchar_t ch, size_t start) const {
  size_t p = s_.find(ch, start);
  return p == npos ? -1 : static_cast<int64_t>(p);
}
int64_t String::Find(const wchar_t* sub, size_t start) const {
  // Null finds nothing, whereas an empty text is found at start as long as start is within the
  // text or at its end.
  if (!sub) return -1;
  size_t p = s_.find(sub, start);
  return p == npos ? -1 : static_cast<int64_t>(p);
}
int64_t String::ReverseFind(wchar_t ch) const {
  size_t p = s_.rfind(ch);
  return p == npos ? -1 : static_cast<int64_t>(p);
}
String String::Mid(size_t first, size_t count) const {
  // substr throws when the start lies past the end, so that case is answered first; it clips the
  // count itself. Mid(3, 10) of "hello" is "lo".
  if (first >= s_.size()) return String();
  return String(s_.substr(first, count));
}
String String::Right(size_t count) const {
  // Also keeps the subtraction below from wrapping round when count exceeds the length.
  if (count >= s_.size()) return *this;
  return String(s_.substr(s_.size() - count));
}
int String::Replace(const wchar_t* from, const wchar_t* to) {
  std::wstring_view f = ViewOf(from), t = ViewOf(to);
  // An empty search text would match at every position, so it replaces nothing.
  if (f.empty()) return 0;
  int n = 0;
  size_t p = 0;
  while ((p = s_.find(f, p)) != npos) {
    s_.replace(p, f.size(), t);
    // Steps over the inserted text so that it is not searched again: replacing "a" by "aa" in
    // "aba" gives "aabaa" and 2 instead of looping forever.
    p += t.size();
    ++n;
  }
  return n;
}

int32_t String::AsLong() const {
  errno = 0;
  long v = std::wcstol(s_.c_str(), nullptr, 10);
  // These limits matter where long is wider than 32 bits; where it is not, wcstol already
  // saturates.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool String::IsLong() const {
  const wchar_t* b = s_.c_str();
  wchar_t* e = nullptr;
  // wcstol sets errno on a range error but does not clear it on success, so an older ERANGE would
  // make a good number fail.
  errno = 0;
  long v = std::wcstol(b, &e, 10);
  if (e == b || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
  while (*e && IsBlank(*e)) ++e;
  return *e == 0;
}

double String::AsDouble() const {
  double v;
  size_t end;
  // The result can be ignored because LeadingDouble sets the value to 0.0 on failure too.
  LeadingDouble(s_, &v, &end);
  return v;
}

bool String::IsDouble() const {
  double v;
  size_t end;
  if (!LeadingDouble(s_, &v, &end)) return false;
  while (end < s_.size() && IsBlank(s_[end])) ++end;
  return end == s_.size();
}

// Unlike LeadingDouble this needs the whole text, apart from outer blanks and a sign, to be one
// number: "-1e400 " qualifies, while "1e400x" and "1e-400" do not.
bool String::IsOverflowingDouble() const {
  size_t i = 0;
  while (i < s_.size() && IsBlank(s_[i])) ++i;
  size_t j = s_.size();
  while (j > i && IsBlank(s_[j - 1])) --j;
  if (i < j && (s_[i] == L'+' || s_[i] == L'-')) ++i;
  std::string narrow;
  for (size_t k = i; k < j; ++k) {
    if (s_[k] >= 128) return false;
    narrow += static_cast<char>(s_[k]);
  }
  double v = 0.0;
  auto r = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  return r.ec == std::errc::result_out_of_range && r.ptr == narrow.data() + narrow.size() && !narrow.empty() &&
         !Underflows(narrow);
}

bool String::LoadStringW(HINSTANCE module, uint32_t id) {
  const wchar_t* text = nullptr;
  // A buffer size of 0 makes LoadStringW store a pointer to the resource text itself and return
  // its length. That text is read-only and need not be null-terminated, so it is copied by length.
  int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) {
    s_.clear();
    return false;
  }
  s_.assign(text, static_cast<size_t>(n));
  return true;
}

// ---- BString

BString::BString(const wchar_t* s) : b_(s ? SysAllocString(s) : nullptr) {}
BString::BString(const wchar_t* s, uint32_t len) : b_(SysAllocStringLen(s, len)) {}
// Passing the length keeps null characters inside the text, which SysAllocString would stop at.
BString::BString(const String& s) : b_(SysAllocStringLen(s.c_str(), static_cast<uint32_t>(s.Length()))) {}
BString::BString(std::wstring_view s) : b_(SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()))) {}
BString::BString(HINSTANCE module, uint32_t id) { LoadStringW(module, id); }
BString::BString(const BString& o) : b_(o.Copy()) {}

BString& BString::operator=(const BString& o) {
  if (this != &o) AttachFrom(o.Copy());
  return *this;
}
BString& BString::operator=(BString&& o) noexcept {
  if (this != &o) AttachFrom(o.Detach());
  return *this;
}
BString& BString::operator=(const wchar_t* s) {
  // The new BSTR exists before AttachFrom frees the old one, so s may point into this object's own
  // text.
  AttachFrom(s ? SysAllocString(s) : nullptr);
  return *this;
}

BSTR BString::Copy() const { return b_ ? SysAllocStringLen(b_, Length()) : nullptr; }

BString& BString::operator+=(const wchar_t* s) {
  // Joining in a separate buffer keeps s valid even when it points into the BSTR about to be
  // freed.
  std::wstring joined(view());
  joined += ViewOf(s);
  AttachFrom(SysAllocStringLen(joined.data(), static_cast<uint32_t>(joined.size())));
  return *this;
}

int BString::Compare(const wchar_t* o) const { return CompareViews(view(), ViewOf(o), false); }
int BString::CompareNoCase(const wchar_t* o) const { return CompareViews(view(), ViewOf(o), true); }

bool BString::LoadStringW(HINSTANCE module, uint32_t id) {
  String s;
  bool ok = s.LoadStringW(module, id);
  AttachFrom(ok ? SysAllocStringLen(s.c_str(), static_cast<uint32_t>(s.Length())) : nullptr);
  return ok;
}

// ---- StringArray

const String& StringArray::GetAt(int32_t i) const {
  // Shared by all out-of-range reads, so the returned reference stays valid. A reference to a real
  // item lasts only until the list changes.
  static const String empty;
  return i >= 0 && i < GetCount() ? items_[i] : empty;
}
bool StringArray::SetAt(int32_t i, const String& s) {
  if (i < 0 || i >= GetCount()) return false;
  items_[i] = s;
  return true;
}
bool StringArray::InsertAt(int32_t i, const String& s) {
  // An index equal to the count is allowed and appends, unlike in SetAt and RemoveAt.
  if (i < 0 || i > GetCount()) return false;
  items_.insert(items_.begin() + i, s);
  return true;
}
bool StringArray::RemoveAt(int32_t i) {
  if (i < 0 || i >= GetCount()) return false;
  items_.erase(items_.begin() + i);
  return true;
}
int32_t StringArray::Find(const wchar_t* s, bool noCase) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (StringsEqual(items_[i].c_str(), s, noCase)) return i;
  return -1;
}
