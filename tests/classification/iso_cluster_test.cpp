// The iso cluster engine on small sample rasters made here: the seeding
// against the C runtime generator's own recurrence, the clustering of
// separated blobs against their brute-force means, merges and removals on
// clusters set by hand, and refusals that must not loop.
#include "GPZUFunctions/classification/iso/IsoCluster.h"
#include "platform/host/data/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace ZuClassify;
using quor::ComPtr;
namespace data = quor::data;

// A double raster of the bands' values (cell-major: cell * bands + band);
// a negative first band marks a cell without sample.
ComPtr<IRaster> SampleRaster(LONG w, LONG h, LONG bands, const std::vector<double>& values) {
  data::RasterCreateOptions o;
  // The raster is held in memory as doubles, so the values a test computes are stored without
  // rounding.
  o.columns = w, o.rows = h, o.bands = bands, o.pixelType = PT_DOUBLE;
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(data::CreateMemoryRasterDataset("samples", o, ds.put()), S_OK);
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  ComPtr<IPnt> size, tl;
  // One pixel block covers the whole raster, which lets a single Write below store all cells.
  data::CreatePnt(w, h, size.put());
  data::CreatePnt(0, 0, tl.put());
  ComPtr<IPixelBlock> b;
  r->CreatePixelBlock(size.get(), b.put());
  for (LONG p = 0; p < bands; ++p) {
    auto* v = static_cast<double*>(data::PixelData(b.get(), p));
    for (size_t i = 0; i < static_cast<size_t>(w * h); ++i) {
      // The input keeps the bands of a cell together, while the block keeps each band apart. With
      // two bands, cell 3 of band 1 comes from values[7].
      v[i] = values[i * static_cast<size_t>(bands) + static_cast<size_t>(p)];
      // Every cell is marked valid, also those without a sample. The engine can tell them only by
      // their negative first band.
      data::MaskSet(data::PixelMask(b.get(), p), i, true);
    }
  }
  EXPECT_EQ(r.As<IRasterEdit>()->Write(tl.get(), b.get()), S_OK);
  return r;
}

// The C runtime generator's recurrence, seeded with 1.
struct CrtDraws {
  uint32_t state = 1;
  int Next() {
    // The unsigned state wraps at 32 bits, which is part of the recurrence. A signed type would
    // overflow with undefined results.
    state = state * 214013u + 2531011u;
    // Bits 16 to 30 give a draw from 0 to 32767. From state 1 the first new state is 2745024 and
    // the draw is 41.
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

TEST(IsoCluster, SeedsAreTheGeneratorsDistinctDrawsInSampleOrder) {
  // 100 samples over blocks of 4 x 4 of a 10 x 10 raster: sample order is
  // block order, not row order.
  const LONG w = 10, h = 10;
  std::vector<double> values(w * h);
  std::vector<int> sampleOfCell(w * h);
  int s = 0;
  // Blocks at the right and bottom edges are only 2 cells wide or high. Cell (0, 1) is sample 4
  // and cell (4, 0) is sample 16, where row order would make them 10 and 4.
  for (LONG by = 0; by < h; by += 4)
    for (LONG bx = 0; bx < w; bx += 4)
      for (LONG y = by; y < std::min(h, by + 4); ++y)
        for (LONG x = bx; x < std::min(w, bx + 4); ++x) sampleOfCell[y * w + x] = s++;
  // Each cell holds its own sample number divided by 100, so the mean of a fresh cluster tells
  // which sample seeded it.
  for (LONG i = 0; i < w * h; ++i) values[i] = sampleOfCell[i] / 100.0;
  auto raster = SampleRaster(w, h, 1, values);
  IsoCluster iso;
  ASSERT_TRUE(iso.InitCenters(5, 1, 100, 1, 4, 0.5));
  ASSERT_TRUE(iso.InitialPass(raster.get()));
  CrtDraws draws;
  std::vector<int> want;
  while (want.size() < 5) {
    // Scales the draw to a sample number from 0 to 99. The first draws 41 and 18467 become 0 and
    // 56. The product is formed before the division, since the other order would give 0 every
    // time.
    const int pick = static_cast<int>(draws.Next() * 100 / 32768);
    if (std::find(want.begin(), want.end(), pick) == want.end()) want.push_back(pick);
  }
  for (size_t c = 0; c < 5; ++c) {
    // Labels are indexed by sample number, not by cell.
    EXPECT_EQ(iso.labels()[static_cast<size_t>(want[c])], static_cast<int32_t>(c));
    EXPECT_DOUBLE_EQ(iso.clusters()[c].means[0], want[c] / 100.0) << "cluster " << c << " takes its sample's value";
  }
}

TEST(IsoCluster, RefusesClustersThatCannotBeSeeded) {
  auto raster = SampleRaster(4, 4, 1, std::vector<double>(16, 0.5));
  struct Case {
    // Sixteen samples leave fewer than two for each of nine clusters. The second case claims two
    // per cluster but passes the cluster limit by one.
    int32_t clusters, samples;
  } cases[] = {{9, 16}, {IsoCluster::kMaxClusters + 1, 2 * (IsoCluster::kMaxClusters + 1)}};
  for (const auto& cs : cases) {
    IsoCluster iso;
    // InitCenters accepts these numbers. The refusal comes from InitialPass, whose result a caller
    // therefore has to check.
    ASSERT_TRUE(iso.InitCenters(cs.clusters, 1, cs.samples, 1, 1024, 0.5));
    EXPECT_FALSE(iso.InitialPass(raster.get())) << cs.clusters << " clusters of " << cs.samples << " samples";
  }
  // More samples claimed than the raster holds.
  IsoCluster iso;
  ASSERT_TRUE(iso.InitCenters(2, 1, 17, 1, 1024, 0.5));
  EXPECT_FALSE(iso.InitialPass(raster.get()));
}

TEST(IsoCluster, SeparatedBlobsEndAtTheirMeansWhateverTheThreadCount) {
  const LONG w = 30, h = 20;
  const double centres[3][2] = {{0.1, 0.2}, {0.8, 0.3}, {0.5, 0.9}};
  std::mt19937 gen(3);
  // The centres lie at least 0.67 apart and the noise stays within 0.05 on each axis, so the blobs
  // cannot touch and the right grouping is beyond doubt.
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  std::vector<double> values(w * h * 2);
  std::vector<int> blob(w * h, -1);
  int32_t N = 0;
  for (LONG i = 0; i < w * h; ++i) {
    // Leaves out 86 of the 600 cells. InitCenters is told the remaining count N, because the
    // engine refuses a raster that holds fewer samples than claimed.
    if (i % 7 == 0) {
      values[i * 2] = -1, values[i * 2 + 1] = 0;  // no sample
      continue;
    }
    blob[i] = static_cast<int>(i % 3);
    values[i * 2] = centres[blob[i]][0] + u(gen);
    values[i * 2 + 1] = centres[blob[i]][1] + u(gen);
    ++N;
  }
  auto raster = SampleRaster(w, h, 2, values);
  std::vector<std::vector<int32_t>> labels;
  for (int32_t threads : {1, 5}) {
    IsoCluster iso;
    ASSERT_TRUE(iso.InitCenters(6, 2, N, 2, 8, 4.0));
    ASSERT_TRUE(iso.InitialPass(raster.get()));
    for (int it = 0; it < 20; ++it) {
      int32_t changed = 0, removed = 0, before = 0, after = 0;
      // Removing a cluster leaves its samples without a valid label, so they are assigned again
      // and the statistics rebuilt until a round removes none. Only then do the merges work on
      // current means and counts.
      do {
        ASSERT_TRUE(iso.AssignSamples(raster.get(), &changed, threads));
        ASSERT_TRUE(iso.UpdateStatistics(raster.get()));
        iso.RemoveSmallClusters(5, &removed);
      } while (removed > 0);
      iso.MergeClusters(&before, &after);
      if (before == after && changed == 0) break;
    }
    int32_t changed = 0;
    // The twentieth pass may end with a merge. One more assignment and update bring labels, counts
    // and means into line with the final clusters.
    ASSERT_TRUE(iso.AssignSamples(raster.get(), &changed, threads));
    ASSERT_TRUE(iso.UpdateStatistics(raster.get()));
    ASSERT_EQ(iso.clusters().size(), 3u) << threads << " threads: six seeds merge down to the three blobs";
    for (const auto& c : iso.clusters()) {
      // The blob whose centre is nearest, and its brute-force mean.
      int best = 0;
      for (int b = 1; b < 3; ++b)
        if (std::hypot(c.means[0] - centres[b][0], c.means[1] - centres[b][1]) <
            std::hypot(c.means[0] - centres[best][0], c.means[1] - centres[best][1]))
          best = b;
      double sx = 0, sy = 0;
      int count = 0;
      for (LONG i = 0; i < w * h; ++i)
        if (blob[i] == best) sx += values[i * 2], sy += values[i * 2 + 1], ++count;
      EXPECT_EQ(c.count, count);
      // The tolerance covers sums formed in a different order, while the counts above must match
      // exactly.
      EXPECT_NEAR(c.means[0], sx / count, 1e-12);
      EXPECT_NEAR(c.means[1], sy / count, 1e-12);
    }
    std::vector<pixmere::MlcClassStats> stats;
    ASSERT_TRUE(iso.ComputeCovariances(5, &stats));
    EXPECT_EQ(stats.size(), 3u);
    labels.push_back(iso.labels());
  }
  EXPECT_EQ(labels[0], labels[1]) << "the labels do not depend on the thread count";
}

// A cluster of one band with its last member left empty.
IsoClusterStats Cluster(int32_t count, double mean, double deviation) {
  return {count, {mean}, {deviation}, {}};
}

TEST(IsoCluster, MergesTheClosestFreePairsUpToTheLimit) {
  // In the 1.01 case the merged mean is weighted by count: (10 * 0.25 + 30 * 0.375) / 40 =
  // 0.34375. In the chain the neighbours' D are 1, 1.5 and 2, all below 2.1. The first pair
  // merges, the middle pair is blocked because one of its clusters is taken, and the last pair is
  // still free. That makes two merges although three are allowed.
  struct Case {
    const char* name;
    std::vector<IsoClusterStats> clusters;
    int32_t maxMerges;
    double maxDistance;
    // The order counts: clusters left alone come first, then the merged ones in the order of their
    // merging.
    std::vector<std::pair<int32_t, double>> after;  // count, mean
  } cases[] = {
      // Binary fractions, so that D is exactly 1.
      {"D of exactly 1 is not below 1", {Cluster(10, 0.25, 0.125), Cluster(30, 0.375, 0.125)}, 1, 1.0,
       {{10, 0.25}, {30, 0.375}}},
      {"D of 1 below 1.01", {Cluster(10, 0.25, 0.125), Cluster(30, 0.375, 0.125)}, 1, 1.01, {{40, 0.34375}}},
      {"no merges allowed", {Cluster(10, 0.2, 0.1), Cluster(30, 0.3, 0.1)}, 0, 5, {{10, 0.2}, {30, 0.3}}},
      {"a chain keeps its first and last pairs",
       {Cluster(1, 0, 0.1), Cluster(1, 0.1, 0.1), Cluster(1, 0.25, 0.1), Cluster(1, 0.45, 0.1), Cluster(4, 3, 0.1)},
       3, 2.1, {{4, 3}, {2, 0.05}, {2, 0.35}}},
      {"undivided differences without spread", {Cluster(2, 0.2, 0), Cluster(2, 0.6, 0)}, 1, 0.5, {{4, 0.4}}},
  };
  for (const auto& cs : cases) {
    IsoCluster iso;
    ASSERT_TRUE(iso.InitCenters(static_cast<int32_t>(cs.clusters.size()), 1, 4, cs.maxMerges, 1024, cs.maxDistance));
    // The clusters are set directly, without a seeding pass. InitCenters supplies only the limits
    // the merge works with.
    iso.clusters() = cs.clusters;
    int32_t before = 0, after = 0;
    iso.MergeClusters(&before, &after);
    EXPECT_EQ(before, static_cast<int32_t>(cs.clusters.size())) << cs.name;
    ASSERT_EQ(after, static_cast<int32_t>(cs.after.size())) << cs.name;
    for (size_t c = 0; c < cs.after.size(); ++c) {
      EXPECT_EQ(iso.clusters()[c].count, cs.after[c].first) << cs.name << " cluster " << c;
      EXPECT_NEAR(iso.clusters()[c].means[0], cs.after[c].second, 1e-12) << cs.name << " cluster " << c;
    }
  }
}

TEST(IsoCluster, SmallClustersAreRemovedAndLeftOutOfTheStatistics) {
  auto raster = SampleRaster(4, 4, 1, std::vector<double>(16, 0.5));
  IsoCluster iso;
  ASSERT_TRUE(iso.InitCenters(3, 1, 16, 1, 1024, 0.5));
  iso.clusters() = {Cluster(5, 0.1, 0.01), Cluster(1, 0.5, 0.01), Cluster(7, 0.9, 0.02)};
  std::vector<pixmere::MlcClassStats> stats;
  // The minimum of 3 skips the cluster of one sample, so stats[1] belongs to the third cluster.
  // Its deviation of 0.02 gives a variance of 0.0004 and an inverse of 2500.
  ASSERT_TRUE(iso.ComputeCovariances(3, &stats));
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].count, 5);
  EXPECT_NEAR(stats[1].invCovar[0], 1 / 0.0004, 1e-6);
  EXPECT_FALSE(iso.ComputeCovariances(6, &stats)) << "one cluster left";
  int32_t removed = 0;
  iso.RemoveSmallClusters(3, &removed);
  // ComputeCovariances only passed over the small cluster, so it is still there to be removed now.
  // The number reports this call alone and is no running total.
  EXPECT_EQ(removed, 1);
  ASSERT_EQ(iso.clusters().size(), 2u);
  EXPECT_EQ(iso.clusters()[1].count, 7);
  iso.RemoveSmallClusters(100, &removed);
  EXPECT_EQ(removed, 2);
  int32_t changed = 0;
  EXPECT_FALSE(iso.AssignSamples(raster.get(), &changed, 2)) << "no cluster left for the samples";
}

}  // namespace
