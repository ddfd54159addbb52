// The segmentation engine on tiny rasters made here: the seam run scan and
// the union of paired segments against a brute-force grouping, a segment cut
// by a tile seam joined again in its true mean colour, the numbering of
// segments, the attributes of shapes whose area, border and box are known,
// mean shift segmentation of flat regions, and tile sizes of 0 refused.
#include "platform/pixmere/segment_attributes.h"
#include "platform/pixmere/segmentation.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <numbers>
#include <random>
#include <set>

namespace {

using pixmere::SeamPair;

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset Mem(int w, int h, int bands, GDALDataType type) {
  GDALAllRegister();
  auto* drv = GetGDALDriverManager()->GetDriverByName("MEM");
  return Dataset(drv->Create("", w, h, bands, type, nullptr));
}

void Put(GDALDataset* ds, int band, std::vector<uint8_t> v) {
  ASSERT_EQ(ds->GetRasterBand(band)->RasterIO(GF_Write, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), v.data(),
                                              ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Byte, 0, 0),
            CE_None);
}

template <class T>
std::vector<T> Get(GDALDataset* ds, int band, GDALDataType type) {
  std::vector<T> v(static_cast<size_t>(ds->GetRasterXSize()) * ds->GetRasterYSize());
  EXPECT_EQ(ds->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), v.data(),
                                              ds->GetRasterXSize(), ds->GetRasterYSize(), type, 0, 0),
            CE_None);
  return v;
}

Dataset Ids(int w, int h, const std::vector<int32_t>& ids) {
  auto ds = Mem(w, h, 1, GDT_Int32);
  std::vector<int32_t> copy = ids;
  EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, copy.data(), w, h, GDT_Int32, 0, 0), CE_None);
  return ds;
}

// Groups of the pair graph by search, numbered by ascending smallest id.
std::map<int32_t, int32_t> BruteGroups(const std::vector<SeamPair>& pairs) {
  std::map<int32_t, std::set<int32_t>> next;
  for (auto p : pairs) next[p.first].insert(p.second), next[p.second].insert(p.first);
  std::map<int32_t, int32_t> group;
  int32_t g = 0;
  for (auto& [id, _] : next) {  // ascending ids: each group met first at its smallest
    if (group.count(id)) continue;
    std::vector<int32_t> stack{id};
    group[id] = g;
    while (!stack.empty()) {
      int32_t v = stack.back();
      stack.pop_back();
      for (int32_t u : next[v])
        if (!group.count(u)) group[u] = g, stack.push_back(u);
    }
    ++g;
  }
  return group;
}

TEST(SegmentUnions, GroupsAreTheConnectedPiecesOfThePairs) {
  struct Case {
    const char* name;
    std::vector<SeamPair> pairs;
    int32_t ids;
  };
  const std::vector<Case> cases = {
      {"three and two", {{5, 3}, {3, 9}, {12, 14}}, 16},
      {"a pair with itself", {{7, 7}}, 8},
      {"a chain given from its far end", {{9, 8}, {8, 7}, {7, 6}, {6, 2}}, 10},
      {"two roots joined late", {{4, 6}, {2, 8}, {8, 6}, {1, 9}}, 10},
      {"repeated pairs", {{3, 1}, {1, 3}, {3, 1}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> map(c.ids, -1);
    int32_t groups = -5;
    pixmere::ResolveSegmentUnions(c.pairs, map, &groups);
    const auto truth = BruteGroups(c.pairs);
    std::set<int32_t> distinct;
    for (auto& [id, g] : truth) distinct.insert(g);
    EXPECT_EQ(groups, static_cast<int32_t>(distinct.size()));
    for (int32_t id = 0; id < c.ids; ++id) EXPECT_EQ(map[id], truth.count(id) ? truth.at(id) : -1) << "id " << id;
  }
  // Random pair lists against the search.
  std::mt19937 gen(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::uniform_int_distribution<int32_t> id(1, 60);
    std::vector<SeamPair> pairs(1 + trial % 40);
    for (auto& p : pairs) p = {id(gen), id(gen)};
    std::vector<int32_t> map(61, -1);
    int32_t groups = 0;
    pixmere::ResolveSegmentUnions(pairs, map, &groups);
    const auto truth = BruteGroups(pairs);
    for (int32_t i = 0; i <= 60; ++i) ASSERT_EQ(map[i], truth.count(i) ? truth.at(i) : -1) << "trial " << trial;
  }
  // No pairs: nothing changes.
  std::vector<int32_t> map(4, -1);
  int32_t groups = 9;
  pixmere::ResolveSegmentUnions({}, map, &groups);
  EXPECT_EQ(groups, 9);
  EXPECT_EQ(map, std::vector<int32_t>(4, -1));
}

TEST(SeamScan, RunsOfSevenCellsPairAndTheLastStepDoesNotCount) {
  struct Case {
    const char* name;
    int32_t length;  // strip cells
    int32_t from, to;  // cells [from, to) hold 1 above and 2 below
    bool paired;
  };
  const std::vector<Case> cases = {
      {"seven cells inside", 20, 3, 10, true},
      {"six cells inside", 20, 3, 9, false},
      {"seven cells up to the end", 20, 13, 20, false},
      {"eight cells up to the end", 20, 12, 20, true},
      {"the whole strip", 10, 0, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> u(c.length), l(c.length);
    for (int32_t i = 0; i < c.length; ++i) {
      const bool in = i >= c.from && i < c.to;
      u[i] = in ? 1 : 10 + i;  // outside the run every cell is its own id
      l[i] = in ? 2 : 50 + i;
    }
    std::vector<SeamPair> pairs;
    pixmere::ScanSeamStrip(u.data(), l.data(), nullptr, nullptr, c.length, &pairs);
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), SeamPair{1, 2}), c.paired ? 1 : 0);
  }
  // An invalid cell in the run breaks it.
  std::vector<int32_t> u(20, 1), l(20, 2);
  std::vector<uint8_t> valid(20, 1);
  valid[6] = 0;
  std::vector<SeamPair> pairs;
  pixmere::ScanSeamStrip(u.data(), l.data(), valid.data(), valid.data(), 12, &pairs);
  EXPECT_TRUE(pairs.empty());
}

// A 240 x 120 raster in two tiles of 120 x 120: a band of colour 100 (left
// tile) and 110 (right tile) across the seam, rows 20 to 79; elsewhere 30
// left and 200 right, and a 10 x 10 patch each side of the seam (40 and 50)
// at rows 95 to 104, too small to pair.
struct SeamFixture {
  static constexpr int W = 240, H = 120, T = 120;
  Dataset seg = Mem(W, H, 1, GDT_Byte);
  std::vector<uint8_t> cells = std::vector<uint8_t>(W * H);
  SeamFixture() {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t v = x < T ? 30 : 200;
        if (y >= 20 && y < 80) v = x < T ? 100 : 110;
        if (y >= 95 && y < 105 && x >= T - 10 && x < T) v = 40;
        if (y >= 95 && y < 105 && x >= T && x < T + 10) v = 50;
        cells[y * W + x] = v;
      }
    Put(seg.get(), 1, cells);
  }
};

TEST(SeamMerge, ASegmentCutByTheSeamIsJoinedInItsMeanColour) {
  SeamFixture f;
  auto index = Mem(f.W, f.H, 1, GDT_Int32);
  auto out = Mem(f.W, f.H, 1, GDT_Byte);
  std::wstring why;
  ASSERT_EQ(pixmere::MergeTileSeams(f.seg.get(), index.get(), out.get(), f.T, f.T, &why), S_OK) << why.c_str();
  const auto got = Get<uint8_t>(out.get(), 1, GDT_Byte);
  // The band's two halves are equal in size: their mean is 105. The plain
  // parts above and below the band (30 | 200) also meet along the seam and
  // are large: joined too, above and below, each in the mean of its cells
  // (equal counts on both sides, so the mean of all of them).
  double plainSum = 0, plainCount = 0;
  for (size_t i = 0; i < f.cells.size(); ++i)
    if (f.cells[i] == 30 || f.cells[i] == 200) plainSum += f.cells[i], plainCount += 1;
  const auto plain = static_cast<uint8_t>(std::trunc(plainSum / plainCount + 0.5));
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      const uint8_t before = f.cells[y * f.W + x];
      const uint8_t expected = (before == 100 || before == 110) ? 105 : (before == 30 || before == 200) ? plain : before;
      ASSERT_EQ(got[y * f.W + x], expected) << x << "," << y;
    }
}

TEST(SeamMerge, SmallOrShortMeetingsStayApart) {
  // Only the small patches and short runs face each other.
  constexpr int W = 200, H = 50, T = 100;
  std::vector<uint8_t> cells(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cells[y * W + x] = static_cast<uint8_t>(1 + (y / 6) * 2 + (x < T ? 0 : 1));
  auto seg = Mem(W, H, 1, GDT_Byte);
  Put(seg.get(), 1, cells);
  auto index = Mem(W, H, 1, GDT_Int32), out = Mem(W, H, 1, GDT_Byte);
  std::wstring why;
  // Runs of six cells along the seam (rows of 6): no pair at all.
  EXPECT_EQ(pixmere::MergeTileSeams(seg.get(), index.get(), out.get(), T, T, &why), S_FALSE);
  // Runs long enough, but both segments at most 97 cells across and down.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cells[y * W + x] = static_cast<uint8_t>(x < T ? (x < 3 ? 7 : 8) : (x < 197 ? 9 : 7));
  Put(seg.get(), 1, cells);
  std::vector<SeamPair> pairs;
  auto ids = Mem(W, H, 1, GDT_Int32);
  int32_t count = 0;
  double range = 0;
  ASSERT_EQ(pixmere::CreateIndexRasterFromSegmentRaster(seg.get(), ids.get(), T, T, false, &count, &range, &why), S_OK);
  ASSERT_EQ(pixmere::FindTileSeamPairs(ids.get(), T, T, &pairs), S_OK);
  EXPECT_TRUE(pairs.empty());
  // The right one 98 columns wide: paired.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cells[y * W + x] = static_cast<uint8_t>(x < T ? (x < 3 ? 7 : 8) : (x < 198 ? 9 : 7));
  Put(seg.get(), 1, cells);
  ASSERT_EQ(pixmere::CreateIndexRasterFromSegmentRaster(seg.get(), ids.get(), T, T, false, &count, &range, &why), S_OK);
  ASSERT_EQ(pixmere::FindTileSeamPairs(ids.get(), T, T, &pairs), S_OK);
  EXPECT_EQ(pairs.size(), 1u);
}

TEST(SegmentIndex, NumbersInRowOrderAndCrossTileOnly) {
  // 6 x 4, tiles of 3 x 2. Colours:
  //   1 1 2 | 2 3 3
  //   1 4 2 | 5 5 3
  //   -----------
  //   6 6 6 | 7 0* 7     (* NoData)
  //   6 6 6 | 7 7 7
  constexpr int W = 6, H = 4;
  std::vector<uint8_t> c = {1, 1, 2, 2, 3, 3, 1, 4, 2, 5, 5, 3, 6, 6, 6, 7, 0, 7, 6, 6, 6, 7, 7, 7};
  auto seg = Mem(W, H, 1, GDT_Byte);
  Put(seg.get(), 1, c);
  seg->GetRasterBand(1)->SetNoDataValue(0);
  struct Case {
    const char* name;
    bool interOnly;
    std::vector<int32_t> expected;
    int32_t count;
    double range;
  };
  const std::vector<Case> cases = {
      {"all segments",
       false,
       {1, 1, 2, 2, 3, 3, 1, 4, 2, 5, 5, 3, 6, 6, 6, 7, 0, 7, 6, 6, 6, 7, 7, 7},
       8,
       6},
      // Only segment 2 (columns 2 and 3) lies in two tiles.
      {"crossing a tile border", true, {0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto index = Mem(W, H, 1, GDT_Int32);
    int32_t count = 0;
    double range = 0;
    std::wstring why;
    ASSERT_EQ(pixmere::CreateIndexRasterFromSegmentRaster(seg.get(), index.get(), 3, 2, k.interOnly, &count, &range, &why),
              S_OK);
    EXPECT_EQ(Get<int32_t>(index.get(), 1, GDT_Int32), k.expected);
    EXPECT_EQ(count, k.count);
    EXPECT_EQ(range, k.range);
  }
}

// Segments numbered window by window equal a flood fill of the whole
// raster: random two-colour cells (with NoData and a third band) make
// segments that wind across tile seams, leave a tile and come back; the
// wide rasters also cut tiles into windows.
TEST(SegmentIndex, TiledNumberingEqualsAWholeRasterFloodFill) {
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {{97, 61, 1, 1},  {97, 61, 4, 3},   {97, 61, 16, 16},  {97, 61, 97, 61},
                        {97, 61, 200, 5}, {97, 61, 7, 61}, {1100, 9, 1100, 9}, {1100, 9, 550, 4}};
  std::mt19937 gen(5);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " in " + std::to_string(k.tw) + "x" +
                 std::to_string(k.th));
    const int W = k.w, H = k.h;
    std::vector<uint8_t> b1(W * H), b2(W * H);
    for (int i = 0; i < W * H; ++i) {
      b1[i] = gen() % 20 == 0 ? 0 : static_cast<uint8_t>(1 + gen() % 2);  // 0: NoData
      b2[i] = gen() % 50 == 0 ? 9 : 4;
    }
    auto seg = Mem(W, H, 2, GDT_Byte);
    Put(seg.get(), 1, b1);
    Put(seg.get(), 2, b2);
    seg->GetRasterBand(1)->SetNoDataValue(0);
    // The reference: 4-connected flood fill, numbered in row order.
    std::vector<int32_t> whole(W * H, -1);
    std::vector<int64_t> size(1, 0);
    std::vector<std::set<int64_t>> tiles(1);
    int32_t next = 1;
    for (int i = 0; i < W * H; ++i) {
      if (whole[i] >= 0) continue;
      if (b1[i] == 0) {
        whole[i] = 0;
        continue;
      }
      whole[i] = next;
      size.push_back(0);
      tiles.emplace_back();
      std::vector<int> stack{i};
      while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        ++size[next];
        tiles[next].insert((c / W / k.th) * 100000 + (c % W) / k.tw);
        const int x = c % W, y = c / W;
        const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (auto [nx, ny] : around) {
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const int j = ny * W + nx;
          if (whole[j] < 0 && b1[j] && b1[j] == b1[c] && b2[j] == b2[c]) whole[j] = next, stack.push_back(j);
        }
      }
      ++next;
    }
    std::vector<int32_t> crossing(whole.size(), 0), renumber(next, 0);
    int32_t crossed = 1;
    double largestCrossing = 0;
    for (int32_t id = 1; id < next; ++id)
      if (tiles[id].size() > 1) renumber[id] = crossed++, largestCrossing = std::max(largestCrossing, double(size[id]));
    for (size_t i = 0; i < whole.size(); ++i) crossing[i] = whole[i] > 0 ? renumber[whole[i]] : 0;
    const double largest = static_cast<double>(*std::max_element(size.begin(), size.end()));
    for (bool interOnly : {false, true}) {
      auto index = Mem(W, H, 1, GDT_Int32);
      int32_t count = 0;
      double range = 0;
      std::wstring why;
      ASSERT_EQ(pixmere::CreateIndexRasterFromSegmentRaster(seg.get(), index.get(), k.tw, k.th, interOnly, &count,
                                                            &range, &why),
                S_OK);
      EXPECT_EQ(Get<int32_t>(index.get(), 1, GDT_Int32), interOnly ? crossing : whole) << interOnly;
      EXPECT_EQ(count, interOnly ? crossed : next);
      EXPECT_EQ(range, interOnly ? largestCrossing : largest);
    }
  }
}

TEST(SegmentIndex, InterIndexRasterReopensWithItsValues) {
  gpzu::test::ScratchFolder dir;
  constexpr int W = 40, H = 30;
  auto seg = Mem(W, H, 3, GDT_Byte);
  std::vector<uint8_t> c(W * H);
  for (int i = 0; i < W * H; ++i) c[i] = static_cast<uint8_t>(1 + (i % W) / 8);  // stripes 8 wide
  for (int b = 1; b <= 3; ++b) Put(seg.get(), b, c);
  const std::string segPath = dir / "seg.tif";
  const std::string path = pixmere::InterIndexRasterHelper::CreateInterIndexFnFromSegmFn(segPath);
  EXPECT_EQ(path, dir / "seg_InterIndex.tif");
  int32_t count = 0;
  double value = 0;
  std::wstring why;
  ASSERT_EQ(pixmere::WriteInterIndexRaster(seg.get(), 16, path, &count, &value, &why), S_OK);
  // The five stripes begin on tile columns, but all of them cross the tile
  // border at row 16.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(value, 8.0 * H);
  GDALDataset* ds = nullptr;
  int32_t tile = 0, count2 = 0;
  double value2 = 0;
  ASSERT_EQ(pixmere::OpenInterIndexRaster(segPath, &ds, &tile, &count2, &value2), S_OK);
  EXPECT_EQ(tile, 16);
  EXPECT_EQ(count2, count);
  EXPECT_EQ(value2, value);
  EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), GDT_Int32);
  int has = 0;
  EXPECT_EQ(ds->GetRasterBand(1)->GetNoDataValue(&has), -1.0);
  EXPECT_TRUE(has);
  GDALClose(ds);
  EXPECT_EQ(pixmere::OpenInterIndexRaster(dir / "other.tif", &ds, &tile, &count2, &value2), E_FAIL);
}

TEST(SegmentAttributes, KnownShapes) {
  // 12 x 10 index: a 4 x 3 rectangle (id 1), an L of a 5 x 5 square minus
  // its 3 x 3 upper-right part (id 2), a single cell (id 3), the rest id 4
  // (a frame around them with holes).
  constexpr int W = 12, H = 10;
  std::vector<int32_t> index(W * H, 4);
  auto fill = [&](int x0, int y0, int w, int h, int32_t id) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) index[y * W + x] = id;
  };
  fill(1, 1, 4, 3, 1);
  fill(6, 2, 5, 5, 2);
  fill(8, 2, 3, 3, 4);
  fill(2, 7, 1, 1, 3);
  // Colours: id * 10 in band 1, 255 - id in band 2. Extra band: x + 10 y.
  std::vector<uint8_t> colours(W * H * 2);
  std::vector<double> extra(W * H);
  for (int i = 0; i < W * H; ++i) {
    colours[i] = static_cast<uint8_t>(index[i] * 10);
    colours[W * H + i] = static_cast<uint8_t>(255 - index[i]);
    extra[i] = (i % W) + 10.0 * (i / W);
  }
  pixmere::UsedAttributes used;
  used.Init(true);
  pixmere::SegmentAttributes attrs(W, H, false);
  ASSERT_EQ(attrs.Compute(index.data(), W, H, colours.data(), 2, extra.data(), 1, 4, {}, used, 1), S_OK);
  used.colorColumns = 2;
  used.bandColumns = 1;
  EXPECT_EQ(used.ColumnNames(), (std::vector<std::string>{"PIXELCOUNT", "COLOR_0", "COLOR_1", "MEAN_0", "STD_0",
                                                          "COMPACTNESS", "RECTANGULARITY"}));
  // From the geometry: area, border edges, box, and the extra values' mean
  // and population deviation over the cells.
  struct Shape {
    int32_t id;
    double area, perimeter, box;
  };
  const std::vector<Shape> shapes = {
      {1, 12, 14, 12},       // 4 x 3
      {2, 16, 20, 25},       // an L: its border is its box's, 2 (5 + 5)
      {3, 1, 4, 1},          // one cell
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.id);
    double sum = 0, sq = 0;
    for (int i = 0; i < W * H; ++i)
      if (index[i] == s.id) sum += extra[i], sq += extra[i] * extra[i];
    const double mean = sum / s.area;
    std::vector<double> a;
    attrs.GetActiveAttributes(s.id - 1, &a);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0], s.area);
    EXPECT_EQ(a[1], s.id * 10.0);
    EXPECT_EQ(a[2], 255.0 - s.id);
    EXPECT_NEAR(a[3], mean, 1e-9);
    EXPECT_NEAR(a[4], std::sqrt(sq / s.area - mean * mean), 1e-9);
    EXPECT_NEAR(a[5], std::min(1.0, 4 * std::numbers::pi * s.area / (s.perimeter * s.perimeter)), 1e-12);
    EXPECT_NEAR(a[6], s.area / s.box, 1e-12);
  }
  // The frame touches the block's edge: its border counts the raster edge.
  int64_t frameEdges = 0, frameArea = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (index[y * W + x] != 4) continue;
      ++frameArea;
      const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        frameEdges += nx < 0 || ny < 0 || nx >= W || ny >= H || index[ny * W + nx] != 4;
      }
    }
  std::vector<double> a;
  attrs.GetActiveAttributes(3, &a);
  EXPECT_EQ(a[0], frameArea);
  EXPECT_NEAR(a[5], 4 * std::numbers::pi * frameArea / double(frameEdges * frameEdges), 1e-12);
  EXPECT_NEAR(a[6], frameArea / double(W * H), 1e-12);
}

TEST(SegmentAttributes, WholeRasterInTilesAgreesWithOneBlock) {
  // Random blobs of ids; tiles of 7 x 5 cut through them.
  constexpr int W = 31, H = 23;
  std::mt19937 gen(11);
  std::vector<int32_t> index(W * H);
  std::vector<uint8_t> colours(W * H);
  std::vector<double> extra(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      index[y * W + x] = 1 + (x / 6 + (y / 4) * 6 + (gen() % 7 == 0)) % 9;
      colours[y * W + x] = static_cast<uint8_t>(index[y * W + x] * 20);
      extra[y * W + x] = static_cast<double>(gen() % 1000) / 7.0;
    }
  index[5] = 0;  // a cell of no segment
  pixmere::UsedAttributes used;
  used.Init(true);
  pixmere::SegmentAttributes block(W, H, false), tiled(7, 5, true);
  ASSERT_EQ(block.Compute(index.data(), W, H, colours.data(), 1, extra.data(), 1, 10, {}, used), S_OK);
  auto ids = Ids(W, H, index);
  auto seg = Mem(W, H, 1, GDT_Byte);
  Put(seg.get(), 1, colours);
  auto more = Mem(W, H, 1, GDT_Float64);
  ASSERT_EQ(more->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, W, H, extra.data(), W, H, GDT_Float64, 0, 0), CE_None);
  ASSERT_EQ(tiled.Compute(ids.get(), seg.get(), more.get(), 10, {}, used), S_OK);
  for (int32_t o = 0; o < 10; ++o) {
    std::vector<double> a, b;
    block.GetActiveAttributes(o, &a);
    tiled.GetActiveAttributes(o, &b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << "ordinal " << o << " column " << i;
  }
  // Only some segments, through an index-to-ordinal vector.
  std::vector<int32_t> toOrdinal(10, -1);
  toOrdinal[3] = 0;
  toOrdinal[7] = 1;
  pixmere::SegmentAttributes some(7, 5, true);
  ASSERT_EQ(some.Compute(ids.get(), seg.get(), more.get(), 2, toOrdinal, used), S_OK);
  std::vector<double> a, b;
  some.GetActiveAttributes(1, &a);
  block.GetActiveAttributes(7, &b);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
}

TEST(SegmentBlock, FlatRegionsKeepTheirColoursAndSmallSpotsMerge) {
  // Left half 60, right half 180 (with noise of +-3), a 2 x 2 spot of 90 in
  // the left half and a NoData cell.
  constexpr int W = 40, H = 30;
  std::mt19937 gen(1);
  std::vector<uint8_t> in(W * H), valid(W * H, 1);
  double leftSum = 0, leftCount = 0, rightSum = 0, rightCount = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int noise = static_cast<int>(gen() % 7) - 3;
      uint8_t v = static_cast<uint8_t>((x < W / 2 ? 60 : 180) + noise);
      if (x >= 5 && x < 7 && y >= 5 && y < 7) v = 90;
      in[y * W + x] = v;
    }
  valid[W * H - 1] = 0;
  for (int i = 0; i < W * H; ++i) {
    if (!valid[i]) continue;
    if (i % W < W / 2)
      leftSum += in[i], leftCount += 1;
    else
      rightSum += in[i], rightCount += 1;
  }
  pixmere::SegmentationParams p;
  p.spectralDetail = 15.5;
  p.spatialDetail = 15;
  p.minSegmentSize = 10;
  p.threads = 2;
  std::vector<uint8_t> out(W * H);
  std::vector<int32_t> regions;
  ASSERT_EQ(pixmere::SegmentBlock(in.data(), valid.data(), W, H, 1, p, out.data(), &regions), S_OK);
  // The spot (4 cells < 10) joins the left half: two segments, each in the
  // rounded mean of its input cells.
  const auto left = static_cast<uint8_t>(std::floor(leftSum / leftCount + 0.5));
  const auto right = static_cast<uint8_t>(std::floor(rightSum / rightCount + 0.5));
  for (int i = 0; i < W * H; ++i) {
    if (!valid[i]) {
      EXPECT_EQ(out[i], 0);
      EXPECT_EQ(regions[i], 0);
      continue;
    }
    ASSERT_EQ(out[i], i % W < W / 2 ? left : right) << i;
    ASSERT_EQ(regions[i], i % W < W / 2 ? 1 : 2) << i;
  }
  // With a minimum of 1 the spot stays a segment of its own colour.
  p.minSegmentSize = 1;
  ASSERT_EQ(pixmere::SegmentBlock(in.data(), valid.data(), W, H, 1, p, out.data(), &regions), S_OK);
  EXPECT_EQ(out[5 * W + 5], 90);
  EXPECT_EQ(*std::max_element(regions.begin(), regions.end()), 3);
}

TEST(SegmentBlock, BlackSegmentsStayApartFromNoData) {
  std::vector<uint8_t> in(8 * 8, 0), out(64, 7);
  pixmere::SegmentationParams p;
  ASSERT_EQ(pixmere::SegmentBlock(in.data(), nullptr, 8, 8, 1, p, out.data()), S_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 1));
}

TEST(SegmentTiles, ATileSizeOfZeroIsRefused) {
  auto seg = Mem(8, 8, 1, GDT_Byte);
  auto other = Mem(8, 8, 1, GDT_Byte);
  auto index = Mem(8, 8, 1, GDT_Int32);
  std::vector<SeamPair> pairs;
  std::wstring why;
  int32_t count = 0;
  double range = 0;
  EXPECT_EQ(pixmere::SegmentRasterByTiles(seg.get(), {}, other.get(), 0, {}, nullptr, &why), E_INVALIDARG);
  EXPECT_EQ(pixmere::FindTileSeamPairs(index.get(), 0, 4, &pairs), E_INVALIDARG);
  EXPECT_EQ(pixmere::FindTileSeamPairs(index.get(), 4, 0, &pairs), E_INVALIDARG);
  EXPECT_EQ(pixmere::CreateIndexRasterFromSegmentRaster(seg.get(), index.get(), 0, 0, false, &count, &range, &why),
            E_INVALIDARG);
  EXPECT_EQ(pixmere::MergeTileSeams(seg.get(), index.get(), other.get(), 0, 8, &why), E_INVALIDARG);
  EXPECT_EQ(pixmere::WriteSegmentMeanColors(index.get(), 8, 0, seg.get(), other.get(), {}, 0), E_INVALIDARG);
}

TEST(SegmentTiles, SegmentsEndAtTileEdges) {
  // One flat raster of 50 x 30 in tiles of 20: every tile is one segment.
  auto in = Mem(50, 30, 3, GDT_Byte), out = Mem(50, 30, 3, GDT_Byte);
  for (int b = 1; b <= 3; ++b) Put(in.get(), b, std::vector<uint8_t>(1500, static_cast<uint8_t>(40 * b)));
  std::wstring why;
  int calls = 0;
  ASSERT_EQ(pixmere::SegmentRasterByTiles(in.get(), {}, out.get(), 20, {}, [&] { return ++calls > 100; }, &why), S_OK);
  EXPECT_EQ(calls, 6);
  for (int b = 1; b <= 3; ++b) EXPECT_EQ(Get<uint8_t>(out.get(), b, GDT_Byte), std::vector<uint8_t>(1500, 40 * b));
  EXPECT_EQ(pixmere::SegmentRasterByTiles(in.get(), {}, out.get(), 20, {}, [] { return true; }, &why), E_ABORT);
}

}  // namespace

namespace {

// A 3-band image of w x h: Voronoi regions of random colours with a colour
// gradient across each and noise of +-6, or square blocks of three class
// colours each moved by up to +-8 with noise of +-3.
std::vector<uint8_t> TestImage(bool blocks, int w, int h, int size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> planes(size_t(w) * h * 3);
  auto at = [&](int b, int x, int y) -> uint8_t& { return planes[size_t(w) * h * b + size_t(y) * w + x]; };
  if (blocks) {
    const int colours[3][3] = {{50, 120, 200}, {200, 60, 80}, {120, 200, 60}};
    const int across = (w + size - 1) / size;
    std::vector<int> shift(size_t(across) * ((h + size - 1) / size) * 3);
    for (int& s : shift) s = static_cast<int>(gen() % 17) - 8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < 3; ++b) {
          const int block = (y / size) * across + x / size;
          at(b, x, y) = static_cast<uint8_t>(colours[(x / size + 2 * (y / size)) % 3][b] + shift[block * 3 + b] +
                                             static_cast<int>(gen() % 7) - 3);
        }
    return planes;
  }
  const int seeds = w * h / (size * size);
  std::vector<int> sx(seeds), sy(seeds), colour(seeds * 3);
  for (int s = 0; s < seeds; ++s) {
    sx[s] = static_cast<int>(gen() % w), sy[s] = static_cast<int>(gen() % h);
    for (int b = 0; b < 3; ++b) colour[s * 3 + b] = 30 + static_cast<int>(gen() % 190);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int nearest = 0;
      int64_t best = std::numeric_limits<int64_t>::max();
      for (int s = 0; s < seeds; ++s) {
        const int64_t d = int64_t(x - sx[s]) * (x - sx[s]) + int64_t(y - sy[s]) * (y - sy[s]);
        if (d < best) best = d, nearest = s;
      }
      for (int b = 0; b < 3; ++b)
        at(b, x, y) = static_cast<uint8_t>(std::clamp(
            colour[nearest * 3 + b] + static_cast<int>(20 * std::sin(x / 37.0 + b)) + static_cast<int>(gen() % 13) - 6,
            0, 255));
    }
  return planes;
}

// A raster segmented in tiles and repaired at its seams changes segment
// across a seam about as often as between any two neighbouring cells: the
// share of neighbour pairs across the seams in different segments, over
// that share everywhere else, stays under 1.5 (whole-raster segmentation of
// these images gives 0 to 1.4).
TEST(SegmentTiles, SeamsChangeSegmentAsOftenAsTheRestOfTheRaster) {
  constexpr int W = 512, H = 512, kTile = 128;
  struct Case {
    const char* name;
    bool blocks;
    int size;
  } cases[] = {{"regions of about 66 cells with a gradient", false, 66}, {"blocks of 60 cells", true, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = Mem(W, H, 3, GDT_Byte), tiled = Mem(W, H, 3, GDT_Byte), merged = Mem(W, H, 3, GDT_Byte);
    auto index = Mem(W, H, 1, GDT_Int32);
    std::vector<uint8_t> image = TestImage(c.blocks, W, H, c.size, 5);
    ASSERT_EQ(in->RasterIO(GF_Write, 0, 0, W, H, image.data(), W, H, GDT_Byte, 3, nullptr, 0, 0, 0, nullptr), CE_None);
    pixmere::SegmentationParams p;
    p.threads = 2;
    std::wstring why;
    ASSERT_EQ(pixmere::SegmentRasterByTiles(in.get(), {}, tiled.get(), kTile, p, nullptr, &why), S_OK);
    const HRESULT hr = pixmere::MergeTileSeams(tiled.get(), index.get(), merged.get(), kTile, kTile, &why);
    ASSERT_TRUE(SUCCEEDED(hr));
    GDALDataset* result = hr == S_OK ? merged.get() : tiled.get();
    std::vector<uint8_t> out(image.size());
    ASSERT_EQ(result->RasterIO(GF_Read, 0, 0, W, H, out.data(), W, H, GDT_Byte, 3, nullptr, 0, 0, 0, nullptr), CE_None);
    std::vector<int32_t> segment;
    pixmere::LabelEqualRegions(out.data(), nullptr, W, H, 3, &segment);
    int64_t seamPairs = 0, seamChanges = 0, otherPairs = 0, otherChanges = 0;
    auto count = [&](size_t a, size_t b, bool seam) {
      (seam ? seamPairs : otherPairs) += 1;
      (seam ? seamChanges : otherChanges) += segment[a] != segment[b];
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        if (x + 1 < W) count(i, i + 1, (x + 1) % kTile == 0);
        if (y + 1 < H) count(i, i + W, (y + 1) % kTile == 0);
      }
    ASSERT_GT(otherChanges, 0);
    const double ratio = (double(seamChanges) / seamPairs) / (double(otherChanges) / otherPairs);
    EXPECT_LT(ratio, 1.5) << seamChanges << " of " << seamPairs << " across seams, " << otherChanges << " of "
                          << otherPairs << " elsewhere";
  }
}

}  // namespace
