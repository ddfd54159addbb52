/*
 * Converts lazily between a borrowed text and its other form and keeps the result for later calls;
 * fromWide_ tells which side was given and so which buffer the destructor may free.
 */
#include "GPZUFunctions/framework/WideToMultiByte.h"

#include "platform/com/text.h"

#include <cstring>
#include <cwchar>
#include <new>

WideToMultiByte::~WideToMultiByte() {
  if (fromWide_)
    delete[] narrow_;
  else
    delete[] ownedWide_;
}

const char* WideToMultiByte::c_str() {
  if (narrow_ || !fromWide_ || !wide_) return narrow_;
  auto utf8 = quor::WideToUtf8(std::wstring_view(wide_, std::wcslen(wide_)));
  if (!utf8) return nullptr;
  char* text = new (std::nothrow) char[utf8->size() + 1];
  if (!text) return nullptr;
  // The extra character copies the terminator, which size() does not count: "ab" takes three
  // bytes.
  std::memcpy(text, utf8->c_str(), utf8->size() + 1);
  narrow_ = text;
  return narrow_;
}

const wchar_t* WideToMultiByte::w_str() {
  if (fromWide_) return wide_;
  if (ownedWide_ || !narrow_) return ownedWide_;
  auto wide = quor::Utf8ToWide(std::string_view(narrow_, std::strlen(narrow_)));
  if (!wide) return nullptr;
  wchar_t* text = new (std::nothrow) wchar_t[wide->size() + 1];
  if (!text) return nullptr;
  std::wmemcpy(text, wide->c_str(), wide->size() + 1);
  ownedWide_ = text;
  return ownedWide_;
}
