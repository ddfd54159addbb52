#pragma once
// Basalt's wide strings: `String` (an owned wide text), `BString` (an owned
// BSTR, for passing through COM interfaces) and `StringArray`.
//
// Formatting is type-checked: `Format` and `FormatMessageW` take their
// arguments as a parameter pack and render each by its real type, so the
// Windows meaning of a format ("%s" is a wide string, "%ld" a 32-bit
// integer) holds here, and a missing argument renders as nothing instead of
// reading past the call.
#include "platform/com/bstr.h"
#include "platform/win/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class String;
class BString;

namespace quor::detail {

// One formatting argument, captured with its real type.
struct FormatArg {
  enum Kind { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer };
  Kind kind = kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0.0;
  std::wstring_view w;
  std::string_view n;
  const void* p = nullptr;

  static FormatArg Wide(std::wstring_view s) {
    FormatArg a;
    a.kind = kWide;
    a.w = s;
    return a;
  }
  static FormatArg Narrow(std::string_view s) {
    FormatArg a;
    a.kind = kNarrow;
    a.n = s;
    return a;
  }
};

FormatArg MakeFormatArg(const String& s);
FormatArg MakeFormatArg(const BString& s);
inline FormatArg MakeFormatArg(const std::wstring& s) { return FormatArg::Wide(s); }
inline FormatArg MakeFormatArg(std::wstring_view s) { return FormatArg::Wide(s); }
inline FormatArg MakeFormatArg(const wchar_t* s) { return FormatArg::Wide(s ? std::wstring_view(s) : std::wstring_view()); }
inline FormatArg MakeFormatArg(const char* s) { return FormatArg::Narrow(s ? std::string_view(s) : std::string_view()); }
inline FormatArg MakeFormatArg(const std::string& s) { return FormatArg::Narrow(s); }
template <class T>
  requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
FormatArg MakeFormatArg(T v) {
  FormatArg a;
  if constexpr (std::is_floating_point_v<T>) {
    a.kind = FormatArg::kDouble;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<T> || std::is_signed_v<T>) {
    a.kind = FormatArg::kSigned;
    a.i = static_cast<int64_t>(v);
  } else {
    a.kind = FormatArg::kUnsigned;
    a.u = static_cast<uint64_t>(v);
  }
  return a;
}
template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, wchar_t> && !std::is_same_v<std::remove_cv_t<T>, char>)
FormatArg MakeFormatArg(T* p) {
  FormatArg a;
  a.kind = FormatArg::kPointer;
  a.p = p;
  return a;
}

// printf-style conversions with the original platform's meanings.
std::wstring FormatPrintf(std::wstring_view fmt, const FormatArg* args, size_t count);
// %1 ... %99 insertions, each optionally followed by !printf-spec!; %% is a
// percent sign, %n a line break; other characters after % stand for
// themselves.
std::wstring FormatInserts(std::wstring_view fmt, const FormatArg* args, size_t count);

}  // namespace quor::detail

class String {
 public:
  static constexpr size_t npos = std::wstring::npos;

  String() = default;
  String(const wchar_t* s) : s_(s ? s : L"") {}
  String(const wchar_t* s, size_t n) : s_(s ? std::wstring(s, n) : std::wstring()) {}
  String(std::wstring s) : s_(std::move(s)) {}
  String(std::wstring_view s) : s_(s) {}
  String(size_t count, wchar_t ch) : s_(count, ch) {}
  explicit String(const BString& b);
  // From UTF-8; invalid bytes become U+FFFD.
  static String FromUtf8(std::string_view s);

  const wchar_t* c_str() const { return s_.c_str(); }
  operator const wchar_t*() const { return s_.c_str(); }
  const std::wstring& str() const { return s_; }
  std::wstring& str() { return s_; }
  // Null when the text holds no valid code point sequence.
  std::optional<std::string> ToUtf8() const;

  size_t Length() const { return s_.size(); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  wchar_t GetAt(size_t i) const { return i < s_.size() ? s_[i] : L'\0'; }

  String& operator=(const wchar_t* s) {
    s_ = s ? s : L"";
    return *this;
  }
  String& operator+=(const String& o) {
    s_ += o.s_;
    return *this;
  }
  String& operator+=(const wchar_t* o) {
    if (o) s_ += o;
    return *this;
  }
  String& operator+=(wchar_t c) {
    s_ += c;
    return *this;
  }
  friend String operator+(String a, const String& b) { return a += b; }
  friend String operator+(String a, const wchar_t* b) { return a += b; }
  friend String operator+(const wchar_t* a, const String& b) { return String(a) += b; }
  friend bool operator==(const String& a, const String& b) { return a.s_ == b.s_; }
  friend bool operator==(const String& a, const wchar_t* b) { return a.s_ == (b ? b : L""); }
  friend auto operator<=>(const String& a, const String& b) { return a.s_ <=> b.s_; }

  // <0, 0, >0 as wcscmp; a null text compares as empty.
  int Compare(const wchar_t* o) const;
  // Compared after simple (per character) upper-casing; 0 means equal.
  int CompareNoCase(const wchar_t* o) const;

  void MakeUpper();
  void MakeLower();
  void Trim();
  void TrimLeft();
  void TrimRight();

  // Index of the first match at or after start, or -1.
  int64_t Find(wchar_t ch, size_t start = 0) const;
  int64_t Find(const wchar_t* sub, size_t start = 0) const;
  int64_t ReverseFind(wchar_t ch) const;
  // Clipped to the text: never fails.
  String Mid(size_t first, size_t count = npos) const;
  String Left(size_t count) const { return Mid(0, count); }
  String Right(size_t count) const;
  // Replaces every occurrence; returns how many were replaced.
  int Replace(const wchar_t* from, const wchar_t* to);

  // The leading integer of the text after blanks, in decimal with an
  // optional sign (as wcstol reads it); 0 when the text does not start with
  // one. Values beyond 32 bits saturate.
  int32_t AsLong() const;
  // The leading number (as wcstod reads it, C locale); 0.0 when there is none.
  double AsDouble() const;
  // Whole-text checks, for callers that must tell a number from other text.
  bool IsLong() const;
  bool IsDouble() const;
  // Whether the whole text is written as a number too large for a double
  // ("1e400"): such a text is neither a number nor a name.
  bool IsOverflowingDouble() const;

  template <class... A>
  bool Format(const wchar_t* fmt, const A&... args) {
    const quor::detail::FormatArg a[] = {quor::detail::MakeFormatArg(args)..., {}};
    s_ = quor::detail::FormatPrintf(fmt ? fmt : L"", a, sizeof...(A));
    return true;
  }
  template <class... A>
  bool FormatMessageW(const wchar_t* fmt, const A&... args) {
    const quor::detail::FormatArg a[] = {quor::detail::MakeFormatArg(args)..., {}};
    s_ = quor::detail::FormatInserts(fmt ? fmt : L"", a, sizeof...(A));
    return true;
  }

  // The text of string `id` of the module; false (and empty) when it has none.
  bool LoadStringW(HINSTANCE module, uint32_t id);

 private:
  std::wstring s_;
};

// Owns one BSTR. A null BSTR is the empty string, so c_str() is never null.
class BString {
 public:
  BString() = default;
  BString(const wchar_t* s);
  BString(const wchar_t* s, uint32_t len);
  BString(const String& s);
  BString(std::wstring_view s);
  // Loads string `id` of the module (empty when it has none).
  BString(HINSTANCE module, uint32_t id);
  BString(const BString& o);
  BString(BString&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  ~BString() { SysFreeString(b_); }
  BString& operator=(const BString& o);
  BString& operator=(BString&& o) noexcept;
  BString& operator=(const wchar_t* s);

  // Adopts a BSTR the caller owns (an out value of an interface call).
  static BString Attach(BSTR b) {
    BString r;
    r.b_ = b;
    return r;
  }
  void AttachFrom(BSTR b) {
    SysFreeString(b_);
    b_ = b;
  }
  BSTR Detach() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  // A new BSTR with the same text, for handing out.
  BSTR Copy() const;
  // For out parameters: frees what is held and hands out the slot.
  BSTR* put() {
    Empty();
    return &b_;
  }

  BSTR get() const { return b_; }
  operator BSTR() const { return b_; }
  const wchar_t* c_str() const { return b_ ? b_ : L""; }
  uint32_t Length() const { return SysStringLen(b_); }
  bool IsEmpty() const { return Length() == 0; }
  void Empty() {
    SysFreeString(b_);
    b_ = nullptr;
  }

  BString& operator+=(const wchar_t* s);
  friend bool operator==(const BString& a, const BString& b) { return a.view() == b.view(); }
  friend bool operator==(const BString& a, const wchar_t* b) { return a.view() == (b ? b : L""); }

  int Compare(const wchar_t* o) const;
  int CompareNoCase(const wchar_t* o) const;
  bool LoadStringW(HINSTANCE module, uint32_t id);

  std::wstring_view view() const { return {c_str(), Length()}; }

 private:
  BSTR b_ = nullptr;
};

// A growable list of strings, indexed from 0.
class StringArray {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // Index of the added item.
  int32_t Add(const String& s) {
    items_.push_back(s);
    return GetCount() - 1;
  }
  // An empty string for an index out of range.
  const String& GetAt(int32_t i) const;
  bool SetAt(int32_t i, const String& s);
  bool InsertAt(int32_t i, const String& s);
  bool RemoveAt(int32_t i);
  void RemoveAll() { items_.clear(); }
  // -1 when absent.
  int32_t Find(const wchar_t* s, bool noCase = false) const;
  const String& operator[](int32_t i) const { return GetAt(i); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<String> items_;
};

// Simple per-character case folding for comparisons without regard to case.
bool StringsEqual(const wchar_t* a, const wchar_t* b, bool noCase = false);
