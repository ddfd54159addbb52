/*
 * Tests COM basics against known values: GUID text, counted strings, UTF-8 conversion, variant
 * conversions, reference counts and arrays. The tests share the kSlope constant and two small
 * helpers, one building double variants and one counting references, and otherwise stand alone.
 * Strings, variants and arrays are released by hand along the way, so the order of copying,
 * clearing and destroying is part of what is checked.
 */
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/ptr.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cwchar>

namespace {

// Being constexpr, the text is parsed at compile time. The tests change copies of it.
constexpr GUID kSlope = quor::MakeGuid("{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");

TEST(Guid, ParsesAndFormatsInUpperCaseBraces) {
  EXPECT_EQ(kSlope.Data1, 0xB94550C9u);
  EXPECT_EQ(kSlope.Data2, 0x4EF8);
  EXPECT_EQ(kSlope.Data3, 0x4B81);
  EXPECT_EQ(kSlope.Data4[0], 0xB1);
  EXPECT_EQ(kSlope.Data4[7], 0xFD);
  EXPECT_EQ(quor::FormatGuid(kSlope), "{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");
  auto lower = quor::ParseGuid("b94550c9-4ef8-4b81-b180-9f70921e3efd");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, kSlope);
  wchar_t buf[39];
  ASSERT_EQ(StringFromGUID2(kSlope, buf, 39), 39);
  EXPECT_STREQ(buf, L"{B94550C9-4EF8-4B81-B180-9F70921E3EFD}");
  // The braced text is 38 characters and needs 39 with its terminator, so a buffer of 38 gets 0
  // rather than a cut string.
  EXPECT_EQ(StringFromGUID2(kSlope, buf, 38), 0);
}

TEST(Guid, RejectsMalformedText) {
  // The texts are, in order: empty, one digit short, one character too long, a plus for a dash, a
  // G that is not hex, and round brackets for braces.
  for (const char* bad : {"", "{B94550C9-4EF8-4B81-B180-9F70921E3EF}", "B94550C9-4EF8-4B81-B180-9F70921E3EFDX",
                          "{B94550C9+4EF8-4B81-B180-9F70921E3EFD}", "{G94550C9-4EF8-4B81-B180-9F70921E3EFD}",
                          "(B94550C9-4EF8-4B81-B180-9F70921E3EFD)"})
    EXPECT_FALSE(quor::ParseGuid(bad)) << bad;
}

TEST(Guid, ComparesAllSixteenBytes) {
  GUID other = kSlope;
  // Flips the lowest bit of the last byte, then below the highest bit of the first field, so a
  // comparison that skips either end is caught.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(other == kSlope);
  other = kSlope;
  other.Data1 ^= 0x80000000u;
  EXPECT_FALSE(other == kSlope);
}

TEST(Bstr, KeepsLengthAndEmbeddedNuls) {
  // The explicit length carries the string past its embedded nul; b[3] below is the terminator,
  // which the length of 3 leaves out.
  BSTR b = SysAllocStringLen(L"a\0b", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 3u * sizeof(wchar_t));
  EXPECT_EQ(b[1], L'\0');
  EXPECT_EQ(b[3], L'\0');
  SysFreeString(b);
  // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
}

TEST(Text, RoundTripsAndRefusesWhatCannotBeConverted) {
  // The text mixes characters that take one, two, three and four bytes in UTF-8.
  std::wstring w = L"Zürich \u6771\u4eac \U0001F30D";
  auto u = quor::WideToUtf8(w);
  ASSERT_TRUE(u);
  auto back = quor::Utf8ToWide(*u);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, w);
  // A lone surrogate has no UTF-8 form; truncated and overlong input is refused.
  EXPECT_FALSE(quor::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
  // C3 opens a two-byte sequence that never ends, C0 AF is a slash stretched to two bytes, and E2
  // 82 lacks its third byte.
  EXPECT_FALSE(quor::Utf8ToWide("abc\xC3"));
  EXPECT_FALSE(quor::Utf8ToWide("\xC0\xAF"));
  EXPECT_FALSE(quor::Utf8ToWide("\xE2\x82"));
}

// One table row: a source value, the target type and the outcome. The plain function pointer takes
// the table's lambdas because they capture nothing.
struct Conversion {
  VARIANT (*make)();
  VARTYPE to;
  HRESULT hr;
  double expect;  // compared after converting the result back to double
};

VARIANT make_r8(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

TEST(Variant, NumericConversionsRoundAndCheckRange) {
  const Conversion cases[] = {
      {[] { return make_r8(2.5); }, VT_I4, S_OK, 2},     // half to even
      {[] { return make_r8(3.5); }, VT_I4, S_OK, 4},
      {[] { return make_r8(-2.5); }, VT_I2, S_OK, -2},
      {[] { return make_r8(40000); }, VT_I2, DISP_E_OVERFLOW, 0},
      {[] { return make_r8(-1); }, VT_UI1, DISP_E_OVERFLOW, 0},
      {[] { return make_r8(255); }, VT_UI1, S_OK, 255},
      {[] { return make_r8(1e300); }, VT_R4, DISP_E_OVERFLOW, 0},
      {[] { return make_r8(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, 0},
      {[] { return make_r8(0.25); }, VT_BOOL, S_OK, -1},
  };
  for (const auto& c : cases) {
    VARIANT src = c.make(), dst;
    VariantInit(&dst);
    HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << src.dblVal << " -> " << c.to;
    // A failed conversion leaves nothing to compare, so the 0 in the overflow rows is never read.
    // A true VT_BOOL is stored as -1, hence 0.25 comes back as -1.
    if (SUCCEEDED(hr)) {
      VARIANT d;
      VariantInit(&d);
      ASSERT_EQ(VariantChangeType(&d, &dst, 0, VT_R8), S_OK);
      EXPECT_EQ(d.dblVal, c.expect);
    }
  }
}

TEST(Variant, ConvertsTextBothWays) {
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_BSTR;
  s.bstrVal = SysAllocString(L" 12.75 ");
  VARIANT d;
  VariantInit(&d);
  ASSERT_EQ(VariantChangeType(&d, &s, 0, VT_R8), S_OK);
  EXPECT_EQ(d.dblVal, 12.75);
  VARIANT t;
  VariantInit(&t);
  ASSERT_EQ(VariantChangeType(&t, &d, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(t.bstrVal, L"12.75");
  d.dblVal = 0.1;
  ASSERT_EQ(VariantChangeType(&t, &d, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(t.bstrVal, L"0.1");
  // Replaces the string in place and frees the old one, so the single VariantClear at the end is
  // enough for s.
  SysReAllocString(&s.bstrVal, L"12 metres");
  EXPECT_EQ(VariantChangeType(&d, &s, 0, VT_R8), DISP_E_TYPEMISMATCH);
  SysReAllocString(&s.bstrVal, L"TRUE");
  ASSERT_EQ(VariantChangeType(&d, &s, 0, VT_BOOL), S_OK);
  EXPECT_EQ(d.boolVal, VARIANT_TRUE);
  // A 64-bit integer keeps every digit through a change of integer type.
  VARIANT big;
  VariantInit(&big);
  big.vt = VT_I8;
  // 2^62 + 1 needs 63 bits and a double holds 53, so a conversion that went through double would
  // lose the final 1.
  big.llVal = (int64_t{1} << 62) + 1;
  ASSERT_EQ(VariantChangeType(&d, &big, 0, VT_UI8), S_OK);
  EXPECT_EQ(d.ullVal, (uint64_t{1} << 62) + 1);
  VariantClear(&s);
  VariantClear(&t);
}

// A counting object to see that variants and arrays hold and drop references.
struct Counted : IUnknown {
  // Starts at 1 for the test itself. Release does not delete at zero, so the object can sit on the
  // stack and its count can be read after the others let go.
  std::atomic<int> refs{1};
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == uuidof<IUnknown>()) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(Variant, CopyAndClearBalanceReferences) {
  Counted obj;
  {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_UNKNOWN;
    a.punkVal = &obj;
    // The pointer was stored by hand, so a needs a reference of its own for VariantClear to drop.
    // The count goes 1, 2 here, 3 after the copy, and back to 1.
    obj.AddRef();
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(obj.refs, 3);
    VariantClear(&a);
    VariantClear(&b);
  }
  EXPECT_EQ(obj.refs, 1);
  {
    // A ComPtr made from a raw pointer adds its own reference, and so does a copy of it.
    quor::ComPtr<IUnknown> p(&obj);
    EXPECT_EQ(obj.refs, 2);
    quor::ComPtr<IUnknown> q = p;
    EXPECT_EQ(obj.refs, 3);
    q = nullptr;
    EXPECT_EQ(obj.refs, 2);
  }
  EXPECT_EQ(obj.refs, 1);
}

TEST(SafeArray, VectorsAndMatricesHoldTheirElements) {
  // Three elements from lower bound 1 give the indexes 1 to 3, so the put at 4 fails.
  SAFEARRAY* v = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(v, nullptr);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(v, 1, &lb);
  SafeArrayGetUBound(v, 1, &ub);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 3);
  LONG i = 2;
  ASSERT_EQ(SafeArrayPutElement(v, &i, L"two"), S_OK);
  i = 4;
  EXPECT_EQ(SafeArrayPutElement(v, &i, L"four"), DISP_E_BADINDEX);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(v, &copy), S_OK);
  // The source goes first, so the text read below has to belong to the copy.
  SafeArrayDestroy(v);
  i = 2;
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  EXPECT_STREQ(got, L"two");
  SysFreeString(got);
  SafeArrayDestroy(copy);

  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};  // 2 rows x 3 columns
  SAFEARRAY* m = SafeArrayCreate(VT_R8, 2, bounds);
  ASSERT_NE(m, nullptr);
  for (LONG r = 0; r < 2; ++r)
    for (LONG c = 0; c < 3; ++c) {
      LONG idx[2] = {r, c};
      // The value encodes its place: row 1, column 2 holds 12.
      double x = r * 10 + c;
      ASSERT_EQ(SafeArrayPutElement(m, idx, &x), S_OK);
    }
  SafeArrayGetUBound(m, 2, &ub);
  EXPECT_EQ(ub, 2);
  // The first dimension varies fastest in memory.
  void* data;
  SafeArrayAccessData(m, &data);
  // Element 1 in memory is row 1, column 0, which holds 10; with columns varying fastest it would
  // be 1.
  EXPECT_EQ(static_cast<double*>(data)[1], 10.0);
  // The data access above holds a lock, so the array cannot be destroyed until it is given back.
  EXPECT_EQ(SafeArrayDestroy(m), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(m);
  EXPECT_EQ(SafeArrayDestroy(m), S_OK);
}

}  // namespace
