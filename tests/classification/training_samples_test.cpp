// The classes of training features and the per-class selection sampler:
// class values in ascending order with the first feature's name and
// colours, values of any sign and size, refused fields; samples of exactly
// the target per class, the same on every run, uniform over the
// candidates, and no more candidates than were counted.
#include "GPZUFunctions/classification/shared/TrainingSamples.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/win/crt_rand.h"
#include "tests/classification/accuracy_fixtures.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace {

namespace acc = gpzu::test::accuracy;
using quor::ComPtr;

// Every feature in the cases shares this closed unit square, so the cases differ only in their
// fields and attribute values.
const char* kSquare = "POLYGON((0 0,1 0,1 1,0 1,0 0))";

// One layer to write and the result expected from reading it. A feature's strings line up with
// fields by position, and names must be as long as values because both are indexed by the same k.
struct ReadCase {
  const char* name;
  std::vector<acc::Field> fields;
  std::vector<acc::Feature> features;
  std::vector<int32_t> values;  // expected; empty with a refusal
  std::vector<std::wstring> names;
  // Red of the lowest class value, not of the first feature written. In the first case class 2
  // comes from the second feature, so 4 is expected rather than 1. It is -1 where the layer lacks
  // any of the three colour fields, even if RED itself holds 200.
  int16_t firstRed;
  const char* says;  // of a refusal
  const char* kind = "shp";  // a GeoPackage names its shape field "geom"
};

TEST(TrainingFeatures, ReadGivesAscendingClassesWithTheirFirstFeaturesNameAndColour) {
  gpzu::test::ScratchFolder dir("gpzu-training-features");
  const std::vector<acc::Field> all = {{"Classvalue", OFTInteger}, {"Classname", OFTString}, {"RED", OFTInteger},
                                       {"GREEN", OFTInteger}, {"BLUE", OFTInteger}};
  // In the first case 5, 2, 5, 9 collapse to 2, 5, 9, and class 5 keeps "five" although a later
  // feature calls it "other". In the third, the feature with an empty Classvalue adds no class, so
  // three features give two values.
  const ReadCase cases[] = {
      {"search order 5 2 5 9", all,
       {{kSquare, {"5", "five", "1", "2", "3"}}, {kSquare, {"2", "two", "4", "5", "6"}},
        {kSquare, {"5", "other", "7", "8", "9"}}, {kSquare, {"9", "nine", "10", "11", "12"}}},
       {2, 5, 9}, {L"two", L"five", L"nine"}, 4, ""},
      {"two colour fields of three", {{"Classvalue", OFTInteger}, {"RED", OFTInteger}, {"GREEN", OFTInteger}},
       {{kSquare, {"3", "200", "100"}}}, {3}, {L""}, -1, ""},
      {"negative and huge values", {{"Classvalue", OFTInteger}},
       {{kSquare, {"2000000000"}}, {kSquare, {"-7"}}, {kSquare, {""}}}, {-7, 2000000000}, {L"", L""}, -1, ""},
      {"no class value field", {{"Class", OFTInteger}}, {{kSquare, {"1"}}}, {}, {}, -1, "Classvalue"},
      {"a fractional class value", {{"Classvalue", OFTReal}}, {{kSquare, {"1.5"}}}, {}, {}, -1, "whole"},
      {"no features", all, {}, {}, {}, -1, ""},
      {"a GeoPackage layer", all, {{kSquare, {"4", "four", "7", "8", "9"}}}, {4}, {L"four"}, 7, "", "gpkg"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The offset of cs within cases numbers the layers t0, t1 and so on, which keeps them apart in
    // the one scratch folder. It needs cs to be a reference, since a copy would not lie inside the
    // array.
    const acc::VectorPlace place = acc::PlaceIn(dir.path().string(), cs.kind, "t" + std::to_string(&cs - cases));
    acc::WriteLayer(place, wkbPolygon, 32616, cs.fields, cs.features);
    ComPtr<IFeatureClass> fc;
    ASSERT_EQ(quor::data::OpenFeatureClass(place.path(), fc.put()), S_OK);
    ZuClassify::TrainingClasses classes;
    std::wstring why;
    const HRESULT hr = ZuClassify::TrainingFeatures::Read(fc.get(), &classes, &why);
    // An empty says marks a case that must succeed. A refusal must return E_FAIL with a message
    // containing the given word, and the classes are not examined after it.
    if (*cs.says) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_NE(why.find(quor::FromUtf8Lossy(cs.says)), std::wstring::npos) << quor::ToUtf8Lossy(why);
      continue;
    }
    ASSERT_EQ(hr, S_OK) << quor::ToUtf8Lossy(why);
    EXPECT_EQ(classes.values, cs.values);
    // Must stop the test on a mismatch, because the loop below indexes the table by the expected
    // length.
    ASSERT_EQ(classes.table.size(), cs.values.size());
    for (size_t k = 0; k < cs.values.size(); ++k) {
      // The map leads from a class value to its row in the ascending table: with values 2, 5, 9,
      // value 5 gives 1.
      EXPECT_EQ(classes.indexByValue.at(cs.values[k]), static_cast<int32_t>(k));
      EXPECT_EQ(classes.table[k].ClassValue, cs.values[k]);
      EXPECT_EQ(classes.table[k].ClassName, cs.names[k]);
    }
    // A layer without features reads successfully with an empty table, so there is no first row to
    // look at.
    if (!classes.table.empty()) {
      EXPECT_EQ(classes.table[0].Red, cs.firstRed);
    }
  }
}

// Offers every candidate of the counts once, class by class interleaved.
std::vector<std::vector<int32_t>> Draw(const std::vector<int32_t>& counts, int32_t cap) {
  ZuClassify::RandomSampler s;
  // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(s.Init(counts, cap, 1));
  // Needs at least one class, since the maximum of an empty list cannot be dereferenced.
  int32_t most = *std::max_element(counts.begin(), counts.end());
  for (int32_t i = 0; i < most; ++i)
    for (size_t c = 0; c < counts.size(); ++c)
      if (i < counts[c]) {
        // The candidate's number is its only sample value, so the result shows which candidates
        // were kept.
        const double v = i;
        // True means the candidate was accepted for consideration, not that it was kept: all 50000
        // calls of a class succeed even where only 1000 remain.
        EXPECT_TRUE(s.Pick(&v, 1, static_cast<int32_t>(c)));
      }
  std::vector<std::vector<int32_t>> picked(counts.size());
  for (int32_t k = 0; k < s.count(); ++k)
    picked[static_cast<size_t>(s.classIndices()[k])].push_back(static_cast<int32_t>(s.samples()[k][0]));
  return picked;
}

TEST(RandomSampler, EachClassKeepsExactlyItsTargetDrawnUniformlyAndTheSameEveryRun) {
  struct Case {
    const char* name;
    std::vector<int32_t> counts;
    int32_t cap;
    // Kept samples per class: the smaller of count and cap, or the whole count when the cap is 0
    // or negative.
    std::vector<size_t> want;
  } cases[] = {
      {"classes of 300 and 50000, at most 1000", {300, 50000}, 1000, {300, 1000}},
      {"no cap", {7, 30}, 0, {7, 30}},
      {"a cap of -1", {7, 30}, -1, {7, 30}},
      {"a cap of 1", {5, 5}, 1, {1, 1}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const auto picked = Draw(cs.counts, cs.cap);
    for (size_t c = 0; c < cs.want.size(); ++c) {
      EXPECT_EQ(picked[c].size(), cs.want[c]);
      // Candidate numbers are unique within a class, so a set smaller than the list would reveal a
      // repeat.
      std::set<int32_t> distinct(picked[c].begin(), picked[c].end());
      EXPECT_EQ(distinct.size(), picked[c].size()) << "no candidate twice";
    }
    EXPECT_EQ(Draw(cs.counts, cs.cap), picked) << "the generator is seeded with 1 by Init";
  }
  // Uniform: the mean of 1000 of 50000 candidates lies near the middle
  // (its standard error is about 456).
  const auto big = Draw({50000}, 1000)[0];
  const double mean = std::accumulate(big.begin(), big.end(), 0.0) / big.size();
  // The tolerance is a little over four standard errors, wide enough for chance but not for a
  // sample favouring early or late candidates.
  EXPECT_NEAR(mean, 25000, 2000);
}

TEST(RandomSampler, RefusesWhatWasNotCountedAndDrawsNothingForAFullTake) {
  ZuClassify::RandomSampler s;
  EXPECT_FALSE(s.Init({}, 10, 1));
  EXPECT_FALSE(s.Init({3, 0}, 10, 1)) << "a class without candidates";
  // Samples of two values, at most two per class: class 0 keeps both of its candidates, class 1
  // two of four.
  ASSERT_TRUE(s.Init({2, 4}, 2, 2));
  const double v[2] = {1, 2};
  EXPECT_FALSE(s.Pick(v, 1, 0)) << "another length";
  EXPECT_FALSE(s.Pick(v, 2, 2)) << "a class out of range";
  EXPECT_FALSE(s.Pick(v, 2, -1));
  // Class 0: its target equals its count, so the generator is not drawn.
  EXPECT_TRUE(s.Pick(v, 2, 0));
  EXPECT_TRUE(s.Pick(v, 2, 0));
  quor::crt_srand(1);
  // The first number after seeding with 1, taken before Init seeds the same generator again. Had
  // either Pick below drawn a number, the later call would return the second one instead.
  const int first = quor::crt_rand();
  ASSERT_TRUE(s.Init({2}, 0, 2));
  EXPECT_TRUE(s.Pick(v, 2, 0));
  EXPECT_TRUE(s.Pick(v, 2, 0));
  EXPECT_EQ(quor::crt_rand(), first) << "a full take leaves the generator untouched";
  EXPECT_TRUE(s.Pick(v, 2, 0)) << "the first extra candidate of a full class is passed over";
  EXPECT_FALSE(s.Pick(v, 2, 0)) << "the second is refused";
  // Neither extra candidate was stored, including the one for which Pick returned true.
  EXPECT_EQ(s.count(), 2);
}

}  // namespace
