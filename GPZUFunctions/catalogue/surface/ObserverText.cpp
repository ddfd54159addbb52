/*
 * Tells a number from other text by its spelling alone: the text is tried with each exponent
 * marker in turn, and must otherwise be a plain number as it stands.
 */
#include "GPZUFunctions/catalogue/surface/ObserverText.h"

#include <algorithm>

namespace GPZUFunc {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, signs and points only, with at least one digit.
bool IsPlainNumber(std::string_view text) {
  const bool allowed =
      std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '-' || c == '+' || c == '.'; });
  return allowed && std::any_of(text.begin(), text.end(), IsDigit);
}

}  // namespace

bool HasExponentSuffix(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return false;
  const std::string_view exponent = text.substr(at + marker.size());
  if (exponent.empty() || exponent.size() > 2 || !std::all_of(exponent.begin(), exponent.end(), IsDigit))
    return false;
  // "1.5E-07" with the marker "E-" leaves "1.5" to be checked here; "e+05" fails because nothing
  // is left before its marker.
  return IsPlainNumber(text.substr(0, at));
}

bool IsNumberText(std::string_view text) {
  for (std::string_view marker : {"e+", "E+", "e-", "E-", "g+", "G+", "g-", "G-"})
    if (HasExponentSuffix(text, marker)) return true;
  return IsPlainNumber(text);
}

}  // namespace GPZUFunc
