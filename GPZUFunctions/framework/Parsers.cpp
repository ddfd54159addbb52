/*
 * Turns keywords into codes or yes/no answers by their place in a short list. ParseKeywordCode
 * walks the whole list, while the yes/no parsers share IsSecondWord and differ in which answer a
 * match gives. Unknown text therefore fails in the first and counts as the first word in the
 * others.
 */
#include "GPZUFunctions/framework/Keywords.h"

namespace GPZUFunc {

HRESULT ParseKeywordCode(const wchar_t* keyword, const wchar_t* list, const int32_t* codes, int32_t* code) {
  *code = 1;
  String k(keyword);
  k.MakeUpper();
  String rest(list);
  String word;
  // The place indexes codes unchecked, so codes needs an entry for each word of the list.
  // NO_ENFORCE matches at place 1 and gives 0.
  for (int32_t place = 0; PopKeyword(rest, word); ++place) {
    if (word == k) {
      *code = codes[place];
      return S_OK;
    }
  }
  return E_FAIL;
}

}  // namespace GPZUFunc

namespace {

// True when the upper-cased keyword is the list's second word. The input is
// not trimmed: " OUTSIDE" is not OUTSIDE.
bool IsSecondWord(const wchar_t* keyword, const wchar_t* list) {
  String k(keyword);
  k.MakeUpper();
  String rest(list);
  String first, second;
  PopKeyword(rest, first);
  PopKeyword(rest, second);
  return k == second;
}

// Text in neither place, such as "ABC", answers true.
HRESULT FirstWordAnswer(const wchar_t* keyword, const wchar_t* list, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = IsSecondWord(keyword, list) ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

// Here the same unknown text answers false.
HRESULT SecondWordAnswer(const wchar_t* keyword, const wchar_t* list, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = IsSecondWord(keyword, list) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace

HRESULT ParseDrainageEnforcement(const wchar_t* keyword, int32_t* code) {
  static constexpr int32_t kCodes[] = {1, 0, 2};
  // Tested before the call, because ParseKeywordCode writes its default code at once.
  if (!code) return E_POINTER;
  return GPZUFunc::ParseKeywordCode(keyword, L"ENFORCE,NO_ENFORCE,ENFORCE_WITH_SINK", kCodes, code);
}

HRESULT IsWithinKeyword(const wchar_t* k, VARIANT_BOOL* out) { return FirstWordAnswer(k, L"WITHIN,CROSS", out); }
HRESULT IsInsideKeyword(const wchar_t* k, VARIANT_BOOL* out) { return FirstWordAnswer(k, L"INSIDE,OUTSIDE", out); }
HRESULT IsEightNeighborsKeyword(const wchar_t* k, VARIANT_BOOL* out) { return SecondWordAnswer(k, L"FOUR,EIGHT", out); }
HRESULT IsHalfKeyword(const wchar_t* k, VARIANT_BOOL* out) { return SecondWordAnswer(k, L"MAJORITY,HALF", out); }
HRESULT IsZeroBackgroundKeyword(const wchar_t* k, VARIANT_BOOL* out) { return FirstWordAnswer(k, L"ZERO,NODATA", out); }
HRESULT IsRoundKeyword(const wchar_t* k, VARIANT_BOOL* out) { return FirstWordAnswer(k, L"ROUND,SHARP", out); }
HRESULT IsDownstreamKeyword(const wchar_t* k, VARIANT_BOOL* out) {
  return FirstWordAnswer(k, L"DOWNSTREAM,UPSTREAM", out);
}
