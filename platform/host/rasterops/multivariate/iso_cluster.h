#pragma once
// The iso cluster engine: ISODATA-style clustering of the samples of a
// sample raster (n bands of doubles scaled to 0..1; a cell holds a sample
// when valid and its first band is 0 or more), streamed block by block in
// one fixed sample order by every pass.
#include "platform/host/data/raster.h"
#include "platform/host/rasterops/multivariate/covariance.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quor::raster::mv {

struct IsoClusterStats {
  int32_t count = 0;
  std::vector<double> means, deviations;
  std::vector<double> covariances;  // strict upper triangle, row by row
};

class IsoCluster {
 public:
  // The seeding can reach at most this many distinct samples.
  static constexpr int32_t kMaxClusters = 32768;

  bool InitCenters(int32_t clusters, int32_t bands, int32_t samples, int32_t maxMerges, int32_t blockSide,
                   double maxMergeDistance);
  // Seeds each cluster with a distinct sample drawn from the C runtime's
  // generator seeded with 1. False for fewer than 2 samples per cluster,
  // more clusters than the draws can reach, or a failed read.
  bool InitialPass(IRaster* samples);
  // Every sample to its nearest centre (lowest number on a tie), the block's
  // cells shared among threads; the result does not depend on their count.
  bool AssignSamples(IRaster* samples, int32_t* changed, int32_t threads);
  bool UpdateStatistics(IRaster* samples);
  void RemoveSmallClusters(int32_t minimum, int32_t* removed);
  void MergeClusters(int32_t* before, int32_t* after);
  // The maximum likelihood statistics of each cluster of at least minimum
  // samples; false with fewer than 2 of them or a failed pseudo-inverse.
  bool ComputeCovariances(int32_t minimum, std::vector<ClassStatistics>* stats) const;

  // The iterations after InitialPass: assign and update, drop the clusters
  // below the minimum until none is, then merge; after at most
  // maxIterations, or once no more than the settled share of the samples
  // change cluster, a last assignment and update. cancelled is asked before
  // each assignment; report(iteration, removed, merged, remaining) follows
  // each iteration.
  enum class Outcome { Done, Cancelled, Failed };
  Outcome Iterate(IRaster* samples, int32_t maxIterations, int32_t minimum, int32_t threads, double settled,
                  const std::function<bool()>& cancelled,
                  const std::function<void(int32_t, int32_t, int32_t, int32_t)>& report);

  const std::vector<IsoClusterStats>& clusters() const { return clusters_; }
  std::vector<IsoClusterStats>& clusters() { return clusters_; }
  const std::vector<int32_t>& labels() const { return labels_; }

 private:
  // Calls visit(s, x, cells, block values) for each sample s in the sample
  // order; false for a failed read, too many planes or fewer than N samples.
  template <class Visit>
  bool Scan(IRaster* samples, Visit&& visit) const;
  IsoClusterStats NewStats() const;

  int32_t bands_ = 0;
  int32_t samples_ = 0;
  int32_t maxMerges_ = 0;
  int32_t blockSide_ = 1024;
  double maxMergeDistance_ = 1.0;
  std::vector<IsoClusterStats> clusters_;
  std::vector<int32_t> labels_;
};

}  // namespace quor::raster::mv
