#pragma once
// Maximum likelihood class statistics: per class the sample count, the
// means, the inverse covariance and ln of the covariance determinant,
// folded from training samples in one pass.
#include "GPZUFunctions/classification/shared/TrainingSamples.h"
#include "platform/host/data/raster.h"
#include "platform/host/rasterops/multivariate/covariance.h"
#include "platform/pixmere/classifier_definition.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ZuClassify {

// One record per class and band, class-major (record c * n + j).
struct MlcBandAccumulator {
  int32_t classValue = 0;
  int32_t count = 0;
  double sum = 0.0;
};

// Sums over the samples of each class: counts and sums per band, and the
// upper triangle of the sums of products (k x n x n, below the diagonal 0).
struct MlcAccumulators {
  std::vector<MlcBandAccumulator> bands;
  std::vector<double> crossProducts;
};

namespace MlcStats {

void Reset(const std::vector<int32_t>& classValues, size_t bands, MlcAccumulators* acc);
// Resets with the length of the first sample, then adds every sample.
// Samples of another length, or with a class index outside the classes,
// are E_INVALIDARG (nothing is added past them).
HRESULT Accumulate(const std::vector<std::vector<double>>& samples, const std::vector<int32_t>& classIndices,
                   const std::vector<int32_t>& classValues, MlcAccumulators* acc);
// The means and population covariance of each class, regularised when
// singular, inverted (pseudo-inverted when it stays singular, with ln det
// taken as ln 0.0001); singular means singular to the rounding of the sums
// the covariance is formed from. False for a class without samples or a
// failed pseudo-inverse; the list then holds the classes finished before.
bool Invert(const MlcAccumulators& acc, size_t classCount, std::vector<pixmere::MlcClassStats>* stats);

}  // namespace MlcStats

// Adds the training cells of a data block (the bands as planes, at most
// 32) whose class block (one plane of signed 32-bit class values) gives
// each cell's class; cells invalid in either first plane are skipped.
// E_POINTER without class block, E_NOTIMPL for more than 32 planes or an
// unknown pixel type, E_FAIL for a class value without class (earlier
// additions stay).
HRESULT GatherClassPixels(IPixelBlock* dataBlock, IPixelBlock* classBlock, const ClassIndexByValue& classIndex,
                          MlcAccumulators* acc);

// The matrix core lives with the multivariate operator, which shares it.
using quor::raster::mv::CheckCovarianceDeterminant;
using quor::raster::mv::CovarianceResolution;
using quor::raster::mv::Determinant;
using quor::raster::mv::Inverse;
using quor::raster::mv::InvertCovariance;
using quor::raster::mv::SymmetricPseudoInverse;

}  // namespace ZuClassify
