#pragma once
// The classifier definition file (".qcd"): a JSON text that the trainers
// write and the classify engine reads. Here: the records the file carries,
// its base64url byte strings, saving a document complete or not at all,
// and reading a file back with every key checked. The module's trainers
// put the keys in place (in the order the file fixes) with an ordered JSON
// object.
#include "platform/com/types.h"
#include "platform/host/rasterops/multivariate/covariance.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixmere {

using Json = nlohmann::ordered_json;

// One class of a trainer's class table.
struct ClassifierClassRecord {
  int32_t ClassValue = 0;
  std::wstring ClassName;
  int16_t Red = -1, Green = -1, Blue = -1;
};

// A band's (or a segment attribute's) minimum and maximum.
struct BandRange {
  double minimum = 0.0;
  double maximum = 0.0;
};

// Class statistics of a maximum likelihood (or iso cluster) classifier.
// invCovar is n x n, row by row, n = means.size().
// The statistics the classification trainers and the multivariate operator share.
using MlcClassStats = quor::raster::mv::ClassStatistics;

struct IsoClusterParams {
  int32_t MaxNumClasses = 0;
  int32_t MaxNumIterations = 0;
  int32_t MaxNumMergesPerIteration = 0;
  int32_t MinNumPointsPerCluster = 0;
  int32_t SkipFactor = 0;
  double MaxMergeDistance = 0.0;
};

struct RandomTreesParams {
  int32_t MaxNumTrees = 0;
  int32_t MaxTreeDepth = 0;
  int32_t MaxNumSamplesPerClass = 0;
};

// LIBSVM's names of its model types and kernels, by code.
inline constexpr const char* kSvmTypeNames[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
inline constexpr const char* kKernelTypeNames[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};
enum SvmKernel : int32_t { kLinearKernel = 0, kPolynomialKernel = 1, kRbfKernel = 2, kSigmoidKernel = 3 };

// A trained support vector model as the file holds it (the fields of
// LIBSVM's model record that the file carries). svCoef has nrClass - 1
// rows of totalSv coefficients; vectors holds each support vector's values
// in node order. Empty label, probA, probB and nrSv mean "not in the model".
struct SvmModelRecord {
  int32_t svmType = 0;     // 0 c_svc .. 4 nu_svr
  int32_t kernelType = 2;  // 0 linear .. 4 precomputed
  int32_t degree = 0;
  double gamma = 0.0, coef0 = 0.0, C = 0.0;
  int32_t nrClass = 0;
  int32_t totalSv = 0;
  std::vector<double> rho;
  std::vector<int32_t> label;
  std::vector<double> probA, probB;
  std::vector<int32_t> nrSv;
  std::vector<std::vector<double>> svCoef;
  std::vector<std::vector<double>> vectors;
};

// ---- base64url (RFC 4648 section 5, no padding)

inline constexpr size_t kMaxStringSize = 1024;
std::string Base64UrlEncode(std::span<const uint8_t> bytes);
// The strings of the byte array: 768 bytes (1024 characters) each, the
// last one shorter; none for no bytes.
std::vector<std::string> Base64UrlStrings(std::span<const uint8_t> bytes);
// False for a character outside the alphabet or a length of 1 mod 4.
bool Base64UrlDecode(std::string_view text, std::vector<uint8_t>* bytes);

// ---- files

// The path with ".qcd" appended unless its extension is exactly ".qcd".
std::wstring DefinitionFilePath(std::wstring_view path);
// Writes the document to the path, complete or not at all: the text goes
// to a temporary beside it and is linked into place once it is on disk. A
// file already there is replaced only when replace is true, and only then;
// on failure what was at the path stays and the error text names the file.
HRESULT SaveDefinitionFile(const std::wstring& path, const Json& root, std::wstring* error, bool replace = true);

// ---- reading

// A definition file as read back. The trainer's section fills the members
// of its kind; the others keep their defaults. MLC statistics come back
// with the full symmetric inverse covariance.
struct ClassifierDefinition {
  std::string classifier;  // "IsoCluster", "MaximumLikelihood", "RandomTrees", "SupportVector"
  bool segmented = false;
  int32_t numberBands = 0;  // 0 for a segmented input
  std::vector<ClassifierClassRecord> classes;
  std::vector<BandRange> ranges;
  std::wstring trainingSampleFile, raster1, raster2;
  double crossValidationRate = 0.0;
  IsoClusterParams iso;
  std::vector<MlcClassStats> mlcStats;
  RandomTreesParams randomTrees;
  int32_t numberTrees = 0;
  std::vector<double> variableImportance;
  std::vector<uint8_t> model;  // the random trees' gzipped model
  int32_t maxNumSamplesPerClass = 0;
  SvmModelRecord svm;
  // The whole definition object, for keys other readers own (the segment
  // attributes of a segmented input).
  Json definition;
};

// The length of the feature vectors a definition classifies: its band
// count, or for a segmented input its "NumberAttributes" (else the count of
// its ranges); 0 when it has none.
int32_t FeatureCount(const ClassifierDefinition& definition);

// E_FAIL for a file that is missing, cut short, or whose keys or values do
// not make a definition; the error text names the file and the key.
HRESULT ReadClassifierDefinition(const std::wstring& path, ClassifierDefinition* out, std::wstring* error);

}  // namespace pixmere
