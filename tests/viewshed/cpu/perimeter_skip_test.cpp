// What a perimeter trace leaves out: updates dropped before their angle
// because a nearer line holds the side (a fan of lines traced with the drop
// leaves the same tags as the nearest-line winners picked by brute force
// from every update), and the acos of samples that cannot raise the line's
// largest nadir angle or horizon (both equal the largest over every sample
// and every crossing of a row or column of cell centres taken in full,
// after every sample).
#include "terrain_fixture.h"

#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::TaggedDatumPoint<uint16_t>;
using TT = Terrain<uint16_t, P16>;
using Update = PerimeterTagUpdate<P16>;

Dem Bumps() {
  Dem d;
  d.height = [](int32_t c, int32_t r) { return 25.0 * std::sin(0.7 * c) * std::cos(0.45 * r) + 0.8 * c; };
  return d;
}

// A random rough 40 x 40 DEM: heights uniform within +-rough on a tilt
// uniform within +-tiltScale a column.
Dem RoughDem(std::mt19937& random, double rough, double tiltScale, double cellDeg) {
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  const double tilt = tiltScale * jitter(random);
  std::vector<double> z(40 * 40);
  for (double& v : z) v = rough * jitter(random);
  Dem d;
  d.cellDeg = cellDeg;
  d.height = [z, tilt](int32_t c, int32_t r) { return z[static_cast<size_t>(r * 40 + c)] + tilt * c; };
  return d;
}

// The winner of one side by hand: the smallest quantised distance, then
// (visibility) the smallest stored margin or (agl) the largest angle.
struct Winner {
  uint16_t key = 0;
  float value = 0.0f;
};
bool Beats(const Update& u, const Winner& w, bool agl) {
  const uint16_t key = ZuGP::SideKey(static_cast<double>(u.distance));
  const float value = agl ? u.nadir : ZuGP::FromHalf(ZuGP::HalfOf(u.margin));
  if (w.key == 0 || key < w.key) return true;
  return key == w.key && (agl ? value > w.value : value < w.value);
}

struct Fan {
  TT t;
  PassObserverGroup g;
  std::unique_ptr<RowWindow<uint16_t, P16>> window;
  WindowView<P16> view;
  GridGeometry geo;

  explicit Fan(const Dem& d = Bumps(), int32_t column = 6, double above = 12.0, double refraction = 0.0)
      : t(d, refraction) {
    g.observers.push_back(t.ObserverAt(column, 17, above));
    g.observers[0].outerRadius = 20000.0 / t.earth.a;
    g.Prepare();
    geo = GridGeometryOf(*t.index);
    window = std::make_unique<RowWindow<uint16_t, P16>>(RowWindow<uint16_t, P16>::InitForward(16, t.index.get()));
    window->Advance();
    window->Commit();
    window->Advance();  // rows 16 to 31
    view = window->View();
  }
  // Lines east and south-east of the observer point at many angles, near
  // enough one another that every point gets several (by default; from
  // `from` over `spread` radians otherwise).
  template <class Each>
  void Trace(Each&& each, double from = 0.02, double spread = 1.3, double len = 30.0) {
    const ObserverPointView& v = g.observers[0].views[0];
    for (int32_t k = 0; k < 48; ++k) {
      const double a = from + k * (spread / 48);
      PerimeterSightLine<uint16_t> line;
      SightLineStepper(line, static_cast<float>(v.column + len * std::cos(a)),
                       static_cast<float>(v.row + len * std::sin(a)), v, len * geo.stepAngle, geo.cellsPerRadian);
      IDWAccumulator<P16> acc;
      PrepareSampler(acc, geo.stepAngle);
      each(line, acc);
    }
  }
};

// A refusal that reads the key a side holds, as the pass's own: the trace
// then decides the refusal itself (its operator() must not be called).
struct HeldKeyRefusal {
  bool agl = false;
  size_t* calls = nullptr;
  HeldSide Held(const P16& q, const ZuGP::PointTerrain&, uint32_t slot, uint8_t side) const {
    ZuGP::TagBlock& b = const_cast<P16&>(q).tags;
    const ZuGP::TagSide s = side ? ZuGP::TagSide::Right : ZuGP::TagSide::Left;
    return {agl ? ZuGP::AglHeldKey(b, slot, s) : ZuGP::VisibilityHeldKey(b, slot, s), nullptr};
  }
  bool operator()(const P16&, uint32_t, uint8_t, float) const {
    ++*calls;
    return false;
  }
};

// byHeldKey: the refusal by the side's held key (HeldKeyRefusal) instead
// of by the update's distance.
template <bool kAgl>
void ExpectTheNearestLinesWin(const Dem& d = Bumps(), bool byHeldKey = false) {
  Fan f(d);
  // Every update, in full.
  std::vector<Update> all;
  f.Trace([&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
    TracePerimeterSightLine<false>(line, [&](const Update& u) { all.push_back(u); }, f.view, acc, f.geo,
                                   f.view.Bound<false>());
  });
  ASSERT_GT(all.size(), 1000u);
  std::map<std::pair<const P16*, int>, Winner> want;
  for (const Update& u : all) {
    Winner& w = want[{u.point, u.side}];
    if (Beats(u, w, kAgl))
      w = {ZuGP::SideKey(static_cast<double>(u.distance)), kAgl ? u.nadir : ZuGP::FromHalf(ZuGP::HalfOf(u.margin))};
  }
  // Again into the tags, dropping the updates a nearer line beat.
  size_t dropped = 0, applied = 0;
  f.Trace([&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
    const auto put = [&](const Update& u) {
      ++applied;
      const ZuGP::TagSide s = u.side ? ZuGP::TagSide::Right : ZuGP::TagSide::Left;
      const uint16_t key = ZuGP::SideKey(static_cast<double>(u.distance));
      if (kAgl)
        ZuGP::PutAglSideLocked(u.point->tags, u.slot, s, key, u.nadir);
      else
        ZuGP::PutVisibilitySideShared(u.point->tags, u.slot, s, key, u.margin);
    };
    const auto beaten = [&](const P16& q, uint32_t slot, uint8_t side, float distance) {
      ZuGP::TagBlock& b = const_cast<P16&>(q).tags;
      const ZuGP::TagSide s = side ? ZuGP::TagSide::Right : ZuGP::TagSide::Left;
      const uint16_t key = ZuGP::SideKey(static_cast<double>(distance));
      const bool out = kAgl ? ZuGP::AglSideBeaten(b, slot, s, key) : ZuGP::VisibilitySideBeaten(b, slot, s, key);
      dropped += out;
      return out;
    };
    if (byHeldKey) {
      size_t calls = 0;
      TracePerimeterSightLine<false>(line, put, f.view, acc, f.geo, f.view.Bound<false>(),
                                     HeldKeyRefusal{kAgl, &calls});
      ASSERT_EQ(calls, 0u);
    } else {
      TracePerimeterSightLine<false>(line, put, f.view, acc, f.geo, f.view.Bound<false>(), beaten);
    }
  });
  // The drop must do something here, and no more than drop updates.
  if (byHeldKey) dropped = all.size() - applied;
  EXPECT_GT(dropped, all.size() / 4);
  EXPECT_EQ(dropped + applied, all.size());
  for (const auto& [at, w] : want) {
    const ZuGP::SlotSides s = kAgl ? ZuGP::AglSides(at.first->tags, 0) : ZuGP::VisibilitySides(at.first->tags, 0);
    ASSERT_EQ(s.key[at.second], w.key) << at.first->datum.demColumn << "," << at.first->datum.demRow;
    ASSERT_EQ(s.value[at.second], w.value) << at.first->datum.demColumn << "," << at.first->datum.demRow << " agl " << kAgl << " key " << w.key << " side " << at.second;
  }
}

TEST(PerimeterSkip, DroppedUpdatesLeaveTheNearestLinesWinners) {
  ExpectTheNearestLinesWin<false>();
  ExpectTheNearestLinesWin<true>();
}

// The refusal by the held key, which drops most updates before their
// distance's root, on random rough DEMs: the same winners as every update
// taken.
TEST(PerimeterSkip, UpdatesRefusedByTheHeldKeyLeaveTheNearestLinesWinnersOnRandomTerrain) {
  std::mt19937 random(5);
  for (int32_t trial = 0; trial < 4; ++trial) {
    const Dem d = RoughDem(random, 3.0 + 40.0 * trial, 5.0, trial % 2 ? 0.001 : 0.0002);
    SCOPED_TRACE(trial);
    ExpectTheNearestLinesWin<false>(d, true);
    ExpectTheNearestLinesWin<true>(d, true);
  }
  ExpectTheNearestLinesWin<false>(Bumps(), true);
}

// The key an update would get, as the trace forms it from side^2 and the
// step's squared length.
uint16_t KeyOf(double sideSq, double stepSq) {
  return ZuGP::SideKey(static_cast<double>(static_cast<float>(std::sqrt(sideSq / stepSq))));
}

// The refusal without the root claims only updates whose key is above the
// held one: around each key's threshold (the squared distance at which the
// key steps past it) to the last bits, and over random distances; past the
// threshold by a hair it refuses, short of it by a hair it leaves the
// update to the full test; a side with no line or held at the cap never
// refuses, nor does NaN.
TEST(PerimeterSkip, TheRefusalWithoutTheRootOnlyClaimsKeysAboveTheHeldOne) {
  const uint16_t held[] = {1, 2, 3, 977, 16384, 40001, 65532, 65533, 65534};
  const double steps[] = {1.0 / 9.0, 0.0123456789, 2.0 / 9.0, 1e-4, 1.7};
  size_t claimed = 0;
  for (const uint16_t hk : held) {
    for (const double stepSq : steps) {
      const double t = (static_cast<double>(hk) - 0.5) / 16384.0;
      const double at = t * t * stepSq;
      double below = at, above = at;
      for (int32_t k = 0; k < 400; ++k) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 1e300);
        for (const double ss : {below, above}) {
          if (ZuGP::SideSurelyBeaten(hk, ss, stepSq)) {
            ++claimed;
            ASSERT_GT(KeyOf(ss, stepSq), hk) << hk << " " << stepSq << " " << ss;
          }
        }
      }
      EXPECT_TRUE(ZuGP::SideSurelyBeaten(hk, at * (1.0 + 1e-14), stepSq)) << hk << " " << stepSq;
      EXPECT_FALSE(ZuGP::SideSurelyBeaten(hk, at * (1.0 - 1e-14), stepSq)) << hk << " " << stepSq;
      // The full test still refuses some of those the screen leaves.
      EXPECT_GT(KeyOf(at, stepSq), hk);
    }
  }
  EXPECT_GT(claimed, 1000u);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  size_t refused = 0;
  for (int32_t k = 0; k < 200000; ++k) {
    const auto hk = static_cast<uint16_t>(1 + random() % 65534);
    const double stepSq = std::pow(10.0, -4.0 + 4.0 * unit(random));
    const double ss = std::pow(10.0, -12.0 + 13.0 * unit(random)) * stepSq;
    if (ZuGP::SideSurelyBeaten(hk, ss, stepSq)) {
      ++refused;
      ASSERT_GT(KeyOf(ss, stepSq), hk) << hk << " " << stepSq << " " << ss;
    }
  }
  EXPECT_GT(refused, 1000u);
  for (const double ss : {0.0, 1e-9, 1.0, 1e300}) {
    EXPECT_FALSE(ZuGP::SideSurelyBeaten(0, ss, 0.1));
    EXPECT_FALSE(ZuGP::SideSurelyBeaten(65535, ss, 0.1));
  }
  EXPECT_FALSE(ZuGP::SideSurelyBeaten(7, std::nan(""), 0.1));
}

// Where the trace stands a line once its step index has moved on: that
// many steps from its observer point.
void PlaceAtStep(PerimeterSightLine<uint16_t>& line) {
  const ObserverPointView& v = *line.observer;
  line.position[0] = static_cast<float>(v.column + static_cast<double>(line.stepIndex) * line.step[0]);
  line.position[1] = static_cast<float>(v.row + static_cast<double>(line.stepIndex) * line.step[1]);
}

// The ground where the step before the line's sample (at angle D) crossed
// a row or column of DEM cell centres near the block the sample's search
// left (the centres off it found from the sample's rows row1 to row3),
// each point in full: the running angles take these with the sample.
template <class Each>
void StepCrossings(const PerimeterSightLine<uint16_t>& line, const TerrainBlock& block, IDWAccumulator<P16>&,
                   const GridGeometry& geo, double D, const RowSpan<P16>& row1, const RowSpan<P16>& row2,
                   const RowSpan<P16>& row3, Each&& each) {
  const ObserverPointView& v = *line.observer;
  const double k0 = static_cast<double>(line.stepIndex - 1);
  StepEdgeCrossings<false>(block, v.column + k0 * line.step[0], v.row + k0 * line.step[1], line.step[0], line.step[1],
                           line.position[1], row1, row2, row3, static_cast<CornerMemo<P16>*>(nullptr), geo,
                           [&](double f, double h, const SurfaceFrame& frame) {
                             const double t = D - (1.0 - f) * (geo.stepAngle / kPerimeterStepsPerCell);
                             each(RaiseOnFrame(geo, frame, h + t * t * geo.halfRefraction * geo.a, 0.0).first);
                           });
}

// The samples the trace takes of a copy of a line, to its end, each point
// in full: the sample's own and the crossings' since the sample before go
// to each(T), then sampled() once a sample is taken.
template <class Each, class Sampled>
void WalkEverySample(Fan& f, PerimeterSightLine<uint16_t>& copy, IDWAccumulator<P16> acc, Each&& each,
                     Sampled&& sampled) {
  TerrainBlock block;
  double D = static_cast<double>(copy.stepIndex) * (f.geo.stepAngle / kPerimeterStepsPerCell);
  const double bound = f.view.Bound<false>();
  while (f.view.Inside<false>(copy.position[1], bound) && copy.stepIndex < copy.stepCount) {
    const int32_t p = f.view.RelativeIndex<false>(copy.position[1]);
    if (p < 0) break;
    const double raise = D * D * f.geo.halfRefraction * f.geo.a;
    const PointPair pts = GetSurfacePoint<false>(copy.position[0], copy.position[1], f.view.rows[p], f.view.rows[p + 1],
                                                 f.view.rows[p + 2], acc, f.geo, raise, 0.0, &block);
    each(pts.first);
    StepCrossings(copy, block, acc, f.geo, D, f.view.rows[p], f.view.rows[p + 1], f.view.rows[p + 2], each);
    sampled();
    ++copy.stepIndex;
    D += f.geo.stepAngle / kPerimeterStepsPerCell;
    PlaceAtStep(copy);
  }
}

// Raises m (about the earth's up) and h (about the observer point's) to a
// point's nadir angles from v, counting each raise.
inline auto RaiseAngles(const ObserverPointView& v, const Vec3& up, float& m, float& h, size_t& raised) {
  return [&v, &up, &m, &h, &raised](const Vec3& T) {
    const float a = static_cast<float>(NadirAngle(v.position, up, T));
    const float b = static_cast<float>(NadirAngle(v.position, v.up, T));
    if (a > m) m = a, ++raised;
    if (b > h) h = b, ++raised;
  };
}

TEST(PerimeterSkip, HorizonAndLargestNadirAngleAreTheMaximaOverEverySample) {
  Fan f;
  const ObserverPointView& v = f.g.observers[0].views[0];
  const Vec3 up = UnitVectorOrFallback(v.position);
  size_t raised = 0;
  f.Trace([&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
    // Every sample the trace takes, each angle computed.
    PerimeterSightLine<uint16_t> copy = line;
    float maxNadir = line.maxNadir, horizon = line.horizon;
    WalkEverySample(f, copy, acc, RaiseAngles(v, up, maxNadir, horizon, raised), [] {});
    const double bound = f.view.Bound<false>();
    TracePerimeterSightLine<false>(line, [](const Update&) {}, f.view, acc, f.geo, bound);
    ASSERT_EQ(line.stepIndex, copy.stepIndex);
    EXPECT_EQ(line.maxNadir, maxNadir);
    EXPECT_EQ(line.horizon, horizon);
  });
  EXPECT_GT(raised, 100u);
}

// The running horizon and largest nadir angle after every sample, on
// random rough DEMs seen from low and high observer points (horizons above
// and below the level, lines in every direction the walk traces), against
// every sample's point in full: a line cut off after k samples holds the
// largest angles of those k.
TEST(PerimeterSkip, RunningAnglesAfterEverySampleMatchTheFullSamplesOnRandomTerrain) {
  std::mt19937 random(7);
  size_t raised = 0, samples = 0;
  for (int32_t trial = 0; trial < 6; ++trial) {
    const Dem d = RoughDem(random, 2.0 + 30.0 * trial, 4.0, trial % 2 ? 0.001 : 0.0002);
    Fan f(d, 20, trial % 3 == 0 ? 1.0 : (trial % 3 == 1 ? 40.0 : 600.0), 0.13);
    const ObserverPointView& v = f.g.observers[0].views[0];
    const Vec3 up = UnitVectorOrFallback(v.position);
    const double bound = f.view.Bound<false>();
    f.Trace(
        [&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
          // after[k]: the angles once the samples before step k are taken.
          std::vector<std::pair<float, float>> after(1, {line.maxNadir, line.horizon});
          PerimeterSightLine<uint16_t> copy = line;
          after.push_back(after.back());
          auto [m, h] = after.back();
          WalkEverySample(f, copy, acc, RaiseAngles(v, up, m, h, raised), [&] {
            after.emplace_back(m, h);
            ++samples;
          });
          for (uint16_t k = 2; k <= copy.stepIndex; ++k) {
            PerimeterSightLine<uint16_t> cut = line;
            cut.stepCount = k;
            TracePerimeterSightLine<false>(cut, [](const Update&) {}, f.view, acc, f.geo, bound);
            ASSERT_EQ(cut.stepIndex, k);
            ASSERT_EQ(cut.maxNadir, after[k].first) << trial << " " << k;
            ASSERT_EQ(cut.horizon, after[k].second) << trial << " " << k;
          }
        },
        0.01, 3.12, 18.0);
  }
  // Some 1100 cells of lines, whatever the samples a cell.
  EXPECT_GT(samples, 3300u * kPerimeterStepsPerCell);
  EXPECT_GT(raised, 1000u);
}

// The cut's test of a cosine against a bound times a length, made from
// squares: both signs of either, values a hair to either side of the
// equality (beyond the squares' rounding), a zero length and NaN.
TEST(PerimeterSkip, TheCutsSquaredTestOfACosineAgainstABoundKeepsTheSignsAndTheEdges) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  size_t above = 0, below = 0;
  for (int32_t k = 0; k < 20000; ++k) {
    const double length = std::pow(10.0, -6.0 + 5.0 * (0.5 + 0.5 * unit(random)));
    const double b = unit(random);
    const double sides[] = {-1e-9, -1e-12, 1e-12, 1e-9, unit(random)};
    for (const double e : sides) {
      const double c = (b + e) * length;  // c / length a hair off b, or anywhere
      if (std::fabs(c / length - b) < 1e-13) continue;
      const bool want = c > b * length;
      ASSERT_EQ(PerimeterCut::Above(c, b, length * length), want) << c << " " << b << " " << length;
      (want ? above : below) += 1;
    }
  }
  EXPECT_GT(above, 10000u);
  EXPECT_GT(below, 10000u);
  // No length: not above a bound of either sign but a negative one (the
  // cut's other tests refuse a zero length).
  EXPECT_FALSE(PerimeterCut::Above(0.0, 0.0, 0.0));
  EXPECT_FALSE(PerimeterCut::Above(0.0, 0.5, 0.0));
  EXPECT_TRUE(PerimeterCut::Above(0.0, -0.5, 1.0));
  EXPECT_FALSE(PerimeterCut::Above(0.0, 0.0, 1.0));
  EXPECT_FALSE(PerimeterCut::Above(0.3, std::nan(""), 1.0));
  EXPECT_FALSE(PerimeterCut::Above(std::nan(""), -0.5, 1.0));
  EXPECT_FALSE(PerimeterCut::Above(std::nan(""), 0.5, 1.0));
}

// Whether the accepted points of acc are, in any order, the corners of a
// DEM block of the three rows whose quadrilateral of planar positions
// holds (x, y) (to 1e-6 of a cell) that lie within the search radius of
// the ground under (x, y), or the one corner within the exact-hit radius:
// a look at every point of the rows.
bool AcceptedAreCornersAround(const IDWAccumulator<P16>& acc, const RowSpan<P16>* const rows[3],
                              const GridGeometry& g, float x, float y) {
  std::map<std::pair<int64_t, int64_t>, const P16*> byCell;
  for (int32_t i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < rows[i]->pointCount; ++k) {
      const P16& p = rows[i]->points[k];
      byCell[{p.datum.demColumn, p.datum.demRow}] = &p;
    }
  const auto at = [&](int64_t c, int64_t r) -> const P16* {
    const auto it = byCell.find({c, r});
    return it == byCell.end() ? nullptr : it->second;
  };
  float R[3];
  ToFloats(ToGeoR3(g, x, y, 0.0, 0.0).first - g.origin, R);
  for (const auto& [cell, p] : byCell) {
    const P16* q[4] = {p, at(cell.first + 1, cell.second), at(cell.first, cell.second + 1),
                       at(cell.first + 1, cell.second + 1)};
    if (!q[1] || !q[2] || !q[3]) continue;
    // Inside the quadrilateral 0, 1, 3, 2: on one side of each edge.
    const int32_t ring[4] = {0, 1, 3, 2};
    int32_t left = 0, right = 0;
    for (int32_t e = 0; e < 4; ++e) {
      const auto& a = q[ring[e]]->datum;
      const auto& b = q[ring[(e + 1) % 4]]->datum;
      const double ex = static_cast<double>(b.column) - a.column, ey = static_cast<double>(b.row) - a.row;
      const double cross = (ex * (y - a.row) - ey * (x - a.column)) / std::hypot(ex, ey);
      left += cross > -1e-6;
      right += cross < 1e-6;
    }
    if (left != 4 && right != 4) continue;
    std::vector<const P16*> want;
    for (const P16* c : q) {
      const float dy = c->datum.ground[1] - R[1], dx = c->datum.ground[0] - R[0], dz = c->datum.ground[2] - R[2];
      const float d2 = dy * dy + dx * dx + dz * dz;
      if (d2 < acc.exactSq) {
        want.assign(1, c);
        break;
      }
      if (!(d2 > acc.radiusSq)) want.push_back(c);
    }
    std::vector<const P16*> got(acc.candidatePoints, acc.candidatePoints + acc.count);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    if (got == want) return true;
  }
  return false;
}

// The cut that spares a sample's elevation, against the sample's point in
// full on random rough DEMs (near and far samples, refraction, observer
// points low and high): bounds just below a sample's own cosines may spare
// it, bounds at or above them never; where the trace's bounds spare one,
// the block stays as the full sample leaves it (but at an exact hit just
// beside the kept block, where the cut steps to the block beside, which
// then holds the sample). The accepted points are
// at every sample the full search's, or the corners around it of the DEM
// block the kept block holds (most samples).
TEST(PerimeterSkip, TheCutSparesOnlySamplesBelowBothBoundsOnRandomTerrain) {
  std::mt19937 random(11);
  size_t spared = 0, tried = 0, taken = 0, cornered = 0, samples = 0, besideHits = 0;
  for (int32_t trial = 0; trial < 9; ++trial) {
    const double cells[3] = {0.0002, 0.001, 0.05};
    const Dem d = RoughDem(random, 2.0 + 25.0 * (trial % 5), 6.0, cells[trial % 3]);
    const double above[3] = {1.0, 40.0, 600.0};
    Fan f(d, 20, above[(trial / 3) % 3], 0.13);
    const ObserverPointView& v = f.g.observers[0].views[0];
    const Vec3 up = UnitVectorOrFallback(v.position);
    const double bound = f.view.Bound<false>();
    f.Trace(
        [&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
          TerrainBlock block, cutBlock;
          IDWAccumulator<P16> a2 = acc;
          double D = static_cast<double>(line.stepIndex) * (f.geo.stepAngle / kPerimeterStepsPerCell);
          float m = line.maxNadir, h = line.horizon;
          while (f.view.Inside<false>(line.position[1], bound) && line.stepIndex < line.stepCount) {
            const int32_t p = f.view.RelativeIndex<false>(line.position[1]);
            if (p < 0) break;
            const float x = line.position[0], y = line.position[1];
            const double raise = D * D * f.geo.halfRefraction * f.geo.a;
            const TerrainBlock before = block;
            const PointPair pts = GetSurfacePoint<false>(x, y, f.view.rows[p], f.view.rows[p + 1],
                                                         f.view.rows[p + 2], a2, f.geo, raise, 0.0, &block);
            const Vec3 d1 = UnitVectorOrFallback(pts.first - v.position);
            const double c1 = -Dot(d1, up), c2 = -Dot(d1, v.up);
            const SurfaceFrame frame = SurfaceFrameAt(f.geo, x, y);
            for (const double e : {-1e-3, -1e-6, -1e-9, 0.0, 1e-9, 1e-6}) {
              for (int32_t which = 0; which < 3; ++which) {
                // Either bound at the edge, or both.
                const double b1 = which == 1 ? c1 - 0.5 : c1 + e, b2 = which == 2 ? c2 - 0.5 : c2 + e;
                const PerimeterCut cut{v.position, up, v.up, b1, b2, raise, &f.geo};
                const bool out = cut.Spares(before, x, y, frame);
                ++tried;
                if (e >= 0.0) {
                  ASSERT_FALSE(out) << trial << " " << e << " " << which;
                }
                spared += out;
              }
            }
            // The trace's own bounds, through the sampler's variant.
            const auto cosineBound = [](float a) { return std::cos(static_cast<double>(a) - 1e-7) + 1e-12; };
            const PerimeterCut cut{v.position, up, v.up, cosineBound(m), cosineBound(h), raise, &f.geo};
            IDWAccumulator<P16> a3 = acc;
            Vec3 T;
            if (PerimeterSurfacePointUnlessLow<false>(x, y, f.view.rows[p], f.view.rows[p + 1], f.view.rows[p + 2],
                                                      a3, f.geo, cutBlock, cut, &T)) {
              ++taken;
              ASSERT_EQ(T.x, pts.first.x);
              ASSERT_EQ(T.y, pts.first.y);
              ASSERT_EQ(T.z, pts.first.z);
            } else {
              ASSERT_GT(c1, cut.maxBound);
              ASSERT_GT(c2, cut.horizonBound);
            }
            if (cutBlock.demColumn != block.demColumn || cutBlock.demRow != block.demRow) {
              // An exact hit beside the kept block: the full sample leaves
              // the block, the cut's steps to the one beside, which holds
              // the sample.
              ASSERT_TRUE(a2.count == 1 && a2.weightSum == 1.0) << trial << " " << x << " " << y;
              ASSERT_LE(std::abs(cutBlock.demColumn - block.demColumn), 1);
              ASSERT_LE(std::abs(cutBlock.demRow - block.demRow), 1);
              ASSERT_TRUE(block.PlainlyOutside(x, y));
              ASSERT_FALSE(cutBlock.PlainlyOutside(x, y));
              ++besideHits;
              cutBlock = block;  // the two go on from one block
            }
            for (int32_t j = 0; j < 4; ++j) ASSERT_EQ(cutBlock.value[j], block.value[j]);
            const RowSpan<P16>* const rows[3] = {&f.view.rows[p], &f.view.rows[p + 1], &f.view.rows[p + 2]};
            const bool corners = AcceptedAreCornersAround(a3, rows, f.geo, x, y);
            bool searched = a3.count == a2.count;
            for (int32_t j = 0; j < a2.count && searched; ++j)
              searched = a3.candidatePoints[j] == a2.candidatePoints[j];
            ASSERT_TRUE(corners || searched) << trial << " " << x << " " << y;
            cornered += corners;
            ++samples;
            const float a = static_cast<float>(NadirAngle(v.position, up, pts.first));
            const float b = static_cast<float>(NadirAngle(v.position, v.up, pts.first));
            m = a > m ? a : m;
            h = b > h ? b : h;
            ++line.stepIndex;
            D += f.geo.stepAngle / kPerimeterStepsPerCell;
            PlaceAtStep(line);
          }
        },
        0.01, 3.12, 18.0);
  }
  EXPECT_GT(spared, tried / 100);
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(cornered, samples / 2);
  EXPECT_LT(besideHits, samples / 100);
}

// The same bits of two doubles (NaNs and signed zeros alike).
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameBlock(const TerrainBlock& a, const TerrainBlock& b) {
  const double da[] = {a.x0, a.y0, a.e1x, a.e1y, a.e2x, a.e2y, a.e3x, a.e3y, a.inverseD0, a.area, a.bendSq,
                       a.edgeUSq, a.edgeVSq, a.reachSq, a.lowest, a.highest};
  const double db[] = {b.x0, b.y0, b.e1x, b.e1y, b.e2x, b.e2y, b.e3x, b.e3y, b.inverseD0, b.area, b.bendSq,
                       b.edgeUSq, b.edgeVSq, b.reachSq, b.lowest, b.highest};
  for (size_t k = 0; k < std::size(da); ++k) ASSERT_TRUE(SameBits(da[k], db[k])) << "block field " << k;
  for (int32_t j = 0; j < 4; ++j) {
    ASSERT_TRUE(SameBits(a.value[j], b.value[j]));
    for (int32_t m = 0; m < 3; ++m) ASSERT_TRUE(SameBits(a.ground[j][m], b.ground[j][m]));
  }
  ASSERT_EQ(a.settled, b.settled);
  ASSERT_EQ(a.valid, b.valid);
  ASSERT_EQ(a.demColumn, b.demColumn);
  ASSERT_EQ(a.demRow, b.demRow);
  ASSERT_EQ(a.recorded, b.recorded);
  for (int32_t j = 0; j < 4; ++j) {
    ASSERT_EQ(a.record[j], b.record[j]);
    ASSERT_EQ(std::memcmp(&a.corner[j], &b.corner[j], sizeof a.corner[j]), 0);
  }
}

// The corner of b whose copy t is, or -1.
int32_t CornerOf(const TerrainBlock& b, const ZuGP::PointTerrain* t) {
  for (int32_t j = 0; j < 4; ++j)
    if (t == &b.corner[j]) return j;
  return -1;
}

// The same search; a point's terrain taken from a block's copies is the
// same corner of each one's own block.
void ExpectSameSearch(const IDWAccumulator<P16>& a, const TerrainBlock& aBlock, const IDWAccumulator<P16>& b,
                      const TerrainBlock& bBlock) {
  ASSERT_EQ(a.count, b.count);
  ASSERT_TRUE(SameBits(a.weightSum, b.weightSum));
  ASSERT_TRUE(SameBits(a.heightSum, b.heightSum));
  for (int32_t k = 0; k < 3; ++k) ASSERT_TRUE(SameBits(a.reference[k], b.reference[k]));
  for (int32_t j = 0; j < IDWAccumulator<P16>::kMaxCandidates; ++j) {
    ASSERT_EQ(a.candidatePoints[j], b.candidatePoints[j]) << j;
    const int32_t ca = CornerOf(aBlock, a.candidateTerrain[j]), cb = CornerOf(bBlock, b.candidateTerrain[j]);
    ASSERT_EQ(ca, cb) << j;
    if (ca < 0) {
      ASSERT_EQ(a.candidateTerrain[j], b.candidateTerrain[j]) << j;
    }
    ASSERT_TRUE(SameBits(a.candidateWeights[j], b.candidateWeights[j])) << j;
    ASSERT_TRUE(SameBits(a.candidateDistanceSq[j], b.candidateDistanceSq[j])) << j;
  }
}

// The sample lookup's AVX2 copy, run where the CPU has AVX2, against the
// plain one, sample by sample along fans of lines on random terrain of
// three cell sizes, each form with its own block and corner memo and the
// trace's own bounds (so that samples are both taken and spared): the
// same answer, point, block and search, to the bit.
TEST(PerimeterSampleCopy, TheAvx2LookupGivesThePlainOnesResultsToTheBit) {
  if (!kHostRunsAvx2) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937 random(5);
  size_t taken = 0, spared = 0;
  for (int32_t trial = 0; trial < 6; ++trial) {
    const double cells[3] = {0.0002, 0.001, 0.05};
    const Dem d = RoughDem(random, 2.0 + 25.0 * (trial % 4), 6.0, cells[trial % 3]);
    Fan f(d, 20, trial % 2 ? 600.0 : 1.0, 0.13);
    const ObserverPointView& v = f.g.observers[0].views[0];
    const Vec3 up = UnitVectorOrFallback(v.position);
    const double bound = f.view.Bound<false>();
    auto memoPlain = std::make_unique<CornerMemo<P16>>(), memoCopy = std::make_unique<CornerMemo<P16>>();
    memoPlain->NextBatch();
    memoCopy->NextBatch();
    const auto cosineBound = [](float a) { return std::cos(static_cast<double>(a) - 1e-7) + 1e-12; };
    f.Trace(
        [&](PerimeterSightLine<uint16_t>& line, IDWAccumulator<P16>& acc) {
          TerrainBlock blockPlain, blockCopy;
          IDWAccumulator<P16> plain = acc, copy = acc;
          plain.cornerMemo = memoPlain.get();
          copy.cornerMemo = memoCopy.get();
          double D = static_cast<double>(line.stepIndex) * (f.geo.stepAngle / kPerimeterStepsPerCell);
          float m = line.maxNadir, h = line.horizon;
          while (f.view.Inside<false>(line.position[1], bound) && line.stepIndex < line.stepCount) {
            const int32_t p = f.view.RelativeIndex<false>(line.position[1]);
            if (p < 0) break;
            const float x = line.position[0], y = line.position[1];
            const double raise = D * D * f.geo.halfRefraction * f.geo.a;
            const PerimeterCut cut{v.position, up, v.up, cosineBound(m), cosineBound(h), raise, &f.geo};
            Vec3 tPlain{-1.0, -1.0, -1.0}, tCopy{-1.0, -1.0, -1.0};
            const bool a = PerimeterSurfacePointUnlessLow<false>(x, y, f.view.rows[p], f.view.rows[p + 1],
                                                                 f.view.rows[p + 2], plain, f.geo, blockPlain, cut,
                                                                 &tPlain);
            double bu = 0.0, bv = 0.0;
            SampleInBlock(blockCopy, x, y, &bu, &bv);
            const bool b = PerimeterSurfacePointUnlessLowAvx2<false>(x, y, bu, bv, f.view.rows[p], f.view.rows[p + 1],
                                                                     f.view.rows[p + 2], copy, f.geo, blockCopy,
                                                                     cut, &tCopy);
            ASSERT_EQ(a, b) << trial;
            ASSERT_TRUE(SameBits(tPlain.x, tCopy.x) && SameBits(tPlain.y, tCopy.y) && SameBits(tPlain.z, tCopy.z))
                << trial;
            ExpectSameBlock(blockPlain, blockCopy);
            ExpectSameSearch(plain, blockPlain, copy, blockCopy);
            if (a) {
              ++taken;
              m = std::max(m, static_cast<float>(NadirAngle(v.position, up, tPlain)));
              h = std::max(h, static_cast<float>(NadirAngle(v.position, v.up, tPlain)));
            } else {
              ++spared;
            }
            ++line.stepIndex;
            D += f.geo.stepAngle / kPerimeterStepsPerCell;
            PlaceAtStep(line);
          }
        },
        0.01, 3.12, 18.0);
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(spared, 100u);
}

}  // namespace
