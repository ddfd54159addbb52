// The engine leaves each output's exact statistics and default histogram
// beside it: they must be what GDAL's own exact passes find in the written
// cells, whatever the blocks and threads, so readers can take them as read.
#include "platform/host/data/band_statistics.h"

#include "raster_fixture.h"

#include <limits>

namespace quor::raster::testing {
namespace {

using P = PixelType;

class OutputStatisticsTest : public RasterTest {
 protected:
  // The input's cells copied into an output of the type, with small blocks
  // on several workers, so the statistics are merged from many blocks.
  std::string Write(P type, const std::vector<double>& cells, const std::string& name, bool keep = true) {
    const std::string in = Make(name + ".in.tif", P::F64, 4, static_cast<int>(cells.size() / 4), cells, ND);
    EvaluateSpec spec;
    spec.inputs = {Operand::Raster(in)};
    spec.outType = type;
    spec.output = Out(name + ".tif");
    spec.output.keepStatistics = keep;
    spec.kernel = [](const BlockWindow& w, std::span<const InputBlock> block, OutputBlock out) {
      for (size_t i = 0; i < w.Count(); ++i) out.values[i] = block[0].values[i], out.valid[i] = block[0].valid[i];
    };
    RunOptions options;
    options.threads = 3;
    options.blockRows = 1;
    EvaluateBlocks(spec, options);
    return Path(name + ".tif");
  }
  using Dataset = std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>;
  static Dataset Open(const std::string& path) {
    return {static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly)), [](GDALDataset* d) { GDALClose(d); }};
  }
};

// Metadata items as the band keeps them.
std::string Item(GDALRasterBand& band, const char* name) {
  const char* v = band.GetMetadataItem(name);
  return v ? v : "";
}

TEST_F(OutputStatisticsTest, StoredStatisticsAndHistogramAreGdalsExactOnes) {
  const double fmax = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    P type;
    std::vector<double> cells;  // rows of 4
  };
  const Case cases[] = {
      // Beside the NoData value, GDAL takes cells within a relative 2.4e-7 of it
      // (and, for floats, any whose sum with it overflows) for NoData too.
      {"f32", P::F32, {1.5, -2.25, 7, ND, 1e-30, 3.1e37, -1e38, 0.1, 1e30, -1e30, 2, 2}},
      {"f64", P::F64, {0.1, 0.2, 1e300, -5, ND, -1.79e308, 3, 3, 1e-300, 7.25, 8, 9}},
      {"s32", P::S32, {-2147483643, -2147483000, -7, 0, 12, 40000, ND, 5, 5, 5, 6, -2147482000}},
      {"u8", P::U8, {0, 3, 254, 7, ND, 7, 7, 1, 2, 200, 100, 9}},
      {"s8", P::S8, {-127, -1, 0, 5, ND, 127, 3, 3, -3, -100, 50, 1}},
      {"u16", P::U16, {65534, 0, 1, 2, ND, 300, 300, 40000, 5, 6, 7, 8}},
      {"s16", P::S16, {-32767, 32767, 0, 1, ND, -5, 5, 100, 200, 300, -300, 9}},
      {"u32", P::U32, {0, 70000, 5, 123456, ND, 4294967294.0, 9, 9, 1, 2, 3, 4}},
      {"wide f32", P::F32, {fmax, -fmax / 3, 0, 1, 2, 3, 4, 5, 6, 7, ND, ND}},
      {"constant", P::F32, {4, 4, 4, 4, 4, 4, 4, 4, ND, ND, ND, ND}},
      // Every cell data: the histogram's count tests no cell for NoData.
      {"f32 every cell", P::F32, {-3.5, 0, 1e-20, 2.75, 1e20, -1e20, 8, 8, 0.5, 100, -100, 3e38}},
      {"s16 every cell", P::S16, {-32767, 32767, 0, 1, -5, 5, 100, 200, 300, -300, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("o") + std::to_string(&c - cases);
    const std::string out = Write(c.type, c.cells, name);
    ASSERT_TRUE(std::filesystem::exists(out + ".aux.xml"));
    // The same cells without the side file: GDAL computes them itself.
    const std::string bare = Path(name + ".bare.tif");
    std::filesystem::copy_file(out, bare);
    Dataset mine = Open(out), gdal = Open(bare);
    ASSERT_TRUE(mine && gdal);
    GDALRasterBand& a = *mine->GetRasterBand(1);
    GDALRasterBand& b = *gdal->GetRasterBand(1);
    double s[4];
    ASSERT_NE(b.GetStatistics(FALSE, FALSE, &s[0], &s[1], &s[2], &s[3]), CE_None) << "the copy has statistics";
    ASSERT_EQ(b.ComputeStatistics(FALSE, &s[0], &s[1], &s[2], &s[3], nullptr, nullptr), CE_None);
    for (const char* item : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_VALID_PERCENT"})
      EXPECT_EQ(Item(a, item), Item(b, item)) << item;
    for (const char* item : {"STATISTICS_MEAN", "STATISTICS_STDDEV"}) {
      const double mineValue = CPLAtofM(Item(a, item).c_str()), gdalValue = CPLAtofM(Item(b, item).c_str());
      if (mineValue != gdalValue) {  // both may overflow alike
        EXPECT_NEAR(mineValue, gdalValue, 1e-12 * std::max(1.0, std::fabs(gdalValue))) << item;
      }
    }
    EXPECT_EQ(Item(a, "STATISTICS_APPROXIMATE"), "");

    // The histogram the host asks for, over the range as stored.
    double lo = 0, hi = 0, mean = 0, sd = 0;
    ASSERT_EQ(a.GetStatistics(FALSE, FALSE, &lo, &hi, &mean, &sd), CE_None);
    const data::HistogramBins bins = data::DefaultHistogramBins(!IsFloat(c.type), lo, hi);
    double dlo = 0, dhi = 0;
    int count = 0;
    GUIntBig* stored = nullptr;
    ASSERT_EQ(a.GetDefaultHistogram(&dlo, &dhi, &count, &stored, FALSE, nullptr, nullptr), CE_None);
    std::vector<GUIntBig> expected(static_cast<size_t>(bins.count));
    ASSERT_EQ(b.GetHistogram(bins.low, bins.high, bins.count, expected.data(), TRUE, FALSE, nullptr, nullptr),
              CE_None);
    EXPECT_DOUBLE_EQ(dlo, bins.low);
    EXPECT_DOUBLE_EQ(dhi, bins.high);
    ASSERT_EQ(count, bins.count);
    EXPECT_EQ(std::vector<GUIntBig>(stored, stored + count), expected);
    // And the host's own request finds the stored one.
    std::vector<GUIntBig> asked(static_cast<size_t>(bins.count));
    ASSERT_EQ(a.GetHistogram(bins.low, bins.high, bins.count, asked.data(), TRUE, FALSE, nullptr, nullptr), CE_None);
    EXPECT_EQ(asked, expected);
    CPLFree(stored);
  }
}

TEST_F(OutputStatisticsTest, IntermediatesAndOutputsWithoutDataGetNone) {
  Write(P::F32, {1, 2, 3, 4}, "intermediate", false);
  EXPECT_TRUE(std::filesystem::exists(Path("intermediate.tif")));
  EXPECT_FALSE(std::filesystem::exists(Path("intermediate.tif.aux.xml")));
  // No cell counts: GDAL too has no statistics to give.
  Write(P::S32, {ND, ND, ND, ND}, "empty");
  EXPECT_FALSE(std::filesystem::exists(Path("empty.tif.aux.xml")));
}

TEST_F(OutputStatisticsTest, MergedBlocksGiveTheStatisticsOfAllCells) {
  // A brute-force mean and deviation of the counted cells against the
  // accumulator fed in uneven pieces.
  std::vector<float> cells;
  for (int i = 0; i < 1000; ++i) cells.push_back(static_cast<float>(1e4 + (i * 7919 % 1013) * 0.37));
  cells[17] = std::numeric_limits<float>::lowest();  // the NoData value
  double sum = 0, n = 0;
  for (size_t i = 0; i < cells.size(); ++i)
    if (i != 17) sum += cells[i], ++n;
  const double mean = sum / n;
  double ss = 0;
  for (size_t i = 0; i < cells.size(); ++i)
    if (i != 17) ss += (cells[i] - mean) * (cells[i] - mean);
  data::BandStatistics total;
  for (size_t at = 0, piece = 1; at < cells.size(); at += piece, piece = piece * 3 % 97 + 1) {
    data::BandStatistics part;
    part.Add(cells.data() + at, std::min(piece, cells.size() - at), double{std::numeric_limits<float>::lowest()});
    total.Merge(part);
  }
  EXPECT_EQ(total.cells, 1000u);
  EXPECT_EQ(total.count, 999u);
  EXPECT_NEAR(total.mean, mean, 1e-9);
  EXPECT_NEAR(total.StandardDeviation(), std::sqrt(ss / n), 1e-9);
}

}  // namespace
}  // namespace quor::raster::testing
