/*
 * Builds a trained classifier's definition as one JSON document and hands it to
 * SaveDefinitionFile. The four trainer functions share one path: they check their arguments,
 * BeginDefinition lays down the common keys and input names, the trainer adds its own keys through
 * the pointer it gets back, and Finish saves or reports. A failed HRESULT from the building steps
 * travels along to Finish, which then skips the save. Keys appear in the file in the order of the
 * assignments, so moving a line here changes the file.
 */
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"

#include "platform/com/text.h"
#include "platform/host/gp/services.h"

#include <filesystem>
#include <system_error>

namespace ZuClassify {

namespace {

// Text that cannot be converted becomes an empty string here without any error, so class names go
// through ValidNames before they reach this.
std::string Utf8(std::wstring_view w) { return quor::WideToUtf8(w).value_or(std::string()); }
bool ConvertsToUtf8(std::wstring_view w) { return quor::WideToUtf8(w).has_value(); }

// The last component of a path; either slash separates, as both occur in
// paths the host hands over.
std::wstring FileNamePart(std::wstring_view path) {
  // "C:\data/a.tif" gives "a.tif". A path without a slash comes back whole, and one that ends in a
  // slash gives an empty name.
  size_t slash = path.find_last_of(L"/\\");
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

using namespace pixmere;
constexpr int32_t kLinear = kLinearKernel, kPolynomial = kPolynomialKernel, kRbf = kRbfKernel,
                  kSigmoid = kSigmoidKernel;

// The common part and the input names; definition then points at the
// definition object for the trainer's own keys.
HRESULT BeginDefinition(Json& root, std::wstring_view classifier, const DefinitionCommon& common, int32_t bands,
                        const std::vector<ClassifierClassRecord>& classes, const std::vector<BandRange>& ranges,
                        Json** definition) {
  // The header goes first because it replaces root altogether and would discard keys added
  // earlier. The pointer handed back refers into root, so root must not be reassigned or moved
  // while a trainer still writes through it.
  HRESULT hr = WriteClassifierDefinitionHeader(root, classifier, common.segmented, bands, common.usedAttributes,
                                               classes, ranges);
  if (FAILED(hr)) return hr;
  *definition = &DefinitionObject(root);
  return WriteTrainingInputNames(**definition, common.inputs);
}

HRESULT Finish(const DefinitionCommon& common, HRESULT hr, const Json& root, std::wstring* written,
               std::wstring* error) {
  // The path is reported through written on failure as well, so a caller has to go by the HRESULT
  // to know whether a file was saved.
  const std::wstring path = DefinitionFilePath(common.path);
  if (written) *written = path;
  // A more precise message set by an earlier step is kept; the general one fills in when error is
  // still empty.
  if (FAILED(hr)) {
    // Nothing was written: the file goes into place whole or not at all,
    // and what was at the path stays.
    if (error && error->empty()) *error = path + L": the classifier definition could not be completed";
    return hr;
  }
  return SaveDefinitionFile(path, root, error, quor::host::RunOverwrite() != 0);
}

// Stops at the first class whose name has no UTF-8 form and identifies it by its value, since the
// name itself cannot be converted. Without this check Utf8 would quietly put an empty name into
// the file.
bool ValidNames(const std::vector<ClassifierClassRecord>& classes, std::wstring* error) {
  for (const auto& c : classes) {
    if (!ConvertsToUtf8(c.ClassName)) {
      if (error) *error = L"class " + std::to_wstring(c.ClassValue) + L": its name is not valid text";
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- common part

HRESULT WriteClassifierDefinitionHeader(Json& root, std::wstring_view classifier, bool segmented, int32_t bands,
                                        const UsedAttributesWriter& usedAttributes,
                                        const std::vector<ClassifierClassRecord>& classes,
                                        const std::vector<BandRange>& ranges) {
  // These checks and the segment-attribute callback run before root is assigned further down, so a
  // failure in any of them leaves root as it was.
  if (bands <= 0 || classes.empty()) return E_FAIL;
  if (!ranges.empty() && ranges.size() != static_cast<size_t>(bands)) return E_FAIL;
  Json definition = Json::object();
  definition["Classifier"] = Utf8(classifier);
  definition["NumberClasses"] = static_cast<int32_t>(classes.size());
  definition["RasterIsSegmented"] = segmented;
  // A segmented raster is described by the callback's keys in place of NumberBands. An empty
  // std::function has to be caught first, because calling one throws std::bad_function_call.
  if (segmented) {
    if (!usedAttributes) return E_FAIL;
    HRESULT hr = usedAttributes(definition);
    if (FAILED(hr)) return hr;
  } else {
    definition["NumberBands"] = bands;
  }
  Json list = Json::array();
  for (const auto& c : classes) {
    Json item = Json::object();
    item["ClassValue"] = c.ClassValue;
    // An unnamed class, such as an IsoCluster cluster, gets no ClassName key rather than an empty
    // one.
    if (!c.ClassName.empty()) item["ClassName"] = Utf8(c.ClassName);
    item["Red"] = static_cast<int32_t>(c.Red);
    item["Green"] = static_cast<int32_t>(c.Green);
    item["Blue"] = static_cast<int32_t>(c.Blue);
    list.push_back(std::move(item));
  }
  definition["Classes"] = std::move(list);
  // The ranges are split into two parallel arrays indexed by band: {0..255} and {10..90} become
  // Mins [0, 10] and Maxs [255, 90].
  if (!ranges.empty()) {
    Json mins = Json::array(), maxs = Json::array();
    for (const auto& r : ranges) {
      mins.push_back(r.minimum);
      maxs.push_back(r.maximum);
    }
    definition["Mins"] = std::move(mins);
    definition["Maxs"] = std::move(maxs);
  }
  root = Json::object();
  root["QuorClassifierDefinitionFile"] = 0;
  root["FileVersion"] = 3;
  root["NumberDefinitions"] = 1;
  root["Definitions"] = Json::array({std::move(definition)});
  return S_OK;
}

// Call this after WriteClassifierDefinitionHeader has succeeded on the same root. The reference is
// good until root is reassigned or destroyed.
Json& DefinitionObject(Json& root) { return root["Definitions"][0]; }

HRESULT WriteTrainingInputNames(Json& definition, const std::vector<std::wstring>& paths) {
  if (paths.size() != 3) return E_FAIL;
  static const char* const kKeys[] = {"TrainingSampleFile", "Raster1", "Raster2"};
  // Position decides the key, so an empty path must keep its slot: {"s.shp", "", "b.tif"} writes
  // TrainingSampleFile and Raster2 and leaves Raster1 out.
  for (size_t i = 0; i < 3; ++i) {
    if (paths[i].empty()) continue;
    auto name = quor::WideToUtf8(FileNamePart(paths[i]));
    // Names before the failing one are already in the object by now; the trainers still save
    // nothing, since the failure reaches Finish.
    if (!name) return E_FAIL;
    definition[kKeys[i]] = *name;
  }
  return S_OK;
}

HRESULT WriteMlcStats(Json& definition, const std::vector<MlcClassStats>& stats) {
  if (stats.empty() || stats.front().means.empty()) return E_FAIL;
  // The first record fixes the number of bands n for the whole list, and later records are
  // measured against it.
  const size_t n = stats.front().means.size();
  Json list = Json::array();
  for (const auto& s : stats) {
    if (s.count < 1 || s.means.size() < n || s.invCovar.size() < n * n) return E_FAIL;
    Json item = Json::object();
    item["Count"] = s.count;
    item["LnDet"] = s.lnDet;
    item["Means"] = Json(std::vector<double>(s.means.begin(), s.means.begin() + static_cast<ptrdiff_t>(n)));
    Json upper = Json::array();
    // The inverse covariance matrix is symmetric, so the upper triangle with its diagonal is
    // enough. For n = 3 the row-by-row indices 0, 1, 2, 4, 5, 8 are written, which makes n * (n +
    // 1) / 2 = 6 values instead of 9.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i; j < n; ++j) upper.push_back(s.invCovar[i * n + j]);
    item["InvCovarMat"] = std::move(upper);
    list.push_back(std::move(item));
  }
  // The list is attached after the last record has passed, so a bad record leaves the definition
  // without a partial MLC_Stats.
  definition["MLC_Stats"] = std::move(list);
  return S_OK;
}

void WriteByteArrayAsStrings(Json& definition, std::span<const uint8_t> bytes) {
  // SizeOfByteArray below counts the raw bytes before encoding, while NumberOfStrings counts the
  // pieces of text after it. An empty span records a size of 0.
  std::vector<std::string> strings = Base64UrlStrings(bytes);
  // Model sizes beyond 32 bits do not occur: the trainers' models are files
  // the size of a forest.
  definition["SizeOfByteArray"] = static_cast<int64_t>(bytes.size());
  definition["MaxStringSizeUsed"] = static_cast<int32_t>(kMaxStringSize);
  definition["NumberOfStrings"] = static_cast<int64_t>(strings.size());
  definition["ByteArrayAsArrayOfStrings"] = Json(strings);
}

void WriteSvmModel(Json& definition, const SvmModelRecord& m) {
  const int32_t kernel = m.kernelType;
  // The range tests keep an unknown type number from indexing past the five names; it is written
  // as an empty string.
  definition["svm_type"] = m.svmType >= 0 && m.svmType < 5 ? kSvmTypeNames[m.svmType] : "";
  definition["kernel_type"] = kernel >= 0 && kernel < 5 ? kKernelTypeNames[kernel] : "";
  // Which parameters appear depends on the kernel: polynomial gets degree, gamma, costC and coef0,
  // RBF gets gamma and costC, sigmoid gets gamma and coef0, and linear gets none of them.
  if (kernel == kPolynomial) definition["degree"] = m.degree;
  if (kernel == kPolynomial || kernel == kRbf || kernel == kSigmoid) definition["gamma"] = m.gamma;
  if (kernel == kPolynomial || kernel == kRbf) definition["costC"] = m.C;
  if (kernel == kPolynomial || kernel == kSigmoid) definition["coef0"] = m.coef0;
  definition["nr_class"] = m.nrClass;
  definition["total_sv"] = m.totalSv;
  definition["rho"] = Json(m.rho);
  // These four arrays are optional in a model, for instance without probability estimates, and an
  // empty one leaves no key behind.
  if (!m.label.empty()) definition["label"] = Json(m.label);
  if (!m.probA.empty()) definition["probA"] = Json(m.probA);
  if (!m.probB.empty()) definition["probB"] = Json(m.probB);
  if (!m.nrSv.empty()) definition["nr_sv"] = Json(m.nrSv);
  Json list = Json::array();
  for (size_t v = 0; v < m.vectors.size(); ++v) {
    Json item = Json::object();
    Json coeff = Json::array();
    // The model keeps its coefficients by row with one column per support vector, and the file
    // wants them by vector, so this transposes. With 2 rows and 5 vectors, item 3 gets [row0[3],
    // row1[3]]. A row that is too short contributes 0.0, which keeps the lengths equal.
    for (const auto& row : m.svCoef) coeff.push_back(v < row.size() ? row[v] : 0.0);
    item["sv_coeff"] = std::move(coeff);
    item["vector"] = Json(m.vectors[v]);
    list.push_back(std::move(item));
  }
  definition["SV"] = std::move(list);
}

// ---- the four trainers

HRESULT WriteIsoClusterDefinition(const DefinitionCommon& common, const IsoClusterParams& params,
                                  const std::vector<MlcClassStats>& clusters, const std::vector<BandRange>& ranges,
                                  std::wstring* written, std::wstring* error) {
  // The band count is the number of ranges, so without ranges there is nothing to describe. This
  // return comes before Finish and leaves written and error untouched.
  if (ranges.empty()) return E_FAIL;
  std::vector<ClassifierClassRecord> classes(clusters.size());
  // Clusters have no names or values of their own: the class value is the cluster's position from
  // 0, matching the order of MLC_Stats. An empty cluster list is refused later by the header's
  // check.
  for (size_t i = 0; i < classes.size(); ++i) classes[i].ClassValue = static_cast<int32_t>(i);
  Json root;
  Json* definition = nullptr;
  HRESULT hr = BeginDefinition(root, L"IsoCluster", common, static_cast<int32_t>(ranges.size()), classes, ranges,
                               &definition);
  if (SUCCEEDED(hr)) {
    Json& d = *definition;
    d["IsoParams_MaxNumClasses"] = params.MaxNumClasses;
    d["IsoParams_MaxNumIterations"] = params.MaxNumIterations;
    d["IsoParams_MaxNumMergesPerIteration"] = params.MaxNumMergesPerIteration;
    d["IsoParams_MaxMergeDistance"] = params.MaxMergeDistance;
    d["IsoParams_MinNumPointsPerCluster"] = params.MinNumPointsPerCluster;
    d["IsoParams_SkipFactor"] = params.SkipFactor;
    hr = WriteMlcStats(d, clusters);
  }
  return Finish(common, hr, root, written, error);
}

HRESULT WriteMaximumLikelihoodDefinition(const DefinitionCommon& common,
                                         const std::vector<ClassifierClassRecord>& classes,
                                         const std::vector<MlcClassStats>& stats,
                                         const std::vector<BandRange>& ranges, double crossValidationRate,
                                         std::wstring* written, std::wstring* error) {
  if (classes.empty() || stats.empty() || stats.front().means.empty()) return E_FAIL;
  // The number of bands comes from the first class's means, which is why stats and means were
  // tested for emptiness just before.
  const auto bands = static_cast<int32_t>(stats.front().means.size());
  if (!ranges.empty() && ranges.size() != stats.front().means.size()) return E_FAIL;
  if (!ValidNames(classes, error)) return E_FAIL;
  Json root;
  Json* definition = nullptr;
  HRESULT hr = BeginDefinition(root, L"MaximumLikelihood", common, bands, classes, ranges, &definition);
  if (SUCCEEDED(hr)) {
    Json& d = *definition;
    d["CrossValidationRate"] = crossValidationRate;
    hr = WriteMlcStats(d, stats);
  }
  return Finish(common, hr, root, written, error);
}

HRESULT WriteRandomTreesDefinition(const DefinitionCommon& common, int32_t bands,
                                   const std::vector<ClassifierClassRecord>& classes, const RandomTreesParams& params,
                                   double crossValidationRate, int32_t numberTrees,
                                   const std::vector<double>& importances, std::span<const uint8_t> model,
                                   std::vector<double>* normalized, std::wstring* written, std::wstring* error) {
  if (bands == 0) return E_FAIL;
  if (!ValidNames(classes, error)) return E_FAIL;
  Json root;
  Json* definition = nullptr;
  HRESULT hr = BeginDefinition(root, L"RandomTrees", common, bands, classes, {}, &definition);
  // Cleared whether or not the header succeeded, so a caller's old values never survive past this
  // point.
  if (normalized) normalized->clear();
  if (SUCCEEDED(hr)) {
    Json& d = *definition;
    d["MaxNumTrees"] = params.MaxNumTrees;
    d["MaxTreeDepth"] = params.MaxTreeDepth;
    d["MaxNumSamplesPerClass"] = params.MaxNumSamplesPerClass;
    d["CrossValidationRate"] = crossValidationRate;
    d["NumberTrees"] = numberTrees;
    if (!importances.empty()) {
      double sum = 0.0;
      for (double v : importances) sum += v;
      // Importances 2, 1, 1 sum to 4 and become 0.5, 0.25, 0.25. When they are all zero the
      // divisor 1.0 avoids a division by zero and the shares stay 0.
      const double divisor = sum > 0.0 ? sum : 1.0;
      std::vector<double> shares;
      for (double v : importances) shares.push_back(v / divisor);
      d["VariableImportance"] = Json(shares);
      // The move has to follow the JSON line above, which still needs the values.
      if (normalized) *normalized = std::move(shares);
    }
    WriteByteArrayAsStrings(d, model);
  }
  return Finish(common, hr, root, written, error);
}

HRESULT WriteSupportVectorDefinition(const DefinitionCommon& common,
                                     const std::vector<ClassifierClassRecord>& classes,
                                     const std::vector<BandRange>& ranges, int32_t maxNumSamplesPerClass,
                                     double crossValidationRate, const SvmModelRecord& model, std::wstring* written,
                                     std::wstring* error) {
  // As with IsoCluster, the ranges give the band count, so they are required here, whereas the
  // maximum likelihood writer accepts none.
  if (ranges.empty()) return E_FAIL;
  if (!ValidNames(classes, error)) return E_FAIL;
  Json root;
  Json* definition = nullptr;
  HRESULT hr = BeginDefinition(root, L"SupportVector", common, static_cast<int32_t>(ranges.size()), classes, ranges,
                               &definition);
  if (SUCCEEDED(hr)) {
    Json& d = *definition;
    d["MaxNumSamplesPerClass"] = maxNumSamplesPerClass;
    d["CrossValidationRate"] = crossValidationRate;
    WriteSvmModel(d, model);
  }
  return Finish(common, hr, root, written, error);
}

}  // namespace ZuClassify
