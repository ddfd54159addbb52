// The above-ground-level tag pass on a tagged index with tags set by hand:
// which slots count as seen, the smallest height of the hidden slots, NaN
// slots, and the tags cleared and written back.
#include "GPZUFunctions/viewshed/op/PerimeterStages.h"
#include "tests/viewshed/cpu/terrain_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {

using P16 = ZuGP::TaggedDatumPoint<uint16_t>;
using TT = sighttest::Terrain<uint16_t, P16>;
using ZuGP::Sight::PassObserverGroup;

// Tags of the point at a DEM cell, set through the rows and written back.
void SetTags(TT& t, const std::map<std::pair<int, int>, ZuGP::TagBlock>& tags) {
  for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance()) {
    auto row = it.GetRow();
    for (P16& p : row->data->points) {
      auto f = tags.find({p.datum.demColumn, p.datum.demRow});
      if (f != tags.end()) p.tags = f->second;
    }
    std::vector<decltype(row)> one{row};
    auto at = it;
    t.index->UpdateRows(at, one.begin(), one.end());
  }
}

TEST(TagPass, HeightsFromTheHiddenSlotsAndClearedTags) {
  sighttest::Dem dem;
  dem.h = 23;  // 23 rows at 16 a step: write-back in chunks of 16 and 7
  TT t(dem);
  PassObserverGroup g;
  g.observers.push_back(t.ObserverAt(5, 11, 2.0));
  g.observers.push_back(t.ObserverAt(30, 11, 40.0));
  g.observers[1].surfaceOffset = 1.5;
  g.Prepare();
  // Nadir angles in front of the points: a little above and below level,
  // and steeply down.
  const float up = 1.5807964f, down = 1.5507964f, steep = 0.5f;
  struct Line {
    uint32_t slot;
    ZuGP::TagSide side;
    double distance;
    float nadir;
  };
  auto block = [](std::initializer_list<Line> v) {
    ZuGP::TagBlock b;
    for (const Line& l : v) ZuGP::PutAglSide(b, l.slot, l.side, ZuGP::SideKey(l.distance), l.nadir);
    return b;
  };
  constexpr auto L = ZuGP::TagSide::Left, R = ZuGP::TagSide::Right;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SetTags(t, {
                 {{10, 11}, block({{0, L, 1.0, steep}, {1, L, 1.0, up}})},         // seen by slot 0
                 {{11, 11}, block({{0, L, 0.2, steep}, {0, R, 0.8, up}})},         // the nearer line sees
                 {{12, 11}, ZuGP::TagBlock{}},                                      // no line
                 {{13, 11}, block({{0, R, 0.5, up}})},                              // slot 0 hidden
                 {{14, 11}, block({{0, L, 1.0, up}, {1, R, 0.3, down}})},           // both hidden
                 {{15, 11}, block({{0, L, 1.0, nan}, {1, L, 1.0, nan}})},           // every slot NaN
                 {{16, 11}, block({{0, L, 1.0, 1.2f}})},                            // passes below the ground
             });
  Zu::SparseRaster<float, uint16_t> agl(WKSEnvelope{0, 0, 40, 23}, {40, 23});
  GPZUViewshed::TagPass(g, 16, *t.index, agl);

  auto at = [&](int c, int r) {
    float v = -1.0f;
    return agl.GetCell(c, r, &v) ? v : nan;
  };
  EXPECT_EQ(at(10, 11), 0.0f);
  EXPECT_EQ(at(11, 11), 0.0f);
  EXPECT_TRUE(std::isnan(at(12, 11)));  // no entry
  const float h13 = at(13, 11), h14 = at(14, 11);
  EXPECT_GT(h13, 1.0f);
  EXPECT_LT(h13, 100.0f);
  // The second slot's observer stands 40 m up, its line falls: it gives the
  // lower height, which is kept.
  EXPECT_GT(h14, 0.0f);
  EXPECT_LT(h14, h13);
  EXPECT_TRUE(std::isnan(at(15, 11))) << at(15, 11);  // NoData, not the largest float
  EXPECT_EQ(at(16, 11), 0.0f);  // a negative height is 0

  // The height of slot 0 at (13, 11) by hand.
  const P16* p13 = nullptr;
  for (const P16& p : t.points)
    if (p.datum.demColumn == 13 && p.datum.demRow == 11) p13 = &p;
  ASSERT_NE(p13, nullptr);
  const ZuGP::GridFrame& f = t.index->Frame();
  const ZuGP::Sight::ObserverPointView& v = g.observers[0].views[0];
  const ZuGP::Sight::Vec3 P = ZuGP::Sight::Vec3{f.origin.X, f.origin.Y, f.origin.Z} +
                              ZuGP::Sight::FromFloats(p13->datum.ground);
  const double theta = ZuGP::Sight::CentralAngle(ZuGP::Sight::UnitVectorOrFallback(P), v.radial);
  const double h = (p13->datum.value + std::tan(theta) * std::tan(theta) * t.earth.halfRefraction * t.earth.a) *
                   t.earth.inverseA;
  ZuGP::Sight::Vec3 T;
  orbis_curv_to_cart(1.0, t.earth.e2, p13->datum.latitude, p13->datum.longitude, h, &T.x, &T.y, &T.z);
  const double want = ZuGP::Sight::AglHeightAtTarget(T, v.position, 0.0, t.earth.a, 1.0, static_cast<double>(up));
  EXPECT_EQ(h13, static_cast<float>(want));

  // Every tag block of every row is 0 again, in the store.
  size_t points = 0;
  for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
    for (const P16& p : it.GetRow()->data->points) {
      ++points;
      for (float x : p.tags.t) ASSERT_EQ(x, 0.0f);
    }
  EXPECT_EQ(points, t.points.size());
}

// The pass on several lanes, writing the rows back or not, gives every cell
// the height the one-thread pass gives it (whose heights are checked by hand
// above); the store's tags are zero after a write-back and as they were
// without one.
TEST(TagPass, LanesAndSkippedWriteBackKeepEveryHeight) {
  sighttest::Dem dem;
  dem.h = 37;
  const float up = 1.5807964f, down = 1.5507964f, steep = 0.5f;
  const float nadirs[] = {up, down, steep, std::numeric_limits<float>::quiet_NaN()};
  auto prepare = [&](TT& t, PassObserverGroup& g) {
    g.observers.push_back(t.ObserverAt(5, 11, 2.0));
    g.observers.push_back(t.ObserverAt(30, 20, 40.0));
    g.Prepare();
    std::map<std::pair<int, int>, ZuGP::TagBlock> tags;
    uint32_t k = 0;
    for (const P16& p : t.points) {
      ZuGP::TagBlock b;
      ++k;
      if (k % 5 == 0) continue;  // no line
      ZuGP::PutAglSide(b, 0, ZuGP::TagSide::Left, ZuGP::SideKey(0.3 + 0.1 * (k % 4)), nadirs[k % 4]);
      if (k % 3 == 0) ZuGP::PutAglSide(b, 1, ZuGP::TagSide::Right, ZuGP::SideKey(0.5), nadirs[(k / 3) % 4]);
      tags[{p.datum.demColumn, p.datum.demRow}] = b;
    }
    SetTags(t, tags);
  };
  auto storedTags = [](TT& t) {
    std::vector<ZuGP::TagBlock> all;
    for (auto it = t.index->BeginRows(); !(it == t.index->EndRows()); it.Advance())
      for (const P16& p : it.GetRow()->data->points) all.push_back(p.tags);
    return all;
  };
  TT one(dem);
  PassObserverGroup g1;
  prepare(one, g1);
  Zu::SparseRaster<float, uint16_t> want(WKSEnvelope{0, 0, 40, 37}, {40, 37});
  GPZUViewshed::TagPass(g1, 16, *one.index, want);

  struct Case {
    uint32_t lanes;
    uint16_t rows;
    bool writeBack;
  } cases[] = {{3, 16, true}, {4, 1, false}, {16, 2, true}, {1, 16, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.lanes << " lanes, " << k.rows << " rows, " << k.writeBack);
    TT t(dem);
    PassObserverGroup g;
    prepare(t, g);
    const auto before = storedTags(t);
    Zu::TallyWalk walk;
    walk.lanes = k.lanes;
    walk.writeBack = k.writeBack;
    Zu::SparseRaster<float, uint16_t> agl(WKSEnvelope{0, 0, 40, 37}, {40, 37});
    GPZUViewshed::TagPass(g, k.rows, *t.index, agl, walk);
    size_t present = 0;
    for (int r = 0; r < 37; ++r)
      for (int c = 0; c < 40; ++c) {
        float a = 0.0f, b = 0.0f;
        const bool ha = agl.GetCell(c, r, &a), hb = want.GetCell(c, r, &b);
        ASSERT_EQ(ha, hb) << c << ", " << r;
        present += ha;
        if (ha) {
          EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c << ", " << r << ": " << a << " " << b;
        }
      }
    EXPECT_GT(present, 100u);
    const auto after = storedTags(t);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0, nonZero = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      changed += std::memcmp(&after[i], &before[i], sizeof(ZuGP::TagBlock)) != 0;
      for (float x : after[i].t) nonZero += x != 0.0f;
    }
    if (k.writeBack) {
      EXPECT_EQ(nonZero, 0u);
    } else {
      EXPECT_EQ(changed, 0u);
    }
  }
}

TEST(TagPass, MoreThanEightPointsAreRefused) {
  // Slots past the eighth would read the next layer of the tag block.
  PassObserverGroup g;
  sighttest::Dem dem;
  TT t(dem);
  for (int k = 0; k < 9; ++k) g.observers.push_back(t.ObserverAt(2 + k, 5, 2.0));
  g.Prepare();
  Zu::SparseRaster<float, uint16_t> agl(WKSEnvelope{0, 0, 40, 40}, {40, 40});
  EXPECT_THROW(GPZUViewshed::TagPass(g, 16, *t.index, agl), std::invalid_argument);
}

}  // namespace
