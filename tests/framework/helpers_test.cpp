// Keyword lists, PopKeyword, the keyword parsers, HeapArray,
// WideToMultiByte, the shared defaults and the unit tables.
#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/HeapArray.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "GPZUFunctions/framework/Units.h"
#include "GPZUFunctions/framework/WideToMultiByte.h"
#include "platform/com/ptr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// PopKeyword takes each word off the front of rest, so the loop works on a copy of the list. Its
// return value alone ends the loop: an empty word is still collected, as "A,,B" gives three
// entries.
std::vector<std::wstring> Words(const wchar_t* list) {
  String rest(list);
  String w;
  std::vector<std::wstring> out;
  while (PopKeyword(rest, w)) out.push_back(w.str());
  return out;
}

// An empty place beside a comma counts as a word, so ",A" gives two, but a list that is empty or
// all blanks gives none.
TEST(PopKeyword, SplitsTrimsAndUpperCases) {
  struct Case {
    const wchar_t* list;
    std::vector<std::wstring> words;
  } cases[] = {
      {L"  planar ,  geodesic  ", {L"PLANAR", L"GEODESIC"}},
      {L"NATIVE, DYNAMIC", {L"NATIVE", L"DYNAMIC"}},
      {L",A", {L"", L"A"}},
      {L"A,,B", {L"A", L"", L"B"}},
      {L"   ", {}},
      {L"", {}},
      {L"ONE", {L"ONE"}},
  };
  // The number shown on a failure is the length of the list, which is not unique: the blank list
  // and "ONE" both show 3.
  for (const auto& c : cases) EXPECT_EQ(Words(c.list), c.words) << std::wstring(c.list).size();
  // The word holds old text on purpose: a refused pop must also empty it, or a caller could take
  // the last word for a new one.
  String blank(L"   "), word(L"left over");
  EXPECT_FALSE(PopKeyword(blank, word));
  EXPECT_TRUE(word.IsEmpty());
}

// Lists are compared as raw text, so the blank after the comma in list 3094 counts. Order counts
// too: 3046 and 3047 hold the same two words the other way round. Neighbouring ids such as 3259
// and 3260 show that an id without a list gives null.
TEST(KeywordLists, ByLabelId) {
  struct Case {
    uint32_t id;
    const wchar_t* list;  // null: none
  } cases[] = {
      {3259, L"DEGREE,PERCENT_RISE"}, {3260, nullptr}, {3000, nullptr}, {3535, L"AUTO,COMBINATORIAL,SEQUENTIAL"},
      {3536, nullptr}, {3427, L"SIMPLE_TRANSMITTIVITY"}, {3094, L"CURRENT_SLICE, ALL_SLICES"},
      {3046, L"INTEGER,FLOAT"}, {3047, L"FLOAT,INTEGER"}, {3187, L"FOUR,EIGHT"}, {3528, L"EIGHT,FOUR"},
      {3001, L"NONE,INTERPOLATE"},
  };
  for (const auto& c : cases) {
    const wchar_t* got = GPZUFunc::FindKeywordList(c.id);
    if (!c.list)
      EXPECT_EQ(got, nullptr) << c.id;
    else
      EXPECT_STREQ(got, c.list) << c.id;
  }
  // Shared lists read the same.
  EXPECT_STREQ(GPZUFunc::FindKeywordList(3261), GPZUFunc::FindKeywordList(3303));
  // Only the text is compared, so the two ids may share one list or hold equal copies.
  EXPECT_STREQ(GPZUFunc::FindKeywordList(3017), GPZUFunc::FindKeywordList(3029));
}

// Case does not matter but blanks do: " ENFORCE" is not trimmed and fails. A failed parse still
// writes 1, the code of ENFORCE, so callers get a usable value along with E_FAIL.
TEST(KeywordParsers, CodeParsers) {
  struct Case {
    const wchar_t* keyword;
    HRESULT hr;
    int32_t code;
  } cases[] = {
      {L"enforce_with_sink", S_OK, 2}, {L"NO_ENFORCE", S_OK, 0}, {L"ENFORCE", S_OK, 1},
      {L" ENFORCE", E_FAIL, 1},        {L"", E_FAIL, 1},          {nullptr, E_FAIL, 1},
  };
  for (const auto& c : cases) {
    // No case expects -7, so a parser that leaves its output unwritten is caught.
    int32_t code = -7;
    EXPECT_EQ(ParseDrainageEnforcement(c.keyword, &code), c.hr);
    EXPECT_EQ(code, c.code);
  }
}

// Unknown, empty or null text is no error here, it just falls to one side. That side differs by
// parser: an empty string is true for IsInsideKeyword and false for IsEightNeighborsKeyword.
// Blanks are not trimmed, so " outside" fails to match and reads as inside.
TEST(KeywordParsers, BooleanParsersCompareTheSecondWordOnly) {
  using Parser = HRESULT (*)(const wchar_t*, VARIANT_BOOL*);
  struct Case {
    Parser parser;
    const wchar_t* keyword;
    VARIANT_BOOL expected;
  } cases[] = {
      {IsInsideKeyword, L"OUTSIDE", VARIANT_FALSE},    {IsInsideKeyword, L"INSIDE", VARIANT_TRUE},
      {IsInsideKeyword, L"", VARIANT_TRUE},            {IsInsideKeyword, L"ELSEWHERE", VARIANT_TRUE},
      {IsInsideKeyword, L" outside", VARIANT_TRUE},    {IsEightNeighborsKeyword, L"eight", VARIANT_TRUE},
      {IsEightNeighborsKeyword, L"FOUR", VARIANT_FALSE}, {IsEightNeighborsKeyword, L"", VARIANT_FALSE},
      {IsHalfKeyword, L"MAJORITY", VARIANT_FALSE},     {IsHalfKeyword, L"HALF", VARIANT_TRUE},
      {IsDownstreamKeyword, L"UPSTREAM", VARIANT_FALSE}, {IsDownstreamKeyword, L"DOWNSTREAM", VARIANT_TRUE},
      {IsWithinKeyword, L"cross", VARIANT_FALSE},      {IsWithinKeyword, nullptr, VARIANT_TRUE},
      {IsZeroBackgroundKeyword, L"NODATA", VARIANT_FALSE}, {IsRoundKeyword, L"SHARP", VARIANT_FALSE},
      {IsRoundKeyword, L"ROUND", VARIANT_TRUE},
  };
  for (const auto& c : cases) {
    // VARIANT_TRUE is -1 and VARIANT_FALSE is 0, so 99 left in place would match neither.
    VARIANT_BOOL out = 99;
    EXPECT_EQ(c.parser(c.keyword, &out), S_OK);
    EXPECT_EQ(out, c.expected) << (c.keyword ? std::wstring(c.keyword).size() : 0);
  }
}

// The using-declaration makes DropBuffer public, so a test can bring about the loss of the buffer.
class TestArray : public HeapArray<int32_t> {
 public:
  using HeapArray::DropBuffer;
};

// Both growth steps fit (old capacity + 1) * 3 / 2 in whole numbers: 17 * 3 / 2 is 25 and 26 * 3 /
// 2 is 39.
TEST(HeapArray, GrowsFrom16To25AndRefusesForeignBuffers) {
  TestArray a;
  EXPECT_EQ(a.Capacity(), 16);
  for (int32_t i = 0; i < 16; ++i) ASSERT_TRUE(a.PushBack(i));
  EXPECT_EQ(a.Capacity(), 16);
  ASSERT_TRUE(a.PushBack(16));
  EXPECT_EQ(a.Capacity(), 25);
  // Nine more pushes bring the count to 26, one above 25, which forces the second growth. The loop
  // over all values then shows that both growths kept them.
  for (int32_t i = 17; i < 26; ++i) a.PushBack(i);
  EXPECT_EQ(a.Capacity(), 39);
  for (int32_t i = 0; i < 26; ++i) EXPECT_EQ(a[i], i);
  // SetFirst leaves a single element, whatever the count was before.
  ASSERT_TRUE(a.SetFirst(7));
  EXPECT_EQ(a.Count(), 1);
  // After a lost buffer the next push allocates again.
  a.DropBuffer();
  ASSERT_TRUE(a.PushBack(5));
  EXPECT_EQ(a.Capacity(), 16);
  EXPECT_EQ(a[0], 5);

  int32_t storage[2];
  // This array works on the caller's two cells. It fills them but cannot grow, so the third push
  // throws, and with a capacity of 0 even SetFirst does.
  HeapArray<int32_t> foreign(storage, 2);
  EXPECT_TRUE(foreign.PushBack(1));
  EXPECT_TRUE(foreign.PushBack(2));
  EXPECT_THROW(foreign.PushBack(3), const char*);
  HeapArray<int32_t> none(storage, 0);
  EXPECT_THROW(none.SetFirst(1), const char*);
}

// Forty pushes go past the capacities 16, 25 and 39, so the pointers are carried through three
// growths. Storage narrower than a pointer would cut them, and the last element would no longer
// equal p.
TEST(HeapArray, KeepsPointersWhole) {
  HeapArray<const void*> a;
  int x = 0;
  const void* p = &x;
  for (int i = 0; i < 40; ++i) a.PushBack(p);
  EXPECT_EQ(a[39], p);
  static_assert(sizeof(a[0]) == sizeof(void*));
}

TEST(WideToMultiByte, ConvertsToUtf8AndRefusesWhatItCannot) {
  WideToMultiByte ok(L"Gr\u00fc\u00dfe \u6771\u4eac");
  ASSERT_NE(ok.c_str(), nullptr);
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one.
  EXPECT_STREQ(ok.c_str(), "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac");
  EXPECT_EQ(ok.c_str(), ok.c_str());  // made once
  // 0xD800 is the first half of a surrogate pair and no second half follows, so it has no UTF-8
  // form. The whole result is then null, not the part that could be converted.
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  WideToMultiByte surrogate(bad);
  EXPECT_EQ(surrogate.c_str(), nullptr);
  WideToMultiByte narrow("caf\xc3\xa9");
  EXPECT_STREQ(narrow.w_str(), L"caf\u00e9");
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the way back to wide text gives null as well.
  WideToMultiByte invalid("\xff\xfe");
  EXPECT_EQ(invalid.w_str(), nullptr);
  WideToMultiByte empty;
  EXPECT_EQ(empty.c_str(), nullptr);
}

TEST(DefaultValues, TableHoldsTheSharedConstants) {
  using namespace GPZUFunc;
  EXPECT_TRUE(kDefaultValues[dvEmpty].IsEmpty());
  // The type tag is checked along with the value, because boolVal, lVal and dblVal share storage
  // and only vt tells which one holds.
  EXPECT_EQ(kDefaultValues[dvTrue].vt, VT_BOOL);
  EXPECT_EQ(kDefaultValues[dvTrue].boolVal, VARIANT_TRUE);
  EXPECT_EQ(kDefaultValues[dvLongMinus1].vt, VT_I4);
  EXPECT_EQ(kDefaultValues[dvLongMinus1].lVal, -1);
  EXPECT_EQ(kDefaultValues[dvDouble0_13].vt, VT_R8);
  EXPECT_EQ(kDefaultValues[dvDouble0_13].dblVal, 0.13);
  EXPECT_EQ(kDefaultValues[dvForward].AsString(), L"Forward");
  EXPECT_EQ(kDefaultValues[dvLow].AsString(), kDefaultValues[dvLow2].AsString());
  // Equal text does not make one entry: parameter records point at table entries by address, so
  // the two stay apart.
  EXPECT_NE(&kDefaultValues[dvLow], &kDefaultValues[dvLow2]);
  EXPECT_EQ(kDefaultValues[kDefaultValueCount - 1].AsString(), L"COMBINATORIAL");
}

// Several units share one area keyword: 1 and 2 give square inches, 9 and 10 square kilometres.
// Numbers outside 0 to 12, tried here with 13 and -1, give an empty string.
TEST(Units, AreaKeywordOfEachUnit) {
  struct Case {
    int32_t unit;
    const wchar_t* keyword;
  } cases[] = {{0, L"SQUARE_MAP_UNITS"},  {1, L"SQUARE_INCHES"},      {2, L"SQUARE_INCHES"},
               {3, L"SQUARE_MILES"},      {4, L"SQUARE_MILES"},       {5, L"SQUARE_MILES"},
               {6, L"SQUARE_MILES"},      {7, L"SQUARE_MILLIMETERS"}, {8, L"SQUARE_CENTIMETERS"},
               {9, L"SQUARE_KILOMETERS"}, {10, L"SQUARE_KILOMETERS"}, {11, L"SQUARE_MILES"},
               {12, L"SQUARE_METERS"},    {13, L""},                  {-1, L""}};
  for (const auto& c : cases) {
    BString k;
    GPZUFunc::AreaUnitToKeyword(c.unit, k.put());
    EXPECT_EQ(k, c.keyword) << c.unit;
  }
}

// With an unknown unit or decimal degrees on one side there is no factor to apply, and 2.5 comes
// back as 2.5.
TEST(Units, ConversionFactors) {
  using namespace GPZUFunc;
  struct Case {
    double value;
    int32_t from, to;
    double expected;
  } cases[] = {
      {1.0, quorKilometers, quorMeters, 1000.0}, {1.0, quorMiles, quorFeet, 5280.0},
      {1.0, quorYards, quorFeet, 3.0},           {1.0, quorFeet, quorInches, 12.0},
      {1.0, quorMeters, quorCentimeters, 100.0}, {1.0, quorDecimeters, quorMillimeters, 100.0},
      {2.5, quorUnknownUnits, quorMeters, 2.5},  {2.5, quorMeters, quorDecimalDegrees, 2.5},
  };
  // The tolerance grows with the expected value, about 5.3e-6 for 5280, and needs that value to be
  // positive.
  for (const auto& c : cases) EXPECT_NEAR(ConvertUnits(c.value, c.from, c.to), c.expected, 1e-9 * c.expected);
}

}  // namespace
