/*
 * Tests validity masks over pixel blocks, in-memory streams, JSON lookups and the storage of named
 * function arguments. The mask tests change a block through a view and then read the block itself.
 * The argument tests save one object to a stream and to XML, load each into a fresh object, and
 * compare the text forms, so any value lost or altered on the way shows as a difference.
 */
#include "platform/pixmere/bitmask.h"
#include "platform/pixmere/persist.h"
#include "platform/pixmere/raster_function.h"

#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using quor::ComPtr;
namespace data = quor::data;

TEST(BitMask, WorksOnTheBlocksOwnValidity) {
  ComPtr<IPixelBlock3> b;
  ASSERT_EQ(data::CreatePixelBlock(1, 5, 2, PT_SHORT, b.put()), S_OK);
  // The view works on the block's own mask bits, not on a copy: the result of Intersect is read
  // back through data::PixelMask below.
  BitMask view(b.get());
  ASSERT_FALSE(view.Empty());
  view.SetAll(true);
  BitMask other;
  ASSERT_TRUE(other.Resize(5, 2));
  // Bits run from the most significant down, so 0xA0, binary 10100000, marks cells 0 and 2. Ten
  // cells take two bytes; the second is not written here, and cells 8 and 9 are expected to come
  // out invalid.
  other.Bits()[0] = 0xA0;  // cells 0 and 2
  EXPECT_TRUE(view.Intersect(other));
  for (size_t c = 0; c < 10; ++c) EXPECT_EQ(data::MaskGet(data::PixelMask(b.get(), 0), c), c == 0 || c == 2) << c;
  BitMask wrong;
  ASSERT_TRUE(wrong.Resize(4, 2));
  EXPECT_FALSE(view.Union(wrong)) << "sizes differ";

  // Mask writes NoData into the invalid cells only.
  auto* v = static_cast<int16_t*>(data::PixelData(b.get(), 0));
  for (int i = 0; i < 10; ++i) v[i] = 5;
  EXPECT_EQ(Mask(Variant(static_cast<int32_t>(-99)), b.get()), S_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], i == 0 || i == 2 ? 5 : -99) << i;
  // A NoData value the type cannot hold lands on its nearest value.
  EXPECT_EQ(Mask(Variant(1e9), b.get()), S_OK);
  // 1e9 is above the largest 16-bit value, so the invalid cell 1 gets 32767. Pointer v still
  // serves, as Mask writes in place.
  EXPECT_EQ(v[1], 32767);
  EXPECT_EQ(Mask(Variant(L"none"), b.get()), E_INVALIDARG);
  EXPECT_EQ(Mask(Variant(1.0), nullptr), E_POINTER);
}

TEST(Streams, WholeReadsWritesAndSaveVersions) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put(), 5), S_OK);
  EXPECT_EQ(BsStreamGetDocumentVersion(s.get()), 5);
  const char text[] = "abc";
  EXPECT_EQ(BsStreamWrite(s.get(), text, 3), S_OK);
  char got[4] = {};
  // There is no seek between the write and this read, so writing must not move the position that
  // reads start from. The argument test below relies on the same when it loads right after saving.
  EXPECT_EQ(BsStreamRead(s.get(), got, 2), S_OK);
  EXPECT_EQ(BsStreamRead(s.get(), got, 2), E_FAIL) << "one byte left";
  const int16_t table[3] = {-1, 1, 2};
  // The table is looked up by index: 0 gives the stored -1, and 2 gives 2. An index of 3, equal to
  // the count, or below 0 also answers -1, so the result alone does not tell the two cases apart.
  EXPECT_EQ(BsStreamGetSaveVersion(0, 3, table), -1);
  EXPECT_EQ(BsStreamGetSaveVersion(2, 3, table), 2);
  EXPECT_EQ(BsStreamGetSaveVersion(3, 3, table), -1);
  EXPECT_EQ(BsStreamGetSaveVersion(-1, 3, table), -1);
}

TEST(Json, MembersByKindAndBadText) {
  ComPtr<IJSONObject> j;
  ASSERT_EQ(CreateJSONObject(R"({"a": ["x", 2], "n": 7, "big": 99999999999, "s": "t"})", j.put()), S_OK);
  ComPtr<IJSONArray> a;
  VARIANT_BOOL found = VARIANT_FALSE, ok = VARIANT_FALSE;
  ASSERT_EQ(j->QueryArray(BString(L"a"), a.put(), &found), S_OK);
  ASSERT_TRUE(found);
  BString x;
  a->GetString(0, x.put(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(x.c_str(), L"x");
  BString notText;
  // Element 1 is the number 2; it is reported through ok as not being a string rather than
  // converted to one.
  a->GetString(1, notText.put(), &ok);
  EXPECT_FALSE(ok);
  LONG n = 0;
  j->QueryInteger(BString(L"n"), &n, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(n, 7);
  // 99999999999 is more than 2147483647, so the member counts as not found instead of being cut to
  // 32 bits.
  j->QueryInteger(BString(L"big"), &n, &found);
  EXPECT_FALSE(found) << "beyond 32 bits";
  j->QueryArray(BString(L"missing"), a.put(), &found);
  EXPECT_FALSE(found);
  ComPtr<IJSONObject> bad;
  // Valid JSON, but the top level has to be an object, so an array is refused just like the
  // unclosed text after it.
  EXPECT_EQ(CreateJSONObject("[1, 2]", bad.put()), E_INVALIDARG);
  EXPECT_EQ(CreateJSONObject("{", bad.put()), E_INVALIDARG);
}

// A bare argument object over the base, for its storage and persistence.
class Args final : public BasicFunctionArguments {
 public:
  Args() : BasicFunctionArguments(quorMiradoVersion) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the tests keep these objects on the stack; Release never
  // deletes.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  // The name given here becomes the XML element that the round trip test looks for.
  HRESULT Serialize(IXMLSerializeData* d) override { return SerializeNamed(d, L"Args"); }
};

TEST(BasicFunctionArguments, ValuesRoundTripThroughStreamAndXML) {
  Args a;
  ComPtr<IDoubleArray> d;
  CreateDoubleArray(d.put());
  d->Add(0.25);
  d->Add(-3);
  ComPtr<IStringArray> s;
  CreateStringArray(s.put());
  s->Add(BString(L"VALUE"));
  EXPECT_EQ(a.PutValue(BString(L"N"), Variant(static_cast<int32_t>(4))), S_OK);
  EXPECT_EQ(a.PutValue(BString(L"D"), Variant(static_cast<IUnknown*>(d.get()))), S_OK);
  EXPECT_EQ(a.PutValue(BString(L"S"), Variant(static_cast<IUnknown*>(s.get()))), S_OK);
  // The quote inside the text is there to test escaping in the XML further down.
  EXPECT_EQ(a.PutValue(BString(L"T"), Variant(L"t\"ext")), S_OK);
  EXPECT_EQ(a.PutValue(BString(L"bad"), Variant(true)), E_INVALIDARG);
  EXPECT_EQ(a.PutValue(BString(L""), Variant(1.0)), E_INVALIDARG);

  ComPtr<IStream> st;
  CreateMemoryStream(st.put());
  ASSERT_EQ(a.Save(st.get(), TRUE), S_OK);
  Args b;
  ASSERT_EQ(b.Load(st.get()), S_OK);
  std::string ta, tb;
  a.ToText(&ta);
  b.ToText(&tb);
  EXPECT_EQ(ta, tb);
  int32_t n = 0;
  b.ReadInteger(L"N", 0, &n);
  EXPECT_EQ(n, 4);
  // n still holds 4 from the read before, so 9 shows that the default is written when the name is
  // missing.
  b.ReadInteger(L"missing", 9, &n);
  EXPECT_EQ(n, 9);

  ComPtr<IXMLSerializeData> xml;
  CreateXMLSerializeData(xml.put());
  ASSERT_EQ(a.Serialize(xml.get()), S_OK);
  Args c;
  ASSERT_EQ(c.Deserialize(xml.get()), S_OK);
  std::string tc;
  c.ToText(&tc);
  EXPECT_EQ(ta, tc);
  BString doc;
  xml->get_XML(doc.put());
  EXPECT_NE(std::wstring(doc.c_str()).find(L"<Args><Values>"), std::wstring::npos);
  EXPECT_EQ(std::wstring(doc.c_str()).find(L"t\"ext"), std::wstring::npos) << "quotes are escaped";

  // A truncated stream loads nothing.
  auto bytes = MemoryStreamBytes(st.get());
  ComPtr<IStream> cut;
  CreateMemoryStream(cut.put());
  cut->Write(bytes.data(), static_cast<ULONG>(bytes.size() / 2), nullptr);
  Args e;
  EXPECT_TRUE(FAILED(e.Load(cut.get())));
}

}  // namespace
