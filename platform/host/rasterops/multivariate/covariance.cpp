/*
 * Turns a class covariance into an inverse and a log determinant, even when the matrix is singular
 * or nearly so. InvertCovariance drives the rest: it has the determinant tested and the diagonal
 * repaired if need be, then takes the plain inverse, and falls back to the pseudo-inverse built on
 * the Jacobi eigen-decomposition. The same decomposition lets a caller's resolution mark a matrix
 * as singular although its determinant came out positive. No state is kept between calls, and
 * failures come back as false.
 */
#include "platform/host/rasterops/multivariate/covariance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quor::raster::mv {

namespace {
bool Positive(double det) { return !std::isnan(det) && det > 0; }
}  // namespace

// The matrix is taken by value because elimination overwrites it. For rows (0, 2) and (3, 4) the
// rows swap, det becomes -1, and the pivots 3 and 2 give -6. With n = 0 the result is 1.
double Determinant(std::vector<double> a, size_t n) {
  double det = 1;
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    if (a[p * n + c] == 0) return 0;
    if (p != c) {
      for (size_t j = 0; j < n; ++j) std::swap(a[c * n + j], a[p * n + j]);
      // Each row exchange flips the determinant's sign.
      det = -det;
    }
    det *= a[c * n + c];
    for (size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (size_t j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
    }
  }
  return det;
}

// The same row operations run on a and on an identity matrix, which has become the inverse once a
// is reduced to the identity. The output is written only on success.
bool Inverse(std::vector<double> a, size_t n, std::vector<double>* inverse) {
  std::vector<double> inv(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) inv[i * n + i] = 1;
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    // NaN == 0 is false, so a NaN pivot needs its own test before the division.
    if (a[p * n + c] == 0 || std::isnan(a[p * n + c])) return false;
    for (size_t j = 0; j < n; ++j) std::swap(a[c * n + j], a[p * n + j]), std::swap(inv[c * n + j], inv[p * n + j]);
    const double d = a[c * n + c];
    for (size_t j = 0; j < n; ++j) a[c * n + j] /= d, inv[c * n + j] /= d;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed.
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * n + c];
      if (f == 0) continue;
      for (size_t j = 0; j < n; ++j) a[r * n + j] -= f * a[c * n + j], inv[r * n + j] -= f * inv[c * n + j];
    }
  }
  *inverse = std::move(inv);
  return true;
}

bool SymmetricEigen(const std::vector<double>& input, size_t n, int32_t sweeps, std::vector<double>* values,
                    std::vector<double>* vectors) {
  std::vector<double> a = input, v(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) v[i * n + i] = 1;
  bool converged = false;
  for (int32_t sweep = 0; sweep < sweeps && !converged; ++sweep) {
    double off = 0;
    for (size_t p = 0; p < n; ++p)
      for (size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    // This is an absolute test on the sum of squares above the diagonal, made before each sweep.
    // The outcome of the last permitted sweep is therefore judged only by the relative test after
    // the loop.
    if (off < 1e-300) {
      converged = true;
      break;
    }
    for (size_t p = 0; p < n; ++p)
      for (size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (apq == 0) continue;
        // The rotation that zeroes a[p][q]; taking the smaller root for t keeps the angle within
        // 45 degrees. For rows (2, 1) and (1, 2), theta is 0, t is 1, and the diagonal becomes 1
        // and 3.
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
        for (size_t k = 0; k < n; ++k) {  // A <- A J
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = cs * akp - sn * akq;
          a[k * n + q] = sn * akp + cs * akq;
        }
        for (size_t k = 0; k < n; ++k) {  // A <- J' A
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = cs * apk - sn * aqk;
          a[q * n + k] = sn * apk + cs * aqk;
        }
        // Accumulating the same rotations in v keeps its column e paired with diagonal element e.
        for (size_t k = 0; k < n; ++k) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = cs * vkp - sn * vkq;
          v[k * n + q] = sn * vkp + cs * vkq;
        }
      }
  }
  if (!converged) {
    double off = 0, scale = 0;
    for (size_t p = 0; p < n; ++p) {
      scale += a[p * n + p] * a[p * n + p];
      for (size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    }
    // Off-diagonal squares may be up to 1e-28 of the diagonal's, about 1e-14 in magnitude. The
    // negated comparison also rejects NaN.
    if (!(off <= 1e-28 * std::max(scale, 1e-300))) return false;
  }
  values->resize(n);
  for (size_t i = 0; i < n; ++i) (*values)[i] = a[i * n + i];
  *vectors = std::move(v);
  return true;
}

bool SymmetricPseudoInverse(const std::vector<double>& input, size_t n, int32_t sweeps, std::vector<double>* inverse,
                            double resolution) {
  // A symmetric matrix's eigen-decomposition is its SVD up to signs, so
  // A+ = V diag(1 / l) V' over the eigenvalues l that are not negligible.
  std::vector<double> l, v;
  if (!SymmetricEigen(input, n, sweeps, &l, &v)) return false;
  double largest = 0;
  for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(l[i]));
  if (std::isnan(largest)) return false;
  const double tolerance =
      std::max(static_cast<double>(n) * largest * std::numeric_limits<double>::epsilon(), resolution);
  std::vector<double> out(n * n, 0.0);
  for (size_t e = 0; e < n; ++e) {
    // Dividing by a negligible eigenvalue would blow rounding noise up, so its direction adds
    // nothing. With eigenvalues 4 and 0 only 1/4 is used; an all-zero matrix gives an all-zero
    // result.
    if (std::fabs(l[e]) <= tolerance) continue;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) out[i * n + j] += v[i * n + e] * v[j * n + e] / l[e];
  }
  *inverse = std::move(out);
  return true;
}

double CovarianceResolution(const std::vector<double>& meanSquares) {
  double sum = 0;
  for (double m : meanSquares) sum += std::fabs(m);
  return static_cast<double>(meanSquares.size()) * std::numeric_limits<double>::epsilon() * sum;
}

namespace {

// The determinant, 0 when an eigenvalue is within the resolution: a matrix
// singular to the precision it was formed in has no inverse worth taking.
double ResolvedDeterminant(const std::vector<double>& c, size_t n, double resolution) {
  const double det = Determinant(c, n);
  // Without a resolution, or with a determinant already unusable, the eigenvalues could not change
  // the verdict, so their cost is saved.
  if (resolution <= 0 || !Positive(det)) return det;
  std::vector<double> values, vectors;
  if (!SymmetricEigen(c, n, kPseudoInverseSweeps, &values, &vectors)) return det;
  // Negative eigenvalues are caught too: -1 and -2 multiply to a positive determinant.
  for (double l : values)
    if (!(l > resolution)) return 0;
  return det;
}

}  // namespace

bool CheckCovarianceDeterminant(std::vector<double>& c, size_t n, double* det, double resolution) {
  *det = ResolvedDeterminant(c, n, resolution);
  if (Positive(*det)) return true;
  double dmax = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < n; ++i) dmax = std::max(dmax, c[i * n + i]);
  if (dmax < kMinVariance) {
    for (size_t i = 0; i < n; ++i) c[i * n + i] = kMinVariance;
  } else {
    // Diagonal 4, 0, 1 with resolution 0 gives dpos = 1, so the zero becomes 0.5. Off-diagonal
    // elements stay as they are, which is why the determinant must be tested again.
    double dpos = dmax;
    for (size_t i = 0; i < n; ++i)
      if (c[i * n + i] > resolution) dpos = std::min(dpos, c[i * n + i]);
    for (size_t i = 0; i < n; ++i)
      if (std::fabs(c[i * n + i]) <= resolution) c[i * n + i] = dpos * 0.5;
  }
  *det = ResolvedDeterminant(c, n, resolution);
  return Positive(*det);
}

bool InvertCovariance(std::vector<double> cov, size_t n, std::vector<double>* inverse, double* lnDet,
                      double resolution) {
  double det = 0;
  // The check edits cov in place, so both this inverse and the pseudo-inverse below work on the
  // repaired matrix.
  if (CheckCovarianceDeterminant(cov, n, &det, resolution) && Inverse(cov, n, inverse)) {
    *lnDet = std::log(det);
    return true;
  }
  *lnDet = std::log(kMinVariance);
  return SymmetricPseudoInverse(cov, n, kPseudoInverseSweeps, inverse, resolution);
}

}  // namespace quor::raster::mv
