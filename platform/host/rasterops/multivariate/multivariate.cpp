/*
 * Turns bands held in memory into statistics, class signatures, classified cells and text reports.
 * One path runs from BandMoments to PrincipalAxes, another from SignaturesOf through Models to
 * Classify or Probabilities; results travel as plain values and no state is kept between calls.
 * Models has to run before either classifier, since it supplies the inverse covariance, log
 * determinant and log prior they read for a cell. Square matrices are flat row-major vectors with
 * element (r, c) at r * n + c. Input that is refused ends in an OpError, while a cell that gets no
 * result stays NaN in the output.
 */
#include "platform/host/rasterops/multivariate/multivariate.h"

#include "platform/host/rasterops/multivariate/covariance.h"
#include "platform/host/data/error.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/rasterops/band_stack_output.h"

#include <gdal_priv.h>
#include <cpl_string.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace quor::raster::mv {

namespace {

// Formats into a string of its own, so the precision does not stick to the caller's stream and a
// setw there pads the whole number.
std::string Fixed(double v, int digits = 6) {
  std::ostringstream o;
  o << std::fixed << std::setprecision(digits) << v;
  return o.str();
}

// Rows and columns are numbered from 1 to match the layer list of the reports. The widths are
// minimums: a longer number pushes its column out and is not cut.
void Matrix(std::ostringstream& o, const char* title, const std::vector<double>& m, size_t n) {
  o << "# " << title << "\nLAYER";
  for (size_t c = 0; c < n; ++c) o << " " << std::setw(14) << (c + 1);
  o << "\n";
  for (size_t r = 0; r < n; ++r) {
    o << std::setw(5) << (r + 1);
    for (size_t c = 0; c < n; ++c) o << " " << std::setw(14) << Fixed(m[r * n + c]);
    o << "\n";
  }
}

// ln Gamma-regularised upper tail Q(a, x).
double UpperGamma(double a, double x) {
  // The whole distribution lies above 0; leaving here also keeps log(x) off zero and negative
  // numbers.
  if (x <= 0) return 1.0;
  // The factor x^a * e^-x / Gamma(a) stays a logarithm until the end, because Gamma(a) alone
  // overflows a double for large a.
  const double lnFront = a * std::log(x) - x - std::lgamma(a);
  // The series for the lower tail converges quickly below a + 1, the continued fraction for the
  // upper tail above it. With a = 1 and x = 1 the series sums 1 + 1/2 + 1/6 + ... to 1.71828;
  // times e^-1 that is 0.63212, so the result is 0.36788.
  if (x < a + 1) {
    double sum = 1.0 / a, term = sum, ap = a;
    for (int i = 0; i < 1000; ++i) {
      ap += 1;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
    }
    return std::clamp(1.0 - sum * std::exp(lnFront), 0.0, 1.0);
  }
  // Lentz's continued fraction.
  const double tiny = 1e-300;
  // With a = 1 and x = 4, h starts at 1/4 and the first factor is 1, so the loop ends at once with
  // 4 * e^-4 * 1/4 = e^-4, about 0.0183.
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    // A denominator of zero would make the reciprocal infinite; the tiny value in its place lets
    // the recurrence go on.
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-16) break;
  }
  return std::clamp(std::exp(lnFront) * h, 0.0, 1.0);
}

}  // namespace

// One pass collects the extremes, the shifted sums and the lower triangle of the cross products;
// means and covariances follow from these afterwards. The divisor is N, not N - 1.
Moments BandMoments(const BandStack& stack, size_t interval) {
  const size_t n = stack.bands.size();
  Moments m;
  m.minimum.assign(n, std::numeric_limits<double>::infinity());
  m.maximum.assign(n, -std::numeric_limits<double>::infinity());
  m.means.assign(n, 0.0);
  m.covariance.assign(n * n, 0.0);
  if (interval < 1) interval = 1;
  // Sums about a first sample keep the products small.
  std::vector<double> shift(n, 0.0), sum(n, 0.0), cross(n * n, 0.0), x(n);
  bool shifted = false;
  size_t seen = 0;
  for (size_t cell = 0; cell < stack.Cells(); ++cell) {
    if (!stack.Valid(cell)) continue;
    // The counter advances on valid cells only, so an interval of 3 takes the 1st, 4th and 7th
    // valid cell wherever they lie in the grid.
    if (seen++ % interval != 0) continue;
    for (size_t b = 0; b < n; ++b) x[b] = stack.bands[b].values[cell];
    // The first cell taken becomes the origin for every band and must not change afterwards, as
    // the sums are meaningless about a moving origin.
    if (!shifted) shift = x, shifted = true;
    for (size_t b = 0; b < n; ++b) {
      m.minimum[b] = std::min(m.minimum[b], x[b]);
      m.maximum[b] = std::max(m.maximum[b], x[b]);
      const double d = x[b] - shift[b];
      sum[b] += d;
      for (size_t c = 0; c <= b; ++c) cross[b * n + c] += d * (x[c] - shift[c]);
    }
    ++m.count;
  }
  // Past this point the count divides, and the extremes would still be infinite.
  if (m.count == 0) throw OpError(E_INVALIDARG, "No cell has a value in every band.");
  const double N = static_cast<double>(m.count);
  for (size_t b = 0; b < n; ++b) m.means[b] = shift[b] + sum[b] / N;
  // The shift cancels out of a covariance, so only the means add it back. Values 1000, 1002 and
  // 1004 give differences 0, 2 and 4, a sum of 6 and a cross sum of 20: mean 1000 + 2, variance
  // 20/3 - 4 = 2.667. Each result is mirrored to keep the matrix symmetric.
  for (size_t b = 0; b < n; ++b)
    for (size_t c = 0; c <= b; ++c)
      m.covariance[b * n + c] = m.covariance[c * n + b] = cross[b * n + c] / N - (sum[b] / N) * (sum[c] / N);
  return m;
}

std::vector<double> Correlation(const std::vector<double>& cov, size_t n) {
  std::vector<double> r(n * n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      // Variances 4 and 9 with a covariance of 3 give d = 6 and a correlation of 0.5. The test d >
      // 0 is also false for NaN, so a product that rounding has pushed below zero gives 0 as well.
      const double d = std::sqrt(cov[i * n + i] * cov[j * n + j]);
      r[i * n + j] = d > 0 ? cov[i * n + j] / d : 0.0;
    }
  return r;
}

std::string FormatBandStatistics(const BandStack& stack, const Moments& m, bool matrices) {
  const size_t n = stack.bands.size();
  std::ostringstream o;
  o << "# Statistics of " << n << " bands over " << m.count << " cells\n";
  for (size_t b = 0; b < n; ++b) o << "# Layer " << (b + 1) << ": " << stack.names[b] << "\n";
  o << "LAYER        MINIMUM        MAXIMUM           MEAN            STD\n";
  // Rounding can leave the variance of a nearly constant band slightly below zero; the clamp
  // prints 0 there where the root would give NaN.
  for (size_t b = 0; b < n; ++b)
    o << std::setw(5) << (b + 1) << " " << std::setw(14) << Fixed(m.minimum[b]) << " " << std::setw(14)
      << Fixed(m.maximum[b]) << " " << std::setw(14) << Fixed(m.means[b]) << " " << std::setw(14)
      << Fixed(std::sqrt(std::max(0.0, m.covariance[b * n + b]))) << "\n";
  if (matrices) {
    Matrix(o, "Covariance matrix", m.covariance, n);
    Matrix(o, "Correlation matrix", Correlation(m.covariance, n), n);
  }
  return o.str();
}

// Column e of the solver's vectors belongs to values[e], so both are reordered through one index
// list.
Components PrincipalAxes(const std::vector<double>& covariance, size_t n) {
  std::vector<double> values, vectors;
  if (!SymmetricEigen(covariance, n, 100, &values, &vectors))
    throw OpError(E_FAIL, "The eigenvectors of the covariance matrix do not converge.");
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  // Indices are sorted in place of the values so that the columns can follow: values 1, 5, 3 give
  // the order 1, 2, 0. Equal values keep the solver's order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] > values[b]; });
  Components pc;
  pc.values.resize(n);
  pc.vectors.assign(n * n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    const size_t e = order[k];
    pc.values[k] = values[e];
    // An eigenvector is only determined up to its sign. Making the entry of largest size positive
    // settles it: (-0.8, 0.6) becomes (0.8, -0.6). Among entries of equal size the lowest index
    // decides.
    size_t big = 0;
    for (size_t i = 0; i < n; ++i)
      if (std::fabs(vectors[i * n + e]) > std::fabs(vectors[big * n + e])) big = i;
    const double sign = vectors[big * n + e] < 0 ? -1.0 : 1.0;
    for (size_t i = 0; i < n; ++i) pc.vectors[i * n + k] = sign * vectors[i * n + e];
  }
  return pc;
}

std::string FormatComponents(const BandStack& stack, const Moments& m, const Components& pc) {
  const size_t n = stack.bands.size();
  std::ostringstream o;
  o << "# Principal components of " << n << " bands over " << m.count << " cells\n";
  for (size_t b = 0; b < n; ++b) o << "# Layer " << (b + 1) << ": " << stack.names[b] << "\n";
  o << "# Means\nLAYER           MEAN\n";
  for (size_t b = 0; b < n; ++b) o << std::setw(5) << (b + 1) << " " << std::setw(14) << Fixed(m.means[b]) << "\n";
  Matrix(o, "Covariance matrix", m.covariance, n);
  Matrix(o, "Correlation matrix", Correlation(m.covariance, n), n);
  double total = 0;
  // Negative eigenvalues, which rounding can produce, count as 0 in the total and the shares but
  // are printed as they are.
  for (double v : pc.values) total += std::max(0.0, v);
  o << "# Eigenvalues\n   PC     EIGENVALUE  PERCENT OF VARIANCE  CUMULATIVE PERCENT\n";
  double cumulative = 0;
  for (size_t k = 0; k < n; ++k) {
    // Eigenvalues 3 and 1 give shares of 75 and 25 and cumulative values of 75 and 100. When all
    // bands are constant the total is 0 and so is each share.
    const double share = total > 0 ? 100.0 * std::max(0.0, pc.values[k]) / total : 0.0;
    cumulative += share;
    o << std::setw(5) << (k + 1) << " " << std::setw(14) << Fixed(pc.values[k]) << " " << std::setw(20)
      << Fixed(share, 4) << " " << std::setw(19) << Fixed(cumulative, 4) << "\n";
  }
  o << "# Eigenvectors (one column per component)\n";
  o << "LAYER";
  for (size_t k = 0; k < n; ++k) o << " " << std::setw(14) << ("PC" + std::to_string(k + 1));
  o << "\n";
  for (size_t b = 0; b < n; ++b) {
    o << std::setw(5) << (b + 1);
    for (size_t k = 0; k < n; ++k) o << " " << std::setw(14) << Fixed(pc.vectors[b * n + k], 8);
    o << "\n";
  }
  return o.str();
}

// One pass keeps separate shifted sums per class, with the same arithmetic as BandMoments. The map
// finds a class's sums by id, and its key order makes the result ascending.
SignatureSet SignaturesOf(const BandStack& stack, const WholeBand& classes, bool covariance) {
  const size_t n = stack.bands.size();
  struct Sums {
    int64_t count = 0;
    std::vector<double> shift, sum, cross;
  };
  std::map<int32_t, Sums> sums;
  std::vector<double> x(n);
  for (size_t cell = 0; cell < stack.Cells(); ++cell) {
    // Validity is tested before the value, so a fractional number under an invalid sample cell
    // does not raise the error below.
    if (!classes.valid[cell] || !stack.Valid(cell)) continue;
    const double v = classes.values[cell];
    // The range is checked before the cast because converting an out-of-range double to int32_t is
    // undefined. NaN differs from its own floor and is refused too.
    if (v != std::floor(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      throw OpError(E_INVALIDARG, "The sample raster holds a value that is no whole number: its cells name classes.");
    Sums& s = sums[static_cast<int32_t>(v)];
    for (size_t b = 0; b < n; ++b) x[b] = stack.bands[b].values[cell];
    // A count of 0 marks an entry the map has just created: its first cell becomes the origin and
    // the sums get their size.
    if (s.count == 0) s.shift = x, s.sum.assign(n, 0.0), s.cross.assign(n * n, 0.0);
    for (size_t b = 0; b < n; ++b) {
      const double d = x[b] - s.shift[b];
      s.sum[b] += d;
      for (size_t c = 0; c <= b; ++c) s.cross[b * n + c] += d * (x[c] - s.shift[c]);
    }
    ++s.count;
  }
  if (sums.empty()) throw OpError(E_INVALIDARG, "No sample cell lies on a cell with a value in every band.");
  if (sums.size() > kMaxSignatureClasses) throw OpError(E_INVALIDARG, "The samples name too many classes.");
  SignatureSet set;
  set.bands = n;
  set.covariance = covariance;
  for (const auto& [id, s] : sums) {
    Signature g;
    g.id = id;
    g.count = s.count;
    // An entry is created only for a cell that is then counted, so N is at least 1. A class of one
    // cell gets a covariance of zeros.
    const double N = static_cast<double>(s.count);
    g.means.resize(n);
    for (size_t b = 0; b < n; ++b) g.means[b] = s.shift[b] + s.sum[b] / N;
    g.covariance.assign(n * n, 0.0);
    for (size_t b = 0; b < n; ++b) {
      // Without covariances the identity takes their place, and distances under it are plain
      // Euclidean ones.
      if (!covariance) {
        g.covariance[b * n + b] = 1.0;
        continue;
      }
      for (size_t c = 0; c <= b; ++c)
        g.covariance[b * n + c] = g.covariance[c * n + b] = s.cross[b * n + c] / N - (s.sum[b] / N) * (s.sum[c] / N);
    }
    set.classes.push_back(std::move(g));
  }
  return set;
}

// Priors begin as raw weights and are divided by their total, so neither counts nor file values
// need to sum to 1. Sample counts 30 and 10 become 0.75 and 0.25.
std::vector<ClassModel> Models(const SignatureSet& set, int32_t apriori, const std::map<int32_t, double>& file) {
  const size_t n = set.bands;
  std::vector<double> prior(set.classes.size(), 1.0);
  if (apriori == 2) {
    for (size_t c = 0; c < set.classes.size(); ++c) prior[c] = static_cast<double>(set.classes[c].count);
  } else if (apriori == 3) {
    for (size_t c = 0; c < set.classes.size(); ++c) {
      auto it = file.find(set.classes[c].id);
      // A class the file does not list is treated like one listed with 0.
      prior[c] = it == file.end() ? 0.0 : it->second;
    }
  } else if (apriori != 1) {
    throw OpError(E_INVALIDARG, "The a priori probability weighting is not EQUAL, SAMPLE or FILE.");
  }
  const double total = std::accumulate(prior.begin(), prior.end(), 0.0);
  // Written as a negation so that a NaN total is refused along with zero and negative ones.
  if (!(total > 0)) throw OpError(E_INVALIDARG, "The a priori probabilities give no class a chance.");
  std::vector<ClassModel> models;
  for (size_t c = 0; c < set.classes.size(); ++c) {
    const Signature& s = set.classes[c];
    ClassModel m;
    m.id = s.id;
    m.means = s.means;
    // Classes without a prior are inverted too, so a covariance that cannot be inverted stops the
    // run whatever the class's weight.
    if (!InvertCovariance(s.covariance, n, &m.inverse, &m.lnDet))
      throw OpError(E_FAIL, "The covariance of class " + std::to_string(s.id) + " cannot be inverted.");
    // Minus infinity marks a class that cannot win: Winner skips it, and in Probabilities its
    // share comes out as 0.
    m.lnPrior = prior[c] > 0 ? std::log(prior[c] / total) : -std::numeric_limits<double>::infinity();
    models.push_back(std::move(m));
  }
  return models;
}

double Distance2(const ClassModel& m, const double* x) {
  const size_t n = m.means.size();
  double d2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double di = x[i] - m.means[i];
    double row = 0;
    for (size_t j = 0; j < n; ++j) row += m.inverse[i * n + j] * (x[j] - m.means[j]);
    d2 += di * row;
  }
  // Rounding can take a tiny distance below zero, which would turn the square root in
  // SignatureDistance into NaN.
  return std::max(0.0, d2);
}

// For two degrees of freedom this is e^(-x/2), so a squared distance of 5.99 has a tail of about
// 0.05.
double ChiSquareTail(double x, double k) { return UpperGamma(k / 2, x / 2); }

int32_t ConfidenceLevel(double tail) {
  int32_t level = 1;
  for (double f : kRejectLevels)
    if (tail < f) ++level;
  return level;
}

namespace {
// The winner of a cell: the class of the largest discriminant (the first
// on a tie), with its squared distance; -1 when no class may win.
int32_t Winner(const std::vector<ClassModel>& models, const double* x, double* d2) {
  int32_t best = -1;
  double score = -std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < models.size(); ++c) {
    if (std::isinf(models[c].lnPrior)) continue;
    const double d = Distance2(models[c], x);
    // The logarithm of prior times normal density, without the term for 2 pi, which is the same
    // for all classes and cannot change the winner.
    const double g = models[c].lnPrior - 0.5 * models[c].lnDet - 0.5 * d;
    // The test best < 0 admits the first candidate whatever its score; after that the strict
    // comparison leaves a tie with the earlier class.
    if (best < 0 || g > score) best = static_cast<int32_t>(c), score = g, *d2 = d;
  }
  return best;
}
}  // namespace

// Both outputs are resized to one value per cell; confidence may be null when no levels are
// wanted.
void Classify(const BandStack& stack, const std::vector<ClassModel>& models, double reject,
              std::vector<double>* classes, std::vector<double>* confidence) {
  const size_t n = stack.bands.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  classes->assign(stack.Cells(), nan);
  if (confidence) confidence->assign(stack.Cells(), nan);
  std::vector<double> x(n);
  for (size_t cell = 0; cell < stack.Cells(); ++cell) {
    if (!stack.Valid(cell)) continue;
    for (size_t b = 0; b < n; ++b) x[b] = stack.bands[b].values[cell];
    double d2 = 0;
    const int32_t c = Winner(models, x.data(), &d2);
    if (c < 0) continue;
    // The squared distance is judged with as many degrees of freedom as there are bands. With two
    // bands a distance of 9.21 has a tail near 0.01, so a reject fraction of 0.05 leaves the cell
    // NaN. A fraction of 0 rejects nothing, as the tail is never negative.
    const double tail = ChiSquareTail(d2, static_cast<double>(n));
    if (tail < reject) continue;
    (*classes)[cell] = models[static_cast<size_t>(c)].id;
    if (confidence) (*confidence)[cell] = ConfidenceLevel(tail);
  }
}

// Each class is scored with the discriminant Winner uses, and the scores are then normalised over
// the classes of the cell.
std::vector<std::vector<double>> Probabilities(const BandStack& stack, const std::vector<ClassModel>& models,
                                               double maximum) {
  const size_t n = stack.bands.size(), k = models.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> out(k, std::vector<double>(stack.Cells(), nan));
  std::vector<double> x(n), g(k);
  for (size_t cell = 0; cell < stack.Cells(); ++cell) {
    if (!stack.Valid(cell)) continue;
    for (size_t b = 0; b < n; ++b) x[b] = stack.bands[b].values[cell];
    double top = -std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < k; ++c) {
      g[c] = models[c].lnPrior - 0.5 * models[c].lnDet - 0.5 * Distance2(models[c], x.data());
      top = std::max(top, g[c]);
    }
    // Without one finite score there is nothing to normalise by, and the cell stays NaN in the
    // output.
    if (std::isinf(top)) continue;
    double total = 0;
    // Taking off the top score keeps the largest term at 1. Scores of -1000 and -1001 would both
    // underflow to 0 in exp; as 0 and -1 they give weights 1 and 0.368, or 73 and 27 out of 100.
    // Shares are rounded one by one, so three equal classes get 33 each and sum to 99.
    for (size_t c = 0; c < k; ++c) total += std::exp(g[c] - top);
    for (size_t c = 0; c < k; ++c) out[c][cell] = std::round(maximum * std::exp(g[c] - top) / total);
  }
  return out;
}

double SignatureDistance(const Signature& a, const Signature& b, bool variance) {
  const size_t n = a.means.size();
  if (!variance) {
    double d2 = 0;
    for (size_t i = 0; i < n; ++i) d2 += (a.means[i] - b.means[i]) * (a.means[i] - b.means[i]);
    return std::sqrt(d2);
  }
  // Distance2 reads only the means and the inverse, so this model can go without id and prior.
  ClassModel m;
  m.means = b.means;
  std::vector<double> mean(n * n);
  for (size_t i = 0; i < n * n; ++i) mean[i] = 0.5 * (a.covariance[i] + b.covariance[i]);
  if (!InvertCovariance(mean, n, &m.inverse, &m.lnDet)) throw OpError(E_FAIL, "A covariance cannot be inverted.");
  return std::sqrt(Distance2(m, a.means.data()));
}

// A joined group takes over the slot of its first member and the other slot goes dead, so indices
// into groups and d stay fixed throughout.
std::vector<Merge> Dendrogram(const SignatureSet& set, bool variance) {
  std::vector<Signature> groups = set.classes;
  const size_t k = groups.size();
  // The matrix below holds k * k doubles, 128 MiB at 4096 classes, and is scanned again for each
  // join.
  if (k > kMaxDendrogramClasses)
    throw OpError(E_INVALIDARG, "A dendrogram is drawn for at most " + std::to_string(kMaxDendrogramClasses) +
                                    " classes; the signature file holds " + std::to_string(k) + ".");
  // Distances between the live groups, kept so that a join computes only
  // those of the new group.
  std::vector<double> d(k * k, 0.0);
  std::vector<bool> live(k, true);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j) d[i * k + j] = d[j * k + i] = SignatureDistance(groups[i], groups[j], variance);
  std::vector<Merge> merges;
  for (size_t left = k; left > 1; --left) {
    // Since j starts at i + 1, a real pair has bj of at least 1 and 0 can mean that none is found
    // yet. The first live pair is therefore taken even when its distance is not below infinity.
    size_t bi = 0, bj = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < k; ++i) {
      if (!live[i]) continue;
      for (size_t j = i + 1; j < k; ++j)
        if (live[j] && (bj == 0 || d[i * k + j] < best)) best = d[i * k + j], bi = i, bj = j;
    }
    // Recorded before the pooling overwrites groups[bi].
    merges.push_back({groups[bi].id, groups[bj].id, best});
    groups[bi] = Pooled(groups[bi], groups[bj]);
    live[bj] = false;
    // Only distances to the pooled group have changed; the rest of the matrix still holds.
    for (size_t j = 0; j < k; ++j)
      if (live[j] && j != bi) d[bi * k + j] = d[j * k + bi] = SignatureDistance(groups[bi], groups[j], variance);
  }
  return merges;
}

std::string FormatDendrogram(const SignatureSet& set, const std::vector<Merge>& merges, bool variance, int32_t width,
                             const std::string& source) {
  std::ostringstream o;
  o << "# Dendrogram of " << set.classes.size() << " classes of " << source << "\n";
  o << "# Distances " << (variance ? "with the class variances" : "between the class means only") << "\n";
  o << "# Merges: class, class joined to it, distance\n";
  for (const Merge& m : merges) o << std::setw(8) << m.first << " " << std::setw(8) << m.second << " " << Fixed(m.distance) << "\n";
  // The tree: leaves in the order the merges nest them, each line running
  // from the class to where it joins its group; a group's line goes on to
  // where the group joins the next.
  std::map<int32_t, std::vector<int32_t>> members;
  for (const Signature& s : set.classes) members[s.id] = {s.id};
  std::map<int32_t, double> joinsAt;
  for (const Merge& m : merges) {
    auto& a = members[m.first];
    auto& b = members[m.second];
    // A joined group is known by its first leaf. Merges (1, 3) at 2 and (1, 2) at 5 give the order
    // 1, 3, 2, with 3 joining at 2 and 2 at 5; class 1 joins nothing and its line runs to the top.
    joinsAt[b.front()] = m.distance;
    a.insert(a.end(), b.begin(), b.end());
    members.erase(m.second);
  }
  const std::vector<int32_t> order = members.empty() ? std::vector<int32_t>{} : members.begin()->second;
  // The largest distance is searched for because the last need not be it. Three equally large
  // classes with means on a triangle of side 1 join at 1 and then at 0.866.
  const double top = merges.empty() ? 0.0 : std::max_element(merges.begin(), merges.end(), [](auto& a, auto& b) {
                                              return a.distance < b.distance;
                                            })->distance;
  const int32_t label = 8;
  // What the width leaves after the label, a space and the plus sign: 68 of 78 columns.
  const int32_t span = std::max(1, width - label - 2);
  o << "# Tree (distance 0 to " << Fixed(top) << " across " << span << " columns)\n";
  for (int32_t id : order) {
    const auto it = joinsAt.find(id);
    const double at = it == joinsAt.end() ? top : it->second;
    // In 68 columns, a join at 2 under a top of 5 gets 27 dashes. A top of 0, from a single class
    // or coinciding ones, would divide by zero and gets none.
    const int32_t cols = top > 0 ? static_cast<int32_t>(std::lround(span * at / top)) : 0;
    o << std::setw(label) << id << " " << std::string(static_cast<size_t>(cols), '-') << "+\n";
  }
  return o.str();
}

SignatureSet EditSignatures(const SignatureSet& set, const std::map<int32_t, std::optional<int32_t>>& remap) {
  // Checks the whole remap before anything is edited, so an unknown class id stops the call early.
  for (const auto& entry : remap) {
    const int32_t from = entry.first;
    if (std::none_of(set.classes.begin(), set.classes.end(), [&](const Signature& s) { return s.id == from; }))
      throw OpError(E_INVALIDARG, "The remap names class " + std::to_string(from) + ", which the signatures do not hold.");
  }
  SignatureSet out;
  out.bands = set.bands;
  out.covariance = set.covariance;
  std::map<int32_t, size_t> at;
  for (const Signature& s : set.classes) {
    auto it = remap.find(s.id);
    // A class without an entry keeps its id, an entry with a number renumbers it, and an empty
    // entry deletes it.
    std::optional<int32_t> id = it == remap.end() ? std::optional<int32_t>(s.id) : it->second;
    if (!id) continue;
    Signature t = s;
    t.id = *id;
    // Classes that end on the same id are pooled, including one that merely kept it: a remap of 3
    // to 1 joins class 3 to an unmapped class 1.
    if (auto found = at.find(*id); found != at.end()) {
      Signature& into = out.classes[found->second];
      into = Pooled(into, t);
      into.id = *id;
      if (!out.covariance) {
        // Restores the identity that a set without covariances carries, whatever the pooling left.
        // The diagonal lies at multiples of bands + 1, for three bands at 0, 4 and 8.
        for (size_t i = 0; i < out.bands * out.bands; ++i) into.covariance[i] = i % (out.bands + 1) == 0 ? 1.0 : 0.0;
      }
      continue;
    }
    // Stores an index because a pointer into out.classes could dangle once push_back reallocates.
    at[*id] = out.classes.size();
    out.classes.push_back(std::move(t));
  }
  if (out.classes.empty()) throw OpError(E_INVALIDARG, "The remap deletes every class.");
  // New ids can break the ascending order. The positions in `at` no longer hold after the sort.
  std::stable_sort(out.classes.begin(), out.classes.end(), [](auto& a, auto& b) { return a.id < b.id; });
  return out;
}

// The NoData value follows from the pixel type alone; callers mark such cells with NaN.
void WriteBands(const Grid& grid, PixelType type, const std::vector<std::vector<double>>& bands,
                const OutputTarget& out) {
  WriteBandStack(out, grid.cols, grid.rows, grid.geotransform, grid.wkt, type, DefaultNoData(type), bands);
}

}  // namespace quor::raster::mv
