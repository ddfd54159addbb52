// Decisions of the validation updates, the remap builder and the output
// descriptions, as tables.
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/com/ptr.h"
#include "platform/host/data/spatial_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace GPZUFunc;

// The rows come down to two rules. While the remap is unedited, a changed raster, a changed field
// or an empty remap is enough to rebuild it. Once it is edited, only a field that changed without
// its raster rebuilds it, so an edited remap that is empty still waits.
TEST(RemapUpdate, RebuildDecisionMatrix) {
  struct Row {
    bool raster, field, remap, empty, rebuild;
    const char* why;
  } rows[] = {
      {true, false, false, true, true, "first raster, remap empty and untouched"},
      {false, true, true, false, true, "only the field changed after the remap was edited"},
      {true, true, true, false, false, "raster and field changed after the remap was edited"},
      {false, false, true, true, false, "remap altered then emptied: not in this validation"},
      {false, false, false, true, true, "next validation: empty and not altered"},
      {false, false, false, false, false, "nothing changed"},
      {true, false, true, false, false, "raster changed but the remap was edited"},
      {true, false, false, false, true, "raster changed, remap untouched"},
      {false, true, false, false, true, "field changed alone"},
  };
  // The four inputs are plain booleans, so the compiler accepts them in any order. The members of
  // Row must keep the order of the call's arguments.
  for (const auto& r : rows) EXPECT_EQ(RemapRebuildWanted(r.raster, r.field, r.remap, r.empty), r.rebuild) << r.why;
}

TEST(RemapUpdate, ClassCountAndRanges) {
  // The step lies between 17 and 18 cells: 17 still gives four classes and 18 gives nine.
  struct {
    int64_t n;
    int32_t classes;
  } counts[] = {{1, 4}, {17, 4}, {18, 9}, {600, 9}};
  for (auto c : counts) EXPECT_EQ(RemapClassCount(c.n), c.classes) << c.n;

  // Five breaks bound four classes, and class values count from 1. The third range, at index 2,
  // runs from 20 to 30 and has the value 3.
  auto ranges = RemapRangesFromBreaks({0, 10, 20, 30, 40}, 4);
  ASSERT_EQ(ranges.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ranges[i].from, 10.0 * i);
    EXPECT_EQ(ranges[i].to, 10.0 * (i + 1));
    EXPECT_EQ(ranges[i].value, i + 1);
  }
  // The method said 9 classes but gave only three breaks: only those are read.
  auto few = RemapRangesFromBreaks({1, 2, 3}, 9);
  // An assertion, because back() on an empty vector would be undefined. The breaks 1, 2 and 3 give
  // the ranges 1 to 2 and 2 to 3.
  ASSERT_EQ(few.size(), 2u);
  EXPECT_EQ(few.back().to, 3.0);
  EXPECT_TRUE(RemapRangesFromBreaks({}, 5).empty());
}

TEST(OutputDescription, ParameterListDigits) {
  // List digits count from 1 and indexes from 0, so 0.9 gives index 8 and 0.23 gives 1 and 2. The
  // row 0.36 gives index 3 alone, so the decimals are not simply read one after another.
  struct {
    double list;
    std::vector<int32_t> indexes;
  } rows[] = {
      {0.23, {1, 2}}, {0.34, {2, 3}}, {0.36, {3}}, {0.01, {}}, {0.0, {}}, {-0.5, {}}, {0.9, {8}},
  };
  for (const auto& r : rows) EXPECT_EQ(ListedParameterIndexes(r.list), r.indexes) << r.list;
}

TEST(AllocationSourceField, FieldChoice) {
  using K = SourceFieldOutcome::Kind;
  // Any admitted field of another type beats a type-6 field, even one that comes earlier: ZONE at
  // index 2 wins over OBJECTID at 0. The index is -1 for each outcome other than Take.
  struct Row {
    std::vector<FieldChoice> fields;
    bool raster;
    K kind;
    int32_t index;
    const char* why;
  } rows[] = {
      {{{L"OBJECTID", 6, true}, {L"NAME", 4, false}, {L"ZONE", 1, true}}, false, K::Take, 2, "ZONE is taken"},
      {{{L"OBJECTID", 6, true}, {L"NAME", 4, false}}, false, K::Take, 0, "only a type-6 field is admitted"},
      {{{L"A", 6, true}, {L"B", 6, true}}, false, K::Take, 1, "the last type-6 field"},
      {{{L"OBJECTID", 6, true}}, true, K::RenameOnly, -1, "raster source keeps the value and takes the name"},
      {{{L"NAME", 4, false}}, false, K::Clear, -1, "nothing admitted"},
      {{}, false, K::Clear, -1, "no fields"},
  };
  for (const auto& r : rows) {
    auto out = ChooseSourceField(r.fields, r.raster);
    EXPECT_EQ(out.kind, r.kind) << r.why;
    EXPECT_EQ(out.index, r.index) << r.why;
  }
  EXPECT_EQ(SyntheticFieldType(true), 1);
  EXPECT_EQ(SyntheticFieldType(false), 2);
}

TEST(Neighborhood, DefaultsAndChecks) {
  // The default is a thirtieth of the shorter side: 1500 / 30 = 50. The longer side would give 100
  // here.
  EXPECT_EQ(DensityDefaultSize(3000.0, 1500.0), 50.0);
  EXPECT_EQ(DensityDefaultSize(6000.0, 3000.0), 100.0);
  // Only -6 to -1 carry a message, and -4 and -3 share one. Zero, positive codes and -7 give 0,
  // which means nothing to report.
  struct {
    int32_t code, message;
  } rows[] = {{-6, 10333}, {-5, 10308}, {-4, 10176}, {-3, 10176}, {-2, 10146}, {-1, 10143},
              {0, 0},      {3, 0},      {-7, 0}};
  for (auto r : rows) EXPECT_EQ(NeighborhoodCheckMessage(r.code), r.message) << r.code;
}

TEST(ZFactor, WithAndWithoutVerticalUnits) {
  quor::ComPtr<ISpatialReference> geographic, projected;
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(4326, geographic.put()), S_OK);
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(32633, projected.put()), S_OK);
  // No vertical unit: unknown, and a geographic surface warns.
  double m = MetersPerZUnit(geographic.get());
  // A negative number is the mark for an unknown unit. It is passed on as it is below, where the
  // projected system still gets the factor 1.
  EXPECT_LT(m, 0.0);
  EXPECT_EQ(ZFactorWarning(m, true), 1);
  EXPECT_EQ(ZFactorWarning(m, false), 0);
  EXPECT_EQ(ZFactorWarning(0.3048, true), 0);
  // Metres over metres; degrees per metre at the equator and at 60 degrees.
  EXPECT_EQ(ZFactorOf(projected.get(), 0.0, m), 1.0);
  // A degree of longitude on the equator is about 111319.49 metres. At 60 degrees the cosine is
  // 0.5, so a degree is half as long and the factor doubles.
  double equator = ZFactorOf(geographic.get(), 0.0, 1.0);
  EXPECT_NEAR(equator, 1.0 / 111319.49, 1e-11);
  EXPECT_NEAR(ZFactorOf(geographic.get(), 60.0, 1.0), 2.0 * equator, 1e-11);
  // Z in feet on a projected metre grid.
  EXPECT_EQ(ZFactorOf(projected.get(), 0.0, 0.3048), 0.3048);
}

TEST(Renderer, CategoryByToolName) {
  // Lower-case names such as corridor and hillshade find their category too. A name without a
  // category gives 0, and so does an empty one.
  struct {
    const wchar_t* name;
    int32_t category;
  } rows[] = {{L"KernelDensity", 1}, {L"corridor", 2},     {L"TopoToRasterByFile", 3}, {L"Slice", 4},
              {L"hillshade", 5},     {L"MLClassify", 5},   {L"PointsSolarRadiation", 6}, {L"WeightedSum", 7},
              {L"RescaleByFunction", 8}, {L"ObserverPoints", 0}, {L"", 0},            {L"Slope2", 0}};
  for (auto r : rows) EXPECT_EQ(RendererCategoryOfName(r.name), r.category) << std::wstring(r.name).size();
}

}  // namespace
