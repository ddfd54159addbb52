// The perimeter pass on generated DEMs: decisions against the brute-force
// line of sight, batch sizes, the row before a batch, an observer point on
// a whole row, the tag layouts and cancel.
#include "terrain_fixture.h"

#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace sighttest;
using P16 = ZuGP::TaggedDatumPoint<uint16_t>;
using TT = Terrain<uint16_t, P16>;

ThreadPool& Pool() {
  static ThreadPool pool(3);
  return pool;
}

Dem Wall() {
  Dem d;
  d.height = [](int32_t c, int32_t) { return c >= 20 && c <= 22 ? 60.0 : 0.0; };
  return d;
}

SightLinePassSettings Settings() {
  SightLinePassSettings s;
  s.laneCount = 3;
  s.pool = &Pool();
  s.cellWidth = s.cellHeight = 0.001;
  return s;
}

// An observer whose circle encloses the whole DEM: its perimeter is the
// DEM's border.
PassObserver Surrounding(const TT& t, int32_t c, int32_t r, double above) {
  PassObserver o = t.ObserverAt(c, r, above);
  o.outerRadius = 20000.0 / t.earth.a;
  return o;
}

using ZuGP::PerimeterSlotReached;
using ZuGP::PerimeterSlotSees;

// Two visibility blocks hold the same lines (the same distances, margins
// to rounding) and so the same decisions.
void ExpectSameLines(const ZuGP::TagBlock& a, const ZuGP::TagBlock& b, const std::string& where) {
  for (uint32_t k = 0; k < ZuGP::kVisibilitySlots; ++k) {
    const ZuGP::SlotSides x = ZuGP::VisibilitySides(a, k), y = ZuGP::VisibilitySides(b, k);
    for (int s = 0; s < 2; ++s) {
      ASSERT_EQ(x.key[s], y.key[s]) << where << " slot " << k << " side " << s;
      ASSERT_NEAR(x.value[s], y.value[s], 1e-2 * std::fabs(y.value[s]) + 1e-7) << where << " slot " << k;
    }
    ASSERT_EQ(PerimeterSlotSees(a, k), PerimeterSlotSees(b, k)) << where << " slot " << k;
  }
}

// Tag blocks by DEM cell, read back from the row store.
std::map<std::pair<int, int>, ZuGP::TagBlock> Tags(TT& t) {
  std::map<std::pair<int, int>, ZuGP::TagBlock> out;
  for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
    for (const P16& p : it.GetRow()->data->points) out[{p.datum.demColumn, p.datum.demRow}] = p.tags;
  return out;
}

template <PerimeterFlavour F>
std::map<std::pair<int, int>, ZuGP::TagBlock> RunPass(const Dem& dem, PassObserverGroup& g, int32_t batch,
                                                      SightLinePassSettings s = Settings(), PassResult* r = nullptr) {
  TT t(dem);
  PerimeterTaskGroup group(Pool());
  for (PassObserver& o : g.observers) {
    // Records belong to the index they were placed in.
    const ZuGP::ObserverPointRecord& rec = o.records[0];
    o.records = ZuGP::BuildObserverRecords(
        *t.index, {WKSPointZ{rec.geographic.X / t.earth.angularFactor, rec.geographic.Y / t.earth.angularFactor,
                             rec.elevation}},
        nullptr);
  }
  g.Prepare();
  const PassResult res = ConstructPerimeterSightLinesCPU<uint16_t, F>(s, group, batch, g, *t.index);
  if (r) *r = res;
  return Tags(t);
}

TEST(PerimeterPass, VotesAgreeWithTheLineOfSightBehindAndInFrontOfAWall) {
  TT t(Wall());
  PassObserverGroup g;
  g.observers.push_back(Surrounding(t, 8, 20, 2.0));
  g.Prepare();
  PerimeterTaskGroup group(Pool());
  const PassResult r = ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(), group, 4, g,
                                                                                              *t.index);
  EXPECT_FALSE(r.cancelled);
  const auto tags = Tags(t);
  CellTable<uint16_t, P16> table(t);
  size_t voted = 0, agree = 0, clear = 0;
  for (const P16& p : t.points) {
    const ZuGP::TagBlock& b = tags.at({p.datum.demColumn, p.datum.demRow});
    for (uint32_t k = 1; k < ZuGP::kVisibilitySlots; ++k) EXPECT_FALSE(PerimeterSlotReached(b, k));
    if (!PerimeterSlotReached(b, 0)) continue;
    ++voted;
    const Sight s = ReferenceSight(t, table, p, g.observers[0]);
    if (std::fabs(s.margin) < 1.0) continue;
    ++clear;
    agree += PerimeterSlotSees(b, 0) == s.visible;
  }
  // Lines to the border pass over almost every point.
  EXPECT_GT(voted, t.points.size() * 9 / 10);
  EXPECT_GT(agree, clear * 97 / 100) << agree << " of " << clear;
  // Behind the wall hidden, in front of it visible.
  EXPECT_TRUE(PerimeterSlotReached(tags.at({30, 20}), 0));
  EXPECT_FALSE(PerimeterSlotSees(tags.at({30, 20}), 0));
  EXPECT_TRUE(PerimeterSlotSees(tags.at({12, 20}), 0));
}

TEST(PerimeterPass, BatchSizesGiveTheSameVotesRowBeforeIncluded) {
  PassObserverGroup g;
  {
    TT t(Wall());
    g.observers.push_back(Surrounding(t, 8, 20, 2.0));
    g.observers.push_back(Surrounding(t, 30, 5, 2.0));
  }
  PassObserverGroup g1 = g, g16 = g;
  const auto one = RunPass<PerimeterFlavour::Visibility>(Wall(), g1, 1);
  const auto sixteen = RunPass<PerimeterFlavour::Visibility>(Wall(), g16, 16);
  ASSERT_EQ(one.size(), sixteen.size());
  size_t reached = 0;
  for (const auto& [cell, b] : sixteen) {
    ExpectSameLines(one.at(cell), b, std::to_string(cell.first) + "," + std::to_string(cell.second));
    reached += PerimeterSlotReached(b, 0) + PerimeterSlotReached(b, 1);
  }
  EXPECT_GT(reached, 0u);
  for (int b : {2, 3, 5}) {
    SCOPED_TRACE(b);
    PassObserverGroup gb = g;
    for (const auto& [cell, tb] : RunPass<PerimeterFlavour::Visibility>(Wall(), gb, b))
      ExpectSameLines(tb, sixteen.at(cell), std::to_string(cell.first) + "," + std::to_string(cell.second));
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

TEST(PerimeterPass, ARowStoreInSnapshotsGetsTheSameVotes) {
  Dem big = Wall();
  big.w = big.h = 130;  // more points than 1 MB of memory rows hold
  PassObserverGroup g;
  {
    TT t(big);
    g.observers.push_back(Surrounding(t, 8, 40, 2.0));
    g.observers.push_back(Surrounding(t, 70, 20, 2.0));
  }
  PassObserverGroup inMemory = g;
  const auto want = RunPass<PerimeterFlavour::Visibility>(big, inMemory, 5);
  ScopedEnv limit("GPZU_MEMORY_LIMIT_MB", "1");  // room for some 13000 tagged points
  {
    TT probe(big);
    ASSERT_TRUE(probe.index->RowCollection()->HasSnapshots());
    ASSERT_GE(probe.index->RowCollection()->SnapshotIndex().size(), 3u);  // rows spread over snapshots
  }
  for (int32_t batch : {1, 5, 16}) {
    SCOPED_TRACE(batch);
    PassObserverGroup gs = g;
    const auto got = RunPass<PerimeterFlavour::Visibility>(big, gs, batch);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [cell, b] : want)
      ExpectSameLines(got.at(cell), b, std::to_string(cell.first) + "," + std::to_string(cell.second));
  }
}

// An observer whose circle lies well inside the DEM: its lines end before
// the DEM's edge, and so do the walks, which also pass the rows before the
// observer's unread. Every cell in reach is still judged (against the line
// of sight), none beyond it, in memory and in snapshots, and the progress
// is reported to its end.
TEST(PerimeterPass, LinesEndingInsideTheDemEndTheWalksEarly) {
  Dem big = Wall();
  big.w = big.h = 130;  // more points than 1 MB of memory rows hold
  const double radiusCells = 15.0;
  for (const char* limit : {"", "1"}) {
    std::optional<ScopedEnv> env;
    if (*limit) env.emplace("GPZU_MEMORY_LIMIT_MB", limit);
    for (int32_t batch : {1, 5, 16}) {
      SCOPED_TRACE(std::string("memory limit ") + limit + ", batch " + std::to_string(batch));
      TT t(big);
      // One snapshot and the closing entry, or the rows spread over many.
      const size_t entries = t.index->RowCollection()->SnapshotIndex().size();
      if (*limit)
        ASSERT_GE(entries, 3u);
      else
        ASSERT_EQ(entries, 2u);
      PassObserverGroup g;
      g.observers.push_back(t.ObserverAt(30, 45, 2.0));
      g.observers[0].outerRadius = radiusCells * big.cellDeg * ZuGP::kPi / 180.0;  // units of a
      g.Prepare();
      PerimeterTaskGroup group(Pool());
      SightLinePassSettings s = Settings();
      s.progressTicks = 10;
      const PassResult r =
          ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(s, group, batch, g, *t.index);
      EXPECT_FALSE(r.cancelled);
      EXPECT_GE(r.stepsReported, s.progressTicks);
      const auto tags = Tags(t);
      CellTable<uint16_t, P16> table(t);
      size_t inReach = 0, agree = 0, clear = 0;
      for (const P16& p : t.points) {
        const double dc = p.datum.demColumn - 30.0, dr = p.datum.demRow - 45.0;
        // Cells of 0.001 degrees at 10 degrees north: a column is cos(10) of a row.
        const double d = std::hypot(dc * std::cos(10.0 * ZuGP::kPi / 180.0), dr);
        const ZuGP::TagBlock& b = tags.at({p.datum.demColumn, p.datum.demRow});
        if (d > radiusCells + 1.5) {
          EXPECT_FALSE(PerimeterSlotReached(b, 0)) << p.datum.demColumn << "," << p.datum.demRow;
          continue;
        }
        if (d > radiusCells - 1.5) continue;
        ++inReach;
        EXPECT_TRUE(PerimeterSlotReached(b, 0)) << p.datum.demColumn << "," << p.datum.demRow;
        const Sight ref = ReferenceSight(t, table, p, g.observers[0]);
        if (std::fabs(ref.margin) < 1.0) continue;
        ++clear;
        agree += PerimeterSlotSees(b, 0) == ref.visible;
      }
      EXPECT_GT(inReach, 500u);
      EXPECT_GT(agree, clear * 97 / 100) << agree << " of " << clear;
    }
  }
}

// The walk the perimeter pass makes of its window (rows before a given one
// passed unread, the next batch read while one is traced) meets the same
// batches, rows and ends as a plain walk, both ways and at any batch size,
// and writes each batch back into its own rows, in memory or in
// snapshots.
TEST(PerimeterPass, APrefetchingWindowWalksAndWritesBackAsAPlainOne) {
  using W = RowWindow<uint16_t, P16>;
  auto number = [](const W::RowPtr& r) { return r && r->data ? static_cast<int32_t>(r->data->row) : -1; };
  Dem big = Wall();
  big.w = big.h = 60;
  for (const char* limit : {"", "1"}) {
    std::optional<ScopedEnv> env;
    if (*limit) env.emplace("GPZU_MEMORY_LIMIT_MB", limit);
    for (bool reverse : {false, true})
      for (int32_t n : {1, 3, 16})
        for (int32_t from : {0, 17, 40}) {
          SCOPED_TRACE(std::string("limit ") + limit + (reverse ? " reverse" : " forward") + " batch " +
                       std::to_string(n) + " from " + std::to_string(from));
          TT t(big);
          const int32_t R = t.index->RowCount();
          // Rows before `loadFrom` in walk order come unread, but for the
          // walk's first, read when the walk starts.
          const int32_t loadFrom = reverse ? R - 1 - from : from;
          auto unread = [&](int32_t row) {
            return row != (reverse ? R - 1 : 0) && (reverse ? row > loadFrom : row < loadFrom);
          };
          W plain = reverse ? W::InitReverse(n, t.index.get()) : W::InitForward(n, t.index.get());
          W fast = reverse ? W::InitReverse(n, t.index.get()) : W::InitForward(n, t.index.get());
          fast.LoadOnlyFrom(loadFrom);
          std::set<int32_t> tagged;
          for (int guard = 0; guard < 200; ++guard) {
            plain.Commit(), plain.Advance();
            fast.Commit(), fast.Advance();
            ASSERT_EQ(fast.lastRow(), plain.lastRow());
            ASSERT_EQ(fast.count(), plain.count());
            for (int32_t i = -1; i <= plain.count(); ++i) {
              const int32_t want = number(plain.Batch(i));
              EXPECT_EQ(number(fast.Batch(i)), want >= 0 && unread(want) ? -1 : want) << "batch row " << i;
            }
            fast.Prefetch();
            // As the pass does from the first batch it traces (its row
            // before read too): tag the rows with their numbers and write
            // them back.
            const int32_t before = number(plain.Batch(-1)), first = number(plain.Batch(0));
            if (first >= 0 && !unread(first) && (before < 0 || !unread(before))) {
              for (int32_t i = -1; i < fast.count(); ++i)
                if (fast.Batch(i) && fast.Batch(i)->data) {
                  for (P16& p : fast.Batch(i)->data->points) p.tags.t[0] = static_cast<float>(fast.Batch(i)->data->row + 1);
                  tagged.insert(fast.Batch(i)->data->row);
                }
              fast.WriteBack();
            }
            const bool end = plain.AtEnd() && !plain.RowAfterIsIndexRow();
            ASSERT_EQ(fast.AtEnd() && !fast.RowAfterIsIndexRow(), end);
            if (end) break;
          }
          // Each row written holds its own number, the others nothing.
          ASSERT_FALSE(tagged.empty());
          for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
            for (const P16& p : it.GetRow()->data->points)
              ASSERT_EQ(p.tags.t[0], tagged.count(it.RowNumber()) ? static_cast<float>(it.RowNumber() + 1) : 0.0f)
                  << "row " << it.RowNumber();
        }
  }
}

// One line from the observer point east along its row over the wall,
// traced through the batch that holds the row; its updates collected.
struct OneLine {
  TT t{Wall()};
  PassObserverGroup g;
  std::vector<PerimeterTagUpdate<P16>> votes;
  // The updates point into the window's rows, which must outlive them.
  std::unique_ptr<RowWindow<uint16_t, P16>> window;
  OneLine() { g.observers.push_back(Surrounding(t, 8, 20, 2.0)); }
  void Trace() {
    g.Prepare();
    const ObserverPointView& v = g.observers[0].views[0];
    const GridGeometry geo = GridGeometryOf(*t.index);
    window = std::make_unique<RowWindow<uint16_t, P16>>(RowWindow<uint16_t, P16>::InitForward(16, t.index.get()));
    window->Advance();
    window->Commit();
    window->Advance();  // rows 16 to 31
    const auto view = window->View();
    const float column = v.column + 30.0f, row = v.row + 0.2f;
    PerimeterSightLine<uint16_t> line;
    SightLineStepper(line, column, row, v, 30.0 * geo.stepAngle, geo.cellsPerRadian);
    ASSERT_EQ(line.stepCount, 30 * kPerimeterStepsPerCell);
    IDWAccumulator<P16> acc;
    PrepareSampler(acc, geo.stepAngle);
    votes.clear();
    TracePerimeterSightLine<false>(line, [&](const PerimeterTagUpdate<P16>& u) { votes.push_back(u); }, view, acc, geo,
                                   view.Bound<false>());
    EXPECT_EQ(line.stepIndex, line.stepCount);
  }
};

TEST(PerimeterTrace, VoteTable) {
  OneLine l;
  l.Trace();
  ASSERT_FALSE(l.votes.empty());
  float lastHidden = 0.0f;
  for (const auto& u : l.votes) {
    EXPECT_EQ(u.slot, 0u);
    // The line runs a fifth of a cell off the row: its points lie within
    // the search of a cell and a half, on both sides.
    EXPECT_GE(u.distance, 0.0f);
    EXPECT_LT(u.distance, 1.5f);
    const int c = u.point->datum.demColumn;
    if (c <= 19) {
      EXPECT_GE(u.margin, 0.0f) << c;  // in front of the wall
    }
    if (c >= 25) {
      EXPECT_LT(u.margin, 0.0f) << c;  // behind it, with the wall's angle
      EXPECT_GT(u.nadir, 1.5707963f);
      EXPECT_GE(u.nadir, lastHidden);
      lastHidden = u.nadir;
    }
  }
  size_t sides[2] = {0, 0};
  for (const auto& u : l.votes) ++sides[u.side];
  EXPECT_GT(sides[0], 0u);
  EXPECT_GT(sides[1], 0u);
  // An inner radius of 10 cells: no vote nearer than that.
  const size_t all = l.votes.size();
  l.g.observers[0].innerRadius = 10.0 * l.t.index->Frame().cellAngle;
  l.Trace();
  EXPECT_LT(l.votes.size(), all);
  for (const auto& u : l.votes) EXPECT_GE(u.point->datum.demColumn, 8 + 9);
  // Vertical angles: terrain above the observer's level (the wall's top)
  // votes no more; the ground beyond it still does. A step at the wall's
  // foot, still below that level, votes on the points around it, the
  // wall's edges among them, but none reaches the middle of its top.
  l.g.observers[0].innerRadius = std::numeric_limits<double>::quiet_NaN();
  l.g.observers[0].verticalUpper = 0.0;
  l.Trace();
  size_t beyond = 0;
  for (const auto& u : l.votes) {
    EXPECT_NE(u.point->datum.demColumn, 21);
    beyond += u.point->datum.demColumn > 22;
  }
  EXPECT_GT(beyond, 0u);
}

TEST(PerimeterPass, AnObserverPointOnAWholeRowGetsItsReverseLines) {
  TT t(Wall());
  PassObserverGroup g;
  g.observers.push_back(Surrounding(t, 8, 20, 2.0));
  g.observers[0].records[0].row = 20.0f;  // exactly on the envelope's last row number
  g.Prepare();
  ASSERT_EQ(g.GetEnvelope().YMax, 20.0);
  PerimeterTaskGroup group(Pool());
  ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(), group, 4, g, *t.index);
  const auto tags = Tags(t);
  // Row 10 lies above the point: only reverse lines reach it.
  EXPECT_TRUE(PerimeterSlotReached(tags.at({8, 10}), 0));
  EXPECT_TRUE(PerimeterSlotReached(tags.at({8, 30}), 0));
}

TEST(PerimeterPass, AglFlavourKeepsTheNadirAngleInFrontOfTheSameLines) {
  PassObserverGroup g;
  {
    TT t(Wall());
    g.observers.push_back(Surrounding(t, 8, 20, 2.0));
  }
  PassObserverGroup gv = g;
  const auto agl = RunPass<PerimeterFlavour::Agl>(Wall(), g, 4);
  const auto vis = RunPass<PerimeterFlavour::Visibility>(Wall(), gv, 4);
  size_t hidden = 0;
  for (const auto& [cell, b] : agl) {
    const ZuGP::TagBlock& v = vis.at(cell);
    // The same nearest lines on either side.
    const ZuGP::SlotSides a = ZuGP::AglSides(b, 0), s = ZuGP::VisibilitySides(v, 0);
    EXPECT_EQ(a.key[0], s.key[0]) << cell.first << "," << cell.second;
    EXPECT_EQ(a.key[1], s.key[1]) << cell.first << "," << cell.second;
    double m = 0;
    if (!ZuGP::PerimeterSlotNadir(b, 0, &m)) continue;
    // An angle between straight down and straight up; behind the wall,
    // above level.
    EXPECT_GE(m, 0.0);
    EXPECT_LT(m, 3.1416);
    if (!PerimeterSlotSees(v, 0) && cell.first >= 25) {
      ++hidden;
      EXPECT_GT(m, 1.5707963) << cell.first << "," << cell.second;
    }
  }
  EXPECT_GT(hidden, 0u);
}

TEST(PerimeterPass, TooManyPointsForTheTagBlockAndCancel) {
  TT t(Wall());
  PassObserverGroup g;
  for (int k = 0; k < 9; ++k) g.observers.push_back(Surrounding(t, 3 + k, 5, 2.0));
  g.Prepare();
  PerimeterTaskGroup group(Pool());
  EXPECT_THROW((ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Agl>(Settings(), group, 4, g, *t.index)),
               std::invalid_argument);

  // A line that cannot get a slot fails the pass rather than lose its votes.
  PassObserverGroup small;
  small.observers.push_back(Surrounding(t, 8, 20, 2.0));
  small.Prepare();
  SightLinePassSettings tight = Settings();
  tight.poolBudgetBytes = 1;
  EXPECT_THROW((ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(tight, group, 4, small,
                                                                                        *t.index)),
               SightLineAlloc);

  PassObserverGroup one;
  one.observers.push_back(Surrounding(t, 8, 20, 2.0));
  one.observers[0].outerRadius = std::numeric_limits<double>::quiet_NaN();
  one.Prepare();
  EXPECT_THROW((ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(Settings(), group, 4, one,
                                                                                        *t.index)),
               PerimeterConstructionError);
}

}  // namespace
