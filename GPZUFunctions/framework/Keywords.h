#pragma once
// Keyword lists: comma-separated upper-case words ("PLANAR,GEODESIC"),
// walked word by word with PopKeyword, and the keyword lists of parameters
// by the string-table id of their label.
#include "platform/basalt/string.h"

#include <cstdint>

// Takes the first word off the list: the text before the first comma,
// trimmed and upper-cased. The list keeps what follows the comma. False,
// with an empty word, when the list is empty or blank.
bool PopKeyword(String& list, String& word);

namespace GPZUFunc {

// The keyword list of a parameter label, or null when the label has none.
const wchar_t* FindKeywordList(uint32_t labelId);

}  // namespace GPZUFunc

// ---- keyword parsers (callers read the keyword and pass its text; a null
// text counts as empty)

// "ENFORCE,NO_ENFORCE,ENFORCE_WITH_SINK" to 1, 0, 2; E_FAIL with 1 in code
// for any other text.
HRESULT ParseDrainageEnforcement(const wchar_t* keyword, int32_t* code);

// Each compares the upper-cased keyword with the second word of its list
// and always answers S_OK. The "Is...Keyword" of the first word is true for
// any text but the second word; IsEightNeighborsKeyword and IsHalfKeyword
// are true only for their second word.
HRESULT IsWithinKeyword(const wchar_t* keyword, VARIANT_BOOL* within);
HRESULT IsInsideKeyword(const wchar_t* keyword, VARIANT_BOOL* inside);
HRESULT IsEightNeighborsKeyword(const wchar_t* keyword, VARIANT_BOOL* eight);
HRESULT IsHalfKeyword(const wchar_t* keyword, VARIANT_BOOL* half);
HRESULT IsZeroBackgroundKeyword(const wchar_t* keyword, VARIANT_BOOL* zero);
HRESULT IsRoundKeyword(const wchar_t* keyword, VARIANT_BOOL* round);
HRESULT IsDownstreamKeyword(const wchar_t* keyword, VARIANT_BOOL* downstream);

namespace GPZUFunc {

// The position-to-code walk shared by the code parsers: the keyword's place
// in the list picks codes[place]; E_FAIL and code 1 when it has none.
HRESULT ParseKeywordCode(const wchar_t* keyword, const wchar_t* list, const int32_t* codes, int32_t* code);

}  // namespace GPZUFunc
