/*
 * Clusters raster samples by repeated nearest-centre assignment, dropping small clusters and
 * merging close ones. InitCenters sizes the state, InitialPass seeds the centres, Iterate runs the
 * rounds, and ComputeCovariances turns the result into classifier statistics. The passes over the
 * raster go through Scan, whose fixed order lets labels_ refer to a sample by its number alone.
 * Labels and clusters_ must agree: removing or merging renumbers the clusters and resets the
 * labels to -1, so an assignment has to come before the next statistics update.
 */
#include "platform/host/rasterops/multivariate/iso_cluster.h"

#include "platform/host/data/geometry.h"
#include "platform/win/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

namespace quor::raster::mv {

using quor::ComPtr;
namespace data = quor::data;

namespace {
// Sizes the plane pointer array in Scan, which refuses blocks with more planes.
constexpr LONG kMaxPlanes = 32;
}

// Zeroed statistics for the current band count. Three bands need 3 covariance slots, in the order
// (0,1), (0,2), (1,2), which the update and ComputeCovariances both walk with a running slot.
IsoClusterStats IsoCluster::NewStats() const {
  const size_t n = static_cast<size_t>(bands_);
  IsoClusterStats s;
  s.means.assign(n, 0.0);
  s.deviations.assign(n, 0.0);
  s.covariances.assign(n * (n - (n ? 1 : 0)) / 2, 0.0);
  return s;
}

// Must run before any pass. Label -1 means unassigned, which InitialPass relies on to find free
// samples. A block side below 1 is raised to 1 so that Scan's loops advance.
bool IsoCluster::InitCenters(int32_t k, int32_t n, int32_t N, int32_t maxMerges, int32_t blockSide,
                             double maxMergeDistance) {
  if (k < 0 || n < 0 || N < 0) return false;
  try {
    bands_ = n, samples_ = N, maxMerges_ = maxMerges, blockSide_ = std::max(1, blockSide);
    maxMergeDistance_ = maxMergeDistance;
    clusters_.assign(static_cast<size_t>(k), NewStats());
    labels_.assign(static_cast<size_t>(N), -1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Blocks go left to right, then down, and cells in index order within a block. Sample numbers thus
// depend on the block side as well as on the raster, and neither may change between passes.
// Samples beyond samples_ are ignored.
template <class Visit>
bool IsoCluster::Scan(IRaster* raster, Visit&& visit) const {
  auto props = ComPtr<IRaster>(raster).As<IRasterProps>();
  LONG w = 0, h = 0;
  if (!props || FAILED(props->get_Width(&w)) || FAILED(props->get_Height(&h))) return false;
  const LONG bw = std::min<LONG>(blockSide_, w), bh = std::min<LONG>(blockSide_, h);
  ComPtr<IPnt> size;
  ComPtr<IPixelBlock> block;
  if (FAILED(data::CreatePnt(bw, bh, size.put())) || FAILED(raster->CreatePixelBlock(size.get(), block.put())))
    return false;
  int32_t met = 0;
  for (LONG by = 0; by < h; by += bh)
    for (LONG bx = 0; bx < w; bx += bw) {
      ComPtr<IPnt> origin;
      if (FAILED(data::CreatePnt(bx, by, origin.put())) || FAILED(raster->Read(origin.get(), block.get())))
        return false;
      LONG planes = 0, cw = 0, ch = 0;
      block->get_Planes(&planes);
      block->get_Width(&cw);
      block->get_Height(&ch);
      // Checked before v is filled, since the loop below indexes both v and the block's planes up
      // to bands_.
      if (planes > kMaxPlanes || planes < bands_) return false;
      const double* v[kMaxPlanes] = {};
      for (LONG p = 0; p < bands_; ++p)
        if (!(v[p] = static_cast<const double*>(data::PixelData(block.get(), p)))) return false;
      const uint8_t* mask = data::PixelMask(block.get(), 0);
      const size_t cells = static_cast<size_t>(cw) * static_cast<size_t>(ch);
      // Called ahead of the block's samples so that a visitor can prepare results for the whole
      // block at once.
      visit.begin(v, cells);
      for (size_t i = 0; i < cells && met < samples_; ++i) {
        // The negated comparison skips NaN as well as negative values. Skipped cells use up no
        // sample number.
        if (!data::MaskGet(mask, i) || !(v[0][i] >= 0)) continue;
        // A visitor returning false ends the scan, and the caller sees it as a failure.
        if (!visit(met++, i)) return false;
      }
    }
  return met == samples_;
}

namespace {

// A visitor from a per-sample function; the block's plane pointers are kept.
template <class F>
struct Visitor {
  F f;
  const double* const* planes = nullptr;
  size_t cells = 0;
  void begin(const double* const* p, size_t n) { planes = p, cells = n; }
  bool operator()(int32_t s, size_t cell) { return f(s, cell, planes); }
};
// Deduces the lambda's type so that callers need not name it.
template <class F>
Visitor<F> Visit(F f) {
  return Visitor<F>{std::move(f)};
}

}  // namespace

bool IsoCluster::InitialPass(IRaster* raster) {
  if (!raster) return false;
  const int32_t k = static_cast<int32_t>(clusters_.size());
  // The draws reach at most 32768 distinct samples: more clusters could
  // never all be seeded.
  if (k > kMaxClusters || static_cast<int64_t>(samples_) < 2 * static_cast<int64_t>(k)) return false;
  // The fixed seed makes the choice of starting samples repeatable.
  quor::crt_srand(1);
  for (int32_t picked = 0; picked < k;) {
    // Scales a draw to a sample index: with 1000 samples, a draw of 16384 gives 500.
    const auto s = static_cast<size_t>(static_cast<double>(quor::crt_rand()) * (1.0 / 32768.0) * samples_);
    // A sample already taken causes another draw, as picked advances only on a free one. Cluster
    // numbers follow the order of the draws.
    if (labels_[s] == -1) labels_[s] = picked++;
  }
  const size_t n = static_cast<size_t>(bands_);
  return Scan(raster, Visit([&](int32_t s, size_t i, const double* const* v) {
                const int32_t c = labels_[static_cast<size_t>(s)];
                if (c >= 0)
                  for (size_t b = 0; b < n; ++b) clusters_[static_cast<size_t>(c)].means[b] = v[b][i];
                return true;
              }));
}

// Counts are rebuilt from zero, and changed is measured against the labels of the previous
// assignment. After a removal or merge those are all -1, so every sample counts as changed.
bool IsoCluster::AssignSamples(IRaster* raster, int32_t* changed, int32_t threads) {
  if (!raster) return false;
  LONG rasterBands = 0;
  if (auto bands = ComPtr<IRaster>(raster).As<IRasterBandCollection>()) bands->get_Count(&rasterBands);
  if (rasterBands != bands_) return false;
  for (auto& c : clusters_) c.count = 0;
  *changed = 0;
  const size_t n = static_cast<size_t>(bands_);
  const size_t k = clusters_.size();
  // Squared distances must fall below this to be accepted, below 9 for 3 bands. A sample with no
  // centre that near keeps -1 in nearest and fails the pass.
  const double bound = static_cast<double>(n) * static_cast<double>(n);
  std::vector<int32_t> nearest;
  struct BlockVisit {
    IsoCluster* self;
    std::vector<int32_t>* nearest;
    int32_t* changed;
    size_t n, k;
    double bound;
    int32_t threads;
    void begin(const double* const* v, size_t cells) {
      nearest->assign(cells, -1);
      const auto work = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          if (!(v[0][i] >= 0)) continue;
          double best = bound;
          for (size_t c = 0; c < k; ++c) {
            const double* m = self->clusters_[c].means.data();
            double d = 0;
            for (size_t b = 0; b < n; ++b) d += (v[b][i] - m[b]) * (v[b][i] - m[b]);
            // The strict comparison leaves a tie with the lower cluster number.
            if (d < best) best = d, (*nearest)[i] = static_cast<int32_t>(c);
          }
        }
      };
      const size_t t = static_cast<size_t>(std::clamp(threads, 1, 64));
      if (t == 1 || cells < 2 * t) return work(0, cells);
      std::vector<std::thread> pool;
      // The share is rounded up: 10 cells on 4 threads give 0-3, 3-6, 6-9 and 9-10, ends excluded.
      // Clamping to cells leaves late ranges short or empty. Each thread writes only its own part
      // of nearest and just reads the means, so no lock is needed.
      const size_t share = (cells + t - 1) / t;
      for (size_t j = 0; j < t; ++j) pool.emplace_back(work, std::min(cells, j * share), std::min(cells, (j + 1) * share));
      // Joining here matters because the workers use this call's locals and the block's pixels,
      // which the next read replaces.
      for (auto& th : pool) th.join();
    }
    // Runs on the scanning thread, in sample order, so labels, counts and changed need no locking.
    bool operator()(int32_t s, size_t i) {
      const int32_t c = (*nearest)[i];
      if (c < 0) return false;
      int32_t& label = self->labels_[static_cast<size_t>(s)];
      if (label != c) ++*changed;
      label = c;
      ++self->clusters_[static_cast<size_t>(c)].count;
      return true;
    }
  } visit{this, &nearest, changed, n, k, bound, threads};
  return Scan(raster, visit);
}

// Recomputes means, deviations and covariances from the current labels, so it must follow
// AssignSamples. Sums gather in next, and clusters_ is replaced only at the end, so a failed pass
// leaves the old statistics intact.
bool IsoCluster::UpdateStatistics(IRaster* raster) {
  if (!raster) return false;
  const size_t n = static_cast<size_t>(bands_);
  std::vector<IsoClusterStats> next(clusters_.size(), NewStats());
  const bool scanned = Scan(raster, Visit([&](int32_t s, size_t i, const double* const* v) {
    const int32_t c = labels_[static_cast<size_t>(s)];
    if (c < 0 || static_cast<size_t>(c) >= next.size()) return false;
    IsoClusterStats& r = next[static_cast<size_t>(c)];
    size_t slot = 0;
    for (size_t b = 0; b < n; ++b) {
      const double x = v[b][i];
      r.means[b] += x;
      r.deviations[b] += x * x;
      for (size_t m = b + 1; m < n; ++m) r.covariances[slot++] += v[m][i] * x;
    }
    ++r.count;
    return true;
  }));
  if (!scanned) return false;
  // The counts must match those of the assignment, or the two passes did not see the same samples
  // per cluster.
  for (size_t c = 0; c < next.size(); ++c)
    if (next[c].count != clusters_[c].count) return false;
  for (auto& r : next) {
    if (r.count <= 0) continue;
    const double N = r.count;
    // All means are finished first, because the covariances below also need those of later bands.
    for (size_t b = 0; b < n; ++b) r.means[b] /= N;
    size_t slot = 0;
    for (size_t b = 0; b < n; ++b) {
      // Population deviation: 0.2 and 0.4 give 0.2 / 2 - 0.09 = 0.01, hence 0.1. Rounding can push
      // a tiny variance below zero, and the clamp keeps the root from becoming NaN.
      r.deviations[b] = std::sqrt(std::max(0.0, r.deviations[b] / N - r.means[b] * r.means[b]));
      for (size_t m = b + 1; m < n; ++m, ++slot) r.covariances[slot] = r.covariances[slot] / N - r.means[m] * r.means[b];
    }
  }
  clusters_ = std::move(next);
  return true;
}

void IsoCluster::RemoveSmallClusters(int32_t minimum, int32_t* removed) {
  *removed = static_cast<int32_t>(
      std::count_if(clusters_.begin(), clusters_.end(), [minimum](const IsoClusterStats& c) { return c.count < minimum; }));
  if (*removed == 0) return;
  // Erasing shifts the numbers of the clusters that remain, so the old labels no longer point at
  // the right ones.
  std::fill(labels_.begin(), labels_.end(), -1);
  std::erase_if(clusters_, [minimum](const IsoClusterStats& c) { return c.count < minimum; });
}

void IsoCluster::MergeClusters(int32_t* before, int32_t* after) {
  const size_t k = clusters_.size(), n = static_cast<size_t>(bands_);
  *before = *after = static_cast<int32_t>(k);
  struct Pair {
    double d;
    size_t i, j;
  };
  std::vector<Pair> candidates;
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j) {
      double D = 0;
      for (size_t b = 0; b < n; ++b) {
        const double diff = std::fabs(clusters_[j].means[b] - clusters_[i].means[b]);
        // Each band's gap is measured in average deviations: means 0.2 and 0.5 with deviations 0.1
        // and 0.2 give 0.3 / 0.15 = 2. Without any spread the plain difference is used.
        const double s = (clusters_[i].deviations[b] + clusters_[j].deviations[b]) * 0.5;
        D += s > 0 ? diff / s : diff;
      }
      // The limit applies to the average over the bands, while the stored D is their sum; with a
      // fixed band count both sort alike.
      if (n > 0 && D / static_cast<double>(n) < maxMergeDistance_) candidates.push_back({D, i, j});
    }
  // A stable sort keeps equally distant pairs in index order, so the choice is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
  std::vector<bool> taken(k, false);
  std::vector<Pair> chosen;
  for (const Pair& p : candidates) {
    if (static_cast<int32_t>(chosen.size()) >= maxMerges_) break;
    // A cluster joins at most one merge per call. If (0,1) is closest and (1,2) next, the second
    // pair is passed over.
    if (taken[p.i] || taken[p.j]) continue;
    taken[p.i] = taken[p.j] = true;
    chosen.push_back(p);
  }
  if (chosen.empty()) return;
  std::fill(labels_.begin(), labels_.end(), -1);
  std::vector<IsoClusterStats> next;
  for (size_t c = 0; c < k; ++c)
    if (!taken[c]) next.push_back(clusters_[c]);
  // Merged clusters go after the untouched ones, with means weighted by count: 30 samples at 0.2
  // and 10 at 0.6 give 0.3. Their deviations and covariances stay zero until the next update.
  for (const Pair& p : chosen) {
    const IsoClusterStats &a = clusters_[p.i], &b = clusters_[p.j];
    IsoClusterStats m = NewStats();
    m.count = a.count + b.count;
    for (size_t x = 0; x < n; ++x)
      m.means[x] = m.count > 0 ? (a.count * a.means[x] + b.count * b.means[x]) / m.count : 0.0;
    next.push_back(std::move(m));
  }
  clusters_ = std::move(next);
  *after = static_cast<int32_t>(clusters_.size());
}

// Call after UpdateStatistics, since a freshly merged cluster has no spread yet. The threshold of
// at least 1 leaves out empty clusters even when minimum is 0.
bool IsoCluster::ComputeCovariances(int32_t minimum, std::vector<ClassStatistics>* stats) const {
  stats->clear();
  const int32_t threshold = std::max(1, minimum);
  const size_t n = static_cast<size_t>(bands_);
  for (const auto& c : clusters_) {
    if (c.count < threshold) continue;
    std::vector<double> cov(n * n, 0.0);
    size_t slot = 0;
    for (size_t b = 0; b < n; ++b) {
      // Variances are the squared deviations; each stored covariance fills both mirrored cells.
      cov[b * n + b] = c.deviations[b] * c.deviations[b];
      for (size_t m = b + 1; m < n; ++m, ++slot) cov[b * n + m] = cov[m * n + b] = c.covariances[slot];
    }
    ClassStatistics s;
    s.count = c.count;
    s.means = c.means;
    if (!InvertCovariance(std::move(cov), n, &s)) return false;
    stats->push_back(std::move(s));
  }
  return stats->size() >= 2;
}

IsoCluster::Outcome IsoCluster::Iterate(IRaster* samples, int32_t maxIterations, int32_t minimum, int32_t threads,
                                        double settled, const std::function<bool()>& cancelled,
                                        const std::function<void(int32_t, int32_t, int32_t, int32_t)>& report) {
  bool ok = true;
  int32_t changed = 0;
  for (int32_t iteration = 1;;) {
    int32_t removed = 0, before = 0, after = 0;
    // Dropping clusters frees their samples, which may shift the others, so assignment and update
    // repeat until nothing is dropped. Merging therefore works on current statistics. If every
    // cluster is dropped, the next assignment finds no centre and the run fails.
    for (;;) {
      if (cancelled && cancelled()) return Outcome::Cancelled;
      ok = AssignSamples(samples, &changed, threads) && UpdateStatistics(samples);
      if (!ok) break;
      int32_t r = 0;
      RemoveSmallClusters(minimum, &r);
      removed += r;
      if (r == 0) {
        MergeClusters(&before, &after);
        break;
      }
    }
    if (report) report(iteration, removed, before - after, after);
    ++iteration;
    // The counter is already advanced, so maxIterations = 20 allows 19 rounds before the closing
    // pass, and one round runs in any case. With settled 0.02 and 1000 samples, 20 changes stop
    // the loop and 21 continue it.
    if (!ok || iteration >= maxIterations || !(static_cast<double>(changed) / static_cast<double>(samples_) > settled))
      break;
  }
  // The last round may have merged clusters, leaving labels at -1 and zero spreads, so this
  // closing pass brings labels and statistics back into step.
  if (!ok || !AssignSamples(samples, &changed, threads) || !UpdateStatistics(samples)) return Outcome::Failed;
  return Outcome::Done;
}

}  // namespace quor::raster::mv
