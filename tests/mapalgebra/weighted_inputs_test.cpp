/*
 * Builds remaps from short text tables, passes them to ReadWeightedOverlayRemap with a raster
 * field type, and checks the entries it makes, the value it keeps for NoData and the inputs it
 * refuses. Two plain functions are checked on numbers alone: the output pixel type chosen from
 * exclusion value and scale end, and the worker count.
 */
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <gtest/gtest.h>

namespace {

using quor::ComPtr;

ComPtr<IUnknown> TableRemap(const wchar_t* text) {
  ComPtr<IUnknown> r;
  EXPECT_EQ(CreateTextRemap(text, r.put()), S_OK) << text;
  return r;
}

// (low, high, value or -1 for NoData) of a number remap's entries.
std::vector<std::tuple<double, double, LONG>> NumberEntries(IUnknown* remap) {
  auto base = ComPtr<IUnknown>(remap).As<IRemap>();
  auto numbers = ComPtr<IUnknown>(remap).As<INumberRemap>();
  std::vector<std::tuple<double, double, LONG>> out;
  LONG n = 0;
  base->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    double lo = 0, hi = 0;
    LONG v = 0;
    VARIANT_BOOL nd = VARIANT_FALSE;
    numbers->QueryRange(i, &lo, &hi, &v, &nd);
    // An entry that maps to NoData is folded into -1, so a table read through this helper should
    // not also map a key to the value -1.
    out.emplace_back(lo, hi, nd ? -1 : v);
  }
  return out;
}

TEST(ReadWeightedOverlayRemap, NumericKeysSkipNoDataRowsAndCarryItsMapping) {
  // Keys are compared as numbers: 3.0 becomes the range 3 to 3, and the quoted 5 counts too. The
  // two NoData rows make no entry in either spelling, and the later one, which maps NoData to
  // itself, leaves the 7 of the earlier one standing.
  auto table = TableRemap(L"1=3, 3.0=4, \"5\"=NODATA, nodata=7, NoData=NODATA");
  ComPtr<IUnknown> remap;
  ASSERT_EQ(ReadWeightedOverlayRemap(table.get(), quorFieldTypeInteger, remap.put()), S_OK);
  using E = std::tuple<double, double, LONG>;
  EXPECT_EQ(NumberEntries(remap.get()), (std::vector<E>{{1, 1, 3}, {3, 3, 4}, {5, 5, -1}}));
  Variant nd;
  remap.As<IRemap>()->get_NoDataValue(&nd);
  EXPECT_EQ(nd.vt, VT_I4);
  EXPECT_EQ(nd.lVal, 7);
}

TEST(ReadWeightedOverlayRemap, TextKeysAndRefusals) {
  auto table = TableRemap(L"forest=2, water=NODATA, NODATA=NODATA");
  ComPtr<IUnknown> remap;
  ASSERT_EQ(ReadWeightedOverlayRemap(table.get(), quorFieldTypeString, remap.put()), S_OK);
  auto lookup = remap.As<IRemapLookup>();
  ASSERT_TRUE(lookup);
  LONG v = 0;
  VARIANT_BOOL toNoData = VARIANT_FALSE;
  EXPECT_EQ(lookup->LookupText(BString(L"forest"), &v, &toNoData), S_OK);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(lookup->LookupText(BString(L"water"), &v, &toNoData), S_OK);
  EXPECT_EQ(toNoData, VARIANT_TRUE);
  EXPECT_EQ(lookup->LookupText(BString(L"NODATA"), &v, &toNoData), S_FALSE) << "the NoData row is no entry";

  struct Case {
    const wchar_t* text;
    int32_t fieldType;
    HRESULT expected;
  } cases[] = {
      {L"1=2", quorFieldTypeDouble, E_FAIL},       // neither whole numbers nor text
      {L"1=2", quorFieldTypeDate, E_FAIL},
      {L"1=2, two=3", quorFieldTypeSmallInteger, E_INVALIDARG},  // a key that is no number
  };
  for (const auto& c : cases) {
    ComPtr<IUnknown> r;
    EXPECT_EQ(ReadWeightedOverlayRemap(TableRemap(c.text).get(), c.fieldType, r.put()), c.expected) << c.text;
    // A refused call must leave the output pointer null, not a half-filled remap.
    EXPECT_FALSE(r);
  }
  ComPtr<IUnknown> r;
  EXPECT_EQ(ReadWeightedOverlayRemap(nullptr, quorFieldTypeInteger, r.put()), E_POINTER);
  ComPtr<IRemap> plain;
  ASSERT_EQ(quor::raster::MakeNumberRemap(plain.put()), S_OK);
  EXPECT_EQ(ReadWeightedOverlayRemap(plain.get(), quorFieldTypeInteger, r.put()), E_FAIL) << "no text entries";
}

TEST(WeightedOverlayOutputType, ScaleChoosesTheRange) {
  struct Case {
    int32_t exclusion;
    double upper;
    double lo, hi;
  } cases[] = {{0, 9, 0, 16}, {-1, 9, -1, 9}, {0, 16, 0, 16}, {2, 300, 2, 300}};
  // The expected type comes from the same range function, so the cases pin the range and not a
  // type name. Exclusion 0 with scale end 9 is widened to 0 to 16, while exclusion -1 with the
  // same end stays at -1 to 9.
  for (const auto& c : cases) {
    Variant a, b;
    rstPixelType t = WeightedOverlayOutputType(c.exclusion, c.upper, &a);
    EXPECT_EQ(t, GEOUTIL_GetPixelTypeFromMinMax2(c.lo, c.hi, -1, &b, -1)) << c.exclusion << " " << c.upper;
  }
  // As many workers as the pool has, never fewer than one.
  EXPECT_EQ(WeightedWorkerCount(16, 15), 15);
  EXPECT_EQ(WeightedWorkerCount(8, 15), 8);
  EXPECT_EQ(WeightedWorkerCount(1, 15), 1);
  EXPECT_EQ(WeightedWorkerCount(0, 15), 1);
}

}  // namespace
