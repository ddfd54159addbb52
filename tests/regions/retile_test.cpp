// Coarsening of input tiles against the area-weighted mean worked out here.
#include "GPZUFunctions/regions/Retile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using namespace regions;

// One input tile list over a grid (at most 256 x 256 here); NaN is NoData.
InputTiles TilesOf(int32_t columns, int32_t rows, const std::vector<double>& v) {
  InputTiles tiles;
  std::vector<double> values(v.size());
  std::vector<uint8_t> nd(v.size());
  for (size_t i = 0; i < v.size(); ++i) values[i] = std::isnan(v[i]) ? 0 : v[i], nd[i] = std::isnan(v[i]);
  auto t = std::make_shared<initialTile>(0, 0, 0, columns, rows);
  t->SetData(values.data(), nd.data(), v.size());
  t->SaveOrThrow();
  t->FreeData();
  tiles.push_back(t);
  return tiles;
}

std::vector<double> Cells(InputTiles& tiles) {
  std::vector<double> out;
  for (auto& t : tiles) {
    t->LoadOrThrow();
    for (size_t i = 0; i < t->values.size(); ++i) out.push_back(t->noDataBytes[i] ? std::nan("") : t->values[i]);
  }
  return out;
}

TEST(Retile, SameSizeReproducesTheCellsAndTheirNoData) {
  const double nan = std::nan("");
  const std::vector<double> v = {1, 2, nan, 4, 5, 6, 7, nan, 9, 10, 11, 12};
  InputTiles old = TilesOf(4, 3, v), fresh;
  bool failed = false;
  ResizeTiles(old, 4, 4, 3, 4, 3, fresh, failed, nullptr);
  ASSERT_FALSE(failed);
  const std::vector<double> got = Cells(fresh);
  ASSERT_EQ(got.size(), v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_EQ(got[i], v[i]) << i;
    }
  }
}

TEST(Retile, HalvingAveragesFourCellsAndNeedsMoreDataThanNoData) {
  const double nan = std::nan("");
  // 4 x 4 to 2 x 2: each new cell covers a 2 x 2 block with equal weights.
  const std::vector<double> v = {1, 3, 10, nan,  //
                                 5, 7, nan, 20,  //
                                 nan, nan, 2, 2,  //
                                 nan, 8, 2, nan};
  InputTiles old = TilesOf(4, 4, v), fresh;
  bool failed = false;
  ResizeTiles(old, 4, 4, 4, 2, 2, fresh, failed, nullptr);
  ASSERT_FALSE(failed);
  const std::vector<double> got = Cells(fresh);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[0], 4.0);     // (1 + 3 + 5 + 7) / 4
  EXPECT_TRUE(std::isnan(got[1]));   // half data, half NoData
  EXPECT_TRUE(std::isnan(got[2]));   // one of four
  EXPECT_DOUBLE_EQ(got[3], 2.0);     // three of four
}

TEST(Retile, ThirdsWeighPartlyCoveredCellsByTheirShare) {
  // 3 x 1 to 2 x 1: the new cells cover old [0, 1.5) and [1.5, 3).
  InputTiles old = TilesOf(3, 1, {2, 8, 20}), fresh;
  bool failed = false;
  ResizeTiles(old, 3, 3, 1, 2, 1, fresh, failed, nullptr);
  ASSERT_FALSE(failed);
  const std::vector<double> got = Cells(fresh);
  EXPECT_DOUBLE_EQ(got[0], (2 * 1.0 + 8 * 0.5) / 1.5);
  EXPECT_DOUBLE_EQ(got[1], (8 * 0.5 + 20 * 1.0) / 1.5);
}

TEST(Retile, AnUnreadableOldTileFailsAndStopsAtThatTile) {
  // Old tiles never saved: the first new tile cannot read them.
  InputTiles old;
  old.push_back(std::make_shared<initialTile>(0, 0, 0, 256, 1));
  old.push_back(std::make_shared<initialTile>(1, 256, 0, 256, 1));
  InputTiles fresh;
  bool failed = false;
  ResizeTiles(old, 512, 512, 1, 300, 1, fresh, failed, nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(fresh.size(), 1u);
}

}  // namespace

namespace {

TEST(Retile, AFailedAllocationIsThrownOnNotTakenForAFullDisk) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer stops the program at such a request";
#endif
  // Only where the kernel refuses what it cannot back; with overcommit
  // always on, the request would be granted and then filled.
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int overcommit = 1;
  if (!(mode >> overcommit) || overcommit == 1) GTEST_SKIP() << "memory overcommit is always on";
  InputTiles old;
  bool failed = false;
  // 2^33 doubles (64 GiB) for one tile's buffer: more than the machine has.
  EXPECT_THROW(regions::ResampleTile(old, 1, 1, 1, 0, 0, 0, 1 << 30, 8, failed, 1.0, 1.0), std::bad_alloc);
  EXPECT_TRUE(failed);
}

}  // namespace
