// The symbology stand-in and the builders' fixed classes.
#include "platform/toolwright/renderer.h"

#include "platform/basalt/string.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <gtest/gtest.h>

namespace {

using quor::ComPtr;

// Any object stands for a raster here.
ComPtr<IUnknown> SomeRaster() { return quor::host::MakeArray(); }

// DescribeSymbology turns the recorded settings into text, which lets one string comparison check
// the kind, ramp name and counts together.
TEST(GPRARenderer, RecordsTheSymbologyAndFailsWithoutRaster) {
  GPRARenderer r;
  auto raster = SomeRaster();
  ComPtr<IUnknown> out;
  const GUID method = quor::MakeGuid("{62144BE1-E05E-11D1-AAAE-00C04FA334B3}");
  ASSERT_EQ(r.GetClassifiedSymbology(raster.get(), L"Slope", false, 9, method, out.put()), S_OK);
  EXPECT_EQ(DescribeSymbology(out.get()), L"classified \"Slope\", 9 classes");
  auto s = quor::host::As<IRasterSymbology>(out.get());
  double b = 1.0;
  // Nine classes have ten breaks, 0 to 9, but only nine colours, 0 to 8. Index 9 is therefore good
  // for a break and refused for a colour.
  EXPECT_EQ(s->get_Break(9, &b), S_OK);
  EXPECT_EQ(s->get_Break(10, &b), E_INVALIDARG);
  EXPECT_EQ(s->put_Colour(8, 0x0000FF), S_OK);
  EXPECT_EQ(s->put_Colour(9, 0x0000FF), E_INVALIDARG);
  // Only the accepted colour is counted; the refused one leaves no mark.
  EXPECT_EQ(DescribeSymbology(out.get()), L"classified \"Slope\", 9 classes, 1 fixed colours");

  // Clearing the pointer keeps the previous symbology from standing in for the next result.
  out = nullptr;
  ASSERT_EQ(r.GetUniqueSymbology(raster.get(), L"Basic Random", false, L"VALUE", out.put()), S_OK);
  EXPECT_EQ(DescribeSymbology(out.get()), L"unique values \"Basic Random\", field VALUE");
  out = nullptr;
  ASSERT_EQ(r.GetStretchSymbology(raster.get(), L"Red to Green", 5, false, out.put()), S_OK);
  EXPECT_EQ(DescribeSymbology(out.get()), L"stretched \"Red to Green\", stretch type 5");

  // It starts empty here so that the check after the failed call proves nothing was handed out.
  out = nullptr;
  EXPECT_EQ(r.GetClassifiedSymbology(nullptr, L"Slope", false, 9, method, out.put()), E_POINTER);
  EXPECT_FALSE(out);
  EXPECT_EQ(r.GetUniqueSymbology(nullptr, L"Basic Random", false, nullptr, out.put()), E_POINTER);
  // The raster is valid, so the zero class count alone causes the refusal.
  EXPECT_EQ(r.GetClassifiedSymbology(raster.get(), L"Slope", false, 0, method, out.put()), E_INVALIDARG);
  EXPECT_EQ(DescribeSymbology(nullptr), L"");
}

}  // namespace
