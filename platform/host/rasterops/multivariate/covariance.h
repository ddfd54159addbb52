#pragma once
// The matrix core of the maximum likelihood statistics, shared by the
// classification trainers and the multivariate operator: determinant,
// inverse, the symmetric eigen-decomposition and pseudo-inverse, and the
// regularised inverse of a class covariance. Matrices are n x n, row-major.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quor::raster::mv {

// A class ready for the maximum likelihood rule: its sample count, ln of
// its covariance determinant, its means and inverse covariance.
struct ClassStatistics {
  int32_t count = 0;
  double lnDet = 0.0;
  std::vector<double> means;
  std::vector<double> invCovar;
};

// The variance that stands in for a degenerate one, and ln of it for the ln
// det of a covariance that stays singular.
inline constexpr double kMinVariance = 0.0001;
inline constexpr int32_t kPseudoInverseSweeps = 30;

// Determinant by LU with partial pivoting; inverse by Gauss-Jordan (false
// when singular).
double Determinant(std::vector<double> a, size_t n);
bool Inverse(std::vector<double> a, size_t n, std::vector<double>* inverse);
// Eigenvalues (unsorted) and eigenvectors (column e of vectors belongs to
// value e) of a symmetric matrix by cyclic Jacobi rotations; false when
// they do not converge in the sweeps given.
bool SymmetricEigen(const std::vector<double>& a, size_t n, int32_t sweeps, std::vector<double>* values,
                    std::vector<double>* vectors);
// Moore-Penrose pseudo-inverse of a symmetric matrix from its
// eigen-decomposition, over the eigenvalues above n * eps * the largest and
// above resolution.
bool SymmetricPseudoInverse(const std::vector<double>& a, size_t n, int32_t sweeps, std::vector<double>* inverse,
                            double resolution = 0);

// The resolution of a covariance formed from sums as E[x x'] - mean mean':
// the difference keeps the rounding of the raw second moments, whose mean
// squares (E[x_j x_j], n of them) are given, so a variance of the order of
// n * eps * their sum is noise.
double CovarianceResolution(const std::vector<double>& meanSquares);

// When det C is not a positive number: a largest diagonal below 0.0001
// sets every diagonal element to 0.0001, else zero diagonal elements take
// half the smallest positive one. True when det C (handed back) is then a
// positive number. With a resolution, C counts as singular (det 0) when an
// eigenvalue is not above it, and a diagonal element not above it as 0.
bool CheckCovarianceDeterminant(std::vector<double>& c, size_t n, double* det, double resolution = 0);
// The inverse and ln det of a covariance by the rule above: the inverse of
// the tested matrix, else its pseudo-inverse with ln 0.0001. False when the
// pseudo-inverse fails.
bool InvertCovariance(std::vector<double> covariance, size_t n, std::vector<double>* inverse, double* lnDet,
                      double resolution = 0);
inline bool InvertCovariance(std::vector<double> covariance, size_t n, ClassStatistics* stats,
                             double resolution = 0) {
  return InvertCovariance(std::move(covariance), n, &stats->invCovar, &stats->lnDet, resolution);
}

}  // namespace quor::raster::mv
