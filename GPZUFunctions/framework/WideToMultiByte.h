#pragma once
// Holder of a wide text and its narrow (UTF-8) form, or of a narrow text and
// its wide form; the form it makes is made on first use and owned by the
// holder. A text that cannot be converted exactly (a lone surrogate, a
// code point beyond U+10FFFF, bytes that are no UTF-8) gives null: never a
// shortened text.
class WideToMultiByte {
 public:
  WideToMultiByte() = default;
  // Not owned: the holder makes the narrow text from it.
  explicit WideToMultiByte(const wchar_t* wide) : wide_(wide), fromWide_(true) {}
  // Not owned: the holder makes the wide text from it.
  explicit WideToMultiByte(const char* narrow) : narrow_(const_cast<char*>(narrow)), fromWide_(false) {}
  WideToMultiByte(const WideToMultiByte&) = delete;
  WideToMultiByte& operator=(const WideToMultiByte&) = delete;
  ~WideToMultiByte();

  // The narrow text; null when there is none, when it cannot be converted or
  // when memory runs out (the next call tries again).
  const char* c_str();
  // The wide text; null as above.
  const wchar_t* w_str();

 private:
  char* narrow_ = nullptr;
  const wchar_t* wide_ = nullptr;
  wchar_t* ownedWide_ = nullptr;
  bool fromWide_ = false;
};
