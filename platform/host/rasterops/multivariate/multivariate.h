#pragma once
// The computations of the multivariate operator on a stack of bands read
// whole on the analysis grid: statistics and matrices, principal
// components, class signatures, maximum likelihood classification and
// class probabilities, and the dendrogram of a signature set.
#include "platform/host/rasterops/multivariate/signatures.h"
#include "platform/host/rasterops/whole_band.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::raster::mv {

// The bands, each a band of its own (a multiband input gives all of its
// bands). A cell takes part when it is valid in every band.
struct BandStack {
  Grid grid;
  std::vector<WholeBand> bands;
  std::vector<std::string> names;
  size_t Cells() const { return bands.empty() ? 0 : bands[0].Cells(); }
  bool Valid(size_t cell) const {
    for (const WholeBand& b : bands)
      if (!b.valid[cell]) return false;
    return true;
  }
};

// Population statistics of the cells valid in every band (every
// `interval`-th cell of them in cell order when interval > 1).
struct Moments {
  int64_t count = 0;
  std::vector<double> minimum, maximum, means;
  std::vector<double> covariance;  // n x n
};
Moments BandMoments(const BandStack& stack, size_t interval = 1);
// Correlation from covariance (0 where a variance is 0).
std::vector<double> Correlation(const std::vector<double>& covariance, size_t n);

std::string FormatBandStatistics(const BandStack& stack, const Moments& m, bool matrices);

struct Components {
  std::vector<double> values;   // descending
  std::vector<double> vectors;  // n x n, column k for value k, largest entry positive
};
Components PrincipalAxes(const std::vector<double>& covariance, size_t n);
std::string FormatComponents(const BandStack& stack, const Moments& m, const Components& pc);

// Signatures of the classes of a class raster (cells of an integer value,
// valid there and in every band), in ascending class order.
SignatureSet SignaturesOf(const BandStack& stack, const WholeBand& classes, bool covariance);

// A signature ready to evaluate: its inverse covariance and ln det.
struct ClassModel {
  int32_t id = 0;
  std::vector<double> means, inverse;
  double lnDet = 0.0;
  double lnPrior = 0.0;
};
// a priori: 1 EQUAL, 2 SAMPLE (by the class counts), 3 FILE (the given
// probabilities; a class of probability 0 is never chosen).
std::vector<ClassModel> Models(const SignatureSet& set, int32_t apriori, const std::map<int32_t, double>& file);
// Squared Mahalanobis distance of x to the class.
double Distance2(const ClassModel& m, const double* x);

// P(chi-square with k degrees of freedom >= x).
double ChiSquareTail(double x, double k);

// The confidence levels of the classification: 1 for the surest cells to
// 14 for the least sure, by the tail probability of the cell's distance to
// its class against the reject fractions.
inline constexpr double kRejectLevels[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                           0.75,  0.9,  0.95,  0.975, 0.99, 0.995};
int32_t ConfidenceLevel(double tail);

// The classified cells (NaN: NoData or rejected) and their confidence.
void Classify(const BandStack& stack, const std::vector<ClassModel>& models, double reject,
              std::vector<double>* classes, std::vector<double>* confidence);
// Per class (in file order) the share of the cell's probability, scaled to maximum.
std::vector<std::vector<double>> Probabilities(const BandStack& stack, const std::vector<ClassModel>& models,
                                               double maximum);

// Distance between two signatures: with variance the Mahalanobis distance of
// the means under the mean of the two covariances, else the Euclidean
// distance of the means.
double SignatureDistance(const Signature& a, const Signature& b, bool variance);
struct Merge {
  int32_t first = 0, second = 0;  // the class ids that join (a group takes its first id)
  double distance = 0.0;
};
inline constexpr size_t kMaxDendrogramClasses = 4096;
// Joins the nearest two groups until one is left (the first pair on a tie); a group's statistics are
// the pooled statistics of its classes.
std::vector<Merge> Dendrogram(const SignatureSet& set, bool variance);
std::string FormatDendrogram(const SignatureSet& set, const std::vector<Merge>& merges, bool variance,
                             int32_t width, const std::string& source);

// Signatures edited by a remap: renumbered, merged (pooled) or deleted.
SignatureSet EditSignatures(const SignatureSet& set, const std::map<int32_t, std::optional<int32_t>>& remap);

// Writes the bands (NaN: NoData) as one raster of `type`.
void WriteBands(const Grid& grid, PixelType type, const std::vector<std::vector<double>>& bands,
                const OutputTarget& out);

}  // namespace quor::raster::mv
