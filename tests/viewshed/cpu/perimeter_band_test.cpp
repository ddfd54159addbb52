// The band test of a perimeter step: which of a sample's candidates lie in
// the step's band along the line, against the same figures worked out in
// long double, at the band's edges exactly and around them.
#include "GPZUFunctions/viewshed/cpu/SightLineTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace ZuGP;
using namespace ZuGP::Sight;
using P16 = TaggedDatumPoint<uint16_t>;
using P32 = TaggedDatumPoint<int32_t>;

// Candidates of a made-up sample: each has a record, and a packed terrain
// copy only where `packed` says; the two hold different positions, so
// that a read of the wrong one shows. Slots past the count hold pointers
// no read may follow.
template <class Point>
struct Candidates {
  std::vector<Point> records;
  std::vector<PointTerrain> terrain;
  IDWAccumulator<Point> acc;

  Candidates(const std::vector<std::pair<float, float>>& at, const std::vector<bool>& packed) {
    const size_t n = at.size();
    records.resize(n);
    terrain.resize(n);
    for (size_t j = 0; j < n; ++j) {
      PointTerrain& t = terrain[j];
      Point& r = records[j];
      if (packed[j]) {
        t.column = at[j].first, t.row = at[j].second;
        r.datum.column = -7.0e6f, r.datum.row = 9.0e6f;
      } else {
        r.datum.column = at[j].first, r.datum.row = at[j].second;
      }
    }
    for (int32_t j = 0; j < IDWAccumulator<Point>::kMaxCandidates; ++j) {
      acc.candidatePoints[j] = reinterpret_cast<const Point*>(uintptr_t{0x10});
      acc.candidateTerrain[j] = reinterpret_cast<const PointTerrain*>(uintptr_t{0x20});
    }
    acc.count = static_cast<int32_t>(n);
    for (size_t j = 0; j < n; ++j) {
      acc.candidatePoints[j] = &records[j];
      acc.candidateTerrain[j] = packed[j] ? &terrain[j] : nullptr;
    }
  }
};

// The band by the definition, in long double: the candidate's projection
// on the step, in steps, in [here, here + 1) (NaN inside), or any at the
// first step. nearest: how close to an edge a projection came.
struct Expected {
  uint32_t band = 0;
  long double nearest = 1.0L;
};
Expected Reference(const std::vector<std::pair<float, float>>& at, const PerimeterBandStep& st) {
  Expected e;
  const long double s0 = st.s0, s1 = st.s1, len2 = s0 * s0 + s1 * s1;
  for (size_t j = 0; j < at.size(); ++j) {
    const long double cx = static_cast<long double>(at[j].first) - st.ox;
    const long double cy = static_cast<long double>(at[j].second) - st.oy;
    const long double along = (cx * s0 + cy * s1) / len2;
    const bool in = std::isnan(static_cast<double>(along)) || (along >= st.here && along < st.here + 1.0L);
    if (st.first || in) e.band |= uint32_t{1} << j;
    if (!std::isnan(static_cast<double>(along))) {
      const long double d = std::min(std::fabs(along - st.here), std::fabs(along - (st.here + 1.0L)));
      e.nearest = std::min(e.nearest, d);
    }
  }
  return e;
}

// The band of candidates at `at`, read from packed terrain or records as
// `packed` says, against the reference; candidates whose projection comes
// within 1e-9 steps of an edge, where rounding decides, are not compared.
template <class Point>
uint32_t ExpectBand(const std::vector<std::pair<float, float>>& at, const std::vector<bool>& packed,
                    const PerimeterBandStep& st, const char* what) {
  Candidates<Point> c(at, packed);
  const Expected e = Reference(at, st);
  const uint32_t band = PerimeterBandOf(c.acc, st);
  if (e.nearest > 1e-9L) {
    EXPECT_EQ(band, e.band) << what;
  }
  return band;
}

// Edges met exactly: along the columns with a unit step the projection is
// the column less the observer's, so a candidate at `here` is in and one
// at here + 1 is out; NaN positions are in; the first step takes all.
TEST(PerimeterBand, EdgesNaNAndTheFirstStep) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> at;
    PerimeterBandStep st;
    uint32_t band;
  };
  const Case cases[] = {
      {"on the near edge", {{12.0f, 3.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x1},
      {"on the far edge", {{13.0f, 3.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x0},
      {"just inside the far edge", {{12.99f, 3.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x1},
      {"before the band", {{11.5f, 40.0f}, {11.999f, -8.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x0},
      {"NaN column", {{nan, 3.0f}, {20.0f, 3.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x1},
      {"NaN row", {{20.0f, 3.0f}, {12.5f, nan}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, false}, 0x2},
      {"first step", {{-50.0f, 3.0f}, {12.5f, 3.0f}, {90.0f, 3.0f}}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, true}, 0x7},
      {"down the rows", {{5.0f, -5.0f}, {5.0f, -4.0f}, {5.0f, -5.5f}, {5.0f, -6.0f}},
       {5.0, 3.0, 0.0, -1.0, 1.0, 8.0, false},
       0x5},
      {"no candidates", {}, {2.0, 3.0, 1.0, 0.0, 1.0, 10.0, true}, 0x0},
  };
  for (const Case& k : cases) {
    for (const bool packed : {false, true}) {
      const std::vector<bool> p(k.at.size(), packed);
      EXPECT_EQ(ExpectBand<P16>(k.at, p, k.st, k.what), k.band) << k.what << (packed ? " packed" : "");
      EXPECT_EQ(ExpectBand<P32>(k.at, p, k.st, k.what), k.band) << k.what << (packed ? " packed" : "");
    }
  }
}

// Random steps and candidates around the sample, every count up to the
// most a search keeps, packed and record positions mixed, many near the
// band's edges.
TEST(PerimeterBand, RandomCandidatesOfEveryCount) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::bernoulli_distribution coin(0.5);
  int64_t inBand = 0, outBand = 0;
  for (int32_t trial = 0; trial < 4000; ++trial) {
    const double angle = 3.14159 * unit(random);
    const double len = 0.5 * std::pow(10.0, unit(random));
    PerimeterBandStep st;
    st.ox = 500.0 * unit(random), st.oy = 500.0 * unit(random);
    const float s0 = static_cast<float>(len * std::cos(angle)), s1 = static_cast<float>(len * std::sin(angle));
    st.s0 = s0, st.s1 = s1;
    st.inverseStepSq = 1.0 / (st.s0 * st.s0 + st.s1 * st.s1);
    const double k = std::floor(2000.0 * (0.5 + 0.5 * unit(random)));
    const float sx = static_cast<float>(st.ox + k * st.s0), sy = static_cast<float>(st.oy + k * st.s1);
    st.here = ((sx - st.ox) * st.s0 + (sy - st.oy) * st.s1) * st.inverseStepSq - 1e-3;
    st.first = trial % 97 == 0;
    const int32_t n = trial % (IDWAccumulator<P16>::kMaxCandidates + 1);
    std::vector<std::pair<float, float>> at;
    std::vector<bool> packed;
    for (int32_t j = 0; j < n; ++j) {
      // Cell centres around the sample, or a point placed a hair from an
      // edge of the band.
      float x, y;
      if (coin(random)) {
        x = std::floor(sx) + static_cast<float>(std::floor(3.0 * unit(random)));
        y = std::floor(sy) + static_cast<float>(std::floor(3.0 * unit(random)));
      } else {
        const double q = st.here + (coin(random) ? 0.0 : 1.0) + 1e-7 * unit(random);
        const double across = 2.0 * unit(random);
        x = static_cast<float>(st.ox + q * st.s0 - across * st.s1);
        y = static_cast<float>(st.oy + q * st.s1 + across * st.s0);
      }
      at.push_back({x, y});
      packed.push_back(coin(random));
    }
    const uint32_t b = ExpectBand<P16>(at, packed, st, "random");
    if (trial % 4 == 0) ExpectBand<P32>(at, packed, st, "random");
    if (HasFailure()) return;
    inBand += std::popcount(b), outBand += n - std::popcount(b);
  }
  // Both outcomes well represented.
  EXPECT_GT(inBand, 2000);
  EXPECT_GT(outBand, 2000);
}

}  // namespace
