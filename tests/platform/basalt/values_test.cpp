#include "platform/basalt/string.h"
#include "platform/basalt/variant.h"
#include "platform/basalt/wks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(BasaltString, FormatKeepsTheOriginalMeaningsOfConversions) {
  String s;
  // %s and %ls are wide strings, %hs and %S narrow ones; %ld is the 32-bit long.
  s.Format(L"%s|%ls|%hs|%ld|%5d|%-4s|%.2f|%03u|%x|%I64d", L"wide", L"also", "narrow", int32_t{-7}, 42, L"ab",
           3.14159, 7u, 255, int64_t{1} << 40);
  EXPECT_EQ(s, L"wide|also|narrow|-7|   42|ab  |3.14|007|ff|1099511627776");

  // The argument's own type decides: a 64-bit value under %d is not cut.
  s.Format(L"%d %u", int64_t{5000000000}, uint64_t{6000000000});
  EXPECT_EQ(s, L"5000000000 6000000000");
  s.Format(L"%hd %hhu", 70000, 300);
  EXPECT_EQ(s, L"4464 44");
  s.Format(L"%*d|%.*s|%%|%c", 4, 9, 2, L"xyz", L'Q');
  EXPECT_EQ(s, L"   9|xy|%|Q");
}

TEST(BasaltString, FormatNeverReadsPastItsArguments) {
  String s;
  s.Format(L"a=%d b=%s c=%f", 1);
  EXPECT_EQ(s, L"a=1 b= c=");
  int target = 5;
  s.Format(L"x%ny", &target);
  EXPECT_EQ(s, L"xy");
  EXPECT_EQ(target, 5);
  s.Format(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(BasaltString, FormatMessageInsertsByNumber) {
  String s;
  s.FormatMessageW(L"%2 then %1, %3!d! and %3!04d!%n100%%", L"one", String(L"two"), 5);
  EXPECT_EQ(s, L"two then one, 5 and 0005\n100%");
  // Missing insertions stay visible; %0 ends the text.
  s.FormatMessageW(L"value %1 of %2%0 ignored", L"x");
  EXPECT_EQ(s, L"value x of %2");
}

TEST(BasaltString, NumberConversions) {
  struct Case {
    const wchar_t* text;
    int32_t asLong;
    double asDouble;
    bool isLong;
    bool isDouble;
    bool overflows = false;
  } cases[] = {
      {L"42", 42, 42.0, true, true},
      {L"  -17 ", -17, -17.0, true, true},
      {L"+3.5", 3, 3.5, false, true},
      {L"1e3", 1, 1000.0, false, true},
      {L"12abc", 12, 12.0, false, false},
      {L"abc", 0, 0.0, false, false},
      {L"", 0, 0.0, false, false},
      {L"99999999999", INT32_MAX, 99999999999.0, false, true},
      {L"-99999999999", INT32_MIN, -99999999999.0, false, true},
      // Beyond the double range is no number (it was read as 0); below its
      // smallest magnitude rounds to zero as IEEE arithmetic does.
      {L"1e400", 1, 0.0, false, false, true},
      {L"-1e400", -1, 0.0, false, false, true},
      {L"0.001e312", 0, 0.0, false, false, true},
      {L"2e308", 2, 0.0, false, false, true},
      {L"1.7976931348623157e308", 1, 1.7976931348623157e308, false, true},
      {L"1e-400", 1, 0.0, false, true},
      {L"123e-500", 123, 0.0, false, true},
      {L" 1e400 ", 1, 0.0, false, false, true},
      {L"1e400x", 1, 0.0, false, false},
      {L"e400", 0, 0.0, false, false},
  };
  for (const auto& c : cases) {
    String s(c.text);
    SCOPED_TRACE(testing::Message() << "text " << s.ToUtf8().value_or("?"));
    EXPECT_EQ(s.AsLong(), c.asLong);
    EXPECT_DOUBLE_EQ(s.AsDouble(), c.asDouble);
    EXPECT_EQ(s.IsLong(), c.isLong);
    EXPECT_EQ(s.IsDouble(), c.isDouble);
    EXPECT_EQ(s.IsOverflowingDouble(), c.overflows);
  }
}

TEST(BasaltString, EditingAndComparison) {
  String s(L"  Planar, Geodesic \t");
  s.Trim();
  EXPECT_EQ(s, L"Planar, Geodesic");
  EXPECT_EQ(s.CompareNoCase(L"PLANAR, GEODESIC"), 0);
  EXPECT_NE(s.Compare(L"PLANAR, GEODESIC"), 0);
  EXPECT_LT(String(L"abc").CompareNoCase(L"ABD"), 0);
  EXPECT_GT(String(L"abcd").CompareNoCase(L"ABC"), 0);
  EXPECT_EQ(String(L"").CompareNoCase(nullptr), 0);
  s.MakeUpper();
  EXPECT_EQ(s, L"PLANAR, GEODESIC");
  EXPECT_EQ(s.Find(L','), 6);
  EXPECT_EQ(s.Find(L"GEO"), 8);
  EXPECT_EQ(s.Find(L'#'), -1);
  EXPECT_EQ(s.Mid(8), L"GEODESIC");
  EXPECT_EQ(s.Mid(100), L"");
  EXPECT_EQ(s.Left(3), L"PLA");
  EXPECT_EQ(s.Right(3), L"SIC");
  EXPECT_EQ(s.Right(99), s);
  EXPECT_EQ(s.Replace(L"A", L"aa"), 2);
  EXPECT_EQ(s, L"PLaaNaaR, GEODESIC");
  EXPECT_EQ(s.Replace(L"", L"x"), 0);
  EXPECT_EQ(String::FromUtf8("gr\xc3\xbc\xc3\x9f"), L"gr\u00fc\u00df");
  EXPECT_EQ(String(L"gr\u00fc\u00df").ToUtf8().value(), "gr\xc3\xbc\xc3\x9f");
  EXPECT_FALSE(String(std::wstring(1, static_cast<wchar_t>(0xD800))).ToUtf8().has_value());
}

TEST(BasaltBString, OwnsItsBstrAndHandsOutCopies) {
  BString a(L"Slope");
  EXPECT_EQ(a.Length(), 5u);
  EXPECT_EQ(a.CompareNoCase(L"SLOPE"), 0);
  BString b = a;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a, b);
  b += L"!";
  EXPECT_EQ(b, L"Slope!");
  EXPECT_EQ(a, L"Slope");

  BSTR out = a.Copy();
  EXPECT_EQ(SysStringLen(out), 5u);
  BString adopted = BString::Attach(out);
  EXPECT_EQ(adopted.get(), out);

  BString empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(empty.c_str(), L"");
  EXPECT_EQ(empty.Copy(), nullptr);

  // An out slot frees what was held before the callee writes.
  BString slot(L"old");
  *slot.put() = SysAllocString(L"new");
  EXPECT_EQ(slot, L"new");

  // Embedded NULs survive the round trip through String.
  const wchar_t raw[] = {L'a', L'\0', L'b'};
  BString withNul(raw, 3);
  EXPECT_EQ(String(withNul).Length(), 3u);
  EXPECT_EQ(BString(String(withNul)).Length(), 3u);
}

TEST(BasaltStringArray, IndexesAreChecked) {
  StringArray list;
  EXPECT_EQ(list.Add(L"a"), 0);
  EXPECT_EQ(list.Add(L"B"), 1);
  EXPECT_TRUE(list.InsertAt(1, L"c"));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list[1], L"c");
  EXPECT_EQ(list.Find(L"b"), -1);
  EXPECT_EQ(list.Find(L"b", true), 2);
  EXPECT_EQ(list.GetAt(7), L"");
  EXPECT_EQ(list.GetAt(-1), L"");
  EXPECT_FALSE(list.SetAt(3, L"x"));
  EXPECT_FALSE(list.RemoveAt(-1));
  EXPECT_TRUE(list.RemoveAt(0));
  EXPECT_EQ(list[0], L"c");
}

struct CountedUnknown : IUnknown {
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(BasaltVariant, ConstructorsSayTheirWidth) {
  EXPECT_EQ(Variant(int32_t{3}).vt, VT_I4);
  EXPECT_EQ(Variant(int16_t{3}).vt, VT_I2);
  EXPECT_EQ(Variant(uint8_t{3}).vt, VT_UI1);
  EXPECT_EQ(Variant(2.5).vt, VT_R8);
  EXPECT_EQ(Variant(2.5f).vt, VT_R4);
  EXPECT_EQ(Variant::FromInt64(int64_t{1} << 40).llVal, int64_t{1} << 40);
  Variant t(true), f(false);
  EXPECT_EQ(t.vt, VT_BOOL);
  EXPECT_EQ(t.boolVal, VARIANT_TRUE);
  EXPECT_EQ(f.boolVal, VARIANT_FALSE);
  Variant s(L"DEGREE");
  EXPECT_EQ(s.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(s.bstrVal), 6u);
}

TEST(BasaltVariant, OwnsStringsAndReferences) {
  CountedUnknown obj;
  {
    Variant v(static_cast<IUnknown*>(&obj));
    EXPECT_EQ(obj.refs, 2u);
    Variant copy = v;
    EXPECT_EQ(obj.refs, 3u);
    Variant moved = std::move(copy);
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_TRUE(copy.IsEmpty());
    VARIANT raw;
    VariantInit(&raw);
    moved.Detach(&raw);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(obj.refs, 3u);
    Variant back;
    back.Attach(&raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    v = Variant(int32_t{1});
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.refs, 1u);

  Variant a(L"text");
  Variant b(a);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_TRUE(a == b);
  a = a;
  EXPECT_EQ(a.AsString(), L"text");
}

TEST(BasaltVariant, ConversionsReportFailure) {
  struct Case {
    Variant value;
    double asDouble;  // NaN: does not convert
    int32_t asInt;    // -999: does not convert
  } cases[] = {
      {Variant(int32_t{7}), 7.0, 7},
      {Variant(2.5), 2.5, 2},  // rounds half to even
      {Variant(L"12.75"), 12.75, 13},
      {Variant(true), -1.0, -1},
      {Variant(L"abc"), NAN, -999},
      {Variant(), NAN, -999},
      {Variant(1e20), 1e20, -999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.value.vt << " expect " << c.asDouble);
    if (std::isnan(c.asDouble))
      EXPECT_TRUE(std::isnan(c.value.AsDouble()));
    else
      EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.asDouble);
    EXPECT_EQ(c.value.AsInt32(-999), c.asInt);
  }
  Variant v(int32_t{5});
  EXPECT_EQ(v.ChangeType(VT_BSTR), S_OK);
  EXPECT_EQ(v.AsString(), L"5");
  Variant bad(L"x");
  EXPECT_TRUE(FAILED(bad.ChangeType(VT_R8)));
  EXPECT_EQ(bad.vt, VT_BSTR);  // unchanged on failure
  double d = 0;
  EXPECT_EQ(v.ToDouble(nullptr), E_POINTER);
  EXPECT_EQ(v.ToDouble(&d), S_OK);
  EXPECT_EQ(d, 5.0);
}

TEST(BasaltWks, EnvelopeGrowsExpandsAndStaysEmpty) {
  WKSEnvelope e;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.Width(), 0.0);
  e.Expand(1, 1);
  EXPECT_TRUE(e.IsEmpty());
  e.AddPoint(2, 3);
  EXPECT_FALSE(e.IsEmpty());
  EXPECT_EQ(e.Width(), 0.0);
  e.AddPoint(-1, 5);
  EXPECT_EQ(e.XMin, -1);
  EXPECT_EQ(e.YMax, 5);
  e.Expand(0.5, 1);
  EXPECT_EQ(e.XMin, -1.5);
  EXPECT_EQ(e.XMax, 2.5);
  EXPECT_EQ(e.YMin, 2);
  EXPECT_EQ(e.YMax, 6);
  e.Expand(2, 0.5, true);
  EXPECT_EQ(e.Width(), 8);
  EXPECT_EQ(e.Height(), 2);
  EXPECT_EQ(e.LowerLeft().X, -3.5);
  WKSEnvelope fixed{0, 0, 10, 20};
  EXPECT_TRUE(fixed.Contains(10, 20));
  EXPECT_FALSE(fixed.Contains(10.01, 20));
  fixed.Expand(-6, 0);
  EXPECT_TRUE(fixed.IsEmpty());
}

TEST(BasaltWks, PointZVectorOperations) {
  WKSPointZ x{1, 0, 0}, y{0, 1, 0};
  WKSPointZ z = x % y;
  EXPECT_EQ(z, (WKSPointZ{0, 0, 1}));
  EXPECT_EQ(y % x, (WKSPointZ{0, 0, -1}));
  WKSPointZ v{3, -4, 12};
  EXPECT_EQ(v.Norm(2), 13);
  EXPECT_EQ(v.Norm(1), 19);
  EXPECT_EQ(v.Norm(0), 12);
  EXPECT_DOUBLE_EQ(v.Unit().Norm(2), 1.0);
  EXPECT_EQ(v * x, 3);
  EXPECT_TRUE(std::isnan(WKSPointZ{}.Unit().X));
}

}  // namespace
