// The best-combination search against an enumeration of every combination
// of small candidate sets under the placement rules, measured here on the
// candidates' cells.
#include "GPZUFunctions/regions/Combination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <set>

namespace {

using namespace regions;

// Turns a position into a cell index, y * 40 + x. Building a candidate and reading its cells back
// must use the same width.
constexpr int32_t kColumns = 40;

// First column and first row, then width and height, in cells.
struct Rect {
  int32_t c0, r0, w, h;
};

// A candidate of the cells of a rectangle with a notch, its geometry as
// the evaluation gives it.
std::unique_ptr<RegionCandidate> Make(const Rect& r, int32_t seed, int32_t pass, int32_t sizeClass, double score,
                                      bool notch) {
  std::set<int64_t> cells;
  for (int32_t y = r.r0; y < r.r0 + r.h; ++y)
    for (int32_t x = r.c0; x < r.c0 + r.w; ++x) cells.insert(static_cast<int64_t>(y) * kColumns + x);
  // Removes the lowest index, which is the first cell of the top row. The size check means a
  // notched candidate keeps at least two cells.
  if (notch && cells.size() > 2) cells.erase(cells.begin());
  auto c = std::make_unique<RegionCandidate>(seed, pass, static_cast<uint32_t>(cells.size()), sizeClass);
  c->cells.assign(cells.begin(), cells.end());
  // The column check is essential: without it x = -1 in row 1 would give index 39, the last cell
  // of row 0. Rows past the last need no check, since no such index is in the set.
  auto in = [&](int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < kColumns && cells.count(y * kColumns + x);
  };
  bool first = true;
  for (int64_t i : c->cells) {
    const int32_t x = static_cast<int32_t>(i % kColumns), y = static_cast<int32_t>(i / kColumns);
    if (in(x - 1, y) && in(x + 1, y) && in(x, y - 1) && in(x, y + 1)) continue;
    c->boundaryCells.push_back({x, y});
    // Bounds taken from boundary cells alone are enough, because a region's outermost cell in any
    // direction has an open side there and is never skipped above. The first one sets all four
    // bounds.
    if (first) c->minColumn = c->maxColumn = x, c->minRow = c->maxRow = y, first = false;
    c->minColumn = std::min(c->minColumn, x), c->maxColumn = std::max(c->maxColumn, x);
    c->minRow = std::min(c->minRow, y), c->maxRow = std::max(c->maxRow, y);
  }
  c->centreColumn = (c->minColumn + c->maxColumn) * 0.5;
  c->centreRow = (c->minRow + c->maxRow) * 0.5;
  for (const BoundaryCell& b : c->boundaryCells)
    c->radius = std::max(c->radius, std::hypot(c->centreColumn - b.column, c->centreRow - b.row));
  // From here on the boundary cells are in no useful order. The reference distances below look at
  // every pair, so they are not affected.
  ShuffleByRand(c->boundaryCells);
  c->score = score;
  c->sum = score;
  // The candidate leaves here in run form, so its cells have to be expanded before they are read.
  c->Compress();
  return c;
}

// Whether the n members are one chain, each within reach of another.
template <typename Near>
bool AllLinked(int32_t n, Near near) {
  // Spreads from member 0 until a full pass adds nobody, so links may be indirect: with 0 near 1
  // and 1 near 2, all three are linked even if 0 and 2 are far apart. Needs n of at least 1.
  std::vector<bool> linked(static_cast<size_t>(n), false);
  linked[0] = true;
  for (bool grew = true; grew;) {
    grew = false;
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = 0; b < n; ++b)
        if (linked[a] && !linked[b] && near(a, b)) linked[b] = true, grew = true;
  }
  return std::find(linked.begin(), linked.end(), false) == linked.end();
}

// Compares every boundary cell of one with every one of the other. The result is squared, so
// callers compare it with squared limits; two regions side by side give 1.
double MinBoundaryDistance2(const RegionCandidate& a, const RegionCandidate& b) {
  double best = 1e300;
  for (const BoundaryCell& p : a.boundaryCells)
    for (const BoundaryCell& q : b.boundaryCells) {
      const double dx = p.column - q.column, dy = p.row - q.row;
      best = std::min(best, dx * dx + dy * dy);
    }
  return best;
}

std::set<int64_t> CellsOf(const RegionCandidate& c) {
  // Works on a copy so that the candidate passed to the search stays in run form.
  RegionCandidate copy = c;
  copy.Expand();
  return {copy.cells.begin(), copy.cells.end()};
}

// The rules, on every subset of n positions in list (score) order.
double BruteForceBest(const CandidateList& cands, int32_t n, double dmin, double dmax,
                      const std::vector<BoundaryCell>& existing, std::vector<int32_t>* bestSet) {
  const int32_t m = static_cast<int32_t>(cands.size());
  // If no combination keeps the rules, 0 is returned and bestSet is left untouched.
  double best = 0.0;  // a combination must score above 0
  std::vector<int32_t> pick(static_cast<size_t>(n));
  // Fills pick with rising positions, so each subset is visited once and its members stay in score
  // order. The rules are checked only on complete sets, which keeps this plain but slow: 12
  // candidates taken 3 at a time are 220 sets.
  std::function<void(int32_t, int32_t)> walk = [&](int32_t depth, int32_t from) {
    if (depth == n) {
      int32_t classSum = 0;
      double total = 0;
      // The first member may have a negative class: -1 then 1 passes with a sum of 0, while -1, 0,
      // 1 fails at the second member, where the sum is still -1.
      for (int32_t k = 0; k < n; ++k) {
        const RegionCandidate& a = *cands[pick[k]];
        classSum += a.sizeClass;
        // From the second member on, the running sum of classes in score
        // order stays non-negative.
        if (k > 0 && classSum < 0) return;
        total += a.score;
        if (a.orientationPass != cands[pick[0]]->orientationPass) return;
        for (int32_t l = 0; l < k; ++l) {
          const RegionCandidate& b = *cands[pick[l]];
          if (a.seed == b.seed) return;
          std::set<int64_t> sa = CellsOf(a), sb = CellsOf(b), both;
          std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(both, both.end()));
          if (!both.empty()) return;
          // Strict, so a distance of exactly dmin is allowed and a dmin of 0 refuses nothing here.
          if (MinBoundaryDistance2(a, b) < dmin * dmin) return;
        }
      }
      if (classSum != 0) return;
      // A maximum of 0 switches off both the link between members and the link to the existing
      // regions.
      if (dmax > 0) {
        if (!AllLinked(n, [&](int32_t x, int32_t y) {
              return MinBoundaryDistance2(*cands[pick[x]], *cands[pick[y]]) < dmax * dmax;
            }))
          return;
        // One member near one existing boundary cell is enough; the chain of links carries the
        // others. Without existing cells there is nothing to be near.
        if (!existing.empty()) {
          bool near = false;
          for (int32_t a = 0; a < n && !near; ++a)
            for (const BoundaryCell& p : cands[pick[a]]->boundaryCells)
              for (const BoundaryCell& q : existing) {
                const double dx = p.column - q.column, dy = p.row - q.row;
                near = near || dx * dx + dy * dy < dmax * dmax;
              }
          if (!near) return;
        }
      }
      // Strictly greater, so of several sets with the same total the first in score order is kept.
      if (total > best) best = total, *bestSet = pick;
      return;
    }
    // Moving j upwards only excludes repeats and permutations. Starts that are too close to the
    // end of the list run out without reaching full depth.
    for (int32_t j = from; j < m; ++j) pick[depth] = j, walk(depth + 1, j + 1);
  };
  walk(0, 0);
  return best;
}

// What one search gave: the members are positions in the sorted list, and the total is added up
// from their scores, so it is 0 when nothing was found.
struct Searched {
  double total = 0;
  std::vector<int32_t> members;
  int32_t deepest = 0;
};

// Changes both arguments: it sorts the list in place and fills in the squared distances of the
// settings. A reference result must therefore be computed after this call, so that positions mean
// the same candidates in both.
Searched Search(CandidateList& cands, LocateRegionsSettings& s, int32_t firstSizeClass,
                const std::vector<BoundaryCell>& existing) {
  std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) { return CompareCandidates(*a, *b); });
  const int64_t m = static_cast<int64_t>(cands.size());
  // Taken after the sort, since scores[i] must belong to cands[i].
  std::vector<double> scores;
  for (const auto& c : cands) scores.push_back(c->score);
  // The tables and reach flags are new for each search, because their positions are valid for this
  // list in this order only.
  PairTable minimum(m), maximum(m);
  std::vector<uint8_t> reach(static_cast<size_t>(m), 0);
  // The squares have to be set before the search runs, as the tests fill in the plain distances
  // only.
  s.minimumDistanceSquared = s.minimumDistance * s.minimumDistance;
  s.maximumDistanceSquared = s.maximumDistance * s.maximumDistance;
  bool cancelled = false;
  SearchInput in{cands, scores, minimum, maximum, reach, existing, s, firstSizeClass, 1.0, 1.0, nullptr, &cancelled};
  Searched out;
  // Starts at 1, the same floor as the enumeration's depth, so that the two can be compared.
  out.deepest = 1;
  out.members = SelectRegionsCombinatorial(in, &out.deepest, true, 0.0);
  for (int32_t i : out.members) out.total += scores[static_cast<size_t>(i)];
  return out;
}

TEST(Combination, EqualsEnumerationOfEveryCombination) {
  std::mt19937 rng(11);
  int found = 0;
  for (int trial = 0; trial < 300; ++trial) {
    CandidateList cands;
    const int32_t m = 5 + static_cast<int32_t>(rng() % 8);
    const bool big = trial % 5 == 0;  // boundaries past the 30 cells of the partial checks
    for (int32_t i = 0; i < m; ++i) {
      const int32_t w = 1 + static_cast<int32_t>(rng() % (big ? 14 : 5)), h = 1 + static_cast<int32_t>(rng() % (big ? 14 : 5));
      // The start is drawn from kColumns minus the size, which keeps a rectangle of up to 14 cells
      // within 40 columns and rows, so none wraps into the next row.
      const Rect r{static_cast<int32_t>(rng() % (kColumns - w)), static_cast<int32_t>(rng() % (kColumns - h)), w, h};
      const int32_t sizeClass = static_cast<int32_t>(rng() % 3) - 1;
      const int32_t pass = rng() % 6 == 0 ? 1 : 0;
      // Eight seeds for 5 to 12 candidates make shared seeds common. Scores are halves from 0.5 to
      // 10, which binary fractions hold exactly, so sums carry no rounding and equal totals do
      // occur.
      cands.push_back(Make(r, static_cast<int32_t>(rng() % 8), pass, sizeClass,
                           static_cast<double>(1 + rng() % 20) / 2.0, rng() % 2));
    }
    LocateRegionsSettings s;
    s.numberOfRegions = 2 + static_cast<int32_t>(rng() % 2);
    const double dmins[] = {0, 1.5, 4};
    const double dmaxs[] = {0, 0, 9, 20};
    s.minimumDistance = dmins[rng() % 3];
    s.maximumDistance = dmaxs[rng() % 4];
    // A maximum below the minimum could never be met by a pair, so it is switched off instead.
    if (s.maximumDistance > 0 && s.maximumDistance < s.minimumDistance) s.maximumDistance = 0;
    s.sequential = false;
    std::vector<BoundaryCell> existing;
    // One trial in three has existing regions; they matter only when a maximum distance was drawn
    // too.
    if (trial % 3 == 0)
      for (int k = 0; k < 4; ++k) existing.push_back({static_cast<int32_t>(rng() % kColumns), static_cast<int32_t>(rng() % kColumns)});
    const Searched got = Search(cands, s, -1, existing);
    std::vector<int32_t> bestSet;
    // Runs after Search, which has sorted the list. Only totals are compared in this test, as
    // different members can share the best total.
    const double expected = BruteForceBest(cands, s.numberOfRegions, s.minimumDistance, s.maximumDistance, existing, &bestSet);
    EXPECT_DOUBLE_EQ(got.total, expected) << "trial " << trial << " m " << m << " n " << s.numberOfRegions
                                          << " dmin " << s.minimumDistance << " dmax " << s.maximumDistance;
    if (expected > 0) ++found;
  }
  // Guards against a test that passes because both sides find nothing.
  EXPECT_GT(found, 100);  // most trials have a combination to find
}

// The rules on every subset again, for lists long enough that the search
// walks them in several blocks, with pair relations measured once: the
// best total, its members (the first such set in score order) and the
// most members any partial set that keeps the rules reaches.
struct Enumerated {
  double total = 0;
  std::vector<int32_t> members;
  int32_t deepest = 1;
};

Enumerated EnumerateAll(const CandidateList& cands, int32_t n, int32_t firstSizeClass, double dmin, double dmax) {
  const int32_t m = static_cast<int32_t>(cands.size());
  // Cells and pair relations are worked out once up front; repeating them for each subset, as the
  // plain enumeration does, would be too slow for lists of up to 80.
  std::vector<std::set<int64_t>> cells;
  for (const auto& c : cands) cells.push_back(CellsOf(*c));
  std::vector<std::vector<char>> apart(m, std::vector<char>(m)), near(m, std::vector<char>(m));
  for (int32_t a = 0; a < m; ++a)
    for (int32_t b = 0; b < m; ++b) {
      std::vector<int64_t> both;
      std::set_intersection(cells[a].begin(), cells[a].end(), cells[b].begin(), cells[b].end(),
                            std::back_inserter(both));
      const double d2 = MinBoundaryDistance2(*cands[a], *cands[b]);
      // Joins the three rules that depend on two candidates only: different seeds, no common cell,
      // and at least the minimum distance. The linking distance is kept apart because it is judged
      // on complete sets.
      apart[a][b] = cands[a]->seed != cands[b]->seed && both.empty() && !(d2 < dmin * dmin);
      near[a][b] = d2 < dmax * dmax;
    }
  Enumerated out;
  std::vector<int32_t> pick;
  std::function<void(int32_t, double)> walk = [&](int32_t sum, double total) {
    const int32_t q = static_cast<int32_t>(pick.size());
    // Counts partial sets too, before the final class sum and link checks, so a full-depth set
    // that fails those still counts as reached.
    out.deepest = std::max(out.deepest, q);
    if (q == n) {
      if (sum != 0) return;
      if (dmax > 0) {
        if (!AllLinked(n, [&](int32_t x, int32_t y) { return bool(near[pick[x]][pick[y]]); })) return;
      }
      // Strict, so the first best set in score order wins a tie. The comparison of members in the
      // test depends on this.
      if (total > out.total) out.total = total, out.members = pick;
      return;
    }
    // The member at depth q leaves room for the n - q - 1 after it.
    for (int32_t j = q == 0 ? 0 : pick.back() + 1; j <= m - (n - q); ++j) {
      const RegionCandidate& c = *cands[j];
      const int32_t s = q == 0 ? c.sizeClass : sum + c.sizeClass;
      // Skips a member whose class sum is negative, or too high to get back to 0 even if all
      // remaining members had the lowest class. With a lowest class of -2, a sum of 5 and two
      // members to come, 5 - 4 = 1 is still above 0. This is more than a shortcut: it also decides
      // which partial sets count towards the depth.
      if (q > 0 && (c.orientationPass != cands[pick[0]]->orientationPass || s < 0 ||
                    s + (n - q - 1) * firstSizeClass > 0))
        continue;
      bool ok = true;
      for (int32_t a : pick) ok = ok && apart[a][j];
      if (!ok) continue;
      pick.push_back(j);
      walk(s, total + c.score);
      pick.pop_back();
    }
  };
  walk(0, 0.0);
  return out;
}

TEST(Combination, LongListsOfManySizeClassesEqualEnumeration) {
  std::mt19937 rng(23);
  int found = 0, fewer = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int32_t n = 2 + static_cast<int32_t>(rng() % 3);
    // With 4 regions the list has 30 to 41 candidates, otherwise 33 to 80, which holds down the
    // number of subsets to enumerate.
    const int32_t m = (n == 4 ? 30 : 33) + static_cast<int32_t>(rng() % (n == 4 ? 12 : 48));
    const int32_t firstSizeClass = -static_cast<int32_t>(1 + rng() % 4);
    const bool crowded = trial % 3 == 0;  // large regions: few sets keep the rules
    CandidateList cands;
    for (int32_t i = 0; i < m; ++i) {
      const int32_t w = (crowded ? 12 : 1) + static_cast<int32_t>(rng() % (crowded ? 14 : 6));
      const int32_t h = (crowded ? 12 : 1) + static_cast<int32_t>(rng() % (crowded ? 14 : 6));
      const Rect r{static_cast<int32_t>(rng() % (kColumns - w)), static_cast<int32_t>(rng() % (kColumns - h)), w, h};
      // Classes spread evenly on both sides of 0: a first class of -3 gives the seven values -3 to
      // 3.
      const int32_t sizeClass = firstSizeClass + static_cast<int32_t>(rng() % (1 - 2 * firstSizeClass));
      const int32_t pass = rng() % 8 == 0 ? 1 : 0;
      cands.push_back(Make(r, static_cast<int32_t>(rng() % 40), pass, sizeClass,
                           static_cast<double>(1 + rng() % 20) / 2.0, rng() % 2));
    }
    LocateRegionsSettings s;
    s.numberOfRegions = n;
    // Zero is listed twice in both tables, so about half the trials lack each limit. The smallest
    // maximum, 12, is above the largest minimum, 4, so no pair of settings conflicts.
    const double dmins[] = {0, 0, 1.5, 4};
    const double dmaxs[] = {0, 0, 12, 25};
    s.minimumDistance = dmins[rng() % 4];
    s.maximumDistance = dmaxs[rng() % 4];
    s.sequential = false;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " m " << m << " n " << n << " first class "
                                    << firstSizeClass << " dmin " << s.minimumDistance << " dmax "
                                    << s.maximumDistance);
    const Searched got = Search(cands, s, firstSizeClass, {});
    const Enumerated expected = EnumerateAll(cands, n, firstSizeClass, s.minimumDistance, s.maximumDistance);
    EXPECT_DOUBLE_EQ(got.total, expected.total);
    // Stricter than equal totals: among equally good sets the search must return the one that
    // comes first in score order.
    EXPECT_EQ(got.members, expected.members);
    EXPECT_EQ(got.deepest, expected.deepest);
    if (expected.total > 0) ++found;
    // Counts trials where the rules stop every set before its full size, so that the depth
    // comparison is tested below n as well.
    if (expected.deepest < n) ++fewer;
  }
  EXPECT_GT(found, 40);  // most trials have a combination to find
  EXPECT_GT(fewer, 3);   // and some reach only part of one
}

TEST(Combination, SameSeedAndSizeClassRules) {
  {
    // The two best share a seed: never combined.
    CandidateList c;
    c.push_back(Make({0, 0, 2, 2}, 1, 0, 0, 10, false));
    c.push_back(Make({20, 20, 2, 2}, 1, 0, 0, 9, false));
    c.push_back(Make({10, 0, 2, 2}, 2, 0, 0, 1, false));
    LocateRegionsSettings s;
    s.numberOfRegions = 2;
    // 10 + 9 would be 19, but both have seed 1; the best allowed pair is 10 + 1.
    EXPECT_DOUBLE_EQ(Search(c, s, 0, {}).total, 11.0);
  }
  {
    // Three regions with classes -1, 0, 1 in score order: the running sum
    // goes negative at once, so they are never tried.
    CandidateList c;
    c.push_back(Make({0, 0, 2, 2}, 1, 0, -1, 10, false));
    c.push_back(Make({10, 0, 2, 2}, 2, 0, 0, 9, false));
    c.push_back(Make({20, 0, 2, 2}, 3, 0, 1, 8, false));
    LocateRegionsSettings s;
    // All three are far apart and their classes add up to 0, so only the running sum of -1 at the
    // second member rules them out.
    s.numberOfRegions = 3;
    EXPECT_TRUE(Search(c, s, -1, {}).members.empty());
  }
  {
    // Neighbouring regions one cell apart: minimum distance 0 combines
    // them, a minimum above that cell distance does not.
    for (double dmin : {0.0, 1.5}) {
      // The blocks cover columns 0 to 2 and 3 to 5, so their nearest cells are 1 apart. Against a
      // minimum of 1.5 that is 1 < 2.25, too close, while a minimum of 0 lets them touch.
      CandidateList c;
      c.push_back(Make({0, 0, 3, 3}, 1, 0, 0, 5, false));
      c.push_back(Make({3, 0, 3, 3}, 2, 0, 0, 4, false));
      LocateRegionsSettings s;
      s.numberOfRegions = 2;
      s.minimumDistance = dmin;
      EXPECT_EQ(Search(c, s, 0, {}).members.size(), dmin == 0.0 ? 2u : 0u);
    }
  }
}

TEST(Combination, SequentialTakesTheFirstCombinationInScoreOrder) {
  // Greedy: 10 with 6 (total 16) comes before 9 with 8 (17).
  CandidateList c;
  c.push_back(Make({0, 0, 2, 2}, 1, 0, 0, 10, false));
  c.push_back(Make({1, 1, 2, 2}, 2, 0, 0, 9, false));    // overlaps the first
  c.push_back(Make({30, 30, 2, 2}, 3, 0, 0, 8, false));  // too close to none
  c.push_back(Make({15, 15, 2, 2}, 4, 0, 0, 6, false));
  LocateRegionsSettings s;
  s.numberOfRegions = 2;
  s.sequential = true;
  // The candidate scoring 9 shares cell (1, 1) with the one scoring 10, so the first partner that
  // fits is the one scoring 8.
  EXPECT_DOUBLE_EQ(Search(c, s, 0, {}).total, 18.0);  // 10 + 8: the first found
  CandidateList d;
  d.push_back(Make({0, 0, 2, 2}, 1, 0, 0, 10, false));
  d.push_back(Make({1, 1, 2, 2}, 2, 0, 0, 9, false));
  d.push_back(Make({10, 10, 2, 2}, 3, 0, 0, 8, false));
  d.push_back(Make({30, 30, 2, 2}, 4, 0, 0, 6, false));
  LocateRegionsSettings t;
  // With four candidates of which the first two overlap, only two sets of three are possible, and
  // they differ in whether 10 or 9 leads.
  t.numberOfRegions = 3;
  t.sequential = true;
  // 10, 8, 6 (24) is found before 9, 8, 6 (23) would be tried; and it is
  // also the best here.
  EXPECT_DOUBLE_EQ(Search(d, t, 0, {}).total, 24.0);
}

}  // namespace
