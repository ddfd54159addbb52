#pragma once
// The learned classifiers of the raster core: random trees on OpenCV's
// machine-learning module, support vector machines on LIBSVM, the gzip
// streams their embedded models travel in, and the classify rules that
// read them back from a definition file.
#include "platform/pixmere/classify.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixmere {

// ---- gzip streams

std::vector<uint8_t> GzipBytes(std::span<const uint8_t> bytes);
// False for bytes that are not one whole gzip stream, or that inflate past
// maxBytes.
bool GunzipBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>* out, size_t maxBytes = size_t{1} << 30);

// ---- random trees

struct ForestSettings {
  int32_t maxDepth = 30;
  int32_t minSampleCount = 10;
  int32_t maxCategories = 15;
  int32_t maxTrees = 50;
  float forestAccuracy = 0.02f;
};

// What the optional forest parameter file may replace: the base minimum
// sample count (0: the default, max(samples / 1000, 10)), the maximum
// number of categories and the forest accuracy.
struct ForestDefaults {
  int32_t baseMinSampleCount = 0;
  int32_t maxCategories = 15;
  float forestAccuracy = 0.02f;
};

// Reads the items word, integer, word, integer, word, decimal of the file's
// text: words (of any length) are names and are skipped; the numbers
// replace the base minimum sample count, the maximum number of categories
// and the forest accuracy. An item that does not convert, or a number
// outside its bounds (1 to 1,000,000 for the counts, 2 to 1,000,000
// categories, 0 to 1 for the accuracy), leaves its value and adds a
// warning; reading goes on at the same place. The text ends the items.
void ReadForestParameters(std::string_view text, ForestDefaults* out, std::vector<std::wstring>* warnings);
// The file, its first 64 KiB; false (nothing changed) when it does not open.
bool ReadForestParameterFile(const std::string& path, ForestDefaults* out, std::vector<std::wstring>* warnings);

struct TrainedForest {
  std::vector<uint8_t> model;  // gzip stream of the forest's YAML text
  double trainAccuracy = 0.0;  // share of the training samples the forest gives back
  int32_t treeCount = 0;
  std::vector<double> importances;  // raw, one per feature; empty when none
};

// Trains a classification forest on the samples (features values each),
// whose responses are the class indices. E_FAIL with error for no samples
// or a failure of the library.
HRESULT TrainRandomTrees(const std::vector<std::vector<double>>& samples, const std::vector<int32_t>& classIndices,
                         int32_t features, const ForestSettings& settings, TrainedForest* out, std::wstring* error);

HRESULT CreateRandomTreesClassifier(const ClassifierDefinition& definition, std::unique_ptr<Classifier>* out,
                                    std::wstring* error);

// ---- support vector machines (C-SVC, RBF kernel)

// Samples already scaled; labels are class indices.
struct SvmSamples {
  std::vector<std::vector<double>> x;
  std::vector<int32_t> y;
};

// The share of the samples that a stratified k-fold cross validation gives
// back their label: each class's samples shuffled with the per-thread
// generator seeded with 1, fold f taking the slice [f n / k, (f + 1) n / k)
// of every class, each fold predicted by a model of the others.
double SvmCrossValidationRate(const SvmSamples& samples, int32_t folds, double C, double gamma);

// The folds of that cross validation made once, so that the folds of many
// grid points can be trained apart (on other threads) and summed. Read
// only once made; the calling thread's generator is left as it was.
class SvmFolds {
 public:
  SvmFolds(const SvmSamples& samples, int32_t folds);
  ~SvmFolds();
  int32_t Count() const { return static_cast<int32_t>(folds_.size()); }
  size_t Samples() const { return samples_; }
  // The samples of fold f that a model of the other folds gives back
  // their label; 0 for an empty side or a failed training.
  size_t Right(int32_t fold, double C, double gamma) const;

 private:
  struct Fold;
  std::vector<std::unique_ptr<Fold>> folds_;
  size_t samples_ = 0;
};

// E_FAIL with error when the parameters are refused or training fails.
HRESULT TrainSupportVector(const SvmSamples& samples, double C, double gamma, SvmModelRecord* out,
                           std::wstring* error);

HRESULT CreateSupportVectorClassifier(const ClassifierDefinition& definition, std::unique_ptr<Classifier>* out,
                                      std::wstring* error);

}  // namespace pixmere
