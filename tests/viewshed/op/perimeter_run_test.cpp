// The perimeter method through the operator on generated DEMs, against the
// all-sight-lines method: FREQUENCY counts, OBSERVERS bits and
// above-ground-level heights; batches, groups and cancel at every stage.
#include "operator_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace optest;

// Cells on which the two methods disagree about being seen, over the
// cells either method reached.
struct Agreement {
  size_t reached = 0, differ = 0;
  double Share() const { return reached ? static_cast<double>(differ) / reached : 0.0; }
};

Agreement Compare(const RunOutput& a, const RunOutput& b) {
  Agreement g;
  for (size_t i = 0; i < a.counts.size(); ++i) {
    const bool seenA = a.counts[i] > 0, seenB = b.counts[i] > 0;
    if (a.counts[i] < 0 && b.counts[i] < 0) continue;
    ++g.reached;
    g.differ += seenA != seenB;
  }
  return g;
}

// Expects the count on every cell of the 60 x 60 DEM that lies well inside
// every point's circle; returns how many there are.
size_t ExpectCountInsideEveryCircle(const RunOutput& p, const std::vector<ObserverSpec>& points, int64_t count) {
  size_t inside = 0;
  for (int32_t r = 0; r < 60; ++r)
    for (int32_t c = 0; c < 60; ++c) {
      bool near = true;
      for (const ObserverSpec& o : points) near = near && std::hypot(c - o.column, r - o.row) < 18.0;
      if (!near) continue;
      ++inside;
      EXPECT_EQ(p.Count(c, r), count) << c << "," << r;
    }
  return inside;
}

TEST(PerimeterRun, AgreesWithAllSightLinesOnGeneratedTerrain) {
  const struct {
    const char* name;
    DemSpec dem;
    std::vector<ObserverSpec> observers;
    // Largest share of the reached cells on which the methods may differ:
    // about 1.5 times what they differ by (the perimeter method takes its
    // votes from the samples of lines that pass near a cell, so cells on
    // the edge of what is seen, at a crest or at the foot of a slope, may
    // go either way).
    double bound;
  } cases[] = {
      {"flat", Flat(), {{20, 30, 2.0}}, 0.005},
      {"wall", Wall(), {{20, 30, 2.0}}, 0.015},
      {"ridge", Ridge(), {{22, 28, 2.0}}, 0.05},
      {"cone", Cone(), {{14, 30, 2.0}}, 0.03},
      {"cone, three", Cone(), {{14, 30, 2.0}, {34, 10, 2.0}, {50, 44, 5.0}}, 0.025},
      {"dome", Dome(), {{14, 30, 2.0}}, 0.045},
      {"dome, top", Dome(), {{34, 30, 30.0}}, 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSpec perimeter, all;
    all.allSightLines = true;
    const RunOutput p = RunOperator(c.dem, c.observers, perimeter);
    const RunOutput a = RunOperator(c.dem, c.observers, all);
    ASSERT_FALSE(p.cancelled);
    ASSERT_EQ(p.groups, 1u);
    const Agreement g = Compare(p, a);
    std::printf("[ share ] %-12s %zu of %zu cells differ (%.2f %%)\n", c.name, g.differ, g.reached, 100 * g.Share());
    EXPECT_GT(g.reached, 1000u);
    EXPECT_LE(g.Share(), c.bound);
    // Counts never pass the number of observer points.
    for (int64_t v : p.counts) EXPECT_LE(v, static_cast<int64_t>(c.observers.size()));
  }
}


TEST(PerimeterRun, ObserverBitsAgreeWithAllSightLines) {
  // A on the west of the wall, B on the east; their circles overlap, so
  // one group. Tally codes by object id: A bit 0, B bit 1.
  const std::vector<ObserverSpec> ab = {{20, 30, 2.0}, {45, 30, 2.0}};
  RunSpec perimeter, all;
  perimeter.frequency = all.frequency = false;
  all.allSightLines = true;
  const RunOutput p = RunOperator(Wall(), ab, perimeter);
  const RunOutput a = RunOperator(Wall(), ab, all);
  ASSERT_EQ(p.groups, 1u);
  EXPECT_EQ(p.Count(12, 30), 1);  // A only: B is out of range
  EXPECT_EQ(p.Count(27, 30), 1);  // A; B is behind the wall
  // The wall's top is flat: each observer sees its near edge, and the
  // middle of the top is hidden from both by the edge nearer to each.
  EXPECT_EQ(p.Count(33, 30), 1);
  EXPECT_LE(p.Count(34, 30), 0);
  EXPECT_EQ(p.Count(35, 30), 2);
  EXPECT_EQ(p.Count(40, 30), 2);  // B; A is behind the wall
  EXPECT_EQ(p.Count(52, 30), 2);
  size_t reached = 0, differ = 0;
  for (size_t i = 0; i < p.counts.size(); ++i) {
    EXPECT_LE(p.counts[i], 3);
    if (p.counts[i] <= 0 && a.counts[i] <= 0) continue;
    ++reached;
    differ += p.counts[i] != a.counts[i];
  }
  std::printf("[ share ] bits         %zu of %zu cells differ\n", differ, reached);
  EXPECT_GT(reached, 1500u);
  EXPECT_LE(differ, reached / 50);
}

TEST(PerimeterRun, AboveGroundLevelAgainstAllSightLines) {
  for (const auto& [name, dem] : {std::pair{"wall", Wall()}, std::pair{"dome", Dome()}}) {
    SCOPED_TRACE(name);
    RunSpec perimeter, all;
    perimeter.agl = all.agl = true;
    all.allSightLines = true;
    const RunOutput p = RunOperator(dem, {{std::string(name) == "wall" ? 25 : 14, 30, 2.0}}, perimeter);
    const RunOutput a = RunOperator(dem, {{std::string(name) == "wall" ? 25 : 14, 30, 2.0}}, all);
    ASSERT_FALSE(p.cancelled);
    size_t both = 0, hidden = 0, close = 0, seenNotZero = 0, seen = 0;
    for (size_t i = 0; i < p.agl.size(); ++i) {
      // What the counts call seen lies at height 0.
      if (p.counts[i] > 0) {
        ++seen;
        seenNotZero += p.agl[i] != 0.0f;
      }
      EXPECT_FALSE(p.agl[i] < 0.0f) << i;
      if (p.agl[i] != p.agl[i] || a.agl[i] != a.agl[i]) continue;
      ++both;
      if (p.agl[i] > 0.0f && a.agl[i] > 0.0f) {
        ++hidden;
        close += std::fabs(p.agl[i] - a.agl[i]) <= std::max(1.0f, 0.15f * a.agl[i]);
      }
    }
    std::printf("[ agl   ] %-5s %zu cells in both, %zu hidden in both, %zu of them within 15 %% or 1 m\n", name, both,
                hidden, close);
    EXPECT_GT(seen, 500u);
    EXPECT_LE(seenNotZero, seen / 200);
    EXPECT_GT(hidden, 100u);
    EXPECT_GE(close, hidden * 9 / 10);
  }
}

TEST(PerimeterRun, ThirteenPointsRunInTwoBatchesAndWidenTheProgress) {
  std::vector<ObserverSpec> points;
  for (int32_t k = 0; k < 13; ++k) points.push_back({18 + 2 * (k % 7), 24 + 6 * (k / 7), 2.0});
  RunSpec perimeter, all;
  perimeter.agl = true;
  all.allSightLines = true;
  ComPtr<StageTracker> tracker(new StageTracker());
  perimeter.cancel = tracker.get();
  const RunOutput p = RunOperator(Flat(), points, perimeter);
  const RunOutput a = RunOperator(Flat(), points, all);
  ASSERT_EQ(p.groups, 1u);
  // On flat ground every cell well inside all thirteen circles counts
  // thirteen: the batch of 12 and the batch of 1 both reach the counts.
  // (Near a circle's edge the count depends on the group's grid frame.)
  EXPECT_GT(ExpectCountInsideEveryCircle(p, points, 13), 300u);
  EXPECT_EQ(Compare(p, a).differ, 0u);
  // The same points less one: one batch, one sight-line step less.
  std::vector<ObserverSpec> twelve(points.begin(), points.end() - 1);
  ComPtr<StageTracker> tracker12(new StageTracker());
  RunSpec r12 = perimeter;
  r12.cancel = tracker12.get();
  RunOperator(Flat(), twelve, r12);
  EXPECT_EQ(tracker->maxRange - tracker12->maxRange, 1);  // 60 rows: one step a walk
  // Above ground level: 8 and 5 points; every cell seen is at 0.
  for (size_t i = 0; i < p.counts.size(); ++i)
    if (p.counts[i] > 0) {
      EXPECT_EQ(p.agl[i], 0.0f) << i;
    }
}

// Batches after the first start from zero tags whether or not an
// above-ground-level pass follows (the last pass over the index leaves its
// tags): every batch count agrees with all sight lines, and the heights of
// several height batches stay 0 where the cells are seen.
TEST(PerimeterRun, EveryBatchStartsFromZeroTags) {
  struct Case {
    int32_t points;
    bool agl;
  } cases[] = {{13, false}, {25, false}, {9, true}, {17, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.points << (k.agl ? " points, heights" : " points"));
    std::vector<ObserverSpec> points;
    for (int32_t i = 0; i < k.points; ++i) points.push_back({16 + 3 * (i % 9), 20 + 5 * (i / 9), 2.0});
    RunSpec perimeter, all;
    perimeter.agl = k.agl;
    all.allSightLines = true;
    const RunOutput p = RunOperator(Flat(), points, perimeter);
    const RunOutput a = RunOperator(Flat(), points, all);
    ASSERT_EQ(p.groups, 1u);
    EXPECT_EQ(Compare(p, a).differ, 0u);
    // Flat ground: a cell well inside every circle is seen by every point,
    // once each (a batch that met stale tags would count slots again).
    EXPECT_GT(ExpectCountInsideEveryCircle(p, points, k.points), 50u);
    for (size_t i = 0; i < p.counts.size(); ++i)
      if (k.agl && p.counts[i] > 0) {
        EXPECT_EQ(p.agl[i], 0.0f) << i;
      }
  }
}

// Continue calls of a run, by the message shown while each was asked:
// the device query, the run's start, then per group its index load
// (string 3482) and its constructions (no message).
TEST(PerimeterRun, CancelAtEveryStageStopsWithoutOutput) {
  // Indexes of more than one row window, so the constructions ask too.
  DemSpec dem = Wall();
  dem.w = dem.h = 160;
  const std::vector<ObserverSpec> far = {{40, 40, 2.0}, {120, 120, 2.0}};
  for (bool allSightLines : {false, true}) {
    SCOPED_TRACE(allSightLines ? "all sight lines" : "perimeter");
    RunSpec spec;
    spec.allSightLines = allSightLines;
    spec.outerRadius = 4000.0;
    // Dry runs: where each stage of the first group asks.
    ComPtr<StageTracker> plain(new StageTracker()), withAgl(new StageTracker());
    spec.cancel = plain.get();
    ASSERT_EQ(RunOperator(dem, far, spec).groups, 2u);
    spec.agl = true;
    spec.cancel = withAgl.get();
    const RunOutput full = RunOperator(dem, far, spec);
    ASSERT_FALSE(full.cancelled);
    const std::wstring load1 = L"Creating geodesic grid index for observer group 1";
    const std::wstring load2 = L"Creating geodesic grid index for observer group 2";
    auto first = [](const std::vector<std::wstring>& log, const std::wstring& m, size_t from = 0) {
      for (size_t i = from; i < log.size(); ++i)
        if (log[i] == m) return i;
      return log.size();
    };
    const size_t loadAt = first(plain->log, load1);
    const size_t countAt = first(plain->log, L"", loadAt);
    const size_t countCalls = first(plain->log, load2) - countAt;
    ASSERT_LT(loadAt, plain->log.size());
    ASSERT_GT(countCalls, 0u);
    const size_t aglAt = countAt + countCalls;
    ASSERT_EQ(withAgl->log.at(aglAt), L"");  // the first group's above-ground-level stage
    const size_t secondLoad = first(withAgl->log, load2);
    ASSERT_LT(aglAt, secondLoad);

    // Cells the first group's observer sees, and the second's (the groups
    // come newest observer first: the first is the south-east one).
    size_t seen1 = 0, seen2 = 0;
    for (int32_t r = 0; r < dem.h; ++r)
      for (int32_t c = 0; c < dem.w; ++c)
        if (full.Count(c, r) > 0) ++(r >= 80 ? seen1 : seen2);
    ASSERT_GT(seen1, 100u);
    ASSERT_GT(seen2, 100u);

    const struct {
      const char* stage;
      size_t call;
      bool firstGroupKept;
    } stages[] = {
        {"first load", loadAt, false},
        {"first counts", countAt, false},
        {"first above-ground-level", aglAt, false},
        {"second load", secondLoad, true},
        {"second counts", first(withAgl->log, L"", secondLoad), true},
    };
    for (const auto& st : stages) {
      SCOPED_TRACE(st.stage);
      ComPtr<StageTracker> stop(new StageTracker(st.call + 1));
      spec.cancel = stop.get();
      const RunOutput out = RunOperator(dem, far, spec);
      EXPECT_TRUE(out.cancelled);
      EXPECT_EQ(stop->log.size(), st.call + 1);  // nothing asked after the stop
      // Nothing of a stopped group reaches the outputs; a group merged
      // before the stop stays.
      size_t kept1 = 0, kept2 = 0;
      for (int32_t r = 0; r < dem.h; ++r)
        for (int32_t c = 0; c < dem.w; ++c) {
          const bool any = out.Count(c, r) != -1 || out.Agl(c, r) == out.Agl(c, r);
          if (any) ++(r >= 80 ? kept1 : kept2);
        }
      EXPECT_EQ(kept2, 0u);
      if (st.firstGroupKept)
        EXPECT_GE(kept1, seen1);
      else
        EXPECT_EQ(kept1, 0u);
    }
  }
}

}  // namespace
