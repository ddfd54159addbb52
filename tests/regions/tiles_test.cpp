// Tiles on disk: what a save and a load keep, that their files never show
// in the scratch folder, the accessor's tile limit and the deferred resets.
#include "GPZUFunctions/regions/Tiles.h"
#include "tests/regions/grid_fixture.h"
#include "tests/support/scoped_tmpdir.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace regions;
using regions::test::GridFixture;

// Gives each test a scratch folder of its own and points the temporary directory at it, so a
// leftover tile file would show up there.
class TileFiles : public testing::Test {
 protected:
  TileFiles() : tmp_(folder_.path()) {}
  // Counts directory entries only. A file that is unlinked while still open has no entry, so this
  // can hold while the tile can still be read back.
  bool FolderEmpty() const { return fs::is_empty(folder_.path()); }
  // Must stay declared before tmp_: members are built in declaration order, and tmp_ takes its
  // path from this folder.
  gpzu::test::ScratchFolder folder_{"regions-tiles"};
  gpzu::test::ScopedTmpDir tmp_;
};

TEST_F(TileFiles, InputTilesComeBackAsSavedAndLeaveNoFileBehind) {
  // 4e300 is beyond the range of a float, so the exact comparison below holds only if values are
  // stored as doubles. The -2 is flagged NoData and must still come back as a number.
  const std::vector<double> v = {1.5, -2, 3, 4e300, 5, 6};
  const std::vector<uint8_t> nd = {0, 1, 0, 0, 1, 0};
  initialTile with(7, 256, 512, 3, 2);
  with.SetData(v.data(), nd.data(), v.size());
  ASSERT_EQ(with.Save(), 0);
  // A second save replaces the content of both files.
  std::vector<double> v2 = v;
  // Only the first value differs between the two saves, so reading back 9 and not 1.5 proves the
  // second save won.
  v2[0] = 9;
  with.SetData(v2.data(), nd.data(), v2.size());
  ASSERT_EQ(with.Save(), 0);
  with.FreeData();
  EXPECT_TRUE(with.values.empty());
  EXPECT_TRUE(FolderEmpty());  // unlinked once open
  ASSERT_TRUE(with.Load());
  EXPECT_EQ(with.values, v2);
  EXPECT_EQ(with.noDataBytes, nd);
  EXPECT_EQ(with.firstColumn, 256);
  EXPECT_EQ(with.firstRow, 512);

  initialTile without(8, 0, 0, 3, 2);
  // A null flag pointer means the tile has no NoData at all: no flag file is written and
  // noDataBytes stays empty after a load, so it can't be indexed like values.
  without.SetData(v.data(), nullptr, v.size());
  ASSERT_EQ(without.Save(), 0);
  without.FreeData();
  ASSERT_TRUE(without.Load());
  EXPECT_EQ(without.values, v);
  EXPECT_TRUE(without.noDataBytes.empty());
  EXPECT_FALSE(without.noDataFileWritten);

  // With nothing saved, Load reports false, while LoadOrThrow turns the same failure into an
  // exception.
  initialTile never(9, 0, 0, 1, 1);
  EXPECT_FALSE(never.Load());
  EXPECT_THROW(never.LoadOrThrow(), TileFileError);
}

TEST_F(TileFiles, WorkingTilesKeepEveryStoredFieldAndDeriveTheirCellPlaces) {
  const std::vector<double> v = {1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> nd = {0, 0, 1, 0, 0, 0};
  // The tile starts at column 512, row 256 and is 3 cells wide, so cells[4] is its second column
  // and second row: column 513, row 257 once loaded.
  initialTile in(3, 512, 256, 3, 2);
  in.SetData(v.data(), nd.data(), v.size());
  rasterTile t(in);
  EXPECT_TRUE(t.loaded);
  EXPECT_EQ(+t.cells[4].column, 0);  // places come only with a load
  EXPECT_TRUE(t.cells[2].noData());
  // These numbers are exact in binary, so the equality checks after the load need no tolerance.
  t.cells[4].latitude = 36.5;
  t.cells[4].longitude = -84.25;
  t.cells[4].seedDistance = 2.5f;
  t.cells[4].regionNumber = 7;
  // The state and both flags are set on one cell to show that none of them overwrites another, in
  // memory or in the file.
  t.cells[4].setState(4);
  t.cells[4].set(RegionCell::kNearLandUse, true);
  t.cells[4].set(RegionCell::kInLandUse, true);
  ASSERT_EQ(t.Save(), 0);
  t.Unload();
  EXPECT_FALSE(t.loaded);
  EXPECT_TRUE(FolderEmpty());
  ASSERT_TRUE(t.EnsureLoaded());
  const RegionCell& c = t.cells[4];
  EXPECT_EQ(+c.latitude, 36.5);
  EXPECT_EQ(+c.longitude, -84.25);
  EXPECT_EQ(+c.seedDistance, 2.5f);
  EXPECT_EQ(+c.value, 5.0);
  EXPECT_EQ(+c.regionNumber, 7);
  EXPECT_EQ(c.state(), 4);
  EXPECT_TRUE(c.has(RegionCell::kNearLandUse) && c.has(RegionCell::kInLandUse));
  EXPECT_EQ(+c.column, 513);
  EXPECT_EQ(+c.row, 257);
  EXPECT_TRUE(t.cells[2].noData());
}

TEST_F(TileFiles, AccessorFindsCellsAcrossTilesAndEdges) {
  // 257 x 3: two tile columns, the second one cell wide.
  std::vector<double> v(257 * 3);
  // Each value equals its own cell index, so a wrong lookup shows which cell was returned.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  GridFixture g(257, 3, v);
  EXPECT_EQ(g.map.size(), 2u);
  // Index 255 ends the first tile's top row, 256 is the lone column of the second tile, 257 is
  // back in the first tile at row 1, and 770 = 2 * 257 + 256 is the last cell.
  for (int64_t i : {int64_t{0}, int64_t{255}, int64_t{256}, int64_t{257}, int64_t{770}}) {
    const RegionCell* c = g.tiles->GetCell(g.map, i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(+c->value, static_cast<double>(i));
  }
  // A key absent from the map: no cell and no tile.
  RasterTileMap empty;
  TileSet none(empty, 10);
  // Starts as a non-null dummy that is never dereferenced, so a null afterwards shows that GetCell
  // wrote it.
  rasterTile* tile = reinterpret_cast<rasterTile*>(1);
  EXPECT_EQ(none.GetCell(empty, 5, &tile), nullptr);
  EXPECT_EQ(tile, nullptr);
}

TEST_F(TileFiles, TheTwoHundredFiftySeventhTileSwapsOutAllButThePinned) {
  // 257 tiles of one row each (tile columns of 256 cells).
  const int32_t columns = 257 * 256;
  GridFixture g(columns, 1, std::vector<double>(static_cast<size_t>(columns), 1.0));
  ASSERT_EQ(g.map.size(), 257u);
  rasterTile* first = nullptr;
  RegionCell* c0 = g.tiles->GetCell(g.map, 0, &first);
  c0->value = 42;  // written by the swap-out
  // Pinning keeps this tile loaded when the limit is reached.
  first->pinned = true;
  // Loads tiles 1 to 255, which with tile 0 makes 256 and just fills the limit.
  for (int32_t k = 1; k < 256; ++k) g.tiles->GetCell(g.map, static_cast<int64_t>(k) * 256);
  EXPECT_EQ(g.tiles->loadedCount(), 256);
  // Output of the next call is captured and dropped, not checked.
  testing::internal::CaptureStdout();
  g.tiles->GetCell(g.map, static_cast<int64_t>(256) * 256);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.tiles->loadedCount(), 2);  // the pinned one and the new one
  EXPECT_TRUE(first->loaded);
  // The pin has to go first, or SwapOut would leave this tile in memory.
  first->pinned = false;
  g.tiles->SwapOut(g.map);
  EXPECT_FALSE(first->loaded);
  EXPECT_EQ(+g.tiles->GetCell(g.map, 0)->value, 42.0);
}

TEST_F(TileFiles, DeferredResetAndClearFollowTheirRules) {
  const double nan = std::nan("");
  GridFixture g(4, 1, {1, nan, 3, 4});
  g.At(0, 0).setState(1);  // a region cell
  g.At(2, 0).setState(4);  // excluded by land use
  g.At(3, 0).seedDistance = 3;
  g.At(3, 0).set(RegionCell::kInFrontier, true);
  g.Touch(0, 0);
  // Reset keeps what blocks a cell for good: state 4 stays and NoData goes to state 1, while
  // region cells return to 0 and the seed distance to -1.
  TileSet::MarkAllForReset(g.map);
  EXPECT_EQ(g.At(0, 0).state(), 0);
  EXPECT_EQ(g.At(1, 0).state(), 1);  // NoData counts as taken
  EXPECT_EQ(g.At(2, 0).state(), 4);
  EXPECT_EQ(+g.At(3, 0).seedDistance, -1.0f);
  EXPECT_FALSE(g.At(3, 0).has(RegionCell::kInFrontier));
  g.At(2, 0).set(RegionCell::kNearLandUse, true);
  TileSet::MarkAllForClear(g.map);
  // Clear goes further than reset: the NoData cell (1) and the excluded cell (4) also drop to
  // state 0, yet the NoData mark and the kNearLandUse flag survive.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(g.At(c, 0).state(), 0);
  EXPECT_TRUE(g.At(1, 0).noData());
  EXPECT_TRUE(g.At(2, 0).has(RegionCell::kNearLandUse));
}

TEST_F(TileFiles, ValueRangeKeepsChangesMadeBeforeIt) {
  GridFixture g(3, 1, {5, -2, 7});
  g.At(0, 0).value = 100;  // changed, not yet written
  g.Touch(0, 0);
  double lo, hi;
  // The upper bound would be 7 if the range came from the stored values alone. The call also
  // unloads the tiles, so cells must be fetched again afterwards.
  ASSERT_TRUE(g.tiles->ValueRange(g.map, lo, hi));
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 100.0);
  EXPECT_EQ(g.tiles->loadedCount(), 0);
  EXPECT_EQ(+g.At(0, 0).value, 100.0);  // the change outlived the unload

  const double nan = std::nan("");
  GridFixture none(2, 1, {nan, nan});
  // Without a single data cell the call returns false and sets both bounds to 0, replacing the -2
  // and 100 left from above.
  EXPECT_FALSE(none.tiles->ValueRange(none.map, lo, hi));
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
}

}  // namespace
