// The segmentation tools through the gpzu program on images made here:
// segment mean shift on a 3-band image larger than one tile (a region that
// the tile seams cut is one segment again, in the mean of its cells), the
// removal of tiling artifacts on a raster segmented in tiles of 512, the
// attribute table of rectangles whose attributes follow from their sides,
// an additional raster on another grid, and one result whatever the thread
// count.
#include "platform/pixmere/segmentation.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>

namespace {

namespace fs = std::filesystem;

struct Closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;

Dataset Open(const std::string& path, bool update = false) {
  GDALAllRegister();
  return Dataset(static_cast<GDALDataset*>(GDALOpen(path.c_str(), update ? GA_Update : GA_ReadOnly)));
}

// A GeoTIFF of byte planes (band-sequential), UTM-like geotransform.
void WriteBytes(const std::string& path, int w, int h, int bands, const std::vector<uint8_t>& planes,
                bool segmented = false) {
  GDALAllRegister();
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  Dataset ds(drv->Create(path.c_str(), w, h, bands, GDT_Byte, nullptr));
  ASSERT_TRUE(ds);
  double gt[6] = {500000, 10, 0, 4000000, 0, -10};
  ds->SetGeoTransform(gt);
  for (int b = 0; b < bands; ++b)
    ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, w, h,
                                                 const_cast<uint8_t*>(planes.data()) + size_t(w) * h * b, w, h, GDT_Byte,
                                                 0, 0),
              CE_None);
  if (segmented) pixmere::MarkSegmented(ds.get());
}

// A GeoTIFF of one 32-bit float band with the given geotransform.
void WriteFloats(const std::string& path, int w, int h, const double (&gt)[6], const std::vector<float>& v) {
  GDALAllRegister();
  Dataset ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), w, h, 1, GDT_Float32, nullptr));
  ASSERT_TRUE(ds);
  ds->SetGeoTransform(const_cast<double*>(gt));
  ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, const_cast<float*>(v.data()), w, h, GDT_Float32, 0, 0),
            CE_None);
}

std::vector<uint8_t> ReadBand(GDALDataset* ds, int band) {
  const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
  std::vector<uint8_t> v(size_t(w) * h);
  EXPECT_EQ(ds->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Byte, 0, 0), CE_None);
  return v;
}

class SegmentTools : public ::testing::Test {
 protected:
  gpzu::test::ProgramResult Gpzu(const std::vector<std::string>& words) {
    std::map<std::string, std::string> env = {{"QUOR_REGISTRY", dir_ / "registry.json"},
                                              {"TMPDIR", (dir_.path() / "tmp").string()}};
    fs::create_directories(dir_.path() / "tmp");
    return gpzu::test::RunProgram(fs::path(GPZU_BINARY_DIR) / "bin" / "gpzu", words, env, dir_.path());
  }
  bool TemporaryFolderEmpty() const { return fs::is_empty(dir_.path() / "tmp"); }
  gpzu::test::ScratchFolder dir_{"gpzu-segment"};
};

TEST_F(SegmentTools, MeanShiftJoinsARegionCutByTheTileSeams) {
  // 1200 x 1100, three bands: a background, a block across both seams
  // (x 900 .. 1149, y 950 .. 1079) and a block inside the first tile; each
  // with noise of +-2.
  constexpr int W = 1200, H = 1100;
  std::mt19937 gen(7);
  std::vector<uint8_t> planes(size_t(W) * H * 3);
  auto region = [](int x, int y) { return (x >= 900 && x < 1150 && y >= 950 && y < 1080) ? 1 : (x >= 100 && x < 300 && y >= 100 && y < 400) ? 2 : 0; };
  const int colours[3][3] = {{40, 90, 60}, {200, 150, 30}, {120, 40, 220}};
  double sums[3][3] = {};
  double counts[3] = {};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int r = region(x, y);
      counts[r] += 1;
      for (int b = 0; b < 3; ++b) {
        const int v = colours[r][b] + static_cast<int>(gen() % 5) - 2;
        planes[size_t(W) * H * b + size_t(y) * W + x] = static_cast<uint8_t>(v);
        sums[r][b] += v;
      }
    }
  WriteBytes(dir_ / "image.tif", W, H, 3, planes);
  const std::string out = dir_ / "segments.tif";
  auto r = Gpzu({"run", "SegmentMeanShift", "in_raster=" + (dir_ / "image.tif"), "out_raster_dataset=" + out,
                 "spectral_detail=15.5", "spatial_detail=19", "min_segment_size=20"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(TemporaryFolderEmpty());
  auto seg = Open(out);
  ASSERT_TRUE(seg);
  ASSERT_EQ(seg->GetRasterCount(), 3);
  EXPECT_TRUE(pixmere::IsRasterSegmented(seg.get()));
  int has = 0;
  EXPECT_EQ(seg->GetRasterBand(1)->GetNoDataValue(&has), 0.0);
  EXPECT_TRUE(has);
  // Every cell of the block across the seams (and of the background, which
  // the seams cut too) is in one colour, within one unit of the mean of its
  // input cells; the inner block keeps its own mean.
  for (int b = 0; b < 3; ++b) {
    const auto band = ReadBand(seg.get(), b + 1);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("band " + std::to_string(b) + " region " + std::to_string(k));
      const double mean = sums[k][b] / counts[k];
      int first = -1;
      for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 3) {
          if (region(x, y) != k) continue;
          const int v = band[size_t(y) * W + x];
          if (first < 0) first = v;
          ASSERT_EQ(v, first) << x << "," << y;
        }
      EXPECT_LE(std::abs(first - mean), 1.0);
    }
  }
  // The inter-index raster beside it names the segments that cross a tile
  // border: the background and the block over the seams.
  GDALDataset* inter = nullptr;
  int32_t tile = 0, count = 0;
  double value = 0;
  ASSERT_EQ(pixmere::OpenInterIndexRaster(out, &inter, &tile, &count, &value), S_OK);
  EXPECT_EQ(tile, 1024);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(value, counts[0]);
  GDALClose(inter);
}

TEST_F(SegmentTools, MeanShiftStretchesSixteenBitInput) {
  // A 16-bit band of two halves, 1000 and 3000: stretched onto 0 .. 255 by
  // its range, segmented into two halves of 0 (written 1) and 255.
  constexpr int W = 60, H = 40;
  GDALAllRegister();
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  {
    Dataset ds(drv->Create((dir_ / "wide.tif").c_str(), W, H, 1, GDT_UInt16, nullptr));
    std::vector<uint16_t> v(W * H);
    for (int i = 0; i < W * H; ++i) v[i] = i % W < 30 ? 1000 : 3000;
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, W, H, v.data(), W, H, GDT_UInt16, 0, 0), CE_None);
    double lo, hi, m, sd;
    ds->GetRasterBand(1)->ComputeStatistics(FALSE, &lo, &hi, &m, &sd, nullptr, nullptr);
  }
  auto r = Gpzu({"run", "SegmentMeanShift", "in_raster=" + (dir_ / "wide.tif"), "out_raster_dataset=" + (dir_ / "s.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  auto seg = Open(dir_ / "s.tif");
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->GetRasterBand(1)->GetRasterDataType(), GDT_Byte);
  const auto band = ReadBand(seg.get(), 1);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(band[i], i % W < 30 ? 1 : 255) << i;
}

// The parallel processing factor sizes the engine's threads; the segments
// are the same whatever their number; a setting that is no count is refused.
TEST_F(SegmentTools, MeanShiftGivesOneResultWhateverTheThreadCount) {
  constexpr int W = 240, H = 180;
  std::mt19937 gen(11);
  std::vector<uint8_t> planes(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int b = 0; b < 3; ++b)
        planes[size_t(W) * H * b + size_t(y) * W + x] =
            static_cast<uint8_t>(60 + 40 * ((x / 30 + y / 45 + b) % 4) + static_cast<int>(gen() % 9));
  WriteBytes(dir_ / "busy.tif", W, H, 3, planes);
  std::vector<std::vector<uint8_t>> results;
  for (const char* factor : {"1", "3", "50%", "200%"}) {
    SCOPED_TRACE(factor);
    const std::string out = dir_ / ("busy_" + std::to_string(results.size()) + ".tif");
    auto r = Gpzu({"run", "SegmentMeanShift", "in_raster=" + (dir_ / "busy.tif"), "out_raster_dataset=" + out,
                   "spatial_detail=17", "--env", std::string("parallelProcessingFactor=") + factor});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    auto seg = Open(out);
    ASSERT_TRUE(seg);
    std::vector<uint8_t> all;
    for (int b = 1; b <= 3; ++b) {
      const auto band = ReadBand(seg.get(), b);
      all.insert(all.end(), band.begin(), band.end());
    }
    results.push_back(all);
    EXPECT_EQ(results.back(), results.front());
  }
  // A setting that is no count is refused before anything runs.
  const std::string out = dir_ / "busy_word.tif";
  auto r = Gpzu({"run", "SegmentMeanShift", "in_raster=" + (dir_ / "busy.tif"), "out_raster_dataset=" + out,
                 "spatial_detail=17", "--env", "parallelProcessingFactor=word"});
  EXPECT_EQ(r.exit, 2) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SegmentTools, MeanShiftRefusals) {
  std::vector<uint8_t> planes(20 * 20 * 3, 50);
  WriteBytes(dir_ / "rgb.tif", 20, 20, 3, planes);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"band indexes of two bands", {"band_indexes=1 2"}, "band indexes do not fit"},
      {"a band index past the bands", {"band_indexes=4"}, "band indexes do not fit"},
      {"a JPEG output", {"out_raster_dataset=" + (dir_ / "s.jpg")}, "cannot be a JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"run", "SegmentMeanShift", "in_raster=" + (dir_ / "rgb.tif")};
    // Each parameter is given once: a case's own output replaces the default one.
    if (c.args.front().rfind("out_raster_dataset=", 0) != 0) words.push_back("out_raster_dataset=" + (dir_ / "s.tif"));
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = Gpzu(words);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "s.tif"));
  }
  // A single band among three.
  auto r = Gpzu({"run", "SegmentMeanShift", "in_raster=" + (dir_ / "rgb.tif"), "out_raster_dataset=" + (dir_ / "one.tif"),
                 "band_indexes=2"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Open(dir_ / "one.tif")->GetRasterCount(), 1);
}

// A raster segmented in tiles of 512: a band across the vertical seam in
// two colours (100 | 106), a background cut the same way (20 | 26), and a
// 30 x 30 block on each side of the seam (70 | 76) too small to join.
TEST_F(SegmentTools, TilingArtifactsAreRemoved) {
  constexpr int W = 900, H = 300, T = 512;
  std::vector<uint8_t> cells(W * H);
  auto before = [&](int x, int y) {
    const int right = x >= T ? 6 : 0;
    if (y >= 100 && y < 160) return 100 + right;
    if (y >= 200 && y < 230 && x >= T - 30 && x < T + 30) return 70 + right;
    return 20 + right;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cells[y * W + x] = static_cast<uint8_t>(before(x, y));
  WriteBytes(dir_ / "tiled.tif", W, H, 1, cells, true);
  WriteBytes(dir_ / "plain.tif", W, H, 1, cells, false);
  const std::string out = dir_ / "repaired.tif";
  auto r = Gpzu({"run", "RemoveRasterSegmentTilingArtifacts", "in_segmented_raster=" + (dir_ / "tiled.tif"),
                 "out_raster_dataset=" + out, "tileSizeX=512", "tileSizeY=512"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(TemporaryFolderEmpty());
  auto got = Open(out);
  ASSERT_TRUE(got);
  const auto band = ReadBand(got.get(), 1);
  // Joined groups in the mean of their cells, by counting here: the band,
  // and the background above it and below it (the band parts them).
  auto group = [&](int x, int y) {
    const int v = before(x, y);
    if (v / 10 == 7) return -1;
    return (v - v % 10) * 10 + (v / 10 == 2 && y >= 160);
  };
  std::map<int, std::pair<double, double>> groups;  // sum, count
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (group(x, y) >= 0) groups[group(x, y)].first += before(x, y), groups[group(x, y)].second += 1;
  EXPECT_EQ(groups.size(), 3u);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int expected = before(x, y);
      if (group(x, y) >= 0) {
        const auto& g = groups[group(x, y)];
        expected = static_cast<int>(std::trunc(g.first / g.second + 0.5));
      }
      ASSERT_EQ(band[y * W + x], expected) << x << "," << y;
    }
  EXPECT_TRUE(fs::exists(dir_ / "repaired_InterIndex.tif"));
  // An input no larger than one tile is saved as it is.
  r = Gpzu({"run", "RemoveRasterSegmentTilingArtifacts", "in_segmented_raster=" + (dir_ / "tiled.tif"),
            "out_raster_dataset=" + (dir_ / "same.tif"), "tileSizeX=1024", "tileSizeY=1024"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(ReadBand(Open(dir_ / "same.tif").get(), 1), cells);
  // A raster without the mark is refused.
  r = Gpzu({"run", "RemoveRasterSegmentTilingArtifacts", "in_segmented_raster=" + (dir_ / "plain.tif"),
            "out_raster_dataset=" + (dir_ / "no.tif")});
  EXPECT_NE(r.exit, 0);
  EXPECT_NE((r.out + r.err).find("not a segmented raster"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "no.tif"));
}

TEST_F(SegmentTools, AttributeTableOfKnownRectangles) {
  // 100 x 80, three bands: rectangles in colours of their own on a
  // background; an additional band of x + 2 y.
  constexpr int W = 100, H = 80;
  struct Rect {
    int x, y, w, h;
    uint8_t c[3];
  };
  const std::vector<Rect> rects = {{5, 5, 20, 10, {200, 10, 10}}, {40, 20, 7, 30, {10, 200, 10}},
                                   {60, 60, 1, 1, {10, 10, 200}}, {80, 2, 15, 15, {90, 90, 90}}};
  std::vector<uint8_t> planes(W * H * 3, 50);
  for (const auto& r : rects)
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        for (int b = 0; b < 3; ++b) planes[W * H * b + y * W + x] = r.c[b];
  WriteBytes(dir_ / "seg.tif", W, H, 3, planes, true);
  {
    std::vector<float> v(W * H);
    for (int i = 0; i < W * H; ++i) v[i] = static_cast<float>(i % W + 2 * (i / W));
    WriteFloats(dir_ / "extra.tif", W, H, {500000, 10, 0, 4000000, 0, -10}, v);
  }
  const std::string out = dir_ / "index.tif";
  auto r = Gpzu({"run", "ComputeSegmentAttributes", "in_segmented_raster=" + (dir_ / "seg.tif"),
                 "out_index_raster_dataset=" + out, "in_additional_raster=" + (dir_ / "extra.tif"),
                 "used_attributes=COUNT;COLOR;MEAN;STD;COMPACTNESS;RECTANGULARITY"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(TemporaryFolderEmpty());
  auto index = Open(out);
  ASSERT_TRUE(index);
  const GDALRasterAttributeTable* rat = index->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(rat, nullptr);
  const std::vector<std::string> columns = {"VALUE",  "PIXELCOUNT", "COLOR_0", "COLOR_1",     "COLOR_2",
                                            "MEAN_0", "STD_0",      "COMPACTNESS", "RECTANGULARITY"};
  ASSERT_EQ(rat->GetColumnCount(), static_cast<int>(columns.size()));
  for (size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(rat->GetNameOfCol(static_cast<int>(c)), columns[c]);
  // One row per segment (the rectangles and the background), none for 0.
  ASSERT_EQ(rat->GetRowCount(), 5);
  std::map<int, int> rowOf;
  for (int row = 0; row < rat->GetRowCount(); ++row) rowOf[rat->GetValueAsInt(row, 0)] = row;
  EXPECT_FALSE(rowOf.count(0));
  std::vector<int32_t> ids(W * H);
  ASSERT_EQ(index->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, W, H, ids.data(), W, H, GDT_Int32, 0, 0), CE_None);
  for (const auto& k : rects) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    const int id = ids[k.y * W + k.x];
    ASSERT_TRUE(rowOf.count(id));
    const int row = rowOf[id];
    const double area = k.w * k.h;
    double sum = 0, sq = 0;
    for (int y = k.y; y < k.y + k.h; ++y)
      for (int x = k.x; x < k.x + k.w; ++x) sum += x + 2 * y, sq += double(x + 2 * y) * (x + 2 * y);
    const double mean = sum / area, sd = std::sqrt(sq / area - mean * mean);
    const double perimeter = 2.0 * (k.w + k.h);
    auto value = [&](int col) { return rat->GetValueAsDouble(row, col); };
    EXPECT_EQ(value(1), area);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(value(2 + b), k.c[b]);
    EXPECT_NEAR(value(5), mean, 1e-4 * std::max(1.0, mean));
    EXPECT_NEAR(value(6), sd, 1e-4 * std::max(1.0, sd));
    EXPECT_NEAR(value(7), std::min(1.0, 4 * std::numbers::pi * area / (perimeter * perimeter)), 1e-6);
    EXPECT_NEAR(value(8), 1.0, 1e-6);
  }
  // The default attributes without an additional raster: colour only.
  r = Gpzu({"run", "ComputeSegmentAttributes", "in_segmented_raster=" + (dir_ / "seg.tif"),
            "out_index_raster_dataset=" + (dir_ / "index2.tif")});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  auto second = Open(dir_ / "index2.tif");
  const GDALRasterAttributeTable* rat2 = second->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(rat2, nullptr);
  ASSERT_EQ(rat2->GetColumnCount(), 4);
  EXPECT_STREQ(rat2->GetNameOfCol(3), "COLOR_2");
}

// An additional raster on another grid is read on the segmented raster's
// cells, each taking the value of the additional cell under its centre:
// 10 m segments in stripes of 5 columns; the additional raster of 4 m cells
// holds its own column number and covers the segmented raster from 20 m
// east of its west edge to 60 m short of its east edge (and more to the
// north and south). Cells it does not cover take no part in the means.
TEST_F(SegmentTools, AdditionalRasterOnAnotherGridIsReadOnTheSegmentCells) {
  constexpr int W = 40, H = 12, Stripe = 5;
  std::vector<uint8_t> planes(W * H);
  for (int i = 0; i < W * H; ++i) planes[i] = static_cast<uint8_t>(20 + 30 * (((i % W) / Stripe) % 2));
  WriteBytes(dir_ / "stripes.tif", W, H, 1, planes, true);
  const double x0 = 500000 + 20, y0 = 4000000 + 40;  // the additional raster's corner
  constexpr int AW = (W * 10 - 20 - 60) / 4, AH = (H * 10 + 80) / 4;
  {
    std::vector<float> v(AW * AH);
    for (int i = 0; i < AW * AH; ++i) v[i] = static_cast<float>(i % AW);
    WriteFloats(dir_ / "fine.tif", AW, AH, {x0, 4, 0, y0, 0, -4}, v);
  }
  const std::string out = dir_ / "fine_index.tif";
  auto r = Gpzu({"run", "ComputeSegmentAttributes", "in_segmented_raster=" + (dir_ / "stripes.tif"),
                 "out_index_raster_dataset=" + out, "in_additional_raster=" + (dir_ / "fine.tif"),
                 "used_attributes=MEAN"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  auto index = Open(out);
  ASSERT_TRUE(index);
  const GDALRasterAttributeTable* rat = index->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(rat, nullptr);
  ASSERT_EQ(rat->GetRowCount(), W / Stripe);
  // Stripe k: the segments are numbered from the west. A segment cell of
  // column c has its centre at 10 c + 5 m from the west edge, under the
  // additional column floor((10 c + 5 - 20) / 4) when that is inside.
  for (int k = 0; k < W / Stripe; ++k) {
    SCOPED_TRACE(k);
    double sum = 0, n = 0;
    for (int c = k * Stripe; c < (k + 1) * Stripe; ++c) {
      const double at = 10.0 * c + 5 - 20;
      if (at < 0 || at >= 4.0 * AW) continue;
      sum += std::floor(at / 4) * H;
      n += H;
    }
    EXPECT_EQ(rat->GetValueAsInt(k, 0), k + 1);
    EXPECT_NEAR(rat->GetValueAsDouble(k, 1), n > 0 ? sum / n : 0.0, 1e-4);
  }
}

}  // namespace
