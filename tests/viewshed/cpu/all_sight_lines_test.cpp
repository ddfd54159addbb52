// The all-sight-lines pass on generated DEMs against the brute-force line
// of sight, with one and several observers, pool overflow, cancel and the
// vertical-error trials.
#include "terrain_fixture.h"

#include "platform/host/data/object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace sighttest;
using T16 = Terrain<uint16_t>;

SightLinePassSettings Settings() { return TestSettings(7); }

Zu::SparseRaster<uint8_t, uint16_t> CountRaster(const Dem& d) {
  WKSEnvelope e;
  e.XMin = d.lon0, e.XMax = d.lon0 + d.w * d.cellDeg, e.YMin = d.latTop - d.h * d.cellDeg, e.YMax = d.latTop;
  return Zu::SparseRaster<uint8_t, uint16_t>(e, {d.w, d.h});
}

std::vector<uint8_t> RunFrequency(T16& t, const PassObserverGroup& g, const SightLinePassSettings& s, int32_t batch,
                                  PassResult* result = nullptr) {
  auto raster = CountRaster(t.dem);
  const PassResult r = ConstructSightLinesCPU<uint16_t, uint8_t, Analysis::Frequency>(s, batch, g, *t.index, raster);
  if (result) *result = r;
  return Cells(raster, t.dem);
}

// Compares the pass's counts with the exact line of sight. Where the
// terrain comes within 10 cm of the line, the pass, which samples it a
// third of a cell apart in float positions, may decide either way: a
// difference there is counted, and must stay rare, but is not a failure.
template <class IdxT>
void ExpectMatchesReference(Terrain<IdxT>& t, const PassObserverGroup& g, const std::vector<uint8_t>& counts,
                            size_t* hiddenOut = nullptr) {
  CellTable<IdxT> table(t);
  size_t borderline = 0, hidden = 0, mismatches = 0;
  for (const auto& p : t.points) {
    int want = 0;
    bool close = false;
    for (const PassObserver& o : g.observers) {
      const Sight sgt = ReferenceSight(t, table, p, o);
      want += sgt.visible;
      close |= std::fabs(sgt.margin) < 0.1;
    }
    hidden += static_cast<size_t>(static_cast<int>(g.observers.size()) - want);
    const int got = counts[static_cast<size_t>(p.datum.demRow * t.dem.w + p.datum.demColumn)];
    if (close) {
      borderline += got != want;
      continue;
    }
    if (got != want && ++mismatches <= 10)
      ADD_FAILURE() << "cell " << p.datum.demColumn << "," << p.datum.demRow << ": pass " << got << ", reference "
                    << want << " margin " << ReferenceSight(t, table, p, g.observers[0]).margin;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(borderline, t.points.size() / 200) << "borderline cells decided against the reference";
  if (hiddenOut) *hiddenOut = hidden;
}

Dem Flat() { return Dem{}; }
Dem Wall() {
  Dem d;
  d.height = [](int32_t c, int32_t) { return c >= 20 && c <= 22 ? 60.0 : 0.0; };
  return d;
}
Dem Ridge() {
  Dem d;
  d.height = [](int32_t, int32_t r) { return 50.0 * std::max(0.0, 1.0 - std::fabs(r - 25.0) / 6.0); };
  return d;
}
Dem Cone() {
  Dem d;
  d.height = [](int32_t c, int32_t r) { return 80.0 * std::max(0.0, 1.0 - std::hypot(c - 25.0, r - 22.0) / 10.0); };
  return d;
}

TEST(AllSightLinesPass, ThirtyTwoBitCellIndexesGiveTheSameVisibility) {
  Terrain<int32_t> t(Ridge(), 0.13);
  PassObserverGroup g;
  g.observers.push_back(t.ObserverAt(20, 5, 3.0));
  g.observers.push_back(t.ObserverAt(12, 33, 3.0));
  g.Prepare();
  WKSEnvelope e = CountRaster(t.dem).GetExtent();
  Zu::SparseRaster<uint32_t, int32_t> raster(e, {t.dem.w, t.dem.h});
  ConstructSightLinesCPU<int32_t, uint32_t, Analysis::Frequency>(Settings(), 5, g, *t.index, raster);
  const auto wide = Cells(raster, t.dem);
  ExpectMatchesReference(t, g, std::vector<uint8_t>(wide.begin(), wide.end()));
}

struct Case {
  const char* name;
  Dem (*dem)();
  double refraction;
  std::vector<std::array<int32_t, 2>> observers;
  double above;
  bool expectHidden;
};

TEST(AllSightLinesPass, VisibilityOfEveryCellEqualsTheBruteForceLineOfSight) {
  const Case cases[] = {
      // 2 m over a plane 4.4 km wide: the earth's curvature alone hides the far corner.
      {"flat, one observer", Flat, 0.0, {{3, 3}}, 0.5, true},
      {"flat with refraction", Flat, 0.13, {{3, 3}}, 0.5, true},
      {"wall, one observer", Wall, 0.0, {{8, 20}}, 2.0, true},
      {"wall, observers on both sides", Wall, 0.13, {{8, 20}, {33, 5}, {30, 36}}, 2.0, true},
      {"ridge, one observer", Ridge, 0.0, {{20, 5}}, 3.0, true},
      {"cone, several observers", Cone, 0.13, {{10, 10}, {35, 30}, {25, 22}, {2, 38}}, 1.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T16 t(c.dem(), c.refraction);
    PassObserverGroup g;
    for (const auto& at : c.observers) g.observers.push_back(t.ObserverAt(at[0], at[1], c.above));
    g.Prepare();
    for (int32_t batch : {1, 4, 16}) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      PassResult r;
      const auto counts = RunFrequency(t, g, Settings(), batch, &r);
      EXPECT_FALSE(r.cancelled);
      size_t hidden = 0;
      ExpectMatchesReference(t, g, counts, &hidden);
      if (c.expectHidden) {
        EXPECT_GT(hidden, 0u);
      }
    }
  }
}

}  // namespace

namespace {

// Continue answers false once `steps` answers have gone by.
class StopAfter final : public quor::data::ComObject<ITrackCancel, IStepProgressor> {
 public:
  explicit StopAfter(int steps) : left_(steps) {}
  HRESULT Cancel() override { return left_ = 0, S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    ++calls;
    *goOn = --left_ >= 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Progressor(IStepProgressor** p) override {
    return QueryInterface(uuidof<IStepProgressor>(), reinterpret_cast<void**>(p));
  }
  HRESULT put_Message(BSTR) override { return S_OK; }
  HRESULT put_MinRange(int32_t) override { return S_OK; }
  HRESULT put_MaxRange(int32_t) override { return S_OK; }
  HRESULT put_StepValue(int32_t) override { return S_OK; }
  HRESULT put_Position(int32_t) override { return S_OK; }
  HRESULT get_Position(int32_t*) override { return S_OK; }
  HRESULT Step() override { return ++steps, S_OK; }
  HRESULT Show() override { return S_OK; }
  HRESULT Hide() override { return S_OK; }
  int calls = 0;
  int steps = 0;

 private:
  int left_;
};

PassObserverGroup ConeObservers(const T16& t) {
  PassObserverGroup g;
  for (auto [c, r] : {std::pair{10, 10}, {35, 30}, {2, 38}}) g.observers.push_back(t.ObserverAt(c, r, 1.5));
  g.Prepare();
  return g;
}

TEST(AllSightLinesPass, PoolOverflowGivesTheSameOutputAsAmpleMemory) {
  T16 t(Cone(), 0.13);
  const PassObserverGroup g = ConeObservers(t);
  SightLinePassSettings ample = Settings();
  PassResult r;
  const auto want = RunFrequency(t, g, ample, 4, &r);
  EXPECT_EQ(r.catchUps, 0);

  SightLinePassSettings tight = Settings();
  tight.chunkCapacity = 64;
  // 40 columns x 4 rows x 3 observers is at most 480 new lines a batch:
  // room for a batch and a few of the older lines, not for all of them.
  const uint64_t chunk = ChunkBytes(Zu::ValueSet<SightLine<uint16_t>>(64));
  for (uint64_t chunks : {uint64_t{20}, uint64_t{22}}) {
    SCOPED_TRACE(chunks);
    tight.poolBudgetBytes = chunks * chunk;
    const auto got = RunFrequency(t, g, tight, 4, &r);
    EXPECT_GT(r.catchUps, 0);
    EXPECT_EQ(got, want);
  }
  // One row a batch: the restart goes back to the committed row.
  EXPECT_EQ(RunFrequency(t, g, ample, 1), want);
  int caughtUp = 0;
  tight.taskCount = 2;
  for (uint64_t chunks = 2; chunks <= 24; ++chunks) {
    SCOPED_TRACE(chunks);
    tight.poolBudgetBytes = chunks * chunk;
    try {
      EXPECT_EQ(RunFrequency(t, g, tight, 1, &r), want);
      caughtUp += r.catchUps > 0;
    } catch (const SightLineAlloc&) {
      // A batch too large for this budget even in empty pools.
    }
  }
  EXPECT_GT(caughtUp, 0);
}

TEST(AllSightLinesPass, ARowStoreInSnapshotsGivesTheSameOutputAfterOverflows) {
  Dem big = Cone();
  big.w = big.h = 120;
  std::vector<uint8_t> want;
  PassObserverGroup g;
  {
    T16 t(big, 0.13);
    g = ConeObservers(t);
    want = RunFrequency(t, g, Settings(), 8);
  }
  setenv("GPZU_MEMORY_LIMIT_MB", "1", 1);  // room for some 13000 points
  T16 t(big, 0.13);
  unsetenv("GPZU_MEMORY_LIMIT_MB");
  ASSERT_TRUE(t.index->RowCollection()->HasSnapshots());
  g = ConeObservers(t);
  EXPECT_EQ(RunFrequency(t, g, Settings(), 8), want);
  SightLinePassSettings tight = Settings();
  tight.chunkCapacity = 256;
  tight.taskCount = 2;
  int caughtUp = 0;
  for (uint64_t chunks = 4; chunks <= 40; chunks += 3) {
    tight.poolBudgetBytes = chunks * ChunkBytes(Zu::ValueSet<SightLine<uint16_t>>(256));
    PassResult r;
    try {
      EXPECT_EQ(RunFrequency(t, g, tight, 8, &r), want) << chunks;
      caughtUp += r.catchUps > 0;
    } catch (const SightLineAlloc&) {
    }
  }
  EXPECT_GT(caughtUp, 0);
}

// The pass makes the next batch's tiles from the view its window predicts
// once the rows are staged: that view is the one the next advance gives,
// row for row, both ways, at any batch size, with rows in memory or in
// snapshots; after a restart there is none until the next prefetch.
TEST(AllSightLinesPass, TheViewAheadIsTheOneTheNextAdvanceGives) {
  using P = T16::Point;
  using W = RowWindow<uint16_t, P>;
  Dem d = Cone();
  d.w = d.h = 60;
  for (const char* limit : {"", "1"}) {
    if (*limit) setenv("GPZU_MEMORY_LIMIT_MB", limit, 1);
    T16 t(d, 0.0);
    unsetenv("GPZU_MEMORY_LIMIT_MB");
    if (*limit) {
      ASSERT_TRUE(t.index->RowCollection()->HasSnapshots());
    }
    for (bool reverse : {false, true})
      for (int32_t n : {1, 3, 16}) {
        SCOPED_TRACE(std::string("limit ") + limit + (reverse ? " reverse" : " forward") + " batch " + std::to_string(n));
        W w = reverse ? W::InitReverse(n, t.index.get()) : W::InitForward(n, t.index.get());
        WindowView<P> ahead;
        bool haveAhead = false, restarted = false;
        int32_t batches = 0, checked = 0;
        for (int guard = 0; guard < 200; ++guard) {
          if (w.AtEnd() && !w.RowAfterIsIndexRow()) break;
          w.Commit();
          w.Advance();
          ++batches;
          if (haveAhead) {
            ++checked;
            ASSERT_TRUE(ahead.SameRows(w.View())) << "batch " << batches;
          }
          w.Prefetch();
          haveAhead = w.NextView(&ahead);
          // A batch with a row after it stages the next one.
          EXPECT_EQ(haveAhead, w.RowAfterIsIndexRow()) << "batch " << batches;
          if (!restarted && batches == 4 && haveAhead) {
            // As a pass that ran out of room: back to the batch committed.
            restarted = true;
            w.Restart();
            EXPECT_FALSE(w.NextView(&ahead));
            haveAhead = false;
          }
        }
        EXPECT_GT(checked, 60 / n / 2);
      }
  }
}

TEST(AllSightLinesPass, ABatchThatFitsNoPoolFailsThePass) {
  T16 t(Cone(), 0.0);
  const PassObserverGroup g = ConeObservers(t);
  SightLinePassSettings s = Settings();
  s.chunkCapacity = 64;
  s.poolBudgetBytes = 2 * ChunkBytes(Zu::ValueSet<SightLine<uint16_t>>(64));
  // The walk's first batch does not fit even into empty pools: no catch-up.
  EXPECT_THROW(RunFrequency(t, g, s, 16), SightLineAlloc);
  s.poolBudgetBytes = 1;
  EXPECT_THROW(RunFrequency(t, g, s, 1), SightLineAlloc);
}

TEST(AllSightLinesPass, CancelStopsThePass) {
  T16 t(Cone(), 0.0);
  const PassObserverGroup g = ConeObservers(t);
  const auto full = RunFrequency(t, g, Settings(), 2);
  SightLinePassSettings s = Settings();
  auto stop = quor::ComPtr<StopAfter>(new StopAfter(1));
  s.progress.cancel = stop.get();
  s.progress.progressor = stop.get();
  PassResult r;
  const auto got = RunFrequency(t, g, s, 2, &r);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(stop->calls, 2);  // asked once per reported step, stopped at the second
  EXPECT_EQ(stop->steps, 2);
  EXPECT_NE(got, full);

  // Without a tracker a run reports about P steps (P = 10 here).
  auto count = quor::ComPtr<StopAfter>(new StopAfter(1000));
  s.progress.cancel = count.get();
  s.progress.progressor = count.get();
  EXPECT_EQ(RunFrequency(t, g, s, 2, &r), full);
  EXPECT_FALSE(r.cancelled);
  EXPECT_GE(count->steps, 10);
  EXPECT_LE(count->steps, 12);
}

TEST(AllSightLinesPass, WithoutTasksTheWalkOnlyReportsProgress) {
  T16 t(Cone(), 0.0);
  const PassObserverGroup g = ConeObservers(t);
  SightLinePassSettings s = Settings();
  s.taskCount = 0;
  s.progressTicks = 0;
  auto count = quor::ComPtr<StopAfter>(new StopAfter(1000));
  s.progress.cancel = count.get();
  PassResult r;
  const auto got = RunFrequency(t, g, s, 4, &r);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()));
  EXPECT_EQ(count->calls, 1);  // P = 0: exactly one step
  EXPECT_EQ(r.stepsReported, 1);
}

TEST(AllSightLinesPass, VerticalErrorTrialsAreReproducibleForASeed) {
  T16 t(Cone(), 0.13);
  PassObserverGroup g;
  for (auto [c, r] : {std::pair{10, 10}, {35, 30}}) g.observers.push_back(t.ObserverAt(c, r, 1.5, 5));
  g.Prepare();
  SightLinePassSettings s = Settings();
  s.verticalError = 3.0;
  s.randomSeed = 17;
  for (int32_t type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    s.randomType = type;
    const auto a = RunFrequency(t, g, s, 4);
    const auto b = RunFrequency(t, g, s, 4);
    EXPECT_EQ(a, b);
    // Some cells keep every trial of an observer, some lose a part.
    EXPECT_NE(std::count_if(a.begin(), a.end(), [](uint8_t v) { return v >= 5; }), 0);
    EXPECT_NE(std::count_if(a.begin(), a.end(), [](uint8_t v) { return v % 5 != 0; }), 0);
    EXPECT_EQ(std::count_if(a.begin(), a.end(), [](uint8_t v) { return v > 10; }), 0);
  }
}

TEST(AllSightLinesPass, ObserversAnalysisSetsEachObserversBit) {
  T16 t(Cone(), 0.0);
  PassObserverGroup g;
  g.observers.push_back(t.ObserverAt(10, 10, 2.0, 0));
  g.observers.push_back(t.ObserverAt(35, 30, 2.0, 3));
  g.Prepare();
  auto bits = CountRaster(t.dem);
  ConstructSightLinesCPU<uint16_t, uint8_t, Analysis::Observers>(Settings(), 4, g, *t.index, bits);
  // Each observer alone, as counts, for the reference.
  std::vector<std::vector<uint8_t>> alone;
  for (const PassObserver& o : g.observers) {
    PassObserverGroup one;
    one.observers.push_back(o);
    one.observers.back().value = 1;
    one.Prepare();
    alone.push_back(RunFrequency(t, one, Settings(), 4));
  }
  const auto got = Cells(bits, t.dem);
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_EQ(got[k], (alone[0][k] ? 1 : 0) | (alone[1][k] ? 8 : 0)) << k;
  EXPECT_NE(std::count(got.begin(), got.end(), 1), 0);
  EXPECT_NE(std::count(got.begin(), got.end(), 8), 0);
  EXPECT_NE(std::count(got.begin(), got.end(), 9), 0);
}

TEST(AllSightLinesPass, AboveGroundLevelIsZeroWhereSeenAndLiftsHiddenTargetsIntoView) {
  T16 t(Wall(), 0.0);
  PassObserverGroup g;
  g.observers.push_back(t.ObserverAt(8, 20, 2.0));
  g.Prepare();
  const auto seen = RunFrequency(t, g, Settings(), 4);
  WKSEnvelope e = CountRaster(t.dem).GetExtent();
  Zu::SparseRaster<float, uint16_t> agl(e, {t.dem.w, t.dem.h});
  ConstructSightLinesCPU<uint16_t, float, Analysis::Agl>(Settings(), 4, g, *t.index, agl);
  std::vector<uint8_t> present;
  const auto heights = Cells(agl, t.dem, &present);
  CellTable<uint16_t> table(t);
  size_t lifted = 0;
  for (const auto& p : t.points) {
    const size_t k = static_cast<size_t>(p.datum.demRow * t.dem.w + p.datum.demColumn);
    ASSERT_TRUE(present[k]);
    if (seen[k]) {
      EXPECT_EQ(heights[k], 0.0f) << k;
      continue;
    }
    EXPECT_GT(heights[k], 0.0f) << k;
    // A target raised by that height is seen, and one raised by much less
    // is not. The trace meets the wall's crest up to a third of a cell
    // beyond it, which lowers the height by up to some 1 %.
    if (p.datum.demColumn < 30 || heights[k] > 200.0f) continue;
    PassObserver lifted1 = g.observers[0];
    lifted1.surfaceOffset = heights[k] * 1.02 + 0.5;
    EXPECT_TRUE(ReferenceSight(t, table, p, lifted1).visible) << k << " above ground " << heights[k];
    lifted1.surfaceOffset = heights[k] * 0.95;
    EXPECT_FALSE(ReferenceSight(t, table, p, lifted1).visible) << k << " above ground " << heights[k];
    ++lifted;
  }
  EXPECT_GT(lifted, 0u);

  // With a vertical error: intervals around the same heights.
  SightLinePassSettings s = Settings();
  s.verticalError = 2.0;
  Zu::SparseRaster<Zu::AglInterval, uint16_t> band(e, {t.dem.w, t.dem.h});
  ConstructSightLinesCPU<uint16_t, Zu::AglInterval, Analysis::Agl>(s, 4, g, *t.index, band);
  const auto intervals = Cells(band, t.dem);
  for (size_t k = 0; k < intervals.size(); ++k) {
    if (seen[k]) {
      EXPECT_EQ(intervals[k].meanAgl, 0.0f);
      EXPECT_EQ(intervals[k].maxTrialAgl, 0.0f);
      continue;
    }
    EXPECT_LE(intervals[k].minTrialAgl, intervals[k].meanAgl);
    EXPECT_LE(intervals[k].meanAgl, intervals[k].maxTrialAgl);
  }
}

}  // namespace

// A height that comes out NaN (here from a NaN surface offset in the
// observer point's view, after the targets were raised without it) is no
// height: the cell stays NoData, and another observer's height for it
// stands.
TEST(AllSightLinesPass, AboveGroundLevelLeavesNaNHeightsOut) {
  T16 t(Wall(), 0.0);
  const PassObserver plain = t.ObserverAt(8, 20, 2.0);
  auto group = [&](bool withPlain) {
    PassObserverGroup g;
    g.observers.push_back(plain);
    if (withPlain) g.observers.push_back(plain);
    g.Prepare();
    // The first observer's heights are NaN.
    for (ObserverPointView& v : g.observers[0].views) v.surfaceOffset = std::nan("");
    return g;
  };
  PassObserverGroup alone;
  alone.observers.push_back(plain);
  alone.Prepare();
  const auto seen = RunFrequency(t, alone, Settings(), 4);
  const WKSEnvelope e = CountRaster(t.dem).GetExtent();
  auto heights = [&](const PassObserverGroup& g, std::vector<uint8_t>* present) {
    Zu::SparseRaster<float, uint16_t> agl(e, {t.dem.w, t.dem.h});
    ConstructSightLinesCPU<uint16_t, float, Analysis::Agl>(Settings(), 4, g, *t.index, agl);
    return Cells(agl, t.dem, present);
  };
  std::vector<uint8_t> presentNaN, presentBoth, presentPlain;
  const auto nanOnly = heights(group(false), &presentNaN);
  const auto both = heights(group(true), &presentBoth);
  const auto reference = heights(alone, &presentPlain);
  size_t hidden = 0;
  for (const auto& p : t.points) {
    const size_t k = static_cast<size_t>(p.datum.demRow * t.dem.w + p.datum.demColumn);
    hidden += !seen[k];
    // Seen cells are 0 whatever the offset; hidden ones get no entry.
    EXPECT_EQ(presentNaN[k], seen[k] ? 1 : 0) << k;
    if (presentNaN[k]) {
      EXPECT_EQ(nanOnly[k], 0.0f) << k;
    }
    EXPECT_TRUE(presentBoth[k]) << k;
    EXPECT_EQ(both[k], reference[k]) << k;
  }
  EXPECT_GT(hidden, 100u);

  // With a vertical error: intervals likewise.
  SightLinePassSettings s = Settings();
  s.verticalError = 2.0;
  Zu::SparseRaster<Zu::AglInterval, uint16_t> band(e, {t.dem.w, t.dem.h});
  ConstructSightLinesCPU<uint16_t, Zu::AglInterval, Analysis::Agl>(s, 4, group(false), *t.index, band);
  std::vector<uint8_t> presentBand;
  const auto intervals = Cells(band, t.dem, &presentBand);
  for (const auto& p : t.points) {
    const size_t k = static_cast<size_t>(p.datum.demRow * t.dem.w + p.datum.demColumn);
    EXPECT_EQ(presentBand[k], seen[k] ? 1 : 0) << k;
    if (presentBand[k]) {
      EXPECT_EQ(intervals[k].meanAgl, 0.0f) << k;
    }
  }
}
