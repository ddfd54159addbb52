// The values kept as their text (expression, neighbourhood, time
// configuration): each answers its own interfaces and no others, one
// identity whichever interface it is reached through, and the text's
// empty state, copy and comparison rules.
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/gp/expression_values.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/solar/solar_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::raster {
namespace {

struct Interface {
  const char* name;
  IID iid;
};

template <class I>
Interface Named(const char* name) {
  return {name, uuidof<I>()};
}

struct Case {
  const char* name;
  CLSID type;
  const wchar_t* text;   // a valid text
  const wchar_t* other;  // another valid text
  // Asked of this case's value and refused by the other cases' values, so an interface that two
  // cases share does not belong here. IGPValue and IClone are tested for every case apart from
  // this list.
  std::vector<Interface> offered;
  bool assigns;  // whether IClone::Assign takes another value's text
};

std::vector<Case> Cases() {
  return {
      {"expression",
       host::CLSID_GPMapAlgebraExpressionType,
       L"a + 1",
       L"con(a > 2, a, 0)",
       {Named<IGPExpressionValue>("IGPExpressionValue"), Named<IGPExpressionRewrite>("IGPExpressionRewrite")},
       false},
      {"neighborhood",
       host::CLSID_GPSANeighborhoodType,
       L"Rectangle 3 3 CELL",
       L"Circle 2 CELL",
       {Named<IGPNeighborhoodValue>("IGPNeighborhoodValue"), Named<IGPNeighborhoodShape>("IGPNeighborhoodShape")},
       true},
      {"time configuration",
       CLSID_TimeConfigurationDataType,
       L"WholeYear 2025",
       L"MultipleDays 2015 172 356",
       {Named<ITimeConfigurationKind>("ITimeConfigurationKind"), Named<ITimeConfiguration>("ITimeConfiguration"),
        Named<ISolarPeriod>("ISolarPeriod")},
       true},
  };
}

// Goes through the data type: the CLSID gives the type object, which makes the value from the
// text. A failure is recorded and may leave the result null, so callers check it; gtest's ASSERT
// macros cannot be used in a function that returns a value.
ComPtr<IGPValue> ValueOf(REFCLSID clsid, const wchar_t* text) {
  // Registered on each call, so no test relies on another having run first.
  host::RegisterExpressionValueClasses();
  RegisterCatalogueOpClasses();
  ComPtr<IGPDataType> type;
  EXPECT_EQ(host::CreateByClass(clsid, &type), S_OK);
  ComPtr<IGPValue> v;
  if (type) {
    EXPECT_EQ(type->CreateValue(BString(text).get(), v.put()), S_OK);
  }
  return v;
}

// The result holds the pointer for iid, merely typed as IUnknown. It need not be the object's
// identity, so only what Identity returns may be compared for that.
ComPtr<IUnknown> Query(IUnknown* from, REFIID iid, HRESULT* hr) {
  ComPtr<IUnknown> out;
  *hr = from->QueryInterface(iid, out.put_void());
  return out;
}

// COM promises one IUnknown pointer per object, whichever interface is asked, while pointers to
// its other interfaces may differ. Equal results here thus mean the same object.
ComPtr<IUnknown> Identity(IUnknown* from) {
  HRESULT hr = E_FAIL;
  auto unk = Query(from, uuidof<IUnknown>(), &hr);
  EXPECT_EQ(hr, S_OK);
  return unk;
}

TEST(TextValues, AnswerTheirInterfacesWithOneIdentity) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto v = ValueOf(c.type, c.text);
    ASSERT_TRUE(v);
    const auto self = Identity(v.get());
    std::vector<Interface> all = {Named<IGPValue>("IGPValue"), Named<IClone>("IClone")};
    all.insert(all.end(), c.offered.begin(), c.offered.end());
    for (const Interface& i : all) {
      SCOPED_TRACE(i.name);
      HRESULT hr = E_FAIL;
      auto p = Query(v.get(), i.iid, &hr);
      ASSERT_EQ(hr, S_OK);
      ASSERT_TRUE(p);
      EXPECT_EQ(Identity(p.get()).get(), self.get());
      // Every interface leads back to the value and its text.
      auto value = host::As<IGPValue>(p.get());
      ASSERT_TRUE(value);
      EXPECT_EQ(host::ValueText(value.get()).str(), c.text);
    }
    // None of the others' interfaces, nor a plain value's.
    for (const Case& other : Cases()) {
      if (&other == &c || other.type == c.type) continue;
      for (const Interface& i : other.offered) {
        HRESULT hr = S_OK;
        EXPECT_FALSE(Query(v.get(), i.iid, &hr)) << i.name;
        EXPECT_EQ(hr, E_NOINTERFACE) << i.name;
      }
    }
    HRESULT hr = S_OK;
    EXPECT_FALSE(Query(v.get(), uuidof<IGPValueAccess>(), &hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
  }
}

// A clone of the first value goes through identity, equality, assignment and emptying in turn. The
// order matters: Assign may change the clone's text and Empty clears it, so the comparisons with
// the source come before both.
TEST(TextValues, EmptyCopyAndCompareByTheText) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto v = ValueOf(c.type, c.text);
    auto w = ValueOf(c.type, c.other);
    ASSERT_TRUE(v && w);
    ComPtr<IGPDataType> type;
    ASSERT_EQ(v->get_DataType(type.put()), S_OK);
    CLSID clsid{};
    ASSERT_EQ(type->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.type);

    auto clone = v.As<IClone>();
    ComPtr<IClone> copy;
    ASSERT_EQ(clone->Clone(copy.put()), S_OK);
    EXPECT_NE(Identity(copy.get()).get(), Identity(v.get()).get());
    EXPECT_EQ(host::ValueText(copy.As<IGPValue>().get()).str(), c.text);
    // Starts at the opposite of the expected answer, so a method that returns S_OK but writes
    // nothing is caught.
    VARIANT_BOOL same = VARIANT_TRUE;
    EXPECT_EQ(clone->IsIdentical(copy.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
    EXPECT_EQ(clone->IsIdentical(clone.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    VARIANT_BOOL equal = VARIANT_FALSE;
    EXPECT_EQ(clone->IsEqual(copy.get(), &equal), S_OK);
    // Equal by the text where the value copies by its text; else only to itself.
    EXPECT_EQ(equal, c.assigns ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(clone->IsEqual(w.As<IClone>().get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);

    // Another interface of the clone, not another copy: what Assign does through copy shows in the
    // text read through target.
    auto target = copy.As<IGPValue>();
    if (c.assigns) {
      EXPECT_EQ(copy->Assign(w.As<IClone>().get()), S_OK);
      EXPECT_EQ(host::ValueText(target.get()).str(), c.other);
    } else {
      // A refused Assign must leave the text as it was: the expression's clone still reads a + 1.
      EXPECT_EQ(copy->Assign(w.As<IClone>().get()), E_NOTIMPL);
      EXPECT_EQ(host::ValueText(target.get()).str(), c.text);
    }

    // Both branches leave the clone with a text, either c.other or c.text, so it must not count as
    // empty yet.
    VARIANT_BOOL empty = VARIANT_TRUE;
    EXPECT_EQ(target->IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
    EXPECT_EQ(target->Empty(), S_OK);
    EXPECT_EQ(target->IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
    EXPECT_EQ(host::ValueText(target.get()).str(), L"");
    // The original keeps its text.
    EXPECT_EQ(host::ValueText(v.get()).str(), c.text);
    EXPECT_EQ(target->IsEmpty(nullptr), E_POINTER);
    EXPECT_EQ(target->get_DataType(nullptr), E_POINTER);
  }
}

// Emptying a neighbourhood drops its shape with its text.
TEST(TextValues, AnEmptiedNeighborhoodHasNoShape) {
  auto v = ValueOf(host::CLSID_GPSANeighborhoodType, L"Circle 2 CELL");
  ASSERT_TRUE(v);
  auto n = v.As<IGPNeighborhoodValue>();
  int32_t kind = 0;
  ASSERT_EQ(n->get_Kind(&kind), S_OK);
  // Checked first, so that the 0 below shows the effect of Empty and not a kind that was never
  // set.
  EXPECT_NE(kind, 0);
  ASSERT_EQ(v->Empty(), S_OK);
  // The interface fetched before Empty is still in use, so it must follow the value's present
  // state. Asking an emptied value for its kind is no error.
  ASSERT_EQ(n->get_Kind(&kind), S_OK);
  EXPECT_EQ(kind, 0);
  ComPtr<IUnknown> shape;
  // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to tell this answer from full
  // success.
  EXPECT_EQ(n->get_Neighborhood(shape.put()), S_FALSE);
}

}  // namespace
}  // namespace quor::raster
