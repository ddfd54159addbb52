// The traces' sampler (the DEM block kept from sample to sample, with and
// without the points visited) against the DEM bilinear between cell
// centres, computed from the DEM itself, and against the full search at
// every sample, along lines in every direction and across holes of no
// data.
#include "sample_lines.h"
#include "terrain_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace sighttest;
using P16 = ZuGP::DatumPoint<uint16_t>;

// Walks each line through one batch of the window, as a trace does, and
// checks every sample's terrain point.
template <bool kDescending>
void CheckLines(const Terrain<uint16_t>& t, const std::vector<LineCase>& cases, bool withHoles) {
  const GridGeometry g = GridGeometryOf(*t.index);
  auto window = kDescending ? RowWindow<uint16_t, P16>::InitReverse(16, t.index.get())
                            : RowWindow<uint16_t, P16>::InitForward(16, t.index.get());
  window.Advance();
  const WindowView<P16> view = window.View();
  const double toDegrees = 1 / t.earth.angularFactor;
  for (const LineCase& c : cases) {
    IDWAccumulator<P16> acc, full, visited;
    PrepareSampler(acc, g.stepAngle);
    PrepareSampler(full, g.stepAngle);
    PrepareSampler(visited, g.stepAngle);
    TerrainBlock block, visitedBlock;
    const double length = std::hypot(c.x1 - c.x0, c.y1 - c.y0);
    const int32_t n = static_cast<int32_t>(length * c.stepsPerCell);
    int32_t compared = 0, onTerrain = 0;
    for (int32_t k = 0; k <= n; ++k) {
      const float x = c.x0 + (c.x1 - c.x0) * static_cast<float>(k) / static_cast<float>(n);
      const float y = c.y0 + (c.y1 - c.y0) * static_cast<float>(k) / static_cast<float>(n);
      const int32_t i = view.RelativeIndex<kDescending>(y);
      if (i < 0) continue;
      const double raise = 0.25 * k;  // the traces' refraction raise, metres
      const Vec3 T = TraceSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], acc, g,
                                                    block, raise);
      const Vec3 want = GetSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], full,
                                                     g, raise, 0.0)
                            .first;
      // The perimeter lines' road: the points visited, the kept block
      // standing in for the search.
      const Vec3 V = GetSurfacePoint<kDescending>(x, y, view.rows[i], view.rows[i + 1], view.rows[i + 2], visited, g,
                                                  raise, 0.0, &visitedBlock)
                         .first;
      // The kept block gives what the search gives, to rounding, and the
      // visit finds the search's points.
      EXPECT_NEAR(Norm(T - want) * g.a, 0.0, 1e-6) << c.what << " sample " << k;
      EXPECT_NEAR(Norm(V - want) * g.a, 0.0, 1e-6) << c.what << " sample " << k;
      ASSERT_EQ(visited.count, full.count) << c.what << " sample " << k;
      for (int32_t j = 0; j < full.count; ++j) EXPECT_EQ(visited.candidatePoints[j], full.candidatePoints[j]);
      ++compared;
      double lat = 0, lon = 0, h = 0;
      ToGeodetic(T, t.earth.e2, &lat, &lon, &h);
      const double z = BilinearTerrain(t.dem, lon * toDegrees, lat * toDegrees);
      if (z != z) continue;
      // Bilinear on the index plane and between the DEM's cell centres part
      // by the projection's bend across one cell: millimetres here.
      EXPECT_NEAR(h * g.a - raise, z, 0.01) << c.what << " sample " << k;
      ++onTerrain;
    }
    EXPECT_GT(compared, n / 2) << c.what;
    if (!withHoles) {
      EXPECT_GT(onTerrain, n / 2) << c.what;
    }
  }
}

TEST(TraceSampler, KeptBlocksGiveTheBilinearTerrainAndTheSearchsAnswer) {
  Dem dem;
  dem.h = 16;  // one batch of the window holds every row, either way
  dem.height = [](int32_t c, int32_t r) {
    return 500.0 + 40.0 * std::sin(0.7 * c) * std::cos(0.45 * r) + 3.0 * c - 2.0 * r + ((c * 7 + r * 3) % 5);
  };
  Terrain<uint16_t> t(dem);
  CheckLines<false>(t, kLines, false);
  CheckLines<true>(t, kLines, false);
}

TEST(TraceSampler, HolesOfNoDataGiveTheSearchsAnswer) {
  Dem dem;
  dem.h = 16;  // one batch of the window holds every row, either way
  dem.height = [](int32_t c, int32_t r) {
    if ((c % 9 == 4 && r % 4 != 0) || (r == 6 && c > 20)) return std::nan("");
    return 300.0 + 25.0 * std::cos(0.3 * c + 0.2 * r) + 1.5 * r;
  };
  Terrain<uint16_t> t(dem);
  CheckLines<false>(t, kLines, true);
  CheckLines<true>(t, kLines, true);
}

}  // namespace
