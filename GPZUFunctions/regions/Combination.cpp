/*
 * Searches ranked candidates for the set of numberOfRegions members with the highest total score
 * that keeps the distance rules and brings the size classes to a sum of zero.
 * SelectRegionsCombinatorial tries each first member, and Search::Find adds later positions
 * recursively, pruning by score, class and pair codes. Pair distances are worked out on demand and
 * kept as two-bit codes in the input's tables. When a maximum distance is set, a pair may stay
 * undecided after a sampled test, and VerifyCombination settles it later. The pruning needs scores
 * that do not rise with position.
 */
#include "GPZUFunctions/regions/Combination.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace regions {

// Two bits a pair, four pairs a byte: 5 candidates make 10 pairs and take 3 bytes. At least one
// byte is kept even without pairs.
PairTable::PairTable(int64_t m) : m_(m) {
  const int64_t pairs = m > 1 ? m * (m - 1) / 2 : 0;
  bytes_.assign(static_cast<size_t>(std::max<int64_t>(1, (pairs + 3) / 4)), 0);
}

// Slot 6 lies in byte 1 at bit 4; the mask clears the old code first, since OR alone would mix the
// two.
void PairTable::Set(int64_t i, int64_t j, PairCode code) {
  const int64_t p = Slot(i, j);
  const int s = static_cast<int>(2 * (p % 4));
  uint8_t& x = bytes_[static_cast<size_t>(p / 4)];
  x = static_cast<uint8_t>((x & ~(3 << s)) | (code << s));
}

// Returns 32 consecutive codes from pair (i, k0) on, the first in the lowest two bits. A start
// inside a byte spreads them over nine bytes. Codes beyond the end of the table read as 0. Loading
// the bytes as one integer relies on little-endian order.
uint64_t PairTable::Codes32(int64_t i, int64_t k0) const {
  const int64_t p = Slot(i, k0);
  const size_t first = static_cast<size_t>(p / 4);
  uint8_t raw[9] = {};
  if (first + 9 <= bytes_.size()) std::memcpy(raw, bytes_.data() + first, 9);
  else
    for (size_t b = 0; first + b < bytes_.size(); ++b) raw[b] = bytes_[first + b];
  uint64_t low;
  std::memcpy(&low, raw, 8);
  const int shift = static_cast<int>(2 * (p % 4));
  // The zero case is separate because shifting a 64-bit value by 64 is undefined.
  return shift == 0 ? low : (low >> shift) | (static_cast<uint64_t>(raw[8]) << (64 - shift));
}

// Appends the land-use cells that have at least one of their four neighbours outside the land use
// or off the grid.
void CollectExistingBoundary(Grid& grid, std::vector<BoundaryCell>& out) {
  auto flagged = [&](int64_t r, int64_t c) {
    if (r < 0 || c < 0 || r >= grid.rows || c >= grid.columns) return false;
    const RegionCell* cell = grid.Cell(r * grid.columns + c);
    return cell && cell->has(RegionCell::kInLandUse);
  };
  for (int32_t r = 0; r < grid.rows; ++r)
    for (int32_t c = 0; c < grid.columns; ++c) {
      if (!flagged(r, c)) continue;
      if (flagged(r - 1, c) && flagged(r + 1, c) && flagged(r, c - 1) && flagged(r, c + 1)) continue;
      out.push_back({c, r});
    }
  // The order does not change what NearExistingRegions answers, only how soon it meets a close
  // cell.
  ShuffleByRand(out);
}

namespace {

// A partial walk compares at most 30 by 30 boundary cells. A resumed walk skips exactly those
// pairs, so the boundary lists must keep their order in between.
constexpr size_t kPartialCells = 30;

// Squared, like the limits it is compared with, which saves a square root per pair.
double Dist2(const BoundaryCell& a, const BoundaryCell& b, double w, double h) {
  const double dx = (a.column - b.column) * w, dy = (a.row - b.row) * h;
  return dx * dx + dy * dy;
}

// A candidate's extent, centre and radius beside the others': the search
// measures most pairs by these alone.
struct Outline {
  int32_t seed, minRow, maxRow, minColumn, maxColumn;
  double centreColumn, centreRow, radius;
};

template <class A>
bool ExtentsMeet(const A& a, const A& b) {
  // Limits are inclusive, so extents that share a single row and column meet. Extents that do not
  // meet cannot share a cell.
  return a.minRow <= b.maxRow && b.minRow <= a.maxRow && a.minColumn <= b.maxColumn && b.minColumn <= a.maxColumn;
}

template <class A>
double CentreDist2(const A& a, const A& b, double w, double h) {
  const double dx = (a.centreColumn - b.centreColumn) * w, dy = (a.centreRow - b.centreRow) * h;
  return dx * dx + dy * dy;
}

// Walks the boundary pairs; f(d2) returns true to stop. Returns whether
// the walk covered every pair.
template <class F>
bool ForBoundaryPairs(const RegionCandidate& a, const RegionCandidate& b, bool full, bool resume, double w, double h,
                      F&& f) {
  const size_t na = full ? a.boundaryCells.size() : std::min(kPartialCells, a.boundaryCells.size());
  const size_t nb = full ? b.boundaryCells.size() : std::min(kPartialCells, b.boundaryCells.size());
  for (size_t i = 0; i < na; ++i)
    for (size_t j = 0; j < nb; ++j) {
      // With 40 and 50 cells the partial walk covers 900 pairs and the resumed one the other 1100.
      if (resume && i < kPartialCells && j < kPartialCells) continue;
      // Stopping early also returns true, so callers must look at their own flag before they trust
      // the result as full coverage.
      if (f(Dist2(a.boundaryCells[i], b.boundaryCells[j], w, h))) return true;
    }
  // A partial walk is still complete when both lists have no more than 30 cells.
  return na == a.boundaryCells.size() && nb == b.boundaryCells.size();
}

// Fails a pair from the same seed, an overlapping pair, or one with boundary cells closer than
// dmin. PairUndecided means that the sample found no such cells but did not cover every pair. When
// the walk fails early, smallest is just the least distance seen so far.
PairCode MinDistanceRelation(const RegionCandidate& a, const RegionCandidate& b, bool* measured, bool full,
                             bool resume, double w, double h, double dmin, double dmin2, double* smallest,
                             bool wantSmallest) {
  *smallest = 1e300;
  // A resumed pair has been through these tests already and goes straight to the remaining
  // boundary cells.
  if (!resume) {
    if (a.seed == b.seed) return PairFail;
    if (ExtentsMeet(a, b) && RegionCandidate::Overlaps(a, b)) return PairFail;
    // Boundary cells lie within the radius of their centre. With radii 3 and 4 and dmin 5 the
    // limit is 12: centres 13 apart leave at least 6 between any two cells.
    const double r = a.radius + b.radius + dmin;
    if (CentreDist2(a, b, w, h) > r * r) return PairPass;
  }
  // With no minimum distance no boundary pair can fail; the walk is only
  // for the smallest distance, which a maximum distance wants.
  if (full && !(dmin2 > 0) && !wantSmallest) return PairPass;
  bool fail = false;
  const bool complete = ForBoundaryPairs(a, b, full, resume, w, h, [&](double d2) {
    *smallest = std::min(*smallest, d2);
    // The assignment both records the failure and stops the walk. A distance of exactly dmin
    // passes.
    if (d2 < dmin2) return fail = true;
    return false;
  });
  *measured = true;
  if (fail) return PairFail;
  return complete ? PairPass : PairUndecided;
}

// The reverse of the minimum test: one boundary pair closer than dmax is enough to pass, and
// failing takes a complete walk or centres too far apart.
PairCode MaxDistanceRelation(const RegionCandidate& a, const RegionCandidate& b, bool full, bool resume, double w,
                             double h, double dmax, double dmax2) {
  if (!resume) {
    const double dc2 = CentreDist2(a, b, w, h), R = a.radius + b.radius;
    // Even the farthest cells are within dmax here. The sign test must come first: with dmax 2 and
    // R 10, squaring -8 gives 64, which would pass centres 7 apart.
    if (dmax - R > 0 && (dmax - R) * (dmax - R) > dc2) return PairPass;
    if (dc2 > (R + dmax) * (R + dmax)) return PairFail;
  }
  bool pass = false;
  const bool complete = ForBoundaryPairs(a, b, full, resume, w, h, [&](double d2) { return pass = d2 < dmax2; });
  if (pass) return PairPass;
  return complete ? PairFail : PairUndecided;
}

// An undecided pair is accepted for now, until VerifyCombination settles it.
bool Near(PairCode c) { return c == PairUndecided || c == PairPass; }

// State of one search: current holds the candidate positions of the set being built, best the last
// set that beat threshold, and threshold the total a new set must exceed.
struct Search {
  SearchInput& in;
  std::vector<int32_t> current, best;
  int32_t deepest = 1;
  double threshold;
  const RegionCandidate& C(int32_t i) const { return *in.candidates[static_cast<size_t>(i)]; }
  const LocateRegionsSettings& S() const { return in.settings; }

  // The boundary walk is full when no maximum distance is set, which makes the minimum code final.
  // Otherwise it is sampled and may leave PairUndecided for VerifyCombination.
  void EvaluatePair(int32_t i, int32_t j, PairCode* minCode, PairCode* maxCode) {
    bool measured = false;
    double smallest;
    // Apart extents with centres too far for the minimum distance: the
    // relation's own first tests, without reaching the candidates.
    const Outline& a = outlines[static_cast<size_t>(i)];
    const Outline& b = outlines[static_cast<size_t>(j)];
    const double r = a.radius + b.radius + S().minimumDistance;
    if (a.seed != b.seed && !ExtentsMeet(a, b) && CentreDist2(a, b, in.cellWidth, in.cellHeight) > r * r)
      *minCode = PairPass;
    else
      *minCode = MinDistanceRelation(C(i), C(j), &measured, S().maximumDistanceSquared == 0, false, in.cellWidth,
                                   in.cellHeight, S().minimumDistance, S().minimumDistanceSquared, &smallest,
                                   S().maximumDistance > 0);
    *maxCode = PairUnknown;
    if ((*minCode == PairPass || *minCode == PairUndecided) && S().maximumDistance > 0) {
      // The smallest distance from the minimum walk already proves closeness, so a second walk is
      // avoided.
      if (measured && smallest < S().maximumDistanceSquared) *maxCode = PairPass;
      else
        *maxCode = MaxDistanceRelation(C(i), C(j), false, false, in.cellWidth, in.cellHeight, S().maximumDistance,
                                       S().maximumDistanceSquared);
    }
  }

  void CachedPairRelation(int32_t i, int32_t j, bool* ok, bool* near) {
    // Without a maximum distance the maximum relation is never set or read,
    // and its table is not kept.
    const bool chained = S().maximumDistance != 0;
    PairCode mn = in.minimum.Get(i, j), mx = PairUnknown;
    if (mn != PairUnknown) {
      if (chained) mx = in.maximum.Get(i, j);
    } else {
      EvaluatePair(i, j, &mn, &mx);
      // Stored at once, so that later branches with the same pair read the code instead of
      // measuring again.
      in.minimum.Set(i, j, mn);
      if (chained) in.maximum.Set(i, j, mx);
    }
    *ok = Near(mn);
    *near = Near(mx);
  }

  PairCode NearExistingRegions(const RegionCandidate& c) {
    for (const BoundaryCell& a : c.boundaryCells)
      for (const BoundaryCell& b : in.existing)
        if (Dist2(a, b, in.cellWidth, in.cellHeight) < S().maximumDistanceSquared) return PairPass;
    return PairFail;
  }

  // Tests whether the members form one chain of near pairs: A near B and B near C is enough, even
  // if A and C are far apart. With existing regions present, at least one member must also be near
  // one of them. Needs count to be at least 1.
  bool IsGroupConnected(const int32_t* members, int32_t count) {
    if (!in.existing.empty() && S().maximumDistance != 0) {
      bool any = false;
      for (int32_t k = 0; k < count && !any; ++k) {
        uint8_t& reach = in.existingReach[static_cast<size_t>(members[k])];
        // Zero marks a member not yet measured; the answer is kept for later combinations.
        if (reach == 0) reach = NearExistingRegions(C(members[k]));
        any = reach == PairPass;
      }
      if (!any) return false;
    }
    std::vector<bool> added(static_cast<size_t>(count), false);
    added[0] = true;
    int32_t n = 1;
    // Grows outwards from the first member and rescans after each addition, because a new member
    // can link others that were out of reach. A scan that adds nothing ends the growth.
    for (bool grew = true; grew && n < count;) {
      grew = false;
      for (int32_t a = 0; a < count && !grew; ++a) {
        if (!added[static_cast<size_t>(a)]) continue;
        for (int32_t b = 0; b < count; ++b) {
          if (added[static_cast<size_t>(b)]) continue;
          PairCode code = in.maximum.Get(members[a], members[b]);
          if (code == PairUnknown || code == PairUndecided) {
            // Only an undecided pair resumes. An unknown one has had neither the centre tests nor
            // the sampled cells, so it starts from the beginning.
            code = MaxDistanceRelation(C(members[a]), C(members[b]), true, code == PairUndecided, in.cellWidth,
                                       in.cellHeight, S().maximumDistance, S().maximumDistanceSquared);
            in.maximum.Set(members[a], members[b], code);
          }
          if (code == PairPass) {
            added[static_cast<size_t>(b)] = true, ++n, grew = true;
            break;
          }
        }
      }
    }
    return n == count;
  }

  // Settles undecided minimum codes with a full walk and stores the outcome. pairFailed tells a
  // pair that is too close from a group that is merely not connected.
  bool VerifyCombination(const int32_t* members, int32_t count, bool* pairFailed, bool withoutConnection) {
    *pairFailed = false;
    for (int32_t a = 0; a < count; ++a)
      for (int32_t b = a + 1; b < count; ++b) {
        PairCode code = in.minimum.Get(members[a], members[b]);
        if (code == PairUndecided) {
          bool measured;
          double smallest;
          code = MinDistanceRelation(C(members[a]), C(members[b]), &measured, true, true, in.cellWidth,
                                     in.cellHeight, S().minimumDistance, S().minimumDistanceSquared, &smallest, false);
          in.minimum.Set(members[a], members[b], code);
          if (code != PairPass) return *pairFailed = true, false;
        } else if (code == PairFail) {
          return *pairFailed = true, false;
        }
      }
    // A partial set may skip the connection test, since a member added later can still link its
    // parts.
    if (S().maximumDistance == 0 || withoutConnection) return true;
    return IsGroupConnected(members, count);
  }

  bool Continue() {
    if (in.progress && !in.progress->Continue()) {
      *in.cancelled = true;
      return false;
    }
    return true;
  }

  // Size class and orientation pass of each position, beside the
  // candidates: the scans below read them for every position they pass.
  std::vector<int32_t> classOf, passOf;
  std::vector<Outline> outlines;
  // Which positions hold each size class, from the lowest class on, two
  // bits a position as in the pair table's rows (the lower bit set), and a
  // word of zeros at the end: the last member must bring the class sum to
  // 0, so only its class is walked.
  int32_t lowestClass = 0;
  std::vector<std::vector<uint64_t>> classBits;

  // Must run once before Find, which reads these arrays by candidate position.
  void Index() {
    const int32_t m = static_cast<int32_t>(in.candidates.size());
    classOf.resize(static_cast<size_t>(m));
    passOf.resize(static_cast<size_t>(m));
    int32_t highest = 0;
    for (int32_t i = 0; i < m; ++i) {
      const RegionCandidate& c = C(i);
      outlines.push_back({c.seed, c.minRow, c.maxRow, c.minColumn, c.maxColumn, c.centreColumn, c.centreRow, c.radius});
      classOf[static_cast<size_t>(i)] = C(i).sizeClass;
      passOf[static_cast<size_t>(i)] = C(i).orientationPass;
      if (i == 0 || C(i).sizeClass < lowestClass) lowestClass = C(i).sizeClass;
      if (i == 0 || C(i).sizeClass > highest) highest = C(i).sizeClass;
    }
    if (m == 0) return;
    // The extra words cover a partly filled last word and the zero word that ClassChunk may read
    // after it: 40 positions take 3 words. Position 35 is bit 6 of word 1.
    classBits.assign(static_cast<size_t>(highest - lowestClass) + 1,
                     std::vector<uint64_t>(static_cast<size_t>(m) / 32 + 2, 0));
    for (int32_t i = 0; i < m; ++i)
      classBits[static_cast<size_t>(classOf[static_cast<size_t>(i)] - lowestClass)][static_cast<size_t>(i) / 32] |=
          uint64_t{1} << (2 * (i % 32));
  }

  // The positions k0 ... k0 + 31 of one class.
  static uint64_t ClassChunk(const std::vector<uint64_t>& bits, int32_t k0) {
    const size_t w = static_cast<size_t>(k0) / 32;
    const int shift = 2 * (k0 % 32);
    // An unaligned start joins the top of one word to the bottom of the next; an aligned one must
    // avoid the undefined shift by 64.
    return shift == 0 ? bits[w] : (bits[w] >> shift) | (bits[w + 1] << (64 - shift));
  }

  // Extends the first q members, whose size classes add up to S_ and scores to R. Returns true if
  // a better set was stored at this depth or below. Positions are taken in ascending order, so a
  // set is tried once and not in every permutation.
  bool Find(int32_t q, int32_t S_, double R) {
    const int32_t n = S().numberOfRegions, m = static_cast<int32_t>(in.candidates.size());
    if (q == n) {
      bool failed;
      // Without a maximum distance the codes came from full walks, so nothing is left to settle.
      if (S().maximumDistance > 0 && !VerifyCombination(current.data(), q, &failed, false)) return false;
      double total = 0;
      for (int32_t k = 0; k < q; ++k) total += in.scores[static_cast<size_t>(current[k])];
      // Strictly greater, so on equal totals the set found first stays.
      if (total > threshold) {
        threshold = total;
        best = current;
        return true;
      }
      return false;
    }
    bool stored = false;
    const int32_t rem = n - q;
    // The average score the remaining members must reach: threshold 20, R 8 and three to go need
    // 4. As scores do not rise, the first one below that ends the level. A threshold raised during
    // the walk is picked up by the bound test instead.
    const double need = (threshold - R) / rem;
    const int32_t pass = passOf[static_cast<size_t>(current[0])];
    // One position j as the next member; false ends the walk of this level.
    auto step = [&](int32_t j) {
      if (need > in.scores[static_cast<size_t>(j)]) return false;
      // All members must come from the first member's orientation pass.
      if (passOf[static_cast<size_t>(j)] != pass) return true;
      const int32_t c = classOf[static_cast<size_t>(j)];
      // The running class sum may not drop below 0, and the members still to come must be able to
      // bring it back to 0 at firstSizeClass each. With S_ 1, rem 3 and firstSizeClass -2, class 3
      // fits but class 4 leaves 1.
      if (S_ + c < 0 || S_ + c + (rem - 1) * in.firstSizeClass > 0) return true;
      if (!Continue()) return false;
      bool skip = false;
      // Known failures are looked up for all members before any new distance is measured.
      for (int32_t k = 0; k < q && !skip; ++k) skip = in.minimum.Get(current[k], j) == PairFail;
      for (int32_t k = 0; k < q && !skip; ++k) {
        bool ok, near;
        CachedPairRelation(current[k], j, &ok, &near);
        skip = !ok;
      }
      if (skip) return true;
      current[q] = j;
      // Runs when a new depth is first reached. Undecided codes are settled before the depth is
      // reported.
      if (q + 1 > deepest) {
        if (S().maximumDistance != 0) {
          bool failed;
          if (!VerifyCombination(current.data(), q + 1, &failed, true)) {
            if (failed) {
              // If the earlier members already fail among themselves, no other position can help,
              // so this level ends.
              bool again;
              if (!VerifyCombination(current.data(), q, &again, true)) return false;
            }
            return true;
          }
        }
        deepest = q + 1;
        if (in.progress) {
          const std::wstring text = L"Finding best combination. Found " + std::to_wstring(deepest) + L"/" +
                                    std::to_wstring(n) + L" candidates.";
          in.progress->Message(text.c_str());
        }
      }
      // Upper limit for any set continuing from j: R plus the next rem scores of the same pass.
      // With R 10 and scores 5 and 4 the limit is 19. Later positions cannot raise it, so falling
      // short ends the level.
      double bound = R;
      for (int32_t k = j, taken = 0; k < m && taken < rem; ++k)
        if (passOf[static_cast<size_t>(k)] == pass) bound += in.scores[static_cast<size_t>(k)], ++taken;
      if (!(bound > threshold)) return false;
      if (Find(q + 1, S_ + c, R + in.scores[static_cast<size_t>(j)])) {
        stored = true;
        if (S().sequential) return false;
      }
      // A cancel noticed deeper down ends the outer levels as well.
      return !*in.cancelled;
    };
    // Only the positions of the size classes that keep the class sum
    // reachable, and not those a member's code already fails, 32 at a time:
    // the others would only be skipped. The need test that ends the walk
    // falls as the scores do, so it ends it at a later position just the
    // same. A code only ever becomes final, and the step reads the table
    // again, so codes set while a chunk is walked are still obeyed.
    const int32_t lo = std::max(-S_, lowestClass) - lowestClass;
    // The class test of the step solved for the class and shifted to an index into classBits. With
    // S_ 1, rem 3 and firstSizeClass -2, classes -1 to 3 qualify.
    const int32_t hi = std::min<int32_t>(-S_ - (rem - 1) * in.firstSizeClass - lowestClass,
                                         static_cast<int32_t>(classBits.size()) - 1);
    if (lo > hi) return false;
    constexpr uint64_t kLow = 0x5555555555555555ull;
    // Stops at m - rem so that enough positions remain for the other members.
    for (int32_t k0 = current[q - 1] + 1; k0 <= m - rem; k0 += 32) {
      if (need > in.scores[static_cast<size_t>(k0)]) return stored;
      uint64_t open = 0;
      for (int32_t c = lo; c <= hi; ++c) open |= ClassChunk(classBits[static_cast<size_t>(c)], k0);
      for (int32_t d = 0; d < q && open; ++d) {
        // Codes past the end of this member's row may belong to other pairs, but no class bit is
        // set for positions from m on.
        const uint64_t x = in.minimum.Codes32(current[d], k0);
        open &= ~((x >> 1) & ~x & kLow);  // code 2, PairFail
      }
      // Clears the lowest set bit each round, which visits positions in ascending order. Bit 6
      // stands for position k0 + 3.
      for (; open; open &= open - 1) {
        const int32_t j = k0 + std::countr_zero(open) / 2;
        if (j > m - rem || !step(j)) return stored;
      }
    }
    return stored;
  }
};

}  // namespace

// Returns the candidate positions of the best set, or an empty list if none exceeds threshold.
// deepest receives the largest number of members reached, at least 1.
std::vector<int32_t> SelectRegionsCombinatorial(SearchInput& in, int32_t* deepest, bool firstSearch,
                                                double threshold) {
  Search s{in, {}, {}, 1, threshold, {}, {}, {}, 0, {}};
  s.Index();
  const int32_t n = in.settings.numberOfRegions, m = static_cast<int32_t>(in.candidates.size());
  s.current.assign(static_cast<size_t>(std::max(n, 1)), 0);
  if (in.progress) {
    in.progress->Message(firstSearch ? L"Finding best combination" : L"Finding best combination **");
    in.progress->Range(0, 100);
    in.progress->Position(0);
  }
  const double P = static_cast<double>(m) * (m - 1) / 2.0;
  double done = 0;
  for (int32_t i = 0; n > 0 && i <= m - n; ++i) {
    s.current[0] = i;
    // No set starting at i can exceed n times its score, as later scores are not higher. A skipped
    // start still counts towards progress.
    if (n * in.scores[static_cast<size_t>(i)] > s.threshold) {
      const RegionCandidate& c = *in.candidates[static_cast<size_t>(i)];
      // In sequential mode the first stored set is final.
      if (s.Find(1, c.sizeClass, in.scores[static_cast<size_t>(i)]) && in.settings.sequential) break;
    }
    if (*in.cancelled) break;
    // Progress counts the pairs that have i as the lower position: of 5 candidates' 10 pairs, the
    // first start covers 4, or 40 percent. Pruned starts count in full.
    done += m - i - 1;
    const float percent = P > 0 ? static_cast<float>(done * 100.0 / P) : 100.0f;
    if (in.progress) {
      in.progress->Position(static_cast<int32_t>(percent));
      if (!in.progress->Continue()) {
        *in.cancelled = true;
        break;
      }
    }
  }
  *deepest = s.deepest;
  return s.best;
}

}  // namespace regions
